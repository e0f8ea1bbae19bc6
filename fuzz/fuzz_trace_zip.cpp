// Fuzzes timeline_reader::parse_trace_bytes: any bytes give a result, never an exception or a
// crash; a failed read carries a reason, and every step's screenshot is one of the frames.
#include "report/timeline_reader.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const vexlorin::timeline_reader::TraceData result = vexlorin::timeline_reader::parse_trace_bytes(bytes, 3);
    if (!result.ok && result.error.empty()) std::abort();
    if (result.frames_b64.size() > 3) std::abort();
    for (const auto& step : result.steps) {
        if (step.duration_ms < 0) std::abort();
        if (step.screenshot_idx >= 0 &&
            (static_cast<std::size_t>(step.screenshot_idx) >= result.frames_b64.size() ||
             result.frames_b64[static_cast<std::size_t>(step.screenshot_idx)] != step.screenshot_b64)) {
            std::abort();
        }
    }
    return 0;
}
