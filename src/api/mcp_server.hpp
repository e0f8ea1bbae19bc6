#pragma once

#include "api/common/stdio.hpp"
#include "core/json_text.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// `vxl api mcp-serve`: a Model Context Protocol server on standard input and output
// (newline-delimited JSON-RPC 2.0) whose tools are the record, analyze and project commands,
// run in this process with their streams captured; the recording proxy runs as a child.
namespace vexlorin::mcp_server {

// The protocol versions this server speaks, oldest first; the last is answered to a client
// asking for any other.
inline constexpr std::array<std::string_view, 4> PROTOCOL_VERSIONS = {"2024-11-05", "2025-03-26", "2025-06-18",
                                                                      "2025-11-25"};
// The version answered to a client that asks for `requested`.
std::string_view negotiate_version(std::string_view requested);

struct ServeOptions {
    std::filesystem::path root;                                     // every path argument stays inside it
    std::chrono::milliseconds call_timeout = std::chrono::minutes(2);  // per tool call
    std::size_t max_output = 256 * 1024;                            // bytes kept of each output stream
    std::filesystem::path executable;                               // the vxl binary the proxy runs as
};

// One argument of a tool, made from one option of its command.
struct ToolParam {
    std::string name;         // "session_id"
    std::string option;       // "--session-id"
    std::string type;         // JSON Schema type: string, integer, number or boolean
    std::string description;  // the option's help
    bool is_required = false;
    bool is_path = false;     // resolved inside the root, refused outside it
    Json default_value = nullptr;
    std::vector<std::string> choices;
};

// What a tool call answers.
struct ToolResult {
    std::vector<std::string> texts;  // the text content, in order
    std::optional<Json> structured;  // an object
    bool is_error = false;
};

// One tool: a `vxl api` command called with the given arguments as options.
struct Tool {
    std::string name;
    std::string description;
    std::vector<std::string> words;  // the command words under `vxl api`
    std::vector<ToolParam> params;
    bool is_read_only = false;
    bool uses_json_option = false;   // run with --json
    bool prints_json = false;        // its output is also the structured result
    // Runs the call itself instead of the command (record_start, record_stop, test fakes).
    std::function<ToolResult(const Json& arguments)> run{};
    bool has_own_limit = false;      // `run` bounds its own time: no call time limit
};

// The record, analyze and project tools, their arguments from the commands' own options.
std::vector<Tool> command_tools();
// The tool whose arguments are those of `vxl api record start` (run by the Recorder).
Tool record_start_tool();

// The tools/list form of `tool`: name, description, input schema and annotations.
Json tool_json(const Tool& tool);

// The options for `arguments` (an object) as `--name=value` words; paths made absolute inside
// `root`. Throws InvalidInput naming an unknown argument, a value of the wrong type, a missing
// required argument or a path outside `root`.
std::vector<std::string> option_words(const Tool& tool, const Json& arguments, const std::filesystem::path& root);

// Runs the `vxl api` command line `line` in this process with its streams captured, each kept up
// to `max_output` bytes with a note where it was cut, and builds the answer of `tool`.
ToolResult run_command(const Tool& tool, const std::vector<std::string>& line, std::size_t max_output);

// The recording proxy of record_start / record_stop: one `vxl api record start` child at a time,
// in its own process group.
class Recorder {
public:
    explicit Recorder(const ServeOptions& options);
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Starts the proxy with `options_words` (from the record start tool) and waits until it
    // listens; an error answer when one already runs, the port is taken or it does not start.
    ToolResult start(const Json& arguments, const Tool& tool);
    // Stops the running proxy and tells what the session recorded.
    ToolResult stop();
    // Stops the running proxy, if any; safe from any thread.
    void shutdown();

private:
    struct Running;
    ServeOptions options_;
    std::mutex mutex_;
    std::unique_ptr<Running> running_;
};

// The server: answers one JSON-RPC line at a time; calls are served one after the other.
class Server {
public:
    // With no `tools`, the command tools and the recording tools.
    Server(ServeOptions options, std::ostream& log, std::optional<std::vector<Tool>> tools = std::nullopt);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // The answer to `line`, or nullopt for a notification, a response or an empty line.
    std::optional<std::string> handle_line(std::string_view line);
    // Stops the recording proxy; safe from any thread.
    void shutdown();
    // True while a call that passed its time limit still runs.
    bool has_running_call() const;

private:
    struct PendingCall;
    Json call_tool(const Json& params);
    ToolResult run_with_limit(const std::string& name, std::function<ToolResult()> body);

    ServeOptions options_;
    std::ostream& log_;
    std::vector<Tool> tools_;
    Recorder recorder_;
    std::shared_ptr<PendingCall> pending_;
};

// Reads lines from `in` until its end, answering each on `out` (one line each, flushed);
// logs go to `log`. Stops the recording proxy before it returns.
int serve(std::istream& in, std::ostream& out, std::ostream& log, Server& server);

// The command entry of `vxl api mcp-serve`.
int main(const std::vector<std::string>& args, const stdio::Io& io);

}  // namespace vexlorin::mcp_server
