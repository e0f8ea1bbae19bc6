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

namespace detail {
// A container still being walked: its next member, and the length of its own path in the
// shared path buffer.
struct Frame {
    const Json* node;
    Json::const_iterator next;
    std::size_t path_size;
    int depth;
    std::size_t index = 0;
};
void append_index(std::string& path, std::size_t index);
}  // namespace detail

// Calls `visit(path, leaf)` for each leaf of `obj` that flatten_json gives, in its order, with
// the path as a view valid during the call and the leaf in place.
template <typename Visit>
void for_each_leaf(const Json& obj, Visit&& visit, std::string_view prefix = "", int max_depth = 6) {
    if (max_depth <= 0) return;
    const auto is_container = [](const Json& value) { return value.is_object() || value.is_array(); };
    if (!is_container(obj)) {
        if (!prefix.empty()) visit(prefix, obj);
        return;
    }
    // An explicit stack and one path buffer: deep nesting costs neither call stack nor a copy
    // of the path per level.
    std::string path(prefix);
    std::vector<detail::Frame> stack;
    stack.push_back({&obj, obj.cbegin(), path.size(), max_depth});
    while (!stack.empty()) {
        detail::Frame& top = stack.back();
        if (top.next == top.node->cend()) {
            stack.pop_back();
            continue;
        }
        path.resize(top.path_size);
        if (top.node->is_object()) {
            if (!path.empty()) path += '.';
            path += top.next.key();
        } else {
            detail::append_index(path, top.index);
        }
        const Json& child = *top.next;
        ++top.next;
        ++top.index;
        const int child_depth = top.depth - 1;
        if (!is_container(child)) {
            visit(std::string_view(path), child);
        } else if (child_depth > 0) {
            stack.push_back({&child, child.cbegin(), path.size(), child_depth});
        }
    }
}

// The leaves of `obj`, depth first in document order, each at most `max_depth` steps below
// `prefix`; empty containers give nothing, and a bare leaf needs a non-empty `prefix`.
std::vector<LeafEntry> flatten_json(const Json& obj, std::string_view prefix = "",
                                    int max_depth = 6);
// True for values too common to be evidence: 0, 1, -1, booleans, null, "true", "false",
// "null", "success", "ok", "error", "0", "1", and every text shorter than two characters.
bool is_trivial(const Json& value);
// The value at the dotted path `path` in `doc`, or nullptr when there is none: each piece
// between dots (an empty one too) names a mapping's member, or, as ASCII decimal digits, a
// list's item; any other step ends the walk. The one reader of code, data and token paths.
const Json* value_at_path(const Json& doc, std::string_view path);
// Sets the value value_at_path finds in `doc` to `value`; false, `doc` unchanged, when there is none.
bool set_at_path(Json& doc, std::string_view path, Json value);
// The field name at the end of `json_path` ("data.items[0].name" -> "name").
std::string leaf_name(std::string_view json_path);
// The same name as a view into `json_path`.
std::string_view leaf_name_view(std::string_view json_path);
// Whether the leaf of `json_path` names a record id or a list of them: id or ids in any case,
// or ending in "_id", "-id", "Id" (and their plurals): flow_id, userId, items[0].deptIds.
bool names_an_id(std::string_view json_path);

}  // namespace vexlorin::leaf_walker
