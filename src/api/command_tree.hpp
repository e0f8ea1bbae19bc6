#pragma once

#include "api/common/command_parser.hpp"
#include "api/outside_calls.hpp"

#include <string>

// The `vxl api` command tree: the record and analyze groups, their native commands and the
// pass-through commands that reach the API command router.
namespace vexlorin::command_tree {

// A new declaration of the shared `--db` option.
command_parser::OptionSpec _db_option();
// The database path of a command with `--db`: its value, or DEFAULT_DB_PATH when absent. A
// given empty value is a usage error.
std::string db_path_or_default(const command_parser::Values& values);

// The root group `api_app`, whose commands call `calls` (which must outlive it); the top-level
// command mounts it under the word "api".
command_parser::Command api_app(const outside_calls::Calls& calls);

// The tree's standalone entry: UTF-8 console set-up, then `api_app` over argv[1..].
int main(int argc, char** argv, const outside_calls::Calls& calls = {});

}  // namespace vexlorin::command_tree
