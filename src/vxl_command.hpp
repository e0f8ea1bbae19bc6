#pragma once

namespace vexlorin::vxl_command {

// The top-level `vxl` command: mounts `vxl api`, `vxl init` and `vxl run`; returns the exit status.
int run(int argc, char** argv);

}  // namespace vexlorin::vxl_command
