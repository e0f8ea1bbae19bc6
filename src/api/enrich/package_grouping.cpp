#include "api/enrich/package_grouping.hpp"

#include <algorithm>
#include <cstddef>

#include <fmt/format.h>

#include "api/common/route_text.hpp"
#include "core/text.hpp"

#include <map>
#include <string_view>

namespace vexlorin::package_grouping {

namespace {

// Package segments that name a layer of the code, not a business module.
constexpr std::string_view LAYER_WORDS[] = {"controller", "controllers", "web",    "rest",
                                            "api",        "modules",     "module", "impl"};

// `segment` as a lower-case piece of a Python name; "" when nothing is left.
std::string module_name_of(std::string_view segment) {
    return text::ascii_lower(route_text::python_name_part(segment, ""));
}

}  // namespace

std::string longest_common_package_prefix(const std::vector<std::optional<std::string>>& packages) {
    std::vector<std::vector<std::string>> split;
    for (const auto& package : packages) {
        if (package && !package->empty()) split.push_back(text::split(*package, "."));
    }
    if (split.size() < 2) return "";
    // The longest prefix that at least 90% of the packages share, so that one stray controller
    // outside the project's module tree cannot shorten it.
    const std::size_t needed = (split.size() * 9 + 9) / 10;
    std::vector<const std::vector<std::string>*> sharing;
    for (const auto& segments : split) sharing.push_back(&segments);
    std::size_t common = 0;
    for (;; ++common) {
        std::map<std::string_view, std::size_t> counts;
        for (const auto* segments : sharing) {
            if (segments->size() > common) ++counts[(*segments)[common]];
        }
        const auto best = std::max_element(counts.begin(), counts.end(),
                                           [](const auto& a, const auto& b) { return a.second < b.second; });
        if (best == counts.end() || best->second < needed) break;
        const std::string_view segment = best->first;
        std::erase_if(sharing, [&](const auto* segments) {
            return segments->size() <= common || (*segments)[common] != segment;
        });
    }
    // A prefix that is some package whole leaves that package without a module.
    const bool consumes_one = std::any_of(sharing.begin(), sharing.end(),
                                          [&](const auto* segments) { return segments->size() == common; });
    if (common == 0 || consumes_one) return "";
    std::string prefix;
    for (std::size_t i = 0; i < common; ++i) prefix += (*sharing.front())[i] + ".";
    return prefix;
}

std::optional<std::string> infer_module_from_package(const std::optional<std::string>& package,
                                                     const std::optional<std::string>& common_prefix) {
    // Without a common prefix, or outside it, the packages name no module of the project.
    if (!package || package->empty() || !common_prefix || common_prefix->empty()) return std::nullopt;
    std::string_view rest = *package;
    if (!rest.starts_with(*common_prefix)) return std::nullopt;
    rest.remove_prefix(common_prefix->size());
    // The first segment that names a module: layer words are passed over.
    for (const auto& segment : text::split(rest, ".")) {
        if (segment.empty()) continue;
        std::string name = module_name_of(segment);
        if (name.empty()) return std::nullopt;
        if (std::find(std::begin(LAYER_WORDS), std::end(LAYER_WORDS), name) != std::end(LAYER_WORDS)) continue;
        // The folder of the cases and tests, as convert names it ("pass" -> "pass_").
        return route_text::python_module_name(name, name);
    }
    return std::nullopt;
}

std::optional<std::string> unshared_packages_warning(const std::vector<std::optional<std::string>>& packages,
                                                     std::string_view common_prefix) {
    if (!common_prefix.empty()) return std::nullopt;
    std::vector<std::string> distinct;
    for (const auto& package : packages) {
        if (!package || package->empty()) continue;
        if (std::find(distinct.begin(), distinct.end(), *package) == distinct.end()) distinct.push_back(*package);
    }
    if (distinct.size() < 2) return std::nullopt;
    std::sort(distinct.begin(), distinct.end());  // the walk's order is the file system's
    const std::string first = text::split(distinct.front(), ".").front();
    const bool first_segments_differ = std::any_of(distinct.begin(), distinct.end(), [&](const std::string& p) {
        return text::split(p, ".").front() != first;
    });
    if (!first_segments_differ) return std::nullopt;
    std::vector<std::string> shown(distinct.begin(), distinct.begin() + std::min<std::ptrdiff_t>(3, std::ssize(distinct)));
    return fmt::format("controller packages share no common prefix ({}{}): module names kept as recorded",
                       text::join(shown, ", "), distinct.size() > 3 ? ", \u2026" : "");
}

}  // namespace vexlorin::package_grouping
