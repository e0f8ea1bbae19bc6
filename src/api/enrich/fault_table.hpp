#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "api/enrich/brace_scanner.hpp"
#include "api/enrich/repo_file.hpp"
#include "api/enrich/type_catalog.hpp"

namespace vexlorin::fault_table {

// One business error code declared as a constant in the backend.
struct ErrorCodeEntry {
    std::string name;
    std::int64_t code = 0;
    std::string message;  // escapes decoded
    std::string file;     // relative to the repository root
    std::string fqn;      // the declaring file's package + "." + file stem
    bool operator==(const ErrorCodeEntry&) const = default;
};

// Error codes by constant name and by code, each in insertion order; the first offer wins.
class ErrorCodeIndex {
public:
    // Takes `entry` into each table whose key it does not hold yet.
    void offer(const ErrorCodeEntry& entry);
    const std::vector<ErrorCodeEntry>& by_name() const { return by_name_; }
    const std::vector<ErrorCodeEntry>& by_code() const { return by_code_; }
    const ErrorCodeEntry* find_name(std::string_view name) const;
    const ErrorCodeEntry* find_code(std::int64_t code) const;

private:
    std::vector<ErrorCodeEntry> by_name_;
    std::vector<ErrorCodeEntry> by_code_;
    std::unordered_map<std::string, std::size_t> name_slot_;
    std::unordered_map<std::int64_t, std::size_t> code_slot_;
};

// Error-code constants of every Java file of `sources` (below its root or its `module_roots`).
// Unreadable files are skipped; throws Error when a file lies outside the repository root.
ErrorCodeIndex build_error_code_index(const repo_file::SourceTree& sources,
                                      const std::optional<std::vector<std::string>>& module_roots = std::nullopt);
// Writes the "error_code_dict/1" document of `index`. Throws FileError.
void save_error_dict(const ErrorCodeIndex& index, const std::filesystem::path& cache_path,
                     const Json* built_from = nullptr);
// The index stored at `cache_path`; nullopt when missing, unreadable, not JSON or of another
// schema. Throws CacheError when it is not UTF-8 or not of the written shape.
// With `built_from`, a document built from something else is nullopt too.
std::optional<ErrorCodeIndex> load_error_dict(const std::filesystem::path& cache_path,
                                              const Json* built_from = nullptr);

// Qualified name of a source file from its comment-free text (UTF-8) and its path.
std::string _file_fqn_prefix(std::string_view text, const std::filesystem::path& java_file);
// `raw` with \\n \\t \\r \\" and \\\\ decoded in one left-to-right pass; other escapes stay.
std::string _decode_string_escapes(std::string_view raw);

// Error codes of one endpoint: resolved entries by name, unresolved names, warnings.
struct FaultTable {
    std::vector<ErrorCodeEntry> entries;
    std::vector<std::string> unresolved;
    std::vector<std::string> warnings;
};

// Method bodies of an endpoint's handler and of the service methods it calls directly.
struct MethodBodies {
    std::vector<brace_scanner::JavaText> bodies;
    std::vector<std::string> warnings;
    // The comment-free sources the bodies come from, and per body the index of its source.
    std::vector<brace_scanner::JavaText> sources;
    std::vector<std::size_t> source_of;
};

// Error-code constants the handler `method_name` of `controller_record` and its direct service
// calls throw, resolved against `error_index`. A source that cannot be read gives a warning.
FaultTable collect_endpoint_fault_table(const type_catalog::ClassRecord& controller_record, std::string_view method_name,
                                        const repo_file::SourceTree& sources,
                                        const type_catalog::TypeCatalog& type_catalog,
                                        const ErrorCodeIndex& error_index);
// Distinct literal messages of the exceptions thrown there, in first-seen order: the first
// argument when it is a string literal, or a concatenation of literals and String constants of
// the same source ("A new " + ENTITY_NAME), which gives the whole text or, with any other
// term, no message.
std::vector<std::string> collect_endpoint_error_messages(const type_catalog::ClassRecord& controller_record,
                                                         std::string_view method_name,
                                                         const repo_file::SourceTree& sources,
                                                         const type_catalog::TypeCatalog& type_catalog);

MethodBodies _iter_endpoint_method_bodies(const type_catalog::ClassRecord& controller_record,
                                          std::string_view method_name, const repo_file::SourceTree& sources,
                                          const type_catalog::TypeCatalog& type_catalog);
// Body of the first declaration of `method_name` with a body, braces excluded, else nullopt.
std::optional<brace_scanner::JavaText> _find_method_body(brace_scanner::JavaTextView text, std::string_view method_name);
// Injected service field name to its type's simple name.
std::unordered_map<std::string, std::string> _collect_service_fields(brace_scanner::JavaTextView controller_text);
// "<name>Impl" of any kind, else the first class named `service_simple`, else null.
const type_catalog::ClassRecord* _find_service_impl(std::string_view service_simple,
                                                    const type_catalog::TypeCatalog& type_catalog);

}  // namespace vexlorin::fault_table
