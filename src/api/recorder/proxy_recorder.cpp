/*
 * Records HTTP exchanges seen by a proxy into the recordings database, through a queue that one
 * writer thread empties. plain_exchange() builds a CapturedExchange from raw bytes when the bodies
 * need no decoding; submit() filters an exchange, cuts its bodies and queues it without touching
 * the database. run_writer() joins calls kept back with the queued ones and write_batch() stores
 * them in one transaction; a refused batch waits in memory for the next try. The connection, seq_
 * and the host tallies belong to the writer until close() has joined it, while the queue,
 * counters, session id and base URL are shared under mutex_. close() comes before the final
 * summary(): the writer makes a last try and spills what is left.
 */
#include "api/recorder/proxy_recorder.hpp"

#include "api/common/origin_sorter.hpp"
#include "api/recorder/live_capture.hpp"
#include "core/charset.hpp"
#include "core/json_text.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <algorithm>
#include <exception>

namespace vexlorin::proxy_recorder {
namespace {

constexpr std::string_view PREFIX = "[vexlorin] ";

std::string calls_text(std::int64_t count) { return fmt::format("{} call{}", count, count == 1 ? "" : "s"); }

// A missing or empty method is shown as GET.
std::string call_label(const _normalize::CapturedExchange& exchange) {
    const std::string method = exchange.method && !exchange.method->empty() ? *exchange.method : "GET";
    return fmt::format("{} {}", method, _normalize::url_for_display(exchange.url));
}

std::size_t optional_size(const std::optional<std::string>& text) { return text ? text->size() : 0; }

std::size_t headers_size(const _normalize::HeaderList& headers) {
    std::size_t size = 0;
    for (const auto& [name, value] : headers) size += name.size() + value.size();
    return size;
}

// Memory estimate that submit() counts against max_kept_bytes. It has to be taken after the bodies
// are cut and before the exchange is moved into the queue, or it would measure the wrong texts.
std::size_t exchange_size(const _normalize::CapturedExchange& e) {
    return sizeof(e) + e.url.size() + headers_size(e.request_headers) + optional_size(e.request_text) +
           optional_size(e.request_bytes) + headers_size(e.response_headers) + optional_size(e.response_text);
}

// The result can exceed `max_bytes` by the length of the marker that cut_body() appends.
void cut_optional(std::optional<std::string>& body, std::size_t max_bytes) {
    if (body && body->size() > max_bytes) body = cut_body(std::move(*body), max_bytes);
}

bool is_ascii(std::string_view text) {
    for (const char c : text) {
        // Plain char may be signed; without the cast a byte such as 0xE9 would compare as negative
        // and pass for ASCII.
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// Whether `a` and `b` differ at most in the case of their ASCII letters: how mitmproxy's
// bytes.lower() matches raw header names.
bool equals_ascii_folded(std::string_view a, std::string_view b) { return text::equals_ignoring_ascii_case(a, b); }

// The values of the fields named `lower_name`.
std::vector<std::string_view> field_values(const RawFields& fields, std::string_view lower_name) {
    // Views into `fields`: they hold only while the fields are neither moved nor changed.
    std::vector<std::string_view> values;
    for (const auto& [name, value] : fields) {
        if (equals_ascii_folded(name, lower_name)) values.emplace_back(value);
    }
    return values;
}

// Whether two header name texts are one name for Python's str.lower().
bool is_same_name(std::string_view a, std::string_view b) {
    // Two ASCII names are compared in place; one non-ASCII name is enough to send both through the
    // full lower-casing.
    if (is_ascii(a) && is_ascii(b)) return equals_ascii_folded(a, b);
    return text::lower(a) == text::lower(b);
}

// The values of the fields named `lower_name` joined with ", ", as mitmproxy's Headers.get()
// gives them.
std::string joined_values(const RawFields& fields, std::string_view lower_name) {
    std::string joined;
    // A flag instead of testing `joined` for emptiness, because a first field may have an empty
    // value: "" and "a" must give ", a".
    bool is_first = true;
    for (const auto& [name, value] : fields) {
        if (!equals_ascii_folded(name, lower_name)) continue;
        if (!is_first) joined += ", ";
        joined += value;
        is_first = false;
    }
    return joined;
}

}  // namespace

// An explicit, non-empty charset decides alone; without one, a content type containing "json"
// counts as UTF-8. So "text/html; charset=UTF-8" and "application/json" give true, while
// "text/html" and "application/json; charset=latin-1" give false.
bool declares_utf8(std::string_view content_type) {
    const std::size_t semicolon = content_type.find(';');
    const std::string_view main = content_type.substr(0, semicolon);
    const std::string_view params = semicolon == std::string_view::npos ? std::string_view{} : content_type.substr(semicolon + 1);
    std::optional<std::string> charset;
    // Parameters are looked at only when the part before the semicolon has the type/subtype form.
    if (!params.empty() && main.find('/') != std::string_view::npos) {
        for (const std::string& clause : text::split(params, ";")) {
            const std::size_t equals = clause.find('=');
            if (equals != std::string::npos && text::strip(std::string_view(clause).substr(0, equals)) == "charset") {
                // A later charset clause overwrites an earlier one, so the last one counts.
                charset = text::strip(std::string_view(clause).substr(equals + 1));
            }
        }
    }
    if (charset && !charset->empty()) {
        const std::string lowered = text::lower(*charset);
        return lowered == "utf-8" || lowered == "utf8";
    }
    return content_type.find("json") != std::string_view::npos;
}

// Compares the media type without its parameters: "Text/Event-Stream; charset=utf-8" gives true,
// and no content-type field at all gives false. nullopt means the value has non-ASCII bytes and is
// not judged here.
std::optional<bool> is_event_stream(const RawFields& fields) {
    const std::string content_type = joined_values(fields, "content-type");
    if (!is_ascii(content_type)) return std::nullopt;
    return text::ascii_lower(text::strip(std::string_view(content_type).substr(0, content_type.find(';')))) ==
           "text/event-stream";
}

// Fields of one name become one entry at the place, and in the spelling, of the first: "Accept: a"
// followed by "accept: b" gives "Accept: a, b". Takes the fields by value so that ASCII texts can
// be moved out instead of copied.
_normalize::HeaderList header_texts(RawFields fields) {
    _normalize::HeaderList texts;
    texts.reserve(fields.size());
    for (auto& [name, value] : fields) {
        // Latin-1 text is the bytes themselves when they are ASCII.
        std::string name_text = is_ascii(name) ? std::move(name) : charset::decode_latin1(name);
        std::string value_text = is_ascii(value) ? std::move(value) : charset::decode_latin1(value);
        const auto same = std::find_if(texts.begin(), texts.end(),
                                       [&](const auto& entry) { return is_same_name(entry.first, name_text); });
        if (same != texts.end()) {
            same->second += ", ";
            same->second += value_text;
        } else {
            texts.emplace_back(std::move(name_text), std::move(value_text));
        }
    }
    return texts;
}

std::optional<_normalize::CapturedExchange> plain_exchange(RawExchange raw) {
    // get_content() decodes a content-encoding; the request body goes to the store as bytes.
    if (raw.request_content && !raw.request_content->empty() && !field_values(raw.request_fields, "content-encoding").empty()) {
        // nullopt means that the raw bytes cannot be used as they stand, which is no failure:
        // nothing is counted or logged for it here.
        return std::nullopt;
    }
    const std::string content_type = joined_values(raw.response_fields, "content-type");
    // Headers.get() decodes a value as UTF-8; an ASCII one reads the same either way.
    if (!is_ascii(content_type)) return std::nullopt;
    std::optional<std::string> response_text;
    // The in-process recorder's rule: binary bodies are not read as text.
    if (content_type.empty() || live_capture::is_textual_content_type(content_type)) {
        // A textual response needs a body that is present, carries no content-encoding, is
        // declared UTF-8 and is valid UTF-8. An empty content type also comes this way and
        // declares nothing, so it ends in nullopt. Other types skip these checks and leave
        // response_text unset.
        if (!raw.response_content || !field_values(raw.response_fields, "content-encoding").empty() ||
            !declares_utf8(content_type) || utf8::first_invalid(*raw.response_content)) {
            return std::nullopt;
        }
        response_text = std::move(raw.response_content);
    }
    std::optional<std::string> request_bytes;
    if (raw.request_content && !raw.request_content->empty()) request_bytes = std::move(raw.request_content);
    // The checks above read the header fields, so the fields are moved out only here. No timestamp
    // is set; submit() stamps a call that arrives without one.
    return _normalize::CapturedExchange{
        .method = std::move(raw.method),
        .url = std::move(raw.url),
        .request_headers = header_texts(std::move(raw.request_fields)),
        .request_bytes = std::move(request_bytes),
        .status_code = raw.status_code,
        .response_headers = header_texts(std::move(raw.response_fields)),
        .response_text = std::move(response_text),
        .duration_ms = raw.duration_ms,
    };
}

// Items are stripped and empty ones left out: " a, ,b" gives "a" and "b".
std::vector<std::string> split_list(std::string_view text) {
    std::vector<std::string> items;
    for (const auto& piece : text::split(text, ",")) {
        std::string item = text::strip(piece);
        if (!item.empty()) items.push_back(std::move(item));
    }
    return items;
}

// earlier_cut() parses this exact wording back, so the two have to change together.
std::string cut_marker(std::size_t kept, std::size_t total) {
    return fmt::format("\n... [cut: {} of {} bytes kept]", kept, total);
}

namespace {

// Where the marker of an earlier cut starts in `body` and the size it names as cut from, when
// `body` ends with one (a streamed body's copy arrives cut by the add-on).
std::optional<std::pair<std::size_t, std::size_t>> earlier_cut(std::string_view body) {
    constexpr std::string_view head = "\n... [cut: ";
    // Searched from the end, because only a marker that closes the body counts and the body itself
    // may contain the same words.
    const std::size_t at = body.rfind(head);
    if (at == std::string_view::npos) return std::nullopt;
    std::size_t kept = 0;
    std::size_t total = 0;
    char tail = 0;
    // Copied into a string because sscanf needs a terminated text.
    const std::string marker(body.substr(at + head.size()));
    // The scan alone is too lenient, so the numbers are formatted again and must reproduce the
    // whole rest of the body; this rejects trailing text and odd spellings such as leading zeros.
    // `kept` must also equal the marker's position: ten bytes followed by "\n... [cut: 10 of 500
    // bytes kept]" gives 10 and 500, but after eleven bytes the same marker is taken as ordinary
    // text.
    if (std::sscanf(marker.c_str(), "%zu of %zu bytes kept%c", &kept, &total, &tail) != 3 || tail != ']' ||
        marker != fmt::format("{} of {} bytes kept]", kept, total) || kept != at || total < kept) {
        return std::nullopt;
    }
    return std::pair{at, total};
}

}  // namespace

// Keeps the start of a body over the limit and appends a marker with the kept and the full size. A
// 100-byte ASCII body cut at 10 ends in "10 of 100 bytes kept"; cutting that at 10 again returns
// the same text, and cutting it at 4 gives "4 of 100", not the size of the cut copy.
std::string cut_body(std::string body, std::size_t max_bytes) {
    if (body.size() <= max_bytes) return body;
    std::size_t total = body.size();
    // Cut again, a text keeps the size it was first cut from.
    if (const auto earlier = earlier_cut(body)) {
        total = earlier->second;
        body.resize(earlier->first);
        // Without its old marker the body may already fit; then it only gets an equal marker back.
        if (body.size() <= max_bytes) return body + cut_marker(body.size(), total);
    }
    // The boundary may differ from `max_bytes`, so the marker names `keep`: earlier_cut() accepts
    // only a number equal to the marker's position.
    const std::size_t keep = text::char_boundary(body, max_bytes);
    body.resize(keep);
    body += cut_marker(keep, total);
    return body;
}

// A call without a duration is shown with 0 ms.
std::string recorded_line(std::int64_t seq, const db::NewApiCall& row, std::string_view url) {
    return fmt::format("{}#{} {} {} -> {} ({} ms)", PREFIX, seq, row.method, _normalize::url_for_display(url),
                       row.status_code, row.duration_ms.value_or(0));
}

namespace {

LinesSink line_by_line(LineSink sink) {
    // An empty sink has to stay empty: wrapped in the lambda it would look set to emit(), and
    // calling it would throw.
    if (!sink) return {};
    return [sink = std::move(sink)](const std::vector<std::string>& lines) {
        for (const std::string& line : lines) sink(line);
    };
}

}  // namespace

ProxyRecorder::ProxyRecorder(ProxyRecorderOptions options, LineSink sink)
    : ProxyRecorder(std::move(options), line_by_line(std::move(sink))) {}

// The connection is opened from options_, as the parameter has been moved from by then; options_
// therefore has to be initialised before conn_. A database that cannot be opened makes the
// constructor throw before a thread exists.
ProxyRecorder::ProxyRecorder(ProxyRecorderOptions options, LinesSink sink)
    : options_(std::move(options)),
      sink_(std::move(sink)),
      conn_(options_.open_db ? options_.open_db(options_.db_path) : db::init_db(options_.db_path)) {
    // An empty role counts as none, so sessions and calls are not tagged with an empty text.
    if (options_.role && options_.role->empty()) options_.role.reset();
    // Opened here so that an unusable file fails the proxy's start; used by the writer alone.
    conn_.share_across_threads();
    // Calls an earlier recorder could not store go in first, into their own sessions.
    const spill::LoadResult loaded = spill::load_spills(conn_, options_.db_path);
    std::vector<std::string> lines;
    if (loaded.files > 0) {
        lines.push_back(fmt::format("{}stored {} and {} test outcome(s) kept in {} spill file(s) of an earlier recording",
                                    PREFIX, calls_text(loaded.calls), loaded.outcomes, loaded.files));
    }
    for (const std::string& error : loaded.errors) lines.push_back(fmt::format("{}spill file not loaded: {}", PREFIX, error));
    emit(lines);
    // Started last: the writer uses the connection and the members set above without a lock, and
    // an exception thrown earlier must not meet a running thread.
    writer_ = std::thread([this] { run_writer(); });
}

ProxyRecorder::~ProxyRecorder() {
    try {
        // The writer has to be joined here at the latest, since destroying a joinable std::thread
        // ends the process.
        close();
    } catch (...) {
        // A destructor reports nothing; close() itself only fails on a broken thread.
    }
}

// Returns true only when the call was queued, which does not yet mean stored. A call the filter
// skips, or one that comes after close() began, is refused without being counted; a failing target
// counts as failed, a full queue as dropped.
bool ProxyRecorder::submit(_normalize::CapturedExchange exchange) {
    std::optional<_normalize::CaptureTarget> target;
    try {
        target = _normalize::capture_target(exchange.url, exchange.method, options_.filter);
    } catch (const std::exception& e) {
        {
            std::lock_guard guard(mutex_);
            ++failed_count_;
        }
        // Told after the mutex is released: a sink that asks this recorder for a count would
        // otherwise wait for a lock its own thread holds.
        emit({fmt::format("{}could not record {}: {}", PREFIX, call_label(exchange), e.what())});
        return false;
    }
    if (!target) return false;
    // An endless event stream or a huge export must not fill the memory of the proxy.
    cut_optional(exchange.request_text, options_.max_body_bytes);
    cut_optional(exchange.request_bytes, options_.max_body_bytes);
    cut_optional(exchange.response_text, options_.max_body_bytes);
    // The time of the call, also when a failing database delays its row.
    if (!exchange.timestamp) exchange.timestamp = db::_cst_now_isoformat();
    const std::size_t bytes = exchange_size(exchange);
    bool is_wake_up = false;
    std::string dropping;
    {
        std::lock_guard guard(mutex_);
        // The writer may already have taken its last batch, and a call queued now would stay
        // behind unwritten.
        if (is_stopping_) return false;
        // The waiting totals cover the queue, the batch being written and the calls kept back, so
        // a slow write cannot hide memory in use. With max_kept_calls at 100, the hundredth
        // waiting call is accepted and the next one dropped.
        if (waiting_calls_ >= options_.max_kept_calls || waiting_bytes_ + bytes > options_.max_kept_bytes) {
            ++dropped_count_;
            // The notice is given for the first drop only; run_writer() clears the flag when
            // writes succeed after a failure.
            if (!is_dropping_) {
                is_dropping_ = true;
                // Shifting by 20 bits gives whole MiB, rounded down: 3,500,000 bytes are shown as
                // 3.
                dropping = fmt::format("{}{} ({} MiB) wait for the database: further calls are not recorded until it "
                                       "takes them",
                                       PREFIX, calls_text(static_cast<std::int64_t>(waiting_calls_)),
                                       waiting_bytes_ >> 20);
            }
        } else {
            queue_.push_back(Queued{std::move(*target), std::move(exchange), bytes});
            ++waiting_calls_;
            waiting_bytes_ += bytes;
            // This running number is the ticket flush() waits for; it has to grow in the same
            // locked section as the queue.
            ++submitted_;
            // The writer waits for the first call, then for a full batch.
            is_wake_up = queue_.size() == 1 || queue_.size() >= options_.batch_size;
        }
    }
    if (!dropping.empty()) {
        emit({dropping});
        return false;
    }
    // Notified after the unlock, so the woken writer does not run straight into a held mutex.
    if (is_wake_up) wake_.notify_one();
    return true;
}

// Waits until the calls queued so far have been tried once, not until they are stored: a refused
// batch counts as tried. With submitted_ at 7 it returns once attempted_ reaches 7, even if call 8
// is already waiting.
void ProxyRecorder::flush() {
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = submitted_;
    // Makes a batch due at once, so the writer skips its batch delay. It is a counter because
    // several threads may flush together.
    ++flushing_;
    wake_.notify_one();
    written_.wait(lock, [&] { return attempted_ >= ticket || is_closed_; });
    --flushing_;
}

// Can be called again: the second call finds no thread to join and the connection closed. It must
// not be called from the sink on the writer thread, which would then join itself.
void ProxyRecorder::close() {
    {
        std::lock_guard guard(mutex_);
        is_stopping_ = true;
    }
    wake_.notify_one();
    // Joined without holding mutex_, which the writer needs for its last round.
    if (writer_.joinable()) writer_.join();
    std::lock_guard guard(mutex_);
    if (!is_closed_) {
        // Only now may this thread touch the connection, as the writer has ended.
        conn_.close();
        is_closed_ = true;
    }
    written_.notify_all();
}

// Each round waits for calls, takes them, writes them, books the result and reports it. mutex_ is
// held while waiting and booking but released for the database and the sink. The loop ends only
// after is_stopping_ was seen.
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
        // A small batch waits up to batch_delay for company; a full one, a flush or a stop goes
        // ahead at once.
        if (!queue_.empty() && !is_batch_due()) wake_.wait_for(lock, options_.batch_delay, is_batch_due);
        // Read together with taking the batch: a stop that arrives during the write gets one more
        // round, so the calls kept back then are still tried a last time.
        const bool is_last_try = is_stopping_;
        // Calls kept back go first, so that rows and their sequence numbers follow the order of
        // submission.
        std::vector<Queued> batch = std::move(kept_);
        kept_.clear();
        for (Queued& item : queue_) batch.push_back(std::move(item));
        queue_.clear();
        // The queue has just been emptied under the same lock, so this batch brings every ticket
        // up to this number to at least one try.
        const std::uint64_t taken = submitted_;
        if (batch.empty()) {
            attempted_ = taken;
            written_.notify_all();
            // With nothing in the batch nothing is kept back either, so no spill file is needed.
            if (is_last_try) {
                lock.unlock();
                settle_base_url();
                return;
            }
            continue;
        }

        // Measured now because the batch is moved into write_batch().
        std::size_t batch_bytes = 0;
        for (const Queued& item : batch) batch_bytes += item.bytes;
        const std::size_t batch_calls = batch.size();
        // submit() can go on queueing while the database is slow.
        lock.unlock();
        Attempt attempt = write_batch(std::move(batch));
        lock.lock();

        recorded_count_ += attempt.stored;
        failed_count_ += attempt.failed;
        std::size_t kept_bytes = 0;
        for (const Queued& item : attempt.kept) kept_bytes += item.bytes;
        // Only calls that left memory, stored or failed, are taken off. A refused batch of 10
        // comes back whole and subtracts nothing, so the caps go on counting it.
        waiting_calls_ -= batch_calls - attempt.kept.size();
        waiting_bytes_ -= batch_bytes - kept_bytes;
        const bool was_failing = !failure_.empty();
        failure_ = attempt.failure;
        is_lock_failure_ = attempt.is_lock;
        // Said once per cause, not once per retry.
        if (!failure_.empty() && failure_ != told_failure_ && !is_last_try) {
            const std::string kept = calls_text(static_cast<std::int64_t>(attempt.kept.size()));
            attempt.lines.push_back(
                is_lock_failure_
                    ? fmt::format("{}the database is locked by another process; {} kept for the next write", PREFIX, kept)
                    : fmt::format("{}cannot write the recordings database: {}; {} kept in memory and tried again",
                                  PREFIX, failure_, kept));
            told_failure_ = failure_;
        } else if (failure_.empty() && was_failing) {
            // Put in front so that it is read before the lines of the calls stored by this batch.
            attempt.lines.insert(attempt.lines.begin(), fmt::format("{}the recordings database takes writes again", PREFIX));
            // Forgotten on recovery, so the same cause is told again if it returns.
            told_failure_.clear();
            is_dropping_ = false;
        }
        kept_ = std::move(attempt.kept);
        attempted_ = taken;
        // submit() accepts nothing once is_stopping_ is set, so the queue is still empty after a
        // last try.
        const bool done = is_last_try && queue_.empty();
        lock.unlock();
        emit(attempt.lines);
        written_.notify_all();
        // The last try at shutdown: what is still kept back goes to a spill file.
        if (done) {
            // Settled before spilling, because the spill session takes a copy of base_url_.
            settle_base_url();
            spill_kept();
            return;
        }
        lock.lock();
    }
}

// Runs on the writer without mutex_. Either the transaction commits and the result holds counts
// and lines, or it fails and the result holds the whole batch and the cause. Rows refer to the
// batch by index and leave it intact, so that it can be handed back for another try.
ProxyRecorder::Attempt ProxyRecorder::write_batch(std::vector<Queued> batch) {
    Attempt attempt;
    std::vector<std::pair<std::size_t, db::NewApiCall>> rows;  // index into batch, row
    rows.reserve(batch.size());
    for (std::size_t i = 0; i < batch.size(); ++i) {
        try {
            db::NewApiCall row = _normalize::to_api_call(batch[i].target, batch[i].exchange);
            // Calls of a role-tagged recording carry the role, as the in-process recorder tags them.
            if (!row.actor) row.actor = options_.role;
            // The insert must not commit by itself; the unit of the whole batch does that.
            row.commit = false;
            rows.emplace_back(i, std::move(row));
        } catch (const std::exception& e) {
            ++attempt.failed;
            attempt.lines.push_back(fmt::format("{}could not record {}: {}", PREFIX, call_label(batch[i].exchange), e.what()));
        }
    }
    // Returning here keeps a batch without a usable call from creating a session.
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
            // Remembered at once, so that a batch failing after this point uses the same session
            // on its next try.
            session_id_ = session_id;
        }
        // One unit per batch: a locked database rolls the whole batch back and keeps it.
        db::Transaction unit(conn_);
        for (std::size_t r = 0; r < rows.size(); ++r) {
            // Counted from the rows stored so far, so a refused row leaves no gap: with seq_ at 10
            // and the second of three rows refused, the others get 11 and 12. seq_ itself moves
            // only after the commit, so a batch rolled back uses the same numbers again.
            const std::int64_t seq = seq_ + static_cast<std::int64_t>(stored.size()) + 1;
            try {
                db::insert_api_call(conn_, *session_id, seq, rows[r].second);
                stored.emplace_back(seq, r);
            } catch (const db::DbError& e) {
                // An error about this row alone costs only this row; any other database error
                // leaves the loop and sends the whole batch back.
                if (!e.is_row_refused()) throw;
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
    } catch (const std::exception& e) {
        // Whatever failed (a lock, a full disk, an I/O error), the whole batch is kept and tried
        // again; SQLite may have rolled it back itself already.
        try {
            conn_.rollback();
        } catch (const std::exception&) {
        }
        // Starts from a fresh result: the failures noted so far are discarded, because the next
        // try meets the same calls again and would count them twice.
        Attempt kept;
        kept.failure = e.what();
        kept.is_lock = db::is_lock(e);
        kept.kept = std::move(batch);
        return kept;
    }

    seq_ += static_cast<std::int64_t>(stored.size());
    attempt.stored = static_cast<std::int64_t>(stored.size());
    try {
        for (const auto& [seq, r] : stored) {
            const auto& [index, row] = rows[r];
            note_stored(batch[index].target, row);
            // Written after the commit, so no line announces a row that was rolled back.
            attempt.lines.push_back(recorded_line(seq, row, batch[index].exchange.url));
        }
        update_base_url(attempt.lines);
    } catch (const std::exception& e) {
        // The rows are stored; only the base-URL bookkeeping failed.
        attempt.lines.push_back(fmt::format("{}could not infer the base URL: {}", PREFIX, e.what()));
    }
    return attempt;
}

// Called only for committed rows; a batch that is retried therefore enters the tallies once.
void ProxyRecorder::note_stored(const _normalize::CaptureTarget& target, const db::NewApiCall& row) {
    if (!row.host.empty()) {
        origin_sorter::add_call(host_tallies_, {.host = row.host,
                                                .path = row.path,
                                                .method = row.method,
                                                .scheme = row.scheme,
                                                .status_code = row.status_code,
                                                .content_type = row.content_type,
                                                .request_content_type = row.request_content_type.value_or(""),
                                                .request_headers = &row.request_headers});
    }
    // While recording, inferred again when a call brings an origin not seen before; from all
    // calls once more when recording stops (settle_base_url).
    if (!seen_origins_.emplace(row.scheme, target.host).second) return;
    infer_base_url();
}

void ProxyRecorder::infer_base_url() {
    const std::string inferred = origin_sorter::primary_base_url(host_tallies_);
    // An empty result says nothing new and leaves the earlier base URL in place.
    if (inferred.empty()) return;
    // The tallies belong to the writer, so the lock is needed only for base_url_, which other
    // threads read.
    std::lock_guard guard(mutex_);
    base_url_ = inferred;
}

// Later calls of known origins change the tallies without a new inference, so the final answer is
// worked out once more here. With no row stored there is nothing to infer from.
void ProxyRecorder::settle_base_url() {
    if (seq_ == 0) return;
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
        // Set only after the update succeeded; until then the two values differ and a later call
        // tries again.
        stored_base_url_ = wanted;
    } catch (const std::exception& e) {
        // Tried again after the next stored batch.
        try {
            conn_.rollback();
        } catch (const std::exception&) {
        }
        // A lock is passed over silently; other failures are told.
        if (!db::is_lock(e)) lines.push_back(fmt::format("{}could not store the base URL: {}", PREFIX, e.what()));
    }
}

// Last step of the writer: turns the calls still kept back into rows of a spill file. kept_ is
// left filled, so summary() and the counters still see these calls.
void ProxyRecorder::spill_kept() {
    spill::SpillSession session;
    std::vector<spill::SpilledRow> rows;
    std::int64_t failed = 0;
    std::vector<std::string> lines;
    {
        std::lock_guard guard(mutex_);
        if (kept_.empty()) return;
        // The id is unset when the database refused even the session, so its name, role and base
        // URL go along.
        session = spill::SpillSession{
            .id = session_id_, .name = options_.session_name, .role = options_.role, .base_url = base_url_};
        std::int64_t seq = seq_;
        for (const Queued& item : kept_) {
            try {
                db::NewApiCall row = _normalize::to_api_call(item.target, item.exchange);
                if (!row.actor) row.actor = options_.role;
                row.commit = false;
                // Numbers continue after the last stored row and advance only for converted calls:
                // with seq_ at 40, three kept calls get 41, 42 and 43.
                rows.emplace_back(spill::SpilledCall{.seq = ++seq, .row = std::move(row)});
            } catch (const std::exception& e) {
                ++failed;
                lines.push_back(fmt::format("{}could not record {}: {}", PREFIX, call_label(item.exchange), e.what()));
            }
        }
    }
    // Written without the lock, so the counters stay readable during the file access.
    spill::SpillResult result = spill::write_spill(options_.db_path, session, rows);
    {
        std::lock_guard guard(mutex_);
        // Stays untouched when no file was written; summary() then shows the error instead.
        if (result.path) spilled_count_ = static_cast<std::int64_t>(rows.size());
        failed_count_ += failed;
        spill_ = std::move(result);
    }
    emit(lines);
}

// Call it without mutex_ held. The sink runs on the writer thread and also on threads calling
// submit(), so it has to cope with both.
void ProxyRecorder::emit(const std::vector<std::string>& lines) const {
    if (sink_ && !lines.empty()) sink_(lines);
}

// Unset until the first batch with a usable call has created the session.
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

// Leaves out a batch being written at this moment; after close() it is what the database did not
// take.
std::int64_t ProxyRecorder::unrecorded_count() const {
    std::lock_guard guard(mutex_);
    return static_cast<std::int64_t>(queue_.size() + kept_.size());
}

std::int64_t ProxyRecorder::dropped_count() const {
    std::lock_guard guard(mutex_);
    return dropped_count_;
}

// Calls that are waiting count as lost here, so the number is final only after close().
std::int64_t ProxyRecorder::lost_count() const {
    std::lock_guard guard(mutex_);
    return static_cast<std::int64_t>(queue_.size() + kept_.size()) + dropped_count_ + failed_count_;
}

std::string ProxyRecorder::base_url() const {
    std::lock_guard guard(mutex_);
    return base_url_;
}

// Describes the end of a recording: calls still waiting are reported as not recorded, so it is
// meant to be read after close().
std::string ProxyRecorder::summary() const {
    std::lock_guard guard(mutex_);
    const std::string where =
        session_id_ ? fmt::format("session #{}", *session_id_) : std::string("no session (nothing recorded)");
    std::string line = fmt::format("{}{} recorded into {}", PREFIX, calls_text(recorded_count_), where);
    const auto unrecorded = static_cast<std::int64_t>(queue_.size() + kept_.size());
    if (unrecorded > 0) {
        // With no failure noted, the wording falls back to the locked database.
        line += fmt::format("; {} could not be recorded ({})", calls_text(unrecorded),
                            is_lock_failure_ || failure_.empty() ? std::string("the database stayed locked by another process")
                                                                 : "the database failed: " + failure_);
        if (spill_.path) {
            line += fmt::format(": {} kept in {}, stored by the next recording into this database",
                                calls_text(spilled_count_), spill_.path->string());
        } else if (!spill_.error.empty()) {
            line += fmt::format(", nor written to a spill file: {}", spill_.error);
        }
    }
    if (dropped_count_ > 0) {
        line += fmt::format("; {} dropped (too many waited for the database)", calls_text(dropped_count_));
    }
    if (failed_count_ > 0) line += fmt::format("; {} failed", calls_text(failed_count_));
    return line;
}

}  // namespace vexlorin::proxy_recorder
