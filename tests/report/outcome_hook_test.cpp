// The result collector inside real pytest runs: the results document it writes, the cases it
// folds from the phase reports, and the runs that must not claim a test passed.
#include "core/json_text.hpp"
#include "core/process.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vexlorin {
namespace {

namespace fs = std::filesystem;

// One test for each way a case can end. test_both carries a class marker and its own, so its ids
// come from two places with REQ-001 twice. test_numeric's marker has a non-string id and a keyword
// argument. timed_phases sleeps 0.05 s before and after the test, which itself sleeps 0.1 s,
// giving a known lower bound of 0.2 s. The 9000-character message outgrows the 8000 characters
// expected in the document.
constexpr std::string_view MIXED_TESTS = R"(import time

import pytest


@pytest.fixture
def broken_setup():
    raise RuntimeError("setup broke")


@pytest.fixture
def broken_teardown():
    yield
    raise RuntimeError("teardown broke")


@pytest.fixture
def timed_phases():
    time.sleep(0.05)
    yield
    time.sleep(0.05)


@pytest.mark.covers("REQ-001")
class TestGroup:
    @pytest.mark.covers("REQ-001", "REQ-002")
    def test_both(self):
        pass


@pytest.mark.covers(7, note="ignored")
def test_numeric():
    pass


def test_setup_error(broken_setup):
    pass


@pytest.mark.skip(reason="not today")
def test_skipped():
    pass


def test_teardown_error(broken_teardown):
    pass


def test_call_and_teardown_fail(broken_teardown):
    assert False, "call broke"


def test_long_text():
    raise AssertionError("x" * 9000)


def test_trace_property(record_property, timed_phases):
    record_property("trace", "traces/a__admin.zip")
    time.sleep(0.1)


def test_下单():
    pass
)";

// Gives every test its own temporary project: the test writes files under tests/, pytest() runs a
// real interpreter there, and document() or files_text() reads back what the run wrote.
class OutcomeHookTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The ini file makes the temporary directory pytest's root, so node ids start with
        // "tests/" whatever lies above it.
        dir.write("pytest.ini", "[pytest]\n");
        // Neither out nor out/deep exists yet, so a run that writes a document must create the
        // parent directories itself.
        results = dir.path() / "out" / "deep" / "api_results.json";
    }

    // `python -m pytest tests` with the plug-in and the run variables (unset when nullopt).
    process::RunResult pytest(const std::vector<std::string>& extra,
                              std::optional<std::string> results_path, std::string layer = " api ",
                              std::string run_id = "run-20260622-093204") const {
        // The plug-in is loaded by module name, which works because PYTHONPATH below points at the
        // build's python directory. Without the cache provider pytest leaves no cache directory in
        // the project.
        std::vector<std::string> argv = {VEXLORIN_TEST_PYTHON, "-m", "pytest", "tests", "-p",
                                         "vexlorin.report.outcome_hook", "-p", "no:cacheprovider"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        // The timeout bounds a hung child; the interruption test contains a 30-second sleep that a
        // lost signal would otherwise wait out.
        process::RunOptions options{.cwd = dir.path(), .timeout = std::chrono::minutes(2)};
        // The default layer is " api " with blanks around it, while the mixed run expects "api",
        // so trimming is covered by each run that checks the layer.
        options.env = {{"PYTHONPATH", (fs::path(VEXLORIN_BINARY_DIR) / "python").string()},
                       {"PYTHONDONTWRITEBYTECODE", "1"},
                       {"VEXLORIN_RESULTS_PATH", results_path},
                       {"VEXLORIN_LAYER", layer},
                       {"VEXLORIN_RUN_ID", run_id}};
        return process::run(argv, options);
    }

    // Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value;
    // after a missing file is reported, the read is still attempted.
    Json document() const {
        EXPECT_TRUE(fs::exists(results)) << results;
        return json_text::loads(files_text());
    }
    // TempDir::read is given a path relative to the directory, so the absolute results path is
    // converted first.
    std::string files_text() const { return dir.read(fs::relative(results, dir.path()).string()); }

    // Indexes the cases for lookup by name. A repeated node id would silently overwrite the
    // earlier case, so callers also check a count.
    static std::map<std::string, Json> by_nodeid(const Json& doc) {
        std::map<std::string, Json> cases;
        for (const Json& c : doc["cases"]) cases[c["nodeid"].get<std::string>()] = c;
        return cases;
    }

    testing::TempDir dir;
    fs::path results;
};

// Runs the nine tests of MIXED_TESTS once and checks the raw text, the top-level fields, the order
// of the cases and then each case against a table.
TEST_F(OutcomeHookTest, MixedRunFoldsEveryPhaseIntoOneCasePerTest) {
    dir.write("tests/test_mixed.py", MIXED_TESTS);
    const auto run = pytest({}, results.string());
    // Exit code 1 is pytest's "some tests failed"; another code would mean the run itself went
    // wrong, and the checks below would be pointless.
    ASSERT_EQ(run.exit_code, 1) << run.out << run.err;
    const std::string text = files_text();
    EXPECT_EQ(text.back(), '}') << "no newline after the closing brace";
    EXPECT_NE(text.find("tests/test_mixed.py::test_下单"), std::string::npos) << "non-ASCII kept as is";
    EXPECT_NE(text.find("\n  \"schema\": \"vexlorin.results/v1\",\n"), std::string::npos) << text.substr(0, 80);

    const Json doc = document();
    // The keys are compared as a sequence, so moving a field in the document fails the test just
    // as dropping one does.
    std::vector<std::string> keys;
    for (const auto& [key, value] : doc.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"schema", "run_id", "layer", "started", "finished", "exit_status",
                                              "totals", "cases"}));
    EXPECT_EQ(doc["layer"], "api");
    EXPECT_EQ(doc["run_id"], "run-20260622-093204");
    EXPECT_EQ(doc["exit_status"], 1);
    for (const char* stamp : {"started", "finished"}) {
        const std::string value = doc[stamp].get<std::string>();
        // 19 characters is the length of a stamp such as 2026-06-22T09:30:00: no fraction and no
        // zone offset, with the T at index 10.
        EXPECT_EQ(value.size(), 19u) << value;
        EXPECT_EQ(value[10], 'T') << value;
    }
    // First-occurrence order: the two collected `covers` cases, then the run order.
    EXPECT_EQ(json_text::dumps_line(doc["totals"]), R"({"passed": 4, "error": 2, "skipped": 1, "failed": 2})");

    std::vector<std::string> order;
    for (const Json& c : doc["cases"]) order.push_back(c["nodeid"].get<std::string>());
    // Cases are expected in byte order of their node ids, unlike the totals: TestGroup comes
    // before the test_ names because capitals sort first, and test_下单 comes last because its UTF-8
    // bytes lie above ASCII.
    std::vector<std::string> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(order, sorted);
    // Four passed, two errors, one skipped and two failed make nine, so no test is lost or
    // reported once per phase.
    ASSERT_EQ(order.size(), 9u);

    const auto cases = by_nodeid(doc);
    const std::string f = "tests/test_mixed.py::";
    struct Expect {
        std::string test, outcome, covers, longrepr_piece;
    };
    // The ids of test_both are the method's marker first, then the class's, with the duplicate
    // kept. A failure outside the call is an error, but a failed call stays failed when its
    // teardown breaks too.
    const std::vector<Expect> table = {
        {"TestGroup::test_both", "passed", R"(["REQ-001", "REQ-002", "REQ-001"])", ""},
        {"test_numeric", "passed", R"(["7"])", ""},
        {"test_setup_error", "error", "[]", "setup broke"},
        {"test_skipped", "skipped", "[]", "not today"},
        {"test_teardown_error", "error", "[]", "teardown broke"},
        {"test_call_and_teardown_fail", "failed", "[]", "teardown broke"},
        {"test_long_text", "failed", "[]", "xxxx"},
        {"test_trace_property", "passed", "[]", ""},
        {"test_下单", "passed", "[]", ""},
    };
    for (const Expect& row : table) {
        SCOPED_TRACE(row.test);
        ASSERT_TRUE(cases.contains(f + row.test));
        const Json& c = cases.at(f + row.test);
        std::vector<std::string> case_keys;
        for (const auto& [key, value] : c.items()) case_keys.push_back(key);
        EXPECT_EQ(case_keys, (std::vector<std::string>{"nodeid", "outcome", "duration", "covers", "longrepr",
                                                       "user_properties"}));
        EXPECT_EQ(c["outcome"], row.outcome);
        EXPECT_EQ(json_text::dumps_line(c["covers"]), row.covers);
        const std::string longrepr = c["longrepr"].get<std::string>();
        // An empty piece means the text must be empty; searching for "" would succeed in any text
        // and prove nothing.
        if (row.longrepr_piece.empty()) {
            EXPECT_EQ(longrepr, "");
        } else {
            EXPECT_NE(longrepr.find(row.longrepr_piece), std::string::npos) << longrepr;
        }
        // A duration must be written as a float even when it is zero, so readers see one number
        // type.
        EXPECT_TRUE(c["duration"].is_number_float());
    }
    // The teardown's text replaced the call's.
    EXPECT_EQ(cases.at(f + "test_call_and_teardown_fail")["longrepr"].get<std::string>().find("call broke"),
              std::string::npos);
    // The report of a 9000-character message is cut to exactly 8000 characters.
    EXPECT_EQ(cases.at(f + "test_long_text")["longrepr"].get<std::string>().size(), 8000u);
    const Json& traced = cases.at(f + "test_trace_property");
    // Properties are written as [name, value] pairs in a list, not as an object.
    EXPECT_EQ(json_text::dumps_line(traced["user_properties"]), R"([["trace", "traces/a__admin.zip"]])");
    EXPECT_GE(traced["duration"].get<double>(), 0.2) << "setup, call and teardown add up";
}

// Cases with `covers` that were collected but never ran are not written: the document must
// not show a requirement as tested when its test did not run.
TEST_F(OutcomeHookTest, CollectedButNotRunCasesAreLeftOut) {
    // The failing test comes first and has no covers, so -x and --maxfail=1 stop the run before
    // either covered test starts, although both were collected.
    dir.write("tests/test_a.py", R"(import pytest


def test_first_fails():
    assert False


@pytest.mark.covers("REQ-001")
def test_covered():
    pass


@pytest.mark.covers("REQ-002")
def test_other():
    pass
)");
    struct Row {
        std::vector<std::string> args;
        int exit_code;
        std::vector<std::string> nodeids;
    };
    const std::vector<Row> table = {
        {{"-k", "test_other"}, 0, {"tests/test_a.py::test_other"}},
        {{"-x"}, 1, {"tests/test_a.py::test_first_fails"}},
        {{"--maxfail=1"}, 1, {"tests/test_a.py::test_first_fails"}},
        {{"--collect-only"}, 0, {}},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.args.front());
        // Removes the previous row's document, so a run that writes nothing cannot pass on an old
        // one. On the first row there is nothing to remove, which is not an error.
        fs::remove(results);
        const auto run = pytest(row.args, results.string());
        ASSERT_EQ(run.exit_code, row.exit_code) << run.out << run.err;
        const Json doc = document();
        std::vector<std::string> nodeids;
        for (const Json& c : doc["cases"]) nodeids.push_back(c["nodeid"].get<std::string>());
        EXPECT_EQ(nodeids, row.nodeids);
        // Two passed cases would appear here if the covered tests were counted at collection
        // instead of after running.
        EXPECT_EQ(json_text::dumps_line(doc["totals"]).find("\"passed\": 2"), std::string::npos);
    }
}

// A run stopped while a test's call runs (Ctrl-C, a forwarded signal) reports no call phase for
// it: that test is an error naming the interruption, never "passed".
TEST_F(OutcomeHookTest, ATestStoppedInItsCallIsAnErrorNotPassed) {
    // The middle test sends SIGINT to its own process, and Python raises KeyboardInterrupt in it,
    // cutting the long sleep short. By then its setup has already passed, so folding the reported
    // phases alone would give "passed".
    dir.write("tests/test_a.py", R"(import os
import signal
import time


def test_first():
    pass


def test_stopped():
    os.kill(os.getpid(), signal.SIGINT)
    time.sleep(30)


def test_never_reached():
    pass
)");
    const auto run = pytest({}, results.string());
    // Exit code 2 is pytest's code for an interrupted run.
    EXPECT_EQ(run.exit_code, 2) << run.out << run.err;
    const Json doc = document();
    auto cases = by_nodeid(doc);
    // Two cases, not three: test_never_reached must be absent. Asserting the size first also
    // matters because operator[] on the map would insert a null entry for a missing name.
    ASSERT_EQ(cases.size(), 2u) << json_text::dumps_line(doc["cases"]);
    EXPECT_EQ(cases["tests/test_a.py::test_first"]["outcome"], "passed");
    const Json& stopped = cases["tests/test_a.py::test_stopped"];
    EXPECT_EQ(stopped["outcome"], "error");
    EXPECT_EQ(stopped["longrepr"], "interrupted: the test's call phase never ended (the run was stopped)");
    EXPECT_EQ(json_text::dumps_line(doc["totals"]), R"({"passed": 1, "error": 1})");
    EXPECT_EQ(doc["exit_status"], 2);
}

TEST_F(OutcomeHookTest, RunsWithoutADocumentOrWithoutTests) {
    // With --strict-markers pytest rejects an unregistered marker, so this covers marker shows
    // whether the plug-in registers it even when no document is wanted.
    dir.write("tests/test_a.py", "import pytest\n\n\n@pytest.mark.covers('REQ-001')\ndef test_a():\n    pass\n");
    // Blank path: the marker is still known (strict markers pass), nothing is written.
    const auto blank = pytest({"--strict-markers"}, "   ");
    EXPECT_EQ(blank.exit_code, 0) << blank.out << blank.err;
    EXPECT_FALSE(fs::exists(dir.path() / "out"));
    const auto unset = pytest({"--strict-markers"}, std::nullopt);
    EXPECT_EQ(unset.exit_code, 0) << unset.out << unset.err;

    // No tests collected: exit 5 and an empty document; unset layer and run id read "".
    fs::remove(dir.path() / "tests/test_a.py");
    // pytest does not collect helper.py as a test module by its default name patterns, so the
    // tests directory exists but yields no tests.
    dir.write("tests/helper.py", "VALUE = 1\n");
    const auto empty = pytest({}, results.string(), "", "");
    EXPECT_EQ(empty.exit_code, 5) << empty.out << empty.err;
    const Json doc = document();
    EXPECT_EQ(json_text::dumps_line(doc["totals"]), "{}");
    EXPECT_EQ(json_text::dumps_line(doc["cases"]), "[]");
    EXPECT_EQ(doc["exit_status"], 5);
    EXPECT_EQ(doc["layer"], "");
    EXPECT_EQ(doc["run_id"], "");
    // Checks the raw text too: empty containers stay on one line, and the closing brace is the
    // last character.
    EXPECT_NE(files_text().find("\"totals\": {},\n  \"cases\": []\n}"), std::string::npos) << files_text();
}

TEST_F(OutcomeHookTest, UnwritableResultsPathFailsTheRunWithOneLine) {
    dir.write("tests/test_a.py", "def test_a():\n    pass\n");
    // A regular file stands where a directory is needed, so creating the document fails for any
    // user, root included, which removing write permission would not ensure.
    dir.write("blocker", "a file, not a directory\n");
    for (const std::string extra : {"", "--collect-only"}) {
        SCOPED_TRACE(extra);
        std::vector<std::string> args;
        // An empty string must not be passed on, since pytest would receive it as an argument of
        // its own.
        if (!extra.empty()) args.push_back(extra);
        const auto run = pytest(args, (dir.path() / "blocker" / "api_results.json").string());
        // The only test passes, so exit code 1 comes from the failed write, also when nothing was
        // run under --collect-only.
        EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
        EXPECT_NE(run.err.find("Error: cannot write the results document " +
                               (dir.path() / "blocker" / "api_results.json").string() + ": "),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(run.err.find("Traceback"), std::string::npos) << run.err;
    }
}

TEST_F(OutcomeHookTest, ExistingDocumentIsReplacedWhole) {
    dir.write("tests/test_a.py", "def test_a():\n    pass\n");
    // The old document is far longer than the new one. Overwriting in place without truncating
    // would leave a tail behind and make the parse in document() fail.
    dir.write("out/deep/api_results.json", std::string(20000, ' ') + "{\"old\": true}");
    ASSERT_EQ(pytest({}, results.string()).exit_code, 0);
    const Json doc = document();
    EXPECT_EQ(doc["cases"].size(), 1u);
    EXPECT_FALSE(doc.contains("old"));
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(results.parent_path())) left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"api_results.json"}) << "no temporary file stays";
}

}  // namespace
}  // namespace vexlorin
