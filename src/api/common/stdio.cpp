#include "api/common/stdio.hpp"

#include "core/settings.hpp"

#include <cstdio>
#include <exception>
#include <ostream>

namespace vexlorin::stdio {

void print_error(std::ostream& err, std::string_view message) { err << "Error: " << message << "\n" << std::flush; }

void configure_utf8_stdio() {
    // Child tools (pytest, mitmdump) write UTF-8 when these are set; existing values win,
    // the empty text included.
    try {
        settings::set_env("PYTHONIOENCODING", "utf-8", false);
        settings::set_env("PYTHONUTF8", "1", false);
    } catch (const std::exception&) {
        // Best effort: a command never stops because the environment could not be changed.
    }
    // On POSIX both streams are byte streams: our text is UTF-8 already and neither the C nor
    // the C++ layer recodes it under the default "C" locale, so there is nothing to switch.
    // The locale is deliberately left alone (LC_NUMERIC would change number formatting).
}

}  // namespace vexlorin::stdio
