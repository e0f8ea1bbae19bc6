/*
 * Turns a detected login chain into the YAML text of env.yaml and keeps recorded credentials apart
 * in a local overlay. write_env_yaml drives the rest: it reads an old file where needed, renders
 * the top-level blocks, writes the overlay and then merges the blocks into the old text or writes
 * a new file. Login steps pass through credential placeholders, removal of injected values and
 * key-based sanitising before they are printed. Blocks are built as lines of text, so they can
 * carry comments and a merge can leave the user's other lines alone.
 */
#include "api/analyzer/signon/_signon_settings_emit.hpp"

#include "api/analyzer/signon/_signon_settings_emit_merge.hpp"
#include "core/json_text.hpp"
#include "core/config_io.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/pyvalue.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace vexlorin::_signon_settings_emit {

namespace {

// Compared by _key_matches with a whole key or one of its parts, not as substrings: "gt" hits "gt"
// and "x-gt" but leaves "length" alone.
constexpr std::array<std::string_view, 10> DYNAMIC_FORM_KEYWORDS = {
    "captcha", "challenge", "validate", "seccode", "gt",
    "csrf",    "xsrf",      "token",    "authenticity", "authenticity_token"};
// These login body fields are dropped from the written step rather than masked. "deviceId" and
// "device-id" both match, since case is ignored and "-" also counts as "_".
constexpr std::array<std::string_view, 6> IGNORED_LOGIN_BODY_KEYS = {
    "fingerprint", "spesloginreq", "speslogin", "deviceid", "device_id", "devicefingerprint"};

constexpr std::string_view TODO_DYNAMIC = "__TODO_DYNAMIC__";
constexpr std::string_view MASKED = "***";

// The result refers into `mapping`, so pass an object that outlives its use, not a temporary. A
// value that is no object ends in the same Error as a missing key.
const Json& require(const Json& mapping, std::string_view key, std::string_view what) {
    auto it = mapping.find(key);
    if (it == mapping.end()) throw Error(fmt::format("{} has no '{}'", what, key));
    return *it;
}

void require_mapping(const Json& value, std::string_view what) {
    if (!value.is_object()) throw Error(fmt::format("{} must be a mapping", what));
}

// `value or ""` converted to text.
std::string text_or_empty(const Json& value) {
    return pyvalue::truthy(value) ? pyvalue::str(value) : std::string();
}

// Plain form of a text: unquoted when YAML reads it back as that text on one line.
std::string plain(std::string_view text) {
    std::string scalar = config_io::dump_scalar(Json(std::string(text)));
    // A scalar that spans lines would break the line layout of the block.
    for (std::string_view line_break : {"\n", "\r", "\xC2\x85", "\u2028", "\u2029"}) {
        if (scalar.find(line_break) != std::string::npos) return yaml_quoted(text);
    }
    return scalar;
}

std::string plain_value(const Json& value) {
    return value.is_string() ? plain(value.get_ref<const std::string&>()) : yaml_json(value);
}

std::string quoted_value(const Json& value) { return yaml_quoted(pyvalue::str(value)); }

std::string join_lines(const std::vector<std::string>& lines) { return text::join(lines, "\n"); }

}  // namespace

// A JSON string is nearly a YAML double-quoted scalar: the JSON encoding escapes quotes,
// backslashes and control characters below 0x20, and the loop then escapes the few characters YAML
// objects to. The result stays on one line whatever the text holds.
std::string yaml_quoted(std::string_view text) {
    json_text::DumpOptions options;
    options.ensure_ascii = false;
    const std::string json = json_text::dumps(Json(std::string(text)), options);
    // JSON leaves these raw; YAML refuses them or reads them as line breaks.
    std::string out;
    out.reserve(json.size());
    // Goes by code points, since a byte test would hit parts of ordinary characters: U+5F55 is E5
    // BD 95 in UTF-8, and its last byte lies between 0x7F and 0x9F.
    for (char32_t cp : text::to_u32(json)) {
        if ((cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 || cp == 0xFFFE ||
            cp == 0xFFFF) {
            out += fmt::format("\\u{:04X}", static_cast<unsigned>(cp));
        } else {
            out += text::from_code_point(cp);
        }
    }
    return out;
}

// Writes a JSON value in YAML flow style on one line, recursing into lists and mappings:
// {"a":[1,"x"]} becomes {"a": [1, "x"]}. Strings and keys are quoted, so a text such as "true" or
// "12" is not read back as a boolean or a number.
std::string yaml_json(const Json& value) {
    switch (value.type()) {
        case Json::value_t::string:
            return yaml_quoted(value.get_ref<const std::string&>());
        case Json::value_t::array: {
            std::vector<std::string> items;
            for (const auto& item : value) items.push_back(yaml_json(item));
            return "[" + text::join(items, ", ") + "]";
        }
        case Json::value_t::object: {
            std::vector<std::string> items;
            for (const auto& [key, item] : value.items()) {
                items.push_back(yaml_quoted(key) + ": " + yaml_json(item));
            }
            return "{" + text::join(items, ", ") + "}";
        }
        case Json::value_t::number_float:
            // PyYAML's float form: 1e+16 would read back as a text, 1.0e+16 as a float.
            return config_io::dump_scalar(value);
        default:
            return json_text::dumps_line(value);
    }
}

// Gives the lower-case forms under which a key may match a word list: the trimmed key, the key
// with "-" turned into "_", and each run of letters, digits and underscores. "X-CSRF-Token" yields
// x-csrf-token, x_csrf_token, x, csrf and token. An underscore does not split, so "csrf_token"
// yields itself alone. A blank key gives an empty set.
std::set<std::string> _key_candidates(const Json& key) {
    static const regex::Regex key_part_re("[A-Za-z0-9_]+");
    const std::string normalized = text::lower(text::strip(pyvalue::str(key)));
    if (normalized.empty()) return {};
    std::set<std::string> candidates{normalized, text::replace(normalized, "-", "_")};
    for (const std::string& part : key_part_re.findall(normalized)) {
        candidates.insert(text::lower(part));
    }
    candidates.erase(std::string());
    return candidates;
}

bool _key_matches(const Json& key, std::span<const std::string_view> keys) {
    const std::set<std::string> candidates = _key_candidates(key);
    if (candidates.empty()) return false;
    for (std::string_view word : keys) {
        if (candidates.count(text::lower(word)) != 0) return true;
    }
    return false;
}

namespace {

// A field named after a CSRF token in any spelling (csrfmiddlewaretoken, _csrf): its recorded
// value is stale at the next login and must not be written out.
bool names_csrf(const Json& key) {
    // The substring test catches joined names that matching by parts misses: "csrf_token" is a
    // single part and equals no word in DYNAMIC_FORM_KEYWORDS.
    const std::string lowered = text::lower(pyvalue::str(key));
    return text::contains(lowered, "csrf") || text::contains(lowered, "xsrf");
}

}  // namespace

Json _sanitize_form_value(const Json& key, const Json& value, SanitizeMode mode) {
    if (_key_matches(key, DYNAMIC_FORM_KEYWORDS) || names_csrf(key)) {
        return Json(std::string(mode == SanitizeMode::yaml ? TODO_DYNAMIC : MASKED));
    }
    return value;
}

Json _sanitize_form_mapping(const Json& mapping, SanitizeMode mode) {
    require_mapping(mapping, "form body");
    Json out = Json::object();
    for (const auto& [key, value] : mapping.items()) {
        out[key] = _sanitize_form_value(Json(key), value, mode);
    }
    return out;
}

// A body that is no object has no keys to drop and comes back as it is, whereas
// _sanitize_form_mapping refuses it with an Error.
Json _drop_ignored_login_keys(const Json& body) {
    if (!body.is_object()) return body;
    Json out = Json::object();
    for (const auto& [key, value] : body.items()) {
        if (!_key_matches(Json(key), IGNORED_LOGIN_BODY_KEYS)) out[key] = value;
    }
    return out;
}

// Renders one step as an item of the `steps` list. The dash sits at `indent_text`, the step's keys
// two columns further and nested entries four: an indent of 4 puts keys at column 6 and entries at
// 8, counted from 0. name, method and path are required, or require throws. Credentials and
// injected values must be replaced before the call, as render_auth_block does.
std::vector<std::string> _format_step_yaml(const Json& step, std::string_view indent_text) {
    require_mapping(step, "login step");
    const std::string indent(indent_text);
    const std::string inner = indent + "  ";
    const std::string nested = indent + "    ";
    std::vector<std::string> lines;
    lines.push_back(indent + "- name: " + plain_value(require(step, "name", "login step")));
    lines.push_back(inner + "method: " + plain_value(require(step, "method", "login step")));
    if (pyvalue::truthy(json_text::get(step, "base_url"))) {
        lines.push_back(inner + "base_url: " + quoted_value(json_text::get(step, "base_url")));
    }
    lines.push_back(inner + "path: " + quoted_value(require(step, "path", "login step")));
    const Json& body_type = json_text::get(step, "body_type");
    if (pyvalue::truthy(body_type) && !(body_type.is_string() && body_type == "json")) {
        lines.push_back(inner + "body_type: " + quoted_value(body_type));
    }
    const Json& headers = json_text::get(step, "headers");
    if (headers.is_object() && !headers.empty()) {
        lines.push_back(inner + "headers:");
        for (const auto& [name, value] : headers.items()) {
            lines.push_back(nested + plain(name) + ": " + yaml_json(value));
        }
    }
    const Json& body = json_text::get(step, "body");
    if (body.is_object() && !body.empty()) {
        lines.push_back(inner + "body:");
        const Json cleaned =
            _sanitize_form_mapping(_drop_ignored_login_keys(body), SanitizeMode::yaml);
        for (const auto& [name, value] : cleaned.items()) {
            // Text is quoted while other types keep theirs: a recorded number 1 is written as 1,
            // the text "1" as "1".
            const std::string rendered = value.is_string() ? quoted_value(value) : yaml_json(value);
            lines.push_back(nested + plain(name) + ": " + rendered);
        }
    }
    const Json& extract = json_text::get(step, "extract");
    if (pyvalue::truthy(extract)) {
        require_mapping(extract, "login step extract");
        lines.push_back(inner + "extract:");
        lines.push_back(nested + "from: " + plain_value(require(extract, "from", "extract")));
        lines.push_back(nested + "name: " + quoted_value(require(extract, "name", "extract")));
    }
    const Json& inject_as = json_text::get(step, "inject_as");
    if (pyvalue::truthy(inject_as)) {
        require_mapping(inject_as, "login step inject_as");
        lines.push_back(inner + "inject_as:");
        // A token the login sent in a form or JSON field goes back into that field; a nonce the
        // calls sent in a query parameter, into that parameter.
        if (pyvalue::truthy(json_text::get(inject_as, "body_field"))) {
            lines.push_back(nested + "body_field: " + quoted_value(json_text::get(inject_as, "body_field")));
        } else if (pyvalue::truthy(json_text::get(inject_as, "query_param"))) {
            lines.push_back(nested + "query_param: " + quoted_value(json_text::get(inject_as, "query_param")));
        } else {
            lines.push_back(nested + "header: " + quoted_value(require(inject_as, "header", "inject_as")));
        }
        if (pyvalue::truthy(json_text::get(inject_as, "template"))) {
            lines.push_back(nested + "template: " + quoted_value(json_text::get(inject_as, "template")));
        }
    }
    // A second value of a page an earlier step fetched is read from that answer, not fetched again.
    if (json_text::get(step, "reuse_answer") == true) lines.push_back(inner + "reuse_answer: true");
    return lines;
}

// Writes each account's role with a blank username and password; the recorded values reach the
// overlay through detail::recorded_credentials. The first account's role becomes default_role. An
// empty list returns early, so the key is omitted and `front()` has an element to read.
std::vector<std::string> _render_accounts_block(const Json& accounts, std::string_view indent_text) {
    if (!pyvalue::truthy(accounts)) return {};
    if (!accounts.is_array()) throw Error("accounts must be a list");
    const std::string indent(indent_text);
    auto role_json = [](const Json& account) {
        require_mapping(account, "account");
        const Json& role = json_text::get(account, "role");
        return pyvalue::truthy(role) ? yaml_json(role) : std::string("\"\"");
    };
    std::vector<std::string> lines{indent + "accounts:"};
    for (const Json& account : accounts) {
        lines.push_back(indent + "  - role: " + role_json(account));
        lines.push_back(indent + "    username: \"\"");
        lines.push_back(indent + "    password: \"\"");
    }
    lines.push_back(indent + "default_role: " + role_json(accounts.front()));
    return lines;
}

// Replaces recorded credentials in the step bodies by placeholders, working on a copy. Values are
// compared whole and as text: with the username 1001, both the number 1001 and the text "1001"
// become {account.username}. The username is tested first, so a value equal to both gets its
// placeholder.
Json _placeholderize_credentials(const Json& steps, const Json& username, const Json& password) {
    const std::optional<std::string> user =
        username.is_null() ? std::nullopt : std::optional<std::string>(pyvalue::str(username));
    const std::optional<std::string> pass =
        password.is_null() ? std::nullopt : std::optional<std::string>(pyvalue::str(password));
    Json out = Json::array();
    for (const Json& step : steps) {
        Json copy = step;
        if (copy.is_object() && copy.contains("body") && copy["body"].is_object()) {
            for (auto& [key, value] : copy["body"].items()) {
                // A null field would otherwise be compared by its text form, and a credential
                // spelled like that text would match.
                if (value.is_null()) continue;
                const std::string value_text = pyvalue::str(value);
                // An empty recorded credential is skipped, as it would turn blank body fields into
                // placeholders.
                if (user && !user->empty() && value_text == *user) {
                    value = "{account.username}";
                } else if (pass && !pass->empty() && value_text == *pass) {
                    value = "{account.password}";
                }
            }
        }
        out.push_back(std::move(copy));
    }
    return out;
}

namespace {

// `entries` (headers or body fields) without those named in `injected` (lower-cased names).
Json without_names(const Json& entries, const std::vector<std::string>& injected) {
    Json kept = Json::object();
    for (const auto& [name, value] : entries.items()) {
        // Names are compared trimmed and in lower case, so an injected "X-Token" also removes
        // "x-token"; entries that stay keep their recorded spelling.
        const std::string lowered = text::lower(text::strip(name));
        if (std::find(injected.begin(), injected.end(), lowered) == injected.end()) kept[name] = value;
    }
    return kept;
}

// `steps` without the headers and body fields that a step injects at run time (a CSRF token),
// and without any CSRF-like header: the recorded value is stale and a secret.
Json without_injected_headers(const Json& steps) {
    std::vector<std::string> headers;
    std::vector<std::string> fields;
    // Names are gathered from all steps before anything is filtered, because a value injected by a
    // later step must also vanish from an earlier one. If step 2 injects X-Token, a recorded
    // X-Token header in step 1 goes too.
    for (const Json& step : steps) {
        const Json& inject_as = json_text::get(step, "inject_as");
        if (!inject_as.is_object()) continue;
        const Json& header = json_text::get(inject_as, "header");
        if (header.is_string()) headers.push_back(text::lower(text::strip(header.get<std::string>())));
        const Json& field = json_text::get(inject_as, "body_field");
        if (field.is_string()) fields.push_back(text::lower(text::strip(field.get<std::string>())));
    }
    Json out = Json::array();
    for (Json step : steps) {
        if (step.is_object() && step.contains("headers") && step["headers"].is_object()) {
            step["headers"] = without_names(step["headers"], headers);
            // A recorded CSRF header is stale at the next login: never written out.
            for (auto it = step["headers"].begin(); it != step["headers"].end();) {
                // erase invalidates the iterator and returns the next one, hence no increment in
                // the loop header.
                it = names_csrf(Json(it.key())) ? step["headers"].erase(it) : std::next(it);
            }
        }
        if (step.is_object() && step.contains("body") && step["body"].is_object() && !fields.empty()) {
            step["body"] = without_names(step["body"], fields);
        }
        out.push_back(std::move(step));
    }
    return out;
}

// The `csrf_cookie` lines of the auth block: a CSRF header filled from the current value of a
// cookie on every call (the token rotates at login); none when the chain has no such pair.
std::vector<std::string> csrf_cookie_lines(const Json& chain) {
    const Json& pair = json_text::get(chain, "csrf_cookie");
    if (!pair.is_object() || !json_text::get(pair, "cookie").is_string() || !json_text::get(pair, "header").is_string()) {
        return {};
    }
    // The two-space indent makes csrf_cookie a sibling of `steps` within auth. The const lookups
    // need existing keys, which the string checks above establish.
    return {"  csrf_cookie:", "    cookie: " + quoted_value(pair["cookie"]), "    header: " + quoted_value(pair["header"])};
}

}  // namespace

// Renders the whole `auth` block without a final line break. Steps go through
// _placeholderize_credentials, then without_injected_headers, then _format_step_yaml, so matched
// credentials are placeholders before any step text is built. The output order is steps,
// csrf_cookie, accounts. Throws Error for a chain that is no mapping or steps that are no list.
std::string render_auth_block(const Json& chain) {
    require_mapping(chain, "login chain");
    std::vector<std::string> lines{"auth:"};
    const Json mode = chain.contains("mode") ? chain["mode"] : Json("unknown");
    const std::vector<std::string> account_lines = _render_accounts_block(json_text::get(chain, "accounts"));
    // The skeleton carries a placeholder path that _is_auth_complete rejects, so a later merge
    // from a better recording replaces this block instead of keeping it. A chain without a mode
    // ends here too.
    if (mode.is_string() && mode == "unknown") {
        lines.insert(lines.end(),
                     {"  type: multi_step", "  token_ttl_seconds: 1800",
                      "  # TODO: 录制里未识别到合格登录调用，请参考 detect-login 输出的 diagnostics 修正",
                      "  steps:", "    - name: login", "      method: POST",
                      "      path: \"__TODO_LOGIN_PATH__\"", "      body: {}"});
        lines.insert(lines.end(), account_lines.begin(), account_lines.end());
        return join_lines(lines);
    }
    lines.insert(lines.end(), {"  type: multi_step", "  token_ttl_seconds: 1800", "  steps:"});
    const Json steps = chain.contains("steps") ? chain["steps"] : Json::array();
    if (!steps.is_array()) throw Error("login chain steps must be a list");
    const Json safe_steps = without_injected_headers(
        _placeholderize_credentials(steps, json_text::get(chain, "username"), json_text::get(chain, "password")));
    for (const Json& step : safe_steps) {
        const std::vector<std::string> step_lines = _format_step_yaml(step);
        lines.insert(lines.end(), step_lines.begin(), step_lines.end());
    }
    const std::vector<std::string> cookie_lines = csrf_cookie_lines(chain);
    lines.insert(lines.end(), cookie_lines.begin(), cookie_lines.end());
    lines.insert(lines.end(), account_lines.begin(), account_lines.end());
    return join_lines(lines);
}

// The leading comment lines belong to the block: _replace_top_level_block looks for identical
// lines above the key and drops them before inserting. After a change of wording, the old copy in
// an existing file no longer matches and stays above the new one.
std::string render_common_headers_block(const Json& common_headers) {
    std::vector<std::string> lines{
        "# 所有业务请求都会带的公共请求头（由 /vexlorin-api-detect-login 从 baseline 自动统计填充）",
        "# 统计范围：主业务 host 上、登录链之后的业务调用；同一头名取众数值，覆盖率 ≥ 50%",
        "# 单接口特定头存在 .brantiq/<api>.json 的 headers 字段里，由 gen-script 按调用注入"};
    if (!pyvalue::truthy(common_headers)) {
        lines.emplace_back("common_headers: {}");
        return join_lines(lines);
    }
    require_mapping(common_headers, "common_headers");
    lines.emplace_back("common_headers:");
    for (const auto& [name, value] : common_headers.items()) {
        lines.push_back("  " + plain(name) + ": " + yaml_json(value));
    }
    return join_lines(lines);
}

// An empty contract gives an empty string, and callers then write no block, so a merge leaves an
// existing response_contract as it is. Otherwise defaults fill the gaps: a contract with just a
// data_path gets type http_status, success_value 200 and an empty token_path.
std::string render_response_contract_block(const Json& contract) {
    if (!pyvalue::truthy(contract)) return {};
    require_mapping(contract, "response contract");
    const Json& success_entry = json_text::get(contract, "success");
    const Json success = pyvalue::truthy(success_entry) ? success_entry : Json::object();
    require_mapping(success, "response contract success");
    const std::string type =
        pyvalue::truthy(json_text::get(success, "type")) ? pyvalue::str(success["type"]) : "http_status";

    std::vector<std::string> lines{"response_contract:", "  success:", "    type: " + plain(type)};
    if (type == "business_code") {
        const Json& code_path = json_text::get(success, "code_path");
        lines.push_back("    code_path: " +
                        yaml_quoted(pyvalue::truthy(code_path) ? pyvalue::str(code_path) : "code"));
    }
    const Json& value = json_text::get(success, "success_value");
    std::string value_text;
    // The recorded type is kept, since the number 0 and the text "0" are different success values:
    // the first is written as 0, the second as "0".
    if (value.is_boolean()) {
        value_text = value.get<bool>() ? "true" : "false";
    } else if (value.is_number()) {
        value_text = value.is_number_float() ? config_io::dump_scalar(value) : value.dump();
    } else if (value.is_null()) {
        value_text = "200";
    } else {
        value_text = quoted_value(value);
    }
    lines.push_back("    success_value: " + value_text);
    lines.push_back("  data_path: " + yaml_quoted(text_or_empty(json_text::get(contract, "data_path"))));
    lines.push_back("  token_path: " + yaml_quoted(text_or_empty(json_text::get(contract, "token_path"))));
    return join_lines(lines);
}

// Fixed text with the default switches. A merge adds it when no test_strategy key exists yet, so
// switches the user has set survive later runs.
std::string render_test_strategy_block() {
    return join_lines({
        "test_strategy:",
        "  # 控制 analyze convert 生成的用例蓝图。关闭某项后该类用例不再写入 .brantiq/*.json。",
        "  auth:",
        "    invalid_token: true        # E2: 持有无效/过期 token",
        "    cross_role: true           # E3: 跨角色访问（仅在 auth.accounts ≥ 2 时实际触发）",
        "  lifecycle:",
        "    pagination_boundary: true  # F5: page/size 字段边界",
        "    repeat_create: true        # F2: POST 重复创建（需 gen-script 多步支持）",
        "    post_delete_access: true   # F3: 删除后再访问（需 gen-script 多步支持）",
        "  validation:",
        "    missing_required_per_field: false  # B1: 每个必填字段都铺一条（默认关，避免用例爆炸）",
        "    boundary_numeric: true             # 数值字段边界",
        "    injection_string: true             # 字符串字段注入",
    });
}

std::string render_request_block() {
    // Certificates of the system under test are checked unless the user turns it off.
    return join_lines({
        "request:",
        "  verify_ssl: true",
        "  proxy:",
        "    enabled: false",
        "    scheme: \"http\"",
        "    host: \"127.0.0.1\"",
        "    port: 8080",
    });
}

// Judges whether an existing `auth` block is configured, so that a merge may keep it. It needs
// type multi_step and a first step with a real path; placeholders, the demo login and template
// accounts count as unconfigured. Later steps are not looked at.
bool _is_auth_complete(const Json& auth) {
    if (!auth.is_object()) return false;
    const std::string mode = text::lower(text::strip(text_or_empty(json_text::get(auth, "type"))));
    if (mode.empty() || mode == "unknown" || mode != "multi_step") return false;
    const Json& steps = json_text::get(auth, "steps");
    if (!steps.is_array() || steps.empty()) return false;
    const Json& first = steps.front();
    if (!first.is_object()) return false;
    const std::string path = text::strip(text_or_empty(json_text::get(first, "path")));
    if (path.empty()) return false;
    static const std::set<std::string> placeholder_tokens = {"", "todo", "__todo__",
                                                             "__todo_dynamic__", "unknown"};
    // Whole placeholders are compared without regard to case. The prefix test after it is
    // case-sensitive and covers longer names such as the __TODO_LOGIN_PATH__ that
    // render_auth_block writes.
    if (placeholder_tokens.count(text::lower(path)) != 0) return false;
    if (text::starts_with(path, "__TODO")) return false;
    const Json& body = json_text::get(first, "body");
    // Path, username and password must all equal the demo values; a system that shares the path
    // but has other credentials is accepted.
    const bool is_init_demo =
        body.is_object() && path == INIT_DEMO_LOGIN.path &&
        text::strip(text_or_empty(json_text::get(body, "username"))) == INIT_DEMO_LOGIN.username &&
        text::strip(text_or_empty(json_text::get(body, "password"))) == INIT_DEMO_LOGIN.password;
    if (is_init_demo) return false;
    // The project template's accounts still hold their placeholder: nothing is configured yet.
    const Json& accounts = json_text::get(auth, "accounts");
    if (accounts.is_array()) {
        for (const Json& account : accounts) {
            if (!account.is_object()) continue;
            for (std::string_view key : {"username", "password"}) {
                if (text::strip(text_or_empty(json_text::get(account, key))) == TEMPLATE_PLACEHOLDER) return false;
            }
        }
    }
    return true;
}

namespace {

// Lines split at "\n" only, so carriage returns and other bytes of the user's lines survive.
std::vector<std::string> split_lines(std::string_view content) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    // A final "\n" adds no empty last line: "a\n" gives one line, "a\n\n" gives "a" and "".
    // _replace_top_level_block puts the ending back.
    while (pos < content.size()) {
        const std::size_t nl = content.find('\n', pos);
        if (nl == std::string_view::npos) {
            lines.emplace_back(content.substr(pos));
            break;
        }
        lines.emplace_back(content.substr(pos, nl - pos));
        pos = nl + 1;
    }
    return lines;
}

bool is_blank(std::string_view line) { return text::strip(line).empty(); }

// The blank test must come first, as `front()` on an empty line is undefined. A comment at column
// 0 does not end a block.
bool is_top_level(std::string_view line) {
    return !is_blank(line) && line.front() != '#' && line.front() != ' ' && line.front() != '\t';
}

}  // namespace

// Swaps one block by line positions instead of parsing and dumping YAML, which keeps the user's
// comments and layout elsewhere. Lines from the key up to the next top-level line are replaced,
// except comments that lead into what follows. A block that is not found is appended after a blank
// line. The result ends in a line break.
std::string _replace_top_level_block(std::string_view content, std::string_view block_name,
                                     std::string_view new_block) {
    // The name is escaped to match literally, and the anchor and colon keep "auth" from matching
    // "authors:" or an indented auth key.
    const regex::Regex key_re("^" + regex::escape(block_name) + "\\s*:\\s*(#.*)?");
    std::vector<std::string> lines = split_lines(content);
    std::size_t start = 0;
    while (start < lines.size() && !key_re.matches(lines[start])) ++start;
    if (start == lines.size()) {
        return text::rstrip(content) + "\n\n" + std::string(new_block) + "\n";
    }
    std::size_t end = start + 1;
    while (end < lines.size() && !is_top_level(lines[end])) ++end;

    // Comment lines after the block's last indented line belong to what follows: keep them.
    std::size_t last_content = start;
    for (std::size_t i = start + 1; i < end; ++i) {
        if (!is_blank(lines[i]) && lines[i].front() != '#') last_content = i;
    }
    // For the lines "auth:", "  type: x", "", "# note", "request:" `end` is 4, last_content is 1
    // and keep_from becomes 3: the note stays with request and the old blank line is dropped.
    // Without such a comment keep_from stays at `end`.
    std::size_t keep_from = end;
    for (std::size_t i = last_content + 1; i < end; ++i) {
        if (text::starts_with(lines[i], "#")) {
            keep_from = i;
            break;
        }
    }

    // The new block re-emits its own leading comments: drop copies of them above the key.
    const std::vector<std::string> block_lines = split_lines(new_block);
    std::size_t leading = 0;
    while (leading < block_lines.size() && text::starts_with(block_lines[leading], "#")) ++leading;
    std::size_t keep_until = start;
    // Moves up past each identical copy, so repeated merges do not pile them up: with 3 leading
    // lines and the key at index 8, a match at 5 to 7 sets keep_until to 5, then 2 to 4 are
    // compared. `leading > 0` is needed because empty ranges compare equal and the loop would not
    // end.
    while (leading > 0 && leading < block_lines.size() && keep_until >= leading &&
           std::equal(block_lines.begin(), block_lines.begin() + static_cast<std::ptrdiff_t>(leading),
                      lines.begin() + static_cast<std::ptrdiff_t>(keep_until - leading))) {
        keep_until -= leading;
    }

    std::vector<std::string> replaced(lines.begin(),
                                      lines.begin() + static_cast<std::ptrdiff_t>(keep_until));
    replaced.insert(replaced.end(), block_lines.begin(), block_lines.end());
    // The empty element becomes the blank line after the new block, or the final line break when
    // nothing follows.
    replaced.emplace_back();
    replaced.insert(replaced.end(), lines.begin() + static_cast<std::ptrdiff_t>(keep_from),
                    lines.end());
    std::string joined = text::join(replaced, "\n");
    if (!text::ends_with(joined, "\n")) joined += "\n";
    return joined;
}

namespace {

std::string base_url_value_line(const std::string& base_url) {
    return "base_url: " + yaml_quoted(base_url);
}

}  // namespace

namespace detail {

// Applies the blocks in turn, each to the result of the one before. `keep_auth` leaves the old
// auth block as it stands, an empty `contract_block` means nothing to replace, and without a
// `base_url_line` the function returns before touching base_url.
std::string merge_env_text(std::string old_text, bool keep_auth, const std::string& auth_block,
                           const std::string& request_block,
                           const std::string& common_headers_block,
                           const std::string& contract_block,
                           const std::string& test_strategy_block,
                           const std::optional<std::string>& base_url_line, const std::string& inferred_base) {
    std::string merged =
        keep_auth ? std::move(old_text) : _replace_top_level_block(old_text, "auth", auth_block);
    merged = _replace_top_level_block(merged, "request", request_block);
    merged = _replace_top_level_block(merged, "common_headers", common_headers_block);
    if (!contract_block.empty()) {
        merged = _replace_top_level_block(merged, "response_contract", contract_block);
    }
    static const regex::Regex test_strategy_re("(?m)^test_strategy\\s*:");
    if (!test_strategy_re.found_in(merged)) {
        merged = text::rstrip(merged) + "\n\n" + test_strategy_block + "\n";
    }
    if (!base_url_line) return merged;
    static const regex::Regex base_url_re("(?m)^base_url\\s*:.*$");
    const std::optional<regex::Match> base_match = base_url_re.search(merged);
    if (!base_match) {
        // A file without the key gets the line at its top, even when that line holds the
        // placeholder address.
        merged = *base_url_line + "\n\n" + merged;
    } else if (!inferred_base.empty()) {
        const std::string& line = base_match->str();
        const bool is_placeholder = text::contains(line, PLACEHOLDER_BASE_URL) ||
                                    text::contains(line, "# TODO");
        if (is_placeholder) {
            const auto from = static_cast<std::size_t>(base_match->start());
            merged.replace(from, line.size(), base_url_value_line(inferred_base));
        }
    }
    return merged;
}

}  // namespace detail

namespace {

// Text form of a recorded credential; none gives "".
std::string credential_text(const Json& value) {
    return value.is_null() ? std::string() : pyvalue::str(value);
}

// Sets `target[key]` to `value` when the recorded value is non-empty.
bool put_credential(Json& target, std::string_view key, const Json& value) {
    std::string text = credential_text(value);
    // Nothing is stored for an empty value, so merge_local_credentials cannot overwrite a
    // filled-in entry with a blank one.
    if (text.empty()) return false;
    target[key] = std::move(text);
    return true;
}

}  // namespace

namespace detail {

// Collects the recorded values that belong in the overlay. Without any it returns an empty object,
// which makes write_env_yaml leave the overlay alone. Each account kept has a role, "" if none was
// recorded, because the merge matches by role; an account with neither username nor password is
// dropped.
Json recorded_credentials(const Json& chain) {
    Json credentials = Json::object();
    put_credential(credentials, "username", json_text::get(chain, "username"));
    put_credential(credentials, "password", json_text::get(chain, "password"));
    Json accounts = Json::array();
    const Json& listed = json_text::get(chain, "accounts");
    if (listed.is_array()) {
        for (const Json& account : listed) {
            Json entry = Json::object();
            entry["role"] = text_or_empty(json_text::get(account, "role"));
            const bool has_user = put_credential(entry, "username", json_text::get(account, "username"));
            const bool has_password = put_credential(entry, "password", json_text::get(account, "password"));
            if (has_user || has_password) accounts.push_back(std::move(entry));
        }
    }
    if (!accounts.empty()) credentials["accounts"] = std::move(accounts);
    return credentials;
}

}  // namespace detail

namespace {

// `overlay` (the env.local.yaml document) with `credentials` merged into its `credentials`
// mapping: values replaced key by key, accounts matched by role, everything else kept.
Json merge_local_credentials(Json overlay, const Json& credentials,
                             const std::filesystem::path& path) {
    if (!overlay.is_object()) {
        throw InvalidInput(fmt::format("{}: top level is not a mapping", path.string()));
    }
    // operator[] creates a null entry for a missing key, so the null test covers an absent section
    // as well as an empty one.
    Json& section = overlay["credentials"];
    if (section.is_null()) section = Json::object();
    if (!section.is_object()) {
        throw InvalidInput(fmt::format("{}: credentials is not a mapping", path.string()));
    }
    for (const auto& [key, value] : credentials.items()) {
        if (key != "accounts") section[key] = value;
    }
    const Json& new_accounts = json_text::get(credentials, "accounts");
    if (new_accounts.is_null()) return overlay;
    Json& accounts = section["accounts"];
    if (accounts.is_null()) accounts = Json::array();
    if (!accounts.is_array()) {
        throw InvalidInput(fmt::format("{}: credentials.accounts is not a list", path.string()));
    }
    // An old entry with role admin, username a and password x, merged with role admin and password
    // y, keeps username a. Entries added by this loop are searched too, so two recorded accounts
    // of one role end as one entry with the later values.
    for (const Json& account : new_accounts) {
        auto same_role = std::find_if(accounts.begin(), accounts.end(), [&](const Json& old) {
            // Old entries that are no mapping or lack a role are passed over and stay in the list.
            // The new account must have a role, which recorded_credentials sets.
            return old.is_object() && old.contains("role") && old["role"] == account["role"];
        });
        if (same_role == accounts.end()) {
            accounts.push_back(account);
        } else {
            for (const auto& [key, value] : account.items()) (*same_role)[key] = value;
        }
    }
    return overlay;
}

}  // namespace

// Writes env.yaml and, when there are credentials to store, the overlay beside it. With `merge`
// and an existing file the blocks are exchanged within the old text; otherwise the file is written
// anew. The status is "auth_skipped" when a configured auth block was kept, else "written";
// failures are thrown.
EnvWriteResult write_env_yaml(const Json& chain, const std::filesystem::path& output_path,
                              const EnvWriteOptions& options) {
    namespace fs = std::filesystem;
    require_mapping(chain, "login chain");
    std::error_code ec;
    const bool exists = fs::exists(output_path, ec);
    bool auth_already_complete = false;
    std::string old_text;
    if (exists && (options.skip_if_configured || options.merge)) {
        // Unreadable or not UTF-8 reaches the caller; only a YAML syntax error is tolerated.
        old_text = files::read_text_file(output_path);
        Json existing = Json::object();
        try {
            existing = config_io::load_yaml_text(old_text, output_path.string());
        } catch (const InvalidInput&) {
            existing = Json::object();  // not valid YAML: judged as having no auth block
        }
        // A null document is let through, since an empty file has no top-level value that the
        // merged blocks could conflict with.
        if (!existing.is_object() && !existing.is_null() && options.merge) {
            // Merging mapping blocks into a list or a scalar would corrupt the file.
            throw InvalidInput(fmt::format("{}: top level is not a mapping", output_path.string()));
        }
        if (options.skip_if_configured && existing.is_object()) {
            auth_already_complete = _is_auth_complete(json_text::get(existing, "auth"));
        }
    }

    // The blocks are rendered before the first write, so a malformed chain or contract throws
    // while both files are still untouched.
    const std::string auth_block = render_auth_block(chain);
    const std::string request_block = render_request_block();
    const std::string contract_block = render_response_contract_block(options.response_contract);
    const std::string test_strategy_block = render_test_strategy_block();
    const Json& headers = json_text::get(chain, "common_headers");
    const std::string common_headers_block =
        render_common_headers_block(pyvalue::truthy(headers) ? headers : Json::object());

    const std::string inferred_base = text_or_empty(json_text::get(chain, "global_base_url"));
    const std::string base_url_line =
        inferred_base.empty()
            ? fmt::format("base_url: {}  # TODO", yaml_quoted(PLACEHOLDER_BASE_URL))
            : base_url_value_line(inferred_base);

    // Recorded credentials go to the machine-local overlay, env.yaml gets placeholders only.
    // A kept auth block keeps its overlay too. The overlay is read (and refused) before
    // anything is written, and written first so a failing env.yaml write loses nothing.
    const bool auth_skipped = options.merge && exists && auth_already_complete;
    const Json credentials = auth_skipped ? Json::object() : detail::recorded_credentials(chain);
    if (!credentials.empty()) {
        const fs::path overlay_path = output_path.parent_path() / LOCAL_OVERLAY_FILE;
        const Json overlay = fs::exists(overlay_path, ec) ? config_io::load_yaml(overlay_path)
                                                          : Json::object();
        // Mode 0600 gives access to the owner alone, as the overlay holds recorded passwords as
        // plain text.
        files::write_text_file(overlay_path,
                               config_io::dump_yaml(
                                   merge_local_credentials(overlay, credentials, overlay_path)),
                               0600);
    }

    // A replaced env.yaml keeps its permission bits, as a write into the file itself would.
    const unsigned env_mode = files::permission_bits_or(output_path, 0644);
    if (options.merge && exists) {
        std::string merged = detail::merge_env_text(
            std::move(old_text), auth_already_complete, auth_block, request_block,
            common_headers_block, contract_block, test_strategy_block, base_url_line,
            inferred_base);
        files::write_text_file(output_path, merged, env_mode);
        return {output_path.string(), auth_skipped ? "auth_skipped" : "written"};
    }

    // Empty strings become the blank lines between blocks, which carry no final line break of
    // their own; the last one ends the file with a line break.
    std::vector<std::string> parts{base_url_line, "", common_headers_block, "", request_block, "",
                                   auth_block, ""};
    if (!contract_block.empty()) {
        parts.push_back(contract_block);
        parts.emplace_back();
    }
    parts.insert(parts.end(), {test_strategy_block, "", "test_data:", "  tenant_id: 1", ""});
    files::write_text_file(output_path, join_lines(parts), env_mode);
    return {output_path.string(), "written"};
}

}  // namespace vexlorin::_signon_settings_emit
