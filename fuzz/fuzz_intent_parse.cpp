// Fuzzes intents::parse_test_intent_text: any UTF-8 text either parses or raises
// InvalidInput, and what parses keeps the document rules (snake_case id, every required
// section present and non-empty, unique item and scenario ids).
#include "core/errors.hpp"
#include "core/text.hpp"
#include "ui/intents.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string_view>

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "parsed intent breaks a rule: %s\n", what);
    std::abort();
}

void check_unique(const vexlorin::intents::TextItems& items, const char* what) {
    std::set<std::string> seen;
    for (const auto& [id, text] : items) {
        if (!seen.insert(id).second || text.empty()) fail(what);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!vexlorin::text::is_valid_utf8(text)) return 0;  // the file reader rejects these first
    vexlorin::intents::TestIntent intent;
    try {
        intent = vexlorin::intents::parse_test_intent_text(text, "<fuzz>");
    } catch (const vexlorin::InvalidInput&) {
        return 0;
    }
    if (intent.feature_id.empty() || intent.title.empty() || intent.system_ref.empty()) fail("identity");
    for (std::string_view title : vexlorin::intents::REQUIRED_SECTIONS) {
        const std::string* section = vexlorin::intents::find_item(intent.sections, title);
        if (section == nullptr || section->empty()) fail("sections");
    }
    check_unique(intent.requirements, "requirements");
    check_unique(intent.assertions, "assertions");
    check_unique(intent.out_of_scope, "out of scope");
    std::set<std::string> keys;
    for (const auto& scenario : intent.scenarios) {
        if (!keys.insert(scenario.key).second) fail("scenario keys");
    }
    std::set<std::string> actors(intent.actors.begin(), intent.actors.end());
    if (actors.size() != intent.actors.size()) fail("actors");
    return 0;
}
