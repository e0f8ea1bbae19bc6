/*
 * Exposes the proxy recorder to Python as a class that queues exchanges, plus some helper
 * functions and constants. Construction turns plain texts into a capture filter and recorder
 * options. After that, record() takes decoded texts, while record_raw() takes bytes and may answer
 * None, in which case the caller decodes the bodies and calls record() instead; both end in the
 * same submit(). These two keep the GIL, whereas flush() and close() release it while they wait,
 * so other Python threads can go on. The counters and session details are read-only properties
 * fetched from the recorder at each access.
 */
#include "bindings.hpp"
#include "py_values.hpp"

#include "api/recorder/proxy_recorder.hpp"
#include "core/settings.hpp"

#include <pybind11/stl.h>

#include <cstdio>

namespace py = pybind11;

namespace vexlorin::bindings {

void bind_proxy(py::module_& m) {
    using proxy_recorder::ProxyRecorder;
    using proxy_recorder::split_list;
    // The recorder lives in pybind11's default unique_ptr holder, so the Python object owns it and
    // destroys it when it goes away itself.
    py::class_<ProxyRecorder>(m, "ProxyRecorder", "The writer behind the mitmdump recorder add-on.")
        .def(py::init([](const std::string& db_path, const std::string& session_name, const std::string& role,
                         const std::string& filter, const std::string& domains, const std::string& exclude,
                         bool include_browser_noise, py::handle signon_host) {
                 // Split once, because both branches of allowed_hosts below take the same list.
                 const auto hosts = split_list(domains);
                 // A signon_host of None picks the one-argument overload; a str, even an empty
                 // one, is passed on as the host. "" and None are therefore different requests,
                 // and an int raises a cast error.
                 _normalize::CaptureFilter capture{
                     .filter_prefixes = split_list(filter),
                     .include_browser_noise = include_browser_noise,
                     .allowed_hosts = signon_host.is_none()
                                          ? _normalize::normalize_allowed_hosts(hosts)
                                          : _normalize::normalize_allowed_hosts(hosts, signon_host.cast<std::string>()),
                     .exclude_path_prefixes = split_list(exclude)};
                 // The writer thread prints straight to the process's standard error, a batch's
                 // lines in one write.
                 auto to_stderr = [](const std::vector<std::string>& lines) {
                     // The lines are joined first so that one fwrite covers the batch: {"a", "b"}
                     // becomes "a\nb\n", four bytes. With separate writes, other output could land
                     // between them.
                     std::string text;
                     for (const std::string& line : lines) text.append(line).push_back('\n');
                     // This goes to the C stream and not to sys.stderr, so no Python object is
                     // touched and the writer thread needs no GIL here. A replaced sys.stderr does
                     // not see this text.
                     std::fwrite(text.data(), 1, text.size(), stderr);
                     std::fflush(stderr);
                 };
                 // An empty role, the Python default, becomes no role at all. The filter is moved
                 // in, so `capture` is spent after this.
                 return std::make_unique<ProxyRecorder>(
                     proxy_recorder::ProxyRecorderOptions{
                         .db_path = db_path,
                         .session_name = session_name,
                         .role = role.empty() ? std::nullopt : std::optional<std::string>(role),
                         .filter = std::move(capture)},
                     to_stderr);
             }),
             "Opens the database; comma-separated `filter`, `domains` and `exclude` as `vxl api record "
             "start` takes them; `signon_host` None reads the setting.",
             py::arg("db_path"), py::arg("session_name"), py::kw_only(), py::arg("role") = "",
             py::arg("filter") = "", py::arg("domains") = "", py::arg("exclude") = "",
             py::arg("include_browser_noise") = false, py::arg("signon_host") = py::none())
        .def(
            "record",
            [](ProxyRecorder& self, py::handle method, const std::string& url, py::handle request_headers,
               py::handle request_text, std::int64_t status_code, py::handle response_headers,
               py::handle response_text, std::int64_t duration_ms) {
                // The GIL stays held: submit() only queues, and giving the GIL up per call makes the
                // proxy's event loop wait for it behind its other threads.
                return self.submit(py_values::captured_exchange(method, url, request_headers, request_text,
                                                                status_code, response_headers, response_text,
                                                                duration_ms));
            },
            "Queues one exchange for the writer thread; False when the filter skips it. `request_text` "
            "may be the body bytes.",
            py::arg("method"), py::arg("url"), py::arg("request_headers"), py::arg("request_text"),
            py::arg("status_code"), py::arg("response_headers"), py::arg("response_text"), py::kw_only(),
            py::arg("duration_ms") = 0)
        .def(
            "record_raw",
            [](ProxyRecorder& self, py::handle method, const std::string& url, py::handle request_fields,
               py::handle request_content, std::int64_t status_code, py::handle response_fields,
               py::handle response_content, std::int64_t duration_ms) -> py::object {
                // Every value is copied out of its Python object here, while the GIL is held, so
                // the queued exchange refers to no Python memory. Header names and values must be
                // bytes, and a body bytes or None; a wrong type raises before anything is queued.
                auto exchange = proxy_recorder::plain_exchange(proxy_recorder::RawExchange{
                    .method = py_values::optional_text(method),
                    .url = url,
                    .request_fields = py_values::raw_fields(request_fields),
                    .request_content = py_values::optional_bytes(request_content),
                    .status_code = status_code,
                    .response_fields = py_values::raw_fields(response_fields),
                    .response_content = py_values::optional_bytes(response_content),
                    .duration_ms = duration_ms});
                // Nothing has been queued at this point. None is falsy like False, so a caller
                // must test `is None` to tell a body that needs decoding from an exchange the
                // filter skipped.
                if (!exchange) return py::none();
                return py::bool_(self.submit(std::move(*exchange)));
            },
            "Queues one exchange from mitmproxy's raw header fields ((name, value) bytes) and bodies; "
            "None when a body needs mitmproxy's own decoding (then record() it), else as record().",
            py::arg("method"), py::arg("url"), py::arg("request_fields"), py::arg("request_content"),
            py::arg("status_code"), py::arg("response_fields"), py::arg("response_content"), py::kw_only(),
            py::arg("duration_ms") = 0)
        .def("flush", &ProxyRecorder::flush, py::call_guard<py::gil_scoped_release>(),
             "Waits until every queued call has been tried once.")
        .def("close", &ProxyRecorder::close, py::call_guard<py::gil_scoped_release>(),
             "Writes what is queued, stops the writer and closes the database.")
        .def_property_readonly("unrecorded_count", &ProxyRecorder::unrecorded_count)
        .def_property_readonly("lost_count", &ProxyRecorder::lost_count)
        .def_property_readonly("failed_count", &ProxyRecorder::failed_count)
        .def_property_readonly("summary", &ProxyRecorder::summary)
        .def_property_readonly("session_id", &ProxyRecorder::session_id)
        .def_property_readonly("recorded_count", &ProxyRecorder::recorded_count)
        .def_property_readonly("base_url", &ProxyRecorder::base_url);
    // These are copies made when the module is set up; assigning to the attribute in Python does
    // not change the C++ constant.
    m.attr("LOST_CALLS_STATUS") = proxy_recorder::LOST_CALLS_STATUS;
    m.attr("MAX_BODY_BYTES") = proxy_recorder::MAX_BODY_BYTES;
    m.def("cut_marker", &proxy_recorder::cut_marker, "What a row's cut body ends with.", py::arg("kept"),
          py::arg("total"));
    // Takes the same (name, value) bytes tuples as record_raw, and str headers raise TypeError.
    // The answer has three values, so None has to be told apart from False.
    m.def(
        "is_event_stream",
        [](py::handle fields) { return proxy_recorder::is_event_stream(py_values::raw_fields(fields)); },
        "Whether mitmproxy's raw header fields declare an event stream; None for a content type that is not ASCII.",
        py::arg("fields"));
    m.def("declares_utf8", &proxy_recorder::declares_utf8,
          "Whether mitmproxy's get_text() decodes a body of `content_type` as UTF-8.", py::arg("content_type"));
    // Bound as a function, so the setting is asked for at each call and not frozen at import.
    m.def("signon_host", &settings::signon_host, "The corporate sign-on host setting (empty when unset).");
    m.def("default_db_path", [] { return std::string(db::DEFAULT_DB_PATH); });
}

}  // namespace vexlorin::bindings
