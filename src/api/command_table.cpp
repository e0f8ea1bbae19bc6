/*
 * Holds the command tree as one constant table and answers questions about it. help_of finds the
 * help text of a single command, and pass_through_commands lists those of a group that are handed
 * on to another handler. Two further helpers define the shared --db option and turn its parsed
 * value into a database path; the option name has to be the same in both.
 */
#include "api/command_table.hpp"

#include "api/recorder/db.hpp"
#include "core/errors.hpp"

#include <fmt/format.h>


namespace vexlorin::command_table {
namespace {

// Of these kinds, pass_through is the one the lookups below test for; help_of accepts a row of any
// kind.
enum class Kind { group, native, pass_through };

struct Row {
    CommandWords words;
    Kind kind;
};

// Rows form a tree by name: the word of a group row is the group of its children, so "analyze"
// under "api" leads to "deps" under "analyze". Keep each group and word pair unique, since help_of
// returns the first match.
constexpr Row COMMANDS[] = {
    {{"", "api", "API 层测试（原 brantiq）：record → analyze → generate pytest scripts。"}, Kind::group},
    {{"api", "record", "recorder: proxy traffic, manage sessions"}, Kind::group},
    {{"record", "start", "启动录制代理。"}, Kind::native},
    {{"record", "sessions", "列出已录制的 session。"}, Kind::native},
    {{"record", "calls", "查看 session 的 API call（可过滤）。"}, Kind::native},
    {{"record", "prune", "清理旧的 run-* 会话。"}, Kind::native},
    {{"record", "show", "单 call 详情(--call-id) 或 session/test_id 列表。"}, Kind::native},
    {{"record", "search", "跨 session 搜索调用。"}, Kind::native},
    {{"api", "analyze", "analyze recordings / produce .brantiq artifacts"}, Kind::group},
    {{"analyze", "convert", "将录制数据转换为 .brantiq/*.json。"}, Kind::native},
    {{"analyze", "login", "识别登录链（detect-login），可写入 env.yaml。"}, Kind::native},
    {{"analyze", "deps", "detect parameter dependencies"}, Kind::pass_through},
    {{"analyze", "links", "show param_links + prior_call deps for one call"}, Kind::pass_through},
    {{"analyze", "diff", "diff baseline session vs run-* session"}, Kind::pass_through},
    {{"analyze", "archive", "archive stale .brantiq/*.json"}, Kind::pass_through},
    {{"analyze", "report", "render run-* session as HTML execution report"}, Kind::pass_through},
    {{"analyze", "enrich", "enrich .brantiq/*.json with Java backend repo info"}, Kind::pass_through},
    {{"api", "init", "scaffold ./api_tests from bundled templates"}, Kind::pass_through},
    {{"api", "upgrade", "refresh runtime files in an existing api_tests project (preserves env.yaml)"},
     Kind::pass_through},
    {{"api", "skills", "install independently distributed /vexlorin-* skills"}, Kind::pass_through},
    {{"api", "cert", "install the mitmproxy CA cert so HTTPS traffic can be recorded"}, Kind::pass_through},
    {{"api", "mcp-serve", "run an MCP server exposing record / analyze / validate as LLM-callable tools"},
     Kind::pass_through},
    {{"api", "validate", "static checks on generated artifacts"}, Kind::pass_through},
    {{"api", "export", "export generated test cases"}, Kind::pass_through},
    {{"api", "auth", "auth helpers"}, Kind::pass_through},
    {{"api", "norvane", "Norvane integration"}, Kind::pass_through},
};

}  // namespace

// An unknown pair throws instead of giving empty help, so a mistyped name shows up at once. The
// view refers to a string literal and stays valid for the whole run.
std::string_view help_of(std::string_view group, std::string_view word) {
    for (const Row& row : COMMANDS) {
        if (row.words.group == group && row.words.word == word) return row.words.help;
    }
    throw Error(fmt::format("no command '{}' under '{}'", word, group));
}

// Results keep table order: "analyze" gives deps, links, diff, archive, report and enrich, while
// "record" gives an empty list because its rows are native.
std::vector<CommandWords> pass_through_commands(std::string_view group) {
    std::vector<CommandWords> out;
    for (const Row& row : COMMANDS) {
        if (row.kind == Kind::pass_through && row.words.group == group) out.push_back(row.words);
    }
    return out;
}

command_parser::OptionSpec _db_option() {
    return command_parser::option(command_parser::OptionKind::text, "--db", "", nullptr, "SQLite 数据库路径");
}

// Left out, --db gives DEFAULT_DB_PATH; given as "" it is an error; otherwise the text is returned
// unchanged, with no check that the file exists.
std::string db_path_or_default(const command_parser::Values& values) {
    const std::string db = values.text_or_empty("--db");
    // An empty value is more likely a variable that was not set than a wish for the default.
    if (values.is_given("--db") && db.empty()) throw command_parser::bad_parameter("--db", "must not be empty");
    return db.empty() ? std::string(db::DEFAULT_DB_PATH) : db;
}

}  // namespace vexlorin::command_table
