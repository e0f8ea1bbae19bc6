/*
 * Checks how a schema is guessed from recorded JSON bodies, from single values up to several
 * bodies merged into one. A value becomes an entry with a type, an example and, for non-empty
 * text, a guessed maximum length; the entries of a body form its schema, and schemas of several
 * bodies are merged key by key. The same module also names the data type and wrapper of a
 * response. Most results are compared as dumped text, because that pins key order and keeps 1
 * apart from 1.0, which compare equal as JSON numbers.
 */
#include "api/analyzer/contract/body_shape_guess.hpp"

#include "core/errors.hpp"
#include "core/json_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bs = vexlorin::body_shape_guess;
using vexlorin::Json;

namespace {

// The unit may be longer than one byte, which lets a test build text whose byte length and
// character count differ.
std::string repeat_text(std::size_t count, std::string_view unit = "a") {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += unit;
    return out;
}

}  // namespace

TEST(BodyShapeGuess, RoundsUpMax) {
    // The results climb a fixed ladder: 10, 20, 30, 50, 64, 100, 128, 200, 255, 500, 1000, 2000,
    // 5000. A number on a step stays there and one past it moves to the next, so 64 stays 64 and
    // 65 becomes 100. Above 5000 there are no more steps and the number is kept, as with 5002.
    const std::vector<std::pair<std::int64_t, std::int64_t>> cases = {
        {0, 10},   {2, 10},    {10, 10},   {11, 20},    {12, 20},     {21, 30},     {31, 50},
        {64, 64},  {65, 100},  {128, 128}, {129, 200},  {255, 255},   {256, 500},   {1000, 1000},
        {1001, 2000}, {5000, 5000}, {5002, 5002}, {6000, 6000}};
    for (const auto& [n, expected] : cases) {
        SCOPED_TRACE(n);
        EXPECT_EQ(bs::_round_up_max(n), expected);
    }
}

TEST(BodyShapeGuess, InfersFieldEntries) {
    struct Case {
        const char* name;
        Json value;
        Json expected;
    };
    // The maximum is twice the character count, rounded up the ladder: 5 characters give 10 and
    // stay at 10, while 6 give 12 and become 20. Empty text gets no maximum at all. Text is marked
    // nested_json only when it holds a JSON list or object once outer blanks are ignored; a quoted
    // string or a number inside text does not count, nor do brackets that fail to match. A null
    // has no example and falls back to object.
    const std::vector<Case> cases = {
        {"none", nullptr, Json::parse(R"({"type": "object"})")},
        {"true is boolean", true, Json::parse(R"({"type": "boolean", "example": true})")},
        {"integer", 7, Json::parse(R"({"type": "int", "example": 7})")},
        {"unsigned integer", Json(std::uint64_t{18446744073709551615ULL}),
         Json::parse(R"({"type": "int", "example": 18446744073709551615})")},
        {"3.0 is double", 3.0, Json::parse(R"({"type": "double", "example": 3.0})")},
        {"empty text", "", Json::parse(R"({"type": "string", "example": ""})")},
        {"5 characters", "abcde",
         Json::parse(R"({"type": "string", "example": "abcde", "max": 10, "max_source": "heuristic"})")},
        {"6 characters", "abcdef",
         Json::parse(R"({"type": "string", "example": "abcdef", "max": 20, "max_source": "heuristic"})")},
        {"length in code points", "中文中文中",
         Json::parse(R"({"type": "string", "example": "中文中文中", "max": 10, "max_source": "heuristic"})")},
        {"list text between blanks", " \t[1, 2]\n",
         Json::parse(R"({"type": "string", "example": " \t[1, 2]\n", "max": 20, "max_source": "heuristic",
                         "nested_json": true})")},
        {"empty object text", "{}",
         Json::parse(R"({"type": "string", "example": "{}", "max": 10, "max_source": "heuristic",
                         "nested_json": true})")},
        {"mismatched brackets", "{\"a\": 1]",
         Json::parse(R"({"type": "string", "example": "{\"a\": 1]", "max": 20, "max_source": "heuristic"})")},
        {"quoted string JSON", "\"[x]\"",
         Json::parse(R"({"type": "string", "example": "\"[x]\"", "max": 10, "max_source": "heuristic"})")},
        {"number text", "12",
         Json::parse(R"({"type": "string", "example": "12", "max": 10, "max_source": "heuristic"})")},
        {"list", Json::parse("[1, {\"a\": 2}]"), Json::parse(R"({"type": "array", "example": [1, {"a": 2}]})")},
        {"mapping not descended", Json::parse(R"({"a": {"b": 1}})"),
         Json::parse(R"({"type": "object", "example": {"a": {"b": 1}}})")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Json entry = bs::_infer_field(c.value);
        // The dump also catches an example whose number kind has changed, such as 3.0 turned into
        // 3.
        EXPECT_EQ(entry.dump(), c.expected.dump());
    }
    // 3000 characters double to 6000, which is past the last step and stays as it is; 2500 double
    // to exactly 5000, the last step.
    EXPECT_EQ(bs::_infer_field(repeat_text(3000))["max"], 6000);
    EXPECT_EQ(bs::_infer_field(repeat_text(2500))["max"], 5000);
    // 32 characters of two bytes each: counted as characters they double to 64, a step of the
    // ladder. Counted as bytes they would give 128.
    EXPECT_EQ(bs::_infer_field(repeat_text(32, "é"))["max"], 64);
}

TEST(BodyShapeGuess, InfersBodySchema) {
    // Only a mapping with at least one key yields a schema; anything else gives null, not an empty
    // object. Text that happens to contain a JSON object is still text here and is not parsed.
    for (const Json& body : {Json(nullptr), Json::object(), Json::array({1}), Json("{\"a\": 1}"), Json(""),
                             Json(3)}) {
        SCOPED_TRACE(body.dump());
        EXPECT_TRUE(bs::infer_body_schema(body).is_null());
    }
    const Json schema = bs::infer_body_schema(Json::parse(R"({"z": null, "name": "ab", "flag": false})"));
    // Every key seen in a single body is required, even the one whose value is null. The keys keep
    // the order of the body, z before name.
    EXPECT_EQ(schema.dump(),
              Json::parse(R"({"z": {"type": "object", "required": true},
                              "name": {"type": "string", "example": "ab", "max": 10,
                                       "max_source": "heuristic", "required": true},
                              "flag": {"type": "boolean", "example": false, "required": true}})")
                  .dump());
}

TEST(BodyShapeGuess, ExamplesOfBoundRecordIdsAreData) {
    const Json body = Json::parse(R"({"session_id": "a1b2c3", "session_key": "k-1", "_wpnonce": "n-1"})");
    const std::vector<std::string> bound = {"session_id", "_wpnonce"};
    // Listing a name as bound lifts the mask from a record id only. session_id then shows its
    // value, session_key is not listed and stays masked, and _wpnonce keeps its placeholder
    // although it is listed.
    const Json schema = bs::infer_body_schema(body, bound);
    EXPECT_EQ(schema["session_id"]["example"], "a1b2c3");
    EXPECT_EQ(schema["session_key"]["example"], "***");
    EXPECT_EQ(schema["_wpnonce"]["example"], "__TODO_DYNAMIC__");
    // Without the list the same session_id is masked, so callers that know of bound ids have to
    // pass them.
    EXPECT_EQ(bs::infer_body_schema(body)["session_id"]["example"], "***");
}

TEST(BodyShapeGuess, InfersResponseDataTypeAndWrapper) {
    struct Case {
        const char* body;
        const char* data_type;
        const char* wrapper;
    };
    // The wrapper is CommonResult only when code stands beside data or result; either one alone
    // gives Unknown. The type is read from data: null gives Void, and so does a missing data when
    // code is present, which is why an empty result object ends as Void. A body without either
    // key, or one that is no mapping, gives Object.
    const std::vector<Case> cases = {
        {R"({"code": 0, "data": 42})", "Long", "CommonResult"},
        {R"({"code": 0, "data": 4294967296})", "Long", "CommonResult"},
        {R"({"data": 18446744073709551615})", "Long", "Unknown"},
        {R"({"code": 0, "data": null})", "Void", "CommonResult"},
        {R"({"code": 0})", "Void", "Unknown"},
        {R"({"code": 0, "result": {}})", "Void", "CommonResult"},
        {R"({"data": true})", "Boolean", "Unknown"},
        {R"({"data": 1.5})", "Double", "Unknown"},
        {R"({"data": ""})", "String", "Unknown"},
        {R"({"data": []})", "List", "Unknown"},
        {R"({"data": {}})", "Object", "Unknown"},
        {R"([{"code": 0, "data": 1}])", "Object", "Unknown"},
        {R"({})", "Object", "Unknown"},
        {R"(null)", "Object", "Unknown"},
        {R"("{\"code\": 0, \"data\": 1}")", "Object", "Unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const Json body = Json::parse(c.body);
        EXPECT_EQ(bs::infer_response_data_type(body), c.data_type);
        EXPECT_EQ(bs::infer_response_wrapper(body), c.wrapper);
        // An envelope's data path reads the same way.
        EXPECT_EQ(bs::infer_response_data_type(body, "data"), c.data_type);
    }
}

TEST(BodyShape, BareAnswersTakeTheTypeOfTheBody) {
    const struct {
        const char* body;
        const char* data_type;
    } cases[] = {
        {R"({"id": 3, "title": "hello"})", "Object"},
        {R"({})", "Object"},
        {R"({"data": [1]})", "Object"},
        {R"([{"id": 1}, {"id": 2}])", "List"},
        {R"([])", "List"},
        {R"(null)", "Void"},
        {R"(7)", "Long"},
        {R"(true)", "Boolean"},
        {R"("ok")", "String"},
        {R"({"code": 0, "data": 1001})", "Long"},  // an envelope keeps its rule
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(bs::infer_response_data_type(Json::parse(c.body), ""), c.data_type);
    }
}

TEST(BodyShapeGuess, MergesSchemas) {
    // Wraps the value under the key k and infers a schema from it, so the merge gets entries made
    // the way real ones are.
    auto schema_with = [](const Json& value) { return bs::infer_body_schema(Json{{"k", value}}); };
    struct Case {
        const char* name;
        std::vector<Json> schemas;
        Json expected_k;  // merged entry of key "k"
    };
    std::vector<Json> eleven;
    // The values 0 to 10 are eleven distinct ones, one more than the ten that still make a list of
    // values.
    for (int i = 0; i < 11; ++i) eleven.push_back(schema_with(i));
    std::vector<Json> ten;
    for (int i = 1; i <= 10; ++i) ten.push_back(schema_with(i));
    // The merged entry starts as the first one seen, and distinct scalar examples are gathered
    // beside it. Two to ten of them become enum_values, sorted by their text, so 10 comes before
    // 2; one alone or eleven give no list, and neither does a double field. 1, 1.0 and true
    // compare equal and count as one value. A key is required only if all schemas have it: k in
    // two of three gives false.
    const std::vector<Case> cases = {
        {"two ints", {schema_with(1), schema_with(2)},
         Json::parse(R"({"type": "int", "example": 1, "required": true, "enum_values": [1, 2]})")},
        {"sorted by text form", ten,
         Json::parse(R"({"type": "int", "example": 1, "required": true,
                         "enum_values": [1, 10, 2, 3, 4, 5, 6, 7, 8, 9]})")},
        {"eleven values", eleven, Json::parse(R"({"type": "int", "example": 0, "required": true})")},
        {"single value", {schema_with("a"), schema_with("a")},
         Json::parse(R"({"type": "string", "example": "a", "max": 10, "max_source": "heuristic",
                         "required": true})")},
        {"double type", {schema_with(1.5), schema_with(2.5)},
         Json::parse(R"({"type": "double", "example": 1.5, "required": true})")},
        {"missing from one", {schema_with("b"), Json::parse(R"({"other": {"type": "int", "required": true}})"),
                              schema_with("a")},
         Json::parse(R"({"type": "string", "example": "b", "max": 10, "max_source": "heuristic",
                         "required": false, "enum_values": ["a", "b"]})")},
        {"equal values count once", {schema_with(1), schema_with(1.0), schema_with(true)},
         Json::parse(R"({"type": "int", "example": 1, "required": true})")},
        {"lists, mappings and none not collected",
         {schema_with(1), Json::parse(R"({"k": {"type": "int", "example": [2]}})"),
          Json::parse(R"({"k": {"type": "int", "example": null}})"), schema_with(nullptr)},
         Json::parse(R"({"type": "int", "example": 1, "required": true})")},
        {"first entry kept, other types add examples", {schema_with("x"), schema_with(5)},
         Json::parse(R"({"type": "string", "example": "x", "max": 10, "max_source": "heuristic",
                         "required": true, "enum_values": [5, "x"]})")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Json merged = bs::merge_schemas(c.schemas);
        EXPECT_EQ(merged.at("k").dump(), c.expected_k.dump());
    }

    // Merging nothing gives an empty object, not null.
    EXPECT_EQ(bs::merge_schemas({}), Json::object());
    const Json one = Json::parse(R"({"k": {"type": "int", "example": 1, "required": false}})");
    // A lone schema comes back unchanged. Its required stays false, although a count of one in one
    // would make it true.
    EXPECT_EQ(bs::merge_schemas(std::vector<Json>{one}), one);
    const Json merged = bs::merge_schemas(std::vector<Json>{schema_with(1), one});
    EXPECT_TRUE(merged["k"]["required"].get<bool>()) << "required follows the count, not the entries";
}

TEST(BodyShapeGuess, MergeRejectsNonMappings) {
    const Json good = bs::infer_body_schema(Json{{"k", 1}});
    struct Case {
        std::vector<Json> schemas;
        const char* message;
    };
    // The index in the message starts at 0, so the second schema is number 1. The good schema in
    // front shows that the check covers more than the first element.
    const std::vector<Case> cases = {
        {{good, nullptr}, "merge_schemas: schema 1 is not a mapping"},
        {{good, Json{{"k", 1}}}, "merge_schemas: entry k of schema 1 is not a mapping"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            bs::merge_schemas(c.schemas);
            // Unlike FAIL, this does not leave the function, so the remaining cases still run.
            ADD_FAILURE() << "no error";
        } catch (const vexlorin::InvalidInput& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}
