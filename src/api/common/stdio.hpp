#pragma once

#include <iosfwd>
#include <string_view>

namespace vexlorin::stdio {

// Sets PYTHONIOENCODING=utf-8 and PYTHONUTF8=1 when unset and makes both standard streams
// write UTF-8; never fails.
void configure_utf8_stdio();

// Writes a command entry's one error line, "Error: <message>", on `err` and flushes it.
void print_error(std::ostream& err, std::string_view message);

}  // namespace vexlorin::stdio
