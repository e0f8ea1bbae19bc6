/*
 * Compares the glob matcher with results of Python's fnmatchcase by trying every pattern of a
 * table on every name of a shared list. Further tests cover stars alone, letter case and a long
 * name with many stars.
 */
#include "core/glob_match.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace vexlorin::glob_match {
namespace {

// A name added here must also be added to the set of each pattern in CASES that matches it,
// because unlisted names are expected to fail.
const std::vector<std::string> NAMES = {
    "x.py", "abc", "ax", "dx", "bzz", "b", "d", "[", "]", "-", "a", "^", "&", "中文",
    "aXbYc", "a/b", "\\", "é", "", "ab", "a-b", "a]b", "\n", "[!]", "e"};

struct Case {
    std::string pattern;
    std::set<std::string> matching;  // the NAMES that match, as Python's fnmatchcase says
};

// A reversed range is empty: in "[z-ab-q]" the part z-a adds nothing, which leaves b to q and so
// matches b, d and e. Negated, as in "[!b-a]", it accepts any single character. A bracket without
// its closing partner is literal text, and "?" takes "é" as one character although it has two
// bytes.
const Case CASES[] = {
    {"*.py", {"x.py"}},
    {"a?c", {"abc"}},
    {"[abc]x", {"ax"}},
    {"[!abc]x", {"dx"}},
    {"[a-c]*", {"abc", "ax", "bzz", "b", "a", "aXbYc", "a/b", "ab", "a-b", "a]b"}},
    {"[!a-c]", {"d", "[", "]", "-", "^", "&", "\\", "é", "\n", "e"}},
    {"[", {"["}},
    {"[]", {}},
    {"[]]", {"]"}},
    {"[!]]", {"b", "d", "[", "-", "a", "^", "&", "\\", "é", "\n", "e"}},
    {"[!]", {"[!]"}},
    {"[a-]", {"-", "a"}},
    {"[-a]", {"-", "a"}},
    {"[b-a]", {}},
    {"[!b-a]", {"b", "d", "[", "]", "-", "a", "^", "&", "\\", "é", "\n", "e"}},
    {"a[]-]b", {"a-b", "a]b"}},
    {"*a*b*", {"abc", "aXbYc", "a/b", "ab", "a-b", "a]b"}},
    {"", {""}},
    {"\\*", {"\\"}},
    {"[\\]", {"\\"}},
    {"[a-c-e]", {"b", "-", "a", "e"}},
    {"[z-ab-q]", {"b", "d", "e"}},
    {"[!-a]", {"b", "d", "[", "]", "^", "&", "\\", "é", "\n", "e"}},
    {"中*", {"中文"}},
    {"?", {"b", "d", "[", "]", "-", "a", "^", "&", "\\", "é", "\n", "e"}},
    {"[^a]", {"a", "^"}},
    {"[&&]", {"&"}},
    {"a*b?c", {"aXbYc"}},
    {"*/*", {"a/b"}},
    {"[!a-cx-z]", {"d", "[", "]", "-", "^", "&", "\\", "é", "\n", "e"}},
};

TEST(GlobMatch, MatchesPythonFnmatchcase) {
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.pattern);
        for (const auto& name : NAMES) {
            SCOPED_TRACE(name);
            EXPECT_EQ(fnmatchcase(name, c.pattern), c.matching.count(name) == 1);
        }
    }
}

TEST(GlobMatch, StarsMatchEverything) {
    for (const auto& name : NAMES) {
        EXPECT_TRUE(fnmatchcase(name, "*"));
        EXPECT_TRUE(fnmatchcase(name, "**"));
    }
}

TEST(GlobMatch, CaseSensitiveOnPosix) {
    EXPECT_FALSE(fnmatch("ABC.PY", "*.py"));
    EXPECT_TRUE(fnmatch("abc.py", "*.py"));
    EXPECT_TRUE(fnmatch("/api/v1/users/42", "/api/*/users/*"));
}

TEST(GlobMatch, ManyStarsStayFast) {
    std::string name(5000, 'a');
    // The name lacks only the final "b", so a matcher that retried every split between the stars
    // would take impractically long.
    EXPECT_FALSE(fnmatchcase(name, "*a*a*a*a*a*a*a*a*b"));
    EXPECT_TRUE(fnmatchcase(name + "b", "*a*a*a*a*a*a*a*a*b"));
}

}  // namespace
}  // namespace vexlorin::glob_match
