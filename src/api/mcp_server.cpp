/*
 * Speaks newline-delimited JSON-RPC and runs one tool call at a time. serve hands lines to
 * handle_line, and answer_message picks the reply; a tools/call goes through call_tool to
 * start_call, whose thread sends the answer later, so that ping and cancellation are read
 * meanwhile, except during a batch. The running call, the agreed version, the thread list and the
 * output are shared under mutex_, and call_ended_ wakes the threads that wait for a call to end or
 * change state. main prepares options, streams and signal handling, and a watcher thread shuts the
 * server down on a signal.
 */
#include "api/mcp_server.hpp"

#include "api/common/arg_parse.hpp"
#include "core/errors.hpp"
#include "core/executables.hpp"
#include "core/files.hpp"
#include "core/process.hpp"
#include "core/settings.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <iostream>
#include <streambuf>

namespace vexlorin::mcp_server {

// An unknown version gets the last entry of the list as a counter-offer. The result refers to the
// list and not to `requested`, which matters because initialize passes a temporary string.
std::string_view negotiate_version(std::string_view requested) {
    const auto known = std::find(PROTOCOL_VERSIONS.begin(), PROTOCOL_VERSIONS.end(), requested);
    return known != PROTOCOL_VERSIONS.end() ? *known : PROTOCOL_VERSIONS.back();
}

namespace {

using Clock = std::chrono::steady_clock;

// The codes JSON-RPC 2.0 reserves; clients tell errors apart by these numbers.
constexpr int PARSE_ERROR = -32700;
constexpr int INVALID_REQUEST = -32600;
constexpr int METHOD_NOT_FOUND = -32601;
constexpr int INVALID_PARAMS = -32602;
constexpr int INTERNAL_ERROR = -32603;

// A JSON-RPC error answer; `id` is null when the request's could not be read.
struct RpcError {
    int code;
    std::string message;
};

Json answer(const Json& id, Json result) { return Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}}; }

Json error_answer(const Json& id, const RpcError& error) {
    return Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", error.code}, {"message", error.message}}}};
}

// A tool that failed is still a JSON-RPC result, marked by isError, so its text reaches the client
// as tool output; error_answer is for requests that are themselves wrong.
Json result_json(const ToolResult& result) {
    Json content = Json::array();
    for (const std::string& text : result.texts) content.push_back({{"type", "text"}, {"text", text}});
    Json doc = {{"content", std::move(content)}, {"isError", result.is_error}};
    if (result.structured) doc["structuredContent"] = *result.structured;
    return doc;
}

ToolResult error_result(std::string line) { return ToolResult{.texts = {std::move(line)}, .is_error = true}; }

// Seconds as the messages show them: 50, 0.02.
std::string seconds_text(std::chrono::milliseconds time) { return fmt::format("{}", static_cast<double>(time.count()) / 1000); }

}  // namespace

// One tool call, shared by the thread that runs it, the thread that times it and the server, so it
// lives until the last of them lets go. The tool reads `stop` while it runs, without the mutex.
struct Server::Call {
    Json id;
    std::string name;
    StopFlag stop{false};
    std::optional<Json> progress_token;
    std::optional<std::chrono::milliseconds> limit;  // none: the tool bounds its own time
    bool is_limit_set = false;                       // by --call-timeout
    bool in_batch = false;
    Clock::time_point started = Clock::now();
    // Under the server's mutex:
    bool is_done = false;
    bool is_cancelled = false;  // nothing is answered for it
    // Unlike a cancelled call, a timed-out one is answered, with an error.
    bool is_timed_out = false;
    std::optional<Json> answer;  // a batch's call keeps its answer for the batch
};

Server::Server(ServeOptions options, std::ostream& log, Send send, std::optional<std::vector<Tool>> tools)
    : options_(std::move(options)), log_(log), send_(std::move(send)), recorder_(options_) {
    if (tools) {
        tools_ = std::move(*tools);
        return;
    }
    tools_ = command_tools();
    Tool start = record_start_tool();
    // Captures a copy of `start` from before `run` is replaced, and the server's address, so a
    // Server must stay where it was built.
    start.run = [this, start](const Json& arguments, const StopFlag& stop) {
        return recorder_.start(arguments, start, stop);
    };
    start.has_own_limit = true;
    // The order of this list is the order tools/list shows. command_tools() has to yield at least
    // four tools, or these positions lie past the end.
    tools_.insert(tools_.begin() + 4, std::move(start));
    tools_.insert(tools_.begin() + 5,
                  Tool{.name = "record_stop",
                       .description = "Stops the recording proxy that record_start started and tells what the "
                                      "session recorded.",
                       .run = [this](const Json&, const StopFlag&) { return recorder_.stop(); },
                       .has_own_limit = true});
}

// Joins the threads before the members they use go away. serve has usually called shutdown
// already, so it must bear a second call.
Server::~Server() { shutdown(); }

// Stops the running call and the recorder, then waits for the threads. The call is marked
// cancelled first, so nothing is sent for it. The mutex is released before recorder_.shutdown()
// because the call's thread needs it to finish. Joining comes last, as join_finished does nothing
// while a call is running.
void Server::shutdown() {
    {
        const std::lock_guard lock(mutex_);
        if (running_ && !running_->is_done) {
            running_->is_cancelled = true;
            running_->stop = true;
            call_ended_.notify_all();
        }
    }
    recorder_.shutdown();
    {
        std::unique_lock lock(mutex_);
        // Has no time limit, so a tool must end soon after its stop flag is set.
        call_ended_.wait(lock, [&] { return !running_; });
    }
    join_finished();
}

bool Server::has_running_call() const {
    const std::lock_guard lock(mutex_);
    return running_ != nullptr;
}

// The caller holds mutex_: the reading thread, the call's thread and the timing thread all send,
// and their lines must not mix.
void Server::send_locked(const Json& message) { send_(json_text::dumps_line(message)); }

// Joins the threads of ended calls, or does nothing while one runs, since that would block the
// caller until it ends. The list is swapped out and joined without the mutex, because a timing
// thread still needs the mutex to wake and see that its call is done.
void Server::join_finished() {
    std::vector<std::thread> finished;
    {
        const std::lock_guard lock(mutex_);
        if (running_) return;
        finished.swap(threads_);
    }
    for (std::thread& thread : finished) thread.join();
}

// Called with mutex_ held, as threads_ changes here. The tool itself runs without it, and the new
// thread cannot report its result before the caller lets go.
void Server::start_call(const std::shared_ptr<Call>& call, std::function<ToolResult(const StopFlag&)> body) {
    // The call.
    threads_.emplace_back([this, call, body = std::move(body)] {
        ToolResult result;
        try {
            result = body(call->stop);
        } catch (const std::exception& e) {
            result = error_result(fmt::format("Error: {}", e.what()));
        }
        const std::lock_guard lock(mutex_);
        // From here to the end of the thread the mutex stays held, so a cancellation or time limit
        // either came before and shapes the answer, or comes too late to change anything.
        call->is_done = true;
        // Replaces whatever the tool returned, even a success that arrived after the deadline.
        if (call->is_timed_out) {
            result = error_result(
                call->is_limit_set
                    ? fmt::format("Error: {} was stopped after {} s, the time limit set by --call-timeout", call->name,
                                  seconds_text(*call->limit))
                    : fmt::format("Error: {} was stopped after {} s, its time limit; for a longer one start the "
                                  "server with --call-timeout SECONDS, or send the call with a progressToken "
                                  "(progress notifications, and a limit of {} minutes)",
                                  call->name, seconds_text(*call->limit), PROGRESS_CALL_LIMIT.count()));
        }
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - call->started);
        const char* outcome = call->is_cancelled ? "cancelled" : result.is_error ? "failed" : "done";
        // Only the tool's name: arguments may hold secrets.
        log_ << fmt::format("mcp-serve: {} {} in {} ms\n", call->name, outcome, took.count()) << std::flush;
        if (!call->is_cancelled) {
            Json reply = answer(call->id, result_json(result));
            if (call->in_batch) {
                call->answer = std::move(reply);
            } else {
                send_locked(reply);
            }
        }
        // Cleared only after the answer is out, so the next call cannot start before it. Several
        // threads may be waiting: the timing thread, a batch in call_tool and shutdown, hence
        // notify_all.
        running_.reset();
        call_ended_.notify_all();
    });
    if (!call->limit && !call->progress_token) return;
    // Its time limit and its progress notifications.
    threads_.emplace_back([this, call] {
        std::unique_lock lock(mutex_);
        const std::optional<Clock::time_point> deadline =
            call->limit ? std::optional(call->started + *call->limit) : std::nullopt;
        Clock::time_point next_progress = call->started + options_.progress_interval;
        std::int64_t progress = 0;
        while (!call->is_done) {
            const bool wants_progress = call->progress_token && !call->is_cancelled && !call->is_timed_out;
            // Sleeps until the deadline or the next notification, whichever is earlier. With a
            // limit of 12 s and an interval of 5 s it wakes at 5 and 10 to report progress 1 and
            // 2, then at 12 to set the stop flag. After that, or once cancelled, no wake time is
            // left and it only waits for the tool to end.
            std::optional<Clock::time_point> wake;
            if (deadline && !call->is_timed_out && !call->is_cancelled) wake = deadline;
            if (wants_progress && (!wake || next_progress < *wake)) wake = next_progress;
            if (!wake) {
                call_ended_.wait(lock, [&] { return call->is_done; });
                break;
            }
            call_ended_.wait_until(lock, *wake);
            if (call->is_done) break;
            const auto now = Clock::now();
            if (deadline && now >= *deadline && !call->is_timed_out && !call->is_cancelled) {
                call->is_timed_out = true;
                call->stop = true;
                continue;
            }
            if (wants_progress && now >= next_progress) {
                ++progress;
                Json params = {{"progressToken", *call->progress_token}, {"progress", progress}};
                if (version_ != PROTOCOL_VERSIONS.front()) {
                    params["message"] = fmt::format(
                        "{} running for {} s", call->name,
                        std::chrono::duration_cast<std::chrono::seconds>(now - call->started).count());
                }
                send_locked(Json{{"jsonrpc", "2.0"}, {"method", "notifications/progress"}, {"params", params}});
                // Counted from the time that was due, not from now, so delays do not add up. The
                // interval must be above zero, or the wait would return at once again and again;
                // main allows no less than 1 ms.
                next_progress += options_.progress_interval;
            }
        }
    });
}

// Returns nothing when the call's own thread will send the answer. A malformed request or an
// unknown tool throws RpcError; options that cannot be built and a busy server give a tool result
// with isError instead. The command line is prepared before the call starts, so bad arguments do
// not occupy the server.
std::optional<Json> Server::call_tool(const Json& id, const Json& params, bool in_batch) {
    if (!params.is_object() || !params.contains("name") || !params["name"].is_string()) {
        throw RpcError{INVALID_PARAMS, "Invalid params: tools/call needs the tool's name"};
    }
    const std::string name = params["name"].get<std::string>();
    const auto tool = std::find_if(tools_.begin(), tools_.end(), [&](const Tool& t) { return t.name == name; });
    if (tool == tools_.end()) throw RpcError{INVALID_PARAMS, fmt::format("Unknown tool: {}", name)};
    const Json arguments = params.contains("arguments") && !params["arguments"].is_null() ? params["arguments"]
                                                                                           : Json::object();
    if (!arguments.is_object()) throw RpcError{INVALID_PARAMS, "Invalid params: arguments must be an object"};
    auto call = std::make_shared<Call>();
    call->id = id;
    call->name = name;
    call->in_batch = in_batch;
    const Json& token = json_text::get(json_text::get(params, "_meta"), "progressToken");
    if (token.is_string() || token.is_number_integer()) call->progress_token = token;
    if (!tool->has_own_limit) {
        call->is_limit_set = options_.call_timeout.has_value();
        // --call-timeout wins over both defaults; without it, a call with a progress token gets
        // the longer one, as the client can see that it is alive.
        call->limit = options_.call_timeout.value_or(
            call->progress_token ? std::chrono::milliseconds(PROGRESS_CALL_LIMIT) : std::chrono::milliseconds(DEFAULT_CALL_LIMIT));
    }

    std::function<ToolResult(const StopFlag&)> body;
    try {
        if (tool->run) {
            body = [run = tool->run, arguments](const StopFlag& stop) { return run(arguments, stop); };
        } else {
            std::vector<std::string> line = tool->words;
            const std::vector<std::string> options = option_words(*tool, arguments, options_.root);
            line.insert(line.end(), options.begin(), options.end());
            if (tool->uses_json_option) line.push_back("--json");
            // Copies what it needs, since the thread outlives this function. It is mutable because
            // the stop flag is known only when the thread passes it in.
            body = [tool = *tool, line, how = CommandRun{.executable = options_.executable,
                                                         .root = options_.root,
                                                         .max_output = options_.max_output}](
                       const StopFlag& stop) mutable {
                how.stop = &stop;
                return run_command(tool, line, how);
            };
        }
    } catch (const InvalidInput& e) {
        return answer(id, result_json(error_result(fmt::format("Error: {}", e.what()))));
    }
    join_finished();
    std::unique_lock lock(mutex_);
    if (running_) {
        // One call at a time: a second one is refused, not queued, so that no answer comes long
        // after the client has given up on it.
        return answer(id, result_json(error_result(fmt::format(
                              "Error: {} is still running (request {}); this server runs one tool call at a time: "
                              "call {} again once that call has answered, or cancel it",
                              running_->name, json_text::dumps_line(running_->id), name))));
    }
    // Set under the same lock as the test above, so two calls cannot both find the server free.
    running_ = call;
    start_call(call, std::move(body));
    if (!in_batch) return std::nullopt;
    // The wait releases the mutex, so the call can finish. The reading thread stays here, which
    // makes a batch's calls run one after another. A cancelled call leaves `answer` empty and adds
    // nothing to the batch.
    call_ended_.wait(lock, [&] { return call->is_done; });
    return call->answer;
}

// Returns nothing for a notification, for a client's response, and for a call that is answered
// later by its own thread.
std::optional<Json> Server::answer_message(const Json& message, bool in_batch) {
    if (!message.is_object()) return error_answer(nullptr, {INVALID_REQUEST, "Invalid Request"});
    const bool has_id = message.contains("id");
    const Json id = has_id ? message["id"] : Json(nullptr);
    if (has_id && !id.is_string() && !id.is_number_integer() && !id.is_null()) {
        return error_answer(nullptr, {INVALID_REQUEST, "Invalid Request: id must be a string or an integer"});
    }
    if (!message.contains("method")) {
        // An answer from the client to a request of ours: we send none, so there is nothing to do.
        if (message.contains("result") || message.contains("error")) return std::nullopt;
        return error_answer(id, {INVALID_REQUEST, "Invalid Request: no method"});
    }
    // Without an id there is nobody to address an error to, so a malformed notification is
    // dropped.
    if (message.value("jsonrpc", Json()) != "2.0" || !message["method"].is_string()) {
        return has_id ? std::optional(error_answer(id, {INVALID_REQUEST, "Invalid Request"})) : std::nullopt;
    }
    const std::string method = message["method"].get<std::string>();
    const Json params = message.contains("params") ? message["params"] : Json::object();
    // A missing id makes a notification; an id of null is still a request and gets an answer.
    if (!has_id) {
        // Notifications get no answer; a cancellation stops its call, which then answers nothing.
        if (method == "notifications/cancelled") {
            const Json& request = json_text::get(params, "requestId");
            const std::lock_guard lock(mutex_);
            // Ids are compared as JSON, so 1 does not match "1". The null test keeps a
            // cancellation without requestId from matching a call whose id is null.
            if (running_ && !running_->is_done && running_->id == request && !request.is_null()) {
                running_->is_cancelled = true;
                running_->stop = true;
                call_ended_.notify_all();
            }
        }
        return std::nullopt;
    }
    try {
        if (method == "initialize") {
            if (in_batch) throw RpcError{INVALID_REQUEST, "Invalid Request: initialize cannot be part of a batch"};
            if (!params.is_object() || !params.contains("protocolVersion") || !params["protocolVersion"].is_string()) {
                throw RpcError{INVALID_PARAMS, "Invalid params: initialize needs protocolVersion"};
            }
            const std::string_view version = negotiate_version(params["protocolVersion"].get<std::string>());
            {
                const std::lock_guard lock(mutex_);
                version_ = std::string(version);
            }
            return answer(id, {{"protocolVersion", version},
                               {"capabilities", {{"tools", {{"listChanged", false}}}}},
                               {"serverInfo", {{"name", "vexlorin"}, {"version", settings::version()}}},
                               {"instructions", "Tools over the vxl api commands: record traffic through the "
                                                "proxy, analyze recorded sessions, validate and export the "
                                                "generated project. Paths stay inside the project directory. "
                                                "One tool call runs at a time; ping is answered meanwhile."}});
        }
        if (method == "ping") return answer(id, Json::object());
        if (method == "tools/list") {
            Json tools = Json::array();
            // Read without the mutex, as tools_ does not change after the constructor.
            for (const Tool& tool : tools_) tools.push_back(tool_json(tool));
            return answer(id, {{"tools", std::move(tools)}});
        }
        if (method == "tools/call") return call_tool(id, params, in_batch);
        return error_answer(id, {METHOD_NOT_FOUND, fmt::format("Method not found: {}", method)});
    } catch (const RpcError& error) {
        // RpcError is no std::exception, so the handler below would not catch it.
        return error_answer(id, error);
    } catch (const std::exception& e) {
        return error_answer(id, {INTERNAL_ERROR, fmt::format("Internal error: {}", e.what())});
    }
}

void Server::handle_line(std::string_view line) {
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) return;
    const std::optional<Json> message = json_text::try_loads(line);
    std::optional<Json> reply;
    if (!message) {
        reply = error_answer(nullptr, {PARSE_ERROR, "Parse error"});
    } else if (message->is_array()) {
        std::string version;
        {
            const std::lock_guard lock(mutex_);
            version = version_;
        }
        // Before initialize the version is empty, so a batch is refused then too.
        if (version != BATCH_VERSION) {
            reply = error_answer(nullptr, {INVALID_REQUEST, version.empty() ? "Invalid Request: batches are not supported"
                                                                             : fmt::format("Invalid Request: batches are not supported in protocol version {}", version)});
        } else if (message->empty()) {
            reply = error_answer(nullptr, {INVALID_REQUEST, "Invalid Request: an empty batch"});
        } else {
            Json answers = Json::array();
            for (const Json& item : *message) {
                if (auto one = answer_message(item, true)) answers.push_back(std::move(*one));
            }
            // A batch of notifications only is answered by nothing at all.
            if (!answers.empty()) reply = std::move(answers);
        }
    } else {
        reply = answer_message(*message, false);
    }
    if (!reply) return;
    const std::lock_guard lock(mutex_);
    send_locked(*reply);
}

// Runs until a read fails, which is the end of input or, on the process's own streams, the wake
// pipe after a failed write. A last line without a newline is still handled.
int serve(std::istream& in, std::ostream& log, Server& server) {
    std::string line;
    while (std::getline(in, line)) server.handle_line(line);
    log << "mcp-serve: end of input\n" << std::flush;
    // Nobody is left to read an answer: what still runs is stopped.
    server.shutdown();
    return 0;
}

namespace {

using arg_parse::ValueKind;
constexpr arg_parse::OptionDef OPTIONS[] = {
    {"--call-timeout", "", "SECONDS", ValueKind::positive,
     "time limit of one tool call (default 50, or 1800 for a call that asks for progress notifications)"},
    {"--max-output", "", "BYTES", ValueKind::count, "bytes kept of each output stream of a call (default 262144)"},
    {"--progress-interval", "", "SECONDS", ValueKind::positive,
     "seconds between the progress notifications of a call that asks for them (default 5)"},
};
constexpr arg_parse::Parser PARSER{"vxl api mcp-serve",
                                   "Serves the record, analyze and project commands as MCP tools on standard input "
                                   "and output (newline-delimited JSON-RPC).",
                                   OPTIONS};

// Writes to a file descriptor; a failed write (EPIPE: the client is gone) fails the stream.
class FdOutBuffer : public std::streambuf {
public:
    explicit FdOutBuffer(int fd) : fd_(fd) {}

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const char ch = traits_type::to_char_type(c);
        return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
    }
    // A write may take only part of the data, so the rest is tried again. A count below `n` makes
    // the ostream fail, which is how `send` in main notices that the client is gone.
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        std::streamsize done = 0;
        while (done < n) {
            const ssize_t wrote = ::write(fd_, s + done, static_cast<std::size_t>(n - done));
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote <= 0) break;
            done += wrote;
        }
        return done;
    }

private:
    int fd_;
};

// Reads from a file descriptor until its end, or until `wake_fd` becomes readable.
class FdInBuffer : public std::streambuf {
public:
    FdInBuffer(int fd, int wake_fd) : fd_(fd), wake_fd_(wake_fd) {}

protected:
    int_type underflow() override {
        if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
        for (;;) {
            pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return traits_type::eof();
            }
            // Looked at before the input: once the output has failed, requests still waiting could
            // not be answered, so they are left unread.
            if (fds[1].revents != 0) return traits_type::eof();
            // Also true for a hang-up without data; the read below then reports the end.
            if (fds[0].revents != 0) break;
        }
        ssize_t got;
        do {
            got = ::read(fd_, buffer_, sizeof buffer_);
        } while (got < 0 && errno == EINTR);
        if (got <= 0) return traits_type::eof();
        setg(buffer_, buffer_, buffer_ + got);
        return traits_type::to_int_type(*gptr());
    }

private:
    int fd_;
    int wake_fd_;
    char buffer_[65536];
};

// The process's standard streams as the protocol's own: descriptors 0 and 1 move to new
// numbers, and /dev/null and standard error take their places, so that no command, child or
// stray write can read a request or put a byte between two answers. A write that fails ends
// the reading too, through the wake pipe.
struct ProtocolStreams {
    // The descriptors come first because members are built in this order: the buffers take their
    // numbers, and the streams take the buffers' addresses.
    files::Fd in_fd, out_fd, wake_read, wake_write;
    FdInBuffer in_buffer;
    FdOutBuffer out_buffer;
    std::istream in;
    std::ostream out;

    // Takes over the four descriptors. The streams point into this object, so it has to stay in
    // place, which the unique_ptr allows.
    ProtocolStreams(int in_copy, int out_copy, int wake[2])
        : in_fd(in_copy), out_fd(out_copy), wake_read(wake[0]), wake_write(wake[1]),
          in_buffer(in_fd.get(), wake_read.get()), out_buffer(out_fd.get()), in(&in_buffer), out(&out_buffer) {}
};

std::unique_ptr<ProtocolStreams> take_standard_streams() {
    // Text still buffered belongs to the real standard output, so it goes out before descriptor 1
    // is replaced.
    std::cout.flush();
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0) throw Error(fmt::format("cannot set up the protocol streams: {}", std::strerror(errno)));
    const int in_copy = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
    const int out_copy = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    // Closed on return, but its duplicate on descriptor 0 stays open and, lacking close-on-exec,
    // is passed on to child processes.
    const files::Fd null_in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (in_copy < 0 || out_copy < 0 || !null_in.open() || ::dup2(null_in.get(), STDIN_FILENO) < 0 ||
        ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        throw Error(fmt::format("cannot set up the protocol streams: {}", std::strerror(errno)));
    }
    return std::make_unique<ProtocolStreams>(in_copy, out_copy, wake);
}

}  // namespace

int main(const std::vector<std::string>& args, const stdio::Io& io) {
    return arg_parse::run(PARSER, args, io.out, io.err, [&](const arg_parse::Parsed& parsed) {
        ServeOptions options{.root = std::filesystem::current_path(), .executable = executables::current_executable()};
        if (const auto seconds = parsed.number("--call-timeout")) {
            // Past a billion seconds (about 31 years) a limit is no limit; the cap keeps it in range.
            options.call_timeout = std::chrono::milliseconds(static_cast<std::int64_t>(std::min(*seconds, 1e9) * 1000));
        }
        if (const auto seconds = parsed.number("--progress-interval")) {
            // An interval of 0.0002 s would be cut to 0 ms and leave the timing thread without a
            // pause, so it is raised to 1 ms.
            options.progress_interval =
                std::max(std::chrono::milliseconds(1),
                         std::chrono::milliseconds(static_cast<std::int64_t>(std::min(*seconds, 1e9) * 1000)));
        }
        if (const auto bytes = parsed.integer("--max-output")) options.max_output = static_cast<std::size_t>(*bytes);
        if (options.executable.empty()) throw Error("cannot find the vxl executable (/proc/self/exe)");

        // A client that went away gives EPIPE on the next answer, not a SIGPIPE that ends us
        // with the recording proxy still running.
        std::signal(SIGPIPE, SIG_IGN);
        // On the process's own streams, the protocol gets private copies of them.
        std::unique_ptr<ProtocolStreams> own;
        if (io.in.rdbuf() == std::cin.rdbuf() && io.out.rdbuf() == std::cout.rdbuf()) own = take_standard_streams();
        std::istream& in = own ? own->in : io.in;
        std::ostream& out = own ? own->out : io.out;
        std::atomic<bool> is_closed{false};
        // Runs with the server's mutex held. It refers to the locals above, which are declared
        // before the server and so outlive its threads. After the first failed write the remaining
        // lines are dropped.
        const Server::Send send = [&](const std::string& line) {
            if (is_closed) return;
            out << line << "\n" << std::flush;
            if (out) return;
            is_closed = true;
            io.err << "mcp-serve: the client closed its end of the output; the session ends\n" << std::flush;
            // The byte makes the input buffer report its end, so serve returns even if the client
            // keeps its side of the input open.
            if (own) {
                const char byte = 1;
                ssize_t ignored = ::write(own->wake_write.get(), &byte, 1);
                (void)ignored;
            }
        };

        // Blocked before any thread starts, so every thread inherits the mask and the watcher
        // below takes the signal.
        process::BlockedSignals signals{SIGTERM, SIGINT, SIGHUP};
        Server server(options, io.err, send);
        std::atomic<bool> is_finished{false};
        // Wakes every 200 ms to look at is_finished, so a normal end waits about that long at most
        // for this thread.
        std::thread watcher([&] {
            while (!is_finished) {
                const auto sig = signals.wait_for(std::chrono::milliseconds(200));
                if (!sig) continue;
                io.err << fmt::format("mcp-serve: stopping on signal {}\n", *sig) << std::flush;
                server.shutdown();
                // Ends the process without running destructors, as the main thread may still be
                // blocked reading. The status follows the shell's rule: SIGTERM, 15, gives 143.
                std::_Exit(128 + *sig);
            }
        });
        io.err << "mcp-serve: serving on standard input and output\n" << std::flush;
        const int status = serve(in, io.err, server);
        // Set only after serve has shut the server down, so a signal during that time is still
        // handled. The join must come before the locals the watcher uses are destroyed.
        is_finished = true;
        watcher.join();
        return status;
    });
}

}  // namespace vexlorin::mcp_server
