#pragma once

#include "api/common/arg_parse.hpp"

#include "api/analyzer/signon/_signon_settings_emit.hpp"
#include "api/common/stdio.hpp"
#include "api/recorder/db.hpp"
#include "core/json_text.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Login chain detection: finds the login call, an optional CSRF step, the headers common to
// business calls and, for role-tagged recordings, one account per actor in a recorded session;
// explains itself when no login is found. The chain is a Json mapping with the keys mode, steps,
// global_base_url, username, password, notes, common_headers and (without a login) diagnostics.
namespace vexlorin::signon_probe {

// The env.yaml writers, offered under this module's name.
using _signon_settings_emit::_drop_ignored_login_keys;
using _signon_settings_emit::_is_auth_complete;
using _signon_settings_emit::_key_matches;
using _signon_settings_emit::_sanitize_form_mapping;
using _signon_settings_emit::_sanitize_form_value;
using _signon_settings_emit::EnvWriteOptions;
using _signon_settings_emit::EnvWriteResult;
using _signon_settings_emit::render_auth_block;
using _signon_settings_emit::render_common_headers_block;
using _signon_settings_emit::render_request_block;
using _signon_settings_emit::render_response_contract_block;
using _signon_settings_emit::render_test_strategy_block;
using _signon_settings_emit::write_env_yaml;

inline constexpr std::array<std::string_view, 2> _AUTH_MODE_CHOICES = {"auto", "multi_step"};

// The credential field names of a login body, matched by _key_matches (so `user[login]`,
// `session[email]`, `loginForm.password` match through their word parts, while an underscore
// keeps a name whole: `user_login` and `j_password` are listed themselves). The one table of
// these names: the lint and the masking of printed chains read it too.
inline constexpr std::array<std::string_view, 14> _USERNAME_KEYS = {
    "username", "user",      "account",    "email",     "login",      "loginname", "mobile",
    "phone",    "email_or_mobile_number", "log", "user_login", "user_name", "login_name", "j_username"};
inline constexpr std::array<std::string_view, 8> _PASSWORD_KEYS = {
    "password", "passwd", "pwd", "secret", "pass", "user_pass", "user_password", "j_password"};
inline constexpr std::array<std::string_view, 6> _LOGIN_PATH_KEYWORDS = {
    "login", "signin", "sign-in", "oauth/token", "authenticate", "/sessions"};
inline constexpr std::array<std::string_view, 4> _LOGIN_PAGE_KEYWORDS = {"login", "signin", "sign-in", "sign_in"};

inline constexpr std::array<std::string_view, 2> _CSRF_PATH_KEYWORDS = {"csrf", "xsrf"};
// Pattern texts; header names are searched with the first, HTML bodies with the other two
// (those two compiled case-insensitive).
inline constexpr std::string_view _CSRF_HEADER_RE = "(?i)csrf|xsrf";
inline constexpr std::string_view _HTML_META_CSRF_RE =
    R"(<meta[^>]+name=["\'](?P<name>csrf-token|xsrf-token)["\'][^>]+content=["\'](?P<value>[^"\']+)["\'])";
inline constexpr std::string_view _HTML_HIDDEN_TOKEN_RE =
    R"(<input[^>]+type=["\']hidden["\'][^>]+name=["\'](?P<name>[^"\']*(?:csrf|authenticity)[^"\']*)["\'][^>]+value=["\'](?P<value>[^"\']+)["\'])";
inline constexpr std::array<std::string_view, 2> _LOGIN_PRESERVE_HEADER_NAMES = {"origin", "referer"};
// Longest login-step header value kept, in characters.
inline constexpr std::size_t _LOGIN_HEADER_MAX_VALUE_LEN = 512;

inline constexpr double _COMMON_HEADER_THRESHOLD = 0.5;
inline constexpr std::size_t _COMMON_HEADER_MAX_VALUE_LEN = 256;
inline constexpr std::array<std::string_view, 11> _COMMON_HEADER_SKIP_NAMES = {
    "authorization", "cookie",   "content-length", "content-type", "proxy-connection", "te", "trailer",
    "transfer-encoding", "upgrade-insecure-requests", "referer", "origin"};

using Calls = std::span<const db::ApiCallRow>;
using KeyList = std::span<const std::string_view>;

// Verdict of a login test; a rejecting verdict has no reasons.
struct LoginVerdict {
    bool accepted = false;
    std::vector<std::string> reasons{};
};

// A top-level body field: its key as text and its value as recorded.
struct BodyFieldHit {
    std::string key;
    Json value;
};

// Where a response announces a CSRF token; both empty when it does not. `value` is also empty
// for a header recorded with several values.
struct TokenHint {
    std::optional<std::string> name{};
    std::optional<std::string> value{};
};

// Whether `_CSRF_HEADER_RE` finds a match in header name `name`.
bool _is_csrf_header_name(std::string_view name);
// Text of header value `value`: its first element when a non-empty list; "" for none.
std::string _header_value_text(const Json& value);

// The GET login pages of one call list by host, for repeated look-backs over the same list.
class LoginPageIndex {
public:
    explicit LoginPageIndex(Calls calls);
    // The last page in list order on `host` with a seq below `seq`, or null.
    const db::ApiCallRow* previous(std::string_view host, std::int64_t seq) const;

private:
    std::unordered_map<std::string, std::vector<const db::ApiCallRow*>> pages_by_host_;
};

// Login call recognition.

// The JSON login test: POST, a JSON content type, then credential fields or a login-like path.
LoginVerdict _is_json_login_call(const db::ApiCallRow& call);
// The form login test: a form-urlencoded POST with a login path, a redirect or a preceding
// login page among `calls`.
LoginVerdict _is_form_login_call(const db::ApiCallRow& call, Calls calls);
// The same, looking back through `pages` (built from the same `calls`).
LoginVerdict _is_form_login_call(const db::ApiCallRow& call, const LoginPageIndex& pages);
// The first top-level field of `body` (in body order) whose key matches one of `keys`.
std::optional<BodyFieldHit> _find_body_field(const Json& body, KeyList keys);
// Dotted path of the shallowest matching key in `body` (lists: first element), or nullopt.
std::optional<std::string> _find_body_path(const Json& body, KeyList keys, std::string_view prefix = "");
// A GET (exactly) of a path holding a login page keyword.
bool _is_login_page(const db::ApiCallRow& call);
// The nearest earlier GET login page on the host of `login_call`, or null.
const db::ApiCallRow* _find_previous_login_page(Calls calls, const db::ApiCallRow& login_call);
// "scheme://host" of `call`, trailing slashes removed.
std::string _call_base_url(const db::ApiCallRow& call);
// The recorded request content type, else the Content-Type request header; "" when none.
std::string _request_content_type(const db::ApiCallRow& call);
// The session's base URL unless it names an outside service, else the inferred primary origin.
std::string _guess_global_base_url(const std::optional<db::SessionRow>& session, Calls calls);

// CSRF detection and login-step headers.

// Why `call` looks like a CSRF token source; empty when it does not.
std::vector<std::string> _is_csrf_call(const db::ApiCallRow& call);
// The token hint of `call`'s response: a CSRF-like header, a meta element, a hidden input.
TokenHint _find_csrf_token_hints(const db::ApiCallRow& call);
// The first CSRF-like request header name sent by a call with seq above `after_seq`.
std::optional<std::string> _find_csrf_header_in_business_requests(Calls calls, std::int64_t after_seq);
// Origin, Referer and CSRF-like request headers of the login `call`, values up to 512 characters.
Json _login_step_headers(const db::ApiCallRow& call);

// Common headers.

struct CommonHeaderOptions {
    std::int64_t login_seq = 0;                  // only calls with a larger seq count
    double threshold = _COMMON_HEADER_THRESHOLD;  // share the best value must reach
    std::optional<std::string> primary_host{};   // normalised host of the primary origin
};
// Headers sent with one value on at least `threshold` of the successful business calls after
// the login, highest count first.
Json _compute_common_headers(Calls calls, const CommonHeaderOptions& options = {});
// Whether `value` looks like a generated token (16+ characters, letters and digits, -_.=:).
bool _looks_like_random_token(std::string_view value);
// {"Referer": "<origin>/"} when a later call sent a Referer of `global_base_url`'s origin.
Json _stable_origin_referer(Calls calls, std::int64_t login_seq, std::string_view global_base_url);

// Login diagnostics: near-miss candidates, the keys searched and hints, for a session without
// a login call.
Json _build_login_diagnostics(Calls calls);

// Login success, token use and the headers a login step carries.

// Whether the login `call` was answered as a success: status below 400 and, where the body
// holds a business code of `contract`, its success value, or a token at the contract's
// token path.
bool _login_succeeded(const db::ApiCallRow& call, const Json& contract);

// How later calls sent the login response's token.
struct TokenUse {
    std::string body_path;      // where the token sits in the login response (token_path)
    std::string header;         // the request header that carried it, as recorded
    std::string template_text;  // the header value with the token written "{token}"
};
// The first header of a call after `login_call` whose value is the token at the contract's
// token path, alone or after a prefix ending in a blank ("Bearer "); nullopt when none did.
std::optional<TokenUse> _find_token_use(Calls calls, const db::ApiCallRow& login_call, const Json& contract);

// Headers of the login request that every business call after it sent as well (tenant-id):
// not a browser's own, not a secret, not token-like, values as the login sent them. Business
// calls are selected as for the common headers; empty when there is none.
Json _carried_login_headers(Calls calls, const db::ApiCallRow& login_call, const CommonHeaderOptions& options);

// The first CSRF-like request header name of `call` with a non-empty value, or nullopt.
std::optional<std::string> _request_csrf_header(const db::ApiCallRow& call);

// Per-session values a chain fetches again.

// The cookies `call`'s answer set (name, value), from its Set-Cookie header.
std::vector<std::pair<std::string, std::string>> _set_cookies(const db::ApiCallRow& call);
// The dotted path of the first text leaf of `body` equal to `value`, at any depth (a list item by
// its number, as leaf_walker::value_at_path reads it), or nullopt. A member whose name holds a dot
// is passed over: no dotted path reads it.
std::optional<std::string> _path_of_value(const Json& body, std::string_view value, const std::string& prefix = "");
// A pattern with one group that finds `value` first in `body` where it sits in text (a script
// argument): the fixed text before it from the start of the name it is handed to, a class of
// its characters and the character after it; nullopt when `body` does not hold it.
std::optional<std::string> _value_pattern(std::string_view body, std::string_view value);
// The request headers that made `call`'s recorded answer what it is (its Accept): a step reading
// a page sends them, since the runtime asks for JSON otherwise.
Json _page_request_headers(const db::ApiCallRow& call);
// The step "login_page" fetching the login page before `login_call` when the login sent back a
// cookie that page's answer set (a cookie check); null otherwise.
Json _login_page_step(Calls calls, const db::ApiCallRow& login_call, std::string_view global_base_url);

struct SessionValueSteps {
    Json steps = Json::array();           // one step per traced value, in first-sent order
    std::vector<std::string> unresolved;  // headers whose source the recording does not show
    // Body fields and query parameters whose source it does not show ("body field `_wpnonce`").
    std::vector<std::string> unresolved_fields;
    // What the login step itself extracts: {extract, inject_as, reason} for a value its own JSON
    // answer held (the first such value only: a step extracts one); null when none.
    Json login_extract = nullptr;
};
// The CSRF- or nonce-named request headers, top-level body fields and query parameters that
// business calls after `login_seq` sent (but those in `handled`: a header by its lower-case
// name, a field as "body_field:NAME" or "query_param:NAME"), each traced to the nearest earlier
// GET whose answer held the value: its JSON body, a header, a cookie it set, a meta element or
// hidden input, or its text (a pattern). Each found one is a step that extracts it and injects
// it where the calls sent it (inject_as header, body_field or query_param). With `login_answer`
// (the login call, when its step extracts nothing yet), a value its JSON answer held and no later
// GET did is the login step's own extract instead of a step.
SessionValueSteps _trace_session_values(Calls calls, std::int64_t login_seq, const std::set<std::string>& handled,
                                        std::string_view global_base_url,
                                        const db::ApiCallRow* login_answer = nullptr);

// What detection found beyond the login and CSRF calls.
struct ChainFindings {
    bool is_csrf_before_login = false;   // the CSRF step runs before the login step
    std::optional<TokenUse> token_use{};  // the login step extracts and injects its token
    Json carried_headers = nullptr;      // mapping added to the login step's headers
    std::vector<std::int64_t> failed_login_ids{};  // earlier login attempts that failed
    Json csrf_step_before_login = nullptr;  // the CSRF step traced from the value the login sent
    std::optional<std::string> csrf_value_sent{};  // what calls after the login sent in the CSRF header
};

// Login chain detection.

// `contract` as the generated runtime should read it with `chain`: token_path "" when the chain's
// login step takes no token itself and its recorded answer (read through `conn`) holds none at
// the token path (a cookie login); the runtime then takes a login answer without a token for
// no failure. Otherwise, and for a null contract, `contract` unchanged.
Json _contract_for_chain(Json contract, const Json& chain, db::Connection& conn);

// The login chain of session `session_id`; `auth_mode` is "auto" or "multi_step". Throws
// InvalidInput for another auth mode, a missing database or a session without calls; database
// errors propagate.
Json detect_login_chain(const std::filesystem::path& db_path, std::int64_t session_id,
                        std::string_view auth_mode = "auto");
// The same over an open connection.
Json detect_login_chain(db::Connection& conn, std::int64_t session_id, std::string_view auth_mode = "auto");
// The "multi_step" chain of `login_call` and the optional `csrf_call`, without common headers.
Json _build_multi_step_chain(const db::ApiCallRow& login_call, const std::vector<std::string>& login_reasons,
                             const db::ApiCallRow* csrf_call, const std::vector<std::string>& csrf_reasons,
                             std::string_view global_base_url, const std::optional<std::string>& inject_header_name,
                             const Json& username, const Json& password, const ChainFindings& findings = {});
// The forced chain with one placeholder login step explained by `note`.
Json _build_placeholder_chain(std::string_view global_base_url, std::string_view note);

// Actor accounts: {role, username, password} of each actor's first successful login call with
// both credential fields (else its first such call); empty unless at least two actors have one.
Json _collect_actor_accounts(Calls calls);
// The actor accounts of session `session_id`; empty when the database does not exist.
Json detect_accounts(const std::filesystem::path& db_path, std::int64_t session_id);
// The actor accounts of `session_ids` pooled in that order.
Json detect_accounts_multi(const std::filesystem::path& db_path, std::span<const std::int64_t> session_ids);
// The same over an open connection.
Json detect_accounts_multi(db::Connection& conn, std::span<const std::int64_t> session_ids);

// The login detection command and what surrounds it.

// Writes the decision report of `chain` to `err`; sensitive header values are masked.
void _print_explain(const Json& chain, std::ostream& err);
// A copy of `chain` fit for printing: credentials, credential-like and dynamic body values and
// sensitive header values masked.
Json _safe_chain_for_json(const Json& chain);
// The response contract of the session's calls; null when it has none. Throws InvalidInput for a
// missing database; database errors propagate.
Json infer_contract_for_session(const std::filesystem::path& db_path, std::int64_t session_id);
// The same over an open connection.
Json infer_contract_for_session(db::Connection& conn, std::int64_t session_id);

// The line reporting an env.yaml write: the auth-skipped notice or "env.yaml written to: <path>".
std::string _env_write_message(const EnvWriteResult& result);

// The operations a login command calls; tests replace them.
struct LoginCalls {
    std::function<db::Connection(const std::filesystem::path&)> open_database = [](const std::filesystem::path& path) {
        return db::get_existing_connection(path);
    };
    std::function<Json(db::Connection&, std::int64_t, std::string_view)> detect_login_chain =
        [](db::Connection& conn, std::int64_t session_id, std::string_view auth_mode) {
            return signon_probe::detect_login_chain(conn, session_id, auth_mode);
        };
    std::function<void(const Json&, std::ostream&)> print_explain = signon_probe::_print_explain;
    std::function<Json(db::Connection&, std::int64_t)> infer_contract_for_session =
        [](db::Connection& conn, std::int64_t session_id) {
            return signon_probe::infer_contract_for_session(conn, session_id);
        };
    std::function<EnvWriteResult(const Json&, const std::filesystem::path&, const EnvWriteOptions&)> write_env_yaml =
        _signon_settings_emit::write_env_yaml;
    std::function<EnvWriteResult(const Json&, const std::filesystem::path&, const EnvWriteOptions&)>
        write_unified_api_settings = _signon_settings_emit::write_unified_api_settings;
};

// One login detection invocation once its options are checked; both command lines fill it.
struct LoginCommand {
    std::string db{db::DEFAULT_DB_PATH};
    std::int64_t session_id = 0;
    bool explain = false;
    bool json = false;
    std::optional<std::string> write_env{};  // none or empty: nothing written
    bool no_merge = false;
    bool force_overwrite = false;
    std::string auth_mode = "auto";
};

// The login driver: opens the database once, detects the chain (bad input: "Error: ..." on
// `err`, status 1), then the report on `err`, the masked chain on `out` and env.yaml, in this
// order. Other failures propagate.
int run_login(const LoginCommand& command, const LoginCalls& calls, std::ostream& out, std::ostream& err);

// The options of `analyze login`, in the module's help order: the one table behind the module's
// command line, the `vxl api` tree's command and the tool schema built from it.
std::span<const arg_parse::TwinOption> login_options();

// The login detection command over `args` (without the program name); returns the exit status.
int main(const std::vector<std::string>& args, const stdio::Io& io, const LoginCalls& calls = {});

}  // namespace vexlorin::signon_probe
