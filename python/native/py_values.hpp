#pragma once

#include "api/recorder/_normalize.hpp"
#include "core/json_text.hpp"

#include <pybind11/pybind11.h>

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
// A str, or a list/tuple of str, as a list of texts; None gives an empty list.
std::vector<std::string> text_list(pybind11::handle value);
// str or None as an optional text.
std::optional<std::string> optional_text(pybind11::handle value);
// None as none, anything else by str().
std::optional<std::string> text_or_none(pybind11::handle value);

// One exchange from the values a Python writer read off its client or proxy objects.
struct ExchangeArgs {
    pybind11::handle method, request_headers, request_text, response_headers, response_text,
        test_id, actor;
    std::string url;
    std::int64_t status_code = 0;
    std::int64_t duration_ms = 0;
};
_normalize::CapturedExchange captured_exchange(const ExchangeArgs& args);

}  // namespace vexlorin::py_values
