#include "api/enrich/repo_file.hpp"

#include <fmt/format.h>

#include "core/errors.hpp"
#include "core/path_text.hpp"

namespace vexlorin::repo_file {

namespace fs = std::filesystem;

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

bool is_within(const fs::path& base, const fs::path& path) {
    const fs::path b = path_text::resolve(base);
    const fs::path p = path_text::resolve(path);
    auto pi = p.begin();
    for (auto bi = b.begin(); bi != b.end(); ++bi, ++pi) {
        // A trailing separator of the base reads as an empty last part.
        if (bi->empty() && std::next(bi) == b.end()) break;
        if (pi == p.end() || *pi != *bi) return false;
    }
    return true;
}

fs::path inside(const fs::path& repo, std::string_view file) {
    const fs::path full = repo / fs::path(file);
    if (!is_relative_inside(file) || !is_within(repo, full)) {
        throw FileError(fmt::format("{}: outside the repository {}", file, repo.string()));
    }
    return full;
}

brace_scanner::JavaText read_source(const fs::path& repo, std::string_view file) {
    return brace_scanner::read_text(inside(repo, file));
}

std::optional<std::string> first_root_outside(const fs::path& repo, const std::vector<std::string>& module_roots) {
    for (const std::string& root : module_roots) {
        if (root.empty()) continue;
        const fs::path p(root);
        const fs::path full = p.is_absolute() ? p : repo / p;
        if (!p.is_absolute() && !is_relative_inside(root)) return root;
        if (!is_within(repo, full)) return root;
    }
    return std::nullopt;
}

}  // namespace vexlorin::repo_file
