#pragma once

#include "core/json_fwd.hpp"

#include <filesystem>
#include <string>
#include <string_view>

// Candidate test values per field and the plan files written beside analysis documents.
namespace vexlorin::planning {

// The catalog entry of one field: `name`, `type` and `source` as given, then the candidate
// tiers `boundary`, `invalid` and `attack` (lists, most preferred first, possibly empty).
// `schema` is the field's body_schema entry, or null for path and query parameters.
Json build_field_data_catalog(std::string_view name, std::string_view type,
                              std::string_view source, const Json& schema);

// The plan of the analysis document `doc` stored under the file name `file_name`.
Json plan_of(const Json& doc, const std::string& file_name);
// Where the plan of the analysis document at `document` goes: `plans/<stem>.plan.json` beside it.
std::filesystem::path plan_path(const std::filesystem::path& document);

// Writes `plans/<stem>.plan.json` under `output_dir` for every analysis document directly in
// it whose plan is missing or older. Other JSON files are passed over. Throws FileError when a
// plan cannot be written.
void write_plan_sidecars(const std::filesystem::path& output_dir);

}  // namespace vexlorin::planning
