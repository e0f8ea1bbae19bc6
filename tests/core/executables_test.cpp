/*
 * Checks how a program name is looked up in a colon-separated path list, which files count as
 * executable, and what the running binary reports as its own path. Real files in a temporary
 * directory differ in one property at a time.
 */
#include "core/executables.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace vexlorin::executables {
namespace {

using testing::TempDir;

TEST(FindOnPath, AbsoluteEntriesAndExecutableFilesOnly) {
    TempDir dir;
    auto rel_dir = dir.write("rel/vxl-tool", "#!/bin/sh\n");
    // Executable on purpose, so only the relative entry can be the reason it is not found.
    std::filesystem::permissions(rel_dir, std::filesystem::perms::owner_all);
    auto plain = dir.write("plain/vxl-tool", "#!/bin/sh\n");  // not executable
    std::filesystem::create_directories(dir.path() / "isdir/vxl-tool");
    auto good = dir.write("good/vxl-tool", "#!/bin/sh\n");
    std::filesystem::permissions(good, std::filesystem::perms::owner_all);

    // A relative entry that names the directory from where the tests run.
    std::string relative = std::filesystem::relative(dir.path() / "rel").string();
    // An absolute path here would make the next check meaningless.
    ASSERT_NE(relative[0], '/');
    EXPECT_EQ(find_on_path("vxl-tool", relative + "::."), std::nullopt);
    std::string path_list = relative + "::" + (dir.path() / "plain").string() + ":" +
                            (dir.path() / "isdir").string() + ":" + (dir.path() / "good").string();
    // The search must pass the relative and empty entries, a file without execute permission and a
    // directory before it reaches the last entry.
    EXPECT_EQ(find_on_path("vxl-tool", path_list), good);
    EXPECT_EQ(find_on_path("", path_list), std::nullopt);
    // The joined path exists, but a name with a slash is not searched for.
    EXPECT_EQ(find_on_path("good/vxl-tool", dir.path().string()), std::nullopt);
    EXPECT_EQ(find_on_path("sh", "/bin"), std::filesystem::path("/bin/sh"));
}

TEST(IsExecutableFile, RegularExecutableFilesOnly) {
    TempDir dir;
    auto good = dir.write("good", "#!/bin/sh\n");
    std::filesystem::permissions(good, std::filesystem::perms::owner_all);
    auto plain = dir.write("plain", "#!/bin/sh\n");
    std::filesystem::permissions(plain, std::filesystem::perms::owner_read);
    std::filesystem::create_directories(dir.path() / "isdir");
    std::filesystem::create_symlink(good, dir.path() / "link");
    EXPECT_TRUE(is_executable_file(good));
    // A link is judged by the file it leads to.
    EXPECT_TRUE(is_executable_file(dir.path() / "link"));
    EXPECT_FALSE(is_executable_file(plain));
    EXPECT_FALSE(is_executable_file(dir.path() / "isdir"));
    EXPECT_FALSE(is_executable_file(dir.path() / "missing"));
}

TEST(CurrentExecutable, IsTheTestBinary) {
    // Renaming the test binary breaks this check.
    EXPECT_EQ(current_executable().filename(), "vexlorin_tests");
}

}  // namespace
}  // namespace vexlorin::executables
