#pragma once

#include "core/json_fwd.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vexlorin::secrets {

// "***" for a value of fewer than 16 characters (code points), else its first 4 characters + "***".
// A placeholder shows whole.
std::string mask(std::string_view value);
// Always "***" when non-empty, "" when empty; a placeholder shows whole.
std::string mask_full(std::string_view value);
// Whether `value` is a placeholder this system writes where a value is unknown or kept elsewhere
// (`__TODO_DYNAMIC__`, `__INVALID_TOKEN__`, `{account.password}`): no secret, so never masked.
bool is_placeholder(std::string_view value);
// The masked `value` of the field or header `name`: a password (a word containing passw, or
// pwd, pass, passwd) is masked whole whatever its length, anything else as `mask`.
std::string mask_named(std::string_view name, std::string_view value);
// Whether `name` names a password (the rule of mask_named).
bool is_password_name(std::string_view name);
// A value that flowed from the field `source_name` into the field `target_name` (a parameter
// link), as shown: masked when either name is sensitive or the value looks like a token, whole
// when either names a password; unchanged otherwise. The id of a record a create made
// (`from_created_record`) is data: shown whole where the target names an id (session_id), unless
// the source name is sensitive, either names a password or the value looks like a token.
std::string shown_link_value(std::string_view target_name, std::string_view source_name, std::string_view value,
                             bool from_created_record = false);
// Whether a call `method` answered `status_code` may have made a record: a POST, PUT or PATCH
// answered 2xx.
bool is_create_call(std::string_view method, std::int64_t status_code);
// Whether the answer field `source_field` ("id", "data.id", "result.id", or "" for a bare answer)
// of a call `method` answered `status_code` holds the id of the record that call made: a
// create (is_create_call).
bool is_created_record_id(std::string_view method, std::int64_t status_code, std::string_view source_field);

// The one sensitive-name rule for headers, query parameters and body fields: split into words
// at '-', '_', '.' and lower-to-upper case changes (compared without case), a word contains
// token, passw, secret, cookie, csrf, xsrf or nonce, or is auth, authorization, session, pwd, sign,
// signature or apikey, or the last word is key; plus a few whole names (pass, passwd,
// credentials, ..., and the session cookies PHPSESSID, JSESSIONID, connect.sid and sessid).
// `accessToken`, `satoken`, `x-session-id` are sensitive; `keyword`, `author`, `design`, `sid`
// are not.
bool is_sensitive_name(std::string_view name);
// Whether `name` names a per-session anti-forgery value: it contains csrf, xsrf or nonce (any
// case). Such a value is spent with the session that issued it, so a recorded one is never replayed.
bool is_session_bound_name(std::string_view name);
// A copy of `fields` (a request's body fields or query parameters) in which each top-level value
// under a session-bound name is "__TODO_DYNAMIC__": a recorded one is never replayed, and a login
// step fetches a fresh one. Anything but a mapping is returned as it is.
Json without_session_bound_values(const Json& fields);
// The request `fields` (a body or the query) as documents and cases show them: mask_document,
// then without_session_bound_values; except that a top-level field named in `data_fields` (a
// record id: a path parameter, a field a dependency fills from an answer) keeps its recorded
// value whatever its name says (`session_id`), unless it names a password or a per-session
// value or the value reads as a token. Anything but a mapping goes through the first two alone.
Json shown_request_fields(const Json& fields, std::span<const std::string> data_fields);
// Same rule as is_sensitive_name; kept for callers that name what they check.
bool is_sensitive_header(std::string_view name);
bool is_sensitive_field(std::string_view name);

// Whether a value reads as a credential whatever its name: a JWT or a "Bearer ..." value.
bool looks_like_token(std::string_view value);

// Form-encoded text (`a=1&password=x`) with the value of every sensitive name masked; other
// bytes unchanged.
std::string mask_form_text(std::string_view text);
// A URL with the values of sensitive query parameters masked (fragment and path unchanged).
std::string mask_url(std::string_view url);

// `text` with each occurrence of the known secret `values` (credentials, user names and tokens
// a run used) replaced by "***", longest first: each value as it is, URL-encoded (a form body
// sends `!` as %21) and JSON-escaped. A value of 16 characters or more is masked wherever it
// appears, and so is every piece of 16 characters or more of it (a shortened failure text);
// a shorter one only where it stands alone (the characters around it are none of letters,
// digits, non-ASCII, '_', '-', '.', '/', '@', '+'), so a user name "admin" leaves
// "/admin-api/" alone, or where it is a whole path segment (/users/alice/, /users/alice?x=1).
// A value that is also a route word (admin, test, user, ...) is masked as a segment only after
// a segment naming users (/users/admin/), so /admin/posts stays. Values under 4 characters are
// left, since they would hit ordinary words and numbers.
std::string mask_known_values(std::string_view text, std::vector<std::string> values);
// A deep copy of `doc` with mask_known_values applied to every text value.
Json mask_known_values_in(const Json& doc, const std::vector<std::string>& values);

// Text with every line of the form "Name: value" whose name is sensitive (a header echoed in a
// message or an answer) carrying the masked value; other lines unchanged.
std::string mask_header_lines(std::string_view text);
// A copy of a header mapping with sensitive values masked.
Json mask_headers(const Json& headers);
// A deep copy with every value under a sensitive key masked.
Json mask_document(const Json& doc);
// mask_document on `doc` itself, for a value the caller owns.
void mask_document_in_place(Json& doc);

}  // namespace vexlorin::secrets
