#pragma once

#include "api/command_parser.hpp"

// The native analyze commands of `vxl api`: convert (analysis documents and env.yaml from a
// recording) and login (login chain detection).
namespace vexlorin::analyze_commands {

// `analyze convert`.
command_parser::Command analyze_convert();
// `analyze login`.
command_parser::Command analyze_login();

}  // namespace vexlorin::analyze_commands
