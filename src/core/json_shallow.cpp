/*
 * Scans a JSON text once, keeping the top-level members with their names, kinds and source text,
 * and checking the syntax of deeper values without building them. read() runs a Scanner, whose
 * document() gathers members through value(), which in turn steps over nested content with
 * skip_value(). They share the cursor's position and depth, so each step must leave the position
 * just past what it read. A syntax error is thrown as Invalid, which read() turns into nullopt.
 */
#include "core/json_shallow.hpp"

#include "core/json_grammar.hpp"
#include "core/json_text.hpp"
#include "core/utf8.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

namespace vexlorin::json_shallow {
namespace {

// Where json_text's parser would stop with an error; caught by read().
struct Invalid {};


// The bytes a string holds as they are: all but the quote, the backslash and control characters.
constexpr auto PLAIN_IN_STRING = [] {
    std::array<bool, 256> plain{};
    // Bytes from 0x80 up count as plain because document() has checked the whole text as UTF-8
    // before any string is scanned.
    for (int c = 0x20; c < 0x100; ++c) plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
    return plain;
}();

// Whether the eight bytes at `at` are all PLAIN_IN_STRING, tested together.
bool is_plain_word(const char* at) {
    constexpr std::uint64_t ONES = 0x0101010101010101ULL;
    constexpr std::uint64_t HIGHS = 0x8080808080808080ULL;
    std::uint64_t word = 0;
    // memcpy allows an unaligned address, and byte order does not matter as all eight bytes get
    // the same tests. The caller must have eight bytes left.
    std::memcpy(&word, at, sizeof word);
    // Subtracting 1 from a zero byte borrows and sets its high bit, while `~v` rules out bytes
    // that had it set already. The XORs below turn a quote or backslash into such a zero byte.
    const auto has_zero_byte = [](std::uint64_t v) { return ((v - ONES) & ~v & HIGHS) != 0; };
    // The same test with 0x20 finds smaller bytes: 0x0A wraps to 0xEA and is caught, 0x41 becomes
    // 0x21 and is not. A borrow into the next byte starts only at a real hit, so the overall
    // answer is exact.
    const bool has_control = ((word - ONES * 0x20) & ~word & HIGHS) != 0;
    return !has_control && !has_zero_byte(word ^ (ONES * '"')) && !has_zero_byte(word ^ (ONES * '\\'));
}

// Names once each, the first place kept. Small lists are searched in place.
void keep_first_of_each(std::vector<std::string>& names) {
    constexpr std::size_t HASHED_FROM = 16;
    std::size_t kept = 0;
    const auto keep = [&](std::size_t i) {
        // Until a duplicate is dropped, `i` equals `kept`, and a string must not be moved onto
        // itself.
        if (i != kept) names[kept] = std::move(names[i]);
        ++kept;
    };
    if (names.size() < HASHED_FROM) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            bool is_seen = false;
            for (std::size_t j = 0; j < kept && !is_seen; ++j) is_seen = names[j] == names[i];
            if (!is_seen) keep(i);
        }
    } else {
        std::unordered_set<std::string> seen;
        for (std::size_t i = 0; i < names.size(); ++i) {
            // insert() copies the name into the set before keep() may move it away.
            if (seen.insert(names[i]).second) keep(i);
        }
    }
    names.resize(kept);
}

Kind kind_of(const Json& scalar) {
    switch (scalar.type()) {
    case Json::value_t::boolean: return Kind::boolean;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::binary: return Kind::integer;  // beyond 64 bits
    case Json::value_t::number_float: return Kind::floating;
    case Json::value_t::string: return Kind::string;
    default: return Kind::null;
    }
}

// json_text's grammar walked without building values: the same texts pass and fail. Scalars
// and escaped names are decoded by json_text itself.
class Scanner : json_grammar::Cursor<Scanner> {
public:
    explicit Scanner(std::string_view text) : Cursor(text) {}

    Shallow document() {
        if (utf8::first_invalid(s_)) throw Invalid{};
        start_document();
        Shallow out;
        // Only a top-level object fills `members`; any other value is described by out.value
        // alone.
        if (peek() == '{') {
            const std::size_t start = pos_;
            out.value.kind = Kind::object;
            read_members(out.members);
            out.value.text = s_.substr(start, pos_ - start);
        } else {
            out.value = value();
        }
        end_document();
        return out;
    }

    // Cursor::fail() forwards here. The reason and position are dropped, since read() tells its
    // caller only that the text did not pass.
    [[noreturn]] void fail(std::string_view /*reason*/, std::size_t /*at*/) const { throw Invalid{}; }

private:
    // The inheritance is private, so Cursor needs friendship to cast itself to Scanner in its
    // fail().
    friend Cursor;

    std::string_view key() {
        return member_name([this] { return skip_string(); });
    }

    static std::string decoded(std::string_view quoted) {
        // Without an escape the text between the quotes is the name (checked UTF-8, no control
        // characters).
        if (quoted.find('\\') == std::string_view::npos) return std::string(quoted.substr(1, quoted.size() - 2));
        return json_text::loads(quoted).get<std::string>();
    }

    // A repeated name keeps its first place but takes the last value: {"a":1,"b":2,"a":3} gives a
    // = 3, then b = 2.
    void read_members(std::vector<Member>& members) {
        if (open('}')) return;
        // Up to 15 members are searched in place. The 16th puts all of them in `index`, which is
        // then kept up with each new one; an empty index therefore means the plain search.
        constexpr std::size_t INDEXED_FROM = 16;
        std::unordered_map<std::string, std::size_t> index;
        do {
            std::string name = decoded(key());
            Value member = value();
            std::optional<std::size_t> found;
            if (!index.empty()) {
                const auto it = index.find(name);
                if (it != index.end()) found = it->second;
            } else {
                for (std::size_t i = 0; i < members.size() && !found; ++i) {
                    if (members[i].name == name) found = i;
                }
            }
            if (found) {
                members[*found].value = std::move(member);
                // In a do-while loop this jumps to the condition, so the ',' or '}' after the
                // repeated member is still consumed.
                continue;
            }
            members.push_back({std::move(name), std::move(member)});
            if (!index.empty()) {
                // `name` has been moved from by now, so the key is taken from the stored member.
                index.emplace(members.back().name, members.size() - 1);
            } else if (members.size() == INDEXED_FROM) {
                for (std::size_t i = 0; i < members.size(); ++i) index.emplace(members[i].name, i);
            }
        } while (!next_or_close('}'));
    }

    // A value below the top: an object's names and an array's length, nothing deeper.
    Value value() {
        Value out;
        const std::size_t start = pos_;
        const char c = peek();
        if (c == '{') {
            out.kind = Kind::object;
            if (!open('}')) {
                do {
                    out.names.push_back(decoded(key()));
                    skip_value();
                } while (!next_or_close('}'));
                keep_first_of_each(out.names);
            }
        } else if (c == '[') {
            out.kind = Kind::array;
            if (!open(']')) {
                do {
                    skip_value();
                    // Counts direct elements only: [1,[2,3],4] has length 3.
                    ++out.length;
                } while (!next_or_close(']'));
            }
        } else {
            skip_scalar();
            const std::string_view text = s_.substr(start, pos_ - start);
            // skip_scalar() consumes at least one character or throws, so front() has something to
            // read. A string without escapes is its own value and needs no parser.
            out.scalar = text.front() == '"' && text.find('\\') == std::string_view::npos
                             ? Json(std::string(text.substr(1, text.size() - 2)))
                             : json_text::loads(text);
            out.kind = kind_of(out.scalar);
        }
        out.text = s_.substr(start, pos_ - start);
        return out;
    }

    // Any value, passed over; containers are followed with a stack of their closing brackets.
    void skip_value() {
        // The walk is over once the stack is back at this height. In {"a":[1,2]} it grows by '}'
        // and ']', the ',' leads on to 2, then both brackets close in turn. Using a stack in place
        // of recursion keeps deep nesting off the call stack.
        const std::size_t base = closers_.size();
        while (true) {
            const char c = peek();
            if (c == '{' || c == '[') {
                const char close = c == '{' ? '}' : ']';
                // An empty container is already closed by open(), so it counts as a finished value
                // and goes straight to the loop below.
                if (!open(close)) {
                    closers_.push_back(close);
                    // Takes the first member's name and ':' so that the outer loop resumes at a
                    // value; later members get the same below.
                    if (close == '}') key();
                    continue;
                }
            } else {
                skip_scalar();
            }
            // After a value: close what closes here, then on to the next element, if any.
            while (true) {
                if (closers_.size() == base) return;
                const char close = closers_.back();
                if (next_or_close(close)) {
                    closers_.pop_back();
                    continue;
                }
                if (close == '}') key();
                break;
            }
        }
    }

    void skip_scalar() {
        if (peek() == '"') {
            skip_string();
        } else if (is_number_here()) {
            skip_number();
        } else if (!word()) {
            throw Invalid{};
        }
    }

    // The string at the opening quote, quotes included.
    std::string_view skip_string() {
        const std::size_t start = pos_;
        ++pos_;
        while (true) {
            if (at_end()) throw Invalid{};
            const char c = s_[pos_];
            if (c == '"') {
                ++pos_;
                return s_.substr(start, pos_ - start);
            }
            if (PLAIN_IN_STRING[static_cast<unsigned char>(c)]) {
                ++pos_;
                // Takes eight bytes at a time while that many remain; the loop after it finishes
                // byte by byte. Twenty plain characters before the closing quote go as one, two
                // words of eight, then three.
                while (pos_ + sizeof(std::uint64_t) <= s_.size() && is_plain_word(s_.data() + pos_)) {
                    pos_ += sizeof(std::uint64_t);
                }
                while (pos_ < s_.size() && PLAIN_IN_STRING[static_cast<unsigned char>(s_[pos_])]) ++pos_;
                continue;
            }
            if (c != '\\') throw Invalid{};  // a control character
            ++pos_;
            if (at_end()) throw Invalid{};
            // The character after the backslash is consumed here, so an escaped quote does not end
            // the string.
            switch (s_[pos_++]) {
            case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
            case 'u':
                // A surrogate pair is two such escapes; either way each needs its four digits.
                if (pos_ + 4 > s_.size()) throw Invalid{};
                for (std::size_t i = 0; i < 4; ++i) {
                    if (json_grammar::hex_value(s_[pos_ + i]) < 0) throw Invalid{};
                }
                pos_ += 4;
                break;
            default: throw Invalid{};
            }
        }
    }

    std::vector<char> closers_;
};

}  // namespace

std::optional<Shallow> read(std::string_view text) {
    try {
        return Scanner(text).document();
    } catch (const Invalid&) {
        return std::nullopt;
    }
}

const Member* find(const Shallow& shallow, std::string_view name) {
    // read_members() has merged repeated names, so the first hit is the only one. The pointer
    // refers into `shallow` and is valid only while its members stay in place.
    for (const Member& member : shallow.members) {
        if (member.name == name) return &member;
    }
    return nullptr;
}

}  // namespace vexlorin::json_shallow
