#include "api/analyzer/project/suite_layout.hpp"

#include "core/config_io.hpp"
#include "core/errors.hpp"
#include "core/json_text.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexlorin::suite_layout {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::vector<std::string> relative_texts(const std::vector<fs::path>& paths, const fs::path& base) {
    std::vector<std::string> out;
    for (const fs::path& path : paths) out.push_back(path.lexically_relative(base).string());
    return out;
}

std::string load_error(const fs::path& project_dir) {
    try {
        load_project_cases(project_dir);
    } catch (const InvalidInput& e) {
        return e.what();
    }
    return "no error";
}

TEST(BuildExportCaseId, SlugsModuleAndSuiteAndPadsTheIndex) {
    const struct {
        std::string_view module, suite;
        std::int64_t index;
        std::string_view id;
    } cases[] = {
        {"user-center", "login", 7, "TC-USER_CENTER-LOGIN-007"},
        {"account", "users", 10, "TC-ACCOUNT-USERS-010"},
        {"m", "page2.list", 42, "TC-M-PAGE2_LIST-042"},
        {"a__b", "_beta_", 1000, "TC-A_B-BETA-1000"},
        {"订单order", "x", 1, "TC-ORDER-X-001"},
        {"用户", "", 1, "TC-CASE-CASE-001"},
        {"__", "a--b..c", 999, "TC-CASE-A_B_C-999"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.module) + "/" + std::string(c.suite));
        EXPECT_EQ(build_export_case_id(c.module, c.suite, c.index), c.id);
    }
}

TEST(JoinPathText, WritesPathsAsPathlibDoes) {
    const struct {
        std::string_view dir, relative, text;
    } cases[] = {
        {".", "testdata/a.yaml", "testdata/a.yaml"},
        {"./api_tests/", "m/testdata/a.yaml", "api_tests/m/testdata/a.yaml"},
        {"/abs//dir", "x", "/abs/dir/x"},
        {"../p", "x", "../p/x"},
        {".", "", "."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.dir) + " + " + std::string(c.relative));
        EXPECT_EQ(join_path_text(c.dir, c.relative), c.text);
    }
}

TEST(IterTestdataFiles, FindsCaseFilesAtAnyDepthInComponentOrder) {
    TempDir tmp;
    const fs::path project = tmp.path() / "api_tests";
    for (const char* name : {"order-items/testdata/a.yaml", "order/testdata/b.yaml", "order/testdata/a.yaml",
                             "Beta/testdata/x.yaml", "alpha/testdata/x.yaml", "testdata/root.yaml",
                             "deep/er/mod/testdata/s.yaml", "order/testdata/notes.yml", "order/data/c.yaml",
                             "order/testdata/sub/d.yaml", "order/testdata.yaml"}) {
        tmp.write(fmt::format("api_tests/{}", name), "[]\n");
    }
    fs::create_directories(project / "order/testdata/dir.yaml");
    tmp.write("elsewhere/testdata/linked.yaml", "[]\n");
    fs::create_directory_symlink(tmp.path() / "elsewhere", project / "link");

    const std::vector<std::string> expected{"api_tests/Beta/testdata/x.yaml",  "api_tests/alpha/testdata/x.yaml",
                                            "api_tests/deep/er/mod/testdata/s.yaml", "api_tests/order/testdata/a.yaml",
                                            "api_tests/order/testdata/b.yaml",  "api_tests/order-items/testdata/a.yaml",
                                            "api_tests/testdata/root.yaml"};
    EXPECT_EQ(relative_texts(iter_testdata_files(project), tmp.path()), expected);
    EXPECT_TRUE(iter_testdata_files(tmp.path() / "missing").empty());
    EXPECT_TRUE(iter_testdata_files(project / "order/testdata/a.yaml").empty());
}

TEST(LoadProjectCases, BuildsEveryFieldOfACase) {
    TempDir tmp;
    const fs::path project = tmp.path() / "api_tests";
    tmp.write("api_tests/user-center/testdata/login.yaml", R"(
- case_id: L1
  desc: "  Login ok  "
  test_type: "  Negative "
  params: {q: 1}
  body: {username: a}
  expected: {status_code: 200}
  extra: kept
- desc: 42
  requires_auth: ~
  expected: just text
- case_id: ~
  requires_auth: "false"
  test_type: ""
  expected: {}
- case_id: 0123
  requires_auth: no
  test_type: 7
- requires_auth: on
  desc: [a, 1]
)");
    const std::vector<ProjectCase> cases = load_project_cases(project);
    std::vector<std::string> rows;
    for (const ProjectCase& c : cases) {
        Json record = to_json(c);
        record["source_file"] = fs::path(c.source_file).lexically_relative(tmp.path()).string();
        rows.push_back(json_text::dumps_line(record));
    }
    const std::string file = "api_tests/user-center/testdata/login.yaml";
    const std::vector<std::string> expected{
        R"({"export_id": "TC-USER_CENTER-LOGIN-001", "module": "user-center", "suite": "login", "source_file": ")" +
            file +
            R"(", "index": 1, "case_id": "L1", "desc": "  Login ok  ", "test_type": "negative", "requires_auth": true, "params": {"q": 1}, "body": {"username": "a"}, "expected": {"status_code": 200}, "raw_case": {"case_id": "L1", "desc": "  Login ok  ", "test_type": "  Negative ", "params": {"q": 1}, "body": {"username": "a"}, "expected": {"status_code": 200}, "extra": "kept"}})",
        R"({"export_id": "TC-USER_CENTER-LOGIN-002", "module": "user-center", "suite": "login", "source_file": ")" +
            file +
            R"(", "index": 2, "case_id": 2, "desc": "42", "test_type": "", "requires_auth": false, "params": null, "body": null, "expected": "just text", "raw_case": {"desc": 42, "requires_auth": null, "expected": "just text"}})",
        R"({"export_id": "TC-USER_CENTER-LOGIN-003", "module": "user-center", "suite": "login", "source_file": ")" +
            file +
            R"(", "index": 3, "case_id": null, "desc": "", "test_type": "", "requires_auth": true, "params": null, "body": null, "expected": {}, "raw_case": {"case_id": null, "requires_auth": "false", "test_type": "", "expected": {}}})",
        R"({"export_id": "TC-USER_CENTER-LOGIN-004", "module": "user-center", "suite": "login", "source_file": ")" +
            file +
            R"(", "index": 4, "case_id": 83, "desc": "", "test_type": "7", "requires_auth": false, "params": null, "body": null, "expected": {}, "raw_case": {"case_id": 83, "requires_auth": false, "test_type": 7}})",
        R"({"export_id": "TC-USER_CENTER-LOGIN-005", "module": "user-center", "suite": "login", "source_file": ")" +
            file +
            R"(", "index": 5, "case_id": 5, "desc": "['a', 1]", "test_type": "", "requires_auth": true, "params": null, "body": null, "expected": {}, "raw_case": {"requires_auth": true, "desc": ["a", 1]}})",
    };
    EXPECT_EQ(rows, expected);
}

TEST(LoadProjectCases, IndexRestartsPerFileAndModuleComesFromThePath) {
    TempDir tmp;
    const fs::path project = tmp.path() / "proj";
    std::string ten;
    for (int i = 0; i < 10; ++i) ten += "- {desc: c}\n";
    tmp.write("proj/account/testdata/users.yaml", ten);
    tmp.write("proj/account/testdata/smoke.api.yaml", "- {}\n");
    tmp.write("proj/testdata/top.yaml", "- {}\n");
    const std::vector<ProjectCase> cases = load_project_cases(project);
    ASSERT_EQ(cases.size(), 12u);
    EXPECT_EQ(cases[0].export_id, "TC-ACCOUNT-SMOKE_API-001");
    EXPECT_EQ(cases[0].suite, "smoke.api");
    EXPECT_EQ(cases[1].index, 1);
    EXPECT_EQ(cases[10].export_id, "TC-ACCOUNT-USERS-010");
    EXPECT_EQ(cases[11].module, "proj");
    EXPECT_EQ(cases[11].export_id, "TC-PROJ-TOP-001");
}

TEST(LoadProjectCases, BlankAndMalformedFilesAddNothing) {
    TempDir tmp;
    const fs::path project = tmp.path() / "p";
    tmp.write("p/m/testdata/a_good.yaml", "- {case_id: A}\n");
    tmp.write("p/m/testdata/b_broken.yaml", "- desc: [unclosed\n");
    tmp.write("p/m/testdata/c_empty.yaml", "");
    tmp.write("p/m/testdata/d_comments.yaml", "# nothing yet\n");
    tmp.write("p/m/testdata/e_null.yaml", "~\n");
    tmp.write("p/m/testdata/f_list.yaml", "[]\n");
    tmp.write("p/m/testdata/g_tag.yaml", "- !!python/object:os.system {}\n");
    tmp.write("p/m/testdata/h_good.yaml", "\xEF\xBB\xBF- {case_id: H}\n");
    const std::vector<ProjectCase> cases = load_project_cases(project);
    ASSERT_EQ(cases.size(), 2u);
    EXPECT_EQ(cases[0].case_id, "A");
    EXPECT_EQ(cases[1].case_id, "H");
    EXPECT_TRUE(load_project_cases(tmp.path() / "missing").empty());
}

TEST(LoadProjectCases, WrongShapesStopTheLoadWithThePath) {
    const struct {
        std::string_view content;
        std::string_view suffix;
    } cases[] = {
        {"a: 1\n", " must contain a YAML list of cases."},
        {"just text\n", " must contain a YAML list of cases."},
        {"5\n", " must contain a YAML list of cases."},
        {"- {}\n- {}\n- text\n", " case #3 must be a mapping."},
        {"- [1]\n", " case #1 must be a mapping."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.content));
        TempDir tmp;
        tmp.write("p/a/testdata/good.yaml", "- {}\n");
        const fs::path bad = tmp.write("p/b/testdata/bad.yaml", c.content);
        EXPECT_EQ(load_error(tmp.path() / "p"), bad.string() + std::string(c.suffix));
    }
}

TEST(LoadProjectCases, UndecodableFileIsNotSkipped) {
    TempDir tmp;
    const fs::path bad = tmp.write("p/a/testdata/bad.yaml", "- desc: \xC3\x28\n");
    EXPECT_EQ(load_error(tmp.path() / "p"), bad.string() + ": invalid UTF-8 at byte 8");
}

TEST(SummarizeProjectCases, CountsInCodePointOrder) {
    const auto make = [](std::string module, std::string test_type, bool requires_auth) {
        return ProjectCase{.module = std::move(module), .test_type = std::move(test_type), .requires_auth = requires_auth};
    };
    const struct {
        std::string name;
        std::vector<ProjectCase> cases;
        std::string summary;
    } cases[] = {
        {"empty", {}, R"({"total_cases": 0, "modules": {}, "test_types": {}, "auth_split": {}})"},
        {"all auth",
         {make("m", "negative", true), make("m", "negative", true), make("m", "", true)},
         R"({"total_cases": 3, "modules": {"m": 3}, "test_types": {"negative": 2, "unknown": 1}, "auth_split": {"auth": 3}})"},
        {"order",
         {make("account", "zeta", false), make("Order", "security", true), make("订单", "abc", false)},
         R"({"total_cases": 3, "modules": {"Order": 1, "account": 1, "订单": 1}, "test_types": {"abc": 1, "security": 1, "zeta": 1}, "auth_split": {"auth": 1, "unauth": 2}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(json_text::dumps_line(to_json(summarize_project_cases(c.cases))), c.summary);
    }
}

TEST(SummarizeProjectCases, LoadedTypesOfOneSpellingShareAKey) {
    TempDir tmp;
    tmp.write("p/a/testdata/s.yaml", "- {test_type: Negative}\n- {test_type: ' negative'}\n");
    tmp.write("q/a/testdata/s.yaml", "- {}\n");
    tmp.write("p/x/a/testdata/t.yaml", "- {requires_auth: 0}\n");
    EXPECT_EQ(json_text::dumps_line(to_json(summarize_project_cases(load_project_cases(tmp.path() / "p")))),
              R"({"total_cases": 3, "modules": {"a": 3}, "test_types": {"negative": 2, "unknown": 1}, "auth_split": {"auth": 2, "unauth": 1}})");
}

}  // namespace
}  // namespace vexlorin::suite_layout
