#pragma once

#include <string>
#include <string_view>

namespace vexlorin::markup {

// html.escape(s, quote): & < > and, with `quote`, " as &quot; and ' as &#x27;.
std::string html_escape(std::string_view s, bool quote = true);

}  // namespace vexlorin::markup
