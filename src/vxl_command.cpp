#include "vxl_command.hpp"

#include "api/command_parser.hpp"
#include "api/command_tree.hpp"
#include "api/common/stdio.hpp"
#include "ui/ui_commands.hpp"

#include <string>
#include <vector>

namespace vexlorin::vxl_command {
namespace {

// `vxl ui`: the UI layer's commands.
command_parser::Command ui_app() {
    command_parser::Command group{.kind = command_parser::CommandKind::group,
                                  .word = "ui",
                                  .help = "UI 层测试：测试意图检查、UI 项目初始化。"};
    group.subcommands.push_back(ui_commands::check_command());
    group.subcommands.push_back(ui_commands::init_command());
    return group;
}

// The top-level group; `vxl init` and `vxl run` join it once their modules are built.
command_parser::Command vxl_app() {
    command_parser::Command root{.kind = command_parser::CommandKind::group,
                                 .word = "vxl",
                                 .help = "vexlorin: test generation and test running for web applications."};
    root.subcommands.push_back(command_tree::api_app());
    root.subcommands.push_back(ui_app());
    return root;
}

}  // namespace

int run(int argc, char** argv) {
    stdio::configure_utf8_stdio();
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return command_parser::run_entry(vxl_app(), "vxl", args);
}

}  // namespace vexlorin::vxl_command
