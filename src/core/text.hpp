#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexlorin::text {

// Whether `value` equals one of `names` (exact, case-sensitive).
template <class Names>
bool is_one_of(std::string_view value, const Names& names) {
    return std::find(std::begin(names), std::end(names), value) != std::end(names);
}

// Unicode text helpers with Python str semantics. Text is UTF-8; positions and lengths are
// in code points unless a name says bytes. Invalid UTF-8 never throws: each maximal invalid
// sequence counts as one U+FFFD; substrings keep the input bytes, case mappings write U+FFFD.

bool is_valid_utf8(std::string_view s);
// Replaces invalid sequences with U+FFFD (Python's errors="replace").
std::string decode_lossy(std::string_view bytes);

std::u32string to_u32(std::string_view s);
std::string from_u32(std::u32string_view s);
std::string from_code_point(char32_t cp);

std::size_t length(std::string_view s);
// s[start:end] in code points, Python slice rules (negative indexes count from the end).
std::string slice(std::string_view s, std::ptrdiff_t start,
                  std::optional<std::ptrdiff_t> end = std::nullopt);

// `s` when it has at most `limit` code points, else its first `limit` followed by "…": a bounded
// quote of outside text in a message or a page. Reads no further than it keeps.
std::string excerpt(std::string_view s, std::size_t limit);
// The largest offset at most `at` (and at most s.size()) where s[:offset] ends with a whole UTF-8
// character, judged from the bytes before it alone: where `s` may be cut to a byte budget without
// splitting a character, also when `s` is itself a prefix cut anywhere.
std::size_t char_boundary(std::string_view s, std::size_t at);

std::string lower(std::string_view s);
std::string upper(std::string_view s);
std::string casefold(std::string_view s);
// ASCII-only lower/upper (bytes outside A-Z / a-z unchanged).
std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);
// `c` with an ASCII capital made small; any other byte as it is.
constexpr char ascii_lower_char(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }
// Whether ascii_lower(a) == ascii_lower(b), without making either.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// strip() with no argument strips Unicode whitespace; with `chars` strips those code points.
std::string strip(std::string_view s);
// strip() as a view into `s`.
std::string_view strip_view(std::string_view s);
std::string lstrip(std::string_view s);
std::string rstrip(std::string_view s);
std::string strip(std::string_view s, std::string_view chars);
std::string lstrip(std::string_view s, std::string_view chars);
std::string rstrip(std::string_view s, std::string_view chars);

// str.split() on runs of whitespace.
std::vector<std::string> split(std::string_view s, int maxsplit = -1);
// str.split(sep) with a non-empty separator.
std::vector<std::string> split(std::string_view s, std::string_view sep, int maxsplit = -1);
std::vector<std::string> rsplit(std::string_view s, std::string_view sep, int maxsplit = -1);
// str.splitlines(keepends) with Python's set of line boundaries.
std::vector<std::string> splitlines(std::string_view s, bool keepends = false);
std::string join(const std::vector<std::string>& parts, std::string_view sep);
std::string replace(std::string_view s, std::string_view old_text, std::string_view new_text,
                    int count = -1);

bool starts_with(std::string_view s, std::string_view prefix);
bool ends_with(std::string_view s, std::string_view suffix);
bool contains(std::string_view s, std::string_view needle);

// Python str predicates (false for the empty text, except isprintable and isascii).
bool isspace(std::string_view s);
bool isdigit(std::string_view s);
bool isdecimal(std::string_view s);
bool isnumeric(std::string_view s);
bool isalpha(std::string_view s);
bool isalnum(std::string_view s);
bool isupper(std::string_view s);
bool islower(std::string_view s);
bool isprintable(std::string_view s);
bool isascii(std::string_view s);
bool isidentifier(std::string_view s);

// Code point predicates used by the above.
bool is_space_cp(char32_t cp);
bool is_digit_cp(char32_t cp);
bool is_decimal_cp(char32_t cp);
bool is_alpha_cp(char32_t cp);
bool is_alnum_cp(char32_t cp);
bool is_printable_cp(char32_t cp);
// Decimal value of a Unicode decimal digit, or -1.
int decimal_value(char32_t cp);

// str.ljust / rjust / center with a one-character fill, widths in code points.
std::string ljust(std::string_view s, std::size_t width, char32_t fill = U' ');
std::string rjust(std::string_view s, std::size_t width, char32_t fill = U' ');
std::string zfill(std::string_view s, std::size_t width);

// Terminal columns `s` takes: 2 for East Asian wide and full-width characters, 0 for
// combining marks and controls, 1 otherwise (utf8proc's character widths).
std::size_t display_width(std::string_view s);

}  // namespace vexlorin::text
