#include "core/regex.hpp"

#include "core/errors.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vexlorin::regex {
namespace {

using Strings = std::vector<std::string>;
using Spans = std::vector<std::pair<std::ptrdiff_t, std::ptrdiff_t>>;

Spans spans_of(const Regex& re, std::string_view s) {
    Spans out;
    for (const auto& m : re.finditer(s)) out.emplace_back(m.start(), m.end());
    return out;
}

TEST(Regex, FindallMatchesPython) {
    struct Case {
        std::string pattern;
        unsigned flags;
        std::string input;
        Strings expected;
    };
    const Case cases[] = {
        {R"(\d+)", NONE, "a١٢٣b42c৭", {"١٢٣", "42", "৭"}},
        {R"(\d+)", ASCII, "a١٢٣b42", {"42"}},
        {R"((?a)\d+)", NONE, "a١٢٣b42", {"42"}},
        {"(?i)straße|éCOLE", NONE, "STRASSE École ÉCOLE straße", {"École", "ÉCOLE", "straße"}},
        {R"(\w+)", NONE, "héllo 世界 x_1", {"héllo", "世界", "x_1"}},
        {R"((\w)=)", NONE, "a=1 b= c", {"a", "b"}},
        {R"((\w)(?:x)?)", NONE, "axb", {"a", "b"}},
        {R"((?m)^\w+$)", NONE, "one\ntwo\nthree\n", {"one", "two", "three"}},
        {R"(^\w+$)", MULTILINE, "one\ntwo", {"one", "two"}},
        {R"(^\w+$)", NONE, "one\ntwo", {}},
        {R"(\w+$)", NONE, "one\ntwo\n", {"two"}},
        {R"(\w+\Z)", NONE, "one\ntwo\n", {}},
        {R"(\w+\Z)", NONE, "one\ntwo", {"two"}},
        {"(?m)^", NONE, "a\n", {"", ""}},
        {"a.b", NONE, "a\nb", {}},
        {"(?s)a.b", NONE, "a\nb", {"a\nb"}},
        {"a.b", DOTALL, "a\nb", {"a\nb"}},
        {"x{,2}", NONE, "xxx", {"xx", "x", ""}},
        {R"(\u4e2d\U00004e16)", NONE, "\u4e2d\u4e16", {"\u4e2d\u4e16"}},
        {R"(\s+)", NONE, "a\x1c" "b\u3000c\u200Bd", {"\x1c", "\u3000"}},
        {R"([\s,]+)", NONE, "a\x1f,b", {"\x1f,"}},
        {R"(\S+)", NONE, "a\x1c" "b", {"a", "b"}},
        {"[[:a]+", NONE, "[:a]", {"[:a"}},
        {R"(\b)", NONE, "hé 世", {"", "", "", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern + " on " + c.input);
        EXPECT_EQ(Regex(c.pattern, c.flags).findall(c.input), c.expected);
    }
}

TEST(Regex, CaselessNonAscii) {
    EXPECT_TRUE(Regex("ΣΑ", IGNORECASE).fullmatch("σα"));
    EXPECT_EQ(Regex("(?i)ä").sub("x", "ÄäA"), "xxA");
}

TEST(Regex, NamedGroups) {
    const Regex re(R"((?P<year>\d{4})-(?P<mon>\d\d)(?:-(?P<day>\d\d))?)");
    const auto m = re.search("on 2024-05 ok");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->str(), "2024-05");
    EXPECT_EQ(m->start(), 3);
    EXPECT_EQ(m->end(), 10);
    EXPECT_EQ(m->group("year"), "2024");
    EXPECT_EQ(m->group("day"), std::nullopt);
    EXPECT_EQ(m->group_or_empty("day"), "");
    EXPECT_EQ(m->spans[3], (std::pair<std::ptrdiff_t, std::ptrdiff_t>{-1, -1}));
    EXPECT_EQ(re.group_count(), 3u);
    const std::vector<std::pair<std::string, int>> names = {{"year", 1}, {"mon", 2}, {"day", 3}};
    EXPECT_EQ(m->names, names);
    EXPECT_TRUE(Regex(R"((?P<q>['"]).*?(?P=q))").fullmatch(R"('a"b')"));
}

TEST(Regex, FindallGroups) {
    using Rows = std::vector<Strings>;
    EXPECT_EQ(Regex(R"((\w)=(\d)?)").findall_groups("a=1 b= c"), (Rows{{"a", "1"}, {"b", ""}}));
    EXPECT_EQ(Regex(R"(\d)").findall_groups("1a2"), (Rows{{"1"}, {"2"}}));
    try {
        Regex("(a)(b)").findall("ab");
        FAIL() << "expected Error";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "findall on (a)(b): several groups, use findall_groups");
    }
}

TEST(Regex, MatchSearchFullmatch) {
    EXPECT_FALSE(Regex("b").match("ab"));
    EXPECT_EQ(Regex("b").match("ab", 1)->str(), "b");
    EXPECT_FALSE(Regex("^b").match("ab", 1));
    EXPECT_EQ(Regex("a|ab").fullmatch("ab")->str(), "ab");
    EXPECT_FALSE(Regex("a").fullmatch("ab"));
    const auto behind = Regex("(?<=a)b").search("ab", 1);
    ASSERT_TRUE(behind);
    EXPECT_EQ(behind->start(), 1);
    // A position inside a code point moves to the next one.
    EXPECT_EQ(Regex(".").search("é!", 1)->str(), "!");
    EXPECT_FALSE(Regex("x").search("abc", 99));
}

TEST(Regex, ValidVariantsAgreeWithMatchAndSearch) {
    const std::string subject = "名 class Foo extends é {";
    const Regex word(R"(\b\w+)");
    for (std::size_t pos = 0; pos <= subject.size(); ++pos) {
        SCOPED_TRACE(pos);
        const auto searched = word.search(subject, pos);
        const auto searched_valid = word.search_valid(subject, pos);
        ASSERT_EQ(searched.has_value(), searched_valid.has_value());
        if (searched) {
            EXPECT_EQ(searched->spans, searched_valid->spans);
        }
        const auto matched = word.match(subject, pos);
        const auto matched_valid = word.match_valid(subject, pos);
        ASSERT_EQ(matched.has_value(), matched_valid.has_value());
        if (matched) {
            EXPECT_EQ(matched->spans, matched_valid->spans);
        }
    }
}

TEST(Regex, FullmatchesAgreesWithFullmatch) {
    struct Case {
        const char* pattern;
        unsigned flags;
        const char* subject;
        bool expected;
    };
    const Case cases[] = {
        {"a|ab", NONE, "ab", true},
        {"a", NONE, "ab", false},
        {R"(^\d+$)", NONE, "123", true},
        {R"(^\d+$)", NONE, "123\n", false},
        {R"(^\d+$)", NONE, "\u0661\u0662", true},
        {R"(^\d+$)", NONE, "\u00b2", false},
        {"^[0-9a-f]{8,}$", IGNORECASE, "DEADBEEF", true},
        {"", NONE, "", true},
        {"x", NONE, "\xff", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        const Regex re(c.pattern, c.flags);
        EXPECT_EQ(re.fullmatches(c.subject), c.expected);
        EXPECT_EQ(re.fullmatch(c.subject).has_value(), c.expected);
    }
}

TEST(Regex, EmptyMatchIteration) {
    EXPECT_EQ(spans_of(Regex(""), "hé世"), (Spans{{0, 0}, {1, 1}, {3, 3}, {6, 6}}));
    EXPECT_EQ(spans_of(Regex("a*|é"), "éaé"), (Spans{{0, 0}, {0, 2}, {2, 3}, {3, 3}, {3, 5}, {5, 5}}));
    EXPECT_EQ(Regex("a*").findall("baaa"), (Strings{"", "aaa", ""}));
    EXPECT_EQ(Regex(R"(\b|:+)").findall("a::bc"), (Strings{"", "", "::", "", ""}));
}

TEST(Regex, Sub) {
    struct Case {
        std::string pattern, repl, input;
        int count;
        std::string expected;
    };
    const Case cases[] = {
        {R"((?P<k>\w+)=(?P<v>\w+))", R"(\g<v>:\g<k>)", "a=1, bb=22", 0, "1:a, 22:bb"},
        {R"((a)|b)", R"([\1])", "ab", 0, "[a][]"},
        {"x", R"(\n\t\\)", "x", 0, "\n\t\\"},
        {"(x)", R"(\g<1>0)", "axb", 0, "ax0b"},
        {"(x)", R"(\g<0>\g<0>)", "x", 0, "xx"},
        {"x*", "-", "abxd", 0, "-a-b--d-"},
        {"", "-", "hé", 0, "-h-é-"},
        {"a", "b", "aaa", 2, "bba"},
        {"x", R"(\-\.)", "x", 0, R"(\-\.)"},
        {"x", R"(\0)", "x", 0, std::string(1, '\0')},
        {"x", R"(\101\012)", "x", 0, "A\n"},
        {"(é)", R"(<\1>)", "aéb", 0, "a<é>b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern + " -> " + c.repl);
        EXPECT_EQ(Regex(c.pattern).sub(c.repl, c.input, c.count), c.expected);
    }
    const Regex word(R"(\w+)");
    EXPECT_EQ(word.sub([](const Match& m) { return std::to_string(m.str().size()); }, "ab 中文"),
              "2 6");
    EXPECT_EQ(word.sub([](const Match&) { return std::string("_"); }, "a b c", 2), "_ _ c");
}

TEST(Regex, BadTemplates) {
    struct Case {
        std::string repl, message;
    };
    const Case cases[] = {
        {R"(\q)", R"(Invalid replacement template \q: bad escape \q)"},
        {"a\\", "Invalid replacement template a\\: bad escape (end of pattern)"},
        {R"(\3)", R"(Invalid replacement template \3: invalid group reference 3)"},
        {R"(\g<x>)", R"(Invalid replacement template \g<x>: unknown group name 'x')"},
        {R"(\g<a b>)", R"(Invalid replacement template \g<a b>: bad character in group name 'a b')"},
        {R"(\g1)", R"(Invalid replacement template \g1: missing <)"},
        {R"(\g<1)", R"(Invalid replacement template \g<1: missing >, unterminated name)"},
        {R"(\g<>)", R"(Invalid replacement template \g<>: missing group name)"},
        {R"(\777)", R"(Invalid replacement template \777: octal escape value \777 outside of range 0-0o377)"},
    };
    const Regex re("(?P<n>a)");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.repl);
        try {
            re.sub(c.repl, "a");
            ADD_FAILURE() << "expected InvalidInput";
        } catch (const InvalidInput& e) {
            EXPECT_EQ(e.what(), c.message);
        }
    }
}

TEST(Regex, Split) {
    struct Case {
        std::string pattern, input;
        int maxsplit;
        Strings expected;
    };
    const Case cases[] = {
        {"(,)|;", "a,b;c", 0, {"a", ",", "b", "", "c"}},
        {R"(\s*[,;]\s*)", "a , b;c", 1, {"a", "b;c"}},
        {"x*", "axbc", 0, {"", "a", "", "b", "c", ""}},
        {"(?m)^", "a\nb\n", 0, {"", "a\n", "b\n", ""}},
        {"[ー・]", "あーい・う", 0, {"あ", "い", "う"}},
        {",", "", 0, {""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern + " on " + c.input);
        EXPECT_EQ(Regex(c.pattern).split(c.input, c.maxsplit), c.expected);
    }
}

TEST(Regex, Verbose) {
    const Regex re(R"(
        (?P<key> [a-z]+ )   # key
        \s* = \s*           # sep [not a class
        (?P<val> [^#\s]+ )  # value, no # here
    )",
                   VERBOSE);
    const auto found = re.finditer("a = 1  bb=x#y");
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].group("key"), "a");
    EXPECT_EQ(found[0].group("val"), "1");
    EXPECT_EQ(found[1].group("key"), "bb");
    EXPECT_EQ(found[1].group("val"), "x");
}

TEST(Regex, Escape) {
    EXPECT_EQ(escape("a.b*c? 中-文_#~&"), R"(a\.b\*c\?\ 中\-文_\#\~\&)");
    EXPECT_TRUE(Regex(escape("1+1=(2)")).fullmatch("1+1=(2)"));
}

TEST(Regex, InvalidPatterns) {
    struct Case {
        std::string pattern, message;
    };
    const Case cases[] = {
        {"(", "Invalid regular expression (: missing closing parenthesis"},
        {"a)", "Invalid regular expression a): unmatched closing parenthesis"},
        {"(?P<n>a)(?P<n>b)",
         "Invalid regular expression (?P<n>a)(?P<n>b): two named subpatterns have the same name "
         "(PCRE2_DUPNAMES not set)"},
        {"[a", "Invalid regular expression [a: missing terminating ] for character class"},
        {"(?L)a", "Invalid regular expression (?L)a: cannot use LOCALE flag with a str pattern"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        try {
            Regex re(c.pattern);
            ADD_FAILURE() << "expected InvalidInput";
        } catch (const InvalidInput& e) {
            EXPECT_EQ(e.what(), c.message);
        }
    }
}

TEST(Regex, InvalidUtf8Subject) {
    const Regex re(".");
    EXPECT_EQ(re.findall("a\xff" "b"), (Strings{"a", "\uFFFD", "b"}));
    EXPECT_EQ(Regex("x").sub("y", "\xe2\x82x"), "\uFFFDy");
}

TEST(Regex, SharedAcrossThreads) {
    static const Regex re(R"((\d+)-(\d+))");
    std::vector<std::thread> threads;
    std::vector<int> ok(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &ok] {
            for (int k = 0; k < 500; ++k) {
                const std::string s = std::to_string(t) + "-" + std::to_string(k);
                // Each form of the pattern gets its machine code at its first match, on any thread.
                const auto m = re.fullmatch(s);
                const auto found = re.search("id " + s);
                if (m && m->group(2) == std::to_string(k) && found && found->group(1) == std::to_string(t)) {
                    ++ok[static_cast<std::size_t>(t)];
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(ok, (std::vector<int>(4, 500)));
}

}  // namespace
}  // namespace vexlorin::regex
