// The conversion command line: one API to an analysis document, or env.yaml with --gen-env.
#include "api/analyzer/blueprints/blueprint_writer.hpp"

#include "api/analyzer/blueprints/_blueprint_variants.hpp"
#include "api/common/arg_parse.hpp"
#include "api/common/project_config.hpp"
#include "api/common/stdio.hpp"
#include "core/errors.hpp"
#include "core/json_text.hpp"
#include "core/text.hpp"

#include <fmt/format.h>

#include <ostream>

namespace vexlorin::blueprint_writer {
namespace {

constexpr std::string_view PROGRAM = "vxl api analyze convert";
constexpr std::string_view SESSION_GROUP[] = {"--session-id", "--sessions"};
constexpr std::string_view TARGET_GROUP[] = {"--call-id", "--path"};
constexpr std::string_view AUTH_MODES[] = {"auto", "multi_step"};

using arg_parse::ValueKind;
constexpr ConvertOption OPTIONS[] = {
    {.name = "--db", .kind = ValueKind::path, .metavar = "DB", .help = "SQLite 数据库路径"},
    {.name = "--session-id", .short_name = "-s", .kind = ValueKind::integer, .metavar = "SESSION_ID",
     .help = "单 Session ID"},
    {.name = "--sessions", .metavar = "SESSIONS",
     .help = "多 Session 合并分析（逗号分隔），用于跨角色流程。示例：--sessions 5,6,7"},
    {.name = "--call-id", .kind = ValueKind::integer, .metavar = "TARGET_CALL_ID", .help = "目标 API call ID"},
    {.name = "--path", .metavar = "TARGET_PATH", .help = "目标 API path"},
    {.name = "--method", .metavar = "TARGET_METHOD", .help = "目标 HTTP method（与 --path 配合）"},
    {.name = "--api-name", .metavar = "API_NAME", .help = "接口中文名称"},
    {.name = "--output-dir", .short_name = "-o", .metavar = "OUTPUT_DIR", .help = "输出目录", .default_value = ".brantiq"},
    {.name = "--stdout", .kind = ValueKind::flag, .help = "输出到 stdout 而不是文件"},
    // The tree's --gen-env always takes a value, so its help names an example instead of a default.
    {.name = "--gen-env", .metavar = "PATH", .help = "从录制数据生成 env.yaml（默认路径 api_tests/env.yaml）",
     .const_value = "api_tests/env.yaml", .tree_metavar = "PATH",
     .tree_help = "从录制数据生成 env.yaml（如 api_tests/env.yaml）"},
    {.name = "--env-yaml", .metavar = "PATH",
     .help = "读取 test_strategy: 块的 env.yaml 路径（默认 api_tests/env.yaml；统一项目无此文件时读 vexlo.yaml 的 api: 段）；文件不存在或无该块时按内置默认全开",
     .default_value = "api_tests/env.yaml", .tree_metavar = "PATH"},
    {.name = "--auth-mode", .metavar = "{auto,multi_step}",
     .help = "传给 --gen-env 的认证模式：auto（默认，识别失败时返回 mode=unknown + diagnostics，不再 fallback "
             "到其它模式）/ multi_step（强制构造 multi_step，找不到登录调用时写占位）。",
     .default_value = "auto", .choices = AUTH_MODES},
};

// The module command line's declarations of the table's options.
const std::vector<arg_parse::OptionDef>& option_defs() {
    static const std::vector<arg_parse::OptionDef> defs = arg_parse::option_defs(OPTIONS);
    return defs;
}

constexpr arg_parse::ExclusiveGroup GROUPS[] = {{.long_names = SESSION_GROUP, .is_required = true},
                                                {.long_names = TARGET_GROUP, .is_required = true}};

arg_parse::Parser parser() {
    return {.prog = PROGRAM, .description = "将录制数据转换为 .brantiq/*.json", .options = option_defs(), .groups = GROUPS};
}

}  // namespace

int run_convert(const ConvertCommand& line, const ConvertCalls& calls, std::ostream& out, std::ostream& err) {
    std::optional<std::vector<std::int64_t>> session_ids;
    if (line.sessions && !line.sessions->empty()) {
        session_ids = parse_session_list(*line.sessions);
        if (!session_ids) {
            stdio::print_error(err, "--sessions expects comma-separated integers, e.g. 5,6,7");
            return 2;
        }
    }
    std::optional<std::int64_t> session_id = line.session_id;
    if (!session_id && session_ids && !session_ids->empty()) session_id = session_ids->front();
    try {
        if (line.gen_env && !line.gen_env->empty()) {
            const std::string written = calls.generate_env_yaml({.db_path = line.db,
                                                                 .session_id = session_id,
                                                                 .output_path = *line.gen_env,
                                                                 .session_ids = session_ids,
                                                                 .auth_mode = line.auth_mode});
            out << "env.yaml written to: " << written << "\n" << std::flush;
            return 0;
        }
        project_config::ApiSettingsRead settings = project_config::resolve_api_settings(
            line.env_yaml, project_config::LocalOverlay::committed_only, calls.settings_disk);
        if (!settings.notice.empty()) err << settings.notice << '\n' << std::flush;
        const ConvertRequest request{.db_path = line.db,
                                     .session_id = session_id,
                                     .session_ids = session_ids,
                                     .target_call_id = line.call_id,
                                     .target_path = line.path,
                                     .target_method = line.method,
                                     .api_name = line.api_name,
                                     .env_yaml_path = settings.path,
                                     .env_settings = std::move(settings),
                                     .output_dir = line.output_dir,
                                     // --stdout writes no file, but reads what earlier runs kept.
                                     .cache = {.dir = facts_cache_dir(line.output_dir),
                                               .writes = line.to_stdout ? session_facts::CacheWrites::off
                                                                        : session_facts::CacheWrites::on}};
        if (line.is_env_yaml_named && !request.env_settings->problem.empty()) {
            err << fmt::format("Warning: {}; using the built-in defaults\n", request.env_settings->problem)
                << std::flush;
        }
        if (line.to_stdout) {
            out << json_text::dumps_pretty(calls.convert_to_analysis_json(request)) << "\n" << std::flush;
        } else {
            const std::string written = calls.convert_and_save(request);
            out << "Written to: " << written << "\n" << std::flush;
        }
    } catch (const InvalidInput& e) {
        stdio::print_error(err, e.what());
        return 1;
    }
    return 0;
}

std::span<const ConvertOption> convert_options() { return OPTIONS; }

std::string_view convert_default(std::string_view name) {
    for (const ConvertOption& option : OPTIONS) {
        if (option.name == name) return option.default_value;
    }
    return {};
}

int main(const std::vector<std::string>& args, const stdio::Io& io, const ConvertCalls& calls) {
    return arg_parse::run(parser(), args, io.out, io.err, [&](const arg_parse::Parsed& parsed) {
        const ConvertCommand command =
            convert_command(parsed, parsed.text("--db").value_or(std::string(db::DEFAULT_DB_PATH)),
                            parsed.text("--env-yaml").has_value());
        return run_convert(command, calls, io.out, io.err);
    });
}

}  // namespace vexlorin::blueprint_writer
