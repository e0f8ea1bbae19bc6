// The tools: their arguments from the commands' options, the command line of a call, and the
// call itself with captured streams.
#include "api/mcp_server.hpp"

#include "api/analyzer/links/chain_view.hpp"
#include "api/analyzer/links/linkage_finder.hpp"
#include "api/analyzer/project/case_exporter.hpp"
#include "api/analyzer/project/suite_lint.hpp"
#include "api/analyzer/run_report/run_page.hpp"
#include "api/analyzer/sessions/baseline_compare.hpp"
#include "api/command_tree.hpp"
#include "api/common/arg_parse.hpp"
#include "api/common/command_parser.hpp"
#include "api/enrich/merge.hpp"
#include "api/outside_calls.hpp"
#include "core/errors.hpp"
#include "core/path_text.hpp"
#include "core/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <streambuf>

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

std::string param_name(std::string_view option) {
    std::string name(option.substr(option.find_first_not_of('-')));
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

std::vector<ToolParam> params_of(const std::vector<command_parser::OptionSpec>& options) {
    std::vector<ToolParam> params;
    for (const command_parser::OptionSpec& spec : options) {
        if (spec.is_hidden || LEFT_OUT_OPTIONS.contains(spec.name)) continue;
        ToolParam param{.name = param_name(spec.name), .option = spec.name, .description = spec.help,
                        .is_required = spec.is_required, .is_path = PATH_OPTIONS.contains(spec.name)};
        switch (spec.kind) {
            case command_parser::OptionKind::flag: param.type = "boolean"; break;
            case command_parser::OptionKind::integer: param.type = "integer"; break;
            case command_parser::OptionKind::text: param.type = "string"; break;
        }
        if (spec.kind != command_parser::OptionKind::flag) param.default_value = spec.default_value;
        params.push_back(std::move(param));
    }
    return params;
}

std::vector<ToolParam> params_of(const arg_parse::Parser& parser) {
    std::vector<ToolParam> params;
    for (const arg_parse::OptionDef& def : parser.options) {
        if (LEFT_OUT_OPTIONS.contains(def.long_name)) continue;
        ToolParam param{.name = param_name(def.long_name), .option = std::string(def.long_name),
                        .description = std::string(def.help), .is_required = def.is_required,
                        .is_path = PATH_OPTIONS.contains(def.long_name)};
        switch (def.kind) {
            case arg_parse::ValueKind::flag: param.type = "boolean"; break;
            case arg_parse::ValueKind::integer:
            case arg_parse::ValueKind::count: param.type = "integer"; break;
            case arg_parse::ValueKind::number:
            case arg_parse::ValueKind::fraction:
            case arg_parse::ValueKind::non_negative:
            case arg_parse::ValueKind::positive: param.type = "number"; break;
            case arg_parse::ValueKind::text:
            case arg_parse::ValueKind::path: param.type = "string"; break;
        }
        for (std::string_view choice : def.choices) param.choices.emplace_back(choice);
        params.push_back(std::move(param));
    }
    return params;
}

bool has_option(const std::vector<command_parser::OptionSpec>& options, std::string_view name) {
    return std::any_of(options.begin(), options.end(), [&](const auto& spec) { return spec.name == name; });
}
bool has_option(const arg_parse::Parser& parser, std::string_view name) {
    return std::any_of(parser.options.begin(), parser.options.end(),
                       [&](const auto& def) { return def.long_name == name; });
}

const command_parser::Command& subcommand(const command_parser::Command& group, std::string_view word) {
    for (const command_parser::Command& command : group.subcommands) {
        if (command.word == word) return command;
    }
    throw Error(fmt::format("no command '{}' under '{}'", word, group.word));
}

// A tool over a native command of the tree.
Tool tree_tool(const command_parser::Command& root, std::string name, std::vector<std::string> words,
               bool is_read_only) {
    const command_parser::Command* command = &root;
    for (const std::string& word : words) command = &subcommand(*command, word);
    const bool json = has_option(command->options, "--json");
    return Tool{.name = std::move(name),
                .description = fmt::format("{} (vxl api {})", command->help, text::join(words, " ")),
                .words = std::move(words),
                .params = params_of(command->options),
                .is_read_only = is_read_only,
                .uses_json_option = json,
                .prints_json = json};
}

// A tool over a module command that the tree hands on to the router.
Tool module_tool(const arg_parse::Parser& parser, std::string name, std::vector<std::string> words,
                 bool is_read_only, bool prints_json = false) {
    const bool json = has_option(parser, "--json");
    return Tool{.name = std::move(name),
                .description = fmt::format("{} ({})", parser.description, parser.prog),
                .words = std::move(words),
                .params = params_of(parser),
                .is_read_only = is_read_only,
                .uses_json_option = json,
                .prints_json = json || prints_json};
}

// A stream buffer that keeps the first `cap` bytes and counts the rest.
class CappedBuffer : public std::streambuf {
public:
    explicit CappedBuffer(std::size_t cap) : cap_(cap) {}
    const std::string& text() const { return text_; }
    std::size_t dropped() const { return dropped_; }

protected:
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            const char ch = traits_type::to_char_type(c);
            xsputn(&ch, 1);
        }
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        const auto size = static_cast<std::size_t>(n);
        const std::size_t kept = std::min(size, cap_ - std::min(cap_, text_.size()));
        text_.append(s, kept);
        dropped_ += size - kept;
        return n;
    }

private:
    std::size_t cap_;
    std::string text_;
    std::size_t dropped_ = 0;
};

// What `buffer` kept, cut back to whole UTF-8 characters, with a note when bytes were dropped.
std::string kept_text(const CappedBuffer& buffer, std::string_view stream) {
    std::string text = buffer.text();
    if (buffer.dropped() == 0) return text;
    for (int i = 0; i < 4 && !text::is_valid_utf8(text); ++i) text.pop_back();
    const std::size_t total = buffer.text().size() + buffer.dropped();
    return fmt::format("{}\n[{} cut: the first {} of {} bytes are shown]", text, stream, text.size(), total);
}

// The one line that tells why a command failed: the last line of its error stream.
std::string error_line(const std::string& err, int status) {
    std::string_view rest = err;
    while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r' || rest.back() == ' ')) rest.remove_suffix(1);
    const std::size_t start = rest.rfind('\n');
    const std::string_view last = start == std::string_view::npos ? rest : rest.substr(start + 1);
    if (last.empty()) return fmt::format("Error: the command ended with exit status {}", status);
    return std::string(last);
}

}  // namespace

std::vector<Tool> command_tools() {
    static const outside_calls::Calls calls{};
    const command_parser::Command root = command_tree::api_app(calls);
    return {
        tree_tool(root, "record_sessions", {"record", "sessions"}, true),
        tree_tool(root, "record_calls", {"record", "calls"}, true),
        tree_tool(root, "record_show", {"record", "show"}, true),
        tree_tool(root, "record_search", {"record", "search"}, true),
        tree_tool(root, "analyze_login", {"analyze", "login"}, false),
        module_tool(linkage_finder::command_line(), "analyze_deps", {"analyze", "deps"}, false),
        tree_tool(root, "analyze_convert", {"analyze", "convert"}, false),
        module_tool(chain_view::command_line(), "analyze_links", {"analyze", "links"}, true),
        module_tool(baseline_compare::command_line(), "analyze_diff", {"analyze", "diff"}, false, true),
        module_tool(run_page::command_line(), "analyze_report", {"analyze", "report"}, false),
        module_tool(merge::command_line(), "analyze_enrich", {"analyze", "enrich"}, false, true),
        module_tool(suite_lint::command_line(), "validate", {"validate"}, true),
        module_tool(case_exporter::command_line(), "export", {"export"}, false),
    };
}

Tool record_start_tool() {
    static const outside_calls::Calls calls{};
    Tool tool = tree_tool(command_tree::api_app(calls), "record_start", {"record", "start"}, false);
    tool.description += "; runs until record_stop, or until this server ends";
    return tool;
}

Json tool_json(const Tool& tool) {
    Json properties = Json::object();
    Json required = Json::array();
    for (const ToolParam& param : tool.params) {
        Json schema = {{"type", param.type}};
        if (!param.description.empty()) schema["description"] = param.description;
        if (!param.default_value.is_null()) schema["default"] = param.default_value;
        if (!param.choices.empty()) schema["enum"] = param.choices;
        properties[param.name] = std::move(schema);
        if (param.is_required) required.push_back(param.name);
    }
    Json input = {{"type", "object"}, {"properties", std::move(properties)}, {"additionalProperties", false}};
    if (!required.empty()) input["required"] = std::move(required);
    return Json{{"name", tool.name},
                {"description", tool.description},
                {"inputSchema", std::move(input)},
                {"annotations", {{"readOnlyHint", tool.is_read_only}}}};
}

namespace {

// `value` as a path inside `root`: absolute, symbolic links resolved; outside it is refused.
std::string inside_root(const fs::path& root, const std::string& value, const ToolParam& param) {
    if (value.empty()) return value;
    const fs::path resolved = path_text::resolve(fs::path(value).is_absolute() ? fs::path(value) : root / value);
    if (!path_text::is_inside(root, resolved)) {
        throw InvalidInput(fmt::format("argument '{}': path '{}' is outside the project directory {}", param.name,
                                       value, path_text::resolve(root).string()));
    }
    return resolved.string();
}

std::string value_text(const ToolParam& param, const Json& value) {
    const auto wrong = [&] {
        return InvalidInput(fmt::format("argument '{}' must be {} {}, not {}", param.name,
                                        param.type == "integer" ? "an" : "a", param.type, json_text::dumps_line(value)));
    };
    if (param.type == "integer") {
        if (!value.is_number_integer()) throw wrong();
        return value.dump();
    }
    if (param.type == "number") {
        if (!value.is_number() || value.is_boolean()) throw wrong();
        return json_text::dumps_line(value);
    }
    if (!value.is_string()) throw wrong();
    const std::string text = value.get<std::string>();
    if (text.find('\0') != std::string::npos) {
        throw InvalidInput(fmt::format("argument '{}' must not hold a NUL character", param.name));
    }
    if (!param.choices.empty() && std::find(param.choices.begin(), param.choices.end(), text) == param.choices.end()) {
        throw InvalidInput(fmt::format("argument '{}' must be one of {}, not '{}'", param.name,
                                       text::join(param.choices, ", "), text));
    }
    return text;
}

}  // namespace

std::vector<std::string> option_words(const Tool& tool, const Json& arguments, const fs::path& root) {
    if (!arguments.is_object()) throw InvalidInput("arguments must be an object");
    for (const auto& item : arguments.items()) {
        const std::string& name = item.key();
        const bool known = std::any_of(tool.params.begin(), tool.params.end(), [&](const auto& p) { return p.name == name; });
        if (!known) {
            std::vector<std::string> names;
            for (const ToolParam& param : tool.params) names.push_back(param.name);
            throw InvalidInput(fmt::format("unknown argument '{}' for {} (it takes: {})", name, tool.name,
                                           names.empty() ? "none" : text::join(names, ", ")));
        }
    }
    std::vector<std::string> words;
    for (const ToolParam& param : tool.params) {
        if (!arguments.contains(param.name) || arguments[param.name].is_null()) {
            if (param.is_required) throw InvalidInput(fmt::format("missing required argument '{}'", param.name));
            continue;
        }
        const Json& value = arguments[param.name];
        if (param.type == "boolean") {
            if (!value.is_boolean()) {
                throw InvalidInput(fmt::format("argument '{}' must be true or false, not {}", param.name,
                                               json_text::dumps_line(value)));
            }
            if (value.get<bool>()) words.push_back(param.option);
            continue;
        }
        std::string text = value_text(param, value);
        if (param.is_path) text = inside_root(root, text, param);
        // One word: a value that begins with '-' stays a value.
        words.push_back(param.option + "=" + text);
    }
    return words;
}

ToolResult run_command(const Tool& tool, const std::vector<std::string>& line, std::size_t max_output) {
    static const outside_calls::Calls calls{};
    CappedBuffer out_buffer(max_output), err_buffer(max_output);
    std::ostream out(&out_buffer), err(&err_buffer);
    std::istringstream in;
    const int status = command_parser::run_entry(command_tree::api_app(calls), "vxl api", line, {out, err, in});
    out.flush();
    err.flush();

    ToolResult result{.is_error = status != 0};
    const std::string out_text = kept_text(out_buffer, "output");
    const std::string err_text = kept_text(err_buffer, "error output");
    if (result.is_error) result.texts.push_back(error_line(err_buffer.text(), status));
    if (!out_text.empty()) result.texts.push_back(out_text);
    if (!result.is_error && !err_text.empty()) result.texts.push_back(err_text);
    if (result.texts.empty()) result.texts.push_back("(no output)");
    if (tool.prints_json && out_buffer.dropped() == 0) {
        if (auto doc = json_text::try_loads(out_buffer.text())) {
            result.structured = doc->is_object() ? *doc : Json{{"result", *doc}};
        }
    }
    return result;
}

}  // namespace vexlorin::mcp_server
