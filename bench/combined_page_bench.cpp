// Times the combined report of a large run: 5,000 cases over 1,000 requirements (20 test-intent
// documents, both layers), from the files to the written page.
// Usage: combined_page_bench [directory]  (default: a fresh directory under the temp directory)
#include "best_time.hpp"
#include "core/files.hpp"
#include "core/json_text.hpp"
#include "report/combined_page.hpp"
#include "report/traceability.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

using namespace vexlorin;

// Writes a project of intent documents and two result files, then times building the traceability
// model, rendering it, and the whole path to the written page. DOCUMENTS divides REQUIREMENTS into
// 50 per document, and CASES is split in half between the ui and api layers. Changing these sizes
// also shifts which requirements stay uncovered, since layer_results derives its ids from them.
constexpr int REQUIREMENTS = 1000;
constexpr int DOCUMENTS = 20;
constexpr int CASES = 5000;

std::string intent(int document) {
    std::string requirements;
    // Stepping by DOCUMENTS puts each requirement in exactly one document: document 3 defines
    // REQ-003, REQ-023 and on to REQ-983.
    for (int r = document; r < REQUIREMENTS; r += DOCUMENTS) {
        requirements += fmt::format("- REQ-{:03}: 需求 {} 的描述文字\n", r, r);
    }
    return fmt::format(
        "---\nschema: pellory.intent/v1\nid: feature_{}\ntitle: 功能 {}\nsystemRef: webui_tests/system.yaml\n"
        "actors: [buyer]\nsourceDocuments: [requirements/prd.md]\n---\n## 测试目标\n目标。\n## 来源需求\n{}"
        "## 前置条件\n无。\n## 测试数据\n无。\n## 测试场景\n### SCN-001 场景\n- actor: buyer\n- covers: [REQ-001]\n"
        "#### Given\n前提\n#### When\n操作\n#### Then\n结果\n## 断言要求\n- AST-001: 成功\n## 数据清理\n无。\n"
        "## 假设\n无。\n## 不在范围\n无。\n",
        document, document, requirements);
}

// Makes the cases numbered from `first` up to `first + count`, and tallies their outcomes along
// the way. The two layers use adjoining ranges, so the patterns below run on across them.
Json layer_results(const std::string& layer, int first, int count) {
    Json cases = Json::array();
    Json totals = Json::object();
    static const char* outcomes[] = {"passed", "passed", "passed", "failed", "skipped", "error", "passed"};
    for (int i = first; i < first + count; ++i) {
        // Of every seven cases in a row, four pass and one each fails, is skipped or errors.
        const std::string outcome = outcomes[i % 7];
        // Most cases cover one or two requirements; a few cover ids no intent defines.
        Json covers = {fmt::format("REQ-{:03}", (i * 7) % (REQUIREMENTS - 100))};
        // Ids are taken modulo 900, so REQ-900 to REQ-999 stay without a case and fill the
        // uncovered list. Case 3 covers REQ-021 and REQ-039; case 150 lists REQ-150 twice, so
        // covers may hold duplicates.
        if (i % 3 == 0) covers.push_back(fmt::format("REQ-{:03}", (i * 13) % (REQUIREMENTS - 100)));
        // These ids start at 5000, well above the last defined one: case 97 adds REQ-5097.
        if (i % 97 == 0) covers.push_back(fmt::format("REQ-{}", 5000 + i));
        Json properties = Json::array();
        // Appended as a two-element array of name and value, so the properties stay a list of
        // pairs.
        if (outcome == "failed") properties.push_back({"trace", fmt::format("/tmp/none/{}__buyer.zip", i)});
        cases.push_back({{"nodeid", fmt::format("tests/test_{}.py::test_case_{}", layer, i)},
                         {"outcome", outcome},
                         {"duration", 0.01 * (i % 300)},
                         {"covers", covers},
                         {"longrepr", outcome == "failed" ? fmt::format("AssertionError: case {} <expected>", i) : ""},
                         {"user_properties", properties}});
        // Indexing creates a missing key as null, which the next line turns into 1. An outcome
        // that doesn't occur has no key at all.
        Json& count_of = totals[outcome];
        count_of = count_of.is_null() ? 1 : count_of.get<int>() + 1;
    }
    return {{"schema", "vexlorin.results/v1"}, {"run_id", "bench"}, {"layer", layer},
            {"started", "2026-06-22T09:00:00"}, {"finished", "2026-06-22T09:30:00"}, {"exit_status", 1},
            {"totals", totals}, {"cases", cases}};
}

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    // The process id in the default name keeps two benches running at once apart.
    const fs::path root = argc > 1 ? fs::path(argv[1])
                                   : fs::temp_directory_path() / fmt::format("combined-bench-{}", ::getpid());
    const fs::path runs = root / ".vexlorin" / "runs" / "bench";
    for (int d = 0; d < DOCUMENTS; ++d) {
        files::write_text_file(root / "requirements" / fmt::format("feature_{:02}", d) / "test.intent.md", intent(d));
    }
    files::write_text_file(runs / "ui_results.json", json_text::dumps_pretty(layer_results("ui", 0, CASES / 2)));
    files::write_text_file(runs / "api_results.json", json_text::dumps_pretty(layer_results("api", CASES / 2, CASES / 2)));

    traceability::TraceabilityModel model;
    // The model of the last run is kept, and render below works on it, so its time leaves out
    // reading the files.
    const double model_ms = bench::best_ms(5, [&] { model = traceability::build_model(root, runs); });
    fmt::print("build_model:          {:8.1f} ms  ({} rows, {} uncovered)\n", model_ms, model.rows.size(),
               model.uncovered.size());
    std::string page;
    const double render_ms = bench::best_ms(5, [&] { page = combined_page::render(model, "bench", "", root / "reports"); });
    fmt::print("render:               {:8.1f} ms  ({:.1f} MB)\n", render_ms, static_cast<double>(page.size()) / 1e6);
    fs::path written;
    // Takes the directories and not the model, so this time covers the work from the files on.
    const double write_ms = bench::best_ms(5, [&] { written = combined_page::write_merged_report(root, "bench", runs); });
    fmt::print("write_merged_report:  {:8.1f} ms  ({})\n", write_ms, written.filename().string());
    // Removes the whole root, including a directory named on the command line and whatever else it
    // holds.
    fs::remove_all(root);
    return 0;
}
