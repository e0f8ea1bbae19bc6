/*
 * Checks how a table of request fields is built and how one field is then picked from it for a
 * test value. _build_field_catalog merges recorded parameters with a body schema into one entry
 * per name, _pick_catalog_tier takes a candidate value from an entry, and the boundary and
 * injection builders write such a value into a copy of the request. The choice tests write their
 * catalogs by hand through entry, so a failure there does not come from the catalog builder. The
 * tests share no state and can run in any order.
 */
#include "api/analyzer/blueprints/_blueprint_variants.hpp"

#include "core/errors.hpp"
#include "core/json_text.hpp"

#include <gtest/gtest.h>

namespace bv = vexlorin::_blueprint_variants;
using vexlorin::Json;

namespace {

// Tiers left at their default are empty lists, which means a field with no candidates. The
// nested_json key is written only when true, because the real builder also leaves it out for plain
// fields.
Json entry(const char* type, const char* source, Json boundary = Json::array(),
           Json attack = Json::array(), bool nested = false) {
    Json e = {{"type", type}, {"source", source}, {"boundary", std::move(boundary)},
              {"invalid", Json::array()}, {"attack", std::move(attack)}};
    if (nested) e["nested_json"] = true;
    return e;
}

Json example(Json params, Json body) { return Json{{"params", std::move(params)}, {"body", std::move(body)}}; }

// Order matters here: path parameters, then query, then body fields. A body field with the name of
// an earlier parameter replaces that entry but keeps its place, so id stays second and yet has
// type int and source body.
TEST(FieldCatalog, AssemblesPathQueryThenBodyFields) {
    const Json params = Json::parse(R"({
        "query": [{"name": "id", "type": "Long", "required": true}, {"name": "q", "required": true}],
        "path": [{"name": "userId", "type": "Long", "required": true}],
        "body": null, "header": []
    })");
    const Json schema = Json::parse(R"({
        "id": {"type": "int", "required": true},
        "meta": {"type": "string", "nested_json": true, "required": true},
        "note": {"required": true}
    })");
    const Json catalog = bv::_build_field_catalog(params, schema);
    std::vector<std::string> names;
    for (const auto& [name, e] : catalog.items()) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"userId", "id", "q", "meta", "note"}));
    EXPECT_EQ(catalog["userId"]["source"], "path");
    EXPECT_EQ(catalog["id"]["source"], "body");  // the body field's entry at the query position
    EXPECT_EQ(catalog["id"]["type"], "int");
    // The two defaults for a missing type differ in case: a parameter such as q gets "String", a
    // body field such as note gets "string".
    EXPECT_EQ(catalog["q"]["type"], "String");
    EXPECT_EQ(catalog["note"]["type"], "string");
    EXPECT_EQ(catalog["meta"]["nested_json"], true);
    EXPECT_FALSE(catalog["note"].contains("nested_json"));
}

// A null schema is accepted and adds no body fields. With nothing in the catalog, the lookup and
// both builders return an empty optional instead of throwing.
TEST(FieldCatalog, EmptyInputsGiveEmptyCatalogAndNoChoices) {
    const Json params = {{"path", Json::array()}, {"query", Json::array()}};
    const Json catalog = bv::_build_field_catalog(params, nullptr);
    EXPECT_TRUE(catalog.empty());
    EXPECT_FALSE(bv::_pick_catalog_tier(catalog, "id", "boundary"));
    const Json request = example(Json::object(), nullptr);
    EXPECT_FALSE(bv::_build_boundary_case(request, catalog));
    EXPECT_FALSE(bv::_build_injection_case(request, catalog));
}

TEST(FieldCatalog, MalformedEntriesAreErrors) {
    // The nested braces make a query list with one parameter that has a type but no name.
    EXPECT_THROW(bv::_build_field_catalog(Json{{"query", {{{"type", "Long"}}}}}, nullptr),
                 vexlorin::InvalidInput);
    // The description of body field a is the number 1, where an object is needed.
    EXPECT_THROW(bv::_build_field_catalog(Json::object(), Json{{"a", 1}}), vexlorin::InvalidInput);
}

// Only null is skipped. 0, false and empty text are real candidates, so a plain truth test in the
// picker would lose them: [null, 0, 1] must give 0, not 1.
TEST(CatalogTier, FirstCandidateThatIsNotNull) {
    struct Case {
        const char* name;
        Json tier;
        std::optional<Json> expected;
    };
    const Case cases[] = {
        {"null then zero", Json::array({nullptr, 0, 1}), Json(0)},
        {"false kept", Json::array({false}), Json(false)},
        {"empty text kept", Json::array({""}), Json("")},
        {"all null", Json::array({nullptr, nullptr}), std::nullopt},
        {"empty", Json::array(), std::nullopt},
        {"missing", nullptr, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json e = entry("Long", "query");
        // A null tier in the table means that the key is absent, which differs from the "empty"
        // case, where the key holds an empty list.
        if (c.tier.is_null()) {
            e.erase("boundary");
        } else {
            e["boundary"] = c.tier;
        }
        const Json catalog = {{"x", e}};
        EXPECT_EQ(bv::_pick_catalog_tier(catalog, "x", "boundary"), c.expected);
    }
    EXPECT_FALSE(bv::_pick_catalog_tier(Json{{"x", Json::object()}}, "x", "boundary"));
    EXPECT_FALSE(bv::_pick_catalog_tier(Json{{"x", entry("Long", "query")}}, "y", "boundary"));
}

// A field qualifies when its type counts as numeric, it does not come from the path, it has a
// candidate and the request holds it. The pageSize case shows that the name matters too: pageSize
// is passed over, while page_size with an identical entry is taken.
TEST(BoundaryChoice, PicksTheFirstEligibleNumericField) {
    struct Case {
        const char* name;
        Json catalog;
        Json request;
        // No value means that no choice is expected; the loop then leaves value and test_data
        // unread.
        std::optional<std::string> field;
        Json value;
        Json test_data;
    };
    // The leading null makes each case that uses this list depend on the null skip, so the
    // expected value is 0.
    const Json b = Json::array({nullptr, 0, 1});
    // The source in the catalog does not decide where the value goes. In "params before body" the
    // entry says body, yet n in params turns from "3" into -1 and n in the body stays 3.
    const Case cases[] = {
        {"path parameter never chosen", Json{{"id", entry("Long", "path", b)}},
         example(Json{{"id", "7"}}, nullptr), std::nullopt, nullptr, nullptr},
        {"pageSize skipped, page_size taken",
         Json{{"pageSize", entry("Long", "query", b)}, {"page_size", entry("Long", "query", b)}},
         example(Json{{"pageSize", 10}, {"page_size", 10}}, nullptr), "page_size", 0,
         example(Json{{"pageSize", 10}, {"page_size", 0}}, nullptr)},
        {"integer and Boolean are not numeric",
         Json{{"a", entry("integer", "query", b)}, {"b", entry("Boolean", "query", b)}},
         example(Json{{"a", 1}, {"b", true}}, nullptr), std::nullopt, nullptr, nullptr},
        {"field missing from request is skipped",
         Json{{"age", entry("int", "body", b)}, {"score", entry("double", "body", Json::array({1.5}))}},
         example(Json::object(), Json{{"score", 2.0}}), "score", 1.5,
         example(Json::object(), Json{{"score", 1.5}})},
        {"params before body",
         Json{{"n", entry("Long", "body", Json::array({-1}))}},
         example(Json{{"n", "3"}}, Json{{"n", 3}}), "n", -1,
         example(Json{{"n", -1}}, Json{{"n", 3}})},
        {"list body never written", Json{{"n", entry("int", "body", b)}},
         example(Json::object(), Json::array({Json{{"n", 1}}})), std::nullopt, nullptr, nullptr},
        {"empty tiers", Json{{"n", entry("int", "body")}}, example(Json::object(), Json{{"n", 1}}),
         std::nullopt, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Compared again after the call, to prove that the builder changes its own copy and not
        // the caller's request.
        const Json before = c.request;
        const auto choice = bv::_build_boundary_case(c.request, c.catalog);
        EXPECT_EQ(c.request, before);
        // ASSERT ends the whole test on a mismatch, so the dereference of c.field below is reached
        // only when both sides hold a value.
        ASSERT_EQ(choice.has_value(), c.field.has_value());
        if (!choice) continue;
        EXPECT_EQ(choice->field, *c.field);
        // Comparing dumped text also pins key order and the way numbers are written.
        EXPECT_EQ(choice->value.dump(), c.value.dump());
        EXPECT_EQ(choice->test_data.dump(), c.test_data.dump());
    }
}

// Fields flagged nested_json are a fallback, used when no plain text field has a payload. Unlike
// the boundary builder, this one accepts path parameters and looks in the body before params.
TEST(InjectionChoice, PlainTextBeforeNestedJsonAndBodyBeforeParams) {
    struct Case {
        const char* name;
        Json catalog;
        Json request;
        std::optional<std::string> field;
        Json test_data;
    };
    const Json attack = Json::array({nullptr, "<x>"});
    // In the first case meta stands ahead of name in both catalog and request, so only the flag
    // can explain why name wins. In the second, name has an empty attack list and meta gets the
    // payload.
    const Case cases[] = {
        {"nested json field comes last",
         Json{{"meta", entry("string", "body", {}, attack, true)},
              {"name", entry("string", "body", {}, attack)}},
         example(Json::object(), Json{{"meta", "{}"}, {"name", "a"}}), "name",
         example(Json::object(), Json{{"meta", "{}"}, {"name", "<x>"}})},
        {"nested json taken when the plain field has no payload",
         Json{{"meta", entry("string", "body", {}, attack, true)},
              {"name", entry("string", "body")}},
         example(Json::object(), Json{{"meta", "{}"}, {"name", "a"}}), "meta",
         example(Json::object(), Json{{"meta", "<x>"}, {"name", "a"}})},
        {"text path parameter", Json{{"code", entry("String", "path", {}, attack)}},
         example(Json{{"code", "ab"}}, nullptr), "code", example(Json{{"code", "<x>"}}, nullptr)},
        {"body before params", Json{{"q", entry("String", "body", {}, attack)}},
         example(Json{{"q", "a"}}, Json{{"q", "b"}}), "q",
         example(Json{{"q", "a"}}, Json{{"q", "<x>"}})},
        {"no text fields", Json{{"n", entry("Long", "query", {}, attack)}},
         example(Json{{"n", 1}}, nullptr), std::nullopt, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Json before = c.request;
        const auto choice = bv::_build_injection_case(c.request, c.catalog);
        EXPECT_EQ(c.request, before);
        ASSERT_EQ(choice.has_value(), c.field.has_value());
        if (!choice) continue;
        EXPECT_EQ(choice->field, *c.field);
        // One constant is enough, since the cases that give a choice share the attack list, whose
        // first non-null item is this text.
        EXPECT_EQ(choice->value, "<x>");
        EXPECT_EQ(choice->test_data.dump(), c.test_data.dump());
    }
}

// With id in both places, the boundary builder changes params and leaves the body at "1", while
// the injection builder does the reverse. The number 99 replaces the text "1" without being turned
// into text.
TEST(FieldChoices, NameInParamsAndBodyGoesOppositeWays) {
    const Json request = example(Json{{"id", "1"}}, Json{{"id", "1"}});
    const auto numeric = bv::_build_boundary_case(
        request, Json{{"id", entry("Long", "body", Json::array({99}))}});
    ASSERT_TRUE(numeric);
    EXPECT_EQ(numeric->test_data.dump(), R"({"params":{"id":99},"body":{"id":"1"}})");
    const auto text = bv::_build_injection_case(
        request, Json{{"id", entry("String", "body", {}, Json::array({"'"}))}});
    ASSERT_TRUE(text);
    EXPECT_EQ(text->test_data.dump(), R"({"params":{"id":"1"},"body":{"id":"'"}})");
}

}  // namespace
