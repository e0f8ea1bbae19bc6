/*
 * Checks that the UTF-8 set-up fills in two Python environment variables without overwriting
 * values already there, that child processes inherit them, and that text written afterwards
 * reaches a redirected stream as UTF-8 bytes. Tests that change the variables hold a guard,
 * because the environment is shared by the whole process. The stream test works in a forked child,
 * so the runner's own stdout and stderr stay as they were.
 */
#include "api/common/stdio.hpp"

#include "core/process.hpp"
#include "core/settings.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include <iostream>
#include <optional>
#include <sstream>
#include <string>

namespace vexlorin::stdio {
namespace {

// Saves the two variables and puts them back after the test.
class EnvGuard {
public:
    EnvGuard() : encoding_(settings::env("PYTHONIOENCODING")), utf8_(settings::env("PYTHONUTF8")) {}
    ~EnvGuard() {
        restore("PYTHONIOENCODING", encoding_);
        restore("PYTHONUTF8", utf8_);
    }
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

private:
    static void restore(const std::string& name, const std::optional<std::string>& value) {
        if (value) {
            settings::set_env(name, *value);
        } else {
            // A variable that was absent is removed, not set to empty, because the set-up treats
            // an empty value as present.
            settings::unset_env(name);
        }
    }
    std::optional<std::string> encoding_;
    std::optional<std::string> utf8_;
};

std::string child_environment() {
    const auto result = process::run({"/usr/bin/env"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return result.out;
}

TEST(ConfigureUtf8Stdio, SetsUnsetVariablesForChildren) {
    EnvGuard guard;
    settings::unset_env("PYTHONIOENCODING");
    settings::unset_env("PYTHONUTF8");
    configure_utf8_stdio();
    // The second call meets the values set by the first and must leave them alone.
    configure_utf8_stdio();
    EXPECT_EQ(settings::env("PYTHONIOENCODING"), "utf-8");
    EXPECT_EQ(settings::env("PYTHONUTF8"), "1");
    const std::string env = child_environment();
    // The line breaks on both sides make the match cover a whole line, so a longer name or value
    // does not count.
    EXPECT_NE(env.find("\nPYTHONIOENCODING=utf-8\n"), std::string::npos) << env;
    EXPECT_NE(env.find("\nPYTHONUTF8=1\n"), std::string::npos) << env;
}

TEST(ConfigureUtf8Stdio, KeepsExistingValuesIncludingEmpty) {
    EnvGuard guard;
    settings::set_env("PYTHONIOENCODING", "");
    settings::set_env("PYTHONUTF8", "0");
    configure_utf8_stdio();
    EXPECT_EQ(settings::env("PYTHONIOENCODING"), "");
    EXPECT_EQ(settings::env("PYTHONUTF8"), "0");
    const std::string env = child_environment();
    EXPECT_NE(env.find("\nPYTHONIOENCODING=\n"), std::string::npos) << env;
    EXPECT_NE(env.find("\nPYTHONUTF8=0\n"), std::string::npos) << env;
}

// Forks a child whose stdout and stderr are one pipe, runs the set-up there, writes Chinese
// text through both the C++ and the C layer and returns the bytes that arrived.
std::string child_output() {
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], 1);
        ::dup2(fds[1], 2);
        ::close(fds[0]);
        ::close(fds[1]);
        configure_utf8_stdio();
        // _exit flushes neither iostream nor stdio buffers, so each write is flushed by hand,
        // which also fixes their order in the pipe.
        std::cout << "<<名称 " << 1.5 << ">>" << std::flush;
        std::fprintf(stderr, "<<值 %.1f>>", 2.5);
        std::fflush(stderr);
        ::_exit(0);
    }
    ::close(fds[1]);
    // The parent's write end is closed by now; if it stayed open, read would never report end of
    // file and the loop would hang.
    std::string out;
    char buf[256];
    ssize_t n = 0;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return out;
}

TEST(ConfigureUtf8Stdio, RedirectedStreamsCarryUtf8Bytes) {
    EXPECT_EQ(child_output(), "<<\xE5\x90\x8D\xE7\xA7\xB0 1.5>><<\xE5\x80\xBC 2.5>>");
}

TEST(PrintError, WritesOneErrorLine) {
    std::ostringstream err;
    print_error(err, "数据库不存在: a.db");
    EXPECT_EQ(err.str(), "Error: 数据库不存在: a.db\n");
}

}  // namespace
}  // namespace vexlorin::stdio
