/*
 * Turns recorded call rows into masked JSON, detail text, URLs and aligned tables. Masking runs in
 * two passes: first by field name, then, when the caller hands in known values, by replacing those
 * values wherever they stand. The header and body sections of call_detail_text read the document
 * built by masked_call, while its URL line goes through call_url, which masks in the same order.
 * session_bound_values works the other way round and gathers, from the raw requests of a session,
 * values that can serve as known values. No state is kept between calls.
 */
#include "api/recorder/call_display.hpp"

#include "core/json_text.hpp"
#include "core/secrets.hpp"
#include "core/text.hpp"
#include "core/url.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace vexlorin::call_display {
namespace {

// A form body: name=value pairs joined by '&', nothing that reads as prose.
bool looks_like_form(std::string_view text) {
    // "a=1&b=2" passes; a JSON text such as {"q":"a=b"} holds '=' too but fails on its brace and
    // quotes, and a sentence fails on its first blank.
    if (text.find('=') == std::string_view::npos) return false;
    return std::none_of(text.begin(), text.end(), [](char c) {
        // Plain char may be signed; without the cast a UTF-8 byte above 0x7f would be negative,
        // count as below ' ' and make the text fail.
        const auto byte = static_cast<unsigned char>(c);
        return byte <= ' ' || c == '{' || c == '[' || c == '"';
    });
}

// Control characters would break a table row; show them as blanks.
std::string one_line(std::string_view cell) {
    std::string out(cell);
    for (char& c : out) {
        const auto byte = static_cast<unsigned char>(c);
        // One byte becomes one blank, so the length stays the same. Bytes of multi-byte UTF-8
        // characters are 0x80 or higher and are left alone.
        if (byte < 0x20 || byte == 0x7f) c = ' ';
    }
    return out;
}

// An array gives one pair per item under the same name: {"id": [1, 2]} becomes id=1 and id=2, and
// an empty array gives no pair. Anything but an object gives an empty list.
url::QueryPairs query_pairs(const Json& query) {
    url::QueryPairs pairs;
    if (!query.is_object()) return pairs;
    for (const auto& entry : query.items()) {
        const std::string& name = entry.key();
        const Json& value = entry.value();
        const auto add = [&](const Json& item) {
            // Text goes in without JSON quotes; numbers, booleans and nested values are written as
            // one line of JSON.
            pairs.emplace_back(name, item.is_string() ? item.get<std::string>() : json_text::dumps_line(item));
        };
        if (value.is_array()) {
            for (const auto& item : value) add(item);
        } else {
            add(value);
        }
    }
    return pairs;
}

void append_headers(std::string& out, std::string_view title, const Json& headers) {
    out += fmt::format("{}:\n", title);
    // A null from an empty or unread column takes this way too, since it is not an object.
    if (!headers.is_object() || headers.empty()) {
        out += "  (none)\n";
        return;
    }
    for (const auto& [name, value] : headers.items()) {
        out += fmt::format("  {}: {}\n", name, value.is_string() ? value.get<std::string>() : json_text::dumps_line(value));
    }
}

std::string indented(std::string_view text) {
    // Drops one final line break, so that it does not count as the start of another, empty line.
    if (text.ends_with('\n')) text.remove_suffix(1);
    std::string out;
    // Trimming comes after the indent is added, so an empty line stays empty instead of holding
    // two blanks: "a\n\nb\n" becomes "  a\n\n  b\n".
    for (const auto& line : text::split(text, "\n")) out += text::rstrip("  " + line, " ") + "\n";
    return out;
}

// A decoded body pretty-printed; a body kept only as text shown as it is.
void append_body(std::string& out, std::string_view title, const std::optional<std::string>& content_type,
                 const Json& body, const std::optional<std::string>& body_text) {
    const std::string type = content_type && !content_type->empty() ? fmt::format(" ({})", *content_type) : "";
    out += fmt::format("{}{}:\n", title, type);
    // A decoded object or array wins over the raw text. Next comes non-empty text, then a scalar
    // body; null and an empty string end in "(none)".
    if (body.is_object() || body.is_array()) {
        out += indented(json_text::dumps_pretty(body));
    } else if (body_text && !body_text->empty()) {
        out += indented(*body_text);
    } else if (!body.is_null() && !(body.is_string() && body.get_ref<const std::string&>().empty())) {
        // A string body is printed without the quotes and escapes that JSON would give it.
        out += indented(body.is_string() ? body.get<std::string>() : json_text::dumps_line(body));
    } else {
        out += "  (none)\n";
    }
}

// Adds each text value under a session-bound name at any depth of `doc` to `out`.
void add_bound_fields(const Json& doc, std::vector<std::string>& out) {
    if (doc.is_array()) {
        for (const Json& item : doc) add_bound_fields(item, out);
        return;
    }
    if (!doc.is_object()) return;
    for (const auto& [name, value] : doc.items()) {
        // Only text is collected. Another value under a bound name is searched for named fields of
        // its own, and the recursion ends at numbers, booleans and null.
        if (value.is_string() && secrets::is_session_bound_name(name)) {
            out.push_back(value.get<std::string>());
        } else {
            add_bound_fields(value, out);
        }
    }
}

void add_bound_pairs(const url::QueryPairs& pairs, std::vector<std::string>& out) {
    for (const auto& [name, value] : pairs) {
        if (secrets::is_session_bound_name(name)) out.push_back(value);
    }
}

void add_bound_form(const std::optional<std::string>& text, std::vector<std::string>& out) {
    // Without the form check, prose or JSON that happens to contain '=' would be cut into false
    // pairs.
    if (text && looks_like_form(*text)) add_bound_pairs(url::parse_qsl(*text), out);
}

// The "name=value" pairs of a Cookie header value.
url::QueryPairs cookie_pairs(std::string_view header) {
    url::QueryPairs pairs;
    for (const std::string& piece : text::split(header, ";")) {
        const std::string item = text::strip(piece);
        const std::size_t eq = item.find('=');
        // Cut at the first '=', so a value may hold more of them: "a=1; b=x=y" gives a=1 and
        // b="x=y". A piece without '=' is skipped.
        if (eq != std::string::npos) pairs.emplace_back(text::strip(item.substr(0, eq)), text::strip(item.substr(eq + 1)));
    }
    return pairs;
}

void add_bound_headers(const Json& headers, std::vector<std::string>& out) {
    if (!headers.is_object()) return;
    for (const auto& [name, value] : headers.items()) {
        std::vector<std::string> values;
        if (value.is_string()) values.push_back(value.get<std::string>());
        // A header may hold one string or an array of them. The conditional makes a temporary,
        // which the range-for keeps alive until the loop ends.
        for (const Json& item : value.is_array() ? value : Json::array()) {
            if (item.is_string()) values.push_back(item.get<std::string>());
        }
        for (const std::string& one : values) {
            if (secrets::is_session_bound_name(name)) out.push_back(one);
            // Header names are compared in lower case because HTTP ignores their case. Cookies are
            // checked pair by pair, as the bound name is that of the cookie, not of the header.
            if (text::lower(name) == "cookie") add_bound_pairs(cookie_pairs(one), out);
        }
    }
}

}  // namespace

std::vector<std::string> session_bound_values(const std::vector<db::ApiCallRow>& calls) {
    std::vector<std::string> out;
    for (const db::ApiCallRow& call : calls) {
        add_bound_headers(call.request_headers, out);
        add_bound_pairs(query_pairs(call.query_params), out);
        add_bound_fields(call.request_body, out);
        // A form body may sit in request_body as a string, in request_body_text, or in both; a
        // value found twice is dropped further down.
        if (call.request_body.is_string()) add_bound_form(call.request_body.get<std::string>(), out);
        add_bound_form(call.request_body_text, out);
    }
    // A placeholder kept here would later be masked as a secret wherever the same text occurs.
    std::erase_if(out, [](const std::string& value) { return secrets::is_placeholder(value); });
    // std::unique drops only neighbouring duplicates, so the sort has to come first.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::string or_dash(const std::optional<std::string>& text) { return text && !text->empty() ? *text : "-"; }

std::optional<std::string> masked_body_text(const std::optional<std::string>& text) {
    if (!text || text->empty()) return text;
    // JSON is tried before the form check. A text that parses to a scalar, such as 12, is returned
    // as it is.
    if (const auto parsed = json_text::try_loads(*text)) {
        if (!parsed->is_object() && !parsed->is_array()) return text;
        Json masked = secrets::mask_document(*parsed);
        // Unless masking changed something the original text is returned, which keeps its spacing
        // and line breaks; a changed document comes back as one line.
        return masked == *parsed ? *text : json_text::dumps_line(masked);
    }
    if (!looks_like_form(*text)) return text;
    return secrets::mask_form_text(*text);
}

Json masked_call(const db::ApiCallRow& call, const std::vector<std::string>& known_values) {
    // Starts from the unmasked row and overwrites seven fields under their existing keys. A new
    // column that can hold secrets needs its own line here.
    Json out = db::to_json(call);
    out["query_params"] = secrets::mask_document(call.query_params);
    out["request_headers"] = secrets::mask_headers(call.request_headers);
    // A form-encoded body arrives as text: masked field by field like a JSON body.
    out["request_body"] = call.request_body.is_string()
                              ? Json(masked_body_text(call.request_body.get<std::string>()).value_or(""))
                              : secrets::mask_document(call.request_body);
    // An absent text stays absent through masked_body_text and becomes JSON null.
    out["request_body_text"] = json_text::or_null(masked_body_text(call.request_body_text));
    out["response_body"] = secrets::mask_document(call.response_body);
    out["response_body_text"] = json_text::or_null(masked_body_text(call.response_body_text));
    out["response_headers"] = secrets::mask_headers(call.response_headers);
    // This pass covers the whole document, so a known value is also replaced in fields not masked
    // by name, such as the path.
    return known_values.empty() ? out : secrets::mask_known_values_in(out, known_values);
}

std::string render_table(const std::vector<std::string>& headings, const std::vector<bool>& align_right,
                         const std::vector<std::vector<std::string>>& rows) {
    std::vector<std::size_t> widths;
    for (const auto& heading : headings) widths.push_back(text::display_width(heading));
    std::vector<std::vector<std::string>> cells;
    cells.reserve(rows.size());
    for (const auto& row : rows) {
        auto& line = cells.emplace_back();
        // Cells beyond the last heading are dropped; a row shorter than the headings simply ends
        // early.
        for (std::size_t i = 0; i < row.size() && i < widths.size(); ++i) {
            line.push_back(one_line(row[i]));
            // Measured after one_line, because the cleaned text is what gets printed.
            widths[i] = std::max(widths[i], text::display_width(line.back()));
        }
    }
    const auto render_line = [&](const std::vector<std::string>& line) {
        std::string out;
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (i > 0) out += "  ";
            // The subtraction is unsigned and cannot wrap: each width is at least that of its
            // heading and of every cell in the column. For widths 2 and 4, a right-aligned "7" and
            // a left-aligned "ab" give " 7  ab".
            const std::string pad(widths[i] - text::display_width(line[i]), ' ');
            const bool right = i < align_right.size() && align_right[i];
            out += right ? pad + line[i] : line[i] + pad;
        }
        return text::rstrip(out, " ") + "\n";
    };
    std::string out = render_line(headings);
    for (const auto& line : cells) out += render_line(line);
    return out;
}

std::string call_url(const db::ApiCallRow& call, const std::vector<std::string>& known_values) {
    const Json query = secrets::mask_document(call.query_params);
    // Known values are replaced before encoding, since percent-encoding could change a value so
    // that it no longer matches.
    const url::QueryPairs pairs = query_pairs(known_values.empty() ? query : secrets::mask_known_values_in(query, known_values));
    // The "?" is added only when there are parameters: {"page": 2} gives "?page=2", and no pairs
    // give nothing.
    const std::string encoded = pairs.empty() ? "" : "?" + url::urlencode(pairs);
    const std::string path = known_values.empty() ? call.path : secrets::mask_known_values(call.path, known_values);
    return fmt::format("{}://{}{}{}", call.scheme, call.host, path, encoded);
}

std::string call_detail_text(const db::ApiCallRow& call, const std::vector<std::string>& known_values) {
    const Json masked = masked_call(call, known_values);
    const auto text_of = [&](const char* field) -> std::optional<std::string> {
        // A lookup in a const document needs the key to exist. db::to_json writes every column, so
        // `field` has to be one of its names.
        const Json& value = masked[field];
        return value.is_string() ? std::optional<std::string>(value.get<std::string>()) : std::nullopt;
    };
    std::string out = fmt::format("Call #{} (session #{}, seq {})\n", call.id, call.session_id, call.seq);
    out += fmt::format("  {} {}\n", call.method, call_url(call, known_values));
    out += fmt::format("  status:   {}\n", call.status_code);
    // Tests for presence, not for zero: a duration of 0 prints "0 ms" and only an absent one
    // prints "-".
    out += fmt::format("  duration: {}\n", call.duration_ms ? fmt::format("{} ms", *call.duration_ms) : "-");
    // insert_api_call stamps rows in UTC+8 without writing an offset, so the label names it here.
    out += fmt::format("  time:     {} (UTC+8)\n", call.timestamp);
    out += fmt::format("  actor:    {}\n", or_dash(call.actor));
    out += fmt::format("  test:     {}\n", or_dash(call.test_id));
    out += "\n";
    append_headers(out, "Request headers", masked["request_headers"]);
    append_body(out, "Request body", call.request_content_type, masked["request_body"], text_of("request_body_text"));
    out += "\n";
    append_headers(out, "Response headers", masked["response_headers"]);
    append_body(out, "Response body", call.content_type, masked["response_body"], text_of("response_body_text"));
    return out;
}

}  // namespace vexlorin::call_display
