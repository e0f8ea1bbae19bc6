#pragma once

#include "api/common/stdio.hpp"
#include "core/json_text.hpp"

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexlorin::paste_login {

inline constexpr std::string_view DEFAULT_OUTPUT_PATH = "api_tests/env.local.yaml";
inline constexpr int DEFAULT_TTL_SECONDS = 1800;

using HeaderPair = std::pair<std::string, std::string>;

// One request pasted from a browser.
struct PastedRequest {
    std::string url;
    std::string method = "GET";
    std::vector<HeaderPair> headers;            // input order, duplicates kept
    std::vector<std::string> cookies;           // raw "a=1; b=2" strings
    std::optional<std::string> input_format;    // "curl" / "http_request"; set by parse_request_text
};

// Pasted request parsing. Every failure is InvalidInput with a one-line message.

// Decides the format of `text` (curl command or raw HTTP request) and parses it.
PastedRequest parse_request_text(std::string_view text, std::string_view default_scheme = "https");
// Parses a curl command line (POSIX-shell or Windows cmd quoting).
PastedRequest parse_curl_text(std::string_view text);
// Parses raw HTTP request text; `default_scheme` is used when only a Host header names the host.
PastedRequest parse_http_request_text(std::string_view text,
                                      std::string_view default_scheme = "https");
// Splits a curl command line `text` into words (quotes, ^ and \ escapes, continuations).
std::vector<std::string> _tokenize_curl_command(std::string_view text);
// Whether the escape at code point `index` of `text` toggles quoting (`quote`: open quote or 0).
bool _looks_like_escaped_quote_boundary(std::u32string_view text, std::size_t index, char32_t quote);
// Splits "Name: value" `raw` at its first colon; both parts trimmed.
HeaderPair _parse_header(std::string_view raw);
// The cookies of "a=1; b=2" `raw` as an ordered name-to-value mapping.
Json _parse_cookie_string(std::string_view raw);
// `name` trimmed and lower-cased.
std::string _normalize_header_name(std::string_view name);

// Auth material and the local overlay.

struct AuthMaterial {
    Json headers = Json::object();  // kept headers, name as pasted -> value
    Json cookies = Json::object();  // cookie name -> value
    std::vector<std::string> dropped_headers;
};

struct FilterOptions {
    bool preserve_request_headers = true;  // keep every non-protocol header, not only auth ones
    bool keep_accept = false;              // with auth-only filtering, keep Accept as well
};

struct OverlayPayload {
    Json payload;                        // the env.local.yaml document
    std::optional<std::string> warning;  // base-URL mismatch note
};

// Whether `name` is managed by the HTTP client (Host, Content-Length, pseudo-headers ...).
bool _is_protocol_managed_header(std::string_view name);
// Whether `name` is an auth-related header worth replaying.
bool _is_auth_header(std::string_view name, bool keep_accept);
// Separates `headers` and `cookie_values` into kept headers, cookies and dropped names.
AuthMaterial filter_auth_material(const std::vector<HeaderPair>& headers,
                                  const std::vector<std::string>& cookie_values,
                                  const FilterOptions& options = {});
// The YAML document at `path`, or an empty mapping when there is no such file.
Json _load_yaml_file(const std::filesystem::path& path);
// The `base_url` of the YAML file at `path` without trailing "/", or "".
std::string _extract_base_url(const std::filesystem::path& path);
// Display form of a header or cookie value (through the one masking helper).
std::string _mask_value(std::string_view name, std::string_view value);
// `url` with every query value and a userinfo password masked, for printing.
std::string _display_url(std::string_view url);
// The overlay document of `headers` and `cookies`, with `base_url` from `curl_url` when
// `current_base_url` (env.yaml's) is empty.
OverlayPayload build_overlay_payload(const Json& headers, const Json& cookies, int ttl_seconds,
                                     std::string_view current_base_url, std::string_view curl_url);
// Writes `payload` to `path` (mode 0600), keeping the other keys of an existing overlay.
// Throws InvalidInput when the existing file is not YAML or not a mapping.
std::filesystem::path write_overlay(const std::filesystem::path& path, const Json& payload);

struct SummaryInput {
    std::string output_path;
    std::optional<std::string> input_format;
    std::string curl_url;
    Json headers = Json::object();
    Json cookies = Json::object();
    std::vector<std::string> dropped_headers;
    std::optional<std::string> warning;
};
// Prints the masked summary to `out` and the warning to `err`.
void _print_summary(const SummaryInput& summary, std::ostream& out, std::ostream& err);

// The paste import command `vxl api auth`: `args` are the words after "auth". Returns the
// exit status (2 for option errors, 1 for reported errors).
int main(const std::vector<std::string>& args, const stdio::Io& io);

}  // namespace vexlorin::paste_login
