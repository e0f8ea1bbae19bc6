/*
 * Checks how a JSON result document becomes a RunView and how that view becomes an HTML page. The
 * RunView tests write a document to a temporary folder and look at the order, totals, durations
 * and traces that build_run_view derives from it. The RunReport tests mostly skip that stage and
 * fill a view by hand, so that hostile text, odd outcomes and repeated screenshots reach
 * render_run_report directly. Two kinds of bad input are kept apart: a document that cannot be
 * read as JSON gives an empty optional, while valid JSON of the wrong shape throws InvalidInput.
 * In both cases write_run_report must leave no output folder.
 */
#include "report/browser_outcome_page.hpp"

#include "core/errors.hpp"
#include "core/json_text.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace vexlorin::browser_outcome_page {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

bool contains(const std::string& page, const std::string& fragment) { return page.find(fragment) != std::string::npos; }

// Reduces a view to its node ids in display order, so that one comparison checks the whole sort.
std::vector<std::string> nodeids(const RunView& view) {
    std::vector<std::string> out;
    for (const CaseView& c : view.cases) out.push_back(c.nodeid);
    return out;
}

TEST(RunView, UnreadableDocumentsGiveNoView) {
    TempDir dir;
    dir.write("empty.json", "");
    dir.write("bom.json", "\xEF\xBB\xBF{\"cases\": []}");
    dir.write("invalid.json", "{\"cases\": [");
    // The byte E9 opens a three-byte sequence in UTF-8, but a quote follows it, so the text is not
    // valid UTF-8 although the JSON structure is complete.
    dir.write("latin1.json", "{\"layer\": \"\xe9\"}");
    fs::create_directories(dir.path() / "dir.json");
    for (const char* name : {"missing.json", "dir.json", "empty.json", "bom.json", "invalid.json", "latin1.json"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(build_run_view(dir.path() / name, dir.path()).has_value());
        EXPECT_FALSE(write_run_report(dir.path() / "reports", dir.path() / name).has_value());
    }
    // Checked after the loop, so one failing document that creates the folder is enough to break
    // it.
    EXPECT_FALSE(fs::exists(dir.path() / "reports"));
}

TEST(RunView, CasesOrderDurationsTotalsAndNames) {
    TempDir dir;
    // The entries are out of order on purpose. They also mix duration forms (number, numeric
    // string, null, absent), leave one outcome out and use the node id t::e twice.
    dir.write("r.json", R"({"layer": "ui", "finished": "2026-06-22T09:32:04", "cases": [
        {"nodeid": "t::p2", "outcome": "passed", "duration": 0.125},
        {"nodeid": "t::x", "outcome": "xfailed", "duration": "1.005"},
        {"nodeid": "t::e", "outcome": "error", "duration": null},
        {"nodeid": "t::s", "outcome": "skipped"},
        {"nodeid": "t::f", "outcome": "failed", "duration": 2, "covers": ["REQ-001"], "longrepr": "boom"},
        {"nodeid": "t::p1", "duration": 0},
        {"nodeid": "t::e", "outcome": "error", "longrepr": null}]})");
    const std::optional<RunView> view = build_run_view(dir.path() / "r.json", dir.path());
    ASSERT_TRUE(view.has_value());
    // Outcomes sort as error, failed, skipped, passed, xfailed, and node ids decide within one
    // outcome: t::p1 comes before t::p2 although the document lists it later. Both t::e entries
    // stay, since duplicates are not merged.
    EXPECT_EQ(nodeids(*view), (std::vector<std::string>{"t::e", "t::e", "t::f", "t::s", "t::p1", "t::p2", "t::x"}));
    EXPECT_EQ(view->project_name, "ui");
    EXPECT_EQ(view->generated_at, "2026-06-22T09:32:04");
    // Counted over the cases in display order.
    EXPECT_EQ(view->totals, Json::parse(R"({"error": 2, "failed": 1, "skipped": 1, "passed": 2, "xfailed": 1})"));
    // Durations are rounded to two decimals. 0.125 is an exact tie and goes to the even digit,
    // 0.12; 1.005 is stored slightly below its written value and gives 1.0.
    EXPECT_DOUBLE_EQ(view->cases[5].duration_s, 0.12);
    EXPECT_DOUBLE_EQ(view->cases[6].duration_s, 1.0);
    // This is t::p1, which has no outcome in the document and counts as passed.
    EXPECT_EQ(view->cases[4].outcome, "passed");
    EXPECT_EQ(view->cases[2].covers, std::vector<std::string>{"REQ-001"});
    // The total adds the rounded durations: 0.12 + 1.0 + 2 = 3.12. Adding the raw values would
    // give 3.13.
    EXPECT_EQ(json_text::dumps_line(view->total_duration_s), "3.12");

    struct Case {
        const char* name;
        const char* document;
        const char* project;
        const char* expected_project;
        const char* total_duration;
        const char* totals;
    };
    // The project name is the argument if one is given, then the document's layer, then
    // "vexlorin". Totals in the document win even when they contradict the cases, as with 9 passed
    // against a single failed case; null totals are counted from the cases.
    const Case cases[] = {
        {"no cases", R"({"totals": null})", "", "vexlorin", "0", "{}"},
        {"zero durations", R"({"cases": [{"nodeid": "a", "duration": 0}]})", "", "vexlorin", "0.0", R"({"passed": 1})"},
        {"given totals kept", R"({"layer": "ui", "totals": {"passed": 9}, "cases": [{"nodeid": "a", "outcome": "failed"}]})",
         "商城", "商城", "0.0", R"({"passed": 9})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dir.write("c.json", c.document);
        const std::optional<RunView> got = build_run_view(dir.path() / "c.json", dir.path(), c.project);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->project_name, c.expected_project);
        // Compared as text because a numeric comparison cannot tell 0 from 0.0: without cases the
        // total stays an integer zero, and with cases it becomes a floating-point one.
        EXPECT_EQ(json_text::dumps_line(got->total_duration_s), c.total_duration);
        EXPECT_EQ(got->totals, Json::parse(c.totals));
        // None of these documents has a finish time, so the view has to supply a time of its own.
        EXPECT_FALSE(got->generated_at.empty());
    }
}

TEST(RunView, WrongShapesAreErrors) {
    TempDir dir;
    // In order: a root that is not an object, a case that is not an object, a property without a
    // value, a trace path that is not a string, and a duration that is not a number. All of them
    // parse as JSON.
    const char* documents[] = {
        "[]",
        R"({"cases": [1]})",
        R"({"cases": [{"user_properties": [["trace"]]}]})",
        R"({"cases": [{"user_properties": [["trace", 5]]}]})",
        R"({"cases": [{"duration": "soon"}]})",
    };
    for (const char* document : documents) {
        SCOPED_TRACE(document);
        dir.write("r.json", document);
        EXPECT_THROW(build_run_view(dir.path() / "r.json", dir.path()), InvalidInput);
        EXPECT_THROW(write_run_report(dir.path() / "reports", dir.path() / "r.json"), InvalidInput);
    }
    EXPECT_FALSE(fs::exists(dir.path() / "reports"));
}

TEST(RunView, TraceEntriesAndActors) {
    // The actor is what follows the last double underscore in the file name without its extension:
    // a__b__buyer.zip gives buyer. Nothing after the underscores gives an empty actor, and
    // underscores in a folder name do not count.
    const std::pair<const char*, const char*> actors[] = {
        {"test_login__admin.zip", "admin"}, {"a__b__buyer.zip", "buyer"}, {"trace.zip", ""}, {"x__.zip", ""},
        {"dir__x/plain.zip", ""},
    };
    for (const auto& [path, actor] : actors) {
        SCOPED_TRACE(path);
        EXPECT_EQ(_actor_from_trace_path(path), actor);
    }
    TempDir dir;
    const fs::path broken = dir.write("t__admin.zip", "not a zip");
    Json document = Json::parse(R"({"cases": [{"nodeid": "t", "outcome": "failed",
        "user_properties": [["trace", "BROKEN"], ["owner", "me"], ["trace", "MISSING"], ["trace", "BROKEN"]]}]})");
    std::string text = json_text::dumps_line(document);
    // Each replacement removes the first placeholder left, so the same search then finds the
    // second BROKEN. The paths go in after serialization and are not escaped, so they must hold no
    // character that JSON escapes.
    text.replace(text.find("BROKEN"), 6, broken.string());
    text.replace(text.find("BROKEN"), 6, broken.string());
    text.replace(text.find("MISSING"), 7, (dir.path() / "gone__buyer.zip").string());
    dir.write("r.json", text);
    const std::optional<RunView> view = build_run_view(dir.path() / "r.json", dir.path());
    ASSERT_TRUE(view.has_value());
    const std::vector<TraceEntry>& traces = view->cases[0].traces;
    // Four properties give three traces: owner is passed over, and the archive named twice keeps
    // both entries in document order.
    ASSERT_EQ(traces.size(), 3u);
    EXPECT_EQ(traces[0].actor, "admin");
    EXPECT_FALSE(traces[0].data.ok);
    EXPECT_FALSE(traces[0].data.error.empty());
    EXPECT_EQ(traces[1].actor, "buyer");
    // A missing archive has its own fixed message, while for an unreadable one the test only asks
    // that some error is given.
    EXPECT_EQ(traces[1].data.error, "trace 文件缺失");
    EXPECT_EQ(traces[2].zip_path, broken.string());
}

// Builds a trace with one step, which counts as failed exactly when an error text is given. The
// extras test filtering and limits: one console error beside one warning, and 25 failed requests
// out of 30.
timeline_reader::TraceData one_step_trace(std::string label, std::string target, std::string value, std::string error) {
    // Braced initializers run from left to right, so ok reads the error text before the last
    // member moves it away. The order must stay like this.
    timeline_reader::TraceStep step{.index = 0, .api_name = "Frame.click", .label = std::move(label),
                                    .target = std::move(target), .value = std::move(value), .duration_ms = 0,
                                    .ok = error.empty(), .error = std::move(error)};
    timeline_reader::TraceData data;
    data.steps.push_back(step);
    data.console.push_back({"error", "<console> & \"x\""});
    data.console.push_back({"warning", "not listed"});
    data.network.total = 30;
    for (int i = 0; i < 25; ++i) data.network.failed.push_back("GET http://h/" + std::to_string(i) + " -> 404");
    return data;
}

TEST(RunReport, PageFragments) {
    // A view without cases still gives a full page: the card reads 0/0 and is green, and an
    // integer zero total prints as 0s rather than 0.0s.
    RunView view{.project_name = "ui", .generated_at = "2026-06-22T09:32:04", .cases = {}, .totals = Json::object(),
                 .total_duration_s = 0};
    const std::string empty = render_run_report(view);
    EXPECT_TRUE(contains(empty, "<title>ui UI 回归报告</title>"));
    EXPECT_TRUE(contains(empty, "<div class=\"wrap\">\n<h1>ui · UI 回归报告</h1>\n<div class=\"meta\">2026-06-22T09:32:04</div>\n"
                                "<div class=\"cards\"><div class=\"card ok\"><div class=\"title\">用例</div><div class=\"nums\"><b>0/0</b>全部通过 · 跳过 0</div></div>"
                                "<div class=\"card\"><div class=\"title\">总耗时</div><div class=\"nums\"><b>0s</b></div></div></div>\n<div class=\"toolbar\">\n"));
    EXPECT_TRUE(contains(empty, "<button type=\"button\" class=\"filter-btn\" data-filter=\"fail\">失败 0</button>"));
    EXPECT_TRUE(contains(empty, "</div>\n<p>没有用例结果。</p>\n</div>\n<script>"));
    EXPECT_TRUE(contains(empty, "details.test.hidden{display: none;}"));
    EXPECT_TRUE(contains(empty, ".deep .cmd{display: none;}"));

    // Markup characters or quotes stand in nearly every text field of this case, so a field
    // written without escaping shows up in the comparisons below.
    CaseView failed{.nodeid = "Tests/Login<1>", .outcome = "failed", .duration_s = 0.0, .covers = {"REQ-001", "<REQ>"},
                    .longrepr = "E  assert 'a' == \"b\""};
    // The path holds a space, a semicolon, a tilde and a single quote, which the link and the
    // shell command must encode in different ways.
    failed.traces.push_back(TraceEntry{.actor = "<admin>", .zip_path = "reports/traces/a b;rm -rf ~'.zip",
                                       .data = one_step_trace("点<击>", "#a&b", "it's", "Timeout\n<30s>")});
    failed.traces.push_back(TraceEntry{.actor = "", .zip_path = "javascript:alert(1)",
                                       .data = one_step_trace("点击", "#x", "", "")});
    // These two traces take the two degraded branches: one reports its own error, the other has no
    // error but also no steps.
    failed.traces.push_back(TraceEntry{.zip_path = "x.zip", .data = {.ok = false, .error = "trace 文件缺失"}});
    failed.traces.push_back(TraceEntry{.zip_path = "y.zip", .data = {}});
    CaseView other{.nodeid = "t::odd", .outcome = "xpassed<", .duration_s = 1.5};
    view.cases = {failed, other};
    view.totals = Json{{"failed", 1}, {"xpassed<", 1}};
    view.total_duration_s = 1.5;
    // The base folder is "reports", so an archive under reports/traces is linked as traces/ and
    // the rest.
    const std::string page = render_run_report(view, fs::path("reports"));

    // The search text is the node id in lower case, then escaped. The failed case is rendered
    // open, so its details show without a click.
    EXPECT_TRUE(contains(page, "<details class=\"test\" data-outcome=\"failed\" data-search=\"tests/login&lt;1&gt;\" open><summary>"
                               "<span class=\"chip fail\">✘ 失败</span> <span class=\"nodeid\">Tests/Login&lt;1&gt;</span> <span class=\"dur\">0.0s</span> "
                               "<span class=\"cover\">REQ-001</span><span class=\"cover\">&lt;REQ&gt;</span></summary>"
                               "<pre>E  assert &#x27;a&#x27; == &quot;b&quot;</pre><div class=\"actor\">角色：&lt;admin&gt;</div>"));
    // The step's index 0 is shown as 1. A duration of 0 and a missing screenshot leave their cells
    // empty.
    EXPECT_TRUE(contains(page, "<tr class=\"step stepfail\"><td class=\"snum\"><span class=\"serr\">✗</span> 1</td><td class=\"slabel\">点&lt;击&gt;</td>"
                               "<td class=\"starget\"><code>#a&amp;b</code> <span class=\"sval\">it&#x27;s</span><div class=\"serrtext\">Timeout\n&lt;30s&gt;</div></td>"
                               "<td class=\"sdur\"></td><td></td></tr>"));
    // Only entries of type error are counted and listed, so the warning is left out and the count
    // is 1.
    EXPECT_TRUE(contains(page, "<div class=\"cons\">控制台错误 1：<ul><li>&lt;console&gt; &amp; &quot;x&quot;</li></ul></div>"));
    EXPECT_TRUE(contains(page, "<div class=\"net\">网络：30 请求 · 失败 25<ul><li>GET http://h/0 -&gt; 404</li>"));
    // The count gives all 25 failures but the list stops after 20, numbers 0 to 19.
    EXPECT_TRUE(contains(page, "<li>GET http://h/19 -&gt; 404</li></ul></div>"));
    EXPECT_FALSE(contains(page, "http://h/20 "));
    // The copied command quotes the path; the link is relative and percent-encoded.
    const std::string quoted = "vxl ui report --trace &#x27;reports/traces/a b;rm -rf ~&#x27;&quot;&#x27;&quot;&#x27;.zip&#x27;";
    // The path is quoted for the shell first and escaped for HTML second, so the single quote
    // becomes five escaped characters. The same text goes into the button's attribute and the
    // visible code element.
    EXPECT_TRUE(contains(page, "<div class=\"deep\">完整 trace：<a href=\"traces/a%20b%3Brm%20-rf%20~%27.zip\">a b;rm -rf ~&#x27;.zip</a> · "
                               "<button type=\"button\" class=\"copy\" data-cmd=\"" + quoted + "\">复制查看命令</button><code class=\"cmd\">" + quoted + "</code></div>"));
    // A recorded value outside the page's folder is never a link.
    EXPECT_TRUE(contains(page, "完整 trace：javascript:alert(1) · "));
    EXPECT_FALSE(contains(page, "href=\"javascript"));
    EXPECT_TRUE(contains(page, "<div class=\"degraded\">trace 未能解析（trace 文件缺失）。</div>"));
    EXPECT_TRUE(contains(page, "<div class=\"degraded\">trace 未能解析（无可解析的步骤）。</div>"));
    // An unknown outcome is shown as it stands, escaped, with a neutral chip, and its case stays
    // closed.
    EXPECT_TRUE(contains(page, "<details class=\"test\" data-outcome=\"xpassed&lt;\" data-search=\"t::odd\"><summary><span class=\"chip none\">? xpassed&lt;</span>"));
    EXPECT_TRUE(contains(page, "<div class=\"degraded\">本用例无 trace（--trace off 或采集失败）。</div>"));
    // The unknown outcome counts towards the 2 cases but neither as passed nor as failed.
    EXPECT_TRUE(contains(page, "<b>0/2</b>失败 1 · 跳过 0"));
    EXPECT_TRUE(contains(page, "<b>1.5s</b>"));
}

TEST(RunReport, EachDistinctFrameIsEmbeddedOnce) {
    // A long trace: 300 steps over three screenshots, in two traces of two cases.
    const std::vector<std::string> shots = {"QUFBQUFB", "QkJCQkJC", "Q0NDQ0ND"};
    timeline_reader::TraceData data;
    for (int i = 0; i < 150; ++i) {
        // Frames repeat as 0, 1, 2, so each screenshot serves 50 of the 150 steps in a trace.
        const std::size_t frame = static_cast<std::size_t>(i) % shots.size();
        data.steps.push_back({.index = i, .label = "点击", .screenshot_b64 = shots[frame],
                              .screenshot_idx = static_cast<int>(frame)});
    }
    data.frames_b64 = shots;
    CaseView first{.nodeid = "t::a", .outcome = "passed"};
    first.traces.push_back(TraceEntry{.zip_path = "a.zip", .data = data});
    CaseView second{.nodeid = "t::b", .outcome = "failed"};
    second.traces.push_back(TraceEntry{.zip_path = "b.zip", .data = data});
    const RunView view{.project_name = "ui", .cases = {first, second}, .totals = Json{{"passed", 1}, {"failed", 1}},
                       .total_duration_s = 0};
    const std::string page = render_run_report(view);
    // Moves on by one character after a match, so overlapping matches would be counted too.
    auto count = [&](std::string_view needle) {
        std::size_t n = 0;
        for (auto at = page.find(needle); at != std::string::npos; at = page.find(needle, at + 1)) ++n;
        return n;
    };
    // Both cases carry the same three screenshots, so a count of one proves that they share one
    // list across the whole page and not one per trace.
    for (const std::string& shot : shots) EXPECT_EQ(count(shot), 1u) << shot;
    EXPECT_TRUE(contains(page, "<script type=\"application/json\" id=\"vx-frames\">[\"QUFBQUFB\",\"QkJCQkJC\",\"Q0NDQ0ND\"]</script>"));
    EXPECT_EQ(count("<img loading=\"lazy\" data-frame=\""), 300u);
    // The alternative text uses the index from zero, unlike the step number in the table: index 5
    // gives frame 5 % 3 = 2.
    EXPECT_TRUE(contains(page, "<img loading=\"lazy\" data-frame=\"2\" alt=\"step 5\">"));
    EXPECT_EQ(count("data:image/jpeg;base64,"), 1u) << "only inside the script that fills the rows";
}

TEST(RunReport, ShellQuoting) {
    // A plain path stays unquoted. Otherwise single quotes keep $(x) and ; literal, and a quote
    // inside the path closes the string, adds a double-quoted quote and opens it again.
    const std::pair<const char*, const char*> posix[] = {
        {"traces/t__admin.zip", "vxl ui report --trace traces/t__admin.zip"},
        {"my traces/a;b.zip", "vxl ui report --trace 'my traces/a;b.zip'"},
        {"it's $(x).zip", "vxl ui report --trace 'it'\"'\"'s $(x).zip'"},
    };
    for (const auto& [path, command] : posix) {
        SCOPED_TRACE(path);
        EXPECT_EQ(view_command(path), command);
    }
    // PowerShell escapes a quote in a single-quoted string by doubling it. It also accepts the
    // typographic quote U+2019 as a string delimiter, so that one is doubled as well.
    const std::pair<const char*, const char*> powershell[] = {
        {"C:\\t\\a b.zip", "'C:\\t\\a b.zip'"},
        {"it's $env:X `;.zip", "'it''s $env:X `;.zip'"},
        {"a\u2019b", "'a\u2019\u2019b'"},
    };
    for (const auto& [path, quoted] : powershell) {
        SCOPED_TRACE(path);
        EXPECT_EQ(powershell_quote(path), quoted);
    }
}

}  // namespace
}  // namespace vexlorin::browser_outcome_page
