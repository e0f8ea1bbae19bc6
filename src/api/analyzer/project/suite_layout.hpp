#pragma once

#include "core/config_io.hpp"
#include "core/json_text.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The case files of a generated API project (one YAML list of cases per suite under
// `<module>/testdata/<suite>.yaml`), their stable export ids, the case summary and the
// methodology scan of the cases.
namespace vexlorin::suite_layout {

// One loaded case. `raw_case` is the case mapping as read; the other fields are derived from
// it and from the file's place.
struct ProjectCase {
    std::string export_id;    // TC-<MODULE>-<SUITE>-<index, at least 3 digits>, unique in the project
    std::string module;       // name of the directory holding `testdata`
    std::string suite;        // file name without its last extension
    std::string source_file;  // the project directory as given, joined with the file's path below it
    std::int64_t index = 0;   // 1-based position in its file
    Json case_id;             // as written; the index when absent
    std::string desc;         // text form; empty for an empty-like value
    std::string test_type;    // text form, trimmed and lower-cased
    bool requires_auth = true;
    Json params;                       // null when absent
    Json body;                         // null when absent
    Json expected = Json::object();    // an empty mapping when absent or empty-like
    Json raw_case = Json::object();
};

// Counts of a list of cases; the mappings hold only keys that occur, in code-point order.
struct CaseSummary {
    std::size_t total_cases = 0;
    std::map<std::string, std::size_t> modules;
    std::map<std::string, std::size_t> test_types;  // "unknown" for an empty test_type
    std::map<std::string, std::size_t> auth_split;  // "auth" / "unauth"
};

// A case listed by the methodology scan; `expected` is written only for vague expectations.
struct CaseEntry {
    std::string file;
    std::string suite;  // suite key "<module>/<suite>"
    Json case_id;
    std::string export_id;
    std::string desc;
    std::optional<Json> expected;
};

// A case id used more than once in one suite group.
struct DuplicateEntry {
    std::string suite;
    std::string case_id;  // the id's text form
    std::string file;     // source file of its first case
    std::vector<std::string> export_ids;
};

// A suite group that lacks a kind of case.
struct SuiteEntry {
    std::string suite;
    std::string file;  // source file of the group's first case
    std::string message;
};

struct MethodologyReport {
    bool ok = true;  // all five lists empty
    CaseSummary summary;
    std::vector<CaseEntry> vague_expectations;
    std::vector<CaseEntry> generic_test_data;
    std::vector<DuplicateEntry> duplicate_case_ids;
    std::vector<SuiteEntry> missing_negative_cases;
    std::vector<SuiteEntry> missing_security_cases;
};

// Every entry named "*.yaml" directly inside a directory named `testdata` at any depth below
// `project_dir` (directories themselves excluded, links to directories not followed), sorted
// component by component; empty when `project_dir` is not a directory.
std::vector<std::filesystem::path> iter_testdata_files(const std::filesystem::path& project_dir);
// The analysis documents of the project `project_dir`: the regular files named "*.json" in the
// `.brantiq` directory beside it, but enrich_report.json, sorted; empty when there is none.
std::vector<std::filesystem::path> analysis_document_files(const std::filesystem::path& project_dir);

// One case file as read: its document, or the YAML reader's error when the reader rejects it.
struct CaseFile {
    std::filesystem::path path;
    Json document;                               // the file's value, an empty list for a blank file
    std::optional<config_io::YamlError> error;  // set when the reader rejected the file
    std::optional<std::string> unreadable{};     // why it could not be read or decoded (UnreadableFiles::keep)
};

// What read_case_files does with a file it cannot read or that is not UTF-8 text.
enum class UnreadableFiles { raise, keep };

// Every case file of `project_dir` read once, in discovery order. Read and UTF-8 errors pass
// through, or with UnreadableFiles::keep are kept in the file's `unreadable`.
std::vector<CaseFile> read_case_files(const std::filesystem::path& project_dir,
                                      UnreadableFiles unreadable = UnreadableFiles::raise);

// "TC-" + slug(`module`) + "-" + slug(`suite`) + "-" + `index` zero-padded to 3 digits; a slug
// keeps ASCII letters and digits, upper-cased, with "_" for each run of anything else, and is
// "CASE" when nothing is left.
std::string build_export_case_id(std::string_view module, std::string_view suite, std::int64_t index);

// The cases of all case files of `project_dir`, file by file in discovery order. Files the YAML
// reader rejects are skipped. Throws InvalidInput "<file> must contain a YAML list of cases."
// and "<file> case #<n> must be a mapping."; read and UTF-8 errors of a file pass through.
// Export ids that would repeat (two modules or suites whose names slug alike) are made unique:
// the later module's (or suite's) slug gets "_2", "_3", ...
std::vector<ProjectCase> load_project_cases(const std::filesystem::path& project_dir);
// The same over files already read; unreadable ones are skipped.
std::vector<ProjectCase> load_project_cases(const std::vector<CaseFile>& files);
// One "warning: ..." line per module or suite whose export ids load_project_cases changed so
// that they do not repeat an earlier one's.
std::vector<std::string> export_id_warnings(const std::vector<CaseFile>& files);

// Counts of `cases` by module, test type and the need for a login.
CaseSummary summarize_project_cases(const std::vector<ProjectCase>& cases);

// Vague expectations, generic test data, duplicate ids and suites without a negative or an
// unauthenticated case, over the cases of `project_dir`; loader errors pass through.
MethodologyReport scan_case_methodology(const std::filesystem::path& project_dir);
// The same over files already read.
MethodologyReport scan_case_methodology(const std::vector<CaseFile>& files);

// The records as their string-keyed documents, keys in their fixed order.
Json to_json(const ProjectCase& project_case);
Json to_json(const CaseSummary& summary);
Json to_json(const CaseEntry& entry);
Json to_json(const DuplicateEntry& entry);
Json to_json(const SuiteEntry& entry);
Json to_json(const MethodologyReport& report);

// The path text of `dir` / `relative` as pathlib writes it: "." and empty components dropped,
// so "." / "a/b" is "a/b" and "./x/" / "a" is "x/a".
std::string join_path_text(const std::filesystem::path& dir, const std::filesystem::path& relative);

enum class FindMode { all, first };

// Entries at any depth below `dir` whose name matches the fnmatch `pattern` (directories
// included), links to directories not followed, unlistable directories passed over, sorted
// component by component; with FindMode::first the walk ends at its first match. Paths are
// join_path_text(`dir`, the entry's place below it).
std::vector<std::filesystem::path> find_entries(const std::filesystem::path& dir, std::string_view pattern,
                                                FindMode mode = FindMode::all);

}  // namespace vexlorin::suite_layout
