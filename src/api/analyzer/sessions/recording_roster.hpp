#pragma once

#include "api/common/stdio.hpp"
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
int main(const std::vector<std::string>& args, const stdio::Io& io);

}  // namespace vexlorin::recording_roster
