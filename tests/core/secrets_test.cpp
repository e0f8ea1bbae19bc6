#include "core/secrets.hpp"

#include "core/json_text.hpp"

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
        {"abcde", "***"},
        {"fifteen-chars-x", "***"},
        {"sixteen-chars-xy", "sixt***"},
        {"Bearer eyJhbGciOi", "Bear***"},
        {"密码密码密码密码密码密码密码密", "***"},
        {"密码密码密码密码密码密码密码密码", "密码密码***"},
        {"😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀", "😀😀😀😀***"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(mask(c.value), c.expected);
    }
    EXPECT_EQ(mask_full(""), "");
    EXPECT_EQ(mask_full("x"), "***");
}

TEST(Mask, PlaceholdersShowWhole) {
    // What this system writes where a value is unknown or kept elsewhere is no secret; anything
    // merely shaped like one is masked as before.
    struct Case {
        std::string value;
        bool is_placeholder;
    };
    const Case cases[] = {
        {"__TODO_DYNAMIC__", true},
        {"__INVALID_TOKEN__", true},
        {"__FROM_DEPENDENCY__", true},
        {"__A1__", true},
        {"{account.password}", true},
        {"{account.username}", true},
        {"__todo_dynamic__", false},
        {"__TODO_DYNAMIC__x", false},
        {"x__TODO_DYNAMIC__", false},
        {"__TODO DYNAMIC__", false},
        {"____", false},
        {"_____", false},
        {"__1ABCDEFGHIJKLMNOP__", false},
        {"{account.password}x", false},
        {"{account.}", false},
        {"{account.Password1}", false},
        {"{other.password}", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(is_placeholder(c.value), c.is_placeholder);
        EXPECT_EQ(mask(c.value) == c.value, c.is_placeholder);
        EXPECT_EQ(mask_full(c.value) == c.value, c.is_placeholder);
    }
    const Json headers = Json::parse(R"({"X-Blog-Nonce": "__TODO_DYNAMIC__", "X-WP-Nonce": "abcdefghijklmnopq"})");
    EXPECT_EQ(mask_headers(headers), Json::parse(R"({"X-Blog-Nonce": "__TODO_DYNAMIC__", "X-WP-Nonce": "abcd***"})"));
    const Json body = Json::parse(R"({"password": "{account.password}", "token": "__TODO_DYNAMIC__", "pwd": "x"})");
    EXPECT_EQ(mask_document(body),
              Json::parse(R"({"password": "{account.password}", "token": "__TODO_DYNAMIC__", "pwd": "***"})"));
    EXPECT_EQ(mask_form_text("log=a&pwd=%7Baccount.password%7D&_wpnonce=__TODO_DYNAMIC__"),
              "log=a&pwd=%7Baccount.password%7D&_wpnonce=__TODO_DYNAMIC__");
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
        {"X-WP-Nonce", true, true},
        {"_wpnonce", true, true},
        {"nonce", true, true},
        {"X-Api-Key", true, true},
        {"apikey", true, true},
        {"X-Session-Id", true, true},
        {" token ", true, true},
        {"X-Client-Secret", true, true},
        {"Content-Type", false, false},
        {"User-Agent", false, false},
        {"password", true, true},
        {"userPassword", true, true},
        {"pwd", true, true},
        {"pass", true, true},
        {"PassWD", true, true},
        {"access_token", true, true},
        {"refresh-token", true, true},
        {"client_secret", true, true},
        {"credentials", true, true},
        {"satoken", true, true},
        {"accessToken", true, true},
        {"X-Access-Token", true, true},
        {"oldPassword", true, true},
        {"newPassword", true, true},
        {"accessKey", true, true},
        {"api.key", true, true},
        {"sign", true, true},
        {"x-refresh-token", true, true},
        {"keyword", false, false},
        {"author", false, false},
        {"design", false, false},
        {"tenant-id", false, false},
        {"monkey", false, false},
        {"session_id", true, true},
        {"username", false, false},
        {"passenger", false, false},
        {"id", false, false},
        // Session cookies of common servers, by their exact names only.
        {"PHPSESSID", true, true},
        {"jsessionid", true, true},
        {"JSESSIONID", true, true},
        {"connect.sid", true, true},
        {"sessid", true, true},
        {"ASP.NET_SessionId", true, true},
        {"laravel_session", true, true},
        {"sid", false, false},
        {"user_sid", false, false},
        {"connect", false, false},
        {"sessid_count", false, false},
        {"phpsessid_hint", false, false},
        {"sessions", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_sensitive_header(c.name), c.header);
        EXPECT_EQ(is_sensitive_field(c.name), c.field);
    }
}

TEST(SessionBoundNames, RecordedValuesAreLeftToFillIn) {
    for (const char* name : {"X-WP-Nonce", "_wpnonce", "_ajax_nonce", "csrfmiddlewaretoken", "X-XSRF-TOKEN"}) {
        EXPECT_TRUE(is_session_bound_name(name)) << name;
    }
    for (const char* name : {"access_token", "Authorization", "session_id", "announce"}) {
        EXPECT_FALSE(is_session_bound_name(name)) << name;
    }
    // Top-level values only, null kept (nothing was sent), other values and other kinds as they are.
    EXPECT_EQ(without_session_bound_values(json_text::loads(
                  R"({"_wpnonce": "***", "nonce": 12, "csrf": null, "post": "7", "data": {"nonce": "n"}})")),
              json_text::loads(R"({"_wpnonce": "__TODO_DYNAMIC__", "nonce": "__TODO_DYNAMIC__", "csrf": null,
                                   "post": "7", "data": {"nonce": "n"}})"));
    EXPECT_EQ(without_session_bound_values(json_text::loads(R"([{"nonce": "n"}])")),
              json_text::loads(R"([{"nonce": "n"}])"));
}

// Record ids that a dependency fills (or path parameters) are data whatever their names say;
// passwords, per-session values and token-like values stay masked even there.
TEST(ShownRequestFields, RecordIdsAreDataCredentialsStayMasked) {
    const Json fields = json_text::loads(R"({"session_id": "5f0c2a1e-7d1b", "session": "s-1", "password": "pw-1",
        "_wpnonce": "n-1", "token": "eyJhbGciOi.eyJzdWIi.c2ln", "name": "n", "profile": {"secret": "x"}})");
    const struct {
        const char* name;
        std::vector<std::string> data_fields;
        const char* shown;
    } cases[] = {
        {"nothing bound",
         {},
         R"({"session_id": "***", "session": "***", "password": "***", "_wpnonce": "__TODO_DYNAMIC__",
             "token": "***", "name": "n", "profile": {"secret": "***"}})"},
        {"a bound session id",
         {"session_id"},
         R"({"session_id": "5f0c2a1e-7d1b", "session": "***", "password": "***", "_wpnonce": "__TODO_DYNAMIC__",
             "token": "***", "name": "n", "profile": {"secret": "***"}})"},
        {"bound credentials stay masked",
         {"password", "_wpnonce", "token", "missing"},
         R"({"session_id": "***", "session": "***", "password": "***", "_wpnonce": "__TODO_DYNAMIC__",
             "token": "***", "name": "n", "profile": {"secret": "***"}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shown_request_fields(fields, c.data_fields), json_text::loads(c.shown));
    }
    const std::vector<std::string> bound = {"session_id"};
    EXPECT_EQ(shown_request_fields(json_text::loads(R"([{"session_id": "a"}])"), bound),
              json_text::loads(R"([{"session_id": "***"}])"));
    EXPECT_EQ(shown_request_fields(nullptr, bound), Json(nullptr));
}

TEST(MaskHeaders, MasksSensitiveValuesKeepingOrder) {
    const Json headers = Json::parse(R"({"Authorization": "Bearer abcdefghijklmnop", "X-Custom": "visible",
        "Cookie": "abcd", "X-Api-Key": "", "Set-Cookie": ["sid=123456", "ab"], "X-Auth-Token": 123456})");
    const Json expected = Json::parse(R"({"Authorization": "Bear***", "X-Custom": "visible",
        "Cookie": "***", "X-Api-Key": "", "Set-Cookie": ["***", "***"], "X-Auth-Token": "***"})");
    EXPECT_EQ(mask_headers(headers), expected);

    const Json pairs = Json::parse(R"([["COOKIE", "session=abcdefghijkl"], ["Accept", "text/html"]])");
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

TEST(MaskText, FormBodiesAndUrlQueries) {
    struct Case {
        const char* name;
        std::string (*masker)(std::string_view);
        const char* input;
        const char* expected;
    };
    const Case cases[] = {
        {"form", mask_form_text, "username=alice&password=hunter22", "username=alice&password=***"},
        {"form long value keeps prefix", mask_form_text, "token=abcdefghijklmnopq&x=1",
         "token=abcd***&x=1"},
        {"form encoded name", mask_form_text, "user%5Fpassword=x&a", "user%5Fpassword=***&a"},
        {"form empty value kept", mask_form_text, "password=&b=2", "password=&b=2"},
        {"form long password has no prefix", mask_form_text, "password=Sup3rSecretPass2024&x=1",
         "password=***&x=1"},
        {"url long password has no prefix", mask_url, "/login?pwd=Sup3rSecretPass2024", "/login?pwd=***"},
        {"not form", mask_form_text, "plain text", "plain text"},
        {"url", mask_url, "/api/x?access_token=abc&page=2#top", "/api/x?access_token=***&page=2#top"},
        {"url without query", mask_url, "https://h/p#f", "https://h/p#f"},
        {"echoed headers", mask_header_lines,
         "POST /cases\r\nX-Access-Token: SUPERSECRETTOKEN-0123\r\nAccept: */*\r\n  cookie:\tsid=1\n",
         "POST /cases\r\nX-Access-Token: SUPE***\r\nAccept: */*\r\n  cookie:\t***\n"},
        {"echoed header, last line", mask_header_lines, "err\nAuthorization: Bearer abc", "err\nAuthorization: ***"},
        {"empty value kept", mask_header_lines, "Token:\nKeyword: x", "Token:\nKeyword: x"},
        {"name with a blank is no header", mask_header_lines, "my token: abc", "my token: abc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.masker(c.input), c.expected);
    }
}

TEST(MaskNamed, PasswordsNeverKeepAPrefix) {
    const std::string long_password = "Sup3rSecretPass2024";  // 19 characters
    const std::string long_token = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.sig";
    const struct {
        const char* name;
        std::string value;
        const char* expected;
    } cases[] = {
        {"password", long_password, "***"},
        {"newPassword", long_password, "***"},
        {"user_passwd", long_password, "***"},
        {"pwd", long_password, "***"},
        {"Pass", long_password, "***"},
        {"accessToken", long_token, "eyJh***"},
        {"x-api-key", long_password, "Sup3***"},
        {"passport_no", long_password, "Sup3***"},
        {"password", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mask_named(c.name, c.value), c.expected);
    }
    EXPECT_TRUE(is_password_name("confirmPassword"));
    EXPECT_FALSE(is_password_name("passport"));
    EXPECT_FALSE(is_password_name("accessToken"));
}

TEST(MaskNamed, LinkValuesAsShown) {
    const struct {
        const char* target;
        const char* source;
        std::string value;
        const char* expected;
    } cases[] = {
        {"password", "password", "Sup3rSecretPass2024", "***"},
        {"pwd", "data.x", "Sup3rSecretPass2024", "***"},
        {"token", "accessToken", "abcdefghijklmnopqrstu", "abcd***"},
        {"Authorization", "x", "Bearer abcdefghijklmnop", "Bear***"},
        {"q", "x", "Bearer abcdefghijklmnop", "Bear***"},
        {"userId", "id", "90817", "90817"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(shown_link_value(c.target, c.source, c.value), c.expected);
    }
}

TEST(MaskNamed, IdsThatCreatesMadeAreShownWhole) {
    const std::string uuid = "ea03c1f2-7b4d-4e8a-9c21-5d6f7a8b9c0d";
    const struct {
        const char* target;
        const char* source;
        std::string value;
        bool created;
        const char* expected;
    } cases[] = {
        {"session_id", "id", uuid, true, "ea03c1f2-7b4d-4e8a-9c21-5d6f7a8b9c0d"},
        {"sessionId", "id", uuid, true, "ea03c1f2-7b4d-4e8a-9c21-5d6f7a8b9c0d"},
        {"session_id", "id", uuid, false, "ea03***"},
        // Credentials stay masked whatever made them.
        {"sessionid", "id", uuid, true, "ea03***"},
        {"token", "id", uuid, true, "ea03***"},
        {"session_id", "token", uuid, true, "ea03***"},
        {"session_id", "id", "Bearer abcdefghijklmnop", true, "Bear***"},
        {"password", "id", uuid, true, "***"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.target) + " " + c.source + (c.created ? " created" : ""));
        EXPECT_EQ(shown_link_value(c.target, c.source, c.value, c.created), c.expected);
    }

    const struct {
        const char* method;
        std::int64_t status;
        const char* field;
        bool expected;
    } sources[] = {
        {"POST", 201, "id", true},     {"put", 200, "data.id", true}, {"PATCH", 200, "result.id", true},
        {"POST", 200, "", true},       {"GET", 200, "id", false},     {"POST", 400, "id", false},
        {"POST", 200, "data", false},  {"POST", 200, "token", false}, {"POST", 201, "req.id", false},
    };
    for (const auto& c : sources) {
        SCOPED_TRACE(std::string(c.method) + " " + c.field);
        EXPECT_EQ(is_created_record_id(c.method, c.status, c.field), c.expected);
    }

    const struct {
        const char* method;
        std::int64_t status;
        bool expected;
    } creates[] = {
        {"POST", 200, true}, {"patch", 299, true}, {"PUT", 204, true},    {"POST", 199, false},
        {"POST", 300, false}, {"DELETE", 200, false}, {"GET", 201, false},
    };
    for (const auto& c : creates) {
        SCOPED_TRACE(std::string(c.method) + " " + std::to_string(c.status));
        EXPECT_EQ(is_create_call(c.method, c.status), c.expected);
    }
}

}  // namespace
TEST(MaskKnownValues, CredentialsAndTokensWhereverTheyStand) {
    const std::vector<std::string> values = {"admin", "demo-pass", "abc", "4b1f0e77c2d94c7fb1a6e0c5d3f2a9b8e7d6c5b4",
                                             "Bearer 4b1f0e77c2d94c7fb1a6e0c5d3f2a9b8e7d6c5b4", "Nr3d-Adm1n!pw",
                                             "p!%+&w", "q\"uote\\d", "ed@example.test"};
    struct Case {
        std::string_view name, text, expected;
    };
    const Case cases[] = {
        {"json body", R"({"username": "admin", "password": "demo-pass"})", R"({"username": "***", "password": "***"})"},
        {"form body", "username=admin&password=demo-pass", "username=***&password=***"},
        {"a user name inside a path stays", "POST /admin-api/login by admin.", "POST /admin-api/login by admin."},
        {"a password glued to letters stays", "xdemo-passy", "xdemo-passy"},
        {"a token anywhere", "HTTP_AUTHORIZATION = 'Token 4b1f0e77c2d94c7fb1a6e0c5d3f2a9b8e7d6c5b4'",
         "HTTP_AUTHORIZATION = 'Token ***'"},
        {"token glued to text", "key=x4b1f0e77c2d94c7fb1a6e0c5d3f2a9b8e7d6c5b4x", "key=x***x"},
        {"short values are left", "abc abc", "abc abc"},
        {"every occurrence", "admin admin", "*** ***"},
        {"nothing known", "plain text", "plain text"},
        {"an URL-encoded password in a form body", "grant_type=password&password=Nr3d-Adm1n%21pw&scope=",
         "grant_type=password&password=***&scope="},
        {"a password of ! % + & in a form body", "username=admin&password=p%21%25%2B%26w", "username=***&password=***"},
        {"and in a query", "GET /x?pw=p%21%25+%26w", "GET /x?pw=p%21%25+%26w"},  // + is not quote_plus of "+"
        {"a JSON-escaped password", R"({"password": "q"uote\d"})", R"({"password": "***"})"},
        {"an URL-encoded user name", "email=ed%40example.test&x=1", "email=***&x=1"},
        {"pytest's shortened token", "assert 'Bearer 4b1f0e77c2d94c7fb1a6e0c5...' == 'x'", "assert '***...' == 'x'"},
        {"a piece from the middle", "...c2d94c7fb1a6e0c5d3f2a9...", "...***..."},
        {"a piece under 16 characters stays", "'4b1f0e77c2d94c7...'", "'4b1f0e77c2d94c7...'"},
        {"two pieces", "4b1f0e77c2d94c7fb...e0c5d3f2a9b8e7d6c5b4", "***...***"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mask_known_values(c.text, values), c.expected);
    }
    EXPECT_EQ(mask_known_values("admin", {}), "admin");
    const Json doc = Json::parse(R"({"a": ["admin", 1, {"b": "pw demo-pass"}], "admin": true})");
    EXPECT_EQ(mask_known_values_in(doc, values), Json::parse(R"({"a": ["***", 1, {"b": "pw ***"}], "admin": true})"));
}

// A user name is masked where it is a whole path segment (/users/alice/), except a route word
// (admin, test, ...) outside a segment that names users: /admin/posts is a route, not the user.
TEST(MaskKnownValues, UserNamesAsPathSegments) {
    const std::vector<std::string> values = {"alice", "admin", "ann.lee@example.test"};
    struct Case {
        std::string_view name, text, expected;
    };
    const Case cases[] = {
        {"a segment between slashes", "GET /users/alice/ 200", "GET /users/***/ 200"},
        {"the last segment, then a query", "http://h/api/team/alice?tab=1", "http://h/api/team/***?tab=1"},
        {"the last segment of a link", R"(<a href="/users/alice">x</a>)", R"(<a href="/users/***">x</a>)"},
        {"the first segment", "/alice/repos", "/***/repos"},
        {"a segment that only starts with it", "/users/alice-old/ /users/alice.json", "/users/alice-old/ /users/alice.json"},
        {"glued to the segment before", "/usersalice/", "/usersalice/"},
        {"a route word as a route", "/admin/posts /api/admin/users", "/admin/posts /api/admin/users"},
        {"a route word after a segment naming users", "/users/admin/ /user/admin/lab /api/accounts/admin",
         "/users/***/ /user/***/lab /api/accounts/***"},
        {"a route word standing alone", "signed in as admin", "signed in as ***"},
        {"an e-mail address as a segment", "/people/ann.lee@example.test/", "/people/***/"},
        {"URL-encoded", "/people/ann.lee%40example.test/", "/people/***/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mask_known_values(c.text, values), c.expected);
    }
}

}  // namespace vexlorin::secrets
