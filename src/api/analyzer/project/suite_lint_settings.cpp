#include "api/analyzer/project/suite_lint.hpp"

#include "api/analyzer/signon/_signon_settings_emit.hpp"
#include "api/analyzer/signon/signon_probe.hpp"
#include "api/common/project_config.hpp"
#include "core/config_io.hpp"
#include "core/json_text.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/pyvalue.hpp"
#include "core/secrets.hpp"
#include "core/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <exception>
#include <optional>
#include <system_error>

namespace vexlorin::suite_lint {
namespace {

namespace fs = std::filesystem;

// The scaffold's sample password comes from the same constant its template and the auth
// settings writers use.
constexpr std::array<std::string_view, 20> _SAFE_SECRET_PLACEHOLDERS = {
    "",         "__TODO_DYNAMIC__", "__TODO_PASSWORD__", "__TODO_USERNAME__",
    "TODO",     "todo",             "placeholder",       "PLACEHOLDER",
    "admin",    _signon_settings_emit::INIT_DEMO_LOGIN.password,
    "root",     "password",         "570938",            "yourpassword",
    "your-password", "your_password", "test",            "demo",
    "guest",    _signon_settings_emit::TEMPLATE_PLACEHOLDER};

constexpr std::array<std::string_view, 3> _SUPPORTED_AUTH_TYPES = {"multi_step", "none", ""};

constexpr std::string_view AUTH_TYPE_HINT = " 不再被 conftest 支持。本版本仅保留 multi_step。重跑 /vexlorin-api-detect-login 让它产出 multi_step 配置，或手工把 type 改为 multi_step。";


// str(value or ""): empty for an empty-like value; a mapping becomes "{...}", a template.
std::string value_text(const Json* value) {
    if (value == nullptr || !pyvalue::truthy(*value)) return "";
    return value->is_string() ? value->get<std::string>() : pyvalue::str(*value);
}

const Json* entry(const Json& mapping, std::string_view key) {
    const auto it = mapping.find(key);
    return it == mapping.end() ? nullptr : &*it;
}

// entry or an empty value of the given kind when missing or empty-like.
Json entry_or(const Json& mapping, std::string_view key, Json empty) {
    const Json* value = entry(mapping, key);
    return value != nullptr && pyvalue::truthy(*value) ? *value : empty;
}

std::string normalized_auth_type(const Json& auth) { return text::lower(text::strip(value_text(entry(auth, "type")))); }

// `message` without a leading "<path>: ".
std::string without_path_prefix(std::string_view message, std::string_view path) {
    const std::string prefix = std::string(path) + ": ";
    return std::string(message.starts_with(prefix) ? message.substr(prefix.size()) : message);
}

std::string not_a_mapping(const Json& value) {
    return fmt::format("must be a mapping, not {}", pyvalue::type_name(value));
}

// A literal value where a step or a placeholder must supply one.
bool is_literal_value(std::string_view value) {
    if (text::strip(value).empty() || text::is_one_of(value, _SAFE_SECRET_PLACEHOLDERS)) return false;
    if (value.starts_with("__TODO")) return false;
    return !(value.starts_with('{') && value.ends_with('}')) && !(value.starts_with("${") && value.ends_with('}'));
}

// A finding for each value of `mapping` under a CSRF/XSRF/nonce name that is written literally:
// such a value is spent with the session that issued it, so a login step must fetch a fresh one.
void add_session_bound_findings(const Json& mapping, const std::string& file, const std::string& where,
                                std::vector<CredentialFinding>& findings) {
    if (!mapping.is_object()) return;
    for (const auto& item : mapping.items()) {
        if (secrets::is_session_bound_name(item.key()) && is_literal_value(value_text(&item.value()))) {
            findings.push_back({.file = file, .field = where + item.key(), .value = "***"});
        }
    }
}

}  // namespace

bool _looks_like_credential(std::string_view key, std::string_view value) {
    if (text::strip(value).empty()) return false;
    if (text::is_one_of(value, _SAFE_SECRET_PLACEHOLDERS)) return false;
    if (value.starts_with('{') && value.ends_with('}')) return false;
    // "${account.password}" or "${NAME}": filled in from the accounts or the environment at run time.
    if (value.starts_with("${") && value.ends_with('}')) return false;
    const std::string lowered = text::lower(key);
    return text::is_one_of(lowered, signon_probe::_PASSWORD_KEYS) || text::is_one_of(lowered, signon_probe::_USERNAME_KEYS);
}

project_config::ApiSettingsRead _read_committed_settings(const fs::path& project_dir,
                                                         const project_config::SettingsDisk& disk) {
    return project_config::resolve_api_settings(suite_layout::join_path_text(project_dir, "env.yaml"),
                                                project_config::LocalOverlay::committed_only, disk);
}

namespace {

// Where the settings stand in their file: a unified project's under `api:`.
std::string settings_prefix(const project_config::ApiSettingsRead& settings) {
    return settings.kind == project_config::ApiSettingsKind::unified ? "api." : "";
}

// The finding about a settings file that could not be read as YAML: its reader's kind and place,
// never its message, which may quote the offending line. Other read errors pass through.
std::optional<CredentialFinding> unreadable_finding(const project_config::ApiSettingsRead& settings) {
    if (!settings.failure) return std::nullopt;
    const std::string file = settings.path.string();
    try {
        std::rethrow_exception(settings.failure);
    } catch (const config_io::YamlError& e) {
        return CredentialFinding{.file = file,
                                 .field = "parse_error",
                                 .value = fmt::format("{} at line {}, column {}", e.kind(), e.line(), e.column())};
    } catch (const InvalidInput& e) {
        // Not UTF-8 text, or no project configuration: without the path the finding already names.
        return CredentialFinding{.file = file, .field = "parse_error", .value = without_path_prefix(e.what(), file)};
    }
}

}  // namespace

std::vector<CredentialFinding> _scan_env_for_secrets(const fs::path& project_dir) {
    return _scan_env_for_secrets(_read_committed_settings(project_dir));
}

std::vector<CredentialFinding> _scan_env_for_secrets(const project_config::ApiSettingsRead& settings) {
    if (auto finding = unreadable_finding(settings)) return {std::move(*finding)};
    if (!settings.document) return {};
    const std::string file = settings.path.string();
    const std::string prefix = settings_prefix(settings);
    const Json& document = *settings.document;
    if (!document.is_object()) {
        return {{.file = file, .field = prefix.empty() ? "(document)" : "api", .value = not_a_mapping(document)}};
    }
    const Json auth = entry_or(document, "auth", Json::object());
    if (!auth.is_object()) return {{.file = file, .field = prefix + "auth", .value = not_a_mapping(auth)}};

    std::vector<CredentialFinding> findings;
    const auto judge = [&](const Json& mapping, const std::string& where, bool skip_role) {
        for (const auto& item : mapping.items()) {
            if (skip_role && item.key() == "role") continue;
            if (_looks_like_credential(item.key(), value_text(&item.value()))) {
                findings.push_back({.file = file, .field = where + item.key(), .value = "***"});
            }
        }
    };
    const auto judge_session_bound = [&](const Json& mapping, const std::string& where) {
        add_session_bound_findings(mapping, file, where, findings);
    };
    judge_session_bound(entry_or(document, "common_headers", Json::object()), prefix + "common_headers.");
    if (normalized_auth_type(auth) == "multi_step") {
        const Json steps = entry_or(auth, "steps", Json::array());
        if (steps.is_array()) {
            for (std::size_t i = 0; i < steps.size(); ++i) {
                if (!steps[i].is_object()) continue;
                const std::string step = fmt::format("{}auth.steps[{}].", prefix, i);
                const Json body = entry_or(steps[i], "body", Json::object());
                if (body.is_object()) {
                    judge(body, step + "body.", false);
                    judge_session_bound(body, step + "body.");
                }
                judge_session_bound(entry_or(steps[i], "headers", Json::object()), step + "headers.");
            }
        }
    }
    const Json accounts = entry_or(auth, "accounts", Json::array());
    if (accounts.is_array()) {
        for (std::size_t i = 0; i < accounts.size(); ++i) {
            if (accounts[i].is_object()) judge(accounts[i], fmt::format("{}auth.accounts[{}].", prefix, i), true);
        }
    }
    // A unified project's accounts are committed with it too, each under its key.
    if (settings.unified) {
        const Json& project_accounts = json_text::get(settings.unified->data, "accounts");
        if (project_accounts.is_object()) {
            for (const auto& item : project_accounts.items()) {
                if (item.value().is_object()) judge(item.value(), "accounts." + item.key() + ".", true);
            }
        }
    }
    return findings;
}

std::vector<CredentialFinding> _scan_documents_for_session_bound_values(const fs::path& project_dir) {
    std::vector<CredentialFinding> findings;
    for (const fs::path& path : suite_layout::analysis_document_files(project_dir)) {
        Json document;
        try {
            document = files::read_json_file(path);
        } catch (const Error&) {
            continue;  // not an analysis document this check can read
        }
        const Json* apis = document.is_object() ? entry(document, "apis") : nullptr;
        if (apis == nullptr || !apis->is_array()) continue;
        for (std::size_t i = 0; i < apis->size(); ++i) {
            const Json& api = (*apis)[i];
            if (!api.is_object()) continue;
            const Json headers = entry_or(api, "headers", Json::object());
            add_session_bound_findings(headers, path.string(), fmt::format("apis[{}].headers.", i), findings);
        }
    }
    return findings;
}

std::vector<AuthTypeFinding> _scan_env_for_unsupported_auth_type(const fs::path& project_dir) {
    return _scan_env_for_unsupported_auth_type(_read_committed_settings(project_dir));
}

std::vector<AuthTypeFinding> _scan_env_for_unsupported_auth_type(const project_config::ApiSettingsRead& settings) {
    // Malformed or not UTF-8: the credential scan reports it; other read errors pass through.
    if (settings.failure) {
        try {
            std::rethrow_exception(settings.failure);
        } catch (const InvalidInput&) {
            return {};
        }
    }
    // A document that is not a mapping is reported by the credential scan as well.
    if (!settings.document || !settings.document->is_object()) return {};
    const Json auth = entry_or(*settings.document, "auth", Json::object());
    if (!auth.is_object()) return {};
    const std::string type = normalized_auth_type(auth);
    if (text::is_one_of(type, _SUPPORTED_AUTH_TYPES)) return {};
    return {{.file = settings.path.string(),
             .field = settings_prefix(settings) + "auth.type",
             .value = type,
             .hint = fmt::format("auth.type='{}'{}", type, AUTH_TYPE_HINT)}};
}

PytestIni _detect_pytest_ini(const fs::path& project_dir, const fs::path& root_dir) {
    const std::string in_project = suite_layout::join_path_text(project_dir, "pytest.ini");
    for (const std::string& candidate : {in_project, suite_layout::join_path_text(root_dir, "pytest.ini")}) {
        std::error_code ec;
        if (fs::exists(candidate, ec)) return {.found = true, .path = candidate};
    }
    return {.found = false, .path = in_project};
}

std::vector<TestdataParseFinding> _scan_malformed_testdata(const fs::path& project_dir) {
    return _scan_malformed_testdata(suite_layout::read_case_files(project_dir, suite_layout::UnreadableFiles::keep));
}

std::vector<TestdataParseFinding> _scan_malformed_testdata(const std::vector<suite_layout::CaseFile>& files) {
    std::vector<TestdataParseFinding> findings;
    for (const suite_layout::CaseFile& file : files) {
        if (file.unreadable) {
            // Not UTF-8, or a link to nothing: the file cannot be a case file either.
            findings.push_back({.file = file.path.string(), .error = without_path_prefix(*file.unreadable, file.path.string())});
            continue;
        }
        if (!file.error) continue;
        const std::string message = file.error->what();
        const std::string first_line = message.substr(0, message.find('\n'));
        findings.push_back(
            {.file = file.path.string(), .error = text::strip(first_line).empty() ? file.error->kind() : first_line});
    }
    return findings;
}

}  // namespace vexlorin::suite_lint
