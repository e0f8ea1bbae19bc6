// record_start / record_stop: `vxl api record start` as a child of the server.
#include "api/mcp_server.hpp"

#include "api/recorder/db.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/process.hpp"
#include "core/settings.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace vexlorin::mcp_server {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// How long start() waits for the child to accept a connection before it ends the child and answers
// with an error.
constexpr std::chrono::seconds START_LIMIT{20};
// The recorder stops its proxy and flushes the session within this after SIGTERM.
constexpr std::chrono::seconds STOP_GRACE{15};

// Whether something listens on `host`:`port`: a connection to it succeeds.
bool accepts_connections(const std::string& host, std::int64_t port) {
    // Zeroed hints leave the address family open, so IPv4 and IPv6 addresses are both looked up;
    // SOCK_STREAM keeps out entries for other socket types.
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // A host that cannot be resolved counts as nothing listening. No list was allocated in that
    // case, so returning before freeaddrinfo leaks nothing.
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return false;
    bool is_open = false;
    // One name can stand for several addresses while the listener has just one of them, so each is
    // tried until a connection succeeds.
    for (addrinfo* at = found; at && !is_open; at = at->ai_next) {
        const files::Fd socket_fd(::socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC, at->ai_protocol));
        if (!socket_fd.open()) continue;
        is_open = ::connect(socket_fd.get(), at->ai_addr, at->ai_addrlen) == 0;
    }
    ::freeaddrinfo(found);
    return is_open;
}

// What the child wrote to the log open at `fd`, at most its last 4000 bytes.
std::string log_tail(const files::Fd& fd) {
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return {};
    const auto size = static_cast<std::size_t>(info.st_size);
    // Compared before subtracting, because the unsigned difference would wrap for a short log. A
    // 5000 byte log is read from offset 1000, a 300 byte log from 0.
    const std::size_t from = size > 4000 ? size - 4000 : 0;
    std::string text(size - from, '\0');
    std::size_t got = 0;
    // pread may return less than asked, so it repeats from where it got to. An interrupted read is
    // retried; end of file or another error keeps what was read so far, and the resize below cuts
    // off the unused zero bytes.
    while (got < text.size()) {
        const ssize_t n = ::pread(fd.get(), text.data() + got, text.size() - got, static_cast<off_t>(from + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    return text;
}

// The last "Error: ..." line of `log`, else its last line.
std::string failure_line(const std::string& log, int status) {
    // Both are overwritten as the scan goes on, so the latest match wins; blank lines never
    // replace `last`. For "Error: a", a blank line and "bye", the answer is "Error: a", and the
    // exit status is left out.
    std::string last, error;
    std::size_t start = 0;
    while (start < log.size()) {
        std::size_t end = log.find('\n', start);
        // A final line without a newline runs to the end of the text; `start` then passes the size
        // and the loop ends.
        if (end == std::string::npos) end = log.size();
        const std::string line = log.substr(start, end - start);
        if (!line.empty()) last = line;
        if (line.rfind("Error: ", 0) == 0) error = line;
        start = end + 1;
    }
    if (!error.empty()) return error;
    if (!last.empty()) return fmt::format("Error: the recording proxy ended with exit status {}: {}", status, last);
    return fmt::format("Error: the recording proxy ended with exit status {}", status);
}

ToolResult error_result(std::string line) { return ToolResult{.texts = {std::move(line)}, .is_error = true}; }

// The argument `name` of `arguments`, else `fallback`; a null stands for a missing argument, as
// option_words takes it. Called after option_words has checked the types.
template <typename T>
T argument_or(const Json& arguments, const char* name, T fallback) {
    const auto found = arguments.find(name);
    return found == arguments.end() || found->is_null() ? fallback : found->template get<T>();
}

// A log file of our own in the temporary folder, created new (no link followed), mode 0600, and
// kept open for reading: its name is removed once the child holds it, so nothing is left behind
// however this server ends.
struct LogFile {
    fs::path path;
    files::Fd fd;
};

LogFile new_log_file() {
    // Shared by all calls in this process, so each attempt gets a new number, while the process id
    // keeps servers running side by side apart. A name that already exists moves on to the next
    // number; any other failure throws at once.
    static std::atomic<int> counter{0};
    const fs::path dir = fs::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path path = dir / fmt::format("vexlorin-mcp-record-{}-{}.log", ::getpid(), counter++);
        files::Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd.open()) return LogFile{std::move(path), std::move(fd)};
        if (errno != EEXIST) throw FileError(fmt::format("cannot create {}: {}", path.string(), std::strerror(errno)));
    }
    throw FileError(fmt::format("cannot create a log file in {}", dir.string()));
}

}  // namespace

struct Recorder::Running {
    // The write end of the child's stdin: closed when this server ends by any means, which
    // stops the recording (record start --stop-with-stdin).
    files::Fd stdin_writer;
    // Filled in once the pipe and the log exist. A Running stored in `running_` always has it,
    // which is why the methods dereference it unchecked.
    std::optional<process::Child> child;
    std::string name;
    fs::path db;
    std::string host;
    std::int64_t port = 0;
    files::Fd log;
};

Recorder::Recorder(const ServeOptions& options) : options_(options) {}

Recorder::~Recorder() { shutdown(); }

// Holds the mutex through the whole wait, so stop() and shutdown() block until this returns;
// setting `stop` is what cuts the wait short. `running_` is assigned only after the proxy listens,
// so a failed start leaves no recording behind. Bad arguments and failures to make the pipe or the
// log leave as exceptions, not as error results.
ToolResult Recorder::start(const Json& arguments, const Tool& tool, const StopFlag& stop) {
    const std::lock_guard lock(mutex_);
    if (running_ && running_->child->running()) {
        return error_result(fmt::format("Error: a recording is already running: session '{}' on port {}; stop it "
                                        "with record_stop",
                                        running_->name, running_->port));
    }
    // Reached with a recording only when its child has already ended by itself; that one is
    // dropped to make room.
    running_.reset();
    const std::vector<std::string> options = option_words(tool, arguments, options_.root);
    // Used for the probe, the wait below and the messages, so the fallback has to be the port the
    // child listens on when none is given.
    const std::int64_t port = argument_or(arguments, "port", std::int64_t{8888});
    const std::string host = settings::proxy_listen_host();
    // Probed before the child starts: another program on this port would satisfy the wait loop
    // below at once and be taken for the proxy.
    if (port >= 1 && port <= 65535 && accepts_connections(host, port)) {
        return error_result(fmt::format("Error: port {} on {} is already in use; choose another port", port, host));
    }
    std::vector<std::string> argv = {options_.executable.string(), "api", "record", "start", "--stop-with-stdin"};
    argv.insert(argv.end(), options.begin(), options.end());
    int stdin_pipe[2];
    // Close-on-exec matters for the write end: a child holding its own copy would never see its
    // stdin end when this server goes.
    if (::pipe2(stdin_pipe, O_CLOEXEC) != 0) throw Error(fmt::format("cannot make a pipe: {}", std::strerror(errno)));
    const files::Fd stdin_reader(stdin_pipe[0]);

    auto running = std::make_unique<Running>();
    running->name = argument_or(arguments, "name", std::string());
    const std::string db = argument_or(arguments, "db", std::string());
    // A relative `db` is placed under the root: with root /work, "a/b.db" becomes /work/a/b.db. An
    // absolute one replaces the root, as joining paths does.
    running->db = db::resolve_db_path(db.empty() ? fs::path(db::DEFAULT_DB_PATH) : fs::path(options_.root / db));
    running->host = host;
    running->port = port;
    LogFile log = new_log_file();
    running->log = std::move(log.fd);
    running->stdin_writer = files::Fd(stdin_pipe[1]);
    {
        // The name goes once the child holds the file, or when it could not be started.
        struct Unlink {
            const fs::path& path;
            ~Unlink() {
                std::error_code ec;
                fs::remove(path, ec);
            }
        } unlink{log.path};
        // Its own process group keeps a Ctrl-C in the server's terminal from reaching the recorder
        // directly.
        running->child.emplace(argv, process::ChildOptions{.cwd = options_.root,
                                                           .output_path = log.path,
                                                           .own_group = true,
                                                           .stdin_fd = stdin_reader.get()});
    }

    const auto deadline = Clock::now() + START_LIMIT;
    // Checked about every 50 ms. An accepted connection is looked at first, then an early exit of
    // the child, the stop flag and last the deadline, so a child that died is reported with its
    // own log line rather than as a timeout.
    while (!accepts_connections(host, port)) {
        if (!running->child->running()) {
            const int status = running->child->wait();
            return error_result(failure_line(log_tail(running->log), status));
        }
        if (stop) {
            running->child->terminate(STOP_GRACE);
            return error_result("Error: record_start was stopped before the proxy listened");
        }
        if (Clock::now() >= deadline) {
            running->child->terminate(STOP_GRACE);
            return error_result(fmt::format("Error: the recording proxy did not listen on {}:{} within {} s", host,
                                            port, START_LIMIT.count()));
        }
        ::poll(nullptr, 0, 50);
    }
    // Built before `running` is moved into the member, since the pointer is empty afterwards.
    ToolResult result{
        .texts = {fmt::format("Recording session '{}' into {} through the proxy on {}:{}. Send the traffic "
                              "through this proxy, then call record_stop.",
                              running->name, running->db.string(), host, port)},
        .structured = Json{{"session", running->name},
                           {"db", running->db.string()},
                           {"host", host},
                           {"port", port},
                           {"pid", running->child->pid()}}};
    running_ = std::move(running);
    return result;
}

ToolResult Recorder::stop() {
    // Held throughout, so a shutdown from the signal watcher waits for this stop to finish.
    const std::lock_guard lock(mutex_);
    // Taken out of the member first, so whatever happens below, the next start() finds no
    // recording.
    std::unique_ptr<Running> running = std::move(running_);
    if (!running) return error_result("Error: no recording is running; start one with record_start");
    // Asked before terminate(), after which the child has ended either way. A child that had
    // already exited with status 1 is answered as a failure; one ended here gets the normal
    // summary whatever its status, which is passed on as `exit_status`.
    const bool was_running = running->child->running();
    const int status = running->child->terminate(STOP_GRACE);
    const std::string log = log_tail(running->log);
    if (!was_running && status != 0) return error_result(failure_line(log, status));

    Json structured = {{"session", running->name}, {"db", running->db.string()}, {"exit_status", status}};
    std::string text;
    try {
        // Read only after the child has ended, so its last writes are in. If this throws, the stop
        // still counts as a success, with the reason in the text and no session id or call count.
        db::Connection conn = db::get_existing_connection(running->db);
        std::optional<db::SessionRow> newest;
        for (const db::SessionRow& session : db::recording_roster(conn)) {
            // Several sessions can share a name; the highest id is taken, so of ids 3 and 7 the
            // answer describes 7.
            if (session.name == running->name && (!newest || session.id > newest->id)) newest = session;
        }
        if (newest) {
            const std::int64_t calls = newest->call_count.value_or(0);
            structured["session_id"] = newest->id;
            structured["calls"] = calls;
            text = fmt::format("Stopped recording session '{}' (#{}): {} call{} recorded into {}.", running->name,
                               newest->id, calls, calls == 1 ? "" : "s", running->db.string());
        } else {
            text = fmt::format("Stopped recording: no session '{}' was written to {}.", running->name,
                               running->db.string());
        }
    } catch (const std::exception& e) {
        text = fmt::format("Stopped recording session '{}'; its database could not be read: {}", running->name,
                           e.what());
    }
    return ToolResult{.texts = {text}, .structured = structured};
}

// Does nothing without a recording, so repeated calls, including the destructor's, are harmless.
void Recorder::shutdown() {
    const std::lock_guard lock(mutex_);
    if (!running_) return;
    running_->child->terminate(STOP_GRACE);
    running_.reset();
}

}  // namespace vexlorin::mcp_server
