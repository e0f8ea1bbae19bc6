/*
 * Runs the command-line program with "ui report --trace" and checks what a user gets back: the
 * exit code, both output streams and the HTML page written beside the archive. A test puts an
 * archive in a temporary folder, runs the command, in some cases with that folder as working
 * directory, and then reads the page back. Fragments are compared byte for byte, so the page's
 * wording and markup are pinned here. A damaged archive still gives a page and exit code 0, while
 * a missing archive gives 1 and a missing option gives 2.
 */
#include "support/page_check.hpp"
#include "support/temp_dir.hpp"
#include "support/trace_archives.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace vexlorin::browser_outcome_command {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

bool contains(const std::string& text, const std::string& fragment) { return text.find(fragment) != std::string::npos; }

TEST(UiReportCommand, RendersTheArchiveBesideIt) {
    TempDir dir;
    // The space and the semicolon would split this path in a shell. The arguments here go in as a
    // list, so only the command printed in the page depends on quoting.
    const fs::path folder = dir.path() / "my traces; x";
    fs::create_directories(folder);
    const fs::path archive = folder / "test_order__buyer.zip";
    fs::copy_file(testing::recorded_fixture_trace(testing::TraceDriver::pinned), archive);

    const testing::CommandResult run = testing::run_command({testing::vxl_binary(), "ui", "report", "--trace", archive.string()});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // The page takes the archive's name with .zip replaced by .html, and standard output holds
    // that path and a newline, nothing else.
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
    // The printed path keeps the form of the argument: a relative archive gives a relative page.
    EXPECT_EQ(relative.out, "my traces; x/test_order__buyer.html\n");
}

TEST(UiReportCommand, BadArchives) {
    TempDir dir;
    // A ZIP archive keeps its directory at the end, so the first third of the bytes starts like an
    // archive but has no directory to open it by.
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
        // A damaged archive is not a failed command: the page is written and carries the parse
        // error itself.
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
    // A missing archive differs from a damaged one in that no page is left behind.
    EXPECT_FALSE(fs::exists(dir.path() / "nope.html"));

    const testing::CommandResult no_option = testing::run_command({testing::vxl_binary(), "ui", "report"}, dir.path());
    EXPECT_EQ(no_option.exit_code, 2);
    EXPECT_TRUE(contains(no_option.err, "--trace")) << no_option.err;
}

// An archive past a read cap: a small archive whose one frame inflates past the frame cap. The
// page names the cap, and the frame is left out of it rather than embedded whole.
TEST(UiReportCommand, ACapThatIsHitIsNamedInThePage) {
    TempDir dir;
    // The frame's sha1 "big" matches the entry resources/big, and its timestamp 110 falls inside
    // the click, which runs from 100 to 120.
    const std::string trace =
        "{\"type\": \"before\", \"callId\": \"c1\", \"class\": \"Frame\", \"method\": \"click\", "
        "\"params\": {\"selector\": \"#go\"}, \"startTime\": 100}\n"
        "{\"type\": \"after\", \"callId\": \"c1\", \"endTime\": 120, \"error\": {\"message\": \"Timeout\"}}\n"
        "{\"type\": \"screencast-frame\", \"sha1\": \"big\", \"timestamp\": 110}\n";
    // 2 << 20 is 2,097,152 bytes, twice the 1 MiB limit that the page must name.
    testing::write_zip_stream(dir.path() / "big_frame.zip", "resources/big", "", '\0', std::uint64_t{2} << 20, "",
                              {{"trace.trace", trace}});
    // The archive itself must stay under 1 MiB, so that the limit can only be hit by the inflated
    // size.
    ASSERT_LT(fs::file_size(dir.path() / "big_frame.zip"), 1U << 20);
    const testing::CommandResult run =
        testing::run_command({testing::vxl_binary(), "ui", "report", "--trace", "big_frame.zip"}, dir.path());
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const fs::path page = dir.path() / "big_frame.html";
    // 200 << 10 is 204,800 bytes. The frame in base64 would take about 2.8 million characters, so
    // this bound fails if it is embedded.
    EXPECT_LT(fs::file_size(page), 200U << 10);
    const std::string html = dir.read("big_frame.html");
    EXPECT_TRUE(contains(html, "<div class=\"degraded capped\">trace 未完整读取：1 张截图超过单张上限 1 MiB，未嵌入。</div>"))
        << html.substr(0, 4000);
    // Dropping the frame must not drop the step it belonged to.
    EXPECT_TRUE(contains(html, "<td class=\"slabel\">点击</td>"));

    const Json seen = testing::check_report_page(page, "ui-report-capped-trace");
    EXPECT_EQ(seen["problems"], Json::array()) << seen.dump();
    EXPECT_EQ(seen["capped"], Json::array({"trace 未完整读取：1 张截图超过单张上限 1 MiB，未嵌入。"}));
}

}  // namespace
}  // namespace vexlorin::browser_outcome_command
