// `vxl run` over the real binary: a scaffolded project with one requirement, an API test and a
// browser test against the sample backend, the combined report it writes, bad projects, stop
// signals in the middle of a layer, and crashed layers.
#include "core/files.hpp"
#include "core/json_text.hpp"
#include "core/process.hpp"
#include "core/settings.hpp"
#include "report/timeline_reader.hpp"
#include "support/browser.hpp"
#include "support/pid_watch.hpp"
#include "support/sample_apps.hpp"
#include "support/saved_env.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <sstream>
#include <thread>

namespace vexlorin {
namespace {

namespace fs = std::filesystem;
using testing::CommandResult;
using testing::TempDir;

const fs::path EXAMPLE = fs::path(VEXLORIN_SOURCE_DIR) / "examples" / "two_layer";

// The working directory matters as much as the arguments, because vxl looks for its project at or
// above it. args is taken by value so that the binary's path can be put in front without touching
// the caller's list.
CommandResult vxl(const fs::path& cwd, std::vector<std::string> args) {
    args.insert(args.begin(), testing::vxl_binary());
    return testing::run_command(args, cwd);
}

// The value after `label` on its own line of `text`.
std::string line_value(const std::string& text, std::string_view label) {
    const std::size_t at = text.find(label);
    if (at == std::string::npos) return "";
    const std::size_t start = at + label.size();
    // When no newline follows, find returns npos and the huge count is clamped by substr, so the
    // rest of the text is returned. With label "Run directory: " the line "Run directory: /a/b"
    // gives "/a/b".
    return text.substr(start, text.find('\n', start) - start);
}

// The matrix row of `req_id` in a combined report page.
std::string matrix_row(const std::string& page, std::string_view req_id) {
    const std::size_t at = page.find(fmt::format("<tr><td><b>{}</b>", req_id));
    if (at == std::string::npos) return "";
    // The 5 is the length of "</tr>", so the closing tag is part of the result and a test can
    // compare the complete row.
    return page.substr(at, page.find("</tr>", at) + 5 - at);
}

// The one case of a layer results document.
Json only_case(const fs::path& results) {
    const Json doc = json_text::loads(files::read_text_file(results));
    // An ASSERT cannot be used in a function that returns a value, so a wrong count is recorded
    // here and an empty list yields an empty object instead of an out-of-range index.
    EXPECT_EQ(doc["cases"].size(), 1u) << doc.dump();
    return doc["cases"].empty() ? Json::object() : doc["cases"][0];
}

// The paths set here travel through the environment: vxl and whatever it starts inherit them from
// the test process, so they must be in place before the first command runs.
class TwoLayerRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings::set_env("SAMPLE_BACKEND_APP", (fs::path(VEXLORIN_SOURCE_DIR) / "examples/sample_backend/app.py").string());
        settings::set_env("VXL_RECORD_TRACE",
                          (fs::path(VEXLORIN_SOURCE_DIR) / "tests/support/trace_fixture/record_trace.js").string());
        settings::set_env("NODE_PATH", (testing::browser_driver_dir() / "node_modules").string());
    }

    // Members are constructed before SetUp runs, so these exist before the three variables are
    // changed, and they are destroyed only after the test body has ended.
    testing::SavedEnv app_{"SAMPLE_BACKEND_APP"}, trace_{"VXL_RECORD_TRACE"}, node_path_{"NODE_PATH"};
    TempDir dir;
};

TEST_F(TwoLayerRunTest, ScaffoldedProjectRunsBothLayersIntoOneReport) {
    const CommandResult init = vxl(dir.path(), {"init"});
    ASSERT_EQ(init.exit_code, 0) << init.out << init.err;
    // The example's files go on top of the freshly scaffolded tree: one requirement, REQ-001, and
    // one test per layer that covers it. The exact counts of one further down depend on this.
    for (const char* file : {"requirements/items/test.intent.md", "api_tests/test_items_api.py",
                             "webui_tests/tests/test_items_ui.py"}) {
        dir.write(file, files::read_text_file(EXAMPLE / file));
    }
    const fs::path root = fs::canonical(dir.path());
    // As scripts/demo does: the API settings from the bundled recording of the sample backend,
    // pointed at one listening now.
    fs::create_directories(root / ".brantiq");
    // Without SQL on its command line sqlite3 executes what it reads from standard input, here the
    // recording's script. The folder is created first because sqlite3 makes the database file but
    // not its parent directory.
    const CommandResult loaded = testing::run_command({"/usr/bin/sqlite3", ".brantiq/recordings.db"}, root,
                                                      files::read_text_file(EXAMPLE.parent_path() / "recording.sql"));
    ASSERT_EQ(loaded.exit_code, 0) << loaded.err;
    const CommandResult written = vxl(root, {"api", "analyze", "login", "-s", "1", "--write-env", "vexlo.yaml"});
    ASSERT_EQ(written.exit_code, 0) << written.err;
    // Has to stay in scope until the end of the test, since both the passing and the failing run
    // below call this server.
    const testing::SampleApp backend(root, "sample_backend", {{"--listen"}});
    // The address is taken from the instance that was just started, so this step cannot come
    // earlier. The file's present text is read before the write replaces it, and the targets
    // section is added after it.
    dir.write("vexlo.local.yaml",
              fmt::format("{}targets:\n  api_base_url: \"{}\"\n", dir.read("vexlo.local.yaml"), backend.origin()));

    const CommandResult passing = vxl(dir.path(), {"run"});
    ASSERT_EQ(passing.exit_code, 0) << passing.out << passing.err;
    // One search for both lines checks the order too: the UI layer reports first and the API layer
    // directly after it.
    EXPECT_NE(passing.err.find("[ui] passed (exit status 0)\n[api] passed (exit status 0)\n"), std::string::npos)
        << passing.err;
    const fs::path runs_dir = line_value(passing.out, "Run directory: ");
    const fs::path report = line_value(passing.out, "Combined report: ");
    EXPECT_EQ(runs_dir.parent_path(), root / ".vexlorin" / "runs");
    // The name of the run directory is the run's id, and the report reuses it: a directory named X
    // under .vexlorin/runs goes with reports/report-X.html.
    const std::string run_id = runs_dir.filename().string();
    EXPECT_EQ(report, root / "reports" / fmt::format("report-{}.html", run_id));

    // Both layers' documents, each with its one case covering the requirement.
    const Json ui = only_case(runs_dir / "ui_results.json");
    EXPECT_EQ(ui["nodeid"], "tests/test_items_ui.py::test_browser_without_login_is_turned_away");
    EXPECT_EQ(ui["outcome"], "passed");
    EXPECT_EQ(ui["covers"], Json({"REQ-001"}));
    // The API layer's run went through the runtime's session: its report shows the calls and the base URL.
    const std::string api_page = files::read_text_file(runs_dir / "api_report.html");
    EXPECT_NE(api_page.find(fmt::format("base URL: {}", backend.origin())), std::string::npos) << api_page;
    EXPECT_EQ(api_page.find("demo-pass"), std::string::npos);
    // Searching for the calls as one string pins their order along with their statuses: login,
    // then the csrf token, then the new item.
    EXPECT_NE(api_page.find("post /api/auth/login 200 get /api/auth/csrf 200 post /api/items 200"), std::string::npos);
    const Json api = only_case(runs_dir / "api_results.json");
    EXPECT_EQ(api["nodeid"], "test_items_api.py::test_signed_in_user_creates_and_reads_an_item");
    EXPECT_EQ(api["outcome"], "passed");
    EXPECT_EQ(api["covers"], Json({"REQ-001"}));

    // The browser's trace archive is a real one: its steps read back.
    ASSERT_EQ(ui["user_properties"].size(), 1u) << ui.dump();
    EXPECT_EQ(ui["user_properties"][0][0], "trace");
    const timeline_reader::TraceData trace = timeline_reader::parse_trace_zip(ui["user_properties"][0][1].get<std::string>());
    EXPECT_TRUE(trace.ok) << trace.error;
    ASSERT_FALSE(trace.steps.empty());
    EXPECT_TRUE(trace.steps.back().ok) << trace.steps.back().error;

    const std::string page = files::read_text_file(report);
    // The UI layer's own run report, written after its run and archived and linked by the combined one.
    EXPECT_TRUE(fs::is_regular_file(root / "webui_tests" / "reports" / "report.html"));
    EXPECT_TRUE(fs::is_regular_file(runs_dir / "ui_report.html"));
    // The link is relative to the reports folder that holds the page, hence one step up before
    // .vexlorin; a change to either folder's place has to change the link as well.
    EXPECT_NE(page.find(fmt::format("href=\"../.vexlorin/runs/{}/ui_report.html\"", run_id)), std::string::npos) << page;
    EXPECT_NE(files::read_text_file(runs_dir / "ui_report.html").find("test_browser_without_login_is_turned_away"),
              std::string::npos);
    // The UI cell comes before the API cell. Both are green here, so the order shows only in the
    // failing run below, where the second cell alone turns red.
    EXPECT_EQ(matrix_row(page, "REQ-001"),
              "<tr><td><b>REQ-001</b></td><td>商品接口只对已登录用户开放</td>"
              "<td><span class=\"chip pass\">✔ 通过</span><span class=\"count\">1 例</span></td>"
              "<td><span class=\"chip pass\">✔ 通过</span><span class=\"count\">1 例</span></td></tr>");

    // The API test made to fail: that layer fails, the UI layer still passes, the run exits 1.
    const std::string test_file = dir.read("api_tests/test_items_api.py");
    const std::size_t at = test_file.find("expected_price = 12");
    ASSERT_NE(at, std::string::npos);
    // The 19 is the length of "expected_price = 12", so exactly that text is swapped. test_file is
    // const, and replace changes the string it is called on, hence the temporary copy.
    dir.write("api_tests/test_items_api.py", std::string(test_file).replace(at, 19, "expected_price = 13"));
    const CommandResult failing = vxl(dir.path(), {"run"});
    EXPECT_EQ(failing.exit_code, 1) << failing.out << failing.err;
    EXPECT_NE(failing.err.find("[ui] passed (exit status 0)\n[api] failed (exit status 1)\n"), std::string::npos)
        << failing.err;
    const fs::path failed_dir = line_value(failing.out, "Run directory: ");
    // Every run needs a directory of its own, or the second one would overwrite the documents of
    // the first.
    EXPECT_NE(failed_dir, runs_dir);
    EXPECT_EQ(only_case(failed_dir / "api_results.json")["outcome"], "failed");
    EXPECT_EQ(matrix_row(files::read_text_file(line_value(failing.out, "Combined report: ")), "REQ-001"),
              "<tr><td><b>REQ-001</b></td><td>商品接口只对已登录用户开放</td>"
              "<td><span class=\"chip pass\">✔ 通过</span><span class=\"count\">1 例</span></td>"
              "<td><span class=\"chip fail\">✘ 失败</span><span class=\"count\">1 例</span></td></tr>");
    EXPECT_TRUE(fs::is_regular_file(report)) << "the first run's report stays";
}

// All rows share one directory and their files pile up, so the order of the table matters. "no
// project" has to come first, while nothing exists, and the third row writes no vexlo.yaml because
// it relies on the one from the second.
TEST(RunCommand, BadProjectsAndOptions) {
    TempDir dir;
    struct Row {
        std::string name;
        std::vector<std::pair<std::string, std::string>> files;
        std::vector<std::string> args;
        int status;
        std::string err;  // the start of standard error
    };
    const std::string base = fs::canonical(dir.path()).string();
    const std::vector<Row> table = {
        {"no project", {}, {"run"}, 1, fmt::format("Error: no project found at or above {} (", base)},
        {"unknown option", {{"vexlo.yaml", "name: x\n"}}, {"run", "--bogus"}, 2, "usage: vxl run"},
        {"a layer folder without tests",
         {{"api_tests/test_none.py", "VALUE = 1\n"}},
         {"run", "--no-report"},
         0,
         "[ui] no test files, not run\n[api] no tests collected\n"},
        {"results collector not importable",
         {{"vexlo.yaml", "name: x\n"}, {"api_tests/test_a.py", "def test_a():\n    pass\n"}},
         {"run", "--no-report"},
         1,
         "Error: the results collector vexlorin.report.outcome_hook cannot be loaded by "},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        for (const auto& [path, text] : row.files) dir.write(path, text);
        // Declared inside the loop so that it is destroyed after each row, and the override set
        // for one row does not outlast it.
        testing::SavedEnv package{"VEXLORIN_PACKAGE_DIR"};
        if (row.name == "results collector not importable") {
            settings::set_env("VEXLORIN_PACKAGE_DIR", (dir.path() / "no_package").string());
        }
        const CommandResult run = vxl(dir.path(), row.args);
        EXPECT_EQ(run.exit_code, row.status) << run.out << run.err;
        EXPECT_TRUE(run.err.starts_with(row.err)) << run.err;
        // A failure with status 1 has to be a single line of explanation, which is why exactly one
        // newline is expected. The usage error, status 2, is left out of this check.
        if (row.status == 1) {
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        }
        if (row.name == "no project") {
            EXPECT_FALSE(fs::exists(dir.path() / ".vexlorin")) << "nothing is made";
        }
        if (row.name == "results collector not importable") {
            EXPECT_NE(run.err.find("No module named 'vexlorin'"), std::string::npos) << run.err;
        }
    }
}

TEST(RunCommand, LayerArgumentsReachTheirOwnLayer) {
    TempDir dir;
    dir.write("vexlo.yaml", "name: x\n");
    // pytest loads conftest.py as it starts, so the arguments are recorded whatever the tests do.
    // The file is placed next to the conftest itself, which gives each layer its own argv.json
    // even though both run for the same project.
    const std::string conftest =
        "import json, sys\nfrom pathlib import Path\n"
        "(Path(__file__).resolve().parent / 'argv.json').write_text(json.dumps(sys.argv[1:]))\n";
    dir.write("api_tests/conftest.py", conftest);
    // test_other would fail if it ran, so exit status 0 also proves that "-k ok" really selected
    // tests and did not merely show up in the argument list.
    dir.write("api_tests/test_a.py", "def test_ok():\n    pass\n\n\ndef test_other():\n    assert False\n");
    dir.write("webui_tests/conftest.py", conftest);
    dir.write("webui_tests/tests/test_b.py", "def test_ok():\n    pass\n");
    // Mixes both spellings, "--api-arg=VALUE" and "--api-arg VALUE". Only the first equals sign
    // separates, so "--api-arg=--maxfail=1" passes on "--maxfail=1", and a value that begins with
    // a dash, such as -x, is still taken as a value.
    const CommandResult run = vxl(dir.path(), {"run", "--no-report", "-k", "ok", "--api-arg=--maxfail=1", "--ui-arg",
                                               "-x", "--api-arg", "-q", "--ui-arg=--tb=short"});
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    // The shared -k comes before the layer's own arguments, and those keep the order in which they
    // were given; -x and --tb=short, meant for the other layer, must not appear.
    EXPECT_EQ(json_text::loads(dir.read("api_tests/argv.json")),
              Json({"-p", "no:cacheprovider", "api_tests", "-p", "vexlorin.report.outcome_hook", "-k", "ok",
                    "--maxfail=1", "-q"}));
    EXPECT_EQ(json_text::loads(dir.read("webui_tests/argv.json")),
              Json({"-p", "no:cacheprovider", "webui_tests", "-p", "vexlorin.report.outcome_hook", "-k", "ok", "-x",
                    "--tb=short"}));
    // pytest's cache stays out of the project (its failures on a full disk bury the real cause).
    EXPECT_FALSE(fs::exists(dir.path() / ".pytest_cache"));
    EXPECT_EQ(line_value(run.out, "Combined report: "), "") << "--no-report";

    // Switched-off layers leave no trace; the run still gets its directory.
    fs::remove(dir.path() / "api_tests/argv.json");
    fs::remove(dir.path() / "webui_tests/argv.json");
    const CommandResult none = vxl(dir.path(), {"run", "--no-ui", "--no-api", "--no-report"});
    EXPECT_EQ(none.exit_code, 0) << none.err;
    EXPECT_EQ(none.err, "");
    EXPECT_TRUE(fs::is_directory(line_value(none.out, "Run directory: ")));
    EXPECT_FALSE(fs::exists(dir.path() / "api_tests/argv.json"));
    EXPECT_FALSE(fs::exists(dir.path() / "webui_tests/argv.json"));
}

TEST(RunCommand, ResultsThatCannotBeWrittenFailTheLayer) {
    TempDir dir;
    dir.write("vexlo.yaml", "name: x\n");
    // The run directory is taken away under the layer's feet: its document cannot be written.
    dir.write("api_tests/test_a.py",
              "import os, shutil\n\n\ndef test_a():\n"
              "    shutil.rmtree(os.path.dirname(os.environ['VEXLORIN_RESULTS_PATH']))\n"
              "    open(os.path.dirname(os.environ['VEXLORIN_RESULTS_PATH']), 'w').close()\n");
    const CommandResult run = vxl(dir.path(), {"run", "--no-report"});
    EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
    // The cause named is the real one: a file stands where the run directory goes.
    const std::size_t error = run.err.find("Error: cannot write the results document ");
    // Must be an ASSERT: with npos as its start, substr below would throw instead of reporting a
    // failed check.
    ASSERT_NE(error, std::string::npos) << run.err;
    EXPECT_TRUE(run.err.substr(error, run.err.find('\n', error) - error).ends_with("api_results.json: Not a directory"))
        << run.err;
    EXPECT_NE(run.err.find("[api] failed (exit status 1)\nWarning: the api layer wrote no results document in "),
              std::string::npos)
        << run.err;
}

// In a forked child: runs `argv` in `cwd`.
[[noreturn]] void exec_in(const std::vector<std::string>& argv, const fs::path& cwd) {
    // Leaves through _exit, not exit, so that the forked child does not run the test program's
    // exit handlers or flush its copied output buffers. The status 127 is what a shell gives for a
    // command it could not run.
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    // execv finds the end of the list by this null pointer. The pointers before it refer into
    // argv, which stays alive until the process image is replaced.
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
}

// Starts `argv` as the leader of a new process group (as a shell starts a foreground job),
// its output into `log`.
pid_t start_job(const std::vector<std::string>& argv, const fs::path& cwd, const fs::path& log) {
    // Parent and child both call setpgid because either may run first after the fork. Whichever
    // wins, the group exists by the time this function returns, so a later kill(-pid) finds it.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        // Opened before exec_in changes directory, so a relative path would be resolved against
        // the caller's directory. Both output streams share this one descriptor's offset and
        // therefore append to each other instead of overwriting.
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        exec_in(argv, cwd);
    }
    ::setpgid(pid, pid);
    return pid;
}

// Kills what is left of a job's process group at the end of a test.
struct JobGuard {
    // Must be a real process id, so a guard is built only after ASSERT_GT(job, 0): for a failed
    // fork's -1, kill(-job) would address process 1.
    pid_t job;
    ~JobGuard() {
        // When the job was already waited for and its group is empty, kill fails and nothing is
        // left to do. Otherwise the group is killed and the leader is reaped, so that no zombie
        // remains.
        if (::kill(-job, SIGKILL) == 0) ::waitpid(job, nullptr, 0);
    }
};

// Waits up to `limit` for `pid`; its wait status, or nullopt when it is still running.
std::optional<int> wait_for(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        // Success reaps the process, so the status can be fetched only once and the caller has to
        // keep it. WNOHANG makes waitpid return at once while the process is still running, which
        // is what lets the deadline work.
        if (::waitpid(pid, &status, WNOHANG) == pid) return status;
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Waits up to `limit` for `path` to exist (a layer writes it when it is where the test wants it).
bool appears_within(const fs::path& path, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!fs::exists(path)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

TEST(RunCommand, CtrlCEndsTheLayerAndTheRun) {
    TempDir dir;
    dir.write("vexlo.yaml", "name: x\n");
    // The pid is written under a temporary name and then renamed, so test.pid appears with its
    // full content. Written directly, it could be seen while still empty, and std::stoi would
    // throw.
    dir.write("webui_tests/tests/test_slow.py",
              "import os, time\n\n\ndef test_slow():\n"
              "    open('test.pid.tmp', 'w').write(str(os.getpid()))\n"
              "    os.rename('test.pid.tmp', 'test.pid')\n"
              "    time.sleep(60)\n");
    dir.write("api_tests/test_after.py", "def test_after():\n    open('api_ran', 'w').close()\n");
    const fs::path root = fs::canonical(dir.path());
    const pid_t job = start_job({testing::vxl_binary(), "run"}, root, root / "vxl.log");
    ASSERT_GT(job, 0);
    // Whatever fails below, nothing of the job outlives the test.
    const JobGuard guard{job};

    // The UI layer's pytest is asleep in the test; then Ctrl-C reaches the whole job.
    ASSERT_TRUE(appears_within(root / "test.pid", std::chrono::seconds(30))) << files::read_text_file(root / "vxl.log");
    const pid_t test_pid = std::stoi(files::read_text_file(root / "test.pid"));
    const auto interrupted = std::chrono::steady_clock::now();
    // A negative pid addresses the whole process group, as a terminal does for Ctrl-C.
    ASSERT_EQ(::kill(-job, SIGINT), 0);

    const std::optional<int> status = wait_for(job, std::chrono::seconds(20));
    ASSERT_TRUE(status) << "vxl did not return";
    // The test sleeps for 60 seconds, so returning within 10 means it was cut short. The wait
    // above allows 20, which lets a slow ending be reported separately from one that never comes.
    EXPECT_LT(std::chrono::steady_clock::now() - interrupted, std::chrono::seconds(10));
    const std::string log = files::read_text_file(root / "vxl.log");
    ASSERT_TRUE(WIFEXITED(*status)) << log;
    // 130 is 128 plus 2, the number of SIGINT. The WIFEXITED check before it matters: vxl must
    // exit with this status itself and not be killed by the signal.
    EXPECT_EQ(WEXITSTATUS(*status), 130) << log;
    EXPECT_NE(log.find("Interrupted (SIGINT): the run stopped; no further layer ran and no report was written\n"),
              std::string::npos)
        << log;
    EXPECT_FALSE(fs::exists(root / "api_ran")) << "no layer runs after Ctrl-C";
    EXPECT_FALSE(fs::exists(root / "reports"));
    // The test's process is gone, and nothing of the job is left.
    EXPECT_EQ(::kill(test_pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    EXPECT_EQ(::kill(-job, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

// A layer step that holds the run: it starts a helper of its own, deaf to every stop signal
// (only the group kill ends it), writes "<helper pid> <own pid>" to pids, then sleeps.
constexpr std::string_view SLOW_STEP = R"(import os, subprocess, sys, time


def hold(root):
    helper = subprocess.Popen([sys.executable, '-c', """
import os, signal, time
for sig in (signal.SIGHUP, signal.SIGINT, signal.SIGTERM):
    signal.signal(sig, signal.SIG_IGN)
open('helper.pid', 'w').write(str(os.getpid()))
time.sleep(60)
"""], cwd=root)
    while not os.path.exists(os.path.join(root, 'helper.pid')):
        time.sleep(0.01)
    with open(os.path.join(root, 'pids.tmp'), 'w') as handle:
        handle.write(f'{helper.pid} {os.getpid()}')
    os.rename(os.path.join(root, 'pids.tmp'), os.path.join(root, 'pids'))
    time.sleep(60)


if __name__ == '__main__':
    hold(os.getcwd())
)";

// Puts the working directory on the import path so that the test can use hold from slow_step.py in
// the project's root. The login step runs the same file as a script, so all holders behave alike.
constexpr std::string_view SLOW_TEST = "import os, sys\nsys.path.insert(0, os.getcwd())\nfrom slow_step import hold\n\n\n"
                                       "def test_slow():\n    hold(os.getcwd())\n";

TEST(RunCommand, StopSignalToVxlAloneStopsTheLayerAndEndsTheRun) {
    struct Row {
        std::string name;
        int sig;
        std::string holder;  // "login", "ui" or "api"
    };
    const std::vector<Row> table = {
        {"SIGTERM during the UI tests (CI abort, timeout)", SIGTERM, "ui"},
        {"SIGINT during the API tests", SIGINT, "api"},
        {"SIGTERM during the UI login step", SIGTERM, "login"},
        {"SIGHUP during the UI tests", SIGHUP, "ui"},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        std::string config = "name: x\n";
        // Only this row configures a login command; there slow_step.py holds the run before any UI
        // test starts, and both layers get the fast test.
        if (row.holder == "login") {
            config += fmt::format("ui:\n  login:\n    command: [\"{}\", slow_step.py]\n", VEXLORIN_TEST_PYTHON);
        }
        dir.write("vexlo.yaml", config);
        dir.write("slow_step.py", SLOW_STEP);
        // Holds a single pair of braces, so "ui" yields open('ui_ran', 'w'). The marker file it
        // leaves tells whether that layer's test ran. fmt::runtime is needed because the format
        // string is not a compile-time constant.
        const std::string marks = "import os\n\n\ndef test_fast():\n    open('{}_ran', 'w').close()\n";
        dir.write("webui_tests/tests/test_ui.py", row.holder == "ui" ? std::string(SLOW_TEST) : fmt::format(fmt::runtime(marks), "ui"));
        dir.write("api_tests/test_api.py", row.holder == "api" ? std::string(SLOW_TEST) : fmt::format(fmt::runtime(marks), "api"));
        const fs::path root = fs::canonical(dir.path());
        const pid_t job = start_job({testing::vxl_binary(), "run"}, root, root / "vxl.log");
        ASSERT_GT(job, 0);
        const JobGuard guard{job};

        // hold writes pids only after helper.pid exists, and the helper creates that file after it
        // has set its signals to be ignored. Once pids appears, the helper is therefore already
        // deaf to the signal sent below.
        ASSERT_TRUE(appears_within(root / "pids", std::chrono::seconds(30))) << files::read_text_file(root / "vxl.log");
        int helper = 0, holder = 0;
        std::istringstream(files::read_text_file(root / "pids")) >> helper >> holder;
        const auto signalled = std::chrono::steady_clock::now();
        ASSERT_EQ(::kill(job, row.sig), 0) << "to vxl alone, not its group";

        const std::optional<int> status = wait_for(job, std::chrono::seconds(30));
        ASSERT_TRUE(status) << "vxl did not return";
        EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(15));
        const std::string log = files::read_text_file(root / "vxl.log");
        ASSERT_TRUE(WIFEXITED(*status)) << log;
        // 128 plus the signal's number: SIGHUP gives 129, SIGINT 130 and SIGTERM 143.
        EXPECT_EQ(WEXITSTATUS(*status), 128 + row.sig) << log;
        EXPECT_NE(log.find(fmt::format("Interrupted ({}): the run stopped; no further layer ran and no report was written\n",
                                       process::signal_name(row.sig))),
                  std::string::npos)
            << log;
        // Nothing of the layer is left to write into the ended run, and nothing ran after it.
        EXPECT_TRUE(testing::gone_within(holder, std::chrono::seconds(5))) << "the layer's process outlived vxl";
        // The helper is a child of the layer's process, not of vxl, so once orphaned it is reaped
        // by whichever process adopts it. That may happen shortly after vxl has returned, hence
        // the grace period.
        EXPECT_TRUE(testing::gone_within(helper, std::chrono::seconds(5))) << "the layer's helper outlived vxl";
        EXPECT_FALSE(fs::exists(root / "reports"));
        EXPECT_FALSE(fs::exists(root / "api_ran"));
        if (row.holder == "login") {
            EXPECT_FALSE(fs::exists(root / "ui_ran")) << "the UI tests do not start after a stopped login step";
        }
        if (row.sig != SIGINT) {
            // Only pytest's own Ctrl-C handling writes a document, and that before vxl ends.
            for (const auto& entry : fs::recursive_directory_iterator(root / ".vexlorin")) {
                EXPECT_FALSE(entry.path().filename().string().ends_with("_results.json")) << entry.path();
            }
        }
    }
}

TEST(RunCommand, CrashedLayerNeverReadsAsGreen) {
    struct Row {
        std::string name;
        std::string test;
        std::vector<std::string> args;
        // What standard error must contain. The status shown there is the layer's, 128 plus the
        // signal's number, so SIGABRT gives 134 and SIGKILL 137; vxl itself exits with 1 in every
        // row.
        std::string status_line;
        std::string crash;  // how the report words the end
    };
    const std::vector<Row> table = {
        {"a test calls os.abort()", "import os\n\n\ndef test_abort():\n    os.abort()\n", {},
         "[api] crashed: its test run was ended by SIGABRT (exit status 134)\n", "测试进程被信号 6（SIGABRT）终止"},
        {"the test run is killed", "import os, signal\n\n\ndef test_killed():\n    os.kill(os.getpid(), signal.SIGKILL)\n",
         {}, "[api] crashed: its test run was ended by SIGKILL (exit status 137)\n", "测试进程被信号 9（SIGKILL）终止"},
        {"pytest stops at a usage error", "def test_ok():\n    pass\n", {"--api-arg=--no-such-option"},
         "[api] failed (exit status 4)\nWarning: the api layer wrote no results document in ",
         "测试进程以退出码 4 结束，未写出结果文件"},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        dir.write("vexlo.yaml", "name: x\n");
        dir.write("api_tests/test_api.py", row.test);
        std::vector<std::string> args = {"run"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        const CommandResult run = vxl(dir.path(), args);
        EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
        EXPECT_NE(run.err.find(row.status_line), std::string::npos) << run.err;
        const std::string page = files::read_text_file(line_value(run.out, "Combined report: "));
        // A crashed layer has no results to count and shows 0/0 with no failures, so the "bad"
        // class and the reason are what keep this card from looking like a clean run.
        EXPECT_NE(page.find(fmt::format("<div class=\"card bad\"><div class=\"title\">API 层</div><div class=\"nums\">"
                                        "<b>0/0</b>异常结束：{} · 跳过 0 · 0.0s</div></div>",
                                        row.crash)),
                  std::string::npos)
            << page;
        EXPECT_NE(page.find(fmt::format("<details><summary><span class=\"chip fail\">API 层</span> 测试进程异常结束</summary>"
                                        "<pre>{}；本层结果不完整，未列出的用例可能没有运行。</pre></details>",
                                        row.crash)),
                  std::string::npos)
            << page;
        // The two phrases say "no failed cases in this regression" and "all passed". Both could
        // follow from a failure count of zero, so neither may appear when a layer broke off.
        EXPECT_EQ(page.find("本次回归没有失败用例"), std::string::npos);
        EXPECT_EQ(page.find("全部通过"), std::string::npos);
    }
}

// Starts `argv` as the leader of a session of its own on a new pseudo-terminal, as a login
// shell runs a foreground job; returns its pid and the terminal's master end.
std::pair<pid_t, int> start_on_terminal(const std::vector<std::string>& argv, const fs::path& cwd) {
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process
    // itself.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return {-1, -1};
    // ptsname returns a pointer to a static buffer, so the name is copied at once, before the
    // fork.
    const std::string terminal = ::ptsname(master);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        // Opened after setsid, because only a session leader without a controlling terminal can
        // take this one over with TIOCSCTTY. Descriptors 0, 1 and 2 then all refer to it, as in an
        // interactive shell.
        const int fd = ::open(terminal.c_str(), O_RDWR);
        ::ioctl(fd, TIOCSCTTY, 0);
        for (int target : {0, 1, 2}) ::dup2(fd, target);
        ::close(master);
        exec_in(argv, cwd);
    }
    // The caller owns the master end and has to close it; on failure both values are -1, which the
    // caller's ASSERT_GT on the pid catches.
    return {pid, master};
}

TEST(RunCommand, ALayerReadingTheTerminalReadsEndOfFileInsteadOfStopping) {
    TempDir dir;
    dir.write("vexlo.yaml", "name: x\n");
    // The process group is recorded before input() is called, so the guard below can find the
    // layer even if it gets stuck on that read.
    dir.write("api_tests/test_read.py", "import os\n\n\ndef test_reads():\n"
                                        "    open('layer.pgid', 'w').write(str(os.getpgid(0)))\n    input()\n");
    const fs::path root = fs::canonical(dir.path());
    // "-s" turns off pytest's capturing, which would otherwise put its own object in place of
    // standard input; only then does input() read what vxl gave the layer.
    const auto [job, master] = start_on_terminal({testing::vxl_binary(), "run", "--no-report", "--api-arg=-s"}, root);
    ASSERT_GT(job, 0);
    const JobGuard guard{job};
    // A layer stopped by the terminal (SIGTTIN) would hold the run: its group is ended here.
    struct LayerGuard {
        fs::path pgid_file;
        ~LayerGuard() {
            // The layer may be in a group other than the job's, which JobGuard's kill would not
            // reach, so the recorded group is signalled separately. Without the file the test
            // never got as far as reading, and there is nothing to end.
            if (fs::exists(pgid_file)) ::kill(-std::stoi(files::read_text_file(pgid_file)), SIGKILL);
        }
    } layer_guard{root / "layer.pgid"};

    const std::optional<int> status = wait_for(job, std::chrono::seconds(20));
    std::string screen;
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    char buffer[4096];
    // The master is non-blocking by now, so the loop ends when the buffered output is used up
    // instead of waiting for more. It runs before the assertions so that their messages can show
    // the screen, even after a hang.
    for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) screen.append(buffer, static_cast<std::size_t>(n));
    ::close(master);
    ASSERT_TRUE(status) << "the run hangs on a layer that reads the terminal\n" << screen;
    ASSERT_TRUE(WIFEXITED(*status)) << screen;
    // The end of file makes input() raise EOFError, which fails the test and with it the run; the
    // status shows that vxl went on to its normal end.
    EXPECT_EQ(WEXITSTATUS(*status), 1) << screen;
    EXPECT_NE(screen.find("EOFError"), std::string::npos) << screen;
}

}  // namespace
}  // namespace vexlorin
