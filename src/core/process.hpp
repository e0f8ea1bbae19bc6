#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <exception>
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

// The signals that ask a command to stop: Ctrl-C, `kill` or `timeout`, a closed terminal.
inline constexpr std::array<int, 3> STOP_SIGNALS = {SIGINT, SIGTERM, SIGHUP};

// What a stop signal that reaches us does to a child of `run`.
enum class OnStop {
    take_effect,  // the usual action on us; the child only sees it when it shares our group
    forward,      // passed on to the child's own process group, which gets `stop_grace` to end
                  // before SIGKILL; then `run` throws Interrupted
};

// What `run` reads.
struct RunOptions {
    std::filesystem::path cwd;                          // empty: inherit
    EnvChanges env;
    std::optional<std::string> input;                   // fed on stdin, then closed
    bool capture_output = true;                         // false: inherit stdout/stderr
    std::optional<std::chrono::milliseconds> timeout;   // kill the child when exceeded
    bool merge_output = false;                          // stderr goes into `out`, in the order written
    bool null_stdin = false;                            // without `input`: stdin from /dev/null
    OnStop on_stop = OnStop::take_effect;
    std::chrono::milliseconds stop_grace{10000};        // with OnStop::forward
    // Checked while the child runs: once true, the child's group is killed and `run` returns
    // with `stopped` set. The child gets its own process group.
    const std::atomic<bool>* stop = nullptr;
    std::optional<std::size_t> output_limit;            // bytes kept of each of out and err; the rest is read and counted
};

// Where a started child's stdout and stderr go when no `output_path` is set.
enum class ChildOutput { discard, inherit };

// What `Child` reads.
struct ChildOptions {
    std::filesystem::path cwd;           // empty: inherit
    EnvChanges env;
    ChildOutput output = ChildOutput::discard;
    std::filesystem::path output_path;   // stdout and stderr appended to this file
    bool own_group = false;              // its own process group: `terminate` stops the whole group
    int stdin_fd = -1;                   // the child's stdin (left open here); -1: /dev/null
    int parent_death_signal = 0;         // sent to the child when the thread that started it ends
};

struct RunResult {
    int exit_code = -1;       // 128 + signal when killed by a signal
    int signal = 0;           // the signal that ended the child, 0 when it exited
    bool timed_out = false;
    bool stopped = false;     // ended through RunOptions::stop
    std::string out;
    std::string err;
    std::size_t out_dropped = 0;  // bytes past RunOptions::output_limit
    std::size_t err_dropped = 0;
};

// A stop signal ended the work once the children it reached were stopped; the command exits
// with 128 + `signal()` (130 for SIGINT, 143 for SIGTERM).
class Interrupted : public std::exception {
public:
    explicit Interrupted(int signal) : signal_(signal) {}
    int signal() const { return signal_; }
    int exit_status() const { return 128 + signal_; }
    const char* what() const noexcept override { return "interrupted"; }

private:
    int signal_;
};

// Runs `argv` (no shell; argv[0] looked up with find_executable when it has no slash) and
// waits. With a timeout or OnStop::forward the child gets its own process group; the whole
// group is killed when the time passes, so a grandchild holding a pipe cannot keep the call
// waiting. With OnStop::forward a stop signal (also one already held back by StopSignals) is
// sent to the group, the group is killed after `stop_grace` or once the child ended, and
// Interrupted is thrown; no child is started when the signal came before it.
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
    // Sends SIGTERM (to its group when it has its own), then SIGKILL after `grace`; returns
    // the status.
    int terminate(std::chrono::milliseconds grace = std::chrono::milliseconds(3000));
    bool running();

private:
    int pid_ = -1;
    int status_ = -1;
    bool own_group_ = false;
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

// Holds STOP_SIGNALS back for a command's whole run, so that one arriving between two
// children is taken by the next forwarding `run` or by `check_stop` instead of ending the
// program at once.
class StopSignals {
public:
    StopSignals() : blocked_{SIGINT, SIGTERM, SIGHUP} {}

private:
    BlockedSignals blocked_;
};

// Throws Interrupted when a stop signal held back by StopSignals is pending.
void check_stop();

// The name of signal `sig` ("SIGABRT"), or "signal N" when it has none.
std::string signal_name(int sig);

// Looks `name` up on settings::search_path() as executables::find_on_path does.
std::optional<std::filesystem::path> find_executable(const std::string& name);

}  // namespace vexlorin::process
