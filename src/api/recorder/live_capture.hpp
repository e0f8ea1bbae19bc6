#pragma once

#include "api/recorder/_normalize.hpp"
#include "api/recorder/db.hpp"
#include "api/recorder/spill.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

// The in-process recorder: writes the HTTP traffic of a running test suite into the
// recordings database as one run session, with its test outcomes. Once started it never
// throws a database error at its caller; failures are counted and reported through the sink.
// While another process holds the database locked, the run's rows are kept in memory, in
// order, and written as soon as a write gets through (at the latest by close()).
namespace vexlorin::live_capture {

// Log channel of the recorder.
inline constexpr std::string_view LOGGER_NAME = "vexlorin.api.recorder.live_capture";
// Message of attach() before start() or after close().
inline constexpr std::string_view NOT_STARTED_MESSAGE =
    "LiveCaptureRecorder.start() must be called before attach()";

enum class LogLevel { info, error };

// Where the recorder's log records and standard-error notices go. Called without the
// recorder's lock held.
struct RecorderSink {
    // `trace` is the failing error's kind and message, empty for information records.
    std::function<void(LogLevel level, const std::string& message, const std::string& trace)> log{};
    std::function<void(const std::string& text)> write_stderr{};
};

// Settings of one recorder.
struct RecorderOptions {
    std::filesystem::path db_path{};
    std::string session_name{};
    std::optional<std::string> role{};  // empty text counts as none
    std::vector<std::string> filter_prefixes{};
    std::vector<std::string> allowed_hosts{};
    bool include_browser_noise = false;
    std::vector<std::string> exclude_path_prefixes{};
    std::int64_t commit_interval = 20;  // below 1 counts as 1
    // How long a write waits for another process's lock before the row is kept in memory.
    // Once a lock has been met, later writes try without waiting until one gets through.
    std::chrono::milliseconds busy_timeout{db::BUSY_TIMEOUT_MS};
    // How long close() waits for the lock to write what is kept; rows still kept then are
    // reported as not stored.
    std::chrono::milliseconds lock_wait{30000};
    // The same wait when the run was stopped by a signal: the test runner is killed soon after.
    std::chrono::milliseconds stop_lock_wait{3000};
    // Rows kept in memory at most, and their bytes (bodies, headers, texts); past either cap
    // later rows are dropped and counted until writes get through. A row alone is always kept.
    std::size_t max_kept_rows = spill::MAX_KEPT_ROWS;
    std::size_t max_kept_bytes = spill::MAX_KEPT_BYTES;
    // Opens the database; init_db when unset.
    std::function<db::Connection(const std::filesystem::path&)> open_db{};
    // The end-of-run step: writes the run report of session `session_id` of `db_path` and
    // returns its path. close() runs it; its failure is logged and printed, never thrown.
    std::function<std::filesystem::path(const std::filesystem::path& db_path, std::int64_t session_id)>
        write_report{};
};

// One test phase result.
struct TestOutcome {
    std::string test_id{};
    std::string outcome{};
    std::string when_phase{};
    std::optional<std::int64_t> duration_ms{};
    std::optional<std::string> longrepr{};
};

// The first-failure banner of a capture of `method` `url` that failed with `kind`: `message`.
std::string failure_banner(std::string_view method, std::string_view url, std::string_view kind,
                           std::string_view message);
// Whether a response of `content_type` has a text body to read: it contains "json", "html" or
// "xml", or begins with "text/" (letter case ignored). Empty counts as not textual.
bool is_textual_content_type(std::string_view content_type);
// How a run ends: finished, or stopped by a signal (the last try for the database is shorter).
enum class CloseKind { finished, stopping };

// The close summary for `count` failures.
std::string failure_summary(std::int64_t count);

class LiveCaptureRecorder {
public:
    // Throws what normalize_allowed_hosts throws.
    LiveCaptureRecorder(RecorderOptions options, RecorderSink sink);
    LiveCaptureRecorder(const LiveCaptureRecorder&) = delete;
    LiveCaptureRecorder& operator=(const LiveCaptureRecorder&) = delete;

    // Opens the database and creates the run session; returns its id (the same id again when
    // already started). A start after close() begins a new session with fresh state. Errors of
    // init_db and create_session reach the caller and are not counted, but a database locked by
    // another process is no error: the session is created with the first write that gets
    // through, and start() returns nullopt.
    std::optional<std::int64_t> start();
    // Throws Error(NOT_STARTED_MESSAGE) when not started (or closed).
    void require_started() const;
    bool is_started() const;

    // Where `url` goes when it is recorded; nullopt when not started, for an empty URL or when
    // the filter skips it. Throws InvalidInput for an invalid port.
    std::optional<_normalize::CaptureTarget> capture_target(
        std::string_view url, const std::optional<std::string>& method) const;
    // Stores `exchange` sent to `target`, its path and query as `exchange.url` holds them (the URL
    // as a text filter left it: a known secret in the path or query masked); scheme and host stay
    // the target's. Normalisation errors reach the caller (the capture hook counts them);
    // database errors are counted and logged here.
    void record(const _normalize::CaptureTarget& target, const _normalize::CapturedExchange& exchange);
    // Commits pending calls, then stores `outcome`; failures are counted and logged.
    void record_test_outcome(const TestOutcome& outcome);
    // Writes what is kept (waiting up to `lock_wait`, or `stop_lock_wait` when stopping, for a
    // lock), commits what is pending and drops the connection; writes the rows still kept to a
    // spill file beside the database and tells how many rows were not stored and where they
    // went; prints the summary when failures were counted; then runs the end-of-run step. Does
    // nothing when not started.
    void close(CloseKind kind = CloseKind::finished);

    // Counts a failed capture of `method` `url` ("?" for either when unknown) and logs it with
    // `trace`; the first counted failure of the recorder also prints the banner and the trace.
    void report_capture_failure(std::string_view method, std::string_view url,
                                std::string_view kind, std::string_view message,
                                std::string_view trace);

    std::int64_t failure_count() const { return failure_count_.load(); }
    // Rows captured but kept in memory, not written yet (a locked database).
    std::int64_t kept_count() const;

    const RecorderOptions& options() const { return options_; }
    const _normalize::AllowedHosts& allowed_hosts() const { return filter_.allowed_hosts; }
    std::optional<std::int64_t> session_id() const;
    // Sequence number handed out last.
    std::int64_t last_seq() const;
    // The base URL last inferred for the session.
    std::string current_base_url() const;
    // Where the end-of-run step wrote the run report; nullopt before or when it failed.
    std::optional<std::filesystem::path> report_path() const;

private:
    struct Notice {
        LogLevel level;
        std::string message;
        std::string trace;
    };
    // What one locked section has to tell, told after the lock is released.
    struct Notices {
        std::vector<Notice> log;
        std::string err;
    };
    struct RecordedCall {
        std::string scheme, host, path, method;
        std::int64_t status_code = 0;
    };
    using KeptCall = spill::SpilledCall;
    // A row waiting to be written, in capture order.
    using KeptRow = spill::SpilledRow;
    struct HeldRow {
        KeptRow row;
        // What it holds in memory, counted against max_kept_bytes; 0 until it is sized, and a
        // row written as soon as it comes is never sized.
        std::size_t bytes = 0;
    };
    enum class Wait { usual, close };
    enum class Commit { done, refused, failed };

    void emit(const Notices& notices) const;
    Notice session_notice(std::int64_t id) const;
    db::Connection open_db() const;
    // Writes the kept rows in order; false when a lock stopped it (the rest stays kept).
    bool write_kept(Notices& told, Wait wait);
    bool write_rows(Notices& told);
    bool write_call(KeptCall& call, Notices& told);
    bool write_outcome(db::NewTestOutcome& outcome, Notices& told);
    // Commits what is pending; a lock keeps it pending, other failures are counted under
    // `message`.
    Commit commit_pending(Notices& told, const std::string& message);
    bool store_base_url(Notices& told);
    void note_stored(RecordedCall call);
    // After `error` refused a write as a whole: keeps what it says, and when SQLite rolled the
    // transaction back (a full disk, an I/O error; a lock leaves it open) puts the rows written
    // since the last commit back at the front of the kept rows. Returns false.
    bool refused(const std::exception& error);
    // The rows written since the last commit are stored.
    void committed();
    // The rows written since the last commit go back to the front of the kept rows.
    void keep_uncommitted();
    // Keeps `row` and writes what is kept; sizes `row` only when it stays kept.
    void store(KeptRow row, Notices& told);
    // Keeps `row` unless the kept rows reached a cap (then counts it as dropped). A row kept
    // while nothing else is waiting is left unsized: it is written at once.
    void keep(KeptRow row, Notices& told);
    // Sizes `held`, a row of kept_ or going back to it, and counts it in kept_bytes_.
    void count_kept(HeldRow& held);
    // The front kept row leaves kept_ (written, or lost with a counted failure).
    HeldRow take_front();
    void write_run_report(std::int64_t session_id);

    RecorderOptions options_;
    RecorderSink sink_;
    _normalize::CaptureFilter filter_;
    std::int64_t commit_interval_ = 1;

    mutable std::mutex lock_;
    bool is_started_ = false;
    std::optional<db::Connection> conn_;  // absent while started only when the open met a lock
    std::optional<std::int64_t> session_id_;
    std::int64_t seq_ = 0;
    std::int64_t uncommitted_ = 0;  // call rows written since the last commit
    bool is_commit_due_ = false;    // a commit met a lock: it comes first next time
    std::deque<HeldRow> kept_;
    std::size_t kept_bytes_ = 0;  // the bytes of kept_
    std::deque<HeldRow> uncommitted_rows_;  // calls and outcomes written since the last commit, in order
    std::int64_t dropped_calls_ = 0;
    std::int64_t dropped_outcomes_ = 0;
    bool is_dropping_ = false;   // rows are dropped until the kept ones are written
    std::string drop_refusal_;   // the refusal under which rows were dropped last
    bool is_drop_lock_ = false;
    std::string refusal_;        // why the database refused the last write it refused
    bool is_refusal_lock_ = false;
    std::string told_refusal_;   // the refusal last said on standard error
    std::chrono::milliseconds close_wait_{0};  // the lock wait of the close in progress
    bool is_locked_out_ = false;  // the last write was refused (a lock, a full disk...)
    bool is_session_failed_ = false;  // creating the session failed otherwise (counted once)
    std::vector<RecordedCall> recorded_calls_;
    std::set<std::pair<std::string, std::string>> seen_host_keys_;
    std::string current_base_url_;
    std::string stored_base_url_;  // what the session row holds
    std::optional<std::filesystem::path> report_path_;
    std::atomic<std::int64_t> failure_count_ = 0;
};

}  // namespace vexlorin::live_capture
