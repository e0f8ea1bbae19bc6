/*
 * Reads, replaces and lists values inside a JSON document by textual path, and judges leaves by
 * value or by field name. Two path forms are in use: value_at_path and set_at_path write a list
 * step as a dotted piece, "items.0", while append_index builds the bracketed "items[0]" that
 * flatten_json returns and leaf_name_view takes apart.
 */
#include "api/common/leaf_walker.hpp"

#include "core/json_text.hpp"
#include "core/text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <iterator>
#include <optional>
#include <utility>

namespace vexlorin::leaf_walker {
void detail::append_index(std::string& path, std::size_t index) {
    // The largest 64-bit index has 20 digits, so to_chars fits and its error code needs no check.
    char digits[24];
    const auto end = std::to_chars(std::begin(digits), std::end(digits), index).ptr;
    path += '[';
    path.append(digits, end);
    path += ']';
}

namespace {

// A list index written in ASCII decimal digits (at most nine), or nullopt.
std::optional<std::size_t> list_index(std::string_view piece) {
    // Nine digits reach at most 999999999, which fits a 32-bit size_t, so the sum below cannot
    // overflow. Leading zeros are accepted: "007" is 7.
    if (piece.empty() || piece.size() > 9) return std::nullopt;
    std::size_t index = 0;
    for (const char c : piece) {
        if (c < '0' || c > '9') return std::nullopt;
        index = index * 10 + static_cast<std::size_t>(c - '0');
    }
    return index;
}

}  // namespace

const Json* value_at_path(const Json& doc, std::string_view path) {
    const Json* value = &doc;
    // The `<=` lets a trailing dot yield a last, empty piece, and makes an empty path look up the
    // member named "" rather than return `doc`. For "a.b" `start` goes 0, 2, 4 and the loop ends
    // past size 3.
    for (std::size_t start = 0; start <= path.size();) {
        const std::size_t dot = std::min(path.find('.', start), path.size());
        const std::string_view piece = path.substr(start, dot - start);
        start = dot + 1;
        if (value->is_object()) {
            const auto it = value->find(piece);
            if (it == value->end()) return nullptr;
            value = &*it;
        } else if (const std::optional<std::size_t> index = list_index(piece);
                   value->is_array() && index && *index < value->size()) {
            value = &(*value)[*index];
        } else {
            return nullptr;
        }
    }
    return value;
}

// Replaces an existing value only; missing members and list items are not created.
bool set_at_path(Json& doc, std::string_view path, Json value) {
    // The one reader finds the place; it points into `doc`, which the caller may change.
    Json* place = const_cast<Json*>(value_at_path(std::as_const(doc), path));
    if (place == nullptr) return false;
    *place = std::move(value);
    return true;
}

std::vector<LeafEntry> flatten_json(const Json& obj, std::string_view prefix, int max_depth) {
    std::vector<LeafEntry> out;
    // Copies both path and leaf, as the path view is valid only during the call.
    for_each_leaf(obj, [&](std::string_view path, const Json& leaf) { out.push_back({std::string(path), leaf}); },
                  prefix, max_depth);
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
        // Non-negative integers may be stored under this separate type, which can't hold -1.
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

std::string leaf_name(std::string_view json_path) { return std::string(leaf_name_view(json_path)); }

bool names_an_id(std::string_view json_path) {
    std::string_view leaf = leaf_name_view(json_path);
    // Dropping one plural "s" lets "userIds" be tested as "userId". Beyond the bare two letters a
    // separator or capital is required, so "paid" and "valid" don't match.
    if (leaf.ends_with('s') || leaf.ends_with('S')) leaf.remove_suffix(1);
    if (leaf.size() == 2) return (leaf[0] == 'i' || leaf[0] == 'I') && (leaf[1] == 'd' || leaf[1] == 'D');
    if (leaf.size() < 3) return false;
    const std::string_view tail = leaf.substr(leaf.size() - 3);
    return leaf.ends_with("Id") || leaf.ends_with("ID") || tail == "_id" || tail == "-id" || tail == "_ID" ||
           tail == "-ID";
}

std::string_view leaf_name_view(std::string_view json_path) {
    // Segments between full stops, last first; each cut before its first "[".
    std::size_t end = json_path.size();
    for (;;) {
        // At `end` 0 the subtraction would wrap, so the search is skipped. A segment that is only
        // an index is passed over: "rows.[2]" gives "rows", while "[0]" has no name and comes back
        // whole.
        const std::size_t dot = end == 0 ? std::string_view::npos : json_path.rfind('.', end - 1);
        const std::size_t start = dot == std::string_view::npos ? 0 : dot + 1;
        std::string_view segment = json_path.substr(start, end - start);
        segment = segment.substr(0, segment.find('['));
        if (!segment.empty()) return segment;
        if (dot == std::string_view::npos) return json_path;
        end = dot;
    }
}

}  // namespace vexlorin::leaf_walker
