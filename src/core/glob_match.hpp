#pragma once

#include <string_view>

namespace vexlorin::glob_match {

// fnmatch.fnmatchcase: *, ?, [seq], [!seq]; case-sensitive.
bool fnmatchcase(std::string_view name, std::string_view pattern);
// fnmatch.fnmatch on POSIX (same as fnmatchcase; os.path.normcase is the identity).
bool fnmatch(std::string_view name, std::string_view pattern);

}  // namespace vexlorin::glob_match
