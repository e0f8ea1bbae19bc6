/*
 * Drives a ProxyRecorder against a real SQLite file in a temporary directory: exchanges go in
 * through submit(), a writer thread stores them, and the results are read back over a second
 * connection, from the counters and from the console lines. Because the writing is asynchronous, a
 * test calls flush() or close(), or waits for the sink, before it looks at rows or lines. The
 * fixture supplies the directory, the options and a locked line collector shared with the writer
 * thread. Failures are made in the database itself: a held write lock, a trigger that refuses a
 * row, or a cap on its pages.
 */
#include "api/recorder/proxy_recorder.hpp"

#include "core/json_text.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vexlorin::proxy_recorder {
namespace {

using _normalize::CapturedExchange;

// A JSON exchange that a test adjusts where it needs to. The status 200 and the 7 ms come back in
// the expected console lines as "-> 200 (7 ms)", so changing them here breaks those expectations.
CapturedExchange exchange(std::string method, std::string url) {
    CapturedExchange e;
    e.method = std::move(method);
    e.url = std::move(url);
    e.request_headers = {{"Content-Type", "application/json"}, {"Host", "app.example"}};
    e.request_text = R"({"a": 1})";
    e.status_code = 200;
    e.response_headers = {{"Content-Type", "application/json"}};
    e.response_text = R"({"code": 0})";
    e.duration_ms = 7;
    return e;
}

// The console lines of a recorder, gathered from its writer thread.
struct Lines {
    // The returned function keeps a pointer to this object, so the Lines must outlive the recorder
    // that holds it. The lock is needed because the writer thread appends while the test thread
    // may be reading.
    LineSink sink() {
        return [this](const std::string& line) {
            std::lock_guard guard(mutex);
            lines.push_back(line);
        };
    }
    // Hands over what has gathered and leaves the list empty, so a second call returns just the
    // lines that came after the first. The full-disk test uses this to look at the lines before
    // and after the recovery separately.
    std::vector<std::string> taken() {
        std::lock_guard guard(mutex);
        return std::exchange(lines, {});
    }
    std::mutex mutex;
    std::vector<std::string> lines;
};

class ProxyRecorderTest : public ::testing::Test {
protected:
    // The base setup that tests vary. Paths under /trk are filtered out, which gives tests a call
    // that submit() turns down, and the short retry interval keeps tests of a failing database
    // from waiting long between attempts.
    ProxyRecorderOptions options(std::string role = {}) const {
        ProxyRecorderOptions o;
        o.db_path = db_path();
        o.session_name = "flow";
        o.role = std::move(role);
        o.filter.exclude_path_prefixes = {"/trk"};
        o.retry_interval = std::chrono::milliseconds(50);
        return o;
    }
    std::filesystem::path db_path() const { return dir.path() / "r.db"; }
    // Finds spill files by the database's file name as prefix. Directory order is unspecified, so
    // callers take element 0 only after asserting that there is exactly one.
    std::vector<std::filesystem::path> spill_files() const {
        std::vector<std::filesystem::path> found;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            if (entry.path().filename().string().starts_with("r.db.spill-")) found.push_back(entry.path());
        }
        return found;
    }
    // A database that is full once the recorder has it: the pages of `filler` are all it may
    // use, and they are freed by drop_filler(). SQLite's own "database or disk is full" follows.
    ProxyRecorderOptions full_disk_options() const {
        ProxyRecorderOptions o = options();
        // Runs when the recorder opens the database, so the file is filled before the first call
        // arrives.
        o.open_db = [](const std::filesystem::path& path) {
            db::Connection conn = db::init_db(path);
            conn.execute("CREATE TABLE IF NOT EXISTS filler (b BLOB)");
            conn.execute("INSERT INTO filler VALUES (zeroblob(400000))");
            // The filler has to be in the file before the limit is set, since SQLite does not
            // lower the limit below the current page count. The limit belongs to this connection
            // and is not stored in the file, so other connections can still write.
            conn.commit();
            conn.execute("PRAGMA max_page_count = 1");  // no more pages than it has now
            return conn;
        };
        return o;
    }
    // Deleting the rows puts their pages on SQLite's free list, where the recorder's connection
    // can reuse them without growing past its page limit. It needs a recorder made with
    // full_disk_options() to have opened the file first, or there is no filler table.
    void drop_filler() const {
        auto conn = db::get_existing_connection(db_path());
        conn.execute("DELETE FROM filler");
        conn.commit();
    }
    // Collects the calls of all listed sessions, session by session. It reads through a connection
    // of its own, so it sees committed rows and not what the writer still has in an open
    // transaction.
    std::vector<db::ApiCallRow> stored_calls() const {
        auto conn = db::get_existing_connection(db_path());
        std::vector<db::ApiCallRow> calls;
        for (const auto& session : db::recording_roster(conn)) {
            for (auto& call : db::get_api_calls(conn, session.id)) calls.push_back(std::move(call));
        }
        return calls;
    }

    testing::TempDir dir;
    // A recorder made in a test body is destroyed before the fixture's members, so its sink does
    // not outlive this object.
    Lines lines;
};

TEST(SplitList, CommaSeparatedItems) {
    EXPECT_EQ(split_list(""), std::vector<std::string>{});
    // Items are trimmed and blank ones dropped: the text splits into " /api ", " ", "/v2" and "",
    // of which two remain.
    EXPECT_EQ(split_list(" /api , ,/v2,"), (std::vector<std::string>{"/api", "/v2"}));
}

TEST_F(ProxyRecorderTest, TheSessionComesWithTheFirstRecordedCall) {
    ProxyRecorder recorder(options("reviewer"), lines.sink());
    // Refused by its method, and the next one by the /trk prefix. The flush then shows that
    // refused calls leave neither a session nor a row behind.
    EXPECT_FALSE(recorder.submit(exchange("OPTIONS", "http://app.example/api/x")));
    EXPECT_FALSE(recorder.submit(exchange("GET", "http://app.example/trk/p")));
    recorder.flush();
    EXPECT_EQ(recorder.session_id(), std::nullopt);
    EXPECT_TRUE(stored_calls().empty());

    // The lower-case method is stored and shown as POST. This call and the next differ in host and
    // port, one call each, and the first one's origin becomes the base URL.
    EXPECT_TRUE(recorder.submit(exchange("post", "http://app.example/api/items?x=1&access_token=abc123")));
    EXPECT_TRUE(recorder.submit(exchange("GET", "http://app.example:8080/api/items/1")));
    recorder.flush();
    EXPECT_EQ(recorder.recorded_count(), 2);
    EXPECT_EQ(recorder.unrecorded_count(), 0);
    // One line per recorded call, its secret query value masked.
    EXPECT_EQ(lines.taken(), (std::vector<std::string>{
                                 "[vexlorin] #1 POST http://app.example/api/items?x=1&access_token=*** -> 200 (7 ms)",
                                 "[vexlorin] #2 GET http://app.example:8080/api/items/1 -> 200 (7 ms)"}));

    // Committed once written: another connection sees both rows while the recorder is open.
    auto conn = db::get_existing_connection(db_path());
    const auto session = db::get_session(conn, *recorder.session_id());
    ASSERT_TRUE(session);
    EXPECT_EQ(session->name, "flow");
    EXPECT_EQ(session->role, "reviewer");
    EXPECT_EQ(session->base_url, "http://app.example");
    EXPECT_EQ(recorder.base_url(), "http://app.example");
    const auto calls = db::get_api_calls(conn, *recorder.session_id());
    ASSERT_EQ(calls.size(), 2U);
    EXPECT_EQ(calls[0].seq, 1);
    EXPECT_EQ(calls[0].method, "POST");
    EXPECT_EQ(calls[0].actor, "reviewer");
    EXPECT_EQ(calls[0].request_body, (Json{{"a", 1}}));
    // The submitted headers also held Host, which is left out of the stored ones.
    EXPECT_EQ(calls[0].request_headers, (Json{{"Content-Type", "application/json"}}));
    EXPECT_EQ(calls[1].seq, 2);
    EXPECT_EQ(calls[1].host, "app.example:8080");
    recorder.close();
    EXPECT_EQ(recorder.summary(), fmt::format("[vexlorin] 2 calls recorded into session #{}", *recorder.session_id()));
}

TEST_F(ProxyRecorderTest, ABatchsLinesReachTheConsoleInOneWriteInCallOrder) {
    // With a delay this long the two writes below can be told apart reliably; a short one could
    // split the first three calls over several batches.
    ProxyRecorderOptions o = options();
    o.batch_delay = std::chrono::minutes(1);  // only flush() and close() end a batch here
    std::mutex mutex;
    std::vector<std::vector<std::string>> writes;
    // This sink takes the whole batch rather than one line, so the number of its calls is the
    // number of console writes. The mutex and the vector are declared before the recorder because
    // close() still calls into them.
    ProxyRecorder recorder(o, [&](const std::vector<std::string>& batch) {
        std::lock_guard guard(mutex);
        writes.push_back(batch);
    });
    for (const char* path : {"/api/a", "/api/b", "/trk/p", "/api/c"}) {
        // The second character tells the expected result: 'a' for the /api paths, which are
        // accepted, and 't' for /trk/p, which is filtered. The filtered call uses up no number, so
        // /api/c becomes #3.
        ASSERT_EQ(recorder.submit(exchange("GET", std::string("http://app.example") + path)), path[1] == 'a');
    }
    recorder.flush();
    ASSERT_TRUE(recorder.submit(exchange("DELETE", "http://app.example/api/d?token=t0ps3cret")));
    // A stop writes what is still waiting, lines included.
    recorder.close();
    // Two writes are expected: the three calls ended by flush(), then the DELETE that was still
    // waiting when close() ran.
    std::lock_guard guard(mutex);
    EXPECT_EQ(writes, (std::vector<std::vector<std::string>>{
                          {"[vexlorin] #1 GET http://app.example/api/a -> 200 (7 ms)",
                           "[vexlorin] #2 GET http://app.example/api/b -> 200 (7 ms)",
                           "[vexlorin] #3 GET http://app.example/api/c -> 200 (7 ms)"},
                          {"[vexlorin] #4 DELETE http://app.example/api/d?token=*** -> 200 (7 ms)"}}));
}

TEST_F(ProxyRecorderTest, TheBaseUrlIsInferredFromEveryCallWhenRecordingStops) {
    ProxyRecorder recorder(options(), lines.sink());
    // A beacon first, then the API's first call, a sign-on path: early on the beacon host leads.
    ASSERT_TRUE(recorder.submit(exchange("POST", "http://beacon.example/collect")));
    ASSERT_TRUE(recorder.submit(exchange("GET", "http://api.example/admin-api/auth/csrf-token")));
    // Makes the recorder settle on an interim base URL from one call per host, before the rest of
    // the traffic shifts the balance.
    recorder.flush();
    EXPECT_EQ(recorder.base_url(), "http://beacon.example");
    for (const char* path : {"/admin-api/users", "/admin-api/users/1", "/admin-api/users/2"}) {
        ASSERT_TRUE(recorder.submit(exchange("GET", std::string("http://api.example") + path)));
    }
    // The browser's own tunnels are not recorded at all.
    EXPECT_FALSE(recorder.submit(exchange("CONNECT", "update.googleapis.com:443")));
    recorder.close();
    // By now api.example has four calls against one for the beacon. close() makes the choice again
    // and also writes it to the session row, which was created with the earlier value.
    EXPECT_EQ(recorder.base_url(), "http://api.example");
    auto conn = db::get_existing_connection(db_path());
    EXPECT_EQ(db::get_session(conn, *recorder.session_id())->base_url, "http://api.example");
    EXPECT_EQ(db::get_api_calls(conn, *recorder.session_id()).size(), 5U);
}

TEST_F(ProxyRecorderTest, ACallThatCannotBeStoredFailsAlone) {
    ProxyRecorder recorder(options(), lines.sink());
    ASSERT_TRUE(recorder.submit(exchange("GET", "http://app.example/api/a")));
    recorder.flush();
    // Port 99999 is above 65535, so submit() turns the call down, yet it counts as failed, unlike
    // a filtered one. The flush before it puts the "#1" line out first, which makes this failure
    // the second line.
    EXPECT_FALSE(recorder.submit(exchange("GET", "http://app.example:99999/api/b?token=t0ps3cret")));
    {
        auto conn = db::get_existing_connection(db_path());
        // Makes SQLite refuse a single row. RAISE(ABORT) undoes that one insert and leaves the
        // surrounding transaction open, so /api/d can still be stored even when it shares a batch
        // with /api/c.
        conn.execute("CREATE TRIGGER refuse BEFORE INSERT ON api_calls WHEN NEW.path = '/api/c' "
                     "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }
    ASSERT_TRUE(recorder.submit(exchange("GET", "http://app.example/api/c?sign=s1gn4ture")));
    ASSERT_TRUE(recorder.submit(exchange("GET", "http://app.example/api/d")));
    recorder.flush();
    recorder.close();
    EXPECT_EQ(recorder.recorded_count(), 2);
    // One failure is the bad port and the other the refused insert.
    EXPECT_EQ(recorder.failed_count(), 2);
    const auto shown = lines.taken();
    ASSERT_EQ(shown.size(), 4U);
    // Matches the start of the line only, because the reason after the colon is worded by the URL
    // check. The token has to be masked in failure lines as well.
    EXPECT_EQ(shown[1].rfind("[vexlorin] could not record GET http://app.example:99999/api/b?token=***: ", 0), 0U)
        << shown[1];
    EXPECT_EQ(shown[2], "[vexlorin] could not record GET http://app.example/api/c?sign=***: " + db_path().string() + ": refused") << shown[2];
    EXPECT_EQ(shown[3], "[vexlorin] #2 GET http://app.example/api/d -> 200 (7 ms)");
    // The failed call leaves no gap in the sequence numbers.
    const auto calls = stored_calls();
    ASSERT_EQ(calls.size(), 2U);
    EXPECT_EQ(calls[1].path, "/api/d");
    EXPECT_EQ(calls[1].seq, 2);
    EXPECT_EQ(recorder.summary(), fmt::format("[vexlorin] 2 calls recorded into session #{}; 2 calls failed",
                                              *recorder.session_id()));
}

// Another process holding the write lock past the busy timeout (5 s) delays calls; it never
// drops them, and it never holds up submit().
TEST_F(ProxyRecorderTest, ALockedDatabaseKeepsTheCallsForTheNextWrite) {
    ProxyRecorder recorder(options(), lines.sink());
    ASSERT_TRUE(recorder.submit(exchange("GET", "http://app.example/api/first")));
    recorder.flush();
    {
        auto holder = db::get_existing_connection(db_path());
        // Setting the name to itself changes no data but takes the write lock, which is held until
        // the rollback below.
        holder.execute("UPDATE sessions SET name = name");  // opens the write transaction
        const auto before = std::chrono::steady_clock::now();
        ASSERT_TRUE(recorder.submit(exchange("GET", "http://app.example/api/kept-1")));
        ASSERT_TRUE(recorder.submit(exchange("GET", "http://app.example/api/kept-2")));
        // The bound is far below the busy timeout, so a submit() that waited for the database
        // would fail here.
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500));
        // flush() returns after an attempt to write, even one that failed. The two calls are
        // therefore still counted as unrecorded afterwards.
        recorder.flush();
        EXPECT_EQ(recorder.unrecorded_count(), 2);
        EXPECT_EQ(recorder.recorded_count(), 1);
        // Gives up the lock. It has to come before the next flush, or that write would fail too.
        holder.rollback();
    }
    ASSERT_TRUE(recorder.submit(exchange("GET", "http://app.example/api/after")));
    recorder.flush();
    EXPECT_EQ(recorder.unrecorded_count(), 0);
    std::vector<std::string> paths;
    std::vector<std::int64_t> seqs;
    for (const auto& call : stored_calls()) {
        paths.push_back(call.path);
        seqs.push_back(call.seq);
    }
    EXPECT_EQ(paths, (std::vector<std::string>{"/api/first", "/api/kept-1", "/api/kept-2", "/api/after"}));
    EXPECT_EQ(seqs, (std::vector<std::int64_t>{1, 2, 3, 4}));
    const auto shown = lines.taken();
    // The six lines are #1, the notice about the lock, the notice that writes work again, and then
    // #2 to #4.
    ASSERT_EQ(shown.size(), 6U);
    // The writer may have taken the first kept call alone: the notice names what it held then.
    EXPECT_EQ(shown[1].rfind("[vexlorin] the database is locked by another process; ", 0), 0U) << shown[1];
    EXPECT_TRUE(shown[1].ends_with(" kept for the next write")) << shown[1];
    EXPECT_EQ(shown[2], "[vexlorin] the recordings database takes writes again");
    EXPECT_EQ(shown[3], "[vexlorin] #2 GET http://app.example/api/kept-1 -> 200 (7 ms)");
}

TEST_F(ProxyRecorderTest, ShutdownSaysWhatCouldNotBeRecorded) {
    {
        ProxyRecorder recorder(options(), lines.sink());
        // Takes the write lock after the recorder has opened the database but before anything is
        // recorded. The session cannot be created either, which is why the summary speaks of no
        // session.
        auto holder = db::get_existing_connection(db_path());
        holder.execute("INSERT INTO sessions (name, base_url) VALUES ('other writer', '')");
        ASSERT_TRUE(recorder.submit(exchange("GET", "http://app.example/api/lost")));
        recorder.close();
        EXPECT_EQ(recorder.unrecorded_count(), 1);
        // A spilled call counts as lost to this recording although its data is kept in a file: the
        // count is about what did not reach the database.
        EXPECT_EQ(recorder.lost_count(), 1);
        const auto spilled = spill_files();
        ASSERT_EQ(spilled.size(), 1U);
        EXPECT_EQ(recorder.summary(),
                  "[vexlorin] 0 calls recorded into no session (nothing recorded); 1 call could not be recorded (the "
                  "database stayed locked by another process): 1 call kept in " +
                      spilled[0].string() + ", stored by the next recording into this database");
    }
    // The spill file is not loaded by reading the database; that takes another recorder.
    EXPECT_TRUE(stored_calls().empty());
}

TEST_F(ProxyRecorderTest, RequestBodiesAreDecodedByTheirCharsetAndBinaryOnesDescribed) {
    ProxyRecorder recorder(options(), lines.sink());
    // A null body means nothing was parsed, while text is what the row keeps. In the GBK case the
    // bytes BC FC and C5 CC become 键 and 盘. The form body is decoded into fields, but its text
    // stays percent-encoded. The PNG bytes are given with their length, since a plain literal
    // would stop at the first NUL. Bytes that are invalid in their charset are described by size
    // and type instead of stored.
    const struct {
        const char* path;
        std::string content_type;
        std::string bytes;
        Json body;
        std::string text;
    } cases[] = {
        {"/api/gbk", "application/json; charset=GBK", "{\"name\": \"\xBC\xFC\xC5\xCC\"}", Json{{"name", "键盘"}},
         "{\"name\": \"键盘\"}"},
        {"/api/latin1", "text/plain; charset=\"ISO-8859-1\"", "caf\xE9", nullptr, "café"},
        {"/api/utf8", "application/x-www-form-urlencoded", "q=%E9%94%AE&n=1", Json{{"q", "键"}, {"n", "1"}},
         "q=%E9%94%AE&n=1"},
        {"/api/png", "image/png", std::string("\x89PNG\r\n\x1a\n\0\0", 10), nullptr,
         "<binary request body: 10 bytes, image/png>"},
        {"/api/form-binary", "application/x-www-form-urlencoded", "a=\xFF\xFE", nullptr,
         "<binary request body: 4 bytes, application/x-www-form-urlencoded>"},
        {"/api/bad-gbk", "text/plain; charset=gbk", "\xFF\xFF", nullptr, "<binary request body: 2 bytes, text/plain; charset=gbk>"},
    };
    for (const auto& c : cases) {
        CapturedExchange e = exchange("POST", std::string("http://app.example") + c.path);
        e.request_headers = {{"Content-Type", c.content_type}};
        // With no text given, the recorder has to decode the raw bytes itself by the Content-Type.
        e.request_text = std::nullopt;
        e.request_bytes = c.bytes;
        ASSERT_TRUE(recorder.submit(std::move(e)));
    }
    recorder.flush();
    const auto calls = stored_calls();
    ASSERT_EQ(calls.size(), std::size(cases));
    // Rows come back in the order of submission, so one index serves both lists; the size check
    // above keeps it in range.
    for (std::size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(cases[i].path);
        EXPECT_EQ(calls[i].request_body, cases[i].body);
        EXPECT_EQ(calls[i].request_body_text, cases[i].text);
    }
}

TEST_F(ProxyRecorderTest, BinaryAndHugeResponsesAreStoredWhole) {
    // Works without a sink: the console lines are optional.
    ProxyRecorder recorder(options());
    CapturedExchange binary = exchange("GET", "http://app.example/api/logo");
    binary.response_headers = {{"Content-Type", "image/png"}};
    // Marks the response as having no readable text. Its row then keeps neither a body nor a text,
    // whereas a binary request gets a describing text.
    binary.response_text = std::nullopt;
    CapturedExchange huge = exchange("GET", "http://app.example/api/export");
    // The wrapper adds 12 bytes to the 8,000,000. No body limit is set in these options, so the
    // text must come back unchanged and still parse as JSON.
    const std::string text = R"({"rows": ")" + std::string(8'000'000, 'x') + R"("})";
    huge.response_text = text;
    ASSERT_TRUE(recorder.submit(binary));
    ASSERT_TRUE(recorder.submit(huge));
    recorder.close();
    const auto calls = stored_calls();
    ASSERT_EQ(calls.size(), 2U);
    EXPECT_EQ(calls[0].content_type, "image/png");
    EXPECT_TRUE(calls[0].response_body.is_null());
    EXPECT_EQ(calls[0].response_body_text, std::nullopt);
    EXPECT_EQ(calls[1].response_body_text, text);
    EXPECT_EQ(calls[1].response_body["rows"].get<std::string>().size(), 8'000'000U);
}

// The writer holds a call back a moment for the next ones to join its batch; a full batch,
// flush() and close() write at once. A batch delay no test waits out shows that nothing waits
// for it.
TEST_F(ProxyRecorderTest, CallsWaitForTheirBatchOnlyUntilItIsDue) {
    struct Case {
        std::string_view name;
        std::size_t batch_size;
        std::size_t calls;
        // Picks between flush() and close() for a partial batch. It is not looked at when the
        // batch size equals the number of calls.
        bool is_flushed;  // else closed, or (a full batch) written on its own
    };
    const Case cases[] = {
        {"flush writes a partial batch", 64, 3, true},
        {"close writes a partial batch", 64, 3, false},
        {"a full batch is written unasked", 2, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own database: batch-64-true.db, batch-64-false.db and
        // batch-2-false.db. A shared file would mix their sessions.
        const auto path = dir.path() / fmt::format("batch-{}-{}.db", c.batch_size, c.is_flushed);
        ProxyRecorderOptions o = options();
        o.db_path = path;
        o.batch_delay = std::chrono::hours(1);
        o.batch_size = c.batch_size;
        std::mutex mutex;
        std::condition_variable written;
        std::size_t line_count = 0;
        // Called once per line, so the count reaches the number of calls when the whole batch is
        // out. The variables it captures are declared before the recorder and so outlive it.
        ProxyRecorder recorder(o, [&](const std::string&) {
            std::lock_guard guard(mutex);
            ++line_count;
            written.notify_all();
        });
        const auto started = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < c.calls; ++i) {
            ASSERT_TRUE(recorder.submit(exchange("GET", fmt::format("http://app.example/api/items/{}", i))));
        }
        // True for the third case alone, with 2 and 2. Nothing is flushed there, so the sink's
        // signal is the one sign that the batch was written; the predicate also covers a signal
        // sent before the wait began.
        if (c.batch_size == c.calls) {
            std::unique_lock lock(mutex);
            ASSERT_TRUE(written.wait_for(lock, std::chrono::seconds(20), [&] { return line_count == c.calls; }));
        } else if (c.is_flushed) {
            recorder.flush();
        } else {
            recorder.close();
        }
        // In the full-batch case only the lines have been awaited, so this depends on the writer
        // counting the calls before it sends their lines.
        EXPECT_EQ(recorder.recorded_count(), static_cast<std::int64_t>(c.calls));
        EXPECT_EQ(recorder.unrecorded_count(), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
        // A second close() in the case that already closed; repeating it must do no harm.
        recorder.close();
        auto conn = db::get_existing_connection(path);
        EXPECT_EQ(db::get_api_calls(conn, *recorder.session_id()).size(), c.calls);
    }
}

// A body too big for the room left in a full database, where an ordinary exchange still fits. The
// JSON around it adds 12 bytes, so 5,000 gives a text of 5,012.
CapturedExchange large(std::string path, std::size_t body_bytes = 30'000) {
    CapturedExchange e = exchange("POST", "http://app.example" + path);
    e.response_text = R"({"rows": ")" + std::string(body_bytes, 'x') + R"("})";
    return e;
}

// Joins path and sequence number, as in "/api/a #1", so that one comparison covers both order and
// numbering.
std::vector<std::string> paths_of(const std::vector<db::ApiCallRow>& calls) {
    std::vector<std::string> paths;
    for (const auto& call : calls) paths.push_back(fmt::format("{} #{}", call.path, call.seq));
    return paths;
}

// A full disk fails every write, not one call: the calls wait in memory, the cause is said once,
// and once there is room again they are stored in order. submit() never waits meanwhile.
TEST_F(ProxyRecorderTest, AFullDiskKeepsTheCallsUntilThereIsRoomAgain) {
    ProxyRecorder recorder(full_disk_options(), lines.sink());
    ASSERT_TRUE(recorder.submit(large("/api/a")));
    // Forces the first failed write while a single call is held, which fixes the "1 call kept" in
    // the notice. The second failure below adds no further line.
    recorder.flush();
    ASSERT_TRUE(recorder.submit(large("/api/b")));
    recorder.flush();
    EXPECT_EQ(recorder.unrecorded_count(), 2);
    EXPECT_EQ(recorder.recorded_count(), 0);
    EXPECT_EQ(lines.taken(), std::vector<std::string>{"[vexlorin] cannot write the recordings database: " +
                                                      db_path().string() +
                                                      ": database or disk is full; 1 call kept in memory and tried "
                                                      "again"});
    drop_filler();
    ASSERT_TRUE(recorder.submit(large("/api/c")));
    // Writes the two waiting calls ahead of the new one, so they keep the numbers 1 and 2.
    recorder.flush();
    EXPECT_EQ(recorder.unrecorded_count(), 0);
    EXPECT_EQ(paths_of(stored_calls()), (std::vector<std::string>{"/api/a #1", "/api/b #2", "/api/c #3"}));
    const auto shown = lines.taken();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(), "[vexlorin] the recordings database takes writes again");
    recorder.close();
    // Calls that waited but were stored in the end are not lost, and no spill file is left.
    EXPECT_EQ(recorder.lost_count(), 0);
    EXPECT_TRUE(spill_files().empty());
}

// Still full at the stop: the calls go to a spill file beside the database, the summary says so,
// and the next recorder opening the database stores them into their session.
TEST_F(ProxyRecorderTest, CallsStillKeptAtTheStopAreSpilledAndLoadedByTheNextRecorder) {
    std::int64_t session_id = 0;
    {
        ProxyRecorder recorder(full_disk_options(), lines.sink());
        ASSERT_TRUE(recorder.submit(exchange("GET", "http://app.example/api/small")));
        // This small call fits into the space left in the existing pages, so the session exists
        // before the disk runs full. The large calls that follow do not fit.
        recorder.flush();
        ASSERT_TRUE(recorder.session_id());
        // Copied out because the recorder is gone by the time the spilled calls are looked up.
        session_id = *recorder.session_id();
        ASSERT_TRUE(recorder.submit(large("/api/big-1")));
        ASSERT_TRUE(recorder.submit(large("/api/big-2")));
        recorder.close();
        EXPECT_EQ(recorder.recorded_count(), 1);
        EXPECT_EQ(recorder.lost_count(), 2);
        const auto spilled = spill_files();
        ASSERT_EQ(spilled.size(), 1U);
        EXPECT_EQ(recorder.summary(),
                  fmt::format("[vexlorin] 1 call recorded into session #{}; 2 calls could not be recorded (the "
                              "database failed: {}: database or disk is full): 2 calls kept in {}, stored by the "
                              "next recording into this database",
                              session_id, db_path().string(), spilled[0].string()));
    }
    drop_filler();
    ProxyRecorderOptions next = options();
    next.session_name = "next";
    ProxyRecorder recorder(next, lines.sink());
    // Nothing has been submitted to the new recorder yet, so it is the constructor that loads the
    // spill file and removes it.
    EXPECT_TRUE(spill_files().empty());
    auto conn = db::get_existing_connection(db_path());
    EXPECT_EQ(paths_of(db::get_api_calls(conn, session_id)),
              (std::vector<std::string>{"/api/small #1", "/api/big-1 #2", "/api/big-2 #3"}));
    // Still one session: the spilled calls went back to the one they came from, and the new
    // recorder has recorded no call that would start its own.
    EXPECT_EQ(db::recording_roster(conn).size(), 1U);
    const auto shown = lines.taken();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), "[vexlorin] stored 2 calls and 0 test outcome(s) kept in 1 spill file(s) of an earlier "
                            "recording");
}

TEST_F(ProxyRecorderTest, CallsPastTheMemoryCapAreDroppedAndCounted) {
    ProxyRecorderOptions o = full_disk_options();
    // Of the four calls two are held and two dropped. All four count as lost at the stop, since
    // the held ones do not reach the database either.
    o.max_kept_calls = 2;
    ProxyRecorder recorder(o, lines.sink());
    for (const char* path : {"/api/1", "/api/2", "/api/3", "/api/4"}) recorder.submit(large(path));
    recorder.close();
    EXPECT_EQ(recorder.dropped_count(), 2);
    EXPECT_EQ(recorder.lost_count(), 4);
    const auto shown = lines.taken();
    // The warning is printed when the cap is first hit and not again for the second dropped call.
    EXPECT_EQ(std::count_if(shown.begin(), shown.end(),
                            [](const std::string& line) { return line.find("further calls are not recorded") != std::string::npos; }),
              1)
        << fmt::format("{}", fmt::join(shown, "\n"));
    EXPECT_TRUE(recorder.summary().ends_with("; 2 calls dropped (too many waited for the database)")) << recorder.summary();
}

TEST(CutBody, CutsAtACharacterAndSaysHowMuchWasKept) {
    // The limit covers the text alone, so a result with its marker may be longer than max_bytes.
    // In "ab键盘" each Chinese character takes three bytes: a limit of 4 falls inside 键 and backs up
    // to 2, while 5 ends just after it. A marker is recognised when its first number equals the
    // length of the text before it. "cut: 9" after four characters does not match, so all 34 bytes
    // count as ordinary text.
    const struct {
        std::string body;
        std::size_t max_bytes;
        std::string expected;
    } cases[] = {
        {"abcdef", 6, "abcdef"},
        {"abcdef", 4, "abcd\n... [cut: 4 of 6 bytes kept]"},
        {"ab键盘", 4, "ab\n... [cut: 2 of 8 bytes kept]"},  // not inside the three bytes of 键
        {"ab键盘", 5, "ab键\n... [cut: 5 of 8 bytes kept]"},
        // A text cut before (a stream's copy) keeps the size it was first cut from.
        {"abcd\n... [cut: 4 of 90 bytes kept]", 4, "abcd\n... [cut: 4 of 90 bytes kept]"},
        {"abcd\n... [cut: 4 of 90 bytes kept]", 3, "abc\n... [cut: 3 of 90 bytes kept]"},
        // A marker-like text that does not describe this text is cut as any text.
        {"abcd\n... [cut: 9 of 90 bytes kept]", 4, "abcd\n... [cut: 4 of 34 bytes kept]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body + " " + std::to_string(c.max_bytes));
        EXPECT_EQ(cut_body(c.body, c.max_bytes), c.expected);
    }
}

TEST_F(ProxyRecorderTest, ALongBodyIsCutForItsRow) {
    ProxyRecorderOptions o = options();
    o.max_body_bytes = 1000;
    ProxyRecorder recorder(o);
    ASSERT_TRUE(recorder.submit(large("/api/export", 5000)));
    recorder.close();
    const auto calls = stored_calls();
    ASSERT_EQ(calls.size(), 1U);
    // The body is 5,000 bytes plus the 12 around it. It is plain ASCII, so the cut falls at
    // exactly 1,000 bytes, and the marker is added on top of the limit.
    EXPECT_EQ(calls[0].response_body_text->size(), 1000 + cut_marker(1000, 5012).size());
    EXPECT_TRUE(calls[0].response_body_text->ends_with("\n... [cut: 1000 of 5012 bytes kept]"));
}

TEST_F(ProxyRecorderTest, AnUnusableDatabaseFailsAtConstruction) {
    dir.write("file", "x");
    ProxyRecorderOptions o = options();
    // Puts the database below a regular file, a path that cannot be created.
    o.db_path = dir.path() / "file" / "r.db";
    // The error has to surface here and not at the first call. The braces matter: ProxyRecorder(o)
    // as a statement would declare a new variable named o.
    EXPECT_THROW(ProxyRecorder{o}, Error);
}

}  // namespace
}  // namespace vexlorin::proxy_recorder
