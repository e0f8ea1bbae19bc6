#include "api/analyze_commands.hpp"

#include "api/analyzer/blueprints/blueprint_writer.hpp"
#include "api/analyzer/signon/signon_probe.hpp"
#include "api/command_tree.hpp"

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
    const blueprint_writer::ConvertCommand command{.db = command_tree::db_path_or_default(v),
                                                   .session_id = v.integer("--session-id"),
                                                   .sessions = v.text("--sessions"),
                                                   .call_id = v.integer("--call-id"),
                                                   .path = v.text("--path"),
                                                   .method = v.text("--method"),
                                                   .api_name = v.text("--api-name"),
                                                   .output_dir = v.text_or_empty("--output-dir"),
                                                   .to_stdout = v.flag("--stdout"),
                                                   .gen_env = gen_env,
                                                   .env_yaml = v.text_or_empty("--env-yaml"),
                                                   .is_env_yaml_named = v.is_given("--env-yaml"),
                                                   .auth_mode = auth_mode};
    return blueprint_writer::run_convert(command, calls, io.out, io.err);
}

int _analyze_login(const signon_probe::LoginCalls& calls, const Values& v, const Io& io) {
    const std::string auth_mode = v.text_or_empty("--auth-mode");
    check_auth_mode(auth_mode);
    const signon_probe::LoginCommand command{.db = command_tree::db_path_or_default(v),
                                             .session_id = *v.integer("--session-id"),
                                             .explain = v.flag("--explain"),
                                             .json = v.flag("--json"),
                                             .write_env = v.text("--write-env"),
                                             .no_merge = v.flag("--no-merge"),
                                             .force_overwrite = v.flag("--force-overwrite"),
                                             .auth_mode = auth_mode};
    return signon_probe::run_login(command, calls, io.out, io.err);
}

}  // namespace

Command analyze_convert(const blueprint_writer::ConvertCalls& calls) {
    return Command{
        .kind = CommandKind::native,
        .word = "convert",
        .help = "将录制数据转换为 .brantiq/*.json。",
        .options =
            {command_tree::_db_option(),
             option(OptionKind::integer, "--session-id", "-s", nullptr, "单 Session ID"),
             option(OptionKind::text, "--sessions", "", nullptr,
                    "多 Session 合并分析（逗号分隔），用于跨角色流程。示例：--sessions 5,6,7"),
             option(OptionKind::integer, "--call-id", "", nullptr, "目标 API call ID"),
             option(OptionKind::text, "--path", "", nullptr, "目标 API path"),
             option(OptionKind::text, "--method", "", nullptr, "目标 HTTP method（与 --path 配合）"),
             option(OptionKind::text, "--api-name", "", nullptr, "接口中文名称"),
             option(OptionKind::text, "--output-dir", "-o", ".brantiq", "输出目录"),
             flag_option("--stdout", "输出到 stdout 而不是文件"),
             option(OptionKind::text, "--gen-env", "", nullptr, "从录制数据生成 env.yaml（如 api_tests/env.yaml）",
                    "PATH"),
             option(OptionKind::text, "--env-yaml", "", "api_tests/env.yaml",
                    "读取 test_strategy: 块的 env.yaml 路径（默认 api_tests/env.yaml）；文件不存在或无该块时按内置默认全开",
                    "PATH"),
             option(OptionKind::text, "--auth-mode", "", "auto",
                    "传给 --gen-env 的认证模式：auto（默认，识别失败时返回 mode=unknown + diagnostics，不再 fallback "
                    "到其它模式）/ multi_step（强制构造 multi_step，找不到登录调用时写占位）。")},
        .run = [&calls](const Values& v, const Io& io) { return _analyze_convert(calls, v, io); }};
}

Command analyze_login(const signon_probe::LoginCalls& calls) {
    const OptionSpec session_id =
        command_parser::required(option(OptionKind::integer, "--session-id", "-s", nullptr, "Session ID"));
    return Command{
        .kind = CommandKind::native,
        .word = "login",
        .help = "识别登录链（detect-login），可写入 env.yaml。",
        .options = {session_id, command_tree::_db_option(), flag_option("--explain", "Print decision reasons to stderr"),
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
