/*
 * Checks how settings are read from environment variables and what they fall back to when a
 * variable is unset or, in some lookups, empty. The environment is shared by the whole process, so
 * each test that changes a variable first creates a SavedEnv for it. Steps inside a test build on
 * each other: a stronger source is set over a weaker one, or removed so that the next one shows
 * through. Moving a set_env or unset_env call therefore changes what the later expectations prove.
 */
#include "core/settings.hpp"

#include "core/errors.hpp"
#include "support/saved_env.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <vector>

namespace vexlorin::settings {
namespace {

using testing::SavedEnv;

TEST(Env, ReadsAndSets) {
    SavedEnv saved("VEXLORIN_SETTINGS_TEST");
    unset_env("VEXLORIN_SETTINGS_TEST");
    EXPECT_EQ(env("VEXLORIN_SETTINGS_TEST"), std::nullopt);
    set_env("VEXLORIN_SETTINGS_TEST", "one");
    // The third argument false keeps an existing value, so "two" is dropped and the next read
    // still gives "one".
    set_env("VEXLORIN_SETTINGS_TEST", "two", false);
    EXPECT_EQ(env("VEXLORIN_SETTINGS_TEST"), "one");
    // A variable set to the empty string still exists: env returns "" for it and nullopt only when
    // it is missing. Lookups that treat empty as unset have to decide that themselves.
    set_env("VEXLORIN_SETTINGS_TEST", "");
    EXPECT_EQ(env("VEXLORIN_SETTINGS_TEST"), "");
}

TEST(PythonExecutable, EnvironmentThenVirtualEnvThenProjectVenvThenBuildPython) {
    SavedEnv saved("VEXLORIN_PYTHON");
    SavedEnv saved_venv("VIRTUAL_ENV");
    // The shell that runs the tests may have a virtual environment active, which would otherwise
    // leak into the steps below.
    unset_env("VIRTUAL_ENV");
    testing::TempDir active;
    testing::TempDir project;
    // Both candidates exist and are executable through the whole test, so each expectation shows
    // precedence and not just which file happens to be there.
    for (const auto* dir : {&active, &project}) {
        const auto python = dir->write(dir == &active ? "bin/python" : ".venv/bin/python", "#!/bin/sh\n");
        std::filesystem::permissions(python, std::filesystem::perms::owner_all);
    }
    // This path is not created by the test; the variable's value is expected back exactly as
    // given.
    set_env("VEXLORIN_PYTHON", "/opt/custom/python3");
    EXPECT_EQ(python_executable(project.path()), "/opt/custom/python3");
    // Empty counts as unset.
    set_env("VEXLORIN_PYTHON", "");
    set_env("VIRTUAL_ENV", active.path().string());
    EXPECT_EQ(python_executable(project.path()), (active.path() / "bin" / "python").string());
    // With VIRTUAL_ENV gone, the .venv inside the folder passed as argument is next in line.
    unset_env("VIRTUAL_ENV");
    EXPECT_EQ(python_executable(project.path()), (project.path() / ".venv" / "bin" / "python").string());
    // Without either, the interpreter recorded at build time wins.
    EXPECT_EQ(python_executable(), VEXLORIN_TEST_PYTHON);
}

TEST(DataFiles, EnvironmentFolderFirstThenSourceCheckout) {
    SavedEnv saved("VEXLORIN_DATA_DIR");
    testing::TempDir dir;
    dir.write("templates/only-here.txt", "x");
    set_env("VEXLORIN_DATA_DIR", dir.path().string());
    // ASSERT stops the test here on an empty list, because front() on an empty vector is
    // undefined.
    ASSERT_FALSE(data_roots().empty());
    EXPECT_EQ(data_roots().front(), dir.path());
    EXPECT_EQ(find_data_file("templates/only-here.txt"), dir.path() / "templates" / "only-here.txt");
    EXPECT_EQ(find_data_file("no/such/file"), std::nullopt);
    // Only the last root is checked, so other roots may come before the source checkout without
    // breaking this test.
    unset_env("VEXLORIN_DATA_DIR");
    EXPECT_EQ(data_roots().back(), std::filesystem::path(VEXLORIN_SOURCE_DIR) / "data");
}

TEST(ExpandEnvReference, ReferencesFromEnvironmentWholeOrInsideAValue) {
    SavedEnv saved("VEXLORIN_SECRET_TEST");
    SavedEnv saved_other("VEXLORIN_SECRET_TEST_2");
    set_env("VEXLORIN_SECRET_TEST", "s3cr3t");
    // This value looks like a reference itself, which lets the table show that expansion makes a
    // single pass.
    set_env("VEXLORIN_SECRET_TEST_2", "${VEXLORIN_SECRET_TEST}");
    struct Case {
        const char* value;
        const char* whole_value;  // expanded with EnvReferences::whole_value (and the 3-argument form)
        const char* anywhere;     // expanded with EnvReferences::anywhere
    };
    // whole_value expands only when the entire string is one reference, so even a trailing newline
    // leaves the text as it was. anywhere replaces each well-formed reference and keeps the rest.
    // A doubled dollar is no escape: "$${VEXLORIN_SECRET_TEST}" becomes "$s3cr3t".
    const Case cases[] = {
        {"${VEXLORIN_SECRET_TEST}", "s3cr3t", "s3cr3t"},
        {"Bearer ${VEXLORIN_SECRET_TEST}", "Bearer ${VEXLORIN_SECRET_TEST}", "Bearer s3cr3t"},
        {"a${VEXLORIN_SECRET_TEST}b${VEXLORIN_SECRET_TEST}", "a${VEXLORIN_SECRET_TEST}b${VEXLORIN_SECRET_TEST}",
         "as3cr3tbs3cr3t"},
        {"${VEXLORIN_SECRET_TEST}\n", "${VEXLORIN_SECRET_TEST}\n", "s3cr3t\n"},
        // A value taken from the environment is not expanded again.
        {"${VEXLORIN_SECRET_TEST_2}", "${VEXLORIN_SECRET_TEST}", "${VEXLORIN_SECRET_TEST}"},
        {"$${VEXLORIN_SECRET_TEST}", "$${VEXLORIN_SECRET_TEST}", "$s3cr3t"},
        {"${1X} ${VEXLORIN_SECRET_TEST}", "${1X} ${VEXLORIN_SECRET_TEST}", "${1X} s3cr3t"},
        // Anything else is a plain value.
        {"plain", "plain", "plain"},
        {"${}", "${}", "${}"},
        {"$NAME", "$NAME", "$NAME"},
        {"${1X}", "${1X}", "${1X}"},
        {"${A B}", "${A B}", "${A B}"},
        {"${unclosed", "${unclosed", "${unclosed"},
        {"tail ${", "tail ${", "tail ${"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // "f" and "k" stand for the file and key, which show up in the error message checked
        // further down.
        EXPECT_EQ(expand_env_reference(c.value, "f", "k"), c.whole_value);
        EXPECT_EQ(expand_env_reference(c.value, "f", "k", EnvReferences::whole_value), c.whole_value);
        EXPECT_EQ(expand_env_reference(c.value, "f", "k", EnvReferences::anywhere), c.anywhere);
        // A value has a reference exactly when anywhere would change it, so the expected flag
        // comes from comparing the two columns. The std::string makes this compare text; two const
        // char* would compare addresses.
        EXPECT_EQ(has_env_reference(c.value), std::string(c.anywhere) != c.value);
    }
    unset_env("VEXLORIN_SECRET_TEST");
    for (const auto where : {EnvReferences::whole_value, EnvReferences::anywhere}) {
        SCOPED_TRACE(static_cast<int>(where));
        try {
            // The text must differ by mode: with whole_value, "Bearer ${VEXLORIN_SECRET_TEST}" is
            // a plain value and would not throw.
            expand_env_reference(where == EnvReferences::anywhere ? "Bearer ${VEXLORIN_SECRET_TEST}"
                                                                   : "${VEXLORIN_SECRET_TEST}",
                                 "system.yaml", "accounts.admin.password", where);
            FAIL() << "expected InvalidInput";
        } catch (const InvalidInput& error) {
            EXPECT_STREQ(error.what(),
                         "system.yaml: accounts.admin.password: environment variable VEXLORIN_SECRET_TEST is not set");
        }
    }
}

TEST(PythonPackageParent, EnvironmentThenBesideExecutableThenBuildTree) {
    SavedEnv saved("VEXLORIN_PACKAGE_DIR");
    testing::TempDir dir;
    set_env("VEXLORIN_PACKAGE_DIR", dir.path().string());
    EXPECT_EQ(python_package_parent(), dir.path());
    unset_env("VEXLORIN_PACKAGE_DIR");
    // /proc/self/exe links to the running test binary, so this is the python folder next to it.
    const std::filesystem::path beside =
        std::filesystem::canonical("/proc/self/exe").parent_path() / "python";
    // Whether a package lies beside the test binary depends on the build layout, so the expected
    // path is chosen at run time.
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
    // An empty value must not replace the loopback default.
    set_env("VEXLORIN_PROXY_LISTEN_HOST", "");
    EXPECT_EQ(proxy_listen_host(), "127.0.0.1");
    set_env("VEXLORIN_PROXY_LISTEN_HOST", "0.0.0.0");
    EXPECT_EQ(proxy_listen_host(), "0.0.0.0");
}

TEST(UpstreamProxy, OwnSettingFirstThenProxyVariables) {
    const char* names[] = {"VEXLORIN_UPSTREAM_PROXY", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"};
    // The guards have to live until the test ends, and unique_ptr lets the vector grow without
    // moving the SavedEnv objects themselves.
    std::vector<std::unique_ptr<SavedEnv>> saved;
    for (const char* name : names) {
        // The guard is created before the variable is removed, while the original value is still
        // there.
        saved.push_back(std::make_unique<SavedEnv>(name));
        unset_env(name);
    }
    EXPECT_EQ(upstream_proxy(), std::nullopt);
    // Variables are set from weakest to strongest and never cleared, so each expectation proves
    // that the new one overrides those already set.
    set_env("http_proxy", "http://low:1");
    EXPECT_EQ(upstream_proxy(), "http://low:1");
    set_env("HTTPS_PROXY", "http://mid:2");
    EXPECT_EQ(upstream_proxy(), "http://mid:2");
    set_env("VEXLORIN_UPSTREAM_PROXY", "http://own:3");
    EXPECT_EQ(upstream_proxy(), "http://own:3");
}

TEST(Version, IsProjectVersion) {
    EXPECT_FALSE(version().empty());
    // npos means that nothing but digits and dots was found; a suffix such as "-rc1" would fail.
    EXPECT_EQ(version().find_first_not_of("0123456789."), std::string::npos);
}

}  // namespace
}  // namespace vexlorin::settings
