/*
 * Starts child processes with fork and execve, then either runs one to its end while moving its
 * input and output, or hands it to an owning object. Both ways share one spawn step, which returns
 * after exec has succeeded or throws with the child's own errno. The running loop waits in a
 * single poll on the pipes, a process descriptor and a signal descriptor, and checks its deadlines
 * between waits. Stop signals must be blocked before they can be collected here. A pid is reaped
 * once and its status remembered, because the number may be reused afterwards.
 */
#include "core/process.hpp"

#include "core/errors.hpp"
#include "core/executables.hpp"
#include "core/files.hpp"
#include "core/settings.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <set>
#include <utility>

extern char** environ;

namespace vexlorin::process {
namespace {

using Clock = std::chrono::steady_clock;
using files::Fd;

constexpr std::chrono::milliseconds STOP_CHECK{50};

struct Pipe {
    Fd read;
    Fd write;
};

Pipe make_pipe() {
    int fds[2];
    // Close-on-exec keeps these ends out of unrelated children; a stray copy of a write end would
    // hold back end of file. The dup2 in redirect clears the flag on the child's own copy.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw Error(fmt::format("pipe: {}", std::strerror(errno)));
    return {Fd(fds[0]), Fd(fds[1])};
}

// An exit with 3 gives 3, a death by SIGKILL (9) gives 137, and a status that is neither gives -1.
int status_to_code(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// How a reaped child ended: its exit code (128 + signal when killed) and the signal.
struct Ended {
    int code = -1;
    int signal = 0;
};

Ended ended(int status) { return {status_to_code(status), WIFSIGNALED(status) ? WTERMSIG(status) : 0}; }

Ended wait_ended(int pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        // An interrupted wait is repeated; another error, such as no such child, yields code -1
        // and signal 0.
        if (errno != EINTR) return {};
    }
    return ended(status);
}

int wait_blocking(int pid) { return wait_ended(pid).code; }

// Reaps `pid` if it has exited; how it ended, or nullopt while it runs.
std::optional<Ended> wait_ended_nohang(int pid) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == 0) return std::nullopt;
    // A failed wait counts as ended with code -1, so loops that poll for the exit do not go on
    // forever.
    if (r < 0) return Ended{};
    return ended(status);
}

std::optional<int> wait_nohang(int pid) {
    const auto end = wait_ended_nohang(pid);
    return end ? std::optional<int>(end->code) : std::nullopt;
}

sigset_t stop_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : STOP_SIGNALS) sigaddset(&set, sig);
    return set;
}

// A stop signal already pending (held back by the caller), taken; 0 when none.
int take_pending_stop() {
    const sigset_t set = stop_set();
    // A zero timeout makes this a check without waiting. It finds blocked signals; an unblocked
    // one would already have had its usual effect.
    timespec zero{};
    int sig = 0;
    while ((sig = sigtimedwait(&set, nullptr, &zero)) < 0 && errno == EINTR) {
    }
    return sig > 0 ? sig : 0;
}

// The descriptor becomes readable when the process exits, so poll can watch for that beside the
// pipes. Where the kernel lacks the call, the result is not open and callers fall back to short
// waits.
Fd open_pidfd(int pid) {
#ifdef SYS_pidfd_open
    return Fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#else
    (void)pid;
    return Fd();
#endif
}

// Waits for readability of `fds` up to `deadline`; a dead-line-less wait with no pidfd
// wakes every 20 ms so a polled child exit is seen.
int poll_until(std::vector<pollfd>& fds, std::optional<Clock::time_point> deadline,
               bool have_pidfd) {
    int timeout_ms = have_pidfd ? -1 : 20;
    if (deadline) {
        // Rounded up, since 0.4 ms cut down to 0 would make the caller spin until the deadline.
        // With no pidfd, 5000 ms left still waits 20, and 7 ms left waits 7.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
        left = std::max<long long>(left, 0);
        timeout_ms = timeout_ms < 0 ? static_cast<int>(left)
                                    : std::min(timeout_ms, static_cast<int>(left));
    }
    int r = ::poll(fds.data(), fds.size(), timeout_ms);
    // An interrupted poll counts as nothing ready; the callers' loops then look at their deadlines
    // and poll again.
    return r < 0 && errno == EINTR ? 0 : r;
}

// Writes to a pipe with SIGPIPE held back, so a child that closed its stdin early gives
// EPIPE instead of killing us.
ssize_t write_no_sigpipe(int fd, const char* data, std::size_t size) {
    sigset_t pipe_set, old_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    // A SIGPIPE that was pending before the write belongs to someone else and is left in place.
    bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
    ssize_t n = ::write(fd, data, size);
    int saved = errno;
    // The signal raised by this write is taken before the old mask returns, or it would be
    // delivered at that moment. The write's errno is put back at the end because the caller tests
    // it.
    if (n < 0 && saved == EPIPE && !was_pending) {
        timespec zero{0, 0};
        while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
    errno = saved;
    return n;
}

// The pointers borrow from `strings`, which must stay alive and unchanged until exec. The closing
// null is the end mark execve expects.
std::vector<char*> c_strings(std::vector<std::string>& strings) {
    std::vector<char*> out;
    out.reserve(strings.size() + 1);
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Inherited entries that `changes` names are left out first and the new values appended after, so
// a changed name does not appear twice. A name mapped to nullopt is dropped and not added back.
std::vector<std::string> child_environment(const EnvChanges& changes) {
    std::vector<std::string> env;
    std::set<std::string> overridden;
    for (const auto& [name, value] : changes) overridden.insert(name);
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        std::string_view entry(*e);
        auto eq = entry.find('=');
        std::string name(entry.substr(0, eq));
        if (overridden.count(name) == 0) env.emplace_back(entry);
    }
    for (const auto& [name, value] : changes)
        if (value) env.push_back(name + "=" + *value);
    return env;
}

// Runs before the fork, so a missing program throws without a child being made. The child's PATH
// decides when `env` changes it, with the default path standing in when PATH is unset. A name with
// a slash is returned untouched, and as the child changes directory before execve, a relative one
// is taken from its new directory.
std::string resolve_program(const std::vector<std::string>& argv, const EnvChanges& env) {
    if (argv.empty() || argv[0].empty()) throw Error("cannot start : empty command");
    const std::string& name = argv[0];
    if (name.find('/') != std::string::npos) return name;
    std::optional<std::filesystem::path> found;
    auto path_override = env.find("PATH");
    if (path_override != env.end()) {
        found = executables::find_on_path(name, path_override->second.value_or(std::string(executables::DEFAULT_PATH)));
    } else {
        found = find_executable(name);
    }
    if (!found) throw Error(fmt::format("cannot start {}: not found on PATH", name));
    return found->string();
}

// Where a failed child stopped; sent back with errno on the error pipe.
enum class Stage : int { chdir = 1, exec = 2, redirect = 3 };

// The descriptors are borrowed: the caller keeps them open until spawn returns and closes them
// itself.
struct ChildSetup {
    int stdin_fd = -1;   // -1: inherit
    int stdout_fd = -1;
    int stderr_fd = -1;
    bool new_process_group = false;
    int parent_death_signal = 0;
};

// Moves `fd` onto `target` in the child; dup2 onto itself would keep FD_CLOEXEC.
bool redirect(int fd, int target) {
    if (fd < 0) return true;
    if (fd == target) return ::fcntl(fd, F_SETFD, 0) == 0;
    return ::dup2(fd, target) >= 0;
}

// Runs in the forked child, where throwing would unwind a copy of the parent's stack. errno is
// stored before write can change it, and _exit skips the parent's exit handlers and buffered
// output.
[[noreturn]] void child_fail(int error_fd, Stage stage) {
    int report[2] = {static_cast<int>(stage), errno};
    ssize_t ignored = ::write(error_fd, report, sizeof report);
    (void)ignored;
    ::_exit(127);
}

// Forks and execs; throws Error when the child could not exec. Only async-signal-safe
// calls run between fork and exec.
int spawn(const std::vector<std::string>& argv, const std::filesystem::path& dir, const EnvChanges& changes,
          const ChildSetup& setup) {
    // Whatever allocates memory is done before the fork: another thread may hold the allocator's
    // lock at that moment, and the child's copy of the lock would stay locked.
    std::string program = resolve_program(argv, changes);
    std::vector<std::string> args(argv.begin(), argv.end());
    std::vector<std::string> env = child_environment(changes);
    std::vector<char*> c_args = c_strings(args);
    std::vector<char*> c_env = c_strings(env);
    std::string cwd = dir.string();
    Pipe error_pipe = make_pipe();

    const pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) throw Error(fmt::format("cannot start {}: {}", argv[0], std::strerror(errno)));
    if (pid == 0) {
        int error_fd = error_pipe.write.get();
        if (setup.parent_death_signal != 0) {
            ::prctl(PR_SET_PDEATHSIG, setup.parent_death_signal);
            // The parent may have ended before the signal was asked for.
            if (::getppid() != parent) ::_exit(128 + setup.parent_death_signal);
        }
        if (setup.new_process_group) ::setpgid(0, 0);
        // Blocked and ignored signals both carry over through exec. Without this reset, a child
        // started while stop signals are held back would not react to SIGTERM.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        ::signal(SIGXFSZ, SIG_DFL);
        if (!redirect(setup.stdin_fd, 0) || !redirect(setup.stdout_fd, 1) ||
            !redirect(setup.stderr_fd, 2))
            child_fail(error_fd, Stage::redirect);
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) child_fail(error_fd, Stage::chdir);
        ::execve(program.c_str(), c_args.data(), c_env.data());
        child_fail(error_fd, Stage::exec);
    }
    // Set on both sides so the group exists whichever process runs first. Once the child has
    // exec'd this call fails, which does no harm because the child made the group itself.
    if (setup.new_process_group) ::setpgid(pid, pid);
    // The parent's copy has to close first, or the read below would wait forever for end of file.
    error_pipe.write.reset();
    int report[2] = {0, 0};
    ssize_t n;
    do {
        n = ::read(error_pipe.read.get(), report, sizeof report);
    } while (n < 0 && errno == EINTR);
    // A successful exec closes the pipe and gives n == 0. Otherwise the child sent its stage and
    // errno: {1, ENOENT} becomes "cannot change directory to ...: No such file or directory". The
    // failed child is reaped before the throw so that no zombie stays.
    if (n > 0) {
        wait_blocking(pid);
        std::string reason = std::strerror(report[1]);
        if (static_cast<Stage>(report[0]) == Stage::chdir)
            reason = fmt::format("cannot change directory to {}: {}", cwd, reason);
        throw Error(fmt::format("cannot start {}: {}", argv[0], reason));
    }
    return pid;
}

// A reaped pid may already belong to another process: only its group is signalled then.
void kill_child(int pid, bool whole_group, bool reaped) {
    // A negative pid addresses the group with that id, so `whole_group` may be true just for a
    // child started in its own group.
    if (whole_group) ::kill(-pid, SIGKILL);
    if (!reaped) ::kill(pid, SIGKILL);
}

// Reads what is available from `fd` into `out`, keeping at most `limit` bytes there and
// counting the rest in `dropped`; false at end of file or error.
bool drain(int fd, std::string& out, std::size_t limit = SIZE_MAX, std::size_t* dropped = nullptr) {
    // `fd` must be non-blocking, since a read that fills the buffer is followed by another.
    // Reading goes on past the limit so that the child does not stall on a full pipe.
    char buf[65536];
    for (;;) {
        ssize_t r = ::read(fd, buf, sizeof buf);
        if (r > 0) {
            const auto got = static_cast<std::size_t>(r);
            // The inner min keeps the subtraction from wrapping below zero. With limit 100, 90
            // bytes held and 30 read, 10 are kept and 20 counted as dropped.
            const std::size_t kept = std::min(got, limit - std::min(limit, out.size()));
            out.append(buf, kept);
            if (dropped) *dropped += got - kept;
            // A short read means the pipe is probably empty; if more has arrived, the next poll
            // reports it.
            if (static_cast<std::size_t>(r) < sizeof buf) return true;
            continue;
        }
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && errno == EAGAIN) return true;
        return false;
    }
}

}  // namespace

RunResult run(const std::vector<std::string>& argv, const RunOptions& options) {
    std::optional<Pipe> in_pipe, out_pipe, err_pipe;
    if (options.input) in_pipe = make_pipe();
    if (options.capture_output) {
        out_pipe = make_pipe();
        if (!options.merge_output) err_pipe = make_pipe();
    }
    Fd null_in;
    if (!options.input && options.null_stdin) {
        null_in = Fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        if (!null_in.open()) throw Error(fmt::format("cannot open /dev/null: {}", std::strerror(errno)));
    }
    ChildSetup setup;
    setup.stdin_fd = in_pipe ? in_pipe->read.get() : null_in.get();
    setup.stdout_fd = out_pipe ? out_pipe->write.get() : -1;
    // With merged output both streams share one pipe, which keeps the order of writing. Without
    // capture both are -1 and inherited.
    setup.stderr_fd = err_pipe ? err_pipe->write.get() : setup.stdout_fd;
    const bool forward = options.on_stop == OnStop::forward;
    // Each of these three can lead to a kill of the whole group, which must not be the group we
    // are in ourselves.
    setup.new_process_group = options.timeout.has_value() || forward || options.stop != nullptr;
    const std::size_t limit = options.output_limit.value_or(SIZE_MAX);

    // Stop signals are held back from before the start, so none is lost or acts on us alone.
    std::optional<BlockedSignals> held;
    Fd signal_fd;
    if (forward) {
        held.emplace(std::initializer_list<int>{SIGINT, SIGTERM, SIGHUP});
        // A stop that came earlier ends the call here, before a child exists.
        if (const int sig = take_pending_stop()) throw Interrupted(sig);
        const sigset_t set = stop_set();
        // A signalfd delivers signals that are blocked, so it depends on `held` above.
        signal_fd = Fd(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
        if (!signal_fd.open()) throw Error(fmt::format("signalfd: {}", std::strerror(errno)));
    }

    // Taken before the spawn, so the time needed to start counts towards the timeout.
    auto started = Clock::now();
    int pid = spawn(argv, options.cwd, options.env, setup);

    // From here every path reaps the child.
    Fd in_fd, out_fd, err_fd;
    // Our copies of the child's ends are closed: with a write end still open here, the output
    // pipes would not reach end of file. The ends we keep become non-blocking so that one stream
    // cannot stall the others.
    if (in_pipe) {
        in_pipe->read.reset();
        in_fd = std::move(in_pipe->write);
        ::fcntl(in_fd.get(), F_SETFL, O_NONBLOCK);
    }
    null_in.reset();
    if (out_pipe) {
        out_pipe->write.reset();
        out_fd = std::move(out_pipe->read);
        ::fcntl(out_fd.get(), F_SETFL, O_NONBLOCK);
    }
    if (err_pipe) {
        err_pipe->write.reset();
        err_fd = std::move(err_pipe->read);
        ::fcntl(err_fd.get(), F_SETFL, O_NONBLOCK);
    }
    Fd pidfd = open_pidfd(pid);
    std::optional<Clock::time_point> deadline;
    if (options.timeout) deadline = started + *options.timeout;

    RunResult result;
    const std::string& input = options.input ? *options.input : std::string();
    std::size_t written = 0;
    // With empty input the child sees end of file at once.
    if (in_fd.open() && input.empty()) in_fd.reset();
    std::optional<Ended> exit_code;
    int stop_signal = 0;
    std::optional<Clock::time_point> stop_deadline;
    bool group_killed = false;

    // Both conditions matter: a child can close its output and keep running, and a grandchild can
    // hold a pipe open after the child has exited.
    while (out_fd.open() || err_fd.open() || in_fd.open() || !exit_code) {
        if (options.stop && options.stop->load()) {
            kill_child(pid, true, exit_code.has_value());
            result.stopped = true;
            break;
        }
        if (deadline && Clock::now() >= *deadline) {
            kill_child(pid, true, exit_code.has_value());
            result.timed_out = true;
            break;
        }
        // Neither result flag is set here, because this path ends in Interrupted below.
        if (stop_deadline && Clock::now() >= *stop_deadline) {
            kill_child(pid, true, exit_code.has_value());
            break;
        }
        std::vector<pollfd> fds;
        if (out_fd.open()) fds.push_back({out_fd.get(), POLLIN, 0});
        if (err_fd.open()) fds.push_back({err_fd.get(), POLLIN, 0});
        if (in_fd.open()) fds.push_back({in_fd.get(), POLLOUT, 0});
        // Left out once the child is reaped, as it would stay readable and make poll return at
        // once in every round.
        if (pidfd.open() && !exit_code) fds.push_back({pidfd.get(), POLLIN, 0});
        if (signal_fd.open()) fds.push_back({signal_fd.get(), POLLIN, 0});
        // The earlier of the two limits: with 30 s of timeout and 10 s of grace left, the wait is
        // at most 10 s.
        auto wake = stop_deadline && (!deadline || *stop_deadline < *deadline) ? stop_deadline : deadline;
        // The stop flag is looked at every 50 ms.
        if (options.stop && (!wake || *wake > Clock::now() + STOP_CHECK)) wake = Clock::now() + STOP_CHECK;
        if (poll_until(fds, wake, pidfd.open()) < 0) {
            // The group may not exist on this path, so the setup decides whether it is signalled.
            kill_child(pid, setup.new_process_group, exit_code.has_value());
            break;
        }
        for (const auto& p : fds) {
            // A hang-up or error also sets revents without being asked for; the read or write
            // below then meets it and closes the descriptor.
            if (p.revents == 0) continue;
            if (p.fd == signal_fd.get()) {
                // Every stop signal goes on to the group (a second Ctrl-C hurries pytest too);
                // the first one starts the grace period.
                signalfd_siginfo info{};
                while (::read(p.fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                    const int sig = static_cast<int>(info.ssi_signo);
                    if (stop_signal == 0) {
                        stop_signal = sig;
                        stop_deadline = Clock::now() + options.stop_grace;
                    }
                    if (!exit_code) ::kill(-pid, sig);
                }
            } else if (p.fd == out_fd.get() && !drain(p.fd, result.out, limit, &result.out_dropped)) out_fd.reset();
            else if (p.fd == err_fd.get() && !drain(p.fd, result.err, limit, &result.err_dropped)) err_fd.reset();
            else if (p.fd == in_fd.get()) {
                // The pipe may take just part: of 100000 bytes with 65536 accepted, the next round
                // sends the remaining 34464.
                ssize_t w = write_no_sigpipe(p.fd, input.data() + written, input.size() - written);
                if (w > 0) written += static_cast<std::size_t>(w);
                // A child that closes its stdin early gives EPIPE, which ends the feeding without
                // failing the run.
                if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == input.size())
                    in_fd.reset();
            }
        }
        // Tried in each round, whatever poll reported, because without a pidfd nothing else shows
        // the exit.
        if (!exit_code) exit_code = wait_ended_nohang(pid);
        if (exit_code && stop_signal != 0 && !group_killed) {
            // What the child left in its group (a server, a browser) does not outlive the stop.
            kill_child(pid, true, true);
            // Killing the leftovers closes the pipes they held, which lets the loop end. The flag
            // prevents a second kill once the group id may have passed to others.
            group_killed = true;
        }
    }
    if (result.timed_out || result.stopped || stop_deadline) {
        // Keep what the pipes already hold, then reap.
        if (out_fd.open()) drain(out_fd.get(), result.out, limit, &result.out_dropped);
        if (err_fd.open()) drain(err_fd.get(), result.err, limit, &result.err_dropped);
    }
    // An earlier reaping is used as it is; a second waitpid would fail and lose the code.
    const Ended end = exit_code ? *exit_code : wait_ended(pid);
    // Catches a signal that came after the last poll, which the destructor of `held` would
    // otherwise discard. The result is given up for Interrupted even when the child finished
    // normally.
    if (forward && stop_signal == 0) stop_signal = take_pending_stop();
    if (stop_signal != 0) {
        if (!group_killed) kill_child(pid, true, true);
        throw Interrupted(stop_signal);
    }
    result.exit_code = end.code;
    result.signal = end.signal;
    return result;
}

Child::Child(const std::vector<std::string>& argv, const ChildOptions& options) {
    Fd null_in;
    // Opened here and closed when the constructor ends; by then the child has its own duplicates.
    if (options.stdin_fd < 0) null_in = Fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    Fd output;
    if (!options.output_path.empty()) {
        // Append mode keeps what the file already holds and places writes from several processes
        // at its end. stdout and stderr share this one descriptor.
        output = Fd(::open(options.output_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC,
                           0644));
        if (!output.open())
            throw Error(fmt::format("cannot start {}: cannot open {}: {}",
                                    argv.empty() ? "" : argv[0], options.output_path.string(),
                                    std::strerror(errno)));
    } else if (options.output == ChildOutput::discard) {
        output = Fd(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    }
    ChildSetup setup;
    setup.stdin_fd = options.stdin_fd >= 0 ? options.stdin_fd : null_in.get();
    setup.stdout_fd = output.get();
    setup.stderr_fd = output.get();
    setup.new_process_group = options.own_group;
    setup.parent_death_signal = options.parent_death_signal;
    // If this throws, the object was not constructed and its destructor does not run, so no pid is
    // left to clean up.
    pid_ = spawn(argv, options.cwd, options.env, setup);
    own_group_ = options.own_group;
}

Child::~Child() {
    // A negative status means not yet reaped. The check itself reaps a child that has already
    // exited, so the kill reaches just one still running. A moved-from object has pid -1 and is
    // skipped.
    if (pid_ > 0 && status_ < 0 && !wait_nohang(pid_)) {
        kill_child(pid_, own_group_, false);
        wait_blocking(pid_);
    }
}

// The source is left with pid -1, so one object alone kills and reaps the child.
Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      status_(std::exchange(other.status_, -1)),
      own_group_(std::exchange(other.own_group_, false)) {}

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        // Takes over the child held so far, which is killed and reaped when `old` leaves this
        // block.
        Child old(std::move(*this));
        pid_ = std::exchange(other.pid_, -1);
        status_ = std::exchange(other.status_, -1);
        own_group_ = std::exchange(other.own_group_, false);
    }
    return *this;
}

int Child::wait() {
    // The status is stored, so a later call returns it without waiting on a pid that is gone.
    if (pid_ > 0 && status_ < 0) status_ = wait_blocking(pid_);
    return status_;
}

// Not a plain query: when the child has exited, this reaps it and stores the status that wait and
// terminate return.
bool Child::running() {
    if (pid_ <= 0 || status_ >= 0) return false;
    auto code = wait_nohang(pid_);
    if (!code) return true;
    status_ = *code;
    return false;
}

int Child::terminate(std::chrono::milliseconds grace) {
    if (!running()) return status_;
    // Opened before the signal is sent, while the unreaped pid cannot belong to another process.
    Fd pidfd = open_pidfd(pid_);
    ::kill(own_group_ ? -pid_ : pid_, SIGTERM);
    auto deadline = Clock::now() + grace;
    while (running()) {
        if (Clock::now() >= deadline) {
            // The grace has run out with the child still unreaped, so its pid is valid for both
            // kills, and wait then collects the status.
            kill_child(pid_, own_group_, false);
            return wait();
        }
        std::vector<pollfd> fds;
        // Without a pidfd the list stays empty and poll serves as a sleep of at most 20 ms.
        if (pidfd.open()) fds.push_back({pidfd.get(), POLLIN, 0});
        poll_until(fds, deadline, pidfd.open());
    }
    // Just reaped, so the group id is still ours: what the child left in it goes too.
    if (own_group_) ::kill(-pid_, SIGKILL);
    return status_;
}

BlockedSignals::BlockedSignals(std::initializer_list<int> signals) {
    sigemptyset(&set_);
    for (int sig : signals) sigaddset(&set_, sig);
    // The mask covers the calling thread and threads it starts later. One already running with the
    // signals unblocked could still receive them, so this belongs before other threads start.
    pthread_sigmask(SIG_BLOCK, &set_, &old_);
}

BlockedSignals::~BlockedSignals() {
    // Unblocking a signal still pending would end the program after a clean stop.
    timespec zero{};
    // Takes pending signals one by one until none is left, then restores the earlier mask. Inside
    // an outer holder of the same signals, they therefore stay blocked.
    while (sigtimedwait(&set_, nullptr, &zero) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

int BlockedSignals::wait() const {
    // An interruption by another handled signal restarts the wait; a different error returns -1.
    int sig = -1;
    while ((sig = sigwaitinfo(&set_, nullptr)) < 0 && errno == EINTR) {
    }
    return sig;
}

std::optional<int> BlockedSignals::wait_for(std::chrono::milliseconds timeout) const {
    const auto deadline = Clock::now() + timeout;
    while (true) {
        // Worked out again after an interruption so that the total wait does not grow, and held at
        // zero because a negative time is rejected. 1500 ms becomes 1 s and 500000000 ns.
        const auto left = std::max(std::chrono::nanoseconds(0), deadline - Clock::now());
        const timespec wait{static_cast<time_t>(left.count() / 1000000000), static_cast<long>(left.count() % 1000000000)};
        const int sig = sigtimedwait(&set_, nullptr, &wait);
        if (sig > 0) return sig;
        if (errno != EINTR || Clock::now() >= deadline) return std::nullopt;
    }
}

void check_stop() {
    // The signal is consumed, so a second call does not throw for it again.
    if (const int sig = take_pending_stop()) throw Interrupted(sig);
}

std::string signal_name(int sig) {
    // The library gives the name without its prefix, "TERM" for 15, and null for a number it does
    // not know.
    if (const char* abbreviation = ::sigabbrev_np(sig)) return fmt::format("SIG{}", abbreviation);
    return fmt::format("signal {}", sig);
}

std::optional<std::filesystem::path> find_executable(const std::string& name) {
    // spawn uses this search for a bare name unless the child's environment changes PATH.
    return executables::find_on_path(name, settings::search_path());
}

}  // namespace vexlorin::process
