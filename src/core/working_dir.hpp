#pragma once

#include <filesystem>
#include <system_error>

namespace vexlorin::working_dir {

// Makes `dir` the process working directory until destruction, whatever happens in between.
// Throws std::filesystem::filesystem_error when `dir` cannot be entered.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::filesystem::path& dir) : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~WorkingDirectory() {
        std::error_code ec;
        std::filesystem::current_path(previous_, ec);
    }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

private:
    std::filesystem::path previous_;
};

}  // namespace vexlorin::working_dir
