#pragma once

#include "core/json_fwd.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// Field schemas from recorded JSON bodies. A body_schema maps each top-level key of a request
// body to its entry: {type, example?, max?, max_source?, nested_json?, required, enum_values?}.
namespace vexlorin::body_shape_guess {

// The body_schema of request `body`, each entry `required` true; null when `body` is not a
// mapping or is empty (JSON text is never parsed here). Examples are shown as
// secrets::shown_request_fields shows them: the fields of `data_fields` (record ids a dependency
// fills) as recorded, whatever their names say.
Json infer_body_schema(const Json& body, std::span<const std::string> data_fields = {});

// The body_schema entry of one recorded `value`, without `required`.
Json _infer_field(const Json& value);

// The first length boundary (10, 20, 30, 50, 64, 100, 128, 200, 255, 500, 1000, 2000, 5000) not
// below `n`; `n` itself above 5000.
std::int64_t _round_up_max(std::int64_t n);

// Java-style type of the `data` of `response_body`: "Void", "Boolean", "Long", "Double",
// "String", "List" or "Object" ("Object" also when the body is not a non-empty mapping).
std::string infer_response_data_type(const Json& response_body);
// The same under a response contract whose `data_path` is given: "" reads the type of the body
// itself (a bare answer: a mapping is "Object", a list "List", null "Void") unless the body is
// an envelope ({code, data}); any other path reads `data` as above.
std::string infer_response_data_type(const Json& response_body, std::string_view data_path);

// "CommonResult" when `response_body` has "code" with "data" or with "result", else "Unknown".
std::string infer_response_wrapper(const Json& response_body);

// One body_schema from the `schemas` of several recordings of a request: `required` only for
// keys in every schema, `enum_values` (2 to 10 distinct examples, by text form) for "int" and
// "string" entries. A single schema comes back unchanged. Throws InvalidInput when an element
// is not a mapping of mappings.
Json merge_schemas(std::span<const Json> schemas);

}  // namespace vexlorin::body_shape_guess
