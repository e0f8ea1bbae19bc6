// YAML writing: a port of PyYAML's SafeRepresenter, Serializer and pure-Python Emitter for
// safe_dump(allow_unicode=True, sort_keys=False, default_flow_style=False), byte for byte.
#include "core/config_io.hpp"

#include "core/errors.hpp"
#include "core/json_text.hpp"
#include "core/utf8.hpp"
#include "core/yaml_resolver.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

namespace vexlorin::config_io {
namespace {

// Columns added per nesting level, and also the indent of continuation lines for a scalar at the
// root.
constexpr int BEST_INDENT = 2;
// Compared with the column in code points. Text is folded after this column has been passed, so a
// line can end up longer than 80.
constexpr std::size_t BEST_WIDTH = 80;
// Bounds the recursion of expect_node. The root is depth 0, so a node at depth 1000 is still
// written and one at depth 1001 throws.
constexpr std::size_t MAX_DUMP_DEPTH = 1000;
// Length of the prepared tag "!!str" that PyYAML counts against the simple-key limit.
constexpr std::size_t STR_TAG_LENGTH = 5;
// With the tag's 5 counted in, a key of 122 code points stays simple (127 < 128), while one of 123
// needs the "? key" form.
constexpr std::size_t MAX_SIMPLE_KEY_LENGTH = 128;

bool is_break(char32_t ch) { return ch == U'\n' || ch == 0x85 || ch == 0x2028 || ch == 0x2029; }

// A carriage return counts here as whitespace beside an indicator, though is_break does not treat
// it as a line break. NUL is included too.
bool is_blank_or_break(char32_t ch) {
    return ch == U'\0' || ch == U' ' || ch == U'\t' || ch == U'\r' || is_break(ch);
}

bool in(char32_t ch, std::u32string_view set) { return set.find(ch) != std::u32string_view::npos; }

// Turns UTF-8 into code points, so that lengths, columns and neighbour lookups count characters
// and not bytes. Invalid input throws with its byte offset, before any of that scalar has been
// written.
std::u32string decode(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto cp = utf8::decode_at(text, pos);
        if (!cp) throw InvalidInput(fmt::format("cannot write invalid UTF-8 text as YAML (byte {})", pos));
        out += cp->value;
        pos += cp->size;
    }
    return out;
}

// A scalar as the serializer hands it to the emitter.
struct Scalar {
    std::u32string value;
    bool plain_implicit = true;   // the plain text resolves back to the value's own tag
    bool quoted_implicit = false; // the value is a string
};

// Tells which styles can carry a text without changing it on reading. choose_scalar_style combines
// this with the type information in Scalar.
struct Analysis {
    bool empty = false;
    bool multiline = false;
    bool allow_flow_plain = true;
    bool allow_block_plain = true;
    bool allow_single_quoted = true;
    bool allow_double_quoted = true;
};

// Scans the text once, gathering facts about indicators, spaces and breaks, then turns them into
// permissions at the end. Empty text returns early with block plain still allowed, so
// plain_implicit decides whether it gets quotes.
Analysis analyze_scalar(const std::u32string& scalar) {
    Analysis a;
    if (scalar.empty()) {
        a.empty = true;
        a.allow_flow_plain = false;
        return a;
    }
    bool block_indicators = false;
    bool flow_indicators = false;
    bool line_breaks = false;
    bool special_characters = false;
    bool leading_space = false;
    bool leading_break = false;
    bool trailing_space = false;
    bool trailing_break = false;
    bool break_space = false;
    bool space_break = false;

    // At the start of a line these would read as document start or end markers, so such a text
    // cannot be plain.
    if (scalar.starts_with(U"---") || scalar.starts_with(U"...")) {
        block_indicators = true;
        flow_indicators = true;
    }
    bool preceded_by_whitespace = true;
    bool followed_by_whitespace = scalar.size() == 1 || is_blank_or_break(scalar[1]);
    bool previous_space = false;
    bool previous_break = false;

    for (std::size_t index = 0; index < scalar.size();) {
        const char32_t ch = scalar[index];
        // Some characters matter just at the start of a scalar. "-5" passes this test because the
        // dash touches the digit, while "- 5" would read as a list item and loses the plain style.
        if (index == 0) {
            if (in(ch, U"#,[]{}&*!|>'\"%@`")) {
                flow_indicators = true;
                block_indicators = true;
            }
            if (in(ch, U"?:")) {
                flow_indicators = true;
                if (followed_by_whitespace) block_indicators = true;
            }
            if (ch == U'-' && followed_by_whitespace) {
                flow_indicators = true;
                block_indicators = true;
            }
        } else {
            if (in(ch, U",?[]{}")) flow_indicators = true;
            // Inside a text a colon separates key and value in block context when whitespace or
            // the end follows: "a:b" may stay plain, "a: b" and "a:" may not.
            if (ch == U':') {
                flow_indicators = true;
                if (followed_by_whitespace) block_indicators = true;
            }
            // A hash begins a comment after whitespace, so "a #b" needs quotes while "a#b" does
            // not.
            if (ch == U'#' && preceded_by_whitespace) {
                flow_indicators = true;
                block_indicators = true;
            }
        }
        if (is_break(ch)) line_breaks = true;
        // Newline and printable ASCII skip this test. A tab or carriage return fails it and
        // becomes special, which later forces double quotes, where it can be escaped.
        if (!(ch == U'\n' || (ch >= 0x20 && ch <= 0x7E))) {
            const bool printable = (ch == 0x85 || (ch >= 0xA0 && ch <= 0xD7FF) ||
                                    (ch >= 0xE000 && ch <= 0xFFFD) ||
                                    (ch >= 0x10000 && ch < 0x10FFFF)) &&
                                   ch != 0xFEFF;
            // allow_unicode: printable non-ASCII characters are not special. Unlike PyYAML,
            // NEL counts as special: in a single-quoted scalar it would read back as a space.
            if (!printable || ch == 0x85) special_characters = true;
        }
        // Tracks the order of spaces and breaks, since readers drop spaces beside a line break. "a
        // \nb" sets space_break and "a\n b" sets break_space; a run is noted at its edges through
        // the previous_ flags.
        if (ch == U' ') {
            if (index == 0) leading_space = true;
            if (index == scalar.size() - 1) trailing_space = true;
            if (previous_break) break_space = true;
            previous_space = true;
            previous_break = false;
        } else if (is_break(ch)) {
            if (index == 0) leading_break = true;
            if (index == scalar.size() - 1) trailing_break = true;
            if (previous_space) space_break = true;
            previous_space = false;
            previous_break = true;
        } else {
            previous_space = false;
            previous_break = false;
        }
        // The index moves first, so the two flags describe the neighbours of the character the
        // next round looks at: ch is the one before it, and index + 1 the one after it.
        ++index;
        preceded_by_whitespace = is_blank_or_break(ch);
        followed_by_whitespace = index + 1 >= scalar.size() || is_blank_or_break(scalar[index + 1]);
    }

    // Plain text loses its outer whitespace on reading. Quotes keep it, so single quotes remain
    // possible here.
    if (leading_space || leading_break || trailing_space || trailing_break) {
        a.allow_flow_plain = a.allow_block_plain = false;
    }
    // Folding inside single quotes would swallow the space after a break, which leaves double
    // quotes with "\n" escapes as the lossless style.
    if (break_space) a.allow_flow_plain = a.allow_block_plain = a.allow_single_quoted = false;
    if (space_break || special_characters) {
        a.allow_flow_plain = a.allow_block_plain = a.allow_single_quoted = false;
    }
    // A text such as "a\nb" may still be single-quoted, where write_breaks adds the extra break
    // that survives folding.
    if (line_breaks) a.allow_flow_plain = a.allow_block_plain = false;
    if (flow_indicators) a.allow_flow_plain = false;
    if (block_indicators) a.allow_block_plain = false;
    a.multiline = line_breaks;
    return a;
}

// YAML 1.1 reads an exponent form as a float when it has a dot, so "1e+16" becomes "1.0e+16".
// Without the insertion the number would come back as text.
std::string float_text(double value) {
    if (std::isnan(value)) return ".nan";
    if (std::isinf(value)) return value > 0 ? ".inf" : "-.inf";
    std::string text = json_text::float_repr(value);
    if (text.find('.') == std::string::npos) {
        const std::size_t e = text.find('e');
        if (e != std::string::npos) text.insert(e, ".0");
    }
    return text;
}

// Converts one leaf value to text. Non-strings keep plain_implicit true, as their text is already
// in the form of their type; arrays and objects must be handled before this call, or they throw.
Scalar represent(const Json& value) {
    Scalar s;
    switch (value.type()) {
        case Json::value_t::null: s.value = U"null"; break;
        case Json::value_t::boolean: s.value = value.get<bool>() ? U"true" : U"false"; break;
        case Json::value_t::number_integer:
            s.value = decode(std::to_string(value.get<std::int64_t>()));
            break;
        case Json::value_t::number_unsigned:
            s.value = decode(std::to_string(value.get<std::uint64_t>()));
            break;
        case Json::value_t::number_float: s.value = decode(float_text(value.get<double>())); break;
        case Json::value_t::string: {
            const auto& text = value.get_ref<const std::string&>();
            s.value = decode(text);
            // A string "true" or "12" resolves to another type when plain, so the flag turns false
            // and the emitter quotes it.
            s.plain_implicit = yaml_resolver::resolve_plain(text) == yaml_resolver::Tag::str;
            s.quoted_implicit = true;
            break;
        }
        // Binary values are accepted here as carriers of integers given by their digits, which are
        // written plain like other numbers. Other binary data throws.
        case Json::value_t::binary:
            if (const auto digits = json_text::big_integer_digits(value)) {
                s.value = decode(*digits);
                break;
            }
            throw InvalidInput("cannot represent a binary value as YAML");
        default: throw InvalidInput(fmt::format("cannot represent a {} value as YAML", value.type_name()));
    }
    return s;
}

// Writes the tree by recursive descent into one growing buffer. Whether a space or line break is
// due is decided from column_, whitespace_ and indention_, so every write has to keep these in
// step with out_. An instance serves one document.
class Emitter {
public:
    std::string take() { return std::move(out_); }

    // The closing write_indent ends the last line. A plain scalar at the root also gets an end
    // marker, so the integer 5 is written as "5", then "..." on its own line; quoted scalars and
    // collections do not.
    void document(const Json& data) {
        expect_node(data, Context{.root = true}, 0);
        write_indent();  // document end
        if (open_ended_) {
            write_indicator("...", true);
            write_indent();
        }
    }

private:
    // The role of the node in its parent. simple_key is set together with mapping, for a key
    // written on one line before its colon.
    struct Context {
        bool root = false;
        bool sequence = false;
        bool mapping = false;
        bool simple_key = false;
    };

    void expect_node(const Json& node, Context context, std::size_t depth) {
        if (depth > MAX_DUMP_DEPTH) {
            throw InvalidInput(fmt::format("cannot write data nested deeper than {} levels as YAML",
                                           MAX_DUMP_DEPTH));
        }
        // A single slot that each child overwrites, so a node has to read its own context before
        // it descends.
        context_ = context;
        if (node.is_array()) {
            if (node.empty()) {
                write_empty_flow("[", "]");
            } else {
                block_sequence(node, depth);
            }
        } else if (node.is_object()) {
            if (node.empty()) {
                write_empty_flow("{", "}");
            } else {
                block_mapping(node, depth);
            }
        } else {
            const Scalar scalar = represent(node);
            // The extra level sets the indent for continuation lines of a folded scalar, so they
            // stand deeper than the surrounding block.
            increase_indent(true, false);
            process_scalar(scalar, analyze_scalar(scalar.value));
            pop_indent();
        }
    }

    // Empty collections use flow style, since block style has no way to show them. The push and
    // pop of the indent cancel out.
    void write_empty_flow(const char* open, const char* close) {
        write_indicator(open, true, true);
        increase_indent(true, false);
        pop_indent();
        write_indicator(close, false);
    }

    void block_sequence(const Json& node, std::size_t depth) {
        // A list that follows "key:" on the same line puts its dashes in the key's own column.
        // After "- " or an explicit ": " indention_ is still true, and the list is indented
        // instead, giving "- - 1" for nested lists.
        const bool indentless = context_.mapping && !indention_;
        increase_indent(false, indentless);
        for (const Json& item : node) {
            write_indent();
            write_indicator("-", true, false, true);
            expect_node(item, Context{.sequence = true}, depth + 1);
        }
        pop_indent();
    }

    void block_mapping(const Json& node, std::size_t depth) {
        increase_indent(false, false);
        for (const auto& [key, value] : node.items()) {
            write_indent();
            const Json key_json(key);
            const Scalar key_scalar = represent(key_json);
            const Analysis analysis = analyze_scalar(key_scalar.value);
            // Empty, multi-line and overlong keys cannot be simple and take the explicit form,
            // with "? key" on one line and ": value" on the next. The lengths are in code points.
            const bool simple = STR_TAG_LENGTH + key_scalar.value.size() < MAX_SIMPLE_KEY_LENGTH &&
                                !analysis.empty && !analysis.multiline;
            if (simple) {
                expect_node(key_json, Context{.mapping = true, .simple_key = true}, depth + 1);
                // No space is asked for, so the colon touches the key. It leaves whitespace_
                // false, which makes an inline value put a space before itself.
                write_indicator(":", false);
            } else {
                write_indicator("?", true, false, true);
                expect_node(key_json, Context{.mapping = true}, depth + 1);
                // Brings the explicit colon back to the mapping's own column, below the question
                // mark.
                write_indent();
                write_indicator(":", true, false, true);
            }
            expect_node(value, Context{.mapping = true}, depth + 1);
        }
        pop_indent();
    }

    // Saves the current indent, even the initial -1, so each call needs a matching pop_indent.
    // From -1 a block starts at column 0 and a scalar at 2; indentless keeps the parent's column.
    void increase_indent(bool flow, bool indentless) {
        indents_.push_back(indent_);
        if (indent_ < 0) {
            indent_ = flow ? BEST_INDENT : 0;
        } else if (!indentless) {
            indent_ += BEST_INDENT;
        }
    }

    void pop_indent() {
        indent_ = indents_.back();
        indents_.pop_back();
    }

    // Returns a NUL character for plain style. The order runs from the lightest style to the
    // heaviest: the text "abc" stays plain, the string "true" gets single quotes, and a text with
    // a tab gets double quotes, which can escape it.
    char choose_scalar_style(const Scalar& scalar, const Analysis& analysis) const {
        if (scalar.plain_implicit &&
            !(context_.simple_key && (analysis.empty || analysis.multiline)) &&
            analysis.allow_block_plain) {
            return '\0';
        }
        if (analysis.allow_single_quoted && !(context_.simple_key && analysis.multiline)) return '\'';
        return '"';
    }

    void process_scalar(const Scalar& scalar, const Analysis& analysis) {
        const char style = choose_scalar_style(scalar, analysis);
        // A simple key has to stay on one line with its colon, so folding is off for it.
        const bool split = !context_.simple_key;
        if (style == '"') {
            write_double_quoted(scalar.value, split);
        } else if (style == '\'') {
            write_single_quoted(scalar.value, split);
        } else {
            write_plain(scalar.value, split);
        }
    }

    // For text without line breaks: breaks go through write_line_break, which resets the column.
    // The column grows by code points, not by the bytes appended.
    void write(std::u32string_view data) {
        for (char32_t ch : data) utf8::append(out_, ch);
        column_ += data.size();
    }

    // The whitespace argument says that the indicator counts as a gap, so what follows adds no
    // space. The indention argument keeps the line counted as indentation, but not once other
    // content stands on it. Any indicator also cancels a pending "..." marker.
    void write_indicator(std::string_view indicator, bool need_whitespace, bool whitespace = false,
                         bool indention = false) {
        if (!whitespace_ && need_whitespace) {
            out_ += ' ';
            ++column_;
        }
        out_ += indicator;
        column_ += indicator.size();
        whitespace_ = whitespace;
        indention_ = indention_ && indention;
        open_ended_ = false;
    }

    void write_indent() {
        const std::size_t indent = indent_ < 0 ? 0 : static_cast<std::size_t>(indent_);
        // Breaks the line if it holds content, has passed the indent, or ends exactly there
        // without a gap. After "-" in column 0 with indent 2 none of these holds, so one space is
        // padded and the nested item shares the line.
        if (!indention_ || column_ > indent || (column_ == indent && !whitespace_)) write_line_break();
        if (column_ < indent) {
            whitespace_ = true;
            out_.append(indent - column_, ' ');
            column_ = indent;
        }
    }

    void write_line_break(char32_t br = U'\n') {
        whitespace_ = true;
        indention_ = true;
        column_ = 0;
        utf8::append(out_, br);
    }

    // Needs at least one break in the range. A lone newline reads back as a space, so one more is
    // written: "\n" becomes two breaks and "\n\n" three. Other break characters are copied without
    // the extra one.
    void write_breaks(std::u32string_view text, std::size_t start, std::size_t end) {
        if (text[start] == U'\n') write_line_break();
        for (std::size_t i = start; i < end; ++i) write_line_break(text[i]);
    }

    // Splits the text into alternating runs of words, spaces and breaks, and writes each run when
    // the next kind begins. The flags spaces and breaks tell which kind is pending from start.
    void write_plain(const std::u32string& text, bool split) {
        if (context_.root) open_ended_ = true;
        if (text.empty()) return;
        if (!whitespace_) write(U" ");
        whitespace_ = false;
        indention_ = false;
        bool spaces = false;
        bool breaks = false;
        std::size_t start = 0;
        // Runs one step past the last character, with has false, to flush the final run.
        for (std::size_t end = 0; end <= text.size(); ++end) {
            const bool has = end < text.size();
            const char32_t ch = has ? text[end] : 0;
            if (spaces) {
                if (!has || ch != U' ') {
                    // Only a single space may turn into a line break, as the reader gives back
                    // exactly one space. Longer runs are written as they are, even beyond column
                    // 80.
                    if (start + 1 == end && column_ > BEST_WIDTH && split) {
                        write_indent();
                        whitespace_ = false;
                        indention_ = false;
                    } else {
                        write(std::u32string_view(text).substr(start, end - start));
                    }
                    start = end;
                }
            } else if (breaks) {
                if (!has || !is_break(ch)) {
                    write_breaks(text, start, end);
                    write_indent();
                    whitespace_ = false;
                    indention_ = false;
                    start = end;
                }
            } else if (!has || ch == U' ' || is_break(ch)) {
                write(std::u32string_view(text).substr(start, end - start));
                start = end;
            }
            if (has) {
                spaces = ch == U' ';
                breaks = is_break(ch);
            }
        }
    }

    void write_single_quoted(const std::u32string& text, bool split) {
        write_indicator("'", true);
        bool spaces = false;
        bool breaks = false;
        std::size_t start = 0;
        for (std::size_t end = 0; end <= text.size(); ++end) {
            const bool has = end < text.size();
            const char32_t ch = has ? text[end] : 0;
            if (spaces) {
                if (!has || ch != U' ') {
                    // Besides the rule for plain text, a space at either end of the text is not
                    // folded, which keeps the quote marks beside it.
                    if (start + 1 == end && column_ > BEST_WIDTH && split && start != 0 &&
                        end != text.size()) {
                        write_indent();
                    } else {
                        write(std::u32string_view(text).substr(start, end - start));
                    }
                    start = end;
                }
            } else if (breaks) {
                if (!has || !is_break(ch)) {
                    write_breaks(text, start, end);
                    write_indent();
                    start = end;
                }
            } else if (!has || ch == U' ' || is_break(ch) || ch == U'\'') {
                if (start < end) {
                    write(std::u32string_view(text).substr(start, end - start));
                    start = end;
                }
            }
            // The text before the quote has been written by now. The quote itself goes out
            // doubled, and start skips it so that it is not written again.
            if (has && ch == U'\'') {
                write(U"''");
                start = end + 1;
            }
            if (has) {
                spaces = ch == U' ';
                breaks = is_break(ch);
            }
        }
        write_indicator("'", false);
    }

    static std::string escape(char32_t ch) {
        switch (ch) {
            case 0x00: return "\\0";
            case 0x07: return "\\a";
            case 0x08: return "\\b";
            case 0x09: return "\\t";
            case 0x0A: return "\\n";
            case 0x0B: return "\\v";
            case 0x0C: return "\\f";
            case 0x0D: return "\\r";
            case 0x1B: return "\\e";
            case U'"': return "\\\"";
            case U'\\': return "\\\\";
            case 0x85: return "\\N";
            case 0xA0: return "\\_";
            case 0x2028: return "\\L";
            case 0x2029: return "\\P";
            default: break;
        }
        if (ch <= 0xFF) return fmt::format("\\x{:02X}", static_cast<unsigned>(ch));
        if (ch <= 0xFFFF) return fmt::format("\\u{:04X}", static_cast<unsigned>(ch));
        return fmt::format("\\U{:08X}", static_cast<unsigned>(ch));
    }

    // Takes ASCII only, so that bytes and columns agree.
    void write_raw(std::string_view ascii) {
        out_ += ascii;
        column_ += ascii.size();
    }

    // Copies ordinary characters in runs and escapes the rest. Line breaks are escaped as well, so
    // a real line break in the output comes from folding alone.
    void write_double_quoted(const std::u32string& text, bool split) {
        write_indicator("\"", true);
        std::size_t start = 0;
        // PyYAML folds again at once when the indentation alone passes the width, which turns
        // the escaped-space marker into "\\" (a backslash) on reading; fold once per position.
        bool just_folded = false;
        for (std::size_t end = 0; end <= text.size(); ++end) {
            const bool has = end < text.size();
            const char32_t ch = has ? text[end] : 0;
            // Characters from 0x10000 up are not in these ranges. They are escaped in double
            // quotes, although analyze_scalar lets most of them stand in the other styles.
            const bool plain_char = (ch >= 0x20 && ch <= 0x7E) || (ch >= 0xA0 && ch <= 0xD7FF) ||
                                    (ch >= 0xE000 && ch <= 0xFFFD);
            if (!has || in(ch, U"\"\\\x85\u2028\u2029\uFEFF") || !plain_char) {
                if (start < end) {
                    write(std::u32string_view(text).substr(start, end - start));
                    start = end;
                    just_folded = false;
                }
                if (has) {
                    write_raw(escape(ch));
                    start = end + 1;
                    just_folded = false;
                }
            }
            // end - start is -1 right after an escape, as in PyYAML.
            const std::ptrdiff_t pending = static_cast<std::ptrdiff_t>(end) - static_cast<std::ptrdiff_t>(start);
            // Folds at a space or just after an escape, but not at the first or last character.
            // The pending run counts too: with column 70 and 11 characters waiting the sum is 81,
            // which is over the width.
            if (end > 0 && end + 1 < text.size() && (ch == U' ' || start >= end) &&
                static_cast<std::ptrdiff_t>(column_) + pending > static_cast<std::ptrdiff_t>(BEST_WIDTH) &&
                split && !(just_folded && start >= end)) {
                write(std::u32string_view(text).substr(start, end > start ? end - start : 0));
                // The backslash before the line break makes the reader drop the break and the
                // indentation after it, so folding adds no space to the value.
                write_raw("\\");
                if (start < end) start = end;
                write_indent();
                whitespace_ = false;
                indention_ = false;
                // Leading spaces on a continuation line are skipped on reading. The backslash
                // escapes the first one, which is written later with the next run. The index is
                // valid because end + 1 is below the size.
                if (text[start] == U' ') write_raw("\\");
                just_folded = true;
            }
        }
        write_indicator("\"", false);
    }

    std::string out_;
    // Indents of the enclosing levels; increase_indent pushes and pop_indent restores.
    std::vector<int> indents_;
    int indent_ = -1;  // PyYAML's None
    Context context_;
    // Code points written since the last line break.
    std::size_t column_ = 0;
    // True when the output ends in a gap, so that nothing needs a space before it. It starts true,
    // as does indention_, so the document opens with neither a space nor a line break.
    bool whitespace_ = true;
    // True while the current line holds nothing but indentation and the indicators "-", "?" and
    // explicit ":".
    bool indention_ = true;
    // Set by a plain scalar at the root and cleared by the next indicator; document() reads it at
    // the end.
    bool open_ended_ = false;
};

}  // namespace

// Each call builds its own Emitter, so calls share no state. If a value cannot be written, the
// exception leaves no partial text.
std::string dump_yaml(const Json& data) {
    Emitter emitter;
    emitter.document(data);
    return emitter.take();
}

// Writes the value under the short key "k", so quoting and folding match those of a real mapping
// value. Empty collections are accepted and give "[]" or "{}".
std::string dump_scalar(const Json& scalar) {
    if ((scalar.is_object() || scalar.is_array()) && !scalar.empty()) {
        throw InvalidInput("dump_scalar: not a scalar");
    }
    std::string text = dump_yaml(Json::object({{"k", scalar}}));
    text.erase(0, 3);  // "k: "
    // Takes off the final line break alone; a long text folded after column 80 keeps its inner
    // ones.
    if (text.ends_with('\n')) text.pop_back();
    return text;
}

}  // namespace vexlorin::config_io
