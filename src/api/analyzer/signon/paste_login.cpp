// Reading pasted requests: curl command lines and raw HTTP request text.
#include "api/analyzer/signon/paste_login.hpp"

#include "core/errors.hpp"
#include "core/json_text.hpp"
#include "core/pyvalue.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"
#include "core/url.hpp"

#include <fmt/format.h>

namespace vexlorin::paste_login {

namespace {

// Turns pasted text into a PastedRequest with method, URL, headers and cookies. parse_request_text
// looks at the first line and hands the text to parse_curl_text or parse_http_request_text, then
// records which format it was. The curl path first splits the command into tokens and then scans
// them for options; the raw path checks the request line, reads headers up to the first blank line
// and rebuilds the URL from them. Input that fits neither form, or a header without a colon, ends
// in InvalidInput.
const regex::Regex& http_request_line_re() {
    // The target may be a full URL, a path or `*`, and the HTTP version is optional: "GET /login"
    // and "GET /login HTTP/2" match, "get /login" does not.
    static const regex::Regex re(
        R"(^[A-Z]+(?:\s+https?://\S+|\s+/\S*|\s+\*)(?:\s+HTTP/\d(?:\.\d)?)?$)");
    return re;
}

// The caret is the escape character of the Windows command prompt, the backslash that of POSIX
// shells.
bool is_escape(char32_t c) { return c == U'^' || c == U'\\'; }
bool is_quote(char32_t c) { return c == U'"' || c == U'\''; }

bool is_url_token(std::string_view token) {
    return text::starts_with(token, "http://") || text::starts_with(token, "https://");
}

}  // namespace

bool _looks_like_escaped_quote_boundary(std::u32string_view text, std::size_t index,
                                        char32_t quote) {
    const char32_t next_char = index + 1 < text.size() ? text[index + 1] : 0;
    if (!is_quote(next_char)) return false;
    // Outside quotes an escaped quote opens a quoted part. Inside, it closes one just when it is
    // the same quote and, after blanks, the text or line ends or another escape follows; otherwise
    // it belongs to the value, as the \" before a in "{\"a\":1}".
    if (quote == 0) return true;
    if (quote != next_char) return false;
    std::size_t pos = index + 2;
    while (pos < text.size() && (text[pos] == U' ' || text[pos] == U'\t')) ++pos;
    if (pos >= text.size() || text[pos] == U'\r' || text[pos] == U'\n') return true;
    return is_escape(text[pos]);
}

std::vector<std::string> _tokenize_curl_command(std::string_view input) {
    const std::u32string chars = text::to_u32(input);
    const std::size_t n = chars.size();
    std::vector<std::string> tokens;
    std::u32string current;
    char32_t quote = 0;
    auto skip_blanks = [&](std::size_t pos) {
        while (pos < n && (chars[pos] == U' ' || chars[pos] == U'\t')) ++pos;
        return pos;
    };
    std::size_t i = 0;
    while (i < n) {
        const char32_t c = chars[i];
        const char32_t next_char = i + 1 < n ? chars[i + 1] : 0;
        // This test must precede the general escape branch, which would add the quote to the token
        // as ordinary text.
        if (is_escape(c) && _looks_like_escaped_quote_boundary(chars, i, quote)) {
            quote = quote == 0 ? next_char : 0;
            i += 2;
            continue;
        }
        if (is_escape(c) && i + 1 < n) {
            // A continued line: the escape, the line break and the next line's leading blanks
            // vanish. CRLF is tested as a pair, or the '\r' would be taken as the escaped
            // character.
            if (next_char == U'\r' && i + 2 < n && chars[i + 2] == U'\n') {
                i = skip_blanks(i + 3);
            } else if (next_char == U'\n') {
                i = skip_blanks(i + 2);
            } else {
                // The escape is dropped and the next character kept, so \" gives a plain quote. A
                // lone escape at the very end of the input does not get here and is kept as text.
                current += next_char;
                i += 2;
            }
            continue;
        }
        if (quote != 0) {
            if (c == quote) {
                quote = 0;
            } else {
                current += c;
            }
        } else if (is_quote(c)) {
            // A quote does not start a new token, so adjoining parts join: a"b c"d gives the one
            // token ab cd.
            quote = c;
        } else if (text::is_space_cp(c)) {
            if (!current.empty()) {
                tokens.push_back(text::from_u32(current));
                current.clear();
            }
        } else {
            current += c;
        }
        ++i;
    }
    // Also emits the text of a quote that was never closed.
    if (!current.empty()) tokens.push_back(text::from_u32(current));
    return tokens;
}

HeaderPair _parse_header(std::string_view raw) {
    // Splits at the first colon, so a value may hold more of them: "Host: localhost:8080" gives
    // "Host" and "localhost:8080".
    const std::size_t colon = raw.find(':');
    if (colon == std::string_view::npos) {
        throw InvalidInput("Invalid header: " + pyvalue::repr_text(raw));
    }
    return {text::strip(raw.substr(0, colon)), text::strip(raw.substr(colon + 1))};
}

Json _parse_cookie_string(std::string_view raw) {
    Json cookies = Json::object();
    for (const std::string& piece : text::split(raw, ";")) {
        const std::string item = text::strip(piece);
        // Splits at the first '=': "a=1; b=x=y; c" gives a as "1" and b as "x=y", and c is dropped
        // for having no '='. A repeated name keeps its last value.
        const std::size_t eq = item.find('=');
        if (item.empty() || eq == std::string::npos) continue;
        cookies[text::strip(std::string_view(item).substr(0, eq))] =
            text::strip(std::string_view(item).substr(eq + 1));
    }
    return cookies;
}

// Meant for comparing; the stored headers keep the spelling they were pasted with.
std::string _normalize_header_name(std::string_view name) {
    return text::lower(text::strip(name));
}

PastedRequest parse_curl_text(std::string_view input) {
    std::vector<std::string> tokens = _tokenize_curl_command(text::strip(input));
    if (tokens.empty()) throw InvalidInput("curl input is empty.");
    std::size_t i = 0;
    const std::string first = text::lower(tokens[0]);
    if (first == "curl" || first == "curl.exe") i = 1;

    PastedRequest request;
    std::string method;
    // Advances `i` onto the value, so the loop's own step then passes it and it is not read as an
    // option. `token` still refers to the option, as `tokens` is not changed during the scan.
    auto value_after = [&](const std::string& option, std::string_view what) -> std::string {
        if (i + 1 >= tokens.size()) {
            throw InvalidInput(fmt::format("Missing {} after {}.", what, option));
        }
        return tokens[++i];
    };
    for (; i < tokens.size(); ++i) {
        const std::string& token = tokens[i];
        if (token == "-H" || token == "--header") {
            request.headers.push_back(_parse_header(value_after(token, "header value")));
        } else if (token == "-b" || token == "--cookie") {
            request.cookies.push_back(value_after(token, "cookie value"));
        } else if (token == "-X" || token == "--request") {
            method = text::upper(value_after(token, "HTTP method"));
        } else if (token == "--url") {
            request.url = value_after(token, "URL");
        } else if (is_url_token(token) && request.url.empty()) {
            request.url = token;
        }
    }
    request.method = method.empty() ? "GET" : method;
    return request;
}

PastedRequest parse_http_request_text(std::string_view input, std::string_view default_scheme) {
    // CRLF is replaced before the lone '\r'; the other way round, each CRLF would become two line
    // breaks, and the blank line between them would end the headers early.
    const std::string unified =
        text::replace(text::replace(input, "\r\n", "\n"), "\r", "\n");
    std::vector<std::string> lines = text::split(unified, "\n");
    std::size_t first = 0;
    while (first < lines.size() && text::strip(lines[first]).empty()) ++first;
    if (first == lines.size()) throw InvalidInput("HTTP request input is empty.");

    const std::string request_line = text::strip(lines[first]);
    if (!http_request_line_re().matches(request_line)) {
        throw InvalidInput("Unsupported HTTP request line: " + pyvalue::repr_text(request_line));
    }
    const std::vector<std::string> words = text::split(request_line);
    PastedRequest request;
    request.method = text::upper(words.at(0));
    // at(1) exists because the pattern above requires a target after the method.
    const std::string& target = words.at(1);

    for (std::size_t i = first + 1; i < lines.size(); ++i) {
        if (text::strip(lines[i]).empty()) break;  // the body is never read
        request.headers.push_back(_parse_header(lines[i]));
    }

    std::string host;
    std::string scheme(default_scheme);
    for (const auto& [name, value] : request.headers) {
        const std::string lowered = _normalize_header_name(name);
        if (lowered == "host") {
            if (host.empty()) host = text::strip(value);
        } else if (lowered == "origin") {
            const url::SplitResult origin = url::urlsplit(text::strip(value));
            // An Origin without a scheme, such as "null", leaves the scheme as it is.
            if (!origin.scheme.empty()) scheme = origin.scheme;
        } else if (lowered == "referer") {
            // Referer is a fallback, used just while no host is known; it then supplies the scheme
            // as well.
            if (!host.empty()) continue;
            const url::SplitResult referer = url::urlsplit(text::strip(value));
            if (!referer.scheme.empty()) scheme = referer.scheme;
            if (!referer.netloc.empty()) host = referer.netloc;
        } else if (lowered == "cookie") {
            request.cookies.push_back(value);
        }
    }

    if (is_url_token(target)) {
        request.url = target;
    } else if (!host.empty()) {
        // Host shop.test with an https Origin and target /login gives scheme https, host shop.test
        // and path /login. The target `*` has no leading slash, so one is added. With no host, the
        // bare target becomes the URL.
        request.url = scheme + "://" + host + (text::starts_with(target, "/") ? "" : "/") + target;
    } else {
        request.url = target;
    }
    return request;
}

PastedRequest parse_request_text(std::string_view input, std::string_view default_scheme) {
    // A byte order mark has to go first, or the first line would match neither "curl " nor a
    // request line.
    const std::string stripped = text::strip(text::lstrip(input, "\xEF\xBB\xBF"));
    if (stripped.empty()) throw InvalidInput("request input is empty.");
    const std::string first_line = text::strip(text::splitlines(stripped).at(0));
    const std::string lowered = text::lower(first_line);
    if (text::starts_with(lowered, "curl ") || text::starts_with(lowered, "curl.exe ")) {
        PastedRequest request = parse_curl_text(stripped);
        request.input_format = "curl";
        return request;
    }
    if (http_request_line_re().matches(first_line)) {
        PastedRequest request = parse_http_request_text(stripped, default_scheme);
        request.input_format = "http_request";
        return request;
    }
    throw InvalidInput("Unsupported input. Provide a curl command or a raw HTTP request.");
}

}  // namespace vexlorin::paste_login
