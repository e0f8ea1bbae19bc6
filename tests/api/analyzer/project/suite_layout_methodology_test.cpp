/*
 * Runs the case scan on small YAML projects and checks which weak cases and suites it reports. The
 * scan helper writes the files to a temporary project, calls scan_case_methodology and shortens
 * the report to lists of strings, which a table of named examples compares with the expected
 * lists. Separate tests pin the JSON form of the report, projects without cases and an error
 * raised while loading.
 */
#include "api/analyzer/project/suite_layout.hpp"

#include "core/errors.hpp"
#include "core/json_text.hpp"
#include "core/pyvalue.hpp"
#include "core/text.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace vexlorin::suite_layout {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

using Files = std::vector<std::pair<std::string, std::string>>;

// The report's lists in short form: "suite:case_id" for case entries, "suite:id=ids" for
// duplicates, "suite@file" for suite entries (paths below the project).
struct Short {
    std::vector<std::string> vague, generic, duplicates, negative, security;
    // The lists are compared element by element, so the order of the report's entries is tested
    // along with their content.
    bool operator==(const Short&) const = default;
};

// gtest prints a value through this operator when a comparison fails; it must be in the namespace
// of Short to be found.
std::ostream& operator<<(std::ostream& os, const Short& s) {
    const auto list = [&](const char* name, const std::vector<std::string>& v) {
        os << name << "=[" << text::join(v, ", ") << "] ";
    };
    list("vague", s.vague);
    list("generic", s.generic);
    list("duplicates", s.duplicates);
    list("negative", s.negative);
    list("security", s.security);
    return os;
}

// The temporary directory is deleted on return, so the result holds plain strings with paths
// relative to the project. With no files given, the project directory is not created here at all.
Short scan(const Files& files, bool* ok = nullptr) {
    TempDir tmp;
    for (const auto& [name, content] : files) tmp.write("p/" + name, content);
    const fs::path project = tmp.path() / "p";
    const MethodologyReport report = scan_case_methodology(project);
    const auto rel = [&](const std::string& file) { return fs::path(file).lexically_relative(project).string(); };
    Short out;
    for (const CaseEntry& e : report.vague_expectations) out.vague.push_back(e.suite + ":" + pyvalue::str(e.case_id));
    for (const CaseEntry& e : report.generic_test_data) out.generic.push_back(e.suite + ":" + pyvalue::str(e.case_id));
    for (const DuplicateEntry& e : report.duplicate_case_ids) {
        // The file is the one attached to the whole group, so for ids spread over two directories
        // just one path appears.
        out.duplicates.push_back(fmt::format("{}:{}={}@{}", e.suite, e.case_id, text::join(e.export_ids, ","), rel(e.file)));
    }
    for (const SuiteEntry& e : report.missing_negative_cases) out.negative.push_back(e.suite + "@" + rel(e.file));
    for (const SuiteEntry& e : report.missing_security_cases) out.security.push_back(e.suite + "@" + rel(e.file));
    if (ok) *ok = report.ok;
    return out;
}

// A negative, unauthenticated case that keeps the group rules quiet.
constexpr std::string_view QUIET = "- {case_id: Q, test_type: negative, requires_auth: false, expected: {code: 1}}\n";

TEST(ScanCaseMethodology, FindsEachKindOfWeakCase) {
    const struct {
        std::string name;
        // Ids are compared as text within one suite: 2 equals "2", but a1 and "A1 " differ from
        // A1. YAML 1.1 rules apply first, so 010 is octal and equals 8, yes and on are both True,
        // and a bare 0o10 stays text. A case without an id takes its position, so the third case
        // in t.yaml clashes with the id 3.
        Files files;
        // Only the test_type negative, trimmed and in any case, meets the negative rule; "negative
        // test" does not. The security rule is met by requires_auth false, a category of security
        // or telling words in desc. The text 'false' and a test_type of security do not meet it.
        // Directories x/m and y/m form one group, so the negative case in y serves both. Suites
        // are listed in byte order, with User before order.
        Short expected;
    } cases[] = {
        {"vague expectations",
         {{"m/testdata/s.yaml", std::string(QUIET) + R"(
- {case_id: plain, expected: {status_code: 200}}
- {case_id: message, expected: {status_code: 200, message: Success}}
- {case_id: nested, expected: {status_code: 200, data: {a: [{b: ' ok '}]}}}
- {case_id: wide, expected: {status_code: 200, msg: "　成功　"}}
- {case_id: keys, expected: {data_contains_keys: [success]}}
- {case_id: lone, expected: {message: created}}
- {case_id: list, expected: [status_code]}
- {case_id: text, expected: status_code}
- {case_id: none}
- {case_id: numbers, expected: {code: 0, data_truthy: true}}
)"}},
         {.vague = {"m/s:message", "m/s:nested", "m/s:wide", "m/s:keys", "m/s:lone", "m/s:list", "m/s:text", "m/s:none"}}},
        {"generic test data",
         {{"m/testdata/s.yaml", std::string(QUIET) + R"(
- {case_id: body, body: {name: Test Data}, expected: {code: 0}}
- {case_id: param, params: {q: 边界值}, expected: {code: 0}}
- {case_id: numbered, params: {q: test data 2}, expected: {code: 0}}
- {case_id: brace, params: {q: "{TODO: id}"}, expected: {code: 0}}
- {case_id: under, body: [__TODO_ID__], expected: {code: 0}}
- {case_id: word, body: {a: {b: autodoc}}, expected: {code: 0}}
- {case_id: blank, params: {q: "   "}, expected: {code: 0}}
- {case_id: scalars, params: {n: 5, b: true, f: 1.5}, body: 0, expected: {code: 0}}
- {case_id: outside, desc: test data, expected: {code: 0, data: valid data}}
)"}},
         {.generic = {"m/s:body", "m/s:param", "m/s:brace", "m/s:under", "m/s:word"}}},
        {"duplicate ids",
         {{"m/testdata/s.yaml", std::string(QUIET) + R"(
- {case_id: A1, expected: {code: 0}}
- {case_id: a1, expected: {code: 0}}
- {case_id: "A1 ", expected: {code: 0}}
- {case_id: A1, expected: {code: 0}}
- {case_id: 2, expected: {code: 0}}
- {case_id: "2", expected: {code: 0}}
- {case_id: 0o10, expected: {code: 0}}
- {case_id: "0o10", expected: {code: 0}}
- {case_id: 010, expected: {code: 0}}
- {case_id: 8, expected: {code: 0}}
- {case_id: yes, expected: {code: 0}}
- {case_id: on, expected: {code: 0}}
)"},
          {"m/testdata/t.yaml", std::string(QUIET) + "- {case_id: 3, expected: {code: 0}}\n- {expected: {code: 0}}\n"},
          {"n/testdata/s.yaml", std::string(QUIET) + "- {case_id: A1, expected: {code: 0}}\n"}},
         {.duplicates = {"m/s:A1=TC-M-S-002,TC-M-S-005@m/testdata/s.yaml",
                         "m/s:2=TC-M-S-006,TC-M-S-007@m/testdata/s.yaml",
                         "m/s:0o10=TC-M-S-008,TC-M-S-009@m/testdata/s.yaml",
                         "m/s:8=TC-M-S-010,TC-M-S-011@m/testdata/s.yaml",
                         "m/s:True=TC-M-S-012,TC-M-S-013@m/testdata/s.yaml",
                         "m/t:3=TC-M-T-002,TC-M-T-003@m/testdata/t.yaml"}}},
        {"negative and security groups",
         {{"all_negative/testdata/s.yaml",
           "- {test_type: negative, desc: plain one, expected: {code: 0}}\n"
           "- {test_type: ' Negative ', desc: plain two, expected: {code: 0}}\n"},
          {"solo/testdata/s.yaml", "- {test_type: negative, requires_auth: false, expected: {code: 0}}\n"},
          {"words/testdata/a.yaml",
           "- {test_type: negative test, desc: Access without login returns 401 (UNAUTHORIZED), expected: {code: 0}}\n"},
          {"words/testdata/b.yaml", "- {test_type: negative_auth, desc: 未登录访问, expected: {code: 0}}\n"},
          {"words/testdata/c.yaml", "- {test_type: security, desc: 权限不足, expected: {code: 0}}\n"},
          {"words/testdata/d.yaml", "- {test_type: negative, requires_auth: 'false', desc: x, expected: {code: 0}}\n"},
          // The category the blueprints give an invalid-session or injection case counts.
          {"category/testdata/s.yaml",
           "- {test_type: negative, category: security, desc: 使用无效或过期的会话 Cookie, expected: {code: 0}}\n"},
          {"category/testdata/t.yaml",
           "- {test_type: negative, case_category: ' Security ', desc: x, expected: {code: 0}}\n"},
          {"category/testdata/u.yaml", "- {test_type: negative, category: negative, desc: x, expected: {code: 0}}\n"},
          {"empty/testdata/s.yaml", "[]\n"}},
         {.negative = {"words/a@words/testdata/a.yaml", "words/b@words/testdata/b.yaml", "words/c@words/testdata/c.yaml"},
          .security = {"all_negative/s@all_negative/testdata/s.yaml", "category/u@category/testdata/u.yaml",
                       "words/c@words/testdata/c.yaml", "words/d@words/testdata/d.yaml"}}},
        {"one group across directories (the export ids stay apart)",
         {{"x/m/testdata/s.yaml", "- {case_id: A, desc: plain, expected: {code: 0}}\n"},
          {"y/m/testdata/s.yaml", "- {case_id: A, test_type: negative, desc: unauth call, expected: {code: 0}}\n"}},
         {.duplicates = {"m/s:A=TC-M-S-001,TC-M_2-S-001@x/m/testdata/s.yaml"}}},
        {"suite key order",
         {{"user/testdata/login.yaml", "- {expected: {code: 0}}\n"},
          {"order/testdata/create.yaml", "- {expected: {code: 0}}\n"},
          {"User/testdata/x.yaml", "- {expected: {code: 0}}\n"},
          {"user/testdata/x.yaml", "- {expected: {code: 0}}\n"}},
         {.negative = {"User/x@User/testdata/x.yaml", "order/create@order/testdata/create.yaml",
                       "user/login@user/testdata/login.yaml", "user/x@user/testdata/x.yaml"},
          .security = {"User/x@User/testdata/x.yaml", "order/create@order/testdata/create.yaml",
                       "user/login@user/testdata/login.yaml", "user/x@user/testdata/x.yaml"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool ok = true;
        EXPECT_EQ(scan(c.files, &ok), c.expected);
        // The report is ok exactly when the five lists are empty.
        EXPECT_EQ(ok, c.expected == Short{});
    }
}

TEST(ScanCaseMethodology, ReportRecordsKeepTheirKeyOrder) {
    TempDir tmp;
    const fs::path file = tmp.write("p/m/testdata/s.yaml", R"(
- {case_id: A, desc: first, params: {q: todo}}
- {case_id: A, desc: second, expected: {code: 0}}
)");
    const std::string text = json_text::dumps_line(to_json(scan_case_methodology(tmp.path() / "p")));
    // Doubled braces are literal ones for fmt, and {0} puts in the file path wherever a record
    // names it. The comparison is on text, so the order of keys counts.
    const std::string expected = fmt::format(
        R"({{"ok": false, "summary": {{"total_cases": 2, "modules": {{"m": 2}}, "test_types": {{"unknown": 2}}, "auth_split": {{"auth": 2}}}}, )"
        R"("vague_expectations": [{{"file": "{0}", "suite": "m/s", "case_id": "A", "export_id": "TC-M-S-001", "desc": "first", "expected": {{}}}}], )"
        R"("generic_test_data": [{{"file": "{0}", "suite": "m/s", "case_id": "A", "export_id": "TC-M-S-001", "desc": "first"}}], )"
        R"("duplicate_case_ids": [{{"suite": "m/s", "case_id": "A", "file": "{0}", "export_ids": ["TC-M-S-001", "TC-M-S-002"]}}], )"
        R"("missing_negative_cases": [{{"suite": "m/s", "file": "{0}", "message": "Add at least one negative case."}}], )"
        R"("missing_security_cases": [{{"suite": "m/s", "file": "{0}", "message": "Add at least one unauthenticated/security case."}}]}})",
        file.string());
    EXPECT_EQ(text, expected);
}

TEST(ScanCaseMethodology, ProjectWithoutCasesPasses) {
    // No directory, an empty file, an empty list and YAML that cannot be parsed all lead to a
    // report without entries.
    for (const Files& files : {Files{}, Files{{"m/testdata/a.yaml", ""}, {"m/testdata/b.yaml", "[]"}},
                               Files{{"m/testdata/broken.yaml", "- desc: [x\n"}}}) {
        // Starts as false so that the check below proves the scan set it.
        bool ok = false;
        EXPECT_EQ(scan(files, &ok), Short{});
        EXPECT_TRUE(ok);
    }
}

TEST(ScanCaseMethodology, LoaderErrorsPassThrough) {
    TempDir tmp;
    // This file is valid YAML but holds a mapping instead of a list. Unlike broken YAML, that ends
    // the scan with an error naming the file.
    const fs::path bad = tmp.write("p/m/testdata/s.yaml", "case_id: 1\n");
    try {
        scan_case_methodology(tmp.path() / "p");
        FAIL() << "no error";
    } catch (const InvalidInput& e) {
        EXPECT_EQ(std::string(e.what()), bad.string() + " must contain a YAML list of cases.");
    }
}

}  // namespace
}  // namespace vexlorin::suite_layout
