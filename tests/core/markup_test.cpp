/*
 * Runs html_escape over a table of inputs and compares whole results: with quote set, both kinds
 * of quote mark become entities, without it they stay as they are, and an ampersand that already
 * begins an entity is escaped again.
 */
#include "core/markup.hpp"

#include <gtest/gtest.h>

namespace vexlorin::markup {
namespace {

TEST(HtmlEscape, MatchesPython) {
    struct Case {
        std::string input;
        bool quote;
        std::string expected;
    };
    const Case cases[] = {
        {R"(<a href="x">Tom & Jerry's</a>)", true,
         "&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&#x27;s&lt;/a&gt;"},
        {R"(<a href="x">Tom & Jerry's</a>)", false,
         R"(&lt;a href="x"&gt;Tom &amp; Jerry's&lt;/a&gt;)"},
        {"&amp; 中", true, "&amp;amp; 中"},
        {"", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(html_escape(c.input, c.quote), c.expected);
    }
}

}  // namespace
}  // namespace vexlorin::markup
