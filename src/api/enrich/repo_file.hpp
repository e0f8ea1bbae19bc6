#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/enrich/brace_scanner.hpp"

// Paths of a backend repository that the enrichment may read: only files inside the repository.
namespace vexlorin::repo_file {

// True when `file` is a relative path that stays inside its base when taken lexically
// (not absolute, not empty, no ".." that climbs above the start).
bool is_relative_inside(std::string_view file);

// True when `path` lies at or below `base` once both are made absolute with links resolved.
bool is_within(const std::filesystem::path& base, const std::filesystem::path& path);

// `repo` / `file` after checking that it lies inside `repo`, links included.
// Throws FileError "<file>: outside the repository <repo>" otherwise.
std::filesystem::path inside(const std::filesystem::path& repo, std::string_view file);

// The Java source `file` (relative to `repo`) read with brace_scanner::read_text once it is
// known to lie inside the repository. Throws FileError.
brace_scanner::JavaText read_source(const std::filesystem::path& repo, std::string_view file);

// The first of `module_roots` that leads outside `repo` (absolute elsewhere, climbing with "..",
// or a link out of it), or nullopt when every root stays inside.
std::optional<std::string> first_root_outside(const std::filesystem::path& repo,
                                              const std::vector<std::string>& module_roots);

}  // namespace vexlorin::repo_file
