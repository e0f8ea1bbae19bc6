/*
 * Checks splitting a command line into words and quoting words for one, both following Python's
 * shlex. The quote test also feeds each quoted word back through split and expects the input
 * again, which ties the two directions together.
 */
#include "core/shell_words.hpp"

#include "core/errors.hpp"

#include <gtest/gtest.h>

namespace vexlorin::shell_words {
namespace {

// Expected values from Python 3.11 shlex.split.
TEST(ShellWordsSplit, MatchesPython) {
    struct Case {
        std::string input;
        std::vector<std::string> words;
    };
    // Inside double quotes a backslash escapes only a quote or another backslash, so "a\$b" keeps
    // its backslash. Outside quotes it is dropped and the next character kept, even a newline. An
    // empty quoted pair is a word, while blank input gives none.
    const Case cases[] = {
        {"a b  c", {"a", "b", "c"}},
        {"  lead trail  ", {"lead", "trail"}},
        {"'single quoted' x", {"single quoted", "x"}},
        {"\"double $HOME\" y", {"double $HOME", "y"}},
        {R"("a\"b")", {"a\"b"}},
        {R"("a\\b")", {"a\\b"}},
        {R"("a\$b")", {"a\\$b"}},
        {R"("a\`b")", {"a\\`b"}},
        {R"("a\nb")", {"a\\nb"}},
        {"a\\\nb", {"a\nb"}},
        {"\"a\\\nb\"", {"a\\\nb"}},
        {R"(a\ b)", {"a b"}},
        {R"('a\b')", {"a\\b"}},
        {"a'b'c\"d\"e", {"abcde"}},
        {"''", {""}},
        {"a '' b", {"a", "", "b"}},
        {"\"\"", {""}},
        {"x\ty\nz\rw", {"x", "y", "z", "w"}},
        {R"(\')", {"'"}},
        {R"(it\'s)", {"it's"}},
        {"--opt=\"v w\"", {"--opt=v w"}},
        {"中文 'é x'", {"中文", "é x"}},
        {"a#b #c", {"a#b", "#c"}},
        {"", {}},
        {"   ", {}},
        {R"(\\)", {"\\"}},
        {"'\"'", {"\""}},
        {"\"'\"", {"'"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(split(c.input), c.words);
    }
}

TEST(ShellWordsSplit, Errors) {
    // In the last row the quote is open too, but the missing escaped character is what gets
    // reported.
    const std::pair<std::string, std::string> cases[] = {
        {"'abc", "No closing quotation"},
        {"\"abc", "No closing quotation"},
        {"a 'b", "No closing quotation"},
        {"abc\\", "No escaped character"},
        {"\"a\\", "No escaped character"},
    };
    for (const auto& [input, message] : cases) {
        SCOPED_TRACE(input);
        try {
            split(input);
            ADD_FAILURE() << "no error";
        } catch (const InvalidInput& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
}

TEST(ShellWordsQuote, MatchesPython) {
    // A single quote cannot stand inside single quotes, so it's closes them, adds "'" and opens
    // them again.
    const std::pair<std::string, std::string> cases[] = {
        {"", "''"},
        {"abc", "abc"},
        {"a b", "'a b'"},
        {"it's", "'it'\"'\"'s'"},
        {"@%+=:,./-_x", "@%+=:,./-_x"},
        {"中", "'中'"},
        {"$x", "'$x'"},
        {"a\nb", "'a\nb'"},
        {"~", "'~'"},
        {"*", "'*'"},
    };
    for (const auto& [input, quoted] : cases) {
        SCOPED_TRACE(input);
        EXPECT_EQ(quote(input), quoted);
        EXPECT_EQ(split(quoted), std::vector<std::string>{input});
    }
    EXPECT_EQ(join({"echo", "a b", "", "it's"}), "echo 'a b' '' 'it'\"'\"'s'");
}

}  // namespace
}  // namespace vexlorin::shell_words
