// The sample apps recorded as a user would: headless Chromium through the real proxy of
// `vxl api record start`. These recordings are what the login analysis is tried on.
#include "api/recorder/db.hpp"
#include "core/json_text.hpp"
#include "support/sample_apps.hpp"
#include "support/spa_fixture.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace vexlorin::testing {
namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// A header's value by name in any case; empty when it is absent.
std::string header(const Json& headers, std::string_view name) {
    if (!headers.is_object()) return {};
    for (const auto& [key, value] : headers.items()) {
        if (lower(key) == lower(std::string(name)) && value.is_string()) return value.get<std::string>();
    }
    return {};
}

// One cookie's value in a Cookie request header ("a=1; b=2").
std::string cookie(const db::ApiCallRow& call, std::string_view name) {
    const std::string text = header(call.request_headers, "Cookie");
    const std::string wanted = std::string(name) + "=";
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find(';', at);
        if (end == std::string::npos) end = text.size();
        std::size_t start = text.find_first_not_of(' ', at);
        if (start < end && text.compare(start, wanted.size(), wanted) == 0) {
            return text.substr(start + wanted.size(), end - start - wanted.size());
        }
        at = end + 1;
    }
    return {};
}

std::vector<std::string> calls_as_text(const std::vector<db::ApiCallRow>& calls) {
    std::vector<std::string> out;
    for (const auto& call : calls) out.push_back(fmt::format("{} {} {}", call.method, call.path, call.status_code));
    return out;
}

TEST(SampleAppRecording, JwtRestSignsUpLogsInAndSendsBearer) {
    const auto rest = record_jwt_rest();
    const auto& calls = rest->calls;
    ASSERT_EQ(rest->recording.driven["createdId"], 3);
    EXPECT_EQ(calls_as_text(calls),
              (std::vector<std::string>{"GET / 200", "POST /register 201", "POST /login 400", "POST /login 200",
                                        "GET /posts 200", "POST /posts 201", "GET /posts/3 200", "PATCH /posts/3 200",
                                        "DELETE /posts/3 200", "GET /posts 200"}));
    const auto& registered = calls[1];
    const auto& refused = calls[2];
    const auto& accepted = calls[3];
    EXPECT_EQ(registered.request_body["email"], rest->app.email);
    EXPECT_TRUE(registered.response_body["accessToken"].is_string());
    EXPECT_EQ(refused.response_body, "Incorrect password");
    EXPECT_NE(refused.request_body["password"], rest->app.password);
    EXPECT_EQ(accepted.request_body["password"], rest->app.password);
    EXPECT_EQ(accepted.response_body["user"]["id"], 1);
    const std::string token = accepted.response_body["accessToken"];
    EXPECT_NE(token, registered.response_body["accessToken"]);

    for (std::size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(calls[i].method + " " + calls[i].path);
        EXPECT_EQ(header(calls[i].request_headers, "Authorization"), i >= 4 ? "Bearer " + token : "");
        // Bare JSON: no business-code envelope anywhere.
        EXPECT_FALSE(calls[i].response_body.is_object() && calls[i].response_body.contains("code"));
    }
    EXPECT_EQ(calls[4].response_body[0]["id"], 1);
    EXPECT_EQ(calls[5].response_body["id"], 3);
    EXPECT_EQ(calls[7].request_body, (Json{{"title", "final title"}}));
    EXPECT_EQ(rest->recording.proxy_log.find(token), std::string::npos);
    EXPECT_EQ(rest->recording.proxy_log.find(rest->app.password), std::string::npos);
}

TEST(SampleAppRecording, FormLoginSessionRotatesTheCsrfCookieAtLogin) {
    const auto form = record_form_login(FormLoginStyle::session);
    const auto& calls = form->calls;
    ASSERT_EQ(form->recording.driven["createdId"], 3);
    EXPECT_EQ(calls_as_text(calls),
              (std::vector<std::string>{"GET /accounts/login/ 200", "POST /accounts/login/ 200",
                                        "POST /accounts/login/ 302", "GET /app/ 200", "GET /api/items/ 200",
                                        "POST /api/items/ 201", "GET /api/items/3/ 200", "PATCH /api/items/3/ 200",
                                        "DELETE /api/items/3/ 204", "GET /api/items/ 200"}));
    for (const auto& call : calls) EXPECT_TRUE(call.path.ends_with("/")) << call.path;

    // Before login: the page sets the cookie and renders a masked form of it in a hidden field.
    const auto& login_page = calls[0];
    const std::string first_secret = cookie(calls[1], "csrftoken");
    ASSERT_EQ(first_secret.size(), 32U);
    EXPECT_NE(header(login_page.response_headers, "Set-Cookie").find("csrftoken=" + first_secret), std::string::npos);
    for (const auto* attempt : {&calls[1], &calls[2]}) {
        const std::string field = attempt->request_body.value("csrfmiddlewaretoken", "");
        EXPECT_EQ(field.size(), 64U);
        EXPECT_NE(field, first_secret);
        EXPECT_EQ(attempt->request_content_type.value_or(""), "application/x-www-form-urlencoded");
        EXPECT_EQ(cookie(*attempt, "csrftoken"), first_secret);
    }
    EXPECT_NE(login_page.response_body_text.value_or("").find(
                  "name=\"csrfmiddlewaretoken\" value=\"" + calls[1].request_body["csrfmiddlewaretoken"].get<std::string>()),
              std::string::npos);
    EXPECT_EQ(calls[1].request_body["password"], form->app.password + "-wrong");
    EXPECT_EQ(calls[2].request_body["password"], form->app.password);
    EXPECT_EQ(header(calls[2].response_headers, "Location"), "/app/");

    // After login: a new secret and a session; changing calls send the current cookie as X-CSRFToken.
    const std::string rotated = cookie(calls[3], "csrftoken");
    EXPECT_EQ(rotated.size(), 32U);
    EXPECT_NE(rotated, first_secret);
    EXPECT_FALSE(cookie(calls[3], "sessionid").empty());
    EXPECT_TRUE(cookie(calls[2], "sessionid").empty());
    for (std::size_t i = 4; i < calls.size(); ++i) {
        SCOPED_TRACE(calls[i].method + " " + calls[i].path);
        EXPECT_EQ(cookie(calls[i], "csrftoken"), rotated);
        EXPECT_EQ(header(calls[i].request_headers, "X-CSRFToken"), calls[i].method == "GET" ? "" : rotated);
        EXPECT_EQ(header(calls[i].request_headers, "Authorization"), "");
    }
    // The browser's navigation headers on the form posts.
    EXPECT_TRUE(header(calls[2].request_headers, "Accept").starts_with("text/html"));
    EXPECT_FALSE(header(calls[2].request_headers, "Origin").empty());
    EXPECT_EQ(form->recording.proxy_log.find(form->app.password), std::string::npos);
}

TEST(SampleAppRecording, FormLoginTokenSendsTheKeyAsTokenAuth) {
    const auto form = record_form_login(FormLoginStyle::token);
    const auto& calls = form->calls;
    EXPECT_EQ(calls_as_text(calls),
              (std::vector<std::string>{"GET /token/ 200", "POST /api/token/ 400", "POST /api/token/ 200",
                                        "GET /api/items/ 200", "POST /api/items/ 201", "GET /api/items/3/ 200",
                                        "PATCH /api/items/3/ 200", "DELETE /api/items/3/ 204", "GET /api/items/ 200"}));
    EXPECT_EQ(calls[1].response_body["non_field_errors"][0], "Unable to log in with provided credentials.");
    const std::string key = calls[2].response_body["token"];
    EXPECT_EQ(calls[2].response_body, (Json{{"token", key}}));
    for (std::size_t i = 3; i < calls.size(); ++i) {
        SCOPED_TRACE(calls[i].method + " " + calls[i].path);
        EXPECT_EQ(header(calls[i].request_headers, "Authorization"), "Token " + key);
        EXPECT_EQ(header(calls[i].request_headers, "X-CSRFToken"), "");
    }
}

TEST(SampleAppRecording, SpaAdminTrackerOutnumbersTheBusinessCalls) {
    const RecordedSpaAdmin spa(Tracker::on);
    const std::string tracker_host = spa.app.tracker_origin().substr(std::string("http://").size());
    std::vector<std::string> tracked;
    int business = 0;
    int with_code_zero = 0;
    int json_answers = 0;
    for (const auto& call : spa.calls) {
        if (!call.response_body.is_null()) ++json_answers;
        if (call.host == tracker_host) {
            tracked.push_back(fmt::format("{} {} {}", call.method, call.path, call.status_code));
            EXPECT_TRUE(call.response_body.is_object());
            EXPECT_FALSE(call.response_body.contains("code"));
        } else if (call.response_body.is_object() && call.response_body.contains("code")) {
            ++business;
            if (call.response_body["code"] == 0) ++with_code_zero;
        }
    }
    ASSERT_EQ(tracked.size(), 7U);
    EXPECT_EQ(tracked[0], "GET /config.json 200");
    EXPECT_EQ(std::count(tracked.begin(), tracked.end(), "POST /v1/events 200"), 6);
    EXPECT_EQ(business, 11);
    // Counted over every JSON answer, business code 0 falls under the 0.7 a contract needs.
    EXPECT_EQ(with_code_zero, 10);
    EXPECT_LT(static_cast<double>(with_code_zero) / json_answers, 0.7) << json_answers;
}

}  // namespace
}  // namespace vexlorin::testing
