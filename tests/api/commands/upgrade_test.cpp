/*
 * Runs `api upgrade` through run_vxl on a project in a temporary directory, then checks the exit
 * code, the report text and the files left on disk. Each test starts from Project, whose
 * constructor runs `api init`; most then edit, delete or re-mode files before the upgrade. Two
 * groups behave differently: runtime files such as conftest.py are refreshed by default, while
 * env.yaml and brantiq.yaml are replaced only with --force-env. Expected reports embed absolute
 * paths taken from Project, so wording, section order and spacing are all pinned.
 */
#include "api/commands/upgrade.hpp"

#include "command_run.hpp"
#include "core/clock.hpp"
#include "core/files.hpp"
#include "core/regex.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <set>

namespace vexlorin::testing {
namespace {

namespace fs = std::filesystem;

// Follows the env.yaml path on the advice line. The closing newline matters, because
// EnvSuggestions compares everything up to the end of the output.
constexpr std::string_view SUGGESTION =
    ": set `record.enabled: true` to capture request/response into SQLite and auto-generate "
    "`.brantiq/report-<run>.html` after pytest\n";

// A project laid by `vxl api init` in a fresh directory.
struct Project {
    // Must stay the first member: root is initialised from dir and tests from root, in declaration
    // order.
    TempDir dir;
    // Symbolic links in the temporary path are resolved here, because the expected reports compare
    // whole paths as text with what the command prints.
    fs::path root = fs::canonical(dir.path());
    fs::path tests = root / "api_tests";
    Project() {
        // Throws instead of asserting, since the fatal GoogleTest macros return from the enclosing
        // function and do not compile in a constructor. The exception still fails the test that
        // builds the Project.
        auto result = run_vxl({"api", "init"}, root);
        if (result.exit_code != 0) throw std::runtime_error(result.err);
    }
    // Lists only the folder itself, not its subfolders, so backups in root and in tests are
    // counted separately.
    std::vector<std::string> backups(const fs::path& folder) const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (entry.path().filename().string().find(".bak.") != std::string::npos) {
                names.push_back(entry.path().filename().string());
            }
        }
        // directory_iterator gives entries in no specified order; sorting lets tests index the
        // result.
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST(ApiUpgrade, FreshProjectIsUnchangedAndConfigSkipped) {
    Project p;
    auto result = run_vxl({"api", "upgrade"}, p.root);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    // Argument {0} is the test directory and {1} the project root, where brantiq.yaml lives. The
    // whole output is compared, so this also shows that a freshly laid env.yaml draws no
    // suggestion.
    EXPECT_EQ(result.out, fmt::format("unchanged 3 file(s):\n  = {0}/conftest.py\n  = {0}/pytest.ini\n"
                                      "  = {0}/fake_strategies.py\n"
                                      "skipped 2 file(s):\n  - {0}/env.yaml  [user config (preserve customizations)]\n"
                                      "  - {1}/brantiq.yaml  [user config (preserve customizations)]\n",
                                      p.tests.string(), p.root.string()));
    EXPECT_TRUE(p.backups(p.tests).empty());
}

TEST(ApiUpgrade, RefreshesChangedFilesWithBackupsDryRunAndForceEnv) {
    struct Case {
        std::string name;
        std::vector<std::string> options;
        bool is_written;
        bool has_backups;
        std::string verb_line;
        // Ends the file's line in the report; empty when no backup is made, be it by --no-backup
        // or by a dry run.
        std::string note;
    };
    const std::vector<Case> cases = {
        {"backups", {}, true, true, "updated 1 file(s):", "  (backup left next to original)"},
        {"dry run", {"--dry-run"}, false, false, "would update 1 file(s):", ""},
        {"no backup", {"--no-backup"}, true, false, "updated 1 file(s):", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new project for each case, because a case that writes leaves conftest.py equal to the
        // template and the next one would find nothing to update.
        Project p;
        // Any text that differs from the template makes the file count as changed. The other two
        // runtime files stay as laid, hence "unchanged 2 file(s)" below.
        p.dir.write("api_tests/conftest.py", "# old runtime\n");
        std::vector<std::string> args = {"api", "upgrade"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        auto result = run_vxl(args, p.root);
        ASSERT_EQ(result.exit_code, 0) << result.err;
        // Only the start is compared; the list of unchanged files and the skipped block come after
        // it.
        EXPECT_TRUE(result.out.starts_with(fmt::format("{}\n  + {}/conftest.py{}\nunchanged 2 file(s):\n", c.verb_line,
                                                       p.tests.string(), c.note)))
            << result.out;
        // Compares two booleans: after a dry run the file must still differ from the template,
        // otherwise it must equal it.
        EXPECT_EQ(p.dir.read("api_tests/conftest.py") == shipped_template("conftest.py"), c.is_written);
        const auto backups = p.backups(p.tests);
        // Fatal, so that backups[0] below exists whenever has_backups is set.
        ASSERT_EQ(backups.size(), c.has_backups ? 1u : 0u);
        if (c.has_backups) {
            // The stamp is eight digits, a hyphen and six digits. A full match also rules out a
            // numbered suffix such as "-2", which belongs only to a name already taken.
            EXPECT_TRUE(regex::Regex(R"(conftest\.py\.bak\.\d{8}-\d{6})").fullmatches(backups[0])) << backups[0];
            EXPECT_EQ(p.dir.read("api_tests/" + backups[0]), "# old runtime\n");
        }
    }

    Project p;
    // Recording is off in this text, so advice based on the old content would print a suggestion.
    // That is what gives the check for "Suggestions" below its force.
    p.dir.write("api_tests/env.yaml", "base_url: \"http://mine\"\nrecord: {enabled: false}\n");
    p.dir.write("brantiq.yaml", "mine: 1\n");
    auto forced = run_vxl({"api", "upgrade", "--force-env"}, p.root);
    ASSERT_EQ(forced.exit_code, 0) << forced.err;
    EXPECT_TRUE(forced.out.starts_with(fmt::format("updated 2 file(s):\n  + {}/env.yaml  (backup left next to original)\n"
                                                   "  + {}/brantiq.yaml  (backup left next to original)\n",
                                                   p.tests.string(), p.root.string())))
        << forced.out;
    EXPECT_EQ(p.dir.read("api_tests/env.yaml"), shipped_template("env.yaml"));
    // Advice reads env.yaml after the file pass: the template records, so none is given.
    EXPECT_EQ(forced.out.find("Suggestions"), std::string::npos);
    // The backup of brantiq.yaml has to sit beside its original in the root, not in the test
    // directory with that of env.yaml.
    ASSERT_EQ(p.backups(p.root).size(), 1u);
    EXPECT_EQ(p.dir.read(p.backups(p.root)[0]), "mine: 1\n");
}

// Backup names carry a stamp with a resolution of one second, so two runs can want the same name.
// The later one must take a numbered suffix and leave the earlier backup as it was.
TEST(ApiUpgrade, BackupsOfOneSecondNeverReplaceEachOther) {
    struct Case {
        std::string name;
        std::vector<std::string> earlier_suffixes;  // backups already holding this second's names
        // What follows the stamp in the name this run picks: with "" and "-2" taken it is "-3".
        std::string new_suffix;
    };
    const std::vector<Case> cases = {
        {"first backup of the second", {}, ""},
        {"second backup of the second", {""}, "-2"},
        {"third backup of the second", {"", "-2"}, "-3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Project p;
        p.dir.write("api_tests/conftest.py", "# the user's second edit\n");
        // Earlier backups under every stamp the run can take.
        const auto now = clock::now();
        std::set<std::string> earlier;
        // The second in which the run takes its stamp is not known beforehand, so the names for
        // this second and the next 59 are all occupied. A run that stamped later than that would
        // find a free name, get no suffix and fail the "-2" and "-3" cases.
        for (int second = 0; second < 60; ++second) {
            const std::string stamp = clock::format_local(now + std::chrono::seconds(second), "%Y%m%d-%H%M%S");
            for (const std::string& suffix : c.earlier_suffixes) {
                const std::string name = "conftest.py.bak." + stamp + suffix;
                // Each file holds its own name, so a backup that was overwritten or swapped with
                // another shows up when it is read back.
                p.dir.write("api_tests/" + name, "# earlier edit " + name + "\n");
                earlier.insert(name);
            }
        }
        auto result = run_vxl({"api", "upgrade"}, p.root);
        ASSERT_EQ(result.exit_code, 0) << result.err;
        std::vector<std::string> added;
        for (const std::string& name : p.backups(p.tests)) {
            // Sorts the listing after the run into backups laid above, which must be untouched,
            // and names the run itself added.
            if (earlier.count(name) != 0) {
                EXPECT_EQ(p.dir.read("api_tests/" + name), "# earlier edit " + name + "\n");
            } else {
                added.push_back(name);
            }
        }
        // With no earlier backups this still expects one new file; none would mean that the edit
        // was lost.
        ASSERT_EQ(added.size(), 1u);
        EXPECT_TRUE(regex::Regex(R"(conftest\.py\.bak\.\d{8}-\d{6})" + c.new_suffix).fullmatches(added[0])) << added[0];
        EXPECT_EQ(p.dir.read("api_tests/" + added[0]), "# the user's second edit\n");
    }
}

TEST(ApiUpgrade, BackupAndRefreshedFileKeepTheOriginalsMode) {
    // With a usual umask of 022 a newly created file gets 0644, so 0600 and 0755 pass only if the
    // mode is really carried over.
    for (const fs::perms mode : {fs::perms(0644), fs::perms(0600), fs::perms(0755)}) {
        SCOPED_TRACE(static_cast<int>(mode));
        Project p;
        p.dir.write("api_tests/conftest.py", "# old runtime\n");
        p.dir.write("api_tests/env.yaml", "base_url: http://mine\n");
        fs::permissions(p.tests / "conftest.py", mode);
        fs::permissions(p.tests / "env.yaml", mode);
        // --force-env brings env.yaml into the run, so the mode is checked for a config file as
        // well as for a runtime file.
        auto result = run_vxl({"api", "upgrade", "--force-env"}, p.root);
        ASSERT_EQ(result.exit_code, 0) << result.err;
        const auto backups = p.backups(p.tests);
        ASSERT_EQ(backups.size(), 2u);
        // Two backups and the two refreshed files: all four must have the mode set above.
        for (const std::string& name : {backups[0], backups[1], std::string("conftest.py"), std::string("env.yaml")}) {
            SCOPED_TRACE(name);
            // The mask covers set-user-ID, set-group-ID and sticky bits besides the usual nine, so
            // an extra bit fails the comparison too.
            EXPECT_EQ(fs::status(p.tests / name).permissions() & fs::perms::mask, mode);
        }
    }
}

TEST(ApiUpgrade, MissingFilesAndMissingTestDirectory) {
    Project p;
    fs::remove(p.tests / "pytest.ini");
    fs::remove(p.root / "brantiq.yaml");
    auto result = run_vxl({"api", "upgrade", "--force-env"}, p.root);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    // Searched for anywhere in the output, because other sections of the report may stand before
    // it. Missing files are only reported, and the exit code stays 0.
    EXPECT_NE(result.out.find(fmt::format("missing 2 file(s) — run `brantiq init` to scaffold:\n  ? {}/pytest.ini\n"
                                          "  ? {}/brantiq.yaml\n",
                                          p.tests.string(), p.root.string())),
              std::string::npos)
        << result.out;
    // The upgrade does not bring a deleted file back; the report points to `init` for that.
    EXPECT_FALSE(fs::exists(p.tests / "pytest.ini"));

    // The relative --dir is resolved against the directory of the run, as the absolute path in the
    // message shows. The error goes to standard output with exit code 2, and standard error stays
    // empty.
    auto absent = run_vxl({"api", "upgrade", "--dir", "nowhere"}, p.root);
    EXPECT_EQ(absent.exit_code, 2);
    EXPECT_EQ(absent.out, fmt::format("error: {}/nowhere not found; run `brantiq init` first.\n", p.root.string()));
    EXPECT_EQ(absent.err, "");
}

TEST(ApiUpgrade, EnvSuggestions) {
    struct Case {
        std::string name;
        std::string env;
        std::string tail;  // what follows the skipped block
    };
    // One project serves all cases: each writes env.yaml afresh, and without --force-env the
    // command leaves that file alone.
    Project p;
    const std::string env_path = (p.tests / "env.yaml").string();
    // Advice is due unless `record` is a mapping with `enabled: true`, so a blank file, a missing
    // key and a scalar `record` all draw it. Text that cannot be parsed gives a note instead, and
    // the exit code is still 0.
    const std::vector<Case> cases = {
        {"recording on", "record: {enabled: true}\n", ""},
        {"blank", "", "\nSuggestions (manual edits — we won't touch env.yaml ourselves):\n  • " + env_path + std::string(SUGGESTION)},
        {"no record", "base_url: x\n", "\nSuggestions (manual edits — we won't touch env.yaml ourselves):\n  • " + env_path + std::string(SUGGESTION)},
        {"off", "record:\n  enabled: false\n", "\nSuggestions (manual edits — we won't touch env.yaml ourselves):\n  • " + env_path + std::string(SUGGESTION)},
        {"record not a mapping", "record: yes\n", "\nSuggestions (manual edits — we won't touch env.yaml ourselves):\n  • " + env_path + std::string(SUGGESTION)},
        {"corrupt", "record: [unclosed\n", "\n(could not parse " + env_path + " for suggestions; skipping)\n"},
        {"not UTF-8", "record: \xff\xfe\n", "\n(could not parse " + env_path + " for suggestions; skipping)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        p.dir.write("api_tests/env.yaml", c.env);
        auto result = run_vxl({"api", "upgrade"}, p.root);
        ASSERT_EQ(result.exit_code, 0) << result.err;
        // The brantiq.yaml line is the last of the skipped block, so whatever follows it is the
        // advice alone.
        const std::string skipped_end = "brantiq.yaml  [user config (preserve customizations)]\n";
        const auto at = result.out.find(skipped_end);
        ASSERT_NE(at, std::string::npos) << result.out;
        EXPECT_EQ(result.out.substr(at + skipped_end.size()), c.tail);
        // Whatever the advice, the file keeps its exact bytes, even when it is not valid UTF-8.
        EXPECT_EQ(p.dir.read("api_tests/env.yaml"), c.env);
    }
}

}  // namespace
}  // namespace vexlorin::testing
