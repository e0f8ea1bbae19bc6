#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "api/enrich/brace_scanner.hpp"
#include "api/enrich/type_catalog.hpp"

namespace vexlorin::reply_shape {

// Field name to declared type text, in declaration order.
using FieldTypes = std::vector<std::pair<std::string, std::string>>;

// A response envelope class as read from its declaration; never changed once made.
struct WrapperSchema {
    std::string class_name;
    std::string fqn;
    std::string file;
    FieldTypes fields;
    std::optional<std::string> code_field;
    std::optional<std::string> data_field;
    std::optional<std::string> msg_field;
    std::vector<std::string> warnings;
    bool operator==(const WrapperSchema&) const = default;
};

using WrapperPtr = std::shared_ptr<const WrapperSchema>;

// The resolved response of one endpoint.
struct ResponseInfo {
    WrapperPtr wrapper;  // null for pass-through, empty or unresolved types
    std::string data_type;
    std::string data_type_raw;
    bool is_collection = false;
    std::optional<std::string> data_item_type;
    bool is_passthrough = false;
    std::vector<std::string> warnings;
};

// Wrapper qualified name to schema, in order of first entry.
class WrapperCache {
public:
    WrapperPtr get(std::string_view name) const;
    // Adds `name`, or replaces its schema where it stands.
    void put(const std::string& name, WrapperPtr wrapper);
    const std::vector<std::pair<std::string, WrapperPtr>>& entries() const { return entries_; }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

private:
    std::vector<std::pair<std::string, WrapperPtr>> entries_;
    std::unordered_map<std::string, std::size_t> slot_;
};

// (outer simple name, inner text) of a type text. Throws InvalidInput on "<" without ">".
std::pair<std::string, std::string> _split_outer_inner(std::string_view raw_type);
bool _is_collection_type(std::string_view raw_type);
// Simple name of a collection type's element, else nullopt.
std::optional<std::string> _peel_collection_inner(std::string_view raw_type);
// Own fields of a class body with their declared types.
FieldTypes _collect_fields(brace_scanner::JavaTextView body);
// The declared field name of the first candidate present (case-insensitive), else nullopt.
std::optional<std::string> _pick_first_match(const FieldTypes& fields, const std::vector<std::string>& candidates);
// Index of the type parameter of the page class `record` that one of its fields holds a list
// (or array) of, as `CommonPage<T>` with `List<T> list`; nullopt when it is no page class.
std::optional<std::size_t> _page_item_parameter(const type_catalog::ClassRecord& record,
                                                const repo_file::SourceTree& sources);
// The wrapper class `class_name` read from source; nullopt when not found or unreadable.
std::optional<WrapperSchema> _extract_wrapper_schema(const std::string& class_name,
                                                     const repo_file::SourceTree& sources,
                                                     const type_catalog::TypeCatalog& type_catalog,
                                                     const std::optional<std::vector<std::string>>& hint_imports = std::nullopt,
                                                     const std::optional<std::string>& hint_package = std::nullopt);

// Wrapper and data type of a controller return type text (empty text: all defaults).
ResponseInfo resolve_response(std::string_view return_type_raw, const repo_file::SourceTree& sources,
                              const type_catalog::TypeCatalog& type_catalog, WrapperCache* wrapper_cache = nullptr,
                              const std::optional<std::vector<std::string>>& hint_imports = std::nullopt,
                              const std::optional<std::string>& hint_package = std::nullopt);

// Writes `cache` as a "wrapper_classes/1" document, with `built_from` when given. Throws FileError.
void save_wrapper_cache(const WrapperCache& cache, const std::filesystem::path& cache_path,
                        const Json* built_from = nullptr);
// The cache stored at `cache_path`; empty when missing, unreadable, not JSON, of another tag or
// (with `built_from`) built from something else. Throws type_catalog::CacheError when the
// document is not of the written shape or a wrapper's file leaves the repository.
WrapperCache load_wrapper_cache(const std::filesystem::path& cache_path, const Json* built_from = nullptr);

}  // namespace vexlorin::reply_shape
