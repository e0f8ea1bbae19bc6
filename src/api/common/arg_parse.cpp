/*
 * Turns option definitions and a list of words into typed values, and writes the matching usage,
 * help and error text. run calls parse_or_report, which calls parse; parse finds the option for
 * each word, and store converts its value and files it under the long name in the map for its
 * kind. Options and groups are compared by address, so the parser's spans must stay in place while
 * a parse runs. Missing options, unmet groups and unknown words are reported after the loop, in
 * that order, so a fault in a single option comes out first.
 */
#include "api/common/arg_parse.hpp"

#include "api/common/stdio.hpp"
#include "core/pyvalue.hpp"
#include "core/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <ostream>

namespace vexlorin::arg_parse {
namespace {

// argparse formats for COLUMNS=80: 78 columns, help texts from column 24 at most.
constexpr std::size_t WIDTH = 78;
constexpr std::size_t MAX_HELP_POSITION = 24;

// Not part of parser.options, so the lookups and the help page add it themselves. is_help compares
// addresses, so a copy of this value would not count as help.
constexpr OptionDef HELP{"--help", "-h", "", ValueKind::flag, "show this help message and exit"};

bool is_help(const OptionDef* def) { return def == &HELP; }

// The name form used in error messages: "--dir/-d" for an option with both names, while help puts
// its short name first.
std::string argument_name(const OptionDef& def) {
    if (is_help(&def)) return "-h/--help";
    return def.short_name.empty() ? std::string(def.long_name) : fmt::format("{}/{}", def.long_name, def.short_name);
}

// The hyphen is parsed with the number, so "-5" is a value and not an option, while a lone "-"
// fails the size test.
bool looks_negative_number(std::string_view arg) {
    return arg.size() > 1 && arg[0] == '-' && pyvalue::parse_float(arg).has_value();
}

// The option `word` names: exact, or a unique prefix of a long name (as argparse allows).
const OptionDef* find_option(const Parser& parser, std::string_view word) {
    if (word == HELP.long_name || word == HELP.short_name) return &HELP;
    // Exact names are tried before prefixes, so an option whose name begins another one, such as
    // "--dir" beside "--dir-mode", can still be given.
    for (const OptionDef& def : parser.options) {
        if (word == def.long_name || (!def.short_name.empty() && word == def.short_name)) return &def;
    }
    if (!word.starts_with("--")) return nullptr;
    // Help competes with the declared options here. With "--dry-run" and "--dir", "--d" matches
    // both and throws, while "--di" gives "--dir".
    std::vector<const OptionDef*> matches;
    if (HELP.long_name.starts_with(word)) matches.push_back(&HELP);
    for (const OptionDef& def : parser.options) {
        if (def.long_name.starts_with(word)) matches.push_back(&def);
    }
    if (matches.size() > 1) {
        std::vector<std::string> names;
        for (const OptionDef* def : matches) names.emplace_back(def->long_name);
        throw UsageError(fmt::format("ambiguous option: {} could match {}", word, text::join(names, ", ")));
    }
    return matches.empty() ? nullptr : matches.front();
}

// Matches whole short names only and never throws; parse uses it to test how a word such as "-s=5"
// or "-is5" splits before it commits to a reading.
const OptionDef* short_option(const Parser& parser, std::string_view short_name) {
    if (short_name == HELP.short_name) return &HELP;
    for (const OptionDef& def : parser.options) {
        if (!def.short_name.empty() && def.short_name == short_name) return &def;
    }
    return nullptr;
}

bool is_number_kind(ValueKind kind) {
    return kind == ValueKind::number || kind == ValueKind::fraction || kind == ValueKind::non_negative ||
           kind == ValueKind::positive;
}

// Choices are compared with the raw text, before any conversion and for each kind that takes a
// value. Single values are assigned, so a later occurrence replaces an earlier one; only the list
// branch appends.
void store(Parsed& parsed, const OptionDef& def, const std::string& value) {
    const std::string name(def.long_name);
    if (!def.choices.empty() && std::find(def.choices.begin(), def.choices.end(), value) == def.choices.end()) {
        std::vector<std::string> offered;
        for (std::string_view choice : def.choices) offered.push_back(pyvalue::repr_text(choice));
        throw UsageError(fmt::format("argument {}: invalid choice: {} (choose from {})", argument_name(def),
                                     pyvalue::repr_text(value), text::join(offered, ", ")));
    }
    if (def.kind == ValueKind::integer || def.kind == ValueKind::count) {
        const auto number = pyvalue::parse_int(value);
        if (!number) {
            throw UsageError(
                fmt::format("argument {}: invalid int value: {}", argument_name(def), pyvalue::repr_text(value)));
        }
        if (def.kind == ValueKind::count && *number < 0) {
            throw UsageError(fmt::format("argument {}: must be 0 or more, not {}", argument_name(def), value));
        }
        parsed.integers[name] = *number;
    } else if (is_number_kind(def.kind)) {
        const auto number = pyvalue::parse_float(value);
        if (!number) {
            throw UsageError(
                fmt::format("argument {}: invalid float value: {}", argument_name(def), pyvalue::repr_text(value)));
        }
        // Written so that NaN fails both checks.
        if (def.kind == ValueKind::fraction && !(*number >= 0.0 && *number <= 1.0)) {
            throw UsageError(fmt::format("argument {}: must be between 0 and 1, not {}", argument_name(def), value));
        }
        if (def.kind == ValueKind::non_negative && !(*number >= 0.0)) {
            throw UsageError(fmt::format("argument {}: must be 0 or more, not {}", argument_name(def), value));
        }
        // Infinity is above 0, so it needs its own test here. A fraction excludes it by the upper
        // bound, and non_negative accepts it.
        if (def.kind == ValueKind::positive && !(*number > 0.0 && std::isfinite(*number))) {
            throw UsageError(fmt::format("argument {}: must be more than 0, not {}", argument_name(def), value));
        }
        parsed.numbers[name] = *number;
    } else if (def.is_repeated) {
        parsed.lists[name].push_back(value);
    } else {
        // Only a path refuses empty text; for kind text, "--name=" stores an empty string and
        // counts as given.
        if (def.kind == ValueKind::path && value.empty()) {
            throw UsageError(fmt::format("argument {}: must not be empty", argument_name(def)));
        }
        parsed.texts[name] = value;
    }
}

// Returns the address of the group inside the parser, or null, so that callers can tell whether
// two options share a group by comparing pointers.
const ExclusiveGroup* group_of(const Parser& parser, const OptionDef& def) {
    for (const ExclusiveGroup& group : parser.groups) {
        if (text::is_one_of(def.long_name, group.long_names)) return &group;
    }
    return nullptr;
}

// Each name in a group must be declared in parser.options: the search result is dereferenced
// without a test for the end.
const OptionDef& option_named(const Parser& parser, std::string_view long_name) {
    return *std::find_if(parser.options.begin(), parser.options.end(),
                         [&](const OptionDef& def) { return def.long_name == long_name; });
}

// argparse's conflict check, made as each option is met: a member of a group after another one.
void check_conflicts(const Parser& parser, const OptionDef& def, std::vector<const OptionDef*>& seen) {
    // Repeating the same option is no conflict, because it is skipped by address; only a different
    // member of the same group throws.
    if (const ExclusiveGroup* group = group_of(parser, def)) {
        for (const OptionDef* other : seen) {
            if (other != &def && group_of(parser, *other) == group) {
                throw UsageError(fmt::format("argument {}: not allowed with argument {}", argument_name(def),
                                             argument_name(*other)));
            }
        }
    }
    if (std::find(seen.begin(), seen.end(), &def) == seen.end()) seen.push_back(&def);
}

// Looks in all the containers because the kind decides where a value went. Presence is what
// counts, so an empty text is still given.
bool is_given(const Parsed& parsed, const OptionDef& def) {
    const std::string_view name = def.long_name;
    return parsed.texts.contains(name) || parsed.integers.contains(name) || parsed.numbers.contains(name) ||
           parsed.flags.contains(name) || parsed.lists.contains(name);
}

bool is_letter(char32_t cp) { return text::isalpha(text::from_code_point(cp)); }

// A word cut after each hyphen that textwrap breaks at: two letters before it, two after.
std::vector<std::string> word_chunks(const std::string& word) {
    // Works on code points, so that the neighbours of a hyphen are whole characters and not bytes
    // of a UTF-8 sequence.
    const std::u32string cps = text::to_u32(word);
    std::vector<std::string> chunks;
    std::size_t start = 0;
    // The bounds keep i - 2 and i + 2 inside the word, and adding on the left avoids unsigned
    // wrap-around for short words. "read-only" gives "read-" and "only"; "x-ray" stays whole
    // because only one letter stands before its hyphen.
    for (std::size_t i = 2; i + 2 < cps.size(); ++i) {
        if (cps[i] == U'-' && is_letter(cps[i - 2]) && is_letter(cps[i - 1]) && is_letter(cps[i + 1]) &&
            is_letter(cps[i + 2])) {
            chunks.push_back(text::from_u32(std::u32string_view(cps).substr(start, i + 1 - start)));
            start = i + 1;
        }
    }
    chunks.push_back(text::from_u32(std::u32string_view(cps).substr(start)));
    return chunks;
}

// textwrap.wrap: words split at white space (and after inner hyphens), greedy lines of at most
// `width` characters.
std::vector<std::string> wrap(std::string_view text_value, std::size_t width) {
    std::vector<std::string> lines;
    std::string line;
    for (const std::string& word : text::split(text_value)) {
        bool is_word_start = true;
        for (const std::string& chunk : word_chunks(word)) {
            // A blank is counted only before the first chunk of a word. At width 10, "the
            // read-only" becomes "the read-" (9 characters) and then "only", since 9 + 4 is too
            // long. A chunk longer than the width is kept whole on a line of its own.
            const std::size_t gap = (is_word_start && !line.empty()) ? 1 : 0;
            if (!line.empty() && text::length(line) + gap + text::length(chunk) > width) {
                lines.push_back(std::move(line));
                // A moved-from string has an unspecified value, so it is cleared before the next
                // line is built in it.
                line.clear();
            }
            line += (is_word_start && !line.empty()) ? " " + chunk : chunk;
            is_word_start = false;
        }
    }
    if (!line.empty()) lines.push_back(std::move(line));
    return lines;
}

// The left column of the help page. The value name is repeated after each option name, as in
// "--dir DIR, -d DIR", and stands in brackets when the value may be left out.
std::string invocation(const OptionDef& def) {
    if (is_help(&def)) return "-h, --help";
    if (def.kind == ValueKind::flag) {
        return def.short_name.empty() ? std::string(def.long_name)
                                      : fmt::format("{}, {}", def.long_name, def.short_name);
    }
    const std::string value = def.is_value_optional ? fmt::format("[{}]", def.metavar) : std::string(def.metavar);
    std::string out = fmt::format("{} {}", def.long_name, value);
    if (!def.short_name.empty()) out += fmt::format(", {} {}", def.short_name, value);
    return out;
}

}  // namespace

// Like the other single-value getters, returns a copy, or nullopt when the option was not given;
// defaults are left to the caller.
std::optional<std::string> Parsed::text(std::string_view name) const {
    const auto it = texts.find(name);
    return it == texts.end() ? std::nullopt : std::optional<std::string>(it->second);
}

std::optional<std::int64_t> Parsed::integer(std::string_view name) const {
    const auto it = integers.find(name);
    return it == integers.end() ? std::nullopt : std::optional<std::int64_t>(it->second);
}

std::vector<std::string> Parsed::list(std::string_view name) const {
    const auto it = lists.find(name);
    return it == lists.end() ? std::vector<std::string>{} : it->second;
}

std::optional<double> Parsed::number(std::string_view name) const {
    const auto it = numbers.find(name);
    return it == numbers.end() ? std::nullopt : std::optional<double>(it->second);
}

Parsed parse(const Parser& parser, const std::vector<std::string>& given) {
    Parsed parsed;
    // Unknown words are collected, not thrown at once, so that a later help request still wins and
    // missing options are reported before them.
    std::vector<std::string> unknown;
    std::vector<const OptionDef*> seen;
    std::vector<std::string> args = given;  // grows when "-is5" is read as "-i" then "-s5"
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string arg = args[i];
        // No positional arguments are read: a word that is neither an option nor taken as an
        // option's value ends up in unknown. That includes a lone "-" and negative numbers.
        const bool is_option_word = arg.size() > 1 && arg[0] == '-' && !looks_negative_number(arg);
        std::string word = arg;
        std::optional<std::string> attached;
        if (arg.starts_with("--")) {
            // Only the first "=" splits, so "--set=a=b" carries "a=b". "--dir=" attaches an empty
            // value, which differs from no value at all.
            if (const auto eq = arg.find('='); eq != std::string::npos) {
                word = arg.substr(0, eq);
                attached = arg.substr(eq + 1);
            }
        } else if (arg.size() > 2 && is_option_word) {
            // "-s=5" gives the value "5" because "-s" is a short option. In "-sk=v" the part
            // before "=" is not one, so the word is "-s" and the value "k=v".
            const auto eq = arg.find('=');
            const bool is_option_eq = eq != std::string::npos && short_option(parser, arg.substr(0, eq)) != nullptr;
            word = is_option_eq ? arg.substr(0, eq) : arg.substr(0, 2);
            attached = arg.substr(is_option_eq ? eq + 1 : 2);
        }
        const OptionDef* def = is_option_word ? find_option(parser, word) : nullptr;
        if (def == nullptr) {
            unknown.push_back(arg);
            continue;
        }
        if (def->kind == ValueKind::flag) {
            // Short flags run together: the next character names the next short option.
            const bool is_bundle = attached && !arg.starts_with("--") && !attached->empty() &&
                                   short_option(parser, fmt::format("-{}", text::slice(*attached, 0, 1))) != nullptr;
            // A flag takes no value, so "--dry-run=1" is an error, and so is "-nq" when "-q" is
            // not a declared short option.
            if (attached && !is_bundle) {
                throw UsageError(fmt::format("argument {}: ignored explicit argument {}", argument_name(*def),
                                             pyvalue::repr_text(*attached)));
            }
            // Returns at once: later words are not read, and neither required options nor unknown
            // words are checked. Errors in earlier options have already been thrown.
            if (is_help(def)) {
                parsed.wants_help = true;
                return parsed;
            }
            check_conflicts(parser, *def, seen);
            parsed.flags.emplace(def->long_name);
            // The rest of the bundle becomes the next word: for "-is5", "-s5" is inserted after
            // the current position and the next pass reads it as an ordinary option.
            if (is_bundle) args.insert(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, fmt::format("-{}", *attached));
            continue;
        }
        if (!attached) {
            // The next word is a value unless it looks like an option, so "--dir -x" finds no
            // value while "--dir=-x" does. A lone "-" and negative numbers are accepted. This
            // comes before the const_value fallback, which applies only when no usable word
            // follows.
            const bool has_value = i + 1 < args.size() && (!args[i + 1].starts_with("-") || args[i + 1] == "-" ||
                                                           looks_negative_number(args[i + 1]));
            if (has_value) {
                attached = args[++i];
            } else if (def->is_value_optional) {
                attached = std::string(def->const_value);
            } else {
                throw UsageError(fmt::format("argument {}: expected one argument", argument_name(*def)));
            }
        }
        // The value is stored first, so a malformed value is reported before a conflict with
        // another group member.
        store(parsed, *def, *attached);
        check_conflicts(parser, *def, seen);
    }
    std::vector<std::string> missing;
    // The names are gathered so that one message lists all the missing options.
    for (const OptionDef& def : parser.options) {
        if (def.is_required && !is_given(parsed, def)) missing.push_back(argument_name(def));
    }
    if (!missing.empty()) {
        throw UsageError(fmt::format("the following arguments are required: {}", text::join(missing, ", ")));
    }
    // check_conflicts has already ruled out two members of a group, so finding at least one here
    // means exactly one was given.
    for (const ExclusiveGroup& group : parser.groups) {
        if (!group.is_required) continue;
        std::vector<std::string> names;
        bool is_met = false;
        for (std::string_view name : group.long_names) {
            const OptionDef& def = option_named(parser, name);
            names.push_back(argument_name(def));
            is_met = is_met || is_given(parsed, def);
        }
        if (!is_met) throw UsageError(fmt::format("one of the arguments {} is required", text::join(names, " ")));
    }
    if (!unknown.empty()) throw UsageError(fmt::format("unrecognized arguments: {}", text::join(unknown, " ")));
    return parsed;
}

// Builds one part for each option or group, tries them on a single line, and wraps only when that
// is too long. A part is never split, so a bracketed group stays together.
std::string usage(const Parser& parser) {
    const std::string prefix = "usage: ";
    const std::string prog(parser.prog);
    std::vector<std::string> parts{"[-h]"};
    auto bare = [](const OptionDef& def) {
        if (def.kind == ValueKind::flag) return std::string(def.long_name);
        if (def.is_value_optional) return fmt::format("{} [{}]", def.long_name, def.metavar);
        return fmt::format("{} {}", def.long_name, def.metavar);
    };
    for (const OptionDef& def : parser.options) {
        const ExclusiveGroup* group = group_of(parser, def);
        if (group == nullptr) {
            parts.push_back(def.is_required ? bare(def) : fmt::format("[{}]", bare(def)));
            continue;
        }
        // A group stands once, where its first member is declared: "(--a A | --b B)".
        if (group->long_names.front() != def.long_name) continue;
        std::vector<std::string> members;
        for (std::string_view name : group->long_names) members.push_back(bare(option_named(parser, name)));
        const std::string joined = text::join(members, " | ");
        parts.push_back(group->is_required ? fmt::format("({})", joined) : fmt::format("[{}]", joined));
    }
    if (!parser.usage_tail.empty()) parts.emplace_back(parser.usage_tail);
    const std::string one_line = fmt::format("{} {}", prog, text::join(parts, " "));
    // The prefix takes 7 characters, so up to 71 characters of program name and parts stay on one
    // line.
    if (text::length(prefix) + text::length(one_line) <= WIDTH) return fmt::format("{}{}\n", prefix, one_line);

    // argparse's get_lines: greedy lines, continuation lines indented under the first option.
    auto get_lines = [](const std::vector<std::string>& words, std::size_t indent, std::size_t first_len) {
        std::vector<std::string> lines;
        std::vector<std::string> line;
        // The length counts one blank before each word, so it starts one short of the real column.
        // With "usage: " it starts at 6, and a program name of 10 characters brings it to 17, the
        // true width.
        std::size_t line_len = first_len;
        for (const std::string& word : words) {
            // The test for an empty line lets an overlong part stand alone instead of pushing an
            // empty line before it.
            if (line_len + 1 + text::length(word) > WIDTH && !line.empty()) {
                lines.push_back(text::join(line, " "));
                line.clear();
                line_len = indent - 1;
            }
            line.push_back(word);
            line_len += text::length(word) + 1;
        }
        if (!line.empty()) lines.push_back(text::join(line, " "));
        return lines;
    };
    std::vector<std::string> lines;
    std::size_t indent = 0;
    // The limit is 58 by integer division, so a program name of up to 51 characters shares the
    // first line with the options. The name is passed as one word, so its blanks are not break
    // points.
    if (text::length(prefix) + text::length(prog) <= WIDTH * 3 / 4) {
        indent = text::length(prefix) + text::length(prog) + 1;
        std::vector<std::string> words{prog};
        words.insert(words.end(), parts.begin(), parts.end());
        lines = get_lines(words, indent, text::length(prefix) - 1);
    } else {
        // A longer program name gets the first line to itself, and the options start below it,
        // indented by the 7 characters of the prefix.
        indent = text::length(prefix);
        lines = get_lines(parts, indent, indent - 1);
        lines.insert(lines.begin(), prog);
    }
    // There is at least one line, since parts starts with "[-h]".
    std::string out = prefix + lines.front() + "\n";
    for (std::size_t i = 1; i < lines.size(); ++i) out += fmt::format("{:{}}{}\n", "", indent, lines[i]);
    return out;
}

// Measures all the option names first, because the column where help texts start depends on the
// longest one.
std::string help(const Parser& parser) {
    std::string out = usage(parser);
    if (!parser.description.empty()) {
        out += "\n";
        for (const std::string& line : wrap(parser.description, WIDTH)) out += line + "\n";
    }
    out += "\noptions:\n";
    std::vector<const OptionDef*> defs{&HELP};
    for (const OptionDef& def : parser.options) defs.push_back(&def);
    std::size_t longest = 0;
    for (const OptionDef* def : defs) longest = std::max(longest, text::length(invocation(*def)));
    // The 4 stands for two blanks before the names and two after. A longest name of 15 puts help
    // texts at column 19; one of 30 is capped at 24, leaving 20 for names. Help's own "-h, --help"
    // keeps the position at 14 or more, so the subtraction below cannot wrap.
    const std::size_t help_position = std::min(longest + 4, MAX_HELP_POSITION);
    const std::size_t action_width = help_position - 4;
    // With the position capped at 24 this is at least 54, so the floor of 11 matters only if the
    // constants change.
    const std::size_t help_width = std::max<std::size_t>(WIDTH - help_position, 11);
    for (const OptionDef* def : defs) {
        const std::string names = invocation(*def);
        const std::vector<std::string> lines = wrap(def->help, help_width);
        if (lines.empty()) {
            out += fmt::format("  {}\n", names);
            continue;
        }
        // Names that fit are padded so the text starts at help_position; longer ones keep their
        // own line and the text starts on the next.
        if (text::length(names) <= action_width) {
            out += fmt::format("  {}{:{}}  {}\n", names, "", action_width - text::length(names), lines.front());
        } else {
            out += fmt::format("  {}\n{:{}}{}\n", names, "", help_position, lines.front());
        }
        for (std::size_t i = 1; i < lines.size(); ++i) out += fmt::format("{:{}}{}\n", "", help_position, lines[i]);
    }
    return out;
}

// `status` is written only when nothing is returned, so the caller must read it only in that case.
// Exceptions other than UsageError pass through.
std::optional<Parsed> parse_or_report(const Parser& parser, const std::vector<std::string>& args, std::ostream& out,
                                      std::ostream& err, int& status) {
    try {
        Parsed parsed = parse(parser, args);
        if (parsed.wants_help) {
            out << help(parser) << std::flush;
            status = 0;
            return std::nullopt;
        }
        return parsed;
    } catch (const UsageError& e) {
        err << usage(parser) << fmt::format("{}: error: {}\n", parser.prog, e.what()) << std::flush;
        status = 2;
        return std::nullopt;
    }
}

int run(const Parser& parser, const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        const std::function<int(const Parsed&)>& body) {
    int status = 0;
    const auto parsed = parse_or_report(parser, args, out, err, status);
    if (!parsed) return status;
    // Only the body runs inside this try, so a failing command gives 1, while a bad command line
    // has already returned 2.
    try {
        status = body(*parsed);
        out << std::flush;
        return status;
    } catch (const std::exception& e) {
        // Flushed before the error is written, so that when both streams share a terminal the
        // partial output comes first.
        out << std::flush;
        stdio::print_error(err, e.what());
        return 1;
    }
}

// The definitions hold views into the rows' text and choices, which must outlive them. A row with
// a const_value becomes an option whose value may be left out. default_value and the tree_ fields
// are not carried over, so a parse does not fill in defaults.
std::vector<OptionDef> option_defs(std::span<const TwinOption> rows) {
    std::vector<OptionDef> defs;
    for (const TwinOption& row : rows) {
        defs.push_back({.long_name = row.name,
                        .short_name = row.short_name,
                        .metavar = row.metavar,
                        .kind = row.kind,
                        .help = row.help,
                        .is_required = row.is_required,
                        .choices = row.choices,
                        .is_value_optional = !row.const_value.empty(),
                        .const_value = row.const_value});
    }
    return defs;
}

}  // namespace vexlorin::arg_parse
