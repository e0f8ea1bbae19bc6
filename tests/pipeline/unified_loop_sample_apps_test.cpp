// The unified loop on the other recorded sample apps (a bare-JSON JWT backend, and the form-login
// app with its token API and with its CSRF-checked session login), each recorded once with
// Chromium through the real proxy: `vxl init`, `analyze login --write-env vexlo.yaml` with no
// hand edit after it, `analyze convert`, tests and YAML cases written the skills' way,
// `vxl api validate`, `vxl run` (passing, then failing and skipping, then with a wrong password and
// with none) and `vxl api export`.
#include "api/recorder/db.hpp"
#include "core/files.hpp"
#include "core/json_text.hpp"
#include "core/regex.hpp"
#include "support/page_check.hpp"
#include "support/sample_apps.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vexlorin::testing {
namespace {

namespace fs = std::filesystem;

// One recording of a sample app, with what the loop needs of it.
struct LoopRecording {
    std::shared_ptr<void> app;  // keeps the app (and its folder) alive
    BrowserRecording recording;
    std::vector<db::ApiCallRow> calls;
    std::string origin;
    std::string password;
};

template <typename App>
LoopRecording loop_recording(std::unique_ptr<RecordedApp<App>> recorded) {
    LoopRecording out{nullptr, recorded->recording, recorded->calls, recorded->app.origin(), recorded->app.password};
    out.app = std::shared_ptr<RecordedApp<App>>(std::move(recorded));
    return out;
}

struct LoopApp {
    std::string name;
    std::function<LoopRecording()> record;
    std::string login_path;
    std::string create_path;    // the create whose document `analyze convert` writes
    std::string document;       // its file name under .brantiq/
    std::string module;         // api_tests/<module>/
    std::string cases;          // fixtures under loop_suites/: the create's cases, the module's tests
    std::string tests;
    int passing_tests;
    std::vector<std::string> export_ids;
    std::string masked_failure;  // how the failing test's secrets read in the results
    std::string live_secret;     // a pattern that a live token or session value matches
    std::string wrong_password;  // the login error of a wrong password
};

const std::vector<LoopApp>& loop_apps() {
    const std::vector<std::string> items_ids = {"TC-ITEMS-ITEMS_ITEMS_POST-001", "TC-ITEMS-ITEMS_ITEMS_POST-002",
                                                "TC-ITEMS-ITEMS_ITEMS_POST-003"};
    static const std::vector<LoopApp> apps = {
        {"JwtRest", [] { return loop_recording(record_jwt_rest()); }, "/login", "/posts", "posts_posts_post.json",
         "posts", "posts/create.yaml", "posts/test_posts.py", 5, {"TC-POSTS-POSTS_POSTS_POST-001", "TC-POSTS-POSTS_POSTS_POST-002"},
         "auth *** cookies [] password ***", "eyJ[A-Za-z0-9_-]+\\.[A-Za-z0-9_-]+\\.",
         "LoginError: vexlo.yaml: auth.steps[0] (login): POST /login answered HTTP 400, Incorrect password"},
        {"FormLoginToken", [] { return loop_recording(record_form_login(FormLoginStyle::token)); }, "/api/token/",
         "/api/items/", "items_items_post.json", "items", "items/create.yaml", "items/test_items.py", 5, items_ids,
         "auth *** cookies [] password ***", "[0-9a-f]{40}",
         "LoginError: vexlo.yaml: auth.steps[0] (login): POST /api/token/ answered HTTP 400, Unable to log in with "
         "provided credentials.\n"},
        {"FormLoginSession", [] { return loop_recording(record_form_login(FormLoginStyle::session)); },
         "/accounts/login/", "/api/items/", "items_items_post.json", "items", "items/create.yaml", "items/test_items.py", 5, items_ids,
         "auth None cookies ['***', '***'] password ***", "[0-9a-f]{32}",
         "LoginError: vexlo.yaml: auth.steps[1] (login): POST /accounts/login/ answered HTTP 200 with the login form "
         "again, which says: Please enter a correct username and password.\n"},
    };
    return apps;
}

// The value after `label` on its own line of `text`.
std::string line_value(const std::string& text, std::string_view label) {
    const std::size_t at = text.find(label);
    if (at == std::string::npos) return "";
    const std::size_t start = at + label.size();
    return text.substr(start, text.find('\n', start) - start);
}

std::int64_t first_call(const std::vector<db::ApiCallRow>& calls, std::string_view method, std::string_view path) {
    for (const db::ApiCallRow& call : calls) {
        if (call.method == method && call.path == path) return call.id;
    }
    return 0;
}

class UnifiedLoopSampleApps : public ::testing::TestWithParam<std::size_t> {
protected:
    CommandResult vxl(std::vector<std::string> args) {
        args.insert(args.begin(), vxl_binary());
        return run_command(args, root_);
    }

    TempDir project;
    fs::path root_ = fs::canonical(project.path());
};

TEST_P(UnifiedLoopSampleApps, LogsInPassesReportsAndExportsWithNoHandEdit) {
    const LoopApp& row = loop_apps().at(GetParam());
    const LoopRecording rec = row.record();
    const std::string session = std::to_string(rec.recording.session_id);

    ASSERT_EQ(vxl({"init"}).exit_code, 0);
    fs::create_directories(root_ / ".brantiq");
    fs::copy_file(rec.recording.db_path, root_ / ".brantiq" / "recordings.db");
    const CommandResult login = vxl({"api", "analyze", "login", "-s", session, "--write-env", "vexlo.yaml"});
    ASSERT_EQ(login.exit_code, 0) << login.err;
    EXPECT_EQ(login.err, "vexlo.yaml api: written to: vexlo.yaml\n");
    const std::string settings = project.read("vexlo.yaml");
    EXPECT_EQ(settings.find(rec.password), std::string::npos) << settings;
    EXPECT_NE(settings.find(fmt::format("api_base_url: \"{}\"", rec.origin)), std::string::npos) << settings;
    EXPECT_NE(project.read("vexlo.local.yaml").find(rec.password), std::string::npos);

    // The skills' next steps: links, then the create's document, read against vexlo.yaml.
    ASSERT_EQ(vxl({"api", "analyze", "deps", "-s", session}).exit_code, 0);
    const CommandResult convert = vxl({"api", "analyze", "convert", "-s", session, "--call-id",
                                       std::to_string(first_call(rec.calls, "POST", row.create_path))});
    ASSERT_EQ(convert.exit_code, 0) << convert.err;
    EXPECT_EQ(convert.out, fmt::format("Written to: .brantiq/{}\n", row.document));
    const Json document = json_text::loads(project.read(".brantiq/" + row.document));
    EXPECT_EQ(document["apis"][0]["path"], row.create_path);

    const std::string stem = fs::path(row.document).stem().string();
    project.write(fmt::format("api_tests/{}/testdata/{}.yaml", row.module, stem),
                  fixture_text("loop_suites/" + row.cases));
    project.write(fmt::format("api_tests/{}/test_{}.py", row.module, stem), fixture_text("loop_suites/" + row.tests));

    const CommandResult lint = vxl({"api", "validate"});
    EXPECT_EQ(lint.exit_code, 0) << lint.out << lint.err;
    EXPECT_TRUE(lint.out.starts_with("Generated project validation: PASS\n")) << lint.out;

    // The run passes with one login (also for a test naming the account), is recorded, and
    // gives one combined report.
    const CommandResult run = vxl({"run"});
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err << "\n" << settings;
    EXPECT_NE(run.err.find("[ui] no test files, not run\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("[api] passed (exit status 0)\n"), std::string::npos) << run.err;
    const fs::path db_path = root_ / ".brantiq" / "recordings.db";
    {
        db::Connection conn = db::get_existing_connection(db_path);
        const auto runs = db::list_run_sessions(conn);
        ASSERT_EQ(runs.size(), 1u);
        int logins = 0;
        for (const db::ApiCallRow& call : db::get_api_calls(conn, runs.front().id)) {
            logins += call.method == "POST" && call.path == row.login_path;
        }
        EXPECT_EQ(logins, 1);
        // The login's own calls too: its answer's cookies and token are stored masked.
        const regex::Regex live(row.live_secret);
        for (const db::ApiCallRow& call : db::get_api_calls(conn, runs.front().id)) {
            const std::string stored = call.request_headers.dump() + call.response_headers.dump() +
                                       call.request_body.dump() + call.response_body.dump() +
                                       call.request_body_text.value_or("") + call.response_body_text.value_or("");
            EXPECT_FALSE(live.found_in(stored)) << call.method << " " << call.path << ": " << stored;
        }
        EXPECT_TRUE(fs::is_regular_file(root_ / ".brantiq" / fmt::format("report-{}.html", runs.front().name)));
    }
    const fs::path combined = line_value(run.out, "Combined report: ");
    ASSERT_FALSE(combined.empty()) << run.out;
    EXPECT_EQ(check_report_page(combined, "unified-" + row.name)["problems"], Json::array());

    const CommandResult exported = vxl({"api", "export", "--format", "markdown", "--output", "cases.md"});
    ASSERT_EQ(exported.exit_code, 0) << exported.err;
    const std::string cases = project.read("cases.md");
    EXPECT_NE(cases.find(fmt::format("- Total cases: {}\n", row.export_ids.size())), std::string::npos) << cases;
    for (const std::string& id : row.export_ids) EXPECT_NE(cases.find(id), std::string::npos) << id;

    // An error, a failure and two skips after the login: each counted as such, secrets masked.
    project.write(fmt::format("api_tests/{}/test_failing.py", row.module),
                  fixture_text("loop_suites/test_failing.py"));
    const CommandResult failing = vxl({"run", "--no-report"});
    EXPECT_EQ(failing.exit_code, 1) << failing.out << failing.err;
    EXPECT_NE(failing.err.find("[api] failed (exit status 1)\n"), std::string::npos) << failing.err;
    EXPECT_EQ((failing.out + failing.err).find("Traceback"), std::string::npos) << failing.out << failing.err;
    const fs::path runs_dir = line_value(failing.out, "Run directory: ");
    ASSERT_FALSE(runs_dir.empty()) << failing.out;
    const std::string results = files::read_text_file(runs_dir / "api_results.json");
    const Json totals = json_text::loads(results)["totals"];
    EXPECT_EQ(totals.size(), 4u) << totals.dump();
    EXPECT_EQ(totals.value("passed", 0), row.passing_tests + 1) << totals.dump();
    EXPECT_EQ(totals.value("error", 0), 1) << totals.dump();
    EXPECT_EQ(totals.value("failed", 0), 1) << totals.dump();
    EXPECT_EQ(totals.value("skipped", 0), 2) << totals.dump();
    EXPECT_NE(results.find(row.masked_failure), std::string::npos) << results;
    const regex::Regex live(row.live_secret);
    for (const std::string& text : {failing.out + failing.err, results}) {
        EXPECT_EQ(text.find(rec.password), std::string::npos);
        EXPECT_FALSE(live.found_in(text)) << text;
    }
    fs::remove(root_ / "api_tests" / row.module / "test_failing.py");

    // A wrong password is one login error naming the file and the step.
    const std::string local = project.read("vexlo.local.yaml");
    project.write("vexlo.local.yaml", regex::Regex("password: .*").sub("password: not-the-password", local));
    const CommandResult wrong = vxl({"run", "--no-report"});
    EXPECT_EQ(wrong.exit_code, 1) << wrong.out << wrong.err;
    EXPECT_NE(wrong.out.find(row.wrong_password), std::string::npos) << wrong.out;
    EXPECT_EQ(wrong.out.find("AssertionError"), std::string::npos) << "a test ran without its login:\n" << wrong.out;

    // Without the local file the account still holds the placeholders: one line naming the file to fill.
    fs::remove(root_ / "vexlo.local.yaml");
    const CommandResult placeholder = vxl({"run", "--no-report"});
    EXPECT_EQ(placeholder.exit_code, 1) << placeholder.out << placeholder.err;
    EXPECT_NE(placeholder.out.find("\nConfigError: vexlo.yaml: accounts.admin.username is CHANGE_ME; put the real "
                                   "username of account '管理员' into vexlo.local.yaml (or write ${NAME} to take it "
                                   "from the environment)\n"),
              std::string::npos)
        << placeholder.out;
    EXPECT_EQ(placeholder.out.find("project.py"), std::string::npos) << placeholder.out;
}

INSTANTIATE_TEST_SUITE_P(Apps, UnifiedLoopSampleApps, ::testing::Range<std::size_t>(0, 3),
                         [](const ::testing::TestParamInfo<std::size_t>& param) {
                             return loop_apps()[param.param].name;
                         });

}  // namespace
}  // namespace vexlorin::testing
