// env.yaml from a recording: the detected login chain through the env.yaml writer, or a
// skeleton to fill in by hand.
#include "api/analyzer/blueprints/blueprint_writer.hpp"

#include "api/analyzer/signon/_signon_settings_emit.hpp"
#include "api/analyzer/contract/envelope_guess.hpp"
#include "api/analyzer/signon/signon_probe.hpp"
#include "api/recorder/call_views.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/json_text.hpp"
#include "core/pyvalue.hpp"
#include "core/text.hpp"

#include <fmt/format.h>

#include <array>

namespace vexlorin::blueprint_writer {
namespace {

// Matched as substrings of the lower-cased path of a POST.
constexpr std::array<std::string_view, 4> _login_keywords = {"auth/login", "oauth/token", "login",
                                                             "auth/authenticate"};

std::optional<std::string> find_login_path(std::span<const db::ApiCallRow> calls) {
    for (const db::ApiCallRow& call : calls) {
        if (call.method != "POST") continue;
        const std::string lowered = text::lower(call.path);
        for (std::string_view keyword : _login_keywords) {
            if (text::contains(lowered, keyword)) return call.path;
        }
    }
    return std::nullopt;
}

// The first non-empty "tenant-id" (or, when that key is absent, "Tenant-Id") request header.
std::optional<std::string> find_tenant_id(std::span<const db::ApiCallRow> calls) {
    for (const db::ApiCallRow& call : calls) {
        const Json& headers = call.request_headers;
        if (!headers.is_object()) continue;
        Json candidate = "";
        if (headers.contains("tenant-id")) {
            candidate = headers["tenant-id"];
        } else if (headers.contains("Tenant-Id")) {
            candidate = headers["Tenant-Id"];
        }
        if (pyvalue::truthy(candidate)) return pyvalue::str(candidate);
    }
    return std::nullopt;
}

// A tenant id of digits stays a bare YAML integer; any other text is quoted so that it reads
// back as itself and cannot open a new key or block.
std::string tenant_scalar(const std::string& tenant_id) {
    const bool is_digits = !tenant_id.empty() && std::all_of(tenant_id.begin(), tenant_id.end(), [](char c) {
        return c >= '0' && c <= '9';
    });
    return is_digits ? tenant_id : _signon_settings_emit::yaml_quoted(tenant_id);
}

bool is_usable_chain(const std::optional<Json>& chain) {
    if (!chain || !chain->is_object() || chain->empty()) return false;
    const auto mode = chain->find("mode");
    return mode == chain->end() || *mode != "unknown";
}

}  // namespace

std::string normalised_path_text(const std::filesystem::path& path) {
    std::filesystem::path normal = path.lexically_normal();
    std::string out = normal.string();
    while (out.size() > 1 && out.ends_with('/')) out.pop_back();
    return out.empty() ? "." : out;
}

std::string _render_env_skeleton(const EnvSkeleton& skeleton) {
    using _signon_settings_emit::yaml_quoted;
    std::vector<std::string> lines = {
        "base_url: " + yaml_quoted(skeleton.base_url),
        "",
        "common_headers: {}",
        "",
        "request:",
        "  verify_ssl: false",
        "  proxy:",
        "    enabled: false",
        "    scheme: \"http\"",
        "    host: \"127.0.0.1\"",
        "    port: 8080",
        "",
        "auth:",
        "  type: multi_step",
        "  token_ttl_seconds: 1800",
        "  # TODO: detect-login 未识别到登录链，请按下面骨架填写真实路径 / 字段",
        "  steps:",
        "    - name: login",
        "      method: POST",
        "      path: " + yaml_quoted(skeleton.login_path.value_or("__TODO_LOGIN_PATH__")),
        "      body:",
        "        username: \"\"",
        "        password: \"\"",
    };
    const std::string contract_block = _signon_settings_emit::render_response_contract_block(skeleton.response_contract);
    if (!contract_block.empty()) {
        lines.emplace_back();
        lines.push_back(contract_block);
    }
    lines.emplace_back();
    lines.emplace_back("test_data:");
    lines.push_back("  tenant_id: " + (skeleton.tenant_id ? tenant_scalar(*skeleton.tenant_id) : std::string("1")));
    return text::join(lines, "\n") + "\n";
}

std::string generate_env_yaml(const EnvRequest& request) {
    const std::vector<std::int64_t> sessions = _session_list(request.session_id, request.session_ids);
    if (sessions.empty()) throw InvalidInput("generate_env_yaml: session_id or session_ids is required.");
    const std::int64_t primary = sessions.front();

    // One read-only connection serves the detection and every read below: a missing database
    // or session is an error before anything is written.
    db::Connection conn = db::get_existing_connection(request.db_path);
    for (std::int64_t id : sessions) db::require_session(conn, id);
    // A session without calls or a wrong mode only sends the call down the skeleton path.
    std::optional<Json> chain;
    try {
        chain = signon_probe::detect_login_chain(conn, primary, request.auth_mode);
    } catch (const InvalidInput&) {
        chain.reset();
    }

    const std::optional<db::SessionRow> primary_row = db::get_session(conn, primary);
    std::vector<db::ApiCallRow> calls;
    for (std::int64_t id : sessions) {
        std::vector<db::ApiCallRow> more = db::get_api_calls(conn, id);
        calls.insert(calls.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }

    Json contract = calls.empty() ? Json(nullptr)
                                  : envelope_guess::infer_response_contract(
                                        calls, call_views::guess_business_base_url(primary_row, calls));
    if (chain) contract = signon_probe::_contract_for_chain(std::move(contract), *chain, conn);
    const Json accounts = signon_probe::detect_accounts_multi(conn, sessions);
    conn.close();
    if (chain && chain->is_object() && accounts.is_array() && !accounts.empty()) (*chain)["accounts"] = accounts;

    if (is_usable_chain(chain)) {
        return _signon_settings_emit::write_env_yaml(
                   *chain, request.output_path,
                   {.merge = true, .response_contract = contract, .skip_if_configured = true})
            .path;
    }

    if (!primary_row || calls.empty()) throw InvalidInput(fmt::format("Session #{} not found or empty.", primary));
    std::string base_url = primary_row->base_url.value_or("");
    if (base_url.empty()) base_url = calls.front().scheme + "://" + calls.front().host;
    const std::string text = _render_env_skeleton({.base_url = base_url,
                                                   .login_path = find_login_path(calls),
                                                   .tenant_id = find_tenant_id(calls),
                                                   .response_contract = contract});
    files::write_text_file(request.output_path, text);
    return normalised_path_text(request.output_path);
}

}  // namespace vexlorin::blueprint_writer
