/*
 * Checks the planning module at two entry points: the sample values built for a field from its
 * type and schema, and the plan files written for a directory of analysis documents. The sidecar
 * tests write documents into a temporary directory, run the writer and read back what lands under
 * plans. Whether a plan is rewritten depends on file times, so the freshness test sets those times
 * by hand instead of waiting for the clock.
 */
#include "api/analyzer/blueprints/planning.hpp"

#include "core/errors.hpp"
#include "core/json_text.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace planning = vexlorin::planning;
using vexlorin::Json;
using vexlorin::testing::TempDir;

namespace {

TEST(FieldDataCatalog, KeepsTypeAndSourceAndGivesTiersByType) {
    struct Case {
        const char* type;
        bool has_boundary;
        bool has_invalid;
        bool has_attack;
    };
    // Numbers get boundary and invalid values, text gets boundary and attack values, a boolean
    // gets invalid values alone and an object gets none. Different spellings of one kind, such as
    // Long and int, must land alike.
    const Case cases[] = {
        {"Long", true, true, false},    {"int", true, true, false},
        {"double", true, true, false},  {"number", true, true, false},
        {"String", true, false, true},  {"string", true, false, true},
        {"Boolean", false, true, false}, {"object", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const Json entry = planning::build_field_data_catalog("f", c.type, "query", nullptr);
        EXPECT_EQ(entry["name"], "f");
        EXPECT_EQ(entry["type"], c.type);
        EXPECT_EQ(entry["source"], "query");
        for (const auto& [tier, expected] : {std::pair{"boundary", c.has_boundary},
                                             std::pair{"invalid", c.has_invalid},
                                             std::pair{"attack", c.has_attack}}) {
            // A tier without values is an empty array, not null or a missing key.
            ASSERT_TRUE(entry[tier].is_array()) << tier;
            EXPECT_EQ(!entry[tier].empty(), expected) << tier;
        }
    }
}

TEST(FieldDataCatalog, TextBoundaryGoesOneOverTheRecordedMaximum) {
    const Json schema = {{"type", "string"}, {"max", 8}, {"required", true}};
    const Json entry = planning::build_field_data_catalog("name", "string", "body", schema);
    // With a maximum of 8 the long text has 9 letters. The empty text is listed too, although the
    // field is required.
    EXPECT_EQ(entry["boundary"], Json::array({"", "aaaaaaaaa"}));
}

Json analysis(const char* name) {
    return Json{{"_meta", {{"schema_version", "2.1"}}},
                {"apis", Json::array({{{"name", name}, {"method", "GET"}, {"path", "/a/{id}"}}})},
                {"test_cases",
                 Json::array({{{"id", "1"}, {"case_category", "happy"}, {"design_method", "scenario"},
                               {"priority", "P1"}, {"testpoint", "t"}}})}};
}

TEST(PlanSidecars, OnePlanPerAnalysisDocument) {
    TempDir dir;
    dir.write("system_get_post.json", analysis("get post").dump(2));
    dir.write("enrich_report.json", R"({"apis": 3})");
    dir.write("broken.json", "{");
    dir.write("notes.txt", "x");
    planning::write_plan_sidecars(dir.path());
    const Json plan = Json::parse(dir.read("plans/system_get_post.plan.json"));
    // Compared as text, so the order of the keys is pinned along with the values.
    EXPECT_EQ(plan.dump(),
              R"({"schema":"plan/1","analysis":"system_get_post.json",)"
              R"("api":{"name":"get post","method":"GET","path":"/a/{id}"},)"
              R"("cases":[{"id":"1","case_category":"happy","design_method":"scenario",)"
              R"("priority":"P1","testpoint":"t"}]})");
    // enrich_report.json parses but has neither _meta nor apis, and broken.json does not parse.
    // Both are passed over without an error, and the good document still gets its plan.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "plans" / "enrich_report.plan.json"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "plans" / "broken.plan.json"));
}

TEST(PlanSidecars, RewrittenDocumentGetsAFreshPlanUnlessThePlanIsNewer) {
    TempDir dir;
    const auto doc = dir.write("system_get_post.json", analysis("first").dump(2));
    const auto plan = dir.path() / "plans" / "system_get_post.plan.json";
    const auto plan_api_name = [&dir] {
        return Json::parse(dir.read("plans/system_get_post.plan.json"))["api"]["name"];
    };
    planning::write_plan_sidecars(dir.path());
    ASSERT_EQ(plan_api_name(), "first");

    // Rewritten within the same tick of the file clock: the plan must follow.
    dir.write("system_get_post.json", analysis("second").dump(2));
    // With equal times the plan must count as stale; a writer that kept plans of the same age
    // would leave "first" in place.
    std::filesystem::last_write_time(doc, std::filesystem::last_write_time(plan));
    planning::write_plan_sidecars(dir.path());
    EXPECT_EQ(plan_api_name(), "second");

    // A plan strictly newer than its document is left alone.
    dir.write("system_get_post.json", analysis("third").dump(2));
    // One second ahead makes the plan strictly newer, so the name stays "second" and "third" never
    // reaches the plan.
    std::filesystem::last_write_time(plan, std::filesystem::last_write_time(doc) +
                                               std::chrono::seconds(1));
    planning::write_plan_sidecars(dir.path());
    EXPECT_EQ(plan_api_name(), "second");
}

TEST(PlanSidecars, MissingDirectoryIsAFileError) {
    TempDir dir;
    const auto missing = dir.path() / "nope";
    try {
        planning::write_plan_sidecars(missing);
        FAIL() << "no error";
    } catch (const vexlorin::FileError& e) {
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test. The rest of the message is left open because the system's wording differs between
        // platforms.
        EXPECT_EQ(std::string(e.what()).rfind(missing.string() + ": cannot list the directory: ", 0),
                  0U)
            << e.what();
    }
}

}  // namespace
