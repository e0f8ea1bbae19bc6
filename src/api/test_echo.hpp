#pragma once

#include "core/json_text.hpp"

#include <iosfwd>
#include <string_view>

// Test-only stand-ins for the outside calls of the command tree and the router, so that tests
// running the real vxl binary can see what reaches them. Active only with VEXLORIN_TEST_ECHO_ENTRY=1.
namespace vexlorin::test_echo {

// True when VEXLORIN_TEST_ECHO_ENTRY is "1".
bool is_active();

// Writes {"entry": `entry`, "args": `args`} as one JSON line on `out`. Then throws InvalidInput
// when VEXLORIN_TEST_ECHO_RAISE reads "<entry>=<message>", else returns the member `entry` of the
// JSON object in VEXLORIN_TEST_ECHO_RESULT (null when unset or absent).
Json echo(std::string_view entry, const Json& args, std::ostream& out);

// The exit status a stand-in command entry returns: VEXLORIN_TEST_ECHO_STATUS, else 0.
int status();

}  // namespace vexlorin::test_echo
