// The login detection command: decision report, masked JSON chain, env.yaml writing.
#include "api/analyzer/signon/signon_probe.hpp"

#include "api/analyzer/contract/envelope_guess.hpp"
#include "api/common/arg_parse.hpp"
#include "api/common/stdio.hpp"
#include "core/errors.hpp"
#include "core/json_text.hpp"
#include "core/pyvalue.hpp"
#include "core/secrets.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <ostream>

namespace vexlorin::signon_probe {
namespace {

constexpr std::string_view PROGRAM = "vxl api analyze login";

using arg_parse::ValueKind;
constexpr arg_parse::TwinOption OPTIONS[] = {
    {.name = "--db", .kind = ValueKind::path, .metavar = "DB", .tree_help = "SQLite 数据库路径"},
    {.name = "--session-id", .short_name = "-s", .kind = ValueKind::integer, .metavar = "SESSION_ID",
     .tree_help = "Session ID", .is_required = true},
    {.name = "--explain", .kind = ValueKind::flag, .help = "Print decision reasons to stderr"},
    {.name = "--json", .kind = ValueKind::flag, .help = "Print detected chain as JSON"},
    // The tree's --write-env always takes a value, so its help names an example instead of a default.
    {.name = "--write-env", .metavar = "PATH", .help = "Write detected auth config into env.yaml (vexlo.yaml: under api:)",
     .const_value = "api_tests/env.yaml", .tree_metavar = "PATH",
     .tree_help = "Write detected auth config into env.yaml（如 api_tests/env.yaml；统一项目写 vexlo.yaml 的 api: 段）"},
    {.name = "--no-merge", .kind = ValueKind::flag, .help = "Overwrite env.yaml instead of merging blocks"},
    {.name = "--force-overwrite", .kind = ValueKind::flag,
     .help = "Write auth even if env.yaml already has a complete auth block (default: skip)"},
    {.name = "--auth-mode", .metavar = "{auto,multi_step}",
     .help = "auto（默认）：识别失败时返回 mode=unknown + diagnostics，禁止自动 fallback 到其他模式。"
             "multi_step：强制构造 multi_step，找不到登录调用时写占位。",
     .default_value = "auto", .choices = _AUTH_MODE_CHOICES},
};

const arg_parse::Parser& parser() {
    static const std::vector<arg_parse::OptionDef> defs = arg_parse::option_defs(OPTIONS);
    static const arg_parse::Parser parser{
        .prog = PROGRAM, .description = "Detect auth/login chain from recorded traffic", .options = defs};
    return parser;
}
constexpr std::string_view MASK = "***";

// Credential keys of a login body: the password words first, then the user-name words.
constexpr auto CREDENTIAL_KEYS = [] {
    std::array<std::string_view, _PASSWORD_KEYS.size() + _USERNAME_KEYS.size()> keys{};
    std::copy(_PASSWORD_KEYS.begin(), _PASSWORD_KEYS.end(), keys.begin());
    std::copy(_USERNAME_KEYS.begin(), _USERNAME_KEYS.end(), keys.begin() + _PASSWORD_KEYS.size());
    return keys;
}();

// The items of a list member; none when absent or not a list.
const Json& list_member(const Json& mapping, std::string_view key) {
    static const Json empty = Json::array();
    const Json& value = json_text::get(mapping, key);
    return value.is_array() ? value : empty;
}

void mask_if_set(Json& holder, std::string_view key) {
    if (holder.contains(key)) holder[std::string(key)] = pyvalue::truthy(holder[std::string(key)]) ? MASK : "";
}

// A login body for display: credential values "***" (none and "" kept), dynamic form values
// "***", and any value under a sensitive key further down masked too.
Json masked_body(const Json& body) {
    Json masked = Json::object();
    for (const auto& [key, value] : body.items()) {
        const bool is_set = !value.is_null() && !(value.is_string() && value.get_ref<const std::string&>().empty());
        masked[key] = is_set && _key_matches(Json(key), CREDENTIAL_KEYS) ? Json(MASK) : value;
    }
    return secrets::mask_document(_sanitize_form_mapping(masked, _signon_settings_emit::SanitizeMode::display));
}

}  // namespace

void _print_explain(const Json& chain, std::ostream& err) {
    err << "Detected mode: " << pyvalue::str(chain.at("mode")) << "\n";
    const Json& base_url = json_text::get(chain, "global_base_url");
    err << "Global base_url: " << (chain.contains("global_base_url") ? pyvalue::str(base_url) : "") << "\n";
    for (const Json& note : list_member(chain, "notes")) err << "  - " << pyvalue::str(note) << "\n";
    if (chain.at("mode") == "unknown") {
        const Json& diagnostics = json_text::get(chain, "diagnostics");
        err << "Diagnostics（为什么没识别到登录链）：\n";
        for (const Json& signal : list_member(diagnostics, "missing_signals")) err << "  - " << pyvalue::str(signal) << "\n";
        for (const Json& c : list_member(diagnostics, "candidate_login_calls")) {
            err << fmt::format("  candidate call_id={} {} {} status={}: {}\n", pyvalue::str(c.at("call_id")),
                               pyvalue::str(c.at("method")), pyvalue::str(c.at("path")), pyvalue::str(c.at("status")),
                               pyvalue::str(c.at("skip_reason")));
        }
    }
    for (const Json& step : list_member(chain, "steps")) {
        const Json& step_base = json_text::get(step, "base_url");
        err << fmt::format("Step [{}] {} {}{}\n", pyvalue::str(step.at("name")), pyvalue::str(step.at("method")),
                           pyvalue::truthy(step_base) ? pyvalue::str(step_base) : "(global)", pyvalue::str(step.at("path")));
        for (const Json& reason : list_member(step, "_explain")) err << "    - " << pyvalue::str(reason) << "\n";
    }
    const Json& common = json_text::get(chain, "common_headers");
    if (pyvalue::truthy(common) && common.is_object()) {
        err << fmt::format("Common headers (≥{}% of business calls):\n", static_cast<int>(_COMMON_HEADER_THRESHOLD * 100));
        const Json shown = secrets::mask_headers(common);
        for (const auto& [name, value] : shown.items()) {
            err << "  - " << name << ": " << pyvalue::str(value) << "\n";
        }
    }
    err << std::flush;
}

Json _safe_chain_for_json(const Json& chain) {
    Json copy = chain;
    if (!copy.is_object()) return copy;
    mask_if_set(copy, "username");
    mask_if_set(copy, "password");
    if (copy.contains("steps") && copy["steps"].is_array()) {
        for (Json& step : copy["steps"]) {
            if (!step.is_object()) continue;
            if (step.contains("body") && step["body"].is_object()) step["body"] = masked_body(step["body"]);
            if (step.contains("headers")) step["headers"] = secrets::mask_headers(step["headers"]);
        }
    }
    if (copy.contains("accounts") && copy["accounts"].is_array()) {
        for (Json& account : copy["accounts"]) {
            if (!account.is_object()) continue;
            if (account.contains("password") && pyvalue::truthy(account["password"])) account["password"] = MASK;
            if (account.contains("username") && pyvalue::truthy(account["username"])) account["username"] = MASK;
        }
    }
    if (copy.contains("common_headers")) copy["common_headers"] = secrets::mask_headers(copy["common_headers"]);
    return copy;
}

Json infer_contract_for_session(const std::filesystem::path& db_path, std::int64_t session_id) {
    db::Connection conn = db::get_existing_connection(db_path);
    return infer_contract_for_session(conn, session_id);
}

Json infer_contract_for_session(db::Connection& conn, std::int64_t session_id) {
    const std::optional<Json> contract = envelope_guess::infer_session_contract(conn, session_id);
    return contract ? *contract : Json(nullptr);
}

int run_login(const LoginCommand& command, const LoginCalls& calls, std::ostream& out, std::ostream& err) {
    std::optional<db::Connection> conn;
    Json chain;
    try {
        conn.emplace(calls.open_database(command.db));
        chain = calls.detect_login_chain(*conn, command.session_id, command.auth_mode);
    } catch (const InvalidInput& e) {
        stdio::print_error(err, e.what());
        return 1;
    }
    if (command.explain) calls.print_explain(chain, err);
    if (command.json) out << json_text::dumps_pretty(_safe_chain_for_json(chain)) << "\n" << std::flush;
    if (command.write_env && !command.write_env->empty()) {
        const Json contract = _contract_for_chain(calls.infer_contract_for_session(*conn, command.session_id), chain, *conn);
        const _signon_settings_emit::SettingsTarget target = _signon_settings_emit::settings_target(*command.write_env);
        if (!target.notice.empty()) err << target.notice << "\n";
        const EnvWriteOptions options{.merge = !command.no_merge,
                                      .response_contract = contract,
                                      .skip_if_configured = !command.force_overwrite};
        const EnvWriteResult written = target.is_unified
                                           ? calls.write_unified_api_settings(chain, target.path, options)
                                           : calls.write_env_yaml(chain, target.path, options);
        err << _env_write_message(written) << "\n" << std::flush;
    }
    return 0;
}

std::string _env_write_message(const EnvWriteResult& result) {
    const bool is_unified = std::filesystem::path(result.path).filename() == "vexlo.yaml";
    if (result.status == "auth_skipped") {
        return fmt::format(
            "{}: auth 块已存在且完整，保留不动；common_headers / request / response_contract "
            "已按本次识别刷新。文件：{}。如需强制覆盖 auth 加 --force-overwrite。",
            is_unified ? "vexlo.yaml api" : "env.yaml", result.path);
    }
    return fmt::format("{} written to: {}", is_unified ? "vexlo.yaml api:" : "env.yaml", result.path);
}

std::span<const arg_parse::TwinOption> login_options() { return OPTIONS; }

int main(const std::vector<std::string>& args, const stdio::Io& io, const LoginCalls& calls) {
    return arg_parse::run(parser(), args, io.out, io.err, [&](const arg_parse::Parsed& parsed) {
        const LoginCommand command{.db = parsed.text("--db").value_or(std::string(db::DEFAULT_DB_PATH)),
                                   .session_id = *parsed.integer("--session-id"),
                                   .explain = parsed.flag("--explain"),
                                   .json = parsed.flag("--json"),
                                   .write_env = parsed.text("--write-env"),
                                   .no_merge = parsed.flag("--no-merge"),
                                   .force_overwrite = parsed.flag("--force-overwrite"),
                                   .auth_mode = parsed.text("--auth-mode").value_or("auto")};
        return run_login(command, calls, io.out, io.err);
    });
}

}  // namespace vexlorin::signon_probe
