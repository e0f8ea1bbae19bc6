#pragma once

#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <signal.h>

namespace vexlorin::process {

// Changes to the environment a child gets: set (value) or unset (nullopt).
using EnvChanges = std::map<std::string, std::optional<std::string>>;

// What `run` reads.
struct RunOptions {
    std::filesystem::path cwd;                          // empty: inherit
    EnvChanges env;
    std::optional<std::string> input;                   // fed on stdin, then closed
    bool capture_output = true;                         // false: inherit stdout/stderr
    std::optional<std::chrono::milliseconds> timeout;   // kill the child when exceeded
    bool merge_output = false;                          // stderr goes into `out`, in the order written
    bool null_stdin = false;                            // without `input`: stdin from /dev/null
};

// Where a started child's stdout and stderr go when no `output_path` is set.
enum class ChildOutput { discard, inherit };

// What `Child` reads.
struct ChildOptions {
    std::filesystem::path cwd;           // empty: inherit
    EnvChanges env;
    ChildOutput output = ChildOutput::discard;
    std::filesystem::path output_path;   // stdout and stderr appended to this file
    bool new_process_group = false;      // the child leads its own group, killed whole at the end
};

struct RunResult {
    int exit_code = -1;       // 128 + signal when killed by a signal
    bool timed_out = false;
    std::string out;
    std::string err;
};

// Runs `argv` (no shell; argv[0] looked up with find_executable when it has no slash) and
// waits. With a timeout the child gets its own process group, and the whole group is killed
// when the time passes, so a grandchild holding a pipe cannot keep the call waiting.
// Throws Error when the program cannot be started.
RunResult run(const std::vector<std::string>& argv, const RunOptions& options = {});

// A started child process; the destructor kills and reaps it if still running. Its stdin is
// /dev/null; stdout/stderr go to `output_path` when set, else as `output` says.
class Child {
public:
    Child(const std::vector<std::string>& argv, const ChildOptions& options = {});
    ~Child();
    Child(Child&&) noexcept;
    Child& operator=(Child&&) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    int pid() const { return pid_; }
    // Waits for exit and returns the status (output is not captured for a started child).
    int wait();
    // Sends SIGTERM, then SIGKILL after `grace` (to its whole group when it leads one); returns
    // the status.
    int terminate(std::chrono::milliseconds grace = std::chrono::milliseconds(3000));
    bool running();

private:
    int pid_ = -1;
    int status_ = -1;
    bool is_group_leader_ = false;
};

// Blocks `signals` on this thread for its lifetime, so that they are taken with wait() or
// wait_for() instead of ending the program before its children are stopped. Signals still
// pending at destruction are dropped. Children started meanwhile get a clear mask.
class BlockedSignals {
public:
    explicit BlockedSignals(std::initializer_list<int> signals);
    ~BlockedSignals();
    BlockedSignals(const BlockedSignals&) = delete;
    BlockedSignals& operator=(const BlockedSignals&) = delete;

    // Waits for the next blocked signal and returns its number.
    int wait() const;
    // The same for at most `timeout`; nullopt when none came.
    std::optional<int> wait_for(std::chrono::milliseconds timeout) const;

private:
    sigset_t set_{};
    sigset_t old_{};
};

// Looks `name` up on PATH, absolute entries only, returning an executable regular file.
std::optional<std::filesystem::path> find_executable(const std::string& name);
// The same over an explicit PATH value (`path_list`, ':'-separated).
std::optional<std::filesystem::path> find_executable(const std::string& name,
                                                     std::string_view path_list);
// True when `path` names a regular file (symlinks followed) that we may execute.
bool is_executable_file(const std::filesystem::path& path);
// Path of the running executable (/proc/self/exe), empty when unknown.
std::filesystem::path current_executable();

}  // namespace vexlorin::process
