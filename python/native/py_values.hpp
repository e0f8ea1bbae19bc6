#pragma once

#include "api/recorder/_normalize.hpp"
#include "core/json_text.hpp"

#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Conversions between Python values and our plain values, shared by the bindings.
namespace vexlorin::py_values {

// A JSON value as the Python object json.loads would give.
pybind11::object to_python(const Json& value);
// A Python value (None, bool, int, float, str, list, tuple, dict with str keys) as JSON.
// Throws TypeError for anything else.
Json from_python(pybind11::handle value);

// Header entries of a mapping (its items()) or of a sequence of (name, value) pairs; names
// and values must be str.
_normalize::HeaderList header_list(pybind11::handle headers);
// A sequence of (name, value) bytes pairs (mitmproxy's Headers.fields) as raw fields.
std::vector<std::pair<std::string, std::string>> raw_fields(pybind11::handle fields);
// bytes or None as optional bytes.
std::optional<std::string> optional_bytes(pybind11::handle value);
// A str, or a list/tuple of str, as a list of texts; None gives an empty list.
std::vector<std::string> text_list(pybind11::handle value);
// str or None as an optional text.
std::optional<std::string> optional_text(pybind11::handle value);
// None as none, anything else by str().
std::optional<std::string> text_or_none(pybind11::handle value);

// One captured exchange from the values a Python recorder read off its client or proxy;
// `request_text` may be str, bytes or bytearray (bytes are decoded by the store's rule).
_normalize::CapturedExchange captured_exchange(pybind11::handle method, const std::string& url,
                                               pybind11::handle request_headers, pybind11::handle request_text,
                                               std::int64_t status_code, pybind11::handle response_headers,
                                               pybind11::handle response_text, std::int64_t duration_ms);

}  // namespace vexlorin::py_values
