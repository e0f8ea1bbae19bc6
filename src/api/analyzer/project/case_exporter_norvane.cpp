/*
 * Builds an import table from case records and a settings block, then renders it as CSV or as JSON
 * objects. _load_norvane_config finds the settings, norvane_table turns each case into named cells
 * and picks them by column, and norvane_csv and norvane_rows both render the finished table. Cells
 * come from the record and the settings, except that the interface name also depends on the test
 * functions found in the script on disk. Absent fields read as null through member, so an
 * incomplete record still yields a row.
 */
#include "api/analyzer/project/case_exporter.hpp"

#include "api/analyzer/project/case_exporter_fields.hpp"
#include "core/config_io.hpp"
#include "core/csv_writer.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/path_text.hpp"
#include "core/pyvalue.hpp"
#include "core/pysource.hpp"
#include "core/text.hpp"

#include <fmt/format.h>

#include <functional>
#include <map>
#include <system_error>
#include <utility>

namespace vexlorin::case_exporter {
namespace {

namespace fs = std::filesystem;

using fields::member;
using fields::requires_auth;

// The plain text form of a set value, "" when unset.
std::string set_text(const Json& value) { return pyvalue::truthy(value) ? pyvalue::str(value) : std::string(); }

// The directory that holds `dir` ("api_tests/" and "api_tests" alike).
fs::path parent_of_directory(const fs::path& dir) {
    // A trailing slash leaves the filename empty, and the first parent_path then drops only that
    // slash: "out/api_tests/" becomes "out/api_tests", whose parent is "out".
    const fs::path trimmed = dir.has_filename() ? dir : dir.parent_path();
    return trimmed.parent_path();
}

// The block of one brantiq.yaml, or null when it holds none (absent, not YAML, no mapping).
Json norvane_block(const fs::path& candidate) {
    std::error_code ec;
    if (!fs::exists(candidate, ec)) return nullptr;
    // Stands outside the try block, so a file that exists but fails to read raises its error
    // instead of counting as a file without settings.
    const std::string text = files::read_text_file(candidate);
    Json document;
    try {
        document = config_io::load_yaml_text(text, candidate.string());
    } catch (const InvalidInput&) {
        // Text that is rejected as InvalidInput counts as no block, and the search goes on to the
        // next candidate.
        return nullptr;
    }
    // A document that parses but is no mapping throws, while a mapping whose "norvane" entry is
    // absent or no mapping gives null below.
    if (!document.is_object()) {
        throw InvalidInput(fmt::format("{}: expected a mapping at the top level, got {}", candidate.string(),
                                       pyvalue::type_name(document)));
    }
    const Json& block = member(document, "norvane");
    // Returns a copy, because the reference can point into the local document.
    return block.is_object() ? block : Json(nullptr);
}

// Picks the test function that stands for a case, preferring names that exist in the script. For
// suite "login" without auth, test_login_unauth wins if present, then test_login; if neither
// exists the answer is still test_login_unauth. With no functions known, the name follows from the
// suite and the auth flag alone.
std::string interface_name(const Json& project_case, const std::set<std::string>& functions) {
    const std::string suite = text::strip(set_text(member(project_case, "suite")));
    const std::string base = suite.empty() ? "test_case" : "test_" + suite;
    const std::string unauth = base + "_unauth";
    const bool is_unauth = !requires_auth(project_case);
    if (is_unauth && functions.contains(unauth)) return unauth;
    if (functions.contains(base)) return base;
    if (is_unauth) return unauth;
    // Only cases that require auth get here. The set is sorted, so the choice is the
    // alphabetically first function other than the unauth one and does not depend on the order in
    // the script.
    for (const std::string& name : functions) {
        if (name != unauth) return name;
    }
    return base;
}

// The eight import cells of one case; `functions_of` gives the test functions of a script.
std::map<std::string, std::string, std::less<>> norvane_cells(
    const Json& project_case, const Json& config, const fs::path& project_dir, const std::string& feature_uri,
    const std::function<const std::set<std::string>&(const fs::path&)>& functions_of) {
    // An unset expected block is passed on as an empty mapping. testStep leaves out the assertion
    // line, since expectOutput already carries that text.
    const Json& expected = member(project_case, "expected");
    return {
        {"expectOutput", _expected_to_nl(pyvalue::truthy(expected) ? expected : Json::object())},
        {"featureUri", feature_uri},
        {"interfaceName", interface_name(project_case, functions_of(_script_file_from_case(project_case)))},
        {"name", pyvalue::str(member(project_case, "desc"))},
        {"number", pyvalue::str(member(project_case, "export_id"))},
        {"preparation", _preconditions_from_case(project_case)},
        {"svnScriptPath", _svn_script_path_from_case(project_case, project_dir, config)},
        {"testStep", _steps_from_case_detailed(project_case, StepAssertion::omit)},
    };
}

const csv_writer::Dialect CSV_DIALECT{.delimiter = ',', .quotechar = '"', .lineterminator = "\n"};

}  // namespace

// Looks beside the project directory, then in it, then in the current working directory. The first
// block found is used whole and nothing is merged; even an empty "norvane" mapping ends the
// search.
Json _load_norvane_config(const fs::path& project_dir) {
    const fs::path candidates[] = {parent_of_directory(project_dir) / "brantiq.yaml", project_dir / "brantiq.yaml",
                                   fs::path("brantiq.yaml")};
    for (const fs::path& candidate : candidates) {
        Json block = norvane_block(candidate);
        if (block.is_object()) return block;
    }
    return Json::object();
}

std::string _norvane_feature_uri(const Json& config) {
    // The truthy test also proves that the key is present, which the index on a const value relies
    // on.
    if (pyvalue::truthy(member(config, "default_feature_uri"))) return pyvalue::str(config["default_feature_uri"]);
    return set_text(member(config, "feature_uri"));
}

// Words the block as clauses in the order of CLAUSES, not in that of the case. {"code": 0,
// "status_code": 200} gives "HTTP 状态码等于 200；业务码等于 0", with the status first.
std::string _expected_to_nl(const Json& expected) {
    if (!expected.is_object() || expected.empty()) return "响应符合契约";
    // How one expected key is worded. With needs_set_value, `before` is the whole clause;
    // otherwise the value stands between `before` and `after`, in repr form when is_quoted is set.
    struct Clause {
        std::string_view key;
        bool needs_set_value;
        std::string_view before;
        std::string_view after;
        bool is_quoted;
    };
    static constexpr Clause CLAUSES[] = {
        {"status_code", false, "HTTP 状态码等于 ", "", false},
        {"status_code_not", false, "HTTP 状态码不等于 ", "", false},
        {"status_code_in", false, "HTTP 状态码在 ", " 之中", false},
        {"status_code_not_in", false, "HTTP 状态码不在 ", " 之中", false},
        {"code", false, "业务码等于 ", "", false},
        {"code_not", false, "业务码不等于 ", "", false},
        {"data", false, "data 字段等于 ", "", true},
        {"data_truthy", true, "data 字段非空", "", false},
        {"body_contains", false, "响应体包含 ", "", true},
        {"skip_schema", true, "（跳过 schema 结构校验）", "", false},
    };
    std::vector<std::string> clauses;
    for (const Clause& clause : CLAUSES) {
        const auto it = expected.find(clause.key);
        if (it == expected.end()) continue;
        if (clause.needs_set_value) {
            // A flag that is present but false adds no clause.
            if (pyvalue::truthy(*it)) clauses.emplace_back(clause.before);
            continue;
        }
        const std::string value = clause.is_quoted ? pyvalue::repr(*it) : pyvalue::str(*it);
        clauses.push_back(fmt::format("{}{}{}", clause.before, value, clause.after));
    }
    // No clause comes out when the block has just keys outside CLAUSES or unset flags, such as
    // {"data_truthy": false}. The general text form then keeps its content visible.
    return clauses.empty() ? _expected_as_text(expected) : text::join(clauses, "；");
}

// Derives the script path from the case file: "api_tests/user/testdata/login.yaml" with suite
// "login" gives "api_tests/user/test_login.py". The suite falls back to the stem of the source
// file, and without a source file the module name serves as the directory.
fs::path _script_file_from_case(const Json& project_case) {
    const fs::path source = set_text(member(project_case, "source_file"));
    const Json& suite_value = member(project_case, "suite");
    const std::string suite = pyvalue::truthy(suite_value) ? pyvalue::str(suite_value) : source.stem().string();
    const std::string script_name = fmt::format("test_{}.py", suite);
    if (source.has_filename()) return source.parent_path().parent_path() / script_name;
    return fs::path(set_text(member(project_case, "module"))) / script_name;
}

// An absent, unreadable or unparsable script gives an empty set, not an error, so interface_name
// falls back to the conventional name and the export goes on.
std::set<std::string> _test_functions_from_script(const fs::path& script_path) {
    std::error_code ec;
    if (!fs::is_regular_file(script_path, ec)) return {};
    std::string source;
    try {
        source = files::read_bytes(script_path);
    } catch (const Error&) {
        return {};
    }
    const auto names = pysource::function_names(source);
    if (!names) return {};
    std::set<std::string> tests;
    for (const std::string& name : *names) {
        if (name.starts_with("test_")) tests.insert(name);
    }
    return tests;
}

// A path outside `base` is returned in full. Both forms use forward slashes.
std::string _relative_posix_path(const fs::path& path, const fs::path& base) {
    const auto below = path_text::relative_inside(base, path);
    return below ? below->generic_string() : path.generic_string();
}

// Scans the script on each call; norvane_table goes through its own cache instead.
std::string _interface_name_from_case(const Json& project_case) {
    return interface_name(project_case, _test_functions_from_script(_script_file_from_case(project_case)));
}

// The path is taken relative to the parent of the project directory, so the project's own name
// stays in it. With the prefix "svn/tests/" the result is like
// "svn/tests/api_tests/user/test_login.py"; trimming both sides leaves exactly one slash at the
// join.
std::string _svn_script_path_from_case(const Json& project_case, const fs::path& project_dir, const Json& config) {
    const std::string relative =
        _relative_posix_path(_script_file_from_case(project_case), parent_of_directory(project_dir));
    std::string prefix = set_text(member(config, "svn_script_path_prefix"));
    if (prefix.empty()) prefix = set_text(member(config, "script_path_prefix"));
    prefix = text::strip(prefix);
    if (prefix.empty()) return relative;
    return fmt::format("{}/{}", text::rstrip(prefix, "/\\"), text::lstrip(relative, "/"));
}

std::string _steps_from_case_detailed(const Json& project_case, StepAssertion assertion) {
    const Json& raw = member(project_case, "raw_case");
    const Json& test_steps = member(raw, "test_steps");
    // A set test_steps hides steps even when it is not a list; the generated steps below are then
    // used.
    const Json& own_steps = pyvalue::truthy(test_steps) ? test_steps : member(raw, "steps");
    if (own_steps.is_array() && !own_steps.empty()) {
        std::vector<std::string> lines;
        for (std::size_t i = 0; i < own_steps.size(); ++i) {
            lines.push_back(fmt::format("{}. {}", i + 1, pyvalue::str(own_steps[i])));
        }
        return text::join(lines, "\n");
    }
    // Generated steps for a case that lists none. The numbers are part of the texts, so a new step
    // means renumbering those after it.
    std::vector<std::string> lines{
        "1. 准备前置：" + _preconditions_from_case(project_case),
        fmt::format("2. 调用接口 {}/{}", pyvalue::str(member(project_case, "module")),
                    pyvalue::str(member(project_case, "suite"))),
    };
    std::vector<std::string> pieces;
    const Json& params = member(project_case, "params");
    if (pyvalue::truthy(params)) pieces.push_back("params=" + json_text(params));
    const Json& body = member(project_case, "body");
    if (pyvalue::truthy(body)) pieces.push_back("body=" + json_text(body));
    lines.push_back(pieces.empty() ? "3. 不携带额外参数" : "3. 携带参数：" + text::join(pieces, "；"));
    if (assertion == StepAssertion::include) {
        const Json& expected = member(project_case, "expected");
        lines.push_back("4. 断言响应：" + _expected_to_nl(pyvalue::truthy(expected) ? expected : Json::object()));
    }
    return text::join(lines, "\n");
}

NorvaneTable norvane_table(const Json& cases, const Json& config, const fs::path& project_dir) {
    NorvaneTable table;
    const Json& columns = member(config, "columns");
    // These pointers refer to elements of `config`, which has to stay unchanged while the table is
    // built. The list stays empty when no columns are configured, and the standard headers then
    // apply.
    std::vector<const Json*> entries;
    if (columns.is_array() && !columns.empty()) {
        for (const Json& column : columns) entries.push_back(&column);
    }
    if (entries.empty()) {
        table.header.assign(std::begin(NORVANE_HEADERS), std::end(NORVANE_HEADERS));
    } else {
        for (const Json* column : entries) table.header.push_back(pyvalue::str(*column));
    }
    const std::string feature_uri = _norvane_feature_uri(config);
    // One scan per script within a table: the cells come out as if each case read it afresh.
    std::map<fs::path, std::set<std::string>> scanned;
    // Hands out references into the map. They stay valid when later scripts are added, because
    // std::map does not move its elements.
    const auto functions_of = [&](const fs::path& script) -> const std::set<std::string>& {
        auto it = scanned.find(script);
        if (it == scanned.end()) it = scanned.emplace(script, _test_functions_from_script(script)).first;
        return it->second;
    };
    for (const Json& project_case : cases) {
        const auto cells = norvane_cells(project_case, config, project_dir, feature_uri, functions_of);
        std::vector<std::string> row;
        row.reserve(table.header.size());
        for (std::size_t i = 0; i < table.header.size(); ++i) {
            // Only a text entry names a column; any other entry gets an empty cell.
            const bool is_name = entries.empty() || entries[i]->is_string();
            // A configured name that matches none of the cells gives an empty cell, so each row is
            // as wide as the header.
            const auto cell = is_name ? cells.find(table.header[i]) : cells.end();
            row.push_back(cell == cells.end() ? std::string() : cell->second);
        }
        table.rows.push_back(std::move(row));
    }
    return table;
}

std::string norvane_csv(const NorvaneTable& table) {
    std::vector<std::vector<std::string>> records;
    records.reserve(table.rows.size() + 1);
    records.push_back(table.header);
    records.insert(records.end(), table.rows.begin(), table.rows.end());
    return csv_writer::format_rows(records, true, CSV_DIALECT);
}

// One object per row, keyed by header text. When a header repeats, the first column wins, whereas
// the CSV keeps both columns.
Json norvane_rows(const NorvaneTable& table) {
    Json rows = Json::array();
    for (const auto& cells : table.rows) {
        Json row = Json::object();
        for (std::size_t i = 0; i < table.header.size() && i < cells.size(); ++i) {
            if (!row.contains(table.header[i])) row[table.header[i]] = cells[i];
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace vexlorin::case_exporter
