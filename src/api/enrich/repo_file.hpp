#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <unordered_map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/enrich/brace_scanner.hpp"

// Paths of a backend repository that the enrichment may read: only files inside the repository.
namespace vexlorin::repo_file {

// True when `file` is a relative path that stays inside its base when taken lexically
// (not absolute, not empty, no ".." that climbs above the start).
bool is_relative_inside(std::string_view file);

// `repo` / `file` after checking that it lies inside `repo`, links included.
// Throws FileError "<file>: outside the repository <repo>" otherwise.
std::filesystem::path inside(const std::filesystem::path& repo, std::string_view file);

// The Java source `file` (relative to `repo`) read with brace_scanner::read_text once it is
// known to lie inside the repository. Throws FileError.
brace_scanner::JavaText read_source(const std::filesystem::path& repo, std::string_view file);

// One Java source as the readers take it: its comment-free text, and where in that text each
// line of the file after the first begins (for line numbers of the file).
struct Source {
    brace_scanner::JavaText text;
    std::vector<std::uint32_t> line_starts;
    // 1-based line of the file at `offset` of `text`.
    std::size_t line_at(std::size_t offset) const;
};

// `raw` read as a Source: comments stripped, line starts kept.
Source make_source(brace_scanner::JavaTextView raw);

// The Java sources of one repository, each read once and kept for every reader of the run (up to
// a bound on the characters kept; past it, sources are read again). Safe to share between threads.
// Made from a path alone (the conversion is implicit on purpose), it serves one call.
class SourceTree {
public:
    SourceTree(const std::filesystem::path& repo);  // NOLINT: implicit
    SourceTree(const SourceTree&) = delete;
    SourceTree& operator=(const SourceTree&) = delete;

    // The repository root, absolute and resolved.
    const std::filesystem::path& root() const { return root_; }
    // The Java files of the walk over `module_roots` (iter_java_files), walked once per roots.
    const std::vector<std::filesystem::path>& java_files(const std::optional<std::vector<std::string>>& module_roots) const;
    // The source at `path`, a file the walk found. Throws FileError when it cannot be read.
    std::shared_ptr<const Source> at(const std::filesystem::path& path) const;
    // The source of `file` (relative to the root) once it is known to lie inside the
    // repository. Throws FileError.
    std::shared_ptr<const Source> read(std::string_view file) const;
    // Number of file reads so far (the same file read again counts again).
    std::size_t reads() const;

private:
    std::filesystem::path root_;
    mutable std::mutex mutex_;
    mutable std::unordered_map<std::string, std::shared_ptr<const Source>> sources_;  // by native path
    mutable std::map<std::vector<std::string>, std::vector<std::filesystem::path>> walks_;
    mutable std::size_t kept_chars_ = 0;
    mutable std::size_t reads_ = 0;
};

// The first of `module_roots` that leads outside `repo` (absolute elsewhere, climbing with "..",
// or a link out of it), or nullopt when every root stays inside.
std::optional<std::string> first_root_outside(const std::filesystem::path& repo,
                                              const std::vector<std::string>& module_roots);

}  // namespace vexlorin::repo_file
