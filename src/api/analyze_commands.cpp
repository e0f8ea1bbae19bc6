#include "api/analyze_commands.hpp"

#include "api/analyzer/_blueprint_variants.hpp"
#include "api/analyzer/blueprint_writer.hpp"
#include "api/analyzer/signon_probe.hpp"
#include "api/command_tree.hpp"
#include "api/common/stdio.hpp"
#include "api/test_echo.hpp"
#include "core/errors.hpp"
#include "core/json_text.hpp"
#include "core/text.hpp"

#include <fmt/format.h>

#include <ostream>
#include <utility>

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

using SessionList = std::optional<std::vector<std::int64_t>>;

using blueprint_writer::ConvertRequest;


Json to_json(const ConvertRequest& r) {
    return {{"db_path", r.db_path.string()},
            {"session_id", json_text::or_null(r.session_id)},
            {"target_call_id", json_text::or_null(r.target_call_id)},
            {"target_path", json_text::or_null(r.target_path)},
            {"target_method", json_text::or_null(r.target_method)},
            {"api_name", json_text::or_null(r.api_name)},
            {"session_ids", json_text::or_null(r.session_ids)},
            {"env_yaml_path", r.env_yaml_path.string()}};
}

// The conversion driver's operations (blueprint_writer).

std::string generate_env_yaml(const std::string& db_path, std::optional<std::int64_t> session_id,
                              const std::string& output_path, const SessionList& session_ids,
                              const std::string& auth_mode, const Io& io) {
    if (test_echo::is_active()) {
        const Json result = test_echo::echo("generate_env_yaml",
                                            {{"db_path", db_path},
                                             {"session_id", json_text::or_null(session_id)},
                                             {"output_path", output_path},
                                             {"session_ids", json_text::or_null(session_ids)},
                                             {"auth_mode", auth_mode}},
                                            io.out);
        return result.is_string() ? result.get<std::string>() : output_path;
    }
    return blueprint_writer::generate_env_yaml(
        {.db_path = db_path, .session_id = session_id, .output_path = output_path, .session_ids = session_ids,
         .auth_mode = auth_mode});
}

Json convert_to_analysis_json(const ConvertRequest& request, const Io& io) {
    if (test_echo::is_active()) return test_echo::echo("convert_to_analysis_json", to_json(request), io.out);
    return blueprint_writer::convert_to_analysis_json(request);
}

std::string convert_and_save(const ConvertRequest& request, const Io& io) {
    if (test_echo::is_active()) {
        Json args = to_json(request);
        args["output_dir"] = request.output_dir.string();
        const Json result = test_echo::echo("convert_and_save", args, io.out);
        return result.is_string() ? result.get<std::string>() : (request.output_dir / "echo.json").string();
    }
    return blueprint_writer::convert_and_save(request);
}

// Login chain detection's operations (signon_probe) and the env.yaml writer it offers.

Json detect_login_chain(const std::string& db_path, std::int64_t session_id, const std::string& auth_mode,
                        const Io& io) {
    if (test_echo::is_active()) {
        return test_echo::echo("detect_login_chain",
                               {{"db_path", db_path}, {"session_id", session_id}, {"auth_mode", auth_mode}}, io.out);
    }
    return signon_probe::detect_login_chain(db_path, session_id, auth_mode);
}

void _print_explain(const Json& chain, const Io& io) {
    if (test_echo::is_active()) {
        // What is shown is masked, the stand-in's echo included.
        test_echo::echo("_print_explain", signon_probe::_safe_chain_for_json(chain), io.err);
        return;
    }
    signon_probe::_print_explain(chain, io.err);
}

Json infer_contract_for_session(const std::string& db_path, std::int64_t session_id, const Io& io) {
    if (test_echo::is_active()) {
        return test_echo::echo("infer_contract_for_session", {{"db_path", db_path}, {"session_id", session_id}},
                               io.out);
    }
    return signon_probe::infer_contract_for_session(db_path, session_id);
}

signon_probe::EnvWriteResult write_env_yaml(const Json& chain, const std::string& output_path, bool merge,
                                            const Json& response_contract, bool skip_if_configured, const Io& io) {
    if (test_echo::is_active()) {
        const Json result = test_echo::echo("write_env_yaml",
                                            {{"chain", chain},
                                             {"output_path", output_path},
                                             {"merge", merge},
                                             {"response_contract", response_contract},
                                             {"skip_if_configured", skip_if_configured}},
                                            io.out);
        if (result.is_array() && result.size() == 2) return {result[0].get<std::string>(), result[1].get<std::string>()};
        return {output_path, "written"};
    }
    return signon_probe::write_env_yaml(
        chain, output_path,
        {.merge = merge, .response_contract = response_contract, .skip_if_configured = skip_if_configured});
}

void check_auth_mode(const std::string& auth_mode) {
    if (auth_mode != "auto" && auth_mode != "multi_step") {
        throw command_parser::bad_parameter("--auth-mode", "auth-mode 必须是 auto 或 multi_step");
    }
}

int _analyze_convert(const Values& v, const Io& io) {
    const std::string auth_mode = v.text_or_empty("--auth-mode");
    check_auth_mode(auth_mode);
    if (v.is_given("--session-id") == v.is_given("--sessions")) {
        throw command_parser::bad_parameter("--session-id / --sessions", "--session-id 与 --sessions 必须二选一");
    }
    const std::string gen_env = v.text_or_empty("--gen-env");
    if (gen_env.empty() && v.is_given("--call-id") == v.is_given("--path")) {
        throw command_parser::bad_parameter("--call-id / --path", "--call-id 与 --path 必须二选一");
    }
    const std::string db_path = command_tree::db_path_or_default(v);
    SessionList session_ids;
    if (const std::string sessions = v.text_or_empty("--sessions"); !sessions.empty()) {
        session_ids = blueprint_writer::parse_session_list(sessions);
        if (!session_ids) {
            stdio::print_error(io.err, "--sessions expects comma-separated integers, e.g. 5,6,7");
            return 2;
        }
    }
    std::optional<std::int64_t> primary = v.integer("--session-id");
    if (!primary && session_ids && !session_ids->empty()) primary = session_ids->front();

    try {
        if (!gen_env.empty()) {
            const std::string written = generate_env_yaml(db_path, primary, gen_env, session_ids, auth_mode, io);
            io.out << "env.yaml written to: " << written << "\n" << std::flush;
            return 0;
        }
        ConvertRequest request{.db_path = db_path,
                               .session_id = primary,
                               .session_ids = session_ids,
                               .target_call_id = v.integer("--call-id"),
                               .target_path = v.text("--path"),
                               .target_method = v.text("--method"),
                               .api_name = v.text("--api-name"),
                               .env_yaml_path = v.text_or_empty("--env-yaml"),
                               .output_dir = v.text_or_empty("--output-dir")};
        // A file the user named that does not read is worth a word; the defaults apply.
        if (v.is_given("--env-yaml")) {
            if (const auto problem = _blueprint_variants::env_yaml_problem(request.env_yaml_path)) {
                io.err << fmt::format("Warning: {}; using the built-in defaults\n", *problem) << std::flush;
            }
        }
        if (v.flag("--stdout")) {
            const Json document = convert_to_analysis_json(request, io);
            io.out << json_text::dumps_pretty(document) << "\n" << std::flush;
        } else {
            const std::string written = convert_and_save(request, io);
            io.out << "Written to: " << written << "\n" << std::flush;
        }
    } catch (const InvalidInput& e) {
        stdio::print_error(io.err, e.what());
        return 1;
    }
    return 0;
}

int _analyze_login(const Values& v, const Io& io) {
    const std::string auth_mode = v.text_or_empty("--auth-mode");
    check_auth_mode(auth_mode);
    const std::string db_path = command_tree::db_path_or_default(v);
    const std::int64_t session_id = *v.integer("--session-id");
    Json chain;
    try {
        chain = detect_login_chain(db_path, session_id, auth_mode, io);
    } catch (const InvalidInput& e) {
        stdio::print_error(io.err, e.what());
        return 1;
    }
    if (v.flag("--explain")) _print_explain(chain, io);
    if (v.flag("--json")) io.out << json_text::dumps_pretty(signon_probe::_safe_chain_for_json(chain)) << "\n" << std::flush;
    if (const std::string write_env = v.text_or_empty("--write-env"); !write_env.empty()) {
        const Json contract = infer_contract_for_session(db_path, session_id, io);
        const signon_probe::EnvWriteResult written =
            write_env_yaml(chain, write_env, !v.flag("--no-merge"), contract, !v.flag("--force-overwrite"), io);
        io.err << signon_probe::_env_write_message(written) << "\n" << std::flush;
    }
    return 0;
}

}  // namespace

Command analyze_convert() {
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
        .run = _analyze_convert};
}

Command analyze_login() {
    const OptionSpec session_id =
        command_parser::required(option(OptionKind::integer, "--session-id", "-s", nullptr, "Session ID"));
    return Command{
        .kind = CommandKind::native,
        .word = "login",
        .help = "识别登录链（detect-login），可写入 env.yaml。",
        .options = {session_id, command_tree::_db_option(), flag_option("--explain", "Print decision reasons to stderr"),
                    flag_option("--json", "Print detected chain as JSON"),
                    option(OptionKind::text, "--write-env", "", nullptr,
                           "Write detected auth config into env.yaml（如 api_tests/env.yaml）", "PATH"),
                    flag_option("--no-merge", "Overwrite env.yaml instead of merging blocks"),
                    flag_option("--force-overwrite",
                                "Write auth even if env.yaml already has a complete auth block (default: skip)"),
                    option(OptionKind::text, "--auth-mode", "", "auto",
                           "auto（默认）：识别失败时返回 mode=unknown + diagnostics，禁止自动 fallback "
                           "到其他模式。multi_step：强制构造 multi_step，找不到登录调用时写占位。")},
        .run = _analyze_login};
}

}  // namespace vexlorin::analyze_commands
