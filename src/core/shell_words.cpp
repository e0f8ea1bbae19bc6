/*
 * Splits a command line into words by POSIX shell rules and does the reverse, quoting words and
 * joining them into one line. split walks the text once, byte by byte, with the open quote
 * character and an in-word flag as its state, while join passes each word through quote, which
 * wraps it only when some character needs it. What join writes, split reads back as the same
 * words, empty ones included.
 */
#include "core/shell_words.hpp"

#include "core/errors.hpp"

#include <optional>

namespace vexlorin::shell_words {
namespace {

bool is_whitespace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Works on bytes, so a word with a non-ASCII letter gets quoted.
bool is_safe(char c) {
    auto u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
           std::string_view("_@%+=:,./-").find(c) != std::string_view::npos;
}

}  // namespace

// The state machine of shlex.shlex(posix=True, whitespace_split=True) without comments.
// Inside double quotes a backslash escapes only '"' and '\'; elsewhere it escapes any
// character, a newline included.
std::vector<std::string> split(std::string_view s) {
    std::vector<std::string> words;
    std::string token;
    bool in_word = false;   // a token has begun, possibly empty through quotes
    char quote = 0;         // the open quote character
    std::size_t i = 0;
    while (i < s.size()) {
        char c = s[i++];
        if (quote == '\'') {
            if (c == '\'') quote = 0; else token += c;
        } else if (quote == '"') {
            if (c == '"') {
                quote = 0;
            } else if (c == '\\') {
                if (i >= s.size()) throw InvalidInput("No escaped character");
                char next = s[i++];
                // Before any other character the backslash itself is kept: "a\nb" yields the four
                // characters a, \, n, b.
                if (next != '"' && next != '\\') token += '\\';
                token += next;
            } else {
                token += c;
            }
        } else if (is_whitespace(c)) {
            // Repeated blanks add no empty words, yet '' does, because an opening quote alone sets
            // in_word.
            if (in_word) words.push_back(std::move(token));
            token.clear();
            in_word = false;
        } else if (c == '\'' || c == '"') {
            quote = c;
            in_word = true;
        } else if (c == '\\') {
            if (i >= s.size()) throw InvalidInput("No escaped character");
            token += s[i++];
            in_word = true;
        } else {
            token += c;
            in_word = true;
        }
    }
    if (quote != 0) throw InvalidInput("No closing quotation");
    if (in_word) words.push_back(std::move(token));
    return words;
}

std::string quote(std::string_view s) {
    if (s.empty()) return "''";
    bool safe = true;
    for (char c : s)
        if (!is_safe(c)) safe = false;
    if (safe) return std::string(s);
    std::string out = "'";
    for (char c : s) {
        // A single quote cannot stand inside single quotes, so the run is closed, the quote goes
        // into double quotes, and a new run opens.
        if (c == '\'') out += "'\"'\"'"; else out += c;
    }
    out += '\'';
    return out;
}

std::string join(const std::vector<std::string>& words) {
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) out += ' ';
        out += quote(words[i]);
    }
    return out;
}

}  // namespace vexlorin::shell_words
