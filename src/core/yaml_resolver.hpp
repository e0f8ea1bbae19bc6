#pragma once

#include "core/json_fwd.hpp"

#include <string_view>

// PyYAML's YAML 1.1 resolver and scalar constructors, shared by the reader and the writer.
namespace vexlorin::yaml_resolver {

enum class Tag { str, null, boolean, integer, floating, timestamp, merge, value };

// The tag PyYAML's SafeLoader gives a plain (unquoted, untagged) scalar.
Tag resolve_plain(std::string_view text);

// Constructors of the explicit or resolved tags; throw InvalidInput with the problem alone
// (e.g. "invalid literal for int() with base 16: ''"). Integers beyond 64 bits come back as
// json_text::big_integer values.
Json construct_int(std::string_view text);
double construct_float(std::string_view text);
bool construct_bool(std::string_view text);

}  // namespace vexlorin::yaml_resolver
