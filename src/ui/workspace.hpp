#pragma once

#include "core/json_text.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The file workspace of one browser-agent task: each shell command becomes a numbered step
// with its script, history entry and log, run inside the workspace with a time limit.
namespace vexlorin::workspace {

struct WorkspaceConfig {
    std::filesystem::path output_dir = "webui_tests/runs/default";
    int command_timeout_seconds = 240;
    std::string shell = "powershell";  // only picks the step scripts' extension
    std::vector<std::pair<std::string, std::string>> env{};  // extra variables of every command
    std::string task_metadata_filename = "task.json";
    std::string final_test_name = "test_generated.py";
    int output_truncation_chars = 24000;
    int recent_files_limit = 40;
};

class LocalWorkspace {
public:
    // A leading "~" of `config.output_dir` is expanded to the home directory.
    explicit LocalWorkspace(WorkspaceConfig config = {});

    const WorkspaceConfig& config() const { return config_; }
    // output_dir made absolute against the current directory, ".." and links resolved.
    std::filesystem::path workspace_dir() const;
    std::filesystem::path task_metadata_path() const;
    std::filesystem::path steps_dir() const;
    std::filesystem::path logs_dir() const;
    std::filesystem::path screenshots_dir() const;
    std::filesystem::path command_history_path() const;

    // Starts a task: creates the directories and writes the task metadata (`task`, a JSON
    // object). Step numbers go on after the highest step already on disk.
    void prepare(const Json& task);
    // The absolute working directory for `cwd` (the workspace when empty). Throws InvalidInput
    // "command cwd must stay inside workspace: <path>" when it lies outside.
    std::filesystem::path resolve_cwd(const std::optional<std::filesystem::path>& cwd = std::nullopt) const;
    // Runs one command as the next step and returns the execution result document
    // (success, returncode, exception, command_output, log_path, workspace_files,
    // recent_screenshots).
    Json execute(std::string_view command, const std::optional<std::filesystem::path>& cwd = std::nullopt);
    // Files of the workspace, newest first, at most `recent_files_limit`, relative paths.
    std::vector<std::string> recent_files() const;
    // Images under screenshots/, newest first, at most 10, relative to the workspace.
    std::vector<std::string> recent_screenshots() const;
    // `text` cut to `output_truncation_chars` code points with a note of what was dropped.
    std::string _truncate(std::string_view text) const;
    int step_index() const { return step_index_; }

private:
    void _persist_command(std::string_view command);

    WorkspaceConfig config_;
    int step_index_ = 0;
};

// The next numbered folder of a finished run: `base`/final_runs/run_NNN after the highest
// present (the folder itself is not created; final_runs is).
std::filesystem::path next_run_dir(const std::filesystem::path& base);

// The argument vector that runs `command` through the platform's command interpreter.
std::vector<std::string> interpreter_argv(std::string_view command);

}  // namespace vexlorin::workspace
