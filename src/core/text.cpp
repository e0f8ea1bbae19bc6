/*
 * Carries out Python's str methods on strings that hold UTF-8 bytes: trimming, splitting, case
 * mapping, classification, slicing and padding. Non-ASCII text is read through decode_unit, whose
 * result carries a value, a byte size and a validity flag, and the scans advance by that size.
 * Positions and widths given to slice, excerpt and the padding functions count such units, while
 * char_boundary works in bytes. The tests on a single code point combine utf8proc categories with
 * range tables, and the string tests and whitespace trims are built on them. Many functions check
 * all_ascii first to take a cheaper bytewise path; no state is kept between calls.
 */
#include "core/text.hpp"

#include "core/errors.hpp"
#include "core/utf8.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace vexlorin::text {
namespace {

// Both ends are included, so a single code point has first equal to last.
struct CodeRange {
    char32_t first;
    char32_t last;
};

// One code point that maps to as many as three. append_special skips the zeros, so U+0000 cannot
// be a mapping result.
struct SpecialCase {
    char32_t cp;
    std::array<char32_t, 3> mapped;  // unused tail is 0
};

#include "core/text_tables.inc"

constexpr char32_t REPLACEMENT = 0xFFFD;

// Finds the first range that starts after cp and tests the one before it, so the table must be
// sorted by first and its ranges must not overlap. With ranges 10-20 and 30-40, the search for 25
// lands on the second, steps back to the first and fails because 25 > 20.
template <std::size_t N>
bool in_ranges(const CodeRange (&table)[N], char32_t cp) {
    const auto* it = std::upper_bound(std::begin(table), std::end(table), cp,
                                      [](char32_t c, const CodeRange& r) { return c < r.first; });
    return it != std::begin(table) && cp <= (it - 1)->last;
}

// Binary search for an exact match, which needs the table in ascending cp order. Null means there
// is no entry and the caller uses its simple mapping.
template <std::size_t N>
const SpecialCase* find_special(const SpecialCase (&table)[N], char32_t cp) {
    const auto* it = std::lower_bound(std::begin(table), std::end(table), cp,
                                      [](const SpecialCase& e, char32_t c) { return e.cp < c; });
    return it != std::end(table) && it->cp == cp ? it : nullptr;
}

using Unit = utf8::Decoded;

// The scans add the returned size to their index, so they end only if a unit inside s is at least
// one byte long.
Unit decode_unit(std::string_view s, std::size_t i) { return utf8::decode_lossy_at(s, i); }

// The unit ending at byte `end` when it is a well-formed code point; size 0 otherwise.
Unit unit_before(std::string_view s, std::size_t end) {
    // Steps back over continuation bytes to a lead byte, four bytes at most, then decodes forward
    // from there. The check on the end matters: in C3 A9 A9 the last byte follows a complete
    // two-byte character, so the decoded unit stops one byte short and size 0 is returned.
    std::size_t k = end;
    while (k > 0 && end - k < 4) {
        --k;
        const auto b = static_cast<unsigned char>(s[k]);
        if ((b & 0xC0u) != 0x80) {
            const Unit u = decode_unit(s, k);
            if (u.valid && k + u.size == end) return u;
            break;
        }
    }
    return {REPLACEMENT, 0, false};
}

bool all_ascii(std::string_view s) {
    const char* p = s.data();
    std::size_t n = s.size();
    // Tests eight bytes at once: a byte of 0x80 or more sets a bit that the mask looks at,
    // whatever the byte order. memcpy is used because the data may not be aligned for a 64-bit
    // read.
    while (n >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        if ((w & 0x8080808080808080ull) != 0) return false;
        p += 8;
        n -= 8;
    }
    for (; n > 0; --n, ++p) {
        if (static_cast<unsigned char>(*p) >= 0x80) return false;
    }
    return true;
}

void append_utf8(std::string& out, char32_t cp) {
    // Surrogates and values past U+10FFFF have no UTF-8 form, so they become U+FFFD and the output
    // stays well-formed.
    utf8::append(out, cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) ? REPLACEMENT : cp);
}

// Python's ASCII whitespace: \t \n \v \f \r, \x1c-\x1f and space.
constexpr bool is_ascii_space(unsigned char c) {
    return c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F);
}

// Narrower than the whitespace test: tab, space and 0x1F are whitespace but do not end a line.
constexpr bool is_line_break(char32_t cp) {
    return cp == '\n' || cp == '\r' || cp == 0x0B || cp == 0x0C || cp == 0x1C || cp == 0x1D ||
           cp == 0x1E || cp == 0x85 || cp == 0x2028 || cp == 0x2029;
}

utf8proc_category_t category(char32_t cp) {
    return utf8proc_category(static_cast<utf8proc_int32_t>(cp));
}

char32_t simple_lower(char32_t cp) {
    return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp)));
}

char32_t simple_upper(char32_t cp) {
    return static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(cp)));
}

bool is_lowercase_cp(char32_t cp) {
    return category(cp) == UTF8PROC_CATEGORY_LL || in_ranges(OTHER_LOWERCASE, cp);
}

bool is_uppercase_cp(char32_t cp) {
    return category(cp) == UTF8PROC_CATEGORY_LU || in_ranges(OTHER_UPPERCASE, cp);
}

bool is_titlecase_cp(char32_t cp) { return category(cp) == UTF8PROC_CATEGORY_LT; }

bool is_cased_cp(char32_t cp) {
    return is_lowercase_cp(cp) || is_uppercase_cp(cp) || is_titlecase_cp(cp);
}

// Tells lower_sigma which characters to look through, such as an apostrophe or a combining accent,
// when it seeks the neighbouring letter.
bool is_case_ignorable_cp(char32_t cp) {
    switch (category(cp)) {
        case UTF8PROC_CATEGORY_MN:
        case UTF8PROC_CATEGORY_ME:
        case UTF8PROC_CATEGORY_CF:
        case UTF8PROC_CATEGORY_LM:
        case UTF8PROC_CATEGORY_SK:
            return true;
        default:
            break;
    }
    // Word_Break MidLetter, MidNumLet and Single_Quote.
    switch (cp) {
        case 0x27: case 0x2E: case 0x3A: case 0xB7: case 0x387: case 0x55F: case 0x5F4:
        case 0x2018: case 0x2019: case 0x2024: case 0x2027: case 0xFE13: case 0xFE52:
        case 0xFE55: case 0xFF07: case 0xFF0E: case 0xFF1A:
            return true;
        default:
            return false;
    }
}

// Python lowers U+03A3 to final sigma after a cased letter that no cased letter follows.
char32_t lower_sigma(std::u32string_view s, std::size_t i) {
    // Looks left, then right, past case-ignorable characters. In "ΑΣ" the sigma has a cased letter
    // before it and nothing after it, so it becomes U+03C2; a lone "Σ" ends with j == 0 and
    // becomes U+03C3.
    std::size_t j = i;
    while (j > 0 && is_case_ignorable_cp(s[j - 1])) --j;
    if (j == 0 || !is_cased_cp(s[j - 1])) return 0x3C3;
    std::size_t k = i + 1;
    while (k < s.size() && is_case_ignorable_cp(s[k])) ++k;
    return k == s.size() || !is_cased_cp(s[k]) ? 0x3C2 : 0x3C3;
}

// Writes the table's mapping and returns true, or writes nothing and returns false so that the
// caller can fall back to the one-to-one mapping.
template <std::size_t N>
bool append_special(std::string& out, const SpecialCase (&table)[N], char32_t cp) {
    const SpecialCase* special = find_special(table, cp);
    if (special == nullptr) return false;
    for (char32_t m : special->mapped) {
        if (m != 0) append_utf8(out, m);
    }
    return true;
}

void append_lower(std::string& out, char32_t cp) {
    if (!append_special(out, SPECIAL_LOWER, cp)) {
        append_utf8(out, simple_lower(cp));
    }
}

struct Folded {
    std::array<utf8proc_int32_t, 8> cps{};
    utf8proc_ssize_t n = 0;  // 0 when the code point has no folding of its own
};

// Asks utf8proc for case folding alone. An error, a result longer than the buffer, or a single
// code point equal to the input leaves n at 0, which casefold takes as no folding.
Folded fold(char32_t cp) {
    Folded f;
    int last_boundclass = 0;
    const auto n = utf8proc_decompose_char(static_cast<utf8proc_int32_t>(cp), f.cps.data(),
                                           f.cps.size(), UTF8PROC_CASEFOLD, &last_boundclass);
    if (n > 0 && static_cast<std::size_t>(n) <= f.cps.size() &&
        (n > 1 || static_cast<char32_t>(f.cps[0]) != cp)) {
        f.n = n;
    }
    return f;
}

// The category comparison relies on utf8proc numbering Lu, Ll, Lt, Lm and Lo in a row. The extra
// table wins over the exclusions; "_" has category Pc, so only that table can admit it.
bool is_id_start_cp(char32_t cp) {
    const auto c = category(cp);
    const bool letter = (c >= UTF8PROC_CATEGORY_LU && c <= UTF8PROC_CATEGORY_LO) ||
                        c == UTF8PROC_CATEGORY_NL;
    return (letter && !in_ranges(ID_START_EXCLUDED, cp)) || in_ranges(ID_START_EXTRA, cp);
}

// Accepts marks, decimal digits and connector punctuation besides the letters, so a digit may
// follow the first character of a name.
bool is_id_continue_cp(char32_t cp) {
    const auto c = category(cp);
    const bool base = (c >= UTF8PROC_CATEGORY_LU && c <= UTF8PROC_CATEGORY_LO) ||
                      c == UTF8PROC_CATEGORY_NL || c == UTF8PROC_CATEGORY_MN ||
                      c == UTF8PROC_CATEGORY_MC || c == UTF8PROC_CATEGORY_ND ||
                      c == UTF8PROC_CATEGORY_PC;
    return (base && !in_ranges(ID_CONTINUE_EXCLUDED, cp)) || in_ranges(ID_CONTINUE_EXTRA, cp);
}

// True when every unit of a non-empty `s` satisfies `pred`.
template <class Pred>
bool all_units(std::string_view s, Pred pred) {
    // Empty input fails, as in Python's isdigit and its kin; isprintable and isidentifier deal
    // with the empty case themselves.
    if (s.empty()) return false;
    for (std::size_t i = 0; i < s.size();) {
        const Unit u = decode_unit(s, i);
        if (!pred(u.value)) return false;
        i += u.size;
    }
    return true;
}

// Python's isupper/islower: some cased letter, all of them `wanted`, none `opposite` or titlecase.
bool only_cased_as(std::string_view s, bool (*wanted)(char32_t), bool (*opposite)(char32_t)) {
    // Uncased characters neither help nor hurt: "A1" is upper, while "1" is neither upper nor
    // lower because cased stays false.
    bool cased = false;
    for (std::size_t i = 0; i < s.size();) {
        const Unit u = decode_unit(s, i);
        if (opposite(u.value) || is_titlecase_cp(u.value)) return false;
        cased = cased || wanted(u.value);
        i += u.size;
    }
    return cased;
}

// Byte offset of code point index `index` (at most the number of units in `s`).
std::size_t byte_offset(std::string_view s, std::size_t from, std::size_t index) {
    // The index counts from byte `from`, which must be the start of a unit, but the result is an
    // offset from the start of s. slice uses this to find its end without walking the front again.
    std::size_t i = from;
    for (std::size_t n = 0; n < index && i < s.size(); ++n) i += decode_unit(s, i).size;
    return i;
}

// Python's index rule: a negative index counts from the end, and what still falls outside is
// clamped. With n = 5, -3 gives 2, -9 gives 0 and 9 gives 5.
std::size_t clamp_index(std::ptrdiff_t index, std::size_t n) {
    const auto len = static_cast<std::ptrdiff_t>(n);
    if (index < 0) index += len;
    return static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(index, 0, len));
}

// Returns the byte offset of the first character to keep, or s.size() when all of s is whitespace.
// ASCII bytes are tested directly and only the others are decoded.
std::size_t strip_left_space(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            if (!is_ascii_space(c)) break;
            ++i;
            continue;
        }
        const Unit u = decode_unit(s, i);
        if (!is_space_cp(u.value)) break;
        i += u.size;
    }
    return i;
}

// Walks back no further than begin, so a string already consumed from the left ends up empty
// instead of having its end before its start. A malformed tail stops the walk.
std::size_t strip_right_space(std::string_view s, std::size_t begin) {
    std::size_t j = s.size();
    while (j > begin) {
        const auto c = static_cast<unsigned char>(s[j - 1]);
        if (c < 0x80) {
            if (!is_ascii_space(c)) break;
            --j;
            continue;
        }
        const Unit u = unit_before(s, j);
        if (u.size == 0 || !is_space_cp(u.value)) break;
        j -= u.size;
    }
    return j;
}

// The set of code points given to strip(chars).
class CharSet {
public:
    explicit CharSet(std::string_view chars) {
        for (std::size_t i = 0; i < chars.size();) {
            const Unit u = decode_unit(chars, i);
            // ASCII members go into a table for direct lookup; the others go into a list that
            // has() searches from the front, where duplicates do no harm.
            if (u.value < 0x80) {
                ascii_[u.value] = true;
            } else {
                other_.push_back(u.value);
            }
            i += u.size;
        }
    }
    bool has(char32_t cp) const {
        return cp < 0x80 ? ascii_[cp] : std::find(other_.begin(), other_.end(), cp) != other_.end();
    }

private:
    std::array<bool, 128> ascii_{};
    std::u32string other_;
};

std::size_t strip_left_chars(std::string_view s, const CharSet& set) {
    std::size_t i = 0;
    while (i < s.size()) {
        const Unit u = decode_unit(s, i);
        if (!set.has(u.value)) break;
        i += u.size;
    }
    return i;
}

std::size_t strip_right_chars(std::string_view s, std::size_t begin, const CharSet& set) {
    std::size_t j = s.size();
    while (j > begin) {
        const auto c = static_cast<unsigned char>(s[j - 1]);
        // An ASCII byte is a whole unit by itself, so only other bytes need the backward search.
        const Unit u = c < 0x80 ? Unit{c, 1, true} : unit_before(s, j);
        if (u.size == 0 || !set.has(u.value)) break;
        j -= u.size;
    }
    return j;
}

// Serves both halves of whitespace splitting: with want_space false it skips a gap, with true it
// finds the end of a word.
std::size_t next_space_or_end(std::string_view s, std::size_t i, bool want_space) {
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            if (is_ascii_space(c) == want_space) return i;
            ++i;
            continue;
        }
        const Unit u = decode_unit(s, i);
        if (is_space_cp(u.value) == want_space) return i;
        i += u.size;
    }
    return i;
}

// An empty separator would match at the current position without moving the scan on, so an
// unlimited split would never end.
void require_separator(std::string_view sep) {
    if (sep.empty()) throw InvalidInput("empty separator");
}

// Encodes fill once and repeats it. The count is in code points, so three times "é" takes six
// bytes.
std::string padding(std::size_t count, char32_t fill) {
    std::string one;
    append_utf8(one, fill);
    std::string out;
    out.reserve(one.size() * count);
    for (std::size_t k = 0; k < count; ++k) out += one;
    return out;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
    if (all_ascii(s)) return true;
    for (std::size_t i = 0; i < s.size();) {
        const Unit u = decode_unit(s, i);
        if (!u.valid) return false;
        i += u.size;
    }
    return true;
}

std::string decode_lossy(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    // Well-formed units are copied as they are and each malformed unit becomes one U+FFFD. The
    // reserve is only an estimate, since U+FFFD takes three bytes and can replace fewer.
    for (std::size_t i = 0; i < bytes.size();) {
        const Unit u = decode_unit(bytes, i);
        if (u.valid) {
            out.append(bytes.substr(i, u.size));
        } else {
            append_utf8(out, REPLACEMENT);
        }
        i += u.size;
    }
    return out;
}

std::u32string to_u32(std::string_view s) {
    std::u32string out;
    // A unit takes at least one byte, so the byte count is an upper bound.
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const Unit u = decode_unit(s, i);
        out.push_back(u.value);
        i += u.size;
    }
    return out;
}

std::string from_u32(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t cp : s) append_utf8(out, cp);
    return out;
}

std::string from_code_point(char32_t cp) {
    std::string out;
    append_utf8(out, cp);
    return out;
}

// A malformed unit counts as one, so the result equals the size of to_u32(s).
std::size_t length(std::string_view s) {
    if (all_ascii(s)) return s.size();
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++n) i += decode_unit(s, i).size;
    return n;
}

// Python's s[start:end], with nullopt for an open end. For "héllo" (six bytes) and start -3, n is
// 5 and from is 2; byte_offset turns that into b = 3, and three more units give e = 6, so the
// result is "llo".
std::string slice(std::string_view s, std::ptrdiff_t start, std::optional<std::ptrdiff_t> end) {
    const bool ascii = all_ascii(s);
    const std::size_t n = ascii ? s.size() : length(s);
    const std::size_t from = clamp_index(start, n);
    const std::size_t to = end ? clamp_index(*end, n) : n;
    if (to <= from) return {};
    if (ascii) return std::string(s.substr(from, to - from));
    const std::size_t b = byte_offset(s, 0, from);
    const std::size_t e = byte_offset(s, b, to - from);
    return std::string(s.substr(b, e - b));
}

// The limit counts code points and the ellipsis comes on top, so a cut result has limit + 1 of
// them. For "ééé" (six bytes), limit 3 reaches the end and returns it whole, while limit 2 gives
// "éé…".
std::string excerpt(std::string_view s, std::size_t limit) {
    if (s.size() <= limit) return std::string(s);  // never more code points than bytes
    const std::size_t end = byte_offset(s, 0, limit);
    if (end >= s.size()) return std::string(s);
    return std::string(s.substr(0, end)) + "\u2026";
}

// Moves a byte position back to the start of a character it would cut, and never forward. For E2
// 82 AC and at = 2, the lead byte lies 2 back and declares 3 bytes, so the answer is 0; with at =
// 3 the character fits and 3 stays. If the four bytes before it hold no lead byte, the position is
// left alone.
std::size_t char_boundary(std::string_view s, std::size_t at) {
    at = std::min(at, s.size());
    // The last lead byte among the (at most three) bytes before `at`, and the length it declares.
    for (std::size_t back = 1; back <= 4 && back <= at; ++back) {
        const auto byte = static_cast<unsigned char>(s[at - back]);
        if ((byte & 0xC0) == 0x80) continue;
        const std::size_t length = byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return length > back ? at - back : at;
    }
    return at;
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii_lower_char(c);
    return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    // The size test has to come first, because std::equal reads as many characters from b as a
    // has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return ascii_lower_char(x) == ascii_lower_char(y);
           });
}

std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        // Bytes of multi-byte characters lie outside a to z, so UTF-8 text keeps its non-ASCII
        // characters intact.
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
    }
    return out;
}

std::string lower(std::string_view s) {
    if (all_ascii(s)) return ascii_lower(s);
    // Code points are laid out in an array because lower_sigma has to look at both neighbours; the
    // other mappings depend on one code point alone.
    const std::u32string cps = to_u32(s);
    std::string out;
    out.reserve(s.size() + 8);
    for (std::size_t i = 0; i < cps.size(); ++i) {
        if (cps[i] == 0x3A3) {
            append_utf8(out, lower_sigma(cps, i));
        } else {
            append_lower(out, cps[i]);
        }
    }
    return out;
}

std::string upper(std::string_view s) {
    if (all_ascii(s)) return ascii_upper(s);
    std::string out;
    out.reserve(s.size() + 8);
    for (std::size_t i = 0; i < s.size();) {
        const Unit u = decode_unit(s, i);
        // The table is asked first, since one code point may become several; neither the byte
        // length nor the code point count need survive.
        if (!append_special(out, SPECIAL_UPPER, u.value)) {
            append_utf8(out, simple_upper(u.value));
        }
        i += u.size;
    }
    return out;
}

std::string casefold(std::string_view s) {
    if (all_ascii(s)) return ascii_lower(s);
    std::string out;
    out.reserve(s.size() + 8);
    for (std::size_t i = 0; i < s.size();) {
        const Unit u = decode_unit(s, i);
        i += u.size;
        // Full case folding where CaseFolding.txt has an entry, the full lower mapping otherwise,
        // except for letters that are themselves a folding target (Cherokee capitals).
        Folded f = fold(u.value);
        // U+13A0 shows the exception: it has no folding, and its lowercase U+AB70 folds back to
        // U+13A0, so the capital is kept and both letters fold alike.
        if (f.n == 0) {
            const char32_t low = simple_lower(u.value);
            const Folded back = low != u.value ? fold(low) : Folded{};
            if (back.n == 1 && static_cast<char32_t>(back.cps[0]) == u.value) {
                append_utf8(out, u.value);
            } else {
                append_lower(out, u.value);
            }
            continue;
        }
        // A folding can be longer than its source: "ß" gives "ss".
        for (utf8proc_ssize_t k = 0; k < f.n; ++k) {
            append_utf8(out, static_cast<char32_t>(f.cps[static_cast<std::size_t>(k)]));
        }
    }
    return out;
}

std::string strip(std::string_view s) { return std::string(strip_view(s)); }

// The result points into the caller's text and is usable only as long as that text lives; strip
// returns a copy.
std::string_view strip_view(std::string_view s) {
    const std::size_t b = strip_left_space(s);
    return s.substr(b, strip_right_space(s, b) - b);
}

std::string lstrip(std::string_view s) { return std::string(s.substr(strip_left_space(s))); }

std::string rstrip(std::string_view s) { return std::string(s.substr(0, strip_right_space(s, 0))); }

// The chars argument is a set, not a prefix or suffix: stripping "xy" from "xxabyx" removes any
// mix of the two at both ends and leaves "ab".
std::string strip(std::string_view s, std::string_view chars) {
    const CharSet set(chars);
    const std::size_t b = strip_left_chars(s, set);
    return std::string(s.substr(b, strip_right_chars(s, b, set) - b));
}

std::string lstrip(std::string_view s, std::string_view chars) {
    return std::string(s.substr(strip_left_chars(s, CharSet(chars))));
}

std::string rstrip(std::string_view s, std::string_view chars) {
    return std::string(s.substr(0, strip_right_chars(s, 0, CharSet(chars))));
}

std::vector<std::string> split(std::string_view s, int maxsplit) {
    std::vector<std::string> parts;
    std::size_t i = 0;
    for (int left = maxsplit; maxsplit < 0 || left > 0; --left) {
        i = next_space_or_end(s, i, false);
        if (i == s.size()) break;
        const std::size_t j = next_space_or_end(s, i, true);
        parts.emplace_back(s.substr(i, j - i));
        i = j;
    }
    // Text is left here only when maxsplit ran out. The rest loses its leading whitespace but
    // keeps its trailing: " a  b c " with maxsplit 1 gives "a" and "b c ".
    if (i < s.size()) {
        i = next_space_or_end(s, i, false);
        if (i != s.size()) parts.emplace_back(s.substr(i));
    }
    return parts;
}

// Unlike the whitespace form, neighbouring separators yield empty parts and empty input yields one
// empty part: "a,,b" gives "a", "" and "b". A negative maxsplit means no limit.
std::vector<std::string> split(std::string_view s, std::string_view sep, int maxsplit) {
    require_separator(sep);
    std::vector<std::string> parts;
    std::size_t i = 0;
    for (int left = maxsplit; maxsplit < 0 || left > 0; --left) {
        const std::size_t hit = s.find(sep, i);
        if (hit == std::string_view::npos) break;
        parts.emplace_back(s.substr(i, hit - i));
        i = hit + sep.size();
    }
    parts.emplace_back(s.substr(i));
    return parts;
}

std::vector<std::string> rsplit(std::string_view s, std::string_view sep, int maxsplit) {
    require_separator(sep);
    std::vector<std::string> parts;
    std::size_t end = s.size();
    for (int left = maxsplit; maxsplit < 0 || left > 0; --left) {
        if (end < sep.size()) break;
        // Starting at end - sep.size() keeps a match from reaching into the part already taken.
        // For "aaa" and "aa" the hit is at 1, which leaves end = 1, too short for another, so the
        // result is "a" and "".
        const std::size_t hit = s.rfind(sep, end - sep.size());
        if (hit == std::string_view::npos) break;
        parts.emplace_back(s.substr(hit + sep.size(), end - hit - sep.size()));
        end = hit;
    }
    parts.emplace_back(s.substr(0, end));
    // The parts were gathered from right to left.
    std::reverse(parts.begin(), parts.end());
    return parts;
}

std::vector<std::string> splitlines(std::string_view s, bool keepends) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        const Unit u = c < 0x80 ? Unit{c, 1, true} : decode_unit(s, i);
        if (!is_line_break(u.value)) {
            i += u.size;
            continue;
        }
        const std::size_t eol = i;
        // "\r\n" is one break of two bytes. eol keeps the position before the break, so keepends
        // only has to choose between eol and the advanced i.
        i += (u.value == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ? 2 : u.size;
        lines.emplace_back(s.substr(start, (keepends ? i : eol) - start));
        start = i;
    }
    // Text that ends in a break adds no empty last line: "a\n" gives just "a".
    if (start < s.size()) lines.emplace_back(s.substr(start));
    return lines;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    // The empty case is set apart because parts.size() - 1 would wrap around to a huge reserve.
    std::size_t total = parts.empty() ? 0 : sep.size() * (parts.size() - 1);
    for (const auto& p : parts) total += p.size();
    std::string out;
    out.reserve(total);
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (k > 0) out += sep;
        out += parts[k];
    }
    return out;
}

std::string replace(std::string_view s, std::string_view old_text, std::string_view new_text,
                    int count) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    int left = count;
    if (old_text.empty()) {
        // Python inserts `new_text` before every code point and at the end.
        while (count < 0 || left > 0) {
            out += new_text;
            --left;
            // Tested after the insert, so that the end of the text gets its copy too: "ab" with
            // "-" gives "-a-b-". With count 1 the loop stops earlier and the tail is copied
            // unchanged, giving "-ab".
            if (i == s.size()) break;
            const std::size_t len = decode_unit(s, i).size;
            out.append(s.substr(i, len));
            i += len;
        }
        out.append(s.substr(i));
        return out;
    }
    while (count < 0 || left > 0) {
        const std::size_t hit = s.find(old_text, i);
        if (hit == std::string_view::npos) break;
        out.append(s.substr(i, hit - i));
        out += new_text;
        // The scan resumes behind the match in s, so inserted text is never searched.
        i = hit + old_text.size();
        --left;
    }
    out.append(s.substr(i));
    return out;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }

bool ends_with(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

bool contains(std::string_view s, std::string_view needle) {
    return s.find(needle) != std::string_view::npos;
}

bool isspace(std::string_view s) { return all_units(s, is_space_cp); }
bool isdigit(std::string_view s) { return all_units(s, is_digit_cp); }
bool isdecimal(std::string_view s) { return all_units(s, is_decimal_cp); }
// The widest of the three number tests: is_digit_cp accepts what is_decimal_cp does and more
// ranges, and this adds NUMERIC_ONLY.
bool isnumeric(std::string_view s) {
    return all_units(s, [](char32_t cp) { return is_digit_cp(cp) || in_ranges(NUMERIC_ONLY, cp); });
}
bool isalpha(std::string_view s) { return all_units(s, is_alpha_cp); }
bool isalnum(std::string_view s) { return all_units(s, is_alnum_cp); }

bool isupper(std::string_view s) { return only_cased_as(s, is_uppercase_cp, is_lowercase_cp); }

bool islower(std::string_view s) { return only_cased_as(s, is_lowercase_cp, is_uppercase_cp); }

// Empty text counts as printable, as in Python, though all_units would reject it.
bool isprintable(std::string_view s) { return s.empty() || all_units(s, is_printable_cp); }

bool isascii(std::string_view s) { return all_ascii(s); }

bool isidentifier(std::string_view s) {
    if (s.empty()) return false;
    const Unit first = decode_unit(s, 0);
    if (!is_id_start_cp(first.value)) return false;
    // The rest is tested for emptiness because all_units rejects an empty string, which would make
    // one-letter names fail. Keywords are not looked for, so "class" passes.
    const std::string_view rest = s.substr(first.size);
    return rest.empty() || all_units(rest, is_id_continue_cp);
}

bool is_space_cp(char32_t cp) {
    if (cp < 0x80) return is_ascii_space(static_cast<unsigned char>(cp));
    switch (cp) {
        case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
        case 0x3000:
            return true;
        default:
            // U+200B, the zero-width space, lies just past this run and is not whitespace.
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

bool is_digit_cp(char32_t cp) { return is_decimal_cp(cp) || in_ranges(DIGIT_ONLY, cp); }

bool is_decimal_cp(char32_t cp) { return decimal_value(cp) >= 0; }

bool is_alpha_cp(char32_t cp) {
    // Setting bit 0x20 turns capitals into small letters; "@" becomes 0x60 and "[" becomes 0x7B,
    // both just outside a to z.
    if (cp < 0x80) return (cp | 0x20) >= 'a' && (cp | 0x20) <= 'z';
    const auto c = category(cp);
    return c >= UTF8PROC_CATEGORY_LU && c <= UTF8PROC_CATEGORY_LO;
}

bool is_alnum_cp(char32_t cp) {
    if (cp < 0x80) return is_alpha_cp(cp) || (cp >= '0' && cp <= '9');
    return is_alpha_cp(cp) || is_digit_cp(cp) || in_ranges(NUMERIC_ONLY, cp);
}

bool is_printable_cp(char32_t cp) {
    if (cp < 0x80) return cp >= 0x20 && cp < 0x7F;
    // Comes before the category test, so a code point in this table is unprintable even when
    // utf8proc has a category for it.
    if (in_ranges(PY_UNASSIGNED, cp)) return false;
    switch (category(cp)) {
        case UTF8PROC_CATEGORY_CC:
        case UTF8PROC_CATEGORY_CF:
        case UTF8PROC_CATEGORY_CS:
        case UTF8PROC_CATEGORY_CO:
        case UTF8PROC_CATEGORY_CN:
        case UTF8PROC_CATEGORY_ZL:
        case UTF8PROC_CATEGORY_ZP:
        // U+0020 was accepted above, so this rejects only the other spaces, such as U+00A0.
        case UTF8PROC_CATEGORY_ZS:
            return false;
        default:
            return true;
    }
}

int decimal_value(char32_t cp) {
    if (cp < 0x80) return cp >= '0' && cp <= '9' ? static_cast<int>(cp - '0') : -1;
    // Finds the last zero digit not above cp, which needs the table in ascending order. With 0x660
    // in it, 0x665 gives 5, while 0x66A is 10 away and gives -1.
    const auto* it = std::upper_bound(std::begin(DECIMAL_ZEROS), std::end(DECIMAL_ZEROS), cp);
    if (it == std::begin(DECIMAL_ZEROS)) return -1;
    const char32_t zero = *(it - 1);
    // Every decimal digit run in Unicode is a complete 0..9 block.
    return cp - zero < 10 ? static_cast<int>(cp - zero) : -1;
}

// The width is in code points, not terminal columns, and text that is already long enough is
// returned uncut.
std::string ljust(std::string_view s, std::size_t width, char32_t fill) {
    const std::size_t n = length(s);
    if (n >= width) return std::string(s);
    return std::string(s) + padding(width - n, fill);
}

std::string rjust(std::string_view s, std::size_t width, char32_t fill) {
    const std::size_t n = length(s);
    if (n >= width) return std::string(s);
    return padding(width - n, fill) + std::string(s);
}

std::string zfill(std::string_view s, std::size_t width) {
    const std::size_t n = length(s);
    if (n >= width) return std::string(s);
    const std::string zeros(width - n, '0');
    // A leading sign stays in front of the zeros and counts toward the width: "-5" with width 4
    // gives "-005".
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        return std::string(1, s[0]) + zeros + std::string(s.substr(1));
    }
    return zeros + std::string(s);
}

std::size_t display_width(std::string_view s) {
    std::size_t width = 0;
    for (const char32_t cp : to_u32(s)) {
        // A negative width would turn into a huge number in the conversion to size_t, so it counts
        // as 0. The sum can differ from length: "e" followed by U+0301 has length 2 but width 1.
        width += static_cast<std::size_t>(std::max(0, utf8proc_charwidth(static_cast<utf8proc_int32_t>(cp))));
    }
    return width;
}

}  // namespace vexlorin::text
