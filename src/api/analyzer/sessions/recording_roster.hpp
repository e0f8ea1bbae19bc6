#pragma once

#include "api/recorder/db.hpp"

#include <iosfwd>
#include <string>
#include <vector>

// The session list: every recording session of the database, newest first, with its call count.
namespace vexlorin::recording_roster {

// The fixed-width table of `sessions` (header, 70 dashes, one row each), each line ending in
// "\n"; widths are minimums in characters and longer values push the row right.
std::string format_table(const std::vector<db::SessionRow>& sessions);

// The command line (--db, --json) with the given streams; returns the exit status.
int run_command_line(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// The module's command entry.
int main(const std::vector<std::string>& args);

}  // namespace vexlorin::recording_roster
