/*
 * Builds the `vxl api` command tree as nested Command values and binds its commands to the
 * functions held in one outside_calls::Calls. A native record command goes from the parsed Values
 * through a `_record_*` handler, which fills an options struct and returns the status of the
 * matching call. A pass-through command instead gives its raw arguments to calls.router behind a
 * fixed prefix. The closures hold a reference to Calls, so that object must live as long as the
 * tree. Option names are plain strings repeated in declaration and handler, so both have to change
 * together.
 */
#include "api/command_tree.hpp"

#include "api/analyze_commands.hpp"
#include "api/command_table.hpp"
#include "api/outside_calls.hpp"
#include "api/recorder/recorder_commands.hpp"
#include "core/json_text.hpp"
#include "core/settings.hpp"

#include <fmt/format.h>

#include <filesystem>

namespace vexlorin::command_tree {
namespace {

using command_parser::Command;
using command_parser::CommandKind;
using command_parser::Io;
using command_parser::OptionKind;
using command_parser::OptionSpec;
using command_parser::Values;
using command_parser::flag_option;
using command_parser::option;
using command_parser::required;
using command_parser::text_option;
namespace rc = recorder_commands;
using command_table::_db_option;
using command_table::db_path_or_default;
using command_table::help_of;

// Handles the root options that answer by themselves: it returns status 0 after printing, and no
// value when neither was given. With both given, --version wins because it is tested first.
std::optional<int> _api_root(const Values& values, const Io& io) {
    if (values.flag("--version")) {
        io.out << settings::version() << "\n" << std::flush;
        return 0;
    }
    if (values.flag("--print-package-dir")) {
        // Made absolute so that the printed path still holds for a reader with another working
        // directory.
        io.out << std::filesystem::absolute(settings::python_package_parent()).string() << "\n" << std::flush;
        return 0;
    }
    return std::nullopt;
}

// The mode is checked before the options are gathered, so a bad --mode is reported ahead of an
// empty --db, which db_path_or_default rejects.
int _record_start(const outside_calls::Calls& calls, const Values& v, const Io& io) {
    const std::string mode = v.text_or_empty("--mode");
    if (mode != "regular" && mode != "upstream") {
        throw command_parser::bad_parameter("--mode", "mode 必须是 regular 或 upstream");
    }
    // The port is dereferenced without a test: this relies on the default 8888 that record_app
    // declares for --port. Dropping that default would make the dereference undefined when the
    // option is absent.
    const rc::StartOptions options{.db = db_path_or_default(v),
                                   .name = v.text_or_empty("--name"),
                                   .filter = v.text_or_empty("--filter"),
                                   .domains = v.text_or_empty("--domains"),
                                   .port = *v.integer("--port"),
                                   .role = v.text_or_empty("--role"),
                                   .include_browser_noise = v.flag("--include-browser-noise"),
                                   .exclude = v.text_or_empty("--exclude"),
                                   .mode = mode,
                                   .stop_with_stdin = v.flag("--stop-with-stdin")};
    return calls.cmd_start(options, io);
}

int _record_sessions(const outside_calls::Calls& calls, const Values& v, const Io& io) {
    return calls.cmd_sessions(rc::SessionsOptions{.db = db_path_or_default(v)}, io);
}

int _record_calls(const outside_calls::Calls& calls, const Values& v, const Io& io) {
    // --session-id has no default, so the dereference rests on its being declared with required()
    // in record_app.
    const rc::CallsOptions options{.db = db_path_or_default(v),
                                   .session_id = *v.integer("--session-id"),
                                   .path = v.text_or_empty("--path"),
                                   .method = v.text_or_empty("--method"),
                                   .status = v.text_or_empty("--status"),
                                   .contains = v.text_or_empty("--contains"),
                                   .actor = v.text_or_empty("--actor"),
                                   .json = v.flag("--json")};
    return calls.cmd_calls(options, io);
}

int _record_prune(const outside_calls::Calls& calls, const Values& v, const Io& io) {
    // --keep is declared with the default 3, so a value is there even when the option is absent. 0
    // passes the check below, while -1 is refused before any database path is worked out.
    const std::int64_t keep = *v.integer("--keep");
    // A negative count would keep nothing: every run session would go.
    if (keep < 0) throw command_parser::bad_parameter("--keep", fmt::format("must be 0 or more, not {}", keep));
    const rc::PruneOptions options{.db = db_path_or_default(v), .keep = keep, .dry_run = v.flag("--dry-run")};
    return calls.cmd_prune(options, io);
}

int _record_show(const outside_calls::Calls& calls, const Values& v, const Io& io) {
    // call_id stays an optional, so cmd_show can tell "not given" from a number. --session arrives
    // as "latest" when absent, because that is its declared default.
    const rc::ShowOptions options{.db = db_path_or_default(v),
                                  .call_id = v.integer("--call-id"),
                                  .session = v.text_or_empty("--session"),
                                  .test = v.text_or_empty("--test"),
                                  .json = v.flag("--json")};
    return calls.cmd_show(options, io);
}

int _record_search(const outside_calls::Calls& calls, const Values& v, const Io& io) {
    // Unlike in _record_calls, session_id is passed on as an optional, and no value means that no
    // session was named. --limit can be dereferenced because its declaration carries the default
    // 50.
    const rc::SearchOptions options{.db = db_path_or_default(v),
                                    .session_id = v.integer("--session-id"),
                                    .path = v.text_or_empty("--path"),
                                    .method = v.text_or_empty("--method"),
                                    .status = v.text_or_empty("--status"),
                                    .contains = v.text_or_empty("--contains"),
                                    .actor = v.text_or_empty("--actor"),
                                    .since = v.text_or_empty("--since"),
                                    .limit = *v.integer("--limit"),
                                    .json = v.flag("--json")};
    return calls.cmd_search(options, io);
}

// The base form that fills in the Command; the overload taking `calls` wraps its handler in a
// closure and ends up here.
Command native(std::string word, std::string help, std::vector<OptionSpec> options, command_parser::NativeRun run) {
    return Command{.kind = CommandKind::native,
                   .word = std::move(word),
                   .help = std::move(help),
                   .options = std::move(options),
                   .run = std::move(run)};
}

// Takes the spec by value and returns the changed copy, so it can wrap a declaration inside an
// initializer list. The option is still declared, and handlers read it like the others.
OptionSpec hidden(OptionSpec spec) {
    spec.is_hidden = true;
    return spec;
}

// Names the sign-on host that always passes the host filter, when one is configured.
std::string domains_help(const std::string& signon_host) {
    if (signon_host.empty()) return "Comma-separated exact hostnames/URLs to record.";
    return fmt::format("Comma-separated exact hostnames/URLs to record; {} is always kept.", signon_host);
}

// A native command whose handler gets `calls` (which outlive the tree).
Command native(std::string word, std::string help, std::vector<OptionSpec> options, const outside_calls::Calls& calls,
               int (*handler)(const outside_calls::Calls&, const Values&, const Io&)) {
    // `handler` is a plain function pointer and is copied into the closure, but `calls` is
    // captured by reference. Passing four arguments selects the base overload above, so this does
    // not call itself.
    return native(std::move(word), std::move(help), std::move(options),
                  [&calls, handler](const Values& values, const Io& io) { return handler(calls, values, io); });
}

// Builds the record group by pairing each subcommand's option list with its handler. Help texts
// come from help_of, which throws for an unknown word, so a command added here without a table
// entry fails while the tree is being built, not when the command is run.
Command record_app(const outside_calls::Calls& calls) {
    Command group{.kind = CommandKind::group, .word = "record", .help = std::string(help_of("api", "record"))};
    // The defaults given here are what _record_start sees for absent options: 8888 for the port
    // and "regular" for the mode, which is one of the two values its check accepts.
    group.subcommands.push_back(native(
        "start", std::string(help_of("record", "start")),
        {required(text_option("--name", "Session 名称", "-n")), _db_option(),
         text_option("--filter", "URL path 前缀过滤器（逗号分隔，不设置则录制所有非静态请求）", "-f"),
         text_option("--domains", domains_help(settings::signon_host())),
         option(OptionKind::integer, "--port", "-p", 8888, "代理端口"),
         text_option("--role", "本次录制整段打上该 role 标签。多角色流程：为每个角色起一个 mitmdump，各自不同 --port "
                               "不同 --role，DB 会得到多个 role-tagged session。示例：--name flow-reviewer --role "
                               "reviewer --port 8882"),
         flag_option("--include-browser-noise", "录制浏览器内部流量（Safe Browsing / OCSP / DoH / telemetry "
                                                "等）。默认过滤掉；只在真要测这类端点时开启。"),
         text_option("--exclude", "要排除的 URL path 前缀（逗号分隔），如 "
                                  "/trk/p,/analytics。OPTIONS 请求始终被过滤，无需配置。"),
         option(OptionKind::text, "--mode", "", "regular", "mitmproxy 代理模式：regular | upstream"),
         hidden(flag_option("--stop-with-stdin", "标准输入关闭时也停止录制（mcp-serve 用）"))},
        calls, _record_start));
    group.subcommands.push_back(native(
        "sessions", std::string(help_of("record", "sessions")), {_db_option()}, calls, _record_sessions));
    // The nullptr default leaves --session-id without a value, and required() is what makes up for
    // it; _record_calls dereferences the option directly.
    group.subcommands.push_back(native(
        "calls", std::string(help_of("record", "calls")),
        {required(option(OptionKind::integer, "--session-id", "-s", nullptr, "Session ID")), _db_option(),
         text_option("--path", "按 path 子串过滤"), text_option("--method", "按 method 精确过滤(不区分大小写)"),
         text_option("--status", "按 status 过滤(精确数字或 2xx/4xx/5xx 桶)"),
         text_option("--contains", "在 request_body_text/response_body_text 子串搜索"),
         text_option("--actor", "按 actor 标签精确过滤(多角色录制)"), flag_option("--json", "以 JSON 格式输出")},
        calls, _record_calls));
    group.subcommands.push_back(native(
        "prune", std::string(help_of("record", "prune")),
        {_db_option(), option(OptionKind::integer, "--keep", "", 3, "保留最新的 N 条 run-* session（默认 3）"),
         flag_option("--dry-run", "仅预览将删除的会话，不实际执行")},
        calls, _record_prune));
    // --call-id has no default and is not required, so its absence reaches the handler as an empty
    // optional.
    group.subcommands.push_back(native(
        "show", std::string(help_of("record", "show")),
        {_db_option(),
         option(OptionKind::integer, "--call-id", "", nullptr,
                "按 call ID 取单条调用，pretty-print 完整 detail；--json 时输出单对象"),
         option(OptionKind::text, "--session", "", "latest",
                "Session 标识：数字 ID、name、或 `latest`（最新 run-*）。--call-id 模式下忽略"),
         text_option("--test", "按 test_id 过滤，支持 fnmatch 通配（如 `*test_delete_post*`）"),
         flag_option("--json", "以 JSON 输出")},
        calls, _record_show));
    // --session-id is optional here, whereas `calls` requires it, so the handler must not
    // dereference it.
    group.subcommands.push_back(native(
        "search", std::string(help_of("record", "search")),
        {_db_option(), option(OptionKind::integer, "--session-id", "", nullptr, "限定一个 session(默认搜全部)"),
         text_option("--path", "按 path 子串过滤"), text_option("--method", "按 method 精确过滤"),
         text_option("--status", "按 status 过滤(精确数字或 2xx/4xx/5xx)"),
         text_option("--contains", "在 body text 子串搜索"), text_option("--actor", "按 actor 精确过滤"),
         text_option("--since", "只取 timestamp ≥ 该值(YYYY-MM-DD 或完整 ISO)"),
         option(OptionKind::integer, "--limit", "", 50, "结果上限,默认 50"), flag_option("--json", "以 JSON 输出")},
        calls, _record_search));
    return group;
}

// A command that hands `prefix` and every argument after its word, unchanged, to the router.
Command _passthrough(std::string name, std::string help_text, std::vector<std::string> prefix,
                     const outside_calls::Calls& calls) {
    // The prefix is moved into the closure and owned by it, while `calls` is only referenced.
    return Command{.kind = CommandKind::pass_through,
                   .word = std::move(name),
                   .help = std::move(help_text),
                   .pass_through = [prefix = std::move(prefix), &calls](const std::vector<std::string>& args, const Io& io) {
                       // The prefix is copied on each run because the closure keeps its own for
                       // the next one. With prefix {"analyze", "x"} and arguments {"--json"}, the
                       // router gets {"analyze", "x", "--json"}.
                       std::vector<std::string> line = prefix;
                       line.insert(line.end(), args.begin(), args.end());
                       return calls.router(line, io);
                   }};
}

Command analyze_app(const outside_calls::Calls& calls) {
    Command group{.kind = CommandKind::group, .word = "analyze", .help = std::string(help_of("api", "analyze"))};
    // These two have native implementations and are attached by hand; the rest of the group comes
    // from the command table in its attachment order.
    group.subcommands.push_back(analyze_commands::analyze_convert(calls.convert));
    group.subcommands.push_back(analyze_commands::analyze_login(calls.login));
    for (const command_table::CommandWords& command : command_table::pass_through_commands("analyze")) {
        const std::string word(command.word);
        // The prefix repeats the group word because the router is given the line without the
        // tree's context. Commands directly under the root pass only their own word.
        group.subcommands.push_back(_passthrough(word, std::string(command.help), {"analyze", word}, calls));
    }
    return group;
}

}  // namespace

// Assembles the root: its own two options with _api_root as callback, then the record and analyze
// groups, then the pass-through commands the table lists under "api". The `calls` reference is
// handed to every builder, so the lifetime rule covers the whole tree.
Command api_app(const outside_calls::Calls& calls) {
    Command root{.kind = CommandKind::group,
                 .word = "api",
                 .help = std::string(help_of("", "api")),
                 .options = {flag_option("--version", "显示 api 层版本并退出。"),
                             flag_option("--print-package-dir", "打印 vexlorin 包所在目录（generated conftest 用）。")},
                 .callback = _api_root};
    // Index 1 is --print-package-dir. Reordering the option list above, or inserting before it,
    // would hide a different option.
    root.options[1].is_hidden = true;
    root.subcommands.push_back(record_app(calls));
    root.subcommands.push_back(analyze_app(calls));
    for (const command_table::CommandWords& command : command_table::pass_through_commands("api")) {
        const std::string word(command.word);
        // The prefix is the bare word: a command `x` with argument `y` reaches the router as {"x",
        // "y"}.
        root.subcommands.push_back(_passthrough(word, std::string(command.help), {word}, calls));
    }
    return root;
}

}  // namespace vexlorin::command_tree
