/*
 * Derives negative test cases from one recorded call: submitting a create twice, calling after the
 * resource is deleted, calling under another role, and pagination values out of range. Each
 * builder first decides whether its case makes sense for the call and returns nothing when it
 * doesn't. Otherwise it takes a fresh copy of the request example from `copied_request` and
 * changes that copy, so the example stays intact and the builders can run in any order. The login
 * and pagination classifiers and the sibling search supply the decisions.
 */
#include "api/analyzer/blueprints/_blueprint_variants.hpp"

#include "api/common/route_text.hpp"
#include "core/json_text.hpp"
#include "core/pyvalue.hpp"
#include "core/secrets.hpp"
#include "core/text.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace vexlorin::_blueprint_variants {

namespace {

// Upper-cased so that a call recorded as "post" still meets the literals compared below.
std::string method_of(const db::ApiCallRow& call) { return text::upper(call.method); }

// A deep copy of `value`, or a new empty mapping when it is false-like.
Json copy_or_empty(const Json& value) { return pyvalue::truthy(value) ? value : Json::object(); }

// {params (copy, empty mapping for none), body (copy)} of a request example.
Json copied_request(const Json& request_example) {
    Json data = Json::object();
    data["params"] = copy_or_empty(json_text::get(request_example, "params"));
    data["body"] = json_text::get(request_example, "body");
    return data;
}

struct Probe {
    std::int64_t value;
    std::string_view label;
};

// Both probe tables must keep the same length: _build_pagination_cases picks one with a
// conditional expression, which needs a single array type.
constexpr std::array<Probe, 3> PAGE_PROBES = {{
    {0, "页码取 0（小于最小合法值）"},
    {-1, "页码取负数"},
    {999999, "页码远超末页"},
}};
constexpr std::array<Probe, 3> SIZE_PROBES = {{
    {0, "页长取 0"},
    {-1, "页长取负数"},
    {10000, "页长过大（疑似拒绝服务边界）"},
}};


// `fields` (a mapping, else unchanged) with each field that the target's request example sends
// as a parameter or top-level body field set to the target's value.
Json targets_values(Json fields, const Json& request_example) {
    if (!fields.is_object()) return fields;
    const Json& params = json_text::get(request_example, "params");
    const Json& body = json_text::get(request_example, "body");
    for (auto& [name, value] : fields.items()) {
        // Parameters win over body fields of the same name. A recorded {"id": 7} becomes {"id": 9}
        // when the target's params send id 9; names the target doesn't send keep their value, and
        // no name is added.
        if (params.is_object() && params.contains(name)) {
            value = params.at(name);
        } else if (body.is_object() && body.contains(name)) {
            value = body.at(name);
        }
    }
    return fields;
}

// `location` is stored in the target and later serves as the key into the test data, so it must be
// "params" or "body". Nested fields are not searched.
void add_targets(std::vector<PaginationTarget>& targets, const Json& fields,
                 std::string_view location) {
    if (!fields.is_object()) return;
    for (const auto& [key, value] : fields.items()) {
        if (const auto kind = _classify_pagination_field(Json(key))) {
            targets.push_back({std::string(location), key, *kind});
        }
    }
}

}  // namespace

// A hint may match anywhere in the path, not just a whole segment. The path is lowercased but the
// hints aren't, so a hint must be lower case to match.
bool _looks_like_login_path(const Json& path) {
    if (!path.is_string()) return false;
    const std::string lowered = text::lower(path.get_ref<const std::string&>());
    return std::any_of(_F2_LOGIN_PATH_HINTS.begin(), _F2_LOGIN_PATH_HINTS.end(),
                       [&lowered](std::string_view hint) { return text::contains(lowered, hint); });
}

namespace {

// The path template with every placeholder written "{*}": templates meet whatever their names.
std::string placeholder_key(std::string_view path) {
    std::vector<std::string> segments = text::split(route_text::normalize_path_template(path), "/");
    for (std::string& segment : segments) {
        // The size test also protects front() and back(), which are undefined on the empty segment
        // that a leading slash produces.
        if (segment.size() >= 2 && segment.front() == '{' && segment.back() == '}') segment = "{*}";
    }
    return text::join(segments, "/");
}

}  // namespace

// The hints decide first; the configured paths are then compared literally and by placeholder key,
// so /a/{x}/b meets /a/{y}/b. With no configured paths, the hints alone decide.
bool _is_login_like(std::string_view path, std::span<const std::string> login_paths) {
    if (_looks_like_login_path(Json(std::string(path)))) return true;
    const std::string key = placeholder_key(path);
    return std::any_of(login_paths.begin(), login_paths.end(), [&](const std::string& login_path) {
        return login_path == path || placeholder_key(login_path) == key;
    });
}

std::optional<CaseArguments> _build_repeat_create_case(const db::ApiCallRow& target,
                                                       const Json& request_example) {
    if (method_of(target) != "POST") return std::nullopt;
    const Json& body = json_text::get(request_example, "body");
    // A create whose body is empty or not a mapping gives no case.
    if (!body.is_object() || body.empty()) return std::nullopt;
    if (_looks_like_login_path(Json(target.path))) return std::nullopt;
    Json test_data = copied_request(request_example);
    // Must agree with the two submissions that the testpoint and expectation describe.
    test_data["repeat_count"] = 2;
    return CaseArguments{
        .testpoint = "用相同请求体连续提交两次（验证幂等性 / 重复创建保护）。",
        .expectation = "首次返回成功；第二次要么返回相同 ID（幂等），要么返回 HTTP 409 / "
                       "业务「已存在」错误码（拒绝重复）。任一行为都可接受，但**不得**两次都创建出"
                       "副作用资源；请按业务实际收紧 expected。",
        .test_type = "negative",
        .case_category = "negative",
        .design_method = "state_transition",
        .priority = "P1",
        .test_data = std::move(test_data),
        .case_precondition = "首次调用预期成功创建资源；本用例验证再次调用的行为。",
    };
}

// Returns the first match in span order as a pointer into `sibling_calls`, valid as long as that
// storage is. The target itself isn't excluded, so a caller holding a DELETE target must rule it
// out, as _build_post_delete_access_case does by method.
const db::ApiCallRow* _find_sibling_delete(const db::ApiCallRow& target,
                                           std::span<const db::ApiCallRow> sibling_calls) {
    const std::string module = route_text::extract_module(target.path);
    const std::string resource = route_text::extract_resource_name(target.path);
    // Without this, two paths with no recognisable module or resource would compare equal and pass
    // for siblings.
    if (module.empty() || resource.empty()) return nullptr;
    for (const db::ApiCallRow& sibling : sibling_calls) {
        if (method_of(sibling) == "DELETE" &&
            route_text::extract_module(sibling.path) == module &&
            route_text::extract_resource_name(sibling.path) == resource) {
            return &sibling;
        }
    }
    return nullptr;
}

// The case puts one DELETE step ahead of the target's request, and is dropped whenever that step
// couldn't be tied to the record the target uses.
std::optional<CaseArguments> _build_post_delete_access_case(
    const db::ApiCallRow& target, const Json& request_example,
    std::span<const db::ApiCallRow> sibling_calls, std::span<const std::string> bound_fields) {
    // A delete has nothing left to call; a create (POST) makes a new resource, so a delete
    // before it tests nothing.
    if (const std::string method = method_of(target); method == "DELETE" || method == "POST") return std::nullopt;
    if (_looks_like_login_path(Json(target.path))) return std::nullopt;
    const db::ApiCallRow* sibling = _find_sibling_delete(target, sibling_calls);
    if (sibling == nullptr) return std::nullopt;
    // The recording deleted the record at the sibling's recorded id: replaying that id deletes
    // nothing. The step names the target's own record instead: through the path template, and
    // in each query or body field that the target's request sends too.
    const std::string step_path = route_text::normalize_path_template(sibling->path);
    // The step can only name a record the target names: each parameter of its path must be one
    // of the target's own or a field its dependencies bind. A list has no record to name.
    std::vector<std::string> known(bound_fields.begin(), bound_fields.end());
    for (const route_text::PathParam& param : route_text::extract_path_params(target.path)) known.push_back(param.name);
    for (const route_text::PathParam& param : route_text::extract_path_params(sibling->path)) {
        // A single unknown name drops the case. For a target /items and a sibling parameter
        // item_id, the case survives only if a dependency binds item_id.
        if (std::find(known.begin(), known.end(), param.name) == known.end()) return std::nullopt;
    }
    Json step = Json::object();
    step["method"] = "DELETE";
    step["path"] = step_path;
    // The target's values are written after shown_request_fields has run, so they replace whatever
    // it returned for those names. A false-like query becomes an empty mapping first.
    step["params"] = targets_values(secrets::shown_request_fields(copy_or_empty(sibling->query_params), {}),
                                    request_example);
    // Unlike the query, a body that isn't a mapping, null included, passes through targets_values
    // unchanged.
    step["body"] = targets_values(secrets::shown_request_fields(sibling->request_body, {}), request_example);
    Json test_data = copied_request(request_example);
    test_data["setup_steps"] = Json::array({std::move(step)});
    return CaseArguments{
        .testpoint = fmt::format("先调用 `DELETE {}` 删除资源，再调用本接口。", step_path),
        .expectation =
            "返回 HTTP 404 / 410 或指示「资源不存在」的业务错误码；响应不得返回已删除资源的数据。",
        .test_type = "negative",
        .case_category = "negative",
        .design_method = "state_transition",
        .priority = "P1",
        .test_data = std::move(test_data),
        .case_precondition = "目标资源已被前置 DELETE 步骤删除。",
    };
}

// Makes one case per listed account that isn't the actor: accounts admin, editor and viewer with
// actor editor give cases for admin and viewer. An actor missing from the list leaves every
// account with a case.
std::vector<CaseArguments> _build_cross_role_cases(
    const Json& request_example, const std::optional<std::string>& api_actor,
    const std::optional<std::vector<std::string>>& auth_accounts) {
    std::vector<CaseArguments> cases;
    if (!auth_accounts || auth_accounts->size() < 2) return cases;
    // The texts name the rightful role, and the loop compares against it, so an unknown actor
    // gives no cases.
    if (!api_actor || api_actor->empty()) return cases;
    const std::string& actor = *api_actor;
    for (const std::string& role : *auth_accounts) {
        if (role == actor) continue;
        Json test_data = copied_request(request_example);
        test_data["actor_override"] = role;
        cases.push_back(CaseArguments{
            .testpoint =
                fmt::format("以 `{}` 角色调用本接口（合法目标角色为 `{}`）。", role, actor),
            .expectation = fmt::format("返回 HTTP 401/403 或非成功业务码；响应不得返回受保护的资源"
                                       "数据，亦不得越权代替 `{}` 完成本接口的副作用。",
                                       actor),
            .test_type = "negative",
            .case_category = "security",
            .design_method = "decision_table",
            .priority = "P1",
            .test_data = std::move(test_data),
            .case_precondition =
                fmt::format("已登录角色 `{}`；该角色不应具备调用本接口的权限。", role),
        });
    }
    return cases;
}

// Lowercases the name and drops "_" and "-" before the lookup, so "page_size", "Page-Size" and
// "pageSize" are all looked up as "pagesize". Entries of the key lists must be in that form to
// match. The page list is tried first and wins if a name is in both.
std::optional<std::string> _classify_pagination_field(const Json& name) {
    if (!name.is_string()) return std::nullopt;
    std::string normalised = text::lower(name.get_ref<const std::string&>());
    std::erase_if(normalised, [](char c) { return c == '_' || c == '-'; });
    if (text::is_one_of(normalised, _PAGINATION_PAGE_KEYS)) return "page";
    if (text::is_one_of(normalised, _PAGINATION_SIZE_KEYS)) return "size";
    return std::nullopt;
}

// A name sent in both params and body gives two targets, each probed in its own place.
std::vector<PaginationTarget> _iter_pagination_targets(const Json& request_example) {
    std::vector<PaginationTarget> targets;
    add_targets(targets, json_text::get(request_example, "params"), "params");
    add_targets(targets, json_text::get(request_example, "body"), "body");
    return targets;
}

// Yields one case per target and probe: a page field in params and a size field in the body make 2
// × 3 = 6 cases.
std::vector<CaseArguments> _build_pagination_cases(const Json& request_example) {
    std::vector<CaseArguments> cases;
    for (const PaginationTarget& target : _iter_pagination_targets(request_example)) {
        const auto& probes = target.kind == "page" ? PAGE_PROBES : SIZE_PROBES;
        for (const Probe& probe : probes) {
            Json test_data = copied_request(request_example);
            // A fresh copy per probe keeps the other fields at their recorded values: {page: 3,
            // size: 20} becomes {page: -1, size: 20}. The location is a mapping here, because the
            // target was found in it.
            test_data[target.location][target.name] = probe.value;
            cases.push_back(CaseArguments{
                .testpoint = fmt::format("分页字段 `{}` 取边界值 {}（{}）。", target.name,
                                         probe.value, probe.label),
                .expectation = "越界 / 异常分页输入：期望返回 HTTP 400 或明确的参数校验错误码，"
                               "或 HTTP 200 且 data 数组为空（后端容忍时）；请按业务约定收紧具体期望。",
                .test_type = "negative",
                .case_category = "boundary",
                .design_method = "boundary_value",
                .priority = "P2",
                .test_data = std::move(test_data),
            });
        }
    }
    return cases;
}

}  // namespace vexlorin::_blueprint_variants
