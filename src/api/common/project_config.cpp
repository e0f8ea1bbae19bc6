#include "api/common/project_config.hpp"

#include "core/config_io.hpp"
#include "core/errors.hpp"
#include "core/json_text.hpp"
#include "core/pyvalue.hpp"

#include <fmt/format.h>

#include <system_error>

namespace vexlorin::project_config {
namespace fs = std::filesystem;
namespace {

Json load_mapping(const fs::path& path) {
    Json doc = config_io::load_yaml(path);
    if (!doc.is_object()) {
        throw InvalidInput(fmt::format("{}: the project configuration must be a mapping", path.string()));
    }
    return doc;
}

const Json* member(const Json& doc, std::string_view key) {
    if (!doc.is_object()) return nullptr;
    auto it = doc.find(key);
    return it == doc.end() ? nullptr : &*it;
}

}  // namespace

std::optional<fs::path> find_config(const std::optional<fs::path>& start) {
    std::error_code ec;
    fs::path dir = start && !start->empty() ? fs::absolute(*start, ec) : fs::current_path(ec);
    if (ec) return std::nullopt;
    dir = dir.lexically_normal();
    for (;;) {
        const fs::path candidate = dir / CONFIG_FILENAME;
        if (fs::is_regular_file(candidate, ec)) return candidate;
        const fs::path parent = dir.parent_path();
        if (parent == dir || parent.empty()) return std::nullopt;
        dir = parent;
    }
}

ProjectConfig load_project_config(const fs::path& path) {
    ProjectConfig config;
    config.path = path;
    config.root = path.parent_path();
    config.data = load_mapping(path);
    if (const Json* schema = member(config.data, "schema");
        schema != nullptr && !(schema->is_string() && *schema == PROJECT_SCHEMA)) {
        throw InvalidInput(fmt::format("{}: schema must be {}", path.string(), PROJECT_SCHEMA));
    }
    config.layers.emplace_back(CONFIG_FILENAME, config.data);
    const fs::path local = config.root / LOCAL_FILENAME;
    std::error_code ec;
    if (fs::exists(local, ec)) {
        config.layers.emplace_back(LOCAL_FILENAME, load_mapping(local));
        config.data = deep_merge(std::move(config.data), config.layers.back().second);
    }
    if (const Json* name = member(config.data, "name"); name != nullptr && !name->is_null()) {
        config.name = pyvalue::str(*name);
    }
    return config;
}

ProjectConfigRead read_project_config(const std::optional<fs::path>& path) {
    if (!path) return {};
    try {
        return {load_project_config(*path), ""};
    } catch (const std::exception& e) {
        return {std::nullopt, e.what()};
    }
}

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
                for (const char* key : {"role", "username", "password"}) {
                    if (const Json* value = member(account, key)) kept[key] = *value;
                }
                // An account is known by its key; without a role of its own the key is its role,
                // as the API runtime reads it.
                if (!kept.contains("role") || !pyvalue::truthy(kept["role"])) kept["role"] = id;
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
    fs::path dir = fs::absolute(test_dir.empty() ? fs::path(".") : test_dir, ec).lexically_normal();
    if (!dir.has_filename()) dir = dir.parent_path();  // "api_tests/" names api_tests
    const fs::path unified = dir.parent_path() / CONFIG_FILENAME;
    const bool has_env = fs::is_regular_file(env_yaml, ec);
    const bool has_unified = fs::is_regular_file(unified, ec);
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
    if (env_yaml.filename() != "env.yaml") return {env_yaml, ApiSettingsKind::env_yaml, ""};
    return api_settings_in_force(env_yaml.parent_path());
}

Json load_api_settings(const fs::path& path) {
    if (path.filename() != CONFIG_FILENAME) return config_io::load_yaml(path);
    const Json data = load_project_config(path).data;
    const auto api = data.find("api");
    return api == data.end() || api->is_null() ? Json::object() : *api;
}

ApiSettingsRead read_api_settings(const fs::path& path) {
    ApiSettingsRead read{.path = path};
    std::error_code ec;
    if (path.empty() || !fs::exists(path, ec)) return read;
    try {
        read.document = load_api_settings(path);
    } catch (const Error& e) {
        read.problem = e.what();
    } catch (const fs::filesystem_error& e) {
        read.problem = fmt::format("{}: {}", path.string(), e.code().message());
    }
    return read;
}

Json deep_merge(Json base, const Json& overlay) {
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

Json load_settings_yaml(const fs::path& path) {
    try {
        return config_io::load_yaml(path);
    } catch (const config_io::YamlError& error) {
        const std::string where = fmt::format("{}:{}:{}: ", path.string(), error.line(), error.column());
        std::string_view problem = error.what();
        if (problem.starts_with(where)) problem.remove_prefix(where.size());
        throw InvalidInput(fmt::format("{}: not valid YAML: line {}, column {}: {}", path.string(), error.line(),
                                       error.column(), problem));
    }
}

Json load_settings_mapping(const fs::path& path) {
    Json doc = load_settings_yaml(path);
    if (!doc.is_object()) throw InvalidInput(fmt::format("{}: the document must be a mapping", path.string()));
    return doc;
}

LocalApiSettings load_local_api_settings(const fs::path& env_yaml) {
    LocalApiSettings read;
    std::error_code ec;
    if (fs::is_regular_file(env_yaml, ec)) read.layers.emplace_back(ENV_FILENAME, load_settings_mapping(env_yaml));
    const fs::path local = env_yaml.parent_path() / ENV_LOCAL_FILENAME;
    if (fs::is_regular_file(local, ec)) read.layers.emplace_back(ENV_LOCAL_FILENAME, load_settings_mapping(local));
    for (const auto& layer : read.layers) read.settings = deep_merge(std::move(read.settings), layer.second);
    return read;
}

namespace {

// "auth.accounts[0].username" for ("auth", "accounts", 0, "username").
std::string key_text(const std::vector<Json>& path) {
    std::string text;
    for (const Json& part : path) {
        if (part.is_number_integer()) {
            text += fmt::format("[{}]", part.get<long long>());
        } else {
            text += text.empty() ? pyvalue::str(part) : "." + pyvalue::str(part);
        }
    }
    return text;
}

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
        if (!entry.is_object()) continue;
        const Json& role = json_text::get(entry, "role");
        RuntimeAccount& account = account_of(out, pyvalue::truthy(role) ? pyvalue::str(role) : "", false);
        std::vector<Json> where = prefix;
        where.push_back(entry.contains("_key") ? entry["_key"] : Json(index));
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
    add_accounts(out, file, json_text::get(credentials, "accounts"), {"credentials", "accounts"});
    Json pair = Json::object();
    for (const char* field : {"username", "password"}) {
        const Json& value = json_text::get(credentials, field);
        if (!value.is_null() && value != "") pair[field] = value;
    }
    if (pair.empty()) return;
    const std::string role = out.default_role ? *out.default_role
                             : out.accounts.empty() ? std::string()
                                                    : out.accounts.front().role;
    RuntimeAccount& account = account_of(out, role, true);
    for (const auto& [field, value] : pair.items()) {
        account.fields[field] = value;
        account.origins[field] = Json::array({file, "credentials." + field});
    }
}

void add_project_accounts(RuntimeAccounts& out, const ProjectConfig& config) {
    const Json& merged = json_text::get(config.data, "accounts");
    for (const auto& [name, document] : config.layers) {
        const Json& accounts = json_text::get(document, "accounts");
        if (!accounts.is_object()) continue;
        Json listed = Json::array();
        for (const auto& [key, given] : accounts.items()) {
            Json entry = given.is_object() ? given : Json::object();
            const Json& role = json_text::get(json_text::get(merged, key), "role");
            entry["role"] = pyvalue::truthy(role) ? role : Json(key);
            entry["_key"] = key;
            listed.push_back(std::move(entry));
        }
        add_accounts(out, name, listed, {"accounts"});
    }
    const Json& fallback = json_text::get(config.data, "default_account");
    if (!pyvalue::truthy(fallback)) return;
    const std::string key = pyvalue::str(fallback);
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
    if (unified != nullptr) add_project_accounts(out, *unified);
    for (const auto& [name, document] : files) {
        const Json& auth = json_text::get(document, "auth");  // read as {} unless a mapping
        if (const Json& role = json_text::get(auth, "default_role"); pyvalue::truthy(role)) {
            out.default_role = pyvalue::str(role);
        }
        add_recorded_credentials(out, name, json_text::get(document, "credentials"));
        add_accounts(out, name, json_text::get(auth, "accounts"), {"auth", "accounts"});
    }
    return out;
}

}  // namespace vexlorin::project_config
