#pragma once

#include <iosfwd>
#include <string>
#include <vector>

// The guard of a module command entry that parses its own arguments.
namespace vexlorin::cli_args {

// A command entry over given streams.
using CommandFn = int (*)(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
// Runs `command` with `args` on the process's streams; an error that escapes it is printed as
// "Error: <message>" on standard error with status 1.
int guarded_main(CommandFn command, const std::vector<std::string>& args);

}  // namespace vexlorin::cli_args
