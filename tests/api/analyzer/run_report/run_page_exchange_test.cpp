/*
 * Checks the page's text helpers directly on rows built in memory, with no database or process.
 * The request and response builders turn a row into HTTP-like text, passing through header and
 * query expansion, masking, pretty-printing and the length limit, and most tests compare that text
 * in full. The remaining tests cover the small functions for status labels and shortened values.
 * Row fields that a case does not name keep their defaults, so each case shows the effect of the
 * few it sets.
 */
#include "api/analyzer/run_report/run_page.hpp"

#include "core/errors.hpp"
#include "core/json_text.hpp"

#include <gtest/gtest.h>

namespace vexlorin::run_page {
namespace {

// Parses with the project's own loader, which keeps the digits of integers beyond 64 bits.
Json j(std::string_view text) { return json_text::loads(text); }

TEST(RunPageExchange, RequestText) {
    struct Case {
        std::string_view name;
        db::ApiCallRow call;
        std::string expected;
    };
    // The method is upper-cased, the list in ids becomes two pairs, a null becomes an empty value
    // and the space in "a b" stays unencoded. Header names are trimmed, the blank one is dropped,
    // and a list gives one line per item. Host and Content-Type are added from their own columns.
    db::ApiCallRow full{.method = "post",
                        .host = "api.local:8080",
                        .path = "/p",
                        .query_params = j(R"({"ids": [1, 2], "q": null, "name": "a b"})"),
                        .request_content_type = "application/json",
                        .request_headers = j(R"({" X-Trace ": "t1", "  ": "dropped", "Accept": ["a", null]})"),
                        .request_body_text = "{\"a\":1,\"b\":\"中\"}"};
    // The header name is matched without regard to case, so no second Content-Type line is added.
    // An empty query leaves no question mark behind.
    db::ApiCallRow with_type_header = full;
    with_type_header.request_headers = j(R"({"content-TYPE": "application/json"})");
    with_type_header.query_params = j(R"({})");
    db::ApiCallRow fallback_type{.method = "GET", .path = "/h", .request_content_type = "", .content_type = "text/html"};
    db::ApiCallRow text_query{.method = "GET", .path = "/t", .query_params = "a=1&b=2"};
    // Empty raw text counts as absent, so the parsed column supplies the body.
    db::ApiCallRow list_body{.method = "PUT", .path = "/l", .request_body = j("[1, 2]"), .request_body_text = ""};
    // A boolean from the parsed column is printed as True, whereas the raw text "true" below keeps
    // its JSON spelling.
    db::ApiCallRow bool_column{.path = "/b", .request_body = true};
    db::ApiCallRow bool_text{.path = "/b", .request_body_text = "true"};
    // Raw text wins even when it is not JSON; the parsed {"x": 1} is ignored.
    db::ApiCallRow plain_text{.path = "/b", .request_body = j(R"({"x": 1})"), .request_body_text = "hello"};
    // Bytes are written in Python's notation: 0x89 is escaped and P stays readable. Inside a
    // larger body the same notation becomes a JSON string.
    db::ApiCallRow bytes_column{.path = "/b", .request_body = Json::binary({0x89, 'P'})};
    db::ApiCallRow nested_bytes{.path = "/b", .request_body = {{"raw", Json::binary({'o', 'k'})}}};
    // Integers beyond 64 bits are written as the body has them, beside bytes or not.
    db::ApiCallRow big_integers{.path = "/b", .request_body = j(R"({"id": 12345678901234567890123, "n": [-98765432109876543210]})")};
    db::ApiCallRow big_integer_text{.path = "/b", .request_body_text = R"({"id":12345678901234567890123})"};
    db::ApiCallRow big_beside_bytes{.path = "/b", .request_body = {{"id", json_text::big_integer("12345678901234567890123")},
                                                                    {"raw", Json::binary({'o', 'k'})}}};
    // An empty row still gives a full request line, with GET and / as defaults, and the blank line
    // after the head stays when there is no body.
    const Case cases[] = {
        {"method and path only", {.method = "post", .path = "/api/x"}, "POST /api/x HTTP/1.1\n\n"},
        {"nothing at all", {}, "GET / HTTP/1.1\n\n"},
        {"query, host, headers, content type, pretty body", full,
         "POST /p?ids=1&ids=2&q=&name=a b HTTP/1.1\nHost: api.local:8080\nX-Trace: t1\nAccept: a\nAccept: \n"
         "Content-Type: application/json\n\n{\n  \"a\": 1,\n  \"b\": \"中\"\n}"},
        {"recorded content type header, empty query", with_type_header,
         "POST /p HTTP/1.1\nHost: api.local:8080\ncontent-TYPE: application/json\n\n{\n  \"a\": 1,\n  \"b\": \"中\"\n}"},
        {"response content type stands in", fallback_type, "GET /h HTTP/1.1\nContent-Type: text/html\n\n"},
        {"query kept as text", text_query, "GET /t?a=1&b=2 HTTP/1.1\n\n"},
        {"JSON column when the text is empty", list_body, "PUT /l HTTP/1.1\n\n[\n  1,\n  2\n]"},
        {"boolean in the JSON column", bool_column, "GET /b HTTP/1.1\n\nTrue"},
        {"boolean in the text column", bool_text, "GET /b HTTP/1.1\n\ntrue"},
        {"text that is not JSON", plain_text, "GET /b HTTP/1.1\n\nhello"},
        {"bytes in the JSON column", bytes_column, "GET /b HTTP/1.1\n\nb'\\x89P'"},
        {"bytes inside a body", nested_bytes, "GET /b HTTP/1.1\n\n{\n  \"raw\": \"b'ok'\"\n}"},
        {"integers beyond 64 bits", big_integers,
         "GET /b HTTP/1.1\n\n{\n  \"id\": 12345678901234567890123,\n  \"n\": [\n    -98765432109876543210\n  ]\n}"},
        {"integer beyond 64 bits in the text column", big_integer_text,
         "GET /b HTTP/1.1\n\n{\n  \"id\": 12345678901234567890123\n}"},
        {"integer beyond 64 bits beside bytes", big_beside_bytes,
         "GET /b HTTP/1.1\n\n{\n  \"id\": 12345678901234567890123,\n  \"raw\": \"b'ok'\"\n}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(_build_request_raw(c.call), c.expected);
    }
}

TEST(RunPageExchange, ResponseText) {
    struct Case {
        std::int64_t status;
        std::string expected;
    };
    // A status without a known reason ends right after the number, with no trailing space; 0 is
    // printed the same way.
    const Case cases[] = {
        {404, "HTTP/1.1 404 Not Found\n"}, {200, "HTTP/1.1 200 OK\n"}, {418, "HTTP/1.1 418\n"}, {0, "HTTP/1.1 0\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        db::ApiCallRow call{.status_code = c.status,
                            .response_headers = j(R"({"Set-Cookie": ["a=1", "b=2"], "X-Id": 7})"),
                            .content_type = "application/json"};
        // Masking has to reach a password inside an object, inside an array, inside another
        // object, and must leave the name next to it and the order of keys alone.
        call.response_body = j(R"({"token": "abc", "data": {"items": [{"password": "p", "name": "n"}]}})");
        EXPECT_EQ(_build_response_raw(call),
                  c.expected +
                      "Set-Cookie: ***\nSet-Cookie: ***\nX-Id: 7\nContent-Type: application/json\n\n"
                      "{\n  \"token\": \"***\",\n  \"data\": {\n    \"items\": [\n      {\n"
                      "        \"password\": \"***\",\n        \"name\": \"n\"\n      }\n    ]\n  }\n}");
    }
}

TEST(RunPageExchange, SecretsAreMaskedEverywhere) {
    // Headers come as a list of pairs here, a form accepted beside the object form. Matching
    // ignores case, and keyword stays readable although it begins with "key". The form body is
    // masked parameter by parameter in the raw text, which is shown in place of the parsed column.
    db::ApiCallRow call{.method = "POST",
                        .path = "/login",
                        .query_params = j(R"({"access_token": "qtok", "page": "1", "sign": ["s1", "s2"]})"),
                        .request_content_type = "application/x-www-form-urlencoded",
                        .request_headers = j(R"([["AUTHORIZATION", "Bearer abc"], ["x-api-key", "k1"],
                                                  ["satoken", "st"], ["X-Session-Id", "sid"], ["keyword", "kw"]])"),
                        .request_body = j(R"({"username": "u", "password": "pw"})"),
                        .request_body_text = "username=u&password=pw&csrfToken=c1"};
    const std::string raw = _build_request_raw(call);
    EXPECT_EQ(raw,
              "POST /login?access_token=***&page=1&sign=***&sign=*** HTTP/1.1\n"
              "AUTHORIZATION: ***\nx-api-key: ***\nsatoken: ***\nX-Session-Id: ***\nkeyword: kw\n"
              "Content-Type: application/x-www-form-urlencoded\n\n"
              "username=u&password=***&csrfToken=***");
    // A query stored as plain text has no parsed names, so it must be split into parameters before
    // masking.
    db::ApiCallRow text_query{.path = "/t", .query_params = "token=abc&q=1"};
    EXPECT_EQ(_build_request_raw(text_query), "GET /t?token=***&q=1 HTTP/1.1\n\n");
}

TEST(RunPageExchange, MalformedPairsAreErrors) {
    struct Case {
        std::string_view name;
        db::ApiCallRow call;
        std::string message;
    };
    // Positions in the message count from 1. A pair with three elements is rejected just like one
    // with a single element.
    const Case cases[] = {
        {"header", {.request_headers = j(R"([["a", "1"], ["b"]])")}, "header item 2 is not a [name, value] pair"},
        {"query", {.query_params = j(R"([["a", "1", "2"]])")}, "query item 1 is not a [name, value] pair"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            _build_request_raw(c.call);
            FAIL() << "expected InvalidInput";
        } catch (const InvalidInput& e) {
            EXPECT_EQ(e.what(), c.message);
        }
    }
    // The lookup answers true without raising an error on the malformed item after the match. It
    // does not trim names, so " content-type" is no match, and null headers count as having none.
    EXPECT_TRUE(_has_header(j(R"([["Content-Type", "x"], ["broken"]])"), "content-type"));
    EXPECT_FALSE(_has_header(j(R"({" content-type": "x"})"), "content-type"));
    EXPECT_FALSE(_has_header(nullptr, "content-type"));
}

TEST(RunPageExchange, Truncation) {
    // Text of exactly the limit stays whole; one more character adds the note with a count of 1.
    const std::string exact(_BODY_PREVIEW_LIMIT, 'x');
    EXPECT_EQ(_truncate(exact), exact);
    EXPECT_EQ(_truncate(exact + "y"), exact + "\n... [truncated, 1 more chars]");
    // The limit counts characters, not bytes: 5000 - 4096 leaves 904, and the kept part takes 4096
    // * 3 bytes because each of these characters has three in UTF-8. A cut by bytes could split
    // one.
    std::string chinese;
    for (int i = 0; i < 5000; ++i) chinese += "中";
    const std::string cut = _truncate(chinese);
    EXPECT_TRUE(cut.ends_with("\n... [truncated, 904 more chars]")) << cut.substr(cut.size() - 40);
    EXPECT_EQ(cut.size(), 4096u * 3 + std::string("\n... [truncated, 904 more chars]").size());
    // The whole text counts, head lines included.
    db::ApiCallRow call{.path = "/" + std::string(5000, 'p')};
    // "GET /" uses 5 of the 4096 characters, which leaves 4091 of the path. The whole text has 5 +
    // 5000 + 11 = 5016 characters, counting " HTTP/1.1" and two newlines, so 920 are cut.
    EXPECT_TRUE(_build_request_raw(call).ends_with(std::string(4091, 'p') + "\n... [truncated, 920 more chars]"));
}

TEST(RunPageLabels, StatusReasonAndClass) {
    EXPECT_EQ(_status_reason(204), "No Content");
    EXPECT_EQ(_status_reason(418), "");
    EXPECT_EQ(_status_reason(0), "");
    // Statuses are JSON values because a column may hold something other than an integer. The
    // string "404" is read as a number and 201.9 counts as 201, while 199 and 600 lie just outside
    // the known classes. Null, arrays and objects are unknown and raise no error.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"200", "s2xx"}, {"299", "s2xx"}, {"300", "s3xx"}, {"499", "s4xx"}, {"599", "s5xx"}, {"600", "unk"},
        {"199", "unk"},  {"0", "unk"},    {"-1", "unk"},   {"null", "unk"}, {"\"404\"", "s4xx"},
        {"\"abc\"", "unk"}, {"201.9", "s2xx"}, {"[200]", "unk"}, {"{}", "unk"}};
    for (const auto& [status, expected] : cases) {
        SCOPED_TRACE(status);
        EXPECT_EQ(_status_class(j(status)), expected);
    }
}

TEST(RunPageLabels, ShortForm) {
    // The default limit is 200 characters, and text of exactly that length gets no ellipsis.
    const std::string exact(200, 'a');
    EXPECT_EQ(_short(exact), exact);
    EXPECT_EQ(_short(exact + "b"), exact + "\u2026");
    // Objects and arrays become one line with a space after each comma and colon, and non-ASCII
    // text stays unescaped.
    EXPECT_EQ(_short(j(R"({"a": 1, "b": [1, 2], "c": "中"})")), R"({"a": 1, "b": [1, 2], "c": "中"})");
    EXPECT_EQ(_short(j(R"([{"id": 12345678901234567890123}, "x"])")), R"([{"id": 12345678901234567890123}, "x"])");
    EXPECT_EQ(_short(json_text::big_integer("-12345678901234567890123")), "-12345678901234567890123");
    // Null gives an empty string, booleans take Python's spelling, and 2.0 keeps its decimal so
    // that it does not look like an integer.
    EXPECT_EQ(_short(nullptr), "");
    EXPECT_EQ(_short(12), "12");
    EXPECT_EQ(_short(true), "True");
    EXPECT_EQ(_short(2.0), "2.0");
    // The ellipsis comes on top of the limit: five characters are kept and the result has six.
    EXPECT_EQ(_short("abcdefg", 5), "abcde\u2026");
}

}  // namespace
}  // namespace vexlorin::run_page
