#include "report/timeline_reader.hpp"

#include "core/errors.hpp"
#include "core/json_text.hpp"
#include "core/pyvalue.hpp"
#include "core/text.hpp"
#include "core/zip_library.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>

namespace vexlorin::timeline_reader {

using zip_library::zip;
namespace {

const std::set<std::string, std::less<>> _SKIP_METHODS = {
    "newPage", "newContext", "close", "setDefaultTimeout", "setDefaultNavigationTimeout", "screenshot"};

constexpr std::size_t CONSOLE_TEXT_LIMIT = 500;

// A value of the wrong kind where a mapping is needed: the whole archive is given up.
class ShapeError : public Error {
public:
    using Error::Error;
};

struct ZipCloser {
    void operator()(zip_t* archive) const { zip().discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ZipCloser>;

struct ZipFileCloser {
    void operator()(zip_file_t* file) const { zip().fclose(file); }
};

std::string zip_message(zip_error_t* error) {
    std::string message = zip().error_strerror(error);
    zip().error_fini(error);
    return message;
}

// `bytes` as page text: "256 MiB", "64 KiB", "1000 字节".
std::string size_text(std::uint64_t bytes) {
    if (bytes != 0 && bytes % (std::uint64_t{1} << 20) == 0) return fmt::format("{} MiB", bytes >> 20);
    if (bytes != 0 && bytes % 1024 == 0) return fmt::format("{} KiB", bytes >> 10);
    return fmt::format("{} 字节", bytes);
}

zip_file_t* open_member(zip_t* archive, const std::string& name, zip_uint64_t* declared_size) {
    const zip_int64_t index = zip().name_locate(archive, name.c_str(), 0);
    if (index < 0) return nullptr;
    zip_stat_t stat;
    zip().stat_init(&stat);
    if (zip().stat_index(archive, static_cast<zip_uint64_t>(index), 0, &stat) != 0) return nullptr;
    *declared_size = (stat.valid & ZIP_STAT_SIZE) != 0 ? stat.size : 0;
    return zip().fopen_index(archive, static_cast<zip_uint64_t>(index), 0);
}

enum class FrameRead { ok, unreadable, too_large };

// A screenshot member's bytes, at most `cap` of them: neither its declared size nor what it
// inflates to is trusted.
FrameRead read_frame(zip_t* archive, const std::string& name, std::uint64_t cap, std::string& bytes) {
    zip_uint64_t declared = 0;
    std::unique_ptr<zip_file_t, ZipFileCloser> file(open_member(archive, name, &declared));
    if (!file) return FrameRead::unreadable;
    if (declared > cap) return FrameRead::too_large;
    bytes.clear();
    bytes.reserve(static_cast<std::size_t>(declared));
    char buffer[65536];
    for (;;) {
        const zip_int64_t got = zip().fread(file.get(), buffer, sizeof buffer);
        if (got < 0) return FrameRead::unreadable;
        if (got == 0) return FrameRead::ok;
        if (bytes.size() + static_cast<std::uint64_t>(got) > cap) return FrameRead::too_large;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

// What the line reading of one archive spends and meets, shared by its members.
struct LineBudget {
    std::uint64_t left = 0;    // inflated bytes still to be read
    std::uint64_t max_line = 0;
    bool is_spent = false;      // the total cap stopped a member
    std::int64_t long_lines = 0;
};

// Streams the member `name` through `on_line`, one line at a time (split at LF and CR, the line
// ends of the trace files; the other Python line ends are split by the caller). A line longer
// than the budget's line cap is skipped, never held. False when the member is missing or cannot
// be read to its end.
bool stream_lines(zip_t* archive, const std::string& name, LineBudget& budget,
                  const std::function<void(std::string_view)>& on_line) {
    zip_uint64_t declared = 0;
    std::unique_ptr<zip_file_t, ZipFileCloser> file(open_member(archive, name, &declared));
    if (!file) return false;
    std::string line;
    bool is_skipping = false;  // inside a line past the cap
    char buffer[65536];
    for (;;) {
        if (budget.left == 0) {
            // Whatever follows is not read; the line cut here is incomplete and dropped.
            char probe = 0;
            const zip_int64_t more = zip().fread(file.get(), &probe, 1);
            if (more < 0) return false;
            if (more == 0) break;
            budget.is_spent = true;
            return true;
        }
        const auto want = static_cast<zip_uint64_t>(std::min<std::uint64_t>(sizeof buffer, budget.left));
        const zip_int64_t got = zip().fread(file.get(), buffer, want);
        if (got < 0) return false;
        if (got == 0) break;
        budget.left -= static_cast<std::uint64_t>(got);
        std::string_view chunk(buffer, static_cast<std::size_t>(got));
        while (!chunk.empty()) {
            const std::size_t end = chunk.find_first_of("\r\n");
            const std::string_view piece = chunk.substr(0, end);
            if (!is_skipping) {
                if (line.size() + piece.size() > budget.max_line) {
                    is_skipping = true;
                    ++budget.long_lines;
                    line.clear();
                    line.shrink_to_fit();
                } else {
                    line.append(piece);
                }
            }
            if (end == std::string_view::npos) break;
            if (!is_skipping && !line.empty()) on_line(line);
            line.clear();
            is_skipping = false;
            chunk.remove_prefix(end + 1);
        }
    }
    if (!is_skipping && !line.empty()) on_line(line);
    return true;
}

// Streams the JSON object lines of member `name` through `on_object`: each line decoded as
// UTF-8 (invalid bytes as U+FFFD), split at every Python line end, trimmed; blank lines, lines
// that are no JSON and values that are no object are skipped. False as stream_lines.
bool _read_jsonl(zip_t* archive, const std::string& name, LineBudget& budget,
                 const std::function<void(Json&)>& on_object) {
    return stream_lines(archive, name, budget, [&](std::string_view raw_line) {
        for (const std::string& raw : text::splitlines(text::decode_lossy(raw_line))) {
            const std::string line = text::strip(raw);
            if (line.empty()) continue;
            std::optional<Json> value = json_text::try_loads(line);
            if (value && value->is_object()) on_object(*value);
        }
    });
}

bool is_type(const Json& event, std::string_view type) {
    const Json& value = json_text::get(event, "type");
    return value.is_string() && value.get_ref<const std::string&>() == type;
}

// Display text of `value`, "" when it is empty.
std::string text_or_empty(const Json& value) { return is_empty_value(value) ? "" : display_text(value); }

// A non-empty value that must be a mapping; an empty one reads as {}.
const Json& mapping_or_empty(const Json& value) {
    static const Json empty = Json::object();
    if (is_empty_value(value)) return empty;
    if (!value.is_object()) {
        throw ShapeError(fmt::format("'{}' object has no attribute 'get'", pyvalue::type_name(value)));
    }
    return value;
}

// JSON numbers (true and false as 1 and 0) and decimal texts read as real numbers.
std::optional<double> real_number(const Json& value) {
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) return pyvalue::parse_float(value.get_ref<const std::string&>());
    return std::nullopt;
}

// The call id as a map key; lists and mappings cannot be one. Equal numbers (1, 1.0, true)
// are one key, as in the tool that writes the archives.
std::string call_key(const Json& id) {
    if (id.is_array() || id.is_object()) {
        throw ShapeError(fmt::format("unhashable type: '{}'", pyvalue::type_name(id)));
    }
    if (id.is_string()) return "s" + id.get<std::string>();
    if (const std::optional<double> number = real_number(id)) {
        if (std::isfinite(*number) && std::nearbyint(*number) == *number && std::fabs(*number) < 9.0e15) {
            return fmt::format("n{}", static_cast<std::int64_t>(*number));
        }
        return "n" + json_text::float_repr(*number);
    }
    return "v" + display_text(id);
}

// The console message of one "console" event.
ConsoleMessage console_message(const Json& event) {
    std::string type = text_or_empty(json_text::get(event, "messageType"));
    if (type.empty()) type = "log";
    std::string message = text::strip(text::replace(text_or_empty(json_text::get(event, "text")), "%c", ""));
    return {std::move(type), text::excerpt(message, CONSOLE_TEXT_LIMIT)};
}

// Adds one "resource-snapshot" event of the network log to `summary`; past `max_entries` failed
// requests the others are counted in `left_out`.
void add_network_event(const Json& event, NetworkSummary& summary, const ReadCaps& caps, std::int64_t& left_out) {
    const Json& snapshot = mapping_or_empty(json_text::get(event, "snapshot"));
    const Json& request = mapping_or_empty(json_text::get(snapshot, "request"));
    const Json& response = mapping_or_empty(json_text::get(snapshot, "response"));
    ++summary.total;
    const Json& status = json_text::get(response, "status");
    // The browser tool writes -1 for a request that got no answer at all. Large codes may
    // arrive unsigned.
    const bool is_signed = status.is_number_integer() && !status.is_number_unsigned();
    const bool no_response = status.is_null() || (is_signed && status.get<std::int64_t>() < 0);
    const bool is_error_status = (is_signed && status.get<std::int64_t>() >= 400) ||
                                 (status.is_number_unsigned() && status.get<std::uint64_t>() >= 400);
    if (!no_response && !is_error_status) return;
    if (summary.failed.size() >= caps.max_entries) {
        ++left_out;
        return;
    }
    summary.failed.push_back(fmt::format("{} {} -> {}", text::excerpt(text_or_empty(json_text::get(request, "method")), caps.max_text_chars),
                                         text::excerpt(text_or_empty(json_text::get(request, "url")), caps.max_text_chars),
                                         no_response ? std::string("no response") : display_text(status)));
}

struct Frame {
    double timestamp = 0;
    std::string member;  // archive member of the image
};

// Playwright up to 1.5x names a frame by "sha1" under resources/; later versions give the
// member itself as "file" (screencast/...).
std::string frame_member(const Json& event) {
    const std::string sha1 = text_or_empty(json_text::get(event, "sha1"));
    if (!sha1.empty()) return "resources/" + sha1;
    return text_or_empty(json_text::get(event, "file"));
}

// The timeline entry of one "screencast-frame" event; nullopt without a member or a time.
std::optional<Frame> frame_of(const Json& event) {
    std::string member = frame_member(event);
    const Json& timestamp = json_text::get(event, "timestamp");
    if (member.empty() || timestamp.is_null()) return std::nullopt;
    const std::optional<double> at = real_number(timestamp);
    // A NaN time has no place on the timeline (and would break the ordering).
    if (!at || std::isnan(*at)) return std::nullopt;
    return Frame{*at, std::move(member)};
}

const std::string* _nearest_frame(const std::vector<Frame>& frames, double anchor) {
    if (frames.empty()) return nullptr;
    const std::string* best = nullptr;
    for (const Frame& frame : frames) {
        if (frame.timestamp > anchor) break;
        best = &frame.member;
    }
    if (best != nullptr) return best;
    const Frame* closest = &frames.front();
    for (const Frame& frame : frames) {
        if (std::fabs(frame.timestamp - anchor) < std::fabs(closest->timestamp - anchor)) closest = &frame;
    }
    return &closest->member;
}

std::string base64(std::string_view bytes) {
    static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        out += ALPHABET[(n >> 18) & 63];
        out += ALPHABET[(n >> 12) & 63];
        out += ALPHABET[(n >> 6) & 63];
        out += ALPHABET[n & 63];
    }
    if (i + 1 == bytes.size()) {
        const unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
        out += ALPHABET[(n >> 18) & 63];
        out += ALPHABET[(n >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += ALPHABET[(n >> 18) & 63];
        out += ALPHABET[(n >> 12) & 63];
        out += ALPHABET[(n >> 6) & 63];
        out += '=';
    }
    return out;
}

// The screenshots embedded by one parse: each frame read and encoded at most once.
class FrameCache {
public:
    FrameCache(zip_t* archive, const std::vector<Frame>& timeline, int max_frames, std::uint64_t max_frame_bytes)
        : archive_(archive), timeline_(timeline), max_frames_(max_frames), max_frame_bytes_(max_frame_bytes) {}

    // Index of the screenshot for `anchor` in frames(), or -1.
    int _frame_for(double anchor) {
        // The cap comes first: past it even an embedded frame is not handed out.
        if (static_cast<std::int64_t>(frames_.size()) >= max_frames_) {
            if (max_frames_ > 0 && !timeline_.empty()) is_count_capped_ = true;
            return -1;
        }
        const std::string* member = _nearest_frame(timeline_, anchor);
        if (member == nullptr || member->empty()) return -1;
        if (const auto known = index_.find(*member); known != index_.end()) return known->second;
        if (too_large_.contains(*member)) return -1;
        std::string bytes;
        const FrameRead read = read_frame(archive_, *member, max_frame_bytes_, bytes);
        if (read == FrameRead::too_large) too_large_.insert(*member);
        if (read != FrameRead::ok) return -1;
        frames_.push_back(base64(bytes));
        const int index = static_cast<int>(frames_.size() - 1);
        index_.emplace(*member, index);
        return index;
    }

    std::vector<std::string> take_frames() { return std::move(frames_); }
    const std::string& frame(int index) const { return frames_[static_cast<std::size_t>(index)]; }
    // Screenshots left out for their size.
    std::size_t too_large_count() const { return too_large_.size(); }
    // Whether a step went without a screenshot because max_frames were embedded.
    bool is_count_capped() const { return is_count_capped_; }

private:
    zip_t* archive_;
    const std::vector<Frame>& timeline_;
    std::int64_t max_frames_;
    std::uint64_t max_frame_bytes_;
    std::vector<std::string> frames_;
    std::unordered_map<std::string, int> index_;
    std::set<std::string, std::less<>> too_large_;
    bool is_count_capped_ = false;
};

struct Call {
    Json before;
    Json after = Json::object();
    std::vector<std::string> log_lines;
};

std::int64_t step_duration(const Json& start, const Json& end) {
    if (start.is_null() || end.is_null()) return 0;
    const std::optional<double> from = real_number(start);
    const std::optional<double> to = real_number(end);
    if (!from || !to) return 0;
    const double difference = *to - *from;
    if (!std::isfinite(difference) || difference <= 0) return 0;
    if (difference >= 9.0e18) return INT64_MAX;
    return pyvalue::round_to_int(difference);
}

std::optional<TraceStep> build_step(const Call& call, int index, FrameCache& cache) {
    const Json& before = call.before;
    const std::string method = text_or_empty(json_text::get(before, "method"));
    const std::string klass = text_or_empty(json_text::get(before, "class"));
    if (_SKIP_METHODS.count(method) != 0) return std::nullopt;
    const Json& after = call.after;
    const Json& start = json_text::get(before, "startTime");
    const Json& end = after.contains("endTime") ? after.at("endTime") : start;

    TraceStep step;
    step.index = index;
    step.api_name = klass.empty() ? method : klass + "." + method;
    const Json& params = json_text::get(before, "params");
    StepWording wording = _humanize(method, is_empty_value(params) ? Json::object() : params);
    step.label = std::move(wording.label);
    step.target = std::move(wording.target);
    step.value = std::move(wording.value);
    step.duration_ms = step_duration(start, end);
    step.error = _extract_error(after);
    step.ok = step.error.empty();
    step.log_lines = call.log_lines;

    std::optional<double> anchor = real_number(end);
    if (!anchor) anchor = real_number(start);
    if (anchor) {
        const int shot = cache._frame_for(*anchor);
        if (shot >= 0) {
            step.screenshot_idx = shot;
            step.screenshot_b64 = cache.frame(shot);
        }
    }
    return step;
}

// Every text in `value` cut to `limit` code points: what a step keeps of outside text is bounded.
void bound_texts(Json& value, std::size_t limit) {
    if (value.is_string()) {
        std::string& text = value.get_ref<std::string&>();
        if (text.size() > limit) text = text::excerpt(text, limit);
    } else if (value.is_structured()) {
        for (Json& item : value) bound_texts(item, limit);
    }
}

// The keys of `event` that a step reads, moved out of it, their texts bounded.
Json kept_keys(Json& event, std::initializer_list<const char*> keys, std::size_t limit) {
    Json kept = Json::object();
    for (const char* key : keys) {
        if (const auto found = event.find(key); found != event.end()) {
            kept[key] = std::move(*found);
            bound_texts(kept[key], limit);
        }
    }
    return kept;
}

// What one pass over "trace.trace" keeps: only what the result is built from, within the caps.
struct TraceEvents {
    const ReadCaps* caps;
    bool has_objects = false;
    std::vector<ConsoleMessage> console;
    std::vector<Frame> timeline;
    std::unordered_map<std::string, Call> calls;
    std::vector<std::string> order;
    std::int64_t steps_left_out = 0;
    std::int64_t console_left_out = 0;

    void add(Json& event) {
        has_objects = true;
        if (is_type(event, "console")) {
            if (console.size() < caps->max_entries) {
                console.push_back(console_message(event));
            } else {
                ++console_left_out;
            }
        }
        if (is_type(event, "screencast-frame")) {
            if (std::optional<Frame> frame = frame_of(event)) timeline.push_back(std::move(*frame));
        }
        const Json& id = json_text::get(event, "callId");
        if (is_empty_value(id)) return;
        if (is_type(event, "before")) {
            // A call that never becomes a step is not kept (nor counted against the cap).
            if (_SKIP_METHODS.count(text_or_empty(json_text::get(event, "method"))) != 0) return;
            const std::string key = call_key(id);
            const auto known = calls.find(key);
            if (known == calls.end() && order.size() >= caps->max_steps) {
                ++steps_left_out;
                return;
            }
            calls[key].before = kept_keys(event, {"method", "class", "params", "startTime"}, caps->max_text_chars);
            order.push_back(key);
        } else if (is_type(event, "after")) {
            // Only a kept call has anything to complete.
            if (const auto known = calls.find(call_key(id)); known != calls.end()) {
                known->second.after = kept_keys(event, {"endTime", "error"}, caps->max_text_chars);
            }
        } else if (is_type(event, "log")) {
            const auto known = calls.find(call_key(id));
            if (known == calls.end() || known->second.log_lines.size() >= caps->max_log_lines) return;
            std::string message = text::strip(text_or_empty(json_text::get(event, "message")));
            if (!message.empty()) known->second.log_lines.push_back(text::excerpt(message, caps->max_text_chars));
        }
    }
};

TraceData _parse_open(zip_t* archive, int max_frames, const ReadCaps& caps) {
    LineBudget budget{.left = caps.max_trace_bytes, .max_line = caps.max_line_bytes};
    TraceEvents events{.caps = &caps};
    if (!_read_jsonl(archive, "trace.trace", budget, [&](Json& event) { events.add(event); })) {
        events = TraceEvents{.caps = &caps};
    }
    if (!events.has_objects) return TraceData{.ok = false, .error = "trace.trace empty or missing"};
    TraceData data;
    std::int64_t requests_left_out = 0;
    if (!_read_jsonl(archive, "trace.network", budget, [&](Json& event) {
            if (is_type(event, "resource-snapshot")) add_network_event(event, data.network, caps, requests_left_out);
        })) {
        data.network = NetworkSummary{};
        requests_left_out = 0;
    }
    data.console = std::move(events.console);
    std::stable_sort(events.timeline.begin(), events.timeline.end(),
                     [](const Frame& a, const Frame& b) { return a.timestamp < b.timestamp; });

    FrameCache cache(archive, events.timeline, max_frames, caps.max_frame_bytes);
    for (const std::string& key : events.order) {
        std::optional<TraceStep> step = build_step(events.calls.at(key), static_cast<int>(data.steps.size()), cache);
        if (step) data.steps.push_back(std::move(*step));
    }
    data.frames_b64 = cache.take_frames();

    if (budget.is_spent) {
        data.warnings.push_back(fmt::format("trace 读取上限 {}（trace.trace 与 trace.network 解压后合计）已达到，其后内容未读取",
                                            size_text(caps.max_trace_bytes)));
    }
    if (budget.long_lines > 0) {
        data.warnings.push_back(fmt::format("{} 行超过单行上限 {}，已跳过", budget.long_lines, size_text(caps.max_line_bytes)));
    }
    if (cache.too_large_count() > 0) {
        data.warnings.push_back(fmt::format("{} 张截图超过单张上限 {}，未嵌入", cache.too_large_count(),
                                            size_text(caps.max_frame_bytes)));
    }
    if (cache.is_count_capped()) {
        data.warnings.push_back(fmt::format("截图数量上限 {} 张已达到，其后的步骤不附截图", max_frames));
    }
    if (events.steps_left_out > 0) {
        data.warnings.push_back(fmt::format("步骤数上限 {} 个已达到，其后 {} 个步骤未列出", caps.max_steps, events.steps_left_out));
    }
    if (events.console_left_out > 0) {
        data.warnings.push_back(
            fmt::format("控制台消息上限 {} 条已达到，其后 {} 条未列出", caps.max_entries, events.console_left_out));
    }
    if (requests_left_out > 0) {
        data.warnings.push_back(fmt::format("失败请求上限 {} 条已达到，其后 {} 条未列出", caps.max_entries, requests_left_out));
    }
    return data;
}

TraceData parse_archive(Archive archive, int max_frames, const ReadCaps& caps) {
    try {
        return _parse_open(archive.get(), max_frames, caps);
    } catch (const std::exception& error) {
        return TraceData{.ok = false, .error = error.what()};
    }
}

}  // namespace

std::vector<ConsoleMessage> TraceData::console_errors() const {
    std::vector<ConsoleMessage> errors;
    for (const ConsoleMessage& message : console) {
        if (message.type == "error") errors.push_back(message);
    }
    return errors;
}

TraceData parse_trace_zip(const std::filesystem::path& zip_path, int max_frames, const ReadCaps& caps) {
    try {
        std::error_code ec;
        if (std::filesystem::is_directory(zip_path, ec)) {
            return TraceData{.ok = false, .error = fmt::format("{}: Is a directory", zip_path.string())};
        }
        int code = 0;
        Archive archive(zip().open(zip_path.c_str(), ZIP_RDONLY, &code));
        if (!archive) {
            zip_error_t error;
            zip().error_init_with_code(&error, code);
            return TraceData{.ok = false, .error = fmt::format("{}: {}", zip_path.string(), zip_message(&error))};
        }
        return parse_archive(std::move(archive), max_frames, caps);
    } catch (const std::exception& error) {
        return TraceData{.ok = false, .error = error.what()};
    }
}

TraceData parse_trace_bytes(std::string_view bytes, int max_frames, const ReadCaps& caps) {
    try {
        zip_error_t error;
        zip().error_init(&error);
        zip_source_t* source = zip().source_buffer_create(bytes.data(), bytes.size(), 0, &error);
        if (source == nullptr) return TraceData{.ok = false, .error = zip_message(&error)};
        Archive archive(zip().open_from_source(source, ZIP_RDONLY, &error));
        if (!archive) {
            zip().source_free(source);
            return TraceData{.ok = false, .error = zip_message(&error)};
        }
        zip().error_fini(&error);
        return parse_archive(std::move(archive), max_frames, caps);
    } catch (const std::exception& error) {
        return TraceData{.ok = false, .error = error.what()};
    }
}

}  // namespace vexlorin::timeline_reader
