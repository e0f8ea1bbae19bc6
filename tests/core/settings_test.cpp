#include "core/settings.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace vexlorin::settings {
namespace {

// Restores one environment variable when the test ends.
class SavedEnv {
public:
    explicit SavedEnv(std::string name) : name_(std::move(name)), saved_(env(name_)) {}
    ~SavedEnv() {
        if (saved_) {
            set_env(name_, *saved_);
        } else {
            unset_env(name_);
        }
    }
    SavedEnv(const SavedEnv&) = delete;
    SavedEnv& operator=(const SavedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> saved_;
};

TEST(Env, ReadsAndSets) {
    SavedEnv saved("VEXLORIN_SETTINGS_TEST");
    unset_env("VEXLORIN_SETTINGS_TEST");
    EXPECT_EQ(env("VEXLORIN_SETTINGS_TEST"), std::nullopt);
    set_env("VEXLORIN_SETTINGS_TEST", "one");
    set_env("VEXLORIN_SETTINGS_TEST", "two", false);
    EXPECT_EQ(env("VEXLORIN_SETTINGS_TEST"), "one");
    set_env("VEXLORIN_SETTINGS_TEST", "");
    EXPECT_EQ(env("VEXLORIN_SETTINGS_TEST"), "");
}

TEST(PythonExecutable, EnvironmentFirstThenBuildPython) {
    SavedEnv saved("VEXLORIN_PYTHON");
    set_env("VEXLORIN_PYTHON", "/opt/custom/python3");
    EXPECT_EQ(python_executable(), "/opt/custom/python3");
    // Empty counts as unset: the interpreter recorded at build time wins.
    set_env("VEXLORIN_PYTHON", "");
    EXPECT_EQ(python_executable(), VEXLORIN_TEST_PYTHON);
}

TEST(PythonPackageParent, EnvironmentThenBesideExecutableThenBuildTree) {
    SavedEnv saved("VEXLORIN_PACKAGE_DIR");
    testing::TempDir dir;
    set_env("VEXLORIN_PACKAGE_DIR", dir.path().string());
    EXPECT_EQ(python_package_parent(), dir.path());
    unset_env("VEXLORIN_PACKAGE_DIR");
    const std::filesystem::path beside =
        std::filesystem::canonical("/proc/self/exe").parent_path() / "python";
    const bool has_package = std::filesystem::is_regular_file(beside / "vexlorin" / "__init__.py");
    EXPECT_EQ(python_package_parent(),
              has_package ? beside : std::filesystem::path(VEXLORIN_BINARY_DIR) / "python");
}

TEST(SignonHost, EmptyUnlessSet) {
    SavedEnv saved("VEXLORIN_SIGNON_HOST");
    unset_env("VEXLORIN_SIGNON_HOST");
    EXPECT_EQ(signon_host(), "");
    set_env("VEXLORIN_SIGNON_HOST", "sso.corp.example");
    EXPECT_EQ(signon_host(), "sso.corp.example");
}

TEST(Version, IsProjectVersion) {
    EXPECT_FALSE(version().empty());
    EXPECT_EQ(version().find_first_not_of("0123456789."), std::string::npos);
}

}  // namespace
}  // namespace vexlorin::settings
