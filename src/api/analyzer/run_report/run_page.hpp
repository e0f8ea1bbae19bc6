#pragma once

#include "api/common/arg_parse.hpp"
#include "api/common/project_config.hpp"
#include "api/common/stdio.hpp"
#include "api/recorder/db.hpp"
#include "core/files.hpp"
#include "core/json_text.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The API run report: one session of the recordings database (normally a run-* session of a
// recorded test run) rendered as a self-contained HTML page with every test, its outcome, its
// failure text and the raw HTTP calls it made.
namespace vexlorin::run_page {

// Failure text of a test whose call phase never ended (the run was stopped inside it).
inline constexpr std::string_view _INTERRUPTED_TEXT =
    "interrupted: the test's call phase never ended (the run was stopped)";

// Longest raw request or response text shown, in code points.
inline constexpr std::size_t _BODY_PREVIEW_LIMIT = 4096;

// Order of tests in the report; an outcome outside the table ranks 99.
inline constexpr std::array<std::pair<std::string_view, int>, 5> _OUTCOME_RANK = {{
    {"error", 0}, {"failed", 1}, {"skipped", 2}, {"unknown", 3}, {"passed", 4}}};
// Icon of each outcome ("unknown" has none: cards fall back to "?").
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 4> _OUTCOME_ICON = {{
    {"passed", "\u2713"}, {"failed", "\u2717"}, {"error", "\u26a0"}, {"skipped", "\u2013"}}};
// CSS class of each outcome ("unknown" has none: cards fall back to "unk").
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 4> _OUTCOME_CLASS = {{
    {"passed", "pass"}, {"failed", "fail"}, {"error", "err"}, {"skipped", "skip"}}};

// The page's style sheet and its filter and search script (data files under api/run_report/).
const std::string& _CSS();
const std::string& _JS();

// Rank of `outcome` in _OUTCOME_RANK, 99 when it is not listed.
int outcome_rank(std::string_view outcome);

// Number of tests per outcome.
struct OutcomeCounts {
    std::int64_t passed = 0;
    std::int64_t failed = 0;
    std::int64_t error = 0;
    std::int64_t skipped = 0;
    std::int64_t unknown = 0;
};

// Call statistics of a run.
struct CallStats {
    std::int64_t total_calls = 0;
    std::int64_t bound_calls = 0;   // calls with a test id
    std::int64_t orphan_calls = 0;  // calls without one
    std::int64_t tests_with_calls = 0;
};

// Takes the page piece by piece, in order.
using PageSink = std::function<void(std::string_view)>;

// A run of bytes in a CallSpool.
struct SpoolExtent {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

// An unnamed scratch file, readable by its owner only and gone when it is closed or the process
// ends, that keeps what the test cards need of their calls while the page is made: each test
// keeps only where its part lies. Opened at the first append, in `dir` (made when missing), else
// in the system's temporary directory.
class CallSpool {
public:
    explicit CallSpool(std::filesystem::path dir);
    CallSpool(const CallSpool&) = delete;
    CallSpool& operator=(const CallSpool&) = delete;

    // Appends `bytes`, recorded in `extents` (its last run grows when they follow it). Throws
    // FileError.
    void append(std::string_view bytes, std::vector<SpoolExtent>& extents);
    // Passes the bytes of `extents` to `out`, in pieces of at most 64 KiB. Throws FileError.
    void copy(const std::vector<SpoolExtent>& extents, const PageSink& out);

private:
    void open();
    void flush();

    std::filesystem::path dir_;
    files::Fd fd_;
    std::uint64_t size_ = 0;    // bytes appended
    std::string pending_;       // appended bytes not yet in the file
    std::string buffer_;        // what copy() reads into
};

// The spools of one report: the calls' search texts (lower-cased, escaped) and their panels.
struct ReportSpool {
    explicit ReportSpool(const std::filesystem::path& dir) : search(dir), panels(dir) {}
    CallSpool search;
    CallSpool panels;
};

// One test of the report.
struct TestEntry {
    std::string test_id{};
    std::vector<db::TestOutcomeRow> phases{};  // store order; empty for a test known only from calls
    std::string outcome{};                     // error, failed, skipped, passed or unknown
    std::vector<db::ApiCallRow> calls{};       // in seq order
    // The panels of `calls` (_render_call) made when they were read, which then keep only their
    // outlines; empty: rendered from `calls` whole.
    std::vector<std::string> call_panels{};
    // Spooled instead of held (generate_report): the number of calls and where their search texts
    // and panels lie in the report's spool; `calls` and `call_panels` are then empty.
    std::int64_t spooled_calls = 0;
    std::vector<SpoolExtent> spooled_search{};
    std::vector<SpoolExtent> spooled_panels{};
    // The failure text's block (_longrepr_block), spooled instead of `longrepr`.
    std::vector<SpoolExtent> spooled_longrepr{};
    std::int64_t duration_ms = 0;              // sum over the phases
    std::optional<std::string> longrepr{};     // failure text shown
    std::string _anchor{};                     // "test-<position>", the card's element id
};

// Everything the page says about one session.
struct RunReportData {
    db::SessionRow session{};
    std::vector<TestEntry> tests{};  // report order
    OutcomeCounts counts{};
    CallStats stats{};
    std::int64_t total_calls = 0;
    std::int64_t total_tests = 0;
    std::string generated_at{};             // local time, YYYY-MM-DDTHH:MM:SS
    std::string generated_zone{};           // its zone, "UTC+08:00"; empty when unknown
    std::optional<Json> diff{};             // the baseline diff report, when requested and built
    std::optional<std::string> diff_error{};  // why it could not be built
    std::shared_ptr<ReportSpool> spool{};     // where the tests' spooled calls lie
};

// The number of calls of `test`, held or spooled.
std::int64_t call_count(const TestEntry& test);

// Reads session `session_id` with its outcomes and calls from `conn` into report data (no diff).
// Throws InvalidInput "session #<id> not found in DB".
RunReportData _load_report_data(db::Connection& conn, std::int64_t session_id);
// The same with the calls' panels and search texts and the failure texts spooled to a scratch
// file in `spool_dir` instead of held, and no phase rows kept: the data then keeps a few fields
// per test and nothing per call.
RunReportData _load_report_data(db::Connection& conn, std::int64_t session_id,
                                const std::filesystem::path& spool_dir);
// The outcome of a test from its phase rows: the worst of error, failed, skipped, passed.
std::string _pick_outcome(const std::vector<db::TestOutcomeRow>& phases);
// The failure text of the first failed or error phase that has one.
std::optional<std::string> _pick_longrepr(const std::vector<db::TestOutcomeRow>& phases);
// The module of `test_id`: the text before its first "::", the whole id, or "(unknown)".
std::string _module_of(std::string_view test_id);

// The by-name settings of generate_report.
struct ReportOptions {
    std::optional<std::filesystem::path> output_path{};  // empty or absent: the default path
    std::optional<std::int64_t> baseline_session_id{};
    bool include_diff = false;  // a diff is built only with a baseline session id as well
    // The settings the diff takes its response contract from, as the caller read them;
    // _contract_settings when absent.
    std::optional<project_config::ApiSettingsRead> contract_settings{};
};

// Renders session `session_id` of the database at `db_path` (resolved as db::resolve_db_path
// does, never created) and writes the page atomically. Returns `output_path` as given, or the
// absolute default path. A failed comparison lands in the page; other failures propagate.
std::filesystem::path generate_report(const std::filesystem::path& db_path, std::int64_t session_id,
                                      const ReportOptions& options = {});
// "report-<session name>.html" (or "report-session-<id>.html") in the folder that holds
// `resolved_db_path`; characters other than letters, numbers and "-_." become "_".
std::filesystem::path _default_output_path(const std::filesystem::path& resolved_db_path,
                                           const RunReportData& data);
// The response-contract settings file of the project whose database is `resolved_db_path`:
// api_tests/env.yaml beside the database's folder.
std::filesystem::path _contract_settings_path(const std::filesystem::path& resolved_db_path);
// Those settings read once (unified projects' vexlo.yaml where api_tests/env.yaml is absent).
project_config::ApiSettingsRead _contract_settings(const std::filesystem::path& resolved_db_path,
                                                   const project_config::SettingsDisk& disk = {});

// Renders the whole page into `out`, one summary, diff card or test card at a time.
void _write_html(const RunReportData& data, const PageSink& out);
// The whole page.
std::string _render_html(const RunReportData& data);
// The summary card.
std::string _render_summary(const RunReportData& data);
// The collapsible card of a baseline diff report.
std::string _render_diff(const Json& diff);
// The same, into `out`, one table row at a time.
void _write_diff(const Json& diff, const PageSink& out);
// The card shown in place of the diff card when the comparison failed with `message`.
std::string _render_diff_failure(std::string_view message);
// The test list section: toolbar and the test cards grouped by module, worst module first.
std::string _render_tests(const std::vector<TestEntry>& tests, const CallStats& stats, const OutcomeCounts& counts);
// The same, into `out`, one test card at a time, spooled calls copied from `spool`.
void _write_tests(const std::vector<TestEntry>& tests, const CallStats& stats, const OutcomeCounts& counts,
                  const PageSink& out, ReportSpool* spool = nullptr);
// The search box and the outcome filter buttons.
std::string _render_test_toolbar(const OutcomeCounts& counts);
// The lower-case text the page's search matches for `test`: its id, then method, path and
// status of each call.
std::string _test_search_blob(const TestEntry& test);
// What `call` adds to its test's search text, before lower-casing: " method path status".
std::string _call_search_text(const db::ApiCallRow& call);
// The block of a failure text in its test card; empty for an empty text.
std::string _longrepr_block(std::string_view longrepr);
// One test card.
std::string _render_test(const TestEntry& test, const CallStats& stats);
// The same, into `out`, its spooled calls copied from `spool` piece by piece.
void _write_test(const TestEntry& test, const CallStats& stats, ReportSpool* spool, const PageSink& out);
// One call panel with the raw request and response; a row that cannot be shown whole carries
// a one-line warning instead of failing the page.
std::string _render_call(const db::ApiCallRow& call);
// The diagnosis shown for a test without calls, chosen from the run's `stats`.
std::string _empty_calls_hint(const CallStats& stats);

// The request as HTTP/1.1 text, secrets masked, cut at _BODY_PREVIEW_LIMIT. Throws
// InvalidInput for a header or query item that is not a (name, value) pair.
std::string _build_request_raw(const db::ApiCallRow& call);
// The response as HTTP/1.1 text, as _build_request_raw.
std::string _build_response_raw(const db::ApiCallRow& call);
// The query string (no "?") of `query_params`; values of sensitive names masked.
std::string _format_query_string(const Json& query_params);
// "Name: value" lines of `headers` (a mapping or a list of pairs); values of sensitive names
// are "***".
std::vector<std::string> _header_lines(const Json& headers);
// Whether `headers` holds `target_name`, letter case ignored.
bool _has_header(const Json& headers, std::string_view target_name);
// The display text of a body: `text_field` pretty-printed when it is JSON, else as stored,
// else `json_field`; sensitive JSON members and form fields (`content_type` form-encoded, or a
// decoded mapping beside a text that is not JSON) masked.
std::string _coerce_body_text(const std::optional<std::string>& text_field, const Json& json_field,
                              std::string_view content_type = {});
// `text` cut at _BODY_PREVIEW_LIMIT code points with a note of how many were left out.
std::string _truncate(std::string_view text);

// The reason phrase of HTTP status `code`, empty when not listed.
std::string _status_reason(std::int64_t code);
// "s2xx", "s3xx", "s4xx", "s5xx" or "unk" for `status` (an integer, digits text or a number).
std::string _status_class(const Json& status);
// One-line text form of `value`, cut at `limit` code points with "…".
std::string _short(const Json& value, std::size_t limit = 200);

// Asks the desktop to open `uri`; the outcome is ignored.
using BrowserOpener = std::function<void(const std::string& uri)>;
// Opens `uri` in the default browser (xdg-open, or open on macOS).
void open_in_default_browser(const std::string& uri);

// The declarations of the command line: its options and their help.
const arg_parse::Parser& command_line();

// The command line of `vxl api analyze report` (after the command words) with the given
// streams and browser; returns the exit status.
int main(const std::vector<std::string>& args, const stdio::Io& io,
         const BrowserOpener& open_browser = open_in_default_browser);

}  // namespace vexlorin::run_page
