#pragma once

#include "api/recorder/db.hpp"
#include "core/json_fwd.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// How a backend signals success, judged from the 2xx JSON response bodies of recorded calls:
// plain HTTP status, or a business code in an envelope such as {"code": 0, "data": ...}.
namespace vexlorin::envelope_guess {

// Top-level body keys that may carry a business code, in the order they are tried.
inline constexpr std::array<std::string_view, 9> _CODE_KEY_CANDIDATES = {
    "code", "status", "errno", "errcode", "ret", "resultCode", "result_code", "statusCode",
    "status_code"};
// Envelope keys that may hold the business data.
inline constexpr std::array<std::string_view, 4> _DATA_KEY_CANDIDATES = {
    "data", "result", "payload", "content"};
// Keys that may hold a login token.
inline constexpr std::array<std::string_view, 6> _TOKEN_KEY_CANDIDATES = {
    "accessToken", "access_token", "token", "jwt", "idToken", "id_token"};

inline constexpr std::string_view DEFAULT_DATA_PATH = "data";
inline constexpr std::string_view DEFAULT_TOKEN_PATH = "data.accessToken";

// The response contract of `calls` (walked once, in order): a mapping with
//   success: {type: "business_code", code_path, success_value} or {type: "http_status", success_value: 200}
//   data_path: text ("" for http_status), token_path: text.
// Never empty; bodies of any shape are accepted.
Json infer_response_contract(std::span<const db::ApiCallRow> calls);
// The same over the calls to the host of `base_url` only (the business host: outside services'
// answers say nothing of the backend's contract); over every call when `base_url` is empty or
// none of its calls answered a 2xx JSON mapping.
Json infer_response_contract(std::span<const db::ApiCallRow> calls, std::string_view base_url);

// The response contract of the recorded calls of `session_id` to its business base URL
// (call_views::guess_business_base_url) in the database at `db_path`, or
// nullopt when the session has no calls. A missing database is not created (InvalidInput);
// database and file errors propagate (DbError, FileError) so that a caller never mistakes a
// broken database for a missing contract.
std::optional<Json> infer_session_contract(const std::filesystem::path& db_path,
                                           std::int64_t session_id);
// The same over an open connection.
std::optional<Json> infer_session_contract(db::Connection& conn, std::int64_t session_id);
// The same over the session's row `session` and its `calls` as read with
// db::CallFields::response_side (or more); nullopt when `calls` is empty.
std::optional<Json> infer_session_contract(const std::optional<db::SessionRow>& session,
                                           std::span<const db::ApiCallRow> calls);

// The same over the session's row `session` and its `calls` (one session's, in seq order) as
// read with db::CallFields::routing or more, their response bodies read from `conn` one at a
// time and never held together.
std::optional<Json> infer_session_contract(db::Connection& conn, const std::optional<db::SessionRow>& session,
                                           std::span<const db::ApiCallRow> calls);

// Whether `response_body` reports a business failure under `contract`: a business-code contract
// whose code path holds a value other than its success value (compared as values or as text).
// A body without that code, and any body under an HTTP-status contract, is no failure.
bool is_business_failure(const Json& contract, const Json& response_body);
// The non-empty scalar at the contract's `token_path` in `response_body`, as text; nullopt
// when there is none.
std::optional<std::string> token_in_body(const Json& contract, const Json& response_body);

// Dotted paths of the stable scalar fields under `data_path` ("" for the body itself) that
// every 2xx response of an endpoint (method, path) with at least two such responses carries;
// sorted by code point, each once.
std::vector<std::string> suggest_assertion_fields(std::span<const db::ApiCallRow> calls,
                                                  std::string_view data_path);

}  // namespace vexlorin::envelope_guess
