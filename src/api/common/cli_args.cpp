/*
 * Runs a command on the process's streams and turns an escaping exception into status 1, flushing
 * standard output before the error.
 */
#include "api/common/cli_args.hpp"

#include "api/common/stdio.hpp"

#include <iostream>

namespace vexlorin::cli_args {

int guarded_main(CommandFn command, const std::vector<std::string>& args) {
    try {
        return command(args, std::cout, std::cerr);
    } catch (const std::exception& e) {
        std::cout.flush();
        stdio::print_error(std::cerr, e.what());
        return 1;
    }
}

}  // namespace vexlorin::cli_args
