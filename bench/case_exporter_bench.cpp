// Times every export format over a generated project of 20,000 cases and a dry-run push of
// 5,000 rows.
#include "api/analyzer/project/case_exporter.hpp"
#include "api/analyzer/project/suite_layout.hpp"
#include "api/integrations/norvane_upload.hpp"

#include "best_time.hpp"
#include "core/files.hpp"
#include "core/settings.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>

namespace fs = std::filesystem;
namespace ce = vexlorin::case_exporter;
namespace nu = vexlorin::norvane_upload;
using vexlorin::bench::best_ms;

namespace {

// `modules` x `suites` case files of `per_file` cases, each suite with its test script.
void write_project(const fs::path& project, int modules, int suites, int per_file) {
    // The case ids restart at c0 in every file, so a case is identified by its module and suite
    // together with its id.
    for (int m = 0; m < modules; ++m) {
        const fs::path module = project / fmt::format("module_{:02}", m);
        for (int s = 0; s < suites; ++s) {
            std::string yaml;
            for (int i = 0; i < per_file; ++i) {
                // Doubled braces come out as single ones, giving YAML flow maps. Type and auth
                // rotate with different periods: i = 4 is a negative case without auth, i = 5 a
                // security case with it. The description contains a pipe, a comma and non-ASCII
                // text, so every export format has to carry them.
                yaml += fmt::format(
                    "- case_id: c{i}\n  desc: \"用例 {i} | 查询, 列表\"\n  test_type: {type}\n"
                    "  requires_auth: {auth}\n  params: {{page: {i}, size: 20, keyword: \"k{i}\"}}\n"
                    "  body: {{name: \"名称{i}\", tags: [a, b]}}\n"
                    "  expected: {{status_code: 200, code: 0, data_truthy: true}}\n",
                    fmt::arg("i", i), fmt::arg("type", i % 3 == 0 ? "positive" : i % 3 == 1 ? "negative" : "security"),
                    fmt::arg("auth", i % 4 == 0 ? "false" : "true"));
            }
            vexlorin::files::write_text_file(module / "testdata" / fmt::format("suite_{}.yaml", s), yaml);
            // The script shares the suite number with testdata/suite_N.yaml and sits one level
            // above it. {0} is numbered because the one argument is used twice.
            vexlorin::files::write_text_file(module / fmt::format("test_suite_{}.py", s),
                                             fmt::format("import pytest\n\n\ndef test_suite_{0}(case):\n"
                                                         "    assert case\n\n\ndef test_suite_{0}_unauth(case):\n"
                                                         "    assert case\n",
                                                         s));
        }
    }
}

}  // namespace

int main() {
    const fs::path root = fs::temp_directory_path() / "vexlorin_case_exporter_bench";
    // Clears what an interrupted earlier run may have left, so the case count holds.
    fs::remove_all(root);
    const fs::path big = root / "big" / "api_tests";
    write_project(big, 20, 10, 100);  // 20,000 cases
    const double load_ms = best_ms(3, [&] { (void)vexlorin::suite_layout::load_project_cases(big); });
    std::printf("load only       20000 cases: %8.1f ms  (part of every export below)\n", load_ms);
    // Walks the exporter's own format list, so a format added there is timed without a change
    // here.
    for (const std::string_view format : ce::EXPORT_FORMATS) {
        const fs::path output = root / fmt::format("export.{}", format);
        // The three runs write to the same output path, and its size is read after the timing.
        const double ms = best_ms(3, [&] { ce::export_cases(big, format, output); });
        std::printf("export %-8s 20000 cases: %8.1f ms  (%ju bytes)\n", std::string(format).c_str(), ms,
                    static_cast<std::uintmax_t>(fs::file_size(output)));
    }

    const fs::path small = root / "push" / "api_tests";
    write_project(small, 10, 5, 100);  // 5,000 cases
    // Written beside api_tests, in the parent of the project directory that is pushed. This is a
    // plain string, not a format string, so {id} and ${VXL_BENCH_TOKEN} reach the file unchanged.
    vexlorin::files::write_text_file(root / "push" / "brantiq.yaml",
                                     "norvane:\n  api:\n    base_url: https://norvane.example/\n"
                                     "    headers:\n      X-Access-Token: ${VXL_BENCH_TOKEN}\n"
                                     "    case_search_path: /api/cases?project=7\n"
                                     "    case_create_path: /api/cases\n    case_update_path: /api/cases/{id}\n");
    // Set before the first push, because the settings file names this variable in its header
    // value.
    vexlorin::settings::set_env("VXL_BENCH_TOKEN", "bench-token-value-0123456789");
    std::size_t printed = 0;
    // The streams are new in each run, so `printed` is the output of one push and not the sum of
    // three.
    const double push_ms = best_ms(3, [&] {
        std::ostringstream out;
        std::ostringstream err;
        nu::push({.project_dir = small}, out, err);
        printed = out.str().size();
    });
    std::printf("dry-run push 5000 rows: %8.1f ms  (%zu bytes printed)\n", push_ms, printed);
    fs::remove_all(root);
    return 0;
}
