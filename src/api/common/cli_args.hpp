#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace CLI {
class App;
}

// The parse step of the analysers' CLI11 command entries.
namespace vexlorin::cli_args {

// Parses `args` (after the program name, in order) with `app`. An explicit empty value
// ("--name=") stays an empty value instead of counting as none. Returns nullopt to go on, or the
// exit status after the help page on `out` (0) or "Usage: <program> [OPTIONS]" and "Error: ..."
// on `err` (2).
std::optional<int> parse(CLI::App& app, std::string_view program, const std::vector<std::string>& args,
                         std::ostream& out, std::ostream& err);

// Writes "Usage: <program> [OPTIONS]" and "Error: <message>" on `err` and flushes it.
void print_usage_error(std::ostream& err, std::string_view program, std::string_view message);

// A command entry over given streams.
using CommandFn = int (*)(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
// Runs `command` with `args` on the process's streams; an error that escapes it is printed as
// "Error: <message>" on standard error with status 1.
int guarded_main(CommandFn command, const std::vector<std::string>& args);

}  // namespace vexlorin::cli_args
