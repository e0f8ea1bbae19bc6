/*
 * Picks the base URL, scheme and host, that best represents a set of recorded calls.
 * JsonCallReader turns JSON records into CallView values; add_call scores each view and adds it to
 * its host's tally, and pick_base_url narrows the hosts by filters and ranks what is left. When
 * CallView input names a single host, the scoring is skipped. Views borrow their text from the
 * record or the reader, while the tallies own copies, so a tally may outlive both.
 */
#include "api/common/origin_sorter.hpp"

#include "core/errors.hpp"
#include "core/json_text.hpp"
#include "core/pyvalue.hpp"
#include "core/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <initializer_list>
#include <cmath>
#include <deque>
#include <limits>
#include <tuple>

namespace vexlorin::origin_sorter {
namespace {

using text::ascii_lower_char;

// `s` starts with the lower-case ASCII `marker`, ASCII letter case ignored.
bool starts_with_folded(std::string_view s, std::string_view marker) {
    if (s.size() < marker.size()) return false;
    for (std::size_t i = 0; i < marker.size(); ++i) {
        if (ascii_lower_char(s[i]) != marker[i]) return false;
    }
    return true;
}

// Lower-case ASCII substring markers of two or more characters, searched in one pass: a
// position is looked at only when some marker begins with the two characters found there.
class MarkerSet {
public:
    // Each marker needs at least two characters, since m[0] and m[1] are read unchecked. Only
    // views are kept, so the marker text must outlive the set; string literals do.
    MarkerSet(std::initializer_list<std::string_view> markers) {
        for (auto m : markers) {
            const std::size_t key = pair_key(m[0], m[1]);
            pairs_.set(key);
            buckets_[key % BUCKETS].push_back(m);
        }
    }

    // True when a marker occurs in Python's `s.lower()`. ASCII text is folded on the fly.
    bool found_in_lowered(std::string_view s) const {
        // Non-ASCII text has to be lowered in full first, because a non-ASCII letter can lower to
        // an ASCII one: the Kelvin sign U+212A becomes "k".
        if (!text::isascii(s)) return found_in(text::lower(s));
        return found_in(s);
    }

private:
    static constexpr std::size_t BUCKETS = 64;

    static std::size_t pair_key(char a, char b) {
        // The first character fills the high byte: "ap" gives 97 * 256 + 112 = 24944, which lands
        // in bucket 24944 % 64 = 48. Going through unsigned char keeps bytes above 127 from
        // turning negative.
        return (std::size_t{static_cast<unsigned char>(ascii_lower_char(a))} << 8) |
               static_cast<unsigned char>(ascii_lower_char(b));
    }

    bool found_in(std::string_view s) const {
        // Writing `i + 1 <` instead of subtracting from size() keeps an empty text from wrapping
        // around.
        for (std::size_t i = 0; i + 1 < s.size(); ++i) {
            const std::size_t key = pair_key(s[i], s[i + 1]);
            if (!pairs_.test(key)) continue;
            // Different pairs can share a bucket, so the whole marker is still compared at this
            // position.
            for (auto m : buckets_[key % BUCKETS]) {
                if (starts_with_folded(s.substr(i), m)) return true;
            }
        }
        return false;
    }

    std::bitset<65536> pairs_;
    std::array<std::vector<std::string_view>, BUCKETS> buckets_;
};

const MarkerSet& third_party_host_markers() {
    static const MarkerSet markers{
        "google",  "googletag", "google-analytics",   "baidu",   "cnzz",
        "geetest", "microsoft", "edge.",              "immersivetranslate",
        "imtintl", "doubleclick", "gstatic",          "fontawesome", "cloudflareinsights",
    };
    return markers;
}

const MarkerSet& business_path_keywords() {
    static const MarkerSet markers{"user", "order", "bookmarks", "bookmark", "notes", "api"};
    return markers;
}

const MarkerSet& csrf_header_markers() {
    static const MarkerSet markers{"csrf", "xsrf"};
    return markers;
}

const MarkerSet& auth_path_markers() {
    // The closing "/" or "." on the short markers keeps longer words out: "/auth/" does not match
    // "/author", nor "/cas/" "/cases".
    static const MarkerSet markers{
        "/login",         "/signin",         "/sign-in",       "/sign_in",      "/logout",
        "/signout",       "/sign-out",       "/sign_out",      "/oauth",        "/oidc",
        "/openid",        "/sso",            "/saml",          "/cas/",         "/authenticate",
        "/authentication", "/auth/",         "/auth.",         "/token",        "/refresh-token",
        "/refresh_token", "/captcha",        "/verify-code",   "/verifycode",   "/sessions",
        "/session/",
    };
    return markers;
}

constexpr std::array<std::string_view, 12> AUTH_HOST_NAME_MARKERS{
    "sso", "auth", "passport", "login", "accounts", "account",
    "oauth", "oidc", "openid", "idp", "iam", "cas",
};

// Reads call mappings field by field; converted texts live as long as the reader.
class JsonCallReader {
public:
    // The result points into `call` and into this reader's storage, so both must outlive it.
    // `host` and `scheme` keep absent apart from empty, and the headers are passed on without a
    // type check.
    CallView read(const Json& call) {
        require_mapping(call);
        CallView view;
        view.host = optional_text(call, "host");
        view.path = text_or_empty(call, "path");
        view.method = text_or_empty(call, "method");
        view.scheme = optional_text(call, "scheme");
        view.status_code = status_code(call);
        view.content_type = text_or_empty(call, "content_type");
        view.request_content_type = text_or_empty(call, "request_content_type");
        auto headers = call.find("request_headers");
        if (headers != call.end()) view.request_headers = &*headers;
        return view;
    }

    // The host text of `call`, "" when absent or empty.
    std::string_view host(const Json& call) {
        // Reads the host alone, so a caller can skip a hostless record before its status_code is
        // converted, which may throw.
        require_mapping(call);
        return optional_text(call, "host").value_or("");
    }

private:
    static void require_mapping(const Json& call) {
        if (!call.is_object()) {
            throw InvalidInput(fmt::format("Call record is not a mapping: {}", pyvalue::repr(call)));
        }
    }

    // Absent: nullopt. Null, empty, zero or false: "". Other values as their str() text.
    std::optional<std::string_view> optional_text(const Json& call, const char* key) {
        auto it = call.find(key);
        if (it == call.end()) return std::nullopt;
        if (it->is_string()) return std::string_view(it->get_ref<const std::string&>());
        if (!pyvalue::truthy(*it)) return std::string_view();
        return std::string_view(storage_.emplace_back(pyvalue::str(*it)));
    }

    std::string_view text_or_empty(const Json& call, const char* key) {
        return optional_text(call, key).value_or("");
    }

    static std::int64_t status_code(const Json& call) {
        auto it = call.find("status_code");
        if (it == call.end() || !pyvalue::truthy(*it)) return 0;
        const Json& v = *it;
        if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
        if (v.is_number_integer()) return v.get<std::int64_t>();
        if (v.is_number_float()) {
            const double d = std::trunc(v.get<double>());
            // Casting a double outside the int64_t range is undefined, so the bound stays below
            // the maximum of about 9.22e18. A value of 404.7 gives 404; NaN and infinities fall
            // through to the throw.
            if (std::isfinite(d) && std::fabs(d) < 9.2e18) return static_cast<std::int64_t>(d);
        } else if (v.is_string()) {
            if (auto n = pyvalue::parse_int(v.get_ref<const std::string&>())) return *n;
        }
        throw InvalidInput(fmt::format("status_code is not an integer: {}", pyvalue::repr(v)));
    }

    // A deque because emplace_back leaves existing elements in place; a growing vector would move
    // the strings and could invalidate views already handed out.
    std::deque<std::string> storage_;
};

// Per-host tallies of one inference, in first-seen order.
using HostPool = std::vector<const HostTally*>;

template <typename Keep>
HostPool filter_or_keep(const HostPool& pool, Keep keep) {
    // When nothing passes, the input pool is returned unchanged, so a filter acts as a preference
    // and a non-empty pool never becomes empty.
    HostPool out;
    for (const HostTally* t : pool) {
        if (keep(*t)) out.push_back(t);
    }
    return out.empty() ? pool : out;
}

std::string pick_base_url(const std::vector<HostTally>& hosts) {
    // Without a hosted call there is no usable base URL.
    if (hosts.empty()) return "";
    HostPool all;
    for (const auto& t : hosts) all.push_back(&t);
    const HostPool base_pool =
        filter_or_keep(all, [](const HostTally& t) { return !is_probable_third_party_host(t.host); });
    const HostPool candidate_pool =
        filter_or_keep(base_pool, [](const HostTally& t) { return t.business_calls > 0; });
    // Matters only when no host in the pool has business calls: otherwise the previous filter has
    // left only hosts with some, and this one keeps them all.
    const HostPool final_pool = filter_or_keep(candidate_pool, [](const HostTally& t) {
        return !(looks_like_auth_host(t.host) && t.business_calls == 0);
    });

    // Compared left to right: with equal business calls the higher score wins, then the higher
    // call count. The length is negated as a signed number so that the shorter host wins the next
    // tie.
    auto key = [](const HostTally& t) {
        return std::make_tuple(t.business_calls, t.score, t.freq,
                               -static_cast<std::int64_t>(text::length(t.host)));
    };
    // `final_pool` can't be empty, because `hosts` isn't and filter_or_keep preserves that. The
    // strict `>` leaves a complete tie with the host seen first.
    const HostTally* best = final_pool.front();
    for (const HostTally* t : final_pool) {
        if (key(*t) > key(*best)) best = t;
    }
    return fmt::format("{}://{}", best->scheme, best->host);
}

// Python's `name.lower() == "x-requested-with"`.
bool is_requested_with(std::string_view name) {
    constexpr std::string_view target = "x-requested-with";
    if (!text::isascii(name)) return text::lower(name) == target;
    // Equal sizes turn the prefix test into a full comparison.
    return name.size() == target.size() && starts_with_folded(name, target);
}

}  // namespace

bool is_probable_third_party_host(std::string_view host) {
    if (host.empty()) return false;
    return third_party_host_markers().found_in_lowered(host);
}

bool is_auth_only_path(std::string_view path) {
    if (path.empty()) return false;
    return auth_path_markers().found_in_lowered(path);
}

bool looks_like_auth_host(std::string_view host) {
    if (host.empty()) return false;
    std::string label = text::lower(host);
    // The port goes first, then everything from the first dot: "sso-eu.test:8443" becomes
    // "sso-eu". Taking the minimum with size() is needed because erase throws when given npos.
    label.erase(std::min(label.find(':'), label.size()));
    label.erase(std::min(label.find('.'), label.size()));
    if (label.empty()) return false;
    for (std::string_view marker : AUTH_HOST_NAME_MARKERS) {
        if (label == marker) return true;
        // A marker must be the whole label or end at a hyphen, so "sso-eu" matches and "authors"
        // does not.
        if (label.size() > marker.size() && label.starts_with(marker) && label[marker.size()] == '-') {
            return true;
        }
    }
    return false;
}

// Sums independent signals; the result may be negative. A POST to "/api/orders" on an ordinary
// host, JSON both ways, status 200 and no headers, scores 2 + 4 + 1 + 1 + 2 + 3 + 2 + 1 = 16. On a
// third-party host the first term is -8 and the sum 6.
int score_business_call(const CallView& call) {
    int score = 0;
    const std::string_view host = call.host.value_or("");
    score += is_probable_third_party_host(host) ? -8 : 2;

    const std::string method = text::upper(call.method);
    if (method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE") {
        score += 4;
    } else if (method == "GET") {
        score += 1;
    }

    const std::string_view path = call.path;
    if (!path.empty() && path != "/" && path != "/favicon.ico") score += 1;
    if (std::count(path.begin(), path.end(), '/') >= 2) score += 1;
    if (business_path_keywords().found_in_lowered(path)) score += 2;
    if (is_auth_only_path(path)) score -= 3;

    // A prefix test lets parameters such as "; charset=utf-8" follow the type.
    if (call.content_type.starts_with("application/json")) {
        score += 3;
    } else if (call.content_type.starts_with("text/html")) {
        score += 1;
    }
    if (call.request_content_type.starts_with("application/json")) {
        score += 2;
    } else if (call.request_content_type.starts_with("application/x-www-form-urlencoded")) {
        score += 3;
    }

    // Zero stands for an absent or empty status in views from JsonCallReader and earns nothing;
    // redirects count as success.
    if (call.status_code != 0 && call.status_code < 400) score += 1;

    if (call.request_headers != nullptr && call.request_headers->is_object()) {
        // Collected as flags so that several matching headers earn each bonus once.
        bool requested_with = false;
        bool csrf = false;
        for (const auto& [name, value] : call.request_headers->items()) {
            requested_with = requested_with || is_requested_with(name);
            csrf = csrf || csrf_header_markers().found_in_lowered(name);
        }
        if (requested_with) score += 2;
        if (csrf) score += 3;
    }
    return score;
}

int score_business_call(const Json& call) {
    JsonCallReader reader;
    return score_business_call(reader.read(call));
}

// Hosts are compared exactly, so a difference in letter case or port counts as a second host.
// Calls without a host are ignored.
bool has_several_hosts(const std::vector<CallView>& calls) {
    const CallView* first = nullptr;
    for (const CallView& call : calls) {
        if (call.host.value_or("").empty()) continue;
        if (first == nullptr) {
            first = &call;
        } else if (*call.host != *first->host) {
            return true;
        }
    }
    return false;
}

// `call.host` must hold a value, as it is dereferenced unchecked; both callers here skip hostless
// calls first. The scheme comes from the host's first call, and later ones do not change it.
void add_call(HostTallies& tallies, const CallView& call) {
    const std::string_view host = *call.host;
    auto it = tallies.index.find(host);
    if (it == tallies.index.end()) {
        // The index stores positions rather than pointers, since growing `hosts` may move its
        // elements.
        it = tallies.index.emplace(std::string(host), tallies.hosts.size()).first;
        const std::string_view scheme = call.scheme.value_or("");
        tallies.hosts.push_back({.host = std::string(host), .scheme = std::string(scheme.empty() ? "http" : scheme)});
    }
    HostTally& t = tallies.hosts[it->second];
    t.freq += 1;
    t.score += score_business_call(call);
    // A call with an empty path counts as a business call too, because is_auth_only_path returns
    // false for it.
    if (!is_auth_only_path(call.path)) t.business_calls += 1;
}

std::string primary_base_url(const HostTallies& tallies) { return pick_base_url(tallies.hosts); }

std::string infer_primary_base_url(const std::vector<CallView>& calls) {
    // One host wins whatever the scores say: they rank hosts against each other.
    if (!has_several_hosts(calls)) {
        const auto first = std::find_if(calls.begin(), calls.end(),
                                        [](const CallView& call) { return !call.host.value_or("").empty(); });
        if (first == calls.end()) return "";
        const std::string_view scheme = first->scheme.value_or("");
        // The "http" fallback has to match the one in add_call, or the shortcut and the tallied
        // route would give different URLs for the same calls.
        return fmt::format("{}://{}", scheme.empty() ? std::string_view("http") : scheme, *first->host);
    }
    HostTallies tallies;
    for (const CallView& call : calls) {
        if (call.host.value_or("").empty()) continue;
        add_call(tallies, call);
    }
    return primary_base_url(tallies);
}

std::string infer_primary_base_url(const Json& calls) {
    if (calls.is_null()) return "";
    if (!calls.is_array()) {
        throw InvalidInput(fmt::format("Call records are not a list: {}", pyvalue::repr(calls)));
    }
    JsonCallReader reader;
    HostTallies tallies;
    for (const Json& call : calls) {
        // Skips hostless records without reading their other fields, though a record that is not a
        // mapping still throws here.
        if (reader.host(call).empty()) continue;
        add_call(tallies, reader.read(call));
    }
    return primary_base_url(tallies);
}

}  // namespace vexlorin::origin_sorter
