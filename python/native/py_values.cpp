/*
 * Converts between Python objects and the program's own C++ values, in both directions for JSON
 * and inward for headers, bodies and texts. to_python and from_python mirror each other by
 * recursing through lists and dicts, with integers beyond 64 bits carried as a binary JSON value.
 * The helpers for optional input turn None into an empty result, and captured_exchange combines
 * several of them into the record a recorder queues. They all touch Python objects, so the caller
 * must hold the GIL.
 */
#include "py_values.hpp"

#include "core/json_text.hpp"

#include <fmt/format.h>

namespace py = pybind11;

namespace vexlorin::py_values {

py::object to_python(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded:
            return py::none();
        case Json::value_t::boolean:
            return py::bool_(value.get<bool>());
        case Json::value_t::number_integer:
            return py::int_(value.get<std::int64_t>());
        // Unsigned values need their own case: 18446744073709551615 read as int64_t would come out
        // as -1.
        case Json::value_t::number_unsigned:
            return py::int_(value.get<std::uint64_t>());
        case Json::value_t::number_float:
            return py::float_(value.get<double>());
        case Json::value_t::string:
            return py::str(value.get_ref<const std::string&>());
        case Json::value_t::array: {
            py::list out;
            for (const auto& item : value) out.append(to_python(item));
            return out;
        }
        case Json::value_t::object: {
            py::dict out;
            for (const auto& [key, item] : value.items()) out[py::str(key)] = to_python(item);
            return out;
        }
        case Json::value_t::binary:
            // An integer too large for 64 bits gives back its decimal digits here.
            // PyLong_FromString returns a new reference, so it is stolen; borrowing it would add a
            // count that is not released.
            if (const auto digits = json_text::big_integer_digits(value)) {
                return py::reinterpret_steal<py::object>(PyLong_FromString(digits->c_str(), nullptr, 10));
            }
            // Other binary data leaves the switch and reaches the throw below.
            break;
    }
    throw py::type_error("binary JSON values have no Python form");
}

Json from_python(py::handle value) {
    if (value.is_none()) return nullptr;
    // bool must be tested before int, since Python's bool is a subclass of int and True would
    // otherwise be stored as 1.
    if (py::isinstance<py::bool_>(value)) return value.cast<bool>();
    if (py::isinstance<py::int_>(value)) {
        // The types are tried from narrow to wide: 5 fits int64_t, 9223372036854775808 (2^63)
        // fails there but fits uint64_t, and 18446744073709551616 (2^64) fails both and goes
        // through its decimal text. An integer below -2^63 takes that last path too.
        try {
            return value.cast<std::int64_t>();
        } catch (const py::cast_error&) {
        }
        try {
            return value.cast<std::uint64_t>();
        } catch (const py::cast_error&) {
            return json_text::big_integer(py::str(value).cast<std::string>());
        }
    }
    if (py::isinstance<py::float_>(value)) return value.cast<double>();
    if (py::isinstance<py::str>(value)) return value.cast<std::string>();
    // Tuples become JSON arrays, so a tuple that makes the round trip comes back as a list.
    if (py::isinstance<py::list>(value) || py::isinstance<py::tuple>(value)) {
        Json out = Json::array();
        for (auto item : value) out.push_back(from_python(item));
        return out;
    }
    if (py::isinstance<py::dict>(value)) {
        Json out = Json::object();
        for (auto [key, item] : value.cast<py::dict>()) {
            // Other keys are refused and not turned into text; otherwise both entries of {1: "a",
            // "1": "b"} would claim the key "1".
            if (!py::isinstance<py::str>(key)) throw py::type_error("mapping keys must be str");
            out[key.cast<std::string>()] = from_python(item);
        }
        return out;
    }
    throw py::type_error(
        fmt::format("cannot store a value of type {}", py::str(py::type::of(value).attr("__name__")).cast<std::string>()));
}

_normalize::HeaderList header_list(py::handle headers) {
    _normalize::HeaderList out;
    if (headers.is_none()) return out;
    // A mapping is recognised by its `items` attribute, because iterating it directly would give
    // names without values.
    py::object entries = py::hasattr(headers, "items") ? headers.attr("items")()
                                                       : py::reinterpret_borrow<py::object>(headers);
    for (auto entry : entries) {
        auto pair = entry.cast<py::sequence>();
        if (pair.size() != 2) throw py::value_error("a header entry must be a (name, value) pair");
        // Repeated names are appended as separate entries in their order, so two Set-Cookie
        // headers stay two.
        out.emplace_back(pair[0].cast<std::string>(), pair[1].cast<std::string>());
    }
    return out;
}

namespace {

std::string bytes_value(py::handle value) {
    char* data = nullptr;
    Py_ssize_t size = 0;
    // The size is fetched along with the pointer because a body may hold zero bytes, which would
    // end a C string early. The clear drops any error CPython has set, so that the TypeError
    // thrown next is the one Python sees.
    if (!PyBytes_Check(value.ptr()) || PyBytes_AsStringAndSize(value.ptr(), &data, &size) != 0) {
        PyErr_Clear();
        throw py::type_error("header fields and bodies must be bytes");
    }
    return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

std::vector<std::pair<std::string, std::string>> raw_fields(py::handle fields) {
    std::vector<std::pair<std::string, std::string>> out;
    // The length is just a hint for reserve. An iterable without one, such as a generator, makes
    // PyObject_Length return -1 with a Python error set, which has to be cleared before the loop
    // makes further Python calls.
    if (const Py_ssize_t size = PyObject_Length(fields.ptr()); size > 0) out.reserve(static_cast<std::size_t>(size));
    PyErr_Clear();
    for (auto entry : fields) {
        // PyTuple_GET_ITEM checks neither type nor size, so both are established here first. A
        // two-item list is refused too.
        if (!PyTuple_Check(entry.ptr()) || PyTuple_GET_SIZE(entry.ptr()) != 2) {
            throw py::value_error("a header field must be a (name, value) pair");
        }
        out.emplace_back(bytes_value(PyTuple_GET_ITEM(entry.ptr(), 0)), bytes_value(PyTuple_GET_ITEM(entry.ptr(), 1)));
    }
    return out;
}

std::optional<std::string> optional_bytes(py::handle value) {
    if (value.is_none()) return std::nullopt;
    return bytes_value(value);
}

std::vector<std::string> text_list(py::handle value) {
    if (value.is_none()) return {};
    // Tested before iterating, since a str is itself iterable: "abc" would become "a", "b", "c".
    if (py::isinstance<py::str>(value)) return {value.cast<std::string>()};
    std::vector<std::string> out;
    for (auto item : value) out.push_back(item.cast<std::string>());
    return out;
}

std::optional<std::string> optional_text(py::handle value) {
    if (value.is_none()) return std::nullopt;
    return value.cast<std::string>();
}

std::optional<std::string> text_or_none(py::handle value) {
    if (value.is_none()) return std::nullopt;
    // str() takes values that optional_text would reject: 5 gives "5".
    return py::str(value).cast<std::string>();
}

_normalize::CapturedExchange captured_exchange(py::handle method, const std::string& url, py::handle request_headers,
                                               py::handle request_text, std::int64_t status_code,
                                               py::handle response_headers, py::handle response_text,
                                               std::int64_t duration_ms) {
    // A body given as bytes is decoded by the store's rule (declared charset, binary marker).
    const bool is_bytes = py::isinstance<py::bytes>(request_text) || py::isinstance<py::bytearray>(request_text);
    // Stays empty for a str or None body. request_text below is set the other way round, so at
    // most one of the two is present. The split is needed because pybind11's string cast also
    // accepts bytes and would pass them off as text.
    std::optional<std::string> bytes;
    if (py::isinstance<py::bytes>(request_text)) bytes = request_text.cast<std::string>();
    if (py::isinstance<py::bytearray>(request_text)) bytes = py::bytes(py::reinterpret_borrow<py::object>(request_text)).cast<std::string>();
    return _normalize::CapturedExchange{
        .method = optional_text(method),
        .url = url,
        .request_headers = header_list(request_headers),
        .request_text = is_bytes ? std::nullopt : optional_text(request_text),
        .request_bytes = std::move(bytes),
        .status_code = status_code,
        .response_headers = header_list(response_headers),
        .response_text = optional_text(response_text),
        .duration_ms = duration_ms,
    };
}

}  // namespace vexlorin::py_values
