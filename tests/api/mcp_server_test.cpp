/*
 * Checks the tool server at three levels. Some tests feed JSON-RPC lines to an in-process Server
 * built with small hand-made tools and read its messages from an Outbox. Others call option_words
 * and run_command directly, which covers the way from JSON arguments to command words and from
 * command output to a tool result. The rest start the real binary from Node scripts, which print
 * what they saw as one JSON document for the test to check. In the in-process tests the Outbox is
 * declared before the Server, because the server's send callback points into it.
 */
#include "api/mcp_server.hpp"

#include "api/recorder/db.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "support/browser.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

namespace vexlorin::mcp_server {
namespace {

using testing::TempDir;

// What a server sent, one JSON message per line, waited for by what it answers.
class Outbox {
public:
    // The returned callback captures a bare `this`, so the Outbox must outlive the server that
    // holds it. A tool call runs on after handle_line returns, so messages can arrive while the
    // test thread is reading; that is why the callback takes the lock.
    Server::Send send() {
        return [this](const std::string& line) {
            EXPECT_EQ(line.find('\n'), std::string::npos) << line;  // one line each
            const std::lock_guard lock(mutex_);
            messages_.push_back(json_text::loads(line));
            // Wakes every waiter, since each waits for its own match and a single wake-up could go
            // to one that this message doesn't concern.
            arrived_.notify_all();
        };
    }
    // The first message that `matches`, taken out; null after 20 s without one.
    template <class Match>
    Json take(Match matches) {
        // A unique_lock, not a lock_guard, because wait_for gives the mutex up while it sleeps;
        // otherwise the callback from send() could not store the awaited message.
        std::unique_lock lock(mutex_);
        Json found;
        // The predicate does the work itself: it runs under the lock, so finding, copying and
        // erasing are one step. wait_for tries it before sleeping, so a message that came earlier
        // is returned at once. Messages that don't match stay in the box for a later take() or
        // all(). On a timeout `found` keeps its initial null.
        arrived_.wait_for(lock, std::chrono::seconds(20), [&] {
            const auto at = std::find_if(messages_.begin(), messages_.end(), matches);
            if (at == messages_.end()) return false;
            found = *at;
            messages_.erase(at);
            return true;
        });
        return found;
    }
    // Ids are compared as JSON values, so the number 1 and the string "1" are different requests.
    // A message with a "method" is skipped, since an answer has an id but no method; progress
    // notifications therefore stay in the box for take().
    Json answer(const Json& id) {
        return take([&](const Json& m) { return m.contains("id") && m["id"] == id && !m.contains("method"); });
    }
    // Doesn't wait: it hands over what has arrived so far and leaves the box empty, so the next
    // check sees only newer messages.
    std::vector<Json> all() {
        const std::lock_guard lock(mutex_);
        return std::exchange(messages_, {});
    }

private:
    // Guards messages_, and is the mutex that arrived_ waits on; messages_ is touched only while
    // it is held.
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Json> messages_;
};

// The answer to `line`: at once for most requests, once the call has run for tools/call;
// null for a line that gets none.
Json answer_of(Server& server, Outbox& outbox, const std::string& line) {
    // Only a tools/call with an id of its own is waited for. Anything else must have been answered
    // by the time handle_line returns, because all() looks once and doesn't wait.
    server.handle_line(line);
    // try_loads gives no value for a line that isn't JSON, so the parse error case takes the
    // immediate path instead of throwing here.
    const std::optional<Json> request = json_text::try_loads(line);
    // A batch is an array, so it isn't counted as a call even when one of its entries is a
    // tools/call; its combined answer must be there once handle_line has returned.
    const bool is_call = request && request->is_object() && request->value("method", "") == "tools/call";
    if (!is_call) {
        std::vector<Json> sent = outbox.all();
        // all() also picks up messages left over from earlier lines, so a stray extra message
        // makes this check fail at the next request that is answered at once.
        EXPECT_LE(sent.size(), 1U);
        return sent.empty() ? Json() : sent[0];
    }
    return outbox.answer((*request)["id"]);
}

// Returns its arguments both as text and as structured content, so the tables below can spell out
// whole answers. The one required parameter is what fills "required" in the expected tools/list
// answer.
Tool echo_tool() {
    return Tool{.name = "echo",
                .description = "answers its arguments",
                .params = {{.name = "text", .option = "--text", .type = "string", .is_required = true}},
                .is_read_only = true,
                .run = [](const Json& arguments, const StopFlag&) {
                    return ToolResult{.texts = {arguments.dump()}, .structured = arguments};
                }};
}

// `extra` is merged over the params, so a test can put "arguments" or "_meta" beside the tool's
// name. A "name" in `extra` would replace `tool`.
std::string call_line(const Json& id, const std::string& tool, const Json& extra = Json::object()) {
    Json params = {{"name", tool}};
    params.update(extra);
    return Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"}, {"params", params}}.dump();
}

// A project with the example recording and a test folder whose collection takes a minute.
void slow_project(const TempDir& dir) {
    // Returns void because ASSERT_EQ leaves the function with a plain return. The .brantiq folder
    // is made before sqlite3 runs, since sqlite3 creates the database file but not its folder. The
    // database path is relative, so the command has to run in the project directory.
    dir.write("brantiq.yaml", "");
    std::filesystem::create_directories(dir.path() / ".brantiq");
    const std::string sql = files::read_text_file(VEXLORIN_SOURCE_DIR "/examples/recording.sql");
    ASSERT_EQ(testing::run_command({"/usr/bin/sqlite3", ".brantiq/recordings.db"}, dir.path(), sql).exit_code, 0);
    // Without the recursive option, copy takes the files directly in the folder and not what lies
    // in its subfolders, so this fixture has to stay flat.
    std::filesystem::copy(VEXLORIN_SOURCE_DIR "/tests/fixtures/mcp_server/slow_collect", dir.path() / "slow_collect");
}

// One server handles all the lines in order, so the agreed protocol version carries over from one
// block to the next. The blocks for versions and batches depend on that order.
TEST(McpServer, AnswersEachRequestLine) {
    TempDir dir;
    std::ostringstream log;
    Outbox outbox;
    Server server({.root = dir.path()}, log, outbox.send(), std::vector<Tool>{echo_tool()});
    struct Case {
        std::string line;
        Json expected;  // the whole answer; null: none
    };
    // `asked` is pasted into the JSON text without escaping, so it must not hold quotes or
    // backslashes. The trip through parse and dump yields a single line.
    const auto init = [](const char* asked) {
        return Json::parse(std::string(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":")") +
                           asked + R"(","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})")
            .dump();
    };
    // No row agrees on a version: the one initialize among them lacks protocolVersion and is
    // refused. So the batch error here names no version, unlike the one further down. An error
    // keeps the request's id when there is one, as for id 3 without "jsonrpc", and has a null id
    // when the line can't be parsed or is a batch. A message with a result but no method is taken
    // for an answer and gets none.
    const std::vector<Case> cases = {
        {"not json", Json::parse(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})")},
        {"", nullptr},
        {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", nullptr},
        {R"({"jsonrpc":"2.0","id":7,"result":{}})", nullptr},
        {R"({"jsonrpc":"2.0","id":"a","method":"ping"})", Json::parse(R"({"jsonrpc":"2.0","id":"a","result":{}})")},
        {R"({"jsonrpc":"2.0","id":2,"method":"resources/list"})",
         Json::parse(R"({"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"Method not found: resources/list"}})")},
        {R"({"id":3,"method":"ping"})", Json::parse(R"({"jsonrpc":"2.0","id":3,"error":{"code":-32600,"message":"Invalid Request"}})")},
        {R"([{"jsonrpc":"2.0","id":4,"method":"ping"}])",
         Json::parse(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: batches are not supported"}})")},
        {R"({"jsonrpc":"2.0","id":5,"method":"initialize","params":{}})",
         Json::parse(R"({"jsonrpc":"2.0","id":5,"error":{"code":-32602,"message":"Invalid params: initialize needs protocolVersion"}})")},
        {R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"nope"}})",
         Json::parse(R"({"jsonrpc":"2.0","id":6,"error":{"code":-32602,"message":"Unknown tool: nope"}})")},
        {R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"echo","arguments":[1]}})",
         Json::parse(R"({"jsonrpc":"2.0","id":8,"error":{"code":-32602,"message":"Invalid params: arguments must be an object"}})")},
        {R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"echo","arguments":{"text":"hi"}}})",
         Json::parse(R"({"jsonrpc":"2.0","id":9,"result":{"content":[{"type":"text","text":"{\"text\":\"hi\"}"}],"isError":false,"structuredContent":{"text":"hi"}}})")},
        {R"({"jsonrpc":"2.0","id":10,"method":"tools/list"})",
         Json::parse(R"({"jsonrpc":"2.0","id":10,"result":{"tools":[{"name":"echo","description":"answers its arguments",
           "inputSchema":{"type":"object","properties":{"text":{"type":"string"}},"additionalProperties":false,"required":["text"]},
           "annotations":{"readOnlyHint":true}}]}})")},
    };
    // Whole answers are compared, so an extra or missing member fails too. A null `expected`
    // equals the empty Json that answer_of returns when nothing was sent.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(answer_of(server, outbox, c.line), c.expected);
    }
    // Versions: the client's when we speak it, else our latest.
    for (const auto& [asked, answered] : std::vector<std::pair<std::string, std::string>>{
             {"2024-11-05", "2024-11-05"}, {"2025-03-26", "2025-03-26"}, {"2025-06-18", "2025-06-18"},
             {"2025-11-25", "2025-11-25"}, {"2099-01-01", "2025-11-25"}, {"", "2025-11-25"}}) {
        SCOPED_TRACE(asked);
        // Each initialize replaces the version agreed before. The last row asks for an empty
        // version and gets 2025-11-25, which is the version in force for the batch check that
        // follows.
        const Json reply = answer_of(server, outbox, init(asked.c_str()));
        EXPECT_EQ(reply["result"]["protocolVersion"], answered);
        EXPECT_EQ(reply["result"]["capabilities"], Json::parse(R"({"tools":{"listChanged":false}})"));
        EXPECT_EQ(reply["result"]["serverInfo"]["name"], "vexlorin");
    }
    // Batches: only in the revision that has them.
    const std::string batch = R"([{"jsonrpc":"2.0","id":20,"method":"ping"},{"jsonrpc":"2.0","method":"notifications/x"},)"
                              R"({"jsonrpc":"2.0","id":21,"method":"tools/call","params":{"name":"echo","arguments":{"text":"b"}}},)"
                              R"({"jsonrpc":"2.0","id":22},7])";
    // The whole batch is refused with one error under a null id; its entries, pings and calls
    // alike, get no answers of their own.
    EXPECT_EQ(answer_of(server, outbox, batch),
              Json::parse(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: batches are not supported in protocol version 2025-11-25"}})"));
    // The reply isn't checked, but fetching it matters: it takes the message out of the outbox,
    // where answer_of accepts at most one at a time.
    answer_of(server, outbox, init("2025-03-26"));
    // Five entries give four answers in one array, in the order of the entries: the ping, the
    // call, the entry with an id but no method, and the bare 7, which has no id and so gets null.
    // The notification adds nothing. The array is sent only once the echo call has its result.
    EXPECT_EQ(answer_of(server, outbox, batch), Json::parse(R"([{"jsonrpc":"2.0","id":20,"result":{}},
        {"jsonrpc":"2.0","id":21,"result":{"content":[{"type":"text","text":"{\"text\":\"b\"}"}],"isError":false,"structuredContent":{"text":"b"}}},
        {"jsonrpc":"2.0","id":22,"error":{"code":-32600,"message":"Invalid Request: no method"}},
        {"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request"}}])"));
    // An empty batch gets a single error object, not an array.
    EXPECT_EQ(answer_of(server, outbox, "[]"),
              Json::parse(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: an empty batch"}})"));
    // A batch of notifications alone gets no message at all, not an empty array.
    EXPECT_EQ(answer_of(server, outbox, R"([{"jsonrpc":"2.0","method":"notifications/initialized"}])"), Json());
}

TEST(McpServer, ArgumentsBecomeOptionWordsOrOneClearError) {
    TempDir dir;
    // Three ways a path can lead: a real folder in the project, a link to an existing folder
    // outside, and a link whose target's folder doesn't exist. The last one needs
    // /tmp/vexlorin-not-there to be absent.
    std::filesystem::create_directories(dir.path() / "inside");
    std::filesystem::create_symlink("/etc", dir.path() / "link");
    std::filesystem::create_symlink("/tmp/vexlorin-not-there/new.db", dir.path() / "dangling.db");
    // One parameter for each kind of check. Words come out in the order of this list, not of the
    // JSON: the row that gives status and limit before threshold still expects --threshold first.
    // `out` passes its default, so an --out word appears in every accepted row of this tool.
    const Tool tool{.name = "t",
                    .params = {{.name = "session_id", .option = "--session-id", .type = "integer", .is_required = true},
                               {.name = "path", .option = "--path", .type = "string"},
                               {.name = "db", .option = "--db", .type = "string", .is_path = true},
                               {.name = "threshold", .option = "--threshold", .type = "number", .minimum = 0, .maximum = 1},
                               {.name = "json_out", .option = "--json-out", .type = "boolean"},
                               {.name = "mode", .option = "--mode", .type = "string", .choices = {"auto", "multi_step"}},
                               {.name = "status", .option = "--status", .type = "string", .takes_integer = true},
                               {.name = "limit", .option = "--limit", .type = "integer", .minimum = 1},
                               {.name = "out", .option = "--out", .type = "string", .is_path = true,
                                .passes_default = true, .default_value = "o"}}};
    // The one-of rules of analyze_convert.
    const Tool pairs{.name = "p",
                     .params = {{.name = "session_id", .option = "--session-id", .type = "integer"},
                                {.name = "sessions", .option = "--sessions", .type = "string"},
                                {.name = "call_id", .option = "--call-id", .type = "integer"},
                                {.name = "path", .option = "--path", .type = "string"},
                                {.name = "gen_env", .option = "--gen-env", .type = "string"}},
                     .one_of = {{.names = {"session_id", "sessions"}}, {.names = {"call_id", "path"}, .unless = "gen_env"}}};
    // The expected paths use the resolved root, while option_words is given dir.path() as it is.
    // If the temporary folder is itself reached through a link, only the resolved form matches.
    const std::string root = std::filesystem::weakly_canonical(dir.path()).string();
    // The default "o" is a path parameter's value, so it is made absolute under the project like a
    // given one.
    const std::string out = "--out=" + root + "/o";
    struct Case {
        std::string arguments;
        std::vector<std::string> words;
        std::string error;  // empty: none
        const Tool* of = nullptr;  // else `tool`
    };
    // Long enough to be cut when an error quotes it: 80 bytes are shown, then the full size. As a
    // plain string it counts 300 bytes. As the array ["xxx..."] it is quoted as JSON, so brackets
    // and quotes bring it to 304, and the 80 shown are [" and 78 x.
    const std::string big_db(300, 'x');
    // Numbers go by value: 1.0 passes as the integer 1, while 9223372036854775808 is one above the
    // 64-bit maximum and is refused. A null argument counts as absent, also in the one-of rules,
    // and an empty gen_env doesn't lift the rule it is named in. A true boolean becomes the bare
    // option and false becomes nothing. Values are joined with "=", so the path "-x" can't be read
    // as an option.
    const std::vector<Case> cases = {
        {R"({"session_id":1})", {"--session-id=1", out}, ""},
        {R"({"session_id":1.0,"status":404,"limit":1,"threshold":1})",
         {"--session-id=1", "--threshold=1", "--status=404", "--limit=1", out}, ""},
        {R"({"session_id":-9223372036854775808,"status":"2xx","out":"x"})",
         {"--session-id=-9223372036854775808", "--status=2xx", "--out=" + root + "/x"}, ""},
        {R"({"session_id":9223372036854775808})", {}, "argument 'session_id' is out of range (beyond 64 bits): 9223372036854775808"},
        {R"({"session_id":123456789012345678901234567890})", {},
         "argument 'session_id' is out of range (beyond 64 bits): 123456789012345678901234567890"},
        {R"({"session_id":1e300})", {}, "argument 'session_id' is out of range (beyond 64 bits): 1e+300"},
        {R"({"session_id":1,"threshold":1.5})", {}, "argument 'threshold' must be between 0 and 1, not 1.5"},
        {R"({"session_id":1,"limit":0})", {}, "argument 'limit' must be at least 1, not 0"},
        {R"({"session_id":1,"status":2.5})", {}, "argument 'status' must be a string or an integer, not 2.5"},
        {R"({"session_id":1,"path":)" + Json(big_db).dump() + "," + R"("mode":1})", {},
         "argument 'mode' must be a string, not 1"},
        {R"({"session_id":1,"mode":)" + Json(big_db).dump() + "}", {},
         "argument 'mode' must be one of auto, multi_step, not '" + big_db.substr(0, 80) + "... (300 bytes)'"},
        {R"({"session_id":1,"json_out":)" + Json(Json::array({big_db})).dump() + "}", {},
         "argument 'json_out' must be true or false, not [\"" + big_db.substr(0, 78) + "... (304 bytes)"},
        {R"({"session_id":5,"call_id":1})", {"--session-id=5", "--call-id=1"}, "", &pairs},
        {R"({"sessions":"5,6","path":"/a","session_id":null})", {"--sessions=5,6", "--path=/a"}, "", &pairs},
        {R"({"sessions":"5","gen_env":"e.yaml"})", {"--sessions=5", "--gen-env=e.yaml"}, "", &pairs},
        {R"({"session_id":5,"sessions":"6","call_id":1})", {}, "p needs exactly one of the arguments 'session_id' and 'sessions', not both", &pairs},
        {R"({"call_id":1})", {}, "p needs exactly one of the arguments 'session_id' and 'sessions', not none", &pairs},
        {R"({"session_id":5,"gen_env":""})", {}, "p needs exactly one of the arguments 'call_id' and 'path' (unless 'gen_env' is given), not none", &pairs},
        {R"({"session_id":1,"path":"-x","json_out":true,"threshold":0.5,"mode":"auto"})",
         {"--session-id=1", "--path=-x", "--threshold=0.5", "--json-out", "--mode=auto", out}, ""},
        {R"({"session_id":1,"json_out":false,"path":null})", {"--session-id=1", out}, ""},
        {R"({"session_id":1,"db":"inside/r.db"})", {"--session-id=1", "--db=" + root + "/inside/r.db", out}, ""},
        {R"({"session_id":1,"db":"inside/../../x.db"})", {}, "argument 'db': path 'inside/../../x.db' is outside the project directory " + root},
        {R"({"session_id":1,"db":"/tmp/x.db"})", {}, "argument 'db': path '/tmp/x.db' is outside the project directory " + root},
        {R"({"session_id":1,"db":"link/passwd"})", {}, "argument 'db': path 'link/passwd' is outside the project directory " + root},
        // A dangling link is followed too: writing through it would create its target outside.
        {R"({"session_id":1,"db":"dangling.db"})", {}, "argument 'db': path 'dangling.db' is outside the project directory " + root},
        {R"({})", {}, "missing required argument 'session_id'"},
        {R"({"session_id":"1"})", {}, "argument 'session_id' must be an integer, not \"1\""},
        {R"({"session_id":1.5})", {}, "argument 'session_id' must be an integer, not 1.5"},
        {R"({"session_id":1,"json_out":"yes"})", {}, "argument 'json_out' must be true or false, not \"yes\""},
        {R"({"session_id":1,"mode":"Auto"})", {}, "argument 'mode' must be one of auto, multi_step, not 'Auto'"},
        {R"({"session_id":1,"path":"a\u0000b"})", {}, "argument 'path' must not hold a NUL character"},
        {R"({"session_id":1,"sesion":2})", {}, "unknown argument 'sesion' for t (it takes: session_id, path, db, threshold, json_out, mode, status, limit, out)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        try {
            // Both outcomes are pinned. If nothing is thrown, the words must match and no error
            // may be expected; if InvalidInput is thrown, its text must equal `error`, which is
            // empty for rows that should pass. Another kind of exception isn't caught and fails
            // the test.
            EXPECT_EQ(option_words(c.of ? *c.of : tool, json_text::loads(c.arguments), dir.path()), c.words);
            EXPECT_EQ(c.error, "");
        } catch (const InvalidInput& e) {
            EXPECT_EQ(e.what(), c.error);
        }
    }
}

// A tool that runs until it is told to stop or released, and tells whether it saw the stop.
struct SlowTool {
    // Must stay declared before `released`, whose initializer takes its future from this promise.
    // If the promise is destroyed without a value, the future becomes ready all the same, so a
    // tool still waiting on it ends.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Shared with the tool's closure, which holds copies and no pointer to this struct, so the
    // flag stays valid for the tool and the test whichever lives longer.
    std::shared_ptr<std::atomic<bool>> saw_stop = std::make_shared<std::atomic<bool>>(false);

    Tool tool(std::string name = "slow") const {
        return Tool{.name = std::move(name), .run = [released = released, saw_stop = saw_stop](const Json&, const StopFlag& stop) {
                        // Waits in slices of 5 ms, so a stop is seen within about that time
                        // without spinning.
                        while (released.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
                            if (stop) {
                                *saw_stop = true;
                                // This text should reach no client: a cancelled call answers
                                // nothing, and a call over its limit answers with the time limit
                                // error instead.
                                return ToolResult{.texts = {"stopped"}};
                            }
                        }
                        // Reached only by release; the progress test looks for this text to know
                        // that the call ended by itself.
                        return ToolResult{.texts = {"late"}};
                    }};
    }
};

// While a call runs, ping is answered, a second call is refused, and a cancellation stops the
// call, which then answers nothing.
TEST(McpServer, WhileACallRunsPingIsAnsweredAndACancelStopsIt) {
    TempDir dir;
    std::ostringstream log;
    Outbox outbox;
    SlowTool slow;
    Server server({.root = dir.path()}, log, outbox.send(), std::vector<Tool>{slow.tool(), echo_tool()});
    // Returns while the tool still runs. Nothing releases this SlowTool, so the call goes on until
    // it is cancelled and the checks in between don't depend on timing.
    server.handle_line(call_line(1, "slow"));
    EXPECT_TRUE(server.has_running_call());
    // The call sent no progressToken, so the ping's answer is the only message in the outbox.
    EXPECT_EQ(answer_of(server, outbox, R"({"jsonrpc":"2.0","id":2,"method":"ping"})"),
              Json::parse(R"({"jsonrpc":"2.0","id":2,"result":{}})"));
    // The refusal comes as a tool result with isError set, not as a JSON-RPC error, and it names
    // the running tool and its request id.
    const Json refused = answer_of(server, outbox, call_line(3, "echo", {{"arguments", {{"text", "x"}}}}));
    EXPECT_EQ(refused["result"]["isError"], true);
    EXPECT_EQ(refused["result"]["content"][0]["text"],
              "Error: slow is still running (request 1); this server runs one tool call at a time: call echo again "
              "once that call has answered, or cancel it");
    // A cancellation of another id changes nothing.
    server.handle_line(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":3}})");
    EXPECT_TRUE(server.has_running_call());
    // The cancellation only asks the tool to stop; the call ends a little later on its own. The
    // loop that follows waits for that end, since saw_stop and the log line can be checked only
    // then.
    server.handle_line(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1,"reason":"x"}})");
    while (server.has_running_call()) std::this_thread::yield();
    EXPECT_TRUE(*slow.saw_stop);
    // Shows that the cancelled call has freed the one slot: the same echo call that was refused
    // above now runs.
    EXPECT_EQ(answer_of(server, outbox, call_line(4, "echo", {{"arguments", {{"text", "x"}}}}))["result"]["isError"], false);
    // Comes after the echo call's round trip. answer() removes only the message with id 4, so an
    // answer to request 1 sent by then would still be here.
    EXPECT_EQ(outbox.all(), std::vector<Json>{});  // nothing for request 1
    EXPECT_NE(log.str().find("mcp-serve: slow cancelled in "), std::string::npos) << log.str();
    // The log names the tools, never their arguments.
    EXPECT_EQ(log.str().find("\"x\""), std::string::npos) << log.str();
}

// A call past its time limit is stopped, and its answer names the limit and how to raise it;
// a call with a progressToken gets progress notifications before its result.
TEST(McpServer, TimeLimitsAndProgress) {
    TempDir dir;
    std::ostringstream log;
    {
        Outbox outbox;
        SlowTool slow;
        // The tool looks at its stop flag every 5 ms, so the 20 ms limit ends it quickly. The
        // answer gives the limit in seconds, hence 0.02.
        Server server({.root = dir.path(), .call_timeout = std::chrono::milliseconds(20)}, log, outbox.send(),
                      std::vector<Tool>{slow.tool()});
        const Json answer = answer_of(server, outbox, call_line(1, "slow"));
        EXPECT_TRUE(*slow.saw_stop);
        EXPECT_EQ(answer["result"], Json::parse(R"({"content":[{"type":"text","text":
            "Error: slow was stopped after 0.02 s, the time limit set by --call-timeout"}],"isError":true})"));
    }
    {
        // Without --call-timeout and without a progressToken: the default limit under the
        // clients' 60 s, named with the option that changes it.
        Outbox outbox;
        Server server({.root = dir.path()}, log, outbox.send(), std::vector<Tool>{echo_tool()});
        EXPECT_LT(DEFAULT_CALL_LIMIT, std::chrono::seconds(60));
        EXPECT_EQ(answer_of(server, outbox, call_line(1, "echo", {{"arguments", {{"text", "x"}}}}))["result"]["isError"], false);
    }
    Outbox outbox;
    SlowTool slow;
    // The short interval brings two notifications within milliseconds. No call_timeout is set, so
    // the default limit applies, and the tool runs until the test releases it.
    Server server({.root = dir.path(), .progress_interval = std::chrono::milliseconds(10)}, log, outbox.send(),
                  std::vector<Tool>{slow.tool()});
    server.handle_line(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})");
    EXPECT_EQ(outbox.answer(1)["result"]["protocolVersion"], "2025-06-18");
    server.handle_line(call_line(2, "slow", {{"_meta", {{"progressToken", "tok"}}}}));
    // Builds a matcher for the n-th notification. "progress" is a running count, 1, 2 and so on,
    // not a time or a percentage. value() with a default lets it pass over messages without a
    // method.
    const auto progress = [](std::int64_t n) {
        return [n](const Json& m) { return m.value("method", "") == "notifications/progress" && m["params"]["progress"] == n; };
    };
    const Json first = outbox.take(progress(1));
    EXPECT_EQ(first["params"]["progressToken"], "tok");
    // The elapsed time is in whole seconds: the first notification is due after about 10 ms, which
    // shows as 0.
    EXPECT_EQ(first["params"]["message"], "slow running for 0 s");
    EXPECT_FALSE(outbox.take(progress(2)).is_null());
    // Released only once both notifications have been taken, so the result can't come before them
    // and end the call too early.
    slow.release.set_value();
    EXPECT_EQ(outbox.answer(2)["result"]["content"][0]["text"], "late");
}

TEST(McpServer, CommandOutputIsCappedWithANote) {
    TempDir dir;
    dir.write("brantiq.yaml", "");
    const std::string sql = files::read_text_file(VEXLORIN_SOURCE_DIR "/examples/recording.sql");
    ASSERT_EQ(testing::run_command({"/usr/bin/sqlite3", (dir.path() / "r.db").string()}, dir.path(), sql).exit_code, 0);
    // Picks the tool by name and throws if it is gone, so that a renamed tool fails with a clear
    // reason.
    const Tool calls = [] {
        for (Tool& tool : command_tools()) {
            if (tool.name == "record_calls") return tool;
        }
        throw std::logic_error("no record_calls tool");
    }();
    const std::vector<std::string> line = {"record", "calls", "--db=" + (dir.path() / "r.db").string(), "--session-id=1", "--json"};
    // 1 << 20 is 1,048,576 bytes, meant to leave this recording's output whole; the first run is
    // the yardstick for the cut one.
    const CommandRun how{.executable = testing::vxl_binary(), .root = dir.path(), .max_output = 1 << 20};
    const ToolResult whole = run_command(calls, line, how);
    ASSERT_FALSE(whole.is_error) << whole.texts[0];
    ASSERT_TRUE(whole.structured);
    EXPECT_EQ((*whole.structured)["result"].size(), 14U);
    CommandRun small = how;
    small.max_output = 100;
    const ToolResult cut = run_command(calls, line, small);
    ASSERT_EQ(cut.texts.size(), 1U);
    // The note gives the size before the cut, so it is compared with the length of the uncut text.
    // The first 100 bytes must be the same as in the uncut run.
    EXPECT_EQ(cut.texts[0], whole.texts[0].substr(0, 100) +
                                fmt::format("\n[output cut: the first 100 of {} bytes are shown]", whole.texts[0].size()));
    // The first 100 bytes of a longer JSON document don't parse, so a cut answer has text only.
    EXPECT_FALSE(cut.structured);
}

// What a command call answers: a failure's reason first, in the tool's argument names; convert's
// document as structured content and its written path absolute.
TEST(McpServer, AnswersPutTheReasonFirst) {
    TempDir dir;
    slow_project(dir);
    std::filesystem::create_directories(dir.path() / "bad/tests");
    // Deliberately broken Python: pytest fails to collect it, which is what makes the
    // collect_from_root check fail below.
    dir.write("bad/tests/test_bad.py", "def test_x(:\n");
    std::vector<Tool> tools = command_tools();
    // Builds a command line in the order the binary needs: the tool's own words, then the options
    // from its arguments, then --json for tools that use it. An unknown name throws rather than
    // testing nothing.
    const auto answer = [&](const std::string& name, const std::string& arguments) {
        for (const Tool& tool : tools) {
            if (tool.name != name) continue;
            std::vector<std::string> line = tool.words;
            for (const std::string& word : option_words(tool, Json::parse(arguments), dir.path())) line.push_back(word);
            if (tool.uses_json_option) line.push_back("--json");
            return run_command(tool, line, {.executable = testing::vxl_binary(), .root = dir.path()});
        }
        throw std::logic_error(name);
    };
    const ToolResult failed = answer("validate", R"({"project_dir":"bad","root_dir":"bad"})");
    EXPECT_TRUE(failed.is_error);
    EXPECT_TRUE(failed.texts[0].starts_with("Error: failed checks: ")) << failed.texts[0];
    EXPECT_NE(failed.texts[0].find("collect_from_root"), std::string::npos) << failed.texts[0];
    EXPECT_EQ(failed.texts.back(), "(exit status 1)");
    // A failed validate still has its structured result, so a client can read the checks and not
    // only the error text.
    EXPECT_EQ((*failed.structured)["ok"], false);

    // These arguments satisfy the one-of rules, since there is one of session_id and sessions and
    // one of call_id and path, so the refusal comes from the command itself with exit status 2.
    // The message says "sessions", the argument's name, not "--sessions".
    const ToolResult sessions = answer("analyze_convert", R"({"sessions":"5,x","call_id":1})");
    EXPECT_EQ(sessions.texts[0], "Error: sessions expects comma-separated integers, e.g. 5,6,7");
    EXPECT_EQ(sessions.texts.back(), "(exit status 2)");

    const std::string root = std::filesystem::weakly_canonical(dir.path()).string();
    // With stdout true the document itself is the structured content; the same call without it,
    // below, writes a file and answers with its absolute path.
    const ToolResult shown = answer("analyze_convert", R"({"session_id":1,"path":"/api/items","stdout":true})");
    ASSERT_FALSE(shown.is_error) << shown.texts[0];
    ASSERT_TRUE(shown.structured);
    EXPECT_EQ((*shown.structured)["_meta"]["session_id"], 1);
    const ToolResult saved = answer("analyze_convert", R"({"session_id":1,"path":"/api/items"})");
    ASSERT_FALSE(saved.is_error) << saved.texts[0];
    EXPECT_TRUE(saved.texts[0].starts_with("Written to: " + root + "/.brantiq/")) << saved.texts[0];
}

// The official client (pinned @modelcontextprotocol/sdk) drives the real binary over stdio on the
// bundled example recording.
TEST(McpServerClient, OfficialClientSessionOnTheExampleProject) {
    TempDir dir;
    dir.write("brantiq.yaml", "");
    std::filesystem::create_directories(dir.path() / ".brantiq");
    const std::string sql = files::read_text_file(VEXLORIN_SOURCE_DIR "/examples/recording.sql");
    ASSERT_EQ(testing::run_command({"/usr/bin/sqlite3", ".brantiq/recordings.db"}, dir.path(), sql).exit_code, 0);
    ASSERT_EQ(testing::run_command({testing::vxl_binary(), "api", "init"}, dir.path()).exit_code, 0);
    // Finds the first call of session 1 whose path isn't under /api/auth/, so the client script
    // works on a call that isn't part of the login. It stays 0 if there is none.
    std::int64_t call_id = 0;
    {
        // The inner block ends the connection's life before the binary is started on the same
        // database.
        db::Connection conn = db::get_connection(dir.path() / ".brantiq/recordings.db");
        for (const db::ApiCallRow& call : db::get_api_calls(conn, 1)) {
            // rfind with start position 0 can match only at the very beginning, so this reads as
            // "doesn't start with /api/auth/".
            if (call.path.rfind("/api/auth/", 0) != 0) {
                call_id = call.id;
                break;
            }
        }
    }
    const auto run = testing::run_node_script(VEXLORIN_SOURCE_DIR "/tests/fixtures/mcp_server/client_session.js",
                                              {testing::vxl_binary(), dir.path().string(), std::to_string(call_id)},
                                              dir.path(), VEXLORIN_SOURCE_DIR "/tests/support/mcp-client");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const Json seen = json_text::loads(run.out);

    EXPECT_EQ(seen["server"]["name"], "vexlorin");
    std::vector<std::string> names;
    for (const Json& tool : seen["tools"]) {
        SCOPED_TRACE(tool["name"].get<std::string>());
        // The names are kept in the order received and compared as a list below, so adding,
        // removing or moving a tool means changing that list too.
        names.push_back(tool["name"]);
        EXPECT_TRUE(tool["schemaError"].is_null()) << tool["schemaError"];
        EXPECT_EQ(tool["inputSchema"]["type"], "object");
    }
    EXPECT_EQ(names, (std::vector<std::string>{"record_sessions", "record_calls", "record_show", "record_search",
                                               "record_start", "record_stop", "analyze_login", "analyze_deps",
                                               "analyze_convert", "analyze_links", "analyze_diff", "analyze_report",
                                               "analyze_enrich", "validate", "export"}));
    const auto tool_named = [&](const std::string& name) {
        for (const Json& tool : seen["tools"]) {
            if (tool["name"] == name) return tool;
        }
        // A missing tool gives a null Json, so the checks that use it fail by comparison instead
        // of throwing here.
        return Json();
    };
    EXPECT_EQ(tool_named("record_sessions")["readOnly"], true);
    EXPECT_EQ(tool_named("analyze_convert")["readOnly"], false);
    const Json convert_schema = tool_named("analyze_convert")["inputSchema"]["properties"];
    // An optional argument also allows null in its schema, in line with the server treating null
    // as left out.
    EXPECT_EQ(convert_schema["session_id"], Json::parse(R"({"type":["integer","null"],"description":"单 Session ID"})"));
    EXPECT_EQ(convert_schema["output_dir"]["default"], ".brantiq");
    EXPECT_FALSE(tool_named("analyze_deps")["inputSchema"]["properties"].contains("interactive"));
    EXPECT_EQ(tool_named("record_calls")["inputSchema"]["required"], Json::parse(R"(["session_id"])"));

    EXPECT_EQ(seen["record_sessions"]["isError"], false);
    EXPECT_NE(seen["record_sessions"]["content"][0]["text"].get<std::string>().find("sample-crud"), std::string::npos);
    // The login chain with its credentials masked, as text and as structured content.
    const Json& login = seen["analyze_login"];
    EXPECT_EQ(login["isError"], false);
    EXPECT_EQ(login["structuredContent"]["mode"], "multi_step");
    // Counted because the loop would pass just as well if no step had a password; exactly one step
    // has to have one, and masked.
    int masked_passwords = 0;
    for (const Json& step : login["structuredContent"]["steps"]) {
        if (step["body"].is_object() && step["body"].contains("password")) {
            EXPECT_EQ(step["body"]["password"], "***");
            ++masked_passwords;
        }
    }
    EXPECT_EQ(masked_passwords, 1);
    // The text part is the structured content as JSON, so the masking has to hold in both forms.
    EXPECT_EQ(json_text::loads(login["content"][0]["text"].get<std::string>()), login["structuredContent"]);
    const Json convert = json_text::loads(seen["analyze_convert"]["content"][0]["text"].get<std::string>());
    EXPECT_EQ(convert["_meta"]["session_id"], 1);
    EXPECT_FALSE(convert["test_cases"].empty());
    EXPECT_EQ(seen["validate"]["structuredContent"]["ok"], true);

    const std::string root = std::filesystem::weakly_canonical(dir.path()).string();
    // Expected error texts by the key the client script stores each answer under. For an empty
    // text only isError is checked.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"bad_argument", "Error: argument 'session_id' must be an integer, not \"one\""},
        {"unknown_argument", "Error: unknown argument 'database' for record_sessions (it takes: db)"},
        {"outside", "Error: argument 'project_dir': path '/etc' is outside the project directory " + root},
        {"outside_db", "Error: argument 'db': path '../elsewhere.db' is outside the project directory " + root},
        {"record_again", ""},
        {"record_stop_again", "Error: no recording is running; start one with record_start"},
    };
    for (const auto& [key, text] : refused) {
        SCOPED_TRACE(key);
        EXPECT_EQ(seen[key]["isError"], true);
        if (!text.empty()) {
            // Compares the whole content array, so exactly one text part is allowed and nothing
            // may follow the error.
            EXPECT_EQ(seen[key]["content"], Json::parse(Json{{{"type", "text"}, {"text", text}}}.dump()));
        }
    }
    // The one unparsable line gets one answer with a null id, and the call made after it shows
    // that the session goes on.
    EXPECT_EQ(seen["parse_error"], Json::parse(R"([{"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}}])"));
    EXPECT_EQ(seen["after_parse_error"]["isError"], false);
    EXPECT_EQ(seen["stdout_lines_are_json"], true);

    EXPECT_EQ(seen["record_start"]["isError"], false) << seen["record_start"];
    EXPECT_EQ(seen["proxied"], 200);
    EXPECT_EQ(seen["record_stop"]["structuredContent"]["session"], "mcp-demo");
    EXPECT_EQ(seen["record_stop"]["structuredContent"]["calls"], 1);
    // Nothing is left: the server and the recording it ran at the end of input, or on SIGTERM.
    EXPECT_EQ(seen["server_alive_after_close"], false);
    EXPECT_EQ(seen["recorder_alive_after_close"], false);
    // 143 is 128 + 15, the usual exit code for ending on SIGTERM; the recorder it had started must
    // be gone as well.
    EXPECT_EQ(seen["sigterm_exit"]["code"], 143);
    EXPECT_EQ(seen["sigterm_recorder_alive"], false);
}

// `mode` picks the scenario that the script plays against the binary. The exit code isn't checked
// here, so callers assert it before they parse the output.
testing::CommandResult raw_session(const TempDir& dir, const std::string& mode) {
    return testing::run_node_script(VEXLORIN_SOURCE_DIR "/tests/fixtures/mcp_server/raw_session.js",
                                    {testing::vxl_binary(), dir.path().string(), mode}, dir.path(),
                                    VEXLORIN_SOURCE_DIR "/tests/support/mcp-client");
}

// Raw JSON-RPC over the real server's pipes while a validate call hangs in its pytest collection.
TEST(McpServerPipes, PingProgressAndCancellationWhileASlowCallRuns) {
    TempDir dir;
    slow_project(dir);
    const auto run = raw_session(dir, "calls");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const Json seen = json_text::loads(run.out);
    EXPECT_EQ(seen["ping"], Json::parse(R"({"jsonrpc":"2.0","id":3,"result":{}})"));
    // The pong alone would not show that the server stays responsive; it must also come before the
    // slow call's result.
    EXPECT_EQ(seen["ping_before_result"], true);
    EXPECT_EQ(seen["second_call"]["isError"], true);
    EXPECT_EQ(seen["second_call"]["content"][0]["text"],
              "Error: validate is still running (request 2); this server runs one tool call at a time: call "
              "record_sessions again once that call has answered, or cancel it");
    // The cancelled call's child and its pytest are gone, it answered nothing, and the next call runs.
    EXPECT_EQ(seen["left_in_project_after_cancel"], 0);
    EXPECT_EQ(seen["after_cancel"]["isError"], false) << seen["after_cancel"];
    EXPECT_EQ(seen["progress"][0]["params"]["progressToken"], "p6");
    EXPECT_EQ(seen["progress"][0]["params"]["progress"], 1);
    EXPECT_EQ(seen["progress"][1]["params"]["progress"], 2);
    // Looked at over the whole session, so an answer that arrives late for the cancelled request
    // counts too.
    EXPECT_EQ(seen["answers_for_cancelled"], 0);
    EXPECT_EQ(seen["exit"]["code"], 0);
    EXPECT_EQ(seen["left_in_project"], 0);
}

// The recording proxy that record_start started ends when the server goes away: its client
// closing both pipes, or only the output (EPIPE on the next answer ends the session, no SIGPIPE),
// or a SIGKILL of the server; no log file is left behind.
TEST(McpServerPipes, TheRecorderEndsWithTheServer) {
    // Each mode gets its own folder and server, so a process left by one can't be mistaken for
    // another's.
    for (const std::string mode : {"vanish", "epipe", "kill"}) {
        SCOPED_TRACE(mode);
        TempDir dir;
        dir.write("brantiq.yaml", "");
        const auto run = raw_session(dir, mode);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        const Json seen = json_text::loads(run.out);
        ASSERT_EQ(seen["record_start"]["isError"], false) << seen["record_start"];
        // Proves that the proxy was running in the first place; without it the checks that nothing
        // is alive would pass for a recorder that never started.
        EXPECT_EQ(seen["mitmdump_found"], 1);
        // A null signal means that the server ended by itself. In the epipe mode this, together
        // with exit code 0, rules out death by SIGPIPE.
        EXPECT_EQ(seen["exit"]["signal"], mode == "kill" ? Json("SIGKILL") : Json(nullptr));
        if (mode == "epipe") {
            EXPECT_EQ(seen["exit"]["code"], 0);
            EXPECT_EQ(seen["closed_output_logged"], true);
        }
        // The recorder, its mitmdump process and the listening port are checked one by one, as any
        // of them could outlast the others.
        EXPECT_EQ(seen["recorder_alive"], false);
        EXPECT_EQ(seen["mitmdump_alive"], false);
        EXPECT_EQ(seen["port_listens"], false);
        EXPECT_EQ(seen["log_files_left"], 0);  // the proxy's log has no name once the proxy holds it
    }
}

// The schemas and the server's own check agree: what ajv takes by a tool's input schema, the
// server takes, and what the server refuses, the schema refuses.
TEST(McpServerClient, SchemasAndTheServerAgree) {
    TempDir dir;
    std::vector<Tool> tools = command_tools();
    // record_start isn't among command_tools(), so it is added by hand for the port rows to find
    // it.
    tools.push_back(record_start_tool());
    const auto tool = [&](const std::string& name) -> const Tool& {
        for (const Tool& t : tools) {
            if (t.name == name) return t;
        }
        throw std::logic_error(name);
    };
    struct Case {
        std::string tool;
        std::string arguments;
        bool is_valid;
    };
    // Rows sit at the edges of the rules: limit 1 and 0, threshold 1 and 1.5, 1.0 and 1.5 for an
    // integer, ports 65535 and 0. A null is accepted for optional arguments but not for the
    // required session_id. The analyze_convert rows go through its one-of rules with none, one and
    // both of a pair, and with gen_env given or empty.
    const std::vector<Case> cases = {
        {"record_calls", R"({"session_id":1,"path":null,"actor":null})", true},
        {"record_calls", R"({"session_id":1.0,"status":404})", true},
        {"record_calls", R"({"session_id":1.5})", false},
        {"record_calls", R"({"session_id":null})", false},
        {"record_calls", R"({})", false},
        {"record_show", R"({"session":5})", true},
        {"record_show", R"({"session":"latest","call_id":null})", true},
        {"record_show", R"({"session":true})", false},
        {"record_search", R"({"limit":1})", true},
        {"record_search", R"({"limit":0})", false},
        {"record_start", R"({"name":"n","port":65535})", true},
        {"record_start", R"({"name":"n","port":0})", false},
        {"analyze_diff", R"({"baseline_session":1,"run_session":3})", true},
        {"analyze_deps", R"({"session_id":1,"threshold":1})", true},
        {"analyze_deps", R"({"session_id":1,"threshold":1.5})", false},
        {"analyze_deps", R"({"session_id":1,"threshold":-0.1})", false},
        {"analyze_login", R"({"session_id":1,"write_env":null})", true},
        {"analyze_convert", R"({})", false},
        {"analyze_convert", R"({"session_id":1,"call_id":2})", true},
        {"analyze_convert", R"({"session_id":1,"sessions":"1,2","call_id":2})", false},
        {"analyze_convert", R"({"session_id":1,"sessions":null,"path":"/a","call_id":null})", true},
        {"analyze_convert", R"({"session_id":1,"call_id":2,"path":"/a"})", false},
        {"analyze_convert", R"({"sessions":"1,2"})", false},
        {"analyze_convert", R"({"sessions":"1,2","gen_env":"api_tests/env.yaml"})", true},
        {"analyze_convert", R"({"sessions":"1,2","gen_env":""})", false},
        {"analyze_convert", R"({"session_id":1,"call_id":2,"auth_mode":"Auto"})", false},
        {"analyze_convert", R"({"session_id":1,"call_id":2,"auth_mode":null})", true},
        {"validate", R"({"project_dir":null})", true},
    };
    Json checks = Json::array();
    // Each row carries its tool's schema as clients receive it, so one Node run can judge them
    // all; the verdicts come back in the order of the rows.
    for (const Case& c : cases) checks.push_back({{"schema", tool_json(tool(c.tool))["inputSchema"]}, {"arguments", Json::parse(c.arguments)}});
    dir.write("cases.json", checks.dump());
    const auto run = testing::run_node_script(VEXLORIN_SOURCE_DIR "/tests/fixtures/mcp_server/schema_check.js",
                                              {(dir.path() / "cases.json").string()}, dir.path(),
                                              VEXLORIN_SOURCE_DIR "/tests/support/mcp-client");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const Json verdicts = json_text::loads(run.out);
    // An assert, because the loop indexes both lists with the same i.
    ASSERT_EQ(verdicts.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].tool + " " + cases[i].arguments);
        std::string refusal;
        try {
            // The words are dropped; only whether it throws matters. An empty `refusal` afterwards
            // means that the arguments were accepted.
            option_words(tool(cases[i].tool), json_text::loads(cases[i].arguments), dir.path());
        } catch (const InvalidInput& e) {
            refusal = e.what();
        }
        EXPECT_EQ(refusal.empty(), cases[i].is_valid) << refusal;
        // Both sides are compared with is_valid rather than with each other, so a mistake that the
        // schema and the server share is caught as well.
        EXPECT_EQ(verdicts[i], cases[i].is_valid);
    }
}

// The pinned official client gets progress notifications while a slow call runs, and its abort
// cancels the call on the server.
TEST(McpServerClient, ProgressReachesTheClientAndItsAbortCancels) {
    TempDir dir;
    slow_project(dir);
    const auto run = testing::run_node_script(VEXLORIN_SOURCE_DIR "/tests/fixtures/mcp_server/progress_client.js",
                                              {testing::vxl_binary(), dir.path().string()}, dir.path(),
                                              VEXLORIN_SOURCE_DIR "/tests/support/mcp-client");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const Json seen = json_text::loads(run.out);
    // An assert, since the lines below index both entries. Exactly two means that no further
    // notification reached the client's handler after the abort.
    ASSERT_EQ(seen["progress"].size(), 2U) << seen;
    EXPECT_EQ(seen["progress"][0]["progress"], 1);
    EXPECT_EQ(seen["progress"][1]["progress"], 2);
    EXPECT_EQ(seen["progress"][0]["message"], "validate running for 0 s");
    EXPECT_EQ(seen["outcome"], "aborted");
    // The client's "aborted" only shows that it stopped waiting; the server's log has to confirm
    // that the call was cancelled there, and the call after it that the server is free again.
    EXPECT_EQ(seen["cancelled_in_log"], true);
    EXPECT_EQ(seen["after"]["isError"], false) << seen["after"];
}

}  // namespace
}  // namespace vexlorin::mcp_server
