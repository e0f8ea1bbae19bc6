/*
 * Checks how a recorded HTTP call is turned into the request, response, assertion and dependency
 * parts of a blueprint. Most tests build rows in memory with `call` and `link` and run a table of
 * cases, comparing dumped JSON so that key order counts too. The dependency tests go from single
 * bindings, through inference from earlier calls, to entries built from stored links and the
 * `CallMap` that holds the calls. The fixture at the end records calls into a temporary database
 * and runs the real link detection, so that detection and binding are checked against each other.
 */
#include "api/analyzer/blueprints/_blueprint_parts.hpp"

#include "api/analyzer/contract/body_shape_guess.hpp"
#include "api/analyzer/links/linkage_finder.hpp"

#include "core/errors.hpp"
#include "core/json_text.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include <string>
#include <vector>

namespace vexlorin::_blueprint_parts {
namespace {

using db::ApiCallRow;
using db::ParamLinkRow;

Json j(std::string_view text) { return json_text::loads(text); }
// Comparing dumped text rather than values makes key order and number form part of an expectation:
// `1.0` and `1` differ here.
std::string line(const Json& value) { return value.dump(); }
// `count` is a number of units, not bytes: twelve times "字" is twelve characters but 36 bytes in
// UTF-8.
std::string repeat(std::size_t count, std::string_view unit) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += unit;
    return out;
}

// The defaults describe a successful GET without parameters, headers or bodies, so a case names
// just what it is about. Designated initializers must follow declaration order, so moving a field
// here breaks the cases that use it.
struct CallSpec {
    std::int64_t id = 1;
    std::int64_t seq = 1;
    std::string method = "GET";
    std::string path = "/";
    std::int64_t status = 200;
    Json query = nullptr;
    Json headers = nullptr;
    Json request = nullptr;
    Json response = nullptr;
    // Kept apart from `response`, so that a case can have an answer whose text was recorded but
    // not decoded as JSON.
    std::optional<std::string> response_text{};
    std::optional<std::string> actor{};
};

// Session and host are the same for the rows built here; a test that needs several calls tells
// them apart by `id` and `seq`.
ApiCallRow call(const CallSpec& spec) {
    ApiCallRow row;
    row.id = spec.id;
    row.session_id = 1;
    row.seq = spec.seq;
    row.method = spec.method;
    row.host = "shop.example.com";
    row.path = spec.path;
    row.status_code = spec.status;
    row.query_params = spec.query;
    row.request_headers = spec.headers;
    row.request_body = spec.request;
    row.response_body = spec.response;
    row.response_body_text = spec.response_text;
    row.actor = spec.actor;
    return row;
}

// The link belongs to session 1, as the rows from `call` do. A `value` of nullopt stands for a
// match recorded without its value.
ParamLinkRow link(std::int64_t source, std::string location, std::string field, std::string source_field,
                  std::optional<std::string> value, double confidence) {
    ParamLinkRow row;
    row.session_id = 1;
    row.source_call_id = source;
    row.target_location = std::move(location);
    row.target_field = std::move(field);
    row.source_field = std::move(source_field);
    row.matched_value = std::move(value);
    row.confidence = confidence;
    return row;
}

// ---- request side ----

TEST(BlueprintRequest, TokenLikeValues) {
    // Together the cases fix the rule: at least 24 characters, with both a letter and a digit, and
    // no slash, plus sign or space, while dots, colons, hyphens, underscores and "=" are accepted.
    // The last two show that characters are counted, not bytes: 12 ideographs and 12 full-width
    // digits make 24 and pass, but 22 ideographs and one digit make 23 and fail although they take
    // 67 bytes.
    const struct {
        const char* name;
        std::string value;
        bool expected;
    } cases[] = {
        {"24 letters and digits", "abcdefghijkl123456789012", true},
        {"23 letters and digits", "abcdefghijkl12345678901", false},
        {"40 letters, no digit", repeat(40, "a"), false},
        {"30 with a slash", "abcdefghijklmno/123456789012345", false},
        {"30 with a plus", "abcdefghijklmno+123456789012345", false},
        {"signed token shape", "eyJhbGciOi.JIUzI1NiJ9.eyJzdWIiOiIx=", true},
        {"colons and hyphens", "tenant-01:abcdef_ghijkl:987654", true},
        {"digits only", repeat(30, "7"), false},
        {"space inside", "abcdefghijkl 123456789012", false},
        {"ideographs and full-width digits count by characters", repeat(12, "字") + repeat(12, "１"), true},
        {"23 ideographs and a digit is short", repeat(22, "字") + "1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(_looks_like_token_value(c.value), c.expected);
    }
}

TEST(BlueprintRequest, RequestHeaders) {
    // Twelve letters and twelve digits, the shortest length that counts as a token, so a header
    // with this value is left out.
    const std::string token24 = "abcdefghijkl123456789012";
    const std::string at256 = repeat(256, "a");
    // The long values hold no digit and therefore are not token-like, which leaves their length as
    // the deciding point: 256 characters are kept, 257 are not.
    const std::string at257 = repeat(257, "a");
    Json headers = Json::object();
    // The name is trimmed before use, so this header and the later "X-Tenant-Id" are the same
    // entry.
    headers[" X-Tenant-Id "] = "1";
    headers["Referer"] = "https://shop.example.com/";
    // The upper-case spelling shows that excluded names are found whatever their case.
    headers["COOKIE"] = "sid=1";
    headers["Authorization"] = "Bearer x";
    // Of a header recorded with several values the first one, "zh-CN", is kept.
    headers["Accept-Language"] = Json::array({"zh-CN", "en"});
    headers["X-Empty"] = "";
    headers["X-None"] = nullptr;
    headers["X-Token"] = token24;
    // One character less than the token, 23 in all, is an ordinary value and stays.
    headers["X-Short"] = token24.substr(1);
    headers["X-Long"] = at257;
    headers["X-Max"] = at256;
    // Names that differ in case alone remain two entries, although exclusion ignores case.
    headers["x-tenant-id"] = "2";
    headers["X-Tenant-Id"] = "3";
    // After trimming, this name is empty, and the header is dropped in spite of its usable value.
    headers["  "] = "blank name";
    // The headers from here on are dropped by name. Their values are neither empty, nor over 256
    // characters, nor token-like, so no rule about values could explain their absence from the
    // result.
    headers["Accept-Encoding"] = "gzip, deflate, br, zstd";
    headers["sec-ch-ua"] = "\"Chromium\";v=\"120\"";
    headers["Sec-Fetch-Mode"] = "cors";
    headers["X-Api-Key"] = "static";
    headers["Accept"] = "text/html,application/xhtml+xml,*/*;q=0.8";
    headers["Cache-Control"] = "max-age=0";
    headers["Pragma"] = "no-cache";
    const Json result = _build_request_headers(call({.headers = headers}));
    Json expected = Json::object();
    expected["X-Tenant-Id"] = "3";  // the later recording replaces, in the earlier position
    expected["Accept-Language"] = "zh-CN";
    expected["X-Short"] = token24.substr(1);
    expected["X-Max"] = at256;
    expected["x-tenant-id"] = "2";
    EXPECT_EQ(line(result), line(expected));

    // Headers that are null, empty or not an object give an empty object instead of an error.
    for (const Json& unusable : {Json(nullptr), Json::object(), j(R"(["a", "b"])")}) {
        SCOPED_TRACE(line(unusable));
        EXPECT_EQ(line(_build_request_headers(call({.headers = unusable}))), "{}");
    }
}

TEST(BlueprintRequest, JavaTypes) {
    // JSON numbers are typed by their form: integers are Long even beyond the signed 64-bit range,
    // and `1e3` is Double. Text is Long when it reads as a whole number in the manner of Python's
    // int(): surrounding spaces, a sign, leading zeros, single underscores between digits and
    // non-ASCII digits are accepted, a leading underscore and hexadecimal are not. Text with a
    // decimal point or exponent stays String, so "4.2" and the number 2.0 are treated differently.
    const struct {
        Json value;
        const char* expected;
    } cases[] = {
        {true, "Boolean"},
        {10, "Long"},
        {j("18446744073709551615"), "Long"},
        {2.0, "Double"},
        {j("1e3"), "Double"},
        {" 42 ", "Long"},
        {"-7", "Long"},
        {"007", "Long"},
        {"1_000", "Long"},
        {"123456789012345678901234567890", "Long"},
        {"١٢", "Long"},
        {"4.2", "String"},
        {"0x1F", "String"},
        {"1e3", "String"},
        {"_1", "String"},
        {"", "String"},
        {nullptr, "String"},
        {Json::array({1}), "String"},
        {Json::object(), "String"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(line(c.value));
        EXPECT_EQ(_infer_java_type(c.value), c.expected);
    }
}

TEST(BlueprintRequest, ParamsBlock) {
    // Blank text makes a parameter optional, as with `keyword`, but null does not: `tag` is still
    // required and falls back to String.
    const Json query = j(R"({"page": "1", "keyword": "  ", "size": 10, "ratio": 0.5, "flag": true, "tag": null})");
    const Json params = _build_params(call({.path = "/admin-api/system/dept/42/users",
                                            .query = query,
                                            .headers = j(R"({"X-Tenant-Id": "1"})")}));
    // The path value 42 is named after the segment before it, giving `dept_id`. The request has no
    // body, so `body` is null, and the recorded tenant header does not appear in `header`. Passing
    // the expectation through `j` and `line` removes its layout while keeping its key order.
    EXPECT_EQ(line(params),
              line(j(R"({"query": [
                  {"name": "page", "type": "Long", "required": true},
                  {"name": "keyword", "type": "String", "required": false},
                  {"name": "size", "type": "Long", "required": true},
                  {"name": "ratio", "type": "Double", "required": true},
                  {"name": "flag", "type": "Boolean", "required": true},
                  {"name": "tag", "type": "String", "required": true}],
                "path": [{"name": "dept_id", "type": "Long", "required": true}],
                "body": null, "header": []})")));
}

TEST(BlueprintRequest, RequestClassNames) {
    // The name joins the words after the module segment and adds "ReqVO": `dict-data/page` becomes
    // DictDataPageReqVO. A resource that repeats the module loses that prefix, so `system-user`
    // under `system` gives User. An empty object, list or text still counts as a body; with null
    // there is no class name at all.
    const struct {
        const char* path;
        Json body;
        Json expected;
    } cases[] = {
        {"/admin-api/system/dict-data/page", j(R"({"a": 1})"), "DictDataPageReqVO"},
        {"/admin-api/system/dict-data", j(R"({"a": 1})"), "DictDataReqVO"},
        {"/admin-api/system/user-profile/update", Json::object(), "UserProfileUpdateReqVO"},
        {"/admin-api/system/dept/create", Json::array(), "DeptCreateReqVO"},
        {"/admin-api/system/system-user/create", "", "UserCreateReqVO"},
        {"/admin-api/system/dept/create", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(line(_build_params(call({.path = c.path, .request = c.body}))["body"]), line(c.expected));
    }
}

TEST(BlueprintRequest, RequestExampleTakesPathValues) {
    // The query and the path both supply `user_id`. The path value wins, as the text "123456"
    // instead of the number 1, and stays in the position the query gave it. The verb `get` between
    // resource and value is passed over when the name is chosen.
    const ApiCallRow recorded = call({.path = "/admin-api/system/user/get/123456",
                                      .query = j(R"({"user_id": 1, "lang": "zh"})"),
                                      .request = j(R"({"name": "a"})")});
    Json example = _build_request_example(recorded);
    EXPECT_EQ(line(example), R"({"params":{"user_id":"123456","lang":"zh"},"body":{"name":"a"}})");
    // The example's body has to be a copy: editing it must leave the recorded row as it was.
    example["body"]["name"] = "changed";
    EXPECT_EQ(recorded.request_body["name"], "a");

    // Plural segments give singular names, `orders` to `order_id` and `items` to `item_id`, in
    // path order. An empty query adds nothing, as the next check shows.
    EXPECT_EQ(line(_build_request_example(call({.path = "/api/orders/12345/items/9876543"}))),
              R"({"params":{"order_id":"12345","item_id":"9876543"},"body":null})");
    EXPECT_EQ(line(_build_request_example(call({.path = "/api/orders", .query = Json::object()}))),
              R"({"params":{},"body":null})");
    // A CSRF or nonce value of the recorded session is never the example, masked or not.
    EXPECT_EQ(line(_build_request_example(call({.path = "/admin/post.php",
                                                .query = j(R"({"_ajax_nonce": "a9b8c7", "action": "trash"})"),
                                                .request = j(R"({"_wpnonce": "f1e2d3c4b5a69788796a5b4c", "post": "7"})")}))),
              R"({"params":{"_ajax_nonce":"__TODO_DYNAMIC__","action":"trash"},"body":{"_wpnonce":"__TODO_DYNAMIC__","post":"7"}})");
}

TEST(BlueprintRequest, ApplyBinding) {
    const Json example = j(R"({"params": {"page": "1", "dept_id": "42"}, "body": null})");
    const Json list_body = j(R"({"params": {}, "body": [1]})");
    const Json object_body = j(R"({"params": {}, "body": {"name": "x"}})");
    // Builds a dependency with just the keys that a binding is applied from. `supported` is a Json
    // value so that a case can pass the text "true", which must not be taken for the boolean.
    auto dep = [](Json supported, const char* strategy, const char* field, const char* location) {
        Json d = Json::object();
        d["binding_supported"] = std::move(supported);
        d["binding_strategy"] = strategy;
        d["binding_field"] = field;
        d["target_location"] = location;
        return d;
    };
    // Path segments and query parameters are both written into `params`, body fields into `body`.
    // An existing name keeps its position and a new one goes to the end. A null body becomes an
    // object to hold the field, but a body that is a list is refused, as are an unknown strategy
    // or location and an empty field; refusal is nullopt rather than an unchanged example.
    const struct {
        const char* name;
        Json example;
        Json dependency;
        std::optional<std::string> expected;
    } cases[] = {
        {"path segment scalar keeps position", example, dep(true, "scalar", "dept_id", "path_segment"),
         R"({"params":{"page":"1","dept_id":99},"body":null})"},
        {"query param added at the end", example, dep(true, "scalar", "ownerId", "query_param"),
         R"({"params":{"page":"1","dept_id":"42","ownerId":99},"body":null})"},
        {"array singleton into a null body", example, dep(true, "array_singleton", "ids", "body_field"),
         R"({"params":{"page":"1","dept_id":"42"},"body":{"ids":[99]}})"},
        {"scalar into an object body", object_body, dep(true, "scalar", "deptId", "body_field"),
         R"({"params":{},"body":{"name":"x","deptId":99}})"},
        {"body that is a list", list_body, dep(true, "array_singleton", "ids", "body_field"), std::nullopt},
        {"unsupported", example, dep(false, "scalar", "dept_id", "query_param"), std::nullopt},
        {"supported as text is not true", example, dep("true", "scalar", "dept_id", "query_param"), std::nullopt},
        {"empty field", example, dep(true, "scalar", "", "query_param"), std::nullopt},
        {"other strategy", example, dep(true, "nested", "dept_id", "query_param"), std::nullopt},
        {"other location", example, dep(true, "scalar", "dept_id", "header"), std::nullopt},
        {"no binding keys", example, j(R"({"source": "prior_call"})"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // 99 stands for the value obtained from the upstream call; `array_singleton` wraps it as
        // [99].
        const auto result = _apply_dependency_binding(c.example, c.dependency, 99);
        // A fatal check, because the comparison below dereferences `c.expected` as soon as there
        // is a result.
        ASSERT_EQ(result.has_value(), c.expected.has_value());
        if (result) {
            EXPECT_EQ(line(*result), *c.expected);
        }
    }
    EXPECT_EQ(example["params"]["dept_id"], "42");
}

TEST(BlueprintRequest, InvalidProbeValues) {
    // Numeric type names, in whatever case, get the text "abc", which cannot be read as a number.
    // String, Boolean, null and an empty type get the empty text.
    const struct {
        Json type;
        const char* expected;
    } type_cases[] = {{"Long", "abc"},   {"LONG", "abc"}, {"Integer", "abc"}, {"int", "abc"},
                      {"Double", "abc"}, {"float", "abc"}, {"String", ""},    {"Boolean", ""},
                      {nullptr, ""},     {"", ""}};
    for (const auto& c : type_cases) {
        SCOPED_TRACE(line(c.type));
        EXPECT_EQ(_invalid_value_for_type(c.type), c.expected);
    }
    // Here the recorded value decides instead of a declared type. Booleans get their own probe;
    // numbers and text made of digits, full-width ones included, get "abc". A sign or a point
    // makes text ordinary, so "-1" gives the empty text although `_infer_java_type` would call
    // such text Long.
    const struct {
        Json value;
        const char* expected;
    } value_cases[] = {{true, "not-a-bool"}, {false, "not-a-bool"}, {0, "abc"}, {3.5, "abc"},
                       {"007", "abc"},       {"１２", "abc"},         {"-1", ""}, {"1.5", ""},
                       {"12a", ""},          {"", ""},               {nullptr, ""}, {Json::array({1}), ""}};
    for (const auto& c : value_cases) {
        SCOPED_TRACE(line(c.value));
        EXPECT_EQ(_invalid_value_for_value(c.value), c.expected);
    }
}

// ---- response side ----

TEST(BlueprintResponse, ResponseBlock) {
    // Status 204 means Void even if a body was recorded. Without a decoded body the text decides:
    // blank is Void, other text is Object. An object with `code` is wrapped as CommonResult and
    // typed by its `data` key alone, which is why an answer with just `result` is Void.
    const struct {
        const char* name;
        CallSpec spec;
        const char* expected;
    } cases[] = {
        {"204 with a body", {.status = 204, .response = j(R"({"code": 0, "data": 1})")},
         R"({"wrapper":"Unknown","data_type":"Void"})"},
        {"no body, blank text", {.response_text = "   "}, R"({"wrapper":"Unknown","data_type":"Void"})"},
        {"no body, no text", {}, R"({"wrapper":"Unknown","data_type":"Void"})"},
        {"no decoded body, text", {.response_text = "<html>"}, R"({"wrapper":"Unknown","data_type":"Object"})"},
        {"list body", {.response = j("[1, 2]")}, R"({"wrapper":"Unknown","data_type":"Object"})"},
        {"code and list data", {.response = j(R"({"code": 0, "data": []})")},
         R"({"wrapper":"CommonResult","data_type":"List"})"},
        {"code and result only", {.response = j(R"({"code": 0, "result": {"a": 1}})")},
         R"({"wrapper":"CommonResult","data_type":"Void"})"},
        {"code and long data", {.response = j(R"({"code": 0, "data": 7})")},
         R"({"wrapper":"CommonResult","data_type":"Long"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(line(_build_response(call(c.spec))), c.expected);
    }
}

TEST(BlueprintResponse, ResponseBlockOfBareAnswers) {
    // The bare contract judges success by HTTP status and has an empty `data_path`, so the answer
    // itself is the data. The envelope contract below reads a business code and finds the data
    // under `data`.
    const Json bare = j(R"({"success": {"type": "http_status", "success_value": 200}, "data_path": "", "token_path": "accessToken"})");
    const Json envelope = j(R"({"success": {"type": "business_code", "code_path": "code", "success_value": 0},
                               "data_path": "data", "token_path": "data.accessToken"})");
    // Under the bare contract a top-level list is typed List, where the previous test, which
    // passes no contract, gets Object. A body with `code` and `data` is still treated as an
    // envelope, whichever contract is given.
    const struct {
        const char* name;
        CallSpec spec;
        const Json* contract;
        const char* expected;
    } cases[] = {
        {"object", {.response = j(R"({"id": 3, "title": "t"})")}, &bare, R"({"wrapper":"Unknown","data_type":"Object"})"},
        {"list", {.response = j(R"([{"id": 3}])")}, &bare, R"({"wrapper":"Unknown","data_type":"List"})"},
        {"204", {.status = 204}, &bare, R"({"wrapper":"Unknown","data_type":"Void"})"},
        {"envelope keeps its rule", {.response = j(R"({"code": 0, "data": [1]})")}, &envelope,
         R"({"wrapper":"CommonResult","data_type":"List"})"},
        {"envelope under a bare contract", {.response = j(R"({"code": 0, "data": 7})")}, &bare,
         R"({"wrapper":"CommonResult","data_type":"Long"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(line(_build_response(call(c.spec), c.contract)), c.expected);
    }
}

TEST(BlueprintResponse, DataContainer) {
    // Each case gives the part of the body that holds the data and the key it was found under; an
    // empty path means that the body itself is the container. A list under `data` beside `total`
    // does not make an envelope, so that whole object is returned. A null `result` is passed over
    // when `data` has a value, but a null `data` beside `code` is still the container. `payload`
    // is preferred to `content`.
    const struct {
        const char* body;
        const char* container;
        const char* path;
    } cases[] = {
        {R"({"data": [1, 2], "total": 2})", R"({"data":[1,2],"total":2})", ""},
        {R"({"code": 0, "data": null})", "null", "data"},
        {R"({"success": true, "result": null, "data": {"x": 1}})", R"({"x":1})", "data"},
        {R"({"status": "ok", "result": "done"})", R"("done")", "result"},
        {R"({"payload": {"a": 1}, "content": {"b": 2}})", R"({"a":1})", "payload"},
        {R"({"page": 1})", R"({"page":1})", ""},
        {"[1]", "[1]", ""},
        {R"("text")", R"("text")", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const auto [container, path] = _extract_data_container(j(c.body));
        EXPECT_EQ(line(container), c.container);
        EXPECT_EQ(path, c.path);
    }
}

TEST(BlueprintResponse, AssertionHints) {
    // Hints need a status from 200 to 299 and data worth asserting: null, an empty object and a
    // boolean give none. `data_truthy` is false for an empty list, zero and empty text, and those
    // still give hints. Keys with a null value are left out of `stable_keys`, as `tags` is in the
    // first case; when no key remains, as in "only null keys", the key list and the types are
    // omitted but the object still counts as truthy.
    const struct {
        const char* name;
        std::int64_t status;
        Json body;
        std::optional<std::string> expected;
    } cases[] = {
        {"full object", 200,
         j(R"({"code": 0, "msg": "ok", "data": {"id": 1, "name": "a", "tags": null, "score": 1.5,
               "on": true, "items": [], "extra": {}}})"),
         R"({"data_path":"data","stable_keys":["id","name","score","on","items","extra"],)"
         R"("field_types":{"id":"integer","name":"string","score":"number","on":"boolean",)"
         R"("items":"array","extra":"object"},"data_truthy":true})"},
        {"status 299", 299, j(R"({"code": 0, "data": 5})"), R"({"data_path":"data","data_truthy":true})"},
        {"status 199", 199, j(R"({"code": 0, "data": 5})"), std::nullopt},
        {"status 300", 300, j(R"({"code": 0, "data": 5})"), std::nullopt},
        {"no status", 0, j(R"({"code": 0, "data": 5})"), std::nullopt},
        {"void", 200, j(R"({"code": 0, "data": null})"), std::nullopt},
        {"empty data object", 200, j(R"({"code": 0, "data": {}})"), std::nullopt},
        {"boolean data", 200, j(R"({"code": 0, "data": true})"), std::nullopt},
        {"empty list", 200, j(R"({"code": 0, "data": []})"), R"({"data_path":"data","data_truthy":false})"},
        {"zero", 200, j(R"({"code": 0, "data": 0})"), R"({"data_path":"data","data_truthy":false})"},
        {"empty text", 200, j(R"({"code": 0, "data": ""})"), R"({"data_path":"data","data_truthy":false})"},
        {"text", 200, j(R"({"code": 0, "data": "x"})"), R"({"data_path":"data","data_truthy":true})"},
        {"only null keys", 200, j(R"({"code": 0, "data": {"a": null}})"),
         R"({"data_path":"data","data_truthy":true})"},
        {"no envelope", 200, j(R"({"data": [1, 2], "total": 2})"),
         R"({"data_path":"","stable_keys":["data","total"],"field_types":{"data":"array","total":"integer"},"data_truthy":true})"},
        {"result text", 200, j(R"({"status": "ok", "result": "done"})"), R"({"data_path":"result","data_truthy":true})"},
        {"top-level list", 200, j("[1]"), R"({"data_path":"","data_truthy":true})"},
        {"plain text body", 200, "hello", R"({"data_path":"","data_truthy":true})"},
        {"no body", 200, nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto hints = _build_assertion_hints(call({.status = c.status, .response = c.body}));
        // Presence is settled first with a fatal check, so the dereferences below are reached just
        // when both sides hold a value.
        ASSERT_EQ(hints.has_value(), c.expected.has_value());
        if (hints) {
            EXPECT_EQ(line(*hints), *c.expected);
        }
    }
}

// ---- bindings and entries ----

TEST(BlueprintDependency, NormalizeBinding) {
    // Segments are numbered from 0: api 0, orders 1, 12345 2, items 3, 9876543 4. Hence `path[2]`
    // and `path[4]` name parameters, `path[3]` is static text and `path[9]` lies past the end.
    const ApiCallRow target = call({.path = "/api/orders/12345/items/9876543"});
    const ApiCallRow doubled = call({.path = "/api/orders//12345/items/67890"});
    // A field can be bound when it is a plain name that starts with a letter or underscore, or
    // such a name followed by `[0]`, which becomes a one-item array. Other indexes, dotted names
    // and a name with a trailing newline are refused. Refusals keep the location and field as
    // given and add `binding_error`. An index too large for an integer counts as unmapped, while a
    // negative or non-numeric one is a format error.
    const struct {
        const char* name;
        const ApiCallRow& target;
        const char* location;
        const char* field;
        const char* expected;
    } cases[] = {
        {"plain body field", target, "body_field", "deptId",
         R"({"target_location":"body_field","target_field":"deptId","binding_supported":true,"binding_strategy":"scalar","binding_field":"deptId"})"},
        {"hyphen and underscore", target, "query_param", "_dept-id",
         R"({"target_location":"query_param","target_field":"_dept-id","binding_supported":true,"binding_strategy":"scalar","binding_field":"_dept-id"})"},
        {"first list item", target, "body_field", "ids[0]",
         R"({"target_location":"body_field","target_field":"ids[0]","binding_supported":true,"binding_strategy":"array_singleton","binding_field":"ids"})"},
        {"second list item", target, "body_field", "ids[1]",
         R"({"target_location":"body_field","target_field":"ids[1]","binding_supported":false,"binding_error":"nested object/array binding is not supported automatically"})"},
        {"nested field", target, "body_field", "user.id",
         R"({"target_location":"body_field","target_field":"user.id","binding_supported":false,"binding_error":"nested object/array binding is not supported automatically"})"},
        {"leading digit", target, "query_param", "1st",
         R"({"target_location":"query_param","target_field":"1st","binding_supported":false,"binding_error":"nested object/array binding is not supported automatically"})"},
        {"trailing newline", target, "query_param", "deptId\n",
         R"({"target_location":"query_param","target_field":"deptId\n","binding_supported":false,"binding_error":"nested object/array binding is not supported automatically"})"},
        {"header location", target, "header", "X-Id",
         R"({"target_location":"header","target_field":"X-Id","binding_supported":false,"binding_error":"unsupported target location: header"})"},
        {"empty location", target, "", "id",
         R"({"target_location":"","target_field":"id","binding_supported":false,"binding_error":"unsupported target location: "})"},
        {"first dynamic segment", target, "path_segment", "path[2]",
         R"({"target_location":"path_segment","target_field":"path[2]","binding_supported":true,"binding_strategy":"scalar","binding_field":"order_id"})"},
        {"second dynamic segment", target, "path_segment", "path[4]",
         R"({"target_location":"path_segment","target_field":"path[4]","binding_supported":true,"binding_strategy":"scalar","binding_field":"item_id"})"},
        {"static segment", target, "path_segment", "path[3]",
         R"({"target_location":"path_segment","target_field":"path[3]","binding_supported":false,"binding_error":"path segment could not be mapped to a path param name"})"},
        {"beyond the last segment", target, "path_segment", "path[9]",
         R"({"target_location":"path_segment","target_field":"path[9]","binding_supported":false,"binding_error":"path segment could not be mapped to a path param name"})"},
        {"huge index", target, "path_segment", "path[99999999999999999999]",
         R"({"target_location":"path_segment","target_field":"path[99999999999999999999]","binding_supported":false,"binding_error":"path segment could not be mapped to a path param name"})"},
        {"not a number", target, "path_segment", "path[x]",
         R"({"target_location":"path_segment","target_field":"path[x]","binding_supported":false,"binding_error":"unrecognized path segment format"})"},
        {"negative", target, "path_segment", "path[-1]",
         R"({"target_location":"path_segment","target_field":"path[-1]","binding_supported":false,"binding_error":"unrecognized path segment format"})"},
        // Empty pieces from "//" are not counted: path[2] is still the order id.
        {"double slash", doubled, "path_segment", "path[2]",
         R"({"target_location":"path_segment","target_field":"path[2]","binding_supported":true,"binding_strategy":"scalar","binding_field":"order_id"})"},
        {"double slash, second", doubled, "path_segment", "path[4]",
         R"({"target_location":"path_segment","target_field":"path[4]","binding_supported":true,"binding_strategy":"scalar","binding_field":"item_id"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(line(_normalize_dependency_binding(c.target, c.location, c.field)), c.expected);
    }
}

TEST(BlueprintDependency, PathParamValuesAndNames) {
    // The first path asks for one position more than it has segments, and that yields no name. An
    // empty piece from "//" takes no position, so 12345 is at 2 in the second path as well. A
    // templated segment such as `{id}` counts as a parameter whose value is the text between the
    // braces, named after `users` before it.
    const struct {
        const char* path;
        const char* values;
        std::vector<std::optional<std::string>> names;  // of positions 0, 1, 2, ...
    } cases[] = {
        {"/api/orders/12345/items/9876543", R"({"order_id":"12345","item_id":"9876543"})",
         {std::nullopt, std::nullopt, "order_id", std::nullopt, "item_id", std::nullopt}},
        {"/api//orders/12345", R"({"order_id":"12345"})", {std::nullopt, std::nullopt, "order_id"}},
        {"/api/users/{id}", R"({"user_id":"id"})", {std::nullopt, std::nullopt, "user_id"}},
        {"/api/orders", "{}", {std::nullopt, std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const ApiCallRow recorded = call({.path = c.path});
        EXPECT_EQ(line(_call_path_param_values(recorded)), c.values);
        // Every listed position is asked for, so static segments are shown to have no name as
        // well; `<< i` puts the position into a failure message.
        for (std::size_t i = 0; i < c.names.size(); ++i) {
            EXPECT_EQ(_path_param_name_for_segment(recorded, static_cast<std::int64_t>(i)), c.names[i]) << i;
        }
        // A negative position gives no name instead of being used as an index.
        EXPECT_EQ(_path_param_name_for_segment(recorded, -1), std::nullopt);
    }
}

TEST(BlueprintDependency, ControllerResource) {
    // The module is removed from the resource just when an underscore follows it: `system_user`
    // becomes `user`, `systemuser` stays whole, and `system_` leaves an empty name.
    EXPECT_EQ(_controller_resource("system", "system_user"), "user");
    EXPECT_EQ(_controller_resource("system", "user"), "user");
    EXPECT_EQ(_controller_resource("system", "systemuser"), "systemuser");
    EXPECT_EQ(_controller_resource("system", "system_"), "");
}

TEST(BlueprintDependency, PayloadKeysInOrder) {
    const ApiCallRow source = call({.id = 11, .method = "POST", .path = "/admin-api/system/dict-data/create",
                                    .request = j(R"({"label": "a", "sort": 1})"),
                                    .response = j(R"({"code": 0, "data": 1024})"), .actor = "admin"});
    // The call serves as its own target here. That is enough for a query parameter, whose binding
    // follows from the field name without a look at the path.
    Json binding = _normalize_dependency_binding(source, "query_param", "id");
    const Json entry = _build_dependency_payload(source, {.source_resource = "dict_data",
                                                          .controller_resource = "dict_data",
                                                          .ref_field = "id",
                                                          .source = "param_link",
                                                          .description = "d",
                                                          .binding = binding});
    // The keys are collected by walking the entry, so the vector comparison checks their order as
    // well as their presence. The binding keys sit between `actor` and `body_schema`.
    std::vector<std::string> keys;
    for (const auto& [key, value] : entry.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "method", "path", "controller_method", "resource_name",
                                              "ref_field", "source_call_id", "source", "source_label",
                                              "description", "actor", "target_location", "target_field",
                                              "binding_supported", "binding_strategy", "binding_field",
                                              "body_schema", "response_data_type"}));
    EXPECT_EQ(entry["name"], "create dict data");
    // The path supplies both parts of the name, the verb `create` and the resource `dict_data`;
    // the latter is turned into camel case.
    EXPECT_EQ(entry["controller_method"], "createDictData");
    EXPECT_EQ(entry["source_label"], "matched from param_link");
    EXPECT_EQ(entry["source_call_id"], 11);
    EXPECT_EQ(entry["actor"], "admin");
    // Taken from the recorded response, whose `data` is the integer 1024.
    EXPECT_EQ(entry["response_data_type"], "Long");

    // The label depends on the source: `prior_call` is "inferred from", `param_link` is "matched
    // from", and another text is used as its own label. The three bodies, none, empty and a list,
    // are ones for which no `body_schema` is written.
    const struct {
        const char* name;
        Json body;
        const char* source;
        const char* label;
    } cases[] = {{"no body", nullptr, "prior_call", "inferred from prior_call"},
                 {"empty body", Json::object(), "custom", "custom"},
                 {"list body", j("[1]"), "param_link", "matched from param_link"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ApiCallRow plain = call({.method = "POST", .path = "/api/user", .request = c.body});
        const Json e = _build_dependency_payload(plain, {.source_resource = "user", .controller_resource = "user",
                                                         .ref_field = "id", .source = c.source, .description = ""});
        // `/api/user` contains no verb, so the HTTP method in lower case takes its place in the
        // name.
        EXPECT_EQ(e["name"], "post user");
        EXPECT_EQ(e["source_label"], c.label);
        EXPECT_EQ(e["actor"], nullptr);
        EXPECT_FALSE(e.contains("body_schema"));
        // With neither binding nor schema the response type is still the last key; it is Void
        // because the call has no recorded answer.
        EXPECT_EQ(std::prev(e.end()).key(), "response_data_type");
        EXPECT_EQ(e["response_data_type"], "Void");
    }
}

// ---- prior-call inference ----

TEST(BlueprintPriorCall, SuffixAndTokens) {
    // Whole words are compared from the end, and neither the longer list nor the argument order
    // matters: {"dict", "data"} and {"data"} share one word. An empty list shares none.
    EXPECT_EQ(_common_suffix_length({"dict", "data"}, {"data"}), 1u);
    EXPECT_EQ(_common_suffix_length({"data"}, {"dict", "data"}), 1u);
    EXPECT_EQ(_common_suffix_length({"user"}, {"role"}), 0u);
    EXPECT_EQ(_common_suffix_length({}, {"role"}), 0u);
    // The prefix, the module and the verb are left out, and the hyphenated resource is split into
    // its words.
    EXPECT_EQ(_resource_tokens("/admin-api/system/dict-data/page"), (std::vector<std::string>{"dict", "data"}));
}

TEST(BlueprintPriorCall, Inference) {
    // Both paths have the resource words dict, data and the same id 12345, so they agree in two
    // words and one parameter.
    const std::string dict_delete = "/admin-api/system/dict-data/delete/12345";
    const std::string dict_update = "/admin-api/system/dict-data/update/12345";
    const std::string org_user = "/api/orgs/88881/users/77771";
    // The resource words b, c, q, users and b, c, users agree just in the last word, because the
    // comparison stops at q. The first three ids are equal in both paths and count as shared;
    // 44444 and 55555 differ and do not.
    const std::string deep_target = "/api/a/11111/b/22222/c/33333/q/users/44444";
    const std::string deep_source = "/api/a/11111/b/22222/c/33333/users/55555";
    // The case names give the scores: a common resource word counts 10 and a shared parameter 5,
    // so two words and one parameter make 25, while one word and two parameters make 20. A POST
    // source for a DELETE adds 3. A score of 23 is dropped and 25 is kept, so the limit lies
    // between them. With the bonus, the POST of "bonus ranks POST over PUT" reaches 28 against 25.
    // A parameter is shared when both name and value agree, which is why 12346 does not match
    // 12345.
    const struct {
        const char* name;
        CallSpec target;
        // The order matters: the candidates enter the map as listed, and of equal scores the first
        // in the map wins, id 5 before id 2 in that case.
        std::vector<CallSpec> candidates;
        // The id of the call that must be chosen, or nullopt where no entry may be made. A source
        // must come earlier by `seq`, not by id, must have a status below 400, and must not be a
        // GET or DELETE.
        std::optional<std::int64_t> expected_source;
    } cases[] = {
        {"suffix 2 and one shared name score 25", {.id = 9, .seq = 9, .method = "DELETE", .path = dict_delete},
         {{.id = 1, .seq = 1, .method = "PUT", .path = dict_update}}, 1},
        {"first call of the recording", {.id = 1, .seq = 1, .method = "DELETE", .path = dict_delete},
         {{.id = 1, .seq = 1, .method = "PUT", .path = dict_update}, {.id = 2, .seq = 2, .method = "PUT", .path = dict_update}},
         std::nullopt},
        {"lower-case method qualifies", {.id = 9, .seq = 9, .method = "DELETE", .path = dict_delete},
         {{.id = 1, .seq = 1, .method = "put", .path = dict_update}}, 1},
        {"GET never qualifies", {.id = 9, .seq = 9, .method = "DELETE", .path = dict_delete},
         {{.id = 1, .seq = 1, .method = "GET", .path = dict_update}, {.id = 2, .seq = 2, .method = "DELETE", .path = dict_update}},
         std::nullopt},
        {"400 dropped, 399 kept", {.id = 9, .seq = 9, .method = "DELETE", .path = dict_delete},
         {{.id = 1, .seq = 1, .method = "PUT", .path = dict_update, .status = 400},
          {.id = 2, .seq = 2, .method = "PUT", .path = dict_update, .status = 399}}, 2},
        {"500 dropped", {.id = 9, .seq = 9, .method = "DELETE", .path = dict_delete},
         {{.id = 1, .seq = 1, .method = "PUT", .path = dict_update, .status = 500}}, std::nullopt},
        {"different value shares nothing", {.id = 9, .seq = 9, .method = "DELETE", .path = dict_delete},
         {{.id = 1, .seq = 1, .method = "PUT", .path = "/admin-api/system/dict-data/update/12346"}}, std::nullopt},
        {"no path params", {.id = 9, .seq = 9, .method = "PUT", .path = "/admin-api/system/dict-data/update"},
         {{.id = 1, .seq = 1, .method = "POST", .path = "/admin-api/system/dict-data/create"}}, std::nullopt},
        {"suffix 1 and two shared names score 20", {.id = 9, .seq = 9, .method = "PUT", .path = org_user},
         {{.id = 1, .seq = 1, .method = "PUT", .path = org_user}}, std::nullopt},
        {"bonus gives 23, still dropped", {.id = 9, .seq = 9, .method = "DELETE", .path = org_user},
         {{.id = 1, .seq = 1, .method = "POST", .path = org_user}}, std::nullopt},
        {"suffix 1 and three shared names score 25", {.id = 9, .seq = 9, .method = "PUT", .path = deep_target},
         {{.id = 1, .seq = 1, .method = "PATCH", .path = deep_source}}, 1},
        {"equal scores: first in the map", {.id = 9, .seq = 9, .method = "DELETE", .path = dict_delete},
         {{.id = 5, .seq = 5, .method = "PUT", .path = dict_update}, {.id = 2, .seq = 2, .method = "PATCH", .path = dict_update}},
         5},
        {"bonus ranks POST over PUT", {.id = 9, .seq = 9, .method = "DELETE", .path = dict_delete},
         {{.id = 1, .seq = 1, .method = "PUT", .path = dict_update},
          {.id = 2, .seq = 2, .method = "POST", .path = "/admin-api/system/dict-data/create/12345"}}, 2},
        {"later calls are not prior", {.id = 9, .seq = 4, .method = "DELETE", .path = dict_delete},
         {{.id = 1, .seq = 5, .method = "PUT", .path = dict_update}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CallMap map;
        for (const auto& spec : c.candidates) map.insert(call(spec));
        // The target itself is not put into the map by this loop; the case "first call of the
        // recording" lists a candidate with the target's own id to show that a call is not its own
        // source.
        const auto entry = _infer_stateful_dependency(call(c.target), map);
        ASSERT_EQ(entry.has_value(), c.expected_source.has_value());
        if (entry) {
            EXPECT_EQ((*entry)["source_call_id"], *c.expected_source);
        }
    }
}

TEST(BlueprintPriorCall, EntryShape) {
    // The source method is in lower case to show that `name`, `method` and `description` repeat it
    // as recorded. The two paths share three ids and one resource word, which scores 3 * 5 + 10 =
    // 25, just enough for an entry.
    CallMap map;
    map.insert(call({.id = 3, .seq = 1, .method = "post", .path = "/api/a/11111/b/22222/c/33333/users/55555",
                        .request = j(R"({"name": "n"})"), .response = j(R"({"code": 0, "data": true})")}));
    const auto entry =
        _infer_stateful_dependency(call({.id = 9, .seq = 2, .method = "PUT", .path = "/api/a/11111/b/22222/c/33333/q/users/44444"}), map);
    ASSERT_TRUE(entry.has_value());
    // The ids in the path are replaced by parameter names. `ref_field` is the first shared
    // parameter, `a_id`. The entry has no target or binding keys, because inference from an
    // earlier call does not say where a value goes.
    Json expected = j(R"({"name":"post b c users","method":"post","path":"/api/a/{a_id}/b/{b_id}/c/{c_id}/users/{user_id}",)"
              R"("controller_method":"createBCUsers","resource_name":"b_c_users","ref_field":"a_id","source_call_id":3,)"
              R"("source":"prior_call","source_label":"inferred from prior_call",)"
              R"("description":"requires prior state from post /api/a/{a_id}/b/{b_id}/c/{c_id}/users/{user_id}",)"
              R"("actor":null,"body_schema":null,"response_data_type":"Boolean"})");
    // The null in the text above reserves the key's position, and the assignment keeps it. The
    // value comes from the inference function itself, so this test checks where the schema is
    // placed and not what it contains.
    expected["body_schema"] = body_shape_guess::infer_body_schema(j(R"({"name": "n"})"));
    EXPECT_EQ(line(*entry), line(expected));
}

// ---- entries from links ----

TEST(BlueprintLinks, PickBindingLink) {
    const ApiCallRow target = call({.path = "/api/orders/12345"});
    // The link with the highest confidence, 0.95, has a dotted field that cannot be bound. A
    // supported binding counts for more, so a link with 0.8 is taken, and of the two equal ones
    // the first.
    const std::vector<ParamLinkRow> group = {
        link(1, "body_field", "dept.id", "data.id", "42", 0.95),
        link(1, "query_param", "deptId", "data.id", "42", 0.8),
        link(1, "query_param", "dept_id", "data.id", "42", 0.8),
    };
    const auto choice = _pick_binding_link(target, group);
    EXPECT_EQ(choice.link.target_field, "deptId");
    EXPECT_EQ(choice.binding["binding_field"], "deptId");

    // When no link can be bound, confidence decides: `a.b` with 0.7 is chosen over the header link
    // with 0.6, although it comes later.
    const std::vector<ParamLinkRow> unsupported = {link(1, "header", "a", "x", "1", 0.6),
                                                   link(1, "body_field", "a.b", "x", "1", 0.7)};
    EXPECT_EQ(_pick_binding_link(target, unsupported).link.target_field, "a.b");

    // An empty group has no link to return and is reported as InvalidInput, so a caller has to
    // group links before it asks for a choice.
    try {
        _pick_binding_link(target, {});
        FAIL() << "no error";
    } catch (const InvalidInput& error) {
        EXPECT_STREQ(error.what(), "_pick_binding_link needs at least one link");
    }
}

TEST(BlueprintLinks, EntriesFromLinks) {
    const ApiCallRow target = call({.id = 20, .seq = 20, .method = "GET", .path = "/admin-api/system/user/page",
                                    .query = j(R"({"deptId": "42", "type": "vip"})")});
    CallMap map;
    map.insert(call({.id = 5, .seq = 5, .method = "POST", .path = "/admin-api/system/dept/create",
                        .request = j(R"({"name": "d"})"), .response = j(R"({"code": 0, "data": 42})")}));
    map.insert(call({.id = 7, .seq = 7, .method = "POST", .path = "/admin-api/system/user-type/create",
                        .request = j(R"({"type": "vip"})"), .response = j(R"({"code": 0, "data": {"ok": true}})")}));
    // Call 7 is named first and call 5 later with two links, one of them of higher confidence.
    // Entries follow the first appearance of a source, not its confidence, so call 7 leads.
    const std::vector<ParamLinkRow> links = {
        link(7, "query_param", "type", "req.type", "vip", 0.9),
        link(5, "body_field", "dept.id", "data", "42", 0.95),
        link(99, "query_param", "x", "data.id", "1", 1.0),  // source not recorded: skipped
        link(5, "query_param", "deptId", "data", "42", 0.8),
    };
    const Json entries = _build_dependencies(target, links, map);
    // Four links become two entries: both links from call 5 share one, and the link from call 99
    // has no recorded source.
    ASSERT_EQ(entries.size(), 2u);
    Json expected = j(R"({"name":"create user type","method":"POST","path":"/admin-api/system/user-type/create",)"
              R"("controller_method":"createUserType","resource_name":"user_type","ref_field":"type","source_call_id":7,)"
              R"("source":"param_link","source_label":"matched from param_link",)"
              R"~("description":"proxy recording: type matched type (value=vip, confidence=0.9)","actor":null,)~"
              R"("target_location":"query_param","target_field":"type","binding_supported":true,)"
              R"("binding_strategy":"scalar","binding_field":"type",)"
              R"("body_schema":null,"response_data_type":"Object"})");
    // Fills the position reserved by the null above with the schema inferred from the source's own
    // request body.
    expected["body_schema"] = body_shape_guess::infer_body_schema(j(R"({"type": "vip"})"));
    EXPECT_EQ(line(entries[0]), line(expected));
    EXPECT_EQ(entries[1]["ref_field"], "id");
    // The entry combines two links. The field comes from the link that can be bound, `deptId` with
    // 0.8, but the confidence shown is the best of the group, 0.95 from `dept.id`.
    EXPECT_EQ(entries[1]["description"], "proxy recording: deptId matched data (value=42, confidence=0.95)");
    EXPECT_EQ(entries[1]["binding_field"], "deptId");
    EXPECT_EQ(entries[1]["target_location"], "query_param");
}

TEST(BlueprintLinks, RefFieldAndDescription) {
    const ApiCallRow target = call({.id = 20, .seq = 20, .path = "/api/items"});
    CallMap map;
    map.insert(call({.id = 5, .seq = 5, .method = "POST", .path = "/api/items/create"}));
    // `ref_field` is the last name in the source path, so `data.list[0].userId` gives `userId`. A
    // bare `data` or an empty path means that the answer itself is the id, and both give `id`. The
    // prefix `req.`, which marks a value taken from the source's request, is removed. In the
    // description a missing value is written as None, and the confidence keeps a decimal, 1.0
    // rather than 1.
    const struct {
        const char* source_field;
        std::optional<std::string> value;
        double confidence;
        const char* ref_field;
        const char* description;
    } cases[] = {
        {"data", "42", 1.0, "id", "proxy recording: itemId matched data (value=42, confidence=1.0)"},
        // A create that answered the bare id: the whole answer is the id.
        {"", "9c1d4e7a2b3f", 1.0, "id",
         "proxy recording: itemId matched the whole answer (value=9c1d4e7a2b3f, confidence=1.0)"},
        {"data.data", "42", 0.85, "data", "proxy recording: itemId matched data.data (value=42, confidence=0.85)"},
        {"data.list[0].userId", "u1", 0.5, "userId",
         "proxy recording: itemId matched data.list[0].userId (value=u1, confidence=0.5)"},
        {"req.deptId", std::nullopt, 0.7, "deptId", "proxy recording: itemId matched deptId (value=None, confidence=0.7)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source_field);
        const std::vector<ParamLinkRow> links = {link(5, "query_param", "itemId", c.source_field, c.value, c.confidence)};
        const Json entries = _build_dependencies(target, links, map);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0]["ref_field"], c.ref_field);
        EXPECT_EQ(entries[0]["description"], c.description);
    }
}

TEST(BlueprintLinks, FallsBackToPriorCall) {
    // The PUT below scores 25 for this target: two resource words and the shared id 12345.
    const ApiCallRow target = call({.id = 9, .seq = 9, .method = "DELETE", .path = "/admin-api/system/dict-data/delete/12345"});
    CallMap map;
    map.insert(call({.id = 1, .seq = 1, .method = "PUT", .path = "/admin-api/system/dict-data/update/12345"}));
    // The target is in the map as well, as it is when the map holds a whole recording, and must
    // not be chosen as its own source.
    map.insert(target);
    // The link points to call 77, which the map does not have. Links without a recorded source
    // have to lead to the same fallback as no links at all.
    const std::vector<ParamLinkRow> missing_sources = {link(77, "query_param", "id", "data", "12345", 0.9)};
    for (const auto& links : {std::vector<ParamLinkRow>{}, missing_sources}) {
        const Json entries = _build_dependencies(target, links, map);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0]["source"], "prior_call");
        EXPECT_EQ(entries[0]["ref_field"], "dict_data_id");
        // An inferred entry names the source but has no binding keys, so callers must test for the
        // key before they read it.
        EXPECT_FALSE(entries[0].contains("binding_supported"));
    }
    // With neither links nor earlier calls the result is an empty list, not null.
    EXPECT_EQ(line(_build_dependencies(call({.id = 1, .seq = 1, .path = "/api/x"}), {}, CallMap{})), "[]");
}

TEST(BlueprintLinks, CallMapKeepsFirstPosition) {
    // Id 3 is inserted twice. The later row replaces the contents while the entry keeps its first
    // place, so the map has two entries and starts with `/c`.
    CallMap map;
    map.insert(call({.id = 3, .path = "/a"}));
    map.insert(call({.id = 1, .path = "/b"}));
    map.insert(call({.id = 3, .path = "/c"}));
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map.calls()[0]->id, 3);
    EXPECT_EQ(map.calls()[0]->path, "/c");
    EXPECT_EQ(map.find(1)->path, "/b");
    // An id that was not inserted gives a null pointer, which callers have to check before use.
    EXPECT_EQ(map.find(2), nullptr);
}

TEST(BlueprintLinks, CallMapHoldsTheOutlinesItIsBuiltFrom) {
    const auto outline = [](ApiCallRow row) { return outline_of(row); };
    // Id 5 stands at positions 0 and 2. The map is expected to show it at position 0 with the path
    // and method of position 2.
    std::vector<CallOutline> outlines = {
        outline(call({.id = 5, .seq = 3, .path = "/a"})), outline(call({.id = 2, .seq = 1, .path = "/b"})),
        outline(call({.id = 5, .seq = 3, .method = "DELETE", .path = "/c"})), outline(call({.id = 7, .seq = 1, .path = "/d"}))};
    // Moving a vector hands over its buffer, so the addresses taken here stay comparable with the
    // pointers the map returns later.
    const CallOutline* held = outlines.data();
    CallMap built(std::move(outlines));
    // Each outline stays where it was; a repeated id keeps its first place and takes the later one.
    EXPECT_EQ(built.outline(5), held);
    // Equality of addresses, not of contents, proves that the outlines were neither copied nor
    // shifted.
    EXPECT_EQ(built.outline(2), held + 1);
    EXPECT_EQ(built.outline(5)->path, "/c");
    // An outline is found as a row of its fields alone, the same row each time.
    const ApiCallRow* row = built.find(5);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->method, "DELETE");
    EXPECT_EQ(row->seq, 3);
    // An outline carries no bodies, so the row made from it has a null request body.
    EXPECT_TRUE(row->request_body.is_null());
    // A second lookup must return the same address; a caller may keep the first pointer across it.
    EXPECT_EQ(built.find(5), row);
    // A call put in whole is found whole, and walks see it where its outline was.
    built.insert(call({.id = 4, .seq = 2, .path = "/e"}));
    // Id 2 was known as an outline and is now given as a full row. Its outline is updated in
    // place, still at `held + 1`, and `find` returns the row with its body.
    built.insert(call({.id = 2, .seq = 1, .path = "/f", .request = j(R"({"name": "n"})")}));
    EXPECT_EQ(built.outline(2), held + 1);
    EXPECT_EQ(built.outline(2)->path, "/f");
    EXPECT_EQ(built.find(2)->request_body, j(R"({"name": "n"})"));
    // The three calls cover the three states of an id: 5 is an outline already looked up as a row,
    // 2 is a full row, and 3 is unknown. The first two must show the new path through `find` and
    // through a walk; the third must have no effect and add no entry.
    built.set_path(5, "/c/{id}");
    built.set_path(2, "/f/{id}");
    built.set_path(3, "/none");
    EXPECT_EQ(built.find(5)->path, "/c/{id}");
    EXPECT_EQ(built.find(2)->path, "/f/{id}");
    // Moving the map must keep the outlines at their addresses, and lookups must work through a
    // const map. Id 7 still sits at `held + 3`, the last of the original four.
    const CallMap map = std::move(built);
    EXPECT_EQ(map.outline(7), held + 3);
    EXPECT_EQ(map.find(4)->path, "/e");
    EXPECT_EQ(map.find(3), nullptr);
    EXPECT_EQ(map.outline(3), nullptr);
    const auto paths = [](const CallMap& calls) {
        std::vector<std::string> out;
        for (const CallOutline* call : calls.calls()) out.push_back(call->path);
        return out;
    };
    // Ids 5, 2 and 7 keep the order of the original list, and id 4, inserted later, follows.
    // Position 2, the repeated id 5, is not visited.
    EXPECT_EQ(paths(map), (std::vector<std::string>{"/c/{id}", "/f/{id}", "/d", "/e"}));
    // The sequence numbers are 3, 1, 1 and 2 in this order. Sorting gives `/f/{id}` and `/d`, both
    // 1 and in their former order, then `/e` with 2 and `/c/{id}` with 3.
    CallMap ordered(std::vector<CallOutline>{*map.outline(5), *map.outline(2), *map.outline(7), *map.outline(4)});
    // Equal calls (by seq) keep their order.
    ordered.order_by([](const CallOutline& a, const CallOutline& b) { return a.seq < b.seq; });
    EXPECT_EQ(paths(ordered), (std::vector<std::string>{"/f/{id}", "/d", "/e", "/c/{id}"}));
    // Mixes calls given as outlines with calls inserted as full rows. Sorting must treat them as
    // one sequence: 0 for `/d`, 1 for `/a` and `/c`, 2 for `/b`. `/a` stays ahead of `/c` because
    // it was there first.
    CallMap merged(std::vector<CallOutline>{outline(call({.id = 1, .seq = 1, .path = "/a"})),
                                            outline(call({.id = 2, .seq = 2, .path = "/b"}))});
    merged.insert(call({.id = 3, .seq = 1, .path = "/c"}));
    merged.insert(call({.id = 4, .seq = 0, .path = "/d"}));
    merged.order_by([](const CallOutline& a, const CallOutline& b) { return a.seq < b.seq; });
    EXPECT_EQ(paths(merged), (std::vector<std::string>{"/d", "/a", "/c", "/b"}));
}

// ---- a recorded session, links detected and stored, entries built ----

struct RecordedCall {
    // Tests fill this struct by position, so the order of method, path, query, request and
    // response is part of how the recordings below are read.
    std::string method;
    std::string path;
    Json query = nullptr;
    Json request = nullptr;
    Json response = nullptr;
};

// Runs the full path from recorded calls to entries. `record` must come first, because it sets the
// database path and session that `entries_of` relies on.
class BlueprintRecording : public ::testing::Test {
protected:
    // Records `calls` into a fresh database, runs dependency detection and returns the calls.
    std::vector<ApiCallRow> record(const std::vector<RecordedCall>& calls) {
        // The file lies in the fixture's own temporary directory, and GoogleTest makes a new
        // fixture for each test, so recordings do not mix.
        db_path_ = dir_.path() / "recordings.db";
        db::Connection conn = db::get_connection(db_path_);
        session_id_ = db::create_session(conn, "fixture", "https://shop.example.com");
        std::int64_t seq = 0;
        for (const auto& c : calls) {
            ++seq;
            // `seq` counts from 1 in list order, which is what makes a call prior to another. The
            // timestamp takes its last digit from it, so call 3 gets second 03; the remainder
            // keeps that to one digit.
            db::insert_api_call(conn, session_id_, seq,
                                {.method = c.method,
                                 .host = "shop.example.com",
                                 .path = c.path,
                                 .status_code = 200,
                                 .scheme = "https",
                                 .query_params = c.query,
                                 .request_body = c.request,
                                 .response_body = c.response,
                                 .timestamp = "2024-03-05T14:07:0" + std::to_string(seq % 10)});
        }
        std::istringstream in;
        std::ostringstream out;
        std::ostringstream err;
        // Detection runs after the last insert, because it compares the calls of the whole
        // session. Its output goes to string streams and is not checked.
        linkage_finder::detect_dependencies(db_path_, session_id_, {}, {in, out, err});
        // The calls are read back rather than rebuilt, so they carry the database ids to which the
        // stored links refer.
        return db::get_api_calls(conn, session_id_);
    }

    // The dependency entries of call `index` (0-based) of `calls`, from the stored links.
    Json entries_of(const std::vector<ApiCallRow>& calls, std::size_t index) {
        db::Connection conn = db::get_connection(db_path_);
        const auto links = db::get_links_for_call(conn, calls.at(index).id);
        // `at` throws for an index outside the recording. The map is built from all the calls,
        // leaving it to the code under test to pick those that come before the target.
        return _build_dependencies(calls.at(index), links, CallMap(calls));
    }

    testing::TempDir dir_;
    std::filesystem::path db_path_;
    std::int64_t session_id_ = 0;
};

TEST_F(BlueprintRecording, IdsFlowFromCreateIntoPathsQueriesAndBodies) {
    // The ids 73519 and 880912 are distinctive numbers that occur in no other role, so a link on
    // them can come just from the two create calls. The six calls use them in a query, in a body,
    // inside a list and in a path.
    const auto calls = record({
        {"POST", "/admin-api/system/dept/create", nullptr, j(R"({"name": "研发部"})"),
         j(R"({"code": 0, "msg": "ok", "data": 73519})")},
        {"GET", "/admin-api/system/dept/get", j(R"({"id": "73519"})"), nullptr,
         j(R"({"code": 0, "data": {"id": 73519, "name": "研发部"}})")},
        {"PUT", "/admin-api/system/dept/update", nullptr, j(R"({"id": 73519, "name": "研发二部"})"),
         j(R"({"code": 0, "data": true})")},
        {"POST", "/admin-api/system/user/create", nullptr, j(R"({"deptIds": [73519], "nickname": "lin"})"),
         j(R"({"code": 0, "data": 880912})")},
        {"GET", "/admin-api/system/dept/73519/users", nullptr, nullptr, j(R"({"code": 0, "data": []})")},
        {"DELETE", "/admin-api//system/user/880912", nullptr, nullptr, j(R"({"code": 0, "data": true})")},
    });
    // The id comes from the create response; the later exchanges that carry it (the detail
    // response, the update request) only echo it, so every call that uses it names the create.
    const struct {
        // `target` and `source` are positions in the recording, not database ids; the checks
        // translate them through `calls`.
        std::size_t target;
        std::size_t source;
        const char* name;
        const char* data_type;
        const char* location;
        const char* binding_field;
        const char* strategy;
    } cases[] = {
        {1, 0, "create dept", "Long", "query_param", "id", "scalar"},
        {2, 0, "create dept", "Long", "body_field", "id", "scalar"},
        {3, 0, "create dept", "Long", "body_field", "deptIds", "array_singleton"},
        {4, 0, "create dept", "Long", "path_segment", "dept_id", "scalar"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(calls[c.target].method + " " + calls[c.target].path);
        const Json entries = entries_of(calls, c.target);
        // Exactly one entry is required, so an additional entry for a call that merely repeats the
        // id would fail here.
        ASSERT_EQ(entries.size(), 1u);
        const Json& entry = entries[0];
        EXPECT_EQ(entry["source_call_id"], calls[c.source].id);
        EXPECT_EQ(entry["source"], "param_link");
        EXPECT_EQ(entry["name"], c.name);
        EXPECT_EQ(entry["ref_field"], "id");
        EXPECT_EQ(entry["response_data_type"], c.data_type);
        EXPECT_EQ(entry["target_location"], c.location);
        EXPECT_EQ(entry["binding_supported"], true);
        EXPECT_EQ(entry["binding_field"], c.binding_field);
        EXPECT_EQ(entry["binding_strategy"], c.strategy);
        // The binding writes the upstream value where the target's request carries it.
        const auto bound = _apply_dependency_binding(_build_request_example(calls[c.target]), entry, 4242);
        ASSERT_TRUE(bound.has_value());
        // A path value is found under `params` too, since the request example stores path
        // parameters together with the query.
        const Json& slot = std::string_view(c.location) == "body_field" ? (*bound)["body"] : (*bound)["params"];
        // For `deptIds` the recorded list [73519] must become [4242]: the value is replaced inside
        // a list and not written as a bare number.
        EXPECT_EQ(line(slot[c.binding_field]), std::string_view(c.strategy) == "scalar" ? "4242" : "[4242]");
    }
    // Segments numbered without the empty piece of "//": detection and binding agree.
    const Json deleted = entries_of(calls, 5);
    ASSERT_FALSE(deleted.empty());
    EXPECT_EQ(deleted[0]["source_call_id"], calls[3].id);
    // Without the empty piece the segments are admin-api 0, system 1, user 2 and 880912 3.
    // Counting the empty piece would give 4, and the name lookup would then miss the parameter.
    EXPECT_EQ(deleted[0]["target_field"], "path[3]");
    EXPECT_EQ(deleted[0]["binding_supported"], true);
    EXPECT_EQ(deleted[0]["binding_field"], "user_id");
}

TEST_F(BlueprintRecording, TrivialValuesDoNotLink) {
    // The second call repeats 1, true and "ok" from the first answer. Equality alone would link
    // them, but values this common say nothing about where they came from.
    const auto calls = record({
        {"POST", "/api/flags/create", nullptr, j(R"({"name": "beta"})"),
         j(R"({"code": 0, "data": {"id": 1, "enabled": true, "state": "ok"}})")},
        {"GET", "/api/flags/list", j(R"({"page": "1", "enabled": "true", "state": "ok"})"), nullptr,
         j(R"({"code": 0, "data": []})")},
    });
    // The list also stays empty after the fallback to earlier calls, because the target's path has
    // no parameter to share.
    EXPECT_EQ(line(entries_of(calls, 1)), "[]");
}

TEST_F(BlueprintRecording, AmbiguousSourcesGiveOneEntryPerSource) {
    // The warehouse id 50127 is returned by two calls and the supplier id 66031 by one, so the
    // first value is ambiguous and the second is not.
    const auto calls = record({
        {"POST", "/api/warehouses/create", nullptr, j(R"({"name": "w"})"),
         j(R"({"code": 0, "data": {"warehouseId": 50127}})")},
        {"POST", "/api/suppliers/create", nullptr, j(R"({"name": "s"})"),
         j(R"({"code": 0, "data": {"supplierId": 66031, "warehouseId": 50127}})")},
        {"POST", "/api/stock/create", nullptr, j(R"({"warehouseId": 50127, "supplierId": 66031})"),
         j(R"({"code": 0, "data": true})")},
    });
    db::Connection conn = db::get_connection(db_path_);
    const auto links = db::get_links_for_call(conn, calls[2].id);
    // A fatal check, since the comparisons below would hold trivially if detection had stored no
    // links.
    ASSERT_FALSE(links.empty());
    const Json entries = entries_of(calls, 2);
    // One entry per source call, in the order the stored links (highest confidence first) name them.
    std::vector<std::int64_t> expected_sources;
    for (const auto& l : links) {
        // Keeps the first appearance of a source and skips repeats, which rebuilds the expected
        // order from the links themselves instead of fixing ids in the test.
        if (std::find(expected_sources.begin(), expected_sources.end(), l.source_call_id) == expected_sources.end()) {
            expected_sources.push_back(l.source_call_id);
        }
    }
    ASSERT_EQ(entries.size(), expected_sources.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i]["source_call_id"], expected_sources[i]);
        EXPECT_EQ(entries[i]["binding_supported"], true);
    }
    // The supplier id can only come from the supplier call.
    bool supplier_bound = false;
    // The entry is searched by its binding field because its position depends on how the stored
    // links are ordered.
    for (const auto& entry : entries) {
        if (entry["binding_field"] == "supplierId") {
            supplier_bound = true;
            EXPECT_EQ(entry["source_call_id"], calls[1].id);
        }
    }
    // The loop checks nothing if no entry binds `supplierId`; the flag turns that case into a
    // failure.
    EXPECT_TRUE(supplier_bound);
}

}  // namespace
}  // namespace vexlorin::_blueprint_parts
