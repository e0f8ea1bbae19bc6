// Detection driver, console review and the `analyze deps` command line.
#include "api/analyzer/links/linkage_finder.hpp"

#include "api/common/arg_parse.hpp"
#include "api/common/leaf_walker.hpp"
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

// Runs link detection for one stored session, optionally has a person confirm each link, stores
// the result and prints it as text or JSON. The command line entry parses its arguments and calls
// detect_dependencies, which reads the calls, takes candidates from find_links, passes them
// through _interactive_confirm when asked and replaces the stored links. The calls then travel
// back to the entry, because printing needs a link's source call to decide how its value is shown.
// Each CallMap holds raw pointers into a vector of calls, so that vector must stay alive and
// unresized while the map is in use.
constexpr std::string_view PROG = "vxl api analyze deps";

// Throws both for an unknown id and for a null pointer, because the review prints the method and
// path of each call. source_of answers nullptr instead, and printing goes on without the call.
const db::ApiCallRow& call_of(const CallMap& call_map, std::int64_t id) {
    const auto it = call_map.find(id);
    if (it == call_map.end() || it->second == nullptr) throw Error(fmt::format("call {} is not in the session", id));
    return *it->second;
}

// The source call of `link` in `call_map`; nullptr when it is not there.
const db::ApiCallRow* source_of(const CallMap& call_map, const DetectedParamLink& link) {
    const auto it = call_map.find(link.source_call_id);
    return it == call_map.end() ? nullptr : it->second;
}

Json printed_json(const DetectedParamLink& link, const CallMap& call_map) {
    Json out = to_json(link);
    // A value shown masked goes out as its masked text; any other keeps its JSON kind.
    const std::string shown = printed_value(link, source_of(call_map, link));
    // Compares texts, not kinds: a recorded number 42 shown whole gives "42" on both sides, so the
    // output keeps the number 42. Only a differing text replaces it with a string.
    if (shown != pyvalue::str(link.matched_value)) out["matched_value"] = shown;
    return out;
}

// ---- command line ----

using arg_parse::ValueKind;

// The long names are also the lookup keys in main, so renaming one means changing both places.
// Defaults are not listed here; they come from DetectOptions and DEFAULT_DB_PATH.
constexpr arg_parse::OptionDef OPTIONS[] = {
    {"--db", "", "DB", ValueKind::path, "SQLite 数据库路径"},
    {"--session-id", "-s", "SESSION_ID", ValueKind::integer, "Session ID", true},
    {"--threshold", "-t", "THRESHOLD", ValueKind::fraction, "置信度阈值"},
    {"--high-freq-threshold", "", "HIGH_FREQ_THRESHOLD", ValueKind::number, "高频值过滤阈值（比例，0~1）"},
    {"--time-window", "", "TIME_WINDOW", ValueKind::non_negative, "依赖时间窗（秒），0 表示不限制"},
    {"--interactive", "-i", "", ValueKind::flag, "交互式确认"},
    {"--explain", "", "", ValueKind::flag, "打印每条依赖的置信度计算细节"},
    {"--json", "", "", ValueKind::flag, "以 JSON 格式输出结果"},
};

constexpr arg_parse::Parser PARSER{PROG, "检测 API 调用间的参数依赖关系", OPTIONS};

// A link's source field as printed: "" is a whole answer that is the bare id.
std::string_view shown_source_field(const DetectedParamLink& link) {
    return link.source_field.empty() ? std::string_view("(whole answer)") : std::string_view(link.source_field);
}

// Explain lines need both the flag and a link that carries them, since _explain is optional.
void print_links(const std::vector<DetectedParamLink>& links, const CallMap& call_map, bool explain,
                 std::ostream& out) {
    if (links.empty()) {
        out << "No parameter links detected.\n";
        return;
    }
    out << fmt::format("\nDetected {} parameter links:\n\n", links.size());
    for (const DetectedParamLink& link : links) {
        out << fmt::format("  [{:.2f}] call#{}:{} → call#{}:{} = {}\n", link.confidence, link.source_call_id,
                           shown_source_field(link), link.target_call_id, link.target_field,
                           printed_value(link, source_of(call_map, link)));
        if (explain && link._explain) out << fmt::format("          {}\n", text::join(*link._explain, " | "));
    }
}

}  // namespace

// Without a source call, created stays false and the value is judged by field names and text
// alone. Both fields are reduced to their leaf names for that judgement, while the created-id test
// gets the full source field.
std::string printed_value(const DetectedParamLink& link, const db::ApiCallRow* source) {
    const bool created =
        source != nullptr && secrets::is_created_record_id(source->method, source->status_code, link.source_field);
    return secrets::shown_link_value(leaf_walker::leaf_name(link.target_field), leaf_walker::leaf_name(link.source_field),
                                     pyvalue::str(link.matched_value), created);
}

// Takes the links by value so that accepted ones can be moved into the result, which keeps their
// order. Refused links are simply left out. If input ends, the exception leaves
// detect_dependencies before it stores anything, so links saved earlier stay as they were.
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
        io.out << fmt::format("    Source: {} {} → {}\n", source.method, source.path, shown_source_field(link));
        io.out << fmt::format("    Value:  {}  (confidence: {})\n", printed_value(link, &source), json_text::float_repr(link.confidence));
        if (link._explain) io.out << fmt::format("    Explain: {}\n", text::join(*link._explain, " | "));
        while (true) {
            // The flush makes the prompt visible before the read blocks.
            io.out << "    Accept? [Y/n/q] " << std::flush;
            std::string answer;
            if (!std::getline(io.in, answer)) throw InvalidInput("standard input ended before the review was done");
            // Case and surrounding blanks don't matter: " YES " becomes "yes". A bare Enter gives
            // an empty answer, which accepts the link.
            answer = text::lower(text::strip(answer));
            if (answer.empty() || answer == "y" || answer == "yes") {
                link.confidence = 1.0;
                kept.push_back(std::move(link));
                break;
            }
            if (answer == "n" || answer == "no") break;
            if (answer == "q" || answer == "quit") {
                io.out << "    Skipping remaining links.\n";
                // Quitting keeps what was accepted so far and drops the current link with all
                // later ones. With five links, two accepted and q at the third, two are returned
                // and then stored.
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
                                                   const DetectOptions& options, const DetectIo& io,
                                                   std::vector<db::ApiCallRow>* read_calls) {
    db::Connection conn = db::get_existing_connection(db_path);
    db::require_session(conn, session_id);
    std::vector<db::ApiCallRow> calls = read_detection_calls(conn, session_id);
    // Returns before the replace step, and leaves read_calls untouched.
    if (calls.empty()) {
        io.err << fmt::format("Session #{} has no API calls.\n", session_id) << std::flush;
        return {};
    }
    std::vector<DetectedParamLink> kept = find_links(calls, options);
    // An empty result skips the review but still reaches replace_param_links, so a run that finds
    // nothing, or a review that refuses everything, replaces the stored links with an empty set.
    if (options.interactive && !kept.empty()) {
        CallMap call_map;
        for (const db::ApiCallRow& call : calls) call_map[call.id] = &call;
        kept = _interactive_confirm(std::move(kept), call_map, io);
    }

    std::vector<db::SessionParamLink> rows;
    rows.reserve(kept.size());
    // Copies fields rather than moving them, because kept is still returned afterwards. The
    // explain lines are not part of a stored row.
    for (const DetectedParamLink& link : kept) {
        rows.push_back({.target_call_id = link.target_call_id,
                        .source_call_id = link.source_call_id,
                        .link = {.target_location = link.target_location,
                                 .target_field = link.target_field,
                                 .source_field = link.source_field,
                                 .matched_value = link.matched_value,
                                 .confidence = link.confidence}});
    }
    db::replace_param_links(conn, session_id, rows);
    // Moved only after storing has succeeded and the review's map of pointers into calls is gone.
    if (read_calls != nullptr) *read_calls = std::move(calls);
    return kept;
}

const arg_parse::Parser& command_line() { return PARSER; }

int main(const std::vector<std::string>& args, const stdio::Io& streams) {
    const DetectIo io{streams.in, streams.out, streams.err};
    int status = 0;
    const auto parsed = arg_parse::parse_or_report(PARSER, args, io.out, io.err, status);
    // No parsed result means the run ends here, with the exit status that parse_or_report left in
    // status.
    if (!parsed) return status;
    DetectOptions options;
    // An absent option keeps the DetectOptions default, here 0.5.
    options.confidence_threshold = parsed->number("--threshold").value_or(options.confidence_threshold);
    options.high_freq_threshold = parsed->number("--high-freq-threshold").value_or(options.high_freq_threshold);
    options.time_window_seconds = parsed->number("--time-window").value_or(options.time_window_seconds);
    options.interactive = parsed->flag("--interactive");
    options.explain = parsed->flag("--explain");
    const std::filesystem::path db_path = parsed->text("--db").value_or(std::string(db::DEFAULT_DB_PATH));
    try {
        // Dereferenced with no fallback, so it depends on the parser having insisted on this
        // option, the one entry in OPTIONS that ends in true.
        const std::int64_t session_id = *parsed->integer("--session-id");
        // The source calls say which values are ids that creates made (shown whole).
        std::vector<db::ApiCallRow> calls;
        const auto links = detect_dependencies(db_path, session_id, options, io, &calls);
        CallMap call_map;
        // Built only after detection has filled calls, and calls is not changed again before
        // printing ends. For a session without calls both the map and the links are empty.
        for (const db::ApiCallRow& call : calls) call_map[call.id] = &call;
        if (parsed->flag("--json")) {
            Json list = Json::array();
            for (const DetectedParamLink& link : links) list.push_back(printed_json(link, call_map));
            io.out << json_text::dumps_pretty(list) << "\n";
        } else {
            print_links(links, call_map, options.explain, io.out);
        }
        io.out << std::flush;
        return 0;
    } catch (const std::exception& e) {
        // Flushes pending output, such as review prompts, before the error message is written to
        // the other stream.
        io.out << std::flush;
        stdio::print_error(io.err, e.what());
        return 1;
    }
}

}  // namespace vexlorin::linkage_finder
