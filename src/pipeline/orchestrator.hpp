#pragma once

#include "api/common/project_config.hpp"

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// One unified run of a two-layer project: the UI layer, then the API layer, each a test run of
// its own with the results collector loaded, then the combined report.
namespace vexlorin::orchestrator {

inline constexpr std::string_view PLUGIN = "vexlorin.report.outcome_hook";
inline constexpr int _NO_TESTS = 5;

struct LayerRun {
    std::string layer;
    std::optional<int> exit_code;                     // none: no test files, not run
    std::optional<std::filesystem::path> results_path;  // set when the layer wrote its document
    int signal = 0;                                   // the signal that ended its test run, 0 when it exited
    bool login_failed = false;                        // the UI login step failed; no test run started

    // Ran and collected tests.
    bool ran() const;
    // Exited 0, collected no tests, or was not run (never when a signal ended it).
    bool ok() const;
    // Its test run ended by a signal, or failed without writing its results document.
    bool crashed() const;
};

struct RunOutcome {
    std::string run_id;
    std::filesystem::path root;
    std::filesystem::path runs_dir;
    std::vector<LayerRun> layers;
    std::optional<std::filesystem::path> report_path;

    // 0 when every layer is ok (also with no layers), else 1.
    int exit_code() const;
};

struct RunRequest {
    bool ui = true;
    bool api = true;
    bool headless = true;
    bool write_report = true;
    std::optional<std::string> keyword;  // "-k" expression for both layers
    std::optional<std::vector<std::string>> ui_extra;
    std::optional<std::vector<std::string>> api_extra;
    std::ostream* out = nullptr;  // the UI layer's login lines; standard output when null
    // Writes the combined report of (root, run id, run directory) and returns its path; the
    // combined page's write_merged_report when none is set.
    std::function<std::filesystem::path(const std::filesystem::path&, std::string_view, const std::filesystem::path&)>
        report_writer{};
    project_config::SettingsDisk settings_disk{};  // what vexlo.yaml is read through
};

// Runs the layers of the project at or above `project_root` (the working directory when
// none). A second run started in the same second gets the run id with "-2" (then "-3" ...),
// so no run overwrites another. Throws FileError when the run directory cannot be made, Error
// when the results collector cannot be loaded or the report fails, and process::Interrupted
// after a stop signal (the running layer stopped, no further layer and no report).
RunOutcome run_layers(const std::optional<std::filesystem::path>& project_root = std::nullopt,
                      const RunRequest& request = {});

// The directory of the vexlo.yaml found from `start`, else `start` (or ".") made absolute.
std::filesystem::path find_project_root(const std::optional<std::filesystem::path>& start = std::nullopt);

// Whether `directory` exists and holds a "test_*.py" entry at any depth.
bool _has_tests(const std::filesystem::path& directory);

// VEXLORIN_RESULTS_PATH, VEXLORIN_LAYER and VEXLORIN_RUN_ID of one layer, in that order.
std::vector<std::pair<std::string, std::string>> _layer_env(const std::filesystem::path& runs_dir,
                                                            std::string_view run_id, std::string_view layer);

// Writes the UI run report (webui_tests/reports/report.html) of `project_name` from
// `results_path` and the trace archives it names; a failure is one line on `lines`, never the
// run's end.
std::optional<std::filesystem::path> _write_ui_report(const std::filesystem::path& root,
                                                      const std::filesystem::path& results_path,
                                                      std::string_view project_name, std::ostream& lines);

// The UI layer with `config`, the project's vexlo.yaml as the run read it.
LayerRun _run_ui(const std::filesystem::path& root, const project_config::ProjectConfigRead& config,
                 const std::filesystem::path& runs_dir, std::string_view run_id, bool headless,
                 const std::vector<std::string>& extra = {}, std::ostream* out = nullptr);
LayerRun _run_api(const std::filesystem::path& root, const std::filesystem::path& runs_dir, std::string_view run_id,
                  const std::vector<std::string>& extra = {});

}  // namespace vexlorin::orchestrator
