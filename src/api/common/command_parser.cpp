/*
 * Turns a command line into option values and a handler call for a tree of commands. For groups
 * and native commands the arguments pass through scan_arguments, bind_tokens and convert in that
 * order, and the later steps rely on names the scan has already matched against the same Command.
 * A group then calls `run` again on the chosen subcommand with a longer `prog`, so a native
 * subcommand's usage error shows that subcommand's own usage line. Problems travel as thrown
 * UsageError values until `run` turns them into text and status 2; run_entry is the outer layer
 * for other exceptions.
 */
#include "api/common/command_parser.hpp"

#include "api/common/stdio.hpp"
#include "core/json_text.hpp"
#include "core/pyvalue.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <ostream>

namespace vexlorin::command_parser {
namespace {

constexpr std::string_view HELP_OPTION = "--help";
constexpr std::string_view HELP_TEXT = "Show this message and exit.";
// Widest first help column before the help text moves to its own line.
constexpr std::size_t COLUMN_MAX = 30;

const OptionSpec* find_option(const Command& command, std::string_view name) {
    for (const auto& option : command.options) {
        if (option.name == name || (!option.short_name.empty() && option.short_name == name)) return &option;
    }
    return nullptr;
}

// "'--port' / '-p'": the option's names as the error texts show them.
std::string option_hint(const OptionSpec& option) {
    std::string hint = pyvalue::repr_text(option.name);
    if (!option.short_name.empty()) hint += " / " + pyvalue::repr_text(option.short_name);
    return hint;
}

UsageError no_such_option(std::string_view name) {
    return UsageError(fmt::format("No such option: {}", name));
}

UsageError needs_argument(std::string_view name) {
    return UsageError(fmt::format("Option {} requires an argument.", pyvalue::repr_text(name)));
}

// What a left-to-right scan of a command's arguments found.
struct Scan {
    std::vector<std::string> tokens;  // options only, each value its own token after the long name
    std::vector<std::string> words;   // plain words, those after "--" included
    bool wants_help = false;
};

// Scans `args` the way click does: unknown options and a missing value fail at the first one met;
// an option that takes a value takes the next argument whatever it looks like. A group stops at
// its first plain word, which selects the subcommand.
Scan scan_arguments(const Command& command, const std::vector<std::string>& args, bool stop_at_word) {
    Scan scan;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" is a plain word, as an option needs at least two characters, and "--" is kept
        // apart as the end-of-options mark. Something like "-5" counts as an option.
        const bool is_option = arg.size() > 1 && arg[0] == '-' && arg != "--";
        if (!is_option) {
            // Steps past the "--" itself, so only what follows it lands in `words`. `arg` still
            // refers to the mark after the step, and when the mark came last the copied range is
            // empty.
            if (arg == "--") ++i;
            if (stop_at_word || arg == "--") {
                scan.words.insert(scan.words.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
                break;
            }
            scan.words.push_back(arg);
            continue;
        }
        const bool is_long = arg.rfind("--", 0) == 0;
        const std::size_t equals = is_long ? arg.find('=') : std::string::npos;
        // A long option splits at its first "=": "--port=80" gives the name "--port", and
        // "--q=a=b" the value "a=b". A short one is its first two characters, so "-p80" gives
        // "-p".
        const std::string name = is_long ? arg.substr(0, equals) : arg.substr(0, 2);
        // Tested ahead of the declared options, so it needs no declaration. The scan goes on
        // afterwards, so an unknown option further along still fails instead of showing help.
        if (name == HELP_OPTION) {
            if (equals != std::string::npos) {
                throw UsageError(fmt::format("Option {} does not take a value.", pyvalue::repr_text(name)));
            }
            scan.wants_help = true;
            continue;
        }
        const OptionSpec* option = find_option(command, name);
        if (option == nullptr) throw no_such_option(name);
        if (option->kind == OptionKind::flag) {
            if (equals != std::string::npos) {
                throw UsageError(fmt::format("Option {} does not take a value.", pyvalue::repr_text(name)));
            }
            // A short flag may be followed by more short flags in the same word.
            if (!is_long && arg.size() > 2) throw no_such_option(fmt::format("-{}", arg[2]));
            // The long name is stored even when the short one was typed, because bind_tokens
            // compares long names only.
            scan.tokens.push_back(option->name);
            continue;
        }
        std::string value;
        if (equals != std::string::npos) {
            value = arg.substr(equals + 1);
        } else if (!is_long && arg.size() > 2) {
            value = arg.substr(2);
        } else if (i + 1 < args.size()) {
            // Moving `i` keeps the loop from scanning the value again: after a text option, even
            // "--help" or "--" is taken as its value.
            value = args[++i];
        } else {
            throw needs_argument(name);
        }
        scan.tokens.push_back(option->name);
        scan.tokens.push_back(std::move(value));
    }
    return scan;
}

// The scanned option tokens bound to the options: the last value of an option wins, and the
// order of first appearance is kept for the checks that follow.
struct Bound {
    std::vector<std::string> texts;   // per option, in declaration order
    std::vector<bool> flags;          // per option
    std::vector<std::size_t> order;   // indexes of the given options, in order of appearance
};

// `tokens` must come from a scan of the same command: the search result is not compared with
// end(), and a value-taking name is assumed to have a token after it. For "--a 1 --b 2 --a 3",
// `order` holds a, then b, and the text of a is "3".
Bound bind_tokens(const Command& command, const std::vector<std::string>& tokens) {
    Bound bound;
    bound.texts.resize(command.options.size());
    bound.flags.resize(command.options.size());
    // The scan leaves only long names, each value-taking one followed by its value.
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const auto at = std::find_if(command.options.begin(), command.options.end(),
                                     [&](const OptionSpec& spec) { return spec.name == tokens[i]; });
        const auto index = static_cast<std::size_t>(at - command.options.begin());
        if (at->kind == OptionKind::flag) {
            bound.flags[index] = true;
        } else {
            bound.texts[index] = tokens[++i];
        }
        if (std::find(bound.order.begin(), bound.order.end(), index) == bound.order.end()) {
            bound.order.push_back(index);
        }
    }
    return bound;
}

// Converts and checks the bound values: given options in order of appearance, then the missing
// required ones in declaration order, then the leftover words.
Values convert(const Command& command, const Bound& bound, const std::vector<std::string>& words) {
    Values values;
    // Gives each declared option an entry, so the Values accessors find one for options that were
    // not typed. A flag starts at false whatever `default_value` it declares.
    for (const auto& spec : command.options) {
        values.by_name[spec.name] = spec.kind == OptionKind::flag ? Json(false) : spec.default_value;
    }
    // The first failure throws, so a bad integer is reported ahead of a missing option, and that
    // ahead of extra words. Only the last text of an option is bound, so "--port x --port 80"
    // converts to 80 without an error about "x".
    for (std::size_t index : bound.order) {
        const auto& spec = command.options[index];
        values.given.push_back(spec.name);
        if (spec.kind == OptionKind::flag) {
            values.by_name[spec.name] = bound.flags[index];
        } else if (spec.kind == OptionKind::integer) {
            const auto number = pyvalue::parse_int(bound.texts[index]);
            if (!number) {
                throw UsageError(fmt::format("Invalid value for {}: {} is not a valid integer.", option_hint(spec),
                                             pyvalue::repr_text(bound.texts[index])));
            }
            values.by_name[spec.name] = *number;
        } else {
            values.by_name[spec.name] = bound.texts[index];
        }
    }
    // The test is whether the option was typed, not what it holds: an empty text given as
    // "--name=" satisfies a required text option.
    for (const auto& spec : command.options) {
        if (spec.is_required && !values.is_given(spec.name)) {
            throw UsageError(fmt::format("Missing option {}.", option_hint(spec)));
        }
    }
    // One leftover word gives "argument (a)", two give "arguments (a b)". run_group passes an
    // empty list, because its words are the subcommand and that command's arguments.
    if (!words.empty()) {
        std::string joined;
        for (const auto& word : words) joined += (joined.empty() ? "" : " ") + word;
        throw UsageError(fmt::format("Got unexpected extra argument{} ({})", words.size() == 1 ? "" : "s", joined));
    }
    return values;
}

std::string usage_line(const Command& command, const std::string& prog) {
    if (command.kind == CommandKind::group) return fmt::format("Usage: {} [OPTIONS] COMMAND [ARGS]...", prog);
    return fmt::format("Usage: {} [OPTIONS]", prog);
}

int report_usage_error(const Command& command, const std::string& prog, const UsageError& error, const Io& io) {
    io.err << usage_line(command, prog) << "\n"
           << fmt::format("Try '{} {}' for help.\n\n", prog, HELP_OPTION) << "Error: " << error.what() << "\n"
           << std::flush;
    return 2;
}

// Rows of a two-column list: the first column padded, or the help on its own line when wider.
void write_rows(std::string& page, const std::vector<std::pair<std::string, std::string>>& rows) {
    std::size_t width = 0;
    for (const auto& [first, second] : rows) {
        if (first.size() <= COLUMN_MAX) width = std::max(width, first.size());
    }
    for (const auto& [first, second] : rows) {
        page += "  " + first;
        if (second.empty()) {
            page += "\n";
        } else if (first.size() <= width) {
            // With a width of 14, "--help" is followed by 14 - 6 + 2 = 10 spaces, so its help
            // starts after 18 characters, the same place the width + 4 indent reaches below. The
            // branch condition keeps the subtraction from wrapping.
            page += std::string(width - first.size() + 2, ' ') + second + "\n";
        } else {
            page += "\n" + std::string(width + 4, ' ') + second + "\n";
        }
    }
}

// Gathers the notes in one bracket: help "Port." with default 8080 becomes "Port.  [default:
// 8080]". An empty text default, as text_option sets, is not shown.
std::string option_help(const OptionSpec& spec) {
    std::vector<std::string> extra;
    if (spec.kind != OptionKind::flag && !spec.default_value.is_null()) {
        const std::string shown = pyvalue::str(spec.default_value);
        if (!shown.empty()) extra.push_back("default: " + shown);
    }
    if (spec.is_required) extra.push_back("required");
    std::string help = spec.help;
    if (!extra.empty()) {
        std::string joined;
        for (const auto& part : extra) joined += (joined.empty() ? "" : "; ") + part;
        help += (help.empty() ? "[" : "  [") + joined + "]";
    }
    return help;
}

std::string option_names(const OptionSpec& spec) {
    std::string names = spec.short_name.empty() ? spec.name : spec.short_name + ", " + spec.name;
    if (spec.kind != OptionKind::flag) {
        names += " " + (spec.metavar.empty() ? std::string(spec.kind == OptionKind::integer ? "INTEGER" : "TEXT")
                                             : spec.metavar);
    }
    return names;
}

int run_group(const Command& group, const std::string& prog, const std::vector<std::string>& args, const Io& io) {
    if (args.empty()) {
        io.out << help_page(group, prog) << std::flush;
        return 0;
    }
    const Scan scan = scan_arguments(group, args, true);
    if (scan.wants_help) {
        io.out << help_page(group, prog) << std::flush;
        return 0;
    }
    // The group's own options are checked before the subcommand is looked up, so a bad value here
    // is reported ahead of an unknown command.
    const Values values = convert(group, bind_tokens(group, scan.tokens), {});
    const Command* selected = nullptr;
    if (!scan.words.empty()) {
        const std::string& word = scan.words.front();
        for (const auto& sub : group.subcommands) {
            if (sub.word == word) selected = &sub;
        }
        if (selected == nullptr) throw UsageError(fmt::format("No such command {}.", pyvalue::repr_text(word)));
    }
    // The callback runs once the subcommand is known and before its arguments are looked at.
    if (group.callback) {
        if (const auto status = group.callback(values, io)) return *status;
    }
    // Raised only after the callback, which lets a group option finish the invocation by itself
    // when the callback returns a status.
    if (selected == nullptr) throw UsageError("Missing command.");
    // A selected subcommand means `words` has at least one entry, so begin() + 1 is valid. The
    // word leaves the list and joins `prog` instead.
    const std::vector<std::string> rest(scan.words.begin() + 1, scan.words.end());
    return run(*selected, prog + " " + selected->word, rest, io);
}

int run_native(const Command& command, const std::string& prog, const std::vector<std::string>& args,
               const Io& io) {
    const Scan scan = scan_arguments(command, args, false);
    const Bound bound = bind_tokens(command, scan.tokens);
    // Help is answered before convert, so missing required options, bad integers and extra words
    // don't prevent it.
    if (scan.wants_help) {
        io.out << help_page(command, prog) << std::flush;
        return 0;
    }
    // A UsageError thrown by the handler also reaches the catch in `run`. `command.run` must be
    // set, since calling an empty std::function throws.
    return command.run(convert(command, bound, scan.words), io);
}

}  // namespace

OptionSpec option(OptionKind kind, std::string name, std::string short_name, Json default_value, std::string help,
                  std::string metavar) {
    return OptionSpec{.name = std::move(name),
                      .short_name = std::move(short_name),
                      .kind = kind,
                      .default_value = std::move(default_value),
                      .metavar = std::move(metavar),
                      .help = std::move(help)};
}

// The default is an empty JSON string, not null, so Values::text returns "" rather than nullopt
// when the option was not typed.
OptionSpec text_option(std::string name, std::string help, std::string short_name) {
    return option(OptionKind::text, std::move(name), std::move(short_name), "", std::move(help));
}

OptionSpec flag_option(std::string name, std::string help) {
    return option(OptionKind::flag, std::move(name), "", false, std::move(help));
}

// Clearing the default keeps option_help from showing one beside "required"; convert rejects the
// command line before a handler could read the null.
OptionSpec required(OptionSpec spec) {
    spec.is_required = true;
    spec.default_value = nullptr;
    return spec;
}

bool Values::is_given(std::string_view name) const {
    return std::find(given.begin(), given.end(), name) != given.end();
}

// `name` must be a declared long name, because `at` throws for one that convert did not enter.
// `get` throws on a value that isn't text, so integer options are read with `integer`.
std::optional<std::string> Values::text(std::string_view name) const {
    const auto& value = by_name.at(std::string(name));
    if (value.is_null()) return std::nullopt;
    return value.get<std::string>();
}

std::string Values::text_or_empty(std::string_view name) const { return text(name).value_or(""); }

std::optional<std::int64_t> Values::integer(std::string_view name) const {
    const auto& value = by_name.at(std::string(name));
    if (value.is_null()) return std::nullopt;
    return value.get<std::int64_t>();
}

bool Values::flag(std::string_view name) const { return by_name.at(std::string(name)).get<bool>(); }

// Only builds the error; the handler has to throw it for `run` to report it.
UsageError bad_parameter(std::string_view hint, std::string_view message) {
    return UsageError(fmt::format("Invalid value for {}: {}", hint, message));
}

int run(const Command& command, const std::string& prog, const std::vector<std::string>& args, const Io& io) {
    // What a pass-through command reaches reports its own usage errors.
    if (command.kind == CommandKind::pass_through) return command.pass_through(args, io);
    try {
        return command.kind == CommandKind::group ? run_group(command, prog, args, io)
                                                  : run_native(command, prog, args, io);
    } catch (const UsageError& error) {
        return report_usage_error(command, prog, error, io);
    }
}

int run_entry(const Command& command, const std::string& prog, const std::vector<std::string>& args,
              const Io& io) {
    try {
        return run(command, prog, args, io);
    } catch (const std::exception& e) {
        // Flushed first so that output written before the failure appears ahead of the error text
        // when both streams share a terminal.
        io.out << std::flush;
        stdio::print_error(io.err, e.what());
        return 1;
    }
}

std::string help_page(const Command& command, const std::string& prog) {
    std::string page = usage_line(command, prog) + "\n";
    if (!command.help.empty()) page += "\n  " + command.help + "\n";
    std::vector<std::pair<std::string, std::string>> rows;
    for (const auto& spec : command.options) {
        if (!spec.is_hidden) rows.emplace_back(option_names(spec), option_help(spec));
    }
    // Added by hand because scan_arguments handles this option itself, without an OptionSpec.
    rows.emplace_back(std::string(HELP_OPTION), std::string(HELP_TEXT));
    page += "\nOptions:\n";
    write_rows(page, rows);
    if (!command.subcommands.empty()) {
        rows.clear();
        for (const auto& sub : command.subcommands) rows.emplace_back(sub.word, sub.help);
        page += "\nCommands:\n";
        write_rows(page, rows);
    }
    return page;
}

}  // namespace vexlorin::command_parser
