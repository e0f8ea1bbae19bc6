// Common headers of business calls, and the diagnostics of a session without a login call.
#include "api/analyzer/signon/signon_probe.hpp"

#include "api/common/browser_headers.hpp"
#include "api/common/origin_sorter.hpp"
#include "api/recorder/_normalize.hpp"
#include "core/json_text.hpp"
#include "core/pyvalue.hpp"
#include "core/secrets.hpp"
#include "core/text.hpp"
#include "core/url.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace vexlorin::signon_probe {
namespace {

// One counted header: its name as first seen and the count of each value, in first-seen order.
struct Slot {
    std::string name;
    std::vector<std::pair<std::string, std::int64_t>> values{};
    // Position of each value in `values`, so a repeat is counted without a scan; entries there
    // must not be removed or reordered.
    std::unordered_map<std::string, std::size_t> value_index{};

    // A new value takes the next free position with a zero count, and the shared increment brings
    // it to 1. Counting "a", "b", "a" leaves a=2 at position 0 and b=1 at position 1.
    void count(const std::string& value) {
        const auto [it, is_new] = value_index.try_emplace(value, values.size());
        if (is_new) values.emplace_back(value, 0);
        ++values[it->second].second;
    }
};

bool is_skipped_header(std::string_view lowered) {
    return std::find(_COMMON_HEADER_SKIP_NAMES.begin(), _COMMON_HEADER_SKIP_NAMES.end(), lowered) !=
           _COMMON_HEADER_SKIP_NAMES.end();
}

// Headers a test client must not replay: what the browser alone controls, and secrets
// (X-Access-Token, X-Api-Key, ...), which would be written in clear into env.yaml; the login
// steps supply those at run time.
bool is_browser_or_secret_header(std::string_view name) {
    return browser_headers::is_browser_controlled_header(name) || secrets::is_sensitive_header(name);
}

// Request headers every browser request carries whatever the application: a login step gains
// nothing by replaying them.
constexpr std::array<std::string_view, 7> BROWSER_DEFAULT_HEADERS = {
    "host", "connection", "user-agent", "accept", "accept-language", "cache-control", "pragma"};

const Json& empty_mapping() {
    static const Json empty = Json::object();
    return empty;
}

// A field that is none or empty reads as an empty mapping.
const Json& mapping_or_empty(const Json& value) { return pyvalue::truthy(value) ? value : empty_mapping(); }

// The business calls' header maps: after the login, not an outside service, on the primary
// host when there is one, 2xx, headers a mapping.
std::vector<const Json*> business_header_maps(Calls calls, const CommonHeaderOptions& options) {
    // A missing or empty primary host leaves the key empty, and an empty key turns the host filter
    // off rather than rejecting all calls.
    const std::string primary_key = options.primary_host && !options.primary_host->empty()
                                        ? _normalize::normalize_host_name(*options.primary_host)
                                        : std::string();
    // A host is normalized once, however many calls went to it.
    std::unordered_map<std::string, bool> is_primary_host;  // per recorded host text
    std::vector<const Json*> maps;
    for (const db::ApiCallRow& call : calls) {
        if (call.seq <= options.login_seq) continue;
        if (origin_sorter::is_probable_third_party_host(call.host)) continue;
        if (!primary_key.empty()) {
            auto [it, is_new] = is_primary_host.try_emplace(call.host, false);
            if (is_new) it->second = _normalize::normalize_host_name(call.host) == primary_key;
            if (!it->second) continue;
        }
        if (call.status_code < 200 || call.status_code > 299) continue;
        // A call without headers still joins the list as an empty map, so it counts in the
        // caller's total and weighs against each header. Headers that are non-empty but no mapping
        // drop the call from the total instead.
        const Json& headers = mapping_or_empty(call.request_headers);
        if (headers.is_object()) maps.push_back(&headers);
    }
    // The pointers lead into the caller's rows, not to copies, so those rows must stay in place
    // while the list is used.
    return maps;
}

}  // namespace

// Tallies values per header over the business calls and keeps a header when its commonest value
// reaches the threshold share of those calls. With 10 calls and a threshold of 0.8, a header sent
// as "a" 7 times and as "b" 3 times is dropped, since 7 is below 8.
Json _compute_common_headers(Calls calls, const CommonHeaderOptions& options) {
    const std::vector<const Json*> business = business_header_maps(calls, options);
    if (business.empty()) return Json::object();
    // Counts calls, not occurrences of a header: a call that lacks the header, or whose value is
    // filtered out below, lowers the header's share.
    const auto total = static_cast<double>(business.size());

    std::vector<Slot> tally;
    // Lower-cased name to position in `tally`, so X-Tenant and x-tenant are counted together and
    // reported in the spelling of the first accepted entry.
    std::unordered_map<std::string, std::size_t> slot_of;
    std::unordered_set<std::string> seen_in_call;
    for (const Json* headers : business) {
        seen_in_call.clear();
        for (const auto& [key, raw_value] : headers->items()) {
            const std::string name = text::strip(key);
            if (name.empty()) continue;
            const std::string lowered = text::lower(name);
            if (is_skipped_header(lowered) || _is_csrf_header_name(name) || is_browser_or_secret_header(name)) continue;
            // The first entry of a name in a call decides for that call, even when its value is
            // then rejected.
            if (!seen_in_call.insert(lowered).second) continue;
            const std::string value = _header_value_text(raw_value);
            if (value.empty() || text::length(value) > _COMMON_HEADER_MAX_VALUE_LEN) continue;
            if (_looks_like_random_token(value) || browser_headers::is_navigation_header(name, value)) continue;
            // A slot is made only once a value has passed the filters, so no slot is without
            // values and the max_element below has an entry to return.
            const auto [it, is_new] = slot_of.try_emplace(lowered, tally.size());
            if (is_new) tally.push_back(Slot{.name = name});
            tally[it->second].count(value);
        }
    }

    struct Kept {
        const std::string* name;
        const std::string* value;
        std::int64_t count;
    };
    std::vector<Kept> kept;
    for (const Slot& slot : tally) {
        // Highest count; the value counted first wins a tie.
        const auto best = std::max_element(slot.values.begin(), slot.values.end(),
                                           [](const auto& a, const auto& b) { return a.second < b.second; });
        if (static_cast<double>(best->second) >= total * options.threshold) {
            kept.push_back({&slot.name, &best->first, best->second});
        }
    }
    // The stable sort leaves headers with equal counts in the order they were first seen.
    std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.count > b.count; });
    Json result = Json::object();
    for (const Kept& header : kept) result[*header.name] = *header.value;
    return result;
}

// Finds login headers that the business calls send too, and returns them with the login's own
// values. Only names are compared: if the login sent X-Tenant as "a" and later calls send "b", "a"
// is carried.
Json _carried_login_headers(Calls calls, const db::ApiCallRow& login_call, const CommonHeaderOptions& options) {
    Json carried = Json::object();
    if (!login_call.request_headers.is_object()) return carried;
    const std::vector<const Json*> business = business_header_maps(calls, options);
    // Needed because all_of over an empty list is true: without business calls, each login header
    // that passes the filters would be carried.
    if (business.empty()) return carried;
    // Lower-cased names sent with a value by each business call.
    std::vector<std::unordered_set<std::string>> sent;
    for (const Json* headers : business) {
        // A business call with no headers adds an empty set, and one such set is enough to stop
        // anything from being carried.
        auto& names = sent.emplace_back();
        for (const auto& [key, value] : headers->items()) {
            if (!_header_value_text(value).empty()) names.insert(text::lower(text::strip(key)));
        }
    }
    for (const auto& [key, raw_value] : login_call.request_headers.items()) {
        const std::string name = text::strip(key);
        const std::string lowered = text::lower(name);
        if (name.empty() || carried.contains(name)) continue;
        if (is_skipped_header(lowered) || _is_csrf_header_name(name) || is_browser_or_secret_header(name)) continue;
        // The preserved names are copied by _login_step_headers already, so they are not reported
        // again here.
        if (text::is_one_of(lowered, _LOGIN_PRESERVE_HEADER_NAMES) || text::is_one_of(lowered, BROWSER_DEFAULT_HEADERS)) {
            continue;
        }
        const std::string value = _header_value_text(raw_value);
        if (value.empty() || text::length(value) > _COMMON_HEADER_MAX_VALUE_LEN || _looks_like_random_token(value) ||
            browser_headers::is_navigation_header(name, value)) {
            continue;
        }
        if (std::all_of(sent.begin(), sent.end(), [&](const auto& names) { return names.count(lowered) != 0; })) {
            carried[name] = value;
        }
    }
    return carried;
}

// True for 16 characters or more that include both a digit and a letter, with nothing but digits,
// letters, other numeric characters and the listed punctuation. "tenant-000000001" has 16
// characters and passes; with one zero fewer it does not. A space or slash rules a value out.
bool _looks_like_random_token(std::string_view value) {
    const std::u32string chars = text::to_u32(value);
    if (chars.size() < 16) return false;
    bool has_digit = false;
    bool has_letter = false;
    for (const char32_t cp : chars) {
        const bool is_digit = text::is_digit_cp(cp);
        const bool is_letter = text::is_alpha_cp(cp);
        has_digit = has_digit || is_digit;
        has_letter = has_letter || is_letter;
        const bool is_allowed = is_digit || is_letter || std::u32string_view(U"-_.=:").find(cp) != std::u32string_view::npos ||
                                text::isnumeric(text::from_code_point(cp));
        if (!is_allowed) return false;
    }
    return has_digit && has_letter;
}

// Looks for one later call whose Referer is on the base URL's host, then answers with that base's
// root instead of the recorded page: a Referer ending in /orders/7 yields just scheme, host and a
// final slash.
Json _stable_origin_referer(Calls calls, std::int64_t login_seq, std::string_view global_base_url) {
    if (global_base_url.empty()) return Json::object();
    const url::SplitResult base = url::urlsplit(global_base_url);
    // A base without a host would equal the empty host of a relative Referer, so the search ends
    // here.
    if (base.netloc.empty()) return Json::object();
    for (const db::ApiCallRow& call : calls) {
        const Json& headers = mapping_or_empty(call.request_headers);
        if (call.seq <= login_seq || !headers.is_object()) continue;
        for (const auto& [name, value] : headers.items()) {
            if (text::lower(text::strip(name)) != "referer") continue;
            const Json& raw = value.is_array() && !value.empty() ? value.front() : value;
            if (!pyvalue::truthy(raw)) continue;
            // The host part is compared as text, port included. The scheme is not compared: the
            // result takes the base URL's scheme whatever the Referer had.
            if (url::urlsplit(pyvalue::str(raw)).netloc == base.netloc) {
                return {{"Referer", fmt::format("{}://{}/", text::lower(base.scheme), base.netloc)}};
            }
        }
    }
    return Json::object();
}

// Gathers the calls that show at least one login sign, with the signs found and the first reason
// that speaks against the call, then adds hints drawn from the whole session.
Json _build_login_diagnostics(Calls calls) {
    Json candidates = Json::array();
    bool saw_any_login_path = false;
    bool saw_any_password = false;
    for (const db::ApiCallRow& call : calls) {
        if (origin_sorter::is_probable_third_party_host(call.host)) continue;
        const std::string method = text::upper(call.method);
        const std::string lowered_path = text::lower(call.path);
        Json matched = Json::array();
        if (std::any_of(_LOGIN_PATH_KEYWORDS.begin(), _LOGIN_PATH_KEYWORDS.end(),
                        [&](std::string_view k) { return text::contains(lowered_path, k); })) {
            matched.push_back("path contains login keyword");
            saw_any_login_path = true;
        }
        const Json& body = mapping_or_empty(call.request_body);
        std::optional<BodyFieldHit> username;
        std::optional<BodyFieldHit> password;
        if (body.is_object()) {
            // _find_body_field looks at top-level names only, so credentials nested in an inner
            // object are not reported as matched.
            password = _find_body_field(body, _PASSWORD_KEYS);
            username = _find_body_field(body, _USERNAME_KEYS);
            if (password) {
                matched.push_back("request body contains password-like field");
                saw_any_password = true;
            }
            if (username) matched.push_back("request body contains username-like field");
        }
        if (matched.empty()) continue;
        std::string skip_reason;
        // The first test that holds gives the reason, so the order matters: a GET of a login path
        // answered 404 is reported for its status, and the same GET answered 200 for its method.
        if (call.status_code >= 400) {
            skip_reason = fmt::format("response status {} (≥400) — login appears to have failed", call.status_code);
        } else if (method != "POST") {
            skip_reason = fmt::format("method is {}, not POST", method);
        } else if (!username) {
            skip_reason = "no recognized username field in request body";
        } else if (!password) {
            skip_reason = "no recognized password field in request body";
        } else {
            // Reached by a POST below 400 with both fields, for example one sent as
            // multipart/form-data, which neither the JSON nor the form recognizer accepts.
            skip_reason = "did not satisfy all login criteria";
        }
        candidates.push_back({{"call_id", call.id},
                              {"method", method},
                              {"path", call.path},
                              {"status", call.status_code},
                              {"matched", std::move(matched)},
                              {"skip_reason", std::move(skip_reason)}});
    }

    Json missing_signals = Json::array();
    if (candidates.empty()) {
        missing_signals.push_back(
            "录制里没有任何路径匹配 login 关键字的请求，也没有任何请求体包含 password-like "
            "字段。可能登录步骤压根没被录到（mitmproxy 启动晚于登录提交）");
    } else {
        const bool all_failed = std::all_of(candidates.begin(), candidates.end(),
                                            [](const Json& c) { return c["status"].get<std::int64_t>() >= 400; });
        if (all_failed) {
            missing_signals.push_back(
                "所有 login-shaped 请求都返回 ≥400 —— 凭证错？验证码？或 SSO 跳转？请确认账密能在浏览器手工登录");
        }
        // Both flags cover the whole session, so a password field in one call silences this hint
        // even when the login path was seen in another.
        if (saw_any_login_path && !saw_any_password) {
            missing_signals.push_back(
                "看到 login 关键字路径，但没识别到任何 password-like 字段；服务端可能用了非常见的字段名（如 'pword' "
                "/ 'pswd' / 自定义名），请人工核对");
        }
    }
    Json checked_username_keys = Json::array();
    for (std::string_view key : _USERNAME_KEYS) checked_username_keys.push_back(key);
    Json checked_password_keys = Json::array();
    for (std::string_view key : _PASSWORD_KEYS) checked_password_keys.push_back(key);
    // The moves empty the lists, so the hints that read `candidates` have to be complete before
    // this point.
    return {{"candidate_login_calls", std::move(candidates)},
            {"checked_username_keys", std::move(checked_username_keys)},
            {"checked_password_keys", std::move(checked_password_keys)},
            {"missing_signals", std::move(missing_signals)}};
}

}  // namespace vexlorin::signon_probe
