// The login detection command: decision report, masked JSON chain, env.yaml writing.
#include "api/analyzer/signon_probe.hpp"

#include "api/analyzer/envelope_guess.hpp"
#include "api/common/cli_args.hpp"
#include "api/common/stdio.hpp"
#include "core/errors.hpp"
#include "core/json_members.hpp"
#include "core/json_text.hpp"
#include "core/pyvalue.hpp"
#include "core/secrets.hpp"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <iostream>

namespace vexlorin::signon_probe {
namespace {

constexpr std::string_view PROGRAM = "vxl api analyze login";
constexpr std::string_view DEFAULT_ENV_PATH = "api_tests/env.yaml";
constexpr std::string_view MASK = "***";

// Credential keys of a login body: the password words first, then the user-name words.
constexpr auto CREDENTIAL_KEYS = [] {
    // Sized as the sum of both lists, so the two copies fill it exactly: with 3 password and 4
    // user-name words, the second copy starts at index 3 and ends at 7.
    std::array<std::string_view, _PASSWORD_KEYS.size() + _USERNAME_KEYS.size()> keys{};
    std::copy(_PASSWORD_KEYS.begin(), _PASSWORD_KEYS.end(), keys.begin());
    std::copy(_USERNAME_KEYS.begin(), _USERNAME_KEYS.end(), keys.begin() + _PASSWORD_KEYS.size());
    return keys;
}();

using json_members::list_member;
using json_members::member_or_null;

std::string text_of(const Json& value) { return pyvalue::str(value); }

// An absent key stays absent, so the output gains no fields; a key that is present but falsy
// becomes "".
void mask_if_set(Json& holder, std::string_view key) {
    if (holder.contains(key)) holder[std::string(key)] = pyvalue::truthy(holder[std::string(key)]) ? MASK : "";
}

// A login body for display: credential values "***" (none and "" kept), dynamic form values
// "***", and any value under a sensitive key further down masked too.
Json masked_body(const Json& body) {
    Json masked = Json::object();
    for (const auto& [key, value] : body.items()) {
        // Null and "" pass through, so the output still shows that a field was blank; 0 or false
        // counts as set and is masked under a credential key.
        const bool is_set = !value.is_null() && !(value.is_string() && value.get_ref<const std::string&>().empty());
        masked[key] = is_set && _key_matches(Json(key), CREDENTIAL_KEYS) ? Json(MASK) : value;
    }
    // The form pass runs on the copy whose credentials are already replaced, and mask_document
    // then walks that result, so it decides last what is shown.
    return secrets::mask_document(_sanitize_form_mapping(masked, _signon_settings_emit::SanitizeMode::display));
}

// The initial values hold for options that are not given. The 0 in session_id is a placeholder,
// because --session-id is required; an unset write_env means env.yaml is not touched.
struct CommandOptions {
    std::string db{db::DEFAULT_DB_PATH};
    std::int64_t session_id = 0;
    bool explain = false;
    bool json = false;
    std::optional<std::string> write_env{};
    bool no_merge = false;
    bool force_overwrite = false;
    std::string auth_mode = "auto";
};

// Detects once and serves up to three independent outputs from that chain: reasons on err, JSON on
// out, env.yaml on disk. Reports and status text go to err so that out carries nothing but the
// JSON and can be piped. InvalidInput from detection becomes status 1 here; exceptions from the
// later steps pass up to run_command.
int run(const CommandOptions& options, std::ostream& out, std::ostream& err) {
    Json chain;
    try {
        chain = detect_login_chain(options.db, options.session_id, options.auth_mode);
    } catch (const InvalidInput& e) {
        stdio::print_error(err, e.what());
        return 1;
    }
    if (options.explain) _print_explain(chain, err);
    // Prints a masked copy, because write_env_yaml below is handed the same chain with its real
    // credentials.
    if (options.json) out << json_text::dumps_pretty(_safe_chain_for_json(chain)) << "\n" << std::flush;
    if (options.write_env && !options.write_env->empty()) {
        const Json contract = infer_contract_for_session(options.db, options.session_id);
        // The command-line flags are negative and are flipped here: with neither given, merge and
        // skip_if_configured are both true. Each flag switches off its own field and leaves the
        // other alone.
        const EnvWriteResult written = write_env_yaml(chain, *options.write_env,
                                                      {.merge = !options.no_merge,
                                                       .response_contract = contract,
                                                       .skip_if_configured = !options.force_overwrite});
        err << _env_write_message(written) << "\n" << std::flush;
    }
    return 0;
}

}  // namespace

// Reads the mode and each step's name, method and path with at(), so a chain lacking one of them
// throws; optional parts go through member_or_null and list_member instead.
void _print_explain(const Json& chain, std::ostream& err) {
    err << "Detected mode: " << text_of(chain.at("mode")) << "\n";
    const Json& base_url = member_or_null(chain, "global_base_url");
    err << "Global base_url: " << (chain.contains("global_base_url") ? text_of(base_url) : "") << "\n";
    for (const Json& note : list_member(chain, "notes")) err << "  - " << text_of(note) << "\n";
    if (chain.at("mode") == "unknown") {
        const Json& diagnostics = member_or_null(chain, "diagnostics");
        err << "Diagnostics（为什么没识别到登录链）：\n";
        for (const Json& signal : list_member(diagnostics, "missing_signals")) err << "  - " << text_of(signal) << "\n";
        for (const Json& c : list_member(diagnostics, "candidate_login_calls")) {
            err << fmt::format("  candidate call_id={} {} {} status={}: {}\n", text_of(c.at("call_id")),
                               text_of(c.at("method")), text_of(c.at("path")), text_of(c.at("status")),
                               text_of(c.at("skip_reason")));
        }
    }
    for (const Json& step : list_member(chain, "steps")) {
        // A step's own base URL is printed directly before its path; a null or empty one gives
        // "(global)/login" for the path "/login", pointing to the global base URL printed above.
        const Json& step_base = member_or_null(step, "base_url");
        err << fmt::format("Step [{}] {} {}{}\n", text_of(step.at("name")), text_of(step.at("method")),
                           pyvalue::truthy(step_base) ? text_of(step_base) : "(global)", text_of(step.at("path")));
        for (const Json& reason : list_member(step, "_explain")) err << "    - " << text_of(reason) << "\n";
    }
    const Json& common = member_or_null(chain, "common_headers");
    if (pyvalue::truthy(common) && common.is_object()) {
        err << fmt::format("Common headers (≥{}% of business calls):\n", static_cast<int>(_COMMON_HEADER_THRESHOLD * 100));
        // Needs a named variable: items() refers back to its object, which must outlive the loop.
        const Json shown = secrets::mask_headers(common);
        for (const auto& [name, value] : shown.items()) {
            err << "  - " << name << ": " << text_of(value) << "\n";
        }
    }
    err << std::flush;
}

// Masks a deep copy, so the caller's chain is unchanged. The type checks come before each descent
// because a keyed lookup on a number or string would throw.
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
            // Unlike mask_if_set, this leaves a falsy value as it was detected, so null stays null
            // instead of turning into "".
            if (account.contains("password") && pyvalue::truthy(account["password"])) account["password"] = MASK;
            if (account.contains("username") && pyvalue::truthy(account["username"])) account["username"] = MASK;
        }
    }
    if (copy.contains("common_headers")) copy["common_headers"] = secrets::mask_headers(copy["common_headers"]);
    return copy;
}

Json infer_contract_for_session(const std::filesystem::path& db_path, std::int64_t session_id) {
    const std::optional<Json> contract = envelope_guess::infer_session_contract(db_path, session_id);
    return contract ? *contract : Json(nullptr);
}

// The status auth_skipped gets its own text because the auth block was then kept while the other
// blocks were refreshed; other statuses share the plain message.
std::string _env_write_message(const EnvWriteResult& result) {
    if (result.status == "auth_skipped") {
        return fmt::format(
            "env.yaml: auth 块已存在且完整，保留不动；common_headers / request / response_contract "
            "已按本次识别刷新。文件：{}。如需强制覆盖 auth 加 --force-overwrite。",
            result.path);
    }
    return fmt::format("env.yaml written to: {}", result.path);
}

// Parses into CommandOptions and then calls run. A status from the parser ends the command before
// detection starts, and an exception from run becomes one error line and status 1.
int run_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    CLI::App app{"Detect auth/login chain from recorded traffic", std::string(PROGRAM)};
    CommandOptions options;
    std::vector<std::string> write_env;
    app.add_option("--db", options.db)->expected(1);
    app.add_option("--session-id,-s", options.session_id)->required()->expected(1);
    app.add_flag("--explain", options.explain, "Print decision reasons to stderr");
    app.add_flag("--json", options.json, "Print detected chain as JSON");
    // Three cases: left out, the count is 0 and no file is written; bare, it yields
    // api_tests/env.yaml; with a value, that path is used.
    CLI::Option* write_env_option =
        app.add_option("--write-env", write_env, "Write detected auth config into env.yaml")
            ->expected(0, 1)
            ->default_str(std::string(DEFAULT_ENV_PATH))  // the value when the option has none
            ->type_name("PATH");
    app.add_flag("--no-merge", options.no_merge, "Overwrite env.yaml instead of merging blocks");
    app.add_flag("--force-overwrite", options.force_overwrite,
                 "Write auth even if env.yaml already has a complete auth block (default: skip)");
    app.add_option("--auth-mode", options.auth_mode,
                   "auto（默认）：识别失败时返回 mode=unknown + diagnostics，禁止自动 fallback 到其他模式。"
                   "multi_step：强制构造 multi_step，找不到登录调用时写占位。")
        ->expected(1)
        ->check(CLI::IsMember({std::string(_AUTH_MODE_CHOICES[0]), std::string(_AUTH_MODE_CHOICES[1])}));
    if (const auto status = cli_args::parse(app, PROGRAM, args, out, err)) return *status;
    if (write_env_option->count() > 0 && !write_env.empty()) options.write_env = write_env.back();
    try {
        return run(options, out, err);
    } catch (const std::exception& e) {
        // Pushes out what was already printed before the error line, so the order holds when both
        // streams share a terminal.
        out << std::flush;
        stdio::print_error(err, e.what());
        return 1;
    }
}

// The UTF-8 setup has to precede the first write, since the messages contain Chinese text.
int main(const std::vector<std::string>& args) {
    stdio::configure_utf8_stdio();
    return run_command(args, std::cout, std::cerr);
}

}  // namespace vexlorin::signon_probe
