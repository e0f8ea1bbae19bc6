#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vexlorin::charset {

// Strict GBK decoding to UTF-8; nullopt when `bytes` is not valid GBK (no replacement).
std::optional<std::string> decode_gbk(std::string_view bytes);
// Latin-1 decoding to UTF-8: every byte is the code point with the same number.
std::string decode_latin1(std::string_view bytes);

}  // namespace vexlorin::charset
