#pragma once

#include "api/common/stdio.hpp"
#include "core/errors.hpp"
#include "core/json_text.hpp"

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Command groups, native commands and pass-through commands, with the usage
// errors, help pages and exit statuses of the click-style command line users know.
namespace vexlorin::command_parser {

enum class OptionKind { text, integer, flag };

// One option of a command; help lists options in declaration order.
struct OptionSpec {
    std::string name{};            // long form, "--session-id"
    std::string short_name{};      // "-s", or empty
    OptionKind kind = OptionKind::text;
    Json default_value = nullptr;  // null means none; flags always default to false
    bool is_required = false;
    bool is_hidden = false;        // accepted but left out of help
    std::string metavar{};         // value name in help; TEXT / INTEGER when empty
    std::string help{};
};

// Declaration helpers: a text option defaults to "", a flag to false.
OptionSpec option(OptionKind kind, std::string name, std::string short_name, Json default_value, std::string help,
                  std::string metavar = "");
OptionSpec text_option(std::string name, std::string help, std::string short_name = "");
OptionSpec flag_option(std::string name, std::string help);
// `spec` made required (no default).
OptionSpec required(OptionSpec spec);

// Option values of one invocation by long name: the parsed value, else the default.
struct Values {
    Json by_name = Json::object();
    std::vector<std::string> given;  // long names present on the command line

    bool is_given(std::string_view name) const;
    // Text value, or nullopt for none.
    std::optional<std::string> text(std::string_view name) const;
    // Text value with none read as "".
    std::string text_or_empty(std::string_view name) const;
    std::optional<std::int64_t> integer(std::string_view name) const;
    bool flag(std::string_view name) const;
};

// Streams a command reads and writes.
using Io = stdio::Io;

// The bad-parameter usage error of a handler's own check: "Invalid value for <hint>: <message>".
UsageError bad_parameter(std::string_view hint, std::string_view message);

enum class CommandKind { group, native, pass_through };

struct Command;
using NativeRun = std::function<int(const Values&, const Io&)>;
using PassThroughRun = std::function<int(const std::vector<std::string>&, const Io&)>;
// Runs before a group's subcommand; a returned status ends the invocation there.
using GroupCallback = std::function<std::optional<int>(const Values&, const Io&)>;

// A node of the command tree.
struct Command {
    CommandKind kind = CommandKind::native;
    std::string word{};
    std::string help{};
    std::vector<OptionSpec> options{};
    NativeRun run{};                 // native commands
    PassThroughRun pass_through{};   // pass-through commands: every following argument, unchanged
    GroupCallback callback{};        // groups, optional
    std::vector<Command> subcommands{};  // groups, in the order help lists them
};

// Parses `args` (after the words of `prog`) against `command`, runs what they select and
// returns the exit status: 2 for a usage error, 0 after a help page.
int run(const Command& command, const std::string& prog, const std::vector<std::string>& args,
        const Io& io);

// A command entry's run: `run`, with any other failure shown as "Error: <message>" on `io.err`
// (after `io.out` is flushed) and exit status 1.
int run_entry(const Command& command, const std::string& prog, const std::vector<std::string>& args,
              const Io& io);

// The help page `prog --help` prints for `command`.
std::string help_page(const Command& command, const std::string& prog);

}  // namespace vexlorin::command_parser
