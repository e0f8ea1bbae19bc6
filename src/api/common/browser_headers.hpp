#pragma once

#include <string_view>

// Request headers that a browser sets on its own for every request. A test client replaying
// them gets replies it cannot read (Accept-Encoding: br, zstd) or claims to be a browser it is not.
namespace vexlorin::browser_headers {

// Whether header `name` (any case, surrounding blanks ignored) is Accept-Encoding, a client
// hint (sec-ch-ua*) or a fetch metadata header (sec-fetch-*).
bool is_browser_controlled_header(std::string_view name);

// Whether header `name` with `value` is one a browser sends when it loads a page: an Accept that
// asks for text/html, Cache-Control, Pragma, Referer, Origin or Upgrade-Insecure-Requests. A test
// client that replays them gets the HTML page where it wants JSON.
bool is_navigation_header(std::string_view name, std::string_view value);

}  // namespace vexlorin::browser_headers
