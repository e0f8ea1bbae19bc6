/*
 * Defines the report command, which renders one trace archive into an HTML page written beside it.
 * report_command describes the option and names run_report as the handler; run_report checks the
 * archive, builds a view of it, writes the page and prints its path.
 */
#include "report/browser_outcome_command.hpp"

#include "core/errors.hpp"
#include "core/files.hpp"
#include "report/browser_outcome_page.hpp"

#include <fmt/format.h>
#include <ostream>

namespace vexlorin::browser_outcome_command {
namespace {

namespace fs = std::filesystem;
using command_parser::Io;
using command_parser::Values;

// The page beside the archive: trace.zip gives trace.html, never the archive itself.
fs::path page_path_for(const fs::path& archive) {
    fs::path page = archive;
    page.replace_extension(".html");
    // An archive already named run.html would be overwritten by its own page, so the page becomes
    // run.html.html.
    if (page == archive) page += ".html";
    return page;
}

int run_report(const Values& values, const Io& io) {
    const fs::path archive(values.text_or_empty("--trace"));
    std::error_code ec;
    if (!fs::is_regular_file(archive, ec)) {
        throw InvalidInput(fmt::format("trace archive not found: {}", archive.string()));
    }
    const fs::path page = page_path_for(archive);
    // A bare file name has an empty parent path; "." stands in so that the archive link can still
    // be made relative.
    const fs::path base_dir = archive.has_parent_path() ? archive.parent_path() : fs::path(".");
    const browser_outcome_page::RunView view = browser_outcome_page::single_trace_view(archive);
    files::write_text_file(page, browser_outcome_page::render_run_report(view, base_dir));
    io.out << page.string() << "\n";
    // The status does not reflect the trace: an archive with failed steps also gives 0 once its
    // page is written.
    return 0;
}

}  // namespace

command_parser::Command report_command() {
    return command_parser::Command{
        .kind = command_parser::CommandKind::native,
        .word = "report",
        .help = "把一个浏览器 trace 归档（trace.zip）渲染为步骤时间线页面，写在归档旁并打印其路径。",
        .options = {command_parser::required(command_parser::text_option("--trace", "trace.zip 的路径。"))},
        .run = run_report};
}

}  // namespace vexlorin::browser_outcome_command
