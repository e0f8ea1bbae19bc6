/*
 * Renders a small recorded run with the real vxl binary and checks the resulting HTML page in
 * Chromium. The fixture function writes sessions, calls and outcomes to a temporary database, the
 * command turns them into a report beside it, and a Node script opens that report and prints what
 * it saw as one JSON object. The test first searches the raw HTML for planted credentials, then
 * compares the script's observations step by step. It is skipped when playwright-core is not
 * installed.
 */
#include "api/analyzer/run_report/run_page.hpp"

#include "core/json_text.hpp"
#include "core/regex.hpp"
#include "support/browser.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace vexlorin::run_page {
namespace {

using testing::TempDir;

// One row of the fixture table; its calls are stored under its id, and the order of rows is the
// order of recording.
struct FixtureTest {
    std::string id;
    std::string outcome;  // empty: known only from its calls
    std::vector<db::NewApiCall> calls;
};

db::NewApiCall call(std::string method, std::string path, std::int64_t status) {
    return {.method = std::move(method), .host = "shop.local", .path = std::move(path), .status_code = status,
            .content_type = "application/json"};
}

// A run of four modules: an error, a failure, a skip, passes and a test seen only in its calls;
// the calls carry credentials that must not reach the page.
std::filesystem::path write_fixture_db(const TempDir& dir) {
    // The password sits in both the parsed body and the raw text, because the page shows the text
    // when there is one and falls back to the parsed column otherwise.
    db::NewApiCall login = call("POST", "/api/login", 404);
    login.request_body = {{"username", "alice"}, {"password", "hunter2-secret"}};
    login.request_body_text = R"({"username": "alice", "password": "hunter2-secret"})";
    login.request_content_type = "application/json";
    db::NewApiCall user = call("GET", "/api/users/1", 200);
    // This call hides a secret in a header, in the query and in a nested response field, so each
    // place needs its own masking; Accept is an ordinary header beside them.
    user.request_headers = {{"Authorization", "Bearer header-secret-value"}, {"Accept", "application/json"}};
    user.query_params = {{"access_token", "query-secret-value"}};
    // An id wider than 64 bits, as some backends send them.
    user.response_body = {{"id", json_text::big_integer("12345678901234567890123")},
                          {"profile", {{"refreshToken", "body-secret-value"}}}};
    // Recorded in a different order from the one the page is expected to show. The error in
    // test_auth.py comes fifth here but first on the page, and test_skip is listed before test_get
    // although it is recorded after it. A page that kept recording order would fail.
    const std::vector<FixtureTest> tests = {
        {"tests/test_orders.py::test_create", "failed", {call("POST", "/api/orders", 500)}},
        {"tests/test_orders.py::test_list", "passed", {call("GET", "/api/orders", 200)}},
        {"tests/test_users.py::test_get", "passed", {user}},
        {"tests/test_users.py::test_skip", "skipped", {}},
        {"tests/test_auth.py::test_login", "error", {login}},
        {"tests/test_misc.py::test_ghost", "", {call("GET", "/api/ghost", 200)}},
    };
    const std::filesystem::path path = dir.path() / ".brantiq" / "recordings.db";
    db::Connection conn = db::init_db(path);
    const std::int64_t session = db::create_session(conn, "run-browser", "http://shop.local");
    // Numbers calls across the whole session, 1 to 5 here, and does not restart for each test.
    std::int64_t seq = 0;
    for (const FixtureTest& test : tests) {
        // Taken by value, since the table is const and the test id still has to be filled in.
        for (db::NewApiCall api_call : test.calls) {
            api_call.test_id = test.id;
            db::insert_api_call(conn, session, ++seq, api_call);
        }
        // Without outcome rows test_ghost can reach the page only through its recorded call.
        if (test.outcome.empty()) continue;
        // Three rows per test, as pytest reports its phases. Only the call phase carries the
        // fixture's outcome, so a failed test still has two passed rows that must not hide the
        // failure.
        for (const char* phase : {"setup", "call", "teardown"}) {
            const bool is_call = std::string_view(phase) == "call";
            db::insert_test_outcome(conn, session,
                                    {.test_id = test.id, .outcome = is_call ? test.outcome : "passed",
                                     .when_phase = phase, .duration_ms = 4,
                                     .longrepr = is_call && test.outcome != "passed" ? "E   assert 500 == 201" : ""});
        }
    }
    return path;
}

TEST(RunPageBrowser, FiltersSearchAndPanelsInChromium) {
    if (!std::filesystem::exists(testing::browser_driver_dir() / "node_modules" / "playwright-core")) {
        GTEST_SKIP() << "playwright-core is not installed (scripts/setup installs it)";
    }
    TempDir dir;
    const std::filesystem::path db_path = write_fixture_db(dir);
    // No session id is given, so the command has to pick run-browser as the newest run-* session;
    // that name also forms the report's file name.
    const testing::CommandResult made =
        testing::run_command({testing::vxl_binary(), "api", "analyze", "report", "--db", db_path.string()});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    const std::filesystem::path report = db_path.parent_path() / "report-run-browser.html";
    const std::string html = dir.read(".brantiq/report-run-browser.html");
    // Searches the file and not the visible text, so a secret left in an attribute or a collapsed
    // pane counts too.
    for (const char* secret : {"hunter2-secret", "header-secret-value", "query-secret-value", "body-secret-value"}) {
        EXPECT_EQ(html.find(secret), std::string::npos) << secret;
    }

    const std::filesystem::path screenshot = testing::browser_artifact_dir() / "run_page_report.png";
    // A screenshot left by an earlier run would satisfy the existence check at the end.
    std::filesystem::remove(screenshot);
    const testing::CommandResult run = testing::run_node_script(
        std::filesystem::path(VEXLORIN_SOURCE_DIR) / "tests/fixtures/run_page/check_report.js",
        {report.string(), screenshot.string()});
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    const Json result = json_text::loads(run.out);
    const Json& steps = result["steps"];
    EXPECT_EQ(result["problems"], Json::array()) << result["problems"].dump();

    // JSON arrays compare in order, so these lists fix the sequence of cards and modules as well
    // as their presence.
    const Json all = {"test_login", "test_create", "test_list", "test_skip", "test_get", "test_ghost"};
    const Json all_modules = {"tests/test_auth.py", "tests/test_orders.py", "tests/test_users.py",
                              "tests/test_misc.py"};
    struct Step {
        std::string name;
        Json cards;
        Json modules;
        Json active;
    };
    const Json fail = {"test_login", "test_create"};
    const Json fail_modules = {"tests/test_auth.py", "tests/test_orders.py"};
    // The fail filter takes errors and failures together. Searching POST gives the same two cards,
    // because the POST calls are the login and the order creation, while 404 leaves the login
    // alone. test_ghost has no outcome and appears under "all" but under none of the other
    // filters.
    const Step expected[] = {
        {"loaded", all, all_modules, Json::array({"all"})},
        {"filter fail", fail, fail_modules, Json::array({"fail"})},
        {"filter pass", {"test_list", "test_get"}, {"tests/test_orders.py", "tests/test_users.py"}, Json::array({"pass"})},
        {"filter skip", Json::array({"test_skip"}), Json::array({"tests/test_users.py"}), Json::array({"skip"})},
        {"filter all", all, all_modules, Json::array({"all"})},
        {"search POST", fail, fail_modules, Json::array({"all"})},
        {"search POST, fail", fail, fail_modules, Json::array({"fail"})},
        {"search 404", Json::array({"test_login"}), Json::array({"tests/test_auth.py"}), Json::array({"all"})},
        {"search cleared", all, all_modules, Json::array({"all"})},
    };
    for (const Step& step : expected) {
        SCOPED_TRACE(step.name);
        const Json& seen = steps[step.name];
        EXPECT_EQ(seen["cards"], step.cards) << seen.dump();
        EXPECT_EQ(seen["modules"], step.modules) << seen.dump();
        EXPECT_EQ(seen["active"], step.active) << seen.dump();
    }
    // Both times name their zone; a wide integer reads as the body has it.
    const Json& times = steps["summary times"];
    // Fatal on a wrong size, because the next checks index both entries.
    ASSERT_EQ(times.size(), 2u) << times.dump();
    EXPECT_TRUE(times[0].get<std::string>().ends_with(" UTC")) << times.dump();
    EXPECT_TRUE(regex::Regex(R"(报告生成于 \S+ UTC[+-]\d\d:\d\d)").fullmatches(times[1].get<std::string>())) << times.dump();
    // A double would round the 23 digits and a string would add quotes, so the exact line rules
    // out both.
    EXPECT_EQ(steps["response lines with an id"], Json::array({"  \"id\": 12345678901234567890123,"}));
    EXPECT_EQ(steps["slash focuses search"], "search-input");
    EXPECT_EQ(steps["card open before"], false);
    EXPECT_EQ(steps["card open after"], true);
    EXPECT_EQ(steps["call open before"], false);
    EXPECT_EQ(steps["call open after"], true);
    // In the fixture this request belongs to test_list alone, which ties the opened pane to its
    // call.
    EXPECT_EQ(steps["request pane"], "GET /api/orders HTTP/1.1");
    EXPECT_EQ(steps["response pane visible"], true);
    EXPECT_EQ(steps["panes side by side"], true);
    EXPECT_EQ(steps["phone overflow"], false);
    EXPECT_EQ(steps["phone panes stacked"], true);
    EXPECT_TRUE(std::filesystem::exists(screenshot));
}

}  // namespace
}  // namespace vexlorin::run_page
