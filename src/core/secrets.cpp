#include "core/secrets.hpp"

#include "core/utf8.hpp"

#include <algorithm>
#include <array>

namespace vexlorin::secrets {
namespace {

constexpr std::string_view MASK = "***";
// A value shorter than this is masked whole; a longer one keeps its first 4 characters.
constexpr std::size_t SHOWN_CHARACTERS = 4;

std::string normalized_name(std::string_view name, bool drop_separators) {
    while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        if (drop_separators && (c == '_' || c == '-')) continue;
        out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return out;
}

template <std::size_t N>
bool is_one_of(std::string_view name, const std::array<std::string_view, N>& names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

template <std::size_t N>
bool contains_any(std::string_view name, const std::array<std::string_view, N>& parts) {
    return std::any_of(parts.begin(), parts.end(),
                       [&](std::string_view part) { return name.find(part) != std::string_view::npos; });
}

// Text of a non-text header value (a number, a truth value) before masking.
std::string value_text(const Json& value) {
    return value.is_string() ? value.get<std::string>() : json_text::dumps_line(value);
}

bool is_empty_value(const Json& value) {
    return value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty());
}

Json masked_header_value(const Json& value) {
    if (is_empty_value(value)) return value;
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& item : value) out.push_back(masked_header_value(item));
        return out;
    }
    return mask(value_text(value));
}

void mask_in_place(Json& doc) {
    if (doc.is_object()) {
        for (auto it = doc.begin(); it != doc.end(); ++it) {
            if (!is_sensitive_field(it.key())) {
                mask_in_place(*it);
            } else if (!is_empty_value(*it)) {
                // Whatever the kind (text, number, mapping), a set secret shows as "***".
                *it = std::string(MASK);
            }
        }
    } else if (doc.is_array()) {
        for (auto& item : doc) mask_in_place(item);
    }
}

}  // namespace

std::string mask(std::string_view value) {
    std::size_t pos = 0;
    std::size_t characters = 0;
    std::size_t shown_bytes = 0;
    while (pos < value.size() && characters <= SHOWN_CHARACTERS) {
        const auto cp = utf8::decode_at(value, pos);
        pos += cp ? cp->size : 1;
        if (++characters == SHOWN_CHARACTERS) shown_bytes = pos;
    }
    if (characters <= SHOWN_CHARACTERS) return std::string(MASK);
    return std::string(value.substr(0, shown_bytes)) + std::string(MASK);
}

std::string mask_full(std::string_view value) { return value.empty() ? std::string() : std::string(MASK); }

bool is_sensitive_header(std::string_view name) {
    static constexpr std::array<std::string_view, 2> exact = {"cookie", "set-cookie"};
    static constexpr std::array<std::string_view, 10> parts = {
        "token", "secret", "session", "auth", "csrf", "xsrf", "api-key", "apikey", "api_key", "password"};
    const std::string lowered = normalized_name(name, false);
    return is_one_of(lowered, exact) || contains_any(lowered, parts);
}

bool is_sensitive_field(std::string_view name) {
    // Compared without '_' and '-': api_key, api-key and apikey are one name.
    static constexpr std::array<std::string_view, 18> exact = {
        "password",     "passwd",       "pwd",        "pass",          "secret",     "token",
        "accesstoken",  "refreshtoken", "idtoken",    "apikey",        "clientsecret", "credential",
        "credentials",  "sessionid",    "authorization", "proxyauthorization", "cookie", "setcookie"};
    static constexpr std::array<std::string_view, 6> parts = {"password", "passwd", "secret", "token",
                                                              "apikey",   "sessionid"};
    const std::string compact = normalized_name(name, true);
    return is_one_of(compact, exact) || contains_any(compact, parts);
}

Json mask_headers(const Json& headers) {
    Json out = headers;
    if (out.is_object()) {
        for (auto it = out.begin(); it != out.end(); ++it) {
            if (is_sensitive_header(it.key())) *it = masked_header_value(*it);
        }
    } else if (out.is_array()) {
        // A list of [name, value] pairs, as recorded when a header repeats.
        for (auto& entry : out) {
            if (entry.is_array() && entry.size() == 2 && entry[0].is_string() &&
                is_sensitive_header(entry[0].get_ref<const std::string&>())) {
                entry[1] = masked_header_value(entry[1]);
            }
        }
    }
    return out;
}

Json mask_document(const Json& doc) {
    Json out = doc;
    mask_in_place(out);
    return out;
}

}  // namespace vexlorin::secrets
