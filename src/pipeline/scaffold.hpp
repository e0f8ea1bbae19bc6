#pragma once

#include "api/commands/init.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// `vxl init`: lays a unified two-layer project (vexlo.yaml, CI pipeline, requirements folder)
// around the API and UI layers' own initialisation.
namespace vexlorin::scaffold {

// The shipped template `name` of a unified project (data file project/<name>): "vexlo.yaml",
// "vexlo.local.example.yaml", "gitignore", "Jenkinsfile" (where `{version}` stands for the
// toolkit version it installs). Throws FileError when it is not shipped.
std::string template_text(std::string_view name);

// The two layers' initialisation, handed in by the caller.
struct Layers {
    // Lays the API test project `api_tests` under `root`, overwriting with `force`; its
    // `env.yaml` only when `env_yaml` says so.
    std::function<void(const std::filesystem::path& root, bool force, init::EnvYaml env_yaml)> api_init;
    // Lays the UI layer into `root`; returns the skills folder it copied, if any.
    std::function<std::optional<std::filesystem::path>(const std::filesystem::path& root)> ui_bootstrap;
};

struct UnifiedOptions {
    std::filesystem::path target = ".";
    bool force = false;
    std::string version;    // toolkit version pinned in the Jenkinsfile
    std::string timestamp;  // "%Y%m%d-%H%M%S" of a backup of api_tests/env.yaml
};

// The Jenkinsfile text for `version`.
std::string jenkinsfile(std::string_view version);

// The next steps of a new unified project in `root` (ends with a line break): the settings in
// vexlo.yaml, recording, analysis into vexlo.yaml's api block, tests, lint and run.
std::string next_steps_text(const std::filesystem::path& root);

// Lays the project and returns the summary lines. Errors (FileError, those of the layers) are
// passed on; what was laid before stays, and the working directory is always restored.
std::vector<std::string> init_unified_project(const UnifiedOptions& options, const Layers& layers);

}  // namespace vexlorin::scaffold
