#pragma once

#include "core/process.hpp"

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

// The UI layer's own test run and its login-state refresh, as a unified run calls them.
namespace vexlorin::ui_runner {

// Set in the UI test run's environment: "1" with a visible browser, "0" headless (what the UI
// project's browser fixture reads).
inline constexpr std::string_view HEADED_VARIABLE = "VEXLORIN_HEADED";

// How long the login step may run when `ui.login.timeout` does not say.
inline constexpr std::chrono::seconds LOGIN_TIMEOUT{300};

// `<python> -m pytest webui_tests <extra_args>` in `project_root`, with `run_env` (the run's
// variables) over the UI layer's environment; returns how it ended. Throws
// process::Interrupted after a stop signal (the test run stopped first).
process::RunResult run_pytest(const std::filesystem::path& project_root, bool headless,
                              const std::vector<std::string>& extra_args, const process::EnvChanges& run_env = {});

// Runs the project's UI login step, the argument list `ui.login.command` of vexlo.yaml at
// `project_root` (vexlo.local.yaml over it), in `project_root`. Returns one (config path, action) pair per refreshed
// login state; none when the project defines no such step. Throws InvalidInput for a
// malformed entry and Error when the step fails.
std::vector<std::pair<std::filesystem::path, std::string>> refresh_project_auth(const std::filesystem::path& project_root,
                                                                                bool headless = true);

}  // namespace vexlorin::ui_runner
