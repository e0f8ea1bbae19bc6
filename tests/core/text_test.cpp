/*
 * Checks string helpers that work on UTF-8 text in std::string and follow Python's str methods in
 * many details. Lengths, slices and padding count code points, char_boundary counts bytes, and
 * display_width counts columns. Invalid bytes pass through strip, split and slice unchanged, while
 * case mapping and decoding turn them into U+FFFD. The tables run through loops in which
 * SCOPED_TRACE or a streamed value tells which row failed.
 */
#include "core/text.hpp"

#include "core/errors.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexlorin::text {
namespace {

using Strings = std::vector<std::string>;

// Every code point Python's str.isspace() accepts (one of each range end).
const std::string PY_WHITESPACE =
    "\t\n\v\f\r\x1c\x1d\x1e\x1f "
    "\xC2\x85\xC2\xA0\u1680\u2000\u200A\u2028\u2029\u202F\u205F\u3000";

TEST(Text, StripFamily) {
    struct Case {
        std::string input, strip, lstrip, rstrip;
    };
    // U+200B and U+FEFF are not whitespace here, so they stay. Literals such as "\x1f" "a" are
    // written in two pieces because a hex escape takes in every hex digit that follows, and "a" is
    // one.
    const Case cases[] = {
        {" \t a b \n", "a b", "a b \n", " \t a b"},
        {PY_WHITESPACE + "x" + PY_WHITESPACE, "x", "x" + PY_WHITESPACE, PY_WHITESPACE + "x"},
        {"\u200Bx\u200B", "\u200Bx\u200B", "\u200Bx\u200B", "\u200Bx\u200B"},
        {"\uFEFFx", "\uFEFFx", "\uFEFFx", "\uFEFFx"},
        {"\x1f" "a\x1c", "a", "a\x1c", "\x1f" "a"},
        {"\u3000全角\u3000", "全角", "全角\u3000", "\u3000全角"},
        {"", "", "", ""},
        {"\xff \xe2\x82", "\xff \xe2\x82", "\xff \xe2\x82", "\xff \xe2\x82"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(strip(c.input), c.strip);
        EXPECT_EQ(strip_view(c.input), c.strip);
        EXPECT_EQ(lstrip(c.input), c.lstrip);
        EXPECT_EQ(rstrip(c.input), c.rstrip);
    }
    // The second argument is a set of characters, not a prefix: x and y are removed in any order
    // from both ends. The set is made of code points, so "é" and "—" are matched as whole
    // characters.
    EXPECT_EQ(strip("xxhixyx", "xy"), "hi");
    EXPECT_EQ(strip("éaé", "é"), "a");
    EXPECT_EQ(lstrip("—a—", "—"), "a—");
    EXPECT_EQ(rstrip("—a—", "—"), "—a");
}

TEST(Text, SplitOnWhitespace) {
    struct Case {
        std::string input;
        int maxsplit;
        Strings expected;
    };
    // A maxsplit of -1 means no limit. Once the limit is reached, the rest loses its leading
    // whitespace but keeps the trailing part: "  a b  c " with 1 gives "a" and "b  c ". Blank
    // input gives no words at all.
    const Case cases[] = {
        {"  a  b\u3000c\u00A0d  ", -1, {"a", "b", "c", "d"}},
        {"  a b  c ", 1, {"a", "b  c "}},
        {"a\u200Bb c", -1, {"a\u200Bb", "c"}},
        {"\x1c\x1d", -1, {}},
        {" a b ", 0, {"a b "}},
        {"", -1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(split(c.input, c.maxsplit), c.expected);
    }
}

TEST(Text, SplitOnSeparator) {
    struct Case {
        std::string input, sep;
        int maxsplit;
        Strings split, rsplit;
    };
    // split uses up maxsplit from the left and rsplit from the right, yet both return the pieces
    // in reading order. Overlaps show the direction: "aaa" cut at "aa" gives "" and "a" from the
    // left, "a" and "" from the right. Unlike the whitespace form, empty input gives one empty
    // piece.
    const Case cases[] = {
        {"a,b,,c", ",", -1, {"a", "b", "", "c"}, {"a", "b", "", "c"}},
        {"a,b,c", ",", 1, {"a", "b,c"}, {"a,b", "c"}},
        {"a::b::", "::", -1, {"a", "b", ""}, {"a", "b", ""}},
        {"a::b::", "::", 1, {"a", "b::"}, {"a::b", ""}},
        {"", ",", -1, {""}, {""}},
        {"中文，中文", "，", -1, {"中文", "中文"}, {"中文", "中文"}},
        {"aaa", "aa", -1, {"", "a"}, {"a", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input + " / " + c.sep);
        EXPECT_EQ(split(c.input, c.sep, c.maxsplit), c.split);
        EXPECT_EQ(rsplit(c.input, c.sep, c.maxsplit), c.rsplit);
    }
    try {
        split("a", "");
        FAIL() << "expected InvalidInput";
    } catch (const InvalidInput& e) {
        EXPECT_STREQ(e.what(), "empty separator");
    }
}

TEST(Text, SplitLines) {
    struct Case {
        std::string input;
        Strings lines, with_ends;
    };
    // "\r\n" counts as one break. "\x1f" is whitespace but not a line break, so "l\x1fm" stays
    // whole. A break at the very end adds no empty last line, so "\n" is one line and "" is none.
    const Case cases[] = {
        {"a\nb\r\nc\rd\ve\ff\x1cg\x1dh\x1ei\xC2\x85j\u2028k\u2029l\x1fm\n",
         {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l\x1fm"},
         {"a\n", "b\r\n", "c\r", "d\v", "e\f", "f\x1c", "g\x1d", "h\x1e", "i\xC2\x85", "j\u2028",
          "k\u2029", "l\x1fm\n"}},
        {"", {}, {}},
        {"\n", {""}, {"\n"}},
        {"a\n\nb", {"a", "", "b"}, {"a\n", "\n", "b"}},
        {"a\r\n\r\n", {"a", ""}, {"a\r\n", "\r\n"}},
        {"no break", {"no break"}, {"no break"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(splitlines(c.input), c.lines);
        EXPECT_EQ(splitlines(c.input, true), c.with_ends);
    }
}

TEST(Text, CaseMapping) {
    struct Case {
        std::string input, lower, upper, casefold;
    };
    // A mapping can change the length, as ß becomes SS. Capital sigma lowers to ς at the end of a
    // word and to σ elsewhere or when it stands alone; an apostrophe after it does not hide the
    // word end. Casefolding gives σ in both places, and it maps Cherokee letters to their
    // uppercase forms.
    const Case cases[] = {
        {"Hello World", "hello world", "HELLO WORLD", "hello world"},
        {"ÀÉÎ Straße", "àéî straße", "ÀÉÎ STRASSE", "àéî strasse"},
        {"ΑΣ ΟΔΟΣ. ΣΑ", "ας οδος. σα", "ΑΣ ΟΔΟΣ. ΣΑ", "ασ οδοσ. σα"},
        {"ΣΑ Σ", "σα σ", "ΣΑ Σ", "σα σ"},
        {"aΣ'", "aς'", "AΣ'", "aσ'"},
        {"İstanbul", "i\u0307stanbul", "İSTANBUL", "i\u0307stanbul"},
        {"ǅ", "ǆ", "Ǆ", "ǆ"},
        {"Ⅻ", "ⅻ", "Ⅻ", "ⅻ"},
        {"ﬁ", "ﬁ", "FI", "fi"},
        {"ŉ", "ŉ", "ʼN", "ʼn"},
        {"\u0390", "\u0390", "\u0399\u0308\u0301", "\u03B9\u0308\u0301"},
        {"ᾳ", "ᾳ", "ΑΙ", "αι"},
        {"Ꭰꭰ", "ꭰꭰ", "ᎠᎠ", "ᎠᎠ"},
        {"中文 Ab", "中文 ab", "中文 AB", "中文 ab"},
        {"A\xffz", "a\uFFFDz", "A\uFFFDZ", "a\uFFFDz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(lower(c.input), c.lower);
        EXPECT_EQ(upper(c.input), c.upper);
        EXPECT_EQ(casefold(c.input), c.casefold);
    }
    // Only A-Z and a-z change, so the bytes of À and à are left alone.
    EXPECT_EQ(ascii_lower("ÀB"), "Àb");
    EXPECT_EQ(ascii_upper("àb"), "àB");
}

TEST(Text, EqualsIgnoringAsciiCase) {
    const struct {
        std::string_view a, b;
        bool expected;
    } cases[] = {
        {"Content-Type", "content-type", true},
        {"UPGRADE", "upgrade", true},
        {"websocket", "WebSocket", true},
        {"", "", true},
        {"a", "", false},
        {"upgrade", "upgrades", false},
        {" upgrade", "upgrade", false},
        {"[", "{", false},  // 0x5B and 0x7B are no letters
        {"@", "`", false},
        {"ÀB", "àb", false},  // only ASCII letters fold
        {"ÀB", "Àb", true},
        {"Kelvin", "\u212Aelvin", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + std::string(c.b));
        EXPECT_EQ(equals_ignoring_ascii_case(c.a, c.b), c.expected);
        // Ties the comparison to its definition through ascii_lower. "[" and "{" differ by the
        // same bit as an upper and lower case letter, so a comparison that merely masks that bit
        // would fail here.
        EXPECT_EQ(equals_ignoring_ascii_case(c.a, c.b), ascii_lower(c.a) == ascii_lower(c.b));
    }
}

TEST(Text, Predicates) {
    // Flags in order: space digit decimal numeric alpha alnum upper lower printable ascii identifier.
    struct Case {
        std::string input;
        const char* flags;
    };
    // Example: "²³" has digit, numeric, alnum and printable set but not decimal, since
    // superscripts have no place in a decimal number. Empty text is printable and ascii and
    // nothing else. The titlecase letter "ǅ" is neither upper nor lower.
    const Case cases[] = {
        {"", "00000000110"},
        {" ", "10000000110"},
        {"\u3000\u00A0", "10000000000"},
        {"\xC2\x85", "10000000000"},
        {"\u200B", "00000000000"},
        {"123", "01110100110"},
        {"²³", "01010100100"},
        {"١٢٣", "01110100100"},
        {"½", "00010100100"},
        {"一二三", "00011100101"},
        {"Ⅻ", "00010110101"},
        {"abc", "00001101111"},
        {"中文", "00001100101"},
        {"αβγ", "00001101101"},
        {"abc123", "00000101111"},
        {"a²", "00000101100"},
        {"ABC", "00001110111"},
        {"ÀÉ", "00001110101"},
        {"ǅ", "00001100101"},
        {"ⓐ", "00000001100"},
        {"Ⓐ", "00000010100"},
        {"ABC1", "00000110111"},
        {"a b", "00000001110"},
        {"é\t", "00000001000"},
        {"_x1", "00000001111"},
        {"1x", "00000101110"},
        {"变量_2", "00000000101"},
        {"a-b", "00000001110"},
        {"ª", "00001101101"},
        {"e\u0301", "00000001101"},
        {"\U0001F600", "00000000100"},
        {"\uE000", "00000000000"},
        {"\U0001FAE8", "00000000000"},  // assigned after the Unicode version Python follows
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        // The order must match the flag order above, or the strings in the table no longer mean
        // the same thing.
        const bool got[] = {isspace(c.input),     isdigit(c.input),  isdecimal(c.input),
                            isnumeric(c.input),   isalpha(c.input),  isalnum(c.input),
                            isupper(c.input),     islower(c.input),  isprintable(c.input),
                            isascii(c.input),     isidentifier(c.input)};
        // Joining the results into one string makes a failure show all the flags of a row at once.
        std::string flags;
        for (bool g : got) flags += g ? '1' : '0';
        EXPECT_EQ(flags, c.flags);
    }
    EXPECT_EQ(decimal_value(U'٣'), 3);
    EXPECT_EQ(decimal_value(U'𝟫'), 9);
    // -1 means no decimal digit, in line with the 0 in the decimal column for "²³".
    EXPECT_EQ(decimal_value(U'²'), -1);
}

TEST(Text, LengthAndSlice) {
    const std::string s = "héllo, 世界!";
    // Ten code points, though the text takes 15 bytes.
    EXPECT_EQ(length(s), 10u);
    // A combining accent counts on its own, so this is three and not two visible characters.
    EXPECT_EQ(length("😀e\u0301"), 3u);
    EXPECT_EQ(length(""), 0u);
    struct Case {
        std::ptrdiff_t start;
        std::optional<std::ptrdiff_t> end;
        std::string expected;
    };
    // Negative positions count from the end: with length 10, -3 becomes 7 and -1 becomes 9, which
    // gives "世界". Positions outside the text are clamped, and a start at or after the end gives
    // "".
    const Case cases[] = {
        {0, std::nullopt, s}, {1, 4, "éll"},     {-3, std::nullopt, "世界!"}, {-3, -1, "世界"},
        {7, 100, "世界!"},    {-100, 2, "hé"},   {5, 2, ""},                {100, std::nullopt, ""},
        {0, -100, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        EXPECT_EQ(slice(s, c.start, c.end), c.expected);
    }
    EXPECT_EQ(slice("abcdef", -2), "ef");
    // A bounded quote: whole up to the limit, else cut with an ellipsis, counted in code points.
    EXPECT_EQ(excerpt("abc", 3), "abc");
    // The ellipsis comes on top of the limit, so the result is four code points long.
    EXPECT_EQ(excerpt("abcd", 3), "abc…");
    EXPECT_EQ(excerpt("世界你好", 3), "世界你…");
    EXPECT_EQ(excerpt("世界你", 3), "世界你");
    EXPECT_EQ(excerpt("", 0), "");
    EXPECT_EQ(excerpt("a", 0), "…");
    // A byte budget never splits a character, also when the text is itself a cut prefix.
    const std::string mixed = "a世😀b";  // 1 + 3 + 4 + 1 bytes
    // Characters start at bytes 0, 1, 4 and 8. A budget of 7 falls inside the emoji and goes back
    // to 4; 50 is clamped to the size, 9.
    const std::pair<std::size_t, std::size_t> budgets[] = {{0, 0}, {1, 1}, {2, 1}, {3, 1}, {4, 4},
                                                           {5, 4}, {7, 4}, {8, 8}, {9, 9}, {50, 9}};
    for (const auto& [at, expected] : budgets) EXPECT_EQ(char_boundary(mixed, at), expected) << at;
    // The prefix ends after two of the emoji's four bytes, so its own end is no boundary and the
    // answer is 4.
    EXPECT_EQ(char_boundary(mixed.substr(0, 6), 6), 4u);
    EXPECT_EQ(char_boundary("a\x80\x80", 3), 3u);  // stray continuation bytes are left as they are
    // Each invalid sequence is one position.
    EXPECT_EQ(length("a\xff\xe2\x82" "b"), 4u);
    // The slice hands back the raw bytes, not U+FFFD.
    EXPECT_EQ(slice("a\xff\xe2\x82" "b", 2, 3), "\xe2\x82");
}

TEST(Text, InvalidUtf8) {
    // A truncated but well-started sequence such as E2 82 becomes one U+FFFD. Bytes that can never
    // form a character are replaced one by one: F0 80 gives two, the surrogate ED A0 80 three and
    // C0 AF two, hence seven between b and z.
    const std::string bad = "a\xff\xe2\x82" "b\xf0\x80\xed\xa0\x80\xc0\xafz\xe2\x82";
    EXPECT_FALSE(is_valid_utf8(bad));
    EXPECT_TRUE(is_valid_utf8("中文 ok"));
    // Python's bytes.decode("utf-8", "replace").
    EXPECT_EQ(decode_lossy(bad), "a\uFFFD\uFFFD" "b\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD" "z\uFFFD");
    EXPECT_EQ(to_u32("\xe4\xb8\xad\xff"), std::u32string(U"中\uFFFD"));
    EXPECT_EQ(from_u32(U"中\U0001F600"), "中\U0001F600");
    EXPECT_EQ(from_code_point(0xD800), "\uFFFD");
    EXPECT_FALSE(isidentifier("\xff"));
    EXPECT_EQ(split("a\xff b"), (Strings{"a\xff", "b"}));
    // E2 80 is the start of U+2028 without its last byte, so it is no line break, and the newline
    // after it must still be found.
    EXPECT_EQ(splitlines("\xe2\x80\n"), (Strings{"\xe2\x80"}));
}

TEST(Text, JoinReplaceAndPadding) {
    EXPECT_EQ(join({"a", "b", "c"}, ", "), "a, b, c");
    EXPECT_EQ(join({}, ", "), "");
    // An empty pattern matches before each character and at the end, without cutting into the
    // bytes of é. The limit counts these matches from the left.
    EXPECT_EQ(replace("aéb", "", "-"), "-a-é-b-");
    EXPECT_EQ(replace("aéb", "", "-", 2), "-a-éb");
    EXPECT_EQ(replace("aaa", "a", "bb", 2), "bbbba");
    EXPECT_EQ(replace("中中", "中", "文"), "文文");
    // The zeros go after the sign, and the sign counts towards the width.
    EXPECT_EQ(zfill("-42", 6), "-00042");
    EXPECT_EQ(zfill("+x", 4), "+00x");
    EXPECT_EQ(zfill("中", 3), "00中");
    EXPECT_EQ(ljust("中", 3, U'·'), "中··");
    EXPECT_EQ(rjust("中", 3), "  中");
    EXPECT_EQ(ljust("abc", 2), "abc");
    EXPECT_TRUE(starts_with("中文", "中"));
    EXPECT_TRUE(ends_with("中文", "文"));
    EXPECT_TRUE(contains("a中b", "中b"));
    EXPECT_FALSE(contains("a", "b"));
}

TEST(Text, DisplayWidth) {
    const struct {
        const char* input;
        std::size_t expected;
    } cases[] = {
        {"", 0}, {"abc", 3}, {"中文", 4}, {"ａ", 2}, {"e\u0301", 1}, {"a\tb", 2}, {"登录-flow", 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(display_width(c.input), c.expected);
    }
}

}  // namespace
}  // namespace vexlorin::text
