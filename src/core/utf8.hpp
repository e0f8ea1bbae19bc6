#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vexlorin::utf8 {

// One decoded code point and the number of bytes it took.
struct CodePoint {
    char32_t value = 0;
    std::size_t size = 0;
};

// A decoded sequence: a code point, or one maximal invalid subsequence read as U+FFFD.
struct Decoded {
    char32_t value = 0;
    std::size_t size = 0;
    bool valid = false;
};

// Decodes the sequence at `pos` < s.size() the way Python's errors="replace" does: an invalid
// sequence is its longest prefix that could start a valid one (at least one byte).
Decoded decode_lossy_at(std::string_view s, std::size_t pos);
// Decodes the strict UTF-8 sequence at `pos` (no overlongs, no surrogates, at most U+10FFFF);
// nullopt when the bytes there are not valid UTF-8.
std::optional<CodePoint> decode_at(std::string_view s, std::size_t pos);
// Byte offset of the first invalid sequence, nullopt when `s` is valid UTF-8.
std::optional<std::size_t> first_invalid(std::string_view s);
// Appends `cp` encoded as UTF-8.
void append(std::string& out, char32_t cp);

}  // namespace vexlorin::utf8
