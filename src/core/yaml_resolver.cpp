/*
 * Decides which YAML 1.1 type a plain scalar has, and turns the text of an integer, float or
 * boolean into its value. resolve_plain filters by the first character and then tries anchored
 * patterns in a fixed order. The construct functions do not consult it: they parse the text
 * themselves and throw InvalidInput for what they cannot read. Integers are built up in Decimal,
 * which has no size limit, and to_json then picks the JSON form that holds them.
 */
#include "core/yaml_resolver.hpp"

#include "core/errors.hpp"
#include "core/json_text.hpp"
#include "core/regex.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace vexlorin::yaml_resolver {
namespace {

// PyYAML's implicit resolver patterns, verbatim (re.X).
const regex::Regex& bool_pattern() {
    static const regex::Regex re(R"(^(?:yes|Yes|YES|no|No|NO
                    |true|True|TRUE|false|False|FALSE
                    |on|On|ON|off|Off|OFF)$)",
                                 regex::VERBOSE);
    return re;
}

const regex::Regex& float_pattern() {
    // A dot is required in every form and an exponent needs its sign: 1.5e+3 is a float, while
    // 1.5e3 and 1e+3 fit neither this pattern nor the integer one and stay strings.
    static const regex::Regex re(R"(^(?:[-+]?(?:[0-9][0-9_]*)\.[0-9_]*(?:[eE][-+][0-9]+)?
                    |\.[0-9][0-9_]*(?:[eE][-+][0-9]+)?
                    |[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+\.[0-9_]*
                    |[-+]?\.(?:inf|Inf|INF)
                    |\.(?:nan|NaN|NAN))$)",
                                 regex::VERBOSE);
    return re;
}

const regex::Regex& int_pattern() {
    // A leading zero means octal, so 010 is an integer but 08 matches no row and stays a string.
    // The last row is base 60, as in 1:30.
    static const regex::Regex re(R"(^(?:[-+]?0b[0-1_]+
                    |[-+]?0[0-7_]+
                    |[-+]?(?:0|[1-9][0-9_]*)
                    |[-+]?0x[0-9a-fA-F_]+
                    |[-+]?[1-9][0-9_]*(?::[0-5]?[0-9])+)$)",
                                 regex::VERBOSE);
    return re;
}

const regex::Regex& null_pattern() {
    static const regex::Regex re(R"(^(?: ~
                    |null|Null|NULL
                    | )$)",
                                 regex::VERBOSE);
    return re;
}

const regex::Regex& timestamp_pattern() {
    // A date alone needs two-digit months and days, while before a time one digit is enough:
    // 2024-01-02 is a timestamp, 2024-1-2 a string.
    static const regex::Regex re(R"(^(?:[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]
                    |[0-9][0-9][0-9][0-9] -[0-9][0-9]? -[0-9][0-9]?
                     (?:[Tt]|[ \t]+)[0-9][0-9]?
                     :[0-9][0-9] :[0-9][0-9] (?:\.[0-9]*)?
                     (?:[ \t]*(?:Z|[-+][0-9][0-9]?(?::[0-9][0-9])?))?)$)",
                                 regex::VERBOSE);
    return re;
}

bool one_of(char c, std::string_view set) { return set.find(c) != std::string_view::npos; }

std::string without_underscores(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c != '_') out += c;
    }
    return out;
}

// The parts are views into the caller's text, which must outlive them. An ending colon yields a
// last empty part, which the number parsers reject.
std::vector<std::string_view> split_colons(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t colon = text.find(':', start);
        parts.push_back(text.substr(start, colon - start));
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    return parts;
}

// Arbitrary-size non-negative integer as decimal digits, most significant first.
struct Decimal {
    // Kept without leading zeros and never empty, so zero is the single digit 0.
    std::string digits = "0";

    // Replaces the number by number * factor + addend, working from the last digit. 25 with factor
    // 16 and addend 10: 5*16+10 = 90 leaves 0 and carries 9, 2*16+9 = 41 leaves 1 and carries 4,
    // giving 410.
    void multiply_add(unsigned factor, unsigned addend) {
        unsigned carry = addend;
        for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
            const unsigned v = static_cast<unsigned>(*it - '0') * factor + carry;
            *it = static_cast<char>('0' + v % 10);
            carry = v / 10;
        }
        while (carry > 0) {
            digits.insert(digits.begin(), static_cast<char>('0' + carry % 10));
            carry /= 10;
        }
        // Factor 0 with addend 0 turns each digit into 0; one of them has to stay so that the
        // number is not left empty.
        const std::size_t nonzero = digits.find_first_not_of('0');
        digits.erase(0, nonzero == std::string::npos ? digits.size() - 1 : nonzero);
    }

    void add(const Decimal& other) {
        std::string a = digits;
        std::string b = other.digits;
        // The shorter number is padded with zeros on the left so that one index serves both: 95 +
        // 7 becomes 95 + 07.
        if (a.size() < b.size()) std::swap(a, b);
        b.insert(0, a.size() - b.size(), '0');
        unsigned carry = 0;
        for (std::size_t i = a.size(); i-- > 0;) {
            const unsigned v = static_cast<unsigned>(a[i] - '0') + static_cast<unsigned>(b[i] - '0') + carry;
            a[i] = static_cast<char>('0' + v % 10);
            carry = v / 10;
        }
        if (carry > 0) a.insert(a.begin(), '1');
        digits = a;
    }
};

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
}

// Python int(digits, base) for a sign-free digit string.
Decimal parse_digits(std::string_view digits, unsigned base) {
    // Empty digits are refused as well: 0x_ loses its underscore in construct_int and arrives here
    // with nothing after the prefix.
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(),
                     [&](char c) { return digit_value(c) < static_cast<int>(base); })) {
        throw InvalidInput(fmt::format("invalid literal for int() with base {}: '{}'", base, digits));
    }
    Decimal out;
    for (char c : digits) out.multiply_add(base, static_cast<unsigned>(digit_value(c)));
    return out;
}

Json to_json(const Decimal& magnitude, bool negative) {
    const std::string& d = magnitude.digits;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(d.data(), d.data() + d.size(), value);
    // Fails when the digits exceed 64 unsigned bits; such numbers fall through to big_integer
    // below, as do negative ones under -2^63.
    if (ec == std::errc() && end == d.data() + d.size()) {
        constexpr auto max_int = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        if (!negative && value <= max_int) return Json(static_cast<std::int64_t>(value));
        if (!negative) return Json(value);
        if (value <= max_int + 1) {
            // 2^63 has no positive signed form, so the smallest value is named outright instead of
            // being cast and negated.
            return Json(value == max_int + 1 ? std::numeric_limits<std::int64_t>::min()
                                             : -static_cast<std::int64_t>(value));
        }
    }
    return json_text::big_integer((negative && d != "0" ? "-" : "") + d);
}

double parse_double(std::string_view text) {
    double value = 0;
    // On a range error the end position is still set past the number, so trailing characters are
    // noticed in that case too.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || end != text.data() + text.size() ||
        (ec != std::errc() && ec != std::errc::result_out_of_range)) {
        throw InvalidInput(fmt::format("could not convert string to float: '{}'", text));
    }
    if (ec == std::errc::result_out_of_range) {
        // from_chars leaves the value untouched on range errors; Python rounds to 0 or inf.
        const bool tiny = text.find_first_of("eE") != std::string_view::npos &&
                          text[text.find_first_of("eE") + 1] == '-';
        return tiny ? 0.0 : std::numeric_limits<double>::infinity();
    }
    return value;
}

}  // namespace

// The first matching test wins. Each character set must contain every character its pattern can
// start with, or valid text would never reach the pattern.
Tag resolve_plain(std::string_view text) {
    if (text.empty()) return Tag::null;
    const char first = text.front();
    // Resolvers are tried in PyYAML's registration order, filtered by the first character.
    if (one_of(first, "yYnNtTfFoO") && bool_pattern().matches(text)) return Tag::boolean;
    if (one_of(first, "-+0123456789.") && float_pattern().matches(text)) return Tag::floating;
    if (one_of(first, "-+0123456789") && int_pattern().matches(text)) return Tag::integer;
    if (first == '<' && text == "<<") return Tag::merge;
    if (one_of(first, "~nN") && null_pattern().matches(text)) return Tag::null;
    if (one_of(first, "0123456789") && timestamp_pattern().matches(text)) return Tag::timestamp;
    if (first == '=' && text == "=") return Tag::value;
    return Tag::str;
}

Json construct_int(std::string_view text) {
    std::string value = without_underscores(text);
    bool negative = false;
    if (!value.empty() && value[0] == '-') negative = true;
    if (!value.empty() && (value[0] == '+' || value[0] == '-')) value.erase(0, 1);
    std::string_view v = value;
    if (v == "0") return Json(0);
    if (v.starts_with("0b")) return to_json(parse_digits(v.substr(2), 2), negative);
    if (v.starts_with("0x")) return to_json(parse_digits(v.substr(2), 16), negative);
    // 010 becomes 8. 09 can arrive under an explicit tag and throws, 9 being no octal digit.
    if (!v.empty() && v[0] == '0') return to_json(parse_digits(v, 8), negative);
    if (v.find(':') != std::string_view::npos) {
        auto parts = split_colons(v);
        // The last part counts units, so the parts are taken from the end: 1:30:05 is 5*1 + 30*60
        // + 1*3600 = 5405. Decimal is used because the first part may have any length.
        std::reverse(parts.begin(), parts.end());
        Decimal total;
        Decimal base;
        base.digits = "1";
        for (std::string_view part : parts) {
            Decimal term = parse_digits(part, 10);
            // term * base, by repeated digit multiplication of base's digits
            Decimal product;
            // For 30 * 60 the digit 6 gives 0*10 + 180, then the digit 0 gives 180*10 + 0 = 1800.
            for (char c : base.digits) {
                product.multiply_add(10, 0);
                Decimal partial = term;
                partial.multiply_add(static_cast<unsigned>(c - '0'), 0);
                product.add(partial);
            }
            total.add(product);
            base.multiply_add(60, 0);
        }
        return to_json(total, negative);
    }
    return to_json(parse_digits(v, 10), negative);
}

double construct_float(std::string_view text) {
    std::string value = without_underscores(text);
    std::transform(value.begin(), value.end(), value.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    // Kept as a factor so that -0.0 keeps its sign and a colon form is negated as a whole.
    double sign = 1.0;
    if (!value.empty() && value[0] == '-') sign = -1.0;
    if (!value.empty() && (value[0] == '+' || value[0] == '-')) value.erase(0, 1);
    if (value == ".inf") return sign * std::numeric_limits<double>::infinity();
    if (value == ".nan") return std::numeric_limits<double>::quiet_NaN();
    if (value.find(':') != std::string::npos) {
        auto parts = split_colons(value);
        std::reverse(parts.begin(), parts.end());
        double base = 1.0;
        double total = 0.0;
        for (std::string_view part : parts) {
            total += parse_double(part) * base;
            base *= 60.0;
        }
        return sign * total;
    }
    return sign * parse_double(value);
}

bool construct_bool(std::string_view text) {
    // Lowercasing accepts more than the pattern does: yEs is true here, though resolve_plain calls
    // it a string.
    std::string value(text);
    std::transform(value.begin(), value.end(), value.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    if (value == "yes" || value == "true" || value == "on") return true;
    if (value == "no" || value == "false" || value == "off") return false;
    throw InvalidInput(fmt::format("invalid boolean value '{}'", text));
}

}  // namespace vexlorin::yaml_resolver
