/*
 * Finds Java type declarations by walking words and matching brackets, without a full parse.
 * walk_heads passes over literals and annotation arguments and offers each candidate word to a
 * callback, which has decl_from_head check the head, step over a record's components, locate the
 * body braces and split the text before them into clauses. find_class_decl stops at the first
 * head, while _member_type_decls resumes behind each body it has found. Comments are not
 * recognised, so they must be stripped beforehand. Offsets count from the start of the view passed
 * in, and ClassDeclFinder shifts them back to its whole text.
 */
#include "api/enrich/_java_text.hpp"
#include "api/enrich/brace_scanner.hpp"
#include "core/regex.hpp"

#include <algorithm>
#include <cctype>
#include "core/text.hpp"

namespace vexlorin::brace_scanner {

namespace {

using detail::is_word_char;
// The range test must come first, because std::isalpha is undefined for values that do not fit an
// unsigned char.
bool is_name_start(char32_t c) { return c == U'_' || (c < 128 && std::isalpha(static_cast<int>(c))); }

std::size_t word_end(JavaTextView text, std::size_t i) {
    while (i < text.size() && is_word_char(text[i])) ++i;
    return i;
}

bool is_word_at(JavaTextView text, std::size_t i, std::u32string_view word) {
    // Only the right-hand boundary is tested, so `@interfaces` fails; the left one is up to the
    // caller. `i` must not exceed the text's length, or substr throws.
    return text.substr(i, word.size()) == word && (i + word.size() >= text.size() || !is_word_char(text[i + word.size()]));
}

std::size_t skip_spaces(JavaTextView text, std::size_t i) {
    while (i < text.size() && detail::is_space(text[i])) ++i;
    // May return the text's length, so callers check the bound before reading there.
    return i;
}

// "@interface" is missing because the "@" is no part of a word; head_words_at tests for it
// separately.
constexpr std::u32string_view KINDS[] = {U"class", U"interface", U"enum", U"record"};
// A modifier not listed here only moves the start of the head: in `public strictfp class A` the
// try at `public` fails and the one at `class` succeeds. The hyphen keeps "non-sealed" out, since
// words are read up to the first non-word character.
constexpr std::u32string_view DECL_MODIFIERS[] = {U"public", U"protected", U"private", U"abstract",
                                                  U"final",  U"static",    U"sealed"};

bool among(std::u32string_view word, const auto& words) {
    return std::find(std::begin(words), std::end(words), word) != std::end(words);
}

// Kind, name and the end of the name of a declaration head whose first word (a modifier or
// the kind) starts at `at`: modifiers each followed by white space, the kind, white space, the
// name. Mirrors "\b(?:modifier\s+)*(class|interface|enum|@interface)\s+([A-Za-z_]\w*)".
struct HeadWords {
    std::string kind;
    std::string name;
    std::size_t name_end = 0;
};

std::optional<HeadWords> head_words_at(JavaTextView text, std::size_t at) {
    std::size_t j = at;
    HeadWords head;
    // Each round consumes one modifier and the white space behind it, until a kind ends the loop
    // or another word ends the try. For `public static class Foo` two rounds pass, the third stops
    // at `class`, and name_end becomes 23.
    while (true) {
        if (is_word_at(text, j, U"@interface")) {
            head.kind = "@interface";
            j += 10;
            break;
        }
        std::size_t k = word_end(text, j);
        const JavaTextView word = text.substr(j, k - j);
        if (among(word, KINDS)) {
            head.kind = to_utf8(word);
            j = k;
            break;
        }
        bool is_modifier = among(word, DECL_MODIFIERS);
        if (!is_modifier && word == U"non" && is_word_at(text, k, U"-sealed")) {
            // 7 is the length of "-sealed"; `non` alone is an ordinary word and fails below.
            k += 7;
            is_modifier = true;
        }
        if (!is_modifier || k >= text.size() || !detail::is_space(text[k])) return std::nullopt;
        j = skip_spaces(text, k);
    }
    // White space is required after the kind, which rules out class literals such as `Foo.class)`.
    if (j >= text.size() || !detail::is_space(text[j])) return std::nullopt;
    j = skip_spaces(text, j);
    if (j >= text.size() || !is_name_start(text[j])) return std::nullopt;
    const std::size_t k = word_end(text, j);
    head.name = to_utf8(text.substr(j, k - j));
    head.name_end = k;
    if (head.kind == "record") {
        // "record" is a word of ordinary code too: a record head has its components next,
        // after any type parameters.
        std::size_t next = skip_spaces(text, k);
        if (next < text.size() && text[next] == U'<') {
            // Counting depth finds the last ">" of nested parameters: `<A extends List<B>>` goes
            // 1, 2, 1, 0. If they never close, `next` runs past the text and the bounds test below
            // rejects the head.
            int angle = 0;
            for (; next < text.size(); ++next) {
                if (text[next] == U'<') ++angle;
                else if (text[next] == U'>' && --angle == 0) break;
            }
            next = skip_spaces(text, next + 1);
        }
        // A variable such as `record item = load();` gets as far as its name and is turned away
        // here by the equals sign.
        if (next >= text.size() || text[next] != U'(') return std::nullopt;
    }
    return head;
}

// Could a declaration head start with the word at `i`?
bool may_start_head(JavaTextView text, std::size_t i, std::size_t end) {
    const JavaTextView word = text.substr(i, end - i);
    // This is only a cheap filter: `non` passes here, and head_words_at then looks for the
    // "-sealed" behind it.
    return among(word, KINDS) || among(word, DECL_MODIFIERS) || word == U"non";
}

// The declaration whose head starts at `at`; `matched` tells whether a head was there at all
// (a head without a closed body gives none).
std::optional<ClassDecl> decl_from_head(JavaTextView text, std::size_t at, bool& matched) {
    const auto head = head_words_at(text, at);
    // Set before any body is looked for, so callers can tell a head without a closed body from no
    // head at all.
    matched = head.has_value();
    if (!head) return std::nullopt;
    auto name_end = static_cast<std::ptrdiff_t>(head->name_end);
    JavaText components;
    if (head->kind == "record") {
        // The components may hold braces of their own (annotation arrays): the body follows them.
        const std::ptrdiff_t open = static_cast<std::ptrdiff_t>(text.find(U'(', head->name_end));
        // `open` cannot be -1, as head_words_at accepts a record only when a "(" follows its name.
        const std::ptrdiff_t close = find_balanced(text, open);
        if (close < 0) return std::nullopt;
        components = detail::trim(text.substr(static_cast<std::size_t>(open + 1), static_cast<std::size_t>(close - open - 1)));
        // Moving past the ")" also keeps the components out of the text that is split into
        // clauses.
        name_end = close + 1;
    }
    const std::ptrdiff_t body_open = _find_class_body_open(text, name_end);
    if (body_open < 0) return std::nullopt;
    const std::ptrdiff_t body_close = find_balanced(text, body_open);
    if (body_close < 0) return std::nullopt;
    // In `class A extends B {}` the name ends at 7 and the body opens at 18, so the 11 characters
    // ` extends B ` are split.
    auto [extends, implements] = _split_extends_implements(
        text.substr(static_cast<std::size_t>(name_end), static_cast<std::size_t>(body_open - name_end)));
    return ClassDecl{head->kind,          head->name, std::move(extends), std::move(implements), body_open, body_close,
                     std::move(components)};
}

// Depth changes only under members_only; under whole_text it stays 0, so heads inside blocks are
// seen as well.
enum class Scope { whole_text, members_only };

// Walks `text` from `from` past literals and annotation arguments and calls `on_head` at every
// word that may open a declaration head; with members_only, only outside brace blocks.
// `on_head` returns where to go on, or nullopt to stop.
template <typename OnHead>
void walk_heads(JavaTextView text, std::size_t from, Scope scope, OnHead&& on_head) {
    const std::size_t n = text.size();
    std::size_t i = from;
    long depth = 0;
    while (i < n) {
        const char32_t c = text[i];
        if (c == U'"') {
            i = static_cast<std::size_t>(_string_end(text, static_cast<std::ptrdiff_t>(i))) + 1;
        } else if (c == U'\'') {
            i = static_cast<std::size_t>(_char_end(text, static_cast<std::ptrdiff_t>(i))) + 1;
        } else if (scope == Scope::members_only && (c == U'{' || c == U'}')) {
            // Literals are tested before braces, so a brace in a string leaves the depth alone. A
            // stray "}" makes it -1, and heads are then ignored until a "{" brings it back to 0.
            depth += c == U'{' ? 1 : -1;
            ++i;
        } else if (depth != 0) {
            ++i;
        } else if (c == U'@') {
            // `public @interface A` never gets here, as the try at `public` takes it whole.
            // `public@interface A` does: that try fails for want of white space, and the one at
            // "@" succeeds.
            if (!is_word_at(text, i, U"@interface")) {
                i = _annotation_end(text, i);
            } else if (i > 0 && is_word_char(text[i - 1])) {
                auto next = on_head(i);  // the boundary before "@" holds only after a word character
                if (!next) return;
                i = *next;
            } else {
                ++i;  // a bare "@interface" reads as the kind "interface"
            }
        } else if (is_word_char(c)) {
            const std::size_t end = word_end(text, i);
            if (may_start_head(text, i, end)) {
                auto next = on_head(i);
                if (!next) return;
                // The callback may return `at + 1`, which lies inside the word just tried; taking
                // the larger offset keeps its tail from being read as a new word.
                i = std::max(*next, end);
            } else {
                // Skipping the whole word keeps the `class` in `subclass` from being taken for a
                // kind.
                i = end;
            }
        } else {
            ++i;
        }
    }
}

}  // namespace

std::size_t _annotation_end(JavaTextView text, std::size_t at) {
    std::size_t j = skip_spaces(text, at + 1);
    // Takes one name segment per round, with white space allowed around the dots: for `@a.b.C(x)`
    // the name ends at 6 and the result is 9.
    while (j < text.size() && is_word_char(text[j])) {
        j = word_end(text, j);
        const std::size_t dot = skip_spaces(text, j);
        if (dot < text.size() && text[dot] == U'.') {
            j = skip_spaces(text, dot + 1);
        } else {
            break;
        }
    }
    const std::size_t paren = skip_spaces(text, j);
    if (paren < text.size() && text[paren] == U'(') {
        const std::ptrdiff_t close = find_balanced(text, static_cast<std::ptrdiff_t>(paren));
        // If the list is not closed, the result falls back to the end of the name and the walk
        // goes on inside the arguments.
        if (close >= 0) return static_cast<std::size_t>(close) + 1;
    }
    // The result is greater than `at`, which walk_heads needs in order to move forward.
    return std::max(j, at + 1);
}

std::optional<std::string> parse_class_ref(JavaTextView raw) {
    // The pattern is anchored at both ends, so `Foo.class.getName()` and a plain `Foo` give
    // nullopt. Group 1 is the dotted name before `.class`.
    static const regex::Regex CLASS_REF_RE(
        R"(^\s*([A-Za-z_][\w]*(?:\s*\.\s*[A-Za-z_][\w]*)*)\s*\.\s*class\s*$)");
    const std::string bytes = detail::regex_text(raw);
    auto m = CLASS_REF_RE.match(bytes);
    if (!m) return std::nullopt;
    return detail::last_name_segment(m->group_or_empty(1));
}

// Only the view is held and nothing is cached: each find_from scans afresh from its offset.
struct ClassDeclFinder::Impl {
    JavaTextView text;
};

ClassDeclFinder::ClassDeclFinder(JavaTextView text) : impl_(std::make_unique<Impl>(Impl{text})) {}

// Defined here because unique_ptr needs the complete Impl to delete it, and the header only
// declares that type.
ClassDeclFinder::~ClassDeclFinder() = default;

std::optional<ClassDecl> ClassDeclFinder::find_from(std::ptrdiff_t from) {
    if (from < 0 || static_cast<std::size_t>(from) > impl_->text.size()) return std::nullopt;
    // The suffix is read without what precedes it, so `from` should lie outside literals; inside a
    // string, the closing quote would be read as an opening one.
    auto decl = find_class_decl(impl_->text.substr(static_cast<std::size_t>(from)));
    if (decl) {
        // These two are the only offsets in a ClassDecl: with `from` at 10, a body opening at 18
        // of the suffix is at 28.
        decl->body_open += from;
        decl->body_close += from;
    }
    return decl;
}

std::optional<ClassDecl> find_class_decl(JavaTextView text) {
    std::optional<ClassDecl> found;
    walk_heads(text, 0, Scope::whole_text, [&](std::size_t at) -> std::optional<std::size_t> {
        bool matched = false;
        found = decl_from_head(text, at, matched);
        if (matched) return std::nullopt;  // the first head decides, body or not
        return at + 1;
    });
    return found;
}

std::vector<ClassDecl> _member_type_decls(JavaTextView body) {
    std::vector<ClassDecl> out;
    walk_heads(body, 0, Scope::members_only, [&](std::size_t at) -> std::optional<std::size_t> {
        bool matched = false;
        auto decl = decl_from_head(body, at, matched);
        if (!decl) return at + 1;
        // Resuming behind the body leaves types nested in this one unlisted: `class A { class B {}
        // } class C {}` gives A and C. Neither brace is counted by the walk, so its depth stays 0.
        const std::size_t next = static_cast<std::size_t>(decl->body_close) + 1;
        out.push_back(std::move(*decl));
        return next;
    });
    return out;
}

std::ptrdiff_t _find_class_body_open(JavaTextView text, std::ptrdiff_t start) {
    const auto n = static_cast<std::ptrdiff_t>(text.size());
    int angle = 0;
    std::ptrdiff_t i = start;
    while (i < n) {
        const char32_t c = text[static_cast<std::size_t>(i)];
        if (c == U'"') {
            i = _string_end(text, i) + 1;
            continue;
        }
        if (c == U'\'') {
            i = _char_end(text, i) + 1;
            continue;
        }
        if (c == U'<') {
            ++angle;
        } else if (c == U'>') {
            // Stopping at zero matters: a stray ">" would otherwise make the count negative, and
            // the next "{" would be missed.
            if (angle > 0) --angle;
        } else if (c == U'{' && angle == 0) {
            // Inside type parameters a "{" belongs to something else, such as the array in
            // `<@A({1}) T>`, and is passed over.
            return i;
        }
        ++i;
    }
    return -1;
}

std::pair<JavaText, JavaText> _split_extends_implements(JavaTextView rest) {
    static constexpr JavaTextView EXTENDS = U"extends";
    static constexpr JavaTextView IMPLEMENTS = U"implements";
    std::ptrdiff_t extends_end = -1;
    std::ptrdiff_t implements_at = -1;
    std::ptrdiff_t implements_end = -1;
    int angle = 0;
    std::size_t i = 0;
    while (i < rest.size()) {
        const char32_t c = rest[i];
        if (c == U'<') {
            ++angle;
            ++i;
            continue;
        }
        if (c == U'>') {
            if (angle > 0) --angle;
            ++i;
            continue;
        }
        // Bounds inside type parameters must not count: `<T extends B> extends C` gives the clause
        // `C`. The test of the character before rejects names that merely end in a keyword.
        if (angle == 0 && (i == 0 || !is_word_char(rest[i - 1]))) {
            if (rest.substr(i, EXTENDS.size()) == EXTENDS) {
                i += EXTENDS.size();
                // A later match overwrites an earlier one, so the last top-level keyword of each
                // sort decides.
                extends_end = static_cast<std::ptrdiff_t>(i);
                continue;
            }
            if (rest.substr(i, IMPLEMENTS.size()) == IMPLEMENTS) {
                implements_at = static_cast<std::ptrdiff_t>(i);
                i += IMPLEMENTS.size();
                implements_end = static_cast<std::ptrdiff_t>(i);
                continue;
            }
        }
        ++i;
    }
    JavaText extends;
    JavaText implements;
    if (extends_end >= 0) {
        // The extends clause stops at the remembered implements keyword, even one before it.
        const std::size_t stop = implements_at >= 0 ? static_cast<std::size_t>(implements_at) : rest.size();
        const auto b = static_cast<std::size_t>(extends_end);
        // When `implements` comes first, `b` exceeds `stop` and the unsigned difference would wrap
        // round; the clause is then left empty.
        extends = detail::trim(b <= stop ? rest.substr(b, stop - b) : JavaTextView());
    }
    // Runs to the end of `rest`; a list such as `A, B` stays one text, with its commas.
    if (implements_end >= 0) implements = detail::trim(rest.substr(static_cast<std::size_t>(implements_end)));
    return {std::move(extends), std::move(implements)};
}

}  // namespace vexlorin::brace_scanner
