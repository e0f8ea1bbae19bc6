#include "report/timeline_reader.hpp"

#include "core/errors.hpp"
#include "core/json_text.hpp"
#include "core/pyvalue.hpp"
#include "core/text.hpp"

#include <fmt/format.h>
#include <zip.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>

namespace vexlorin::timeline_reader {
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
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ZipCloser>;

struct ZipFileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

std::string zip_message(zip_error_t* error) {
    std::string message = zip_error_strerror(error);
    zip_error_fini(error);
    return message;
}

// The member's bytes, or nullopt when it is missing or cannot be read whole.
std::optional<std::string> read_member(zip_t* archive, const std::string& name) {
    const zip_int64_t index = zip_name_locate(archive, name.c_str(), 0);
    if (index < 0) return std::nullopt;
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &stat) != 0) return std::nullopt;
    std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0));
    if (!file) return std::nullopt;
    std::string bytes;
    if ((stat.valid & ZIP_STAT_SIZE) != 0 && stat.size < (zip_uint64_t{1} << 30)) bytes.reserve(stat.size);
    char buffer[65536];
    for (;;) {
        const zip_int64_t got = zip_fread(file.get(), buffer, sizeof buffer);
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

std::vector<Json> _read_jsonl(zip_t* archive, const std::string& name) {
    std::vector<Json> objects;
    const std::optional<std::string> bytes = read_member(archive, name);
    if (!bytes) return objects;
    for (const std::string& raw : text::splitlines(text::decode_lossy(*bytes))) {
        const std::string line = text::strip(raw);
        if (line.empty()) continue;
        std::optional<Json> value = json_text::try_loads(line);
        if (value && value->is_object()) objects.push_back(std::move(*value));
    }
    return objects;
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

std::vector<ConsoleMessage> _parse_console(const std::vector<Json>& events) {
    std::vector<ConsoleMessage> messages;
    for (const Json& event : events) {
        if (!is_type(event, "console")) continue;
        std::string type = text_or_empty(json_text::get(event, "messageType"));
        if (type.empty()) type = "log";
        std::string message = text::strip(text::replace(text_or_empty(json_text::get(event, "text")), "%c", ""));
        if (text::length(message) > CONSOLE_TEXT_LIMIT) {
            message = text::slice(message, 0, static_cast<std::ptrdiff_t>(CONSOLE_TEXT_LIMIT)) + "…";
        }
        messages.push_back({std::move(type), std::move(message)});
    }
    return messages;
}

NetworkSummary _parse_network(const std::vector<Json>& snapshots) {
    NetworkSummary summary;
    for (const Json& event : snapshots) {
        if (!is_type(event, "resource-snapshot")) continue;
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
        if (!no_response && !is_error_status) continue;
        summary.failed.push_back(fmt::format("{} {} -> {}", text_or_empty(json_text::get(request, "method")),
                                             text_or_empty(json_text::get(request, "url")),
                                             no_response ? std::string("no response") : display_text(status)));
    }
    return summary;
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

std::vector<Frame> _build_frames(const std::vector<Json>& events) {
    std::vector<Frame> frames;
    for (const Json& event : events) {
        if (!is_type(event, "screencast-frame")) continue;
        std::string member = frame_member(event);
        const Json& timestamp = json_text::get(event, "timestamp");
        if (member.empty() || timestamp.is_null()) continue;
        const std::optional<double> at = real_number(timestamp);
        // A NaN time has no place on the timeline (and would break the ordering).
        if (!at || std::isnan(*at)) continue;
        frames.push_back({*at, std::move(member)});
    }
    std::stable_sort(frames.begin(), frames.end(),
                     [](const Frame& a, const Frame& b) { return a.timestamp < b.timestamp; });
    return frames;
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
    FrameCache(zip_t* archive, const std::vector<Frame>& timeline, int max_frames)
        : archive_(archive), timeline_(timeline), max_frames_(max_frames) {}

    // Index of the screenshot for `anchor` in frames(), or -1.
    int _frame_for(double anchor) {
        // The cap comes first: past it even an embedded frame is not handed out.
        if (static_cast<std::int64_t>(frames_.size()) >= max_frames_) return -1;
        const std::string* member = _nearest_frame(timeline_, anchor);
        if (member == nullptr || member->empty()) return -1;
        if (const auto known = index_.find(*member); known != index_.end()) return known->second;
        const std::optional<std::string> bytes = read_member(archive_, *member);
        if (!bytes) return -1;
        frames_.push_back(base64(*bytes));
        const int index = static_cast<int>(frames_.size() - 1);
        index_.emplace(*member, index);
        return index;
    }

    std::vector<std::string> take_frames() { return std::move(frames_); }
    const std::string& frame(int index) const { return frames_[static_cast<std::size_t>(index)]; }

private:
    zip_t* archive_;
    const std::vector<Frame>& timeline_;
    std::int64_t max_frames_;
    std::vector<std::string> frames_;
    std::unordered_map<std::string, int> index_;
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

TraceData _parse_open(zip_t* archive, int max_frames) {
    const std::vector<Json> events = _read_jsonl(archive, "trace.trace");
    if (events.empty()) return TraceData{.ok = false, .error = "trace.trace empty or missing"};
    TraceData data;
    data.network = _parse_network(_read_jsonl(archive, "trace.network"));
    data.console = _parse_console(events);
    const std::vector<Frame> timeline = _build_frames(events);

    std::unordered_map<std::string, Call> calls;
    std::vector<std::string> order;
    for (const Json& event : events) {
        const Json& id = json_text::get(event, "callId");
        if (is_empty_value(id)) continue;
        if (is_type(event, "before")) {
            const std::string key = call_key(id);
            calls[key].before = event;
            order.push_back(key);
        } else if (is_type(event, "after")) {
            calls[call_key(id)].after = event;
        } else if (is_type(event, "log")) {
            const std::string key = call_key(id);
            std::string message = text::strip(text_or_empty(json_text::get(event, "message")));
            if (!message.empty()) calls[key].log_lines.push_back(std::move(message));
        }
    }

    FrameCache cache(archive, timeline, max_frames);
    for (const std::string& key : order) {
        std::optional<TraceStep> step = build_step(calls.at(key), static_cast<int>(data.steps.size()), cache);
        if (step) data.steps.push_back(std::move(*step));
    }
    data.frames_b64 = cache.take_frames();
    return data;
}

TraceData parse_archive(Archive archive, int max_frames) {
    try {
        return _parse_open(archive.get(), max_frames);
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

TraceData parse_trace_zip(const std::filesystem::path& zip_path, int max_frames) {
    try {
        std::error_code ec;
        if (std::filesystem::is_directory(zip_path, ec)) {
            return TraceData{.ok = false, .error = fmt::format("{}: Is a directory", zip_path.string())};
        }
        int code = 0;
        Archive archive(zip_open(zip_path.c_str(), ZIP_RDONLY, &code));
        if (!archive) {
            zip_error_t error;
            zip_error_init_with_code(&error, code);
            return TraceData{.ok = false, .error = fmt::format("{}: {}", zip_path.string(), zip_message(&error))};
        }
        return parse_archive(std::move(archive), max_frames);
    } catch (const std::exception& error) {
        return TraceData{.ok = false, .error = error.what()};
    }
}

TraceData parse_trace_bytes(std::string_view bytes, int max_frames) {
    try {
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
        if (source == nullptr) return TraceData{.ok = false, .error = zip_message(&error)};
        Archive archive(zip_open_from_source(source, ZIP_RDONLY, &error));
        if (!archive) {
            zip_source_free(source);
            return TraceData{.ok = false, .error = zip_message(&error)};
        }
        zip_error_fini(&error);
        return parse_archive(std::move(archive), max_frames);
    } catch (const std::exception& error) {
        return TraceData{.ok = false, .error = error.what()};
    }
}

}  // namespace vexlorin::timeline_reader
