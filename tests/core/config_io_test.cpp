/*
 * Holds the YAML reader and writer to PyYAML's behaviour. Tables of fixed cases compare loaded
 * values as JSON text and dumped values as exact YAML text, while other tests pin error messages,
 * positions, limits and the handling of blank documents. A shared list of awkward values is then
 * dumped and read back twice, once by a real Python process and once by load_yaml_text, so the
 * writer is checked against both readers. The tables and the shared list are constant, and tests
 * that need files make their own temporary directory.
 */
#include "core/config_io.hpp"

#include "core/errors.hpp"
#include "core/json_text.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace vexlorin::config_io {
namespace {

using vexlorin::testing::TempDir;

// One YAML text and the JSON line its value must print as. Plain scalars follow YAML 1.1 rules:
// 010 is octal 8 but 08 stays text, 1.0e+5 is a float but 1.0e5 stays text, and 190:20:30 is base
// 60, 190*3600 + 20*60 + 30 = 685230.
struct LoadCase {
    std::string_view yaml;
    std::string_view json;  // json.dumps(ensure_ascii=False) of PyYAML's safe_load result
};

// Expected values from PyYAML 6 safe_load (timestamps kept as text).
const LoadCase LOAD_CASES[] = {
        {"~", "null"},
        {"null", "null"},
        {"Null", "null"},
        {"NULL", "null"},
        {"", "null"},
        {"nUll", "\"nUll\""},
        {"yes", "true"},
        {"Yes", "true"},
        {"YES", "true"},
        {"yEs", "\"yEs\""},
        {"no", "false"},
        {"No", "false"},
        {"NO", "false"},
        {"true", "true"},
        {"True", "true"},
        {"TRUE", "true"},
        {"tRue", "\"tRue\""},
        {"false", "false"},
        {"False", "false"},
        {"FALSE", "false"},
        {"on", "true"},
        {"On", "true"},
        {"ON", "true"},
        {"off", "false"},
        {"Off", "false"},
        {"OFF", "false"},
        {"y", "\"y\""},
        {"n", "\"n\""},
        {"Y", "\"Y\""},
        {"N", "\"N\""},
        {"0", "0"},
        {"-0", "0"},
        {"+0", "0"},
        {"12", "12"},
        {"-12", "-12"},
        {"+12", "12"},
        {"1_000", "1000"},
        {"010", "8"},
        {"0o10", "\"0o10\""},
        {"08", "\"08\""},
        {"0b101", "5"},
        {"-0b101", "-5"},
        {"0x1F", "31"},
        {"0x_1f", "31"},
        {"+0x1F", "31"},
        {"0_", "0"},
        {"0x1g", "\"0x1g\""},
        {"1:30", "90"},
        {"-1:30", "-90"},
        {"190:20:30", "685230"},
        {"1:60", "\"1:60\""},
        {"0:30", "\"0:30\""},
        {"9223372036854775807", "9223372036854775807"},
        {"9223372036854775808", "9223372036854775808"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"-9223372036854775809", "-9223372036854775809"},
        {"18446744073709551615", "18446744073709551615"},
        {"18446744073709551616", "18446744073709551616"},
        {"99999999999999999999999", "99999999999999999999999"},
        {"0777777777777777777777777", "4722366482869645213695"},
        {"1.0", "1.0"},
        {"-1.5", "-1.5"},
        {"+1.5", "1.5"},
        {"1.", "1.0"},
        {"0.", "0.0"},
        {".5", "0.5"},
        {"-.5", "\"-.5\""},
        {"+.5", "\"+.5\""},
        {"1e3", "\"1e3\""},
        {"1.0e5", "\"1.0e5\""},
        {"1.0e+5", "100000.0"},
        {"1.0E-5", "1e-05"},
        {"1_0.5_0", "10.5"},
        {"1:30.5", "90.5"},
        {"-1:30.5", "-90.5"},
        {".inf", "Infinity"},
        {".Inf", "Infinity"},
        {".INF", "Infinity"},
        {"-.inf", "-Infinity"},
        {"+.inf", "Infinity"},
        {".nan", "NaN"},
        {".NaN", "NaN"},
        {".NAN", "NaN"},
        {"-.nan", "\"-.nan\""},
        {"._1", "\"._1\""},
        {"1.5e+400", "Infinity"},
        {"1.5e-400", "0.0"},
        {"2024-01-01", "\"2024-01-01\""},
        {"2024-01-01 10:20:30", "\"2024-01-01 10:20:30\""},
        {"2024-01-01T10:20:30.5Z", "\"2024-01-01T10:20:30.5Z\""},
        {"2024-1-1 1:02:03 +08:00", "\"2024-1-1 1:02:03 +08:00\""},
        {"2024-01-01x", "\"2024-01-01x\""},
        {"<<a", "\"<<a\""},
        {"~a", "\"~a\""},
        {"=: 1", "{\"=\": 1}"},
        {"'yes'", "\"yes\""},
        {"\"123\"", "\"123\""},
        {"'~'", "\"~\""},
        {"! 123", "123"},
        {"! yes", "true"},
        {"!!str 123", "\"123\""},
        {"!!str", "\"\""},
        {"!!int '12'", "12"},
        {"!!float 1", "1.0"},
        {"!!float '1e3'", "1000.0"},
        {"!!bool yes", "true"},
        {"!!bool 'off'", "false"},
        {"!!null ''", "null"},
        {"!!timestamp 2020-01-01", "\"2020-01-01\""},
        {"!!map {a: 1}", "{\"a\": 1}"},
        {"!!seq [1]", "[1]"},
        {"<tag:yaml.org,2002:str> 5", "\"<tag:yaml.org,2002:str> 5\""},
        {"!<tag:yaml.org,2002:int> '7'", "7"},
        {"a: 1\nb: [x, 'y', \"z\"]\nc: {d: e}", "{\"a\": 1, \"b\": [\"x\", \"y\", \"z\"], \"c\": {\"d\": \"e\"}}"},
        {"a: 1\na: 2\nb: 3\na: 4", "{\"a\": 4, \"b\": 3}"},
        {"1: a\n1.5: b\n~: d\nfalse: e", "{\"1\": \"a\", \"1.5\": \"b\", \"null\": \"d\", \"false\": \"e\"}"},
        {"a b: c d\n\"k\": 'v'", "{\"a b\": \"c d\", \"k\": \"v\"}"},
        {"- a\n- - b\n  - c\n- {}", "[\"a\", [\"b\", \"c\"], {}]"},
        {"x: &b {a: 1, b: 2}\ny:\n  c: 0\n  <<: *b\n  a: 9", "{\"x\": {\"a\": 1, \"b\": 2}, \"y\": {\"a\": 9, \"b\": 2, \"c\": 0}}"},
        {"p: &p {a: 1, z: 1}\nq: &q {a: 2, y: 2}\nr:\n  <<: [*p, *q]\n  k: 0", "{\"p\": {\"a\": 1, \"z\": 1}, \"q\": {\"a\": 2, \"y\": 2}, \"r\": {\"a\": 1, \"y\": 2, \"z\": 1, \"k\": 0}}"},
        {"p: &p {a: 1}\nq: &q {b: 2}\nr:\n  <<: *p\n  <<: *q", "{\"p\": {\"a\": 1}, \"q\": {\"b\": 2}, \"r\": {\"a\": 1, \"b\": 2}}"},
        {"base: &b\n  <<: {x: 1}\n  y: 2\nd:\n  <<: *b\n  z: 3", "{\"base\": {\"x\": 1, \"y\": 2}, \"d\": {\"x\": 1, \"y\": 2, \"z\": 3}}"},
        {"'<<': {a: 1}", "{\"<<\": {\"a\": 1}}"},
        {"a: &x [1, 2]\nb: *x\nc: &y s\nd: *y", "{\"a\": [1, 2], \"b\": [1, 2], \"c\": \"s\", \"d\": \"s\"}"},
        {"s: |\n  line1\n  line2\n", "{\"s\": \"line1\\nline2\\n\"}"},
        {"s: >\n  folded\n  text\n", "{\"s\": \"folded text\\n\"}"},
        {"s: plain\n  continued", "{\"s\": \"plain continued\"}"},
        {"s: 'it''s'", "{\"s\": \"it's\"}"},
        {"s: \"tab\\tnl\\n\\u00e9\"", "{\"s\": \"tab\\tnl\\né\"}"},
        {"名称: 值", "{\"名称\": \"值\"}"},
        {"- 1\n- 2.5\n- true\n- null\n- x", "[1, 2.5, true, null, \"x\"]"},
        {"---\n", "null"},
        {"--- a\n...\n", "\"a\""},
        {"# only\n# comments\n", "null"},
        {"''", "\"\""},
        {"\"\"", "\"\""},
        {"[]", "[]"},
        {"{}", "{}"},
        {"- ", "[null]"},
        {"a:", "{\"a\": null}"},
        {"a: ~\nb:", "{\"a\": null, \"b\": null}"},
};

// Besides scalars, the table fixes key order. A repeated key keeps its first place and takes its
// last value, so a, a, b, a gives a: 4 before b: 3. Merged keys come before the mapping's own, and
// the mapping's own values win.
TEST(LoadYamlText, MatchesPyYamlSafeLoad) {
    for (const auto& c : LOAD_CASES) {
        SCOPED_TRACE(std::string(c.yaml));
        // Comparing text rather than values keeps 1 apart from 1.0, shows the order of keys and
        // lets NaN match NaN. The explicit null default is needed because without it a blank
        // document would load as {}.
        EXPECT_EQ(json_text::dumps_line(load_yaml_text(c.yaml, "<string>", Json())), c.json);
    }
}

// Returns the message of the InvalidInput that loading throws. An exception of another type passes
// through and fails the calling test. When loading succeeds, the text returned equals none of the
// expected messages.
std::string load_error(std::string_view yaml) {
    try {
        load_yaml_text(yaml, "t.yaml");
    } catch (const InvalidInput& e) {
        return e.what();
    }
    return "no error";
}

// nested(3) is [[[]]]: the depth counts the lists, and the innermost one is empty.
std::string nested(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// Ten short lines that stand for a huge value. a0 holds 10 strings and each later list holds ten
// aliases of the one before, so aN stands for 10^(N+1) strings and a9 for 10^10. The reader has to
// stop while expanding, not after.
std::string laughs() {
    std::string text = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
    for (int i = 1; i < 10; ++i) {
        text += fmt::format("a{0}: &a{0} [*a{1}, *a{1}, *a{1}, *a{1}, *a{1}, *a{1}, *a{1}, *a{1}, *a{1}, *a{1}]\n", i, i - 1);
    }
    return text;
}

TEST(LoadYamlText, ErrorsNameThePlace) {
    const struct {
        std::string yaml;
        std::string message;
    } cases[] = {
        {"a: =", "t.yaml:1:4: could not determine a constructor for the tag 'tag:yaml.org,2002:value'"},
        {"a: <<", "t.yaml:1:4: could not determine a constructor for the tag 'tag:yaml.org,2002:merge'"},
        {"a: !foo x", "t.yaml:1:4: could not determine a constructor for the tag '!foo'"},
        {"a: !!python/object:os.system x",
         "t.yaml:1:4: could not determine a constructor for the tag "
         "'tag:yaml.org,2002:python/object:os.system'"},
        {"!!set {a: 1}", "t.yaml:1:1: could not determine a constructor for the tag 'tag:yaml.org,2002:set'"},
        {"!!str {a: 1}", "t.yaml:1:1: expected a scalar node, but found mapping"},
        {"a: !!map x", "t.yaml:1:4: expected a mapping node, but found scalar"},
        {"a: !!int abc", "t.yaml:1:4: invalid literal for int() with base 10: 'abc'"},
        {"a: 0x_", "t.yaml:1:4: invalid literal for int() with base 16: ''"},
        {"a: !!float x", "t.yaml:1:4: could not convert string to float: 'x'"},
        {"a: !!bool maybe", "t.yaml:1:4: invalid boolean value 'maybe'"},
        {"x: 1\n<<: 5", "t.yaml:2:5: expected a mapping or list of mappings for merging, but found scalar"},
        {"x: &b {a: 1}\ny:\n  <<: [*b, 5]", "t.yaml:3:7: expected a mapping for merging, but found scalar"},
        {"[1]: a", "t.yaml:1:1: found unhashable key"},
        {"? {a: 1}\n: b", "t.yaml:1:3: found unhashable key"},
        {"&a [*a]", "t.yaml:1:5: recursive alias 'a' cannot be loaded"},
        {"a: &a {b: *a}", "t.yaml:1:11: recursive alias 'a' cannot be loaded"},
        {"a: *nope", "t.yaml:1:4: found undefined alias 'nope'"},
        {"a: &x 1\nb: &x 2", "t.yaml:2:4: found duplicate anchor 'x'"},
        {"--- a\n--- b", "t.yaml:2:1: expected a single document in the stream, but found another document"},
        {"a: \x01", "t.yaml:1:4: control characters are not allowed"},
        {"a: \xff", "t.yaml: invalid UTF-8 at byte 3"},
        {nested(1001), "t.yaml:1:1001: nesting deeper than 1000 levels"},
        {laughs(), "t.yaml:6:50: too many alias expansions"},
    };
    for (const auto& c : cases) {
        // Cut short because two of the inputs are generated and run to hundreds of characters or
        // more.
        SCOPED_TRACE(c.yaml.substr(0, 60));
        EXPECT_EQ(load_error(c.yaml), c.message);
    }
}

TEST(LoadYamlText, SyntaxErrorsAreOneLineWithPosition) {
    // libyaml places the end of the stream on the line after the last one.
    EXPECT_EQ(load_error("a: [1"), "t.yaml:2:1: did not find expected ',' or ']' "
                                   "(while parsing a flow sequence at line 1, column 4)");
    // Only the line is pinned here, so the column and the wording of this error may change without
    // failing the test.
    EXPECT_TRUE(load_error("a: 1\n b: 2").starts_with("t.yaml:2:")) << load_error("a: 1\n b: 2");
}

// The message can quote the document, as in "invalid literal for int() with base 10: 'abc'". Kind,
// line and column carry none of its text, so a caller can report where loading failed without
// repeating a value.
TEST(LoadYamlText, ReaderErrorsCarryKindAndPositionApartFromTheText) {
    // One input for each of five kinds, which depend on the stage that fails: characters, tokens,
    // grammar, aliases or the building of values. In the second input, column 6 is the colon after
    // bad.
    const struct {
        std::string yaml;
        std::string kind;
        std::size_t line, column;
    } cases[] = {
        {"a: [1", "ParserError", 2, 1},
        {"password: x\n  bad: : y", "ScannerError", 2, 6},
        {"a: \x01", "ReaderError", 1, 4},
        {"a: *nope", "ComposerError", 1, 4},
        {"pwd: !!int s3cret", "ConstructorError", 1, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.yaml);
        try {
            load_yaml_text(c.yaml, "t.yaml");
            // Does not end the test, so the remaining cases still run.
            ADD_FAILURE() << "no error";
        } catch (const YamlError& e) {
            EXPECT_EQ(e.kind(), c.kind);
            EXPECT_EQ(e.line(), c.line);
            EXPECT_EQ(e.column(), c.column);
            // The fields must agree with the position printed in the message, for example
            // "t.yaml:2:6: ".
            EXPECT_TRUE(std::string_view(e.what()).starts_with(
                fmt::format("t.yaml:{}:{}: ", c.line, c.column)));
        }
    }
    // Text that is not UTF-8 is a decoding error, not one of the reader's.
    try {
        load_yaml_text("a: \xff", "t.yaml");
        ADD_FAILURE() << "no error";
    } catch (const YamlError&) {
        // This handler has to come before the one for InvalidInput, which would catch a YamlError
        // as well, as load_error relies on. In the other order a wrong error type would show up
        // only as a different message.
        ADD_FAILURE() << "decoding error reported as a YAML error";
    } catch (const InvalidInput& e) {
        EXPECT_EQ(std::string(e.what()), "t.yaml: invalid UTF-8 at byte 3");
    }
}

// The accepted side of the depth limit; ErrorsNameThePlace has 1001 levels refused.
TEST(LoadYamlText, DeepButBoundedNestingLoads) {
    const Json value = load_yaml_text(nested(1000));
    const Json* inner = &value;
    // value is the first list, so 999 steps lead to the thousandth, which is the empty one. at()
    // throws if a level is missing instead of reading past the end.
    for (int i = 0; i < 999; ++i) inner = &inner->at(0);
    EXPECT_EQ(*inner, Json::array());
}

// A document whose value is null counts as blank, whether it is empty, just comments or an
// explicit ~. It gives the caller's default, or {} when none is passed. Passing Json() as the
// default is how a caller gets the null itself.
TEST(LoadYamlText, BlankDocumentGivesDefaultOrEmptyMapping) {
    const Json fallback = {{"k", "v"}};
    for (std::string_view blank : {"", "   \n\n", "# only a comment\n", "---\n", "--- \n...\n", "~", "null"}) {
        SCOPED_TRACE(std::string(blank));
        EXPECT_EQ(load_yaml_text(blank), Json::object());
        EXPECT_EQ(load_yaml_text(blank, "<string>", fallback), fallback);
        EXPECT_TRUE(load_yaml_text(blank, "<string>", Json()).is_null());
    }
    // An empty string is a value, not a blank document, so the default does not replace it. The
    // same goes for a list where the default is a mapping.
    EXPECT_EQ(load_yaml_text("''", "<string>", fallback), Json(""));
    EXPECT_EQ(load_yaml_text("- 1", "<string>", fallback), Json::array({1}));
}

TEST(LoadYaml, ReadsFilesWithByteOrderMark) {
    TempDir dir;
    // The literal is split because a hex escape takes in as many hex digits as follow it, and the
    // a of the key would become part of \xBF.
    const auto path = dir.write("a.yaml", "\xEF\xBB\xBF" "a: 1\n");
    // The mark must not end up in the first key, which would then no longer be a plain a.
    EXPECT_EQ(json_text::dumps_line(load_yaml(path)), R"({"a": 1})");
    const auto comment = dir.write("c.yaml", "# nothing here\n");
    EXPECT_EQ(load_yaml(comment, Json::array()), Json::array());
}

// The default stands in for a blank document, not for a file that cannot be read. A mistyped path
// therefore raises FileError instead of passing as an empty configuration.
TEST(LoadYaml, MissingFileRaisesEvenWithDefault) {
    TempDir dir;
    EXPECT_THROW(load_yaml(dir.path() / "missing.yaml", Json::object()), FileError);
}

TEST(LoadYaml, InvalidUtf8FileNamesThePath) {
    TempDir dir;
    // \xC3 opens a two-byte character and \x28 cannot continue it. The error gives the offset of
    // the opening byte, 3, counted from 0, after the file's path.
    const auto path = dir.write("bad.yaml", "a: \xC3\x28\n");
    try {
        load_yaml(path);
        FAIL() << "no error";
    } catch (const InvalidInput& e) {
        EXPECT_EQ(std::string(e.what()), path.string() + ": invalid UTF-8 at byte 3");
    }
}

// A plain scalar as the whole document ends with a "..." line, while a quoted one, a list or a
// mapping does not: text gives "text\n...\n" but an empty string gives "''\n".
struct DumpCase {
    std::string_view json;  // input value as JSON text
    std::string_view yaml;  // PyYAML 6 safe_dump(allow_unicode=True, sort_keys=False, default_flow_style=False)
};

// Strings are quoted where they would otherwise load as something else: 'yes' and '010' get
// quotes, while 0o10 and 1e3 stay plain because the reader takes them as text. Inside single
// quotes a line break is written as a blank line, since a lone break folds into a space. A tab, a
// control character or a space before a break calls for double quotes. Empty, overlong and
// multi-line keys take the "? " form.
const DumpCase DUMP_CASES[] = {
        {"{\"名称\": \"值\", \"b\": 1, \"a\": 2}",
         "名称: 值\nb: 1\na: 2\n"},
        {"{\"a\": [1, 2]}",
         "a:\n- 1\n- 2\n"},
        {"{}",
         "{}\n"},
        {"[]",
         "[]\n"},
        {"{\"a\": {}, \"b\": []}",
         "a: {}\nb: []\n"},
        {"\"text\"",
         "text\n...\n"},
        {"\"\"",
         "''\n"},
        {"null",
         "null\n...\n"},
        {"true",
         "true\n...\n"},
        {"1",
         "1\n...\n"},
        {"-7",
         "-7\n...\n"},
        {"1.5",
         "1.5\n...\n"},
        {"1e+16",
         "1.0e+16\n...\n"},
        {"1e-05",
         "1.0e-05\n...\n"},
        {"2.0",
         "2.0\n...\n"},
        {"Infinity",
         ".inf\n...\n"},
        {"-Infinity",
         "-.inf\n...\n"},
        {"NaN",
         ".nan\n...\n"},
        {"18446744073709551615",
         "18446744073709551615\n...\n"},
        {"{\"k\": \"yes\"}",
         "k: 'yes'\n"},
        {"{\"k\": \"Off\"}",
         "k: 'Off'\n"},
        {"{\"k\": \"y\"}",
         "k: y\n"},
        {"{\"k\": \"123\"}",
         "k: '123'\n"},
        {"{\"k\": \"010\"}",
         "k: '010'\n"},
        {"{\"k\": \"0o10\"}",
         "k: 0o10\n"},
        {"{\"k\": \"1.0\"}",
         "k: '1.0'\n"},
        {"{\"k\": \"1e3\"}",
         "k: 1e3\n"},
        {"{\"k\": \"null\"}",
         "k: 'null'\n"},
        {"{\"k\": \"~\"}",
         "k: '~'\n"},
        {"{\"k\": \"\"}",
         "k: ''\n"},
        {"{\"k\": \"2024-01-01\"}",
         "k: '2024-01-01'\n"},
        {"{\"k\": \"=\"}",
         "k: '='\n"},
        {"{\"k\": \"<<\"}",
         "k: '<<'\n"},
        {"{\"k\": \"1:30\"}",
         "k: '1:30'\n"},
        {"{\"k\": \".inf\"}",
         "k: '.inf'\n"},
        {"{\"k\": \"a: b\"}",
         "k: 'a: b'\n"},
        {"{\"k\": \"a:b\"}",
         "k: a:b\n"},
        {"{\"k\": \"a #b\"}",
         "k: 'a #b'\n"},
        {"{\"k\": \"#a\"}",
         "k: '#a'\n"},
        {"{\"k\": \"- a\"}",
         "k: '- a'\n"},
        {"{\"k\": \"-a\"}",
         "k: -a\n"},
        {"{\"k\": \"---\"}",
         "k: '---'\n"},
        {"{\"k\": \"? a\"}",
         "k: '? a'\n"},
        {"{\"k\": \" a\"}",
         "k: ' a'\n"},
        {"{\"k\": \"a \"}",
         "k: 'a '\n"},
        {"{\"k\": \"a\\nb\"}",
         "k: 'a\n\n  b'\n"},
        {"{\"k\": \"a\\n\"}",
         "k: 'a\n\n  '\n"},
        {"{\"k\": \"a\\n\\nb\"}",
         "k: 'a\n\n\n  b'\n"},
        {"{\"k\": \"a \\nb\"}",
         "k: \"a \\nb\"\n"},
        {"{\"k\": \"a\\tb\"}",
         "k: \"a\\tb\"\n"},
        {"{\"k\": \"a\\u0001b\"}",
         "k: \"a\\x01b\"\n"},
        {"{\"k\": \"😀\"}",
         "k: 😀\n"},
        {"{\"k\": \"\xEF\xBB\xBF""\"}",
         "k: \"\\uFEFF\"\n"},
        {"{\"k\": \"'a'\"}",
         "k: '''a'''\n"},
        {"{\"k\": \"\\\"a\\\"\"}",
         "k: '\"a\"'\n"},
        {"{\"k\": \"a'b\"}",
         "k: a'b\n"},
        {"{\"k\": \"[a]\"}",
         "k: '[a]'\n"},
        {"{\"k\": \"&a\"}",
         "k: '&a'\n"},
        {"{\"k\": \"*a\"}",
         "k: '*a'\n"},
        {"{\"k\": \"!a\"}",
         "k: '!a'\n"},
        {"{\"k\": \"%a\"}",
         "k: '%a'\n"},
        {"{\"k\": \"@a\"}",
         "k: '@a'\n"},
        {"{\"k\": \"word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word\"}",
         "k: word word word word word word word word word word word word word word word word\n  word word word word word word word word word word word word word word word word\n  word word word word word word word word\n"},
        {"{\"k\": \"'word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word\"}",
         "k: '''word word word word word word word word word word word word word word word word\n  word word word word word word word word word word word word word word'\n"},
        {"{\"k\": \"\\tword word word word word word word word word word word word word word word word word word word word word word word word word word word word word word\"}",
         "k: \"\\tword word word word word word word word word word word word word word word word\\\n  \\ word word word word word word word word word word word word word word\"\n"},
        {"{\"k\": \"名称 名称 名称 名称 名称 名称 名称 名称 名称 名称 名称 名称 名称 名称 名称 名称 名称 名称 名称 名称 名称 名称 名称 名称 名称 名称 名称 名称 名称 名称 名称 名称 名称 名称 名称 名称 名称 名称 名称 名称 \"}",
         "k: '名称 名称 名称 名称 名称 名称 名称 名称 名称 名称 名称 名称 名称 名称 名称 名称 名称 名称 名称 名称 名称 名称 名称 名称 名称 名称\n  名称 名称 名称 名称 名称 名称 名称 名称 名称 名称 名称 名称 名称 名称 '\n"},
        {"{\"k\": \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\"}",
         "k: xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\n"},
        {"\"word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word\"",
         "word word word word word word word word word word word word word word word word word\n  word word word word word word word word word word word word word word word word\n  word word word word word word word\n...\n"},
        {"{\"k\": \"line\\nline\\nline\"}",
         "k: 'line\n\n  line\n\n  line'\n"},
        {"{\"list\": [\"a\", {\"b\": 1, \"c\": [2, 3]}, [4, [5]], [], {}]}",
         "list:\n- a\n- b: 1\n  c:\n  - 2\n  - 3\n- - 4\n  - - 5\n- []\n- {}\n"},
        {"[[1, 2], [3]]",
         "- - 1\n  - 2\n- - 3\n"},
        {"[{\"a\": 1, \"b\": 2}]",
         "- a: 1\n  b: 2\n"},
        {"{\"a\": {\"b\": {\"c\": [1]}}}",
         "a:\n  b:\n    c:\n    - 1\n"},
        {"{\"kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk\": 1}",
         "kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk: 1\n"},
        {"{\"kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk\": 1}",
         "? kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk\n: 1\n"},
        {"{\"\": 1}",
         "? ''\n: 1\n"},
        {"{\"a\\nb\": 1}",
         "? 'a\n\n  b'\n: 1\n"},
        {"{\"yes\": \"no\", \"1\": 2, \"\": \"\"}",
         "'yes': 'no'\n'1': 2\n? ''\n: ''\n"},
        {"{\"id\": 123456789012345678901234567890, \"low\": -99999999999999999999}",
         "id: 123456789012345678901234567890\nlow: -99999999999999999999\n"},
};

TEST(DumpYaml, MatchesPyYamlSafeDump) {
    for (const auto& c : DUMP_CASES) {
        SCOPED_TRACE(std::string(c.json));
        // Compares the exact text, so line folding, indentation and the order of keys all count.
        // The input is parsed from JSON, which lets the table hold integers beyond 64 bits and the
        // words Infinity and NaN.
        EXPECT_EQ(dump_yaml(json_text::loads(c.json)), c.yaml);
    }
}

// Both values have no form in the supported output, so dumping throws InvalidInput rather than
// writing something that would read back differently.
TEST(DumpYaml, RefusesValuesOutsideTheSafeSubset) {
    try {
        dump_yaml(Json{{"k", Json::binary({1, 2})}});
        FAIL() << "no error";
    } catch (const InvalidInput& e) {
        EXPECT_EQ(std::string(e.what()), "cannot represent a binary value as YAML");
    }
    try {
        // The byte in the message counts from 0 within the string, so \xff after one letter is
        // byte 1.
        dump_yaml(Json(std::string("a\xff")));
        FAIL() << "no error";
    } catch (const InvalidInput& e) {
        EXPECT_EQ(std::string(e.what()), "cannot write invalid UTF-8 text as YAML (byte 1)");
    }
}

// dump_scalar gives just the text that would follow "key: ", with no newline and no "..." line,
// unlike dump_yaml on the same scalar. Quoting follows the same rules as in DUMP_CASES.
TEST(DumpScalar, RendersAsAMappingValue) {
    const struct {
        Json value;
        std::string_view expected;
    } cases[] = {
        {Json("plain"), "plain"},     {Json("yes"), "'yes'"},   {Json(""), "''"},
        {Json("a: b"), "'a: b'"},     {Json("a\tb"), "\"a\\tb\""}, {Json(3), "3"},
        {Json(1e16), "1.0e+16"},      {Json(), "null"},         {Json(false), "false"},
        {Json::object(), "{}"},       {Json::array(), "[]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        EXPECT_EQ(dump_scalar(c.value), c.expected);
    }
    // Empty containers fit on one line as {} and [], but a list with an item would need a block of
    // its own, so it is refused.
    EXPECT_THROW(dump_scalar(Json::array({1})), InvalidInput);
}

// Values whose text is easy to get wrong; each must read back identically in PyYAML.
const Json& round_trip_values() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid and both round-trip tests see the same values in the same order.
    static const Json values = [] {
        Json list = Json::array();
        for (const char* text :
             {"yes", "No", "on", "y", "~", "null", "", " ", "123", "010", "0o10", "0x1F", "1:30", "1.0",
              "1e3", ".inf", "-.5", "2024-01-01", "=", "<<", "a: b", "- a", "#x", "a #x", "'q'", "\"q\"",
              "a\nb", "a\n", "\n", "a \n b", "\ttab", "nul\x01", "\x7f", "é 名称 😀", "\xc2\x85", "\xe2\x80\xa8",
              "\xef\xbb\xbf", "---", "...", "? x", "%x", "@x", "`x", "!x", "&x", "*x", "[x]", "{x}", "a,b", "x: "}) {
            list.push_back(text);
            // The same text again as a key and as a value, because the writer treats these places
            // differently: an empty string is '' as a value but needs "? ''" as a key.
            list.push_back(Json{{text, text}});
        }
        std::string words;
        // 60 words with a two-character one in every seventh place, 282 characters in total, so
        // the text has to be folded over several lines. Its characters differ in byte length,
        // which would expose a width counted in bytes. The trailing space rules out plain style.
        for (int i = 0; i < 60; ++i) words += (i % 7 == 0 ? "名称 " : "word ");
        list.push_back(words);
        // The space before the line break forces double quotes, so this covers folding together
        // with an escaped break. The next two begin with a quote and a tab, for folding in single
        // and in double quotes.
        list.push_back(words + "\n" + words);
        list.push_back("'" + words + "'");
        list.push_back("\t" + words);
        // Has no space to fold at, so it must stay on one line however wide that gets.
        list.push_back(std::string(300, 'x'));
        // Indentation past the line width: double-quoted folding must not double its markers.
        Json deep = "--  -!-\t\t\t$\t\t - - -  - " + words;
        // Each list adds "- ", two columns, so 48 of them put the text at column 96 before its
        // first character.
        for (int i = 0; i < 48; ++i) deep = Json::array({deep});
        list.push_back(deep);
        // Numbers that lose something when handled carelessly: 9007199254740993 is 2^53 + 1, which
        // a double cannot hold, 18446744073709551615 is the largest unsigned 64-bit value, and
        // -0.0 must keep its sign. 1e16 needs the dot in 1.0e+16, or it would load as text.
        for (const Json& n : {Json(0), Json(-1), Json(9007199254740993LL), Json(18446744073709551615ULL),
                              Json(0.1), Json(-0.0), Json(1e16), Json(1e-5), Json(1.5e300)}) {
            list.push_back(n);
        }
        list.push_back(Json{{"nested", {{"list", {1, {{"a", Json::array()}}, Json::object()}}}}});
        // A long key and a key with a line break, the second with a list as its value, so that a
        // block follows the "? " form.
        list.push_back(Json{{std::string(130, 'k'), 1}, {"a\nb", {1, 2}}});
        return list;
    }();
    return values;
}

// One Python process reads all the files and prints one JSON line for each, which avoids starting
// an interpreter for every value. The output is compared with the lines dumps_line gives for the
// original values.
TEST(DumpYaml, ReadsBackIdenticallyInPyYaml) {
    TempDir dir;
    std::vector<std::string> argv = {
        VEXLORIN_TEST_PYTHON, "-c",
        "import yaml,json,sys\n"
        "for p in sys.argv[1:]:\n"
        "    print(json.dumps(yaml.safe_load(open(p, encoding='utf-8')), ensure_ascii=False))\n"};
    std::string expected;
    const Json& values = round_trip_values();
    for (std::size_t i = 0; i < values.size(); ++i) {
        // The path and the expected line are added in the same step, because line i of the output
        // has to belong to file i. dir must stay alive until the command has run.
        argv.push_back(dir.write(fmt::format("v{}.yaml", i), dump_yaml(values[i])).string());
        expected += json_text::dumps_line(values[i]) + "\n";
    }
    const auto result = vexlorin::testing::run_command(argv);
    // Checked first and fatally: if Python fails on a file, its error output says more than a
    // comparison of cut-off output would.
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, expected);
}

// The same values through this library's own reader, which needs no Python and names the failing
// value in the trace.
TEST(DumpYaml, OwnOutputLoadsBackIdentically) {
    for (const Json& value : round_trip_values()) {
        SCOPED_TRACE(json_text::dumps_line(value));
        // With a null default, a string wrongly written as a blank or null document shows up as
        // null instead of as {}.
        const Json loaded = load_yaml_text(dump_yaml(value), "<string>", Json());
        // Text is compared because -0.0 and 0.0 are equal as numbers, so a lost sign would pass a
        // comparison of values.
        EXPECT_EQ(json_text::dumps_line(loaded), json_text::dumps_line(value));
    }
}

}  // namespace
}  // namespace vexlorin::config_io
