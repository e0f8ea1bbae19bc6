#pragma once

#include "core/json_text.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace vexlorin::leaf_walker {

// One leaf (text, number, truth value or null) and where it sits: "data.items[0].name".
struct LeafEntry {
    std::string path;
    Json value;
};

// The leaves of `obj`, depth first in document order, each at most `max_depth` steps below
// `prefix`; empty containers give nothing, and a bare leaf needs a non-empty `prefix`.
std::vector<LeafEntry> flatten_json(const Json& obj, std::string_view prefix = "",
                                    int max_depth = 6);
// True for values too common to be evidence: 0, 1, -1, booleans, null, "true", "false",
// "null", "success", "ok", "error", "0", "1", and every text shorter than two characters.
bool is_trivial(const Json& value);
// The field name at the end of `json_path` ("data.items[0].name" -> "name").
std::string leaf_name(std::string_view json_path);

}  // namespace vexlorin::leaf_walker
