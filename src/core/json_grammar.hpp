#pragma once

#include "core/json_text.hpp"

#include <fmt/format.h>

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

// The lexical steps of json.loads' grammar, shared by json_text's parser, which builds values,
// and json_shallow's reader, which passes over them: both accept and refuse the same texts.
namespace vexlorin::json_grammar {

inline bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

inline int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The bare words a value may be, in the order they are tried.
inline constexpr std::array<std::string_view, 5> WORDS = {"null", "true", "false", "NaN", "Infinity"};

// A position in one text. `Derived::fail(reason, at)` reports a syntax error and never returns.
template <class Derived>
class Cursor {
protected:
    explicit Cursor(std::string_view text) : s_(text) {}

    bool at_end() const { return pos_ >= s_.size(); }
    char peek() const { return at_end() ? '\0' : s_[pos_]; }
    bool starts_with(std::string_view word) const { return s_.substr(pos_, word.size()) == word; }

    void skip_space() {
        while (!at_end() && is_json_space(s_[pos_])) ++pos_;
    }

    // Past a byte-order mark (json.loads of bytes accepts one) and the space before the value.
    void start_document() {
        if (s_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
        skip_space();
    }

    void end_document() {
        skip_space();
        if (pos_ != s_.size()) fail("Extra data", pos_);
    }

    // Consumes the opening bracket; true when the container closes at once.
    bool open(char close) {
        if (++depth_ > json_text::MAX_DEPTH) fail(fmt::format("nesting deeper than {} levels", json_text::MAX_DEPTH), pos_);
        ++pos_;
        skip_space();
        return close_here(close);
    }

    bool close_here(char close) {
        if (peek() != close) return false;
        ++pos_;
        --depth_;
        return true;
    }

    // After an element: true at the closing bracket, else consumes the ',' between elements.
    bool next_or_close(char close) {
        skip_space();
        if (close_here(close)) return true;
        if (peek() != ',') fail("Expecting ',' delimiter", pos_);
        ++pos_;
        skip_space();
        return false;
    }

    // At a member's name: what `read_string` gives of the quoted name, once the ':' after it and
    // the space before its value are passed.
    template <class ReadString>
    auto member_name(ReadString read_string) {
        if (peek() != '"') fail("Expecting property name enclosed in double quotes", pos_);
        auto name = read_string();
        skip_space();
        if (peek() != ':') fail("Expecting ':' delimiter", pos_);
        ++pos_;
        skip_space();
        return name;
    }

    // Whether a number starts here: a digit, or a '-' before one ("-Infinity" is a word).
    bool is_number_here() const {
        const char c = peek();
        return is_ascii_digit(c) || (c == '-' && pos_ + 1 < s_.size() && is_ascii_digit(s_[pos_ + 1]));
    }

    // The bare word here (WORDS, or "-Infinity" as WORDS.size()), consumed; nullopt for none.
    std::optional<std::size_t> word() {
        if (starts_with("-Infinity")) {
            pos_ += 9;
            return WORDS.size();
        }
        for (std::size_t w = 0; w < WORDS.size(); ++w) {
            if (starts_with(WORDS[w])) {
                pos_ += WORDS[w].size();
                return w;
            }
        }
        return std::nullopt;
    }

    // Past the number here (is_number_here); whether it is written with a fraction or an
    // exponent. As json.loads reads it: "1." is 1 followed by '.', "01" is 0 followed by '1'.
    bool skip_number() {
        bool is_float = false;
        if (peek() == '-') ++pos_;
        if (peek() == '0') {
            ++pos_;
        } else {
            while (is_ascii_digit(peek())) ++pos_;
        }
        if (peek() == '.' && pos_ + 1 < s_.size() && is_ascii_digit(s_[pos_ + 1])) {
            is_float = true;
            ++pos_;
            while (is_ascii_digit(peek())) ++pos_;
        }
        if (peek() == 'e' || peek() == 'E') {
            std::size_t p = pos_ + 1;
            if (p < s_.size() && (s_[p] == '+' || s_[p] == '-')) ++p;
            if (p < s_.size() && is_ascii_digit(s_[p])) {
                is_float = true;
                pos_ = p;
                while (is_ascii_digit(peek())) ++pos_;
            }
        }
        return is_float;
    }

    [[noreturn]] void fail(std::string_view reason, std::size_t at) const {
        static_cast<const Derived&>(*this).fail(reason, at);
    }

    std::string_view s_;
    std::size_t pos_ = 0;
    int depth_ = 0;
};

}  // namespace vexlorin::json_grammar
