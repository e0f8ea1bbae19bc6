/*
 * Finds the HTTP handlers in Java sources and turns them into endpoints with verb, path,
 * parameters and warnings. The work has two phases: scan_source reads a file into a SourceScan
 * that keeps its mapping annotations and any path expressions unevaluated, and settle later turns
 * that into endpoints once constants and custom mapping annotations are known. scan_repo gathers
 * both from all scanned files before it settles any, and reads files outside the chosen roots when
 * some handler may depend on them. _scan_file does the same for one file with that file's
 * constants alone. Failures and unresolved paths stay visible as endpoints marked "?" with a
 * warning.
 */
#include <cctype>
#include <algorithm>
#include <exception>
#include <set>
#include <fmt/format.h>

#include "api/enrich/_java_text.hpp"
#include "api/enrich/endpoint_catalog.hpp"
#include "core/pyvalue.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"

namespace vexlorin::endpoint_catalog {

namespace bs = brace_scanner;
namespace fs = std::filesystem;

namespace {

// Python-style representation of a caught error: Kind('message').
std::string error_repr(const std::exception& error) {
    // The first matching kind wins, so an error that is both a FileError and an Error is named
    // FileError; the wider type has to be tried after the narrower ones.
    const char* kind = "Exception";
    if (dynamic_cast<const FileError*>(&error)) kind = "FileError";
    else if (dynamic_cast<const InvalidInput*>(&error)) kind = "InvalidInput";
    else if (dynamic_cast<const Error*>(&error)) kind = "Error";
    else if (dynamic_cast<const std::bad_alloc*>(&error)) kind = "MemoryError";
    return fmt::format("{}({})", kind, pyvalue::repr_text(error.what()));
}

// Stands in for a file whose scan failed, so that the failure appears in the result list. The "?"
// fields mark it as having no real path or handler.
ControllerEndpoint failure_placeholder(std::string file, const std::string& error) {
    ControllerEndpoint placeholder;
    placeholder.http_method = placeholder.path_template = placeholder.position_key = "?";
    placeholder.class_name = placeholder.java_method = "?";
    placeholder.file = std::move(file);
    placeholder.warnings.push_back("scan_failed: " + error);
    return placeholder;
}

// The names looked for in a handler's signature: mappings, permission checks and operation
// summaries. When a built-in mapping is present, an annotation absent from this list does not
// reach the code that extracts the permission and the summary.
const std::vector<std::string>& method_annotation_names() {
    static const std::vector<std::string> NAMES = {
        "RequestMapping", "GetMapping",          "PostMapping",  "PutMapping", "DeleteMapping", "PatchMapping",
        "PreAuthorize",   "SaCheckPermission",   "RequiresPermissions", "Secured", "Operation", "ApiOperation",
    };
    return NAMES;
}

std::string trimmed(std::string_view s) { return text::strip(s); }

std::string with_leading_slash(std::string s) {
    if (s.empty() || s.front() != '/') s.insert(s.begin(), '/');
    return s;
}

// `at` may equal the length of s, which gives false, but a larger value makes substr throw.
bool starts_with_at(JavaTextView s, std::size_t at, std::u32string_view word) {
    return s.substr(at, word.size()) == word;
}

}  // namespace

// Reads the annotations in front of a class body. A literal class path goes to base_path, one that
// must be computed to base_expression, which settle resolves later.
ClassContext _extract_class_context(JavaTextView prefix, std::string class_name) {
    static const std::vector<std::string> NAMES = {"RestController", "Controller", "RequestMapping", "Tag", "Api"};
    ClassContext ctx;
    ctx.class_name = std::move(class_name);
    for (const auto& ann : bs::find_annotations(prefix, NAMES)) {
        if (ann.simple_name == "RestController" || ann.simple_name == "Controller") {
            ctx.is_controller = true;
        } else if (ann.simple_name == "RequestMapping") {
            // The first path given by _mapping_path_parts serves as the class path, so that result
            // must not be empty.
            MappingPath first = _mapping_path_parts(ann.raw_args).front();
            ctx.base_path = std::move(first.literal);
            ctx.base_expression = std::move(first.expression);
        } else {
            const bs::ArgumentMap parsed = bs::parse_annotation_args(ann.raw_args);
            // "name" is tried before "value", and a value that is not a literal or is empty lets
            // the next key have its turn. When several tag annotations are present, a later one
            // with a usable text replaces the earlier tag.
            for (std::string_view key : {"name", "value"}) {
                auto raw = parsed.get(key);
                if (!raw) continue;
                auto value = bs::decode_string_value(*raw);
                if (value && !value->empty()) {
                    ctx.tag = std::move(*value);
                    break;
                }
            }
        }
    }
    return ctx;
}

// Walks the body once and reports each name with a parameter list that is followed by "{". A head
// starts after the last separator, so it includes the annotations and modifiers. In `int a; void
// f() {}` the ";" puts the separator at 6 and the head is {6, 16, 13, 14}: start, body brace and
// the two parentheses. Code at a deeper brace level, such as methods of nested types, is skipped.
// Unbalanced brackets end the walk with the heads found so far.
std::vector<MethodHead> _iter_method_signatures(JavaTextView body) {
    std::vector<MethodHead> heads;
    const std::ptrdiff_t n = std::ptrdiff_t(body.size());
    std::ptrdiff_t i = 0;
    std::ptrdiff_t depth = 0;
    std::ptrdiff_t paren_depth = 0;
    std::ptrdiff_t last_separator = 0;
    while (i < n) {
        const char32_t ch = body[i];
        if (ch == U'"') {
            i = bs::_string_end(body, i) + 1;
        } else if (ch == U'\'') {
            i = bs::_char_end(body, i) + 1;
        } else if (ch == U'{') {
            // Braces inside parentheses are array values, as in @GetMapping({"/a", "/b"});
            // counting them as blocks would move the separator into the annotation and cut it from
            // its method.
            if (paren_depth > 0) {
                const std::ptrdiff_t close_brace = bs::find_balanced(body, i);
                if (close_brace < 0) break;
                i = close_brace + 1;
            } else {
                ++depth;
                ++i;
            }
        } else if (ch == U'}') {
            // The end of a nested type or initializer block also ends whatever stood before it, so
            // the next signature starts here.
            if (--depth == 0) last_separator = i + 1;
            ++i;
        } else if (ch == U'(') {
            ++paren_depth;
            ++i;
        } else if (ch == U')') {
            --paren_depth;
            ++i;
        } else if (ch == U';' && depth == 0 && paren_depth == 0) {
            last_separator = ++i;
        } else if (depth != 0 || paren_depth != 0) {
            ++i;
        } else if (ch != U'_' && !text::is_alpha_cp(ch)) {
            ++i;
        } else {
            // "\b([A-Za-z_]\w*)\s*\(" at i; a word that does not match is passed whole, as
            // no later offset inside it has the word boundary.
            std::ptrdiff_t end = i;
            while (end < n && bs::detail::is_word_char(body[end])) ++end;
            // In 0xFF the x follows a digit and so is not the start of a word; the walk then moves
            // on by one character instead of a whole word.
            const bool boundary = i == 0 || !bs::detail::is_word_char(body[i - 1]);
            const bool ascii_start = ch == U'_' || (ch < 0x80 && std::isalpha(static_cast<int>(ch)));
            std::ptrdiff_t open = end;
            while (open < n && bs::detail::is_space(body[open])) ++open;
            if (!boundary || !ascii_start || open >= n || body[open] != U'(') {
                i = boundary ? end : i + 1;
                continue;
            }
            const std::ptrdiff_t paren_open = open;
            const std::ptrdiff_t paren_close = bs::find_balanced(body, paren_open);
            if (paren_close < 0) break;
            std::ptrdiff_t after = paren_close + 1;
            while (after < n && (body[after] == U' ' || body[after] == U'\t' || body[after] == U'\r' ||
                                 body[after] == U'\n')) {
                ++after;
            }
            // Exception types stand between the parameters and the body, so they are passed to see
            // whether "{" or ";" follows.
            if (starts_with_at(body, std::size_t(after), U"throws")) {
                after += 6;
                while (after < n && body[after] != U'{' && body[after] != U';') ++after;
            }
            if (after < n && body[after] == U'{') {
                heads.push_back({last_separator, after, paren_open, paren_close});
                // The whole method body is jumped over, so calls and blocks inside it are not
                // taken for signatures.
                const std::ptrdiff_t body_close = bs::find_balanced(body, after);
                if (body_close < 0) break;
                i = body_close + 1;
                last_separator = i;
            } else if (after < n && body[after] == U';') {
                // An abstract method or a field set from a call ends here without a head; the next
                // signature must not include its text.
                last_separator = i = after + 1;
            } else {
                // An annotation with arguments lands here, since a modifier or type follows it.
                // The walk resumes at its parenthesis, and the separator stays put so that the
                // annotation remains part of the coming head.
                i = paren_open;
            }
        }
    }
    return heads;
}

// Joins with exactly one slash between the parts: "/api/" and "/users" give "/api/users". If one
// part is blank, the other only gains a leading slash, so "/api/" alone keeps its trailing one.
// Two blank parts give an empty text, not "/".
std::string _join_paths(std::string_view base, std::string_view sub) {
    std::string b = trimmed(base);
    std::string s = trimmed(sub);
    if (b.empty() && s.empty()) return std::string();
    if (b.empty()) return with_leading_slash(std::move(s));
    if (s.empty()) return with_leading_slash(std::move(b));
    while (!b.empty() && b.back() == '/') b.pop_back();
    const std::size_t lead = s.find_first_not_of('/');
    return with_leading_slash(b + "/" + (lead == std::string::npos ? std::string() : s.substr(lead)));
}

namespace {

// Mapping paths of an endpoint still to be read from constants: the class path and the method
// path as written ("" for a literal).
struct PendingPath {
    JavaText base;
    JavaText sub;
    std::string raw_base;  // the literal class path, when `base` is empty
    std::string raw_sub;   // the literal method path, when `sub` is empty
    std::size_t line = 0;
};

// One handler candidate of a controller: everything but its verbs and paths, which its mapping
// annotation gives once the repository's own mapping annotations are known.
struct MethodScan {
    ControllerEndpoint base;
    std::vector<AnnotationOccurrence> annotations;
    std::optional<MappingMatch> known;  // its built-in mapping annotation, when it has one
    std::size_t line = 0;  // of its first annotation
};

// What one source file gives before its mappings and constant paths are settled.
struct SourceScan {
    std::optional<ControllerEndpoint> placeholder;  // a file that declares no type
    ClassContext context;
    std::vector<MethodScan> methods;
    std::optional<CustomMapping> custom;  // the mapping annotation the file declares
    // Used to resolve both the class path and the method paths; filled only for files that pass
    // the controller check.
    ConstantScope scope;
    FileConstants constants;
};

// These files normally hold no type, so they must not raise the warning about a missing
// declaration.
bool is_declaration_only_file(const fs::path& java_file) {
    const std::string name = java_file.filename().string();
    return name == "package-info.java" || name == "module-info.java";
}

ControllerEndpoint no_type_placeholder(std::string file) {
    ControllerEndpoint placeholder;
    placeholder.http_method = placeholder.path_template = placeholder.position_key = "?";
    placeholder.class_name = placeholder.java_method = "?";
    placeholder.file = std::move(file);
    placeholder.warnings.push_back(
        "no type declaration found (class, interface, enum or @interface): the file adds no types and no endpoints");
    return placeholder;
}

// Reads the handler candidates of one file into `out`, method by method, so that those found
// before an error stay.
void scan_source(const fs::path& java_file, const std::string& rel_file, const repo_file::Source& source,
                 SourceScan& out) {
    const JavaText& text = source.text;
    // Comes before any early return, because files without a controller are often the ones that
    // declare the constants, and before later steps that may throw.
    out.constants = _file_constants(text);
    const auto decl = bs::find_class_decl(text);
    if (!decl) {
        if (!is_declaration_only_file(java_file)) out.placeholder = no_type_placeholder(rel_file);
        return;
    }
    out.custom = _custom_mapping(text, *decl);
    // A file that declares a mapping annotation is not read for handlers; it only supplies the
    // annotation and its constants.
    if (out.custom) return;
    const JavaTextView view(text);
    const JavaTextView class_prefix = view.substr(0, std::size_t(decl->body_open));
    out.context = _extract_class_context(class_prefix, decl->name);
    const ClassContext& ctx = out.context;
    // A class without a controller annotation still counts when it carries a class path, literal
    // or not.
    if (!ctx.is_controller && ctx.base_path.empty() && ctx.base_expression.empty()) return;
    out.scope = _constant_scope(text, *decl);
    std::string package = bs::find_package(class_prefix);
    if (package.empty()) package = bs::find_package(text);
    const std::size_t body_start = std::size_t(decl->body_open) + 1;
    const JavaTextView body = view.substr(body_start, std::size_t(decl->body_close - decl->body_open - 1));
    for (const MethodHead& head : _iter_method_signatures(body)) {
        const JavaTextView signature_text = body.substr(std::size_t(head.sig_start),
                                                        std::size_t(head.sig_end - head.sig_start));
        auto method_anns = bs::find_annotations(signature_text, method_annotation_names());
        // Judged on the named annotations alone. An empty result does not rule the method out,
        // because the repository's own mapping annotations are not known until all files are read.
        const auto known = _find_mapping(method_anns);
        // Without a built-in mapping, any annotation may be one of the repository's own.
        if (!known) method_anns = bs::find_annotations(signature_text);
        if (method_anns.empty()) continue;
        const JavaTextView params_text = body.substr(std::size_t(head.paren_open) + 1,
                                                     std::size_t(head.paren_close - head.paren_open - 1));
        // The extract functions get the signature cut from the body, so the parenthesis must be
        // counted from its start: 13 in the body with a start of 6 becomes 7.
        const std::ptrdiff_t paren_local = head.paren_open - head.sig_start;
        MethodScan method;
        ControllerEndpoint& endpoint = method.base;
        endpoint.file = rel_file;
        endpoint.class_name = ctx.class_name;
        endpoint.java_method = _extract_method_name(signature_text, paren_local);
        endpoint.permission = _extract_permission(method_anns);
        endpoint.operation_summary = _extract_operation_summary(method_anns);
        endpoint.class_tag = ctx.tag;
        endpoint.path_params = _extract_path_params(params_text);
        endpoint.request_body = _extract_request_body(params_text);
        endpoint.return_type_raw = _extract_return_type(signature_text, paren_local, endpoint.java_method);
        endpoint.package = package;
        // Only a path that must be read from constants needs its line, for the warning.
        if (!known || !known->expressions.empty() || !ctx.base_expression.empty()) {
            // The offset adds up the class body start, the signature start and the first
            // annotation, since a signature begins right after the previous separator and may open
            // with blank lines. It is read before the annotations are moved away below.
            method.line = source.line_at(body_start + std::size_t(head.sig_start) +
                                         std::size_t(std::max<std::ptrdiff_t>(0, method_anns.front().start)));
        }
        method.annotations = std::move(method_anns);
        method.known = known;
        out.methods.push_back(std::move(method));
    }
}

// Moves the endpoints of `scan` to `out`: each handler's mapping read (with the repository's
// `customs`), its constant paths from `constants`; a path that does not resolve leaves its
// endpoint out of the path match with a warning.
void settle(SourceScan& scan, const ConstantTable& constants, const CustomMappings& customs,
            std::vector<ControllerEndpoint>& out) {
    if (scan.placeholder) out.push_back(std::move(*scan.placeholder));
    const ClassContext& ctx = scan.context;
    for (MethodScan& method : scan.methods) {
        // A candidate whose annotations match neither a built-in nor a repository mapping is no
        // handler and is dropped without a warning.
        const auto mapping = method.known ? method.known : _find_mapping(method.annotations, customs);
        if (!mapping) continue;
        // A mapping without a path still needs one pass of the inner loop; the empty path then
        // joins to the class path alone.
        const std::vector<std::string> no_path = {std::string()};
        const auto& paths = mapping->paths.empty() ? no_path : mapping->paths;
        // One endpoint is made for each pair of verb and path, so two verbs with two paths give
        // four, all copied from the same base.
        for (const std::string& http_method : mapping->http_methods) {
            for (std::size_t k = 0; k < paths.size(); ++k) {
                const std::string& raw_path = paths[k];
                // An empty or absent expression means the path at the same index is a literal.
                const JavaText& expression = k < mapping->expressions.size() ? mapping->expressions[k] : JavaText();
                ControllerEndpoint endpoint = method.base;
                endpoint.http_method = http_method;
                if (expression.empty() && ctx.base_expression.empty()) {
                    endpoint.path_template = _join_paths(ctx.base_path, raw_path);
                    endpoint.position_key = to_position_key(endpoint.path_template);
                    out.push_back(std::move(endpoint));
                    continue;
                }
                // Each part comes from its literal or from the constants, and both are needed: a
                // known class path does not help when the method path fails.
                std::optional<std::string> base = ctx.base_expression.empty()
                                                      ? std::optional<std::string>(ctx.base_path)
                                                      : constants.resolve(ctx.base_expression, scan.scope);
                std::optional<std::string> sub =
                    expression.empty() ? std::optional<std::string>(raw_path) : constants.resolve(expression, scan.scope);
                if (base && sub) {
                    endpoint.path_template = _join_paths(*base, *sub);
                    endpoint.position_key = to_position_key(endpoint.path_template);
                } else {
                    // If both parts fail, the warning names the class path.
                    const JavaText& unresolved = !base ? ctx.base_expression : expression;
                    endpoint.path_template = endpoint.position_key = "?";
                    endpoint.warnings.push_back(fmt::format(
                        "line {}: mapping path {} of {}.{} is not a literal and names no String constant found in the "
                        "repository; the endpoint is left out of the path match",
                        method.line, bs::to_utf8(unresolved), endpoint.class_name, endpoint.java_method));
                }
                out.push_back(std::move(endpoint));
            }
        }
    }
}

}  // namespace

// Works without the rest of the repository: constants come from this file alone and no custom
// mapping annotations are known. A path that names a constant of another file therefore ends as
// "?" with a warning.
void _scan_file(const fs::path& java_file, const fs::path& repo_root, std::vector<ControllerEndpoint>& out) {
    SourceScan scan;
    try {
        scan_source(java_file, bs::detail::relative_file(java_file, repo_root),
                    repo_file::make_source(bs::read_text(java_file)), scan);
    } catch (...) {
        // The handlers read before the error are settled and added to `out` first, then the error
        // goes on to the caller, who has both.
        ConstantTable own;
        own.add(std::move(scan.constants));
        settle(scan, own, {}, out);
        throw;
    }
    ConstantTable own;
    own.add(std::move(scan.constants));
    settle(scan, own, {}, out);
}

// Gives the endpoints in walk order. Missing or empty module_roots means the whole repository.
std::vector<ControllerEndpoint> scan_repo(const repo_file::SourceTree& sources,
                                          const std::optional<std::vector<std::string>>& module_roots) {
    const fs::path& repo = sources.root();
    std::optional<std::vector<std::string>> roots;
    if (module_roots && !module_roots->empty()) roots = module_roots;
    // Paths may name constants of any file, so every file is read (side by side) before any
    // path is settled; the results are taken in walk order.
    const std::vector<fs::path>& files = sources.java_files(roots);
    // Both members can be filled at once, as a scan that fails midway keeps the methods it had
    // already found.
    struct Scanned {
        SourceScan scan;
        std::optional<std::string> failure;  // the error's representation
    };
    std::vector<Scanned> scanned = bs::detail::map_in_order<Scanned>(files.size(), [&](std::size_t i) {
        Scanned out;
        try {
            scan_source(files[i], bs::detail::relative_file(files[i], repo), *sources.at(files[i]), out.scan);
        } catch (const std::exception& error) {
            out.failure = error_repr(error);
        }
        return out;
    });
    std::vector<SourceScan> scans;
    std::vector<std::optional<ControllerEndpoint>> failures;
    for (std::size_t i = 0; i < files.size(); ++i) {
        scans.push_back(std::move(scanned[i].scan));
        // One entry is added per file, empty when the scan succeeded, so that failures and scans
        // share their indexes in the last loop.
        failures.emplace_back();
        // The placeholder names the file relative to the root; a file outside it ends the scan.
        if (scanned[i].failure) failures.back() = failure_placeholder(bs::detail::relative_file(files[i], repo), *scanned[i].failure);
    }
    ConstantTable constants;
    CustomMappings customs;
    // Must finish before the first call of settle, since a handler may name a constant or
    // annotation from a file later in the walk. Failed scans still contribute what they had read.
    for (SourceScan& scan : scans) {
        constants.add(std::move(scan.constants));
        if (scan.custom) customs.push_back(std::move(*scan.custom));
    }
    // Handlers whose paths name constants, or whose mapping may be an annotation of the repository.
    const bool needs_other_files = std::any_of(scans.begin(), scans.end(), [](const SourceScan& scan) {
        return !scan.context.base_expression.empty() ||
               std::any_of(scan.methods.begin(), scan.methods.end(), [](const MethodScan& m) {
                   return !m.known || !m.known->expressions.empty();
               });
    });
    // Without roots the first pass has covered all files, so there is nothing more to read.
    if (roots && needs_other_files) {
        // Constants and mapping annotations may live in modules outside the scanned roots (a common module).
        const std::set<fs::path> seen(files.begin(), files.end());
        std::vector<fs::path> others;
        for (const auto& file : sources.java_files(std::nullopt)) {
            if (!seen.count(file)) others.push_back(file);
        }
        struct OtherFile {
            FileConstants constants;
            std::optional<CustomMapping> custom;
        };
        auto found = bs::detail::map_in_order<OtherFile>(others.size(), [&](std::size_t i) {
            OtherFile out;
            // A file that raises FileError here only adds no names. It lies outside the requested
            // roots, so it gets no placeholder in the result; other kinds of error are not caught
            // here.
            try {
                const JavaText& text = sources.at(others[i])->text;
                out.constants = _file_constants(text);
                if (const auto decl = bs::find_class_decl(text)) out.custom = _custom_mapping(text, *decl);
            } catch (const FileError&) {
            }
            return out;
        });
        // These files supply names for resolving, and no endpoints of their own.
        for (auto& file : found) {
            constants.add(std::move(file.constants));
            if (file.custom) customs.push_back(std::move(*file.custom));
        }
    }
    std::vector<ControllerEndpoint> endpoints;
    for (std::size_t k = 0; k < scans.size(); ++k) {
        // The handlers found before a failure come first, followed by the placeholder of the same
        // file.
        settle(scans[k], constants, customs, endpoints);
        if (failures[k]) endpoints.push_back(std::move(*failures[k]));
    }
    return endpoints;
}

}  // namespace vexlorin::endpoint_catalog
