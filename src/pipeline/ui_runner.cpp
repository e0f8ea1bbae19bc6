/*
 * Runs the login command that a project's settings define and turns the way it ended into a result
 * or an exception. login_step finds and checks ui.login in the merged settings;
 * refresh_project_auth then runs its argument list in the project root, with the environment from
 * ui_env and the step's time limit. A project without settings or without a login command gives an
 * empty result and starts no process.
 */
#include "pipeline/ui_runner.hpp"

#include "core/errors.hpp"
#include "core/json_text.hpp"
#include "api/common/project_config.hpp"
#include "core/settings.hpp"
#include "pipeline/layer_process.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>

namespace vexlorin::ui_runner {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view COMMAND_KEY = "ui.login.command";
constexpr std::string_view TIMEOUT_KEY = "ui.login.timeout";

// The login step of vexlo.yaml (vexlo.local.yaml merged over it): its argument list, empty
// when there is none, and its time limit.
struct LoginStep {
    std::vector<std::string> argv;
    std::chrono::seconds timeout = LOGIN_TIMEOUT;
};

// The timeout is checked before the command is looked at, so a malformed timeout is refused even
// where no command is set.
LoginStep login_step(const project_config::ProjectConfig& loaded) {
    const fs::path& config = loaded.path;
    const Json& data = loaded.data;
    const Json* node = &data;
    // Goes from the root to ui and on to login. A missing key or a value that is not an object on
    // the way means there is no step, not an error. The tests come before the const lookup, which
    // cannot add a missing key.
    for (const char* key : {"ui", "login"}) {
        if (!node->is_object() || !node->contains(key)) return {};
        node = &(*node)[key];
    }
    if (!node->is_object()) return {};
    const Json& login = *node;
    LoginStep step;
    if (const auto limit = login.find("timeout"); limit != login.end() && !limit->is_null()) {
        // The type test comes first so that get is reached with an integer. 30.5 and "30" fail on
        // type, 0 and 86401 on range; 1 and 86400 still pass.
        if (!limit->is_number_integer() || limit->get<std::int64_t>() <= 0 ||
            limit->get<std::int64_t>() > 24 * 3600) {
            throw InvalidInput(fmt::format("{}: {} must be a whole number of seconds (1 to 86400)", config.string(),
                                           TIMEOUT_KEY));
        }
        step.timeout = std::chrono::seconds(limit->get<std::int64_t>());
    }
    const auto command = login.find("command");
    // An absent or null command means no step, but an empty list or a plain string is malformed
    // and throws.
    if (command == login.end() || command->is_null()) return step;
    const std::string bad = fmt::format("{}: {} must be a list of program arguments (no shell)", config.string(),
                                        COMMAND_KEY);
    if (!command->is_array() || command->empty()) throw InvalidInput(bad);
    for (const Json& arg : *command) {
        // A number left unquoted in the settings is taken as its JSON text, so 8080 becomes
        // "8080". Booleans, nulls and nested values are refused.
        if (arg.is_string()) {
            step.argv.push_back(arg.get<std::string>());
        } else if (arg.is_number()) {
            step.argv.push_back(json_text::dumps_line(arg));
        } else {
            throw InvalidInput(bad);
        }
    }
    return step;
}

}  // namespace

// The variable asks for a visible browser, the parameter for a hidden one, hence the inversion.
process::EnvChanges ui_env(bool headless) {
    process::EnvChanges env = layer_process::python_env();
    env[std::string(HEADED_VARIABLE)] = headless ? "0" : "1";
    return env;
}

std::vector<std::pair<fs::path, std::string>> refresh_project_auth(const fs::path& project_root,
                                                                   const project_config::ProjectConfigRead& read,
                                                                   bool headless) {
    // Tested before the config, so that settings that could not be read are reported and not
    // mistaken for a project without any.
    if (!read.problem.empty()) throw InvalidInput(read.problem);
    if (!read.config) return {};
    const fs::path& config = read.config->path;
    const LoginStep step = login_step(*read.config);
    if (step.argv.empty()) return {};
    const process::RunResult result = layer_process::run_child(step.argv, project_root, ui_env(headless), step.timeout);
    // The time limit is tested before the signal and the exit status: a child stopped for running
    // too long may also show a signal, which would hide the real cause.
    if (result.timed_out) {
        throw Error(fmt::format("login step {} did not finish within {} s ({}) and was stopped", step.argv[0],
                                step.timeout.count(), TIMEOUT_KEY));
    }
    if (result.signal != 0) {
        throw Error(fmt::format("login step {} was ended by {}", step.argv[0], process::signal_name(result.signal)));
    }
    if (result.exit_code != 0) throw Error(fmt::format("login step {} exited with status {}", step.argv[0], result.exit_code));
    // Reached when the child ended by itself with status 0. The pair names the settings file, not
    // a file the login step wrote.
    return {{config, "已刷新"}};
}

}  // namespace vexlorin::ui_runner
