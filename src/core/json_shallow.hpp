#pragma once

#include "core/json_fwd.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The top level of a JSON text without building what lies below it: the members of an object
// (names, kinds, scalar values, the names of a nested object's own members, a nested list's
// length), checked as json_text::loads checks the whole text, so that a text loads fails on
// reads as invalid here too.
namespace vexlorin::json_shallow {

enum class Kind { null, boolean, integer, floating, string, array, object };

// One member of the object read, or the text read itself.
struct Value {
    Kind kind = Kind::null;
    // A scalar exactly as json_text::loads gives it; null for an array or an object.
    Json scalar;
    // An object's member names, in first-appearance order, each once.
    std::vector<std::string> names;
    // An array's number of items.
    std::size_t length = 0;
    // The value as written in the text read (a view into it).
    std::string_view text;
};

struct Member {
    std::string name;
    Value value;
};

struct Shallow {
    Value value;
    // The members when `value` is an object: a repeated name keeps its first place and takes its
    // last value, as loads builds the object.
    std::vector<Member> members;
};

// The top level of `text`, or nullopt when json_text::loads would refuse it (invalid UTF-8, bad
// syntax, nesting deeper than loads allows).
std::optional<Shallow> read(std::string_view text);

// The member `name` of `shallow`, or null.
const Member* find(const Shallow& shallow, std::string_view name);

}  // namespace vexlorin::json_shallow
