/*
 * Tests the vxl command line from two sides. The real binary is started as a child process for
 * help texts, usage errors and environment settings, while the command tree runs inside the test
 * process over a fake that prints each outside call as a JSON line. Both ways return the same kind
 * of result, holding exit code, output and error text. The tests then compare those texts, often
 * whole, so the values handed on, the order of calls and the messages are all checked together. A
 * separate test compares the option tables behind the tree, the module help and the MCP tools.
 */
#include "api/outside_calls.hpp"
#include "api/analyzer/blueprints/blueprint_writer.hpp"
#include "api/analyzer/signon/signon_probe.hpp"
#include "api/command_tree.hpp"
#include "api/mcp_server.hpp"
#include "core/errors.hpp"
#include "core/json_text.hpp"
#include "core/settings.hpp"
#include "support/temp_dir.hpp"
#include "vxl_command.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace vexlorin {
namespace {

using testing::CommandResult;
using testing::TempDir;
namespace rc = recorder_commands;

// What reaches a recorder command, as the fake records it.
Json to_json(const rc::StartOptions& o) {
    // The tests compare dumped text rather than parsed values, so the key order here has to match
    // the order in their expected tables. An option field that isn't listed here can't be checked
    // by any of them.
    return {{"db", o.db},         {"name", o.name}, {"filter", o.filter},
            {"domains", o.domains}, {"port", o.port}, {"role", o.role},
            {"include_browser_noise", o.include_browser_noise}, {"exclude", o.exclude}, {"mode", o.mode}};
}
Json to_json(const rc::SessionsOptions& o) { return {{"db", o.db}}; }
Json to_json(const rc::CallsOptions& o) {
    return {{"db", o.db},         {"session_id", o.session_id}, {"path", o.path},   {"method", o.method},
            {"status", o.status}, {"contains", o.contains},     {"actor", o.actor}, {"json", o.json}};
}
Json to_json(const rc::PruneOptions& o) { return {{"db", o.db}, {"keep", o.keep}, {"dry_run", o.dry_run}}; }
Json to_json(const rc::ShowOptions& o) {
    // An absent call id is recorded as null, which keeps plain "show" distinct from "show
    // --call-id 12". The session stays text because it can also be a word such as "latest".
    return {{"db", o.db}, {"call_id", json_text::or_null(o.call_id)}, {"session", o.session}, {"test", o.test},
            {"json", o.json}};
}
Json to_json(const rc::SearchOptions& o) {
    // The session is optional for a search and becomes null when left out. For the calls command
    // it is a plain number, since that command refuses to start without one.
    return {{"db", o.db},         {"session_id", json_text::or_null(o.session_id)},
            {"path", o.path},     {"method", o.method},
            {"status", o.status}, {"contains", o.contains},
            {"actor", o.actor},   {"since", o.since},
            {"limit", o.limit},   {"json", o.json}};
}
Json to_json(const blueprint_writer::ConvertRequest& r) {
    // The output directory is left out because just one of the two conversion calls records it;
    // that call adds the key itself. Paths are turned into strings so that they appear as they
    // were given, such as "api_tests/env.yaml".
    return {{"db_path", r.db_path.string()},
            {"session_id", json_text::or_null(r.session_id)},
            {"target_call_id", json_text::or_null(r.target_call_id)},
            {"target_path", json_text::or_null(r.target_path)},
            {"target_method", json_text::or_null(r.target_method)},
            {"api_name", json_text::or_null(r.api_name)},
            {"session_ids", json_text::or_null(r.session_ids)},
            {"env_yaml_path", r.env_yaml_path.string()}};
}

// How the recording fake answers.
struct Answers {
    // An entry without a value here answers null, which the path-returning callbacks turn into a
    // default path. A test therefore sets up just the answers it cares about.
    Json results = Json::object();  // entry -> what it returns
    std::string raise{};            // "<entry>=<message>": that entry throws InvalidInput
    int status = 0;                 // what the recorder commands and the router return
};

// Outside calls that write {"entry": ..., "args": ...} as one JSON line on the command's
// output stream (the explain report's on its error stream) and answer from `answers`.
class RecordingFake {
public:
    // Both streams are held by reference and must outlive the fake. The answers and the scratch
    // path are moved into it, so the caller's temporaries may go away.
    RecordingFake(Answers answers, std::ostream& out, std::ostream& err, std::filesystem::path scratch_db)
        : answers_(std::move(answers)), out_(out), err_(err), scratch_db_(std::move(scratch_db)) {}

    // Each callback captures this fake by pointer, so the returned set must not be used after the
    // fake is destroyed, nor after the fake is moved elsewhere. The in-process runner keeps both
    // as locals of one call for that reason.
    outside_calls::Calls calls() {
        outside_calls::Calls c;
        // The recorder callbacks write to the stream they are handed, not to the stored one. If a
        // command passed on the wrong stream, its line would be missing from the output that the
        // test compares.
        c.cmd_start = [this](const rc::StartOptions& o, const stdio::Io& io) { return status_of("cmd_start", to_json(o), io.out); };
        c.cmd_sessions = [this](const rc::SessionsOptions& o, const stdio::Io& io) { return status_of("cmd_sessions", to_json(o), io.out); };
        c.cmd_calls = [this](const rc::CallsOptions& o, const stdio::Io& io) { return status_of("cmd_calls", to_json(o), io.out); };
        c.cmd_prune = [this](const rc::PruneOptions& o, const stdio::Io& io) { return status_of("cmd_prune", to_json(o), io.out); };
        c.cmd_show = [this](const rc::ShowOptions& o, const stdio::Io& io) { return status_of("cmd_show", to_json(o), io.out); };
        c.cmd_search = [this](const rc::SearchOptions& o, const stdio::Io& io) { return status_of("cmd_search", to_json(o), io.out); };
        // The words are recorded as a JSON array, so an empty argument or a lone "--" stays
        // visible as its own element, which joined text would blur.
        c.router = [this](const std::vector<std::string>& line, const stdio::Io& io) {
            return status_of("router", Json(line), io.out);
        };
        c.convert.generate_env_yaml = [this](const blueprint_writer::EnvRequest& r) {
            const Json result = echo("generate_env_yaml", {{"db_path", r.db_path.string()},
                                                           {"session_id", json_text::or_null(r.session_id)},
                                                           {"output_path", r.output_path.string()},
                                                           {"session_ids", json_text::or_null(r.session_ids)},
                                                           {"auth_mode", r.auth_mode}});
            // Without a prepared string the requested path is returned, as if the file had been
            // written there. Asking for "e.yaml" thus leads the command to print "env.yaml written
            // to: e.yaml".
            return result.is_string() ? result.get<std::string>() : r.output_path.string();
        };
        // With no prepared answer this returns null, and a run with --stdout then prints "null"
        // after the recorded line.
        c.convert.convert_to_analysis_json = [this](const blueprint_writer::ConvertRequest& r) {
            return echo("convert_to_analysis_json", to_json(r));
        };
        c.convert.convert_and_save = [this](const blueprint_writer::ConvertRequest& r) {
            Json args = to_json(r);
            args["output_dir"] = r.output_dir.string();
            const Json result = echo("convert_and_save", args);
            // The default result is a file inside the requested directory: "out" gives
            // "out/echo.json", which lets the tests see from the printed line that the returned
            // path was used.
            return result.is_string() ? result.get<std::string>() : (r.output_dir / "echo.json").string();
        };
        c.login.open_database = [this](const std::filesystem::path& path) {
            // A command opens the database once and hands the connection on.
            if (!opened_.empty()) throw std::logic_error("the database was opened twice");
            // The requested path is kept as text while the connection is opened on the scratch
            // database instead. The later login callbacks receive just a connection, so they
            // report this stored path; opening has to come first, or they would record an empty
            // one.
            opened_ = path.string();
            return db::Connection::open(scratch_db_);
        };
        c.login.detect_login_chain = [this](db::Connection&, std::int64_t session_id, std::string_view auth_mode) {
            return echo("detect_login_chain",
                        {{"db_path", opened_}, {"session_id", session_id}, {"auth_mode", auth_mode}});
        };
        // The record goes to the error stream whatever stream was passed in. That keeps the lines
        // counted on the output stream the same with and without the report.
        c.login.print_explain = [this](const Json& chain, std::ostream&) {
            // What is shown is masked, the fake's record included.
            echo("_print_explain", signon_probe::_safe_chain_for_json(chain), err_);
        };
        c.login.infer_contract_for_session = [this](db::Connection&, std::int64_t session_id) {
            return echo("infer_contract_for_session", {{"db_path", opened_}, {"session_id", session_id}});
        };
        c.login.write_env_yaml = [this](const Json& chain, const std::filesystem::path& output_path,
                                        const signon_probe::EnvWriteOptions& options) {
            // The chain is recorded exactly as received, without masking, because the tests need
            // to see that the detected chain reaches the writer unchanged.
            const Json result = echo("write_env_yaml", {{"chain", chain},
                                                        {"output_path", output_path.string()},
                                                        {"merge", options.merge},
                                                        {"response_contract", options.response_contract},
                                                        {"skip_if_configured", options.skip_if_configured}});
            // A prepared pair is read as path and status, for example "/abs/api_tests/env.yaml"
            // with "auth_skipped". Any other answer, null included, counts as a plain write to the
            // requested path.
            if (result.is_array() && result.size() == 2) {
                return signon_probe::EnvWriteResult{result[0].get<std::string>(), result[1].get<std::string>()};
            }
            return signon_probe::EnvWriteResult{output_path.string(), "written"};
        };
        return c;
    }

private:
    Json echo(const std::string& entry, const Json& args) { return echo(entry, args, out_); }
    Json echo(const std::string& entry, const Json& args, std::ostream& stream) {
        // The line is written and flushed before the check for a prepared failure. A call that
        // throws therefore still leaves its trace, and the error tests rely on finding exactly
        // that one line.
        stream << json_text::dumps_line(Json{{"entry", entry}, {"args", args}}) << "\n" << std::flush;
        const std::string prefix = entry + "=";
        // This tests whether the text starts with the prefix. "cmd_sessions=database is locked"
        // throws "database is locked" for cmd_sessions and has no effect on other entries. The "="
        // belongs to the prefix so that an entry can't match a longer name that begins the same
        // way, and an empty text matches nothing.
        if (answers_.raise.rfind(prefix, 0) == 0) throw InvalidInput(answers_.raise.substr(prefix.size()));
        return answers_.results.contains(entry) ? answers_.results.at(entry) : Json(nullptr);
    }
    int status_of(const std::string& entry, const Json& args, std::ostream& stream) {
        // The returned answer is dropped because these commands report just a status. The call
        // still matters for its recorded line and for a prepared failure, which passes through
        // here as an exception.
        echo(entry, args, stream);
        return answers_.status;
    }

    Answers answers_;
    std::ostream& out_;
    std::ostream& err_;
    std::filesystem::path scratch_db_;
    // Empty means that no database has been opened yet. Each in-process run builds a new fake, so
    // the limit of one opening applies to a single command line and not to a whole test.
    std::string opened_;
};

// Offers the two ways to run a command line, plus helpers for reading and building the recorded
// lines. Use the child process where the real binary or its environment matters, and the
// in-process run where the values handed to outside calls matter.
class VxlTest : public ::testing::Test {
protected:
    // Runs the real vxl in a fresh directory with `env` changes (`env` arguments).
    CommandResult vxl(const std::vector<std::string>& args,
                      const std::vector<std::string>& env = {"-u", "VEXLORIN_SIGNON_HOST"}) const {
        // The env program applies its own arguments before starting the command, giving for
        // example "env -u VEXLORIN_SIGNON_HOST vxl api --help". The default removes that variable
        // so a value in the developer's shell can't alter the help text. A caller that passes its
        // own list replaces this default completely.
        std::vector<std::string> argv = {"/usr/bin/env"};
        argv.insert(argv.end(), env.begin(), env.end());
        argv.push_back(testing::vxl_binary());
        argv.insert(argv.end(), args.begin(), args.end());
        return testing::run_command(argv, dir.path());
    }

    // Runs the command tree in this process over the recording fake.
    CommandResult tree(const std::vector<std::string>& args, const Answers& answers = {}) const {
        std::ostringstream out;
        std::ostringstream err;
        std::istringstream in;
        // The fake and the command share the same two streams. Recorded lines and the command's
        // own printing therefore land in one text in the order they happened, which the order
        // checks depend on.
        RecordingFake fake(answers, out, err, dir.path() / "scratch.db");
        const outside_calls::Calls calls = fake.calls();
        const int status = vxl_command::run(args, calls, {out, err, in});
        return CommandResult{.exit_code = status, .out = out.str(), .err = err.str()};
    }

    // The lines the fake wrote: {"entry": ..., "args": ...} documents.
    static std::vector<Json> echoes(const std::string& out) {
        std::vector<Json> docs;
        std::size_t start = 0;
        while (start < out.size()) {
            const std::size_t end = out.find('\n', start);
            // On a last line without a newline, the end is npos and the length is clipped to the
            // rest of the text. The loop must then stop, because adding one to npos would wrap to
            // zero and start over.
            const std::string line = out.substr(start, end - start);
            // Lines that the command printed itself are skipped, such as "Written to: ..." or the
            // rows of an indented document. The match needs "entry" to be the first key and a
            // space after the colon, so it depends on how the fake builds and dumps its lines.
            if (line.rfind("{\"entry\": ", 0) == 0) docs.push_back(json_text::loads(line));
            if (end == std::string::npos) break;
            start = end + 1;
        }
        return docs;
    }

    static std::string echo_line(const std::string& entry, const Json& args) {
        // Built the same way as the fake's own line, so whole outputs can be compared as text. A
        // change to the format on one side has to be made on the other as well.
        return json_text::dumps_line(Json{{"entry", entry}, {"args", args}}) + "\n";
    }

    // GoogleTest builds a new fixture for each test, so tests don't share this directory. Several
    // runs within one test do share it, and files left by one run would be visible to the next.
    TempDir dir;
};

// Checks that a group called without a subcommand prints its help with status 0 and nothing on the
// error stream, just as an explicit --help does. The listed texts are fragments, so help may hold
// further lines between them.
TEST_F(VxlTest, GroupsWithoutSubcommandPrintTheirHelp) {
    struct Case {
        std::vector<std::string> args;
        std::string usage;
        std::vector<std::string> listed;  // in this order
    };
    const std::vector<Case> cases = {
        {{},
         "Usage: vxl [OPTIONS] COMMAND [ARGS]...",
         {"  api ", "API 层测试（原 brantiq）", "  init ", "scaffold a unified two-layer project", "  module ",
          "Run a module's command entry"}},
        {{"--help"}, "Usage: vxl [OPTIONS] COMMAND [ARGS]...", {"  --help  Show this message and exit."}},
        {{"api"},
         "Usage: vxl api [OPTIONS] COMMAND [ARGS]...",
         {"API 层测试（原 brantiq）：record → analyze → generate pytest scripts。", "--version  显示 api 层版本并退出。",
          "record     recorder: proxy traffic, manage sessions",
          "analyze    analyze recordings / produce .brantiq artifacts",
          "init       scaffold ./api_tests from bundled templates",
          "upgrade    refresh runtime files in an existing api_tests project (preserves env.yaml)",
          "skills     install independently distributed /vexlorin-* skills",
          "cert       install the mitmproxy CA cert so HTTPS traffic can be recorded",
          "mcp-serve  run an MCP server exposing record / analyze / validate as LLM-callable tools",
          "validate   static checks on generated artifacts", "export     export generated test cases",
          "auth       auth helpers", "norvane    Norvane integration"}},
        {{"api", "record"},
         "Usage: vxl api record [OPTIONS] COMMAND [ARGS]...",
         {"recorder: proxy traffic, manage sessions", "start     启动录制代理。", "sessions  列出已录制的 session。",
          "calls     查看 session 的 API call（可过滤）。", "prune     清理旧的 run-* 会话。",
          "show      单 call 详情(--call-id) 或 session/test_id 列表。", "search    跨 session 搜索调用。"}},
        {{"api", "analyze", "--help"},
         "Usage: vxl api analyze [OPTIONS] COMMAND [ARGS]...",
         {"convert  将录制数据转换为 .brantiq/*.json。", "login    识别登录链（detect-login），可写入 env.yaml。",
          "deps     detect parameter dependencies", "links    show param_links + prior_call deps for one call",
          "diff     diff baseline session vs run-* session", "archive  archive stale .brantiq/*.json",
          "report   render run-* session as HTML execution report",
          "enrich   enrich .brantiq/*.json with Java backend repo info"}},
        {{"api", "record", "start", "--help"},
         "Usage: vxl api record start [OPTIONS]",
         {"启动录制代理。", "-n, --name TEXT          Session 名称  [required]", "--db TEXT                SQLite 数据库路径",
          "--domains TEXT           Comma-separated exact hostnames/URLs to record.",
          "-p, --port INTEGER       代理端口  [default: 8888]",
          "--mode TEXT              mitmproxy 代理模式：regular | upstream  [default: regular]"}},
        {{"api", "analyze", "login", "--help"},
         "Usage: vxl api analyze login [OPTIONS]",
         {"-s, --session-id INTEGER", "--write-env PATH", "--auth-mode TEXT"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        std::vector<std::string> args = c.args;
        const auto result = vxl(args);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.err, "");
        // The usage line must stand at the very start, and the added newline makes it match to its
        // end, so extra words after "[ARGS]..." would fail.
        EXPECT_EQ(result.out.rfind(c.usage + "\n", 0), 0U) << result.out;
        std::size_t at = 0;
        for (const auto& text : c.listed) {
            const std::size_t found = result.out.find(text, at);
            ASSERT_NE(found, std::string::npos) << text << "\n" << result.out;
            // The next search starts where this text was found, not behind it. That proves the
            // order while allowing neighbours on the same line, such as "  api " and its
            // description.
            at = found;
        }
    }
    // Hidden, but accepted.
    EXPECT_EQ(vxl({"api", "--help"}).out.find("--print-package-dir"), std::string::npos);
}

TEST_F(VxlTest, DomainsHelpNamesTheConfiguredSignOnHost) {
    const std::vector<std::string> args = {"api", "record", "start", "--help"};
    const auto plain = vxl(args, {"-u", "VEXLORIN_SIGNON_HOST"});
    EXPECT_NE(plain.out.find("Comma-separated exact hostnames/URLs to record.\n"), std::string::npos) << plain.out;
    // The variable is set for the child process alone, so neither this process nor later runs see
    // it. With a host configured the sentence goes on after "to record" instead of ending there.
    const auto configured = vxl(args, {"VEXLORIN_SIGNON_HOST=sso.corp.example"});
    EXPECT_NE(configured.out.find("to record; sso.corp.example is always kept.\n"), std::string::npos)
        << configured.out;
}

// Checks that the first root option answers at once and the rest of the line isn't acted on. Even
// an unknown option behind it, as in "--version record start --bogus", must not turn the result
// into an error.
TEST_F(VxlTest, RootOptionsEndTheInvocationBeforeAnySubcommand) {
    const std::string version = settings::version() + "\n";
    const std::vector<std::vector<std::string>> cases = {
        {"api", "--version"},
        {"api", "--version", "record", "sessions"},
        {"api", "--version", "--print-package-dir"},
        {"api", "--version", "init", "--help"},
        {"api", "--version", "record", "start", "--bogus"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const auto result = vxl(args);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.out, version);
        EXPECT_EQ(result.err, "");
    }
    // The relative setting is expected back as an absolute path below the child's working
    // directory. Nothing here creates pkg/python, so printing the path must not depend on the
    // directory being there.
    const auto package = vxl({"api", "--print-package-dir", "record"}, {"VEXLORIN_PACKAGE_DIR=pkg/python"});
    EXPECT_EQ(package.exit_code, 0);
    EXPECT_EQ(package.out, (dir.path() / "pkg" / "python").string() + "\n");
}

// Runs the real binary with command lines it must refuse. Each one has to end with status 2, an
// empty output stream and the complete usage message for the command where parsing stopped.
TEST_F(VxlTest, UsageErrorsExitTwoBeforeAnyHandlerRuns) {
    struct Case {
        std::vector<std::string> args;
        std::string usage_of;  // command path in the usage line
        // Two shapes of value error occur. A failed number conversion quotes every spelling, as in
        // '--port' / '-p', while a broken rule about allowed values or combinations names the
        // options without quotes.
        std::string error;
    };
    // Several rows have more than one mistake and fix which is reported. "start --port x"
    // complains about the number although the name is missing too, but "start --mode bad"
    // complains about the missing name. For convert, a bad auth mode comes before the session
    // rule, and that before the call or path rule. An empty --sessions still counts as given and
    // clashes with -s, while an empty --gen-env counts as absent and so doesn't lift the need for
    // a call or path.
    const std::vector<Case> cases = {
        {{"bogus"}, "vxl", "No such command 'bogus'."},
        {{"api", "bogus"}, "vxl api", "No such command 'bogus'."},
        {{"api", "--bogus", "record"}, "vxl api", "No such option: --bogus"},
        {{"api", "-h"}, "vxl api", "No such option: -h"},
        {{"api", "--version=1"}, "vxl api", "Option '--version' does not take a value."},
        {{"api", "record", "start"}, "vxl api record start", "Missing option '--name' / '-n'."},
        {{"api", "record", "start", "--mode", "bad"}, "vxl api record start", "Missing option '--name' / '-n'."},
        {{"api", "record", "start", "-n", "flow", "--mode", "Regular"},
         "vxl api record start",
         "Invalid value for --mode: mode 必须是 regular 或 upstream"},
        {{"api", "record", "start", "-n", "flow", "--port", "abc"},
         "vxl api record start",
         "Invalid value for '--port' / '-p': 'abc' is not a valid integer."},
        {{"api", "record", "start", "--port", "x"},
         "vxl api record start",
         "Invalid value for '--port' / '-p': 'x' is not a valid integer."},
        {{"api", "record", "start", "-n", "flow", "--bogus", "--help"}, "vxl api record start", "No such option: --bogus"},
        {{"api", "record", "start", "--name"}, "vxl api record start", "Option '--name' requires an argument."},
        {{"api", "record", "start", "-n", "flow", "--include-browser-noise=yes"},
         "vxl api record start",
         "Option '--include-browser-noise' does not take a value."},
        {{"api", "record", "start", "-n", "flow", "stray"}, "vxl api record start", "Got unexpected extra argument (stray)"},
        {{"api", "record", "sessions", "--", "a", "b"}, "vxl api record sessions", "Got unexpected extra arguments (a b)"},
        {{"api", "record", "calls", "--json"}, "vxl api record calls", "Missing option '--session-id' / '-s'."},
        {{"api", "record", "calls", "-s", "five"},
         "vxl api record calls",
         "Invalid value for '--session-id' / '-s': 'five' is not a valid integer."},
        {{"api", "record", "prune", "--keep", "1.5"},
         "vxl api record prune",
         "Invalid value for '--keep': '1.5' is not a valid integer."},
        {{"api", "record", "show", "--call-id", ""}, "vxl api record show", "Invalid value for '--call-id': '' is not a valid integer."},
        {{"api", "record", "search", "--limit", "lots"},
         "vxl api record search",
         "Invalid value for '--limit': 'lots' is not a valid integer."},
        {{"api", "record", "search", "-s", "1"}, "vxl api record search", "No such option: -s"},
        {{"api", "analyze", "convert", "--auth-mode", "AUTO", "-s", "5", "--sessions", "6"},
         "vxl api analyze convert",
         "Invalid value for --auth-mode: auth-mode 必须是 auto 或 multi_step"},
        {{"api", "analyze", "convert"},
         "vxl api analyze convert",
         "Invalid value for --session-id / --sessions: --session-id 与 --sessions 必须二选一"},
        {{"api", "analyze", "convert", "-s", "5", "--sessions", "6,7", "--path", "/a"},
         "vxl api analyze convert",
         "Invalid value for --session-id / --sessions: --session-id 与 --sessions 必须二选一"},
        {{"api", "analyze", "convert", "-s", "5", "--sessions", "", "--path", "/a"},
         "vxl api analyze convert",
         "Invalid value for --session-id / --sessions: --session-id 与 --sessions 必须二选一"},
        {{"api", "analyze", "convert", "-s", "5"},
         "vxl api analyze convert",
         "Invalid value for --call-id / --path: --call-id 与 --path 必须二选一"},
        {{"api", "analyze", "convert", "-s", "5", "--call-id", "3", "--path", "/a"},
         "vxl api analyze convert",
         "Invalid value for --call-id / --path: --call-id 与 --path 必须二选一"},
        {{"api", "analyze", "convert", "-s", "5", "--gen-env", ""},
         "vxl api analyze convert",
         "Invalid value for --call-id / --path: --call-id 与 --path 必须二选一"},
        {{"api", "analyze", "login"}, "vxl api analyze login", "Missing option '--session-id' / '-s'."},
        {{"api", "analyze", "login", "-s", "abc"},
         "vxl api analyze login",
         "Invalid value for '--session-id' / '-s': 'abc' is not a valid integer."},
        {{"api", "analyze", "login", "-s", "5", "--auth-mode", "Auto"},
         "vxl api analyze login",
         "Invalid value for --auth-mode: auth-mode 必须是 auto 或 multi_step"},
        {{"api", "analyze", "login", "-s", "5", "--write-env"}, "vxl api analyze login", "Option '--write-env' requires an argument."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const auto result = vxl(c.args);
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_EQ(result.out, "");
        // Groups have "COMMAND [ARGS]..." in their usage line and final commands don't. Just the
        // two groups used in the table are named here, so a row for another group, such as "vxl
        // api record", would need this condition extended.
        EXPECT_EQ(result.err, "Usage: " + c.usage_of + " [OPTIONS]" +
                                  (c.usage_of == "vxl" || c.usage_of == "vxl api" ? " COMMAND [ARGS]..." : "") +
                                  "\nTry '" + c.usage_of + " --help' for help.\n\nError: " + c.error + "\n");
    }
    // All rows ran in the same directory, so one check at the end shows that none of them left a
    // database or other file behind.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// Compares the whole output with one recorded line. This catches a wrong value, a changed default
// and a second call alike, since any extra text breaks the equality.
TEST_F(VxlTest, RecordCommandsHandTheirOptionsToTheRecorderCommands) {
    struct Case {
        std::vector<std::string> args;
        std::string entry;
        Json fields;
    };
    const std::string db = ".brantiq/recordings.db";
    // Some rows pin down parsing rules. When an option is repeated the last value wins, so
    // "-p8882" followed by "--port 9000" gives 9000. An option that takes a value accepts the next
    // word even if it looks like an option: "-n --json" names the session "--json", and
    // "--session-id -7" gives -7. Numbers may have spaces around them and underscores between
    // digits, so " 1_0 " becomes 10.
    const std::vector<Case> cases = {
        {{"start", "-n", "flow"},
         "cmd_start",
         {{"db", db}, {"name", "flow"}, {"filter", ""}, {"domains", ""}, {"port", 8888}, {"role", ""},
          {"include_browser_noise", false}, {"exclude", ""}, {"mode", "regular"}}},
        {{"start", "--name=流程", "-f", "/api,/v2", "--domains", "A.example.com", "-p8882", "--role",
          "reviewer", "--include-browser-noise", "--exclude", "/trk/p", "--mode", "upstream", "--port", "9000"},
         "cmd_start",
         {{"db", db}, {"name", "流程"}, {"filter", "/api,/v2"}, {"domains", "A.example.com"}, {"port", 9000},
          {"role", "reviewer"}, {"include_browser_noise", true}, {"exclude", "/trk/p"}, {"mode", "upstream"}}},
        {{"start", "-n", "--json", "--db", "rel/x.db"},
         "cmd_start",
         {{"db", "rel/x.db"}, {"name", "--json"}, {"filter", ""}, {"domains", ""}, {"port", 8888}, {"role", ""},
          {"include_browser_noise", false}, {"exclude", ""}, {"mode", "regular"}}},
        {{"sessions"}, "cmd_sessions", {{"db", db}}},
        {{"calls", "-s", "5", "--json"},
         "cmd_calls",
         {{"db", db}, {"session_id", 5}, {"path", ""}, {"method", ""}, {"status", ""}, {"contains", ""},
          {"actor", ""}, {"json", true}}},
        {{"calls", "--session-id", "-7", "--method", "get", "--status", "2xx", "--path", "/u", "--contains", "x",
          "--actor", "admin"},
         "cmd_calls",
         {{"db", db}, {"session_id", -7}, {"path", "/u"}, {"method", "get"}, {"status", "2xx"}, {"contains", "x"},
          {"actor", "admin"}, {"json", false}}},
        {{"prune"}, "cmd_prune", {{"db", db}, {"keep", 3}, {"dry_run", false}}},
        {{"prune", "--keep", " 1_0 ", "--dry-run"}, "cmd_prune", {{"db", db}, {"keep", 10}, {"dry_run", true}}},
        {{"show"},
         "cmd_show",
         {{"db", db}, {"call_id", nullptr}, {"session", "latest"}, {"test", ""}, {"json", false}}},
        {{"show", "--call-id", "12", "--session", "7", "--test", "*test_delete*", "--json"},
         "cmd_show",
         {{"db", db}, {"call_id", 12}, {"session", "7"}, {"test", "*test_delete*"}, {"json", true}}},
        {{"search"},
         "cmd_search",
         {{"db", db}, {"session_id", nullptr}, {"path", ""}, {"method", ""}, {"status", ""}, {"contains", ""},
          {"actor", ""}, {"since", ""}, {"limit", 50}, {"json", false}}},
        {{"search", "--session-id", "2", "--since", "2024-03-05", "--limit", "5", "--db", "/abs/r.db"},
         "cmd_search",
         {{"db", "/abs/r.db"}, {"session_id", 2}, {"path", ""}, {"method", ""}, {"status", ""}, {"contains", ""},
          {"actor", ""}, {"since", "2024-03-05"}, {"limit", 5}, {"json", false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        std::vector<std::string> args = {"api", "record"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto result = tree(args);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.out, echo_line(c.entry, c.fields));
    }
}

// Covers both recorder commands and routed ones. The second run with status 0 shows that the exit
// code follows the callee and isn't a fixed nonzero value.
TEST_F(VxlTest, RecordAndPassThroughCommandsKeepTheCalledStatus) {
    const std::vector<std::vector<std::string>> cases = {
        {"api", "record", "sessions"}, {"api", "record", "start", "-n", "x"}, {"api", "analyze", "deps"}, {"api", "auth"}};
    for (const auto& args : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        EXPECT_EQ(tree(args, {.status = 3}).exit_code, 3);
        EXPECT_EQ(tree(args, {.status = 0}).exit_code, 0);
    }
}

// The fake throws from inside the command, and the runner must turn that into text and a status
// instead of letting it escape. Status 1 sets such failures apart from usage errors, which end
// with 2.
TEST_F(VxlTest, FailuresLeftUncaughtEndWithStatusOne) {
    const auto result = tree({"api", "record", "sessions"}, {.raise = "cmd_sessions=database is locked"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "Error: database is locked\n");
}

// These commands must not have their arguments interpreted by the tree. Words it would otherwise
// act on, such as --help, --version and "--", have to arrive unchanged, as must empty and
// non-ASCII ones. Just the leading "api" is removed.
TEST_F(VxlTest, PassThroughCommandsHandEveryArgumentToTheRouter) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> routed;
    };
    const std::vector<Case> cases = {
        {{"analyze", "deps", "-s", "5", "--json"}, {"analyze", "deps", "-s", "5", "--json"}},
        {{"analyze", "deps", "--help"}, {"analyze", "deps", "--help"}},
        {{"analyze", "links", "--call-id=3", "--", "x"}, {"analyze", "links", "--call-id=3", "--", "x"}},
        {{"analyze", "diff", "--version"}, {"analyze", "diff", "--version"}},
        {{"analyze", "archive"}, {"analyze", "archive"}},
        {{"analyze", "report", "run-1"}, {"analyze", "report", "run-1"}},
        {{"analyze", "enrich", "--repo", "../be"}, {"analyze", "enrich", "--repo", "../be"}},
        {{"init"}, {"init"}},
        {{"upgrade", "-f"}, {"upgrade", "-f"}},
        {{"skills", "list"}, {"skills", "list"}},
        {{"cert"}, {"cert"}},
        {{"mcp-serve", "--port", "1"}, {"mcp-serve", "--port", "1"}},
        {{"validate", "api_tests"}, {"validate", "api_tests"}},
        {{"export", "--format", "csv", ""}, {"export", "--format", "csv", ""}},
        {{"auth", "paste", "中文"}, {"auth", "paste", "中文"}},
        {{"norvane", "push", "--apply"}, {"norvane", "push", "--apply"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        std::vector<std::string> args = {"api"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto result = tree(args);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.out, echo_line("router", Json(c.routed)));
    }
}

// Uses the real binary because the fake router would accept any arguments. The complaint about
// --port has to come from the command's own option reader, which shows that the line was routed to
// a built entry.
TEST_F(VxlTest, McpServeIsBuiltAndReadsItsOwnOptions) {
    const auto result = vxl({"api", "mcp-serve", "--port", "1"}, {});
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, "");
    // Only the end of the text is compared, so whatever is printed before the error line may
    // change.
    EXPECT_TRUE(result.err.ends_with("vxl api mcp-serve: error: unrecognized arguments: --port 1\n")) << result.err;
    EXPECT_EQ(vxl({"api", "--version"}, {}).exit_code, 0);
}

// What reaches the conversion driver's conversion operations.
Json convert_args(const Json& session_id, const Json& session_ids, const Json& call_id, const Json& path) {
    // Holds the values expected when nothing else is given. The parameter order is session,
    // session list, call, path, which differs from the key order below; passing nullptr stands for
    // an absent value.
    return {{"db_path", ".brantiq/recordings.db"}, {"session_id", session_id}, {"target_call_id", call_id},
            {"target_path", path},     {"target_method", nullptr},          {"api_name", nullptr},
            {"session_ids", session_ids}, {"env_yaml_path", "api_tests/env.yaml"}};
}

Json with_output_dir(Json args, const std::string& output_dir) {
    // The key is added last, as the fake does it, so that both dumped texts have the same order.
    // The arguments are taken by value, which leaves the caller's document unchanged.
    args["output_dir"] = output_dir;
    return args;
}

// Checks that convert makes one conversion call per run and then prints its own result line. The
// expected text joins both, so a call made twice or a line printed first would fail.
TEST_F(VxlTest, AnalyzeConvertPicksOneOutcomeAndPassesTheSessions) {
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::string out;
    };
    // The session list is split at commas, trimmed and stripped of empty pieces, and its first
    // number also becomes the single session. " 5, ,6 " gives the list 5, 6 with session 5;
    // "7,+7,-1" keeps its duplicate as 7, 7, -1; "," leaves an empty list and a null session. An
    // empty --path still counts as given, so that row passes the call or path rule and hands on an
    // empty string.
    const std::vector<Case> cases = {
        {"save", {"-s", "5", "--call-id", "9"},
         echo_line("convert_and_save", with_output_dir(convert_args(5, nullptr, 9, nullptr), ".brantiq")) +
             "Written to: .brantiq/echo.json\n"},
        {"sessions trimmed, empty pieces skipped", {"--sessions", " 5, ,6 ", "--path", "/a", "-o", "out"},
         echo_line("convert_and_save", with_output_dir(convert_args(5, Json::array({5, 6}), nullptr, "/a"), "out")) +
             "Written to: out/echo.json\n"},
        {"duplicates and signs kept", {"--sessions", "7,+7,-1", "--path", ""},
         echo_line("convert_and_save",
                   with_output_dir(convert_args(7, Json::array({7, 7, -1}), nullptr, ""), ".brantiq")) +
             "Written to: .brantiq/echo.json\n"},
        {"only commas: empty list, no primary", {"--sessions", ",", "--call-id", "1", "--stdout"},
         echo_line("convert_to_analysis_json", convert_args(nullptr, Json::array(), 1, nullptr)) + "null\n"},
        {"gen-env wins over stdout", {"--gen-env", "api_tests/env.yaml", "-s", "5", "--stdout", "--auth-mode", "multi_step"},
         echo_line("generate_env_yaml", {{"db_path", ".brantiq/recordings.db"}, {"session_id", 5},
                                         {"output_path", "api_tests/env.yaml"}, {"session_ids", nullptr},
                                         {"auth_mode", "multi_step"}}) +
             "env.yaml written to: api_tests/env.yaml\n"},
        {"gen-env with sessions", {"--gen-env", "e.yaml", "--sessions", "3,4", "--db", "r.db"},
         echo_line("generate_env_yaml", {{"db_path", "r.db"}, {"session_id", 3}, {"output_path", "e.yaml"},
                                         {"session_ids", {3, 4}}, {"auth_mode", "auto"}}) +
             "env.yaml written to: e.yaml\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"api", "analyze", "convert"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto result = tree(args);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.out, c.out);
    }

    // Sets the options that the table leaves at their defaults and prepares a document to print.
    // The result must appear indented by two spaces with its Chinese text unescaped.
    const auto full = tree({"api", "analyze", "convert", "-s", "1", "--path", "/u", "--method", "get", "--api-name",
                            "用户列表", "--env-yaml", "", "--stdout"},
                           {.results = json_text::loads(R"({"convert_to_analysis_json": {"_meta": {"名": "值"}, "apis": []}})")});
    Json expected = convert_args(1, nullptr, nullptr, "/u");
    expected["target_method"] = "get";
    expected["api_name"] = "用户列表";
    // An empty --env-yaml is handed on as an empty path and isn't replaced by the default.
    expected["env_yaml_path"] = "";
    EXPECT_EQ(full.out, echo_line("convert_to_analysis_json", expected) +
                            "{\n  \"_meta\": {\n    \"名\": \"值\"\n  },\n  \"apis\": []\n}\n");
}

// Separates two kinds of failure: a malformed session list is refused with status 2 before any
// outside call, while an error raised by the conversion itself ends with status 1.
TEST_F(VxlTest, AnalyzeConvertErrors) {
    struct Case {
        std::vector<std::string> args;
        std::string raise;
        int status;
        std::string err;
    };
    // "5,x", "5 6" and a lone "+" can't be read as lists of numbers. A lone comma can, because it
    // yields an empty list, so that line goes through to the conversion call and fails there.
    const std::vector<Case> cases = {
        {{"--sessions", "5,x", "--path", "/a"}, "", 2, "Error: --sessions expects comma-separated integers, e.g. 5,6,7\n"},
        {{"--sessions", "5 6", "--gen-env", "e.yaml"}, "", 2,
         "Error: --sessions expects comma-separated integers, e.g. 5,6,7\n"},
        {{"--sessions", "+", "--path", "/a"}, "", 2, "Error: --sessions expects comma-separated integers, e.g. 5,6,7\n"},
        {{"--sessions", ",", "--path", "/a"}, "convert_and_save=Must provide session_id or session_ids.", 1,
         "Error: Must provide session_id or session_ids.\n"},
        {{"-s", "5", "--call-id", "99", "--stdout"}, "convert_to_analysis_json=Target API call not found.", 1,
         "Error: Target API call not found.\n"},
        {{"--sessions", ",", "--gen-env", "e.yaml"},
         "generate_env_yaml=generate_env_yaml: session_id or session_ids is required.", 1,
         "Error: generate_env_yaml: session_id or session_ids is required.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        std::vector<std::string> args = {"api", "analyze", "convert"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto result = tree(args, {.raise = c.raise});
        EXPECT_EQ(result.exit_code, c.status);
        EXPECT_EQ(result.err, c.err);
        // Both spellings are checked because the two outcomes print different lines: "env.yaml
        // written to" for the environment file and "Written to" for a saved analysis.
        EXPECT_EQ(result.out.find("written to"), std::string::npos);
        EXPECT_EQ(result.out.find("Written to"), std::string::npos);
        // A refused list leaves no recorded line at all. A failing conversion leaves one, since
        // the fake records a call before it throws.
        EXPECT_EQ(echoes(result.out).size(), c.status == 2 ? 0U : 1U);
    }
}

// A detected chain carrying credentials in every place a chain holds them.
const char* const CHAIN = R"({"mode": "multi_step", "global_base_url": "https://app.example.com",
  "username": "alice", "password": "s3cretpw", "notes": ["登录成功"],
  "common_headers": {"Authorization": "Bearer abcdefgh", "X-Trace": "t1"},
  "steps": [{"name": "login", "method": "POST", "path": "/login",
             "headers": {"Cookie": "sid=zzz999", "X-Requested-With": "XMLHttpRequest"},
             "body": {"username": "alice", "password": "s3cretpw", "remember": true}}],
  "accounts": [{"role": "admin", "username": "root", "password": "rootpw99"}]})";

// Each analyze command has one option table: the tree's command, the module's command line and
// the MCP tool are all made from it, so the three name the same options with the same helps.
TEST_F(VxlTest, AnalyzeCommandsHaveOneOptionTable) {
    // Left without callbacks because the tree is just inspected here and none of its commands is
    // run.
    const outside_calls::Calls calls{};
    const command_parser::Command root = command_tree::api_app(calls);
    const std::vector<mcp_server::Tool> tools = mcp_server::command_tools();
    struct Row {
        std::string word;
        std::span<const arg_parse::TwinOption> table;
        std::string module;
    };
    for (const Row& row : {Row{"login", signon_probe::login_options(), "signon_probe"},
                           Row{"convert", blueprint_writer::convert_options(), "blueprint_writer"}}) {
        SCOPED_TRACE(row.word);
        // Looks two levels down, as the commands sit inside the "analyze" group. The pointer
        // refers into the tree itself, so the tree has to stay alive and unchanged while it is
        // used.
        const command_parser::Command* command = nullptr;
        for (const auto& group : root.subcommands) {
            for (const auto& sub : group.subcommands) {
                if (group.word == "analyze" && sub.word == row.word) command = &sub;
            }
        }
        ASSERT_NE(command, nullptr);
        const mcp_server::Tool* tool = nullptr;
        for (const auto& t : tools) {
            if (t.name == "analyze_" + row.word) tool = &t;
        }
        ASSERT_NE(tool, nullptr);
        const std::string module_help = vxl({"module", row.module, "--help"}).out;
        // Equal counts together with the lookup by name below mean that the command can't have an
        // extra option which the table lacks.
        ASSERT_EQ(command->options.size(), row.table.size());
        for (const arg_parse::TwinOption& option : row.table) {
            SCOPED_TRACE(std::string(option.name));
            // An option may have its own help text for the tree; when that is empty the general
            // one applies. The MCP parameter has to use the same choice.
            const std::string tree_help(option.tree_help.empty() ? option.help : option.tree_help);
            const auto spec = std::find_if(command->options.begin(), command->options.end(),
                                           [&](const auto& s) { return s.name == option.name; });
            ASSERT_NE(spec, command->options.end());
            EXPECT_EQ(spec->help, tree_help);
            EXPECT_EQ(spec->is_required, option.is_required);
            // Just the option's name is looked for in the module help, so its wording and line
            // breaks aren't fixed by this test.
            EXPECT_NE(module_help.find(std::string(option.name)), std::string::npos);
            // The MCP tool isn't checked for a --json parameter. The checks of the tree and the
            // module help above still apply to that option.
            if (option.name == "--json") continue;
            const auto param = std::find_if(tool->params.begin(), tool->params.end(),
                                            [&](const auto& p) { return p.option == option.name; });
            ASSERT_NE(param, tool->params.end());
            EXPECT_EQ(param->description, tree_help);
            EXPECT_EQ(param->choices, std::vector<std::string>(option.choices.begin(), option.choices.end()));
        }
    }
}

// Asks for the JSON and the report together, so both places where a chain is shown are covered.
// The four secrets stand for a password, a bearer token, a cookie value and an account password.
TEST_F(VxlTest, AnalyzeLoginShowsOnlyMaskedChains) {
    const auto result = tree({"api", "analyze", "login", "-s", "5", "--json", "--explain"},
                             {.results = {{"detect_login_chain", json_text::loads(CHAIN)}}});
    EXPECT_EQ(result.exit_code, 0);
    for (const std::string secret : {"s3cretpw", "abcdefgh", "zzz999", "rootpw99"}) {
        // The search starts at the end of the first line, which is the fake's record of the
        // detection call, and so covers what the command printed itself.
        EXPECT_EQ(result.out.find(secret, result.out.find('\n')), std::string::npos) << secret;
        EXPECT_EQ(result.err.find(secret), std::string::npos) << secret;
    }
    // The whole rest of the output has to parse as one document. Any stray text around the JSON
    // would make this fail.
    const auto printed = json_text::loads(result.out.substr(result.out.find('\n') + 1));
    // Masking must not go too far: harmless headers and body fields keep their values, and the
    // boolean stays a boolean.
    EXPECT_EQ(printed["common_headers"]["X-Trace"], "t1");
    EXPECT_EQ(printed["steps"][0]["headers"]["X-Requested-With"], "XMLHttpRequest");
    EXPECT_EQ(printed["steps"][0]["body"]["remember"], true);
    EXPECT_NE(result.out.find("\"登录成功\""), std::string::npos);
    EXPECT_EQ(result.out.rfind(echo_line("detect_login_chain", {{"db_path", ".brantiq/recordings.db"},
                                                                {"session_id", 5}, {"auth_mode", "auto"}}),
                               0),
              0U);
    EXPECT_EQ(echoes(result.err).at(0)["entry"], "_print_explain");
}

TEST_F(VxlTest, AnalyzeLoginWritesEnvYamlAfterTheReportAndTheJson) {
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::string write_result;  // JSON of what write_env_yaml returns; empty: default
        Json merge;                // expected merge / skip_if_configured, null when not written
        Json skip;
        std::string err_tail;
    };
    // The two switches turn off separate flags. --no-merge makes merge false and --force-overwrite
    // makes skip_if_configured false; without them both are true. An empty --write-env behaves as
    // if the option had not been given, so nothing is written and no line is printed.
    const std::vector<Case> cases = {
        {"nothing asked", {}, "", nullptr, nullptr, ""},
        {"empty path counts as absent", {"--write-env", ""}, "", nullptr, nullptr, ""},
        {"merge", {"--write-env", "api_tests/env.yaml", "--db", "r.db"}, "", true, true,
         "env.yaml written to: api_tests/env.yaml\n"},
        {"no merge, force", {"--write-env", "e.yaml", "--no-merge", "--force-overwrite"}, "", false, false,
         "env.yaml written to: e.yaml\n"},
        {"auth kept", {"--write-env", "api_tests/env.yaml"}, R"(["/abs/api_tests/env.yaml", "auth_skipped"])", true,
         true,
         "env.yaml: auth 块已存在且完整，保留不动；common_headers / request / response_contract "
         "已按本次识别刷新。文件：/abs/api_tests/env.yaml。如需强制覆盖 auth 加 --force-overwrite。\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"api", "analyze", "login", "--session-id", "5", "--auth-mode", "multi_step"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // The closing brace is left off so that a prepared write result can be appended as a
        // further member; the brace is added when the text is parsed.
        std::string results = R"({"detect_login_chain": {"mode": "unknown"}, "infer_contract_for_session": {"data_path": "data"})";
        if (!c.write_result.empty()) results += ", \"write_env_yaml\": " + c.write_result;
        const auto result = tree(args, {.results = json_text::loads(results + "}")});
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.err, c.err_tail);
        const auto calls = echoes(result.out);
        // Without a write the detection is the one recorded call. With a write, detection,
        // contract inference and writing make three, in that order.
        ASSERT_EQ(calls.size(), c.merge.is_null() ? 1U : 3U);
        EXPECT_EQ(calls[0]["args"]["auth_mode"], "multi_step");
        if (c.merge.is_null()) continue;
        EXPECT_EQ(calls[1]["entry"], "infer_contract_for_session");
        // The path is taken from the first call's record, so this checks that both steps report
        // the same database and not which one it is.
        const Json infer_args = {{"db_path", calls[0]["args"]["db_path"]}, {"session_id", 5}};
        EXPECT_EQ(calls[1]["args"], infer_args);
        EXPECT_EQ(calls[2]["entry"], "write_env_yaml");
        const Json chain = {{"mode", "unknown"}};
        const Json contract = {{"data_path", "data"}};
        // The chain and the contract must arrive just as the earlier calls returned them.
        EXPECT_EQ(calls[2]["args"]["chain"], chain);
        EXPECT_EQ(calls[2]["args"]["merge"], c.merge);
        EXPECT_EQ(calls[2]["args"]["skip_if_configured"], c.skip);
        EXPECT_EQ(calls[2]["args"]["response_contract"], contract);
    }

    // Report (stderr), then JSON, then the write line.
    const auto all = tree({"api", "analyze", "login", "-s", "5", "--explain", "--json", "--write-env", "e.yaml"},
                          {.results = json_text::loads(R"({"detect_login_chain": {"mode": "unknown"}})")});
    // Output and error text are captured apart, so this proves the order within the error stream
    // alone: the report comes before the line about the written file.
    EXPECT_EQ(all.err, echo_line("_print_explain", {{"mode", "unknown"}}) + "env.yaml written to: e.yaml\n");
    const std::size_t json_at = all.out.find("{\n  \"mode\": \"unknown\"\n}\n");
    ASSERT_NE(json_at, std::string::npos);
    // The JSON has to be printed before the contract is inferred, so it is already out if a later
    // step on the way to writing fails.
    EXPECT_LT(json_at, all.out.find("\"infer_contract_for_session\""));
}

TEST_F(VxlTest, AnalyzeLoginReportsDetectionErrorsAndWritesNothing) {
    const auto result = tree({"api", "analyze", "login", "-s", "9", "--json", "--write-env", "e.yaml"},
                             {.raise = "detect_login_chain=Session #9 has no recorded API calls"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "Error: Session #9 has no recorded API calls\n");
    // The single line is the detection call, recorded before it threw. Neither the contract
    // inference nor the write may follow, although a write was asked for.
    EXPECT_EQ(echoes(result.out).size(), 1U);
    EXPECT_EQ(result.out.find("write_env_yaml"), std::string::npos);
}

}  // namespace
}  // namespace vexlorin
