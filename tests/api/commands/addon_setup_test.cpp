/*
 * Exercises the skills installer at two levels. Fixture tests call install_skills directly with a
 * context whose home, working and temp folders all sit in one temporary directory, then compare
 * the status, the captured streams and the files on disk. The ApiSkills tests go through run_vxl,
 * so argument parsing, environment variables and exit codes are covered too. Archives are built on
 * the spot with libzip, and many tests end by checking that the temp folder is empty again.
 * Expected messages are mostly compared in full, so a change of wording in the installer has to be
 * repeated here.
 */
#include "api/commands/addon_setup.hpp"

#include "command_run.hpp"
#include "core/files.hpp"
#include "support/trace_archives.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <sstream>

namespace vexlorin::testing {
namespace {

namespace fs = std::filesystem;
using addon_setup::SkillsContext;
using addon_setup::SkillsOptions;

// Closes the report of a successful install, even one that skipped every skill. A --list run
// prints its report without it.
constexpr std::string_view HINT = "\nClaude Code 和 opencode 都会从该目录读取 skills；新开会话后 /vexlorin-* 即可用。\n";

struct Member {
    std::string name;
    std::string content;
    // When set, content holds the link target instead of file data.
    bool is_symlink = false;
};

// Writes a zip archive; symlink members carry their target as content.
void make_zip(const fs::path& path, const std::vector<Member>& members) {
    // ZIP_TRUNCATE lets a test reuse one path: a second call replaces the earlier archive instead
    // of adding to it. A failed ASSERT in here only leaves this helper, so the calling test
    // carries on and fails later on its own checks.
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    ASSERT_NE(archive, nullptr);
    for (const auto& member : members) {
        // A trailing slash marks a folder entry; its content is ignored.
        if (member.name.ends_with("/")) {
            zip_dir_add(archive, member.name.c_str(), ZIP_FL_ENC_UTF_8);
            continue;
        }
        // The final 0 tells libzip not to free the buffer. libzip keeps only the pointer and reads
        // the bytes during zip_close, so the members must stay alive and unchanged until then; the
        // reference parameter ensures that.
        zip_source_t* source = zip_source_buffer(archive, member.content.data(), member.content.size(), 0);
        const zip_int64_t index = zip_file_add(archive, member.name.c_str(), source, ZIP_FL_ENC_UTF_8);
        ASSERT_GE(index, 0) << member.name;
        // Zip keeps the Unix mode in the upper 16 bits of the external attributes. S_IFLNK | 0777
        // is 0xA1FF, stored as 0xA1FF0000; without it the entry would be a plain file containing
        // the target's path.
        if (member.is_symlink) {
            zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                             static_cast<zip_uint32_t>(S_IFLNK | 0777) << 16);
        }
    }
    ASSERT_EQ(zip_close(archive), 0);
}

// A skill folder `name` with SKILL.md under `root`.
void skill(const TempDir& dir, const std::string& root, const std::string& name, const std::string& body = "# s\n") {
    dir.write(root + "/" + name + "/SKILL.md", body);
}

// Each test gets its own directory tree, and every install call leaves its output in out_ and err_
// for the checks that follow.
class SkillsInstall : public ::testing::Test {
protected:
    // Builds a fresh value with no repository and no environment setting, so a test switches on
    // just the sources it wants and cannot affect a later call.
    SkillsContext context() const {
        return {.repo_skills_root = std::nullopt,
                .skills_dir_env = std::nullopt,
                .home = dir_.path() / "home",
                .cwd = dir_.path() / "work",
                .temp_root = dir_.path() / "tmp"};
    }
    // The temp folder has to exist beforehand, since fs::is_empty throws on a missing path.
    void SetUp() override {
        for (const char* sub : {"home", "work", "tmp"}) fs::create_directories(dir_.path() / sub);
    }
    int install(const SkillsOptions& options, const SkillsContext& ctx) {
        // Clearing both streams first makes the later checks see the latest run alone, even when a
        // test installs several times.
        out_.str("");
        err_.str("");
        return addon_setup::install_skills(options, ctx, out_, err_);
    }
    int install(const SkillsOptions& options) { return install(options, context()); }
    bool temp_is_empty() const { return fs::is_empty(dir_.path() / "tmp"); }
    // Despite its name it also builds source paths; without an argument it gives the usual install
    // folder, t.
    std::string target(const std::string& sub = "t") const { return (dir_.path() / sub).string(); }

    TempDir dir_;
    std::ostringstream out_;
    std::ostringstream err_;
};

TEST_F(SkillsInstall, SourceSelection) {
    skill(dir_, "env-pack", "vexlorin-env");
    skill(dir_, "opt-pack", "vexlorin-opt");
    skill(dir_, "repo", "vexlorin-repo");
    skill(dir_, "work/vexlorin-skills-1.9.0.zip.d", "vexlorin-nine");  // a folder, not an archive
    // Versions 1.9.0 and 1.10.0 are chosen because text order and version order disagree: as text
    // "1.9.0" sorts last, yet 1.10.0 is the newer one and must be picked.
    make_zip(dir_.path() / "work" / "vexlorin-skills-1.9.0.zip", {{"vexlorin-nine/SKILL.md", "9"}});
    make_zip(dir_.path() / "work" / "vexlorin-skills-1.10.0.zip", {{"vexlorin-ten/SKILL.md", "10"}});
    struct Case {
        std::string name;
        std::optional<std::string> source;
        std::optional<std::string> env;
        bool has_repo;
        std::string first_line;
        std::string installed;
    };
    // The rows walk down the order of precedence: option, environment, checkout, then archives in
    // the working folder. An empty string counts as not given, both for the option (row two) and
    // for the environment value (row three). Only the archive row expects a notice ahead of the
    // install report, because that source was found rather than named.
    const std::vector<Case> cases = {
        {"option wins", target("opt-pack"), target("env-pack"), true, "installed 1", "vexlorin-opt"},
        {"empty option falls back", "", target("env-pack"), true, "installed 1", "vexlorin-env"},
        {"checkout before archives", std::nullopt, "", true, "installed 1", "vexlorin-repo"},
        {"newest archive by version", std::nullopt, std::nullopt, false,
         "using skills archive in current directory: vexlorin-skills-1.10.0.zip", "vexlorin-ten"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the target keeps a skill installed by one row from satisfying the checks of the
        // next.
        fs::remove_all(target());
        auto ctx = context();
        ctx.skills_dir_env = c.env;
        if (c.has_repo) ctx.repo_skills_root = dir_.path() / "repo";
        ASSERT_EQ(install({.source = c.source, .dir = target()}, ctx), 0) << err_.str();
        EXPECT_TRUE(out_.str().starts_with(c.first_line)) << out_.str();
        EXPECT_TRUE(fs::is_regular_file(fs::path(target()) / c.installed / "SKILL.md"));
        EXPECT_TRUE(temp_is_empty());
    }

    // With both archives gone, the folder whose name merely contains .zip is still there and must
    // not be taken as a source. The run then fails before creating its target and writes to the
    // error stream alone.
    fs::remove(dir_.path() / "work" / "vexlorin-skills-1.9.0.zip");
    fs::remove(dir_.path() / "work" / "vexlorin-skills-1.10.0.zip");
    EXPECT_EQ(install({.dir = target("none")}), 1);
    EXPECT_EQ(err_.str(), "vexlorin skills are distributed separately and are not included in the wheel. Put "
                          "vexlorin-skills-<version>.zip in the current directory, pass --source <zip|directory>, or "
                          "set VEXLORIN_SKILLS_DIR.\n");
    EXPECT_EQ(out_.str(), "");
    EXPECT_FALSE(fs::exists(target("none")));
}

TEST_F(SkillsInstall, ArchivesAreExtractedInsideTheTemporaryFolderOnly) {
    // The upper-case extension is deliberate: it must be recognised as an archive as well.
    const fs::path zip = dir_.path() / "PACK.ZIP";
    make_zip(zip, {{"vexlorin-a/SKILL.md", "# a\n"},
                   {"vexlorin-a/docs/", ""},
                   {"vexlorin-a/docs/usage.md", "usage\n"},
                   {"../escape.txt", "x"},
                   {"/absolute.txt", "x"},
                   {"C:\\drive.txt", "x"},
                   {"vexlorin-a/../../up.txt", "x"},
                   {"vexlorin-a/passwd", "/etc/passwd", true}});
    ASSERT_EQ(install({.source = zip.string(), .dir = target()}), 0) << err_.str();
    EXPECT_EQ(out_.str(), fmt::format("installed 1 skill(s) into {}:\n  + vexlorin-a\n{}", target(), HINT));
    const fs::path installed = fs::path(target()) / "vexlorin-a";
    EXPECT_EQ(files::read_text_file(installed / "docs" / "usage.md"), "usage\n");
    // symlink_status looks at the entry itself, so the check fails for a link as well as for a
    // file holding the link's text.
    EXPECT_FALSE(fs::exists(fs::symlink_status(installed / "passwd")));
    // These are the places where the names would land if their leading parts were honoured: the
    // temp folder, one level above the extraction folder, and the directory above that.
    for (const char* name : {"escape.txt", "absolute.txt", "drive.txt", "up.txt"}) {
        EXPECT_FALSE(fs::exists(dir_.path() / name)) << name;
        EXPECT_FALSE(fs::exists(dir_.path() / "tmp" / name)) << name;
    }
    EXPECT_TRUE(temp_is_empty());

    // Dot-dot parts are dropped, not resolved: "../a/./b/../c" gives a/b/c, whereas normal
    // resolution would give ../a/c. Drive letters and leading slashes go the same way, and a name
    // with nothing left yields an empty path.
    EXPECT_EQ(addon_setup::_safe_member_path("../a/./b/../c"), fs::path("a/b/c"));
    EXPECT_EQ(addon_setup::_safe_member_path("D:\\x\\y"), fs::path("x/y"));
    EXPECT_EQ(addon_setup::_safe_member_path("/.."), fs::path());
}

TEST_F(SkillsInstall, ArchiveLayouts) {
    struct Case {
        std::string name;
        std::vector<Member> members;
        int status;
    };
    // A single wrapping folder is looked into even with loose files beside it. With two candidate
    // folders neither is chosen, so the search finds no skills at the top level and the install
    // fails.
    const std::vector<Case> cases = {
        {"one wrapping folder beside loose files",
         {{"pack/vexlorin-a/SKILL.md", "a"}, {"README.txt", "r"}}, 0},
        {"two folders of skills", {{"p1/vexlorin-a/SKILL.md", "a"}, {"p2/vexlorin-b/SKILL.md", "b"}}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path zip = dir_.path() / "skills.zip";
        make_zip(zip, c.members);
        EXPECT_EQ(install({.source = zip.string(), .dir = target()}), c.status);
        if (c.status == 1) {
            // Only the beginning is compared, because the rest of the extraction folder's name is
            // not known to the test.
            const std::string prefix = "no vexlorin skills found in source directory: " +
                                       (dir_.path() / "tmp" / "vexlorin-skills-").string();
            EXPECT_TRUE(err_.str().starts_with(prefix)) << err_.str();
        }
        // Holds for the failing layout too: the extraction folder is removed on both outcomes.
        EXPECT_TRUE(temp_is_empty());
    }
}

TEST_F(SkillsInstall, DiscoveryTargetsListAndForce) {
    // Created in the order b, a so that the sorted listing below proves something. The other
    // entries each break one rule: the prefix is case-sensitive, it must be vexlorin-, and
    // SKILL.md must be present and be a regular file.
    skill(dir_, "src", "vexlorin-b");
    skill(dir_, "src", "vexlorin-a");
    skill(dir_, "src", "Vexlorin-y");
    skill(dir_, "src", "brantiq-z");
    dir_.write("src/vexlorin-x/notes.md", "no SKILL.md\n");
    dir_.write("src/vexlorin-d/SKILL.md/inner", "SKILL.md is a folder\n");
    const std::string src = target("src");

    // List wins over force and prune: the run only reports, and not even the target's parent
    // folder is created.
    EXPECT_EQ(install({.source = src, .force = true, .prune = true, .list = true}), 0);
    EXPECT_EQ(out_.str(), fmt::format("would install 2 skill(s) into {}:\n  - vexlorin-a\n  - vexlorin-b\n",
                                      (dir_.path() / "home" / ".claude" / "skills").string()));
    EXPECT_FALSE(fs::exists(dir_.path() / "home" / ".claude"));

    struct Target {
        SkillsOptions options;
        fs::path expected;
    };
    // An explicit folder beats project, project beats global, and the home folder is the default.
    // The rows have distinct targets, so each one installs both skills afresh; the last fills the
    // home folder that the repeat runs below depend on.
    const std::vector<Target> targets = {
        {{.source = src, .global_ = true, .project = true}, dir_.path() / "work" / ".claude" / "skills"},
        {{.source = src, .project = true, .dir = target("d")}, dir_.path() / "d"},
        {{.source = src}, dir_.path() / "home" / ".claude" / "skills"},
    };
    for (const auto& t : targets) {
        ASSERT_EQ(install(t.options), 0) << err_.str();
        EXPECT_TRUE(out_.str().starts_with(fmt::format("installed 2 skill(s) into {}:\n", t.expected.string())))
            << out_.str();
    }

    // A second run skips; --force replaces the whole folder.
    const fs::path home_skills = dir_.path() / "home" / ".claude" / "skills";
    // A file absent from the source shows the difference between merging and replacing: it would
    // survive a copy over the old folder, but not a forced install.
    dir_.write("home/.claude/skills/vexlorin-a/stale.md", "old\n");
    ASSERT_EQ(install({.source = src}), 0);
    EXPECT_EQ(out_.str(), fmt::format("installed 0 skill(s) into {}:\nskipped 2 existing skill(s) (pass --force to "
                                      "overwrite):\n  - vexlorin-a\n  - vexlorin-b\n{}",
                                      home_skills.string(), HINT));
    ASSERT_EQ(install({.source = src, .force = true}), 0);
    EXPECT_FALSE(fs::exists(home_skills / "vexlorin-a" / "stale.md"));
    EXPECT_TRUE(fs::exists(home_skills / "vexlorin-a" / "SKILL.md"));
}

TEST_F(SkillsInstall, PruneRemovesOnlyFoldersAnEarlierInstallRecorded) {
    skill(dir_, "v1", "vexlorin-a");
    skill(dir_, "v1", "vexlorin-old");
    skill(dir_, "v2", "vexlorin-a");
    ASSERT_EQ(install({.source = target("v1"), .dir = target()}), 0);
    // Added after the first install, so no manifest lists them. Some carry the vexlorin- prefix,
    // which shows that a matching name alone is not enough to be pruned.
    for (const char* own : {"vexlorin-mine", "pellory_notes", "brantiq-old", "pelloryx"}) skill(dir_, "t", own);
    dir_.write("t/vexlorin-notes.txt", "a file\n");

    // The second source lacks vexlorin-old, which the first install recorded, so that folder goes.
    // vexlorin-a is skipped rather than copied, yet stays because the source still offers it.
    ASSERT_EQ(install({.source = target("v2"), .dir = target(), .prune = true}), 0) << err_.str();
    EXPECT_EQ(out_.str(), fmt::format("installed 0 skill(s) into {}:\nskipped 1 existing skill(s) (pass --force to "
                                      "overwrite):\n  - vexlorin-a\npruned 1 stale skill(s):\n  x vexlorin-old\n{}",
                                      target(), HINT));
    for (const char* kept : {"vexlorin-a", "vexlorin-mine", "pellory_notes", "brantiq-old", "pelloryx",
                             "vexlorin-notes.txt"}) {
        EXPECT_TRUE(fs::exists(fs::path(target()) / kept)) << kept;
    }
    EXPECT_FALSE(fs::exists(fs::path(target()) / "vexlorin-old"));

    // A manifest naming paths outside the target is not followed.
    skill(dir_, "victim", "vexlorin-victim");
    // Seen from t, the entries resolve to a folder beside the target, the target's parent and the
    // target itself. Following any of them would delete far more than one skill.
    dir_.write("t/.vexlorin-skills.json", R"({"installed": ["../victim/vexlorin-victim", "..", "vexlorin-mine/.."]})");
    ASSERT_EQ(install({.source = target("v2"), .dir = target(), .prune = true}), 0);
    EXPECT_TRUE(fs::exists(dir_.path() / "victim" / "vexlorin-victim" / "SKILL.md"));
    EXPECT_TRUE(fs::exists(fs::path(target()) / "vexlorin-mine"));
}

TEST_F(SkillsInstall, CopiesSkipLinksLeavingTheSkill) {
    skill(dir_, "src", "vexlorin-a");
    dir_.write("src/vexlorin-a/ref/guide.md", "guide\n");
    dir_.write("outside-secret.txt", "secret\n");
    const fs::path a = dir_.path() / "src" / "vexlorin-a";
    // Four kinds of link: a file within the skill, a file outside it, a folder outside it, and a
    // link from ref back to the skill's own root. The last stays inside, but following it would
    // copy the skill into itself without end.
    fs::create_symlink("ref/guide.md", a / "guide-link.md");
    fs::create_symlink(dir_.path() / "outside-secret.txt", a / "secret.txt");
    fs::create_symlink(dir_.path(), a / "everything");
    fs::create_symlink("..", a / "ref" / "loop");
    ASSERT_EQ(install({.source = target("src"), .dir = target()}), 0) << err_.str();
    const fs::path copy = fs::path(target()) / "vexlorin-a";
    EXPECT_EQ(files::read_text_file(copy / "guide-link.md"), "guide\n");
    // The link arrives as a regular file with the target's text, so the copy does not depend on
    // the source staying in place.
    EXPECT_FALSE(fs::is_symlink(copy / "guide-link.md"));
    EXPECT_FALSE(fs::exists(copy / "secret.txt"));
    EXPECT_FALSE(fs::exists(copy / "everything"));
    EXPECT_EQ(files::read_text_file(copy / "ref" / "guide.md"), "guide\n");
    EXPECT_FALSE(fs::exists(copy / "ref" / "loop"));
}

TEST(ApiSkills, CommandLineStopsAndErrors) {
    TempDir dir;
    // Messages contain full paths, so the root is resolved first; otherwise a temp directory
    // reached through a symlink could make the comparisons fail.
    const fs::path root = fs::canonical(dir.path());
    dir.write("pack.tar", "tar");
    dir.write("fake.zip", "not a zip archive\n");
    dir.write("a-file", "x");
    dir.write("src/vexlorin-a/SKILL.md", "# a\n");
    fs::create_directories(root / "tmp");
    const std::map<std::string, std::optional<std::string>> env = {
        {"HOME", (root / "home").string()}, {"TMPDIR", (root / "tmp").string()}, {"VEXLORIN_SKILLS_DIR", std::nullopt}};
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::string err_start;
    };
    // Relative arguments appear as full paths in the messages. A file that exists but lacks the
    // zip ending is reported just like a missing one, while fake.zip passes the name check and
    // fails on opening. Rows ending in a colon leave the system's own reason uncompared. The /proc
    // target cannot be created even by root, so that row does not depend on who runs the tests.
    const std::vector<Case> cases = {
        {"missing source", {"--source", "nowhere"}, "skills source not found: " + (root / "nowhere").string() + "\n"},
        {"not an archive name", {"--source", "pack.tar"}, "skills source not found: " + (root / "pack.tar").string() + "\n"},
        {"not a zip", {"--source", "fake.zip"}, "Error: cannot open skills archive " + (root / "fake.zip").string() + ": "},
        {"target is a file", {"--source", "src", "--dir", "a-file"},
         "Error: cannot create directory " + (root / "a-file").string() + ": "},
        {"read-only target", {"--source", "src", "--dir", "/proc/vexlorin-skills"},
         "Error: cannot create directory /proc/vexlorin-skills: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"api", "skills"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto result = run_vxl(args, root, env);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_TRUE(result.err.starts_with(c.err_start)) << result.err;
        EXPECT_TRUE(fs::is_empty(root / "tmp"));
    }
    // No failing run may fall back to the home folder, nor replace the file that was given as a
    // target.
    EXPECT_FALSE(fs::exists(root / "home"));
    EXPECT_EQ(dir.read("a-file"), "x");

    auto installed = run_vxl({"api", "skills", "--project", "--source", "src"}, root, env);
    ASSERT_EQ(installed.exit_code, 0) << installed.err;
    EXPECT_EQ(installed.out, fmt::format("installed 1 skill(s) into {}/.claude/skills:\n  + vexlorin-a\n{}",
                                         root.string(), HINT));
}

TEST(ApiSkills, ShippedSkillPacksInstall) {
    TempDir dir;
    // No --source is given and the working folder is empty, so the skills must come from the
    // source tree's own packs.
    auto result = run_vxl({"api", "skills", "--dir", "t"}, dir.path(), {{"HOME", dir.path().string()}, {"VEXLORIN_SKILLS_DIR", std::nullopt}});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const auto skills = addon_setup::_discover(std::filesystem::path(VEXLORIN_SOURCE_DIR) / "data" / "skills");
    // Without this check an empty result would let the loop below pass without testing anything.
    ASSERT_FALSE(skills.empty());
    for (const auto& skill_dir : skills) {
        const std::string text = files::read_text_file(dir.path() / "t" / skill_dir.filename() / "SKILL.md");
        // The name in the front matter must equal the folder name, and the text must mention the
        // vxl command.
        EXPECT_TRUE(text.starts_with("---\nname: " + skill_dir.filename().string() + "\n")) << skill_dir;
        EXPECT_NE(text.find("vxl "), std::string::npos) << skill_dir;
    }
}

// Archive caps: what lies past a cap is left out with a warning naming it; the rest unpacks.
TEST_F(SkillsInstall, ArchiveCapsLeaveTheRestOutWithAWarning) {
    const fs::path zip = dir_.path() / "pack.zip";
    // Holds 1000 bytes, not 1024; the arithmetic of the cases relies on that.
    const std::string kib(1000, 'k');
    // The caps act differently. The 3000-byte member exceeds 2048 and is left out alone, so c.md
    // after it still unpacks. The total cap stops the unpacking: 4 + 1000 = 1004 bytes fit in
    // 1500, c.md would make 2004, and d.md is dropped as well although its single byte would fit.
    // The count cap keeps the first three of four. Whole KiB values are printed as KiB, 1500 as
    // plain bytes.
    const struct {
        const char* name;
        std::vector<Member> members;
        addon_setup::ArchiveCaps caps;
        std::vector<std::string> files;  // under vexlorin-a, sorted
        std::vector<std::string> warnings;
    } cases[] = {
        {"within the caps", {{"vexlorin-a/SKILL.md", "# a\n"}, {"vexlorin-a/b.md", kib}}, {}, {"SKILL.md", "b.md"}, {}},
        {"a member larger than its cap",
         {{"vexlorin-a/SKILL.md", "# a\n"}, {"vexlorin-a/big.md", kib + kib + kib}, {"vexlorin-a/c.md", "c"}},
         {.max_member_bytes = 2048},
         {"SKILL.md", "c.md"},
         {"skills archive " + zip.string() + ": 1 member(s) larger than the cap of 2 KiB left out: vexlorin-a/big.md"}},
        {"more members than the cap",
         {{"vexlorin-a/SKILL.md", "# a\n"}, {"vexlorin-a/b.md", "b"}, {"vexlorin-a/c.md", "c"}, {"vexlorin-a/d.md", "d"}},
         {.max_members = 3},
         {"SKILL.md", "b.md", "c.md"},
         {"skills archive " + zip.string() + " has 4 members, more than the cap of 3: only the first 3 are unpacked"}},
        {"more in total than the cap",
         {{"vexlorin-a/SKILL.md", "# a\n"}, {"vexlorin-a/b.md", kib}, {"vexlorin-a/c.md", kib}, {"vexlorin-a/d.md", "d"}},
         {.max_total_bytes = 1500},
         {"SKILL.md", "b.md"},
         {"skills archive " + zip.string() +
          " holds more than the cap of 1500 bytes in total: vexlorin-a/c.md and the members after it are left out"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make_zip(zip, c.members);
        // A new folder for each case, so files unpacked earlier cannot appear in the listing.
        TempDir into;
        const addon_setup::Extracted extracted = addon_setup::_extract_zip(zip, into.path(), c.caps);
        EXPECT_EQ(extracted.root, into.path());
        EXPECT_EQ(extracted.warnings, c.warnings);
        std::vector<std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(into.path() / "vexlorin-a")) {
            files.push_back(fs::relative(entry.path(), into.path() / "vexlorin-a").string());
        }
        // Directory iteration has no fixed order. Sorting is by byte, which puts SKILL.md ahead of
        // the lower-case names.
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files, c.files);
    }
}

// The real command on hostile archives: a small archive holding a member that inflates past
// its cap, and one of 100,000 members; both finish at once, warn, and install the rest.
TEST(ApiSkills, HostileArchivesAreCappedNotUnpackedWhole) {
    TempDir dir;
    const fs::path root = fs::canonical(dir.path());
    fs::create_directories(root / "tmp");
    const std::map<std::string, std::optional<std::string>> env = {
        {"HOME", (root / "home").string()}, {"TMPDIR", (root / "tmp").string()}, {"VEXLORIN_SKILLS_DIR", std::nullopt}};

    // The blob is 67,108,865 zero bytes, one more than the default member cap of 64 MiB, so it
    // tests the exact edge.
    write_zip_stream(root / "bomb.zip", "vexlorin-a/blob.bin", "", '\0', (std::uint64_t{64} << 20) + 1, "",
                     {{"vexlorin-a/SKILL.md", "# a\n"}});
    // Confirms that the archive stays below 1 MiB, so its size on disk does not reveal how much it
    // holds.
    ASSERT_LT(fs::file_size(root / "bomb.zip"), 1U << 20);
    auto bomb = run_vxl({"api", "skills", "--source", "bomb.zip", "--dir", "t1"}, root, env);
    ASSERT_EQ(bomb.exit_code, 0) << bomb.err;
    EXPECT_EQ(bomb.err, "Warning: skills archive " + (root / "bomb.zip").string() +
                            ": 1 member(s) larger than the cap of 64 MiB left out: vexlorin-a/blob.bin\n");
    EXPECT_TRUE(fs::is_regular_file(root / "t1" / "vexlorin-a" / "SKILL.md"));
    EXPECT_FALSE(fs::exists(root / "t1" / "vexlorin-a" / "blob.bin"));
    EXPECT_TRUE(fs::is_empty(root / "tmp"));

    {
        int code = 0;
        zip_t* archive = zip_open((root / "many.zip").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
        ASSERT_NE(archive, nullptr);
        // All members share this one buffer, which must outlive zip_close because libzip reads it
        // only then.
        static const std::string body = "# s\n";
        for (int i = 0; i < 100000; ++i) {
            // SKILL.md goes first so that it falls within the first 10000 members; without it the
            // folder would not count as a skill.
            const std::string name = i == 0 ? "vexlorin-many/SKILL.md" : fmt::format("vexlorin-many/n/{}.md", i);
            zip_source_t* source = zip_source_buffer(archive, body.data(), body.size(), 0);
            const zip_int64_t index = zip_file_add(archive, name.c_str(), source, 0);
            ASSERT_GE(index, 0);
            // Storing avoids 100,000 pointless compressions of a four-byte body.
            zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
        }
        ASSERT_EQ(zip_close(archive), 0);
    }
    // The clock starts after the archive is built, so only the command itself is timed.
    const auto started = std::chrono::steady_clock::now();
    auto many = run_vxl({"api", "skills", "--source", "many.zip", "--dir", "t2"}, root, env);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_EQ(many.exit_code, 0) << many.err;
    EXPECT_EQ(many.err, "Warning: skills archive " + (root / "many.zip").string() +
                            " has 100000 members, more than the cap of 10000: only the first 10000 are unpacked\n");
    // Of the 10000 members unpacked one is SKILL.md, which leaves n/1.md to n/9999.md.
    EXPECT_EQ(std::distance(fs::directory_iterator(root / "t2" / "vexlorin-many" / "n"), fs::directory_iterator()), 9999);
    EXPECT_LT(seconds, 30.0);

    // A member named longer than the file system allows is left out, named in a bounded form.
    {
        int code = 0;
        zip_t* archive = zip_open((root / "long.zip").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
        ASSERT_NE(archive, nullptr);
        static const std::string body = "# l\n";
        // The second file name has 303 characters, above the 255-byte limit that common file
        // systems set for one path component.
        for (const std::string& name : {std::string("vexlorin-long/SKILL.md"), "vexlorin-long/" + std::string(300, 'n') + ".md"}) {
            ASSERT_GE(zip_file_add(archive, name.c_str(), zip_source_buffer(archive, body.data(), body.size(), 0), 0), 0);
        }
        ASSERT_EQ(zip_close(archive), 0);
    }
    auto long_name = run_vxl({"api", "skills", "--source", "long.zip", "--dir", "t3"}, root, env);
    ASSERT_EQ(long_name.exit_code, 0) << long_name.err;
    // The warning cuts the name after 80 characters, 14 for "vexlorin-long/" plus 66 of the n's,
    // and marks the cut with an ellipsis.
    EXPECT_EQ(long_name.err, "Warning: skills archive " + (root / "long.zip").string() +
                                 ": 1 member(s) whose name is too long for the file system left out: vexlorin-long/" +
                                 std::string(66, 'n') + "…\n");
    EXPECT_TRUE(fs::is_regular_file(root / "t3" / "vexlorin-long" / "SKILL.md"));
}

}  // namespace
}  // namespace vexlorin::testing
