/*
 * Drives the live capture recorder at two levels: in process, with its log and standard-error
 * output collected in memory, and through real pytest runs in child processes whose conftest.py
 * attaches it to HTTP sessions. A call takes its number from capture_target, is stored by record,
 * and becomes visible to other connections at a commit, so the tests look at the database through
 * a second connection. The fixtures bring about the conditions that refuse writes: renamed tables,
 * a lock held by another writer, a full database or disk. Assertions then cover the stored rows,
 * the exact wording told to the user, and the spill files that carry unsaved rows to a later run.
 */
#include "api/recorder/live_capture.hpp"

#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/json_text.hpp"
#include "core/process.hpp"
#include "support/local_server.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

namespace vexlorin::live_capture {
namespace {

using _normalize::CapturedExchange;

// Log records and standard-error text of one recorder.
struct Captured {
    // Guards the fields below while the recorder runs, since sink callbacks can come from several
    // threads. Test bodies read the fields without it, which works because they do so after
    // joining their workers.
    std::mutex lock;
    std::vector<std::pair<LogLevel, std::string>> logs;
    // Runs parallel to logs: the sink pushes to both under one lock, so traces[i] belongs to
    // logs[i].
    std::vector<std::string> traces;
    std::string err;
};

// Base fixture for the in-process tests. It gives each test its own directory and database file,
// and a sink that records what the recorder says instead of printing it.
class LiveCaptureTest : public ::testing::Test {
protected:
    std::filesystem::path db_path() const { return dir_.path() / "rec.db"; }

    // The callbacks capture this fixture by pointer, so a recorder must not outlive it. The tests
    // meet this by keeping recorders local to the test body, which ends before the fixture is
    // destroyed.
    RecorderSink sink() {
        return RecorderSink{
            .log =
                [this](LogLevel level, const std::string& message, const std::string& trace) {
                    std::lock_guard guard(out_.lock);
                    out_.logs.emplace_back(level, message);
                    out_.traces.push_back(trace);
                },
            .write_stderr =
                [this](const std::string& text) {
                    std::lock_guard guard(out_.lock);
                    out_.err += text;
                },
        };
    }

    // Overwrites db_path whatever the caller passed, and fills in session_name when it is empty. A
    // test that needs another database path has to construct LiveCaptureRecorder itself, as
    // StartErrorReachesCallerUncounted does.
    std::unique_ptr<LiveCaptureRecorder> recorder(RecorderOptions options = {}) {
        options.db_path = db_path();
        if (options.session_name.empty()) options.session_name = "run-test";
        return std::make_unique<LiveCaptureRecorder>(std::move(options), sink());
    }

    // Captures one GET of `url` the way the response hook does.
    static void capture(LiveCaptureRecorder& rec, const std::string& url,
                        std::optional<std::string> method = "GET", std::int64_t status = 200) {
        // Two steps, as in the hook: capture_target decides whether the exchange is recorded and
        // gives it its number, then record stores it. An empty target ends the capture silently,
        // while an exception, such as the one for an invalid port, passes through to the caller.
        auto target = rec.capture_target(url, method);
        if (!target) return;
        rec.record(*target, CapturedExchange{.method = method,
                                             .url = url,
                                             .status_code = status,
                                             .response_headers = {{"Content-Type", "application/json"}},
                                             .response_text = R"({"ok": true})",
                                             .duration_ms = 3,
                                             .actor = "admin"});
    }

    // A second connection, as the analysers and the report open one.
    db::Connection reader() const { return db::init_db(db_path()); }
    // Counts rows over all sessions in the table, not just one. The table name is pasted into the
    // SQL, since a name cannot be bound as a parameter, so pass literals here.
    std::int64_t count(const char* table) const {
        auto conn = reader();
        // COUNT(*) without GROUP BY yields exactly one row even for an empty table, so the result
        // can be dereferenced unchecked.
        return *conn.query_one(fmt::format("SELECT COUNT(*) AS n FROM {}", table))->integer("n");
    }

    // Renames a table behind the recorder's back (a plain connection: init_db would recreate it).
    void rename_table(const char* from, const char* to) const {
        // Changing the schema needs SQLite's write lock, so this works only while the recorder has
        // no open write transaction. Tests arrange that with a small commit interval or by
        // recording an outcome first.
        auto conn = db::Connection::open(db_path());
        conn.execute(fmt::format("ALTER TABLE {} RENAME TO {}", from, to));
        conn.commit();
    }

    // Returns the error-level messages in the order they were logged and leaves out the rest, such
    // as the line start() writes. It takes no lock, so call it once no other thread is using the
    // recorder.
    std::vector<std::string> error_messages() {
        std::vector<std::string> out;
        for (const auto& [level, message] : out_.logs) {
            if (level == LogLevel::error) out.push_back(message);
        }
        return out;
    }

    testing::TempDir dir_;
    Captured out_;
};

// A second start() on a running recorder hands back the same session id and does nothing else,
// which is why one log line is expected after two calls. The session is read over a second
// connection, so start() must already have committed it.
TEST_F(LiveCaptureTest, StartCreatesRunSessionOnce) {
    auto rec = recorder({.role = "admin"});
    EXPECT_FALSE(rec->is_started());
    // start() returns an optional that is empty when the database is locked. Nothing else writes
    // here, so dereferencing it is fine.
    std::int64_t id = *rec->start();
    EXPECT_EQ(rec->start(), id);
    auto conn = reader();
    auto session = db::get_session(conn, id);
    ASSERT_TRUE(session.has_value());
    EXPECT_EQ(session->name, "run-test");
    EXPECT_EQ(session->role, "admin");
    // The base URL stays empty until a captured call brings an origin to infer it from.
    EXPECT_EQ(session->base_url, "");
    ASSERT_EQ(out_.logs.size(), 1u);
    EXPECT_EQ(out_.logs[0].second,
              fmt::format("live_capture recording session #{} (run-test) -> {} (role=admin)", id,
                          db_path().string()));
    EXPECT_EQ(rec->failure_count(), 0);
}

// An empty role is turned into no role when the options are taken in, so the options and the
// session row both hold nothing. The log line shows a dash in its place.
TEST_F(LiveCaptureTest, EmptyRoleIsNone) {
    auto rec = recorder({.role = ""});
    std::int64_t id = *rec->start();
    EXPECT_EQ(rec->options().role, std::nullopt);
    auto conn = reader();
    EXPECT_EQ(db::get_session(conn, id)->role, std::nullopt);
    EXPECT_TRUE(out_.logs[0].second.ends_with("(role=-)"));
}

// A database that cannot be opened at all is an error for the caller of start(), unlike a locked
// one, where start() returns nothing and the run goes on in memory. It is not added to
// failure_count, because the caller already knows of it.
TEST_F(LiveCaptureTest, StartErrorReachesCallerUncounted) {
    dir_.write("blocker", "x");
    // The parent of the database path is a regular file, so neither a directory nor a database can
    // be created there, whatever rights the test runs with.
    RecorderOptions options{.db_path = dir_.path() / "blocker" / "rec.db", .session_name = "run-x"};
    LiveCaptureRecorder rec(options, sink());
    EXPECT_THROW(rec.start(), Error);
    EXPECT_FALSE(rec.is_started());
    EXPECT_EQ(rec.failure_count(), 0);
}

// require_started() is the guard for attaching. It throws before start() and again after close(),
// so a closed recorder has to be started anew before it can be attached.
TEST_F(LiveCaptureTest, AttachNeedsStart) {
    auto rec = recorder();
    try {
        rec->require_started();
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "LiveCaptureRecorder.start() must be called before attach()");
    }
    rec->start();
    EXPECT_NO_THROW(rec->require_started());
    rec->close();
    EXPECT_THROW(rec->require_started(), Error);
}

TEST_F(LiveCaptureTest, SequenceSkipsUnrecordedExchanges) {
    // An interval of 0 commits after each call, so the reader below sees the rows while the
    // recorder is still open.
    auto rec = recorder({.commit_interval = 0});
    std::int64_t id = *rec->start();
    capture(*rec, "http://api.local/app.js");       // static: no number
    capture(*rec, "http://api.local/a", "OPTIONS");  // never recorded
    capture(*rec, "http://api.local/a?x=1");
    capture(*rec, "", "GET");                        // no URL: nothing
    // Without a method the call is stored as GET, as the check on calls[1] shows. Five captures
    // leave two rows numbered 1 and 2, so exchanges that are not recorded use up no number.
    capture(*rec, "http://api.local/b", std::nullopt, 201);
    auto conn = reader();
    auto calls = db::get_api_calls(conn, id);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].seq, 1);
    EXPECT_EQ(calls[0].query_params, Json({{"x", "1"}}));
    EXPECT_EQ(calls[0].response_body, Json({{"ok", true}}));
    EXPECT_EQ(calls[0].actor, "admin");
    EXPECT_EQ(calls[1].seq, 2);
    EXPECT_EQ(calls[1].method, "GET");
    EXPECT_EQ(calls[1].status_code, 201);
    EXPECT_EQ(rec->failure_count(), 0);
}

// Shows how many calls another connection can see before close(). With interval 20 the first call
// is committed by the base-URL update and counting starts again: after 20 calls 19 are pending and
// 1 is visible, the 21st completes a batch so 21 are visible, and after 45 it is 1 + 20 + 20 = 41
// with 4 pending. Zero and negative intervals commit after each call.
TEST_F(LiveCaptureTest, CommitsInBatches) {
    struct Case {
        std::int64_t interval;
        int calls;
        std::int64_t visible;
    };
    // The first call brings a new origin; its base-URL update commits it and restarts the count.
    const Case cases[] = {{0, 3, 3}, {-5, 2, 2}, {20, 19, 1}, {20, 20, 1}, {20, 21, 21}, {20, 45, 41}};
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("interval {} calls {}", c.interval, c.calls));
        auto rec = recorder({.commit_interval = c.interval});
        // The cases share one database file, and each recorder opens its own session, so counting
        // by this id keeps the cases apart.
        std::int64_t id = *rec->start();
        for (int i = 0; i < c.calls; ++i) capture(*rec, "http://api.local/items");
        auto conn = reader();
        EXPECT_EQ(db::get_api_calls(conn, id).size(), static_cast<std::size_t>(c.visible));
        // close() commits the unfinished batch, so afterwards the visible count equals the number
        // of calls made.
        rec->close();
        EXPECT_EQ(db::get_api_calls(conn, id).size(), static_cast<std::size_t>(c.calls));
    }
}

// An outcome is committed at once and takes the pending calls along, because they share the
// transaction. After a test's outcome is stored, the calls made before it can therefore be read by
// other connections.
TEST_F(LiveCaptureTest, OutcomeCommitsPendingCalls) {
    auto rec = recorder();
    std::int64_t id = *rec->start();
    for (int i = 0; i < 3; ++i) capture(*rec, "http://api.local/items");
    rec->record_test_outcome({.test_id = "t", .outcome = "passed", .when_phase = "call", .duration_ms = 7});
    auto conn = reader();
    EXPECT_EQ(db::get_api_calls(conn, id).size(), 3u);
    auto outcomes = db::get_test_outcomes(conn, id);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].test_id, "t");
    EXPECT_EQ(outcomes[0].when_phase, "call");
    EXPECT_EQ(outcomes[0].duration_ms, 7);
    // An outcome given without a failure text is stored as null, not as an empty string.
    EXPECT_EQ(outcomes[0].longrepr, std::nullopt);
}

// Calls and outcomes outside the span from start() to close() are dropped quietly: no row, no
// counted failure, no output. Closing a recorder that was never started is harmless too, and it
// can still be started afterwards.
TEST_F(LiveCaptureTest, NothingBeforeStartOrAfterClose) {
    auto rec = recorder();
    rec->record_test_outcome({.test_id = "t", .outcome = "passed", .when_phase = "call"});
    capture(*rec, "http://api.local/a");
    rec->close();  // never started: nothing
    std::int64_t id = *rec->start();
    rec->close();
    rec->record_test_outcome({.test_id = "t", .outcome = "passed", .when_phase = "call"});
    capture(*rec, "http://api.local/a");
    rec->close();
    // The id outlives close(), so a caller can still look up the finished session.
    EXPECT_EQ(rec->session_id(), id);
    EXPECT_EQ(count("api_calls"), 0);
    EXPECT_EQ(count("test_outcomes"), 0);
    EXPECT_EQ(rec->failure_count(), 0);
    EXPECT_EQ(out_.err, "");
}

// One recorder object can serve several sessions in turn. Starting again after close() resets the
// numbering, the base URL and the set of known origins. If the origins were carried over, the
// second session's base URL would stay empty.
TEST_F(LiveCaptureTest, StartAfterCloseBeginsFreshSession) {
    auto rec = recorder({.commit_interval = 1});
    std::int64_t first = *rec->start();
    capture(*rec, "http://api.local/a");
    capture(*rec, "http://api.local/b");
    rec->close();
    std::int64_t second = *rec->start();
    EXPECT_NE(first, second);
    EXPECT_EQ(rec->current_base_url(), "");
    capture(*rec, "http://api.local/c");
    auto conn = reader();
    auto calls = db::get_api_calls(conn, second);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].seq, 1);
    // The origin is new to this session, so its base URL is inferred again.
    EXPECT_EQ(db::get_session(conn, second)->base_url, "http://api.local");
}

// Inference runs when an origin is new to the session, and the row is updated only if the result
// differs. The analytics host is a new origin, but the inferred URL stays the same, so no update
// and no commit follow: of three calls 1 is visible and 2 are pending.
TEST_F(LiveCaptureTest, BaseUrlInferredForNewOriginsOnly) {
    auto rec = recorder();
    std::int64_t id = *rec->start();
    capture(*rec, "http://api.local/api/users");
    {
        // The update commits the pending row with it.
        auto conn = reader();
        EXPECT_EQ(db::get_session(conn, id)->base_url, "http://api.local");
        EXPECT_EQ(db::get_api_calls(conn, id).size(), 1u);
    }
    capture(*rec, "https://www.google-analytics.com/collect");
    capture(*rec, "http://api.local/api/orders");
    auto conn = reader();
    EXPECT_EQ(db::get_session(conn, id)->base_url, "http://api.local");
    EXPECT_EQ(rec->current_base_url(), "http://api.local");
    // The same base URL again: no update, so the later calls are still pending.
    EXPECT_EQ(db::get_api_calls(conn, id).size(), 1u);
}

TEST_F(LiveCaptureTest, FailedInsertIsCountedLoggedAndLeavesGap) {
    // Committing after each call leaves no write lock behind, which lets the second connection
    // rename the table in the middle of the run.
    auto rec = recorder({.commit_interval = 1});
    std::int64_t id = *rec->start();
    capture(*rec, "http://api.local/a");
    // With the table gone the next insert fails inside SQLite. Its number 2 was already handed out
    // by capture_target and is not given again, so the call after it gets 3.
    rename_table("api_calls", "api_calls_gone");
    capture(*rec, "http://api.local/b");
    EXPECT_EQ(rec->failure_count(), 1);
    EXPECT_EQ(error_messages(), std::vector<std::string>{"failed to insert live_capture api_call row"});
    EXPECT_TRUE(out_.traces.back().starts_with("DbError: ")) << out_.traces.back();
    EXPECT_EQ(out_.err, "");  // a failed insert prints no banner
    // The outcome commits the recorder's open transaction, releasing the write lock.
    rec->record_test_outcome({.test_id = "t", .outcome = "passed", .when_phase = "call"});
    rename_table("api_calls_gone", "api_calls");
    capture(*rec, "http://api.local/c");
    auto conn = reader();
    auto calls = db::get_api_calls(conn, id);
    ASSERT_EQ(calls.size(), 2u);
    // The gap in the numbers stays in the session: rows 1 and 3 exist and nothing is renumbered.
    EXPECT_EQ(calls[1].seq, 3);
    // Later capture failures print no banner either: the first counted failure was the insert.
    rec->report_capture_failure("GET", "http://api.local/x", "ValueError", "bad", "Traceback");
    EXPECT_EQ(out_.err, "");
    rec->close();
    // The summary at close counts both failures, the insert and the reported capture, though
    // neither printed a banner.
    EXPECT_EQ(out_.err, failure_summary(2));
}

// A failed insert inside a batch keeps the batch: only the failed statement is undone, and the
// rows already pending are committed at the next outcome, which also frees the write lock.
TEST_F(LiveCaptureTest, FailedInsertKeepsThePendingBatch) {
    {
        // The trigger is stored in the database file, so it also acts on the recorder's own
        // connection. RAISE(ABORT) undoes the refused insert and leaves the transaction open,
        // which is exactly the state under test.
        auto conn = reader();
        conn.execute(
            "CREATE TRIGGER refuse_bad BEFORE INSERT ON api_calls WHEN NEW.path = '/bad' "
            "BEGIN SELECT RAISE(ABORT, 'refused'); END");
        conn.commit();
    }
    // The calls get numbers 1 to 5 in the order bad, a, b, bad, c. Numbers 1 and 4 are refused, so
    // 2, 3 and 5 must be stored, including 3, which was pending when number 4 failed.
    auto rec = recorder();
    std::int64_t id = *rec->start();
    capture(*rec, "http://api.local/bad");  // first call fails, holding the write lock
    capture(*rec, "http://api.local/a");
    capture(*rec, "http://api.local/b");
    capture(*rec, "http://api.local/bad");  // fails while /b is pending
    capture(*rec, "http://api.local/c");
    EXPECT_EQ(rec->failure_count(), 2);
    EXPECT_EQ(error_messages(), (std::vector<std::string>{"failed to insert live_capture api_call row",
                                                          "failed to insert live_capture api_call row"}));
    // Needed to make the rows visible: it commits the open transaction with the three calls that
    // were accepted.
    rec->record_test_outcome({.test_id = "t", .outcome = "passed", .when_phase = "call"});
    auto other = reader();
    std::vector<std::int64_t> seqs;
    for (const auto& call : db::get_api_calls(other, id)) seqs.push_back(call.seq);
    EXPECT_EQ(seqs, (std::vector<std::int64_t>{2, 3, 5}));
    EXPECT_EQ(db::get_test_outcomes(other, id).size(), 1u);
    // Another writer of the file gets the lock at once.
    other.execute("UPDATE sessions SET role = 'x' WHERE id = ?", {id});
    // The update and this commit would fail as busy if the recorder still held its write
    // transaction after the outcome.
    other.commit();
    rec->close();
    EXPECT_EQ(rec->failure_count(), 2);
}

TEST_F(LiveCaptureTest, FailedOutcomeIsLoggedWithTestAndPhase) {
    auto rec = recorder();
    rec->start();
    // The rename goes through because start() has committed the session row and left no
    // transaction open.
    rename_table("test_outcomes", "test_outcomes_gone");
    rec->record_test_outcome({.test_id = "t", .outcome = "failed", .when_phase = "call"});
    EXPECT_EQ(rec->failure_count(), 1);
    EXPECT_EQ(error_messages(), std::vector<std::string>{"failed to record test outcome t/call"});
    EXPECT_EQ(out_.err, "");
    rec->close();
    // The wording is written out in full here, while the other tests compare with
    // failure_summary(). Because the same text is checked against failure_summary(1) after the
    // second close, this test ties that helper to the literal.
    EXPECT_EQ(out_.err,
              "[brantiq] in-process recorder reported 1 error(s) during this run; some api_calls rows "
              "may be missing. Re-run with logging enabled (e.g. `pytest --log-cli-level=ERROR`) to "
              "see the underlying tracebacks.\n");
    rec->close();  // second close prints nothing more
    EXPECT_EQ(out_.err, failure_summary(1));
}

// The banner is printed for the first counted failure if that is a capture failure; later ones are
// logged and counted. In the URL the token value is masked and the harmless page parameter stays,
// both in the banner and in the log line.
TEST_F(LiveCaptureTest, FirstCaptureFailurePrintsBannerWithTheQueryMasked) {
    auto rec = recorder();
    rec->start();
    rec->report_capture_failure("POST", "https://api.local/login?token=secret&page=2", "ValueError",
                                "Port out of range 0-65535", "Traceback (most recent call last):\n  ...");
    // Question marks stand in for a method and URL the hook could not read. The failure still gets
    // its log line and is counted.
    rec->report_capture_failure("?", "?", "AttributeError", "no url", "Traceback");
    EXPECT_EQ(out_.err,
              "[brantiq] in-process recorder FAILED on POST https://api.local/login?token=***&page=2\n"
              "            ValueError: Port out of range 0-65535\n"
              "            (further errors will be counted but not printed; see DEBUG log for "
              "tracebacks)\n"
              "Traceback (most recent call last):\n  ...\n");
    EXPECT_EQ(error_messages(),
              (std::vector<std::string>{"live_capture recorder failed for POST https://api.local/login?token=***&page=2",
                                        "live_capture recorder failed for ? ?"}));
    EXPECT_EQ(rec->failure_count(), 2);
}

// capture_target does not swallow a malformed URL; it throws, and the hook is expected to pass
// that on to report_capture_failure. The port is checked before a number is taken, so last_seq()
// stays 0 and no gap appears.
TEST_F(LiveCaptureTest, InvalidPortReachesTheHook) {
    auto rec = recorder();
    rec->start();
    EXPECT_THROW(rec->capture_target("http://api.local:99999/a", "GET"), InvalidInput);
    EXPECT_EQ(rec->last_seq(), 0);
}

// The proxy add-on writes exchange_to_api_call's values; the recorder's row must not differ.
TEST_F(LiveCaptureTest, RunRowEqualsBaselineRowOfSameExchange) {
    // Chosen to pass through many normalisation steps at once: a lower-case method, a default port
    // written out, a path parameter after a semicolon, an escaped slash, a repeated query key and
    // header names of mixed case.
    const CapturedExchange exchange{
        .method = "post",
        .url = "https://api.local:443/api/login;jsessionid=x?next=%2Fhome&a=1&a=2",
        .request_headers = {{"content-type", "application/json"}, {"Host", "api.local"},
                            {"Authorization", "Bearer t"}},
        .request_text = R"({"username": "u"})",
        .status_code = 200,
        .response_headers = {{"Content-Type", "application/json"}, {"Set-Cookie", "sid=1"}},
        .response_text = R"({"token": "abc", "n": 1.5})",
        .duration_ms = 12,
        .actor = "admin",
    };
    auto rec = recorder();
    std::int64_t run = *rec->start();
    rec->record(*rec->capture_target(exchange.url, exchange.method), exchange);
    rec->close();

    auto conn = reader();
    std::int64_t baseline = db::create_session(conn, "baseline");
    // The baseline row is built straight from the exchange with exchange_to_api_call and inserted
    // without a recorder. Any value the recorder's own path computes differently shows up in the
    // comparison below.
    db::NewApiCall row = *_normalize::exchange_to_api_call(exchange, {});
    // Makes the insert commit by itself, as there is no recorder here to end a batch.
    row.commit = true;
    db::insert_api_call(conn, baseline, 1, row);

    Json run_row = db::to_json(db::get_api_calls(conn, run).at(0));
    Json baseline_row = db::to_json(db::get_api_calls(conn, baseline).at(0));
    // These three fields differ between two rows of the same exchange by nature, so they are
    // removed. All other columns must be equal.
    for (const char* key : {"id", "session_id", "timestamp"}) {
        run_row.erase(key);
        baseline_row.erase(key);
    }
    EXPECT_EQ(run_row, baseline_row);
    // The default port of the scheme is dropped from the host, and the path below loses its
    // semicolon parameter. Checking the values as well guards against both rows being wrong in the
    // same way.
    EXPECT_EQ(run_row["host"], "api.local");
    EXPECT_EQ(run_row["path"], "/api/login");
}

// Captures and outcomes may arrive on other threads; close on yet another still commits.
TEST_F(LiveCaptureTest, OtherThreadsLoseNothing) {
    // Four threads make 25 calls and record one outcome each, and one more call follows, giving 4
    // * 25 + 1 = 101 calls and 4 outcomes. Threads may interleave between capture_target and
    // record, yet the numbers must come out as 1 to 101 without gap or duplicate.
    auto rec = recorder();
    std::int64_t id = *rec->start();
    constexpr int THREADS = 4;
    constexpr int PER_THREAD = 25;
    std::vector<std::thread> workers;
    for (int t = 0; t < THREADS; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < PER_THREAD; ++i) capture(*rec, fmt::format("http://api.local/t{}/{}", t, i));
            rec->record_test_outcome({.test_id = fmt::format("t{}", t), .outcome = "passed", .when_phase = "call"});
        });
    }
    for (auto& worker : workers) worker.join();
    capture(*rec, "http://api.local/last");  // pending when close runs
    // Closing on a thread that neither started the recorder nor wrote with it requires the
    // database connection to be usable across threads.
    std::thread closer([&] { rec->close(); });
    closer.join();
    EXPECT_EQ(rec->failure_count(), 0);
    auto conn = reader();
    auto calls = db::get_api_calls(conn, id);
    ASSERT_EQ(calls.size(), static_cast<std::size_t>(THREADS * PER_THREAD + 1));
    for (std::size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i].seq, static_cast<std::int64_t>(i + 1));
    EXPECT_EQ(db::get_test_outcomes(conn, id).size(), static_cast<std::size_t>(THREADS));
    EXPECT_EQ(out_.err, "");
}


// Another writer holding the database: the recorder keeps its rows in memory, in order, and
// writes them with the first write that gets through; nothing is counted as a failure.
class LockedDatabase : public LiveCaptureTest {
protected:
    // The schema is created first and then the write lock is taken, so each test begins with a
    // locked database. A test that wants it free at the start must roll back holder_ itself.
    void SetUp() override {
        holder_ = db::init_db(db_path());
        // BEGIN IMMEDIATE takes SQLite's write lock at once without writing anything, so other
        // writers get a busy error and rollback() later leaves no trace.
        holder_->execute("BEGIN IMMEDIATE");
    }
    // A short busy timeout makes each refused write give up after 50 ms, which keeps the tests
    // fast. lock_wait is separate: it bounds how long close() goes on trying once the run is over.
    RecorderOptions quick(std::chrono::milliseconds lock_wait = std::chrono::milliseconds(2000)) const {
        return RecorderOptions{.busy_timeout = std::chrono::milliseconds(50), .lock_wait = lock_wait};
    }
    std::vector<std::int64_t> stored_seqs(std::int64_t id) const {
        auto conn = reader();
        std::vector<std::int64_t> seqs;
        for (const auto& call : db::get_api_calls(conn, id)) seqs.push_back(call.seq);
        return seqs;
    }
    // Optional because the connection can be opened only in SetUp(), when the path is known.
    std::optional<db::Connection> holder_;
};

constexpr std::string_view KEPT_NOTICE = "is locked by another process; this run's calls and test outcomes are kept in memory";

// A lock at start does not fail the run: start() returns no id, yet the recorder counts as started
// and queues what it gets. The session row itself is still missing then, so session_id() stays
// empty until a write gets through and creates it.
TEST_F(LockedDatabase, AtStartTheRunIsKeptUntilTheLockIsFree) {
    auto rec = recorder(quick());
    EXPECT_EQ(rec->start(), std::nullopt);
    EXPECT_TRUE(rec->is_started());
    EXPECT_NE(out_.err.find(KEPT_NOTICE), std::string::npos) << out_.err;
    capture(*rec, "http://api.local/a");
    rec->record_test_outcome({.test_id = "t1", .outcome = "passed", .when_phase = "call"});
    capture(*rec, "http://api.local/b");
    // Two calls and one outcome wait together in one queue, which keeps their order when they are
    // written.
    EXPECT_EQ(rec->kept_count(), 3);
    EXPECT_EQ(rec->session_id(), std::nullopt);
    holder_->rollback();
    // There is no background retry to wait for: the next capture finds the lock free and writes
    // the queue along with itself. That is why the notice below speaks of 4 rows although
    // kept_count() was 3.
    capture(*rec, "http://api.local/c");
    EXPECT_EQ(rec->kept_count(), 0);
    ASSERT_TRUE(rec->session_id());
    const std::int64_t id = *rec->session_id();
    // This outcome also commits whatever the last capture left pending, so the counts read below
    // do not depend on the batch size.
    rec->record_test_outcome({.test_id = "t2", .outcome = "passed", .when_phase = "call"});
    EXPECT_EQ(stored_seqs(id), (std::vector<std::int64_t>{1, 2, 3}));
    auto conn = reader();
    EXPECT_EQ(db::get_test_outcomes(conn, id).size(), 2U);
    EXPECT_EQ(db::get_session(conn, id)->base_url, "http://api.local");
    rec->close();
    EXPECT_EQ(rec->failure_count(), 0);
    EXPECT_NE(out_.err.find("[brantiq] recordings database free again: 4 row(s) kept in memory were stored\n"),
              std::string::npos)
        << out_.err;
    EXPECT_EQ(out_.err.find("in-process recorder reported"), std::string::npos) << out_.err;
}

// Here the session already exists when the lock comes. No call follows the release, so it is
// close() that has to write the two calls and the outcome still in memory.
TEST_F(LockedDatabase, TakenMidRunLosesNothingAndWarnsOfNoLoss) {
    holder_->rollback();
    auto rec = recorder(quick());
    const std::int64_t id = *rec->start();
    capture(*rec, "http://api.local/a");
    rec->record_test_outcome({.test_id = "t1", .outcome = "passed", .when_phase = "call"});
    // This succeeds only because the outcome before it ended the recorder's transaction. With
    // calls still pending, the holder itself would be refused.
    holder_->execute("BEGIN IMMEDIATE");
    capture(*rec, "http://api.local/b");
    capture(*rec, "http://api.local/c");
    rec->record_test_outcome({.test_id = "t2", .outcome = "failed", .when_phase = "call"});
    EXPECT_EQ(rec->kept_count(), 3);
    holder_->rollback();
    rec->close();
    EXPECT_EQ(stored_seqs(id), (std::vector<std::int64_t>{1, 2, 3}));
    auto conn = reader();
    EXPECT_EQ(db::get_test_outcomes(conn, id).size(), 2U);
    EXPECT_EQ(rec->failure_count(), 0);
    EXPECT_EQ(error_messages(), std::vector<std::string>{});
    EXPECT_NE(out_.err.find(KEPT_NOTICE), std::string::npos) << out_.err;
    // A lock that went away in time costs no rows, so the closing summary about missing rows must
    // not appear.
    EXPECT_EQ(out_.err.find("may be missing"), std::string::npos) << out_.err;
}

// A database that is full once the recorder has it: the pages of `filler` are all it may use,
// and drop_filler() frees them. SQLite's own "database or disk is full" follows.
db::Connection open_full(const std::filesystem::path& path) {
    // The connection comes from init_db like a normal one, so the schema is in place before the
    // room runs out.
    db::Connection conn = db::init_db(path);
    conn.execute("CREATE TABLE IF NOT EXISTS filler (b BLOB)");
    conn.execute("INSERT INTO filler VALUES (zeroblob(300000))");
    conn.commit();
    // SQLite does not lower the limit below the present size, so 1 means the current page count.
    // The limit belongs to this connection and is not stored in the file; pages freed by another
    // connection can still be reused under it.
    conn.execute("PRAGMA max_page_count = 1");  // no more pages than it has now
    return conn;
}

// Takes its connection by value so that a temporary from reader() can be passed directly. The
// tests use it to check both which numbers are stored and their order.
std::vector<std::int64_t> seqs_of(db::Connection conn, std::int64_t id) {
    std::vector<std::int64_t> seqs;
    for (const auto& call : db::get_api_calls(conn, id)) seqs.push_back(call.seq);
    return seqs;
}

// Captures one GET of `url` with a 20 kB answer, more than the free room of a full database.
void capture_large(LiveCaptureRecorder& rec, const std::string& url) {
    const auto target = rec.capture_target(url, "GET");
    // In a helper, ASSERT_TRUE ends the helper and not the calling test. It mainly keeps the
    // dereference below from running on an empty target.
    ASSERT_TRUE(target);
    rec.record(*target, CapturedExchange{.method = "GET",
                                         .url = url,
                                         .status_code = 200,
                                         .response_headers = {{"Content-Type", "text/plain"}},
                                         .response_text = std::string(20000, 'x')});
}

// A full disk refuses every write, not one row: nothing is counted as failed meanwhile, the cause
// is said once, and once there is room again every call and outcome is stored, in order, also
// those SQLite rolled back with the failing write.
TEST_F(LiveCaptureTest, AFullDiskKeepsTheRowsUntilThereIsRoomAgain) {
    // open_db replaces the way the recorder opens its database, so the connection it gets is
    // already at its page limit. Small rows may still fit into partly used pages, large ones do
    // not.
    auto rec = recorder({.commit_interval = 3, .open_db = open_full});
    const std::int64_t id = *rec->start();
    capture(*rec, "http://api.local/small-1");  // pending, in the open transaction
    capture_large(*rec, "http://api.local/large-1");
    rec->record_test_outcome({.test_id = "t1", .outcome = "passed", .when_phase = "call"});
    capture_large(*rec, "http://api.local/large-2");
    // The two large calls and the outcome between them wait; the outcome is small but must not
    // overtake the call before it. The check is a lower bound because calls rolled back with the
    // failing write return to memory as well.
    EXPECT_GE(rec->kept_count(), 3);
    EXPECT_EQ(rec->failure_count(), 0);
    const std::string said = fmt::format("[brantiq] cannot write the recordings database: {}: database or disk is full; "
                                         "this run's calls and test outcomes are kept in memory and written once it can\n",
                                         db_path().string());
    // Compared as a whole, so a second notice for a later refused write would fail the test.
    EXPECT_EQ(out_.err, said);
    {
        auto conn = db::Connection::open(db_path());
        // Deleting the filler puts its pages on the file's free list, from which the recorder's
        // connection can take them without growing the file. The delete also needs the write lock,
        // so the recorder must not be holding a transaction while it waits.
        conn.execute("DELETE FROM filler");
        conn.commit();
    }
    // The next capture is what retries the queue; afterwards nothing waits in memory.
    capture(*rec, "http://api.local/small-2");
    EXPECT_EQ(rec->kept_count(), 0);
    rec->close();
    EXPECT_EQ(seqs_of(reader(), id), (std::vector<std::int64_t>{1, 2, 3, 4}));
    auto conn = reader();
    EXPECT_EQ(db::get_test_outcomes(conn, id).size(), 1U);
    EXPECT_EQ(rec->failure_count(), 0);
    EXPECT_TRUE(out_.err.ends_with("[brantiq] recordings database free again: 4 row(s) kept in memory were stored\n"))
        << out_.err;
}

// Still full at the end: the rows go to a spill file beside the database, the end of the run
// says how many and where, and the next recorder's start stores them into their session.
TEST_F(LiveCaptureTest, RowsStillRefusedAtTheEndAreSpilledForTheNextRun) {
    // Kept outside the block because the rows are looked up under this session later, after its
    // recorder is gone.
    std::int64_t id = 0;
    {
        auto rec = recorder({.open_db = open_full});
        id = *rec->start();
        capture_large(*rec, "http://api.local/large-1");
        rec->record_test_outcome({.test_id = "t1", .outcome = "failed", .when_phase = "call"});
        rec->close();
        // One failure for the whole run, not one per row: the two refused rows are reported
        // together by close().
        EXPECT_EQ(rec->failure_count(), 1);
    }
    std::vector<std::filesystem::path> spills;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
        // The spill file's name is the database file name plus a suffix chosen by the recorder, so
        // the tests look for the prefix.
        if (entry.path().filename().string().starts_with("rec.db.spill-")) spills.push_back(entry.path());
    }
    ASSERT_EQ(spills.size(), 1U) << out_.err;
    EXPECT_NE(out_.err.find(fmt::format("[brantiq] 1 api_calls row(s) and 1 test_outcomes row(s) of this run were not "
                                        "stored: the recordings database failed: {}: database or disk is full; 2 "
                                        "row(s) are kept in {} and stored by the next recorded run into this database\n",
                                        db_path().string(), spills[0].string())),
              std::string::npos)
        << out_.err;
    {
        auto conn = db::Connection::open(db_path());
        conn.execute("DELETE FROM filler");
        conn.commit();
    }
    // This recorder opens the database in the normal way, without the page limit, and with the
    // filler deleted there is room for the spilled rows.
    auto next = recorder({.session_name = "run-next"});
    next->start();
    next->close();
    // The spill file is removed once its rows are in the database; if it stayed, a later start
    // would find the same rows again.
    EXPECT_FALSE(std::filesystem::exists(spills[0]));
    // The rows go into the session they were recorded in, with their original number, and not into
    // the session of the run that imports them.
    EXPECT_EQ(seqs_of(reader(), id), (std::vector<std::int64_t>{1}));
    auto conn = reader();
    const auto outcomes = db::get_test_outcomes(conn, id);
    ASSERT_EQ(outcomes.size(), 1U);
    EXPECT_EQ(outcomes[0].outcome, "failed");
    EXPECT_NE(out_.err.find("[brantiq] stored 1 api_calls row(s) and 1 test_outcomes row(s) kept in 1 spill file(s) of "
                            "an earlier run\n"),
              std::string::npos)
        << out_.err;
}

// Of four large calls the first two fill the cap of 2 rows, and two calls and the outcome are
// dropped. The closing text counts the loss as a whole, 4 calls and 1 outcome, and then says how
// much of it was dropped, 2 and 1. The other 2 calls were kept to the end.
TEST_F(LiveCaptureTest, RowsPastTheCapAreDroppedAndCountedAtTheEnd) {
    auto rec = recorder({.max_kept_rows = 2, .open_db = open_full});
    rec->start();
    for (int i = 0; i < 4; ++i) capture_large(*rec, fmt::format("http://api.local/large-{}", i));
    rec->record_test_outcome({.test_id = "t1", .outcome = "passed", .when_phase = "call"});
    EXPECT_EQ(rec->kept_count(), 2);
    rec->close();
    EXPECT_NE(out_.err.find("[brantiq] 2 rows wait in memory for the recordings database: further calls and outcomes "
                            "of this run are dropped until it can be written again\n"),
              std::string::npos)
        << out_.err;
    EXPECT_NE(out_.err.find("[brantiq] 4 api_calls row(s) and 1 test_outcomes row(s) of this run were not stored: "),
              std::string::npos)
        << out_.err;
    EXPECT_NE(out_.err.find("; 2 api_calls row(s) and 1 test_outcomes row(s) were dropped while too many waited in "
                            "memory\n"),
              std::string::npos)
        << out_.err;
}

// Past a cap (rows, or their bytes) rows are dropped only while the database stays locked: once
// it is free the run is recorded again, and the end of the run tells the drops as the run's, not
// as a lock after it, unless the lock really outlasts the run.
TEST_F(LockedDatabase, RowsPastACapAreDroppedOnlyWhileLocked) {
    // Each case starts with a free database, so start() creates the session and returns an id even
    // where the run ends locked.
    holder_->rollback();
    const std::string db = db_path().string();
    const std::string dropped_during = fmt::format(": the recordings database {} was locked by another process during "
                                                   "the run; ", db);
    // Dropped calls still use up their numbers. In "lccccouc" with a cap of 2, calls 1 and 2 wait,
    // 3, 4 and the outcome are dropped, and call 5 comes after the unlock, so 1, 2 and 5 are
    // stored. In "lcccucclcccu" with a cap of 1, call 1 waits and 2 and 3 are dropped, 4 and 5 are
    // written directly, then 6 waits and 7 and 8 are dropped: 1, 4, 5 and 6 are stored and 4 calls
    // lost.
    const struct {
        const char* name;
        RecorderOptions options;
        const char* steps;  // l: the other writer locks, u: it unlocks, c: a 20 kB call, o: an outcome
        // Empty marks the case whose lock outlasts the run; the loop uses that to choose its last
        // check.
        std::vector<std::int64_t> stored_seqs;
        std::size_t stored_outcomes;
        // The notice comes once per stretch in which rows are dropped, not once per dropped row.
        // Reaching the cap again after a recovery is told again.
        std::size_t cap_notices;
        // Pieces that must occur somewhere in the error text. They leave out the spill file's full
        // name, which is not known beforehand.
        std::vector<std::string> told;
    } cases[] = {
        {"row cap, lock gone mid-run", {.max_kept_rows = 2}, "lccccouc", {1, 2, 5}, 0, 1,
         {"[brantiq] 2 rows wait in memory for the recordings database: further calls and outcomes of this run are "
          "dropped while it stays locked\n",
          "[brantiq] 2 api_calls row(s) and 1 test_outcomes row(s) of this run were not stored" + dropped_during +
              "2 api_calls row(s) and 1 test_outcomes row(s) were dropped while too many waited in memory\n",
          failure_summary(1)}},
        // Two calls of 20 kB fill 45 kB; a small outcome still fits beside them.
        {"byte cap, lock gone mid-run", {.max_kept_rows = 100, .max_kept_bytes = 45'000}, "lccccouc", {1, 2, 5}, 1, 1,
         {"[brantiq] 2 rows (0 MiB) wait in memory for the recordings database: further calls and outcomes of this run "
          "are dropped while it stays locked\n",
          "[brantiq] 2 api_calls row(s) and 0 test_outcomes row(s) of this run were not stored" + dropped_during +
              "2 api_calls row(s) and 0 test_outcomes row(s) were dropped while too many waited in memory\n"}},
        // The first refused row, written at once had the lock not come, counts against the cap too.
        {"byte cap, one row fits", {.max_kept_rows = 100, .max_kept_bytes = 30'000}, "lccuc", {1, 3}, 0, 1,
         {"[brantiq] 1 rows (0 MiB) wait in memory for the recordings database: further calls and outcomes of this run "
          "are dropped while it stays locked\n",
          "[brantiq] 1 api_calls row(s) and 0 test_outcomes row(s) of this run were not stored" + dropped_during +
              "1 api_calls row(s) and 0 test_outcomes row(s) were dropped while too many waited in memory\n",
          failure_summary(1)}},
        {"locked twice, told twice", {.max_kept_rows = 1}, "lcccucclcccu", {1, 4, 5, 6}, 0, 2,
         {"[brantiq] 4 api_calls row(s) and 0 test_outcomes row(s) of this run were not stored" + dropped_during +
          "4 api_calls row(s) and 0 test_outcomes row(s) were dropped while too many waited in memory\n"}},
        {"still locked at the end", {.max_kept_rows = 2}, "lccco", {}, 0, 1,
         {fmt::format("[brantiq] 3 api_calls row(s) and 1 test_outcomes row(s) of this run were not stored: the "
                      "recordings database {} stayed locked by another process for 0.1 s after the run; 2 row(s) are "
                      "kept in {}.spill-",
                      db, db),
          "; 1 api_calls row(s) and 1 test_outcomes row(s) were dropped while too many waited in memory\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so without this the notices of earlier cases would be
        // counted again.
        out_.err.clear();
        RecorderOptions options = c.options;
        options.busy_timeout = std::chrono::milliseconds(50);
        options.lock_wait = std::chrono::milliseconds(100);
        options.commit_interval = 1;  // no write lock held between calls: the other writer can take it
        auto rec = recorder(std::move(options));
        const std::int64_t id = *rec->start();
        // Walks the step string one character at a time. The step index goes into the URL, so
        // calls within a case can be told apart.
        for (const char* step = c.steps; *step != '\0'; ++step) {
            if (*step == 'l') holder_->execute("BEGIN IMMEDIATE");
            if (*step == 'u') holder_->rollback();
            if (*step == 'c') capture_large(*rec, fmt::format("http://api.local/large-{}", step - c.steps));
            if (*step == 'o') rec->record_test_outcome({.test_id = "t1", .outcome = "passed", .when_phase = "call"});
        }
        rec->close();
        // Frees the database after the case that ends locked, and does nothing for those that
        // already unlocked.
        if (holder_->in_transaction()) holder_->rollback();
        EXPECT_EQ(stored_seqs(id), c.stored_seqs);
        auto conn = reader();
        EXPECT_EQ(db::get_test_outcomes(conn, id).size(), c.stored_outcomes);
        std::size_t cap_notices = 0;
        // Counts occurrences by searching again from one past the last hit; the loop ends when
        // find() reports npos.
        for (auto at = out_.err.find(" wait in memory for the recordings database: "); at != std::string::npos;
             at = out_.err.find(" wait in memory for the recordings database: ", at + 1)) {
            ++cap_notices;
        }
        EXPECT_EQ(cap_notices, c.cap_notices) << out_.err;
        for (const std::string& text : c.told) EXPECT_NE(out_.err.find(text), std::string::npos) << text << "\n" << out_.err;
        // In the case without stored rows the text does speak of a lock after the run. For the
        // others that phrase would put the blame on the wrong moment, so it must be absent.
        if (c.stored_seqs.empty()) continue;
        EXPECT_EQ(out_.err.find("after the run"), std::string::npos) << out_.err;
    }
}

// The lock is there from the start and outlasts the 100 ms that close() goes on trying. The text
// gives that wait as 0.1 s, and the whole loss counts as one failure.
TEST_F(LockedDatabase, StillLockedAfterTheWaitTellsWhatWasNotStored) {
    auto rec = recorder(quick(std::chrono::milliseconds(100)));
    rec->start();
    capture(*rec, "http://api.local/a");
    capture(*rec, "http://api.local/b");
    rec->record_test_outcome({.test_id = "t1", .outcome = "passed", .when_phase = "call"});
    rec->close();
    EXPECT_EQ(rec->failure_count(), 1);
    EXPECT_NE(out_.err.find(fmt::format("[brantiq] 2 api_calls row(s) and 1 test_outcomes row(s) of this run were not "
                                        "stored: the recordings database {} stayed locked by another process for 0.1 s "
                                        "after the run; 3 row(s) are kept in {}.spill-",
                                        db_path().string(), db_path().string())),
              std::string::npos)
        << out_.err;
    EXPECT_TRUE(out_.err.ends_with(failure_summary(1))) << out_.err;
    holder_->rollback();
    auto conn = reader();
    // The session row could not be written either, so the database shows no run at all; its rows
    // exist just in the spill file.
    EXPECT_EQ(db::list_run_sessions(conn).size(), 0U);
    rec->close();  // nothing more
    EXPECT_EQ(rec->failure_count(), 1);
}


// The test HTTP server of tests/fixtures/live_capture on 127.0.0.1.
class TestServer : public testing::LocalServer {
public:
    // Builds the script path from the source directory compiled into the test, so it does not
    // depend on the working directory.
    TestServer()
        : LocalServer(
              (std::filesystem::path(VEXLORIN_SOURCE_DIR) / "tests/fixtures/live_capture/http_server.py").string()) {}
};

// A tiny generated-style API project whose conftest.py is the scaffold template.
class RecordedPytestRun : public ::testing::Test {
protected:
    // Each test gets its own pytest project with the real conftest template, so a change to that
    // template is tested here too. Skipping inside SetUp() also keeps the test body from running.
    void SetUp() override {
        if (!std::filesystem::exists(package_parent() / "vexlorin" / "_native.cpython-311-x86_64-linux-gnu.so") &&
            !std::filesystem::exists(package_parent() / "vexlorin")) {
            GTEST_SKIP() << "no Python module built";
        }
        dir_.write("pytest.ini", "[pytest]\n");
        dir_.write("conftest.py",
                   files::read_text_file(std::filesystem::path(VEXLORIN_SOURCE_DIR) /
                                         "data/api/templates/conftest.py"));
    }

    static std::filesystem::path package_parent() {
        return std::filesystem::path(VEXLORIN_BINARY_DIR) / "python";
    }
    std::filesystem::path db_path() const { return dir_.path() / "data" / "recordings.db"; }

    // The YAML text is filled in without quoting, so the path must be one that reads as a plain
    // YAML value.
    void write_env(const std::filesystem::path& db) const {
        dir_.write("env.yaml", fmt::format("base_url: {}\nrecord:\n  enabled: true\n  db: {}\n",
                                           server_.base_url(), db.string()));
    }

    // How the conftest finds the package: the environment, or `vxl api --print-package-dir`.
    enum class PackageLookup { environment, vxl };

    // Runs the project's tests in a child process and returns its exit code and both output
    // streams. VEXLORIN_RUN_ID gets no value unless a run id is passed, in which case the session
    // takes its name from that id.
    process::RunResult run_pytest(PackageLookup lookup = PackageLookup::environment,
                                  std::optional<std::string> run_id = std::nullopt) const {
        std::map<std::string, std::optional<std::string>> env = {
            {"LC_BASE_URL", server_.base_url()}, {"PYTHONDONTWRITEBYTECODE", "1"}, {"VEXLORIN_RUN_ID", run_id}};
        if (lookup == PackageLookup::environment) {
            env["VEXLORIN_PACKAGE_DIR"] = package_parent().string();
        } else {
            // The package directory is given no value on this path, so that the conftest has to
            // ask the vxl binary for it.
            env["VEXLORIN_PACKAGE_DIR"] = std::nullopt;
            env["VEXLORIN_VXL"] = testing::vxl_binary();
        }
        // With -s pytest does not capture output, so the recorder's notices reach the child's
        // standard error. log_cli prints error records live to standard output, where the tests
        // look for them, and the cache plugin is off to keep the project directory free of its
        // files.
        return process::run({VEXLORIN_TEST_PYTHON, "-m", "pytest", "-q", "-s", "-p", "no:cacheprovider", "-o",
                             "log_cli=true", "--log-cli-level=ERROR", "tests"},
                            {.cwd = dir_.path(), .env = env, .timeout = std::chrono::milliseconds(120000)});
    }

    testing::TempDir dir_;
    TestServer server_;
};

// Seven tests, run in file order, which fixes the order of the recorded calls.
// test_bad_response_is_counted calls the recorder's hook by hand with an impossible port to force
// one failure, and skips itself when no hook is installed. test_fails fails on purpose so that a
// failure text is there to be stored.
constexpr std::string_view TEST_API_PY = R"(import os
import threading

import pytest
import requests

from conftest import attach_recorder

BASE = os.environ["LC_BASE_URL"]


def test_list_users(http_session):
    assert http_session.get(BASE + "/api/users?page=1&token=secret").status_code == 200


def test_login_as_viewer():
    with requests.Session() as session:
        attach_recorder(session, role="viewer")
        assert session.post(BASE + "/api/login", json={"username": "u", "password": "p"}).json()["ok"]


def test_unrecorded_and_binary(http_session):
    http_session.get(BASE + "/static/app.js")
    http_session.options(BASE + "/api/users")
    assert http_session.get(BASE + "/api/image").content.startswith(b"\x89PNG")
    http_session.post(BASE + "/api/upload", data=b"\x89PNG\xff\x00",
                      headers={"CONTENT-TYPE": "application/octet-stream"})


def test_big_body(http_session):
    assert len(http_session.get(BASE + "/api/big", headers={"X-Count": "50000"}).json()["items"]) == 50000


def test_capture_on_other_thread(http_session):
    worker = threading.Thread(target=lambda: http_session.get(BASE + "/api/thread"))
    worker.start()
    worker.join()


def test_bad_response_is_counted(http_session):
    class Request:
        method = "GET"
        url = "http://127.0.0.1:99999/x?token=abc"
        headers = {}
        body = None

    class Response:
        request = Request()
        status_code = 200
        headers = {}
        text = ""

    class NoRequest:
        request = None

    if not http_session.hooks["response"]:
        pytest.skip("not recording")
    hook = http_session.hooks["response"][-1]
    response = Response()
    assert hook(response) is response
    assert hook(NoRequest()) is not None


def test_fails(http_session):
    http_session.get(BASE + "/api/missing")
    assert False, "expected failure"
)";

TEST_F(RecordedPytestRun, RecordsSessionCallsAndOutcomes) {
    write_env(db_path());
    dir_.write("tests/test_api.py", TEST_API_PY);
    auto result = run_pytest();
    ASSERT_FALSE(result.timed_out);
    // The single failing test decides the exit code; the recorder's own counted failure does not
    // add to it.
    EXPECT_EQ(result.exit_code, 1) << result.out << result.err;  // test_fails fails
    EXPECT_NE(result.out.find("1 failed, 6 passed"), std::string::npos) << result.out;

    // The one counted failure: the banner, the log line and the close summary, the query masked.
    EXPECT_NE(result.err.find("[brantiq] in-process recorder FAILED on GET http://127.0.0.1:99999/x?token=***\n"
                              "            InvalidInput: Port out of range 0-65535\n"),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.out.find("live_capture recorder failed for GET http://127.0.0.1:99999/x?token=***"), std::string::npos)
        << result.out;
    EXPECT_NE(result.err.find(failure_summary(1)), std::string::npos) << result.err;
    // The query value of the failed exchange must not reach either stream, not even through the
    // traceback.
    EXPECT_EQ(result.out.find("token=abc"), std::string::npos);
    EXPECT_EQ(result.err.find("token=abc"), std::string::npos);

    db::Connection conn = db::init_db(db_path());
    auto sessions = db::list_run_sessions(conn);
    ASSERT_EQ(sessions.size(), 1u);
    const std::int64_t id = sessions[0].id;
    EXPECT_TRUE(sessions[0].name.starts_with("run-")) << sessions[0].name;
    EXPECT_EQ(sessions[0].base_url, server_.base_url());

    auto calls = db::get_api_calls(conn, id);
    std::vector<std::string> paths;
    for (const auto& call : calls) paths.push_back(call.method + " " + call.path);
    // The static file, the OPTIONS request and the failed exchange are missing from this list and
    // have left no gap in the numbers, which run from 1 to 7.
    EXPECT_EQ(paths, (std::vector<std::string>{"GET /api/users", "POST /api/login", "GET /api/image",
                                               "POST /api/upload", "GET /api/big", "GET /api/thread",
                                               "GET /api/missing"}));
    ASSERT_EQ(calls.size(), 7u);
    for (std::size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i].seq, static_cast<std::int64_t>(i + 1));

    const std::string host = server_.base_url().substr(std::string_view("http://").size());
    const auto& users = calls[0];
    EXPECT_EQ(users.scheme, "http");
    EXPECT_EQ(users.host, host);
    // Stored rows keep query values as they were sent. Masking applies to messages, so code that
    // displays rows has to mask for itself.
    EXPECT_EQ(users.query_params, Json({{"page", "1"}, {"token", "secret"}}));
    EXPECT_EQ(users.test_id, "tests/test_api.py::test_list_users");
    // The http_session fixture gives no role, while the login call further down has the one passed
    // to attach_recorder.
    EXPECT_EQ(users.actor, std::nullopt);
    EXPECT_EQ(users.content_type, "application/json; charset=utf-8");
    EXPECT_EQ(users.response_body["path"], "/api/users");
    // Headers of the request are kept under their own names, but connection-level ones such as
    // Connection are left out.
    EXPECT_TRUE(users.request_headers.contains("User-Agent"));
    EXPECT_FALSE(users.request_headers.contains("Connection"));
    EXPECT_GE(*users.duration_ms, 0);

    const auto& login = calls[1];
    EXPECT_EQ(login.actor, "viewer");
    EXPECT_EQ(login.request_content_type, "application/json");
    EXPECT_EQ(login.request_body, Json({{"username", "u"}, {"password", "p"}}));

    // An image response keeps its content type and status but no body, neither as text nor as
    // JSON.
    const auto& image = calls[2];
    EXPECT_EQ(image.content_type, "image/png");
    EXPECT_EQ(image.response_body_text, std::nullopt);
    EXPECT_EQ(image.response_body, nullptr);

    const auto& upload = calls[3];
    // The test sends the header name in capitals, so the content type has to be found without
    // regard to case. The body is the bytes 89 P N G ff 00, hence the 6 in the description stored
    // for it.
    EXPECT_EQ(upload.request_content_type, "application/octet-stream");
    // Bytes that are no text are described, not stored as replacement characters.
    EXPECT_EQ(upload.request_body_text, "<binary request body: 6 bytes, application/octet-stream>");
    EXPECT_EQ(upload.request_body, nullptr);

    // A large JSON body is stored whole: none of the 50000 items is cut off.
    EXPECT_EQ(calls[4].response_body["items"].size(), 50000u);
    // The request was made on a worker thread, yet it is assigned to the test that was running at
    // the time.
    EXPECT_EQ(calls[5].test_id, "tests/test_api.py::test_capture_on_other_thread");
    EXPECT_EQ(calls[6].status_code, 404);

    auto outcomes = db::get_test_outcomes(conn, id);
    EXPECT_EQ(outcomes.size(), 21u);  // setup, call and teardown of seven tests
    // Without this flag the checks in the loop would pass unnoticed if the expected row were
    // missing.
    bool saw_failure = false;
    for (const auto& outcome : outcomes) {
        if (outcome.test_id == "tests/test_api.py::test_fails" && outcome.when_phase == "call") {
            saw_failure = true;
            EXPECT_EQ(outcome.outcome, "failed");
            ASSERT_TRUE(outcome.longrepr.has_value());
            EXPECT_NE(outcome.longrepr->find("expected failure"), std::string::npos);
        }
    }
    EXPECT_TRUE(saw_failure);
}

// Header, body and response coercion and the response hook, against stand-in client objects.
TEST(PythonRecorder, CoercionsAndHook) {
    // The checks themselves are in the Python script, which gets the package directory and a
    // scratch directory as arguments. It must print exactly "ok" and nothing on standard error.
    const std::filesystem::path package_parent = std::filesystem::path(VEXLORIN_BINARY_DIR) / "python";
    if (!std::filesystem::exists(package_parent / "vexlorin")) GTEST_SKIP() << "no Python module built";
    testing::TempDir dir;
    const std::string script =
        (std::filesystem::path(VEXLORIN_SOURCE_DIR) / "tests/fixtures/live_capture/check_recorder.py").string();
    auto result = testing::run_command({VEXLORIN_TEST_PYTHON, script, package_parent.string(), dir.path().string()});
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_EQ(result.out, "ok\n");
    EXPECT_EQ(result.err, "");
}

// The database's parent is a regular file, so opening it fails and recording is switched off with
// a single message. No hook is installed then, so the bad-response test skips: 1 failed, 5 passed,
// 1 skipped instead of 6 passed. This run also covers finding the package through the vxl binary.
TEST_F(RecordedPytestRun, UnreachableDatabaseLeavesTestsRunning) {
    dir_.write("blocker", "not a directory");
    write_env(dir_.path() / "blocker" / "recordings.db");
    dir_.write("tests/test_api.py", TEST_API_PY);
    auto result = run_pytest(PackageLookup::vxl);
    EXPECT_EQ(result.exit_code, 1) << result.out << result.err;
    EXPECT_NE(result.out.find("1 failed, 5 passed, 1 skipped"), std::string::npos) << result.out;
    EXPECT_NE(result.err.find("[brantiq] live recording disabled: FileError: "), std::string::npos) << result.err;
    // A recorder that never started must print neither a banner nor a closing summary.
    EXPECT_EQ(result.err.find("in-process recorder"), std::string::npos) << result.err;
}

// The first test sends one marked value in the query and one in a header, so the report can be
// searched for both. The second fails on a 404, which gives the report a failed outcome and an
// error status to show.
constexpr std::string_view REPORTED_TESTS_PY = R"(import os

BASE = os.environ["LC_BASE_URL"]


def test_users(http_session):
    assert http_session.get(BASE + "/api/users", params={"token": "query-secret-1"},
                            headers={"Authorization": "Bearer header-secret-2"}).status_code == 200


def test_missing(http_session):
    assert http_session.get(BASE + "/api/missing").status_code == 200
)";

// The end of a recorded run writes the run report beside the database, named after the run id
// of a unified run.
TEST_F(RecordedPytestRun, WritesTheRunReportAtTheEnd) {
    // No database path is configured, so this also covers the default location,
    // .brantiq/recordings.db under the project.
    dir_.write("env.yaml", fmt::format("base_url: {}\nrecord:\n  enabled: true\n", server_.base_url()));
    dir_.write("tests/test_api.py", REPORTED_TESTS_PY);
    // The spaces around the run id are deliberate: the report name, its title and the session name
    // below must all carry the trimmed form.
    auto result = run_pytest(PackageLookup::environment, " run-20260101-010203 ");
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 1) << result.out << result.err;  // test_missing fails
    const std::filesystem::path report = dir_.path() / ".brantiq" / "report-run-20260101-010203.html";
    EXPECT_NE(result.err.find(fmt::format("[brantiq] run report: {}\n", report.string())), std::string::npos)
        << result.err;
    const std::string html = files::read_text_file(report);
    EXPECT_NE(html.find("<title>brantiq report \u2014 run-20260101-010203</title>"), std::string::npos);
    EXPECT_NE(html.find("<span class=\"test-name\">test_missing</span>"), std::string::npos);
    EXPECT_NE(html.find("<span class=\"status s4xx\">404</span>"), std::string::npos);
    EXPECT_NE(html.find("data-outcome=\"failed\""), std::string::npos);
    // The report is meant to be passed around, so neither the query value nor the header value may
    // appear anywhere in the page.
    EXPECT_EQ(html.find("query-secret-1"), std::string::npos);
    EXPECT_EQ(html.find("header-secret-2"), std::string::npos);

    db::Connection conn = db::get_existing_connection(dir_.path() / ".brantiq" / "recordings.db");
    auto sessions = db::list_run_sessions(conn);
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].name, "run-20260101-010203");
}

// The report path is taken by a directory that is not empty, so it cannot be replaced by a file.
// The run must end with the exit code of its tests and one line that says why the report is
// missing.
TEST_F(RecordedPytestRun, AReportThatCannotBeWrittenNeverFailsTheRun) {
    dir_.write("env.yaml", fmt::format("base_url: {}\nrecord:\n  enabled: true\n", server_.base_url()));
    dir_.write("tests/test_api.py", "def test_ok(http_session):\n    pass\n");
    // A directory where the page should go: the rename onto it fails.
    std::filesystem::create_directories(dir_.path() / ".brantiq" / "report-run-blocked.html" / "x");
    auto result = run_pytest(PackageLookup::environment, "run-blocked");
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("1 passed"), std::string::npos) << result.out;
    EXPECT_NE(result.err.find("[brantiq] run report not written: FileError: "), std::string::npos) << result.err;
}

// Another writer of the database, outside the test run, that the run's tests steer through two
// FIFOs: a test writes "lock" or "unlock" into the command FIFO and reads the answer.
class LockHolder {
public:
    // The FIFOs have to exist before the thread starts, because serve() opens the command FIFO
    // straight away. If mkfifo fails, the constructor throws while no thread is running yet.
    LockHolder(const std::filesystem::path& db_path, const std::filesystem::path& dir)
        : conn_(db::init_db(db_path)), command_(dir / "lock.cmd"), answer_(dir / "lock.ack") {
        // lock() uses the connection on the test's thread and serve() uses it on its own, so it
        // has to be opened up for use across threads.
        conn_.share_across_threads();
        if (::mkfifo(command_.c_str(), 0600) != 0 || ::mkfifo(answer_.c_str(), 0600) != 0) {
            throw std::runtime_error("mkfifo failed");
        }
        thread_ = std::thread([this] { serve(); });
    }
    // Opening the command FIFO for writing waits until serve() opens it for reading. Should the
    // lock still be held, SQLite rolls the transaction back when the connection closes, so the end
    // of this object's scope frees the database.
    ~LockHolder() {
        // A writer that says "stop" ends the loop, which waits for the next command.
        std::ofstream(command_) << "stop\n";
        thread_.join();
    }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    // Takes the write lock directly from the test, before the pytest process exists to send a
    // command.
    void lock() {
        std::lock_guard guard(mutex_);
        conn_.execute("BEGIN IMMEDIATE");
    }
    const std::filesystem::path& command() const { return command_; }
    const std::filesystem::path& answer() const { return answer_; }

private:
    // Opening a FIFO blocks until the other side opens it too, so the loop sleeps between commands
    // and needs no polling. Whoever sends a command must also read the answer, or serve() stays
    // blocked opening the answer FIFO and the destructor cannot get through.
    void serve() {
        for (;;) {
            std::string word;
            // The stream is a temporary, so the FIFO is opened afresh for each command and one
            // word is read from each opening.
            std::getline(std::ifstream(command_), word);
            if (word == "stop") return;
            {
                std::lock_guard guard(mutex_);
                if (word == "lock") conn_.execute("BEGIN IMMEDIATE");
                if (word == "unlock") conn_.rollback();
            }
            // Sent after the lock has been taken or released. The test reads to the end of the
            // FIFO, which comes when this temporary stream closes, so it goes on only with the new
            // lock state in place.
            std::ofstream(answer_) << "ok\n";
        }
    }

    db::Connection conn_;
    std::filesystem::path command_, answer_;
    // Keeps lock() on the test's thread and the commands handled by serve() from using the
    // connection at the same time.
    std::mutex mutex_;
    std::thread thread_;
};

// Ten tests of six calls each; the tests named by LC_LOCK_AT and LC_UNLOCK_AT first have the
// other writer take or give up the database.
constexpr std::string_view LOCKED_RUN_PY = R"(import os
import signal

BASE = os.environ["LC_BASE_URL"]


def _tell(word):
    with open(os.environ["LC_LOCK_CMD"], "w") as command:
        command.write(word + "\n")
    with open(os.environ["LC_LOCK_ACK"]) as answer:
        answer.read()


def _make(n):
    def test(http_session):
        if str(n) == os.environ.get("LC_LOCK_AT"):
            _tell("lock")
        if str(n) == os.environ.get("LC_UNLOCK_AT"):
            _tell("unlock")
        for i in range(6):
            assert http_session.get(f"{BASE}/api/items/{n}/{i}").status_code == 200
        if str(n) == os.environ.get("LC_TERM_AT"):
            os.kill(os.getpid(), signal.SIGTERM)
    return test


for _n in range(1, 11):
    globals()[f"test_{_n:02d}"] = _make(_n)
)";

// A database locked by another writer during a recorded run: the run's 60 calls and 30 outcomes
// wait in memory and are all stored once the lock is gone, without a warning of missing rows; a
// lock that outlasts the run's end (and the bounded wait) is told with the rows not stored.
TEST_F(RecordedPytestRun, ALockedDatabaseLosesNoRowOfTheRun) {
    // An empty lock_at or unlock_at matches no test number, so nothing is sent to the holder at
    // that point. In the first case test 10 unlocks before its own six calls, so everything queued
    // since test 1 is written while the run is still going.
    const struct {
        const char* name;
        bool locked_at_start;
        const char* lock_at;    // test that has the other writer take the lock
        const char* unlock_at;  // test that has it give the lock up
        const char* lock_wait;
        // Zero means that not even the session row was stored, since the lock was held from before
        // the start to after the end.
        std::size_t stored_calls;
        std::vector<std::string> told;      // in stderr
        std::vector<std::string> not_told;  // not in stderr
    } cases[] = {
        {"locked at start, free before the end", true, "", "10", "20", 60,
         {"is locked by another process; this run's calls and test outcomes are kept in memory",
          "[brantiq] recordings database free again: "},
         {"were not stored", "in-process recorder reported"}},
        {"taken mid-run", false, "4", "8", "20", 60,
         {"is locked by another process; this run's calls and test outcomes are kept in memory",
          "[brantiq] recordings database free again: "},
         {"were not stored", "in-process recorder reported", "may be missing"}},
        {"locked past the end", true, "", "", "0.2", 0,
         {"[brantiq] 60 api_calls row(s) and 30 test_outcomes row(s) of this run were not stored: the recordings "
          "database ",
          " stayed locked by another process for 0.2 s after the run; 90 row(s) are kept in ", failure_summary(1)},
         {"free again"}},
    };
    dir_.write("tests/test_locked.py", LOCKED_RUN_PY);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A directory per case, named after it, gives each one a fresh database, fresh FIFOs and a
        // place for its own spill file.
        const std::filesystem::path db = dir_.path() / c.name / "recordings.db";
        std::filesystem::create_directories(db.parent_path());
        dir_.write("env.yaml", fmt::format("base_url: {}\nrecord:\n  enabled: true\n  db: {}\n  busy_timeout_ms: 100\n"
                                           "  lock_wait_seconds: {}\n",
                                           server_.base_url(), db.string(), c.lock_wait));
        // Creates the database before the run, so the recorder finds an existing file. It lives to
        // the end of the iteration, and in the last case it still holds the lock while the results
        // are read, which SQLite lets a reader do.
        LockHolder holder(db, db.parent_path());
        if (c.locked_at_start) holder.lock();
        const auto result = process::run(
            {VEXLORIN_TEST_PYTHON, "-m", "pytest", "-q", "-s", "-p", "no:cacheprovider", "tests/test_locked.py"},
            {.cwd = dir_.path(),
             .env = {{"LC_BASE_URL", server_.base_url()},
                     {"PYTHONDONTWRITEBYTECODE", "1"},
                     {"VEXLORIN_RUN_ID", std::nullopt},
                     {"VEXLORIN_PACKAGE_DIR", package_parent().string()},
                     {"LC_LOCK_CMD", holder.command().string()},
                     {"LC_LOCK_ACK", holder.answer().string()},
                     {"LC_LOCK_AT", c.lock_at},
                     {"LC_UNLOCK_AT", c.unlock_at}},
             .timeout = std::chrono::milliseconds(120000)});
        ASSERT_FALSE(result.timed_out);
        // The tests pass even in the case where rows are not stored: a recording problem does not
        // change pytest's exit code.
        EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
        EXPECT_NE(result.out.find("10 passed"), std::string::npos) << result.out;
        for (const std::string& text : c.told) EXPECT_NE(result.err.find(text), std::string::npos) << text << "\n" << result.err;
        for (const std::string& text : c.not_told) EXPECT_EQ(result.err.find(text), std::string::npos) << text << "\n" << result.err;

        db::Connection conn = db::get_existing_connection(db);
        const auto sessions = db::list_run_sessions(conn);
        if (c.stored_calls == 0) {
            EXPECT_TRUE(sessions.empty());
            continue;
        }
        ASSERT_EQ(sessions.size(), 1U);
        const auto calls = db::get_api_calls(conn, sessions[0].id);
        ASSERT_EQ(calls.size(), c.stored_calls);
        // The index gives test and item back, as each test makes six calls in order: i = 13 is
        // test 13 / 6 + 1 = 3 and item 13 % 6 = 1, so the path is /api/items/3/1 and the test is
        // test_03. This proves the order kept in memory and not just the number of rows.
        for (std::size_t i = 0; i < calls.size(); ++i) {
            EXPECT_EQ(calls[i].seq, static_cast<std::int64_t>(i + 1));
            EXPECT_EQ(calls[i].path, fmt::format("/api/items/{}/{}", i / 6 + 1, i % 6));
            EXPECT_EQ(calls[i].test_id, fmt::format("tests/test_locked.py::test_{:02d}", i / 6 + 1));
        }
        // Setup, call and teardown of ten tests make 30 outcomes.
        EXPECT_EQ(db::get_test_outcomes(conn, sessions[0].id).size(), 30U);
        EXPECT_EQ(sessions[0].base_url, server_.base_url());
    }
}

// SIGTERM (what `vxl run` passes on at a stop) while another writer holds the database: the run
// unwinds, the recorder tries once more for a short while (not the 20 s of a finished run), and
// the rows go to a spill file beside the database, which the next recorded run stores.
TEST_F(RecordedPytestRun, SigtermDuringALockSpillsTheRowsForTheNextRun) {
    dir_.write("tests/test_locked.py", LOCKED_RUN_PY);
    const std::filesystem::path db = dir_.path() / "stopped" / "recordings.db";
    std::filesystem::create_directories(db.parent_path());
    dir_.write("env.yaml", fmt::format("base_url: {}\nrecord:\n  enabled: true\n  db: {}\n  busy_timeout_ms: 100\n"
                                       "  lock_wait_seconds: 20\n",
                                       server_.base_url(), db.string()));
    // Runs the same test module with or without the other writer. LC_LOCK_AT and LC_UNLOCK_AT are
    // not set here, so the tests send no commands; the lock is taken directly and ends with the
    // holder.
    const auto run = [&](const char* term_at, const LockHolder* holder) {
        process::EnvChanges env{{"LC_BASE_URL", server_.base_url()},
                                {"PYTHONDONTWRITEBYTECODE", "1"},
                                {"VEXLORIN_RUN_ID", std::nullopt},
                                {"VEXLORIN_PACKAGE_DIR", package_parent().string()},
                                {"LC_TERM_AT", term_at}};
        if (holder) {
            env["LC_LOCK_CMD"] = holder->command().string();
            env["LC_LOCK_ACK"] = holder->answer().string();
        }
        return process::run({VEXLORIN_TEST_PYTHON, "-m", "pytest", "-q", "-s", "-p", "no:cacheprovider",
                             "tests/test_locked.py"},
                            {.cwd = dir_.path(), .env = env, .timeout = std::chrono::milliseconds(120000)});
    };
    std::vector<std::filesystem::path> spills;
    {
        LockHolder holder(db, db.parent_path());
        holder.lock();
        // Test 5 sends the signal after its sixth call, so 5 * 6 = 30 calls have been captured by
        // then, none of them stored.
        const auto stopped = run("5", &holder);
        ASSERT_FALSE(stopped.timed_out);
        EXPECT_NE(stopped.exit_code, 0) << stopped.out << stopped.err;
        EXPECT_NE(stopped.err.find("[brantiq] 30 api_calls row(s) and "), std::string::npos) << stopped.err;
        // The configured wait is 20 s; the 3 s in the text show that a run ended by a signal uses
        // the shorter limit.
        EXPECT_NE(stopped.err.find(" stayed locked by another process for 3 s after the run; "), std::string::npos)
            << stopped.err;
        for (const auto& entry : std::filesystem::directory_iterator(db.parent_path())) {
            if (entry.path().filename().string().starts_with("recordings.db.spill-")) spills.push_back(entry.path());
        }
        ASSERT_EQ(spills.size(), 1U) << stopped.err;
        EXPECT_NE(stopped.err.find("row(s) are kept in " + spills[0].string()), std::string::npos) << stopped.err;
    }
    // The holder went out of scope above, which freed the database. This run gets an empty
    // LC_TERM_AT, which matches no test, so it finishes normally and imports the spill file.
    const auto next = run("", nullptr);
    EXPECT_EQ(next.exit_code, 0) << next.out << next.err;
    EXPECT_NE(next.err.find("[brantiq] stored 30 api_calls row(s) and "), std::string::npos) << next.err;
    EXPECT_FALSE(std::filesystem::exists(spills[0]));
    db::Connection conn = db::get_existing_connection(db);
    const auto sessions = db::list_run_sessions(conn);
    // Two sessions: index 0 is the run that finished, index 1 the stopped one, which got its
    // session row only when the spill was imported.
    ASSERT_EQ(sessions.size(), 2U);
    EXPECT_EQ(db::get_api_calls(conn, sessions[1].id).size(), 30U);  // the stopped run, stored from its spill
    EXPECT_EQ(db::get_api_calls(conn, sessions[0].id).size(), 60U);
    // Four complete tests give 4 * 3 = 12 outcomes. How many phases of the fifth are reported
    // after the signal is left open, hence a lower bound.
    EXPECT_GE(db::get_test_outcomes(conn, sessions[1].id).size(), 12U);
}

// The disk under the database fills during a recorded run (a small tmpfs of the test's own, where
// the machine allows one): the tests all pass, the cause is said once, and what could not be
// stored is in a spill file (in the temporary directory: the disk beside the database is full).
TEST_F(RecordedPytestRun, AFullDiskIsSaidOnceAndItsRowsAreSpilled) {
    dir_.write("tests/test_locked.py", LOCKED_RUN_PY);
    const std::filesystem::path small = dir_.path() / "small";
    // Passed to the run as TMPDIR and used for nothing else, so whatever appears in it comes from
    // that run.
    const std::filesystem::path temp = dir_.path() / "tmp";
    std::filesystem::create_directories(small);
    std::filesystem::create_directories(temp);
    // The first argument is the mount point; shift drops it and exec replaces the shell with the
    // remaining command. The word sh passed before it fills $0, so that the mount point becomes
    // $1.
    const std::string mount = "mount -t tmpfs -o size=256k tmpfs \"$1\" && shift && exec \"$@\"";
    // A trial run with the command true finds out whether user and mount namespaces are allowed
    // here, so a machine without them skips the test instead of failing it.
    if (process::run({"unshare", "-rm", "sh", "-c", mount, "sh", small.string(), "true"}).exit_code != 0) {
        GTEST_SKIP() << "no tmpfs can be mounted here (unshare -rm is not allowed)";
    }
    const std::filesystem::path db = small / "recordings.db";
    dir_.write("env.yaml", fmt::format("base_url: {}\nrecord:\n  enabled: true\n  db: {}\n", server_.base_url(),
                                       db.string()));
    // The mount exists inside the child's own namespace and vanishes with it, so the database
    // cannot be opened afterwards. The checks below therefore rest on the output and the spill
    // file.
    const auto result = process::run(
        {"unshare", "-rm", "sh", "-c", mount, "sh", small.string(), VEXLORIN_TEST_PYTHON, "-m", "pytest", "-q", "-s",
         "-p", "no:cacheprovider", "tests/test_locked.py"},
        {.cwd = dir_.path(),
         .env = {{"LC_BASE_URL", server_.base_url()},
                 {"PYTHONDONTWRITEBYTECODE", "1"},
                 {"VEXLORIN_RUN_ID", std::nullopt},
                 {"VEXLORIN_PACKAGE_DIR", package_parent().string()},
                 {"TMPDIR", temp.string()}},
         .timeout = std::chrono::milliseconds(120000)});
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("10 passed"), std::string::npos) << result.out;
    const std::string said = fmt::format("[brantiq] cannot write the recordings database: {}: database or disk is full",
                                         db.string());
    const auto first = result.err.find(said);
    ASSERT_NE(first, std::string::npos) << result.err;
    // Searching again from just past the first hit proves that the cause is told a single time,
    // however many writes were refused.
    EXPECT_EQ(result.err.find(said, first + 1), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("Traceback"), std::string::npos) << result.err;
    std::vector<std::filesystem::path> spills;
    for (const auto& entry : std::filesystem::directory_iterator(temp)) spills.push_back(entry.path());
    ASSERT_EQ(spills.size(), 1U) << result.err;
    EXPECT_TRUE(spills[0].filename().string().starts_with("vexlorin-recordings.db.spill-")) << spills[0];
    const std::string spilled = files::read_text_file(spills[0]);
    // The spill file has one line per row and one more that is not a row, so the number of line
    // breaks less one must equal the count in the message. The count itself depends on how much
    // fitted on the disk, so it is read from the file and not fixed here.
    const auto rows = std::count(spilled.begin(), spilled.end(), '\n') - 1;
    EXPECT_GT(rows, 0);
    EXPECT_NE(result.err.find(fmt::format("; {} row(s) are kept in {} and stored by the next recorded run", rows,
                                          spills[0].string())),
              std::string::npos)
        << result.err;
}

}  // namespace
}  // namespace vexlorin::live_capture
