#pragma once

#include "api/analyzer/project/suite_layout.hpp"
#include "api/common/arg_parse.hpp"
#include "api/common/project_config.hpp"
#include "api/common/stdio.hpp"
#include "core/json_text.hpp"

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The static lint of a generated API test project: nine pass/fail checks folded into one
// validation report, and the `vxl api validate` command that prints it.
namespace vexlorin::suite_lint {

// One collection run of pytest, or the skipped form when the project has no test files yet.
struct CollectResult {
    bool ok = true;
    bool skipped = false;
    std::string cwd;
    std::string command;            // run form: the arguments joined with blanks
    std::string reason;             // skipped form
    std::optional<int> returncode;  // none when skipped
    std::string stdout_text;        // trimmed
    std::string stderr_text;        // trimmed
};

// A line of a source file (`line` from 1, `content` trimmed).
struct SourceFinding {
    std::string file;
    std::int64_t line = 0;
    std::string content;
};

// A source scan's findings and the files it could not read ("<path>: <why>; skipped").
struct SourceScan {
    std::vector<SourceFinding> findings;
    std::vector<std::string> warnings;
};

// A credential in clear in env.yaml or a unified project's vexlo.yaml (`value` always "***"), or a
// finding about the file itself (`field` "parse_error", "(document)", "api" or "[api.]auth") whose
// `value` never quotes the file's text.
struct CredentialFinding {
    std::string file;
    std::string field;
    std::string value;
};

struct AuthTypeFinding {
    std::string file;
    std::string field;  // "auth.type"; "api.auth.type" in a unified project's vexlo.yaml
    std::string value;  // trimmed, lower case
    std::string hint;
};

// A case file the YAML reader rejects, with the first line of its message.
struct TestdataParseFinding {
    std::string file;
    std::string error;
};

struct PytestIni {
    bool found = false;
    std::string path;
};

struct ValidationReport {
    bool ok = true;
    std::string project_dir;
    std::string root_dir;
    PytestIni pytest_ini;
    CollectResult collect_from_root;
    CollectResult collect_from_project;
    std::vector<SourceFinding> hardcoded_ids;
    std::vector<SourceFinding> response_json_calls;
    std::vector<CredentialFinding> env_secrets;  // the settings file's findings, then the analysis documents'
    std::vector<AuthTypeFinding> supported_auth_type;
    std::vector<TestdataParseFinding> testdata_yaml;
    suite_layout::MethodologyReport case_methodology;
    std::vector<std::string> warnings;  // files the source scans skipped; not part of the JSON form
};

inline constexpr std::string_view SKIP_REASON = "no test_*.py files yet (run brantiq-gen-script first)";

// Entries named "*.py" at any depth below `project_dir`, sorted component by component.
std::vector<std::filesystem::path> _iter_python_files(const std::filesystem::path& project_dir);
// Whether an entry named "test_*.py" lies at any depth below `project_dir`.
bool _has_test_files(const std::filesystem::path& project_dir);
// `python` -m pytest --collect-only -q in `cwd` (UTF-8 forced in the child's environment), or
// the skipped form without `has_tests`; a failed result without a return code when `cwd` is not
// a directory. Throws Error when the child cannot be started.
CollectResult _run_collect(const std::filesystem::path& cwd, bool has_tests, const std::string& python);

// Quoted paths and id assignments holding a number of five or more digits, in every source file.
SourceScan _scan_for_hardcoded_ids(const std::filesystem::path& project_dir);
// ".json(" called on a response in test modules and modules below apis/ (conftest.py excepted).
SourceScan _scan_for_response_json_calls(const std::filesystem::path& project_dir);

// Whether `key` names a user name or password and `value` is not empty, a placeholder or a
// "{template}".
bool _looks_like_credential(std::string_view key, std::string_view value);
// The committed API settings of `project_dir`: its env.yaml, else the `api:` block of the unified
// project's vexlo.yaml above it; machine-local overlays left out, read once.
project_config::ApiSettingsRead _read_committed_settings(const std::filesystem::path& project_dir,
                                                         const project_config::SettingsDisk& disk = {});
// Credentials in clear in the committed settings: recorded CSRF and nonce values, login-step bodies
// (multi_step only), then accounts (a unified project's `api:` block, then its accounts). A file the
// YAML reader rejects or that is not UTF-8, or whose document or auth block is not a mapping, gives
// one finding about the file instead; other read errors are thrown.
std::vector<CredentialFinding> _scan_env_for_secrets(const project_config::ApiSettingsRead& settings);
std::vector<CredentialFinding> _scan_env_for_secrets(const std::filesystem::path& project_dir);
// Recorded CSRF, XSRF and nonce values in the per-API `headers` of the analysis documents of
// `project_dir` (suite_layout::analysis_document_files), in the form of the settings findings:
// `field` "apis[<i>].headers.<name>", `value` "***"; placeholders pass, and a file that is not a
// JSON document is left to its readers.
std::vector<CredentialFinding> _scan_documents_for_session_bound_values(const std::filesystem::path& project_dir);
// An auth.type of the committed settings other than multi_step, none or empty.
std::vector<AuthTypeFinding> _scan_env_for_unsupported_auth_type(const project_config::ApiSettingsRead& settings);
std::vector<AuthTypeFinding> _scan_env_for_unsupported_auth_type(const std::filesystem::path& project_dir);
// pytest.ini of `project_dir`, else of `root_dir`; (false, the project's path) when neither exists.
PytestIni _detect_pytest_ini(const std::filesystem::path& project_dir, const std::filesystem::path& root_dir);
// The case files the YAML reader rejects, and those that cannot be read or are not UTF-8.
std::vector<TestdataParseFinding> _scan_malformed_testdata(const std::filesystem::path& project_dir);
// The same over case files already read.
std::vector<TestdataParseFinding> _scan_malformed_testdata(const std::vector<suite_layout::CaseFile>& files);

// Runs the nine checks on `project_dir` (static scans first, then the two collection runs with
// `python`, empty meaning the toolkit's interpreter for `root_dir`). Paths are used as given.
// Case and settings files that cannot be read or decoded are findings of their checks; errors
// of the case loader, an unreadable settings file and a collection child that cannot start pass
// through.
// The settings are read once, through `disk`.
ValidationReport suite_lint(const std::filesystem::path& project_dir, const std::filesystem::path& root_dir,
                            const std::string& python = {}, const project_config::SettingsDisk& disk = {});

// The report with its keys in their fixed order.
Json to_json(const ValidationReport& report);
Json to_json(const CollectResult& result);

// The console form of `report`.
void _print_report(const ValidationReport& report, std::ostream& out);

// The declarations of the command line: its options and their help.
const arg_parse::Parser& command_line();

// The command line of `vxl api validate` with the given streams; returns the exit status.
int main(const std::vector<std::string>& args, const stdio::Io& io);

}  // namespace vexlorin::suite_lint
