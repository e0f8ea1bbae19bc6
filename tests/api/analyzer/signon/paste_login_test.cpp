#include "api/analyzer/signon/paste_login.hpp"

#include "core/config_io.hpp"
#include "core/errors.hpp"
#include "core/json_text.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <sstream>

namespace pl = vexlorin::paste_login;
using vexlorin::Json;
using vexlorin::testing::TempDir;

namespace {

std::string error_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const vexlorin::InvalidInput& e) {
        return e.what();
    }
    return "(no error)";
}

using Headers = std::vector<pl::HeaderPair>;

}  // namespace

TEST(PasteTokenizer, QuotingForms) {
    struct Case {
        const char* name;
        std::string input;
        std::vector<std::string> expected;
    };
    const std::vector<std::string> request = {"curl", "https://h/api?a=1", "-H", "Accept: */*",
                                              "-H", "X-Token: t"};
    const Case cases[] = {
        {"bash continuations", "curl 'https://h/api?a=1' \\\n  -H 'Accept: */*' \\\n  -H 'X-Token: t'",
         request},
        {"cmd caret quotes, CRLF",
         "curl ^\"https://h/api?a=1^\" ^\r\n  -H ^\"Accept: */*^\" ^\r\n  -H ^\"X-Token: t^\"", request},
        {"cmd caret quotes, LF", "curl ^\"https://h/api?a=1^\" ^\n  -H ^\"Accept: */*^\" ^\n  -H ^\"X-Token: t^\"",
         request},
        {"caret quote inside an argument", "curl --data-raw ^\"{^\"a^\":1}^\"",
         {"curl", "--data-raw", "{\"a\":1}"}},
        {"escaped quote before text is literal", "x \"a\\\"b\"", {"x", "a\"b"}},
        {"escaped quote at the end closes", "x \"ab\\\"", {"x", "ab"}},
        {"escaped quote before a continuation closes", "x \"ab\\\"  \\\n y", {"x", "ab", "y"}},
        {"backslash inside single quotes", "'a\\b'", {"ab"}},
        {"empty quotes give no token", "-H '' 'X: 1'", {"-H", "X: 1"}},
        {"trailing escape kept", "a b\\", {"a", "b\\"}},
        {"trailing caret kept", "a b^", {"a", "b^"}},
        {"unterminated quote runs to the end", "a 'b c", {"a", "b c"}},
        {"unicode whitespace separates", "a\u3000b", {"a", "b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pl::_tokenize_curl_command(c.input), c.expected);
    }
}

TEST(PasteParse, CurlCommands) {
    const pl::PastedRequest bash = pl::parse_request_text(
        "\xEF\xBB\xBF\n curl 'https://h/api' \\\n  -H 'Accept: */*' -b 'a=1; b=2' \\\n"
        "  --data-raw '{\"x\":1}' -X post --compressed");
    EXPECT_EQ(bash.url, "https://h/api");
    EXPECT_EQ(bash.method, "POST");
    EXPECT_EQ(bash.headers, (Headers{{"Accept", "*/*"}}));
    EXPECT_EQ(bash.cookies, (std::vector<std::string>{"a=1; b=2"}));
    EXPECT_EQ(bash.input_format, "curl");

    EXPECT_EQ(pl::parse_curl_text("curl https://a https://b").url, "https://a");
    EXPECT_EQ(pl::parse_curl_text("curl https://a --url https://c").url, "https://c");
    EXPECT_EQ(pl::parse_curl_text("curl --url https://c https://a").url, "https://c");
    EXPECT_EQ(pl::parse_curl_text("curl https://a").method, "GET");
    EXPECT_EQ(pl::parse_request_text("CURL.EXE \"https://a\"").input_format, "curl");
    EXPECT_FALSE(pl::parse_curl_text("curl https://a").input_format.has_value());
}

TEST(PasteParse, RawHttpRequests) {
    const pl::PastedRequest raw = pl::parse_request_text(
        "\n\nGET /api/user HTTP/1.1\r\nHost: app.local:8080\r\nCookie: s=1\r\n\r\nIgnored: x\r\n",
        "http");
    EXPECT_EQ(raw.url, "http://app.local:8080/api/user");
    EXPECT_EQ(raw.input_format, "http_request");
    EXPECT_EQ(raw.headers, (Headers{{"Host", "app.local:8080"}, {"Cookie", "s=1"}}));
    EXPECT_EQ(raw.cookies, (std::vector<std::string>{"s=1"}));

    struct Case {
        const char* name;
        const char* input;
        const char* expected_url;
    };
    const Case cases[] = {
        {"origin sets scheme", "GET /x\nHost: h:8080\nOrigin: https://o\n", "https://h:8080/x"},
        {"no host keeps target", "GET /x HTTP/2\nAccept: */*\n", "/x"},
        {"absolute target wins", "POST https://t/p HTTP/1.1\nHost: other\n", "https://t/p"},
        {"referer before host fixes host", "GET /x\nReferer: http://r:1/page\nHost: h\n", "http://r:1/x"},
        {"asterisk target", "OPTIONS *\nHost: h\n", "https://h/*"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pl::parse_http_request_text(c.input).url, c.expected_url);
    }
}

TEST(PasteParse, ErrorMessages) {
    struct Case {
        const char* name;
        std::function<void()> call;
        const char* expected;
    };
    const Case cases[] = {
        {"empty", [] { pl::parse_request_text("\xEF\xBB\xBF\xEF\xBB\xBF \n"); }, "request input is empty."},
        {"bare curl", [] { pl::parse_request_text("curl"); },
         "Unsupported input. Provide a curl command or a raw HTTP request."},
        {"curl empty", [] { pl::parse_curl_text("  "); }, "curl input is empty."},
        {"header", [] { pl::parse_curl_text("curl https://a -H"); }, "Missing header value after -H."},
        {"long header", [] { pl::parse_curl_text("curl --header"); },
         "Missing header value after --header."},
        {"cookie", [] { pl::parse_curl_text("curl -b"); }, "Missing cookie value after -b."},
        {"method", [] { pl::parse_curl_text("curl -X"); }, "Missing HTTP method after -X."},
        {"url", [] { pl::parse_curl_text("curl --url"); }, "Missing URL after --url."},
        {"http empty", [] { pl::parse_http_request_text("\n \n"); }, "HTTP request input is empty."},
        {"lower-case method", [] { pl::parse_http_request_text("get /x"); },
         "Unsupported HTTP request line: 'get /x'"},
        {"two-digit version", [] { pl::parse_http_request_text("GET /x HTTP/1.10"); },
         "Unsupported HTTP request line: 'GET /x HTTP/1.10'"},
        {"header without colon", [] { pl::parse_http_request_text("GET /x\nAccept json\n"); },
         "Invalid header: 'Accept json'"},
        {"quote in header", [] { pl::_parse_header("it's"); }, "Invalid header: \"it's\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(error_of(c.call), c.expected);
    }
}

TEST(PasteParse, HeaderAndCookieRules) {
    EXPECT_EQ(pl::_parse_header(" X-A : b:c "), (pl::HeaderPair{"X-A", "b:c"}));
    EXPECT_EQ(pl::_parse_header(":authority: h"), (pl::HeaderPair{"", "authority: h"}));
    EXPECT_EQ(pl::_parse_cookie_string("a=1; b; c = 2 ;a=3").dump(), R"({"a":"3","c":"2"})");
    EXPECT_TRUE(pl::_parse_cookie_string("").empty());
    EXPECT_EQ(pl::_normalize_header_name("  X-Token "), "x-token");
}

TEST(PasteMaterial, Filtering) {
    const Headers headers = {{"Cookie", "a=1; b=2"}, {"Host", "h"}, {"Content-Length", "3"},
                             {"Connection", "x"},    {":authority", "h"}, {"Authorization", "B t"},
                             {"Accept", "*/*"},      {"User-Agent", "ua"}, {"X-Xsrf-Token", "x"},
                             {"X-Token", "t"},       {"x-token", "u"},     {"X-Token", "v"}};
    const pl::AuthMaterial all = pl::filter_auth_material(headers, {"a=0"});
    EXPECT_EQ(all.cookies.dump(), R"({"a":"1","b":"2"})");
    EXPECT_EQ(all.headers.dump(),
              R"({"Authorization":"B t","Accept":"*/*","User-Agent":"ua","X-Xsrf-Token":"x","X-Token":"v","x-token":"u"})");
    EXPECT_EQ(all.dropped_headers,
              (std::vector<std::string>{"Host", "Content-Length", "Connection", ":authority"}));

    const pl::AuthMaterial auth_only =
        pl::filter_auth_material(headers, {}, {.preserve_request_headers = false});
    EXPECT_EQ(auth_only.headers.dump(), R"({"Authorization":"B t","X-Xsrf-Token":"x"})");
    EXPECT_EQ(auth_only.dropped_headers.size(), 9U);
    const pl::AuthMaterial with_accept = pl::filter_auth_material(
        headers, {}, {.preserve_request_headers = false, .keep_accept = true});
    EXPECT_TRUE(with_accept.headers.contains("Accept"));
}

TEST(PasteMaterial, MaskingAndDisplayUrl) {
    EXPECT_EQ(pl::_mask_value("Authorization", ""), "");
    EXPECT_EQ(pl::_mask_value(" AUTHORIZATION ", "Bearer abcdefghijklmnop"), "Bear***");
    EXPECT_EQ(pl::_mask_value("X", "abc"), "***");
    EXPECT_EQ(pl::_display_url("https://u:pw@h/p?token=abc&x=&flag#k=v"),
              "https://u:***@h/p?token=***&x=&***#k=***");
    EXPECT_EQ(pl::_display_url("https://h/p"), "https://h/p");
}

TEST(PasteOverlay, PayloadAndWarning) {
    const Json headers = Json::parse(R"({"Authorization": "B t"})");
    const Json cookies = Json::parse(R"({"s": "1"})");
    auto overlay = pl::build_overlay_payload(headers, cookies, 60, "", "HTTPS://App.Example:8443//x");
    EXPECT_EQ(overlay.payload.dump(),
              R"({"auth":{"type":"manual_session","token_ttl_seconds":60,"headers":{"Authorization":"B t"},"header_mode":"replace","cookies":{"s":"1"}},"base_url":"https://App.Example:8443"})");
    EXPECT_FALSE(overlay.warning);

    overlay = pl::build_overlay_payload(Json::object(), cookies, 1800, "http://localhost:8080",
                                        "https://other/x");
    EXPECT_EQ(overlay.payload.dump(),
              R"({"auth":{"type":"manual_session","token_ttl_seconds":1800,"cookies":{"s":"1"}}})");
    EXPECT_EQ(*overlay.warning,
              "curl host `https://other` does not match current base_url `http://localhost:8080`; "
              "env.local.yaml will not override base_url.");
    EXPECT_FALSE(pl::build_overlay_payload(headers, cookies, 1, "", "app/x").payload.contains("base_url"));
    EXPECT_FALSE(pl::build_overlay_payload(headers, cookies, 1, "https://a", "https://a/").warning);
}

TEST(PasteOverlay, WriteIsOwnerOnlyAndKeepsOtherKeys) {
    TempDir dir;
    const auto path = dir.write("api_tests/env.local.yaml",
                                "auth:\n  type: old\n  headers:\n    X: stale\n  accounts:\n"
                                "    admin: {username: a, password: p}\nrecord:\n  enabled: true\n");
    const auto overlay = pl::build_overlay_payload(Json::object(), Json::parse(R"({"s": "1"})"),
                                                   1800, "", "https://h/x");
    pl::write_overlay(path, overlay.payload);
    EXPECT_EQ(dir.read("api_tests/env.local.yaml"),
              "auth:\n  type: manual_session\n  token_ttl_seconds: 1800\n  cookies:\n    s: '1'\n"
              "  accounts:\n    admin:\n      username: a\n      password: p\nrecord:\n  enabled: true\n"
              "base_url: https://h\n");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600U);

    dir.write("bad.yaml", "- 1\n");
    EXPECT_EQ(error_of([&] { pl::write_overlay(dir.path() / "bad.yaml", overlay.payload); }),
              (dir.path() / "bad.yaml").string() + ": top level is not a mapping");
    EXPECT_EQ(dir.read("bad.yaml"), "- 1\n");
}

TEST(PasteOverlay, BaseUrlOfEnvYaml) {
    TempDir dir;
    EXPECT_EQ(pl::_extract_base_url(dir.path() / "env.yaml"), "");
    dir.write("env.yaml", "base_url: \"https://a//\"\n");
    EXPECT_EQ(pl::_extract_base_url(dir.path() / "env.yaml"), "https://a");
    dir.write("env.yaml", "");
    EXPECT_EQ(pl::_extract_base_url(dir.path() / "env.yaml"), "");
}

TEST(PasteOverlay, Summary) {
    std::ostringstream out;
    std::ostringstream err;
    pl::_print_summary({.output_path = "/p/env.local.yaml",
                        .input_format = "curl",
                        .curl_url = "https://h/x?sid=abc",
                        .headers = Json::parse(R"({"Authorization": "Bearer 0123456789abcdef"})"),
                        .cookies = Json::object(),
                        .dropped_headers = {"host", "Host", "Host"},
                        .warning = "w"},
                       out, err);
    EXPECT_EQ(out.str(),
              "Written to: /p/env.local.yaml\nInput format: curl\nCurl URL: https://h/x?sid=***\n"
              "Headers:\n  - Authorization: Bear***\nCookies: none\nDropped headers: Host, host\n");
    EXPECT_EQ(err.str(), "Warning: w\n");
}

TEST(PasteCommand, EndToEndThroughVxl) {
    TempDir dir;
    dir.write("api_tests/env.yaml", "base_url: \"https://app.example.com/\"\n");
    dir.write("api_tests/env.local.yaml", "accounts:\n  admin: {username: a, password: p}\n");
    dir.write("req.txt",
              "curl 'https://app.example.com/api/me?sid=SECRETSID' \\\n"
              "  -H 'Authorization: Bearer abcdefghijklmnopqrstuvwxyz' \\\n"
              "  -H 'Host: app.example.com' -b 'SESSION=0123456789abcdef'\n");
    const auto run = vexlorin::testing::run_command(
        {vexlorin::testing::vxl_binary(), "api", "auth", "--request-f", "req.txt", "--auth-only"},
        dir.path());
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::string overlay_path = (dir.path() / "api_tests" / "env.local.yaml").string();
    EXPECT_EQ(run.out,
              "Written to: " + overlay_path +
                  "\nInput format: curl\nCurl URL: https://app.example.com/api/me?sid=***\n"
                  "Headers:\n  - Authorization: Bear***\nCookies:\n  - SESSION=0123***\n"
                  "Dropped headers: Host\n");
    EXPECT_EQ(run.out.find("SECRETSID"), std::string::npos);
    const Json overlay = vexlorin::config_io::load_yaml(overlay_path);
    EXPECT_EQ(overlay["auth"]["headers"]["Authorization"], "Bearer abcdefghijklmnopqrstuvwxyz");
    EXPECT_EQ(overlay["auth"]["cookies"]["SESSION"], "0123456789abcdef");
    EXPECT_EQ(overlay["accounts"]["admin"]["username"], "a");
    EXPECT_FALSE(overlay.contains("base_url"));
}

TEST(PasteCommand, ErrorsAndStatuses) {
    TempDir dir;
    dir.write("api_tests/env.local.yaml", "auth: {type: keep}\n");
    dir.write("bad/env.yaml", "base_url: [1\n");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string input;
        int status;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"no input", {}, "", 1,
         "No auth-relevant headers or cookies were found in the provided curl input.\n"},
        {"unsupported text", {"--curl", "hello"}, "", 1,
         "Error: Unsupported input. Provide a curl command or a raw HTTP request.\n"},
        {"bad header option", {"--header", "Accept json"}, "", 1,
         "Error: Invalid header: 'Accept json'\n"},
        {"bad ttl", {"--token-ttl-seconds", "x", "--header", "A: b"}, "", 2,
         "argument --token-ttl-seconds: invalid int value: 'x'\n"},
        {"unknown option", {"--nope"}, "", 2, "unrecognized arguments: --nope\n"},
        {"ambiguous prefix", {"--c", "x"}, "", 2,
         "ambiguous option: --c could match --curl, --curl-file, --cookie\n"},
        {"missing file", {"--curl-file", "missing.txt"}, "", 1, ""},
        {"invalid env.yaml", {"--header", "A: b", "--output", "bad/env.local.yaml"}, "", 1, ""},
        {"whitespace stdin and a header", {"--header", "Authorization: Bearer x"}, " \n ", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv{vexlorin::testing::vxl_binary(), "api", "auth"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto run = vexlorin::testing::run_command(argv, dir.path(), c.input);
        EXPECT_EQ(run.exit_code, c.status) << run.err;
        if (!c.err.empty() && c.status != 2) {
            EXPECT_EQ(run.err, c.err);
        }
        if (c.status != 0) {
            EXPECT_EQ(dir.read("api_tests/env.local.yaml"), "auth: {type: keep}\n");
        }
        if (c.status == 1 && c.err.empty()) {
            EXPECT_TRUE(run.err.starts_with("Error: ")) << run.err;
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        }
        if (c.status == 2) {
            EXPECT_TRUE(run.err.starts_with("usage: vxl api auth [-h] [--curl CURL]")) << run.err;
            EXPECT_NE(run.err.find("\nvxl api auth: error: " + c.err), std::string::npos) << run.err;
        }
    }
}

TEST(PasteCommand, InputSourcePrecedence) {
    TempDir dir;
    dir.write("a.txt", "curl 'https://a.example/x' -H 'Authorization: Bearer a'\n");
    dir.write("b.http", "GET /y HTTP/1.1\nHost: b.example\nAuthorization: Bearer b\n");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* expected_url_line;
    };
    const Case cases[] = {
        {"--curl before --curl-file", {"--curl", "curl https://c.example/z -b s=1", "--curl-file", "a.txt"},
         "Curl URL: https://c.example/z\n"},
        {"--request-file before --curl-file", {"--curl-file", "a.txt", "--request-file", "b.http"},
         "Curl URL: https://b.example/y\n"},
        {"empty --curl is absent", {"--curl", "", "--curl-file", "a.txt"}, "Curl URL: https://a.example/x\n"},
        {"--url replaces the pasted URL", {"--curl-file", "a.txt", "--url", "https://u.example/p"},
         "Curl URL: https://u.example/p\n"},
        {"request scheme for a Host-only request", {"--request-file", "b.http", "--request-scheme", "http"},
         "Curl URL: http://b.example/y\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv{vexlorin::testing::vxl_binary(), "api", "auth", "--output", "o/env.local.yaml"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto run = vexlorin::testing::run_command(argv, dir.path(), "");
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_NE(run.out.find(c.expected_url_line), std::string::npos) << run.out;
    }
}
