// The tools: their arguments from the commands' options, the command line of a call, and the
// call itself with captured streams.
#include "api/mcp_server.hpp"

#include "api/analyzer/blueprints/blueprint_writer.hpp"
#include "api/analyzer/links/chain_view.hpp"
#include "api/analyzer/links/linkage_finder.hpp"
#include "api/analyzer/project/case_exporter.hpp"
#include "api/analyzer/project/suite_lint.hpp"
#include "api/analyzer/run_report/run_page.hpp"
#include "api/analyzer/signon/signon_probe.hpp"
#include "api/analyzer/sessions/baseline_compare.hpp"
#include "api/command_tree.hpp"
#include "api/common/arg_parse.hpp"
#include "api/common/command_parser.hpp"
#include "api/enrich/merge.hpp"
#include "api/outside_calls.hpp"
#include "core/errors.hpp"
#include "core/path_text.hpp"
#include "core/process.hpp"
#include "core/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <map>
#include <set>

namespace vexlorin::mcp_server {
namespace {

namespace fs = std::filesystem;

// Options that name a file or folder.
const std::set<std::string, std::less<>> PATH_OPTIONS = {
    "--db",         "--output-dir",  "--gen-env",     "--env-yaml",     "--write-env",        "--output",
    "--project-dir", "--root-dir",   "--brantiq-dir", "--backend-repo", "--write-error-dict",
};

// Options a tool does not offer: answered by the tool itself (--json) or needing a person
// (--interactive, --open).
const std::set<std::string, std::less<>> LEFT_OUT_OPTIONS = {"--json", "--interactive", "--open", "--help"};

// Text options that name a session or a status, for which an assistant holding the number
// sends an integer.
const std::set<std::string, std::less<>> ID_TEXT_OPTIONS = {"--session", "--status", "--run-session"};

// Options whose default is passed when the argument is absent: the output folder, so that the
// paths a command prints are absolute.
const std::set<std::string, std::less<>> DEFAULT_PASSED_OPTIONS = {"--output-dir"};

// Bounds that the tree's commands check in their handlers.
struct Bounds {
    // An empty side means no limit there; both ends are inclusive when check_bounds compares
    // against them.
    std::optional<double> minimum, maximum;
};
// Keyed by option name alone, so an entry applies to every tree command that has an option of that
// name. value_text looks at bounds only for integer and number arguments: a port of 65535 passes,
// 0 and 65536 are refused. Options of module commands take their bounds from their value kind
// instead.
const std::map<std::string, Bounds, std::less<>> TREE_BOUNDS = {
    {"--port", {1, 65535}}, {"--keep", {0, std::nullopt}}, {"--limit", {1, std::nullopt}}};

// Drops the leading dashes and turns the inner ones into underscores: "--session-id" becomes
// "session_id". The option must hold at least one character other than '-', since substr throws
// when find_first_not_of finds nothing.
std::string param_name(std::string_view option) {
    std::string name(option.substr(option.find_first_not_of('-')));
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

// Builds the arguments of a tree command. The result keeps the order of the options, which is also
// the order in which option_words later writes them on the command line.
std::vector<ToolParam> params_of(const std::vector<command_parser::OptionSpec>& options) {
    std::vector<ToolParam> params;
    for (const command_parser::OptionSpec& spec : options) {
        // An option skipped here gets no argument at all, so a call that names it fails in
        // option_words as an unknown argument.
        if (spec.is_hidden || LEFT_OUT_OPTIONS.contains(spec.name)) continue;
        ToolParam param{.name = param_name(spec.name), .option = spec.name, .description = spec.help,
                        .is_required = spec.is_required, .is_path = PATH_OPTIONS.contains(spec.name),
                        .takes_integer = ID_TEXT_OPTIONS.contains(spec.name),
                        .passes_default = DEFAULT_PASSED_OPTIONS.contains(spec.name)};
        // An option without an entry keeps both bounds empty, and check_bounds then accepts every
        // number.
        if (const auto bounds = TREE_BOUNDS.find(spec.name); bounds != TREE_BOUNDS.end()) {
            param.minimum = bounds->second.minimum;
            param.maximum = bounds->second.maximum;
        }
        // These type names serve twice: tool_json writes them into the schema, and option_words
        // and value_text compare against them to choose how a value is checked. A new name needs a
        // branch in those places too.
        switch (spec.kind) {
            case command_parser::OptionKind::flag: param.type = "boolean"; break;
            case command_parser::OptionKind::integer: param.type = "integer"; break;
            case command_parser::OptionKind::text: param.type = "string"; break;
        }
        // A flag gets no default in its schema; leaving it out and sending false both add no word
        // to the command line.
        if (spec.kind != command_parser::OptionKind::flag) param.default_value = spec.default_value;
        params.push_back(std::move(param));
    }
    return params;
}

// The same mapping for module commands, whose option definitions carry finer value kinds and their
// own choices, so neither TREE_BOUNDS nor add_choices is needed for them.
std::vector<ToolParam> params_of(const arg_parse::Parser& parser) {
    std::vector<ToolParam> params;
    for (const arg_parse::OptionDef& def : parser.options) {
        if (LEFT_OUT_OPTIONS.contains(def.long_name)) continue;
        ToolParam param{.name = param_name(def.long_name), .option = std::string(def.long_name),
                        .description = std::string(def.help), .is_required = def.is_required,
                        .is_path = PATH_OPTIONS.contains(def.long_name),
                        .takes_integer = ID_TEXT_OPTIONS.contains(def.long_name),
                        .passes_default = DEFAULT_PASSED_OPTIONS.contains(def.long_name)};
        // The kinds narrow to three JSON types plus bounds. A fraction accepts 0 and 1 themselves,
        // a non_negative accepts 0, and a positive refuses 0 but accepts 0.001 because its minimum
        // is exclusive.
        switch (def.kind) {
            case arg_parse::ValueKind::flag: param.type = "boolean"; break;
            case arg_parse::ValueKind::integer: param.type = "integer"; break;
            case arg_parse::ValueKind::count:
                param.type = "integer";
                param.minimum = 0;
                break;
            case arg_parse::ValueKind::number: param.type = "number"; break;
            case arg_parse::ValueKind::fraction:
                param.type = "number";
                param.minimum = 0;
                param.maximum = 1;
                break;
            case arg_parse::ValueKind::non_negative:
                param.type = "number";
                param.minimum = 0;
                break;
            case arg_parse::ValueKind::positive:
                param.type = "number";
                param.minimum = 0;
                param.is_exclusive_minimum = true;
                break;
            case arg_parse::ValueKind::text:
            case arg_parse::ValueKind::path: param.type = "string"; break;
        }
        for (std::string_view choice : def.choices) param.choices.emplace_back(choice);
        params.push_back(std::move(param));
    }
    return params;
}

// Asks the command's own options rather than the tool's params, because params_of leaves --json
// out and the answer would then be no for every tool.
bool has_option(const std::vector<command_parser::OptionSpec>& options, std::string_view name) {
    return std::any_of(options.begin(), options.end(), [&](const auto& spec) { return spec.name == name; });
}
bool has_option(const arg_parse::Parser& parser, std::string_view name) {
    return std::any_of(parser.options.begin(), parser.options.end(),
                       [&](const auto& def) { return def.long_name == name; });
}

// Finds a direct child by its exact word. The reference points into `group`, so the tree must stay
// alive while it is used.
const command_parser::Command& subcommand(const command_parser::Command& group, std::string_view word) {
    for (const command_parser::Command& command : group.subcommands) {
        if (command.word == word) return command;
    }
    // A word path that does not match the tree stops the building of the tool here, before any
    // call can be made with it.
    throw Error(fmt::format("no command '{}' under '{}'", word, group.word));
}

// A tool over a native command of the tree.
Tool tree_tool(const command_parser::Command& root, std::string name, std::vector<std::string> words,
               bool is_read_only) {
    // Goes down one level per word: {"record", "calls"} moves from the root to "record", then to
    // its subcommand "calls". The pointer stays valid because `root` outlives this function's
    // body.
    const command_parser::Command* command = &root;
    for (const std::string& word : words) command = &subcommand(*command, word);
    const bool json = has_option(command->options, "--json");
    std::vector<ToolParam> params = params_of(command->options);
    // Initializers run in the order written, so the description joins `words` before the next
    // member moves them away. Swapping the two would leave the description without its command. A
    // command with --json is taken to print JSON when that option is used.
    return Tool{.name = std::move(name),
                .description = fmt::format("{} (vxl api {})", command->help, text::join(words, " ")),
                .words = std::move(words),
                .params = std::move(params),
                .is_read_only = is_read_only,
                .uses_json_option = json,
                .prints_json = json};
}

// A tool over a module command that the tree hands on to the router.
Tool module_tool(const arg_parse::Parser& parser, std::string name, std::vector<std::string> words,
                 bool is_read_only, bool prints_json = false) {
    // A command may print JSON without having a --json option; its caller says so with
    // `prints_json`, as analyze_diff and analyze_enrich do. uses_json_option stays tied to the
    // option itself, so such a command is not marked as taking it.
    const bool json = has_option(parser, "--json");
    return Tool{.name = std::move(name),
                .description = fmt::format("{} ({})", parser.description, parser.prog),
                .words = std::move(words),
                .params = params_of(parser),
                .is_read_only = is_read_only,
                .uses_json_option = json,
                .prints_json = json || prints_json};
}

// What a stream kept, cut back to whole UTF-8 characters, with a note when bytes were dropped.
std::string kept_text(std::string text, std::size_t dropped, std::string_view stream) {
    if (dropped == 0) return text;
    // The output limit counts bytes and can fall in the middle of a multi-byte character; the
    // broken end has to go before the text can stand as valid UTF-8 in an answer.
    text.resize(text::char_boundary(text, text.size()));
    return fmt::format("{}\n[{} cut: the first {} of {} bytes are shown]", text, stream, text.size(),
                       text.size() + dropped);
}

// `text` without the blank lines and spaces at its end.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
    // The view points into the caller's text and holds no copy, so that text must outlive it. Text
    // made only of blanks and line ends gives an empty view.
    return text;
}

// The one line that tells why a command failed: the last line of its error stream.
std::string error_line(std::string_view err) {
    // Trailing blank lines go first, or the last line would be empty: "usage: x\nError: bad
    // id\n\n" gives "Error: bad id". An empty stream gives "", which run_command takes as a sign
    // to look for the reason elsewhere.
    const std::string_view rest = trimmed(err);
    const std::size_t start = rest.rfind('\n');
    return std::string(start == std::string_view::npos ? rest : rest.substr(start + 1));
}

// "Error: failed checks: a, b" for a report whose `checks` say which failed, else "".
std::string failed_checks_line(const Json& report) {
    const Json& checks = json_text::get(report, "checks");
    if (!checks.is_object()) return {};
    std::vector<std::string> failed;
    for (const auto& item : checks.items()) {
        // Only an object whose "ok" is false counts as failed; one without "ok" counts as passed.
        // With {"a": {"ok": false}, "b": {"ok": true}, "c": {}} the line names just a.
        if (item.value().is_object() && item.value().value("ok", true) == false) failed.push_back(item.key());
    }
    return failed.empty() ? std::string() : fmt::format("Error: failed checks: {}", text::join(failed, ", "));
}

// `line` with the tool's option names (--session-id) written as its argument names (session_id).
std::string with_argument_names(std::string line, const Tool& tool) {
    // Pointers are sorted instead of the params themselves: the tool is const, and its own order
    // decides the order of the schema and of the command line.
    std::vector<const ToolParam*> params;
    for (const ToolParam& param : tool.params) params.push_back(&param);
    // Longer names first, so that --session-id is not read as --session.
    std::sort(params.begin(), params.end(), [](const auto* a, const auto* b) { return a->option.size() > b->option.size(); });
    for (const ToolParam* param : params) {
        std::size_t at = 0;
        while ((at = line.find(param->option, at)) != std::string::npos) {
            const std::size_t end = at + param->option.size();
            // A match followed by a letter, digit or '-' is the beginning of a longer name and is
            // left alone. "--session=5" becomes "session=5", while "--sessions" is not touched by
            // --session.
            const bool is_whole = end == line.size() || !(std::isalnum(static_cast<unsigned char>(line[end])) || line[end] == '-');
            if (!is_whole) {
                at = end;
                continue;
            }
            line.replace(at, param->option.size(), param->name);
            // The search goes on behind the inserted name, so replaced text is not scanned again
            // for this option.
            at += param->name.size();
        }
    }
    return line;
}

// The choices of a command's table, which the tree's handler checks itself.
void add_choices(Tool& tool, std::span<const arg_parse::TwinOption> rows) {
    // Joins the two descriptions by option name. The choices added here appear in the schema as an
    // enum and make value_text refuse other strings, so a wrong choice is reported before a
    // command line exists.
    for (ToolParam& param : tool.params) {
        for (const arg_parse::TwinOption& row : rows) {
            if (row.name != param.option) continue;
            for (std::string_view choice : row.choices) param.choices.emplace_back(choice);
        }
    }
}

// analyze_convert: the rules its handler checks, and its JSON on standard output as structured
// content.
Tool convert_tool(const command_parser::Command& root) {
    Tool tool = tree_tool(root, "analyze_convert", {"analyze", "convert"}, false);
    add_choices(tool, blueprint_writer::convert_options());
    // Two rules that hold together: exactly one of session_id and sessions, and exactly one of
    // call_id and path. A gen_env that is not empty lifts only the second, so session_id with
    // gen_env alone is accepted, while session_id with both call_id and path is refused.
    tool.one_of = {{.names = {"session_id", "sessions"}}, {.names = {"call_id", "path"}, .unless = "gen_env"}};
    // Set apart from uses_json_option, which tree_tool has already settled from the command's
    // options; this makes run_command try to parse the standard output.
    tool.prints_json = true;
    return tool;
}

// An ordinary tree tool, except that the allowed values of its options come from the table in
// signon_probe.
Tool login_tool(const command_parser::Command& root) {
    Tool tool = tree_tool(root, "analyze_login", {"analyze", "login"}, false);
    add_choices(tool, signon_probe::login_options());
    return tool;
}

}  // namespace

// Builds the whole list anew on each call and throws when a tree command named here does not
// exist. The first flag of each entry ends up as readOnlyHint; the second one, on module tools,
// marks JSON printed without a --json option.
std::vector<Tool> command_tools() {
    // Static, so the object lasts until the program ends, whatever the command tree keeps of it.
    static const outside_calls::Calls calls{};
    const command_parser::Command root = command_tree::api_app(calls);
    return {
        tree_tool(root, "record_sessions", {"record", "sessions"}, true),
        tree_tool(root, "record_calls", {"record", "calls"}, true),
        tree_tool(root, "record_show", {"record", "show"}, true),
        tree_tool(root, "record_search", {"record", "search"}, true),
        login_tool(root),
        module_tool(linkage_finder::command_line(), "analyze_deps", {"analyze", "deps"}, false),
        convert_tool(root),
        module_tool(chain_view::command_line(), "analyze_links", {"analyze", "links"}, true),
        module_tool(baseline_compare::command_line(), "analyze_diff", {"analyze", "diff"}, false, true),
        module_tool(run_page::command_line(), "analyze_report", {"analyze", "report"}, false),
        module_tool(merge::command_line(), "analyze_enrich", {"analyze", "enrich"}, false, true),
        module_tool(suite_lint::command_line(), "validate", {"validate"}, true),
        module_tool(case_exporter::command_line(), "export", {"export"}, false),
    };
}

// Stands apart from command_tools because this command goes on running after it is started,
// whereas run_command gives its result only once the process has ended.
Tool record_start_tool() {
    static const outside_calls::Calls calls{};
    Tool tool = tree_tool(command_tree::api_app(calls), "record_start", {"record", "start"}, false);
    tool.description += "; runs until record_stop, or until this server ends";
    return tool;
}

namespace {

// The schema that matches arguments breaking `rule`: none or two of its names given (a null
// counting as absent), while its `unless` argument is absent, null or empty.
Json rule_violations(const OneOf& rule) {
    Json unless_absent = Json::object();
    // In JSON Schema, "properties" tests only the names that are present, so an absent `unless`
    // argument matches as well as null or "". With any other value neither kind of violation
    // matches, which lifts the rule.
    if (!rule.unless.empty()) unless_absent[rule.unless] = {{"enum", Json::array({nullptr, ""})}};
    Json violations = Json::array();
    Json none = {{"properties", unless_absent}};
    // By the same reading, "type": "null" matches a name that is null or missing, so this schema
    // matches exactly when none of the names is given.
    for (const std::string& name : rule.names) none["properties"][name] = {{"type", "null"}};
    violations.push_back(std::move(none));
    // One schema for each pair, so a rule of two names yields two violations in all and a rule of
    // three names yields four.
    for (std::size_t i = 0; i < rule.names.size(); ++i) {
        for (std::size_t j = i + 1; j < rule.names.size(); ++j) {
            // "required" is needed here: the "not null" tests below would also hold for names that
            // are missing, and the schema would then match a call that gives just one of them.
            Json both = {{"required", {rule.names[i], rule.names[j]}}, {"properties", unless_absent}};
            both["properties"][rule.names[i]] = {{"not", {{"type", "null"}}}};
            both["properties"][rule.names[j]] = {{"not", {{"type", "null"}}}};
            violations.push_back(std::move(both));
        }
    }
    return violations;
}

}  // namespace

// Describes the tool to a client. The schema states the rules that option_words checks again on
// the server side, so a change to one must be made in the other, or clients will be told something
// the call does not honor.
Json tool_json(const Tool& tool) {
    Json properties = Json::object();
    Json required = Json::array();
    for (const ToolParam& param : tool.params) {
        Json types = Json::array({param.type});
        if (param.takes_integer) types.push_back("integer");
        // An optional argument may be sent as null, which stands for its absence.
        if (!param.is_required) types.push_back("null");
        // A single type is written as a plain string, several as an array. An optional session
        // option becomes ["string", "integer", "null"], a required integer just "integer".
        Json schema = {{"type", types.size() == 1 ? types[0] : types}};
        if (!param.description.empty()) schema["description"] = param.description;
        if (!param.default_value.is_null()) schema["default"] = param.default_value;
        if (!param.choices.empty()) {
            schema["enum"] = param.choices;
            // "enum" applies together with "type", so null must be listed here too, or the null
            // that the type allows would still be refused.
            if (!param.is_required) schema["enum"].push_back(nullptr);
        }
        if (param.minimum) schema[param.is_exclusive_minimum ? "exclusiveMinimum" : "minimum"] = *param.minimum;
        if (param.maximum) schema["maximum"] = *param.maximum;
        properties[param.name] = std::move(schema);
        if (param.is_required) required.push_back(param.name);
    }
    // With additionalProperties false a client can see a misspelled argument as an error, matching
    // the refusal of unknown names in option_words.
    Json input = {{"type", "object"}, {"properties", std::move(properties)}, {"additionalProperties", false}};
    if (!required.empty()) input["required"] = std::move(required);
    if (!tool.one_of.empty()) {
        // Under "not": clients refuse anyOf, oneOf and allOf at the top of an input schema.
        Json violations = Json::array();
        for (const OneOf& rule : tool.one_of) {
            for (Json& violation : rule_violations(rule)) violations.push_back(std::move(violation));
        }
        // The input is valid when none of the listed violations matches, which is the same as
        // every rule holding.
        input["not"] = {{"anyOf", std::move(violations)}};
    }
    return Json{{"name", tool.name},
                {"description", tool.description},
                {"inputSchema", std::move(input)},
                {"annotations", {{"readOnlyHint", tool.is_read_only}}}};
}

namespace {

// At most this many bytes of a value are echoed in an error.
constexpr std::size_t SHOWN_BYTES = 80;

// `text` for an error message, cut to SHOWN_BYTES at a character boundary.
std::string shown(std::string text) {
    if (text.size() <= SHOWN_BYTES) return text;
    // Taken before the cut, as the message tells the full size: a text of 200 bytes shows at most
    // its first 80, then "... (200 bytes)".
    const std::size_t size = text.size();
    text.resize(text::char_boundary(text, SHOWN_BYTES));
    return fmt::format("{}... ({} bytes)", text, size);
}
std::string shown(const Json& value) { return shown(json_text::dumps_line(value)); }

// `value` as a path inside `root`: absolute, symbolic links resolved; outside it is refused.
std::string inside_root(const fs::path& root, const std::string& value, const ToolParam& param) {
    // An empty value must stay empty for the command to see; joined to the root it would turn into
    // the project directory itself.
    if (value.empty()) return value;
    // Relative paths start at the project root, not at the server's working directory. The check
    // comes after resolving, so ".." and links count by where they lead: with root /work/proj,
    // "../x" becomes /work/x and is refused, and "a/../b" becomes /work/proj/b.
    const fs::path resolved = path_text::resolve(fs::path(value).is_absolute() ? fs::path(value) : root / value);
    if (!path_text::is_inside(root, resolved)) {
        throw InvalidInput(fmt::format("argument '{}': path '{}' is outside the project directory {}", param.name,
                                       shown(value), path_text::resolve(root).string()));
    }
    return resolved.string();
}

// The decimal text of an integer value: an integer, or a number with no fraction (1.0, which is
// an integer to JSON Schema), within 64 bits; nullopt for any other value.
std::optional<std::string> integer_text(const ToolParam& param, const Json& value) {
    if (json_text::big_integer_digits(value)) {
        throw InvalidInput(fmt::format("argument '{}' is out of range (beyond 64 bits): {}", param.name, shown(value)));
    }
    // Must come before the signed read below, which would turn 9223372036854775808 into a negative
    // number without any error.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
        throw InvalidInput(fmt::format("argument '{}' is out of range (beyond 64 bits): {}", param.name, shown(value)));
    }
    if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // Infinity, NaN and numbers like 1.5 are not integers; the caller decides what to report
        // for them.
        if (!std::isfinite(number) || std::floor(number) != number) return std::nullopt;
        // 2^63 and beyond, or below -2^63, do not fit.
        if (number >= 9223372036854775808.0 || number < -9223372036854775808.0) {
            throw InvalidInput(fmt::format("argument '{}' is out of range (beyond 64 bits): {}", param.name, shown(value)));
        }
        // The range test above has to come first, since casting a double that does not fit is
        // undefined. It uses 2^63 because that value is exact as a double, while INT64_MAX is not;
        // -2^63 itself fits and passes. 3.0 gives "3".
        return std::to_string(static_cast<std::int64_t>(number));
    }
    return std::nullopt;
}

std::string bound_text(double bound) { return fmt::format("{}", bound); }

void check_bounds(const ToolParam& param, double number, const Json& value) {
    // Equality with an exclusive minimum is too low, equality with an ordinary bound is fine.
    const bool too_low = param.minimum && (param.is_exclusive_minimum ? number <= *param.minimum : number < *param.minimum);
    const bool too_high = param.maximum && number > *param.maximum;
    if (!too_low && !too_high) return;
    std::string range;
    // The wording follows the bounds that exist, not the side that was missed. The last branch can
    // rely on `maximum`: without a minimum, only a maximum can have been broken.
    if (param.minimum && param.maximum) {
        range = fmt::format("between {} and {}", bound_text(*param.minimum), bound_text(*param.maximum));
    } else if (param.minimum) {
        range = fmt::format("{} {}", param.is_exclusive_minimum ? "more than" : "at least", bound_text(*param.minimum));
    } else {
        range = fmt::format("at most {}", bound_text(*param.maximum));
    }
    throw InvalidInput(fmt::format("argument '{}' must be {}, not {}", param.name, range, shown(value)));
}

// Turns one non-null value into the text for the command line, or throws InvalidInput naming the
// argument. Types are not converted between strings and numbers: "5" is refused for an integer
// argument. Booleans are handled by option_words before this is reached.
std::string value_text(const ToolParam& param, const Json& value) {
    const auto wrong = [&] {
        const std::string kind = param.takes_integer ? "a string or an integer"
                                 : param.type == "integer" ? "an integer"
                                                           : "a " + param.type;
        return InvalidInput(fmt::format("argument '{}' must be {}, not {}", param.name, kind, shown(value)));
    };
    if (param.type == "integer") {
        const std::optional<std::string> text = integer_text(param, value);
        if (!text) throw wrong();
        // std::stoll cannot overflow here, because integer_text returns only texts that fit in 64
        // bits.
        check_bounds(param, static_cast<double>(std::stoll(*text)), value);
        return *text;
    }
    if (param.type == "number") {
        if (json_text::big_integer_digits(value)) {
            throw InvalidInput(fmt::format("argument '{}' is out of range (beyond 64 bits): {}", param.name, shown(value)));
        }
        if (!value.is_number() || value.is_boolean()) throw wrong();
        check_bounds(param, value.get<double>(), value);
        return json_text::dumps_line(value);
    }
    // The integer 42 becomes "42" for a session or status option. A value with a fraction yields
    // no text, falls through to the string test and gets the message "a string or an integer".
    if (param.takes_integer && !value.is_string()) {
        if (const std::optional<std::string> text = integer_text(param, value)) return *text;
    }
    if (!value.is_string()) throw wrong();
    const std::string text = value.get<std::string>();
    // Program arguments are C strings, so a NUL would end the word early and the command would see
    // a shorter value than the one checked here.
    if (text.find('\0') != std::string::npos) {
        throw InvalidInput(fmt::format("argument '{}' must not hold a NUL character", param.name));
    }
    if (!param.choices.empty() && std::find(param.choices.begin(), param.choices.end(), text) == param.choices.end()) {
        throw InvalidInput(fmt::format("argument '{}' must be one of {}, not '{}'", param.name,
                                       text::join(param.choices, ", "), shown(text)));
    }
    return text;
}

// The one place that makes null equal to absent. The contains test must come first, since
// operator[] on a const JSON object requires the key to exist.
bool is_given(const Json& arguments, const std::string& name) {
    return arguments.contains(name) && !arguments[name].is_null();
}

void check_rule(const Tool& tool, const OneOf& rule, const Json& arguments) {
    // Matches the schema of rule_violations: an `unless` argument that is null or "" does not lift
    // the rule.
    if (!rule.unless.empty() && is_given(arguments, rule.unless) && arguments[rule.unless] != "") return;
    const auto given = std::count_if(rule.names.begin(), rule.names.end(),
                                     [&](const std::string& name) { return is_given(arguments, name); });
    if (given == 1) return;
    std::vector<std::string> quoted;
    for (const std::string& name : rule.names) quoted.push_back("'" + name + "'");
    // The words "and" and "both" are made for rules of two names, as in convert_tool.
    throw InvalidInput(fmt::format("{} needs exactly one of the arguments {}{}, not {}", tool.name,
                                   text::join(quoted, " and "),
                                   rule.unless.empty() ? "" : fmt::format(" (unless '{}' is given)", rule.unless),
                                   given == 0 ? "none" : "both"));
}

}  // namespace

// Checks the arguments and turns them into option words, stopping at the first problem with
// InvalidInput. Unknown names are checked first, then each param in the tool's own order, then the
// rules across arguments. The tool's command words are not part of the result.
std::vector<std::string> option_words(const Tool& tool, const Json& arguments, const fs::path& root) {
    if (!arguments.is_object()) throw InvalidInput("arguments must be an object");
    for (const auto& item : arguments.items()) {
        const std::string& name = item.key();
        const bool known = std::any_of(tool.params.begin(), tool.params.end(), [&](const auto& p) { return p.name == name; });
        if (!known) {
            std::vector<std::string> names;
            for (const ToolParam& param : tool.params) names.push_back(param.name);
            throw InvalidInput(fmt::format("unknown argument '{}' for {} (it takes: {})", shown(name), tool.name,
                                           names.empty() ? "none" : text::join(names, ", ")));
        }
    }
    std::vector<std::string> words;
    for (const ToolParam& param : tool.params) {
        if (!is_given(arguments, param.name)) {
            if (param.is_required) throw InvalidInput(fmt::format("missing required argument '{}'", param.name));
            // The default is resolved against the root like a given path: with root /work/proj,
            // "out" is passed as "--output-dir=/work/proj/out".
            if (param.passes_default && param.default_value.is_string()) {
                const std::string text = param.default_value.get<std::string>();
                words.push_back(param.option + "=" + (param.is_path ? inside_root(root, text, param) : text));
            }
            continue;
        }
        const Json& value = arguments[param.name];
        if (param.type == "boolean") {
            if (!value.is_boolean()) {
                throw InvalidInput(fmt::format("argument '{}' must be true or false, not {}", param.name, shown(value)));
            }
            // false adds nothing, as a flag can only be switched on by its presence.
            if (value.get<bool>()) words.push_back(param.option);
            continue;
        }
        std::string text = value_text(param, value);
        if (param.is_path) text = inside_root(root, text, param);
        // One word: a value that begins with '-' stays a value.
        words.push_back(param.option + "=" + text);
    }
    // Comes last, so a missing or badly typed argument is reported by its own name before any rule
    // about combinations.
    for (const OneOf& rule : tool.one_of) check_rule(tool, rule, arguments);
    return words;
}

// `line` holds everything after "api" and is passed on as it stands; `tool` only tells how to read
// the output and how to name arguments in errors. Failures of the command come back as a result
// with is_error set.
ToolResult run_command(const Tool& tool, const std::vector<std::string>& line, const CommandRun& how) {
    std::vector<std::string> argv = {how.executable.string(), "api"};
    argv.insert(argv.end(), line.begin(), line.end());
    // The working directory is the project root, the same base that inside_root uses. With a null
    // standard input, a command that tries to read gets end of input instead of waiting on, or
    // taking from, the server's own stream.
    const process::RunResult run = process::run(argv, {.cwd = how.root,
                                                       .null_stdin = true,
                                                       .stop = how.stop,
                                                       .output_limit = how.max_output});
    // A stopped call returns only this line; whatever the command had printed is left out.
    if (run.stopped) return ToolResult{.texts = {"Error: the call was stopped"}, .is_error = true};
    const int status = run.exit_code;
    ToolResult result{.is_error = status != 0};
    const std::string out_text = kept_text(run.out, run.out_dropped, "output");
    const std::string err_text = kept_text(run.err, run.err_dropped, "error output");
    std::optional<Json> doc;
    // Output that was cut is no longer a whole document, so parsing is tried only when no byte was
    // dropped.
    if (tool.prints_json && run.out_dropped == 0) doc = json_text::try_loads(run.out);
    if (result.is_error) {
        // The reason first: the error line, else the failed checks of a report, else what the
        // command printed.
        std::string reason = error_line(run.err);
        if (reason.empty() && doc) reason = failed_checks_line(*doc);
        if (!reason.empty()) {
            result.texts.push_back(with_argument_names(reason, tool));
            if (!trimmed(out_text).empty()) result.texts.push_back(out_text);
        } else if (!trimmed(out_text).empty()) {
            result.texts.push_back(out_text);
        }
        // The status is a closing remark when there is something above it and becomes the error
        // itself when the command printed nothing useful.
        result.texts.push_back(result.texts.empty() ? fmt::format("Error: the command ended with exit status {}", status)
                                                    : fmt::format("(exit status {})", status));
    } else {
        // On success the error stream is passed on as well, after the output, so warnings are not
        // lost.
        if (!out_text.empty()) result.texts.push_back(out_text);
        if (!err_text.empty()) result.texts.push_back(err_text);
        if (result.texts.empty()) result.texts.push_back("(no output)");
    }
    // Structured content has to be an object, so another value is wrapped: [1, 2] becomes
    // {"result": [1, 2]}. This also happens for failed commands, which keeps a report with failed
    // checks readable as data.
    if (doc) result.structured = doc->is_object() ? *doc : Json{{"result", *doc}};
    return result;
}

}  // namespace vexlorin::mcp_server
