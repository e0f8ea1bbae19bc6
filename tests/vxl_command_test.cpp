#include "api/recorder/db.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexlorin {
namespace {

using testing::CommandResult;
using testing::TempDir;

CommandResult vxl(const std::vector<std::string>& args, const TempDir& dir) {
    std::vector<std::string> argv = {testing::vxl_binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    return testing::run_command(argv, dir.path());
}

// `vxl module` reaches the entries no `vxl api` command reaches, with their own help and
// exit statuses.
TEST(VxlModule, ListsAndRunsModuleEntries) {
    TempDir dir;
    const auto listed = vxl({"module", "--list"}, dir);
    EXPECT_EQ(listed.exit_code, 0);
    for (const char* name : {"capture_audit\n", "recording_roster\n", "chain_view\n", "linkage_finder\n"}) {
        EXPECT_NE(listed.out.find(name), std::string::npos) << name << listed.out;
    }

    {
        db::Connection conn = db::init_db(dir.path() / "rec.db");
        db::create_session(conn, "checkout-flow", "https://shop.example.com");
        conn.commit();
    }
    const auto roster = vxl({"module", "recording_roster", "--db", "rec.db"}, dir);
    EXPECT_EQ(roster.exit_code, 0) << roster.err;
    EXPECT_NE(roster.out.find("checkout-flow"), std::string::npos) << roster.out;

    const auto help = vxl({"module", "capture_audit", "--help"}, dir);
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.out.find("--manifest"), std::string::npos) << help.out;
    const auto audit = vxl({"module", "capture_audit", "--manifest", "none.json"}, dir);
    EXPECT_EQ(audit.exit_code, 1);
    EXPECT_EQ(audit.err.rfind("Error: ", 0), 0u) << audit.err;

    const auto unknown = vxl({"module", "no_such_module"}, dir);
    EXPECT_EQ(unknown.exit_code, 2);
    EXPECT_NE(unknown.err.find("Error: no module named 'no_such_module' (see 'vxl module --list')\n"),
              std::string::npos)
        << unknown.err;
    EXPECT_EQ(vxl({"module"}, dir).exit_code, 2);
}

// A static C++ runtime in vxl beside a shared one that a library loads would give the process
// two copies of the runtime's state; the loader's own listing shows what vxl loads.
TEST(VxlBinary, LoadsNoSharedCxxRuntimeWhenLinkedStatically) {
#ifndef VEXLORIN_STATIC_VXL
    GTEST_SKIP() << "vxl is linked with the shared libraries";
#endif
    TempDir dir;
    const auto listed = testing::run_command({"/usr/bin/env", "LD_TRACE_LOADED_OBJECTS=1", testing::vxl_binary()}, dir.path());
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    EXPECT_NE(listed.out.find("libc.so"), std::string::npos) << listed.out;
    for (const char* shared : {"libstdc++", "libgcc_s", "libfmt", "libsqlite3", "libyaml", "libpcre2", "libutf8proc"}) {
        EXPECT_EQ(listed.out.find(shared), std::string::npos) << shared << " in\n" << listed.out;
    }
}

}  // namespace
}  // namespace vexlorin
