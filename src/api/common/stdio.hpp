#pragma once

#include <iosfwd>
#include <string_view>

namespace vexlorin::stdio {

// The streams a command entry reads and writes; an entry never touches the process's own.
struct Io {
    std::ostream& out;
    std::ostream& err;
    std::istream& in;
};

// Sets PYTHONIOENCODING=utf-8 and PYTHONUTF8=1 when unset and makes both standard streams
// write UTF-8; never fails.
void configure_utf8_stdio();

// Writes a command entry's one error line, "Error: <message>", on `err` and flushes it.
void print_error(std::ostream& err, std::string_view message);

}  // namespace vexlorin::stdio
