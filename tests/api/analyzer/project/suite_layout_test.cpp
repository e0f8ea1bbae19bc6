/*
 * Checks how a project tree of testdata YAML files becomes a flat list of cases, each with an
 * export id, and how that list is summarized. Tests that need files write a small tree into a
 * temporary directory, load it and compare ids, fields or error text with literals. Result order
 * matters throughout: files are visited in path order, and that order decides which of two
 * colliding slugs keeps its id and which gets a number. The id builder, the path joiner and the
 * summary are also tested alone on tables of plain values.
 */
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

// Works on the path text alone, so symlinks are not resolved and the input order is kept. Removing
// the base makes the expected lists independent of where the temporary directory lies.
std::vector<std::string> relative_texts(const std::vector<fs::path>& paths, const fs::path& base) {
    std::vector<std::string> out;
    for (const fs::path& path : paths) out.push_back(path.lexically_relative(base).string());
    return out;
}

// Returns the message of an InvalidInput. The fixed text for a load that succeeds makes a missing
// exception show up as a readable mismatch, while an exception of another type passes through and
// fails the test.
std::string load_error(const fs::path& project_dir) {
    try {
        load_project_cases(project_dir);
    } catch (const InvalidInput& e) {
        return e.what();
    }
    return "no error";
}

// A slug is the upper-cased ASCII letters and digits, with each run of other characters turned
// into one underscore and underscores at the ends dropped: "a--b..c" gives A_B_C and "_beta_"
// gives BETA. Non-ASCII letters count as separators, so "订单order" gives ORDER, and a name with
// nothing left becomes CASE. The index is padded to three digits but never cut, so 1000 stays
// 1000.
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

// Distinct names can slug alike, so the loader must keep export ids unique across the project. The
// first in path order keeps the plain slug and a later one gets a numbered slug, with one warning
// for each renamed module or file.
TEST(LoadProjectCases, IdsThatWouldRepeatGetANumberOnTheLaterSlug) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;  // path below the project, content
        std::vector<std::string> ids;
        std::vector<std::string> warned;  // module directories or files named by the warnings, in order
    };
    const std::string one = "- desc: a\n";
    const std::string two = "- desc: a\n- desc: b\n";
    // In the first row 用户 and 订单 both slug to CASE and share suite X. The later module is renamed
    // whole, so its Y moves to CASE_2 as well although CASE-Y was free. In the fourth row "a!"
    // takes A_2, which is also the natural slug of the real module a_2, so that one moves on to
    // A_2_2 and is warned about too. Without a common suite nothing repeats and nothing is
    // renamed.
    const Case cases[] = {
        {"modules slugging alike, the later module renamed whole",
         {{"用户/testdata/X.yaml", two}, {"订单/testdata/X.yaml", one}, {"订单/testdata/Y.yaml", one}},
         {"TC-CASE-X-001", "TC-CASE-X-002", "TC-CASE_2-X-001", "TC-CASE_2-Y-001"},
         {"module 订单"}},
        {"separators slugging alike",
         {{"user-center/testdata/a.yaml", one}, {"user_center/testdata/a.yaml", one}},
         {"TC-USER_CENTER-A-001", "TC-USER_CENTER_2-A-001"},
         {"module user_center"}},
        {"alike modules without a common suite keep their ids",
         {{"用户/testdata/a.yaml", one}, {"订单/testdata/b.yaml", one}},
         {"TC-CASE-A-001", "TC-CASE-B-001"},
         {}},
        {"a numbered slug taken by a real module",
         {{"a/testdata/x.yaml", one}, {"a!/testdata/x.yaml", one}, {"a_2/testdata/x.yaml", one}},
         {"TC-A-X-001", "TC-A_2-X-001", "TC-A_2_2-X-001"},
         {"module a!", "module a_2"}},
        {"one module name at two depths",
         {{"x/users/testdata/a.yaml", one}, {"y/users/testdata/a.yaml", one}},
         {"TC-USERS-A-001", "TC-USERS_2-A-001"},
         {"module y/users"}},
        {"suites of one module slugging alike",
         {{"m/testdata/a-b.yaml", one}, {"m/testdata/a_b.yaml", two}},
         {"TC-M-A_B-001", "TC-M-A_B_2-001", "TC-M-A_B_2-002"},
         {"m/testdata/a_b.yaml"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        for (const auto& [path, content] : c.files) tmp.write("p/" + path, content);
        std::vector<std::string> ids;
        // Ids and warnings come from two separate calls over the same tree, so this also checks
        // that the warnings agree with the ids the loader hands out.
        for (const ProjectCase& loaded : load_project_cases(tmp.path() / "p")) ids.push_back(loaded.export_id);
        EXPECT_EQ(ids, c.ids);
        const std::vector<std::string> warnings = export_id_warnings(read_case_files(tmp.path() / "p"));
        // Must be fatal: the loop below indexes c.warned by the position of the warning, and
        // unequal sizes would read past its end.
        ASSERT_EQ(warnings.size(), c.warned.size());
        for (std::size_t i = 0; i < warnings.size(); ++i) {
            SCOPED_TRACE(warnings[i]);
            std::string what = c.warned[i];
            // A renamed module is named by its directory and a renamed suite by its file. The
            // table holds both relative to the project, so the seven characters of "module " are
            // set aside before the rest is joined to the temporary path.
            const bool is_module = what.starts_with("module ");
            if (is_module) what = "module " + (tmp.path() / "p" / what.substr(7)).string();
            if (!is_module) what = (tmp.path() / "p" / what).string();
            EXPECT_TRUE(warnings[i].starts_with("warning: the case ids of " + what + " (TC-")) << warnings[i];
            EXPECT_NE(warnings[i].find("; they are exported as TC-"), std::string::npos);
        }
    }
    // The whole message, once.
    TempDir tmp;
    tmp.write("p/用户/testdata/X.yaml", one);
    tmp.write("p/订单/testdata/X.yaml", one);
    // The message names the later module, the earlier file it collides with, and the id prefix
    // before and after the renaming.
    EXPECT_EQ(export_id_warnings(read_case_files(tmp.path() / "p")),
              std::vector<std::string>{fmt::format(
                  "warning: the case ids of module {}/p/订单 (TC-CASE-X-...) would repeat those of "
                  "{}/p/用户/testdata/X.yaml; they are exported as TC-CASE_2-X-...",
                  tmp.path().string(), tmp.path().string())});
}

// Single dots, doubled slashes and trailing slashes disappear, while a leading ".." stays because
// dropping it would change the target. A path with nothing left is written as ".", not as an empty
// string.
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

// Paths are compared component by component, not as whole strings. "order" therefore sorts before
// "order-items", whereas a plain string comparison would reverse them because '-' is less than
// '/'. Comparison is by character code, so Beta comes before alpha.
TEST(IterTestdataFiles, FindsCaseFilesAtAnyDepthInComponentOrder) {
    TempDir tmp;
    const fs::path project = tmp.path() / "api_tests";
    // The last four names must not be found: a .yml extension, a parent directory not called
    // testdata, a file one level below testdata, and a file that is itself called testdata.yaml.
    for (const char* name : {"order-items/testdata/a.yaml", "order/testdata/b.yaml", "order/testdata/a.yaml",
                             "Beta/testdata/x.yaml", "alpha/testdata/x.yaml", "testdata/root.yaml",
                             "deep/er/mod/testdata/s.yaml", "order/testdata/notes.yml", "order/data/c.yaml",
                             "order/testdata/sub/d.yaml", "order/testdata.yaml"}) {
        tmp.write(fmt::format("api_tests/{}", name), "[]\n");
    }
    // A matching name is not enough, since this one is a directory. The linked tree below holds a
    // file that would match, and its absence from the expected list shows that directory symlinks
    // are not followed.
    fs::create_directories(project / "order/testdata/dir.yaml");
    tmp.write("elsewhere/testdata/linked.yaml", "[]\n");
    fs::create_directory_symlink(tmp.path() / "elsewhere", project / "link");

    const std::vector<std::string> expected{"api_tests/Beta/testdata/x.yaml",  "api_tests/alpha/testdata/x.yaml",
                                            "api_tests/deep/er/mod/testdata/s.yaml", "api_tests/order/testdata/a.yaml",
                                            "api_tests/order/testdata/b.yaml",  "api_tests/order-items/testdata/a.yaml",
                                            "api_tests/testdata/root.yaml"};
    EXPECT_EQ(relative_texts(iter_testdata_files(project), tmp.path()), expected);
    // A missing project directory, or a file in its place, gives an empty list instead of an
    // exception.
    EXPECT_TRUE(iter_testdata_files(tmp.path() / "missing").empty());
    EXPECT_TRUE(iter_testdata_files(project / "order/testdata/a.yaml").empty());
}

TEST(LoadProjectCases, BuildsEveryFieldOfACase) {
    TempDir tmp;
    const fs::path project = tmp.path() / "api_tests";
    // The values follow YAML 1.1 and Python truth rules. 0123 is octal, 1*64 + 2*8 + 3 = 83, and
    // "no" and "on" are booleans. The quoted "false" is a non-empty string and so counts as true,
    // while an explicit null for requires_auth is false and a missing key is true. A missing
    // case_id falls back to the index, but an explicit null stays null.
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
        // The source path is the one field that depends on the temporary directory, so it is made
        // relative before the record becomes text.
        record["source_file"] = fs::path(c.source_file).lexically_relative(tmp.path()).string();
        rows.push_back(json_text::dumps_line(record));
    }
    const std::string file = "api_tests/user-center/testdata/login.yaml";
    // Comparing serialized lines pins the key order as well as the values. test_type is trimmed
    // and lower-cased while desc keeps its blanks, a list used as desc is written the way Python
    // prints it, and raw_case holds the parsed mapping before any of these conversions.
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

// Files load in the order smoke.api.yaml, users.yaml, top.yaml, so positions 1 to 10 are the ten
// users cases and index starts again at 1 there. Just the last extension is removed from a suite
// name, and testdata directly below the project takes the project directory's own name as module.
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

// The letter prefixes fix the load order, so finding H last shows that loading goes on past every
// blank or unparsable file before it. The Python object tag makes its document unloadable, and the
// byte order mark in front of the last file is ignored.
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

// A file that parses but has the wrong shape stops the load, unlike one that does not parse. Case
// numbers in the message count from 1, so the text after two empty mappings is case #3.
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
        // This file sorts first and is valid, so the error shows that one bad file discards the
        // cases already read.
        tmp.write("p/a/testdata/good.yaml", "- {}\n");
        const fs::path bad = tmp.write("p/b/testdata/bad.yaml", c.content);
        EXPECT_EQ(load_error(tmp.path() / "p"), bad.string() + std::string(c.suffix));
    }
}

// Broken encoding raises an error where broken YAML syntax is skipped. The offset counts from 0:
// "- desc: " fills bytes 0 to 7, and the lead byte at 8 has no valid continuation after it.
TEST(LoadProjectCases, UndecodableFileIsNotSkipped) {
    TempDir tmp;
    const fs::path bad = tmp.write("p/a/testdata/bad.yaml", "- desc: \xC3\x28\n");
    EXPECT_EQ(load_error(tmp.path() / "p"), bad.string() + ": invalid UTF-8 at byte 8");
}

// Upper case sorts before lower case and both before 订单. An empty test type is counted as
// "unknown", and a side of the auth split with no cases is left out instead of being shown as 0.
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
    // Lies in a sibling project that is not loaded, so the total must stay at 3. The two modules
    // called a inside p, at different depths, are counted under one key.
    tmp.write("q/a/testdata/s.yaml", "- {}\n");
    tmp.write("p/x/a/testdata/t.yaml", "- {requires_auth: 0}\n");
    EXPECT_EQ(json_text::dumps_line(to_json(summarize_project_cases(load_project_cases(tmp.path() / "p")))),
              R"({"total_cases": 3, "modules": {"a": 3}, "test_types": {"negative": 2, "unknown": 1}, "auth_split": {"auth": 2, "unauth": 1}})");
}

}  // namespace
}  // namespace vexlorin::suite_layout
