#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vexlorin::shell_words {

// shlex.split(s) in POSIX mode (comments off). Throws InvalidInput
// ("No closing quotation" / "No escaped character") like shlex.
std::vector<std::string> split(std::string_view s);
// shlex.quote.
std::string quote(std::string_view s);
// shlex.join.
std::string join(const std::vector<std::string>& words);

}  // namespace vexlorin::shell_words
