// The analysis of a real browser recording of the admin single-page app (examples/spa_admin),
// through the built vxl, and a generated project that logs in with what the analysis wrote.
#include "api/recorder/db.hpp"
#include "core/files.hpp"
#include "core/json_text.hpp"
#include "core/process.hpp"
#include "support/spa_fixture.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vexlorin::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view LOGIN_PATH = "/admin-api/system/auth/login";
constexpr std::string_view CSRF_PATH = "/admin-api/system/auth/csrf-token";
constexpr std::string_view USERS_PATH = "/admin-api/system/users";

// Copies the keys into plain strings, so the header checks can loop over names alone and print the
// one that fails.
std::vector<std::string> keys_of(const Json& mapping) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : mapping.items()) keys.push_back(key);
    return keys;
}

// Takes the name by value because it lowercases its own copy: "Sec-Fetch-Mode" becomes
// "sec-fetch-mode" and matches by prefix, while accept-encoding must match whole. The lambda takes
// unsigned char since std::tolower is undefined for negative char values.
bool is_browser_header(std::string name) {
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    return name == "accept-encoding" || name.starts_with("sec-ch-ua") || name.starts_with("sec-fetch-");
}

// One recording for the suite (a browser run takes seconds); the session's links are detected once.
class SpaAdminAnalysis : public ::testing::Test {
protected:
    // GoogleTest calls this once, before the first test of the suite. The helpers below all
    // dereference spa_, directly or through one another, so they work only between this and
    // TearDownTestSuite.
    static void SetUpTestSuite() {
        spa_ = std::make_unique<RecordedSpaAdmin>();
    }
    static void TearDownTestSuite() { spa_.reset(); }

    // Puts the subcommand between the fixed prefix and the database option: {"deps", "-s", "1"}
    // runs as `vxl api analyze deps -s 1 --db <recording>`. Without a cwd the command runs in the
    // recording's own directory; a test passes one when relative output paths must land elsewhere.
    static CommandResult vxl(std::vector<std::string> args, const fs::path& cwd = {}) {
        std::vector<std::string> argv = {vxl_binary(), "api", "analyze"};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.insert(argv.end(), {"--db", spa_->recording.db_path.string()});
        return run_command(argv, cwd.empty() ? spa_->dir.path() : cwd);
    }
    static std::string session() { return std::to_string(spa_->recording.session_id); }

    // Ids of the recorded calls `method` `path`, in recording order.
    static std::vector<std::int64_t> ids_of(std::string_view method, std::string_view path) {
        std::vector<std::int64_t> ids;
        for (const db::ApiCallRow& call : spa_->calls) {
            // The path must be equal, not just a prefix, so USERS_PATH selects the list and create
            // calls but not /admin-api/system/users/7.
            if (call.method == method && call.path == path) ids.push_back(call.id);
        }
        return ids;
    }
    static std::string created_path() { return fmt::format("{}/{}", USERS_PATH, spa_->recording.created_id); }

    // The analysis document of one recorded call (links detected first).
    static Json convert(std::int64_t call_id) {
        // Runs deps on every conversion, so a test does not rely on another one having stored the
        // links first. The checks are EXPECT because ASSERT macros cannot be used in a function
        // that returns a value.
        const CommandResult links = vxl({"deps", "-s", session()});
        EXPECT_EQ(links.exit_code, 0) << links.err;
        const CommandResult result = vxl({"convert", "-s", session(), "--call-id", std::to_string(call_id), "--stdout"});
        EXPECT_EQ(result.exit_code, 0) << result.err;
        return json_text::loads(result.out);
    }

    // Static because GoogleTest builds a new fixture object for each test, while the recording has
    // to outlive them all.
    static inline std::unique_ptr<RecordedSpaAdmin> spa_;
};

TEST_F(SpaAdminAnalysis, LoginChainLogsInLikeTheBrowser) {
    // The recording: a token fetch and a wrong password, then a new token and the right one.
    const auto logins = ids_of("POST", LOGIN_PATH);
    const auto csrf_calls = ids_of("GET", CSRF_PATH);
    // These sizes must hold before the indexing below: element 0 is the attempt with the wrong
    // password, element 1 the one that worked.
    ASSERT_EQ(logins.size(), 2U);
    ASSERT_EQ(csrf_calls.size(), 2U);
    ASSERT_NE(spa_->recording.created_id, 0);

    // The whole of stdout is parsed as JSON, so the text asked for with --explain has to go to
    // stderr, where the skipped attempt is looked for further down.
    const CommandResult result = vxl({"login", "-s", session(), "--json", "--explain"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const Json chain = json_text::loads(result.out);

    EXPECT_EQ(chain["mode"], "multi_step");
    EXPECT_EQ(chain["global_base_url"], spa_->app.api_origin());
    ASSERT_EQ(chain["steps"].size(), 2U);
    // The token fetch that served the successful login comes first, and feeds its header.
    const Json& csrf = chain["steps"][0];
    EXPECT_EQ(csrf["name"], "csrf");
    EXPECT_EQ(csrf["path"], CSRF_PATH);
    EXPECT_EQ(csrf["call_id"], csrf_calls[1]);
    EXPECT_EQ(csrf["extract"], json_text::loads(R"({"from": "body", "name": "data.csrfToken"})"));
    EXPECT_EQ(csrf["inject_as"], json_text::loads(R"({"header": "X-CSRF-Token"})"));
    // The second attempt, with the right password; its token goes out as a Bearer header.
    const Json& login = chain["steps"][1];
    EXPECT_EQ(login["name"], "login");
    EXPECT_EQ(login["call_id"], logins[1]);
    EXPECT_EQ(login["extract"], json_text::loads(R"({"from": "body", "name": "data.accessToken"})"));
    EXPECT_EQ(login["inject_as"], json_text::loads(R"({"header": "Authorization", "template": "Bearer {token}"})"));
    EXPECT_EQ(login["headers"]["tenant-id"], SpaAdminApp::tenant_id);
    EXPECT_NE(result.err.find(fmt::format("earlier login attempts answered as failures, not used: call {}", logins[0])),
              std::string::npos)
        << result.err;
    // The skipped attempt is reported on stderr only; it must not turn up as a note in the chain.
    EXPECT_EQ(chain["notes"], Json::array());

    // Common headers: the tenant, nothing the browser alone controls, no secret.
    const Json& common = chain["common_headers"];
    EXPECT_EQ(common["tenant-id"], SpaAdminApp::tenant_id);
    for (const std::string& name : keys_of(common)) {
        EXPECT_FALSE(is_browser_header(name)) << name;
        // The token belongs to the login step's inject_as. As a common header it would be a fixed
        // value from the recording instead of the one a new login returns.
        EXPECT_NE(name, "Authorization");
    }
    EXPECT_EQ(result.out.find(spa_->app.password()), std::string::npos);
    EXPECT_EQ(result.err.find(spa_->app.password()), std::string::npos);
}

// Each link is flattened to one line, such as "12 path[3] <- 10 data", so a single comparison at
// the end checks the number of links, their order and both ends of each.
TEST_F(SpaAdminAnalysis, LinksComeOnlyFromSuccessfulAnswers) {
    const CommandResult result = vxl({"deps", "-s", session(), "--json"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const Json links = json_text::loads(result.out);
    const std::int64_t failed_login = ids_of("POST", LOGIN_PATH)[0];
    const std::int64_t create = ids_of("POST", USERS_PATH)[0];
    const auto created = [&](std::string_view method) { return ids_of(method, created_path())[0]; };
    std::vector<std::string> found;
    for (const Json& link : links) {
        EXPECT_NE(link["source_call_id"], failed_login) << link.dump();
        found.push_back(fmt::format("{} {} <- {} {}", link["target_call_id"].get<std::int64_t>(),
                                    link["target_field"].get<std::string>(), link["source_call_id"].get<std::int64_t>(),
                                    link["source_field"].get<std::string>()));
    }
    // The new user's id flows from the create into the read, the update and the delete: the
    // create made it, the read only echoed it.
    EXPECT_EQ(found, (std::vector<std::string>{fmt::format("{} path[3] <- {} data", created("GET"), create),
                                               fmt::format("{} path[3] <- {} data", created("PUT"), create),
                                               fmt::format("{} path[3] <- {} data", created("DELETE"), create)}));
}

std::vector<std::string> testpoints(const Json& document) {
    std::vector<std::string> out;
    for (const Json& blueprint : document["test_cases"]) out.push_back(blueprint["testpoint"].get<std::string>());
    return out;
}

// Compares only the opening of each testpoint, so the wording after it can change without breaking
// the tests.
bool has_case(const Json& document, std::string_view start) {
    const auto points = testpoints(document);
    return std::any_of(points.begin(), points.end(), [&](const std::string& p) { return p.starts_with(start); });
}

TEST_F(SpaAdminAnalysis, CasesFitWhatEachCallDoes) {
    // The two openings mean "first call `DELETE " and "upstream dependency not executed: `". Both
    // stop inside an open backtick, so a method and path can follow directly.
    constexpr std::string_view AFTER_DELETE = "先调用 `DELETE ";
    constexpr std::string_view MISSING_DEPENDENCY = "未执行上游依赖 `";
    const Json create = convert(ids_of("POST", USERS_PATH)[0]);
    // A create addresses the collection and names no existing user, so a case that deletes the
    // user first would not fit it. The read below does name one and must have that case.
    EXPECT_FALSE(has_case(create, AFTER_DELETE)) << json_text::dumps_line(Json(testpoints(create)));
    // The text means "submit the same request body twice in a row".
    EXPECT_TRUE(has_case(create, "用相同请求体连续提交两次"));

    const Json read = convert(ids_of("GET", created_path())[0]);
    EXPECT_TRUE(has_case(read, AFTER_DELETE));
    // The closing backtick pins the full path: a dependency on `POST /admin-api/system/users/7`
    // would not match.
    EXPECT_TRUE(has_case(read, fmt::format("{}POST {}`", MISSING_DEPENDENCY, USERS_PATH)))
        << json_text::dumps_line(Json(testpoints(read)));
    // The update's id was made by the create: skipping it leaves the user missing.
    const Json update = convert(ids_of("PUT", created_path())[0]);
    EXPECT_TRUE(has_case(update, fmt::format("{}POST {}`", MISSING_DEPENDENCY, USERS_PATH)))
        << json_text::dumps_line(Json(testpoints(update)));
    EXPECT_EQ(update["apis"][0]["dependencies"][0]["source_call_id"], ids_of("POST", USERS_PATH)[0]);

    const Json list = convert(ids_of("GET", USERS_PATH)[0]);
    const Json& headers = list["apis"][0]["headers"];
    EXPECT_EQ(headers["tenant-id"], SpaAdminApp::tenant_id);
    for (const std::string& name : keys_of(headers)) EXPECT_FALSE(is_browser_header(name)) << name;
}

// Run by pytest inside the generated project. The test never logs in itself, so it passes only if
// http_session does so from the written settings. It reads the new id from "data" and fetches that
// user, which gives the three business calls expected at the end.
constexpr std::string_view TEST_USERS = R"(def test_list_and_create_users(http_session):
    listed = http_session.get("/admin-api/system/users", params={"pageNo": 1, "pageSize": 10})
    assert listed.status_code == 200 and listed.json()["code"] == 0, listed.text
    created = http_session.post("/admin-api/system/users", json={"username": "lisi", "nickname": "Li Si"})
    assert created.json()["code"] == 0, created.text
    fetched = http_session.get(f"/admin-api/system/users/{created.json()['data']}")
    assert fetched.json()["data"]["username"] == "lisi", fetched.text
)";

TEST_F(SpaAdminAnalysis, GeneratedProjectLogsInWithTheWrittenSettings) {
    TempDir project;
    // Resolves symlinks once, so the commands, the pytest run and the database lookup all use the
    // same absolute root.
    const fs::path root = fs::canonical(project.path());
    const CommandResult init = run_command({vxl_binary(), "api", "init"}, root);
    ASSERT_EQ(init.exit_code, 0) << init.err;
    // The relative env path resolves under the new project, while vxl still adds --db for the
    // suite's recording.
    const CommandResult written = vxl({"login", "-s", session(), "--write-env", "api_tests/env.yaml"}, root);
    ASSERT_EQ(written.exit_code, 0) << written.err;
    // Compares all of stderr, so an extra warning fails the test too.
    EXPECT_EQ(written.err, "env.yaml written to: api_tests/env.yaml\n");

    // The right password reaches the machine-local overlay only.
    const std::string env = project.read("api_tests/env.yaml");
    EXPECT_EQ(env.find(spa_->app.password()), std::string::npos);
    EXPECT_NE(project.read("api_tests/env.local.yaml").find(spa_->app.password()), std::string::npos);
    // The Chinese text means "wrong username or password": nothing from a rejected login may end
    // up in the settings.
    for (std::string_view absent : {"Accept-Encoding", "sec-fetch", "sec-ch-ua", "用户名或密码错误"}) {
        EXPECT_EQ(env.find(absent), std::string::npos) << absent;
    }
    // The login sends the token that the csrf step fetches, so the steps must be written in that
    // order.
    EXPECT_LT(env.find("- name: csrf"), env.find("- name: login")) << env;

    project.write("api_tests/test_users.py", TEST_USERS);
    // The cache plugin and bytecode files are switched off to keep the project directory free of
    // them. The limit is 120000 ms, two minutes.
    const process::RunResult run = process::run(
        {VEXLORIN_TEST_PYTHON, "-m", "pytest", "-q", "-p", "no:cacheprovider"},
        {.cwd = root / "api_tests",
         .env = {{"VEXLORIN_PACKAGE_DIR", (fs::path(VEXLORIN_BINARY_DIR) / "python").string()},
                 {"PYTHONDONTWRITEBYTECODE", "1"}},
         .timeout = std::chrono::milliseconds(120000)});
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err << "\n" << env;
    EXPECT_NE(run.out.find("1 passed"), std::string::npos) << run.out;

    // The run's own recording: a fresh CSRF token, then the login, then the business calls.
    db::Connection conn = db::get_existing_connection(root / ".brantiq" / "recordings.db");
    const auto runs = db::list_run_sessions(conn);
    ASSERT_FALSE(runs.empty());
    std::vector<std::string> sent;
    for (const db::ApiCallRow& call : db::get_api_calls(conn, runs.front().id)) {
        sent.push_back(fmt::format("{} {} {}", call.method, call.path, call.status_code));
        if (call.path == LOGIN_PATH) {
            // value() falls back to an empty string, so a missing header shows up as a failed
            // expectation instead of an exception.
            EXPECT_EQ(call.request_headers.value("tenant-id", ""), SpaAdminApp::tenant_id);
            EXPECT_FALSE(call.request_headers.value("X-CSRF-Token", "").empty());
        }
    }
    // The full list shows that one token fetch and one login served all the business calls. The
    // app is still the one from the recording and keeps counting ids: if the browser created user
    // 7, this run creates 8. Another test that creates users in this suite would shift that
    // number.
    EXPECT_EQ(sent, (std::vector<std::string>{
                        fmt::format("GET {} 200", CSRF_PATH), fmt::format("POST {} 200", LOGIN_PATH),
                        fmt::format("GET {} 200", USERS_PATH), fmt::format("POST {} 200", USERS_PATH),
                        fmt::format("GET {}/{} 200", USERS_PATH, spa_->recording.created_id + 1)}));
}

}  // namespace
}  // namespace vexlorin::testing
