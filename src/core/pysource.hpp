#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A token-level reading of Python source text, enough to list its function definitions and to
// tell a module the interpreter would refuse, without starting Python.
namespace vexlorin::pysource {

// Names of every `def` and `async def` at any depth (module, class, nested function), in source
// order. nullopt when `source` is not a valid module at the token level: an unterminated string,
// unbalanced or mismatched brackets, a stray backslash, bad indentation, a character that is not
// Python source (a leading byte-order mark included), or a `def` without name and parameters.
std::optional<std::vector<std::string>> function_names(std::string_view source);

// True when `word` is one of Python's 35 reserved words ("class", "None"; soft keywords such as
// "match" are names).
bool is_keyword(std::string_view word);

}  // namespace vexlorin::pysource
