// Fuzzes specs::parse_feature_spec_text and render_intent_markdown: any UTF-8 text parses
// without an error, every item has a text, and the digest ends with exactly one line break.
#include "core/text.hpp"
#include "ui/specs.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!vexlorin::text::is_valid_utf8(text)) return 0;  // the file reader rejects these
    const vexlorin::specs::FeatureSpec spec = vexlorin::specs::parse_feature_spec_text(text);
    for (const auto* items : {&spec.requirements, &spec.acceptance}) {
        for (const auto& item : *items) {
            if (item.key.empty() || item.text.empty()) {
                std::fprintf(stderr, "item without key or text\n");
                std::abort();
            }
        }
    }
    const std::string digest = vexlorin::specs::render_intent_markdown(spec);
    if (digest.size() < 2 || digest.back() != '\n' || digest[digest.size() - 2] == '\n') {
        std::fprintf(stderr, "digest does not end with exactly one line break\n");
        std::abort();
    }
    return 0;
}
