#pragma once

#include "core/json_fwd.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace vexlorin::json_text {

// Options of Python's json.dumps.
struct DumpOptions {
    int indent = -1;                 // -1: one line; >= 0: newline + that many spaces per level
    bool ensure_ascii = true;        // escape non-ASCII as \uXXXX (surrogate pairs above U+FFFF)
    bool sort_keys = false;
    std::string item_separator = ", ";  // Python default; becomes "," when indent >= 0 unless set
    std::string key_separator = ": ";
    bool allow_nan = true;           // NaN / Infinity / -Infinity; false throws InvalidInput
};

// json.dumps(value, ...) exactly as Python writes it (float repr, escapes, separators).
std::string dumps(const Json& value, const DumpOptions& options);

// json.dumps(value, indent=2, ensure_ascii=False): the file form, no trailing newline.
std::string dumps_pretty(const Json& value);
// json.dumps(value, ensure_ascii=False): one line with ", " and ": " (database columns).
std::string dumps_line(const Json& value);
// json.dumps(value) with Python's defaults (ASCII-escaped, one line).
std::string dumps_ascii(const Json& value);

// The deepest nesting of arrays and objects that loads reads (Python's json raises
// RecursionError near it; we refuse before our stack suffers).
inline constexpr int MAX_DEPTH = 1000;

// json.loads(text): NaN/Infinity accepted, duplicate keys keep the first position with the
// last value, integers beyond 64 bits kept exactly as big_integer values. Throws InvalidInput
// ("Invalid JSON: <reason> at line L column C").
Json loads(std::string_view text);
// loads, or nullopt when `text` is not valid JSON.
std::optional<Json> try_loads(std::string_view text);

// An integer beyond 64 bits, kept exactly: `digits` is its decimal text ("-" sign allowed), which
// dumps, repr and str write bare. It is a value of its own kind (no arithmetic), not a string.
Json big_integer(std::string_view digits);
// The decimal text of a value made by big_integer, else nullopt.
std::optional<std::string> big_integer_digits(const Json& value);

// The double nearest to a decimal number text the caller has already checked (no hex, no
// "inf"); beyond the range +-inf or +-0.0, as Python's float() gives.
double decimal_to_double(std::string_view text);

// Python's mapping.get(key): the member `key` of `mapping`, or null when it is absent or
// `mapping` is not a mapping.
const Json& get(const Json& mapping, std::string_view key);

// `value` as Json, or null when it is empty (Python's None).
template <class T>
Json or_null(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

// Python repr() of a float: shortest round-trip text ("1e+16", "1e-05", "2.0", "nan", "inf").
std::string float_repr(double value);

}  // namespace vexlorin::json_text
