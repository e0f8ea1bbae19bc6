#pragma once

#include <string_view>

// Request headers that a browser sets on its own for every request. A test client replaying
// them gets replies it cannot read (Accept-Encoding: br, zstd) or claims to be a browser it is not.
namespace vexlorin::browser_headers {

// Whether header `name` (any case, surrounding blanks ignored) is Accept-Encoding, a client
// hint (sec-ch-ua*) or a fetch metadata header (sec-fetch-*).
bool is_browser_controlled_header(std::string_view name);

}  // namespace vexlorin::browser_headers
