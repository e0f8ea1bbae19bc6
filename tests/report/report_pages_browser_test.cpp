/*
 * Builds a small UI run on disk, renders its report page and the merged page, and opens them in
 * Chromium. write_ui_run lays out the results and a recorded trace; write_run_report and
 * write_merged_report turn them into HTML. testing::check_report_page then returns as Json what it
 * observed, and the tests assert on that. In the combined test the UI page is rendered before the
 * merge, because the merged page links to ui_report.html in the run directory.
 */
#include "report/browser_outcome_page.hpp"
#include "report/combined_page.hpp"

#include "core/json_text.hpp"
#include "support/page_check.hpp"
#include "support/temp_dir.hpp"
#include "support/trace_archives.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace vexlorin::browser_outcome_page {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A UI run with a passed, a failed (with a real trace archive) and a skipped case.
fs::path write_ui_run(const TempDir& dir) {
    // The trace lies below the directory the report is written for, which is why the page can link
    // to it as traces/test_order__buyer.zip.
    const fs::path trace = dir.path() / "webui_tests" / "reports" / "traces" / "test_order__buyer.zip";
    // copy_file does not create missing directories.
    fs::create_directories(trace.parent_path());
    fs::copy_file(testing::recorded_fixture_trace(testing::TraceDriver::pinned), trace);
    Json ui = Json::parse(R"({"schema": "vexlorin.results/v1", "run_id": "r1", "layer": "ui", "started": "2026-06-22T09:30:00",
        "finished": "2026-06-22T09:32:04", "exit_status": 1, "totals": {"failed": 1, "passed": 1, "skipped": 1},
        "cases": [
          {"nodeid": "tests/test_login.py::test_login", "outcome": "passed", "duration": 1.2, "covers": ["REQ-001"], "longrepr": "", "user_properties": []},
          {"nodeid": "tests/test_order.py::test_order", "outcome": "failed", "duration": 3.4, "covers": ["REQ-002"],
           "longrepr": "AssertionError: expected 已完成", "user_properties": [["trace", "TRACE"]]},
          {"nodeid": "tests/test_refund.py::test_refund", "outcome": "skipped", "duration": 0.0, "covers": [], "longrepr": "skip", "user_properties": []}]})");
    // The temporary path is known only at run time, so it replaces the TRACE text after parsing.
    // Index 1 is the failed case; reordering the cases above means changing it.
    ui["cases"][1]["user_properties"][0][1] = trace.string();
    return dir.write(".vexlorin/runs/r1/ui_results.json", json_text::dumps_pretty(ui));
}

TEST(ReportPages, UiRunReportInChromium) {
    TempDir dir;
    const fs::path results = write_ui_run(dir);
    const std::optional<fs::path> page = write_run_report(dir.path() / "webui_tests" / "reports", results);
    // The result is optional, so stop here when no page was written instead of dereferencing
    // nothing.
    ASSERT_TRUE(page.has_value());
    const Json seen = testing::check_report_page(*page, "ui-run-report");
    EXPECT_EQ(seen["problems"], Json::array()) << seen.dump();
    // An empty list shows that the page loads nothing from elsewhere: its images and scripts must
    // be embedded.
    EXPECT_EQ(seen["requests"], Json::array());
    EXPECT_EQ(seen["title"], "ui UI 回归报告");
    // The failing case starts open; its timeline shows a decoded screenshot for every step.
    ASSERT_EQ(seen["openDetails"].size(), 1u);
    EXPECT_NE(seen["openDetails"][0].get<std::string>().find("test_order"), std::string::npos);
    // One image for each of the six steps in the recorded trace.
    ASSERT_EQ(seen["images"].size(), 6u);
    for (const Json& width : seen["images"]) EXPECT_GT(width.get<int>(), 0);
    EXPECT_EQ(seen["hrefs"], Json::array({"traces/test_order__buyer.zip"}));
    // Each filter entry holds the outcomes of the cases still shown after choosing that filter.
    EXPECT_EQ(seen["filters"]["fail"], Json::array({"failed"}));
    EXPECT_EQ(seen["filters"]["pass"], Json::array({"passed"}));
    EXPECT_EQ(seen["filters"]["skip"], Json::array({"skipped"}));
    EXPECT_EQ(seen["filters"]["all"].size(), 3u);
    EXPECT_EQ(seen["searchFocused"], "search-input");
    EXPECT_EQ(seen["searched"], Json::array({"passed"}));
    // The copy button confirms with a changed label and must then return to its first wording.
    EXPECT_EQ(seen["copiedLabel"], "已复制");
    EXPECT_EQ(seen["restoredLabel"], "复制查看命令");
}


TEST(ReportPages, CombinedReportInChromium) {
    TempDir dir;
    write_ui_run(dir);
    // Three requirements with three different fates in this run: REQ-001 is covered by the passed
    // case, REQ-002 by the failed one, and REQ-003 by none.
    dir.write("requirements/test.intent.md",
              "---\nschema: pellory.intent/v1\nid: order_flow\ntitle: 下单\nsystemRef: webui_tests/system.yaml\n"
              "actors: [buyer]\nsourceDocuments: [requirements/prd.md]\n---\n## 测试目标\n下单。\n## 来源需求\n"
              "- REQ-001: 登录\n- REQ-002: 下单\n- REQ-003: 退款\n## 前置条件\n无。\n## 测试数据\n无。\n## 测试场景\n"
              "### SCN-001 下单\n- actor: buyer\n- covers: [REQ-002]\n#### Given\n有商品\n#### When\n提交\n#### Then\n成功\n"
              "## 断言要求\n- AST-001: 成功\n## 数据清理\n无。\n## 假设\n无。\n## 不在范围\n无。\n");
    const fs::path runs = dir.path() / ".vexlorin" / "runs" / "r1";
    // Must come before the merge, as the merged page is expected to link to the UI layer's
    // archived report.
    ASSERT_TRUE(write_run_report(dir.path() / "webui_tests" / "reports", runs / "ui_results.json").has_value());
    const fs::path page = combined_page::write_merged_report(dir.path(), "r1", runs);

    const Json seen = testing::check_report_page(page, "combined-report");
    EXPECT_EQ(seen["problems"], Json::array()) << seen.dump();
    EXPECT_EQ(seen["requests"], Json::array());
    EXPECT_EQ(seen["title"], "vexlorin 统一回归报告 · r1");
    // Failure blocks start closed and open on a click, showing the failure text.
    EXPECT_EQ(seen["openDetails"], Json::array());
    EXPECT_EQ(seen["openedFailures"], Json::array({"AssertionError: expected 已完成"}));
    // Links are relative to the merged page, which lies one level below the project root, hence
    // the leading "../".
    EXPECT_EQ(seen["hrefs"], Json::array({"../.vexlorin/runs/r1/ui_report.html",
                                          "../webui_tests/reports/traces/test_order__buyer.zip"}));
    // The archived UI report opens too.
    const Json archived = testing::check_report_page(runs / "ui_report.html", "combined-report-ui-layer");
    EXPECT_EQ(archived["problems"], Json::array());

    // A run whose API layer crashed: the crash opens like any failure.
    fs::create_directories(dir.path() / ".vexlorin" / "runs" / "r2");
    // The r2 directory holds no results document, so the crash entry is the sole information about
    // the layer. Exit status 134 is 128 + 6, the usual form for a process ended by signal 6.
    const Json crashed = testing::check_report_page(
        combined_page::write_merged_report(dir.path(), "r2", dir.path() / ".vexlorin" / "runs" / "r2", {{"api", 134, 6}}),
        "combined-report-crashed-layer");
    EXPECT_EQ(crashed["problems"], Json::array()) << crashed.dump();
    EXPECT_EQ(crashed["openedFailures"],
              Json::array({"测试进程被信号 6（SIGABRT）终止；本层结果不完整，未列出的用例可能没有运行。"}));
}

}  // namespace
}  // namespace vexlorin::browser_outcome_page
