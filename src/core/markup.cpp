/*
 * Escapes text for HTML in a single pass over its bytes, so the ampersands it writes are not
 * escaped again.
 */
#include "core/markup.hpp"

namespace vexlorin::markup {

std::string html_escape(std::string_view s, bool quote) {
    std::string out;
    out.reserve(s.size() + s.size() / 8);
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"':
                // With quote false both quote characters stay raw, which suits element text but
                // not quoted attribute values.
                if (quote) out += "&quot;"; else out += c;
                break;
            case '\'':
                if (quote) out += "&#x27;"; else out += c;
                break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace vexlorin::markup
