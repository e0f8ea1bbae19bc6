#include "api/common/browser_headers.hpp"

#include "core/text.hpp"

namespace vexlorin::browser_headers {

bool is_browser_controlled_header(std::string_view name) {
    const std::string lowered = text::lower(text::strip(name));
    return lowered == "accept-encoding" || text::starts_with(lowered, "sec-ch-ua") ||
           text::starts_with(lowered, "sec-fetch-");
}

}  // namespace vexlorin::browser_headers
