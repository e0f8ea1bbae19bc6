#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "api/enrich/brace_scanner.hpp"
#include "api/enrich/type_catalog.hpp"
#include "core/errors.hpp"

namespace vexlorin::endpoint_catalog {

using brace_scanner::AnnotationOccurrence;
using brace_scanner::JavaText;
using brace_scanner::JavaTextView;

// One path variable of a handler method.
struct PathParam {
    std::string name;
    std::string java_type;
    std::int64_t position = 0;  // index among the method's path variables
    bool operator==(const PathParam&) const = default;
};

// The @RequestBody parameter of a handler method.
struct RequestBodyInfo {
    std::string type_name;  // simple name of the declared type
    std::string raw_type;   // the type as written
    std::vector<std::string> validation_groups;
    bool operator==(const RequestBodyInfo&) const = default;
};

// One (verb, path) served by one handler method.
struct ControllerEndpoint {
    std::string http_method;
    std::string path_template;
    std::string position_key;
    std::string file;  // relative to the repository root
    std::string class_name;
    std::string java_method;
    std::optional<std::string> permission;
    std::optional<std::string> operation_summary;
    std::optional<std::string> class_tag;
    std::vector<PathParam> path_params;
    std::optional<RequestBodyInfo> request_body;
    std::string return_type_raw;
    std::string package;
    // Set on records that take no part in the path match ("?" verb or key): a file that failed or
    // declares no type, a mapping path that could not be resolved.
    std::vector<std::string> warnings;
    bool operator==(const ControllerEndpoint&) const = default;
};

// Matching key of a path: brace groups without "/", "{" or "}" read "{*}", one leading
// slash, no trailing one ("/" for the root); the empty path keeps the empty key.
std::string to_position_key(std::string_view path);

// The endpoint serving a recorded call: the first exact (verb, key) match, else the only
// endpoint whose key is a proper suffix of the recorded key, else the only best match by path
// variables (lookup_candidates); null otherwise. Only keys that start with "/" and hold more
// than it serve as suffixes.
const ControllerEndpoint* lookup(const std::vector<ControllerEndpoint>& endpoints, std::string_view http_method,
                                 std::string_view path);
// What lookup chooses from: every exact (verb, key) match, else every suffix match, else the
// endpoints whose path variables stand for the fewest literal segments of the recorded path
// (whole paths before suffixes) while every other segment is equal.
std::vector<const ControllerEndpoint*> lookup_candidates(const std::vector<ControllerEndpoint>& endpoints,
                                                         std::string_view http_method, std::string_view path);
// True when `endpoint` serves `path` only by reading recorded literal segments as its path variables.
bool matches_by_path_variables(const ControllerEndpoint& endpoint, std::string_view path);
// Whether the first of several candidates serves the call (exact matches) or none does.
enum class AmbiguousMatch { none_used, first_used };
// Warning for a call that two or more `candidates` could serve, naming each of them.
std::string ambiguous_match_warning(const std::vector<const ControllerEndpoint*>& candidates,
                                    AmbiguousMatch outcome = AmbiguousMatch::none_used);

// --- mapping and endpoint annotations ---

// Verbs and method-level paths of a mapping annotation; both lists are never empty.
struct MappingMatch {
    std::vector<std::string> http_methods;
    std::vector<std::string> paths;  // "" where the path is a constant expression
    // Per path, the expression it is written as ("" for a literal); empty when all are literals.
    std::vector<JavaText> expressions;
    bool operator==(const MappingMatch&) const = default;
};

// One path of a mapping annotation: a literal, or an expression (constants, "+") to resolve.
struct MappingPath {
    std::string literal;
    JavaText expression;  // empty for a literal
    bool operator==(const MappingPath&) const = default;
};

// A mapping annotation declared in the repository: an @interface that carries a mapping
// annotation (`@RequestMapping(method = RequestMethod.POST) @interface AnonymousPostMapping`).
struct CustomMapping {
    std::string name;                        // its simple name
    std::vector<std::string> http_methods;   // of the annotation it carries
    std::vector<MappingPath> paths;          // of the annotation it carries
    std::vector<std::string> path_keys;      // its elements that alias value or path (@AliasFor)
    bool operator==(const CustomMapping&) const = default;
};
using CustomMappings = std::vector<CustomMapping>;

// The first mapping annotation of a method decoded, the repository's own `customs` included,
// or nullopt when there is none.
std::optional<MappingMatch> _find_mapping(const std::vector<AnnotationOccurrence>& method_anns,
                                          const CustomMappings& customs = {});
// The mapping annotation that the type `decl` of comment-free `text` declares, or nullopt when
// it is no @interface carrying a mapping annotation.
std::optional<CustomMapping> _custom_mapping(JavaTextView text, const brace_scanner::ClassDecl& decl);
// Path list of one mapping annotation's arguments; at least one entry (possibly "").
std::vector<std::string> _extract_mapping_paths(JavaTextView args);
// The paths of one mapping annotation's arguments, expressions kept; at least one entry.
std::vector<MappingPath> _mapping_path_parts(JavaTextView args);
// Upper-case verbs named by a `method` attribute value, duplicates kept.
std::vector<std::string> _decode_methods(JavaTextView raw);
// Permission of the first permission annotation with one string value, or nullopt.
std::optional<std::string> _extract_permission(const std::vector<AnnotationOccurrence>& method_anns);
// First non-empty "summary" or "value" text of an operation annotation, or nullopt.
std::optional<std::string> _extract_operation_summary(const std::vector<AnnotationOccurrence>& method_anns);
// The identifier written just before the "(" at `paren_open_local`, or "".
std::string _extract_method_name(JavaTextView signature_text, std::ptrdiff_t paren_open_local);

// --- method signatures ---

// One parameter cut into its leading annotations (simple name, raw arguments), type and name.
struct ParsedParam {
    std::vector<std::pair<std::string, JavaText>> annotations;
    JavaText type;
    JavaText name;
    bool operator==(const ParsedParam&) const = default;
};

// Return type written before `method_name`, leading modifiers and annotations dropped.
std::string _extract_return_type(JavaTextView signature_text, std::ptrdiff_t paren_open_local,
                                 std::string_view method_name);
// A parameter list cut at its top-level commas (angle brackets count), each piece trimmed.
std::vector<JavaText> _split_top_level_params(JavaTextView params_text);
// Annotations, type and name of one parameter, or nullopt when it has no type and name.
std::optional<ParsedParam> _parse_param(JavaTextView part);
// The @PathVariable parameters in parameter order.
std::vector<PathParam> _extract_path_params(JavaTextView params_text);
// The first @RequestBody parameter, or nullopt.
std::optional<RequestBodyInfo> _extract_request_body(JavaTextView params_text);

// --- path constants ---

// A String constant of the repository: `static final String`, or a String field with an
// initializer in an interface.
struct StringConstant {
    std::string owner;  // simple name of the declaring type
    std::string name;
    JavaText expression;    // the initializer as written
    std::size_t scope = 0;  // where the initializer is written (an index into the scopes)
    bool operator==(const StringConstant&) const = default;
};

// What a constant expression written in one type can name without qualification.
struct ConstantScope {
    std::string owner;                       // the type's simple name
    std::vector<std::string> static_owners;  // statically imported types of its file
    std::vector<std::string> supertypes;     // extends and implements (and the enclosing type)
    bool operator==(const ConstantScope&) const = default;
};

// The constants of one file and the scopes of its types.
struct FileConstants {
    std::vector<ConstantScope> scopes;
    std::vector<StringConstant> constants;
};

// The String constants of comment-free `text`: its first type and the types nested in it.
FileConstants _file_constants(JavaTextView text);
// The scope of expressions written in the type `decl` of `text`.
ConstantScope _constant_scope(JavaTextView text, const brace_scanner::ClassDecl& decl);

// String constants of a repository, to read mapping paths written as constant expressions.
class ConstantTable {
public:
    void add(FileConstants file);
    // Value of `expression` (literals, constant names, "+") written in `scope`; nullopt when a
    // name is unknown, ambiguous (declarations that disagree) or not a constant expression.
    std::optional<std::string> resolve(JavaTextView expression, const ConstantScope& scope) const;

private:
    std::optional<std::string> resolve_at(JavaTextView expression, const ConstantScope& scope, int depth) const;
    std::optional<std::string> lookup_at(const std::string& qualifier, const std::string& name,
                                         const ConstantScope& scope, int depth) const;

    std::vector<ConstantScope> scopes_;
    std::vector<StringConstant> constants_;
    std::unordered_map<std::string, std::vector<std::size_t>> by_name_;
};

// --- controller scan ---

// Class-level facts of a controller.
struct ClassContext {
    bool is_controller = false;
    std::string base_path;
    std::optional<std::string> tag;
    std::string class_name;
    JavaText base_expression;  // the class path as written when it is not a literal
    bool operator==(const ClassContext&) const = default;
};

// Offsets of one method head in a class body.
struct MethodHead {
    std::ptrdiff_t sig_start = 0;   // start of the member's text
    std::ptrdiff_t sig_end = 0;     // the "{" opening the method body
    std::ptrdiff_t paren_open = 0;  // the "(" of the parameter list
    std::ptrdiff_t paren_close = 0; // its ")"
    bool operator==(const MethodHead&) const = default;
};

ClassContext _extract_class_context(JavaTextView prefix, std::string class_name);
// Heads of the methods with a body at the top level of `body` (a class body without braces).
std::vector<MethodHead> _iter_method_signatures(JavaTextView body);
// Class path and method path joined with one "/" at the seam and a leading "/".
std::string _join_paths(std::string_view base, std::string_view sub);
// Appends the endpoints of one file to `out` as they are found; throws on a failure, leaving
// the endpoints appended before it.
void _scan_file(const std::filesystem::path& java_file, const std::filesystem::path& repo_root,
                std::vector<ControllerEndpoint>& out);

// Endpoints of every controller of `sources` (below its root or its `module_roots`); a file that
// fails gives a placeholder endpoint whose warning starts with "scan_failed: ".
std::vector<ControllerEndpoint> scan_repo(const repo_file::SourceTree& sources,
                                          const std::optional<std::vector<std::string>>& module_roots = std::nullopt);

// --- cache ---

// A stored cache document that does not have the shape written by save_index.
using CacheError = type_catalog::CacheError;

// Writes `endpoints` as an "endpoint_catalog/2" document to `cache_path`, with `built_from`
// when given. Throws FileError.
void save_index(const std::vector<ControllerEndpoint>& endpoints, const std::filesystem::path& cache_path,
                const Json* built_from = nullptr);
// The endpoints stored at `cache_path`; nullopt when missing, unreadable, not JSON, of another
// schema or (with `built_from`) built from something else. Throws CacheError when it is not
// UTF-8 or not of the written shape, or an endpoint's file leaves the repository.
std::optional<std::vector<ControllerEndpoint>> load_index(const std::filesystem::path& cache_path,
                                                          const Json* built_from = nullptr);

}  // namespace vexlorin::endpoint_catalog
