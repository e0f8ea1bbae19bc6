/*
 * Derives a module name from a Java package. The dotted prefix shared by a set of packages is
 * computed once, then removed from a single package, and the first segment left over is normalised
 * into a lower-case name.
 */
#include "api/analyzer/backend_enrich/package_grouping.hpp"

#include <algorithm>
#include <cstddef>

#include "api/common/route_text.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"

namespace vexlorin::package_grouping {

namespace {

const regex::Regex& underscore_runs() {
    static const regex::Regex re("_+");
    return re;
}

}  // namespace

// Compares whole segments: `com.acme.order.api` and `com.acme.user.api` give `com.acme.`. Fewer
// than two non-empty packages give an empty prefix, as there is nothing to compare.
std::string longest_common_package_prefix(const std::vector<std::optional<std::string>>& packages) {
    std::vector<std::vector<std::string>> split;
    for (const auto& package : packages) {
        if (package && !package->empty()) split.push_back(text::split(*package, "."));
    }
    if (split.size() < 2) return "";
    std::size_t shortest = split.front().size();
    for (const auto& segments : split) shortest = std::min(shortest, segments.size());
    std::size_t common = 0;
    while (common < shortest &&
           std::all_of(split.begin(), split.end(),
                       [&](const auto& segments) { return segments[common] == split.front()[common]; })) {
        ++common;
    }
    // A prefix that is some package whole leaves that package without a module.
    if (common == 0 || common == shortest) return "";
    std::string prefix;
    for (std::size_t i = 0; i < common; ++i) prefix += split.front()[i] + ".";
    return prefix;
}

std::optional<std::string> infer_module_from_package(const std::optional<std::string>& package,
                                                     const std::optional<std::string>& common_prefix) {
    if (!package || package->empty()) return std::nullopt;
    std::string_view rest = *package;
    // The prefix ends in a dot, so it can only be removed at a segment boundary.
    if (common_prefix && !common_prefix->empty() && rest.starts_with(*common_prefix)) {
        rest.remove_prefix(common_prefix->size());
    }
    std::optional<std::string> first;
    for (auto& segment : text::split(rest, ".")) {
        if (!segment.empty()) {
            first = std::move(segment);
            break;
        }
    }
    if (!first) return std::nullopt;
    std::string name = route_text::_unsafe_filename_chars().sub("_", *first);
    // Outer underscores go first, then inner runs shrink: `_Order__Api_` ends as `order_api`. A
    // name made only of underscores becomes empty and yields nullopt.
    name = underscore_runs().sub("_", text::strip(name, "_"));
    name = text::ascii_lower(name);
    if (name.empty()) return std::nullopt;
    return name;
}

}  // namespace vexlorin::package_grouping
