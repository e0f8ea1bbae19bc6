#pragma once

#include "api/common/command_parser.hpp"
#include "api/outside_calls.hpp"

#include <string>
#include <vector>

namespace vexlorin::vxl_command {

// The top-level `vxl` command over `args` (without the program name) on `io`; mounts the API
// command tree as `vxl api`, whose commands call `calls`. Returns the exit status.
int run(const std::vector<std::string>& args, const outside_calls::Calls& calls, const command_parser::Io& io);

// `run` over argv[1..] on the process's streams, after the UTF-8 console set-up.
int main(int argc, char** argv, const outside_calls::Calls& calls);

}  // namespace vexlorin::vxl_command
