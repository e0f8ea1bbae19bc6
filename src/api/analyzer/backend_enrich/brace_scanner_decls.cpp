/*
 * Locates Java type declarations and their bodies in source text. The regexes run over a UTF-8
 * mirror, while offsets passed in and handed back count code points, so matches are converted
 * through the mirror. ClassDeclFinder checks the start offset and lets its Impl search; the header
 * and braces behind a match then decide whether it becomes a ClassDecl. The finder remembers its
 * last full search, which makes calls with rising offsets cheap.
 */
#include "api/analyzer/backend_enrich/_java_text.hpp"
#include "api/analyzer/backend_enrich/brace_scanner.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"

namespace vexlorin::brace_scanner {

namespace {

const regex::Regex& class_decl_re() {
    static const regex::Regex RE(
        R"(\b(?:public\s+|protected\s+|private\s+|abstract\s+|final\s+|static\s+|sealed\s+|non-sealed\s+)*)"
        R"((class|interface|enum|@interface)\s+([A-Za-z_]\w*))");
    return RE;
}

bool is_word_char(char32_t c) { return c == U'_' || text::is_alnum_cp(c); }

}  // namespace

// The whole input must be a class literal: `com.acme.User.class` captures `com.acme.User`, which
// is then cut to its last segment. The greedy name group first swallows `.class` too and gives it
// back by backtracking.
std::optional<std::string> parse_class_ref(JavaTextView raw) {
    static const regex::Regex CLASS_REF_RE(
        R"(^\s*([A-Za-z_][\w]*(?:\s*\.\s*[A-Za-z_][\w]*)*)\s*\.\s*class\s*$)");
    const std::string bytes = detail::regex_text(raw);
    auto m = CLASS_REF_RE.match(bytes);
    if (!m) return std::nullopt;
    return detail::last_name_segment(m->group_or_empty(1));
}

// Holds only a view of the source, so the caller's text must outlive the finder.
struct ClassDeclFinder::Impl {
    JavaTextView text;
    detail::Utf8Mirror mirror;
    // The last full search: from `searched_from`, leftmost match at `match_at` (-1: none).
    std::ptrdiff_t searched_from = -1;
    std::ptrdiff_t match_at = -1;
    // Can be empty although match_at is set: the keyword and name matched, but no balanced body
    // followed.
    std::optional<ClassDecl> result;

    explicit Impl(JavaTextView t) : text(t), mirror(t) {}

    // Match offsets are bytes relative to the suffix, so the suffix's own byte offset is added
    // before converting. With `from` at byte 7 and a match end of 12, byte 19 is looked up.
    std::optional<ClassDecl> head_of(const regex::Match& m, std::ptrdiff_t from) const {
        const std::size_t base = mirror.byte_at[static_cast<std::size_t>(from)];
        const std::ptrdiff_t match_end = mirror.cp(base + static_cast<std::size_t>(m.end()));
        const std::ptrdiff_t body_open = _find_class_body_open(text, match_end);
        if (body_open < 0) return std::nullopt;
        const std::ptrdiff_t body_close = find_balanced(text, body_open);
        if (body_close < 0) return std::nullopt;
        auto [extends, implements] = _split_extends_implements(
            text.substr(static_cast<std::size_t>(match_end), static_cast<std::size_t>(body_open - match_end)));
        return ClassDecl{m.group_or_empty(1), m.group_or_empty(2), std::move(extends), std::move(implements),
                         body_open, body_close};
    }

    std::optional<ClassDecl> search(std::ptrdiff_t from) {
        const std::string_view subject = mirror.from(static_cast<std::size_t>(from));
        // A match that begins after `from` sees the same context in every suffix that holds
        // it, so only a match right at the suffix start can differ from the last search.
        if (searched_from >= 0 && from > searched_from && (match_at < 0 || from < match_at)) {
            // Cutting the text can create a word boundary: in `subclass Foo` a search from 0 finds
            // nothing, but the suffix from 3 begins with `class Foo` and matches. A hit here is
            // returned without touching the remembered search, which stays valid for later
            // offsets.
            auto here = class_decl_re().match_valid(subject);
            if (!here) return result;
            return head_of(*here, from);
        }
        auto m = class_decl_re().search_valid(subject);
        searched_from = from;
        if (!m) {
            match_at = -1;
            result = std::nullopt;
        } else {
            match_at = mirror.cp(mirror.byte_at[static_cast<std::size_t>(from)] + static_cast<std::size_t>(m->start()));
            result = head_of(*m, from);
        }
        return result;
    }
};

ClassDeclFinder::ClassDeclFinder(JavaTextView text) : impl_(std::make_unique<Impl>(text)) {}

ClassDeclFinder::~ClassDeclFinder() = default;

std::optional<ClassDecl> ClassDeclFinder::find_from(std::ptrdiff_t from) {
    // An offset equal to the text size is allowed and searches an empty suffix.
    if (from < 0 || static_cast<std::size_t>(from) > impl_->text.size()) return std::nullopt;
    return impl_->search(from);
}

// Builds a new mirror per call; for repeated lookups in one text keep a ClassDeclFinder instead.
std::optional<ClassDecl> find_class_decl(JavaTextView text) { return ClassDeclFinder(text).find_from(0); }

// Quoted literals are skipped so that a brace inside one is not taken for the body. A brace within
// angle brackets is passed over as well, and a stray `>` cannot push the depth below zero.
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
            if (angle > 0) --angle;
        } else if (c == U'{' && angle == 0) {
            return i;
        }
        ++i;
    }
    return -1;
}

// For ` extends Base<T> implements A, B ` this gives `Base<T>` and `A, B`. Keywords inside angle
// brackets are bounds, as in `<T extends Foo>`, and are ignored. If a keyword recurs at depth
// zero, the last one counts.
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
        if (angle == 0 && (i == 0 || !is_word_char(rest[i - 1]))) {
            if (rest.substr(i, EXTENDS.size()) == EXTENDS) {
                i += EXTENDS.size();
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
        // The comparison keeps `stop - b` from wrapping around when implements comes before
        // extends; the extends text is then empty.
        extends = detail::trim(b <= stop ? rest.substr(b, stop - b) : JavaTextView());
    }
    if (implements_end >= 0) implements = detail::trim(rest.substr(static_cast<std::size_t>(implements_end)));
    return {std::move(extends), std::move(implements)};
}

}  // namespace vexlorin::brace_scanner
