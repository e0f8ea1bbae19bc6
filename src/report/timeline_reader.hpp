#pragma once

#include "core/json_fwd.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// Reads a browser trace archive (Playwright trace.zip) into a step timeline ready to render.
namespace vexlorin::timeline_reader {

// One user-visible action of the test.
struct TraceStep {
    int index = 0;
    std::string api_name{};
    std::string label{};
    std::string target{};
    std::string value{};
    std::int64_t duration_ms = 0;
    bool ok = true;
    std::string error{};
    std::vector<std::string> log_lines{};
    std::string screenshot_b64{};  // the same text as frames_b64[screenshot_idx]
    int screenshot_idx = -1;
};

struct ConsoleMessage {
    std::string type{};
    std::string text{};
};

struct NetworkSummary {
    std::int64_t total = 0;
    std::vector<std::string> failed{};  // "GET <url> -> 404", "GET <url> -> no response"
};

struct TraceData {
    std::vector<TraceStep> steps{};
    std::vector<ConsoleMessage> console{};
    NetworkSummary network{};
    std::vector<std::string> frames_b64{};  // each embedded screenshot once, in order of first use
    bool ok = true;
    std::string error{};
    // One line per read cap that was hit, naming the cap (page text).
    std::vector<std::string> warnings{};

    // The console messages whose type is exactly "error".
    std::vector<ConsoleMessage> console_errors() const;
};

inline constexpr int DEFAULT_MAX_FRAMES = 40;

// How much of an archive is read. The trace members are read line by line, never whole; what
// lies past a cap is left out, and the result's warnings name the cap.
struct ReadCaps {
    // Inflated bytes of "trace.trace" and "trace.network" together.
    std::uint64_t max_trace_bytes = std::uint64_t{256} << 20;
    // One line of either; a longer line is skipped.
    std::uint64_t max_line_bytes = std::uint64_t{8} << 20;
    // One screenshot; a larger one is not embedded.
    std::uint64_t max_frame_bytes = std::uint64_t{1} << 20;
    // Steps kept; the calls after them are counted, not kept.
    std::size_t max_steps = 2000;
    // Console messages and failed requests kept, each.
    std::size_t max_entries = 1000;
    // One text read from a call (a parameter, an error, a log line), in code points; longer ones
    // are cut with "…".
    std::size_t max_text_chars = 2000;
    // Log lines kept per step.
    std::size_t max_log_lines = 50;
};

// Reads the archive at `zip_path`, embedding at most `max_frames` distinct screenshots, within
// `caps`. Never throws: an unusable archive gives `ok` false and the reason in `error`.
TraceData parse_trace_zip(const std::filesystem::path& zip_path, int max_frames = DEFAULT_MAX_FRAMES,
                          const ReadCaps& caps = {});
// The same for an archive held in memory.
TraceData parse_trace_bytes(std::string_view archive, int max_frames = DEFAULT_MAX_FRAMES,
                            const ReadCaps& caps = {});

// Label, readable target and value of one recorded call.
struct StepWording {
    std::string label{};
    std::string target{};
    std::string value{};
};

// The wording of a call of `method` with `params` (anything but a mapping counts as empty).
StepWording _humanize(std::string_view method, const Json& params);
// `internal:role=button[name="保存"i] >> nth=0` as `role=button "保存" #0`.
std::string _humanize_selector(std::string_view selector);
// The expected value of an expect call's `params`.
std::string _expected_text(const Json& params);
// The error message of a call's completion event `after`; "" when it has none.
std::string _extract_error(const Json& after);

// How a decoded value reads on the page: Python's str() (None, True, ['a', 'b'], 2.0).
std::string display_text(const Json& value);
// Missing, null, false, zero, "", [] and {} are empty.
bool is_empty_value(const Json& value);

}  // namespace vexlorin::timeline_reader
