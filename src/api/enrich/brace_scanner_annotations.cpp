/*
 * Picks annotations out of decoded Java text, takes their argument lists apart and can blank them
 * out of the text. Raw arguments flow from find_annotations to parse_annotation_args, which cuts
 * them at top-level commas, then each part at its top-level equals sign, and stores the pairs in
 * an ArgumentMap. Values stay raw source text until one of the decode functions turns them into a
 * string or a list of elements. Both cutting steps rely on step_nested, so separators inside
 * literals or brackets do not count.
 */
#include <algorithm>

#include "api/enrich/_java_text.hpp"
#include "api/enrich/brace_scanner.hpp"
#include "core/regex.hpp"

namespace vexlorin::brace_scanner {

namespace {

bool is_open_bracket(char32_t c) { return c == U'(' || c == U'{' || c == U'['; }
bool is_close_bracket(char32_t c) { return c == U')' || c == U'}' || c == U']'; }

// Steps over the literal or bracket at `i`, keeping `depth`; false when `i` holds none of them.
bool step_nested(JavaTextView text, std::size_t& i, int& depth) {
    const char32_t c = text[i];
    if (c == U'"') {
        // An unclosed literal ends at the last offset, so the + 1 puts `i` at the text's length
        // and the caller's loop stops.
        i = static_cast<std::size_t>(_string_end(text, static_cast<std::ptrdiff_t>(i))) + 1;
    } else if (c == U'\'') {
        i = static_cast<std::size_t>(_char_end(text, static_cast<std::ptrdiff_t>(i))) + 1;
    } else if (is_open_bracket(c)) {
        ++depth;
        ++i;
    } else if (is_close_bracket(c)) {
        // One counter serves all three bracket kinds, and a stray closer takes it below zero,
        // where no separator matches.
        --depth;
        ++i;
    } else {
        return false;
    }
    return true;
}

}  // namespace

void ArgumentMap::set(const std::string& key, JavaText value) {
    for (auto& entry : entries_) {
        if (entry.first == key) {
            // Overwriting in place keeps the key's first position: a=1, b=2, a=3 is stored as a=3,
            // b=2.
            entry.second = std::move(value);
            return;
        }
    }
    entries_.emplace_back(key, std::move(value));
}

std::optional<JavaText> ArgumentMap::get(std::string_view key) const {
    for (const auto& entry : entries_) {
        // A key stored with an empty value gives an empty text, not nullopt.
        if (entry.first == key) return entry.second;
    }
    return std::nullopt;
}

std::vector<AnnotationOccurrence> find_annotations(JavaTextView text,
                                                   const std::optional<std::vector<std::string>>& names) {
    std::vector<AnnotationOccurrence> out;
    std::size_t pos = 0;
    for (std::size_t at; (at = text.find(U'@', pos)) != JavaTextView::npos;) {
        const auto head = detail::annotation_head(text, at);
        if (!head) {
            pos = at + 1;
            continue;
        }
        // The search resumes after the name, not after the arguments, so nested annotations are
        // found too: `@A(@B)` gives A over offsets 0 to 6, then B over 3 to 5.
        pos = head->end;
        const std::string simple_name = to_utf8(head->last_name);
        if (names && std::find(names->begin(), names->end(), simple_name) == names->end()) continue;
        const auto name_end = static_cast<std::ptrdiff_t>(head->end);
        auto j = head->end;
        while (j < text.size() && (text[j] == U' ' || text[j] == U'\t')) ++j;
        if (j < text.size() && text[j] == U'(') {
            const std::ptrdiff_t close = find_balanced(text, static_cast<std::ptrdiff_t>(j));
            // An unclosed argument list drops this annotation only; `pos` is already past its
            // name.
            if (close < 0) continue;
            out.push_back({simple_name, JavaText(text.substr(j + 1, static_cast<std::size_t>(close) - j - 1)),
                           static_cast<std::ptrdiff_t>(at), close + 1});
        } else {
            out.push_back({simple_name, JavaText(), static_cast<std::ptrdiff_t>(at), name_end});
        }
    }
    return out;
}

std::vector<JavaText> split_annotation_args(JavaTextView args) {
    std::vector<JavaText> parts;
    if (detail::trim(args).empty()) return parts;
    int depth = 0;
    std::size_t part_start = 0;
    std::size_t i = 0;
    while (i < args.size()) {
        if (step_nested(args, i, depth)) continue;
        if (args[i] == U',' && depth == 0) {
            parts.push_back(detail::trim(args.substr(part_start, i - part_start)));
            part_start = i + 1;
        }
        ++i;
    }
    JavaText last = detail::trim(args.substr(std::min(part_start, args.size())));
    // An empty last part is dropped but one in the middle is kept: `a,,b,` gives `a`, an empty
    // part and `b`.
    if (!last.empty()) parts.push_back(std::move(last));
    return parts;
}

std::optional<std::pair<std::string, JavaText>> _split_assignment(JavaTextView part) {
    static const regex::Regex KEY_RE(R"([A-Za-z_]\w*)");
    int depth = 0;
    std::size_t i = 0;
    while (i < part.size()) {
        if (step_nested(part, i, depth)) continue;
        if (part[i] == U'=' && depth == 0) {
            // Both characters of `==` are stepped over together, or the second would pass for an
            // assignment.
            if (i + 1 < part.size() && part[i + 1] == U'=') {
                i += 2;
                continue;
            }
            const std::string key = to_utf8(detail::trim(part.substr(0, i)));
            // This also turns away comparisons: in `a != b` the text before the equals sign is `a
            // !`, which is no key.
            if (!KEY_RE.fullmatches(detail::regex_text(from_utf8(key)))) return std::nullopt;
            return std::make_pair(key, detail::trim(part.substr(i + 1)));
        }
        ++i;
    }
    return std::nullopt;
}

ArgumentMap parse_annotation_args(JavaTextView args) {
    ArgumentMap map;
    for (const auto& part : split_annotation_args(args)) {
        if (auto assignment = _split_assignment(part)) {
            map.set(assignment->first, std::move(assignment->second));
        } else {
            // A second positional part replaces the first, since both use the same key.
            map.set("value", part);
        }
    }
    return map;
}

std::optional<std::string> decode_string_value(JavaTextView raw) {
    const JavaText value = detail::trim(raw);
    // parse_string_literal throws without an opening quote, so that case is settled first.
    if (value.empty() || value[0] != U'"') return std::nullopt;
    auto [decoded, end] = parse_string_literal(value, 0);
    // Text left after the literal means an expression: `"a" + "b"` ends at 3 of 9, giving nullopt.
    if (end != static_cast<std::ptrdiff_t>(value.size())) return std::nullopt;
    return decoded;
}

std::optional<std::vector<JavaText>> decode_array_value(JavaTextView raw) {
    const JavaText value = detail::trim(raw);
    // The size test comes first because front() and back() need a non-empty value; `{}` passes and
    // gives an empty list.
    if (value.size() < 2 || value.front() != U'{' || value.back() != U'}') return std::nullopt;
    return split_annotation_args(JavaTextView(value).substr(1, value.size() - 2));
}

JavaText strip_annotations(JavaTextView text) {
    JavaText out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto head = text[i] == U'@' ? detail::annotation_head(text, i) : std::nullopt;
        if (!head) {
            out.push_back(text[i]);
            ++i;
            continue;
        }
        std::size_t j = head->end;
        while (j < text.size() && (text[j] == U' ' || text[j] == U'\t' || text[j] == U'\r' || text[j] == U'\n')) ++j;
        if (j < text.size() && text[j] == U'(') {
            const std::ptrdiff_t close = find_balanced(text, static_cast<std::ptrdiff_t>(j));
            if (close < 0) {
                // Without a closing bracket the end is unknown, so everything from this "@" on is
                // copied unchanged.
                out.append(text.substr(i));
                return out;
            }
            i = static_cast<std::size_t>(close) + 1;
        } else {
            i = head->end;
        }
        // The space keeps the words on either side apart; offsets into the result no longer match
        // `text`.
        out.push_back(U' ');
    }
    return out;
}

}  // namespace vexlorin::brace_scanner
