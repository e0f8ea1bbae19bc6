// The conversion command line: one API to an analysis document, or env.yaml with --gen-env.
#include "api/analyzer/blueprint_writer.hpp"

#include "api/common/cli_args.hpp"
#include "api/common/stdio.hpp"
#include "core/errors.hpp"
#include "core/text.hpp"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <array>
#include <ostream>

namespace vexlorin::blueprint_writer {
namespace {

// Takes one command from raw arguments to an exit code. run_command binds the options to the
// fields of a CommandLine, parses, applies the rules that span several options and hands the
// filled fields to run, which either writes an environment file or converts one call. Option
// counts exist only after parsing, so the group check and the reading of --gen-env both come after
// it. Results go to `out` and messages to `err`; bad usage found here gives 2 and InvalidInput
// gives 1.
constexpr std::string_view PROGRAM = "vxl api analyze convert";
constexpr std::string_view DEFAULT_ENV_PATH = "api_tests/env.yaml";

// The initial values double as the defaults in the help text, because capture_default_str reads
// them while the options are being defined. An empty optional means the option was not given,
// which keeps it apart from an explicit empty text.
struct CommandLine {
    std::string db = std::string(db::DEFAULT_DB_PATH);
    std::optional<std::int64_t> session_id{};
    std::optional<std::string> sessions{};
    std::optional<std::int64_t> call_id{};
    std::optional<std::string> path{};
    std::optional<std::string> method{};
    std::optional<std::string> api_name{};
    std::string output_dir = ".brantiq";
    bool to_stdout = false;
    std::optional<std::string> gen_env{};
    std::string env_yaml = std::string(DEFAULT_ENV_PATH);
    std::string auth_mode = "auto";
};

// The options hold references to the fields of `line`, so it has to stay alive and in place until
// parsing is over. --gen-env is bound to no field; the caller reads its results through the
// pointer handed back in `gen_env`.
void define_options(CLI::App& app, CommandLine& line, CLI::Option*& gen_env) {
    app.add_option("--db", line.db, "SQLite 数据库路径")->capture_default_str();
    // The two groups are checked after parsing (exclusive_groups): CLI11's option groups would
    // turn an explicit empty --gen-env into its bare value.
    app.add_option("-s,--session-id", line.session_id, "单 Session ID");
    app.add_option("--sessions", line.sessions,
                   "多 Session 合并分析（逗号分隔），用于跨角色流程。示例：--sessions 5,6,7");
    app.add_option("--call-id", line.call_id, "目标 API call ID");
    app.add_option("--path", line.path, "目标 API path");
    app.add_option("--method", line.method, "目标 HTTP method（与 --path 配合）");
    app.add_option("--api-name", line.api_name, "接口中文名称");
    app.add_option("-o,--output-dir", line.output_dir, "输出目录")->capture_default_str();
    app.add_flag("--stdout", line.to_stdout, "输出到 stdout 而不是文件");
    gen_env = app.add_option("--gen-env", "从录制数据生成 env.yaml（默认路径 api_tests/env.yaml）")
                  ->expected(0, 1)
                  ->default_str(std::string(DEFAULT_ENV_PATH))  // the value of a bare --gen-env
                  ->type_name("PATH");
    app.add_option("--env-yaml", line.env_yaml,
                   "读取 test_strategy: 块的 env.yaml 路径（默认 api_tests/env.yaml）；文件不存在或无该块时按内置默认全开")
        ->type_name("PATH")
        ->capture_default_str();
    // Other values are refused during parsing, so run passes auth_mode on without a check of its
    // own.
    app.add_option("--auth-mode", line.auth_mode,
                   "传给 --gen-env 的认证模式：auto（默认，识别失败时返回 mode=unknown + diagnostics，不再 fallback "
                   "到其它模式）/ multi_step（强制构造 multi_step，找不到登录调用时写占位）。")
        ->check(CLI::IsMember({"auto", "multi_step"}))
        ->capture_default_str();
}

// Exactly one option of each group: the session (--session-id / --sessions) and the target
// (--call-id / --path). Returns the usage error, if any.
std::optional<std::string> exclusive_groups(const CLI::App& app) {
    constexpr std::array<std::array<std::string_view, 2>, 2> groups = {{{"--session-id", "--sessions"},
                                                                        {"--call-id", "--path"}}};
    for (const auto& group : groups) {
        // `--session-id 5 --sessions 5,6` gives 2, and the message names --sessions as not allowed
        // with --session-id. The rule holds under --gen-env as well, so that mode needs a target
        // option too, although run does not pass the target to generate_env_yaml.
        const std::size_t given =
            app.get_option(std::string(group[0]))->count() + app.get_option(std::string(group[1]))->count();
        if (given == 0) return fmt::format("one of the arguments {} {} is required", group[0], group[1]);
        if (given > 1) return fmt::format("argument {}: not allowed with argument {}", group[1], group[0]);
    }
    return std::nullopt;
}

int run(const CommandLine& line, std::ostream& out, std::ostream& err) {
    std::optional<std::vector<std::int64_t>> session_ids;
    // An explicit empty --sessions satisfies the group check but counts as no list here, which
    // leaves both session values unset.
    if (line.sessions && !line.sessions->empty()) {
        session_ids = parse_session_list(*line.sessions);
        if (!session_ids) {
            stdio::print_error(err, "--sessions expects comma-separated integers, e.g. 5,6,7");
            return 2;
        }
    }
    std::optional<std::int64_t> session_id = line.session_id;
    // `--sessions 5,6,7` gives 5 as the single session and keeps all three in session_ids.
    if (!session_id && session_ids && !session_ids->empty()) session_id = session_ids->front();
    // Only InvalidInput is turned into a message and exit code 1; other exceptions pass on to the
    // caller.
    try {
        // An explicit empty --gen-env falls through to the conversion.
        if (line.gen_env && !line.gen_env->empty()) {
            const std::string written = generate_env_yaml({.db_path = line.db,
                                                           .session_id = session_id,
                                                           .output_path = *line.gen_env,
                                                           .session_ids = session_ids,
                                                           .auth_mode = line.auth_mode});
            out << "env.yaml written to: " << written << "\n" << std::flush;
            return 0;
        }
        const ConvertRequest request{.db_path = line.db,
                                     .session_id = session_id,
                                     .session_ids = session_ids,
                                     .target_call_id = line.call_id,
                                     .target_path = line.path,
                                     .target_method = line.method,
                                     .api_name = line.api_name,
                                     .env_yaml_path = line.env_yaml,
                                     .output_dir = line.output_dir};
        if (line.to_stdout) {
            // Nothing but the JSON and a newline goes to `out` on this branch, so the output can
            // be piped into a JSON reader.
            out << json_text::dumps_pretty(convert_to_analysis_json(request)) << "\n" << std::flush;
        } else {
            const std::string written = convert_and_save(request);
            out << "Written to: " << written << "\n" << std::flush;
        }
    } catch (const InvalidInput& e) {
        stdio::print_error(err, e.what());
        return 1;
    }
    return 0;
}

}  // namespace

int run_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    stdio::configure_utf8_stdio();
    CLI::App app{"将录制数据转换为 .brantiq/*.json", std::string(PROGRAM)};
    CommandLine line;
    CLI::Option* gen_env = nullptr;
    define_options(app, line, gen_env);
    // The test is for the presence of a status, not its value, so a status of 0 also ends the
    // command.
    if (const auto status = cli_args::parse(app, PROGRAM, args, out, err)) return *status;
    if (const auto problem = exclusive_groups(app)) {
        cli_args::print_usage_error(err, PROGRAM, *problem);
        return 2;
    }
    // The count tells a bare --gen-env from an absent one: without results the default path is
    // taken, while a given text is kept as it is, even when empty.
    if (gen_env->count() > 0) {
        line.gen_env = gen_env->results().empty() ? std::string(DEFAULT_ENV_PATH) : gen_env->results().front();
    }
    return run(line, out, err);
}

int main(const std::vector<std::string>& args) { return cli_args::guarded_main(run_command, args); }

}  // namespace vexlorin::blueprint_writer
