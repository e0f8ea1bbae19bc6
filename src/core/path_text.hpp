#pragma once

#include <filesystem>
#include <optional>

// pathlib-style path forms.
namespace vexlorin::path_text {

// Path.resolve(): absolute against the working directory, each link followed (a dangling one
// too, to where it points), ".." taken after the part before it is resolved; parts that do not
// exist are kept as written. A link loop is left as it stands.
std::filesystem::path resolve(const std::filesystem::path& path);
// The part of `path` below `folder` once both are resolved, compared whole part by part ("/a/bc"
// is not below "/a/b"); "." for the folder itself; nullopt when `path` lies outside it.
std::optional<std::filesystem::path> relative_inside(const std::filesystem::path& folder,
                                                     const std::filesystem::path& path);
// Whether `path` is `folder` or lies below it, as relative_inside decides.
bool is_inside(const std::filesystem::path& folder, const std::filesystem::path& path);
// Path.expanduser() for "~" and "~/...": the home directory from $HOME; else unchanged.
std::filesystem::path expand_user(const std::filesystem::path& path);
// A pure path as written: empty and "." components dropped, no trailing separator, "."
// for nothing left; ".." stays.
std::filesystem::path pure(const std::filesystem::path& path);
// PurePath.parent: "." for a single relative component.
std::filesystem::path parent(const std::filesystem::path& path);

}  // namespace vexlorin::path_text
