/*
 * Runs the program at vxl_binary() with --help, expecting exit code 0 and "Usage" in r.out.
 */
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace vexlorin::testing {
namespace {

TEST(VxlBinary, HelpExitsZero) {
    auto r = run_command({vxl_binary(), "--help"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("Usage"), std::string::npos);
}

}  // namespace
}  // namespace vexlorin::testing
