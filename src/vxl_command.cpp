#include "vxl_command.hpp"

#include <cstdio>
#include <string_view>

namespace vexlorin::vxl_command {

int run(int argc, char** argv) {
    if (argc < 2 || std::string_view(argv[1]) == "--help") {
        std::fputs("Usage: vxl [--help] COMMAND [ARGS]...\n", stdout);
        return argc < 2 ? 2 : 0;
    }
    std::fprintf(stderr, "Error: No such command '%s'.\n", argv[1]);
    return 2;
}

}  // namespace vexlorin::vxl_command
