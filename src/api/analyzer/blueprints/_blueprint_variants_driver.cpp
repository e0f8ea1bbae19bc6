/*
 * Turns one recorded API call into a JSON list of test-case blueprints: a case that repeats the
 * recording, then variants with missing fields, invalid values, absent or wrong credentials, and
 * broken upstream state. A single masked request example and a single field catalog are built
 * first, and the case builders work on copies of them, so no variant leaks into another. Strategy
 * switches, a login-like path and evidence that the call is public decide which groups are
 * generated. Cases collect in one list, and a final pass over that finished list swaps ids of
 * deleted records for a placeholder, so it has to run after the builders.
 */
#include "api/analyzer/blueprints/_blueprint_variants.hpp"

#include "api/analyzer/blueprints/_blueprint_parts.hpp"
#include "api/analyzer/contract/body_shape_guess.hpp"
#include "api/common/leaf_walker.hpp"
#include "api/common/request_semantics.hpp"
#include "api/common/route_text.hpp"
#include "core/json_text.hpp"
#include "core/errors.hpp"
#include "core/pyvalue.hpp"
#include "core/secrets.hpp"
#include "core/text.hpp"

#include <fmt/format.h>

#include <array>

namespace vexlorin::_blueprint_variants {

namespace {

namespace parts = _blueprint_parts;

// Written into the request as the id of an upstream resource that was never created.
constexpr std::int64_t MISSING_DEPENDENCY_VALUE = 999999999;

constexpr std::string_view INVALID_TOKEN_PRECONDITION =
    "持有无效或过期的 token；将 Authorization 头部替换为 \"Bearer __INVALID_TOKEN__\"";
// Goes into the precondition text as the cookie value to substitute. Like the invalid token above,
// it is not written into the case's test_data, which keeps the recorded request.
constexpr std::string_view INVALID_SESSION_VALUE = "__INVALID_SESSION__";

// The switches as the driver reads them: a group that is missing or false-like is empty, and
// a switch its group lacks is on.
class Switches {
public:
    // Absent and null both select the default strategy. Other non-mapping values, even false-like
    // ones such as false or "", throw, while an empty mapping is accepted and leaves the switches
    // on.
    explicit Switches(const std::optional<Json>& strategy)
        : strategy_(strategy && !strategy->is_null() ? *strategy : _DEFAULT_TEST_STRATEGY) {
        if (!strategy_.is_object()) {
            throw InvalidInput(fmt::format("test_strategy is not a mapping (found {})",
                                           pyvalue::type_name(strategy_)));
        }
        // Checked once here so that on() can treat a non-mapping group as missing. A group set to
        // a non-empty list or string stops generation with an error instead of silently enabling
        // its switches.
        for (const char* group : {"auth", "lifecycle", "validation"}) {
            const auto found = strategy_.find(group);
            if (found == strategy_.end() || !pyvalue::truthy(*found) || found->is_object()) continue;
            throw InvalidInput(fmt::format("test_strategy group '{}' is not a mapping (found {})",
                                           group, pyvalue::type_name(*found)));
        }
    }

    // With {"auth": {"cross_role": 0}}, cross_role is off, invalid_token is on because its group
    // lacks it, and the lifecycle switches are on because their group is absent. {"auth": false}
    // turns nothing off: to disable a case its own switch must be present and false-like.
    bool on(std::string_view group, std::string_view name) const {
        const auto found = strategy_.find(group);
        if (found == strategy_.end() || !found->is_object()) return true;
        const auto value = found->find(name);
        return value == found->end() || pyvalue::truthy(*value);
    }

private:
    Json strategy_;
};

// {params, body} of the request example with one of the two replaced.
Json with_params(const Json& request_example, Json params) {
    // Starts from an empty object, so the result holds just params and body, whatever else the
    // request example carries.
    Json data = Json::object();
    data["params"] = std::move(params);
    data["body"] = json_text::get(request_example, "body");
    return data;
}

Json with_body(const Json& request_example, Json body) {
    Json data = Json::object();
    data["params"] = json_text::get(request_example, "params");
    data["body"] = std::move(body);
    return data;
}

// Names come out in the schema's iteration order. The callers rely on that order, since the first
// two names decide which fields are dropped.
std::vector<std::string> required_fields(const Json& body_schema) {
    std::vector<std::string> fields;
    if (!pyvalue::truthy(body_schema)) return fields;
    for (const auto& [name, entry] : body_schema.items()) {
        // The whole schema is walked, so one malformed entry raises an error even when required
        // fields were already found before it.
        if (!entry.is_object()) {
            throw InvalidInput(fmt::format("body_schema entry '{}' is not a mapping (found {})",
                                           name, pyvalue::type_name(entry)));
        }
        if (pyvalue::truthy(json_text::get(entry, "required"))) fields.push_back(name);
    }
    return fields;
}

// The recorded body as the request example holds it (secrets masked), or an empty mapping when
// it is false-like.
Json recorded_body(const db::ApiCallRow& target, const Json& request_example) {
    return pyvalue::truthy(target.request_body) ? json_text::get(request_example, "body") : Json::object();
}

void add_missing_required(BlueprintList& list, const db::ApiCallRow& target,
                          const Json& request_example, const std::string& first) {
    Json body = recorded_body(target, request_example);
    // Erasing by key does nothing when the recording did not send the field. A call recorded
    // without a body therefore yields the case with an empty mapping as its body.
    if (body.is_object()) body.erase(first);
    add_case(list, {
        .testpoint = fmt::format("提交请求时缺失必填字段 `{}`。", first),
        .expectation = fmt::format("响应返回字段 `{}` 的校验错误；业务码不等于成功值。", first),
        .test_type = "negative",
        .case_category = "negative",
        .design_method = "decision_table",
        .priority = "P1",
        .test_data = with_body(request_example, std::move(body)),
    });
}

// Complements the missing-field case by dropping the other field. With required fields a and b and
// a recorded body {a: 1, b: 2}, that case sends {b: 2} and this one sends {a: 1}.
void add_decision_table(BlueprintList& list, const db::ApiCallRow& target,
                        const Json& request_example, const std::string& first,
                        const std::string& second) {
    Json body = recorded_body(target, request_example);
    // A field can be erased by name from a mapping alone; for a list or scalar body this
    // combination cannot be formed, so no case is added.
    if (!body.is_object()) return;
    body.erase(second);
    add_case(list, {
        .testpoint = fmt::format("决策表组合：保留 `{}`，删除必填字段 `{}`。", first, second),
        .expectation = fmt::format("响应返回字段 `{}` 的校验错误；业务码不等于成功值。", second),
        .test_type = "negative",
        .case_category = "negative",
        .design_method = "decision_table",
        .priority = "P1",
        .test_data = with_body(request_example, std::move(body)),
    });
}

// Params of the request example with `name` set to `value`.
Json params_with(const Json& request_example, const std::string& name, const Json& value) {
    // Works on a copy, because the request example is shared by the cases built after this one. If
    // the params are null, the assignment below turns them into a mapping with this one entry.
    Json params = json_text::get(request_example, "params");
    params[name] = value;
    return params;
}

// Adds at most one case. The first path parameter wins over the query, and the query is examined
// just for paths without parameters.
void add_invalid_parameter(BlueprintList& list, const db::ApiCallRow& target,
                           const Json& request_example, const Json& catalog) {
    const std::vector<route_text::PathParam> path_params =
        route_text::extract_path_params(target.path);
    if (!path_params.empty()) {
        const route_text::PathParam& param = path_params.front();
        // A value the catalog marks invalid is preferred over a generic one derived from the
        // declared type. The argument of value_or is evaluated in either case, so the fallback has
        // to be computable even when the catalog supplies a value.
        const Json value = _pick_catalog_tier(catalog, param.name, "invalid")
                               .value_or(Json(parts::_invalid_value_for_type(Json(param.type))));
        add_case(list, {
            .testpoint = fmt::format("使用非法路径参数 `{}` = {} 调用接口。", param.name,
                                     literal_form(value)),
            .expectation = fmt::format(
                "返回 HTTP 400/404 或非成功业务码，指示 `{}` 无效；响应不得命中成功契约。",
                param.name),
            .test_type = "negative",
            .case_category = "negative",
            .design_method = "boundary_value",
            .priority = "P1",
            .test_data =
                with_params(request_example, params_with(request_example, param.name, value)),
        });
        return;
    }
    if (!target.query_params.is_object()) return;
    // A cache-buster (`_=<millis>`) is no parameter of the API: the first business one is probed.
    auto first = target.query_params.begin();
    while (first != target.query_params.end() && request_semantics::is_cache_buster(first.key(), first.value())) ++first;
    // A query made up of cache-busters alone leaves nothing to probe, and first must not be
    // dereferenced at the end.
    if (first == target.query_params.end()) return;
    const std::string name = first.key();
    const Json& recorded = first.value();
    // Query parameters have no declared type here, so the fallback is derived from the recorded
    // value, unlike the path branch, which uses the type from the route.
    const Json value = _pick_catalog_tier(catalog, name, "invalid")
                           .value_or(Json(parts::_invalid_value_for_value(recorded)));
    add_case(list, {
        .testpoint =
            fmt::format("使用非法查询参数 `{}` = {} 调用接口。", name, literal_form(value)),
        .expectation = fmt::format("响应返回字段 `{}` 的校验错误；业务码不等于成功值。", name),
        .test_type = "negative",
        .case_category = "negative",
        .design_method = "equivalence_partitioning",
        .priority = "P1",
        .test_data = with_params(request_example, params_with(request_example, name, value)),
    });
}

// Typed as positive although the service may refuse the value: the expectation admits either a
// success or a stable validation error.
void add_boundary(BlueprintList& list, const Json& request_example, const Json& catalog) {
    // Not const, so that test_data can be moved into the case. The field name and value are still
    // read for the testpoint text, so nothing but test_data may be moved out.
    std::optional<FieldChoice> choice = _build_boundary_case(request_example, catalog);
    if (!choice) return;
    add_case(list, {
        .testpoint = fmt::format("数值字段 `{}` 取边界值 {}。", choice->field,
                                 literal_form(choice->value)),
        .expectation = "响应要么接受该边界值并返回成功业务码，要么返回确定性的校验错误码；"
                       "请断言该边界上观测到的具体响应码。",
        .test_type = "positive",
        .case_category = "boundary",
        .design_method = "boundary_value",
        .priority = "P2",
        .test_data = std::move(choice->test_data),
    });
}

void add_injection(BlueprintList& list, const Json& request_example, const Json& catalog) {
    // Nullopt means the builder found no field to inject into, and the list stays as it was.
    std::optional<FieldChoice> choice = _build_injection_case(request_example, catalog);
    if (!choice) return;
    add_case(list, {
        .testpoint = fmt::format("向字符串字段 `{}` 注入攻击载荷 {}。", choice->field,
                                 literal_form(choice->value)),
        .expectation = "服务端拒绝或清洗该载荷；响应不得原样回显、不得执行内嵌脚本，"
                       "业务码不得等于成功值。",
        .test_type = "negative",
        .case_category = "security",
        .design_method = "error_guessing",
        .priority = "P0",
        .test_data = std::move(choice->test_data),
    });
}

// The request data is the unmodified example. That the session is missing is said in the texts of
// the case, so whoever executes it has to honour case_precondition.
void add_no_session(BlueprintList& list, const Json& request_example) {
    add_case(list, {
        .testpoint = "不携带已认证会话调用接口。",
        .expectation = "返回 HTTP 401/403 或非成功业务码，指示未认证；响应不得泄露资源数据。",
        .test_type = "negative",
        .case_category = "security",
        .design_method = "error_guessing",
        .priority = "P0",
        .test_data = request_example,
        .case_precondition = "无已认证会话",
    });
}

// The invalid-credential case: `testpoint` and the precondition that says what to replace.
void add_invalid_credential(BlueprintList& list, const Json& request_example, std::string testpoint,
                            std::string precondition) {
    // Token and cookie logins both end up here, which keeps their expectation, category and P0
    // priority the same; they differ in the testpoint and the precondition.
    add_case(list, {
        .testpoint = std::move(testpoint),
        .expectation = "返回 HTTP 401/403 或非成功业务码；响应不得返回受保护的资源数据。",
        .test_type = "negative",
        .case_category = "security",
        .design_method = "error_guessing",
        .priority = "P0",
        .test_data = request_example,
        .case_precondition = std::move(precondition),
    });
}

// The value of header `lower_name` in the recorded `headers`, any letter case; "" when absent.
std::string header_text(const Json& headers, std::string_view lower_name) {
    if (!headers.is_object()) return "";
    for (const auto& [name, value] : headers.items()) {
        // The recorded name is trimmed and lowercased but lower_name is used as given, so callers
        // have to pass it in lower case.
        if (text::ascii_lower(text::strip(name)) != lower_name) continue;
        // A header recorded as a list is represented by its first element. An empty list falls
        // through as itself and, not being a string, gives "".
        const Json& picked = value.is_array() && !value.empty() ? value.front() : value;
        // The first header with a matching name settles the result: if its value is not text, ""
        // is returned and later duplicates are not consulted.
        return picked.is_string() ? picked.get<std::string>() : "";
    }
    return "";
}

// The cookie of a cookie-session login that the target sent: a session or token cookie of its
// Cookie header (not a CSRF one), or nullopt for a call that carried a bearer token, or no
// cookie at all. Empty text: cookies, but none named like a session.
std::optional<std::string> session_cookie(const db::ApiCallRow& target) {
    // A non-empty Authorization value of whatever scheme rules out a cookie login, even if cookies
    // were sent along with it.
    if (!header_text(target.request_headers, "authorization").empty()) return std::nullopt;
    const std::string cookies = header_text(target.request_headers, "cookie");
    if (text::strip(cookies).empty()) return std::nullopt;
    for (const std::string& pair : text::split(cookies, ";")) {
        // Without an "=" the find yields npos and substr keeps the whole pair, so a bare cookie is
        // judged by its full text.
        const std::string name = text::strip(pair.substr(0, pair.find('=')));
        const std::string lowered = text::lower(name);
        if (name.empty() || text::contains(lowered, "csrf") || text::contains(lowered, "xsrf")) continue;
        // Cookies are taken in the order they were sent and the first sensitive name is returned,
        // so the precondition names a single cookie.
        if (secrets::is_sensitive_name(name)) return name;
    }
    // Differs on purpose from nullopt: the caller still picks the cookie variant, with wording
    // that names no particular cookie.
    return std::string();
}

// Whether `name` = `value` is a credential: a non-empty value under a sensitive name that is not
// a per-session anti-forgery one (a CSRF token proves no login by itself).
bool is_credential(std::string_view name, const Json& value) {
    // Null and blank text count as not sent, so an empty "Authorization" header is no credential.
    // Other value kinds, such as numbers, go on to the name test.
    const Json& picked = value.is_array() && !value.empty() ? value.front() : value;
    if (picked.is_null() || (picked.is_string() && text::strip(picked.get_ref<const std::string&>()).empty())) {
        return false;
    }
    return secrets::is_sensitive_name(name) && !secrets::is_session_bound_name(name);
}

// The invalid-credential case of a cookie-session login: a wrong session cookie (the missing one
// is the no-session case).
void add_invalid_session(BlueprintList& list, const Json& request_example, const std::string& cookie) {
    // An empty name means cookies were sent but none looked like a session, so the text speaks of
    // the session cookie in general.
    const std::string target = cookie.empty() ? "会话 Cookie" : fmt::format("会话 Cookie `{}`", cookie);
    add_invalid_credential(list, request_example, "使用无效或过期的会话 Cookie 调用接口。",
                           fmt::format("持有无效或过期的会话；将{}的值替换为 \"{}\"", target, INVALID_SESSION_VALUE));
}

// A dependency from a param_link counts without the binding_supported flag; other sources need
// that flag to be true-like. Entries that are not mappings throw, so callers have to be prepared
// for the error.
bool is_bindable(const Json& dependency) {
    if (!dependency.is_object()) {
        throw InvalidInput(fmt::format("dependency entry is not a mapping (found {})",
                                       pyvalue::type_name(dependency)));
    }
    return json_text::get(dependency, "source") == "param_link" ||
           pyvalue::truthy(json_text::get(dependency, "binding_supported"));
}

// The request example with the missing dependency value at the binding field, or else at the
// first request parameter.
Json missing_dependency_data(const Json& request_example, const Json& dependency) {
    const Json missing = MISSING_DEPENDENCY_VALUE;
    // The binding is tried first because it puts the value where the dependency's own value would
    // go. The params fallback below runs when no binding could be applied.
    if (std::optional<Json> bound =
            parts::_apply_dependency_binding(request_example, dependency, missing)) {
        return std::move(*bound);
    }
    Json params = json_text::get(request_example, "params");
    // With params {page: 1, size: 20} and page first in iteration order, the request becomes
    // {page: 999999999, size: 20}. Params is a copy, so the shared example keeps its 1.
    if (params.is_object() && !params.empty()) params.begin().value() = missing;
    return with_params(request_example, std::move(params));
}

// Whether the dependency's source call changes state: only then can a test skip it and find
// the resource missing. A value read from a list page exists whether or not the list was read.
bool is_state_changing_source(const Json& dependency) {
    const Json& method = json_text::get(dependency, "method");
    // Uppercased before the comparison, so a recorded "post" counts too. A missing or non-text
    // method is treated as not changing state.
    return method.is_string() &&
           text::is_one_of(text::upper(method.get_ref<const std::string&>()),
                           std::array<std::string_view, 4>{"POST", "PUT", "PATCH", "DELETE"});
}

void add_missing_dependency(BlueprintList& list, const Json& request_example,
                            const Json& dependencies) {
    if (!dependencies.is_array()) return;
    for (const Json& dependency : dependencies) {
        // For a dependency on GET /items the loop moves on, while one on POST /items can give the
        // case.
        if (!is_bindable(dependency) || !is_state_changing_source(dependency)) continue;
        const std::string dep = fmt::format("{} {}", plain_form(json_text::get(dependency, "method")),
                                            plain_form(json_text::get(dependency, "path")));
        add_case(list, {
            .testpoint = fmt::format("未执行上游依赖 `{}` 就调用接口（无前置状态）。", dep),
            .expectation = "返回 HTTP 404 或指示资源不存在的业务错误码；响应不得命中成功契约。",
            .test_type = "negative",
            .case_category = "negative",
            .design_method = "state_transition",
            .priority = "P1",
            .test_data = missing_dependency_data(request_example, dependency),
            .case_precondition = "未创建上游依赖",
        });
        // One case per target is enough: the first dependency that qualifies ends the loop, and
        // their order decides which one it is.
        return;
    }
}

// What the happy case expects. Under a plain HTTP-status contract success is the status the
// recording saw (201 for a create, 204 for a delete); there is no business code to compare.
std::string happy_expectation(const db::ApiCallRow& target, const Json* response_contract) {
    // An answer that is an envelope ({code, data}) has a business code whatever the contract says.
    const bool is_http_status =
        response_contract != nullptr && response_contract->is_object() &&
        json_text::get(json_text::get(*response_contract, "success"), "type") == "http_status" &&
        body_shape_guess::infer_response_wrapper(target.response_body) != "CommonResult";
    if (is_http_status) {
        // A recorded 201 is expected again as 201. A recording that failed, say with 500, says
        // nothing about the success status, so 200 is assumed.
        const std::int64_t status = target.status_code >= 200 && target.status_code < 300 ? target.status_code : 200;
        return fmt::format("HTTP {}；响应体结构匹配录制基线。", status);
    }
    return "HTTP 200 且响应业务码等于配置的成功值；响应体结构匹配录制基线。";
}

void add_all(BlueprintList& list, const std::vector<CaseArguments>& cases) {
    for (const CaseArguments& args : cases) add_case(list, args);
}

// Where a binding writes into a case's request: "params" or "body", and the field; nullopt for
// a binding that names no plain field.
struct BoundField {
    std::string part;
    std::string field;
    bool as_singleton = false;
};

// Translates a dependency's target location into the layout of test_data, where path and query
// values sit together under params. An empty field name or an unknown location gives nullopt,
// which callers take as no field to fill.
std::optional<BoundField> bound_field(const Json& dependency) {
    const Json& field = json_text::get(dependency, "binding_field");
    const Json& location = json_text::get(dependency, "target_location");
    if (!field.is_string() || field.get_ref<const std::string&>().empty() || !location.is_string()) {
        return std::nullopt;
    }
    const std::string& where = location.get_ref<const std::string&>();
    const std::string& name = field.get_ref<const std::string&>();
    const bool as_singleton = json_text::get(dependency, "binding_strategy") == "array_singleton";
    if (where == "query_param" || where == "path_segment") return BoundField{"params", name, as_singleton};
    if (where == "body_field") return BoundField{"body", name, as_singleton};
    return std::nullopt;
}

// Replaces every value of a setup step's params or body (top level, list elements too) whose
// text is `id`.
void name_in_step_part(Json& part, const std::string& id) {
    // Compares by text, so the number 7 and the string "7" both match id "7". Values without an id
    // text, such as null or a nested mapping, never match, and deeper levels are left alone.
    auto replace = [&id](Json& value) {
        if (_record_id_text(value) == id) value = _FROM_DEPENDENCY;
    };
    if (part.is_object()) {
        for (auto& [name, value] : part.items()) {
            if (value.is_array()) {
                for (Json& element : value) replace(element);
            } else {
                replace(value);
            }
        }
    } else if (part.is_array()) {
        for (Json& element : part) replace(element);
    }
}

// The fields that the bindable dependencies fill in the request.
std::vector<std::string> bindable_fields(const Json& dependencies) {
    // Unlike _bound_data_fields, this requires the dependency to be bindable and keeps fields fed
    // from sensitive sources. The result goes to the post-delete case, not to the request example.
    std::vector<std::string> fields;
    if (!dependencies.is_array()) return fields;
    for (const Json& dependency : dependencies) {
        if (!is_bindable(dependency)) continue;
        if (const std::optional<BoundField> bound = bound_field(dependency)) fields.push_back(bound->field);
    }
    return fields;
}

}  // namespace

// Feeds the building of the request example. Whether a dependency is bindable does not matter
// here, but it must name a plain target field, and entries that are not mappings are passed over
// without an error.
std::vector<std::string> _bound_data_fields(const Json& dependencies) {
    std::vector<std::string> fields;
    if (!dependencies.is_array()) return fields;
    for (const Json& dependency : dependencies) {
        const std::optional<BoundField> bound = dependency.is_object() ? bound_field(dependency) : std::nullopt;
        const Json& ref_field = json_text::get(dependency, "ref_field");
        // A dependency whose source field has a sensitive name, such as a token, is left out, so
        // the request example builder is not told of its target field.
        if (!bound || (ref_field.is_string() && secrets::is_sensitive_name(ref_field.get_ref<const std::string&>()))) {
            continue;
        }
        fields.push_back(bound->field);
    }
    return fields;
}

namespace {

// Session cookie names the sensitive-name words miss (PHPSESSID, JSESSIONID, connect.sid).
bool is_session_cookie_name(std::string_view name) {
    const std::string lowered = text::ascii_lower(name);
    return text::contains(lowered, "sess") || lowered.ends_with("sid");
}

}  // namespace

// Looks for one credential among headers, single cookies and query parameters, and stops at the
// first. Headers or a query that are not mappings count as carrying nothing.
bool _sends_no_credential(const db::ApiCallRow& call) {
    if (call.request_headers.is_object()) {
        for (const auto& [raw_name, value] : call.request_headers.items()) {
            const std::string name = text::strip(raw_name);
            // The Cookie header is taken apart because its name says nothing about which cookies
            // it holds; other headers are judged by their own name and value.
            if (text::ascii_lower(name) != "cookie") {
                if (is_credential(name, value)) return false;
                continue;
            }
            const Json& picked = value.is_array() && !value.empty() ? value.front() : value;
            if (!picked.is_string()) continue;
            for (const std::string& pair : text::split(picked.get_ref<const std::string&>(), ";")) {
                const std::size_t eq = pair.find('=');
                if (eq == std::string::npos) continue;
                const std::string cookie = text::strip(pair.substr(0, eq));
                // Cut at the first "=", so a value that itself contains "=", such as padded
                // base64, stays whole.
                const Json sent(text::strip(pair.substr(eq + 1)));
                // A name like PHPSESSID is judged as if it were called "session", so the
                // blank-value rule still applies: "PHPSESSID=" with nothing after it proves no
                // login.
                if (is_credential(cookie, sent) || (is_session_cookie_name(cookie) && is_credential("session", sent))) {
                    return false;
                }
            }
        }
    }
    if (call.query_params.is_object()) {
        for (const auto& [name, value] : call.query_params.items()) {
            if (is_credential(name, value)) return false;
        }
    }
    return true;
}

// All conditions have to hold. With a login at seq 5, a 200 at seq 3 without credentials is
// public, while the same call at seq 5 or later is not. Without a known login there is no
// evidence, so the call is treated as protected.
bool _is_public_call(const db::ApiCallRow& call, std::optional<std::int64_t> login_seq) {
    return call.status_code >= 200 && call.status_code < 300 && login_seq && call.seq < *login_seq &&
           _sends_no_credential(call);
}

Json _generate_analysis_test_cases(const db::ApiCallRow& target, const Json& body_schema,
                                   std::string_view api_name, std::string_view module,
                                   const Json& dependencies, const CaseGenerationOptions& options) {
    // Built before any case so that a malformed strategy raises its error at once.
    const Switches switches(options.strategy);
    const bool has_dependencies = pyvalue::truthy(dependencies);
    BlueprintList list{
        .module = std::string(module),
        .api_name = std::string(api_name),
        .default_precondition = has_dependencies ? "已准备依赖 fixture" : "无额外前置",
    };
    const Json request_example = parts::_build_request_example(target, _bound_data_fields(dependencies));
    const Json catalog = _build_field_catalog(
        pyvalue::truthy(options.api_params) ? options.api_params : Json::object(), body_schema);
    const bool is_login_like = _is_login_like(target.path, options.login_paths);
    const bool is_recorded_success = target.status_code >= 200 && target.status_code < 300;

    // The happy case comes first and takes the request example unchanged. If the recording was not
    // a 2xx, its expectation is still a success, and expectation_basis is "assumed" to show that
    // no recording backs it.
    add_case(list, {
        .testpoint = "使用录制到的合法请求数据调用接口。",
        .expectation = happy_expectation(target, options.response_contract),
        .test_type = "positive",
        .case_category = "happy",
        .design_method = "scenario",
        .priority = has_dependencies ? "P0" : "P1",
        .test_data = request_example,
        .assertion_hints = parts::_build_assertion_hints(target, options.response_contract).value_or(Json(nullptr)),
        .expectation_basis = is_recorded_success ? "recorded" : "assumed",
    });

    const std::vector<std::string> required = required_fields(body_schema);
    if (!required.empty()) add_missing_required(list, target, request_example, required[0]);
    // Dropping one field while keeping another needs two required fields. The two cases are then
    // guaranteed to target different fields.
    if (required.size() >= 2) {
        add_decision_table(list, target, request_example, required[0], required[1]);
    }
    add_invalid_parameter(list, target, request_example, catalog);
    // The cases above this point have no switch and are generated whenever the recording allows;
    // the switches govern the optional groups from here on.
    if (switches.on("validation", "boundary_numeric")) add_boundary(list, request_example, catalog);
    if (switches.on("validation", "injection_string")) add_injection(list, request_example, catalog);
    // A call answered before the login without any credential is public: nothing to refuse.
    const bool is_public = _is_public_call(target, options.login_seq);
    // A login call is made in order to obtain a session, so calling it without one is its normal
    // use and expects no refusal.
    if (!is_login_like && !is_public) add_no_session(list, request_example);
    if (!is_login_like && !is_public && switches.on("auth", "invalid_token")) {
        // A cookie-session login is not fooled by a Bearer header: its credential is the cookie.
        if (const std::optional<std::string> cookie = session_cookie(target)) {
            // Reached for an empty cookie name as well, since the optional is engaged; only a call
            // without a cookie login takes the token variant.
            add_invalid_session(list, request_example, *cookie);
        } else {
            add_invalid_credential(list, request_example, "使用无效或过期的 token 调用接口。",
                                   std::string(INVALID_TOKEN_PRECONDITION));
        }
    }
    if (switches.on("lifecycle", "pagination_boundary")) {
        add_all(list, _build_pagination_cases(request_example));
    }
    // Any role may call what answers without a credential at all: no cross-role refusal either.
    if (!is_login_like && !is_public && switches.on("auth", "cross_role")) {
        add_all(list, _build_cross_role_cases(request_example, options.api_actor,
                                              options.auth_accounts));
    }
    if (!is_login_like && switches.on("lifecycle", "repeat_create")) {
        // The builder decides whether the target qualifies as a create; no result means no case,
        // even with the switch on.
        if (auto args = _build_repeat_create_case(target, request_example)) add_case(list, *args);
    }
    if (!is_login_like && switches.on("lifecycle", "post_delete_access")) {
        if (auto args = _build_post_delete_access_case(target, request_example, options.sibling_calls,
                                                       bindable_fields(dependencies))) {
            add_case(list, *args);
        }
    }
    add_missing_dependency(list, request_example, dependencies);
    // Has to stay last: it edits cases already in the list, and one added afterwards would keep
    // the id of a deleted record.
    _name_deleted_records(list.cases, request_example, dependencies, options.is_deleted);
    // A member of a local object is not moved implicitly on return, so without std::move the whole
    // JSON list would be copied.
    return std::move(list.cases);
}

// Gives ids a common text form, so that 7 and "7" can be compared across params, body and setup
// steps. Booleans, null, containers and empty text are no ids and give nullopt.
std::optional<std::string> _record_id_text(const Json& value) {
    if (value.is_boolean() || !(value.is_number() || value.is_string())) return std::nullopt;
    std::string out = pyvalue::str(value);
    if (out.empty()) return std::nullopt;
    return out;
}

// For each dependency whose recorded id is reported deleted, collects the request fields holding
// that id and replaces them in the cases with _FROM_DEPENDENCY. Without a deletion callback
// nothing is changed.
void _name_deleted_records(Json& cases, const Json& request_example, const Json& dependencies,
                           const DeletedRecord& is_deleted) {
    if (!is_deleted || !dependencies.is_array() || !cases.is_array()) return;
    for (const Json& dependency : dependencies) {
        // Stricter than is_bindable: the flag must be the boolean true, and a param_link source
        // alone does not qualify.
        if (json_text::get(dependency, "binding_supported") != true) continue;
        const std::optional<BoundField> bound = bound_field(dependency);
        if (!bound) continue;
        const Json& part = json_text::get(request_example, bound->part);
        if (!part.is_object() || !part.contains(bound->field)) continue;
        // Read from the untouched request example rather than from a case, so replacements made
        // for an earlier dependency do not alter what a later one compares against.
        const Json recorded = part.at(bound->field);
        // A list holding the id (`ids: [7]`) names the record by its first element.
        const std::optional<std::string> id =
            _record_id_text(recorded.is_array() && !recorded.empty() ? recorded[0] : recorded);
        if (!id || !is_deleted(dependency, *id)) continue;
        // Keeps the list shape where the binding asks for it: ids [7] becomes a list with the
        // placeholder as its one element. Otherwise the placeholder replaces the whole value.
        const Json named = bound->as_singleton && recorded.is_array() ? Json::array({_FROM_DEPENDENCY})
                                                                      : Json(_FROM_DEPENDENCY);
        // The same id sent again under another id-named member (PUT /flows/{flow_id} with its
        // `id` in the body) names the deleted record too.
        struct Named {
            std::string part;
            std::string field;
            Json recorded;
            Json named;
        };
        std::vector<Named> fields{{bound->part, bound->field, recorded, named}};
        for (const char* other : {"params", "body"}) {
            const Json& sent = json_text::get(request_example, other);
            if (!sent.is_object()) continue;
            for (const auto& [name, value] : sent.items()) {
                if (other == bound->part && name == bound->field) continue;
                // Both conditions are needed: a quantity that happens to equal the id must not be
                // replaced, nor an id-named member that refers to another record.
                if (leaf_walker::names_an_id(name) && _record_id_text(value) == id) {
                    fields.push_back({other, name, value, Json(_FROM_DEPENDENCY)});
                }
            }
        }
        for (Json& blueprint : cases) {
            if (!blueprint.is_object() || !blueprint.contains("test_data")) continue;
            Json& data = blueprint["test_data"];
            if (!data.is_object()) continue;
            for (const Named& each : fields) {
                auto it = data.find(each.part);
                if (it == data.end() || !it->is_object()) continue;
                // Only a value still equal to the recorded one is replaced, so deliberate changes
                // survive. With flow_id recorded as 7, the happy case gets the placeholder, while
                // a case that set 999999999 keeps it.
                if (auto value = it->find(each.field); value != it->end() && *value == each.recorded) {
                    *value = each.named;
                }
            }
            auto steps = data.find("setup_steps");
            if (steps == data.end() || !steps->is_array()) continue;
            for (Json& step : *steps) {
                if (!step.is_object()) continue;
                for (const char* key : {"params", "body"}) {
                    // Setup steps are matched by value under whatever name they use, since a step
                    // is a separate request and its fields need not be called the same as the
                    // target's.
                    if (auto it = step.find(key); it != step.end()) name_in_step_part(*it, *id);
                }
            }
        }
    }
}

}  // namespace vexlorin::_blueprint_variants
