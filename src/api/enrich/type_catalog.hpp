#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "api/enrich/brace_scanner.hpp"
#include "api/enrich/repo_file.hpp"
#include "core/errors.hpp"
#include "core/json_fwd.hpp"

namespace vexlorin::type_catalog {

// One declared type: the first top-level type of a file or a type nested one level in it.
struct ClassRecord {
    std::string simple_name;
    std::string fqn;   // package + "." + name; a nested type: its top-level fqn + "." + name
    std::string file;  // relative to the repository root, with ".java"
    std::string kind;  // "class", "interface", "enum" or "@interface"
    std::string package;
    std::vector<std::string> imports;
    std::optional<std::string> parent_simple;  // enclosing top-level type of a nested one
    bool operator==(const ClassRecord&) const = default;
};

// Result of TypeCatalog::find: the record (null when none) and an ambiguity note.
struct FindResult {
    const ClassRecord* record = nullptr;
    std::optional<std::string> note;
};

// A stored cache document that does not have the shape written by save_index.
class CacheError : public Error {
public:
    explicit CacheError(const std::string& message) : Error(message) {}
};

class TypeCatalog;
// The only way records enter a catalogue.
void _add(TypeCatalog& index, ClassRecord record);

// Type declarations of a repository indexed by simple and by qualified name.
class TypeCatalog {
public:
    using SimpleGroup = std::pair<std::string, std::vector<ClassRecord>>;

    // Simple names in order of first addition, each with its records in order added.
    const std::vector<SimpleGroup>& by_simple() const { return by_simple_; }
    // Records under `simple_name` (empty when none).
    const std::vector<ClassRecord>& records_named(std::string_view simple_name) const;
    // The first record added under `fqn`, or null.
    const ClassRecord* by_fqn(std::string_view fqn) const;
    // Number of records (every addition counts).
    std::size_t size() const { return size_; }

    // Resolves `simple_name` as written in a file with those imports and package.
    FindResult find(std::string_view simple_name,
                    const std::optional<std::vector<std::string>>& hint_imports = std::nullopt,
                    const std::optional<std::string>& hint_package = std::nullopt) const;

private:
    friend void _add(TypeCatalog& index, ClassRecord record);

    std::vector<SimpleGroup> by_simple_;
    std::unordered_map<std::string, std::size_t> simple_slot_;
    std::unordered_map<std::string, std::pair<std::size_t, std::size_t>> fqn_slot_;
    std::size_t size_ = 0;
};

// One type found in a text: its kind, name and body braces.
struct DeclEntry {
    std::string kind;
    std::string name;
    std::ptrdiff_t start = 0;  // offset of the body "{"
    std::ptrdiff_t end = 0;    // offset of the body "}"
    bool operator==(const DeclEntry&) const = default;
};

// (package, imports) of comment-free source `text`; imports in text order, duplicates kept.
std::pair<std::string, std::vector<std::string>> parse_package_and_imports(brace_scanner::JavaTextView text);
// The first type of `text` and the types nested one level in it, offsets into `text`.
std::vector<DeclEntry> _iter_type_decls(brace_scanner::JavaTextView text);
// Member types declared in `body` (the text between a type's braces): never local classes of
// method bodies or words in literals; offsets into `body`.
std::vector<DeclEntry> _scan_nested(brace_scanner::JavaTextView body);

// Catalogue of every Java file of `sources` (below its root or its `module_roots`). Unreadable
// files are skipped; throws Error when a file lies outside the repository root.
TypeCatalog build_type_catalog(const repo_file::SourceTree& sources,
                               const std::optional<std::vector<std::string>>& module_roots = std::nullopt);

// Writes `index` as a "type_catalog/1" document to `cache_path`, with `built_from` when given.
// Throws FileError.
void save_index(const TypeCatalog& index, const std::filesystem::path& cache_path, const Json* built_from = nullptr);
// The catalogue stored at `cache_path`; nullopt when missing, unreadable, not JSON, of another
// schema or (with `built_from`) built from something else. Throws CacheError when it is not
// UTF-8 or not of the written shape, or a record's file leaves the repository.
std::optional<TypeCatalog> load_index(const std::filesystem::path& cache_path, const Json* built_from = nullptr);

// The cache document at `cache_path` when it is a JSON object tagged `schema` whose
// "built_from" member equals `built_from` (when given); nullopt when missing, unreadable, not
// JSON, of another schema or built from something else. Throws CacheError when it is not
// UTF-8 or not an object.
std::optional<Json> _load_cache_document(const std::filesystem::path& cache_path, std::string_view schema,
                                         const Json* built_from = nullptr);
// A new cache document holding "schema" and, when given, "built_from".
Json _cache_document_head(std::string_view schema, const Json* built_from);
// Throws CacheError "<where>: file leaves the repository: <file>" for an absolute `file` or
// one that climbs out with "..".
void _check_cached_file(const std::string& file, const std::string& where);

}  // namespace vexlorin::type_catalog
