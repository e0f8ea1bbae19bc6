/*
 * Checks link detection: how values found in the answers and request bodies of earlier calls are
 * matched with what later calls send in path, query or body. The tests climb the pipeline in
 * order: value coercion and normalisation first, then the value index and its frequencies, the
 * confidence rules, and last whole sessions. The later tests reach the matcher in two ways,
 * through Session, which wires index, frequencies and call map by hand for one target call, and
 * through find_links, which runs a whole list of calls. Expected links are compared as text lines
 * in a fixed order, so a change in source choice, confidence or link order shows up as a failed
 * comparison.
 */
#include "api/analyzer/links/linkage_finder.hpp"

#include "core/json_text.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>

namespace vexlorin::linkage_finder {
namespace {

using db::ApiCallRow;

// Builds a successful row on the shop host in session 1. Bodies and query default to null, meaning
// nothing was sent or answered, and tests that need another status, host, timestamp or content
// type overwrite the field afterwards.
ApiCallRow call(std::int64_t id, std::string method, std::string path, Json response = nullptr,
                Json request = nullptr, Json query = nullptr) {
    ApiCallRow row;
    row.id = id;
    row.session_id = 1;
    // The sequence number copies the id, so a call's place in time follows its id even where a
    // test lists the rows in another order.
    row.seq = id;
    row.method = std::move(method);
    row.host = "shop.example.com";
    row.path = std::move(path);
    row.status_code = 200;
    row.response_body = std::move(response);
    row.request_body = std::move(request);
    row.query_params = std::move(query);
    return row;
}

// Goes through json_text, so escapes in the raw strings are decoded as JSON and integers past 64
// bits can be written out as plain digits.
Json j(std::string_view text) { return json_text::loads(text); }

// ---- value functions ----

TEST(LinkageValues, Coercions) {
    // Each value carries both readings, because the integer one cuts towards zero (7.9 gives 7,
    // -3.9 gives -3, "12.7" gives 12) while the float one keeps the fraction. Whatever reads as no
    // number, such as a word, an ISO time or a list, falls back to 0 instead of failing.
    const struct {
        const char* name;
        Json value;
        std::int64_t as_int;
        double as_float;
    } cases[] = {
        {"none", nullptr, 0, 0.0},          {"true", true, 1, 1.0},
        {"float", 7.9, 7, 7.9},             {"negative float", -3.9, -3, -3.9},
        {"float text", "12.7", 12, 12.7},   {"exponent text", "1e3", 1000, 1000.0},
        {"underscores", "1_000", 1000, 1000.0}, {"padded", " 42 ", 42, 42.0},
        {"word", "x", 0, 0.0},              {"iso time", "2024-03-05T14:07:08", 0, 0.0},
        {"list", Json::array({1}), 0, 0.0}, {"infinity text", "inf", 0, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(_coerce_int(c.value), c.as_int);
        // The two readings part ways here: an integer cannot hold infinity and becomes 0, while
        // the float stays infinite. The row therefore skips the table comparison and gets its own
        // check below the loop.
        if (std::string_view(c.name) != "infinity text") {
            EXPECT_EQ(_coerce_float(c.value), c.as_float);
        }
    }
    EXPECT_TRUE(std::isinf(_coerce_float("inf")));
}

TEST(LinkageValues, TimestampsReadNumbersAndIsoTexts) {
    // Empty and unreadable texts both give 0.0, so a caller cannot tell them from the epoch itself
    // and has to treat 0 as "no time known".
    EXPECT_EQ(_timestamp_seconds(""), 0.0);
    EXPECT_EQ(_timestamp_seconds("1700000000.5"), 1700000000.5);
    EXPECT_EQ(_timestamp_seconds("garbage"), 0.0);
    // Compares a difference instead of an absolute number: from 14:07:08 to 14:08:09.5 is one
    // minute and 1.5 seconds, hence 61.5.
    EXPECT_EQ(_timestamp_seconds("2024-03-05T14:08:09.5+08:00") - _timestamp_seconds("2024-03-05T14:07:08+08:00"),
              61.5);
    // Offsets have to be applied: 14:07:08 at +08:00 is 06:07:08 in UTC, so both texts name the
    // same instant.
    EXPECT_EQ(_timestamp_seconds("2024-03-05T06:07:08+00:00"), _timestamp_seconds("2024-03-05T14:07:08+08:00"));
}

TEST(LinkageValues, Normalisation) {
    const struct {
        const char* name;
        Json value;
        std::string expected;  // JSON text of the key
    } cases[] = {
        {"fraction text", "1.50", "1.5"}, {"integral text", "2.0", "2"}, {"exponent", "1e3", "1000"},
        {"leading zeros", "007", "7"},    {"nan stays text", "NaN", "\"NaN\""}, {"word", "abc", "\"abc\""},
        {"float stays", 5.0, "5.0"},      {"bool", true, "true"},       {"null", nullptr, "null"},
        {"past int64", "9223372036854775808", "9223372036854775808"},
        {"past uint64 keeps digits", "0123456789012345678901234", "123456789012345678901234"},
    };
    // Comparing the JSON text also pins the type of the key. The text "2.0" becomes the integer 2,
    // whereas the number 5.0 stays a float and prints as 5.0; quotes in the expected text mean the
    // value was left as a string.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(json_text::dumps_line(_normalize_value(c.value)), c.expected);
    }
    // Keys compare numbers by value, so 5 and 5.0 meet. A text meets a number only after
    // _normalize_value has run, which is why "123" is normalised on the next line and the raw "5"
    // stays apart from 5.
    EXPECT_EQ(value_key(5), value_key(5.0));
    EXPECT_EQ(value_key(_normalize_value("123")), value_key(123));
    EXPECT_NE(value_key("5"), value_key(5));
    EXPECT_NE(value_key(1.5), value_key(1));
    // NaN does not equal even itself, so it gets no key at all and cannot be looked up.
    EXPECT_FALSE(value_key(std::nan("")).has_value());
    // Integers past 64 bits compare exactly: neighbours stay apart, equal values meet.
    EXPECT_NE(value_key(_normalize_value("123456789012345678901234")),
              value_key(_normalize_value("123456789012345678901235")));
    // The largest unsigned 64-bit integer, once from text and once from the JSON parser; both
    // routes have to end in the same key.
    EXPECT_EQ(value_key(_normalize_value("18446744073709551615")), value_key(j("18446744073709551615")));
    // The double nearest to 1e25 is exactly 10000000000000000905969664, so the long integer and
    // the float are the same number and share a key.
    EXPECT_EQ(value_key(_normalize_value("10000000000000000905969664")), value_key(1e25));
}

// Both the name and the value have to fit. The last part of a dotted name counts ("data.page") and
// case does not ("PER_PAGE"). On the value side 0 passes, -1 and 1001 are out of range, a boolean
// is no number here, and a fraction is accepted as a number (20.9) but not as text ("20.5").
TEST(LinkageValues, PaginationParams) {
    const struct {
        const char* field;
        Json value;
        bool expected;
    } cases[] = {
        {"pageSize", "20", true}, {"data.page", 3, true},     {"limit", 20.9, true},
        {"pageSize", 1001, false}, {"offset", -1, false},     {"pageSize", true, false},
        {"pageSize", "20.5", false}, {"userId", 3, false},    {"PER_PAGE", 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field + std::string(" ") + json_text::dumps_line(c.value));
        EXPECT_EQ(_is_pagination_param(c.field, c.value), c.expected);
    }
}

TEST(LinkageValues, BusinessCalls) {
    // Starts from a plain GET row and changes the host alone, so the outcome depends on nothing
    // but the two hosts.
    auto at = [](std::string host) {
        ApiCallRow row = call(1, "GET", "/x");
        row.host = std::move(host);
        return row;
    };
    const struct {
        const char* name;
        std::string host;
        std::string business;
        bool expected;
    } cases[] = {
        {"no host", "", "", false},
        {"third party", "www.google-analytics.com", "", false},
        {"any host without business host", "a.example.com", "", true},
        {"same host, other case", "Shop.Example.com", "shop.example.com", true},
        {"sibling sub-domain", "img.shop-cdn.example.com", "api.example.com", true},
        {"unrelated host", "other.net", "api.example.com", false},
        {"same address and port", "10.0.0.5:8080", "10.0.0.5:8080", true},
        {"same address, other port", "10.0.0.5:9090", "10.0.0.5:8080", false},
    };
    // Without a business host, any host in the table passes unless it is empty or a known third
    // party. With one, the host may be equal apart from case or share a name part, as
    // img.shop-cdn.example.com and api.example.com share "example". Numeric addresses have no name
    // parts, so address and port must match as a whole.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(_is_business_call(at(c.host), c.business), c.expected);
    }
}

// ---- value index ----

TEST(LinkageIndex, CollectsSuccessfulBusinessLeaves) {
    // Seven calls, each showing one reason to enter or stay out of the index: plain leaves, a
    // request body, a redirect, an error, a third-party host, a response key named "req", and one
    // number written both as text and as a number.
    std::vector<ApiCallRow> calls = {
        call(1, "POST", "/a", j(R"({"code": 0, "data": {"id": 42, "name": "test", "totalCount": 99}})")),
        call(2, "POST", "/b", nullptr, j(R"({"type": "sys_sex", "count": 5, "flag": true})")),
        call(3, "GET", "/c", j(R"({"data": {"id": 77}})")),
        call(4, "GET", "/d", j(R"({"data": {"id": 78}})")),
        call(5, "GET", "/e", j(R"({"data": {"id": 79}})")),
        call(6, "GET", "/f", j(R"({"req": {"x": "abc"}, "v": "123", "w": "A"})")),
        call(7, "GET", "/g", j(R"({"w": 123, "again": 123})"), j(R"([1, 2, 3])")),
    };
    // Positions are one below the call ids. Call 2 with 204 still counts as a success, so its
    // request body is indexed; call 3 with 302 and call 4 with 404 do not count, and call 5 drops
    // out because of its host.
    calls[1].status_code = 204;
    calls[2].status_code = 302;
    calls[3].status_code = 404;
    calls[4].host = "www.google-analytics.com";
    const ValueIndex index = _build_value_index(calls, "");
    const ValueFrequency freq = _compute_value_frequency(index);

    std::vector<std::string> keys;
    for (const auto& bucket : index.buckets()) keys.push_back(json_text::dumps_line(bucket.key));
    // Buckets stand in order of first appearance. Missing on purpose are the 0 under "code", the
    // 99 under "totalCount", the boolean, the single letter "A" and the elements of the array sent
    // by call 7.
    EXPECT_EQ(keys, (std::vector<std::string>{"42", "\"test\"", "\"sys_sex\"", "5", "\"abc\"", "123"}));

    auto paths_of = [&](const Json& key) {
        std::vector<std::string> paths;
        for (const auto& entry : index.find(key)->entries) paths.push_back(entry.json_path);
        return paths;
    };
    // A response leaf is stored under its plain path, a request leaf under the same kind of path
    // with "req." in front, as the next check shows.
    EXPECT_EQ(paths_of(42), (std::vector<std::string>{"data.id"}));
    EXPECT_EQ(paths_of(5), (std::vector<std::string>{"req.count"}));
    EXPECT_EQ(paths_of(123), (std::vector<std::string>{"v", "w", "again"}));  // the text "123" and the number meet
    // 77 was answered with a redirect. A value that was not indexed gives a null bucket, so the
    // helpers around here may only be asked for keys known to be present.
    EXPECT_EQ(index.find(77), nullptr);

    // Frequencies are stored by bucket number, not by key, so they are valid only together with
    // the index they were computed from.
    auto freq_of = [&](const Json& key) { return freq[index.bucket_number(*index.find(key))]; };
    EXPECT_EQ(freq_of(42), 1);
    EXPECT_EQ(freq_of("sys_sex"), 0);  // request bodies only
    EXPECT_EQ(freq_of("abc"), 0);      // a response key "req" reads like a request path
    // Frequency counts calls, not places: 123 has three entries, "v" in call 6 and "w" and "again"
    // in call 7, which makes 2.
    EXPECT_EQ(freq_of(123), 2);
}

TEST(LinkageIndex, TextsThatReadAsNumbersMeetTheirNumbers) {
    // Blanks Python strips (\x1c included), Unicode digits and exponents read as numbers; words stay text.
    const std::vector<ApiCallRow> calls = {
        call(1, "GET", "/a", j(R"({"a": " 42\t", "b": "\u0661\u0662\u0663", "c": "7\u001c", "d": "1e3",
                                 "e": "Infinity", "f": "item 5", "g": "inf5"})")),
    };
    const ValueIndex index = _build_value_index(calls, "");
    std::vector<std::string> keys;
    for (const auto& bucket : index.buckets()) keys.push_back(json_text::dumps_line(bucket.key));
    // The escapes U+0661 to U+0663 are the digits 1, 2 and 3 in Arabic script, so "b" gives 123.
    // "Infinity" stays text because it is no finite number, and "item 5" and "inf5" because digits
    // inside a word do not make the whole a number.
    EXPECT_EQ(keys, (std::vector<std::string>{"42", "123", "7", "1000", "\"Infinity\"", "\"item 5\"", "\"inf5\""}));
    // Lookups have to normalise the probe in the same way as the index did. Then 7.0 finds the
    // bucket made from "7" plus a blank, and "1000" finds the one made from "1e3".
    for (const Json& probe : {Json(42), Json("42"), Json(123), Json(7.0), Json("1000"), Json("item 5")}) {
        SCOPED_TRACE(probe.dump());
        EXPECT_NE(index.find(_normalize_value(probe)), nullptr);
    }
    EXPECT_EQ(index.find(_normalize_value("item 6")), nullptr);
}

// ---- confidence ladder ----

TEST(LinkageConfidence, Ladder) {
    // One run of the confidence rules: the inputs, the final number, and the explain lines in the
    // order the rules fired. With both a number and a trace, two rules that happen to cancel out
    // cannot hide a change.
    struct Case {
        const char* name;
        std::string target_field, source_field;
        Json value;
        std::int64_t count;
        ApiCallRow target, source;
        std::string location;
        double expected;
        std::vector<std::string> lines;
    };
    // The first two rows have unrelated resources, so name and value rules act alone. The two note
    // rows share a resource and the source is a POST, which is what switches on the same-resource
    // rules.
    ApiCallRow dept_list = call(1, "GET", "/system/dept/list");
    ApiCallRow user_create = call(2, "POST", "/system/user/create");
    ApiCallRow note_get = call(3, "GET", "/system/note/get");
    ApiCallRow note_create = call(4, "POST", "/system/note/create");
    ApiCallRow other_host = dept_list;
    // Shares "example" with the business host without being equal to it, which is what the
    // cross-service rule needs.
    other_host.host = "img.example.com";
    // A score starts at 0.6 and each rule raises it with max or caps it with min, so order
    // decides. The frequent status goes 0.6, 1.0, 0.5, 0.3. The flag "Y" goes 0.6, 1.0, 0.3 and
    // back to 1.0, because the same-resource rule runs after the low-entropy cap. The unrelated
    // note fields are raised to 1.0 by that same rule and then capped at 0.45, because that cap
    // comes later still.
    const std::vector<Case> cases = {
        {"related id field", "deptId", "data.id", 103, 1, user_create, dept_list, "body_field", 1.0,
         {"base=0.6", "field_name_related('deptId', 'id') → 0.9", "target_ends_id + source_is_data/id → 1.0",
          "value_count==1 → max(cur, 0.8)"}},
        {"path segment", "path[2]", "data.id", 12345, 3, user_create, dept_list, "path_segment", 0.9,
         {"base=0.6", "field_name_related('path', 'id') → 0.9",
          "path_segment ← 前驱响应值（资源 id）→ max(cur, 0.85)"}},
        {"frequent low-entropy status", "status", "data.records[0].status", 2, 5, user_create, dept_list,
         "body_field", 0.3,
         {"base=0.6", "field_name_exact_match → 1.0", "value_count==5>3 → min(cur, 0.5)",
          "low_entropy_value(2) → min(cur, 0.3)"}},
        {"text id", "orderId", "data.orderId", "ab12cd", 1, user_create, dept_list, "query_param", 0.4,
         {"base=0.6", "field_name_exact_match → 1.0", "value_count==1 → max(cur, 0.8)",
          "string_fk 同名外键 ← 前驱响应值 → max(cur, 0.85)", "str_value_for_id_field → min(cur, 0.4)"}},
        {"digit text id", "orderId", "data.orderId", "123456", 1, user_create, dept_list, "query_param", 1.0,
         {"base=0.6", "field_name_exact_match → 1.0", "value_count==1 → max(cur, 0.8)",
          "string_fk 同名外键 ← 前驱响应值 → max(cur, 0.85)"}},
        {"same resource, unrelated fields", "remark", "data.title", "hello", 1, note_get, note_create,
         "body_field", 0.45,
         {"base=0.6", "value_count==1 → max(cur, 0.8)", "same_resource POST→DELETE/PUT/PATCH/GET → max(cur, 1.0)",
          "same_host+same_resource+unrelated_fields → min(cur, 0.45)"}},
        {"boolean", "enabled", "data.enabled", true, 2, user_create, dept_list, "body_field", 0.3,
         {"base=0.6", "field_name_exact_match → 1.0", "low_entropy_value(True) → min(cur, 0.3)"}},
        {"short int in body", "num", "data.num", 42, 2, user_create, dept_list, "body_field", 0.3,
         {"base=0.6", "field_name_exact_match → 1.0", "short_int(42) → min(cur, 0.3)"}},
        {"short int as path segment", "path[1]", "data.x", 42, 2, user_create, dept_list, "path_segment", 0.85,
         {"base=0.6", "path_segment ← 前驱响应值（资源 id）→ max(cur, 0.85)"}},
        {"float 2.0 is low entropy", "n", "m", 2.0, 2, user_create, dept_list, "body_field", 0.3,
         {"base=0.6", "low_entropy_value(2.0) → min(cur, 0.3)"}},
        {"float 42.0 is neither", "n", "m", 42.0, 2, user_create, dept_list, "body_field", 0.6, {"base=0.6"}},
        {"source data", "userId", "data", 5000, 2, user_create, dept_list, "", 1.0,
         {"base=0.6", "target_ends_id + source_is_data/id → 1.0", "source==data + target_ends_id → 1.0"}},
        {"sibling host", "n", "m", 5000, 2, user_create, other_host, "body_field", 0.7,
         {"base=0.6", "cross-service same_business_cluster → max(cur, 0.7)"}},
        {"low entropy undone by same resource", "flag", "data.flag", "Y", 2, note_get, note_create, "query_param",
         1.0,
         {"base=0.6", "field_name_exact_match → 1.0", "low_entropy_value('Y') → min(cur, 0.3)",
          "same_resource POST→DELETE/PUT/PATCH/GET → max(cur, 1.0)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The origin argument is left out here, and no expected trace holds a created_by_source
        // line; the next test covers that argument.
        auto [confidence, lines] = _compute_confidence(c.target_field, c.source_field, c.value, c.count, c.target,
                                                       c.source, "shop.example.com", c.location);
        EXPECT_DOUBLE_EQ(confidence, c.expected);
        // Compares the full trace, so moving a rule fails here even when the final number stays
        // the same.
        EXPECT_EQ(lines, c.lines);
    }
}

// Shows what a known create changes. The second and third rows send the same small id 3 between
// the same two calls: as a created value it ends at 1.0, as a merely seen one the low-entropy cap
// leaves 0.3.
TEST(LinkageConfidence, CreatedIdsAndPatchTargets) {
    // These rows have to outlive the table below, which holds references to them and not copies.
    const ApiCallRow project_create = call(1, "POST", "/api/projects/");
    const ApiCallRow task_create = call(2, "POST", "/api/tasks/");
    const ApiCallRow task_patch = call(3, "PATCH", "/api/tasks/7/");
    const ApiCallRow task_list = call(4, "GET", "/api/tasks/");
    const struct {
        const char* name;
        std::string target_field;
        Json value;
        std::int64_t count;
        const ApiCallRow& target;
        const ApiCallRow& source;
        std::string location;
        // Tells the scorer whether the source call made the value or just showed it, something it
        // cannot learn from the two rows and the field names alone.
        ValueOrigin origin;
        double expected;
        std::string last_line;
    } cases[] = {
        {"patch on the created record", "path[2]", 7, 1, task_patch, task_create, "path_segment", ValueOrigin::seen,
         1.0, "same_resource POST→DELETE/PUT/PATCH/GET → max(cur, 1.0)"},
        {"small created id in a body", "project", 3, 1, task_create, project_create, "body_field",
         ValueOrigin::created, 1.0, "created_by_source → max(cur, 1.0)"},
        {"the same id only seen", "project", 3, 1, task_create, project_create, "body_field", ValueOrigin::seen,
         0.3, "low_entropy_value(3) → min(cur, 0.3)"},
        {"created id echoed by many answers", "project", "3", 5, task_list, project_create, "query_param",
         ValueOrigin::created, 1.0, "created_by_source → max(cur, 1.0)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [confidence, lines] = _compute_confidence(c.target_field, "id", c.value, c.count, c.target, c.source,
                                                       "shop.example.com", c.location, c.origin);
        EXPECT_DOUBLE_EQ(confidence, c.expected);
        // Checks the last line alone, since it names the rule that settled the score. In the
        // fourth row five occurrences would cap the score at 0.5, yet the created rule comes last
        // and lifts it to 1.0.
        EXPECT_EQ(lines.back(), c.last_line);
    }
}

// Decides whether a field refers to a record of the created resource. For a named field, the last
// part counts, without its index and id ending: "items[0].projectId" comes down to "project",
// which fits "projects". A bare "id" has no name of its own, so the resource in the target's path
// decides.
TEST(LinkageConfidence, FieldsThatNameACreatedRecord) {
    const struct {
        const char* field;
        const char* target_path;
        const char* created_resource;
        bool expected;
    } cases[] = {
        {"project", "/api/tasks/", "projects", true},
        {"projectId", "/api/tasks/", "projects", true},
        {"project_id", "/api/tasks/", "projects", true},
        {"items[0].projectId", "/api/tasks/", "projects", true},
        {"projectIds[0]", "/api/tasks/", "projects", true},
        {"dictTypeId", "/api/dict/data", "dict_type", true},
        {"postId", "/comments", "posts", true},
        // The resource's last word names the record: a form field of another path.
        {"post", "/admin/pin.php", "rest_v1_posts", true},
        {"posts", "/admin/pin.php", "rest_v1_posts", true},
        {"post_id", "/admin/pin.php", "rest_v1_posts", true},
        {"postIds[0]", "/admin/pin.php", "rest_v1_posts", true},
        {"category", "/wp/posts", "wp_v2_tags", false},
        {"rest", "/admin/pin.php", "rest_v1_posts", false},
        {"v1", "/admin/pin.php", "rest_v1_posts", false},
        // A bare code field is no record, even where it is the last word; its id form is.
        {"type", "/api/dict/data", "dict_type", false},
        {"typeId", "/api/dict/data", "dict_type", true},
        {"title", "/api/tasks/", "projects", false},
        {"priority", "/api/tasks/", "projects", false},
        {"id", "/api/tasks/get", "tasks", true},
        {"id", "/api/notes/get", "tasks", false},
        {"path[2]", "/api/tasks/7/", "tasks", true},
        {"path[2]", "/api/projects/3/tasks/9", "projects", true},
        {"path[4]", "/api/projects/3/tasks/9", "projects", false},
        {"path[4]", "/api/projects/3/tasks/9", "tasks", true},
        {"path[1]", "/posts/1", "posts", true},
        {"path[3]", "/brand/delete/1", "brand", false},
        {"path[2]", "/brand/delete/1", "brand", true},
        {"path[3]", "/api/brand/page/2", "brand", false},
        {"path[0]", "/12345", "x", false},
        {"path[x]", "/api/tasks/7", "tasks", false},
    };
    // For path fields the segment in front of the value decides. In /api/projects/3/tasks/9,
    // path[2] follows "projects" and path[4] follows "tasks", so each belongs to one resource
    // only. In /brand/delete/1 the action word is skipped and path[2] still means a brand, while
    // the number after "page" is a page and no record. An index past the end, one with nothing
    // before it and one that is not a number give false.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " " + c.target_path);
        EXPECT_EQ(_names_created_record(c.field, c.target_path, c.created_resource), c.expected);
    }
}

// Name matching is deliberately loose in some rows and strict in others: "card" relates to "car"
// although they mean different things, while createTime and updateTime stay apart although they
// share a word. Spelling styles do not matter, as deptId and dept_id show.
TEST(LinkageConfidence, FieldNamesAndHosts) {
    const struct {
        const char* target;
        const char* source;
        bool expected;
    } names[] = {{"userId", "id", true},       {"deptId", "dept_id", true},        {"card", "car", true},
                 {"user_name", "username", true}, {"createTime", "updateTime", false}, {"name", "id", true},
                 {"title", "remark", false}};
    for (const auto& c : names) {
        SCOPED_TRACE(std::string(c.target) + "/" + c.source);
        EXPECT_EQ(_field_name_related(c.target, c.source), c.expected);
    }
    EXPECT_TRUE(_host_tokens("  ").empty());
    // Host tokens are lower case and sorted, split at dots and hyphens. The port, "www" and "com"
    // are dropped because they say nothing about who owns the host.
    EXPECT_EQ(_host_tokens(" WWW.Shop-Mall.example.COM:8080 "), (std::vector<std::string>{"example", "mall", "shop"}));
    EXPECT_TRUE(_host_tokens("10.0.0.5:8080").empty());
    // Two hosts form a cluster only in relation to the business host. Here it is a numeric address
    // without tokens, so the shared "shop" has nothing to match; with api.shop.com on the next
    // line it does.
    EXPECT_FALSE(_same_business_cluster("a.shop.com", "b.shop.com", "10.0.0.5:8080"));
    EXPECT_TRUE(_same_business_cluster("a.shop.com", "b.shop.com", "api.shop.com"));
    // Addresses have no tokens, so this match comes from plain equality. Equality is not enough
    // for empty hosts, as the following line shows.
    EXPECT_TRUE(_same_business_cluster("10.0.0.5:8080", "10.0.0.5:8080", "10.0.0.5:8080"));
    EXPECT_FALSE(_same_business_cluster("", "", "api.shop.com"));
}

// ---- candidate matching ----

struct Session {
    // Owns the rows. The call map below keeps pointers into this vector, so it must not grow or be
    // reordered after construction, and a copied Session would still point at the rows of the
    // first one.
    std::vector<ApiCallRow> calls;
    ValueIndex index{};
    ValueFrequency freq{};
    CallMap call_map{};

    explicit Session(std::vector<ApiCallRow> rows) : calls(std::move(rows)) {
        // The order matters: frequencies are numbered by the buckets of this index, so they can
        // only be computed once it is complete and must be rebuilt with it.
        index = _build_value_index(calls, "shop.example.com");
        freq = _compute_value_frequency(index);
        for (const auto& row : calls) call_map[row.id] = &row;
    }
    // Takes a position in the vector, not a call id: match(1) looks at the second row. The
    // defaults switch off the frequency filter, the time window and the explain lines, so a test
    // turns on just the filter it is about.
    std::vector<DetectedParamLink> match(std::size_t position, double freq_threshold = 0, double window = 0,
                                         bool explain = false) const {
        return _match_call_params(calls[position], index, freq, freq_threshold, call_map, window, explain,
                                  "shop.example.com");
    }
};

// Turns each link into one line that covers location, field, source, value and confidence, so a
// failed comparison is readable. The value is written as JSON, which keeps 90817 and "90817"
// apart; an empty source field leaves two blanks after the call number.
std::vector<std::string> described(const std::vector<DetectedParamLink>& links) {
    std::vector<std::string> out;
    for (const auto& link : links) {
        out.push_back(fmt::format("{} {} <- call {} {} = {} ({})", link.target_location, link.target_field,
                                  link.source_call_id, link.source_field, json_text::dumps_line(link.matched_value),
                                  json_text::float_repr(link.confidence)));
    }
    return out;
}

TEST(LinkageMatching, IdFromCreateResponseFlowsIntoPathQueryAndBody) {
    // One create answers an id and a number text, and the three later calls reuse them in the
    // path, the query and the body. The page number 1 in call 3 must not add a link.
    const Session session({
        call(1, "POST", "/api/orders/create", j(R"({"code": 0, "data": {"id": 90817, "no": "SO-2024-77"}})")),
        call(2, "GET", "/api/orders/90817/items", j(R"({"data": []})")),
        call(3, "GET", "/api/orders/get", nullptr, nullptr, j(R"({"id": "90817", "page": 1})")),
        call(4, "POST", "/api/invoices/create", nullptr, j(R"({"orderId": 90817, "orderNo": "SO-2024-77"})")),
    });
    EXPECT_EQ(described(session.match(1)),
              (std::vector<std::string>{"path_segment path[2] <- call 1 data.id = 90817 (1.0)"}));
    // The query sent the id as text and the response held a number. They match after
    // normalisation, but the link reports the value as the target sent it.
    EXPECT_EQ(described(session.match(2)),
              (std::vector<std::string>{"query_param id <- call 1 data.id = \"90817\" (1.0)"}));
    // orderId against "id" is the strong id rule and reaches 1.0; orderNo against "no" is merely a
    // related name and stops at 0.9.
    EXPECT_EQ(described(session.match(3)),
              (std::vector<std::string>{"body_field orderId <- call 1 data.id = 90817 (1.0)",
                                        "body_field orderNo <- call 1 data.no = \"SO-2024-77\" (0.9)"}));
    // The first call has nothing before it, so it cannot have a source.
    EXPECT_TRUE(session.match(0).empty());
}

// A bare-JSON backend: small ids, a create answering 201, the project id echoed by every task.
std::vector<ApiCallRow> task_board_calls() {
    // Ids here are as small as 1, 3 and 7, which the value rules alone would cap at 0.3. The links
    // can therefore only reach 1.0 by recognising the creates. Calls 7 to 9 add a trap: the post
    // and the comment both get id 1.
    std::vector<ApiCallRow> rows = {
        call(1, "POST", "/api/projects/", j(R"({"id": 3, "name": "Alpha"})"), j(R"({"name": "Alpha"})")),
        call(2, "POST", "/api/tasks/", j(R"({"id": 7, "project": 3, "title": "Write"})"),
             j(R"({"project": 3, "title": "Write"})")),
        call(3, "GET", "/api/tasks/7/", j(R"({"id": 7, "project": 3, "title": "Write"})")),
        call(4, "PATCH", "/api/tasks/7/", j(R"({"id": 7, "project": 3, "title": "Edit"})"), j(R"({"title": "Edit"})")),
        call(5, "GET", "/api/tasks/", j(R"([{"id": 7, "project": 3, "title": "Edit"}])"), nullptr,
             j(R"({"project": "3"})")),
        call(6, "DELETE", "/api/tasks/7/"),
        call(7, "POST", "/posts", j(R"({"id": 1, "title": "first"})"), j(R"({"title": "first"})")),
        call(8, "GET", "/posts/1", j(R"({"id": 1, "title": "first"})")),
        call(9, "POST", "/comments", j(R"({"id": 1, "postId": 1, "body": "hi"})"), j(R"({"postId": 1, "body": "hi"})")),
        call(10, "DELETE", "/posts/1"),
        call(11, "GET", "/api/brand/page/1", j(R"({"id": 2})")),
    };
    // Positions are one below the ids: calls 1, 2, 7 and 9 are the creates, and calls 6 and 10 are
    // deletes with an empty answer.
    rows[0].status_code = rows[1].status_code = rows[6].status_code = rows[8].status_code = 201;
    rows[5].status_code = rows[9].status_code = 204;
    return rows;
}

TEST(LinkageMatching, CreatesAreTheSourceOfTheIdsTheyMade) {
    // Calls 3 to 6 stay linked to the create, call 2, although reads and the PATCH have answered
    // id 7 again since. The delete of /posts/1 goes to call 7 and not to the later comment with
    // the same id. Call 11 ends in a page number and gets no link.
    EXPECT_EQ(described(find_links(task_board_calls())),
              (std::vector<std::string>{
                  "body_field project <- call 1 id = 3 (1.0)",
                  "path_segment path[2] <- call 2 id = 7 (1.0)",
                  "path_segment path[2] <- call 2 id = 7 (1.0)",
                  "query_param project <- call 1 id = \"3\" (1.0)",
                  "path_segment path[2] <- call 2 id = 7 (1.0)",
                  "path_segment path[1] <- call 7 id = 1 (1.0)",
                  "body_field postId <- call 7 id = 1 (1.0)",
                  "path_segment path[1] <- call 7 id = 1 (1.0)",
              }));
}

// Creates whose ids are hex strings, UUIDs and names; a rename answers the new name. Each create
// (or rename) is the source of every later use of what it answered, at 1.0; an update that echoes
// its record's id makes nothing.
TEST(LinkageMatching, EveryLaterUseLinksToTheCreateWhateverTheIdLooksLike) {
    // Call 1 only lists a flow and call 3 creates one, which makes the difference between 0.9 and
    // 1.0 in the first two expected lines. Calls 9 to 13 use file names as ids, one of them with a
    // blank that the later path carries as %20.
    std::vector<ApiCallRow> rows = {
        call(1, "GET", "/flows", j(R"([{"id": "9a0c4be1d2f30e57", "label": "Main"}])")),
        call(2, "GET", "/flow/9a0c4be1d2f30e57", j(R"({"id": "9a0c4be1d2f30e57"})")),
        call(3, "POST", "/flow", j(R"({"id": "4f1c2a9be07d3365"})"), j(R"({"label": "x"})")),
        call(4, "GET", "/flow/4f1c2a9be07d3365", j(R"({"id": "4f1c2a9be07d3365", "label": "x"})")),
        call(5, "PUT", "/flow/4f1c2a9be07d3365", j(R"({"id": "4f1c2a9be07d3365"})"),
             j(R"({"id": "4f1c2a9be07d3365", "label": "y"})")),
        call(6, "POST", "/runs", j(R"({"id": "7c5378f3-564a-4550-b267-df36b5db5cde", "flow": "4f1c2a9be07d3365"})"),
             j(R"({"flow": "4f1c2a9be07d3365"})")),
        call(7, "DELETE", "/runs/7c5378f3-564a-4550-b267-df36b5db5cde"),
        call(8, "DELETE", "/flow/4f1c2a9be07d3365", nullptr, nullptr, j(R"({"rev": "4f1c2a9be07d3365"})")),
        call(9, "POST", "/files", j(R"({"name": "Untitled.txt", "path": "Untitled.txt"})"), j(R"({"type": "file"})")),
        call(10, "PATCH", "/files/Untitled.txt", j(R"({"name": "notes.txt", "path": "notes.txt"})"),
             j(R"({"path": "notes.txt"})")),
        call(11, "GET", "/files/notes.txt", j(R"({"name": "notes.txt", "path": "notes.txt"})")),
        call(12, "POST", "/files", j(R"({"data": {"path": "Untitled Folder"}})"), j(R"({"type": "directory"})")),
        call(13, "DELETE", "/files/Untitled%20Folder"),
        // A word that no create answered stays a path word.
        call(14, "GET", "/files/flows"),
    };
    // Calls 6 and 9 are creates answering 201; calls 7, 8 and 13 are deletes answering 204.
    rows[5].status_code = rows[8].status_code = 201;
    rows[6].status_code = rows[7].status_code = rows[12].status_code = 204;
    // Within one call, query and body links come before path links, as calls 5 and 8 show. The
    // source field is "path" and not "name" even where both hold the same text. The new name that
    // call 10 sends in its body gives no link, since no earlier call had it, but call 11 then
    // links to call 10.
    EXPECT_EQ(described(find_links(rows)),
              (std::vector<std::string>{
                  "path_segment path[1] <- call 1 [0].id = \"9a0c4be1d2f30e57\" (0.9)",
                  "path_segment path[1] <- call 3 id = \"4f1c2a9be07d3365\" (1.0)",
                  "body_field id <- call 3 id = \"4f1c2a9be07d3365\" (1.0)",
                  "path_segment path[1] <- call 3 id = \"4f1c2a9be07d3365\" (1.0)",
                  "body_field flow <- call 3 id = \"4f1c2a9be07d3365\" (1.0)",
                  "path_segment path[1] <- call 6 id = \"7c5378f3-564a-4550-b267-df36b5db5cde\" (1.0)",
                  "query_param rev <- call 3 id = \"4f1c2a9be07d3365\" (1.0)",
                  "path_segment path[1] <- call 3 id = \"4f1c2a9be07d3365\" (1.0)",
                  "path_segment path[1] <- call 9 path = \"Untitled.txt\" (1.0)",
                  "path_segment path[1] <- call 10 path = \"notes.txt\" (1.0)",
                  "path_segment path[1] <- call 12 data.path = \"Untitled Folder\" (1.0)",
              }));
}

// A record with an id of its own (an editing session) names the file it is open on in `path`:
// that path is no id the session made, so the file's create and rename stay the sources.
TEST(LinkageMatching, APathBesideARecordsOwnIdIsNoCreatedId) {
    // Kept in a variable because it appears in the session's answer, in the later path and in the
    // expected line, which have to agree.
    const std::string sid = "5b0e2c1a-8f3d-4e6b-9a71-0c2d4e6f8a1b";
    std::vector<ApiCallRow> rows = {
        call(1, "POST", "/api/contents", j(R"({"name": "Untitled.txt", "path": "Untitled.txt"})"),
             j(R"({"type": "file"})")),
        call(2, "POST", "/api/sessions", j(R"({"id": ")" + sid + R"(", "path": "Untitled.txt"})"),
             j(R"({"path": "Untitled.txt"})")),
        call(3, "PATCH", "/api/contents/Untitled.txt", j(R"({"name": "notes.txt", "path": "notes.txt"})"),
             j(R"({"path": "notes.txt"})")),
        call(4, "PATCH", "/api/sessions/" + sid, j(R"({"id": ")" + sid + R"(", "path": "notes.txt"})"),
             j(R"({"path": "notes.txt"})")),
        call(5, "GET", "/api/contents/notes.txt", j(R"({"name": "notes.txt", "path": "notes.txt"})")),
        call(6, "POST", "/api/tabs", j(R"({"data": {"id": 12, "path": "notes.txt"}})"), j(R"({"file": "notes.txt"})")),
        call(7, "DELETE", "/api/contents/notes.txt"),
    };
    rows[0].status_code = rows[1].status_code = 201;
    rows[6].status_code = 204;
    // Call 3 links to the file's create, call 1, although the session in call 2 answered the same
    // path more recently. Call 4 has two sources at once: the path in its body comes from the
    // rename, the session id in its URL from call 2. Call 7 likewise passes over the tab in call
    // 6, which has an id of its own beside the path.
    EXPECT_EQ(described(find_links(rows)),
              (std::vector<std::string>{
                  "body_field path <- call 1 path = \"Untitled.txt\" (1.0)",
                  "path_segment path[2] <- call 1 path = \"Untitled.txt\" (1.0)",
                  "body_field path <- call 3 path = \"notes.txt\" (1.0)",
                  "path_segment path[2] <- call 2 id = \"" + sid + "\" (1.0)",
                  "path_segment path[2] <- call 3 path = \"notes.txt\" (1.0)",
                  "body_field file <- call 3 path = \"notes.txt\" (1.0)",
                  "path_segment path[2] <- call 3 path = \"notes.txt\" (1.0)",
              }));
}

// A create whose whole answer is the new record's id (a JSON string or number, a text/plain line)
// is the source, at "", of every later use of it; a read answering a bare value, a text with a
// blank and a page are not.
TEST(LinkageMatching, BareIdAnswersAreCreateSources) {
    // Sets the raw text and the content type and leaves the parsed body null, as for an answer
    // that is not JSON.
    const auto text_answer = [](ApiCallRow row, const char* content_type, const char* text) {
        row.content_type = content_type;
        row.response_body_text = text;
        return row;
    };
    std::vector<ApiCallRow> rows = {
        call(1, "POST", "/tags", j(R"("9c1d4e7a2b3f")"), j(R"({"label": "urgent"})")),
        call(2, "GET", "/tags/9c1d4e7a2b3f", j(R"({"id": "9c1d4e7a2b3f", "label": "urgent"})")),
        call(3, "GET", "/flows", j("[]"), nullptr, j(R"({"tag": "9c1d4e7a2b3f"})")),
        text_answer(call(4, "PUT", "/notes", nullptr, j(R"({"text": "milk"})")), "text/plain; charset=utf-8",
                    "b41c9e07a2d5\n"),
        call(5, "PATCH", "/notes/b41c9e07a2d5", j(R"({"id": "b41c9e07a2d5", "text": "eggs"})"),
             j(R"({"text": "eggs"})")),
        call(6, "DELETE", "/notes/b41c9e07a2d5"),
        call(7, "POST", "/counters", j("42"), j(R"({"start": 0})")),
        call(8, "GET", "/counters/42", j(R"({"value": 0})")),
        call(9, "GET", "/labels", j(R"("a1b2c3d4e5")")),
        call(10, "GET", "/labels/a1b2c3d4e5"),
        text_answer(call(11, "POST", "/import", nullptr, j(R"({"from": "csv"})")), "text/plain", "job 5f3e2d1c0b9a"),
        call(12, "GET", "/jobs/5f3e2d1c0b9a"),
        text_answer(call(13, "POST", "/pages", nullptr, j(R"({"title": "t"})")), "text/html", "7e6d5c4b3a29"),
        call(14, "GET", "/pages/7e6d5c4b3a29"),
        // An update answering the id its own path holds made nothing.
        call(15, "PUT", "/drafts/d00d1e5ca1ab", j(R"("d00d1e5ca1ab")"), j(R"({"text": "x"})")),
        call(16, "DELETE", "/drafts/d00d1e5ca1ab"),
    };
    // Calls 4 and 7 answer 201, calls 6 and 16 answer 204; the other creates keep 200, so a bare
    // id is accepted with either status.
    rows[3].status_code = rows[6].status_code = 201;
    rows[5].status_code = rows[15].status_code = 204;
    // The source field is empty because the whole answer is the value. The line break after call
    // 4's id is stripped before matching, and 42 links although it is a short number. Calls 10,
    // 12, 14 and 16 are absent: their values came from a read, a text with a blank, an HTML answer
    // and an update that echoed its own path.
    EXPECT_EQ(described(find_links(rows)),
              (std::vector<std::string>{
                  "path_segment path[1] <- call 1  = \"9c1d4e7a2b3f\" (1.0)",
                  "query_param tag <- call 1  = \"9c1d4e7a2b3f\" (1.0)",
                  "path_segment path[1] <- call 4  = \"b41c9e07a2d5\" (1.0)",
                  "path_segment path[1] <- call 4  = \"b41c9e07a2d5\" (1.0)",
                  "path_segment path[1] <- call 7  = 42 (1.0)",
              }));
}

// Constants that unrelated calls share, a retried login and an update's echo are no links; the
// same plain values still link where the target names an id or a created record.
TEST(LinkageMatching, CoincidencesAreNotLinks) {
    // Each coincidence has an equal value in an earlier call: "password" is an id in call 3 and a
    // grant type in call 4, "en-US" is a type and then a language, and the number under "_" in
    // call 11 equals a server time from call 10. Equality alone must not make a link.
    std::vector<ApiCallRow> rows = {
        call(1, "POST", "/login", j(R"({"user": "ann"})"), j(R"({"log": "ann.lee@example.test", "pwd": "x-1"})")),
        call(2, "POST", "/login", j(R"({"user": "ann"})"), j(R"({"log": "ann.lee@example.test", "pwd": "x-2"})")),
        call(3, "GET", "/prompts", j(R"([{"id": "password", "locale": "en-US"}, {"id": "otp"}])")),
        call(4, "POST", "/auth/token", j(R"({"access_token": "tok-1a2b3c4d"})"),
             j(R"({"grant_type": "password", "mode": "session"})")),
        call(5, "GET", "/api/heartbeat", j(R"({"interval": 15, "status": "active"})"), nullptr,
             j(R"({"status": "active", "interval": "15"})")),
        call(6, "GET", "/api/posts", j(R"([{"id": 40, "status": "publish", "type": "en-US"}])"), nullptr,
             j(R"({"status": "publish", "lang": "en-US"})")),
        call(7, "POST", "/api/categories", j(R"({"id": 7, "name": "Releases"})"), j(R"({"name": "Releases"})")),
        call(8, "POST", "/api/categories/7", j(R"({"id": 7, "name": "Release notes", "count": 0})"),
             j(R"({"name": "Release notes"})")),
        call(9, "POST", "/api/posts", j(R"({"id": 41, "status": "publish"})"),
             j(R"({"status": "publish", "categories": [7], "mode": "session"})")),
        call(10, "GET", "/api/heartbeat", j(R"({"interval": 15, "server_ms": 1766812345678})"), nullptr,
             j(R"({"status": "active", "interval": "15"})")),
        call(11, "DELETE", "/api/categories/7", nullptr, nullptr,
             j(R"({"force": "true", "parentId": "40", "_": "1766812345678"})")),
    };
    // Calls 7 and 9 are the creates. Call 8 is also a POST that answers an id, but that id already
    // stands in its own path, so it counts as an update.
    rows[6].status_code = rows[8].status_code = 201;
    // Both later uses of 7 therefore go to call 7, past the echo in call 8. The value 40 was only
    // seen in a list, and it links because parentId names an id.
    EXPECT_EQ(described(find_links(rows)),
              (std::vector<std::string>{
                  "path_segment path[2] <- call 7 id = 7 (1.0)",
                  "body_field categories[0] <- call 7 id = 7 (1.0)",
                  "query_param parentId <- call 6 [0].id = \"40\" (1.0)",
                  "path_segment path[2] <- call 7 id = 7 (1.0)",
              }));
}

// A value that calls of three or more resources send unchanged, two of them unrelated (a client
// id, a language tag on every call), links only where the target names an id (tenantId); one
// that two resources share, one sent among related resources and a created id link as before.
TEST(LinkageMatching, ValuesEveryCallSendsLinkOnlyToIdNames) {
    // Sorted by who sends them: "es-419" and the client id go to three or more resources and get
    // no link; the tenant id goes to three as well but its field names an id; the team goes to
    // boards and issues only; the sort text goes to three paths that are all some kind of tags.
    std::vector<ApiCallRow> rows = {
        call(1, "GET", "/users/me",
             j(R"({"id": 5, "language": "es-419", "installation": "inst-4c7e91d2a0b5", "team": "tm-77a1",
                   "tenantId": 7301})")),
        call(2, "POST", "/auth/refresh", j(R"({"expires": 900})"), nullptr,
             j(R"({"lang": "es-419", "client": "inst-4c7e91d2a0b5", "tenantId": "7301"})")),
        call(3, "GET", "/articles", j("[]"), nullptr,
             j(R"({"lang": "es-419", "client": "inst-4c7e91d2a0b5", "tenantId": "7301"})")),
        call(4, "POST", "/boards", j(R"({"id": 8, "slug": "sort-by-rank-2"})"),
             j(R"({"team": "tm-77a1", "lang": "es-419"})")),
        call(5, "GET", "/stats", j("{}"), nullptr, j(R"({"tenantId": "7301"})")),
        call(6, "POST", "/issues", j(R"({"id": 9})"), j(R"({"team": "tm-77a1", "client": "inst-4c7e91d2a0b5"})")),
        // Related resources only: tags everywhere.
        call(7, "GET", "/tags", j("[]"), nullptr, j(R"({"order": "sort-by-rank-2"})")),
        call(8, "GET", "/items/tags", j("[]"), nullptr, j(R"({"order": "sort-by-rank-2"})")),
        call(9, "GET", "/admin/post_tags", j("[]"), nullptr, j(R"({"order": "sort-by-rank-2"})")),
        // A created id sent to unrelated resources still links to its create.
        call(10, "POST", "/projects", j(R"({"id": "p-9f8e7d"})"), j(R"({"name": "x"})")),
        call(11, "GET", "/sprints", j("[]"), nullptr, j(R"({"project": "p-9f8e7d", "lang": "es-419"})")),
        call(12, "GET", "/releases", j("[]"), nullptr, j(R"({"project": "p-9f8e7d"})")),
        call(13, "GET", "/wikis", j("[]"), nullptr, j(R"({"project": "p-9f8e7d"})")),
    };
    rows[3].status_code = rows[5].status_code = rows[9].status_code = 201;
    // A threshold of 1 switches the frequency filter off, so a missing link here is due to the
    // shared-value rule and not to how often the value was answered.
    EXPECT_EQ(described(find_links(rows, {.high_freq_threshold = 1.0})),
              (std::vector<std::string>{
                  "query_param tenantId <- call 1 tenantId = \"7301\" (1.0)",
                  "query_param tenantId <- call 1 tenantId = \"7301\" (1.0)",
                  "body_field team <- call 1 team = \"tm-77a1\" (1.0)",
                  "query_param tenantId <- call 1 tenantId = \"7301\" (1.0)",
                  "body_field team <- call 4 req.team = \"tm-77a1\" (1.0)",
                  "query_param order <- call 4 slug = \"sort-by-rank-2\" (0.8)",
                  "query_param order <- call 4 slug = \"sort-by-rank-2\" (0.8)",
                  "query_param order <- call 4 slug = \"sort-by-rank-2\" (0.8)",
                  "query_param project <- call 10 id = \"p-9f8e7d\" (1.0)",
                  "query_param project <- call 10 id = \"p-9f8e7d\" (1.0)",
                  "query_param project <- call 10 id = \"p-9f8e7d\" (1.0)",
              }));
}

// An HTTP 200 can still carry a business error, and what such a call sent or answered must not
// become a source. The same rows are indexed without a contract, with a given one, and through a
// whole run.
TEST(LinkageMatching, BusinessFailuresAreNoSource) {
    // A wrong password answered 200 with an error code, then the real login and the
    // business calls; the envelope's success code is 0.
    std::vector<ApiCallRow> calls = {
        call(1, "POST", "/api/auth/login", j(R"({"code": 40101, "msg": "wrong password", "data": {"hint": "locked-soon"}})"),
             j(R"({"username": "admin-7", "password": "wrong-pw"})")),
        call(2, "POST", "/api/auth/login", j(R"({"code": 0, "data": {"userId": 1001}})"),
             j(R"({"username": "admin-7", "password": "right-pw"})")),
        call(3, "GET", "/api/users/get", j(R"({"code": 0, "data": {"id": 1001, "hint": "locked-soon"}})"), nullptr,
             j(R"({"id": "1001", "username": "admin-7"})")),
        call(4, "GET", "/api/users/list", j(R"({"code": 0, "data": []})")),
        call(5, "GET", "/api/roles/list", j(R"({"code": 0, "data": []})")),
    };
    const Json contract = j(R"({"success": {"type": "business_code", "code_path": "code", "success_value": 0},
                               "data_path": "data", "token_path": "data.accessToken"})");
    // Lists which calls a value was indexed from, in entry order; a value without a bucket gives
    // an empty list instead of a null access.
    const auto indexed_from = [&](const ValueIndex& index, const Json& key) {
        std::vector<std::int64_t> ids;
        if (const auto* bucket = index.find(key)) {
            for (const auto& entry : bucket->entries) ids.push_back(entry.call_id);
        }
        return ids;
    };
    // Without a contract the failed login passes on its status alone, so the user name comes from
    // calls 1 and 2. With the contract its code 40101 is not the success value 0, and both its
    // request and its response drop out.
    EXPECT_EQ(indexed_from(_build_value_index(calls, ""), "admin-7"), (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(indexed_from(_build_value_index(calls, "", &contract), "admin-7"), (std::vector<std::int64_t>{2}));
    // The hint was answered by the failed login and by call 3; the entry of call 3 has to survive,
    // since the filter works on calls and not on values.
    EXPECT_EQ(indexed_from(_build_value_index(calls, "", &contract), "locked-soon"), (std::vector<std::int64_t>{3}));

    // Detection infers the contract itself: the second login's user name has no earlier source.
    EXPECT_EQ(described(find_links(calls, {.high_freq_threshold = 1.0})),
              (std::vector<std::string>{"query_param id <- call 2 data.userId = \"1001\" (0.9)",
                                        "query_param username <- call 2 req.username = \"admin-7\" (1.0)"}));
}

TEST(LinkageMatching, TrivialPagingAndUnseenValuesDoNotLink) {
    // Call 2 sends what carries no information: 0, 1, true, an empty text, a single letter and two
    // tiny path segments. Its pageSize of 20 does equal data.x of call 1 and has to be dropped as
    // a paging field.
    const Session session({
        call(1, "GET", "/api/a", j(R"({"data": {"x": 20, "later": "zzz-999"}})")),
        call(2, "GET", "/api/b/1/0", nullptr, j(R"({"a": 0, "b": 1, "c": true, "d": "", "e": "Q", "pageSize": 20})"),
             j(R"({"own": "mine-only"})")),
        call(3, "GET", "/api/c", j(R"({"data": {"own": "mine-only", "later": "zzz-999"}})"), nullptr,
             j(R"({"own": "mine-only"})")),
        call(4, "GET", "/api/d", j(R"({"data": {"later": "zzz-999"}})")),
    });
    // Position 1 is call 2, the one with the trivial values.
    EXPECT_TRUE(session.match(1).empty());
    // Its own response and later calls are never sources.
    EXPECT_TRUE(session.match(2).empty());
}

TEST(LinkageMatching, PathSegmentsNumberTheNonEmptySegments) {
    const Session session({
        call(1, "POST", "/api/orders/create", j(R"({"data": {"id": 12345}})")),
        call(2, "GET", "/api//orders/12345/", j(R"({})")),
    });
    const auto links = session.match(1);
    ASSERT_EQ(links.size(), 1u);
    // The double slash and the closing slash leave empty pieces that are not counted: "api" is 0,
    // "orders" is 1 and 12345 is 2.
    EXPECT_EQ(links[0].target_field, "path[2]");
}

TEST(LinkageMatching, AmbiguousSourcesFollowTheRankRules) {
    // The value 5555 has four entries in three calls, and no source name resembles "ref", so the
    // choice rests on recency, leaf order and id-like names.
    const Session session({
        call(1, "GET", "/api/x", j(R"({"data": {"id": 5555}})")),
        call(2, "GET", "/api/y", j(R"({"data": {"records": [{"orderId": 5555}]}})")),
        call(3, "GET", "/api/z", j(R"({"data": {"records": [{"code": 5555, "code2": 5555}]}})")),
        call(4, "GET", "/api/w/5555", nullptr, nullptr, j(R"({"ref": 5555})")),
    });
    const auto links = session.match(3);
    ASSERT_EQ(links.size(), 2u);
    // A query takes the latest earlier call, first occurrence of it; count covers all four.
    EXPECT_EQ(links[0].source_call_id, 3);
    EXPECT_EQ(links[0].source_field, "data.records[0].code");
    // The count in this rule is the number of entries. Call 3 holds the value twice, which lifts
    // it from three calls to four entries and brings the 0.6 start down to the cap.
    EXPECT_EQ(links[0].confidence, 0.5);  // value_count 4 > 3
    // A path segment prefers an id leaf, however old.
    EXPECT_EQ(links[1].source_call_id, 1);
    EXPECT_EQ(links[1].source_field, "data.id");

    const Session no_id({
        call(1, "GET", "/api/y", j(R"({"data": {"records": [{"orderId": 5555}]}})")),
        call(2, "GET", "/api/z", j(R"({"data": {"code": 5555}})")),
        call(3, "GET", "/api/w/5555"),
    });
    // With no plain "id" leaf, a name ending in an id is the next best for a path segment, so the
    // older orderId wins over the newer "code".
    EXPECT_EQ(no_id.match(2).at(0).source_field, "data.records[0].orderId");
}

TEST(LinkageMatching, HighFrequencyValuesAreSkippedUnlessForeignKeys) {
    // Five calls answer the same three values, so each value has a frequency of exactly 5, right
    // at the threshold used below.
    std::vector<ApiCallRow> rows;
    for (int i = 1; i <= 5; ++i) {
        rows.push_back(call(i, "GET", fmt::format("/api/r{}", i),
                            j(R"({"data": {"list": [{"dictType": "sys_user_sex", "status": "active_on", "uid": 8888}]}})")));
    }
    rows.push_back(call(6, "POST", "/api/p/8888", nullptr,
                        j(R"({"dictType": "sys_user_sex", "status": "active_on", "uid": 8888})")));
    const Session session(rows);
    std::vector<std::string> fields;
    for (const auto& link : session.match(5, 5.0)) fields.push_back(link.target_field);
    // Reaching the threshold is enough to be skipped, so uid in the body goes. The dictionary type
    // survives as a text foreign key under the same name, and 8888 survives in the path, where it
    // stands for a record.
    EXPECT_EQ(fields, (std::vector<std::string>{"dictType", "path[2]"}));
    // A threshold of 1 or less filters nothing; the status word is a constant, not a link.
    EXPECT_EQ(session.match(5, 1.0).size(), 3u);
}

TEST(LinkageMatching, TimeWindowWorksWithNumericAndIsoTimestamps) {
    // Gives each row its own path and timestamp. The path number keeps the two calls on different
    // resources, so no same-resource rule comes into play.
    auto at = [](std::int64_t id, std::string ts, Json response, Json query) {
        ApiCallRow row = call(id, "GET", fmt::format("/api/t{}", id), std::move(response), nullptr, std::move(query));
        row.timestamp = std::move(ts);
        return row;
    };
    const struct {
        const char* name;
        std::string old_ts, new_ts;
        // Number of links left with a 60 second window. The limit is inclusive: 60 s keeps the
        // link, 60.25 s and 61 s lose it. A time that cannot be read keeps the link, since no
        // distance can be worked out.
        std::size_t kept_with_60s;
    } cases[] = {
        {"numeric, 61 s apart", "1000", "1061", 0},
        {"numeric, 60 s apart", "1000", "1060", 1},
        {"ISO, 61 s apart", "2024-03-05T14:07:08.000000", "2024-03-05T14:08:09", 0},
        {"ISO with offset, 30 s apart", "2024-03-05T14:07:08+08:00", "2024-03-05T06:07:38+00:00", 1},
        {"ISO across a minute, 60 s apart", "2024-03-05T14:07:59.500000", "2024-03-05T14:08:59.500000", 1},
        {"ISO across a minute, 60.25 s apart", "2024-03-05T14:07:59.250000", "2024-03-05T14:08:59.500000", 0},
        {"ISO across a day, 61 s apart", "2024-03-05T23:59:30", "2024-03-06T00:00:31", 0},
        {"ISO second 60 is unreadable", "1000", "2024-03-05T14:07:60", 1},
        {"unreadable target time", "1000", "soon", 1},
    };
    // Every pair is run with and without the window, by single match and by whole run. The run
    // without a window proves that a missing link is due to time and not to the values.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<ApiCallRow> rows = {at(1, c.old_ts, j(R"({"data": {"token_id": 4242}})"), nullptr),
                                              at(2, c.new_ts, nullptr, j(R"({"token_id": 4242})"))};
        const Session session(rows);
        EXPECT_EQ(session.match(1, 0, 60).size(), c.kept_with_60s);
        EXPECT_EQ(session.match(1, 0, 0).size(), 1u);
        // A whole run reads the times its own way; the window keeps the same links.
        EXPECT_EQ(find_links(rows, {.confidence_threshold = 0, .time_window_seconds = 60}).size(), c.kept_with_60s);
        EXPECT_EQ(find_links(rows, {.confidence_threshold = 0}).size(), 1u);
    }
}

TEST(LinkageMatching, CallsOutOfSeqOrderStillTakeTheLatestEarlierSource) {
    // The rows stand in the order 3, 1, 9, 5, so vector position and time disagree. The target is
    // call 5 at position 3: the neighbour, call 9, lies in its future, and of calls 3 and 1 the
    // later one has to win.
    std::vector<ApiCallRow> rows = {call(3, "GET", "/api/c", j(R"({"data": {"ref": 6060}})")),
                                    call(1, "GET", "/api/a", j(R"({"data": {"ref": 6060}})")),
                                    call(9, "GET", "/api/z", j(R"({"data": {"ref": 6060}})")),
                                    call(5, "GET", "/api/q", nullptr, nullptr, j(R"({"ref": 6060})"))};
    const Session session(rows);
    const auto links = session.match(3);
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].source_call_id, 3);
    EXPECT_EQ(links[0].confidence, 1.0);  // exact name, two earlier occurrences
}

TEST(LinkageMatching, ExplainLinesOnlyWhenAsked) {
    const Session session({call(1, "GET", "/api/a", j(R"({"data": {"id": 4321}})")),
                           call(2, "GET", "/api/b", nullptr, nullptr, j(R"({"userId": 4321})"))});
    const auto plain = session.match(1);
    ASSERT_EQ(plain.size(), 1u);
    // Without the flag the trace is absent, not an empty list, and the JSON record has no such key
    // either.
    EXPECT_FALSE(plain[0]._explain.has_value());
    EXPECT_FALSE(to_json(plain[0]).contains("_explain"));
    const auto explained = session.match(1, 0, 0, true);
    ASSERT_TRUE(explained[0]._explain.has_value());
    EXPECT_EQ(explained[0]._explain->front(), "base=0.6");
    Json record = to_json(explained[0]);
    // Removes the trace so the rest can be compared as one exact text, which also fixes the names
    // and the order of the keys.
    record.erase("_explain");
    EXPECT_EQ(json_text::dumps_line(record),
              R"({"target_call_id": 2, "source_call_id": 1, "target_location": "query_param", "target_field": "userId", )"
              R"("source_field": "data.id", "matched_value": 4321, "confidence": 1.0})");
    // Key order is part of the output: the target id leads, and the optional trace is appended at
    // the end, so records with and without it start alike.
    EXPECT_EQ(to_json(explained[0]).items().begin().key(), "target_call_id");
    EXPECT_EQ(std::prev(to_json(explained[0]).end()).key(), "_explain");
}

}  // namespace
}  // namespace vexlorin::linkage_finder
