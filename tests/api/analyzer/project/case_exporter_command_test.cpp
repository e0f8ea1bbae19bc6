/*
 * Runs the built command line tool's "api export" on a small project in a temporary directory and
 * compares exit code, standard output, standard error and written files with literal text. The
 * fixture lays down three cases in two modules before each test, and a test adds further files
 * when it needs bad input or clashing names. Since googletest builds a new fixture object per
 * test, files written by one test do not reach the next. One check skips the command line and
 * calls export_cases directly, to reach a branch that argument parsing would otherwise stop.
 */
#include "api/analyzer/project/case_exporter.hpp"

#include "core/errors.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vexlorin::case_exporter {
namespace {

namespace fs = std::filesystem;

// UTF-8 byte order mark. The csv and norvane outputs must begin with it, while markdown and JSON
// must begin directly with their text.
const std::string BOM = "\xEF\xBB\xBF";

class ExportCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The values exercise normalisation: "Positive" is exported as "positive", "p2" as "P2",
        // and "requires_auth: no" as "unauth", while a case without that key counts as "auth". The
        // pipe in the second title is there to test markdown escaping.
        dir_.write("api_tests/users/testdata/login.yaml",
                   "- desc: 登录成功\n  test_type: Positive\n  params: {page: 1}\n"
                   "  expected: {status_code: 200, code: 0}\n"
                   "- desc: \"bad | pass\"\n  test_type: negative\n  requires_auth: no\n  priority: p2\n");
        // The norvane export names test_login for the first case and test_login_unauth for the
        // unauthenticated one, so renaming either function affects the expected interfaceName
        // column.
        dir_.write("api_tests/users/test_login.py", "def test_login():\n    pass\n\n\ndef test_login_unauth():\n    pass\n");
        // A bare case with no matching Python file, type or priority. It still yields test_list
        // and a test_list.py path in norvane, and priority "P?" in csv.
        dir_.write("api_tests/order-items/testdata/list.yaml", "- desc: list\n");
    }

    // Takes the arguments by value so that the binary and subcommand can be put in front. Relative
    // paths in them, such as "out/cases.csv", end up under the temporary directory.
    testing::CommandResult vxl(std::vector<std::string> args) const {
        args.insert(args.begin(), {testing::vxl_binary(), "api", "export"});
        return testing::run_command(args, dir_.path());
    }

    testing::TempDir dir_;
};

TEST_F(ExportCommandTest, WritesEveryFormat) {
    const std::string login = (dir_.path() / "api_tests/users/testdata/login.yaml").string();
    const std::string list = (dir_.path() / "api_tests/order-items/testdata/list.yaml").string();
    // Rows are ordered by module, so order-items precedes users although it is written last, and
    // its hyphen becomes an underscore in the id: TC-ORDER_ITEMS-LIST-001. Keys inside a cell are
    // sorted too, so "code" comes before "status_code". An empty expectation prints as {} in
    // markdown but as an empty field in csv.
    const std::pair<std::string, std::string> formats[] = {
        {"markdown",
         "# Generated Test Cases\n\n- Total cases: 3\n- Modules: order-items (1), users (2)\n\n"
         "| Case ID | Title | Module | Type | Auth | Expected |\n| --- | --- | --- | --- | --- | --- |\n"
         "| TC-ORDER_ITEMS-LIST-001 | list | order-items |  | auth | `{}` |\n"
         "| TC-USERS-LOGIN-001 | 登录成功 | users | positive | auth | `{\"code\": 0, \"status_code\": 200}` |\n"
         "| TC-USERS-LOGIN-002 | bad \\| pass | users | negative | unauth | `{}` |\n"},
        {"csv", BOM + "Case ID,Title,Module,Suite,Priority,Type,Auth,Preconditions,Steps,Expected,Remarks\n"
                      "TC-ORDER_ITEMS-LIST-001,list,order-items,list,P?,,auth,Authenticated session,"
                      "Invoke order-items/list,," + list + "\n"
                      "TC-USERS-LOGIN-001,登录成功,users,login,P0,positive,auth,Authenticated session,"
                      "\"Invoke users/login | params={\"\"page\"\": 1}\",\"{\"\"code\"\": 0, \"\"status_code\"\": 200}\"," +
                      login + "\n"
                      "TC-USERS-LOGIN-002,bad | pass,users,login,P2,negative,unauth,No authenticated session,"
                      "Invoke users/login,," + login + "\n"},
        {"norvane",
         BOM + "expectOutput,featureUri,interfaceName,name,number,preparation,svnScriptPath,testStep\n"
               "响应符合契约,,test_list,list,TC-ORDER_ITEMS-LIST-001,Authenticated session,"
               "api_tests/order-items/test_list.py,\"1. 准备前置：Authenticated session\n2. 调用接口 order-items/list\n"
               "3. 不携带额外参数\"\n"
               "HTTP 状态码等于 200；业务码等于 0,,test_login,登录成功,TC-USERS-LOGIN-001,Authenticated session,"
               "api_tests/users/test_login.py,\"1. 准备前置：Authenticated session\n2. 调用接口 users/login\n"
               "3. 携带参数：params={\"\"page\"\": 1}\"\n"
               "响应符合契约,,test_login_unauth,bad | pass,TC-USERS-LOGIN-002,No authenticated session,"
               "api_tests/users/test_login.py,\"1. 准备前置：No authenticated session\n2. 调用接口 users/login\n"
               "3. 不携带额外参数\"\n"},
    };
    for (const auto& [format, expected] : formats) {
        SCOPED_TRACE(format);
        // The "out" directory does not exist before the first run, so the command has to create
        // it.
        const auto run = vxl({"--project-dir", "api_tests", "--format", format, "--output", "out/cases." + format});
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.out, "Written to: " + (dir_.path() / ("out/cases." + format)).string() + "\n");
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(dir_.read("out/cases." + format), expected);
    }
    // Without --project-dir the command must still find the same three cases.
    ASSERT_EQ(vxl({"--format", "json", "--output", "cases.json"}).exit_code, 0);
    const std::string json = dir_.read("cases.json");
    EXPECT_TRUE(json.starts_with("{\n  \"summary\": {\n    \"total_cases\": 3,\n    \"modules\": {\n"
                                 "      \"order-items\": 1,\n      \"users\": 2\n    },\n"))
        << json;
    EXPECT_TRUE(json.ends_with("      \"params\": null,\n      \"body\": null\n    }\n  ]\n}\n")) << json;
    ASSERT_EQ(vxl({"--format", "summary", "--output", "summary.md"}).exit_code, 0);
    // The three priority counts add up to the three cases, with the one lacking a priority and
    // type counted under "P?".
    EXPECT_NE(dir_.read("summary.md").find("| P0 | 1 |\n| P2 | 1 |\n| P? | 1 |\n\n## Type breakdown"),
              std::string::npos);
}

TEST_F(ExportCommandTest, BadInputLeavesNoPartialFile) {
    dir_.write("keep.md", "old\n");
    // Format names are case-sensitive. The rejection must come before any output directory is
    // made, hence the check that "new" is absent.
    const auto unknown = vxl({"--format", "JSON", "--output", "new/keep.md"});
    EXPECT_EQ(unknown.exit_code, 2);
    EXPECT_NE(unknown.err.find("vxl api export: error: argument --format: invalid choice: 'JSON' (choose from "
                               "'markdown', 'json', 'csv', 'summary', 'norvane')\n"),
              std::string::npos)
        << unknown.err;
    EXPECT_FALSE(fs::exists(dir_.path() / "new"));

    const auto missing = vxl({"--format", "csv"});
    EXPECT_EQ(missing.exit_code, 2);
    EXPECT_NE(missing.err.find("error: the following arguments are required: --output"), std::string::npos);

    const std::string bad_file = (dir_.path() / "api_tests/bad/testdata/cases.yaml").string();
    // Case numbers in messages start at 1, so the scalar that follows one good mapping is reported
    // as case #2.
    const std::pair<std::string, std::string> bad_files[] = {
        {"desc: not a list\n", " must contain a YAML list of cases."},
        {"- desc: fine\n- 1\n", " case #2 must be a mapping."},
    };
    for (const auto& [content, message] : bad_files) {
        SCOPED_TRACE(content);
        dir_.write("api_tests/bad/testdata/cases.yaml", content);
        const auto run = vxl({"--output", "keep.md"});
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.err, "Error: " + bad_file + message + "\n");
        EXPECT_EQ(run.out, "");
        // The earlier content must survive a failed export, so cases have to be validated before
        // the target is overwritten.
        EXPECT_EQ(dir_.read("keep.md"), "old\n");
    }
    // The malformed file has to go, otherwise the runs below would stop on it instead of reaching
    // their output path errors.
    fs::remove(bad_file);

    fs::create_directories(dir_.path() / "taken.md");
    const auto directory = vxl({"--output", "taken.md"});
    EXPECT_EQ(directory.exit_code, 1);
    EXPECT_TRUE(directory.err.starts_with("Error: ")) << directory.err;
    // The first newline is also the last character, which means the error is exactly one line.
    EXPECT_EQ(directory.err.find('\n'), directory.err.size() - 1);
    // Here keep.md is a regular file, so it cannot serve as a parent directory.
    const auto under_file = vxl({"--output", "keep.md/inner.md"});
    EXPECT_EQ(under_file.exit_code, 1);
    EXPECT_TRUE(under_file.err.starts_with("Error: cannot create directory ")) << under_file.err;

    std::vector<std::string> left;
    // Lists the top level to catch leftover temporary files. Iteration order is unspecified, so
    // the names are sorted before comparing.
    for (const auto& entry : fs::directory_iterator(dir_.path())) left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"api_tests", "keep.md", "taken.md"}));
}

TEST_F(ExportCommandTest, ProjectWithoutCasesAndUnparsableSettings) {
    // The unclosed bracket makes this invalid YAML, yet the export must still succeed and, with no
    // cases found, write just the header row.
    dir_.write("brantiq.yaml", "norvane: [unclosed\n");
    const auto run = vxl({"--project-dir", "nowhere", "--format", "norvane", "--output", "empty.csv"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(dir_.read("empty.csv"),
              BOM + "expectOutput,featureUri,interfaceName,name,number,preparation,svnScriptPath,testStep\n");

    try {
        // Unlike the command line run, this call creates the parent directory before it rejects
        // the format, so "made" exists afterwards but the output file does not.
        export_cases(dir_.path() / "api_tests", "JSON", dir_.path() / "made/out.json");
        FAIL() << "an unknown format must fail";
    } catch (const InvalidInput& e) {
        EXPECT_EQ(std::string(e.what()), "Unsupported output format: JSON");
    }
    EXPECT_TRUE(fs::is_directory(dir_.path() / "made"));
    EXPECT_FALSE(fs::exists(dir_.path() / "made/out.json"));
}

TEST_F(ExportCommandTest, ModulesWhoseIdsWouldRepeatAreWarnedAndNumbered) {
    // Neither module name has an ASCII letter or digit, so both fall back to CASE and, sharing the
    // file name X, would both produce TC-CASE-X-001. The first in order keeps that id and the
    // other becomes TC-CASE_2-X-001.
    dir_.write("api_tests/用户/testdata/X.yaml", "- desc: 用户列表\n");
    dir_.write("api_tests/订单/testdata/X.yaml", "- desc: 订单列表\n");
    // The warning is expected to show paths with symbolic links resolved, which matters where the
    // temporary directory is itself reached through a link.
    const std::string root = fs::canonical(dir_.path()).string();
    for (const std::string format : {"csv", "norvane", "json"}) {
        SCOPED_TRACE(format);
        const auto run = vxl({"--format", format, "--output", "cases." + format});
        EXPECT_EQ(run.exit_code, 0) << run.err;
        // The clash is a warning on standard error rather than a failure: the exit code stays 0
        // and the text is the same for each format tried.
        EXPECT_EQ(run.err, "warning: the case ids of module " + root + "/api_tests/订单 (TC-CASE-X-...) would repeat those of " +
                               root + "/api_tests/用户/testdata/X.yaml; they are exported as TC-CASE_2-X-...\n");
        const std::string text = dir_.read("cases." + format);
        EXPECT_NE(text.find("TC-CASE-X-001"), std::string::npos);
        EXPECT_NE(text.find("TC-CASE_2-X-001"), std::string::npos);
        // Untouched ids of the other modules.
        EXPECT_NE(text.find("TC-USERS-LOGIN-002"), std::string::npos);
    }
}

}  // namespace
}  // namespace vexlorin::case_exporter
