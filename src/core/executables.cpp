/*
 * Walks a PATH-style list from left to right for the first entry that holds a runnable program,
 * and reads /proc/self/exe to learn which binary is running. A failed lookup is reported as
 * nullopt, false or an empty path.
 */
#include "core/executables.hpp"

#include <sys/stat.h>
#include <unistd.h>

namespace vexlorin::executables {

std::optional<std::filesystem::path> find_on_path(const std::string& name, std::string_view path_list) {
    if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
    std::size_t start = 0;
    // `start` passes the colon before the checks below, so `continue` still advances. In
    // "/bin:/usr/bin" entries begin at 0 and 5, then 14 ends the loop.
    while (start <= path_list.size()) {
        auto colon = path_list.find(':', start);
        if (colon == std::string_view::npos) colon = path_list.size();
        std::string_view dir = path_list.substr(start, colon - start);
        start = colon + 1;
        // Empty and relative entries would search the current directory.
        if (dir.empty() || dir[0] != '/') continue;
        std::filesystem::path candidate = std::filesystem::path(std::string(dir)) / name;
        if (is_executable_file(candidate)) return candidate;
    }
    return std::nullopt;
}

bool is_executable_file(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::filesystem::path current_executable() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : path;
}

}  // namespace vexlorin::executables
