#include "core/settings.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <vector>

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

TEST(ProxyListenHost, LoopbackUnlessSet) {
    SavedEnv saved("VEXLORIN_PROXY_LISTEN_HOST");
    unset_env("VEXLORIN_PROXY_LISTEN_HOST");
    EXPECT_EQ(proxy_listen_host(), "127.0.0.1");
    set_env("VEXLORIN_PROXY_LISTEN_HOST", "");
    EXPECT_EQ(proxy_listen_host(), "127.0.0.1");
    set_env("VEXLORIN_PROXY_LISTEN_HOST", "0.0.0.0");
    EXPECT_EQ(proxy_listen_host(), "0.0.0.0");
}

TEST(UpstreamProxy, OwnSettingFirstThenProxyVariables) {
    const char* names[] = {"VEXLORIN_UPSTREAM_PROXY", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"};
    std::vector<std::unique_ptr<SavedEnv>> saved;
    for (const char* name : names) {
        saved.push_back(std::make_unique<SavedEnv>(name));
        unset_env(name);
    }
    EXPECT_EQ(upstream_proxy(), std::nullopt);
    set_env("http_proxy", "http://low:1");
    EXPECT_EQ(upstream_proxy(), "http://low:1");
    set_env("HTTPS_PROXY", "http://mid:2");
    EXPECT_EQ(upstream_proxy(), "http://mid:2");
    set_env("VEXLORIN_UPSTREAM_PROXY", "http://own:3");
    EXPECT_EQ(upstream_proxy(), "http://own:3");
}

TEST(Version, IsProjectVersion) {
    EXPECT_FALSE(version().empty());
    EXPECT_EQ(version().find_first_not_of("0123456789."), std::string::npos);
}

}  // namespace
}  // namespace vexlorin::settings
