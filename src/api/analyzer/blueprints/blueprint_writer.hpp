#pragma once

#include "api/common/arg_parse.hpp"
#include "api/common/project_config.hpp"
#include "api/common/stdio.hpp"
#include "api/analyzer/blueprints/session_facts.hpp"
#include "api/recorder/db.hpp"
#include "core/json_fwd.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The conversion driver: one recorded session, or several role-tagged sessions merged, becomes
// the analysis document of one target API (`.brantiq/<module>_<action>_<resource>.json`) or the
// project's env.yaml.
namespace vexlorin::_blueprint_parts {
class CallMap;
}

namespace vexlorin::blueprint_writer {

// Schema version written into every document's `_meta`.
inline constexpr std::string_view SCHEMA_VERSION = "2.1";

// The actor guess of an endpoint that several roles call.
struct AmbiguousActor {
    bool operator==(const AmbiguousActor&) const = default;
};
inline constexpr AmbiguousActor _AMBIGUOUS_ACTOR{};
// No role, one role, or `_AMBIGUOUS_ACTOR`.
using ActorGuess = std::variant<std::monostate, std::string, AmbiguousActor>;

// The distinct non-empty actors of the calls in `call_map` with the recorded path and method
// of `target`: none, the one role, or `_AMBIGUOUS_ACTOR` for two or more.
ActorGuess _infer_actor(const db::ApiCallRow& target, const _blueprint_parts::CallMap& call_map);

// Named arguments of `_build_json`, handed to the case generator unchanged.
struct BuildOptions {
    std::optional<Json> strategy{};                         // test_strategy switches, none: defaults
    std::optional<std::vector<std::string>> auth_accounts{};  // configured account roles
    Json response_contract = nullptr;  // the recording's response contract, or null
    std::vector<std::string> login_paths{};  // the login chain's step paths, from env.yaml
    // Whether _stateful_source over the call map was worked out beforehand, and the id of the
    // call it gave (nullopt: none).
    bool is_stateful_source_known = false;
    std::optional<std::int64_t> stateful_source_id{};
    std::optional<std::int64_t> login_seq{};  // the seq of the login call of the target's session
};

// The analysis document {_meta, apis: [entry], test_cases} of `target`, from its stored `links`
// (highest confidence first) and every call of the conversion in `call_map`.
Json _build_json(const db::ApiCallRow& target, std::span<const db::ParamLinkRow> links,
                 const _blueprint_parts::CallMap& call_map, const std::optional<std::string>& api_name,
                 const BuildOptions& options = {});

// The first call of `calls` with id `call_id` when given; else the first with recorded path
// `path` exactly and, when `method` is non-empty, that method in upper case; else nullptr.
const db::ApiCallRow* _find_target_call(std::span<const db::ApiCallRow> calls,
                                        std::optional<std::int64_t> call_id,
                                        const std::optional<std::string>& path,
                                        const std::optional<std::string>& method);

// The sessions to read: `session_ids` in order, `session_id` put first unless already listed.
std::vector<std::int64_t> _session_list(std::optional<std::int64_t> session_id,
                                        const std::optional<std::vector<std::int64_t>>& session_ids);

// A --sessions value "5, 6,,7" as {5, 6, 7}: pieces trimmed, blank ones skipped; nullopt when a
// piece is not a decimal integer with an optional sign.
std::optional<std::vector<std::int64_t>> parse_session_list(std::string_view value);

// Arguments of the two conversion operations.
struct ConvertRequest {
    std::filesystem::path db_path = std::string(db::DEFAULT_DB_PATH);
    std::optional<std::int64_t> session_id{};
    std::optional<std::vector<std::int64_t>> session_ids{};
    std::optional<std::int64_t> target_call_id{};
    std::optional<std::string> target_path{};
    std::optional<std::string> target_method{};
    std::optional<std::string> api_name{};
    std::filesystem::path env_yaml_path{};           // empty: built-in switches, no roles
    // env_yaml_path as the command read it (committed files only), so that one conversion reads
    // it once; read from env_yaml_path when absent.
    std::optional<project_config::ApiSettingsRead> env_settings{};
    std::filesystem::path output_dir = ".brantiq";  // convert_and_save only; empty: working directory
    session_facts::CacheOptions cache{};             // where the sessions' facts are kept; none by default
};

// The directory of the session facts kept beside the documents of `output_dir`.
std::filesystem::path facts_cache_dir(const std::filesystem::path& output_dir);

// The analysis document of the request's target call; writes nothing. Throws InvalidInput
// "Must provide session_id or session_ids.", "Sessions [5, 6] have no API calls." or
// "Target API call not found.".
Json convert_to_analysis_json(const ConvertRequest& request);

// The file name of an analysis document's api entry `api_entry`, a function of its module,
// method and path template alone: module, action and resource ("system_delete_post.json");
// without an action word, module, resource, the lower-case method and the placeholders
// ("items_items_get_by_item_id.json"). Every part is a Python name's ([A-Za-z0-9_]).
std::string analysis_file_name(const Json& api_entry);

// The file name of the document of `api_entry` among the APIs `recorded` (api entries' module,
// method and path) of its recording: analysis_file_name, with the lower-case method added when
// that name has an action word and an API of another method meets it ("login_login_login_get.json"
// and "login_login_login_post.json" for GET and POST /login), so that neither depends on which
// was converted first.
std::string document_file_name(const Json& api_entry, std::span<const Json> recorded);

// Where the document of `api_entry` goes in `output_dir`: its file name `name`
// (analysis_file_name when not given), unless a document of another API (method and path
// template) is stored under it; then the name with a number ("system_delete_post_2.json").
// A convert never replaces another API's document.
std::filesystem::path _free_document_path(const std::filesystem::path& output_dir, const Json& api_entry);
std::filesystem::path _free_document_path(const std::filesystem::path& output_dir, const Json& api_entry,
                                          const std::string& name);

// Python's os.path.normpath of `path` as text ("./.brantiq//a.json" gives ".brantiq/a.json"):
// the form of every written path a convert returns.
std::string normalised_path_text(const std::filesystem::path& path);

// Converts, writes the document and its plan into `request.output_dir` (created when missing)
// both or neither, writes the missing plan sidecars of that directory and returns the file's
// path (normalised). The errors of convert_to_analysis_json, FileError for the files and the
// sidecars.
std::string convert_and_save(const ConvertRequest& request);

// Arguments of generate_env_yaml.
struct EnvRequest {
    std::filesystem::path db_path = std::string(db::DEFAULT_DB_PATH);
    std::optional<std::int64_t> session_id{};
    std::filesystem::path output_path = "api_tests/env.yaml";
    std::optional<std::vector<std::int64_t>> session_ids{};
    std::string auth_mode = "auto";  // "auto" or "multi_step", for login chain detection
};

// What the skeleton env.yaml is made of when no login chain was found.
struct EnvSkeleton {
    std::string base_url{};
    std::optional<std::string> login_path{};
    std::optional<std::string> tenant_id{};
    Json response_contract = nullptr;  // none or empty: no response_contract block
};

// The skeleton env.yaml text (final line break included). Recorded texts are written as YAML
// scalars that read back as themselves.
std::string _render_env_skeleton(const EnvSkeleton& skeleton);

// Writes env.yaml at `request.output_path` from the recording: through the env.yaml writer when
// a login chain is found, else the skeleton. Returns the written path. Throws InvalidInput
// "generate_env_yaml: session_id or session_ids is required." or "Session #N not found or
// empty.".
std::string generate_env_yaml(const EnvRequest& request);

// The operations a convert command calls; tests replace them.
struct ConvertCalls {
    std::function<std::string(const EnvRequest&)> generate_env_yaml = blueprint_writer::generate_env_yaml;
    std::function<Json(const ConvertRequest&)> convert_to_analysis_json = blueprint_writer::convert_to_analysis_json;
    std::function<std::string(const ConvertRequest&)> convert_and_save = blueprint_writer::convert_and_save;
    project_config::SettingsDisk settings_disk{};  // what the settings file is read through
};

// One convert invocation once its options are checked; both command lines fill it.
struct ConvertCommand {
    std::string db{db::DEFAULT_DB_PATH};
    std::optional<std::int64_t> session_id{};
    std::optional<std::string> sessions{};  // the --sessions text
    std::optional<std::int64_t> call_id{};
    std::optional<std::string> path{};
    std::optional<std::string> method{};
    std::optional<std::string> api_name{};
    std::string output_dir = ".brantiq";
    bool to_stdout = false;
    std::optional<std::string> gen_env{};  // none or empty: convert
    std::string env_yaml = "api_tests/env.yaml";
    bool is_env_yaml_named = false;  // given on the command line: a file that does not read is worth a warning
    std::string auth_mode = "auto";
};

// One option of `analyze convert`: the one table behind the module's command line, the
// `vxl api` tree's command and the tool schema built from it.
using ConvertOption = arg_parse::TwinOption;

// The options of `analyze convert`, in help order.
std::span<const ConvertOption> convert_options();
// The default of option `name` in that table, or "" for none.
std::string_view convert_default(std::string_view name);

// The command from option values of either command line (`values` offers `text`, `integer`
// and `flag` by long name); defaults of the table fill what is absent.
template <class Values>
ConvertCommand convert_command(const Values& values, std::string db, bool is_env_yaml_named) {
    const auto text_or_default = [&](std::string_view name) {
        return values.text(name).value_or(std::string(convert_default(name)));
    };
    return ConvertCommand{.db = std::move(db),
                          .session_id = values.integer("--session-id"),
                          .sessions = values.text("--sessions"),
                          .call_id = values.integer("--call-id"),
                          .path = values.text("--path"),
                          .method = values.text("--method"),
                          .api_name = values.text("--api-name"),
                          .output_dir = text_or_default("--output-dir"),
                          .to_stdout = values.flag("--stdout"),
                          .gen_env = values.text("--gen-env"),
                          .env_yaml = text_or_default("--env-yaml"),
                          .is_env_yaml_named = is_env_yaml_named,
                          .auth_mode = text_or_default("--auth-mode")};
}

// The convert driver: session list and primary session from `command`, then env.yaml,
// the document on `out` or the saved file. Returns 2 for a bad --sessions value, 1 (after
// "Error: ...") when an operation reports bad input, else 0; other failures propagate.
int run_convert(const ConvertCommand& command, const ConvertCalls& calls, std::ostream& out, std::ostream& err);

// The command line: convert one API or, with --gen-env, write env.yaml. Returns the exit status.
int main(const std::vector<std::string>& args, const stdio::Io& io, const ConvertCalls& calls = {});

}  // namespace vexlorin::blueprint_writer
