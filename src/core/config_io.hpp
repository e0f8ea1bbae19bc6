#pragma once

#include "core/errors.hpp"
#include "core/json_text.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vexlorin::config_io {

// The YAML reader rejected a document (its syntax, or a tag outside the safe subset).
// what() is "<name>:<line>:<column>: <problem>"; the problem may quote the document's text,
// `kind` (PyYAML's error class name), `line` and `column` (1-based) never do.
class YamlError : public InvalidInput {
public:
    YamlError(const std::string& message, std::string_view kind, std::size_t line, std::size_t column)
        : InvalidInput(message), kind_(kind), line_(line), column_(column) {}
    const std::string& kind() const { return kind_; }
    std::size_t line() const { return line_; }
    std::size_t column() const { return column_; }

private:
    std::string kind_;
    std::size_t line_;
    std::size_t column_;
};

// load_yaml(path, default=...): UTF-8 (one BOM dropped), safe YAML 1.1 loading as PyYAML's
// safe_load (yes/no/on/off booleans, 010 octal while "0o10" stays text, sexagesimal, merge
// keys, timestamps as their text; non-text keys become their JSON text, e.g. 1 -> "1").
// A blank document (empty, comments only, "~", "null") returns `default_value` when given,
// else an empty mapping. Throws FileError (missing / unreadable), InvalidInput
// ("<path>: invalid UTF-8"), YamlError ("<path>:<line>:<col>: <yaml problem>").
Json load_yaml(const std::filesystem::path& path,
               const std::optional<Json>& default_value = std::nullopt);
// The same over text; `name` is used in messages.
Json load_yaml_text(std::string_view text, std::string_view name = "<string>",
                    const std::optional<Json>& default_value = std::nullopt);

// dump_yaml(data): PyYAML safe_dump(allow_unicode=True, sort_keys=False,
// default_flow_style=False) text, ending with a line break.
std::string dump_yaml(const Json& data);

// PyYAML's rendering of one scalar as it would appear as a mapping value (quoted when the
// plain form would read back as another type or break the structure), without a line break.
std::string dump_scalar(const Json& scalar);

}  // namespace vexlorin::config_io
