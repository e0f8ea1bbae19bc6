#pragma once

#include <filesystem>

// pathlib-style path forms.
namespace vexlorin::path_text {

// Path.resolve(): absolute against the working directory, ".." and links resolved as far
// as the path exists.
std::filesystem::path resolve(const std::filesystem::path& path);
// Path.expanduser() for "~" and "~/...": the home directory from $HOME; else unchanged.
std::filesystem::path expand_user(const std::filesystem::path& path);
// A pure path as written: empty and "." components dropped, no trailing separator, "."
// for nothing left; ".." stays.
std::filesystem::path pure(const std::filesystem::path& path);
// PurePath.parent: "." for a single relative component.
std::filesystem::path parent(const std::filesystem::path& path);

}  // namespace vexlorin::path_text
