#include "api/analyzer/project/case_exporter.hpp"

#include "api/analyzer/project/case_exporter_fields.hpp"
#include "core/csv_writer.hpp"
#include "core/pyvalue.hpp"
#include "core/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <utility>

namespace vexlorin::case_exporter {
namespace {

const Json EMPTY_OBJECT = Json::object();

using fields::member;
using fields::requires_auth;

std::string text_member(const Json& record, std::string_view key) {
    const Json& value = member(record, key);
    return value.is_null() ? std::string() : pyvalue::str(value);
}

std::string auth_text(const Json& project_case) { return requires_auth(project_case) ? "auth" : "unauth"; }

// The raw case mapping whose keys override derived cells; empty when unset.
const Json& overrides(const Json& project_case) {
    const Json& raw = member(project_case, "raw_case");
    return pyvalue::truthy(raw) ? raw : EMPTY_OBJECT;
}

// The first of `keys` whose value in `mapping` is set.
const Json* first_set(const Json& mapping, std::initializer_list<std::string_view> keys) {
    for (std::string_view key : keys) {
        const Json& value = member(mapping, key);
        if (pyvalue::truthy(value)) return &value;
    }
    return nullptr;
}

// A table cell: "|" would end the cell and a line break the row.
std::string markdown_cell(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '|') {
            out += "\\|";
        } else if (c == '\r') {
            out += "<br>";
            if (i + 1 < value.size() && value[i + 1] == '\n') ++i;
        } else if (c == '\n') {
            out += "<br>";
        } else {
            out += c;
        }
    }
    return out;
}

std::string code_cell(std::string_view value) { return fmt::format("`{}`", value); }

std::string table_row(const std::vector<std::string>& cells) {
    std::vector<std::string> escaped;
    escaped.reserve(cells.size());
    for (const std::string& cell : cells) escaped.push_back(markdown_cell(cell));
    return fmt::format("| {} |", text::join(escaped, " | "));
}

std::string join_lines(const std::vector<std::string>& lines) { return text::join(lines, "\n") + "\n"; }

// Where a case file says whether a case's expectation was recorded or assumed; "" when it does not.
std::string expectation_basis(const Json& project_case) {
    const Json& basis = member(overrides(project_case), "expectation_basis");
    return basis.is_string() ? basis.get<std::string>() : std::string();
}

// Whether any of `records` has a non-empty `basis_of`, so that its table gets the basis column:
// projects whose case files never say so keep the table as it was.
template <typename BasisOf>
bool any_basis(const Json& records, BasisOf basis_of) {
    return std::any_of(records.begin(), records.end(),
                       [&](const Json& record) { return !basis_of(record).empty(); });
}

const csv_writer::Dialect CSV_DIALECT{.delimiter = ',', .quotechar = '"', .lineterminator = "\n"};

}  // namespace

std::string json_text(const Json& value) {
    return json_text::dumps(value, {.ensure_ascii = false, .sort_keys = true});
}

std::string indented_json(const Json& value) { return json_text::dumps_pretty(value); }

Json cases_document(const Json& cases, const Json& summary) {
    Json entries = Json::array();
    for (const Json& project_case : cases) {
        Json entry = Json::object();
        entry["id"] = member(project_case, "export_id");
        entry["module"] = member(project_case, "module");
        entry["suite"] = member(project_case, "suite");
        entry["title"] = member(project_case, "desc");
        entry["test_type"] = member(project_case, "test_type");
        entry["requires_auth"] = requires_auth(project_case);
        entry["expected"] = member(project_case, "expected");
        // Whether the expectation was seen in the recording or assumed, where the case says so.
        if (const Json& basis = member(overrides(project_case), "expectation_basis"); basis.is_string()) {
            entry["expectation_basis"] = basis;
        }
        entry["params"] = member(project_case, "params");
        entry["body"] = member(project_case, "body");
        entries.push_back(std::move(entry));
    }
    Json document = Json::object();
    document["summary"] = summary;
    document["cases"] = std::move(entries);
    return document;
}

std::string markdown_page(const Json& document) {
    const Json& summary = member(document, "summary");
    std::vector<std::string> modules;
    for (const auto& [name, count] : member(summary, "modules").items()) {
        modules.push_back(fmt::format("{} ({})", name, pyvalue::str(count)));
    }
    std::vector<std::string> lines{
        "# Generated Test Cases",
        "",
        fmt::format("- Total cases: {}", pyvalue::str(member(summary, "total_cases"))),
        fmt::format("- Modules: {}", modules.empty() ? std::string("none") : text::join(modules, ", ")),
        "",
    };
    const Json& entries = member(document, "cases");
    const auto basis_of = [](const Json& entry) { return text_member(entry, "expectation_basis"); };
    const bool with_basis = any_basis(entries, basis_of);
    std::vector<std::string> head{"Case ID", "Title", "Module", "Type", "Auth", "Expected"};
    if (with_basis) head.emplace_back(CSV_BASIS_HEADER);
    lines.push_back(table_row(head));
    lines.push_back(table_row(std::vector<std::string>(head.size(), "---")));
    for (const Json& entry : entries) {
        std::vector<std::string> cells{text_member(entry, "id"),     text_member(entry, "title"),
                                       text_member(entry, "module"), text_member(entry, "test_type"),
                                       auth_text(entry),             code_cell(json_text(member(entry, "expected")))};
        if (with_basis) cells.push_back(basis_of(entry));
        lines.push_back(table_row(cells));
    }
    return join_lines(lines);
}

std::string generic_csv(const Json& cases) {
    std::vector<std::vector<std::string>> rows;
    rows.reserve(cases.size() + 1);
    rows.emplace_back(std::begin(CSV_HEADERS), std::end(CSV_HEADERS));
    const bool with_basis = any_basis(cases, expectation_basis);
    if (with_basis) rows.back().emplace_back(CSV_BASIS_HEADER);
    for (const Json& project_case : cases) {
        rows.push_back({text_member(project_case, "export_id"), text_member(project_case, "desc"),
                        text_member(project_case, "module"), text_member(project_case, "suite"),
                        _priority_from_case(project_case), text_member(project_case, "test_type"),
                        auth_text(project_case), _preconditions_from_case(project_case),
                        _steps_from_case(project_case), _expected_as_text(member(project_case, "expected")),
                        text_member(project_case, "source_file")});
        if (with_basis) rows.back().push_back(expectation_basis(project_case));
    }
    return csv_writer::format_rows(rows, true, CSV_DIALECT);
}

std::string summary_page(const Json& cases) {
    std::map<std::string, int> priorities;
    std::map<std::string, int> types;
    std::map<std::string, int> modules;
    for (const Json& project_case : cases) {
        ++priorities[_priority_from_case(project_case)];
        const std::string type = text_member(project_case, "test_type");
        ++types[type.empty() ? "unknown" : type];
        ++modules[text_member(project_case, "module")];
    }
    std::vector<std::string> lines{
        "# Generated Test Cases \xE2\x80\x94 Summary",
        "",
        fmt::format("- Total cases: {}", cases.size()),
        "",
        "## Priority breakdown",
        "",
        "| Priority | Count |",
        "| --- | --- |",
    };
    for (const char* priority : {"P0", "P1", "P2", "P3", "P?"}) {
        const auto it = priorities.find(priority);
        if (it != priorities.end()) lines.push_back(table_row({priority, std::to_string(it->second)}));
    }
    for (const std::string line : {"", "## Type breakdown", "", "| Type | Count |", "| --- | --- |"}) {
        lines.push_back(line);
    }
    std::vector<std::pair<std::string, int>> by_count(types.begin(), types.end());
    std::stable_sort(by_count.begin(), by_count.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    for (const auto& [type, count] : by_count) lines.push_back(table_row({type, std::to_string(count)}));
    for (const std::string line : {"", "## Modules", "", "| Module | Count |", "| --- | --- |"}) {
        lines.push_back(line);
    }
    for (const auto& [module, count] : modules) lines.push_back(table_row({module, std::to_string(count)}));
    for (const std::string line : {"", "## Cases", ""}) lines.push_back(line);
    const bool with_basis = any_basis(cases, expectation_basis);
    std::vector<std::string> head{"Case ID", "Module", "Suite", "Priority", "Type", "Auth", "Title", "Expected"};
    if (with_basis) head.emplace_back(CSV_BASIS_HEADER);
    lines.push_back(table_row(head));
    lines.push_back(table_row(std::vector<std::string>(head.size(), "---")));
    for (const Json& project_case : cases) {
        std::vector<std::string> cells{text_member(project_case, "export_id"), text_member(project_case, "module"),
                                       text_member(project_case, "suite"),     _priority_from_case(project_case),
                                       text_member(project_case, "test_type"), auth_text(project_case),
                                       text_member(project_case, "desc"),
                                       code_cell(_expected_as_text(member(project_case, "expected")))};
        if (with_basis) cells.push_back(expectation_basis(project_case));
        lines.push_back(table_row(cells));
    }
    return join_lines(lines);
}

std::string _priority_from_case(const Json& project_case) {
    if (const Json* value = first_set(overrides(project_case), {"priority", "Priority", "P"})) {
        return text::upper(pyvalue::str(*value));
    }
    const std::string type = text_member(project_case, "test_type");
    if (type == "positive" || type == "security") return "P0";
    if (type == "negative") return "P1";
    return "P?";
}

std::string _preconditions_from_case(const Json& project_case) {
    if (const Json* value = first_set(overrides(project_case), {"precondition", "preconditions", "Preconditions"})) {
        return pyvalue::str(*value);
    }
    return requires_auth(project_case) ? "Authenticated session" : "No authenticated session";
}

std::string _steps_from_case(const Json& project_case) {
    std::vector<std::string> parts{
        fmt::format("Invoke {}/{}", text_member(project_case, "module"), text_member(project_case, "suite"))};
    const Json& params = member(project_case, "params");
    if (pyvalue::truthy(params)) parts.push_back("params=" + json_text(params));
    const Json& body = member(project_case, "body");
    if (pyvalue::truthy(body)) parts.push_back("body=" + json_text(body));
    return text::join(parts, " | ");
}

std::string _expected_as_text(const Json& expected) {
    return pyvalue::truthy(expected) ? json_text(expected) : std::string();
}

}  // namespace vexlorin::case_exporter
