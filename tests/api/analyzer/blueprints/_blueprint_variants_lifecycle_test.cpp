/*
 * Checks the builders that derive extra test cases from one recorded call: repeated creation,
 * access after deletion, calls under another role and out-of-range paging, plus the login-path
 * check that rules some calls out. Each builder gets a request of params and body and puts a
 * changed copy into test_data, either with an added key such as repeat_count, setup_steps or
 * actor_override, or with one paging value replaced. An empty optional or empty list means that no
 * case applies. Texts and JSON are compared literally, so a change of wording or key order in a
 * builder has to be made here too.
 */
#include "api/analyzer/blueprints/_blueprint_variants.hpp"

#include "core/json_text.hpp"

#include <gtest/gtest.h>

namespace bv = vexlorin::_blueprint_variants;
using vexlorin::Json;

namespace {

// The body comes before the query in the parameter list, so a call with only a query must pass
// nullptr first. Each row gets id 1, so rows cannot be told apart by id.
vexlorin::db::ApiCallRow call(const char* method, const char* path, Json body = nullptr,
                             Json query = nullptr) {
    // Designated initializers must follow the order in which the struct declares its members;
    // reordering these lines would not compile.
    return {.id = 1,
            .method = method,
            .path = path,
            .query_params = std::move(query),
            .request_body = std::move(body)};
}

Json example(Json params, Json body) {
    return Json{{"params", std::move(params)}, {"body", std::move(body)}};
}

// The hint may stand inside a longer word: loginLog counts as a login path although it names a log
// page. Lower-casing comes first, so Sign-In is found as sign-in.
TEST(LoginPath, FragmentsMatchAnywhereAfterLowerCasing) {
    struct Case {
        const char* name;
        // Held as Json instead of a string so that null and a number can be passed; both must give
        // false without an error.
        Json path;
        bool expected;
    };
    const Case cases[] = {
        {"login", "/admin-api/system/auth/login", true},
        {"upper-case sign-in", "/api/Users/Sign-In", true},
        // A session is often a business record (a notebook's kernel session): only the login
        // chain makes such a path login-like.
        {"sessions", "/api/sessions/list", false},
        {"sessions without slash", "/api/user-sessions", false},
        {"inside a word", "/api/system/loginLog/page", true},
        {"oauth2", "/oauth2/token", true},
        {"sms code", "/app-api/member/auth/SMS-CODE", true},
        {"plain", "/admin-api/system/post/page", false},
        {"null", nullptr, false},
        {"number", 42, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bv::_looks_like_login_path(c.path), c.expected);
    }
}

// A path is login-like if it carries a hint of its own or if the given login paths name it. The
// second rule covers login steps whose path says nothing about logging in.
TEST(LoginPath, TheLoginChainsStepsAreLoginLike) {
    const std::vector<std::string> chain = {"/auth/token", "/api/login-state/{id}"};
    struct Case {
        const char* name;
        std::string path;
        std::vector<std::string> login_paths;
        bool expected;
    };
    // /auth/token is false with an empty list and true with the chain, so the list alone decides.
    // An entry may be a template: the long id in the sessions path fits the {id} place.
    const Case cases[] = {
        {"a hint", "/admin-api/system/auth/login", {}, true},
        {"no hint, no chain", "/auth/token", {}, false},
        {"named by the chain", "/auth/token", chain, true},
        {"the chain's template", "/api/sessions/5f0c2a1e-7d1b-4c4e-9a53-1d2a3b4c5d6e", {"/api/sessions/{id}"}, true},
        {"another path of the same room", "/api/sessions", chain, false},
        {"a business path", "/api/kernels", chain, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bv::_is_login_like(c.path, c.login_paths), c.expected);
    }
}

// Three conditions must hold together: the method is POST in either case, the body is a non-empty
// object, and the path is not login-like. Each false case breaks just one of them.
TEST(RepeatCreate, OnlyForPostWithMappingBodyOffLoginPaths) {
    struct Case {
        const char* name;
        vexlorin::db::ApiCallRow target;
        Json request;
        bool expected;
    };
    const Json body = {{"name", "a"}};
    const Case cases[] = {
        {"post", call("POST", "/admin-api/system/post/create"), example(Json::object(), body), true},
        {"lower-case post", call("post", "/admin-api/system/post/create"),
         example(Json::object(), body), true},
        {"put", call("PUT", "/admin-api/system/post/update"), example(Json::object(), body), false},
        {"get", call("GET", "/admin-api/system/post/get"), example(Json::object(), body), false},
        {"empty body", call("POST", "/admin-api/system/post/create"),
         example(Json::object(), Json::object()), false},
        {"list body", call("POST", "/admin-api/system/post/create"),
         example(Json::object(), Json::array({1})), false},
        {"login path", call("POST", "/admin-api/system/auth/login"), example(Json::object(), body),
         false},
        {"no method", call("", "/a/b"), example(Json::object(), body), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bv::_build_repeat_create_case(c.target, c.request).has_value(), c.expected);
    }
}

// Null params come out as an empty object, the body is copied as it is, and repeat_count is added
// after both with the value 2.
TEST(RepeatCreate, ArgumentsAndCopiedData) {
    const Json request = example(nullptr, Json{{"name", "a"}});
    const auto args =
        bv::_build_repeat_create_case(call("POST", "/admin-api/system/post/create"), request);
    ASSERT_TRUE(args);
    EXPECT_EQ(args->testpoint, "用相同请求体连续提交两次（验证幂等性 / 重复创建保护）。");
    EXPECT_EQ(args->expectation,
              "首次返回成功；第二次要么返回相同 ID（幂等），要么返回 HTTP 409 / "
              "业务「已存在」错误码（拒绝重复）。任一行为都可接受，但**不得**两次都创建出副作用资源；"
              "请按业务实际收紧 expected。");
    EXPECT_EQ(args->test_type, "negative");
    EXPECT_EQ(args->case_category, "negative");
    EXPECT_EQ(args->design_method, "state_transition");
    EXPECT_EQ(args->priority, "P1");
    EXPECT_EQ(args->test_data.dump(), R"({"params":{},"body":{"name":"a"},"repeat_count":2})");
    EXPECT_EQ(args->case_precondition, "首次调用预期成功创建资源；本用例验证再次调用的行为。");
}

// A sibling matches when module and resource are the same, here system and post, and its method is
// DELETE in either case. Rows 1 and 2 each differ in one part; rows 3 and 4 both match, and the
// earlier one wins.
TEST(SiblingDelete, FirstDeleteOfSameModuleAndResource) {
    const auto target = call("GET", "/admin-api/system/post/get");
    const std::vector<vexlorin::db::ApiCallRow> siblings = {
        call("GET", "/admin-api/system/post/page"),
        call("DELETE", "/admin-api/system/dept/delete"),   // other resource
        call("DELETE", "/admin-api/infra/post/delete"),    // other module
        call("delete", "/admin-api/system/post/delete", nullptr, Json{{"id", "5"}}),
        call("DELETE", "/admin-api/system/post/delete", nullptr, Json{{"id", "6"}}),
    };
    // The result points into the caller's vector and is not a copy, so it is valid only while that
    // vector lives and is not reallocated. No match gives a null pointer.
    EXPECT_EQ(bv::_find_sibling_delete(target, siblings), &siblings[3]);
    EXPECT_EQ(bv::_find_sibling_delete(target, {}), nullptr);
}

TEST(PostDeleteAccess, SetupStepDeletesTheTargetsRecord) {
    // The recording deleted post 5; the step deletes the target's post 9, wherever the target
    // names it, and keeps the fields the target does not send.
    const std::vector<vexlorin::db::ApiCallRow> siblings = {call(
        "DELETE", "/admin-api/system/post/delete", Json{{"ids", {1, 2}}}, Json{{"id", "5"}})};
    // The target's id "9" must replace the recorded "5" in the step, while the DELETE body keeps
    // its ids list because the target sends no field of that name.
    const Json request = example(Json{{"id", "9"}}, nullptr);
    const auto args = bv::_build_post_delete_access_case(
        call("GET", "/admin-api/system/post/get"), request, siblings);
    ASSERT_TRUE(args);
    EXPECT_EQ(args->testpoint, "先调用 `DELETE /admin-api/system/post/delete` 删除资源，再调用本接口。");
    EXPECT_EQ(args->expectation,
              "返回 HTTP 404 / 410 或指示「资源不存在」的业务错误码；响应不得返回已删除资源的数据。");
    EXPECT_EQ(args->design_method, "state_transition");
    EXPECT_EQ(args->case_precondition, "目标资源已被前置 DELETE 步骤删除。");
    EXPECT_EQ(args->test_data.dump(),
              R"({"params":{"id":"9"},"body":null,"setup_steps":[{"method":"DELETE",)"
              R"("path":"/admin-api/system/post/delete","params":{"id":"9"},"body":{"ids":[1,2]}}]})");
    // The recorded row must keep its own id; the replacement is made on the copy that goes into
    // the step.
    EXPECT_EQ(siblings[0].query_params, Json({{"id", "5"}}));
    // Here the id comes from the target's body and stays a number. The target's name field is not
    // carried over, because the recorded DELETE has no such parameter.
    const auto from_body = bv::_build_post_delete_access_case(
        call("PUT", "/admin-api/system/post/update"), example(Json::object(), Json{{"id", 9}, {"name", "n"}}),
        siblings);
    ASSERT_TRUE(from_body);
    EXPECT_EQ(from_body->test_data["setup_steps"][0]["params"].dump(), R"({"id":9})");
}

TEST(PostDeleteAccess, SetupStepNamesTheRecordByItsPathParameter) {
    // The recording deleted task 7: the step deletes the target's own record, not that id again.
    const std::vector<vexlorin::db::ApiCallRow> siblings = {call("DELETE", "/api/tasks/7/")};
    const auto args = bv::_build_post_delete_access_case(call("GET", "/api/tasks/7/"),
                                                         example(Json{{"task_id", "7"}}, nullptr), siblings);
    ASSERT_TRUE(args);
    // The recorded 7 is replaced by a named placeholder in both the text and the step, and the
    // trailing slash is kept.
    EXPECT_EQ(args->testpoint, "先调用 `DELETE /api/tasks/{task_id}/` 删除资源，再调用本接口。");
    EXPECT_EQ(args->test_data["setup_steps"][0]["path"], "/api/tasks/{task_id}/");
}

// GET, PUT and PATCH targets can follow a deletion; a POST creates a record and a DELETE is itself
// the deletion, so neither gets a case.
TEST(PostDeleteAccess, DeclinedCases) {
    const std::vector<vexlorin::db::ApiCallRow> siblings = {
        call("DELETE", "/admin-api/system/post/delete")};
    // Empty params are enough here, because the path of the recorded DELETE has no parameter that
    // the target would have to fill.
    const Json request = example(Json::object(), nullptr);
    struct Case {
        const char* name;
        vexlorin::db::ApiCallRow target;
        std::vector<vexlorin::db::ApiCallRow> siblings;
        bool expected;
    };
    // The login case has the same module and resource as the sibling, so only the login check can
    // turn it down.
    const Case cases[] = {
        {"put target", call("PUT", "/admin-api/system/post/update"), siblings, true},
        {"post target: a create", call("POST", "/admin-api/system/post/create"), siblings, false},
        {"lower-case post", call("post", "/admin-api/system/post/create"), siblings, false},
        {"patch target", call("PATCH", "/admin-api/system/post/update"), siblings, true},
        {"delete target", call("DELETE", "/admin-api/system/post/delete"), siblings, false},
        {"login path", call("GET", "/admin-api/system/post/login"), siblings, false},
        {"no sibling", call("GET", "/admin-api/system/post/get"), {}, false},
        {"empty resource", call("GET", "/"), siblings, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bv::_build_post_delete_access_case(c.target, request, c.siblings).has_value(),
                  c.expected);
    }
}

TEST(PostDeleteAccess, OnlyWhereTheTargetNamesTheDeletedRecord) {
    // The step deletes the record the target names: a target with no value for a parameter of
    // the DELETE's path (a list) gets no case.
    const std::vector<vexlorin::db::ApiCallRow> by_id = {call("DELETE", "/items/articles/7")};
    // This DELETE names its record in the query, so its path asks nothing of the target.
    const std::vector<vexlorin::db::ApiCallRow> by_query = {
        call("DELETE", "/admin-api/system/post/delete", nullptr, Json{{"id", "5"}})};
    const std::vector<std::string> none;
    const std::vector<std::string> article_id = {"article_id"};
    const std::vector<std::string> other = {"tag_id"};
    struct Case {
        const char* name;
        vexlorin::db::ApiCallRow target;
        // A reference, not a copy: the loop recognises by_id by the address of its data, and with
        // copied vectors that check would silently never run.
        const std::vector<vexlorin::db::ApiCallRow>& siblings;
        const std::vector<std::string>& bound;
        bool expected;
    };
    // The target must supply article_id from its own path or from the bound names.
    // /items/articles/12 does so although the recording deleted 7, and the plain list does so only
    // with article_id bound, not with tag_id. The comments list gets no case even though its path
    // contains an article's id.
    const Case cases[] = {
        {"read by id", call("GET", "/items/articles/7"), by_id, none, true},
        {"update by id", call("PATCH", "/items/articles/12"), by_id, none, true},
        {"list", call("GET", "/items/articles"), by_id, none, false},
        {"list with a bound article_id", call("GET", "/items/articles"), by_id, article_id, true},
        {"list with another bound field", call("GET", "/items/articles"), by_id, other, false},
        {"sub-resource list", call("GET", "/items/articles/7/comments"), by_id, none, false},
        {"by query: no path parameter needed", call("GET", "/admin-api/system/post/page"), by_query, none, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto args = bv::_build_post_delete_access_case(c.target, example(Json::object(), nullptr), c.siblings,
                                                             c.bound);
        EXPECT_EQ(args.has_value(), c.expected);
        if (args && c.siblings.data() == by_id.data()) {
            // The step path is a template in each by_id case, whichever id the target used.
            EXPECT_EQ(args->test_data["setup_steps"][0]["path"], "/items/articles/{article_id}");
        }
    }
}

// One case is made for each role that differs from the actor, in the order of the role list and
// with case-sensitive comparison. At least two roles are needed: guest against admin alone gives
// nothing, while guest against admin and user gives both. A missing or empty actor also gives
// nothing.
TEST(CrossRole, OneCasePerOtherRole) {
    struct Case {
        const char* name;
        std::optional<std::string> actor;
        std::optional<std::vector<std::string>> roles;
        std::vector<std::string> expected;
    };
    using Roles = std::vector<std::string>;
    const Case cases[] = {
        {"two roles", "admin", Roles{"admin", "user"}, {"user"}},
        {"three roles", "user", Roles{"admin", "user", "auditor"}, {"admin", "auditor"}},
        {"one role", "guest", Roles{"admin"}, {}},
        {"no roles", "admin", std::nullopt, {}},
        {"no actor", std::nullopt, Roles{"admin", "user"}, {}},
        {"empty actor", "", Roles{"admin", "user"}, {}},
        {"actor not a role", "guest", Roles{"admin", "user"}, {"admin", "user"}},
        {"case-sensitive", "admin", Roles{"Admin", "admin"}, {"Admin"}},
    };
    const Json request = example(Json{{"id", "1"}}, Json{{"a", 1}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> got;
        for (const auto& args : bv::_build_cross_role_cases(request, c.actor, c.roles)) {
            // The role is read back from test_data, the place where the builder records who is to
            // make the call.
            got.push_back(args.test_data["actor_override"].get<std::string>());
        }
        EXPECT_EQ(got, c.expected);
    }
}

// The first role in the text is the one under test and the second is the legitimate one. A null
// params value becomes an empty object, whereas a null body stays null.
TEST(CrossRole, Texts) {
    const auto cases = bv::_build_cross_role_cases(example(nullptr, nullptr), "审核员",
                                                   std::vector<std::string>{"审核员", "user"});
    // ASSERT and not EXPECT, because the next line takes the first element.
    ASSERT_EQ(cases.size(), 1U);
    const auto& args = cases[0];
    EXPECT_EQ(args.testpoint, "以 `user` 角色调用本接口（合法目标角色为 `审核员`）。");
    EXPECT_EQ(args.expectation,
              "返回 HTTP 401/403 或非成功业务码；响应不得返回受保护的资源数据，亦不得越权代替 "
              "`审核员` 完成本接口的副作用。");
    EXPECT_EQ(args.case_precondition, "已登录角色 `user`；该角色不应具备调用本接口的权限。");
    EXPECT_EQ(args.case_category, "security");
    EXPECT_EQ(args.design_method, "decision_table");
    EXPECT_EQ(args.priority, "P1");
    EXPECT_EQ(args.test_data.dump(), R"({"params":{},"body":null,"actor_override":"user"})");
}

// Case, underscores and hyphens are ignored, and then the whole name must match: PAGE-NUM is a
// page field, but pages is not, although it begins with page. A name that is not text gives no
// class instead of an error.
TEST(Pagination, ClassifiesNormalisedNames) {
    struct Case {
        Json name;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"pageNo", "page"},      {"page_no", "page"},    {"PAGE-NUM", "page"},
        {"current_page", "page"}, {"PageIndex", "page"}, {"pageSize", "size"},
        {"page_size", "size"},   {"per_page", "size"},   {"Limit", "size"},
        {"rows", "size"},        {"offset", std::nullopt}, {"total", std::nullopt},
        {"pages", std::nullopt}, {1, std::nullopt},      {nullptr, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.dump());
        EXPECT_EQ(bv::_classify_pagination_field(c.name), c.expected);
    }
}

// Targets follow the key order inside each part, so limit comes before page in the body. The size
// inside inner is not found, since only the top level is searched, and a list body gives no
// targets.
TEST(Pagination, TargetsParamsFirstThenTopLevelBody) {
    const Json request =
        example(Json{{"pageNo", 1}, {"keyword", "x"}}, Json{{"limit", 5}, {"page", 2},
                                                            {"inner", {{"size", 1}}}});
    const std::vector<bv::PaginationTarget> expected = {
        {"params", "pageNo", "page"}, {"body", "limit", "size"}, {"body", "page", "page"}};
    EXPECT_EQ(bv::_iter_pagination_targets(request), expected);
    EXPECT_TRUE(bv::_iter_pagination_targets(example(nullptr, Json::array({1}))).empty());
}

// Each field gets three probes and each probe changes that field alone: with pageNo 1 and pageSize
// 10, the first case sends 0 and 10, the last 1 and 10000. The upper probe depends on the kind,
// 999999 for a page number and 10000 for a page size.
TEST(Pagination, ThreeProbesPerField) {
    const Json request = example(Json{{"pageNo", 1}, {"pageSize", 10}}, nullptr);
    const auto cases = bv::_build_pagination_cases(request);
    // Two fields with three probes each give six cases. The check must stop the test on failure,
    // because the loop uses the same index for both expected arrays.
    ASSERT_EQ(cases.size(), 6U);
    const char* expected_testpoints[] = {
        "分页字段 `pageNo` 取边界值 0（页码取 0（小于最小合法值））。",
        "分页字段 `pageNo` 取边界值 -1（页码取负数）。",
        "分页字段 `pageNo` 取边界值 999999（页码远超末页）。",
        "分页字段 `pageSize` 取边界值 0（页长取 0）。",
        "分页字段 `pageSize` 取边界值 -1（页长取负数）。",
        "分页字段 `pageSize` 取边界值 10000（页长过大（疑似拒绝服务边界））。",
    };
    const char* expected_data[] = {
        R"({"params":{"pageNo":0,"pageSize":10},"body":null})",
        R"({"params":{"pageNo":-1,"pageSize":10},"body":null})",
        R"({"params":{"pageNo":999999,"pageSize":10},"body":null})",
        R"({"params":{"pageNo":1,"pageSize":0},"body":null})",
        R"({"params":{"pageNo":1,"pageSize":-1},"body":null})",
        R"({"params":{"pageNo":1,"pageSize":10000},"body":null})",
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cases[i].testpoint, expected_testpoints[i]);
        EXPECT_EQ(cases[i].test_data.dump(), expected_data[i]);
        EXPECT_EQ(cases[i].expectation,
                  "越界 / 异常分页输入：期望返回 HTTP 400 或明确的参数校验错误码，或 HTTP 200 且 "
                  "data 数组为空（后端容忍时）；请按业务约定收紧具体期望。");
        EXPECT_EQ(cases[i].case_category, "boundary");
        EXPECT_EQ(cases[i].priority, "P2");
        // Paging cases need no earlier state, so the precondition stays unset, unlike in the other
        // builders tested above.
        EXPECT_FALSE(cases[i].case_precondition);
    }
    const auto body_cases = bv::_build_pagination_cases(
        example(Json{{"q", "a"}}, Json{{"page", 1}, {"limit", 20}}));
    ASSERT_EQ(body_cases.size(), 6U);
    // Index 5 is the third probe of the second field, so limit becomes 10000 while page and the
    // unrelated q keep their values.
    EXPECT_EQ(body_cases[5].test_data.dump(),
              R"({"params":{"q":"a"},"body":{"page":1,"limit":10000}})");
    // An offset is not classed as a paging field, so a request with nothing else gets no cases.
    EXPECT_TRUE(bv::_build_pagination_cases(example(Json{{"offset", 0}}, nullptr)).empty());
}

}  // namespace
