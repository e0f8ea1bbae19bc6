#pragma once

#include <nlohmann/json_fwd.hpp>

namespace vexlorin {

// The value type of every mapping / list / scalar: insertion order kept, int/float/bool apart.
// Headers that only pass values around include this; code that builds or reads them includes
// "core/json_text.hpp".
using Json = nlohmann::ordered_json;

}  // namespace vexlorin
