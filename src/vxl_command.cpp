#include "vxl_command.hpp"

#include "api/api_router.hpp"
#include "api/command_parser.hpp"
#include "api/command_tree.hpp"
#include "api/common/stdio.hpp"
#include "report/browser_outcome_command.hpp"
#include "ui/ui_commands.hpp"

#include <fmt/format.h>

#include <iostream>
#include <string>
#include <string_view>
#include <vector>

namespace vexlorin::vxl_command {
namespace {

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

// The top-level group; `vxl init` and `vxl run` join it once their modules are built.
command_parser::Command vxl_app(const outside_calls::Calls& calls) {
    command_parser::Command root{.kind = command_parser::CommandKind::group,
                                 .word = "vxl",
                                 .help = "vexlorin: test generation and test running for web applications."};
    root.subcommands.push_back(command_tree::api_app(calls));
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
