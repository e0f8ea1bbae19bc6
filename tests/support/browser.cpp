/*
 * Runs Node scripts for the browser tests as child processes and settles which driver modules they
 * load and where their artifacts are kept. Paths are built from the source and build directories
 * compiled in as macros.
 */
#include "support/browser.hpp"

#include "core/process.hpp"

namespace vexlorin::testing {

std::filesystem::path browser_driver_dir() {
    return std::filesystem::path(VEXLORIN_SOURCE_DIR) / "tests" / "support" / "browser";
}

std::filesystem::path current_browser_driver_dir() {
    return std::filesystem::path(VEXLORIN_SOURCE_DIR) / "tests" / "support" / "browser-current";
}

CommandResult run_node_script(const std::filesystem::path& script,
                              const std::vector<std::string>& args,
                              const std::filesystem::path& cwd,
                              const std::filesystem::path& driver_dir) {
    std::vector<std::string> argv = {"node", script.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    process::RunOptions options;
    options.cwd = cwd;
    // Node consults NODE_PATH after the usual node_modules lookup from the script's own folder, so
    // this is what lets a script outside the driver folder resolve the driver's packages.
    options.env["NODE_PATH"] = (driver_dir / "node_modules").string();
    options.timeout = std::chrono::minutes(3);
    const process::RunResult result = process::run(argv, options);
    return {result.exit_code, result.out, result.err};
}

std::filesystem::path browser_artifact_dir() {
    std::filesystem::path dir = std::filesystem::path(VEXLORIN_BINARY_DIR) / "browser-artifacts";
    // Creating a directory that already exists is not an error, so each call may repeat this.
    std::filesystem::create_directories(dir);
    return dir;
}

}  // namespace vexlorin::testing
