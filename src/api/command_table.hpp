#pragma once

#include "api/common/command_parser.hpp"

#include <string>
#include <string_view>
#include <vector>

// The words and help texts of the `vxl api` commands, and the `--db` option they share: the
// one table that the command tree, the router's module entries and the MCP server read.
namespace vexlorin::command_table {

// One command or group: its group's word ("" for the `api` group itself), its word, its help.
struct CommandWords {
    std::string_view group;
    std::string_view word;
    std::string_view help;
};

// The help text of `word` under `group` (group "" and word "api" for the root group itself);
// throws Error for a command that is not in the table.
std::string_view help_of(std::string_view group, std::string_view word);
// The pass-through commands of `group` in attachment order: those the tree hands to the router.
std::vector<CommandWords> pass_through_commands(std::string_view group);

// A new declaration of the shared `--db` option.
command_parser::OptionSpec _db_option();
// The database path of a command with `--db`: its value, or DEFAULT_DB_PATH when absent. A
// given empty value is a usage error.
std::string db_path_or_default(const command_parser::Values& values);

}  // namespace vexlorin::command_table
