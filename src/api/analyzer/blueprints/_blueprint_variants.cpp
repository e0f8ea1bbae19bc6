/*
 * Reads the test settings of a project and assembles finished case blueprints. Each settings
 * loader has a path form, which reads the file and hands over to the form working on an already
 * read document, so a caller needing several settings can read once. Absent settings lead to
 * defaults or empty lists, while a document of the wrong top-level shape throws. Separately,
 * add_case turns the arguments of one case into a blueprint and appends it to a list that carries
 * the shared fields and the running id.
 */
#include "api/analyzer/blueprints/_blueprint_variants.hpp"

#include "api/common/project_config.hpp"
#include "core/errors.hpp"
#include "core/json_text.hpp"
#include "core/pyvalue.hpp"
#include "core/text.hpp"

#include <fmt/format.h>

#include <set>
#include <system_error>

namespace vexlorin::_blueprint_variants {

// These names are also the list of accepted switches, since the loader walks this object and not
// the settings. A new switch has to be added here before a settings file can change it.
const Json _DEFAULT_TEST_STRATEGY = {
    {"auth", {{"invalid_token", true}, {"cross_role", true}}},
    {"lifecycle",
     {{"pagination_boundary", true}, {"repeat_create", true}, {"post_delete_access", true}}},
    {"validation",
     {{"missing_required_per_field", false},
      {"boundary_numeric", true},
      {"injection_string", true}}},
};

namespace {

// The settings document, or null when there is none to read (no path, no file, unreadable or
// invalid). Throws when the top level is not a mapping: such a file is no settings file.
const Json* env_document(const project_config::ApiSettingsRead& read) {
    if (!read.document) return nullptr;
    if (!read.document->is_object()) {
        throw InvalidInput(fmt::format("{}: the top level is not a mapping (found {})", read.path.string(),
                                       pyvalue::type_name(*read.document)));
    }
    // Points into `read`, which must outlive every use of the result.
    return &*read.document;
}

}  // namespace

Json _load_test_strategy(const std::filesystem::path& env_yaml_path) {
    return _load_test_strategy(project_config::read_committed_settings(env_yaml_path));
}

Json _load_test_strategy(const project_config::ApiSettingsRead& settings) {
    Json result = _DEFAULT_TEST_STRATEGY;
    const Json* doc = env_document(settings);
    if (!doc) return result;
    const auto block = doc->find("test_strategy");
    if (block == doc->end() || !block->is_object()) return result;
    // Groups and switches unknown to the defaults are ignored, and one missing from the settings
    // keeps its default. `switches` and `value` refer into `result`, so the assignment changes the
    // copy, not the shared constant.
    for (auto& [group_name, switches] : result.items()) {
        const auto group = block->find(group_name);
        if (group == block->end() || !group->is_object()) continue;
        for (auto& [switch_name, value] : switches.items()) {
            const auto given = group->find(switch_name);
            if (given != group->end()) value = pyvalue::truthy(*given);
        }
    }
    return result;
}

std::vector<std::string> _load_auth_accounts(const std::filesystem::path& env_yaml_path) {
    return _load_auth_accounts(project_config::read_committed_settings(env_yaml_path));
}

std::vector<std::string> _load_auth_accounts(const project_config::ApiSettingsRead& settings) {
    std::vector<std::string> roles;
    const Json* doc = env_document(settings);
    if (!doc) return roles;
    std::set<std::string> taken;
    const auto take = [&](std::string_view role) {
        std::string trimmed = text::strip(role);
        // insert stores a copy and reports whether the role is new; only then is the local string
        // moved into the list. The set detects repeats, the vector keeps the order.
        if (!trimmed.empty() && taken.insert(trimmed).second) roles.push_back(std::move(trimmed));
    };
    // A unified project's accounts come first, each with its role, else the key it is known by.
    for (const project_config::RuntimeAccount& account : settings.accounts.accounts) {
        // Accounts without a `_key` field are passed over here; their roles can still come from
        // the `auth.accounts` list below.
        if (account.fields.contains("_key")) take(account.role);
    }
    const auto auth = doc->find("auth");
    // An empty `auth` still returns the roles gathered above; only a non-empty value of another
    // type throws.
    if (auth == doc->end() || !pyvalue::truthy(*auth)) return roles;
    if (!auth->is_object()) {
        throw InvalidInput(fmt::format("{}: auth is not a mapping (found {})",
                                       settings.path.string(), pyvalue::type_name(*auth)));
    }
    const auto accounts = auth->find("accounts");
    if (accounts == auth->end() || !accounts->is_array()) return roles;
    for (const Json& account : *accounts) {
        if (!account.is_object()) continue;
        const auto role = account.find("role");
        if (role != account.end() && role->is_string()) take(role->get_ref<const std::string&>());
    }
    return roles;
}

std::vector<std::string> _load_login_paths(const std::filesystem::path& env_yaml_path) {
    return _load_login_paths(project_config::read_committed_settings(env_yaml_path));
}

std::vector<std::string> _load_login_paths(const project_config::ApiSettingsRead& settings) {
    const Json* doc = env_document(settings);
    if (doc == nullptr) return {};
    // No check of `steps` is needed here, because _login_step_paths returns an empty list for
    // anything but an array.
    return _login_step_paths(json_text::get(json_text::get(*doc, "auth"), "steps"));
}

std::vector<std::string> _login_step_paths(const Json& steps) {
    std::vector<std::string> paths;
    if (!steps.is_array()) return paths;
    for (const Json& step : steps) {
        const Json& path = json_text::get(step, "path");
        if (!path.is_string()) continue;
        // Without a "?" find gives npos and substr keeps the whole text. "/login?next=1" becomes
        // "/login", and "?next=1" becomes empty and is dropped.
        std::string cut = path.get<std::string>().substr(0, path.get_ref<const std::string&>().find('?'));
        // Tested after the cut, so a placeholder in the query alone does not exclude the step.
        if (cut.empty() || text::contains(cut, "__TODO")) continue;
        paths.push_back(std::move(cut));
    }
    return paths;
}

std::string literal_form(const Json& value) { return pyvalue::repr(value); }

std::string plain_form(const Json& value) { return pyvalue::str(value); }

// The id is the counter's value before the increment, so a fresh list numbers its cases "1", "2"
// and so on. Cases should be added through here to keep ids and counter in step.
void add_case(BlueprintList& list, const CaseArguments& args) {
    Json blueprint = Json::object();
    blueprint["id"] = std::to_string(list.next_id);
    blueprint["module"] = list.module;
    blueprint["apiname"] = list.api_name;
    // An empty precondition counts as none and falls back to the list's default.
    blueprint["precondition"] = args.case_precondition && !args.case_precondition->empty()
                                    ? *args.case_precondition
                                    : list.default_precondition;
    blueprint["testpoint"] = args.testpoint;
    blueprint["expectation"] = args.expectation;
    blueprint["expectation_basis"] = args.expectation_basis;
    blueprint["test_type"] = args.test_type;
    blueprint["case_category"] = args.case_category;
    blueprint["design_method"] = args.design_method;
    blueprint["priority"] = args.priority;
    if (args.test_data.is_object() && !args.test_data.empty()) {
        blueprint["test_data"] = args.test_data;
    } else {
        // `test_data` is always present with both keys, whereas `assertion_hints` is left out when
        // empty.
        blueprint["test_data"] = Json{{"params", Json::object()}, {"body", nullptr}};
    }
    if (args.assertion_hints.is_object() && !args.assertion_hints.empty()) {
        blueprint["assertion_hints"] = args.assertion_hints;
    }
    list.cases.push_back(std::move(blueprint));
    ++list.next_id;
}

}  // namespace vexlorin::_blueprint_variants
