/*
 * Checks the setup that copies a UI test template and a skills folder into a project without
 * replacing what is already there. Results are compared as pairs of created and skipped file
 * counts, so a change to the fixture's files changes the expected numbers. Other tests cover the
 * copy helper, the search order for the skills folder, the install commands and the data files
 * themselves. DataFixture points the data lookup at a temporary folder; the last test clears that
 * variable.
 */
#include "ui/ui_bootstrap.hpp"

#include "core/errors.hpp"
#include "support/saved_env.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>

namespace vexlorin::ui_bootstrap {
namespace {

namespace fs = std::filesystem;
using testing::SavedEnv;
using testing::TempDir;

// Data files of our own: UI assets with a small template and a skills folder.
struct DataFixture {
    // Members are initialized in order and before the constructor body, so both guards exist
    // before the variables change. Destruction runs the other way round: the temporary folders go
    // first.
    SavedEnv saved_data{"VEXLORIN_DATA_DIR"};
    SavedEnv saved_skills{"PELLORY_SKILLS_DIR"};
    TempDir data;
    TempDir project;
    // Writes three template files and two skill files, the five that the counts below rely on. The
    // empty folder adds none.
    DataFixture() {
        data.write("ui/webui_tests/conftest.py", "# conftest\n");
        data.write("ui/webui_tests/tests/.gitkeep", "");
        data.write("ui/webui_tests/specs/README.md", "specs\n");
        fs::create_directories(data.path() / "ui/webui_tests/empty");
        data.write("skills/vexlorin-ui-gen/SKILL.md", "gen\n");
        data.write("skills/vexlorin-intent/SKILL.md", "intent\n");
        settings::set_env("VEXLORIN_DATA_DIR", data.path().string());
        // A value left over from the caller's environment could otherwise redirect the skills
        // lookup away from this fixture.
        settings::unset_env("PELLORY_SKILLS_DIR");
    }
};

TEST(UiBootstrap, CopiesTemplateAndSkillsOnceAndNeverOverwrites) {
    DataFixture f;
    // Neither new nor project exists yet, so the setup has to create the root as well.
    const fs::path root = f.project.path() / "new/project";
    const InitResult first = ui_bootstrap(root);
    EXPECT_EQ(first.copies, (CopyResult{5, 0}));
    // Compared in canonical form, because the temporary folder may itself be reached through a
    // link.
    EXPECT_EQ(first.skills_source, fs::weakly_canonical(f.data.path() / "skills"));
    EXPECT_EQ(f.project.read("new/project/webui_tests/conftest.py"), "# conftest\n");
    EXPECT_EQ(f.project.read("new/project/.claude/skills/vexlorin-intent/SKILL.md"), "intent\n");
    EXPECT_TRUE(fs::exists(root / "webui_tests/tests/.gitkeep"));
    // Folders are made for the files in them, so an empty one is not copied.
    EXPECT_FALSE(fs::exists(root / "webui_tests/empty"));

    // The edit makes an overwrite visible: the second run must skip all five files and leave this
    // text.
    f.project.write("new/project/webui_tests/conftest.py", "# edited\n");
    const InitResult second = ui_bootstrap(root);
    EXPECT_EQ(second.created(), 0);
    EXPECT_EQ(second.skipped(), 5);
    EXPECT_EQ(f.project.read("new/project/webui_tests/conftest.py"), "# edited\n");

    // Whatever is missing is added again.
    fs::remove(root / ".claude/skills/vexlorin-ui-gen/SKILL.md");
    EXPECT_EQ(ui_bootstrap(root).copies, (CopyResult{1, 4}));
}

TEST(UiBootstrap, FilesAndLinksWhereFoldersGoAreErrorsAndNeverWrittenThrough) {
    struct Row {
        std::string name;
        // Prepares the obstacle before the setup runs. The second folder lies outside the project
        // and serves as the target of links.
        std::function<void(const fs::path& root, const fs::path& outside)> lay;
        std::string in_the_way;  // below the root; empty: no error
        std::string reason;
        CopyResult copies;  // without an error
    };
    const std::string link_reason = "it is a symbolic link, and nothing is written through links";
    // Obstacles in place of a folder must fail with the exact path. A dangling link in place of a
    // file is no error: it counts as the one skipped file and the other four are created.
    const std::vector<Row> table = {
        {"webui_tests is a file",
         [](const fs::path& root, const fs::path&) { std::ofstream(root / "webui_tests") << "x"; }, "webui_tests",
         "Not a directory", {}},
        {"webui_tests links to an empty folder",
         [](const fs::path& root, const fs::path& outside) { fs::create_directory_symlink(outside, root / "webui_tests"); },
         "webui_tests", link_reason, {}},
        {".claude/skills links elsewhere: nothing is copied at all",
         [](const fs::path& root, const fs::path& outside) {
             // The parent is a real folder, so the link itself sits exactly at .claude/skills.
             fs::create_directories(root / ".claude");
             fs::create_directory_symlink(outside, root / ".claude/skills");
         },
         ".claude/skills", link_reason, {}},
        {"a folder deeper down is a file",
         [](const fs::path& root, const fs::path&) {
             fs::create_directories(root / "webui_tests");
             std::ofstream(root / "webui_tests/specs") << "x";
         },
         "webui_tests/specs", "Not a directory", {}},
        {"a dangling link where a file goes is left alone",
         [](const fs::path& root, const fs::path& outside) {
             fs::create_directories(root / "webui_tests");
             fs::create_symlink(outside / "gone.py", root / "webui_tests/conftest.py");
         },
         "", "", CopyResult{4, 1}},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        DataFixture f;
        TempDir outside;
        // The expected messages are built from this path, so it is made canonical first to match
        // the form in which errors name it.
        const fs::path root = fs::weakly_canonical(f.project.path());
        row.lay(root, outside.path());
        if (row.in_the_way.empty()) {
            EXPECT_EQ(ui_bootstrap(root).copies, row.copies);
            // is_symlink looks at the link itself; exists would follow it and report the missing
            // target.
            EXPECT_TRUE(fs::is_symlink(root / "webui_tests/conftest.py"));
        } else {
            try {
                ui_bootstrap(root);
                ADD_FAILURE() << "no error";
            } catch (const FileError& error) {
                EXPECT_EQ(std::string(error.what()),
                          fmt::format("cannot create directory {}: {}", (root / row.in_the_way).string(), row.reason));
            }
            // For the top-level folders the obstacle must be found before anything is copied. The
            // row with the obstacle deeper down is left out, so partial copies are not ruled out
            // there.
            if (row.in_the_way != "webui_tests/specs") {
                EXPECT_FALSE(fs::exists(root / ".claude/skills/vexlorin-intent")) << "checked before any copy";
                EXPECT_FALSE(fs::exists(root / "webui_tests/conftest.py"));
            }
        }
        // Covers the dangling link too: opening it for writing would have created gone.py in this
        // folder.
        EXPECT_TRUE(fs::is_empty(outside.path())) << "nothing is written through a link";
    }
}

TEST(CopyTreeNoOverwrite, FilesDirectoriesAndMetadata) {
    TempDir dir;
    const auto source = dir.write("src/run.sh", "#!/bin/sh\n");
    // Mode 0740, which a newly created file would not normally get, so a match shows that the
    // permissions were carried over.
    fs::permissions(source, fs::perms::owner_all | fs::perms::group_read);
    // Two days back, so a copy stamped with the current time cannot match.
    const auto stamp = fs::file_time_type::clock::now() - std::chrono::hours(48);
    fs::last_write_time(source, stamp);

    // The parent folders out and deep do not exist and are created on the way.
    EXPECT_EQ(copy_tree_no_overwrite(source, dir.path() / "out/deep/run.sh"), (CopyResult{1, 0}));
    const fs::path copied = dir.path() / "out/deep/run.sh";
    EXPECT_EQ(fs::status(copied).permissions(), fs::perms::owner_all | fs::perms::group_read);
    EXPECT_EQ(fs::last_write_time(copied), stamp);
    EXPECT_EQ(copy_tree_no_overwrite(source, copied), (CopyResult{0, 1}));

    // A file onto a directory is one skipped file; a source that is neither copies nothing.
    fs::create_directories(dir.path() / "taken");
    EXPECT_EQ(copy_tree_no_overwrite(source, dir.path() / "taken"), (CopyResult{0, 1}));
    EXPECT_EQ(copy_tree_no_overwrite(dir.path() / "missing", dir.path() / "x"), (CopyResult{}));
    EXPECT_FALSE(fs::exists(dir.path() / "x"));

    dir.write("tree/.hidden", "h");
    dir.write("tree/a/b.txt", "b");
    // Counts files, not folders: .hidden and a/b.txt make two.
    EXPECT_EQ(copy_tree_no_overwrite(dir.path() / "tree", dir.path() / "copy"), (CopyResult{2, 0}));
    EXPECT_EQ(dir.read("copy/.hidden"), "h");
    // Sums add up field by field: 2 + 3 created, 1 + 0 skipped.
    EXPECT_EQ((CopyResult{2, 1} + CopyResult{3, 0}), (CopyResult{5, 1}));
}

// Each step sets up one more source and checks which one wins. An explicit path that is missing or
// a file does not fail; the search goes on to the environment and then to the data folder.
TEST(ResolveSkillsDir, ExplicitThenEnvironmentThenShippedData) {
    DataFixture f;
    SavedEnv saved_home("HOME");
    TempDir elsewhere;
    elsewhere.write("mine/vexlorin-x/SKILL.md", "x");
    const fs::path shipped = fs::weakly_canonical(f.data.path() / "skills");
    const fs::path mine = fs::weakly_canonical(elsewhere.path() / "mine");

    EXPECT_EQ(resolve_skills_dir(elsewhere.path() / "mine"), mine);
    EXPECT_EQ(resolve_skills_dir(elsewhere.path() / "missing"), shipped);
    EXPECT_EQ(resolve_skills_dir(elsewhere.path() / "mine/vexlorin-x/SKILL.md"), shipped);  // a file is passed over
    // An empty variable counts as unset.
    settings::set_env("PELLORY_SKILLS_DIR", "");
    EXPECT_EQ(resolve_skills_dir(), shipped);
    // HOME is redirected so that the tilde leads to the folder holding mine.
    settings::set_env("HOME", elsewhere.path().string());
    settings::set_env("PELLORY_SKILLS_DIR", "~/mine");
    EXPECT_EQ(resolve_skills_dir(elsewhere.path() / "missing"), mine);
    // With the variable gone, the result below can come only from the argument, so the tilde is
    // expanded there as well.
    settings::unset_env("PELLORY_SKILLS_DIR");
    EXPECT_EQ(resolve_skills_dir(fs::path("~/mine")), mine);
}

TEST(AddonSetupCommands, OneLinePerSkillInOrder) {
    EXPECT_EQ(addon_setup_commands(),
              (std::vector<std::string>{"qorvex skill add vexlorin-ui-gen@0.0.1", "qorvex skill add vexlorin-intent@0.0.1",
                                        "qorvex skill add vexlorin-ui-batch@0.0.1", "qorvex skill add vexlorin-ui-repair@0.0.1",
                                        "qorvex skill add vexlorin-ui-pipeline@0.0.1"}));
    // Without an argument the version is 0.0.1; a given one replaces it.
    EXPECT_EQ(addon_setup_commands("1.2.0").back(), "qorvex skill add vexlorin-ui-pipeline@1.2.0");
}

TEST(ShippedData, TemplateAndEverySkillArePresent) {
    SavedEnv saved("VEXLORIN_DATA_DIR");
    // With no override, the lookup has to find the real data files, so this test depends on where
    // they lie at run time.
    settings::unset_env("VEXLORIN_DATA_DIR");
    const fs::path assets = asset_dir();
    EXPECT_TRUE(fs::is_regular_file(assets / "webui_tests/conftest.py"));
    EXPECT_TRUE(fs::is_regular_file(assets / "webui_tests/pytest.ini"));
    const auto skills = settings::find_data_file("skills");
    // Must stop the test, as the loop dereferences the optional.
    ASSERT_TRUE(skills.has_value());
    // Runs over the list in the code, so a name added there without its SKILL.md fails here.
    for (std::string_view name : SKILL_NAMES) {
        EXPECT_TRUE(fs::is_regular_file(*skills / name / "SKILL.md")) << name;
    }
}

}  // namespace
}  // namespace vexlorin::ui_bootstrap
