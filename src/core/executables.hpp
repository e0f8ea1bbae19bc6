#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Where programs are: PATH search and the running executable. Pure file-system lookups, so
// the settings and the child runner below them both use them.
namespace vexlorin::executables {

// The search list used when PATH is unset.
inline constexpr std::string_view DEFAULT_PATH = "/bin:/usr/bin";

// Looks `name` up on `path_list` (':'-separated), absolute entries only, returning an
// executable regular file; nullopt for an empty name or one with a slash.
std::optional<std::filesystem::path> find_on_path(const std::string& name, std::string_view path_list);
// True when `path` names a regular file (symlinks followed) that we may execute.
bool is_executable_file(const std::filesystem::path& path);
// Path of the running executable (/proc/self/exe), empty when unknown.
std::filesystem::path current_executable();

}  // namespace vexlorin::executables
