#pragma once

#include "api/common/stdio.hpp"
#include "core/json_text.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// `vxl api mcp-serve`: a Model Context Protocol server on standard input and output
// (newline-delimited JSON-RPC 2.0) whose tools are the record, analyze and project commands.
// Requests are read while a tool runs: ping and the other quick requests are answered at once,
// a call can be cancelled, and each command runs as a `vxl api` child that can be stopped.
namespace vexlorin::mcp_server {

// The protocol versions this server speaks, oldest first; the last is answered to a client
// asking for any other.
inline constexpr std::array<std::string_view, 4> PROTOCOL_VERSIONS = {"2024-11-05", "2025-03-26", "2025-06-18",
                                                                      "2025-11-25"};
// The one revision that has JSON-RPC batches: the later ones dropped them.
inline constexpr std::string_view BATCH_VERSION = "2025-03-26";
// The version answered to a client that asks for `requested`.
std::string_view negotiate_version(std::string_view requested);

// The time limit of a call without --call-timeout: under the 60 s after which the usual clients
// give up, or, for a call that asked for progress notifications, long enough for a big recording.
inline constexpr std::chrono::seconds DEFAULT_CALL_LIMIT{50};
inline constexpr std::chrono::minutes PROGRESS_CALL_LIMIT{30};

struct ServeOptions {
    std::filesystem::path root;                        // every path argument stays inside it
    std::optional<std::chrono::milliseconds> call_timeout;  // none: the defaults above
    std::size_t max_output = 256 * 1024;               // bytes kept of each output stream
    std::filesystem::path executable;                  // the vxl binary the commands run as
    std::chrono::milliseconds progress_interval = std::chrono::seconds(5);
};

// One argument of a tool: the one description that both its schema and its check read.
struct ToolParam {
    std::string name;         // "session_id"
    std::string option;       // "--session-id"
    std::string type;         // JSON Schema type: string, integer, number or boolean
    std::string description;  // the option's help
    bool is_required = false;
    bool is_path = false;              // resolved inside the root, refused outside it
    bool takes_integer = false;        // a string that also takes an integer (an id, a status)
    bool passes_default = false;       // absent, its default is passed (made absolute when a path)
    Json default_value = nullptr;
    std::vector<std::string> choices;
    std::optional<double> minimum;
    std::optional<double> maximum;
    bool is_exclusive_minimum = false;  // the value must be above `minimum`
};

// Arguments of which exactly one must be given, a null counting as absent; with `unless`, only
// while that argument is absent, null or empty.
struct OneOf {
    std::vector<std::string> names;
    std::string unless{};
};

// What a tool call answers.
struct ToolResult {
    std::vector<std::string> texts;  // the text content, in order; a failure's reason first
    std::optional<Json> structured;  // an object
    bool is_error = false;
};

// Set when a call is to stop (cancelled, past its time limit, the server ending); a call run
// in this process looks at it at its natural points.
using StopFlag = std::atomic<bool>;

// One tool: a `vxl api` command called with the given arguments as options.
struct Tool {
    std::string name;
    std::string description;
    std::vector<std::string> words;  // the command words under `vxl api`
    std::vector<ToolParam> params;
    std::vector<OneOf> one_of{};
    bool is_read_only = false;
    bool uses_json_option = false;   // run with --json
    bool prints_json = false;        // its output is also the structured result
    // Runs the call in this process instead of the command (record_start, record_stop, fakes).
    std::function<ToolResult(const Json& arguments, const StopFlag& stop)> run{};
    bool has_own_limit = false;      // `run` bounds its own time: no call time limit
};

// The record, analyze and project tools, their arguments from the commands' own options.
std::vector<Tool> command_tools();
// The tool whose arguments are those of `vxl api record start` (run by the Recorder).
Tool record_start_tool();

// The tools/list form of `tool`: name, description, input schema and annotations.
Json tool_json(const Tool& tool);

// The options for `arguments` (an object) as `--name=value` words; paths made absolute inside
// `root`. Throws InvalidInput naming the tool argument: an unknown one, a value of the wrong
// type or out of bounds, a missing required one, a broken one-of rule or a path outside `root`.
std::vector<std::string> option_words(const Tool& tool, const Json& arguments, const std::filesystem::path& root);

// How a command call runs: `vxl api <line>` as a child in `root`.
struct CommandRun {
    std::filesystem::path executable;
    std::filesystem::path root;
    std::size_t max_output = 256 * 1024;  // bytes kept of each stream, with a note where it was cut
    const StopFlag* stop = nullptr;       // once set, the child is ended
};

// Runs the `vxl api` command line `line` and builds the answer of `tool`.
ToolResult run_command(const Tool& tool, const std::vector<std::string>& line, const CommandRun& how);

// The recording proxy of record_start / record_stop: one `vxl api record start` child at a time,
// in its own process group, which also ends once this server's end of its stdin pipe is closed
// (the server gone by any means).
class Recorder {
public:
    explicit Recorder(const ServeOptions& options);
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Starts the proxy with the arguments of the record start tool and waits until it listens;
    // an error answer when one already runs, the port is taken, it does not start or `stop` is set.
    ToolResult start(const Json& arguments, const Tool& tool, const StopFlag& stop);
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

// The server. Messages come in one line at a time on the reader's thread; answers, progress
// notifications and the results of calls (which run on their own thread, one at a time) go
// out through `send`, one line each, never two at once.
class Server {
public:
    using Send = std::function<void(const std::string& line)>;
    // With no `tools`, the command tools and the recording tools.
    Server(ServeOptions options, std::ostream& log, Send send, std::optional<std::vector<Tool>> tools = std::nullopt);
    // Stops a running call and the recording proxy.
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Takes one line: answers it at once, or starts the tool call it asks for. A tool call
    // while another runs is refused with an error result.
    void handle_line(std::string_view line);
    // Stops the running call (which then answers nothing) and the recording proxy, and waits
    // for the call to end; safe from any thread but the call's own.
    void shutdown();
    bool has_running_call() const;

private:
    struct Call;
    std::optional<Json> answer_message(const Json& message, bool in_batch);
    std::optional<Json> call_tool(const Json& id, const Json& params, bool in_batch);
    void start_call(const std::shared_ptr<Call>& call, std::function<ToolResult(const StopFlag&)> body);
    void send_locked(const Json& message);
    void join_finished();

    ServeOptions options_;
    std::ostream& log_;
    Send send_;
    std::vector<Tool> tools_;
    Recorder recorder_;
    std::string version_;  // negotiated by initialize
    mutable std::mutex mutex_;
    std::condition_variable call_ended_;
    std::shared_ptr<Call> running_;
    std::vector<std::thread> threads_;
};

// Reads lines from `in` until its end, handing each to `server`; then stops what still runs.
int serve(std::istream& in, std::ostream& log, Server& server);

// The command entry of `vxl api mcp-serve`.
int main(const std::vector<std::string>& args, const stdio::Io& io);

}  // namespace vexlorin::mcp_server
