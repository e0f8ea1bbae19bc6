#pragma once

#include "support/temp_dir.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace vexlorin::testing {

// Folder of the pinned playwright-core driver (package.json, launch.js, node_modules).
std::filesystem::path browser_driver_dir();
// Folder of a current playwright-core (its trace archives keep frames under screencast/).
std::filesystem::path current_browser_driver_dir();
// Runs `node <script> <args...>` with the node_modules of `driver_dir` on NODE_PATH, so a
// script anywhere can `require('playwright-core')` and `require('<driver dir>/launch.js')`.
CommandResult run_node_script(const std::filesystem::path& script,
                              const std::vector<std::string>& args = {},
                              const std::filesystem::path& cwd = {},
                              const std::filesystem::path& driver_dir = browser_driver_dir());
// Folder under build/ for screenshots and other artifacts a browser check keeps.
std::filesystem::path browser_artifact_dir();

}  // namespace vexlorin::testing
