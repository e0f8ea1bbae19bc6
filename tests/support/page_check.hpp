#pragma once

#include "core/json_text.hpp"

#include <filesystem>
#include <string>

namespace vexlorin::testing {

// Opens a report page in headless Chromium (tests/report/check_page.js), keeps a screenshot
// named `name` under browser_artifact_dir() and returns what the script saw: console problems,
// outward requests, open details, hrefs, decoded image widths, filter and search results.
Json check_report_page(const std::filesystem::path& page, const std::string& name);

}  // namespace vexlorin::testing
