/*
 * Builds small project trees in temporary directories and pins what the lint's scans report about
 * them, down to the order of findings, line numbers and message texts. The first tests call the
 * walkers and scans one at a time, covering Python sources, settings files, recorded documents,
 * pytest.ini and case files. The later ones run suite_lint, which gathers those results into one
 * report, and look at its JSON form, where a check's own ok flag shows which scan failed. The
 * tests share no mutable state, so they can run in any order. The full runs use projects without
 * test modules, which keeps them free of a Python interpreter.
 */
#include "api/analyzer/project/suite_lint.hpp"

#include "api/analyzer/signon/_signon_settings_emit.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/json_text.hpp"
#include "core/text.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace vexlorin::suite_lint {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

using Files = std::vector<std::pair<std::string, std::string>>;

// "relative/path:line -> content" per finding.
std::vector<std::string> short_findings(const std::vector<SourceFinding>& findings, const fs::path& base) {
    // Rows are relative to the project because the temporary directory's own path cannot be
    // written into an expected list. The order is the scan's own; nothing is sorted here, so
    // comparing rows also checks the order of findings.
    std::vector<std::string> out;
    for (const SourceFinding& f : findings) {
        out.push_back(fmt::format("{}:{} -> {}", fs::path(f.file).lexically_relative(base).string(), f.line, f.content));
    }
    return out;
}

// Sorting goes component by component, not over the whole path as text. As plain text "a-b.py"
// would come before "a/x.py", since '-' sorts below '/'; by component the directory "a" is a
// prefix of "a-b.py" and comes first. Capitals sort before small letters, so B.py leads.
TEST(IterPythonFiles, WalksEveryDepthInComponentOrder) {
    TempDir tmp;
    const fs::path p = tmp.path() / "p";
    for (const char* name : {"a-b.py", "a/x.py", "B.py", "a.py", "deep/er/test_z.py", "notes.txt", "apis/o.pyc"}) {
        tmp.write(fmt::format("p/{}", name), "");
    }
    // A directory whose name ends in .py is listed like a file. The walker judges the name alone,
    // so its callers have to cope with entries they cannot read.
    fs::create_directories(p / "pkg.py");
    tmp.write("outside/test_linked.py", "");
    // The linked directory holds a test_linked.py that is missing from the expected names:
    // directory symlinks are not followed, which also keeps a link cycle from trapping the walk.
    fs::create_directory_symlink(tmp.path() / "outside", p / "link");
    std::vector<std::string> names;
    for (const fs::path& path : _iter_python_files(p)) names.push_back(path.lexically_relative(p).string());
    EXPECT_EQ(names, (std::vector<std::string>{"B.py", "a/x.py", "a-b.py", "a.py", "deep/er/test_z.py", "pkg.py"}));
    EXPECT_TRUE(_iter_python_files(tmp.path() / "missing").empty());
}

// What counts is a name of the form test_*.py: conftest.py and tests.py do not match, while a
// directory called test_dir.py does.
TEST(HasTestFiles, LooksAtAnyDepthAndAtAnyKindOfEntry) {
    const struct {
        std::string name;
        Files files;
        std::vector<std::string> dirs;
        bool expected;
    } cases[] = {
        {"two levels down", {{"a/b/test_x.py", ""}}, {}, true},
        {"support modules only", {{"conftest.py", ""}, {"apis/orders.py", ""}, {"tests.py", ""}}, {}, false},
        {"a directory named like a test", {}, {"test_dir.py"}, true},
        {"empty project", {}, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        // The project directory is created even for the case without files, so that case covers an
        // existing empty directory. The missing directory is a separate situation, checked after
        // the loop.
        fs::create_directories(tmp.path() / "p");
        for (const auto& [name, content] : c.files) tmp.write("p/" + name, content);
        for (const auto& dir : c.dirs) fs::create_directories(tmp.path() / "p" / dir);
        EXPECT_EQ(_has_test_files(tmp.path() / "p"), c.expected);
    }
    TempDir tmp;
    EXPECT_FALSE(_has_test_files(tmp.path() / "missing"));
}

// Two patterns are pinned: a number inside a quoted path, and a number given to a name such as id
// or post_id. A line that fits both, like the one with 55555 twice, still gives one finding.
TEST(ScanForHardcodedIds, FindsQuotedPathsAndIdAssignments) {
    TempDir tmp;
    // Near misses sit beside the hits. 1234 is one digit short, 12345abc does not end at a quote
    // or slash, pid is not an id name, and a call stands between post_id and its number. A comment
    // line naming user_id and 12345 is still reported, and so are five non-ASCII decimal digits,
    // so the digit test is not limited to 0-9.
    tmp.write("p/test_ids.py",
              "r = client.get(\"/api/notes/12345\")\n"
              "r = client.get('/api/notes/1234')\n"
              "r = client.get('/api/notes/12345abc')\n"
              "r = client.get(f'/api/notes/12345/items')\n"
              "post_id = 12345\n"
              "pid = 12345\n"
              "assert obj.id == 98765\n"
              "post_id = make()  # was 12345\n"
              "# user_id was 12345 before the reset\n"
              "user_id = 55555; url = '/u/55555'\n"
              "note = '/x/\xD9\xA1\xD9\xA2\xD9\xA3\xD9\xA4\xD9\xA5'\n"
              "ids = [123456]\n");
    // Line numbers depend on how line ends are counted. A lone carriage return ends a line and CR
    // LF ends just one, so after the byte order mark the lines are ID, note_id, an empty one and
    // resource_id; hence the expected numbers 2 and 4.
    tmp.write("p/conftest.py", "\xEF\xBB\xBFID = 'a'\rnote_id = 10001\r\rresource_id=20002\r\n");
    const fs::path p = tmp.path() / "p";
    EXPECT_EQ(short_findings(_scan_for_hardcoded_ids(p).findings, p),
              (std::vector<std::string>{
                  "conftest.py:2 -> note_id = 10001",
                  "conftest.py:4 -> resource_id=20002",
                  "test_ids.py:1 -> r = client.get(\"/api/notes/12345\")",
                  "test_ids.py:4 -> r = client.get(f'/api/notes/12345/items')",
                  "test_ids.py:5 -> post_id = 12345",
                  "test_ids.py:7 -> assert obj.id == 98765",
                  "test_ids.py:9 -> # user_id was 12345 before the reset",
                  "test_ids.py:10 -> user_id = 55555; url = '/u/55555'",
                  "test_ids.py:11 -> note = '/x/\xD9\xA1\xD9\xA2\xD9\xA3\xD9\xA4\xD9\xA5'",
              }));
    EXPECT_TRUE(_scan_for_hardcoded_ids(tmp.path() / "missing").findings.empty());
}

// Two sets of files are read: test_*.py at any depth, and modules below the project's top-level
// apis directory. An apis directory further down does not count, conftest.py is left out even
// inside apis, and the match on test_ is case-sensitive.
TEST(ScanForResponseJsonCalls, ScansTestModulesAndApiModulesOnly) {
    TempDir tmp;
    const std::string call = "data = resp.json()\n";
    for (const char* name : {"test_top.py", "sub/dir/test_deep.py", "apis/orders.py", "apis/nested/items.py"}) {
        tmp.write(fmt::format("p/{}", name), call);
    }
    for (const char* name : {"conftest.py", "sub/conftest.py", "fixtures.py", "nested/apis/orders.py", "apis.py",
                             "apis/conftest.py", "Test_upper.py"}) {
        tmp.write(fmt::format("p/{}", name), call);
    }
    // The receiver's name has to contain "resp" and json has to be called. So r.json() passes, the
    // bare attribute resp.json passes, and respond.jsonify() passes because another method name
    // follows the dot, while myresponse_data.json(strict=True) is reported despite its argument.
    tmp.write("p/test_names.py",
              "a = r.json()\n"
              "b = self.resp.json()\n"
              "c = response.json()\n"
              "d = myresponse_data.json(strict=True)\n"
              "e = resp.json\n"
              "f = respond.jsonify()\n");
    const fs::path p = tmp.path() / "p";
    EXPECT_EQ(short_findings(_scan_for_response_json_calls(p).findings, p),
              (std::vector<std::string>{
                  "apis/nested/items.py:1 -> data = resp.json()",
                  "apis/orders.py:1 -> data = resp.json()",
                  "sub/dir/test_deep.py:1 -> data = resp.json()",
                  "test_names.py:2 -> b = self.resp.json()",
                  "test_names.py:3 -> c = response.json()",
                  "test_names.py:4 -> d = myresponse_data.json(strict=True)",
                  "test_top.py:1 -> data = resp.json()",
              }));
}

TEST(SourceScans, UnreadableEntriesAreSkippedWithAWarning) {
    TempDir tmp;
    // The lone byte E9 is not valid UTF-8. The lines after it would match both scans, so a count
    // of one finding per scan shows that the whole file is dropped, not just the line that cannot
    // be decoded.
    const fs::path bad = tmp.write("p/test_latin1.py", "# caf\xE9\nuser_id = 12345\nresp.json()\n");
    fs::create_directories(tmp.path() / "p/test_dir.py");
    tmp.write("p/test_good.py", "user_id = 12345\nresp.json()\n");
    const fs::path p = tmp.path() / "p";
    for (const SourceScan& scan : {_scan_for_hardcoded_ids(p), _scan_for_response_json_calls(p)}) {
        EXPECT_EQ(scan.findings.size(), 1u);
        EXPECT_EQ(scan.warnings, (std::vector<std::string>{(p / "test_dir.py").string() + ": not a regular file; skipped",
                                                            bad.string() + ": not valid UTF-8; skipped"}));
    }
}

TEST(LooksLikeCredential, JudgesKeyAndValue) {
    const struct {
        std::string_view key, value;
        bool expected;
    } cases[] = {
        {"password", "s3cret!", true},
        {"Password", "s3cret!", true},
        {"USER", "alice", true},
        {"loginName", "alice", true},
        {"mobile", "13800000000", true},
        {"user_password", "s3cret!", true},
        {"new_password", "s3cret!", false},
        {"nickname", "alice", false},
        {"password", "", false},
        {"password", " \t\u3000", false},
        {"password", "TODO", false},
        {"password", "todo", false},
        {"password", "Todo", true},
        {"username", "admin", false},
        {"username", " admin", true},
        {"password", _signon_settings_emit::INIT_DEMO_LOGIN.password, false},
        {"password", "570938", false},
        {"password", "your_password", false},
        {"password", "{password}", false},
        {"password", "{password", true},
        {"pwd", "__TODO_PASSWORD__", false},
        {"password", "${account.password}", false},
        {"password", "${VX_PASSWORD}", false},
        {"password", "${VX_PASSWORD", true},
        {"password", "$s3cret}", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{}={}", c.key, c.value));
        EXPECT_EQ(_looks_like_credential(c.key, c.value), c.expected);
    }
}

// The checks inside the loop are EXPECT and not ASSERT because GoogleTest's fatal assertions
// return without a value and so do not compile in a function that returns one.
std::vector<std::string> secret_rows(const std::string& env_yaml, fs::path* env_file = nullptr) {
    TempDir tmp;
    const fs::path file = tmp.write("p/env.yaml", env_yaml);
    if (env_file) *env_file = file;
    std::vector<std::string> rows;
    for (const CredentialFinding& f : _scan_env_for_secrets(tmp.path() / "p")) {
        EXPECT_EQ(f.file, file.string());
        rows.push_back(f.field + " -> " + f.value);
    }
    return rows;
}

// Findings carry the path to the field and a mask, never the value, so lint output can be shown or
// stored without repeating a credential. A document or auth block of the wrong shape is reported
// through the same rows, with the reason in place of the mask.
TEST(ScanEnvForSecrets, ReportsCredentialsInClearMasked) {
    const struct {
        std::string name;
        std::string yaml;
        // Rows come in the scan's order, not the file's: common_headers first, and a step's body
        // before its headers even where the YAML writes the headers first. Indexes count skipped
        // entries too, so the third account is accounts[2] although the two before it are not
        // mappings. Unquoted numbers such as 123456 are judged as text; false, 0, null and nested
        // mappings are passed over, while true and a non-empty list are reported.
        std::vector<std::string> rows;
    } cases[] = {
        {"literal step body",
         "auth:\n  type: multi_step\n  steps:\n  - body: {username: alice, password: s3cret, captcha: x}\n",
         {"auth.steps[0].body.username -> ***", "auth.steps[0].body.password -> ***"}},
        {"templates in braces",
         "auth:\n  type: multi_step\n  steps:\n  - body: {username: '{username}', password: '{password}'}\n", {}},
        {"type in other case and blanks",
         "auth:\n  type: ' Multi_Step '\n  steps:\n  - {url: /x}\n  - body: {pwd: hunter2}\n",
         {"auth.steps[1].body.pwd -> ***"}},
        {"steps only under multi_step",
         "auth:\n  type: none\n  steps:\n  - body: {password: s3cret}\n  accounts:\n  - {role: admin, username: bob}\n",
         {"auth.accounts[0].username -> ***"}},
        {"skipped accounts keep positions",
         "auth:\n  accounts:\n  - [a, b]\n  - just text\n  - {role: s3cret, password: 123456, phone: 570938}\n",
         {"auth.accounts[2].password -> ***"}},
        {"values of other types",
         "auth:\n  accounts:\n  - {user: {nested: x}, email: [a], login: true, account: false, mobile: 0, secret: ~}\n",
         {"auth.accounts[0].email -> ***", "auth.accounts[0].login -> ***"}},
        {"wrong shapes inside auth are skipped",
         "auth:\n  type: multi_step\n  steps: {a: 1}\n  accounts: text\n", {}},
        {"step body not a mapping", "auth:\n  type: multi_step\n  steps:\n  - body: [password]\n  - text\n", {}},
        {"recorded nonce and CSRF values",
         "common_headers:\n  X-WP-Nonce: 9f8e7d6c5b\n  X-Tenant: acme\n  X-CSRF-Token: '${CSRF}'\n"
         "auth:\n  type: multi_step\n  steps:\n  - headers: {X-XSRF-TOKEN: abc123, Origin: 'http://x'}\n"
         "    body: {_xsrf: 2|ab|cd, _wpnonce: __TODO_DYNAMIC__, log: '{account.username}'}\n",
         {"common_headers.X-WP-Nonce -> ***", "auth.steps[0].body._xsrf -> ***",
          "auth.steps[0].headers.X-XSRF-TOKEN -> ***"}},
        {"blank file", "", {}},
        {"no auth block", "base_url: http://x\n", {}},
        {"document not a mapping", "- auth\n", {"(document) -> must be a mapping, not list"}},
        {"auth not a mapping", "auth: bearer\n", {"auth -> must be a mapping, not str"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(secret_rows(c.yaml), c.rows);
    }
}

// Only headers mappings inside entries of the apis list are examined; a headers list, a body or a
// headers block at the top level gives nothing. The index is the position in the list, so with a
// text entry at 1 the third entry is still apis[2]. Text that is not JSON, or JSON of another
// shape, yields no finding and no error.
TEST(ScanDocumentsForSessionBoundValues, ReportsRecordedValuesInPerApiHeaders) {
    const struct {
        std::string name;
        std::string json;
        std::vector<std::string> rows;
    } cases[] = {
        {"recorded nonce beside ordinary headers",
         R"({"apis": [{"headers": {"Accept": "application/json", "X-Blog-Nonce": "065f6bc5e1"}}]})",
         {"apis[0].headers.X-Blog-Nonce -> ***"}},
        {"each API by its index",
         R"({"apis": [{"headers": {"X-CSRFToken": "__TODO_DYNAMIC__"}}, "text", {"headers": {"x-xsrf-token": "ab|cd"}}]})",
         {"apis[2].headers.x-xsrf-token -> ***"}},
        {"placeholders and templates pass",
         R"({"apis": [{"headers": {"X-WP-Nonce": "__TODO_DYNAMIC__", "X-Csrf": "{csrf}", "X-Nonce": "${NONCE}", "X-Xsrf": ""}}]})",
         {}},
        {"other places and shapes", R"({"apis": [{"headers": ["X-Nonce"], "body": {"_wpnonce": "abc123"}}], "headers": {"X-Nonce": "abc123"}})",
         {}},
        {"not an analysis document", R"([{"apis": 1}])", {}},
        {"not JSON", "{apis", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        // The document lies in .brantiq beside the project directory, not in it. The scan receives
        // the path of api_tests, which is never created here, and reaches the documents through
        // its parent.
        const fs::path file = tmp.write(".brantiq/blog_list_posts.json", c.json);
        std::vector<std::string> rows;
        for (const CredentialFinding& f : _scan_documents_for_session_bound_values(tmp.path() / "api_tests")) {
            EXPECT_EQ(f.file, file.string());
            rows.push_back(f.field + " -> " + f.value);
        }
        EXPECT_EQ(rows, c.rows);
    }
    // Without a .brantiq directory the scan returns an empty list.
    TempDir none;
    EXPECT_TRUE(_scan_documents_for_session_bound_values(none.path() / "api_tests").empty());
}

TEST(ScanEnvForSecrets, ParseErrorNamesKindAndPlaceButNeverTheLine) {
    const struct {
        std::string yaml;
        std::string row;
    } cases[] = {
        {"auth:\n  password: hunter2: x\n", "parse_error -> ScannerError at line 2, column 20"},
        {"auth:\n  password: !!int hunter2\n", "parse_error -> ConstructorError at line 2, column 13"},
        {"auth: [hunter2\n", "parse_error -> ParserError at line 2, column 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.yaml);
        EXPECT_EQ(secret_rows(c.yaml), std::vector<std::string>{c.row});
    }
    // A project with no settings file at all is not a finding.
    TempDir tmp;
    fs::create_directories(tmp.path() / "p");
    EXPECT_TRUE(_scan_env_for_secrets(tmp.path() / "p").empty());
}

// A unified project without env.yaml: its committed vexlo.yaml is checked, the api: block as an
// env.yaml and the accounts under their keys; the machine-local vexlo.local.yaml never.
TEST(ScanEnvForSecrets, AUnifiedProjectsCommittedVexloYaml) {
    // Field paths start at the root of vexlo.yaml, so the findings of the auth block gain the
    // prefix "api." and accounts are named by key instead of index. The api block is reported
    // before the accounts even when the file puts accounts first. A role is not judged: role bob
    // passes while username bob is reported. An account that is null is skipped.
    const struct {
        std::string name;
        std::string vexlo;
        std::vector<std::string> rows;
    } cases[] = {
        {"the scaffold's references and placeholders",
         "accounts:\n  admin: {role: 管理员, username: CHANGE_ME, password: CHANGE_ME}\n"
         "api:\n  auth:\n    type: multi_step\n    steps:\n    - body: {username: '${account.username}', "
         "password: '${account.password}'}\n",
         {}},
        {"credentials in clear in the api: block and the accounts",
         "accounts:\n  admin: {role: bob, username: bob, password: CHANGE_ME}\n  guest: ~\n"
         "  auditor: {password: hunter2}\n"
         "api:\n  common_headers: {X-CSRF-Token: abc123}\n  auth:\n    type: multi_step\n"
         "    steps:\n    - body: {username: alice}\n    accounts:\n    - {role: member, pwd: s3cret}\n",
         {"api.common_headers.X-CSRF-Token -> ***", "api.auth.steps[0].body.username -> ***",
          "api.auth.accounts[0].pwd -> ***", "accounts.admin.username -> ***", "accounts.auditor.password -> ***"}},
        {"no api: block", "accounts:\n  admin: {username: bob}\n", {"accounts.admin.username -> ***"}},
        {"an api: that is no mapping", "api: [a]\n", {"api -> must be a mapping, not list"}},
        {"auth no mapping", "api:\n  auth: bearer\n", {"api.auth -> must be a mapping, not str"}},
        {"malformed", "api:\n  auth: {password: hunter2\n", {"parse_error -> ParserError at line 3, column 1"}},
        {"another schema", "schema: other/v2\n", {"parse_error -> schema must be vexlorin.project/v1"}},
        {"no mapping", "- a\n", {"parse_error -> the project configuration must be a mapping"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const fs::path vexlo = tmp.write("vexlo.yaml", c.vexlo);
        // The overlay holds plain credentials in every case, the one expecting no rows included,
        // so reading it would add rows and fail the comparison.
        tmp.write("vexlo.local.yaml", "accounts:\n  admin: {username: alice, password: s3cret}\n"
                                      "api:\n  auth: {accounts: [{role: x, password: s3cret}]}\n");
        fs::create_directories(tmp.path() / "p");
        std::vector<std::string> rows;
        for (const CredentialFinding& f : _scan_env_for_secrets(tmp.path() / "p")) {
            // The reported path is absolute and normalised, with no "..", although the scan is
            // started from the project directory one level below the file.
            EXPECT_EQ(f.file, fs::absolute(vexlo).lexically_normal().string());
            rows.push_back(f.field + " -> " + f.value);
        }
        EXPECT_EQ(rows, c.rows);
    }
    // The project's own env.yaml is what is in force, beside a vexlo.yaml or not.
    TempDir tmp;
    // Both files hold a plain username, so exactly one finding shows that env.yaml replaces
    // vexlo.yaml and is not merged with it. The size is checked with ASSERT because the next line
    // indexes the first element.
    tmp.write("vexlo.yaml", "accounts:\n  admin: {username: bob}\n");
    tmp.write("p/env.yaml", "auth: {accounts: [{username: carol}]}\n");
    ASSERT_EQ(_scan_env_for_secrets(tmp.path() / "p").size(), 1U);
    EXPECT_EQ(_scan_env_for_secrets(tmp.path() / "p")[0].field, "auth.accounts[0].username");
}

// The type is trimmed, lowercased and turned into text before it is judged, and the finding holds
// that form: ' COOKIE_CSRF ' becomes cookie_csrf and the number 5 becomes "5". multi_step, none,
// null and an absent type pass.
TEST(ScanEnvForUnsupportedAuthType, ReportsLegacyTypes) {
    const struct {
        std::string yaml;
        std::string value;  // empty: no finding
    } cases[] = {
        {"auth: {type: bearer}\n", "bearer"},
        {"auth: {type: ' COOKIE_CSRF '}\n", "cookie_csrf"},
        {"auth: {type: 5}\n", "5"},
        {"auth: {type: ' Multi_Step '}\n", ""},
        {"auth: {type: NONE}\n", ""},
        {"auth: {type: ~}\n", ""},
        {"auth: {}\n", ""},
        {"base_url: x\n", ""},
        {"auth: text\n", ""},
        {"auth: [bearer]\n", ""},
        {"auth: {type: [bearer\n", ""},
        {"- bearer\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.yaml);
        TempDir tmp;
        const fs::path file = tmp.write("p/env.yaml", c.yaml);
        const auto findings = _scan_env_for_unsupported_auth_type(tmp.path() / "p");
        // Files that do not parse or have the wrong shape also land here. This scan stays silent
        // on them because the credential scan already reports them, which avoids two findings for
        // one cause.
        if (c.value.empty()) {
            EXPECT_TRUE(findings.empty());
            continue;
        }
        ASSERT_EQ(findings.size(), 1u);
        EXPECT_EQ(findings[0].file, file.string());
        EXPECT_EQ(findings[0].field, "auth.type");
        EXPECT_EQ(findings[0].value, c.value);
        // The hint is compared in full because it is what the user reads; it repeats the
        // normalised type, not the spelling found in the file.
        EXPECT_EQ(findings[0].hint,
                  "auth.type='" + c.value +
                      "' 不再被 conftest 支持。本版本仅保留 multi_step。重跑 /vexlorin-api-detect-login 让它产出 "
                      "multi_step 配置，或手工把 type 改为 multi_step。");
    }
}

// The rules are those of env.yaml, applied to the api block. The field gains the "api." prefix,
// but the hint's text still begins with auth.type.
TEST(ScanEnvForUnsupportedAuthType, AUnifiedProjectsApiBlock) {
    const struct {
        std::string vexlo;
        std::string value;  // empty: no finding
    } cases[] = {
        {"api:\n  auth: {type: ' Bearer '}\n", "bearer"},
        {"api:\n  auth: {type: multi_step}\n", ""},
        {"accounts: {}\n", ""},
        {"api: [bearer]\n", ""},
        {"api:\n  auth: {type: [bearer\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.vexlo);
        TempDir tmp;
        const fs::path vexlo = tmp.write("vexlo.yaml", c.vexlo);
        // Its cookie_csrf would be a finding if the overlay were read, so the cases without a
        // finding also prove that it is ignored.
        tmp.write("vexlo.local.yaml", "api:\n  auth: {type: cookie_csrf}\n");  // machine-local: not read
        fs::create_directories(tmp.path() / "p");
        const auto findings = _scan_env_for_unsupported_auth_type(tmp.path() / "p");
        if (c.value.empty()) {
            EXPECT_TRUE(findings.empty());
            continue;
        }
        ASSERT_EQ(findings.size(), 1u);
        EXPECT_EQ(findings[0].file, fs::absolute(vexlo).lexically_normal().string());
        EXPECT_EQ(findings[0].field, "api.auth.type");
        EXPECT_EQ(findings[0].value, c.value);
        EXPECT_TRUE(findings[0].hint.starts_with("auth.type='" + c.value + "' 不再被 conftest 支持。"));
    }
}

// A pytest.ini in the project wins over one in the root. When neither exists the path is still
// filled in, with the project's location, so a reader of the report sees where the file was
// expected.
TEST(DetectPytestIni, ProjectFirstThenRoot) {
    const struct {
        std::string name;
        bool in_project, in_root;
        bool found;
        std::string path;
    } cases[] = {
        {"root only", false, true, true, "root/pytest.ini"},
        {"both", true, true, true, "root/p/pytest.ini"},
        {"neither", false, false, false, "root/p/pytest.ini"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        fs::create_directories(tmp.path() / "root/p");
        if (c.in_project) tmp.write("root/p/pytest.ini", "[pytest]\n");
        if (c.in_root) tmp.write("root/pytest.ini", "[pytest]\n");
        const PytestIni ini = _detect_pytest_ini(tmp.path() / "root/p", tmp.path() / "root");
        EXPECT_EQ(ini.found, c.found);
        EXPECT_EQ(ini.path, (tmp.path() / c.path).string());
    }
}

// Only files the YAML reader rejects are listed. A mapping where a list belongs (c.yaml) and an
// empty file (d.yaml) are readable, so they pass here; the wrong shape surfaces in the full lint
// as an InvalidInput.
TEST(ScanMalformedTestdata, ReportsOnlyFilesTheReaderRejects) {
    TempDir tmp;
    const fs::path broken = tmp.write("p/m/testdata/a.yaml", "- desc: [starts like a list\n  expected: {}\n");
    tmp.write("p/m/testdata/b.yaml", "- {desc: fine}\n");
    tmp.write("p/m/testdata/c.yaml", "not: a list\n");
    tmp.write("p/m/testdata/d.yaml", "");
    const fs::path tagged = tmp.write("p/n/testdata/e.yaml", "- !!binary aGk=\n");
    const auto findings = _scan_malformed_testdata(tmp.path() / "p");
    ASSERT_EQ(findings.size(), 2u);
    EXPECT_EQ(findings[0].file, broken.string());
    EXPECT_EQ(findings[0].error, broken.string() + ":2:11: did not find expected ',' or ']' "
                                                   "(while parsing a flow sequence at line 1, column 9)");
    EXPECT_EQ(findings[1].file, tagged.string());
    // This file is well-formed YAML; it is rejected for a tag the reader has no constructor for,
    // and the position is that of the tag after "- ".
    EXPECT_EQ(findings[1].error,
              tagged.string() + ":1:3: could not determine a constructor for the tag 'tag:yaml.org,2002:binary'");
    EXPECT_TRUE(_scan_malformed_testdata(tmp.path() / "missing").empty());
}

// A project without test files: no child is started, so the interpreter is never looked at.
constexpr std::string_view NO_PYTHON = "/nonexistent/python";

// Fixes the names and order of the report's checks, which consumers of the JSON see. The fixture
// sits on allowed ground: a template as username, resp.json() inside conftest.py, which that scan
// leaves out, and a negative case beside requires_auth: false.
TEST(SuiteLint, CleanProjectWithoutTestsPassesWithNineEntries) {
    TempDir tmp;
    tmp.write("root/p/pytest.ini", "[pytest]\n");
    tmp.write("root/p/env.yaml", "auth:\n  type: multi_step\n  steps:\n  - body: {username: '{username}'}\n");
    tmp.write("root/p/conftest.py", "def safe_json(resp):\n    return resp.json()\n");
    tmp.write("root/p/m/testdata/s.yaml",
              "- {case_id: A, test_type: negative, requires_auth: false, expected: {status_code: 401}}\n");
    const ValidationReport report = suite_lint(tmp.path() / "root/p", tmp.path() / "root", std::string(NO_PYTHON));
    const Json json = to_json(report);
    EXPECT_TRUE(report.ok);
    std::vector<std::string> keys;
    for (const auto& item : json.at("checks").items()) {
        keys.push_back(item.key());
        EXPECT_TRUE(item.value().at("ok").get<bool>()) << item.key();
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"pytest_ini", "collect_from_root", "collect_from_project",
                                              "hardcoded_ids", "response_json_calls", "env_secrets",
                                              "supported_auth_type", "testdata_yaml", "case_methodology"}));
    // Doubled braces are fmt's escape for literal ones; the single pair takes the working
    // directory. The comparison is on the serialised text, so key order and the null returncode
    // matter too. A skipped collection counts as ok.
    const std::string skipped = fmt::format(
        R"x({{"ok": true, "skipped": true, "cwd": "{}", "reason": "no test_*.py files yet (run brantiq-gen-script first)", "returncode": null, "stdout": "", "stderr": ""}})x",
        (tmp.path() / "root").string());
    EXPECT_EQ(json_text::dumps_line(json["checks"]["collect_from_root"]), skipped);
    EXPECT_EQ(json["project_dir"], (tmp.path() / "root/p").string());
}

// The starting project passes all checks, so whatever fails comes from the added file. Two cases
// also show independence between checks: an unparsable case file fails testdata_yaml but not
// case_methodology, and the negative case in s.yaml does not make up for its absence in more.yaml,
// though both lie in one directory.
TEST(SuiteLint, OneFindingFailsOnlyItsCheck) {
    const struct {
        std::string name;
        Files files;
        std::string failing;
    } cases[] = {
        {"hard-coded id", {{"apis/orders.py", "ORDER = '/orders/123456'\n"}}, "hardcoded_ids"},
        {"response parsing", {{"apis/orders.py", "data = resp.json()\n"}}, "response_json_calls"},
        {"credential", {{"env.yaml", "auth: {accounts: [{username: bob}]}\n"}}, "env_secrets"},
        {"legacy auth type", {{"env.yaml", "auth: {type: bearer}\n"}}, "supported_auth_type"},
        {"malformed case file", {{"m/testdata/bad.yaml", "- desc: [x\n"}}, "testdata_yaml"},
        {"missing negative case", {{"m/testdata/more.yaml", "- {requires_auth: false, expected: {code: 0}}\n"}},
         "case_methodology"},
        {"no pytest.ini", {{"-pytest.ini", ""}}, "pytest_ini"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        tmp.write("p/pytest.ini", "[pytest]\n");
        tmp.write("p/m/testdata/s.yaml", "- {test_type: negative, requires_auth: false, expected: {code: 0}}\n");
        for (const auto& [name, content] : c.files) {
            // A leading "-" in a name means removal, which lets the table express a missing
            // pytest.ini without a further column.
            if (name.starts_with("-")) {
                fs::remove(tmp.path() / "p" / name.substr(1));
            } else {
                tmp.write("p/" + name, content);
            }
        }
        const Json json = to_json(suite_lint(tmp.path() / "p", tmp.path(), std::string(NO_PYTHON)));
        EXPECT_FALSE(json["ok"].get<bool>());
        for (const auto& item : json.at("checks").items()) {
            EXPECT_EQ(item.value().at("ok").get<bool>(), item.key() != c.failing) << item.key();
        }
    }
}

// One lint opens the settings file in force once for both checks, and no machine-local overlay.
TEST(SuiteLint, ReadsTheSettingsOnceForBothChecks) {
    const struct {
        std::string name;
        Files files;  // below the temporary directory; the project is p/
        std::map<std::string, int> opened;
        std::vector<std::string> failing;
    } cases[] = {
        {"env.yaml",
         {{"p/env.yaml", "auth: {type: bearer, accounts: [{username: bob}]}\n"},
          {"p/env.local.yaml", "auth: {accounts: [{username: alice}]}\n"}},
         {{"env.yaml", 1}},
         {"env_secrets", "supported_auth_type"}},
        {"unified",
         {{"vexlo.yaml", "accounts:\n  admin: {password: hunter2}\napi:\n  auth: {type: bearer}\n"},
          {"vexlo.local.yaml", "accounts:\n  admin: {password: s3cret}\n"},
          {"p/env.local.yaml", "auth: {type: none}\n"}},
         {{"vexlo.yaml", 1}},
         {"env_secrets", "supported_auth_type"}},
        {"unified, clean", {{"vexlo.yaml", "api:\n  auth: {type: multi_step}\n"}, {"vexlo.local.yaml", "accounts: {}\n"}},
         {{"vexlo.yaml", 1}}, {}},
        {"nothing", {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        tmp.write("p/pytest.ini", "[pytest]\n");
        for (const auto& [name, content] : c.files) tmp.write(name, content);
        std::map<std::string, int> opened;
        // The counter goes up before the read, so an attempt on a file that does not exist would
        // be counted as well. That is why the empty map in the "nothing" case proves that no read
        // was tried. The map is captured by reference and outlives the lint call that fills it.
        const project_config::SettingsDisk disk{.read_text = [&opened](const fs::path& path) {
            ++opened[path.filename().string()];
            return files::read_text_file(path);
        }};
        const Json json = to_json(suite_lint(tmp.path() / "p", tmp.path(), std::string(NO_PYTHON), disk));
        // An exact map comparison catches a second read of the settings file and also any read of
        // a local overlay, which would appear under its own name.
        EXPECT_EQ(opened, c.opened);
        std::vector<std::string> failing;
        for (const auto& item : json.at("checks").items()) {
            if (!item.value().at("ok").get<bool>()) failing.push_back(item.key());
        }
        EXPECT_EQ(failing, c.failing);
    }
}

// A case file that parses but is not a list is an error in the input, not a finding: suite_lint
// throws and returns no report. FAIL catches the run that returns normally, and an exception of
// another type is not caught here, so GoogleTest reports it as a failure.
TEST(SuiteLint, CaseFileOfTheWrongShapeStopsTheLint) {
    TempDir tmp;
    const fs::path bad = tmp.write("p/m/testdata/s.yaml", "case_id: 1\n");
    try {
        suite_lint(tmp.path() / "p", tmp.path(), std::string(NO_PYTHON));
        FAIL() << "no error";
    } catch (const InvalidInput& e) {
        EXPECT_EQ(std::string(e.what()), bad.string() + " must contain a YAML list of cases.");
    }
}

// The scans find nothing in a directory that does not exist, so pytest.ini alone decides the
// result. Without one the lint fails and names the project's path; once the root has one, the
// missing project passes.
TEST(SuiteLint, MissingProjectPassesOnARootPytestIni) {
    TempDir tmp;
    const ValidationReport without = suite_lint(tmp.path() / "missing", tmp.path(), std::string(NO_PYTHON));
    EXPECT_FALSE(without.ok);
    EXPECT_EQ(without.pytest_ini.path, (tmp.path() / "missing/pytest.ini").string());
    tmp.write("pytest.ini", "[pytest]\n");
    EXPECT_TRUE(suite_lint(tmp.path() / "missing", tmp.path(), std::string(NO_PYTHON)).ok);
}

}  // namespace
}  // namespace vexlorin::suite_lint
