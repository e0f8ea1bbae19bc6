#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "api/enrich/brace_scanner.hpp"
#include "api/enrich/type_catalog.hpp"
#include "core/json_fwd.hpp"

namespace vexlorin::payload_class_reader {

using brace_scanner::JavaText;
using brace_scanner::JavaTextView;

// --- class bodies and field declarations ------------------------------------------------

// Offsets of a type body's "{" and "}"; (-1, -1) when the type was not found.
struct BodySpan {
    std::ptrdiff_t body_open = -1;
    std::ptrdiff_t body_close = -1;
    bool operator==(const BodySpan&) const = default;
};

// One declared field of a class body, offsets into the body text. A statement declaring
// several fields (`int a, b;`) gives one per name, all sharing the statement's prefix.
struct FieldDecl {
    std::ptrdiff_t decl_start = 0;  // just after the previous statement
    std::ptrdiff_t decl_end = 0;    // the ";"
    std::ptrdiff_t name_start = 0;
    std::ptrdiff_t name_end = 0;
    std::ptrdiff_t prefix_end = 0;  // end of the shared annotations, modifiers and type
    int extra_dims = 0;             // "[]" pairs written after the name (`String names[]`)
    bool operator==(const FieldDecl&) const = default;
};

// The names a field statement declares, offsets into the statement.
struct Declarators {
    std::ptrdiff_t prefix_end = 0;
    std::vector<FieldDecl> names;  // name_start, name_end and extra_dims filled
};

// (simple name, raw argument text) of one annotation.
struct AnnotationPair {
    std::string name;
    JavaText args;
    bool operator==(const AnnotationPair&) const = default;
};

// Body of `simple_name` in comment-free `text`: the file's first type, or (with
// `parent_simple` naming that first type) a type nested in it.
BodySpan _locate_class_body(JavaTextView text, std::string_view simple_name,
                            const std::optional<std::string>& parent_simple);
// The declaration `_locate_class_body` finds, or nullopt.
std::optional<brace_scanner::ClassDecl> _locate_class_decl(JavaTextView text, std::string_view simple_name,
                                                           const std::optional<std::string>& parent_simple);
// (annotations and type, name) of each component of a record's component list.
std::vector<std::pair<JavaText, std::string>> _record_components(JavaTextView components);
// The text strictly between the braces of `span` (a found body).
JavaTextView _body_text(JavaTextView text, BodySpan span);
// Field declarations of a class body, in source order.
std::vector<FieldDecl> _iter_field_decls(JavaTextView body);
// (name_start, name_end) of the first name the statement `decl` (without its ";") declares, or nullopt.
std::optional<std::pair<std::ptrdiff_t, std::ptrdiff_t>> _extract_field_name(JavaTextView decl);
// Every name the statement `decl` declares; nullopt when it declares no field (a method head,
// a statement ending in a modifier or `class`).
std::optional<Declarators> _field_declarators(JavaTextView decl);
// Annotations, modifiers and type shared by the names of `d`'s statement.
JavaTextView _decl_prefix(JavaTextView body, const FieldDecl& d);
// Declared type of `d`: the prefix's type plus the "[]" written after its name.
std::string _decl_type(JavaTextView body, const FieldDecl& d);
// The declared name of `d`.
std::string _decl_name(JavaTextView body, const FieldDecl& d);
// End of the last whole-word occurrence of `name` in `text`, or -1.
std::ptrdiff_t _rfind_identifier_end(JavaTextView text, std::string_view name);
// First `ch` at bracket depth 0 (angle brackets counted), literals skipped; -1 if none.
std::ptrdiff_t _index_top_level(JavaTextView text, char32_t ch);
// Declared type of a declaration prefix, annotations, modifiers and spaces removed.
std::string _extract_field_type(JavaTextView prefix);
// Annotations of a declaration prefix in source order.
std::vector<AnnotationPair> _iter_prefix_annotations(JavaTextView prefix);

// --- field schemas ----------------------------------------------------------------------

inline constexpr int MAX_NEST_DEPTH = 3;

// A bound as written: an integer, or a real number when it had a decimal point.
using Number = std::variant<std::int64_t, double>;

struct FieldSchema;
struct NamedFieldSchema;
// Field name to schema, in insertion order. A vector may hold a type that is still incomplete;
// a std::pair may not, so the entries are a record of their own.
using FieldMap = std::vector<NamedFieldSchema>;

struct FieldSchema {
    std::string type;  // "String", "Long", "Double", "Boolean" or "Object"
    bool required = false;
    std::vector<std::string> required_groups;
    std::optional<Number> min;
    std::optional<Number> max;
    std::optional<std::string> pattern;
    std::optional<std::string> format;
    std::optional<std::vector<std::string>> enum_values;
    std::optional<std::string> description;
    std::optional<std::string> item_type;
    std::optional<FieldMap> nested;
    std::string raw_java_type;
    std::string source = "backend";
    bool operator==(const FieldSchema&) const;
};

// One entry of a FieldMap: `first` is the field name, `second` its schema.
struct NamedFieldSchema {
    std::string first;
    FieldSchema second;

    NamedFieldSchema() = default;
    NamedFieldSchema(std::string name, FieldSchema schema)
        : first(std::move(name)), second(std::move(schema)) {}
    bool operator==(const NamedFieldSchema& other) const {
        return first == other.first && second == other.second;
    }
};

// The schema stored under `name`, or null.
const FieldSchema* field_named(const FieldMap& fields, std::string_view name);
// Stores `schema` under `name`: replaced in place when present, appended otherwise.
void put_field(FieldMap& fields, const std::string& name, FieldSchema schema);

// One request-body class as read from the backend.
struct DtoSchema {
    std::string class_name;
    std::string fqn;
    std::string file;
    FieldMap fields;  // inherited ones first
    std::vector<std::string> inherited_from;
    std::vector<std::string> warnings;
    bool operator==(const DtoSchema&) const = default;
};

using GroupsFilter = std::optional<std::vector<std::string>>;

// Everything _build_field_schema is given about one field.
struct FieldSchemaArgs {
    std::string java_type;
    JavaText prefix;
    std::string field_name;
    std::vector<std::string> file_imports;
    std::string field_package;
    const type_catalog::TypeCatalog* type_catalog = nullptr;
    const repo_file::SourceTree* sources = nullptr;  // null: no class file is read
    GroupsFilter groups_filter;
    int depth = 0;
    std::set<std::string> seen;
};

// Schema of one field; a collection or array field has the type "array" and its element's
// simple name in `item_type`, with the element's enum constants or nested fields.
FieldSchema _build_field_schema(const FieldSchemaArgs& args);
// Simple names of the group class references of a "groups" value.
std::vector<std::string> _decode_groups(JavaTextView raw);
// A numeric annotation value ("100L", "1.5f", "\"0.01\"", "1_000"), or nullopt.
std::optional<Number> _decode_number(JavaTextView raw);
// Merges the min/max/value arguments of a size or range annotation into `schema`.
void _apply_min_max(FieldSchema& schema, const brace_scanner::ArgumentMap& args);
std::string _simple_schema_type(std::string_view java_type);
// True for the JDK and Spring types a backend uses without declaring them (collections, maps,
// boxed and primitive values, String, Object, void, ResponseEntity): never a class to look up.
bool is_platform_type(std::string_view simple_name);
std::string _innermost_type(std::string_view java_type);
std::optional<std::string> _extract_item_type(std::string_view java_type);
// Constant names of the enum `record` (empty when its file or body cannot be read).
std::vector<std::string> _resolve_enum_values(const type_catalog::ClassRecord& record,
                                              const repo_file::SourceTree& sources);
// Plain document of a resolved class (keys in record order, nested schemas included).
Json schema_to_dict(const DtoSchema& schema);
Json field_to_dict(const FieldSchema& schema);

// --- request classes --------------------------------------------------------------------

struct DtoOptions {
    std::optional<std::vector<std::string>> importing_file_imports;
    std::optional<std::string> importing_file_package;
    GroupsFilter groups_filter;
    int _depth = 0;
    std::optional<std::set<std::string>> _seen;
};

// The request class `class_name` with its inherited and own field schemas; nullopt when the
// catalogue holds no class of that name. Problems on the way become warnings.
std::optional<DtoSchema> resolve_dto(const std::string& class_name, const repo_file::SourceTree& sources,
                                     const type_catalog::TypeCatalog& type_catalog,
                                     const DtoOptions& options = {});
// Simple name of the superclass of the first type of `text` when that type is `simple_name`.
std::vector<std::string> _extract_extends_chain(JavaTextView text, std::string_view simple_name);

}  // namespace vexlorin::payload_class_reader
