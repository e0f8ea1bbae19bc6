#include "api/common/origin_sorter.hpp"

#include "core/errors.hpp"
#include "core/pyvalue.hpp"
#include "core/text.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <deque>
#include <limits>
#include <tuple>
#include <unordered_map>

namespace vexlorin::origin_sorter {
namespace {

constexpr std::array<std::string_view, 14> THIRD_PARTY_HOST_MARKERS{
    "google",  "googletag", "google-analytics",   "baidu",   "cnzz",
    "geetest", "microsoft", "edge.",              "immersivetranslate",
    "imtintl", "doubleclick", "gstatic",          "fontawesome", "cloudflareinsights",
};

constexpr std::array<std::string_view, 6> BUSINESS_PATH_KEYWORDS{
    "user", "order", "bookmarks", "bookmark", "notes", "api",
};

constexpr std::array<std::string_view, 26> AUTH_PATH_MARKERS{
    "/login",         "/signin",         "/sign-in",       "/sign_in",      "/logout",
    "/signout",       "/sign-out",       "/sign_out",      "/oauth",        "/oidc",
    "/openid",        "/sso",            "/saml",          "/cas/",         "/authenticate",
    "/authentication", "/auth/",         "/auth.",         "/token",        "/refresh-token",
    "/refresh_token", "/captcha",        "/verify-code",   "/verifycode",   "/sessions",
    "/session/",
};

constexpr std::array<std::string_view, 12> AUTH_HOST_NAME_MARKERS{
    "sso", "auth", "passport", "login", "accounts", "account",
    "oauth", "oidc", "openid", "idp", "iam", "cas",
};

std::string lower_text(std::string_view s) {
    return text::isascii(s) ? text::ascii_lower(s) : text::lower(s);
}
std::string upper_text(std::string_view s) {
    return text::isascii(s) ? text::ascii_upper(s) : text::upper(s);
}

template <std::size_t N>
bool contains_any(std::string_view haystack, const std::array<std::string_view, N>& needles) {
    for (auto needle : needles) {
        if (haystack.find(needle) != std::string_view::npos) return true;
    }
    return false;
}

bool is_auth_only_lowered(std::string_view lowered_path) {
    return contains_any(lowered_path, AUTH_PATH_MARKERS);
}

// Reads call mappings field by field; converted texts live as long as the reader.
class JsonCallReader {
public:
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
            if (std::isfinite(d) && std::fabs(d) < 9.2e18) return static_cast<std::int64_t>(d);
        } else if (v.is_string()) {
            if (auto n = pyvalue::parse_int(v.get_ref<const std::string&>())) return *n;
        }
        throw InvalidInput(fmt::format("status_code is not an integer: {}", pyvalue::repr(v)));
    }

    std::deque<std::string> storage_;
};

// Per-host tallies of one inference, in first-seen order.
struct HostTally {
    std::string_view host;
    std::string_view scheme;
    std::int64_t freq = 0;
    std::int64_t score = 0;
    std::int64_t business_calls = 0;
};

using HostPool = std::vector<const HostTally*>;

template <typename Keep>
HostPool filter_or_keep(const HostPool& pool, Keep keep) {
    HostPool out;
    for (const HostTally* t : pool) {
        if (keep(*t)) out.push_back(t);
    }
    return out.empty() ? pool : out;
}

std::string pick_base_url(const std::vector<HostTally>& tallies) {
    // Without a hosted call there is no usable base URL.
    if (tallies.empty()) return "";
    HostPool all;
    for (const auto& t : tallies) all.push_back(&t);
    const HostPool base_pool =
        filter_or_keep(all, [](const HostTally& t) { return !is_probable_third_party_host(t.host); });
    const HostPool candidate_pool =
        filter_or_keep(base_pool, [](const HostTally& t) { return t.business_calls > 0; });
    const HostPool final_pool = filter_or_keep(candidate_pool, [](const HostTally& t) {
        return !(looks_like_auth_host(t.host) && t.business_calls == 0);
    });

    auto key = [](const HostTally& t) {
        return std::make_tuple(t.business_calls, t.score, t.freq,
                               -static_cast<std::int64_t>(text::length(t.host)));
    };
    const HostTally* best = final_pool.front();
    for (const HostTally* t : final_pool) {
        if (key(*t) > key(*best)) best = t;
    }
    return fmt::format("{}://{}", best->scheme, best->host);
}

// Adds one hosted call to the tallies.
void tally(std::vector<HostTally>& tallies, std::unordered_map<std::string_view, std::size_t>& index,
           const CallView& call) {
    const std::string_view host = *call.host;
    auto [it, inserted] = index.try_emplace(host, tallies.size());
    if (inserted) {
        const std::string_view scheme = call.scheme.value_or("");
        tallies.push_back({host, scheme.empty() ? std::string_view("http") : scheme});
    }
    HostTally& t = tallies[it->second];
    t.freq += 1;
    t.score += score_business_call(call);
    if (!is_auth_only_path(call.path)) t.business_calls += 1;
}

}  // namespace

bool is_probable_third_party_host(std::string_view host) {
    if (host.empty()) return false;
    return contains_any(lower_text(host), THIRD_PARTY_HOST_MARKERS);
}

bool is_auth_only_path(std::string_view path) {
    if (path.empty()) return false;
    return is_auth_only_lowered(lower_text(path));
}

bool looks_like_auth_host(std::string_view host) {
    if (host.empty()) return false;
    std::string label = lower_text(host);
    label.erase(std::min(label.find(':'), label.size()));
    label.erase(std::min(label.find('.'), label.size()));
    if (label.empty()) return false;
    for (std::string_view marker : AUTH_HOST_NAME_MARKERS) {
        if (label == marker) return true;
        if (label.size() > marker.size() && label.starts_with(marker) && label[marker.size()] == '-') {
            return true;
        }
    }
    return false;
}

int score_business_call(const CallView& call) {
    int score = 0;
    const std::string_view host = call.host.value_or("");
    score += is_probable_third_party_host(host) ? -8 : 2;

    const std::string method = upper_text(call.method);
    if (method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE") {
        score += 4;
    } else if (method == "GET") {
        score += 1;
    }

    const std::string_view path = call.path;
    if (!path.empty() && path != "/" && path != "/favicon.ico") score += 1;
    if (std::count(path.begin(), path.end(), '/') >= 2) score += 1;
    const std::string lowered_path = lower_text(path);
    if (contains_any(lowered_path, BUSINESS_PATH_KEYWORDS)) score += 2;
    if (!lowered_path.empty() && is_auth_only_lowered(lowered_path)) score -= 3;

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

    if (call.status_code != 0 && call.status_code < 400) score += 1;

    if (call.request_headers != nullptr && call.request_headers->is_object()) {
        bool requested_with = false;
        bool csrf = false;
        for (const auto& [name, value] : call.request_headers->items()) {
            const std::string lowered = lower_text(name);
            requested_with = requested_with || lowered == "x-requested-with";
            csrf = csrf || lowered.find("csrf") != std::string::npos ||
                   lowered.find("xsrf") != std::string::npos;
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

std::string infer_primary_base_url(const std::vector<CallView>& calls) {
    std::vector<HostTally> tallies;
    std::unordered_map<std::string_view, std::size_t> index;
    for (const CallView& call : calls) {
        if (call.host.value_or("").empty()) continue;
        tally(tallies, index, call);
    }
    return pick_base_url(tallies);
}

std::string infer_primary_base_url(const Json& calls) {
    if (calls.is_null()) return "";
    if (!calls.is_array()) {
        throw InvalidInput(fmt::format("Call records are not a list: {}", pyvalue::repr(calls)));
    }
    JsonCallReader reader;
    std::vector<HostTally> tallies;
    std::unordered_map<std::string_view, std::size_t> index;
    for (const Json& call : calls) {
        if (reader.host(call).empty()) continue;
        tally(tallies, index, reader.read(call));
    }
    return pick_base_url(tallies);
}

}  // namespace vexlorin::origin_sorter
