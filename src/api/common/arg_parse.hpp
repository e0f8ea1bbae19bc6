#pragma once

#include "core/errors.hpp"

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Command lines read the way Python's argparse reads them: abbreviated long options, "--opt=value",
// "-sVALUE", bundled short flags, negative numbers as values, and argparse's usage, help and errors.
namespace vexlorin::arg_parse {

// `path`: text that must not be empty; `fraction`: a number from 0 to 1; `non_negative`: a
// number of 0 or more (NaN is neither); `positive`: a finite number above 0; `count`: an integer
// of 0 or more.
enum class ValueKind { text, integer, number, flag, path, fraction, non_negative, positive, count };

struct OptionDef {
    std::string_view long_name;   // "--session-id"
    std::string_view short_name;  // "-s", or empty
    std::string_view metavar;     // "SESSION_ID"; empty for flags
    ValueKind kind = ValueKind::text;
    std::string_view help;
    bool is_required = false;
    std::span<const std::string_view> choices{};  // when given, the only values accepted
    bool is_value_optional = false;               // nargs='?': given alone it takes `const_value`
    std::string_view const_value{};
    bool is_repeated = false;                     // action='append': every value kept, in order
};

// One option of a command with two command lines, the module's own (this parser) and the
// `vxl api` tree's (command_parser): the one row that both, and the MCP tool schema, are built
// from. Where the two lines differ, the tree_ fields say how.
struct TwinOption {
    std::string_view name;        // "--session-id"
    std::string_view short_name;  // "-s", or empty
    ValueKind kind = ValueKind::text;  // text, path, integer or flag
    std::string_view metavar;     // the module command line's value name
    std::string_view help;        // the module command line's help
    std::string_view default_value{};  // empty: none
    std::span<const std::string_view> choices{};
    std::string_view const_value{};    // given alone on the module command line it takes this
    std::string_view tree_metavar{};   // the value name in the tree's help ("PATH"), else the kind's
    std::string_view tree_help{};      // the tree's help where it differs from `help`
    bool is_required = false;
};

// The module command line's declarations of `rows`.
std::vector<OptionDef> option_defs(std::span<const TwinOption> rows);

// Options of which at most one may be given (argparse's mutually exclusive group).
struct ExclusiveGroup {
    std::span<const std::string_view> long_names;
    bool is_required = false;  // exactly one must be given
};

struct Parser {
    std::string_view prog;  // "vxl api analyze deps"
    std::string_view description;
    std::span<const OptionDef> options;
    std::span<const ExclusiveGroup> groups{};
    // Words the usage line shows after the options, for arguments the caller reads itself ("[TARGET]").
    std::string_view usage_tail{};
};

// Parse errors are UsageError (core/errors.hpp), the message argparse's text after "error: ".
using vexlorin::UsageError;

// The values given, keyed by long option name. Later occurrences replace earlier ones.
struct Parsed {
    bool wants_help = false;
    std::map<std::string, std::string, std::less<>> texts;
    std::map<std::string, std::int64_t, std::less<>> integers;
    std::map<std::string, double, std::less<>> numbers;
    std::set<std::string, std::less<>> flags;
    std::map<std::string, std::vector<std::string>, std::less<>> lists;  // repeated options

    std::optional<std::string> text(std::string_view name) const;
    std::optional<std::int64_t> integer(std::string_view name) const;
    std::optional<double> number(std::string_view name) const;
    bool flag(std::string_view name) const { return flags.contains(name); }
    // The values of a repeated option, empty when it was not given.
    std::vector<std::string> list(std::string_view name) const;
};

// Reads `args` (after the command words); throws UsageError. Stops at a help request.
Parsed parse(const Parser& parser, const std::vector<std::string>& args);

// argparse's usage lines ("usage: prog [-h] ...\n"), wrapped at 78 columns.
std::string usage(const Parser& parser);

// The help page: usage, description, then the options with their help texts.
std::string help(const Parser& parser);

// Parses, writing the help page on `out` (status 0) or the usage and "prog: error: ..." on `err`
// (status 2). Returns the values when the command should go on, else sets `status`.
std::optional<Parsed> parse_or_report(const Parser& parser, const std::vector<std::string>& args, std::ostream& out,
                                      std::ostream& err, int& status);

// A command entry: parses as parse_or_report, then runs `body`; an error leaving `body` is
// written as one "Error: <message>" line on `err` (status 1) after `out` is flushed.
int run(const Parser& parser, const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        const std::function<int(const Parsed&)>& body);

}  // namespace vexlorin::arg_parse
