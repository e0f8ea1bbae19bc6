#pragma once

#include "core/json_text.hpp"

#include <filesystem>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vexlorin::_signon_settings_emit {

// The sample login of the project scaffold's env.yaml template. An auth block that still
// carries it counts as not configured; the scaffold template renders the same values.
struct DemoLogin {
    std::string_view path;
    std::string_view username;
    std::string_view password;
};
inline constexpr DemoLogin INIT_DEMO_LOGIN{"/admin-api/system/auth/login", "admin", "qortu947"};

// Base address written when none was detected; the merge recognises it as a placeholder.
inline constexpr std::string_view PLACEHOLDER_BASE_URL = "http://localhost:8080";
// The credential placeholder of the project templates.
inline constexpr std::string_view TEMPLATE_PLACEHOLDER = "CHANGE_ME";

// Whether a login-body value is rewritten for env.yaml or for display.
enum class SanitizeMode { yaml, display };

// Key matching and login-body clean-ups.

// Match candidates of `key`: the normalised name, its underscore variant and its word parts.
std::set<std::string> _key_candidates(const Json& key);
// Whether one of the key words `keys` names `key` (case-insensitive, see _key_candidates).
bool _key_matches(const Json& key, std::span<const std::string_view> keys);
// "__TODO_DYNAMIC__" (yaml) or "***" (display) for a dynamic field, else `value` unchanged.
Json _sanitize_form_value(const Json& key, const Json& value, SanitizeMode mode);
// A copy of the mapping `mapping` with every value passed through _sanitize_form_value.
Json _sanitize_form_mapping(const Json& mapping, SanitizeMode mode);
// A copy of `body` without device-fingerprint fields; `body` itself when not a mapping.
Json _drop_ignored_login_keys(const Json& body);

// Block renderers: lines joined by "\n", no final line break; empty text means no block.

// The `auth:` block of login chain `chain`.
std::string render_auth_block(const Json& chain);
// The lines of one login step `step` as a list item at `indent`.
std::vector<std::string> _format_step_yaml(const Json& step, std::string_view indent = "    ");
// The `accounts:` and `default_role:` lines of `accounts` (none or a list) at `indent`.
std::vector<std::string> _render_accounts_block(const Json& accounts,
                                                std::string_view indent = "  ");
// Deep copies of `steps` with body values equal to `username` / `password` replaced by
// the "{account.username}" / "{account.password}" placeholders.
Json _placeholderize_credentials(const Json& steps, const Json& username, const Json& password);

// The `common_headers:` block (three comment lines first) of `common_headers` (mapping or none).
std::string render_common_headers_block(const Json& common_headers);
// The `response_contract:` block of `contract`, or "" when `contract` is none or empty.
std::string render_response_contract_block(const Json& contract);
// The fixed `test_strategy:` block.
std::string render_test_strategy_block();
// The fixed `request:` block.
std::string render_request_block();

// env.yaml writing and merging.

struct EnvWriteOptions {
    bool merge = true;                 // merge into an existing file instead of replacing it
    Json response_contract = nullptr;  // inferred response contract, or none
    bool skip_if_configured = true;    // keep a complete existing auth block
};

struct EnvWriteResult {
    std::string path;    // the output path as given
    std::string status;  // "written" or "auth_skipped"
};

// The machine-local overlay beside env.yaml.
inline constexpr std::string_view LOCAL_OVERLAY_FILE = "env.local.yaml";

// Writes or merges env.yaml at `output_path` from login chain `chain`. Non-empty recorded
// credentials (the chain's `username` / `password`, each account's) are merged into
// env.local.yaml beside it (mode 0600) under `credentials`: `username`, `password` and
// `accounts` (a list of {role, username, password}); other keys of that file stay. Nothing
// is written to the overlay when the status is "auth_skipped". Throws InvalidInput when an
// existing env.yaml or overlay top level is not a mapping (or the overlay is not YAML, or
// its `credentials` is not a mapping) and FileError when a file cannot be read or written;
// a refused file stops the call before anything is written, and env.yaml stays whole on
// every failure. A replaced env.yaml keeps its permission bits; a new one is 0644.
EnvWriteResult write_env_yaml(const Json& chain, const std::filesystem::path& output_path,
                              const EnvWriteOptions& options = {});
// Writes the blocks of login chain `chain` under `api:` of the unified project file
// `config_path` (vexlo.yaml), every other line of it kept. The base address goes to
// `targets.api_base_url` when that is unset or still the scaffold's placeholder (to
// `api.base_url` when that is set); the auth block gets no accounts, and recorded credentials
// go to the `accounts` of vexlo.local.yaml beside it (mode 0600): the chain's pair to
// `default_account`, each account to the key of its role. Same statuses and skip rule as
// write_env_yaml; throws InvalidInput when the file is missing, not YAML, not a mapping or
// its `api` / `accounts` is not a mapping.
EnvWriteResult write_unified_api_settings(const Json& chain, const std::filesystem::path& config_path,
                                          const EnvWriteOptions& options = {});

// Where `analyze login --write-env PATH` writes: vexlo.yaml named directly, or the settings
// file in force for the folder of an env.yaml path (the unified file when only it exists).
struct SettingsTarget {
    std::filesystem::path path;
    bool is_unified = false;
    std::string notice;  // one line to show first, or ""
};
SettingsTarget settings_target(const std::filesystem::path& requested);

// Whether `auth` (an env.yaml `auth` entry) holds a real, filled-in login.
bool _is_auth_complete(const Json& auth);
// `content` with top-level block `block_name` replaced by `new_block` (appended when absent).
std::string _replace_top_level_block(std::string_view content, std::string_view block_name,
                                     std::string_view new_block);

// YAML scalar helpers shared with the paste import: one-line texts that read back as the
// exact value in PyYAML.

// A double-quoted scalar: ordinary text unchanged between the quotes, specials escaped.
std::string yaml_quoted(std::string_view text);
// The JSON one-line form of `value`, made safe to read back as YAML (flow collections).
std::string yaml_json(const Json& value);

}  // namespace vexlorin::_signon_settings_emit
