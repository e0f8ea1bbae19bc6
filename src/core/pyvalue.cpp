/*
 * Gives JSON values the behaviour of Python objects: their printed form, truth value, equality and
 * type name, along with rounding and the reading of numbers from text. Printing and comparing
 * recurse through arrays and objects, and a binary value may stand for an integer too large for 64
 * bits. The number readers share a path that strips white space, maps Unicode digits to ASCII and
 * checks underscores before any digit is interpreted. No state is kept between calls; unreadable
 * text yields an empty optional, while rounding that cannot be represented throws.
 */
#include "core/pyvalue.hpp"

#include "core/errors.hpp"
#include "core/json_text.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <limits>

namespace vexlorin::pyvalue {
namespace {

// Beyond these Python's round() returns x itself, or a zero of x's sign.
constexpr int NDIGITS_MAX = 323;
// The largest double is about 1.8e308, less than half of 1e309, so rounding to 309 or more places
// left of the point always gives zero.
constexpr int NDIGITS_MIN = -308;

// An integer-valued number as sign and magnitude, for exact int/float comparison.
struct Integral {
    // Stays false for zero, so that 0 and -0.0 have one representation and the defaulted
    // comparison is exact.
    bool negative = false;
    std::uint64_t magnitude = 0;
    bool operator==(const Integral&) const = default;
};

std::optional<Integral> integral_of(const Json& v) {
    switch (v.type()) {
    // Booleans count as 0 and 1, as in Python, where True == 1.
    case Json::value_t::boolean: return Integral{false, v.get<bool>() ? 1u : 0u};
    case Json::value_t::number_unsigned: return Integral{false, v.get<std::uint64_t>()};
    case Json::value_t::number_integer: {
        const auto i = v.get<std::int64_t>();
        // Subtracting in unsigned arithmetic gives the magnitude of the smallest int64, 2^63,
        // without the overflow that negating the signed value would cause.
        return Integral{i < 0, i < 0 ? 0 - static_cast<std::uint64_t>(i) : static_cast<std::uint64_t>(i)};
    }
    case Json::value_t::number_float: {
        const double d = v.get<double>();
        const double magnitude = std::fabs(d);
        // The bound is 2^64, the first double that the conversion below could not hold. The finite
        // check comes first, so NaN and the infinities have no integral value.
        if (!std::isfinite(d) || std::trunc(d) != d || magnitude >= 18446744073709551616.0) return std::nullopt;
        const auto m = static_cast<std::uint64_t>(magnitude);
        return Integral{d < 0 && m != 0, m};
    }
    default: return std::nullopt;
    }
}

bool is_number(const Json& v) { return v.is_number() || v.is_boolean(); }

bool numbers_equal(const Json& a, const Json& b) {
    // Two floats compare directly, so NaN equals nothing and fractions work. A mixed pair goes
    // through exact integers instead: turning 9007199254740993 into a double would make it equal
    // 9007199254740992.0.
    if (a.is_number_float() && b.is_number_float()) return a.get<double>() == b.get<double>();
    const auto ia = integral_of(a);
    const auto ib = integral_of(b);
    // A float without an integral value equals no integer.
    return ia && ib && *ia == *ib;
}

void append_escape(std::string& out, char kind, char32_t cp, int width) {
    // Pads with zeros to `width` lower-case hex digits: kind 'x', code point 7 and width 2 give
    // \x07.
    out += fmt::format("\\{}{:0{}x}", kind, static_cast<std::uint32_t>(cp), width);
}

void append_repr(std::string& out, const Json& value) {
    switch (value.type()) {
    case Json::value_t::null: out += "None"; return;
    case Json::value_t::boolean: out += value.get<bool>() ? "True" : "False"; return;
    case Json::value_t::number_integer: out += std::to_string(value.get<std::int64_t>()); return;
    case Json::value_t::number_unsigned: out += std::to_string(value.get<std::uint64_t>()); return;
    case Json::value_t::number_float: out += json_text::float_repr(value.get<double>()); return;
    case Json::value_t::string: out += repr_text(value.get_ref<const std::string&>()); return;
    case Json::value_t::array: {
        out += '[';
        bool first = true;
        for (const auto& item : value) {
            if (!first) out += ", ";
            first = false;
            // Nested values are always written in repr form, so a string inside a list keeps its
            // quotes even when str() was called on the list.
            append_repr(out, item);
        }
        out += ']';
        return;
    }
    case Json::value_t::object: {
        out += '{';
        bool first = true;
        for (const auto& [key, item] : value.items()) {
            if (!first) out += ", ";
            first = false;
            out += repr_text(key);
            out += ": ";
            append_repr(out, item);
        }
        out += '}';
        return;
    }
    case Json::value_t::binary: {
        // Binary values serve two purposes, so the big-integer reading is tried before the value
        // is printed as bytes.
        if (const auto digits = json_text::big_integer_digits(value)) {
            out += *digits;
            return;
        }
        out += "b'";
        for (std::uint8_t byte : value.get_binary()) {
            if (byte == '\'' || byte == '\\') {
                out += '\\';
                out += static_cast<char>(byte);
            } else if (byte >= 0x20 && byte < 0x7F) {
                out += static_cast<char>(byte);
            } else {
                append_escape(out, 'x', byte, 2);
            }
        }
        out += '\'';
        return;
    }
    case Json::value_t::discarded: out += "<discarded>"; return;
    }
}

// Rounds the decimal digit string `digits` to its first `keep` digits, half to even on the
// exact remainder; may grow by one digit ("999" -> "1000").
std::string round_digits(const std::string& digits, std::size_t keep) {
    std::string kept = digits.substr(0, keep);
    // With nothing to drop the digits come back as they are, without padding zeros.
    if (keep >= digits.size()) return kept;
    const char first_dropped = digits[keep];
    bool up = first_dropped > '5';
    if (first_dropped == '5') {
        // A dropped 5 is a tie only if zeros alone follow it. "125" kept to 2 digits is a tie and
        // stays "12", "1251" becomes "13", and the tie "135" goes up to "14" because 3 is odd.
        const bool beyond_half = digits.find_first_not_of('0', keep + 1) != std::string::npos;
        const bool last_odd = !kept.empty() && ((kept.back() - '0') % 2 == 1);
        up = beyond_half || last_odd;
    }
    if (up) {
        std::size_t i = kept.size();
        while (i > 0 && kept[i - 1] == '9') kept[--i] = '0';
        if (i == 0) {
            kept.insert(kept.begin(), '1');
        } else {
            ++kept[i - 1];
        }
    }
    // With `keep` 0 nothing is kept, so a result that is not rounded up has to be written as zero.
    return kept.empty() ? std::string("0") : kept;
}

// Python's int()/float() read Unicode decimal digits as ASCII ones.
std::optional<std::u32string> stripped_code_points(std::string_view text) {
    if (!text::is_valid_utf8(text)) return std::nullopt;
    // Stripping works on code points because Unicode white space can take several bytes.
    std::u32string cps = text::to_u32(text);
    std::size_t begin = 0;
    std::size_t end = cps.size();
    while (begin < end && text::is_space_cp(cps[begin])) ++begin;
    while (end > begin && text::is_space_cp(cps[end - 1])) --end;
    cps = cps.substr(begin, end - begin);
    for (auto& cp : cps) {
        // A non-ASCII character without a decimal value is left as it is; without_underscores()
        // then refuses the text.
        const int digit = cp >= 0x80 ? text::decimal_value(cp) : -1;
        if (digit >= 0) cp = U'0' + static_cast<char32_t>(digit);
    }
    return cps;
}

bool is_ascii_digit(char32_t cp) { return cp >= U'0' && cp <= U'9'; }

// Drops underscores, each of which must stand between two digits; nullopt otherwise.
std::optional<std::string> without_underscores(const std::u32string& cps) {
    std::string out;
    out.reserve(cps.size());
    for (std::size_t i = 0; i < cps.size(); ++i) {
        const char32_t cp = cps[i];
        if (cp == U'_') {
            // The neighbours are looked up in the input, not the output, so "1_000" passes while
            // "1__0" fails, its first underscore having another one beside it.
            if (i == 0 || i + 1 == cps.size() || !is_ascii_digit(cps[i - 1]) || !is_ascii_digit(cps[i + 1])) {
                return std::nullopt;
            }
            continue;
        }
        // Only ASCII gets past this point, which makes the narrowing to char below lossless.
        if (cp >= 0x80) return std::nullopt;
        out += static_cast<char>(cp);
    }
    return out;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    // Only `a` is lowered, so `b` must be given in lower case.
    return text::ascii_lower(a) == b;
}

}  // namespace

std::string repr(const Json& value) {
    std::string out;
    append_repr(out, value);
    return out;
}

std::string str(const Json& value) {
    // Only a string at the top level is returned bare; every other value reads the same as its
    // repr.
    return value.is_string() ? value.get<std::string>() : repr(value);
}

std::string repr_text(std::string_view text) {
    const bool has_single = text.find('\'') != std::string_view::npos;
    const bool has_double = text.find('"') != std::string_view::npos;
    // Double quotes are used only when the text has a single quote and no double one: it's becomes
    // "it's". If both occur, single quotes delimit and the inner single ones are escaped.
    const char quote = has_single && !has_double ? '"' : '\'';
    std::string out;
    out.reserve(text.size() + 2);
    out += quote;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto [cp, size, valid] = utf8::decode_lossy_at(text, pos);
        // Only the delimiter in use and the backslash are escaped; the other kind of quote passes
        // through the branches below unchanged.
        if (cp == static_cast<char32_t>(quote) || cp == U'\\') {
            out += '\\';
            out += static_cast<char>(cp);
        } else if (cp == U'\t') {
            out += "\\t";
        } else if (cp == U'\n') {
            out += "\\n";
        } else if (cp == U'\r') {
            out += "\\r";
        } else if (cp < 0x20 || cp == 0x7F) {
            append_escape(out, 'x', cp, 2);
        } else if (cp < 0x7F) {
            out += static_cast<char>(cp);
        } else if (text::is_printable_cp(cp)) {
            // A valid sequence is copied byte for byte. For an invalid one the decoder's code
            // point is encoded instead, so the broken bytes do not reach the output.
            if (valid) {
                out.append(text.substr(pos, size));
            } else {
                utf8::append(out, cp);
            }
        } else if (cp <= 0xFF) {
            // A code point that is not printable takes the shortest escape that holds it: two hex
            // digits up to 0xFF, four up to 0xFFFF, eight beyond.
            append_escape(out, 'x', cp, 2);
        } else if (cp <= 0xFFFF) {
            append_escape(out, 'u', cp, 4);
        } else {
            append_escape(out, 'U', cp, 8);
        }
        pos += size;
    }
    out += quote;
    return out;
}

double round(double value, int ndigits) {
    if (!std::isfinite(value) || value == 0 || ndigits > NDIGITS_MAX) return value;
    // Multiplying keeps the sign, so a negative value gives -0.0.
    if (ndigits < NDIGITS_MIN) return 0.0 * value;
    // The limits keep the text within the buffer: a sign, at most 300 integer digits, a point and
    // 20 decimals come to 322 characters plus the terminator.
    if (ndigits >= 0 && ndigits <= 20 && std::fabs(value) < 1e300) {
        // printf rounds the exact binary value to nearest, ties to even, like the text rounding
        // below, without writing all 1074 digits.
        char short_buf[340];
        const int len = std::snprintf(short_buf, sizeof short_buf, "%.*f", ndigits, value);
        // Rounding the exact binary value explains results such as 2.675 to 2 places giving 2.67:
        // the stored double lies slightly below 2.675.
        return json_text::decimal_to_double(std::string_view(short_buf, static_cast<std::size_t>(len)));
    }
    // The exact decimal expansion of the double (at most 1074 fraction digits), rounded as text.
    char buf[1500];
    // The sign is left out so that the text holds digits and a point only; it is put back when the
    // number is reassembled. The longest expansion, 309 + 1 + 1074 characters, fits the buffer.
    const int n = std::snprintf(buf, sizeof buf, "%.1074f", std::fabs(value));
    const std::string_view expansion(buf, static_cast<std::size_t>(n));
    const std::size_t point = expansion.find('.');
    std::string int_part(expansion.substr(0, point));
    const std::string_view fraction = expansion.substr(point + 1);
    // Zeros in front guarantee that at least one digit is kept; without them `keep` could go
    // negative and wrap. 7.0 with ndigits -1 becomes "07", keeps "0", rounds up on the 7 to "1"
    // and is read back as 1e1, that is 10.
    if (ndigits < 0 && int_part.size() < static_cast<std::size_t>(1 - ndigits)) {
        int_part.insert(0, static_cast<std::size_t>(1 - ndigits) - int_part.size(), '0');
    }
    const std::string digits = int_part + std::string(fraction);
    // The point is gone from `digits`, so the cut lies `ndigits` places after the integer part, or
    // before its end when negative. For 1250.0 and -2 this keeps 4 - 2 = 2 digits, "12", and the
    // tie stays at 1200.
    const auto keep = static_cast<std::size_t>(static_cast<long>(int_part.size()) + ndigits);
    const std::string rounded = round_digits(digits, keep);
    // `rounded` counts units of 10^-ndigits; strtod reads it back correctly rounded.
    const int exponent = -ndigits;
    const std::string number = fmt::format("{}{}e{}", value < 0 ? "-" : "", rounded, exponent);
    const double result = json_text::decimal_to_double(number);
    // Rounding up can pass the largest double: 1.7e308 with ndigits -308 becomes 2e308.
    if (std::isinf(result)) throw InvalidInput("rounded value too large to represent");
    return result;
}

std::int64_t round_to_int(double value) {
    if (std::isnan(value)) throw InvalidInput("cannot convert float NaN to integer");
    if (std::isinf(value)) throw InvalidInput("cannot convert float infinity to integer");
    // The default rounding mode is to nearest, ties to even.
    const double rounded = std::nearbyint(value);
    // The bounds are -2^63, which fits, and 2^63, which does not. The largest int64 has no exact
    // double, hence the >= on the upper side; casting a value outside the range would be
    // undefined.
    if (rounded < -9223372036854775808.0 || rounded >= 9223372036854775808.0) {
        throw InvalidInput(fmt::format("rounded value {} is out of the 64-bit integer range",
                                       json_text::float_repr(rounded)));
    }
    return static_cast<std::int64_t>(rounded);
}

bool truthy(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded: return false;
    case Json::value_t::boolean: return value.get<bool>();
    case Json::value_t::number_integer: return value.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned: return value.get<std::uint64_t>() != 0;
    // NaN differs from 0 and so is true, as in Python; both zeros are false.
    case Json::value_t::number_float: return value.get<double>() != 0;
    case Json::value_t::string: return !value.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object: return !value.empty();
    case Json::value_t::binary: return !value.get_binary().empty();
    }
    return false;
}

bool equal(const Json& a, const Json& b) {
    // Numbers are compared before the type check, because 1, 1.0 and true have different JSON
    // types yet are equal in Python. The recursion applies the same rule to list items and object
    // values.
    if (is_number(a) && is_number(b)) return numbers_equal(a, b);
    if (a.type() != b.type()) return false;
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!equal(a[i], b[i])) return false;
        }
        return true;
    }
    if (a.is_object()) {
        // Key order does not matter. Keys are unique, so with equal sizes it is enough that every
        // key of `a` is found in `b` with an equal value.
        if (a.size() != b.size()) return false;
        for (const auto& [key, value] : a.items()) {
            const auto found = b.find(key);
            if (found == b.end() || !equal(value, *found)) return false;
        }
        return true;
    }
    return a == b;
}

// `text` without the white space int() and float() strip and without one leading sign, when
// it is all ASCII; nullopt for any other text, which takes the Unicode path.
std::optional<std::string_view> ascii_unsigned(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
    }
    while (!text.empty() && text::is_space_cp(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && text::is_space_cp(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    // Only one sign goes. "+-5" leaves "-5", which the integer reader then refuses because it does
    // not start with a digit. The returned view points into the caller's text.
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
    return text;
}

std::optional<std::int64_t> parse_int(std::string_view text) {
    // Most texts are plain ASCII, and most of those are no number at all: turned down at once.
    if (const auto s = ascii_unsigned(text)) {
        // This is only a quick refusal; a text that passes is still read in full below, starting
        // again from the original.
        if (s->empty() || !is_ascii_digit(static_cast<unsigned char>(s->front()))) return std::nullopt;
    }
    const auto cps = stripped_code_points(text);
    if (!cps || cps->empty()) return std::nullopt;
    std::size_t start = 0;
    const bool negative = (*cps)[0] == U'-';
    if ((*cps)[0] == U'-' || (*cps)[0] == U'+') start = 1;
    // The sign is cut off first, so an underscore right after it stands at the start and is
    // refused.
    const auto digits = without_underscores(cps->substr(start));
    if (!digits || digits->empty()) return std::nullopt;
    std::uint64_t magnitude = 0;
    for (char c : *digits) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto d = static_cast<std::uint64_t>(c - '0');
        // Tests for overflow before multiplying. At magnitude 1844674407370955161 a next digit 5
        // just reaches the uint64 maximum, while for a 6 the limit drops to ...160 and the text is
        // refused.
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
        magnitude = magnitude * 10 + d;
    }
    constexpr auto max_positive = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (negative) {
        if (magnitude > max_positive + 1) return std::nullopt;
        // The magnitude 2^63 is valid only with a minus sign and is returned as a constant, since
        // it has no positive int64 that could be negated.
        return magnitude == max_positive + 1 ? std::numeric_limits<std::int64_t>::min()
                                             : -static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > max_positive) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
}

std::optional<std::string> int_text(std::string_view text) {
    const auto cps = stripped_code_points(text);
    if (!cps || cps->empty()) return std::nullopt;
    const bool negative = (*cps)[0] == U'-';
    const std::size_t start = (negative || (*cps)[0] == U'+') ? 1 : 0;
    // Follows the same steps as parse_int() but keeps the digits as text, so there is no range
    // limit.
    const auto digits = without_underscores(cps->substr(start));
    if (!digits || digits->empty()) return std::nullopt;
    for (char c : *digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    const std::size_t first = digits->find_first_not_of('0');
    // All zeros give a plain "0", so "-000" does not become "-0". Otherwise leading zeros are
    // dropped: "-0_12" gives "-12".
    if (first == std::string::npos) return std::string("0");
    return (negative ? "-" : "") + digits->substr(first);
}

std::optional<double> parse_float(std::string_view text) {
    // An ASCII text starts with a digit, a point or one of the words read below, or is no number.
    if (const auto s = ascii_unsigned(text)) {
        if (s->empty()) return std::nullopt;
        const char c = s->front();
        // The words are tested after white space and sign are gone, so " -inf " gets through to
        // the full reading.
        const bool is_word = equals_ignoring_case(*s, "inf") || equals_ignoring_case(*s, "infinity") ||
                             equals_ignoring_case(*s, "nan");
        if (!is_word && !is_ascii_digit(static_cast<unsigned char>(c)) && c != '.') return std::nullopt;
    }
    const auto cps = stripped_code_points(text);
    if (!cps) return std::nullopt;
    // The sign and the point are still in the text here. An underscore beside either one is
    // refused, as in "1_.5", while "1_0.5" reads as 10.5.
    const auto ascii = without_underscores(*cps);
    if (!ascii || ascii->empty()) return std::nullopt;
    std::string_view s = *ascii;
    const bool negative = s.front() == '-';
    if (s.front() == '-' || s.front() == '+') s.remove_prefix(1);
    const double sign = negative ? -1.0 : 1.0;
    if (equals_ignoring_case(s, "inf") || equals_ignoring_case(s, "infinity")) {
        return sign * std::numeric_limits<double>::infinity();
    }
    // copysign sets the sign bit explicitly, so "-nan" yields a NaN with a negative sign.
    if (equals_ignoring_case(s, "nan")) return std::copysign(std::numeric_limits<double>::quiet_NaN(), sign);
    // digits [. digits] | . digits, then an optional exponent.
    std::size_t i = 0;
    // Moves the shared index over a run of digits and returns its length, so the caller can tell
    // an absent run from a present one.
    const auto digit_run = [&] {
        const std::size_t from = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        return i - from;
    };
    std::size_t mantissa_digits = digit_run();
    if (i < s.size() && s[i] == '.') {
        ++i;
        mantissa_digits += digit_run();
    }
    // Digits on either side of the point are enough: "1." and ".5" pass, while "." or a sign alone
    // does not.
    if (mantissa_digits == 0) return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        if (digit_run() == 0) return std::nullopt;
    }
    // The whole text must match. "0x10" stops after its first 0 and is refused here, so only plain
    // decimal notation reaches the conversion.
    if (i != s.size()) return std::nullopt;
    // The sign is applied by multiplication, which turns "-0.0" into negative zero.
    return sign * json_text::decimal_to_double(s);
}

std::string type_name(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null: return "NoneType";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "int";
    case Json::value_t::number_float: return "float";
    case Json::value_t::string: return "str";
    case Json::value_t::array: return "list";
    case Json::value_t::object: return "dict";
    // A binary value holding a big integer reports "int", in line with how repr() prints it.
    case Json::value_t::binary: return json_text::big_integer_digits(value) ? "int" : "bytes";
    case Json::value_t::discarded: break;
    }
    return "discarded";
}

}  // namespace vexlorin::pyvalue
