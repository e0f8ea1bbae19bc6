// Login chain detection and actor accounts.
#include "api/analyzer/signon/signon_probe.hpp"

#include "api/analyzer/contract/envelope_guess.hpp"
#include "api/analyzer/signon/paste_login.hpp"
#include "api/recorder/_normalize.hpp"
#include "api/recorder/call_views.hpp"
#include "core/errors.hpp"
#include "core/json_text.hpp"
#include "core/pyvalue.hpp"
#include "core/secrets.hpp"
#include "core/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

namespace vexlorin::signon_probe {
namespace {

// Token keys of a CSRF endpoint's JSON response.
constexpr std::array<std::string_view, 5> CSRF_TOKEN_BODY_KEYS = {"csrftoken", "csrf_token", "token", "xsrf",
                                                                  "xsrftoken"};
constexpr std::string_view DEFAULT_CSRF_HEADER = "X-CSRF-Token";
constexpr std::string_view PLACEHOLDER_LOGIN_PATH = "__TODO_LOGIN_PATH__";

constexpr std::string_view NOTE_NO_CSRF = "login detected but no explicit csrf step found; cookies will be reused";
constexpr std::string_view NOTE_NO_CSRF_TOKEN =
    "login detected but no explicit csrf step found; the login token at `{}` is sent in header `{}`";
constexpr std::string_view NOTE_TOKEN = "login detected; the login token at `{}` is sent in header `{}`";
constexpr std::string_view NOTE_FORM_LOGIN = "form-urlencoded login detected; modelled as multi_step (cookie auth).";
// A form login whose answer's token later calls send (a password grant) is no cookie login.
constexpr std::string_view NOTE_FORM_TOKEN_LOGIN = "form-urlencoded login detected; modelled as multi_step (token auth).";
constexpr std::string_view NOTE_NO_LOGIN = "no login request was confidently detected from the current recording";
constexpr std::string_view NOTE_FORCED_NO_LOGIN =
    "auth_mode=multi_step forced but no login request was detected from the recording";
constexpr std::string_view NOTE_FORCED = "multi_step forced; fill placeholders before running tests";

Json string_list(const std::vector<std::string>& items) {
    Json out = Json::array();
    for (const std::string& item : items) out.push_back(item);
    return out;
}

// A credential as chain text: "" for none, else its text form (a number as its digits).
std::string credential_text(const Json& value) { return value.is_null() ? std::string() : pyvalue::str(value); }

// The first recorded step fields: name, upper-case method (`default_method` when empty),
// base_url (none on the global origin), path.
Json step_head(std::string_view name, const db::ApiCallRow& call, std::string_view default_method,
               std::string_view global_base_url) {
    const std::string origin = _call_base_url(call);
    return {{"name", name},
            {"method", text::upper(call.method.empty() ? default_method : std::string_view(call.method))},
            {"base_url", origin == global_base_url ? Json(nullptr) : Json(origin)},
            {"path", call.path}};
}

Json login_step(const db::ApiCallRow& call, const std::vector<std::string>& reasons, std::string_view global_base_url,
                const Json& username, const Json& password, const ChainFindings& findings) {
    const Json raw_body = call.request_body.is_object() ? call.request_body : Json::object();
    const std::string content_type = text::lower(_request_content_type(call));
    Json step = step_head("login", call, "POST", global_base_url);
    step["body"] = _drop_ignored_login_keys(raw_body);
    step["body_type"] = text::contains(content_type, "application/x-www-form-urlencoded") ? "form" : "json";
    step["extract"] = nullptr;
    step["inject_as"] = nullptr;
    step["call_id"] = call.id;
    step["_explain"] = string_list(reasons);
    if (username.is_null()) step["body"].erase("username");
    if (password.is_null()) step["body"].erase("password");

    if (!findings.failed_login_ids.empty()) {
        std::vector<std::string> ids;
        for (const std::int64_t id : findings.failed_login_ids) ids.push_back(std::to_string(id));
        step["_explain"].push_back(
            fmt::format("earlier login attempts answered as failures, not used: call {}", text::join(ids, ", ")));
    }
    if (findings.token_use) {
        const TokenUse& use = *findings.token_use;
        step["extract"] = {{"from", "body"}, {"name", use.body_path}};
        step["inject_as"] = {{"header", use.header}, {"template", use.template_text}};
        step["_explain"].push_back(
            fmt::format("login token at response body path `{}` is sent by later calls in header `{}`",
                        use.body_path, use.header));
    }

    Json headers = _login_step_headers(call);
    if (!headers.empty()) {
        std::vector<std::string> names;
        for (const auto& [name, value] : headers.items()) names.push_back(name);
        std::sort(names.begin(), names.end());  // UTF-8 byte order is code-point order
        step["_explain"].push_back(
            fmt::format("preserved login-only protection headers: {}", text::join(names, ", ")));
    }
    if (findings.carried_headers.is_object() && !findings.carried_headers.empty()) {
        std::vector<std::string> names;
        for (const auto& [name, value] : findings.carried_headers.items()) {
            if (!headers.contains(name)) headers[name] = value;
            names.push_back(name);
        }
        step["_explain"].push_back(
            fmt::format("headers every business call also sent: {}", text::join(names, ", ")));
    }
    if (!headers.empty()) step["headers"] = std::move(headers);
    return step;
}

bool has_response_header(const db::ApiCallRow& call, std::string_view name) {
    if (!call.response_headers.is_object()) return false;
    const std::string wanted = text::lower(text::strip(name));
    for (const auto& [key, value] : call.response_headers.items()) {
        if (text::lower(text::strip(key)) == wanted && !_header_value_text(value).empty()) return true;
    }
    return false;
}

// The first CSRF-like cookie that `call`'s answer set.
std::optional<std::string> csrf_cookie_set_by(const db::ApiCallRow& call) {
    for (const auto& [name, value] : _set_cookies(call)) {
        if (_is_csrf_header_name(name) && !value.empty()) return name;
    }
    return std::nullopt;
}

Json csrf_step(const db::ApiCallRow& call, const std::vector<std::string>& reasons, std::string_view global_base_url,
               const std::optional<std::string>& inject_header_name, bool is_before_login,
               const std::optional<std::string>& value_sent) {
    const TokenHint hint = _find_csrf_token_hints(call);
    const std::string hint_name = hint.name.value_or("");
    std::optional<std::string> body_path = _find_body_path(call.response_body, CSRF_TOKEN_BODY_KEYS);
    // A token under another name ({"meta": {"nonce": ...}}): where the answer holds what the calls sent.
    if ((!body_path || body_path->empty()) && value_sent) body_path = _path_of_value(call.response_body, *value_sent);
    std::string inject_header(DEFAULT_CSRF_HEADER);
    if (inject_header_name && !inject_header_name->empty()) {
        inject_header = *inject_header_name;
    } else if (!hint_name.empty()) {
        inject_header = hint_name;
    }

    Json step = step_head("csrf", call, "GET", global_base_url);
    step["body"] = nullptr;
    step["body_type"] = "json";
    step["extract"] = nullptr;
    step["inject_as"] = nullptr;
    step["call_id"] = call.id;
    step["_explain"] = string_list(reasons);
    if (body_path && !body_path->empty()) {
        step["extract"] = {{"from", "body"}, {"name", *body_path}};
        step["_explain"].push_back(fmt::format("csrf token found in response body path `{}`", *body_path));
    } else if (const std::string name = hint_name.empty() ? inject_header : hint_name; has_response_header(call, name)) {
        step["extract"] = {{"from", "header"}, {"name", name}};
        step["_explain"].push_back("csrf token not found in JSON body, fallback to response header extraction");
    } else if (!hint_name.empty()) {
        // The hint came from the page (a meta element or a hidden input), not from a header.
        step["extract"] = {{"from", "html"}, {"name", hint_name}};
        step["_explain"].push_back(fmt::format("csrf token read from the page's `{}`", hint_name));
        if (Json headers = _page_request_headers(call); !headers.empty()) step["headers"] = std::move(headers);
    } else if (const std::optional<std::string> cookie = csrf_cookie_set_by(call)) {
        step["extract"] = {{"from", "cookie"}, {"name", *cookie}};
        step["_explain"].push_back(fmt::format("csrf token read from the cookie `{}` this answer set", *cookie));
    } else {
        step["extract"] = {{"from", "header"}, {"name", name}};
        step["_explain"].push_back("csrf token not found in JSON body, fallback to response header extraction");
    }
    step["inject_as"] = {{"header", inject_header}};
    if (is_before_login) {
        step["_explain"].push_back(
            fmt::format("csrf token fetched before the login; the login request sent it in `{}`", inject_header));
    }
    return step;
}

struct LoginHit {
    const db::ApiCallRow* call = nullptr;
    std::vector<std::string> reasons{};
    bool is_form = false;
    std::vector<std::int64_t> failed_ids{};  // failed attempts passed over
};

// The verdict of the login tests on `call`: the JSON test first, then the form test.
LoginHit login_test(const db::ApiCallRow& call, const LoginPageIndex& pages) {
    if (LoginVerdict json = _is_json_login_call(call); json.accepted) return {&call, std::move(json.reasons)};
    if (LoginVerdict form = _is_form_login_call(call, pages); form.accepted) {
        return {&call, std::move(form.reasons), true};
    }
    return {};
}

// Path words of a sign-up call, and of a sign-in call. A sign-up often answers a token as a
// login does, but replaying it fails once the account exists.
constexpr std::array<std::string_view, 5> SIGN_UP_PATH_WORDS = {"register", "signup", "sign-up", "sign_up", "enroll"};
constexpr std::array<std::string_view, 8> SIGN_IN_PATH_WORDS = {"login", "logon", "signin", "sign-in",
                                                                "sign_in", "token", "auth", "session"};

bool path_names_any(std::string_view path, KeyList words) {
    const std::string lowered = text::lower(path);
    return std::any_of(words.begin(), words.end(), [&](std::string_view word) { return text::contains(lowered, word); });
}

bool is_sign_up_path(std::string_view path) { return path_names_any(path, SIGN_UP_PATH_WORDS); }

bool is_redirect(std::int64_t status) { return status >= 300 && status < 400; }

// The earliest call that passes a login test and was answered as a success; when none was,
// the earliest that passes a login test. A failed first attempt (a wrong password) would
// otherwise put its credentials into the settings. A sign-up call is passed over while a
// sign-in call passes the tests; a form login answered 2xx (the form shown again) counts as
// failed where another form login was answered with a redirect.
LoginHit find_login_call(Calls calls, const Json& contract) {
    const LoginPageIndex pages(calls);
    std::vector<LoginHit> hits;
    for (const db::ApiCallRow& call : calls) {
        if (LoginHit hit = login_test(call, pages); hit.call != nullptr) hits.push_back(std::move(hit));
    }
    const bool has_sign_in = std::any_of(hits.begin(), hits.end(), [](const LoginHit& hit) {
        return path_names_any(hit.call->path, SIGN_IN_PATH_WORDS) && !is_sign_up_path(hit.call->path);
    });
    const bool has_redirected_form = std::any_of(hits.begin(), hits.end(), [](const LoginHit& hit) {
        return hit.is_form && is_redirect(hit.call->status_code);
    });
    LoginHit first;
    std::vector<std::int64_t> failed_ids;
    for (LoginHit& hit : hits) {
        if (has_sign_in && is_sign_up_path(hit.call->path)) continue;
        const bool is_shown_again = has_redirected_form && hit.is_form && !is_redirect(hit.call->status_code);
        if (!is_shown_again && _login_succeeded(*hit.call, contract)) {
            hit.failed_ids = std::move(failed_ids);
            return std::move(hit);
        }
        failed_ids.push_back(hit.call->id);
        if (first.call == nullptr) first = std::move(hit);
    }
    return first;
}

struct CsrfHit {
    const db::ApiCallRow* call = nullptr;
    std::vector<std::string> reasons{};
};

// The first non-empty value that a call after `login_seq` sent in the header `name`.
std::optional<std::string> header_value_sent_after(Calls calls, std::int64_t login_seq, std::string_view name) {
    const std::string wanted = text::lower(text::strip(name));
    for (const db::ApiCallRow& call : calls) {
        if (call.seq <= login_seq || !call.request_headers.is_object()) continue;
        for (const auto& [key, value] : call.request_headers.items()) {
            if (text::lower(text::strip(key)) != wanted) continue;
            if (std::string sent = _header_value_text(value); !sent.empty()) return sent;
        }
    }
    return std::nullopt;
}

CsrfHit find_csrf_call(Calls calls, std::int64_t login_seq) {
    for (const db::ApiCallRow& call : calls) {
        if (call.seq <= login_seq) continue;
        if (std::vector<std::string> reasons = _is_csrf_call(call); !reasons.empty()) return {&call, std::move(reasons)};
    }
    return {};
}

// The last call before the login that passes the CSRF test: the token the login sent.
CsrfHit find_csrf_call_before(Calls calls, std::int64_t login_seq) {
    CsrfHit hit;
    for (const db::ApiCallRow& call : calls) {
        if (call.seq >= login_seq) continue;
        if (std::vector<std::string> reasons = _is_csrf_call(call); !reasons.empty()) hit = {&call, std::move(reasons)};
    }
    return hit;
}

// Where the login request carried its CSRF value: a CSRF-like header, else a CSRF-like body field.
struct CsrfCarrier {
    std::string value;
    std::string header{};
    std::string body_field{};
};

std::optional<CsrfCarrier> login_csrf_value(const db::ApiCallRow& login) {
    if (const std::optional<std::string> header = _request_csrf_header(login)) {
        for (const auto& [name, value] : login.request_headers.items()) {
            if (text::strip(name) == *header) return CsrfCarrier{_header_value_text(value), *header};
        }
    }
    if (login.request_body.is_object()) {
        for (const auto& [name, value] : login.request_body.items()) {
            if (_is_csrf_header_name(name) && value.is_string() && !value.get<std::string>().empty()) {
                return CsrfCarrier{value.get<std::string>(), "", name};
            }
        }
    }
    return std::nullopt;
}


// The request's cookies, name to value, from its Cookie header.
Json request_cookies(const db::ApiCallRow& call) {
    if (!call.request_headers.is_object()) return Json::object();
    for (const auto& [name, value] : call.request_headers.items()) {
        if (text::lower(text::strip(name)) == "cookie") return paste_login::_parse_cookie_string(_header_value_text(value));
    }
    return Json::object();
}

// The CSRF-like cookie the login request sent (the one a double-submit check compares).
std::optional<std::string> csrf_cookie_of(const db::ApiCallRow& login) {
    const Json cookies = request_cookies(login);
    for (const auto& [name, value] : cookies.items()) {
        if (_is_csrf_header_name(name) && value.is_string() && !value.get<std::string>().empty()) return name;
    }
    return std::nullopt;
}

// The call before the login that handed out the CSRF value the login sent, and how a step reads
// it again: its JSON body, a cookie it set, or the page that rendered it (then the CSRF cookie
// the login sent, the value a double-submit check compares; else the page's form field).
struct CsrfSource {
    const db::ApiCallRow* call = nullptr;
    Json extract{};
    std::string reason{};
};

// A call a CSRF step can fetch again: a GET before the login, not refused.
bool is_fetchable_before(const db::ApiCallRow& call, const db::ApiCallRow& login) {
    return call.seq < login.seq && call.status_code < 400 && text::upper(call.method) == "GET";
}

std::optional<CsrfSource> trace_csrf_source(Calls calls, const db::ApiCallRow& login, const CsrfCarrier& carrier) {
    const std::optional<std::string> login_cookie = csrf_cookie_of(login);
    for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
        const db::ApiCallRow& call = *it;
        if (!is_fetchable_before(call, login)) continue;
        if (auto path = _path_of_value(call.response_body, carrier.value)) {
            return CsrfSource{&call, {{"from", "body"}, {"name", *path}},
                              fmt::format("the login's csrf token is this answer's body field `{}`", *path)};
        }
        for (const auto& [name, value] : _set_cookies(call)) {
            if (value == carrier.value) {
                return CsrfSource{&call, {{"from", "cookie"}, {"name", name}},
                                  fmt::format("the login's csrf token is the cookie `{}` this answer set", name)};
            }
        }
        if (!call.response_body_text || !text::contains(*call.response_body_text, carrier.value)) continue;
        if (login_cookie) {
            return CsrfSource{&call, {{"from", "cookie"}, {"name", *login_cookie}},
                              fmt::format("this page rendered the login's csrf token; it is read from the cookie `{}`",
                                          *login_cookie)};
        }
        const TokenHint hint = _find_csrf_token_hints(call);
        if (hint.name && hint.value == carrier.value) {
            return CsrfSource{&call, {{"from", "html"}, {"name", *hint.name}},
                              fmt::format("this page rendered the login's csrf token in `{}`", *hint.name)};
        }
    }
    // A token rendered anew by each answer (a masked form field, a failed attempt's form shown
    // again): the nearest page that set the CSRF cookie the login sent, or rendered the field.
    for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
        const db::ApiCallRow& call = *it;
        if (!is_fetchable_before(call, login)) continue;
        if (login_cookie) {
            const auto cookies = _set_cookies(call);
            if (std::any_of(cookies.begin(), cookies.end(), [&](const auto& c) { return c.first == *login_cookie; })) {
                return CsrfSource{&call, {{"from", "cookie"}, {"name", *login_cookie}},
                                  fmt::format("this page set the csrf cookie `{}` the login sent", *login_cookie)};
            }
        }
        const TokenHint hint = _find_csrf_token_hints(call);
        if (!carrier.body_field.empty() && hint.name == carrier.body_field) {
            return CsrfSource{&call, {{"from", "html"}, {"name", *hint.name}},
                              fmt::format("this page renders the login's csrf field `{}`", *hint.name)};
        }
    }
    return std::nullopt;
}

Json traced_csrf_step(const CsrfSource& source, const CsrfCarrier& carrier, std::string_view global_base_url) {
    Json step = step_head("csrf", *source.call, "GET", global_base_url);
    step["body"] = nullptr;
    step["body_type"] = "json";
    step["extract"] = source.extract;
    if (source.extract["from"] == "html") {
        if (Json headers = _page_request_headers(*source.call); !headers.empty()) step["headers"] = std::move(headers);
    }
    step["inject_as"] = carrier.body_field.empty() ? Json{{"header", carrier.header}}
                                                   : Json{{"body_field", carrier.body_field}};
    step["call_id"] = source.call->id;
    step["_explain"] = string_list(_is_csrf_call(*source.call));
    step["_explain"].push_back(source.reason);
    step["_explain"].push_back(
        carrier.body_field.empty()
            ? fmt::format("csrf token fetched before the login; the login request sent it in `{}`", carrier.header)
            : fmt::format("csrf token fetched before the login; the login request sent it in form field `{}`",
                          carrier.body_field));
    return step;
}

// A CSRF header that business calls after the login sent equal to the current value of a cookie
// (a double-submit token, rotated at login): {cookie, header}, or null.
Json find_csrf_cookie(Calls calls, std::int64_t login_seq) {
    for (const db::ApiCallRow& call : calls) {
        if (call.seq <= login_seq || !call.request_headers.is_object()) continue;
        const Json cookies = request_cookies(call);
        for (const auto& [name, value] : call.request_headers.items()) {
            if (!secrets::is_session_bound_name(name)) continue;
            const std::string sent = _header_value_text(value);
            if (sent.empty()) continue;
            for (const auto& [cookie, cookie_value] : cookies.items()) {
                if (cookie_value.is_string() && cookie_value.get<std::string>() == sent) {
                    return {{"cookie", cookie}, {"header", text::strip(name)}};
                }
            }
        }
    }
    return nullptr;
}

std::optional<std::string> primary_host_of(const std::string& global_base_url) {
    if (global_base_url.empty()) return std::nullopt;
    std::string host = _normalize::normalize_host_name(global_base_url);
    return host.empty() ? std::nullopt : std::optional<std::string>(std::move(host));
}

// The common headers of the chain: the stable Referer first, then the counted headers (a
// counted name keeps the Referer's position and takes the counted value).
Json chain_common_headers(Calls calls, std::int64_t login_seq, const std::string& global_base_url) {
    Json common =
        _compute_common_headers(calls, {.login_seq = login_seq, .primary_host = primary_host_of(global_base_url)});
    Json merged = _stable_origin_referer(calls, login_seq, global_base_url);
    if (merged.empty()) return common;
    for (auto& [name, value] : common.items()) merged[name] = std::move(value);
    return merged;
}

// The steps that fetch what the login and the business calls need afresh in each session: the
// login page whose cookie the login sent back (first, unless a step fetches it already), and a
// step after the login for each CSRF- or nonce-named header that no step or csrf_cookie fills,
// and for each such body field or query parameter. A header whose source the recording does not
// show is "__TODO_DYNAMIC__" in `common_headers`, with a note; such a field gets the note only.
void add_session_value_steps(Json& chain, Calls calls, const db::ApiCallRow& login, Json& common_headers,
                             const std::string& global_base_url) {
    Json& steps = chain["steps"];
    if (Json page = _login_page_step(calls, login, global_base_url); page.is_object()) {
        const bool is_fetched = std::any_of(steps.begin(), steps.end(), [&](const Json& step) {
            return step["call_id"] == page["call_id"];
        });
        if (!is_fetched) steps.insert(steps.begin(), std::move(page));
    }
    std::set<std::string> handled;
    if (chain.contains("csrf_cookie")) handled.insert(text::lower(chain["csrf_cookie"]["header"].get<std::string>()));
    for (const Json& step : steps) {
        const Json& inject = json_text::get(step, "inject_as");
        if (inject.is_object() && inject.contains("header")) handled.insert(text::lower(pyvalue::str(inject["header"])));
    }
    // A login CSRF step before the login fills its field in the login's body only; one the
    // business calls send again is fetched after the login too.
    // The login step extracts one value at most: a value of its own answer only while it takes none.
    Json* login_step = nullptr;
    for (Json& step : steps) {
        if (step["call_id"] == login.id && !pyvalue::truthy(json_text::get(step, "extract"))) login_step = &step;
    }
    SessionValueSteps traced =
        _trace_session_values(calls, login.seq, handled, global_base_url, login_step != nullptr ? &login : nullptr);
    if (login_step != nullptr && traced.login_extract.is_object()) {
        (*login_step)["extract"] = traced.login_extract["extract"];
        (*login_step)["inject_as"] = traced.login_extract["inject_as"];
        (*login_step)["_explain"].push_back(traced.login_extract["reason"]);
    }
    for (Json& step : traced.steps) steps.push_back(std::move(step));
    for (const std::string& header : traced.unresolved) {
        common_headers[header] = "__TODO_DYNAMIC__";
        chain["notes"].push_back(fmt::format(
            "header `{}` carries a per-session value whose source the recording does not show; fill in "
            "common_headers.{} (or a step that fetches it) before running tests",
            header, header));
    }
    for (const std::string& field : traced.unresolved_fields) {
        chain["notes"].push_back(fmt::format(
            "{} carries a per-session value whose source the recording does not show; its recorded value is "
            "not replayed: give the calls a fresh one (or add a step that fetches it) before running tests",
            field));
    }
}

// Marks each GET step that fetches what an earlier GET step fetched (same origin, path and
// headers, no step of another method between them, which may change what the page holds) as
// reading that step's answer: two values of one page come from one fetch of it.
void mark_reused_answers(Json& steps) {
    std::vector<std::string> fetched;
    for (Json& step : steps) {
        if (text::upper(pyvalue::str(json_text::get(step, "method"))) != "GET") {
            fetched.clear();
            continue;
        }
        std::string key = json_text::dumps_line(Json::array(
            {json_text::get(step, "base_url"), json_text::get(step, "path"), json_text::get(step, "headers")}));
        if (std::find(fetched.begin(), fetched.end(), key) == fetched.end()) {
            fetched.push_back(std::move(key));
        } else if (pyvalue::truthy(json_text::get(step, "extract"))) {
            step["reuse_answer"] = true;
            step["_explain"].push_back("read from the answer of the step before that fetched this page");
        }
    }
}

// Whether `step` extracts a value and fills a CSRF or nonce header, field or parameter with it
// (a login step whose answer holds the nonce counts as well as a step named csrf or nonce).
bool fills_session_value(const Json& step) {
    if (!pyvalue::truthy(json_text::get(step, "extract"))) return false;
    const Json& name = json_text::get(step, "name");
    if (name == "csrf" || name == "nonce") return true;
    const Json& inject = json_text::get(step, "inject_as");
    if (!inject.is_object()) return false;
    for (const char* key : {"header", "body_field", "query_param"}) {
        const Json& target = json_text::get(inject, key);
        if (target.is_string() && secrets::is_session_bound_name(target.get_ref<const std::string&>())) return true;
    }
    return false;
}

// The "no explicit csrf step" notes hold only while no step fetches a CSRF or nonce value: a step
// traced after the chain was built drops them (the token note keeps what it says of the token).
void settle_no_csrf_notes(Json& chain, const std::optional<TokenUse>& token_use) {
    const Json& steps = chain["steps"];
    const bool has_session_value_step = std::any_of(steps.begin(), steps.end(), fills_session_value);
    if (!has_session_value_step) return;
    Json& notes = chain["notes"];
    const std::string token_note =
        token_use ? fmt::format(NOTE_NO_CSRF_TOKEN, token_use->body_path, token_use->header) : std::string();
    for (auto it = notes.begin(); it != notes.end();) {
        if (*it == NOTE_NO_CSRF) {
            it = notes.erase(it);
            continue;
        }
        if (token_use && *it == token_note) *it = fmt::format(NOTE_TOKEN, token_use->body_path, token_use->header);
        ++it;
    }
}

void check_auth_mode(std::string_view auth_mode) {
    if (std::find(_AUTH_MODE_CHOICES.begin(), _AUTH_MODE_CHOICES.end(), auth_mode) != _AUTH_MODE_CHOICES.end()) {
        return;
    }
    throw InvalidInput(fmt::format("auth_mode must be one of ('auto', 'multi_step'), got {}",
                                   pyvalue::repr_text(auth_mode)));
}

}  // namespace

Json _build_multi_step_chain(const db::ApiCallRow& login_call, const std::vector<std::string>& login_reasons,
                             const db::ApiCallRow* csrf_call, const std::vector<std::string>& csrf_reasons,
                             std::string_view global_base_url, const std::optional<std::string>& inject_header_name,
                             const Json& username, const Json& password, const ChainFindings& findings) {
    Json steps = Json::array({login_step(login_call, login_reasons, global_base_url, username, password, findings)});
    Json notes = Json::array();
    if (findings.csrf_step_before_login.is_object()) steps.insert(steps.begin(), findings.csrf_step_before_login);
    if (csrf_call != nullptr) {
        Json step = csrf_step(*csrf_call, csrf_reasons, global_base_url, inject_header_name,
                              findings.is_csrf_before_login,
                              findings.is_csrf_before_login ? std::nullopt : findings.csrf_value_sent);
        if (findings.is_csrf_before_login) {
            steps.insert(steps.begin(), std::move(step));
        } else {
            steps.push_back(std::move(step));
        }
    } else if (findings.csrf_step_before_login.is_object()) {
        // The CSRF step before the login is the chain's explicit CSRF step.
    } else if (findings.token_use) {
        notes.push_back(fmt::format(NOTE_NO_CSRF_TOKEN, findings.token_use->body_path, findings.token_use->header));
    } else {
        notes.push_back(NOTE_NO_CSRF);
    }
    return {{"mode", "multi_step"},
            {"steps", std::move(steps)},
            {"global_base_url", global_base_url},
            {"username", credential_text(username)},
            {"password", credential_text(password)},
            {"notes", std::move(notes)}};
}

Json _contract_for_chain(Json contract, const Json& chain, db::Connection& conn) {
    if (!contract.is_object() || !chain.is_object() || json_text::get(chain, "mode") != "multi_step") return contract;
    for (const Json& step : json_text::get(chain, "steps")) {
        if (json_text::get(step, "name") != "login") continue;
        const Json& call_id = json_text::get(step, "call_id");
        if (pyvalue::truthy(json_text::get(step, "extract")) || !call_id.is_number_integer()) return contract;
        const std::optional<db::ApiCallRow> call = db::get_api_call(conn, call_id.get<std::int64_t>());
        if (call && !envelope_guess::token_in_body(contract, call->response_body)) contract["token_path"] = "";
        return contract;
    }
    return contract;
}

Json _build_placeholder_chain(std::string_view global_base_url, std::string_view note) {
    Json step = {{"name", "login"},       {"method", "POST"},      {"base_url", nullptr},
                 {"path", PLACEHOLDER_LOGIN_PATH}, {"body", Json::object()}, {"body_type", "json"},
                 {"extract", nullptr},    {"inject_as", nullptr},  {"call_id", nullptr},
                 {"_explain", Json::array({note})}};
    return {{"mode", "multi_step"},
            {"steps", Json::array({std::move(step)})},
            {"global_base_url", global_base_url},
            {"username", ""},
            {"password", ""},
            {"notes", Json::array({note, NOTE_FORCED})}};
}

Json detect_login_chain(const std::filesystem::path& db_path, std::int64_t session_id, std::string_view auth_mode) {
    check_auth_mode(auth_mode);
    db::Connection conn = db::get_existing_connection(db_path);
    return detect_login_chain(conn, session_id, auth_mode);
}

Json detect_login_chain(db::Connection& conn, std::int64_t session_id, std::string_view auth_mode) {
    check_auth_mode(auth_mode);
    const std::optional<db::SessionRow> session = db::require_session(conn, session_id);
    const std::vector<db::ApiCallRow> calls = db::get_api_calls(conn, session_id);
    if (calls.empty()) throw InvalidInput(fmt::format("Session #{} has no recorded API calls", session_id));

    const std::string global_base_url = _guess_global_base_url(session, calls);
    const Json contract = envelope_guess::infer_response_contract(calls, global_base_url);
    const LoginHit login = find_login_call(calls, contract);
    const std::int64_t login_seq = login.call != nullptr ? login.call->seq : 0;
    Json common_headers = chain_common_headers(calls, login_seq, global_base_url);

    if (login.call == nullptr) {
        Json diagnostics = _build_login_diagnostics(calls);
        Json chain;
        if (auth_mode == "multi_step") {
            chain = _build_placeholder_chain(global_base_url, NOTE_FORCED_NO_LOGIN);
        } else {
            chain = {{"mode", "unknown"},
                     {"steps", Json::array()},
                     {"global_base_url", global_base_url},
                     {"username", ""},
                     {"password", ""},
                     {"notes", Json::array({NOTE_NO_LOGIN})}};
        }
        chain["common_headers"] = std::move(common_headers);
        chain["diagnostics"] = std::move(diagnostics);
        return chain;
    }

    const std::optional<std::string> inject_header_name = _find_csrf_header_in_business_requests(calls, login_seq);
    const Json& login_body = pyvalue::truthy(login.call->request_body) ? login.call->request_body : Json::object();
    const auto username_hit = _find_body_field(login_body, _USERNAME_KEYS);
    const auto password_hit = _find_body_field(login_body, _PASSWORD_KEYS);
    ChainFindings findings{.token_use = _find_token_use(calls, *login.call, contract),
                           .carried_headers = _carried_login_headers(
                               calls, *login.call,
                               {.login_seq = login_seq, .primary_host = primary_host_of(global_base_url)}),
                           .failed_login_ids = login.failed_ids};
    // A CSRF value the login sent comes from a call before it: that call is a CSRF step run first.
    const Json csrf_cookie = find_csrf_cookie(calls, login_seq);
    const std::optional<CsrfCarrier> carrier = login_csrf_value(*login.call);
    std::optional<CsrfSource> source;
    if (carrier) source = trace_csrf_source(calls, *login.call, *carrier);
    CsrfHit csrf;
    std::optional<std::string> csrf_header = inject_header_name;
    if (!source && carrier && !carrier->header.empty()) {
        csrf = find_csrf_call_before(calls, login_seq);
        if (csrf.call != nullptr) {
            findings.is_csrf_before_login = true;
            csrf_header = carrier->header;
        }
    }
    // A token fetched again after the login (one spent by it) fills the business calls' header.
    if (csrf.call == nullptr && csrf_cookie.is_null()) csrf = find_csrf_call(calls, login_seq);
    if (source) findings.csrf_step_before_login = traced_csrf_step(*source, *carrier, global_base_url);
    // A step fetched before the login fills no header of later calls: their value is not looked up.
    if (csrf_header && !findings.is_csrf_before_login) {
        findings.csrf_value_sent = header_value_sent_after(calls, login_seq, *csrf_header);
    }
    Json chain = _build_multi_step_chain(*login.call, login.reasons, csrf.call, csrf.reasons, global_base_url,
                                         csrf_header, username_hit ? username_hit->value : Json(""),
                                         password_hit ? password_hit->value : Json(""), findings);
    if (login.is_form) {
        chain["notes"].insert(chain["notes"].begin(), findings.token_use ? NOTE_FORM_TOKEN_LOGIN : NOTE_FORM_LOGIN);
    }
    if (!csrf_cookie.is_null()) {
        chain["csrf_cookie"] = csrf_cookie;
        chain["notes"].push_back(fmt::format("after login, header `{}` is sent with the current value of cookie `{}`",
                                             csrf_cookie["header"].get<std::string>(),
                                             csrf_cookie["cookie"].get<std::string>()));
    }
    add_session_value_steps(chain, calls, *login.call, common_headers, global_base_url);
    mark_reused_answers(chain["steps"]);
    settle_no_csrf_notes(chain, findings.token_use);
    chain["common_headers"] = std::move(common_headers);
    return chain;
}

Json _collect_actor_accounts(Calls calls) {
    const LoginPageIndex pages(calls);
    const Json contract =
        envelope_guess::infer_response_contract(calls, call_views::guess_business_base_url(std::nullopt, calls));
    struct Pick {
        std::string role;
        const db::ApiCallRow* call = nullptr;
        bool has_succeeded = false;
    };
    std::vector<Pick> picks;  // actors in the order of their first login call
    for (const db::ApiCallRow& call : calls) {
        if (!call.actor || call.actor->empty()) continue;
        auto pick = std::find_if(picks.begin(), picks.end(), [&](const Pick& p) { return p.role == *call.actor; });
        if (pick != picks.end() && pick->has_succeeded) continue;
        if (!_is_json_login_call(call).accepted && !_is_form_login_call(call, pages).accepted) continue;
        if (!_find_body_field(call.request_body, _USERNAME_KEYS) || !_find_body_field(call.request_body, _PASSWORD_KEYS)) {
            continue;
        }
        // An actor's failed attempt (a wrong password) gives way to its first successful one.
        const bool has_succeeded = _login_succeeded(call, contract);
        if (pick == picks.end()) {
            picks.push_back({*call.actor, &call, has_succeeded});
        } else if (has_succeeded) {
            *pick = {*call.actor, &call, true};
        }
    }
    Json accounts = Json::array();
    for (const Pick& pick : picks) {
        accounts.push_back({{"role", pick.role},
                            {"username", _find_body_field(pick.call->request_body, _USERNAME_KEYS)->value},
                            {"password", _find_body_field(pick.call->request_body, _PASSWORD_KEYS)->value}});
    }
    return accounts.size() < 2 ? Json::array() : accounts;
}

Json detect_accounts(const std::filesystem::path& db_path, std::int64_t session_id) {
    const std::int64_t ids[] = {session_id};
    return detect_accounts_multi(db_path, ids);
}

Json detect_accounts_multi(const std::filesystem::path& db_path, std::span<const std::int64_t> session_ids) {
    // A read-only look-up: a database that does not exist has no accounts and is not created.
    if (session_ids.empty() || !db::database_exists(db_path)) return Json::array();
    db::Connection conn = db::get_existing_connection(db_path);
    return detect_accounts_multi(conn, session_ids);
}

Json detect_accounts_multi(db::Connection& conn, std::span<const std::int64_t> session_ids) {
    std::vector<db::ApiCallRow> pooled;
    for (const std::int64_t id : session_ids) {
        std::vector<db::ApiCallRow> calls = db::get_api_calls(conn, id);
        pooled.insert(pooled.end(), std::make_move_iterator(calls.begin()), std::make_move_iterator(calls.end()));
    }
    return pooled.empty() ? Json::array() : _collect_actor_accounts(pooled);
}

}  // namespace vexlorin::signon_probe
