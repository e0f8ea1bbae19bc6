// Fuzzes timeline_reader::parse_trace_bytes under small read caps: any bytes give a result, never
// an exception or a crash; a failed read carries a reason, every step's screenshot is one of the
// frames, and no frame is larger than its cap.
#include "report/timeline_reader.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    constexpr vexlorin::timeline_reader::ReadCaps caps{
        .max_trace_bytes = 1 << 20, .max_line_bytes = 64 << 10, .max_frame_bytes = 16 << 10};
    const vexlorin::timeline_reader::TraceData result = vexlorin::timeline_reader::parse_trace_bytes(bytes, 3, caps);
    if (!result.ok && result.error.empty()) std::abort();
    if (result.frames_b64.size() > 3) std::abort();
    for (const auto& frame : result.frames_b64) {
        if (frame.size() > (caps.max_frame_bytes + 2) / 3 * 4) std::abort();
    }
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
