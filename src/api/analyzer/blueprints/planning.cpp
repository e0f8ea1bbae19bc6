#include "api/analyzer/blueprints/planning.hpp"

#include "core/json_text.hpp"
#include "core/text.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

namespace vexlorin::planning {

namespace {

constexpr std::array<std::string_view, 4> INTEGRAL_TYPES = {"Long", "Integer", "int", "long"};
constexpr std::array<std::string_view, 5> FLOATING_TYPES = {"Double", "Float", "double", "float",
                                                            "number"};
constexpr std::array<std::string_view, 3> TEXT_TYPES = {"String", "string", "str"};
constexpr std::array<std::string_view, 3> BOOLEAN_TYPES = {"Boolean", "boolean", "bool"};

// A text one character over the recorded length estimate is only worth sending up to this size.
constexpr std::int64_t MAX_OVERLONG_TEXT = 65536;


Json attack_payloads() {
    return Json::array({"' OR '1'='1", "<script>alert(1)</script>", "../../../../etc/passwd",
                        "${jndi:ldap://127.0.0.1:1389/a}", "{{7*7}}"});
}

Json text_boundaries(const Json& schema) {
    Json values = Json::array({""});
    if (schema.is_object()) {
        const auto max = schema.find("max");
        if (max != schema.end() && max->is_number_integer()) {
            const std::int64_t limit = max->get<std::int64_t>();
            if (limit >= 0 && limit < MAX_OVERLONG_TEXT) {
                values.push_back(std::string(static_cast<std::size_t>(limit + 1), 'a'));
            }
        }
    }
    return values;
}

bool is_analysis_document(const Json& doc) {
    if (!doc.is_object()) return false;
    const auto apis = doc.find("apis");
    const auto cases = doc.find("test_cases");
    return apis != doc.end() && apis->is_array() && !apis->empty() && apis->front().is_object() &&
           cases != doc.end() && cases->is_array();
}

Json text_or_null(const Json& object, std::string_view key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? *found : Json(nullptr);
}

}  // namespace

Json build_field_data_catalog(std::string_view name, std::string_view type,
                              std::string_view source, const Json& schema) {
    Json boundary = Json::array();
    Json invalid = Json::array();
    Json attack = Json::array();
    if (text::is_one_of(type, INTEGRAL_TYPES)) {
        boundary = Json::array({-1, 0, 2147483647, 2147483648LL, -2147483649LL});
        invalid = Json::array({"abc", 1.5});
    } else if (text::is_one_of(type, FLOATING_TYPES)) {
        boundary = Json::array({-1.0, 0.0, 1e16});
        invalid = Json::array({"abc"});
    } else if (text::is_one_of(type, TEXT_TYPES)) {
        boundary = text_boundaries(schema);
        attack = attack_payloads();
    } else if (text::is_one_of(type, BOOLEAN_TYPES)) {
        invalid = Json::array({"not-a-bool"});
    }
    Json entry = Json::object();
    entry["name"] = std::string(name);
    entry["type"] = std::string(type);
    entry["source"] = std::string(source);
    entry["boundary"] = std::move(boundary);
    entry["invalid"] = std::move(invalid);
    entry["attack"] = std::move(attack);
    return entry;
}

Json plan_of(const Json& doc, const std::string& file_name) {
    const Json& api = doc["apis"].front();
    Json cases = Json::array();
    for (const Json& blueprint : doc["test_cases"]) {
        if (!blueprint.is_object()) continue;
        Json item = Json::object();
        for (const char* key : {"id", "case_category", "design_method", "priority", "testpoint"}) {
            item[key] = text_or_null(blueprint, key);
        }
        cases.push_back(std::move(item));
    }
    Json plan = Json::object();
    plan["schema"] = "plan/1";
    plan["analysis"] = file_name;
    plan["api"] = Json{{"name", text_or_null(api, "name")},
                       {"method", text_or_null(api, "method")},
                       {"path", text_or_null(api, "path")}};
    plan["cases"] = std::move(cases);
    return plan;
}

std::filesystem::path plan_path(const std::filesystem::path& document) {
    return document.parent_path() / "plans" / (document.stem().string() + ".plan.json");
}

void write_plan_sidecars(const std::filesystem::path& output_dir) {
    std::error_code ec;
    std::filesystem::directory_iterator probe(output_dir, ec);
    if (ec) {
        throw FileError(fmt::format("{}: cannot list the directory: {}", output_dir.string(), ec.message()));
    }
    std::vector<files::DirectoryEntry> entries = files::list_directory(output_dir);
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    // The plans' times, read in one listing; a missing plans directory holds none.
    std::map<std::string, std::int64_t> plan_times;
    try {
        for (const files::DirectoryEntry& plan : files::list_directory(output_dir / "plans")) {
            plan_times.emplace(plan.name, plan.modified_ns);
        }
    } catch (const FileError&) {
    }
    for (const files::DirectoryEntry& entry : entries) {
        const std::filesystem::path doc_path = output_dir / entry.name;
        if (!entry.is_regular_file || doc_path.extension() != ".json") continue;
        const std::filesystem::path plan_file = plan_path(doc_path);
        // Only a plan strictly newer than its document is up to date. Equal times prove nothing:
        // with a coarse file clock a document rewritten just after its plan carries the plan's time.
        const auto plan_time = plan_times.find(plan_file.filename().string());
        if (plan_time != plan_times.end() && plan_time->second > entry.modified_ns) continue;
        Json doc;
        try {
            doc = files::read_json_file(doc_path);
        } catch (const InvalidInput&) {
            continue;  // not JSON, so not one of ours
        }
        if (!is_analysis_document(doc)) continue;
        // A plan is made again from its document whenever it does not read.
        files::write_json_file(plan_file, plan_of(doc, doc_path.filename().string()), files::Sync::none);
    }
}

}  // namespace vexlorin::planning
