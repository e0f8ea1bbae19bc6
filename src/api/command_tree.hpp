#pragma once

#include "api/common/command_parser.hpp"
#include "api/outside_calls.hpp"

// The `vxl api` command tree: the record and analyze groups, their native commands and the
// pass-through commands that reach the API command router.
namespace vexlorin::command_tree {

// The root group `api_app`, whose commands call `calls` (which must outlive it); the top-level
// command mounts it under the word "api".
command_parser::Command api_app(const outside_calls::Calls& calls);

}  // namespace vexlorin::command_tree
