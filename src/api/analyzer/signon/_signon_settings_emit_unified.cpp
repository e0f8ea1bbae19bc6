// The `api:` block of a unified project's vexlo.yaml, written like an env.yaml.
#include "api/analyzer/signon/_signon_settings_emit.hpp"

#include "api/analyzer/signon/_signon_settings_emit_merge.hpp"
#include "api/common/project_config.hpp"
#include "core/config_io.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/pyvalue.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"

#include <fmt/format.h>

namespace vexlorin::_signon_settings_emit {
namespace {

namespace fs = std::filesystem;

// Puts the blocks of a recorded login chain under `api:` of a unified project file and its
// credentials into the local file beside it. write_unified_api_settings parses and checks both
// files, then api_body lifts the `api:` block out as an unindented document, merge_env_text treats
// it like an env.yaml, and indented shifts it back. Decisions are taken on the parsed mapping,
// while the edits are made on the raw text so that other lines survive. The local file is written
// first, so a failure there leaves the project file as it was. settings_target decides beforehand
// which file a requested path stands for.
std::string text_of(const Json& value) { return value.is_null() ? std::string() : pyvalue::str(value); }

// A final line break adds no empty line: "a\nb\n" and "a\nb" both give two lines, and "" gives
// none.
std::vector<std::string> lines_of(std::string_view content) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < content.size()) {
        const std::size_t nl = content.find('\n', pos);
        lines.emplace_back(content.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos));
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
    }
    return lines;
}

// Gives npos for an empty or all-space line, so a caller must cap the result before using it as a
// length. Tabs do not count as indentation.
std::size_t indent_of(std::string_view line) { return line.find_first_not_of(' '); }

bool is_content(std::string_view line) {
    const std::size_t at = line.find_first_not_of(" \t");
    return at != std::string_view::npos && line[at] != '#';
}

// The indented lines of top-level block `api:` with its indentation taken off, up to its last
// content line (comments after it belong to what follows); "" when absent or written inline.
std::string api_body(std::string_view content) {
    // An inline value such as `api: {}` does not match, while a trailing comment does.
    static const regex::Regex key_re("^api\\s*:\\s*(#.*)?$");
    const std::vector<std::string> lines = lines_of(content);
    std::size_t start = 0;
    while (start < lines.size() && !key_re.matches(lines[start])) ++start;
    if (start == lines.size()) return {};
    std::size_t end = start + 1;
    std::size_t last = start;
    for (; end < lines.size(); ++end) {
        const std::string& line = lines[end];
        // Blank lines and unindented comments do not end the block; the next content line in the
        // first column does. Testing is_content first also guarantees that front() has a character
        // to read.
        if (is_content(line) && line.front() != ' ' && line.front() != '\t') break;
        if (is_content(line)) last = end;
    }
    // The first content line sets the depth to take off: if it has four spaces, a nested line with
    // six keeps two.
    std::size_t indent = 2;
    for (std::size_t i = start + 1; i <= last; ++i) {
        if (is_content(lines[i])) {
            indent = indent_of(lines[i]);
            break;
        }
    }
    std::vector<std::string> body;
    for (std::size_t i = start + 1; i <= last; ++i) {
        const std::string& line = lines[i];
        // A comment may sit less deep than the first entry, so no more spaces are cut than the
        // line has. The inner min turns the npos of a blank line into its length.
        const std::size_t spaces = std::min(indent, std::min(indent_of(line), line.size()));
        body.push_back(text::strip(line).empty() ? std::string() : line.substr(spaces));
    }
    return text::join(body, "\n") + (body.empty() ? "" : "\n");
}

// The reverse of api_body, but at a fixed depth of two: a block that was indented by four comes
// back indented by two. Blank lines stay empty instead of gaining trailing spaces.
std::string indented(std::string_view body) {
    std::vector<std::string> out;
    for (const std::string& line : lines_of(text::rstrip(body))) {
        out.push_back(text::strip(line).empty() ? std::string() : "  " + line);
    }
    return text::join(out, "\n");
}

// Null passes, so a missing key and a key without a value are both accepted, and callers still
// have to test is_object(). The result is a reference that may point into `doc`, so `doc` must
// outlive it.
const Json& mapping_member(const Json& doc, std::string_view key, const fs::path& path) {
    const Json& value = json_text::get(doc, key);
    if (!value.is_null() && !value.is_object()) {
        throw InvalidInput(fmt::format("{}: {} is not a mapping", path.string(), key));
    }
    return value;
}

// The auth entry judged for "already configured": its steps with the top-level accounts, so
// the scaffold's CHANGE_ME accounts count as nothing configured yet.
Json judged_auth(const Json& api, const Json& accounts) {
    Json auth = json_text::get(api, "auth");
    if (!auth.is_object()) return auth;
    // Turns the keyed mapping into the list form an env.yaml uses: {main: {role: admin}} becomes
    // [{role: admin}]. `auth` is a copy, so the parsed config is not changed.
    if (accounts.is_object()) {
        Json listed = Json::array();
        for (const auto& [key, account] : accounts.items()) listed.push_back(account);
        auth["accounts"] = std::move(listed);
    }
    return auth;
}

// The key of the account of `role` among `accounts` (by role, then by key), else `role`.
std::string account_key(const Json& accounts, const std::string& role) {
    if (accounts.is_object()) {
        for (const auto& [key, account] : accounts.items()) {
            if (text_of(json_text::get(account, "role")) == role) return key;
        }
        if (accounts.contains(role)) return role;
    }
    return role;
}

// Recorded credentials into the accounts of vexlo.local.yaml, every other value kept.
void write_local_accounts(const fs::path& local_path, const Json& credentials, const Json& config) {
    std::error_code ec;
    Json local = fs::exists(local_path, ec) ? config_io::load_yaml(local_path) : Json::object();
    if (local.is_null()) local = Json::object();
    if (!local.is_object()) throw InvalidInput(fmt::format("{}: top level is not a mapping", local_path.string()));
    mapping_member(local, "accounts", local_path);
    // Accounts of both files are joined so that a key defined in either is found. This serves
    // lookups; what gets written is built separately in `patch`.
    const Json known = project_config::deep_merge(json_text::get(config, "accounts"), json_text::get(local, "accounts"));
    Json patch = Json::object();
    // The chain's own login goes to `default_account`, else to the first known account, else to
    // "admin". Accounts without a role land there too.
    std::string fallback = text_of(json_text::get(config, "default_account"));
    if (fallback.empty() && known.is_object() && !known.empty()) fallback = known.begin().key();
    if (fallback.empty()) fallback = "admin";
    for (const char* field : {"username", "password"}) {
        if (credentials.contains(field)) patch[fallback][field] = credentials[field];
    }
    for (const Json& account : json_text::get(credentials, "accounts").is_array() ? credentials["accounts"]
                                                                                   : Json::array()) {
        const std::string role = text_of(json_text::get(account, "role"));
        const std::string key = role.empty() ? fallback : account_key(known, role);
        Json entry = account;
        entry.erase("role");
        // The role is stored just for a key that neither file has yet, so that account_key can
        // find the account by role on a later run.
        if (!role.empty() && !(known.is_object() && known.contains(key))) entry["role"] = role;
        // Merged rather than assigned, because the chain's own pair and a listed account can share
        // a key, and the second must not wipe out fields set by the first.
        patch[key] = project_config::deep_merge(patch.contains(key) ? patch[key] : Json::object(), entry);
    }
    Json accounts_patch = Json::object();
    accounts_patch["accounts"] = std::move(patch);
    // The file is dumped again from parsed data, so its values stay but its comments and layout do
    // not.
    files::write_text_file(local_path, config_io::dump_yaml(project_config::deep_merge(std::move(local), accounts_patch)),
                           0600);
}

// `content` with targets.api_base_url set to `base` when it is still the scaffold's placeholder.
std::optional<std::string> with_target_base(const std::string& content, const std::string& base) {
    // Takes the first indented `api_base_url:` line and replaces it to its end, including a
    // trailing comment; the captured indentation is put back. Without such a line the result is
    // nullopt, and the caller may then use `api.base_url`.
    static const regex::Regex line_re("(?m)^([ \\t]+)api_base_url\\s*:.*$");
    const std::optional<regex::Match> line = line_re.search(content);
    if (!line) return std::nullopt;
    std::string out = content;
    out.replace(static_cast<std::size_t>(line->start()), line->str().size(),
                line->group(1).value_or("") + "api_base_url: " + yaml_quoted(base));
    return out;
}

}  // namespace

EnvWriteResult write_unified_api_settings(const Json& chain, const fs::path& config_path,
                                          const EnvWriteOptions& options) {
    if (!chain.is_object()) throw Error("login chain must be a mapping");
    std::error_code ec;
    if (!fs::is_regular_file(config_path, ec)) {
        throw InvalidInput(fmt::format("{}: no such file (create the unified project with `vxl init`)",
                                       config_path.string()));
    }
    std::string content = files::read_text_file(config_path);
    const Json config = config_io::load_yaml_text(content, config_path.string());
    if (!config.is_object()) throw InvalidInput(fmt::format("{}: top level is not a mapping", config_path.string()));
    const Json& api = mapping_member(config, "api", config_path);
    const Json& accounts = mapping_member(config, "accounts", config_path);
    const fs::path local_path = config_path.parent_path() / project_config::LOCAL_FILENAME;
    // Checked here even though write_local_accounts checks again: that function is not called when
    // there are no credentials to write, and a malformed local file must stop the call in that
    // case too.
    if (fs::exists(local_path, ec)) {
        const Json local = config_io::load_yaml(local_path);
        if (!local.is_null() && !local.is_object()) {
            throw InvalidInput(fmt::format("{}: top level is not a mapping", local_path.string()));
        }
        mapping_member(local, "accounts", local_path);
    }

    // With `merge` off the existing login is not considered, so the auth block is written again.
    const bool auth_skipped =
        options.merge && options.skip_if_configured && _is_auth_complete(judged_auth(api, accounts));
    Json auth_chain = chain;
    auth_chain.erase("accounts");  // accounts live at the top level of vexlo.yaml
    const std::string auth_block = render_auth_block(auth_chain);
    const Json& headers = json_text::get(chain, "common_headers");
    const std::string common_headers_block =
        render_common_headers_block(pyvalue::truthy(headers) ? headers : Json::object());
    const std::string contract_block = render_response_contract_block(options.response_contract);
    const std::string inferred_base = text_of(json_text::get(chain, "global_base_url"));

    // Taken from `chain`, not `auth_chain`, whose accounts were erased above. A skipped auth
    // yields an empty mapping, so the local file is left alone.
    const Json credentials = auth_skipped ? Json::object() : detail::recorded_credentials(chain);
    if (!credentials.empty()) write_local_accounts(local_path, credentials, config);

    const bool api_has_base = api.is_object() && api.contains("base_url");
    std::string body;
    if (options.merge) {
        // The base_url line is handed over just when `api` already has that key. Otherwise
        // merge_env_text would add one, and the address would compete with `targets.api_base_url`.
        body = detail::merge_env_text(api_body(content), auth_skipped, auth_block, render_request_block(),
                                      common_headers_block, contract_block, render_test_strategy_block(),
                                      api_has_base ? std::optional<std::string>("base_url: " + yaml_quoted(inferred_base))
                                                   : std::nullopt,
                                      inferred_base);
    } else {
        std::vector<std::string> parts{common_headers_block, "", render_request_block(), "", auth_block, ""};
        if (!contract_block.empty()) parts.insert(parts.end(), {contract_block, ""});
        parts.push_back(render_test_strategy_block());
        body = text::join(parts, "\n");
    }
    if (!inferred_base.empty() && !api_has_base) {
        const Json& targets = json_text::get(config, "targets");
        const std::string current = text_of(json_text::get(targets, "api_base_url"));
        // Three outcomes: a real address stays; an unset or placeholder one is replaced in its
        // line; an unset one without a line goes to the top of the api body as `base_url`.
        const bool is_placeholder = current.empty() || current == project_config::SCAFFOLD_API_BASE_URL ||
                                    text::contains(current, TEMPLATE_PLACEHOLDER);
        std::optional<std::string> replaced = is_placeholder ? with_target_base(content, inferred_base) : std::nullopt;
        if (replaced) {
            content = std::move(*replaced);
        } else if (current.empty()) {
            body = "base_url: " + yaml_quoted(inferred_base) + "\n\n" + body;
        }
    }
    // `content` may already carry the new target address, so both edits reach the disk in one
    // write.
    files::write_text_file(config_path, _replace_top_level_block(content, "api", "api:\n" + indented(body)),
                           files::permission_bits_or(config_path, 0644));
    return {config_path.string(), auth_skipped ? "auth_skipped" : "written"};
}

SettingsTarget settings_target(const fs::path& requested) {
    // The unified file named directly needs no lookup. An env.yaml in a unified project is
    // redirected with a note, while a path with another file name is used as given, even there.
    if (requested.filename() == project_config::CONFIG_FILENAME) return {requested, true, ""};
    const project_config::ApiSettings in_force = project_config::api_settings_in_force(requested.parent_path());
    if (in_force.kind == project_config::ApiSettingsKind::unified && requested.filename() == "env.yaml") {
        return {in_force.path, true,
                fmt::format("Note: {} is not read in this unified project; the blocks go under api: of {}",
                            requested.string(), in_force.path.string())};
    }
    return {requested, false, in_force.path == requested ? in_force.notice : ""};
}

}  // namespace vexlorin::_signon_settings_emit
