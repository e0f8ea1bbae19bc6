#pragma once

#include "core/json_text.hpp"

#include <filesystem>
#include <string>
#include <string_view>

// Reading rules shared by the system configuration, the intent parser and the check.
namespace vexlorin::intents::detail {

// Text form of a value: text itself, None / True / False, integers in decimal.
std::string text_form(const Json& value);
// The value under `key` as text, trimmed; "" when absent or falsy.
std::string optional_text(const Json& mapping, std::string_view key);
// optional_text, which must not be empty: else InvalidInput "<source> 缺少字段：<key>".
std::string _required_text(const Json& mapping, std::string_view key, const std::filesystem::path& source);
// A UTF-8 file whole, one byte-order mark dropped, CR LF and lone CR read as LF.
std::string read_text_universal(const std::filesystem::path& path);

}  // namespace vexlorin::intents::detail
