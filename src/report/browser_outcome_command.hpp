#pragma once

#include "api/common/command_parser.hpp"

// `vxl ui report`: the step timeline of one browser trace archive as a page beside it.
namespace vexlorin::browser_outcome_command {

// The `report` command of the `vxl ui` group.
command_parser::Command report_command();

}  // namespace vexlorin::browser_outcome_command
