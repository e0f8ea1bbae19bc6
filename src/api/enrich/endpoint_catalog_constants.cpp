/*
 * Collects the String constants that Java sources declare and computes the text of expressions
 * that name them, such as a mapping path written as Paths.API + "/users". _file_constants reads
 * one file into constants and the scopes their names are looked up in, and ConstantTable::add
 * merges such results. Resolving splits an expression into terms, looks names up by nearness and
 * evaluates each found constant in the scope of its own type, so resolve_at and lookup_at call
 * each other until only literals remain. All files whose constants may be named must be added
 * before resolve is called. Whatever cannot be read gives nullopt, not a partial text.
 */
#include <algorithm>

#include "api/enrich/_java_text.hpp"
#include "api/enrich/endpoint_catalog.hpp"
#include "api/enrich/payload_class_reader.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"

namespace vexlorin::endpoint_catalog {

namespace bs = brace_scanner;
namespace pcr = payload_class_reader;
using bs::detail::trim;

namespace {

// Constants that refer to constants: deeper than this is a cycle or not worth following.
constexpr int MAX_CONSTANT_DEPTH = 16;

bool is_word(char32_t c) { return c == U'_' || c == U'$' || text::is_alnum_cp(c); }

// Simple names of the types of an extends or implements clause.
void add_type_names(JavaTextView clause, std::vector<std::string>& out) {
    for (const JavaText& part : bs::split_annotation_args(clause)) {
        JavaTextView name(part);
        // Type arguments go before the last dot is sought: "x.Base<a.b.C>" becomes "x.Base" and
        // then "Base", where the other order would find the dot inside the brackets.
        name = name.substr(0, name.find(U'<'));
        const JavaText bare = trim(name);
        const std::size_t dot = bare.rfind(U'.');
        if (!bare.empty()) out.push_back(bs::to_utf8(dot == JavaText::npos ? JavaTextView(bare) : JavaTextView(bare).substr(dot + 1)));
    }
}

// Gives the simple names of the types that static imports draw from: "import static
// a.b.Paths.ROOT;" and "import static a.b.Paths.*;" both give "Paths". The imported member is not
// kept, so the lookup treats all constants of that type as imported.
std::vector<std::string> static_import_owners(JavaTextView text) {
    static const regex::Regex STATIC_IMPORT_RE(R"((?m)^\s*import\s+static\s+([\w.]+)\s*\.\s*(?:\*|\w+)\s*;)");
    std::vector<std::string> owners;
    if (text.find(U"static") == JavaTextView::npos) return owners;
    for (const std::string& qualified : STATIC_IMPORT_RE.findall(bs::to_utf8(text))) {
        const std::size_t dot = qualified.rfind('.');
        owners.push_back(dot == std::string::npos ? qualified : qualified.substr(dot + 1));
    }
    return owners;
}

// Supertypes are the directly named ones; their own parents are not followed here.
ConstantScope scope_of(const bs::ClassDecl& decl, const std::vector<std::string>& static_owners) {
    ConstantScope scope;
    scope.owner = decl.name;
    scope.static_owners = static_owners;
    add_type_names(decl.extends, scope.supertypes);
    add_type_names(decl.implements, scope.supertypes);
    return scope;
}

// The initializer written after the name of `d`: from its "=" to the next comma of depth 0 or
// the statement's end; nullopt without "=".
std::optional<JavaText> initializer_of(JavaTextView body, const pcr::FieldDecl& d) {
    std::size_t i = static_cast<std::size_t>(d.name_end);
    const auto end = static_cast<std::size_t>(d.decl_end);
    while (i < end && (bs::detail::is_space(body[i]) || body[i] == U'[' || body[i] == U']')) ++i;
    // A field without "=" may be assigned elsewhere, so there is no text to keep.
    if (i >= end || body[i] != U'=') return std::nullopt;
    const std::size_t start = ++i;
    int depth = 0;
    while (i < end) {
        const char32_t c = body[i];
        // Literals are passed whole, so a comma or bracket inside one does not count: for A in `A
        // = "x,y", B = "z"` the result is "x,y" with its quotes.
        if (c == U'"' || c == U'\'') {
            i = static_cast<std::size_t>(c == U'"' ? bs::_string_end(body, static_cast<std::ptrdiff_t>(i))
                                                   : bs::_char_end(body, static_cast<std::ptrdiff_t>(i))) + 1;
            continue;
        }
        if (c == U'(' || c == U'{' || c == U'[') ++depth;
        else if (c == U')' || c == U'}' || c == U']') --depth;
        else if (c == U',' && depth == 0) break;
        ++i;
    }
    // A literal can carry i past the end of the declaration, so the cut is held to end.
    return trim(body.substr(start, std::min(i, end) - start));
}

// Fields of an interface are static and final by the rules of Java, so they need no modifiers.
// Elsewhere both words must appear outside annotations, in either order.
bool declares_constant(JavaTextView prefix, bool in_interface) {
    if (in_interface) return true;
    const JavaText bare = bs::strip_annotations(prefix);
    bool is_static = false;
    bool is_final = false;
    std::size_t i = 0;
    while (i < bare.size()) {
        while (i < bare.size() && !is_word(bare[i])) ++i;
        // Whole words are compared, so a name such as finalValue does not count as final.
        std::size_t j = i;
        while (j < bare.size() && is_word(bare[j])) ++j;
        const JavaTextView word = JavaTextView(bare).substr(i, j - i);
        is_static = is_static || word == U"static";
        is_final = is_final || word == U"final";
        i = j;
    }
    return is_static && is_final;
}

// The declaration's brace offsets must refer to text, while the field offsets refer to the body
// cut from it. `scope` is the index of this type's entry in out.scopes and is stored with each
// constant.
void add_type_constants(JavaTextView text, const bs::ClassDecl& decl, std::size_t scope, FileConstants& out) {
    const JavaTextView body = text.substr(static_cast<std::size_t>(decl.body_open) + 1,
                                          static_cast<std::size_t>(decl.body_close - decl.body_open - 1));
    const bool in_interface = decl.kind == "interface" || decl.kind == "@interface";
    if (!in_interface && body.find(U"final") == JavaTextView::npos) return;  // no constant can be declared
    for (const pcr::FieldDecl& d : pcr::_iter_field_decls(body)) {
        const std::string type = pcr::_decl_type(body, d);
        if (type != "String" && type != "java.lang.String") continue;
        if (!declares_constant(pcr::_decl_prefix(body, d), in_interface)) continue;
        // Constants without an initializer, or with nothing after the "=", are left out; a name
        // that refers to one then fails to resolve unless another declaration supplies it.
        auto expression = initializer_of(body, d);
        if (!expression || expression->empty()) continue;
        out.constants.push_back({decl.name, pcr::_decl_name(body, d), std::move(*expression), scope});
    }
}

// Pieces of `expression` between its "+" signs of depth 0, each trimmed.
std::vector<JavaText> split_concatenation(JavaTextView expression) {
    std::vector<JavaText> terms;
    int depth = 0;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < expression.size()) {
        const char32_t c = expression[i];
        // Passing literals whole keeps a "+" inside quotes from splitting them. With the depth
        // count, `"/a" + (B + "c") + D` gives three terms, the middle one still in its
        // parentheses.
        if (c == U'"' || c == U'\'') {
            i = static_cast<std::size_t>(c == U'"' ? bs::_string_end(expression, static_cast<std::ptrdiff_t>(i))
                                                   : bs::_char_end(expression, static_cast<std::ptrdiff_t>(i))) + 1;
            continue;
        }
        if (c == U'(' || c == U'{' || c == U'[') ++depth;
        else if (c == U')' || c == U'}' || c == U']') --depth;
        else if (c == U'+' && depth == 0) {
            terms.push_back(trim(expression.substr(start, i - start)));
            start = i + 1;
        }
        ++i;
    }
    // The last piece is added even when it is empty, so an empty expression or a trailing "+"
    // gives an empty term, which resolve_at refuses.
    terms.push_back(trim(expression.substr(std::min(start, expression.size()))));
    return terms;
}

// (qualifier's last segment or "", name) of a dotted reference `a.b.Owner.NAME`, else nullopt.
std::optional<std::pair<std::string, std::string>> constant_reference(JavaTextView term) {
    std::vector<std::string> segments;
    std::size_t i = 0;
    while (true) {
        while (i < term.size() && bs::detail::is_space(term[i])) ++i;
        const std::size_t start = i;
        while (i < term.size() && is_word(term[i])) ++i;
        // An empty segment, as after a trailing dot, or one that starts with a digit is no name. A
        // call such as f() fails below, where "(" stands in place of a dot.
        if (i == start || std::iswdigit(static_cast<wint_t>(term[start]))) return std::nullopt;
        segments.push_back(bs::to_utf8(term.substr(start, i - start)));
        while (i < term.size() && bs::detail::is_space(term[i])) ++i;
        if (i == term.size()) break;
        if (term[i] != U'.') return std::nullopt;
        ++i;
    }
    // Only the segment before the name is kept because constants are stored under the simple name
    // of their owner; a plain NAME gives an empty qualifier.
    const std::string qualifier = segments.size() > 1 ? segments[segments.size() - 2] : std::string();
    return std::make_pair(qualifier, segments.back());
}

}  // namespace

// Entry 0 of the scopes belongs to the outer type and each member type adds one more. A constant's
// index counts within this result until ConstantTable::add shifts it.
FileConstants _file_constants(JavaTextView text) {
    FileConstants out;
    if (text.find(U"String") == JavaTextView::npos) return out;
    const auto first = bs::find_class_decl(text);
    if (!first) return out;
    // Only the text before the first type body is searched, since imports stand there; member
    // types share the result.
    const std::vector<std::string> owners = static_import_owners(text.substr(0, static_cast<std::size_t>(first->body_open)));
    out.scopes.push_back(scope_of(*first, owners));
    add_type_constants(text, *first, 0, out);
    const auto base = static_cast<std::size_t>(first->body_open) + 1;
    const JavaTextView body = text.substr(base, static_cast<std::size_t>(first->body_close) - base);
    for (bs::ClassDecl nested : bs::_member_type_decls(body)) {
        // Member offsets count from the start of the body, but add_type_constants cuts from the
        // whole text, so both braces are moved by base.
        nested.body_open += static_cast<std::ptrdiff_t>(base);
        nested.body_close += static_cast<std::ptrdiff_t>(base);
        ConstantScope scope = scope_of(nested, owners);
        scope.supertypes.push_back(first->name);  // the enclosing type's constants are in scope
        out.scopes.push_back(std::move(scope));
        add_type_constants(text, nested, out.scopes.size() - 1, out);
    }
    return out;
}

ConstantScope _constant_scope(JavaTextView text, const brace_scanner::ClassDecl& decl) {
    return scope_of(decl, static_import_owners(text.substr(0, static_cast<std::size_t>(decl.body_open))));
}

void ConstantTable::add(FileConstants file) {
    // Taken before the scopes are appended: with 5 scopes already stored, a constant of this file
    // with scope 1 ends up with scope 6.
    const std::size_t base = scopes_.size();
    for (auto& scope : file.scopes) scopes_.push_back(std::move(scope));
    for (auto& constant : file.constants) {
        constant.scope += base;
        // The index is recorded before the push, when the size equals the place the constant will
        // get, and before the move empties its name.
        by_name_[constant.name].push_back(constants_.size());
        constants_.push_back(std::move(constant));
    }
}

std::optional<std::string> ConstantTable::resolve(JavaTextView expression, const ConstantScope& scope) const {
    return resolve_at(expression, scope, 0);
}

std::optional<std::string> ConstantTable::resolve_at(JavaTextView expression, const ConstantScope& scope,
                                                     int depth) const {
    if (depth > MAX_CONSTANT_DEPTH) return std::nullopt;
    std::string value;
    // The terms are joined in order, and one that cannot be read fails the whole expression: with
    // API = "/v1", `API + "/users"` gives "/v1/users", but `API + f()` gives nullopt.
    for (const JavaText& term : split_concatenation(expression)) {
        if (term.empty()) return std::nullopt;
        if (auto literal = bs::decode_string_value(term)) {
            value += *literal;
            continue;
        }
        // The first parenthesis must close at the very end of the term. In a cast such as
        // `(String) X` it closes earlier, so the term goes on to constant_reference, which refuses
        // it.
        if (term.front() == U'(' && bs::find_balanced(term, 0) == static_cast<std::ptrdiff_t>(term.size()) - 1) {
            auto inner = resolve_at(JavaTextView(term).substr(1, term.size() - 2), scope, depth + 1);
            if (!inner) return std::nullopt;
            value += *inner;
            continue;
        }
        const auto reference = constant_reference(term);
        if (!reference) return std::nullopt;
        auto named = lookup_at(reference->first, reference->second, scope, depth);
        if (!named) return std::nullopt;
        value += *named;
    }
    return value;
}

std::optional<std::string> ConstantTable::lookup_at(const std::string& qualifier, const std::string& name,
                                                    const ConstantScope& scope, int depth) const {
    const auto it = by_name_.find(name);
    if (it == by_name_.end()) return std::nullopt;
    // Nearest declarations first: the named type, else the type itself, its static imports, its
    // supertypes, else anywhere in the repository.
    std::vector<std::size_t> chosen;
    auto pick = [&](auto&& accepts) {
        for (std::size_t index : it->second) {
            if (accepts(constants_[index].owner)) chosen.push_back(index);
        }
        // The result tells whether anything matched, so the chain below stops at the first level
        // that has a match and farther ones are not mixed in.
        return !chosen.empty();
    };
    auto among = [](const std::vector<std::string>& names, const std::string& owner) {
        return std::find(names.begin(), names.end(), owner) != names.end();
    };
    if (!qualifier.empty()) {
        // A qualifier that matches no owner leaves chosen empty, so the result is nullopt with no
        // search among other types.
        pick([&](const std::string& owner) { return owner == qualifier; });
    } else if (!pick([&](const std::string& owner) { return owner == scope.owner; }) &&
               !pick([&](const std::string& owner) { return among(scope.static_owners, owner); }) &&
               !pick([&](const std::string& owner) { return among(scope.supertypes, owner); })) {
        pick([](const std::string&) { return true; });
    }
    // Several declarations resolve only when they agree.
    std::optional<std::string> value;
    for (std::size_t index : chosen) {
        const StringConstant& constant = constants_[index];
        // Names inside the constant's expression mean what they mean in its own type, hence its
        // scope and not the caller's. The deeper level is what ends a cycle such as A = B, B = A.
        auto resolved = resolve_at(constant.expression, scopes_[constant.scope], depth + 1);
        // Two types called Paths with ROOT = "/a" in both give "/a"; "/a" against "/b", or one
        // that cannot be resolved, gives nullopt.
        if (!resolved || (value && *value != *resolved)) return std::nullopt;
        value = std::move(resolved);
    }
    return value;
}

}  // namespace vexlorin::endpoint_catalog
