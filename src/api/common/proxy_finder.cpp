#include "api/common/proxy_finder.hpp"

#include "core/errors.hpp"
#include "core/process.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <string_view>
#include <system_error>

namespace vexlorin::proxy_finder {
namespace {

#ifdef _WIN32
constexpr std::array<std::string_view, 2> EXECUTABLE_NAMES{"mitmdump.exe", "mitmdump"};
#else
constexpr std::array<std::string_view, 1> EXECUTABLE_NAMES{"mitmdump"};
#endif

// A regular file (symlinks followed) that we may execute.
bool is_executable_file(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::string> python_scripts_dir(const std::string& python) {
    if (python.empty()) return std::nullopt;
    process::RunOptions options;
    options.env["PYTHONIOENCODING"] = "utf-8";
    options.timeout = std::chrono::seconds(30);
    try {
        const auto result = process::run(
            {python, "-c", "import sysconfig; print(sysconfig.get_path('scripts') or '')"}, options);
        if (result.exit_code != 0 || result.timed_out) return std::nullopt;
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
    add(executable.parent_path().string());
    return dirs;
}

std::vector<std::string> candidate_script_dirs() {
    return candidate_script_dirs(python_scripts_dir(settings::python_executable()),
                                 process::current_executable());
}

std::optional<std::string> find_mitmdump(const std::vector<std::string>& candidate_dirs) {
    for (const auto& dir : candidate_dirs) {
        for (auto name : EXECUTABLE_NAMES) {
            const auto path = std::filesystem::path(dir) / name;
            if (is_executable_file(path)) return path.string();
        }
    }
    // PATH: absolute entries only, executable regular files only.
    for (const char* name : {"mitmdump", "mitmdump.exe"}) {
        if (auto found = process::find_executable(name)) return found->string();
    }
    return std::nullopt;
}

std::optional<std::string> find_mitmdump() { return find_mitmdump(candidate_script_dirs()); }

}  // namespace vexlorin::proxy_finder
