/*
 * Checks what a request means beyond its wire form: the method once an override is applied,
 * whether it is a WebSocket upgrade, and whether a parameter only defeats caching. The inputs are
 * plain values and JSON mappings, with no server involved. Header names go through both the method
 * and the upgrade functions, because the two are held to the same matching rules.
 */
#include "api/common/request_semantics.hpp"

#include "core/json_text.hpp"

#include <gtest/gtest.h>

namespace vexlorin::request_semantics {
namespace {

// A header goes before the form's _method field, and an override counts only on a POST. An
// override to TRACE or to empty text leaves POST in place. The result is upper case whatever the
// input: " put " is trimmed and becomes PUT. Headers that are not a mapping are treated as holding
// no override.
TEST(EffectiveMethod, APostStandsForTheMethodItsOverrideNames) {
    struct Case {
        const char* name;
        std::string method;
        Json headers;
        Json form;
        std::string expected;
    };
    const Case cases[] = {
        {"plain post", "POST", Json::object(), nullptr, "POST"},
        {"lower-case wire method", "post", Json::object(), nullptr, "POST"},
        {"override header", "POST", Json{{"X-HTTP-Method-Override", "DELETE"}}, nullptr, "DELETE"},
        {"any letter case, value trimmed", "POST", Json{{"x-http-method-override", " put "}}, nullptr, "PUT"},
        {"X-HTTP-Method", "POST", Json{{"X-HTTP-Method", "PATCH"}}, nullptr, "PATCH"},
        {"X-Method-Override", "POST", Json{{"X-Method-Override", "DELETE"}}, nullptr, "DELETE"},
        {"form _method field", "POST", Json::object(), Json{{"_method", "DELETE"}, {"title", "x"}}, "DELETE"},
        {"header before field", "POST", Json{{"X-HTTP-Method-Override", "PUT"}}, Json{{"_method", "DELETE"}}, "PUT"},
        {"an unknown method is ignored", "POST", Json{{"X-HTTP-Method-Override", "TRACE"}}, nullptr, "POST"},
        {"an empty override is ignored", "POST", Json{{"X-HTTP-Method-Override", ""}}, nullptr, "POST"},
        {"only a POST is overridden", "GET", Json{{"X-HTTP-Method-Override", "DELETE"}}, nullptr, "GET"},
        {"headers not a mapping", "POST", Json::array(), nullptr, "POST"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(effective_method(c.method, c.headers, c.form), c.expected);
    }
    EXPECT_TRUE(is_form_content_type("application/x-www-form-urlencoded; charset=UTF-8"));
    EXPECT_TRUE(is_form_content_type("multipart/form-data; boundary=x"));
    EXPECT_FALSE(is_form_content_type("application/json"));
}

// Status 101 is enough without headers. Otherwise the Upgrade header must name websocket, and then
// the status does not matter, so 400 and 0 still count. Another protocol such as h2c does not, and
// null headers give false rather than an error.
TEST(WebsocketUpgrade, AnsweredOneOhOneOrAskedForByHeader) {
    EXPECT_TRUE(is_websocket_upgrade(101, Json::object()));
    EXPECT_TRUE(is_websocket_upgrade(400, Json{{"upgrade", "WebSocket"}}));
    EXPECT_TRUE(is_websocket_upgrade(0, Json{{"Upgrade", "websocket"}}));
    EXPECT_FALSE(is_websocket_upgrade(200, Json{{"Connection", "keep-alive"}}));
    EXPECT_FALSE(is_websocket_upgrade(200, Json{{"Upgrade", "h2c"}}));
    EXPECT_FALSE(is_websocket_upgrade(200, nullptr));
}

// Header names are matched in any letter case with the blanks around them ignored (Python's
// str.strip() blanks), and otherwise exactly.
TEST(RequestHeaders, NamesMatchInAnyCaseWithTheBlanksAroundThemIgnored) {
    const struct {
        const char* why;
        std::string override_name;
        std::string upgrade_name;
        bool matches;
    } cases[] = {
        {"as sent", "X-HTTP-Method-Override", "Upgrade", true},
        {"lower case", "x-http-method-override", "upgrade", true},
        {"upper case", "X-HTTP-METHOD-OVERRIDE", "UPGRADE", true},
        {"blanks around", " X-HTTP-Method-Override\t", "\tupgrade \r\n", true},
        {"Unicode blanks around", "\u00A0X-Method-Override\u3000", "\u2028Upgrade\u00A0", true},
        {"a longer name", "X-HTTP-Method-Overrides", "Upgrade-Insecure-Requests", false},
        {"a shorter name", "X-HTTP-Method-Overrid", "Upgrad", false},
        {"a blank inside", "X-HTTP-Method Override", "Up grade", false},
        {"underscores for dashes", "X_HTTP_Method_Override", "_upgrade", false},
        {"a zero-width space is no blank", "\u200BX-HTTP-Method-Override", "\u200BUpgrade", false},
        {"a non-ASCII letter", "X-HTTP-Method-\uFF2Fverride", "\uFF35pgrade", false},
        {"empty", "", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The override value is lower case, so a match shows as DELETE and a miss leaves POST.
        EXPECT_EQ(effective_method("POST", Json{{c.override_name, "delete"}}, nullptr), c.matches ? "DELETE" : "POST");
        // Connection: Upgrade is present in every row, so the false rows also show that it does
        // not suffice without a matching Upgrade header. The padded, mixed-case value must itself
        // be trimmed and compared without regard to case.
        EXPECT_EQ(is_websocket_upgrade(200, Json{{"Connection", "Upgrade"}, {c.upgrade_name, " WebSocket "}}),
                  c.matches);
    }
}

// Name and value must both fit. The bare underscore takes any digits, even 42, while t needs a
// number large enough to be a time: 1766822400123 passes and 15 does not. createdAfter with that
// same large value stays a real parameter because of its name.
TEST(CacheBuster, OnlyTimeValuesUnderCacheBusterNames) {
    struct Case {
        const char* name;
        std::string param;
        Json value;
        bool expected;
    };
    const Case cases[] = {
        {"jQuery millis", "_", "1766822400123", true},
        {"underscore with any digits", "_", "42", true},
        {"underscore with a number", "_", 1766822400123, true},
        {"underscore with a word", "_", "abc", false},
        {"t in millis", "t", "1766822400123", true},
        {"timestamp in seconds", "timestamp", 1766822400, true},
        {"ExtJS _dc", "_dc", "1766822400123", true},
        {"t holding a small number", "t", "15", false},
        {"a business name with a time", "createdAfter", "1766822400123", false},
        {"interval stays", "interval", "15", false},
        {"empty", "_", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_cache_buster(c.param, c.value), c.expected);
    }
}

}  // namespace
}  // namespace vexlorin::request_semantics
