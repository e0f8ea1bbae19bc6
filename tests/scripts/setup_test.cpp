// scripts/setup's build step, run on a copy of the script in a stand-in checkout whose one
// build target is a stub compiler: the script's status is the build's.
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace vexlorin {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

struct Case {
    const char* name;
    const char* stub;  // the stub compiler's body
    bool is_success;
};

TEST(SetupScript, FailsExactlyWhenTheBuildFails) {
    const Case cases[] = {
        {"compile error", "echo 'stub.cpp:1:1: error: expected declaration' >&2\nexit 1\n", false},
        {"error with nothing printed", "exit 2\n", false},
        {"clean build that prints nothing", "exit 0\n", true},
        {"clean build with a warning", "echo 'stub.cpp:2:1: warning: unused' >&2\nexit 0\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir checkout;
        fs::create_directories(checkout.path() / "scripts");
        fs::copy_file(fs::path(VEXLORIN_SOURCE_DIR) / "scripts" / "setup", checkout.path() / "scripts" / "setup");
        const fs::path stub = checkout.write("stub-cc", std::string("#!/bin/sh\n") + c.stub);
        fs::permissions(stub, fs::perms::owner_all);
        checkout.write("CMakeLists.txt",
                       "cmake_minimum_required(VERSION 3.16)\nproject(stand_in NONE)\n"
                       "add_custom_target(compile ALL COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/stub-cc)\n");

        // --build-only leaves the package and npm steps out.
        const testing::CommandResult run =
            testing::run_command({"bash", (checkout.path() / "scripts" / "setup").string(), "--build-only"});
        if (c.is_success) {
            EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
            EXPECT_TRUE(fs::exists(checkout.path() / "build" / "CMakeCache.txt"));
        } else {
            EXPECT_NE(run.exit_code, 0) << run.out << run.err;
            EXPECT_NE(run.err.find("setup: the build failed"), std::string::npos) << run.err;
        }
        // The compiler's own lines stay visible.
        if (std::string(c.stub).find("echo") != std::string::npos) {
            EXPECT_NE((run.out + run.err).find("stub.cpp:"), std::string::npos) << run.out << run.err;
        }
    }
}

}  // namespace
}  // namespace vexlorin
