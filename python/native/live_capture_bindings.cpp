/*
 * Exposes the in-process recorder to Python as the class Recorder. Arguments arrive as Python
 * objects, are turned into C++ values by py_values while the GIL is held, and only then go to the
 * recorder, which runs start, record, record_test_outcome and close with the GIL released so that
 * other Python threads can go on. Messages travel the other way through the sink, which takes the
 * GIL again for each callback. A change here has to keep that split: no Python object may be
 * touched while the GIL is released.
 */
#include "bindings.hpp"
#include "py_values.hpp"

#include "api/analyzer/run_report/run_page.hpp"
#include "api/recorder/live_capture.hpp"

#include <pybind11/stl.h>

#include <algorithm>
#include <chrono>
#include <memory>

namespace py = pybind11;

namespace vexlorin::bindings {
namespace {

using live_capture::LiveCaptureRecorder;

// The sink calls back into Python from whichever thread runs the recorder; the recorder
// never holds its lock while calling, so taking the GIL here cannot deadlock.
live_capture::RecorderSink python_sink(py::object log, py::object write_stderr) {
    // The callbacks are held through shared pointers, so copying a lambda copies a C++ pointer and
    // leaves the Python reference count alone; copying a py::object itself would need the GIL.
    auto log_ref = std::make_shared<py::object>(std::move(log));
    auto err_ref = std::make_shared<py::object>(std::move(write_stderr));
    return live_capture::RecorderSink{
        .log =
            [log_ref](live_capture::LogLevel level, const std::string& message, const std::string& trace) {
                // The bound methods that release the GIL can end up here without it, and calling a
                // Python object in that state is undefined. When the thread already holds the GIL,
                // as in require_started, the acquire simply nests.
                py::gil_scoped_acquire gil;
                (*log_ref)(level == live_capture::LogLevel::info ? "info" : "error", message, trace);
            },
        .write_stderr =
            [err_ref](const std::string& text) {
                // Needed for the same reason as in the log callback: the calling thread may not
                // hold the GIL.
                py::gil_scoped_acquire gil;
                (*err_ref)(text);
            },
    };
}

}  // namespace

// Adds the recorder's names to the submodule m. Functions bound without a call guard or a scoped
// release, such as capture_target and the properties, keep the GIL for their whole run.
void bind_live_capture(py::module_& m) {
    m.attr("LOGGER_NAME") = std::string(live_capture::LOGGER_NAME);
    m.def("is_textual_content_type", &live_capture::is_textual_content_type, py::arg("content_type"));

    // No constructor is bound, so Python code cannot build a target from its own parts; it can
    // only read one that the core handed out and pass it on to record.
    py::class_<_normalize::CaptureTarget>(m, "CaptureTarget")
        .def_readonly("scheme", &_normalize::CaptureTarget::scheme)
        .def_readonly("host", &_normalize::CaptureTarget::host)
        .def_readonly("path", &_normalize::CaptureTarget::path)
        .def_readonly("query", &_normalize::CaptureTarget::query);

    py::class_<LiveCaptureRecorder>(m, "Recorder")
        .def(py::init([](const std::string& db_path, const std::string& session_name, py::handle role,
                         py::handle filter_prefixes, py::handle allowed_hosts,
                         bool include_browser_noise, py::handle exclude_path_prefixes,
                         std::int64_t commit_interval, py::object log, py::object write_stderr,
                         bool write_report, std::int64_t busy_timeout_ms, double lock_wait_seconds) {
                 // Every Python handle is converted here, so the options hold plain C++ values and
                 // the recorder can use them without the GIL. Negative waits are raised to 0.
                 // lock_wait_seconds is turned into whole milliseconds with the fraction cut off:
                 // 0.25 becomes 250, and 1.2345 becomes 1234.
                 live_capture::RecorderOptions options{
                     .db_path = db_path,
                     .session_name = session_name,
                     .role = py_values::optional_text(role),
                     .filter_prefixes = py_values::text_list(filter_prefixes),
                     .allowed_hosts = py_values::text_list(allowed_hosts),
                     .include_browser_noise = include_browser_noise,
                     .exclude_path_prefixes = py_values::text_list(exclude_path_prefixes),
                     .commit_interval = commit_interval,
                     .busy_timeout = std::chrono::milliseconds(std::max<std::int64_t>(0, busy_timeout_ms)),
                     .lock_wait = std::chrono::milliseconds(
                         static_cast<std::int64_t>(std::max(0.0, lock_wait_seconds) * 1000)),
                 };
                 // Without write_report the option keeps its default value. The report callback is
                 // pure C++ and uses no Python object, so unlike the sink it needs no GIL.
                 if (write_report) {
                     options.write_report = [](const std::filesystem::path& db, std::int64_t session_id) {
                         return run_page::generate_report(db, session_id);
                     };
                 }
                 return std::make_unique<LiveCaptureRecorder>(std::move(options),
                                                              python_sink(std::move(log), std::move(write_stderr)));
             }),
             py::arg("db_path"), py::arg("session_name"), py::kw_only(), py::arg("role"),
             py::arg("filter_prefixes"), py::arg("allowed_hosts"), py::arg("include_browser_noise"),
             py::arg("exclude_path_prefixes"), py::arg("commit_interval"), py::arg("log"),
             py::arg("write_stderr"), py::arg("write_report") = false,
             py::arg("busy_timeout_ms") = std::int64_t{db::BUSY_TIMEOUT_MS}, py::arg("lock_wait_seconds") = 30.0)
        .def("start", &LiveCaptureRecorder::start, py::call_guard<py::gil_scoped_release>())
        .def("require_started", &LiveCaptureRecorder::require_started)
        .def("capture_target", &LiveCaptureRecorder::capture_target, py::arg("url"), py::arg("method"))
        .def(
            "record",
            [](LiveCaptureRecorder& rec, const _normalize::CaptureTarget& target, py::handle method,
               const std::string& url, py::handle request_headers, py::handle request_text,
               std::int64_t status_code, py::handle response_headers, py::handle response_text,
               py::handle elapsed_seconds, py::handle test_id, py::handle actor) {
                // All reads of Python objects happen before the release below. An elapsed_seconds
                // of None is stored as a duration of 0; any other value has to convert to a
                // double, or the cast raises.
                auto exchange = py_values::captured_exchange(
                    method, url, request_headers, request_text, status_code, response_headers, response_text,
                    elapsed_seconds.is_none() ? 0
                                              : _normalize::duration_ms_from_seconds(elapsed_seconds.cast<double>()));
                exchange.test_id = py_values::text_or_none(test_id);
                exchange.actor = py_values::optional_text(actor);
                // From here on only C++ values are used. target stays valid because the caller's
                // argument keeps its Python object alive until the call returns.
                py::gil_scoped_release release;
                rec.record(target, exchange);
            },
            py::arg("target"), py::arg("method"), py::arg("url"), py::arg("request_headers"),
            py::arg("request_text"), py::arg("status_code"), py::arg("response_headers"),
            py::arg("response_text"), py::arg("elapsed_seconds"), py::arg("test_id"), py::arg("actor"))
        .def(
            "record_test_outcome",
            [](LiveCaptureRecorder& rec, py::handle test_id, py::handle outcome, py::handle when_phase,
               py::handle duration_ms, py::handle longrepr) {
                // None for test_id, outcome or when_phase becomes an empty string, while None for
                // duration_ms or longrepr stays an absent value. The duration passes through
                // Python's int() first, so a float is accepted and cut: 12.7 is stored as 12,
                // where a direct cast to an integer would refuse it.
                live_capture::TestOutcome row{
                    .test_id = py_values::text_or_none(test_id).value_or(""),
                    .outcome = py_values::text_or_none(outcome).value_or(""),
                    .when_phase = py_values::text_or_none(when_phase).value_or(""),
                    .duration_ms = duration_ms.is_none()
                                       ? std::nullopt
                                       : std::optional<std::int64_t>(py::int_(py::reinterpret_borrow<py::object>(duration_ms)).cast<std::int64_t>()),
                    .longrepr = py_values::text_or_none(longrepr),
                };
                // Released only after row is complete, since building it reads Python objects.
                py::gil_scoped_release release;
                rec.record_test_outcome(row);
            },
            py::kw_only(), py::arg("test_id"), py::arg("outcome"), py::arg("when_phase"),
            py::arg("duration_ms"), py::arg("longrepr"))
        .def(
            "close",
            [](LiveCaptureRecorder& rec, bool stopping) {
                // The call guard releases the GIL around the whole lambda. That works because its
                // arguments are already a C++ reference and a bool when it starts.
                rec.close(stopping ? live_capture::CloseKind::stopping : live_capture::CloseKind::finished);
            },
            py::call_guard<py::gil_scoped_release>(),
            "Ends the recording; `stopping` (a stop signal ended the run) makes the last wait for the "
            "database short.",
            py::kw_only(), py::arg("stopping") = false)
        .def("report_capture_failure", &LiveCaptureRecorder::report_capture_failure, py::arg("method"),
             py::arg("url"), py::arg("kind"), py::arg("message"), py::arg("trace"))
        .def_property_readonly("failure_count", &LiveCaptureRecorder::failure_count)
        .def_property_readonly("kept_count", &LiveCaptureRecorder::kept_count)
        .def_property_readonly("session_id", &LiveCaptureRecorder::session_id)
        .def_property_readonly("is_started", &LiveCaptureRecorder::is_started)
        .def_property_readonly("allowed_hosts", &LiveCaptureRecorder::allowed_hosts)
        .def_property_readonly("last_seq", &LiveCaptureRecorder::last_seq)
        .def_property_readonly("current_base_url", &LiveCaptureRecorder::current_base_url)
        .def_property_readonly("report_path", [](const LiveCaptureRecorder& rec) -> py::object {
            // The path is optional: Python sees None while there is no report path, and otherwise
            // a str rather than a pathlib.Path.
            const auto path = rec.report_path();
            return path ? py::object(py::str(path->string())) : py::object(py::none());
        });
}

}  // namespace vexlorin::bindings
