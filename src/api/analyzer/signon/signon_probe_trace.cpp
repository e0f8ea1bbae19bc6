// Per-session values a login chain fetches again: the login page's cookie, and the CSRF or nonce
// header values that business calls sent after the login, traced to the answer that held them.
#include "api/analyzer/signon/signon_probe.hpp"

#include "api/analyzer/signon/paste_login.hpp"
#include "api/common/leaf_walker.hpp"
#include "api/common/origin_sorter.hpp"
#include "core/json_text.hpp"
#include "core/pyvalue.hpp"
#include "core/regex.hpp"
#include "core/secrets.hpp"
#include "core/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

namespace vexlorin::signon_probe {
namespace {

// How far back from a value a pattern's fixed text may reach, in bytes.
constexpr std::size_t PATTERN_MAX_PREFIX = 80;

// A call a step can fetch again: a GET before `before_seq`, not refused.
bool is_fetchable(const db::ApiCallRow& call, std::int64_t before_seq) {
    return call.seq < before_seq && call.status_code < 400 && text::upper(call.method) == "GET" &&
           !origin_sorter::is_probable_third_party_host(call.host);
}

bool is_identifier_byte(char c) {
    const auto u = static_cast<unsigned char>(c);
    return std::isalnum(u) != 0 || c == '_' || c == '.' || c == '$';
}

// The character class a value's characters belong to: letters and digits, plus each other
// character the value holds.
std::string value_class(std::string_view value) {
    std::set<char> others;
    for (const char c : value) {
        if (std::isalnum(static_cast<unsigned char>(c)) == 0) others.insert(c);
    }
    std::string cls = "[A-Za-z0-9";
    for (const char c : others) {
        if (c == '\\' || c == ']' || c == '[' || c == '^' || c == '-') cls += '\\';
        cls += c;
    }
    return cls + "]+";
}

// Whether the first search of `pattern` over `text` gives `value` as its group.
bool finds_value(const std::string& pattern, std::string_view text, std::string_view value) {
    const std::optional<regex::Match> match = regex::Regex(pattern).search(text);
    return match && match->group(1) == value;
}

// The page's meta element or hidden input that holds `value` as its content or value: its name.
std::optional<std::string> html_field_holding(std::string_view body, std::string_view value) {
    const std::string quoted = regex::escape(value);
    const std::string patterns[] = {
        R"(<meta[^>]+name=["'](?P<name>[^"']+)["'][^>]+content=["'])" + quoted + R"(["'])",
        R"(<input[^>]+name=["'](?P<name>[^"']+)["'][^>]+value=["'])" + quoted + R"(["'])",
    };
    for (const std::string& pattern : patterns) {
        if (const auto match = regex::Regex(pattern, regex::IGNORECASE).search(body)) return match->group("name");
    }
    return std::nullopt;
}

std::optional<std::string> response_header_holding(const db::ApiCallRow& call, std::string_view value) {
    if (!call.response_headers.is_object()) return std::nullopt;
    for (const auto& [name, raw] : call.response_headers.items()) {
        if (text::lower(text::strip(name)) != "set-cookie" && _header_value_text(raw) == value) return text::strip(name);
    }
    return std::nullopt;
}

// The name of the cookie `call`'s answer set to `value`.
std::optional<std::string> set_cookie_holding(const db::ApiCallRow& call, std::string_view value) {
    for (auto& [name, set] : _set_cookies(call)) {
        if (set == value) return std::move(name);
    }
    return std::nullopt;
}

// A value a business call after the login sent under a per-session name: (call, where it went as
// an inject_as mapping, what to call it in notes, value).
struct SentValue {
    const db::ApiCallRow* call = nullptr;
    Json inject;
    std::string label;
    std::string value;
};

// What `inject` is remembered under once a step fills it: a header by its lowered name, a field
// or parameter by its kind and name.
std::string handled_key(const Json& inject) {
    if (inject.contains("header")) return text::lower(pyvalue::str(inject["header"]));
    const std::string kind = inject.begin().key();
    return kind + ":" + pyvalue::str(inject.begin().value());
}

// The text values of a request's top-level body fields or query parameters (the first of a
// repeated one) named like a per-session value.
std::vector<std::pair<std::string, std::string>> session_bound_fields(const Json& fields) {
    std::vector<std::pair<std::string, std::string>> out;
    if (!fields.is_object()) return out;
    for (const auto& [name, raw] : fields.items()) {
        const Json& value = raw.is_array() && !raw.empty() ? raw[0] : raw;
        if (!value.is_string() || value.get_ref<const std::string&>().empty()) continue;
        if (secrets::is_session_bound_name(name)) out.emplace_back(name, value.get<std::string>());
    }
    return out;
}

// The same for a JSON body's members below the top level ({"meta": {"nonce": ...}}), by their
// dotted path. Members of lists, and paths that do not read back to the member (a name holding
// a dot), are left out: the runtime fills a value at the path as value_at_path reads it.
std::vector<std::pair<std::string, std::string>> nested_session_bound_fields(const Json& body) {
    std::vector<std::pair<std::string, std::string>> out;
    if (!body.is_object()) return out;
    leaf_walker::for_each_leaf(body, [&](std::string_view path, const Json& leaf) {
        if (path.find('.') == std::string_view::npos || path.find('[') != std::string_view::npos) return;
        if (!leaf.is_string() || leaf.get_ref<const std::string&>().empty()) return;
        if (!secrets::is_session_bound_name(leaf_walker::leaf_name_view(path))) return;
        if (leaf_walker::value_at_path(body, path) != &leaf) return;
        out.emplace_back(std::string(path), leaf.get<std::string>());
    });
    return out;
}

// Each per-session header, body field and query parameter that business calls after the login
// sent with a value, once, in first-sent order (headers of a call before its fields).
std::vector<SentValue> session_bound_values_sent(Calls calls, std::int64_t login_seq) {
    std::vector<SentValue> sent;
    std::set<std::string> seen;
    const auto add = [&](const db::ApiCallRow& call, Json inject, std::string label, std::string value) {
        if (seen.insert(handled_key(inject)).second) sent.push_back({&call, std::move(inject), std::move(label), std::move(value)});
    };
    for (const db::ApiCallRow& call : calls) {
        if (call.seq <= login_seq || origin_sorter::is_probable_third_party_host(call.host)) continue;
        if (call.request_headers.is_object()) {
            for (const auto& [raw_name, raw] : call.request_headers.items()) {
                const std::string name = text::strip(raw_name);
                const std::string value = _header_value_text(raw);
                if (value.empty() || !secrets::is_session_bound_name(name)) continue;
                add(call, Json{{"header", name}}, fmt::format("header `{}`", name), value);
            }
        }
        std::vector<std::pair<std::string, std::string>> fields = session_bound_fields(call.request_body);
        for (auto& field : nested_session_bound_fields(call.request_body)) fields.push_back(std::move(field));
        for (auto& [name, value] : fields) {
            add(call, Json{{"body_field", name}}, fmt::format("body field `{}`", name), std::move(value));
        }
        for (auto& [name, value] : session_bound_fields(call.query_params)) {
            add(call, Json{{"query_param", name}}, fmt::format("query parameter `{}`", name), std::move(value));
        }
    }
    return sent;
}

}  // namespace

// The cookies a response set, from its Set-Cookie header (several joined with ", ").
std::vector<std::pair<std::string, std::string>> _set_cookies(const db::ApiCallRow& call) {
    std::vector<std::pair<std::string, std::string>> cookies;
    if (!call.response_headers.is_object()) return cookies;
    for (const auto& [name, value] : call.response_headers.items()) {
        if (text::lower(text::strip(name)) != "set-cookie") continue;
        const std::string joined = _header_value_text(value);
        // A cookie starts the text or follows ", " with name=value before its first ";" (an
        // Expires date holds ", " too, but no "=" before the next ";").
        std::size_t start = 0;
        while (start < joined.size()) {
            std::size_t next = joined.find(", ", start);
            while (next != std::string::npos) {
                const std::size_t end = std::min(joined.find(';', next + 2), joined.find(", ", next + 2));
                const std::string_view piece = std::string_view(joined).substr(next + 2, end == std::string::npos ? std::string::npos : end - next - 2);
                const std::size_t eq = piece.find('=');
                if (eq != std::string_view::npos && eq > 0 && piece.substr(0, eq).find(' ') == std::string_view::npos) break;
                next = joined.find(", ", next + 2);
            }
            const std::string_view cookie = std::string_view(joined).substr(start, next == std::string::npos ? std::string::npos : next - start);
            const std::string_view pair = cookie.substr(0, cookie.find(';'));
            if (const std::size_t eq = pair.find('='); eq != std::string_view::npos) {
                cookies.emplace_back(text::strip(pair.substr(0, eq)), text::strip(pair.substr(eq + 1)));
            }
            if (next == std::string::npos) break;
            start = next + 2;
        }
    }
    return cookies;
}

std::optional<std::string> _path_of_value(const Json& body, std::string_view value, const std::string& prefix) {
    if (body.is_string()) {
        if (body.get_ref<const std::string&>() == value && !prefix.empty()) return prefix;
        return std::nullopt;
    }
    const auto below = [&](std::string_view step) {
        return prefix.empty() ? std::string(step) : fmt::format("{}.{}", prefix, step);
    };
    if (body.is_array()) {
        for (std::size_t i = 0; i < body.size(); ++i) {
            if (auto path = _path_of_value(body[i], value, below(std::to_string(i)))) return path;
        }
        return std::nullopt;
    }
    if (!body.is_object()) return std::nullopt;
    for (const auto& [key, item] : body.items()) {
        if (text::contains(key, ".")) continue;
        if (auto path = _path_of_value(item, value, below(key))) return path;
    }
    return std::nullopt;
}

std::optional<std::string> _value_pattern(std::string_view body, std::string_view value) {
    const std::size_t at = body.find(value);
    if (value.empty() || at == std::string_view::npos) return std::nullopt;
    const std::size_t end = at + value.size();
    // The character after the value closes it (a quote, a parenthesis); none at the very end.
    const std::string suffix = end < body.size() ? regex::escape(body.substr(end, 1)) : std::string();
    const std::string group = "(" + value_class(value) + ")";
    std::size_t line_start = body.rfind('\n', at);
    line_start = line_start == std::string_view::npos ? 0 : line_start + 1;
    const std::size_t reach = std::min(at - line_start, PATTERN_MAX_PREFIX);
    for (std::size_t length = 1; length <= reach; ++length) {
        std::size_t start = at - length;
        if (!finds_value(regex::escape(body.substr(start, length)) + group + suffix, body, value)) continue;
        // Read from the start of the name the value is handed to or stored under
        // (createNonceMiddleware( "...", "nonce": "...").
        const auto can_reach = [&] { return start > line_start && at - start < PATTERN_MAX_PREFIX; };
        while (can_reach() && std::string_view(" \t(:=\"'").find(body[start - 1]) != std::string_view::npos) --start;
        while (can_reach() && is_identifier_byte(body[start - 1])) --start;
        const std::string pattern = regex::escape(body.substr(start, at - start)) + group + suffix;
        if (finds_value(pattern, body, value)) return pattern;
        return regex::escape(body.substr(at - length, length)) + group + suffix;
    }
    return std::nullopt;
}

Json _page_request_headers(const db::ApiCallRow& call) {
    Json headers = Json::object();
    if (!call.request_headers.is_object()) return headers;
    for (const auto& [name, raw] : call.request_headers.items()) {
        const std::string value = _header_value_text(raw);
        if (text::lower(text::strip(name)) == "accept" && !value.empty()) headers[text::strip(name)] = value;
    }
    return headers;
}

Json _login_page_step(Calls calls, const db::ApiCallRow& login_call, std::string_view global_base_url) {
    const db::ApiCallRow* page = _find_previous_login_page(calls, login_call);
    if (page == nullptr || page->status_code >= 400 || !login_call.request_headers.is_object()) return nullptr;
    Json sent = Json::object();
    for (const auto& [name, raw] : login_call.request_headers.items()) {
        if (text::lower(text::strip(name)) == "cookie") sent = paste_login::_parse_cookie_string(_header_value_text(raw));
    }
    std::vector<std::string> names;
    for (const auto& [name, value] : _set_cookies(*page)) {
        if (sent.contains(name) && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    if (names.empty()) return nullptr;
    const std::string origin = _call_base_url(*page);
    return {{"name", "login_page"},
            {"method", "GET"},
            {"base_url", origin == global_base_url ? Json(nullptr) : Json(origin)},
            {"path", page->path},
            {"body", nullptr},
            {"body_type", "json"},
            {"extract", nullptr},
            {"inject_as", nullptr},
            {"call_id", page->id},
            {"_explain", Json::array({fmt::format("the login sent the cookie `{}` this page set",
                                                  text::join(names, "`, `"))})}};
}

SessionValueSteps _trace_session_values(Calls calls, std::int64_t login_seq, const std::set<std::string>& handled,
                                        std::string_view global_base_url, const db::ApiCallRow* login_answer) {
    SessionValueSteps out;
    for (const SentValue& sent : session_bound_values_sent(calls, login_seq)) {
        if (handled.count(handled_key(sent.inject)) != 0) continue;
        const std::string sent_name = pyvalue::str(sent.inject.begin().value());
        const std::string shown = fmt::format("`{}`", sent_name);
        Json extract;
        std::string reason;
        const db::ApiCallRow* source = nullptr;
        std::optional<std::string> login_path;  // where the login's own answer held the value
        for (auto it = calls.rbegin(); it != calls.rend() && source == nullptr && !login_path; ++it) {
            const db::ApiCallRow& call = *it;
            if (login_answer != nullptr && call.id == login_answer->id && call.seq < sent.call->seq) {
                login_path = _path_of_value(call.response_body, sent.value);
                continue;
            }
            if (!is_fetchable(call, sent.call->seq)) continue;
            source = &call;
            if (auto path = _path_of_value(call.response_body, sent.value)) {
                extract = {{"from", "body"}, {"name", *path}};
                reason = fmt::format("{} is this answer's body field `{}`", shown, *path);
            } else if (auto header = response_header_holding(call, sent.value)) {
                extract = {{"from", "header"}, {"name", *header}};
                reason = fmt::format("{} is this answer's header `{}`", shown, *header);
            } else if (auto cookie = set_cookie_holding(call, sent.value)) {
                extract = {{"from", "cookie"}, {"name", *cookie}};
                reason = fmt::format("{} is the cookie `{}` this answer set", shown, *cookie);
            } else if (!call.response_body_text || !text::contains(*call.response_body_text, sent.value)) {
                source = nullptr;
            } else if (auto field = html_field_holding(*call.response_body_text, sent.value)) {
                extract = {{"from", "html"}, {"name", *field}};
                reason = fmt::format("{} is this page's `{}`", shown, *field);
            } else if (auto pattern = _value_pattern(*call.response_body_text, sent.value)) {
                extract = {{"from", "pattern"}, {"name", *pattern}};
                reason = fmt::format("{} is written into this page's text", shown);
            } else {
                source = nullptr;
            }
        }
        if (login_path) {
            out.login_extract = {{"extract", {{"from", "body"}, {"name", *login_path}}},
                                 {"inject_as", sent.inject},
                                 {"reason", fmt::format("{} is this answer's body field `{}`; later calls send it in {}",
                                                        shown, *login_path, sent.label)}};
            login_answer = nullptr;
            continue;
        }
        if (source == nullptr) {
            if (sent.inject.contains("header")) {
                out.unresolved.push_back(sent.inject["header"].get<std::string>());
            } else {
                out.unresolved_fields.push_back(sent.label);
            }
            continue;
        }
        const std::string origin = _call_base_url(*source);
        Json step = {{"name", _is_csrf_header_name(sent_name) ? "csrf" : "nonce"},
                     {"method", "GET"},
                     {"base_url", origin == global_base_url ? Json(nullptr) : Json(origin)},
                     {"path", source->path},
                     {"body", nullptr},
                     {"body_type", "json"},
                     {"extract", extract},
                     {"inject_as", sent.inject},
                     {"call_id", source->id},
                     {"_explain", Json::array({reason, fmt::format("fetched again after the login; later calls send it "
                                                                   "in {}", sent.label)})}};
        const std::string from = extract["from"].get<std::string>();
        if (from == "html" || from == "pattern") {
            if (Json headers = _page_request_headers(*source); !headers.empty()) step["headers"] = std::move(headers);
        }
        out.steps.push_back(std::move(step));
    }
    return out;
}

}  // namespace vexlorin::signon_probe
