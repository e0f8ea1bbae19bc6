// The whole loop of a unified project over the real vxl, real pytest and a Chromium recording of
// the admin app: `vxl init`, the login analysis into vexlo.yaml, tests and YAML cases written
// the skills' way, `vxl api validate`, `vxl run`, `vxl api export`, and the pages in Chromium.
#include "api/recorder/db.hpp"
#include "core/files.hpp"
#include "core/json_text.hpp"
#include "core/regex.hpp"
#include "support/browser.hpp"
#include "support/page_check.hpp"
#include "support/spa_fixture.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace vexlorin::testing {
namespace {

namespace fs = std::filesystem;

// Compared whole with a stored call's path to count logins, so a longer path that merely starts
// with it is not counted.
constexpr std::string_view LOGIN_PATH = "/admin-api/system/auth/login";

// Each test gets its own empty project folder and drives vxl in it as a child process, then judges
// the outcome from the exit code, the two output streams and the files left behind. The commands
// share state only through that folder: vexlo.yaml, vexlo.local.yaml and .brantiq/recordings.db.
// The order of commands within a test therefore matters, while the tests need no order among
// themselves. The browser recording is the one thing they have in common.
class UnifiedLoop : public ::testing::Test {
protected:
    // Recorded once for the suite and shared by its tests, so a change made to it in one test
    // would be seen by those that run after it. The end-to-end test works on a copy of its
    // database for that reason.
    static void SetUpTestSuite() { spa_ = std::make_unique<RecordedSpaAdmin>(); }
    // Released here because a static pointer would otherwise keep the recorded app until the
    // program exits.
    static void TearDownTestSuite() { spa_.reset(); }

    CommandResult vxl(std::vector<std::string> args) {
        // The binary goes in front as the program to run. The list is taken by value, so the
        // insert touches only this call's copy.
        args.insert(args.begin(), vxl_binary());
        return run_command(args, root_);
    }

    static inline std::unique_ptr<RecordedSpaAdmin> spa_;
    TempDir project;
    // Must stay declared after project: members are initialised in declaration order, and
    // canonical throws for a path that does not exist yet.
    fs::path root_ = fs::canonical(project.path());
};

// The value after `label` on its own line of `text`.
std::string line_value(const std::string& text, std::string_view label) {
    // The first match counts, wherever it stands in the text.
    const std::size_t at = text.find(label);
    // A missing label gives an empty string, which turns into an empty path; callers assert on
    // that before using the path as a file.
    if (at == std::string::npos) return "";
    const std::size_t start = at + label.size();
    // With "Run directory: /tmp/r" followed by a newline, this returns "/tmp/r". If no newline
    // follows, the count is huge and substr cuts it at the end of the text.
    return text.substr(start, text.find('\n', start) - start);
}

// Returns the opening tag and the text of the first chip of that kind, without the closing tag. A
// page that has no such chip gives an empty string, so a search for a count in it fails.
std::string chip(const std::string& page, std::string_view kind) {
    const std::size_t at = page.find(fmt::format("<span class=\"chip {}\">", kind));
    return at == std::string::npos ? "" : page.substr(at, page.find("</span>", at) - at);
}

TEST_F(UnifiedLoop, RecordingToValidatedRecordedRunAndExportedCases) {
    const CommandResult init = vxl({"init"});
    ASSERT_EQ(init.exit_code, 0) << init.err;
    EXPECT_NE(init.out.find("vxl api analyze login --session-id <id> --write-env vexlo.yaml"), std::string::npos)
        << init.out;
    EXPECT_EQ(init.out.find("env.yaml (auth, etc.)"), std::string::npos) << "a step that is not true here";
    EXPECT_FALSE(fs::exists(root_ / "api_tests" / "env.yaml"));
    fs::create_directories(root_ / ".brantiq");
    // copy_file throws when the target exists, so this relies on init not having created a
    // recordings.db.
    fs::copy_file(spa_->recording.db_path, root_ / ".brantiq" / "recordings.db");

    // The README's old path lands in vexlo.yaml too, with a note saying so.
    const CommandResult login =
        vxl({"api", "analyze", "login", "-s", std::to_string(spa_->recording.session_id), "--write-env", "vexlo.yaml"});
    ASSERT_EQ(login.exit_code, 0) << login.err;
    EXPECT_EQ(login.err, "vexlo.yaml api: written to: vexlo.yaml\n");
    // The password may be written only to the local file; vexlo.yaml gets the settings without it.
    EXPECT_EQ(project.read("vexlo.yaml").find(spa_->app.password()), std::string::npos);
    EXPECT_NE(project.read("vexlo.local.yaml").find(spa_->app.password()), std::string::npos);
    EXPECT_NE(project.read("vexlo.yaml").find(spa_->app.api_origin()), std::string::npos) << "targets.api_base_url";

    // The users API's cases as the convert skill has them written from the blueprints.
    project.write("api_tests/users/testdata/users.yaml", fixture_text("loop_suites/admin_users/users.yaml"));
    project.write("api_tests/users/test_users.py", fixture_text("loop_suites/admin_users/test_users.py"));

    // The lint passes and leaves nothing behind: no run session, no report page.
    const CommandResult lint = vxl({"api", "validate"});
    EXPECT_EQ(lint.exit_code, 0) << lint.out << lint.err;
    EXPECT_TRUE(lint.out.starts_with("Generated project validation: PASS\n")) << lint.out;
    const fs::path db_path = root_ / ".brantiq" / "recordings.db";
    {
        // The inner block ends the connection's lifetime before the next vxl process works on the
        // same database.
        db::Connection conn = db::get_existing_connection(db_path);
        // The copied database already holds the browser recording's session, so an empty list also
        // shows that recordings are not listed as runs.
        EXPECT_TRUE(db::list_run_sessions(conn).empty());
    }
    for (const auto& entry : fs::directory_iterator(root_ / ".brantiq")) {
        EXPECT_FALSE(entry.path().filename().string().starts_with("report-")) << entry.path();
    }
    EXPECT_FALSE(fs::exists(root_ / "webui_tests" / "reports"));

    // The run passes, is recorded, and logs in once for its two logged-in tests.
    const CommandResult run = vxl({"run"});
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_NE(run.err.find("[api] passed (exit status 0)"), std::string::npos) << run.err;
    std::string run_name;
    {
        db::Connection conn = db::get_existing_connection(db_path);
        const auto runs = db::list_run_sessions(conn);
        ASSERT_EQ(runs.size(), 1u);
        // Kept outside the block because the report page's file name is built from the session's
        // name.
        run_name = runs.front().name;
        int logins = 0;
        // The comparison adds 1 for a matching path and 0 otherwise.
        for (const db::ApiCallRow& call : db::get_api_calls(conn, runs.front().id)) logins += call.path == LOGIN_PATH;
        EXPECT_EQ(logins, 1);
    }
    const fs::path run_page = root_ / ".brantiq" / fmt::format("report-{}.html", run_name);
    ASSERT_TRUE(fs::is_regular_file(run_page));
    // The script gets the page and a path for a screenshot, and prints what it saw as JSON on its
    // standard output, parsed below.
    const CommandResult shown = run_node_script(fs::path(VEXLORIN_SOURCE_DIR) / "tests/fixtures/run_page/check_report.js",
                                                {run_page.string(), (browser_artifact_dir() / "unified_run_report.png").string()});
    ASSERT_EQ(shown.exit_code, 0) << shown.out << shown.err;
    const Json seen = json_text::loads(shown.out);
    EXPECT_EQ(seen["problems"], Json::array()) << seen.dump();
    EXPECT_EQ(seen["steps"]["loaded"]["cards"].size(), 3u) << seen.dump();
    const fs::path combined = line_value(run.out, "Combined report: ");
    ASSERT_FALSE(combined.empty()) << run.out;
    EXPECT_EQ(check_report_page(combined, "unified-combined-report")["problems"], Json::array());

    // The export lists the cases written beside the tests.
    const CommandResult exported = vxl({"api", "export", "--format", "markdown", "--output", "cases.md"});
    ASSERT_EQ(exported.exit_code, 0) << exported.err;
    EXPECT_EQ(exported.err, "");
    const std::string cases = project.read("cases.md");
    EXPECT_NE(cases.find("- Total cases: 3\n"), std::string::npos) << cases;
    for (const char* id : {"TC-USERS-USERS-001", "TC-USERS-USERS-002", "TC-USERS-USERS-003"}) {
        EXPECT_NE(cases.find(id), std::string::npos) << id;
    }

    // A failing fixture counts as an error, a failing test as a failure; secrets stay masked.
    project.write("api_tests/users/test_failing.py", fixture_text("loop_suites/admin_users/test_failing.py"));
    const CommandResult failing = vxl({"run"});
    EXPECT_EQ(failing.exit_code, 1) << failing.out << failing.err;
    const fs::path runs_dir = line_value(failing.out, "Run directory: ");
    ASSERT_FALSE(runs_dir.empty()) << failing.out;
    const std::string results = files::read_text_file(runs_dir / "api_results.json");
    const Json totals = json_text::loads(results)["totals"];
    // Exactly three outcome kinds, so a skipped test, for example, would add a key and fail here.
    EXPECT_EQ(totals.size(), 3u) << totals.dump();
    EXPECT_EQ(totals.value("passed", 0), 3);
    EXPECT_EQ(totals.value("error", 0), 1);
    EXPECT_EQ(totals.value("failed", 0), 1);
    std::string failing_page;
    {
        db::Connection conn = db::get_existing_connection(db_path);
        const auto runs = db::list_run_sessions(conn);
        // The second run adds a session to the same database instead of replacing the first.
        ASSERT_EQ(runs.size(), 2u);
        // Relies on the newest session being listed first; in the other order this would read the
        // page of the earlier, passing run.
        failing_page = files::read_text_file(root_ / ".brantiq" / fmt::format("report-{}.html", runs.front().name));
    }
    EXPECT_NE(chip(failing_page, "fail").find(" 1"), std::string::npos) << chip(failing_page, "fail");
    EXPECT_NE(chip(failing_page, "err").find(" 1"), std::string::npos) << chip(failing_page, "err");
    // Matches 48 lowercase hex digits in a row, also inside a longer run, so a 64-digit hash in
    // one of these texts would fail the check too.
    const regex::Regex live_token("[0-9a-f]{48}");
    const std::string combined_failing = files::read_text_file(line_value(failing.out, "Combined report: "));
    for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
             {"pytest output", failing.out + failing.err}, {"results", results}, {"run report", failing_page},
             {"combined report", combined_failing}}) {
        // Names the text being searched in a failure message, since the two checks are the same
        // for all four.
        SCOPED_TRACE(name);
        EXPECT_EQ(text.find(spa_->app.password()), std::string::npos);
        EXPECT_FALSE(live_token.found_in(text));
    }
    // The checks above would also pass if the secrets were never printed; this one shows that they
    // were printed and came out masked.
    EXPECT_NE(results.find("token *** password ***"), std::string::npos) << results;
}

TEST_F(UnifiedLoop, BothSettingsFilesAreNamedOnce) {
    ASSERT_EQ(vxl({"init"}).exit_code, 0);
    // Written after init has created vexlo.yaml, so that both settings files exist, which is what
    // triggers the notice.
    project.write("api_tests/env.yaml", "base_url: \"http://127.0.0.1:9\"\n");
    // The assertion inside the Python test passes only if the base URL comes from env.yaml, so the
    // exit code of the run below also proves which file is in force.
    project.write("api_tests/test_a.py", "def test_one(api_project):\n    assert api_project.base_url() == "
                                         "\"http://127.0.0.1:9\"\n");
    // Named as each command was given it: absolute by the lint and the runtime, as typed by analyze login.
    const std::string notice = "/vexlo.yaml exist; the API settings are read from ";
    const auto count = [&](const std::string& text) {
        std::size_t n = 0;
        // The search resumes one character after each hit, so a text with the notice twice counts
        // 2.
        for (auto at = text.find(notice); at != std::string::npos; at = text.find(notice, at + 1)) ++n;
        return n;
    };
    const CommandResult lint = vxl({"api", "validate"});
    EXPECT_EQ(lint.exit_code, 0) << lint.out << lint.err;
    EXPECT_EQ(count(lint.err), 1u) << lint.err;
    const CommandResult run = vxl({"run", "--no-report"});
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    // Both streams are joined, so a second notice on the other stream is caught as well.
    EXPECT_EQ(count(run.out + run.err), 1u) << run.out << run.err;
    // This project has no copy of the recording in .brantiq, so the database is passed with --db.
    const CommandResult login = vxl({"api", "analyze", "login", "-s", std::to_string(spa_->recording.session_id),
                                     "--db", spa_->recording.db_path.string(), "--write-env", "api_tests/env.yaml"});
    EXPECT_EQ(login.exit_code, 0) << login.err;
    EXPECT_EQ(count(login.err), 1u) << login.err;
    EXPECT_NE(project.read("api_tests/env.yaml").find("auth:"), std::string::npos) << "the file in force is written";
}

TEST_F(UnifiedLoop, UnreachableServerIsOneLinePerRun) {
    ASSERT_EQ(vxl({"init"}).exit_code, 0);
    // The test needs a port where nothing listens, and it must stay that way until the run has
    // tried to connect.
    const int port = free_port("127.0.0.1");
    // The real account values keep the run from stopping at the placeholders, and the target set
    // here is the address expected in the error.
    project.write("vexlo.local.yaml", fmt::format("accounts:\n  admin:\n    username: admin\n    password: admin123\n"
                                                  "targets:\n  api_base_url: \"http://127.0.0.1:{}\"\n",
                                                  port));
    // Both bodies are empty, so only the login behind http_session can make them fail.
    project.write("api_tests/test_a.py",
                  "def test_one(http_session):\n    pass\n\n\ndef test_two(http_session):\n    pass\n");
    const CommandResult run = vxl({"run", "--no-report"});
    EXPECT_EQ(run.exit_code, 1);
    const std::string line =
        fmt::format("cannot reach http://127.0.0.1:{} for login step login: connection refused", port);
    const std::string all = run.out + run.err;
    EXPECT_NE(all.find(line), std::string::npos) << all;
    // Traces of a raw Python stack or of the HTTP library, which must not surround the one
    // readable line.
    for (const char* noise : {"urllib3", "Traceback", "site-packages/requests"}) {
        EXPECT_EQ(all.find(noise), std::string::npos) << noise << "\n" << all;
    }
    // The recorded run's report shows the line as the failure text.
    db::Connection conn = db::get_existing_connection(root_ / ".brantiq" / "recordings.db");
    const auto runs = db::list_run_sessions(conn);
    ASSERT_EQ(runs.size(), 1u);
    const std::string page = files::read_text_file(root_ / ".brantiq" / fmt::format("report-{}.html", runs.front().name));
    // The page puts the error's type name before the same line that the console shows.
    EXPECT_NE(page.find("UnreachableError: " + line), std::string::npos);
    EXPECT_EQ(page.find("urllib3"), std::string::npos);
}

}  // namespace
}  // namespace vexlorin::testing
