// Fuzzes the token-level reading of Python source: no input may crash it, and every name it
// lists is a Python identifier.
#include "core/pysource.hpp"
#include "core/text.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view source(reinterpret_cast<const char*>(data), size);
    const auto names = vexlorin::pysource::function_names(source);
    if (names) {
        for (const auto& name : *names) {
            if (!vexlorin::text::isidentifier(name)) std::abort();
        }
    }
    return 0;
}
