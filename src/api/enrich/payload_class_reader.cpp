/*
 * Reads the fields of a Java class or record out of its source text and builds a schema from them.
 * resolve_dto looks the class up in the type catalogue, finds its body, takes in the fields of the
 * superclass by calling itself, then cuts the body into field declarations and has a schema built
 * for each typed one. The smaller functions work on views and positions in code points, so the
 * text must outlive what they return. The set of classes on the current path is handed down
 * through both superclasses and fields, which is what ends a recursion.
 */
#include "api/enrich/payload_class_reader.hpp"

#include <algorithm>
#include <array>

#include "api/enrich/_java_text.hpp"
#include "api/enrich/repo_file.hpp"
#include "core/errors.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"

#include <cctype>

namespace vexlorin::payload_class_reader {

namespace bs = brace_scanner;

namespace {

// Words that cannot be a field's name. If the first name of a statement turns out to be one of
// them, the statement is not a field declaration.
constexpr std::array<std::string_view, 14> NAME_FILTER = {
    "public", "private", "protected", "static", "final", "transient", "volatile",
    "abstract", "synchronized", "native", "strictfp", "class", "interface", "enum"};

// Words dropped in front of a type. The size is written out, so it has to change with the list:
// one too large would add empty entries.
constexpr std::array<std::string_view, 10> TYPE_MODIFIERS = {
    "public", "private", "protected", "static", "final", "transient", "volatile",
    "synchronized", "native", "strictfp"};

template <std::size_t N>
bool among(const std::array<std::string_view, N>& words, std::string_view word) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

}  // namespace

// Finds a class by its simple name, either as the declaration find_class_decl gives or, with
// parent_simple, as a direct member of that declaration. A name that does not fit gives nullopt,
// so a wrong class is not read in its place.
std::optional<bs::ClassDecl> _locate_class_decl(JavaTextView text, std::string_view simple_name,
                                                const std::optional<std::string>& parent_simple) {
    auto decl = bs::find_class_decl(text);
    if (!decl) return std::nullopt;
    if (decl->name == simple_name && !parent_simple) return decl;
    if (!parent_simple || *parent_simple != decl->name) return std::nullopt;
    // The member search sees just the body, so its positions start at 0 there. With body_open at
    // 20 the offset is 21, and a nested brace found at 5 lies at 26 in the whole text.
    const std::ptrdiff_t offset = decl->body_open + 1;
    const JavaTextView body = text.substr(static_cast<std::size_t>(offset),
                                          static_cast<std::size_t>(decl->body_close - offset));
    for (auto& nested : bs::_member_type_decls(body)) {
        if (nested.name != simple_name) continue;
        // The two body positions are the ones moved back to the whole text, and the callers here
        // use no others.
        nested.body_open += offset;
        nested.body_close += offset;
        return nested;
    }
    return std::nullopt;
}

// A class that is not found gives a default BodySpan, so a caller has to test for that before it
// cuts text with it.
BodySpan _locate_class_body(JavaTextView text, std::string_view simple_name,
                            const std::optional<std::string>& parent_simple) {
    const auto decl = _locate_class_decl(text, simple_name, parent_simple);
    if (!decl) return {};
    return {decl->body_open, decl->body_close};
}

// Splits a record header into (everything before the name, name). "int id, Map<String, Long> sums"
// gives ("int ", "id") and (" Map<String, Long> ", "sums"): the comma between the type arguments
// is not at the top level. Annotations stay in the first part.
std::vector<std::pair<JavaText, std::string>> _record_components(JavaTextView components) {
    std::vector<std::pair<JavaText, std::string>> out;
    JavaTextView rest = components;
    while (!rest.empty()) {
        const std::ptrdiff_t comma = _index_top_level(rest, U',');
        const JavaTextView piece = comma == -1 ? rest : rest.substr(0, static_cast<std::size_t>(comma));
        rest = comma == -1 ? JavaTextView() : rest.substr(static_cast<std::size_t>(comma) + 1);
        std::size_t end = piece.size();
        while (end > 0 && bs::detail::is_space(piece[end - 1])) --end;
        std::size_t start = end;
        while (start > 0 && (piece[start - 1] == U'_' || text::is_alnum_cp(piece[start - 1]))) --start;
        // A piece that does not end in a word, or that is one word with no type before it, is no
        // component and is left out.
        if (start == end || start == 0) continue;
        out.emplace_back(JavaText(piece.substr(0, start)), bs::to_utf8(piece.substr(start, end - start)));
    }
    return out;
}

// Leaves out both braces: with body_open 10 and body_close 15 the view starts at 11 and has 4
// characters. The span must be one that was found.
JavaTextView _body_text(JavaTextView text, BodySpan span) {
    return text.substr(static_cast<std::size_t>(span.body_open + 1),
                       static_cast<std::size_t>(span.body_close - span.body_open - 1));
}

// Walks the body once and cuts it at semicolons. In "int a; String b, c;" the second statement
// runs from 6 to 18; b is at 14 to 15, c at 17 to 18, and both have prefix_end 14, so they share
// the prefix " String ".
std::vector<FieldDecl> _iter_field_decls(JavaTextView body) {
    std::vector<FieldDecl> out;
    const auto n = static_cast<std::ptrdiff_t>(body.size());
    std::ptrdiff_t i = 0;
    std::ptrdiff_t depth = 0;
    std::ptrdiff_t paren_depth = 0;
    std::ptrdiff_t last_separator = 0;
    while (i < n) {
        const char32_t c = body[static_cast<std::size_t>(i)];
        // Literals are jumped over whole, so a semicolon, quote or brace inside one does not count
        // as code.
        if (c == U'"') {
            i = bs::_string_end(body, i) + 1;
        } else if (c == U'\'') {
            i = bs::_char_end(body, i) + 1;
        } else if (c == U'{' && (paren_depth > 0 || depth == 0)) {
            // The block is skipped to its closing brace, so the locals of a method are not taken
            // for fields. Inside parentheses, as in @In({1, 2}), the statement goes on after it.
            const std::ptrdiff_t close = bs::find_balanced(body, i);
            // A brace without a partner ends the walk, and the fields found up to there are kept.
            if (close == -1) break;
            i = close + 1;
            if (paren_depth <= 0) last_separator = i;  // a block at the top of the statement ends it
        } else if (c == U'{') {
            // Blocks met at depth 0 are jumped over above, so this branch is reached after an
            // unmatched closing brace has moved the depth away from 0.
            ++depth;
            ++i;
        } else if (c == U'}') {
            --depth;
            ++i;
        } else if (c == U'(') {
            ++paren_depth;
            ++i;
        } else if (c == U')') {
            --paren_depth;
            ++i;
        } else if (c == U';' && depth == 0 && paren_depth == 0) {
            const JavaTextView decl = body.substr(static_cast<std::size_t>(last_separator),
                                                  static_cast<std::size_t>(i - last_separator));
            if (const auto declared = _field_declarators(decl)) {
                for (const FieldDecl& name : declared->names) {
                    // _field_declarators counts from the start of the statement, so last_separator
                    // is added to turn its positions into positions in the body.
                    out.push_back({last_separator, i, last_separator + name.name_start, last_separator + name.name_end,
                                   last_separator + declared->prefix_end, name.extra_dims});
                }
            }
            last_separator = i + 1;
            ++i;
        } else {
            ++i;
        }
    }
    return out;
}

namespace {

bool is_word(char32_t c) { return c == U'_' || text::is_alnum_cp(c); }
// The test for c < 128 has to come first: std::isalpha is undefined for values that do not fit an
// unsigned char.
bool is_name_start(char32_t c) { return c == U'_' || (c < 128 && std::isalpha(static_cast<int>(c))); }

// The name (and "[]" pairs after it) ending the declarator head `decl[from, to)`; with
// `whole`, the head must hold nothing else.
std::optional<FieldDecl> declarator_name(JavaTextView decl, std::size_t from, std::size_t to, bool whole) {
    // Reads backwards from the end, because the name comes last whatever stands before it. "
    // b[][]" gives the name b and 2 extra dimensions.
    std::size_t end = to;
    while (end > from && bs::detail::is_space(decl[end - 1])) --end;
    int dims = 0;
    while (end > from && decl[end - 1] == U']') {
        std::size_t k = end - 1;
        while (k > from && bs::detail::is_space(decl[k - 1])) --k;
        // Only blanks may stand between the brackets, so something like "a[3]" is not a
        // declarator.
        if (k == from || decl[k - 1] != U'[') return std::nullopt;
        end = k - 1;
        while (end > from && bs::detail::is_space(decl[end - 1])) --end;
        ++dims;
    }
    std::size_t start = end;
    while (start > from && is_word(decl[start - 1])) --start;
    // A head that ends in no word, or in one that starts with a digit, has no name.
    if (start == end || !is_name_start(decl[start])) return std::nullopt;
    // After a comma a declarator repeats no type, so anything in front of its name means that the
    // split did not hit a declarator.
    if (whole) {
        for (std::size_t k = from; k < start; ++k) {
            if (!bs::detail::is_space(decl[k])) return std::nullopt;
        }
    }
    FieldDecl out;
    out.name_start = static_cast<std::ptrdiff_t>(start);
    out.name_end = static_cast<std::ptrdiff_t>(end);
    out.extra_dims = dims;
    return out;
}

}  // namespace

// Splits one statement into its declarators. "int a = f(1, 2), b" gives the heads [0, 6) and [16,
// 18): the comma inside the call is at depth 1, and a head stops at its "=". A blank statement or
// a method head gives nullopt; a result that is present holds at least one name.
std::optional<Declarators> _field_declarators(JavaTextView decl) {
    if (std::all_of(decl.begin(), decl.end(), bs::detail::is_space)) return std::nullopt;
    // Declarator heads: [segment start, "=" or segment end), split at commas of depth 0.
    std::vector<std::pair<std::size_t, std::size_t>> heads;
    std::size_t segment = 0;
    constexpr std::size_t NO_EQ = std::size_t(-1);
    std::size_t eq = NO_EQ;  // the first "=" of the current declarator
    // Kept apart from eq, which is reset at each comma. In "int a = 1, b = f()" the first "=" has
    // already shown that this is no method head.
    bool seen_eq = false;
    std::ptrdiff_t depth = 0;
    const std::size_t n = decl.size();
    std::size_t i = 0;
    while (i < n) {
        const char32_t c = decl[i];
        if (c == U'"') {
            i = static_cast<std::size_t>(bs::_string_end(decl, static_cast<std::ptrdiff_t>(i))) + 1;
            continue;
        }
        if (c == U'\'') {
            i = static_cast<std::size_t>(bs::_char_end(decl, static_cast<std::ptrdiff_t>(i))) + 1;
            continue;
        }
        // Skipped whole, or the "(" of @Size(max = 3) would look like a method head and its "="
        // like an initializer.
        if (c == U'@') {
            i = bs::_annotation_end(decl, i);
            continue;
        }
        // A "(" before the first "=": a method head or enum constants with arguments.
        if (depth == 0 && c == U'(' && !seen_eq) return std::nullopt;
        // The first "=" ends the head; one further on, as in "a = b == c", belongs to the
        // initializer.
        if (depth == 0 && c == U'=' && eq == NO_EQ) {
            eq = i;
            seen_eq = true;
        } else if (depth == 0 && c == U',') {
            heads.emplace_back(segment, eq == NO_EQ ? i : eq);
            segment = i + 1;
            eq = NO_EQ;
        } else if (c == U'(' || c == U'{' || c == U'[' || c == U'<') {
            ++depth;
        } else if (c == U')' || c == U'}' || c == U']' || c == U'>') {
            --depth;
        }
        ++i;
    }
    // The last declarator has no comma after it, so it is added here. Without a comma this is the
    // only head.
    heads.emplace_back(segment, eq == NO_EQ ? n : eq);
    Declarators out;
    for (std::size_t k = 0; k < heads.size(); ++k) {
        auto name = declarator_name(decl, heads[k].first, heads[k].second, k > 0);
        if (!name) {
            // Without a first name the statement is no field at all. If a later declarator fails,
            // the names before it are still good and are kept.
            if (k == 0) return std::nullopt;
            break;
        }
        if (k == 0) {
            if (among(NAME_FILTER, bs::to_utf8(decl.substr(static_cast<std::size_t>(name->name_start),
                                                            static_cast<std::size_t>(name->name_end - name->name_start))))) {
                return std::nullopt;
            }
            // Where the first name starts is where the shared annotations, modifiers and type end,
            // for all names of the statement.
            out.prefix_end = name->name_start;
        }
        out.names.push_back(*name);
    }
    return out;
}

// Gives the position of the first name only; in "int a, b" that is a. front() needs no test
// because a result that is present is not empty.
std::optional<std::pair<std::ptrdiff_t, std::ptrdiff_t>> _extract_field_name(JavaTextView decl) {
    const auto declared = _field_declarators(decl);
    if (!declared) return std::nullopt;
    return std::make_pair(declared->names.front().name_start, declared->names.front().name_end);
}

JavaTextView _decl_prefix(JavaTextView body, const FieldDecl& d) {
    return body.substr(static_cast<std::size_t>(d.decl_start), static_cast<std::size_t>(d.prefix_end - d.decl_start));
}

// Brackets after the name belong to the type: "String a[]" gives "String[]". An empty prefix stays
// empty without brackets, so callers can tell that there is no type.
std::string _decl_type(JavaTextView body, const FieldDecl& d) {
    std::string type = _extract_field_type(_decl_prefix(body, d));
    if (type.empty()) return type;
    for (int k = 0; k < d.extra_dims; ++k) type += "[]";
    return type;
}

std::string _decl_name(JavaTextView body, const FieldDecl& d) {
    return bs::to_utf8(body.substr(static_cast<std::size_t>(d.name_start), static_cast<std::size_t>(d.name_end - d.name_start)));
}

// Gives the position just after the last place where the name stands as a whole word, or -1. The
// search runs on a UTF-8 copy, so its byte position is turned back into code points at the end.
std::ptrdiff_t _rfind_identifier_end(JavaTextView text, std::string_view name) {
    const regex::Regex word("\\b" + regex::escape(name) + "\\b");
    const bs::detail::Utf8Mirror mirror(text);
    std::ptrdiff_t last = -1;
    std::size_t pos = 0;
    // The end position itself is allowed, since an empty match can lie there.
    while (pos <= mirror.bytes.size()) {
        const auto m = word.search_valid(mirror.bytes, pos);
        if (!m) break;
        last = m->end();
        // an empty name matches empty; step past it as finditer does
        pos = m->end() > m->start() ? static_cast<std::size_t>(m->end()) : static_cast<std::size_t>(m->end()) + 1;
    }
    return last == -1 ? -1 : mirror.cp(static_cast<std::size_t>(last));
}

// Gives the first place of ch outside literals and brackets, or -1. In "Map<A, B> m, x" the comma
// at 5 is inside the angle brackets, so the result is 11.
std::ptrdiff_t _index_top_level(JavaTextView text, char32_t ch) {
    const auto n = static_cast<std::ptrdiff_t>(text.size());
    std::ptrdiff_t depth = 0;
    std::ptrdiff_t i = 0;
    while (i < n) {
        const char32_t c = text[static_cast<std::size_t>(i)];
        if (c == U'"') {
            i = bs::_string_end(text, i) + 1;
            continue;
        }
        if (c == U'\'') {
            i = bs::_char_end(text, i) + 1;
            continue;
        }
        // Tested before the depth changes, so ch may itself be an opening bracket.
        if (c == ch && depth == 0) return i;
        if (c == U'(' || c == U'{' || c == U'[' || c == U'<') ++depth;
        else if (c == U')' || c == U'}' || c == U']' || c == U'>') --depth;
        ++i;
    }
    return -1;
}

// Drops annotations and leading modifiers, then joins the rest without blanks, so spacing in the
// source makes no difference: "private final Map<String, Long>" gives "Map<String,Long>". A prefix
// with modifiers alone gives "".
std::string _extract_field_type(JavaTextView prefix) {
    const JavaText stripped = bs::strip_annotations(prefix);
    std::vector<JavaTextView> tokens;
    std::size_t i = 0;
    while (i < stripped.size()) {
        while (i < stripped.size() && bs::detail::is_space(stripped[i])) ++i;
        const std::size_t start = i;
        while (i < stripped.size() && !bs::detail::is_space(stripped[i])) ++i;
        if (i > start) tokens.push_back(JavaTextView(stripped).substr(start, i - start));
    }
    std::size_t first = 0;
    while (first < tokens.size() && among(TYPE_MODIFIERS, bs::to_utf8(tokens[first]))) ++first;
    JavaText joined;
    for (std::size_t k = first; k < tokens.size(); ++k) joined.append(tokens[k]);
    return bs::to_utf8(joined);
}

std::vector<AnnotationPair> _iter_prefix_annotations(JavaTextView prefix) {
    std::vector<AnnotationPair> out;
    for (auto& a : bs::find_annotations(prefix)) out.push_back({std::move(a.simple_name), std::move(a.raw_args)});
    return out;
}

// --- request classes --------------------------------------------------------------------

std::vector<std::string> _extract_extends_chain(JavaTextView text, std::string_view simple_name) {
    // Gives at most one name, that of the superclass, because resolve_dto climbs the rest itself.
    // A declaration with another name, or without an extends clause, gives an empty list.
    const auto decl = bs::find_class_decl(text);
    if (!decl || decl->name != simple_name) return {};
    JavaText clause = bs::detail::trim(decl->extends);
    if (clause.empty()) return {};
    // Type arguments go before the package does. In "x.Base<a.b.C>" the last dot lies inside the
    // arguments, and cutting there first would leave "C>" and not "Base".
    const std::size_t lt = clause.find(U'<');
    if (lt != JavaText::npos) clause.resize(lt);
    clause = bs::detail::trim(clause);
    const std::size_t dot = clause.rfind(U'.');
    if (dot != JavaText::npos) clause = clause.substr(dot + 1);
    if (clause.empty()) return {};
    return {bs::to_utf8(clause)};
}

std::optional<DtoSchema> resolve_dto(const std::string& class_name, const repo_file::SourceTree& sources,
                                     const type_catalog::TypeCatalog& type_catalog, const DtoOptions& options) {
    // A copy per call, so it holds just the classes on the way down to this one. Two fields of the
    // same type side by side are therefore not a cycle.
    std::set<std::string> path = options._seen.value_or(std::set<std::string>{});
    const auto found = type_catalog.find(class_name, options.importing_file_imports, options.importing_file_package);
    // nullopt means that the catalogue does not know the class. Later problems give a schema with
    // warnings instead, so the caller still has a name and a file.
    if (!found.record) return std::nullopt;
    const type_catalog::ClassRecord& record = *found.record;
    // The class is already being resolved further up, for example a tree node with children of its
    // own type. A schema without fields ends the recursion here.
    if (path.count(record.fqn)) {
        DtoSchema cycle{record.simple_name, record.fqn, record.file, {}, {}, {}};
        cycle.warnings.push_back("recursive DTO cycle on " + record.fqn);
        return cycle;
    }
    path.insert(record.fqn);

    DtoSchema result{record.simple_name, record.fqn, record.file, {}, {}, {}};
    if (found.note) result.warnings.push_back(*found.note);

    // Declared outside the try block because the body view taken from it is used to the end of the
    // function.
    JavaText text;
    try {
        text = sources.read(record.file)->text;
    } catch (const FileError& e) {
        result.warnings.push_back(std::string("unreadable: ") + e.what());
        return result;
    }
    const auto decl = _locate_class_decl(text, record.simple_name, record.parent_simple);
    if (!decl) {
        result.warnings.push_back("could not locate class body for '" + record.simple_name + "'");
        return result;
    }
    const BodySpan span{decl->body_open, decl->body_close};
    const std::vector<std::string> file_imports = record.imports;

    for (const std::string& parent : _extract_extends_chain(text, record.simple_name)) {
        DtoOptions up;
        // The superclass is named in this class's file, so its name is looked up with the imports
        // and package of this file, not those of the first caller.
        up.importing_file_imports = file_imports;
        up.importing_file_package = record.package;
        up.groups_filter = options.groups_filter;
        // The depth stays the same, because inherited fields lie on the same level as the class's
        // own.
        up._depth = options._depth;
        up._seen = path;
        const auto inherited = resolve_dto(parent, sources, type_catalog, up);
        // Recorded even when the catalogue does not know the superclass, so the schema still shows
        // that there is one.
        result.inherited_from.push_back(parent);
        if (!inherited) continue;
        for (const auto& [name, schema] : inherited->fields) {
            if (!field_named(result.fields, name)) result.fields.emplace_back(name, schema);
        }
        // The names pile up on the way down, so a warning from two levels up reads "[Parent]
        // [Grandparent] ..." and shows where it arose.
        for (const std::string& w : inherited->warnings) result.warnings.push_back("[" + parent + "] " + w);
    }

    const JavaTextView body = _body_text(text, span);
    // One object serves all fields. The type, prefix and name are set anew in each round before
    // the schema is built; the rest holds for the whole class.
    FieldSchemaArgs args;
    args.file_imports = file_imports;
    args.field_package = record.package;
    args.type_catalog = &type_catalog;
    args.sources = &sources;
    args.groups_filter = options.groups_filter;
    args.depth = options._depth;
    // Includes this class, so a field that leads back to it is found as a cycle.
    args.seen = path;
    if (decl->kind == "record") {
        // A record's fields are its components, annotations included; its body holds only
        // static members.
        for (const auto& [prefix, name] : _record_components(decl->components)) {
            args.java_type = _extract_field_type(prefix);
            if (args.java_type.empty()) continue;
            args.prefix = prefix;
            args.field_name = name;
            put_field(result.fields, name, _build_field_schema(args));
        }
        return result;
    }
    for (const FieldDecl& d : _iter_field_decls(body)) {
        args.java_type = _decl_type(body, d);
        // Enum constants such as "A, B;" pass as declarators but have nothing before the first
        // name, so their type is empty and they are left out here.
        if (args.java_type.empty()) continue;
        args.prefix = JavaText(_decl_prefix(body, d));
        args.field_name = _decl_name(body, d);
        put_field(result.fields, args.field_name, _build_field_schema(args));
    }
    return result;
}

}  // namespace vexlorin::payload_class_reader
