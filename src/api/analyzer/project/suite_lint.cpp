/*
 * Runs the checks on a test project one after another and folds them into a single verdict and its
 * JSON form. The source checks find Python files through one directory walk, read each file as
 * lines and keep those a regular expression accepts; files that cannot be read become warnings,
 * which leave the verdict alone. Settings and case files are read once and handed to the checks
 * that need them. Last, pytest collects the tests from the root and from the project directory in
 * child processes. A failed check does not stop the later ones.
 */
#include "api/analyzer/project/suite_lint.hpp"

#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/process.hpp"
#include "core/regex.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"

#include <fmt/format.h>

#include <set>
#include <system_error>

namespace vexlorin::suite_lint {
namespace {

namespace fs = std::filesystem;

// A quoted path with a segment of five or more digits that ends at a slash or a quote:
// "/notes/12345/likes" matches, "/notes/1234" is too short, and in "/notes/12345?x=1" the number
// is followed by neither.
const regex::Regex& _HARDCODED_PATH_ID_RE() {
    static const regex::Regex re(R"(["\'][^"\']*/\d{5,}(?:/|["\']))");
    return re;
}

// No "=" is required: user_id = 12345 and "id": 12345 both match. The gap may not cross a "#", so
// a number in a trailing comment is ignored, and my_user_id does not match because an underscore
// leaves no word boundary before user_id.
const regex::Regex& _HARDCODED_ID_ASSIGN_RE() {
    static const regex::Regex re(R"(\b(?:note_id|post_id|user_id|resource_id|id)\b[^#\n]*\b\d{5,}\b)");
    return re;
}

// Matches a name containing "resp" directly before the call, such as resp.json( or
// login_response.json(; data.json( passes.
const regex::Regex& _RESPONSE_JSON_CALL_RE() {
    static const regex::Regex re(R"(\b\w*(?:resp|response)\w*\.json\()");
    return re;
}

// Child output as text: undecodable bytes replaced, CR LF and CR read as LF, trimmed.
std::string decoded_output(std::string_view bytes) {
    std::string lossy = text::decode_lossy(bytes);
    std::string out;
    out.reserve(lossy.size());
    for (std::size_t i = 0; i < lossy.size(); ++i) {
        if (lossy[i] == '\r') {
            out.push_back('\n');
            // Steps over the LF of a CR LF pair, or one line end would become two: "a\r\n\rb"
            // gives "a\n\nb".
            if (i + 1 < lossy.size() && lossy[i + 1] == '\n') ++i;
        } else {
            out.push_back(lossy[i]);
        }
    }
    return text::strip(out);
}

// The lines of a source file, or the reason it cannot be scanned. The byte-order mark stays
// in line 1, as a strict UTF-8 read leaves it.
std::optional<std::vector<std::string>> source_lines(const fs::path& path, std::vector<std::string>& warnings) {
    // With an error code, a failed file lookup counts as not a regular file and gives a warning
    // instead of an exception. Directories named like a module end here too.
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        warnings.push_back(fmt::format("{}: not a regular file; skipped", path.string()));
        return std::nullopt;
    }
    std::string bytes;
    try {
        bytes = files::read_bytes(path);
    } catch (const FileError& e) {
        warnings.push_back(fmt::format("{}; skipped", e.what()));
        return std::nullopt;
    }
    if (!text::is_valid_utf8(bytes)) {
        warnings.push_back(fmt::format("{}: not valid UTF-8; skipped", path.string()));
        return std::nullopt;
    }
    return text::splitlines(bytes);
}

// Appends a finding for every line of `path` that `is_finding` accepts.
template <class Pred>
void scan_lines(const fs::path& path, SourceScan& scan, const Pred& is_finding) {
    const auto lines = source_lines(path, scan.warnings);
    if (!lines) return;
    for (std::size_t i = 0; i < lines->size(); ++i) {
        const std::string& line = (*lines)[i];
        if (is_finding(line)) {
            scan.findings.push_back({.file = path.string(), .line = static_cast<std::int64_t>(i + 1), .content = text::strip(line)});
        }
    }
}

// Test modules anywhere and modules below the project's apis/ directory.
bool in_response_scope(const fs::path& path, const fs::path& project_dir) {
    const std::string name = path.filename().string();
    if (name.starts_with("test_")) return true;
    // The walk returns paths without "." components, so the base has to be normalized in the same
    // way: for project "./x" the file is x/apis/a.py, and against "x" it becomes apis/a.py.
    fs::path relative = path.lexically_relative(suite_layout::join_path_text(project_dir, ""));
    if (relative.empty() || *relative.begin() == "..") relative = path;
    const auto first = relative.begin();
    // apis must be the first component with something after it: apis/users.py is in scope,
    // lib/apis/users.py is not.
    return first != relative.end() && *first == "apis" && std::next(first) != relative.end();
}

Json findings_entry(bool ok, Json findings) {
    Json entry = Json::object();
    entry["ok"] = ok;
    entry["findings"] = std::move(findings);
    return entry;
}

template <class T, class F>
Json list_json(const std::vector<T>& items, const F& one) {
    Json out = Json::array();
    for (const T& item : items) out.push_back(one(item));
    return out;
}

}  // namespace

std::vector<fs::path> _iter_python_files(const fs::path& project_dir) {
    return suite_layout::find_entries(project_dir, "*.py");
}

bool _has_test_files(const fs::path& project_dir) {
    return !suite_layout::find_entries(project_dir, "test_*.py", suite_layout::FindMode::first).empty();
}

CollectResult _run_collect(const fs::path& cwd, bool has_tests, const std::string& python) {
    CollectResult result{.cwd = cwd.string()};
    // Comes before the directory check, so without tests a missing `cwd` is not reported. `ok`
    // keeps its default of true, and a project that has no tests yet does not fail.
    if (!has_tests) {
        result.skipped = true;
        result.reason = std::string(SKIP_REASON);
        return result;
    }
    const std::vector<std::string> argv{python, "-m", "pytest", "--collect-only", "-q"};
    std::error_code ec;
    if (!fs::is_directory(cwd, ec)) {
        // Nothing can be collected from a directory that is not there: the check fails, the
        // lint goes on.
        result.ok = false;
        result.command = text::join(argv, " ");
        result.stderr_text = fmt::format("directory not found: {}", cwd.string());
        return result;
    }
    process::RunOptions options;
    options.cwd = cwd;
    // The package directory as `vxl run` gives it, so the project's conftest imports vexlorin
    // also when vxl is not on PATH.
    options.env = {{"PYTHONIOENCODING", "utf-8"}, {"PYTHONUTF8", "1"},
                   {"PYTHONPATH", settings::python_path_with_package()}};
    const process::RunResult run = process::run(argv, options);
    // pytest also exits non-zero (5) when it collects nothing, so a test_*.py without any tests
    // fails the check; `has_tests` looks at file names alone.
    result.ok = run.exit_code == 0;
    result.command = text::join(argv, " ");
    result.returncode = run.exit_code;
    result.stdout_text = decoded_output(run.out);
    result.stderr_text = decoded_output(run.err);
    return result;
}

SourceScan _scan_for_hardcoded_ids(const fs::path& project_dir) {
    SourceScan scan;
    for (const fs::path& path : _iter_python_files(project_dir)) {
        scan_lines(path, scan, [](const std::string& line) {
            // Either pattern is enough, so a line matching both is still one finding.
            return _HARDCODED_PATH_ID_RE().search_valid(line) || _HARDCODED_ID_ASSIGN_RE().search_valid(line);
        });
    }
    return scan;
}

SourceScan _scan_for_response_json_calls(const fs::path& project_dir) {
    SourceScan scan;
    for (const fs::path& path : _iter_python_files(project_dir)) {
        // conftest.py is left out at any depth, also below apis/, ahead of the scope test.
        if (path.filename() == "conftest.py" || !in_response_scope(path, project_dir)) continue;
        scan_lines(path, scan, [](const std::string& line) { return _RESPONSE_JSON_CALL_RE().search_valid(line).has_value(); });
    }
    return scan;
}

ValidationReport suite_lint(const fs::path& project_dir, const fs::path& root_dir, const std::string& python,
                            const project_config::SettingsDisk& disk) {
    ValidationReport report;
    report.project_dir = project_dir.string();
    report.root_dir = root_dir.string();
    report.pytest_ini = _detect_pytest_ini(project_dir, root_dir);
    SourceScan ids = _scan_for_hardcoded_ids(project_dir);
    SourceScan json_calls = _scan_for_response_json_calls(project_dir);
    report.hardcoded_ids = std::move(ids.findings);
    report.response_json_calls = std::move(json_calls.findings);
    const project_config::ApiSettingsRead settings = _read_committed_settings(project_dir, disk);
    report.env_secrets = _scan_env_for_secrets(settings);
    // The analysis documents beside the project are committed with it too.
    for (CredentialFinding& finding : _scan_documents_for_session_bound_values(project_dir)) {
        report.env_secrets.push_back(std::move(finding));
    }
    report.supported_auth_type = _scan_env_for_unsupported_auth_type(settings);
    // The case-file check and the methodology scan share one reading of the case files.
    const std::vector<suite_layout::CaseFile> case_files =
        suite_layout::read_case_files(project_dir, suite_layout::UnreadableFiles::keep);
    // Files that could not be read were kept with their error: they become findings here, while
    // the case loader behind the next call skips them. That loader still throws for a file that is
    // valid YAML but not a list of mappings.
    report.testdata_yaml = _scan_malformed_testdata(case_files);
    report.case_methodology = suite_layout::scan_case_methodology(case_files);

    // Both scans walk the same files: each skipped file is named once.
    std::set<std::string> seen;
    for (const auto* warnings : {&ids.warnings, &json_calls.warnings}) {
        for (const std::string& warning : *warnings) {
            if (seen.insert(warning).second) report.warnings.push_back(warning);
        }
    }

    // Looks in the project directory for both runs, the one from the root included.
    const bool has_tests = _has_test_files(project_dir);
    const std::string interpreter = python.empty() ? settings::python_executable(root_dir) : python;
    // The same question is put from two working directories, as imports and the pytest.ini lookup
    // can depend on where pytest starts.
    report.collect_from_root = _run_collect(root_dir, has_tests, interpreter);
    report.collect_from_project = _run_collect(project_dir, has_tests, interpreter);

    report.ok = report.pytest_ini.found && report.collect_from_root.ok && report.collect_from_project.ok &&
                report.hardcoded_ids.empty() && report.response_json_calls.empty() && report.env_secrets.empty() &&
                report.supported_auth_type.empty() && report.testdata_yaml.empty() && report.case_methodology.ok;
    return report;
}

Json to_json(const CollectResult& result) {
    Json out = Json::object();
    out["ok"] = result.ok;
    // The two forms differ in keys: a skipped run has skipped and reason but no command, while a
    // real run or a missing directory has command. returncode is null for a skipped run and for a
    // missing directory.
    if (result.skipped) {
        out["skipped"] = true;
        out["cwd"] = result.cwd;
        out["reason"] = result.reason;
    } else {
        out["cwd"] = result.cwd;
        out["command"] = result.command;
    }
    out["returncode"] = json_text::or_null(result.returncode);
    out["stdout"] = result.stdout_text;
    out["stderr"] = result.stderr_text;
    return out;
}

Json to_json(const ValidationReport& report) {
    const auto source = [](const SourceFinding& f) {
        Json out = Json::object();
        out["file"] = f.file;
        out["line"] = f.line;
        out["content"] = f.content;
        return out;
    };
    const auto credential = [](const CredentialFinding& f) {
        Json out = Json::object();
        out["file"] = f.file;
        out["field"] = f.field;
        out["value"] = f.value;
        return out;
    };
    const auto auth_type = [](const AuthTypeFinding& f) {
        Json out = Json::object();
        out["file"] = f.file;
        out["field"] = f.field;
        out["value"] = f.value;
        out["hint"] = f.hint;
        return out;
    };
    const auto testdata = [](const TestdataParseFinding& f) {
        Json out = Json::object();
        out["file"] = f.file;
        out["error"] = f.error;
        return out;
    };
    Json checks = Json::object();
    Json ini = Json::object();
    ini["ok"] = report.pytest_ini.found;
    ini["path"] = report.pytest_ini.path;
    checks["pytest_ini"] = std::move(ini);
    checks["collect_from_root"] = to_json(report.collect_from_root);
    checks["collect_from_project"] = to_json(report.collect_from_project);
    // ok is derived from the list being empty, so the two cannot disagree.
    checks["hardcoded_ids"] = findings_entry(report.hardcoded_ids.empty(), list_json(report.hardcoded_ids, source));
    checks["response_json_calls"] =
        findings_entry(report.response_json_calls.empty(), list_json(report.response_json_calls, source));
    checks["env_secrets"] = findings_entry(report.env_secrets.empty(), list_json(report.env_secrets, credential));
    checks["supported_auth_type"] =
        findings_entry(report.supported_auth_type.empty(), list_json(report.supported_auth_type, auth_type));
    checks["testdata_yaml"] = findings_entry(report.testdata_yaml.empty(), list_json(report.testdata_yaml, testdata));
    // Carries its own five lists and a summary beside ok, where the other list checks have a
    // single findings array.
    checks["case_methodology"] = suite_layout::to_json(report.case_methodology);

    Json out = Json::object();
    out["ok"] = report.ok;
    out["project_dir"] = report.project_dir;
    out["root_dir"] = report.root_dir;
    out["checks"] = std::move(checks);
    return out;
}

}  // namespace vexlorin::suite_lint
