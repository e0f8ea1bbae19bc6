/*
 * Checks the functions that take a JSON document apart into leaf values and reason about their
 * paths. flatten_json turns a document into path and value pairs, value_at_path goes from a path
 * back to a value, and is_trivial, leaf_name and names_an_id judge a single value or path. Two
 * notations are in play: flatten_json writes list items as "data[0].id", while value_at_path reads
 * them as "data.0.id", so the output of the first is not always input for the second.
 */
#include "api/common/leaf_walker.hpp"

#include "core/json_text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vexlorin::leaf_walker {
namespace {

using Entries = std::vector<std::pair<std::string, Json>>;

// Keeps the order of the entries, so the comparisons below check document order as well.
Entries as_pairs(const std::vector<LeafEntry>& entries) {
    Entries out;
    for (const auto& e : entries) out.emplace_back(e.path, e.value);
    return out;
}

// The kind of a value as Python sees it: integers of either sign are one kind.
std::string kind(const Json& v) {
    if (v.is_number_integer()) return "int";
    return v.type_name();
}

// Exact comparison that keeps int, float and bool apart.
void expect_entries(const std::vector<LeafEntry>& got, const Entries& expected) {
    const Entries pairs = as_pairs(got);
    // Fatal, because the loop indexes both lists by the same position. It ends only this helper;
    // the calling test goes on.
    ASSERT_EQ(pairs.size(), expected.size());
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        EXPECT_EQ(pairs[i].first, expected[i].first);
        EXPECT_EQ(pairs[i].second, expected[i].second);
        // Json compares numbers by value, so 1 equals 1.0 in the check above, and only the kind
        // tells them apart.
        EXPECT_EQ(kind(pairs[i].second), kind(expected[i].second)) << pairs[i].first;
    }
}

TEST(LeafWalker, Flatten) {
    struct Case {
        const char* name;
        const char* json;
        // Goes before the first step: "resp" and key "a" give "resp.a". A bare value without a
        // prefix has no path and yields no entry, though an empty key at the top yields one whose
        // path is empty.
        std::string prefix;
        // Counts keys and list indexes alike. A leaf six steps down passes a limit of 6, and a
        // deeper one is dropped, not cut short. A limit of 0 or less yields nothing, even for a
        // bare value with a prefix.
        int max_depth;
        Entries expected;
    };
    const std::vector<Case> cases = {
        {"mapping", R"({"code": 0, "data": {"id": 42, "name": "test"}})", "", 6,
         {{"code", 0}, {"data.id", 42}, {"data.name", "test"}}},
        {"list member", R"({"data": [1, 2]})", "", 6, {{"data[0]", 1}, {"data[1]", 2}}},
        {"top-level list", "[1, 2]", "", 6, {{"[0]", 1}, {"[1]", 2}}},
        {"nested lists", "[[1]]", "", 6, {{"[0][0]", 1}}},
        {"mapping in list", R"([{"a": 1}])", "", 6, {{"[0].a", 1}}},
        {"bare leaf", "5", "", 6, {}},
        {"bare leaf with prefix", "5", "x", 6, {{"x", 5}}},
        {"null with prefix", "null", "x", 6, {{"x", nullptr}}},
        {"empty containers", R"({"a": {}, "b": []})", "", 6, {}},
        {"empty container beside leaf", R"({"a": {}, "b": 1})", "", 6, {{"b", 1}}},
        {"six deep", R"({"a": {"b": {"c": {"d": {"e": {"f": 1}}}}}})", "", 6, {{"a.b.c.d.e.f", 1}}},
        {"seven deep", R"({"a": {"b": {"c": {"d": {"e": {"f": {"g": 1}}}}}}})", "", 6, {}},
        {"six deep with lists", "[[[[[[1]]]]]]", "", 6, {{"[0][0][0][0][0][0]", 1}}},
        {"seven deep with lists", "[[[[[[[1]]]]]]]", "", 6, {}},
        {"depth zero", "5", "x", 0, {}},
        {"negative depth", R"({"a": 1})", "", -1, {}},
        {"depth one", R"({"a": 1, "b": {"c": 2}})", "", 1, {{"a", 1}}},
        {"prefix on mapping", R"({"a": [true]})", "resp", 6, {{"resp.a[0]", true}}},
        {"dotted key not escaped", R"({"a.b": 1})", "", 6, {{"a.b", 1}}},
        {"empty key at top", R"({"": 1, "x": {"": 2}})", "", 6, {{"", 1}, {"x.", 2}}},
        {"types kept", R"({"i": 1, "f": 1.0, "b": false, "n": null, "s": ""})", "", 6,
         {{"i", 1}, {"f", 1.0}, {"b", false}, {"n", nullptr}, {"s", ""}}},
        {"depth first in document order", R"({"z": [{"y": 1}, 2], "a": 3})", "", 6,
         {{"z[0].y", 1}, {"z[1]", 2}, {"a", 3}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_entries(flatten_json(Json::parse(c.json), c.prefix, c.max_depth), c.expected);
    }
}

TEST(LeafWalker, DefaultsAreEmptyPrefixAndSixSteps) {
    // "f" lies six steps down and "h" seven. A default of 5 would return neither and a default of
    // 7 both, so the single entry pins it to 6.
    expect_entries(flatten_json(Json::parse(R"({"a": {"b": {"c": {"d": {"e": {"f": 1, "g": {"h": 2}}}}}}})")),
                   {{"a.b.c.d.e.f", 1}});
}

TEST(LeafWalker, VeryDeepNestingDoesNotRecurse) {
    Json deep = 1;
    // Built from the inside out. Moving matters, since a copy at each round would duplicate the
    // whole nest so far.
    for (int i = 0; i < 50000; ++i) {
        Json outer = Json::array();
        outer.push_back(std::move(deep));
        deep = std::move(outer);
    }
    // The limit lies well above the nesting of 50000, so depth does not cut the walk short.
    const auto entries = flatten_json(deep, "", 1000000);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].value, 1);
    // Each level adds "[0]", three characters, which makes 150000.
    EXPECT_EQ(entries[0].path.size(), 3u * 50000);
}

// Trivial values are too common to say anything when two of them match: 0, 1 and -1 as integer or
// float, booleans, null, texts of at most one character and a few fixed words in lower case.
// Containers are not trivial, even when empty.
TEST(LeafWalker, Trivial) {
    struct Case {
        const char* name;
        Json value;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"0", 0, true},
        {"1", 1, true},
        {"-1", -1, true},
        {"unsigned 1", Json(1u), true},
        {"true", true, true},
        {"false", false, true},
        {"null", nullptr, true},
        {"1.0", 1.0, true},
        {"-1.0", -1.0, true},
        {"-0.0", -0.0, true},
        {"empty text", "", true},
        {"one digit text", "7", true},
        {"one letter", "x", true},
        {"one non-ASCII character", "\u7528", true},
        {"one astral character", "\U0001F600", true},
        {"ok", "ok", true},
        {"error", "error", true},
        {"success", "success", true},
        {"true text", "true", true},
        {"false text", "false", true},
        {"null text", "null", true},
        {"0 text", "0", true},
        {"1 text", "1", true},
        {"2", 2, false},
        {"-2", -2, false},
        {"0.5", 0.5, false},
        {"-1 text", "-1", false},
        {"10 text", "10", false},
        {"OK", "OK", false},
        {"Error", "Error", false},
        {"True text", "True", false},
        {"abc", "abc", false},
        {"two non-ASCII characters", "\u7528\u6237", false},
        {"big unsigned", Json(18446744073709551615u), false},
        {"mapping", Json::object(), false},
        {"list", Json::array(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_trivial(c.value), c.expected);
    }
}

TEST(LeafWalker, ValueAtPath) {
    // Holds an empty key, a null, nested lists and a mapping with the key "0", so that digits and
    // empty pieces can be tried on both lists and mappings.
    const Json body = json_text::loads(
        R"({"code": 0, "": {"x": 1}, "data": [{"code": 7, "n": null}], "page": {"items": [[1, 2]], "0": "key"}})");
    struct Case {
        std::string_view path;
        std::optional<std::string_view> expected;  // JSON text; nullopt: no value there
    };
    // An index must consist of ASCII digits and lie within the list: "00" is read as 0, while "-1"
    // and "+0" find nothing. A trailing dot adds an empty piece, so "data.0.code." looks for an
    // empty key inside the number 7 and fails.
    const Case cases[] = {
        {"code", "0"},
        {"data.0.code", "7"},  // list items by index, as the runtime and the contract read them
        {"data.0.n", "null"},  // a null value is a value
        {"data.00.code", "7"},
        {"page.items.0.1", "2"},
        {"page.0", "\"key\""},  // digits on a mapping name a member
        {".x", "1"},           // an empty piece names the empty key
        {"", R"({"x": 1})"},   // and so does the empty path
        {"data.1.code", std::nullopt},
        {"data.-1.code", std::nullopt},
        {"data.+0.code", std::nullopt},
        {"data.x", std::nullopt},
        {"data.code", std::nullopt},
        {"code.more", std::nullopt},
        {"data.9999999999.code", std::nullopt},
        {"data.0.code.", std::nullopt},
        {"data..code", std::nullopt},
        {"data.\u0661.code", std::nullopt},  // only ASCII digits index a list
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // A null pointer means that there is no value, whereas a JSON null comes back as a pointer
        // to a null value.
        const Json* found = value_at_path(body, c.path);
        if (!c.expected) {
            // GoogleTest evaluates the streamed message only when the check fails, which is when
            // found is not null, so dump is not called through a null pointer.
            EXPECT_EQ(found, nullptr) << found->dump();
            continue;
        }
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(*found, json_text::loads(*c.expected));
    }
    // The temporary document lives until the end of the full expression, so the value has to be
    // read within it; a pointer kept for a later statement would dangle.
    EXPECT_EQ(value_at_path(json_text::loads("[5]"), "0")->get<int>(), 5);
    EXPECT_EQ(value_at_path(json_text::loads("\"text\""), "0"), nullptr);
}

// The result is the last piece that still has a name once its list indexes are removed. "a.[1]"
// therefore falls back to "a", and a path with no name at all, such as "[0]" or ".", is returned
// unchanged.
TEST(LeafWalker, LeafName) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"data.id", "id"},
        {"data.items[0].name", "name"},
        {"data", "data"},
        {"data.items[0]", "items"},
        {"[0].id", "id"},
        {"[0]", "[0]"},
        {"", ""},
        {"a.", "a"},
        {".", "."},
        {"a.[1]", "a"},
        {"x[0][1]", "x"},
        {"\u6570\u636e.\u540d", "\u540d"},
    };
    for (const auto& [path, expected] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(leaf_name(path), expected);
    }
}

// Only the last name of the path is judged, and "id" or "ids" must be a word of its own: the whole
// name, after a separator as in "flow_id", or after a change of case as in "userId". Names that
// merely end in the letters, such as "paid" or "android", do not count.
TEST(LeafWalker, NamesAnId) {
    const struct {
        const char* path;
        bool expected;
    } cases[] = {
        {"id", true},         {"ID", true},         {"ids", true},          {"flow_id", true},
        {"userId", true},     {"data.items[0].deptIds", true}, {"x-request-id", true}, {"USER_ID", true},
        {"paid", false},      {"valid", false},     {"android", false},     {"identity", false},
        {"status", false},    {"categories[0]", false}, {"", false},        {"i", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(names_an_id(c.path), c.expected);
    }
}

}  // namespace
}  // namespace vexlorin::leaf_walker
