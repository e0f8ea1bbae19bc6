#include "api/analyzer/signon/signon_probe.hpp"

#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/json_text.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace vexlorin::signon_probe {
namespace {

namespace fs = std::filesystem;
using testing::CommandResult;
using testing::TempDir;

Json j(std::string_view text) { return json_text::loads(text); }

constexpr std::string_view HOST = "app.example.com";
constexpr std::string_view PASSWORD = "s3cret-pw";
constexpr std::string_view TOKEN = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJhbGljZSJ9.c2lnbmF0dXJlLXNpZw";

db::NewApiCall on_app(db::NewApiCall call) {
    if (call.host.empty()) call.host = HOST;
    call.scheme = "https";
    if (call.status_code == 0) call.status_code = 200;
    return call;
}

// Recordings of one database: a JSON login with a CSRF step, a form login, a failed login,
// an empty session and two role-tagged sessions.
struct Recordings {
    std::int64_t json_login = 0;
    std::int64_t form_login = 0;
    std::int64_t form_token_login = 0;
    std::int64_t failed_login = 0;
    std::int64_t empty = 0;
    std::int64_t submitter = 0;
    std::int64_t reviewer = 0;
};

Recordings make_recordings(const fs::path& db_path) {
    db::Connection conn = db::init_db(db_path);
    Recordings r;
    r.json_login = db::create_session(conn, "shop", "https://app.example.com/");
    std::int64_t seq = 0;
    const auto add = [&](std::int64_t session, db::NewApiCall call) {
        return db::insert_api_call(conn, session, ++seq, on_app(std::move(call)));
    };
    add(r.json_login, {.method = "GET", .path = "/login", .response_body_text = R"(<meta name="csrf-token" content="page-token">)"});
    add(r.json_login,
        {.method = "POST",
         .path = "/api/auth/login",
         .request_content_type = "application/json;charset=UTF-8",
         .request_headers = j(R"({"Origin": "https://app.example.com", "Referer": "https://app.example.com/login",
                                  "Content-Type": "application/json", "Cookie": "sid=before-login"})"),
         .request_body = j(R"({"username": "alice", "password": "s3cret-pw", "captcha": "7364", "deviceId": "dev-1"})"),
         .response_body = j(fmt::format(R"({{"code": 0, "msg": "成功", "data": {{"accessToken": "{}"}}}})", TOKEN))});
    add(r.json_login, {.method = "GET", .path = "/api/csrf", .response_body = j(R"({"code": 0, "data": {"csrfToken": "abc123"}})")});
    for (int i = 0; i < 3; ++i) {
        add(r.json_login,
            {.method = "GET",
             .path = fmt::format("/api/orders/{}", i),
             .request_headers = j(fmt::format(R"({{"Accept": "application/json", "X-Tenant-Id": "t1",
                                                   "X-Session-Key": "tenant-key-{}", "X-CSRF-Token": "abc123",
                                                   "Referer": "https://app.example.com/orders?page=2",
                                                   "Authorization": "Bearer {}"}})",
                                              i % 2, TOKEN)),
             .response_body = j(R"({"code": 0, "data": {"id": 1}})")});
    }
    add(r.json_login, {.method = "POST", .host = "www.google-analytics.com", .path = "/collect"});

    r.form_login = db::create_session(conn, "portal");
    seq = 0;
    add(r.form_login, {.method = "GET", .path = "/login"});
    add(r.form_login, {.method = "POST",
                       .path = "/doLogin",
                       .status_code = 302,
                       .request_content_type = "application/x-www-form-urlencoded",
                       .request_body = j(R"({"username": "bob", "password": "hunter22", "_csrf": "f0rm"})")});
    add(r.form_login, {.method = "GET", .path = "/home", .request_headers = j(R"({"Accept-Language": "zh-CN"})")});

    r.failed_login = db::create_session(conn, "denied", "https://app.example.com");
    seq = 0;
    add(r.failed_login, {.method = "GET", .path = "/api/menu"});
    add(r.failed_login, {.method = "POST",
                         .path = "/api/signin",
                         .status_code = 401,
                         .request_content_type = "text/plain",
                         .request_body = j(R"({"user": "u", "pwd": "p"})")});

    r.empty = db::create_session(conn, "nothing");

    const auto role_session = [&](std::string_view role, std::string_view user) {
        const std::int64_t id = db::create_session(conn, fmt::format("flow-{}", role), "https://app.example.com", std::string(role));
        seq = 0;
        add(id, {.method = "POST",
                 .path = "/api/auth/login",
                 .request_content_type = "application/json",
                 .request_body = j(fmt::format(R"({{"username": "{}", "password": "pw-{}"}})", user, user)),
                 .actor = std::string(role)});
        add(id, {.method = "GET", .path = "/api/tasks", .actor = std::string(role)});
        return id;
    };
    r.submitter = role_session("submitter", "sam");
    r.reviewer = role_session("reviewer", "rita");
    // A password grant: form-encoded, answered a token that later calls send as Bearer.
    r.form_token_login = db::create_session(conn, "grant", "https://app.example.com");
    seq = 0;
    add(r.form_token_login,
        {.method = "POST",
         .path = "/auth/token",
         .request_content_type = "application/x-www-form-urlencoded",
         .request_body = j(R"({"grant_type": "password", "username": "bob", "password": "hunter22"})"),
         .response_body = j(fmt::format(R"({{"access_token": "{}", "token_type": "bearer"}})", TOKEN))});
    add(r.form_token_login, {.method = "GET",
                             .path = "/api/flows",
                             .request_headers = j(fmt::format(R"({{"Authorization": "Bearer {}"}})", TOKEN)),
                             .response_body = j(R"([{"id": "a1b2c3d4e5f60718"}])")});
    return r;
}

class SignonProbeDetection : public ::testing::Test {
protected:
    void SetUp() override { rec = make_recordings(db_path()); }
    fs::path db_path() const { return tmp.path() / "recordings.db"; }

    TempDir tmp;
    Recordings rec;
};

constexpr std::string_view JSON_LOGIN_CHAIN = R"({
  "mode": "multi_step",
  "steps": [
    {"name": "login", "method": "POST", "base_url": null, "path": "/api/auth/login",
     "body": {"username": "alice", "password": "s3cret-pw", "captcha": "7364"},
     "body_type": "json", "extract": {"from": "body", "name": "data.accessToken"},
     "inject_as": {"header": "Authorization", "template": "Bearer {token}"}, "call_id": 2,
     "_explain": ["request body contains `username` and `password`",
                  "login token at response body path `data.accessToken` is sent by later calls in header `Authorization`",
                  "preserved login-only protection headers: Origin, Referer"],
     "headers": {"Origin": "https://app.example.com", "Referer": "https://app.example.com/login"}},
    {"name": "csrf", "method": "GET", "base_url": null, "path": "/api/csrf", "body": null, "body_type": "json",
     "extract": {"from": "body", "name": "data.csrfToken"}, "inject_as": {"header": "X-CSRF-Token"}, "call_id": 3,
     "_explain": ["path contains csrf keyword `/api/csrf`", "csrf token found in response body path `data.csrfToken`"]}
  ],
  "global_base_url": "https://app.example.com",
  "username": "alice",
  "password": "s3cret-pw",
  "notes": [],
  "common_headers": {"Referer": "https://app.example.com/", "Accept": "application/json", "X-Tenant-Id": "t1"}
})";

TEST_F(SignonProbeDetection, JsonLoginWithCsrfStep) {
    const Json chain = detect_login_chain(db_path(), rec.json_login);
    EXPECT_EQ(json_text::dumps_pretty(chain), json_text::dumps_pretty(j(JSON_LOGIN_CHAIN)));
    // With a login found, the forced mode changes nothing.
    EXPECT_EQ(detect_login_chain(db_path(), rec.json_login, "multi_step"), chain);
}

TEST_F(SignonProbeDetection, FormLogin) {
    const Json chain = detect_login_chain(db_path(), rec.form_login);
    EXPECT_EQ(chain["mode"], "multi_step");
    EXPECT_EQ(chain["global_base_url"], "https://app.example.com");
    EXPECT_EQ(chain["notes"], j(R"(["form-urlencoded login detected; modelled as multi_step (cookie auth).",
                                    "login detected but no explicit csrf step found; cookies will be reused"])"));
    ASSERT_EQ(chain["steps"].size(), 1U);
    EXPECT_EQ(chain["steps"][0]["body_type"], "form");
    EXPECT_EQ(chain["steps"][0]["_explain"],
              j(R"(["form-urlencoded POST to login-like path `/doLogin`",
                    "response status 302 indicates redirect after login", "preceded by login page `/login`"])"));
    EXPECT_EQ(chain["common_headers"], j(R"({"Accept-Language": "zh-CN"})"));
    EXPECT_FALSE(chain.contains("diagnostics"));
}

TEST_F(SignonProbeDetection, FormLoginAnsweringATokenIsNoCookieLogin) {
    const Json chain = detect_login_chain(db_path(), rec.form_token_login);
    ASSERT_EQ(chain["steps"].size(), 1U) << chain.dump();
    EXPECT_EQ(chain["steps"][0]["body_type"], "form");
    EXPECT_EQ(chain["steps"][0]["inject_as"], j(R"({"header": "Authorization", "template": "Bearer {token}"})"));
    ASSERT_FALSE(chain["notes"].empty());
    EXPECT_EQ(chain["notes"][0], "form-urlencoded login detected; modelled as multi_step (token auth).");
    EXPECT_EQ(chain.dump().find("cookie auth"), std::string::npos) << chain.dump();
}

TEST_F(SignonProbeDetection, NoLoginExplainsWhy) {
    const Json unknown = detect_login_chain(db_path(), rec.failed_login);
    std::vector<std::string> keys;
    for (const auto& [key, value] : unknown.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"mode", "steps", "global_base_url", "username", "password", "notes",
                                              "common_headers", "diagnostics"}));
    EXPECT_EQ(unknown["mode"], "unknown");
    EXPECT_EQ(unknown["steps"], Json::array());
    EXPECT_EQ(unknown["notes"], j(R"(["no login request was confidently detected from the current recording"])"));
    EXPECT_EQ(unknown["diagnostics"]["candidate_login_calls"][0]["path"], "/api/signin");

    const Json forced = detect_login_chain(db_path(), rec.failed_login, "multi_step");
    EXPECT_EQ(forced["mode"], "multi_step");
    EXPECT_EQ(forced["steps"][0]["path"], "__TODO_LOGIN_PATH__");
    EXPECT_EQ(forced["notes"], j(R"(["auth_mode=multi_step forced but no login request was detected from the recording",
                                     "multi_step forced; fill placeholders before running tests"])"));
    EXPECT_EQ(forced["diagnostics"], unknown["diagnostics"]);
}

TEST_F(SignonProbeDetection, Errors) {
    struct Case {
        std::string name;
        fs::path db;
        std::int64_t session;
        std::string auth_mode;
        std::string message;
    };
    const fs::path missing = tmp.path() / "none" / "recordings.db";
    const std::vector<Case> cases = {
        {"auth mode in another case", missing, 1, "Auto", "auth_mode must be one of ('auto', 'multi_step'), got 'Auto'"},
        {"empty auth mode", missing, 1, "", "auth_mode must be one of ('auto', 'multi_step'), got ''"},
        {"session without calls", db_path(), rec.empty, "auto",
         fmt::format("Session #{} has no recorded API calls", rec.empty)},
        {"no such session", db_path(), 404, "auto", "session #404 not found"},
        {"no such database", missing, 1, "auto", "recordings database not found: " + missing.string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            detect_login_chain(c.db, c.session, c.auth_mode);
            ADD_FAILURE() << "no error";
        } catch (const InvalidInput& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    EXPECT_FALSE(fs::exists(missing.parent_path()));
    const fs::path not_a_db = tmp.write("broken.db", std::string(4096, 'x'));
    EXPECT_THROW(detect_login_chain(not_a_db, 1), db::DbError);
}

db::ApiCallRow login_call(Json body, std::string method = "POST") {
    return {.id = 41,
            .seq = 2,
            .method = std::move(method),
            .scheme = "https",
            .host = "sso.example.com",
            .path = "/login",
            .request_content_type = "application/json",
            .request_body = std::move(body)};
}

TEST(SignonProbeChain, LoginStepCredentials) {
    struct Case {
        std::string name;
        Json body;
        Json username;  // the credential values as detection passes them
        Json password;
        std::string step_body;
        std::string chain_username;
        std::string chain_password;
    };
    const std::vector<Case> cases = {
        {"null username removes the key", j(R"({"username": null, "password": "p", "deviceId": "d"})"), nullptr,
         "p", R"({"password": "p"})", "", "p"},
        {"null account stays", j(R"({"account": null, "password": null})"), nullptr, nullptr,
         R"({"account": null})", "", ""},
        {"numeric username", j(R"({"mobile": 13800138000, "pwd": "p"})"), 13800138000LL, "p",
         R"({"mobile": 13800138000, "pwd": "p"})", "13800138000", "p"},
        {"body that is not a mapping", Json("a=1"), "", "", "{}", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Json chain = _build_multi_step_chain(login_call(c.body), {"why"}, nullptr, {}, "https://app.example.com",
                                                   "X-XSRF-TOKEN", c.username, c.password);
        EXPECT_EQ(chain["steps"][0]["body"], j(c.step_body));
        EXPECT_EQ(chain["username"], c.chain_username);
        EXPECT_EQ(chain["password"], c.chain_password);
        EXPECT_EQ(chain["steps"][0]["base_url"], "https://sso.example.com");
        EXPECT_EQ(chain["steps"][0]["_explain"], j(R"(["why"])"));
        EXPECT_FALSE(chain["steps"][0].contains("headers"));
    }
    db::ApiCallRow lower = login_call(Json::object(), "");
    EXPECT_EQ(_build_multi_step_chain(lower, {}, nullptr, {}, "", std::nullopt, "", "")["steps"][0]["method"], "POST");
}

TEST(SignonProbeChain, CsrfStepExtraction) {
    struct Case {
        std::string name;
        Json response_body;
        Json response_headers;
        std::optional<std::string> inject_header_name;
        std::string extract;
        std::string inject_header;
        std::optional<std::string> value_sent{};  // what later calls sent in the header
    };
    const std::vector<Case> cases = {
        {"token in the body", j(R"({"data": {"token": "t"}})"), nullptr, "X-XSRF-TOKEN",
         R"({"from": "body", "name": "data.token"})", "X-XSRF-TOKEN"},
        {"the value sent, nested under another name", j(R"({"data": {"meta": {"nonce": "n1"}}})"),
         j(R"({"X-Csrf-Header": "v"})"), "X-XSRF-TOKEN", R"({"from": "body", "name": "data.meta.nonce"})",
         "X-XSRF-TOKEN", "n1"},
        {"the value sent is not in the body", j(R"({"data": {"meta": {"nonce": "n1"}}})"), j(R"({"X-Csrf-Header": "v"})"),
         "X-XSRF-TOKEN", R"({"from": "header", "name": "X-Csrf-Header"})", "X-XSRF-TOKEN", "other"},
        {"hint header", nullptr, j(R"({"X-Csrf-Header": "v"})"), std::nullopt,
         R"({"from": "header", "name": "X-Csrf-Header"})", "X-Csrf-Header"},
        {"business header wins for injection", nullptr, j(R"({"X-Csrf-Header": "v"})"), "X-XSRF-TOKEN",
         R"({"from": "header", "name": "X-Csrf-Header"})", "X-XSRF-TOKEN"},
        {"no hint: business header", nullptr, nullptr, "x-csrf", R"({"from": "header", "name": "x-csrf"})", "x-csrf"},
        {"nothing: default", nullptr, nullptr, "", R"({"from": "header", "name": "X-CSRF-Token"})", "X-CSRF-Token"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        db::ApiCallRow csrf{.id = 42, .seq = 3, .method = "", .scheme = "https", .host = "app.example.com",
                            .path = "/csrf", .response_body = c.response_body, .response_headers = c.response_headers};
        const Json chain = _build_multi_step_chain(login_call(Json::object()), {}, &csrf, {"csrf reason"},
                                                   "https://app.example.com", c.inject_header_name, "", "",
                                                   {.csrf_value_sent = c.value_sent});
        const Json& step = chain["steps"][1];
        EXPECT_EQ(step["method"], "GET");
        EXPECT_EQ(step["base_url"], nullptr);
        EXPECT_EQ(step["extract"], j(c.extract));
        EXPECT_EQ(step["inject_as"], Json({{"header", c.inject_header}}));
        EXPECT_EQ(step["_explain"][0], "csrf reason");
        EXPECT_EQ(chain["notes"], Json::array());
    }
}

// ---- actor accounts ----

db::ApiCallRow actor_login(std::optional<std::string> actor, std::string body) {
    db::ApiCallRow call = login_call(j(body));
    call.actor = std::move(actor);
    return call;
}

TEST(SignonProbeAccounts, OneAccountPerActor) {
    struct Case {
        std::string name;
        std::vector<db::ApiCallRow> calls;
        std::string accounts;
    };
    const std::vector<Case> cases = {
        {"one actor only", {actor_login("a", R"({"username": "u", "password": "p"})")}, "[]"},
        {"no actor", {actor_login(std::nullopt, R"({"username": "u", "password": "p"})"),
                      actor_login("", R"({"username": "v", "password": "p"})")}, "[]"},
        {"two actors in login order",
         {actor_login("reviewer", R"({"username": "r", "password": "rp"})"),
          actor_login("submitter", R"({"username": 7, "password": ""})")},
         R"([{"role": "reviewer", "username": "r", "password": "rp"},
             {"role": "submitter", "username": 7, "password": ""}])"},
        {"first qualifying login per actor",
         {actor_login("a", R"({"username": "no-password"})"), actor_login("a", R"({"username": "a1", "password": "p1"})"),
          actor_login("a", R"({"username": "a2", "password": "p2"})"), actor_login("b", R"({"email": "b", "pwd": "q"})")},
         R"([{"role": "a", "username": "a1", "password": "p1"}, {"role": "b", "username": "b", "password": "q"}])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(_collect_actor_accounts(c.calls), j(c.accounts));
    }
}

TEST_F(SignonProbeDetection, AccountsOfRoleTaggedSessions) {
    const std::vector<std::int64_t> both = {rec.reviewer, rec.submitter};
    EXPECT_EQ(detect_accounts_multi(db_path(), both),
              j(R"([{"role": "reviewer", "username": "rita", "password": "pw-rita"},
                    {"role": "submitter", "username": "sam", "password": "pw-sam"}])"));
    EXPECT_EQ(detect_accounts(db_path(), rec.submitter), Json::array());
    EXPECT_EQ(detect_accounts(db_path(), rec.empty), Json::array());
    EXPECT_EQ(detect_accounts_multi(db_path(), {}), Json::array());
    const fs::path missing = tmp.path() / "none.db";
    EXPECT_EQ(detect_accounts(missing, 1), Json::array());
    EXPECT_FALSE(fs::exists(missing));
}

// ---- a single-page admin app: a CSRF token fetched before each login, a failed first
// attempt, a Bearer token and a tenant header on every business call ----

constexpr std::string_view SPA_TOKEN = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJhZG1pbiJ9.c3BhLXNpZ25hdHVyZQ";

struct SpaShape {
    std::int64_t failure_status = 200;  // the failed attempt: 200 with an error code, or 401
    bool has_failed_attempt = true;
    bool is_second_attempt_ok = true;
    bool login_sends_csrf = true;
    bool business_sends_bearer = true;
};

// Calls of one recording in seq order: csrf, [login wrong, csrf], login, list, create, read.
std::vector<db::NewApiCall> spa_calls(const SpaShape& shape) {
    const auto api = [](db::NewApiCall call) {
        call.host = "api.example.com";
        call.scheme = "https";
        if (call.status_code == 0) call.status_code = 200;
        return call;
    };
    const auto csrf = [&](std::string_view token) {
        return api({.method = "GET",
                    .path = "/admin-api/system/auth/csrf-token",
                    .request_headers = j(R"({"Origin": "https://admin.example.com", "Accept": "application/json",
                                             "tenant-id": "1", "X-Request-Source": "web"})"),
                    .response_body = j(fmt::format(R"({{"code": 0, "msg": "ok", "data": {{"csrfToken": "{}"}}}})", token))});
    };
    const auto login = [&](std::string_view password, std::string_view csrf_token, bool ok) {
        Json headers = j(R"({"Content-Type": "application/json", "Origin": "https://admin.example.com",
                             "Accept": "application/json", "Accept-Encoding": "gzip, deflate, br, zstd",
                             "sec-fetch-mode": "cors", "tenant-id": "1", "X-Request-Source": "web"})");
        if (shape.login_sends_csrf) headers["X-CSRF-Token"] = csrf_token;
        return api({.method = "POST",
                    .path = "/admin-api/system/auth/login",
                    .status_code = ok ? 200 : shape.failure_status,
                    .request_content_type = "application/json",
                    .request_headers = std::move(headers),
                    .request_body = j(fmt::format(R"({{"username": "admin", "password": "{}"}})", password)),
                    .response_body = ok ? j(fmt::format(R"({{"code": 0, "msg": "ok", "data": {{"accessToken": "{}", "userId": 1001}}}})",
                                                        SPA_TOKEN))
                                        : j(R"({"code": 40101, "msg": "wrong password"})")});
    };
    const auto business = [&](db::NewApiCall call) {
        Json headers = j(R"({"Accept": "application/json", "Accept-Encoding": "gzip, deflate, br, zstd",
                             "sec-ch-ua": "\"Chromium\";v=\"120\"", "sec-ch-ua-platform": "\"Linux\"",
                             "sec-fetch-site": "same-site", "tenant-id": "1", "X-Request-Source": "web",
                             "X-Access-Token": "static-key-1"})");
        if (shape.business_sends_bearer) headers["Authorization"] = fmt::format("Bearer {}", SPA_TOKEN);
        call.request_headers = std::move(headers);
        return api(std::move(call));
    };
    std::vector<db::NewApiCall> calls{csrf("c1")};
    if (shape.has_failed_attempt) {
        calls.push_back(login("wrong-pw", "c1", false));
        calls.push_back(csrf("c2"));
    }
    calls.push_back(login("right-pw", shape.has_failed_attempt ? "c2" : "c1", shape.is_second_attempt_ok));
    calls.push_back(business({.method = "GET", .path = "/admin-api/system/users", .query_params = j(R"({"pageNo": "1"})"),
                              .response_body = j(R"({"code": 0, "data": {"list": [{"id": 1001}], "total": 1}})")}));
    calls.push_back(business({.method = "POST", .path = "/admin-api/system/users", .request_content_type = "application/json",
                              .request_body = j(R"({"username": "new-user"})"), .response_body = j(R"({"code": 0, "data": 2002})")}));
    calls.push_back(business({.method = "GET", .path = "/admin-api/system/users/2002",
                              .response_body = j(R"({"code": 0, "data": {"id": 2002, "username": "new-user"}})")}));
    return calls;
}

// A new database at `db_path` with one session on `base_url` holding `calls` in order.
std::int64_t record_session(const fs::path& db_path, const std::string& base_url, std::vector<db::NewApiCall> calls) {
    db::Connection conn = db::init_db(db_path);
    const std::int64_t session = db::create_session(conn, "recorded", base_url);
    std::int64_t seq = 0;
    for (db::NewApiCall& call : calls) db::insert_api_call(conn, session, ++seq, std::move(call));
    return session;
}

std::vector<std::string> step_names(const Json& chain) {
    std::vector<std::string> names;
    for (const Json& step : chain["steps"]) names.push_back(step["name"].get<std::string>());
    return names;
}

TEST(SignonProbeSpaLogin, ChainOfASinglePageApp) {
    struct Case {
        std::string name;
        SpaShape shape;
        std::vector<std::string> steps;
        std::string password;        // of the chosen login
        std::int64_t csrf_call = 0;  // id of the CSRF step's call; 0: none
        bool injects_token = true;
        std::vector<std::string> notes;
    };
    const std::string token_note =
        "login detected but no explicit csrf step found; the login token at `data.accessToken` is sent in header "
        "`Authorization`";
    const std::vector<Case> cases = {
        {"failed attempt answered 200 with an error code", {}, {"csrf", "login"}, "right-pw", 3, true, {}},
        {"failed attempt answered 401", {.failure_status = 401}, {"csrf", "login"}, "right-pw", 3, true, {}},
        {"one attempt", {.has_failed_attempt = false}, {"csrf", "login"}, "right-pw", 1, true, {}},
        // The token the kept attempt sent is fetched before it; the later fetch stays after it.
        {"every attempt failed: the first is kept", {.failure_status = 401, .is_second_attempt_ok = false},
         {"csrf", "login", "csrf"}, "wrong-pw", 1, false, {}},
        {"login sends no CSRF header: no CSRF step", {.login_sends_csrf = false}, {"login"}, "right-pw", 0, true,
         {token_note}},
        {"no Bearer header: cookies are reused", {.login_sends_csrf = false, .business_sends_bearer = false}, {"login"},
         "right-pw", 0, false, {"login detected but no explicit csrf step found; cookies will be reused"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const fs::path db_path = tmp.path() / "recordings.db";
        const std::int64_t session = record_session(db_path, "https://api.example.com", spa_calls(c.shape));
        const Json chain = detect_login_chain(db_path, session);
        EXPECT_EQ(step_names(chain), c.steps);
        EXPECT_EQ(chain["password"], c.password);
        EXPECT_EQ(chain["notes"], Json(c.notes));
        const bool is_csrf_first = c.steps.front() == "csrf";
        const auto login_at = std::find(c.steps.begin(), c.steps.end(), "login") - c.steps.begin();
        const Json& login = chain["steps"][static_cast<std::size_t>(login_at)];
        EXPECT_EQ(login["body"]["password"], c.password);
        const bool passes_over_failure = c.shape.has_failed_attempt && c.shape.is_second_attempt_ok;
        EXPECT_EQ(login["_explain"].dump().find("earlier login attempts answered as failures, not used: call 2") !=
                      std::string::npos,
                  passes_over_failure);
        EXPECT_EQ(login["headers"]["tenant-id"], "1");
        EXPECT_EQ(login["headers"]["X-Request-Source"], "web");
        EXPECT_FALSE(login["headers"].contains("Accept-Encoding"));
        EXPECT_FALSE(login["headers"].contains("Accept"));
        if (c.injects_token) {
            EXPECT_EQ(login["extract"], j(R"({"from": "body", "name": "data.accessToken"})"));
            EXPECT_EQ(login["inject_as"], j(R"({"header": "Authorization", "template": "Bearer {token}"})"));
        } else {
            EXPECT_EQ(login["extract"], nullptr);
            EXPECT_EQ(login["inject_as"], nullptr);
        }
        if (c.csrf_call != 0) {
            const Json& csrf = chain["steps"][is_csrf_first ? 0 : 1];
            EXPECT_EQ(csrf["call_id"], c.csrf_call);
            EXPECT_EQ(csrf["extract"], j(R"({"from": "body", "name": "data.csrfToken"})"));
            EXPECT_EQ(csrf["inject_as"], j(R"({"header": "X-CSRF-Token"})"));
            EXPECT_EQ(csrf["_explain"].back() ==
                          "csrf token fetched before the login; the login request sent it in `X-CSRF-Token`",
                      is_csrf_first);
        }
        EXPECT_EQ(chain["common_headers"],
                  j(R"({"Accept": "application/json", "tenant-id": "1", "X-Request-Source": "web"})"));

        // env.yaml: the CSRF step first, its header injected into the login (not the recorded
        // token), the token template, no browser header and no recorded secret.
        const fs::path env_path = tmp.path() / "api_tests" / "env.yaml";
        fs::create_directories(env_path.parent_path());
        write_env_yaml(chain, env_path, {.response_contract = infer_contract_for_session(db_path, session)});
        const std::string env = tmp.read("api_tests/env.yaml");
        for (const std::string_view absent : std::vector<std::string_view>{
                 "right-pw", "wrong-pw", "c1\"", "c2\"", "static-key-1", "Accept-Encoding", "sec-fetch", "sec-ch-ua",
                 SPA_TOKEN}) {
            EXPECT_EQ(env.find(absent), std::string::npos) << absent << "\n" << env;
        }
        if (is_csrf_first) {
            EXPECT_LT(env.find("- name: csrf"), env.find("- name: login")) << env;
        }
        EXPECT_NE(tmp.read("api_tests/env.local.yaml").find(c.password), std::string::npos);
    }
}

// Values a session hands out after the login: what the chain fetches, how often, and its notes.
TEST(SignonProbeSessionValueSteps, OneFetchPerPageAndNotesThatSayWhatWasWritten) {
    constexpr std::string_view FORM_NOTE = "form-urlencoded login detected; modelled as multi_step (cookie auth).";
    constexpr std::string_view NO_CSRF_NOTE = "login detected but no explicit csrf step found; cookies will be reused";
    const auto page = [](std::string path, std::string text) {
        return db::NewApiCall{.method = "GET", .host = "app.example.com", .path = std::move(path), .status_code = 200,
                              .request_headers = j(R"({"Accept": "text/html"})"),
                              .response_body_text = std::move(text), .content_type = "text/html"};
    };
    const auto json_answer = [](std::string path, std::string body) {
        return db::NewApiCall{.method = "GET", .host = "app.example.com", .path = std::move(path), .status_code = 200,
                              .response_body = j(body), .content_type = "application/json"};
    };
    const auto rest = [](Json headers, Json body = nullptr) {
        return db::NewApiCall{.method = body.is_null() ? "GET" : "POST", .host = "app.example.com", .path = "/rest/posts",
                              .status_code = 200, .request_content_type = body.is_null() ? "" : "application/x-www-form-urlencoded",
                              .request_headers = std::move(headers), .request_body = std::move(body),
                              .response_body = j(R"({"id": 1})")};
    };
    const db::NewApiCall form_login{.method = "POST", .host = "app.example.com", .path = "/login.php", .status_code = 302,
                                    .request_content_type = "application/x-www-form-urlencoded",
                                    .request_body = j(R"({"log": "ann", "pwd": "ann-pass"})")};
    const db::NewApiCall json_login{.method = "POST", .host = "app.example.com", .path = "/login", .status_code = 200,
                                    .request_content_type = "application/json",
                                    .request_body = j(R"({"username": "ann", "password": "ann-pass"})"),
                                    .response_body = j(R"({"ok": true, "nonce": "b1ogn0nce"})"),
                                    .content_type = "application/json"};
    const std::string admin = R"(<input type="hidden" name="_pinnonce" value="f1e2d3c4">)"
                              R"(<script>api.nonce("9a8b7c6d");</script>)";
    struct Case {
        std::string name;
        std::vector<db::NewApiCall> calls;
        std::vector<std::string> steps;
        std::vector<bool> reused;  // per step: reuse_answer
        std::vector<std::string_view> notes;
    };
    const std::vector<Case> cases = {
        {"no per-session value: the cookies are reused",
         {form_login, rest(j(R"({"Accept": "application/json"})"))}, {"login"}, {false}, {FORM_NOTE, NO_CSRF_NOTE}},
        {"a header and a field of one page: one fetch",
         {form_login, page("/admin/", admin), rest(j(R"({"X-Nonce": "9a8b7c6d"})")),
          rest(j(R"({"X-Nonce": "9a8b7c6d"})"), j(R"({"post": "1", "_pinnonce": "f1e2d3c4"})"))},
         {"login", "nonce", "nonce"}, {false, false, true}, {FORM_NOTE}},
        {"values of two pages: two fetches",
         {form_login, page("/admin/", admin), json_answer("/rest/me", R"({"data": {"csrf": {"token": "c5d6e7f8"}}})"),
          rest(j(R"({"X-Nonce": "9a8b7c6d", "X-CSRF-Token": "c5d6e7f8"})"))},
         {"login", "nonce", "csrf"}, {false, false, false}, {FORM_NOTE}},
        // The login step takes the nonce from its own answer: it is the chain's CSRF step.
        {"the login answer's nonce goes into a header",
         {json_login, rest(j(R"({"X-Blog-Nonce": "b1ogn0nce"})")), rest(j(R"({"X-Blog-Nonce": "b1ogn0nce"})"))},
         {"login"}, {false}, {}},
        {"the login answer's nonce goes into a field",
         {json_login, rest(j(R"({"Accept": "application/json"})"), j(R"({"post": "1", "_wpnonce": "b1ogn0nce"})"))},
         {"login"}, {false}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const fs::path db_path = tmp.path() / "recordings.db";
        const std::int64_t session = record_session(db_path, "http://app.example.com", c.calls);
        const Json chain = detect_login_chain(db_path, session);
        EXPECT_EQ(step_names(chain), c.steps);
        std::vector<bool> reused;
        for (const Json& step : chain["steps"]) reused.push_back(step.value("reuse_answer", false));
        EXPECT_EQ(reused, c.reused) << chain["steps"].dump();
        std::vector<std::string> notes(c.notes.begin(), c.notes.end());
        EXPECT_EQ(chain["notes"], Json(notes));
        // env.yaml says which step reads the answer before; the runtime reads that key.
        write_env_yaml(chain, tmp.path() / "env.yaml", {});
        const std::string env = tmp.read("env.yaml");
        const auto count = static_cast<std::size_t>(std::count(reused.begin(), reused.end(), true));
        std::size_t written = 0;
        for (std::size_t at = env.find("      reuse_answer: true\n"); at != std::string::npos;
             at = env.find("      reuse_answer: true\n", at + 1)) {
            ++written;
        }
        EXPECT_EQ(written, count) << env;
    }
}

// The token note keeps what it says of the token once a nonce step is written.
TEST(SignonProbeSessionValueSteps, TheTokenNoteOfAChainWithANonceStep) {
    TempDir tmp;
    const fs::path db_path = tmp.path() / "recordings.db";
    const std::int64_t session = record_session(
        db_path, "https://api.example.com",
        {db::NewApiCall{.method = "POST", .host = "api.example.com", .path = "/api/login", .status_code = 200,
                        .request_content_type = "application/json",
                        .request_body = j(R"({"username": "ann", "password": "ann-pass"})"),
                        .response_body = j(fmt::format(R"({{"accessToken": "{}"}})", TOKEN))},
         db::NewApiCall{.method = "GET", .host = "api.example.com", .path = "/api/session", .status_code = 200,
                        .request_headers = j(fmt::format(R"({{"Authorization": "Bearer {}"}})", TOKEN)),
                        .response_body = j(R"({"meta": {"nonce": "9a8b7c6d"}})")},
         db::NewApiCall{.method = "POST", .host = "api.example.com", .path = "/api/posts", .status_code = 200,
                        .request_content_type = "application/json",
                        .request_headers = j(fmt::format(R"({{"Authorization": "Bearer {}", "X-Nonce": "9a8b7c6d"}})",
                                                         TOKEN)),
                        .request_body = j(R"({"title": "t"})"), .response_body = j(R"({"id": 1})")}});
    const Json chain = detect_login_chain(db_path, session);
    EXPECT_EQ(step_names(chain), (std::vector<std::string>{"login", "nonce"}));
    EXPECT_EQ(chain["steps"][1]["extract"], j(R"({"from": "body", "name": "meta.nonce"})"));
    EXPECT_EQ(chain["notes"], j(R"(["login detected; the login token at `accessToken` is sent in header `Authorization`"])"));
}

// A sign-up answers a token as a login does, but replaying it fails once the account exists.
TEST(SignonProbeSignUp, SignUpIsNoLoginWhileASignInPassesTheTests) {
    const auto json_post = [](std::string path, std::int64_t status, std::string password) {
        return db::NewApiCall{.method = "POST", .host = "api.example.com", .path = std::move(path), .status_code = status,
                              .request_content_type = "application/json",
                              .request_body = j(fmt::format(R"({{"email": "a@b.test", "password": "{}"}})", password)),
                              .response_body = status < 400 ? j(R"({"accessToken": "tok-1", "user": {"id": 1}})")
                                                            : j(R"("Incorrect password")")};
    };
    struct Case {
        std::string name;
        std::vector<db::NewApiCall> calls;
        std::string login_path;
        std::string password;
    };
    const std::vector<Case> cases = {
        {"register, a wrong password, the right one",
         {json_post("/register", 201, "pw"), json_post("/login", 400, "nope"), json_post("/login", 200, "pw")},
         "/login", "pw"},
        {"sign-up under an auth path", {json_post("/api/auth/sign-up", 201, "pw"), json_post("/api/auth/token", 200, "pw")},
         "/api/auth/token", "pw"},
        {"only a sign-up: it is the login", {json_post("/users/register", 201, "pw")}, "/users/register", "pw"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const fs::path db_path = tmp.path() / "recordings.db";
        const std::int64_t session = record_session(db_path, "http://api.example.com", c.calls);
        const Json chain = detect_login_chain(db_path, session);
        ASSERT_EQ(chain["steps"].size(), 1U);
        EXPECT_EQ(chain["steps"][0]["path"], c.login_path);
        EXPECT_EQ(chain["password"], c.password);
    }
}

// A CSRF step reads its token from where the answer has it: never from a header it lacks.
TEST(SignonProbeCsrfSource, ExtractsFromWhatTheAnswerHolds) {
    const auto page = [](std::string text, Json headers) {
        return db::NewApiCall{.method = "GET", .host = "app.example.com", .path = "/session/csrf",
                              .status_code = 200, .response_body_text = std::move(text),
                              .response_headers = std::move(headers)};
    };
    struct Case {
        std::string name;
        db::NewApiCall csrf;
        Json extract;
    };
    const std::vector<Case> cases = {
        {"a response header", page("", j(R"({"X-CSRF-Token": "h3ad3r"})")), j(R"({"from": "header", "name": "X-CSRF-Token"})")},
        {"a meta element of the page", page(R"(<meta name="csrf-token" content="m3ta">)", j(R"({"Content-Type": "text/html"})")),
         j(R"({"from": "html", "name": "csrf-token"})")},
        {"a cookie it set", page("", j(R"({"Set-Cookie": "lang=en; Path=/, XSRF-TOKEN=c00k; Path=/"})")),
         j(R"({"from": "cookie", "name": "XSRF-TOKEN"})")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const fs::path db_path = tmp.path() / "recordings.db";
        const std::int64_t session = record_session(
            db_path, "https://app.example.com",
            {{.method = "POST", .host = "app.example.com", .path = "/api/login", .status_code = 200, .request_content_type = "application/json",
              .request_body = j(R"({"username": "u", "password": "p"})"), .response_body = j(R"({"ok": true})")},
             c.csrf});
        const Json chain = detect_login_chain(db_path, session);
        EXPECT_EQ(step_names(chain), (std::vector<std::string>{"login", "csrf"}));
        EXPECT_EQ(chain["steps"][1]["extract"], c.extract);
    }
}

TEST(SignonProbeSpaLogin, ActorAccountsSkipFailedAttempts) {
    std::vector<db::ApiCallRow> rows;
    std::int64_t seq = 0;
    for (db::NewApiCall call : spa_calls({})) {
        ++seq;
        rows.push_back({.id = seq, .seq = seq, .method = call.method, .scheme = call.scheme, .host = call.host,
                        .path = call.path, .request_content_type = call.request_content_type,
                        .request_headers = call.request_headers, .request_body = call.request_body,
                        .status_code = call.status_code, .response_body = call.response_body});
    }
    const Json accounts = [&] {
        std::vector<db::ApiCallRow> tagged = rows;
        for (db::ApiCallRow& row : tagged) row.actor = "admin";
        db::ApiCallRow other = tagged[3];
        other.actor = "auditor";
        other.seq = other.id = 99;
        tagged.push_back(other);
        return _collect_actor_accounts(tagged);
    }();
    // The actor's wrong password gives way to its successful login.
    EXPECT_EQ(accounts, j(R"([{"role": "admin", "username": "admin", "password": "right-pw"},
                              {"role": "auditor", "username": "admin", "password": "right-pw"}])"));
}

// ---- masking, report, contract ----

TEST(SignonProbeMasking, SafeChainForJson) {
    const Json chain = j(R"({
      "mode": "multi_step", "username": "alice", "password": null,
      "steps": [{"name": "login", "body": {"userName": "alice", "pwd": 0, "password": "", "captcha": "1234",
                                           "remember": true, "profile": {"apiToken": "deep-secret"}},
                 "headers": {"Origin": "https://a", "X-XSRF-TOKEN": "abcdefgh"}},
                {"name": "csrf", "body": null}],
      "common_headers": {"Accept": "*/*", "X-Auth-Tenant": "tenant-42"},
      "accounts": [{"role": "a", "username": "u", "password": ""}, "not a mapping"]})");
    const Json original = chain;
    const Json safe = _safe_chain_for_json(chain);
    EXPECT_EQ(chain, original);
    EXPECT_EQ(safe, j(R"({
      "mode": "multi_step", "username": "***", "password": "",
      "steps": [{"name": "login", "body": {"userName": "***", "pwd": "***", "password": "", "captcha": "***",
                                           "remember": true, "profile": {"apiToken": "***"}},
                 "headers": {"Origin": "https://a", "X-XSRF-TOKEN": "***"}},
                {"name": "csrf", "body": null}],
      "common_headers": {"Accept": "*/*", "X-Auth-Tenant": "***"},
      "accounts": [{"role": "a", "username": "***", "password": ""}, "not a mapping"]})"));
}

TEST_F(SignonProbeDetection, ExplainReport) {
    std::ostringstream err;
    _print_explain(detect_login_chain(db_path(), rec.json_login), err);
    EXPECT_EQ(err.str(),
              "Detected mode: multi_step\n"
              "Global base_url: https://app.example.com\n"
              "Step [login] POST (global)/api/auth/login\n"
              "    - request body contains `username` and `password`\n"
              "    - login token at response body path `data.accessToken` is sent by later calls in header "
              "`Authorization`\n"
              "    - preserved login-only protection headers: Origin, Referer\n"
              "Step [csrf] GET (global)/api/csrf\n"
              "    - path contains csrf keyword `/api/csrf`\n"
              "    - csrf token found in response body path `data.csrfToken`\n"
              "Common headers (≥50% of business calls):\n"
              "  - Referer: https://app.example.com/\n"
              "  - Accept: application/json\n"
              "  - X-Tenant-Id: t1\n");

    std::ostringstream unknown;
    _print_explain(detect_login_chain(db_path(), rec.failed_login), unknown);
    EXPECT_EQ(unknown.str(),
              "Detected mode: unknown\n"
              "Global base_url: https://app.example.com\n"
              "  - no login request was confidently detected from the current recording\n"
              "Diagnostics（为什么没识别到登录链）：\n"
              "  - 所有 login-shaped 请求都返回 ≥400 —— 凭证错？验证码？或 SSO 跳转？请确认账密能在浏览器手工登录\n"
              "  candidate call_id=12 POST /api/signin status=401: response status 401 (≥400) — login appears to have "
              "failed\n");

    std::ostringstream bare;
    _print_explain(j(R"({"mode": "unknown", "steps": [{"name": "n", "method": "GET", "base_url": "", "path": "/p"}]})"),
                   bare);
    EXPECT_EQ(bare.str(),
              "Detected mode: unknown\nGlobal base_url: \nDiagnostics（为什么没识别到登录链）：\nStep [n] GET (global)/p\n");
}

TEST_F(SignonProbeDetection, ContractOfASession) {
    const Json contract = infer_contract_for_session(db_path(), rec.json_login);
    EXPECT_EQ(contract["success"]["type"], "business_code");
    EXPECT_EQ(contract["token_path"], "data.accessToken");
    EXPECT_EQ(infer_contract_for_session(db_path(), rec.empty), nullptr);
    // Database errors are reported, not taken for "no contract".
    EXPECT_THROW(infer_contract_for_session(tmp.write("broken.db", std::string(4096, 'x')), 1), db::DbError);
    EXPECT_THROW(infer_contract_for_session(tmp.path() / "none.db", 1), InvalidInput);
    EXPECT_FALSE(fs::exists(tmp.path() / "none.db"));
}

// ---- the command entry ----

// Runs the command entry in `dir` (the working directory of a relative --write-env).
CommandResult run_in(const fs::path& dir, const std::vector<std::string>& args) {
    const fs::path saved = fs::current_path();
    fs::current_path(dir);
    std::ostringstream out;
    std::ostringstream err;
    std::istringstream in;
    const int status = main(args, {out, err, in});
    fs::current_path(saved);
    return {status, out.str(), err.str()};
}

TEST(SignonProbeCommandLine, UsageErrorsSpeakArgparse) {
    struct Case {
        std::vector<std::string> args;
        std::string error;  // the last line on standard error
    };
    const std::vector<Case> cases = {
        {{}, "the following arguments are required: --session-id/-s"},
        {{"-s", "x"}, "argument --session-id/-s: invalid int value: 'x'"},
        {{"-s", "1", "--auth-mode", "Auto"},
         "argument --auth-mode: invalid choice: 'Auto' (choose from 'auto', 'multi_step')"},
        {{"-s", "1", "--bogus"}, "unrecognized arguments: --bogus"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        std::ostringstream out, err;
        std::istringstream in;
        EXPECT_EQ(main(c.args, {out, err, in}), 2);
        EXPECT_EQ(out.str(), "");
        const std::string text = err.str();
        EXPECT_EQ(text.rfind("usage: vxl api analyze login [-h] [--db DB] --session-id SESSION_ID", 0), 0U) << text;
        EXPECT_NE(text.find("[--write-env [PATH]]"), std::string::npos) << text;
        EXPECT_NE(text.find("\nvxl api analyze login: error: " + c.error + "\n"), std::string::npos) << text;
    }
}

TEST_F(SignonProbeDetection, CommandEntry) {
    const std::string db = db_path().string();
    const std::string id = std::to_string(rec.json_login);
    struct Case {
        std::string name;
        std::vector<std::string> args;
        int status;
        std::string out_start;
        std::string err_start;
    };
    const std::vector<Case> cases = {
        {"nothing asked prints nothing", {"--db", db, "-s", id}, 0, "", ""},
        {"unknown chains too", {"--db", db, "-s", std::to_string(rec.failed_login)}, 0, "", ""},
        {"help", {"--help"}, 0, "usage: vxl api analyze login [-h] [--db DB] --session-id SESSION_ID", ""},
        {"missing session id", {"--db", db}, 2, "", "usage: vxl api analyze login [-h] [--db DB]"},
        {"session id not an integer", {"--db", db, "-s", "x"}, 2, "", "usage: vxl api analyze login [-h]"},
        {"auth mode outside the choices", {"--db", db, "-s", id, "--auth-mode", "Auto"}, 2, "", "usage: "},
        {"empty session", {"--db", db, "-s", std::to_string(rec.empty), "--json"}, 1, "",
         fmt::format("Error: Session #{} has no recorded API calls\n", rec.empty)},
        {"empty --write-env writes nothing", {"--db", db, "-s", id, "--write-env", ""}, 0, "", ""},
        {"empty --write-env= writes nothing", {"--db", db, "-s", id, "--write-env="}, 0, "", ""},
        {"report then JSON", {"--db", db, "-s", id, "--explain", "--json"}, 0, "{\n  \"mode\": \"multi_step\"",
         "Detected mode: multi_step\n"},
        {"write failure after the output", {"--db", db, "-s", id, "--json", "--write-env", "blocker/env.yaml"}, 1,
         "{\n", "Error: "},
    };
    tmp.write("blocker", "a file, not a directory");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CommandResult result = run_in(tmp.path(), c.args);
        EXPECT_EQ(result.exit_code, c.status);
        EXPECT_EQ(result.out.substr(0, c.out_start.size()), c.out_start);
        if (c.out_start.empty()) {
            EXPECT_EQ(result.out, "");
        }
        EXPECT_EQ(result.err.substr(0, c.err_start.size()), c.err_start);
        if (c.err_start.empty()) {
            EXPECT_EQ(result.err, "");
        }
    }
    EXPECT_FALSE(fs::exists(tmp.path() / "api_tests"));

    const CommandResult written = run_in(tmp.path(), {"--db", db, "-s", id, "--write-env", "--no-merge"});
    EXPECT_EQ(written.exit_code, 0);
    EXPECT_EQ(written.err, "env.yaml written to: api_tests/env.yaml\n");
    EXPECT_TRUE(fs::exists(tmp.path() / "api_tests" / "env.yaml"));
}

// ---- end to end through vxl ----

class SignonProbeVxl : public SignonProbeDetection {
protected:
    CommandResult vxl(std::vector<std::string> args) const {
        std::vector<std::string> argv = {testing::vxl_binary(), "api", "analyze", "login"};
        argv.insert(argv.end(), args.begin(), args.end());
        return testing::run_command(argv, tmp.path());
    }
    // The file loaded by PyYAML, as JSON.
    Json load_with_pyyaml(const fs::path& path) const {
        const CommandResult loaded = testing::run_command(
            {"/usr/bin/python3", "-c",
             "import json, sys, yaml; print(json.dumps(yaml.safe_load(open(sys.argv[1], encoding='utf-8'))))",
             path.string()});
        EXPECT_EQ(loaded.exit_code, 0) << loaded.err;
        return json_text::loads(loaded.out);
    }
};

TEST_F(SignonProbeVxl, ReportJsonAndEnvYaml) {
    const std::string id = std::to_string(rec.json_login);
    const CommandResult result =
        vxl({"--db", db_path().string(), "-s", id, "--explain", "--json", "--write-env", "api_tests/env.yaml"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err.rfind("Detected mode: multi_step\nGlobal base_url: https://app.example.com\n", 0), 0U);
    EXPECT_TRUE(result.err.ends_with("  - X-Tenant-Id: t1\nenv.yaml written to: api_tests/env.yaml\n"));

    // Standard output is the masked chain and nothing else.
    const Json shown = json_text::loads(result.out);
    EXPECT_EQ(shown["username"], "***");
    EXPECT_EQ(shown["password"], "***");
    EXPECT_EQ(shown["steps"][0]["body"], j(R"({"username": "***", "password": "***", "captcha": "***"})"));
    EXPECT_EQ(shown["steps"][1]["extract"], j(R"({"from": "body", "name": "data.csrfToken"})"));
    for (const std::string_view secret : {PASSWORD, TOKEN, std::string_view("7364"), std::string_view("tenant-key-0")}) {
        EXPECT_EQ(result.out.find(secret), std::string::npos) << secret;
        EXPECT_EQ(result.err.find(secret), std::string::npos) << secret;
    }

    const Json env = load_with_pyyaml(tmp.path() / "api_tests" / "env.yaml");
    EXPECT_EQ(env["base_url"], "https://app.example.com");
    EXPECT_EQ(env["auth"]["type"], "multi_step");
    EXPECT_EQ(env["auth"]["steps"][0]["body"]["password"], "{account.password}");
    EXPECT_EQ(env["auth"]["steps"][1]["inject_as"]["header"], "X-CSRF-Token");
    EXPECT_EQ(env["response_contract"]["token_path"], "data.accessToken");
    EXPECT_EQ(env["auth"]["steps"][0]["extract"], j(R"({"from": "body", "name": "data.accessToken"})"));
    EXPECT_EQ(env["auth"]["steps"][0]["inject_as"], j(R"({"header": "Authorization", "template": "Bearer {token}"})"));
    EXPECT_EQ(env["common_headers"], j(R"({"Referer": "https://app.example.com/", "Accept": "application/json",
                                           "X-Tenant-Id": "t1"})"));
    for (const std::string_view secret : {PASSWORD, TOKEN, std::string_view("tenant-key-0")}) {
        EXPECT_EQ(tmp.read("api_tests/env.yaml").find(secret), std::string::npos) << secret;
    }

    // A complete auth block is kept unless forced.
    const CommandResult again = vxl({"--db", db_path().string(), "-s", id, "--write-env", "api_tests/env.yaml"});
    EXPECT_EQ(again.exit_code, 0);
    EXPECT_EQ(again.err,
              "env.yaml: auth 块已存在且完整，保留不动；common_headers / request / response_contract 已按本次识别刷新。"
              "文件：api_tests/env.yaml。如需强制覆盖 auth 加 --force-overwrite。\n");
    const CommandResult forced =
        vxl({"--db", db_path().string(), "-s", id, "--write-env", "api_tests/env.yaml", "--force-overwrite"});
    EXPECT_EQ(forced.err, "env.yaml written to: api_tests/env.yaml\n");
    EXPECT_EQ(load_with_pyyaml(tmp.path() / "api_tests" / "env.yaml"), env);
}

TEST_F(SignonProbeVxl, RecordingWithoutLogin) {
    const std::string id = std::to_string(rec.failed_login);
    const CommandResult result = vxl({"--db", db_path().string(), "-s", id, "--explain", "--json", "--write-env", "e.yaml"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_NE(result.err.find("Diagnostics（为什么没识别到登录链）：\n  - 所有 login-shaped 请求都返回 ≥400"), std::string::npos);
    EXPECT_NE(result.err.find("  candidate call_id=12 POST /api/signin status=401: response status 401"), std::string::npos);
    const Json shown = json_text::loads(result.out);
    EXPECT_EQ(shown["mode"], "unknown");
    EXPECT_EQ(shown["diagnostics"]["checked_password_keys"],
              j(R"(["password", "passwd", "pwd", "secret", "pass", "user_pass", "user_password", "j_password"])"));
    EXPECT_EQ(load_with_pyyaml(tmp.path() / "e.yaml")["base_url"], "https://app.example.com");
}

TEST_F(SignonProbeVxl, FailuresAreReported) {
    const fs::path missing = tmp.path() / "elsewhere" / "recordings.db";
    const fs::path broken = tmp.write("broken.db", std::string(4096, 'x'));
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"session without calls", {"--db", db_path().string(), "-s", std::to_string(rec.empty), "--write-env", "e.yaml"},
         fmt::format("Error: Session #{} has no recorded API calls\n", rec.empty)},
        {"no such database", {"--db", missing.string(), "-s", "1", "--json"},
         fmt::format("Error: recordings database not found: {}\n", missing.string())},
        {"not a database", {"--db", broken.string(), "-s", "1"}, fmt::format("Error: {}: file is not a database\n", broken.string())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CommandResult result = vxl(c.args);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.err);
    }
    EXPECT_FALSE(fs::exists(missing.parent_path()));
    EXPECT_FALSE(fs::exists(tmp.path() / "e.yaml"));
}

// The bundled example recording: a JSON login, the CSRF token fetched after it and the
// headers every business call sent.
TEST(SignonProbeBundledRecording, LoginCsrfStepAndCommonHeaders) {
    TempDir dir;
    dir.write("brantiq.yaml", "");
    fs::create_directories(dir.path() / ".brantiq");
    const std::string sql = files::read_text_file(VEXLORIN_SOURCE_DIR "/examples/recording.sql");
    const CommandResult loaded = testing::run_command({"/usr/bin/sqlite3", ".brantiq/recordings.db"}, dir.path(), sql);
    ASSERT_EQ(loaded.exit_code, 0) << loaded.err;

    const CommandResult result =
        testing::run_command({testing::vxl_binary(), "api", "analyze", "login", "-s", "1", "--json"}, dir.path());
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const Json chain = json_text::loads(result.out);
    EXPECT_EQ(chain["mode"], "multi_step");
    // The token the login sent is fetched before it; the one fetched after it (the login spends
    // a token) fills the business calls' header.
    ASSERT_EQ(chain["steps"].size(), 3U);
    EXPECT_EQ(chain["steps"][0]["path"], "/api/auth/csrf");
    EXPECT_EQ(chain["steps"][0]["call_id"], 1);
    EXPECT_EQ(chain["steps"][0]["extract"], j(R"({"from": "body", "name": "data.csrfToken"})"));
    EXPECT_EQ(chain["steps"][0]["inject_as"], j(R"({"header": "X-CSRF-Token"})"));
    EXPECT_EQ(chain["steps"][1]["path"], "/api/auth/login");
    EXPECT_EQ(chain["steps"][1]["body_type"], "json");
    EXPECT_TRUE(chain["steps"][1]["headers"].contains("X-CSRF-Token"));
    EXPECT_EQ(chain["steps"][2]["path"], "/api/auth/csrf");
    EXPECT_EQ(chain["steps"][2]["call_id"], 4);
    EXPECT_EQ(chain["steps"][2]["extract"], j(R"({"from": "body", "name": "data.csrfToken"})"));
    EXPECT_EQ(chain["steps"][2]["inject_as"], j(R"({"header": "X-CSRF-Token"})"));
    EXPECT_EQ(chain["notes"], Json::array());
    EXPECT_EQ(chain["common_headers"], j(R"({"User-Agent": "python-requests/2.28.1", "Accept": "*/*"})"));
    EXPECT_EQ(result.out.find("demo-pass"), std::string::npos);
}

// The contract written for bare JSON records that carry a state: the HTTP status decides, and
// the state is no business code that a later answer (a published post) would fail.
TEST(SignonProbeVxlContract, ARecordStateIsNoBusinessCode) {
    TempDir tmp;
    const fs::path db_path = tmp.path() / "recordings.db";
    std::vector<db::NewApiCall> calls = {
        {.method = "POST", .host = "cms.example.com", .path = "/api/login", .status_code = 200,
         .request_content_type = "application/json", .request_body = j(R"({"email": "a@b.test", "password": "pw-1"})"),
         .response_body = j(R"({"id": 7, "email": "a@b.test"})")}};
    for (int id = 1; id <= 4; ++id) {
        calls.push_back({.method = id == 4 ? "POST" : "GET", .host = "cms.example.com",
                         .path = id == 4 ? "/api/posts" : fmt::format("/api/posts/{}", id), .status_code = id == 4 ? 201 : 200,
                         .response_body = j(fmt::format(R"({{"id": {}, "title": "t{}", "status": "draft"}})", id, id))});
    }
    const std::int64_t session = record_session(db_path, "https://cms.example.com", calls);
    const CommandResult written =
        testing::run_command({testing::vxl_binary(), "api", "analyze", "login", "--db", db_path.string(), "-s",
                              std::to_string(session), "--write-env", "api_tests/env.yaml"},
                             tmp.path());
    ASSERT_EQ(written.exit_code, 0) << written.err;
    const std::string env = tmp.read("api_tests/env.yaml");
    EXPECT_NE(env.find("response_contract:\n  success:\n    type: http_status\n    success_value: 200\n  data_path: \"\"\n"),
              std::string::npos)
        << env;
    EXPECT_EQ(env.find("draft"), std::string::npos) << env;
}

}  // namespace
}  // namespace vexlorin::signon_probe
