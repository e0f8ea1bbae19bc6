/*
 * Turns a captured HTTP exchange into the values of an api_calls row, or skips it.
 * exchange_to_api_call runs the whole path: capture_target splits the URL and asks should_record,
 * and only a target that passed reaches to_api_call, which decodes the bodies, flattens the query
 * and filters the headers. Host checks need both sides in one form, so normalize_allowed_hosts
 * must prepare the configured entries before should_record compares them with the lower-cased host
 * of the call. Nothing here keeps state between calls; one overload of normalize_allowed_hosts
 * reads the sign-on host from the settings.
 */
#include "api/recorder/_normalize.hpp"

#include "core/charset.hpp"
#include "core/json_text.hpp"
#include "core/secrets.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"
#include "core/url.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace vexlorin::_normalize {
namespace {

using namespace std::string_view_literals;

// Hop-by-hop and transport headers: they describe the connection, not the call, and differ
// between the client's and the proxy's view of one exchange.
constexpr std::array TRANSPORT_HEADERS = {
    "connection"sv, "keep-alive"sv, "proxy-connection"sv, "transfer-encoding"sv,
    "te"sv,         "trailer"sv,    "upgrade"sv,          "content-length"sv,
};
// Request-only: Host is the URL's, Proxy-Authorization is the proxy's credential.
constexpr std::array REQUEST_ONLY_DROPPED = {"host"sv, "proxy-authorization"sv};
// The proxy's own login challenge, the response-side counterpart of Proxy-Authorization.
constexpr std::array RESPONSE_ONLY_DROPPED = {"proxy-authenticate"sv};

// Browser background traffic: exact hosts, and host suffixes (".gvt1.com" matches a.gvt1.com).
constexpr std::array NOISE_HOSTS = {
    "safebrowsing.googleapis.com"sv, "safebrowsing.google.com"sv,
    "update.googleapis.com"sv,       "optimizationguide-pa.googleapis.com"sv,
    "content-autofill.googleapis.com"sv, "clientservices.googleapis.com"sv,
    "clients1.google.com"sv,         "clients2.google.com"sv,
    "clients4.google.com"sv,         "clientservices.google.com"sv,
    "dns.google"sv,                  "dns.google.com"sv,
    "cloudflare-dns.com"sv,          "mozilla.cloudflare-dns.com"sv,
    "doh.opendns.com"sv,             "dns.quad9.net"sv,
    "incoming.telemetry.mozilla.org"sv, "firefox.settings.services.mozilla.com"sv,
    "push.services.mozilla.com"sv,   "detectportal.firefox.com"sv,
    "location.services.mozilla.com"sv, "shavar.services.mozilla.com"sv,
    "aus5.mozilla.org"sv,            "edge.microsoft.com"sv,
    "config.edge.skype.com"sv,       "ctldl.windowsupdate.com"sv,
    "www.msftconnecttest.com"sv,     "connectivitycheck.gstatic.com"sv,
};
// Each entry starts with a dot, so a match ends on a label boundary: neither "notgvt1.com" nor the
// bare "gvt1.com" matches ".gvt1.com".
constexpr std::array NOISE_HOST_SUFFIXES = {
    ".gvt1.com"sv, ".gvt2.com"sv, ".events.data.microsoft.com"sv, ".telemetry.mozilla.org"sv,
    ".digicert.com"sv, ".msftconnecttest.com"sv,
};
// OCSP responders and revocation lists: "ocsp.", "ocsp2.", "crl." first labels.
constexpr std::array NOISE_HOST_LABELS = {"ocsp"sv, "ocsp2"sv, "crl"sv, "crl3"sv, "crl4"sv};

// Last-segment extensions of static resources.
constexpr std::array STATIC_EXTENSIONS = {
    ".js"sv,   ".mjs"sv,  ".css"sv,  ".map"sv,   ".png"sv,  ".jpg"sv, ".jpeg"sv,
    ".gif"sv,  ".svg"sv,  ".ico"sv,  ".webp"sv,  ".bmp"sv,  ".avif"sv, ".woff"sv,
    ".woff2"sv, ".ttf"sv, ".otf"sv,  ".eot"sv,   ".mp4"sv,  ".webm"sv, ".mp3"sv,
    ".wav"sv,  ".ogg"sv,
};


// Plain, case-sensitive text prefixes, not path segments: "/api" also matches "/apix". An empty
// list matches nothing, so callers must treat "no prefixes" separately where it means "no
// restriction".
bool starts_with_any(std::string_view text, const std::vector<std::string>& prefixes) {
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [&](const std::string& prefix) { return text.starts_with(prefix); });
}

// Host name of a host text: IPv6 brackets removed, ":port" removed.
std::string_view name_part(std::string_view host) {
    // "[::1]:8080" has its bracket at index 4 and gives "::1". Without a closing bracket the rest
    // of the text is taken as the name.
    if (host.starts_with('[')) {
        auto close = host.find(']');
        return close == std::string_view::npos ? host.substr(1) : host.substr(1, close - 1);
    }
    auto colon = host.find(':');
    // More than one colon and no brackets: a bare IPv6 literal.
    if (colon != std::string_view::npos && host.find(':', colon + 1) != std::string_view::npos) {
        return host;
    }
    // Without a colon the count is npos, which keeps the whole text.
    return host.substr(0, colon);
}

// Host text of a "name[:port]" or URL `text`, or empty text when it has no host.
std::string host_text_of(std::string_view text, bool drop_default_ports) {
    // Lower-casing here gives configured entries the form that should_record compares with. The
    // "//" put before a bare "name:port" makes urlsplit read it as an authority rather than as a
    // scheme or a path.
    std::string trimmed = text::lower(text::strip(text));
    url::SplitResult parts = url::urlsplit(trimmed.find("://") != std::string::npos
                                               ? trimmed
                                               : fmt::format("//{}", trimmed));
    std::string name = parts.hostname();
    while (name.ends_with('.')) name.pop_back();
    if (name.empty()) return {};
    // A bad port surfaces as InvalidInput, which normalize_host_name catches and
    // normalize_allowed_hosts lets through to its caller.
    std::optional<int> port = parts.port();
    if (drop_default_ports && port && (*port == 80 || *port == 443)) port.reset();
    return host_with_port(name, port);
}

// Expects a lower-case host, since the tables are lower case and compared exactly. The port is
// ignored, so noise on an unusual port is still noise.
bool is_browser_noise(std::string_view host) {
    std::string_view name = name_part(host);
    if (text::is_one_of(name, NOISE_HOSTS)) return true;
    for (auto suffix : NOISE_HOST_SUFFIXES) {
        if (name.ends_with(suffix)) return true;
    }
    // Only the first label counts, and a dot must follow it: "ocsp.example.com" is noise, while an
    // intranet host named just "ocsp" is not.
    return text::is_one_of(name.substr(0, name.find('.')), NOISE_HOST_LABELS) &&
           name.find('.') != std::string_view::npos;
}

bool is_static_resource(std::string_view path) {
    // Without a slash rfind gives npos, and adding 1 wraps to 0, so the whole path is the segment.
    std::string_view segment = path.substr(path.rfind('/') + 1);
    // The last dot of the last segment decides: "/js/app.min.js" gives ".js" and is static, while
    // "/v1.js/list" has the segment "list" and is not.
    auto dot = segment.rfind('.');
    if (dot == std::string_view::npos) return false;
    return text::is_one_of(std::string_view(text::ascii_lower(segment.substr(dot))), STATIC_EXTENSIONS);
}

// Both arguments must already be lower case. Entry "a.com" allows "a.com" and "a.com:8080"; entry
// "a.com:8080" allows only that exact text, because its name part differs from the entry itself.
bool host_allowed(std::string_view host, std::string_view entry) {
    // No sign-on host is stored as empty text, which must match no host.
    if (entry.empty()) return false;
    if (host == entry) return true;
    // An entry without a port allows every port of that host name.
    return name_part(entry) == entry && name_part(host) == entry;
}

// Headers to a mapping without the names of `dropped` (letter case ignored).
template <std::size_t N, std::size_t M>
Json filtered_headers(const HeaderList& headers, const std::array<std::string_view, N>& common,
                      const std::array<std::string_view, M>& extra) {
    Json out = Json::object();
    for (const auto& [name, value] : headers) {
        // Names that open with a colon are HTTP/2 pseudo-headers such as ":path"; their content is
        // already in the method, URL and status.
        if (name.empty() || name.starts_with(':')) continue;
        std::string lowered = text::ascii_lower(name);
        if (text::is_one_of(std::string_view(lowered), common) || text::is_one_of(std::string_view(lowered), extra)) {
            continue;
        }
        // The key keeps its letters as sent, so a repeated name overwrites the earlier value, but
        // "X-A" and "x-a" remain two keys.
        out[name] = value;
    }
    return out;
}

// Only a hint that decoding is worth trying; parse_body still accepts text that turns out not to
// be JSON. The substring test also covers types such as "application/problem+json".
bool looks_like_json(std::string_view text, std::string_view content_type) {
    if (text::ascii_lower(content_type).find("json") != std::string::npos) return true;
    auto first = text.find_first_not_of(" \t\r\n");
    return first != std::string_view::npos && (text[first] == '{' || text[first] == '[');
}

// Forms are decoded for requests only; a response under a form type keeps just its text.
enum class FormDecoding { on, off };

// Shared by requests and responses. The text is kept whether or not it decodes, so a null body
// beside a set text means "not decoded", while both unset means there was no body.
BodyValues parse_body(const std::optional<std::string>& text, std::string_view content_type,
                      FormDecoding forms) {
    if (!text || text->empty()) return {};
    BodyValues out{.body = nullptr, .text = *text};
    // Text that looks like JSON but fails to parse falls through, so a form whose first character
    // is "{" can still be decoded as a form.
    if (looks_like_json(*text, content_type)) {
        if (auto value = json_text::try_loads(*text)) {
            out.body = std::move(*value);
            return out;
        }
    }
    if (forms == FormDecoding::on &&
        text::ascii_lower(content_type).find("application/x-www-form-urlencoded") != std::string::npos) {
        Json fields = flatten_query_params(*text);
        // A form without any fields leaves the body null instead of storing an empty mapping.
        if (!fields.empty()) out.body = std::move(fields);
    }
    return out;
}

// The charset parameter of a content type, lower case, quotes removed; empty when none.
std::string declared_charset(std::string_view content_type) {
    // The media type itself is the first piece and has no "=", so it is passed over. For
    // `text/html; charset="GBK"` the result is "gbk". The first charset parameter wins.
    for (const std::string& raw : text::split(content_type, ";")) {
        const std::string param = text::strip(raw);
        const std::size_t eq = param.find('=');
        if (eq == std::string::npos || text::ascii_lower(text::strip(param.substr(0, eq))) != "charset") continue;
        std::string value = text::strip(param.substr(eq + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        return text::ascii_lower(value);
    }
    return {};
}

// `charset` must be lower case, as declared_charset returns it. Nullopt means the bytes are not
// text in that charset, which makes decode_request_body store its marker.
std::optional<std::string> decode_with(std::string_view bytes, const std::string& charset) {
    if (charset == "gbk" || charset == "gb2312" || charset == "gb18030" || charset == "cp936") {
        return charset::decode_gbk(bytes);
    }
    if (charset == "iso-8859-1" || charset == "latin-1" || charset == "latin1" || charset == "l1") {
        return charset::decode_latin1(bytes);
    }
    if (charset == "us-ascii" || charset == "ascii") {
        // ASCII is checked strictly: one byte above 0x7f rejects the whole body rather than
        // storing text that contradicts its declared charset.
        if (std::any_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) > 0x7f; })) {
            return std::nullopt;
        }
        return std::string(bytes);
    }
    // UTF-8, and charsets we do not know: the bytes are stored only when they are UTF-8.
    if (!text::is_valid_utf8(bytes)) return std::nullopt;
    return std::string(bytes);
}

// The value of parameter `name` in a header value such as `form-data; name="a"; filename="b"`.
std::optional<std::string> header_parameter(std::string_view value, std::string_view name) {
    for (const std::string& raw : text::split(value, ";")) {
        const std::string param = text::strip(raw);
        const std::size_t eq = param.find('=');
        if (eq == std::string::npos || text::ascii_lower(text::strip(param.substr(0, eq))) != name) continue;
        std::string found = text::strip(param.substr(eq + 1));
        if (found.size() >= 2 && found.front() == '"' && found.back() == '"') found = found.substr(1, found.size() - 2);
        return found;
    }
    return std::nullopt;
}

// Values added here are texts or file objects and never arrays, so an array found under a name is
// always the list made by an earlier repeat. A second value turns the single one into a list;
// later ones are appended in order.
void add_field(Json& fields, const std::string& name, Json value) {
    auto found = fields.find(name);
    if (found == fields.end()) {
        fields[name] = std::move(value);
    } else if (found->is_array()) {
        found->push_back(std::move(value));
    } else {
        *found = Json::array({std::move(*found), std::move(value)});
    }
}

}  // namespace

// Walks from delimiter to delimiter. With boundary X, the body `--X`, `Content-Disposition:
// form-data; name="a"`, an empty line, `1`, `--X--` (joined by CRLF) gives {"a": "1"}. Parts that
// cannot be read are skipped without giving up the others.
Json parse_multipart_fields(std::string_view bytes, std::string_view content_type) {
    if (!text::ascii_lower(content_type).starts_with("multipart/form-data")) return nullptr;
    const std::optional<std::string> boundary = header_parameter(content_type, "boundary");
    if (!boundary || boundary->empty()) return nullptr;
    const std::string delimiter = "--" + *boundary;
    Json fields = Json::object();
    std::size_t at = bytes.find(delimiter);
    while (at != std::string_view::npos) {
        std::size_t start = at + delimiter.size();
        if (bytes.substr(start, 2) == "--") break;  // the closing delimiter
        if (bytes.substr(start, 2) == "\r\n") start += 2;
        // The CRLF before a delimiter belongs to the delimiter, not to the content, so it is part
        // of the search text and is left out of the part.
        const std::size_t next = bytes.find("\r\n" + delimiter, start);
        // A part with no delimiter after it was cut short and is not stored; the fields read so
        // far are still returned.
        if (next == std::string_view::npos) break;
        const std::string_view part = bytes.substr(start, next - start);
        // Moves past the CRLF onto the next delimiter. This must come before the `continue`
        // statements below, or a skipped part would be read again without end.
        at = next + 2;
        const std::size_t head_end = part.find("\r\n\r\n");
        // A part without an empty line after its headers has no content that can be told apart.
        if (head_end == std::string_view::npos) continue;
        std::optional<std::string> name;
        std::optional<std::string> filename;
        for (const std::string& line : text::split(part.substr(0, head_end), "\r\n")) {
            const std::size_t colon = line.find(':');
            if (colon == std::string::npos) continue;
            if (text::ascii_lower(text::strip(line.substr(0, colon))) != "content-disposition") continue;
            name = header_parameter(line.substr(colon + 1), "name");
            filename = header_parameter(line.substr(colon + 1), "filename");
        }
        // A field needs a name to be stored under; a part without one is dropped.
        if (!name) continue;
        const std::string_view content = part.substr(head_end + 4);
        // A filename marks a file even when its content is readable text. Content that is not
        // UTF-8 is treated as a file too, with an empty filename, so only its size is stored,
        // never its bytes.
        if (filename || !text::is_valid_utf8(content)) {
            Json file = Json::object();
            file["filename"] = filename.value_or("");
            file["size"] = static_cast<std::int64_t>(content.size());
            add_field(fields, *name, std::move(file));
        } else {
            add_field(fields, *name, std::string(content));
        }
    }
    return fields.empty() ? Json(nullptr) : fields;
}

DecodedBody decode_request_body(std::string_view bytes, std::string_view content_type) {
    std::optional<std::string> decoded = decode_with(bytes, declared_charset(content_type));
    // A NUL can occur in valid UTF-8, so it is checked separately after decoding. For three
    // undecodable bytes sent as image/png the text is "<binary request body: 3 bytes, image/png>".
    if (decoded && decoded->find('\0') == std::string::npos) return {std::move(*decoded), false};
    const std::string type = text::strip(content_type);
    return {fmt::format("<binary request body: {} byte{}, {}>", bytes.size(), bytes.size() == 1 ? "" : "s",
                        type.empty() ? "no content type" : type),
            true};
}

AllowedHosts normalize_allowed_hosts(const std::vector<std::string>& hosts,
                                     std::string_view signon_host) {
    AllowedHosts out;
    for (const auto& entry : hosts) {
        std::string host = host_text_of(entry, true);
        if (!host.empty() && std::find(out.hosts.begin(), out.hosts.end(), host) == out.hosts.end()) {
            out.hosts.push_back(std::move(host));
        }
    }
    if (!text::strip(signon_host).empty()) out.signon_host = host_text_of(signon_host, true);
    return out;
}

AllowedHosts normalize_allowed_hosts(const std::vector<std::string>& hosts) {
    return normalize_allowed_hosts(hosts, settings::signon_host());
}

std::string host_with_port(std::string_view host_name, std::optional<int> port) {
    std::string host(host_name);
    // A colon inside a host name can only come from an IPv6 literal. Brackets keep it apart from
    // the port: "::1" with 8080 becomes "[::1]:8080". Text already in brackets is not wrapped
    // again.
    if (host.find(':') != std::string::npos && !host.starts_with('[')) host = fmt::format("[{}]", host);
    if (port) host += fmt::format(":{}", *port);
    return host;
}

// The checks run from outright refusals to the path rules, and the first that fails decides. An
// absent method skips only the method check.
bool should_record(std::string_view host, std::string_view path,
                   const std::vector<std::string>& path_prefixes, bool include_browser_noise,
                   const AllowedHosts& allowed_hosts, const std::optional<std::string>& method,
                   const std::vector<std::string>& exclude_path_prefixes) {
    if (method) {
        // Preflights, and the tunnels a client opens through the proxy (CONNECT host:port), are no calls.
        const std::string upper = text::ascii_upper(*method);
        if (upper == "OPTIONS" || upper == "CONNECT") return false;
    }
    // A target without a host (a tunnel's authority read as a URL, a relative URL) is never a call.
    if (host.empty()) return false;
    // Exclusions come first, so they win over the allowed hosts, the sign-on host and a matching
    // entry in `path_prefixes`.
    if (starts_with_any(path, exclude_path_prefixes)) return false;
    std::string lowered_host = text::ascii_lower(host);
    // Being the sign-on host lifts only the allowed-hosts check below; the noise and path rules
    // still apply to it.
    bool is_signon = host_allowed(lowered_host, allowed_hosts.signon_host);
    if (!allowed_hosts.hosts.empty() && !is_signon &&
        std::none_of(allowed_hosts.hosts.begin(), allowed_hosts.hosts.end(),
                     [&](const std::string& entry) { return host_allowed(lowered_host, entry); })) {
        return false;
    }
    if (!include_browser_noise && is_browser_noise(lowered_host)) return false;
    // Given prefixes replace the static-resource rule: with "/assets/" listed, "/assets/app.js" is
    // recorded, though without prefixes it would be skipped.
    if (!path_prefixes.empty()) return starts_with_any(path, path_prefixes);
    return !is_static_resource(path);
}

Json flatten_query_params(std::string_view query) {
    Json out = Json::object();
    // "a=1&a=2&b=" gives {"a": ["1", "2"], "b": ""}; the `true` argument keeps the blank "b".
    for (auto& [name, value] : url::parse_qsl(query, true)) {
        auto found = out.find(name);
        if (found == out.end()) {
            out[name] = std::move(value);
        } else if (found->is_array()) {
            found->push_back(std::move(value));
        } else {
            *found = Json::array({std::move(*found), std::move(value)});
        }
    }
    return out;
}

Json filter_request_headers(const HeaderList& headers) {
    return filtered_headers(headers, TRANSPORT_HEADERS, REQUEST_ONLY_DROPPED);
}

Json extract_response_headers(const HeaderList& headers) {
    return filtered_headers(headers, TRANSPORT_HEADERS, RESPONSE_ONLY_DROPPED);
}

BodyValues parse_request_body(const std::optional<std::string>& text, std::string_view content_type) {
    return parse_body(text, content_type, FormDecoding::on);
}

BodyValues parse_response_body(const std::optional<std::string>& text,
                               std::string_view content_type) {
    return parse_body(text, content_type, FormDecoding::off);
}

// Never fails on a malformed host, unlike normalize_allowed_hosts: two spellings of such a host
// still compare equal once stripped and lower-cased.
std::string normalize_host_name(std::string_view host) {
    try {
        return host_text_of(host, true);
    } catch (const InvalidInput&) {
        // Not a host we can parse: compare it as written.
        return text::lower(text::strip(host));
    }
}

std::string header_value(const HeaderList& headers, std::string_view name) {
    std::string wanted = text::ascii_lower(name);
    for (const auto& [key, value] : headers) {
        // Comparing lengths first avoids lower-casing names that cannot match. An empty value does
        // not end the search, so a later header of the same name can supply it.
        if (!value.empty() && key.size() == wanted.size() && text::ascii_lower(key) == wanted) {
            return value;
        }
    }
    return {};
}

std::string url_for_display(std::string_view url) {
    // The fragment goes first, so a "?" inside it is not taken for the start of the query.
    const std::string_view without_fragment = url.substr(0, url.find('#'));
    const std::size_t query = without_fragment.find('?');
    const std::string_view kept = without_fragment.substr(0, query);
    const std::string masked_query =
        query == std::string_view::npos ? std::string() : secrets::mask_url(without_fragment.substr(query));
    auto scheme_end = kept.find("://");
    std::size_t authority = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
    auto authority_end = kept.find('/', authority);
    // The search stops at the first slash after the authority, so an "@" in the path is kept. The
    // last "@" is used because user info may itself contain one.
    auto at = kept.substr(0, authority_end).rfind('@');
    if (at == std::string_view::npos || at < authority) return fmt::format("{}{}", kept, masked_query);
    return fmt::format("{}{}{}", kept.substr(0, authority), kept.substr(at + 1), masked_query);
}

std::int64_t duration_ms_from_seconds(double seconds) {
    double ms = seconds * 1000.0;
    // The bound lies below the largest 64-bit integer (about 9.22e18); converting a double outside
    // that range is undefined behaviour. NaN and infinities also give 0.
    if (!std::isfinite(ms) || std::fabs(ms) >= 9.0e18) return 0;
    // The cast truncates toward zero: 1.2349 seconds gives 1234.
    return static_cast<std::int64_t>(ms);
}

std::optional<CaptureTarget> capture_target(std::string_view url,
                                            const std::optional<std::string>& method,
                                            const CaptureFilter& filter) {
    if (url.empty()) return std::nullopt;
    url::ParseResult parsed = url::urlparse(url);
    // Only the authority is filled in, to reuse the port and hostname parsing of SplitResult on
    // what urlparse returned.
    url::SplitResult netloc{.scheme = "", .netloc = parsed.netloc, .path = "", .query = "", .fragment = ""};
    std::string scheme = text::ascii_lower(parsed.scheme);
    if (scheme.empty()) scheme = "http";
    std::optional<int> port = netloc.port();
    // The proxy sees no port where the client wrote the scheme's default one.
    if (port && ((scheme == "http" && *port == 80) || (scheme == "https" && *port == 443))) {
        port.reset();
    }
    CaptureTarget target{.scheme = scheme,
                         .host = host_with_port(netloc.hostname(), port),
                         .path = parsed.path.empty() ? std::string("/") : parsed.path,
                         .query = parsed.query};
    // The filter sees the finished host and path, so an empty path is already "/" when prefixes
    // are compared, and a relative URL arrives with an empty host and is refused.
    if (!should_record(target.host, target.path, filter.filter_prefixes,
                       filter.include_browser_noise, filter.allowed_hosts, method,
                       filter.exclude_path_prefixes)) {
        return std::nullopt;
    }
    return target;
}

// Does no filtering itself; `target` is expected to come from capture_target for the same
// exchange.
db::NewApiCall to_api_call(const CaptureTarget& target, const CapturedExchange& exchange) {
    std::string request_content_type = header_value(exchange.request_headers, "content-type");
    std::string response_content_type = header_value(exchange.response_headers, "content-type");
    BodyValues request;
    // Decoded text takes precedence whenever it is set, even if empty. Both branches are existing
    // members of one type, so this binds a reference without copying the body.
    const std::optional<std::string>& sent = exchange.request_text ? exchange.request_text : exchange.request_bytes;
    Json multipart = sent ? parse_multipart_fields(*sent, request_content_type) : Json(nullptr);
    if (!multipart.is_null()) {
        // The fields are the body; the text stays as it was sent, or its marker when binary.
        request.body = std::move(multipart);
        if (exchange.request_text) {
            request.text = exchange.request_text;
        } else {
            // `request_bytes` has a value here: without text, the fields can only have been read
            // from it.
            request.text = decode_request_body(*exchange.request_bytes, request_content_type).text;
        }
    } else if (!exchange.request_text && exchange.request_bytes && !exchange.request_bytes->empty()) {
        DecodedBody decoded = decode_request_body(*exchange.request_bytes, request_content_type);
        // A binary body is described, not parsed: its marker is no JSON or form text.
        if (decoded.is_binary) {
            request.text = std::move(decoded.text);
        } else {
            request = parse_request_body(decoded.text, request_content_type);
        }
    } else {
        // Also reached when the exchange has no request body at all, which leaves both the value
        // and the text unset.
        request = parse_request_body(exchange.request_text, request_content_type);
    }
    BodyValues response = parse_response_body(exchange.response_text, response_content_type);
    Json query = flatten_query_params(target.query);
    Json request_headers = filter_request_headers(exchange.request_headers);
    Json response_headers = extract_response_headers(exchange.response_headers);
    // Empty mappings for the query and headers are stored as null, so "none" has one form in the
    // row. A missing or empty method becomes GET, and others are upper-cased.
    return db::NewApiCall{
        .method = exchange.method && !exchange.method->empty() ? text::upper(*exchange.method) : "GET",
        .host = target.host,
        .path = target.path,
        .status_code = exchange.status_code,
        .scheme = target.scheme,
        .query_params = query.empty() ? Json(nullptr) : std::move(query),
        .request_content_type = request_content_type,
        .request_headers = request_headers.empty() ? Json(nullptr) : std::move(request_headers),
        .request_body = std::move(request.body),
        .request_body_text = std::move(request.text),
        .response_body = std::move(response.body),
        .response_body_text = std::move(response.text),
        .response_headers = response_headers.empty() ? Json(nullptr) : std::move(response_headers),
        .content_type = response_content_type,
        .duration_ms = exchange.duration_ms,
        .timestamp = exchange.timestamp,
        .test_id = exchange.test_id,
        .actor = exchange.actor,
        .commit = false,
    };
}

std::optional<db::NewApiCall> exchange_to_api_call(const CapturedExchange& exchange,
                                                   const CaptureFilter& filter) {
    // The filter runs before any body is decoded, so a skipped exchange costs only the URL
    // parsing. An invalid port in the URL throws from here rather than counting as skipped.
    auto target = capture_target(exchange.url, exchange.method, filter);
    if (!target) return std::nullopt;
    return to_api_call(*target, exchange);
}

}  // namespace vexlorin::_normalize
