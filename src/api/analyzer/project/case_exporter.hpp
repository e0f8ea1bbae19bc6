#pragma once

#include "api/common/arg_parse.hpp"
#include "api/common/stdio.hpp"
#include "core/json_text.hpp"

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// Export views of the YAML cases of a generated API test project: the JSON document, the
// Markdown table, the generic CSV, the summary page and the norvane import rows.
namespace vexlorin::case_exporter {

// The five format names `export_cases` accepts, in the order the command offers them.
inline constexpr std::string_view EXPORT_FORMATS[] = {"markdown", "json", "csv", "summary", "norvane"};

// Columns of the generic CSV.
inline constexpr std::string_view CSV_HEADERS[] = {"Case ID", "Title",         "Module", "Suite",
                                                   "Priority", "Type",         "Auth",   "Preconditions",
                                                   "Steps",   "Expected",      "Remarks"};
// The last column of the CSV and of the Markdown and summary case tables when a case file says
// whether an expectation was recorded or assumed.
inline constexpr std::string_view CSV_BASIS_HEADER = "Expectation Basis";

// Default columns of the norvane import rows.
inline constexpr std::string_view NORVANE_HEADERS[] = {"expectOutput", "featureUri",    "interfaceName",
                                                       "name",         "number",        "preparation",
                                                       "svnScriptPath", "testStep"};

// Text forms of case values.

// `value` as one-line JSON with sorted keys, ", " and ": ", non-ASCII kept.
std::string json_text(const Json& value);
// `value` as JSON indented by 2, keys in stored order, non-ASCII kept.
std::string indented_json(const Json& value);

// Views over loaded project cases (`cases`: a list of project case records).

// {"summary": `summary`, "cases": [...]} with nine members per case.
Json cases_document(const Json& cases, const Json& summary);
// The case table page of `document` (as cases_document builds it).
std::string markdown_page(const Json& document);
// The generic CSV, beginning with U+FEFF.
std::string generic_csv(const Json& cases);
// The summary page.
std::string summary_page(const Json& cases);

// Views of the project in `project_dir`, loaded afresh on every call.
Json format_cases_as_json(const std::filesystem::path& project_dir);
std::string format_cases_as_markdown(const std::filesystem::path& project_dir);
std::string format_cases_as_csv(const std::filesystem::path& project_dir);
std::string format_cases_as_summary(const std::filesystem::path& project_dir);

// Cells shared by the views and the import rows; `project_case` is one project case record.
std::string _priority_from_case(const Json& project_case);
std::string _preconditions_from_case(const Json& project_case);
std::string _steps_from_case(const Json& project_case);
// "" for an empty value, else its JSON text.
std::string _expected_as_text(const Json& expected);

// Norvane import rows.

// The `norvane` block of the first brantiq.yaml (beside `project_dir`, in it, in the working
// directory) that holds one as a mapping; an empty mapping when none does. Throws InvalidInput
// for a candidate that is not UTF-8 or whose document is not a mapping.
Json _load_norvane_config(const std::filesystem::path& project_dir);
std::string _norvane_feature_uri(const Json& config);
// The expected block of a case as Chinese prose.
std::string _expected_to_nl(const Json& expected);
// Where the test script of `project_case` lies (whether or not it exists).
std::filesystem::path _script_file_from_case(const Json& project_case);
// Names of the functions named test_* defined anywhere in `script_path`; empty when it is
// missing, unreadable, not UTF-8 or not valid Python.
std::set<std::string> _test_functions_from_script(const std::filesystem::path& script_path);
// `path` below `base` with "/" separators, or `path` unchanged when it is not below it.
std::string _relative_posix_path(const std::filesystem::path& path, const std::filesystem::path& base);
std::string _interface_name_from_case(const Json& project_case);
std::string _svn_script_path_from_case(const Json& project_case, const std::filesystem::path& project_dir,
                                       const Json& config);

enum class StepAssertion { include, omit };
// The numbered step lines of `project_case`, its own steps when it lists any.
std::string _steps_from_case_detailed(const Json& project_case, StepAssertion assertion = StepAssertion::include);

struct NorvaneTable {
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;  // one cell per header entry
};

// The import table of loaded `cases` under the block `config` of the project `project_dir`.
NorvaneTable norvane_table(const Json& cases, const Json& config, const std::filesystem::path& project_dir);
// The import CSV text (U+FEFF, "\n" record ends) of `table`.
std::string norvane_csv(const NorvaneTable& table);
// One mapping per row, column to cell, a repeated column once at its first place.
Json norvane_rows(const NorvaneTable& table);

NorvaneTable _build_norvane_rows(const std::filesystem::path& project_dir);
std::string format_cases_as_norvane_csv(const std::filesystem::path& project_dir);
Json build_norvane_payload(const std::filesystem::path& project_dir);

// Export command.

// What to do when `project_dir` holds no case file (testdata/*.yaml) while analysis documents
// (.brantiq/*.json beside it) exist: one line naming both; nullopt otherwise.
std::optional<std::string> missing_cases_hint(const std::filesystem::path& project_dir);

// Writes the view `output_format` names to `output_path` (parents created first) and returns
// it. Throws InvalidInput "Unsupported output format: <name>" for another name; an existing file
// is left as it was when rendering fails.
std::filesystem::path export_cases(const std::filesystem::path& project_dir, std::string_view output_format,
                                   const std::filesystem::path& output_path);

// The declarations of the command line: its options and their help.
const arg_parse::Parser& command_line();

// The router's entry for `export`.
int main(const std::vector<std::string>& args, const stdio::Io& io);

}  // namespace vexlorin::case_exporter
