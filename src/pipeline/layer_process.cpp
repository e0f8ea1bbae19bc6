/*
 * Starts the Python children of a test run and reports how they ended. run_pytest looks up the
 * interpreter, lets check_plugin try in a short child process whether pytest and the collector can
 * be imported, and only then starts pytest through run_child. Both children get the same directory
 * and environment, so the check speaks for the real run.
 */
#include "pipeline/layer_process.hpp"

#include "core/errors.hpp"
#include "core/settings.hpp"

#include <fmt/format.h>

#include <chrono>

#include <unistd.h>

namespace vexlorin::layer_process {
namespace {

// Trailing blanks and line ends are skipped first, so a traceback ending in "ImportError: x" and a
// newline yields that line; text of blanks only yields an empty string.
std::string last_line(const std::string& text) {
    std::size_t end = text.find_last_not_of("\r\n \t");
    if (end == std::string::npos) return "";
    std::size_t start = text.rfind('\n', end);
    start = start == std::string::npos ? 0 : start + 1;
    return text.substr(start, end - start + 1);
}

}  // namespace

process::EnvChanges python_env() { return {{"PYTHONPATH", settings::python_path_with_package()}}; }

process::RunResult run_child(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                             const process::EnvChanges& env, std::optional<std::chrono::milliseconds> timeout) {
    // In its own group the child is a background job of our terminal: reading it would stop the
    // child (SIGTTIN) and hold the run for good, so it reads end of file instead.
    return process::run(argv, {.cwd = cwd,
                               .env = env,
                               .capture_output = false,
                               .timeout = timeout,
                               .null_stdin = ::isatty(STDIN_FILENO) == 1,
                               .on_stop = process::OnStop::forward});
}

void check_plugin(const std::string& python, const std::string& plugin, const std::filesystem::path& cwd,
                  const process::EnvChanges& env) {
    // The plugin name is pasted into Python source, so it has to be a dotted module name.
    const process::RunResult result =
        process::run({python, "-c", fmt::format("import pytest, {}", plugin)},
                     {.cwd = cwd, .env = env, .timeout = std::chrono::minutes(2), .on_stop = process::OnStop::forward});
    if (result.exit_code == 0) return;
    const std::string reason = last_line(result.err);
    throw Error(fmt::format("the results collector {} cannot be loaded by {}: {}", plugin, python,
                            reason.empty() ? fmt::format("exit status {}", result.exit_code) : reason));
}

process::RunResult run_pytest(const std::filesystem::path& project_root, const PytestRun& run) {
    const std::string python = settings::python_executable(project_root);
    check_plugin(python, run.plugin, project_root, run.env);
    std::vector<std::string> argv = {python, "-m", "pytest", "-p", std::string(NO_CACHE_PLUGIN),
                                     run.folder, "-p", run.plugin};
    argv.insert(argv.end(), run.extra.begin(), run.extra.end());
    // No timeout is passed, so a long test run is not cut short; the import check above has two
    // minutes.
    return run_child(argv, project_root, run.env);
}

}  // namespace vexlorin::layer_process
