// The UI layer as a newcomer meets it, through the real binary: a scaffolded project, the
// example intent checked with `vxl ui check`, a broken one named by file and line, a browser
// test that types the account's password and fails, run by `vxl run` with a real trace
// archive, then the UI run report, the trace report and the combined report, none of which
// may show the account's password.
#include "core/files.hpp"
#include "core/settings.hpp"
#include "report/timeline_reader.hpp"
#include "support/browser.hpp"
#include "support/page_check.hpp"
#include "support/saved_env.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vexlorin {
namespace {

namespace fs = std::filesystem;
using testing::CommandResult;
using testing::fixture_text;
using testing::line_value;
using testing::TempDir;

constexpr std::string_view PASSWORD = "s3cret-Pass-42";

CommandResult vxl(const fs::path& cwd, std::vector<std::string> args) {
    args.insert(args.begin(), testing::vxl_binary());
    return testing::run_command(args, cwd);
}

std::string replaced(std::string text, std::string_view from, std::string_view to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

class UiLayerLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings::set_env("VXL_RECORD_TRACE",
                          (fs::path(VEXLORIN_SOURCE_DIR) / "tests/support/trace_fixture/record_trace.js").string());
        settings::set_env("NODE_PATH", (testing::browser_driver_dir() / "node_modules").string());
    }

    testing::SavedEnv trace_{"VXL_RECORD_TRACE"}, node_path_{"NODE_PATH"};
    TempDir dir;
};

TEST_F(UiLayerLoopTest, IntentCheckRunAndReportsOfAFailingBrowserTest) {
    const CommandResult init = vxl(dir.path(), {"init"});
    ASSERT_EQ(init.exit_code, 0) << init.out << init.err;
    std::string config = dir.read("vexlo.yaml");
    config = replaced(config, "name: CHANGE_ME", "name: shop");
    config = replaced(config, "web_base_url: \"https://app.example.com\"", "web_base_url: \"http://127.0.0.1:9\"");
    dir.write("vexlo.yaml", config);
    dir.write("vexlo.local.yaml", fmt::format("accounts:\n  admin:\n    username: admin\n    password: \"{}\"\n", PASSWORD));

    // The shipped example intent passes the check the skills run.
    const fs::path example = fs::path(VEXLORIN_SOURCE_DIR) / "examples/two_layer/requirements/items/test.intent.md";
    const std::string intent = files::read_text_file(example);
    dir.write("requirements/items/test.intent.md", intent);
    const CommandResult valid = vxl(dir.path(), {"ui", "check", "--target", "requirements"});
    EXPECT_EQ(valid.exit_code, 0) << valid.out << valid.err;
    EXPECT_NE(valid.out.find("\"valid\": true"), std::string::npos) << valid.out;

    // A front matter that is not YAML is named by the file's own line.
    dir.write("requirements/broken/test.intent.md",
              replaced(replaced(intent, "id: item_access", "id: broken"), "actors: [admin]", "actors: [admin"));
    const CommandResult broken = vxl(dir.path(), {"ui", "check", "--target", "requirements"});
    EXPECT_EQ(broken.exit_code, 1);
    EXPECT_NE(broken.out.find("\"message\": \"requirements/broken/test.intent.md:7:16: did not find expected ',' "
                              "or ']' (while parsing a flow sequence at line 6, column 9)\""),
              std::string::npos)
        << broken.out;
    fs::remove_all(dir.path() / "requirements" / "broken");

    // A login page of its own; the test signs in with the account of vexlo.local.yaml as the
    // ui-gen skill says, and expects a text the page never shows.
    dir.write("webui_tests/tests/test_login_ui.py", fixture_text("loop_suites/ui_login/test_login_ui.py"));
    const CommandResult run = vxl(dir.path(), {"run"});
    EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
    EXPECT_NE(run.err.find("[ui] failed (exit status 1)"), std::string::npos) << run.err;
    const fs::path runs_dir = line_value(run.out, "Run directory: ");
    const fs::path combined = line_value(run.out, "Combined report: ");
    // pytest shows the ui_system fixture's value in the failure text: its credentials are masked.
    const std::string results = files::read_text_file(runs_dir / "ui_results.json");
    EXPECT_NE(results.find("'password': '***'"), std::string::npos) << results;
    EXPECT_EQ(run.out.find(PASSWORD), std::string::npos) << run.out;
    const fs::path archive =
        dir.path() / "webui_tests/reports/traces/tests_test_login_ui.py_test_scn_001_sign_in__admin.zip";
    ASSERT_TRUE(fs::is_regular_file(archive)) << run.out;

    // The real archive: the typed password is masked, the expectation is the failing step.
    const timeline_reader::TraceData trace = timeline_reader::parse_trace_zip(archive);
    ASSERT_TRUE(trace.ok) << trace.error;
    ASSERT_GE(trace.steps.size(), 4u);
    const auto& steps = trace.steps;
    EXPECT_EQ(steps[steps.size() - 4].value, "admin");
    EXPECT_EQ(steps[steps.size() - 3].target, "#password");
    EXPECT_EQ(steps[steps.size() - 3].value, "***");
    EXPECT_FALSE(steps.back().ok);
    EXPECT_EQ(steps.back().value, "用户列表");
    const auto console_errors = trace.console_errors();
    ASSERT_EQ(console_errors.size(), 1u);
    EXPECT_EQ(console_errors[0].text, "login refused");

    const CommandResult report = vxl(dir.path(), {"ui", "report", "--trace", archive.string()});
    ASSERT_EQ(report.exit_code, 0) << report.err;
    const fs::path trace_page = report.out.substr(0, report.out.find('\n'));
    for (const fs::path& page : {runs_dir / "ui_results.json", trace_page, dir.path() / "webui_tests/reports/report.html", runs_dir / "ui_report.html",
                                 combined}) {
        SCOPED_TRACE(page.string());
        const std::string text = files::read_text_file(page);
        EXPECT_EQ(text.find(PASSWORD), std::string::npos) << "the account's password is shown";
        if (page != combined && page.extension() == ".html") {
            EXPECT_NE(text.find("login refused"), std::string::npos);
        }
    }
    const Json seen = testing::check_report_page(trace_page, "ui-loop-trace-report");
    EXPECT_EQ(seen["problems"], Json::array()) << seen.dump();
    ASSERT_EQ(seen["openDetails"].size(), 1u) << seen.dump();
    EXPECT_NE(seen["openDetails"][0].get<std::string>().find("失败"), std::string::npos);
    EXPECT_GE(seen["images"].size(), 4u) << seen.dump();
}

}  // namespace
}  // namespace vexlorin
