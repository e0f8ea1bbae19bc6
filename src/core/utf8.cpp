/*
 * Decodes, checks and encodes UTF-8 one sequence at a time. decode_lossy_at holds the validity
 * rules; decode_at turns its invalid results into nullopt, and first_invalid walks a text with
 * decode_at, skipping ASCII in blocks. append is the encoding direction and shares no state with
 * the rest.
 */
#include "core/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace vexlorin::utf8 {

Decoded decode_lossy_at(std::string_view s, std::size_t pos) {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) return {b0, 1, true};
    constexpr char32_t REPLACEMENT = 0xFFFD;
    std::size_t size = 0;
    char32_t cp = 0;
    // Bounds of the second byte exclude overlongs, surrogates and values above U+10FFFF.
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    // C0 and C1 could only start overlong forms, so they fall through to the invalid case along
    // with stray continuation bytes.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        size = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        size = 3;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        size = 4;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return {REPLACEMENT, 1, false};
    }
    for (std::size_t i = 1; i < size; ++i) {
        if (pos + i >= s.size()) return {REPLACEMENT, i, false};
        const auto b = static_cast<unsigned char>(s[pos + i]);
        // `i` counts the bytes accepted so far; the offending byte is left for the next call. E2
        // 82 41 gives size 2, and decoding resumes at 41.
        if (b < lo || b > hi) return {REPLACEMENT, i, false};
        cp = (cp << 6) | (b & 0x3F);
        // The narrowed bounds hold for the second byte only.
        lo = 0x80;
        hi = 0xBF;
    }
    return {cp, size, true};
}

std::optional<CodePoint> decode_at(std::string_view s, std::size_t pos) {
    if (pos >= s.size()) return std::nullopt;
    const Decoded d = decode_lossy_at(s, pos);
    // Tests the flag rather than the value, since a correctly encoded U+FFFD is valid.
    if (!d.valid) return std::nullopt;
    return CodePoint{d.value, d.size};
}

std::optional<std::size_t> first_invalid(std::string_view s) {
    std::size_t pos = 0;
    while (pos < s.size()) {
        // ASCII runs, the bulk of most texts, eight bytes at a time.
        while (pos + sizeof(std::uint64_t) <= s.size()) {
            std::uint64_t word = 0;
            std::memcpy(&word, s.data() + pos, sizeof word);
            // The mask tests the top bit of all eight bytes, so byte order does not matter.
            if ((word & 0x8080808080808080ULL) != 0) break;
            pos += sizeof word;
        }
        // The block loop may stop exactly at the end, where s[pos] must not be read.
        if (pos == s.size()) break;
        if (static_cast<unsigned char>(s[pos]) < 0x80) {
            ++pos;
            continue;
        }
        const auto cp = decode_at(s, pos);
        if (!cp) return pos;
        pos += cp->size;
    }
    return std::nullopt;
}

// Picks the shortest form by range: U+00E9 is below 0x800 and becomes C3 A9.
void append(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace vexlorin::utf8
