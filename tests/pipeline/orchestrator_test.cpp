// Unified runs over small real projects: which layers run, with which arguments and
// variables, what their exit statuses make of the run, and what is restored afterwards.
#include "pipeline/orchestrator.hpp"

#include "core/clock.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/json_text.hpp"
#include "core/settings.hpp"
#include "pipeline/layer_process.hpp"
#include "support/saved_env.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <sstream>

namespace vexlorin {
namespace {

namespace fs = std::filesystem;
using orchestrator::LayerRun;
using orchestrator::RunOutcome;
using orchestrator::RunRequest;

// Calls orchestrator::run_layers inside the test process on small temporary projects whose pytest
// files are written from strings. The layers run as real child processes, and the checks cover the
// returned RunOutcome, the result files, the text sent to the request's stream, and the
// environment and working directory afterwards. A test starts from the fixture's minimal
// vexlo.yaml, adds test files, adjusts a RunRequest and then compares. Since environment variables
// belong to the whole process, the fixture holds a SavedEnv for the three that tests change.
constexpr std::string_view PASSING = "def test_ok():\n    pass\n";
// A plain assertion failure, for which pytest exits with status 1.
constexpr std::string_view FAILING = "def test_bad():\n    assert 1 == 2\n";

// Writes the child's argv, working directory and run variables beside itself.
constexpr std::string_view RECORDING_CONFTEST = R"(import json
import os
import sys
from pathlib import Path

(Path(__file__).resolve().parent / "child.json").write_text(json.dumps({
    "argv": sys.argv[1:],
    "cwd": os.getcwd(),
    "vars": [os.environ.get(n) for n in ("VEXLORIN_RESULTS_PATH", "VEXLORIN_LAYER", "VEXLORIN_RUN_ID")],
    "headed": os.environ.get("VEXLORIN_HEADED"),
}))
)";

class OrchestratorTest : public ::testing::Test {
protected:
    // The smallest project the tests start from; those that need a login step write this file
    // again with more in it.
    void SetUp() override { dir.write("vexlo.yaml", "schema: vexlorin.project/v1\nname: demo\n"); }

    // Reports are off by default, so a test that looks at them has to set write_report itself.
    static RunRequest request(bool ui, bool api) {
        RunRequest r;
        r.ui = ui;
        r.api = api;
        r.write_report = false;
        return r;
    }

    // Reads what the recording conftest saved in that layer's folder. The next run overwrites the
    // file, so it has to be read before run_layers is called again.
    Json child(std::string_view folder) const { return json_text::loads(dir.read(fmt::format("{}/child.json", folder))); }

    testing::SavedEnv layer_{"VEXLORIN_LAYER"}, run_id_{"VEXLORIN_RUN_ID"}, package_{"VEXLORIN_PACKAGE_DIR"};
    testing::TempDir dir;
};

TEST_F(OrchestratorTest, RunDirectoryIsMadeEvenWithNoLayerAndNeverShared) {
    const RunOutcome first = orchestrator::run_layers(dir.path(), request(false, false));
    RunRequest with_report = request(false, false);
    // Reports are turned on for the second run alone, so the two outcomes show the report path
    // both absent and present.
    with_report.write_report = true;
    std::vector<std::string> calls;
    // Stands in for the real report writer and notes its arguments. It creates no file, so the
    // path it returns must be passed on as it is.
    with_report.report_writer = [&](const fs::path& root, std::string_view run_id, const fs::path& runs_dir) {
        calls.push_back(fmt::format("{} {} {}", root.string(), run_id, runs_dir.string()));
        return root / "reports" / "r.html";
    };
    const RunOutcome second = orchestrator::run_layers(dir.path(), with_report);
    // Comparing the whole list also proves that the writer was called exactly once.
    EXPECT_EQ(calls, std::vector<std::string>{fmt::format("{} {} {}", second.root.string(), second.run_id,
                                                          second.runs_dir.string())});
    EXPECT_EQ(second.report_path, second.root / "reports" / "r.html");
    EXPECT_TRUE(first.layers.empty());
    EXPECT_EQ(first.exit_code(), 0);
    EXPECT_FALSE(first.report_path);
    // The root comes back with symbolic links resolved, so the temporary path has to be made
    // canonical before it is compared.
    EXPECT_EQ(first.root, fs::canonical(dir.path()));
    EXPECT_EQ(first.runs_dir, first.root / ".vexlorin" / "runs" / first.run_id);
    EXPECT_TRUE(fs::is_directory(first.runs_dir));
    EXPECT_TRUE(fs::is_directory(second.runs_dir));
    // In a fresh project the first id is the bare 19-character form. One with a suffix such as -2
    // would be 21 long, which is why the second run's length is not checked.
    ASSERT_EQ(first.run_id.size(), std::string_view("run-20260622-093204").size()) << first.run_id;
    EXPECT_TRUE(first.run_id.starts_with("run-20"));
    EXPECT_NE(first.run_id, second.run_id);
}

TEST_F(OrchestratorTest, RunInTheSameSecondTakesASuffixAndLeavesTheEarlierRunAlone) {
    // Earlier runs of this second and the next (the run may start just after a tick).
    const auto now = clock::now();
    std::vector<std::string> taken;
    // Both the plain id and its -2 form are occupied for either second, so the first free name
    // ends in -3 whichever second the run starts in.
    for (const auto t : {now, now + std::chrono::seconds(1)}) {
        const std::string id = clock::format_local(t, "run-%Y%m%d-%H%M%S");
        dir.write(fmt::format(".vexlorin/runs/{}/api_results.json", id), "earlier");
        dir.write(fmt::format(".vexlorin/runs/{}-2/api_results.json", id), "earlier");
        taken.push_back(id);
    }
    dir.write("api_tests/test_a.py", PASSING);
    const RunOutcome outcome = orchestrator::run_layers(dir.path(), request(false, true));
    // If the clock gave run-20260622-093204, the run must be called run-20260622-093204-3, or the
    // same with 093205 after a tick.
    EXPECT_TRUE(outcome.run_id == taken[0] + "-3" || outcome.run_id == taken[1] + "-3") << outcome.run_id;
    EXPECT_EQ(outcome.runs_dir.filename(), outcome.run_id);
    ASSERT_EQ(outcome.layers.size(), 1u);
    EXPECT_EQ(outcome.layers[0].results_path, outcome.runs_dir / "api_results.json");
    // The suffix has to reach the child as well, or the results would carry the id of an earlier
    // run.
    EXPECT_EQ(json_text::loads(files::read_text_file(outcome.runs_dir / "api_results.json"))["run_id"], outcome.run_id);
    // All four earlier folders must keep their contents, not just the one whose name was tried
    // first.
    for (const std::string& id : taken) {
        for (const std::string& name : {id, id + "-2"}) {
            EXPECT_EQ(dir.read(fmt::format(".vexlorin/runs/{}/api_results.json", name)), "earlier") << name;
        }
    }
}

TEST_F(OrchestratorTest, ApiLayerStatusDecidesTheRun) {
    struct Row {
        std::string name;
        std::vector<std::pair<std::string, std::string_view>> files;
        // Empty when the layer was not started at all, which differs from a run that ended with
        // status 0.
        std::optional<int> exit_code;
        bool has_results, ran, ok, crashed;
    };
    // pytest exits with 5 when it collects no tests, which counts as ok but not as ran, and with 4
    // on a usage error, which counts as a crash. 134 is 128 + 6, the usual form of an end by
    // SIGABRT. Neither crash row leaves a results file.
    const std::vector<Row> table = {
        {"no api_tests folder", {}, std::nullopt, false, false, true, false},
        {"no test_*.py", {{"api_tests/helper.py", PASSING}}, std::nullopt, false, false, true, false},
        {"test file without tests", {{"api_tests/deep/test_none.py", "VALUE = 1\n"}}, 5, true, false, true, false},
        {"passing", {{"api_tests/test_a.py", PASSING}}, 0, true, true, true, false},
        {"failing", {{"api_tests/test_a.py", FAILING}}, 1, true, true, false, false},
        {"aborted", {{"api_tests/test_a.py", "import os\n\n\ndef test_a():\n    os.abort()\n"}}, 134, false, true, false,
         true},
        {"usage error", {{"api_tests/test_a.py", PASSING}, {"api_tests/pytest.ini", "[pytest]\naddopts = --no-such-option\n"}},
         4, false, true, false, true},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        // Writing files does not remove old ones, so without this the tests or the pytest.ini of
        // one row would leak into the next.
        fs::remove_all(dir.path() / "api_tests");
        for (const auto& [path, text] : row.files) dir.write(path, text);
        // The UI layer is requested too although the project has none: it must still be listed, in
        // first place, without spoiling the result.
        const RunOutcome outcome = orchestrator::run_layers(dir.path(), request(true, true));
        ASSERT_EQ(outcome.layers.size(), 2u);
        const LayerRun& ui = outcome.layers[0];
        EXPECT_EQ(ui.layer, "ui");
        EXPECT_FALSE(ui.exit_code) << "no webui_tests/tests: not run";
        const LayerRun& api = outcome.layers[1];
        EXPECT_EQ(api.layer, "api");
        EXPECT_EQ(api.exit_code, row.exit_code);
        EXPECT_EQ(api.ran(), row.ran);
        EXPECT_EQ(api.ok(), row.ok);
        EXPECT_EQ(api.crashed(), row.crashed);
        // The signal is reported beside the 134, and is 0 for a layer that ended by itself or did
        // not run.
        EXPECT_EQ(api.signal, row.exit_code == 134 ? SIGABRT : 0);
        // The run's status is reduced to 0 or 1, so a layer that ended with 134 or 4 still gives
        // 1.
        EXPECT_EQ(outcome.exit_code(), row.ok ? 0 : 1);
        EXPECT_EQ(api.results_path.has_value(), row.has_results);
        if (row.has_results) {
            EXPECT_EQ(*api.results_path, outcome.runs_dir / "api_results.json");
            // dir.read wants a path inside the temporary folder. fs::relative resolves links on
            // both sides first, so the canonical results path and the plain folder path still
            // match up.
            const Json doc = json_text::loads(dir.read(fs::relative(*api.results_path, dir.path()).string()));
            EXPECT_EQ(doc["layer"], "api");
            EXPECT_EQ(doc["run_id"], outcome.run_id);
            EXPECT_EQ(doc["exit_status"], *row.exit_code);
        }
    }
}

TEST_F(OrchestratorTest, BothLayersGetThePluginKeywordExtrasAndTheirOwnVariables) {
    dir.write("api_tests/conftest.py", RECORDING_CONFTEST);
    // The name test_other does not contain "ok", so the keyword leaves out the one test that would
    // fail.
    dir.write("api_tests/test_a.py", "def test_ok():\n    pass\n\n\ndef test_other():\n    assert False\n");
    dir.write("webui_tests/conftest.py", RECORDING_CONFTEST);
    dir.write("webui_tests/tests/test_b.py", "def test_ok_ui():\n    pass\n");
    // One variable has a value and the other is absent, so both kinds of restoring are covered:
    // putting an old value back and removing what the run added.
    settings::set_env("VEXLORIN_LAYER", "before");
    settings::unset_env("VEXLORIN_RUN_ID");
    const fs::path cwd = fs::current_path();

    RunRequest r = request(true, true);
    r.keyword = "ok";
    // Reaches the child as VEXLORIN_HEADED=1, which is checked on the UI side below.
    r.headless = false;
    r.ui_extra = std::vector<std::string>{"-rA"};
    r.api_extra = std::vector<std::string>{"-q"};
    const RunOutcome outcome = orchestrator::run_layers(dir.path(), r);
    EXPECT_EQ(outcome.exit_code(), 0) << "test_other is deselected by the keyword";

    const std::string plugin(orchestrator::PLUGIN);
    const Json api = child("api_tests");
    // The order is part of the check: folder, plug-in, keyword, and the layer's own extras last.
    // The -rA meant for the UI must not turn up here.
    EXPECT_EQ(api["argv"], Json({"-p", "no:cacheprovider", "api_tests", "-p", plugin, "-k", "ok", "-q"}));
    EXPECT_EQ(fs::path(api["cwd"].get<std::string>()), outcome.root);
    // Each layer has its own results file and layer name, while the run id is the same for both.
    EXPECT_EQ(api["vars"], Json({(outcome.runs_dir / "api_results.json").string(), "api", outcome.run_id}));
    const Json ui = child("webui_tests");
    EXPECT_EQ(ui["argv"], Json({"-p", "no:cacheprovider", "webui_tests", "-p", plugin, "-k", "ok", "-rA"}));
    EXPECT_EQ(ui["vars"], Json({(outcome.runs_dir / "ui_results.json").string(), "ui", outcome.run_id}));
    EXPECT_EQ(ui["headed"], "1");
    ASSERT_EQ(outcome.layers.size(), 2u);
    EXPECT_TRUE(outcome.layers[0].results_path);

    // The process is as it was.
    EXPECT_EQ(settings::env("VEXLORIN_LAYER"), "before");
    EXPECT_FALSE(settings::env("VEXLORIN_RUN_ID"));
    EXPECT_FALSE(settings::env("VEXLORIN_RESULTS_PATH"));
    EXPECT_EQ(fs::current_path(), cwd);

    // Without a keyword or extras the command lines end with the plug-in.
    r.keyword = "";
    r.ui_extra.reset();
    r.api_extra.reset();
    const RunOutcome plain = orchestrator::run_layers(dir.path(), r);
    // The project has not changed; dropping the keyword alone turns the status from 0 to 1.
    EXPECT_EQ(plain.exit_code(), 1) << "test_other runs and fails";
    EXPECT_EQ(child("api_tests")["argv"], Json({"-p", "no:cacheprovider", "api_tests", "-p", plugin}));
    EXPECT_EQ(child("webui_tests")["argv"], Json({"-p", "no:cacheprovider", "webui_tests", "-p", plugin}));
}

TEST_F(OrchestratorTest, LoginRefreshRunsTheProjectStepOrAbortsOnlyTheUiLayer) {
    dir.write("webui_tests/tests/test_b.py", PASSING);
    dir.write("api_tests/test_a.py", PASSING);
    const std::string python = settings::python_executable(dir.path());
    const fs::path root = fs::canonical(dir.path());
    struct Row {
        // command and timeout are pieces of YAML pasted into the file as they stand, which lets a
        // row supply a value of the wrong type.
        std::string name, command, timeout;
        std::string line;
        // The status expected of the UI layer, not of the login step: a step that exits with 3
        // still gives the layer 1.
        std::optional<int> ui_exit;
    };
    // The expected lines name the program without its arguments, and faults in the settings name
    // vexlo.yaml instead. A command given as one string is refused rather than split into words.
    const std::vector<Row> table = {
        {"no login step", "", "", "", 0},
        {"login step passes",
         fmt::format("[\"{}\", \"-c\", \"import os; open('login_ran', 'w').write(os.getcwd())\"]", python), "",
         fmt::format("[ui] 登录态 已刷新：{}\n", (root / "vexlo.yaml").string()), 0},
        {"login step fails", fmt::format("[\"{}\", \"-c\", \"raise SystemExit(3)\"]", python), "",
         fmt::format("[ui] 登录态刷新失败，UI 层中止：login step {} exited with status 3\n", python), 1},
        {"login step crashes", fmt::format("[\"{}\", \"-c\", \"import os; os.abort()\"]", python), "",
         fmt::format("[ui] 登录态刷新失败，UI 层中止：login step {} was ended by SIGABRT\n", python), 1},
        {"login step runs out of time", fmt::format("[\"{}\", \"-c\", \"import time; time.sleep(60)\"]", python), "1",
         fmt::format("[ui] 登录态刷新失败，UI 层中止：login step {} did not finish within 1 s (ui.login.timeout) and "
                     "was stopped\n",
                     python),
         1},
        {"time limit is no number of seconds", fmt::format("[\"{}\", \"-c\", \"pass\"]", python), "soon",
         fmt::format("[ui] 登录态刷新失败，UI 层中止：{}: ui.login.timeout must be a whole number of seconds (1 to "
                     "86400)\n",
                     (root / "vexlo.yaml").string()),
         1},
        {"login step is a shell string", "\"python3 login.py && rm -rf /\"", "",
         fmt::format("[ui] 登录态刷新失败，UI 层中止：{}: ui.login.command must be a list of program arguments "
                     "(no shell)\n",
                     (root / "vexlo.yaml").string()),
         1},
    };
    const fs::path cwd = fs::current_path();
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        std::string config = "schema: vexlorin.project/v1\nname: demo\n";
        if (!row.command.empty()) config += "ui:\n  login:\n    required: true\n    command: " + row.command + "\n";
        // The four spaces place the timeout inside ui.login, next to the command, so a row with a
        // timeout needs a command as well.
        if (!row.timeout.empty()) config += "    timeout: " + row.timeout + "\n";
        dir.write("vexlo.yaml", config);
        std::ostringstream out;
        RunRequest r = request(true, true);
        r.out = &out;
        const RunOutcome outcome = orchestrator::run_layers(dir.path(), r);
        // The whole stream is compared, so the row without a login step also proves that nothing
        // is printed for it.
        EXPECT_EQ(out.str(), row.line);
        ASSERT_EQ(outcome.layers.size(), 2u);
        EXPECT_EQ(outcome.layers[0].exit_code, row.ui_exit);
        // A failed login means that pytest was not started for the UI, so there is no results file
        // to point to.
        EXPECT_EQ(outcome.layers[0].results_path.has_value(), row.ui_exit == 0);
        EXPECT_EQ(outcome.layers[0].login_failed, row.ui_exit != 0);
        EXPECT_FALSE(outcome.layers[0].crashed()) << "no test run started, none crashed";
        EXPECT_EQ(outcome.layers[1].exit_code, 0) << "the API layer still runs";
        // The passing API layer does not make up for the UI layer: a login failure alone makes the
        // run fail.
        EXPECT_EQ(outcome.exit_code(), row.ui_exit == 0 ? 0 : 1);
        EXPECT_EQ(fs::current_path(), cwd);
    }
    // The second row's step wrote this file through a relative path, and nothing removes it in the
    // later rows.
    EXPECT_EQ(fs::path(dir.read("login_ran")), root) << "the login step runs in the project root";
}

// vexlo.yaml is read once per run: a login step that rewrites it (here into a file no reader
// takes) changes neither the UI report nor the combined report, which name the project as it
// was when the run began.
TEST_F(OrchestratorTest, TheRunReadsVexloYamlOnce) {
    dir.write("webui_tests/tests/test_b.py", PASSING);
    const std::string python = settings::python_executable(dir.path());
    // chr(10) makes the line breaks without a backslash, which the double-quoted YAML string
    // around this code would interpret first. Single quotes are used for the same reason, as they
    // need no escaping there.
    const std::string rewrite = "open('vexlo.yaml', 'w').write('schema: other/v9' + chr(10) + 'name: changed' + chr(10))";
    dir.write("vexlo.yaml", fmt::format("schema: vexlorin.project/v1\nname: demo\nui:\n  login:\n    command: "
                                        "[\"{}\", \"-c\", \"{}\"]\n",
                                        python, rewrite));
    dir.write("vexlo.local.yaml", "accounts: {admin: {username: ann}}\n");
    std::ostringstream out;
    RunRequest r = request(true, false);
    // No report_writer is set, so the real combined report is written and can be searched for the
    // project name.
    r.write_report = true;
    r.out = &out;
    std::map<std::string, int> opened;
    // Counts how often each file name is opened and still returns the real contents, so the run
    // behaves as usual.
    r.settings_disk.read_text = [&opened](const fs::path& path) {
        ++opened[path.filename().string()];
        return files::read_text_file(path);
    };
    const RunOutcome outcome = orchestrator::run_layers(dir.path(), r);
    // The maps must be equal, so a second read of either file fails the test, and so does any
    // other file read through this hook.
    EXPECT_EQ(opened, (std::map<std::string, int>{{"vexlo.yaml", 1}, {"vexlo.local.yaml", 1}}));
    EXPECT_EQ(out.str(), fmt::format("[ui] 登录态 已刷新：{}\n", (fs::canonical(dir.path()) / "vexlo.yaml").string()));
    EXPECT_EQ(dir.read("vexlo.yaml"), "schema: other/v9\nname: changed\n") << "the login step ran";
    ASSERT_TRUE(outcome.report_path);
    // The file on disk now says "changed", so finding "demo" in both reports shows that they used
    // the settings loaded at the start.
    EXPECT_NE(files::read_text_file(*outcome.report_path).find("<h1>demo 统一回归报告</h1>"), std::string::npos);
    EXPECT_NE(dir.read("webui_tests/reports/report.html").find("demo UI 回归报告"), std::string::npos);
}

TEST_F(OrchestratorTest, CtrlCStopsTheRunAndRestoresTheProcess) {
    // The child sends Ctrl-C to its parent (as the terminal does to the whole job) and ends.
    const std::string ctrl_c = "import os, signal; os.kill(os.getppid(), signal.SIGINT)";
    const std::string python = settings::python_executable(dir.path());
    // Leaves a marker file in the project root if the API layer is ever started.
    dir.write("api_tests/test_a.py", "def test_a():\n    open('api_ran', 'w').close()\n");
    struct Row {
        std::string name, config, ui_test;
    };
    // The first row interrupts before pytest starts for the UI. The second interrupts from inside
    // a test, which then raises KeyboardInterrupt so that pytest stops too, as it would on a real
    // Ctrl-C.
    const std::vector<Row> table = {
        {"during the login step",
         fmt::format("schema: vexlorin.project/v1\nui:\n  login:\n    command: [\"{}\", \"-c\", \"{}\"]\n", python, ctrl_c),
         std::string(PASSING)},
        {"during the UI test run", "schema: vexlorin.project/v1\n",
         fmt::format("def test_ui():\n    {}\n    raise KeyboardInterrupt\n", ctrl_c)},
    };
    const fs::path cwd = fs::current_path();
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        dir.write("vexlo.yaml", row.config);
        dir.write("webui_tests/tests/test_b.py", row.ui_test);
        // Set again for each row, so a row does not depend on the one before having restored them.
        settings::set_env("VEXLORIN_LAYER", "before");
        settings::unset_env("VEXLORIN_RUN_ID");
        std::ostringstream out;
        RunRequest r = request(true, true);
        r.out = &out;
        r.write_report = true;
        bool wrote_report = false;
        // Records that it was called; the path it returns is of no interest, since an interrupted
        // run must not get this far.
        r.report_writer = [&](const fs::path& root, std::string_view, const fs::path&) {
            wrote_report = true;
            return root;
        };
        // The signal arrives in this very process. It has to come out of run_layers as an
        // exception, after the cleanup checked below, and not end the test program.
        EXPECT_THROW(orchestrator::run_layers(dir.path(), r), process::Interrupted);
        // An interrupted login step is not reported as a failed one, so neither login message may
        // appear.
        EXPECT_EQ(out.str(), "");
        EXPECT_EQ(fs::current_path(), cwd);
        EXPECT_EQ(settings::env("VEXLORIN_LAYER"), "before");
        EXPECT_FALSE(settings::env("VEXLORIN_RUN_ID"));
        EXPECT_FALSE(settings::env("VEXLORIN_RESULTS_PATH"));
        EXPECT_FALSE(fs::exists(dir.path() / "api_ran")) << "no layer runs after Ctrl-C";
        EXPECT_FALSE(wrote_report);
    }
}

TEST_F(OrchestratorTest, BadProjectsEndTheRunWithOneLine) {
    dir.write("api_tests/test_a.py", PASSING);
    const fs::path empty_package = dir.path() / "no_package";
    fs::create_directories(empty_package);
    // The folder is empty, so the project's Python cannot import the collector from it, and the
    // run must stop with an error rather than go on without results.
    settings::set_env("VEXLORIN_PACKAGE_DIR", empty_package.string());
    try {
        orchestrator::run_layers(dir.path(), request(false, true));
        // Reached only if nothing was thrown. It records a failure without throwing, so the
        // handler below does not swallow it.
        ADD_FAILURE() << "expected an error";
    } catch (const Error& error) {
        EXPECT_EQ(std::string(error.what()),
                  fmt::format("the results collector vexlorin.report.outcome_hook cannot be loaded by {}: "
                              "ModuleNotFoundError: No module named 'vexlorin'",
                              settings::python_executable(dir.path())));
    }
    // Has to be undone before the second half, which would otherwise stop on the missing collector
    // instead of the run folder.
    settings::unset_env("VEXLORIN_PACKAGE_DIR");

    // The name may be taken by a folder from the call above, and a regular file can replace it
    // only once that is gone.
    fs::remove_all(dir.path() / ".vexlorin");
    dir.write(".vexlorin", "a file where the run folder should go\n");
    try {
        orchestrator::run_layers(dir.path(), request(false, true));
        ADD_FAILURE() << "expected an error";
    } catch (const FileError& error) {
        // Only the start of the message is fixed; the text after it is left open and shown if the
        // check fails.
        EXPECT_TRUE(std::string(error.what()).starts_with("cannot create the run directory ")) << error.what();
    }
}

TEST(FindProjectRoot, NearestConfigElseTheStartMadeAbsolute) {
    testing::TempDir dir;
    dir.write("proj/vexlo.yaml", "schema: vexlorin.project/v1\n");
    dir.write("proj/api_tests/deep/keep", "");
    dir.write("loose/keep", "");
    const fs::path base = fs::canonical(dir.path());
    // The search climbs two levels, from deep through api_tests to proj, where the config file
    // lies.
    EXPECT_EQ(fs::canonical(orchestrator::find_project_root(dir.path() / "proj/api_tests/deep")), base / "proj");
    // No folder from loose upwards is expected to hold a vexlo.yaml, so the start itself comes
    // back.
    EXPECT_EQ(orchestrator::find_project_root(base / "loose"), base / "loose");
    // With no start given the answer depends on where the tests run, so just its being absolute is
    // checked.
    EXPECT_TRUE(orchestrator::find_project_root(std::nullopt).is_absolute());
}

}  // namespace
}  // namespace vexlorin
