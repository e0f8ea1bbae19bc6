/*
 * Drives LocalWorkspace with real shell commands and compares the JSON result of each step with
 * the script, history and log it leaves on disk. A workspace has to be prepared before it
 * executes, which Fixture does on construction; later cases reopen the same directory with another
 * configuration. The remaining tests cover path containment, output truncation, file listings
 * ordered by modification time, and the numbering of run folders by next_run_dir.
 */
#include "ui/workspace.hpp"

#include "core/errors.hpp"
#include "core/process.hpp"
#include "support/saved_env.hpp"
#include "support/expect_error.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace vexlorin::workspace {
namespace {

namespace fs = std::filesystem;
using testing::SavedEnv;
using testing::TempDir;

// A prepared workspace in a temporary directory.
struct Fixture {
    // Members are initialised in declaration order: root needs dir, and with_dir, called while
    // workspace is built, needs root. Moving workspace up would read an unset path.
    TempDir dir;
    // The folder does not exist yet, so weakly_canonical resolves the part that does; expected
    // paths then match the resolved ones the workspace reports.
    fs::path root = fs::weakly_canonical(dir.path()) / "ws";
    LocalWorkspace workspace;
    explicit Fixture(WorkspaceConfig config = {}) : workspace(with_dir(std::move(config))) { workspace.prepare(Json::object()); }
    // Replaces only the output directory, so tests also use it to open a second workspace on the
    // same folder.
    WorkspaceConfig with_dir(WorkspaceConfig config) const {
        config.output_dir = root;
        return config;
    }
};

TEST(LocalWorkspace, FirstStepKeepsScriptHistoryAndLog) {
    Fixture f;
    const Json result = f.workspace.execute("  echo hi  ");
    // The surrounding blanks are trimmed and one newline is added before the script is saved.
    EXPECT_EQ(f.dir.read("ws/steps/step_0001.ps1"), "echo hi\n");
    EXPECT_EQ(f.dir.read("ws/command_history.ps1"), "# Step 1\necho hi\n\n");
    EXPECT_EQ(f.dir.read("ws/logs/step_0001.log"), "hi\n");
    EXPECT_EQ(result["success"], true);
    EXPECT_EQ(result["returncode"], 0);
    EXPECT_EQ(result["exception"], "");
    EXPECT_EQ(result["command_output"], "hi\n");
    EXPECT_EQ(result["log_path"], (f.root / "logs/step_0001.log").string());
    const std::vector<std::string> keys = {"success",  "returncode", "exception",         "command_output",
                                           "log_path", "workspace_files", "recent_screenshots"};
    std::vector<std::string> actual;
    for (const auto& [key, value] : result.items()) actual.push_back(key);
    // The comparison is ordered and the keys are not alphabetical, so Json has to keep insertion
    // order.
    EXPECT_EQ(actual, keys);
    const auto files = result["workspace_files"].get<std::vector<std::string>>();
    EXPECT_EQ(files.size(), 4u);  // task.json, history, script, log
    EXPECT_NE(std::find(files.begin(), files.end(), "logs/step_0001.log"), files.end());
}

TEST(LocalWorkspace, OutcomesOfCommands) {
    struct Case {
        const char* command;
        bool success;
        int returncode;
        std::string output;
    };
    // Both output streams arrive in one text in the order written. In the printf row CRLF and a
    // lone CR each become a newline, and byte 0xFF (octal 377), which is not valid UTF-8, becomes
    // U+FFFD, the bytes EF BF BD.
    const Case cases[] = {
        {"exit 3", false, 3, ""},
        {"echo out; echo err >&2; echo again", true, 0, "out\nerr\nagain\n"},
        {R"(printf 'a\r\nb\rc\377\n')", true, 0, "a\nb\nc\xEF\xBF\xBD\n"},
        {"cat; echo eof", true, 0, "eof\n"},  // standard input is the null device
        {"echo \"$WORKSPACE_DIR|$EXTRA\"", true, 0, "{ws}|extra\n"},
    };
    WorkspaceConfig config;
    // The workspace's own WORKSPACE_DIR wins over the configured one, while unrelated names pass
    // through.
    config.env = {{"WORKSPACE_DIR", "wrong"}, {"EXTRA", "extra"}};
    Fixture f(config);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const Json result = f.workspace.execute(c.command);
        std::string expected = c.output;
        // The root is known only at run time, so the table carries a `{ws}` mark that is replaced
        // here.
        if (auto at = expected.find("{ws}"); at != std::string::npos) expected.replace(at, 4, f.root.string());
        EXPECT_EQ(result["success"], c.success);
        EXPECT_EQ(result["returncode"], c.returncode);
        // A non-zero exit such as 3 clears `success` but is not an exception.
        EXPECT_EQ(result["exception"], "");
        EXPECT_EQ(result["command_output"], expected);
    }
    EXPECT_EQ(f.workspace.execute("echo $PELLORY_TASK_JSON")["command_output"], (f.root / "task.json").string() + "\n");
}

TEST(LocalWorkspace, CommandsRunInTheSystemShell) {
    Fixture f;
    EXPECT_EQ(f.workspace.execute("echo $0")["command_output"], "/bin/sh\n");
    // Commands whose output differs between shells print what /bin/sh itself prints.
    for (const char* command : {"echo -e 'a\\tb'", "echo ${BASH_VERSION:-none}"}) {
        SCOPED_TRACE(command);
        const process::RunResult direct = process::run({"/bin/sh", "-c", command});
        EXPECT_EQ(f.workspace.execute(command)["command_output"], direct.out);
    }
}

TEST(LocalWorkspace, TimeLimitKillsTheWholeCommand) {
    WorkspaceConfig config;
    config.command_timeout_seconds = 1;
    Fixture f(config);
    // In the second command the shell exits at once, but the background sleep keeps the pipe's
    // write end open, so waiting for end of file would take the full 20 seconds.
    const char* commands[] = {"echo before; sleep 20", "sleep 20 & echo started"};  // the second leaves a child on the pipe
    for (const char* command : commands) {
        SCOPED_TRACE(command);
        const auto started = std::chrono::steady_clock::now();
        const Json result = f.workspace.execute(command);
        // Six seconds leaves slack above the one-second limit and stays far below the 20-second
        // sleeps.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(6));
        EXPECT_EQ(result["success"], false);
        EXPECT_EQ(result["returncode"], -1);
        EXPECT_NE(result["exception"], "");
        // The first letter tells the commands apart: `echo before` starts with e, `sleep 20 &`
        // does not. Output printed before the kill must survive it.
        EXPECT_NE(result["command_output"].get<std::string>().find(command[0] == 'e' ? "before" : "started"),
                  std::string::npos);
    }
    EXPECT_EQ(f.dir.read("ws/logs/step_0001.log"), "before\n");
}

TEST(LocalWorkspace, WorkingDirectoryStaysInside) {
    Fixture f;
    fs::create_directories(f.root / "sub");
    // Shares the text prefix `ws` with the root, so a containment check on plain strings would
    // wrongly accept it.
    fs::create_directories(f.dir.path() / "ws-other");
    // Lies inside the workspace by name but leads to its parent, so links must be resolved before
    // the check.
    fs::create_symlink(f.dir.path(), f.root / "escape");
    EXPECT_EQ(f.workspace.resolve_cwd(std::nullopt), f.root);
    EXPECT_EQ(f.workspace.resolve_cwd(fs::path("")), f.root);
    EXPECT_EQ(f.workspace.resolve_cwd(fs::path(".")), f.root);
    EXPECT_EQ(f.workspace.resolve_cwd(f.root), f.root);
    EXPECT_EQ(f.workspace.resolve_cwd(fs::path("sub/../sub")), f.root / "sub");
    const std::pair<fs::path, fs::path> outside[] = {
        {"..", f.root.parent_path()},
        {f.root.parent_path() / "ws-other", f.root.parent_path() / "ws-other"},
        {"escape", f.root.parent_path()},
    };
    for (const auto& [given, shown] : outside) {
        SCOPED_TRACE(given.string());
        // Not every compiler lets a lambda capture a structured binding, hence the named copy.
        const fs::path cwd = given;
        testing::expect_error<InvalidInput>([&] { f.workspace.resolve_cwd(cwd); },
                                            "command cwd must stay inside workspace: " + shown.string());
    }
    // Inside execute the step is taken and recorded, but nothing runs and no log is written.
    EXPECT_THROW(f.workspace.execute("echo no", fs::path("..")), InvalidInput);
    EXPECT_EQ(f.dir.read("ws/steps/step_0001.ps1"), "echo no\n");
    EXPECT_FALSE(fs::exists(f.root / "logs/step_0001.log"));

    // A missing folder inside the workspace is a failed step, not an exception: it returns -1 and
    // writes an empty log. It is step 2 because the rejected step used up number 1.
    const Json missing = f.workspace.execute("pwd", fs::path("sub/missing"));
    EXPECT_EQ(missing["returncode"], -1);
    EXPECT_EQ(missing["success"], false);
    EXPECT_NE(missing["exception"], "");
    EXPECT_EQ(f.dir.read("ws/logs/step_0002.log"), "");
    EXPECT_EQ(f.workspace.execute("pwd", fs::path("sub"))["command_output"], (f.root / "sub").string() + "\n");
}

TEST(LocalWorkspace, StepNumbersScriptKindsAndLaterTasks) {
    WorkspaceConfig config;
    config.shell = "pwsh";
    Fixture f(config);
    for (int i = 0; i < 10; ++i) f.workspace.execute(fmt::format("echo {}", i));
    // Under `pwsh` the scripts end in .sh, while the history file keeps its .ps1 name. The loop
    // counts from 0, so step 10 echoes 9.
    EXPECT_EQ(f.dir.read("ws/steps/step_0010.sh"), "echo 9\n");
    EXPECT_NE(f.dir.read("ws/command_history.ps1").find("# Step 10\necho 9\n\n"), std::string::npos);

    // A second task on the same directory, also through a new object, goes on numbering.
    config.shell = "PowerShell";
    LocalWorkspace again(f.with_dir(config));
    again.prepare(Json{{"task", 2}});
    again.execute("echo second");
    EXPECT_EQ(f.dir.read("ws/steps/step_0011.ps1"), "echo second\n");
    EXPECT_EQ(f.dir.read("ws/steps/step_0001.sh"), "echo 0\n");
    EXPECT_EQ(f.dir.read("ws/logs/step_0001.log"), "0\n");

    // Without prepare the directories are missing: the file error reaches the caller.
    TempDir empty;
    LocalWorkspace unprepared(WorkspaceConfig{.output_dir = empty.path() / "none"});
    EXPECT_THROW(unprepared.execute("echo x"), FileError);
}

TEST(LocalWorkspace, TaskMetadataIsAsciiJsonWithoutNewline) {
    Fixture f;
    EXPECT_EQ(f.dir.read("ws/task.json"), "{}");
    f.workspace.prepare(Json::parse(R"({"目标": "登录 😀", "steps": [1, 2.5], "ok": true})"));
    EXPECT_EQ(f.dir.read("ws/task.json"),
              "{\n  \"\\u76ee\\u6807\": \"\\u767b\\u5f55 \\ud83d\\ude00\",\n  \"steps\": [\n    1,\n    2.5\n  ],\n"
              "  \"ok\": true\n}");
}

TEST(LocalWorkspace, TruncationCountsCodePoints) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // With a limit of 5, exactly five characters pass unchanged. The third text has 7 code points
    // in 21 bytes, so 5 stay and 2 are reported omitted; counting bytes would give other numbers.
    const Case cases[] = {
        {"abcde", "abcde"},
        {"abcdef", "abcde\n\n... [1 characters omitted]"},
        {"你好世界你好吗", "你好世界你\n\n... [2 characters omitted]"},
        {"", ""},
    };
    LocalWorkspace workspace(WorkspaceConfig{.output_truncation_chars = 5});
    for (const auto& c : cases) EXPECT_EQ(workspace._truncate(c.text), c.expected);
}

TEST(LocalWorkspace, ListingsNewestFirstWithinTheirLimits) {
    WorkspaceConfig config;
    config.recent_files_limit = 3;
    Fixture f(config);
    const auto now = fs::file_time_type::clock::now();
    // Sets the age in hours explicitly, since files written moments apart could share a timestamp
    // and make the order random.
    auto touch = [&](const std::string& relative, int age) {
        f.dir.write("ws/" + relative, "x");
        fs::last_write_time(f.root / relative, now - std::chrono::hours(age));
    };
    for (int i = 0; i < 12; ++i) touch(fmt::format("screenshots/s{:02d}.png", i), 100 + i);
    touch("screenshots/deep/shot.PNG", 1);
    touch("screenshots/anim.gif", 0);
    touch("elsewhere.png", 0);
    // Fixture has just written task.json, which would otherwise rank among the newest; 500 hours
    // makes it the oldest. No step has run, so the history file may be absent.
    for (const char* old : {"task.json", "command_history.ps1"}) {
        if (fs::exists(f.root / old)) fs::last_write_time(f.root / old, now - std::chrono::hours(500));
    }
    // The first two tie at age 0 and are expected in path order.
    EXPECT_EQ(f.workspace.recent_files(),
              (std::vector<std::string>{"elsewhere.png", "screenshots/anim.gif", "screenshots/deep/shot.PNG"}));
    // Screenshots have their own cap of 10, apart from the file limit of 3. The .gif and the image
    // outside the folder do not count, the upper-case .PNG does: that one plus s00 to s08 makes
    // ten.
    const auto shots = f.workspace.recent_screenshots();
    ASSERT_EQ(shots.size(), 10u);
    EXPECT_EQ(shots.front(), "screenshots/deep/shot.PNG");
    EXPECT_EQ(shots.back(), "screenshots/s08.png");

    LocalWorkspace none(f.with_dir(WorkspaceConfig{.recent_files_limit = 0}));
    EXPECT_TRUE(none.recent_files().empty());
    // A negative limit drops that many entries from the old end, so -1 leaves 15 of 16.
    LocalWorkspace all_but_oldest(f.with_dir(WorkspaceConfig{.recent_files_limit = -1}));
    const auto most = all_but_oldest.recent_files();
    EXPECT_EQ(most.size(), 15u);  // 16 files, the oldest (task.json) dropped
    EXPECT_EQ(std::find(most.begin(), most.end(), "task.json"), most.end());
}

TEST(LocalWorkspace, HomeIsExpandedInTheOutputDirectory) {
    SavedEnv saved("HOME");
    TempDir home;
    settings::set_env("HOME", home.path().string());
    LocalWorkspace workspace(WorkspaceConfig{.output_dir = "~/runs/a"});
    // The configuration keeps the expanded path as it is, whereas workspace_dir also resolves
    // links, so the two can differ where the temporary folder is reached through one.
    EXPECT_EQ(workspace.config().output_dir, home.path() / "runs/a");
    EXPECT_EQ(workspace.workspace_dir(), fs::weakly_canonical(home.path()) / "runs/a");
    EXPECT_EQ(workspace.command_history_path().filename(), "command_history.ps1");
}

TEST(NextRunDir, NumbersAfterTheHighestRunFolder) {
    struct Case {
        std::vector<std::string> dirs;
        std::vector<std::string> files;
        std::string expected;
    };
    // Only folders named `run_` plus digits count, so in the second row 7 is the highest: run_01a,
    // Run_002 and the file run_050 are ignored. Numbers compare by value, putting 10 above 9, and
    // three digits are a minimum width, so 999 leads to run_1000.
    const Case cases[] = {
        {{}, {}, "run_001"},
        {{"run_001", "run_007", "run_01a", "Run_002"}, {"run_050"}, "run_008"},
        {{"run_9", "run_010"}, {}, "run_011"},
        {{"run_999"}, {}, "run_1000"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        for (const auto& d : c.dirs) fs::create_directories(dir.path() / "final_runs" / d);
        for (const auto& file : c.files) dir.write("final_runs/" + file, "");
        const fs::path next = next_run_dir(dir.path());
        EXPECT_EQ(next, dir.path() / "final_runs" / c.expected);
        // The new path is only returned, not created, but its parent final_runs is made even when
        // it was missing, as in the first row.
        EXPECT_FALSE(fs::exists(next));
        EXPECT_TRUE(fs::is_directory(dir.path() / "final_runs"));
    }
}

}  // namespace
}  // namespace vexlorin::workspace
