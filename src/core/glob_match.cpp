/*
 * Matches names against shell-style patterns: both are decoded to UTF-32, the pattern is compiled
 * to a list of tokens, and match() walks the two together. Each token other than a star takes one
 * character, so `?` and a bracket set stand for a code point and not a byte. Compiled patterns are
 * not kept; each call builds its own.
 */
#include "core/glob_match.hpp"

#include "core/text.hpp"

#include <vector>

namespace vexlorin::glob_match {
namespace {

// One bracket-expression member: a single character when lo == hi.
struct Range {
    char32_t lo;
    char32_t hi;
};

struct Token {
    enum class Kind { star, any, literal, set, never };
    Kind kind;
    char32_t ch = 0;
    bool negated = false;
    std::vector<Range> ranges;

    explicit Token(Kind k, char32_t c = 0) : kind(k), ch(c) {}

    bool matches(char32_t c) const {
        switch (kind) {
            case Kind::any: return true;
            case Kind::literal: return c == ch;
            case Kind::set: {
                bool in = false;
                for (const auto& r : ranges)
                    if (r.lo <= c && c <= r.hi) in = true;
                return in != negated;
            }
            // match() deals with stars before asking, so this answers for `never`, which refuses
            // every character.
            default: return false;
        }
    }
};

// A set member of the class text: `range_dash` marks a '-' that joins two members.
struct ClassChar {
    char32_t ch;
    bool range_dash;
};

// The body of "[...]" (between '[' and ']'), read the way fnmatch.translate builds its
// character class: '-' inside a chunk is literal, empty ranges are dropped.
Token make_set(const std::u32string& pat, std::size_t i, std::size_t j) {
    std::u32string stuff = pat.substr(i, j - i);
    std::vector<ClassChar> chars;
    if (stuff.find(U'-') == std::u32string::npos) {
        for (char32_t c : stuff) chars.push_back({c, false});
    } else {
        std::vector<std::u32string> chunks;
        // The search for a joining '-' begins after the first member, and after a leading '!', so
        // a '-' in first place stays literal.
        std::size_t k = pat[i] == U'!' ? i + 2 : i + 1;
        for (;;) {
            k = k < j ? pat.find(U'-', k) : std::u32string::npos;
            if (k == std::u32string::npos || k >= j) break;
            chunks.push_back(pat.substr(i, k - i));
            i = k + 1;
            // Jumps over the range's end and the character after it, since a finished range cannot
            // start another. "[a-c-e]" gives the chunks "a" and "c-e": the range a to c, then '-'
            // and 'e' as themselves.
            k = k + 3;
        }
        std::u32string chunk = pat.substr(i, j - i);
        // Nothing follows the last '-', as in "[a-]", so it joins no range and goes back on the
        // previous chunk as a literal.
        if (!chunk.empty())
            chunks.push_back(chunk);
        else
            chunks.back() += U'-';
        for (std::size_t m = chunks.size() - 1; m > 0; --m) {
            // A reversed range loses both its ends and the chunks merge: "[xz-ay]" has "xz" and
            // "ay", which become "xy". Going from the back keeps the indices of pairs still to be
            // checked valid after an erase.
            if (chunks[m - 1].back() > chunks[m].front()) {
                chunks[m - 1] = chunks[m - 1].substr(0, chunks[m - 1].size() - 1) +
                                chunks[m].substr(1);
                chunks.erase(chunks.begin() + static_cast<std::ptrdiff_t>(m));
            }
        }
        for (std::size_t m = 0; m < chunks.size(); ++m) {
            if (m > 0) chars.push_back({U'-', true});
            for (char32_t c : chunks[m]) chars.push_back({c, false});
        }
    }

    Token t(Token::Kind::set);
    // Only reversed ranges were given, as in "[z-a]", so no character can match.
    if (chars.empty()) {
        t.kind = Token::Kind::never;
        return t;
    }
    // A lone '!' is left, as from "[!z-a]": excluding nothing admits every character.
    if (chars.size() == 1 && chars[0].ch == U'!' && !chars[0].range_dash) {
        t.kind = Token::Kind::any;
        return t;
    }
    std::size_t p = 0;
    if (chars[0].ch == U'!' && !chars[0].range_dash) {
        t.negated = true;
        p = 1;
    }
    // Class syntax of the regex engine: "a-b" is a range, any other '-' is literal.
    while (p < chars.size()) {
        if (p + 2 < chars.size() && chars[p + 1].range_dash) {
            t.ranges.push_back({chars[p].ch, chars[p + 2].ch});
            p += 3;
        } else {
            t.ranges.push_back({chars[p].ch, chars[p].ch});
            ++p;
        }
    }
    return t;
}

std::vector<Token> compile(const std::u32string& pat) {
    std::vector<Token> tokens;
    std::size_t i = 0;
    const std::size_t n = pat.size();
    while (i < n) {
        char32_t c = pat[i++];
        if (c == U'*') {
            if (tokens.empty() || tokens.back().kind != Token::Kind::star)
                tokens.emplace_back(Token::Kind::star);
        } else if (c == U'?') {
            tokens.emplace_back(Token::Kind::any);
        } else if (c == U'[') {
            std::size_t j = i;
            // A ']' directly after "[" or "[!" is a member and not the end, so "[]]" matches ']'.
            if (j < n && pat[j] == U'!') ++j;
            if (j < n && pat[j] == U']') ++j;
            while (j < n && pat[j] != U']') ++j;
            // With no closing ']' the '[' is literal, and `i` stays just behind it so that the
            // rest is compiled as usual.
            if (j >= n) {
                tokens.emplace_back(Token::Kind::literal, U'[');
            } else {
                tokens.push_back(make_set(pat, i, j));
                i = j + 1;
            }
        } else {
            tokens.emplace_back(Token::Kind::literal, c);
        }
    }
    return tokens;
}

// Whole-name match; a failed position after a star retries one character further.
bool match(const std::vector<Token>& tokens, const std::u32string& name) {
    std::size_t t = 0, s = 0;
    // Only the latest star needs retrying, as it can absorb whatever an earlier one could. For
    // "*ab" on "aab" the star first takes nothing; 'b' fails at index 1, star_s becomes 1, and
    // "ab" then matches there.
    std::size_t star_t = std::u32string::npos, star_s = 0;
    while (s < name.size()) {
        if (t < tokens.size() && tokens[t].kind == Token::Kind::star) {
            star_t = t++;
            star_s = s;
        } else if (t < tokens.size() && tokens[t].matches(name[s])) {
            ++t;
            ++s;
        } else if (star_t != std::u32string::npos) {
            t = star_t + 1;
            s = ++star_s;
        } else {
            return false;
        }
    }
    while (t < tokens.size() && tokens[t].kind == Token::Kind::star) ++t;
    // The name is used up, so any token left other than a trailing star means no match.
    return t == tokens.size();
}

}  // namespace

bool fnmatchcase(std::string_view name, std::string_view pattern) {
    return match(compile(text::to_u32(pattern)), text::to_u32(name));
}

bool fnmatch(std::string_view name, std::string_view pattern) {
    return fnmatchcase(name, pattern);
}

}  // namespace vexlorin::glob_match
