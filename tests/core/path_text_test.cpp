/*
 * Checks path handling at two levels. The pure forms are worked out from the text alone, while
 * resolving and the inside test run against real directories and links built in a temporary
 * folder. Each filesystem test first makes its root canonical, because resolved results are
 * compared with paths built from that root. The inside table then runs two functions on the same
 * pair, so that the yes-or-no answer and the relative path must agree.
 */
#include "core/path_text.hpp"

#include "support/saved_env.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>

namespace vexlorin::path_text {
namespace {

namespace fs = std::filesystem;

TEST(PathText, PureFormsAsPathlibWritesThem) {
    struct Case {
        const char* path;
        const char* pure;
        const char* parent;
    };
    // Repeated slashes, "." parts and a trailing slash disappear, but ".." stays: "../x/.." is not
    // shortened to "..", since x could be a link to somewhere else. An empty path counts as ".",
    // and both "." and "/" are their own parent.
    const Case cases[] = {
        {"specs/", "specs", "."},
        {"./specs//a/./b/", "specs/a/b", "specs/a"},
        {"", ".", "."},
        {".", ".", "."},
        {"../x/..", "../x/..", "../x"},
        {"/abs/dir/", "/abs/dir", "/abs"},
        {"/", "/", "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(pure(c.path).string(), c.pure);
        EXPECT_EQ(parent(c.path).string(), c.parent);
    }
}

TEST(PathText, ResolveFollowsLinksAndKeepsMissingTails) {
    testing::TempDir dir;
    // The temporary directory may itself be reached through a link. Without this step the expected
    // paths could differ from the resolved ones in their leading parts.
    const fs::path real = fs::weakly_canonical(dir.path());
    fs::create_directories(real / "a");
    fs::create_symlink(real / "a", real / "link");
    // link leads to a, ".." climbs back to the root, then a and "." follow. The tail not/yet does
    // not exist and is kept as written.
    EXPECT_EQ(resolve(real / "link/../a/./not/yet"), real / "a/not/yet");
    EXPECT_EQ(resolve(real / "link/b"), real / "a/b");
}

TEST(PathText, ResolveFollowsDanglingLinksAndStopsAtALoop) {
    testing::TempDir dir;
    const fs::path real = fs::weakly_canonical(dir.path());
    fs::create_symlink(real / "gone/file", real / "dangling");
    // A relative target is read from the directory that holds the link, so "../up" means up beside
    // the root, and the x after the link is appended to that.
    fs::create_symlink("../up", real / "a_relative");
    fs::create_symlink(real / "loop_b", real / "loop_a");
    fs::create_symlink(real / "loop_a", real / "loop_b");
    EXPECT_EQ(resolve(real / "dangling"), real / "gone/file");
    EXPECT_EQ(resolve(real / "a_relative/x"), real.parent_path() / "up/x");
    // Only the parent is compared, which leaves open which name of the loop resolve stops at.
    EXPECT_EQ(resolve(real / "loop_a").parent_path(), real);
}

// One layout: root/b (the folder) with sub/, links out of it and into it, and root/bc beside it.
TEST(PathText, IsInsideComparesResolvedPathsPartByPart) {
    testing::TempDir dir;
    const fs::path root = fs::weakly_canonical(dir.path());
    fs::create_directories(root / "b/sub");
    fs::create_directories(root / "bc");
    fs::create_directory_symlink(root / "bc", root / "b/out");
    fs::create_directory_symlink("sub", root / "b/in");
    fs::create_symlink(root / "bc/not-yet", root / "b/dangling_out");
    fs::create_symlink(root / "b/sub/not-yet", root / "b/dangling_in");
    fs::create_directory_symlink(root / "b", root / "b_link");
    struct Case {
        const char* folder;
        const char* path;
        std::optional<const char*> relative;  // below the folder; nullopt when outside
    };
    const Case cases[] = {
        {"b", "b/sub", "sub"},
        {"b", "b", "."},
        {"b/", "b/sub/", "sub"},
        {"b/.", "b/sub", "sub"},
        {"b", "bc", std::nullopt},               // a name that only begins like the folder
        {"b", "bc/x", std::nullopt},
        {"b", "b/../bc", std::nullopt},
        {"b", "b/sub/../../bc", std::nullopt},
        {"b", "b/sub/../x", "x"},
        {"b", "b/new/file", "new/file"},        // parts that do not exist yet
        {"b", "b/out", std::nullopt},           // a link out of the folder
        {"b", "b/out/new", std::nullopt},
        {"b", "b/in/x", "sub/x"},               // a link inside it
        {"b", "b/dangling_out", std::nullopt},  // a dangling link is followed to where it points
        {"b", "b/dangling_in", "sub/not-yet"},
        {"b_link", "b/sub", "sub"},             // the folder named through a link
        {"b", "b_link/sub", "sub"},
        {"b/sub", "b", std::nullopt},
        {"/", "b", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} in {}", c.path, c.folder));
        const fs::path folder = fs::path(c.folder).is_absolute() ? fs::path(c.folder) : root / c.folder;
        const auto relative = relative_inside(folder, root / c.path);
        EXPECT_EQ(is_inside(folder, root / c.path), c.relative.has_value());
        // The optional has three uses: nullopt means outside, a string is the exact relative path,
        // and a null pointer means inside with the path left unchecked. The "/" row needs the
        // last, as its relative path depends on where the temporary directory lies.
        if (!c.relative) {
            EXPECT_EQ(relative, std::nullopt);
        } else if (*c.relative == nullptr) {
            EXPECT_TRUE(relative.has_value());
        } else {
            EXPECT_EQ(relative, fs::path(*c.relative));
        }
    }
}

TEST(PathText, ExpandUserOnlyForALeadingTilde) {
    testing::SavedEnv saved("HOME");
    // A fixed HOME makes the expected paths independent of the account that runs the test.
    settings::set_env("HOME", "/home/tester");
    EXPECT_EQ(expand_user("~"), fs::path("/home/tester"));
    EXPECT_EQ(expand_user("~/skills"), fs::path("/home/tester/skills"));
    EXPECT_EQ(expand_user("~other/x"), fs::path("~other/x"));
    EXPECT_EQ(expand_user("a/~/b"), fs::path("a/~/b"));
}

}  // namespace
}  // namespace vexlorin::path_text
