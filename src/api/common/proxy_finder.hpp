#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexlorin::proxy_finder {

// Where the toolkit's Python installs scripts, then the directory of the running `vxl`.
std::vector<std::string> candidate_script_dirs();
// The candidate list from `scripts_dir` and `executable`'s directory: empty or relative
// ones left out, duplicates (exact text) kept once.
std::vector<std::string> candidate_script_dirs(const std::optional<std::string>& scripts_dir,
                                               const std::filesystem::path& executable);
// sysconfig's "scripts" directory of interpreter `python`, nullopt when it cannot be told.
std::optional<std::string> python_scripts_dir(const std::string& python);

// Full path of mitmdump: the candidate directories first, then PATH; nullopt when nowhere.
std::optional<std::string> find_mitmdump();
// The same with the candidate directories and the PATH value (`path_list`) given.
std::optional<std::string> find_mitmdump(const std::vector<std::string>& candidate_dirs,
                                         std::string_view path_list);

}  // namespace vexlorin::proxy_finder
