#pragma once

#include "core/json_fwd.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace vexlorin::route_text {

// One dynamic path segment: `type` is "Long" for digits, else "String"; always required.
struct PathParam {
    std::string name;
    std::string type;
    bool required = true;

    bool operator==(const PathParam&) const = default;
};

// The segments of `path`: the non-empty pieces between "/", left to right. Positions in this
// list are the path[i] numbering shared by dependency detection and binding.
std::vector<std::string> path_segments(std::string_view path);
// `path` with each dynamic segment replaced by "{name}"; a leading and a trailing "/" kept,
// empty pieces dropped.
std::string normalize_path_template(std::string_view path);
// The dynamic segments of `path`, left to right, with unique inferred names.
std::vector<PathParam> extract_path_params(std::string_view path);
// The param entries as mappings {name, type, required} in that key order.
Json path_params_json(const std::vector<PathParam>& params);
// True when `segment` is dynamic on strong signals alone (placeholder, UUID, long digits/hex).
bool is_path_param(std::string_view segment);
// True when `segment`, standing at `index` of `segments`, is dynamic; `index` <= size.
bool is_path_param(std::string_view segment, const std::vector<std::string>& segments,
                   std::ptrdiff_t index);
// The decoded texts of the segments of `paths` that are file or record names standing where an
// id does: a segment (not the first) that is no plain word (it holds a ".", a blank, "%", "@" or
// a digit beside a letter) and that two paths of the same other segments vary over
// (/files/Untitled.txt and /files/notes.txt), sorted and unique.
std::vector<std::string> varying_name_segments(const std::vector<std::string_view>& paths);
// `path` with every segment (not the first) whose decoded text is in the sorted `names` and that
// is not dynamic already written as a placeholder holding that segment ("/files/{notes.txt}"):
// a dynamic segment whose value is the text inside the braces.
std::string mark_name_segments(std::string_view path, const std::vector<std::string>& names);
// The singular of a normalised `token` (categories -> category, addresses -> address).
std::string singularize(std::string_view token);
// True when the lower-cased `word` names an operation ("get", "list", ...) rather than a resource.
bool is_action_word(std::string_view word);

// `path` without its API prefix (admin-api, app-api, api, gateway) and outer "/".
std::string strip_api_prefix(std::string_view path);
// The first API prefix at the start of `path` without its trailing "/", or "".
std::string detect_api_prefix(std::string_view path);
// First segment after the prefix, cleaned and lower-cased; "default" when nothing is left.
std::string extract_module(std::string_view path);
// Static, non-action, non-numeric segments after the module joined by "_"; the module when none.
std::string extract_resource_name(std::string_view path);
// Lower camelCase controller method from `method`, `resource_name` and `action` (verb when
// empty). Throws InvalidInput when `resource_name` has no camel text.
std::string synthesize_controller_method(std::string_view method, std::string_view resource_name,
                                         std::string_view action = "");
// The action word nearest the end of the bare path, lower-cased, or "".
std::string guess_action_from_path(std::string_view path);
// `segment` with unsafe runs as "_", outer "_" and "." removed; `fallback` when empty.
std::string safe_filename_segment(std::string_view segment, std::string_view fallback = "api");
// safe_filename_segment of any value: null, "", 0 and false count as empty, others use str().
std::string safe_filename_value(const Json& segment, std::string_view fallback = "api");

// `text` as a piece of a Python name: each run of characters other than ASCII letters, digits
// and "_" one "_", no "_" at either end; `fallback` when nothing is left.
std::string python_name_part(std::string_view text, std::string_view fallback);
// `text` as a name `import` takes (a module folder, a test file's stem): python_name_part with
// "_" before a leading digit ("2fa" -> "_2fa") and after a keyword ("class" -> "class_").
std::string python_module_name(std::string_view text, std::string_view fallback);
// The module of a recorded or template `path` as the folder of its cases and tests:
// python_module_name of extract_module ("/wp-json/wp/v2/posts" -> "wp_json").
std::string module_folder(std::string_view path);

}  // namespace vexlorin::route_text
