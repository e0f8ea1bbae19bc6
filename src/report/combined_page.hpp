#pragma once

#include "report/traceability.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The combined report of a unified run: summary cards, the requirement matrix, the failures
// and the uncovered requirements, one self-contained page.
namespace vexlorin::combined_page {

// The base style sheet of the two reports (the UI run report builds on it), the data file
// report/combined_page.css.
const std::string& _CSS();

// Layer name to the archived copy of that layer's own report, in the order "ui", "api".
using LayerReports = std::vector<std::pair<std::string, std::filesystem::path>>;

// A layer whose test run ended abnormally: killed by a signal, or failed without writing its
// results document. Its card and the failure list say so, whatever its document holds.
struct LayerCrash {
    std::string layer;
    int exit_code = 0;  // 128 + signal when killed
    int signal = 0;     // 0 when it exited
};
using LayerCrashes = std::vector<LayerCrash>;

// Builds the model, archives this run's layer reports into `runs_dir`, writes
// `root`/reports/report-<run_id>.html and returns its path. The page names `project_name`, or
// when none is given the `name` of the vexlo.yaml found from `root` ("" when that fails).
// Throws InvalidInput for a run id that is not a plain file-name part, and the model's errors
// before anything is written.
std::filesystem::path write_merged_report(const std::filesystem::path& root, std::string_view run_id,
                                          const std::filesystem::path& runs_dir, const LayerCrashes& crashes = {},
                                          const std::optional<std::string>& project_name = std::nullopt);

// The complete page. `base_dir` is the directory the page goes to (links are made relative to
// it; none: no links to files).
std::string render(const traceability::TraceabilityModel& model, std::string_view run_id,
                   std::string_view project_name = "",
                   const std::optional<std::filesystem::path>& base_dir = std::nullopt,
                   const LayerReports& layer_reports = {}, const LayerCrashes& crashes = {});

// Copies each layer's report of this run to `runs_dir`/<layer>_report.html; only layers with
// results in `model` are copied.
LayerReports _archive_layer_reports(const std::filesystem::path& root, std::string_view run_id,
                                    const std::filesystem::path& runs_dir,
                                    const traceability::TraceabilityModel& model);

// html.escape of `text`, quotes included.
std::string _esc(std::string_view text);

// The href of a local file `target` seen from `base_dir`: a relative, percent-encoded URL
// (may climb with ".."); nullopt when none can be formed (another drive).
std::optional<std::string> relative_href(const std::filesystem::path& target, const std::filesystem::path& base_dir);

// Python's float repr of `value` or an integer's digits.
std::string number_text(const Json& value);

}  // namespace vexlorin::combined_page
