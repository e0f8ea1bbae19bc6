#pragma once

#include "api/common/arg_parse.hpp"
#include "api/common/stdio.hpp"
#include "core/json_fwd.hpp"

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

// One recorded call with what it depends on: its stored incoming parameter links, each with its
// source call, and the earlier state-creating call the analysis builders infer for it.
namespace vexlorin::chain_view {

// {"target": call or null, "param_links": [link + source_method/source_path/source_actor],
// "prior_call": dependency entry or null}. Only reads `db_path` (opening may create it).
Json collect_links(const std::filesystem::path& db_path, std::int64_t call_id);

// The text report of a collect_links `result`, lines joined by "\n", no final line feed.
std::string _format_human(const Json& result);

// The declarations of the command line: its options and their help.
const arg_parse::Parser& command_line();

// The command line of `vxl api analyze links` with the given streams; returns the exit status.
int main(const std::vector<std::string>& args, const stdio::Io& io);

}  // namespace vexlorin::chain_view
