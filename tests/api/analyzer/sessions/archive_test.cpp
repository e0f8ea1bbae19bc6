/*
 * Exercises the archiving of an analysis folder's top-level JSON files into archive/<timestamp>,
 * through the functions themselves, the command run in process and the built binary. Before each
 * fixture test a new .brantiq tree is laid out with four entries that qualify and a set of near
 * misses, so the expectations keep returning to the same four sorted names. A real run empties the
 * top level, so dry runs over the full folder have to come before it.
 */
#include "api/analyzer/sessions/archive.hpp"

#include "core/errors.hpp"
#include "core/json_text.hpp"
#include "support/stream_run.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>

namespace vexlorin::archive {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

testing::StreamRun command(const std::vector<std::string>& args) { return testing::run_streams(main, args); }

// What a round of analysis leaves behind, plus entries that are not top-level JSON files.
class ArchiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each file's content is its own relative name, so a read after the move shows which file
        // arrived: orders.json must still read "orders.json".
        for (const char* name : {"orders.json", "orders.enriched.json", "enrich_report.json", ".json", "UPPER.JSON",
                                 "notes.txt", "plans/plan.json", "backend_index/type_catalog.json",
                                 "archive/20250101-000000/old.json", "outside.json.bak"}) {
            tmp.write(fmt::format(".brantiq/{}", name), name);
        }
        // A directory with a .json name must be neither listed nor moved.
        fs::create_directories(dir() / "folder.json");
        tmp.write("target.json", "linked");
        // The link stores the full path of its target rather than one relative to its own folder,
        // so it still resolves once it has moved two levels deeper.
        fs::create_symlink(tmp.path() / "target.json", dir() / "link.json");
    }

    fs::path dir() const { return tmp.path() / ".brantiq"; }

    TempDir tmp;
};

TEST_F(ArchiveTest, PicksOnlyTopLevelJsonFiles) {
    // Sorted by name: orders.enriched.json precedes orders.json because "e" comes before "j" after
    // the shared "orders.".
    const std::vector<fs::path> expected{dir() / "enrich_report.json", dir() / "link.json",
                                         dir() / "orders.enriched.json", dir() / "orders.json"};
    EXPECT_EQ(_top_level_json_files(dir()), expected);
    EXPECT_EQ(count_top_level_jsons(dir()), 4u);
    // A folder that does not exist counts as zero files instead of throwing.
    EXPECT_EQ(count_top_level_jsons(tmp.path() / "missing"), 0u);
}

TEST_F(ArchiveTest, DryRunNamesTheFolderWithoutCreatingIt) {
    const ArchiveReport report = archive_old_jsons(dir(), "T1", ArchiveMode::dry_run);
    EXPECT_TRUE(report.dry_run);
    EXPECT_EQ(report.archive_dir, dir() / "archive" / "T1");
    // A dry run reports the source paths, since nothing has moved; a real run reports the paths
    // inside the archive folder.
    EXPECT_EQ(report.archived, _top_level_json_files(dir()));
    EXPECT_FALSE(fs::exists(dir() / "archive" / "T1"));
    EXPECT_TRUE(fs::exists(dir() / "orders.json"));
}

TEST_F(ArchiveTest, MovesFilesAndNeverReusesAnEarlierArchive) {
    // T1 and T1-2 are both taken, so the next free name is T1-3. The older copy of orders.json
    // would be overwritten if T1 were used again.
    tmp.write(".brantiq/archive/T1/orders.json", "older copy");
    tmp.write(".brantiq/archive/T1-2/keep.json", "second");
    // The dry run names the folder the real run will make.
    EXPECT_EQ(archive_old_jsons(dir(), "T1", ArchiveMode::dry_run).archive_dir, dir() / "archive" / "T1-3");
    const ArchiveReport report = archive_old_jsons(dir(), "T1");
    const fs::path folder = dir() / "archive" / "T1-3";
    EXPECT_FALSE(report.dry_run);
    EXPECT_EQ(report.archive_dir, folder);
    EXPECT_EQ(report.archived, (std::vector<fs::path>{folder / "enrich_report.json", folder / "link.json",
                                                      folder / "orders.enriched.json", folder / "orders.json"}));
    EXPECT_EQ(tmp.read(".brantiq/archive/T1/orders.json"), "older copy");
    EXPECT_EQ(tmp.read(".brantiq/archive/T1-2/keep.json"), "second");
    EXPECT_EQ(tmp.read(".brantiq/archive/T1-3/orders.json"), "orders.json");
    EXPECT_EQ(tmp.read(".brantiq/archive/T1-3/link.json"), "linked");
    EXPECT_EQ(_top_level_json_files(dir()), std::vector<fs::path>{});
    for (const char* kept : {".json", "UPPER.JSON", "notes.txt", "plans/plan.json", "archive/20250101-000000/old.json"}) {
        SCOPED_TRACE(kept);
        EXPECT_TRUE(fs::exists(dir() / kept));
    }
    EXPECT_TRUE(fs::is_directory(dir() / "folder.json"));

    // Nothing left: no timestamp, no folder, the flag as passed.
    const ArchiveReport again = archive_old_jsons(dir(), "T2", ArchiveMode::dry_run);
    EXPECT_TRUE(again.archived.empty());
    EXPECT_EQ(again.archive_dir, std::nullopt);
    EXPECT_TRUE(again.dry_run);
    // A real run with nothing to move also answers null and makes no T2 folder.
    EXPECT_EQ(to_json(archive_old_jsons(dir(), "T2")), json_text::loads(R"({"archived": [], "archive_dir": null,
                                                                             "dry_run": false})"));
    EXPECT_FALSE(fs::exists(dir() / "archive" / "T2"));
}

TEST_F(ArchiveTest, EmptyTimestampIsTheLocalTime) {
    // A fixed instant is passed in, and both sides format it in local time, so the result does not
    // depend on the clock or the machine's zone. The name has 8 date digits, a dash and 6 time
    // digits: 15 characters.
    const auto now = clock::TimePoint{} + std::chrono::seconds(1767600000);
    const ArchiveReport report = archive_old_jsons(dir(), "", ArchiveMode::dry_run, now);
    EXPECT_EQ(report.archive_dir, dir() / "archive" / clock::format_local(now, "%Y%m%d-%H%M%S"));
    EXPECT_EQ(report.archive_dir->filename().string().size(), 15u);
}

TEST_F(ArchiveTest, CommandOutput) {
    const std::string d = dir().string();
    const auto dry = command({"--dir", d, "--timestamp", "T1", "--dry-run"});
    EXPECT_EQ(dry.status, 0);
    EXPECT_EQ(dry.out, fmt::format("Would archive 4 file(s) -> {0}/archive/T1\n  {0}/enrich_report.json\n"
                                   "  {0}/link.json\n  {0}/orders.enriched.json\n  {0}/orders.json\n",
                                   d));
    // The hint goes to the error stream, which keeps the listing on standard output clean.
    EXPECT_EQ(dry.err, "\n(dry-run; re-run without --dry-run to apply)\n");
    const auto run = command({"--dir", d, "--timestamp", "T1"});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.out.starts_with(fmt::format("Archived 4 file(s) -> {0}/archive/T1\n  {0}/archive/T1/", d)));
    EXPECT_EQ(run.err, "");
    // The run above moved all four files, so even with --dry-run there is no hint to print.
    const auto none = command({"--dir", d, "--dry-run"});
    EXPECT_EQ(none.out, fmt::format("No top-level .json files under {} — nothing to archive.\n", d));
    EXPECT_EQ(none.err, "");
}

TEST_F(ArchiveTest, Errors) {
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {"dir is a file", {"--dir", (tmp.path() / "target.json").string()},
         fmt::format("Error: cannot list {}: Not a directory\n", (tmp.path() / "target.json").string())},
        {"folder name leaves archive/", {"--dir", dir().string(), "--timestamp", "../escape"},
         "Error: archive folder name must be a plain name: '../escape'\n"},
        {"folder name is the archive itself", {"--dir", dir().string(), "--timestamp", ".."},
         "Error: archive folder name must be a plain name: '..'\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto run = command(c.args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.err);
    }
    EXPECT_TRUE(fs::exists(dir() / "orders.json"));
    // From archive/, the name ../escape would have landed here, beside the JSON files.
    EXPECT_FALSE(fs::exists(dir() / "escape"));
    // --d is a prefix of both --dir and --dry-run, so the abbreviation is refused as a usage error
    // with status 2, where failures of the work itself give 1.
    const auto usage = command({"--d", dir().string()});
    EXPECT_EQ(usage.status, 2);
    EXPECT_TRUE(usage.err.ends_with("error: ambiguous option: --d could match --dir, --dry-run\n")) << usage.err;
}

TEST(ArchiveCommand, EndToEndWithRelativeDefaultDir) {
    TempDir tmp;
    // Without --dir the command looks in .brantiq under the working directory, and prints its
    // paths relative to it.
    const auto missing = testing::run_command({testing::vxl_binary(), "api", "analyze", "archive"}, tmp.path());
    EXPECT_EQ(missing.exit_code, 0);
    EXPECT_EQ(missing.out, "No top-level .json files under .brantiq — nothing to archive.\n");
    tmp.write(".brantiq/a.json", "{}");
    const auto run = testing::run_command(
        {testing::vxl_binary(), "api", "analyze", "archive", "--timestamp", "R1"}, tmp.path());
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "Archived 1 file(s) -> .brantiq/archive/R1\n  .brantiq/archive/R1/a.json\n");
    EXPECT_EQ(tmp.read(".brantiq/archive/R1/a.json"), "{}");
}

}  // namespace
}  // namespace vexlorin::archive
