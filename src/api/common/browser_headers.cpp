/*
 * Sorts request headers with two independent tests; both strip and lower-case the name before
 * comparing, so the names listed here must be in lower case.
 */
#include "api/common/browser_headers.hpp"

#include "core/text.hpp"

#include <array>

namespace vexlorin::browser_headers {
namespace {

constexpr std::array<std::string_view, 5> NAVIGATION_HEADERS = {"cache-control", "pragma", "referer", "origin",
                                                                 "upgrade-insecure-requests"};

}  // namespace

bool is_browser_controlled_header(std::string_view name) {
    const std::string lowered = text::lower(text::strip(name));
    return lowered == "accept-encoding" || text::starts_with(lowered, "sec-ch-ua") ||
           text::starts_with(lowered, "sec-fetch-");
}

bool is_navigation_header(std::string_view name, std::string_view value) {
    const std::string lowered = text::lower(text::strip(name));
    if (lowered == "accept") return text::contains(text::lower(value), "text/html");
    return text::is_one_of(std::string_view(lowered), NAVIGATION_HEADERS);
}

}  // namespace vexlorin::browser_headers
