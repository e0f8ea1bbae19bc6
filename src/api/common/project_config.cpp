/*
 * Loads a project's YAML settings, merges machine-local files over committed ones and records
 * which file and key each merged value came from. Callers first settle on a path by climbing the
 * directories or by choosing between env.yaml and vexlo.yaml, then read it through a SettingsDisk.
 * For the API settings, read_into runs a reader that fills the layers of an ApiSettingsRead, and
 * settle then derives the document, origins and accounts from those layers, so the layers must be
 * complete before settle runs. The order of the layers carries the meaning throughout: a later one
 * wins in the merge, in the origins and in the accounts.
 */
#include "api/common/project_config.hpp"

#include "core/config_io.hpp"
#include "core/errors.hpp"
#include "core/json_text.hpp"
#include "core/pyvalue.hpp"
#include "core/settings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

namespace vexlorin::project_config {
namespace fs = std::filesystem;
namespace {

// The file readers below get their text through here, so a substituted disk sees those reads.
// Existence checks do not use it: they ask the real file system.
Json load_yaml_from(const SettingsDisk& disk, const fs::path& path) {
    return config_io::load_yaml_text(disk.read_text(path), path.string());
}

// A document that parses to null, a list or a scalar is refused here, so callers can look up keys
// at once. A syntax error passes through as config_io raised it, without the rewording of
// load_settings_yaml.
Json load_mapping(const fs::path& path, const SettingsDisk& disk) {
    Json doc = load_yaml_from(disk, path);
    if (!doc.is_object()) {
        throw InvalidInput(fmt::format("{}: the project configuration must be a mapping", path.string()));
    }
    return doc;
}

// Tells an absent key (nullptr) from a key whose value is null (a pointer to that null). The
// pointer goes into `doc`, so it must not be used after `doc` is changed or moved.
const Json* member(const Json& doc, std::string_view key) {
    if (!doc.is_object()) return nullptr;
    auto it = doc.find(key);
    return it == doc.end() ? nullptr : &*it;
}

}  // namespace

std::optional<fs::path> find_config(const std::optional<fs::path>& start) {
    std::error_code ec;
    // An empty `start` counts as none given, so the search begins at the working directory.
    fs::path dir = start && !start->empty() ? fs::absolute(*start, ec) : fs::current_path(ec);
    if (ec) return std::nullopt;
    // Climbing with parent_path is purely textual: without this, the parent of /p/a/.. would be
    // /p/a, a step down instead of up.
    dir = dir.lexically_normal();
    for (;;) {
        const fs::path candidate = dir / CONFIG_FILENAME;
        // An error from this check is not acted on: a directory that cannot be inspected counts as
        // having no configuration, and the climb goes on. From /p/api_tests the candidates are
        // /p/api_tests/vexlo.yaml, /p/vexlo.yaml and /vexlo.yaml.
        if (fs::is_regular_file(candidate, ec)) return candidate;
        const fs::path parent = dir.parent_path();
        // The root directory is its own parent, which is what ends the loop.
        if (parent == dir || parent.empty()) return std::nullopt;
        dir = parent;
    }
}

namespace {

// vexlo.yaml at `path`, with vexlo.local.yaml beside it merged over it when `with_local`.
ProjectConfig load_config(const fs::path& path, const SettingsDisk& disk, bool with_local) {
    ProjectConfig config;
    config.path = path;
    config.root = path.parent_path();
    config.data = load_mapping(path, disk);
    // A missing schema is accepted, but a present one must be exactly this string, so an explicit
    // null is refused. The check comes before the merge and therefore judges vexlo.yaml itself.
    if (const Json* schema = member(config.data, "schema");
        schema != nullptr && !(schema->is_string() && *schema == PROJECT_SCHEMA)) {
        throw InvalidInput(fmt::format("{}: schema must be {}", path.string(), PROJECT_SCHEMA));
    }
    // Copied before the merge below changes config.data: the origins and accounts need each file's
    // own document to tell which one set a value.
    config.layers.emplace_back(CONFIG_FILENAME, config.data);
    const fs::path local = config.root / LOCAL_FILENAME;
    std::error_code ec;
    if (with_local && fs::exists(local, ec)) {
        // The local document is stored first and merged from its place in `layers`. An existing
        // local file that is not a mapping makes the whole load fail rather than being skipped.
        config.layers.emplace_back(LOCAL_FILENAME, load_mapping(local, disk));
        config.data = deep_merge(std::move(config.data), config.layers.back().second);
    }
    // Read after the merge, so a local name wins. A null name leaves the field empty, and a name
    // that is not a string is turned into text.
    if (const Json* name = member(config.data, "name"); name != nullptr && !name->is_null()) {
        config.name = pyvalue::str(*name);
    }
    return config;
}

}  // namespace

ProjectConfig load_project_config(const fs::path& path, const SettingsDisk& disk) {
    return load_config(path, disk, true);
}

ProjectConfigRead read_project_config(const std::optional<fs::path>& path, const SettingsDisk& disk) {
    if (!path) return {};
    // Catches std::exception, so standard library failures are kept as a message too, not just the
    // project's own errors.
    try {
        return {load_project_config(*path, disk), ""};
    } catch (const std::exception& e) {
        return {std::nullopt, e.what()};
    }
}

// Copies values as written: a key present with null stays null, and an account value such as
// "${NAME}" is passed on without being expanded.
Json as_system_dict(const ProjectConfig& config) {
    const Json& data = config.data;
    Json system = Json::object();
    system["schema"] = SYSTEM_SCHEMA;
    if (const Json* name = member(data, "name")) system["name"] = *name;
    if (const Json* targets = member(data, "targets")) {
        if (const Json* url = member(*targets, "web_base_url")) system["baseUrl"] = *url;
    }
    if (const Json* ui = member(data, "ui")) {
        if (const Json* login = member(*ui, "login")) system["login"] = *login;
    }
    if (const Json* accounts = member(data, "accounts")) {
        // Accounts of an unexpected shape are handed on unchanged, here for the whole block and
        // below for a single entry, which leaves judging them to whoever reads the result.
        if (!accounts->is_object()) {
            system["accounts"] = *accounts;
        } else {
            Json out = Json::object();
            for (const auto& [id, account] : accounts->items()) {
                if (!account.is_object()) {
                    out[id] = account;
                    continue;
                }
                Json kept = Json::object();
                // Other fields of an account are dropped from the result.
                for (const char* key : {"role", "username", "password"}) {
                    if (const Json* value = member(account, key)) kept[key] = *value;
                }
                // Runs after the copy so that it replaces a null or empty role: {role: "",
                // username: "u"} under the key admin becomes {role: "admin", username: "u"}.
                kept["role"] = account_role(account, id);
                out[id] = std::move(kept);
            }
            system["accounts"] = std::move(out);
        }
    }
    if (const Json* fallback = member(data, "default_account")) system["defaultAccount"] = *fallback;
    return system;
}

ApiSettings api_settings_in_force(const fs::path& test_dir) {
    std::error_code ec;
    const fs::path env_yaml = test_dir / "env.yaml";
    // The parent directory can be named only from an absolute path, since a bare "api_tests" has
    // an empty parent. With "." in /p/api_tests, normalising gives /p/api_tests/, the next line
    // drops the slash, and the unified file is /p/vexlo.yaml.
    fs::path dir = fs::absolute(test_dir.empty() ? fs::path(".") : test_dir, ec).lexically_normal();
    if (!dir.has_filename()) dir = dir.parent_path();  // "api_tests/" names api_tests
    const fs::path unified = dir.parent_path() / CONFIG_FILENAME;
    const bool has_env = fs::is_regular_file(env_yaml, ec);
    const bool has_unified = fs::is_regular_file(unified, ec);
    // The one case that picks vexlo.yaml. When neither file exists the result is still env.yaml,
    // so the caller gets a path to name.
    if (!has_env && has_unified) return {unified, ApiSettingsKind::unified, ""};
    ApiSettings settings{env_yaml, ApiSettingsKind::env_yaml, ""};
    if (has_env && has_unified) {
        settings.notice = fmt::format(
            "Note: both {} and {} exist; the API settings are read from {} and the api: block of {} is not "
            "used (move its blocks under api: and delete {} to keep one settings file)",
            env_yaml.string(), unified.string(), env_yaml.string(), CONFIG_FILENAME, env_yaml.string());
    }
    return settings;
}

ApiSettings api_settings_for(const fs::path& env_yaml) {
    // A file with another name was chosen on purpose and is taken as it is, without looking for a
    // vexlo.yaml in the parent directory.
    if (env_yaml.filename() != "env.yaml") return {env_yaml, ApiSettingsKind::env_yaml, ""};
    return api_settings_in_force(env_yaml.parent_path());
}

namespace {

// The `api:` block in force of a loaded vexlo.yaml: {} when it has none, `base_url` from
// `targets.api_base_url` when the block sets none. A block that is no mapping is given as it is
// (the committed-file readers refuse it as they refuse such a settings file), or, with
// `must_be_mapping`, refused here.
Json unified_api_block(const ProjectConfig& config, bool must_be_mapping = false) {
    const Json& api = json_text::get(config.data, "api");
    // A falsy value such as null or an empty list counts as no block and becomes {} below; only a
    // truthy value that is not a mapping is passed back or refused.
    if (pyvalue::truthy(api) && !api.is_object()) {
        if (!must_be_mapping) return api;
        throw InvalidInput(fmt::format("{}: api: the block must be a mapping", config.path.string()));
    }
    Json block = api.is_object() ? api : Json::object();
    const Json& target = json_text::get(json_text::get(config.data, "targets"), "api_base_url");
    if (pyvalue::truthy(target) && !pyvalue::truthy(json_text::get(block, "base_url"))) block["base_url"] = target;
    return block;
}

}  // namespace

// Merging {a: {b: 3}} over {a: {b: 1, c: 2}} gives {a: {b: 3, c: 2}}. Lists are replaced whole,
// and a null in the overlay overwrites the value rather than removing the key.
Json deep_merge(Json base, const Json& overlay) {
    // Also decides whole documents: an overlay that is not a mapping, null included, replaces all
    // of `base`.
    if (!base.is_object() || !overlay.is_object()) return overlay;
    for (const auto& [key, value] : overlay.items()) {
        auto it = base.find(key);
        if (it != base.end() && it->is_object() && value.is_object()) {
            *it = deep_merge(std::move(*it), value);
        } else {
            base[key] = value;
        }
    }
    return base;
}

Json load_settings_yaml(const fs::path& path, const SettingsDisk& disk) {
    // Only syntax errors are reworded; a failure to read the file passes through unchanged.
    try {
        return load_yaml_from(disk, path);
    } catch (const config_io::YamlError& error) {
        const std::string where = fmt::format("{}:{}:{}: ", path.string(), error.line(), error.column());
        std::string_view problem = error.what();
        if (problem.starts_with(where)) problem.remove_prefix(where.size());
        throw InvalidInput(fmt::format("{}: not valid YAML: line {}, column {}: {}", path.string(), error.line(),
                                       error.column(), problem));
    }
}

Json load_settings_mapping(const fs::path& path, const SettingsDisk& disk) {
    Json doc = load_settings_yaml(path, disk);
    if (!doc.is_object()) throw InvalidInput(fmt::format("{}: the document must be a mapping", path.string()));
    return doc;
}

namespace {

// "auth.accounts[0].username" for ("auth", "accounts", 0, "username").
std::string key_text(const std::vector<Json>& path) {
    std::string text;
    for (const Json& part : path) {
        // An integer part is a list position and takes brackets with no dot before it; any other
        // part is joined with a dot, except at the start.
        if (part.is_number_integer()) {
            text += fmt::format("[{}]", part.get<long long>());
        } else {
            text += text.empty() ? pyvalue::str(part) : "." + pyvalue::str(part);
        }
    }
    return text;
}

// Finds the account by exact role or appends a new one. The returned reference lasts only until
// the next account is appended, because growing the vector may move its elements. `role_field` is
// for callers whose own fields do not include the role.
RuntimeAccount& account_of(RuntimeAccounts& out, const std::string& role, bool role_field) {
    for (RuntimeAccount& account : out.accounts) {
        if (account.role == role) return account;
    }
    out.accounts.push_back({.role = role});
    if (role_field) out.accounts.back().fields["role"] = role;
    return out.accounts.back();
}

void add_accounts(RuntimeAccounts& out, const std::string& file, const Json& accounts, const std::vector<Json>& prefix) {
    if (!accounts.is_array()) return;
    for (std::size_t index = 0; index < accounts.size(); ++index) {
        const Json& entry = accounts[index];
        // A skipped entry still uses up its index, so the key texts of later entries match their
        // positions in the file.
        if (!entry.is_object()) continue;
        const Json& role = json_text::get(entry, "role");
        // Entries without a role all land in one account whose role is "".
        RuntimeAccount& account = account_of(out, pyvalue::truthy(role) ? pyvalue::str(role) : "", false);
        // The path ends in the entry's "_key" when it has one, giving "accounts.admin.username",
        // and otherwise in its index, giving "auth.accounts[0].username".
        std::vector<Json> where = prefix;
        where.push_back(entry.contains("_key") ? entry["_key"] : Json(index));
        // Only the fields this entry names are overwritten, and their origins with them, so an
        // account can hold a username from one file and a password from another.
        for (const auto& [field, value] : entry.items()) {
            account.fields[field] = value;
            where.push_back(field);
            account.origins[field] = Json::array({file, key_text(where)});
            where.pop_back();
        }
    }
}

// `credentials: {username, password, accounts}` as `analyze login --write-env` keeps them.
void add_recorded_credentials(RuntimeAccounts& out, const std::string& file, const Json& credentials) {
    if (!credentials.is_object()) return;
    // Must come before the role is chosen below, since the first account may be one that is added
    // here.
    add_accounts(out, file, json_text::get(credentials, "accounts"), {"credentials", "accounts"});
    Json pair = Json::object();
    for (const char* field : {"username", "password"}) {
        const Json& value = json_text::get(credentials, field);
        // A blank username or password is treated as not recorded, so it cannot wipe out a value
        // from an earlier file.
        if (!value.is_null() && value != "") pair[field] = value;
    }
    // Without this, empty credentials would create an account with no login data.
    if (pair.empty()) return;
    const std::string role = out.default_role ? *out.default_role
                             : out.accounts.empty() ? std::string()
                                                    : out.accounts.front().role;
    // With default_role "admin" and credentials {username: "u"}, account admin gets username "u"
    // with the origin "credentials.username", and is created when no such account exists yet.
    RuntimeAccount& account = account_of(out, role, true);
    for (const auto& [field, value] : pair.items()) {
        account.fields[field] = value;
        account.origins[field] = Json::array({file, "credentials." + field});
    }
}

void add_project_accounts(RuntimeAccounts& out, const ProjectConfig& config) {
    const Json& merged = json_text::get(config.data, "accounts");
    // Walks the separate layers rather than the merged accounts, so that each field's origin names
    // the file that set it.
    for (const auto& [name, document] : config.layers) {
        const Json& accounts = json_text::get(document, "accounts");
        if (!accounts.is_object()) continue;
        Json listed = Json::array();
        for (const auto& [key, given] : accounts.items()) {
            Json entry = given.is_object() ? given : Json::object();
            // The role comes from the merged account because one layer may lack it. If vexlo.yaml
            // gives admin the role owner and the local file adds just a password, both entries
            // resolve to owner and meet in one account.
            entry["role"] = account_role(json_text::get(merged, key), key);
            // Keeps the account's key beside its fields: add_accounts uses it in the key texts,
            // and the default_account lookup below searches for it.
            entry["_key"] = key;
            listed.push_back(std::move(entry));
        }
        add_accounts(out, name, listed, {"accounts"});
    }
    const Json& fallback = json_text::get(config.data, "default_account");
    if (!pyvalue::truthy(fallback)) return;
    const std::string key = pyvalue::str(fallback);
    // Stands when no account carries that key. Otherwise the loop replaces it with the role:
    // default_account admin, whose role is owner, gives owner.
    out.default_role = key;
    for (const RuntimeAccount& account : out.accounts) {
        if (json_text::get(account.fields, "_key") == key) {
            out.default_role = account.role;
            break;
        }
    }
}

}  // namespace

RuntimeAccounts runtime_accounts(const std::vector<std::pair<std::string, Json>>& files, const ProjectConfig* unified) {
    RuntimeAccounts out;
    // The project's accounts go in first so that entries of the same role in `files` override
    // them.
    if (unified != nullptr) add_project_accounts(out, *unified);
    for (const auto& [name, document] : files) {
        const Json& auth = json_text::get(document, "auth");  // read as {} unless a mapping
        // Read before the credentials of the same file, whose top-level username and password go
        // to the default role. A missing or empty value keeps the default from an earlier layer.
        if (const Json& role = json_text::get(auth, "default_role"); pyvalue::truthy(role)) {
            out.default_role = pyvalue::str(role);
        }
        add_recorded_credentials(out, name, json_text::get(document, "credentials"));
        // Added after the credentials, so a field set in auth.accounts wins over a recorded one.
        add_accounts(out, name, json_text::get(auth, "accounts"), {"auth", "accounts"});
    }
    return out;
}

Json account_role(const Json& account, std::string_view key) {
    const Json& role = json_text::get(account, "role");
    // The role is returned with its own type, so it need not be a string; callers that need text
    // convert it.
    return pyvalue::truthy(role) ? role : Json(std::string(key));
}

std::string account_field_value(std::string_view field, std::string_view value, std::string_view file,
                                std::string_view key) {
    // A "${NAME}" in a field outside this list, such as role, is returned literally and never
    // looked up.
    for (std::string_view expanded : ENV_ACCOUNT_FIELDS) {
        if (field == expanded) return settings::expand_env_reference(value, file, key);
    }
    return std::string(value);
}

namespace {

// One file's part of the settings in force, for the origin of each value: its document, the key
// that holds it in the file ("api." for a vexlo.yaml file's block, else "").
struct OriginLayer {
    std::string file;
    Json document;
    std::string prefix;
};

// A key holding null counts as held, because deep_merge lets such a null win too. A list or scalar
// partway along the path means it is not held.
bool holds_path(const Json& document, const std::vector<std::string>& path) {
    const Json* at = &document;
    for (const std::string& key : path) {
        if (!at->is_object()) return false;
        const auto it = at->find(key);
        if (it == at->end()) return false;
        at = &*it;
    }
    return true;
}

std::string dotted(const std::vector<std::string>& path) {
    std::string text;
    for (const std::string& key : path) text += text.empty() ? key : "." + key;
    return text;
}

// The value at `path` of the merged settings came from the last layer that holds that path.
void collect_origins(const Json& value, std::vector<std::string>& path, const std::vector<OriginLayer>& layers,
                     Json& out) {
    // An empty mapping is treated as a value of its own, so a setting of {} still gets an origin.
    if (value.is_object() && !value.empty()) {
        for (const auto& [key, member] : value.items()) {
            path.push_back(key);
            collect_origins(member, path, layers, out);
            path.pop_back();
        }
        return;
    }
    if (path.empty()) return;
    // Searches backwards because the last layer won the merge. A value found in no layer gets no
    // entry here, as with a base_url filled in from targets, which settle() adds afterwards.
    for (auto layer = layers.rbegin(); layer != layers.rend(); ++layer) {
        if (holds_path(layer->document, path)) {
            out[dotted(path)] = Json::array({layer->file, layer->prefix + dotted(path)});
            return;
        }
    }
}

// The merged document, its origins and its accounts, once `read.layers` (and `read.unified`)
// are read.
void settle(ApiSettingsRead& read) {
    // With no layer there is nothing to settle, and `document` stays nullopt.
    if (read.layers.empty()) return;
    Json document = read.layers.front().second;
    for (std::size_t i = 1; i < read.layers.size(); ++i) document = deep_merge(std::move(document), read.layers[i].second);
    std::vector<OriginLayer> origin_layers;
    std::size_t overlays = 0;
    if (read.unified) {
        for (const auto& [file, layer] : read.unified->layers) {
            // The first entry of read.layers is already merged from vexlo.yaml and its local file,
            // so it cannot say which of them set a value. Their own api: blocks stand in for it: a
            // timeout set in the local file gets ["vexlo.local.yaml", "api.timeout"].
            origin_layers.push_back({file, json_text::get(layer, "api"), "api."});
        }
        // Skips that merged entry in the loop below; what remains are the env files.
        overlays = 1;
    }
    for (std::size_t i = overlays; i < read.layers.size(); ++i) {
        origin_layers.push_back({read.layers[i].first, read.layers[i].second, ""});
    }
    std::vector<std::string> path;
    collect_origins(document, path, origin_layers, read.origins);
    if (read.unified && document.contains("base_url")) {
        // A base_url the api: block leaves unset is targets.api_base_url, unless an overlay sets one.
        const bool from_overlay = std::any_of(read.layers.begin() + 1, read.layers.end(), [](const auto& layer) {
            // Presence is enough here, since an overlay's base_url replaces the earlier one even
            // when it is empty.
            return holds_path(layer.second, {"base_url"});
        });
        const bool from_block = pyvalue::truthy(json_text::get(json_text::get(read.unified->data, "api"), "base_url"));
        // Also corrects the case where the block holds an empty base_url: collect_origins has then
        // recorded "api.base_url", although the value in force came from targets.
        if (!from_overlay && !from_block) {
            for (auto layer = read.unified->layers.rbegin(); layer != read.unified->layers.rend(); ++layer) {
                if (holds_path(layer->second, {"targets", "api_base_url"})) {
                    read.origins["base_url"] = Json::array({layer->first, "targets.api_base_url"});
                    break;
                }
            }
        }
    }
    // Uses the layers rather than the merged document, because merging would replace the account
    // lists whole instead of joining them by role.
    read.accounts = runtime_accounts(read.layers, read.unified ? &*read.unified : nullptr);
    read.document = std::move(document);
}

// Reads the layers of `read` with `read_layers`, a failure kept as its message and nothing read.
template <class ReadLayers>
void read_into(ApiSettingsRead& read, ReadLayers read_layers) {
    try {
        read_layers();
    } catch (const Error& e) {
        read.problem = e.what();
        // Keeps the exception with its original type, so a caller can rethrow it or tell one kind
        // from another.
        read.failure = std::current_exception();
    } catch (const fs::filesystem_error& e) {
        read.problem = fmt::format("{}: {}", read.path.string(), e.code().message());
        read.failure = std::current_exception();
    }
    if (!read.problem.empty()) {
        // A failure may come after some layers were read; dropping them keeps a half-read
        // configuration from looking like a usable one.
        read.layers.clear();
        read.unified.reset();
        return;
    }
    // Runs outside the try block, so an exception raised while settling reaches the caller instead
    // of becoming `problem`.
    settle(read);
}

}  // namespace

namespace {

ApiSettingsRead read_settings_file(const fs::path& path, const SettingsDisk& disk, bool with_local_config) {
    ApiSettingsRead read{.path = path};
    std::error_code ec;
    // An absent file is not a failure: the read comes back with neither a document nor a problem.
    if (path.empty() || !fs::exists(path, ec)) return read;
    read_into(read, [&] {
        // The file name alone decides how the file is read and which kind is reported.
        if (path.filename() == CONFIG_FILENAME) {
            read.kind = ApiSettingsKind::unified;
            read.unified = load_config(path, disk, with_local_config);
            // The block is not required to be a mapping here, and neither is the document in the
            // other branch, so callers of this reader must check the shape of `document`
            // themselves.
            read.layers.emplace_back(CONFIG_FILENAME, unified_api_block(*read.unified));
        } else {
            read.layers.emplace_back(path.filename().string(), load_yaml_from(disk, path));
        }
    });
    return read;
}

}  // namespace

ApiSettingsRead read_api_settings(const fs::path& path, const SettingsDisk& disk) {
    return read_settings_file(path, disk, true);
}

ApiSettingsRead read_committed_settings(const fs::path& path, const SettingsDisk& disk) {
    return read_settings_file(path, disk, false);
}

ApiSettingsRead resolve_api_settings(const fs::path& env_yaml, LocalOverlay overlay, const SettingsDisk& disk) {
    const ApiSettings in_force = api_settings_for(env_yaml);
    if (overlay != LocalOverlay::merged) {
        // left_out refers to env.local.yaml: a unified project still gets its vexlo.local.yaml in
        // that mode, and only committed_only leaves both out.
        ApiSettingsRead read = read_settings_file(in_force.path, disk, overlay == LocalOverlay::left_out);
        read.notice = in_force.notice;
        return read;
    }
    ApiSettingsRead read{.path = in_force.path, .notice = in_force.notice};
    read_into(read, [&] {
        fs::path local_beside = in_force.path;
        if (in_force.path.filename() == CONFIG_FILENAME) {
            read.kind = ApiSettingsKind::unified;
            read.unified = load_project_config(in_force.path, disk);
            // Unlike the reader above, this path insists on a mapping, since an env.local.yaml may
            // have to be merged into the block key by key.
            read.layers.emplace_back(CONFIG_FILENAME, unified_api_block(*read.unified, true));
            local_beside = env_yaml;  // absent: only its env.local.yaml goes over the api: block
        }
        // Either file may be absent; settle() merges the layers.
        std::error_code ec;
        if (fs::is_regular_file(local_beside, ec)) {
            read.layers.emplace_back(ENV_FILENAME, load_settings_mapping(local_beside, disk));
        }
        // Looked for even when env.yaml is absent, so env.local.yaml can supply the settings by
        // itself.
        const fs::path local = local_beside.parent_path() / ENV_LOCAL_FILENAME;
        if (fs::is_regular_file(local, ec)) read.layers.emplace_back(ENV_LOCAL_FILENAME, load_settings_mapping(local, disk));
    });
    // Nothing there at all is no settings, not an unread file.
    if (!read.document && read.problem.empty()) read.document = Json::object();
    return read;
}

}  // namespace vexlorin::project_config
