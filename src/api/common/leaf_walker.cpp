#include "api/common/leaf_walker.hpp"

#include "core/json_text.hpp"
#include "core/text.hpp"

#include <array>
#include <charconv>
#include <iterator>

namespace vexlorin::leaf_walker {
namespace {

bool is_container(const Json& value) { return value.is_object() || value.is_array(); }

// A container still being walked: its next member, and the length of its own path in the
// shared path buffer.
struct Frame {
    const Json* node;
    Json::const_iterator next;
    std::size_t path_size;
    int depth;
    std::size_t index = 0;
};

}  // namespace

// Walks with an explicit stack and one path buffer, so deep nesting costs neither call stack
// nor a copy of the path per level.
std::vector<LeafEntry> flatten_json(const Json& obj, std::string_view prefix, int max_depth) {
    std::vector<LeafEntry> out;
    if (max_depth <= 0) return out;
    if (!is_container(obj)) {
        if (!prefix.empty()) out.push_back({std::string(prefix), obj});
        return out;
    }
    std::string path(prefix);
    std::vector<Frame> stack;
    stack.push_back({&obj, obj.cbegin(), path.size(), max_depth});
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.node->cend()) {
            stack.pop_back();
            continue;
        }
        path.resize(top.path_size);
        if (top.node->is_object()) {
            if (!path.empty()) path += '.';
            path += top.next.key();
        } else {
            char digits[24];
            const auto end = std::to_chars(std::begin(digits), std::end(digits), top.index).ptr;
            path += '[';
            path.append(digits, end);
            path += ']';
        }
        const Json& child = *top.next;
        ++top.next;
        ++top.index;
        const int child_depth = top.depth - 1;
        if (!is_container(child)) {
            out.push_back({path, child});
        } else if (child_depth > 0) {
            stack.push_back({&child, child.cbegin(), path.size(), child_depth});
        }
    }
    return out;
}

bool is_trivial(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
        case Json::value_t::boolean:
            return true;
        case Json::value_t::number_integer: {
            const auto v = value.get<std::int64_t>();
            return v == 0 || v == 1 || v == -1;
        }
        case Json::value_t::number_unsigned: {
            const auto v = value.get<std::uint64_t>();
            return v == 0 || v == 1;
        }
        case Json::value_t::number_float: {
            const double v = value.get<double>();
            return v == 0.0 || v == 1.0 || v == -1.0;
        }
        case Json::value_t::string: {
            static constexpr std::array<std::string_view, 8> trivial_texts{
                "true", "false", "null", "success", "ok", "error", "0", "1"};
            const auto& s = value.get_ref<const std::string&>();
            // Five bytes always hold at least two code points.
            if (s.size() < 5 && text::length(s) < 2) return true;
            for (auto t : trivial_texts) {
                if (s == t) return true;
            }
            return false;
        }
        default:
            return false;
    }
}

std::string leaf_name(std::string_view json_path) {
    // Segments between full stops, last first; each cut before its first "[".
    std::size_t end = json_path.size();
    for (;;) {
        const std::size_t dot = end == 0 ? std::string_view::npos : json_path.rfind('.', end - 1);
        const std::size_t start = dot == std::string_view::npos ? 0 : dot + 1;
        std::string_view segment = json_path.substr(start, end - start);
        segment = segment.substr(0, segment.find('['));
        if (!segment.empty()) return std::string(segment);
        if (dot == std::string_view::npos) return std::string(json_path);
        end = dot;
    }
}

}  // namespace vexlorin::leaf_walker
