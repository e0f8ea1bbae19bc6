#pragma once

#include "api/common/arg_parse.hpp"
#include "api/common/stdio.hpp"

#include <filesystem>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// `vxl api upgrade`: refreshes the runtime files of an existing API test project.
namespace vexlorin::upgrade {

enum class FileKind { runtime, user_config };

struct LayoutEntry {
    std::string_view name;
    FileKind kind;
    bool is_in_test_dir;
};

// The files handled, in order.
extern const std::vector<LayoutEntry> _LAYOUT;

struct UpgradeOptions {
    std::string dir = "api_tests";
    bool dry_run = false;
    bool no_backup = false;
    bool force_env = false;
};

using Paths = std::vector<std::filesystem::path>;

// Prints the report blocks; empty lists print nothing.
void _print_report(std::ostream& out, const Paths& updated, const Paths& unchanged,
                   const std::vector<std::pair<std::filesystem::path, std::string>>& skipped,
                   const Paths& missing, bool dry_run, bool backup);

// Prints the advice lines for the env.yaml at `env_path`.
void _print_env_suggestions(std::ostream& out, const std::filesystem::path& env_path);

// Refreshes the project under the working directory; returns 0, or 2 when the test directory
// is missing. Throws FileError when a template or file cannot be read or written.
int upgrade_project(const UpgradeOptions& options, std::ostream& out);

// Declares the options on `parser`.
void add_args(std::vector<arg_parse::OptionDef>& parser);
// Runs from the parsed options; returns the exit status.
int run(const arg_parse::Parsed& args, const stdio::Io& io);

}  // namespace vexlorin::upgrade
