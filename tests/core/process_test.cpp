/*
 * Drives real child processes through two interfaces: run, which starts a program, feeds and reads
 * it and returns a result, and Child, a handle that owns a running process. The children are small
 * shell or Python scripts whose output, exit status and timing reveal what happened. Many of them
 * start sleepers of 30 or 60 seconds, so a stop that missed part of a process group would show up
 * as a run that lasts too long or a pid that stays alive. Failures to start arrive as Error, and
 * stop signals as Interrupted.
 */
#include "core/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/errors.hpp"
#include "core/files.hpp"
#include "support/pid_watch.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>

#include <atomic>
#include <optional>
#include <thread>
#include <tuple>

namespace vexlorin::process {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

const std::string PYTHON = VEXLORIN_TEST_PYTHON;

// Starts from default RunOptions and lets a callable change them, so a test can name the fields it
// cares about inside the call to run.
template <class F>
RunOptions options(F&& set) {
    RunOptions o;
    set(o);
    return o;
}

std::string expect_start_error(const std::vector<std::string>& argv,
                               const RunOptions& options = {}) {
    try {
        run(argv, options);
    } catch (const Error& e) {
        return e.what();
    }
    // Reached when run did not throw. The failure is recorded without ending the test, and the
    // empty text then fails the caller's comparison as well.
    ADD_FAILURE() << "no error";
    return {};
}

TEST(ProcessRun, CapturesLargeOutputOnBothStreams) {
    // Fills stderr far past a pipe buffer before writing stdout: a reader of one stream at a
    // time would deadlock.
    auto r = run({PYTHON, "-c",
                  "import sys\n"
                  "sys.stderr.write('e' * 3000000); sys.stderr.flush()\n"
                  "sys.stdout.write('o' * 3000000); sys.stdout.flush()\n"
                  "sys.stderr.write('E')\n"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.out, std::string(3000000, 'o'));
    EXPECT_EQ(r.err, std::string(3000000, 'e') + "E");
}

TEST(ProcessRun, OutputPastItsLimitIsReadAndCounted) {
    // The limit holds for each stream separately: 300000 - 4 = 299996 bytes are dropped from
    // stdout and 10 - 4 = 6 from stderr. Exit code 0 means the child could write everything, so
    // the surplus has to be read and thrown away.
    auto r = run({PYTHON, "-c", "import sys\nsys.stdout.write('o' * 300000)\nsys.stderr.write('0123456789')\n"},
                 options([](RunOptions& o) { o.output_limit = 4; }));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "oooo");
    EXPECT_EQ(r.out_dropped, 299996U);
    EXPECT_EQ(r.err, "0123");
    EXPECT_EQ(r.err_dropped, 6U);
}

// A set stop flag ends the child's whole group, here a shell that started a sleeper.
TEST(ProcessRun, StopFlagEndsTheChildsGroup) {
    std::atomic<bool> stop{false};
    const auto started = std::chrono::steady_clock::now();
    // The flag is set while the options are being built, so it is already true when run begins.
    // The background sleep inherits the captured output, so ending the shell alone would leave the
    // pipes open for 30 seconds.
    auto r = run({"/bin/sh", "-c", "sleep 30 & echo started; wait"}, options([&](RunOptions& o) {
                     o.stop = &stop;
                     stop = true;
                 }));
    EXPECT_TRUE(r.stopped);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST(ProcessRun, FeedsLargeStdinWhileReading) {
    std::string input;
    // About 2.3 MB goes through cat, far more than the pipes hold. Writing all input before
    // reading would leave cat blocked on its output and the writer blocked on cat.
    for (int i = 0; i < 200000; ++i) input += "line " + std::to_string(i) + "\n";
    auto r = run({"cat"}, options([&](RunOptions& o) { o.input = input; }));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, input);
}

TEST(ProcessRun, ChildClosingStdinEarlyIsNoError) {
    // true exits without reading, and 8 MiB cannot fit in a pipe, so the writer is bound to meet a
    // closed one. That must count as the end of feeding, and SIGPIPE must not end the test
    // process.
    auto r = run({"true"}, options([&](RunOptions& o) { o.input = std::string(8 << 20, 'x'); }));
    EXPECT_EQ(r.exit_code, 0);
}

TEST(ProcessRun, ExitCodes) {
    // A child ended by a signal reports 128 plus its number, so 9 gives 137. "exit 134" and "kill
    // -6 $$" therefore share the code 134, and the signal field, 0 against 6, tells them apart.
    const std::tuple<std::string, int, int> cases[] = {{"exit 0", 0, 0},       {"exit 3", 3, 0},
                                                       {"exit 255", 255, 0},   {"exit 134", 134, 0},
                                                       {"kill -9 $$", 137, 9}, {"kill -15 $$", 143, 15},
                                                       {"kill -6 $$", 134, 6}};
    for (const auto& [script, code, signal] : cases) {
        SCOPED_TRACE(script);
        const RunResult result = run({"/bin/sh", "-c", script});
        EXPECT_EQ(result.exit_code, code);
        EXPECT_EQ(result.signal, signal);
    }
    EXPECT_EQ(signal_name(SIGABRT), "SIGABRT");
    EXPECT_EQ(signal_name(SIGTERM), "SIGTERM");
}

// The child, once a helper of its own (deaf to SIGINT and SIGTERM, its pid in helper.pid) is
// up, sends `sig` to us, as Ctrl-C, `kill` or `timeout` would, and sleeps.
std::string signalling_child(int sig, std::string_view setup) {
    // The helper writes its pid to helper.tmp and then renames it, so helper.pid appears with its
    // content complete. The child waits for that name before it signals, which guarantees that the
    // helper already ignores both signals when the stop arrives.
    return fmt::format(R"(import os, signal, subprocess, sys, time
{setup}
helper = subprocess.Popen([sys.executable, '-c', """
import os, signal, time
signal.signal(signal.SIGINT, signal.SIG_IGN)
signal.signal(signal.SIGTERM, signal.SIG_IGN)
open('helper.tmp', 'w').write(str(os.getpid()))
os.rename('helper.tmp', 'helper.pid')
time.sleep(60)
"""])
while not os.path.exists('helper.pid'):
    time.sleep(0.01)
os.kill(os.getppid(), {sig})
time.sleep(60)
)",
                       fmt::arg("setup", setup), fmt::arg("sig", sig));
}

TEST(ProcessRun, ForwardedStopSignalEndsTheChildsWholeGroup) {
    struct Row {
        std::string name;
        int sig;
        std::string setup;
        bool waits_out_the_grace;
    };
    const std::vector<Row> table = {
        {"SIGTERM ends the child", SIGTERM, "", false},
        {"Ctrl-C ends the child through its own handling", SIGINT, "", false},
        {"a child deaf to SIGTERM is killed after the grace", SIGTERM,
         "signal.signal(signal.SIGTERM, signal.SIG_IGN)", true},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const auto started = std::chrono::steady_clock::now();
        // Stays 0 if run returns normally, so the comparison after the try block fails too.
        int stopped_by = 0;
        try {
            // Captured output: the helper keeps the pipes open until the group is gone.
            run({PYTHON, "-c", signalling_child(row.sig, row.setup)},
                {.cwd = dir.path(), .timeout = 60s, .on_stop = OnStop::forward, .stop_grace = 700ms});
            ADD_FAILURE() << "not interrupted";
        } catch (const Interrupted& stop) {
            stopped_by = stop.signal();
            // The status follows the shell convention: 128 + 15 = 143 for SIGTERM and 128 + 2 =
            // 130 for SIGINT.
            EXPECT_EQ(stop.exit_status(), 128 + row.sig);
        }
        const auto elapsed = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(stopped_by, row.sig);
        EXPECT_LT(elapsed, 30s);
        // A child that ignores SIGTERM can end no sooner than the 700 ms grace. The other rows get
        // just the upper bound, which lies well below the 60 second sleep and timeout.
        if (row.waits_out_the_grace) {
            EXPECT_GE(elapsed, 700ms);
        }
        // An assertion, not an expectation, because the next line reads a pid from this file.
        ASSERT_TRUE(std::filesystem::exists(dir.path() / "helper.pid"));
        // The helper ignores SIGINT and SIGTERM, so it disappears early only if the whole group is
        // killed. It is not a direct child of the test, hence a bounded wait on its pid.
        EXPECT_TRUE(testing::gone_within(std::stoi(dir.read("helper.pid")), 5000ms)) << "the helper outlived the stop";
    }
}

TEST(ProcessRun, StopSignalHeldBackBeforehandStartsNoChild) {
    TempDir dir;
    // Must exist before the raise calls below: by default SIGTERM and SIGHUP would end the test
    // process itself.
    const StopSignals stop;
    EXPECT_NO_THROW(check_stop());
    const RunOptions forward{.on_stop = OnStop::forward};
    // With no signal waiting, a forwarding run behaves as usual and returns the child's own code.
    EXPECT_EQ(run({"/bin/sh", "-c", "exit 3"}, forward).exit_code, 3);

    ASSERT_EQ(::raise(SIGTERM), 0);
    try {
        // touch leaves a file behind if it runs at all, so the missing file later proves that no
        // child was started.
        run({"touch", (dir.path() / "ran").string()}, forward);
        ADD_FAILURE() << "not interrupted";
    } catch (const Interrupted& interrupted) {
        EXPECT_EQ(interrupted.signal(), SIGTERM);
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "ran"));

    // The SIGTERM was used up by the first Interrupted, so this round must report SIGHUP, 128 + 1
    // = 129. The last check_stop finds nothing, as a signal is reported once.
    ASSERT_EQ(::raise(SIGHUP), 0);
    try {
        check_stop();
        ADD_FAILURE() << "not interrupted";
    } catch (const Interrupted& interrupted) {
        EXPECT_EQ(interrupted.exit_status(), 129);
    }
    EXPECT_NO_THROW(check_stop());
}

TEST(ProcessRun, ArgumentsReachTheChildUntouched) {
    // printf repeats its format for each argument, so every "|" closes one of them. The empty last
    // argument shows as the second bar of "||", and $HOME and * would change if a shell stood in
    // between.
    auto r = run({"printf", "%s|", "a b", "$HOME", "*", "'q'", ""});
    EXPECT_EQ(r.out, "a b|$HOME|*|'q'||");
}

TEST(ProcessRun, TimeoutKillsChildAndItsGroup) {
    auto started = std::chrono::steady_clock::now();
    // The grandchild keeps stdout open; only killing the group ends the run.
    auto r = run({"/bin/sh", "-c", "echo started; sleep 30 & sleep 30"},
                 options([&](RunOptions& o) { o.timeout = 300ms; }));
    auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(r.timed_out);
    // 137 is 128 + 9, the code of a child ended by SIGKILL.
    EXPECT_EQ(r.exit_code, 137);
    EXPECT_LT(elapsed, 10s);
    EXPECT_GE(elapsed, 300ms);
}

TEST(ProcessRun, UncapturedOutputStillWaitsAndTimesOut) {
    // Without pipes there is no end of output to wait for, so both the exit code and the timeout
    // must come from watching the process itself.
    auto uncaptured = options([&](RunOptions& o) { o.capture_output = false; });
    EXPECT_EQ(run({"/bin/sh", "-c", "exit 4"}, uncaptured).exit_code, 4);
    uncaptured.timeout = 200ms;
    auto r = run({"sleep", "30"}, uncaptured);
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.exit_code, 137);
}

TEST(ProcessRun, FinishesBeforeTimeout) {
    auto r = run({"echo", "hi"}, options([&](RunOptions& o) { o.timeout = 20s; }));
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "hi\n");
}

TEST(ProcessRun, EnvironmentOverridesAndUnsets) {
    auto r = run({"/usr/bin/env"}, options([&](RunOptions& o) {
                     o.env = {{"VXL_TEST_SET", "a=b c"}, {"PATH", std::nullopt}};
                 }));
    // The program is named by its full path because PATH is unset here. The newlines around the
    // text make it match one whole line, including the second "=" and the space in the value.
    EXPECT_NE(r.out.find("\nVXL_TEST_SET=a=b c\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("\nPATH="), std::string::npos);
    // The search above needs a newline before PATH, so it would miss a first line. rfind with
    // position 0 tests just the start of the output.
    EXPECT_NE(r.out.rfind("PATH=", 0), 0u);
}

TEST(ProcessRun, RunsInWorkingDirectory) {
    TempDir dir;
    auto r = run({"pwd", "-P"}, options([&](RunOptions& o) { o.cwd = dir.path(); }));
    EXPECT_EQ(r.out, std::filesystem::canonical(dir.path()).string() + "\n");
}

TEST(ProcessRun, StartErrors) {
    EXPECT_EQ(expect_start_error({"vxl-no-such-program-x"}),
              "cannot start vxl-no-such-program-x: not found on PATH");
    EXPECT_EQ(expect_start_error({"/nonexistent/prog"}),
              "cannot start /nonexistent/prog: No such file or directory");
    // true itself can be found, so the message has to blame the directory and not the program.
    EXPECT_EQ(
        expect_start_error({"true"}, options([&](RunOptions& o) { o.cwd = "/nonexistent-dir-x"; })),
        "cannot start true: cannot change directory to /nonexistent-dir-x: No such file or "
        "directory");
    TempDir dir;
    // The file is written without execute permission, which makes the start fail although the path
    // exists.
    auto script = dir.write("script.sh", "#!/bin/sh\necho hi\n");
    EXPECT_EQ(expect_start_error({script.string()}),
              "cannot start " + script.string() + ": Permission denied");
    EXPECT_EQ(expect_start_error({}), "cannot start : empty command");
}

TEST(ProcessRun, PathOverrideDecidesLookup) {
    TempDir dir;
    auto tool = dir.write("bin/vxl-fake-tool", "#!/bin/sh\necho fake \"$@\"\n");
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    auto r = run({"vxl-fake-tool", "x"}, options([&](RunOptions& o) {
                     o.env = {{"PATH", (dir.path() / "bin").string() + ":/usr/bin:/bin"}};
                 }));
    EXPECT_EQ(r.out, "fake x\n");
}

TEST(ProcessRun, ARelativePathEntryIsNotSearched) {
    TempDir dir;
    auto rel_dir = dir.write("rel/vxl-tool", "#!/bin/sh\n");
    std::filesystem::permissions(rel_dir, std::filesystem::perms::owner_all);
    // A relative entry that names the directory from where the tests run.
    std::string relative = std::filesystem::relative(dir.path() / "rel").string();
    EXPECT_EQ(expect_start_error({"vxl-tool"}, options([&](RunOptions& o) {
                                     o.cwd = dir.path() / "rel";
                                     // The value splits into a relative directory, an empty entry,
                                     // which by convention means the current directory, and ".".
                                     // The last two name the child's working directory, where the
                                     // executable tool lies, so "not found" can only come from
                                     // skipping such entries.
                                     o.env = {{"PATH", relative + "::."}};
                                 })),
              "cannot start vxl-tool: not found on PATH");
}

// Opens a FIFO for reading without blocking, so a child can open it for writing.
struct Fifo {
    std::filesystem::path path;
    int fd = -1;
    explicit Fifo(const TempDir& dir) : path(dir.path() / "fifo") {
        if (mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
        fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    }
    ~Fifo() { close(fd); }
    // Blocks until `text` has arrived.
    std::string read_until(const std::string& text) const {
        std::string got;
        while (got.find(text) == std::string::npos) {
            pollfd p{fd, POLLIN, 0};
            // Gives up after 10 seconds without an event or on an error and returns what has
            // arrived so far, so a caller that depends on the text has to look for it in the
            // result.
            if (poll(&p, 1, 10000) <= 0) break;
            char buf[256];
            ssize_t n = read(fd, buf, sizeof buf);
            if (n > 0) got.append(buf, static_cast<std::size_t>(n));
        }
        return got;
    }
};

TEST(ProcessChild, WaitReturnsExitStatus) {
    Child child({"/bin/sh", "-c", "exit 5"});
    EXPECT_GT(child.pid(), 0);
    EXPECT_EQ(child.wait(), 5);
    EXPECT_FALSE(child.running());
    // The system hands out an exit status once, so a second wait must answer from the stored
    // value.
    EXPECT_EQ(child.wait(), 5);
}

TEST(ProcessChild, TerminateSendsSigterm) {
    TempDir dir;
    Fifo fifo(dir);
    Child child({"/bin/sh", "-c", "echo ready; exec sleep 30"},
                ChildOptions{.output_path = fifo.path});
    // Waiting for the marker makes sure the script is running before it is terminated. The
    // expected 143 is 128 + 15.
    EXPECT_NE(fifo.read_until("ready").find("ready"), std::string::npos);
    EXPECT_TRUE(child.running());
    EXPECT_EQ(child.terminate(), 143);
    EXPECT_FALSE(child.running());
}

TEST(ProcessChild, TerminateEscalatesToSigkill) {
    TempDir dir;
    Fifo fifo(dir);
    // An ignored signal stays ignored across exec, so sleep is deaf to SIGTERM too. The trap comes
    // before "ready", since a SIGTERM sent earlier would end the shell with 143 instead of 137.
    Child child({"/bin/sh", "-c", "trap '' TERM; echo ready; exec sleep 30"},
                ChildOptions{.output_path = fifo.path});
    fifo.read_until("ready");
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(child.terminate(200ms), 137);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);
}

TEST(ProcessChild, TerminateOfItsOwnGroupTakesWhatItStarted) {
    TempDir dir;
    Fifo fifo(dir);
    Child child({"/bin/sh", "-c", "sleep 30 & echo \"$!\"; echo ready; wait"},
                ChildOptions{.output_path = fifo.path, .own_group = true});
    // The text read is the sleeper's pid, a newline and "ready"; stoi stops at the newline. The
    // pid is printed first so that it has arrived once the marker is seen.
    const int sleeper = std::stoi(fifo.read_until("ready"));
    EXPECT_EQ(child.terminate(), 143);
    EXPECT_TRUE(testing::gone_within(sleeper, 5000ms));
}

TEST(ProcessChild, DestructorKillsAndReaps) {
    int pid;
    {
        Child child({"sleep", "30"});
        pid = child.pid();
        EXPECT_TRUE(child.running());
    }
    errno = 0;
    // Signal 0 delivers nothing and just tests whether the pid exists. A killed but unreaped child
    // would still exist, so ESRCH proves both steps.
    EXPECT_EQ(kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

TEST(ProcessChild, MovedChildOwnsTheProcess) {
    Child a({"/bin/sh", "-c", "exit 7"});
    Child b(std::move(a));
    // After the move the source holds no pid, which leaves one owner to wait for the process or
    // kill it.
    EXPECT_EQ(a.pid(), -1);
    EXPECT_EQ(b.wait(), 7);
}

TEST(ProcessChild, WritesOutputToFile) {
    TempDir dir;
    {
        Child child({"/bin/sh", "-c", "echo out; echo err >&2"},
                    ChildOptions{.output_path = dir.path() / "log.txt"});
        EXPECT_EQ(child.wait(), 0);
    }
    EXPECT_EQ(dir.read("log.txt"), "out\nerr\n");
}

// The parent-death signal reaches the child when the thread that started it ends.
TEST(ProcessChild, ParentDeathSignalWhenTheStartingThreadEnds) {
    std::optional<Child> child;
    // The Child lives outside the thread, so its destructor does not run when the thread ends. The
    // join makes sure the thread is gone before wait, and the status is then due to the signal,
    // not to the 30 second sleep.
    std::thread([&] { child.emplace(std::vector<std::string>{"sleep", "30"}, ChildOptions{.parent_death_signal = SIGTERM}); })
        .join();
    EXPECT_EQ(child->wait(), 128 + SIGTERM);
}

// A pipe as the child's stdin: the child sees its end once our end is closed.
TEST(ProcessChild, StdinFromAPipe) {
    int fds[2];
    // O_CLOEXEC keeps the child from inheriting the write end. If cat held a copy of it, its input
    // would not end when ours is closed.
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    files::Fd reader(fds[0]), writer(fds[1]);
    Child child({"/bin/cat"}, ChildOptions{.stdin_fd = reader.get()});
    // The child has its own copy as stdin by now, so ours can go. While writer is open cat keeps
    // waiting, which is why it must still be running on the next line.
    reader.reset();
    EXPECT_TRUE(child.running());
    writer.reset();
    EXPECT_EQ(child.wait(), 0);
}

TEST(ProcessChild, StartError) {
    try {
        Child child({"vxl-no-such-program-x"});
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "cannot start vxl-no-such-program-x: not found on PATH");
    }
}

}  // namespace
}  // namespace vexlorin::process
