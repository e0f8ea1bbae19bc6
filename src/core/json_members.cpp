/*
 * Looks up members whatever the document's shape, returning a reference into `doc` or to a static
 * fallback, so the result must not outlive `doc`.
 */
#include "core/json_members.hpp"

namespace vexlorin::json_members {

const Json& member_or_null(const Json& doc, std::string_view key) {
    static const Json NONE = nullptr;
    if (!doc.is_object()) return NONE;
    const auto it = doc.find(key);
    return it == doc.end() ? NONE : *it;
}

const Json& list_member(const Json& doc, std::string_view key) {
    static const Json EMPTY = Json::array();
    const Json& value = member_or_null(doc, key);
    return value.is_array() ? value : EMPTY;
}

}  // namespace vexlorin::json_members
