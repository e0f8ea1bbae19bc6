#pragma once

#include "api/common/stdio.hpp"
#include "core/clock.hpp"
#include "core/json_fwd.hpp"

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

// Moves the JSON documents lying directly in the artifact directory into a dated
// `archive/<timestamp>/` folder of it, so that the next round starts from a clean top level.
namespace vexlorin::archive {

enum class ArchiveMode { apply, dry_run };

struct ArchiveReport {
    // Dry run: the files where they are; archive run: where they were moved to.
    std::vector<std::filesystem::path> archived{};
    std::optional<std::filesystem::path> archive_dir{};  // none when there was nothing to archive
    bool dry_run = false;
};

// {"archived": [...], "archive_dir": ..., "dry_run": ...} with paths as native text.
Json to_json(const ArchiveReport& report);

// The regular files (links to them included) directly in `brantiq_dir` whose extension is
// exactly ".json", sorted by name; empty when the directory does not exist.
std::vector<std::filesystem::path> _top_level_json_files(const std::filesystem::path& brantiq_dir);

// How many files _top_level_json_files finds.
std::size_t count_top_level_jsons(const std::filesystem::path& brantiq_dir);

// Moves the top-level JSON files of `brantiq_dir` into `archive/<timestamp>` (default: `now` as
// local "%Y%m%d-%H%M%S"), replacing files of the same name there. With ArchiveMode::dry_run only
// reports. Throws InvalidInput for a `timestamp` that is not a plain folder name, FileError when
// listing, creating or moving fails (files moved before stay moved).
ArchiveReport archive_old_jsons(const std::filesystem::path& brantiq_dir,
                                const std::optional<std::string>& timestamp = std::nullopt,
                                ArchiveMode mode = ArchiveMode::apply, clock::TimePoint now = clock::now());

// The command line of `vxl api analyze archive` with the given streams; returns the exit status.
int main(const std::vector<std::string>& args, const stdio::Io& io);

}  // namespace vexlorin::archive
