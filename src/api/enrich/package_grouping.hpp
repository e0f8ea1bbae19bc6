#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vexlorin::package_grouping {

// The dot-segment prefix ("a.b.") shared by every non-empty package; "" when fewer than two
// remain, when they share nothing, or when the prefix would be a whole package.
std::string longest_common_package_prefix(const std::vector<std::optional<std::string>>& packages);

// The first segment of `package` after `common_prefix`, made file-name safe and lower-case;
// nullopt when nothing usable is left.
std::optional<std::string> infer_module_from_package(const std::optional<std::string>& package,
                                                     const std::optional<std::string>& common_prefix);

}  // namespace vexlorin::package_grouping
