#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Lays out the UI layer of a project: the webui_tests/ project template from the UI assets
// and the assistant skills into .claude/skills, never overwriting anything.
namespace vexlorin::ui_bootstrap {

inline constexpr std::string_view SKILLS_PLATFORM_VERSION = "0.0.1";
inline constexpr std::array<std::string_view, 5> SKILL_NAMES = {
    "vexlorin-ui-gen", "vexlorin-intent", "vexlorin-ui-batch", "vexlorin-ui-repair", "vexlorin-ui-pipeline",
};

struct CopyResult {
    int created = 0;  // files written
    int skipped = 0;  // files left alone because something was already there
    CopyResult operator+(const CopyResult& other) const {
        return {created + other.created, skipped + other.skipped};
    }
    bool operator==(const CopyResult&) const = default;
};

struct InitResult {
    CopyResult copies;
    std::optional<std::filesystem::path> skills_source;  // the skills directory copied
    int created() const { return copies.created; }
    int skipped() const { return copies.skipped; }
};

// Copies the UI assets' webui_tests into `target`/webui_tests and the skills directory into
// `target`/.claude/skills. Throws FileError "pellory packaged assets were not found" when
// there are no UI assets, FileError naming it when a file or a link stands where a folder goes
// (checked for both destinations before anything is copied), FileError for a failed copy
// (files copied before it stay).
InitResult ui_bootstrap(const std::filesystem::path& target = ".",
                        const std::optional<std::filesystem::path>& skills_dir = std::nullopt);
// The commands that install the UI skills from the skills platform, one per skill.
std::vector<std::string> addon_setup_commands(std::string_view version = SKILLS_PLATFORM_VERSION);
// The UI assets directory (ui/ of the data files). Throws FileError when missing.
std::filesystem::path asset_dir();
// The first existing directory of `explicit_dir`, $PELLORY_SKILLS_DIR (a leading "~"
// expanded in both) and the skills/ of the data files, absolute; nullopt when none is.
std::optional<std::filesystem::path> resolve_skills_dir(
    const std::optional<std::filesystem::path>& explicit_dir = std::nullopt);
// Copies the file or tree `src` to `dst` without replacing anything: an existing entry at a
// target, a dangling link included, is skipped. A file or a link where a folder must go below
// `dst`'s parent is a FileError: nothing is written through a link. Empty directories are not
// reproduced.
CopyResult copy_tree_no_overwrite(const std::filesystem::path& src, const std::filesystem::path& dst);

}  // namespace vexlorin::ui_bootstrap
