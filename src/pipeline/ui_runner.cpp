#include "pipeline/ui_runner.hpp"

#include "core/errors.hpp"
#include "core/json_text.hpp"
#include "api/common/project_config.hpp"
#include "core/settings.hpp"
#include "pipeline/layer_process.hpp"

#include <fmt/format.h>

namespace vexlorin::ui_runner {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view COMMAND_KEY = "ui.login.command";

process::EnvChanges ui_env(bool headless) {
    process::EnvChanges env = layer_process::python_env();
    env[std::string(HEADED_VARIABLE)] = headless ? "0" : "1";
    return env;
}

// The login step's argument list (vexlo.local.yaml merged over vexlo.yaml); empty when there
// is none.
std::vector<std::string> login_command(const fs::path& config) {
    const Json data = project_config::load_project_config(config).data;
    const Json* node = &data;
    for (const char* key : {"ui", "login", "command"}) {
        if (!node->is_object() || !node->contains(key)) return {};
        node = &(*node)[key];
    }
    if (node->is_null()) return {};
    const std::string bad = fmt::format("{}: {} must be a list of program arguments (no shell)", config.string(),
                                        COMMAND_KEY);
    if (!node->is_array() || node->empty()) throw InvalidInput(bad);
    std::vector<std::string> argv;
    for (const Json& arg : *node) {
        if (arg.is_string()) {
            argv.push_back(arg.get<std::string>());
        } else if (arg.is_number()) {
            argv.push_back(json_text::dumps_line(arg));
        } else {
            throw InvalidInput(bad);
        }
    }
    return argv;
}

}  // namespace

int run_pytest(const fs::path& project_root, bool headless, const std::vector<std::string>& extra_args,
               const process::EnvChanges& run_env) {
    std::vector<std::string> argv = {settings::python_executable(project_root), "-m", "pytest", "webui_tests"};
    argv.insert(argv.end(), extra_args.begin(), extra_args.end());
    process::EnvChanges env = ui_env(headless);
    for (const auto& [name, value] : run_env) env[name] = value;
    return layer_process::run_child(argv, project_root, env);
}

std::vector<std::pair<fs::path, std::string>> refresh_project_auth(const fs::path& project_root, bool headless) {
    const fs::path config = project_root / project_config::CONFIG_FILENAME;
    std::error_code ec;
    if (!fs::is_regular_file(config, ec)) return {};
    const std::vector<std::string> argv = login_command(config);
    if (argv.empty()) return {};
    const int code = layer_process::run_child(argv, project_root, ui_env(headless));
    if (code != 0) throw Error(fmt::format("login step {} exited with status {}", argv[0], code));
    return {{config, "已刷新"}};
}

}  // namespace vexlorin::ui_runner
