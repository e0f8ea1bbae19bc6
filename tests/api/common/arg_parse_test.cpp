/*
 * Holds the argument parser to the behaviour of Python's argparse: page layout, accepted spellings
 * of options, and error texts. Constant tables of OptionDef describe three analyze commands and
 * one export command, and the same Parser feeds help, usage, parse and parse_or_report. parse
 * returns the values or throws UsageError, while parse_or_report writes the help page or the error
 * to a stream and sets an exit status. Layout is compared character by character, so a changed
 * help text in a table needs the same change in its expected page.
 */
#include "api/common/arg_parse.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace vexlorin::arg_parse {
namespace {

// Each row gives the long name, short name, value name, kind and help text, then optionally
// whether the option is required. Flags leave the value name empty. --session-id is required, so
// the usage line shows it without brackets.
constexpr OptionDef DEPS_OPTIONS[] = {
    {"--db", "", "DB", ValueKind::text, "SQLite 数据库路径"},
    {"--session-id", "-s", "SESSION_ID", ValueKind::integer, "Session ID", true},
    {"--threshold", "-t", "THRESHOLD", ValueKind::number, "置信度阈值"},
    {"--high-freq-threshold", "", "HIGH_FREQ_THRESHOLD", ValueKind::number, "高频值过滤阈值（比例，0~1）"},
    {"--time-window", "", "TIME_WINDOW", ValueKind::number, "依赖时间窗（秒），0 表示不限制"},
    {"--interactive", "-i", "", ValueKind::flag, "交互式确认"},
    {"--explain", "", "", ValueKind::flag, "打印每条依赖的置信度计算细节"},
    {"--json", "", "", ValueKind::flag, "以 JSON 格式输出结果"},
};
constexpr Parser DEPS{"vxl api analyze deps", "检测 API 调用间的参数依赖关系", DEPS_OPTIONS};

// Two of these help texts are too long for one line at 80 columns, and one of them can break after
// the hyphen in "YYYYMMDD-HHMMSS".
constexpr OptionDef ARCHIVE_OPTIONS[] = {
    {"--dir", "", "DIR", ValueKind::text, "Root directory holding analyzer output (default: .brantiq)"},
    {"--timestamp", "", "TIMESTAMP", ValueKind::text, "Archive subfolder name (default: now in YYYYMMDD-HHMMSS)"},
    {"--dry-run", "", "", ValueKind::flag, "List files that would be archived without moving them"},
};
constexpr Parser ARCHIVE{"vxl api analyze archive", "Archive stale .brantiq/*.json files before a new analysis round",
                         ARCHIVE_OPTIONS};

// The longest invocation, "--call-id CALL_ID", has 17 characters. With an indent of 2 and a gap of
// 2 the help column starts at 21, short of the 24 used in the other two pages.
constexpr OptionDef LINKS_OPTIONS[] = {
    {"--db", "", "DB", ValueKind::text, "SQLite 数据库路径"},
    {"--call-id", "", "CALL_ID", ValueKind::integer, "目标 call ID", true},
    {"--json", "", "", ValueKind::flag, "以 JSON 输出"},
};
constexpr Parser LINKS{"vxl api analyze links", "按 call_id 展示单条调用的 param_links + prior_call 推断", LINKS_OPTIONS};

// Expected pages are Python 3.11 argparse's output for the same parsers at COLUMNS=80.
TEST(ArgParse, HelpPagesAsArgparseLaysThemOut) {
    // The help column goes no further right than 24. "--timestamp TIMESTAMP" has 21 characters and
    // would need 25 with indent and gap, so its help text moves to the next line; "--interactive,
    // -i" has 17 and keeps its help beside it.
    const struct {
        const char* name;
        const Parser& parser;
        std::string expected;
    } cases[] = {
        {"wrapped usage, long invocations", DEPS,
         "usage: vxl api analyze deps [-h] [--db DB] --session-id SESSION_ID\n"
         "                            [--threshold THRESHOLD]\n"
         "                            [--high-freq-threshold HIGH_FREQ_THRESHOLD]\n"
         "                            [--time-window TIME_WINDOW] [--interactive]\n"
         "                            [--explain] [--json]\n\n"
         "检测 API 调用间的参数依赖关系\n\noptions:\n"
         "  -h, --help            show this help message and exit\n"
         "  --db DB               SQLite 数据库路径\n"
         "  --session-id SESSION_ID, -s SESSION_ID\n"
         "                        Session ID\n"
         "  --threshold THRESHOLD, -t THRESHOLD\n"
         "                        置信度阈值\n"
         "  --high-freq-threshold HIGH_FREQ_THRESHOLD\n"
         "                        高频值过滤阈值（比例，0~1）\n"
         "  --time-window TIME_WINDOW\n"
         "                        依赖时间窗（秒），0 表示不限制\n"
         "  --interactive, -i     交互式确认\n"
         "  --explain             打印每条依赖的置信度计算细节\n"
         "  --json                以 JSON 格式输出结果\n"},
        {"short invocations move the help column left", LINKS,
         "usage: vxl api analyze links [-h] [--db DB] --call-id CALL_ID [--json]\n\n"
         "按 call_id 展示单条调用的 param_links + prior_call 推断\n\noptions:\n"
         "  -h, --help         show this help message and exit\n"
         "  --db DB            SQLite 数据库路径\n"
         "  --call-id CALL_ID  目标 call ID\n"
         "  --json             以 JSON 输出\n"},
        {"help texts wrapped, also after a hyphen", ARCHIVE,
         "usage: vxl api analyze archive [-h] [--dir DIR] [--timestamp TIMESTAMP]\n"
         "                               [--dry-run]\n\n"
         "Archive stale .brantiq/*.json files before a new analysis round\n\noptions:\n"
         "  -h, --help            show this help message and exit\n"
         "  --dir DIR             Root directory holding analyzer output (default:\n"
         "                        .brantiq)\n"
         "  --timestamp TIMESTAMP\n"
         "                        Archive subfolder name (default: now in YYYYMMDD-\n"
         "                        HHMMSS)\n"
         "  --dry-run             List files that would be archived without moving them\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(help(c.parser), c.expected);
    }
    // Arguments the caller reads itself close the usage line, wrapped with it.
    constexpr Parser WITH_TARGET{ARCHIVE.prog, ARCHIVE.description, ARCHIVE_OPTIONS, {}, "[TARGET]"};
    // usage() returns the usage lines alone, ending in one newline; the blank line after them
    // belongs to the help page.
    EXPECT_EQ(usage(WITH_TARGET),
              "usage: vxl api analyze archive [-h] [--dir DIR] [--timestamp TIMESTAMP]\n"
              "                               [--dry-run] [TARGET]\n");
}

TEST(ArgParse, ReadsArgparseForms) {
    // "--ses" is accepted as the only long option starting that way, and "-1" after "-t" is read
    // as a negative number, not as an option.
    const auto parsed = parse(DEPS, {"--ses=7", "-t", "-1", "-ih", "--json"});
    EXPECT_TRUE(parsed.wants_help);  // "-ih": -i, then the help request
    // Covers a value glued to a short name, a shortened long name, and an option given twice.
    // "--db=" first sets an empty text, and the later "--db x.db" replaces it.
    const auto values = parse(DEPS, {"-s7", "--thr", "0.25", "--db=", "-i", "--json", "--db", "x.db"});
    EXPECT_FALSE(values.wants_help);
    // Values are looked up by the full long name, whichever spelling the arguments used.
    EXPECT_EQ(values.integer("--session-id"), 7);
    // 0.25 has an exact binary form, so plain equality is enough.
    EXPECT_EQ(values.number("--threshold"), 0.25);
    EXPECT_EQ(values.text("--db"), "x.db");
    EXPECT_TRUE(values.flag("--interactive"));
    EXPECT_TRUE(values.flag("--json"));
    EXPECT_FALSE(values.flag("--explain"));
    // An option that was not given yields nullopt, which keeps it apart from an explicit 0; the
    // help text gives 0 a meaning of its own.
    EXPECT_EQ(values.number("--time-window"), std::nullopt);
    // In LINKS only --help starts with "--h". DEPS also has --high-freq-threshold, so the same
    // text would fit two options there.
    EXPECT_TRUE(parse(LINKS, {"--h"}).wants_help);  // unambiguous here
}

TEST(ArgParse, ErrorsAndTheirReport) {
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {"required", {"--json"}, "the following arguments are required: --call-id"},
        {"bad int", {"--call-id", "x1"}, "argument --call-id: invalid int value: 'x1'"},
        {"flag with value", {"--call-id", "1", "--json=yes"}, "argument --json: ignored explicit argument 'yes'"},
        {"missing value", {"--call-id"}, "argument --call-id: expected one argument"},
        {"unknown", {"--call-id", "1", "extra", "--x"}, "unrecognized arguments: extra --x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ostringstream out;
        std::ostringstream err;
        // Starts at a value that neither outcome uses, so the checks prove that the call set it.
        int status = -1;
        // False tells the caller to stop and exit with status. It is returned for errors and for a
        // help request alike.
        EXPECT_FALSE(parse_or_report(LINKS, c.args, out, err, status));
        EXPECT_EQ(status, 2);
        EXPECT_EQ(out.str(), "");
        // The report is the usage text followed by one line that opens with the parser's prog.
        EXPECT_EQ(err.str(), usage(LINKS) + "vxl api analyze links: error: " + c.message + "\n");
    }
    std::ostringstream out;
    std::ostringstream err;
    int status = -1;
    // Help is served although the required --call-id is missing. It goes to the output stream with
    // status 0, unlike an error.
    EXPECT_FALSE(parse_or_report(LINKS, {"-h"}, out, err, status));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out.str(), help(LINKS));
}

// The order here is the order in which the error message lists the choices.
constexpr std::string_view FORMATS[] = {"markdown", "json"};
// The value name "{markdown,json}" is written by hand, so a new entry in FORMATS has to be added
// there as well.
constexpr OptionDef FORMAT_OPTIONS[] = {
    {"--format", "", "{markdown,json}", ValueKind::text, "Export format", false, FORMATS},
};
constexpr Parser FORMAT{"vxl api export", "", FORMAT_OPTIONS};

TEST(ArgParse, ChoicesAcceptOnlyTheirValues) {
    EXPECT_EQ(parse(FORMAT, {"--format", "json"}).text("--format"), "json");
    // Choices are compared exactly: another case is refused, and an empty value counts as given
    // and wrong, not as absent.
    for (const std::string given : {"JSON", ""}) {
        SCOPED_TRACE(given);
        try {
            parse(FORMAT, {"--format", given});
            // Reached only if parse does not throw. An exception of a type this catch does not
            // match escapes and fails the test too.
            FAIL() << "not one of the choices";
        } catch (const UsageError& e) {
            EXPECT_EQ(std::string(e.what()), "argument --format: invalid choice: '" + given +
                                                 "' (choose from 'markdown', 'json')");
        }
    }
}

}  // namespace
}  // namespace vexlorin::arg_parse
