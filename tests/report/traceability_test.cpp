/*
 * Checks how requirement ids in intent documents are joined to the test cases that claim to cover
 * them. The tests write small project trees into temporary directories: intent files supply ids
 * and texts, while ui_results.json and api_results.json supply cases with their covers lists.
 * build_model combines both into rows for referenced ids and a separate uncovered list. Layer
 * status and summaries are tested without files, on rows and JSON payloads built in memory.
 */
#include "report/traceability.hpp"

#include "core/errors.hpp"
#include "report/intent_sample.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vexlorin::traceability {
namespace {

using testing::sample_intent;
using testing::TempDir;

// Both arguments are spliced in as raw JSON: cases is a comma-separated run of objects without
// brackets, totals a whole object. Nothing is escaped or validated.
std::string results(const std::string& cases, const std::string& totals = "{}") {
    return "{\"schema\": \"vexlorin.results/v1\", \"finished\": \"2026-06-22T09:32:04\", \"totals\": " + totals +
           ", \"cases\": [" + cases + "]}";
}

// covers is raw JSON rather than a quoted string, so a caller can pass a list or null.
std::string result_case(const std::string& nodeid, const std::string& outcome, const std::string& covers) {
    return "{\"nodeid\": \"" + nodeid + "\", \"outcome\": \"" + outcome + "\", \"duration\": 0.5, \"covers\": " + covers +
           "}";
}

std::vector<std::string> ids(const std::vector<RequirementRow>& rows) {
    std::vector<std::string> out;
    for (const RequirementRow& row : rows) out.push_back(row.req_id);
    return out;
}

// The files are written out of path order, so the result can't simply mirror creation order. The a
// document supplies the text of REQ-001, ahead of b and the specs folder. Broken front matter in c
// contributes nothing but doesn't stop the scan, and notes.md is ignored because of its file name.
TEST(Requirements, FirstDefinitionWinsInDirectoryThenPathOrder) {
    TempDir dir;
    dir.write("requirements/b/test.intent.md", sample_intent("- REQ-001: 第二份\n- REQ-004: 只在 b\n"));
    dir.write("requirements/a/test.intent.md", sample_intent("- REQ-001: 下单成功\n  - REQ-002 : 库存不足提示\n- REQ-03: 不算\n"));
    dir.write("requirements/c/test.intent.md", "---\nschema: [broken\n---\n## 来源需求\n- REQ-009: 不该出现\n");
    dir.write("requirements/c/notes.md", sample_intent("- REQ-010: 文件名不对\n"));
    dir.write("webui_tests/specs/x/test.intent.md", sample_intent("- REQ-001: UI 描述\n- REQ-003: 支付\n"));
    // REQ-004 precedes REQ-003 because requirements is read before webui_tests/specs. The indented
    // REQ-002 with a space before its colon is accepted, while the two-digit REQ-03 is not.
    const Catalogue expected = {
        {"REQ-001", "下单成功"}, {"REQ-002", "库存不足提示"}, {"REQ-004", "只在 b"}, {"REQ-003", "支付"}};
    EXPECT_EQ(collect_requirements(dir.path()), expected);

    // A specs folder that links into requirements adds no document twice.
    TempDir linked;
    linked.write("requirements/a/test.intent.md", sample_intent("- REQ-005: 一次\n"));
    std::filesystem::create_directories(linked.path() / "webui_tests");
    // The parent webui_tests has to exist first, but specs must not, since creating a symlink over
    // an existing path fails.
    std::filesystem::create_directory_symlink(linked.path() / "requirements", linked.path() / "webui_tests" / "specs");
    EXPECT_EQ(collect_requirements(linked.path()), (Catalogue{{"REQ-005", "一次"}}));

    // Having neither source folder is a valid state that gives an empty catalogue, not an error.
    TempDir empty;
    EXPECT_TRUE(collect_requirements(empty.path()).empty());
}

TEST(Model, RowsUncoveredAndCasesPerLayer) {
    TempDir dir;
    // REQ-9 is dropped as a definition, so it shows up in neither rows nor uncovered below.
    // REQ-003 is valid but no case names it.
    dir.write("requirements/test.intent.md", sample_intent("- REQ-001: 下单\n- REQ-002: 取消\n- REQ-9: 非法编号\n- REQ-003: 退款\n"));
    // ui::c has null covers and ui::d has no covers key; both are tolerated and link to nothing.
    dir.write("run/ui_results.json",
              results(result_case("ui::a", "passed", "[\"REQ-001\", \"REQ-010\"]") + ", " +
                      result_case("ui::b", "failed", "[\"REQ-001\", \"REQ-001\"]") + ", " +
                      result_case("ui::c", "passed", "null") + ", {\"nodeid\": \"ui::d\", \"outcome\": \"passed\"}"));
    dir.write("run/api_results.json", results(result_case("api::x", "skipped", "[\"REQ-002\"]")));
    const TraceabilityModel model = build_model(dir.path(), dir.path() / "run");

    // REQ-010 gets a row purely because ui::a names it; being referenced is enough, being defined
    // is not required.
    EXPECT_EQ(ids(model.rows), (std::vector<std::string>{"REQ-001", "REQ-002", "REQ-010"}));
    EXPECT_EQ(ids(model.uncovered), (std::vector<std::string>{"REQ-003"}));
    ASSERT_EQ(model.results.size(), 2u);
    EXPECT_EQ(model.results[0].first, "ui");
    EXPECT_EQ(model.results[1].first, "api");

    const RequirementRow& first = model.rows[0];
    EXPECT_EQ(first.text, "下单");
    ASSERT_EQ(first.layer_cases("ui").size(), 3u);  // ui::b names it twice
    EXPECT_EQ(first.layer_cases("ui")[0]["nodeid"], "ui::a");
    EXPECT_EQ(first.layer_cases("ui")[1]["nodeid"], "ui::b");
    // One failed case outweighs the pass from ui::a.
    EXPECT_EQ(first.layer_status("ui"), "fail");
    EXPECT_EQ(first.layer_status("api"), "none");
    EXPECT_EQ(model.rows[1].layer_status("api"), "skip");

    const RequirementRow& undefined = model.rows[2];
    EXPECT_FALSE(undefined.defined);
    EXPECT_EQ(undefined.text, "（marker 引用，intent 未定义）");
    // The count equals the number of rows, so the skipped REQ-002 and the undefined REQ-010 are
    // included.
    EXPECT_EQ(model.covered_rows().size(), 3u);
    // An unknown layer name throws instead of reading as "none", which is reserved for a known
    // layer without cases.
    EXPECT_THROW(first.layer_status("web"), InvalidInput);
}

TEST(Model, WithoutResultsEveryRequirementIsUncovered) {
    TempDir dir;
    dir.write("requirements/test.intent.md", sample_intent("- REQ-002: 取消\n- REQ-001: 下单\n"));
    // An empty run folder and one that doesn't exist must give the same result; missing-run is
    // never created.
    for (const char* runs : {"run", "missing-run"}) {
        SCOPED_TRACE(runs);
        std::filesystem::create_directories(dir.path() / "run");
        const TraceabilityModel model = build_model(dir.path(), dir.path() / runs);
        EXPECT_TRUE(model.results.empty());
        EXPECT_TRUE(model.rows.empty());
        // The intent lists REQ-002 first, so this also pins sorting by id.
        EXPECT_EQ(ids(model.uncovered), (std::vector<std::string>{"REQ-001", "REQ-002"}));
    }
    // Text order, not numeric order.
    dir.write("run/api_results.json", results(result_case("a", "passed", "[\"REQ-9\", \"REQ-10\"]")));
    // "REQ-10" sorts first because '1' is less than '9'. Ids taken from results also keep a short
    // form such as REQ-9, which is refused as a definition.
    EXPECT_EQ(ids(build_model(dir.path(), dir.path() / "run").rows), (std::vector<std::string>{"REQ-10", "REQ-9"}));
}

TEST(Model, LayerStatus) {
    struct Case {
        const char* name;
        std::vector<const char*> outcomes;
        const char* status;
    };
    // The table pins the precedence: an outcome other than passed or skipped gives fail, otherwise
    // one pass is enough for pass, and skip needs skipped cases alone.
    const Case cases[] = {
        {"no case", {}, "none"},
        {"passed and skipped", {"passed", "skipped"}, "pass"},
        {"all skipped", {"skipped", "skipped"}, "skip"},
        {"passed and error", {"passed", "error"}, "fail"},
        {"passed and an unknown outcome", {"passed", "xpassed"}, "fail"},
        // A case marked as never run is not a pass, whatever word marks it.
        {"collected, never run", {"not run"}, "fail"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RequirementRow row{.req_id = "REQ-001"};
        // Slot 1 of cases belongs to api and slot 0 to ui, so filling slot 1 must leave the ui
        // status at "none".
        for (const char* outcome : c.outcomes) row.cases[1].second.push_back(Json{{"outcome", outcome}});
        EXPECT_EQ(row.layer_status("api"), c.status);
        EXPECT_EQ(row.layer_status("ui"), "none");
    }
    RequirementRow no_outcome{.req_id = "REQ-001"};
    no_outcome.cases[0].second.push_back(Json{{"nodeid", "t"}});
    // A case without an outcome key is an error rather than a silent pass or fail.
    EXPECT_THROW(no_outcome.layer_status("ui"), InvalidInput);
}

TEST(Model, CasesThatNeverRanAreNeverPassed) {
    // A collector may leave such cases out or give them an outcome that is not "passed".
    TempDir dir;
    dir.write("requirements/test.intent.md", sample_intent("- REQ-001: 下单\n- REQ-002: 取消\n"));
    dir.write("run/api_results.json",
              results(result_case("api::ran", "passed", "[\"REQ-001\"]") + ", " +
                      result_case("api::deselected", "not run", "[\"REQ-002\"]")));
    const TraceabilityModel model = build_model(dir.path(), dir.path() / "run");
    ASSERT_EQ(ids(model.rows), (std::vector<std::string>{"REQ-001", "REQ-002"}));
    EXPECT_EQ(model.rows[0].layer_status("api"), "pass");
    EXPECT_NE(model.rows[1].layer_status("api"), "pass");

    // This overwrites the earlier results file. With its only case gone, REQ-002 moves from rows
    // to uncovered.
    dir.write("run/api_results.json", results(result_case("api::ran", "passed", "[\"REQ-001\"]")));
    const TraceabilityModel dropped = build_model(dir.path(), dir.path() / "run");
    EXPECT_EQ(ids(dropped.uncovered), (std::vector<std::string>{"REQ-002"}));
}

TEST(Model, UnreadableResultsFailTheBuild) {
    struct Case {
        const char* name;
        std::string content;
        std::string message;  // after the file's path
    };
    // Cutting at 20 characters leaves {"schema": "vexlorin, which ends inside a string. The byte
    // 0xff can't occur in valid UTF-8.
    const Case cases[] = {
        {"byte-order mark", "\xEF\xBB\xBF" + results(""), ": Unexpected UTF-8 BOM (decode using utf-8-sig)"},
        {"truncated", results("").substr(0, 20), ": Invalid JSON"},
        {"not UTF-8", "{\"a\": \"\xff\"}", ": invalid UTF-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto file = dir.write("run/ui_results.json", c.content);
        try {
            build_model(dir.path(), dir.path() / "run");
            ADD_FAILURE() << "no error";
        } catch (const InvalidInput& error) {
            // rfind with position 0 returns 0 only when the message starts with the given text, so
            // parser detail may follow it.
            EXPECT_EQ(std::string(error.what()).rfind(file.string() + c.message, 0), 0u) << error.what();
        }
    }
    // These inputs parse as JSON but have the wrong structure. Their messages are compared whole
    // and carry the bare file name, unlike the full path expected above.
    const std::pair<const char*, const char*> shapes[] = {
        {"[1, 2]", "ui_results.json: not a JSON object"},
        {"{\"cases\": [1]}", "ui_results.json: a case is not an object"},
        {"{\"cases\": {}}", "ui_results.json: cases is not a list"},
    };
    for (const auto& [content, message] : shapes) {
        SCOPED_TRACE(content);
        TempDir dir;
        dir.write("run/ui_results.json", content);
        try {
            build_model(dir.path(), dir.path() / "run");
            ADD_FAILURE() << "no error";
        } catch (const InvalidInput& error) {
            EXPECT_EQ(std::string(error.what()), message);
        }
    }
}

TEST(Summary, CountsFromTotalsAndSummedDurations) {
    struct Case {
        const char* name;
        std::optional<Json> payload;
        Json total, passed, failed, skipped;
        double duration;
    };
    // total counts the case entries, 5 here, and not the sum of totals, which is 7. Failed is 2
    // failed plus 1 error, giving 3. Durations add up to 1.304, reported as 1.3, with the missing
    // and null ones adding nothing.
    const Json five = Json::parse(
        R"({"totals": {"failed": 2, "error": 1, "passed": 4}, "cases": [{"duration": 0.104}, {"duration": 0.2}, {"duration": 1.0}, {}, {"duration": null}]})");
    // Durations are rounded to two decimals. The sum 2.125 is exact in binary and is expected as
    // 2.12, so a switch to rounding halves up would give 2.13 and fail.
    const Case cases[] = {
        {"no results", std::nullopt, 0, 0, 0, 0, 0.0},
        {"empty document", Json::object(), 0, 0, 0, 0, 0.0},
        {"totals and durations", five, 5, 4, 3, 0, 1.3},
        {"cases without totals", Json::parse(R"({"cases": [{"duration": 2}, {"duration": 0.125}]})"), 2, 0, 0, 0, 2.12},
        {"no cases", Json::parse(R"({"totals": {"skipped": 1}, "cases": []})"), 0, 0, 0, 1, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An absent payload is passed as a null pointer, which must yield zeros just as an empty
        // object does.
        const LayerSummary summary = summarize_layer(c.payload ? &*c.payload : nullptr);
        EXPECT_EQ(summary.total, c.total);
        EXPECT_EQ(summary.passed, c.passed);
        EXPECT_EQ(summary.failed, c.failed);
        EXPECT_EQ(summary.skipped, c.skipped);
        EXPECT_DOUBLE_EQ(summary.duration, c.duration);
    }
}

}  // namespace
}  // namespace vexlorin::traceability
