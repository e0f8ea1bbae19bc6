/*
 * Copies packaged template and skill files into a project without replacing what is there.
 * ui_bootstrap resolves the target and the sources, checks both destinations with a walk that
 * creates nothing, then copies file by file and adds up the counts. Each copy looks at the target
 * first and creates its folders just before writing, so nothing is made for a file that is
 * skipped. The base folder must exist before real_directories runs, because the walk checks the
 * steps below it and not the base itself.
 */
#include "ui/ui_bootstrap.hpp"

#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/path_text.hpp"
#include "core/settings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <system_error>

namespace vexlorin::ui_bootstrap {
namespace fs = std::filesystem;
namespace {

using path_text::expand_user;
using path_text::resolve;

// Follows links, unlike entry_at: a source folder may be a link to a directory. A path that cannot
// be examined counts as no directory.
bool is_dir(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// A link to a directory is `other`, not `directory`, because entry_at looks at the link itself.
enum class Entry { none, directory, other };

// What lies at `path` itself, links not followed.
Entry entry_at(const fs::path& path) {
    struct stat info {};
    // Any lstat failure reads as `none`, a denied lookup included. When folders are being created,
    // the mkdir that follows reports the actual reason.
    if (::lstat(path.c_str(), &info) != 0) return Entry::none;
    return S_ISDIR(info.st_mode) ? Entry::directory : Entry::other;
}

// The error for `path`, which stands where a folder must go: a file, or a link that is not
// written through.
FileError not_a_folder(const fs::path& path) {
    std::error_code ec;
    const std::string reason = fs::is_symlink(path, ec) ? "it is a symbolic link, and nothing is written through links"
                                                         : std::generic_category().message(ENOTDIR);
    return FileError(fmt::format("cannot create directory {}: {}", path.string(), reason));
}

enum class Missing { stop, create };

// Walks from `base` (which exists) down to `dir` one step at a time; throws when a step is a
// file or a link, so that nothing is written through it. A missing step ends the walk, or is
// created.
void real_directories(const fs::path& base, const fs::path& dir, Missing missing) {
    fs::path current = base;
    // For base /p and dir /p/.claude/skills this checks /p/.claude, then /p/.claude/skills. When
    // dir equals base the relative path is ".", which is skipped.
    for (const fs::path& part : dir.lexically_relative(base)) {
        if (part == ".") continue;
        current /= part;
        switch (entry_at(current)) {
        case Entry::directory:
            continue;
        case Entry::other:
            throw not_a_folder(current);
        case Entry::none:
            // Nothing can lie below a missing step, so the check is complete here.
            if (missing == Missing::stop) return;
            if (::mkdir(current.c_str(), 0777) != 0) {
                const int error = errno;
                // Another process may have made the entry between the lstat and the mkdir. A
                // directory is as good as our own; a file or a link is still refused.
                if (error == EEXIST && entry_at(current) == Entry::directory) continue;
                if (error == EEXIST) throw not_a_folder(current);
                throw FileError(fmt::format("cannot create directory {}: {}", current.string(),
                                            std::generic_category().message(error)));
            }
        }
    }
}

// Copies one file below `base`: skipped when anything is at `target`.
CopyResult copy_one(const fs::path& source, const fs::path& target, const fs::path& base) {
    // This comes before the folder walk, so a file that already exists behind a linked folder is
    // counted as skipped instead of raising an error.
    if (entry_at(target) != Entry::none) return {0, 1};
    real_directories(base, target.parent_path(), Missing::create);
    return files::copy_file_no_overwrite(source, target) ? CopyResult{1, 0} : CopyResult{0, 1};
}

CopyResult copy_below(const fs::path& src, const fs::path& dst, const fs::path& base) {
    std::error_code ec;
    if (fs::is_regular_file(src, ec)) return copy_one(src, dst, base);
    if (!fs::is_directory(src, ec)) return {};
    // The list is finished before the first copy, so a destination inside `src` does not feed new
    // files back into the walk. Sorting makes the copy order, and thus what is left after a
    // failure, independent of directory order.
    std::vector<fs::path> sources;
    fs::recursive_directory_iterator it(src, fs::directory_options::none, ec);
    if (ec) throw FileError(fmt::format("cannot read {}: {}", src.string(), ec.message()));
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) throw FileError(fmt::format("cannot read {}: {}", src.string(), ec.message()));
        std::error_code entry_ec;
        // Links to files pass this test and are copied like files, whereas the iterator does not
        // enter linked directories.
        if (fs::is_regular_file(it->path(), entry_ec)) sources.push_back(it->path());
    }
    std::sort(sources.begin(), sources.end());
    CopyResult result;
    for (const fs::path& source : sources) result = result + copy_one(source, dst / source.lexically_relative(src), base);
    return result;
}

std::optional<fs::path> existing_directory(const fs::path& path) {
    if (!is_dir(path)) return std::nullopt;
    return resolve(path);
}

}  // namespace

std::vector<std::string> addon_setup_commands(std::string_view version) {
    std::vector<std::string> commands;
    for (std::string_view name : SKILL_NAMES) commands.push_back(fmt::format("qorvex skill add {}@{}", name, version));
    return commands;
}

fs::path asset_dir() {
    if (auto found = settings::find_data_file("ui"); found && is_dir(*found)) return *found;
    throw FileError("pellory packaged assets were not found");
}

std::optional<fs::path> resolve_skills_dir(const std::optional<fs::path>& explicit_dir) {
    if (explicit_dir) {
        // An explicit directory that does not exist is no error: the search moves on to the
        // environment and then to the shipped skills. Callers can tell which one was used from the
        // returned path.
        if (auto found = existing_directory(expand_user(*explicit_dir))) return found;
    }
    if (auto from_env = settings::env("PELLORY_SKILLS_DIR"); from_env && !from_env->empty()) {
        if (auto found = existing_directory(expand_user(*from_env))) return found;
    }
    if (auto shipped = settings::find_data_file("skills")) return existing_directory(*shipped);
    return std::nullopt;
}

CopyResult copy_tree_no_overwrite(const fs::path& src, const fs::path& dst) {
    fs::path base = dst.parent_path();
    // A bare name such as "out" has an empty parent, which can be neither created nor walked from.
    if (base.empty()) base = ".";
    std::error_code ec;
    fs::create_directories(base, ec);
    if (ec) throw FileError(fmt::format("cannot create directory {}: {}", base.string(), ec.message()));
    return copy_below(src, dst, base);
}

InitResult ui_bootstrap(const fs::path& target, const std::optional<fs::path>& skills_dir) {
    const fs::path root = resolve(target);
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec) throw FileError(fmt::format("cannot create directory {}: {}", root.string(), ec.message()));
    const fs::path assets = asset_dir();
    const fs::path project = assets / "webui_tests";
    // Assets without this folder are accepted: the template is then left out and the skills are
    // still handled.
    const bool has_project = fs::exists(project, ec);
    InitResult result;
    result.skills_source = resolve_skills_dir(skills_dir);
    // A file or a link where a folder goes fails before anything is copied.
    if (has_project) real_directories(root, root / "webui_tests", Missing::stop);
    if (result.skills_source) real_directories(root, root / ".claude" / "skills", Missing::stop);
    if (has_project) result.copies = result.copies + copy_below(project, root / "webui_tests", root);
    if (result.skills_source) {
        result.copies = result.copies + copy_below(*result.skills_source, root / ".claude" / "skills", root);
    }
    return result;
}

}  // namespace vexlorin::ui_bootstrap
