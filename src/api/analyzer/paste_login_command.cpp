// The paste import command entry.
#include "api/analyzer/paste_login.hpp"

#include "api/common/cli_args.hpp"
#include "api/common/stdio.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/text.hpp"

#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <iterator>

namespace vexlorin::paste_login {

namespace {

constexpr std::string_view PROGRAM = "vxl api auth";
constexpr std::string_view SAME_FILE_HELP =
    "Path to a file containing raw curl command text or a raw HTTP request";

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

void define_options(CLI::App& app, PasteOptions& o) {
    auto single = [](CLI::Option* option) { return option->expected(1); };
    single(app.add_option("--curl", o.curl, "Raw curl command text or raw HTTP request text"));
    single(app.add_option("--curl-file", o.curl_file, std::string(SAME_FILE_HELP)));
    single(app.add_option("--request-file", o.request_file, std::string(SAME_FILE_HELP)));
    single(app.add_option("--url", o.url, "Request URL when not using --curl"));
    app.add_option("--cookie", o.cookie, "Cookie string, e.g. a=1; b=2")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("--header", o.header, "Header line, e.g. Authorization: Bearer x")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    single(app.add_option("--output", o.output, "Target env.local.yaml path")
               ->capture_default_str());
    single(app.add_option("--request-scheme", o.request_scheme,
                          "Scheme used for raw HTTP requests that only contain Host")
               ->capture_default_str());
    single(app.add_option("--token-ttl-seconds", o.token_ttl_seconds,
                          "TTL used by auth.type=manual_session before runtime reapplies the "
                          "same session state")
               ->capture_default_str());
    app.add_flag("--auth-only", o.auth_only,
                 "Only keep auth-related headers instead of replaying the original request headers");
    app.add_flag("--keep-accept", o.keep_accept, "Keep the plain Accept header");
}

// Long options may be shortened to a prefix naming only one option.
std::vector<std::string> expand_prefixes(const std::vector<std::string>& args, const CLI::App& app) {
    std::vector<std::string> names{"--help"};
    std::vector<std::string> takes_value;
    for (const CLI::Option* option : app.get_options()) {
        for (const std::string& name : option->get_lnames()) {
            names.push_back("--" + name);
            if (option->get_type_size() != 0) takes_value.push_back("--" + name);
        }
    }
    std::vector<std::string> out;
    bool value_next = false;
    for (const std::string& arg : args) {
        if (value_next || arg == "--" || !text::starts_with(arg, "--")) {
            value_next = false;
            out.push_back(arg);
            continue;
        }
        const std::size_t eq = arg.find('=');
        const std::string name = arg.substr(0, eq);
        std::string full = name;
        if (std::find(names.begin(), names.end(), name) == names.end()) {
            std::vector<std::string> matches;
            std::copy_if(names.begin(), names.end(), std::back_inserter(matches),
                         [&](const std::string& n) { return text::starts_with(n, name); });
            if (matches.size() > 1) {
                throw UsageError(fmt::format("ambiguous option: {} could match {}", name,
                                             text::join(matches, ", ")));
            }
            if (matches.size() == 1) full = matches.front();
        }
        value_next = eq == std::string::npos &&
                     std::find(takes_value.begin(), takes_value.end(), full) != takes_value.end();
        out.push_back(eq == std::string::npos ? full : full + arg.substr(eq));
    }
    return out;
}

std::string read_stdin_text() {
    std::string bytes{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
    if (!text::is_valid_utf8(bytes)) throw InvalidInput("standard input: invalid UTF-8");
    if (text::starts_with(bytes, "\xEF\xBB\xBF")) bytes.erase(0, 3);
    return text::isspace(bytes) || bytes.empty() ? std::string() : bytes;
}

std::string _read_request_text(const PasteOptions& options) {
    if (!options.curl.empty()) return options.curl;
    if (!options.request_file.empty()) return files::read_text_file(options.request_file);
    if (!options.curl_file.empty()) return files::read_text_file(options.curl_file);
    if (::isatty(STDIN_FILENO) != 0) return {};
    return read_stdin_text();
}

int run(const PasteOptions& options) {
    const std::string raw_request = _read_request_text(options);
    PastedRequest parsed;
    if (!raw_request.empty()) parsed = parse_request_text(raw_request, options.request_scheme);

    std::vector<HeaderPair> headers = parsed.headers;
    for (const std::string& item : options.header) headers.push_back(_parse_header(item));
    std::vector<std::string> cookie_values = parsed.cookies;
    cookie_values.insert(cookie_values.end(), options.cookie.begin(), options.cookie.end());

    const AuthMaterial material =
        filter_auth_material(headers, cookie_values,
                             {.preserve_request_headers = !options.auth_only,
                              .keep_accept = options.keep_accept});
    if (material.headers.empty() && material.cookies.empty()) {
        std::cerr << "No auth-relevant headers or cookies were found in the provided curl input.\n";
        return 1;
    }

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
                   std::cout, std::cerr);
    return 0;
}

}  // namespace

int main(const std::vector<std::string>& args) {
    stdio::configure_utf8_stdio();
    CLI::App app{"Import browser request cookies and headers into env.local.yaml",
                 std::string(PROGRAM)};
    PasteOptions options;
    define_options(app, options);
    try {
        std::vector<std::string> words = expand_prefixes(args, app);
        std::reverse(words.begin(), words.end());  // CLI11 takes the words last first
        app.parse(words);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return 0;
    } catch (const CLI::ParseError& e) {
        cli_args::print_usage_error(std::cerr, PROGRAM, e.what());
        return 2;
    } catch (const UsageError& e) {
        cli_args::print_usage_error(std::cerr, PROGRAM, e.what());
        return 2;
    }
    try {
        return run(options);
    } catch (const std::exception& e) {
        std::cout.flush();
        stdio::print_error(std::cerr, e.what());
        return 1;
    }
}

}  // namespace vexlorin::paste_login
