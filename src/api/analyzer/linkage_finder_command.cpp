// Detection driver, console review and the `analyze deps` command line.
#include "api/analyzer/linkage_finder.hpp"

#include "api/common/leaf_walker.hpp"
#include "api/common/origin_sorter.hpp"
#include "api/common/stdio.hpp"
#include "core/errors.hpp"
#include "core/json_text.hpp"
#include "core/pyvalue.hpp"
#include "core/secrets.hpp"
#include "core/text.hpp"

#include <fmt/format.h>

#include <iostream>
#include <map>

namespace vexlorin::linkage_finder {
namespace {

constexpr std::string_view PROG = "vxl api analyze deps";

std::string business_host_of(const std::vector<db::ApiCallRow>& calls) {
    std::vector<origin_sorter::CallView> views;
    views.reserve(calls.size());
    for (const db::ApiCallRow& call : calls) {
        views.push_back({.host = call.host,
                         .path = call.path,
                         .method = call.method,
                         .scheme = call.scheme,
                         .status_code = call.status_code,
                         .content_type = call.content_type ? std::string_view(*call.content_type) : "",
                         .request_content_type =
                             call.request_content_type ? std::string_view(*call.request_content_type) : "",
                         .request_headers = &call.request_headers});
    }
    const std::string base_url = origin_sorter::infer_primary_base_url(views);
    const auto sep = base_url.find("://");
    return text::lower(sep == std::string::npos ? base_url : base_url.substr(sep + 3));
}

// Turns an absent id and a null pointer into the same Error, so callers get a reference they can
// use without a check of their own.
const db::ApiCallRow& call_of(const CallMap& call_map, std::int64_t id) {
    const auto it = call_map.find(id);
    if (it == call_map.end() || it->second == nullptr) throw Error(fmt::format("call {} is not in the session", id));
    return *it->second;
}

// A JWT is three base64url parts joined by dots, hence the exact count of two: "eyJh.eyJz.sig"
// passes and "eyJh.eyJz" does not. The prefix "eyJ" is how a JSON object's opening `{"` looks in
// base64url.
bool looks_like_token(std::string_view value) {
    const bool is_jwt = value.starts_with("eyJ") && std::count(value.begin(), value.end(), '.') == 2;
    return is_jwt || value.starts_with("Bearer ") || value.starts_with("bearer ");
}

// One sensitive name at either end is enough, because the same value sits in both fields: a
// plainly named target still counts as secret when its source leaf is sensitive. The form of the
// value is looked at only when neither name decides.
bool looks_secret(const DetectedParamLink& link) {
    if (secrets::is_sensitive_field(leaf_walker::leaf_name(link.target_field)) ||
        secrets::is_sensitive_field(leaf_walker::leaf_name(link.source_field))) {
        return true;
    }
    // The is_string() test has to come first, since get_ref throws on a value of another JSON
    // type. Numbers are therefore judged by field name alone.
    return link.matched_value.is_string() && looks_like_token(link.matched_value.get_ref<const std::string&>());
}

// An ordinary value keeps its JSON type, so a number stays a number, while a secret one is
// replaced by its masked text. Only the copy being printed changes; `link` itself is left as it
// was.
Json printed_json(const DetectedParamLink& link) {
    Json out = to_json(link);
    if (looks_secret(link)) out["matched_value"] = printed_value(link);
    return out;
}

// ---- command line, with argparse's forms of usage, help and errors ----

enum class ValueKind { text, integer, number, flag };

// The parser uses `kind` only to tell flags from options that take a value; the conversion of that
// value is chosen by long name in apply(). A new entry thus also needs a branch in apply() or
// set_flag(), or it would be accepted and have no effect. An empty `short_name` means there is no
// short form, an empty `metavar` that help shows no value.
struct OptionDef {
    std::string_view long_name;
    std::string_view short_name;
    std::string_view metavar;
    ValueKind kind;
    std::string_view help;
};

// The order here is the order of the help rows and of the candidates named in an ambiguity error.
// USAGE is written out by hand, so a change here has to be repeated there.
constexpr OptionDef OPTIONS[] = {
    {"--db", "", "DB", ValueKind::text, "SQLite 数据库路径"},
    {"--session-id", "-s", "SESSION_ID", ValueKind::integer, "Session ID"},
    {"--threshold", "-t", "THRESHOLD", ValueKind::number, "置信度阈值"},
    {"--high-freq-threshold", "", "HIGH_FREQ_THRESHOLD", ValueKind::number, "高频值过滤阈值（比例，0~1）"},
    {"--time-window", "", "TIME_WINDOW", ValueKind::number, "依赖时间窗（秒），0 表示不限制"},
    {"--interactive", "-i", "", ValueKind::flag, "交互式确认"},
    {"--explain", "", "", ValueKind::flag, "打印每条依赖的置信度计算细节"},
    {"--json", "", "", ValueKind::flag, "以 JSON 格式输出结果"},
};

// The closing newline matters to both users: the error line starts on a line of its own, and
// help_text() gets a blank line from the newline it adds.
constexpr std::string_view USAGE =
    "usage: vxl api analyze deps [-h] [--db DB] --session-id SESSION_ID\n"
    "                            [--threshold THRESHOLD]\n"
    "                            [--high-freq-threshold HIGH_FREQ_THRESHOLD]\n"
    "                            [--time-window TIME_WINDOW] [--interactive]\n"
    "                            [--explain] [--json]\n";

std::string help_text() {
    std::string out = fmt::format("{}\n检测 API 调用间的参数依赖关系\n\noptions:\n", USAGE);
    auto row = [&](const std::string& names, std::string_view help) {
        // Help starts at column 24: two spaces of indent plus a field of 22. Names of up to 20
        // characters leave a gap of at least two. "--db DB" (7) fits on one line, while
        // "--session-id SESSION_ID, -s SESSION_ID" (38) pushes its help to the next line, indented
        // by 24.
        if (names.size() <= 20) {
            out += fmt::format("  {:<22}{}\n", names, help);
        } else {
            out += fmt::format("  {}\n{:24}{}\n", names, "", help);
        }
    };
    row("-h, --help", "show this help message and exit");
    for (const OptionDef& def : OPTIONS) {
        std::string names;
        const std::string value = def.metavar.empty() ? "" : fmt::format(" {}", def.metavar);
        names = fmt::format("{}{}", def.long_name, value);
        if (!def.short_name.empty()) names += fmt::format(", {}{}", def.short_name, value);
        row(names, def.help);
    }
    return out;
}

// A type of its own lets run_command_line answer a bad command line with the usage text and exit
// code 2, apart from failures of the detection itself, which give 1.
class UsageError : public Error {
public:
    using Error::Error;
};

std::string argument_name(const OptionDef& def) {
    return def.short_name.empty() ? std::string(def.long_name)
                                  : fmt::format("{}/{}", def.long_name, def.short_name);
}

// `session_id` is optional so that its absence can be noticed after parsing. When `wants_help` is
// set, parsing stopped early and `session_id` may still be empty, so `wants_help` must be checked
// before `session_id` is read.
struct CommandLine {
    std::filesystem::path db_path = std::string(db::DEFAULT_DB_PATH);
    std::optional<std::int64_t> session_id{};
    DetectOptions options{};
    bool is_json = false;
    bool wants_help = false;
};

// Tells a value such as "-5" from an option such as "-s", so that "--time-window -5" takes "-5" as
// its value. A lone "-" is not a number.
bool looks_negative_number(std::string_view arg) {
    return arg.size() > 1 && arg[0] == '-' && pyvalue::parse_float(arg).has_value();
}

// The option `word` names: exact, or a unique prefix of a long name (as argparse allows).
const OptionDef* find_option(std::string_view word) {
    // Exact names are tried before prefixes, so a name written in full can never be ambiguous.
    for (const OptionDef& def : OPTIONS) {
        if (word == def.long_name || (!def.short_name.empty() && word == def.short_name)) return &def;
    }
    if (!word.starts_with("--")) return nullptr;
    std::vector<const OptionDef*> matches;
    for (const OptionDef& def : OPTIONS) {
        if (def.long_name.starts_with(word)) matches.push_back(&def);
    }
    // "--help" is not in OPTIONS but still competes for prefixes. "--h" fits both it and
    // --high-freq-threshold and is refused, "--hi" fits only the latter, and "--t" is refused
    // because --threshold and --time-window share it.
    const bool is_help_prefix = std::string_view("--help").starts_with(word);
    if (matches.size() + (is_help_prefix ? 1 : 0) > 1) {
        std::string names = is_help_prefix ? "--help" : "";
        for (const OptionDef* def : matches) names += fmt::format("{}{}", names.empty() ? "" : ", ", def->long_name);
        throw UsageError(fmt::format("ambiguous option: {} could match {}", word, names));
    }
    return matches.empty() ? nullptr : matches.front();
}

// Converts by long name, and `number` parses only when a numeric branch calls it, so a database
// path is never read as a number. An option given twice keeps its last value.
void apply(CommandLine& line, const OptionDef& def, const std::string& value) {
    const std::string_view name = def.long_name;
    auto number = [&]() {
        const auto parsed = pyvalue::parse_float(value);
        if (!parsed) throw UsageError(fmt::format("argument {}: invalid float value: {}", argument_name(def),
                                                  pyvalue::repr_text(value)));
        return *parsed;
    };
    if (name == "--db") {
        line.db_path = value;
    } else if (name == "--session-id") {
        const auto parsed = pyvalue::parse_int(value);
        if (!parsed) throw UsageError(fmt::format("argument {}: invalid int value: {}", argument_name(def),
                                                  pyvalue::repr_text(value)));
        line.session_id = *parsed;
    } else if (name == "--threshold") {
        line.options.confidence_threshold = number();
    } else if (name == "--high-freq-threshold") {
        line.options.high_freq_threshold = number();
    } else if (name == "--time-window") {
        line.options.time_window_seconds = number();
    }
}

void set_flag(CommandLine& line, const OptionDef& def) {
    if (def.long_name == "--interactive") line.options.interactive = true;
    if (def.long_name == "--explain") line.options.explain = true;
    if (def.long_name == "--json") line.is_json = true;
}

// The option whose short form is `short_name` ("-i"), or null.
const OptionDef* short_option(std::string_view short_name) {
    for (const OptionDef& def : OPTIONS) {
        if (!def.short_name.empty() && def.short_name == short_name) return &def;
    }
    return nullptr;
}

// Reads left to right and throws at the first malformed option, but only collects unknown words,
// so that a missing session id is reported ahead of them. A help option returns at once, without
// the check for --session-id.
CommandLine parse_command_line(const std::vector<std::string>& given) {
    CommandLine line;
    std::vector<std::string> unknown;
    std::vector<std::string> args = given;  // grows when "-is5" is read as "-i" then "-s5"
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string arg = args[i];
        // "--h" alone could also be --high-freq-threshold.
        if (arg == "-h" || (arg.size() > 3 && std::string_view("--help").starts_with(arg))) {
            line.wants_help = true;
            return line;
        }
        // `word` is what find_option looks up and `attached` the value written in the same
        // argument. `attached` stays nullopt when there is none, which differs from the empty text
        // that "--db=" gives. Only the first "=" splits, so "--db=a=b" has the value "a=b".
        std::string word = arg;
        std::optional<std::string> attached;
        if (arg.starts_with("--")) {
            if (const auto eq = arg.find('='); eq != std::string::npos) {
                word = arg.substr(0, eq);
                attached = arg.substr(eq + 1);
            }
        } else if (arg.size() > 2 && arg[0] == '-' && !looks_negative_number(arg)) {
            // "-s5" and "-s=5" both yield "-s" with "5". The "=" separates only when a known short
            // option stands right before it: in "-is=5" the text before it is "-is", so the split
            // falls after two characters, leaving "-i" with "s=5".
            const auto eq = arg.find('=');
            const bool is_option_eq = eq != std::string::npos && short_option(arg.substr(0, eq)) != nullptr;
            word = is_option_eq ? arg.substr(0, eq) : arg.substr(0, 2);
            attached = arg.substr(is_option_eq ? eq + 1 : 2);
        }
        const OptionDef* def = (arg.size() > 1 && arg[0] == '-' && !looks_negative_number(arg)) ? find_option(word)
                                                                                               : nullptr;
        if (def == nullptr) {
            unknown.push_back(arg);
            continue;
        }
        if (def->kind == ValueKind::flag) {
            // Short flags run together: the next character names the next short option.
            const bool is_bundle = attached && !arg.starts_with("--") && !attached->empty() &&
                                   (attached->front() == 'h' ||
                                    short_option(fmt::format("-{}", attached->front())) != nullptr);
            // For "-is5" the flag -i is set and "-s5" is inserted right behind it, to be read on
            // the next pass. "-ix" is no bundle, as x names no option, and ends in the error
            // below, as does "--json=1".
            if (is_bundle) {
                set_flag(line, *def);
                args.insert(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, fmt::format("-{}", *attached));
                continue;
            }
            if (attached) {
                throw UsageError(fmt::format("argument {}: ignored explicit argument {}", argument_name(*def),
                                             pyvalue::repr_text(*attached)));
            }
            set_flag(line, *def);
            continue;
        }
        if (!attached) {
            // A following word that starts with "-" is taken for an option, so "--db --json" fails
            // here instead of using "--json" as a path. A lone "-" and negative numbers are still
            // accepted as values.
            const bool has_value = i + 1 < args.size() &&
                                   (!args[i + 1].starts_with("-") || args[i + 1] == "-" ||
                                    looks_negative_number(args[i + 1]));
            if (!has_value) throw UsageError(fmt::format("argument {}: expected one argument", argument_name(*def)));
            attached = args[++i];
        }
        apply(line, *def, *attached);
    }
    if (!line.session_id) throw UsageError("the following arguments are required: --session-id/-s");
    if (!unknown.empty()) throw UsageError(fmt::format("unrecognized arguments: {}", text::join(unknown, " ")));
    return line;
}

void print_links(const std::vector<DetectedParamLink>& links, bool explain, std::ostream& out) {
    if (links.empty()) {
        out << "No parameter links detected.\n";
        return;
    }
    out << fmt::format("\nDetected {} parameter links:\n\n", links.size());
    for (const DetectedParamLink& link : links) {
        out << fmt::format("  [{:.2f}] call#{}:{} → call#{}:{} = {}\n", link.confidence, link.source_call_id,
                           link.source_field, link.target_call_id, link.target_field, printed_value(link));
        if (explain && link._explain) out << fmt::format("          {}\n", text::join(*link._explain, " | "));
    }
}

}  // namespace

// The value is turned into text before masking, so a number under a sensitive field name is masked
// too. The JSON output, the plain listing and the review prompts all take their masked text from
// here.
std::string printed_value(const DetectedParamLink& link) {
    const std::string value = pyvalue::str(link.matched_value);
    return looks_secret(link) ? secrets::mask(value) : value;
}

std::vector<DetectedParamLink> _interactive_confirm(std::vector<DetectedParamLink> links, const CallMap& call_map,
                                                    const DetectIo& io) {
    const std::size_t n = links.size();
    std::vector<DetectedParamLink> kept;
    io.out << fmt::format("\nDetected {} parameter links. Confirm each:\n\n", n);
    for (std::size_t i = 0; i < n; ++i) {
        DetectedParamLink& link = links[i];
        const db::ApiCallRow& target = call_of(call_map, link.target_call_id);
        const db::ApiCallRow& source = call_of(call_map, link.source_call_id);
        io.out << fmt::format("  [{}/{}]\n", i + 1, n);
        io.out << fmt::format("    Target: {} {} → {}\n", target.method, target.path, link.target_field);
        io.out << fmt::format("    Source: {} {} → {}\n", source.method, source.path, link.source_field);
        io.out << fmt::format("    Value:  {}  (confidence: {})\n", printed_value(link), json_text::float_repr(link.confidence));
        if (link._explain) io.out << fmt::format("    Explain: {}\n", text::join(*link._explain, " | "));
        while (true) {
            io.out << "    Accept? [Y/n/q] " << std::flush;
            std::string answer;
            // End of input is an error, not a "no" or a quit: the exception leaves
            // detect_dependencies before it reaches replace_param_links, so a review cut short
            // stores nothing.
            if (!std::getline(io.in, answer)) throw InvalidInput("standard input ended before the review was done");
            answer = text::lower(text::strip(answer));
            if (answer.empty() || answer == "y" || answer == "yes") {
                link.confidence = 1.0;
                kept.push_back(std::move(link));
                break;
            }
            if (answer == "n" || answer == "no") break;
            if (answer == "q" || answer == "quit") {
                io.out << "    Skipping remaining links.\n";
                return kept;
            }
            io.out << "    Please enter Y, n, or q.\n";
        }
    }
    return kept;
}

std::vector<DetectedParamLink> detect_dependencies(const std::filesystem::path& db_path, std::int64_t session_id,
                                                   const DetectOptions& options) {
    return detect_dependencies(db_path, session_id, options, {std::cin, std::cout, std::cerr});
}

std::vector<DetectedParamLink> detect_dependencies(const std::filesystem::path& db_path, std::int64_t session_id,
                                                   const DetectOptions& options, const DetectIo& io) {
    db::Connection conn = db::get_connection(db_path);
    const std::vector<db::ApiCallRow> calls = db::get_api_calls(conn, session_id);
    // Returns before replace_param_links, so a session without calls does not touch the stored
    // links.
    if (calls.empty()) {
        io.err << fmt::format("Session #{} has no API calls.\n", session_id) << std::flush;
        return {};
    }
    const std::string business_host = business_host_of(calls);
    const ValueIndex value_index = _build_value_index(calls, business_host);
    const ValueFrequency value_freq = _compute_value_frequency(value_index);
    // Turns the ratio into a number of calls: with 200 calls and a ratio of 0.3 the limit is 60.
    const double freq_threshold = static_cast<double>(calls.size()) * options.high_freq_threshold;
    CallMap call_map;
    // The map holds addresses of elements of `calls`, which is const and lives until the function
    // returns. Copying or resizing the vector after this point would leave them dangling.
    for (const db::ApiCallRow& call : calls) call_map[call.id] = &call;

    std::vector<DetectedParamLink> kept;
    for (const db::ApiCallRow& call : calls) {
        if (!_is_business_call(call, business_host)) continue;
        for (DetectedParamLink& link : _match_call_params(call, value_index, value_freq, freq_threshold, call_map,
                                                          options.time_window_seconds, options.explain,
                                                          business_host)) {
            // The threshold is inclusive: a link of exactly the threshold's confidence is kept.
            // Filtering comes before the review, so the user is asked only about links that
            // passed.
            if (link.confidence >= options.confidence_threshold) kept.push_back(std::move(link));
        }
    }
    if (options.interactive && !kept.empty()) kept = _interactive_confirm(std::move(kept), call_map, io);

    std::vector<db::SessionParamLink> rows;
    rows.reserve(kept.size());
    for (const DetectedParamLink& link : kept) {
        rows.push_back({.target_call_id = link.target_call_id,
                        .source_call_id = link.source_call_id,
                        .link = {.target_location = link.target_location,
                                 .target_field = link.target_field,
                                 .source_field = link.source_field,
                                 .matched_value = link.matched_value,
                                 .confidence = link.confidence}});
    }
    // Runs last, after the matching and the review, so an exception in either keeps it from being
    // reached. It is called even when `rows` is empty, as after a review that rejected every link.
    db::replace_param_links(conn, session_id, rows);
    return kept;
}

// Exit codes are 0 for success and help, 2 for a bad command line and 1 for an exception during
// detection or printing. A session without calls also ends with 0, as detection then returns an
// empty list.
int run_command_line(const std::vector<std::string>& args, const DetectIo& io) {
    CommandLine line;
    try {
        line = parse_command_line(args);
    } catch (const UsageError& e) {
        io.err << USAGE << fmt::format("{}: error: {}\n", PROG, e.what()) << std::flush;
        return 2;
    }
    if (line.wants_help) {
        io.out << help_text();
        return 0;
    }
    try {
        const auto links = detect_dependencies(line.db_path, *line.session_id, line.options, io);
        if (line.is_json) {
            Json list = Json::array();
            for (const DetectedParamLink& link : links) list.push_back(printed_json(link));
            io.out << json_text::dumps_pretty(list) << "\n";
        } else {
            print_links(links, line.options.explain, io.out);
        }
        io.out << std::flush;
        return 0;
    } catch (const std::exception& e) {
        // Output already written is flushed before the error, so that the two appear in order when
        // both streams go to one terminal.
        io.out << std::flush;
        io.err << fmt::format("Error: {}\n", e.what()) << std::flush;
        return 1;
    }
}

int main(const std::vector<std::string>& args) {
    // Must come before any output, since the help text and the printed links contain non-ASCII
    // characters.
    stdio::configure_utf8_stdio();
    return run_command_line(args, {std::cin, std::cout, std::cerr});
}

}  // namespace vexlorin::linkage_finder
