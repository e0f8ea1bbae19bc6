#include "core/path_text.hpp"

#include "core/settings.hpp"

#include <string>
#include <system_error>

namespace vexlorin::path_text {
namespace fs = std::filesystem;

fs::path resolve(const fs::path& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (ec) absolute = path;
    fs::path out = fs::weakly_canonical(absolute, ec);
    return ec ? absolute.lexically_normal() : out;
}

fs::path expand_user(const fs::path& path) {
    const std::string text = path.string();
    if (text != "~" && !text.starts_with("~/")) return path;
    const auto home = settings::env("HOME");
    if (!home) return path;
    if (text == "~") return fs::path(*home);
    return fs::path(*home) / text.substr(2);
}

fs::path pure(const fs::path& path) {
    fs::path out;
    for (const auto& part : path) {
        const std::string text = part.string();
        if (text.empty() || text == ".") continue;
        out /= part;
    }
    return out.empty() ? fs::path(".") : out;
}

fs::path parent(const fs::path& path) {
    const fs::path pure_path = pure(path);
    fs::path up = pure_path.parent_path();
    return up.empty() ? fs::path(".") : up;
}

}  // namespace vexlorin::path_text
