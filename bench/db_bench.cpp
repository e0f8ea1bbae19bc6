// Times the recordings database: batched call inserts and reading one session back.
// Usage: db_bench [directory]  (default: a fresh directory under the system temp directory)
#include "api/recorder/db.hpp"

#include <fmt/format.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace vexlorin;
using Clock = std::chrono::steady_clock;

// A multiple of BATCH, so both insert loops commit 1000 full batches and leave no part batch for
// the final commit.
constexpr int TOTAL_CALLS = 100000;
constexpr int BATCH = 100;  // the in-process recorder commits per batch like this
constexpr int SESSION_CALLS = 10000;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A small JSON API call: short path, one header, a small envelope.
db::NewApiCall small_call(int i) {
    // With commit off the insert leaves the transaction open, and run_profile decides where each
    // batch ends.
    return {
        .method = "get",
        .host = "api.example.com",
        .path = fmt::format("/api/orders/{}", i),
        .status_code = 200,
        .request_headers = Json{{"Accept", "application/json"}},
        .response_body = Json{{"code", 0}, {"data", {{"id", i}}}},
        .content_type = "application/json",
        .duration_ms = i % 250,
        .commit = false,
    };
}

// A fuller call: query, several headers, request and response bodies with their texts.
db::NewApiCall typical_call(int i) {
    return {
        .method = i % 3 == 0 ? "post" : "get",
        .host = "api.example.com",
        .path = fmt::format("/api/v1/orders/{}", i),
        .status_code = 200,
        .scheme = "https",
        .query_params = Json{{"page", std::to_string(i % 10)}, {"size", "20"}},
        .request_content_type = "application/json",
        .request_headers = Json{{"Authorization", "Bearer abc.def.ghi"},
                                {"Content-Type", "application/json"},
                                {"X-Trace", fmt::format("t-{}", i)}},
        .request_body = Json{{"name", "订单"}, {"count", i}, {"tags", {"a", "b"}}},
        .request_body_text = "{\"name\": \"订单\"}",
        .response_body = Json{{"code", 0},
                              {"message", "ok"},
                              {"data", {{"id", i}, {"items", Json::array({1, 2, 3})}}}},
        .response_body_text = "{\"code\": 0}",
        .response_headers = Json{{"Content-Type", "application/json"}},
        .content_type = "application/json",
        .duration_ms = i % 250,
        .test_id = "tests/test_orders.py::test_list",
        .commit = false,
    };
}

// One call's twenty column values as final texts (NULL when absent), made before timing.
using Columns = std::vector<std::optional<std::string>>;

// JSON null becomes SQL NULL in either mode. With empty_is_null an empty object or array does too;
// the bodies pass false, so an empty body object is still kept as text.
std::optional<std::string> json_or_null(const Json& value, bool empty_is_null) {
    if (value.is_null() || (empty_is_null && value.empty())) return std::nullopt;
    return json_text::dumps_line(value);
}

// The order of the values must match the column list of the INSERT in plain_sqlite_insert, which
// also picks out positions 0, 1, 12 and 17 by number to bind them as integers. Moving a column
// here means changing both.
Columns column_texts(const db::NewApiCall& c, int i) {
    auto non_empty = [](const std::optional<std::string>& s) {
        return s && !s->empty() ? s : std::nullopt;
    };
    std::string method = c.method;
    // toupper is undefined for negative values other than EOF, hence the step through unsigned
    // char.
    for (char& ch : method) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return {"1",  std::to_string(i + 1),  "2026-12-19T14:00:00.123456", method, c.scheme, c.host,
            c.path, json_or_null(c.query_params, true), non_empty(c.request_content_type),
            json_or_null(c.request_headers, true), json_or_null(c.request_body, false),
            c.request_body_text, std::to_string(c.status_code), json_or_null(c.response_body, false),
            c.response_body_text, json_or_null(c.response_headers, true), c.content_type,
            c.duration_ms ? std::optional(std::to_string(*c.duration_ms)) : std::nullopt,
            c.test_id, c.actor};
}

// Pass SQLITE_DONE as ok for a step of a statement that returns no rows; the other calls here
// succeed with SQLITE_OK. The message is read from the connection, so it describes the latest
// failure on it.
void check(sqlite3* raw, int rc, int ok = SQLITE_OK) {
    if (rc != ok) throw std::runtime_error(sqlite3_errmsg(raw));
}

// The floor: the same file format, pragmas and batches through the bare C API, one statement
// prepared once, texts bound in place; no wrapper, no JSON, no time stamps.
double plain_sqlite_insert(const std::filesystem::path& path,
                           const std::vector<db::NewApiCall>& prepared) {
    // Run for the tables it creates: the returned connection is dropped at the end of this
    // statement, before the bare one is opened.
    db::init_db(path);
    // All texts are built before the clock starts, and the vector must stay unchanged until the
    // last step because the bindings point into it.
    std::vector<Columns> texts;
    for (std::size_t i = 0; i < prepared.size(); ++i) {
        texts.push_back(column_texts(prepared[i], static_cast<int>(i)));
    }
    sqlite3* raw = nullptr;
    check(raw, sqlite3_open(path.c_str(), &raw));
    for (const char* pragma : {"PRAGMA journal_mode=WAL", "PRAGMA busy_timeout=5000",
                               "PRAGMA synchronous=NORMAL",
                               "INSERT INTO sessions (name) VALUES ('run-bench-plain')"}) {
        check(raw, sqlite3_exec(raw, pragma, nullptr, nullptr, nullptr));
    }
    sqlite3_stmt* stmt = nullptr;
    check(raw, sqlite3_prepare_v2(raw,
                                  "INSERT INTO api_calls (session_id, seq, timestamp, method, scheme, "
                                  "host, path, query_params, request_content_type, request_headers, "
                                  "request_body, request_body_text, status_code, response_body, "
                                  "response_body_text, response_headers, content_type, duration_ms, "
                                  "test_id, actor) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                                  "?, ?, ?, ?, ?, ?)",
                                  -1, &stmt, nullptr));
    auto start = Clock::now();
    check(raw, sqlite3_exec(raw, "BEGIN", nullptr, nullptr, nullptr));
    for (int i = 0; i < TOTAL_CALLS; ++i) {
        // The prepared rows are reused in turn: with 1000 of them, call 1234 takes row 234.
        const Columns& row = texts[static_cast<std::size_t>(i) % texts.size()];
        for (std::size_t k = 0; k < row.size(); ++k) {
            // SQLite numbers parameters from 1, the row's values from 0.
            int index = static_cast<int>(k + 1);
            if (k == 0) {
                sqlite3_bind_int64(stmt, index, 1);
            } else if (k == 1) {
                // The running number is bound instead of the row's own text, which repeats with
                // the cycle: call 1234 gets 1235, while its row says 235.
                sqlite3_bind_int64(stmt, index, i + 1);
            } else if (k == 12) {
                // Both profiles give every call status 200, so the first prepared call can speak
                // for all of them.
                sqlite3_bind_int64(stmt, index, prepared[0].status_code);
            } else if (!row[k]) {
                // This test has to come before the duration branch, which reads the optional's
                // value without asking whether there is one.
                sqlite3_bind_null(stmt, index);
            } else if (k == 17) {
                sqlite3_bind_int64(stmt, index, std::stoll(*row[k]));
            } else {
                // SQLITE_STATIC makes SQLite use the bytes in place without a copy, so they must
                // stay valid while the statement is stepped.
                sqlite3_bind_text(stmt, index, row[k]->data(), static_cast<int>(row[k]->size()),
                                  SQLITE_STATIC);
            }
        }
        check(raw, sqlite3_step(stmt), SQLITE_DONE);
        // Reset makes the statement ready to run again but keeps its bindings. That is why absent
        // values are bound as NULL each time: otherwise a column would carry over the text of the
        // row before.
        sqlite3_reset(stmt);
        if ((i + 1) % BATCH == 0) {
            // The next transaction is opened at once, so that the following inserts do not each
            // commit on their own.
            check(raw, sqlite3_exec(raw, "COMMIT; BEGIN", nullptr, nullptr, nullptr));
        }
    }
    // After the last full batch a fresh, empty transaction is open; this closes it, and would
    // store a remainder if the counts stopped dividing evenly.
    check(raw, sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr));
    double seconds = seconds_since(start);
    // The statement goes first, because sqlite3_close refuses with SQLITE_BUSY while one is still
    // unfinalised.
    sqlite3_finalize(stmt);
    sqlite3_close(raw);
    return seconds;
}

// Fills one database through the store, then the same calls through plain SQLite, and then times
// reading, roster and pruning on the first. The steps build on each other: the file size is taken
// while only the big session is in, and pruning comes last because the readings need the sessions.
void run_profile(const std::filesystem::path& dir, const std::string& name,
                 const std::function<db::NewApiCall(int)>& make) {
    std::filesystem::path path = dir / fmt::format("{}.db", name);
    db::Connection conn = db::init_db(path);
    // The calls exist before the store sees them; cycle through a prepared set.
    std::vector<db::NewApiCall> prepared;
    for (int i = 0; i < 1000; ++i) prepared.push_back(make(i));

    std::int64_t big = db::create_session(conn, "run-bench-100k");
    auto start = Clock::now();
    for (int i = 0; i < TOTAL_CALLS; ++i) {
        db::insert_api_call(conn, big, i + 1, prepared[static_cast<std::size_t>(i) % prepared.size()]);
        if ((i + 1) % BATCH == 0) conn.commit();
    }
    conn.commit();
    double insert_s = seconds_since(start);
    // Pages times page size is the size of the database itself, without the WAL file: 25000 pages
    // of 4096 bytes over 100000 calls would be 1024 bytes per call.
    auto pages = conn.query_one("PRAGMA page_count")->integer("page_count").value_or(0);
    auto page_size = conn.query_one("PRAGMA page_size")->integer("page_size").value_or(0);
    double stored = static_cast<double>(pages * page_size) / TOTAL_CALLS;
    fmt::print("{}: ~{:.0f} bytes of file per call\n", name, stored);
    fmt::print("  insert {} calls, commit per {}: {:.3f} s\n", TOTAL_CALLS, BATCH, insert_s);
    // The plain run happens here, while the argument is evaluated, and writes to a file of its
    // own.
    fmt::print("  plain SQLite, same format and batches: {:.3f} s\n",
               plain_sqlite_insert(dir / fmt::format("{}-plain.db", name), prepared));

    std::int64_t small = db::create_session(conn, "run-bench-10k");
    // Untimed set-up in a single transaction. The read below then has to find 10000 calls among
    // 110000.
    for (int i = 0; i < SESSION_CALLS; ++i) {
        db::insert_api_call(conn, small, i + 1, prepared[static_cast<std::size_t>(i) % prepared.size()]);
    }
    // The reader is a second connection and sees only what has been committed.
    conn.commit();

    db::Connection reader = db::get_connection(path);
    start = Clock::now();
    auto calls = db::get_api_calls(reader, small);
    fmt::print("  read {} calls of one session: {:.3f} s\n", calls.size(), seconds_since(start));
    start = Clock::now();
    db::recording_roster(reader);
    fmt::print("  recording_roster over {} calls: {:.3f} s\n", TOTAL_CALLS + SESSION_CALLS,
               seconds_since(start));
    start = Clock::now();
    auto pruned = db::prune_run_sessions(reader, 0);
    fmt::print("  prune {} run sessions with {} calls: {:.3f} s\n", pruned.size(),
               TOTAL_CALLS + SESSION_CALLS, seconds_since(start));
}

// A reading command's open and close, as each short vxl process makes it, with the WAL files
// created and deleted every time and with them kept (as get_existing_connection keeps them).
void open_and_close(const std::filesystem::path& dir) {
    // Opening and closing once is too short to time well, so the printed seconds cover this many
    // rounds.
    constexpr int OPENS = 2000;
    const std::filesystem::path path = dir / "opens.db";
    {
        // The inner scope closes this connection before timing. SQLite removes the WAL files when
        // the last connection closes, so one left open here would keep them alive through the
        // first loop as well.
        db::Connection conn = db::init_db(path);
        db::create_session(conn, "bench");
        conn.commit();
    }
    const auto read_one = [](db::Connection& conn) { conn.query_one("SELECT id FROM sessions WHERE id = 1"); };
    auto start = Clock::now();
    for (int i = 0; i < OPENS; ++i) {
        // The connection is destroyed at the end of each pass, which puts the close inside the
        // measured time.
        db::Connection conn = db::Connection::open(path);
        read_one(conn);
    }
    const double plain_s = seconds_since(start);
    start = Clock::now();
    for (int i = 0; i < OPENS; ++i) {
        db::Connection conn = db::Connection::open(path);
        // Asked for on each new connection, before it closes, as every pass starts with a fresh
        // object.
        conn.keep_wal_files();
        read_one(conn);
    }
    const double kept_s = seconds_since(start);
    fmt::print("open, read one row, close ({} times): WAL files made and deleted each time {:.3f} s, "
               "kept {:.3f} s\n",
               OPENS, plain_s, kept_s);
}

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    // The process id keeps benches that run at the same time in separate directories.
    fs::path dir = argc > 1 ? fs::path(argv[1])
                            : fs::temp_directory_path() / fmt::format("db-bench-{}", ::getpid());
    fs::create_directories(dir);
    open_and_close(dir);
    run_profile(dir, "small", small_call);
    run_profile(dir, "typical", typical_call);
    // Only the directory made up here is deleted; one named on the command line keeps its
    // databases for inspection.
    if (argc <= 1) fs::remove_all(dir);
    return 0;
}
