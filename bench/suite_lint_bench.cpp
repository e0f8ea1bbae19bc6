// Times the lint of a generated project of 400 case files (50 cases each, 20,000 cases) and 300
// test modules: the whole lint, its two pytest collection runs alone, and the static checks.
// Usage: suite_lint_bench [python]   (default: the toolkit's interpreter)
#include "api/analyzer/project/suite_lint.hpp"

#include "best_time.hpp"
#include "core/files.hpp"
#include "core/settings.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;
namespace lint = vexlorin::suite_lint;
using vexlorin::bench::best_ms;

namespace {

std::string case_file(int file) {
    std::string out;
    for (int c = 0; c < 50; ++c) {
        const bool is_negative = c % 10 == 0;
        out += fmt::format(
            "- case_id: C{}\n"
            "  desc: \"查询订单 {} {}\"\n"
            "  test_type: {}\n"
            "  requires_auth: {}\n"
            "  params: {{page: {}, size: 20, keyword: \"订单{}\"}}\n"
            "  body:\n    name: \"order-{}-{}\"\n    items: [{{sku: A{}, qty: 2}}, {{sku: B{}, qty: 1}}]\n"
            "  expected:\n    status_code: 200\n    code: 0\n    data_fields: [id, name, status]\n",
            c, file, c, is_negative ? "negative" : "positive", c % 7 == 0 ? "false" : "true", c, c, file, c, c, c);
    }
    return out;
}

std::string test_module(int i) {
    std::string out = "import pytest\n\nfrom api_tests.conftest import assert_response\n\n";
    for (int t = 0; t < 10; ++t) {
        out += fmt::format(
            "def test_case_{}_{}(api_client, contract):\n"
            "    resp = api_client.get(\"/admin-api/orders/page\", params={{\"page\": {}}})\n"
            "    assert_response(resp, contract, {{\"status_code\": 200}}, None)\n\n",
            i, t, t);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path root = fs::temp_directory_path() / "vxl_suite_lint_bench";
    const fs::path project = root / "api_tests";
    fs::remove_all(root);
    vexlorin::files::write_text_file(project / "pytest.ini", "[pytest]\ntestpaths = .\n");
    vexlorin::files::write_text_file(project / "conftest.py",
                                     "import pytest\n\n@pytest.fixture\ndef api_client():\n    return None\n\n"
                                     "@pytest.fixture\ndef contract():\n    return {}\n\n"
                                     "def assert_response(resp, contract, expected, schema):\n    pass\n");
    vexlorin::files::write_text_file(project / "__init__.py", "");
    vexlorin::files::write_text_file(project / "env.yaml",
                                     "auth:\n  type: multi_step\n  steps:\n  - body: {username: '{username}'}\n");
    for (int f = 0; f < 400; ++f) {
        vexlorin::files::write_text_file(project / fmt::format("m{}", f % 40) / "testdata" / fmt::format("s{}.yaml", f),
                                         case_file(f));
    }
    for (int t = 0; t < 300; ++t) {
        const fs::path dir = project / fmt::format("m{}", t % 40);
        vexlorin::files::write_text_file(dir / "__init__.py", "");
        vexlorin::files::write_text_file(dir / fmt::format("test_s{}.py", t), test_module(t));
    }
    const std::string python = argc > 1 ? argv[1] : vexlorin::settings::python_executable(root);

    lint::ValidationReport report;
    const double whole_ms = best_ms(3, [&] { report = lint::suite_lint(project, root, python); });
    const double collect_ms = best_ms(3, [&] {
        lint::_run_collect(root, true, python);
        lint::_run_collect(project, true, python);
    });
    const double static_ms = best_ms(3, [&] {
        lint::_detect_pytest_ini(project, root);
        lint::_scan_for_hardcoded_ids(project);
        lint::_scan_for_response_json_calls(project);
        lint::_scan_env_for_secrets(project);
        lint::_scan_env_for_unsupported_auth_type(project);
        const auto case_files = vexlorin::suite_layout::read_case_files(project);
        lint::_scan_malformed_testdata(case_files);
        vexlorin::suite_layout::scan_case_methodology(case_files);
    });
    const double ids_ms = best_ms(3, [&] { lint::_scan_for_hardcoded_ids(project); });
    const double json_ms = best_ms(3, [&] { lint::_scan_for_response_json_calls(project); });
    const double read_ms = best_ms(3, [&] { vexlorin::suite_layout::read_case_files(project); });
    const auto case_files = vexlorin::suite_layout::read_case_files(project);
    const double methodology_ms = best_ms(3, [&] { vexlorin::suite_layout::scan_case_methodology(case_files); });
    std::printf("hardcoded ids: %.0f ms, response json: %.0f ms, reading the case files: %.0f ms, "
                "methodology over them: %.0f ms\n",
                ids_ms, json_ms, read_ms, methodology_ms);
    std::printf("cases: %zu, collect root rc %d, project rc %d, report ok %s\n",
                report.case_methodology.summary.total_cases, report.collect_from_root.returncode.value_or(-1),
                report.collect_from_project.returncode.value_or(-1), report.ok ? "true" : "false");
    std::printf("whole lint: %.0f ms, two collection runs: %.0f ms, static checks: %.0f ms\n", whole_ms, collect_ms,
                static_ms);
    if (!std::getenv("VXL_BENCH_KEEP")) fs::remove_all(root);
    return 0;
}
