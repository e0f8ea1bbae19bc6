/*
 * Stores captured HTTP calls and test outcomes in a database session, holding them in memory while
 * the database refuses writes. Between start() and close(), record() and record_test_outcome()
 * build a row, and store() queues it in kept_ and writes that queue from the front. An inserted
 * row waits in uncommitted_rows_ until a commit releases it or a lost transaction sends it back.
 * The queues are guarded by lock_; messages gather in Notices and are emitted after its release.
 * close() retries what is left and spills the rest to a file that a later start() loads.
 */
#include "api/recorder/live_capture.hpp"

#include "api/common/origin_sorter.hpp"
#include "core/errors.hpp"
#include "core/text.hpp"
#include "core/url.hpp"

#include <fmt/format.h>

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <memory>
#include <type_traits>
#include <typeinfo>

namespace vexlorin::live_capture {
namespace {

// Type name of `error` without its namespaces ("DbError").
std::string error_kind(const std::exception& error) {
    // typeid on a reference to a polymorphic class gives the dynamic type, so a DbError caught as
    // std::exception is still named DbError.
    int status = 0;
    // __cxa_demangle returns a malloc'ed buffer, hence std::free as the deleter. If it fails, the
    // mangled name is used instead.
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(typeid(error).name(), nullptr, nullptr, &status), std::free);
    std::string name = status == 0 && demangled ? demangled.get() : typeid(error).name();
    auto colon = name.rfind("::");
    return colon == std::string::npos ? name : name.substr(colon + 2);
}

// Gives one line, such as "DbError: database is locked"; it holds no stack.
std::string trace_of(const std::exception& error) {
    return fmt::format("{}: {}", error_kind(error), error.what());
}

}  // namespace

std::string failure_banner(std::string_view method, std::string_view url, std::string_view kind,
                           std::string_view message) {
    return fmt::format(
        "[brantiq] in-process recorder FAILED on {} {}\n"
        "            {}: {}\n"
        "            (further errors will be counted but not printed; see DEBUG log for tracebacks)\n",
        method, url, kind, message);
}

// Searches for substrings after lower-casing, so parameters and suffixes may surround the match:
// "application/problem+json; charset=utf-8" passes by "json" and "image/svg+xml" by "xml". An
// empty type or "application/octet-stream" is not textual.
bool is_textual_content_type(std::string_view content_type) {
    const std::string lowered = text::lower(content_type);
    return lowered.find("json") != std::string::npos || lowered.starts_with("text/") ||
           lowered.find("html") != std::string::npos || lowered.find("xml") != std::string::npos;
}

std::string failure_summary(std::int64_t count) {
    return fmt::format(
        "[brantiq] in-process recorder reported {} error(s) during this run; some api_calls rows "
        "may be missing. Re-run with logging enabled (e.g. `pytest --log-cli-level=ERROR`) to see "
        "the underlying tracebacks.\n",
        count);
}

LiveCaptureRecorder::LiveCaptureRecorder(RecorderOptions options, RecorderSink sink)
    : options_(std::move(options)), sink_(std::move(sink)) {
    // An empty role is treated as no role, so later code has one case to handle; session_notice()
    // then shows "-".
    if (options_.role && options_.role->empty()) options_.role.reset();
    // The filter is built here and not changed afterwards, which lets capture_target() read it
    // without holding lock_.
    filter_ = _normalize::CaptureFilter{
        .filter_prefixes = options_.filter_prefixes,
        .include_browser_noise = options_.include_browser_noise,
        .allowed_hosts = _normalize::normalize_allowed_hosts(options_.allowed_hosts),
        .exclude_path_prefixes = options_.exclude_path_prefixes,
    };
    // An interval of 0 or below is raised to 1, which means a commit after each inserted call.
    commit_interval_ = std::max<std::int64_t>(1, options_.commit_interval);
}

// Call it without lock_: the sinks are outside callbacks, and one that asks the recorder for its
// state would need that lock. Either sink may be unset, and its notices are then dropped.
void LiveCaptureRecorder::emit(const Notices& notices) const {
    if (sink_.log) {
        for (const auto& notice : notices.log) sink_.log(notice.level, notice.message, notice.trace);
    }
    if (!notices.err.empty() && sink_.write_stderr) sink_.write_stderr(notices.err);
}

namespace {

std::string rows_text(std::int64_t calls, std::int64_t outcomes) {
    return fmt::format("{} api_calls row(s) and {} test_outcomes row(s)", calls, outcomes);
}

// What stands for every lock in the refusal last told: the lock notice does not repeat per text.
constexpr std::string_view LOCK_REFUSAL = "locked by another process";

std::string kept_notice(const std::filesystem::path& db_path) {
    return fmt::format(
        "[brantiq] recordings database {} is locked by another process; this run's calls and test outcomes are "
        "kept in memory and written once it is free\n",
        db_path.string());
}

}  // namespace

// start() and close() both open through here, so an opener given in the options replaces init_db()
// for both.
db::Connection LiveCaptureRecorder::open_db() const {
    return options_.open_db ? options_.open_db(options_.db_path) : db::init_db(options_.db_path);
}

LiveCaptureRecorder::Notice LiveCaptureRecorder::session_notice(std::int64_t id) const {
    return {LogLevel::info,
            fmt::format("live_capture recording session #{} ({}) -> {} (role={})", id, options_.session_name,
                        options_.db_path.string(), options_.role.value_or("-")),
            ""};
}

// Returns the session id, or empty when a lock kept the session from being created; the recorder
// counts as started in both cases and queues rows meanwhile. A database error other than a lock is
// thrown before the members are assigned, so the recorder then stays not started.
std::optional<std::int64_t> LiveCaptureRecorder::start() {
    std::optional<std::int64_t> id;
    Notices told;
    {
        std::lock_guard guard(lock_);
        // A second start() resets nothing and returns the present id, which is empty if the
        // session is still waiting to be created.
        if (is_started_) return session_id_;
        std::optional<db::Connection> conn;
        try {
            conn = open_db();
        } catch (const db::DbError& e) {
            // A lock held past the busy timeout; close() opens it again.
            if (!e.is_locked()) throw;
            told.log.push_back({LogLevel::error, "live_capture database locked at start", trace_of(e)});
        }
        if (conn) {
            // Rows an earlier run could not store go in first, into their own sessions.
            const spill::LoadResult loaded = spill::load_spills(*conn, options_.db_path);
            if (loaded.files > 0) {
                told.err += fmt::format("[brantiq] stored {} kept in {} spill file(s) of an earlier run\n",
                                        rows_text(loaded.calls, loaded.outcomes), loaded.files);
            }
            for (const std::string& error : loaded.errors) {
                told.err += fmt::format("[brantiq] spill file not loaded: {}\n", error);
            }
            // Captures and outcomes arrive on whichever thread the client uses; every use of the
            // connection is under lock_.
            conn->share_across_threads();
            conn->set_busy_timeout(options_.busy_timeout);
            try {
                id = db::create_session(*conn, options_.session_name, std::string{}, options_.role);
            } catch (const db::DbError& e) {
                if (!e.is_locked()) throw;
                // The connection is kept although it has no session yet: write_rows() tries
                // create_session() again before it writes the first row.
                conn->rollback();
                told.log.push_back({LogLevel::error, "live_capture database locked at start", trace_of(e)});
            }
        }
        conn_ = std::move(conn);
        session_id_ = id;
        is_started_ = true;
        // Starting locked out makes write_kept() use a busy timeout of zero, so the run does not
        // wait for the lock at each row.
        is_locked_out_ = !id;
        // A new session starts its own numbering and base-URL inference.
        seq_ = 0;
        uncommitted_ = 0;
        is_commit_due_ = false;
        is_session_failed_ = false;
        kept_.clear();
        kept_bytes_ = 0;
        dropped_calls_ = 0;
        dropped_outcomes_ = 0;
        is_dropping_ = false;
        drop_refusal_.clear();
        is_drop_lock_ = false;
        uncommitted_rows_.clear();
        refusal_.clear();
        is_refusal_lock_ = false;
        told_refusal_.clear();
        recorded_calls_.clear();
        seen_host_keys_.clear();
        current_base_url_.clear();
        stored_base_url_.clear();
    }
    if (id) {
        told.log.push_back(session_notice(*id));
    } else {
        told.err += kept_notice(options_.db_path);
        std::lock_guard guard(lock_);
        // Marks the lock as already told. Otherwise the first refused write would print the same
        // notice again.
        is_refusal_lock_ = true;
        told_refusal_ = LOCK_REFUSAL;
    }
    emit(told);
    return id;
}

bool LiveCaptureRecorder::is_started() const {
    std::lock_guard guard(lock_);
    return is_started_;
}

// The answer can be outdated as soon as lock_ is released, which is why record() and
// record_test_outcome() check is_started_ again under their own lock.
void LiveCaptureRecorder::require_started() const {
    std::lock_guard guard(lock_);
    if (!is_started_) throw Error(std::string(NOT_STARTED_MESSAGE));
}

// Still answers after close(), which leaves the id in place until the next start() replaces it.
std::optional<std::int64_t> LiveCaptureRecorder::session_id() const {
    std::lock_guard guard(lock_);
    return session_id_;
}

std::int64_t LiveCaptureRecorder::last_seq() const {
    std::lock_guard guard(lock_);
    return seq_;
}

std::int64_t LiveCaptureRecorder::kept_count() const {
    std::lock_guard guard(lock_);
    return static_cast<std::int64_t>(kept_.size());
}

std::string LiveCaptureRecorder::current_base_url() const {
    std::lock_guard guard(lock_);
    return current_base_url_;
}

std::optional<_normalize::CaptureTarget> LiveCaptureRecorder::capture_target(
    std::string_view url, const std::optional<std::string>& method) const {
    if (!is_started()) return std::nullopt;
    return _normalize::capture_target(url, method, filter_);
}

// Infers the base URL only when a call brings a scheme and host pair not seen before. With calls
// to https a, https a and https b, the second returns early and the third infers over all three.
// The origin is copied before the call is moved into the list. An empty result keeps the earlier
// URL.
void LiveCaptureRecorder::note_stored(RecordedCall call) {
    std::pair<std::string, std::string> origin{call.scheme, call.host};
    recorded_calls_.push_back(std::move(call));
    if (!seen_host_keys_.insert(std::move(origin)).second) return;
    std::vector<origin_sorter::CallView> views;
    views.reserve(recorded_calls_.size());
    for (const auto& stored : recorded_calls_) {
        views.push_back(origin_sorter::CallView{.host = stored.host,
                                                .path = stored.path,
                                                .method = stored.method,
                                                .scheme = stored.scheme,
                                                .status_code = stored.status_code});
    }
    std::string inferred = origin_sorter::infer_primary_base_url(views);
    if (!inferred.empty()) current_base_url_ = std::move(inferred);
}

namespace {

// About what `value` holds in memory: each node, its string or container, and the texts of
// strings and keys (a parsed body takes several times its text). Walked without recursion: a
// body may nest deeper than the stack allows.
std::size_t json_bytes(const Json& value) {
    // For example, {"a":"xy"} counts two nodes, one object_t, a std::string plus 1 byte for the
    // key, and a std::string plus 2 bytes for the value. Numbers, booleans and null add just their
    // node.
    std::size_t bytes = 0;
    std::vector<const Json*> todo{&value};
    while (!todo.empty()) {
        const Json* node = todo.back();
        todo.pop_back();
        bytes += sizeof(Json);
        if (node->is_string()) {
            bytes += sizeof(std::string) + node->get_ref<const std::string&>().size();
        } else if (node->is_binary()) {
            bytes += sizeof(Json::binary_t) + node->get_binary().size();
        } else if (node->is_object()) {
            bytes += sizeof(Json::object_t);
            for (auto it = node->begin(); it != node->end(); ++it) {
                bytes += sizeof(std::string) + it.key().size();
                todo.push_back(&it.value());
            }
        } else if (node->is_array()) {
            bytes += sizeof(Json::array_t);
            for (const Json& item : *node) todo.push_back(&item);
        }
    }
    return bytes;
}

std::size_t text_bytes(const std::optional<std::string>& text) { return text ? text->size() : 0; }

// The result is at least sizeof(row), so it cannot be 0. That leaves 0 free to mark a HeldRow that
// has not been measured yet.
std::size_t row_bytes(const spill::SpilledRow& row) {
    if (const auto* call = std::get_if<spill::SpilledCall>(&row)) {
        const db::NewApiCall& r = call->row;
        return sizeof(row) + r.method.size() + r.host.size() + r.path.size() + r.scheme.size() +
               r.content_type.size() + json_bytes(r.query_params) + json_bytes(r.request_headers) +
               json_bytes(r.request_body) + json_bytes(r.response_body) + json_bytes(r.response_headers) +
               text_bytes(r.request_content_type) + text_bytes(r.request_body_text) +
               text_bytes(r.response_body_text) + text_bytes(r.timestamp) + text_bytes(r.test_id) +
               text_bytes(r.actor);
    }
    const auto& outcome = std::get<db::NewTestOutcome>(row);
    return sizeof(row) + outcome.test_id.size() + outcome.outcome.size() + outcome.when_phase.size() +
           text_bytes(outcome.longrepr) + text_bytes(outcome.timestamp);
}

}  // namespace

// Needs lock_ held. The row is queued first and written from the front, so it cannot overtake
// older ones. It is measured only if it is still queued afterwards, which spares walking a large
// body when the write succeeds at once.
void LiveCaptureRecorder::store(KeptRow row, Notices& told) {
    keep(std::move(row), told);
    write_kept(told, Wait::usual);
    // Only a row kept into an empty queue can be unsized, and rows a rollback puts back go before it.
    if (!kept_.empty() && kept_.back().bytes == 0) count_kept(kept_.back());
}

// take_front() subtracts the same figure again, so a row must be counted once per stay in the
// queue; a second count would leave kept_bytes_ too high.
void LiveCaptureRecorder::count_kept(HeldRow& held) {
    if (held.bytes == 0) held.bytes = row_bytes(held.row);
    kept_bytes_ += held.bytes;
}

void LiveCaptureRecorder::keep(KeptRow row, Notices& told) {
    // An empty queue takes a row of whatever size, unmeasured, because store() tries to write it
    // right after. A row larger than max_kept_bytes would otherwise be dropped without a try.
    if (kept_.empty()) {
        kept_.push_back(HeldRow{.row = std::move(row)});
        return;
    }
    const std::size_t bytes = row_bytes(row);
    // With max_kept_bytes at 100 and kept_bytes_ at 80, a row of 30 does not fit (110) but one of
    // 20 does (100). The empty check matters after the retry below, which may have written
    // everything.
    const auto is_full = [&] {
        return !kept_.empty() &&
               (kept_.size() >= options_.max_kept_rows || kept_bytes_ + bytes > options_.max_kept_bytes);
    };
    // The database may have become free since the last row: the kept ones go first, so that
    // this row is not dropped for them.
    if (is_full()) write_kept(told, Wait::usual);
    // Taken after the retry, so that the message names the limit that still holds: the row count,
    // or else the memory.
    const bool is_rows_full = kept_.size() >= options_.max_kept_rows;
    if (!is_full()) {
        kept_bytes_ += bytes;
        kept_.push_back(HeldRow{.row = std::move(row), .bytes = bytes});
        return;
    }
    // A dropped call has already used the sequence number given out in record(), so the stored
    // numbers show a gap there.
    ++(std::holds_alternative<KeptCall>(row) ? dropped_calls_ : dropped_outcomes_);
    // Copied because close() clears refusal_ but still has to explain rows that were dropped
    // during the run.
    drop_refusal_ = refusal_;
    is_drop_lock_ = is_refusal_lock_;
    // Said once until the kept rows are written: then rows are kept again.
    if (!is_dropping_) {
        is_dropping_ = true;
        // The shift by 20 divides by 1048576 and rounds down: 3670016 bytes, or 3.5 MiB, are shown
        // as 3.
        const std::string held = is_rows_full ? fmt::format("{} rows", kept_.size())
                                              : fmt::format("{} rows ({} MiB)", kept_.size(), kept_bytes_ >> 20);
        told.err += fmt::format("[brantiq] {} wait in memory for the recordings database: further calls and outcomes "
                                "of this run are dropped {}\n",
                                held, is_refusal_lock_ ? "while it stays locked" : "until it can be written again");
    }
}

// Needs a non-empty queue. The slot is destroyed, so a reference to the front row, such as the one
// write_call() or write_outcome() was given, must not be used afterwards. An unmeasured row has 0
// bytes and leaves kept_bytes_ unchanged.
LiveCaptureRecorder::HeldRow LiveCaptureRecorder::take_front() {
    HeldRow held = std::move(kept_.front());
    kept_.pop_front();
    kept_bytes_ -= held.bytes;
    return held;
}

// Fits two situations in which nothing is pending any more: the database has committed the rows,
// or keep_uncommitted() has moved them back into the queue.
void LiveCaptureRecorder::committed() {
    uncommitted_rows_.clear();
    uncommitted_ = 0;
    is_commit_due_ = false;
}

void LiveCaptureRecorder::keep_uncommitted() {
    // Goes backwards because push_front reverses the order: with 1, 2, 3 uncommitted and 4 kept,
    // pushing 3, 2, 1 gives 1, 2, 3, 4 again.
    for (auto it = uncommitted_rows_.rbegin(); it != uncommitted_rows_.rend(); ++it) {
        count_kept(*it);
        kept_.push_front(std::move(*it));
    }
    committed();
}

// Notes the cause and brings the queues in line with what became of the transaction. The result is
// always false, so that callers can return it directly as the signal to stop writing. The refused
// row stays queued for a later try.
bool LiveCaptureRecorder::refused(const std::exception& error) {
    refusal_ = error.what();
    is_refusal_lock_ = db::is_lock(error);
    bool is_open = false;
    try {
        // If this check itself throws, is_open stays false and the pending rows are queued again.
        is_open = conn_->in_transaction();
    } catch (const std::exception&) {
    }
    // Without an open transaction the inserted rows are gone from the database, so they have to be
    // inserted once more, ahead of the newer ones.
    if (!is_open) {
        keep_uncommitted();
    } else if (uncommitted_rows_.empty()) {
        // Nothing of ours is pending: rolling back only ends a stale read.
        try {
            conn_->rollback();
        } catch (const std::exception&) {
        }
    } else {
        // Our rows stay pending in the open transaction; the commit is tried first next time.
        is_commit_due_ = true;
    }
    return false;
}

namespace {

// Decides between trying again and giving up: a refused write is repeated later, while another
// error, including one that is not a DbError, is counted as a failure.
bool is_write_refused(const std::exception& error) {
    const auto* db_error = dynamic_cast<const db::DbError*>(&error);
    return db_error != nullptr && db_error->is_write_refused();
}

}  // namespace

// Returns false only on a refusal; stored_base_url_ then keeps its old value, so the update
// remains due. Without a session there is no row to update yet, which counts as success.
bool LiveCaptureRecorder::store_base_url(Notices& told) {
    if (current_base_url_ == stored_base_url_ || !session_id_) return true;
    try {
        db::update_session_base_url(*conn_, *session_id_, current_base_url_);
        // The update committed every pending row with it.
        committed();
    } catch (const std::exception& e) {
        // Tried again after the next write; a commit that met the refusal comes first then.
        if (is_write_refused(e)) return refused(e);
        ++failure_count_;
        told.log.push_back({LogLevel::error, "failed to update inferred base_url", trace_of(e)});
    }
    // Not tried again for this value, whatever the update gave.
    stored_base_url_ = current_base_url_;
    return true;
}

// Callers need three results apart: after done the pending rows are released, after refused the
// writing stops, and after failed the error is counted while the rows stay in uncommitted_rows_
// for a later commit.
LiveCaptureRecorder::Commit LiveCaptureRecorder::commit_pending(Notices& told, const std::string& message) {
    try {
        conn_->commit();
        committed();
        return Commit::done;
    } catch (const std::exception& e) {
        if (is_write_refused(e)) {
            refused(e);
            return Commit::refused;
        }
        ++failure_count_;
        told.log.push_back({LogLevel::error, message, trace_of(e)});
        return Commit::failed;
    }
}

// Works on the front row of kept_. True means go on with the next row, not that this one was
// stored: an insert that fails without being refused loses its row and the queue moves on.
bool LiveCaptureRecorder::write_call(KeptCall& call, Notices& told) {
    try {
        db::insert_api_call(*conn_, *session_id_, call.seq, call.row);
    } catch (const std::exception& e) {
        if (is_write_refused(e)) return refused(e);
        // The row is lost; its sequence number stays used.
        ++failure_count_;
        told.log.push_back({LogLevel::error, "failed to insert live_capture api_call row", trace_of(e)});
        take_front();
        return true;
    }
    // Copied here because `call` lives in the queue slot that take_front() removes below.
    RecordedCall stored{.scheme = call.row.scheme,
                        .host = call.row.host,
                        .path = call.row.path,
                        .method = call.row.method,
                        .status_code = call.row.status_code};
    // Kept until committed: a full disk may still take it back.
    uncommitted_rows_.push_back(take_front());
    // With commit_interval_ at 3, two calls stay pending and the third commits all of them. If
    // that commit fails without a refusal, uncommitted_ stays at 3, so the next call makes it 4
    // and tries again.
    const bool is_refused = ++uncommitted_ >= commit_interval_ &&
                            commit_pending(told, "live_capture batch commit failed") == Commit::refused;
    // The row is already inserted at this point, so an error in the inference is counted and
    // logged but does not stop the writing.
    try {
        note_stored(std::move(stored));
    } catch (const std::exception& e) {
        ++failure_count_;
        told.log.push_back({LogLevel::error, "failed to update inferred base_url", trace_of(e)});
    }
    // After a refused commit the base URL is not tried; write_rows() takes it up before the next
    // rows.
    return !is_refused && store_base_url(told);
}

// Outcomes do not wait for commit_interval_: pending calls are committed first, then the outcome
// is inserted and committed by itself.
bool LiveCaptureRecorder::write_outcome(db::NewTestOutcome& outcome, Notices& told) {
    // Built first, since it is still needed after take_front() has removed the outcome.
    const std::string message = fmt::format("failed to record test outcome {}/{}", outcome.test_id, outcome.when_phase);
    if (uncommitted_ > 0) {
        const Commit commit = commit_pending(told, message);
        if (commit == Commit::refused) return false;
        if (commit == Commit::failed) {
            // The outcome is not inserted behind a failed commit.
            take_front();
            return true;
        }
    }
    try {
        db::insert_test_outcome(*conn_, *session_id_, outcome);
    } catch (const std::exception& e) {
        if (is_write_refused(e)) return refused(e);
        ++failure_count_;
        told.log.push_back({LogLevel::error, message, trace_of(e)});
        take_front();
        return true;
    }
    // The outcome is not added to uncommitted_, which counts calls. If its commit fails, close()
    // still finds it through uncommitted_rows_.
    uncommitted_rows_.push_back(take_front());
    return commit_pending(told, message) != Commit::refused;
}

// Returns true once the queue is empty. The order matters: rows need a session id, and a commit
// that was refused goes before new inserts. Without a connection, as after a lock at the opening,
// rows just wait until close() opens one.
bool LiveCaptureRecorder::write_rows(Notices& told) {
    if (!conn_) return false;
    if (!session_id_) {
        try {
            session_id_ = db::create_session(*conn_, options_.session_name, std::string{}, options_.role);
        } catch (const std::exception& e) {
            if (conn_->in_transaction()) conn_->rollback();
            if (is_write_refused(e)) {
                // Only the cause is noted, without refused(): as long as there is no session no
                // row has been inserted, so none has to be put back.
                refusal_ = e.what();
                is_refusal_lock_ = db::is_lock(e);
            } else if (!is_session_failed_) {
                // Kept and tried again; reported once here and with the rows left at close().
                is_session_failed_ = true;
                ++failure_count_;
                told.log.push_back({LogLevel::error, "failed to create the live_capture run session", trace_of(e)});
            }
            return false;
        }
        told.log.push_back(session_notice(*session_id_));
    }
    if (is_commit_due_ && commit_pending(told, "live_capture batch commit failed") == Commit::refused) return false;
    if (!store_base_url(told)) return false;
    // Each pass either takes the front row out or ends the loop with false, so a refused row
    // cannot be tried endlessly within one call.
    while (!kept_.empty()) {
        const bool went_on = std::visit(
            [&](auto& row) {
                if constexpr (std::is_same_v<std::decay_t<decltype(row)>, KeptCall>) {
                    return write_call(row, told);
                } else {
                    return write_outcome(row, told);
                }
            },
            kept_.front().row);
        if (!went_on) return false;
    }
    return true;
}

// Sets how long the database may block, runs write_rows() and derives the locked-out state from
// its result. The usual busy timeout is put back afterwards if another one was used. A refusal
// under Wait::close is not announced here, because close() words its own message.
bool LiveCaptureRecorder::write_kept(Notices& told, Wait wait) {
    const bool was_locked_out = is_locked_out_;
    const std::size_t kept_before = kept_.size();
    if (conn_) {
        // Once a lock has been met, the run goes on at full speed: each write only tries.
        conn_->set_busy_timeout(wait == Wait::close ? close_wait_
                                : was_locked_out    ? std::chrono::milliseconds(0)
                                                    : options_.busy_timeout);
    }
    const bool is_through = write_rows(told);
    if (conn_ && (was_locked_out || wait == Wait::close)) conn_->set_busy_timeout(options_.busy_timeout);
    is_locked_out_ = !is_through;
    if (is_through) is_dropping_ = false;
    // Said once per cause, not once per refused write.
    const std::string refusal = is_refusal_lock_ ? std::string(LOCK_REFUSAL) : refusal_;
    if (is_locked_out_ && wait == Wait::usual && refusal != told_refusal_) {
        told.err += is_refusal_lock_ ? kept_notice(options_.db_path)
                                     : fmt::format("[brantiq] cannot write the recordings database: {}; this run's calls "
                                                   "and test outcomes are kept in memory and written once it can\n",
                                                   refusal_);
        told_refusal_ = refusal;
    } else if (is_through && was_locked_out) {
        // Forgetting the cause lets the same lock be announced again if it returns after the
        // database was free.
        told_refusal_.clear();
        told.err += fmt::format("[brantiq] recordings database free again: {} row(s) kept in memory were stored\n",
                                kept_before);
    }
    return is_through;
}

void LiveCaptureRecorder::record(const _normalize::CaptureTarget& target,
                                 const _normalize::CapturedExchange& exchange) {
    _normalize::CaptureTarget stored = target;
    // A URL in the exchange replaces only the path and query of the target; the other fields of
    // the target stay. An empty path is stored as "/".
    if (!exchange.url.empty()) {
        const url::ParseResult filtered = url::urlparse(exchange.url);
        stored.path = filtered.path.empty() ? std::string("/") : filtered.path;
        stored.query = filtered.query;
    }
    db::NewApiCall call = _normalize::to_api_call(stored, exchange);
    // Leaves the commit to commit_pending(), so that calls can be grouped by commit_interval_.
    call.commit = false;
    // The time of the call, also when a lock delays its row.
    call.timestamp = db::_cst_now_isoformat();
    Notices told;
    {
        std::lock_guard guard(lock_);
        if (!is_started_) return;
        // The number is drawn under the same lock as the queueing, so numbers rise in queue order;
        // the first call of a run gets 1.
        store(KeptCall{.seq = ++seq_, .row = std::move(call)}, told);
    }
    emit(told);
}

void LiveCaptureRecorder::record_test_outcome(const TestOutcome& outcome) {
    // Built before lock_ is taken, so the timestamp does not include time spent waiting for
    // another thread's write.
    db::NewTestOutcome row{.test_id = outcome.test_id,
                           .outcome = outcome.outcome,
                           .when_phase = outcome.when_phase,
                           .duration_ms = outcome.duration_ms,
                           .longrepr = outcome.longrepr,
                           .timestamp = db::_cst_now_isoformat(),
                           .commit = false};
    Notices told;
    {
        std::lock_guard guard(lock_);
        if (!is_started_) return;
        store(std::move(row), told);
    }
    emit(told);
}

// Opens the database if start() could not, writes the queue, commits the last batch, spills what
// remains and then closes. Without a running recorder, as on a second call, it returns at once.
void LiveCaptureRecorder::close(CloseKind kind) {
    Notices told;
    std::optional<std::int64_t> finished;
    {
        std::lock_guard guard(lock_);
        if (!is_started_) return;
        // With lock_wait at 30 s and stop_lock_wait at 5 s, a stopping close waits 5 s; a
        // stop_lock_wait above lock_wait has no effect.
        close_wait_ = kind == CloseKind::stopping ? std::min(options_.lock_wait, options_.stop_lock_wait)
                                                  : options_.lock_wait;
        // What is said of the rows left is what this close meets, not a refusal of the run.
        refusal_.clear();
        is_refusal_lock_ = false;
        if (!conn_) {
            // The open met a lock at start: try again for as long as close() may wait.
            const auto deadline = std::chrono::steady_clock::now() + close_wait_;
            // The open is tried at least once, even with a wait of zero. An error other than a
            // lock ends the loop at once.
            do {
                try {
                    db::Connection conn = open_db();
                    conn.share_across_threads();
                    conn_ = std::move(conn);
                } catch (const std::exception& e) {
                    refusal_ = e.what();
                    is_refusal_lock_ = db::is_lock(e);
                    if (!is_refusal_lock_) {
                        ++failure_count_;
                        told.log.push_back({LogLevel::error, "failed to open the live_capture database", trace_of(e)});
                        break;
                    }
                }
            } while (!conn_ && std::chrono::steady_clock::now() < deadline);
        }
        if (conn_) write_kept(told, Wait::close);
        // Marks that the failed commit was already counted, so the rows it leaves behind are not
        // counted as a second failure below.
        bool is_commit_failed = false;
        // Usually this is a last batch below the interval, such as 7 calls with commit_interval_
        // at 50.
        if (conn_ && (!uncommitted_rows_.empty() || is_commit_due_)) {
            conn_->set_busy_timeout(close_wait_);
            try {
                conn_->commit();
                committed();
            } catch (const std::exception& e) {
                is_commit_failed = true;
                refusal_ = e.what();
                is_refusal_lock_ = db::is_lock(e);
                ++failure_count_;
                told.log.push_back({LogLevel::error, "final live_capture commit failed", trace_of(e)});
            }
        }
        // Closing discards what is still pending: those rows go with the ones kept.
        keep_uncommitted();
        std::int64_t lost_calls = 0;
        std::int64_t lost_outcomes = 0;
        for (const HeldRow& held : kept_) {
            if (std::holds_alternative<KeptCall>(held.row)) {
                ++lost_calls;
            } else {
                ++lost_outcomes;
            }
        }
        if (!is_commit_failed && (!kept_.empty() || dropped_calls_ + dropped_outcomes_ > 0)) {
            ++failure_count_;
            told.log.push_back({LogLevel::error,
                                fmt::format("live_capture rows not stored: {}", rows_text(lost_calls, lost_outcomes)),
                                ""});
        }
        // Dropped rows survive only as counts, so they join the total told to the user but cannot
        // go into the spill file.
        lost_calls += dropped_calls_;
        lost_outcomes += dropped_outcomes_;
        if (lost_calls + lost_outcomes > 0) {
            std::string where;
            if (!kept_.empty()) {
                std::vector<KeptRow> rows;
                rows.reserve(kept_.size());
                // Only the row inside each HeldRow is moved out; kept_ keeps its length, which the
                // messages below still print.
                for (HeldRow& held : kept_) rows.push_back(std::move(held.row));
                const spill::SpillResult spilled = spill::write_spill(
                    options_.db_path,
                    spill::SpillSession{.id = session_id_,
                                        .name = options_.session_name,
                                        .role = options_.role,
                                        .base_url = current_base_url_},
                    rows);
                where = spilled.path ? fmt::format("; {} row(s) are kept in {} and stored by the next recorded run "
                                                   "into this database",
                                                   kept_.size(), spilled.path->string())
                                     : fmt::format("; {} row(s) could not be written to a spill file either: {}",
                                                   kept_.size(), spilled.error);
            }
            if (dropped_calls_ + dropped_outcomes_ > 0) {
                where += fmt::format("; {} were dropped while too many waited in memory",
                                     rows_text(dropped_calls_, dropped_outcomes_));
            }
            // Rows left now are told by what this close met; rows only dropped, by what the run met.
            std::string why;
            if (!kept_.empty() && is_refusal_lock_) {
                why = fmt::format(": the recordings database {} stayed locked by another process for {} s after the run",
                                  options_.db_path.string(), std::chrono::duration<double>(close_wait_).count());
            } else if (!kept_.empty() && !refusal_.empty()) {
                why = fmt::format(": the recordings database failed: {}", refusal_);
            } else if (kept_.empty() && is_drop_lock_) {
                why = fmt::format(": the recordings database {} was locked by another process during the run",
                                  options_.db_path.string());
            } else if (kept_.empty() && !drop_refusal_.empty()) {
                why = fmt::format(": the recordings database failed during the run: {}", drop_refusal_);
            }
            told.err += fmt::format("[brantiq] {} of this run were not stored{}{}\n", rows_text(lost_calls, lost_outcomes),
                                    why, where);
        }
        kept_.clear();
        kept_bytes_ = 0;
        finished = session_id_;
        if (conn_) {
            try {
                conn_->close();
            } catch (const std::exception& e) {
                ++failure_count_;
                told.log.push_back({LogLevel::error, "failed to close live_capture recorder DB", trace_of(e)});
            }
        }
        conn_.reset();
        // Cleared under the lock, so a record() on another thread either queued its row before
        // this close or finds the recorder stopped.
        is_started_ = false;
        is_locked_out_ = false;
    }
    const std::int64_t failures = failure_count_.load();
    if (failures != 0) told.err += failure_summary(failures);
    emit(told);
    // Runs after lock_ is released, because write_run_report() takes it to store the path. If no
    // session was ever created, there is nothing to report on.
    if (options_.write_report && finished) write_run_report(*finished);
}

void LiveCaptureRecorder::write_run_report(std::int64_t session_id) {
    // The tests have run: a report that cannot be written is told, never raised.
    std::string line;
    try {
        const std::filesystem::path path = options_.write_report(options_.db_path, session_id);
        {
            // Held just for the assignment, so readers of the recorder's state do not wait while
            // the report is written.
            std::lock_guard guard(lock_);
            report_path_ = path;
        }
        emit({.log = {{LogLevel::info, fmt::format("run report: {}", path.string()), ""}}});
        line = fmt::format("[brantiq] run report: {}\n", path.string());
    } catch (const std::exception& e) {
        emit({.log = {{LogLevel::error, "run report not written", trace_of(e)}}});
        line = fmt::format("[brantiq] run report not written: {}\n", trace_of(e));
    } catch (...) {
        // Something thrown that is not a std::exception has no text to pass on, so this case gives
        // a fixed line and no log entry.
        line = "[brantiq] run report not written: unknown error\n";
    }
    if (sink_.write_stderr) sink_.write_stderr(line);
}

// Empty until a report has been written; a report that fails leaves the value as it was.
std::optional<std::filesystem::path> LiveCaptureRecorder::report_path() const {
    std::lock_guard guard(lock_);
    return report_path_;
}

void LiveCaptureRecorder::report_capture_failure(std::string_view method, std::string_view url,
                                                 std::string_view kind, std::string_view message,
                                                 std::string_view trace) {
    // The counter is shared with the storing errors, so it is 1 only if nothing failed before, and
    // only then is the banner printed. Increment and read are one atomic step, so two threads
    // cannot both get 1.
    const std::int64_t count = ++failure_count_;
    // The URL "?" is shown unchanged; others pass through url_for_display() before they reach the
    // log or stderr.
    const std::string shown_url = url == "?" ? std::string(url) : _normalize::url_for_display(url);
    emit({.log = {{LogLevel::error, fmt::format("live_capture recorder failed for {} {}", method, shown_url),
           std::string(trace)}}});
    if (count == 1 && sink_.write_stderr) {
        std::string text = failure_banner(method, shown_url, kind, message);
        text += trace;
        // Keeps later output on its own line when the trace lacks a final newline; with an empty
        // trace the banner's own newline is enough.
        if (!text.ends_with('\n')) text += '\n';
        sink_.write_stderr(text);
    }
}

}  // namespace vexlorin::live_capture
