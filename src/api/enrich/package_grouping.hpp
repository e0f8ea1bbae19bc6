#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexlorin::package_grouping {

// The dot-segment prefix ("a.b.") shared by every non-empty package; "" when fewer than two
// remain, when they share nothing, or when the prefix would be a whole package.
std::string longest_common_package_prefix(const std::vector<std::optional<std::string>>& packages);

// The first segment of `package` after `common_prefix` that is no layer word (controller, web,
// rest, api, modules, impl...), lower-case and made a Python module name as convert's modules
// are (route_text::python_module_name); nullopt when none is left.
std::optional<std::string> infer_module_from_package(const std::optional<std::string>& package,
                                                     const std::optional<std::string>& common_prefix);

// The run warning for controllers whose packages differ from the first segment on, so that
// `common_prefix` is empty and every module stays as recorded; nullopt otherwise.
std::optional<std::string> unshared_packages_warning(const std::vector<std::optional<std::string>>& packages,
                                                     std::string_view common_prefix);

}  // namespace vexlorin::package_grouping
