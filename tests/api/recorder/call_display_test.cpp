/*
 * Checks that values sent under session-bound names, such as nonces and CSRF tokens, are masked
 * when recorded calls are displayed. session_bound_values gathers them from a list of calls, and
 * call_detail_text and masked_call then replace them wherever they occur. A value is therefore
 * learned from the request that sends it and hidden in the page that showed it earlier.
 */
#include "api/recorder/call_display.hpp"

#include "core/json_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexlorin::call_display {
namespace {

// A page that renders a per-session value into its script and a hidden field, as admin pages do.
db::ApiCallRow page(const std::string& secret) {
    // The secret stands under names that do not give it away to a simple name check, in a script
    // call and in a field named "_f".
    const std::string html = "<script>createNonceMiddleware( \"" + secret + "\" );</script>\n"
                             "<input type=\"hidden\" name=\"_f\" value=\"" + secret + "\">\n";
    return {.id = 1, .session_id = 1, .seq = 1, .method = "GET", .host = "127.0.0.1:8000", .path = "/admin/",
            .query_params = Json::object(), .request_headers = Json{{"Accept", "text/html"}}, .status_code = 200,
            .response_body = html, .response_body_text = html, .response_headers = Json{{"Content-Type", "text/html"}},
            .content_type = "text/html"};
}

db::ApiCallRow sender(Json headers, Json query, Json body, std::optional<std::string> body_text = std::nullopt) {
    return {.id = 2, .session_id = 1, .seq = 2, .method = "POST", .host = "127.0.0.1:8000", .path = "/rest/posts",
            .query_params = std::move(query), .request_headers = std::move(headers),
            .request_body = std::move(body), .request_body_text = std::move(body_text), .status_code = 200,
            .response_body = Json::object(), .response_headers = Json::object()};
}

TEST(CallDisplay, ValuesSentUnderSessionBoundNamesAreMaskedWhereAPageShowsThem) {
    const std::string secret = "065f6bc5e1";
    struct Case {
        const char* name;
        db::ApiCallRow call;
    };
    // Each row sends the same secret from a different place, so a place that is not searched fails
    // under its own name. In "form body text" the parsed body is null and only the raw text holds
    // the value.
    const Case cases[] = {
        {"header", sender(Json{{"X-Blog-Nonce", secret}}, Json::object(), Json::object())},
        {"header list", sender(Json{{"X-CSRFToken", Json::array({secret})}}, Json::object(), Json::object())},
        {"query parameter", sender(Json::object(), Json{{"_wpnonce", secret}}, Json::object())},
        {"nested JSON field", sender(Json::object(), Json::object(), Json{{"meta", {{"csrf_token", secret}}}})},
        {"form body", sender(Json::object(), Json::object(), "title=x&_xsrf=" + secret)},
        {"form body text", sender(Json::object(), Json::object(), Json(nullptr), "a=1&_blognonce=" + secret)},
        {"cookie", sender(Json{{"Cookie", "sid=abc123456; _xsrf=" + secret}}, Json::object(), Json::object())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<db::ApiCallRow> calls = {page(secret), c.call};
        // The values must be collected over all calls first, because the page alone does not show
        // which of its strings is the secret.
        const std::vector<std::string> known = session_bound_values(calls);
        EXPECT_NE(std::find(known.begin(), known.end(), secret), known.end());
        const std::string shown = call_detail_text(calls[0], known);
        EXPECT_EQ(shown.find(secret), std::string::npos) << shown;
        EXPECT_NE(shown.find("createNonceMiddleware( \"***\" );"), std::string::npos) << shown;
        EXPECT_NE(shown.find("value=\"***\">"), std::string::npos) << shown;
        EXPECT_EQ(json_text::dumps_line(masked_call(calls[0], known)).find(secret), std::string::npos);
        EXPECT_EQ(json_text::dumps_line(masked_call(calls[1], known)).find(secret), std::string::npos);
        EXPECT_EQ(call_detail_text(calls[1], known).find(secret), std::string::npos);
    }
}

TEST(CallDisplay, OnlySessionBoundValuesAreKnownAndTheRestShowsAsBefore) {
    // Ordinary fields, placeholders and other sessions' names give no known value; a page shown
    // without known values is the same text as before.
    const std::vector<db::ApiCallRow> calls = {
        page("065f6bc5e1"),
        sender(Json{{"X-Request-Id", "req-12345678"}, {"Cookie", "sid=abc123456"}}, Json{{"page", "12345"}},
               Json{{"title", "hello world"}, {"nonce_step", "__TODO_DYNAMIC__"}}, "title=hello+world")};
    // The page shows its value, but no request sends it, so it is not known and stays visible. The
    // nonce_step field has a fitting name but holds only a placeholder.
    EXPECT_EQ(session_bound_values(calls), std::vector<std::string>{});
    EXPECT_EQ(call_detail_text(calls[0], session_bound_values(calls)), call_detail_text(calls[0]));
    EXPECT_NE(call_detail_text(calls[0]).find("065f6bc5e1"), std::string::npos);
    // A known value changes nothing but itself.
    const std::string masked = call_detail_text(calls[0], {"065f6bc5e1"});
    std::string expected = call_detail_text(calls[0]);
    // Builds the expected text by hand; 10 is the length of the value. The loop ends because "***"
    // does not contain it.
    for (std::size_t at; (at = expected.find("065f6bc5e1")) != std::string::npos;) expected.replace(at, 10, "***");
    EXPECT_EQ(masked, expected);
}

}  // namespace
}  // namespace vexlorin::call_display
