// The `analyze report` command line.
#include "api/analyzer/run_report/run_page.hpp"

#include "api/common/arg_parse.hpp"
#include "api/common/project_config.hpp"
#include "api/common/stdio.hpp"
#include "core/process.hpp"
#include "core/url.hpp"

#include <fmt/format.h>

#include <ostream>

namespace vexlorin::run_page {
namespace {

using arg_parse::ValueKind;

// main looks values up by these exact option strings, so a renamed option has to be changed there
// too. ValueKind decides which accessor main reads it with: text, integer or flag.
constexpr arg_parse::OptionDef OPTIONS[] = {
    {"--db", "", "DB", ValueKind::text, "SQLite recording DB path"},
    {"--session-id", "", "SESSION_ID", ValueKind::integer, "Run session ID (default: newest run-*)"},
    {"--output", "-o", "OUTPUT", ValueKind::text, "Output HTML path"},
    {"--baseline-session-id", "", "BASELINE_SESSION_ID", ValueKind::integer,
     "Baseline session ID to compare against (enables diff)"},
    {"--include-diff", "", "", ValueKind::flag, "Embed baseline-vs-run diff (requires --baseline-session-id)"},
    {"--open", "", "", ValueKind::flag, "Open the generated report in the default browser"},
};

constexpr arg_parse::Parser PARSER{"vxl api analyze report", "Render a run-* session as an HTML execution report.",
                                   OPTIONS};

// Ends with its own newline because main writes it to the error stream as it stands.
constexpr std::string_view NO_RUN_SESSION =
    "no run-* session found; set 'record.enabled: true' in env.yaml and run pytest first.\n";

// The newest run session of the database at `db_path`; nullopt when there is none or no
// database at all (a missing file is not created).
std::optional<std::int64_t> newest_run_session(const std::filesystem::path& db_path) {
    if (!db::database_exists(db_path)) return std::nullopt;
    db::Connection conn = db::get_existing_connection(db_path);
    const std::vector<db::SessionRow> sessions = db::list_run_sessions(conn);
    if (sessions.empty()) return std::nullopt;
    // Takes the first row as the newest, so the result depends on the order list_run_sessions
    // returns.
    return sessions.front().id;
}

std::string file_uri(const std::filesystem::path& path) {
    return "file://" + url::quote(std::filesystem::absolute(path).lexically_normal().string(), "/");
}

}  // namespace

void open_in_default_browser(const std::string& uri) {
#ifdef __APPLE__
    const char* opener = "open";
#else
    const char* opener = "xdg-open";
#endif
    // By now the report is written, so a failed launch is swallowed here and does not change
    // main's exit status.
    try {
        const auto program = process::find_executable(opener);
        if (!program) return;
        // The time limit keeps a hanging opener from blocking the command for longer than 30
        // seconds.
        process::run({program->string(), uri}, {.timeout = std::chrono::seconds(30)});
    } catch (const std::exception&) {
        // Whether a browser opens is the desktop's business.
    }
}

const arg_parse::Parser& command_line() { return PARSER; }

int main(const std::vector<std::string>& args, const stdio::Io& io, const BrowserOpener& open_browser) {
    // The value the lambda returns is the command's exit status: 0 once the report is written, 2
    // when there is no session to report on.
    return arg_parse::run(PARSER, args, io.out, io.err, [&](const arg_parse::Parsed& parsed) {
        const std::filesystem::path db_path = parsed.text("--db").value_or(std::string(db::DEFAULT_DB_PATH));
        const std::optional<std::int64_t> baseline = parsed.integer("--baseline-session-id");
        const bool include_diff = parsed.flag("--include-diff");
        // A diff needs both options. Either one alone only warns, and the report is still made
        // without a diff.
        if (baseline && !include_diff) {
            io.err << "warning: --baseline-session-id without --include-diff: no diff is embedded\n" << std::flush;
        } else if (include_diff && !baseline) {
            io.err << "warning: --include-diff without --baseline-session-id: no diff is embedded\n" << std::flush;
        }

        std::optional<std::int64_t> session_id = parsed.integer("--session-id");
        // The database is searched only when no id was given. An explicit id is not checked here;
        // generate_report throws if it does not exist.
        if (!session_id) session_id = newest_run_session(db_path);
        if (!session_id) {
            io.err << NO_RUN_SESSION << std::flush;
            return 2;
        }

        // The diff's response contract comes from the project's settings, read once.
        std::optional<project_config::ApiSettingsRead> settings;
        // _contract_settings finds the project from the database's location, so it needs the
        // resolved path rather than the one typed.
        if (include_diff && baseline) settings = _contract_settings(db::resolve_db_path(db_path));
        // A missing session, a foreign database or an unwritable output ends as one "Error:" line.
        const std::filesystem::path written =
            generate_report(db_path, *session_id,
                            {.output_path = parsed.text("--output"),
                             .baseline_session_id = baseline,
                             .include_diff = include_diff && baseline.has_value(),
                             .contract_settings = settings});
        // Printed only after generate_report returns, so a failed report shows its error without
        // this notice.
        if (settings && !settings->notice.empty()) io.err << settings->notice << '\n' << std::flush;
        io.out << "report: " << written.string() << "\n" << std::flush;
        // Comes after the path is printed and flushed, so the user sees it even while the opener
        // is still running.
        if (parsed.flag("--open")) open_browser(file_uri(written));
        return 0;
    });
}

}  // namespace vexlorin::run_page
