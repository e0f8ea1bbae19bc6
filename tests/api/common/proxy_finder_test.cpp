/*
 * Checks how the mitmdump program is located: which directories are proposed, how a Python
 * interpreter is asked for its scripts directory, and in what order files are tried. Most cases
 * run against small shell scripts laid out in a temporary directory, with the candidate
 * directories and PATH passed in as arguments. The calls without arguments, and the one on a real
 * interpreter, depend on the machine; the last test passes only where mitmdump can be found.
 */
#include "api/common/proxy_finder.hpp"

#include "core/executables.hpp"
#include "core/process.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace vexlorin::proxy_finder {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// The shebang lets the file be started as a program, and the permission change adds the execute
// bit. An empty body is enough for the lookup tests, which only compare paths.
fs::path write_executable(const TempDir& dir, const std::string& relative, const std::string& body) {
    auto path = dir.write(relative, "#!/bin/sh\n" + body);
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

// Only absolute directories are kept, the scripts directory first. Duplicates are dropped by
// comparing text, so a trailing slash is enough to keep both /venv/bin/ and /venv/bin.
TEST(ProxyFinder, CandidateDirs) {
    struct Case {
        const char* name;
        std::optional<std::string> scripts_dir;
        fs::path executable;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"both", "/venv/bin", "/opt/vxl/bin/vxl", {"/venv/bin", "/opt/vxl/bin"}},
        {"same directory kept once", "/venv/bin", "/venv/bin/vxl", {"/venv/bin"}},
        {"compared as exact text", "/venv/bin/", "/venv/bin/vxl", {"/venv/bin/", "/venv/bin"}},
        {"scripts directory unknown", std::nullopt, "/opt/vxl/bin/vxl", {"/opt/vxl/bin"}},
        {"scripts directory empty", "", "/opt/vxl/bin/vxl", {"/opt/vxl/bin"}},
        {"neither known", std::nullopt, "", {}},
        {"relative directories left out", "bin", "vxl", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(candidate_script_dirs(c.scripts_dir, c.executable), c.expected);
    }
}

TEST(ProxyFinder, CandidateDirsOfThisProcessEndWithItsDirectory) {
    const auto dirs = candidate_script_dirs();
    // Calling back() on an empty vector is undefined, so the test must stop here.
    ASSERT_FALSE(dirs.empty());
    EXPECT_EQ(dirs.back(), executables::current_executable().parent_path().string());
}

TEST(ProxyFinder, ScriptsDirOfInterpreter) {
    TempDir dir;
    const auto reports = write_executable(dir, "reports", "echo /env/bin\n");
    const auto empty = write_executable(dir, "empty", "echo\n");
    // Prints a usable directory but exits with 1, so the exit status has to outweigh the output.
    const auto fails = write_executable(dir, "fails", "echo /env/bin; exit 1\n");
    EXPECT_EQ(python_scripts_dir(reports.string()), "/env/bin");
    EXPECT_EQ(python_scripts_dir(empty.string()), std::nullopt);
    EXPECT_EQ(python_scripts_dir(fails.string()), std::nullopt);
    EXPECT_EQ(python_scripts_dir((dir.path() / "missing").string()), std::nullopt);
    EXPECT_EQ(python_scripts_dir(""), std::nullopt);

    const auto real = python_scripts_dir(VEXLORIN_TEST_PYTHON);
    ASSERT_TRUE(real.has_value());
    EXPECT_TRUE(fs::path(*real).is_absolute()) << *real;
}

TEST(ProxyFinder, LookupOrder) {
    TempDir dir;
    const auto scripts = write_executable(dir, "scripts/mitmdump", "");
    const auto exe_dir = write_executable(dir, "exe/mitmdump", "");
    const auto on_path = write_executable(dir, "path/mitmdump", "");
    const auto exe_only = write_executable(dir, "path-exe/mitmdump.exe", "");
    fs::create_directories(dir.path() / "dir-named/mitmdump");
    dir.write("plain/mitmdump", "#!/bin/sh\n");  // not executable
    write_executable(dir, "windows/mitmdump.exe", "");
    const std::string d = dir.path().string();

    struct Case {
        const char* name;
        std::vector<std::string> candidate_dirs;
        std::string path_list;
        std::optional<std::string> expected;
    };
    // PATH is walked in full for mitmdump before mitmdump.exe is considered: with path-exe listed
    // ahead of path, the plain name in path still wins.
    const std::vector<Case> cases = {
        {"scripts directory beats PATH", {d + "/scripts", d + "/exe"}, d + "/path", scripts.string()},
        {"executable directory next", {d + "/plain", d + "/exe"}, d + "/path", exe_dir.string()},
        {"PATH last", {}, d + "/path", on_path.string()},
        {"a directory is not a file", {d + "/dir-named"}, d + "/path", on_path.string()},
        {"a file we may not execute is skipped", {d + "/plain"}, "", std::nullopt},
        {"candidates are searched for mitmdump only", {d + "/windows"}, "", std::nullopt},
        {"PATH asked for mitmdump.exe last", {}, d + "/path-exe", exe_only.string()},
        {"mitmdump before mitmdump.exe on PATH", {}, d + "/path-exe:" + d + "/path", on_path.string()},
        {"found nowhere", {d + "/plain"}, d + "/plain:" + d + "/dir-named", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(find_mitmdump(c.candidate_dirs, c.path_list), c.expected);
    }
}

TEST(ProxyFinder, RelativePathEntriesAreNeverSearched) {
    TempDir dir;
    write_executable(dir, "mitmdump", "");
    write_executable(dir, "rel/mitmdump", "");
    const fs::path before = fs::current_path();
    fs::current_path(dir.path());
    // The list splits into ".", "rel" and empty entries, which a shell would read as the current
    // directory. Each would hit one of the two scripts above if it were resolved against the
    // working directory.
    const auto found = find_mitmdump({}, ".:rel::");
    // The working directory belongs to the whole process, so it is put back before the result is
    // checked and before dir is destroyed.
    fs::current_path(before);
    EXPECT_EQ(found, std::nullopt);
}

TEST(ProxyFinder, FindsTheInstalledProxy) {
    const auto found = find_mitmdump();
    ASSERT_TRUE(found.has_value());
    EXPECT_TRUE(executables::is_executable_file(*found)) << *found;
}

}  // namespace
}  // namespace vexlorin::proxy_finder
