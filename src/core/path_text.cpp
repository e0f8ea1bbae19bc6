/*
 * Turns file paths into comparable forms, either by following links on disk or from the text
 * alone. Resolution moves components from a pending queue to a finished prefix, and a link's
 * target goes back on the front of that queue. The containment checks resolve both sides first, so
 * a link cannot make an outside path look inside. The purely textual helpers do not touch the
 * disk.
 */
#include "core/path_text.hpp"

#include "core/settings.hpp"

#include <deque>
#include <string>
#include <vector>
#include <system_error>

namespace vexlorin::path_text {
namespace fs = std::filesystem;

namespace {

// As many links as Linux follows in one lookup before it reports a loop.
constexpr int MAX_LINK_HOPS = 40;

// Pushed in reverse so the order survives: "x/y" ahead of a pending "b" gives x, y, b.
void push_parts_front(std::deque<fs::path>& pending, const fs::path& relative) {
    std::vector<fs::path> parts(relative.begin(), relative.end());
    for (auto part = parts.rbegin(); part != parts.rend(); ++part) pending.push_front(*part);
}

}  // namespace

fs::path resolve(const fs::path& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (ec) absolute = path;
    fs::path out = absolute.root_path();
    std::deque<fs::path> pending;
    push_parts_front(pending, absolute.relative_path());
    int hops = 0;
    while (!pending.empty()) {
        const fs::path part = std::move(pending.front());
        pending.pop_front();
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // The prefix holds no unfollowed link short of the hop limit, so dropping its last
            // part is right: with /a/l linking to /x/y, "/a/l/../b" gives /x/b.
            out = out.parent_path();
            continue;
        }
        fs::path next = out / part;
        if (hops < MAX_LINK_HOPS && fs::is_symlink(fs::symlink_status(next, ec))) {
            const fs::path target = fs::read_symlink(next, ec);
            if (!ec) {
                ++hops;
                // A relative target continues from the folder holding the link, so the prefix
                // stays.
                if (target.is_absolute()) out = target.root_path();
                push_parts_front(pending, target.relative_path());
                continue;
            }
        }
        out = std::move(next);
    }
    return out;
}

std::optional<fs::path> relative_inside(const fs::path& folder, const fs::path& path) {
    const fs::path base = resolve(folder);
    const fs::path full = resolve(path);
    auto at = full.begin();
    for (const fs::path& part : base) {
        if (at == full.end() || *at != part) return std::nullopt;
        ++at;
    }
    fs::path rest;
    for (; at != full.end(); ++at) rest /= *at;
    return rest.empty() ? fs::path(".") : rest;
}

bool is_inside(const fs::path& folder, const fs::path& path) { return relative_inside(folder, path).has_value(); }

fs::path expand_user(const fs::path& path) {
    const std::string text = path.string();
    if (text != "~" && !text.starts_with("~/")) return path;
    const auto home = settings::env("HOME");
    if (!home) return path;
    if (text == "~") return fs::path(*home);
    // Both characters go because joining an absolute "/x" would discard the home directory.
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
