#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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

// Error-code constants of every Java file below `backend_repo` (or its `module_roots`).
// Unreadable files are skipped; throws Error when a file lies outside the repository root.
ErrorCodeIndex build_error_code_index(const std::filesystem::path& backend_repo,
                                      const std::optional<std::vector<std::string>>& module_roots = std::nullopt);
// Writes the "error_code_dict/1" document of `index`. Throws FileError.
void save_error_dict(const ErrorCodeIndex& index, const std::filesystem::path& cache_path);
// The index stored at `cache_path`; nullopt when missing, unreadable, not JSON or of another
// schema. Throws CacheError when it is not UTF-8 or not of the written shape.
std::optional<ErrorCodeIndex> load_error_dict(const std::filesystem::path& cache_path);

// Qualified name of a source file from its comment-free text (UTF-8) and its path.
std::string _file_fqn_prefix(std::string_view text, const std::filesystem::path& java_file);
// `raw` with \n \t \r \" and \\ decoded, one after another.
std::string _decode_string_escapes(std::string_view raw);

}  // namespace vexlorin::fault_table
