// Session resolution, contract defaults from env.yaml and the `analyze diff` command line.
#include "api/analyzer/baseline_compare.hpp"

#include "api/common/cli_args.hpp"
#include "api/common/stdio.hpp"
#include "core/config_io.hpp"
#include "core/files.hpp"
#include "core/pyvalue.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <ostream>

namespace vexlorin::baseline_compare {
namespace {

constexpr std::string_view PROGRAM = "vxl api analyze diff";
constexpr std::string_view DEFAULT_ENV_YAML = "api_tests/env.yaml";

// The optional fields keep "not given" apart from "given but empty", a difference that run acts
// on.
struct CommandLine {
    std::string db = std::string(db::DEFAULT_DB_PATH);
    std::int64_t baseline_session = 0;
    std::string run_session = "latest";
    std::string env_yaml = std::string(DEFAULT_ENV_YAML);
    std::optional<std::string> code_path{};
    std::optional<std::string> success_value{};
    std::optional<std::string> output{};
};

// The options are bound to the fields of `line` by reference, so it must stay alive until parsing
// is done.
void define_options(CLI::App& app, CommandLine& line) {
    app.add_option("--db", line.db, "SQLite recording DB path")->capture_default_str();
    app.add_option("--baseline-session", line.baseline_session, "Baseline (human) session ID")->required();
    app.add_option("--run-session", line.run_session,
                   "Run session ID, name, or 'latest' (default) for newest run-* session")
        ->capture_default_str();
    app.add_option("--env-yaml", line.env_yaml,
                   "env.yaml 路径,用来读取 response_contract 默认 code_path / success_value(默认 api_tests/env.yaml)")
        ->type_name("PATH")
        ->capture_default_str();
    app.add_option("--code-path", line.code_path, "Business code dot-path; 不传时从 --env-yaml 读取,兜底 'code'");
    app.add_option("--success-value", line.success_value, "Business code success value; 不传时从 --env-yaml 读取,兜底 0");
    app.add_option("-o,--output", line.output, "Write JSON report to this path instead of stdout")->type_name("PATH");
}

// A mapping's value under `key` when it is a non-empty mapping, else an empty mapping.
Json block_of(const Json& doc, std::string_view key) {
    if (!doc.is_object()) return Json::object();
    const auto it = doc.find(key);
    if (it == doc.end() || !it->is_object() || it->empty()) return Json::object();
    return *it;
}

// Falsy values such as null, an empty string or 0 give the fallback just as a missing key does.
std::string text_or(const Json& block, std::string_view key, std::string_view fallback) {
    const auto it = block.find(key);
    if (it == block.end() || !pyvalue::truthy(*it)) return std::string(fallback);
    return pyvalue::str(*it);
}

// Values from the command line take precedence over those from env.yaml. Only DiffError becomes a
// message and status 1 here; other exceptions pass through to the caller.
int run(const CommandLine& line, std::ostream& out, std::ostream& err) {
    const ResponseContract defaults = _load_response_contract_defaults(line.env_yaml);
    ResponseContract contract = defaults;
    if (line.code_path) {
        // An explicitly empty --code-path removes the code path instead of keeping the one from
        // env.yaml.
        contract.code_path = line.code_path->empty() ? std::nullopt : line.code_path;
    }
    if (line.success_value) contract.success_value = _parse_success_value_cli(line.success_value);

    Json report;
    try {
        report = diff_sessions(line.db, line.baseline_session, line.run_session, contract);
    } catch (const DiffError& e) {
        err << fmt::format("Error: {}\n", e.what()) << std::flush;
        return 1;
    }
    const std::string text = json_text::dumps_pretty(report);
    if (line.output && !line.output->empty()) {
        // The report goes only where --output points, written whole (no trailing newline).
        files::write_text_file(*line.output, text);
        out << fmt::format("Report written to: {}\n", *line.output) << std::flush;
    } else {
        out << text << "\n" << std::flush;
    }
    return 0;
}

}  // namespace

// Tried in order: an integer, a string of digits, then `latest` or a name. A session whose name is
// all digits can therefore be reached only by its id. An id is returned without checking that it
// exists; diff_sessions notices when it has no calls.
std::int64_t _resolve_run_session_id(db::Connection& conn, const Json& value) {
    if (value.is_number_integer()) return value.get<std::int64_t>();
    // Null becomes an empty selector, which means the same as `latest`.
    const std::string selector = value.is_string() ? value.get<std::string>() : "";
    if (!value.is_null() && !value.is_string()) {
        throw InvalidInput(fmt::format("run session selector must be an id or a name, not {}", pyvalue::repr(value)));
    }
    if (text::isdecimal(selector)) {
        // An id beyond 64 bits names no session.
        const auto id = pyvalue::parse_int(selector);
        if (!id) throw DiffError("Run session has no API calls; did the proxy recording actually start?");
        return *id;
    }
    // Newest first, with the id deciding between equal timestamps, so the first hit below is the
    // newest session even when several share a name.
    const std::vector<db::Row> rows = conn.query("SELECT id, name FROM sessions ORDER BY created_at DESC, id DESC");
    if (rows.empty()) throw DiffError("No sessions exist in the database.");
    const bool wants_latest = selector.empty() || selector == "latest";
    for (const db::Row& row : rows) {
        const std::string name = row.text("name").value_or("None");
        // `latest` considers only names beginning with `run-`, so a newer baseline recording is
        // not picked by mistake.
        if (wants_latest ? name.starts_with("run-") : name == selector) return row.integer("id").value_or(0);
    }
    if (wants_latest) throw DiffError("No `run-*` session found; run pytest with `record.enabled: true` first.");
    throw DiffError(fmt::format("Session named `{}` not found.", selector));
}

Json diff_sessions(const std::filesystem::path& db_path, std::int64_t baseline_session_id, const Json& run_session,
                   const ResponseContract& contract) {
    std::int64_t run_id = 0;
    std::vector<db::ApiCallRow> baseline_calls;
    std::vector<db::ApiCallRow> run_calls;
    {
        // The inner block limits the connection's lifetime: the calls are collected in vectors,
        // and the connection is gone before the report is built.
        db::Connection conn = db::get_connection(db_path);
        run_id = _resolve_run_session_id(conn, run_session);
        baseline_calls = db::get_api_calls(conn, baseline_session_id);
        run_calls = db::get_api_calls(conn, run_id);
    }
    // The baseline is checked first, so when both sessions are empty the error names the baseline.
    if (baseline_calls.empty()) {
        throw DiffError(fmt::format("Baseline session #{} has no API calls.", baseline_session_id));
    }
    if (run_calls.empty()) throw DiffError("Run session has no API calls; did the proxy recording actually start?");
    Json report = build_report(baseline_calls, run_calls, contract);
    report["baseline_session_id"] = baseline_session_id;
    report["run_session_id"] = run_id;
    return report;
}

// A missing, unreadable or invalid file is not an error and gives a default-constructed contract,
// so the command also works without env.yaml.
ResponseContract _load_response_contract_defaults(const std::filesystem::path& env_yaml_path) {
    std::error_code ec;
    if (!std::filesystem::exists(env_yaml_path, ec)) return {};
    Json doc;
    try {
        doc = config_io::load_yaml(env_yaml_path);
    } catch (const FileError&) {
        return {};
    } catch (const InvalidInput&) {
        return {};
    }
    const Json success = block_of(block_of(doc, "response_contract"), "success");
    // A missing type counts as `http_status`, and then there is neither a code path nor a success
    // value to compare.
    if (text_or(success, "type", "http_status") == "http_status") return {std::nullopt, nullptr};
    const auto value = success.find("success_value");
    // Only a missing success_value becomes 0; an explicit null is kept. A missing or empty
    // code_path becomes `code`.
    return {text_or(success, "code_path", "code"), value == success.end() ? Json(0) : *value};
}

// Gives the text the JSON type it looks like, since a response code 0 is not equal to the string
// "0": `0` becomes an integer, `1.50` the number 1.5, `true` a boolean, and anything else stays a
// string.
Json _parse_success_value_cli(const std::optional<std::string>& raw) {
    if (!raw) return nullptr;
    if (const auto number = pyvalue::parse_int(*raw)) return *number;
    static const regex::Regex DECIMAL(R"(-?\d+\.\d+)");
    // Digits are required on both sides of the point, so `1e3` and `.5` do not reach parse_float
    // and stay text.
    if (DECIMAL.fullmatches(*raw)) {
        if (const auto number = pyvalue::parse_float(*raw)) return *number;
    }
    if (*raw == "true") return true;
    if (*raw == "false") return false;
    return *raw;
}

int run_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    stdio::configure_utf8_stdio();
    CLI::App app{"Diff a pytest run recording against a baseline recording.", std::string(PROGRAM)};
    CommandLine line;
    define_options(app, line);
    // A status means that parsing has already settled the outcome, so `line` is used only when
    // there is none.
    if (const auto status = cli_args::parse(app, PROGRAM, args, out, err)) return *status;
    return run(line, out, err);
}

int main(const std::vector<std::string>& args) { return cli_args::guarded_main(run_command, args); }

}  // namespace vexlorin::baseline_compare
