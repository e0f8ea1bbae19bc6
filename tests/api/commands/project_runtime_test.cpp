// A project laid by `vxl api init`, pointed at the example backend and run with real pytest.
#include "api/recorder/db.hpp"
#include "command_run.hpp"
#include "core/files.hpp"
#include "core/regex.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <thread>

namespace vexlorin::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const fs::path SOURCE_DIR = VEXLORIN_SOURCE_DIR;

// examples/sample_backend on a free 127.0.0.1 port, stopped on destruction.
class SampleBackend {
public:
    // Blocks until the backend has announced its address, for up to 30 seconds. Port 0 lets the
    // system choose a free port, so the real one is known only from the log.
    explicit SampleBackend(const fs::path& log) {
        process::ChildOptions options{.output_path = log};
        // Must equal the APP_PASSWORD that the tests hand to pytest, or the login fails. Its
        // quote, brace and backslash need care in YAML, JSON and placeholder handling, so a
        // careless substitution shows up as a failed login.
        options.env["SAMPLE_BACKEND_PASSWORD"] = "s3cr\"et}\\pw";
        child_.emplace(std::vector<std::string>{VEXLORIN_TEST_PYTHON, (SOURCE_DIR / "examples/sample_backend/app.py").string(),
                                                "--port", "0"},
                       options);
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        const std::string marker = "listening on ";
        while (Clock::now() < deadline) {
            const std::string text = fs::exists(log) ? files::read_bytes(log) : "";
            // The newline is awaited as well because the log may be read while the line is half
            // written, which would give a cut-off address.
            if (const auto at = text.find(marker); at != std::string::npos && text.find('\n', at) != std::string::npos) {
                // With the marker at 0 and the newline at 34, this takes 34 - 0 - 13 = 21
                // characters starting at offset 13.
                base_url_ = text.substr(at + marker.size(), text.find('\n', at) - at - marker.size());
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // `child_` is already constructed when this throws, so its destructor still runs although
        // that of SampleBackend does not.
        throw std::runtime_error("sample backend did not start");
    }
    const std::string& base_url() const { return base_url_; }

private:
    // Optional because the process can be started only after its options are filled in inside the
    // constructor body.
    std::optional<process::Child> child_;
    std::string base_url_;
};

process::RunResult run_pytest(const fs::path& cwd, const std::vector<std::string>& extra,
                              std::map<std::string, std::optional<std::string>> env = {}) {
    // Assignment replaces a value given by the caller, unlike the emplace in run_vxl, which keeps
    // it.
    env["VEXLORIN_PACKAGE_DIR"] = (fs::path(VEXLORIN_BINARY_DIR) / "python").string();
    // Together with `no:cacheprovider` this keeps pytest from leaving cache folders in `cwd`,
    // which for the rule tests lies in the source tree.
    env["PYTHONDONTWRITEBYTECODE"] = "1";
    std::vector<std::string> argv = {VEXLORIN_TEST_PYTHON, "-m", "pytest", "-q", "-p", "no:cacheprovider"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return process::run(argv, {.cwd = cwd, .env = env, .timeout = std::chrono::milliseconds(120000)});
}

// env.yaml of the template, with the example backend's login chain and business-code contract.
std::string sample_env_yaml(const std::string& template_text) {
    std::string text = template_text;
    // Replaces the first match only, and throws when there is none, so a changed template gives a
    // clear error instead of a run with half of the settings.
    const auto replace = [&](std::string_view from, std::string_view to) {
        const auto at = text.find(from);
        if (at == std::string::npos) throw std::runtime_error(fmt::format("template lacks {}", from));
        text.replace(at, from.size(), to);
    };
    // This header is looked for later on a recorded request, as proof that common headers reach
    // the calls made by a test.
    replace("common_headers: {}", "common_headers:\n  X-Client: \"vexlorin-e2e\"");
    // The order of the chain matters: a CSRF token is fetched, the login follows, and a new token
    // is fetched afterwards. The last step injects into the same header as the first, so later
    // calls are meant to carry the newer token.
    replace(R"(  steps:
    - name: login
      method: POST
      path: "/admin-api/system/auth/login"
      body:
        username: "{account.username}"
        password: "{account.password}"
)",
            R"(  steps:
    - name: csrf
      method: GET
      path: "/api/auth/csrf"
      extract:
        from: body
        name: "data.csrfToken"
      inject_as:
        header: "X-CSRF-Token"
    - name: login
      method: POST
      path: "/api/auth/login"
      body:
        username: "{account.username}"
        password: "{account.password}"
      extract:
        from: body
        name: "data.token"
      inject_as:
        header: "Authorization"
        template: "Bearer {value}"
    - name: csrf_after_login
      method: GET
      path: "/api/auth/csrf"
      extract:
        from: body
        name: "data.csrfToken"
      inject_as:
        header: "X-CSRF-Token"
)");
    // The backend's replies are judged by the `code` field of the body, where 0 means success,
    // instead of by HTTP status 200.
    replace("    type: http_status\n    success_value: 200\n",
            "    type: business_code\n    code_path: \"code\"\n    success_value: 0\n");
    return text;
}

constexpr std::string_view TEST_ITEMS = R"(def test_create_and_read_item(http_session):
    assert http_session.verify is True
    created = http_session.post("/api/items", json={"name": "pen", "price": 3})
    assert created.json()["code"] == 0, created.text
    item_id = created.json()["data"]["id"]
    fetched = http_session.get(f"/api/items/{item_id}")
    assert fetched.json()["data"]["name"] == "pen"
    assert http_session.get("/api/auth/me").json()["data"]["username"] == "demo"
)";

// Each test gets its own project folder, recordings database and backend process, so recorded
// calls and item ids do not depend on other tests.
class ProjectRuntime : public ::testing::Test {
protected:
    // A failed ASSERT in SetUp also keeps the test body from running. The test file written here
    // is a default that some tests replace before they start pytest.
    void SetUp() override {
        auto init = run_vxl({"api", "init"}, root_);
        ASSERT_EQ(init.exit_code, 0) << init.err;
        dir_.write("api_tests/test_items.py", TEST_ITEMS);
    }
    // The database lies in the project root even though pytest is started inside api_tests. Each
    // test runs pytest once, so the first session is the one wanted; without a session the result
    // is empty.
    std::optional<db::SessionRow> run_session() const {
        db::Connection conn = db::get_existing_connection(root_ / ".brantiq" / "recordings.db");
        const auto runs = db::list_run_sessions(conn);
        if (runs.empty()) return std::nullopt;
        return runs.front();
    }

    // The order is binding: `root_` is built from `dir_`, and `backend_` logs below `root_`.
    // Destruction goes the other way, so the backend is destroyed before the folder holding its
    // log.
    TempDir dir_;
    fs::path root_ = fs::canonical(dir_.path());
    SampleBackend backend_{root_ / "backend.log"};
};

TEST_F(ProjectRuntime, LogsInThroughTheChainAndRecordsTheRun) {
    dir_.write("api_tests/env.yaml", sample_env_yaml(dir_.read("api_tests/env.yaml")));
    // The overlay's base_url wins; credentials come from it, the password from the environment.
    dir_.write("api_tests/env.local.yaml", fmt::format("base_url: \"{}\"\nauth:\n  accounts:\n    - role: \"admin\"\n"
                                                       "      username: \"demo\"\n      password: \"${{APP_PASSWORD}}\"\n",
                                                       backend_.base_url()));
    auto result = run_pytest(root_ / "api_tests", {}, {{"APP_PASSWORD", "s3cr\"et}\\pw"}});
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("1 passed"), std::string::npos) << result.out;

    const auto session = run_session();
    ASSERT_TRUE(session) << "no run session recorded";
    EXPECT_TRUE(session->name.starts_with("run-"));
    db::Connection conn = db::get_existing_connection(root_ / ".brantiq" / "recordings.db");
    std::vector<std::string> calls;
    for (const auto& call : db::get_api_calls(conn, session->id)) {
        calls.push_back(call.method + " " + call.path);
        // This check alone would pass if the call were missing; the comparison of the whole list
        // below makes sure that it is there.
        if (call.path == "/api/items" && call.method == "POST") {
            EXPECT_EQ(call.request_headers.value("X-Client", ""), "vexlorin-e2e");
        }
    }
    // The first three calls are the login chain, run once, and the rest come from the test. The id
    // 1001 can be written out because the backend is freshly started for this test.
    EXPECT_EQ(calls, (std::vector<std::string>{"GET /api/auth/csrf", "POST /api/auth/login", "GET /api/auth/csrf",
                                               "POST /api/items", "GET /api/items/1001", "GET /api/auth/me"}));
    std::vector<std::string> outcomes;
    for (const auto& row : db::get_test_outcomes(conn, session->id)) outcomes.push_back(row.when_phase + "=" + row.outcome);
    // One test gives three rows, one for each pytest phase.
    EXPECT_EQ(outcomes, (std::vector<std::string>{"setup=passed", "call=passed", "teardown=passed"}));

    // The run's own report lies beside the database and shows the test and its calls.
    const fs::path page = root_ / ".brantiq" / fmt::format("report-{}.html", session->name);
    ASSERT_TRUE(fs::exists(page)) << page;
    const std::string html = files::read_text_file(page);
    EXPECT_NE(html.find("test_create_and_read_item"), std::string::npos);
    EXPECT_NE(html.find("/api/items/1001"), std::string::npos);
    // Only the password's leading letters and digits are searched for: they look the same in HTML,
    // JSON and URL encoding, so an escaped copy would be found too.
    EXPECT_EQ(html.find("s3cr"), std::string::npos) << "the password must not reach the report";
}

TEST_F(ProjectRuntime, NoSecretStaysInTheRecordedRunOrItsFailureTexts) {
    dir_.write("api_tests/env.yaml", sample_env_yaml(dir_.read("api_tests/env.yaml")));
    dir_.write("api_tests/env.local.yaml", fmt::format("base_url: \"{}\"\nauth:\n  accounts:\n    - role: \"admin\"\n"
                                                       "      username: \"demo\"\n      password: \"${{APP_PASSWORD}}\"\n",
                                                       backend_.base_url()));
    // A form body sends the password URL-encoded; pytest shortens the long token it compares.
    dir_.write("api_tests/test_items.py", R"(import os


def test_form_body(http_session):
    http_session.post("/api/items", data={"user": "demo", "password": os.environ["APP_PASSWORD"]})


def test_token_compared(http_session):
    assert http_session.headers["Authorization"] == "Bearer " + "x" * 48
)");
    auto result = run_pytest(root_ / "api_tests", {}, {{"APP_PASSWORD", "s3cr\"et}\\pw"}});
    // The failure is wanted: comparing the real token with a string of x characters makes pytest
    // write the token into its failure text, which is where the masking is put to the test. Pytest
    // returns 1 when tests ran and some failed.
    EXPECT_EQ(result.exit_code, 1) << result.out << result.err;
    EXPECT_NE(result.out.find("1 failed, 1 passed"), std::string::npos) << result.out;
    // 48 hex characters of the backend's token, or any 16 of them in a row.
    const regex::Regex token_piece("[0-9a-f]{16}");
    // Sixteen characters are enough for a match because a shortened failure text may hold just a
    // piece of the token.
    EXPECT_FALSE(token_piece.found_in(result.out)) << result.out;

    const auto session = run_session();
    ASSERT_TRUE(session);
    db::Connection conn = db::get_existing_connection(root_ / ".brantiq" / "recordings.db");
    bool saw_form = false;
    for (const auto& call : db::get_api_calls(conn, session->id)) {
        // Both stored forms are searched, the raw text and the parsed body, and for the login
        // request as well as the form post, since either could hold the password.
        const std::string stored = call.request_body_text.value_or("") + call.request_body.dump();
        EXPECT_EQ(stored.find("s3cr"), std::string::npos) << stored;
        if (call.path == "/api/items") {
            saw_form = true;
            EXPECT_EQ(call.request_body_text.value_or(""), "user=***&password=***");
        }
    }
    // Without this flag the loop would prove nothing about the form if its request had not been
    // recorded.
    EXPECT_TRUE(saw_form);
    bool saw_failure = false;
    for (const auto& row : db::get_test_outcomes(conn, session->id)) {
        const std::string longrepr = row.longrepr.value_or("");
        // The failure text must still say AssertionError, so a recorder that simply dropped the
        // text would not pass.
        if (row.outcome == "failed") saw_failure = longrepr.find("AssertionError") != std::string::npos;
        EXPECT_FALSE(token_piece.found_in(longrepr)) << longrepr;
    }
    EXPECT_TRUE(saw_failure);
}

// The account's user name ("demo") where it is a path parameter's value is masked in the recorded
// run and its page; the same word as a route stays.
TEST_F(ProjectRuntime, TheUserNameAsAPathSegmentIsMaskedNotTheRoute) {
    dir_.write("api_tests/env.yaml", sample_env_yaml(dir_.read("api_tests/env.yaml")));
    dir_.write("api_tests/env.local.yaml", fmt::format("base_url: \"{}\"\nauth:\n  accounts:\n    - role: \"admin\"\n"
                                                       "      username: \"demo\"\n      password: \"${{APP_PASSWORD}}\"\n",
                                                       backend_.base_url()));
    // The first request has the user name as a path value and as a query value; the second has the
    // same word as a fixed part of the route.
    dir_.write("api_tests/test_items.py", R"(def test_user_pages(http_session):
    http_session.get("/api/users/demo/profile", params={"owner": "demo"})
    http_session.get("/demo/help")
)");
    auto result = run_pytest(root_ / "api_tests", {}, {{"APP_PASSWORD", "s3cr\"et}\\pw"}});
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    const auto session = run_session();
    ASSERT_TRUE(session);
    db::Connection conn = db::get_existing_connection(root_ / ".brantiq" / "recordings.db");
    std::vector<std::string> calls;
    for (const auto& call : db::get_api_calls(conn, session->id)) {
        // The login chain is recorded as well but has no bearing on this comparison.
        if (call.path.starts_with("/api/auth/")) continue;
        calls.push_back(fmt::format("{} {}", call.path, call.query_params.dump()));
    }
    // A request without a query is stored as JSON null, hence the `null` after the second path.
    EXPECT_EQ(calls, (std::vector<std::string>{R"(/api/users/***/profile {"owner":"***"})", "/demo/help null"}));
    const std::string html = files::read_text_file(root_ / ".brantiq" / fmt::format("report-{}.html", session->name));
    EXPECT_NE(html.find("/api/users/***/profile"), std::string::npos);
    // Searches for the word with its `/users/` prefix, because the bare word must remain on the
    // page as part of `/demo/help`.
    EXPECT_EQ(html.find("/users/demo"), std::string::npos);
    EXPECT_NE(html.find("/demo/help"), std::string::npos);
}

TEST_F(ProjectRuntime, TemplateCredentialsStopTheLoginBeforeAnyRequest) {
    std::string env = sample_env_yaml(dir_.read("api_tests/env.yaml"));
    // This test writes no env.local.yaml, so the backend's address goes straight into env.yaml
    // while the credentials stay as the template has them. If the template's address were absent,
    // replace() would throw std::out_of_range.
    env.replace(env.find("http://localhost:8080"), std::string_view("http://localhost:8080").size(), backend_.base_url());
    dir_.write("api_tests/env.yaml", env);
    auto result = run_pytest(root_ / "api_tests", {});
    EXPECT_EQ(result.exit_code, 1) << result.out << result.err;
    EXPECT_NE(result.out.find("ConfigError: env.yaml: auth.accounts[0].username is CHANGE_ME; put the real username of "
                              "account 'admin' into env.local.yaml"),
              std::string::npos)
        << result.out;
    const auto session = run_session();
    ASSERT_TRUE(session);
    db::Connection conn = db::get_existing_connection(root_ / ".brantiq" / "recordings.db");
    // The session exists but holds no calls: the run was recorded, and the login stopped before
    // its first request.
    EXPECT_TRUE(db::get_api_calls(conn, session->id).empty());
    // The backend's own log is a second witness, independent of the recorder, which might have
    // missed a request.
    EXPECT_EQ(files::read_bytes(root_ / "backend.log").find(" /api/"), std::string::npos);
}

// Settings rules of the runtime, as Python tests over small project folders.
TEST(ProjectRuntimeRules, PythonRuleTests) {
    auto result = run_pytest(SOURCE_DIR / "tests" / "fixtures" / "project_runtime", {"test_runtime_rules.py"},
                             {{"PYTHONPATH", (fs::path(VEXLORIN_BINARY_DIR) / "python").string()}});
    // One exit code stands for the whole Python file. Pytest also returns a non-zero code when it
    // collects no tests, so an empty or renamed file does not pass unnoticed.
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
}

}  // namespace
}  // namespace vexlorin::testing
