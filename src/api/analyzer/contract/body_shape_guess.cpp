/*
 * Derives field schemas of JSON request bodies and type names of response bodies from sample
 * values. infer_body_schema sends each member of a body through _infer_field and then replaces the
 * example by its shown form. merge_schemas folds several such schemas into one, taking `required`
 * from how many of them hold a key and `enum_values` from their distinct examples. The response
 * functions work apart from these and look only at the body's outer shape. No state is kept
 * between calls.
 */
#include "api/analyzer/contract/body_shape_guess.hpp"

#include "core/errors.hpp"
#include "core/json_text.hpp"
#include "core/pyvalue.hpp"
#include "core/secrets.hpp"
#include "core/text.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <fmt/format.h>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vexlorin::body_shape_guess {
namespace {

// Must stay ascending: _round_up_max returns the first boundary that fits.
constexpr std::array<std::int64_t, 13> MAX_BOUNDARIES = {10,  20,  30,   50,   64,   100, 128,
                                                         200, 255, 500, 1000, 2000, 5000};
// Beyond this many distinct examples a field is no enum; collecting stops there.
constexpr std::size_t ENUM_MAX_VALUES = 10;

// Whether `text`, stripped, looks like and parses as a JSON object or array.
bool holds_nested_json(std::string_view text) {
    const std::string stripped = text::strip(text);
    if (stripped.empty()) return false;
    const char first = stripped.front();
    const char last = stripped.back();
    // A cheap filter before the parse, which also keeps out scalars such as "123". Brackets are
    // not paired here, so "{...]" gets through and is left to the parser to refuse.
    if ((first != '{' && first != '[') || (last != '}' && last != ']')) return false;
    const std::optional<Json> parsed = json_text::try_loads(stripped);
    return parsed && (parsed->is_object() || parsed->is_array());
}

// The distinct examples of one key, each once under Python equality, at most one past the cap.
struct ExampleSet {
    std::vector<Json> values;

    void add(const Json& value) {
        if (value.is_null() || value.is_array() || value.is_object()) return;
        // Tests `>` and not `>=`, so an eleventh value is still stored: a size of 11 tells
        // merge_schemas that there were too many, while 10 is still an enum.
        if (values.size() > ENUM_MAX_VALUES) return;
        for (const Json& seen : values) {
            if (pyvalue::equal(seen, value)) return;
        }
        values.push_back(value);
    }
};

// What merge_schemas gathers for one key: `count` is the number of schemas that hold it,
// `first_entry` the base of the merged entry.
struct KeyTally {
    std::size_t count = 0;
    Json first_entry;
    ExampleSet examples;
};

// Throws InvalidInput unless the schema and each of its entries are objects. Returns its argument
// by reference, so the caller can loop over it without a copy.
const Json& require_schema(const Json& schema, std::size_t index) {
    if (!schema.is_object()) {
        throw InvalidInput(fmt::format("merge_schemas: schema {} is not a mapping", index));
    }
    for (const auto& [key, entry] : schema.items()) {
        if (!entry.is_object()) {
            throw InvalidInput(
                fmt::format("merge_schemas: entry {} of schema {} is not a mapping", key, index));
        }
    }
    return schema;
}

// The entry type of a non-text, non-null value; null for kinds JSON decoding never yields.
const char* recorded_type(const Json& value) {
    switch (value.type()) {
        case Json::value_t::boolean: return "boolean";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return "int";
        case Json::value_t::number_float: return "double";
        case Json::value_t::array: return "array";
        case Json::value_t::object: return "object";
        default: return nullptr;
    }
}

}  // namespace

// The smallest boundary not below `n`: 14 gives 20, and 20 stays 20. Above the last boundary `n`
// comes back unchanged, so 6000 stays 6000.
std::int64_t _round_up_max(std::int64_t n) {
    for (std::int64_t boundary : MAX_BOUNDARIES) {
        if (n <= boundary) return boundary;
    }
    return n;
}

Json _infer_field(const Json& value) {
    Json entry = Json::object();
    // A null tells nothing of the real type, so the entry gets no example and adds no enum value
    // in merge_schemas.
    if (value.is_null()) {
        entry["type"] = "object";
        return entry;
    }
    if (value.is_string()) {
        const std::string& text_value = value.get_ref<const std::string&>();
        entry["type"] = "string";
        entry["example"] = value;
        const std::size_t length = text::length(text_value);
        if (length > 0) {
            // Leaves room for longer values than the one seen: 7 characters double to 14 and round
            // up to 20. An empty string gets no `max` at all.
            entry["max"] = _round_up_max(static_cast<std::int64_t>(length) * 2);
            entry["max_source"] = "heuristic";
        }
        if (holds_nested_json(text_value)) entry["nested_json"] = true;
        return entry;
    }
    if (const char* type = recorded_type(value)) {
        entry["type"] = type;
        entry["example"] = value;
    } else {
        entry["type"] = "string";
        entry["example"] = pyvalue::str(value);
    }
    return entry;
}

// Gives null, not an empty schema, for a body that is no object or has no members. Such a null
// must be left out of a merge of several schemas, where require_schema throws on it.
Json infer_body_schema(const Json& body, std::span<const std::string> data_fields) {
    if (!body.is_object() || body.empty()) return nullptr;
    Json schema = Json::object();
    for (const auto& [key, value] : body.items()) {
        // `max` and `nested_json` are worked out from the raw value, before its example is
        // replaced below.
        Json entry = _infer_field(value);
        // The example of a secret field, or a secret inside an example, never leaves the recording;
        // a CSRF or nonce field's is "__TODO_DYNAMIC__" (the login chain fetches a fresh one); a
        // record id that a dependency fills is data.
        if (auto example = entry.find("example"); example != entry.end()) {
            *example = secrets::shown_request_fields(Json{{key, *example}}, data_fields)[key];
        }
        entry["required"] = true;
        schema[key] = std::move(entry);
    }
    return schema;
}

namespace {

// Integers are "Long" here but "int" in recorded_type: the two sets of type names are not
// interchangeable.
std::string type_of_data(const Json& data) {
    if (data.is_null()) return "Void";
    if (data.is_boolean()) return "Boolean";
    if (data.is_number_integer() || data.is_number_unsigned()) return "Long";
    if (data.is_number_float()) return "Double";
    if (data.is_string()) return "String";
    if (data.is_array()) return "List";
    return "Object";
}

}  // namespace

std::string infer_response_data_type(const Json& response_body) {
    if (!response_body.is_object() || response_body.empty()) return "Object";
    auto it = response_body.find("data");
    if (it == response_body.end()) return "Void";
    return type_of_data(*it);
}

// With an empty `data_path` the body itself is the data: `[1, 2]` gives "List", while `{"code": 0,
// "data": "x"}` still gives "String".
std::string infer_response_data_type(const Json& response_body, std::string_view data_path) {
    // A body that is itself an envelope keeps the envelope's rule whatever the contract says.
    if (data_path.empty() && infer_response_wrapper(response_body) != "CommonResult") return type_of_data(response_body);
    return infer_response_data_type(response_body);
}

std::string infer_response_wrapper(const Json& response_body) {
    if (!response_body.is_object() || response_body.empty()) return "Unknown";
    // Presence is enough: a `data` that is null still counts.
    if (response_body.contains("code") &&
        (response_body.contains("data") || response_body.contains("result"))) {
        return "CommonResult";
    }
    return "Unknown";
}

Json merge_schemas(std::span<const Json> schemas) {
    if (schemas.empty()) return Json::object();
    // A lone schema comes back as it is, neither checked by require_schema nor given
    // `enum_values`.
    if (schemas.size() == 1) return schemas.front();

    // Keeps the keys in order of first appearance, which the unordered map would lose.
    std::vector<std::string> order;
    std::unordered_map<std::string, KeyTally> tallies;
    for (std::size_t index = 0; index < schemas.size(); ++index) {
        for (const auto& [key, entry] : require_schema(schemas[index], index).items()) {
            auto [it, inserted] = tallies.try_emplace(key);
            KeyTally& tally = it->second;
            if (inserted) {
                order.push_back(key);
                tally.first_entry = entry;
            }
            ++tally.count;
            if (auto example = entry.find("example"); example != entry.end()) {
                tally.examples.add(*example);
            }
        }
    }

    Json merged = Json::object();
    for (const std::string& key : order) {
        KeyTally& tally = tallies.at(key);
        Json entry = std::move(tally.first_entry);
        // A key held by 2 of 3 schemas becomes optional, whatever its own entries said.
        entry["required"] = tally.count == schemas.size();
        std::vector<Json>& values = tally.examples.values;
        const auto type = entry.find("type");
        const bool is_enum_type =
            type != entry.end() && type->is_string() && (*type == "int" || *type == "string");
        // One distinct value shows no choice, and more than the cap means free data.
        if (is_enum_type && values.size() >= 2 && values.size() <= ENUM_MAX_VALUES) {
            std::vector<std::pair<std::string, Json>> keyed;
            keyed.reserve(values.size());
            // The text is made before the value is moved from: std::move is only a cast, and the
            // pair is built after both arguments are evaluated.
            for (Json& value : values) keyed.emplace_back(pyvalue::str(value), std::move(value));
            // Orders by text, not by number, so 10 comes before 9. Values with the same text keep
            // the order in which they were seen.
            std::stable_sort(keyed.begin(), keyed.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            Json enum_values = Json::array();
            for (auto& item : keyed) enum_values.push_back(std::move(item.second));
            entry["enum_values"] = std::move(enum_values);
        }
        merged[key] = std::move(entry);
    }
    return merged;
}

}  // namespace vexlorin::body_shape_guess
