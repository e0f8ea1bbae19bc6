/*
 * Checks a generated pytest project from the command line and prints the findings as text or as
 * JSON. The entry point resolves the two directory options, stops early when either is not a
 * directory, runs the checks and then hands the finished report to one of the two printers. The
 * printers only format: the verdict and every finding are settled in the report before they run.
 * Notices and warnings go to the error stream and the report to the output stream, and the verdict
 * also sets the exit code.
 */
#include "api/analyzer/project/suite_lint.hpp"

#include "api/common/arg_parse.hpp"
#include "api/common/project_config.hpp"
#include "api/common/stdio.hpp"
#include "core/json_text.hpp"
#include "core/text.hpp"

#include <fmt/format.h>

#include <algorithm>

#include <ostream>
#include <system_error>

namespace vexlorin::suite_lint {
namespace {

namespace fs = std::filesystem;

using arg_parse::ValueKind;

// Neither directory option carries its default here: `main` falls back to "api_tests" and "." when
// they are not given.
constexpr arg_parse::OptionDef OPTIONS[] = {
    {.long_name = "--project-dir", .metavar = "PROJECT_DIR", .kind = ValueKind::text,
     .help = "Generated pytest project directory"},
    {.long_name = "--root-dir", .metavar = "ROOT_DIR", .kind = ValueKind::text,
     .help = "Repository root used for root-level pytest collection"},
    {.long_name = "--json", .kind = ValueKind::flag, .help = "Print JSON report"},
};

constexpr arg_parse::Parser PARSER{"vxl api validate", "Validate generated pytest project artifacts", OPTIONS};

// Each line carries its own indentation, because the report writes these lines out unchanged.
constexpr std::string_view RESPONSE_JSON_HINT[] = {
    "    hint: 直接调 resp.json() 会在响应不是 JSON 时抛 ValueError。",
    "          改成走 assert_response(resp, contract, expected, schema) 做断言；",
    "          若必须自行解析，`from api_tests.conftest import safe_json` 然后 `safe_json(resp)`。",
};
constexpr std::string_view CREDENTIAL_HINT = "    hint: 明文凭证不要进 git。把这些字段挪到 api_tests/env.local.yaml，或用环境变量覆盖。";
// A unified project's local overlay is vexlo.local.yaml.
constexpr std::string_view UNIFIED_CREDENTIAL_HINT = "    hint: 明文凭证不要进 git。把这些字段挪到 vexlo.local.yaml，或用环境变量覆盖。";
// A recorded per-session value in an analysis document: a login step fetches a fresh one.
constexpr std::string_view DOCUMENT_SESSION_VALUE_HINT =
    "    hint: CSRF/nonce 值随会话变化，录到的值不要写进分析文档。写成 __TODO_DYNAMIC__，由登录链里的步骤取新值。";
constexpr std::string_view TESTDATA_HINT = "    hint: desc 等字符串若以 [ 或 { 开头,必须加引号——否则 YAML 会当成flow 序列/映射解析而报错。";

constexpr std::size_t EXCERPT_CHARS = 500;

std::string_view status(bool ok) { return ok ? "OK" : "FAIL"; }

// `skipped` is tested before `ok`, so a skipped collection shows its reason and no verdict.
// Captured output appears for a failure only, each stream cut to EXCERPT_CHARS.
void print_collect(std::ostream& out, std::string_view label, const CollectResult& result) {
    if (result.skipped) {
        out << fmt::format("  {}: SKIP ({})\n", label, result.reason);
        return;
    }
    out << fmt::format("  {}: {}\n", label, status(result.ok));
    if (result.ok) return;
    if (!result.stdout_text.empty()) out << fmt::format("    stdout: {}\n", text::slice(result.stdout_text, 0, EXCERPT_CHARS));
    if (!result.stderr_text.empty()) out << fmt::format("    stderr: {}\n", text::slice(result.stderr_text, 0, EXCERPT_CHARS));
}

// Outside text quoted in a finding line: a case file or a test line can be megabytes long.
std::string bounded(std::string_view value) { return text::excerpt(value, EXCERPT_CHARS); }

// `value` with every string in it quoted as a finding line quotes it.
Json bounded_strings(const Json& value) {
    // Recurses through arrays and objects. Numbers, booleans and null come back unchanged; strings
    // are shortened at whatever depth they stand.
    if (value.is_string()) return bounded(value.get_ref<const std::string&>());
    if (!value.is_structured()) return value;
    Json copy = value;
    // Iterating an object visits its values only, so keys keep their full length.
    for (auto& item : copy) item = bounded_strings(item);
    return copy;
}

void print_source_findings(std::ostream& out, std::string_view name, const std::vector<SourceFinding>& findings) {
    out << fmt::format("  {}: {}\n", name, status(findings.empty()));
    for (const SourceFinding& f : findings) out << fmt::format("    {}:{} -> {}\n", f.file, f.line, bounded(f.content));
}

// A directory option made absolute with links and ".." resolved; it need not exist.
fs::path resolved_dir(const std::string& value) {
    // The error-code overloads turn a filesystem failure into a fallback: the option as typed if
    // it cannot be made absolute, or the absolute path normalized by text alone if links cannot be
    // resolved.
    std::error_code ec;
    const fs::path absolute = fs::absolute(value, ec);
    if (ec) return fs::path(value);
    const fs::path resolved = fs::weakly_canonical(absolute, ec);
    return ec ? absolute.lexically_normal() : resolved;
}

}  // namespace

// Prints the sections in a fixed order. The headline uses `report.ok` as given and does not derive
// it from the sections below it.
void _print_report(const ValidationReport& report, std::ostream& out) {
    out << fmt::format("Generated project validation: {}\n", report.ok ? "PASS" : "FAIL");
    out << fmt::format("  project_dir: {}\n", report.project_dir);
    out << fmt::format("  root_dir:    {}\n", report.root_dir);
    out << fmt::format("  pytest.ini:  {} -> {}\n", report.pytest_ini.found ? "OK" : "MISSING", report.pytest_ini.path);
    print_collect(out, "collect(root)", report.collect_from_root);
    print_collect(out, "collect(project)", report.collect_from_project);
    print_source_findings(out, "hardcoded_ids", report.hardcoded_ids);
    print_source_findings(out, "response_json_calls", report.response_json_calls);
    if (!report.response_json_calls.empty()) {
        for (std::string_view line : RESPONSE_JSON_HINT) out << line << '\n';
    }
    out << fmt::format("  env_secrets: {}\n", status(report.env_secrets.empty()));
    for (const CredentialFinding& f : report.env_secrets) out << fmt::format("    {} :: {} -> {}\n", f.file, f.field, bounded(f.value));
    // `env_secrets` mixes findings from settings files with findings from analysis documents; the
    // .json extension tells them apart, and each kind gets its own hint.
    const auto in_document = [](const CredentialFinding& f) { return fs::path(f.file).extension() == ".json"; };
    // `all_of` is true for an empty list, so `front()` is reached only when there is a finding.
    // The first finding alone picks the hint, which relies on settings findings standing ahead of
    // document findings.
    if (!std::all_of(report.env_secrets.begin(), report.env_secrets.end(), in_document)) {
        const bool unified = fs::path(report.env_secrets.front().file).filename() == project_config::CONFIG_FILENAME;
        out << (unified ? UNIFIED_CREDENTIAL_HINT : CREDENTIAL_HINT) << '\n';
    }
    // Tested separately from the block above, so a list with both kinds of finding prints both
    // hints.
    if (std::any_of(report.env_secrets.begin(), report.env_secrets.end(), in_document)) {
        out << DOCUMENT_SESSION_VALUE_HINT << '\n';
    }
    out << fmt::format("  supported_auth_type: {}\n", status(report.supported_auth_type.empty()));
    for (const AuthTypeFinding& f : report.supported_auth_type) {
        out << fmt::format("    {} :: {} = '{}'\n", f.file, f.field, bounded(f.value));
        out << fmt::format("      {}\n", f.hint);
    }
    out << fmt::format("  testdata_yaml: {}\n", status(report.testdata_yaml.empty()));
    for (const TestdataParseFinding& f : report.testdata_yaml) out << fmt::format("    {} -> {}\n", f.file, bounded(f.error));
    if (!report.testdata_yaml.empty()) out << TESTDATA_HINT << '\n';

    const suite_layout::MethodologyReport& methodology = report.case_methodology;
    out << fmt::format("  case_methodology: {}\n", status(methodology.ok));
    // Prints one line of JSON per entry, whatever its type, as long as `suite_layout::to_json`
    // accepts it. Strings are shortened before the dump, so the cut cannot break the JSON syntax.
    // An empty list prints nothing.
    const auto items = [&](std::string_view name, const auto& entries) {
        for (const auto& entry : entries) {
            out << fmt::format("    {}: {}\n", name, json_text::dumps_line(bounded_strings(suite_layout::to_json(entry))));
        }
    };
    items("duplicate_case_ids", methodology.duplicate_case_ids);
    items("vague_expectations", methodology.vague_expectations);
    items("generic_test_data", methodology.generic_test_data);
    items("missing_negative_cases", methodology.missing_negative_cases);
    items("missing_security_cases", methodology.missing_security_cases);
}

const arg_parse::Parser& command_line() { return PARSER; }

// Returns 0 when the report is ok, 1 when a check failed and 2 when a directory is missing, so a
// caller can tell a bad project from a bad invocation.
int main(const std::vector<std::string>& args, const stdio::Io& io) {
    std::ostream& out = io.out;
    std::ostream& err = io.err;
    return arg_parse::run(PARSER, args, out, err, [&](const arg_parse::Parsed& parsed) {
        const fs::path project_dir = resolved_dir(parsed.text("--project-dir").value_or("api_tests"));
        const fs::path root_dir = resolved_dir(parsed.text("--root-dir").value_or("."));
        // With an error code, `is_directory` returns false on failure instead of throwing, so a
        // path that cannot be examined ends in the same message as a missing one.
        std::error_code ec;
        if (!fs::is_directory(project_dir, ec)) {
            stdio::print_error(err, fmt::format("project directory not found: {}", project_dir.string()));
            return 2;
        }
        if (!fs::is_directory(root_dir, ec)) {
            stdio::print_error(err, fmt::format("root directory not found: {}", root_dir.string()));
            return 2;
        }
        const ValidationReport report = suite_lint(project_dir, root_dir);
        // Notices and warnings go to `err`, which leaves `out` holding nothing but the report, so
        // JSON output can be parsed as it is.
        if (const auto in_force = project_config::api_settings_in_force(project_dir); !in_force.notice.empty()) {
            err << in_force.notice << '\n';
        }
        for (const std::string& warning : report.warnings) err << "Warning: " << warning << '\n';
        // Flushed before the report is written, so the warnings come ahead of it when both streams
        // share a terminal.
        err << std::flush;
        if (parsed.flag("--json")) {
            out << json_text::dumps_pretty(to_json(report)) << '\n';
        } else {
            _print_report(report, out);
        }
        out << std::flush;
        return report.ok ? 0 : 1;
    });
}

}  // namespace vexlorin::suite_lint
