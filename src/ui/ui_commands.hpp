#pragma once

#include "api/common/command_parser.hpp"

// Commands of the UI layer under `vxl ui`.
namespace vexlorin::ui_commands {

// `check --target PATH`: prints the intent check result as JSON; exit 1 when not valid.
command_parser::Command check_command();
// `init --target DIR [--skills-dir DIR]`: lays webui_tests/ and .claude/skills.
command_parser::Command init_command();

}  // namespace vexlorin::ui_commands
