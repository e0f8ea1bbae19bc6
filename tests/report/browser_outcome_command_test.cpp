#include "support/temp_dir.hpp"
#include "support/trace_archives.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace vexlorin::browser_outcome_command {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

bool contains(const std::string& text, const std::string& fragment) { return text.find(fragment) != std::string::npos; }

TEST(UiReportCommand, RendersTheArchiveBesideIt) {
    TempDir dir;
    const fs::path folder = dir.path() / "my traces; x";
    fs::create_directories(folder);
    const fs::path archive = folder / "test_order__buyer.zip";
    fs::copy_file(testing::recorded_fixture_trace(testing::TraceDriver::pinned), archive);

    const testing::CommandResult run = testing::run_command({testing::vxl_binary(), "ui", "report", "--trace", archive.string()});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const fs::path page = folder / "test_order__buyer.html";
    EXPECT_EQ(run.out, page.string() + "\n");
    EXPECT_EQ(run.err, "");
    const std::string html = dir.read("my traces; x/test_order__buyer.html");
    EXPECT_TRUE(contains(html, "<h1>test_order__buyer.zip · UI 回归报告</h1>"));
    EXPECT_TRUE(contains(html, "<div class=\"actor\">角色：buyer</div>"));
    EXPECT_TRUE(contains(html, "<span class=\"chip fail\">✘ 失败</span>"));
    EXPECT_TRUE(contains(html, "<td class=\"slabel\">断言 to.have.text</td>"));
    EXPECT_TRUE(contains(html, "完整 trace：<a href=\"test_order__buyer.zip\">test_order__buyer.zip</a>"));
    // The copied command runs as it reads: the path is one shell word.
    EXPECT_TRUE(contains(html, "data-cmd=\"vxl ui report --trace &#x27;" + folder.string() + "/test_order__buyer.zip&#x27;\""));

    // Relative to the working directory, as a user types it.
    const testing::CommandResult relative =
        testing::run_command({testing::vxl_binary(), "ui", "report", "--trace", "my traces; x/test_order__buyer.zip"}, dir.path());
    ASSERT_EQ(relative.exit_code, 0) << relative.err;
    EXPECT_EQ(relative.out, "my traces; x/test_order__buyer.html\n");
}

TEST(UiReportCommand, BadArchives) {
    TempDir dir;
    const std::string truncated = [] {
        const fs::path recorded = testing::recorded_fixture_trace(testing::TraceDriver::pinned);
        std::string bytes(fs::file_size(recorded) / 3, '\0');
        std::FILE* in = std::fopen(recorded.c_str(), "rb");
        const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), in);
        std::fclose(in);
        bytes.resize(got);
        return bytes;
    }();
    dir.write("cut.zip", truncated);
    dir.write("empty.zip", "");
    for (const char* name : {"cut", "empty"}) {
        SCOPED_TRACE(name);
        const testing::CommandResult run =
            testing::run_command({testing::vxl_binary(), "ui", "report", "--trace", std::string(name) + ".zip"}, dir.path());
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.out, std::string(name) + ".html\n");
        const std::string html = dir.read(std::string(name) + ".html");
        EXPECT_TRUE(contains(html, "<div class=\"degraded\">trace 未能解析（"));
        EXPECT_TRUE(contains(html, "<span class=\"chip fail\">✘ 错误</span>"));
    }
    const testing::CommandResult missing =
        testing::run_command({testing::vxl_binary(), "ui", "report", "--trace", "nope.zip"}, dir.path());
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.err, "Error: trace archive not found: nope.zip\n");
    EXPECT_FALSE(fs::exists(dir.path() / "nope.html"));

    const testing::CommandResult no_option = testing::run_command({testing::vxl_binary(), "ui", "report"}, dir.path());
    EXPECT_EQ(no_option.exit_code, 2);
    EXPECT_TRUE(contains(no_option.err, "--trace")) << no_option.err;
}

}  // namespace
}  // namespace vexlorin::browser_outcome_command
