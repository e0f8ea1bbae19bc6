#pragma once

#include "api/common/origin_sorter.hpp"
#include "api/recorder/_normalize.hpp"
#include "api/recorder/db.hpp"
#include "api/recorder/spill.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

// The writer behind the proxy's recorder add-on: one baseline session, one api_calls row per
// recorded exchange, rows formed by the shared normalisation. The proxy only queues each
// exchange; a writer thread stores them in batches, so the database never delays a call.
namespace vexlorin::proxy_recorder {

// The proxy's exit status when calls were not stored (spilled, dropped or failed).
inline constexpr int LOST_CALLS_STATUS = 3;

// The longest body (request or response) a row keeps by default.
inline constexpr std::size_t MAX_BODY_BYTES = std::size_t{32} << 20;

// Settings of one proxy run.
struct ProxyRecorderOptions {
    std::filesystem::path db_path{db::DEFAULT_DB_PATH};
    std::string session_name{};
    std::optional<std::string> role{};  // empty text counts as none
    _normalize::CaptureFilter filter{};
    // How soon calls kept back by a locked database are tried again when no new call comes.
    std::chrono::milliseconds retry_interval{1000};
    // How long the writer waits for more calls before it writes a batch smaller than
    // `batch_size`: a write costs about as much as six calls' rows (its transaction, its wake-up),
    // so at a browser's pace 50 ms batches of a few calls doubled the writer's work per call.
    // flush() and close() cut the wait short.
    std::chrono::milliseconds batch_delay{200};
    std::size_t batch_size = 256;
    // What may wait in memory for the database (queued, or kept back while writes fail); a call
    // past either cap is dropped and counted.
    std::size_t max_kept_calls = spill::MAX_KEPT_ROWS;
    std::size_t max_kept_bytes = spill::MAX_KEPT_BYTES;
    // The longest body (request or response) a row keeps; a longer one is cut and says so.
    std::size_t max_body_bytes = MAX_BODY_BYTES;
    // Opens the database; init_db when unset.
    std::function<db::Connection(const std::filesystem::path&)> open_db{};
};

// Receives the recorder's console lines (one per recorded call, and its notices), without the
// line break, on the writer thread.
using LineSink = std::function<void(const std::string& line)>;
// Receives the console lines of one step at once (a written batch's, in call order), so that a
// console gets them in one write instead of one per call.
using LinesSink = std::function<void(const std::vector<std::string>& lines)>;

// A comma-separated option value as its items, blanks around each removed, empty items dropped.
std::vector<std::string> split_list(std::string_view text);

// What a row's cut body ends with: "\n... [cut: <kept> of <total> bytes kept]".
std::string cut_marker(std::size_t kept, std::size_t total);
// `body` cut to at most `max_bytes` bytes (at a character boundary) followed by its cut_marker;
// unchanged when it fits.
std::string cut_body(std::string body, std::size_t max_bytes);

// Header fields as mitmproxy holds them: (name, value) bytes, in the order received.
using RawFields = std::vector<std::pair<std::string, std::string>>;

// A finished exchange as the proxy holds it: header fields and bodies as they came.
struct RawExchange {
    std::optional<std::string> method{};
    std::string url{};
    RawFields request_fields{};
    std::optional<std::string> request_content{};  // as received: still content-encoded
    std::int64_t status_code = 0;
    RawFields response_fields{};
    std::optional<std::string> response_content{};
    std::int64_t duration_ms = 0;
};

// The (name, value) texts of `fields`, Latin-1 decoded; a repeated name (compared as Python's
// str.lower() compares) joined with ", " under its first spelling, as HTTP clients show it.
_normalize::HeaderList header_texts(RawFields fields);

// The exchange the recorder add-on reads off a flow, from its raw fields and bodies: the request
// body as received, the response text as mitmproxy's get_text() gives it. nullopt when a body
// needs mitmproxy's own decoding instead: a content-encoding, a charset other than UTF-8, a body
// that is not UTF-8, a content type that is not ASCII.
std::optional<_normalize::CapturedExchange> plain_exchange(RawExchange raw);

// Whether mitmproxy's get_text() decodes a body of `content_type` as UTF-8: a charset parameter
// naming it, or none at all on a JSON type (its content-type parsing, mirrored).
bool declares_utf8(std::string_view content_type);

// Whether `fields` declare an event stream: the content type up to any ";", blanks around it
// removed, reads text/event-stream in any letter case. nullopt for a content type that is not
// ASCII, which Python's own rules judge.
std::optional<bool> is_event_stream(const RawFields& fields);

// The console line of a recorded call: "[vexlorin] #3 GET http://h/p?token=%2A%2A%2A -> 200 (7 ms)".
std::string recorded_line(std::int64_t seq, const db::NewApiCall& row, std::string_view url);

class ProxyRecorder {
public:
    // Opens the database (init_db); its errors reach the caller. The session is created with
    // the first stored exchange, so a proxy that records nothing leaves no empty session.
    explicit ProxyRecorder(ProxyRecorderOptions options, LineSink sink = {});
    ProxyRecorder(ProxyRecorderOptions options, LinesSink sink);
    // Closes (see close()).
    ~ProxyRecorder();
    ProxyRecorder(const ProxyRecorder&) = delete;
    ProxyRecorder& operator=(const ProxyRecorder&) = delete;

    // Queues `exchange` for the writer and returns at once: false when the filter skips it or
    // its URL is unusable (an invalid port: reported as a failed call), or when the calls
    // waiting for the database reach a cap (dropped, counted). After close(), false.
    bool submit(_normalize::CapturedExchange exchange);
    // Waits until every call queued before it has been tried once (stored, or kept back).
    void flush();
    // Stores what is queued or kept back (one last try), writes what still could not be stored to
    // a spill file beside the database, stops the writer and closes the database. Idempotent.
    void close();

    std::optional<std::int64_t> session_id() const;
    std::int64_t recorded_count() const;
    // Calls that failed on their own (a value that cannot be stored); they are not retried.
    std::int64_t failed_count() const;
    // Calls queued or kept back and not stored yet; after close(), those never stored.
    std::int64_t unrecorded_count() const;
    // Calls dropped because too many were waiting for the database.
    std::int64_t dropped_count() const;
    // Calls not stored in the database, for whatever reason (after close(): the final count).
    std::int64_t lost_count() const;
    // The business base URL inferred from the recorded calls so far (after close(): from all).
    std::string base_url() const;
    // The shutdown line: calls recorded into which session, what could not be recorded and why,
    // and where the calls kept back went.
    std::string summary() const;
    const ProxyRecorderOptions& options() const { return options_; }

private:
    struct Queued {
        _normalize::CaptureTarget target;
        _normalize::CapturedExchange exchange;
        std::size_t bytes = 0;  // counted against max_kept_bytes
    };
    // What one write attempt did; the stats are merged under the lock.
    struct Attempt {
        std::int64_t stored = 0;
        std::int64_t failed = 0;
        std::vector<Queued> kept;  // a failing database: every call of the batch, in order
        std::string failure;       // why the database failed; empty when it took the batch
        bool is_lock = false;      // the failure is another process's lock
        std::vector<std::string> lines;
    };

    void run_writer();
    Attempt write_batch(std::vector<Queued> batch);
    void note_stored(const _normalize::CaptureTarget& target, const db::NewApiCall& row);
    void infer_base_url();
    // At shutdown, on the writer: the base URL inferred from every recorded call, stored.
    void settle_base_url();
    void update_base_url(std::vector<std::string>& lines);
    void emit(const std::vector<std::string>& lines) const;
    // At shutdown, on the writer: the calls still kept back, to a spill file.
    void spill_kept();

    ProxyRecorderOptions options_;
    LinesSink sink_;

    // Writer-thread state: only the writer uses these while it runs.
    db::Connection conn_;
    std::int64_t seq_ = 0;
    origin_sorter::HostTallies host_tallies_;  // what base-URL inference reads of the stored calls
    std::set<std::pair<std::string, std::string>> seen_origins_;
    std::string stored_base_url_;  // the value the session row holds

    mutable std::mutex mutex_;
    std::condition_variable wake_;     // the writer: new calls or stop
    std::condition_variable written_;  // flush(): an attempt finished
    std::deque<Queued> queue_;
    std::vector<Queued> kept_;  // kept back by a failing database, oldest first
    std::size_t waiting_calls_ = 0;  // calls queued, kept back or being written
    std::size_t waiting_bytes_ = 0;  // their bytes
    std::string failure_;       // why the last write failed; empty when it got through
    bool is_lock_failure_ = false;
    std::string told_failure_;  // the failure last said on the console
    bool is_dropping_ = false;  // calls are being dropped (said once until writes get through)
    std::int64_t dropped_count_ = 0;
    std::int64_t spilled_count_ = 0;
    spill::SpillResult spill_;
    bool is_stopping_ = false;
    bool is_closed_ = false;
    int flushing_ = 0;                  // flush() calls waiting
    std::uint64_t submitted_ = 0;       // tickets handed out
    std::uint64_t attempted_ = 0;       // every ticket up to this one has been tried
    std::optional<std::int64_t> session_id_;
    std::int64_t recorded_count_ = 0;
    std::int64_t failed_count_ = 0;
    std::string base_url_;
    std::thread writer_;
};

}  // namespace vexlorin::proxy_recorder
