/*
 * Interprets recorded requests by looking at headers, form fields and query values held as JSON.
 * The helpers reduce a JSON value to a string view, and anything without usable text becomes an
 * empty view that callers treat as absent, so an unexpected type leads to the default answer. The
 * views point into the caller's JSON, which must stay unchanged while they are in use.
 */
#include "api/common/request_semantics.hpp"

#include "core/json_text.hpp"
#include "core/pyvalue.hpp"
#include "core/text.hpp"

#include <algorithm>
#include <array>

namespace vexlorin::request_semantics {
namespace {

// Listed in order of precedence: effective_method takes the first header that names an allowed
// method.
constexpr std::array<std::string_view, 3> OVERRIDE_HEADERS = {"x-http-method-override", "x-http-method",
                                                              "x-method-override"};
constexpr std::array<std::string_view, 4> OVERRIDE_METHODS = {"GET", "PUT", "PATCH", "DELETE"};
constexpr std::array<std::string_view, 10> TIME_BUSTER_NAMES = {
    "_t", "t", "ts", "_ts", "timestamp", "_timestamp", "_dc", "nocache", "cb", "cachebuster"};

// The text of a scalar header or field value, a view into `value`; a list gives its first element.
std::string_view value_text(const Json& value) {
    // An empty list stays the picked value; it is not a string, so it ends as an empty view.
    const Json& picked = value.is_array() && !value.empty() ? value.front() : value;
    if (picked.is_string()) return picked.get_ref<const std::string&>();
    return {};
}

// The value of header `name` (any letter case, blanks around it ignored) in `headers`.
std::string_view header(const Json& headers, std::string_view name) {
    if (!headers.is_object()) return {};
    for (auto it = headers.begin(); it != headers.end(); ++it) {
        if (text::equals_ignoring_ascii_case(text::strip_view(it.key()), name)) return value_text(it.value());
    }
    return {};
}

// `value` as an override method, or "" when it names none of the methods a POST may stand for.
std::string override_method(std::string_view value) {
    const std::string_view named = text::strip_view(value);
    for (std::string_view method : OVERRIDE_METHODS) {
        if (text::equals_ignoring_ascii_case(named, method)) return std::string(method);
    }
    return "";
}

// Integers become text, and a string passes only if all its characters are ASCII digits; a float
// or a boolean gives "".
std::string digits_of(const Json& value) {
    if (value.is_number_integer() || value.is_number_unsigned()) return pyvalue::str(value);
    const std::string_view text = value_text(value);
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return "";
    }
    return std::string(text);
}

}  // namespace

std::string effective_method(std::string_view method, const Json& request_headers, const Json& form_fields) {
    const std::string wire = text::ascii_upper(method);
    // Only a POST can stand for another method; a GET with an override header stays a GET.
    if (wire != "POST") return wire;
    // A header with an unlisted value does not end the search: with X-HTTP-Method-Override: HEAD
    // and _method=put the result is PUT.
    for (std::string_view name : OVERRIDE_HEADERS) {
        if (std::string found = override_method(header(request_headers, name)); !found.empty()) return found;
    }
    if (form_fields.is_object()) {
        if (auto it = form_fields.find("_method"); it != form_fields.end()) {
            if (std::string found = override_method(value_text(*it)); !found.empty()) return found;
        }
    }
    return wire;
}

bool is_form_content_type(std::string_view content_type) {
    // A substring search, so parameters after the type, such as "; boundary=x", do not matter.
    const std::string lowered = text::ascii_lower(content_type);
    return lowered.find("application/x-www-form-urlencoded") != std::string::npos ||
           lowered.find("multipart/form-data") != std::string::npos;
}

bool is_websocket_upgrade(std::int64_t status_code, const Json& request_headers) {
    return status_code == 101 ||
           text::equals_ignoring_ascii_case(text::strip_view(header(request_headers, "upgrade")), "websocket");
}

bool is_cache_buster(std::string_view name, const Json& value) {
    const std::string digits = digits_of(value);
    if (digits.empty()) return false;
    // The bare underscore accepts any number of digits, while t=5 fails the length test below and
    // stays a business parameter.
    if (name == "_") return true;
    const std::string lowered = text::ascii_lower(name);
    return std::find(TIME_BUSTER_NAMES.begin(), TIME_BUSTER_NAMES.end(), lowered) != TIME_BUSTER_NAMES.end() &&
           (digits.size() == 10 || digits.size() == 13);
}

}  // namespace vexlorin::request_semantics
