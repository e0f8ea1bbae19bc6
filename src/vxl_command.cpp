#include "vxl_command.hpp"

#include "api/api_router.hpp"
#include "api/command_parser.hpp"
#include "api/command_tree.hpp"
#include "api/commands/init.hpp"
#include "api/common/arg_parse.hpp"
#include "api/common/stdio.hpp"
#include "core/clock.hpp"
#include "core/scaffold.hpp"
#include "core/settings.hpp"
#include "report/browser_outcome_command.hpp"
#include "ui/ui_bootstrap.hpp"
#include "ui/ui_commands.hpp"

#include <fmt/format.h>

#include <iostream>
#include <string>
#include <string_view>
#include <vector>

namespace vexlorin::vxl_command {
namespace {

constexpr arg_parse::OptionDef INIT_OPTIONS[] = {
    {"--force", "", "", arg_parse::ValueKind::flag, "重写 vexlo.yaml，并覆盖 api_tests 的模板文件（先备份已有 env.yaml）"},
};
constexpr arg_parse::Parser INIT_PARSER{"vxl init", "在目标目录（默认当前目录）生成统一的双层项目：vexlo.yaml、api_tests/、webui_tests/。",
                                        INIT_OPTIONS};

// The UI layer of the scaffold: the UI test project's bootstrap.
std::optional<std::filesystem::path> ui_layer(const std::filesystem::path& root) {
    return ui_bootstrap::ui_bootstrap(root).skills_source;
}

// `vxl init [TARGET] [--force]`: the unified scaffold, its summary lines on standard output.
int _init(const std::vector<std::string>& args, const command_parser::Io& io) {
    std::vector<std::string> options;
    std::vector<std::string> targets;
    for (const auto& arg : args) (arg.starts_with("-") && arg != "-" ? options : targets).push_back(arg);
    if (targets.size() > 1) options.push_back(targets[1]);  // reported as unrecognized
    return arg_parse::run(INIT_PARSER, options, io.out, io.err, [&](const arg_parse::Parsed& parsed) {
        const scaffold::Layers layers{
            .api_init = [&](bool force) { init::init_project({.dir = "api_tests", .force = force}, io.out); },
            .ui_bootstrap = ui_layer};
        const auto summary = scaffold::init_unified_project(
            {.target = targets.empty() ? std::filesystem::path(".") : std::filesystem::path(targets[0]),
             .force = parsed.flag("--force"),
             .version = settings::version(),
             .timestamp = clock::format_local(clock::now(), "%Y%m%d-%H%M%S")},
            layers);
        io.out << "\n";
        for (const auto& line : summary) io.out << line << "\n";
        io.out << std::flush;
        return 0;
    });
}

constexpr std::string_view MODULE_USAGE = "Usage: vxl module NAME [ARGS]...\n       vxl module --list\n";

// `vxl module <name> [args]`: a module's own command entry, with its own help and statuses.
int run_module(const std::vector<std::string>& args, const command_parser::Io& io) {
    const auto entries = api_router::module_entries();
    if (args.empty() || args[0] == "--help" || args[0] == "-h") {
        io.out << MODULE_USAGE << "\nRuns a module's command entry by its module name.\n";
        return args.empty() ? 2 : 0;
    }
    if (args[0] == "--list") {
        for (const auto& [name, entry] : entries) io.out << name << "\n";
        return 0;
    }
    for (const auto& [name, entry] : entries) {
        if (name == args[0]) return entry(std::vector<std::string>(args.begin() + 1, args.end()));
    }
    io.err << MODULE_USAGE
           << fmt::format("Error: no module named '{}' (see 'vxl module --list')\n", args[0]);
    return 2;
}

command_parser::Command module_command() {
    return {.kind = command_parser::CommandKind::pass_through,
            .word = "module",
            .help = "Run a module's command entry by its module name.",
            .pass_through = run_module};
}

// `vxl ui`: the UI layer's commands.
command_parser::Command ui_app() {
    command_parser::Command group{.kind = command_parser::CommandKind::group,
                                  .word = "ui",
                                  .help = "UI 层测试：测试意图检查、UI 项目初始化、浏览器 trace 与运行报告。"};
    group.subcommands.push_back(ui_commands::check_command());
    group.subcommands.push_back(ui_commands::init_command());
    group.subcommands.push_back(browser_outcome_command::report_command());
    return group;
}

// The top-level group; `vxl run` joins it once its module is built.
command_parser::Command vxl_app(const outside_calls::Calls& calls) {
    command_parser::Command root{.kind = command_parser::CommandKind::group,
                                 .word = "vxl",
                                 .help = "vexlorin: test generation and test running for web applications."};
    root.subcommands.push_back(command_tree::api_app(calls));
    root.subcommands.push_back(command_parser::Command{
        .kind = command_parser::CommandKind::pass_through,
        .word = "init",
        .help = "scaffold a unified two-layer project (vexlo.yaml, api_tests/, webui_tests/)",
        .pass_through = _init});
    root.subcommands.push_back(module_command());
    root.subcommands.push_back(ui_app());
    return root;
}

}  // namespace

int run(const std::vector<std::string>& args, const outside_calls::Calls& calls, const command_parser::Io& io) {
    return command_parser::run_entry(vxl_app(calls), "vxl", args, io);
}

int main(int argc, char** argv, const outside_calls::Calls& calls) {
    stdio::configure_utf8_stdio();
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return run(args, calls, {std::cout, std::cerr});
}

}  // namespace vexlorin::vxl_command
