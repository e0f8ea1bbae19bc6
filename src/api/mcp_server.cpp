#include "api/mcp_server.hpp"

#include "api/common/arg_parse.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/process.hpp"
#include "core/settings.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <iostream>
#include <streambuf>
#include <thread>

namespace vexlorin::mcp_server {

std::string_view negotiate_version(std::string_view requested) {
    const auto known = std::find(PROTOCOL_VERSIONS.begin(), PROTOCOL_VERSIONS.end(), requested);
    return known != PROTOCOL_VERSIONS.end() ? *known : PROTOCOL_VERSIONS.back();
}

namespace {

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

std::string answer(const Json& id, Json result) {
    return json_text::dumps_line(Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}});
}

std::string error_answer(const Json& id, const RpcError& error) {
    return json_text::dumps_line(
        Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", error.code}, {"message", error.message}}}});
}

Json result_json(const ToolResult& result) {
    Json content = Json::array();
    for (const std::string& text : result.texts) content.push_back({{"type", "text"}, {"text", text}});
    Json doc = {{"content", std::move(content)}, {"isError", result.is_error}};
    if (result.structured) doc["structuredContent"] = *result.structured;
    return doc;
}

ToolResult error_result(std::string line) { return ToolResult{.texts = {std::move(line)}, .is_error = true}; }

}  // namespace

struct Server::PendingCall {
    std::mutex mutex;
    std::condition_variable done_signal;
    bool is_done = false;
    ToolResult result;
};

Server::Server(ServeOptions options, std::ostream& log, std::optional<std::vector<Tool>> tools)
    : options_(std::move(options)), log_(log), recorder_(options_) {
    if (tools) {
        tools_ = std::move(*tools);
        return;
    }
    tools_ = command_tools();
    Tool start = record_start_tool();
    start.run = [this, start](const Json& arguments) { return recorder_.start(arguments, start); };
    start.has_own_limit = true;
    tools_.insert(tools_.begin() + 4, std::move(start));
    tools_.insert(tools_.begin() + 5,
                  Tool{.name = "record_stop",
                       .description = "Stops the recording proxy that record_start started and tells what the "
                                      "session recorded.",
                       .run = [this](const Json&) { return recorder_.stop(); },
                       .has_own_limit = true});
}

Server::~Server() { shutdown(); }

void Server::shutdown() { recorder_.shutdown(); }

bool Server::has_running_call() const {
    if (!pending_) return false;
    const std::lock_guard lock(pending_->mutex);
    return !pending_->is_done;
}

ToolResult Server::run_with_limit(const std::string& name, std::function<ToolResult()> body) {
    auto pending = std::make_shared<PendingCall>();
    std::thread([pending, body = std::move(body)] {
        ToolResult result;
        try {
            result = body();
        } catch (const std::exception& e) {
            result = error_result(fmt::format("Error: {}", e.what()));
        }
        const std::lock_guard lock(pending->mutex);
        pending->result = std::move(result);
        pending->is_done = true;
        pending->done_signal.notify_all();
    }).detach();
    std::unique_lock lock(pending->mutex);
    if (pending->done_signal.wait_for(lock, options_.call_timeout, [&] { return pending->is_done; })) {
        return std::move(pending->result);
    }
    // A command cannot be stopped midway in this process: it finishes alone, and no other call
    // starts before it has.
    pending_ = pending;
    return error_result(fmt::format("Error: {} did not finish within {} s; it goes on, and further calls wait "
                                    "until it has ended",
                                    name, options_.call_timeout.count() / 1000.0));
}

Json Server::call_tool(const Json& params) {
    if (!params.is_object() || !params.contains("name") || !params["name"].is_string()) {
        throw RpcError{INVALID_PARAMS, "Invalid params: tools/call needs the tool's name"};
    }
    const std::string name = params["name"].get<std::string>();
    const auto tool = std::find_if(tools_.begin(), tools_.end(), [&](const Tool& t) { return t.name == name; });
    if (tool == tools_.end()) throw RpcError{INVALID_PARAMS, fmt::format("Unknown tool: {}", name)};
    const Json arguments = params.contains("arguments") && !params["arguments"].is_null() ? params["arguments"]
                                                                                           : Json::object();
    if (!arguments.is_object()) throw RpcError{INVALID_PARAMS, "Invalid params: arguments must be an object"};
    if (has_running_call()) {
        return result_json(error_result("Error: an earlier call passed its time limit and still runs; try again "
                                        "once it has ended"));
    }
    const auto started = std::chrono::steady_clock::now();
    ToolResult result;
    try {
        if (tool->run && tool->has_own_limit) {
            result = tool->run(arguments);
        } else if (tool->run) {
            result = run_with_limit(name, [run = tool->run, arguments] { return run(arguments); });
        } else {
            std::vector<std::string> line = tool->words;
            const std::vector<std::string> options = option_words(*tool, arguments, options_.root);
            line.insert(line.end(), options.begin(), options.end());
            if (tool->uses_json_option) line.push_back("--json");
            result = run_with_limit(name, [tool = *tool, line, max_output = options_.max_output] {
                return run_command(tool, line, max_output);
            });
        }
    } catch (const InvalidInput& e) {
        result = error_result(fmt::format("Error: {}", e.what()));
    } catch (const Error& e) {
        result = error_result(fmt::format("Error: {}", e.what()));
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    // Only the tool's name: arguments may hold secrets.
    log_ << fmt::format("mcp-serve: {} {} in {} ms\n", name, result.is_error ? "failed" : "done", took.count())
         << std::flush;
    return result_json(result);
}

std::optional<std::string> Server::handle_line(std::string_view line) {
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) return std::nullopt;
    const std::optional<Json> message = json_text::try_loads(line);
    if (!message) return error_answer(nullptr, {PARSE_ERROR, "Parse error"});
    if (message->is_array()) return error_answer(nullptr, {INVALID_REQUEST, "Invalid Request: batches are not supported"});
    if (!message->is_object()) return error_answer(nullptr, {INVALID_REQUEST, "Invalid Request"});
    const bool has_id = message->contains("id");
    const Json id = has_id ? (*message)["id"] : Json(nullptr);
    if (has_id && !id.is_string() && !id.is_number_integer() && !id.is_null()) {
        return error_answer(nullptr, {INVALID_REQUEST, "Invalid Request: id must be a string or an integer"});
    }
    if (!message->contains("method")) {
        // An answer from the client to a request of ours: we send none, so there is nothing to do.
        if (message->contains("result") || message->contains("error")) return std::nullopt;
        return error_answer(id, {INVALID_REQUEST, "Invalid Request: no method"});
    }
    if (message->value("jsonrpc", Json()) != "2.0" || !(*message)["method"].is_string()) {
        return has_id ? std::optional(error_answer(id, {INVALID_REQUEST, "Invalid Request"})) : std::nullopt;
    }
    const std::string method = (*message)["method"].get<std::string>();
    const Json params = message->contains("params") ? (*message)["params"] : Json::object();
    // Notifications (initialized, cancelled, ...) get no answer.
    if (!has_id) return std::nullopt;
    try {
        if (method == "initialize") {
            if (!params.is_object() || !params.contains("protocolVersion") || !params["protocolVersion"].is_string()) {
                throw RpcError{INVALID_PARAMS, "Invalid params: initialize needs protocolVersion"};
            }
            const std::string_view version = negotiate_version(params["protocolVersion"].get<std::string>());
            return answer(id, {{"protocolVersion", version},
                               {"capabilities", {{"tools", {{"listChanged", false}}}}},
                               {"serverInfo", {{"name", "vexlorin"}, {"version", settings::version()}}},
                               {"instructions", "Tools over the vxl api commands: record traffic through the "
                                                "proxy, analyze recorded sessions, validate and export the "
                                                "generated project. Paths stay inside the project directory."}});
        }
        if (method == "ping") return answer(id, Json::object());
        if (method == "tools/list") {
            Json tools = Json::array();
            for (const Tool& tool : tools_) tools.push_back(tool_json(tool));
            return answer(id, {{"tools", std::move(tools)}});
        }
        if (method == "tools/call") return answer(id, call_tool(params));
        return error_answer(id, {METHOD_NOT_FOUND, fmt::format("Method not found: {}", method)});
    } catch (const RpcError& error) {
        return error_answer(id, error);
    } catch (const std::exception& e) {
        return error_answer(id, {INTERNAL_ERROR, fmt::format("Internal error: {}", e.what())});
    }
}

int serve(std::istream& in, std::ostream& out, std::ostream& log, Server& server) {
    std::string line;
    while (std::getline(in, line)) {
        if (const auto reply = server.handle_line(line)) out << *reply << "\n" << std::flush;
    }
    log << "mcp-serve: end of input\n" << std::flush;
    server.shutdown();
    return 0;
}

namespace {

constexpr double DEFAULT_TIMEOUT_SECONDS = 120;

using arg_parse::ValueKind;
constexpr arg_parse::OptionDef OPTIONS[] = {
    {"--call-timeout", "", "SECONDS", ValueKind::positive, "time limit of one tool call (default 120)"},
    {"--max-output", "", "BYTES", ValueKind::count, "bytes kept of each output stream of a call (default 262144)"},
};
constexpr arg_parse::Parser PARSER{"vxl api mcp-serve",
                                   "Serves the record, analyze and project commands as MCP tools on standard input "
                                   "and output (newline-delimited JSON-RPC).",
                                   OPTIONS};

// Writes to a file descriptor.
class FdOutBuffer : public std::streambuf {
public:
    explicit FdOutBuffer(int fd) : fd_(fd) {}

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const char ch = traits_type::to_char_type(c);
        return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
    }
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

// Reads from a file descriptor.
class FdInBuffer : public std::streambuf {
public:
    explicit FdInBuffer(int fd) : fd_(fd) {}

protected:
    int_type underflow() override {
        if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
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
    char buffer_[65536];
};

// The process's standard streams as the protocol's own: descriptors 0 and 1 move to new
// numbers, and /dev/null and standard error take their places, so that no command, child or
// stray write can read a request or put a byte between two answers.
struct ProtocolStreams {
    files::Fd in_fd, out_fd;
    FdInBuffer in_buffer;
    FdOutBuffer out_buffer;
    std::istream in;
    std::ostream out;

    ProtocolStreams(int in_copy, int out_copy)
        : in_fd(in_copy), out_fd(out_copy), in_buffer(in_fd.get()), out_buffer(out_fd.get()), in(&in_buffer),
          out(&out_buffer) {}
};

std::unique_ptr<ProtocolStreams> take_standard_streams() {
    std::cout.flush();
    const int in_copy = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
    const int out_copy = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    const files::Fd null_in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (in_copy < 0 || out_copy < 0 || !null_in.open() || ::dup2(null_in.get(), STDIN_FILENO) < 0 ||
        ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        throw Error(fmt::format("cannot set up the protocol streams: {}", std::strerror(errno)));
    }
    return std::make_unique<ProtocolStreams>(in_copy, out_copy);
}

}  // namespace

int main(const std::vector<std::string>& args, const stdio::Io& io) {
    return arg_parse::run(PARSER, args, io.out, io.err, [&](const arg_parse::Parsed& parsed) {
        ServeOptions options{.root = std::filesystem::current_path(), .executable = process::current_executable()};
        // Past a billion seconds (about 31 years) a limit is no limit; the cap keeps it in range.
        const double seconds = std::min(parsed.number("--call-timeout").value_or(DEFAULT_TIMEOUT_SECONDS), 1e9);
        options.call_timeout = std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000));
        if (const auto bytes = parsed.integer("--max-output")) options.max_output = static_cast<std::size_t>(*bytes);
        if (options.executable.empty()) throw Error("cannot find the vxl executable (/proc/self/exe)");

        // On the process's own streams, the protocol gets private copies of them.
        std::unique_ptr<ProtocolStreams> own;
        if (io.in.rdbuf() == std::cin.rdbuf() && io.out.rdbuf() == std::cout.rdbuf()) own = take_standard_streams();
        std::istream& in = own ? own->in : io.in;
        std::ostream& out = own ? own->out : io.out;

        // Blocked before any thread starts, so every thread inherits the mask and the watcher
        // below takes the signal.
        process::BlockedSignals signals{SIGTERM, SIGINT, SIGHUP};
        Server server(options, io.err);
        std::atomic<bool> is_finished{false};
        std::thread watcher([&] {
            while (!is_finished) {
                const auto sig = signals.wait_for(std::chrono::milliseconds(200));
                if (!sig) continue;
                io.err << fmt::format("mcp-serve: stopping on signal {}\n", *sig) << std::flush;
                server.shutdown();
                std::_Exit(128 + *sig);
            }
        });
        io.err << "mcp-serve: serving on standard input and output\n" << std::flush;
        const int status = serve(in, out, io.err, server);
        is_finished = true;
        watcher.join();
        if (server.has_running_call()) {
            // A call past its time limit still runs on its own thread: end without waiting.
            io.err << "mcp-serve: input ended while a call still ran; it is abandoned\n" << std::flush;
            out.flush();
            std::_Exit(status);
        }
        return status;
    });
}

}  // namespace vexlorin::mcp_server
