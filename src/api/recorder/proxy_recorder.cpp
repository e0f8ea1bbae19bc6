#include "api/recorder/proxy_recorder.hpp"

#include "api/common/origin_sorter.hpp"
#include "core/json_text.hpp"
#include "core/text.hpp"

#include <fmt/format.h>

#include <exception>

namespace vexlorin::proxy_recorder {
namespace {

constexpr std::string_view PREFIX = "[vexlorin] ";

std::string calls_text(std::int64_t count) { return fmt::format("{} call{}", count, count == 1 ? "" : "s"); }

std::string call_label(const _normalize::CapturedExchange& exchange) {
    const std::string method = exchange.method && !exchange.method->empty() ? *exchange.method : "GET";
    return fmt::format("{} {}", method, _normalize::url_for_display(exchange.url));
}

}  // namespace

std::vector<std::string> split_list(std::string_view text) {
    std::vector<std::string> items;
    for (const auto& piece : text::split(text, ",")) {
        std::string item = text::strip(piece);
        if (!item.empty()) items.push_back(std::move(item));
    }
    return items;
}

std::string recorded_line(std::int64_t seq, const db::NewApiCall& row, std::string_view url) {
    return fmt::format("{}#{} {} {} -> {} ({} ms)", PREFIX, seq, row.method, _normalize::url_for_display(url),
                       row.status_code, row.duration_ms.value_or(0));
}

ProxyRecorder::ProxyRecorder(ProxyRecorderOptions options, LineSink sink)
    : options_(std::move(options)), sink_(std::move(sink)), conn_(db::init_db(options_.db_path)) {
    if (options_.role && options_.role->empty()) options_.role.reset();
    // Opened here so that an unusable file fails the proxy's start; used by the writer alone.
    conn_.share_across_threads();
    writer_ = std::thread([this] { run_writer(); });
}

ProxyRecorder::~ProxyRecorder() {
    try {
        close();
    } catch (...) {
        // A destructor reports nothing; close() itself only fails on a broken thread.
    }
}

bool ProxyRecorder::submit(_normalize::CapturedExchange exchange) {
    std::optional<_normalize::CaptureTarget> target;
    try {
        target = _normalize::capture_target(exchange.url, exchange.method, options_.filter);
    } catch (const std::exception& e) {
        {
            std::lock_guard guard(mutex_);
            ++failed_count_;
        }
        emit({fmt::format("{}could not record {}: {}", PREFIX, call_label(exchange), e.what())});
        return false;
    }
    if (!target) return false;
    bool is_wake_up = false;
    {
        std::lock_guard guard(mutex_);
        if (is_stopping_) return false;
        queue_.push_back(Queued{std::move(*target), std::move(exchange)});
        ++submitted_;
        // The writer waits for the first call, then for a full batch.
        is_wake_up = queue_.size() == 1 || queue_.size() >= options_.batch_size;
    }
    if (is_wake_up) wake_.notify_one();
    return true;
}

void ProxyRecorder::flush() {
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = submitted_;
    ++flushing_;
    wake_.notify_one();
    written_.wait(lock, [&] { return attempted_ >= ticket || is_closed_; });
    --flushing_;
}

void ProxyRecorder::close() {
    {
        std::lock_guard guard(mutex_);
        is_stopping_ = true;
    }
    wake_.notify_one();
    if (writer_.joinable()) writer_.join();
    std::lock_guard guard(mutex_);
    if (!is_closed_) {
        conn_.close();
        is_closed_ = true;
    }
    written_.notify_all();
}

void ProxyRecorder::run_writer() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (kept_.empty() || is_stopping_) {
            wake_.wait(lock, [&] { return !queue_.empty() || is_stopping_; });
        } else {
            // Calls kept back go with the next batch, or after a pause when none comes.
            wake_.wait_for(lock, options_.retry_interval, [&] { return !queue_.empty() || is_stopping_; });
        }
        // A call came: give the next ones a moment to join its batch.
        const auto is_batch_due = [&] {
            return is_stopping_ || flushing_ > 0 || queue_.size() >= options_.batch_size;
        };
        if (!queue_.empty() && !is_batch_due()) wake_.wait_for(lock, options_.batch_delay, is_batch_due);
        const bool is_last_try = is_stopping_;
        std::vector<Queued> batch = std::move(kept_);
        kept_.clear();
        for (Queued& item : queue_) batch.push_back(std::move(item));
        queue_.clear();
        const std::uint64_t taken = submitted_;
        if (batch.empty()) {
            attempted_ = taken;
            written_.notify_all();
            if (is_last_try) {
                lock.unlock();
                settle_base_url();
                return;
            }
            continue;
        }

        lock.unlock();
        Attempt attempt = write_batch(std::move(batch));
        lock.lock();

        recorded_count_ += attempt.stored;
        failed_count_ += attempt.failed;
        const bool was_locked_out = is_locked_out_;
        is_locked_out_ = !attempt.kept.empty();
        if (is_locked_out_ && !was_locked_out && !is_last_try) {
            attempt.lines.push_back(fmt::format("{}the database is locked by another process; {} kept for the next write",
                                                PREFIX, calls_text(static_cast<std::int64_t>(attempt.kept.size()))));
        }
        kept_ = std::move(attempt.kept);
        attempted_ = taken;
        const bool done = is_last_try && queue_.empty();
        lock.unlock();
        emit(attempt.lines);
        written_.notify_all();
        // The last try at shutdown: what is still kept back is reported, not retried.
        if (done) {
            settle_base_url();
            return;
        }
        lock.lock();
    }
}

ProxyRecorder::Attempt ProxyRecorder::write_batch(std::vector<Queued> batch) {
    Attempt attempt;
    std::vector<std::pair<std::size_t, db::NewApiCall>> rows;  // index into batch, row
    rows.reserve(batch.size());
    for (std::size_t i = 0; i < batch.size(); ++i) {
        try {
            db::NewApiCall row = _normalize::to_api_call(batch[i].target, batch[i].exchange);
            // Calls of a role-tagged recording carry the role, as the in-process recorder tags them.
            if (!row.actor) row.actor = options_.role;
            row.commit = false;
            rows.emplace_back(i, std::move(row));
        } catch (const std::exception& e) {
            ++attempt.failed;
            attempt.lines.push_back(fmt::format("{}could not record {}: {}", PREFIX, call_label(batch[i].exchange), e.what()));
        }
    }
    if (rows.empty()) return attempt;

    std::optional<std::int64_t> session_id;
    {
        std::lock_guard guard(mutex_);
        session_id = session_id_;
    }
    std::vector<std::pair<std::int64_t, std::size_t>> stored;  // seq, index into rows
    try {
        if (!session_id) {
            session_id = db::create_session(conn_, options_.session_name, std::string{}, options_.role);
            std::lock_guard guard(mutex_);
            session_id_ = session_id;
        }
        // One unit per batch: a locked database rolls the whole batch back and keeps it.
        db::Transaction unit(conn_);
        for (std::size_t r = 0; r < rows.size(); ++r) {
            const std::int64_t seq = seq_ + static_cast<std::int64_t>(stored.size()) + 1;
            try {
                db::insert_api_call(conn_, *session_id, seq, rows[r].second);
                stored.emplace_back(seq, r);
            } catch (const db::DbError& e) {
                if (e.is_locked()) throw;
                ++attempt.failed;
                attempt.lines.push_back(fmt::format("{}could not record {}: {}", PREFIX,
                                                    call_label(batch[rows[r].first].exchange), e.what()));
            } catch (const std::exception& e) {
                ++attempt.failed;
                attempt.lines.push_back(fmt::format("{}could not record {}: {}", PREFIX,
                                                    call_label(batch[rows[r].first].exchange), e.what()));
            }
        }
        unit.commit();
    } catch (const db::DbError& e) {
        if (!e.is_locked()) throw;
        conn_.rollback();
        attempt.failed = 0;
        attempt.lines.clear();
        attempt.kept = std::move(batch);
        return attempt;
    }

    seq_ += static_cast<std::int64_t>(stored.size());
    attempt.stored = static_cast<std::int64_t>(stored.size());
    for (const auto& [seq, r] : stored) {
        const auto& [index, row] = rows[r];
        note_stored(batch[index].target, row);
        attempt.lines.push_back(recorded_line(seq, row, batch[index].exchange.url));
    }
    update_base_url(attempt.lines);
    return attempt;
}

void ProxyRecorder::note_stored(const _normalize::CaptureTarget& target, const db::NewApiCall& row) {
    // What the business-call score reads; header names only (rules look at no value).
    Json header_names = Json::object();
    if (row.request_headers.is_object()) {
        for (const auto& [name, value] : row.request_headers.items()) header_names[name] = "";
    }
    recorded_calls_.push_back(Json{{"scheme", row.scheme},
                                   {"host", row.host},
                                   {"path", row.path},
                                   {"method", row.method},
                                   {"status_code", row.status_code},
                                   {"content_type", row.content_type},
                                   {"request_content_type", row.request_content_type.value_or("")},
                                   {"request_headers", std::move(header_names)}});
    // While recording, inferred again when a call brings an origin not seen before; from all
    // calls once more when recording stops (settle_base_url).
    if (!seen_origins_.emplace(row.scheme, target.host).second) return;
    infer_base_url();
}

void ProxyRecorder::infer_base_url() {
    const std::string inferred = origin_sorter::infer_primary_base_url(recorded_calls_);
    if (inferred.empty()) return;
    std::lock_guard guard(mutex_);
    base_url_ = inferred;
}

void ProxyRecorder::settle_base_url() {
    if (recorded_calls_.empty()) return;
    infer_base_url();
    std::vector<std::string> lines;
    update_base_url(lines);
    emit(lines);
}

void ProxyRecorder::update_base_url(std::vector<std::string>& lines) {
    std::string wanted;
    std::optional<std::int64_t> session_id;
    {
        std::lock_guard guard(mutex_);
        wanted = base_url_;
        session_id = session_id_;
    }
    if (wanted.empty() || wanted == stored_base_url_ || !session_id) return;
    try {
        db::update_session_base_url(conn_, *session_id, wanted);
        stored_base_url_ = wanted;
    } catch (const db::DbError& e) {
        // Tried again after the next stored batch.
        conn_.rollback();
        if (!e.is_locked()) lines.push_back(fmt::format("{}could not store the base URL: {}", PREFIX, e.what()));
    }
}

void ProxyRecorder::emit(const std::vector<std::string>& lines) const {
    if (!sink_) return;
    for (const std::string& line : lines) sink_(line);
}

std::optional<std::int64_t> ProxyRecorder::session_id() const {
    std::lock_guard guard(mutex_);
    return session_id_;
}

std::int64_t ProxyRecorder::recorded_count() const {
    std::lock_guard guard(mutex_);
    return recorded_count_;
}

std::int64_t ProxyRecorder::failed_count() const {
    std::lock_guard guard(mutex_);
    return failed_count_;
}

std::int64_t ProxyRecorder::unrecorded_count() const {
    std::lock_guard guard(mutex_);
    return static_cast<std::int64_t>(queue_.size() + kept_.size());
}

std::string ProxyRecorder::base_url() const {
    std::lock_guard guard(mutex_);
    return base_url_;
}

std::string ProxyRecorder::summary() const {
    std::lock_guard guard(mutex_);
    const std::string where =
        session_id_ ? fmt::format("session #{}", *session_id_) : std::string("no session (nothing recorded)");
    std::string line = fmt::format("{}{} recorded into {}", PREFIX, calls_text(recorded_count_), where);
    const auto unrecorded = static_cast<std::int64_t>(queue_.size() + kept_.size());
    if (unrecorded > 0) {
        line += fmt::format("; {} could not be recorded (the database stayed locked by another process)",
                            calls_text(unrecorded));
    }
    if (failed_count_ > 0) line += fmt::format("; {} failed", calls_text(failed_count_));
    return line;
}

}  // namespace vexlorin::proxy_recorder
