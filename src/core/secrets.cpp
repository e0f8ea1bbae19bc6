/*
 * Replaces credentials in recorded data with "***", by name or by value. By name,
 * is_sensitive_name() judges fields, headers and form parameters, and the functions for documents,
 * headers, URLs and form text mask the values that belong to them. By value, mask_known_values()
 * looks for given secrets in free text, first in their plain and encoded forms and then as long
 * fragments. Placeholders such as "__TODO_DYNAMIC__" pass through the name-based masks unchanged,
 * so masked data can go through them again.
 */
#include "core/text.hpp"
#include "core/json_text.hpp"
#include "core/secrets.hpp"

#include "core/url.hpp"
#include "core/utf8.hpp"

#include <algorithm>
#include <cctype>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vexlorin::secrets {
namespace {

constexpr std::string_view MASK = "***";
// A value of at least this many characters keeps its first SHOWN_CHARACTERS; a shorter one is
// masked whole, so a short secret never shows most of itself.
constexpr std::size_t PREFIX_FROM_CHARACTERS = 16;
constexpr std::size_t SHOWN_CHARACTERS = 4;

// Lower-cased words of a name, split at '-', '_', '.', blanks and lower-to-upper case changes.
std::vector<std::string> name_words(std::string_view name) {
    std::vector<std::string> words;
    std::string word;
    char previous = 0;
    for (char c : name) {
        if (c == '-' || c == '_' || c == '.' || c == ' ' || c == '\t') {
            if (!word.empty()) words.push_back(std::move(word));
            word.clear();
        } else {
            const bool is_upper = c >= 'A' && c <= 'Z';
            // A word breaks only where a lower-case letter meets an upper-case one: "accessToken"
            // gives "access" and "token", but "APIKey" stays the single word "apikey", which is
            // why is_sensitive_name() lists that spelling.
            if (is_upper && previous >= 'a' && previous <= 'z' && !word.empty()) {
                words.push_back(std::move(word));
                // A string that was moved from has no specified content, so it must be cleared
                // before it collects the next word.
                word.clear();
            }
            word += is_upper ? static_cast<char>(c - 'A' + 'a') : c;
        }
        previous = c;
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

// Dropping separators makes "Session_ID" and "session-id" both "sessionid". Dots stay, so a listed
// name that has one, such as "connect.sid", must be written with it.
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

// An empty value is returned as it is, so an unset header still shows as unset. The values of a
// repeated header are masked one by one; a number is first turned into text and comes back as a
// string.
Json masked_header_value(const Json& value) {
    if (is_empty_value(value)) return value;
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& item : value) out.push_back(masked_header_value(item));
        return out;
    }
    return mask(value_text(value));
}

// A sensitive key hides its whole value without descending into it: {"auth": {"user": "a"}}
// becomes {"auth": "***"}. Under other keys the walk goes on, and a scalar that has no key above
// it is left as it is.
void mask_in_place(Json& doc) {
    if (doc.is_object()) {
        for (auto it = doc.begin(); it != doc.end(); ++it) {
            if (!is_sensitive_field(it.key())) {
                mask_in_place(*it);
            } else if (!is_empty_value(*it) && !(it->is_string() && is_placeholder(it->get_ref<const std::string&>()))) {
                // Whatever the kind (text, number, mapping), a set secret shows as "***".
                *it = std::string(MASK);
            }
        }
    } else if (doc.is_array()) {
        for (auto& item : doc) mask_in_place(item);
    }
}

}  // namespace

// Accepts "__NAME__" in capitals, digits and underscores, starting with a capital, and
// "{account.name}" in lower-case letters and underscores. The length checks ensure that something
// stands between the markers, so "____" and "{account.}" are refused.
bool is_placeholder(std::string_view value) {
    const auto is_upper_word = [](std::string_view word) {
        return !word.empty() && word.front() >= 'A' && word.front() <= 'Z' &&
               std::all_of(word.begin(), word.end(),
                           [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; });
    };
    if (value.size() > 4 && value.starts_with("__") && value.ends_with("__")) {
        return is_upper_word(value.substr(2, value.size() - 4));
    }
    constexpr std::string_view account = "{account.";
    if (value.size() > account.size() + 1 && value.starts_with(account) && value.ends_with('}')) {
        const std::string_view field = value.substr(account.size(), value.size() - account.size() - 1);
        return std::all_of(field.begin(), field.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
    }
    return false;
}

// Works in characters: 16 of them, as in "abcdefghijklmnop", give "abcd***", and 15 give "***". An
// empty value also gives "***", so callers that want to keep it empty must test for that first.
std::string mask(std::string_view value) {
    if (is_placeholder(value)) return std::string(value);
    std::size_t pos = 0;
    std::size_t characters = 0;
    std::size_t shown_bytes = 0;
    // Stops at the 16th character, so a long value is not decoded to its end. A byte that does not
    // decode counts as one character, which keeps the loop moving.
    while (pos < value.size() && characters < PREFIX_FROM_CHARACTERS) {
        const auto cp = utf8::decode_at(value, pos);
        pos += cp ? cp->size : 1;
        // Records the byte position after the fourth character, so the prefix is not cut inside a
        // multi-byte one.
        if (++characters == SHOWN_CHARACTERS) shown_bytes = pos;
    }
    if (characters < PREFIX_FROM_CHARACTERS) return std::string(MASK);
    return std::string(value.substr(0, shown_bytes)) + std::string(MASK);
}

std::string mask_full(std::string_view value) {
    // Unlike mask(), this keeps an empty value empty.
    if (value.empty() || is_placeholder(value)) return std::string(value);
    return std::string(MASK);
}

bool is_password_name(std::string_view name) {
    static constexpr std::array<std::string_view, 3> whole_words = {"pwd", "pass", "passwd"};
    if (text::is_one_of(normalized_name(name, true), whole_words)) return true;
    const std::vector<std::string> words = name_words(name);
    return std::any_of(words.begin(), words.end(), [](const std::string& word) {
        // "passw" may stand anywhere in a word, which covers "password" and "passwords". The short
        // forms must be the whole word, so "passenger" and "compass" do not count.
        return word.find("passw") != std::string::npos || text::is_one_of(word, whole_words);
    });
}

namespace {

// Whether the last word of `name` is id or ids (session_id, kernelIds).
bool names_an_id(std::string_view name) {
    // The word must stand by itself at the end: "grid" and "uuid" are single words and are not
    // taken for ids.
    const std::vector<std::string> words = name_words(name);
    return !words.empty() && (words.back() == "id" || words.back() == "ids");
}

}  // namespace

std::string shown_link_value(std::string_view target_name, std::string_view source_name, std::string_view value,
                             bool from_created_record) {
    // Passwords come first, because mask() in the later branches would keep the first four
    // characters of a long one.
    if (is_password_name(target_name) || is_password_name(source_name)) return mask_full(value);
    if (is_sensitive_name(source_name) || looks_like_token(value)) return mask(value);
    // A sensitive target name alone does not hide the id of a record that was just created: a
    // value for "session_id" is shown when from_created_record is true and masked otherwise. A
    // sensitive source name or a value that looks like a token has already been masked above.
    if (is_sensitive_name(target_name) && !(from_created_record && names_an_id(target_name))) return mask(value);
    return std::string(value);
}

bool is_create_call(std::string_view method, std::int64_t status_code) {
    static constexpr std::array<std::string_view, 3> creates = {"POST", "PUT", "PATCH"};
    return text::is_one_of(text::upper(method), creates) && status_code >= 200 && status_code < 300;
}

bool is_created_record_id(std::string_view method, std::int64_t status_code, std::string_view source_field) {
    static constexpr std::array<std::string_view, 4> id_fields = {"id", "data.id", "result.id", ""};
    return is_create_call(method, status_code) && text::is_one_of(source_field, id_fields);
}

// A password's first characters are a large part of it: it never keeps a prefix.
std::string mask_named(std::string_view name, std::string_view value) {
    return is_password_name(name) ? mask_full(value) : mask(value);
}

// Goes from the strictest comparison to the loosest: the whole name against a fixed list, then
// each word, then the last word. The lists hold lower-case text because both helpers lower the
// name before comparing.
bool is_sensitive_name(std::string_view name) {
    // Whole names the recorders and settings writers have always treated as secrets, and the
    // session cookies of common servers whose names hold no session word (PHP, Java servlets,
    // Express, Bitrix's sessid); compared with '_' and '-' dropped, so `sid` alone stays data.
    static constexpr std::array<std::string_view, 13> exact = {
        "pass",      "passwd",     "credential",  "credentials", "sessionid", "setcookie", "clientsecret",
        "proxyauthorization", "privatekey", "phpsessid", "jsessionid", "connect.sid", "sessid"};
    // nonce: a per-session anti-forgery value (X-WP-Nonce, _wpnonce), as a CSRF token is.
    static constexpr std::array<std::string_view, 7> word_parts = {"token", "passw", "secret", "cookie",
                                                                   "csrf",  "xsrf",  "nonce"};
    // These count only as whole words, so "design" is not caught by "sign" nor "author" by "auth".
    // Entries of word_parts may stand anywhere inside a word.
    static constexpr std::array<std::string_view, 7> whole_words = {
        "auth", "authorization", "session", "pwd", "sign", "signature", "apikey"};
    if (text::is_one_of(normalized_name(name, true), exact)) return true;
    const std::vector<std::string> words = name_words(name);
    for (const std::string& word : words) {
        if (contains_any(word, word_parts) || text::is_one_of(word, whole_words)) return true;
    }
    // "key" has to be the last word: "X-Api-Key" and "private_key" are sensitive, "key_count" and
    // "keyboard" are not.
    return !words.empty() && words.back() == "key";
}

bool is_sensitive_header(std::string_view name) { return is_sensitive_name(name); }

// Searches the whole lowered name without splitting it into words, so "X-WP-Nonce" and "_wpnonce"
// both count.
bool is_session_bound_name(std::string_view name) {
    const std::string lowered = text::lower(name);
    return text::contains(lowered, "csrf") || text::contains(lowered, "xsrf") || text::contains(lowered, "nonce");
}

Json without_session_bound_values(const Json& fields) {
    Json out = fields;
    if (!out.is_object()) return out;
    for (auto& [name, value] : out.items()) {
        // The text written here has the form is_placeholder() accepts, so later masking leaves it
        // in place. Null values stay null, and fields nested deeper are not visited.
        if (!value.is_null() && is_session_bound_name(name)) value = "__TODO_DYNAMIC__";
    }
    return out;
}

Json shown_request_fields(const Json& fields, std::span<const std::string> data_fields) {
    // Everything is masked first and the listed data fields are then put back from `fields`. The
    // order matters: masking last would hide again what the loop restores.
    Json out = without_session_bound_values(mask_document(fields));
    if (!out.is_object() || !fields.is_object()) return out;
    for (const std::string& name : data_fields) {
        const auto recorded = fields.find(name);
        // A listed field gets its recorded value back even if its name counts as sensitive, as
        // "sign" does. Passwords, session-bound names and, on the next line, texts that look like
        // tokens stay masked whatever the list says.
        if (recorded == fields.end() || is_password_name(name) || is_session_bound_name(name)) continue;
        if (recorded->is_string() && looks_like_token(recorded->get_ref<const std::string&>())) continue;
        out[name] = *recorded;
    }
    return out;
}

bool is_sensitive_field(std::string_view name) { return is_sensitive_name(name); }

bool looks_like_token(std::string_view value) {
    // A JWT consists of three parts joined by dots, hence exactly two dots.
    const bool is_jwt = value.starts_with("eyJ") && std::count(value.begin(), value.end(), '.') == 2;
    return is_jwt || value.starts_with("Bearer ") || value.starts_with("bearer ");
}

// Goes through the items between '&' signs and re-encodes the values it masks; the rest is copied
// byte for byte. "user=bob&password=a%2Bb" becomes "user=bob&password=***".
std::string mask_form_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    // The bound includes text.size(), so that a final '&' is followed by one last empty item; the
    // break below ends the loop there.
    while (start <= text.size()) {
        std::size_t end = text.find('&', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view item = text.substr(start, end - start);
        const std::size_t eq = item.find('=');
        // An item with no '=' or with nothing after it has no value to hide and is copied as it
        // is.
        if (eq != std::string_view::npos && eq + 1 < item.size()) {
            std::string name(item.substr(0, eq));
            // '+' must become a blank before unquoting. Afterwards a real plus sign, sent as %2B,
            // could no longer be told from an encoded blank.
            std::replace(name.begin(), name.end(), '+', ' ');
            if (is_sensitive_name(url::unquote(name))) {
                std::string value(item.substr(eq + 1));
                std::replace(value.begin(), value.end(), '+', ' ');
                out.append(item.substr(0, eq + 1));
                // The '*' passed to quote() lets the mask stay "***" in the form text instead of
                // turning into %2A.
                out += url::quote(mask_named(url::unquote(name), url::unquote(value)), "*");
            } else {
                out.append(item);
            }
        } else {
            out.append(item);
        }
        if (end == text.size()) break;
        out += '&';
        start = end + 1;
    }
    return out;
}

std::string mask_url(std::string_view url) {
    const std::size_t query = url.find('?');
    if (query == std::string_view::npos) return std::string(url);
    // The fragment is looked for after the '?', so the query ends at the '#' or at the end of the
    // text: "/a?token=abc#top" becomes "/a?token=***#top". Without a '?' the URL is returned
    // unchanged.
    const std::size_t fragment = url.find('#', query);
    const std::size_t query_end = fragment == std::string_view::npos ? url.size() : fragment;
    std::string out(url.substr(0, query + 1));
    out += mask_form_text(url.substr(query + 1, query_end - query - 1));
    out.append(url.substr(query_end));
    return out;
}

// Reads free text line by line and changes those lines that begin with a sensitive header name and
// a colon. Spacing and line ends are kept: "Cookie: a=b\r\n" becomes "Cookie: ***\r\n".
std::string mask_header_lines(std::string_view text) {
    const auto is_token_char = [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
               std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    };
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        end = end == std::string_view::npos ? text.size() : end + 1;
        const std::string_view line = text.substr(start, end - start);
        std::size_t name_begin = 0;
        while (name_begin < line.size() && (line[name_begin] == ' ' || line[name_begin] == '\t')) ++name_begin;
        std::size_t colon = name_begin;
        while (colon < line.size() && is_token_char(line[colon])) ++colon;
        // The colon must follow the name directly. In "see token: x" the scan stops at the blank
        // after "see", so such a line is copied unchanged.
        if (colon > name_begin && colon < line.size() && line[colon] == ':' &&
            is_sensitive_header(line.substr(name_begin, colon - name_begin))) {
            std::size_t value_begin = colon + 1;
            while (value_begin < line.size() && (line[value_begin] == ' ' || line[value_begin] == '\t')) ++value_begin;
            std::size_t value_end = line.size();
            while (value_end > value_begin && (line[value_end - 1] == '\n' || line[value_end - 1] == '\r')) --value_end;
            out.append(line.substr(0, value_begin));
            // The test is needed because mask() turns an empty text into "***", which would make
            // an empty header look as if it had a value.
            if (value_end > value_begin) out += mask(line.substr(value_begin, value_end - value_begin));
            out.append(line.substr(value_end));
        } else {
            out.append(line);
        }
        start = end;
    }
    return out;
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
            // Entries of any other shape are left as they are; the test for text must come before
            // get_ref(), which throws on another type.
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

void mask_document_in_place(Json& doc) { mask_in_place(doc); }

}  // namespace vexlorin::secrets

namespace vexlorin::secrets {
namespace {

// Shorter values are not searched for, since two or three letters would match all over ordinary
// text.
constexpr std::size_t KNOWN_VALUE_MIN_BYTES = 4;
// From this length on a value is masked wherever it occurs; a shorter one must stand alone or be a
// whole path segment. mask_pieces() uses the same number as its window size, counted in bytes.
constexpr std::size_t KNOWN_VALUE_ANYWHERE_CHARACTERS = 16;

// Says which bytes continue a word, so that "alice" is not masked inside "alice-lab". Bytes from
// 0x80 up belong to non-ASCII characters and count as part of a word. The parameter is unsigned
// because std::isalnum must not be given a negative value.
bool is_word_byte(unsigned char c) {
    return c >= 0x80 || std::isalnum(c) != 0 || c == '_' || c == '-' || c == '.' || c == '/' || c == '@' ||
           c == '+';
}

std::size_t characters_of(std::string_view value) {
    std::size_t count = 0;
    // Counts the bytes that start a character: continuation bytes have the bits 10 on top and are
    // skipped, so "é" counts as 1.
    for (const char c : value) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    return count;
}

}  // namespace

namespace {

// The forms a known value takes in recorded text: as it is, URL-encoded as a form body or a
// query sends it (`!` as %21, a blank as + or %20), and JSON-escaped as a body sends it.
std::vector<std::string> text_forms(const std::string& value) {
    std::vector<std::string> forms = {value, url::quote_plus(value), url::quote(value, ""), url::quote(value)};
    for (const std::string& json : {json_text::dumps_line(Json(value)), json_text::dumps_ascii(Json(value))}) {
        forms.push_back(json.substr(1, json.size() - 2));  // without the quotes
    }
    // std::unique drops neighbouring duplicates, so sorting has to come first. A plain word has
    // the same text in several forms and shrinks to one.
    std::sort(forms.begin(), forms.end());
    forms.erase(std::unique(forms.begin(), forms.end()), forms.end());
    return forms;
}

// Words that name routes as often as accounts (/admin/..., /test/...): a user name that is one
// of them is masked as a path segment only where the segment before names users.
constexpr std::array<std::string_view, 27> ROUTE_WORDS = {
    "account", "accounts", "admin",   "administrator", "auth",   "console", "dashboard", "default", "demo",
    "editor",  "guest",    "home",    "login",         "manager", "member",  "members",  "operator", "portal",
    "profile", "public",   "root",    "staff",         "static",  "support", "system",   "test",     "user"};
// Path segments after which a segment is a user's name or id (/users/alice/, /user/alice/lab).
constexpr std::array<std::string_view, 12> USER_COLLECTION_WORDS = {
    "u", "user", "users", "people", "member", "members", "account", "accounts", "profile", "profiles", "author",
    "authors"};

// How a value shorter than 16 characters is masked besides where it stands alone: as a whole path
// segment (/users/alice/), always, or (a route word) only after a segment naming users.
enum class SegmentRule { always, after_user_collection };

// The segment must follow a '/' and end at the end of the text, at another '/' or at a byte that
// ends a word: "alice" qualifies in "/users/alice?x" but not in "/users/alice.txt", as '.'
// continues a word.
bool is_path_segment_at(std::string_view text, std::size_t at, std::size_t end) {
    if (at == 0 || text[at - 1] != '/') return false;
    return end == text.size() || text[end] == '/' || !is_word_byte(static_cast<unsigned char>(text[end]));
}

// Whether the path segment before the one starting at `at` (after its '/') names users.
bool follows_user_collection(std::string_view text, std::size_t at) {
    // Needs `at` to be at least 1; mask_form() ensures that by calling is_path_segment_at() first.
    // For "/users/admin" with `at` 7 the slash is at 6, the one before it at 0, and the word
    // compared is "users".
    const std::size_t slash = at - 1;
    const std::size_t start = slash == 0 ? std::string_view::npos : text.rfind('/', slash - 1);
    if (start == std::string_view::npos) return false;
    return text::is_one_of(text::ascii_lower(text.substr(start + 1, slash - start - 1)), USER_COLLECTION_WORDS);
}

// `text` with each occurrence of `form` masked: anywhere, or only where it stands alone or is a
// whole path segment (by `segments`).
std::string mask_form(std::string text, const std::string& form, bool anywhere, SegmentRule segments) {
    std::string next;
    std::size_t from = 0;
    // The search resumes one byte further on, so an occurrence that was refused does not hide an
    // overlapping one. Those that begin inside a part already masked are skipped by the test
    // below. `form` must not be empty, which the caller checks.
    for (std::size_t at = text.find(form); at != std::string::npos; at = text.find(form, at + 1)) {
        if (at < from) continue;
        const std::size_t end = at + form.size();
        const bool alone = (at == 0 || !is_word_byte(static_cast<unsigned char>(text[at - 1]))) &&
                           (end == text.size() || !is_word_byte(static_cast<unsigned char>(text[end])));
        // In "/users/alice/lab" the '/' before "alice" continues a word, so the name does not
        // stand alone but is masked as a segment. A route word such as "admin" stays in "/admin/x"
        // and is masked in "/users/admin/x". A form that contains '/' covers more than one segment
        // and is left out here.
        const bool is_segment = !anywhere && !alone && form.find('/') == std::string::npos &&
                                is_path_segment_at(text, at, end) &&
                                (segments == SegmentRule::always || follows_user_collection(text, at));
        if (!anywhere && !alone && !is_segment) continue;
        next.append(text, from, at - from);
        next += "***";  // a credential never shows a prefix
        from = end;
    }
    // A masked form has at least one byte, so `from` is still 0 only if nothing was replaced.
    if (from == 0) return text;
    next.append(text, from, std::string::npos);
    return next;
}

// `text` with every run of 16 or more bytes that is a piece of one of the long `values` masked
// (pytest shortens a long text to 'eyJhbGciOiJIUzI1NiIs...' but the piece is still a secret).
// Windows of PIECE bytes are found by a rolling hash; a masked run is widened to whole characters.
std::string mask_pieces(const std::string& text, const std::vector<std::string>& values) {
    constexpr std::size_t PIECE = KNOWN_VALUE_ANYWHERE_CHARACTERS;
    constexpr std::uint64_t BASE = 1099511628211ULL;
    if (text.size() < PIECE) return text;
    // The hash is a polynomial over 16 bytes in which the first byte is multiplied by BASE^15. The
    // arithmetic wraps modulo 2^64, which unsigned types define, and both sides wrap alike.
    std::uint64_t top = 1;  // BASE^(PIECE-1)
    for (std::size_t i = 1; i < PIECE; ++i) top *= BASE;
    const auto hash_of = [&](std::string_view window) {
        std::uint64_t h = 0;
        for (const char c : window) h = h * BASE + static_cast<unsigned char>(c);
        return h;
    };
    // The set holds views into the strings of `values`, which must therefore stay unchanged until
    // the scan is over.
    std::unordered_set<std::string_view> windows;
    std::unordered_set<std::uint64_t> hashes;
    for (const std::string& value : values) {
        if (characters_of(value) < PIECE) continue;
        // A value of 20 bytes gives the five windows that start at 0 to 4. Having 16 characters
        // implies at least 16 bytes, so a value that gets here yields at least one.
        for (std::size_t i = 0; i + PIECE <= value.size(); ++i) {
            const std::string_view window = std::string_view(value).substr(i, PIECE);
            if (windows.insert(window).second) hashes.insert(hash_of(window));
        }
    }
    if (windows.empty()) return text;
    std::vector<std::pair<std::size_t, std::size_t>> covered;  // [begin, end), merged as found
    std::uint64_t h = hash_of(std::string_view(text).substr(0, PIECE));
    for (std::size_t at = 0;; ++at) {
        // Different windows can share a hash, so a hit is confirmed by comparing the bytes. The
        // hash test comes first because it is cheap and rules out nearly all positions.
        if (hashes.contains(h) && windows.contains(std::string_view(text).substr(at, PIECE))) {
            std::size_t begin = at;
            std::size_t end = at + PIECE;
            while (begin > 0 && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80) --begin;
            while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
            // Windows that overlap or touch become one range: hits at 3 and 4 cover 3 to 19 and 4
            // to 20, are joined to 3 to 20, and show as a single "***".
            if (!covered.empty() && begin <= covered.back().second) {
                covered.back().second = std::max(covered.back().second, end);
            } else {
                covered.emplace_back(begin, end);
            }
        }
        // The exit sits here because the next step reads the byte after the window, which does not
        // exist for the last one.
        if (at + PIECE >= text.size()) break;
        // Moves the window by one byte: takes out the share of the first byte, shifts the rest up
        // one power of BASE and adds the new byte.
        h = (h - static_cast<unsigned char>(text[at]) * top) * BASE + static_cast<unsigned char>(text[at + PIECE]);
    }
    if (covered.empty()) return text;
    std::string out;
    std::size_t from = 0;
    for (const auto& [begin, end] : covered) {
        out.append(text, from, begin - from);
        out += "***";
        from = end;
    }
    out.append(text, from, std::string::npos);
    return out;
}

}  // namespace

std::string mask_known_values(std::string_view text, std::vector<std::string> values) {
    std::erase_if(values, [](const std::string& v) { return v.size() < KNOWN_VALUE_MIN_BYTES; });
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    // Every form of every value, longest first, so that a value inside a longer one ("Bearer X"
    // and X) leaves nothing of the longer one behind.
    struct Form {
        std::string text;
        bool anywhere;
        SegmentRule segments;
    };
    std::vector<Form> forms;
    for (const std::string& value : values) {
        // Measured on the value itself and not on its encoded forms, so a short value does not
        // gain the right to match anywhere because escaping made it longer.
        const bool anywhere = characters_of(value) >= KNOWN_VALUE_ANYWHERE_CHARACTERS;
        const SegmentRule segments = text::is_one_of(text::ascii_lower(value), ROUTE_WORDS)
                                         ? SegmentRule::after_user_collection
                                         : SegmentRule::always;
        for (std::string& form : text_forms(value)) forms.push_back({std::move(form), anywhere, segments});
    }
    // Equal lengths are ordered by text, so the order of replacement does not depend on the order
    // in which the values were given.
    std::sort(forms.begin(), forms.end(), [](const Form& a, const Form& b) {
        return a.text.size() != b.text.size() ? a.text.size() > b.text.size() : a.text < b.text;
    });
    std::string out(text);
    for (const Form& form : forms) {
        if (!form.text.empty()) out = mask_form(std::move(out), form.text, form.anywhere, form.segments);
    }
    // Runs last, on what the whole forms left behind, and finds fragments of long values that were
    // cut off in the text.
    return mask_pieces(out, values);
}

// Rebuilds the document with its strings masked. Keys, numbers, truth values and null are carried
// over as they are.
Json mask_known_values_in(const Json& doc, const std::vector<std::string>& values) {
    if (doc.is_string()) return mask_known_values(doc.get_ref<const std::string&>(), values);
    if (doc.is_array()) {
        Json out = Json::array();
        for (const Json& item : doc) out.push_back(mask_known_values_in(item, values));
        return out;
    }
    if (doc.is_object()) {
        Json out = Json::object();
        for (const auto& [key, value] : doc.items()) out[key] = mask_known_values_in(value, values);
        return out;
    }
    return doc;
}

}  // namespace vexlorin::secrets
