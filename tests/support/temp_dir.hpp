#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vexlorin::testing {

// A unique directory for one test; removed on destruction unless the test failed.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Writes `content` to `relative` (parents created) and returns the full path.
    std::filesystem::path write(std::string_view relative, std::string_view content) const;
    // Reads a file under the directory whole.
    std::string read(std::string_view relative) const;

private:
    std::filesystem::path path_;
};

// Result of running a child command in a test.
struct CommandResult {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Runs `argv` (no shell) in `cwd`, feeding `input` on stdin; captures both streams.
CommandResult run_command(const std::vector<std::string>& argv,
                          const std::filesystem::path& cwd = {},
                          std::string_view input = {});

// Makes `dir` a git repository holding one commit of all its files; true on success.
bool commit_all_to_git(const std::filesystem::path& dir);

// Path of the built vxl binary.
std::string vxl_binary();

// The bytes of `relative` under tests/fixtures/ of the source checkout; throws when it is missing.
std::string fixture_text(std::string_view relative);

// The rest of the line after the first `label` in `text` ("Run directory: "), or "".
std::string line_value(const std::string& text, std::string_view label);

}  // namespace vexlorin::testing
