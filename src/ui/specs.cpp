/*
 * Reads a Markdown feature spec into a FeatureSpec and renders one back as a short digest. The
 * text is split into lines once, then the title, the overview, the FR items and the UC items are
 * taken from it in separate passes that share no state. item_re ties the passes together: it marks
 * where an item begins and also where an overview or an item's continuation text must stop.
 */
#include "ui/specs.hpp"

#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"

#include <fmt/format.h>

namespace vexlorin::specs {
namespace fs = std::filesystem;
namespace {

using Lines = std::vector<std::string>;

// Case matters and at least three digits are needed: "FR-AUTH-001" matches, while "fr-auth-001",
// "FR-AUTH-01" and "FR-AUTH-001a" do not.
const regex::Regex& item_re() {
    static const regex::Regex re(R"(\b(?P<kind>FR|UC)-(?P<domain>[A-Z0-9]+)-(?P<num>\d{3,})\b)");
    return re;
}

// A gathered line: leading hyphens and spaces dropped, then trimmed.
std::string unbulleted(std::string_view trimmed) { return text::strip(text::lstrip(trimmed, "- ")); }

// The first heading of any level gives the title, so "## Login" yields "Login". The fallback is
// reached when no line starts with '#'.
std::string _line_title(const Lines& lines) {
    for (const std::string& line : lines) {
        const std::string trimmed = text::strip(line);
        if (trimmed.starts_with('#')) return text::strip(text::lstrip(trimmed, "#"));
    }
    return "feature";
}

std::string _overview(const Lines& lines) {
    Lines gathered;
    for (const std::string& line : lines) {
        const std::string trimmed = text::strip(line);
        // Blank lines before the first paragraph are skipped; the first one after it ends the
        // overview.
        if (trimmed.empty()) {
            if (!gathered.empty()) break;
            continue;
        }
        // Tested before the item pattern, so a heading that mentions an id is passed over and does
        // not end the overview.
        if (trimmed.starts_with('#')) continue;
        if (item_re().found_in(trimmed)) break;
        gathered.push_back(unbulleted(trimmed));
    }
    return text::strip(text::join(gathered, "\n"));
}

std::vector<SpecItem> _items(const Lines& lines, std::string_view kind) {
    std::vector<SpecItem> items;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The first id on a line decides its kind: "FR-A-001 see UC-A-001" is an FR item and gives
        // no UC item.
        auto match = item_re().search(lines[i]);
        if (!match || match->group_or_empty("kind") != kind) continue;
        std::string item_text =
            text::strip(std::string_view(lines[i]).substr(static_cast<std::size_t>(match->end())), " :-\t");
        // An id alone on its line takes its text from the lines below, up to a blank line after
        // some text, a heading or the next id. `i` need not move past them, since none of the
        // lines taken holds an id.
        if (item_text.empty()) {
            Lines parts;
            for (std::size_t j = i + 1; j < lines.size(); ++j) {
                const std::string trimmed = text::strip(lines[j]);
                if (trimmed.empty()) {
                    if (!parts.empty()) break;
                    continue;
                }
                if (item_re().found_in(trimmed) || trimmed.starts_with('#')) break;
                parts.push_back(unbulleted(trimmed));
            }
            item_text = text::join(parts, " ");
        }
        items.push_back({match->str(), item_text.empty() ? match->str() : item_text});
    }
    return items;
}

}  // namespace

FeatureSpec parse_feature_spec(const fs::path& path) {
    const std::string bytes = files::read_bytes(path);
    if (!text::is_valid_utf8(bytes)) throw InvalidInput(fmt::format("{}: invalid UTF-8", path.string()));
    return parse_feature_spec_text(bytes, path);
}

FeatureSpec parse_feature_spec_text(std::string_view spec_text, const std::optional<fs::path>& path) {
    const Lines lines = text::splitlines(spec_text);
    return {path, _line_title(lines), _overview(lines), _items(lines, "FR"), _items(lines, "UC")};
}

std::string render_intent_markdown(const FeatureSpec& spec) {
    Lines lines = {"# " + spec.title, "", "## Overview", spec.overview.empty() ? "(not provided)" : spec.overview, "",
                   "## Functional Requirements"};
    // An item parsed without text carries its key as text, so it prints as "- FR-AUTH-001:
    // FR-AUTH-001".
    for (const SpecItem& item : spec.requirements) lines.push_back(fmt::format("- {}: {}", item.key, item.text));
    lines.push_back("");
    lines.push_back("## Acceptance Criteria");
    for (const SpecItem& item : spec.acceptance) lines.push_back(fmt::format("- {}: {}", item.key, item.text));
    return text::rstrip(text::join(lines, "\n")) + "\n";
}

}  // namespace vexlorin::specs
