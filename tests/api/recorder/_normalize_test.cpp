/*
 * Pins down the rules that turn captured HTTP traffic into rows of the recordings database. The
 * first tests take the steps one at a time: host names, the record filter, query, headers, bodies,
 * displayed URLs, durations and target splitting. The exchange and multipart tests then send a
 * whole CapturedExchange through exchange_to_api_call, where those steps meet. The last test runs
 * a Python script against the Python module to check that it gives matching results. Most tests
 * are tables of cases, with a trace that names the failing row.
 */
#include "api/recorder/_normalize.hpp"

#include "core/errors.hpp"
#include "core/json_text.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace vexlorin::_normalize {
namespace {

TEST(NormalizeAllowedHosts, AcceptsNamesPortsAndUrls) {
    // Six entries become four. Spaces, letter case, scheme and path are removed first, so the
    // fifth entry equals the first and is dropped as a duplicate; the empty one is skipped.
    // "x.io:443" loses its port even without a scheme, while 8080 stays. The result keeps the
    // order of first appearance.
    AllowedHosts hosts = normalize_allowed_hosts(
        {" API.Example.com ", "https://shop.example.com/path?q=1", "http://local:8080", "x.io:443",
         "api.example.com", ""},
        "https://SSO.corp.example");
    EXPECT_EQ(hosts.hosts,
              (std::vector<std::string>{"api.example.com", "shop.example.com", "local:8080", "x.io"}));
    // The sign-on host is kept in its own field and does not join the list of allowed hosts.
    EXPECT_EQ(hosts.signon_host, "sso.corp.example");
    EXPECT_EQ(normalize_allowed_hosts({}, "").signon_host, "");
}

TEST(HostWithPort, AddsPortAndBracketsIpv6) {
    EXPECT_EQ(host_with_port("api.example.com", std::nullopt), "api.example.com");
    EXPECT_EQ(host_with_port("127.0.0.1", 8080), "127.0.0.1:8080");
    // Without brackets the port would run into the address: "::1:9000" reads as one longer IPv6
    // address.
    EXPECT_EQ(host_with_port("::1", 9000), "[::1]:9000");
    EXPECT_EQ(host_with_port("", std::nullopt), "");
}

TEST(ShouldRecord, Filters) {
    // An empty list of allowed hosts means no restriction, not that nothing is allowed.
    const AllowedHosts none{};
    // One entry has no port and one has a port, because they match differently: the first covers
    // the host on any port, the second only that exact port.
    const AllowedHosts some = normalize_allowed_hosts({"api.example.com", "pay.example.com:8443"},
                                                      "sso.corp.example");
    // `noise` is the switch that lets background traffic in, so true means less filtering.
    // `allowed` is a pointer so that the rows can share the two lists above.
    struct Case {
        const char* name;
        std::string host;
        std::string path;
        std::vector<std::string> prefixes;
        bool noise;
        const AllowedHosts* allowed;
        std::optional<std::string> method;
        std::vector<std::string> excluded;
        bool expected;
    };
    // Rows named "never" set `noise` to true to show that this switch does not let OPTIONS,
    // CONNECT or an empty host through. Without it, background hosts are refused by full name, by
    // a first label of "ocsp" or by a suffix such as gvt1.com. Static files are recognised by
    // their ending in any letter case, so "app.JS" is refused while "login.html" is kept. An
    // exclusion wins even when nothing else speaks against the call.
    const Case cases[] = {
        {"plain call", "api.example.com", "/api/users", {}, false, &none, "GET", {}, true},
        {"options never", "api.example.com", "/api/users", {}, true, &none, "options", {}, false},
        {"method none", "api.example.com", "/api/users", {}, false, &none, std::nullopt, {}, true},
        {"tunnel never", "api.example.com", "/", {}, true, &none, "CONNECT", {}, false},
        {"empty host never", "", "/api/users", {}, true, &none, "GET", {}, false},
        {"empty host without method", "", "443", {}, true, &none, std::nullopt, {}, false},
        {"static resource", "api.example.com", "/assets/app.JS", {}, false, &none, "GET", {}, false},
        {"font", "api.example.com", "/f/a.woff2", {}, false, &none, "GET", {}, false},
        {"html page kept", "api.example.com", "/login.html", {}, false, &none, "GET", {}, true},
        {"prefix matches", "api.example.com", "/api/x", {"/api"}, false, &none, "GET", {}, true},
        {"prefix misses", "api.example.com", "/web/x", {"/api"}, false, &none, "GET", {}, false},
        {"excluded", "api.example.com", "/api/health", {}, false, &none, "GET", {"/api/health"}, false},
        {"safe browsing", "safebrowsing.googleapis.com", "/v4/x", {}, false, &none, "POST", {}, false},
        {"noise included", "safebrowsing.googleapis.com", "/v4/x", {}, true, &none, "POST", {}, true},
        {"ocsp", "ocsp.digicert.com", "/", {}, false, &none, "POST", {}, false},
        {"ocsp label", "ocsp.pki.goog", "/gts1c3", {}, false, &none, "POST", {}, false},
        {"gvt1 suffix", "r3---sn.gvt1.com", "/edgedl/x", {}, false, &none, "GET", {}, false},
        {"allowed host", "api.example.com", "/x", {}, false, &some, "GET", {}, true},
        {"allowed any port", "api.example.com:8080", "/x", {}, false, &some, "GET", {}, true},
        {"allowed port only", "pay.example.com:8443", "/x", {}, false, &some, "GET", {}, true},
        {"other port refused", "pay.example.com", "/x", {}, false, &some, "GET", {}, false},
        {"not allowed", "other.example.com", "/x", {}, false, &some, "GET", {}, false},
        {"sign-on passes", "sso.corp.example", "/login", {}, false, &some, "POST", {}, true},
        {"host case ignored", "API.example.com", "/x", {}, false, &some, "GET", {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(should_record(c.host, c.path, c.prefixes, c.noise, *c.allowed, c.method, c.excluded),
                  c.expected);
    }
}

TEST(FlattenQueryParams, SingleAndRepeatedNames) {
    EXPECT_EQ(flatten_query_params(""), Json::object());
    // A name that occurs once gives a string, and a repeated one gives an array in order of
    // appearance, even when other names stand between. An empty value is kept as "", and "+"
    // decodes to a space.
    EXPECT_EQ(flatten_query_params("a=1&b=&a=2&c=x+y&a=3"),
              Json::parse(R"({"a": ["1", "2", "3"], "b": "", "c": "x y"})"));
    EXPECT_EQ(flatten_query_params("q=%E4%B8%AD").dump(), R"({"q":"中"})");
}

TEST(Headers, TransportHeadersLeftOutNamesKept) {
    // Names are compared without regard to case when transport headers are removed, but the
    // remaining ones keep the spelling they arrived with. Of the two X-Trace values the later one
    // wins, since an object holds one value per name.
    HeaderList request = {{"Host", "api"},           {"Content-Type", "application/json"},
                          {":authority", "api"},     {"Authorization", "Bearer t"},
                          {"Proxy-Authorization", "Basic x"}, {"content-length", "2"},
                          {"X-Trace", "1"},          {"X-Trace", "2"},
                          {"connection", "keep-alive"}};
    // Comparing the dumped text also checks the order of the headers, which stays that of arrival.
    EXPECT_EQ(filter_request_headers(request).dump(),
              R"({"Content-Type":"application/json","Authorization":"Bearer t","X-Trace":"2"})");
    HeaderList response = {{"Content-Type", "text/html"}, {"Transfer-Encoding", "chunked"},
                           {"Set-Cookie", "sid=1"}, {"Proxy-Authenticate", "Basic"}};
    EXPECT_EQ(extract_response_headers(response).dump(),
              R"({"Content-Type":"text/html","Set-Cookie":"sid=1"})");
    EXPECT_TRUE(filter_request_headers({{"Host", "x"}}).empty());
}

TEST(ParseBody, JsonFormsAndText) {
    // `body` is the parsed value, with JSON null when nothing could be parsed; `stored_text` is
    // the raw text. Keeping them apart means that a body which fails to parse is still recorded as
    // text.
    struct Case {
        const char* name;
        std::optional<std::string> text;
        std::string content_type;
        bool request;
        Json body;
        std::optional<std::string> stored_text;
    };
    // "json by shape" is parsed although its type is text/plain, because past the leading space it
    // looks like an array; the stored text keeps that space. An empty body counts as no body, so
    // its text is absent and not "". Form data is decoded only in requests.
    const Case cases[] = {
        {"none", std::nullopt, "application/json", true, nullptr, std::nullopt},
        {"empty", "", "application/json", false, nullptr, std::nullopt},
        {"json", R"({"a": 1})", "application/json; charset=utf-8", true, Json{{"a", 1}}, R"({"a": 1})"},
        {"json by shape", " [1, 2]", "text/plain", false, Json::array({1, 2}), " [1, 2]"},
        {"json scalar", "5", "Application/JSON", false, 5, "5"},
        {"bad json", "{oops", "application/json", false, nullptr, "{oops"},
        {"form", "user=a&pw=b", "application/x-www-form-urlencoded", true,
         Json{{"user", "a"}, {"pw", "b"}}, "user=a&pw=b"},
        {"form not decoded in responses", "user=a", "application/x-www-form-urlencoded", false,
         nullptr, "user=a"},
        {"html", "<html></html>", "text/html", false, nullptr, "<html></html>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BodyValues got = c.request ? parse_request_body(c.text, c.content_type)
                                   : parse_response_body(c.text, c.content_type);
        EXPECT_EQ(got.body, c.body);
        EXPECT_EQ(got.text, c.stored_text);
    }
}

TEST(NormalizeHostName, HostsAndBaseUrlsMeet) {
    // The expected values let a recorded host and a configured base URL compare equal. Port 443 is
    // dropped even when no scheme is given, a final dot is removed, and IPv6 brackets stay. Text
    // after the colon that is not a number is left as it is.
    const std::pair<const char*, const char*> cases[] = {
        {"API.Example.com", "api.example.com"},
        {"https://api.example.com", "api.example.com"},
        {"https://api.example.com:443/", "api.example.com"},
        {"api.example.com:443", "api.example.com"},
        {"http://localhost:8080/base", "localhost:8080"},
        {"localhost:8080", "localhost:8080"},
        {"example.com.", "example.com"},
        {"http://[::1]:9000", "[::1]:9000"},
        {"[::1]:9000", "[::1]:9000"},
        {"", ""},
        {"host:notaport", "host:notaport"},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input);
        EXPECT_EQ(normalize_host_name(input), expected);
        // Normalizing twice must change nothing, so callers may pass a value that has already been
        // through it.
        EXPECT_EQ(normalize_host_name(normalize_host_name(input)), expected);
    }
}

TEST(HeaderValue, LetterCaseIgnoredFirstNonEmpty) {
    EXPECT_EQ(header_value({{"CONTENT-TYPE", "application/json"}}, "content-type"), "application/json");
    // The first match is empty, so the search goes on to the next header of that name. When none
    // has a value the result is "", as in the last check.
    EXPECT_EQ(header_value({{"content-type", ""}, {"Content-Type", "text/html"}}, "content-type"),
              "text/html");
    EXPECT_EQ(header_value({{"Accept", "*/*"}}, "content-type"), "");
}

TEST(UrlForDisplay, MasksTheQueryAndDropsFragmentAndUserInfo) {
    // Only values under names such as token, access_token and sign are replaced, so "page=2" stays
    // readable. User info is cut only before the host: the "@" in "/p@q" and in "a=1@2" belongs to
    // the path and the query and must survive.
    const std::pair<const char*, const char*> cases[] = {
        {"https://api.example.com/a?token=secret#x", "https://api.example.com/a?token=***"},
        {"https://api.example.com/a?page=2&access_token=abc&sign=x", "https://api.example.com/a?page=2&access_token=***&sign=***"},
        {"https://user:pw@api.example.com/a?x=1", "https://api.example.com/a?x=1"},
        {"http://h/p@q", "http://h/p@q"},
        {"http://h/p@q?a=1@2", "http://h/p@q?a=1@2"},
        {"/relative?x=1", "/relative?x=1"},
        {"", ""},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input);
        EXPECT_EQ(url_for_display(input), expected);
    }
}

TEST(DurationMs, FractionDropped) {
    // 0.0129 s is 12.9 ms, and the fraction is cut off, not rounded to 13.
    EXPECT_EQ(duration_ms_from_seconds(0.0129), 12);
    EXPECT_EQ(duration_ms_from_seconds(1.5), 1500);
    // Converting NaN or a number too large for the integer type is undefined in C++, so such
    // durations have to become 0 before any cast.
    EXPECT_EQ(duration_ms_from_seconds(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(duration_ms_from_seconds(1e300), 0);
}

TEST(CaptureTarget, SplitsUrl) {
    const CaptureFilter all{};
    struct Case {
        const char* url;
        const char* scheme;
        const char* host;
        const char* path;
        const char* query;
    };
    // The first URL loses ";v=1" and the fragment but keeps 8443. A default port is dropped only
    // when it fits the scheme: 443 goes with https and 80 with http, while http on 443 keeps it. A
    // missing scheme becomes http, and an empty path becomes "/".
    const Case cases[] = {
        {"https://API.example.com:8443/a/b;v=1?x=1#frag", "https", "api.example.com:8443", "/a/b", "x=1"},
        {"https://api.example.com:443", "https", "api.example.com", "/", ""},
        {"http://api.example.com:80/a", "http", "api.example.com", "/a", ""},
        {"http://api.example.com:443/a", "http", "api.example.com:443", "/a", ""},
        {"//api.example.com/a", "http", "api.example.com", "/a", ""},
        {"http://[::1]:8080/x", "http", "[::1]:8080", "/x", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto target = capture_target(c.url, "GET", all);
        // ASSERT and not EXPECT, because the lines below dereference the target.
        ASSERT_TRUE(target.has_value());
        EXPECT_EQ(target->scheme, c.scheme);
        EXPECT_EQ(target->host, c.host);
        EXPECT_EQ(target->path, c.path);
        EXPECT_EQ(target->query, c.query);
    }
    EXPECT_FALSE(capture_target("", "GET", all).has_value());
    EXPECT_FALSE(capture_target("http://h/x", "OPTIONS", all).has_value());
    // A tunnel's authority-form target ("host:port") as the proxy shows it, and URLs without a host.
    for (const char* url : {"update.googleapis.com:443", "http:///api/x", "/api/x", "file:///etc/hosts"}) {
        SCOPED_TRACE(url);
        EXPECT_FALSE(capture_target(url, "GET", all).has_value());
        EXPECT_FALSE(capture_target(url, "CONNECT", all).has_value());
    }
    // This URL has a proper host, so it is the CONNECT method alone that rules it out.
    EXPECT_FALSE(capture_target("http://api.example.com:443/", "CONNECT", all).has_value());
    // A port out of range throws instead of giving an empty result like the URLs above. FAIL()
    // ends the test if no exception comes, and the catch block allows the exact message to be
    // checked.
    try {
        capture_target("http://h:99999/x", "GET", all);
        FAIL() << "no error";
    } catch (const InvalidInput& e) {
        EXPECT_STREQ(e.what(), "Port out of range 0-65535");
    }
}

TEST(ExchangeToApiCall, FillsEveryColumn) {
    // The gaps are deliberate: no method, a content type header in capitals, a response with only
    // a transport header and a body that is not JSON. Each of them shows up in an expected default
    // or null below.
    CapturedExchange exchange{
        .method = std::nullopt,
        .url = "http://api.example.com/api/login?next=%2Fhome",
        .request_headers = {{"CONTENT-TYPE", "application/json"}, {"Host", "api.example.com"}},
        .request_text = R"({"user": "a"})",
        .status_code = 200,
        .response_headers = {{"Content-Length", "10"}},
        .response_text = "not json",
        .duration_ms = 12,
        .test_id = "tests/test_a.py::test_login",
        .actor = "admin",
    };
    auto row = exchange_to_api_call(exchange, CaptureFilter{});
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->method, "GET");
    EXPECT_EQ(row->scheme, "http");
    EXPECT_EQ(row->host, "api.example.com");
    EXPECT_EQ(row->path, "/api/login");
    // The query is decoded on the way, so "%2Fhome" is stored as "/home".
    EXPECT_EQ(row->query_params, Json({{"next", "/home"}}));
    EXPECT_EQ(row->request_content_type, "application/json");
    // Host is filtered out, and the other name keeps its capitals although the content type was
    // found through it.
    EXPECT_EQ(row->request_headers, Json({{"CONTENT-TYPE", "application/json"}}));
    EXPECT_EQ(row->request_body, Json({{"user", "a"}}));
    EXPECT_EQ(row->request_body_text, R"({"user": "a"})");
    EXPECT_EQ(row->response_body, nullptr);
    EXPECT_EQ(row->response_body_text, "not json");
    EXPECT_EQ(row->response_headers, nullptr);  // only a transport header
    EXPECT_EQ(row->content_type, "");
    EXPECT_EQ(row->duration_ms, 12);
    EXPECT_EQ(row->test_id, "tests/test_a.py::test_login");
    EXPECT_EQ(row->actor, "admin");
    EXPECT_FALSE(row->commit);

    // Only the URL changes, so the ending ".css" is what makes the same exchange give no row.
    exchange.url = "http://api.example.com/static/app.css";
    EXPECT_FALSE(exchange_to_api_call(exchange, CaptureFilter{}).has_value());
}

TEST(Multipart, FieldsAndFileParts) {
    // In the body each boundary is preceded by two more dashes, so "----B7x" appears there as
    // "------B7x", and the last one also ends in "--".
    const std::string type = "multipart/form-data; boundary=----B7x";
    // The length is given because the data contains a zero byte, which would otherwise end the
    // string early. These 10 bytes are the "size" expected for the file below.
    const std::string png("\x89PNG\r\n\x1a\n\x00\x01", 10);
    const std::string body = "------B7x\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\nQ3 report\r\n"
                             "------B7x\r\nContent-Disposition: form-data; name=\"tag\"\r\n\r\na\r\n"
                             "------B7x\r\nContent-Disposition: form-data; name=\"tag\"\r\n\r\nb\r\n"
                             "------B7x\r\nContent-Disposition: form-data; name=\"file\"; filename=\"chart.png\"\r\n"
                             "Content-Type: image/png\r\n\r\n" + png + "\r\n------B7x--\r\n";
    // A file part is reduced to its name and size, without its content. The two "tag" parts become
    // an array, as repeated query names do.
    const Json expected = json_text::loads(
        R"({"title": "Q3 report", "tag": ["a", "b"], "file": {"filename": "chart.png", "size": 10}})");
    EXPECT_EQ(parse_multipart_fields(body, type), expected);
    // A wrong content type, a missing boundary and a body without parts all give null instead of
    // an error.
    EXPECT_EQ(parse_multipart_fields(body, "application/json"), nullptr);
    EXPECT_EQ(parse_multipart_fields(body, "multipart/form-data"), nullptr);  // no boundary
    EXPECT_EQ(parse_multipart_fields("garbage", type), nullptr);

    // Recorded through the proxy (bytes) and in process (text): the fields are the body.
    CapturedExchange exchange{.method = "POST", .url = "http://api.example.com/api/files",
                              .request_headers = {{"Content-Type", type}}, .request_bytes = body,
                              .status_code = 201};
    auto row = exchange_to_api_call(exchange, CaptureFilter{});
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->request_body, expected);
    // The raw bytes are not stored as text; a placeholder records their size and type.
    EXPECT_EQ(row->request_body_text, fmt::format("<binary request body: {} bytes, {}>", body.size(), type));
    // This body ends right after the closing boundary, without a final line break, and must parse
    // all the same.
    const std::string text_only = "------B7x\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\nQ3\r\n------B7x--";
    // The bytes are cleared so that the exchange carries its body only as text, which is then
    // stored unchanged.
    exchange.request_bytes.reset();
    exchange.request_text = text_only;
    row = exchange_to_api_call(exchange, CaptureFilter{});
    EXPECT_EQ(row->request_body, Json({{"title", "Q3"}}));
    EXPECT_EQ(row->request_body_text, text_only);
}

// The Python module forwards to the same functions, with Python values on both sides.
TEST(PythonNormalize, ForwardsToNative) {
    const std::filesystem::path package_parent = std::filesystem::path(VEXLORIN_BINARY_DIR) / "python";
    // The Python module is an optional part of the build, so its absence skips the test instead of
    // failing it.
    if (!std::filesystem::exists(package_parent / "vexlorin")) GTEST_SKIP() << "no Python module built";
    // The script takes the package folder as its first argument and puts it at the front of the
    // import path. It covers what the C++ tests cannot: one host string instead of a list, headers
    // as a dict or as pairs, JSON null as None, and InvalidInput caught as a ValueError.
    const std::string script = R"(
import sys
sys.path.insert(0, sys.argv[1])
from vexlorin.api.recorder import _normalize as n
import vexlorin._native as native
hosts = n.normalize_allowed_hosts("https://API.example.com/x")
assert hosts.hosts == ["api.example.com"], hosts
assert n.normalize_allowed_hosts().hosts == []
assert n.should_record("api.example.com", "/a", [], False, hosts, method="GET")
assert not n.should_record("api.example.com", "/a", [], False, hosts, method="OPTIONS")
assert n.host_with_port("h", None) == "h" and n.host_with_port("h", 81) == "h:81"
assert n.flatten_query_params("a=1&a=2") == {"a": ["1", "2"]}
assert n.filter_request_headers({"Host": "h", "X-A": "1"}) == {"X-A": "1"}
assert n.extract_response_headers([("Content-Length", "1")]) == {}
assert n.parse_request_body('{"a": [1, 2.5, null, true]}', "application/json") == (
    {"a": [1, 2.5, None, True]}, '{"a": [1, 2.5, null, true]}')
assert n.parse_response_body(None, "text/html") == (None, None)
assert n.normalize_host_name("https://Api.Example.com:443") == "api.example.com"
row = n.exchange_row("post", "http://h/a?x=1", {"content-type": "application/json"}, "[1]", 201,
                     {}, None, duration_ms=5, actor="admin")
assert row["method"] == "POST" and row["request_body"] == [1] and row["actor"] == "admin", row
try:
    n.exchange_row("GET", "http://h:99999/", {}, None, 200, {}, None)
    raise SystemExit("no error")
except native.InvalidInput as e:
    assert isinstance(e, ValueError) and str(e) == "Port out of range 0-65535"
print("ok")
)";
    auto result = testing::run_command({VEXLORIN_TEST_PYTHON, "-c", script, package_parent.string()});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // "ok" is printed last, so it shows that the script ran to its end. A failed assert exits with
    // a non-zero code, and its traceback appears through `result.err`.
    EXPECT_EQ(result.out, "ok\n");
}

}  // namespace
}  // namespace vexlorin::_normalize
