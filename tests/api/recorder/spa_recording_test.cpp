// The admin single-page app recorded as a user would: headless Chromium through the real proxy of
// `vxl api record start`, front end, API and beacon on three hosts.
#include "api/recorder/db.hpp"
#include "core/process.hpp"
#include "support/spa_fixture.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace vexlorin::testing {
namespace {

std::string host_of(const std::string& origin) { return origin.substr(origin.find("://") + 3); }

// One recording for the whole suite: the browser run takes a few seconds.
class SpaRecordingTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        spa_ = std::make_unique<RecordedSpaAdmin>();
        auto conn = db::get_existing_connection(spa_->recording.db_path);
        session_ = std::make_unique<db::SessionRow>(*db::get_session(conn, spa_->recording.session_id));
    }
    static void TearDownTestSuite() {
        session_.reset();
        spa_.reset();
    }
    static std::vector<db::ApiCallRow> calls_to(const std::string& origin) {
        std::vector<db::ApiCallRow> out;
        for (const auto& call : spa_->calls) {
            if (call.host == host_of(origin)) out.push_back(call);
        }
        return out;
    }

    static inline std::unique_ptr<RecordedSpaAdmin> spa_;
    static inline std::unique_ptr<db::SessionRow> session_;
};

TEST_F(SpaRecordingTest, KeepsThePageTheApiAndTheBeaconsAndNothingElse) {
    std::vector<std::string> hosts;
    for (const auto& call : spa_->calls) {
        SCOPED_TRACE(call.method + " " + call.scheme + "://" + call.host + call.path);
        EXPECT_EQ(call.scheme, "http");
        EXPECT_FALSE(call.host.empty());
        EXPECT_NE(call.method, "CONNECT");
        EXPECT_NE(call.method, "OPTIONS");
        EXPECT_FALSE(call.path.ends_with(".js"));
        hosts.push_back(call.host);
    }
    // Everything recorded went to the app's three hosts: no tunnel of the browser's own.
    const auto ours = [&](const std::string& host) {
        return host == host_of(spa_->app.front_origin()) || host == host_of(spa_->app.api_origin()) ||
               host == host_of(spa_->app.beacon_origin());
    };
    EXPECT_TRUE(std::all_of(hosts.begin(), hosts.end(), ours));

    const auto page = calls_to(spa_->app.front_origin());
    ASSERT_EQ(page.size(), 1U);
    EXPECT_EQ(page[0].path, "/");
    EXPECT_TRUE(page[0].content_type.value_or("").starts_with("text/html"));
    const auto beacons = calls_to(spa_->app.beacon_origin());
    ASSERT_EQ(beacons.size(), 3U);
    for (const auto& beacon : beacons) {
        EXPECT_EQ(beacon.method + " " + beacon.path + " " + std::to_string(beacon.status_code), "POST /collect 204");
    }

    std::vector<std::string> api;
    for (const auto& call : calls_to(spa_->app.api_origin())) api.push_back(call.method + " " + call.path);
    const std::string created = "/admin-api/system/users/" + std::to_string(spa_->recording.created_id);
    EXPECT_EQ(api, (std::vector<std::string>{
                       "GET /admin-api/system/auth/csrf-token", "POST /admin-api/system/auth/login",
                       "GET /admin-api/system/auth/csrf-token", "POST /admin-api/system/auth/login",
                       "GET /admin-api/system/users", "GET /admin-api/system/users/1", "POST /admin-api/system/users",
                       "GET " + created, "PUT " + created, "DELETE " + created, "GET /admin-api/system/users"}));
    EXPECT_EQ(spa_->calls.size(), api.size() + 4);
    for (std::size_t i = 0; i < spa_->calls.size(); ++i) EXPECT_EQ(spa_->calls[i].seq, static_cast<std::int64_t>(i + 1));

    // The business base URL: the API host, not the beacon host that the first calls favour.
    EXPECT_EQ(session_->name, "spa-admin");
    EXPECT_EQ(session_->base_url, spa_->app.api_origin());
}

TEST_F(SpaRecordingTest, LoginAttemptsBusinessCallsAndTheConsole) {
    const auto api = calls_to(spa_->app.api_origin());
    ASSERT_EQ(api.size(), 11U);
    const auto& first_csrf = api[0];
    const auto& refused = api[1];
    const auto& accepted = api[3];
    // The CSRF token of each attempt is the one fetched just before it; a token is good once.
    EXPECT_EQ(refused.request_headers.value("X-CSRF-Token", ""), first_csrf.response_body["data"]["csrfToken"]);
    EXPECT_EQ(accepted.request_headers.value("X-CSRF-Token", ""), api[2].response_body["data"]["csrfToken"]);
    EXPECT_NE(api[0].response_body["data"]["csrfToken"], api[2].response_body["data"]["csrfToken"]);

    EXPECT_EQ(refused.status_code, 200);
    EXPECT_EQ(refused.response_body["code"], 40101);
    EXPECT_EQ(refused.request_body["username"], spa_->app.username());
    EXPECT_NE(refused.request_body["password"], spa_->app.password());
    EXPECT_EQ(accepted.response_body["code"], 0);
    EXPECT_EQ(accepted.request_body["password"], spa_->app.password());
    const std::string token = accepted.response_body["data"]["accessToken"];
    ASSERT_FALSE(token.empty());

    for (std::size_t i = 0; i < api.size(); ++i) {
        const auto& call = api[i];
        SCOPED_TRACE(call.method + " " + call.path);
        EXPECT_EQ(call.request_headers.value("tenant-id", ""), SpaAdminApp::tenant_id);
        EXPECT_EQ(call.request_headers.value("Origin", ""), spa_->app.front_origin());
        if (i >= 4) {
            EXPECT_EQ(call.request_headers.value("Authorization", ""), "Bearer " + token);
            EXPECT_EQ(call.response_body["code"], 0);
        } else {
            EXPECT_FALSE(call.request_headers.contains("Authorization"));
        }
    }
    // The listed user's id is read from the list page; the new one is the create's `data`.
    EXPECT_EQ(api[4].query_params, (Json{{"pageNo", "1"}, {"pageSize", "10"}}));
    EXPECT_EQ(api[4].response_body["data"]["list"][0]["id"], 1);
    EXPECT_EQ(api[6].request_body, (Json{{"username", "zhangsan"}, {"nickname", "张三"}}));
    EXPECT_EQ(api[6].response_body["data"], spa_->recording.created_id);
    EXPECT_EQ(api[8].request_body, (Json{{"nickname", "张三丰"}}));

    // The proxy's console: one line per call and a summary, no token or password.
    const std::string& log = spa_->recording.proxy_log;
    EXPECT_NE(log.find("Recording session 'spa-admin' into "), std::string::npos) << log;
    EXPECT_NE(log.find("[vexlorin] #1 "), std::string::npos) << log;
    EXPECT_NE(log.find("[vexlorin] " + std::to_string(spa_->calls.size()) + " calls recorded into session #" +
                       std::to_string(spa_->recording.session_id)),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find(token), std::string::npos) << log;
    EXPECT_EQ(log.find(spa_->app.password()), std::string::npos) << log;
}

// What a client must send, so that a test that leaves out the CSRF token, the tenant or the
// token really fails against the app.
TEST(SpaAdminApp, RefusesCallsWithoutCsrfTenantOrToken) {
    TempDir dir;
    SpaAdminApp app(dir.path());
    const auto call = [&](const std::string& method, const std::string& path, const std::vector<std::string>& headers,
                          const std::string& body = "") {
        std::vector<std::string> argv{"curl", "-sS", "--noproxy", "*", "-X", method, "-w", "\n%{http_code}"};
        for (const auto& header : headers) argv.insert(argv.end(), {"-H", header});
        if (!body.empty()) argv.insert(argv.end(), {"-H", "Content-Type: application/json", "--data", body});
        argv.push_back(app.api_origin() + path);
        const auto result = process::run(argv, {.timeout = std::chrono::seconds(20)});
        EXPECT_EQ(result.exit_code, 0) << result.err;
        const auto cut = result.out.rfind('\n');
        Json answer = Json::parse(result.out.substr(0, cut));
        answer["status"] = std::stoi(result.out.substr(cut + 1));
        return answer;
    };
    const std::string tenant = std::string("tenant-id: ") + SpaAdminApp::tenant_id;
    const std::string login_body = R"({"username": ")" + app.username() + R"(", "password": ")" + app.password() + "\"}";
    const auto csrf = [&] { return call("GET", "/admin-api/system/auth/csrf-token", {tenant})["data"]["csrfToken"].get<std::string>(); };

    EXPECT_EQ(call("GET", "/admin-api/system/auth/csrf-token", {})["code"], 40003);
    EXPECT_EQ(call("POST", "/admin-api/system/auth/login", {tenant}, login_body)["code"], 40300);
    const std::string used = csrf();
    const Json login = call("POST", "/admin-api/system/auth/login", {tenant, "X-CSRF-Token: " + used}, login_body);
    ASSERT_EQ(login["code"], 0) << login.dump();
    // A CSRF token is good for one attempt.
    const Json again = call("POST", "/admin-api/system/auth/login", {tenant, "X-CSRF-Token: " + used}, login_body);
    EXPECT_EQ(again["code"], 40300);
    EXPECT_EQ(again["status"], 403);
    const Json wrong = call("POST", "/admin-api/system/auth/login", {tenant, "X-CSRF-Token: " + csrf()},
                            R"({"username": "admin", "password": "nope"})");
    EXPECT_EQ(wrong["code"], 40101);
    EXPECT_EQ(wrong["status"], 200);

    const std::string bearer = "Authorization: Bearer " + login["data"]["accessToken"].get<std::string>();
    EXPECT_EQ(call("GET", "/admin-api/system/users", {tenant})["status"], 401);
    EXPECT_EQ(call("GET", "/admin-api/system/users", {bearer})["code"], 40003);
    EXPECT_EQ(call("GET", "/admin-api/system/users", {tenant, "Authorization: Bearer forged"})["status"], 401);
    const Json created = call("POST", "/admin-api/system/users", {tenant, bearer}, R"({"username": "u1"})");
    ASSERT_EQ(created["code"], 0);
    const std::string path = "/admin-api/system/users/" + std::to_string(created["data"].get<int>());
    EXPECT_EQ(call("GET", path, {tenant, bearer})["data"]["username"], "u1");
    EXPECT_EQ(call("DELETE", path, {tenant, bearer})["data"], true);
    EXPECT_EQ(call("GET", path, {tenant, bearer})["code"], 40400);
}

}  // namespace
}  // namespace vexlorin::testing
