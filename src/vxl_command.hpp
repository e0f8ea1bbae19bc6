#pragma once

namespace vexlorin::vxl_command {

// The top-level `vxl` command: mounts the API command tree as `vxl api`; returns the exit status.
int run(int argc, char** argv);

}  // namespace vexlorin::vxl_command
