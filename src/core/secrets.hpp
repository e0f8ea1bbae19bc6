#pragma once

#include "core/json_text.hpp"

#include <string>
#include <string_view>

namespace vexlorin::secrets {

// "***" for a value of fewer than 5 characters (code points), else its first 4 characters + "***".
std::string mask(std::string_view value);
// Always "***" when non-empty, "" when empty.
std::string mask_full(std::string_view value);

// Header names whose values are secrets (Authorization, Cookie, Set-Cookie, X-CSRF-Token,
// tokens, API keys ...), compared without letter case.
bool is_sensitive_header(std::string_view name);
// Field / key names whose values are secrets (password, token, secret, ...), without case.
bool is_sensitive_field(std::string_view name);

// A copy of a header mapping with sensitive values masked.
Json mask_headers(const Json& headers);
// A deep copy with every value under a sensitive key masked.
Json mask_document(const Json& doc);

}  // namespace vexlorin::secrets
