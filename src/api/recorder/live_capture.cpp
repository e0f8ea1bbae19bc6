#include "api/recorder/live_capture.hpp"

#include "api/common/origin_sorter.hpp"
#include "core/errors.hpp"
#include "core/text.hpp"

#include <fmt/format.h>

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <memory>
#include <typeinfo>

namespace vexlorin::live_capture {
namespace {

// Type name of `error` without its namespaces ("DbError").
std::string error_kind(const std::exception& error) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(typeid(error).name(), nullptr, nullptr, &status), std::free);
    std::string name = status == 0 && demangled ? demangled.get() : typeid(error).name();
    auto colon = name.rfind("::");
    return colon == std::string::npos ? name : name.substr(colon + 2);
}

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
    if (options_.role && options_.role->empty()) options_.role.reset();
    filter_ = _normalize::CaptureFilter{
        .filter_prefixes = options_.filter_prefixes,
        .include_browser_noise = options_.include_browser_noise,
        .allowed_hosts = _normalize::normalize_allowed_hosts(options_.allowed_hosts),
        .exclude_path_prefixes = options_.exclude_path_prefixes,
    };
    commit_interval_ = std::max<std::int64_t>(1, options_.commit_interval);
}

void LiveCaptureRecorder::emit(const std::vector<Notice>& notices) const {
    if (!sink_.log) return;
    for (const auto& notice : notices) sink_.log(notice.level, notice.message, notice.trace);
}

std::int64_t LiveCaptureRecorder::start() {
    std::int64_t id = 0;
    {
        std::lock_guard guard(lock_);
        if (conn_ && session_id_) return *session_id_;
        db::Connection conn = db::init_db(options_.db_path);
        // Captures and outcomes arrive on whichever thread the client uses; every use of the
        // connection is under lock_.
        conn.share_across_threads();
        id = db::create_session(conn, options_.session_name, std::string{}, options_.role);
        conn_ = std::move(conn);
        session_id_ = id;
        // A new session starts its own numbering and base-URL inference.
        seq_ = 0;
        uncommitted_ = 0;
        recorded_calls_.clear();
        seen_host_keys_.clear();
        current_base_url_.clear();
    }
    emit({{LogLevel::info,
           fmt::format("live_capture recording session #{} ({}) -> {} (role={})", id,
                       options_.session_name, options_.db_path.string(),
                       options_.role.value_or("-")),
           ""}});
    return id;
}

bool LiveCaptureRecorder::is_started() const {
    std::lock_guard guard(lock_);
    return conn_.has_value() && session_id_.has_value();
}

void LiveCaptureRecorder::require_started() const {
    std::lock_guard guard(lock_);
    if (!conn_) throw Error(std::string(NOT_STARTED_MESSAGE));
}

std::optional<std::int64_t> LiveCaptureRecorder::session_id() const {
    std::lock_guard guard(lock_);
    return session_id_;
}

std::int64_t LiveCaptureRecorder::last_seq() const {
    std::lock_guard guard(lock_);
    return seq_;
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

void LiveCaptureRecorder::infer_base_url(std::vector<Notice>& notices) {
    std::vector<origin_sorter::CallView> views;
    views.reserve(recorded_calls_.size());
    for (const auto& call : recorded_calls_) {
        views.push_back(origin_sorter::CallView{.host = call.host,
                                                .path = call.path,
                                                .method = call.method,
                                                .scheme = call.scheme,
                                                .status_code = call.status_code});
    }
    std::string inferred = origin_sorter::infer_primary_base_url(views);
    if (inferred.empty() || inferred == current_base_url_) return;
    current_base_url_ = inferred;
    try {
        db::update_session_base_url(*conn_, *session_id_, inferred);
        uncommitted_ = 0;  // the update committed every pending row with it
    } catch (const std::exception& e) {
        ++failure_count_;
        notices.push_back({LogLevel::error, "failed to update inferred base_url", trace_of(e)});
    }
}

void LiveCaptureRecorder::record(const _normalize::CaptureTarget& target,
                                 const _normalize::CapturedExchange& exchange) {
    db::NewApiCall call = _normalize::to_api_call(target, exchange);
    std::vector<Notice> notices;
    std::exception_ptr escaped;
    {
        std::lock_guard guard(lock_);
        if (!conn_ || !session_id_) return;
        const std::int64_t seq = ++seq_;
        bool stored = false;
        try {
            db::insert_api_call(*conn_, *session_id_, seq, call);
            stored = true;
        } catch (const std::exception& e) {
            ++failure_count_;
            notices.push_back({LogLevel::error, "failed to insert live_capture api_call row", trace_of(e)});
        }
        if (stored) {
            if (++uncommitted_ >= commit_interval_) {
                try {
                    conn_->commit();
                    uncommitted_ = 0;
                } catch (const std::exception& e) {
                    ++failure_count_;
                    notices.push_back({LogLevel::error, "live_capture batch commit failed", trace_of(e)});
                }
            }
            try {
                recorded_calls_.push_back(RecordedCall{.scheme = call.scheme,
                                                       .host = call.host,
                                                       .path = call.path,
                                                       .method = call.method,
                                                       .status_code = call.status_code});
                if (seen_host_keys_.emplace(call.scheme, call.host).second) infer_base_url(notices);
            } catch (...) {
                escaped = std::current_exception();
            }
        }
    }
    emit(notices);
    if (escaped) std::rethrow_exception(escaped);
}

void LiveCaptureRecorder::record_test_outcome(const TestOutcome& outcome) {
    std::vector<Notice> notices;
    {
        std::lock_guard guard(lock_);
        if (!conn_ || !session_id_) return;
        try {
            if (uncommitted_ > 0) {
                conn_->commit();
                uncommitted_ = 0;
            }
            db::insert_test_outcome(*conn_, *session_id_,
                                    db::NewTestOutcome{.test_id = outcome.test_id,
                                                       .outcome = outcome.outcome,
                                                       .when_phase = outcome.when_phase,
                                                       .duration_ms = outcome.duration_ms,
                                                       .longrepr = outcome.longrepr,
                                                       .commit = true});
        } catch (const std::exception& e) {
            ++failure_count_;
            notices.push_back({LogLevel::error,
                               fmt::format("failed to record test outcome {}/{}", outcome.test_id,
                                           outcome.when_phase),
                               trace_of(e)});
        }
    }
    emit(notices);
}

void LiveCaptureRecorder::close() {
    std::vector<Notice> notices;
    std::optional<std::int64_t> finished;
    {
        std::lock_guard guard(lock_);
        if (!conn_) return;
        finished = session_id_;
        if (uncommitted_ > 0) {
            try {
                conn_->commit();
                uncommitted_ = 0;
            } catch (const std::exception& e) {
                ++failure_count_;
                notices.push_back({LogLevel::error, "final live_capture commit failed", trace_of(e)});
            }
        }
        try {
            conn_->close();
        } catch (const std::exception& e) {
            ++failure_count_;
            notices.push_back({LogLevel::error, "failed to close live_capture recorder DB", trace_of(e)});
        }
        conn_.reset();
    }
    emit(notices);
    const std::int64_t failures = failure_count_.load();
    if (failures != 0 && sink_.write_stderr) sink_.write_stderr(failure_summary(failures));
    if (options_.write_report && finished) write_run_report(*finished);
}

void LiveCaptureRecorder::write_run_report(std::int64_t session_id) {
    // The tests have run: a report that cannot be written is told, never raised.
    std::string line;
    try {
        const std::filesystem::path path = options_.write_report(options_.db_path, session_id);
        {
            std::lock_guard guard(lock_);
            report_path_ = path;
        }
        emit({{LogLevel::info, fmt::format("run report: {}", path.string()), ""}});
        line = fmt::format("[brantiq] run report: {}\n", path.string());
    } catch (const std::exception& e) {
        emit({{LogLevel::error, "run report not written", trace_of(e)}});
        line = fmt::format("[brantiq] run report not written: {}\n", trace_of(e));
    } catch (...) {
        line = "[brantiq] run report not written: unknown error\n";
    }
    if (sink_.write_stderr) sink_.write_stderr(line);
}

std::optional<std::filesystem::path> LiveCaptureRecorder::report_path() const {
    std::lock_guard guard(lock_);
    return report_path_;
}

void LiveCaptureRecorder::report_capture_failure(std::string_view method, std::string_view url,
                                                 std::string_view kind, std::string_view message,
                                                 std::string_view trace) {
    const std::int64_t count = ++failure_count_;
    const std::string shown_url = url == "?" ? std::string(url) : _normalize::url_for_display(url);
    emit({{LogLevel::error, fmt::format("live_capture recorder failed for {} {}", method, shown_url),
           std::string(trace)}});
    if (count == 1 && sink_.write_stderr) {
        std::string text = failure_banner(method, shown_url, kind, message);
        text += trace;
        if (!text.ends_with('\n')) text += '\n';
        sink_.write_stderr(text);
    }
}

}  // namespace vexlorin::live_capture
