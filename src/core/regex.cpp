/*
 * Gives Python `re` behaviour on top of PCRE2. The constructor takes leading global flags off the
 * pattern, rewrites the rest into PCRE2 syntax and compiles the unanchored code, which also yields
 * the group count and names; anchored variants and JIT code are made on first use. A match call
 * wraps its text in a Subject so that PCRE2 sees valid UTF-8, while the `_valid` calls leave that
 * to their caller. Matching then goes through run(), which writes into per-thread match data, and
 * exec() copies the result into a Match that owns its strings. The iterating calls (finditer,
 * findall, sub, split) share for_each_match and differ in what their callback collects.
 */
#include "core/regex.hpp"

#include "core/errors.hpp"
#include "core/text.hpp"

#include <fmt/format.h>
#include <pcre2.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <new>

namespace vexlorin::regex {
namespace {

struct CodeFree {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
using CodePtr = std::unique_ptr<pcre2_code, CodeFree>;

struct MatchDataFree {
    void operator()(pcre2_match_data* md) const { pcre2_match_data_free(md); }
};

struct ContextFree {
    void operator()(pcre2_compile_context* ctx) const { pcre2_compile_context_free(ctx); }
};

// How a compiled variant is anchored; re.match and re.fullmatch get their own JIT code
// because JIT does not take PCRE2_ANCHORED / PCRE2_ENDANCHORED at match time.
enum class Anchor { none = 0, start = 1, both = 2 };

// PCRE2 returns the message length, or a negative number when the code is unknown or the text does
// not fit the buffer; the bare number is reported then.
std::string pcre2_message(int code) {
    std::array<PCRE2_UCHAR, 256> buffer{};
    const int n = pcre2_get_error_message(code, buffer.data(), buffer.size());
    if (n < 0) return fmt::format("error {}", code);
    return std::string(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(n));
}

// Per-thread match data, grown to the largest pattern seen; results are copied out before
// any caller code runs, so nested use on one thread is safe.
pcre2_match_data* thread_match_data(std::uint32_t pairs) {
    thread_local std::unique_ptr<pcre2_match_data, MatchDataFree> data;
    thread_local std::uint32_t capacity = 0;
    if (capacity < pairs) {
        // Starting at 16 pairs lets small patterns share one allocation: a pattern with 3 groups
        // needs 4 pairs and gets 16, and a later one with 20 groups needs 21 and makes the block
        // grow.
        const std::uint32_t size = std::max<std::uint32_t>(pairs, 16);
        data.reset(pcre2_match_data_create(size, nullptr));
        if (!data) throw std::bad_alloc();
        capacity = size;
    }
    return data.get();
}

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Takes Python's leading global flags group(s), e.g. "(?ix)", into `flags`.
std::size_t take_leading_flags(std::string_view py, unsigned& flags, bool& bad_locale) {
    std::size_t i = 0;
    // Several groups in a row are taken one by one: for "(?i)(?x)abc" the result is 8, the index
    // where the pattern proper begins.
    while (py.substr(i).starts_with("(?")) {
        std::size_t j = i + 2;
        unsigned found = 0;
        for (; j < py.size(); ++j) {
            const char c = py[j];
            if (c == 'i') found |= IGNORECASE;
            else if (c == 'm') found |= MULTILINE;
            else if (c == 's') found |= DOTALL;
            else if (c == 'x') found |= VERBOSE;
            else if (c == 'a') found |= ASCII;
            else if (c == 'L') bad_locale = true;
            else if (c != 'u') break;
        }
        // A group that has no flag letter or does not close right after them is left in the
        // pattern, so "(?:a)", "(?P<n>a)" and the scoped "(?i:a)" stay for PCRE2 to parse. Its
        // letters are dropped with `found`, which is merged into `flags` after this test.
        if (j == i + 2 || j >= py.size() || py[j] != ')') break;
        flags |= found;
        i = j + 1;
    }
    return i;
}

// Rewrites Python-only syntax into its PCRE2 spelling: \Z, \uXXXX, \UXXXXXXXX, {,n}, Python's
// \s set (adds \x1c-\x1f) and a literal '[' inside a class (never a POSIX class).
std::string to_pcre2(std::string_view py, std::size_t from, unsigned flags) {
    // `flags` must already include the leading inline flags: ASCII decides whether \s is widened,
    // and VERBOSE whether '#' starts a comment.
    const bool unicode = (flags & ASCII) == 0;
    const bool verbose = (flags & VERBOSE) != 0;
    std::string out;
    out.reserve(py.size() + 16);
    bool in_class = false;
    std::size_t i = from;
    while (i < py.size()) {
        const char c = py[i];
        // Escapes are consumed as pairs, so an escaped bracket, '#' or '{' never reaches the tests
        // below. A lone backslash at the end has no partner and is copied as an ordinary
        // character.
        if (c == '\\' && i + 1 < py.size()) {
            const char d = py[i + 1];
            // In PCRE2 \Z also matches before a final newline; \z matches at the very end alone,
            // which is Python's meaning of \Z.
            if (d == 'Z') {
                out += "\\z";
            } else if ((d == 'u' || d == 'U') && i + 2 < py.size()) {
                const std::size_t digits = d == 'u' ? 4 : 8;
                const std::string_view hex = py.substr(i + 2, digits);
                if (hex.size() == digits && std::all_of(hex.begin(), hex.end(), is_hex)) {
                    out += fmt::format("\\x{{{}}}", hex);
                    i += 2 + digits;
                    continue;
                }
                out += py.substr(i, 2);
            } else if (d == 's' && unicode) {
                // Inside a class the extra range is added to the members already there; outside it
                // needs brackets of its own to remain a single item that a quantifier can apply
                // to.
                out += in_class ? "\\s\\x1c-\\x1f" : "[\\s\\x1c-\\x1f]";
            } else if (d == 'S' && unicode && !in_class) {
                out += "[^\\s\\x1c-\\x1f]";
            } else {
                out += py.substr(i, 2);
            }
            i += 2;
            continue;
        }
        if (in_class) {
            if (c == ']') in_class = false;
            // Without the backslash PCRE2 would read "[[:alpha:]]" as a POSIX class; Python sees a
            // set of '[', ':' and letters followed by a literal ']'.
            out += c == '[' ? std::string_view("\\[") : py.substr(i, 1);
            ++i;
            continue;
        }
        if (c == '[') {
            in_class = true;
            out += c;
            ++i;
            // A ']' right after '[' or '[^' is a member of the class, as in "[]a]". Copying it
            // here keeps the branch above from taking it for the end of the class.
            if (i < py.size() && py[i] == '^') out += py[i++];
            if (i < py.size() && py[i] == ']') out += py[i++];
            continue;
        }
        // A verbose comment is copied whole, so that a '[' or a backslash in it neither opens a
        // class nor gets rewritten. It ends at '\n', which matches the newline set in
        // compile_code().
        if (verbose && c == '#') {
            const std::size_t eol = py.find('\n', i);
            const std::size_t stop = eol == std::string_view::npos ? py.size() : eol + 1;
            out += py.substr(i, stop - i);
            i = stop;
            continue;
        }
        // Turns "a{,3}" into "a{0,3}": "{0" is written, one character is skipped, and the
        // following rounds copy ",3}". With the zero spelled out, the lower bound does not depend
        // on how a PCRE2 release reads "{,".
        if (c == '{' && i + 1 < py.size() && py[i + 1] == ',') {
            std::size_t j = i + 2;
            while (j < py.size() && is_digit(py[j])) ++j;
            if (j > i + 2 && j < py.size() && py[j] == '}') {
                out += "{0";
                ++i;
                continue;
            }
        }
        out += c;
        ++i;
    }
    return out;
}

// Moves `pos` to a code point boundary within `s`.
std::size_t align(std::string_view s, std::size_t pos) {
    // A position past the end becomes the end, and one inside a character moves forward: in the
    // two bytes of "é", 1 becomes 2. run() needs this because it switches off PCRE2's own UTF
    // check.
    pos = std::min(pos, s.size());
    while (pos < s.size() && (static_cast<unsigned char>(s[pos]) & 0xC0u) == 0x80) ++pos;
    return pos;
}

// The text matched on: the input itself when it is valid UTF-8, else a copy with U+FFFD.
class Subject {
public:
    // When the input is valid nothing is copied, so the caller's bytes must outlive the Subject.
    explicit Subject(std::string_view s) : view_(s) {
        if (!text::is_valid_utf8(s)) {
            owned_ = text::decode_lossy(s);
            view_ = owned_;
        }
    }
    // view_ may point into owned_, so a copied Subject would hold a view into the other object's
    // string.
    Subject(const Subject&) = delete;
    Subject& operator=(const Subject&) = delete;
    std::string_view view() const { return view_; }

private:
    std::string owned_;
    std::string_view view_;
};

// One piece of a parsed re.sub template: literal text, or a group reference.
struct TemplatePiece {
    std::string literal;
    // -1 marks a literal piece; 0 is a real reference, to the whole match.
    int group = -1;
};

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

// The state behind a Regex, set by the constructor except for the lazily made codes. `groups`
// leaves out group 0, which is why match results have groups + 1 entries.
struct Regex::Impl {
    std::string pattern;
    // Kept after construction because code() compiles the anchored variants from it later.
    std::string translated;
    std::uint32_t options = 0;
    std::size_t groups = 0;
    std::vector<std::pair<std::string, int>> names;
    // Indexed by the value of Anchor. The constructor fills slot 0; code() fills slots 1 and 2
    // under the once_flag of the same index.
    std::array<CodePtr, 3> codes;
    std::array<std::once_flag, 3> compiled;

    pcre2_code* code(Anchor anchor) const;
    const PCRE2_SIZE* run(std::string_view s, std::size_t pos, Anchor anchor,
                          std::uint32_t match_options, int& rc) const;
    bool exec(std::string_view s, std::size_t pos, Anchor anchor, std::uint32_t match_options,
              Match& out) const;
    std::optional<Match> first(std::string_view s, std::size_t pos, Anchor anchor) const;
    template <class F>
    void for_each_match(std::string_view s, int limit, F&& on_match) const;
    std::vector<TemplatePiece> parse_template(std::string_view repl) const;
};

namespace {

// JIT-compiles `code` when the library can (the interpreter runs it otherwise).
void jit(pcre2_code* code) {
    // code() may pass null here, when an anchored variant did not compile.
    if (code) pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
}

// Returns null on a bad pattern, with `error` and `offset` set. The constructor turns that into
// InvalidInput, whereas code() keeps the null and lets run() fall back to the plain code.
CodePtr compile_code(const std::string& translated, std::uint32_t options, int& error,
                     PCRE2_SIZE& offset) {
    std::unique_ptr<pcre2_compile_context, ContextFree> ctx(pcre2_compile_context_create(nullptr));
    if (!ctx) throw std::bad_alloc();
    // Python's '.', '$' and verbose comments know '\n' as the one line end; without this the
    // default chosen when the library was built would decide.
    pcre2_set_newline(ctx.get(), PCRE2_NEWLINE_LF);
    CodePtr code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated.data()), translated.size(),
                               options, &error, &offset, ctx.get()));
    return code;
}

std::vector<std::pair<std::string, int>> group_names(const pcre2_code* code) {
    std::uint32_t count = 0;
    std::uint32_t entry_size = 0;
    PCRE2_SPTR table = nullptr;
    pcre2_pattern_info(code, PCRE2_INFO_NAMECOUNT, &count);
    pcre2_pattern_info(code, PCRE2_INFO_NAMEENTRYSIZE, &entry_size);
    pcre2_pattern_info(code, PCRE2_INFO_NAMETABLE, &table);
    std::vector<std::pair<std::string, int>> names;
    for (std::uint32_t k = 0; k < count; ++k) {
        // Entries have a fixed size: two bytes of group number, high byte first, then the
        // zero-terminated name. Bytes 1 and 2, for example, give 1 * 256 + 2 = 258.
        const PCRE2_SPTR entry = table + static_cast<std::size_t>(k) * entry_size;
        const int number = (entry[0] << 8) | entry[1];
        names.emplace_back(reinterpret_cast<const char*>(entry + 2), number);
    }
    // PCRE2 keeps its table in alphabetical order; sorting by number puts the names in the order
    // of their groups in the pattern.
    std::sort(names.begin(), names.end(),
              [](const auto& a, const auto& b) { return a.second < b.second; });
    return names;
}

}  // namespace

pcre2_code* Regex::Impl::code(Anchor anchor) const {
    const auto k = static_cast<std::size_t>(anchor);
    // Matching is const, yet the first use of a slot fills it. call_once makes that single write
    // visible to other threads before any of them reads the slot.
    auto& self = const_cast<Impl&>(*this);
    // The plain code is compiled up front (it checks the pattern and counts the groups), but
    // machine code is made for it, as for each anchored variant, only when a match first needs
    // it: many patterns are only ever matched anchored, and most commands match only a few.
    if (k == 0) {
        std::call_once(self.compiled[0], [&] { jit(self.codes[0].get()); });
        return codes[0].get();
    }
    std::call_once(self.compiled[k], [&] {
        int error = 0;
        PCRE2_SIZE offset = 0;
        // Being anchored at the end is part of the match itself, so the engine backtracks to
        // satisfy it: "a|ab" fully matches "ab" through its second alternative, which a length
        // check after a plain match would miss.
        const std::uint32_t extra =
            anchor == Anchor::start ? PCRE2_ANCHORED : PCRE2_ANCHORED | PCRE2_ENDANCHORED;
        self.codes[k] = compile_code(translated, options | extra, error, offset);
        jit(self.codes[k].get());
    });
    return codes[k].get();
}

// Runs one match into this thread's match data: its ovector, or nullptr when nothing matched.
const PCRE2_SIZE* Regex::Impl::run(std::string_view s, std::size_t pos, Anchor anchor,
                                   std::uint32_t match_options, int& rc) const {
    pcre2_code* re = code(anchor);
    if (re == nullptr) {
        // The anchored variant failed to build: anchor at match time on the plain code.
        re = code(Anchor::none);
        match_options |= PCRE2_ANCHORED;
        if (anchor == Anchor::both) match_options |= PCRE2_ENDANCHORED;
    }
    const auto pairs = static_cast<std::uint32_t>(groups + 1);
    pcre2_match_data* md = thread_match_data(pairs);
    const auto subject = reinterpret_cast<PCRE2_SPTR>(s.data());
    // The subject is valid UTF-8 and `pos` a code point boundary: the callers make sure.
    match_options |= PCRE2_NO_UTF_CHECK;
    rc = pcre2_match(re, subject, s.size(), pos, match_options, md, nullptr);
    // Deep backtracking can use up the JIT stack. The interpreter keeps its frames on the heap, so
    // the same match is run again without JIT before it counts as failed.
    if (rc == PCRE2_ERROR_JIT_STACKLIMIT) {
        rc = pcre2_match(re, subject, s.size(), pos, match_options | PCRE2_NO_JIT, md, nullptr);
    }
    if (rc == PCRE2_ERROR_NOMATCH) return nullptr;
    // Other negative codes, such as a reached match limit, are thrown so that a search that was
    // given up is not mistaken for "no match".
    if (rc < 0) {
        throw Error(fmt::format("Regular expression {} failed: {}", pattern, pcre2_message(rc)));
    }
    // The pointer leads into this thread's match data and holds until the next match on the
    // thread, so callers must copy what they need first.
    return pcre2_get_ovector_pointer(md);
}

// Returns false and leaves `out` untouched when nothing matched. Otherwise it replaces the groups,
// spans and names of `out` with copies, so the Match stays valid after the subject is gone.
bool Regex::Impl::exec(std::string_view s, std::size_t pos, Anchor anchor,
                       std::uint32_t match_options, Match& out) const {
    int rc = 0;
    const PCRE2_SIZE* ov = run(s, pos, anchor, match_options, rc);
    if (ov == nullptr) return false;
    const auto pairs = static_cast<std::uint32_t>(groups + 1);
    out.groups.assign(pairs, std::nullopt);
    out.spans.assign(pairs, {-1, -1});
    // `rc` is one more than the highest group that took part. For "(a)|(b)" on "a" it is 2, and
    // group 2 keeps the nullopt and (-1, -1) set above; on "b" it is 3, and group 1 is skipped as
    // PCRE2_UNSET.
    for (std::uint32_t g = 0; g < pairs && g < static_cast<std::uint32_t>(rc); ++g) {
        const PCRE2_SIZE b = ov[2 * g];
        const PCRE2_SIZE e = ov[2 * g + 1];
        if (b == PCRE2_UNSET || e < b) continue;
        out.groups[g].emplace(s.substr(b, e - b));
        out.spans[g] = {static_cast<std::ptrdiff_t>(b), static_cast<std::ptrdiff_t>(e)};
    }
    out.names = names;
    return true;
}

// Offsets refer to the Subject's text. Where invalid bytes were replaced, they count bytes of the
// repaired copy, and `pos` is applied to that copy too.
std::optional<Match> Regex::Impl::first(std::string_view s, std::size_t pos, Anchor anchor) const {
    const Subject subject(s);
    Match m;
    if (!exec(subject.view(), align(subject.view(), pos), anchor, 0, m)) return std::nullopt;
    return m;
}

// Python 3.7+ iteration: after an empty match the next one may not be empty at the same place;
// after a non-empty match an empty one right at its end is allowed.
template <class F>
void Regex::Impl::for_each_match(std::string_view s, int limit, F&& on_match) const {
    // For "x*" on "axb" the matches are (0,0), (1,2), (2,2) and (3,3). After the empty match at 0
    // the search restarts there but must not be empty at that spot, so it finds "x"; this rule is
    // also what makes the loop end. A `limit` of 0 or less means no limit.
    std::size_t pos = 0;
    std::uint32_t match_options = 0;
    for (int n = 0; pos <= s.size() && (limit <= 0 || n < limit); ++n) {
        Match m;
        if (!exec(s, pos, Anchor::none, match_options, m)) break;
        // The offsets are copied before the callback runs, because finditer() moves the Match away
        // in it.
        const auto [b, e] = m.spans[0];
        on_match(m);
        pos = static_cast<std::size_t>(e);
        match_options = b == e ? PCRE2_NOTEMPTY_ATSTART : 0;
    }
}

std::vector<TemplatePiece> Regex::Impl::parse_template(std::string_view repl) const {
    const auto fail = [&](const std::string& reason) {
        throw InvalidInput(fmt::format("Invalid replacement template {}: {}", repl, reason));
    };
    // The list ends in a literal piece at the top of every round, so pieces.back().literal can
    // take the next character. "a\1b" gives "a", group 1, "b": add_group() appends the reference
    // and then a fresh literal piece.
    std::vector<TemplatePiece> pieces(1);
    const auto add_group = [&](std::size_t index) {
        if (index > groups) fail(fmt::format("invalid group reference {}", index));
        pieces.push_back({{}, static_cast<int>(index)});
        pieces.emplace_back();
    };
    for (std::size_t i = 0; i < repl.size();) {
        const char c = repl[i];
        if (c != '\\') {
            pieces.back().literal += c;
            ++i;
            continue;
        }
        if (i + 1 >= repl.size()) fail("bad escape (end of pattern)");
        const char d = repl[i + 1];
        i += 2;
        if (d == 'g') {
            if (i >= repl.size() || repl[i] != '<') fail("missing <");
            const std::size_t close = repl.find('>', i + 1);
            if (close == std::string_view::npos) fail("missing >, unterminated name");
            const std::string_view name = repl.substr(i + 1, close - i - 1);
            i = close + 1;
            if (name.empty()) fail("missing group name");
            if (std::all_of(name.begin(), name.end(), is_digit)) {
                // More than six digits are turned into an index that add_group() rejects, so
                // std::stoul never sees a number too large for it.
                add_group(name.size() > 6 ? groups + 1 : std::stoul(std::string(name)));
                continue;
            }
            const auto named = std::find_if(names.begin(), names.end(),
                                            [&](const auto& n) { return n.first == name; });
            if (named != names.end()) {
                add_group(static_cast<std::size_t>(named->second));
            } else if (text::isidentifier(name)) {
                fail(fmt::format("unknown group name '{}'", name));
            } else {
                fail(fmt::format("bad character in group name '{}'", name));
            }
        } else if (d == '0') {
            // After \0 up to two more octal digits belong to the escape: "\012" is code 10, a
            // newline, while "\08" is code 0 followed by the text "8".
            std::size_t j = i;
            while (j < repl.size() && j < i + 2 && repl[j] >= '0' && repl[j] <= '7') ++j;
            const std::string digits = "0" + std::string(repl.substr(i, j - i));
            pieces.back().literal +=
                text::from_code_point(static_cast<char32_t>(std::stoul(digits, nullptr, 8)));
            i = j;
        } else if (is_digit(d)) {
            const bool two = i < repl.size() && is_digit(repl[i]);
            const auto is_oct = [](char x) { return x >= '0' && x <= '7'; };
            // Three octal digits are a character and anything else is a group: "\101" is code 65,
            // 'A'; "\12" is group 12; "\189" is group 18 followed by "9". The test for three
            // digits must come first, or "\101" would be read as group 10 and "1".
            if (two && is_oct(d) && is_oct(repl[i]) && i + 1 < repl.size() && is_oct(repl[i + 1])) {
                const std::string digits = std::string(1, d) + std::string(repl.substr(i, 2));
                const auto value = std::stoul(digits, nullptr, 8);
                if (value > 0377) {
                    fail(fmt::format("octal escape value \\{} outside of range 0-0o377", digits));
                }
                pieces.back().literal += text::from_code_point(static_cast<char32_t>(value));
                i += 2;
            } else if (two) {
                add_group(static_cast<std::size_t>((d - '0') * 10 + (repl[i] - '0')));
                ++i;
            } else {
                add_group(static_cast<std::size_t>(d - '0'));
            }
        } else {
            // The two strings run in parallel: the character at an index in FROM stands for the
            // one at the same index in TO. Other ASCII letters are errors, and an escaped sign
            // such as "\." keeps its backslash.
            static constexpr std::string_view FROM = "abfnrtv\\";
            static constexpr std::string_view TO = "\a\b\f\n\r\t\v\\";
            const std::size_t k = FROM.find(d);
            if (k != std::string_view::npos) {
                pieces.back().literal += TO[k];
            } else if (is_ascii_letter(d)) {
                fail(fmt::format("bad escape \\{}", d));
            } else {
                pieces.back().literal += '\\';
                pieces.back().literal += d;
            }
        }
    }
    return pieces;
}

std::optional<std::string> Match::group(std::size_t index) const { return groups.at(index); }

// An unknown name throws InvalidInput, unlike a known group that did not take part, which gives
// nullopt. An index out of range in the overload above throws std::out_of_range.
std::optional<std::string> Match::group(std::string_view name) const {
    for (const auto& [n, index] : names) {
        if (n == name) return groups.at(static_cast<std::size_t>(index));
    }
    throw InvalidInput(fmt::format("no such group: {}", name));
}

std::string Match::group_or_empty(std::size_t index) const { return group(index).value_or(""); }

std::string Match::group_or_empty(std::string_view name) const { return group(name).value_or(""); }

Regex::Regex(std::string_view pattern, unsigned flags) : impl_(std::make_unique<Impl>()) {
    impl_->pattern = std::string(pattern);
    bool bad_locale = false;
    // This has to come first, since it adds to `flags`, and both the rewriting and the option bits
    // below depend on them. For "(?i)abc" `body` is 4.
    const std::size_t body = take_leading_flags(pattern, flags, bad_locale);
    if (bad_locale) {
        throw InvalidInput(fmt::format(
            "Invalid regular expression {}: cannot use LOCALE flag with a str pattern", pattern));
    }
    impl_->translated = to_pcre2(pattern, body, flags);
    // With PCRE2_ALT_CIRCUMFLEX a multiline '^' also matches after a newline that ends the text,
    // as in Python; PCRE2 leaves that place out by default.
    std::uint32_t options = PCRE2_UTF | PCRE2_ALT_CIRCUMFLEX;
    if ((flags & ASCII) == 0) options |= PCRE2_UCP;
    if (flags & IGNORECASE) options |= PCRE2_CASELESS;
    if (flags & MULTILINE) options |= PCRE2_MULTILINE;
    if (flags & DOTALL) options |= PCRE2_DOTALL;
    if (flags & VERBOSE) options |= PCRE2_EXTENDED;
    impl_->options = options;
    int error = 0;
    PCRE2_SIZE offset = 0;
    // Compiling the plain code now makes a bad pattern fail at construction and not at the first
    // match.
    impl_->codes[0] = compile_code(impl_->translated, options, error, offset);
    if (!impl_->codes[0]) {
        throw InvalidInput(
            fmt::format("Invalid regular expression {}: {}", pattern, pcre2_message(error)));
    }
    std::uint32_t captures = 0;
    pcre2_pattern_info(impl_->codes[0].get(), PCRE2_INFO_CAPTURECOUNT, &captures);
    impl_->groups = captures;
    impl_->names = group_names(impl_->codes[0].get());
}

// These are defined here because unique_ptr needs the complete Impl to destroy it. A Regex that
// has been moved from holds no Impl and must only be destroyed or assigned to.
Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

const std::string& Regex::pattern() const { return impl_->pattern; }

std::size_t Regex::group_count() const { return impl_->groups; }

std::optional<Match> Regex::match(std::string_view s, std::size_t pos) const {
    return impl_->first(s, pos, Anchor::start);
}

std::optional<Match> Regex::fullmatch(std::string_view s) const {
    return impl_->first(s, 0, Anchor::both);
}

// Tests the returned pointer for null and reads nothing from the match data, so no groups are
// copied.
bool Regex::fullmatches(std::string_view s) const {
    const Subject subject(s);
    int rc = 0;
    return impl_->run(subject.view(), 0, Anchor::both, 0, rc) != nullptr;
}

std::optional<Match> Regex::search(std::string_view s, std::size_t pos) const {
    return impl_->first(s, pos, Anchor::none);
}

// align() corrects `pos` but not the text. As run() disables the UTF check, passing invalid UTF-8
// in `s` is undefined behaviour.
std::optional<Match> Regex::match_valid(std::string_view s, std::size_t pos) const {
    Match m;
    if (!impl_->exec(s, align(s, pos), Anchor::start, 0, m)) return std::nullopt;
    return m;
}

std::optional<Match> Regex::search_valid(std::string_view s, std::size_t pos) const {
    Match m;
    if (!impl_->exec(s, align(s, pos), Anchor::none, 0, m)) return std::nullopt;
    return m;
}

std::vector<Match> Regex::finditer(std::string_view s) const {
    const Subject subject(s);
    std::vector<Match> out;
    impl_->for_each_match(subject.view(), 0, [&](Match& m) { out.push_back(std::move(m)); });
    return out;
}

std::vector<std::string> Regex::findall(std::string_view s) const {
    if (impl_->groups > 1) {
        throw Error(
            fmt::format("findall on {}: several groups, use findall_groups", impl_->pattern));
    }
    const Subject subject(s);
    // The group count doubles as the index: without groups it is 0, the whole match, and with one
    // group it is 1, that group.
    const std::size_t g = impl_->groups;
    std::vector<std::string> out;
    impl_->for_each_match(subject.view(), 0, [&](Match& m) {
        out.push_back(m.groups[g] ? std::move(*m.groups[g]) : std::string());
    });
    return out;
}

std::vector<std::vector<std::string>> Regex::findall_groups(std::string_view s) const {
    const Subject subject(s);
    // A pattern without groups gives rows that hold the whole match; otherwise group 0 is left
    // out.
    const std::size_t first = impl_->groups == 0 ? 0 : 1;
    std::vector<std::vector<std::string>> out;
    impl_->for_each_match(subject.view(), 0, [&](Match& m) {
        std::vector<std::string> row;
        for (std::size_t g = first; g < m.groups.size(); ++g) row.push_back(m.group_or_empty(g));
        out.push_back(std::move(row));
    });
    return out;
}

std::string Regex::sub(std::string_view repl, std::string_view s, int count) const {
    // The template is parsed once, before matching, so a bad one throws even when the pattern does
    // not occur in the text.
    const std::vector<TemplatePiece> pieces = impl_->parse_template(repl);
    return sub(
        [&](const Match& m) {
            std::string out;
            for (const auto& piece : pieces) {
                out += piece.literal;
                if (piece.group >= 0) {
                    const auto& g = m.groups[static_cast<std::size_t>(piece.group)];
                    if (g) out += *g;
                }
            }
            return out;
        },
        s, count);
}

// What the function returns is inserted as it is, with no template escapes. The function may
// itself run other patterns, since its Match is already a copy and not a view of the shared match
// data.
std::string Regex::sub(const std::function<std::string(const Match&)>& repl, std::string_view s,
                       int count) const {
    const Subject subject(s);
    const std::string_view text = subject.view();
    std::string out;
    out.reserve(text.size());
    std::size_t last = 0;
    impl_->for_each_match(text, count, [&](Match& m) {
        // Copies the text between two matches. Replacing "1" in "a1b" by "#" appends "a" and "#",
        // sets `last` to 2, and the tail after the loop adds "b".
        out += text.substr(last, static_cast<std::size_t>(m.start()) - last);
        out += repl(m);
        last = static_cast<std::size_t>(m.end());
    });
    out += text.substr(last);
    return out;
}

std::vector<std::string> Regex::split(std::string_view s, int maxsplit) const {
    const Subject subject(s);
    const std::string_view text = subject.view();
    std::vector<std::string> out;
    std::size_t last = 0;
    impl_->for_each_match(text, maxsplit, [&](Match& m) {
        out.emplace_back(text.substr(last, static_cast<std::size_t>(m.start()) - last));
        // Splitting "a,b" at "(,)" gives "a", ",", "b". With n matches the result has n * (1 +
        // groups) + 1 items, so an empty text without a match still yields one empty string.
        for (std::size_t g = 1; g < m.groups.size(); ++g) out.push_back(m.group_or_empty(g));
        last = static_cast<std::size_t>(m.end());
    });
    out.emplace_back(text.substr(last));
    return out;
}

std::string escape(std::string_view s) {
    // Blanks and '#' are included so that the escaped text keeps its meaning in a VERBOSE pattern.
    // Bytes of non-ASCII characters are copied unchanged.
    static constexpr std::string_view SPECIAL = "()[]{}?*+-|^$\\.&~# \t\n\r\v\f";
    std::string out;
    out.reserve(s.size() + 8);
    for (char c : s) {
        if (SPECIAL.find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

}  // namespace vexlorin::regex
