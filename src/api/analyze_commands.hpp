#pragma once

#include "api/analyzer/blueprints/blueprint_writer.hpp"
#include "api/analyzer/signon/signon_probe.hpp"
#include "api/common/command_parser.hpp"

// The native analyze commands of `vxl api`: convert (analysis documents and env.yaml from a
// recording) and login (login chain detection).
namespace vexlorin::analyze_commands {

// `analyze convert`, calling `calls` (which must outlive the command).
command_parser::Command analyze_convert(const blueprint_writer::ConvertCalls& calls);
// `analyze login`, calling `calls` (which must outlive the command).
command_parser::Command analyze_login(const signon_probe::LoginCalls& calls);

}  // namespace vexlorin::analyze_commands
