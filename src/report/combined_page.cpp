/*
 * Helpers shared by report pages: the style sheet text, HTML escaping, number formatting and links
 * from a page's directory to local files.
 */
#include "report/combined_page.hpp"

#include "core/json_text.hpp"
#include "core/markup.hpp"
#include "core/pyvalue.hpp"
#include "core/settings.hpp"
#include "core/url.hpp"

namespace vexlorin::combined_page {

namespace fs = std::filesystem;

const std::string& _CSS() {
    // Read on the first call and kept for the life of the process; if reading throws, the next
    // call tries again.
    static const std::string css = settings::read_data_file("report/combined_page.css");
    return css;
}

std::string _esc(std::string_view text) { return markup::html_escape(text, true); }

std::string number_text(const Json& value) {
    if (value.is_number_float()) return json_text::float_repr(value.get<double>());
    return pyvalue::str(value);
}

std::optional<std::string> relative_href(const fs::path& target, const fs::path& base_dir) {
    std::error_code ec;
    const fs::path from = fs::absolute(base_dir, ec).lexically_normal();
    if (ec) return std::nullopt;
    const fs::path to = fs::absolute(target, ec).lexically_normal();
    if (ec) return std::nullopt;
    // Works on path text, without resolving symlinks: /r/runs/ui_report.html seen from /r/reports
    // gives ../runs/ui_report.html.
    const fs::path relative = to.lexically_relative(from);
    if (relative.empty()) return std::nullopt;
    // Percent-encoded, so no part of a file name can read as a scheme, a query or markup.
    return url::quote(relative.generic_string(), "/");
}

}  // namespace vexlorin::combined_page
