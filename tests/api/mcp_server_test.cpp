#include "api/mcp_server.hpp"

#include "api/recorder/db.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "support/browser.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <future>
#include <sstream>
#include <thread>

namespace vexlorin::mcp_server {
namespace {

using testing::TempDir;

Json answer_of(Server& server, const std::string& line) {
    const auto reply = server.handle_line(line);
    if (!reply) return nullptr;
    EXPECT_EQ(reply->find('\n'), std::string::npos) << *reply;  // one line each
    return json_text::loads(*reply);
}

Tool echo_tool() {
    return Tool{.name = "echo",
                .description = "answers its arguments",
                .params = {{.name = "text", .option = "--text", .type = "string", .is_required = true}},
                .is_read_only = true,
                .run = [](const Json& arguments) {
                    return ToolResult{.texts = {arguments.dump()}, .structured = arguments};
                }};
}

TEST(McpServer, AnswersEachRequestLine) {
    TempDir dir;
    std::ostringstream log;
    Server server({.root = dir.path()}, log, std::vector<Tool>{echo_tool()});
    struct Case {
        std::string line;
        Json expected;  // the whole answer; null: none
    };
    const auto init = [](const char* asked) {
        return Json::parse(std::string(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":")") +
                           asked + R"(","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})")
            .dump();
    };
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(answer_of(server, c.line), c.expected);
    }
    // Versions: the client's when we speak it, else our latest.
    for (const auto& [asked, answered] : std::vector<std::pair<std::string, std::string>>{
             {"2024-11-05", "2024-11-05"}, {"2025-03-26", "2025-03-26"}, {"2025-06-18", "2025-06-18"},
             {"2025-11-25", "2025-11-25"}, {"2099-01-01", "2025-11-25"}, {"", "2025-11-25"}}) {
        SCOPED_TRACE(asked);
        const Json reply = answer_of(server, init(asked.c_str()));
        EXPECT_EQ(reply["result"]["protocolVersion"], answered);
        EXPECT_EQ(reply["result"]["capabilities"], Json::parse(R"({"tools":{"listChanged":false}})"));
        EXPECT_EQ(reply["result"]["serverInfo"]["name"], "vexlorin");
    }
}

TEST(McpServer, ArgumentsBecomeOptionWordsOrOneClearError) {
    TempDir dir;
    std::filesystem::create_directories(dir.path() / "inside");
    std::filesystem::create_symlink("/etc", dir.path() / "link");
    std::filesystem::create_symlink("/tmp/vexlorin-not-there/new.db", dir.path() / "dangling.db");
    const Tool tool{.name = "t",
                    .params = {{.name = "session_id", .option = "--session-id", .type = "integer", .is_required = true},
                               {.name = "path", .option = "--path", .type = "string"},
                               {.name = "db", .option = "--db", .type = "string", .is_path = true},
                               {.name = "threshold", .option = "--threshold", .type = "number"},
                               {.name = "json_out", .option = "--json-out", .type = "boolean"},
                               {.name = "mode", .option = "--mode", .type = "string", .choices = {"auto", "multi_step"}}}};
    const std::string root = std::filesystem::weakly_canonical(dir.path()).string();
    struct Case {
        std::string arguments;
        std::vector<std::string> words;
        std::string error;  // empty: none
    };
    const std::vector<Case> cases = {
        {R"({"session_id":1})", {"--session-id=1"}, ""},
        {R"({"session_id":1,"path":"-x","json_out":true,"threshold":0.5,"mode":"auto"})",
         {"--session-id=1", "--path=-x", "--threshold=0.5", "--json-out", "--mode=auto"}, ""},
        {R"({"session_id":1,"json_out":false,"path":null})", {"--session-id=1"}, ""},
        {R"({"session_id":1,"db":"inside/r.db"})", {"--session-id=1", "--db=" + root + "/inside/r.db"}, ""},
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
        {R"({"session_id":1,"sesion":2})", {}, "unknown argument 'sesion' for t (it takes: session_id, path, db, threshold, json_out, mode)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        try {
            EXPECT_EQ(option_words(tool, Json::parse(c.arguments), dir.path()), c.words);
            EXPECT_EQ(c.error, "");
        } catch (const InvalidInput& e) {
            EXPECT_EQ(e.what(), c.error);
        }
    }
}

TEST(McpServer, ACallPastItsTimeLimitAnswersAndHoldsBackTheNext) {
    TempDir dir;
    std::ostringstream log;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    Tool slow{.name = "slow", .run = [released](const Json&) {
                  released.wait();
                  return ToolResult{.texts = {"late"}};
              }};
    // The echo answers whatever the machine's load: it is not held to the limit.
    Tool echo = echo_tool();
    echo.has_own_limit = true;
    Server server({.root = dir.path(), .call_timeout = std::chrono::milliseconds(20)}, log,
                  std::vector<Tool>{slow, echo});
    const std::string call_slow = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"slow"}})";
    const std::string call_echo =
        R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"echo","arguments":{"text":"x"}}})";
    const Json timed_out = answer_of(server, call_slow);
    EXPECT_EQ(timed_out["result"]["isError"], true);
    EXPECT_EQ(timed_out["result"]["content"][0]["text"],
              "Error: slow did not finish within 0.02 s; it goes on, and further calls wait until it has ended");
    EXPECT_TRUE(server.has_running_call());
    const Json held = answer_of(server, call_echo);
    EXPECT_EQ(held["result"]["content"][0]["text"],
              "Error: an earlier call passed its time limit and still runs; try again once it has ended");
    release.set_value();
    while (server.has_running_call()) std::this_thread::yield();
    EXPECT_EQ(answer_of(server, call_echo)["result"]["isError"], false);
    // The log names the tools, never their arguments.
    EXPECT_EQ(log.str().find("\"x\""), std::string::npos) << log.str();
}

TEST(McpServer, CommandOutputIsCappedWithANote) {
    TempDir dir;
    dir.write("brantiq.yaml", "");
    const std::string sql = files::read_text_file(VEXLORIN_SOURCE_DIR "/examples/recording.sql");
    ASSERT_EQ(testing::run_command({"/usr/bin/sqlite3", (dir.path() / "r.db").string()}, dir.path(), sql).exit_code, 0);
    const Tool calls = [] {
        for (Tool& tool : command_tools()) {
            if (tool.name == "record_calls") return tool;
        }
        throw std::logic_error("no record_calls tool");
    }();
    const std::vector<std::string> line = {"record", "calls", "--db=" + (dir.path() / "r.db").string(), "--session-id=1", "--json"};
    const ToolResult whole = run_command(calls, line, 1 << 20);
    ASSERT_FALSE(whole.is_error) << whole.texts[0];
    ASSERT_TRUE(whole.structured);
    EXPECT_EQ((*whole.structured)["result"].size(), 14U);
    const ToolResult cut = run_command(calls, line, 100);
    ASSERT_EQ(cut.texts.size(), 1U);
    EXPECT_EQ(cut.texts[0], whole.texts[0].substr(0, 100) +
                                fmt::format("\n[output cut: the first 100 of {} bytes are shown]", whole.texts[0].size()));
    EXPECT_FALSE(cut.structured);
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
    std::int64_t call_id = 0;
    {
        db::Connection conn = db::get_connection(dir.path() / ".brantiq/recordings.db");
        for (const db::ApiCallRow& call : db::get_api_calls(conn, 1)) {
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
        return Json();
    };
    EXPECT_EQ(tool_named("record_sessions")["readOnly"], true);
    EXPECT_EQ(tool_named("analyze_convert")["readOnly"], false);
    const Json convert_schema = tool_named("analyze_convert")["inputSchema"]["properties"];
    EXPECT_EQ(convert_schema["session_id"], Json::parse(R"({"type":"integer","description":"单 Session ID"})"));
    EXPECT_EQ(convert_schema["output_dir"]["default"], ".brantiq");
    EXPECT_FALSE(tool_named("analyze_deps")["inputSchema"]["properties"].contains("interactive"));
    EXPECT_EQ(tool_named("record_calls")["inputSchema"]["required"], Json::parse(R"(["session_id"])"));

    EXPECT_EQ(seen["record_sessions"]["isError"], false);
    EXPECT_NE(seen["record_sessions"]["content"][0]["text"].get<std::string>().find("sample-crud"), std::string::npos);
    // The login chain with its credentials masked, as text and as structured content.
    const Json& login = seen["analyze_login"];
    EXPECT_EQ(login["isError"], false);
    EXPECT_EQ(login["structuredContent"]["mode"], "multi_step");
    int masked_passwords = 0;
    for (const Json& step : login["structuredContent"]["steps"]) {
        if (step["body"].is_object() && step["body"].contains("password")) {
            EXPECT_EQ(step["body"]["password"], "***");
            ++masked_passwords;
        }
    }
    EXPECT_EQ(masked_passwords, 1);
    EXPECT_EQ(json_text::loads(login["content"][0]["text"].get<std::string>()), login["structuredContent"]);
    const Json convert = json_text::loads(seen["analyze_convert"]["content"][0]["text"].get<std::string>());
    EXPECT_EQ(convert["_meta"]["session_id"], 1);
    EXPECT_FALSE(convert["test_cases"].empty());
    EXPECT_EQ(seen["validate"]["structuredContent"]["ok"], true);

    const std::string root = std::filesystem::weakly_canonical(dir.path()).string();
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
            EXPECT_EQ(seen[key]["content"], Json::parse(Json{{{"type", "text"}, {"text", text}}}.dump()));
        }
    }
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
    EXPECT_EQ(seen["sigterm_exit"]["code"], 143);
    EXPECT_EQ(seen["sigterm_recorder_alive"], false);
}

}  // namespace
}  // namespace vexlorin::mcp_server
