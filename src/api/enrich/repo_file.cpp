/*
 * Keeps file access inside a repository and serves its Java sources with comments removed and line
 * numbers still traceable. Relative paths are checked before they are joined to the root and read.
 * SourceTree remembers directory walks and stripped sources behind one mutex, which it releases
 * during disk work so that readers do not wait for each other. Text is kept only up to a fixed
 * total; beyond that, a source is read again on each request.
 */
#include "api/enrich/repo_file.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "api/enrich/_java_text.hpp"
#include "core/errors.hpp"
#include "core/path_text.hpp"

namespace vexlorin::repo_file {

namespace fs = std::filesystem;

// Judges the text alone, without touching the disk. Depth may not fall below zero at any point:
// `a/../b` passes with depths 1, 0, 1, but `a/../../a/b` fails at the second `..` although later
// parts climb back.
bool is_relative_inside(std::string_view file) {
    const fs::path p(file);
    if (file.empty() || p.is_absolute() || p.has_root_name() || p.has_root_directory()) return false;
    int depth = 0;
    for (const auto& part : p) {
        if (part == "..") {
            if (--depth < 0) return false;
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
    }
    return true;
}

fs::path inside(const fs::path& repo, std::string_view file) {
    const fs::path full = repo / fs::path(file);
    // Joining an absolute path would replace the repository root altogether, so the text of `file`
    // is checked as well as the joined path.
    if (!is_relative_inside(file) || !path_text::is_inside(repo, full)) {
        throw FileError(fmt::format("{}: outside the repository {}", file, repo.string()));
    }
    return full;
}

brace_scanner::JavaText read_source(const fs::path& repo, std::string_view file) {
    return brace_scanner::read_text(inside(repo, file));
}

std::size_t Source::line_at(std::size_t offset) const {
    return 1 + static_cast<std::size_t>(std::upper_bound(line_starts.begin(), line_starts.end(), offset) - line_starts.begin());
}

Source make_source(brace_scanner::JavaTextView raw) {
    Source out;
    out.text.reserve(raw.size());
    // A raw line begins after each line feed; in the stripped text it begins where the characters
    // kept up to that line feed end.
    std::size_t at = 0;  // raw offset up to which line feeds are counted
    const auto count_to = [&](std::size_t to, bool is_kept) {
        for (std::size_t nl = raw.find(U'\n', at); nl < to; nl = raw.find(U'\n', nl + 1)) {
            // A kept span is appended before it is counted, so the characters after the line feed
            // are subtracted again. For a fully kept "a\nb" that is 3 - (3 - 1 - 1) = 2, the
            // offset of "b". In dropped text the next line starts at the current end.
            const std::size_t kept = out.text.size() - (is_kept ? to - nl - 1 : 0);
            out.line_starts.push_back(static_cast<std::uint32_t>(kept));
        }
        at = to;
    };
    brace_scanner::detail::for_each_kept_span(raw, [&](std::size_t from, std::size_t to) {
        // The gap before the span must be counted before the append, while the text size still
        // marks where the gap collapsed.
        count_to(from, false);
        out.text.append(raw.substr(from, to - from));
        count_to(to, true);
    });
    // Line feeds in dropped text after the last span are counted too.
    count_to(raw.size(), false);
    return out;
}

namespace {

// Characters of comment-free text a tree keeps: beyond them a repository is read again per reader.
constexpr std::size_t KEPT_CHARS_BOUND = std::size_t(64) << 20;

}  // namespace

SourceTree::SourceTree(const fs::path& repo) : root_(brace_scanner::detail::resolve_root(repo)) {}

const std::vector<fs::path>& SourceTree::java_files(const std::optional<std::vector<std::string>>& module_roots) const {
    std::vector<std::string> key;
    // No roots and an empty list share the empty key and so the same walk. The order of the roots
    // is part of the key.
    if (module_roots && !module_roots->empty()) key = *module_roots;
    {
        std::lock_guard lock(mutex_);
        if (auto it = walks_.find(key); it != walks_.end()) return it->second;
    }
    std::optional<std::vector<std::string>> roots;
    if (!key.empty()) roots = key;
    std::vector<fs::path> files = brace_scanner::iter_java_files(root_, roots).collect();
    std::lock_guard lock(mutex_);
    // Two threads may have walked at the same time; try_emplace keeps the first result and both
    // get a reference to it.
    return walks_.try_emplace(std::move(key), std::move(files)).first->second;
}

std::shared_ptr<const Source> SourceTree::at(const fs::path& path) const {
    const std::string& key = path.native();
    {
        std::lock_guard lock(mutex_);
        if (auto it = sources_.find(key); it != sources_.end()) return it->second;
        // Counted before reading, so failed and duplicate reads are included.
        ++reads_;
    }
    auto source = std::make_shared<const Source>(make_source(brace_scanner::read_text(path)));
    std::lock_guard lock(mutex_);
    // Another thread may have stored the file meanwhile. Returning its copy keeps one shared
    // object and avoids adding the size twice.
    if (auto it = sources_.find(key); it != sources_.end()) return it->second;
    if (kept_chars_ + source->text.size() <= KEPT_CHARS_BOUND) {
        kept_chars_ += source->text.size();
        sources_.emplace(key, source);
    }
    return source;
}

std::shared_ptr<const Source> SourceTree::read(std::string_view file) const {
    return at(inside(root_, file));
}

std::size_t SourceTree::reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
}

// Returns the first offending root as it was written. Empty roots are skipped, and absolute ones
// are accepted if they lie inside the repository.
std::optional<std::string> first_root_outside(const fs::path& repo, const std::vector<std::string>& module_roots) {
    for (const std::string& root : module_roots) {
        if (root.empty()) continue;
        const fs::path p(root);
        const fs::path full = p.is_absolute() ? p : repo / p;
        if (!p.is_absolute() && !is_relative_inside(root)) return root;
        if (!path_text::is_inside(repo, full)) return root;
    }
    return std::nullopt;
}

}  // namespace vexlorin::repo_file
