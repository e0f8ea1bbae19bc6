#pragma once

#include "core/process.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Child test processes of a unified run: the Python they run with, the package path they need,
// and the stop signals, which end the running child and then the run.
namespace vexlorin::layer_process {

// Passed after "-p" to every test run: pytest's cache plug-in writes .pytest_cache into the
// project, and on a full disk its traceback buries the recorder's own one-line cause.
inline constexpr std::string_view NO_CACHE_PLUGIN = "no:cacheprovider";

// The environment changes of every Python child: the directory of the `vexlorin` package put
// in front of PYTHONPATH (an existing value is kept after it).
process::EnvChanges python_env();

// Runs `argv` in `cwd` with `env` over the current environment, in a process group of its own;
// standard output and error are ours, and so is standard input unless it is a terminal (then
// the child reads /dev/null). Returns how it ended (killed when `timeout`
// passes). A stop signal (Ctrl-C, SIGTERM, SIGHUP) is passed on to the child's group, which
// gets a bounded time to end; then process::Interrupted is thrown.
process::RunResult run_child(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                             const process::EnvChanges& env,
                             std::optional<std::chrono::milliseconds> timeout = std::nullopt);

// Throws Error with the interpreter's last error line when `python` cannot import pytest and
// the results collector `plugin` with `env` in `cwd`.
void check_plugin(const std::string& python, const std::string& plugin, const std::filesystem::path& cwd,
                  const process::EnvChanges& env);

// One layer's test run.
struct PytestRun {
    std::string folder;              // the layer's tests under the project root ("api_tests")
    std::string plugin;              // the results collector, loaded with -p
    std::vector<std::string> extra;  // further pytest arguments
    process::EnvChanges env;         // over the current environment; python_env() is not added
};

// The one way a unified run starts pytest:
// `<python> -m pytest -p no:cacheprovider <folder> -p <plugin> <extra>` in
// `project_root` with `run.env`, the interpreter being settings::python_executable(project_root),
// after check_plugin. Returns how it ended, as run_child does.
process::RunResult run_pytest(const std::filesystem::path& project_root, const PytestRun& run);

}  // namespace vexlorin::layer_process
