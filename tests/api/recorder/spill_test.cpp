/*
 * Takes recorded rows through a spill file beside the database: write_spill puts a session and its
 * rows into a text file, and load_spills moves them into the database. The first test expects a
 * good file to be stored in order and then removed. The second swaps the last line of a good file
 * for a bad one and expects one error, an empty roster and the file still in place. Each run has
 * its own temporary directory, so files from another case cannot be picked up.
 */
#include "api/recorder/spill.hpp"

#include "core/files.hpp"
#include "core/json_text.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vexlorin::spill {
namespace {

using testing::TempDir;

// The number goes into the path and both bodies, so a lost, repeated or misplaced row shows up as
// a wrong value: call(2) has path /api/orders/2, sku A-2 and id 2.
db::NewApiCall call(std::int64_t n) {
    return db::NewApiCall{.method = "POST",
                          .host = "shop.test",
                          .path = "/api/orders/" + std::to_string(n),
                          .status_code = 201,
                          .request_body = Json{{"sku", "A-" + std::to_string(n)}, {"qty", n}},
                          .response_body = Json{{"id", n}},
                          .content_type = "application/json",
                          .timestamp = "2026-12-27T10:00:00",
                          .test_id = "tests/test_orders.py::test_create",
                          .commit = false};
}

// Calls are numbered from 1 and one test outcome follows them, so rows(3) holds four rows.
std::vector<SpilledRow> rows(std::int64_t calls) {
    std::vector<SpilledRow> out;
    for (std::int64_t n = 1; n <= calls; ++n) out.emplace_back(SpilledCall{.seq = n, .row = call(n)});
    out.emplace_back(db::NewTestOutcome{.test_id = "tests/test_orders.py::test_create",
                                        .outcome = "passed",
                                        .when_phase = "call",
                                        .duration_ms = 12,
                                        .timestamp = "2026-12-27T10:00:01",
                                        .commit = false});
    return out;
}

// The prefix leaves out r.db itself. Directory order is unspecified, so compare the result
// directly only where at most one file is expected.
std::vector<std::filesystem::path> spills_in(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> out;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().filename().string().starts_with("r.db.spill-")) out.push_back(entry.path());
    }
    return out;
}

// Written a line at a time and stored a row at a time, a spill gives back what was kept, in order.
TEST(Spill, WrittenRowsAreStoredByTheNextLoad) {
    TempDir dir;
    const std::filesystem::path db_path = dir.path() / "r.db";
    db::Connection conn = db::init_db(db_path);
    const SpillResult written = write_spill(db_path, {.name = "run-1", .base_url = "http://shop.test"}, rows(3));
    ASSERT_TRUE(written.path) << written.error;
    const std::string text = files::read_text_file(*written.path);
    // One line for the session and one for each of the four rows, the last line ending in a
    // newline too.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5);

    const LoadResult loaded = load_spills(conn, db_path);
    EXPECT_TRUE(loaded.errors.empty());
    EXPECT_EQ(loaded.files, 1);
    EXPECT_EQ(loaded.calls, 3);
    EXPECT_EQ(loaded.outcomes, 1);
    EXPECT_TRUE(spills_in(dir.path()).empty());
    const std::vector<db::SessionRow> sessions = db::recording_roster(conn);
    ASSERT_EQ(sessions.size(), 1U);
    EXPECT_EQ(sessions[0].name, "run-1");
    const std::vector<db::ApiCallRow> stored = db::get_api_calls(conn, sessions[0].id);
    ASSERT_EQ(stored.size(), 3U);
    for (std::size_t i = 0; i < stored.size(); ++i) {
        EXPECT_EQ(stored[i].seq, static_cast<std::int64_t>(i + 1));
        EXPECT_EQ(stored[i].path, "/api/orders/" + std::to_string(i + 1));
        EXPECT_EQ(stored[i].request_body, (Json{{"sku", "A-" + std::to_string(i + 1)}, {"qty", i + 1}}));
    }
}

// A file that does not read whole stores nothing, not even its session, stays where it was, and
// the error names its line, or the byte of the whole file that is not UTF-8.
TEST(Spill, AFileThatDoesNotReadStoresNothing) {
    struct Case {
        std::string name;
        std::string last_line;  // replaces the file's last row
        std::string error;
    };
    const std::vector<Case> cases = {
        {"broken JSON", "{\"api_calls\": {\"seq\": ", ": line 5: "},
        {"a row without its fields", "{\"api_calls\": {\"seq\": 9}}", ": line 5: "},
        {"bytes that are not UTF-8", "{\"test_outcomes\": {\"test_id\": \"\xff\"}}", ": invalid UTF-8 at byte "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::filesystem::path db_path = dir.path() / "r.db";
        db::Connection conn = db::init_db(db_path);
        const SpillResult written = write_spill(db_path, {.name = "run-1"}, rows(3));
        ASSERT_TRUE(written.path) << written.error;
        std::string text = files::read_text_file(*written.path);
        text.erase(text.rfind('\n', text.size() - 2) + 1);
        // Offset from 0 in the whole file, so it must be taken before the bad line is appended.
        // Without a \xff, find gives npos and the sum means nothing; the same test guards its use
        // below.
        const std::size_t bad_at = text.size() + c.last_line.find('\xff');
        text += c.last_line + "\n";
        files::write_text_file(*written.path, text, 0600);

        const LoadResult loaded = load_spills(conn, db_path);
        ASSERT_EQ(loaded.errors.size(), 1U);
        EXPECT_TRUE(loaded.errors[0].starts_with(written.path->string() + ": ")) << loaded.errors[0];
        EXPECT_NE(loaded.errors[0].find(c.error), std::string::npos) << loaded.errors[0];
        if (c.last_line.find('\xff') != std::string::npos) {
            EXPECT_TRUE(loaded.errors[0].ends_with(std::to_string(bad_at))) << loaded.errors[0];
        }
        EXPECT_EQ(loaded.files, 0);
        EXPECT_EQ(loaded.calls, 0);
        // The session's line comes before the bad one, so an empty roster shows that nothing is
        // kept from the lines already read.
        EXPECT_TRUE(db::recording_roster(conn).empty());
        EXPECT_EQ(spills_in(dir.path()), std::vector<std::filesystem::path>{*written.path});
    }
}

}  // namespace
}  // namespace vexlorin::spill
