/*
 * Checks the page that joins the UI and API layers of one run, from pure rendering up to the files
 * on disk. The CombinedPage tests pass a hand-built traceability model to render and compare
 * fragments of the cards, the requirement matrix, the failure list and the uncovered requirements.
 * The MergedReport tests start from a project folder, where write_merged_report reads the results,
 * writes the page under reports and copies the layer reports into the run's folder. The presence
 * of a layer's results decides whether it ran, so an absent layer, an empty one and a crashed one
 * must look different.
 */
#include "report/combined_page.hpp"

#include "core/errors.hpp"
#include "report/intent_sample.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace vexlorin::combined_page {
namespace {

namespace fs = std::filesystem;
using testing::sample_intent;
using testing::TempDir;
using traceability::RequirementRow;
using traceability::TraceabilityModel;

bool contains(const std::string& page, const std::string& fragment) { return page.find(fragment) != std::string::npos; }

TEST(CombinedPage, EmptyRun) {
    // No layer has results here, so both cards are marked as not run instead of passed, and the
    // four sections still appear with their own empty messages.
    const TraceabilityModel model{.rows = {}, .uncovered = {}, .results = {}};
    const std::string page = render(model, "20260622-093204");
    const std::string expected_cards =
        "<div class=\"cards\"><div class=\"card na\"><div class=\"title\">UI 层</div><div class=\"nums\"><b>0/0</b>未执行 / 无测试 · 跳过 0 · 0.0s</div></div>"
        "<div class=\"card na\"><div class=\"title\">API 层</div><div class=\"nums\"><b>0/0</b>未执行 / 无测试 · 跳过 0 · 0.0s</div></div></div>\n";
    EXPECT_TRUE(contains(page, "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\">\n"
                               "<title>vexlorin 统一回归报告 · 20260622-093204</title><style>"));
    EXPECT_TRUE(contains(page, "<body><div class=\"wrap\">\n<h1>vexlorin 统一回归报告</h1>\n"
                               "<div class=\"meta\">20260622-093204</div>\n" + expected_cards + "\n<h2>需求追溯矩阵</h2>\n"));
    EXPECT_TRUE(contains(page, "<p>没有任何用例带 <code>@pytest.mark.covers</code> 标注，矩阵为空。</p>"));
    EXPECT_TRUE(contains(page, "<h2>失败明细</h2>\n<p>本次回归没有失败用例。</p>\n"));
    EXPECT_TRUE(contains(page, "<h2>未覆盖需求</h2>\n<p>intent 中的需求均有用例覆盖。</p>\n</div></body></html>\n"));
}

TEST(CombinedPage, MatrixFailuresAndUncovered) {
    TempDir dir;
    const fs::path trace = dir.write("traces/a b&c.zip", "zip");
    Json ui = Json::parse(R"({"finished": "2026-06-22T09:40:00", "totals": {"passed": 1, "failed": 1},
        "cases": [{"nodeid": "t::<ok>", "outcome": "passed", "duration": 1.25, "covers": ["REQ-001"]},
                  {"nodeid": "t::bad", "outcome": "failed", "duration": 0.5, "covers": ["REQ-001", "REQ-007"],
                   "longrepr": "assert 'a' < \"b\"\n  & more", "user_properties": [["trace", "x"], ["owner", "<me>"]]}]})");
    // The real path must be set before the model is built, because the model and the matrix rows
    // below take copies of these cases.
    ui["cases"][1]["user_properties"][0][1] = trace.string();
    const Json api = Json::parse(R"({"finished": "2026-06-22T09:41:00", "totals": {"error": 1, "skipped": 1},
        "cases": [{"nodeid": "api::e", "outcome": "error", "covers": []}, {"nodeid": "api::s", "outcome": "skipped", "covers": ["REQ-001"]}]})");
    TraceabilityModel model{.rows = {}, .uncovered = {}, .results = {{"ui", ui}, {"api", api}}};
    // A row lists its cases by layer. REQ-001 has a passed and a failed UI case, which tests how
    // several outcomes fold into one chip.
    RequirementRow covered{.req_id = "REQ-001", .text = "下单 & 支付"};
    covered.cases = {{"ui", {ui["cases"][0], ui["cases"][1]}}, {"api", {api["cases"][1]}}};
    // A requirement that tests refer to but no intent defines still gets a row, marked by this
    // flag.
    RequirementRow undefined{.req_id = "REQ-007", .text = "（marker 引用，intent 未定义）", .defined = false};
    undefined.cases = {{"ui", {ui["cases"][1]}}, {"api", {}}};
    model.rows = {covered, undefined};
    model.uncovered = {RequirementRow{.req_id = "REQ-003", .text = "退款"}};

    // The base folder is a sibling of traces, so links must climb one level. This test does not
    // create the folder.
    const std::string page = render(model, "r1", "商城<Shop>", dir.path() / "reports");
    // The layers finished at 09:40 and 09:41, and the later time is the one shown.
    EXPECT_TRUE(contains(page, "<h1>商城&lt;Shop&gt; 统一回归报告</h1>\n<div class=\"meta\">r1 · 2026-06-22T09:41:00</div>"));
    // One of two cases passed, and 1.25 + 0.5 gives 1.75s.
    EXPECT_TRUE(contains(page, "<div class=\"card bad\"><div class=\"title\">UI 层</div><div class=\"nums\"><b>1/2</b>失败 1 · 跳过 0 · 1.75s</div></div>"));
    // An error counts as a failure on the card. Cases without a duration add nothing, which leaves
    // 0.0s.
    EXPECT_TRUE(contains(page, "<div class=\"card bad\"><div class=\"title\">API 层</div><div class=\"nums\"><b>0/2</b>失败 1 · 跳过 1 · 0.0s</div></div>"));
    // The worst outcome decides the chip: one failed case out of two turns the UI cell to failed,
    // with both cases in the count.
    EXPECT_TRUE(contains(page, "<tr><td><b>REQ-001</b></td><td>下单 &amp; 支付</td><td><span class=\"chip fail\">✘ 失败</span><span class=\"count\">2 例</span></td>"
                               "<td><span class=\"chip skip\">⊘ 跳过</span><span class=\"count\">1 例</span></td></tr>"));
    EXPECT_TRUE(contains(page, "<tr><td><b>REQ-007</b></td><td>（marker 引用，intent 未定义）<div class=\"undef\">intent 未定义此 REQ</div></td>"
                               "<td><span class=\"chip fail\">✘ 失败</span><span class=\"count\">1 例</span></td><td><span class=\"chip none\">— 无用例</span></td></tr>"));
    // The trace property links to the archive, relative and percent-encoded.
    EXPECT_TRUE(contains(page, "<details><summary><span class=\"chip fail\">UI 层</span> <span class=\"nodeid\">t::bad</span> · REQ-001 REQ-007</summary>"
                               "<pre>assert &#x27;a&#x27; &lt; &quot;b&quot;\n  &amp; more</pre>"
                               "<div class=\"props\">trace: <a href=\"../traces/a%20b%26c.zip\">a b&amp;c.zip</a></div>"
                               "<div class=\"props\">owner: &lt;me&gt;</div></details>"));
    // An error is listed as a failure even without a failure text or a requirement, and both gaps
    // are filled by fixed wording.
    EXPECT_TRUE(contains(page, "<details><summary><span class=\"chip fail\">API 层</span> <span class=\"nodeid\">api::e</span> · （无 covers 标注）</summary><pre>（无失败详情）</pre></details>"));
    // The passed case must not have an entry in the failure list, where the node id is followed by
    // this separator.
    EXPECT_FALSE(contains(page, "t::&lt;ok&gt;</span> ·"));
    EXPECT_TRUE(contains(page, "<table><thead><tr><th>需求</th><th>描述</th></tr></thead><tbody><tr><td><b>REQ-003</b></td><td>退款</td></tr></tbody></table>"));

    // Without a base directory, or for a relative or missing path, a property stays text.
    EXPECT_TRUE(contains(render(model, "r1"), "<div class=\"props\">trace: " + _esc(trace.string()) + "</div>"));
    // Only the results are changed, not the copies in the rows, so the next check also shows that
    // the failure list is built from the results.
    model.results[0].second["cases"][1]["user_properties"][0][1] = "traces/a b&c.zip";
    // The relative path would resolve to an existing file from this base folder, and it still
    // stays text.
    EXPECT_TRUE(contains(render(model, "r1", "", dir.path()), "<div class=\"props\">trace: traces/a b&amp;c.zip</div>"));
}

TEST(CombinedPage, CrashedLayersReadAsCrashedOnTheirCardAndInTheFailures) {
    // The API layer was killed after its document was written: it still reads as crashed.
    const Json api = Json::parse(R"({"finished": "2026-06-22T09:41:00", "totals": {"passed": 1},
        "cases": [{"nodeid": "api::ok", "outcome": "passed", "duration": 1.5, "covers": []}]})");
    const TraceabilityModel model{.rows = {}, .uncovered = {}, .results = {{"api", api}}};
    // A crash entry holds the layer, the exit code and the signal. Exit code 139 is 128 + 11, and
    // once a signal is known the page names the signal instead of the code.
    const std::string page = render(model, "r1", "", std::nullopt, {}, {{"ui", 4, 0}, {"api", 139, 11}});
    // The UI layer left no results, so its card says so and shows 0/0. The API layer keeps its 1/1
    // and 1.5s, but the crash still turns the card red.
    EXPECT_TRUE(contains(page, "<div class=\"card bad\"><div class=\"title\">UI 层</div><div class=\"nums\"><b>0/0</b>"
                               "异常结束：测试进程以退出码 4 结束，未写出结果文件 · 跳过 0 · 0.0s</div></div>"
                               "<div class=\"card bad\"><div class=\"title\">API 层</div><div class=\"nums\"><b>1/1</b>"
                               "异常结束：测试进程被信号 11（SIGSEGV）终止 · 跳过 0 · 1.5s</div></div>"));
    // A crash has no failed case to point to, so the layer itself gets an entry that warns of
    // incomplete results.
    EXPECT_TRUE(contains(page, "<h2>失败明细</h2>\n"
                               "<details><summary><span class=\"chip fail\">UI 层</span> 测试进程异常结束</summary>"
                               "<pre>测试进程以退出码 4 结束，未写出结果文件；本层结果不完整，未列出的用例可能没有运行。</pre></details>"
                               "<details><summary><span class=\"chip fail\">API 层</span> 测试进程异常结束</summary>"
                               "<pre>测试进程被信号 11（SIGSEGV）终止；本层结果不完整，未列出的用例可能没有运行。</pre></details>\n"));
    EXPECT_FALSE(contains(page, "全部通过"));
    // Without crashes the same document is green.
    EXPECT_TRUE(contains(render(model, "r1"), "<b>1/1</b>全部通过"));
}

TEST(CombinedPage, HrefsAreRelativeAndEncoded) {
    // Links start from /p/reports, so a file in that folder needs no climb. Slashes and dots stay,
    // other special characters are percent-encoded, and Chinese text is encoded by its UTF-8
    // bytes. An encoded colon also keeps a file name from being read as a URL scheme.
    const std::pair<const char*, const char*> cases[] = {
        {"/p/.vexlorin/runs/r1/ui_report.html", "../.vexlorin/runs/r1/ui_report.html"},
        {"/p/reports/x\"y<z>.zip", "x%22y%3Cz%3E.zip"},
        {"/p/javascript:alert(1).zip", "../javascript%3Aalert%281%29.zip"},
        {"/p/中文 空格.zip", "../%E4%B8%AD%E6%96%87%20%E7%A9%BA%E6%A0%BC.zip"},
    };
    for (const auto& [target, href] : cases) {
        SCOPED_TRACE(target);
        EXPECT_EQ(relative_href(target, "/p/reports"), std::optional<std::string>(href));
    }
}

TEST(MergedReport, WritesThePageAndArchivesOnlyLayersThatRan) {
    TempDir dir;
    const fs::path root = dir.path();
    dir.write("vexlo.yaml", "schema: vexlorin.project/v1\nname: 商城\n");
    dir.write("requirements/test.intent.md", sample_intent("- REQ-001: 下单\n"));
    // The UI report has a fixed name without a run id, so the file alone does not show which run
    // it belongs to. The API report carries the run id in its name.
    dir.write("webui_tests/reports/report.html", "<p>ui report</p>");
    dir.write(".brantiq/report-r1.html", "<p>api report</p>");
    const fs::path runs = root / ".vexlorin" / "runs" / "r1";
    // Only the API layer gets a results document, although a report page exists for both layers.
    dir.write(".vexlorin/runs/r1/api_results.json",
              R"({"finished": "2026-06-22T09:41:00", "totals": {"passed": 1}, "cases": [{"nodeid": "api::a", "outcome": "passed", "duration": 0.3, "covers": ["REQ-001"]}]})");

    const fs::path page = write_merged_report(root, "r1", runs);
    // The page goes to the project's reports folder under the run id, while the layer reports are
    // copied into the run's own folder.
    EXPECT_EQ(page, root / "reports" / "report-r1.html");
    const std::string html = dir.read("reports/report-r1.html");
    EXPECT_TRUE(contains(html, "<h1>商城 统一回归报告</h1>"));
    EXPECT_TRUE(contains(html, "<div class=\"meta\" style=\"margin-top:10px\">分层报告：<a href=\"../.vexlorin/runs/r1/api_report.html\">API 层明细</a></div>"));
    EXPECT_EQ(dir.read(".vexlorin/runs/r1/api_report.html"), "<p>api report</p>");
    // The UI report on disk is from another run: this run has no UI results.
    EXPECT_FALSE(fs::exists(runs / "ui_report.html"));
    // The card agrees with the missing copy: without results the layer counts as not run.
    EXPECT_TRUE(contains(html, "<div class=\"card na\"><div class=\"title\">UI 层</div>"));

    // A second report of the same run replaces the page and the copies.
    dir.write(".vexlorin/runs/r1/ui_results.json", R"({"cases": []})");
    dir.write(".brantiq/report-r1.html", "<p>api report 2</p>");
    write_merged_report(root, "r1", runs);
    // The existing copy must be overwritten, not kept, or the page would link to the older API
    // report.
    EXPECT_EQ(dir.read(".vexlorin/runs/r1/api_report.html"), "<p>api report 2</p>");
    EXPECT_EQ(dir.read(".vexlorin/runs/r1/ui_report.html"), "<p>ui report</p>");
    const std::string second = dir.read("reports/report-r1.html");
    EXPECT_TRUE(contains(second, "<a href=\"../.vexlorin/runs/r1/ui_report.html\">UI 层明细</a> · <a href=\"../.vexlorin/runs/r1/api_report.html\">API 层明细</a>"));
    EXPECT_TRUE(contains(second, "<div class=\"card ok\"><div class=\"title\">UI 层</div><div class=\"nums\"><b>0/0</b>全部通过 · 跳过 0 · 0.0s</div></div>"));
}

TEST(MergedReport, BadInputWritesNothing) {
    TempDir dir;
    // A byte order mark makes the document unreadable. Here that is an error, whereas a missing
    // results file only means that the layer did not run.
    dir.write("run/ui_results.json", "\xEF\xBB\xBF{}");
    EXPECT_THROW(write_merged_report(dir.path(), "r1", dir.path() / "run"), InvalidInput);
    EXPECT_FALSE(fs::exists(dir.path() / "reports"));
    // The run id becomes part of file names, so an empty id, a parent reference and ids with a
    // slash are refused.
    for (const char* run_id : {"", "..", "a/b", "../../etc"}) {
        SCOPED_TRACE(run_id);
        try {
            write_merged_report(dir.path(), run_id, dir.path() / "run");
            ADD_FAILURE() << "accepted";
        } catch (const InvalidInput& error) {
            // The unreadable results are still in the folder and would raise the same exception
            // type. The message prefix proves that the run id is checked before they are read.
            EXPECT_EQ(std::string(error.what()).rfind("invalid run id: ", 0), 0u);
        }
    }
    // A project configuration that does not load leaves the heading at "vexlorin".
    TempDir broken;
    broken.write("vexlo.yaml", "name: [unclosed\n");
    // The run folder does not exist in this project, and the page is written all the same.
    const fs::path page = write_merged_report(broken.path(), "r2", broken.path() / "run");
    EXPECT_TRUE(contains(broken.read("reports/report-r2.html"), "<h1>vexlorin 统一回归报告</h1>"));
    EXPECT_EQ(page.filename(), "report-r2.html");
}

}  // namespace
}  // namespace vexlorin::combined_page
