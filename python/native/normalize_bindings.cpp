/*
 * Exposes the recorder's normalisation functions to Python one by one, plus exchange_row, which
 * runs a whole exchange through them. The lambdas are thin adapters: py_values turns loosely typed
 * arguments such as header collections, prefix lists and optional texts into C++ values, the core
 * function does the work, and to_python, body_pair or row_dict turns the result back. The GIL is
 * held throughout, so Python objects may be used at any point.
 */
#include "bindings.hpp"
#include "py_values.hpp"

#include "api/recorder/_normalize.hpp"

#include <pybind11/stl.h>

namespace py = pybind11;

namespace vexlorin::bindings {
namespace {

using namespace _normalize;

// Returns the tuple (body, text). The second element is None when the core gave no text, which
// keeps a missing text apart from an empty one.
py::tuple body_pair(const BodyValues& values) {
    return py::make_tuple(py_values::to_python(values.body),
                          values.text ? py::object(py::str(*values.text)) : py::object(py::none()));
}

// An absent value becomes None, while an empty string stays an empty str.
py::object optional_to_python(const std::optional<std::string>& text) {
    return text ? py::object(py::str(*text)) : py::object(py::none());
}

// The api_calls values of a NewApiCall, keyed by column name.
py::dict row_dict(const db::NewApiCall& call) {
    // The keys are the contract with the Python code that reads the row, so renaming one here
    // breaks its readers without any compile error. A column added to NewApiCall does not show up
    // until it gets a line here.
    py::dict row;
    row["method"] = call.method;
    row["scheme"] = call.scheme;
    row["host"] = call.host;
    row["path"] = call.path;
    row["query_params"] = py_values::to_python(call.query_params);
    row["request_content_type"] = optional_to_python(call.request_content_type);
    row["request_headers"] = py_values::to_python(call.request_headers);
    row["request_body"] = py_values::to_python(call.request_body);
    row["request_body_text"] = optional_to_python(call.request_body_text);
    row["status_code"] = call.status_code;
    row["response_body"] = py_values::to_python(call.response_body);
    row["response_body_text"] = optional_to_python(call.response_body_text);
    row["response_headers"] = py_values::to_python(call.response_headers);
    row["content_type"] = call.content_type;
    // An unknown duration becomes None, so it stays distinct from a measured 0.
    row["duration_ms"] = call.duration_ms ? py::object(py::int_(*call.duration_ms)) : py::object(py::none());
    row["test_id"] = optional_to_python(call.test_id);
    row["actor"] = optional_to_python(call.actor);
    return row;
}

}  // namespace

// AllowedHosts has to be registered before exchange_row: the default AllowedHosts{} of that
// function is converted to a Python object at the moment of its definition, and with an
// unregistered type the import of the module would fail.
void bind_normalize(py::module_& m) {
    // No constructor is bound, so Python code gets its instances from normalize_allowed_hosts.
    // Because __eq__ is bound without __hash__, instances are not hashable and cannot serve as
    // dict keys or set members.
    py::class_<AllowedHosts>(m, "AllowedHosts")
        .def_readonly("hosts", &AllowedHosts::hosts)
        .def_readonly("signon_host", &AllowedHosts::signon_host)
        .def("__eq__", [](const AllowedHosts& a, const AllowedHosts& b) { return a == b; })
        .def("__repr__", [](const AllowedHosts& a) {
            // The formatting is Python's own str.format, so !r prints the fields as Python
            // literals, for example signon_host='a.example' with its quotes.
            return py::str("AllowedHosts(hosts={!r}, signon_host={!r})").format(a.hosts, a.signon_host);
        });

    m.def(
        "normalize_allowed_hosts",
        [](py::handle hosts, py::handle signon_host) {
            auto list = py_values::text_list(hosts);
            // With None the one-argument call is used, so the default for the sign-on host stays
            // defined in the core and is not repeated here. Any other value has to be text, or the
            // cast raises.
            if (signon_host.is_none()) return normalize_allowed_hosts(list);
            return normalize_allowed_hosts(list, signon_host.cast<std::string>());
        },
        py::arg("hosts") = py::tuple(), py::arg("signon_host") = py::none());
    m.def("host_with_port", &host_with_port, py::arg("host"), py::arg("port"));
    m.def(
        "should_record",
        [](const std::string& host, const std::string& path, py::handle prefixes,
           bool include_browser_noise, const AllowedHosts& allowed_hosts, py::handle method,
           py::handle exclude_path_prefixes) {
            // The argument order differs between the two sides: the Python signature takes method
            // and exclude_path_prefixes by keyword only, while the C++ call is positional.
            return should_record(host, path, py_values::text_list(prefixes), include_browser_noise,
                                 allowed_hosts, py_values::optional_text(method),
                                 py_values::text_list(exclude_path_prefixes));
        },
        py::arg("host"), py::arg("path"), py::arg("prefixes"), py::arg("include_browser_noise"),
        py::arg("allowed_hosts"), py::kw_only(), py::arg("method") = py::none(),
        py::arg("exclude_path_prefixes") = py::tuple());
    m.def(
        "flatten_query_params",
        [](const std::string& query) { return py_values::to_python(flatten_query_params(query)); },
        py::arg("query"));
    m.def(
        "filter_request_headers",
        [](py::handle headers) {
            return py_values::to_python(filter_request_headers(py_values::header_list(headers)));
        },
        py::arg("headers"));
    m.def(
        "extract_response_headers",
        [](py::handle headers) {
            return py_values::to_python(extract_response_headers(py_values::header_list(headers)));
        },
        py::arg("headers"));
    m.def(
        "parse_request_body",
        [](py::handle text, const std::string& content_type) {
            // A text of None reaches the parser as an absent value, and the result comes back as
            // the (body, text) tuple of body_pair.
            return body_pair(parse_request_body(py_values::optional_text(text), content_type));
        },
        py::arg("text"), py::arg("content_type"));
    m.def(
        "parse_response_body",
        [](py::handle text, const std::string& content_type) {
            return body_pair(parse_response_body(py_values::optional_text(text), content_type));
        },
        py::arg("text"), py::arg("content_type"));
    m.def("normalize_host_name", &normalize_host_name, py::arg("host"));
    m.def(
        "header_value",
        [](py::handle headers, const std::string& name) {
            return header_value(py_values::header_list(headers), name);
        },
        py::arg("headers"), py::arg("name"));
    m.def("url_for_display", &url_for_display, py::arg("url"));
    m.def(
        "decode_request_body",
        [](const py::bytes& body, const std::string& content_type) {
            // The bytes are copied into a std::string unchanged, zero bytes included, so decoding
            // is left to the core. Only the text member of the result is handed to Python.
            return decode_request_body(std::string(body), content_type).text;
        },
        py::arg("body"), py::arg("content_type") = "",
        "Request body bytes as the stored text: by the declared charset, or the binary marker.");
    m.def(
        "exchange_row",
        [](py::handle method, const std::string& url, py::handle request_headers,
           py::handle request_text, std::int64_t status_code, py::handle response_headers,
           py::handle response_text, std::int64_t duration_ms, py::handle test_id,
           py::handle actor, py::handle filter_prefixes, bool include_browser_noise,
           const AllowedHosts& allowed_hosts, py::handle exclude_path_prefixes) -> py::object {
            // The exchange is filled in two steps: the helper sets what was seen on the wire, and
            // test_id and actor, which say who caused the call, are added after it.
            CapturedExchange exchange = py_values::captured_exchange(
                method, url, request_headers, request_text, status_code, response_headers, response_text, duration_ms);
            exchange.test_id = py_values::optional_text(test_id);
            exchange.actor = py_values::optional_text(actor);
            // The filter is built anew for each call, so no recording rules are kept between calls
            // and the caller passes them every time.
            CaptureFilter filter{.filter_prefixes = py_values::text_list(filter_prefixes),
                                 .include_browser_noise = include_browser_noise,
                                 .allowed_hosts = allowed_hosts,
                                 .exclude_path_prefixes = py_values::text_list(exclude_path_prefixes)};
            auto row = exchange_to_api_call(exchange, filter);
            // An exchange that the filter turns down gives None and not an empty dict, so callers
            // have to test the result before they index it.
            if (!row) return py::none();
            return row_dict(*row);
        },
        "The api_calls values of one exchange (a dict by column), None when it is not recorded.",
        py::arg("method"), py::arg("url"), py::arg("request_headers"), py::arg("request_text"),
        py::arg("status_code"), py::arg("response_headers"), py::arg("response_text"),
        py::kw_only(), py::arg("duration_ms") = 0, py::arg("test_id") = py::none(),
        py::arg("actor") = py::none(), py::arg("filter_prefixes") = py::tuple(),
        py::arg("include_browser_noise") = false, py::arg("allowed_hosts") = AllowedHosts{},
        py::arg("exclude_path_prefixes") = py::tuple());
}

}  // namespace vexlorin::bindings
