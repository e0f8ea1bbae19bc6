/*
 * Locates mitmdump by testing a list of directories first and asking a search-path lookup last.
 * The list is built from the scripts directory that a Python child process reports, followed by
 * the directory of the running executable. Both public searches share one template and differ only
 * in the lookup they pass in and in where the directories come from. A failed Python launch just
 * shortens the list; it does not stop the search.
 */
#include "api/common/proxy_finder.hpp"

#include "core/errors.hpp"
#include "core/executables.hpp"
#include "core/process.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <string_view>

namespace vexlorin::proxy_finder {
namespace {

#ifdef _WIN32
constexpr std::array<std::string_view, 2> EXECUTABLE_NAMES{"mitmdump.exe", "mitmdump"};
#else
constexpr std::array<std::string_view, 1> EXECUTABLE_NAMES{"mitmdump"};
#endif

// The platform's names in the candidate directories, in order, then `lookup` on the search
// path for "mitmdump" and last for "mitmdump.exe".
template <typename Lookup>
std::optional<std::string> find_with(const std::vector<std::string>& candidate_dirs, Lookup lookup) {
    for (const auto& dir : candidate_dirs) {
        for (auto name : EXECUTABLE_NAMES) {
            const auto path = std::filesystem::path(dir) / name;
            if (executables::is_executable_file(path)) return path.string();
        }
    }
    // Both spellings are looked up on every platform, unlike the directory pass, which uses the
    // platform's own names.
    for (const std::string name : {"mitmdump", "mitmdump.exe"}) {
        if (auto found = lookup(name)) return found->string();
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> python_scripts_dir(const std::string& python) {
    if (python.empty()) return std::nullopt;
    process::RunOptions options;
    // Fixes the encoding of the child's output, whatever its locale, so non-ASCII directory names
    // arrive as UTF-8.
    options.env["PYTHONIOENCODING"] = "utf-8";
    options.timeout = std::chrono::seconds(30);
    try {
        const auto result = process::run(
            {python, "-c", "import sysconfig; print(sysconfig.get_path('scripts') or '')"}, options);
        if (result.exit_code != 0 || result.timed_out) return std::nullopt;
        // Cuts only the line end that print adds, so blanks in the directory name survive; a
        // missing path prints an empty line and ends as nullopt below.
        std::string dir = text::rstrip(result.out, "\r\n");
        if (dir.empty()) return std::nullopt;
        return dir;
    } catch (const Error&) {
        return std::nullopt;
    }
}

std::vector<std::string> candidate_script_dirs(const std::optional<std::string>& scripts_dir,
                                               const std::filesystem::path& executable) {
    std::vector<std::string> dirs;
    // Only absolute directories: a relative one would be searched from the current directory.
    auto add = [&dirs](const std::string& dir) {
        if (dir.empty() || !std::filesystem::path(dir).is_absolute()) return;
        if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) dirs.push_back(dir);
    };
    if (scripts_dir) add(*scripts_dir);
    // A bare file name has an empty parent path, which add leaves out.
    add(executable.parent_path().string());
    return dirs;
}

std::vector<std::string> candidate_script_dirs() {
    // Nothing is cached here: each call may start the interpreter and wait up to its 30 seconds.
    return candidate_script_dirs(python_scripts_dir(settings::python_executable()),
                                 executables::current_executable());
}

// executables::find_on_path takes absolute PATH entries and executable regular files only.
std::optional<std::string> find_mitmdump(const std::vector<std::string>& candidate_dirs,
                                         std::string_view path_list) {
    return find_with(candidate_dirs,
                     [path_list](const std::string& name) { return executables::find_on_path(name, path_list); });
}

std::optional<std::string> find_mitmdump() {
    return find_with(candidate_script_dirs(),
                     [](const std::string& name) { return process::find_executable(name); });
}

}  // namespace vexlorin::proxy_finder
