/*
 * Checks the project validation command from the outside and two of its internals directly. Most
 * tests write a project into a temporary directory, run the real vxl binary there as a child
 * process and compare exit code, stdout and stderr, often to the byte. The last tests call the
 * collection runner with a fake interpreter and the report printer with hand-built reports, which
 * reaches cases a real pytest run cannot easily produce. Three outcomes are kept apart: findings
 * give a FAIL report with exit code 1, bad arguments exit with 2, and a case file of the wrong
 * shape ends the run with one error line and no report.
 */
#include "api/analyzer/project/suite_lint.hpp"

#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/json_text.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace vexlorin::suite_lint {
namespace {

namespace fs = std::filesystem;
using testing::CommandResult;
using testing::TempDir;

// `vxl api validate` run in `cwd` with the test interpreter chosen explicitly.
CommandResult validate(const fs::path& cwd, std::vector<std::string> args) {
    // env changes the child's environment alone. Removing VIRTUAL_ENV keeps a virtual environment
    // active in the calling shell from influencing which interpreter is found, and the macro is
    // pasted onto the variable name as one string literal.
    std::vector<std::string> argv{"/usr/bin/env", "-u", "VIRTUAL_ENV", "VEXLORIN_PYTHON=" VEXLORIN_TEST_PYTHON,
                                  testing::vxl_binary(), "api", "validate"};
    argv.insert(argv.end(), args.begin(), args.end());
    return testing::run_command(argv, cwd);
}

// Ends every row with a newline, the last one included, so a comparison with the full output also
// catches a missing or an extra line at the end.
std::string lines(const std::vector<std::string>& rows) {
    std::string out;
    for (const std::string& row : rows) out += row + "\n";
    return out;
}

// Begins with a blank because the tests append it directly after "collect(root):" and
// "collect(project):".
constexpr std::string_view SKIP_LINE = " SKIP (no test_*.py files yet (run brantiq-gen-script first))";

// A generated project that collects and has nothing to report.
void write_clean_project(const TempDir& tmp) {
    tmp.write("root/api_tests/pytest.ini", "[pytest]\n");
    // The helper itself calls resp.json(), and the clean run still expects response_json_calls to
    // pass, so this file must not produce a finding.
    tmp.write("root/api_tests/conftest.py", "def safe_json(resp):\n    return resp.json()\n");
    tmp.write("root/api_tests/orders/test_orders.py", "def test_list():\n    assert True\n");
    // The username and password are brace placeholders, not literal values, which is what lets
    // env_secrets pass with these field names present.
    tmp.write("root/api_tests/env.yaml",
              "auth:\n  type: multi_step\n  steps:\n  - body: {username: '{username}', password: '{password}'}\n");
    // One case satisfies the whole methodology check: it is negative, it needs no authentication,
    // and it expects a definite status code. Taking any of these away may bring findings into the
    // tests that build on this project.
    tmp.write("root/api_tests/orders/testdata/list.yaml",
              "- {case_id: L1, test_type: negative, requires_auth: false, desc: 未登录, expected: {status_code: 401}}\n");
}

TEST(ValidateCommand, CleanProjectPassesWithRealCollection) {
    TempDir tmp;
    write_clean_project(tmp);
    // The command prints resolved paths, so the expected text is built from the canonical root. If
    // the temporary directory is reached through a symlink, tmp.path() would not match.
    const fs::path root = fs::canonical(tmp.path() / "root");
    // Without arguments the working directory serves as root and api_tests below it as project.
    const CommandResult run = validate(root, {});
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, lines({"Generated project validation: PASS", "  project_dir: " + (root / "api_tests").string(),
                              "  root_dir:    " + root.string(),
                              "  pytest.ini:  OK -> " + (root / "api_tests/pytest.ini").string(),
                              "  collect(root): OK", "  collect(project): OK", "  hardcoded_ids: OK",
                              "  response_json_calls: OK", "  env_secrets: OK", "  supported_auth_type: OK",
                              "  testdata_yaml: OK", "  case_methodology: OK"}));
    EXPECT_EQ(run.exit_code, 0);

    const CommandResult json_run = validate(root, {"--json"});
    EXPECT_EQ(json_run.exit_code, 0);
    // Checked on the raw text because parsing would lose the two-space indentation and the place
    // of "ok" at the top. It is fatal so that output of another kind is shown here and not passed
    // to the parser.
    ASSERT_TRUE(json_run.out.starts_with("{\n  \"ok\": true,\n")) << json_run.out;
    const Json report = json_text::loads(json_run.out);
    // Collection runs twice, once from each directory, because imports and configuration can
    // resolve differently depending on where pytest starts. The "skipped" key is absent for a
    // collection that really ran.
    for (const char* check : {"collect_from_root", "collect_from_project"}) {
        const Json& collect = report["checks"][check];
        EXPECT_EQ(collect["returncode"], 0);
        EXPECT_EQ(collect["command"], VEXLORIN_TEST_PYTHON " -m pytest --collect-only -q");
        EXPECT_TRUE(text::contains(collect["stdout"].get<std::string>(), "test_orders.py::test_list")) << collect;
        EXPECT_FALSE(collect.contains("skipped"));
    }
    EXPECT_EQ(report["checks"]["collect_from_root"]["cwd"], root.string());
    EXPECT_EQ(report["checks"]["collect_from_project"]["cwd"], (root / "api_tests").string());
}

// pytest exits with 2 when collection is interrupted by errors and with 5 when it collects
// nothing. Both fail the report. The second row has a test_*.py file without tests, which is
// different from having no such file, where collection is skipped and counts as passed.
TEST(ValidateCommand, FailedCollectionsFailTheReport) {
    const struct {
        std::string name;
        std::string test_file;
        int returncode;
        std::string in_stdout;
    } cases[] = {
        {"syntax error", "def test_x(:\n    pass\n", 2, "SyntaxError"},
        {"nothing collected", "def helper():\n    return 1\n", 5, "no tests collected"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        write_clean_project(tmp);
        // Overwrites the clean test file, so the collections are the one thing that differs from a
        // passing project.
        tmp.write("root/api_tests/orders/test_orders.py", c.test_file);
        const fs::path root = fs::canonical(tmp.path() / "root");
        const CommandResult run = validate(root, {"--json"});
        EXPECT_EQ(run.exit_code, 1);
        const Json report = json_text::loads(run.out);
        EXPECT_EQ(report["ok"], false);
        for (const char* check : {"collect_from_root", "collect_from_project"}) {
            const Json& collect = report["checks"][check];
            EXPECT_EQ(collect["ok"], false);
            EXPECT_EQ(collect["returncode"], c.returncode);
            EXPECT_TRUE(text::contains(collect["stdout"].get<std::string>(), c.in_stdout)) << collect;
        }
        // The same project is run again for the console form, where a failed collection is
        // followed by an indented excerpt of its stdout.
        const CommandResult console = validate(root, {});
        EXPECT_EQ(console.exit_code, 1);
        EXPECT_TRUE(text::contains(console.out, "  collect(root): FAIL\n    stdout: ")) << console.out;
        EXPECT_TRUE(console.out.starts_with("Generated project validation: FAIL\n"));
    }
}

TEST(ValidateCommand, EveryFindingKindPrintsItsLinesAndHints) {
    TempDir tmp;
    tmp.write("root/api_tests/apis/orders.py", "URL = '/orders/123456'\ndata = resp.json()\n");
    // The type is written with a capital and expected back as 'bearer', so it is lower-cased
    // before it is checked and printed. The role is not treated as a secret, while username and
    // password are.
    tmp.write("root/api_tests/env.yaml",
              "auth:\n  type: Bearer\n  accounts:\n  - {role: admin, username: bob, password: hunter2}\n");
    tmp.write("root/api_tests/m/testdata/bad.yaml", "- desc: [x\n");
    // Both cases share an id, which gives the duplicate finding, yet their export ids differ
    // because those come from the index. An expected message of "ok" is reported as vague and a
    // code of 0 is not. Neither case is negative or unauthenticated, so both missing-case findings
    // follow.
    tmp.write("root/api_tests/m/testdata/s.yaml", "- {case_id: A, expected: {message: ok}}\n- {case_id: A, expected: {code: 0}}\n");
    const fs::path root = fs::canonical(tmp.path() / "root");
    const std::string p = (root / "api_tests").string();
    const std::string s = p + "/m/testdata/s.yaml";
    // Relative arguments are resolved against the working directory, here the parent of the root,
    // and "root/../root" must be printed in its normalized form.
    const CommandResult run = validate(tmp.path(), {"--project-dir", "root/api_tests", "--root-dir", "root/../root"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out,
              lines({
                  "Generated project validation: FAIL",
                  "  project_dir: " + p,
                  "  root_dir:    " + root.string(),
                  "  pytest.ini:  MISSING -> " + p + "/pytest.ini",
                  "  collect(root):" + std::string(SKIP_LINE),
                  "  collect(project):" + std::string(SKIP_LINE),
                  "  hardcoded_ids: FAIL",
                  "    " + p + "/apis/orders.py:1 -> URL = '/orders/123456'",
                  "  response_json_calls: FAIL",
                  "    " + p + "/apis/orders.py:2 -> data = resp.json()",
                  "    hint: 直接调 resp.json() 会在响应不是 JSON 时抛 ValueError。",
                  "          改成走 assert_response(resp, contract, expected, schema) 做断言；",
                  "          若必须自行解析，`from api_tests.conftest import safe_json` 然后 `safe_json(resp)`。",
                  "  env_secrets: FAIL",
                  "    " + p + "/env.yaml :: auth.accounts[0].username -> ***",
                  "    " + p + "/env.yaml :: auth.accounts[0].password -> ***",
                  "    hint: 明文凭证不要进 git。把这些字段挪到 api_tests/env.local.yaml，或用环境变量覆盖。",
                  "  supported_auth_type: FAIL",
                  "    " + p + "/env.yaml :: auth.type = 'bearer'",
                  "      auth.type='bearer'" " 不再被 conftest 支持。本版本仅保留 multi_step。重跑 /vexlorin-api-detect-login 让它产出 multi_step 配置，或手工把 type 改为 multi_step。",
                  "  testdata_yaml: FAIL",
                  "    " + p + "/m/testdata/bad.yaml -> " + p +
                      "/m/testdata/bad.yaml:2:1: did not find expected ',' or ']' (while parsing a flow sequence at line 1, column 9)",
                  "    hint: desc 等字符串若以 [ 或 { 开头,必须加引号——否则 YAML 会当成flow 序列/映射解析而报错。",
                  "  case_methodology: FAIL",
                  "    duplicate_case_ids: {\"suite\": \"m/s\", \"case_id\": \"A\", \"file\": \"" + s +
                      "\", \"export_ids\": [\"TC-M-S-001\", \"TC-M-S-002\"]}",
                  "    vague_expectations: {\"file\": \"" + s +
                      "\", \"suite\": \"m/s\", \"case_id\": \"A\", \"export_id\": \"TC-M-S-001\", \"desc\": \"\", \"expected\": {\"message\": \"ok\"}}",
                  "    missing_negative_cases: {\"suite\": \"m/s\", \"file\": \"" + s +
                      "\", \"message\": \"Add at least one negative case.\"}",
                  "    missing_security_cases: {\"suite\": \"m/s\", \"file\": \"" + s +
                      "\", \"message\": \"Add at least one unauthenticated/security case.\"}",
              }));
    // Findings print *** in place of the value, so the password must not turn up anywhere else in
    // the output either.
    EXPECT_FALSE(text::contains(run.out, "hunter2"));
}

// A unified project has no api_tests/env.yaml: the lint checks its committed vexlo.yaml (the api:
// block and the accounts) and never the machine-local vexlo.local.yaml.
TEST(ValidateCommand, AUnifiedProjectIsCheckedInItsCommittedVexloYaml) {
    TempDir tmp;
    // The project comes from the real init command, so a change to the scaffold's vexlo.yaml can
    // break this test.
    const CommandResult init = testing::run_command({testing::vxl_binary(), "init", "demo"}, tmp.path());
    ASSERT_EQ(init.exit_code, 0) << init.err;
    const fs::path root = fs::canonical(tmp.path() / "demo");
    // Precondition for the rest: the test is about a project whose settings live in vexlo.yaml,
    // and an env.yaml here would mean the scaffold has another layout.
    ASSERT_FALSE(fs::exists(root / "api_tests" / "env.yaml"));
    // The scaffold's ${account.*} references and placeholders pass; so do real values kept locally.
    tmp.write("demo/vexlo.local.yaml", "accounts:\n  admin: {username: alice, password: s3cret}\n"
                                       "api:\n  auth: {type: bearer}\n");
    // The local file now holds a real password and an unsupported auth type. Both checks still
    // come back without findings, which shows it was not read. The exit code and the other checks
    // of a fresh scaffold are not compared.
    const CommandResult fresh = validate(root, {"--json"});
    const Json checks = json_text::loads(fresh.out)["checks"];
    EXPECT_EQ(checks["env_secrets"], json_text::loads(R"({"ok": true, "findings": []})")) << fresh.out;
    EXPECT_EQ(checks["supported_auth_type"], json_text::loads(R"({"ok": true, "findings": []})")) << fresh.out;

    std::string vexlo = files::read_text_file(root / "vexlo.yaml");
    // Changes the first match in the text captured by reference. A failed ASSERT returns from the
    // lambda alone and not from the test, so a line missing from the scaffold is recorded as a
    // failure while the test carries on with the unchanged text.
    const auto replace = [&vexlo](std::string_view from, std::string_view to) {
        const std::size_t at = vexlo.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        vexlo.replace(at, from.size(), to);
    };
    replace("    password: CHANGE_ME\n", "    password: hunter2\n");
    replace("    type: multi_step\n", "    type: bearer\n");
    tmp.write("demo/vexlo.yaml", vexlo);
    const std::string file = (root / "vexlo.yaml").string();
    const CommandResult run = validate(root, {});
    EXPECT_EQ(run.exit_code, 1);
    // Fields are named by their full path in the unified file, hence the api. prefix on the
    // location, while the explanation below it still says auth.type. The hint points to
    // vexlo.local.yaml, where a project with env.yaml is sent to env.local.yaml.
    const std::string expected = lines({
        "  env_secrets: FAIL",
        "    " + file + " :: accounts.admin.password -> ***",
        "    hint: 明文凭证不要进 git。把这些字段挪到 vexlo.local.yaml，或用环境变量覆盖。",
        "  supported_auth_type: FAIL",
        "    " + file + " :: api.auth.type = 'bearer'",
        "      auth.type='bearer' 不再被 conftest 支持。本版本仅保留 multi_step。重跑 /vexlorin-api-detect-login 让它产出 multi_step 配置，或手工把 type 改为 multi_step。",
    });
    EXPECT_TRUE(text::contains(run.out, expected)) << run.out;
    EXPECT_FALSE(text::contains(run.out, "hunter2"));
    // This password exists just in the local file, so finding it in the output would mean that
    // file had been read.
    EXPECT_FALSE(text::contains(run.out, "s3cret"));
}

// A nonce recorded into an analysis document's per-API headers fails the check like one in the
// settings' common_headers; the placeholder a fresh recording writes passes.
TEST(ValidateCommand, RecordedNoncesInTheAnalysisDocumentsAreFindings) {
    TempDir tmp;
    write_clean_project(tmp);
    // Replaces the clean settings with ones whose only finding is the nonce, since the login body
    // holds an account reference.
    tmp.write("root/api_tests/env.yaml", "common_headers:\n  X-Blog-Nonce: 065f6bc5e1\n"
                                         "auth:\n  type: multi_step\n  steps:\n  - body: {log: '{account.username}'}\n");
    // Kept in a variable because the last step writes the same document again with the nonce
    // replaced. The Accept header beside it is ordinary and must not be reported.
    const std::string document = R"({"apis": [{"path": "/rest/v1/posts", "headers": {"Accept": "application/json", "X-Blog-Nonce": "065f6bc5e1"}}]})";
    tmp.write("root/.brantiq/blog_list_posts.json", document);
    tmp.write("root/.brantiq/blog_create_post.json", R"({"apis": [{"headers": {"X-Blog-Nonce": "__TODO_DYNAMIC__"}}]})");
    const fs::path root = fs::canonical(tmp.path() / "root");
    const std::string p = (root / "api_tests").string();
    const CommandResult run = validate(root, {});
    EXPECT_EQ(run.exit_code, 1);
    // The expected block is contiguous: the settings finding comes before the document finding,
    // and then one hint follows for each kind of source. The document with the placeholder does
    // not appear between them.
    EXPECT_TRUE(text::contains(
        run.out, lines({"  env_secrets: FAIL", "    " + p + "/env.yaml :: common_headers.X-Blog-Nonce -> ***",
                        "    " + (root / ".brantiq/blog_list_posts.json").string() + " :: apis[0].headers.X-Blog-Nonce -> ***",
                        "    hint: 明文凭证不要进 git。把这些字段挪到 api_tests/env.local.yaml，或用环境变量覆盖。",
                        "    hint: CSRF/nonce 值随会话变化，录到的值不要写进分析文档。写成 __TODO_DYNAMIC__，由登录链里的步骤取新值。",
                        "  supported_auth_type: OK"})))
        << run.out;
    EXPECT_FALSE(text::contains(run.out, "065f6bc5e1"));

    // The document alone: its finding and its own hint, in the JSON form too.
    tmp.write("root/api_tests/env.yaml", "auth:\n  type: multi_step\n");
    const CommandResult alone = validate(root, {"--json"});
    EXPECT_EQ(alone.exit_code, 1);
    const Json checks = json_text::loads(alone.out)["checks"];
    // The whole check object is compared, so a second finding or an extra key would fail too.
    // Removing the nonce from the settings leaves exactly the one from the document.
    EXPECT_EQ(checks["env_secrets"],
              (Json{{"ok", false},
                    {"findings", Json::array({Json{{"file", (root / ".brantiq/blog_list_posts.json").string()},
                                                   {"field", "apis[0].headers.X-Blog-Nonce"},
                                                   {"value", "***"}}})}}))
        << alone.out;
    tmp.write("root/.brantiq/blog_list_posts.json", text::replace(document, "065f6bc5e1", "__TODO_DYNAMIC__"));
    // With the placeholder in the document the run passes, which proves that the recorded nonce
    // was the sole reason for the failure above.
    EXPECT_EQ(validate(root, {}).exit_code, 0);
}

TEST(ValidateCommand, OddFilesAreReportedWhileTheOtherChecksRun) {
    TempDir tmp;
    tmp.write("root/api_tests/pytest.ini", "[pytest]\n");
    // The lone 0xE9 byte is not valid UTF-8. The second line would be a response_json_calls
    // finding if the file were read, so the OK expected below shows that it was skipped as a
    // whole.
    const fs::path latin1 = tmp.write("root/api_tests/apis/legacy.py", "# caf\xE9\nresp.json()\n");
    // A directory whose name ends in .py must bring a warning and not a read error that ends the
    // run.
    fs::create_directories(tmp.path() / "root/api_tests/pkg.py");
    tmp.write("root/api_tests/env.yaml", "- not a mapping\n");
    const fs::path root = fs::canonical(tmp.path() / "root");
    const std::string p = (root / "api_tests").string();
    const CommandResult run = validate(root, {});
    EXPECT_EQ(run.exit_code, 1);
    // Skipped source files go to stderr as warnings in path order and leave their checks at OK.
    // The settings file with the wrong shape is a finding on stdout and is what makes the exit
    // code 1.
    EXPECT_EQ(run.err, lines({"Warning: " + p + "/apis/legacy.py: not valid UTF-8; skipped",
                              "Warning: " + p + "/pkg.py: not a regular file; skipped"}));
    EXPECT_TRUE(text::contains(run.out, "  hardcoded_ids: OK\n  response_json_calls: OK\n  env_secrets: FAIL\n    " + p +
                                            "/env.yaml :: (document) -> must be a mapping, not list\n"))
        << run.out;
    // A settings document that is not a mapping offers no auth type to judge, so that check stays
    // OK and the problem is reported once, under env_secrets.
    EXPECT_TRUE(text::contains(run.out, "  supported_auth_type: OK\n  testdata_yaml: OK\n  case_methodology: OK\n")) << run.out;

    // The second colon makes the line invalid YAML. "  password: hunter2" takes 19 columns, so the
    // error is at column 20. The report gives the kind of error and its position without quoting
    // the source, because a quote would reveal the password.
    tmp.write("root/api_tests/env.yaml", "auth:\n  password: hunter2: x\n");
    const CommandResult parse_error = validate(root, {});
    EXPECT_TRUE(text::contains(parse_error.out, "  env_secrets: FAIL\n    " + p +
                                                    "/env.yaml :: parse_error -> ScannerError at line 2, column 20\n"))
        << parse_error.out;
    EXPECT_FALSE(text::contains(parse_error.out, "hunter2"));
}

TEST(ValidateCommand, UnreadableCaseAndSettingsFilesAreFindingsOfTheirChecks) {
    TempDir tmp;
    write_clean_project(tmp);
    // The eleven bytes of "- desc: caf" come before the bad one, which gives the offset 11 counted
    // from 0.
    tmp.write("root/api_tests/orders/testdata/latin1.yaml", "- desc: caf\xE9\n");
    // The link target does not exist, so the file is listed by its name but fails when it is
    // opened.
    fs::create_symlink("gone.yaml", tmp.path() / "root/api_tests/orders/testdata/dangling.yaml");
    // The bad byte sits in a comment and still makes the file unreadable, since decoding comes
    // before parsing. The first line takes 6 bytes and "  type: none # caf" takes 18, which gives
    // offset 24. The unsupported type is never seen, so supported_auth_type stays OK.
    tmp.write("root/api_tests/env.yaml", "auth:\n  type: none # caf\xE9\n");
    tmp.write("root/api_tests/apis/orders.py", "URL = '/orders/123456'\n");
    const fs::path root = fs::canonical(tmp.path() / "root");
    const std::string p = (root / "api_tests").string();
    const CommandResult run = validate(root, {});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "");
    // Both unreadable case files are listed in path order, and case_methodology is judged on the
    // readable list.yaml alone. Unlike unreadable Python sources they are findings of a check, so
    // stderr stays empty.
    EXPECT_EQ(run.out,
              lines({
                  "Generated project validation: FAIL",
                  "  project_dir: " + p,
                  "  root_dir:    " + root.string(),
                  "  pytest.ini:  OK -> " + p + "/pytest.ini",
                  "  collect(root): OK",
                  "  collect(project): OK",
                  "  hardcoded_ids: FAIL",
                  "    " + p + "/apis/orders.py:1 -> URL = '/orders/123456'",
                  "  response_json_calls: OK",
                  "  env_secrets: FAIL",
                  "    " + p + "/env.yaml :: parse_error -> invalid UTF-8 at byte 24",
                  "    hint: 明文凭证不要进 git。把这些字段挪到 api_tests/env.local.yaml，或用环境变量覆盖。",
                  "  supported_auth_type: OK",
                  "  testdata_yaml: FAIL",
                  "    " + p + "/orders/testdata/dangling.yaml -> cannot read " + p +
                      "/orders/testdata/dangling.yaml: No such file or directory",
                  "    " + p + "/orders/testdata/latin1.yaml -> invalid UTF-8 at byte 11",
                  "    hint: desc 等字符串若以 [ 或 { 开头,必须加引号——否则 YAML 会当成flow 序列/映射解析而报错。",
                  "  case_methodology: OK",
              }));
}

TEST(ValidateCommand, BadInputEndsWithOneErrorLine) {
    TempDir tmp;
    tmp.write("pytest.ini", "[pytest]\n");
    const fs::path root = fs::canonical(tmp.path());
    // The directory has no api_tests, which the default row relies on, and pytest.ini serves as a
    // path that exists but is not a directory. The root rows pass "." as project so that the
    // project test succeeds and the root is the argument that fails.
    const struct {
        std::string name;
        std::vector<std::string> args;
        int exit_code;
        std::string err;
    } cases[] = {
        {"missing project", {"--project-dir", "api_test"}, 2,
         "Error: project directory not found: " + (root / "api_test").string() + "\n"},
        {"project is a file", {"--project-dir", "pytest.ini"}, 2,
         "Error: project directory not found: " + (root / "pytest.ini").string() + "\n"},
        {"default project missing", {}, 2, "Error: project directory not found: " + (root / "api_tests").string() + "\n"},
        {"missing root", {"--project-dir", ".", "--root-dir", "no/such"}, 2,
         "Error: root directory not found: " + (root / "no/such").string() + "\n"},
        {"root is a file", {"--project-dir", ".", "--root-dir", "pytest.ini"}, 2,
         "Error: root directory not found: " + (root / "pytest.ini").string() + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CommandResult run = validate(root, c.args);
        EXPECT_EQ(run.exit_code, c.exit_code);
        // The arguments are checked before anything is printed, so no partial report appears on
        // stdout.
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.err);
    }

    const fs::path bad = tmp.write("api_tests/m/testdata/s.yaml", "case_id: 1\n");
    // api_tests now exists, so the run gets as far as loading. The file is valid YAML with a
    // mapping at the top, which ends the run with exit code 1 even in JSON mode. A file that does
    // not parse would be a testdata_yaml finding instead.
    const CommandResult loader = validate(root, {"--json"});
    EXPECT_EQ(loader.exit_code, 1);
    EXPECT_EQ(loader.out, "");
    EXPECT_EQ(loader.err, "Error: " + (root / "api_tests/m/testdata/s.yaml").string() + " must contain a YAML list of cases.\n");

    // An unknown option exits with 2, like a directory that does not exist.
    const CommandResult usage = validate(root, {"--depth", "1"});
    EXPECT_EQ(usage.exit_code, 2);
    EXPECT_TRUE(text::contains(usage.err, "unrecognized arguments: --depth 1")) << usage.err;
    const CommandResult help = validate(root, {"--help"});
    EXPECT_EQ(help.exit_code, 0);
    for (const char* piece : {"Validate generated pytest project artifacts", "Generated pytest project directory",
                              "Repository root used for root-level pytest collection", "Print JSON report"}) {
        EXPECT_TRUE(text::contains(help.out, piece)) << help.out;
    }
}

// A stand-in interpreter: prints its arguments, the two encoding variables and raw bytes.
constexpr std::string_view FAKE_PYTHON =
    "#!/bin/sh\n"
    "printf '%s|' \"$@\"\n"
    "printf '%s %s\\r\\n' \"$PYTHONIOENCODING\" \"$PYTHONUTF8\"\n"
    "printf 'bad \\377 byte\\rnext\\n\\n\\n'\n"
    "head -c 300000 /dev/zero | tr '\\0' e >&2\n"
    "exit 3\n";

// The fake interpreter makes the call itself visible. printf repeats its format for every
// argument, so the output starts with the argument list, each entry followed by a bar, and then
// shows the encoding variables as the child received them.
TEST(RunCollect, RunsTheInterpreterWithForcedUtf8AndKeepsTheOutput) {
    TempDir tmp;
    // The blank in both names shows that the path is passed as one argument and is not split on
    // the way.
    const fs::path python = tmp.write("dir with blank/fake python", FAKE_PYTHON);
    fs::permissions(python, fs::perms::owner_all);
    // The parent's values contradict what the run needs. The child must print "utf-8 1", so they
    // are overridden and not inherited.
    settings::set_env("PYTHONUTF8", "0");
    settings::set_env("PYTHONIOENCODING", "latin-1");
    const CollectResult result = _run_collect(tmp.path(), true, python.string());
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.skipped);
    EXPECT_EQ(result.returncode, 3);
    EXPECT_EQ(result.cwd, tmp.path().string());
    EXPECT_EQ(result.command, python.string() + " -m pytest --collect-only -q");
    // Output is normalized as text: \r\n and a lone \r both become \n, the invalid byte 0xFF
    // becomes U+FFFD, and the newlines at the end are removed.
    EXPECT_EQ(result.stdout_text, "-m|pytest|--collect-only|-q|utf-8 1\nbad \xEF\xBF\xBD byte\nnext");
    // Far more than a pipe usually buffers. The child would block on this write, and the run would
    // hang, if stderr were not drained while the child is still running.
    EXPECT_EQ(result.stderr_text, std::string(300000, 'e'));
    std::vector<std::string> keys;
    const Json json = to_json(result);
    for (const auto& item : json.items()) keys.push_back(item.key());
    // The order of the keys is part of the JSON format, and the skip fields do not appear for a
    // collection that ran.
    EXPECT_EQ(keys, (std::vector<std::string>{"ok", "cwd", "command", "returncode", "stdout", "stderr"}));

    // Neither the directory nor the interpreter exists, so success here shows that the skip is
    // decided before either is touched. A skipped collection counts as ok.
    const CollectResult skipped = _run_collect(tmp.path() / "missing", false, "/nonexistent/python");
    EXPECT_TRUE(skipped.ok);
    EXPECT_TRUE(skipped.skipped);
    EXPECT_EQ(skipped.reason, "no test_*.py files yet (run brantiq-gen-script first)");
    // A working directory that is not there fails the check instead of ending the lint.
    const CollectResult nowhere = _run_collect(tmp.path() / "missing", true, python.string());
    EXPECT_FALSE(nowhere.ok);
    EXPECT_FALSE(nowhere.skipped);
    // No process was started, so there is no exit code at all, and the reason is carried in the
    // stderr text.
    EXPECT_EQ(nowhere.returncode, std::nullopt);
    EXPECT_EQ(nowhere.stderr_text, "directory not found: " + (tmp.path() / "missing").string());
    // An interpreter that cannot be started would defeat every collection, so it raises an error
    // and does not become a result.
    EXPECT_THROW(_run_collect(tmp.path(), true, "/nonexistent/python"), Error);
}

TEST(PrintReport, ShowsAtMostFiveHundredCharactersOfAFailedCollection) {
    ValidationReport report;
    // A failed collection shows the first 500 characters of its stdout. The passing one below has
    // text in both streams and must print neither.
    report.collect_from_root = {.ok = false, .cwd = "/r", .command = "py", .returncode = 2,
                                .stdout_text = std::string(1200, 'x'), .stderr_text = ""};
    report.collect_from_project = {.ok = true, .cwd = "/r/p", .command = "py", .returncode = 0,
                                   .stdout_text = "collected", .stderr_text = "noise"};
    std::ostringstream out;
    _print_report(report, out);
    EXPECT_TRUE(text::contains(out.str(), "  collect(root): FAIL\n    stdout: " + std::string(500, 'x') +
                                              "\n  collect(project): OK\n  hardcoded_ids: OK\n"))
        << out.str();
    report.collect_from_root.stdout_text = "";
    // With stdout empty the excerpt comes from stderr. The limit counts characters and not bytes:
    // 汉 takes three bytes but counts as one, which leaves room for 499 more.
    report.collect_from_root.stderr_text = "汉" + std::string(600, 'y');
    std::ostringstream again;
    _print_report(report, again);
    EXPECT_TRUE(text::contains(again.str(), "  collect(root): FAIL\n    stderr: 汉" + std::string(499, 'y') + "\n  collect"))
        << again.str();
}

// A case file or a test line of megabytes is quoted, not printed whole: each finding line
// stays short whatever the project holds.
TEST(PrintReport, FindingsQuoteABoundedExcerptOfWhatTheyFound) {
    ValidationReport report;
    // The text before the filler is 24 characters long, so 476 of the z's fit into the limit of
    // 500, and the ellipsis is added after that.
    report.hardcoded_ids = {{.file = "t/test_a.py", .line = 3, .content = "x = '/api/items/12345' #" + std::string(100000, 'z')}};
    // The two Chinese characters count as two, which leaves 498 of the d's. The cut applies to the
    // field and not to the finished line, so the closing quote and the expected field after it
    // survive and the line remains complete JSON.
    suite_layout::CaseEntry vague{.file = "t/testdata/a.yaml", .suite = "t/a", .case_id = "1",
                                  .export_id = "TC-T-A-001", .desc = "描述" + std::string(200000, 'd'),
                                  .expected = Json("success")};
    report.case_methodology.vague_expectations = {vague};
    std::ostringstream out;
    _print_report(report, out);
    const std::string text = out.str();
    // Bounds the whole report in bytes: two excerpts of about 500 characters and the fixed lines
    // fit easily, while a single uncut field would exceed it many times over.
    EXPECT_LT(text.size(), 4000u) << text.size();
    EXPECT_TRUE(text::contains(text, "    t/test_a.py:3 -> x = '/api/items/12345' #" + std::string(476, 'z') + "…\n")) << text;
    EXPECT_TRUE(text::contains(text, "\"desc\": \"描述" + std::string(498, 'd') + "…\", \"expected\": \"success\"}\n")) << text;
}

}  // namespace
}  // namespace vexlorin::suite_lint
