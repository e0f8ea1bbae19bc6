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

}  // namespace vexlorin::cli_args
