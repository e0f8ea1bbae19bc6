/*
 * Turns the text of Java annotations and method signatures into endpoint facts, and finds which
 * endpoint serves a recorded HTTP call. On the reading side, annotation arguments become verbs,
 * paths, permissions and summaries; results of _custom_mapping must be handed to _find_mapping
 * before methods that use those annotations are recognised. Parameter lists go through
 * _split_top_level_params and _parse_param before path variables and the request body are picked
 * out. On the matching side, both paths are compared as position keys: lookup_candidates tries
 * ever looser matches and lookup settles on one endpoint or null. Nothing is kept between calls
 * except regexes compiled on first use.
 */
#include "api/enrich/endpoint_catalog.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include <fmt/format.h>

#include "api/enrich/_java_text.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"

namespace vexlorin::endpoint_catalog {

namespace bs = brace_scanner;
using bs::detail::trim;

namespace {

// An empty verb tells _find_mapping to read the verbs from the annotation's `method` argument
// instead.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> HTTP_MAPPING_ANNOTATIONS = {{
    {"RequestMapping", ""},
    {"GetMapping", "GET"},
    {"PostMapping", "POST"},
    {"PutMapping", "PUT"},
    {"DeleteMapping", "DELETE"},
    {"PatchMapping", "PATCH"},
}};
constexpr std::array<std::string_view, 4> PERMISSION_ANNOTATIONS = {"PreAuthorize", "SaCheckPermission",
                                                                    "RequiresPermissions", "Secured"};
constexpr std::array<std::string_view, 2> OPERATION_ANNOTATIONS = {"Operation", "ApiOperation"};
constexpr std::array<std::string_view, 7> VERBS = {"GET", "POST", "PUT", "DELETE", "PATCH", "HEAD", "OPTIONS"};
constexpr std::array<std::string_view, 8> MODIFIERS = {"public", "protected", "private", "static",
                                                       "final",  "abstract",  "synchronized", "default"};


// The fixed verb of a mapping annotation ("" for RequestMapping), or nullopt for other names.
std::optional<std::string_view> mapping_verb(std::string_view name) {
    for (const auto& [key, verb] : HTTP_MAPPING_ANNOTATIONS) {
        if (key == name) return verb;
    }
    return std::nullopt;
}

// A missing argument and an empty one look the same to callers, which test the result with
// empty().
JavaText raw_or_empty(const bs::ArgumentMap& args, std::string_view key) {
    return args.get(key).value_or(JavaText());
}

// The first non-empty decoded string under one of `keys`, tried in order.
std::optional<std::string> first_text(const bs::ArgumentMap& args, std::initializer_list<std::string_view> keys) {
    for (auto key : keys) {
        auto raw = args.get(key);
        if (!raw) continue;
        auto value = bs::decode_string_value(*raw);
        // An empty literal counts as absent: for the keys "value" and "name", value = "" with name
        // = "id" gives "id".
        if (value && !value->empty()) return value;
    }
    return std::nullopt;
}

bool is_name_char(char32_t c) { return c == U'_' || text::is_alnum_cp(c); }

bool is_ws4(char32_t c) { return c == U' ' || c == U'\t' || c == U'\r' || c == U'\n'; }

// Whitespace-separated tokens (Python str.split()).
std::vector<JavaText> split_words(JavaTextView s) {
    std::vector<JavaText> out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && bs::detail::is_space(s[i])) ++i;
        std::size_t j = i;
        while (j < s.size() && !bs::detail::is_space(s[j])) ++j;
        // After trailing whitespace j equals i at the end of the text, so this test keeps an empty
        // last token out.
        if (j > i) out.emplace_back(s.substr(i, j - i));
        i = j;
    }
    return out;
}

// Text after the last "." of `s` (all of it without one).
JavaTextView after_last_dot(JavaTextView s) {
    const std::size_t dot = s.rfind(U'.');
    // `RequestMethod.POST` gives `POST`. The result is a view into `s`, so it must not outlive
    // that text.
    return dot == JavaTextView::npos ? s : s.substr(dot + 1);
}

// Drops a leading "final" parameter modifier, so the type stays bare and annotations after it count.
void drop_final(JavaText& rest) {
    static constexpr std::u32string_view FINAL = U"final";
    // Whitespace has to follow the word, otherwise a type such as `finalState` would lose its
    // first five letters.
    if (rest.compare(0, FINAL.size(), FINAL) != 0 || rest.size() <= FINAL.size() ||
        !bs::detail::is_space(rest[FINAL.size()])) {
        return;
    }
    std::size_t k = FINAL.size();
    while (k < rest.size() && bs::detail::is_space(rest[k])) ++k;
    rest.erase(0, k);
}

}  // namespace

std::string to_position_key(std::string_view path) {
    if (path.empty()) return std::string();
    static const regex::Regex PLACEHOLDER_RE(R"(\{[^/{}]*\})");
    // Variable names are erased so that they cannot prevent a match: `/user/{id}/` and
    // `user/{userId}` both end up as `/user/{*}`.
    std::string key = PLACEHOLDER_RE.sub([](const regex::Match&) { return std::string("{*}"); }, path);
    if (key.empty() || key.front() != '/') key.insert(key.begin(), '/');
    while (!key.empty() && key.back() == '/') key.pop_back();
    // A path of slashes alone has lost them all by now and becomes the root key.
    return key.empty() ? std::string("/") : key;
}

namespace {

// The segments are views into `key`, so the string behind it must outlive them. `/a/b` gives `a`
// and `b`.
std::vector<std::string_view> key_segments(std::string_view key) {
    std::vector<std::string_view> out;
    std::size_t start = key.starts_with('/') ? 1 : 0;
    // With `<=` the loop also runs when start equals the size, so "/" and the empty key each give
    // one empty segment and the result is never empty.
    while (start <= key.size()) {
        const std::size_t slash = key.find('/', start);
        const std::size_t end = slash == std::string_view::npos ? key.size() : slash;
        out.push_back(key.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Literal segments of `recorded` that the path variables of `candidate` stand for when the
// candidate's segments meet the recorded ones from `offset` on, every other segment equal;
// nullopt when they do not meet.
std::optional<std::size_t> variable_substitutions(const std::vector<std::string_view>& recorded,
                                                  const std::vector<std::string_view>& candidate, std::size_t offset) {
    std::size_t substituted = 0;
    for (std::size_t i = 0; i < candidate.size(); ++i) {
        // The caller must ensure that offset plus the candidate's size does not exceed the
        // recorded size, since this index is not checked.
        const std::string_view r = recorded[offset + i];
        if (candidate[i] == r) continue;
        // A variable stands for one whole, non-empty segment. A mixed segment such as `{*}.json`
        // has to be equal to the recorded one. Recorded `gen`, `sys_user` against `gen`, `{*}`
        // counts one substitution.
        if (candidate[i] != "{*}" || r.empty()) return std::nullopt;
        ++substituted;
    }
    return substituted;
}

}  // namespace

namespace {

// The path a backend routes by: a recorded query string (`/user/list?x=1`) cut off, so that it
// is never read as a path variable's value.
std::string_view routed_path(std::string_view path) {
    const std::size_t query = path.find('?');
    // A "?" in first position is not cut, as that would leave an empty path.
    return query == 0 || query == std::string_view::npos ? path : path.substr(0, query);
}

}  // namespace

// The returned pointers refer to elements of `endpoints` and become invalid when that vector is
// destroyed or reallocated. Each stage returns as soon as it finds something, so matches of
// different kinds are never mixed in one result.
std::vector<const ControllerEndpoint*> lookup_candidates(const std::vector<ControllerEndpoint>& endpoints,
                                                         std::string_view http_method, std::string_view path) {
    // Just the recorded verb is upper-cased. Endpoint verbs are compared as stored, so they have
    // to be upper case already.
    const std::string method = text::upper(http_method);
    std::vector<const ControllerEndpoint*> exact;
    auto exact_matches = [&](const std::string& wanted) {
        for (const auto& endpoint : endpoints) {
            if (endpoint.http_method == method && endpoint.position_key == wanted) exact.push_back(&endpoint);
        }
    };
    // A mapping written with its query (/list?id={id}) still meets the whole recorded key.
    if (routed_path(path).size() != path.size()) exact_matches(to_position_key(path));
    // A match on the key with its query wins over one on the bare path, so this return must come
    // before the query is cut off.
    if (!exact.empty()) return exact;
    const std::string key = to_position_key(routed_path(path));
    exact_matches(key);
    if (!exact.empty()) return exact;
    std::vector<const ControllerEndpoint*> suffixes;
    for (const auto& endpoint : endpoints) {
        const std::string& candidate = endpoint.position_key;
        // An empty key, "/" and the "?" of records left out of the match are no suffix.
        if (endpoint.http_method != method || candidate.size() < 2 || candidate.front() != '/') continue;
        // The candidate starts with "/", so a match begins at a segment boundary. For
        // `/api/user/list` (14 characters) and `/user/list` (10), the comparison starts at index
        // 4. Requiring a longer key also keeps the subtraction from wrapping around.
        if (key.size() > candidate.size() && key.compare(key.size() - candidate.size(), candidate.size(), candidate) == 0) {
            suffixes.push_back(&endpoint);
        }
    }
    // Suffixes of different lengths are not ranked: `/user/list` and `/list` are both returned for
    // `/api/user/list`, and lookup then gives null.
    if (!suffixes.empty()) return suffixes;
    // Last: a recorded literal segment read as a path variable of the backend
    // (/gen/sys_user for /gen/{tableName}); the fewest such segments, whole paths before suffixes.
    const auto recorded = key_segments(key);
    std::vector<const ControllerEndpoint*> best;
    // Pairs compare by their first element, and false sorts before true, so a whole path with two
    // substitutions {false, 2} beats a suffix with one {true, 1}. The starting value is worse than
    // any real score.
    std::pair<bool, std::size_t> best_score{true, SIZE_MAX};
    for (const auto& endpoint : endpoints) {
        const std::string& candidate = endpoint.position_key;
        if (endpoint.http_method != method || candidate.size() < 2 || candidate.front() != '/' ||
            candidate.find("{*}") == std::string::npos) {
            continue;
        }
        const auto segments = key_segments(candidate);
        // A longer candidate cannot fit, and without this test the unsigned offset below would
        // wrap to a huge index.
        if (segments.size() > recorded.size()) continue;
        // Aligns the candidate with the end of the recorded path: four recorded segments and three
        // candidate segments give offset 1, which leaves the first recorded segment as an
        // unmatched prefix.
        const std::size_t offset = recorded.size() - segments.size();
        const auto substituted = variable_substitutions(recorded, segments, offset);
        // Zero substitutions would mean an exact or suffix match, and those have already been
        // returned above.
        if (!substituted || *substituted == 0) continue;
        const std::pair<bool, std::size_t> score{offset > 0, *substituted};
        // A strictly better score empties the list, and the equality test after it then adds the
        // endpoint that set the score along with later ties. Scores {true, 1}, {false, 2}, {false,
        // 2} leave the last two endpoints.
        if (score < best_score) {
            best_score = score;
            best.clear();
        }
        if (score == best_score) best.push_back(&endpoint);
    }
    return best;
}

const ControllerEndpoint* lookup(const std::vector<ControllerEndpoint>& endpoints, std::string_view http_method,
                                 std::string_view path) {
    const auto candidates = lookup_candidates(endpoints, http_method, path);
    if (candidates.empty()) return nullptr;
    // Testing the front is enough because candidates come from a single stage: if the first is
    // exact, so are the others, and the earliest in `endpoints` wins. Both keys are tried because
    // an exact match may have been made with or without the query.
    if (candidates.front()->position_key == to_position_key(path) ||
        candidates.front()->position_key == to_position_key(routed_path(path))) {
        return candidates.front();
    }
    // Suffix and variable matches are looser, so several of them are treated as ambiguous and none
    // is picked.
    return candidates.size() == 1 ? candidates.front() : nullptr;
}

// Works by elimination: what is neither an exact nor a suffix match is taken to be a variable
// match. No verb or segment is compared here, so the answer has meaning just for an endpoint that
// lookup_candidates returned for the same path.
bool matches_by_path_variables(const ControllerEndpoint& endpoint, std::string_view path) {
    const std::string key = to_position_key(routed_path(path));
    const std::string& candidate = endpoint.position_key;
    return candidate != key && candidate != to_position_key(path) &&
           !(key.size() > candidate.size() && key.compare(key.size() - candidate.size(), candidate.size(), candidate) == 0);
}

std::string ambiguous_match_warning(const std::vector<const ControllerEndpoint*>& candidates, AmbiguousMatch outcome) {
    std::vector<std::string> named;
    for (const ControllerEndpoint* endpoint : candidates) {
        // One entry reads like `UserController.list GET /user/list (src/UserController.java)`, so
        // endpoints with equal paths can still be told apart by class and file.
        named.push_back(fmt::format("{}.{} {} {} ({})", endpoint->class_name, endpoint->java_method,
                                    endpoint->http_method, endpoint->path_template, endpoint->file));
    }
    return fmt::format("ambiguous controller match by (method, position_key): {} candidates: {}{}", candidates.size(),
                       text::join(named, "; "), outcome == AmbiguousMatch::first_used ? " \xE2\x80\x94 the first is used" : "");
}

// --- mapping and endpoint annotations ---

namespace {

// Keeps `expressions` index-aligned with `paths`, or empty when there is nothing to resolve.
// `"/a"` and `BASE + "/b"` give paths "/a" and "", with expressions "" and `BASE + "/b"`. The
// alignment relies on a single call per match.
void add_paths(MappingMatch& match, const std::vector<MappingPath>& parts) {
    const bool all_literal =
        std::all_of(parts.begin(), parts.end(), [](const MappingPath& p) { return p.expression.empty(); });
    for (const auto& part : parts) {
        match.paths.push_back(part.literal);
        if (!all_literal) match.expressions.push_back(part.expression);
    }
}

// The paths of one raw value: a literal, an expression or an array of them; at least one entry.
std::vector<MappingPath> parts_of_value(const JavaText& raw) {
    // One default entry stands for a mapping without a path, so that the method still yields an
    // endpoint at its class path.
    const std::vector<MappingPath> none = {MappingPath{}};
    if (raw.empty()) return none;
    auto part_of = [](const JavaText& item) {
        if (auto value = bs::decode_string_value(item)) return MappingPath{std::move(*value), {}};
        // Text that does not decode as a string literal is kept as written, so that it can be
        // resolved later against the repository's constants.
        return MappingPath{{}, trim(item)};
    };
    if (auto items = bs::decode_array_value(raw)) {
        std::vector<MappingPath> parts;
        for (const auto& item : *items) {
            // Blank items, such as one left by a trailing comma, are not paths and would otherwise
            // add a mapping with an empty path.
            if (!trim(item).empty()) parts.push_back(part_of(item));
        }
        return parts.empty() ? none : parts;
    }
    return {part_of(raw)};
}

// The first entry wins when two share a name. The pointer refers into `customs`.
const CustomMapping* custom_named(const CustomMappings& customs, std::string_view name) {
    for (const auto& custom : customs) {
        if (custom.name == name) return &custom;
    }
    return nullptr;
}

}  // namespace

std::optional<MappingMatch> _find_mapping(const std::vector<AnnotationOccurrence>& method_anns,
                                          const CustomMappings& customs) {
    for (const auto& ann : method_anns) {
        // Built-in names are tried first, so a custom annotation named like one of them does not
        // replace it.
        auto verb = mapping_verb(ann.simple_name);
        if (!verb) {
            const CustomMapping* custom = custom_named(customs, ann.simple_name);
            if (!custom) continue;
            // Mapped like the annotation it carries; its path comes through its aliases of value/path.
            MappingMatch match;
            match.http_methods = custom->http_methods.empty() ? std::vector<std::string>{"GET"} : custom->http_methods;
            const bs::ArgumentMap parsed = bs::parse_annotation_args(ann.raw_args);
            // The paths of the carried annotation apply unless the use gives its own through an
            // alias; the two are not combined.
            std::vector<MappingPath> parts = custom->paths;
            // Keys are tried in the order in which the elements were declared, and the first with
            // a non-blank argument ends the search.
            for (const auto& key : custom->path_keys) {
                const JavaText raw = trim(raw_or_empty(parsed, key));
                if (!raw.empty()) {
                    parts = parts_of_value(raw);
                    break;
                }
            }
            // A CustomMapping can hold an empty path list, so the fallback keeps the promise that
            // `paths` has at least one entry.
            add_paths(match, parts.empty() ? std::vector<MappingPath>{MappingPath{}} : parts);
            return match;
        }
        MappingMatch match;
        add_paths(match, _mapping_path_parts(ann.raw_args));
        if (!verb->empty()) {
            match.http_methods = {std::string(*verb)};
        } else {
            // `method = {RequestMethod.GET, RequestMethod.POST}` gives two verbs. A missing or
            // unreadable `method` gives none and falls back to GET on the next line.
            match.http_methods = _decode_methods(raw_or_empty(bs::parse_annotation_args(ann.raw_args), "method"));
            if (match.http_methods.empty()) match.http_methods = {"GET"};
        }
        return match;
    }
    return std::nullopt;
}

std::optional<CustomMapping> _custom_mapping(JavaTextView text, const bs::ClassDecl& decl) {
    const JavaTextView head = text.substr(0, std::size_t(decl.body_open));
    // A bare "@interface" (no modifier before it) reads as the kind "interface".
    if (decl.kind != "@interface" && !(decl.kind == "interface" && head.find(U"@interface") != JavaTextView::npos)) {
        return std::nullopt;
    }
    // No customs are passed, so an @interface built on another custom mapping is not recognised
    // here and gives nullopt.
    const auto meta = _find_mapping(bs::find_annotations(head));
    if (!meta) return std::nullopt;
    CustomMapping custom;
    custom.name = decl.name;
    // A meta RequestMapping without a method serves every verb; like a plain one it reads as GET.
    custom.http_methods = meta->http_methods;
    for (std::size_t k = 0; k < meta->paths.size(); ++k) {
        // `expressions` is empty when the paths are all literals, hence the bounds test before it
        // is indexed.
        custom.paths.push_back({meta->paths[k], k < meta->expressions.size() ? meta->expressions[k] : JavaText()});
    }
    // Elements that alias the meta annotation's value or path: `@AliasFor(annotation = X.class) String[] value()`.
    const JavaTextView body = text.substr(std::size_t(decl.body_open) + 1,
                                          std::size_t(decl.body_close - decl.body_open - 1));
    // The lazy prefix passes over the element's type and the group takes the identifier before
    // "()": ` String[] value() default {}` gives `value`.
    static const regex::Regex ELEMENT_RE(R"(^\s*[\w.<>\[\]\s]*?([A-Za-z_]\w*)\s*\(\s*\))");
    for (const auto& alias : bs::find_annotations(body, std::vector<std::string>{"AliasFor"})) {
        const JavaTextView rest = body.substr(std::size_t(alias.end));
        // Cutting at the first ";" keeps the match within the element that the alias annotates,
        // instead of running on into the next one.
        const auto element = ELEMENT_RE.match(bs::detail::regex_text(rest.substr(0, rest.find(U';'))));
        if (!element) continue;
        const std::string name = element->group_or_empty(1);
        const bs::ArgumentMap args = bs::parse_annotation_args(alias.raw_args);
        // The target is taken from `attribute`, then from `value`, and finally from the element's
        // own name, so `@AliasFor(annotation = X.class) String[] path()` aliases `path`.
        std::optional<std::string> attribute = bs::decode_string_value(raw_or_empty(args, "attribute"));
        if (!attribute || attribute->empty()) attribute = bs::decode_string_value(raw_or_empty(args, "value"));
        if (!attribute || attribute->empty()) attribute = name;
        // Aliases of other attributes, such as `method`, carry no path and are left out. The
        // duplicate test keeps each element name in the list once.
        if ((*attribute == "value" || *attribute == "path") &&
            std::find(custom.path_keys.begin(), custom.path_keys.end(), name) == custom.path_keys.end()) {
            custom.path_keys.push_back(name);
        }
    }
    return custom;
}

std::vector<MappingPath> _mapping_path_parts(JavaTextView args) {
    if (trim(args).empty()) return {MappingPath{}};
    const bs::ArgumentMap parsed = bs::parse_annotation_args(args);
    // `value` takes precedence over `path`, which is read when `value` is missing or blank.
    JavaText raw = trim(raw_or_empty(parsed, "value"));
    if (raw.empty()) raw = trim(raw_or_empty(parsed, "path"));
    return parts_of_value(raw);
}

// Expressions are dropped here, so `{"/a", BASE}` gives just "/a". When nothing literal is left,
// the result is one empty path, the same as for a mapping that names none.
std::vector<std::string> _extract_mapping_paths(JavaTextView args) {
    std::vector<std::string> kept;
    for (auto& part : _mapping_path_parts(args)) {
        if (part.expression.empty()) kept.push_back(std::move(part.literal));
    }
    return kept.empty() ? std::vector<std::string>{std::string()} : kept;
}

std::vector<std::string> _decode_methods(JavaTextView raw) {
    const JavaText trimmed = trim(raw);
    if (trimmed.empty()) return {};
    std::vector<JavaText> items;
    if (auto array = bs::decode_array_value(trimmed)) items = std::move(*array);
    else items.push_back(trimmed);
    std::vector<std::string> verbs;
    for (const auto& item : items) {
        const JavaText name = trim(item);
        // Taking the text after the last dot lets `RequestMethod.GET` and a statically imported
        // `GET` read alike.
        std::string verb = text::upper(bs::to_utf8(after_last_dot(name)));
        // Names outside VERBS, `TRACE` for example, are dropped without an error.
        if (text::is_one_of(verb, VERBS)) verbs.push_back(std::move(verb));
    }
    return verbs;
}

std::optional<std::string> _extract_permission(const std::vector<AnnotationOccurrence>& method_anns) {
    static const regex::Regex PERMISSION_RE(R"(hasPermission(?:Any)?\(['"]([^'"]+)['"]\))");
    for (const auto& ann : method_anns) {
        if (!text::is_one_of(ann.simple_name, PERMISSION_ANNOTATIONS)) continue;
        auto value = bs::decode_string_value(raw_or_empty(bs::parse_annotation_args(ann.raw_args), "value"));
        // A value that does not decode as a string, such as a constant name, passes the search on
        // to the next permission annotation.
        if (!value) continue;
        // `@ss.hasPermission('system:user:list')` gives `system:user:list`. The pattern wants ")"
        // right after the first quoted argument, so a call with two arguments, or another
        // expression such as `hasRole('admin')`, is returned whole with its outer whitespace
        // stripped.
        if (auto m = PERMISSION_RE.search(*value)) return m->group_or_empty(1);
        return text::strip(*value);
    }
    return std::nullopt;
}

std::optional<std::string> _extract_operation_summary(const std::vector<AnnotationOccurrence>& method_anns) {
    for (const auto& ann : method_anns) {
        if (!text::is_one_of(ann.simple_name, OPERATION_ANNOTATIONS)) continue;
        // `summary` is tried before `value` because Operation keeps its text in the former and
        // ApiOperation in the latter. An annotation with neither lets a later one answer.
        if (auto summary = first_text(bs::parse_annotation_args(ann.raw_args), {"summary", "value"})) return summary;
    }
    return std::nullopt;
}

std::string _extract_method_name(JavaTextView signature_text, std::ptrdiff_t paren_open_local) {
    // Clamping keeps an offset outside the text from being used as an index; -1 gives an empty
    // name. From there the scan runs backwards over whitespace and then over name characters, so
    // `User get (` gives `get`.
    std::ptrdiff_t end = std::clamp<std::ptrdiff_t>(paren_open_local, 0, std::ptrdiff_t(signature_text.size()));
    while (end > 0 && is_ws4(signature_text[end - 1])) --end;
    std::ptrdiff_t start = end;
    while (start > 0 && is_name_char(signature_text[start - 1])) --start;
    return bs::to_utf8(signature_text.substr(start, end - start));
}

// --- method signatures ---

std::string _extract_return_type(JavaTextView signature_text, std::ptrdiff_t paren_open_local,
                                 std::string_view method_name) {
    const JavaText name = bs::from_utf8(method_name);
    const std::ptrdiff_t limit = std::clamp<std::ptrdiff_t>(paren_open_local, 0, std::ptrdiff_t(signature_text.size()));
    if (std::ptrdiff_t(name.size()) > limit) return std::string();
    // The last occurrence before the "(" is the declaration itself. In `@GetMapping("/get") User
    // get(` an earlier hit would land inside the annotation.
    const std::size_t at = signature_text.substr(0, limit).rfind(name);
    if (at == JavaTextView::npos || at == 0) return std::string();
    // Annotations go before the split into words, because arguments containing spaces would
    // otherwise leave fragments in the return type.
    const JavaText before = bs::strip_annotations(signature_text.substr(0, at));
    std::vector<JavaText> tokens = split_words(before);
    std::size_t first = 0;
    while (first < tokens.size() && text::is_one_of(bs::to_utf8(tokens[first]), MODIFIERS)) ++first;
    JavaText joined;
    // Joining with single spaces evens out line breaks and runs of whitespace, so the same type
    // reads alike however it was laid out.
    for (std::size_t i = first; i < tokens.size(); ++i) {
        if (i > first) joined.push_back(U' ');
        joined += tokens[i];
    }
    return bs::to_utf8(joined);
}

std::vector<JavaText> _split_top_level_params(JavaTextView params_text) {
    static constexpr std::u32string_view OPENERS = U"({[<";
    static constexpr std::u32string_view CLOSERS = U")}]>";
    std::vector<JavaText> out;
    // One counter serves the four bracket kinds. In `Map<String, Long> m, int n` the first comma
    // sits at depth 1 and the second at depth 0, which gives two pieces.
    std::ptrdiff_t depth = 0;
    std::ptrdiff_t start = 0;
    const std::ptrdiff_t n = std::ptrdiff_t(params_text.size());
    std::ptrdiff_t i = 0;
    while (i < n) {
        const char32_t c = params_text[i];
        if (c == U'"') {
            // String and character literals are skipped whole, so a comma or bracket inside one,
            // as in `@RequestParam("a,b")`, neither splits the list nor shifts the depth.
            i = bs::_string_end(params_text, i) + 1;
            continue;
        }
        if (c == U'\'') {
            i = bs::_char_end(params_text, i) + 1;
            continue;
        }
        if (OPENERS.find(c) != JavaTextView::npos) ++depth;
        else if (CLOSERS.find(c) != JavaTextView::npos) --depth;
        else if (c == U',' && depth == 0) {
            out.push_back(trim(params_text.substr(start, i - start)));
            start = i + 1;
        }
        ++i;
    }
    JavaText tail = trim(params_text.substr(std::min(start, n)));
    // An empty parameter list gives no pieces, whereas an empty piece between two commas is kept
    // and later rejected by _parse_param.
    if (!tail.empty()) out.push_back(std::move(tail));
    return out;
}

std::optional<ParsedParam> _parse_param(JavaTextView part) {
    std::size_t lead = 0;
    while (lead < part.size() && bs::detail::is_space(part[lead])) ++lead;
    JavaText rest(part.substr(lead));
    if (rest.empty()) return std::nullopt;
    ParsedParam param;
    // Runs here and again after each annotation, so both `final @Valid User u` and `@Valid final
    // User u` give the type `User`.
    drop_final(rest);
    while (!rest.empty() && rest.front() == U'@') {
        const auto head = bs::detail::annotation_head(rest, 0);
        if (!head) break;
        const std::string simple_name = bs::to_utf8(head->last_name);
        const auto match_end = static_cast<std::ptrdiff_t>(head->end);
        std::ptrdiff_t j = match_end;
        while (j < std::ptrdiff_t(rest.size()) && (rest[j] == U' ' || rest[j] == U'\t')) ++j;
        JavaText raw_args;
        std::ptrdiff_t ann_end = match_end;
        if (j < std::ptrdiff_t(rest.size()) && rest[j] == U'(') {
            const std::ptrdiff_t close = bs::find_balanced(rest, j);
            // An unclosed argument list ends the loop before the annotation is recorded, and its
            // text stays in `rest`.
            if (close < 0) break;
            // The arguments are copied out before `rest` is erased up to the next token.
            raw_args = rest.substr(j + 1, close - j - 1);
            ann_end = close + 1;
        }
        param.annotations.emplace_back(simple_name, std::move(raw_args));
        std::size_t k = std::size_t(ann_end);
        while (k < rest.size() && bs::detail::is_space(rest[k])) ++k;
        rest.erase(0, k);
        drop_final(rest);
    }
    std::size_t end = rest.size();
    while (end > 0 && bs::detail::is_space(rest[end - 1])) --end;
    // The name is the last whitespace-separated word and the type is whatever precedes it, so
    // spaces within a type do no harm: `Map<String, Long> ids` splits into `Map<String, Long>` and
    // `ids`.
    std::size_t split = end;
    while (split > 0 && !bs::detail::is_space(rest[split - 1])) --split;
    // A single word, or nothing after the annotations, cannot supply both a type and a name.
    if (split == 0 || end == 0) return std::nullopt;
    param.type = trim(JavaTextView(rest).substr(0, split));
    param.name = trim(JavaTextView(rest).substr(split, end - split));
    return param;
}

std::vector<PathParam> _extract_path_params(JavaTextView params_text) {
    std::vector<PathParam> out;
    for (const auto& piece : _split_top_level_params(params_text)) {
        auto param = _parse_param(piece);
        if (!param) continue;
        auto ann = std::find_if(param->annotations.begin(), param->annotations.end(),
                                [](const auto& a) { return a.first == "PathVariable"; });
        if (ann == param->annotations.end()) continue;
        std::string name = bs::to_utf8(param->name);
        if (!ann->second.empty()) {
            // A name given in the annotation replaces the Java one, since that is what the path
            // template uses: `@PathVariable(name = "id") Long userId` is recorded as `id`.
            if (auto given = first_text(bs::parse_annotation_args(ann->second), {"value", "name"})) name = *given;
        }
        // The position is the count of path variables stored so far, so other parameters leave no
        // gaps: in `User u, @PathVariable Long a, @PathVariable Long b`, a gets 0 and b gets 1.
        out.push_back({std::move(name), bs::to_utf8(param->type), std::int64_t(out.size())});
    }
    return out;
}

std::optional<RequestBodyInfo> _extract_request_body(JavaTextView params_text) {
    for (const auto& piece : _split_top_level_params(params_text)) {
        auto param = _parse_param(piece);
        if (!param) continue;
        const bool is_body = std::any_of(param->annotations.begin(), param->annotations.end(),
                                         [](const auto& a) { return a.first == "RequestBody"; });
        if (!is_body) continue;
        RequestBodyInfo info;
        // Runs over the full annotation list because the validation annotation may stand before or
        // after RequestBody.
        for (const auto& [name, raw_args] : param->annotations) {
            if ((name != "Validated" && name != "Valid") || raw_args.empty()) continue;
            const JavaText raw = raw_or_empty(bs::parse_annotation_args(raw_args), "value");
            std::vector<JavaText> candidates;
            if (auto array = bs::decode_array_value(raw)) candidates = std::move(*array);
            else candidates.push_back(raw);
            for (const auto& candidate : candidates) {
                auto group = bs::parse_class_ref(candidate);
                // Entries that do not read as a class reference are skipped, and the remaining
                // groups keep their written order.
                if (group && !group->empty()) info.validation_groups.push_back(std::move(*group));
            }
        }
        info.raw_type = bs::to_utf8(param->type);
        JavaTextView head(param->type);
        // The type arguments must go before the last dot is sought: `a.b.Page<a.b.User>` gives
        // `Page`, while searching the full text would give `User>`.
        head = head.substr(0, head.find(U'<'));
        // The view from after_last_dot points into the temporary made by trim, which lives until
        // this statement ends, so it has to be converted here and not stored.
        info.type_name = bs::to_utf8(after_last_dot(trim(head)));
        return info;
    }
    return std::nullopt;
}

}  // namespace vexlorin::endpoint_catalog
