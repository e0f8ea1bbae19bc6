/*
 * Checks the command that lists recorded sessions, as a table and as JSON, by calling main with
 * captured streams. The fixture writes three sessions with chosen ids and creation times straight
 * into the database, which lets the tests compare whole lines of output. A separate test without
 * the fixture covers missing, empty and damaged databases and wrong arguments, where the exit
 * status tells a failed run (1) from wrong usage (2).
 */
#include "api/analyzer/sessions/recording_roster.hpp"

#include "api/recorder/db.hpp"

#include "core/json_text.hpp"
#include "support/stream_run.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>


namespace vexlorin::recording_roster {
namespace {

using testing::TempDir;

testing::StreamRun command(const std::vector<std::string>& args) { return testing::run_streams(main, args); }

class RecordingRosterTest : public ::testing::Test {
protected:
    void SetUp() override {
        db::Connection conn = db::init_db(db_path());
        // Uses plain SQL because the tests need fixed values for id and created_at in order to
        // compare the output exactly.
        const auto add = [&](std::int64_t id, std::string_view name, std::string_view created, db::Value base_url,
                             db::Value role) {
            conn.execute("INSERT INTO sessions (id, name, base_url, role, created_at) VALUES (?, ?, ?, ?, ?)",
                         {id, std::string(name), base_url, role, std::string(created)});
        };
        // The order of insertion is 7, 12345, 8 and descending ids would be 12345, 8, 7. Only
        // sorting by creation time, newest first, gives the expected 12345, 7, 8.
        add(7, "baseline-login", "2026-01-05 08:30:00", std::string("http://shop.example.com"), std::string("admin"));
        add(12345, "run-20260106-这是一个很长的名字-with-more-than-thirty-chars", "2026-01-06 09:00:00", nullptr,
            nullptr);
        add(8, "empty", "2026-01-04 00:00:00", nullptr, nullptr);
        for (int seq = 1; seq <= 12; ++seq) {
            db::insert_api_call(conn, 7, seq, {.method = "GET", .host = "h", .path = "/p", .status_code = 200});
        }
        db::insert_api_call(conn, 12345, 1, {.method = "GET", .host = "h", .path = "/p", .status_code = 200});
        // The command reads the file through its own connection and sees only committed rows.
        conn.commit();
    }

    std::filesystem::path db_path() const { return tmp.path() / "recordings.db"; }

    TempDir tmp;
};

TEST_F(RecordingRosterTest, TableNewestFirstWithMinimumWidths) {
    const auto run = command({"--db", db_path().string()});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    // The columns are 4, 30, 5 and 19 characters wide with two spaces between them: 4 + 2 + 30 + 2
    // + 5 + 2 + 19 = 64.
    const std::string row7 = "   7  baseline-login" + std::string(16, ' ') + "     12  2026-01-05 08:30:00\n";
    EXPECT_EQ(row7.size(), 65u);  // 64 characters and the line break
    // Widths are minimums. The five-digit id and the long name are printed whole and push the rest
    // of their row to the right instead of being cut.
    EXPECT_EQ(run.out, "  ID  Name                            Calls  Created At\n" + std::string(70, '-') +
                           "\n"
                           "12345  run-20260106-这是一个很长的名字-with-more-than-thirty-chars      1  2026-01-06 09:00:00\n" +
                           row7 + "   8  empty                               0  2026-01-04 00:00:00\n");
}

TEST_F(RecordingRosterTest, JsonList) {
    const auto run = command({"--json", "--db", db_path().string()});
    EXPECT_EQ(run.status, 0);
    ASSERT_TRUE(run.out.ends_with("]\n"));
    const Json list = json_text::loads(run.out);
    ASSERT_EQ(list.size(), 3u);
    // Comparing the dumped line also fixes the order of the keys, which a lookup by key would not
    // notice.
    EXPECT_EQ(json_text::dumps_line(list[1]),
              R"({"id": 7, "name": "baseline-login", "base_url": "http://shop.example.com", "role": "admin", )"
              R"("created_at": "2026-01-05 08:30:00", "call_count": 12})");
    // Columns that are NULL in the database come out as JSON null, not as empty text.
    EXPECT_EQ(list[2]["base_url"], nullptr);
    EXPECT_EQ(list[2]["role"], nullptr);
    EXPECT_EQ(list[2]["call_count"], 0);
}

TEST(RecordingRosterCommand, EmptyAndBrokenDatabases) {
    TempDir tmp;
    const std::string missing = (tmp.path() / "new" / "recordings.db").string();
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--db", missing},
                                                  std::vector<std::string>{"--db", missing, "--json"}}) {
        const auto run = command(args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "Error: recordings database not found: " + missing + "\n");
    }
    // Neither run may create the folder of the missing database.
    EXPECT_FALSE(std::filesystem::exists(tmp.path() / "new"));
    {
        // The inner block ends the connection before the command opens the same file.
        auto conn = db::init_db(tmp.path() / "empty.db");
    }
    const auto json = command({"--db", (tmp.path() / "empty.db").string(), "--json"});
    EXPECT_EQ(json.status, 0);
    EXPECT_EQ(json.out, "[]\n");
    EXPECT_EQ(command({"--db", (tmp.path() / "empty.db").string()}).out, "No recording sessions found.\n");
    // An empty path is refused while the arguments are read, hence status 2 and not the "not
    // found" error with status 1.
    const auto empty_path = command({"--db", ""});
    EXPECT_EQ(empty_path.status, 2);
    EXPECT_TRUE(empty_path.err.ends_with("error: argument --db: must not be empty\n")) << empty_path.err;

    // The file exists but holds no database, so the failure comes only on use; even then nothing
    // may reach the standard output.
    const auto broken = tmp.write("broken.db", std::string(300, 'x'));
    const auto run = command({"--db", broken.string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.starts_with("Error: ")) << run.err;

    const auto usage = command({"--db"});
    EXPECT_EQ(usage.status, 2);
    EXPECT_TRUE(usage.err.ends_with("error: argument --db: expected one argument\n")) << usage.err;
    const auto unknown = command({"--all"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_TRUE(unknown.err.ends_with("error: unrecognized arguments: --all\n")) << unknown.err;
    // Help is a successful run: status 0, with the text on standard output and not on the error
    // stream.
    const auto help = command({"-h"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("列出已录制的 session"), std::string::npos);
}

}  // namespace
}  // namespace vexlorin::recording_roster
