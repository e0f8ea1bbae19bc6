#pragma once

#include "api/common/arg_parse.hpp"
#include "api/common/stdio.hpp"
#include "core/errors.hpp"

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// `vxl api skills`: installs the assistant skill packs into a `.claude/skills` folder.
namespace vexlorin::addon_setup {

struct SkillsOptions {
    std::optional<std::string> source;
    bool global_ = false;  // accepted; the home folder is the default target anyway
    bool project = false;
    std::optional<std::string> dir;
    bool force = false;
    bool prune = false;
    bool list = false;
};

// What the command reads of its surroundings.
struct SkillsContext {
    std::optional<std::filesystem::path> repo_skills_root;  // the toolkit's own skills folder
    std::optional<std::string> skills_dir_env;              // $VEXLORIN_SKILLS_DIR
    std::filesystem::path home;
    std::filesystem::path cwd;
    std::filesystem::path temp_root;  // where archives are extracted
};

// This process's surroundings.
SkillsContext current_context();

// Name of the manifest, in the target folder, of the skills this command installed there.
inline constexpr std::string_view MANIFEST_NAME = ".vexlorin-skills.json";

// A fresh directory under `parent` named "vexlorin-skills-<suffix>", removed with its tree on
// destruction.
class TempFolder {
public:
    explicit TempFolder(const std::filesystem::path& parent);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A member name made relative and confined: drive letters, separators at the start, "." and
// ".." steps dropped; empty when nothing remains.
std::filesystem::path _safe_member_path(std::string_view name);

// What a skills archive may unpack. Past a cap the rest is left out, with a warning naming it.
struct ArchiveCaps {
    std::uint64_t max_members = 10000;
    std::uint64_t max_member_bytes = std::uint64_t{64} << 20;  // inflated, whatever the archive declares
    std::uint64_t max_total_bytes = std::uint64_t{256} << 20;
};

// What an extraction gave: the skills root, and one warning per cap that was hit.
struct Extracted {
    std::filesystem::path root;
    std::vector<std::string> warnings;
};

// Extracts the members of the zip at `zip_path` below `into` within `caps` (symlink members are
// not created), streaming each to disk, and finds the skills root inside it. Throws FileError
// for an unreadable archive.
Extracted _extract_zip(const std::filesystem::path& zip_path, const std::filesystem::path& into,
                       const ArchiveCaps& caps = {});

// The "vexlorin-skills-*.zip" of `dir` with the highest version; nullopt when none.
std::optional<std::filesystem::path> _cwd_skills_zip(const std::filesystem::path& dir);

// Skill directories of `src_root`, sorted by name.
std::vector<std::filesystem::path> _discover(const std::filesystem::path& src_root);

// Copies the tree `src` to `dst_dir`, streaming each file; links are read through while they stay
// inside `src`, others are skipped. The copies are not synced one by one: the caller syncs the
// file system once (files::sync_file_system).
void _copy_skill(const std::filesystem::path& src, const std::filesystem::path& dst_dir);

// Runs the installation; returns 0, or 1 after a stop message on `err`. Other failures throw.
int install_skills(const SkillsOptions& options, const SkillsContext& context, std::ostream& out,
                   std::ostream& err);

// Declares the options on `parser`.
void add_args(std::vector<arg_parse::OptionDef>& parser);
// Runs from the parsed options; returns the exit status.
int run(const arg_parse::Parsed& args, const stdio::Io& io);

}  // namespace vexlorin::addon_setup
