/*
 * Splits URL paths into segments, decides which segments are parameters, and derives names from
 * the rest: path templates, modules, resources, controller methods and Python identifiers.
 * Templates and parameter lists build on decide_path, one left-to-right pass, while decide answers
 * for a single segment by walking back through its predecessors; a change to the rules of one must
 * be made in the other. File-like names that vary between otherwise equal paths are collected by
 * varying_name_segments, and mark_name_segments then puts them in braces, so that later passes
 * take them for placeholders.
 */
#include "api/common/route_text.hpp"

#include "core/errors.hpp"
#include "core/json_text.hpp"
#include "core/pysource.hpp"
#include "core/pyvalue.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"
#include "core/url.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <array>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace vexlorin::route_text {
namespace {

using regex::Regex;

// Segment patterns, compiled once. All tests are full matches.
const Regex& placeholder_segment_re() {
    // The braces must enclose the whole segment: {id} matches, {id}.json and {{id}} do not.
    static const Regex re(R"(^\{[^{}]+\}$)");
    return re;
}
const Regex& uuid_segment_re() {
    static const Regex re(
        R"(^[0-9a-f]{8}-[0-9a-f]{4}-[1-5][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$)",
        regex::IGNORECASE);
    return re;
}
const Regex& long_digit_segment_re() {
    // Five digits or more count as an id wherever they stand; shorter numbers depend on the
    // segments before them.
    static const Regex re(R"(^\d{5,}$)");
    return re;
}
const Regex& long_hex_segment_re() {
    // Digit-only runs of eight or more match too, so decide_path has to test for long digits
    // first.
    static const Regex re(R"(^[0-9a-f]{8,}$)", regex::IGNORECASE);
    return re;
}
const Regex& numeric_segment_re() {
    static const Regex re(R"(^\d+$)");
    return re;
}
const Regex& version_segment_re() {
    static const Regex re(R"(^v\d+$)", regex::IGNORECASE);
    return re;
}

// An API prefix pattern and the literal text every path it matches starts with, which
// spares the pattern the paths that cannot match.
struct PrefixPattern {
    std::string_view lead;
    Regex re;
};
// The gateway form needs a colon in its second segment: /gateway/shop:v1/orders has the prefix
// /gateway/shop:v1/, while /gateway/orders/5 has none.
const std::array<PrefixPattern, 4>& prefix_patterns() {
    static const std::array<PrefixPattern, 4> patterns{
        PrefixPattern{"/admin-api/", Regex("^/admin-api/")},
        PrefixPattern{"/app-api/", Regex("^/app-api/")},
        PrefixPattern{"/api/", Regex("^/api/")},
        PrefixPattern{"/gateway/", Regex("^/gateway/[^/:]+:[^/]+/")},
    };
    return patterns;
}
const Regex& unsafe_filename_chars_re() {
    static const Regex re("[^A-Za-z0-9._-]+");
    return re;
}
const Regex& underscore_run_re() {
    static const Regex re("_{2,}");
    return re;
}

// Lower-case words only, matched exactly, so callers lower-case a segment before asking. The views
// point at string literals and stay valid for the whole run.
const std::unordered_set<std::string_view>& action_words() {
    static const std::unordered_set<std::string_view> words{
        "create",  "delete",   "remove",   "update",   "edit",    "modify",    "get",
        "detail",  "info",     "list",     "page",     "export",  "import",    "enable",
        "disable", "start",    "stop",     "check",    "validate", "upload",   "download",
        "batch",   "simple",   "submit",   "withdraw", "approve", "reject",    "cancel",
        "revoke",  "confirm",  "publish",  "unpublish", "archive", "restore",  "search",
        "query",   "filter",   "login",    "logout",   "refresh", "renew",     "send",
        "resend",  "notify",   "lock",     "unlock",   "freeze",  "unfreeze",  "reset",
        "clear",
    };
    return words;
}

// Cheap necessary conditions checked before a pattern runs. A decimal digit outside ASCII
// starts with a byte >= 0x80; the hexadecimal and version classes match ASCII letters only.
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool may_start_digit(char c) { return is_ascii_digit(c) || static_cast<unsigned char>(c) >= 0x80; }
bool may_start_hex(char c) {
    return may_start_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_placeholder(std::string_view s) {
    return s.size() >= 3 && s.front() == '{' && s.back() == '}' &&
           placeholder_segment_re().fullmatches(s);
}
bool is_uuid(std::string_view s) {
    // Sizes here and in the tests below are bytes, which never undercount characters, so the
    // shortcut cannot turn away a text the pattern would accept.
    return s.size() >= 36 && may_start_hex(s.front()) && uuid_segment_re().fullmatches(s);
}
bool is_long_digits(std::string_view s) {
    return s.size() >= 5 && may_start_digit(s.front()) &&
           long_digit_segment_re().fullmatches(s);
}
bool is_long_hex(std::string_view s) {
    return s.size() >= 8 && may_start_hex(s.front()) &&
           long_hex_segment_re().fullmatches(s);
}
bool is_numeric(std::string_view s) {
    return !s.empty() && may_start_digit(s.front()) && numeric_segment_re().fullmatches(s);
}
bool is_version(std::string_view s) {
    return s.size() >= 2 && (s.front() == 'v' || s.front() == 'V') &&
           version_segment_re().fullmatches(s);
}

// A segment whose own form makes it a parameter, with no look at its neighbours.
bool is_strong(std::string_view s) {
    return is_placeholder(s) || is_uuid(s) || is_long_digits(s) || is_long_hex(s);
}

// A byte that is neither whitespace nor the start of a non-ASCII character.
bool is_visible_ascii(char c) { return c > ' ' && c < 0x7f; }

// "-" to "_", outer whitespace removed, lower-cased.
std::string normalize_token(std::string_view token) {
    std::string s(token);
    std::replace(s.begin(), s.end(), '-', '_');
    // Visible ASCII at both ends means there is no outer whitespace, which saves the strip and its
    // copy.
    if (!s.empty() && is_visible_ascii(s.front()) && is_visible_ascii(s.back())) {
        return text::lower(s);  // nothing to strip
    }
    return text::lower(text::strip(s));
}

// A short number after one of these words is a page number, after any other action word an id.
bool is_paging_word(std::string_view token) { return token == "page" || token == "list"; }

// Whether a short number after `token` (a normalised segment) stays static.
bool is_skipped_context(std::string_view token) {
    // Keeps /list/2 and /v1/2 static, while the 2 in /detail/2 becomes a parameter.
    return token.empty() || is_paging_word(token) || is_version(token);
}

// A run of ASCII digits of `min`..`max` characters whose value lies in `low`..`high`.
bool is_number_in(std::string_view s, std::size_t min, std::size_t max, int low, int high) {
    // The upper length bound also keeps the value below from overflowing an int. Leading zeros are
    // accepted, so "07" is a month, but "00" falls below the low limit.
    if (s.size() < min || s.size() > max) return false;
    int value = 0;
    for (const char c : s) {
        if (!is_ascii_digit(c)) return false;
        value = value * 10 + (c - '0');
    }
    return value >= low && value <= high;
}
bool is_year(std::string_view s) { return is_number_in(s, 4, 4, 1970, 2099); }
bool is_month(std::string_view s) { return is_number_in(s, 1, 2, 1, 12); }
bool is_day(std::string_view s) { return is_number_in(s, 1, 2, 1, 31); }

// Whether segment `index` is the year, month or day of a date permalink (/2026/12/27/slug,
// /2026/12/): a year followed by a month, and the day after them. `at(i)` gives segment i.
template <typename At>
bool is_date_part(const At& at, std::size_t count, std::size_t index) {
    // A position outside the path gives an empty view, which the year, month and day tests reject,
    // so the neighbours need no bounds checks.
    const auto seg = [&](std::ptrdiff_t i) {
        return i >= 0 && static_cast<std::size_t>(i) < count ? std::string_view(at(static_cast<std::size_t>(i)))
                                                              : std::string_view();
    };
    const auto i = static_cast<std::ptrdiff_t>(index);
    // A year counts only with a month after it: in /posts/2026 it is no date part and can still
    // become a parameter, in /2026/12 it stays static.
    if (is_year(seg(i))) return is_month(seg(i + 1));
    if (is_month(seg(i)) && is_year(seg(i - 1))) return true;
    return is_day(seg(i)) && is_month(seg(i - 1)) && is_year(seg(i - 2));
}

// The views point into path, which must outlive them. Empty pieces are dropped, so /a//b/ gives a
// and b; callers that rebuild a path must restore the outer slashes themselves.
std::vector<std::string_view> split_path(std::string_view path) {
    std::vector<std::string_view> segments;
    segments.reserve(static_cast<std::size_t>(std::count(path.begin(), path.end(), '/')) + 1);
    std::size_t start = 0;
    // The bound includes the end of the path, and the last piece moves start one past it, which
    // ends the loop.
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        if (slash > start) segments.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return segments;
}

// The decision for one segment given the decision of its predecessor. A short number after
// a usable resource segment is dynamic exactly when that segment is not.
template <typename Segments>
bool decide(std::string_view segment, const Segments& segments, std::ptrdiff_t index) {
    // Holds the parity of the steps taken back. For the 34 in /orders/12/34, the step to 12 sets
    // it and the step to orders clears it, so 34 is static; the walk for 12 stops at orders after
    // one step, so 12 is dynamic.
    bool flipped = false;
    std::string_view current = segment;
    const auto at = [&](std::size_t i) -> std::string_view { return segments.at(i); };
    for (;;) {
        // A date part is static, so a number directly after one comes out dynamic if the walk
        // began at that number.
        if (index >= 0 && is_date_part(at, segments.size(), static_cast<std::size_t>(index))) return flipped;
        // A strong segment is a parameter itself, so the number right after it is not.
        if (is_strong(current)) return !flipped;
        // Ends the walk at a word, which is static, or at a number with nothing before it, which
        // is static too.
        if (!is_numeric(current) || index <= 0) return flipped;
        std::string_view prev = segments.at(static_cast<std::size_t>(index - 1));
        if (is_skipped_context(normalize_token(prev))) return flipped;
        flipped = !flipped;
        current = prev;
        --index;
    }
}

// What one pass over a path knows of one segment.
struct SegmentFacts {
    SegmentFacts(std::string_view segment) : text(segment) {}  // NOLINT: built from segments

    // Points into the path given to decide_path, so the facts must not outlive it.
    std::string_view text;
    bool numeric = false;  // fully matches the numeric pattern: the param type is "Long"
    bool dynamic = false;
};

// Every segment's decision, left to right in one pass. A long digit run is numeric; the other
// strong forms hold a brace, a hyphen or a letter and are not.
std::vector<SegmentFacts> decide_path(std::string_view path) {
    const auto segments = split_path(path);
    std::vector<SegmentFacts> facts(segments.begin(), segments.end());
    for (std::size_t i = 0; i < facts.size(); ++i) {
        SegmentFacts& f = facts[i];
        // The order matters: 12345678 is both a long digit run and long hex, and only the digit
        // branch marks it numeric, which gives the type "Long".
        if (is_placeholder(f.text) || is_uuid(f.text)) {
            f.dynamic = true;
        } else if (is_long_digits(f.text)) {
            f.dynamic = f.numeric = true;
        } else if (is_long_hex(f.text)) {
            f.dynamic = true;
        } else if (is_numeric(f.text)) {
            f.numeric = true;
            const auto at = [&](std::size_t k) { return facts[k].text; };
            // The predecessor is already decided, so one look back replaces the walk in decide: in
            // /orders/12/34 the 12 is dynamic and therefore the 34 is not.
            f.dynamic = i > 0 && !facts[i - 1].dynamic && !is_date_part(at, facts.size(), i) &&
                        !is_skipped_context(normalize_token(facts[i - 1].text));
        }
    }
    return facts;
}

// Special endings come before the plain "s": categories gives category, addresses gives address,
// orders gives order. A final "ss" and words of three characters or fewer, such as ids, stay as
// they are.
std::string singular_of(std::string_view s) {
    const std::size_t n = text::length(s);
    if (s.ends_with("ies") && n > 3) return std::string(s.substr(0, s.size() - 3)) + "y";
    if (s.ends_with("ses") && n > 4) return std::string(s.substr(0, s.size() - 2));
    if (s.ends_with('s') && !s.ends_with("ss") && n > 3) return std::string(s.substr(0, s.size() - 1));
    return std::string(s);
}

// Issued names, kept sorted: a long run of one base stays fast.
class UsedNames {
public:
    bool contains(const std::string& name) const {
        return std::binary_search(names_.begin(), names_.end(), name);
    }
    void insert(std::string name) {
        // The move only passes a reference, so lower_bound still reads the full name before insert
        // takes it, whichever argument is evaluated first.
        names_.insert(std::lower_bound(names_.begin(), names_.end(), name), std::move(name));
    }

private:
    std::vector<std::string> names_;
};

// Names a parameter after the nearest static segment to its left that is neither an action word
// nor a version, made singular. Thus /orders/detail/12 gives order_id, because detail is passed
// over.
std::string infer_param_name(const std::vector<SegmentFacts>& facts, std::size_t index,
                             UsedNames& used_names) {
    std::string base;
    for (std::size_t j = index; j-- > 0;) {
        if (facts[j].dynamic) continue;
        std::string token = normalize_token(facts[j].text);
        if (is_action_word(token) || is_version(token)) continue;
        base = singular_of(token);
        break;
    }
    // With no usable word to the left, as in /v1/12345, the name becomes path_param_id.
    if (base.empty()) base = "path_param";
    std::string name = base + "_id";
    // Two parameters can share a base: /orders/12345/67890 gives order_id and then order_id_2.
    for (int counter = 2; used_names.contains(name); ++counter) {
        name = base + "_id_" + std::to_string(counter);
    }
    used_names.insert(name);
    return name;
}

// Gives one entry for each dynamic segment, in path order, which normalize_path_template relies
// on. The set of used names is new for each path, so names are unique within a path only.
std::vector<PathParam> params_of(const std::vector<SegmentFacts>& facts) {
    std::vector<PathParam> params;
    params.reserve(static_cast<std::size_t>(
        std::count_if(facts.begin(), facts.end(), [](const SegmentFacts& f) { return f.dynamic; })));
    UsedNames used_names;
    for (std::size_t i = 0; i < facts.size(); ++i) {
        if (!facts[i].dynamic) continue;
        params.push_back({infer_param_name(facts, i, used_names), facts[i].numeric ? "Long" : "String", true});
    }
    return params;
}

enum class LowerCase { no, yes };

// Unsafe runs to "_", `outer` characters stripped, "_" runs collapsed, maybe lower-cased.
std::string clean(std::string_view s, std::string_view outer, LowerCase lower_case) {
    // The patterns change nothing in a text of safe characters or without a "__".
    const bool is_safe = std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_ascii_digit(c) || c == '.' || c == '_' ||
               c == '-';
    });
    std::string out = is_safe ? std::string(s) : unsafe_filename_chars_re().sub("_", s);
    out = text::strip(out, outer);
    // The first pattern can put its "_" beside one already there: "a_/b" becomes "a__b" and is
    // reduced to "a_b" here.
    if (out.find("__") != std::string::npos) out = underscore_run_re().sub("_", out);
    return lower_case == LowerCase::yes ? text::lower(out) : out;
}

std::string module_as_snake(std::string_view path) {
    std::string module = extract_module(path);
    std::replace(module.begin(), module.end(), '-', '_');
    return module;
}

}  // namespace

bool is_action_word(std::string_view word) { return action_words().contains(word); }

std::string singularize(std::string_view token) { return singular_of(token); }

std::vector<std::string> path_segments(std::string_view path) {
    std::vector<std::string> segments;
    for (std::string_view piece : split_path(path)) segments.emplace_back(piece);
    return segments;
}

// Judges the segment alone, so a short number such as 12 is false here; the overload with an index
// takes the context into account.
bool is_path_param(std::string_view segment) { return is_strong(segment); }

namespace {

// A segment that may be a file or record name, not a word of the route.
bool is_name_like(std::string_view segment) {
    // An API version (`v1`, `v2`) is a word of the route, however the versions vary.
    if (is_version(segment)) return false;
    bool has_letter = false;
    bool has_digit = false;
    for (const char c : segment) {
        // The first of these characters settles the answer: report.pdf is name-like, while
        // .well-known, with its leading dot, is not.
        if (c == '.' || c == ' ' || c == '%' || c == '@') return !segment.starts_with('.');
        has_letter = has_letter || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        has_digit = has_digit || is_ascii_digit(c);
    }
    // Without such a character it takes both a letter and a digit: order12 qualifies, orders and
    // 12 do not.
    return has_letter && has_digit;
}

// Whether a segment after the first of `path` spells one of the sorted `names`: only then can
// one be marked, which spares the others a full pass.
bool names_any_segment(std::string_view path, const std::vector<std::string>& names) {
    const auto segments = split_path(path);
    for (std::size_t i = 1; i < segments.size(); ++i) {
        const std::string_view segment = segments[i];
        // The names are stored decoded, so a segment with an escape is decoded before the search;
        // the others are compared in place without building a string.
        const bool is_found = segment.find('%') == std::string_view::npos
                                  ? std::binary_search(names.begin(), names.end(), segment, std::less<>())
                                  : std::binary_search(names.begin(), names.end(), url::unquote(segment));
        if (is_found) return true;
    }
    return false;
}

}  // namespace

// Returns decoded names, sorted and without duplicates, the form that the binary searches in
// mark_name_segments need.
std::vector<std::string> varying_name_segments(const std::vector<std::string_view>& paths) {
    // Paths by their shape with one segment left out: "files/*" for /files/<name>.
    std::unordered_map<std::string, std::vector<std::string>> variants;
    std::unordered_set<std::string_view> seen;  // a path met again adds nothing
    for (std::string_view path : paths) {
        if (!seen.insert(path).second) continue;
        const auto segments = split_path(path);
        // The minimum keeps the start iterator valid for a path with no segments. This cheap test
        // spares paths without a candidate the full decision pass.
        if (std::none_of(segments.begin() + std::min<std::size_t>(1, segments.size()), segments.end(), is_name_like)) {
            continue;
        }
        const auto facts = decide_path(path);
        for (std::size_t i = 1; i < facts.size(); ++i) {
            if (facts[i].dynamic || !is_name_like(facts[i].text)) continue;
            std::string shape = std::to_string(i);
            for (std::size_t k = 0; k < facts.size(); ++k) {
                shape += '/';
                shape += k == i ? std::string_view("*") : facts[k].text;
            }
            // Decoding first makes two spellings of one name, such as a%2Etxt and a.txt, count
            // once.
            variants[shape].push_back(url::unquote(facts[i].text));
        }
    }
    std::vector<std::string> out;
    for (auto& [shape, names] : variants) {
        std::sort(names.begin(), names.end());
        names.erase(std::unique(names.begin(), names.end()), names.end());
        // One distinct name shows no variation and stays a word of the route; /files/a.txt with
        // /files/b.txt yields both names.
        if (names.size() >= 2) out.insert(out.end(), names.begin(), names.end());
    }
    // The same name can come from several shapes, so the combined list is sorted and made unique
    // again.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// Puts braces around each later segment whose decoded text is in names, which must be sorted.
// /files/a.txt becomes /files/{a.txt}, which later passes read as a placeholder.
std::string mark_name_segments(std::string_view path, const std::vector<std::string>& names) {
    if (names.empty() || !names_any_segment(path, names)) return std::string(path);
    const auto facts = decide_path(path);
    std::string out;
    out.reserve(path.size() + 4);
    bool marked = false;
    for (std::size_t i = 0; i < facts.size(); ++i) {
        if (i > 0 || path.starts_with('/')) out += '/';
        // Text with a brace in it is left alone, since another pair around it would not match the
        // placeholder pattern.
        const bool is_name = i > 0 && !facts[i].dynamic && facts[i].text.find_first_of("{}") == std::string_view::npos &&
                             std::binary_search(names.begin(), names.end(), url::unquote(facts[i].text));
        marked = marked || is_name;
        if (is_name) out += '{';
        out += facts[i].text;
        if (is_name) out += '}';
    }
    // The rebuilt text has lost empty segments such as the one in /a//b, so an unmarked path is
    // returned as it was given.
    if (!marked) return std::string(path);
    if (!facts.empty() && path.ends_with('/')) out += '/';
    return out;
}

// The segment should be the one at index, because the date test reads its text from the list. With
// a negative index only the segment's own form counts.
bool is_path_param(std::string_view segment, const std::vector<std::string>& segments,
                   std::ptrdiff_t index) {
    return decide(segment, segments, index);
}

std::vector<PathParam> extract_path_params(std::string_view path) {
    return params_of(decide_path(path));
}

// Replaces each dynamic segment with its inferred name: /orders/12/items/34/ becomes
// /orders/{order_id}/items/{item_id}/. Placeholders already in the path are renamed by the same
// rule, so /orders/{id} becomes /orders/{order_id}.
std::string normalize_path_template(std::string_view path) {
    const auto facts = decide_path(path);
    const auto params = params_of(facts);
    std::string out;
    out.reserve(path.size() + 16);
    std::size_t next_param = 0;
    for (std::size_t i = 0; i < facts.size(); ++i) {
        if (i > 0 || path.starts_with('/')) out += '/';
        if (facts[i].dynamic) {
            out += '{';
            // Advances once per dynamic segment, in step with the list from params_of, so the
            // index stays in range.
            out += params[next_param++].name;
            out += '}';
        } else {
            out += facts[i].text;
        }
    }
    // A path made only of slashes has no segments and would come out empty; an empty path stays
    // empty.
    if (out.empty() && path.starts_with('/')) return "/";
    // Backends that route by the exact path (Django's APPEND_SLASH) answer 301 or 404 without it.
    if (!facts.empty() && path.ends_with('/')) out += '/';
    return out;
}

Json path_params_json(const std::vector<PathParam>& params) {
    Json out = Json::array();
    for (const auto& p : params) {
        out.push_back(Json{{"name", p.name}, {"type", p.type}, {"required", p.required}});
    }
    return out;
}

std::string strip_api_prefix(std::string_view path) {
    std::string rest(path);
    for (const auto& pattern : prefix_patterns()) {
        if (!rest.starts_with(pattern.lead)) continue;
        // The match includes the slash after the prefix, so what remains of /api/v1/users is
        // v1/users, and the later patterns, which need a leading slash, pass it by.
        if (auto m = pattern.re.match(rest)) rest.erase(0, m->str().size());
    }
    return text::strip(rest, "/");
}

std::string detect_api_prefix(std::string_view path) {
    for (const auto& pattern : prefix_patterns()) {
        if (!path.starts_with(pattern.lead)) continue;
        // The closing slash is cut from the result: /gateway/shop:v1/orders gives
        // /gateway/shop:v1.
        if (auto m = pattern.re.match(path)) return text::rstrip(m->str(), "/");
    }
    return "";
}

// Takes the first segment after any API prefix, lower-cased and cleaned; hyphens stay, so
// /api/Order-Items/5 gives order-items. A path with nothing left gives "default".
std::string extract_module(std::string_view path) {
    const std::string bare = strip_api_prefix(path);
    const std::string first = bare.substr(0, bare.find('/'));
    std::string module = clean(first, "_", LowerCase::yes);
    return module.empty() ? "default" : module;
}

std::string extract_resource_name(std::string_view path) {
    const std::string bare = strip_api_prefix(path);
    std::vector<std::string> segments = path_segments(bare);
    // Behind an API prefix the first segment is the module and is dropped if more follow:
    // /api/mall/order-items/list gives order_items. Without a prefix it stays, so /mall/orders
    // gives mall_orders.
    if (!detect_api_prefix(path).empty() && segments.size() >= 2) segments.erase(segments.begin());

    std::vector<std::string> kept;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (is_path_param(segments[i], segments, static_cast<std::ptrdiff_t>(i))) continue;
        // A number names no resource, even where it is not a path parameter (/api/posts/3).
        if (is_numeric(segments[i])) continue;
        if (is_action_word(text::lower(segments[i]))) continue;
        kept.push_back(segments[i]);
    }
    // Happens when only parameters, numbers and action words were left, as in /api/posts/3, which
    // falls back to posts.
    if (kept.empty()) return module_as_snake(path);
    std::string joined = text::join(kept, "_");
    std::replace(joined.begin(), joined.end(), '-', '_');
    std::string name = clean(joined, "_", LowerCase::yes);
    return name.empty() ? module_as_snake(path) : name;
}

// Joins a verb and the resource name in camel case: GET with order_items gives getOrderItems. A
// given action replaces the verb chosen from the HTTP method.
std::string synthesize_controller_method(std::string_view method, std::string_view resource_name,
                                         std::string_view action) {
    std::string verb(action);
    if (verb.empty()) {
        static const std::array<std::pair<std::string_view, std::string_view>, 5> verbs{{
            {"GET", "get"}, {"POST", "create"}, {"PUT", "update"}, {"DELETE", "delete"},
            {"PATCH", "update"},
        }};
        const std::string upper = text::upper(method);
        auto it = std::find_if(verbs.begin(), verbs.end(),
                               [&](const auto& entry) { return entry.first == upper; });
        // A method outside the table serves as its own verb, so HEAD gives head.
        verb = it != verbs.end() ? std::string(it->second) : text::lower(method);
    }
    const auto parts = text::split(resource_name, "_");
    std::string camel = parts.front();
    for (std::size_t i = 1; i < parts.size(); ++i) {
        camel += text::upper(text::slice(parts[i], 0, 1));
        camel += text::lower(text::slice(parts[i], 1));
    }
    // A name that is empty or made only of underscores leaves nothing to build on and is refused
    // with InvalidInput.
    if (camel.empty()) {
        throw InvalidInput(fmt::format("Cannot build a controller method name from resource name {}",
                                       pyvalue::repr_text(resource_name)));
    }
    return verb + text::upper(text::slice(camel, 0, 1)) + text::slice(camel, 1);
}

// Searches from the end, so the last action word wins: /orders/export/page gives page. The empty
// result for no match makes synthesize_controller_method choose the verb from the HTTP method.
std::string guess_action_from_path(std::string_view path) {
    const auto pieces = text::split(strip_api_prefix(path), "/");
    for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
        if (it->starts_with('{')) continue;
        std::string word = text::lower(*it);
        if (is_action_word(word)) return word;
    }
    return "";
}

// Dots are stripped at the ends as well as underscores: "../etc" becomes ".._etc" and then "etc",
// and ".." alone gives the fallback, which is returned uncleaned.
std::string safe_filename_segment(std::string_view segment, std::string_view fallback) {
    std::string cleaned = clean(segment, "_.", LowerCase::no);
    return cleaned.empty() ? std::string(fallback) : cleaned;
}

std::string safe_filename_value(const Json& segment, std::string_view fallback) {
    if (!pyvalue::truthy(segment)) return std::string(fallback);
    if (segment.is_string()) return safe_filename_segment(segment.get_ref<const std::string&>(), fallback);
    return safe_filename_segment(pyvalue::str(segment), fallback);
}

std::string python_name_part(std::string_view text, std::string_view fallback) {
    std::string out;
    out.reserve(text.size());
    // Works byte by byte, so a multi-byte character becomes several underscores, which the test
    // below reduces to one at most.
    for (char c : text) {
        const bool is_kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_ascii_digit(c) || c == '_';
        const char kept = is_kept ? c : '_';
        // Drops a leading underscore and repeats: "--a  b" gives a_b.
        if (kept == '_' && (out.empty() || out.back() == '_')) continue;
        out += kept;
    }
    while (!out.empty() && out.back() == '_') out.pop_back();
    return out.empty() ? std::string(fallback) : out;
}

std::string python_module_name(std::string_view text, std::string_view fallback) {
    std::string name = python_name_part(text, fallback);
    // Python identifiers cannot start with a digit or be a keyword: 2fa becomes _2fa and class
    // becomes class_. The fallback goes through the same two steps.
    if (!name.empty() && is_ascii_digit(name.front())) name.insert(0, "_");
    if (pysource::is_keyword(name)) name += "_";
    return name;
}

std::string module_folder(std::string_view path) { return python_module_name(extract_module(path), "default"); }

}  // namespace vexlorin::route_text
