// Raw HTTP/1.1 texts of a recorded call, status labels and short value forms.
#include "api/analyzer/run_report/run_page.hpp"

#include "core/errors.hpp"
#include "core/pyvalue.hpp"
#include "core/secrets.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace vexlorin::run_page {
namespace {

constexpr std::string_view MASK = "***";

// Searched front to back by _status_reason; a code without a row gets an empty reason, and
// _build_response_raw then shows the number alone.
constexpr std::array<std::pair<std::int64_t, std::string_view>, 19> _REASONS = {{
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {204, "No Content"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {304, "Not Modified"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {409, "Conflict"},
    {422, "Unprocessable Entity"},
    {429, "Too Many Requests"},
    {500, "Internal Server Error"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
}};

// The text form of a value: text as is, True/False, integers, float repr; lists and mappings
// in Python's repr.
std::string text_form(const Json& value) {
    return value.is_string() ? value.get<std::string>() : pyvalue::str(value);
}

// Exactly two elements, so each_entry can read item[0] and item[1] without a further check.
bool is_pair(const Json& item) { return item.is_array() && item.size() == 2; }

// Calls `add(name, value)` for each entry of a mapping or each item of a list of pairs; `what`
// names the items in the error for one that is not a pair.
template <class Add>
void each_entry(const Json& entries, std::string_view what, Add&& add) {
    // A value that is neither mapping nor list, null included, yields no entries and no error;
    // callers that accept plain text must deal with it before they come here.
    if (entries.is_object()) {
        for (const auto& [key, value] : entries.items()) add(Json(key), value);
    } else if (entries.is_array()) {
        std::size_t position = 0;
        for (const Json& item : entries) {
            // Raised before the check, so the error counts from 1: a bad second header reads
            // "header item 2 is not a [name, value] pair". Entries before the bad one have already
            // been passed to `add`.
            ++position;
            if (!is_pair(item)) throw InvalidInput(fmt::format("{} item {} is not a [name, value] pair", what, position));
            add(item[0], item[1]);
        }
    }
}

std::string non_empty_or(const std::string& value, std::string_view fallback) {
    return value.empty() ? std::string(fallback) : value;
}

// Bytes JSON cannot hold; an integer beyond 64 bits is written as its digits and stays.
bool is_bytes(const Json& value) { return value.is_binary() && !json_text::big_integer_digits(value); }

// Searches nested lists and mappings and stops at the first bytes value found. Callers use it to
// avoid the deep copy jsonable makes when there is nothing to replace.
bool holds_binary(const Json& value) {
    if (is_bytes(value)) return true;
    if (!value.is_structured()) return false;
    return std::any_of(value.begin(), value.end(), [](const Json& item) { return holds_binary(item); });
}

// `value` with every value JSON cannot hold (bytes) replaced by its text form.
Json jsonable(const Json& value) {
    // Bytes are tested first because they are not a structured value: the next line would hand
    // them back unchanged.
    if (is_bytes(value)) return pyvalue::str(value);
    if (!value.is_structured()) return value;
    Json out = value.is_array() ? Json::array() : Json::object();
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (value.is_array()) {
            out.push_back(jsonable(*it));
        } else {
            out[it.key()] = jsonable(*it);
        }
    }
    return out;
}

// Pretty-printed JSON of a body, secrets masked.
std::string pretty_json(Json value) {
    // Masking goes by document structure, so it has to run before the value is turned into text.
    // The parameter is taken by value, which keeps the recorded body of the caller unmasked and
    // unchanged.
    secrets::mask_document_in_place(value);
    return json_text::dumps_pretty(holds_binary(value) ? jsonable(value) : value);
}

bool is_form_encoded(std::string_view content_type) {
    // A substring search, since the header may carry parameters after the type, as in
    // "application/x-www-form-urlencoded; charset=utf-8".
    return text::ascii_lower(content_type).find("x-www-form-urlencoded") != std::string::npos;
}

// Head lines, an empty line, the body; cut at the preview limit.
std::string raw_message(const std::vector<std::string>& head, std::string_view body) {
    std::string out;
    for (std::size_t i = 0; i < head.size(); ++i) {
        if (i != 0) out += '\n';
        out += head[i];
    }
    // The last head line has no newline of its own: the first of these ends it, the second makes
    // the empty line. An empty body still leaves both in place.
    out += "\n\n";
    out += body;
    // The limit covers head and body together, so long headers leave less room for the body.
    return _truncate(out);
}

}  // namespace

std::string _format_query_string(const Json& query_params) {
    // Null and empty containers end here with an empty string, which tells _build_request_raw to
    // leave out the "?".
    if (!pyvalue::truthy(query_params)) return "";
    std::vector<std::pair<std::string, std::string>> pairs;
    const auto add = [&](const Json& key, const Json& value) {
        std::string name = text_form(key);
        std::string shown = value.is_null() ? std::string() : text_form(value);
        // An empty or null value stays empty even under a sensitive name, so the page still shows
        // that nothing was sent: "token=" rather than "token=***".
        if (!shown.empty() && secrets::is_sensitive_name(name)) shown = std::string(MASK);
        pairs.emplace_back(std::move(name), std::move(shown));
    };
    if (!query_params.is_object() && !query_params.is_array()) {
        // A query kept as text: masked field by field, otherwise as recorded.
        return secrets::mask_form_text(text_form(query_params));
    }
    // Only a mapping's list values stand for repeated names.
    const bool expands_lists = query_params.is_object();
    each_entry(query_params, "query", [&](const Json& key, const Json& value) {
        // {"tag": ["a", "b"]} becomes tag=a&tag=b, and an empty list adds no pair at all. In a
        // list of pairs the names can repeat by themselves, so a list value there is written as
        // one text form.
        if (expands_lists && value.is_array()) {
            for (const Json& item : value) add(key, item);
        } else {
            add(key, value);
        }
    });
    std::string out;
    for (const auto& [name, value] : pairs) {
        // Even a pair with empty name and value has added "=", so `out` is empty only before the
        // first pair.
        if (!out.empty()) out += '&';
        out += name;
        out += '=';
        out += value;
    }
    return out;
}

std::vector<std::string> _header_lines(const Json& headers) {
    std::vector<std::string> lines;
    if (!pyvalue::truthy(headers)) return lines;
    const auto add = [&](const Json& key, const Json& value) {
        const std::string name = text::strip(text_form(key));
        if (name.empty()) return;
        const bool is_secret = secrets::is_sensitive_name(name);
        const auto line = [&](const Json& item) {
            std::string line_text = name + ": ";
            // Unlike in the query string, a sensitive header is masked whatever its value, null
            // and empty included.
            if (is_secret) {
                line_text += MASK;
            } else if (!item.is_null()) {
                line_text += item.is_string() ? item.get_ref<const std::string&>() : text_form(item);
            }
            lines.push_back(std::move(line_text));
        };
        // A header recorded with several values gives one line per value under the same name; an
        // empty list gives none.
        if (value.is_array()) {
            for (const Json& item : value) line(item);
        } else {
            line(value);
        }
    };
    each_entry(headers, "header", add);
    return lines;
}

bool _has_header(const Json& headers, std::string_view target_name) {
    const std::string target = text::lower(target_name);
    if (headers.is_object()) {
        for (const auto& [key, value] : headers.items()) {
            if (text::lower(key) == target) return true;
        }
    } else if (headers.is_array()) {
        for (const Json& item : headers) {
            // Items that are not pairs are passed over here; in the two message builders
            // _header_lines has already thrown for them.
            if (is_pair(item) && text::lower(text_form(item[0])) == target) return true;
        }
    }
    return false;
}

std::string _coerce_body_text(const std::optional<std::string>& text_field, const Json& json_field,
                              std::string_view content_type) {
    // The recorded text wins over the parsed field; an empty text counts as absent and falls
    // through to `json_field`.
    if (text_field && !text_field->empty()) {
        // Parsing is tried whatever the content type says, so JSON sent as text/plain is also
        // masked by field and indented.
        if (auto parsed = json_text::try_loads(*text_field)) return pretty_json(std::move(*parsed));
        // Text that is not JSON but comes with an object in `json_field` is treated as a form too,
        // even when the content type does not say so.
        if (is_form_encoded(content_type) || json_field.is_object()) return secrets::mask_form_text(*text_field);
        return *text_field;
    }
    if (json_field.is_null()) return "";
    if (json_field.is_object() || json_field.is_array()) return pretty_json(json_field);
    const std::string shown = text_form(json_field);
    return json_field.is_string() && is_form_encoded(content_type) ? secrets::mask_form_text(shown) : shown;
}

std::string _truncate(std::string_view text) {
    // No more bytes than the limit means no more characters either.
    if (text.size() <= _BODY_PREVIEW_LIMIT) return std::string(text);
    std::size_t pos = 0;
    std::size_t characters = 0;
    while (pos < text.size() && characters < _BODY_PREVIEW_LIMIT) {
        // `pos` counts bytes and `characters` counts decoded characters; stepping by the decoded
        // size keeps the cut from falling inside a multi-byte sequence.
        pos += utf8::decode_lossy_at(text, pos).size;
        ++characters;
    }
    // Reached when the text exceeds the limit in bytes but not in characters, as with many
    // two-byte letters: nothing is cut and no notice is added.
    if (pos >= text.size()) return std::string(text);
    const std::size_t left_out = text::length(text.substr(pos));
    return fmt::format("{}\n... [truncated, {} more chars]", text.substr(0, pos), left_out);
}

std::string _build_request_raw(const db::ApiCallRow& call) {
    const std::string method = text::upper(non_empty_or(call.method, "GET"));
    const std::string path = non_empty_or(call.path, "/");
    const std::string query = _format_query_string(call.query_params);
    std::vector<std::string> head;
    head.push_back(fmt::format("{} {}{}{} HTTP/1.1", method, path, query.empty() ? "" : "?", query));
    if (!call.host.empty()) head.push_back(fmt::format("Host: {}", call.host));
    for (std::string& line : _header_lines(call.request_headers)) head.push_back(std::move(line));
    // The request's own type comes first, then the call's general one. The result serves both the
    // added header line and the choice of body masking.
    const std::string content_type = call.request_content_type && !call.request_content_type->empty()
                                         ? *call.request_content_type
                                         : call.content_type.value_or("");
    // Added only when the recorded headers lack it in any letter case, so the message does not
    // show the header twice.
    if (!content_type.empty() && !_has_header(call.request_headers, "content-type")) {
        head.push_back(fmt::format("Content-Type: {}", content_type));
    }
    return raw_message(head, _coerce_body_text(call.request_body_text, call.request_body, content_type));
}

std::string _build_response_raw(const db::ApiCallRow& call) {
    const std::int64_t code = call.status_code;
    std::vector<std::string> head;
    // With no known reason the format leaves a trailing space: 418 gives "HTTP/1.1 418 ", trimmed
    // to "HTTP/1.1 418".
    head.push_back(text::rstrip(fmt::format("HTTP/1.1 {} {}", code, _status_reason(code)), " "));
    for (std::string& line : _header_lines(call.response_headers)) head.push_back(std::move(line));
    const std::string content_type = call.content_type.value_or("");
    if (!content_type.empty() && !_has_header(call.response_headers, "content-type")) {
        head.push_back(fmt::format("Content-Type: {}", content_type));
    }
    return raw_message(head, _coerce_body_text(call.response_body_text, call.response_body, content_type));
}

std::string _status_reason(std::int64_t code) {
    for (const auto& [known, reason] : _REASONS) {
        if (known == code) return std::string(reason);
    }
    return "";
}

std::string _status_class(const Json& status) {
    std::optional<std::int64_t> code;
    if (status.is_number_integer() || status.is_boolean()) {
        code = status.is_boolean() ? static_cast<std::int64_t>(status.get<bool>()) : status.get<std::int64_t>();
    } else if (status.is_number_float()) {
        const double value = status.get<double>();
        // Converting a double outside the int64 range is undefined behaviour, so NaN, infinities
        // and magnitudes from 9.0e18 up (the range ends near 9.22e18) leave `code` unset. The
        // fraction is dropped: 404.7 counts as 404, hence "s4xx".
        if (std::isfinite(value) && std::fabs(value) < 9.0e18) code = static_cast<std::int64_t>(std::trunc(value));
    } else if (status.is_string()) {
        code = pyvalue::parse_int(status.get_ref<const std::string&>());
    }
    // Null, containers and text that yields no integer end here; numbers outside 200 to 599, such
    // as 101 or a boolean's 0 or 1, reach the same label at the end.
    if (!code) return "unk";
    if (*code >= 200 && *code < 300) return "s2xx";
    if (*code >= 300 && *code < 400) return "s3xx";
    if (*code >= 400 && *code < 500) return "s4xx";
    if (*code >= 500 && *code < 600) return "s5xx";
    return "unk";
}

std::string _short(const Json& value, std::size_t limit) {
    std::string shown;
    if (value.is_array() || value.is_object()) {
        // Bytes are replaced first because the JSON writer cannot hold them; null skips both
        // branches and gives an empty text.
        shown = json_text::dumps_line(holds_binary(value) ? jsonable(value) : value);
    } else if (!value.is_null()) {
        shown = text_form(value);
    }
    return text::excerpt(shown, limit);
}

}  // namespace vexlorin::run_page
