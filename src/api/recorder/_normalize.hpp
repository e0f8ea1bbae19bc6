#pragma once

#include "api/recorder/db.hpp"
#include "core/json_fwd.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Field normalisation shared by both writers of recorded calls (the proxy add-on and the
// in-process recorder), so that a baseline row and a run row of one exchange are identical.
namespace vexlorin::_normalize {

// Header entries as text, in arrival order. Where one name (exact letters) occurs twice the
// later value wins and keeps the earlier position.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Hosts that pass the host filter. `hosts` empty means no host filter.
struct AllowedHosts {
    std::vector<std::string> hosts{};  // "name" (any port) or "name:port"
    std::string signon_host{};         // always passes; empty when none is configured
    bool operator==(const AllowedHosts&) const = default;
};

// The allowed hosts as given (host names, "host:port" or URLs) in the form should_record
// compares; `signon_host` is the corporate sign-on host that always passes.
AllowedHosts normalize_allowed_hosts(const std::vector<std::string>& hosts,
                                     std::string_view signon_host);
// The same with the sign-on host of the settings (VEXLORIN_SIGNON_HOST).
AllowedHosts normalize_allowed_hosts(const std::vector<std::string>& hosts);

// Host text of a call: `host_name` (lower case) with ":port" when `port` is given; IPv6
// literals in brackets.
std::string host_with_port(std::string_view host_name, std::optional<int> port);

// Whether an exchange to `host` + `path` is recorded: OPTIONS and CONNECT never; an empty host
// never; excluded prefixes never;
// with allowed hosts only those (and the sign-on host); browser background traffic only with
// `include_browser_noise`; with `path_prefixes` only matching paths, without them every path
// but static resources.
bool should_record(std::string_view host, std::string_view path,
                   const std::vector<std::string>& path_prefixes, bool include_browser_noise,
                   const AllowedHosts& allowed_hosts,
                   const std::optional<std::string>& method = std::nullopt,
                   const std::vector<std::string>& exclude_path_prefixes = {});

// Query string (without "?") as a mapping: a name seen once maps to its text, a repeated name
// to the list of its texts. Blank values are kept.
Json flatten_query_params(std::string_view query);

// Request headers to store: transport and proxy headers (Host, Content-Length, Connection,
// Proxy-Authorization, HTTP/2 pseudo-headers...) left out. A mapping, possibly empty.
Json filter_request_headers(const HeaderList& headers);
// Response headers to store: transport headers left out. A mapping, possibly empty.
Json extract_response_headers(const HeaderList& headers);

// A body as stored: the decoded value (JSON, or a form as a mapping) and the text.
struct BodyValues {
    Json body = nullptr;
    std::optional<std::string> text{};
};

// Request body `text` under `content_type`: JSON (by type, or text that opens with { or [)
// decoded, url-encoded forms as a mapping; other text kept as text only. Empty or none: nothing.
BodyValues parse_request_body(const std::optional<std::string>& text, std::string_view content_type);
// A request body as sent (bytes) turned into the text to store.
struct DecodedBody {
    std::string text{};
    bool is_binary = false;  // `text` is the marker, not the body
};
// `bytes` decoded by the charset `content_type` declares (UTF-8, GBK/GB2312/GB18030, Latin-1,
// ASCII), else as UTF-8. Bytes that do not decode, or hold a NUL, are binary: the text is the
// marker "<binary request body: N bytes, TYPE>" (TYPE "no content type" when none).
DecodedBody decode_request_body(std::string_view bytes, std::string_view content_type);

// The fields of a multipart/form-data body (`bytes` as sent, the boundary from `content_type`):
// a text part as its text, a file part (one with a filename, or whose bytes are no UTF-8 text)
// as {"filename", "size"}; a repeated name gives a list. Null when `content_type` is not
// multipart/form-data or no part can be read.
Json parse_multipart_fields(std::string_view bytes, std::string_view content_type);

// Response text under `content_type`, as parse_request_body without form decoding.
BodyValues parse_response_body(const std::optional<std::string>& text,
                               std::string_view content_type);

// Canonical host of a recorded `host` ("name[:port]") or a base URL: lower case, no trailing
// dot, default ports 80/443 dropped. Idempotent.
std::string normalize_host_name(std::string_view host);

// First non-empty value of header `name`, letter case ignored; empty text when none.
std::string header_value(const HeaderList& headers, std::string_view name);
// `url` for logs and notices: user info and fragment removed, sensitive query values masked.
std::string url_for_display(std::string_view url);
// Elapsed `seconds` as whole milliseconds (fraction dropped); 0 when not finite.
std::int64_t duration_ms_from_seconds(double seconds);

// One captured HTTP exchange as the client or the proxy saw it, values already plain text.
struct CapturedExchange {
    std::optional<std::string> method{};  // as sent; none or empty is stored as GET
    std::string url{};
    HeaderList request_headers{};
    std::optional<std::string> request_text{};  // body as sent, decoded to text
    std::optional<std::string> request_bytes{};  // body as sent, not decoded (used without request_text)
    std::int64_t status_code = 0;
    HeaderList response_headers{};
    std::optional<std::string> response_text{};  // none for non-textual content types
    std::int64_t duration_ms = 0;
    std::optional<std::string> test_id{};
    std::optional<std::string> actor{};
    std::optional<std::string> timestamp{};  // none: the insert time
};

// The filter settings of one recorder.
struct CaptureFilter {
    std::vector<std::string> filter_prefixes{};
    bool include_browser_noise = false;
    AllowedHosts allowed_hosts{};
    std::vector<std::string> exclude_path_prefixes{};
};

// Where an exchange went, from its URL.
struct CaptureTarget {
    std::string scheme{};  // "http" when the URL has none
    std::string host{};    // host_with_port; default port of the scheme dropped
    std::string path{};    // "/" when empty; ";params" of the last segment dropped
    std::string query{};
};

// The target of `url` when `filter` records it, nullopt when it is skipped. An empty URL is
// skipped. Throws InvalidInput for a port that is not a valid port number.
std::optional<CaptureTarget> capture_target(std::string_view url,
                                            const std::optional<std::string>& method,
                                            const CaptureFilter& filter);
// The api_calls values of `exchange` sent to `target` (left pending: commit false).
db::NewApiCall to_api_call(const CaptureTarget& target, const CapturedExchange& exchange);
// capture_target then to_api_call: the row of a recorded exchange, nullopt when skipped.
std::optional<db::NewApiCall> exchange_to_api_call(const CapturedExchange& exchange,
                                                   const CaptureFilter& filter);

}  // namespace vexlorin::_normalize
