#pragma once

#include "core/json_text.hpp"

#include <string_view>

// Tolerant reads of members of a parsed document of unknown shape.
namespace vexlorin::json_members {

// The member `key` of `doc`; a null value when `doc` is not a mapping or lacks it.
const Json& member_or_null(const Json& doc, std::string_view key);
// The list member `key` of `doc`; an empty list when it is missing or not a list.
const Json& list_member(const Json& doc, std::string_view key);

}  // namespace vexlorin::json_members
