/*
 * Reads Java source without a full parser: it walks directories for ".java" files, decodes them,
 * drops comments and finds the ends of literals and bracket pairs. A text is held as one char32_t
 * per code point, so offsets are character indexes; it becomes UTF-8 for the regex engine and for
 * returned strings. Comment stripping and bracket matching step over quoted literals through the
 * same literal_end, so markers and brackets inside quotes do not count. Bracket matching expects
 * text that has been through strip_comments, and source_line leads an offset in such text back to
 * a line of the raw file. JavaFileWalk works lazily, one directory at a time.
 */
#include "api/enrich/brace_scanner.hpp"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <fmt/format.h>
#include <system_error>

#include "api/enrich/_java_text.hpp"
#include "core/charset.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/path_text.hpp"
#include "core/pyvalue.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

namespace vexlorin::brace_scanner {

namespace fs = std::filesystem;

namespace detail {

// Lone surrogates cannot reach the engine as UTF-8; they never start a Java token.
char32_t encodable(char32_t c) { return (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF ? U'\uFFFD' : c; }

// For "aé" the bytes number 3, byte_at is {0, 1, 3} and cp_at is {0, 1, 1, 2}: each byte of a
// longer character leads back to that character.
Utf8Mirror::Utf8Mirror(JavaTextView text) {
    bytes.reserve(text.size());
    byte_at.reserve(text.size() + 1);
    for (char32_t c : text) {
        byte_at.push_back(static_cast<std::uint32_t>(bytes.size()));
        utf8::append(bytes, encodable(c));
    }
    // The extra end entry lets an offset just past the last character be mapped too, as the end of
    // a regex match may need.
    byte_at.push_back(static_cast<std::uint32_t>(bytes.size()));
    cp_at.assign(bytes.size() + 1, 0);
    for (std::size_t i = 0; i + 1 < byte_at.size(); ++i) {
        for (std::uint32_t b = byte_at[i]; b < byte_at[i + 1]; ++b) cp_at[b] = static_cast<std::uint32_t>(i);
    }
    cp_at[bytes.size()] = static_cast<std::uint32_t>(text.size());
}

std::string regex_text(JavaTextView text) {
    // Sized first and written through a pointer: this runs over whole files.
    std::size_t size = 0;
    // These sizes must agree with the bytes written below, or the pointer would run past the
    // buffer. A value above 0x10FFFF counts 3 because encodable turns it into U+FFFD, which takes
    // 3 bytes; surrogates fall in the 3-byte range already.
    for (char32_t c : text) size += c < 0x80 ? 1 : c < 0x800 ? 2 : (c < 0x10000 || c > 0x10FFFF) ? 3 : 4;
    std::string out(size, '\0');
    char* p = out.data();
    for (char32_t c : text) {
        if (c < 0x80) {
            *p++ = static_cast<char>(c);
            continue;
        }
        c = encodable(c);
        // The lead byte carries the top bits and each later byte six more: U+4E2D becomes E4 B8
        // AD. The last byte has the same form for every length above one, so it is written once
        // after the branches.
        if (c < 0x800) {
            *p++ = static_cast<char>(0xC0 | (c >> 6));
        } else if (c < 0x10000) {
            *p++ = static_cast<char>(0xE0 | (c >> 12));
            *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        } else {
            *p++ = static_cast<char>(0xF0 | (c >> 18));
            *p++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        }
        *p++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

bool is_word_char(char32_t c) { return c == U'_' || text::is_alnum_cp(c); }

// For "@a.b.Foo(x)" the result is end 8 and last name "Foo". The name is a view into `text`, so it
// must not outlive it.
std::optional<AnnotationHead> annotation_head(JavaTextView text, std::size_t at) {
    auto skip_spaces = [&](std::size_t i) {
        while (i < text.size() && is_space(text[i])) ++i;
        return i;
    };
    auto name_end = [&](std::size_t i) -> std::size_t {  // [A-Za-z_]\w* at i, or i itself
        // The check against 0x80 comes first because std::isalpha is defined only for values that
        // fit an unsigned char. So a name starts with an ASCII letter or "_", while its later
        // characters may be of any script.
        if (i >= text.size() || !(text[i] == U'_' || (text[i] < 0x80 && std::isalpha(static_cast<int>(text[i]))))) return i;
        ++i;
        while (i < text.size() && is_word_char(text[i])) ++i;
        return i;
    };
    if (at >= text.size() || text[at] != U'@') return std::nullopt;
    const std::size_t first = skip_spaces(at + 1);
    std::size_t end = name_end(first);
    if (end == first) return std::nullopt;
    AnnotationHead head{end, text.substr(first, end - first)};
    while (true) {
        const std::size_t dot = skip_spaces(head.end);
        if (dot >= text.size() || text[dot] != U'.') break;
        const std::size_t next = skip_spaces(dot + 1);
        end = name_end(next);
        // A dot with no name after it is not taken: head.end still stands right after the last
        // full name, before any blanks and the dot.
        if (end == next) break;
        head = {end, text.substr(next, end - next)};
    }
    return head;
}

std::string last_name_segment(std::string_view dotted) {
    // White space goes first, so "a . b . Foo" gives "Foo". Without a dot the whole name is
    // returned, and a trailing dot gives "".
    JavaText full;
    for (char32_t c : from_utf8(dotted)) {
        if (!is_space(c)) full.push_back(c);
    }
    const std::size_t dot = full.rfind(U'.');
    return to_utf8(dot == JavaText::npos ? JavaTextView(full) : JavaTextView(full).substr(dot + 1));
}

bool is_space(char32_t c) { return text::is_space_cp(c); }

JavaText trim(JavaTextView text) {
    std::size_t b = 0;
    std::size_t e = text.size();
    while (b < e && is_space(text[b])) ++b;
    while (e > b && is_space(text[e - 1])) --e;
    return JavaText(text.substr(b, e - b));
}


// Whole path components are compared, so "/a/bc" is not inside "/a/b". The disk is not consulted:
// links and ".." are not resolved here, and both paths should come in the same form. Equal paths
// give "".
std::string relative_file(const fs::path& path, const fs::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (p == path.end() || *p != *r) {
            throw Error(fmt::format("'{}' is not in the subpath of '{}'", path.string(), root.string()));
        }
    }
    fs::path rel;
    for (; p != path.end(); ++p) rel /= *p;
    return rel.string();
}

}  // namespace detail

namespace {

constexpr std::string_view SKIP_DIRS[] = {"target",  "build",     "out",       "node_modules", ".git",
                                          ".idea",   ".gradle",   ".mvn",      "bin",          "generated",
                                          "generated-sources", "test", "tests"};

// Applied to the directories found during a walk, at any depth, but not to the bases themselves: a
// module root named "build" is still walked.
bool is_skipped_dir(const std::string& name) {
    if (!name.empty() && name[0] == '.') return true;
    return std::find(std::begin(SKIP_DIRS), std::end(SKIP_DIRS), name) != std::end(SKIP_DIRS);
}

// Joins like pathlib: "." and empty segments vanish, ".." stays, an absolute entry wins.
fs::path join_module_root(const fs::path& root, const std::string& entry) {
    // With root "/repo", the entry "./a/b/" gives "/repo/a/b", while "/x/y" starts from its own
    // root and stays "/x/y".
    fs::path out = fs::path(entry).is_absolute() ? fs::path(entry).root_path() : root;
    for (const auto& part : fs::path(entry).relative_path()) {
        if (part.empty() || part == ".") continue;
        out /= part;
    }
    return out;
}

}  // namespace

fs::path detail::resolve_root(const fs::path& root) {
    std::error_code ec;
    fs::path absolute = fs::absolute(root, ec);
    if (ec) absolute = root;
    // Links are resolved in the part of the path that exists and the rest is normalised as text,
    // so a root that is not there yet still gets a usable path.
    fs::path resolved = fs::weakly_canonical(absolute, ec);
    return ec ? absolute.lexically_normal() : resolved;
}

JavaFileWalk::JavaFileWalk(fs::path root, std::optional<std::vector<std::string>> module_roots)
    : root_(std::move(root)), module_roots_(std::move(module_roots)) {}

// Compares against resolved_root_, so start() must have run first.
bool JavaFileWalk::is_inside_root(const fs::path& link) const {
    std::error_code ec;
    // A dangling link reads nothing; its read fails like any unreadable file.
    if (!fs::exists(link, ec)) return true;
    return path_text::is_inside(resolved_root_, link);
}

void JavaFileWalk::start() {
    started_ = true;
    const fs::path resolved = detail::resolve_root(root_);
    resolved_root_ = resolved;
    // An empty list means the same as no list: the whole root. A list holding nothing but empty
    // texts leaves no base, and the walk then yields no file. Overlapping entries are not merged,
    // so files under both "a" and "a/b" come twice.
    if (module_roots_ && !module_roots_->empty()) {
        for (const auto& entry : *module_roots_) {
            if (!entry.empty()) bases_.push_back(join_module_root(resolved, entry));
        }
    } else {
        bases_.push_back(resolved);
    }
}

// Moves to the next directory that holds Java files and returns false when no base is left.
// pending_dirs_ is a stack, so the walk goes depth first, and the files of a directory come before
// those of its subdirectories.
bool JavaFileWalk::enter_next_directory() {
    while (true) {
        if (pending_dirs_.empty()) {
            if (next_base_ >= bases_.size()) return false;
            const fs::path base = bases_[next_base_++];
            std::error_code ec;
            if (!fs::exists(base, ec)) continue;
            pending_dirs_.push_back(base);
        }
        const fs::path dir = pending_dirs_.back();
        pending_dirs_.pop_back();
        // Drops the previous directory's list, so this may be called only once next() has handed
        // out all of it.
        pending_files_.clear();
        next_file_ = 0;
        std::vector<fs::path> subdirs;
        std::error_code ec;
        fs::directory_iterator it(dir, ec);
        // A directory that cannot be opened is passed over; one that fails midway keeps the
        // entries read so far.
        if (ec) continue;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            const fs::directory_entry& entry = *it;
            std::error_code type_ec;
            const std::string name = entry.path().filename().string();
            // is_directory follows links, so a link to a directory is dealt with here. A real
            // directory named "X.java" is likewise entered and not taken for a file.
            if (entry.is_directory(type_ec)) {
                // A link to a directory is a directory that is never entered.
                if (entry.is_symlink(type_ec) || is_skipped_dir(name)) continue;
                subdirs.push_back(dir / name);
            } else if (text::ends_with(name, ".java")) {
                // A linked file is read only when what it points to lies inside the repository.
                if (entry.is_symlink(type_ec) && !is_inside_root(dir / name)) continue;
                pending_files_.push_back(dir / name);
            }
        }
        // Pushed in reverse so that pop_back visits them as listed: a, b, c go on as c, b, a. The
        // listing order itself is whatever the file system gives; nothing sorts it.
        for (auto rit = subdirs.rbegin(); rit != subdirs.rend(); ++rit) pending_dirs_.push_back(*rit);
        if (!pending_files_.empty()) return true;
    }
}

// The first call does the setup. Once nullopt has been returned, further calls return it again.
std::optional<fs::path> JavaFileWalk::next() {
    if (!started_) start();
    while (next_file_ >= pending_files_.size()) {
        if (!enter_next_directory()) return std::nullopt;
    }
    return pending_files_[next_file_++];
}

std::vector<fs::path> JavaFileWalk::collect() {
    // Takes what is left of the walk: files already handed out by next() are not repeated.
    std::vector<fs::path> out;
    while (auto path = next()) out.push_back(std::move(*path));
    return out;
}

JavaFileWalk iter_java_files(const fs::path& root, const std::optional<std::vector<std::string>>& module_roots) {
    return JavaFileWalk(root, module_roots);
}

// Tries UTF-8, then GBK, and at last takes each byte as the code point of the same value, so text
// in another encoding still yields something to scan. UTF-8 goes first because its strict byte
// patterns make a false match unlikely.
JavaText read_text(const fs::path& path) {
    const std::string bytes = files::read_bytes(path);
    if (!utf8::first_invalid(bytes)) {
        // Valid UTF-8: decoded here without checks, ASCII a byte at a time.
        JavaText out(bytes.size(), U'\0');
        // `out` starts with one slot per byte, which is enough as each character takes at least
        // one byte; `n` counts the slots used and the rest is cut off at the end.
        std::size_t n = 0;
        // Read as unsigned: where char is signed, bytes from 0x80 up would be negative and pass
        // for ASCII.
        const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
        const std::size_t size = bytes.size();
        for (std::size_t i = 0; i < size;) {
            const unsigned char c = b[i];
            if (c < 0x80) {
                out[n++] = c;
                ++i;
            } else if (c < 0xE0) {
                // C3 A9 gives (3 << 6) | 0x29 = 0xE9. The bytes after the lead byte are read
                // without a bounds check because the validity test above has ruled out cut-off
                // sequences.
                out[n++] = (char32_t(c & 0x1F) << 6) | (b[i + 1] & 0x3F);
                i += 2;
            } else if (c < 0xF0) {
                out[n++] = (char32_t(c & 0x0F) << 12) | (char32_t(b[i + 1] & 0x3F) << 6) | (b[i + 2] & 0x3F);
                i += 3;
            } else {
                out[n++] = (char32_t(c & 0x07) << 18) | (char32_t(b[i + 1] & 0x3F) << 12) |
                           (char32_t(b[i + 2] & 0x3F) << 6) | (b[i + 3] & 0x3F);
                i += 4;
            }
        }
        out.resize(n);
        return out;
    }
    if (auto gbk = charset::decode_gbk(bytes)) return text::to_u32(*gbk);
    JavaText out;
    out.reserve(bytes.size());
    // Without the cast a signed char such as 0xE9 would widen to 0xFFFFFFE9 and not to U+00E9.
    for (char c : bytes) out.push_back(static_cast<unsigned char>(c));
    return out;
}

// A block comment takes its line breaks with it, while the newline that ends a "//" comment stays.
// Offsets and line numbers therefore no longer fit the file; source_line maps them back.
JavaText strip_comments(JavaTextView text) {
    JavaText out;
    out.reserve(text.size());
    detail::for_each_kept_span(text, [&](std::size_t from, std::size_t to) { out.append(text.substr(from, to - from)); });
    return out;
}

std::size_t source_line(JavaTextView raw, std::size_t stripped_offset) {
    std::size_t kept = 0;  // characters kept before the current span
    std::size_t at = raw.size();
    bool found = false;
    detail::for_each_kept_span(raw, [&](std::size_t from, std::size_t to) {
        // The strict comparison assigns an offset on the border of two spans to the later one, so
        // the line is that of the character after the comment.
        if (!found && stripped_offset < kept + (to - from)) {
            at = from + (stripped_offset - kept);
            found = true;
        }
        kept += to - from;
    });
    return 1 + static_cast<std::size_t>(std::count(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(at), U'\n'));
}

std::string find_package(JavaTextView text) { return detail::find_package_in(detail::regex_text(text)); }

std::string detail::find_package_in(std::string_view bytes) {
    // MULTILINE lets the declaration start on any line, so text may stand above it. The first
    // match counts, and a text without one gives "".
    static const regex::Regex PACKAGE_DECL_RE(R"(^\s*package\s+([\w.]+)\s*;)", regex::MULTILINE);
    auto m = PACKAGE_DECL_RE.search(bytes);
    return m ? m->group_or_empty(1) : std::string();
}

namespace {

// Index of the closing quote. For the characters "a\"b" with both outer quotes, the backslash at 2
// skips the quote at 3 and the result is 5. An unclosed literal gives the last index, so that a
// caller going on at result + 1 lands on the end of the text and stops.
std::ptrdiff_t literal_end(JavaTextView text, std::ptrdiff_t start, char32_t quote) {
    assert(start >= 0 && static_cast<std::size_t>(start) < text.size() && text[static_cast<std::size_t>(start)] == quote);
    const auto n = static_cast<std::ptrdiff_t>(text.size());
    std::ptrdiff_t i = start + 1;
    while (i < n) {
        const char32_t c = text[static_cast<std::size_t>(i)];
        if (c == U'\\' && i + 1 < n) {
            i += 2;
        } else if (c == quote) {
            return i;
        } else {
            ++i;
        }
    }
    return n - 1;
}

// An optional and not a plain character, because the escape for NUL decodes to 0, which could not
// then stand for "no such escape".
std::optional<char32_t> simple_escape(char32_t e) {
    switch (e) {
        case U'n': return U'\n';
        case U't': return U'\t';
        case U'r': return U'\r';
        case U'b': return U'\b';
        case U'f': return U'\f';
        case U'"': return U'"';
        case U'\'': return U'\'';
        case U'\\': return U'\\';
        case U'0': return U'\0';
        default: return std::nullopt;
    }
}

// The caller passes exactly four digits, so the value stays within 0xFFFF: "00e9" gives 14 * 16 +
// 9 = 233. One character that is no hex digit rejects the whole group.
std::optional<char32_t> hex4(JavaTextView digits) {
    char32_t value = 0;
    for (char32_t d : digits) {
        int v = -1;
        if (d >= U'0' && d <= U'9') v = static_cast<int>(d - U'0');
        else if (d >= U'a' && d <= U'f') v = static_cast<int>(d - U'a') + 10;
        else if (d >= U'A' && d <= U'F') v = static_cast<int>(d - U'A') + 10;
        if (v < 0) return std::nullopt;
        value = value * 16 + static_cast<char32_t>(v);
    }
    return value;
}

}  // namespace

std::ptrdiff_t _string_end(JavaTextView text, std::ptrdiff_t start) { return literal_end(text, start, U'"'); }

std::ptrdiff_t _char_end(JavaTextView text, std::ptrdiff_t start) { return literal_end(text, start, U'\''); }

// Decoded value and the offset one past the closing quote, unlike _string_end, which returns the
// quote itself. An unclosed literal gives what was read so far and the length of the text.
std::pair<std::string, std::ptrdiff_t> parse_string_literal(JavaTextView text, std::ptrdiff_t start) {
    const auto n = static_cast<std::ptrdiff_t>(text.size());
    // Offsets are signed, so a -1 handed on from a failed search is refused here with InvalidInput
    // instead of wrapping round to a huge index.
    if (start < 0 || start >= n || text[static_cast<std::size_t>(start)] != U'"') {
        const std::string found =
            start >= 0 && start < n ? text::from_code_point(text[static_cast<std::size_t>(start)]) : std::string();
        throw InvalidInput(fmt::format("expected '\"' at offset {}, got {}", start, pyvalue::repr_text(found)));
    }
    JavaText value;
    std::ptrdiff_t i = start + 1;
    while (i < n) {
        const char32_t c = text[static_cast<std::size_t>(i)];
        if (c == U'\\' && i + 1 < n) {
            const char32_t e = text[static_cast<std::size_t>(i + 1)];
            if (auto decoded = simple_escape(e)) {
                value.push_back(*decoded);
                i += 2;
                continue;
            }
            // The fourth digit stands at i + 5, which must lie inside the text. When the digits
            // are cut off or not hex, the case below applies and a plain "u" is kept.
            if (e == U'u' && i + 5 < n) {
                if (auto cp = hex4(text.substr(static_cast<std::size_t>(i + 2), 4))) {
                    value.push_back(*cp);
                    i += 6;
                    continue;
                }
            }
            // An unknown escape loses its backslash and keeps its character: \d gives "d".
            value.push_back(e);
            i += 2;
        } else if (c == U'"') {
            return {to_utf8(value), i + 1};
        } else {
            value.push_back(c);
            ++i;
        }
    }
    return {to_utf8(value), n};
}

// Index of the bracket that closes the one at `open_at`; -1 when the offset is outside the text,
// holds no opening bracket, or the bracket is never closed. In (a(")")) the depth goes 1, 2, 1, 0
// and the result is 7, as the quoted bracket is skipped. Only brackets of the opener's own kind
// are counted. Comments are not skipped, so an apostrophe in one would start a literal.
std::ptrdiff_t find_balanced(JavaTextView text, std::ptrdiff_t open_at) {
    const auto n = static_cast<std::ptrdiff_t>(text.size());
    if (open_at < 0 || open_at >= n) return -1;
    const char32_t opener = text[static_cast<std::size_t>(open_at)];
    char32_t closer = 0;
    if (opener == U'(') closer = U')';
    else if (opener == U'{') closer = U'}';
    else if (opener == U'[') closer = U']';
    else return -1;
    int depth = 1;
    std::ptrdiff_t i = open_at + 1;
    while (i < n) {
        const char32_t c = text[static_cast<std::size_t>(i)];
        // An unclosed literal moves `i` to the end of the text, so the result is then -1.
        if (c == U'"') {
            i = _string_end(text, i) + 1;
        } else if (c == U'\'') {
            i = _char_end(text, i) + 1;
        } else if (c == opener) {
            ++depth;
            ++i;
        } else if (c == closer) {
            if (--depth == 0) return i;
            ++i;
        } else {
            ++i;
        }
    }
    return -1;
}

// Lone surrogates come out as U+FFFD, so for them from_utf8 does not give the original text back.
std::string to_utf8(JavaTextView text) { return detail::regex_text(text); }

JavaText from_utf8(std::string_view text) { return text::to_u32(text); }

}  // namespace vexlorin::brace_scanner
