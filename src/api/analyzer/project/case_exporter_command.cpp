/*
 * Turns the test cases of a project directory into one export file and runs the command line for
 * it. main resolves the paths, prints id warnings and calls export_cases, which picks a view by
 * format name, gets its whole text and then writes it. Each view loads the cases from disk for
 * itself, so no state is shared between calls. The hint about a project without case files is
 * worked out after the write.
 */
#include "api/analyzer/project/case_exporter.hpp"

#include "api/analyzer/project/suite_layout.hpp"
#include "api/common/arg_parse.hpp"
#include "api/common/stdio.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"

#include <fmt/format.h>

#include <ostream>
#include <system_error>

namespace vexlorin::case_exporter {
namespace {

namespace fs = std::filesystem;

// Project cases as their string-keyed records, the form the views read.
Json case_records(const std::vector<suite_layout::ProjectCase>& loaded) {
    Json cases = Json::array();
    for (const suite_layout::ProjectCase& project_case : loaded) cases.push_back(suite_layout::to_json(project_case));
    return cases;
}

Json load_cases(const fs::path& project_dir) { return case_records(suite_layout::load_project_cases(project_dir)); }

// weakly_canonical accepts a path whose last parts do not exist yet, as with a new output file,
// and resolves links in the part that does. When it reports an error, the plain absolute path is
// used instead.
fs::path absolute_resolved(const fs::path& path) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    const fs::path resolved = fs::weakly_canonical(absolute, ec);
    return ec ? absolute : resolved;
}

// Defaults are not part of this table: main fills in "api_tests" and "markdown" when an option was
// not given. --output is the one entry marked true, and main dereferences its value without a
// test, so the parser has to insist on it.
constexpr arg_parse::OptionDef OPTIONS[] = {
    {"--project-dir", "", "PROJECT_DIR", arg_parse::ValueKind::text, "Generated pytest project directory"},
    {"--format", "", "{markdown,json,csv,summary,norvane}", arg_parse::ValueKind::text,
     "Export format: markdown (per-case table), json (machine-readable), csv (Jira/TestRail/禅道/Tapd import), "
     "summary (table-style with counts), norvane (CSV aligned with Norvane import columns)",
     false, EXPORT_FORMATS},
    {"--output", "", "OUTPUT", arg_parse::ValueKind::text, "Target export file path", true},
};
constexpr arg_parse::Parser PARSER{"vxl api export", "Export generated API test cases", OPTIONS};

}  // namespace

// Loads once and derives both the records and the summary from that list, so the counts match the
// cases beside them.
Json format_cases_as_json(const fs::path& project_dir) {
    const std::vector<suite_layout::ProjectCase> loaded = suite_layout::load_project_cases(project_dir);
    return cases_document(case_records(loaded), suite_layout::to_json(suite_layout::summarize_project_cases(loaded)));
}

// Works from the same document as the JSON view, so a change to cases_document reaches both.
std::string format_cases_as_markdown(const fs::path& project_dir) {
    return markdown_page(format_cases_as_json(project_dir));
}

std::string format_cases_as_csv(const fs::path& project_dir) { return generic_csv(load_cases(project_dir)); }

std::string format_cases_as_summary(const fs::path& project_dir) { return summary_page(load_cases(project_dir)); }

// Both the CSV view and the payload come through here, so they take their cells from the same
// rules.
NorvaneTable _build_norvane_rows(const fs::path& project_dir) {
    const Json cases = load_cases(project_dir);
    return norvane_table(cases, _load_norvane_config(project_dir), project_dir);
}

std::string format_cases_as_norvane_csv(const fs::path& project_dir) {
    return norvane_csv(_build_norvane_rows(project_dir));
}

Json build_norvane_payload(const fs::path& project_dir) { return norvane_rows(_build_norvane_rows(project_dir)); }

// Gives a hint only when there is no case file but at least one analysis document. For a project
// out/api_tests the documents are counted in out/.brantiq.
std::optional<std::string> missing_cases_hint(const fs::path& project_dir) {
    if (!suite_layout::iter_testdata_files(project_dir).empty()) return std::nullopt;
    const fs::path brantiq = project_dir.parent_path() / ".brantiq";
    const std::size_t documents = suite_layout::analysis_document_files(project_dir).size();
    if (documents == 0) return std::nullopt;
    return fmt::format(
        "Note: no case file (testdata/*.yaml) under {}, but {} analysis document(s) in {}: write the test_cases "
        "blueprints of each document into {}/<module>/testdata/<api>.yaml (one list item per blueprint with its "
        "id as case_id, testpoint as desc, test_type, case_category as category and a concrete expected block; "
        "see the vexlorin-api-convert skill), then export again",
        project_dir.string(), documents, brantiq.string(), project_dir.string());
}

// Errors from loading the cases are not caught here. They arise before the write, so an existing
// target file then keeps its content.
fs::path export_cases(const fs::path& project_dir, std::string_view output_format, const fs::path& output_path) {
    if (output_path.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(output_path.parent_path(), ec);
        // ec is tested instead of the return value, because create_directories also returns false
        // when the directory is already there.
        if (ec) {
            throw FileError(fmt::format("cannot create directory {}: {}", output_path.parent_path().string(),
                                        ec.message()));
        }
    }
    std::string text;
    if (output_format == "json") {
        text = indented_json(format_cases_as_json(project_dir)) + "\n";
    } else if (output_format == "markdown") {
        text = format_cases_as_markdown(project_dir);
    } else if (output_format == "csv") {
        text = format_cases_as_csv(project_dir);
    } else if (output_format == "summary") {
        text = format_cases_as_summary(project_dir);
    } else if (output_format == "norvane") {
        text = format_cases_as_norvane_csv(project_dir);
    } else {
        // A direct caller can pass any text as the format, so an unknown name has to end here,
        // before the target is touched.
        throw InvalidInput(fmt::format("Unsupported output format: {}", output_format));
    }
    // The view is whole before the file is touched, and the file is replaced in one step.
    files::write_text_file(output_path, text);
    return output_path;
}

const arg_parse::Parser& command_line() { return PARSER; }

int main(const std::vector<std::string>& args, const stdio::Io& io) {
    return arg_parse::run(PARSER, args, io.out, io.err, [&](const arg_parse::Parsed& parsed) {
        const fs::path project_dir = absolute_resolved(parsed.text("--project-dir").value_or("api_tests"));
        const fs::path output = absolute_resolved(*parsed.text("--output"));
        // The files are read here just for the warnings; export_cases reads them again. Numbering
        // depends only on the paths and on which files hold a list, so both reads lead to the same
        // ids as long as the files do not change.
        for (const std::string& warning :
             suite_layout::export_id_warnings(suite_layout::read_case_files(project_dir))) {
            io.err << warning << "\n";
        }
        // Pushes the warnings out before the export starts, so they are seen even if it throws.
        io.err << std::flush;
        const fs::path written = export_cases(project_dir, parsed.text("--format").value_or("markdown"), output);
        io.out << fmt::format("Written to: {}\n", written.string());
        // A project without case files still gets its export written. The hint goes to err, which
        // leaves the "Written to" line alone on out.
        if (const auto hint = missing_cases_hint(project_dir)) io.err << *hint << "\n";
        return 0;
    });
}

}  // namespace vexlorin::case_exporter
