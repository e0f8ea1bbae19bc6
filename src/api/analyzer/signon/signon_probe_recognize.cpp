// Login call recognition and CSRF detection over recorded calls.
#include "api/analyzer/signon/signon_probe.hpp"

#include "api/analyzer/contract/envelope_guess.hpp"
#include "api/recorder/call_views.hpp"
#include "core/json_text.hpp"
#include "core/pyvalue.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace vexlorin::signon_probe {
namespace {

// Case-sensitive substring test: callers pass the lower-cased path, so a keyword with an
// upper-case letter would not match. An empty keyword would match everything.
bool contains_any(std::string_view haystack, KeyList needles) {
    return std::any_of(needles.begin(), needles.end(),
                       [&](std::string_view needle) { return haystack.find(needle) != std::string_view::npos; });
}

const regex::Regex& csrf_header_re() {
    static const regex::Regex re(_CSRF_HEADER_RE);
    return re;
}

}  // namespace

bool _is_csrf_header_name(std::string_view name) { return csrf_header_re().found_in(name); }

// A header recorded as a list counts by its first element, so ["a", "b"] reads as "a", and [null]
// reads as empty text just as null does. An empty list is not unwrapped.
std::string _header_value_text(const Json& value) {
    const Json& raw = value.is_array() && !value.empty() ? value.front() : value;
    return raw.is_null() ? std::string() : pyvalue::str(raw);
}

LoginPageIndex::LoginPageIndex(Calls calls) {
    for (const db::ApiCallRow& call : calls) {
        // Keeps pointers into the rows, which must outlive the index. Pages stay in the order of
        // `calls` within a host, and previous() needs that order to be ascending by seq.
        if (_is_login_page(call)) pages_by_host_[call.host].push_back(&call);
    }
}

const db::ApiCallRow* LoginPageIndex::previous(std::string_view host, std::int64_t seq) const {
    const auto it = pages_by_host_.find(std::string(host));
    if (it == pages_by_host_.end()) return nullptr;
    const auto& pages = it->second;
    // Searched from the end, so the nearest earlier page wins: with pages at seq 3, 8 and 12 and a
    // login at 10, the page at 8 is returned.
    const auto page = std::find_if(pages.rbegin(), pages.rend(), [&](const auto* p) { return p->seq < seq; });
    return page == pages.rend() ? nullptr : *page;
}

// Looks at the top level only and stops at the first matching name. A body that is not an object
// gives no hit, so callers need not check it.
std::optional<BodyFieldHit> _find_body_field(const Json& body, KeyList keys) {
    if (!body.is_object()) return std::nullopt;
    for (const auto& [key, value] : body.items()) {
        if (_key_matches(Json(key), keys)) return BodyFieldHit{key, value};
    }
    return std::nullopt;
}

// Returns a dotted path that ends in the matching name. A list contributes its first element and
// no index, so {"items": [{"pwd": 1}]} gives items.pwd when pwd is the name that matches.
std::optional<std::string> _find_body_path(const Json& body, KeyList keys, std::string_view prefix) {
    if (body.is_object()) {
        // The names of this level are tried before any descent, so a match here beats a deeper one
        // that comes earlier in the body.
        for (const auto& [key, value] : body.items()) {
            if (_key_matches(Json(key), keys)) return fmt::format("{}{}", prefix, key);
        }
        for (const auto& [key, value] : body.items()) {
            if (!value.is_object() && !value.is_array()) continue;
            if (auto path = _find_body_path(value, keys, fmt::format("{}{}.", prefix, key))) return path;
        }
        return std::nullopt;
    }
    if (body.is_array() && !body.empty()) return _find_body_path(body.front(), keys, prefix);
    return std::nullopt;
}

std::string _request_content_type(const db::ApiCallRow& call) {
    // The recorded field wins over the header map. Callers look for a substring in the result, so
    // a charset after the type does no harm.
    if (call.request_content_type && !call.request_content_type->empty()) return *call.request_content_type;
    if (call.request_headers.is_object()) {
        for (const auto& [name, value] : call.request_headers.items()) {
            if (text::lower(name) == "content-type") return pyvalue::str(value);
        }
    }
    return {};
}

// Accepts a JSON POST for a username field together with a password field or, failing that, for a
// login-like path. The status is not considered, so a refused login is still recognized;
// _login_succeeded judges the answer.
LoginVerdict _is_json_login_call(const db::ApiCallRow& call) {
    if (text::upper(call.method) != "POST") return {};
    if (!text::contains(text::lower(_request_content_type(call)), "json")) return {};
    const auto username = _find_body_field(call.request_body, _USERNAME_KEYS);
    const auto password = _find_body_field(call.request_body, _PASSWORD_KEYS);
    if (username && password) {
        return {true, {fmt::format("request body contains `{}` and `{}`", username->key, password->key)}};
    }
    if (contains_any(text::lower(call.path), _LOGIN_PATH_KEYWORDS)) {
        return {true, {"login-like path with JSON request body"}};
    }
    return {};
}

// A form POST is accepted on any one signal, and the reasons add up: a 302 answer after a login
// page on the same host gives two.
LoginVerdict _is_form_login_call(const db::ApiCallRow& call, const LoginPageIndex& pages) {
    if (text::upper(call.method) != "POST") return {};
    if (!text::contains(text::lower(_request_content_type(call)), "application/x-www-form-urlencoded")) return {};
    LoginVerdict verdict;
    if (contains_any(text::lower(call.path), _LOGIN_PATH_KEYWORDS)) {
        verdict.reasons.push_back(fmt::format("form-urlencoded POST to login-like path `{}`", call.path));
    }
    if (call.status_code >= 300 && call.status_code < 400) {
        verdict.reasons.push_back(fmt::format("response status {} indicates redirect after login", call.status_code));
    }
    if (const db::ApiCallRow* page = pages.previous(call.host, call.seq)) {
        verdict.reasons.push_back(fmt::format("preceded by login page `{}`", page->path));
    }
    // A password grant on a path of its own (/auth/token) answers 200 with no page before it:
    // without another signal, its credential fields tell it, as they do a JSON login.
    const auto username = verdict.reasons.empty() ? _find_body_field(call.request_body, _USERNAME_KEYS) : std::nullopt;
    const auto password = username ? _find_body_field(call.request_body, _PASSWORD_KEYS) : std::nullopt;
    if (username && password) {
        verdict.reasons.push_back(fmt::format("form body contains `{}` and `{}`", username->key, password->key));
    }
    verdict.accepted = !verdict.reasons.empty();
    return verdict;
}

// Builds an index over all calls for this single test. When testing many calls, build one
// LoginPageIndex and use the other overload.
LoginVerdict _is_form_login_call(const db::ApiCallRow& call, Calls calls) {
    // Only a form POST looks back; spare the index otherwise.
    if (text::upper(call.method) != "POST") return {};
    return _is_form_login_call(call, LoginPageIndex(calls));
}

bool _is_login_page(const db::ApiCallRow& call) {
    // The status is not tested, so a page that failed counts too; _login_page_step discards one of
    // 400 or above itself.
    return call.method == "GET" && contains_any(text::lower(call.path), _LOGIN_PAGE_KEYWORDS);
}

const db::ApiCallRow* _find_previous_login_page(Calls calls, const db::ApiCallRow& login_call) {
    for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
        if (it->seq >= login_call.seq || it->host != login_call.host) continue;
        if (_is_login_page(*it)) return &*it;
    }
    return nullptr;
}

// Falls back to http when no scheme was recorded. The result has no trailing slash, which matters
// because the step builders compare it as text with the global base URL.
std::string _call_base_url(const db::ApiCallRow& call) {
    const std::string_view scheme = call.scheme.empty() ? std::string_view("http") : call.scheme;
    return text::rstrip(fmt::format("{}://{}", scheme, call.host), "/");
}

std::string _guess_global_base_url(const std::optional<db::SessionRow>& session, Calls calls) {
    return call_views::guess_business_base_url(session, calls);
}

std::vector<std::string> _is_csrf_call(const db::ApiCallRow& call) {
    if (call.status_code >= 400) return {};
    std::vector<std::string> reasons;
    if (contains_any(text::lower(call.path), _CSRF_PATH_KEYWORDS)) {
        reasons.push_back(fmt::format("path contains csrf keyword `{}`", call.path));
    }
    if (const TokenHint hint = _find_csrf_token_hints(call); hint.name && !hint.name->empty()) {
        reasons.push_back(fmt::format("response contains csrf token hint `{}`", *hint.name));
    }
    return reasons;
}

// Response headers are searched first, and the first matching one ends the search; the body is
// read only when there is none.
TokenHint _find_csrf_token_hints(const db::ApiCallRow& call) {
    if (call.response_headers.is_object()) {
        for (const auto& [name, value] : call.response_headers.items()) {
            if (!_is_csrf_header_name(name)) continue;
            // A list may hold several values, so the name is reported without one.
            if (value.is_array()) return {name, std::nullopt};
            return {name, pyvalue::str(value)};
        }
    }
    if (!call.response_body_text || call.response_body_text->empty()) return {};
    const std::string& body = *call.response_body_text;
    static const regex::Regex meta_re(_HTML_META_CSRF_RE, regex::IGNORECASE);
    static const regex::Regex hidden_re(_HTML_HIDDEN_TOKEN_RE, regex::IGNORECASE);
    // A meta element wins over a hidden input wherever the two stand in the page. Both patterns
    // must keep their `name` and `value` groups, which are read here.
    for (const regex::Regex* re : {&meta_re, &hidden_re}) {
        if (const auto match = re->search(body)) return {match->group("name"), match->group("value")};
    }
    return {};
}

std::optional<std::string> _find_csrf_header_in_business_requests(Calls calls, std::int64_t after_seq) {
    for (const db::ApiCallRow& call : calls) {
        if (call.seq <= after_seq || !call.request_headers.is_object()) continue;
        for (const auto& [name, value] : call.request_headers.items()) {
            if (_is_csrf_header_name(name)) return name;
        }
    }
    return std::nullopt;
}

bool _login_succeeded(const db::ApiCallRow& call, const Json& contract) {
    if (call.status_code >= 400) return false;
    // A token outweighs the failure test, so the order matters: an answer carrying one counts as
    // success even when its envelope would read as a business failure.
    if (envelope_guess::token_in_body(contract, call.response_body)) return true;
    return !envelope_guess::is_business_failure(contract, call.response_body);
}

std::optional<TokenUse> _find_token_use(Calls calls, const db::ApiCallRow& login_call, const Json& contract) {
    const std::optional<std::string> token = envelope_guess::token_in_body(contract, login_call.response_body);
    if (!token) return std::nullopt;
    const std::string body_path = contract.at("token_path").get<std::string>();
    for (const db::ApiCallRow& call : calls) {
        if (call.seq <= login_call.seq || !call.request_headers.is_object()) continue;
        for (const auto& [name, value] : call.request_headers.items()) {
            const std::string text = _header_value_text(value);
            if (!text::ends_with(text, *token)) continue;
            // For token "abc", the value "Bearer abc" leaves the prefix "Bearer " and becomes
            // "Bearer {token}"; "abc" alone becomes "{token}"; "xabc" leaves "x" and is passed
            // over.
            const std::string prefix = text.substr(0, text.size() - token->size());
            // The whole value, or a scheme word and a blank before it ("Bearer <token>").
            if (!prefix.empty() && prefix.back() != ' ') continue;
            return TokenUse{body_path, text::strip(name), prefix + "{token}"};
        }
    }
    return std::nullopt;
}

std::optional<std::string> _request_csrf_header(const db::ApiCallRow& call) {
    if (!call.request_headers.is_object()) return std::nullopt;
    for (const auto& [name, value] : call.request_headers.items()) {
        if (_is_csrf_header_name(name) && !_header_value_text(value).empty()) return text::strip(name);
    }
    return std::nullopt;
}

Json _login_step_headers(const db::ApiCallRow& call) {
    Json result = Json::object();
    if (!call.request_headers.is_object()) return result;
    for (const auto& [raw_name, value] : call.request_headers.items()) {
        const std::string name = text::strip(raw_name);
        const std::string lname = text::lower(name);
        const bool is_kept = std::find(_LOGIN_PRESERVE_HEADER_NAMES.begin(), _LOGIN_PRESERVE_HEADER_NAMES.end(),
                                       lname) != _LOGIN_PRESERVE_HEADER_NAMES.end() ||
                             _is_csrf_header_name(lname);
        if (!is_kept) continue;
        // An empty list has no first element; it counts as no value.
        const std::string value_text = value.is_array() && value.empty() ? "" : _header_value_text(value);
        // Over-long values are dropped whole, not cut. If two entries strip to the same name, the
        // later one replaces the earlier.
        if (value_text.empty() || text::length(value_text) > _LOGIN_HEADER_MAX_VALUE_LEN) continue;
        result[name] = value_text;
    }
    return result;
}

}  // namespace vexlorin::signon_probe
