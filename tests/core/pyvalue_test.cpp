/*
 * Compares conversions of JSON values and text with the results Python gives for the same input.
 * One half goes from values outwards: their printed form, rounding, truth, equality and type
 * names. The other half reads numbers from text, where nullopt stands for text that Python would
 * refuse or, for parse_int, a value beyond 64 bits. Rounding reports its failures as InvalidInput
 * with a message. Most tests are tables, with separate checks for what == cannot tell, such as the
 * sign of zero or NaN.
 */
#include "core/pyvalue.hpp"

#include "core/errors.hpp"
#include "core/json_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vexlorin::pyvalue {
namespace {

// Expected texts below come from /usr/bin/python3.

TEST(ReprText, QuotesAndEscapesAsPython) {
    struct Case {
        std::string text;
        const char* expected;
    };
    const Case cases[] = {
        {"", "''"},
        {"abc", "'abc'"},
        {"it's", "\"it's\""},
        {"say \"hi\"", "'say \"hi\"'"},
        {"both ' and \"", "'both \\' and \"'"},
        {"tab\there\nnew\rret", "'tab\\there\\nnew\\rret'"},
        {"back\\slash", "'back\\\\slash'"},
        {std::string("\x00\x1f\x7f", 3), "'\\x00\\x1f\\x7f'"},
        {"\u0080\u009f\u00a0\u00ad", "'\\x80\\x9f\\xa0\\xad'"},
        {"é张三😀", "'é张三😀'"},
        {"\u200b\u2028\ufeff", "'\\u200b\\u2028\\ufeff'"},
        {"\U000e0001", "'\\U000e0001'"},
        {"\U0010ffff", "'\\U0010ffff'"},
        {"\u00a0 nbsp", "'\\xa0 nbsp'"},
        {"\u3000", "'\\u3000'"},
        {"bad\xff", "'bad\xEF\xBF\xBD'"},
        {"\U0001FAE8", "'\\U0001fae8'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(repr_text(c.text), c.expected);
    }
}

TEST(Repr, ValuesAsPython) {
    // Strings inside a container are printed in quoted form, also by str, as the array at the end
    // of the test shows; str drops the quotes just for a string on its own. 1e16 is where Python's
    // float text changes to an exponent.
    const Json list = Json::parse(R"([1, "a", null, true, 2.0, {"k": [1e16]}, {}, []])");
    EXPECT_EQ(repr(list), "[1, 'a', None, True, 2.0, {'k': [1e+16]}, {}, []]");
    EXPECT_EQ(repr(Json(false)), "False");
    EXPECT_EQ(repr(Json(std::numeric_limits<double>::quiet_NaN())), "nan");
    EXPECT_EQ(repr(Json(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
    EXPECT_EQ(str(Json("it's")), "it's");
    EXPECT_EQ(str(Json(nullptr)), "None");
    EXPECT_EQ(str(Json(0.1)), "0.1");
    EXPECT_EQ(str(Json::array({"x"})), "['x']");
}

TEST(Round, CorrectlyRoundedHalfEven) {
    struct Case {
        double value;
        int ndigits;
        double expected;
    };
    // Rounding works on the exact binary value, not on the decimal text. 2.675 is stored slightly
    // below the tie and gives 2.67, while 0.125 and 0.375 are exact ties and go to the even digit,
    // 0.12 and 0.38. Negative digits round left of the point, so 1250 at -2 gives 1200. More
    // digits than the value has leave it unchanged, and -400 leaves zero.
    const Case cases[] = {
        {2.675, 2, 2.67},
        {0.5, 0, 0.0},
        {1.5, 0, 2.0},
        {2.5, 0, 2.0},
        {-2.5, 0, -2.0},
        {0.125, 2, 0.12},
        {0.375, 2, 0.38},
        {1234.5, -1, 1230.0},
        {1250.0, -2, 1200.0},
        {1350.0, -2, 1400.0},
        {5e-324, 0, 0.0},
        {1.7976931348623157e+308, -300, 1.79769313e+308},
        {123.456, 1, 123.5},
        {1e+300, -299, 1e+300},
        {0.1, 20, 0.1},
        {1e-10, 5, 0.0},
        {2.5, 400, 2.5},
        {15.0, -1, 20.0},
        {25.0, -1, 20.0},
        {99.5, 0, 100.0},
        {999.5, -3, 1000.0},
        {0.285, 2, 0.28},
        {1.0000000000000002, 15, 1.0},
        {7.0, -400, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " " << c.ndigits);
        EXPECT_EQ(round(c.value, c.ndigits), c.expected);
    }
    // -0.0 == 0.0 holds, so the table could not notice a lost sign.
    EXPECT_TRUE(std::signbit(round(-0.4, 0)));
    EXPECT_TRUE(std::signbit(round(-1e-10, 5)));
    EXPECT_TRUE(std::isinf(round(std::numeric_limits<double>::infinity(), 2)));
    try {
        // At -308 the value is about 1.8 units of 1e308 and rounds to 2e308, beyond the largest
        // double. The same value at -300 in the table still fits.
        round(1.7976931348623157e308, -308);
        FAIL() << "no throw";
    } catch (const InvalidInput& e) {
        EXPECT_STREQ(e.what(), "rounded value too large to represent");
    }
}

TEST(RoundToInt, HalfEvenAndErrors) {
    struct Case {
        double value;
        std::int64_t expected;
    };
    // Ties go to the even neighbour on both sides of zero: 2.5 and 1.5 both give 2, and -7.5 gives
    // -8.
    const Case cases[] = {{0.5, 0}, {1.5, 2}, {2.5, 2}, {-0.5, 0}, {-1.5, -2}, {-2.5, -2},
                          {3.49999, 3}, {1e18, 1000000000000000000}, {-7.5, -8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(round_to_int(c.value), c.expected);
    }
    struct Failure {
        double value;
        const char* message;
    };
    // 1e19 lies above the 64-bit maximum of about 9.22e18, so it must be refused before any cast,
    // which would be undefined. The infinity message is the same for a negative value.
    const Failure failures[] = {
        {std::numeric_limits<double>::quiet_NaN(), "cannot convert float NaN to integer"},
        {-std::numeric_limits<double>::infinity(), "cannot convert float infinity to integer"},
        {1e19, "rounded value 1e+19 is out of the 64-bit integer range"},
    };
    for (const auto& f : failures) {
        try {
            round_to_int(f.value);
            ADD_FAILURE() << "no throw for " << f.message;
        } catch (const InvalidInput& e) {
            EXPECT_STREQ(e.what(), f.message);
        }
    }
}

TEST(Truthy, PythonTruthiness) {
    // Emptiness and zero are what count: the string "0" and the list [0] have content and are
    // therefore true. NaN, tested on its own because JSON text cannot express it, is true since it
    // is not zero.
    for (const char* falsy : {"null", "false", "0", "0.0", "-0.0", "\"\"", "[]", "{}"}) {
        SCOPED_TRACE(falsy);
        EXPECT_FALSE(truthy(Json::parse(falsy)));
    }
    for (const char* truthy_text : {"true", "1", "-1", "0.5", "\"0\"", "[0]", "{\"a\": null}"}) {
        SCOPED_TRACE(truthy_text);
        EXPECT_TRUE(truthy(Json::parse(truthy_text)));
    }
    EXPECT_TRUE(truthy(Json(std::numeric_limits<double>::quiet_NaN())));
}

TEST(Equal, AcrossNumberKindsAndDeep) {
    struct Case {
        Json a;
        Json b;
        bool expected;
    };
    // Numbers compare by exact value across kinds, and true counts as 1. 9007199254740993 is 2^53
    // + 1 and has no double of its own; converting it first would round it to ...992 and report a
    // false match. Likewise, -1 cast to unsigned would equal the 64-bit maximum. Objects ignore
    // key order, arrays do not, and null equals nothing but null.
    const Case cases[] = {
        {Json(1), Json(1.0), true},
        {Json(1), Json(true), true},
        {Json(true), Json(1.0), true},
        {Json(0), Json(false), true},
        {Json(0), Json(-0.0), true},
        {Json(1), Json(1.5), false},
        {Json(std::numeric_limits<std::uint64_t>::max()), Json(18446744073709551615.0), false},
        {Json(std::int64_t{-1}), Json(std::numeric_limits<std::uint64_t>::max()), false},
        {Json(9007199254740993), Json(9007199254740992.0), false},
        {Json(9007199254740992), Json(9007199254740992.0), true},
        {Json(std::numeric_limits<double>::quiet_NaN()), Json(std::numeric_limits<double>::quiet_NaN()), false},
        {Json("1"), Json(1), false},
        {Json(nullptr), Json(false), false},
        {Json(nullptr), Json(nullptr), true},
        {Json::parse(R"({"a": 1, "b": [1, {"c": true}]})"), Json::parse(R"({"b": [1.0, {"c": 1}], "a": true})"), true},
        {Json::parse(R"({"a": 1})"), Json::parse(R"({"a": 1, "b": 2})"), false},
        {Json::parse("[1, 2]"), Json::parse("[2, 1]"), false},
        {Json::parse("[]"), Json::parse("{}"), false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // The rows carry no name, so the index identifies a failing one.
        SCOPED_TRACE(i);
        EXPECT_EQ(equal(cases[i].a, cases[i].b), cases[i].expected);
        // Swapping the sides must not change the answer, although the number kinds then meet in
        // the opposite order.
        EXPECT_EQ(equal(cases[i].b, cases[i].a), cases[i].expected);
    }
}

TEST(ParseInt, PythonIntRules) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> expected;
    };
    // An underscore has to stand between two digits, so "1__0", "_1" and "1_" fail. Decimal digits
    // of other scripts and Unicode spaces are accepted. The lowest value has a magnitude one above
    // the highest, so reading digits as a positive int64 and negating afterwards would not reach
    // it. "\x1c" is split from "12" because the escape would absorb the digits.
    const Case cases[] = {
        {" 12 ", 12},
        {"+7", 7},
        {"-0", 0},
        {"1_000", 1000},
        {"1__0", std::nullopt},
        {"_1", std::nullopt},
        {"1_", std::nullopt},
        {"0x10", std::nullopt},
        {"١٢٣", 123},
        {"\u3000 42\u2003", 42},
        {"- 1", std::nullopt},
        {"", std::nullopt},
        {" ", std::nullopt},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"99999999999999999999999", std::nullopt},
        {"007", 7},
        {"1.0", std::nullopt},
        {"+", std::nullopt},
        {"1 2", std::nullopt},
        {"0_7", 7},
        {"١_٢", 12},
        {"\xff", std::nullopt},
        {"\x1c" "12\x1f", 12},  // Python strips the separator controls too
        {"item 12", std::nullopt},
        {"-x", std::nullopt},
        {"\t-5\n", -5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_int(c.text), c.expected);
    }
}

TEST(IntText, AnyMagnitude) {
    struct Case {
        const char* text;
        std::optional<std::string> expected;
    };
    // The syntax rules are those of parse_int, but the result is text, so 30 digits pass without a
    // range limit. The text is normalised: a plus sign and leading zeros go, "+007" becoming "7",
    // and "-0" loses its sign.
    const Case cases[] = {
        {" 42 ", "42"},
        {"-7", "-7"},
        {"+007", "7"},
        {"-0", "0"},
        {"000", "0"},
        {"1_000", "1000"},
        {"123456789012345678901234567890", "123456789012345678901234567890"},
        {"-99999999999999999999999", "-99999999999999999999999"},
        {"\xef\xbc\x91\xef\xbc\x92", "12"},  // full-width digits
        {"4.2", std::nullopt},
        {"0x1F", std::nullopt},
        {"1e3", std::nullopt},
        {"_1", std::nullopt},
        {"1__0", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"\xff", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(int_text(c.text), c.expected);
    }
}

TEST(ParseFloat, PythonFloatRules) {
    struct Case {
        const char* text;
        std::optional<double> expected;
    };
    constexpr double inf = std::numeric_limits<double>::infinity();
    // Values out of range are no errors: 1e400 becomes infinity and -1e-400 becomes -0.0.
    // Underscores must again sit between digits, in the exponent too, so "1e1_0" is 1e10 while
    // "1e_5" fails. Of the words, inf and infinity are taken in any case, but not a part such as
    // "infinit" nor a longer word such as "info".
    const Case cases[] = {
        {"1.5", 1.5},       {" -2 ", -2.0},      {"1_000.5", 1000.5}, {"1_e5", std::nullopt},
        {"1e_5", std::nullopt}, {"1e1_0", 1e10}, {".5", 0.5},         {"5.", 5.0},
        {".", std::nullopt}, {"e5", std::nullopt}, {"inf", inf},      {"-Infinity", -inf},
        {"1e400", inf},     {"-1e-400", -0.0},   {"0x1p3", std::nullopt}, {"1.5e", std::nullopt},
        {"١.٥", 1.5},       {"in", std::nullopt}, {"infinit", std::nullopt}, {"1__0", std::nullopt},
        {"_1.0", std::nullopt}, {" 1_0.0_1 ", 10.01}, {"1.0_", std::nullopt}, {"nan(1)", std::nullopt},
        {"++1", std::nullopt}, {"", std::nullopt}, {"0.1", 0.1},    {"2.675", 2.675},
        {" +INF ", inf},    {"-infinity", -inf}, {"item 1.5", std::nullopt}, {"info", std::nullopt},
        {"\x1c" "1.5\x1f", 1.5}, {"-.5", -0.5},    {"+", std::nullopt}, {"-_1", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_float(c.text), c.expected);
    }
    // The table compares with ==, which would also accept a positive zero here.
    EXPECT_TRUE(std::signbit(*parse_float("-1e-400")));
    // NaN is unequal to itself, so these texts cannot be rows of the table and are checked with
    // isnan.
    for (const char* nan_text : {"nAn", "+nan", " -NaN "}) {
        SCOPED_TRACE(nan_text);
        const auto v = parse_float(nan_text);
        // Ends the test if there is no value, because the next line dereferences it.
        ASSERT_TRUE(v.has_value());
        EXPECT_TRUE(std::isnan(*v));
    }
}

TEST(TypeName, PythonNames) {
    EXPECT_EQ(type_name(Json("x")), "str");
    EXPECT_EQ(type_name(Json(1)), "int");
    // Python has a single integer type, so a value that fits just in an unsigned 64-bit number is
    // still "int". Bool keeps its own name although equal treats true as 1.
    EXPECT_EQ(type_name(Json(std::numeric_limits<std::uint64_t>::max())), "int");
    EXPECT_EQ(type_name(Json(1.0)), "float");
    EXPECT_EQ(type_name(Json(true)), "bool");
    EXPECT_EQ(type_name(Json(nullptr)), "NoneType");
    EXPECT_EQ(type_name(Json::array()), "list");
    EXPECT_EQ(type_name(Json::object()), "dict");
}

}  // namespace
}  // namespace vexlorin::pyvalue
