#pragma once

#include "api/common/project_config.hpp"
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

// The environment of the UI layer's children: layer_process::python_env() and HEADED_VARIABLE.
process::EnvChanges ui_env(bool headless);

// Runs the project's UI login step, the argument list `ui.login.command` of `config` (the
// project's vexlo.yaml with vexlo.local.yaml over it, as the run read it), in `project_root`.
// Returns one (config path, action) pair per refreshed login state; none when there is no
// vexlo.yaml or it defines no such step. Throws InvalidInput for a configuration that could not
// be read or a malformed entry, and Error when the step fails.
std::vector<std::pair<std::filesystem::path, std::string>> refresh_project_auth(
    const std::filesystem::path& project_root, const project_config::ProjectConfigRead& config, bool headless = true);

}  // namespace vexlorin::ui_runner
