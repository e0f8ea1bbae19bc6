/*
 * Feeds Python source text to function_names and compares the list of names it returns. The answer
 * has two levels: a list, possibly empty, for source that Python can parse, and nullopt for source
 * that it rejects. The tables cover definitions at different depths, look-alikes inside strings
 * and comments, and sources that are broken in one place.
 */
#include "core/pysource.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vexlorin::pysource {
namespace {

using Names = std::vector<std::string>;

// One row for the two tests that expect a list; name labels a failure in the trace.
struct Case {
    const char* name;
    std::string source;
    Names expected;
};

// Every expectation was checked against Python 3.11's ast.parse.
TEST(PySourceTest, ListsEveryDefinitionAtAnyDepth) {
    // Names come in source order, so test_m precedes the inner function it contains. Leading zeros
    // pass when the number is zero, as in 0_0, or is a float or imaginary, as in 08.5 and 08j. In
    // f'{.5:08}' the 08 belongs to the format spec and is no number.
    const Case cases[] = {
        {"module level", "def test_a():\n    pass\n", {"test_a"}},
        {"async", "async def test_b():\n    await x\n", {"test_b"}},
        {"class and nested",
         "class TestX:\n    def test_m(self):\n        def inner():\n            pass\n        return inner\n",
         {"test_m", "inner"}},
        {"one line and tabs with CRLF",
         "def test_one(): pass\r\nclass A:\r\n\tdef test_two(self):\r\n\t\treturn rb'\\''\r\n",
         {"test_one", "test_two"}},
        {"decorated", "@pytest.mark.parametrize('a', [1])\ndef test_p(a):\n    assert a != 2\n", {"test_p"}},
        {"brackets over lines", "x = (\n  1,\n  2)\ndef test_d(\n    a,\n    b):\n    pass\n", {"test_d"}},
        {"line continuation", "x = 1 + \\\n    2\ndef test_c():\n    pass\n", {"test_c"}},
        {"def-like name and spaced async", "f(def_x)\nif True:\n    async  def test_z(): ...\n", {"test_z"}},
        {"non-ASCII name", "def 测试_中文():\n    pass\n", {"测试_中文"}},
        {"numbers with zeros Python accepts",
         "x = (0, 00, 0_0, 08.5, 08e1, 08j, 0e0, 1.08, .08, 1.5e-08, 0x1F, 0o17, 0b101, 1_000, 07., 09E+1)\n"
         "y = f'{.5:08}' + f'{0x0F}'\ndef test_n(): pass\n",
         {"test_n"}},
        {"empty module", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty module must give an engaged optional holding an empty list, which differs from
        // the nullopt of a refusal.
        EXPECT_EQ(function_names(c.source), std::optional<Names>(c.expected));
    }
}

TEST(PySourceTest, IgnoresDefinitionsInsideCommentsAndStrings) {
    // In the last row the string goes on over the line break because of the backslash, so the def
    // on its second line is text. In the format string, doubled braces are literal, while {w} is a
    // field nested in a format spec.
    const Case cases[] = {
        {"comment, string and triple-quoted string",
         "# def test_no():\nx = 'def test_no2(): pass'\ny = \"\"\"\ndef test_no3():\n    pass\n\"\"\"\n"
         "def test_yes():\n    pass\n",
         {"test_yes"}},
        {"format string with nested field and doubled braces",
         "x = f\"{a['k']:>{w}} {{def test_no}}\"\ndef test_f():\n    pass\n", {"test_f"}},
        {"escaped quote in a string", "x = 'it\\'s\\\ndef test_no(): pass'\ndef test_ok(): pass\n", {"test_ok"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(function_names(c.source), std::optional<Names>(c.expected));
    }
}

TEST(PySourceTest, RefusesWhatPythonCannotParse) {
    // One error refuses the whole source, even where a complete def comes before it. Some literals
    // are split in two because a hex escape takes every hex digit that follows: "\xBFdef" would
    // swallow the start of def.
    const std::pair<const char*, std::string> cases[] = {
        {"leading byte-order mark", "\xEF\xBB\xBF" "def test_a(): pass\n"},
        {"unterminated string", "x = 'abc\n"},
        {"unterminated triple-quoted string", "x = '''abc\n"},
        {"unclosed bracket", "x = (1,\n"},
        {"mismatched bracket", "x = (1]\n"},
        {"unexpected indent", "x = 1\n    y = 2\n"},
        {"missing block", "def test_a():\nx = 1\n"},
        {"dedent to no level", "if x:\n    a = 1\n  b = 2\n"},
        {"stray character", "x = $y\n"},
        {"def without parameters", "def test_a:\n    pass\n"},
        {"backslash inside a line", "x = 1 \\ + 2\n"},
        {"full-width comma", "x = 1\xEF\xBC\x8C" "2\n"},
        {"single closing brace in a format string", "x = f'a}b'\n"},
        {"not UTF-8", "def test_a(): '\xff'\n"},
        {"leading zeros in a decimal integer", "x = 08\n"},
        {"leading zeros with an underscore", "x = 0_7\n"},
        {"leading zeros, three digits", "def test_a(): return 007\n"},
        {"leading zeros in a format string", "x = f'{08}'\n"},
        {"format strings nested beyond reason", [] {
             // The quote kind alternates, so each piece opens a new format string inside the last
             // one's field, 5000 deep and unclosed. The call has to return nullopt; recursion
             // without a bound could exhaust the stack.
             std::string deep = "x = ";
             for (int i = 0; i < 5000; ++i) deep += i % 2 ? "f'{" : "f\"{";
             return deep;
         }()},
    };
    for (const auto& [name, source] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(function_names(source), std::nullopt);
    }
}

}  // namespace
}  // namespace vexlorin::pysource
