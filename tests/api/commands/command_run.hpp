#pragma once

#include "core/process.hpp"
#include "support/temp_dir.hpp"

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vexlorin::testing {

// Runs the built `vxl` with `args` in `cwd`, with `env` changes; output captured.
inline process::RunResult run_vxl(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                                  std::map<std::string, std::optional<std::string>> env = {}) {
    std::vector<std::string> argv = {vxl_binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    env.emplace("VEXLORIN_DATA_DIR", std::nullopt);
    return process::run(argv, {.cwd = cwd, .env = env, .timeout = std::chrono::milliseconds(60000)});
}

// Text of the shipped project template `name`.
std::string shipped_template(const std::string& name);

}  // namespace vexlorin::testing
