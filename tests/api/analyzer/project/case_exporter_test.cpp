/*
 * Compares the exporter's output text for lists of project cases with expected strings, so a
 * changed separator, heading or column order fails here. Cases are built in memory as JSON records
 * and go either through cases_document to the Markdown page or straight to the CSV, summary and
 * import-table functions. The cell helpers with a leading underscore are called directly to pin
 * their fallbacks. Tests that need scripts or settings files on disk share a fixture with a
 * temporary project directory.
 */
#include "api/analyzer/project/case_exporter.hpp"

#include "core/errors.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vexlorin::case_exporter {
namespace {

// A project case record as the loader gives it; `extra` replaces or adds fields.
Json project_case(const std::string& module, const std::string& suite, int index, const Json& extra = Json::object()) {
    // The id has a literal 00 before the index and no padding, so index 1 gives TC-user-login-001
    // but index 99 gives TC-order-list-0099.
    Json record = Json::object();
    record["export_id"] = "TC-" + module + "-" + suite + "-00" + std::to_string(index);
    record["module"] = module;
    record["suite"] = suite;
    record["source_file"] = module + "/testdata/" + suite + ".yaml";
    record["index"] = index;
    record["case_id"] = index;
    record["desc"] = "";
    record["test_type"] = "";
    record["requires_auth"] = true;
    record["params"] = nullptr;
    record["body"] = nullptr;
    record["expected"] = Json::object();
    record["raw_case"] = Json::object();
    // Extra fields are assigned whole, not merged: an expected or raw_case given by a test takes
    // the place of the default object.
    for (const auto& [key, value] : extra.items()) record[key] = value;
    return record;
}

Json empty_summary() {
    return Json::parse(R"({"total_cases": 0, "modules": {}, "test_types": {}, "auth_split": {}})");
}

// The UTF-8 byte-order mark, which both CSV writers put first. Spreadsheet programs use it to
// recognise the encoding; without it the Chinese titles can show as garbage.
const std::string BOM = "\xEF\xBB\xBF";

TEST(CaseExporterViewsTest, EmptyProjectGivesHeadsOnly) {
    EXPECT_EQ(markdown_page(cases_document(Json::array(), empty_summary())),
              "# Generated Test Cases\n\n- Total cases: 0\n- Modules: none\n\n"
              "| Case ID | Title | Module | Type | Auth | Expected |\n| --- | --- | --- | --- | --- | --- |\n");
    EXPECT_EQ(generic_csv(Json::array()),
              BOM + "Case ID,Title,Module,Suite,Priority,Type,Auth,Preconditions,Steps,Expected,Remarks\n");
    EXPECT_EQ(summary_page(Json::array()),
              "# Generated Test Cases \xE2\x80\x94 Summary\n\n- Total cases: 0\n\n## Priority breakdown\n\n"
              "| Priority | Count |\n| --- | --- |\n\n## Type breakdown\n\n| Type | Count |\n| --- | --- |\n\n"
              "## Modules\n\n| Module | Count |\n| --- | --- |\n\n## Cases\n\n"
              "| Case ID | Module | Suite | Priority | Type | Auth | Title | Expected |\n"
              "| --- | --- | --- | --- | --- | --- | --- | --- |\n");
}

TEST(CaseExporterViewsTest, DocumentAndPagesOfTwoCases) {
    const Json cases = Json::array({
        project_case("user", "login", 1,
                     {{"desc", "登录成功"},
                      {"test_type", "positive"},
                      {"expected", {{"status_code", 200}, {"code", 0}}},
                      {"params", {{"page", 1}}}}),
        project_case("user", "login", 2, {{"desc", "no token"}, {"test_type", "security"}, {"requires_auth", false}}),
    });
    const Json summary = Json::parse(
        R"({"total_cases": 2, "modules": {"user": 2}, "test_types": {"positive": 1, "security": 1},
            "auth_split": {"auth": 1, "unauth": 1}})");
    const Json document = cases_document(cases, summary);
    EXPECT_EQ(indented_json(document["cases"][1]),
              "{\n  \"id\": \"TC-user-login-002\",\n  \"module\": \"user\",\n  \"suite\": \"login\",\n"
              "  \"title\": \"no token\",\n  \"test_type\": \"security\",\n  \"requires_auth\": false,\n"
              "  \"expected\": {},\n  \"params\": null,\n  \"body\": null\n}");
    // A case that says whether its expectation was recorded or assumed keeps that in the export.
    Json assumed = cases;
    assumed[1]["raw_case"] = Json{{"expectation_basis", "assumed"}};
    EXPECT_EQ(json_text::dumps_line(cases_document(assumed, summary)["cases"][1]["expectation_basis"]), "\"assumed\"");
    // Without a basis in raw_case the key is left out altogether, not written as null.
    EXPECT_FALSE(document["cases"][0].contains("expectation_basis"));
    // Keys inside an expectation are sorted: the record has status_code first, the cell has code
    // first. An empty expectation shows as {} on this page, while the CSV and the summary page
    // leave its text empty.
    EXPECT_EQ(markdown_page(document),
              "# Generated Test Cases\n\n- Total cases: 2\n- Modules: user (2)\n\n"
              "| Case ID | Title | Module | Type | Auth | Expected |\n| --- | --- | --- | --- | --- | --- |\n"
              "| TC-user-login-001 | 登录成功 | user | positive | auth | `{\"code\": 0, \"status_code\": 200}` |\n"
              "| TC-user-login-002 | no token | user | security | unauth | `{}` |\n");
    // A field with quotes in it is wrapped in quotes and the inner ones are doubled, so {"page":
    // 1} is written {""page"": 1}. Neither case names a priority; positive and security both lead
    // to P0.
    EXPECT_EQ(generic_csv(cases),
              BOM + "Case ID,Title,Module,Suite,Priority,Type,Auth,Preconditions,Steps,Expected,Remarks\n"
                    "TC-user-login-001,登录成功,user,login,P0,positive,auth,Authenticated session,"
                    "\"Invoke user/login | params={\"\"page\"\": 1}\",\"{\"\"code\"\": 0, \"\"status_code\"\": 200}\","
                    "user/testdata/login.yaml\n"
                    "TC-user-login-002,no token,user,login,P0,security,unauth,No authenticated session,"
                    "Invoke user/login,,user/testdata/login.yaml\n");
    const std::string page = summary_page(cases);
    EXPECT_NE(page.find("| P0 | 2 |\n\n## Type breakdown"), std::string::npos) << page;
    EXPECT_NE(page.find("| TC-user-login-002 | user | login | P0 | security | unauth | no token | `` |\n"),
              std::string::npos)
        << page;
}

// The basis column comes after the fixed ones only where a case file names a basis; without one
// the tables and the CSV stay as they were.
TEST(CaseExporterViewsTest, ExpectationBasisColumn) {
    struct Row {
        const char* name;
        Json first_raw;
        Json second_raw;
        std::string markdown_head;
        std::string markdown_second_row_end;
        std::string csv_head_end;
        std::string csv_second_row_end;
        std::string summary_head;
        std::string summary_second_row_end;
    };
    const std::string fixed_head =
        "| Case ID | Title | Module | Type | Auth | Expected |\n| --- | --- | --- | --- | --- | --- |\n";
    const std::string basis_head = "| Case ID | Title | Module | Type | Auth | Expected | Expectation Basis |\n"
                                   "| --- | --- | --- | --- | --- | --- | --- |\n";
    const std::string summary_fixed_head = "| Case ID | Module | Suite | Priority | Type | Auth | Title | Expected |\n"
                                           "| --- | --- | --- | --- | --- | --- | --- | --- |\n";
    const std::string summary_basis_head =
        "| Case ID | Module | Suite | Priority | Type | Auth | Title | Expected | Expectation Basis |\n"
        "| --- | --- | --- | --- | --- | --- | --- | --- | --- |\n";
    // One text basis in the list is enough to open the column, and a case without one then gets a
    // blank cell, so rows keep the same width. In the last row null and 1 are present but are not
    // text, which counts as no basis.
    const std::vector<Row> rows{
        {"none", Json::object(), Json::object(), fixed_head, "| unauth | `{}` |\n", "Remarks\n",
         "login.yaml\n", summary_fixed_head, "| unauth |  | `` |\n"},
        {"both", {{"expectation_basis", "recorded"}}, {{"expectation_basis", "assumed"}}, basis_head,
         "| unauth | `{}` | assumed |\n", "Remarks,Expectation Basis\n", "login.yaml,assumed\n", summary_basis_head,
         "| unauth |  | `` | assumed |\n"},
        {"first only", {{"expectation_basis", "recorded"}}, Json::object(), basis_head, "| unauth | `{}` |  |\n",
         "Remarks,Expectation Basis\n", "login.yaml,\n", summary_basis_head, "| unauth |  | `` |  |\n"},
        {"not a text", {{"expectation_basis", nullptr}}, {{"expectation_basis", 1}}, fixed_head,
         "| unauth | `{}` |\n", "Remarks\n", "login.yaml\n", summary_fixed_head, "| unauth |  | `` |\n"},
    };
    const Json summary = Json::parse(
        R"({"total_cases": 2, "modules": {"user": 2}, "test_types": {}, "auth_split": {"auth": 1, "unauth": 1}})");
    for (const Row& row : rows) {
        const Json cases = Json::array({
            project_case("user", "login", 1, {{"raw_case", row.first_raw}}),
            project_case("user", "login", 2, {{"requires_auth", false}, {"raw_case", row.second_raw}}),
        });
        const std::string page = markdown_page(cases_document(cases, summary));
        // The blank line before the head and the case id after it leave no room for an unexpected
        // column or line. Case 2 comes last, so the ends_with checks below look at its row.
        EXPECT_NE(page.find("\n\n" + row.markdown_head + "| TC-user-login-001 |"), std::string::npos)
            << row.name << page;
        EXPECT_TRUE(page.ends_with(row.markdown_second_row_end)) << row.name << page;
        const std::string csv = generic_csv(cases);
        EXPECT_NE(csv.find(row.csv_head_end + "TC-user-login-001,"), std::string::npos) << row.name << csv;
        EXPECT_TRUE(csv.ends_with(row.csv_second_row_end)) << row.name << csv;
        const std::string summary_text = summary_page(cases);
        EXPECT_NE(summary_text.find("## Cases\n\n" + row.summary_head + "| TC-user-login-001 |"), std::string::npos)
            << row.name << summary_text;
        EXPECT_TRUE(summary_text.ends_with(row.summary_second_row_end)) << row.name << summary_text;
    }
}

TEST(CaseExporterViewsTest, MarkdownCellsKeepTheTableIntact) {
    // A bar or a raw line break would split a Markdown cell, so the bar is escaped and a break
    // becomes an HTML break tag. The pair \r\n counts as one break: b, c and d are joined by two
    // tags, not three.
    const Json cases = Json::array({project_case(
        "m", "s", 1, {{"desc", "a | b\nc\r\nd"}, {"expected", {{"body_contains", "x|y"}}}})});
    const Json summary = Json::parse(
        R"({"total_cases": 1, "modules": {"m": 1}, "test_types": {"unknown": 1}, "auth_split": {"auth": 1}})");
    // The bar needs its escape even inside the code span, because a table row is split into cells
    // before code spans are read. An empty test_type leaves the Type cell blank, though counts
    // list it as unknown.
    const std::string row = "| TC-m-s-001 | a \\| b<br>c<br>d | m |  | auth | `{\"body_contains\": \"x\\|y\"}` |\n";
    EXPECT_NE(markdown_page(cases_document(cases, summary)).find(row), std::string::npos);
    EXPECT_NE(summary_page(cases).find("| a \\| b<br>c<br>d | `{\"body_contains\": \"x\\|y\"}` |\n"),
              std::string::npos);
    // The CSV keeps the text as it is, quoted.
    EXPECT_NE(generic_csv(cases).find(",\"a | b\nc\r\nd\","), std::string::npos);
}

TEST(CaseExporterViewsTest, SummaryBreakdownOrders) {
    Json cases = Json::array();
    const char* types[] = {"positive", "negative", "security", "positive", "negative", "", "positive", "negative"};
    int index = 1;
    for (const char* type : types) {
        // Odd positions go to order and even ones to Account; with case 99 below that makes 5 and
        // 4.
        cases.push_back(project_case(index % 2 ? "order" : "Account", "list", index, {{"test_type", type}}));
        ++index;
    }
    cases.push_back(project_case("order", "list", 99, {{"raw_case", {{"priority", "high"}}}}));
    const std::string page = summary_page(cases);
    // P0 is 3 positive plus 1 security, P1 is 3 negative, and P? is the one empty type. Case 99
    // has its own priority HIGH, which gets no row here, so the table adds up to 8 of the 9 cases.
    EXPECT_NE(page.find("| Priority | Count |\n| --- | --- |\n| P0 | 4 |\n| P1 | 3 |\n| P? | 1 |\n\n"),
              std::string::npos)
        << page;
    // Types go by falling count, then by name: negative precedes positive at 3 each, though
    // positive came first in the list. Case 6 and case 99 have an empty type and make the 2
    // unknown.
    EXPECT_NE(page.find("| --- | --- |\n| negative | 3 |\n| positive | 3 |\n| unknown | 2 |\n| security | 1 |\n\n"),
              std::string::npos)
        << page;
    // Modules go by name and not by count, so Account with 4 stands before order with 5.
    EXPECT_NE(page.find("| --- | --- |\n| Account | 4 |\n| order | 5 |\n\n"), std::string::npos) << page;
    EXPECT_NE(page.find("| TC-order-list-0099 | order | list | HIGH |  | auth |  | `` |\n"), std::string::npos);
}

TEST(CaseExporterCellsTest, Priority) {
    // A priority in raw_case wins over the one derived from test_type. It is upper-cased but not
    // trimmed, so " p1" keeps its space. An empty priority passes the search on to another
    // spelling of the key, here Priority.
    const std::pair<Json, std::string> cases[] = {
        {{{"raw_case", {{"priority", "p1"}}}}, "P1"},
        {{{"raw_case", {{"priority", "high"}}}}, "HIGH"},
        {{{"raw_case", {{"P", 2}}}}, "2"},
        {{{"raw_case", {{"priority", ""}, {"Priority", "p3"}}}}, "P3"},
        {{{"raw_case", {{"priority", " p1"}}}}, " P1"},
        {{{"test_type", "positive"}}, "P0"},
        {{{"test_type", "security"}}, "P0"},
        {{{"test_type", "negative"}}, "P1"},
        {{{"test_type", "boundary"}}, "P?"},
        {Json::object(), "P?"},
    };
    for (const auto& [extra, expected] : cases) {
        SCOPED_TRACE(extra.dump());
        EXPECT_EQ(_priority_from_case(project_case("m", "s", 1, extra)), expected);
    }
}

TEST(CaseExporterCellsTest, PreconditionsStepsAndExpected) {
    // A list is shown the way Python prints one, with brackets and single quotes. An empty
    // precondition does not end the search, so admin is found under Preconditions. With no such
    // text, requires_auth decides the sentence.
    const std::pair<Json, std::string> preconditions[] = {
        {{{"raw_case", {{"preconditions", {"logged in", "有数据"}}}}}, "['logged in', '有数据']"},
        {{{"raw_case", {{"precondition", ""}, {"Preconditions", "admin"}}}}, "admin"},
        {{{"requires_auth", false}}, "No authenticated session"},
        {Json::object(), "Authenticated session"},
    };
    for (const auto& [extra, expected] : preconditions) {
        SCOPED_TRACE(extra.dump());
        EXPECT_EQ(_preconditions_from_case(project_case("m", "s", 1, extra)), expected);
    }
    const std::pair<Json, std::string> steps[] = {
        {{{"params", Json::object()}}, "Invoke user/login"},
        {{{"params", {{"page", 1}}}}, "Invoke user/login | params={\"page\": 1}"},
        {{{"body", {{"b", "中"}, {"a", nullptr}}}}, "Invoke user/login | body={\"a\": null, \"b\": \"中\"}"},
    };
    for (const auto& [extra, expected] : steps) {
        SCOPED_TRACE(extra.dump());
        EXPECT_EQ(_steps_from_case(project_case("user", "login", 1, extra)), expected);
    }
    // Values that Python treats as false, such as 0, false or an empty list, give an empty text.
    // The others are written as JSON, so the text ok keeps its quotes.
    const std::pair<Json, std::string> expected_texts[] = {
        {nullptr, ""}, {Json::object(), ""}, {Json::array(), ""}, {0, ""}, {false, ""}, {"", ""},
        {{{"status_code", 200}, {"code", 0}}, "{\"code\": 0, \"status_code\": 200}"}, {"ok", "\"ok\""},
        {1.5e16, "1.5e+16"},
    };
    for (const auto& [value, expected] : expected_texts) {
        SCOPED_TRACE(value.dump());
        EXPECT_EQ(_expected_as_text(value), expected);
    }
}

TEST(CaseExporterNorvaneTest, ExpectedProse) {
    // Phrases follow a fixed order and not the key order: the fifth row names skip_schema first
    // and gets its note last. Values take their Python form, so null reads None and texts have
    // single quotes. If no key yields a phrase, as with data_truthy false, the object is written
    // as JSON. An empty object, null or a plain text gives the general contract sentence.
    const std::pair<Json, std::string> cases[] = {
        {{{"status_code", 200}, {"code", 0}}, "HTTP 状态码等于 200；业务码等于 0"},
        {{{"status_code_in", {200, 201}}}, "HTTP 状态码在 [200, 201] 之中"},
        {{{"data", "ok"}}, "data 字段等于 'ok'"},
        {{{"status_code", nullptr}}, "HTTP 状态码等于 None"},
        {{{"skip_schema", true}, {"body_contains", "x"}, {"code_not", 1}, {"status_code_not_in", {500}}},
         "HTTP 状态码不在 [500] 之中；业务码不等于 1；响应体包含 'x'；（跳过 schema 结构校验）"},
        {{{"data_truthy", true}, {"status_code_not", 404}}, "HTTP 状态码不等于 404；data 字段非空"},
        {{{"data_truthy", false}}, "{\"data_truthy\": false}"},
        {{{"data_fields", {"id"}}}, "{\"data_fields\": [\"id\"]}"},
        {Json::object(), "响应符合契约"},
        {nullptr, "响应符合契约"},
        {"text", "响应符合契约"},
    };
    for (const auto& [expected, prose] : cases) {
        SCOPED_TRACE(expected.dump());
        EXPECT_EQ(_expected_to_nl(expected), prose);
    }
}

TEST(CaseExporterNorvaneTest, DetailedSteps) {
    // Steps written in the case win if they are a non-empty list, and items are turned to text:
    // the number 2 becomes "2. 2". An empty test_steps lets the search go on to steps, but free
    // text there stops it, so the generated steps appear although steps holds a list.
    const std::pair<Json, std::string> cases[] = {
        {{{"params", Json::object()}, {"expected", {{"code", 0}}}},
         "1. 准备前置：Authenticated session\n2. 调用接口 user/login\n3. 不携带额外参数\n4. 断言响应：业务码等于 0"},
        {{{"params", {{"page", 1}}}, {"body", {{"a", 1}}}, {"requires_auth", false}},
         "1. 准备前置：No authenticated session\n2. 调用接口 user/login\n3. 携带参数：params={\"page\": 1}；body={\"a\": 1}\n"
         "4. 断言响应：响应符合契约"},
        {{{"raw_case", {{"test_steps", {"open", 2}}}}}, "1. open\n2. 2"},
        {{{"raw_case", {{"test_steps", Json::array()}, {"steps", {"only"}}}}}, "1. only"},
        {{{"raw_case", {{"test_steps", "free text"}, {"steps", {"ignored"}}}}},
         "1. 准备前置：Authenticated session\n2. 调用接口 user/login\n3. 不携带额外参数\n4. 断言响应：响应符合契约"},
    };
    for (const auto& [extra, expected] : cases) {
        SCOPED_TRACE(extra.dump());
        EXPECT_EQ(_steps_from_case_detailed(project_case("user", "login", 1, extra)), expected);
    }
    // With omit the fourth step is dropped. The import table shows this shorter form, as its
    // expectOutput column already carries the expectation.
    EXPECT_EQ(_steps_from_case_detailed(project_case("user", "login", 1), StepAssertion::omit),
              "1. 准备前置：Authenticated session\n2. 调用接口 user/login\n3. 不携带额外参数");
}

// gtest builds a new fixture object for each test, so files written by one test are not seen by
// the next. Plain testing finds the project's own namespace here, so gtest's needs the leading
// colons.
class CaseExporterScriptTest : public ::testing::Test {
protected:
    // A case of module `users`, suite `login`, below the temporary project `api_tests`.
    Json login_case(bool is_auth, const std::string& suite = "login") const {
        // The source file is login.yaml whatever suite is passed, so a test can empty the suite
        // and still have a path that leads to test_login.py.
        return project_case("users", suite, 1,
                            {{"requires_auth", is_auth},
                             {"source_file", (project() / "users/testdata/login.yaml").string()}});
    }
    // The project sits one level below the temporary directory, which leaves its parent free for a
    // second settings file.
    std::filesystem::path project() const { return dir_.path() / "api_tests"; }
    void script(std::string_view text) const { dir_.write("api_tests/users/test_login.py", text); }

    testing::TempDir dir_;
};

TEST_F(CaseExporterScriptTest, InterfaceNameFollowsTheScript) {
    struct Row {
        const char* name;
        std::optional<std::string> script;
        bool is_auth;
        std::string expected;
    };
    // When the script yields no fitting name, the result is test_ plus the suite, with _unauth for
    // a case without auth. This holds for a missing or unparsable script, a leading byte-order
    // mark, helpers only, or just an _unauth test for an auth case. Methods of a class count, and
    // test_other is taken rather than the async test_zed. The mark is a separate literal because
    // the letters of def would otherwise be read as further hex digits.
    const Row rows[] = {
        {"both, auth", "def test_login(): pass\ndef test_login_unauth(): pass\n", true, "test_login"},
        {"both, unauth", "def test_login(): pass\ndef test_login_unauth(): pass\n", false, "test_login_unauth"},
        {"no script, auth", std::nullopt, true, "test_login"},
        {"no script, unauth", std::nullopt, false, "test_login_unauth"},
        {"syntax error", "def test_login(:\n", true, "test_login"},
        {"byte-order mark", "\xEF\xBB\xBF" "def test_other(): pass\n", true, "test_login"},
        {"other name first", "class T:\n    async def test_zed(self): pass\n    def test_other(self): pass\n"
                             "def test_login_unauth(): pass\n", true, "test_other"},
        {"only unauth", "def test_login_unauth(): pass\n", true, "test_login"},
        {"helpers are not tests", "def helper(): pass\n", true, "test_login"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Drops the script of the previous row, or the no-script rows would read it. With nothing
        // to remove, as on the first row, the call returns false and does not throw.
        std::filesystem::remove(project() / "users/test_login.py");
        if (row.script) script(*row.script);
        EXPECT_EQ(_interface_name_from_case(login_case(row.is_auth)), row.expected);
    }
    // The last row left a script without tests, so these names come from the fallback. A suite
    // that is empty or blank is replaced by the word case.
    EXPECT_EQ(_interface_name_from_case(login_case(true, "")), "test_case");
    EXPECT_EQ(_interface_name_from_case(login_case(false, " ")), "test_case_unauth");
    EXPECT_EQ(_script_file_from_case(login_case(true, "")), project() / "users/test_login.py");
}

TEST_F(CaseExporterScriptTest, ScriptPathUnderThePrefix) {
    // The result starts with the project's own directory name. Trailing slashes of the prefix
    // shrink to one, and a trailing backslash becomes a slash. An empty first key hands over to
    // script_path_prefix, but one of two spaces does not; trimmed, it leaves no prefix, and x is
    // ignored.
    const std::pair<Json, std::string> cases[] = {
        {Json::object(), "api_tests/users/test_login.py"},
        {{{"svn_script_path_prefix", "svn/trunk//"}}, "svn/trunk/api_tests/users/test_login.py"},
        {{{"svn_script_path_prefix", "  "}, {"script_path_prefix", "x"}}, "api_tests/users/test_login.py"},
        {{{"svn_script_path_prefix", ""}, {"script_path_prefix", "repo\\"}}, "repo/api_tests/users/test_login.py"},
    };
    for (const auto& [config, expected] : cases) {
        SCOPED_TRACE(config.dump());
        EXPECT_EQ(_svn_script_path_from_case(login_case(true), project(), config), expected);
    }
    EXPECT_EQ(_relative_posix_path("/elsewhere/x.py", project()), "/elsewhere/x.py");
}

TEST_F(CaseExporterScriptTest, ImportTableColumnsAndCsv) {
    script("def test_login(): pass\n");
    Json cases = Json::array({login_case(true)});
    cases[0]["desc"] = "登录, 成功";
    const Json config = {{"feature_uri", "/f/1"}, {"default_feature_uri", ""}};
    const NorvaneTable table = norvane_table(cases, config, project());
    ASSERT_EQ(table.header, std::vector<std::string>(std::begin(NORVANE_HEADERS), std::end(NORVANE_HEADERS)));
    // The newlines between the steps stay inside the quoted testStep field, so the case spans
    // several lines of the file yet remains one record.
    EXPECT_EQ(norvane_csv(table),
              BOM + "expectOutput,featureUri,interfaceName,name,number,preparation,svnScriptPath,testStep\n"
                    "响应符合契约,/f/1,test_login,\"登录, 成功\",TC-users-login-001,Authenticated session,"
                    "api_tests/users/test_login.py,\"1. 准备前置：Authenticated session\n2. 调用接口 users/login\n"
                    "3. 不携带额外参数\"\n");

    // A column list is followed as given, repeats included. The name priority is accepted but has
    // no value in this table, so its cell is blank.
    const Json picked = {{"columns", {"number", "name", "priority", "number"}}};
    const NorvaneTable chosen = norvane_table(cases, picked, project());
    EXPECT_EQ(norvane_csv(chosen), BOM + "number,name,priority,number\n"
                                         "TC-users-login-001,\"登录, 成功\",,TC-users-login-001\n");
    // A JSON object holds a key once, so the repeated number column appears a single time here.
    EXPECT_EQ(norvane_rows(chosen).dump(),
              R"([{"number":"TC-users-login-001","name":"登录, 成功","priority":""}])");
    // An empty list or a value that is not a list is ignored, and the eight standard columns are
    // used.
    for (const Json& columns : {Json::array(), Json("number")}) {
        EXPECT_EQ(norvane_table(cases, {{"columns", columns}}, project()).header.size(), 8u);
    }
    // One column whose cell is empty still makes a visible record.
    EXPECT_EQ(norvane_csv(norvane_table(cases, {{"columns", {"other"}}}, project())), BOM + "other\n\"\"\n");
}

TEST_F(CaseExporterScriptTest, SettingsBlockCandidates) {
    EXPECT_EQ(_load_norvane_config(project()), Json::object());
    // The file in the project's parent is preferred, but its block is a list and not a mapping, so
    // the search moves on to the file inside the project.
    dir_.write("brantiq.yaml", "norvane: [1]\n");
    dir_.write("api_tests/brantiq.yaml", "norvane:\n  feature_uri: inner\n");
    EXPECT_EQ(_load_norvane_config(project()), Json({{"feature_uri", "inner"}}));
    dir_.write("brantiq.yaml", "norvane:\n  feature_uri: outer\n");
    EXPECT_EQ(_load_norvane_config(project()), Json({{"feature_uri", "outer"}}));
    // YAML that cannot be parsed is passed over in the same way, and the inner block is used
    // again.
    dir_.write("brantiq.yaml", "norvane: [unclosed\n");
    EXPECT_EQ(_load_norvane_config(project()), Json({{"feature_uri", "inner"}}));
    // A file that parses but is no mapping at the top level is an error, even though the inner
    // file still has a usable block.
    dir_.write("brantiq.yaml", "- a list\n");
    try {
        _load_norvane_config(project());
        FAIL() << "a list document must fail";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), (dir_.path() / "brantiq.yaml").string() +
                                             ": expected a mapping at the top level, got list");
    }
}

}  // namespace
}  // namespace vexlorin::case_exporter
