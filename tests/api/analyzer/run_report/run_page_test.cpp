/*
 * Checks how a recorded test session becomes an HTML report, from database rows to the written
 * file. The loading tests store outcome and call rows through ReportDb and look at the ordered,
 * counted tests that _load_report_data builds from them. The rendering tests mostly skip the
 * database: they fill RunReportData, TestEntry or ApiCallRow by hand and compare the summary,
 * diff, test cards and call panels with literal HTML, so a change of white space in a template
 * shows up here too. The last tests cover the default output path and the finished file, including
 * bytes that are not UTF-8.
 */
#include "api/analyzer/run_report/run_page.hpp"

#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/json_text.hpp"
#include "core/text.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

namespace vexlorin::run_page {
namespace {

using testing::TempDir;

// One outcome row to store. The defaults describe a call phase of 5 ms without failure text, which
// is why most expected strings below read 5ms for a test with a single row.
struct Phase {
    std::string test_id;
    std::string outcome;
    std::string when = "call";
    std::optional<std::int64_t> duration_ms = 5;
    std::optional<std::string> longrepr{};
};

// One call row to store. Both a missing and an empty test_id make the call an orphan, one that is
// counted but belongs to no test.
struct Call {
    std::optional<std::string> test_id;
    std::string path = "/api/x";
    std::int64_t status = 200;
};

// A recordings database with one session holding `phases` and `calls`.
class ReportDb {
public:
    // Writes all rows while the object is built, then lets the connection go out of scope; load
    // opens its own. Outcomes and calls are stored in the order given, with calls numbered from 1,
    // so a test controls the recording order by the order of its list.
    ReportDb(const std::vector<Phase>& phases, const std::vector<Call>& calls, std::string name = "run-1") {
        db::Connection conn = db::init_db(path());
        session_id_ = db::create_session(conn, name, "http://api.local");
        for (const Phase& phase : phases) {
            db::insert_test_outcome(conn, session_id_,
                                    {.test_id = phase.test_id, .outcome = phase.outcome, .when_phase = phase.when,
                                     .duration_ms = phase.duration_ms, .longrepr = phase.longrepr});
        }
        std::int64_t seq = 0;
        for (const Call& call : calls) {
            db::insert_api_call(conn, session_id_, ++seq,
                                {.method = "GET", .host = "api.local", .path = call.path, .status_code = call.status,
                                 .test_id = call.test_id});
        }
    }
    std::filesystem::path path() const { return dir_.path() / "recordings.db"; }
    std::int64_t session_id() const { return session_id_; }
    // Reads the session without a spool folder, so the calls stay in the entries and can be
    // inspected there. Each use loads afresh and therefore carries its own generation time.
    RunReportData load() const {
        db::Connection conn = db::get_existing_connection(path());
        return _load_report_data(conn, session_id_);
    }

private:
    // Owns the folder that holds the database, so the fixture has to live as long as anything
    // opens its path.
    TempDir dir_;
    std::int64_t session_id_ = 0;
};

// Flattens the tests into one string so that order, anchors and totals are checked in a single
// comparison. One failed test gives test-0=m::b:failed:5ms:0; where the last number is the count
// of calls held in memory.
std::string ids_and_outcomes(const RunReportData& data) {
    std::string out;
    for (const TestEntry& test : data.tests) {
        out += fmt::format("{}={}:{}:{}ms:{};", test._anchor, test.test_id, test.outcome, test.duration_ms,
                           test.calls.size());
    }
    return out;
}

// Each case states rows in storage order and the tests in report order. Anchors are numbered after
// sorting: m::b is stored second, but as a failure it comes first and gets test-0.
TEST(RunPageData, GroupsOutcomesAndCallsIntoOrderedTests) {
    struct Case {
        std::string_view name;
        std::vector<Phase> phases;
        std::vector<Call> calls;
        std::string tests;  // anchor=id:outcome:duration:calls; in report order
        CallStats stats;
        OutcomeCounts counts;
    };
    // The four stats are total, bound and orphan calls, then tests with calls. In the ghost case
    // three calls are stored, two of them name a test and one has no id, which gives 3, 2, 1, 2.
    // In the phase case the durations add up as 1 + 10 + 0 = 11 ms. In the ordering case xfailed
    // is not a listed outcome, so y reads as passed, sorts after b and makes the passed count 3.
    const Case cases[] = {
        {"outcomes without calls",
         {{"m::a", "passed"}, {"m::b", "failed"}},
         {},
         "test-0=m::b:failed:5ms:0;test-1=m::a:passed:5ms:0;",
         {0, 0, 0, 0},
         {.passed = 1, .failed = 1}},
        {"calls without any test id make no tests",
         {},
         {{std::nullopt}, {std::string()}},
         "",
         {2, 0, 2, 0},
         {}},
        {"a call of a test without outcome rows is unknown, after skipped and before passed",
         {{"m::p", "passed"}, {"m::s", "skipped"}},
         {{"m::ghost"}, {"m::p"}, {std::nullopt}},
         "test-0=m::s:skipped:5ms:0;test-1=m::ghost:unknown:0ms:1;test-2=m::p:passed:5ms:1;",
         {3, 2, 1, 2},
         {.passed = 1, .skipped = 1, .unknown = 1}},
        {"phases add durations, a missing one counting 0; worst phase wins",
         {{"m::t", "passed", "setup", 1}, {"m::t", "failed", "call", 10}, {"m::t", "error", "teardown", std::nullopt}},
         {},
         "test-0=m::t:error:11ms:0;",
         {0, 0, 0, 0},
         {.error = 1}},
        {"ordering by outcome rank, then id by code point (upper case first)",
         {{"b", "passed"}, {"B", "passed"}, {"a", "error"}, {"z", "failed"}, {"y", "xfailed"}},
         {},
         "test-0=a:error:5ms:0;test-1=z:failed:5ms:0;test-2=B:passed:5ms:0;test-3=b:passed:5ms:0;"
         "test-4=y:passed:5ms:0;",
         {0, 0, 0, 0},
         {.passed = 3, .failed = 1, .error = 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ReportDb fixture(c.phases, c.calls);
        const RunReportData data = fixture.load();
        // Covers order, anchor, outcome, duration and number of calls in one go; the checks that
        // follow cover the totals kept beside the list.
        EXPECT_EQ(ids_and_outcomes(data), c.tests);
        EXPECT_EQ(data.stats.total_calls, c.stats.total_calls);
        EXPECT_EQ(data.stats.bound_calls, c.stats.bound_calls);
        EXPECT_EQ(data.stats.orphan_calls, c.stats.orphan_calls);
        EXPECT_EQ(data.stats.tests_with_calls, c.stats.tests_with_calls);
        EXPECT_EQ(data.total_calls, c.stats.total_calls);
        EXPECT_EQ(data.total_tests, static_cast<std::int64_t>(data.tests.size()));
        EXPECT_EQ(data.counts.passed, c.counts.passed);
        EXPECT_EQ(data.counts.failed, c.counts.failed);
        EXPECT_EQ(data.counts.error, c.counts.error);
        EXPECT_EQ(data.counts.skipped, c.counts.skipped);
        EXPECT_EQ(data.counts.unknown, c.counts.unknown);
        EXPECT_EQ(data.session.name, "run-1");
        // The time itself changes from run to run, so its length stands in for its format.
        EXPECT_EQ(data.generated_at.size(), std::string("2026-01-01T00:00:00").size());
        // Loading a session does not compare it with a baseline, so neither a diff nor a diff
        // error may be set.
        EXPECT_FALSE(data.diff || data.diff_error);
    }
}

// Two calls of t are stored with a call of u between them, so grouping has to collect them without
// changing their order. The test u has no outcome row, becomes unknown and sorts before the passed
// t, which puts t at index 1.
TEST(RunPageData, CallsOfATestKeepRecordingOrder) {
    const ReportDb fixture({{"t", "passed"}}, {{"t", "/first"}, {"u", "/other"}, {"t", "/second"}});
    const RunReportData data = fixture.load();
    ASSERT_EQ(data.tests.size(), 2u);
    ASSERT_EQ(data.tests[1].test_id, "t");
    ASSERT_EQ(data.tests[1].calls.size(), 2u);
    EXPECT_EQ(data.tests[1].calls[0].path, "/first");
    EXPECT_EQ(data.tests[1].calls[1].path, "/second");
    EXPECT_EQ(data.tests[1].phases.size(), 1u);
}

// Loading turns calls into prepared panels, and this test holds those against panels rendered from
// complete rows. The two ways must agree to the byte, or a report would depend on how its calls
// were read.
TEST(RunPageData, CallsReadAsPanelsRenderAsTheCallsHeldWhole) {
    TempDir dir;
    const std::filesystem::path path = dir.path() / "recordings.db";
    std::int64_t session = 0;
    {
        db::Connection conn = db::init_db(path);
        session = db::create_session(conn, "run-1", "http://api.local");
        db::insert_test_outcome(conn, session, {.test_id = "t::a", .outcome = "failed", .when_phase = "call"});
        db::insert_test_outcome(conn, session, {.test_id = "t::b", .outcome = "passed", .when_phase = "call"});
        // A response of more than 6000 characters, so that a large body takes both ways as well as
        // the small ones.
        const Json big = Json{{"code", 0}, {"data", std::string(6000, 'x')}};
        const struct {
            std::optional<std::string> test_id;
            std::string method;
            std::string path;
            std::int64_t status;
            Json query;
            Json body;
            std::optional<std::string> body_text;
            // The mix covers a JSON body with a password, a token in a response, query parameters,
            // a form body held as text, a plain JSON string and a call with no bodies at all. The
            // orphan must appear in neither rendering, and t::c has no outcome row, so it is known
            // from its call alone.
            Json response;
        } calls[] = {
            {"t::a", "POST", "/api/login", 200, nullptr, Json{{"username", "u"}, {"password", "secret"}}, {},
             Json{{"token", "abcdefghijklmnopqrstuvwxyz0123456789"}}},
            {"t::a", "GET", "/api/items", 500, Json{{"page", "1"}}, nullptr, {}, big},
            {std::nullopt, "GET", "/api/orphan", 200, nullptr, nullptr, {}, nullptr},
            {"t::b", "PUT", "/api/items/7", 200, nullptr, nullptr, "name=a&token=b", Json("plain text")},
            {"t::c", "DELETE", "/api/items/7", 204, nullptr, nullptr, {}, nullptr},
        };
        std::int64_t seq = 0;
        for (const auto& c : calls) {
            db::insert_api_call(conn, session, ++seq,
                                {.method = c.method, .host = "api.local", .path = c.path, .status_code = c.status,
                                 .query_params = c.query,
                                 .request_content_type = c.body_text ? std::optional<std::string>(
                                                                           "application/x-www-form-urlencoded")
                                                                     : std::nullopt,
                                 .request_headers = Json{{"Authorization", "Bearer abc"}, {"Accept", "*/*"}},
                                 .request_body = c.body, .request_body_text = c.body_text,
                                 .response_body = c.response, .response_headers = Json{{"Set-Cookie", "s=1"}},
                                 .content_type = "application/json", .duration_ms = 12, .test_id = c.test_id});
        }
    }
    db::Connection conn = db::get_existing_connection(path);
    const RunReportData read = _load_report_data(conn, session);
    // The same tests with every call whole and no panels.
    RunReportData whole = read;
    const std::vector<db::ApiCallRow> rows = db::get_api_calls(conn, session);
    for (TestEntry& test : whole.tests) {
        // One panel for each call, in step with it. Both lists are then emptied, because panels
        // left behind could hide what the complete rows render to.
        EXPECT_EQ(test.call_panels.size(), test.calls.size());
        test.call_panels.clear();
        test.calls.clear();
        for (const db::ApiCallRow& row : rows) {
            // An empty optional never equals a string, so the orphan row joins no test.
            if (row.test_id == test.test_id) test.calls.push_back(row);
        }
    }
    // Stats and counts are passed along because the toolbar shows the counts and a test without
    // calls gets a hint chosen from the stats.
    EXPECT_EQ(_render_tests(read.tests, read.stats, read.counts), _render_tests(whole.tests, whole.stats, whole.counts));
    EXPECT_EQ(read.stats.total_calls, 5);
    EXPECT_EQ(read.stats.orphan_calls, 1);
}

// The fixture creates one session and no rows, and the load asks for an id it did not hand out.
// The exception is caught by hand because the message, with the id in it, is part of what is
// checked.
TEST(RunPageData, MissingSessionIsInvalidInput) {
    const ReportDb fixture({}, {});
    db::Connection conn = db::get_existing_connection(fixture.path());
    try {
        _load_report_data(conn, 42);
        // Reached when nothing was thrown; FAIL records the failure and leaves the test.
        FAIL() << "expected InvalidInput";
    } catch (const InvalidInput& e) {
        EXPECT_STREQ(e.what(), "session #42 not found in DB");
    }
}

// Builds a row with just the fields that the two pick functions are tested on. An empty when_phase
// keeps the set-up and teardown rules out of play: a failed row without a phase stays failed,
// while the same row marked setup or teardown becomes an error.
db::TestOutcomeRow row(std::string outcome, std::optional<std::string> longrepr = std::nullopt,
                       std::string when_phase = "") {
    return {.outcome = std::move(outcome), .when_phase = std::move(when_phase), .longrepr = std::move(longrepr)};
}

// Outcome and failure text are picked separately and may come from different rows. With a failed
// call and an errored teardown the outcome is error, as the worst one, but the text is that of the
// call, as the earliest failing phase that has any.
TEST(RunPageData, PicksOutcomeAndFailureText) {
    struct Case {
        std::string_view name;
        std::vector<db::TestOutcomeRow> phases;
        std::string outcome;
        std::optional<std::string> longrepr;
    };
    // The interruption case has a passed set-up and no call row, which reads as an error with a
    // made-up text. It needs the set-up to have passed: a failed or skipped one explains the
    // missing call by itself, so those two cases get no such text.
    const Case cases[] = {
        {"no rows", {}, "passed", std::nullopt},
        {"empty outcome reads passed", {row(""), row("passed")}, "passed", std::nullopt},
        {"skipped call", {row("passed"), row("skipped")}, "skipped", std::nullopt},
        {"an unlisted outcome never wins", {row("xfailed"), row("passed")}, "passed", std::nullopt},
        {"only unlisted outcomes", {row("xfailed")}, "passed", std::nullopt},
        {"failed teardown after a passing call", {row("passed"), row("passed"), row("failed", "td")}, "failed", "td"},
        {"error wins, text from the earliest failing phase",
         {row("passed"), row("failed", "call text"), row("error", "teardown text")}, "error", "call text"},
        {"a failing phase without text is passed over",
         {row("failed", ""), row("error", "later")}, "error", "later"},
        {"skipped text is never the failure text", {row("skipped", "why")}, "skipped", std::nullopt},
        // Counted as pytest counts them: a failing fixture (set-up or teardown) is an error.
        {"failed set-up is an error", {row("failed", "fixture", "setup")}, "error", "fixture"},
        {"failed teardown after a passing call is an error",
         {row("passed", std::nullopt, "setup"), row("passed", std::nullopt, "call"), row("failed", "td", "teardown")},
         "error", "td"},
        {"set-up stored, call never: interrupted",
         {row("passed", std::nullopt, "setup")}, "error",
         "interrupted: the test's call phase never ended (the run was stopped)"},
        {"failed set-up without text is no interruption", {row("failed", "", "setup")}, "error", std::nullopt},
        {"skipped at set-up is no interruption", {row("skipped", "why", "setup")}, "skipped", std::nullopt},
        {"failed call stays failed",
         {row("passed", std::nullopt, "setup"), row("failed", "assert", "call"), row("passed", std::nullopt, "teardown")},
         "failed", "assert"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(_pick_outcome(c.phases), c.outcome);
        EXPECT_EQ(_pick_longrepr(c.phases), c.longrepr);
    }
}

// The module is what stands before the first ::, so a class name in the middle is not part of it.
// An id without :: is its own module. An empty id gives (unknown), but ::x gives an empty module,
// because there the separator is found at position 0.
TEST(RunPageData, ModuleOfTestId) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"tests/test_a.py::TestX::test_y", "tests/test_a.py"},
        {"plain", "plain"},
        {"", "(unknown)"},
        {"::x", ""},
    };
    for (const auto& [id, module] : cases) {
        SCOPED_TRACE(id);
        EXPECT_EQ(_module_of(id), module);
    }
}

// Builds report data without a database and with fixed times, so the output can be compared
// literally. The list of tests stays empty: the summary works from counts and total_tests, and the
// caller has to make those two agree.
RunReportData data_with(OutcomeCounts counts, std::int64_t total_tests) {
    RunReportData data;
    data.session = {.id = 7, .name = "run-7", .base_url = "http://h", .created_at = "2026-01-02 03:04:05"};
    data.counts = counts;
    data.total_tests = total_tests;
    data.generated_at = "2026-01-02T03:04:06";
    return data;
}

// Fixes the exact text of the card. Three of four tests passed, so the bar gets segments of 75.00%
// and 25.00%; outcomes with a count of 0 get no segment, though the error and skip chips are still
// shown. The two lines of bare spaces are where the unknown and orphan chips would stand, so
// removing them from the template breaks this comparison.
TEST(RunPageSummary, RendersTheCardLineByLine) {
    RunReportData data = data_with({.passed = 3, .failed = 1}, 4);
    // The zone is printed after the generation time, while the creation time carries a fixed UTC.
    data.generated_zone = "UTC+08:00";
    data.total_calls = 9;
    data.stats = {.total_calls = 9, .bound_calls = 9, .tests_with_calls = 2};
    EXPECT_EQ(_render_summary(data),
              "\n<div class=\"card summary\">\n"
              "  <div class=\"row top\">\n"
              "    <div>\n"
              "      <div class=\"session-name\">run-7</div>\n"
              "      <div class=\"muted\">session #7 \u00b7 创建于 2026-01-02 03:04:05 UTC</div>\n"
              "      <div class=\"muted\">base URL: http://h</div>\n"
              "    </div>\n"
              "    <div class=\"muted right\">报告生成于 2026-01-02T03:04:06 UTC+08:00</div>\n"
              "  </div>\n"
              "  <div class=\"bar\"><span class=\"bar-seg pass\" style=\"width:75.00%\" title=\"pass 3\"></span>"
              "<span class=\"bar-seg fail\" style=\"width:25.00%\" title=\"fail 1\"></span></div>\n"
              "  <div class=\"counts\">\n"
              "    <span class=\"chip pass\">\u2713 3 通过</span>\n"
              "    <span class=\"chip fail\">\u2717 1 失败</span>\n"
              "    <span class=\"chip err\">\u26a0 0 错误</span>\n"
              "    <span class=\"chip skip\">\u2013 0 跳过</span>\n"
              "    \n"
              "    <span class=\"chip muted\">共 4 个用例</span>\n"
              "    <span class=\"chip muted\">9 条 HTTP 请求</span>\n"
              "    <span class=\"chip muted\" title=\"有 HTTP 请求关联的用例数 / 总用例数\">2/4 用例有请求</span>\n"
              "    \n"
              "  </div>\n"
              "</div>\n");
}

// Checks fragments instead of the whole card, one group for each unusual input.
TEST(RunPageSummary, EdgeCases) {
    struct Case {
        std::string_view name;
        RunReportData data;
        std::vector<std::string> expected;  // substrings of the card
    };
    // With no tests there is no total to divide by, so the bar becomes one segment of full width.
    // A missing base URL shows as a dash.
    RunReportData empty = data_with({}, 0);
    empty.session.base_url.reset();
    // One and two thirds round to 33.33% and 66.67%. Counts above 0 are also what makes the
    // unknown and orphan chips appear.
    RunReportData third = data_with({.passed = 1, .unknown = 2}, 3);
    third.stats.orphan_calls = 4;
    // The name holds all five characters that need escaping in HTML, both kinds of quote included.
    RunReportData nasty = data_with({}, 0);
    nasty.session.name = "<b>\"x'&";
    const Case cases[] = {
        {"no tests", empty,
         {R"(<div class="bar"><span class="bar-seg unk" style="width:100%"></span></div>)", "0/0 用例有请求",
          "base URL: \u2014</div>", "\u2713 0 通过"}},
        {"a third, unknown and orphan chips", third,
         {R"(style="width:33.33%" title="pass 1")", R"(style="width:66.67%" title="unk 2")",
          "    <span class=\"chip unk\">? 2 无 outcome</span>\n",
          "    <span class=\"chip warn\" title=\"录到了但没绑到任何用例,通常是用例代码绕过了 api_session fixture\">\u26a0 4 "
          "条孤立请求</span>\n"}},
        {"escaped name", nasty, {"<div class=\"session-name\">&lt;b&gt;&quot;x&#x27;&amp;</div>"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string card = _render_summary(c.data);
        // On failure the whole card is printed, as a missing piece alone would not show what was
        // rendered in its place.
        for (const std::string& piece : c.expected) EXPECT_NE(card.find(piece), std::string::npos) << piece << "\n" << card;
    }
}

TEST(RunPageShell, TemplateTitleAndDiffSection) {
    RunReportData data = data_with({}, 0);
    // Without a name, the title falls back to the session id, here 7.
    data.session.name = "";
    std::string page = _render_html(data);
    EXPECT_TRUE(page.starts_with("<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                                 "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">\n"
                                 "<title>brantiq report \u2014 7</title>\n<style>"))
        << page.substr(0, 300);
    EXPECT_TRUE(page.ends_with("</script>\n</body>\n</html>\n"));
    EXPECT_NE(page.find(std::string("</style>\n</head>\n<body>\n\n<div class=\"card summary\">")), std::string::npos);
    // Neither a diff nor a diff error is set yet, so neither card may take up space on the page.
    EXPECT_EQ(page.find("card diff"), std::string::npos);
    EXPECT_EQ(page.find("card warn"), std::string::npos);
    EXPECT_EQ(page.find("http://"), page.find("http://h"));  // nothing fetched from elsewhere
    EXPECT_EQ(page.find("src="), std::string::npos);

    data.session.name = "<x>";
    // A failed comparison does not stop the report: its message appears in a warning card between
    // the summary and the tests.
    data.diff_error = "Run session has no API calls; did the proxy recording actually start?";
    page = _render_html(data);
    EXPECT_NE(page.find("<title>brantiq report \u2014 &lt;x&gt;</title>"), std::string::npos);
    EXPECT_NE(page.find("\n<div class=\"card warn\">diff embedding failed: Run session has no API calls; did the proxy "
                        "recording actually start?</div>\n<div class=\"card tests\">"),
              std::string::npos);

    // The error from the step before is still set here. An empty object is a comparison without
    // findings, so the card says no issues.
    data.diff = Json::object();  // both: only the diff card
    page = _render_html(data);
    EXPECT_EQ(page.find("card warn"), std::string::npos);
    EXPECT_NE(page.find("<span class=\"chip muted\">no issues</span>"), std::string::npos);
}

// Feeds _render_diff hand-written comparison results, many with fields left out, and checks both
// what must appear in the card and what must not.
TEST(RunPageDiff, RendersIssuesAndMissingEndpoints) {
    struct Case {
        std::string_view name;
        std::string_view diff;
        std::vector<std::string> expected;
        std::vector<std::string> absent;
    };
    const std::string long_detail(250, 'd');
    // The doubled braces are literal ones for fmt; the single pair receives the long detail.
    const std::string with_long = fmt::format(
        R"({{"endpoints_with_issues": [{{"calls": [{{"method": "GET", "path": "/a", "status_code": 200, "issues": [
             {{"kind": "status_mismatch", "detail": "{}"}}]}}]}}]}})",
        long_detail);
    // A missing endpoint is no issue, so the chips no issues and missing_in_run can stand side by
    // side, and its 4 call(s) is the length of baseline_call_ids. Kinds are counted over all
    // endpoints and sorted by character, so the ? used for an absent kind comes before the
    // letters. A detail that is a string is shown as it is, other values as JSON, and both are
    // escaped afterwards.
    const Case cases[] = {
        {"nothing", R"({"baseline_session_id": 3, "run_session_id": 9})",
         {"\n<div class=\"card diff\">\n  <details>\n    <summary>\n"
          "      <span class=\"section-title\">与基线对比</span>\n"
          "      <span class=\"muted\">baseline #3 \u2194 run #9</span>\n"
          "      <span class=\"counts inline\"><span class=\"chip muted\">no issues</span></span>\n"
          "    </summary>\n    \n  </details>\n</div>\n"},
         {"<table"}},
        {"only missing", R"({"missing_in_run": [{"method": "DELETE", "path_template": "/x/{id}", "baseline_call_ids": [1, 2, 3, 4]}]})",
         {"<span class=\"chip muted\">no issues</span><span class=\"chip warn\">missing_in_run \u00b7 1</span>",
          "<table class=\"diff-table\"><thead><tr><th>method</th><th>path</th><th>status</th><th>issues</th></tr></thead>"
          "<tbody><tr class=\"missing\"><td><code>DELETE</code></td><td><code>/x/{id}</code></td>"
          "<td colspan=\"2\">baseline-only (4 call(s))</td></tr></tbody></table>"},
         {}},
        {"kinds counted and sorted, empty issue lists skipped",
         R"({"endpoints_with_issues": [
              {"calls": [{"method": "POST", "path": "/p", "status_code": 500, "issues": [
                  {"kind": "status_mismatch", "detail": "run=500 baseline=200"},
                  {"kind": "code_mismatch", "detail": ["a", 1]},
                  {"kind": "status_mismatch", "detail": {"k": "<v>"}}]},
                 {"method": "GET", "path": "/clean", "status_code": 200, "issues": []}]},
              {"calls": [{"method": "GET", "path": "/q", "status_code": 200, "issues": [{"detail": "no kind"}]}]}]})",
         {"<span class=\"chip warn\">? \u00b7 1</span><span class=\"chip warn\">code_mismatch \u00b7 1</span>"
          "<span class=\"chip warn\">status_mismatch \u00b7 2</span>",
          "<tr><td><code>POST</code></td><td><code>/p</code></td><td>500</td><td><ul class=\"issues\">"
          "<li><strong>status_mismatch</strong>: <code>run=500 baseline=200</code></li>"
          "<li><strong>code_mismatch</strong>: <code>[&quot;a&quot;, 1]</code></li>"
          "<li><strong>status_mismatch</strong>: <code>{&quot;k&quot;: &quot;&lt;v&gt;&quot;}</code></li></ul></td></tr>"},
         {"/clean"}},
        {"long detail shortened", with_long, {std::string(200, 'd') + "\u2026</code>"}, {std::string(201, 'd')}},
        {"header values of sensitive names masked",
         R"({"endpoints_with_issues": [{"calls": [{"method": "GET", "path": "/a", "status_code": 200, "issues": [
             {"kind": "header_value_mismatch", "detail": [
                 {"name": "x-session-id", "baseline_value": "base-secret", "run_value": "run-secret-value-long"},
                 {"name": "x-tenant", "baseline_value": "t1", "run_value": "t2"}]}]}]}]})",
         {"&quot;x-session-id&quot;, &quot;baseline_value&quot;: &quot;***&quot;, &quot;run_value&quot;: &quot;run-***&quot;",
          "&quot;baseline_value&quot;: &quot;t1&quot;"},
         {"base-secret", "run-secret-value-long"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The input is parsed from text, so a typing error in a case surfaces as a parse error and
        // not as a missing piece.
        const std::string card = _render_diff(json_text::loads(c.diff));
        for (const std::string& piece : c.expected) EXPECT_NE(card.find(piece), std::string::npos) << piece << "\n" << card;
        for (const std::string& piece : c.absent) EXPECT_EQ(card.find(piece), std::string::npos) << piece;
    }
}

// Leaves anchor, duration and failure text at their defaults, so cards rendered from it have an
// empty id attribute and show 0 ms.
TestEntry entry(std::string id, std::string outcome, std::vector<db::ApiCallRow> calls = {}) {
    return {.test_id = std::move(id), .outcome = std::move(outcome), .calls = std::move(calls)};
}

// Modules are ranked by their worst test and then by how many tests did not pass. C and B both
// contain a failure, but C also has a skipped test, two against one, and goes first. Input order
// does not survive inside a module either: C::2 is given before C::1 and comes out after it.
TEST(RunPageTests, OrdersModulesWorstFirst) {
    const std::vector<TestEntry> tests = {
        entry("A::1", "passed"), entry("A::2", "passed"), entry("B::1", "failed"), entry("B::2", "passed"),
        entry("C::2", "skipped"), entry("C::1", "failed"), entry("D::b", "passed"), entry("D::a", "unknown"),
        entry("E::x", "passed"), entry("E::e", "error"), entry("", "passed")};
    const std::string section = _render_tests(tests, {}, {});
    std::vector<std::string> order;
    // Walks through the section by a marker string and cuts out the text up to the next tag. The
    // names lack their module prefix, so several modules yield 1 and 2; the second loop reads the
    // module names to tell them apart.
    for (std::size_t pos = section.find("class=\"test-name\">"); pos != std::string::npos;
         pos = section.find("class=\"test-name\">", pos + 1)) {
        const std::size_t start = pos + std::string_view("class=\"test-name\">").size();
        order.push_back(section.substr(start, section.find('<', start) - start));
    }
    // E (error) first; C and B share rank 1, C has more non-passing tests; D (unknown) then the
    // passing modules by name, "(unknown)" before "A".
    EXPECT_EQ(order, (std::vector<std::string>{"e", "x", "1", "2", "1", "2", "a", "b", "", "1", "2"}));
    // The same walk over the module headings. An opening parenthesis sorts before the letters,
    // which puts (unknown) ahead of A.
    std::vector<std::string> modules;
    for (std::size_t pos = section.find("<div class=\"module-name\">"); pos != std::string::npos;
         pos = section.find("<div class=\"module-name\">", pos + 1)) {
        const std::size_t start = pos + std::string_view("<div class=\"module-name\">").size();
        modules.push_back(section.substr(start, section.find('<', start) - start));
    }
    EXPECT_EQ(modules, (std::vector<std::string>{"E", "C", "B", "D", "(unknown)", "A"}));
}

// With no tests, the toolbar is still rendered and a notice takes the place of the list. Three
// filter buttons carry counts, and these come from the counts argument and not from the list.
TEST(RunPageTests, EmptyListHasToolbarAndNotice) {
    EXPECT_EQ(_render_tests({}, {}, {}),
              "<div class=\"card tests\">\n"
              "<div class=\"row top\"><div class=\"section-title\">用例结果</div>\n"
              "<div class=\"toolbar\">\n"
              "  <input type=\"search\" id=\"search-input\" class=\"search-input\"\n"
              "         placeholder=\"搜索用例名 / 接口路径 / 状态码\u2026\" autocomplete=\"off\" />\n"
              "  <div class=\"filter-btns\">\n"
              "    <button type=\"button\" class=\"filter-btn active\" data-filter=\"all\">全部</button>\n"
              "    <button type=\"button\" class=\"filter-btn\" data-filter=\"fail\">失败 0</button>\n"
              "    <button type=\"button\" class=\"filter-btn\" data-filter=\"pass\">通过 0</button>\n"
              "    <button type=\"button\" class=\"filter-btn\" data-filter=\"skip\">跳过 0</button>\n"
              "  </div>\n"
              "</div>\n"
              "</div>\n"
              "<div class=\"muted\">本次 session 没有任何用例记录。请确认 env.yaml 里 <code>record.enabled: true</code>,"
              "并已跑过 pytest。</div>\n"
              "</div>");
    // The failure button adds errors to failures, 2 + 1 = 3. The nine unknown tests appear in none
    // of the counts, since no button exists for them.
    const std::string toolbar = _render_test_toolbar({.passed = 4, .failed = 2, .error = 1, .skipped = 3, .unknown = 9});
    EXPECT_NE(toolbar.find(">失败 3</button>"), std::string::npos);
    EXPECT_NE(toolbar.find(">通过 4</button>"), std::string::npos);
    EXPECT_NE(toolbar.find(">跳过 3</button>"), std::string::npos);
}

// A call with the least that a panel needs. Duration stays 0, and there are no headers or bodies
// unless the test sets them.
db::ApiCallRow api_call(std::string method, std::string path, std::int64_t status) {
    return {.method = std::move(method), .host = "h", .path = std::move(path), .status_code = status};
}

// Starts with a failed test that has one call and a failure text, checked from its opening tag up
// to its first panel. The visible name drops the module but keeps the class, and the search text
// is the whole id in lower case, followed by method, path and status.
TEST(RunPageTests, RendersOneCard) {
    TestEntry failed = entry("tests/t.py::Cls::test_<b>", "failed", {api_call("POST", "/API/Users", 404)});
    failed.duration_ms = 12;
    failed.longrepr = "assert 1 == 2 & <pre>";
    failed._anchor = "test-0";
    const std::string card = _render_test(failed, {});
    EXPECT_TRUE(card.starts_with("\n<details class=\"test fail\" id=\"test-0\"\n"
                                 "         data-outcome=\"failed\" data-search=\"tests/t.py::cls::test_&lt;b&gt; post "
                                 "/api/users 404\" open>\n"
                                 "  <summary>\n"
                                 "    <span class=\"icon fail\">\u2717</span>\n"
                                 "    <span class=\"test-name\">Cls::test_&lt;b&gt;</span>\n"
                                 "    <span class=\"meta\">1 条请求 \u00b7 12 ms</span>\n"
                                 "  </summary>\n"
                                 "  <div class=\"test-body\">\n"
                                 "    <pre class=\"longrepr\">assert 1 == 2 &amp; &lt;pre&gt;</pre>\n"
                                 "    <div class=\"calls\">\n<details class=\"call s4xx\">"))
        << card;
    EXPECT_TRUE(card.ends_with("</details>\n</div>\n  </div>\n</details>\n"));

    // Here the tests have no calls and no failure text. Each expected head ends with the closing
    // bracket, so it also settles whether open is present: failed and error cards start unfolded,
    // the others folded.
    struct Case {
        std::string outcome;
        std::string head;
    };
    const Case cases[] = {
        {"error", "<details class=\"test err\" id=\"\"\n         data-outcome=\"error\" data-search=\"x\" open>"},
        {"passed", "<details class=\"test pass\" id=\"\"\n         data-outcome=\"passed\" data-search=\"x\">"},
        {"skipped", "<details class=\"test skip\" id=\"\"\n         data-outcome=\"skipped\" data-search=\"x\">"},
        {"unknown", "<details class=\"test unk\" id=\"\"\n         data-outcome=\"unknown\" data-search=\"x\">"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outcome);
        const std::string plain = _render_test(entry("x", c.outcome), {});
        EXPECT_NE(plain.find(c.head), std::string::npos) << plain;
        EXPECT_NE(plain.find("<span class=\"meta\">0 条请求 \u00b7 0 ms</span>"), std::string::npos);
        // A missing failure text leaves a line of four spaces, and the hint for a test without
        // calls stands where its panels would be.
        EXPECT_NE(plain.find("  <div class=\"test-body\">\n    \n    <div class=\"calls\"><div class=\"empty-calls\">"),
                  std::string::npos);
    }
    EXPECT_NE(_render_test(entry("x", "unknown"), {}).find("<span class=\"icon unk\">?</span>"), std::string::npos);
}

// Parts are joined by single spaces even when they are empty. The second call has no method and no
// path, so three spaces stand between 201 and 200.
TEST(RunPageTests, SearchBlob) {
    db::ApiCallRow bare;
    bare.status_code = 200;
    EXPECT_EQ(_test_search_blob(entry("M::Test", "passed", {api_call("GET", "/A", 201), bare})),
              "m::test get /a 201   200");
    EXPECT_EQ(_test_search_blob(entry("", "passed")), "");
}

// When a test has no calls, the stats of the whole run decide which explanation it gets. The
// second argument of _render_test is there for this.
TEST(RunPageCalls, EmptyCallsHintFollowsTheRunStatistics) {
    struct Case {
        std::string_view name;
        CallStats stats;
        std::string_view start;
    };
    // With total equal to orphans, 12 and 12, no call reached a test. With 4 tests having calls,
    // the run as a whole worked and this one test is the exception. If bound calls are reported
    // but no test has any, the numbers contradict each other and the general text is used, as it
    // is when 12 calls are neither bound nor orphaned.
    const Case cases[] = {
        {"nothing recorded", {}, "<div class=\"empty-hint\">本次 run 整轮一条请求都没录到。"},
        {"all orphans", {.total_calls = 12, .bound_calls = 0, .orphan_calls = 12},
         "<div class=\"empty-hint\">本次 run 录到了 <b>12</b> 条请求,但都没绑到任何用例"},
        {"no orphans, nothing bound", {.total_calls = 12}, "<div class=\"empty-hint\">无法确切定位原因。"},
        {"only this test", {.total_calls = 12, .bound_calls = 9, .orphan_calls = 3, .tests_with_calls = 4},
         "<div class=\"empty-hint\">本次 run 录到 <b>12</b> 条请求,其中 <b>4</b> 个用例正常关联到了请求,**唯独这一条没有**。"},
        {"contradicting", {.total_calls = 12, .bound_calls = 9}, "<div class=\"empty-hint\">无法确切定位原因。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string hint = _empty_calls_hint(c.stats);
        const std::string head = "<div class=\"empty-calls\"><div class=\"empty-title\">该用例下没有录到任何 HTTP 请求</div>";
        // The explanation must follow the title directly, so a hint of another kind cannot slip in
        // before it.
        EXPECT_TRUE(hint.starts_with(head + std::string(c.start))) << hint;
        EXPECT_TRUE(hint.ends_with("</li></ul></div>")) << hint;
    }
}

// Method and status also choose the colours through classes: GET gives m-get and 404 gives s4xx.
// Path and body contain markup, which must arrive as text; an unescaped closing pre tag in a body
// would end the pane and let the script run.
TEST(RunPageCalls, RendersOnePanel) {
    db::ApiCallRow call = api_call("GET", "/a?<x>&y", 404);
    call.response_body_text = "</pre><script>alert(1)</script>";
    const std::string panel = _render_call(call);
    EXPECT_TRUE(panel.starts_with("\n<details class=\"call s4xx\">\n  <summary>\n"
                                  "    <span class=\"method m-get\">GET</span>\n"
                                  "    <span class=\"path\">/a?&lt;x&gt;&amp;y</span>\n"
                                  "    <span class=\"status s4xx\">404</span>\n"
                                  "    <span class=\"meta\">0 ms</span>\n  </summary>\n"
                                  "  <div class=\"call-body raw-panes\">\n    <div class=\"pane req\">\n"
                                  "      <div class=\"pane-label\">请求 Request</div>\n"
                                  "      <pre class=\"raw\">GET /a?&lt;x&gt;&amp;y HTTP/1.1\nHost: h\n\n</pre>\n"
                                  "    </div>\n    <div class=\"pane rsp\">\n"
                                  "      <div class=\"pane-label\">响应 Response</div>\n"
                                  "      <pre class=\"raw\">HTTP/1.1 404 Not Found\n\n&lt;/pre&gt;&lt;script&gt;"))
        << panel;
    EXPECT_TRUE(panel.ends_with("</pre>\n    </div>\n  </div>\n</details>\n"));
    // A panel starts folded, even for an error status. The check searches the whole panel, so the
    // data of this call must not contain the word open.
    EXPECT_EQ(panel.find("open"), std::string::npos);

    // A row with nothing but a duration still renders. The empty method leaves the class as a bare
    // m-, and status 0 falls into no status group and gets unk.
    db::ApiCallRow bare;
    bare.duration_ms = 7;
    const std::string bare_panel = _render_call(bare);
    EXPECT_NE(bare_panel.find("<span class=\"method m-\"></span>"), std::string::npos);
    EXPECT_NE(bare_panel.find("<span class=\"status unk\">0</span>"), std::string::npos);
    EXPECT_NE(bare_panel.find("<span class=\"meta\">7 ms</span>"), std::string::npos);
}

// One bad row must not cost the reader the whole report. When the request cannot be rebuilt, a
// warning replaces it and the response is still shown; still_shown holds a piece that has to
// survive.
TEST(RunPageCalls, MalformedRowWarnsInItsOwnPanel) {
    struct Case {
        std::string_view name;
        db::ApiCallRow call;
        std::string warning;
        std::string still_shown;
    };
    db::ApiCallRow bad_headers = api_call("GET", "/h", 200);
    // Item numbers in the warnings count from 1, so the entry at index 1 is reported as item 2.
    // The first entry is valid, which shows that the position is really tracked.
    bad_headers.request_headers = json_text::loads(R"([["Accept", "a"], ["only-a-name"]])");
    bad_headers.response_body_text = "fine";
    db::ApiCallRow bad_query = api_call("GET", "/q", 200);
    bad_query.query_params = json_text::loads(R"([["a", "1"], "b"])");
    db::ApiCallRow bad_bytes = api_call("GET", "/b", 200);
    // Neither byte can occur in UTF-8, so each is replaced by its own character and the text
    // around them stays.
    bad_bytes.response_body_text = std::string("ok \xff\xfe end");
    const Case cases[] = {
        {"header item", bad_headers, "\u26a0 request not shown: header item 2 is not a [name, value] pair", "\n\nfine</pre>"},
        {"query item", bad_query, "\u26a0 request not shown: query item 2 is not a [name, value] pair",
         "HTTP/1.1 200 OK"},
        {"undecodable body", bad_bytes, "\u26a0 response holds bytes that are not UTF-8, shown as \ufffd",
         "ok \ufffd\ufffd end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string panel = _render_call(c.call);
        // The warning stands between the summary and the body, inside the panel of the call it
        // concerns.
        EXPECT_NE(panel.find("  </summary>\n  <div class=\"call-warn\">" + c.warning + "</div>\n  <div class=\"call-body"),
                  std::string::npos)
            << panel;
        EXPECT_NE(panel.find(c.still_shown), std::string::npos) << panel;
    }
}

// Works on paths alone; the folder sub is never created. In file names, characters such as space,
// slash and colon turn into underscores, so a name cannot lead into another folder, while dots,
// dashes and letters outside ASCII are kept. An empty name falls back to the session id.
TEST(RunPageOutput, DefaultPathBesideTheDatabase) {
    TempDir dir;
    const std::filesystem::path db_path = dir.path() / "sub" / "recordings.db";
    struct Case {
        std::string name;
        std::int64_t id;
        std::string file;
    };
    const Case cases[] = {
        {"run-7", 1, "report-run-7.html"},
        {"a b/c:d", 1, "report-a_b_c_d.html"},
        {"运行-é.x_1", 1, "report-运行-é.x_1.html"},
        {"", 12, "report-session-12.html"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunReportData data;
        data.session.name = c.name;
        data.session.id = c.id;
        EXPECT_EQ(_default_output_path(db_path, data), dir.path() / "sub" / c.file);
    }
    // The settings are looked for beside the folder of the database: two levels up from the file,
    // then api_tests/env.yaml.
    EXPECT_EQ(_contract_settings_path(dir.path() / ".brantiq" / "recordings.db"), dir.path() / "api_tests" / "env.yaml");
}

TEST(RunPageOutput, WritesThePageAsRenderedWithForeignBytesReplaced) {
    // Rows of a foreign writer: bytes that are not UTF-8 in test ids, failure texts and the
    // session name, some cut inside a character. The file is the page rendered whole, then decoded.
    const std::string cut = std::string("失败").substr(0, 4);
    // The broken bytes sit at the end of ids, texts and the session name, so markup follows them
    // directly in the page. That is where decoding must not swallow a character of the next tag.
    const ReportDb db({{.test_id = "tests/test_a.py::test_\xff", .outcome = "failed", .longrepr = "boom " + cut},
                       {.test_id = "tests/test_b.py::test_" + cut, .outcome = "passed"},
                       {.test_id = "tests/test_b.py::test_ok", .outcome = "error", .longrepr = std::string("\xe8")}},
                      {{.test_id = "tests/test_a.py::test_\xff"}, {.test_id = "tests/test_b.py::test_ok", .path = "/api/y"}},
                      "run-\xc3");
    const std::filesystem::path output = db.path().parent_path() / "page.html";
    ASSERT_EQ(generate_report(db.path(), db.session_id(), {.output_path = output}), output);
    const std::string whole = _render_html(db.load());
    // Guards the test itself: if the rendered page were valid already, decoding would change
    // nothing and the comparison would prove little.
    ASSERT_FALSE(text::is_valid_utf8(whole));
    // The generation time is the one difference between two renderings.
    const auto untimed = [](std::string page) {
        // A d in the shape stands for a digit and any other character for itself. The creation
        // time has a space instead of the T and is left alone, which is fine because both pages
        // read it from the same row.
        constexpr std::string_view SHAPE = "dddd-dd-ddTdd:dd:dd";
        // Adding to the position, instead of subtracting from the size, keeps the unsigned
        // arithmetic from wrapping on a page shorter than the shape. The size is read anew on each
        // round because a replacement shortens the page.
        for (std::size_t at = 0; at + SHAPE.size() <= page.size(); ++at) {
            const bool is_time = std::equal(SHAPE.begin(), SHAPE.end(), page.begin() + static_cast<std::ptrdiff_t>(at),
                                            [](char shape, char c) { return shape == 'd' ? std::isdigit(static_cast<unsigned char>(c)) != 0 : shape == c; });
            if (is_time) page.replace(at, SHAPE.size(), "T");
        }
        return page;
    };
    // The file is compared with the whole page decoded in one go, so writing it in parts must not
    // change how a broken sequence is replaced.
    EXPECT_EQ(untimed(files::read_bytes(output)), untimed(text::decode_lossy(whole)));
}

}  // namespace
}  // namespace vexlorin::run_page
