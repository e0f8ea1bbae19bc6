/*
 * Runs a project's UI and API test layers one after the other and joins their results in a report.
 * run_layers finds the root, reads the configuration once and makes a fresh run directory; _run_ui
 * and _run_api give the collector a results path inside it through environment variables. Each
 * returns a LayerRun made from the exit status, the signal and whether the results document
 * exists, from which the final exit code and the list of crashes are derived. A failed layer does
 * not stop the next one, but an exception does.
 */
#include "pipeline/orchestrator.hpp"

#include "core/clock.hpp"
#include "core/errors.hpp"
#include "api/common/project_config.hpp"
#include "core/settings.hpp"
#include "pipeline/layer_process.hpp"
#include "pipeline/ui_runner.hpp"
#include "report/browser_outcome_page.hpp"
#include "report/combined_page.hpp"

#include <fmt/format.h>

#include <iostream>
#include <map>

namespace vexlorin::orchestrator {
namespace {

namespace fs = std::filesystem;

// Makes `<root>/.vexlorin/runs/<run_id>`, taking the first free "-N" suffix when a run of the
// same second already holds it; returns the run id taken and its directory.
std::pair<std::string, fs::path> make_run_directory(const fs::path& root, const std::string& base_id) {
    const fs::path runs = root / ".vexlorin" / "runs";
    std::error_code ec;
    fs::create_directories(runs, ec);
    if (ec) throw FileError(fmt::format("cannot create the run directory {}: {}", runs.string(), ec.message()));
    for (int n = 1; n < 1000; ++n) {
        std::string run_id = n == 1 ? base_id : fmt::format("{}-{}", base_id, n);
        const fs::path dir = runs / run_id;
        // create_directory returns true only for the call that made the directory, so two runs
        // cannot take the same id. An existing directory gives false without an error, and the
        // loop tries base_id with -2, then -3, up to -999.
        if (fs::create_directory(dir, ec)) return {run_id, dir};
        if (ec) throw FileError(fmt::format("cannot create the run directory {}: {}", dir.string(), ec.message()));
    }
    throw FileError(fmt::format("cannot create the run directory: {} has too many runs named {}", runs.string(), base_id));
}

std::vector<std::string> joined(const std::vector<std::string>& head, const std::optional<std::vector<std::string>>& tail) {
    std::vector<std::string> out = head;
    if (tail) out.insert(out.end(), tail->begin(), tail->end());
    return out;
}

std::optional<fs::path> existing(const fs::path& path) {
    std::error_code ec;
    // The link itself is looked at, not its target, and a path that cannot be examined counts as
    // absent.
    if (fs::exists(fs::symlink_status(path, ec))) return path;
    return std::nullopt;
}

}  // namespace

bool LayerRun::ran() const { return exit_code && *exit_code != _NO_TESTS; }

bool LayerRun::ok() const { return signal == 0 && (!exit_code || *exit_code == 0 || *exit_code == _NO_TESTS); }

// Status 1 with a results document means failed tests, the same status without one a crash. A
// failed login also has status 1 and no document, hence its own flag. A true result implies an
// exit_code, which run_layers relies on when it dereferences it.
bool LayerRun::crashed() const { return exit_code && !login_failed && (signal != 0 || (!results_path && !ok())); }

int RunOutcome::exit_code() const {
    for (const LayerRun& layer : layers) {
        if (!layer.ok()) return 1;
    }
    return 0;
}

fs::path find_project_root(const std::optional<fs::path>& start) {
    if (const auto found = project_config::find_config(start)) return found->parent_path();
    const fs::path dir = start && !start->empty() ? *start : fs::path(".");
    // weakly_canonical accepts a directory that does not exist.
    return fs::weakly_canonical(fs::absolute(dir));
}

bool _has_tests(const fs::path& directory) {
    std::error_code ec;
    if (!fs::is_directory(directory, ec)) return false;
    // With ec passed in, an error ends the walk instead of throwing, and the answer is then false.
    // Names alone are compared: test_login.py counts, login_test.py does not.
    for (fs::recursive_directory_iterator it(directory, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with("test_") && name.ends_with(".py")) return true;
    }
    return false;
}

std::vector<std::pair<std::string, std::string>> _layer_env(const fs::path& runs_dir, std::string_view run_id,
                                                            std::string_view layer) {
    return {{"VEXLORIN_RESULTS_PATH", (runs_dir / fmt::format("{}_results.json", layer)).string()},
            {"VEXLORIN_LAYER", std::string(layer)},
            {"VEXLORIN_RUN_ID", std::string(run_id)}};
}

std::optional<fs::path> _write_ui_report(const fs::path& root, const fs::path& results_path,
                                         std::string_view project_name, std::ostream& lines) {
    try {
        return browser_outcome_page::write_run_report(root / "webui_tests" / "reports", results_path,
                                                      std::string(project_name));
    } catch (const std::exception& error) {
        // The layer's outcome stands; only its page is missing.
        lines << "[ui] UI 运行报告未生成：" << error.what() << "\n" << std::flush;
        return std::nullopt;
    }
}

LayerRun _run_ui(const fs::path& root, const project_config::ProjectConfigRead& config, const fs::path& runs_dir,
                 std::string_view run_id, bool headless, const std::vector<std::string>& extra, std::ostream* out) {
    std::ostream& lines = out ? *out : std::cout;
    const fs::path results_path = runs_dir / "ui_results.json";
    // The login step is skipped too when there is nothing to run.
    if (!_has_tests(root / "webui_tests" / "tests")) return {"ui", std::nullopt, std::nullopt};
    try {
        for (const auto& [config_path, action] : ui_runner::refresh_project_auth(root, config, true)) {
            lines << "[ui] 登录态 " << action << "：" << config_path.string() << "\n" << std::flush;
        }
    } catch (const process::Interrupted&) {
        // Rethrown ahead of the general handler, so that a stop ends the whole run and is not
        // taken for a failed login.
        throw;
    } catch (const std::exception& error) {
        lines << "[ui] 登录态刷新失败，UI 层中止：" << error.what() << "\n" << std::flush;
        // No test run started, yet status 1 makes ok() false and so fails the run; the API layer
        // can still follow.
        return {.layer = "ui", .exit_code = 1, .results_path = std::nullopt, .login_failed = true};
    }
    process::EnvChanges env = ui_runner::ui_env(headless);
    // Set after ui_env, so the layer's values win where a name is present twice.
    for (const auto& [name, value] : _layer_env(runs_dir, run_id, "ui")) env[name] = value;
    const process::RunResult ended = layer_process::run_pytest(
        root, {.folder = "webui_tests", .plugin = std::string(PLUGIN), .extra = extra, .env = env});
    // Called whatever the exit status; a failure to write the page leaves the LayerRun below
    // unchanged.
    _write_ui_report(root, results_path, config.config ? config.config->name : "", lines);
    return {"ui", ended.exit_code, existing(results_path), ended.signal};
}

LayerRun _run_api(const fs::path& root, const fs::path& runs_dir, std::string_view run_id,
                  const std::vector<std::string>& extra) {
    const fs::path results_path = runs_dir / "api_results.json";
    if (!_has_tests(root / "api_tests")) return {"api", std::nullopt, std::nullopt};
    process::EnvChanges env = layer_process::python_env();
    for (const auto& [name, value] : _layer_env(runs_dir, run_id, "api")) env[name] = value;
    const process::RunResult ended = layer_process::run_pytest(
        root, {.folder = "api_tests", .plugin = std::string(PLUGIN), .extra = extra, .env = env});
    return {"api", ended.exit_code, existing(results_path), ended.signal};
}

RunOutcome run_layers(const std::optional<fs::path>& project_root, const RunRequest& request) {
    const fs::path root = find_project_root(project_root);
    // Read once for the whole run: the login step, and the name both reports show.
    const project_config::ProjectConfigRead config = project_config::read_project_config(project_config::find_config(root), request.settings_disk);
    const std::string project_name = config.config ? config.config->name : "";
    // Made before a layer starts, since both layers' results paths lie inside it.
    const auto [run_id, runs_dir] = make_run_directory(root, clock::run_id(clock::now()));
    std::vector<std::string> keyword_args;
    // An empty keyword is treated like none, so no -k is passed.
    if (request.keyword && !request.keyword->empty()) keyword_args = {"-k", *request.keyword};

    RunOutcome outcome{.run_id = run_id, .root = root, .runs_dir = runs_dir, .layers = {}, .report_path = std::nullopt};
    if (request.ui) {
        outcome.layers.push_back(
            _run_ui(root, config, runs_dir, run_id, request.headless, joined(keyword_args, request.ui_extra), request.out));
    }
    if (request.api) {
        // Looks for a stop between the stages, so that none begins after it.
        process::check_stop();
        outcome.layers.push_back(_run_api(root, runs_dir, run_id, joined(keyword_args, request.api_extra)));
    }
    if (request.write_report) {
        process::check_stop();
        std::vector<combined_page::LayerCrash> crashes;
        for (const LayerRun& layer : outcome.layers) {
            if (layer.crashed()) crashes.push_back({layer.layer, *layer.exit_code, layer.signal});
        }
        // A report_writer in the request replaces the combined page and is not told of the
        // crashes. Unlike the UI page, a failure here is not caught and leaves run_layers as an
        // exception.
        outcome.report_path = request.report_writer ? request.report_writer(root, run_id, runs_dir)
                                                    : combined_page::write_merged_report(root, run_id, runs_dir, crashes, project_name);
    }
    return outcome;
}

}  // namespace vexlorin::orchestrator
