/*
 * Scans Python source at the token level, collecting function names and refusing a module by
 * throwing an internal exception that becomes an empty optional at the entry point. One scanner
 * object walks a single cursor over the text: an outer loop compares each logical line's
 * indentation with a stack of open columns, then hands the line to a token loop that reports
 * whether a block must follow. Strings, replacement fields and format specs call one another
 * recursively, moving the same cursor and sharing one depth counter. UTF-8 validity has to be
 * checked before the scan starts.
 */
#include "core/pysource.hpp"

#include "core/text.hpp"

#include <array>
#include <cstddef>

namespace vexlorin::pysource {
namespace {

// Thrown inside the scanner for a module Python would not tokenize.
struct Invalid {};

// The comparison is case-sensitive, so "None" is a keyword while "none" may name a function.
constexpr std::array<std::string_view, 35> KEYWORDS{
    "False", "None",   "True",    "and",      "as",       "assert", "async", "await",    "break",
    "class", "continue", "def",   "del",      "elif",     "else",   "except", "finally", "for",
    "from",  "global", "if",      "import",   "in",       "is",     "lambda", "nonlocal", "not",
    "or",    "pass",   "raise",   "return",   "try",      "while",  "with",   "yield"};

// Bytes from 0x80 up count as part of a word, which keeps a multi-byte UTF-8 character whole.
// Whether the word is a real identifier is decided later, in word_token().
bool is_word_byte(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x80 || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || c == '_';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// String prefixes: r, u, b, f, t and their raw combinations, in any letter case.
bool is_string_prefix(std::string_view word) {
    // The longest prefix has two letters, so longer words leave before a lower-case copy is made.
    if (word.size() > 2) return false;
    const std::string lower = text::ascii_lower(word);
    for (std::string_view prefix : {"r", "u", "b", "f", "t", "br", "rb", "fr", "rf", "tr", "rt"})
        if (lower == prefix) return true;
    return false;
}

class Scanner {
public:
    // Only a view is kept, so the source text must outlive the scanner.
    explicit Scanner(std::string_view source) : src_(source) {}

    std::vector<std::string> run() {
        // Python reads a str as given: a byte-order mark is a stray character, not an encoding mark.
        if (src_.starts_with("\xEF\xBB\xBF")) throw Invalid{};
        // Columns of the open blocks, strictly increasing from a 0 that is never popped, because
        // no column is below it.
        std::vector<std::size_t> indents{0};
        bool wants_block = false;
        while (pos_ < src_.size()) {
            const std::size_t column = read_indent();
            // A blank or comment-only line takes no part in indentation: it opens or closes no
            // block, and a block still owed by an earlier ':' stays owed.
            if (at_end() || peek() == '#' || peek() == '\n' || peek() == '\r') {
                skip_comment();
                skip_newline();
                continue;
            }
            if (column > indents.back()) {
                // Deeper indentation is accepted only directly after a line that ended with ':'.
                if (!wants_block) throw Invalid{};
                indents.push_back(column);
            } else {
                if (wants_block) throw Invalid{};
                while (column < indents.back()) indents.pop_back();
                // A dedent must land on a column that is still open. With columns 0, 4, 8 and a
                // line at 6, the 8 is popped, 4 remains, and 6 != 4 refuses the module.
                if (column != indents.back()) throw Invalid{};
            }
            wants_block = scan_logical_line();
        }
        // The source ended after a ':' line with no indented line behind it.
        if (wants_block) throw Invalid{};
        // The names are moved out, so a scanner is good for one run.
        return std::move(names_);
    }

private:
    bool at_end() const { return pos_ >= src_.size(); }
    // Past the end this yields a zero byte, so lookahead needs no bounds check. A zero byte in the
    // source looks the same, which is why loops that must stop at the end test at_end() as well.
    char peek(std::size_t ahead = 0) const { return pos_ + ahead < src_.size() ? src_[pos_ + ahead] : '\0'; }

    std::size_t read_indent() {
        std::size_t column = 0;
        for (; !at_end(); ++pos_) {
            const char c = src_[pos_];
            if (c == ' ') {
                ++column;
            } else if (c == '\t') {
                // A tab advances to the next multiple of 8: from column 3 to 8, from column 8 to
                // 16.
                column = (column / 8 + 1) * 8;
            } else if (c == '\f') {
                // A form feed restarts the count, so only the blanks after it make up the
                // indentation.
                column = 0;
            } else {
                break;
            }
        }
        return column;
    }

    void skip_comment() {
        // The line end is left in place, since the caller has to see it to finish the logical
        // line.
        if (peek() != '#') return;
        while (!at_end() && peek() != '\n' && peek() != '\r') ++pos_;
    }

    // One line end ("\n", "\r\n" or "\r"); false when none is here.
    bool skip_newline() {
        if (peek() == '\r') {
            ++pos_;
            // "\r\n" is taken as one line end; otherwise its "\n" would be read as a further,
            // empty line.
            if (peek() == '\n') ++pos_;
            return true;
        }
        if (peek() == '\n') {
            ++pos_;
            return true;
        }
        return false;
    }

    void skip_blanks() {
        while (peek() == ' ' || peek() == '\t' || peek() == '\f') ++pos_;
    }

    // A backslash outside strings only joins this line with the next.
    void line_continuation() {
        ++pos_;
        // Even a blank between the backslash and the line end is refused, and so is a continuation
        // with no text after it.
        if (!skip_newline()) throw Invalid{};
        if (at_end()) throw Invalid{};
    }

    std::string read_word() {
        const std::size_t start = pos_;
        while (!at_end() && is_word_byte(peek())) ++pos_;
        return std::string(src_.substr(start, pos_ - start));
    }

    void open_bracket(std::vector<char>& stack, char c) {
        // The stack holds the closer that is expected, so close_bracket() needs just one
        // comparison to catch both a mismatch and a surplus closer.
        stack.push_back(c == '(' ? ')' : c == '[' ? ']' : '}');
        ++pos_;
    }

    void close_bracket(std::vector<char>& stack, char c) {
        if (stack.empty() || stack.back() != c) throw Invalid{};
        stack.pop_back();
        ++pos_;
    }

    // Punctuation and operators; characters that are no Python token are refused.
    void operator_char(char c) {
        const auto u = static_cast<unsigned char>(c);
        // Callers consume blanks and line ends before coming here, so a control character that
        // arrives is a stray one, a zero byte included.
        if (c == '$' || c == '?' || c == '`' || u < 0x20 || u == 0x7F) throw Invalid{};
        // '!' is valid here only as the start of "!=". Operators are consumed one character at a
        // time, so the '=' arrives as a call of its own.
        if (c == '!' && peek(1) != '=') throw Invalid{};
        ++pos_;
    }

    // A name or a number; returns the word, or empty for a number.
    std::string word_token() {
        // The empty result is how callers tell a number from a name; a name is never empty,
        // because the identifier check has passed.
        if (is_digit(peek())) {
            number_token();
            return {};
        }
        std::string word = read_word();
        if (!text::isidentifier(word)) throw Invalid{};
        return word;
    }

    // A number from its first digit or its leading '.', with any letters right after it. A
    // decimal integer with a leading zero and another digit ("08", "0_7") is refused, as
    // CPython's tokenizer does; a float ("08.5", "08e1") or imaginary number ("08j") is not.
    void number_token() {
        const std::size_t start = pos_;
        const char radix = peek(1);
        // For "0x1F" the whole run of word characters is taken at once; the digits are not checked
        // against the radix.
        if (peek() == '0' && std::string_view("xXoObB").find(radix) != std::string_view::npos) {
            read_word();
        } else {
            bool is_integer = true;
            while (is_digit(peek()) || peek() == '_') ++pos_;
            const std::string_view whole = src_.substr(start, pos_ - start);
            // Zeros alone are allowed, so "00" and "0_0" pass, while "08" has a digit outside "0_"
            // and is flagged. The verdict waits until line's later parts show whether this is an
            // integer.
            const bool has_leading_zero =
                whole.size() > 1 && whole[0] == '0' && whole.find_first_not_of("0_") != std::string_view::npos;
            if (peek() == '.') {
                is_integer = false;
                ++pos_;
                while (is_digit(peek()) || peek() == '_') ++pos_;
            }
            // An exponent needs a digit after 'e', directly or behind a sign. In "1e+5" the sign
            // is at peek(1) and the 5 at peek(2), so two characters are skipped; in "1else" the
            // 'e' starts no exponent.
            const bool has_sign = peek(1) == '+' || peek(1) == '-';
            if ((peek() == 'e' || peek() == 'E') && (is_digit(peek(1)) || (has_sign && is_digit(peek(2))))) {
                is_integer = false;
                pos_ += has_sign ? 2 : 1;
                while (is_digit(peek()) || peek() == '_') ++pos_;
            }
            if (peek() == 'j' || peek() == 'J') {
                is_integer = false;
                ++pos_;
            }
            if (is_integer && has_leading_zero) throw Invalid{};
            // Letters touching the number are swallowed with it, so they do not come back as a
            // separate word.
            read_word();
        }
        // read_word() also takes bytes from 0x80 up, so a non-ASCII character stuck to a number is
        // caught here.
        if (!text::isascii(src_.substr(start, pos_ - start))) throw Invalid{};
    }

    // A logical line at bracket depth 0; returns whether it ends with ':' (a block follows).
    bool scan_logical_line() {
        // Closers still owed on this logical line; while there are any, a line end does not finish
        // it.
        std::vector<char> brackets;
        std::vector<std::string> leading;  // the first words, for `def` / `async def`
        std::size_t tokens = 0;
        // Set between `def` and its name; the next token must then be a usable name.
        bool pending_def = false;
        // Set between the name and the token after it, which must open a parameter list or a type
        // parameter list.
        bool pending_params = false;
        bool ends_with_colon = false;
        while (true) {
            skip_blanks();
            if (at_end()) {
                if (!brackets.empty()) throw Invalid{};
                return ends_with_colon;
            }
            const char c = peek();
            if (c == '#') {
                skip_comment();
                continue;
            }
            if (c == '\\') {
                line_continuation();
                continue;
            }
            if (c == '\n' || c == '\r') {
                skip_newline();
                if (brackets.empty()) {
                    if (pending_def || pending_params) throw Invalid{};
                    return ends_with_colon;
                }
                continue;
            }
            if (pending_params && c != '(' && c != '[') throw Invalid{};
            pending_params = false;
            // Blanks, comments and joined line ends have been skipped by now, so they neither
            // count as tokens nor clear the colon flag: "if x:  # note" still asks for a block.
            ++tokens;
            ends_with_colon = false;
            if (c == '"' || c == '\'') {
                if (pending_def) throw Invalid{};
                scan_string("");
                continue;
            }
            if (c == '.' && is_digit(peek(1))) {
                if (pending_def) throw Invalid{};
                number_token();
                // An empty entry stands for the number, as it does for numbers coming from
                // word_token().
                if (tokens <= 2) leading.emplace_back();
                continue;
            }
            if (is_word_byte(c)) {
                const std::size_t start = pos_;
                const bool is_number = is_digit(c);
                std::string word = read_word();
                // A word touching a quote may be a string prefix, as in rb"x". If it is not, the
                // cursor goes back to the word's start so that word_token() can read and check it
                // properly.
                if (!is_number && (peek() == '"' || peek() == '\'') && is_string_prefix(word)) {
                    if (pending_def) throw Invalid{};
                    scan_string(word);
                    continue;
                }
                pos_ = start;
                word = word_token();
                if (pending_def) {
                    if (word.empty() || is_keyword(word)) throw Invalid{};
                    names_.push_back(word);
                    pending_def = false;
                    pending_params = true;
                    continue;
                }
                if (tokens <= 2) leading.push_back(word);
                // `def` counts only as the first token or straight after a leading `async`. The
                // word was stored one line earlier, so `leading` is not empty when front() is
                // read.
                const bool is_def = word == "def" && (tokens == 1 || (tokens == 2 && leading.front() == "async"));
                if (is_def) pending_def = true;
                continue;
            }
            if (pending_def) throw Invalid{};
            if (c == '(' || c == '[' || c == '{') {
                open_bracket(brackets, c);
            } else if (c == ')' || c == ']' || c == '}') {
                close_bracket(brackets, c);
            } else {
                // A colon inside brackets, as in a[1:2], opens no block. One at depth 0 does so
                // only if no token follows, because the next token clears the flag: "class A:
                // pass" returns false.
                ends_with_colon = c == ':' && brackets.empty();
                operator_char(c);
            }
        }
    }

    // A string literal starting at its opening quote; `prefix` is what preceded it.
    void scan_string(std::string_view prefix) {
        const std::string lower = text::ascii_lower(prefix);
        const bool is_format = lower.find('f') != std::string::npos || lower.find('t') != std::string::npos;
        const char quote = peek();
        // An empty literal has two quotes but no third, so it is read as a one-quote string that
        // closes at once.
        const bool is_triple = peek(1) == quote && peek(2) == quote;
        pos_ += is_triple ? 3 : 1;
        while (true) {
            if (at_end()) throw Invalid{};
            const char c = peek();
            if (c == '\\') {
                // The character after a backslash cannot close the literal. Raw strings take the
                // same path, since a quote after a backslash does not end them either.
                pos_ += 2;
                // A backslash as the very last byte moves the cursor past the end; stopping here
                // also keeps the index below in range.
                if (pos_ > src_.size()) throw Invalid{};
                // "\\\r\n" inside a string joins lines; step over the whole line end.
                if (src_[pos_ - 1] == '\r' && peek() == '\n') ++pos_;
                continue;
            }
            if (c == quote) {
                if (!is_triple) {
                    ++pos_;
                    return;
                }
                if (peek(1) == quote && peek(2) == quote) {
                    pos_ += 3;
                    return;
                }
                // One or two quotes inside a triple-quoted string are ordinary content.
                ++pos_;
                continue;
            }
            if ((c == '\n' || c == '\r') && !is_triple) throw Invalid{};
            if (is_format && c == '{') {
                if (peek(1) == '{') {
                    pos_ += 2;
                } else {
                    ++pos_;
                    // The field is scanned as code, so quotes within it, even of the outer kind,
                    // do not close this string.
                    replacement_field(is_triple);
                }
                continue;
            }
            if (is_format && c == '}') {
                // In a format string a literal '}' must be doubled; a field's own closer has
                // already been consumed by replacement_field().
                if (peek(1) != '}') throw Invalid{};
                pos_ += 2;
                continue;
            }
            ++pos_;
        }
    }

    // The inside of "{...}" in a format string, after its "{", up to and including its "}".
    void replacement_field(bool is_multiline) {
        // Python itself refuses deep nesting; a bound keeps the recursion off the stack's end.
        if (++field_depth_ > MAX_FIELD_DEPTH) throw Invalid{};
        // Lowers the depth on each way out, exceptions included. The recursion through strings and
        // format specs passes through this function, so the one counter bounds all of it.
        struct Leave {
            int& depth;
            ~Leave() { --depth; }
        } leave{field_depth_};
        // Each field has its own stack, so a '}' that closes a dict or set display is not taken
        // for the end of the field.
        std::vector<char> brackets;
        bool has_expression = false;
        while (true) {
            if (at_end()) throw Invalid{};
            const char c = peek();
            if ((c == '\n' || c == '\r') && !is_multiline && brackets.empty()) throw Invalid{};
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
                ++pos_;
                continue;
            }
            if (brackets.empty() && c == '}') {
                if (!has_expression) throw Invalid{};
                ++pos_;
                return;
            }
            // At depth 0 a '!' starts a conversion such as "!r", unless '=' follows, which makes
            // it a comparison.
            if (brackets.empty() && c == '!' && peek(1) != '=') {
                ++pos_;
                if (word_token().empty() && !has_expression) throw Invalid{};
                continue;
            }
            if (brackets.empty() && c == ':') {
                if (!has_expression) throw Invalid{};
                ++pos_;
                // format_spec() consumes the closing '}' too, so this field is finished when it
                // returns. A colon inside brackets, as in {x[1:2]}, does not get here.
                format_spec(is_multiline);
                return;
            }
            has_expression = true;
            if (c == '"' || c == '\'') {
                scan_string("");
            } else if (is_word_byte(c)) {
                const std::size_t start = pos_;
                const std::string word = read_word();
                if (!is_digit(c) && (peek() == '"' || peek() == '\'') && is_string_prefix(word)) {
                    scan_string(word);
                } else {
                    pos_ = start;
                    word_token();
                }
            } else if (c == '(' || c == '[' || c == '{') {
                open_bracket(brackets, c);
            } else if (c == ')' || c == ']' || c == '}') {
                close_bracket(brackets, c);
            } else if (c == '\\' || c == '#') {
                throw Invalid{};
            } else if (c == '.' && is_digit(peek(1))) {
                number_token();
            } else {
                operator_char(c);
            }
        }
    }

    // Text after ':' in a replacement field, which may hold nested fields; ends after its "}".
    void format_spec(bool is_multiline) {
        while (true) {
            if (at_end()) throw Invalid{};
            const char c = peek();
            if ((c == '\n' || c == '\r') && !is_multiline) throw Invalid{};
            if (c == '}') {
                ++pos_;
                return;
            }
            ++pos_;
            // In {x:{w}} the inner '{' is stepped over first, as replacement_field() expects, and
            // that call ends behind the inner '}'; the next '}' then ends this spec.
            if (c == '{') replacement_field(is_multiline);
        }
    }

    static constexpr int MAX_FIELD_DEPTH = 200;

    std::string_view src_;
    std::size_t pos_ = 0;
    int field_depth_ = 0;
    std::vector<std::string> names_;
};

}  // namespace

std::optional<std::vector<std::string>> function_names(std::string_view source) {
    // The scanner treats high bytes as word characters without decoding them, so malformed UTF-8
    // is turned away beforehand.
    if (!text::is_valid_utf8(source)) return std::nullopt;
    try {
        // The names are copies, so the result does not depend on `source` staying alive.
        return Scanner(source).run();
    } catch (const Invalid&) {
        return std::nullopt;
    }
}

bool is_keyword(std::string_view word) {
    for (std::string_view keyword : KEYWORDS)
        if (word == keyword) return true;
    return false;
}

}  // namespace vexlorin::pysource
