// The API loop as an assistant runs it through `vxl api mcp-serve` with the official MCP client,
// on the sample apps recorded once each with Chromium through the proxy the server starts:
// record_start / record_stop, record_sessions / record_calls, analyze_login writing env.yaml,
// analyze_deps, analyze_convert per business API, cases and tests written as the skills say,
// validate, export, a pytest run, then analyze_report and analyze_diff on that run.
#include "core/files.hpp"
#include "core/json_text.hpp"
#include "support/browser.hpp"
#include "support/sample_apps.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vexlorin::testing {
namespace {

namespace fs = std::filesystem;

// A sample app running in its own folder, and how its page is driven.
struct RunningApp {
    std::shared_ptr<void> app;  // keeps the app (and its folder) alive
    std::string origin;
    DriveRun drive;
};

template <typename App>
RunningApp start_app(std::function<DriveRun(const App&)> drive) {
    struct Owned {
        TempDir dir;
        App app{dir.path()};
    };
    auto owned = std::make_shared<Owned>();
    RunningApp running{owned, owned->app.origin(), drive(owned->app)};
    return running;
}

struct LoopApp {
    std::string name;
    std::function<RunningApp()> start;
    std::string business_prefix;            // the business APIs' paths begin with it
    std::vector<std::string> documents;     // what analyze_convert wrote, in recording order
    std::string module;
    std::map<std::string, std::string> files;  // where it goes -> its fixture under loop_suites/
    std::string login_path;
    int tests;                              // how many cases the files hold, and the run passes
};

const std::vector<LoopApp>& loop_apps() {
    static const std::vector<LoopApp> apps = {
        {"JwtRest",
         [] {
             return start_app<JwtRestApp>([](const JwtRestApp& app) {
                 return DriveRun{.script = app.example_dir() / "drive.js", .args_before_proxy = {app.origin() + "/"},
                                 .args_after_proxy = {app.email, app.password}};
             });
         },
         "/posts",
         {".brantiq/posts_posts_get.json", ".brantiq/posts_posts_post.json", ".brantiq/posts_posts_get_by_post_id.json",
          ".brantiq/posts_posts_patch_by_post_id.json", ".brantiq/posts_posts_delete_by_post_id.json"},
         "posts",
         {{"testdata/posts_posts_post.yaml", "posts/create_with_bad_token.yaml"},
          {"test_posts_posts_post.py", "posts/test_create.py"},
          {"testdata/posts_posts_get_by_post_id.yaml", "posts/read.yaml"},
          {"test_posts_posts_get_by_post_id.py", "posts/test_read.py"}},
         "/login",
         6},
        {"FormLoginToken",
         [] {
             return start_app<FormLoginApp>([](const FormLoginApp& app) {
                 return DriveRun{.script = app.example_dir() / "drive.js",
                                 .args_before_proxy = {"token", app.origin() + "/"},
                                 .args_after_proxy = {app.username, app.password}};
             });
         },
         "/api/items/",
         {".brantiq/items_items_get.json", ".brantiq/items_items_post.json", ".brantiq/items_items_get_by_item_id.json",
          ".brantiq/items_items_patch_by_item_id.json", ".brantiq/items_items_delete_by_item_id.json"},
         "items",
         {{"testdata/items_items_post.yaml", "items/create.yaml"},
          {"test_items_items_post.py", "items/test_create.py"},
          {"testdata/items_items_get_by_item_id.yaml", "items/read.yaml"},
          {"test_items_items_get_by_item_id.py", "items/test_read.py"}},
         "/api/token/",
         7},
    };
    return apps;
}

std::string text_of(const Json& answer) {
    std::string text;
    for (const Json& part : answer["content"]) text += part["text"].get<std::string>() + "\n";
    return text;
}

class McpServerLoop : public ::testing::TestWithParam<std::size_t> {};

TEST_P(McpServerLoop, AnAssistantRunsTheApiLoopWithTheToolsOnly) {
    const LoopApp& row = loop_apps().at(GetParam());
    const RunningApp app = row.start();
    TempDir project;
    const fs::path root = fs::canonical(project.path());
    ASSERT_EQ(run_command({vxl_binary(), "api", "init"}, root).exit_code, 0);
    fs::create_directories(root / "home");

    Json files = Json::object();
    for (const auto& [file, fixture] : row.files) {
        files[fmt::format("api_tests/{}/{}", row.module, file)] = fixture_text("loop_suites/" + fixture);
    }
    const Json plan = {{"vxl", vxl_binary()},
                       {"project", root.string()},
                       {"home", (root / "home").string()},
                       {"python", VEXLORIN_TEST_PYTHON},
                       {"package_dir", (fs::path(VEXLORIN_BINARY_DIR) / "python").string()},
                       {"browser_node_path", (browser_driver_dir() / "node_modules").string()},
                       {"drive",
                        {{"script", app.drive.script.string()},
                         {"before", app.drive.args_before_proxy},
                         {"after", app.drive.args_after_proxy}}},
                       {"business_prefix", row.business_prefix},
                       {"files", files}};
    project.write("plan.json", plan.dump());
    const auto run = run_node_script(VEXLORIN_SOURCE_DIR "/tests/fixtures/mcp_server/assistant_loop.js",
                                     {(root / "plan.json").string()}, root,
                                     VEXLORIN_SOURCE_DIR "/tests/support/mcp-client");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const Json seen = json_text::loads(run.out);
    ASSERT_EQ(seen["drive"]["status"], 0) << seen["drive"];

    // Recording: the session id and its call count come back from record_stop.
    EXPECT_EQ(seen["record_start"]["isError"], false) << seen["record_start"];
    const Json& stopped = seen["record_stop"]["structuredContent"];
    EXPECT_EQ(stopped["session"], "baseline");
    EXPECT_EQ(stopped["session_id"], 1);
    EXPECT_EQ(stopped["calls"], seen["record_calls"]["count"]);
    EXPECT_GE(stopped["calls"].get<int>(), 8);
    EXPECT_NE(text_of(seen["record_sessions"]).find("baseline"), std::string::npos);

    // The login into env.yaml, its credentials masked in the answer and kept in env.local.yaml.
    const Json& login = seen["analyze_login"];
    EXPECT_EQ(login["isError"], false) << login;
    EXPECT_EQ(login["structuredContent"]["mode"], "multi_step");
    EXPECT_EQ(login["structuredContent"]["steps"].back()["path"], row.login_path);
    EXPECT_EQ(login["structuredContent"]["password"], "***");
    EXPECT_NE(text_of(login).find(fmt::format("env.yaml written to: {}\n", (root / "api_tests/env.yaml").string())),
              std::string::npos)
        << text_of(login);
    EXPECT_NE(project.read("api_tests/env.yaml").find(fmt::format("path: \"{}\"", row.login_path)), std::string::npos);
    EXPECT_EQ(project.read("api_tests/env.yaml").find("***"), std::string::npos);
    // The tests log in with the recorded credentials, which no answer shows.
    const std::string& password = app.drive.args_after_proxy.at(1);
    EXPECT_NE(project.read("api_tests/env.local.yaml").find(fmt::format("credentials:\n  username: {}\n  password: {}\n",
                                                                        app.drive.args_after_proxy.at(0), password)),
              std::string::npos)
        << project.read("api_tests/env.local.yaml");
    EXPECT_EQ(run.out.find(password), std::string::npos);
    EXPECT_FALSE(seen["analyze_deps"]["structuredContent"]["result"].empty()) << seen["analyze_deps"];

    // One document per business API, each answered with the file it wrote.
    // Paths the answers give are absolute.
    std::vector<std::string> documents;
    for (const std::string& document : row.documents) {
        documents.push_back((root / document).string());
    }
    std::vector<std::string> written;
    for (const Json& converted : seen["converted"]) {
        SCOPED_TRACE(converted["api"].get<std::string>());
        EXPECT_EQ(converted["isError"], false) << converted["text"];
        EXPECT_EQ(converted["session_id"], 1);
        EXPECT_EQ(converted["module"], row.module);
        EXPECT_GT(converted["cases"].get<int>(), 0);
        written.push_back(converted.value("file", ""));
    }
    EXPECT_EQ(written, documents);

    EXPECT_EQ(seen["validate"]["isError"], false) << text_of(seen["validate"]);
    EXPECT_EQ(seen["validate"]["structuredContent"]["ok"], true);
    EXPECT_EQ(seen["validate"]["structuredContent"]["checks"]["case_methodology"]["summary"]["total_cases"], row.tests);
    EXPECT_EQ(text_of(seen["export"]), fmt::format("Written to: {}\n\n", (root / "exports/cases.md").string()));
    EXPECT_NE(project.read("exports/cases.md").find(fmt::format("- Total cases: {}\n", row.tests)), std::string::npos)
        << project.read("exports/cases.md");

    // The run passes and is recorded; the report and the diff read it.
    ASSERT_EQ(seen["pytest"]["status"], 0) << seen["pytest"]["out"] << seen["pytest"]["err"];
    EXPECT_NE(seen["pytest"]["out"].get<std::string>().find(fmt::format("{} passed", row.tests)), std::string::npos)
        << seen["pytest"]["out"];
    EXPECT_EQ(seen["record_show"]["isError"], false) << text_of(seen["record_show"]);
    EXPECT_FALSE(seen["record_show"]["structuredContent"]["calls"].empty());
    const std::string report = text_of(seen["analyze_report"]);
    ASSERT_TRUE(report.starts_with("report: ")) << report;
    EXPECT_TRUE(fs::is_regular_file(report.substr(8, report.find('\n') - 8))) << report;
    EXPECT_EQ(text_of(seen["analyze_report_diff"]), fmt::format("report: {}\n\n", (root / "reports/run.html").string()));
    EXPECT_NE(project.read("reports/run.html").find("<html"), std::string::npos);
    const Json& diff = seen["analyze_diff"]["structuredContent"];
    EXPECT_EQ(seen["analyze_diff"]["isError"], false) << text_of(seen["analyze_diff"]);
    EXPECT_EQ(diff["baseline_session_id"], 1);
    EXPECT_EQ(diff["run_session_id"], 2);
    EXPECT_EQ(diff["contract"]["code_path"], nullptr);
    EXPECT_EQ(text_of(seen["analyze_diff_file"]),
              fmt::format("Report written to: {}\n\n", (root / "reports/diff.json").string()));
    EXPECT_EQ(json_text::loads(project.read("reports/diff.json"))["run_session_id"], 2);

    // Optional arguments sent as null are left out, by record_start too.
    EXPECT_EQ(seen["record_null"]["isError"], false) << seen["record_null"];
    EXPECT_EQ(seen["record_null_stop"]["isError"], false) << seen["record_null_stop"];
}

INSTANTIATE_TEST_SUITE_P(Apps, McpServerLoop, ::testing::Range<std::size_t>(0, 2),
                         [](const ::testing::TestParamInfo<std::size_t>& param) {
                             return loop_apps()[param.param].name;
                         });

}  // namespace
}  // namespace vexlorin::testing
