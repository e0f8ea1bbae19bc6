/*
 * Gives tests a scratch directory, a way to run child processes with captured output, and small
 * helpers for fixtures and text. A TempDir owns its folder from construction to destruction and
 * decides at the end, from the state of the running test, whether to delete it. run_command forks,
 * wires three pipes to the child and multiplexes them with poll until both outputs end;
 * commit_all_to_git is built on it and reads only the exit code.
 */
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

namespace vexlorin::testing {

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vxl-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs the string's own writable buffer,
    // and `path_` is taken only afterwards.
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    // Outside a running test, for example when a suite-wide fixture is torn down,
    // current_test_info() is null and the folder is removed whatever the results were.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    if (info != nullptr && info->result() != nullptr && info->result()->Failed()) {
        std::cerr << "test files kept in " << path_ << "\n";
        return;
    }
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(std::string_view relative, std::string_view content) const {
    auto full = path_ / std::filesystem::path(std::string(relative));
    std::filesystem::create_directories(full.parent_path());
    std::ofstream out(full, std::ios::binary);
    out << content;
    return full;
}

// A file that cannot be opened yields "", the same as an empty one; fixture_text throws instead.
std::string TempDir::read(std::string_view relative) const {
    std::ifstream in(path_ / std::filesystem::path(std::string(relative)), std::ios::binary);
    std::ostringstream buf;
    buf << in.rdbuf();
    return buf.str();
}

CommandResult run_command(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                          std::string_view input) {
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0 || pipe(err_pipe) != 0)
        throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        // The child must also drop its copy of in_pipe[1], or it would hold its own stdin open and
        // never see end of file.
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    // Unless the parent closes its copies of the write ends, the reads below never reach end of
    // file and the loop does not finish.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    // Feed stdin and drain both outputs together so a chatty child never blocks.
    CommandResult result;
    size_t written = 0;
    int in_fd = in_pipe[1];
    if (input.empty()) { close(in_fd); in_fd = -1; }
    else fcntl(in_fd, F_SETFL, O_NONBLOCK);
    bool out_open = true, err_open = true;
    char buf[65536];
    while (out_open || err_open) {
        pollfd fds[3];
        int n = 0;
        int out_idx = -1, err_idx = -1, in_idx = -1;
        if (out_open) { fds[n] = {out_pipe[0], POLLIN, 0}; out_idx = n++; }
        if (err_open) { fds[n] = {err_pipe[0], POLLIN, 0}; err_idx = n++; }
        if (in_fd >= 0) { fds[n] = {in_fd, POLLOUT, 0}; in_idx = n++; }
        if (poll(fds, n, -1) < 0) break;
        if (in_idx >= 0 && (fds[in_idx].revents & (POLLOUT | POLLERR | POLLHUP))) {
            // A pipe may take only part of the input, so `written` marks where the next round
            // resumes. Closing the descriptor once everything is sent is what gives the child its
            // end of file.
            ssize_t w = ::write(in_fd, input.data() + written, input.size() - written);
            if (w > 0) written += static_cast<size_t>(w);
            if (w < 0 || written == input.size()) { close(in_fd); in_fd = -1; }
        }
        if (out_idx >= 0 && fds[out_idx].revents) {
            ssize_t r = ::read(out_pipe[0], buf, sizeof buf);
            if (r > 0) result.out.append(buf, static_cast<size_t>(r)); else out_open = false;
        }
        if (err_idx >= 0 && fds[err_idx].revents) {
            ssize_t r = ::read(err_pipe[0], buf, sizeof buf);
            if (r > 0) result.err.append(buf, static_cast<size_t>(r)); else err_open = false;
        }
    }
    if (in_fd >= 0) close(in_fd);
    close(out_pipe[0]);
    close(err_pipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal reports 128 plus its number, as shells do: SIGKILL (9) gives 137.
    // 127 also stands for a failed chdir or exec.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

bool commit_all_to_git(const std::filesystem::path& dir) {
    const std::vector<std::vector<std::string>> steps = {
        {"git", "init", "-q"},
        {"git", "add", "."},
        {"git", "-c", "user.name=t", "-c", "user.email=t@example.com", "-c", "commit.gpgsign=false", "commit", "-qm",
         "fixture"},
    };
    for (const auto& step : steps) {
        if (run_command(step, dir).exit_code != 0) return false;
    }
    return true;
}

std::string vxl_binary() { return VXL_BINARY; }

std::string fixture_text(std::string_view relative) {
    const std::filesystem::path path = std::filesystem::path(VEXLORIN_SOURCE_DIR) / "tests" / "fixtures" / relative;
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("missing test fixture: " + path.string());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// With "Run directory: /tmp/a\nDone" and the label "Run directory: ", `start` is 15, the newline
// is at 21 and the result is the 6 characters "/tmp/a". Without a newline the count is huge and
// substr clamps it to the end of the text.
std::string line_value(const std::string& text, std::string_view label) {
    const std::size_t at = text.find(label);
    if (at == std::string::npos) return "";
    const std::size_t start = at + label.size();
    return text.substr(start, text.find('\n', start) - start);
}

}  // namespace vexlorin::testing
