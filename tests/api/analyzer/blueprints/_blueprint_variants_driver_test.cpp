/*
 * Runs the blueprint generator on small hand-built calls and checks the case list it returns:
 * which kinds appear, in what order, and with which texts and test data. Each test changes a few
 * inputs (strategy, schema, dependencies, sibling calls, headers or response contract) and reads
 * the effect from the returned JSON. Kinds are recognised by the opening words of a case's
 * testpoint, so the tests depend on the generator's exact Chinese wording. Two tests compare whole
 * outputs with stored JSON, while the others look at single fields. The tests share no changing
 * state, so they can run in any order.
 */
#include "api/analyzer/blueprints/_blueprint_variants.hpp"

#include "api/analyzer/blueprints/_blueprint_parts.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/json_text.hpp"
#include "core/text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace bv = vexlorin::_blueprint_variants;
using vexlorin::Json;
using vexlorin::db::ApiCallRow;

namespace {

// Builds the path from the source root that the build passes in as VEXLORIN_SOURCE_DIR, so the
// fixture is found whatever directory the test binary is started from.
Json golden(const std::string& name) {
    return vexlorin::files::read_json_file(std::string(VEXLORIN_SOURCE_DIR) +
                                           "/tests/fixtures/_blueprint_variants/" + name);
}

// Sets neither query, body nor headers, so a test adds just the input it is about. The response
// body is an object with `code` and `data`, which affects the expectation text and the assertion
// hints; tests of those replace it. Designated initializers must follow the declaration order of
// ApiCallRow, so a new field has to go in at its own place.
ApiCallRow get_call(const char* path, std::int64_t status = 200) {
    return {.id = 10,
            .session_id = 1,
            .method = "GET",
            .host = "127.0.0.1",
            .path = path,
            .status_code = status,
            .response_body = Json{{"code", 0}, {"data", {{"id", 1}, {"name", "a"}}}}};
}

// A POST that every kind of case applies to.
ApiCallRow create_call() {
    // The three body fields are the ones create_schema describes, and both lists must stay in
    // step. The query gives the invalid-query and pagination kinds something to change, and the
    // numeric `data` answer stands for the id of the new record. Tests that need fewer kinds clear
    // or replace these fields on their own copy.
    return {.id = 20,
            .session_id = 1,
            .method = "POST",
            .host = "127.0.0.1",
            .path = "/admin-api/system/post/create",
            .query_params = Json{{"pageNo", "1"}, {"status", "on"}},
            .request_body = Json{{"name", "a"}, {"code", "c"}, {"sort", 1}},
            .status_code = 200,
            .response_body = Json{{"code", 0}, {"data", 7}}};
}

Json create_schema() {
    // Field order matters here. The missing-field case drops the first required field and the
    // decision table drops the second, so moving `name` or `code` changes the expected output.
    // `sort` is the one int field, next to two strings that carry a `max`.
    return Json::parse(R"({
        "name": {"type": "string", "example": "a", "max": 2, "max_source": "heuristic", "required": true},
        "code": {"type": "string", "example": "c", "max": 2, "max_source": "heuristic", "required": true},
        "sort": {"type": "int", "example": 1, "required": true}
    })");
}

// A link to a value that a create call made.
Json param_link_dependency(bool binding_supported) {
    // Has no `binding_field`, so a missing-dependency case built from it cannot tell which
    // parameter to break and falls back to the first one. With `binding_supported` false it still
    // produces that case, because its source is `param_link` and its method is POST.
    return Json{{"source", "param_link"}, {"method", "POST"}, {"path", "/admin-api/system/dept/create"},
                {"binding_supported", binding_supported}};
}

// The list is built once and lives until the program ends, so the returned reference stays valid
// for any caller. Its DELETE shares the `/admin-api/system/post` prefix with the create and get
// calls, which makes it a sibling that removes their record.
const std::vector<ApiCallRow>& delete_siblings() {
    static const std::vector<ApiCallRow> siblings = {
        {.id = 21, .method = "DELETE", .path = "/admin-api/system/post/delete",
         .query_params = Json{{"id", "7"}}}};
    // Handed out as const, since one list serves several tests and a change made by one would show
    // in the others.
    return siblings;
}

// Which kind of case a blueprint is, from the fixed start of its testpoint.
std::string kind_of(const Json& blueprint) {
    // No start is a prefix of another, so at most one entry matches and the order of the table is
    // free. Keep that true when adding a kind: a start such as "使用非法" would match both the path
    // and the query kind. The kind names belong to these tests and are not read from the
    // blueprint.
    static const std::pair<const char*, const char*> starts[] = {
        {"使用录制到的", "happy"},        {"提交请求时缺失", "missing_required"},
        {"决策表组合", "decision_table"}, {"使用非法路径参数", "invalid_path"},
        {"使用非法查询参数", "invalid_query"}, {"数值字段", "boundary"},
        {"向字符串字段", "injection"},    {"不携带已认证会话", "no_session"},
        {"使用无效或过期", "invalid_token"}, {"分页字段", "pagination"},
        {"以 `", "cross_role"},           {"用相同请求体", "repeat_create"},
        {"先调用 `DELETE", "post_delete"}, {"未执行上游依赖", "missing_dependency"},
    };
    // Both steps throw if the testpoint is absent or is not a string, so a badly shaped blueprint
    // ends the test instead of being counted as some kind.
    const std::string& testpoint = blueprint.at("testpoint").get_ref<const std::string&>();
    for (const auto& [start, kind] : starts) {
        if (vexlorin::text::starts_with(testpoint, start)) return kind;
    }
    // Keeps the whole testpoint in the result, so a failed list comparison prints the text that
    // matched no start. An edit to the generator's wording shows up here first.
    return "unknown: " + testpoint;
}

// Keeps the generator's order and its repeats, so comparing with an expected list checks presence,
// order and count at once. The three pagination cases, for example, give three equal entries.
std::vector<std::string> kinds_of(const Json& cases) {
    std::vector<std::string> kinds;
    for (const Json& blueprint : cases) kinds.push_back(kind_of(blueprint));
    return kinds;
}

// Runs the create call with everything fixed except the strategy, so differences between two
// results come from the switches alone. The actor `admin` has a second account, `user`, beside it,
// which the cross-role kind needs, and the dependency supplies the closing missing-dependency
// case.
Json generate_create(const std::optional<Json>& strategy) {
    const ApiCallRow target = create_call();
    return bv::_generate_analysis_test_cases(
        target, create_schema(), "create post", "system",
        Json::array({param_link_dependency(false)}),
        {.api_params = vexlorin::_blueprint_parts::_build_params(target),
         .strategy = strategy,
         .api_actor = "admin",
         .auth_accounts = std::vector<std::string>{"admin", "user"},
         .sibling_calls = delete_siblings()});
}

// Starts from the full list of 14 cases and describes each strategy by what it takes away. A new
// kind that applies to the create call must be added to `all` at the place where the generator
// emits it.
TEST(CaseDriver, SwitchesGateTheirKinds) {
    const std::vector<std::string> all = {
        "happy",         "missing_required", "decision_table", "invalid_query",
        "boundary",      "injection",        "no_session",     "invalid_token",
        "pagination",    "pagination",       "pagination",     "cross_role",
        "repeat_create", "missing_dependency"};
    // Removes every entry of a named kind and keeps the rest in order, so
    // `without({"pagination"})` drops three entries and leaves 11. The comparison is between a
    // std::string and a C string, so it goes by content and not by pointer.
    const auto without = [&all](std::initializer_list<const char*> gone) {
        std::vector<std::string> kinds;
        for (const std::string& kind : all) {
            if (std::find(gone.begin(), gone.end(), kind) == gone.end()) kinds.push_back(kind);
        }
        return kinds;
    };
    struct Case {
        const char* name;
        // An absent strategy and a JSON null are separate values here, and both must leave the
        // switches on.
        std::optional<Json> strategy;
        std::vector<std::string> expected;
    };
    // A switch counts as on unless its value is false or 0; a missing group, a null group and an
    // empty list all leave its kinds in place. `missing_required_per_field` changes nothing in
    // either direction: true gives the full list, and false in the last row still leaves
    // `missing_required` and `decision_table`. Turning off `post_delete_access` takes nothing from
    // the expected lists, because a create has no such case to lose.
    const Case cases[] = {
        {"defaults", std::nullopt, all},
        {"null strategy", Json(nullptr), all},
        {"empty mapping turns everything on", Json::object(), all},
        {"group null", Json{{"auth", nullptr}}, all},
        {"group empty list", Json{{"lifecycle", Json::array()}}, all},
        {"invalid token off, cross role still on", Json{{"auth", {{"invalid_token", false}}}},
         without({"invalid_token"})},
        {"cross role off", Json{{"auth", {{"cross_role", 0}}}}, without({"cross_role"})},
        {"validation off",
         Json{{"validation", {{"boundary_numeric", false}, {"injection_string", false}}}},
         without({"boundary", "injection"})},
        {"lifecycle off",
         Json{{"lifecycle",
               {{"pagination_boundary", false}, {"repeat_create", false},
                {"post_delete_access", false}}}},
         without({"pagination", "repeat_create"})},
        {"missing_required_per_field gates nothing",
         Json{{"validation", {{"missing_required_per_field", true}}}}, all},
        {"everything off",
         Json::parse(R"({
             "auth": {"invalid_token": false, "cross_role": false},
             "lifecycle": {"pagination_boundary": false, "repeat_create": false, "post_delete_access": false},
             "validation": {"missing_required_per_field": false, "boundary_numeric": false, "injection_string": false}})"),
         without({"invalid_token", "cross_role", "pagination", "repeat_create", "boundary", "injection"})},
    };
    // Every row is generated afresh, and the trace puts the row's name into a failure message,
    // since all rows fail on the same line.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Json blueprints = generate_create(c.strategy);
        EXPECT_EQ(kinds_of(blueprints), c.expected);
        for (std::size_t i = 0; i < blueprints.size(); ++i) {
            // Ids are strings counted from 1 over the cases actually emitted, so a switched-off
            // kind leaves no gap. With cross role off there are 13 cases and the ids run from "1"
            // to "13".
            EXPECT_EQ(blueprints[i]["id"], std::to_string(i + 1));
        }
    }

    // A create gets no access-after-delete case; a read of the same resource does, under its switch.
    const auto read_kinds = [](const std::optional<Json>& strategy) {
        // Passes no actor or accounts, so no cross-role case appears. With a null schema and no
        // dependencies the list stays short enough for the one switch under test to show as the
        // last entry.
        return kinds_of(bv::_generate_analysis_test_cases(get_call("/admin-api/system/post/get"), nullptr, "get post",
                                                          "system", Json::array(),
                                                          {.strategy = strategy, .sibling_calls = delete_siblings()}));
    };
    EXPECT_EQ(read_kinds(std::nullopt), (std::vector<std::string>{"happy", "no_session", "invalid_token", "post_delete"}));
    EXPECT_EQ(read_kinds(Json{{"lifecycle", {{"post_delete_access", false}}}}),
              (std::vector<std::string>{"happy", "no_session", "invalid_token"}));
}

// Wrong shapes must raise InvalidInput with an exact message that names the input and the kind of
// value found. The found types are spelled `list`, `str` and `bool`, and those words are part of
// what is checked.
TEST(CaseDriver, MalformedInputsAreErrors) {
    struct Case {
        const char* name;
        std::optional<Json> strategy;
        Json schema;
        Json dependencies;
        const char* message;
    };
    // Each row spoils one input and leaves the others in an accepted form: no strategy, a null
    // schema and an empty dependency list. The message can therefore come from that input alone.
    // Note that an empty list is accepted as a strategy group elsewhere, while a text value is
    // refused here.
    const Case cases[] = {
        {"strategy list", Json::array({1}), nullptr, Json::array(),
         "test_strategy is not a mapping (found list)"},
        {"group text", Json{{"auth", "on"}}, nullptr, Json::array(),
         "test_strategy group 'auth' is not a mapping (found str)"},
        {"schema entry", std::nullopt, Json{{"name", true}}, Json::array(),
         "body_schema entry 'name' is not a mapping (found bool)"},
        {"dependency entry", std::nullopt, nullptr, Json::array({"x"}),
         "dependency entry is not a mapping (found str)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            bv::_generate_analysis_test_cases(get_call("/admin-api/system/post/page"), c.schema,
                                              "a", "m", c.dependencies, {.strategy = c.strategy});
            // Reached only when the call returned normally. Without this line a generator that
            // accepted the bad input would pass the test, because the check in the handler would
            // never run. An exception of another type is not caught here and fails the test by
            // itself.
            ADD_FAILURE() << "no error";
        } catch (const vexlorin::InvalidInput& e) {
            // Compares the characters; EXPECT_EQ on two C strings would compare their addresses.
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

// The smallest output: with no schema, parameters, accounts, siblings or dependencies, three cases
// remain. Other tests rely on this base, for example when they expect a size of 3 or find an added
// case at index 3.
TEST(CaseDriver, PlainGetGetsThreeCases) {
    const Json cases = bv::_generate_analysis_test_cases(get_call("/admin-api/system/post/page"),
                                                         nullptr, "page post", "system",
                                                         Json::array());
    // Stops the test on a mismatch, because the lines below index the first three cases and would
    // read past a shorter list.
    ASSERT_EQ(kinds_of(cases), (std::vector<std::string>{"happy", "no_session", "invalid_token"}));
    // P1 is the priority of a happy case without dependencies. With a usable dependency the same
    // call gets P0, as BindableDependencyAddsMissingDependencyCase checks.
    EXPECT_EQ(cases[0]["priority"], "P1");
    EXPECT_EQ(cases[0]["precondition"], "无额外前置");
    // The path follows from the response of get_call, whose payload sits under `data` beside
    // `code`.
    EXPECT_EQ(cases[0]["assertion_hints"]["data_path"], "data");
    EXPECT_EQ(cases[1]["precondition"], "无已认证会话");
    EXPECT_EQ(cases[2]["precondition"],
              "持有无效或过期的 token；将 Authorization 头部替换为 \"Bearer __INVALID_TOKEN__\"");

    // The same call with only the status changed to 404. Its body still has the `data` payload, so
    // the missing hints are due to the status and not to the body, and the number of cases does
    // not change.
    const Json not_found = bv::_generate_analysis_test_cases(
        get_call("/admin-api/system/post/page", 404), nullptr, "page post", "system", Json::array());
    EXPECT_FALSE(not_found[0].contains("assertion_hints"));
    EXPECT_EQ(not_found.size(), 3U);
}

// The expectation depends on three things together: contract type, recorded status and body shape.
// Under an HTTP status contract a recorded success keeps its own status, so 201 stays 201, while a
// recorded 404 falls back to 200. A body with a `code` envelope brings back the business-code
// wording even under that contract. A business contract, or none at all, gives the business-code
// wording with 200, even when 201 was recorded.
TEST(CaseDriver, HappyCaseExpectsTheRecordedStatusUnderAnHttpStatusContract) {
    const Json http_status = Json::parse(R"({"success": {"type": "http_status", "success_value": 200}, "data_path": ""})");
    const Json business = Json::parse(R"({"success": {"type": "business_code", "code_path": "code", "success_value": 0}})");
    const Json bare = Json::parse(R"({"id": 3, "title": "t"})");
    const Json envelope = Json::parse(R"({"code": 0, "data": 3})");
    // The rows hold pointers to the JSON values above, which must therefore stay alive through the
    // loop. A null contract pointer stands for no contract being known.
    const struct {
        const char* name;
        std::int64_t status;
        const Json* contract;
        const Json* body;
        const char* expectation;
    } cases[] = {
        {"create", 201, &http_status, &bare, "HTTP 201；响应体结构匹配录制基线。"},
        {"delete", 204, &http_status, &bare, "HTTP 204；响应体结构匹配录制基线。"},
        {"read", 200, &http_status, &bare, "HTTP 200；响应体结构匹配录制基线。"},
        {"recorded failure", 404, &http_status, &bare, "HTTP 200；响应体结构匹配录制基线。"},
        {"envelope answer", 200, &http_status, &envelope, "HTTP 200 且响应业务码等于配置的成功值；响应体结构匹配录制基线。"},
        {"business code", 201, &business, &bare, "HTTP 200 且响应业务码等于配置的成功值；响应体结构匹配录制基线。"},
        {"no contract", 201, nullptr, &bare, "HTTP 200 且响应业务码等于配置的成功值；响应体结构匹配录制基线。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ApiCallRow target = get_call("/api/posts", c.status);
        // The body has to be replaced in every row. The default of get_call has `code` and `data`,
        // the same shape as the envelope row, and would blur the rows that expect plain HTTP
        // wording.
        target.response_body = *c.body;
        const Json cases_json = bv::_generate_analysis_test_cases(target, nullptr, "get posts", "posts", Json::array(),
                                                                  {.response_contract = c.contract});
        EXPECT_EQ(cases_json[0]["case_category"], "happy");
        EXPECT_EQ(cases_json[0]["expectation"], c.expectation);
    }
}

TEST(CaseDriver, BindableDependencyAddsMissingDependencyCase) {
    // The first entry is an ordinary earlier call and is passed over although its method is POST.
    // The other two both qualify and name the same endpoint, yet one case results, so the total is
    // 4 and not 5.
    const Json deps = Json::array({Json{{"source", "prior_call"}, {"method", "POST"}},
                                   param_link_dependency(false), param_link_dependency(true)});
    const Json cases = bv::_generate_analysis_test_cases(
        get_call("/admin-api/system/post/page"), nullptr, "page post", "system", deps);
    ASSERT_EQ(kinds_of(cases), (std::vector<std::string>{"happy", "no_session", "invalid_token",
                                                         "missing_dependency"}));
    EXPECT_EQ(cases[0]["priority"], "P0");
    // A qualifying dependency changes the happy case's precondition as well, but the no-session
    // case keeps its own.
    EXPECT_EQ(cases[0]["precondition"], "已准备依赖 fixture");
    EXPECT_EQ(cases[1]["precondition"], "无已认证会话");
    EXPECT_EQ(cases[3]["testpoint"],
              "未执行上游依赖 `POST /admin-api/system/dept/create` 就调用接口（无前置状态）。");
    EXPECT_EQ(cases[3]["precondition"], "未创建上游依赖");
    // The recorded call had neither parameters nor a body, so there is no place to put a broken
    // value and the test data stays empty.
    EXPECT_EQ(cases[3]["test_data"].dump(), R"({"params":{},"body":null})");

    // The method is in lower case on purpose: `put` still counts as changing state, and the
    // testpoint repeats it exactly as given.
    Json other = param_link_dependency(true);
    other["path"] = "/admin-api/system/user/update";
    other["method"] = "put";
    // Both entries qualify, so the order decides: the first is named, although the second comes
    // from a different path.
    const Json two_bindable = bv::_generate_analysis_test_cases(
        get_call("/admin-api/system/post/page"), nullptr, "p", "m",
        Json::array({other, param_link_dependency(false)}));
    ASSERT_EQ(two_bindable.size(), 4U);
    EXPECT_EQ(two_bindable[3]["testpoint"],
              "未执行上游依赖 `put /admin-api/system/user/update` 就调用接口（无前置状态）。");

    // Only a source that changes state: a value read from a list or a detail page exists
    // whether or not the test read it first.
    struct SourceCase {
        Json method;
        bool has_case;
    };
    // POST, PATCH and DELETE produce the case; GET, HEAD and a null method do not. The dependency
    // is otherwise the same in each row and has a supported binding, so the binding alone is not
    // enough.
    for (const SourceCase& c : {SourceCase{"POST", true}, SourceCase{"PATCH", true}, SourceCase{"DELETE", true},
                                SourceCase{"GET", false}, SourceCase{"HEAD", false}, SourceCase{nullptr, false}}) {
        SCOPED_TRACE(c.method.dump());
        Json read_link = param_link_dependency(true);
        read_link["method"] = c.method;
        const Json generated = bv::_generate_analysis_test_cases(get_call("/admin-api/system/post/page"), nullptr, "p",
                                                                 "m", Json::array({read_link}));
        // The case comes last when it is made at all. Otherwise the last entry is the
        // invalid-token case, so comparing this one kind with the flag covers both outcomes.
        EXPECT_EQ(kind_of(generated.back()) == "missing_dependency", c.has_case);
    }
    // The first state-changing source is named, after a read one.
    Json list_link = param_link_dependency(true);
    // The read link stands first in the list, so taking simply the first link would name
    // `dept/list` and fail the check below.
    list_link["method"] = "GET";
    list_link["path"] = "/admin-api/system/dept/list";
    const Json after_read = bv::_generate_analysis_test_cases(get_call("/admin-api/system/post/page"), nullptr, "p", "m",
                                                              Json::array({list_link, param_link_dependency(false)}));
    EXPECT_EQ(after_read.back()["testpoint"],
              "未执行上游依赖 `POST /admin-api/system/dept/create` 就调用接口（无前置状态）。");

    // Without a param link or a supported binding the list stays at the three base cases.
    const Json prior_only = bv::_generate_analysis_test_cases(
        get_call("/admin-api/system/post/page"), nullptr, "p", "m",
        Json::array({Json{{"source", "prior_call"}}}));
    EXPECT_EQ(prior_only.size(), 3U);
}

// The value 999999999 stands for an id that was never created. It replaces one parameter and
// leaves the other as recorded, so the dumped parameters show exactly where it went. It is written
// as a number even though the recorded values are strings.
TEST(CaseDriver, MissingDependencyValueGoesToBindingOrFirstParameter) {
    ApiCallRow target = get_call("/admin-api/system/post/page");
    target.query_params = Json{{"a", "1"}, {"b", "2"}};
    struct Case {
        const char* name;
        Json dependency;
        const char* params;
    };
    // With a supported scalar binding to the query, the named field `b` is broken and `a` keeps
    // "1". When the binding is unsupported or names no field, the first parameter `a` is broken
    // instead. The last row has no `source` and still gets its case, because `binding_supported`
    // is true.
    const Case cases[] = {
        {"unsupported binding", param_link_dependency(false), R"({"a":999999999,"b":"2"})"},
        {"scalar binding",
         Json{{"source", "param_link"}, {"method", "POST"}, {"binding_supported", true}, {"binding_field", "b"},
              {"binding_strategy", "scalar"}, {"target_location", "query_param"}},
         R"({"a":"1","b":999999999})"},
        {"missing path reads as None", Json{{"binding_supported", true}, {"method", "POST"}},
         R"({"a":999999999,"b":"2"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Json cases_json = bv::_generate_analysis_test_cases(
            target, nullptr, "p", "m", Json::array({c.dependency}), {.strategy = Json::object()});
        // Refers into `cases_json`, so that value has to stay a named variable for as long as
        // `last` is used.
        const Json& last = cases_json.back();
        ASSERT_EQ(kind_of(last), "missing_dependency");
        EXPECT_EQ(last["test_data"]["params"].dump(), c.params);
    }
    // A dependency without a path is printed as the word `None`, so the testpoint still has both
    // of its parts.
    const Json none_case = bv::_generate_analysis_test_cases(
        target, nullptr, "p", "m", Json::array({Json{{"binding_supported", true}, {"method", "DELETE"}}}));
    EXPECT_EQ(none_case.back()["testpoint"], "未执行上游依赖 `DELETE None` 就调用接口（无前置状态）。");
}

// Passes an actor and a second account, so the missing cross-role case is due to the login path
// and not to a lack of accounts. The call is a POST with a body, yet it gets no repeat-create case
// either.
TEST(CaseDriver, LoginPathDropsSessionTokenAndCrossRoleCases) {
    ApiCallRow target = create_call();
    target.path = "/admin-api/system/auth/login";
    // Clearing the query removes the source of the invalid-query and pagination cases; together
    // with the null schema this leaves the happy case as the whole list.
    target.query_params = nullptr;
    const Json cases = bv::_generate_analysis_test_cases(
        target, nullptr, "login", "system", Json::array(),
        {.api_actor = "admin", .auth_accounts = std::vector<std::string>{"admin", "user"}});
    EXPECT_EQ(kinds_of(cases), (std::vector<std::string>{"happy"}));
}

// At most two cases come from the required fields, however many there are. The first required
// field is dropped by the missing-field case. If there is a second one, the decision table keeps
// the first and drops the second.
TEST(CaseDriver, RequiredFieldsAndDecisionTable) {
    struct Case {
        const char* name;
        Json schema;
        Json body;
        std::vector<std::string> testpoints;
        std::vector<std::string> bodies;
    };
    const Json req = {{"type", "string"}, {"required", true}};
    const Json opt = {{"type", "int"}, {"required", false}};
    // With `name`, `code` and `sort` required, the bodies are `{"code":"c","sort":1}` and
    // `{"name":"a","sort":1}`, and no case drops `sort`. A missing body is treated as an empty
    // object, so both cases send `{}`. A list body has no fields to remove: it is sent unchanged
    // and gets no decision table.
    const Case cases[] = {
        {"one required", Json{{"name", req}, {"sort", opt}}, Json{{"name", "a"}, {"sort", 1}},
         {"提交请求时缺失必填字段 `name`。"},
         {R"({"sort":1})"}},
        {"three required", Json{{"name", req}, {"code", req}, {"sort", req}},
         Json{{"name", "a"}, {"code", "c"}, {"sort", 1}},
         {"提交请求时缺失必填字段 `name`。", "决策表组合：保留 `name`，删除必填字段 `code`。"},
         {R"({"code":"c","sort":1})", R"({"name":"a","sort":1})"}},
        {"no recorded body", Json{{"name", req}, {"code", req}}, nullptr,
         {"提交请求时缺失必填字段 `name`。", "决策表组合：保留 `name`，删除必填字段 `code`。"},
         {"{}", "{}"}},
        {"list body", Json{{"name", req}, {"code", req}}, Json::array({1}),
         {"提交请求时缺失必填字段 `name`。"},
         {"[1]"}},
        {"nothing required", Json{{"sort", opt}}, Json{{"sort", 1}}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A GET serves here although it carries a body, since these two kinds depend on the schema
        // and the body and not on the method.
        ApiCallRow target = get_call("/admin-api/system/post/page");
        target.request_body = c.body;
        const Json blueprints = bv::_generate_analysis_test_cases(target, c.schema, "p", "m",
                                                                  Json::array());
        std::vector<std::string> testpoints, bodies;
        for (const Json& blueprint : blueprints) {
            const std::string kind = kind_of(blueprint);
            // Skips the base cases, so the collected lists hold just the two kinds compared below,
            // in the generator's order.
            if (kind != "missing_required" && kind != "decision_table") continue;
            testpoints.push_back(blueprint["testpoint"]);
            bodies.push_back(blueprint["test_data"]["body"].dump());
            // A prefix test: searching backwards from position 0 can match only at the start, and
            // gives 0 when it does. The rest of the sentence is left open.
            EXPECT_EQ(blueprint["expectation"].get<std::string>().rfind("响应返回字段 `", 0), 0U);
        }
        EXPECT_EQ(testpoints, c.testpoints);
        EXPECT_EQ(bodies, c.bodies);
    }
}

// One parameter is broken per call and the rest keep their recorded values. The bad value depends
// on the type: `abc` for a number, an empty string for a text path segment and `not-a-bool` for a
// boolean.
TEST(CaseDriver, InvalidParameterCase) {
    struct Case {
        const char* name;
        const char* path;
        Json query;
        const char* testpoint;
        const char* params;
    };
    // A path parameter is chosen before a query parameter, and among query parameters the first
    // one is taken. Its name comes from the resource segment: `/post/get/12345` gives `post_id`,
    // passing over `get`, and `/file/abcdef0123456789` gives `file_id`. In the third row the
    // query's `pageNo` keeps "1" and the broken `post_id` is added after it.
    const Case cases[] = {
        {"numeric path parameter", "/admin-api/system/post/get/12345", nullptr,
         "使用非法路径参数 `post_id` = 'abc' 调用接口。", R"({"post_id":"abc"})"},
        {"text path parameter", "/admin-api/infra/file/abcdef0123456789", nullptr,
         "使用非法路径参数 `file_id` = '' 调用接口。", R"({"file_id":""})"},
        {"path wins over query", "/admin-api/system/post/get/12345", Json{{"pageNo", "1"}},
         "使用非法路径参数 `post_id` = 'abc' 调用接口。", R"({"pageNo":"1","post_id":"abc"})"},
        {"first query parameter", "/admin-api/system/post/page",
         Json{{"pageNo", "1"}, {"status", "on"}}, "使用非法查询参数 `pageNo` = 'abc' 调用接口。",
         R"({"pageNo":"abc","status":"on"})"},
        {"boolean query parameter", "/admin-api/system/post/page", Json{{"enabled", true}},
         "使用非法查询参数 `enabled` = 'not-a-bool' 调用接口。", R"({"enabled":"not-a-bool"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ApiCallRow target = get_call(c.path);
        target.query_params = c.query;
        // The parameters are built from the changed target, so this must come after the query is
        // set. Built earlier, they would lack the query fields that the rows depend on.
        const Json blueprints = bv::_generate_analysis_test_cases(
            target, nullptr, "p", "m", Json::array(),
            {.api_params = vexlorin::_blueprint_parts::_build_params(target)});
        // The invalid-parameter case follows the happy case directly, because a null schema
        // produces no required-field cases between them.
        const Json& invalid = blueprints.at(1);
        EXPECT_EQ(invalid["testpoint"], c.testpoint);
        EXPECT_EQ(invalid["test_data"]["params"].dump(), c.params);
    }
}

// The recorded id of a record the recording deleted is named by its dependency in every case
// that still carries it; values a case sets itself stay, and so do bindings not deleted.
TEST(CaseDriver, DeletedRecordIdsComeFromTheirDependency) {
    // Builds a link from one field of the target call to the id made by `user/create`. The
    // location says where the target sends the value, and the strategy whether it is the plain
    // value or the single element of a list.
    auto binding = [](const char* location, const char* field, const char* strategy = "scalar") {
        return Json{{"source", "param_link"}, {"method", "POST"}, {"path", "/admin-api/system/user/create"},
                    {"binding_supported", true}, {"binding_field", field}, {"binding_strategy", strategy},
                    {"target_location", location}};
    };
    // The delete carries record 7 twice, as the text "7" in the query and as a number inside
    // `ids`, next to a record 8 and an unrelated `keep`. This shows that a replacement goes by the
    // value within the right field and leaves its neighbours alone.
    const std::vector<ApiCallRow> deletes = {
        {.id = 30, .method = "DELETE", .path = "/admin-api/system/user/delete", .query_params = Json{{"id", "7"}},
         .request_body = Json{{"ids", {7, 8}}, {"reason", "dup"}, {"keep", 9}}}};
    struct Case {
        const char* name;
        const char* path;
        Json query;
        Json body;
        Json bound;
        // kind -> params and body of its test data, "happy" first
        std::vector<std::pair<std::string, std::string>> data;
        const char* step;  // params and body of the post-delete case's step
    };
    // Each text is the dumped params, a bar, then the dumped body. Values that a case sets itself
    // survive, such as `abc` and 999999999. In the third row the body's `id` is replaced because
    // it repeats the bound field and value, while `count` stays 7. In the singleton row the target
    // sends `ids` itself, so its one-element list takes the place of the step's `[7,8]`; elsewhere
    // the 8 remains. In the last row the callback denies the deletion, so the recorded ids stay.
    const Case cases[] = {
        {"query id, deleted", "/admin-api/system/user/get", Json{{"id", "7"}}, nullptr,
         Json::array({binding("query_param", "id")}),
         {{"happy", R"({"id":"__FROM_DEPENDENCY__"}|null)"},
          {"invalid_query", R"({"id":"abc"}|null)"},
          {"no_session", R"({"id":"__FROM_DEPENDENCY__"}|null)"},
          {"post_delete", R"({"id":"__FROM_DEPENDENCY__"}|null)"},
          {"missing_dependency", R"({"id":999999999}|null)"}},
         R"({"id":"__FROM_DEPENDENCY__"}|{"ids":["__FROM_DEPENDENCY__",8],"reason":"dup","keep":9})"},
        {"body id, deleted", "/admin-api/system/user/update", nullptr, Json{{"id", 7}, {"name", "x"}},
         Json::array({binding("body_field", "id")}),
         {{"happy", R"({}|{"id":"__FROM_DEPENDENCY__","name":"x"})"},
          {"missing_required", R"({}|{"name":"x"})"},
          {"decision_table", R"({}|{"id":"__FROM_DEPENDENCY__"})"}},
         R"({"id":"__FROM_DEPENDENCY__"}|{"ids":["__FROM_DEPENDENCY__",8],"reason":"dup","keep":9})"},
        {"query id, sent again as the body's id", "/admin-api/system/user/update", Json{{"id", "7"}},
         Json{{"id", 7}, {"name", "x"}, {"count", 7}}, Json::array({binding("query_param", "id")}),
         {{"happy", R"({"id":"__FROM_DEPENDENCY__"}|{"id":"__FROM_DEPENDENCY__","name":"x","count":7})"}},
         R"({"id":"__FROM_DEPENDENCY__"}|{"ids":["__FROM_DEPENDENCY__",8],"reason":"dup","keep":9})"},
        {"singleton list, deleted", "/admin-api/system/user/update", nullptr, Json{{"ids", {7}}},
         Json::array({binding("body_field", "ids", "array_singleton")}),
         {{"happy", R"({}|{"ids":["__FROM_DEPENDENCY__"]})"}},
         R"({"id":"__FROM_DEPENDENCY__"}|{"ids":["__FROM_DEPENDENCY__"],"reason":"dup","keep":9})"},
        {"no deleted binding", "/admin-api/system/user/get", Json{{"id", "7"}}, nullptr, Json::array(),
         {{"happy", R"({"id":"7"}|null)"}}, R"({"id":"7"}|{"ids":[7,8],"reason":"dup","keep":9})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ApiCallRow target = get_call(c.path);
        target.query_params = c.query;
        target.request_body = c.body;
        Json schema = nullptr;
        // Only the row whose body is exactly `id` and `name` gets a schema, as it alone expects
        // required-field cases. Changing the number of body fields in a row can switch this on or
        // off without notice.
        if (c.body.is_object() && c.body.size() == 2) {
            schema = Json{{"id", {{"type", "int"}, {"required", true}}}, {"name", {{"type", "string"}, {"required", true}}}};
        }
        // The recording deleted record 7 through the bindings of `bound`, and nothing else.
        const Json dependencies = c.bound.empty() ? Json::array({binding("query_param", "id")}) : c.bound;
        std::vector<std::string> asked;
        // Answers by comparing the whole dependency with the bindings of the row, and notes each
        // id it is asked about. It captures `asked` and `c` by reference, so it must not be used
        // after this pass of the loop.
        const bv::DeletedRecord is_deleted = [&](const Json& dependency, const std::string& id) {
            asked.push_back(id);
            return id == "7" && std::find(c.bound.begin(), c.bound.end(), dependency) != c.bound.end();
        };
        const Json blueprints = bv::_generate_analysis_test_cases(
            target, schema, "p", "system", dependencies,
            {.strategy = Json::object(), .sibling_calls = deletes, .is_deleted = is_deleted});
        // The generator asks once per dependency and reuses the answer for all cases. The id
        // arrives as text even where it was recorded as the number 7 or inside a list.
        EXPECT_EQ(asked, std::vector<std::string>{"7"});
        std::map<std::string, std::string> data;
        for (const Json& blueprint : blueprints) {
            // Stores one entry per kind; if a kind occurs more than once, the last case wins.
            data[kind_of(blueprint)] = blueprint["test_data"]["params"].dump() + "|" + blueprint["test_data"]["body"].dump();
        }
        // Looking up a kind that was not generated yields an empty string, which matches no
        // expected text, so a missing case fails here too.
        for (const auto& [kind, expected] : c.data) EXPECT_EQ(data[kind], expected) << kind;
        // The step deletes the target's record: the fields the target sends take its values, and
        // the ids of the deleted record are named wherever the step sends them.
        const auto step = std::find_if(blueprints.begin(), blueprints.end(),
                                       [](const Json& b) { return kind_of(b) == "post_delete"; });
        // Must end the test when there is no such case, because the next line dereferences the
        // iterator.
        ASSERT_NE(step, blueprints.end());
        // The first setup step is the delete that has to run before the record is requested again.
        const Json& setup = (*step)["test_data"]["setup_steps"][0];
        EXPECT_EQ(setup["params"].dump() + "|" + setup["body"].dump(), c.step);
    }
}

TEST(CaseDriver, IdsRestartForEveryCall) {
    // One round could not show the difference: a counter kept between calls would also start at 1
    // and would give "4" in the second round.
    for (int round = 0; round < 2; ++round) {
        const Json cases = bv::_generate_analysis_test_cases(
            get_call("/admin-api/system/post/page"), nullptr, "p", "m", Json::array());
        EXPECT_EQ(cases[0]["id"], "1");
    }
}

TEST(CaseDriver, GoldenCreateCases) {
    // Compares the indented text and not the JSON values, so key order and the difference between
    // 1 and "1" count as well. Changing any text or field of the create cases on purpose means
    // updating the fixture with it.
    EXPECT_EQ(generate_create(std::nullopt).dump(2), golden("create_post_cases.json").dump(2));
}

TEST(CaseDriver, GoldenGetByIdCases) {
    // The last segment becomes the path parameter `post_id`, which is also the field the
    // dependency below binds. Both names have to agree for the binding to reach the path segment.
    ApiCallRow target = get_call("/admin-api/system/post/get/12345");
    target.query_params = Json{{"pageSize", 10}};
    target.actor = "user";
    // Besides the actor `user` there are two more accounts, one with a non-ASCII name, so the
    // stored output also covers such a name in the generated texts.
    const Json cases = bv::_generate_analysis_test_cases(
        target, nullptr, "get post", "system",
        Json::array({Json{{"source", "param_link"}, {"method", "POST"},
                          {"path", "/admin-api/system/post/create"}, {"binding_supported", true},
                          {"binding_field", "post_id"}, {"binding_strategy", "scalar"},
                          {"target_location", "path_segment"}}}),
        {.api_params = vexlorin::_blueprint_parts::_build_params(target),
         .api_actor = "user",
         .auth_accounts = std::vector<std::string>{"admin", "user", "审核员"},
         .sibling_calls = delete_siblings()});
    EXPECT_EQ(cases.dump(2), golden("get_post_cases.json").dump(2));
}

// The case of `cases` whose testpoint starts with `start`, or null.
const Json* case_starting(const Json& cases, std::string_view start) {
    // The result points into `cases` and is valid only while that value lives. With a temporary
    // argument it may be compared with null in the same expression, but not kept.
    for (const Json& blueprint : cases) {
        if (vexlorin::text::starts_with(blueprint.at("testpoint").get_ref<const std::string&>(), start)) return &blueprint;
    }
    return nullptr;
}

// Masking cannot go by the field name or the value alone. The same UUID is shown under
// `session_id` and `session_key`, which are known to be record ids, and hidden under `x_session`,
// for which nothing says so.
TEST(CaseDriver, RecordIdsAreDataAndSecretsStayMasked) {
    const std::string uuid = "5f0c2a1e-7d1b-4c4e-9a53-1d2a3b4c5d6e";
    ApiCallRow target = get_call("/api/sessions/5f0c2a1e-7d1b-4c4e-9a53-1d2a3b4c5d6e");
    target.method = "PATCH";
    // `session_id` is the name that the path `/api/sessions/...` gives to its parameter, which is
    // what marks this query value as an id despite its name.
    target.query_params = Json{{"session_id", uuid}, {"access_token", "abc123abc123"}, {"x_session", uuid}};
    target.request_body = Json{{"session_key", uuid}, {"password", "p4ss"}, {"name", "n"}};
    // `ref_field` says which field of the earlier answer the value came from. Here it is `id`, so
    // the bound `session_key` counts as a record id and stays readable.
    const Json dependency = Json{{"source", "param_link"}, {"method", "POST"}, {"path", "/api/sessions"},
                                 {"ref_field", "id"}, {"binding_supported", true}, {"binding_field", "session_key"},
                                 {"binding_strategy", "scalar"}, {"target_location", "body_field"}};
    const Json cases = bv::_generate_analysis_test_cases(target, nullptr, "patch sessions", "sessions",
                                                         Json::array({dependency}));
    const Json& happy = cases.at(0).at("test_data");
    // The path parameter (`session_id`, in the query too) and the bound field are ids, whatever
    // their names say.
    EXPECT_EQ(happy["params"]["session_id"], uuid);
    EXPECT_EQ(happy["body"]["session_key"], uuid);
    // Credentials are masked as before, and so is a value under a secret name that nothing binds.
    EXPECT_EQ(happy["params"]["access_token"], "***");
    EXPECT_EQ(happy["params"]["x_session"], "***");
    EXPECT_EQ(happy["body"]["password"], "***");
    EXPECT_EQ(happy["body"]["name"], "n");

    // A binding from an answer's token is a credential: masked.
    Json token_dependency = dependency;
    // Only the source field changes; the target field and its value stay the same. The result
    // still flips from the UUID to `***`, so the origin of a bound value decides and not the
    // binding alone.
    token_dependency["ref_field"] = "access_token";
    const Json token_cases = bv::_generate_analysis_test_cases(target, nullptr, "patch sessions", "sessions",
                                                               Json::array({token_dependency}));
    EXPECT_EQ(token_cases.at(0)["test_data"]["body"]["session_key"], "***");
}

// The query field `_` must neither be listed as a parameter nor reach the test data of any case.
// It stands first in the query, so a generator that kept it would also pick it as the parameter to
// break.
TEST(CaseDriver, CacheBustersAreNoParameters) {
    ApiCallRow target = get_call("/api/flows/status");
    target.query_params = Json{{"_", "1766822400123"}, {"interval", "15"}};
    const Json api_params = vexlorin::_blueprint_parts::_build_params(target);
    // The recorded "15" is text, but its digits give it a numeric type, and that is why the
    // invalid value below is `abc`.
    EXPECT_EQ(api_params["query"].dump(), R"([{"name":"interval","type":"Long","required":true}])");
    const Json cases =
        bv::_generate_analysis_test_cases(target, nullptr, "get flows status", "flows", Json::array(), {.api_params = api_params});
    for (const Json& blueprint : cases) {
        EXPECT_FALSE(blueprint["test_data"]["params"].contains("_")) << blueprint["testpoint"];
    }
    const Json* invalid = case_starting(cases, "使用非法查询参数");
    // Needed before the pointer is used, since the lookup gives null when no case matches.
    ASSERT_NE(invalid, nullptr);
    EXPECT_EQ((*invalid)["testpoint"], "使用非法查询参数 `interval` = 'abc' 调用接口。");

    // Now `_` is a number and the only query field, and no parameter list is passed in. Nothing is
    // left to break, so the whole invalid-query case must be absent.
    target.query_params = Json{{"_", 1766822400123}};
    EXPECT_EQ(case_starting(bv::_generate_analysis_test_cases(target, nullptr, "g", "flows", Json::array()),
                            "使用非法查询参数"),
              nullptr);
}

// The precondition tells the tester which credential to replace, so it must match the kind that
// the recording used.
TEST(CaseDriver, ACookieSessionGetsAnInvalidSessionCaseInsteadOfABearerOne) {
    struct Case {
        const char* name;
        Json headers;
        std::string precondition;  // of the invalid-credential case
    };
    // An Authorization header is preferred even when a cookie is present. Otherwise the cookie
    // whose name looks like a session is named, here `directus_session_token` out of three, and
    // the header is found in lower case too. Cookies without such a name still give the session
    // wording, just without a name. With no credential at all the bearer wording is the default.
    const Case cases[] = {
        {"bearer token", Json{{"Authorization", "Bearer x"}, {"Cookie", "sid=1"}},
         "持有无效或过期的 token；将 Authorization 头部替换为 \"Bearer __INVALID_TOKEN__\""},
        {"session cookie", Json{{"cookie", "csrftoken=a; theme=dark; directus_session_token=b"}},
         "持有无效或过期的会话；将会话 Cookie `directus_session_token`的值替换为 \"__INVALID_SESSION__\""},
        {"cookies without a session name", Json{{"Cookie", "wp_logged=1; theme=dark"}},
         "持有无效或过期的会话；将会话 Cookie的值替换为 \"__INVALID_SESSION__\""},
        {"no credential recorded", Json::object(),
         "持有无效或过期的 token；将 Authorization 头部替换为 \"Bearer __INVALID_TOKEN__\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ApiCallRow target = get_call("/admin-api/system/post/page");
        target.request_headers = c.headers;
        const Json generated = bv::_generate_analysis_test_cases(target, nullptr, "p", "m", Json::array());
        // The opening words are shared by the bearer and the cookie form, so one lookup finds
        // either; the precondition is what tells them apart.
        const Json* invalid = case_starting(generated, "使用无效或过期的");
        ASSERT_NE(invalid, nullptr);
        EXPECT_EQ((*invalid)["precondition"], c.precondition);
        EXPECT_EQ((*invalid)["case_category"], "security");
    }
}

TEST(CaseDriver, APublicCallGetsNoRefusalCases) {
    // Answered before the login (seq 5) without a credential: public, nothing to refuse. Every
    // other call keeps its no-session, invalid-credential and cross-role cases.
    struct Case {
        const char* name;
        std::int64_t seq;
        std::int64_t status;
        Json headers;
        Json query;
        // Position of the login in the recording; an empty value means that no login was recorded,
        // and then no call counts as public.
        std::optional<std::int64_t> login_seq;
        bool is_public;
    };
    // A call is public when it comes before the login, succeeds and carries no credential, and
    // each false row breaks one of these. The limit is strict: seq 5 is the login itself and is
    // not public. Statuses 401 and 302 do not count as an answer. Credentials are looked for in
    // headers, cookies and query, but an empty Authorization or an empty session cookie counts as
    // none, and so do CSRF values.
    const Case cases[] = {
        {"page before the login", 2, 200, Json{{"Accept", "text/html"}}, nullptr, 5, true},
        {"harmless cookies", 2, 200, Json{{"Cookie", "theme=dark; lang=zh"}}, nullptr, 5, true},
        {"a CSRF cookie and header", 2, 200, Json{{"Cookie", "csrftoken=a"}, {"X-CSRFToken", "a"}}, nullptr, 5, true},
        {"an empty Authorization", 2, 200, Json{{"Authorization", ""}}, nullptr, 5, true},
        {"after the login", 7, 200, Json::object(), nullptr, 5, false},
        {"the login itself", 5, 200, Json::object(), nullptr, 5, false},
        {"no login in the recording", 2, 200, Json::object(), nullptr, std::nullopt, false},
        {"refused", 2, 401, Json::object(), nullptr, 5, false},
        {"redirected to the login", 2, 302, Json::object(), nullptr, 5, false},
        {"a Bearer token", 2, 200, Json{{"Authorization", "Bearer x"}}, nullptr, 5, false},
        {"a session cookie", 2, 200, Json{{"Cookie", "theme=dark; directus_session_token=b"}}, nullptr, 5, false},
        {"a session cookie in a list", 2, 200, Json{{"cookie", Json::array({"PHPSESSID=1"})}}, nullptr, 5, false},
        {"a sid cookie", 2, 200, Json{{"Cookie", "connect.sid=s%3A1"}}, nullptr, 5, false},
        {"an empty session cookie", 2, 200, Json{{"Cookie", "JSESSIONID="}}, nullptr, 5, true},
        {"an API key header", 2, 200, Json{{"X-Api-Key", "k"}}, nullptr, 5, false},
        {"a token in the query", 2, 200, Json::object(), Json{{"access_token", "t"}}, 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ApiCallRow target = get_call("/");
        target.seq = c.seq;
        target.status_code = c.status;
        target.request_headers = c.headers;
        target.query_params = c.query;
        // Checks the rule by itself as well as its effect on the generated list below, so a
        // failure shows whether the decision or its use went wrong.
        EXPECT_EQ(bv::_is_public_call(target, c.login_seq), c.is_public);
        // The second account is needed: without it no cross-role case would be made for any row,
        // and the rows that are not public would fail.
        const auto kinds = kinds_of(bv::_generate_analysis_test_cases(
            target, nullptr, "g", "default", Json::array(),
            {.api_actor = "admin", .auth_accounts = std::vector<std::string>{"admin", "user"}, .login_seq = c.login_seq}));
        // Each comparison is true when the kind is absent, so the three kinds must vanish together
        // for a public call and all be present otherwise.
        EXPECT_EQ(std::find(kinds.begin(), kinds.end(), "no_session") == kinds.end(), c.is_public);
        EXPECT_EQ(std::find(kinds.begin(), kinds.end(), "invalid_token") == kinds.end(), c.is_public);
        EXPECT_EQ(std::find(kinds.begin(), kinds.end(), "cross_role") == kinds.end(), c.is_public);
    }
}

TEST(CaseDriver, PostDeleteCaseNeedsTheRecordTheDeleteNames) {
    // DELETE /items/articles/{article_id}: the read by id names the record, the list does not
    // unless a dependency binds article_id.
    const std::vector<ApiCallRow> siblings = {{.id = 30, .method = "DELETE", .path = "/items/articles/7"}};
    // Binds `article_id`, the name that the delete's path parameter gets from `articles`. The list
    // call can then supply the record to delete although its own path has no id.
    const Json bound = Json::array({Json{{"source", "param_link"}, {"method", "POST"}, {"path", "/items/articles"},
                                         {"binding_supported", true}, {"binding_field", "article_id"},
                                         {"target_location", "query_param"}}});
    // Refers to the same endpoint but binds no field, so knowing that a create ran earlier is not
    // enough to name the record.
    const Json unbound = Json::array({Json{{"source", "prior_call"}, {"method", "POST"}, {"path", "/items/articles"}}});
    struct Case {
        const char* name;
        const char* path;
        Json dependencies;
        bool has_case;
    };
    // The first row needs no dependency, because its path already contains the 7 that the delete
    // uses.
    const Case cases[] = {
        {"read by id", "/items/articles/7", Json::array(), true},
        {"list", "/items/articles", Json::array(), false},
        {"list with a prior call", "/items/articles", unbound, false},
        {"list with a bound article_id", "/items/articles", bound, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto kinds = kinds_of(bv::_generate_analysis_test_cases(get_call(c.path), nullptr, "g", "items",
                                                                      c.dependencies, {.sibling_calls = siblings}));
        EXPECT_EQ(std::find(kinds.begin(), kinds.end(), "post_delete") != kinds.end(), c.has_case);
    }
}

TEST(CaseDriver, EachCaseSaysWhetherItsExpectationWasRecorded) {
    const Json cases = generate_create(std::nullopt);
    for (const Json& blueprint : cases) {
        SCOPED_TRACE(blueprint["testpoint"].get<std::string>());
        // Only the happy case repeats what was sent during the recording. The other cases send
        // something that was not recorded, so their expected answers are assumptions and must be
        // marked as such.
        EXPECT_EQ(blueprint["expectation_basis"], blueprint["case_category"] == "happy" ? "recorded" : "assumed");
    }
    // A recorded failure is no recorded success: the happy case's expectation is assumed.
    const Json failed = bv::_generate_analysis_test_cases(get_call("/admin-api/system/post/page", 404), nullptr, "p",
                                                          "m", Json::array());
    EXPECT_EQ(failed[0]["expectation_basis"], "assumed");
}

// The data path of the contract decides which part of the response the hints describe. An empty
// path means the whole body, so its top-level keys and their types are listed.
TEST(CaseDriver, AssertionHintsFollowTheContractsDataPath) {
    ApiCallRow target = get_call("/api/articles");
    target.response_body = Json{{"content", Json::array({1})}, {"totalElements", 1}};
    // Passed to the generator by pointer, so the contract has to be a named value that outlives
    // the call.
    const Json bare = Json{{"success", {{"type", "http_status"}}}, {"data_path", ""}};
    const Json cases = bv::_generate_analysis_test_cases(target, nullptr, "a", "m", Json::array(),
                                                         {.response_contract = &bare});
    EXPECT_EQ(cases[0]["assertion_hints"].dump(),
              R"({"data_path":"","stable_keys":["content","totalElements"],"field_types":{"content":"array","totalElements":"integer"},"data_truthy":true})");

    // The payload is now a list under `data`. A list has no fixed keys to check, so under this
    // contract the hints shrink to the path and the demand that the value is not empty.
    target.response_body = Json{{"data", Json::array({Json{{"id", 1}}})}};
    const Json wrapped = Json{{"success", {{"type", "http_status"}}}, {"data_path", "data"}};
    const Json data_cases = bv::_generate_analysis_test_cases(target, nullptr, "a", "m", Json::array(),
                                                              {.response_contract = &wrapped});
    EXPECT_EQ(data_cases[0]["assertion_hints"].dump(), R"({"data_path":"data","data_truthy":true})");
    // Without a contract the slot rule alone decides: a bare list under data is the whole body.
    EXPECT_EQ(bv::_generate_analysis_test_cases(target, nullptr, "a", "m", Json::array())[0]["assertion_hints"].dump(),
              R"({"data_path":"","stable_keys":["data"],"field_types":{"data":"array"},"data_truthy":true})");
}

// The path `/auth/token` is not taken for a login by its name; it has to be passed in as one of
// the login paths.
TEST(CaseDriver, TheLoginChainsPathsGetNoSessionOrRepeatCases) {
    ApiCallRow target = create_call();
    target.path = "/auth/token";
    // Runs the same call with a varying list of login paths. The list is taken by value and moved
    // on, so each run has its own.
    const auto kinds = [&](std::vector<std::string> login_paths) {
        return kinds_of(bv::_generate_analysis_test_cases(target, nullptr, "token", "auth", Json::array(),
                                                          {.login_paths = std::move(login_paths)}));
    };
    // The control run without login paths. It proves that the no-session and repeat-create cases
    // exist for this call, so their absence below is due to the list and not to the call.
    const auto plain = kinds({});
    EXPECT_NE(std::find(plain.begin(), plain.end(), "no_session"), plain.end());
    EXPECT_NE(std::find(plain.begin(), plain.end(), "repeat_create"), plain.end());
    // A single entry equal to the target's path is enough to drop the three kinds checked here.
    const auto login = kinds({"/auth/token"});
    EXPECT_EQ(std::find(login.begin(), login.end(), "no_session"), login.end());
    EXPECT_EQ(std::find(login.begin(), login.end(), "invalid_token"), login.end());
    EXPECT_EQ(std::find(login.begin(), login.end(), "repeat_create"), login.end());
}

}  // namespace
