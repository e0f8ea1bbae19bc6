#pragma once

#include "core/files.hpp"
#include "core/json_text.hpp"

#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The unified project configuration: `vexlo.yaml` at the project root, with
// `vexlo.local.yaml` beside it merged over it. Every layer reads it through here.
namespace vexlorin::project_config {

inline constexpr std::string_view CONFIG_FILENAME = "vexlo.yaml";
inline constexpr std::string_view LOCAL_FILENAME = "vexlo.local.yaml";
inline constexpr std::string_view PROJECT_SCHEMA = "vexlorin.project/v1";
inline constexpr std::string_view SYSTEM_SCHEMA = "pellory.system/v1";

// `targets.api_base_url` as `vxl init` writes it: a placeholder that a detected address replaces.
inline constexpr std::string_view SCAFFOLD_API_BASE_URL = "http://127.0.0.1:8080";

// What the settings readers read their files through; a test puts a counting or failing fake
// behind it.
struct SettingsDisk {
    std::function<std::string(const std::filesystem::path&)> read_text = files::read_text_file;
};

struct ProjectConfig {
    std::filesystem::path path;  // the vexlo.yaml that was loaded
    std::filesystem::path root;  // its directory
    std::string name;            // display name; "" when absent
    Json data = Json::object();  // the merged document
    // Where it came from: each file's own document in merge order, "vexlo.yaml" first, then
    // "vexlo.local.yaml" when it exists.
    std::vector<std::pair<std::string, Json>> layers{};
};

// Path of the vexlo.yaml of the project that contains `start` (the working directory when
// none): the nearest regular file of that name at or above it, made absolute; nullopt
// when there is none.
std::optional<std::filesystem::path> find_config(
    const std::optional<std::filesystem::path>& start = std::nullopt);

// Loads `path` and merges vexlo.local.yaml of the same directory over it, mapping by
// mapping (local values win). Throws FileError / InvalidInput for an unreadable file,
// malformed YAML, a document that is not a mapping or another `schema`.
ProjectConfig load_project_config(const std::filesystem::path& path, const SettingsDisk& disk = {});

// A vexlo.yaml read once, for a command that needs it in several steps: the configuration, or
// why it could not be loaded.
struct ProjectConfigRead {
    std::optional<ProjectConfig> config{};  // nullopt: no file, or `problem`
    std::string problem{};                  // load_project_config's message; "" when it loaded
};
// load_project_config(`path`) with its failure kept as `problem` instead of thrown; nullopt
// `path` (no vexlo.yaml found) gives an empty read.
ProjectConfigRead read_project_config(const std::optional<std::filesystem::path>& path,
                                      const SettingsDisk& disk = {});

// The UI layer's system configuration in the shape of system.yaml: `schema`, `name`,
// `baseUrl` (targets.web_base_url), `login` (ui.login), `accounts` (role, username and
// password of each; an account without a role takes its key) and `defaultAccount`
// (default_account). Other absent values stay absent.
Json as_system_dict(const ProjectConfig& config);

// Where the API layer of a project takes its settings from.
enum class ApiSettingsKind { env_yaml, unified };

struct ApiSettings {
    std::filesystem::path path;  // the file in force (it may not exist)
    ApiSettingsKind kind = ApiSettingsKind::env_yaml;
    std::string notice;          // one line when both files exist, else ""
};

// The settings file in force for the API test directory `test_dir`: its env.yaml when it
// exists, else the vexlo.yaml of its parent directory (the `api:` block) when that exists,
// else env.yaml. When both exist `notice` says which one is read.
ApiSettings api_settings_in_force(const std::filesystem::path& test_dir);

// The settings file `env_yaml` that a command was pointed at, or, when it is named env.yaml,
// the file in force for its folder (api_settings_in_force), so that a unified project's
// vexlo.yaml serves where its env.yaml is absent.
ApiSettings api_settings_for(const std::filesystem::path& env_yaml);

// `overlay` merged over `base`: mappings key by key, anything else replaced.
Json deep_merge(Json base, const Json& overlay);

inline constexpr std::string_view ENV_FILENAME = "env.yaml";
inline constexpr std::string_view ENV_LOCAL_FILENAME = "env.local.yaml";

// The YAML file `path` as config_io::load_yaml reads it, a syntax error given as one
// InvalidInput line "<path>: not valid YAML: line <l>, column <c>: <problem>".
Json load_settings_yaml(const std::filesystem::path& path, const SettingsDisk& disk = {});

// load_settings_yaml for a settings file, which must be a mapping: else InvalidInput
// "<path>: the document must be a mapping".
Json load_settings_mapping(const std::filesystem::path& path, const SettingsDisk& disk = {});

// The account rules every reader of accounts follows (the API runtime, the UI layer's system
// configuration, the unified project's accounts).

// The role of a unified project's account `account` under `key`: its own `role` when that is
// set (truthy), else the key it is known by.
Json account_role(const Json& account, std::string_view key);

// The fields of an account that may name an environment variable as their whole value ("${NAME}").
inline constexpr std::string_view ENV_ACCOUNT_FIELDS[] = {"username", "password"};

// `value` of account field `field` as a login uses it: a whole "${NAME}" of a field in
// ENV_ACCOUNT_FIELDS taken from the environment, any other value unchanged. Throws InvalidInput
// "<file>: <key>: environment variable NAME is not set", `key` being the field's key in `file`.
std::string account_field_value(std::string_view field, std::string_view value, std::string_view file,
                                std::string_view key);

// An account the API tests may log in as, merged over the settings files by its role.
struct RuntimeAccount {
    std::string role;
    Json fields = Json::object();   // each field as the last file naming it gives it
    Json origins = Json::object();  // field -> [file name, key text], e.g. ["env.yaml", "auth.accounts[0].username"]
};

struct RuntimeAccounts {
    std::vector<RuntimeAccount> accounts{};  // in the order their roles first appear
    std::optional<std::string> default_role{};
};

// The accounts of the API settings `files` ((file name, document) in merge order): per file its
// `auth.default_role`, then `credentials` (`accounts` by role; the top-level `username` and
// `password` belong to the default account, else the first one), then `auth.accounts`, a later
// entry of a role filling in the fields it names. For a unified project `unified` gives the
// `accounts` of its layers first (each known by its key, its role the merged one, else the key)
// and `default_account` (an account key; the default role is that account's role).
RuntimeAccounts runtime_accounts(const std::vector<std::pair<std::string, Json>>& files,
                                 const ProjectConfig* unified = nullptr);

// Whether machine-local overlays go over the committed settings: the test runs read them all
// (merged); diff and report read a unified project's vexlo.local.yaml but no env.local.yaml
// (left_out); what generates or checks committed files reads neither (committed_only).
enum class LocalOverlay { left_out, merged, committed_only };

// The API settings of a project resolved once: the file in force, the settings in force, where
// each value came from, and the accounts, or why they could not be read.
struct ApiSettingsRead {
    std::filesystem::path path{};  // the file in force (it may not exist)
    ApiSettingsKind kind = ApiSettingsKind::env_yaml;
    std::string notice{};            // api_settings_in_force's line when env.yaml and vexlo.yaml both exist
    std::optional<Json> document{};  // the settings in force; nullopt: no file there, or `problem`
    std::string problem{};           // the reader's message, naming the file; "" when read or absent
    std::exception_ptr failure{};    // the error behind `problem`, for a reader that tells its kinds apart
    // (file name, document) in merge order: "vexlo.yaml" with the `api:` block in force ({} when
    // it has none; `base_url` taken from `targets.api_base_url` when the block sets none), or the
    // env.yaml file; then "env.local.yaml" when merged and present.
    std::vector<std::pair<std::string, Json>> layers{};
    // Each value of `document` (mappings walked, anything else one value) by its dotted key:
    // [file name, key in that file], e.g. "base_url" -> ["vexlo.yaml", "targets.api_base_url"].
    Json origins = Json::object();
    std::optional<ProjectConfig> unified{};  // a unified project's vexlo.yaml (without vexlo.local.yaml when committed_only)
    RuntimeAccounts accounts{};              // runtime_accounts over `layers` (and `unified`)
};

// The settings file at `path` (a file in force: env.yaml, another settings file, or vexlo.yaml)
// read once, without env.local.yaml (a vexlo.yaml with its vexlo.local.yaml); a read failure is
// kept as `problem` instead of thrown.
ApiSettingsRead read_api_settings(const std::filesystem::path& path, const SettingsDisk& disk = {});
// read_api_settings of committed files only: a vexlo.yaml without its vexlo.local.yaml.
ApiSettingsRead read_committed_settings(const std::filesystem::path& path, const SettingsDisk& disk = {});

// The settings of the env.yaml a command or test run was pointed at (api_settings_for: a unified
// project's vexlo.yaml where its env.yaml is absent), read once. With `overlay` merged the
// env.local.yaml beside `env_yaml` goes over them as the test runs take it (deep_merge; either
// file may be absent), each file a mapping (load_settings_mapping), an `api:` block too. The
// overlay is machine-local and never committed, so what generates or checks committed files
// (convert's strategy and roles, the lint) reads env.yaml alone.
ApiSettingsRead resolve_api_settings(const std::filesystem::path& env_yaml, LocalOverlay overlay,
                                     const SettingsDisk& disk = {});

}  // namespace vexlorin::project_config
