/*
 * Runs the page-checking Node script on one report and turns its standard output into JSON,
 * throwing when the script exits nonzero or the screenshot file does not exist.
 */
#include "support/page_check.hpp"

#include "support/browser.hpp"

#include <stdexcept>

namespace vexlorin::testing {

Json check_report_page(const std::filesystem::path& page, const std::string& name) {
    const std::filesystem::path shot = browser_artifact_dir() / (name + ".png");
    const CommandResult run = run_node_script(std::filesystem::path(VEXLORIN_SOURCE_DIR) / "tests" / "report" / "check_page.js",
                                              {page.string(), shot.string()});
    if (run.exit_code != 0) throw std::runtime_error("checking " + page.string() + " failed: " + run.err);
    if (!std::filesystem::exists(shot)) throw std::runtime_error("no screenshot of " + page.string());
    // Standard output has to be one JSON document, so the script's diagnostics belong on standard
    // error.
    return Json::parse(run.out);
}

}  // namespace vexlorin::testing
