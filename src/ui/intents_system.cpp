/*
 * Turns a YAML system document into a checked SystemConfig, or throws with the path and the
 * reason. load_system_config reads the file at the given path or, when there is none, takes a
 * document of the same shape from the project configuration; both routes end in validate. That
 * function works from the top fields through login and accounts to the default account. It scans
 * for leftover placeholders last, because account fields must already be expanded by then. The
 * helpers in detail decide how a field is read: missing, falsy and blank values come out alike as
 * an empty string.
 */
#include "ui/intents.hpp"

#include "core/config_io.hpp"
#include "core/files.hpp"
#include "api/common/project_config.hpp"
#include "core/pyvalue.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"
#include "core/url.hpp"
#include "ui/_intents_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

namespace vexlorin::intents {
namespace fs = std::filesystem;

namespace detail {

std::string text_form(const Json& value) { return pyvalue::str(value); }

// Folds a mapping that is not an object, a missing key, a falsy value and a blank text into "", so
// callers need a single empty test. Other values go through text_form, so a number written as 123
// comes back as "123".
std::string optional_text(const Json& mapping, std::string_view key) {
    if (!mapping.is_object()) return "";
    auto it = mapping.find(key);
    if (it == mapping.end() || !pyvalue::truthy(*it)) return "";
    return text::strip(text_form(*it));
}

// The test runs on trimmed text, so a name made of three spaces is refused just like an absent
// one. `source` serves the message alone.
std::string _required_text(const Json& mapping, std::string_view key, const fs::path& source) {
    std::string value = optional_text(mapping, key);
    if (value.empty()) throw InvalidInput(fmt::format("{} 缺少字段：{}", source.string(), key));
    return value;
}

// Turns CRLF and lone CR into LF: "a\r\nb\rc" becomes "a\nb\nc". The extra ++i consumes the LF of
// a pair; without it a CRLF would yield two line breaks.
std::string read_text_universal(const fs::path& path) {
    std::string raw = files::read_text_file(path);
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\r') {
            out.push_back('\n');
            if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
        } else {
            out.push_back(raw[i]);
        }
    }
    return out;
}

}  // namespace detail

namespace {

using detail::_required_text;
using detail::optional_text;

bool _valid_http_url(std::string_view value) {
    const url::SplitResult parts = url::urlsplit(value);
    const std::string scheme = text::ascii_lower(parts.scheme);
    return (scheme == "http" || scheme == "https") && !parts.netloc.empty();
}

// The system document synthesised from the unified project configuration and the file it came
// from; nullopt when there is none. A configuration that cannot be read says why, instead of
// passing for a missing one.
struct UnifiedSystem {
    Json doc;
    fs::path source;
};

std::optional<UnifiedSystem> _system_data_from_unified(const fs::path& config_path) {
    auto found = project_config::find_config(config_path.parent_path());
    if (!found) return std::nullopt;
    return UnifiedSystem{project_config::as_system_dict(project_config::load_project_config(*found)), *found};
}

// The pattern has no anchors, so it must be used with a full match: a plain search would accept
// "QA-x" through its final "x".
const regex::Regex& account_id_re() {
    static const regex::Regex re("[a-z][a-z0-9_-]*");
    return re;
}

// One scanned text and, for the credentials, the key that names it instead of its content.
struct ScanPiece {
    std::string text;
    std::string secret_key;
};

// The text a placeholder finding shows: the match, or the key of the first credential field
// it touches, so that no part of a user name or password is ever shown.
std::string placeholder_finding(const std::vector<ScanPiece>& pieces) {
    // The pieces are searched as one text because a {{...}} placeholder may run across a line
    // break, from one piece into the next. spans keeps the half-open range of each piece in that
    // text: "ab" and "cd" give [0,2) and [3,5), with the joining line break at 2.
    std::string joined;
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    for (const auto& piece : pieces) {
        if (!spans.empty()) joined.push_back('\n');
        spans.emplace_back(joined.size(), joined.size() + piece.text.size());
        joined += piece.text;
    }
    auto match = placeholder_re().search(joined);
    if (!match) return "";
    const auto start = static_cast<std::size_t>(match->start());
    const auto end = static_cast<std::size_t>(match->end());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        // Two half-open ranges overlap when each starts before the other ends. A match over [1,4)
        // thus touches both [0,2) and [3,5), and if the second is a password, its key is returned
        // although the match began in a harmless field.
        const bool overlaps = spans[i].first < end && start < spans[i].second;
        if (overlaps && !pieces[i].secret_key.empty()) return pieces[i].secret_key;
    }
    return match->str();
}

// `accounts_source`: the file the accounts were written in (vexlo.yaml for a synthesised document),
// named where a `${NAME}` in them cannot be expanded.
SystemConfig validate(const Json& doc, const fs::path& config_path, const fs::path& accounts_source) {
    const std::string p = config_path.string();
    // Builds the error and leaves the throw to the caller. The suffix is appended directly to the
    // path, which is why the messages begin with a space.
    auto fail = [&](std::string_view suffix) { return InvalidInput(fmt::format("{}{}", p, suffix)); };
    if (!doc.is_object()) throw fail(" 必须是 YAML 对象");
    auto schema = doc.find("schema");
    if (schema == doc.end() || !schema->is_string() || *schema != SYSTEM_SCHEMA) {
        throw fail(fmt::format(" 的 schema 必须是 {}", SYSTEM_SCHEMA));
    }
    SystemConfig config;
    config.path = config_path;
    config.name = _required_text(doc, "name", config_path);
    const std::string base_url = _required_text(doc, "baseUrl", config_path);
    if (!_valid_http_url(base_url)) throw fail(" 的 baseUrl 不是有效的 HTTP(S) 地址");
    auto login = doc.find("login");
    // The key itself must be present: `required: false` is the way to switch login off, while
    // leaving it out is an error.
    if (login == doc.end() || !login->is_object() || !login->contains("required")) {
        throw fail(" 缺少 login.required");
    }
    config.login_required = pyvalue::truthy((*login)["required"]);
    config.login_url = optional_text(*login, "url");
    config.login_success_hint = optional_text(*login, "successHint");
    // With login off, the URL and the hint are stored without these checks, but they still go
    // through the placeholder scan below.
    if (config.login_required) {
        if (!_valid_http_url(config.login_url)) throw fail(" 登录启用时必须提供有效的 login.url");
        if (config.login_success_hint.empty()) throw fail(" 登录启用时必须提供 login.successHint");
    }
    // A falsy `accounts` value, such as null, counts as no accounts. That is acceptable until
    // login is required, which is tested after the loop.
    Json accounts = Json::object();
    if (auto it = doc.find("accounts"); it != doc.end() && pyvalue::truthy(*it)) accounts = *it;
    if (!accounts.is_object()) throw fail(" 的 accounts 必须是对象");
    // Keys that differ in the document can be equal once trimmed: "qa" and " qa" both give the id
    // "qa". The written form is kept so that the message can show both, quoted, with the spaces
    // visible.
    std::vector<std::pair<std::string, std::string>> seen_keys;  // trimmed id, key as written
    for (const auto& [key, value] : accounts.items()) {
        const std::string id = text::strip(key);
        if (!account_id_re().fullmatches(id)) {
            throw fail(fmt::format(" 的账号标识必须使用小写字母、数字、_ 或 -：{}", id));
        }
        for (const auto& [seen_id, seen_key] : seen_keys) {
            if (seen_id == id) {
                throw fail(fmt::format(" 的账号标识重复：{} 与 {}", pyvalue::repr_text(seen_key),
                                       pyvalue::repr_text(key)));
            }
        }
        seen_keys.emplace_back(id, key);
        if (!value.is_object()) throw fail(fmt::format(" 的账号 {} 必须是对象", id));
        SystemAccount account{.name = id};
        account.role = _required_text(value, "role", config_path);
        account.username = _required_text(value, "username", config_path);
        account.password = _required_text(value, "password", config_path);
        // Each field as a login uses it: "${NAME}" where the API runtime takes it from the environment.
        const std::pair<std::string_view, std::string*> fields[] = {
            {"role", &account.role}, {"username", &account.username}, {"password", &account.password}};
        // `slot` points into `account`, so the expanded text replaces the written one in place.
        // This has to happen before the account is moved into config.accounts.
        for (const auto& [field, slot] : fields) {
            const std::string where = fmt::format("accounts.{}.{}", id, field);
            *slot = text::strip(project_config::account_field_value(field, *slot, accounts_source.string(), where));
            // Checked a second time because the text after expansion may be blank even though the
            // written one was not.
            if (slot->empty()) throw InvalidInput(fmt::format("{} 缺少字段：{}", p, field));
        }
        config.accounts.emplace_back(id, std::move(account));
    }
    config.default_account = optional_text(doc, "defaultAccount");
    auto known = [&](const std::string& id) {
        return std::any_of(config.accounts.begin(), config.accounts.end(),
                           [&](const auto& entry) { return entry.first == id; });
    };
    if (config.login_required) {
        if (config.accounts.empty()) throw fail(" 登录启用时至少需要一个 accounts 账号");
        if (config.default_account.empty()) throw fail(" 登录启用时必须提供 defaultAccount");
    }
    // Applies with login off too: a default account may be left out then, but one that is named
    // must exist. The comparison uses trimmed ids on both sides.
    if (!config.default_account.empty() && !known(config.default_account)) {
        throw fail(fmt::format(" 的 defaultAccount 不存在于 accounts：{}", config.default_account));
    }
    // Credentials are scanned in their expanded form, so a placeholder that came in through the
    // environment is found as well. They carry a key for the message; the other pieces have an
    // empty one and may be quoted.
    std::vector<ScanPiece> pieces = {{config.name, ""},          {base_url, ""},
                                     {config.login_url, ""},     {config.login_success_hint, ""},
                                     {config.default_account, ""}};
    for (const auto& [id, account] : config.accounts) {
        pieces.push_back({account.role, ""});
        pieces.push_back({account.username, fmt::format("accounts.{}.username", id)});
        pieces.push_back({account.password, fmt::format("accounts.{}.password", id)});
    }
    if (std::string finding = placeholder_finding(pieces); !finding.empty()) {
        throw fail(fmt::format(" 存在未解决占位内容：{}", finding));
    }
    config.base_url = base_url;
    while (!config.base_url.empty() && config.base_url.back() == '/') config.base_url.pop_back();
    return config;
}

}  // namespace

const regex::Regex& placeholder_re() {
    static const regex::Regex re(R"(\{\{[^{}]+\}\}|CHANGE_ME|\bTODO\b|\bTBD\b|待补充|待确认|<[^>\n]+>)",
                                 regex::IGNORECASE);
    return re;
}

SystemConfig load_system_config(const fs::path& path) {
    std::error_code ec;
    // A file at `path` wins over the project configuration. In the fallback, validate still gets
    // `path` for its own messages, while the configuration's path is used for fields that cannot
    // be expanded.
    if (!fs::exists(path, ec)) {
        auto unified = _system_data_from_unified(path);
        if (!unified) throw SystemConfigNotFound(fmt::format("找不到系统配置：{}", path.string()));
        return validate(unified->doc, path, unified->source);
    }
    return validate(config_io::load_yaml(path), path, path);
}

}  // namespace vexlorin::intents
