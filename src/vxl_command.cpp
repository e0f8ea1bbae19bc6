#include "vxl_command.hpp"

#include "api/command_parser.hpp"
#include "api/command_tree.hpp"
#include "api/common/stdio.hpp"

#include <iostream>
#include <string>
#include <vector>

namespace vexlorin::vxl_command {
namespace {

// The top-level group; `vxl init` and `vxl run` join it once their modules are built.
command_parser::Command vxl_app(const outside_calls::Calls& calls) {
    command_parser::Command root{.kind = command_parser::CommandKind::group,
                                 .word = "vxl",
                                 .help = "vexlorin: test generation and test running for web applications."};
    root.subcommands.push_back(command_tree::api_app(calls));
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
