#include "core/secrets.hpp"

#include <gtest/gtest.h>

namespace vexlorin::secrets {
namespace {

TEST(Mask, ShowsFirstFourOnlyOfLongValues) {
    struct Case {
        std::string value;
        const char* expected;
    };
    const Case cases[] = {
        {"", "***"},
        {"a", "***"},
        {"abcd", "***"},
        {"abcde", "abcd***"},
        {"Bearer eyJhbGciOi", "Bear***"},
        {"密码密码", "***"},
        {"密码密码x", "密码密码***"},
        {"😀😀😀😀😀", "😀😀😀😀***"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(mask(c.value), c.expected);
    }
    EXPECT_EQ(mask_full(""), "");
    EXPECT_EQ(mask_full("x"), "***");
}

TEST(SensitiveNames, HeadersAndFields) {
    struct Case {
        const char* name;
        bool header;
        bool field;
    };
    const Case cases[] = {
        {"Authorization", true, true},
        {"PROXY-AUTHORIZATION", true, true},
        {"Cookie", true, true},
        {"set-cookie", true, true},
        {"X-CSRF-Token", true, true},
        {"x-xsrf-token", true, true},
        {"X-Api-Key", true, true},
        {"apikey", true, true},
        {"X-Session-Id", true, true},
        {" token ", true, true},
        {"X-Client-Secret", true, true},
        {"Content-Type", false, false},
        {"User-Agent", false, false},
        {"password", true, true},
        {"userPassword", true, true},
        {"pwd", false, true},
        {"pass", false, true},
        {"PassWD", false, true},
        {"access_token", true, true},
        {"refresh-token", true, true},
        {"client_secret", true, true},
        {"credentials", false, true},
        {"session_id", true, true},
        {"username", false, false},
        {"passenger", false, false},
        {"id", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_sensitive_header(c.name), c.header);
        EXPECT_EQ(is_sensitive_field(c.name), c.field);
    }
}

TEST(MaskHeaders, MasksSensitiveValuesKeepingOrder) {
    const Json headers = Json::parse(R"({"Authorization": "Bearer abcdefghijklmnop", "X-Custom": "visible",
        "Cookie": "abcd", "X-Api-Key": "", "Set-Cookie": ["sid=123456", "ab"], "X-Auth-Token": 123456})");
    const Json expected = Json::parse(R"({"Authorization": "Bear***", "X-Custom": "visible",
        "Cookie": "***", "X-Api-Key": "", "Set-Cookie": ["sid=***", "***"], "X-Auth-Token": "1234***"})");
    EXPECT_EQ(mask_headers(headers), expected);

    const Json pairs = Json::parse(R"([["COOKIE", "session=abcdef"], ["Accept", "text/html"]])");
    EXPECT_EQ(mask_headers(pairs), Json::parse(R"([["COOKIE", "sess***"], ["Accept", "text/html"]])"));
    EXPECT_EQ(mask_headers(Json("text")), Json("text"));
}

TEST(MaskDocument, MasksDeepKeepsEmptyAndOthers) {
    const Json doc = Json::parse(R"({"user": "alice", "password": "hunter22", "nested": [{"pwd": 0,
        "token": {"a": 1}, "Client-Secret": "", "api_key": null, "note": "token in text"}],
        "accounts": {"admin": {"passwd": "x", "role": "admin"}}})");
    const Json expected = Json::parse(R"({"user": "alice", "password": "***", "nested": [{"pwd": "***",
        "token": "***", "Client-Secret": "", "api_key": null, "note": "token in text"}],
        "accounts": {"admin": {"passwd": "***", "role": "admin"}}})");
    EXPECT_EQ(mask_document(doc), expected);
    EXPECT_EQ(doc["password"], "hunter22");
}

}  // namespace
}  // namespace vexlorin::secrets
