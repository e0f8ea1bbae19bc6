#include "api/analyze_commands.hpp"

#include "api/analyzer/blueprints/blueprint_writer.hpp"
#include "api/analyzer/signon/signon_probe.hpp"
#include "api/command_table.hpp"

namespace vexlorin::analyze_commands {
namespace {

using command_parser::Command;
using command_parser::CommandKind;
using command_parser::Io;
using command_parser::OptionKind;
using command_parser::OptionSpec;
using command_parser::Values;
using command_parser::flag_option;
using command_parser::option;

void check_auth_mode(const std::string& auth_mode) {
    if (auth_mode != "auto" && auth_mode != "multi_step") {
        throw command_parser::bad_parameter("--auth-mode", "auth-mode 必须是 auto 或 multi_step");
    }
}

int _analyze_convert(const blueprint_writer::ConvertCalls& calls, const Values& v, const Io& io) {
    const std::string auth_mode = v.text_or_empty("--auth-mode");
    check_auth_mode(auth_mode);
    if (v.is_given("--session-id") == v.is_given("--sessions")) {
        throw command_parser::bad_parameter("--session-id / --sessions", "--session-id 与 --sessions 必须二选一");
    }
    const std::optional<std::string> gen_env = v.text("--gen-env");
    if (gen_env.value_or("").empty() && v.is_given("--call-id") == v.is_given("--path")) {
        throw command_parser::bad_parameter("--call-id / --path", "--call-id 与 --path 必须二选一");
    }
    const blueprint_writer::ConvertCommand command =
        blueprint_writer::convert_command(v, command_table::db_path_or_default(v), v.is_given("--env-yaml"));
    return blueprint_writer::run_convert(command, calls, io.out, io.err);
}

int _analyze_login(const signon_probe::LoginCalls& calls, const Values& v, const Io& io) {
    const std::string auth_mode = v.text_or_empty("--auth-mode");
    check_auth_mode(auth_mode);
    const signon_probe::LoginCommand command{.db = command_table::db_path_or_default(v),
                                             .session_id = *v.integer("--session-id"),
                                             .explain = v.flag("--explain"),
                                             .json = v.flag("--json"),
                                             .write_env = v.text("--write-env"),
                                             .no_merge = v.flag("--no-merge"),
                                             .force_overwrite = v.flag("--force-overwrite"),
                                             .auth_mode = auth_mode};
    return signon_probe::run_login(command, calls, io.out, io.err);
}

// The tree's declarations of the convert options: click's kinds, defaults shown in help, the
// choices checked by the handler.
std::vector<OptionSpec> convert_option_specs() {
    std::vector<OptionSpec> specs;
    for (const blueprint_writer::ConvertOption& row : blueprint_writer::convert_options()) {
        const OptionKind kind = row.kind == arg_parse::ValueKind::flag      ? OptionKind::flag
                                : row.kind == arg_parse::ValueKind::integer ? OptionKind::integer
                                                                            : OptionKind::text;
        if (kind == OptionKind::flag) {
            specs.push_back(flag_option(std::string(row.name), std::string(row.help)));
            continue;
        }
        const Json default_value = row.default_value.empty() ? Json(nullptr) : Json(std::string(row.default_value));
        specs.push_back(option(kind, std::string(row.name), std::string(row.short_name), default_value,
                               std::string(row.tree_help.empty() ? row.help : row.tree_help),
                               std::string(row.tree_metavar)));
    }
    return specs;
}

}  // namespace

Command analyze_convert(const blueprint_writer::ConvertCalls& calls) {
    return Command{
        .kind = CommandKind::native,
        .word = "convert",
        .help = std::string(command_table::help_of("analyze", "convert")),
        .options = convert_option_specs(),
        .run = [&calls](const Values& v, const Io& io) { return _analyze_convert(calls, v, io); }};
}

Command analyze_login(const signon_probe::LoginCalls& calls) {
    const OptionSpec session_id =
        command_parser::required(option(OptionKind::integer, "--session-id", "-s", nullptr, "Session ID"));
    return Command{
        .kind = CommandKind::native,
        .word = "login",
        .help = std::string(command_table::help_of("analyze", "login")),
        .options = {session_id, command_table::_db_option(), flag_option("--explain", "Print decision reasons to stderr"),
                    flag_option("--json", "Print detected chain as JSON"),
                    option(OptionKind::text, "--write-env", "", nullptr,
                           "Write detected auth config into env.yaml（如 api_tests/env.yaml；统一项目写 vexlo.yaml 的 api: 段）", "PATH"),
                    flag_option("--no-merge", "Overwrite env.yaml instead of merging blocks"),
                    flag_option("--force-overwrite",
                                "Write auth even if env.yaml already has a complete auth block (default: skip)"),
                    option(OptionKind::text, "--auth-mode", "", "auto",
                           "auto（默认）：识别失败时返回 mode=unknown + diagnostics，禁止自动 fallback "
                           "到其他模式。multi_step：强制构造 multi_step，找不到登录调用时写占位。")},
        .run = [&calls](const Values& v, const Io& io) { return _analyze_login(calls, v, io); }};
}

}  // namespace vexlorin::analyze_commands
