/*
 * Runs shell commands in a workspace folder and keeps a script, a log and a history entry for
 * them. prepare must come first: it creates the folders, sets the step counter and writes the task
 * file. execute then takes the next number, stores the command, runs it, writes the full output to
 * a log and returns a JSON summary with shortened output and recent files. The step number links
 * the script and the log of one command. next_run_dir stands apart and picks the next numbered
 * folder for a final run.
 */
#include "ui/workspace.hpp"

#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/path_text.hpp"
#include "core/process.hpp"
#include "core/pyvalue.hpp"
#include "core/regex.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <system_error>

namespace vexlorin::workspace {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t SCREENSHOT_LIMIT = 10;

bool is_image(const fs::path& path) {
    const std::string suffix = text::lower(path.extension().string());
    return suffix == ".png" || suffix == ".jpg" || suffix == ".jpeg" || suffix == ".webp";
}

using path_text::expand_user;
using path_text::resolve;

// Pads to at least four digits: 7 gives "step_0007", 12345 gives "step_12345".
std::string step_name(int index) { return fmt::format("step_{:04d}", index); }

// The highest step number that has a script or a log in the workspace.
int highest_step(const fs::path& steps, const fs::path& logs) {
    static const regex::Regex pattern(R"(step_([0-9]+)\.(?:ps1|sh|log))");
    int highest = 0;
    // Both folders count, because a step can have a script and no log. A folder that cannot be
    // opened adds nothing, so an empty workspace gives 0.
    for (const fs::path& dir : {steps, logs}) {
        std::error_code ec;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            auto match = pattern.fullmatch(it->path().filename().string());
            if (!match) continue;
            // Larger numbers are ignored, which keeps the cast within int and leaves room for the
            // increments in execute.
            if (auto number = pyvalue::parse_int(*match->group(1)); number && *number <= 1000000000) {
                highest = std::max(highest, static_cast<int>(*number));
            }
        }
    }
    return highest;
}

// Regular files below `root` (links to files included, linked directories not entered),
// newest first; equal times keep path order.
std::vector<fs::path> files_newest_first(const fs::path& root, const std::function<bool(const fs::path&)>& keep) {
    std::vector<std::pair<fs::path, fs::file_time_type>> found;
    std::error_code ec;
    // A root that cannot be opened sets `ec`, and the result is then an empty list.
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code entry_ec;
        if (!fs::is_regular_file(it->path(), entry_ec) || !keep(it->path())) continue;
        const auto time = fs::last_write_time(it->path(), entry_ec);
        // A file may vanish while a command's leftovers are still at work; one whose time cannot
        // be read is dropped.
        if (!entry_ec) found.emplace_back(it->path(), time);
    }
    // Sorting by path first gives the stable sort a fixed order to preserve: a and b at time 10
    // and c at time 20 come out as c, a, b.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<fs::path> out;
    for (auto& entry : found) out.push_back(std::move(entry.first));
    return out;
}

std::vector<std::string> relative_texts(const std::vector<fs::path>& paths, const fs::path& base) {
    std::vector<std::string> out;
    for (const fs::path& path : paths) out.push_back(path.lexically_relative(base).string());
    return out;
}

// Both CRLF and a lone CR become one LF, so "a\r\n\rb" turns into "a\n\nb". The log and the
// returned output are both made from this text.
std::string normalize_line_ends(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            out.push_back(text[i]);
            continue;
        }
        out.push_back('\n');
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
    return out;
}

}  // namespace

// The command stays a single argument, so its quotes, pipes and variables are left for the
// interpreter to handle.
std::vector<std::string> interpreter_argv(std::string_view command) {
#ifdef _WIN32
    // The interpreter named by COMSPEC, cmd.exe when unset, with its /c switch.
    const std::string comspec = settings::env("COMSPEC").value_or("cmd.exe");
    return {comspec, "/c", std::string(command)};
#else
    // The system shell, not bash where it exists: `echo -e` and the like behave as sh has them.
    return {"/bin/sh", "-c", std::string(command)};
#endif
}

LocalWorkspace::LocalWorkspace(WorkspaceConfig config) : config_(std::move(config)) {
    // Expanded once here; workspace_dir then resolves the stored path on each call, and the other
    // path getters build on it.
    config_.output_dir = expand_user(config_.output_dir);
}

fs::path LocalWorkspace::workspace_dir() const { return resolve(config_.output_dir); }
fs::path LocalWorkspace::task_metadata_path() const { return workspace_dir() / config_.task_metadata_filename; }
fs::path LocalWorkspace::steps_dir() const { return workspace_dir() / "steps"; }
fs::path LocalWorkspace::logs_dir() const { return workspace_dir() / "logs"; }
fs::path LocalWorkspace::screenshots_dir() const { return workspace_dir() / "screenshots"; }
fs::path LocalWorkspace::command_history_path() const { return workspace_dir() / "command_history.ps1"; }

void LocalWorkspace::prepare(const Json& task) {
    for (const fs::path& dir : {workspace_dir(), steps_dir(), logs_dir(), screenshots_dir()}) {
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec) throw FileError(fmt::format("cannot create directory {}: {}", dir.string(), ec.message()));
    }
    // An earlier task's steps stay: numbering goes on after them.
    step_index_ = highest_step(steps_dir(), logs_dir());
    json_text::DumpOptions options;
    options.indent = 2;
    options.ensure_ascii = true;
    // A null task is written as {}, so commands that open PELLORY_TASK_JSON find an object.
    files::write_text_file(task_metadata_path(), json_text::dumps(task.is_null() ? Json::object() : task, options));
}

fs::path LocalWorkspace::resolve_cwd(const std::optional<fs::path>& cwd) const {
    const fs::path root = workspace_dir();
    if (!cwd || cwd->empty()) return root;
    // Resolved before the check, so that ".." cannot hide the real place: with root /w, "../x"
    // becomes /x and is refused. An absolute path is accepted if it lies inside the root.
    const fs::path candidate = resolve(cwd->is_relative() ? root / *cwd : *cwd);
    if (!path_text::is_inside(root, candidate)) {
        throw InvalidInput(fmt::format("command cwd must stay inside workspace: {}", candidate.string()));
    }
    return candidate;
}

void LocalWorkspace::_persist_command(std::string_view command) {
    // The configured shell decides the script's extension here, ignoring case. It does not choose
    // the interpreter, which execute takes from interpreter_argv.
    const bool is_powershell = text::starts_with(text::lower(config_.shell), "powershell");
    const fs::path script = steps_dir() / fmt::format("{}.{}", step_name(step_index_), is_powershell ? "ps1" : "sh");
    std::error_code ec;
    // Stops a step before anything is written when prepare has not run or the folder has since
    // been removed.
    if (!fs::is_directory(steps_dir(), ec)) {
        throw FileError(fmt::format("cannot write {}: No such file or directory", script.string()));
    }
    const std::string body = text::rstrip(command);
    files::write_text_file(script, body + "\n");
    files::append_text_file(command_history_path(), fmt::format("# Step {}\n{}\n\n", step_index_, body));
}

Json LocalWorkspace::execute(std::string_view command, const std::optional<fs::path>& cwd) {
    // Raised before anything can fail, so a failed step keeps its number and the next one does not
    // overwrite its files.
    ++step_index_;
    const std::string stripped = text::strip(command);
    _persist_command(stripped);
    // A refused cwd throws here, after the script has been stored: that step has a script and no
    // log, which highest_step takes into account.
    const fs::path run_dir = resolve_cwd(cwd);

    process::RunOptions options;
    options.cwd = run_dir;
    // The configured variables go in first, so the two workspace variables set below win over
    // entries of the same name.
    for (const auto& [name, value] : config_.env) options.env[name] = value;
    options.env["WORKSPACE_DIR"] = workspace_dir().string();
    options.env["PELLORY_TASK_JSON"] = task_metadata_path().string();
    options.merge_output = true;
    // A command that reads standard input meets end of file instead of waiting for someone to
    // type.
    options.null_stdin = true;
    options.timeout = std::chrono::seconds(std::max(config_.command_timeout_seconds, 0));

    std::string output;
    // Stays -1 when the command timed out or could not be run, so a real exit code is reported
    // only for a finished command.
    int returncode = -1;
    std::string exception;
    try {
        const process::RunResult run = process::run(interpreter_argv(stripped), options);
        output = normalize_line_ends(text::decode_lossy(run.out));
        if (run.timed_out) {
            exception = fmt::format("Command '{}' timed out after {} seconds", stripped, config_.command_timeout_seconds);
        } else {
            returncode = run.exit_code;
        }
    } catch (const Error& error) {
        // An Error from the run becomes part of the result instead of leaving execute; the log is
        // then written with empty output.
        exception = error.what();
    }
    const fs::path log = logs_dir() / (step_name(step_index_) + ".log");
    files::write_text_file(log, output);

    Json result = Json::object();
    result["success"] = returncode == 0 && exception.empty();
    result["returncode"] = returncode;
    result["exception"] = exception;
    result["command_output"] = _truncate(output);
    result["log_path"] = log.string();
    // Collected after the log is written, so the listing can include this step's own script and
    // log.
    result["workspace_files"] = recent_files();
    result["recent_screenshots"] = recent_screenshots();
    return result;
}

std::vector<std::string> LocalWorkspace::recent_files() const {
    const fs::path root = workspace_dir();
    std::vector<fs::path> files = files_newest_first(root, [](const fs::path&) { return true; });
    // With 5 files, a limit of 3 keeps 3, 9 keeps 5, -2 keeps 3 and -7 keeps none.
    const int limit = config_.recent_files_limit;
    const auto size = static_cast<int>(files.size());
    // A negative limit drops that many of the oldest, as a slice [:limit] does.
    const int keep = limit >= 0 ? std::min(limit, size) : std::max(size + limit, 0);
    files.resize(static_cast<std::size_t>(keep));
    return relative_texts(files, root);
}

std::vector<std::string> LocalWorkspace::recent_screenshots() const {
    std::vector<fs::path> files = files_newest_first(screenshots_dir(), is_image);
    if (files.size() > SCREENSHOT_LIMIT) files.resize(SCREENSHOT_LIMIT);
    return relative_texts(files, workspace_dir());
}

std::string LocalWorkspace::_truncate(std::string_view output) const {
    const std::size_t length = text::length(output);
    const auto limit = static_cast<std::size_t>(std::max(config_.output_truncation_chars, 0));
    if (length <= limit) return std::string(output);
    // With a limit of 10, a text of 14 characters gives its first 10 and a note that 4 were
    // omitted. The note comes on top of the limit, so the result is longer than the limit itself.
    return fmt::format("{}\n\n... [{} characters omitted]", text::slice(output, 0, static_cast<std::ptrdiff_t>(limit)),
                       length - limit);
}

fs::path next_run_dir(const fs::path& base) {
    const fs::path root = base / "final_runs";
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec) throw FileError(fmt::format("cannot create directory {}: {}", root.string(), ec.message()));
    static const regex::Regex pattern(R"(run_(\d+))");
    std::int64_t highest = 0;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code entry_ec;
        // Only directories count, so a plain file named run_009 does not move the numbering.
        if (!fs::is_directory(it->path(), entry_ec)) continue;
        auto match = pattern.fullmatch(it->path().filename().string());
        if (!match) continue;
        if (auto number = pyvalue::parse_int(*match->group(1))) highest = std::max(highest, *number);
    }
    // Goes one past the highest number and does not fill gaps: run_001 and run_004 lead to
    // run_005, and run_999 to run_1000. The folder itself is not created here, so a second call
    // before it exists returns the same path.
    return root / ("run_" + text::zfill(std::to_string(highest + 1), 3));
}

}  // namespace vexlorin::workspace
