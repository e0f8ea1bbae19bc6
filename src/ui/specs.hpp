#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Feature specs: Markdown documents with a title, an overview and FR / UC items, read
// tolerantly and rendered as a short intent digest.
namespace vexlorin::specs {

struct SpecItem {
    std::string key;   // e.g. FR-AUTH-001
    std::string text;  // never empty: falls back to the key
    bool operator==(const SpecItem&) const = default;
};

struct FeatureSpec {
    std::optional<std::filesystem::path> path;
    std::string title;
    std::string overview;
    std::vector<SpecItem> requirements;  // FR items in document order
    std::vector<SpecItem> acceptance;    // UC items in document order
    bool operator==(const FeatureSpec&) const = default;
};

// Reads a spec file as strict UTF-8 (a byte-order mark stays in the text). Throws FileError,
// or InvalidInput for bytes that are not UTF-8.
FeatureSpec parse_feature_spec(const std::filesystem::path& path);
// Parses spec text; never fails on content.
FeatureSpec parse_feature_spec_text(std::string_view text,
                                    const std::optional<std::filesystem::path>& path = std::nullopt);
// The intent digest of `spec`, ending with exactly one line break.
std::string render_intent_markdown(const FeatureSpec& spec);

}  // namespace vexlorin::specs
