// Fuzzes json_text::loads: any input either loads or raises InvalidInput, and what loads
// survives a dumps/loads round trip unchanged.
#include "core/errors.hpp"
#include "core/json_text.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    vexlorin::Json value;
    try {
        value = vexlorin::json_text::loads(text);
    } catch (const vexlorin::InvalidInput&) {
        return 0;
    }
    const std::string once = vexlorin::json_text::dumps_line(value);
    const std::string twice = vexlorin::json_text::dumps_line(vexlorin::json_text::loads(once));
    if (once != twice) std::abort();
    return 0;
}
