#include "api/analyzer/signon/signon_probe.hpp"

#include "api/common/leaf_walker.hpp"
#include "core/errors.hpp"
#include "core/json_text.hpp"
#include "core/text.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexlorin::signon_probe {
namespace {

using testing::TempDir;

Json j(std::string_view text) { return json_text::loads(text); }

std::vector<std::string> texts(const Json& list) { return list.get<std::vector<std::string>>(); }

constexpr std::string_view JSON_TYPE = "application/json";
constexpr std::string_view FORM_TYPE = "application/x-www-form-urlencoded";

db::ApiCallRow post(std::string path, std::string_view content_type, Json body = nullptr, std::int64_t status = 200) {
    return {.method = "POST",
            .host = "app.example.com",
            .path = std::move(path),
            .request_content_type = std::string(content_type),
            .request_body = std::move(body),
            .status_code = status};
}

db::ApiCallRow get(std::string path, std::int64_t seq = 0, std::string host = "app.example.com") {
    return {.seq = seq, .method = "GET", .host = std::move(host), .path = std::move(path), .status_code = 200};
}

// ---- login call recognition ----

TEST(SignonProbeRecognition, JsonLoginTest) {
    struct Case {
        std::string name;
        db::ApiCallRow call;
        std::vector<std::string> reasons;  // empty: rejected
    };
    const std::vector<Case> cases = {
        {"credential fields, empty password", post("/api/data", JSON_TYPE, j(R"({"username": "a", "password": ""})")),
         {"request body contains `username` and `password`"}},
        {"keys in recorded case", post("/x", "application/vnd.api+json", j(R"({"userName": "a", "Pwd": "b"})")),
         {"request body contains `userName` and `Pwd`"}},
        {"list body on a login path", post("/api/auth/login", JSON_TYPE, j("[1, 2]")),
         {"login-like path with JSON request body"}},
        {"text body on a login path", post("/Auth/SignIn", "application/json;charset=UTF-8", Json("a=b")),
         {"login-like path with JSON request body"}},
        {"401 is still a login", post("/login", JSON_TYPE, nullptr, 401), {"login-like path with JSON request body"}},
        {"only a user field", post("/api/orders", JSON_TYPE, j(R"({"user": "a"})")), {}},
        {"form content type", post("/login", FORM_TYPE, j(R"({"username": "a", "password": "b"})")), {}},
        {"lower-case method", [] { auto c = post("/login", JSON_TYPE); c.method = "post"; return c; }(),
         {"login-like path with JSON request body"}},
        {"GET", [] { auto c = post("/login", JSON_TYPE); c.method = "GET"; return c; }(), {}},
        {"j_username is listed", post("/x", JSON_TYPE, j(R"({"j_username": "a", "j_password": "b"})")),
         {"request body contains `j_username` and `j_password`"}},
        {"a name that merely starts like one matches nothing",
         post("/x", JSON_TYPE, j(R"({"login_hint": "a", "passenger": "b"})")), {}},
        {"content type from the headers",
         [] {
             auto c = post("/oauth/token", "");
             c.request_content_type.reset();
             c.request_headers = j(R"({"Content-Type": "application/json"})");
             return c;
         }(),
         {"login-like path with JSON request body"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LoginVerdict verdict = _is_json_login_call(c.call);
        EXPECT_EQ(verdict.accepted, !c.reasons.empty());
        EXPECT_EQ(verdict.reasons, c.reasons);
    }
}

TEST(SignonProbeRecognition, FormLoginTest) {
    struct Case {
        std::string name;
        std::vector<db::ApiCallRow> before;
        db::ApiCallRow call;
        std::vector<std::string> reasons;
    };
    const auto form = [](std::string path, std::int64_t status) {
        auto c = post(std::move(path), "application/x-www-form-urlencoded; charset=UTF-8", nullptr, status);
        c.seq = 5;
        return c;
    };
    const std::vector<Case> cases = {
        {"path, redirect and page", {get("/login", 3)}, form("/doLogin", 302),
         {"form-urlencoded POST to login-like path `/doLogin`", "response status 302 indicates redirect after login",
          "preceded by login page `/login`"}},
        {"nearest page wins", {get("/sign_in", 1), get("/signin", 2)}, form("/api/save", 200),
         {"preceded by login page `/signin`"}},
        {"no signal", {}, form("/api/save", 200), {}},
        {"a password grant's credential fields",
         {},
         [&] {
             auto c = form("/auth/token", 200);
             c.request_body = j(R"({"grant_type": "password", "username": "u", "password": "p", "client_id": "c"})");
             return c;
         }(),
         {"form body contains `username` and `password`"}},
        {"a user name alone is no login",
         {},
         [&] {
             auto c = form("/api/users", 200);
             c.request_body = j(R"({"username": "u", "email": "e"})");
             return c;
         }(),
         {}},
        {"399 is a redirect", {}, form("/api/save", 399), {"response status 399 indicates redirect after login"}},
        {"400 is not", {}, form("/api/save", 400), {}},
        {"300 is", {}, form("/api/orders", 300), {"response status 300 indicates redirect after login"}},
        {"401 on a login path", {}, form("/login", 401), {"form-urlencoded POST to login-like path `/login`"}},
        {"page on another host or same seq", {get("/login", 2, "other.example.com"), get("/login", 5)},
         form("/api/save", 200), {}},
        {"page must be GET exactly", {[] { auto c = get("/login", 2); c.method = "get"; return c; }()},
         form("/api/save", 200), {}},
        {"JSON is not a form", {}, post("/login", JSON_TYPE), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<db::ApiCallRow> calls = c.before;
        calls.push_back(c.call);
        const LoginVerdict verdict = _is_form_login_call(calls.back(), calls);
        EXPECT_EQ(verdict.accepted, !c.reasons.empty());
        EXPECT_EQ(verdict.reasons, c.reasons);
        const db::ApiCallRow* page = _find_previous_login_page(calls, calls.back());
        EXPECT_EQ(LoginPageIndex(calls).previous(calls.back().host, calls.back().seq), page);
    }
}

TEST(SignonProbeRecognition, CredentialFieldsUnderOtherNames) {
    struct Case {
        const char* body;
        const char* username_key;  // "" when none is found
        const char* password_key;
    };
    const Case cases[] = {
        {R"({"log": "a", "pwd": "p", "testcookie": "1"})", "log", "pwd"},
        {R"({"user_login": "a", "user_pass": "p"})", "user_login", "user_pass"},
        {R"({"j_username": "a", "j_password": "p"})", "j_username", "j_password"},
        {R"({"user[login]": "a", "user[password]": "p"})", "user[login]", "user[password]"},
        {R"({"session[email]": "a", "session[password]": "p"})", "session[email]", "session[password]"},
        {R"({"user_name": "a", "pass": "p"})", "user_name", "pass"},
        {R"({"_xsrf": "x", "password": "p"})", "", "password"},
        {R"({"login_hint": "a", "passenger": "p"})", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const auto username = _find_body_field(j(c.body), _USERNAME_KEYS);
        const auto password = _find_body_field(j(c.body), _PASSWORD_KEYS);
        EXPECT_EQ(username ? username->key : "", c.username_key);
        EXPECT_EQ(password ? password->key : "", c.password_key);
    }
}

TEST(SignonProbeRecognition, BodyFieldsAndPaths) {
    const auto hit = _find_body_field(j(R"({"email": "e", "username": "u", "pwd": null})"), _USERNAME_KEYS);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->key, "email");  // body order, not key order
    const auto empty_hit = _find_body_field(j(R"({"email": "e", "pwd": null})"), _PASSWORD_KEYS);
    ASSERT_TRUE(empty_hit);
    EXPECT_EQ(empty_hit->key, "pwd");
    EXPECT_TRUE(empty_hit->value.is_null());
    EXPECT_FALSE(_find_body_field(j(R"([{"username": "u"}])"), _USERNAME_KEYS));
    EXPECT_FALSE(_find_body_field(j(R"({"nested": {"username": "u"}})"), _USERNAME_KEYS));

    struct Case {
        std::string name;
        std::string body;
        std::optional<std::string> path;
    };
    const std::array<std::string_view, 1> token = {"token"};
    const std::vector<Case> cases = {
        {"nested", R"({"code": 0, "data": {"token": "t"}})", "data.token"},
        {"list of mappings", R"({"data": [{"token": "a"}, {"token": "b"}]})", "data.token"},
        {"shallow wins", R"({"data": {"token": "t"}, "token": "u"})", "token"},
        {"top-level list", R"([{"token": "a"}])", "token"},
        {"list of texts", R"(["token"])", std::nullopt},
        {"empty mapping", R"({})", std::nullopt},
        {"deep", R"({"a": [{"b": {"c": {"Token": 1}}}]})", "a.b.c.Token"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(_find_body_path(j(c.body), token), c.path);
    }
}

TEST(SignonProbeRecognition, BaseUrlsAndContentType) {
    db::ApiCallRow call = get("/x");
    call.host = "app.example.com:8443";
    call.scheme = "https";
    EXPECT_EQ(_call_base_url(call), "https://app.example.com:8443");
    EXPECT_EQ(_call_base_url(db::ApiCallRow{.scheme = ""}), "http:");

    db::ApiCallRow typed = post("/x", "");
    typed.request_content_type.reset();
    typed.request_headers = j(R"({" Content-Type": "text/plain", "content-type": "application/x-www-form-urlencoded; charset=UTF-8"})");
    EXPECT_EQ(_request_content_type(typed), "application/x-www-form-urlencoded; charset=UTF-8");
    typed.request_headers = j(R"({" Content-Type": "text/plain"})");
    EXPECT_EQ(_request_content_type(typed), "");

    const std::vector<db::ApiCallRow> calls = {get("/api/users/list")};
    const db::SessionRow with_slash{.base_url = "https://shop.example.com/"};
    EXPECT_EQ(_guess_global_base_url(with_slash, calls), "https://shop.example.com");
    const db::SessionRow third_party{.base_url = "https://www.google-analytics.com"};
    EXPECT_EQ(_guess_global_base_url(third_party, calls), "http://app.example.com");
    EXPECT_EQ(_guess_global_base_url(third_party, {}), "https://www.google-analytics.com");
    EXPECT_EQ(_guess_global_base_url(std::nullopt, {}), "");
}

// ---- CSRF detection and login-step headers ----

TEST(SignonProbeCsrf, CsrfCallsAndHints) {
    struct Case {
        std::string name;
        db::ApiCallRow call;
        std::vector<std::string> reasons;
        std::optional<std::string> hint_name;
        std::optional<std::string> hint_value;
    };
    const auto with = [](std::string path, std::int64_t status, Json headers, std::string html) {
        db::ApiCallRow c = get(std::move(path));
        c.status_code = status;
        c.response_headers = std::move(headers);
        if (!html.empty()) c.response_body_text = std::move(html);
        return c;
    };
    const std::vector<Case> cases = {
        {"csrf path", with("/api/csrf", 200, nullptr, ""), {"path contains csrf keyword `/api/csrf`"}, {}, {}},
        {"error status", with("/api/csrf", 403, j(R"({"X-CSRF-TOKEN": "v"})"), ""), {}, "X-CSRF-TOKEN", "v"},
        {"response header", with("/api/profile", 200, j(R"({"X-CSRF-TOKEN": "abc"})"), ""),
         {"response contains csrf token hint `X-CSRF-TOKEN`"}, "X-CSRF-TOKEN", "abc"},
        {"both, path first", with("/xsrf-token", 204, j(R"({"x-xsrf-token": "abc"})"), ""),
         {"path contains csrf keyword `/xsrf-token`", "response contains csrf token hint `x-xsrf-token`"},
         "x-xsrf-token", "abc"},
        {"header with several values", with("/p", 200, j(R"({"X-Csrftoken": ["a", "b"]})"), ""),
         {"response contains csrf token hint `X-Csrftoken`"}, "X-Csrftoken", std::nullopt},
        {"cookie named XSRF-TOKEN is no hint", with("/p", 200, j(R"({"Set-Cookie": "XSRF-TOKEN=abc"})"), ""), {}, {},
         {}},
        {"meta element", with("/page", 200, nullptr, "<html><META name='csrf-token' content='abc'></html>"),
         {"response contains csrf token hint `csrf-token`"}, "csrf-token", "abc"},
        {"meta with content first", with("/page", 200, nullptr, R"(<meta content="abc" name="csrf-token">)"), {}, {},
         {}},
        {"hidden input",
         with("/page", 200, nullptr, R"(<input type="hidden" name="authenticity_token" value="t0k">)"),
         {"response contains csrf token hint `authenticity_token`"}, "authenticity_token", "t0k"},
        {"hidden input named _token", with("/page", 200, nullptr, R"(<input type="hidden" name="_token" value="t">)"),
         {}, {}, {}},
        {"hidden input value before name",
         with("/page", 200, nullptr, R"(<input type="hidden" value="t" name="csrf_token">)"), {}, {}, {}},
        {"header beats meta", with("/p", 200, j(R"({"X-XSRF-Token": "h"})"), R"(<meta name="csrf-token" content="m">)"),
         {"response contains csrf token hint `X-XSRF-Token`"}, "X-XSRF-Token", "h"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(_is_csrf_call(c.call), c.reasons);
        const TokenHint hint = _find_csrf_token_hints(c.call);
        EXPECT_EQ(hint.name, c.hint_name);
        EXPECT_EQ(hint.value, c.hint_value);
    }
}

TEST(SignonProbeCsrf, BusinessHeaderAndLoginStepHeaders) {
    std::vector<db::ApiCallRow> calls = {get("/a", 1), get("/b", 2), get("/c", 3), get("/d", 4)};
    calls[0].request_headers = j(R"({"X-CSRF-Token": "own"})");
    calls[1].request_headers = Json("not decoded");
    calls[2].request_headers = j(R"({"Accept": "*/*", "x-Xsrf-Token": "t"})");
    calls[3].request_headers = j(R"({"X-CSRF-Token": "t"})");
    EXPECT_EQ(_find_csrf_header_in_business_requests(calls, 1), "x-Xsrf-Token");
    EXPECT_EQ(_find_csrf_header_in_business_requests(calls, 4), std::nullopt);

    db::ApiCallRow login = post("/login", JSON_TYPE);
    login.request_headers = j(R"({" Origin ": ["https://app.example.com", "https://b"], "Referer": "https://app.example.com/login",
        "X-XSRF-TOKEN": "tok", "Content-Type": "application/json", "Cookie": "sid=1", "Authorization": "Bearer x",
        "X-Csrf-Empty": ""})");
    EXPECT_EQ(_login_step_headers(login),
              j(R"({"Origin": "https://app.example.com", "Referer": "https://app.example.com/login", "X-XSRF-TOKEN": "tok"})"));
    login.request_headers = Json::object({{"Referer", std::string(513, 'r')}, {"Origin", std::string(512, 'o')}});
    EXPECT_EQ(_login_step_headers(login), Json::object({{"Origin", std::string(512, 'o')}}));
    login.request_headers = Json("text");
    EXPECT_EQ(_login_step_headers(login), Json::object());
}

// ---- per-session values fetched again ----

TEST(SignonProbeSessionValues, ValuePatternsFindTheValueFirst) {
    struct Case {
        std::string name;
        std::string body;
        std::string value;
        std::optional<std::string> pattern;
    };
    const std::vector<Case> cases = {
        {"script argument read from its name",
         "<script>var a = \"x1\";\napi.use(api.createNonceMiddleware( \"9f8e7d6c5b\" ));</script>", "9f8e7d6c5b",
         R"re(api\.createNonceMiddleware\(\ "([A-Za-z0-9]+)")re"},
        {"settings object", R"(<script>window.cfg = {"root": "/rest/", "nonce": "ab-12_cd"};</script>)", "ab-12_cd",
         R"re(nonce":\ "([A-Za-z0-9\-_]+)")re"},
        {"value at the very end", "token=zz9", "zz9", R"re(token=([A-Za-z0-9]+))re"},
        {"value not in the text", "<p>nothing</p>", "9f8e7d6c5b", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(_value_pattern(c.body, c.value), c.pattern);
    }
}

TEST(SignonProbeSessionValues, HeadersAreTracedToWhereTheyCameFrom) {
    const auto page = [](std::int64_t seq, std::string path, Json headers, std::string body_text, Json body = nullptr) {
        db::ApiCallRow c = get(std::move(path), seq);
        c.id = seq;
        c.response_headers = std::move(headers);
        c.response_body = std::move(body);
        if (!body_text.empty()) c.response_body_text = std::move(body_text);
        c.request_headers = j(R"({"Accept": "text/html,*/*;q=0.8"})");
        return c;
    };
    const auto using_header = [](std::int64_t seq, std::string header, std::string value) {
        db::ApiCallRow c = get("/rest/posts", seq);
        c.request_headers = Json::object({{std::move(header), std::move(value)}, {"Accept", "application/json"}});
        return c;
    };
    struct Case {
        std::string name;
        db::ApiCallRow source;
        std::string header;
        Json extract;  // null: unresolved
    };
    const std::vector<Case> cases = {
        {"JSON body", page(3, "/rest/nonce", nullptr, "", j(R"({"data": {"nonce": "n0nce1"}})")), "X-Nonce",
         j(R"({"from": "body", "name": "data.nonce"})")},
        {"JSON body two levels down", page(3, "/rest/me", nullptr, "", j(R"({"data": {"csrf": {"token": "n0nce1"}}})")),
         "X-CSRF-Token", j(R"({"from": "body", "name": "data.csrf.token"})")},
        {"JSON list item", page(3, "/rest/me", nullptr, "", j(R"({"meta": {"keys": [{"v": "x"}, {"v": "n0nce1"}]}})")),
         "X-Nonce", j(R"({"from": "body", "name": "meta.keys.1.v"})")},
        {"a member named with a dot is passed over",
         page(3, "/rest/me", nullptr, "", j(R"({"a.b": "n0nce1", "meta": {"nonce": "n0nce1"}})")), "X-Nonce",
         j(R"({"from": "body", "name": "meta.nonce"})")},
        {"answer header", page(3, "/admin/", j(R"({"X-Next-Nonce": "n0nce1"})"), ""), "X-Nonce",
         j(R"({"from": "header", "name": "X-Next-Nonce"})")},
        {"cookie", page(3, "/admin/", j(R"({"Set-Cookie": "nc=n0nce1; Path=/"})"), ""), "X-Nonce",
         j(R"({"from": "cookie", "name": "nc"})")},
        {"meta element", page(3, "/admin/", nullptr, R"(<meta name="api-nonce" content="n0nce1">)"), "X-Nonce",
         j(R"({"from": "html", "name": "api-nonce"})")},
        {"script text", page(3, "/admin/", nullptr, R"(<script>boot({nonce: 'n0nce1'})</script>)"), "X-WP-Nonce",
         j(R"({"from": "pattern", "name": "nonce:\\ '([A-Za-z0-9]+)'"})")},
        {"a CSRF header from a hidden input", page(3, "/admin/", nullptr,
                                                   R"(<input type="hidden" name="_csrf" value="n0nce1">)"),
         "X-CSRF-Token", j(R"({"from": "html", "name": "_csrf"})")},
        {"nowhere", page(3, "/admin/", nullptr, "<p>no value</p>"), "X-Nonce", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<db::ApiCallRow> calls = {post("/login", FORM_TYPE), c.source,
                                                   using_header(4, c.header, "n0nce1"),
                                                   using_header(5, c.header, "n0nce1")};
        const SessionValueSteps traced = _trace_session_values(calls, 1, {}, "http://app.example.com");
        if (c.extract.is_null()) {
            EXPECT_TRUE(traced.steps.empty()) << traced.steps.dump();
            EXPECT_EQ(traced.unresolved, std::vector<std::string>{c.header});
            continue;
        }
        ASSERT_EQ(traced.steps.size(), 1U);
        const Json& step = traced.steps[0];
        EXPECT_EQ(step["name"], c.header == "X-CSRF-Token" ? "csrf" : "nonce");
        EXPECT_EQ(step["path"], c.source.path);
        EXPECT_EQ(step["call_id"], 3);
        EXPECT_EQ(step["extract"], c.extract);
        if (c.extract["from"] == "body") {
            // The path reads back the value by the runtime's one dotted-path reader.
            const Json* found = leaf_walker::value_at_path(c.source.response_body, c.extract["name"].get<std::string>());
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(*found, "n0nce1");
        }
        EXPECT_EQ(step["inject_as"], (Json{{"header", c.header}}));
        const bool reads_page = c.extract["from"] == "html" || c.extract["from"] == "pattern";
        EXPECT_EQ(step.value("headers", Json()), reads_page ? j(R"({"Accept": "text/html,*/*;q=0.8"})") : Json())
            << step.dump();
        EXPECT_TRUE(traced.unresolved.empty());
        // A header a step or csrf_cookie already fills is left to it.
        EXPECT_TRUE(_trace_session_values(calls, 1, {text::lower(c.header)}, "").steps.empty());
    }
}

TEST(SignonProbeSessionValues, BodyFieldsAndQueryParametersAreTracedAsTheCallsSentThem) {
    db::ApiCallRow page = get("/admin/posts", 3);
    page.id = 3;
    page.response_body_text = R"(<form><input type="hidden" name="_wpnonce" value="f1e2d3"></form>)"
                              R"(<script>cfg = {"ajaxNonce": "a9b8c7"};</script>)";
    page.request_headers = j(R"({"Accept": "text/html"})");
    db::ApiCallRow form = post("/admin/post.php", FORM_TYPE);
    form.seq = 4;
    form.request_body = j(R"({"action": "trash", "_wpnonce": "f1e2d3", "post": "7"})");
    db::ApiCallRow json_call = post("/rest/save", JSON_TYPE);
    json_call.seq = 5;
    json_call.request_body = j(R"({"title": "t", "nonce": "unseen"})");
    db::ApiCallRow query = get("/admin/ajax.php", 6);
    query.query_params = j(R"({"action": "list", "_ajax_nonce": ["a9b8c7", "a9b8c7"]})");
    db::ApiCallRow resent = post("/admin/post.php", FORM_TYPE);
    resent.seq = 7;
    resent.request_body = j(R"({"_wpnonce": "f1e2d3"})");
    const std::vector<db::ApiCallRow> calls = {post("/login", FORM_TYPE), page, form, json_call, query, resent};

    const SessionValueSteps traced = _trace_session_values(calls, 1, {}, "http://app.example.com");
    ASSERT_EQ(traced.steps.size(), 2U) << traced.steps.dump();
    // The form's hidden field goes back into the form, the script's value into the query.
    EXPECT_EQ(traced.steps[0]["extract"], j(R"({"from": "html", "name": "_wpnonce"})"));
    EXPECT_EQ(traced.steps[0]["inject_as"], j(R"({"body_field": "_wpnonce"})"));
    EXPECT_EQ(traced.steps[1]["extract"]["from"], "pattern");
    EXPECT_EQ(traced.steps[1]["inject_as"], j(R"({"query_param": "_ajax_nonce"})"));
    for (const Json& step : traced.steps) {
        EXPECT_EQ(step["name"], "nonce");
        EXPECT_EQ(step["call_id"], 3);
        EXPECT_EQ(step["headers"], j(R"({"Accept": "text/html"})"));
    }
    // A value no earlier answer held is left to fill in, with no header of its own.
    EXPECT_TRUE(traced.unresolved.empty());
    EXPECT_EQ(traced.unresolved_fields, std::vector<std::string>{"body field `nonce`"});
    // A field a step already fills is left to it; a header of the same name is not that field.
    const SessionValueSteps left = _trace_session_values(calls, 1, {"body_field:_wpnonce", "_ajax_nonce"}, "");
    ASSERT_EQ(left.steps.size(), 1U);
    EXPECT_EQ(left.steps[0]["inject_as"], j(R"({"query_param": "_ajax_nonce"})"));
}

// A JSON body's nested CSRF or nonce member is traced at its dotted path and filled there; one the
// runtime cannot reach by that path (inside a list, under a name holding a dot) is not traced.
TEST(SignonProbeSessionValues, NestedFieldsOfAJsonBodyAreTracedByTheirPath) {
    db::ApiCallRow config = get("/api/config", 2);
    config.id = 2;
    config.response_body = j(R"({"site": "blog", "nonce": "c0nf1g9"})");
    struct Case {
        std::string name;
        Json body;             // sent twice after the login
        std::string injected;  // the body_field the step fills; "": no step
        std::vector<std::string> unresolved_fields;
    };
    const std::vector<Case> cases = {
        {"one level down", j(R"({"title": "t", "meta": {"nonce": "c0nf1g9"}})"), "meta.nonce", {}},
        {"two levels down", j(R"({"post": {"meta": {"_wpnonce": "c0nf1g9"}}})"), "post.meta._wpnonce", {}},
        {"CSRF-named", j(R"({"meta": {"csrf_token": "c0nf1g9"}})"), "meta.csrf_token", {}},
        {"untraceable", j(R"({"meta": {"nonce": "unseen1"}})"), "", {"body field `meta.nonce`"}},
        {"inside a list", j(R"({"items": [{"nonce": "c0nf1g9"}]})"), "", {}},
        {"under a name holding a dot", j(R"({"a.b": {"nonce": "c0nf1g9"}})"), "", {}},
        {"not a text", j(R"({"meta": {"nonce": 12345}})"), "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        db::ApiCallRow first = post("/api/posts", JSON_TYPE, c.body, 201);
        first.seq = 3;
        db::ApiCallRow second = post("/api/posts/7", JSON_TYPE, c.body);
        second.method = "PUT";
        second.seq = 4;
        const std::vector<db::ApiCallRow> calls = {post("/login", FORM_TYPE), config, first, second};
        const SessionValueSteps traced = _trace_session_values(calls, 1, {}, "http://app.example.com");
        EXPECT_EQ(traced.unresolved_fields, c.unresolved_fields);
        EXPECT_TRUE(traced.unresolved.empty());
        if (c.injected.empty()) {
            EXPECT_TRUE(traced.steps.empty()) << traced.steps.dump();
            continue;
        }
        ASSERT_EQ(traced.steps.size(), 1U) << traced.steps.dump();
        const Json& step = traced.steps[0];
        EXPECT_EQ(step["call_id"], 2);
        EXPECT_EQ(step["extract"], j(R"({"from": "body", "name": "nonce"})"));
        EXPECT_EQ(step["inject_as"], (Json{{"body_field", c.injected}}));
        // The path reads back the value the calls sent by the one dotted-path reader.
        const Json* sent = leaf_walker::value_at_path(c.body, c.injected);
        ASSERT_NE(sent, nullptr);
        EXPECT_EQ(*sent, "c0nf1g9");
        // A field a step already fills is left to it.
        EXPECT_TRUE(_trace_session_values(calls, 1, {"body_field:" + c.injected}, "").steps.empty());
    }
}

// A value the login's own JSON answer held is the login step's extract, unless a GET after the
// login holds it (the nearest source wins) or the caller has no login step free to take it.
TEST(SignonProbeSessionValues, AValueOfTheLoginAnswerIsTheLoginStepsOwnExtract) {
    db::ApiCallRow login = post("/login", JSON_TYPE, j(R"({"user": "u", "password": "p"})"));
    login.id = 1;
    login.seq = 1;
    login.response_body = j(R"({"ok": true, "session": {"nonce": "n0nce1"}})");
    const auto sending = [](std::int64_t seq, std::string value) {
        db::ApiCallRow c = get("/rest/posts", seq);
        c.request_headers = Json::object({{"X-Blog-Nonce", std::move(value)}});
        return c;
    };
    const std::vector<db::ApiCallRow> calls = {login, get("/", 2), sending(3, "n0nce1"), sending(4, "n0nce1")};

    const SessionValueSteps traced = _trace_session_values(calls, 1, {}, "http://app.example.com", &login);
    EXPECT_TRUE(traced.steps.empty()) << traced.steps.dump();
    EXPECT_TRUE(traced.unresolved.empty());
    EXPECT_EQ(traced.login_extract["extract"], j(R"({"from": "body", "name": "session.nonce"})"));
    EXPECT_EQ(traced.login_extract["inject_as"], j(R"({"header": "X-Blog-Nonce"})"));
    // Without a login step free to extract, the value's source is not shown.
    EXPECT_EQ(_trace_session_values(calls, 1, {}, "").unresolved, std::vector<std::string>{"X-Blog-Nonce"});
    // A page after the login holding the value is nearer: a step fetches it.
    std::vector<db::ApiCallRow> paged = calls;
    paged[1].id = 2;
    paged[1].response_body = j(R"({"nonce": "n0nce1"})");
    const SessionValueSteps fetched = _trace_session_values(paged, 1, {}, "", &login);
    ASSERT_EQ(fetched.steps.size(), 1U);
    EXPECT_EQ(fetched.steps[0]["call_id"], 2);
    EXPECT_TRUE(fetched.login_extract.is_null());
}

TEST(SignonProbeSessionValues, TheLoginPageWhoseCookieTheLoginSentBack) {
    db::ApiCallRow page = get("/login.php", 1);
    page.id = 1;
    page.response_headers = j(R"({"Set-Cookie": "test_cookie=check; Path=/, other=1; Path=/"})");
    db::ApiCallRow login = post("/login.php", FORM_TYPE, j(R"({"log": "a", "pwd": "b"})"), 302);
    login.seq = 2;
    login.request_headers = j(R"({"Cookie": "test_cookie=check"})");
    const std::vector<db::ApiCallRow> calls = {page, login};
    const Json step = _login_page_step(calls, calls[1], "http://app.example.com");
    EXPECT_EQ(json_text::dumps_line(step),
              R"({"name": "login_page", "method": "GET", "base_url": null, "path": "/login.php", "body": null, )"
              R"("body_type": "json", "extract": null, "inject_as": null, "call_id": 1, )"
              R"("_explain": ["the login sent the cookie `test_cookie` this page set"]})");
    // No cookie of that page went back, or the page was refused: no step.
    std::vector<db::ApiCallRow> without = calls;
    without[1].request_headers = j(R"({"Cookie": "sid=9"})");
    EXPECT_TRUE(_login_page_step(without, without[1], "").is_null());
    without = calls;
    without[0].status_code = 404;
    EXPECT_TRUE(_login_page_step(without, without[1], "").is_null());
}

// ---- common headers ----

TEST(SignonProbeCommonHeaders, RandomTokens) {
    struct Case {
        std::string value;
        bool is_token;
    };
    const std::vector<Case> cases = {
        {"abcdef0123456789", true},
        {"abcdef012345678", false},
        {"eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl", true},
        {"123e4567-e89b-12d3-a456-426614174000", true},
        {"abcdefghijklmnopqrstuvwxyz", false},
        {"12345678901234567890", false},
        {"Mozilla/5.0 (X11; Linux x86_64) 1", false},
        {"abc def 0123456789", false},
        {"zh-CN,zh;q=0.9,en;q=0.8", false},
        {"ключ1234567890123456", true},
        {"a1:b2=c3.d4_e5-f6gh", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(_looks_like_random_token(c.value), c.is_token);
    }
}

// Business calls with the given request headers (null: none recorded), seq 1.., 200.
std::vector<db::ApiCallRow> business(const std::vector<std::string>& headers) {
    std::vector<db::ApiCallRow> calls;
    for (const std::string& h : headers) {
        db::ApiCallRow c = get("/api/x", static_cast<std::int64_t>(calls.size()) + 1);
        c.request_headers = j(h);
        calls.push_back(c);
    }
    return calls;
}

TEST(SignonProbeCommonHeaders, CountsAndThreshold) {
    struct Case {
        std::string name;
        std::vector<std::string> headers;
        std::string expected;
    };
    const std::string long_value(256, 'v');
    const std::vector<Case> cases = {
        {"no calls", {}, "{}"},
        {"one call: all accepted", {R"({"X-App": "a", "Accept": "*/*"})"}, R"({"X-App": "a", "Accept": "*/*"})"},
        {"two calls, sent once", {R"({"X-App": "a"})", "null"}, R"({"X-App": "a"})"},
        {"two of three", {R"({"X-App": "a"})", R"({"X-App": "a"})", "null"}, R"({"X-App": "a"})"},
        {"tie of four: first value", {R"({"X": "1"})", R"({"X": "2"})", R"({"X": "1"})", R"({"X": "2"})"},
         R"({"X": "1"})"},
        {"two of five is not enough",
         {R"({"X": "1"})", R"({"X": "2"})", R"({"X": "1"})", R"({"X": "2"})", "null"}, "{}"},
        {"first spelling kept", {R"({"x-app": "a"})", R"({"X-App": "a"})"}, R"({"x-app": "a"})"},
        {"first entry per call decides",
         {R"({"X-App": "", "x-app": "b"})", R"({"X-App": "", "x-app": "b"})"}, "{}"},
        {"skip list and csrf names",
         {R"({"Authorization": "a", "COOKIE": "c", "Content-Type": "t", "Referer": "r", "Origin": "o", "TE": "x",
             "X-CSRF-Token": "c", "my_xsrf": "x", "Upgrade-Insecure-Requests": "1", "Keep": "k"})"},
         R"({"Keep": "k"})"},
        {"length limit", {R"({"A": ")" + long_value + R"(", "B": ")" + long_value + R"(v"})"},
         R"({"A": ")" + long_value + R"("})"},
        {"token-like values skipped", {R"({"X-Req": "abcdef0123456789", "X-Short": "abcdef012345678"})"},
         R"({"X-Short": "abcdef012345678"})"},
        {"list counts by first", {R"({"Accept": ["a", "b"]})", R"({"Accept": ["a"]})"}, R"({"Accept": "a"})"},
        {"higher count first, ties in first-seen order",
         {R"({"B": "1", "C": "1"})", R"({"A": "1", "B": "1", "C": "1"})", R"({"A": "1", "C": "1"})"},
         R"({"C": "1", "B": "1", "A": "1"})"},
        {"headers not decoded: not a business call", {R"("raw text")", R"({"X": "1"})"}, R"({"X": "1"})"},
        {"blank name", {R"({" ": "1", " Y ": "2"})"}, R"({"Y": "2"})"},
        {"what the browser alone controls",
         {R"({"Accept-Encoding": "gzip, deflate, br, zstd", "sec-ch-ua": "\"Chromium\";v=\"120\"",
             "sec-ch-ua-mobile": "?0", "Sec-Fetch-Site": "same-site", "sec-fetch-mode": "cors", "tenant-id": "1"})"},
         R"({"tenant-id": "1"})"},
        {"secrets by the shared rule",
         {R"({"X-Access-Token": "static1", "x-api-key": "k", "X-Session-Id": "s", "Keyword": "k", "Author": "a"})"},
         R"({"Keyword": "k", "Author": "a"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(_compute_common_headers(business(c.headers)), j(c.expected));
    }
}

TEST(SignonProbeCommonHeaders, BusinessCallSelection) {
    std::vector<db::ApiCallRow> calls = business({R"({"A": "1"})", R"({"B": "1"})", R"({"C": "1"})", R"({"D": "1"})",
                                                  R"({"E": "1"})"});
    calls[1].host = "www.google-analytics.com";
    calls[2].host = "other.example.com";
    calls[3].status_code = 302;
    calls[4].host = "APP.example.com:80";
    EXPECT_EQ(_compute_common_headers(calls, {.primary_host = "app.example.com"}), j(R"({"A": "1", "E": "1"})"));
    EXPECT_EQ(_compute_common_headers(calls, {.login_seq = 1, .primary_host = "app.example.com"}), j(R"({"E": "1"})"));
    // Without a primary host every host but outside services counts: three calls.
    EXPECT_EQ(_compute_common_headers(calls), Json::object());
    EXPECT_EQ(_compute_common_headers(calls, {.threshold = 0.3}), j(R"({"A": "1", "C": "1", "E": "1"})"));
    EXPECT_EQ(_compute_common_headers(calls, {.login_seq = 9}), Json::object());
}

TEST(SignonProbeCommonHeaders, StableOriginReferer) {
    std::vector<db::ApiCallRow> calls = business({R"({"Referer": "https://app.example.com/own"})", R"({"Referer": "https://cdn.example.com/x"})",
                                                  R"({"referer ": ["", "x"]})", R"({"Referer": "http://app.example.com/deep/page?q=1"})"});
    struct Case {
        std::string name;
        std::int64_t login_seq;
        std::string base;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"after the login, same netloc", 1, "https://app.example.com", R"({"Referer": "https://app.example.com/"})"},
        {"login call itself counts when before", 0, "HTTPS://app.example.com", R"({"Referer": "https://app.example.com/"})"},
        {"nothing later", 4, "https://app.example.com", "{}"},
        {"other port", 0, "https://app.example.com:8443", "{}"},
        {"no scheme", 0, "app.example.com:443", "{}"},
        {"empty", 0, "", "{}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(_stable_origin_referer(calls, c.login_seq, c.base), j(c.expected));
    }
}

// ---- login success, token use, carried headers ----

const Json BUSINESS_CODE = json_text::loads(
    R"({"success": {"type": "business_code", "code_path": "code", "success_value": 0}, "data_path": "data",
        "token_path": "data.accessToken"})");
const Json HTTP_STATUS =
    json_text::loads(R"({"success": {"type": "http_status", "success_value": 200}, "data_path": "", "token_path": "token"})");

TEST(SignonProbeLoginSuccess, SucceededLogins) {
    struct Case {
        std::string name;
        std::int64_t status;
        std::string body;
        const Json& contract;
        bool succeeded;
    };
    const std::vector<Case> cases = {
        {"success code", 200, R"({"code": 0, "data": {}})", BUSINESS_CODE, true},
        {"success code as text", 200, R"({"code": "0"})", BUSINESS_CODE, true},
        {"error code", 200, R"({"code": 40101, "msg": "wrong password"})", BUSINESS_CODE, false},
        {"error code but a token", 200, R"({"code": 1, "data": {"accessToken": "t"}})", BUSINESS_CODE, true},
        {"empty token does not count", 200, R"({"code": 1, "data": {"accessToken": ""}})", BUSINESS_CODE, false},
        {"no code in the body", 200, R"({"ok": true})", BUSINESS_CODE, true},
        {"body not JSON", 200, "null", BUSINESS_CODE, true},
        {"401", 401, R"({"code": 0})", BUSINESS_CODE, false},
        {"redirect", 302, "null", HTTP_STATUS, true},
        {"400 with a token", 400, R"({"token": "t"})", HTTP_STATUS, false},
        {"http status contract ignores codes", 200, R"({"code": 40101})", HTTP_STATUS, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const db::ApiCallRow call{.status_code = c.status, .response_body = j(c.body)};
        EXPECT_EQ(_login_succeeded(call, c.contract), c.succeeded);
    }
}

TEST(SignonProbeLoginSuccess, TokenUse) {
    struct Case {
        std::string name;
        std::string login_body;
        std::vector<std::string> later_headers;  // request headers of the calls after the login
        std::optional<std::string> header;       // nullopt: no token use
        std::string template_text;
    };
    const std::string token = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln";
    const std::string login_body = R"({"code": 0, "data": {"accessToken": ")" + token + R"("}})";
    const std::vector<Case> cases = {
        {"Bearer scheme", login_body, {R"({"Accept": "*/*"})", R"({"Authorization": "Bearer )" + token + R"("})"},
         "Authorization", "Bearer {token}"},
        {"the token alone, name trimmed", login_body, {R"({" X-Access-Token ": ")" + token + R"("})"}, "X-Access-Token",
         "{token}"},
        {"first header of the first call that sent it", login_body,
         {R"({"X-Token": ")" + token + R"(", "Authorization": "Bearer )" + token + R"("})"}, "X-Token", "{token}"},
        {"a value merely ending with the token", login_body, {R"({"X-Trace": "abc)" + token + R"("})"}, std::nullopt,
         ""},
        {"token never sent", login_body, {R"({"Authorization": "Bearer other"})"}, std::nullopt, ""},
        {"no token in the login answer", R"({"code": 0, "data": {"userId": 1}})",
         {R"({"Authorization": "Bearer 1"})"}, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<db::ApiCallRow> calls = {
            {.seq = 1, .method = "POST", .path = "/login", .request_headers = j(R"({"Authorization": "Bearer x"})"),
             .status_code = 200, .response_body = j(c.login_body)}};
        for (const std::string& headers : c.later_headers) {
            db::ApiCallRow later = get("/api/x", static_cast<std::int64_t>(calls.size()) + 1);
            later.request_headers = j(headers);
            calls.push_back(later);
        }
        const std::optional<TokenUse> use = _find_token_use(calls, calls.front(), BUSINESS_CODE);
        ASSERT_EQ(use.has_value(), c.header.has_value());
        if (!use) continue;
        EXPECT_EQ(use->body_path, "data.accessToken");
        EXPECT_EQ(use->header, *c.header);
        EXPECT_EQ(use->template_text, c.template_text);
    }
}

TEST(SignonProbeLoginSuccess, CarriedLoginHeaders) {
    db::ApiCallRow login = post("/login", JSON_TYPE);
    login.seq = 1;
    login.request_headers = j(R"({"tenant-id": "1", " X-App-Version ": "2.3", "X-Partial": "p", "Accept": "*/*",
        "User-Agent": "Chrome", "Accept-Encoding": "br", "sec-fetch-mode": "cors", "Origin": "https://a",
        "X-CSRF-Token": "c", "X-Api-Key": "k", "X-Request-Id": "4f9c2a1b7d3e4f5a8b9c", "Content-Type": "application/json",
        "X-Empty": ""})");
    std::vector<db::ApiCallRow> calls = {login};
    for (const std::string_view extra : {R"("X-Partial": "p")", R"("Other": "o")"}) {
        db::ApiCallRow call = get("/api/x", static_cast<std::int64_t>(calls.size()) + 1);
        call.request_headers = j(fmt::format(R"({{"TENANT-ID": "2", "X-App-Version": "2.3", "Accept": "*/*",
            "User-Agent": "Chrome", "Accept-Encoding": "br", "sec-fetch-mode": "cors", "X-Api-Key": "k",
            "X-Request-Id": "x", "X-Empty": "e", {}}})", extra));
        calls.push_back(call);
    }
    // Values as the login sent them; a header missing from one business call stays out.
    EXPECT_EQ(_carried_login_headers(calls, calls.front(), {.login_seq = 1}),
              j(R"({"tenant-id": "1", "X-App-Version": "2.3"})"));
    // A business call answered 500 is not a business call; none at all: nothing carried.
    calls[2].status_code = 500;
    EXPECT_EQ(_carried_login_headers(calls, calls.front(), {.login_seq = 1}),
              j(R"({"tenant-id": "1", "X-App-Version": "2.3", "X-Partial": "p"})"));
    EXPECT_EQ(_carried_login_headers(calls, calls.front(), {.login_seq = 3}), Json::object());
    EXPECT_EQ(_request_csrf_header(calls.front()), "X-CSRF-Token");
    EXPECT_EQ(_request_csrf_header(calls[1]), std::nullopt);
}

// ---- diagnostics ----

constexpr std::string_view NOTHING_RECORDED =
    "录制里没有任何路径匹配 login 关键字的请求，也没有任何请求体包含 password-like 字段。可能登录步骤压根没被录到（mitmproxy 启动晚于登录提交）";
constexpr std::string_view ALL_FAILED =
    "所有 login-shaped 请求都返回 ≥400 —— 凭证错？验证码？或 SSO 跳转？请确认账密能在浏览器手工登录";
constexpr std::string_view NO_PASSWORD_FIELD =
    "看到 login 关键字路径，但没识别到任何 password-like 字段；服务端可能用了非常见的字段名（如 'pword' / 'pswd' / 自定义名），请人工核对";

TEST(SignonProbeDiagnostics, CandidatesAndSignals) {
    struct Case {
        std::string name;
        std::vector<db::ApiCallRow> calls;
        std::string candidates;  // JSON list of [matched..., skip_reason] per candidate
        std::vector<std::string_view> signals;
    };
    const auto with_id = [](db::ApiCallRow c, std::int64_t id) {
        c.id = id;
        return c;
    };
    const auto on_host = [](db::ApiCallRow c, std::string host) {
        c.host = std::move(host);
        return c;
    };
    const auto empty_method = [] {
        db::ApiCallRow c = get("/login");
        c.method = "";
        return c;
    };
    const std::vector<Case> cases = {
        {"no calls", {}, "[]", {NOTHING_RECORDED}},
        {"login-like calls to outside services only",
         {on_host(post("/login", JSON_TYPE, j(R"({"password": "x"})")), "api.geetest.com")}, "[]", {NOTHING_RECORDED}},
        {"login page GET", {get("/Login")}, R"([["path contains login keyword", "method is GET, not POST"]])",
         {NO_PASSWORD_FIELD}},
        {"failed form login",
         {post("/api/login", FORM_TYPE, j(R"({"user": "u", "pwd": "p"})"), 401)},
         R"([["path contains login keyword", "request body contains password-like field",
              "request body contains username-like field", "response status 401 (≥400) — login appears to have failed"]])",
         {ALL_FAILED}},
        {"credentials without a login path",
         {post("/api/save", FORM_TYPE, j(R"({"username": "u", "password": ""})"))},
         R"([["request body contains password-like field", "request body contains username-like field",
              "did not satisfy all login criteria"]])",
         {}},
        {"text body on a login path", {post("/oauth/token", "text/plain", Json("a=b"))},
         R"([["path contains login keyword", "no recognized username field in request body"]])", {NO_PASSWORD_FIELD}},
        {"no password field", {post("/v1/sessions", "text/plain", j(R"({"email": "e"})"))},
         R"([["path contains login keyword", "request body contains username-like field",
              "no recognized password field in request body"]])",
         {NO_PASSWORD_FIELD}},
        {"empty method", {empty_method()}, R"([["path contains login keyword", "method is , not POST"]])",
         {NO_PASSWORD_FIELD}},
        {"not every candidate failed", {get("/login"), post("/login", FORM_TYPE, nullptr, 401)},
         R"([["path contains login keyword", "method is GET, not POST"],
             ["path contains login keyword", "response status 401 (≥400) — login appears to have failed"]])",
         {NO_PASSWORD_FIELD}},
        {"both hints", {with_id(post("/signin", FORM_TYPE, nullptr, 403), 7), get("/api/list")},
         R"([["path contains login keyword", "response status 403 (≥400) — login appears to have failed"]])",
         {ALL_FAILED, NO_PASSWORD_FIELD}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Json diagnostics = _build_login_diagnostics(c.calls);
        ASSERT_EQ(texts(diagnostics["checked_username_keys"]).size(), _USERNAME_KEYS.size());
        EXPECT_EQ(texts(diagnostics["checked_password_keys"]),
                  std::vector<std::string>(_PASSWORD_KEYS.begin(), _PASSWORD_KEYS.end()));
        Json summary = Json::array();
        for (const Json& candidate : diagnostics["candidate_login_calls"]) {
            Json row = candidate["matched"];
            row.push_back(candidate["skip_reason"]);
            summary.push_back(row);
        }
        EXPECT_EQ(summary, j(c.candidates));
        EXPECT_EQ(diagnostics["missing_signals"], Json(std::vector<std::string>(c.signals.begin(), c.signals.end())));
    }
    const Json one = _build_login_diagnostics(std::vector<db::ApiCallRow>{with_id(post("/signin", FORM_TYPE, nullptr, 403), 7)});
    EXPECT_EQ(json_text::dumps_line(one["candidate_login_calls"][0]),
              R"({"call_id": 7, "method": "POST", "path": "/signin", "status": 403, "matched": ["path contains login keyword"], )"
              R"("skip_reason": "response status 403 (≥400) — login appears to have failed"})");
    std::vector<std::string> keys;
    for (const auto& [key, value] : one.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"candidate_login_calls", "checked_username_keys", "checked_password_keys",
                                              "missing_signals"}));
}

}  // namespace
}  // namespace vexlorin::signon_probe
