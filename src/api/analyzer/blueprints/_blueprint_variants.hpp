#pragma once

#include "api/common/project_config.hpp"
#include "api/recorder/db.hpp"
#include "core/json_fwd.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Test case blueprints of one API, steered by the env.yaml test_strategy switches.
namespace vexlorin::_blueprint_variants {

// The built-in switches: groups auth, lifecycle, validation in that order. Only ever copied.
extern const Json _DEFAULT_TEST_STRATEGY;

// Catalog types of the boundary choice and of the injection choice (exact, case-sensitive).
inline constexpr std::array<std::string_view, 9> _NUMERIC_TYPES = {
    "Long", "Integer", "int", "long", "Double", "Float", "double", "float", "number"};
inline constexpr std::array<std::string_view, 3> _STRING_TYPES = {"String", "string", "str"};

// Pagination field names, lower case without "_" and "-".
inline constexpr std::array<std::string_view, 6> _PAGINATION_PAGE_KEYS = {
    "pageno", "pagenum", "page", "pageindex", "current", "currentpage"};
inline constexpr std::array<std::string_view, 5> _PAGINATION_SIZE_KEYS = {
    "pagesize", "size", "limit", "perpage", "rows"};

// Substrings of a lower-cased path that mark a login-like endpoint. A path holding "/sessions"
// is login-like only when the login chain names it: a session is often a business record.
inline constexpr std::array<std::string_view, 9> _F2_LOGIN_PATH_HINTS = {
    "login", "signin", "sign-in", "oauth", "authenticate",
    "register", "captcha", "sms-code", "logout"};

// The switches of the API settings `settings` (read once by the caller) laid over a fresh copy
// of the defaults. No file, or one that could not be read, gives the defaults; a document whose
// top level is not a mapping throws InvalidInput. The path form reads `env_yaml_path` first.
Json _load_test_strategy(const project_config::ApiSettingsRead& settings);
Json _load_test_strategy(const std::filesystem::path& env_yaml_path);
// The distinct trimmed account roles of `settings`, first appearance first: a unified project's
// accounts (their role, else their key), then the `auth.accounts[].role` texts. Tolerant like _load_test_strategy; also throws when `auth` is neither a mapping nor false-like.
std::vector<std::string> _load_auth_accounts(const project_config::ApiSettingsRead& settings);
std::vector<std::string> _load_auth_accounts(const std::filesystem::path& env_yaml_path);
// The paths of the login chain's steps (`auth.steps[].path`, query strings cut) in `settings`;
// tolerant like _load_auth_accounts, placeholders left out.
std::vector<std::string> _load_login_paths(const project_config::ApiSettingsRead& settings);
std::vector<std::string> _load_login_paths(const std::filesystem::path& env_yaml_path);
// The paths of a login chain's `steps` (queries cut; placeholders and steps without a path left out).
std::vector<std::string> _login_step_paths(const Json& steps);

// Literal form of a value in case texts ('abc', 1.0, True, None, [1, 'a']).
std::string literal_form(const Json& value);
// Plain form: a text as itself, any other value in its literal form.
std::string plain_form(const Json& value);

// The named arguments of add_case, as the case builders return them.
struct CaseArguments {
    std::string testpoint{};
    std::string expectation{};
    std::string test_type{};
    std::string case_category{};
    std::string design_method{};
    std::string priority{};
    Json test_data{};
    std::optional<std::string> case_precondition{};
    Json assertion_hints{};
    // "recorded" when the recording saw the expected answer, "assumed" when the case expects
    // what an API usually answers; the test writer confirms an assumed one against the app.
    std::string expectation_basis = "assumed";
};

// The blueprints of one driver call and what every blueprint shares.
struct BlueprintList {
    std::string module{};
    std::string api_name{};
    std::string default_precondition{};
    Json cases = Json::array();
    std::int64_t next_id = 1;
};

// Appends one blueprint built from `args` to `list` and advances its id.
void add_case(BlueprintList& list, const CaseArguments& args);

// Field data catalog of one API: path, query, then body fields (Json mapping name -> entry).
Json _build_field_catalog(const Json& api_params, const Json& body_schema);
// The first candidate of `tier` in the entry of `name` that is not null, or nullopt.
std::optional<Json> _pick_catalog_tier(const Json& catalog, std::string_view name,
                                       std::string_view tier);

// One chosen field and value with the request data that carries it ({params, body}).
struct FieldChoice {
    std::string field{};
    Json value{};
    Json test_data{};
};

// The numeric field (not a path or pagination field) whose boundary value the request can carry.
std::optional<FieldChoice> _build_boundary_case(const Json& request_example, const Json& catalog);
// The text field (plain text before nested JSON) whose attack payload the request can carry.
std::optional<FieldChoice> _build_injection_case(const Json& request_example, const Json& catalog);

// True when `path` is text holding one of _F2_LOGIN_PATH_HINTS after lower-casing.
bool _looks_like_login_path(const Json& path);
// True when `path` looks like a login path or is one of `login_paths` (the login chain's steps),
// recorded or as a template.
bool _is_login_like(std::string_view path, std::span<const std::string> login_paths);
// The repeat-create case of a POST with a non-empty mapping body, or nullopt.
std::optional<CaseArguments> _build_repeat_create_case(const db::ApiCallRow& target,
                                                       const Json& request_example);
// The first DELETE call of `sibling_calls` on the target's module and resource, or nullptr.
const db::ApiCallRow* _find_sibling_delete(const db::ApiCallRow& target,
                                           std::span<const db::ApiCallRow> sibling_calls);
// The post-delete access case of a non-DELETE target with a DELETE sibling, or nullopt; also
// nullopt where the sibling's path has a parameter that is neither one of the target's path
// parameters nor among `bound_fields` (the fields the target's dependencies bind).
std::optional<CaseArguments> _build_post_delete_access_case(
    const db::ApiCallRow& target, const Json& request_example,
    std::span<const db::ApiCallRow> sibling_calls, std::span<const std::string> bound_fields = {});

// One case per account role other than `api_actor`; none with fewer than two roles or no actor.
std::vector<CaseArguments> _build_cross_role_cases(
    const Json& request_example, const std::optional<std::string>& api_actor,
    const std::optional<std::vector<std::string>>& auth_accounts);

// A pagination field of the request: where it is, its recorded name, "page" or "size".
struct PaginationTarget {
    std::string location{};
    std::string name{};
    std::string kind{};

    bool operator==(const PaginationTarget&) const = default;
};

// "page", "size" or nullopt for a field name (any value; only text classifies).
std::optional<std::string> _classify_pagination_field(const Json& name);
// Pagination fields of `params`, then of the top level of `body`.
std::vector<PaginationTarget> _iter_pagination_targets(const Json& request_example);
// Three out-of-range probes per pagination field.
std::vector<CaseArguments> _build_pagination_cases(const Json& request_example);

// Written into a case's request in place of the recorded id of a record the recording deleted:
// the test takes the value from the dependency whose `binding_field` names the field.
inline constexpr std::string_view _FROM_DEPENDENCY = "__FROM_DEPENDENCY__";

// Answers whether the record `id` that a dependency's binding fills was deleted by the recording.
using DeletedRecord = std::function<bool(const Json& dependency, const std::string& id)>;

// The by-name arguments of _generate_analysis_test_cases.
struct CaseGenerationOptions {
    Json api_params = nullptr;             // the api entry's params block, or null
    std::optional<Json> strategy{};        // test_strategy switches; nullopt or null: the defaults
    std::optional<std::string> api_actor{};
    std::optional<std::vector<std::string>> auth_accounts{};
    std::span<const db::ApiCallRow> sibling_calls{};  // the other calls; must outlive the call
    const Json* response_contract = nullptr;  // the session's; http_status: success is the recorded status
    // Whether a DELETE recorded after the source of `dependency` removed the record `id`; where
    // it did, a case that still holds the bound value holds `_FROM_DEPENDENCY` instead. Empty:
    // no record counts as deleted.
    DeletedRecord is_deleted{};
    std::vector<std::string> login_paths{};  // the login chain's step paths (env.yaml auth.steps)
    // The seq of the login call of the target's session, where one was found: a target answered
    // before it without a credential is public and gets no unauthenticated or invalid-credential case.
    std::optional<std::int64_t> login_seq{};
};

// The fields the dependencies bind (their binding_field): record ids taken from an upstream
// answer, shown as recorded. A binding whose answer field is a secret (a token) is left out.
std::vector<std::string> _bound_data_fields(const Json& dependencies);

// Whether `call` sent no credential: no header, cookie or query parameter named like one (an
// Authorization, a session or token cookie, an API key) with a value; CSRF and nonce values
// prove no login and do not count.
bool _sends_no_credential(const db::ApiCallRow& call);
// Whether `call` is public: answered 2xx without a credential, recorded before the login call
// at `login_seq` of its session. Without a login there is no telling, so no call is.
bool _is_public_call(const db::ApiCallRow& call, std::optional<std::int64_t> login_seq);

// A record id as text: a number or a text, never a boolean, null or empty text.
std::optional<std::string> _record_id_text(const Json& value);

// `cases` with each value of `request_example` that a supported binding of `dependencies` fills
// and `is_deleted` names deleted replaced by `_FROM_DEPENDENCY`, where a case still holds the
// recorded value: in its params and body, and in the params and body of its setup steps (which
// match the value by text, as a query "7" names the record of a body 7).
void _name_deleted_records(Json& cases, const Json& request_example, const Json& dependencies,
                           const DeletedRecord& is_deleted);

// The test case blueprints of one API (a Json list), in catalogue order with ids "1", "2", ...
// `body_schema` is null or the mapping of body field -> body_schema entry; `dependencies` the
// api entry's dependency list. Throws InvalidInput for a malformed schema entry, switch group
// or dependency entry.
Json _generate_analysis_test_cases(const db::ApiCallRow& target, const Json& body_schema,
                                   std::string_view api_name, std::string_view module,
                                   const Json& dependencies,
                                   const CaseGenerationOptions& options = {});

}  // namespace vexlorin::_blueprint_variants
