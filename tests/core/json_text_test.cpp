/*
 * Fixes the exact text the JSON writer produces and what the parser accepts, rejects and reports.
 * Writer tests compare whole strings for the ASCII, one-line and indented forms and for single
 * options. Most parser tests write the parsed value back with dumps_line, so a change in the
 * writer can fail them too. The rest covers depth, size, number round trips and the mapping of
 * optionals to null.
 */
#include "core/json_text.hpp"

#include "core/errors.hpp"
#include "core/pyvalue.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace vexlorin::json_text {
namespace {

// Expected texts below come from /usr/bin/python3.

TEST(FloatRepr, MatchesPython) {
    struct Case {
        double value;
        const char* expected;
    };
    // Plain notation is used from 0.0001 up to below 1e16, and exponents have at least two digits:
    // 1e15 is written out while 1e16 becomes "1e+16". The digits are the fewest that read back to
    // the same double. 12345678901234567 has no exact double, so its neighbour ending in 8
    // appears.
    const Case cases[] = {
        {0.1, "0.1"},
        {1e16, "1e+16"},
        {1e-5, "1e-05"},
        {123456789.0, "123456789.0"},
        {1.5e300, "1.5e+300"},
        {-0.0, "-0.0"},
        {0.0, "0.0"},
        {2.0, "2.0"},
        {1e22, "1e+22"},
        {5e-324, "5e-324"},
        {1e15, "1000000000000000.0"},
        {0.0001, "0.0001"},
        {1.0 / 3, "0.3333333333333333"},
        {-1.25e-7, "-1.25e-07"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {100.0, "100.0"},
        {12345678901234567.0, "1.2345678901234568e+16"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(float_repr(c.value), c.expected);
    }
}

// Members come out in the order they are added here, and three expected texts depend on it. A new
// member has to be added to all of them.
Json sample_document() {
    Json doc = Json::object();
    doc["名字"] = "张三\n\t\"q\"\\/";
    doc["emoji"] = "😀";
    // The explicit length is needed because the string starts with a NUL, which would otherwise
    // end it at once.
    doc["ctl"] = std::string("\x00\x1f\x7f\b\f\r", 6);
    doc["list"] = Json::array({1, 2.5, nullptr, true, false, Json::object(), Json::array(),
                               Json{{"a", Json::array()}}});
    doc["nan"] = std::numeric_limits<double>::quiet_NaN();
    doc["inf"] = std::numeric_limits<double>::infinity();
    doc["ninf"] = -std::numeric_limits<double>::infinity();
    // The next two members are the outer ends of the 64-bit range, the unsigned maximum and the
    // signed minimum.
    doc["big"] = std::numeric_limits<std::uint64_t>::max();
    doc["neg"] = std::numeric_limits<std::int64_t>::min();
    return doc;
}

TEST(Dumps, VariantsMatchPython) {
    const Json doc = sample_document();
    // A character above U+FFFF becomes two escapes. For the emoji U+1F600, subtracting 0x10000
    // leaves 0xF600; its upper bits give d83d and its lower ten bits give de00. DEL is escaped in
    // this form too.
    EXPECT_EQ(dumps_ascii(doc),
              R"({"\u540d\u5b57": "\u5f20\u4e09\n\t\"q\"\\/", "emoji": "\ud83d\ude00", )"
              R"("ctl": "\u0000\u001f\u007f\b\f\r", "list": [1, 2.5, null, true, false, {}, [], {"a": []}], )"
              R"("nan": NaN, "inf": Infinity, "ninf": -Infinity, "big": 18446744073709551615, )"
              R"("neg": -9223372036854775808})");
    // Non-ASCII characters and DEL are kept as they are here, but control characters below 0x20
    // are still escaped, and the slash is not.
    EXPECT_EQ(dumps_line(doc),
              "{\"名字\": \"张三\\n\\t\\\"q\\\"\\\\/\", \"emoji\": \"😀\", "
              "\"ctl\": \"\\u0000\\u001f\x7f\\b\\f\\r\", \"list\": [1, 2.5, null, true, false, {}, [], {\"a\": []}], "
              "\"nan\": NaN, \"inf\": Infinity, \"ninf\": -Infinity, \"big\": 18446744073709551615, "
              "\"neg\": -9223372036854775808}");
    // Empty objects and lists stay on one line even in the indented form.
    EXPECT_EQ(dumps_pretty(doc),
              "{\n"
              "  \"名字\": \"张三\\n\\t\\\"q\\\"\\\\/\",\n"
              "  \"emoji\": \"😀\",\n"
              "  \"ctl\": \"\\u0000\\u001f\x7f\\b\\f\\r\",\n"
              "  \"list\": [\n"
              "    1,\n"
              "    2.5,\n"
              "    null,\n"
              "    true,\n"
              "    false,\n"
              "    {},\n"
              "    [],\n"
              "    {\n"
              "      \"a\": []\n"
              "    }\n"
              "  ],\n"
              "  \"nan\": NaN,\n"
              "  \"inf\": Infinity,\n"
              "  \"ninf\": -Infinity,\n"
              "  \"big\": 18446744073709551615,\n"
              "  \"neg\": -9223372036854775808\n"
              "}");
}

TEST(Dumps, OptionsMatchPython) {
    // Sorting goes by character code and reaches nested objects: "Z" comes before "a", "é" comes
    // last, and the inner c moves ahead of d.
    Json sortable = Json::object();
    sortable["b"] = 1;
    sortable["a"] = Json{{"d", 2}, {"c", 3}};
    sortable["é"] = 0;
    sortable["Z"] = 1;
    Json list = Json::array({1, Json{{"a", 2}}});
    struct Case {
        const char* name;
        Json value;
        DumpOptions options;
        std::string expected;
    };
    // An indent of 0 still breaks lines, unlike leaving the indent unset. Some literals are split
    // in two because a hex escape takes in every hex digit after it: without the split, "\xff"
    // followed by "b" would be read as one longer escape.
    const Case cases[] = {
        {"sort_keys", sortable, {.sort_keys = true}, R"({"Z": 1, "a": {"c": 3, "d": 2}, "b": 1, "\u00e9": 0})"},
        {"compact", list, {.item_separator = ",", .key_separator = ":"}, R"([1,{"a":2}])"},
        {"indent 4 custom", list, {.indent = 4, .item_separator = ",", .key_separator = " = "},
         "[\n    1,\n    {\n        \"a\" = 2\n    }\n]"},
        {"indent 0", list, {.indent = 0}, "[\n1,\n{\n\"a\": 2\n}\n]"},
        {"empty object indented", Json::object(), {.indent = 2}, "{}"},
        {"empty list indented", Json::array(), {.indent = 2}, "[]"},
        {"nested empty list", Json::array({Json::array()}), {.indent = 2}, "[\n  []\n]"},
        {"invalid UTF-8 replaced", Json("a\xff" "b"), {.ensure_ascii = false}, "\"a\xEF\xBF\xBD" "b\""},
        {"invalid UTF-8 escaped", Json("a\xff"), {}, R"("a\ufffd")"},
        {"escapes between plain runs", Json("ab\"c\\d\x7f" "e\n\x01" "f"), {},
         R"("ab\"c\\d\u007fe\n\u0001f")"},
        {"escapes between plain runs, DEL kept", Json("ab\"c\\d\x7f" "e\n\x01" "f"),
         {.ensure_ascii = false}, "\"ab\\\"c\\\\d\x7f" "e\\n\\u0001f\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dumps(c.value, c.options), c.expected);
    }
}

TEST(Dumps, DisallowedNanThrows) {
    try {
        // NaN is written by default, so the option has to be turned off to get the error.
        dumps(Json(std::nan("")), DumpOptions{.allow_nan = false});
        FAIL() << "no throw";
    } catch (const InvalidInput& e) {
        EXPECT_STREQ(e.what(), "Out of range float values are not JSON compliant");
    }
}

TEST(Loads, AcceptsWhatPythonAccepts) {
    struct Case {
        const char* name;
        std::string text;
        std::string expected_line;  // dumps_line of the result
    };
    // Numbers too large for a double become infinite and those too small become zero, with the
    // sign kept. A repeated key keeps its first place and takes its last value, so a, b, a gives a
    // as 3 and then b. The sign of zero survives for -0.0 but not for the integer -0. Half a
    // surrogate pair is replaced by U+FFFD.
    const Case cases[] = {
        {"nan", " NaN ", "NaN"},
        {"-inf", "-Infinity", "-Infinity"},
        {"overflow", "[1e400, -1e400, 1e-400, -1e-400]", "[Infinity, -Infinity, 0.0, -0.0]"},
        {"duplicate keys", R"({"a": 1, "b": 2, "a": 3})", R"({"a": 3, "b": 2})"},
        {"duplicate keys of a large object", R"({"k0": 0, "k1": 1, "k2": 2, "k3": 3, "k4": 4, "k5": 5, "k6": 6, "k7": 7, "k8": 8, "k9": 9, "k3": 30, "k10": 10, "k11": 11, "k12": 12, "k13": 13, "k14": 14, "k15": 15, "k16": 16, "k17": 17, "k18": 18, "k19": 19, "k18": 180, "k0": 100})",
         R"({"k0": 100, "k1": 1, "k2": 2, "k3": 30, "k4": 4, "k5": 5, "k6": 6, "k7": 7, "k8": 8, "k9": 9, "k10": 10, "k11": 11, "k12": 12, "k13": 13, "k14": 14, "k15": 15, "k16": 16, "k17": 17, "k18": 180, "k19": 19})"},
        {"beyond uint64", "123456789012345678901234567890", "123456789012345678901234567890"},
        {"below int64", "-9223372036854775809", "-9223372036854775809"},
        {"big member", R"({"id": 123456789012345678901234567890})", R"({"id": 123456789012345678901234567890})"},
        {"uint64 max", "18446744073709551615", "18446744073709551615"},
        {"escapes", R"("\ud83d\ude00\u00e9\/\b\f\n\r\t\"\\")", R"("😀é/\b\f\n\r\t\"\\")"},
        {"lone surrogate", R"("\ud800x")", "\"\xEF\xBF\xBDx\""},
        {"whitespace", " \t\n\r {\"a\" : [ ] }  \n", R"({"a": []})"},
        {"minus zero int", "-0", "0"},
        {"minus zero float", "-0.0", "-0.0"},
        {"exponent", "1E+2", "100.0"},
        {"byte-order mark", "\xEF\xBB\xBF[1]", "[1]"},
        {"non-ASCII kept", "\"张三\"", "\"张三\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dumps_line(loads(c.text)), c.expected_line);
    }
    // The written text does not always show the stored type, so it is checked directly. The
    // largest 64-bit value must be held as unsigned because it does not fit a signed integer.
    EXPECT_TRUE(loads("1").is_number_integer());
    EXPECT_TRUE(loads("1.0").is_number_float());
    EXPECT_TRUE(loads("18446744073709551615").is_number_unsigned());
}

TEST(Loads, IntegersBeyond64BitsStayNumbersWithEveryDigit) {
    // Both values lie outside the 64-bit ranges, one above and one below. They must count as
    // integers and keep all digits, neither rounded to a double nor turned into strings.
    const Json big = loads(R"({"id": 123456789012345678901234567890, "low": -98765432109876543210})");
    for (const char* key : {"id", "low"}) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(big.at(key).is_string());
        EXPECT_EQ(pyvalue::type_name(big.at(key)), "int");
    }
    EXPECT_EQ(big_integer_digits(big.at("id")), "123456789012345678901234567890");
    EXPECT_EQ(pyvalue::repr(big), "{'id': 123456789012345678901234567890, 'low': -98765432109876543210}");
    // Writing, parsing and writing again must give the same text, so no digit is lost on the way.
    EXPECT_EQ(dumps_pretty(loads(dumps_pretty(big))), dumps_pretty(big));
    // The text form stays a string, and bytes stay bytes.
    EXPECT_TRUE(loads(R"("123456789012345678901234567890")").is_string());
    // These bytes spell digits, yet they are not taken for a number, and the writer refuses them
    // with an error.
    EXPECT_FALSE(big_integer_digits(Json::binary({'1', '2'})).has_value());
    EXPECT_THROW(dumps_line(Json::binary({'1', '2'})), InvalidInput);
}

TEST(Loads, ErrorsAreOneLineWithPosition) {
    struct Case {
        std::string text;
        const char* expected;
    };
    // Lines and columns count from 1, and columns count characters, not bytes: in the text with
    // "é" the bad literal starts at column 7, though its byte offset would give 8. Input that ends
    // too early is reported one past its end, so "[1, 2" gives column 6. A number stops at its
    // last valid character, which makes the rest of "01" or "1." extra data. A surrogate encoded
    // directly as UTF-8 is an error, although the same one written as an escape is accepted.
    const Case cases[] = {
        {"", "Invalid JSON: Expecting value at line 1 column 1"},
        {"   ", "Invalid JSON: Expecting value at line 1 column 4"},
        {"[1, 2", "Invalid JSON: Expecting ',' delimiter at line 1 column 6"},
        {R"({"a": 1} x)", "Invalid JSON: Extra data at line 1 column 10"},
        {R"({"a" 1})", "Invalid JSON: Expecting ':' delimiter at line 1 column 6"},
        {R"({"a": 1,})", "Invalid JSON: Expecting property name enclosed in double quotes at line 1 column 9"},
        {"[1,]", "Invalid JSON: Expecting value at line 1 column 4"},
        {"{1: 2}", "Invalid JSON: Expecting property name enclosed in double quotes at line 1 column 2"},
        {"\"abc", "Invalid JSON: Unterminated string starting at at line 1 column 1"},
        {"\"a\x01\"", "Invalid JSON: Invalid control character at line 1 column 3"},
        {R"("\x")", "Invalid JSON: Invalid \\escape at line 1 column 2"},
        {R"("\u12")", "Invalid JSON: Invalid \\uXXXX escape at line 1 column 3"},
        {"01", "Invalid JSON: Extra data at line 1 column 2"},
        {"1.", "Invalid JSON: Extra data at line 1 column 2"},
        {"1e", "Invalid JSON: Extra data at line 1 column 2"},
        {"-", "Invalid JSON: Expecting value at line 1 column 1"},
        {"nul", "Invalid JSON: Expecting value at line 1 column 1"},
        {"[-]", "Invalid JSON: Expecting value at line 1 column 2"},
        {"[1 2]", "Invalid JSON: Expecting ',' delimiter at line 1 column 4"},
        {"\n\n  [1,\n  @]", "Invalid JSON: Expecting value at line 4 column 3"},
        {R"({"é": tru})", "Invalid JSON: Expecting value at line 1 column 7"},
        {"[\"ok\", \"\xC3\x28\"]", "Invalid JSON: invalid UTF-8 at line 1 column 9"},
        {"\"\xED\xA0\x80\"", "Invalid JSON: invalid UTF-8 at line 1 column 2"},
        {std::string(1001, '['), "Invalid JSON: nesting deeper than 1000 levels at line 1 column 1001"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        try {
            loads(c.text);
            ADD_FAILURE() << "no throw";
        } catch (const InvalidInput& e) {
            EXPECT_STREQ(e.what(), c.expected);
        }
        // The same failure must come back as an empty optional here, without an exception.
        EXPECT_FALSE(try_loads(c.text).has_value());
    }
}

TEST(Loads, DeepButAllowedNestingRoundTrips) {
    // A thousand levels is the deepest nesting allowed; one more is among the error cases above.
    const std::string text = std::string(1000, '[') + std::string(1000, ']');
    EXPECT_EQ(dumps(loads(text), {.item_separator = ",", .key_separator = ":"}), text);
    // Far deeper input fails cleanly instead of exhausting the stack.
    EXPECT_THROW(loads(std::string(1'000'000, '[')), InvalidInput);
}

TEST(Loads, LargeObjectKeepsOrder) {
    std::string text = "{";
    // Only the first key goes without a leading comma, giving "k0":0,"k1":1 and so on.
    for (int i = 0; i < 20000; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
    // Repeats a key from near the start. The size must stay 20000, and k5 must keep index 5 while
    // its value becomes -1.
    text += ",\"k5\":-1}";
    const Json doc = loads(text);
    ASSERT_EQ(doc.size(), 20000u);
    EXPECT_EQ(doc.begin().key(), "k0");
    EXPECT_EQ(doc["k5"], -1);
    EXPECT_EQ(std::next(doc.begin(), 5).key(), "k5");
}

TEST(Loads, RoundTripsFloats) {
    for (double d : {0.1, 1e16, 1e-5, 5e-324, 1.7976931348623157e308, 2.675}) {
        SCOPED_TRACE(float_repr(d));
        // Exact comparison is intended: the written digits must identify the very same double,
        // including the smallest positive one, 5e-324.
        EXPECT_EQ(loads(dumps_ascii(Json(d))).get<double>(), d);
    }
}

TEST(OrNull, EmptyIsNullAndAValueKeepsItsType) {
    // Only an optional without a value gives null. An empty string or a zero inside one is a value
    // and keeps its own JSON type.
    EXPECT_EQ(dumps_line(or_null(std::optional<std::string>{})), "null");
    EXPECT_EQ(dumps_line(or_null(std::optional<std::string>{""})), "\"\"");
    EXPECT_EQ(dumps_line(or_null(std::optional<std::int64_t>{0})), "0");
    EXPECT_EQ(dumps_line(or_null(std::optional<std::vector<std::int64_t>>{{1, 2}})), "[1, 2]");
}

}  // namespace
}  // namespace vexlorin::json_text
