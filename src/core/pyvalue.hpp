#pragma once

#include "core/json_fwd.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vexlorin::pyvalue {

// Python repr() of a value: 'text' (quote choice and escapes as Python), True/False/None,
// float repr, [a, b], {'k': v}.
std::string repr(const Json& value);
// Python str(): text as is, everything else as repr().
std::string str(const Json& value);
// repr() of one text.
std::string repr_text(std::string_view text);

// Python round(x, ndigits): correctly rounded, half to even.
double round(double value, int ndigits = 0);
// Python round(x) with no digits: nearest integer, half to even.
std::int64_t round_to_int(double value);

// Python truthiness: null, false, 0, 0.0, "", [], {} are false.
bool truthy(const Json& value);
// Python ==: 1 == 1.0 == True, lists and mappings compared deeply (mapping order ignored).
bool equal(const Json& a, const Json& b);

// Python int(text): surrounding whitespace, sign, '_' between digits, Unicode decimal digits.
std::optional<std::int64_t> parse_int(std::string_view text);
// str(int(text)) for an integer text of any magnitude ("-" only below zero, no leading zeros);
// nullopt where int(text) fails.
std::optional<std::string> int_text(std::string_view text);
// Python float(text): also "nan", "inf", "infinity" (any case), '_' between digits.
std::optional<double> parse_float(std::string_view text);

// Python's type name of a value: "str", "int", "float", "bool", "NoneType", "list", "dict".
std::string type_name(const Json& value);

}  // namespace vexlorin::pyvalue
