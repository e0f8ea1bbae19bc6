/*
 * Reads and writes JSON the way Python's json module does, on nlohmann values. Writing runs from
 * the dumps functions into a Dumper, which recurses through value, array and object and appends to
 * one output string. Reading runs from loads into a Parser, which checks the UTF-8 of the whole
 * text first, then descends recursively, moving the shared position pos_ past what it has read;
 * fail reports bad input by throwing InvalidInput. Integers that fit neither 64-bit type travel
 * between the two halves as tagged binary values, which big_integer makes and big_integer_digits
 * recognises.
 */
#include "core/json_text.hpp"

#include "core/errors.hpp"
#include "core/json_grammar.hpp"
#include "core/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <locale.h>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <unordered_map>
#include <vector>

namespace vexlorin::json_text {
namespace {

constexpr char HEX_DIGITS[] = "0123456789abcdef";
// Marks a binary value as an integer beyond 64 bits (its bytes are the decimal digits); the
// database's BLOB cells carry no subtype.
constexpr std::uint64_t BIG_INTEGER_SUBTYPE = 0x6269676e;  // "bign"

// Writes exactly four digits, highest first, by shifting 12, 8, 4 and 0 bits. Bits above the low
// 16 would be lost, so a larger code point must be split into surrogates beforehand.
void append_u_escape(std::string& out, unsigned value) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += HEX_DIGITS[(value >> shift) & 0xF];
}

// The ASCII characters written as they are in both modes, so copied in runs.
constexpr auto PLAIN_ASCII = [] {
    std::array<bool, 256> plain{};
    // The loop stops before 0x7F because that character is escaped in one mode and copied in the
    // other, so it has to reach the switch in dump_string.
    for (int c = 0x20; c < 0x7F; ++c) plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
    return plain;
}();

// Python's encode_basestring(_ascii). Invalid UTF-8 comes out as U+FFFD, as errors="replace" reads it.
void dump_string(std::string& out, std::string_view s, bool ensure_ascii) {
    out += '"';
    std::size_t pos = 0;
    while (pos < s.size()) {
        const auto c = static_cast<unsigned char>(s[pos]);
        if (PLAIN_ASCII[c]) {
            std::size_t end = pos + 1;
            while (end < s.size() && PLAIN_ASCII[static_cast<unsigned char>(s[end])]) ++end;
            out.append(s.substr(pos, end - pos));
            pos = end;
            continue;
        }
        if (c < 0x80) {
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (c < 0x20 || (ensure_ascii && c == 0x7F)) {
                    append_u_escape(out, c);
                } else {
                    out += static_cast<char>(c);
                }
            }
            ++pos;
            continue;
        }
        const auto [value, size, valid] = utf8::decode_lossy_at(s, pos);
        if (!ensure_ascii) {
            if (valid) {
                out.append(s.substr(pos, size));
            } else {
                utf8::append(out, value);
            }
        } else if (value >= 0x10000) {
            // Splits the 20 bits above 0x10000 into two halves of ten. For U+1F600, v is 0xF600,
            // so the high half is 0xD800 + 0x3D = 0xD83D and the low half is 0xDC00 + 0x200 =
            // 0xDE00.
            const char32_t v = value - 0x10000;
            append_u_escape(out, 0xD800 + (v >> 10));
            append_u_escape(out, 0xDC00 + (v & 0x3FF));
        } else {
            append_u_escape(out, value);
        }
        pos += size;
    }
    out += '"';
}

// Holds the settings of one dumps call while the recursion runs. The options are kept by
// reference, so they must outlive the Dumper; the item separator is a copy because indenting
// replaces the default ", " with ",", which avoids a trailing space before each line break.
class Dumper {
public:
    explicit Dumper(const DumpOptions& options)
        : options_(options),
          item_separator_(options.indent >= 0 && options.item_separator == ", "
                              ? std::string(",")
                              : options.item_separator) {}

    // Appends v to out and recurses for containers. The level is the depth v itself sits at, 0 for
    // the document, and matters only for indentation. An exception leaves out partly written.
    void value(std::string& out, const Json& v, int level) const {
        switch (v.type()) {
        case Json::value_t::null: out += "null"; return;
        case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return;
        case Json::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); return;
        case Json::value_t::number_unsigned:
            out += std::to_string(v.get<std::uint64_t>());
            return;
        case Json::value_t::number_float: number(out, v.get<double>()); return;
        case Json::value_t::string:
            dump_string(out, v.get_ref<const std::string&>(), options_.ensure_ascii);
            return;
        case Json::value_t::array: array(out, v, level); return;
        case Json::value_t::object: object(out, v, level); return;
        case Json::value_t::binary:
            // The digits go out bare, without quotes, so they read back as a number. Binary values
            // without the big integer tag have no JSON form and are refused.
            if (const auto digits = big_integer_digits(v)) {
                out += *digits;
                return;
            }
            throw InvalidInput("Object of type bytes is not JSON serializable");
        case Json::value_t::discarded: break;
        }
        throw InvalidInput("Object of type discarded is not JSON serializable");
    }

private:
    void number(std::string& out, double d) const {
        if (std::isfinite(d)) {
            out += float_repr(d);
            return;
        }
        if (!options_.allow_nan) throw InvalidInput("Out of range float values are not JSON compliant");
        // float_repr spells these "nan" and "inf", which are not the words Python's json writes,
        // so they are handled before it is called.
        out += std::isnan(d) ? "NaN" : (d > 0 ? "Infinity" : "-Infinity");
    }

    void newline(std::string& out, int level) const {
        // A negative indent means one-line output and adds nothing, while an indent of 0 still
        // breaks the line but adds no spaces. With indent 2, level 3 gives six spaces.
        if (options_.indent < 0) return;
        out += '\n';
        out.append(static_cast<std::size_t>(options_.indent) * static_cast<std::size_t>(level), ' ');
    }

    void array(std::string& out, const Json& v, int level) const {
        // An empty array stays "[]" even when indenting; without this return the two newline calls
        // would split the brackets over two lines.
        if (v.empty()) {
            out += "[]";
            return;
        }
        out += '[';
        newline(out, level + 1);
        bool first = true;
        for (const auto& item : v) {
            if (!first) {
                out += item_separator_;
                newline(out, level + 1);
            }
            first = false;
            value(out, item, level + 1);
        }
        // Back at the array's own level, so the closing bracket lines up with the line that opened
        // it.
        newline(out, level);
        out += ']';
    }

    void object(std::string& out, const Json& v, int level) const {
        if (v.empty()) {
            out += "{}";
            return;
        }
        const auto& members = v.get_ref<const Json::object_t&>();
        out += '{';
        newline(out, level + 1);
        bool first = true;
        // Shared by the sorted and unsorted loops below. It captures first by reference, so the
        // separator is skipped before the first member written, whichever order is used.
        const auto member_text = [&](const Json::object_t::value_type& member) {
            if (!first) {
                out += item_separator_;
                newline(out, level + 1);
            }
            first = false;
            dump_string(out, member.first, options_.ensure_ascii);
            out += options_.key_separator;
            value(out, member.second, level + 1);
        };
        if (options_.sort_keys) {
            // Sorts pointers rather than members, which leaves the const value untouched and
            // copies no subtrees.
            std::vector<const Json::object_t::value_type*> order;
            order.reserve(members.size());
            for (const auto& member : members) order.push_back(&member);
            // UTF-8 byte order is code point order, which is how Python sorts str keys.
            std::stable_sort(order.begin(), order.end(),
                             [](const auto* a, const auto* b) { return a->first < b->first; });
            for (const auto* member : order) member_text(*member);
        } else {
            for (const auto& member : members) member_text(member);
        }
        newline(out, level);
        out += '}';
    }

    const DumpOptions& options_;
    std::string item_separator_;
};

using json_grammar::hex_value;

// json.loads' scanner over UTF-8 text; positions in messages count code points like Python.
class Parser : json_grammar::Cursor<Parser> {
public:
    explicit Parser(std::string_view text) : Cursor(text) {}

    Json document() {
        // Must come before any parsing: string() copies runs of raw bytes into its result without
        // checking their encoding.
        if (const auto bad = utf8::first_invalid(s_)) fail("invalid UTF-8", *bad);
        start_document();
        Json result = value();
        end_document();
        return result;
    }

    // Turns a byte offset into a line and column, both from 1, by walking the text from its start.
    // Continuation bytes (10xxxxxx) do not advance the column: in {"é":x} the x is at byte offset
    // 6 but in column 6, since é takes two bytes. It never returns, so callers need no return
    // after it.
    [[noreturn]] void fail(std::string_view reason, std::size_t at) const {
        std::size_t line = 1;
        std::size_t column = 1;
        for (std::size_t i = 0; i < at && i < s_.size(); ++i) {
            const auto c = static_cast<unsigned char>(s_[i]);
            if (c == '\n') {
                ++line;
                column = 1;
            } else if ((c & 0xC0) != 0x80) {
                ++column;
            }
        }
        throw InvalidInput(fmt::format("Invalid JSON: {} at line {} column {}", reason, line, column));
    }

private:
    // Parser inherits from Cursor privately, so the base needs friendship to cast itself down to
    // Parser or use its private members.
    friend Cursor;

    Json value() {
        const char c = peek();
        if (c == '"') return Json(string());
        if (c == '{') return object();
        if (c == '[') return array();
        if (is_number_here()) return number();
        // json_grammar::WORDS in order, then "-Infinity".
        static const std::array<Json, json_grammar::WORDS.size() + 1> word_values = {
            Json(nullptr), Json(true), Json(false), Json(std::numeric_limits<double>::quiet_NaN()),
            Json(std::numeric_limits<double>::infinity()), Json(-std::numeric_limits<double>::infinity())};
        // The index from word() selects the value, so the table must keep the order of the words.
        // A word added to WORDS needs its entry at the same index, otherwise later entries shift.
        if (const auto w = word()) return word_values[*w];
        fail("Expecting value", pos_);
    }

    Json array() {
        Json result = Json::array();
        // An array that closes at once returns here, so the loop below can demand a value first.
        // That is also why a comma must be followed by another item.
        if (open(']')) return result;
        do {
            result.push_back(value());
        } while (!next_or_close(']'));
        return result;
    }

    Json object() {
        Json result = Json::object();
        if (open('}')) return result;
        // ordered_map is a vector underneath; `index` rules out duplicates, so append directly.
        auto& members = static_cast<std::vector<Json::object_t::value_type>&>(
            result.get_ref<Json::object_t&>());
        // Room for a few members up front: most objects are small, and growing one member at a
        // time costs a reallocation at the second and third.
        members.reserve(4);
        // Python's dict: a repeated key keeps its first position and takes the last value. The
        // members of a small object are searched in place; a large one gets an index.
        constexpr std::size_t INDEXED_FROM = 16;
        // Either empty or complete: it stays empty while the object is small, and from then on
        // holds each member's name. It stores positions, not pointers, because members may
        // reallocate as it grows.
        std::unordered_map<std::string, std::size_t> index;
        const auto position_of = [&](const std::string& key) -> std::optional<std::size_t> {
            if (!index.empty()) {
                const auto found = index.find(key);
                return found == index.end() ? std::nullopt : std::optional(found->second);
            }
            for (std::size_t i = 0; i < members.size(); ++i) {
                if (members[i].first == key) return i;
            }
            return std::nullopt;
        };
        do {
            std::string key = member_name([this] { return string(); });
            Json member = value();
            if (const auto found = position_of(key)) {
                // A repeat replaces the value in place: {"a":1,"b":2,"a":3} gives a = 3, then b =
                // 2.
                members[*found].second = std::move(member);
                // In a do-while loop, continue jumps to the condition, so next_or_close still
                // consumes the comma or closing brace after a repeated member.
                continue;
            }
            members.emplace_back(std::move(key), std::move(member));
            if (!index.empty()) {
                // Takes the name from the stored member because key has been moved from by now.
                index.emplace(members.back().first, members.size() - 1);
            } else if (members.size() == INDEXED_FROM) {
                // Runs once, when the sixteenth distinct member arrives, and indexes the earlier
                // ones too. Leaving any out would let a later repeat of that name be appended as a
                // duplicate.
                for (std::size_t i = 0; i < members.size(); ++i) index.emplace(members[i].first, i);
            }
        } while (!next_or_close('}'));
        return result;
    }

    // Reads the four hex digits after "\\u"; errors point at the 'u' as Python's do.
    unsigned hex4() {
        const std::size_t escape_at = pos_ - 1;
        // The length is checked before any digit is read, as the view may end right after the
        // escape. On success pos_ ends up just past the four digits.
        if (pos_ + 4 > s_.size()) fail("Invalid \\uXXXX escape", escape_at);
        unsigned v = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            const int h = hex_value(s_[pos_ + i]);
            if (h < 0) fail("Invalid \\uXXXX escape", escape_at);
            v = (v << 4) | static_cast<unsigned>(h);
        }
        pos_ += 4;
        return v;
    }

    // Expects pos_ on the opening quote and leaves it after the closing one, returning the decoded
    // text. An unterminated string is reported at its opening quote, not at the end of the text.
    std::string string() {
        const std::size_t start = pos_;
        ++pos_;
        std::string out;
        while (true) {
            if (at_end()) fail("Unterminated string starting at", start);
            const char c = s_[pos_];
            if (c == '"') {
                ++pos_;
                return out;
            }
            if (static_cast<unsigned char>(c) < 0x20) fail("Invalid control character", pos_);
            if (c != '\\') {
                const std::size_t run = pos_;
                // Copies ordinary characters in one run up to a quote, backslash or control
                // character. The first one has already passed these tests, so the run is never
                // empty and the outer loop always advances.
                while (!at_end() && s_[pos_] != '"' && s_[pos_] != '\\' &&
                       static_cast<unsigned char>(s_[pos_]) >= 0x20) {
                    ++pos_;
                }
                out.append(s_.substr(run, pos_ - run));
                continue;
            }
            const std::size_t escape_at = pos_;
            ++pos_;
            if (at_end()) fail("Unterminated string starting at", start);
            const char e = s_[pos_++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                char32_t cp = hex4();
                if (cp >= 0xD800 && cp <= 0xDBFF && starts_with("\\u")) {
                    const std::size_t saved = pos_;
                    pos_ += 2;
                    const unsigned low = hex4();
                    if (low >= 0xDC00 && low <= 0xDFFF) {
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    } else {
                        pos_ = saved;
                    }
                }
                // A lone surrogate has no UTF-8 form; it becomes U+FFFD.
                if (cp >= 0xD800 && cp <= 0xDFFF) cp = U'\uFFFD';
                utf8::append(out, cp);
                break;
            }
            default: fail("Invalid \\escape", escape_at);
            }
        }
    }

    Json number() {
        const std::size_t start = pos_;
        const bool is_float = skip_number();
        const std::string_view text = s_.substr(start, pos_ - start);
        const char* first = text.data();
        const char* last = text.data() + text.size();
        if (!is_float) {
            // Signed is tried first, so the unsigned type appears only above the signed maximum:
            // 9223372036854775808 is unsigned and 18446744073709551616 becomes a big integer. A
            // negative number below the signed range also ends there, because the unsigned
            // from_chars takes no minus sign.
            std::int64_t i = 0;
            if (std::from_chars(first, last, i).ec == std::errc()) return Json(i);
            std::uint64_t u = 0;
            if (std::from_chars(first, last, u).ec == std::errc()) return Json(u);
            // Beyond 64 bits: keep the digits rather than round them.
            return big_integer(text);
        }
        return Json(decimal_to_double(text));
    }

};

}  // namespace

std::string dumps(const Json& value, const DumpOptions& options) {
    std::string out;
    // Room for a typical small document, saving the first few regrowths.
    if (value.is_structured() && !value.empty()) out.reserve(128);
    Dumper(options).value(out, value, 0);
    return out;
}

std::string dumps_pretty(const Json& value) {
    DumpOptions options;
    options.indent = 2;
    options.ensure_ascii = false;
    return dumps(value, options);
}

std::string dumps_line(const Json& value) {
    DumpOptions options;
    options.ensure_ascii = false;
    return dumps(value, options);
}

std::string dumps_ascii(const Json& value) { return dumps(value, DumpOptions{}); }

Json loads(std::string_view text) { return Parser(text).document(); }

std::optional<Json> try_loads(std::string_view text) {
    try {
        // Only InvalidInput turns into nullopt; other exceptions, such as a failed allocation,
        // still reach the caller.
        return loads(text);
    } catch (const InvalidInput&) {
        return std::nullopt;
    }
}

// Returns a reference, either into mapping or to a shared static null, so the result must not
// outlive mapping. An absent key and a member that is null look the same to the caller.
const Json& get(const Json& mapping, std::string_view key) {
    static const Json missing = nullptr;
    if (!mapping.is_object()) return missing;
    const auto found = mapping.find(key);
    return found == mapping.end() ? missing : *found;
}

// The digits are stored unchecked and later written bare by dumps, so the caller must pass valid
// integer text.
Json big_integer(std::string_view digits) {
    return Json::binary(std::vector<std::uint8_t>(digits.begin(), digits.end()), BIG_INTEGER_SUBTYPE);
}

std::optional<std::string> big_integer_digits(const Json& value) {
    if (!value.is_binary()) return std::nullopt;
    const auto& bytes = value.get_binary();
    // The tag separates big integers from other binary values, whose bytes must not be taken for
    // digits.
    if (!bytes.has_subtype() || bytes.subtype() != BIG_INTEGER_SUBTYPE) return std::nullopt;
    return std::string(bytes.begin(), bytes.end());
}

double decimal_to_double(std::string_view text) {
    // strtod_l in the C locale: correctly rounded, and overflow / underflow give +-inf / +-0.0.
    static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", locale_t{});
    // strtod_l needs a terminating null, which a view into a larger text does not have.
    const std::string copy(text);
    return ::strtod_l(copy.c_str(), nullptr, c_locale);
}

std::string float_repr(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    // Negative zero compares equal to zero, so only the sign bit can tell them apart.
    if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
    // Shortest round-trip digits, then Python's layout: exponent form when the decimal point
    // would fall more than 16 places right or 4 places left of the first digit.
    char buf[64];
    // Without a precision, to_chars gives the fewest digits that read back as the same double: at
    // most 17, so sign, point and exponent fit easily in the buffer.
    const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const std::string_view sci(buf, static_cast<std::size_t>(result.ptr - buf));
    const std::size_t e = sci.find('e');
    std::string_view mantissa = sci.substr(0, e);
    const int exponent = std::stoi(std::string(sci.substr(e + 1)));
    std::string out;
    if (mantissa.front() == '-') {
        out += '-';
        mantissa.remove_prefix(1);
    }
    std::string digits;
    for (char c : mantissa) {
        if (c != '.') digits += c;
    }
    // The position of the decimal point counted from the first digit: 123.45 is 1.2345e+02, so the
    // digits are 12345 and decpt is 3.
    const int decpt = exponent + 1;
    const int ndigits = static_cast<int>(digits.size());
    if (decpt <= -4 || decpt > 16) {
        out += digits[0];
        if (ndigits > 1) {
            out += '.';
            out.append(digits, 1);
        }
        // The exponent has at least two digits, so 0.00001 (decpt -4) becomes "1e-05" and 1e16
        // (decpt 17) becomes "1e+16".
        out += fmt::format("e{}{:02d}", exponent < 0 ? '-' : '+', std::abs(exponent));
    } else if (decpt <= 0) {
        out += "0.";
        // Zeros fill the gap after the point: 0.0001 has decpt -3, giving "0." + "000" + "1".
        out.append(static_cast<std::size_t>(-decpt), '0');
        out += digits;
    } else if (decpt >= ndigits) {
        out += digits;
        // Whole numbers are padded up to the point and keep ".0", which marks them as floats: 100
        // has the single digit 1 and decpt 3, giving "100.0".
        out.append(static_cast<std::size_t>(decpt - ndigits), '0');
        out += ".0";
    } else {
        out.append(digits, 0, static_cast<std::size_t>(decpt));
        out += '.';
        out.append(digits, static_cast<std::size_t>(decpt));
    }
    return out;
}

}  // namespace vexlorin::json_text
