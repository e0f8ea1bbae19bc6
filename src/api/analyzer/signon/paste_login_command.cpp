// The paste import command entry.
#include "api/analyzer/signon/paste_login.hpp"

#include "api/common/arg_parse.hpp"
#include "api/common/stdio.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/text.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <ostream>
#include <iterator>
#include <limits>

namespace vexlorin::paste_login {

namespace {

// Imports a browser session into a YAML overlay: `main` reads the option words and `run` does the
// work. At most one request text is taken, parsed and joined by the `--header` and `--cookie`
// values, and the filter then splits it all into kept headers, cookies and dropped names. If
// neither a header nor a cookie is left, the command stops with status 1 before it writes
// anything. Otherwise the `env.yaml` beside the output supplies the current base URL, the overlay
// is built and written, and the summary comes last, so "Written to" is printed only after the
// write has returned.
constexpr std::string_view PROGRAM = "vxl api auth";
constexpr std::string_view SAME_FILE_HELP =
    "Path to a file containing raw curl command text or a raw HTTP request";

// For the request sources and `url`, an empty string means the option was not given.
struct PasteOptions {
    std::string curl;
    std::string curl_file;
    std::string request_file;
    std::string url;
    std::vector<std::string> cookie;
    std::vector<std::string> header;
    std::string output{DEFAULT_OUTPUT_PATH};
    std::string request_scheme = "https";
    int token_ttl_seconds = DEFAULT_TTL_SECONDS;
    bool auth_only = false;
    bool keep_accept = false;
};

using arg_parse::ValueKind;
// `main` looks values up by the long names spelled here, so a rename has to be made in both
// places.
constexpr arg_parse::OptionDef OPTIONS[] = {
    {.long_name = "--curl", .metavar = "CURL", .help = "Raw curl command text or raw HTTP request text"},
    {.long_name = "--curl-file", .metavar = "CURL_FILE", .help = SAME_FILE_HELP},
    {.long_name = "--request-file", .metavar = "REQUEST_FILE", .help = SAME_FILE_HELP},
    {.long_name = "--url", .metavar = "URL", .help = "Request URL when not using --curl"},
    {.long_name = "--cookie", .metavar = "COOKIE", .help = "Cookie string, e.g. a=1; b=2", .is_repeated = true},
    {.long_name = "--header", .metavar = "HEADER", .help = "Header line, e.g. Authorization: Bearer x",
     .is_repeated = true},
    {.long_name = "--output", .metavar = "OUTPUT", .help = "Target env.local.yaml path"},
    {.long_name = "--request-scheme", .metavar = "REQUEST_SCHEME",
     .help = "Scheme used for raw HTTP requests that only contain Host"},
    {.long_name = "--token-ttl-seconds", .metavar = "TOKEN_TTL_SECONDS", .kind = ValueKind::count,
     .help = "TTL used by auth.type=manual_session before runtime reapplies the same session state"},
    {.long_name = "--auth-only", .kind = ValueKind::flag,
     .help = "Only keep auth-related headers instead of replaying the original request headers"},
    {.long_name = "--keep-accept", .kind = ValueKind::flag, .help = "Keep the plain Accept header"},
};
constexpr arg_parse::Parser PARSER{
    .prog = PROGRAM, .description = "Import browser request cookies and headers into env.local.yaml", .options = OPTIONS};

// Validates the bytes before dropping a leading byte order mark, which would otherwise stick to
// the first word of the request. Blank input becomes an empty string, so a mark followed by a
// newline counts as no request at all.
std::string read_stdin_text(std::istream& in) {
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!text::is_valid_utf8(bytes)) throw InvalidInput("standard input: invalid UTF-8");
    if (text::starts_with(bytes, "\xEF\xBB\xBF")) bytes.erase(0, 3);
    return text::isspace(bytes) || bytes.empty() ? std::string() : bytes;
}

// The first source that is set wins and the rest are ignored: with both file options given, only
// `--request-file` is read.
std::string _read_request_text(const PasteOptions& options, std::istream& in) {
    if (!options.curl.empty()) return options.curl;
    if (!options.request_file.empty()) return files::read_text_file(options.request_file);
    if (!options.curl_file.empty()) return files::read_text_file(options.curl_file);
    // A terminal gives no text instead of waiting for typing, so `--header` or `--cookie` can be
    // used alone.
    if (::isatty(STDIN_FILENO) != 0) return {};
    return read_stdin_text(in);
}

int run(const PasteOptions& options, const stdio::Io& io) {
    const std::string raw_request = _read_request_text(options, io.in);
    PastedRequest parsed;
    if (!raw_request.empty()) parsed = parse_request_text(raw_request, options.request_scheme);

    // Option values go after the pasted ones because the filter lets a later header of the same
    // spelling overwrite an earlier one: a pasted `Authorization: A` with `--header
    // "Authorization: B"` keeps B.
    std::vector<HeaderPair> headers = parsed.headers;
    for (const std::string& item : options.header) headers.push_back(_parse_header(item));
    std::vector<std::string> cookie_values = parsed.cookies;
    cookie_values.insert(cookie_values.end(), options.cookie.begin(), options.cookie.end());

    const AuthMaterial material =
        filter_auth_material(headers, cookie_values,
                             {.preserve_request_headers = !options.auth_only,
                              .keep_accept = options.keep_accept});
    if (material.headers.empty() && material.cookies.empty()) {
        io.err << "No auth-relevant headers or cookies were found in the provided curl input.\n";
        return 1;
    }

    // `weakly_canonical` accepts a file that does not exist yet, which a first import needs. It
    // also resolves links in the existing part, so `env.yaml` is looked up in the real directory
    // of the output.
    const std::filesystem::path output_path =
        std::filesystem::weakly_canonical(std::filesystem::absolute(options.output));
    const std::string current_base_url = _extract_base_url(output_path.parent_path() / "env.yaml");
    const std::string curl_url = options.url.empty() ? parsed.url : options.url;
    const OverlayPayload overlay =
        build_overlay_payload(material.headers, material.cookies, options.token_ttl_seconds,
                              current_base_url, curl_url);
    write_overlay(output_path, overlay.payload);
    _print_summary({.output_path = output_path.string(),
                    .input_format = parsed.input_format,
                    .curl_url = curl_url,
                    .headers = material.headers,
                    .cookies = material.cookies,
                    .dropped_headers = material.dropped_headers,
                    .warning = overlay.warning},
                   io.out, io.err);
    return 0;
}

}  // namespace

int main(const std::vector<std::string>& args, const stdio::Io& io) {
    return arg_parse::run(PARSER, args, io.out, io.err, [&](const arg_parse::Parsed& parsed) {
        // The range is checked on the 64-bit value because the cast below would change it
        // silently: 3000000000 would become -1294967296 in a 32-bit int.
        const std::int64_t ttl = parsed.integer("--token-ttl-seconds").value_or(DEFAULT_TTL_SECONDS);
        if (ttl < std::numeric_limits<int>::min() || ttl > std::numeric_limits<int>::max()) {
            throw InvalidInput(fmt::format("--token-ttl-seconds: {} is out of range", ttl));
        }
        const PasteOptions options{
            .curl = parsed.text("--curl").value_or(""),
            .curl_file = parsed.text("--curl-file").value_or(""),
            .request_file = parsed.text("--request-file").value_or(""),
            .url = parsed.text("--url").value_or(""),
            .cookie = parsed.list("--cookie"),
            .header = parsed.list("--header"),
            .output = parsed.text("--output").value_or(std::string(DEFAULT_OUTPUT_PATH)),
            .request_scheme = parsed.text("--request-scheme").value_or("https"),
            .token_ttl_seconds = static_cast<int>(ttl),
            .auth_only = parsed.flag("--auth-only"),
            .keep_accept = parsed.flag("--keep-accept")};
        return run(options, io);
    });
}

}  // namespace vexlorin::paste_login
