#pragma once

#include "core/json_text.hpp"
#include "report/timeline_reader.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The report of one UI-layer test run: every case with its outcome, failure text and the step
// timelines of its browser trace archives, one self-contained page.
namespace vexlorin::browser_outcome_page {

// One trace archive of a case.
struct TraceEntry {
    std::string actor{};     // after the last "__" of the file name's stem; "" when none
    std::string zip_path{};  // exactly as the "trace" property names it
    timeline_reader::TraceData data{};
};

struct CaseView {
    std::string nodeid{};
    std::string outcome{};
    double duration_s = 0.0;
    std::vector<std::string> covers{};
    std::string longrepr{};
    std::vector<TraceEntry> traces{};
};

struct RunView {
    std::string project_name;
    std::string generated_at;
    std::vector<CaseView> cases;  // failures first
    Json totals;                  // outcome to count
    Json total_duration_s;        // 0 (an integer) without cases, else seconds as a float
};

// The view of the results document `results_json`; nullopt when it is missing or not UTF-8
// JSON. Throws InvalidInput for a document of the wrong shape.
std::optional<RunView> build_run_view(const std::filesystem::path& results_json,
                                      const std::filesystem::path& reports_dir, std::string_view project_name = "");

// Writes the page of `results_json` to `reports_dir`/`report_name`; nullopt (and nothing
// written) when there is no view.
std::optional<std::filesystem::path> write_run_report(const std::filesystem::path& reports_dir,
                                                      const std::filesystem::path& results_json,
                                                      std::string_view project_name = "",
                                                      std::string_view report_name = "report.html");

// The complete page of `view`; archive links are relative to `base_dir` ("." when none).
std::string render_run_report(const RunView& view,
                              const std::optional<std::filesystem::path>& base_dir = std::nullopt);

// The view of a single archive `zip_path`, as a run of one case named after the archive.
RunView single_trace_view(const std::filesystem::path& zip_path);

// The actor of an archive path: the text after the last "__" of the stem.
std::string _actor_from_trace_path(std::string_view path);

// The command a user copies to open `zip_path` on its own, the path quoted for the shell.
std::string view_command(std::string_view zip_path);
// `text` as one literal word of PowerShell (the Windows form of the command; POSIX shells get
// shlex quoting).
std::string powershell_quote(std::string_view text);

}  // namespace vexlorin::browser_outcome_page
