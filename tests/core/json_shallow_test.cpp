/*
 * Holds the shallow JSON reader to the full parser, which serves as the reference throughout.
 * Valid texts must give the same top-level members, kinds, scalars and source slices; invalid
 * texts must be refused by both. The last test derives many texts from two seeds and compares only
 * whether each is accepted.
 */
#include "core/json_shallow.hpp"

#include "core/json_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexlorin::json_shallow {
namespace {

Kind kind_of(const Json& value) {
    if (value.is_object()) return Kind::object;
    if (value.is_array()) return Kind::array;
    if (value.is_boolean()) return Kind::boolean;
    // Floats have to be tested before is_number, which is true for them as well. A binary value
    // counts as an integer because JSON text has no bytes of its own: loads gives one for a number
    // too long for 64 bits.
    if (value.is_number_float()) return Kind::floating;
    if (value.is_number() || value.is_binary()) return Kind::integer;
    if (value.is_string()) return Kind::string;
    return Kind::null;
}

std::vector<std::string> names_of(const Json& object) {
    std::vector<std::string> names;
    for (auto it = object.begin(); it != object.end(); ++it) names.push_back(it.key());
    return names;
}

// `value` against what loads builds of the same text: kind, scalar (type and written form),
// an object's names, an array's length, and the text it was read from.
void expect_like(const Value& value, const Json& full) {
    EXPECT_EQ(value.kind, kind_of(full));
    if (full.is_object()) {
        EXPECT_EQ(value.names, names_of(full));
    } else if (full.is_array()) {
        EXPECT_EQ(value.length, full.size());
    } else {
        // Text alone would miss a difference in type, since a signed and an unsigned 1 are written
        // alike.
        EXPECT_EQ(value.scalar.type(), full.type());
        EXPECT_EQ(json_text::dumps_ascii(value.scalar), json_text::dumps_ascii(full));
    }
    // Parsing the slice again checks its bounds and its nested content, which the shallow value
    // itself does not hold. A slice cut in the wrong place fails to parse or gives other text.
    EXPECT_EQ(json_text::dumps_ascii(json_text::loads(value.text)), json_text::dumps_ascii(full));
}

// For example, nested(2, "1") gives "[[1]]".
std::string nested(int depth, std::string_view inner = "") {
    return std::string(static_cast<std::size_t>(depth), '[') + std::string(inner) +
           std::string(static_cast<std::size_t>(depth), ']');
}

TEST(JsonShallow, ReadsTheTopLevelAsLoadsBuildsIt) {
    // Repeated names keep the first position and take the last value: a, b, a, d must give three
    // members a, b, d, with the second a's object as the value of a. The last text wraps MAX_DEPTH
    // - 1 lists in an object, which counts as a level itself, so it sits exactly at the limit.
    const std::vector<std::string> texts = {
        R"({"code": 0, "msg": "ok", "data": {"id": 1, "name": "x", "id": 2, "tags": [1, {"a": []}]}})",
        R"({"a": 1, "b": 2, "a": {"c": [1, 2]}, "d": null})",
        R"({"k\u00e9y": "v\"al\\ue\n", "\ud83d\ude00": "\ud800x", "tab\t": 1, "s\/": "\u4e2d"})",
        "{\"名字\": \"张三\", \"emoji\": \"😀\", \"data\": {\"键\": 1}}",
        R"({"i": 0, "n": -12, "big": 123456789012345678901234567890, "u": 18446744073709551615,
            "f": 1.5, "e": 1e3, "E": -2.5E-3, "z": -0, "nan": NaN, "inf": Infinity, "ninf": -Infinity,
            "t": true, "fa": false, "tiny": 1e-400, "huge": 1e400})",
        R"({"data": [], "result": {}, "payload": [[], [[]], {}], "content": "{\"nested\": 1}"})",
        "{\"a\": 1, \"b\": 2, \"c\": 3, \"d\": 4, \"e\": 5, \"f\": 6, \"g\": 7, \"h\": 8, \"i\": 9, \"j\": 10,"
        " \"k\": 11, \"l\": 12, \"m\": 13, \"n\": 14, \"o\": 15, \"p\": 16, \"q\": 17, \"c\": 18, \"p\": {}}",
        "{\"data\": {\"a\": 1, \"b\": 2, \"c\": 3, \"d\": 4, \"e\": 5, \"f\": 6, \"g\": 7, \"h\": 8, \"i\": 9,"
        " \"j\": 10, \"k\": 11, \"l\": 12, \"m\": 13, \"n\": 14, \"o\": 15, \"p\": 16, \"b\": 17, \"q\": 18}}",
        " \t\n{ \"spaced\" : [ 1 , 2 ] , \"x\" : { \"y\" : 1 } } \r\n",
        "\xEF\xBB\xBF{\"bom\": 1}",
        "42", "-0.5e+2", "\"text\"", "\"esc\\u0041\"", "null", "true", "NaN", "-Infinity",
        R"(  [1, [2, 3], {"a": 1}]  )", "[]", "{}",
        nested(json_text::MAX_DEPTH),
        "{\"deep\": " + nested(json_text::MAX_DEPTH - 1, "1") + "}",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 80));
        const std::optional<Json> full = json_text::try_loads(text);
        ASSERT_TRUE(full.has_value());
        const std::optional<Shallow> shallow = read(text);
        ASSERT_TRUE(shallow.has_value());
        // Only an object has members to walk; any other text is compared as a single value.
        if (!full->is_object()) {
            expect_like(shallow->value, *full);
            continue;
        }
        EXPECT_EQ(shallow->value.kind, Kind::object);
        // Must stop the test on a mismatch, because the loop below indexes members by the position
        // in the full document.
        ASSERT_EQ(shallow->members.size(), full->size());
        std::size_t i = 0;
        for (auto it = full->begin(); it != full->end(); ++it, ++i) {
            SCOPED_TRACE(it.key());
            EXPECT_EQ(shallow->members[i].name, it.key());
            expect_like(shallow->members[i].value, *it);
            // Compares addresses, so find has to return the stored member and not an equal one
            // elsewhere.
            EXPECT_EQ(find(*shallow, it.key()), &shallow->members[i]);
        }
    }
}

TEST(JsonShallow, RefusesWhatLoadsRefuses) {
    // Several faults lie deep inside a member, so the reader has to validate even what it does not
    // build. The last three texts exceed the depth limit by one; in the final one, three outer
    // levels and MAX_DEPTH - 2 lists make MAX_DEPTH + 1.
    const std::vector<std::string> texts = {
        "", "   ", "{", "}", R"({"a"})", R"({"a":1,})", "[1,]", R"({"a":1 "b":2})", "{'a':1}",
        R"({"a":01})", R"({"a":1.})", R"({"a":-})", R"({"a":.5})", R"({"a":+1})", R"({"a":"\x"})",
        R"({"a":"\u12"})", R"({"a":"\u12G4"})", "{\"a\":\"raw\ttab\"}", "{\"a\":\"line\nbreak\"}",
        R"({"a": tru})", R"({"a": nul})", R"({"a":1}x)", R"({"a":1}{})", "{\"a\":\"\xff\"}",
        "{\"a\":\"\xc3\"}", R"({"a":[1,2})", R"({"a":{"b":1]})", R"({"a":"unterminated)",
        R"({"a":-Infinit})", R"({"a":{"b":[}]}})", R"({"a":[[[[1,]]]]})", R"({"a":{"b":{"c" 1}}})",
        R"({"a":{"b":{1: 2}}})", R"({"a":"\ud800\uZZZZ"})", R"({"a":[1 2]})", R"({"a":{"b":1,}})",
        "{1: 2}", "[1] [2]", "\"a\" 1", "nulls", "01", "[--1]", "{\"a\":\"x\\",
        nested(json_text::MAX_DEPTH + 1),
        "{\"deep\": " + nested(json_text::MAX_DEPTH, "1") + "}",
        "{\"deep\": [{\"x\": " + nested(json_text::MAX_DEPTH - 2) + "}]}",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 80));
        // Confirms the table entry first: a text that loads accepts does not belong here.
        ASSERT_FALSE(json_text::try_loads(text).has_value());
        EXPECT_FALSE(read(text).has_value());
    }
}

// Every text one edit away from a few valid ones (a character dropped, or one of the
// grammar's characters put in) passes or fails as loads does.
TEST(JsonShallow, AgreesWithLoadsOnEveryNearbyText) {
    const std::vector<std::string> seeds = {
        R"({"code": 0, "data": {"list": [1, -2.5e3, "a\"b", true, null], "n": {"x": [{}]}}, "msg": "\u4e2d"})",
        R"([{"a": [NaN, -Infinity]}, "x", 10, {"b": {"c": false}}])",
    };
    // The "\\0" in this literal is a backslash and then the digit zero, not a NUL. With these 16
    // characters a three-character seed would give 3 texts by dropping and 4 * 16 = 64 by
    // inserting.
    const std::string inserted = "{}[],:\"\\0-e.+ u1";
    std::size_t valid = 0;
    for (const std::string& seed : seeds) {
        // Runs one past the last character so that insertion at the end is covered; there is
        // nothing to drop at that position.
        for (std::size_t at = 0; at <= seed.size(); ++at) {
            std::vector<std::string> texts;
            if (at < seed.size()) texts.push_back(seed.substr(0, at) + seed.substr(at + 1));
            for (const char c : inserted) texts.push_back(seed.substr(0, at) + c + seed.substr(at));
            for (const std::string& text : texts) {
                SCOPED_TRACE(text);
                const bool is_valid = json_text::try_loads(text).has_value();
                ASSERT_EQ(read(text).has_value(), is_valid);
                valid += is_valid ? 1 : 0;
            }
        }
    }
    EXPECT_GT(valid, 100u);  // the edits reach both sides
}

}  // namespace
}  // namespace vexlorin::json_shallow
