// Session resolution, contract defaults from env.yaml and the `analyze diff` command line.
#include "api/analyzer/sessions/baseline_compare.hpp"

#include "api/common/arg_parse.hpp"
#include "api/common/project_config.hpp"
#include "api/common/stdio.hpp"
#include "core/config_io.hpp"
#include "core/files.hpp"
#include "core/json_text.hpp"
#include "core/pyvalue.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"

#include <fmt/format.h>

#include <ostream>

namespace vexlorin::baseline_compare {
namespace {

constexpr std::string_view PROGRAM = "vxl api analyze diff";
constexpr std::string_view DEFAULT_ENV_YAML = "api_tests/env.yaml";

using arg_parse::ValueKind;

// Only --baseline-session sets the trailing true, and it is the one option run dereferences
// without a fallback. The others are read through value_or or tested for presence, so they may be
// left out.
constexpr arg_parse::OptionDef OPTIONS[] = {
    {"--db", "", "DB", ValueKind::path, "SQLite recording DB path"},
    {"--baseline-session", "", "BASELINE_SESSION", ValueKind::integer, "Baseline (human) session ID", true},
    {"--run-session", "", "RUN_SESSION", ValueKind::text,
     "Run session ID, name, or 'latest' (default) for newest run-* session"},
    {"--env-yaml", "", "ENV_YAML", ValueKind::text,
     "env.yaml 路径,用来读取 response_contract 默认 code_path / success_value(默认 api_tests/env.yaml)"},
    {"--code-path", "", "CODE_PATH", ValueKind::text, "Business code dot-path; 不传时从 --env-yaml 读取,兜底 'code'"},
    {"--success-value", "", "SUCCESS_VALUE", ValueKind::text,
     "Business code success value; 不传时从 --env-yaml 读取,兜底 0"},
    {"--output", "-o", "OUTPUT", ValueKind::text, "Write JSON report to this path instead of stdout"},
};
constexpr arg_parse::Parser PARSER{PROGRAM, "Diff a pytest run recording against a baseline recording.", OPTIONS};

// A mapping's value under `key` when it is a non-empty mapping, else an empty mapping.
Json block_of(const Json& doc, std::string_view key) {
    // Anything unusable becomes an empty object, never null, so calls can be nested: when
    // response_contract is missing or a list, the inner call still returns an object in which the
    // outer one can look up "success".
    if (!doc.is_object()) return Json::object();
    const auto it = doc.find(key);
    if (it == doc.end() || !it->is_object() || it->empty()) return Json::object();
    return *it;
}

// A value that is present but falsy, such as "", 0 or null, gives way to the fallback just like a
// missing key. Other values are turned into text, so the number 5 is read as "5".
std::string text_or(const Json& block, std::string_view key, std::string_view fallback) {
    const auto it = block.find(key);
    if (it == block.end() || !pyvalue::truthy(*it)) return std::string(fallback);
    return pyvalue::str(*it);
}

int run(const arg_parse::Parsed& line, std::ostream& out, std::ostream& err) {
    // Option, then env.yaml, then ("code", 0); each half settled on its own.
    const project_config::ApiSettingsRead settings = project_config::resolve_api_settings(
        line.text("--env-yaml").value_or(std::string(DEFAULT_ENV_YAML)), project_config::LocalOverlay::left_out);
    // The notice goes to err, which keeps out free for the JSON report.
    if (!settings.notice.empty()) err << settings.notice << '\n' << std::flush;
    ResponseContract contract = _response_contract_defaults(settings);
    // An option given as empty text differs from one not given: an empty --code-path selects the
    // plain HTTP-status contract, while leaving it out keeps the path from the settings. With
    // "ret" and 200 in the settings, --success-value 0 alone gives ("ret", 0).
    if (const auto code_path = line.text("--code-path")) {
        contract.code_path = code_path->empty() ? std::nullopt : code_path;
    }
    // Presence is tested first because _parse_success_value_cli turns a missing text into null,
    // which would overwrite the value from the settings.
    if (const auto success_value = line.text("--success-value")) {
        contract.success_value = _parse_success_value_cli(success_value);
    }
    const std::optional<std::string> output = line.text("--output");

    Json report;
    // Nothing has reached out or the output file yet, so a failed comparison leaves both untouched
    // and ends with status 1.
    try {
        report = diff_sessions(line.text("--db").value_or(std::string(db::DEFAULT_DB_PATH)),
                               *line.integer("--baseline-session"), line.text("--run-session").value_or("latest"),
                               contract);
    } catch (const Error& e) {
        stdio::print_error(err, e.what());
        return 1;
    }
    const std::string text = json_text::dumps_pretty(report);
    // An empty --output counts as not given, and the report is printed instead.
    if (output && !output->empty()) {
        // The report goes only where --output points, written whole (no trailing newline).
        files::write_text_file(*output, text);
        out << fmt::format("Report written to: {}\n", *output) << std::flush;
    } else {
        out << text << "\n" << std::flush;
    }
    return 0;
}

}  // namespace

// The id is returned without checking that the session exists; diff_sessions finds that out when
// it reads no calls. A boolean or a fraction is refused rather than converted.
std::int64_t _resolve_run_session_id(db::Connection& conn, const Json& value) {
    if (value.is_number_integer()) return value.get<std::int64_t>();
    const std::string selector = value.is_string() ? value.get<std::string>() : "";
    if (!value.is_null() && !value.is_string()) {
        throw InvalidInput(fmt::format("run session selector must be an id or a name, not {}", pyvalue::repr(value)));
    }
    // Digits are taken as an id before names are looked at, so a session named "42" cannot be
    // picked by its name.
    if (text::isdecimal(selector)) {
        // An id beyond 64 bits names no session.
        const auto id = pyvalue::parse_int(selector);
        if (!id) throw DiffError("Run session has no API calls; did the proxy recording actually start?");
        return *id;
    }
    // The loop returns at the first match, so this order is what makes the result the newest
    // session; id settles equal creation times. With 9 "run-b" listed before 7 "run-a", "latest"
    // gives 9.
    const std::vector<db::Row> rows = conn.query("SELECT id, name FROM sessions ORDER BY created_at DESC, id DESC");
    if (rows.empty()) throw DiffError("No sessions exist in the database.");
    const bool wants_latest = selector.empty() || selector == "latest";
    for (const db::Row& row : rows) {
        // A row without a name is compared as "None", so it never counts as a run-* session.
        const std::string name = row.text("name").value_or("None");
        if (wants_latest ? name.starts_with("run-") : name == selector) return row.integer("id").value_or(0);
    }
    if (wants_latest) throw DiffError("No `run-*` session found; run pytest with `record.enabled: true` first.");
    throw DiffError(fmt::format("Session named `{}` not found.", selector));
}

Json diff_sessions(const std::filesystem::path& db_path, std::int64_t baseline_session_id, const Json& run_session,
                   const ResponseContract& contract) {
    db::Connection conn = db::get_existing_connection(db_path);
    const std::int64_t run_id = _resolve_run_session_id(conn, run_session);
    // A small key per call first; each endpoint's calls are read whole when the comparison
    // reaches them.
    const SessionKeys baseline = _read_keys(conn, baseline_session_id);
    const SessionKeys run = _read_keys(conn, run_id);
    // A session id that names nothing reads as a session without calls.
    if (baseline.calls.empty()) {
        throw DiffError(fmt::format("Baseline session #{} has no API calls.", baseline_session_id));
    }
    if (run.calls.empty()) throw DiffError("Run session has no API calls; did the proxy recording actually start?");
    // The loader captures conn and both key lists by reference, so it must not be used after this
    // function returns.
    const KeyLoader load = [&](Side side, const CallKey& key) {
        if (std::optional<db::ApiCallRow> whole = db::get_api_call(conn, key.id)) return std::move(*whole);
        // Gone since the keys were read: what the key knows of it.
        const EndpointKey& endpoint = (side == Side::baseline ? baseline : run).endpoints[key.endpoint];
        // The substitute carries only the id, method and path template, and its other fields keep
        // their defaults. A call deleted midway thus doesn't end the comparison.
        db::ApiCallRow call;
        call.id = key.id;
        call.method = endpoint.method;
        call.path = endpoint.path_template;
        return call;
    };
    Json report = build_report(baseline, run, load, contract);
    // build_report knows only keys and calls, so the ids are added here. run_id is the resolved
    // number, so a request for "latest" still shows which session was compared.
    report["baseline_session_id"] = baseline_session_id;
    report["run_session_id"] = run_id;
    return report;
}

ResponseContract _load_response_contract_defaults(const std::filesystem::path& env_yaml_path) {
    return _response_contract_defaults(project_config::read_api_settings(env_yaml_path));
}

ResponseContract _response_contract_defaults(const project_config::ApiSettingsRead& settings) {
    // No document gives the struct's own defaults, ("code", 0). A document that was read but has
    // no success type is treated as http_status instead, giving no code path and a null success
    // value.
    if (!settings.document) return {};
    const Json& doc = *settings.document;
    const Json success = block_of(block_of(doc, "response_contract"), "success");
    if (text_or(success, "type", "http_status") == "http_status") return {std::nullopt, nullptr};
    const auto value = success.find("success_value");
    // An absent success_value becomes 0, but one written as null stays null, meaning that no
    // success code is known.
    return {text_or(success, "code_path", "code"), value == success.end() ? Json(0) : *value};
}

// The readings are tried from narrowest to widest: "200" becomes an integer, "1.50" the number
// 1.5, "true" a boolean, and the rest stays text.
Json _parse_success_value_cli(const std::optional<std::string>& raw) {
    if (!raw) return nullptr;
    if (const auto number = pyvalue::parse_int(*raw)) return *number;
    // Digits are required on both sides of the point, so "1e3" and ".5" stay text. Being static,
    // the pattern is built once, on first use.
    static const regex::Regex DECIMAL(R"(-?\d+\.\d+)");
    if (DECIMAL.fullmatches(*raw)) {
        if (const auto number = pyvalue::parse_float(*raw)) return *number;
    }
    if (*raw == "true") return true;
    if (*raw == "false") return false;
    return *raw;
}

const arg_parse::Parser& command_line() { return PARSER; }

int main(const std::vector<std::string>& args, const stdio::Io& io) {
    return arg_parse::run(PARSER, args, io.out, io.err,
                          [&](const arg_parse::Parsed& line) { return run(line, io.out, io.err); });
}

}  // namespace vexlorin::baseline_compare
