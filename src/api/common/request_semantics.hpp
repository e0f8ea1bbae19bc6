#pragma once

#include "core/json_fwd.hpp"

#include <cstdint>
#include <string>
#include <string_view>

// What a recorded request means beyond its wire form: the method it asks for, whether it opens
// a websocket, and which query parameters only defeat caches.
namespace vexlorin::request_semantics {

// The method the server acts on: a POST carrying `X-HTTP-Method-Override`, `X-HTTP-Method` or
// `X-Method-Override` (headers `request_headers`, any letter case), or a `_method` field in its
// decoded form body `form_fields` (null for a body that is not a form), asks for that method
// (GET, PUT, PATCH or DELETE); otherwise it is `method` upper-cased.
std::string effective_method(std::string_view method, const Json& request_headers, const Json& form_fields);

// Whether `content_type` is a form body (urlencoded or multipart), whose `_method` field counts.
bool is_form_content_type(std::string_view content_type);

// Whether the call is a websocket upgrade: answered 101 (`status_code`) or sent with
// `Upgrade: websocket` in `request_headers`.
bool is_websocket_upgrade(std::int64_t status_code, const Json& request_headers);

// Whether query parameter `name` = `value` is a cache-buster, not a business parameter: `_`
// holding digits (jQuery's `_=<epoch millis>`), or `_t`, `t`, `ts`, `_ts`, `timestamp`,
// `_timestamp`, `_dc`, `nocache`, `cb` or `cachebuster` holding an epoch time in seconds or
// milliseconds (10 or 13 digits).
bool is_cache_buster(std::string_view name, const Json& value);

}  // namespace vexlorin::request_semantics
