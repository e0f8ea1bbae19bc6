/*
 * Judges loaded cases by what they assert and what data they carry, judges each suite by the kinds
 * of case it contains, and turns the result into JSON. One pass over the cases tests each case on
 * its own and files it under its suite and its id text; two later passes over those indexes report
 * repeated ids and suites lacking a negative or security case. The indexes hold pointers into the
 * loaded vector, so it has to stay unchanged until the report is built.
 */
#include "api/analyzer/project/suite_layout.hpp"

#include "core/json_text.hpp"
#include "core/pyvalue.hpp"
#include "core/text.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace vexlorin::suite_layout {
namespace {

// One of these at the top level of an expectation is enough for it to count as asserting
// something; the same key nested deeper does not.
constexpr std::array<std::string_view, 14> _EXPECTATION_ASSERTION_KEYS = {
    "status_code", "status_code_not", "status_code_in", "status_code_not_in", "code",
    "code_not", "data", "data_truthy", "data_fields", "data_field_types", "data_contains_keys",
    "data_matches", "body_contains", "skip_schema"};

// Compared with a whole trimmed, lower-cased leaf, so entries must be lower case: " OK " matches
// "ok", while "order ok" does not.
constexpr std::array<std::string_view, 15> _GENERIC_EXPECTATION_TOKENS = {
    "success", "successful", "failure", "failed", "error", "ok", "normal", "success response",
    "error response", "成功", "失败", "错误", "正常", "成功响应", "错误响应"};

constexpr std::array<std::string_view, 12> _GENERIC_DATA_TOKENS = {
    "valid data", "invalid data", "test data", "boundary value", "legal value", "illegal value",
    "有效数据", "无效数据", "测试数据", "边界值", "合法值", "非法值"};

constexpr std::array<std::string_view, 4> _PLACEHOLDER_TOKENS = {"__TODO", "<TODO", "{TODO", "todo"};

// Looked up in a lower-cased description without being lowered themselves, so a new word has to be
// written in lower case.
constexpr std::array<std::string_view, 5> SECURITY_WORDS = {"unauth", "unauthorized", "未登录", "未授权",
                                                             "security"};

constexpr std::string_view MISSING_NEGATIVE = "Add at least one negative case.";
constexpr std::string_view MISSING_SECURITY = "Add at least one unauthenticated/security case.";


// The scalar leaves of `value` depth first (mapping values, never keys), as texts; stops and
// returns true at the first leaf that `found` accepts.
template <class Pred>
bool _flatten_scalars(const Json& value, const Pred& found) {
    // A null is no leaf: an absent params or body yields nothing to test instead of the text of a
    // null.
    if (value.is_null()) return false;
    if (value.is_object() || value.is_array()) {
        for (const Json& item : value) {
            if (_flatten_scalars(item, found)) return true;
        }
        return false;
    }
    // A number or boolean is tested by its text, which is a temporary: `found` must not keep the
    // view after it returns.
    return found(value.is_string() ? value.get<std::string>() : pyvalue::str(value));
}

std::string normalized(std::string_view leaf) { return text::lower(text::strip(leaf)); }

bool _is_negative_case(const ProjectCase& c) { return text::lower(c.test_type) == "negative"; }

bool _is_security_case(const ProjectCase& c) {
    if (!c.requires_auth) return true;
    // The category the blueprints give their unauthenticated, invalid-credential and injection
    // cases, as the case file keeps it.
    for (const char* key : {"category", "case_category"}) {
        const Json& category = json_text::get(c.raw_case, key);
        if (category.is_string() && text::lower(text::strip(category.get_ref<const std::string&>())) == "security") {
            return true;
        }
    }
    const std::string desc = text::lower(c.desc);
    return std::any_of(SECURITY_WORDS.begin(), SECURITY_WORDS.end(),
                       [&](std::string_view word) { return text::contains(desc, word); });
}

// Vague in two ways. {"message": "created"} has none of the assertion keys; {"status_code": 200,
// "message": "success"} has one but is still vague, as a single generic leaf decides.
// {"status_code": 200} passes, and an empty mapping is vague.
bool _is_vague_expected(const Json& expected) {
    if (!expected.is_object()) return true;
    const bool asserts = std::any_of(expected.items().begin(), expected.items().end(), [](const auto& item) {
        return text::is_one_of(item.key(), _EXPECTATION_ASSERTION_KEYS);
    });
    if (!asserts) return true;
    return _flatten_scalars(expected, [](std::string_view leaf) {
        return text::is_one_of(normalized(leaf), _GENERIC_EXPECTATION_TOKENS);
    });
}

bool _has_generic_test_data(const ProjectCase& c) {
    const auto generic = [](std::string_view leaf) {
        const std::string value = normalized(leaf);
        if (value.empty()) return false;
        if (text::is_one_of(value, _GENERIC_DATA_TOKENS)) return true;
        return std::any_of(_PLACEHOLDER_TOKENS.begin(), _PLACEHOLDER_TOKENS.end(), [&](std::string_view token) {
            return text::contains(value, text::ascii_lower(token));
        });
    };
    return _flatten_scalars(c.params, generic) || _flatten_scalars(c.body, generic);
}

std::string suite_key(const ProjectCase& c) { return c.module + "/" + c.suite; }

// Gives ids a common text form, so that a case id written as the number 7 and one written as "7"
// count as the same id.
std::string case_id_text(const Json& case_id) {
    return case_id.is_string() ? case_id.get<std::string>() : pyvalue::str(case_id);
}

CaseEntry case_entry(const ProjectCase& c, bool with_expected) {
    return {.file = c.source_file,
            .suite = suite_key(c),
            .case_id = c.case_id,
            .export_id = c.export_id,
            .desc = c.desc,
            .expected = with_expected ? std::optional<Json>(c.expected) : std::nullopt};
}

template <class T>
Json list_json(const std::vector<T>& entries) {
    Json out = Json::array();
    for (const T& entry : entries) out.push_back(to_json(entry));
    return out;
}

}  // namespace

MethodologyReport scan_case_methodology(const std::filesystem::path& project_dir) {
    // Reads with the default mode, so an unreadable file throws here, while the other overload
    // skips such files when handed them.
    return scan_case_methodology(read_case_files(project_dir));
}

MethodologyReport scan_case_methodology(const std::vector<CaseFile>& files) {
    const std::vector<ProjectCase> cases = load_project_cases(files);
    MethodologyReport report;
    std::map<std::string, std::vector<const ProjectCase*>> grouped;  // code-point order of the key
    // (suite key, id text) in order of first use, with the cases carrying it.
    std::vector<std::pair<std::pair<std::string, std::string>, std::vector<const ProjectCase*>>> duplicates;
    std::map<std::pair<std::string, std::string>, std::size_t> duplicate_index;

    for (const ProjectCase& c : cases) {
        const std::string key = suite_key(c);
        grouped[key].push_back(&c);
        std::pair<std::string, std::string> id_key{key, case_id_text(c.case_id)};
        // The index stored for a new id is the place its entry takes in `duplicates` on the next
        // line; a known id keeps its old place. Ids 1, 2, 1 in one suite get slots 0, 1, 0, so
        // slot 0 ends with two cases. The key is copied here, which allows the move below.
        const auto [slot, is_new] = duplicate_index.try_emplace(id_key, duplicates.size());
        if (is_new) duplicates.emplace_back(std::move(id_key), std::vector<const ProjectCase*>{});
        duplicates[slot->second].second.push_back(&c);
        if (_is_vague_expected(c.expected)) report.vague_expectations.push_back(case_entry(c, true));
        if (_has_generic_test_data(c)) report.generic_test_data.push_back(case_entry(c, false));
    }
    // Walks the vector and not the index map, which keeps the findings in the order in which ids
    // first appear.
    for (const auto& [id_key, holders] : duplicates) {
        if (holders.size() < 2) continue;
        DuplicateEntry entry{.suite = id_key.first, .case_id = id_key.second, .file = holders.front()->source_file};
        for (const ProjectCase* c : holders) entry.export_ids.push_back(c->export_id);
        report.duplicate_case_ids.push_back(std::move(entry));
    }
    for (const auto& item : grouped) {
        const std::string& key = item.first;
        const std::vector<const ProjectCase*>& group = item.second;
        const auto has = [&](bool (*rule)(const ProjectCase&)) {
            return std::any_of(group.begin(), group.end(), [&](const ProjectCase* c) { return rule(*c); });
        };
        // A group exists because a case was put in it, so front() has an element.
        const std::string& file = group.front()->source_file;
        if (!has(_is_negative_case)) {
            report.missing_negative_cases.push_back({.suite = key, .file = file, .message = std::string(MISSING_NEGATIVE)});
        }
        if (!has(_is_security_case)) {
            report.missing_security_cases.push_back({.suite = key, .file = file, .message = std::string(MISSING_SECURITY)});
        }
    }
    report.summary = summarize_project_cases(cases);
    // The summary has no say in the verdict, and a project without cases passes: no groups means
    // no missing kinds.
    report.ok = report.vague_expectations.empty() && report.generic_test_data.empty() &&
                report.duplicate_case_ids.empty() && report.missing_negative_cases.empty() &&
                report.missing_security_cases.empty();
    return report;
}

Json to_json(const CaseEntry& entry) {
    Json out = Json::object();
    out["file"] = entry.file;
    out["suite"] = entry.suite;
    out["case_id"] = entry.case_id;
    out["export_id"] = entry.export_id;
    out["desc"] = entry.desc;
    // The key is left out, not written as null, for entries of the generic data list.
    if (entry.expected) out["expected"] = *entry.expected;
    return out;
}

Json to_json(const DuplicateEntry& entry) {
    Json out = Json::object();
    out["suite"] = entry.suite;
    out["case_id"] = entry.case_id;
    out["file"] = entry.file;
    out["export_ids"] = entry.export_ids;
    return out;
}

Json to_json(const SuiteEntry& entry) {
    Json out = Json::object();
    out["suite"] = entry.suite;
    out["file"] = entry.file;
    out["message"] = entry.message;
    return out;
}

Json to_json(const MethodologyReport& report) {
    Json out = Json::object();
    out["ok"] = report.ok;
    out["summary"] = to_json(report.summary);
    out["vague_expectations"] = list_json(report.vague_expectations);
    out["generic_test_data"] = list_json(report.generic_test_data);
    out["duplicate_case_ids"] = list_json(report.duplicate_case_ids);
    out["missing_negative_cases"] = list_json(report.missing_negative_cases);
    out["missing_security_cases"] = list_json(report.missing_security_cases);
    return out;
}

}  // namespace vexlorin::suite_layout
