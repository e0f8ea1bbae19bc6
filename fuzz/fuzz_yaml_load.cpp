// Fuzzes config_io::load_yaml_text: any input either loads or raises InvalidInput, and what
// loads is written by dump_yaml and read back to the same value.
#include "core/config_io.hpp"
#include "core/errors.hpp"
#include "core/json_text.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    vexlorin::Json value;
    try {
        value = vexlorin::config_io::load_yaml_text(text, "<fuzz>", vexlorin::Json());
    } catch (const vexlorin::InvalidInput&) {
        return 0;
    }
    const std::string yaml = vexlorin::config_io::dump_yaml(value);
    const vexlorin::Json again = vexlorin::config_io::load_yaml_text(yaml, "<dump>", vexlorin::Json());
    const std::string before = vexlorin::json_text::dumps_line(value);
    const std::string after = vexlorin::json_text::dumps_line(again);
    if (before != after) {
        std::fprintf(stderr, "round trip changed the value\n%s\n%s\n%s\n", before.c_str(), yaml.c_str(),
                     after.c_str());
        std::abort();
    }
    return 0;
}
