#include "core/path_text.hpp"

#include "support/saved_env.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace vexlorin::path_text {
namespace {

namespace fs = std::filesystem;

TEST(PathText, PureFormsAsPathlibWritesThem) {
    struct Case {
        const char* path;
        const char* pure;
        const char* parent;
    };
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
    const fs::path real = fs::weakly_canonical(dir.path());
    fs::create_directories(real / "a");
    fs::create_symlink(real / "a", real / "link");
    EXPECT_EQ(resolve(real / "link/../a/./not/yet"), real / "a/not/yet");
    EXPECT_EQ(resolve(real / "link/b"), real / "a/b");
}

TEST(PathText, ExpandUserOnlyForALeadingTilde) {
    testing::SavedEnv saved("HOME");
    settings::set_env("HOME", "/home/tester");
    EXPECT_EQ(expand_user("~"), fs::path("/home/tester"));
    EXPECT_EQ(expand_user("~/skills"), fs::path("/home/tester/skills"));
    EXPECT_EQ(expand_user("~other/x"), fs::path("~other/x"));
    EXPECT_EQ(expand_user("a/~/b"), fs::path("a/~/b"));
}

}  // namespace
}  // namespace vexlorin::path_text
