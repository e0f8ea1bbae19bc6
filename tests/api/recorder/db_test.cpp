/*
 * Exercises the recorder's SQLite layer against real files in a temporary directory, from schema
 * and upgrades through transactions, threads and error texts to the rows of sessions, calls,
 * outcomes and links. A typical test opens the file with init_db, writes through the insert and
 * create functions, and checks the result on the same connection or through a second one, which
 * sees committed data only. Pending work is the thread through much of it: a write opens a
 * transaction that lasts until a commit, a rollback or the end of the connection. The last tests
 * hand the file to a Python process to hold the stored format and the journal files to what other
 * programs expect.
 */
#include "api/recorder/db.hpp"

#include "core/json_text.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

namespace vexlorin::db {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// Restores the working directory when a test that changes it ends.
class WorkingDirectory {
public:
    // saved_ is set before the body runs, so it holds the directory from before the change. The
    // new directory must exist already, because current_path throws when it cannot enter it.
    explicit WorkingDirectory(const fs::path& dir) : saved_(fs::current_path()) {
        fs::current_path(dir);
    }
    // A guard declared in a test body is destroyed before the fixture and its tmp member, so the
    // process has left the temporary directory by the time that object goes away.
    ~WorkingDirectory() { fs::current_path(saved_); }

private:
    fs::path saved_;
};

// Googletest builds a new fixture object for each test, so tmp and the path inside it are fresh
// and no test meets rows that another one wrote. The database file does not exist until the test
// opens it.
class DbTest : public ::testing::Test {
protected:
    fs::path db_path() const { return tmp.path() / "recordings.db"; }
    // A second connection on the same file, as another process has it.
    Connection other() const { return Connection::open(db_path()); }

    // COUNT(*) gives exactly one row with a non-null integer, so both dereferences hold without a
    // check. The table name is pasted into the SQL because a name cannot be bound as a parameter;
    // pass plain identifiers.
    std::int64_t count(Connection& conn, std::string_view table) {
        return *conn.query_one(fmt::format("SELECT COUNT(*) AS n FROM {}", table))->integer("n");
    }

    // Leaves the commit field at its default, so inserting this call commits at once. A test that
    // needs a pending write takes a copy and sets commit to false before the insert.
    NewApiCall simple_call() { return {.method = "GET", .host = "h", .path = "/p", .status_code = 200}; }

    TempDir tmp;
};

std::vector<std::string> column_names(Connection& conn, std::string_view table) {
    std::vector<std::string> names;
    for (const Row& row : conn.query(fmt::format("PRAGMA table_info({})", table))) {
        names.push_back(*row.text("name"));
    }
    return names;
}

// Returns the keys in the order Json iterates them. The callers compare that with the order in
// which the fields were written, so they depend on Json keeping insertion order; a type that sorts
// its keys would make them fail.
std::vector<std::string> key_names(const Json& mapping) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : mapping.items()) keys.push_back(key);
    return keys;
}

// ---- file format ----

TEST_F(DbTest, NewFileHasTheSchema) {
    Connection conn = init_db(db_path());
    struct Column {
        std::string name, type;
        int notnull;
        std::optional<std::string> dflt;
        int pk;
    };
    struct Case {
        std::string table;
        std::vector<Column> columns;
    };
    // Columns are compared by position, so a new one must be entered here where a new file has it.
    // That place can differ from the one in an upgraded file: role stands before created_at here,
    // but after it once it has been appended to an older table.
    const std::vector<Case> cases = {
        {"sessions",
         {{"id", "INTEGER", 0, {}, 1},
          {"name", "TEXT", 1, {}, 0},
          {"base_url", "TEXT", 0, {}, 0},
          {"role", "TEXT", 0, {}, 0},
          {"created_at", "TIMESTAMP", 0, "CURRENT_TIMESTAMP", 0}}},
        {"api_calls",
         {{"id", "INTEGER", 0, {}, 1},           {"session_id", "INTEGER", 1, {}, 0},
          {"seq", "INTEGER", 1, {}, 0},          {"timestamp", "TIMESTAMP", 1, {}, 0},
          {"method", "TEXT", 1, {}, 0},          {"scheme", "TEXT", 1, "'http'", 0},
          {"host", "TEXT", 1, {}, 0},            {"path", "TEXT", 1, {}, 0},
          {"query_params", "TEXT", 0, {}, 0},    {"request_content_type", "TEXT", 0, {}, 0},
          {"request_headers", "TEXT", 0, {}, 0}, {"request_body", "TEXT", 0, {}, 0},
          {"request_body_text", "TEXT", 0, {}, 0}, {"status_code", "INTEGER", 1, {}, 0},
          {"response_body", "TEXT", 0, {}, 0},   {"response_body_text", "TEXT", 0, {}, 0},
          {"response_headers", "TEXT", 0, {}, 0}, {"content_type", "TEXT", 0, {}, 0},
          {"duration_ms", "INTEGER", 0, {}, 0},  {"test_id", "TEXT", 0, {}, 0},
          {"actor", "TEXT", 0, {}, 0}}},
        {"param_links",
         {{"id", "INTEGER", 0, {}, 1},
          {"session_id", "INTEGER", 1, {}, 0},
          {"target_call_id", "INTEGER", 1, {}, 0},
          {"source_call_id", "INTEGER", 1, {}, 0},
          {"target_location", "TEXT", 1, {}, 0},
          {"target_field", "TEXT", 1, {}, 0},
          {"source_field", "TEXT", 1, {}, 0},
          {"matched_value", "TEXT", 0, {}, 0},
          {"confidence", "REAL", 0, "1.0", 0},
          {"is_confirmed", "BOOLEAN", 0, "FALSE", 0}}},
        {"test_outcomes",
         {{"id", "INTEGER", 0, {}, 1},
          {"session_id", "INTEGER", 1, {}, 0},
          {"test_id", "TEXT", 1, {}, 0},
          {"outcome", "TEXT", 1, {}, 0},
          {"when_phase", "TEXT", 1, {}, 0},
          {"duration_ms", "INTEGER", 0, {}, 0},
          {"longrepr", "TEXT", 0, {}, 0},
          {"timestamp", "TIMESTAMP", 1, {}, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        auto rows = conn.query(fmt::format("PRAGMA table_info({})", c.table));
        // Has to stop the test on a mismatch, since the loop below indexes c.columns with the row
        // number.
        ASSERT_EQ(rows.size(), c.columns.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            SCOPED_TRACE(c.columns[i].name);
            EXPECT_EQ(rows[i].text("name"), c.columns[i].name);
            EXPECT_EQ(rows[i].text("type"), c.columns[i].type);
            EXPECT_EQ(rows[i].integer("notnull"), c.columns[i].notnull);
            EXPECT_EQ(rows[i].text("dflt_value"), c.columns[i].dflt);
            EXPECT_EQ(rows[i].integer("pk"), c.columns[i].pk);
        }
        // AUTOINCREMENT: the table is tracked in sqlite_sequence's schema.
        auto sql = conn.query_one("SELECT sql FROM sqlite_master WHERE name = ?", {c.table});
        // A plain INTEGER PRIMARY KEY may hand out the id of a deleted last row again.
        // AUTOINCREMENT rules that out, and the session and link tests further down count on ids
        // that only grow.
        EXPECT_NE(sql->text("sql")->find("PRIMARY KEY AUTOINCREMENT"), std::string::npos);
    }

    struct Index {
        std::string name, table;
        std::vector<std::pair<std::string, int>> columns;  // name, descending
    };
    // The number beside each column is its descending flag, 0 or 1. Only confidence is indexed
    // descending, to match a highest-first order within a session.
    const std::vector<Index> indexes = {
        {"idx_api_calls_session", "api_calls", {{"session_id", 0}, {"seq", 0}}},
        {"idx_api_calls_test_id", "api_calls", {{"test_id", 0}}},
        {"idx_param_links_target", "param_links", {{"target_call_id", 0}}},
        {"idx_param_links_source", "param_links", {{"source_call_id", 0}}},
        {"idx_param_links_session_conf", "param_links", {{"session_id", 0}, {"confidence", 1}}},
        {"idx_test_outcomes_session", "test_outcomes", {{"session_id", 0}, {"test_id", 0}}},
    };
    // The prefix passes over the indexes SQLite makes for itself. Comparing the count as well
    // catches an index that was added to the schema but not to the list above.
    auto names = conn.query(
        "SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%' ORDER BY name");
    EXPECT_EQ(names.size(), indexes.size());
    for (const auto& index : indexes) {
        SCOPED_TRACE(index.name);
        auto owner = conn.query_one("SELECT tbl_name FROM sqlite_master WHERE name = ?", {index.name});
        ASSERT_TRUE(owner);
        EXPECT_EQ(owner->text("tbl_name"), index.table);
        auto keys = conn.query(fmt::format("PRAGMA index_xinfo({})", index.name));
        std::vector<std::pair<std::string, int>> got;
        for (const Row& key : keys) {
            // index_xinfo also returns a trailing entry for the rowid, with key 0 and a null name.
            // It has to be skipped before the name is dereferenced.
            if (key.integer("key") == 1) got.emplace_back(*key.text("name"), *key.integer("desc"));
        }
        EXPECT_EQ(got, index.columns);
    }
    // The journal mode is kept in the file, while the other three settings belong to the
    // connection and must be right after each open. A synchronous value of 1 is NORMAL. With
    // foreign_keys at 0, SQLite neither checks nor cascades references, so pruning has to delete
    // the rows that belong to a session by itself.
    EXPECT_EQ(conn.query_one("PRAGMA journal_mode")->text("journal_mode"), "wal");
    EXPECT_EQ(conn.query_one("PRAGMA busy_timeout")->at(0), Value(std::int64_t{5000}));
    EXPECT_EQ(conn.query_one("PRAGMA synchronous")->at(0), Value(std::int64_t{1}));
    EXPECT_EQ(conn.query_one("PRAGMA foreign_keys")->at(0), Value(std::int64_t{0}));
}

TEST_F(DbTest, ReopeningChangesNothing) {
    // Opens, reads and closes on each call, so the second call runs init_db on a file that already
    // has the whole schema. The sql column is null for automatic indexes, hence the value_or.
    auto schema = [&] {
        Connection conn = init_db(db_path());
        std::vector<std::string> out;
        for (const Row& row : conn.query("SELECT type, name, sql FROM sqlite_master ORDER BY name")) {
            out.push_back(row.text("sql").value_or("") + "|" + *row.text("name"));
        }
        return out;
    };
    auto first = schema();
    EXPECT_EQ(schema(), first);
}

TEST_F(DbTest, OlderFileIsUpgradedInPlace) {
    {
        // Builds a file without role, test_id and actor and without the link and outcome tables.
        // Connection::open is used because init_db would create the current schema straight away,
        // and the enclosing braces close this connection before the upgrade begins.
        Connection old = Connection::open(db_path());
        old.execute(
            "CREATE TABLE sessions (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, "
            "base_url TEXT, created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP)");
        old.execute(
            "CREATE TABLE api_calls (id INTEGER PRIMARY KEY AUTOINCREMENT, session_id INTEGER NOT "
            "NULL, seq INTEGER NOT NULL, timestamp TIMESTAMP NOT NULL, method TEXT NOT NULL, "
            "scheme TEXT NOT NULL DEFAULT 'http', host TEXT NOT NULL, path TEXT NOT NULL, "
            "query_params TEXT, request_content_type TEXT, request_headers TEXT, request_body "
            "TEXT, request_body_text TEXT, status_code INTEGER NOT NULL, response_body TEXT, "
            "response_body_text TEXT, response_headers TEXT, content_type TEXT, duration_ms "
            "INTEGER)");
        old.execute("INSERT INTO sessions (name, base_url) VALUES ('old', 'http://x')");
        // Leaves scheme to its column default and stores the body as JSON text, so the checks
        // after the upgrade can show that an old row is still decoded as before. Session 1 is the
        // row inserted just above.
        old.execute(
            "INSERT INTO api_calls (session_id, seq, timestamp, method, host, path, status_code, "
            "request_body) VALUES (1, 1, 't', 'GET', 'h', '/a', 200, '{\"a\": 1}')");
        old.commit();
    }
    Connection conn = init_db(db_path());
    auto calls = column_names(conn, "api_calls");
    // Nineteen old columns plus test_id and actor make 21. SQLite can only append a column to an
    // existing table, so the new ones stand at positions 19 and 20; the assertion protects those
    // two indexed reads.
    ASSERT_EQ(calls.size(), 21u);
    EXPECT_EQ(calls[19], "test_id");
    EXPECT_EQ(calls[20], "actor");
    EXPECT_EQ(column_names(conn, "sessions").back(), "role");
    // An index on test_id can be made only after the column exists, so the upgrade has to add
    // columns before it creates indexes.
    EXPECT_TRUE(conn.query_one("SELECT name FROM sqlite_master WHERE name = 'idx_api_calls_test_id'"));

    auto session = get_session(conn, 1);
    ASSERT_TRUE(session);
    // Rows from before the upgrade hold null in an added column, and null must read as nullopt
    // rather than as empty text.
    EXPECT_EQ(session->role, std::nullopt);
    EXPECT_EQ(session->base_url, "http://x");
    auto call = get_api_call(conn, 1);
    ASSERT_TRUE(call);
    EXPECT_EQ(call->test_id, std::nullopt);
    EXPECT_EQ(call->actor, std::nullopt);
    EXPECT_EQ(call->request_body, Json({{"a", 1}}));

    // New rows land in the appended columns by name.
    insert_api_call(conn, 1, 2, {.method = "get", .host = "h", .path = "/b", .status_code = 201,
                                 .test_id = "t::x", .actor = "admin"});
    create_session(conn, "new", "", "qa");
    EXPECT_EQ(get_api_calls(conn, 1).back().actor, "admin");
    EXPECT_EQ(get_session(conn, 2)->role, "qa");
    // get_session gives the columns in the file's order: role last in an upgraded file.
    EXPECT_EQ(key_names(to_json(*get_session(conn, 2))),
              (std::vector<std::string>{"id", "name", "base_url", "created_at", "role"}));
    // The roster puts role before created_at even in an upgraded file, so its key order is fixed
    // and does not follow the table as get_session does.
    EXPECT_EQ(key_names(to_json(recording_roster(conn).front())),
              (std::vector<std::string>{"id", "name", "base_url", "role", "created_at", "call_count"}));
    // A second init_db on the upgraded file must see that nothing is left to add, because SQLite
    // reports an error when a column is added twice.
    conn.close();
    Connection again = init_db(db_path());
    EXPECT_EQ(column_names(again, "api_calls").size(), 21u);
}

// A reading open upgrades a file that lacks any table or added column of this version, and
// only such a file.
TEST_F(DbTest, ReadingOpenUpgradesEachKindOfOlderFile) {
    // Each downgrade takes a single thing away from a new file, so every case shows that this one
    // lack is enough by itself to start the upgrade.
    struct Case {
        const char* name;
        const char* downgrade;
        const char* table;
        const char* column;  // nullptr: the table itself
    };
    const Case cases[] = {
        {"no link table", "DROP TABLE param_links", "param_links", nullptr},
        {"no outcome table", "DROP TABLE test_outcomes", "test_outcomes", nullptr},
        {"calls without actor", "ALTER TABLE api_calls DROP COLUMN actor", "api_calls", "actor"},
        {"calls without answer headers", "ALTER TABLE api_calls DROP COLUMN response_headers", "api_calls",
         "response_headers"},
        {"sessions without role", "ALTER TABLE sessions DROP COLUMN role", "sessions", "role"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without a file. The two companions go with the database so that a
        // leftover journal cannot meet a new file of the same name. fs::remove just returns false
        // for a file that is not there, as in the first round.
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db_path().string() + suffix);
        {
            Connection conn = init_db(db_path());
            // This row is counted again after the reopening, so an upgrade that replaced the file
            // or its sessions table with an empty one would be noticed.
            create_session(conn, "demo");
            conn.commit();
            conn.execute(c.downgrade);
            // Confirms that the downgrade took effect. Without this, the checks after the
            // reopening would also pass on a file that had never lacked anything.
            EXPECT_FALSE(c.column ? conn.has_column(c.table, c.column) : conn.has_table(c.table));
        }
        Connection conn = get_existing_connection(db_path());
        EXPECT_TRUE(c.column ? conn.has_column(c.table, c.column) : conn.has_table(c.table));
        EXPECT_TRUE(conn.has_table("API_CALLS")) << "names compare as SQL compares them";
        EXPECT_EQ(count(conn, "sessions"), 1);
    }
}

// ---- location ----

TEST_F(DbTest, ProjectRootAndDefaultPath) {
    fs::create_directories(tmp.path() / "p/a/b");
    tmp.write("p/brantiq.yaml", "");
    fs::create_directories(tmp.path() / "p/a/brantiq.yaml");  // a directory does not count
    // The expected root is in canonical form, since the temporary directory may itself lie behind
    // a symbolic link.
    fs::path root = fs::canonical(tmp.path() / "p");

    struct Case {
        std::string name;
        fs::path start;
        std::optional<fs::path> expected;
    };
    // p/a holds a directory with the marker's name, so a search from p/a/b has to pass it and go
    // on up to p. The third case starts below directories that do not exist, which must not stop
    // the walk. The last case supposes that nothing above the temporary directory holds a marker.
    const std::vector<Case> cases = {
        {"marker above", tmp.path() / "p/a/b", root},
        {"marker in start", tmp.path() / "p", root},
        {"missing directory below", tmp.path() / "p/a/b/not/there", root},
        {"no marker", tmp.path(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(find_project_root(c.start), c.expected);
    }

    // A symbolic link to a regular file counts as a marker. The root is then q, the directory that
    // holds the link, and not p, where its target lies.
    fs::create_directories(tmp.path() / "q");
    fs::create_symlink(tmp.path() / "p/brantiq.yaml", tmp.path() / "q/brantiq.yaml");
    EXPECT_EQ(find_project_root(tmp.path() / "q"), fs::canonical(tmp.path() / "q"));

    // From here on, calls without an argument start from p/a/b, two levels below the marker, so
    // they can succeed only by searching upwards.
    WorkingDirectory cwd(tmp.path() / "p/a/b");
    EXPECT_EQ(find_project_root(), root);
    EXPECT_EQ(resolve_db_path(), root / ".brantiq/recordings.db");
    // A path that merely resembles the default comes back as it was written and is not moved to
    // the project root. That includes the default with ./ in front of it and the form with a
    // backslash.
    for (std::string unchanged : {"./.brantiq/recordings.db", ".brantiq\\recordings.db", "other.db",
                                  "/abs/recordings.db"}) {
        SCOPED_TRACE(unchanged);
        EXPECT_EQ(resolve_db_path(unchanged), fs::path(unchanged));
    }
    // Opening the default path also creates the .brantiq directory, which did not exist yet. It
    // must appear at the root and not in the working directory.
    init_db().close();
    EXPECT_TRUE(fs::is_regular_file(root / ".brantiq/recordings.db"));
    EXPECT_FALSE(fs::exists(tmp.path() / "p/a/b/.brantiq"));
}

TEST_F(DbTest, DefaultPathWithoutMarkerStaysRelative) {
    WorkingDirectory cwd(tmp.path());
    // With no marker there is no root to put in front, so the default stays relative and the file
    // lands under whatever the working directory is at the time of opening.
    EXPECT_EQ(resolve_db_path(), fs::path(DEFAULT_DB_PATH));
    init_db().close();
    EXPECT_TRUE(fs::is_regular_file(tmp.path() / ".brantiq/recordings.db"));
}

// ---- transactions ----

TEST_F(DbTest, WritesStayPendingUntilCommit) {
    Connection conn = init_db(db_path());
    // WAL mode lets this connection read while the other one has a write pending. It sees the last
    // committed state, which makes it the measure for what has really been saved.
    Connection reader = other();
    std::int64_t session = create_session(conn, "run-1");
    EXPECT_EQ(count(reader, "sessions"), 1);  // create_session commits

    NewApiCall pending = simple_call();
    pending.commit = false;
    std::int64_t id = insert_api_call(conn, session, 1, pending);
    EXPECT_TRUE(conn.in_transaction());
    EXPECT_TRUE(get_api_call(conn, id));  // visible on its own connection
    EXPECT_EQ(count(reader, "api_calls"), 0);

    insert_test_outcome(conn, session, {.test_id = "t", .outcome = "passed", .when_phase = "call"});
    EXPECT_FALSE(conn.in_transaction());
    EXPECT_EQ(count(reader, "api_calls"), 1);  // the outcome's commit carried the call

    insert_api_call(conn, session, 2, pending);
    conn.close();
    EXPECT_EQ(count(reader, "api_calls"), 1);  // closing discarded it
}

TEST_F(DbTest, ScopedConnectionDiscardsWhatWasNotCommitted) {
    {
        // Three blocks each destroy a connection after one INSERT: not committed, committed, and
        // interrupted by an exception. In the third the exception is caught inside the block, so
        // it is the connection's destructor at the closing brace, not the catch, that has to
        // discard the row.
        Connection conn = get_connection(db_path());
        conn.execute("INSERT INTO sessions (name) VALUES ('dropped')");
    }
    {
        Connection conn = get_connection(db_path());
        conn.execute("INSERT INTO sessions (name) VALUES ('kept')");
        conn.commit();
    }
    {
        Connection conn = get_connection(db_path());
        try {
            conn.execute("INSERT INTO sessions (name) VALUES ('thrown')");
            throw Error("block failed");
        } catch (const Error&) {
        }
    }
    Connection reader = other();
    auto rows = reader.query("SELECT name FROM sessions");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].text("name"), "kept");
}

TEST_F(DbTest, ReadsAndSchemaStatementsOpenNoTransaction) {
    Connection conn = init_db(db_path());
    conn.query("SELECT * FROM sessions");
    // This statement must take effect at once. If it opened a transaction, the rollback below
    // would remove the table again and the final count would fail for want of it.
    conn.execute("CREATE TABLE extra (x)");
    EXPECT_FALSE(conn.in_transaction());
    // The leading comment, the blanks and the lower-case letters check that a writing statement is
    // recognised however it is written. If it were missed, SQLite would commit the row by itself
    // and the rollback would have nothing to undo.
    conn.execute("  -- note\n insert INTO extra VALUES (1)");
    EXPECT_TRUE(conn.in_transaction());
    conn.rollback();
    EXPECT_EQ(count(conn, "extra"), 0);
}

TEST_F(DbTest, TransactionUnitRollsBackOnlyItsOwnWrites) {
    Connection conn = init_db(db_path());
    NewApiCall pending = simple_call();
    pending.commit = false;
    // This call is pending before any unit begins, so a unit that ends without a commit cannot
    // simply roll back the whole transaction.
    insert_api_call(conn, 1, 1, pending);
    {
        // Destroyed without commit(), the unit takes back seq 2 alone. Seq 1 is still pending
        // afterwards, hence the open transaction and the count of one.
        Transaction unit(conn);
        insert_api_call(conn, 1, 2, pending);
    }
    EXPECT_TRUE(conn.in_transaction());
    EXPECT_EQ(count(conn, "api_calls"), 1);
    {
        Transaction unit(conn);
        insert_api_call(conn, 1, 3, pending);
        // No other unit encloses this one, so its commit ends the transaction and carries the
        // earlier pending call along. Seq 1 and seq 3 are the two rows the reader then counts.
        unit.commit();
    }
    EXPECT_FALSE(conn.in_transaction());
    Connection reader = other();
    EXPECT_EQ(count(reader, "api_calls"), 2);
}

TEST_F(DbTest, NestedUnitIsKeptOnlyWhenTheOuterUnitCommits) {
    // rows is what a second connection counts at the end. When only the inner unit is unwound, seq
    // 1 stays and gives 1. When the outer one is unwound nothing stays, although the inner unit
    // had committed.
    struct Case {
        std::string name;
        bool inner_commits;
        bool outer_commits;  // false: the outer unit is unwound by an exception
        std::int64_t rows;
    };
    const Case cases[] = {
        {"both commit", true, true, 2},
        {"outer unwound after the inner commit", true, false, 0},
        {"inner unwound, outer commits", false, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Connection conn = init_db(db_path());
        // All three cases use the same file, so the rows of the case before are deleted and
        // committed first. The commit also leaves no transaction open, which makes outer the unit
        // that begins one.
        conn.execute("DELETE FROM api_calls");
        conn.commit();
        NewApiCall pending = simple_call();
        pending.commit = false;
        try {
            Transaction outer(conn);
            insert_api_call(conn, 1, 1, pending);
            {
                Transaction inner(conn);
                insert_api_call(conn, 1, 2, pending);
                if (c.inner_commits) inner.commit();
            }
            // The end of the inner unit, committed or not, must leave the outer transaction open.
            // Otherwise seq 1 would already be saved or lost before the outer unit has decided.
            EXPECT_TRUE(conn.in_transaction());
            // Thrown within the try block, so outer is destroyed by the unwinding before the
            // transaction and the row count are checked below.
            if (!c.outer_commits) throw std::runtime_error("unwind");
            outer.commit();
        } catch (const std::runtime_error&) {
        }
        EXPECT_FALSE(conn.in_transaction());
        Connection reader = other();
        EXPECT_EQ(count(reader, "api_calls"), c.rows);
    }
}

// ---- the wrapper's errors ----

TEST_F(DbTest, WrapperErrors) {
    Connection conn = init_db(db_path());
    struct Case {
        std::string name;
        std::function<void()> action;
        std::string message;
    };
    // Messages are compared whole, so their wording is part of what callers may rely on. In this
    // table the errors reported by SQLite carry the database path in front, while those the
    // wrapper detects itself, such as a wrong number of bound values, do not.
    const std::vector<Case> cases = {
        {"bind count", [&] { conn.execute("SELECT ?", {1, 2}); },
         "Incorrect number of bindings supplied. The current statement uses 1, and there are 2 "
         "supplied."},
        {"two statements", [&] { conn.execute("SELECT 1; SELECT 2"); },
         "You can only execute one statement at a time."},
        {"bad sql", [&] { conn.execute("SELEC 1"); },
         db_path().string() + ": near \"SELEC\": syntax error"},
        {"not null", [&] { conn.execute("INSERT INTO sessions (name) VALUES (NULL)"); },
         db_path().string() + ": NOT NULL constraint failed: sessions.name"},
        {"no column", [&] { conn.query_one("SELECT 1 AS a")->operator[]("b"); },
         "no column named b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.action();
            ADD_FAILURE() << "no error";
        } catch (const DbError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    // The refused INSERT may have left a transaction open, so this makes sure that none is pending
    // before the closing behaviour is tested.
    conn.rollback();
    // A kept statement (cached) and a fresh one (the same SQL while the first is in use) still
    // held when the connection closes: refused afterwards, and safe to destroy.
    Statement kept = conn.prepare("SELECT 1 AS a");
    Statement fresh = conn.prepare("SELECT 1 AS a");
    // Both statements hold a current row when the connection closes. This is the demanding state:
    // row() and column() must afterwards throw instead of reaching into a result that has ended
    // with the connection.
    ASSERT_TRUE(kept.step());
    ASSERT_TRUE(fresh.step());
    conn.close();
    const std::vector<std::pair<std::string, std::function<void()>>> after_close = {
        {"query", [&] { conn.query("SELECT 1"); }},
        {"kept step", [&] { kept.step(); }},
        {"kept row", [&] { kept.row(); }},
        {"fresh column", [&] { fresh.column(0); }},
    };
    for (const auto& [name, action] : after_close) {
        SCOPED_TRACE(name);
        try {
            action();
            ADD_FAILURE() << "no error";
        } catch (const DbError& e) {
            EXPECT_STREQ(e.what(), "Cannot operate on a closed database.");
        }
    }
    conn.close();  // closing twice is fine
}

TEST_F(DbTest, ConnectionIsConfinedToItsThread) {
    Connection conn = init_db(db_path());
    std::int64_t session = create_session(conn, "demo");
    std::string error;
    // The worker passes its error text back through a local that is read only after join(), so no
    // lock is needed. An exception leaving a thread function would end the test program, hence a
    // catch around each call.
    std::thread worker([&] {
        try {
            insert_api_call(conn, session, 1, simple_call());
        } catch (const DbError& e) {
            error = e.what();
        }
        try {
            // Closing from the wrong thread must have no effect either. Whether it throws is left
            // open here; what counts is that the connection is still open and usable on its own
            // thread afterwards.
            conn.close();
        } catch (const DbError&) {
        }
    });
    worker.join();
    EXPECT_EQ(error,
              db_path().string() + ": connection used on a thread other than the one that opened it");
    EXPECT_TRUE(conn.is_open());
    EXPECT_FALSE(conn.in_transaction());
    EXPECT_EQ(count(conn, "api_calls"), 0);
}

TEST_F(DbTest, SharedConnectionWorksOnOtherThreads) {
    Connection conn = init_db(db_path());
    std::int64_t session = create_session(conn, "demo");
    // Has to come before the worker starts. The opening thread then leaves the connection alone
    // until join(), so the two threads do not use it at the same time.
    conn.share_across_threads();
    std::thread worker([&] {
        insert_api_call(conn, session, 1, simple_call());
        conn.commit();
        // The close happens on the worker, so the opening thread must find the connection closed
        // and needs a new one to count the row.
        conn.close();
    });
    worker.join();
    EXPECT_FALSE(conn.is_open());
    Connection reader = init_db(db_path());
    EXPECT_EQ(count(reader, "api_calls"), 1);
}

TEST_F(DbTest, MovedConnectionKeepsWorking) {
    Connection first = init_db(db_path());
    std::int64_t session = create_session(first, "demo");
    // The source of the move is no longer open but can still be asked and is still destroyed
    // later. Its destructor must not close the handle that moved now owns.
    Connection moved = std::move(first);
    EXPECT_FALSE(first.is_open());
    insert_api_call(moved, session, 1, simple_call());
    // Covers assignment to a connection that is already open on another file. Finding the call
    // through it afterwards shows that it has let go of other.db and works on the first file.
    Connection assigned = init_db(tmp.path() / "other.db");
    assigned = std::move(moved);
    EXPECT_EQ(get_api_calls(assigned, session).size(), 1u);
}

TEST_F(DbTest, StatementsAreReusedAndCanNest) {
    Connection conn = init_db(db_path());
    // One prepared statement runs three times. The reset() after each run is required, as SQLite
    // refuses new bindings on a statement that has been stepped and not reset.
    Statement insert = conn.prepare("INSERT INTO sessions (name) VALUES (?)");
    for (std::string name : {"a", "b", "c"}) {
        // The joined text is a temporary that dies at the end of this line, before run() uses the
        // value, so a binding that kept only a pointer would read freed memory.
        insert.bind(1, name + "!");  // the bound text is copied
        insert.run();
        insert.reset();
    }
    EXPECT_TRUE(insert.is_dml());
    conn.commit();

    const std::string sql = "SELECT id, name FROM sessions ORDER BY id";
    Statement outer = conn.prepare(sql);
    // Column indexes count from 0, so index 1 is name, whereas bind() above counts its parameters
    // from 1. Both follow SQLite's own numbering.
    EXPECT_EQ(outer.column_count(), 2);
    EXPECT_EQ(outer.column_name(1), "name");
    std::vector<std::string> seen;
    // The inner query needs a statement of its own. If the kept one were handed out a second time,
    // it would be reset and the outer loop would lose its place. Three outer rows that each see
    // three inner rows give a!/3, b!/3 and c!/3.
    while (outer.step()) {
        // The same SQL while the first statement is still stepping.
        auto inner = conn.query(sql);
        seen.push_back(fmt::format("{}/{}", *outer.row().text("name"), inner.size()));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"a!/3", "b!/3", "c!/3"}));
    EXPECT_EQ(conn.query(sql).at(2).at(1), Value(std::string("c!")));
}

// ---- bad input ----

TEST_F(DbTest, DirectoryThatCannotBeCreated) {
    // A regular file in the place of a parent directory makes the creation fail whatever rights
    // the test runs with, which a read-only directory would not do for an administrator.
    tmp.write("blocker", "a file, not a directory");
    try {
        init_db(tmp.path() / "blocker/sub/recordings.db");
        ADD_FAILURE() << "no error";
    } catch (const FileError& e) {
        // The message names the directory that was to be created, not the database file, and ends
        // with the system's own text for the error.
        EXPECT_EQ(std::string(e.what()),
                  (tmp.path() / "blocker/sub").string() + ": cannot create directory: Not a directory");
    }
    EXPECT_EQ(tmp.read("blocker"), "a file, not a directory");
}

TEST_F(DbTest, PathThatIsADirectory) {
    // Here the parent directory exists, so creating directories succeeds and the failure comes
    // from SQLite's own attempt to open the path.
    fs::create_directories(db_path());
    try {
        init_db(db_path());
        ADD_FAILURE() << "no error";
    } catch (const DbError& e) {
        EXPECT_EQ(std::string(e.what()), db_path().string() + ": unable to open database file");
    }
}

TEST_F(DbTest, ExistingConnectionNeverCreatesTheFile) {
    // The parent directory does not exist either, so the check at the end of this part can show
    // that a reading open creates neither the file nor the directory for it.
    const fs::path missing = tmp.path() / "nowhere" / "recordings.db";
    EXPECT_FALSE(database_exists(missing));
    try {
        get_existing_connection(missing);
        ADD_FAILURE() << "no error";
    } catch (const InvalidInput& e) {
        EXPECT_EQ(std::string(e.what()), "recordings database not found: " + missing.string());
    }
    EXPECT_FALSE(fs::exists(missing.parent_path()));

    init_db(db_path()).close();
    EXPECT_TRUE(database_exists(db_path()));
    Connection conn = get_existing_connection(db_path());
    EXPECT_EQ(count(conn, "sessions"), 0);
}

TEST_F(DbTest, FileThatIsNotADatabase) {
    // The content has to be there: SQLite takes a file of zero bytes for a new, empty database and
    // would accept it.
    const std::string content(4096, 'x');
    tmp.write("recordings.db", content);
    try {
        init_db(db_path());
        ADD_FAILURE() << "no error";
    } catch (const DbError& e) {
        EXPECT_EQ(std::string(e.what()), db_path().string() + ": file is not a database");
    }
    // The open must fail before anything is written, so the file keeps its bytes and no journal
    // appears beside it.
    EXPECT_EQ(tmp.read("recordings.db"), content);
    EXPECT_FALSE(fs::exists(db_path().string() + "-wal"));
}

TEST_F(DbTest, AnotherProgramsDatabaseIsRefusedAndLeftAlone) {
    {
        Connection foreign = Connection::open(db_path());
        // In WAL mode, as many programs keep theirs: its journal files go when it is closed.
        foreign.execute("PRAGMA journal_mode=WAL");
        foreign.execute("CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT)");
        foreign.execute("INSERT INTO notes (body) VALUES ('keep me')");
        foreign.commit();
    }
    // Read after the other connection has closed, when SQLite has merged the journal into the
    // file, so these bytes are the whole database.
    const std::string before = tmp.read("recordings.db");
    const std::string expected = db_path().string() + " is not a recordings database";
    // Both ways of opening are tried because both can upgrade a file, and so both could write to
    // one that is not theirs. The vector holds functions, since each open has to take place inside
    // the try block.
    for (const auto& open : std::vector<std::function<Connection()>>{
             [&] { return init_db(db_path()); }, [&] { return get_existing_connection(db_path()); }}) {
        try {
            open();
            ADD_FAILURE() << "no error";
        } catch (const InvalidInput& e) {
            EXPECT_EQ(std::string(e.what()), expected);
        }
    }
    EXPECT_EQ(tmp.read("recordings.db"), before);
    // SQLite creates these two files beside a WAL database even when it is only read, so the
    // refusal must not leave them behind either.
    EXPECT_FALSE(fs::exists(db_path().string() + "-wal"));
    EXPECT_FALSE(fs::exists(db_path().string() + "-shm"));
}

TEST_F(DbTest, ReadingOpenWritesNothing) {
    {
        Connection conn = init_db(db_path());
        create_session(conn, "demo");
        conn.commit();
    }
    // Taken after the writer has closed, so the journal is already merged. Comparing bytes also
    // catches changes that no query would show, such as a new counter value in the file header.
    const std::string before = tmp.read("recordings.db");
    {
        Connection conn = get_existing_connection(db_path());
        EXPECT_EQ(count(conn, "sessions"), 1);
    }
    EXPECT_EQ(tmp.read("recordings.db"), before);
    EXPECT_THROW(get_existing_connection(tmp.path() / "missing.db"), InvalidInput);
    EXPECT_FALSE(fs::exists(tmp.path() / "missing.db"));
}

TEST_F(DbTest, LockedDatabaseFailsCleanly) {
    Connection conn = init_db(db_path());
    std::int64_t session = create_session(conn, "demo");
    Connection holder = other();
    // IMMEDIATE takes the write lock now instead of at the first write, so every attempt by conn
    // to write has to wait until its timeout runs out.
    holder.execute("BEGIN IMMEDIATE");
    // Two writes below are expected to time out, so the short limit spares the test two full
    // waits.
    conn.execute("PRAGMA busy_timeout=50");  // the real 5000 ms is checked with the schema

    NewApiCall call = simple_call();
    call.response_body = Json{{"ok", true}};
    try {
        insert_api_call(conn, session, 1, call);
        ADD_FAILURE() << "no error";
    } catch (const DbError& e) {
        EXPECT_EQ(std::string(e.what()), db_path().string() + ": database is locked");
    }
    EXPECT_THROW(create_session(conn, "second"), DbError);
    holder.rollback();
    // With the lock gone, this commit must find nothing to save. Had the refused insert left a
    // transaction or part of a write behind, it would reach the file now. The one session counted
    // below is the one made before the lock.
    conn.commit();
    Connection reader = other();
    EXPECT_EQ(count(reader, "api_calls"), 0);
    EXPECT_EQ(count(reader, "sessions"), 1);
}

// ---- sessions ----

TEST_F(DbTest, SessionsAreCreatedReadAndUpdated) {
    Connection conn = init_db(db_path());
    EXPECT_TRUE(recording_roster(conn).empty());
    EXPECT_EQ(create_session(conn, "demo"), 1);
    EXPECT_EQ(create_session(conn, "run-2", std::nullopt, ""), 2);
    EXPECT_EQ(create_session(conn, "tagged", "http://b", "admin"), 3);

    struct Case {
        std::int64_t id;
        std::optional<std::string> base_url, role;
    };
    // An omitted base_url is stored as empty text, as in case 1, while an explicit nullopt in case
    // 2 is stored as null. For role there is no such difference: omitted and empty both read as
    // nullopt.
    for (const Case& c : {Case{1, "", std::nullopt}, Case{2, std::nullopt, std::nullopt},
                          Case{3, "http://b", "admin"}}) {
        SCOPED_TRACE(c.id);
        auto session = get_session(conn, c.id);
        ASSERT_TRUE(session);
        EXPECT_EQ(session->base_url, c.base_url);
        EXPECT_EQ(session->role, c.role);
        EXPECT_EQ(session->form, SessionForm::columns);
    }
    EXPECT_EQ(get_session(conn, 99), std::nullopt);
    EXPECT_EQ(key_names(to_json(*get_session(conn, 3))),
              (std::vector<std::string>{"id", "name", "base_url", "role", "created_at"}));

    update_session_base_url(conn, 1, "http://new");
    // An update for an unknown id matches no row. It must neither fail nor create a session, hence
    // the count of three.
    update_session_base_url(conn, 99, "http://none");
    EXPECT_EQ(get_session(conn, 1)->base_url, "http://new");
    EXPECT_EQ(count(conn, "sessions"), 3);

    // Ids are never reused after a prune.
    prune_run_sessions(conn, 0);
    // run-2 is the one session here with the run- prefix, so the prune removes id 2 and leaves 1
    // and 3. The new session gets 4 and the gap is not filled.
    EXPECT_EQ(create_session(conn, "after"), 4);
}

TEST_F(DbTest, CreatedAtIsTheDatabaseUtcTime) {
    Connection conn = init_db(db_path());
    // SQLite supplies the time on both sides of the insert, so all three texts come from the same
    // clock in the same format. They have 19 characters with a blank at index 10, and in this form
    // the order of the text is the order of time, so plain string comparison is enough.
    std::string before = *conn.query_one("SELECT datetime('now') AS t")->text("t");
    std::int64_t id = create_session(conn, "demo");
    std::string after = *conn.query_one("SELECT datetime('now') AS t")->text("t");
    std::string created = get_session(conn, id)->created_at;
    EXPECT_LE(before, created);
    EXPECT_LE(created, after);
    EXPECT_EQ(created.size(), 19u);
    EXPECT_EQ(created[10], ' ');
}

TEST_F(DbTest, RosterCountsCallsNewestFirst) {
    Connection conn = init_db(db_path());
    std::int64_t older = create_session(conn, "older", "http://a", "qa");
    std::int64_t newer = create_session(conn, "newer");
    // created_at holds whole seconds, so two sessions made in a row could tie. Fixed times a
    // minute apart make the order certain, and also let the JSON text below be compared whole.
    conn.execute("UPDATE sessions SET created_at = '2024-03-05 06:07:08' WHERE id = ?", {older});
    conn.execute("UPDATE sessions SET created_at = '2024-03-05 06:08:08' WHERE id = ?", {newer});
    conn.commit();
    for (int seq = 1; seq <= 3; ++seq) insert_api_call(conn, older, seq, simple_call());

    auto roster = recording_roster(conn);
    ASSERT_EQ(roster.size(), 2u);
    EXPECT_EQ(roster[0].id, newer);
    // A session without calls must still be listed, with a count of 0. An inner join between
    // sessions and calls would lose it.
    EXPECT_EQ(roster[0].call_count, 0);
    EXPECT_EQ(roster[1].call_count, 3);
    EXPECT_EQ(to_json(roster[1]).dump(),
              R"({"id":1,"name":"older","base_url":"http://a","role":"qa",)"
              R"("created_at":"2024-03-05 06:07:08","call_count":3})");
}

// ---- calls ----

TEST_F(DbTest, CallsRoundTrip) {
    Connection conn = init_db(db_path());
    std::int64_t session = create_session(conn, "demo");
    struct Case {
        std::string name;
        NewApiCall call;
        // Receives the same call twice, once as get_api_call decodes it and once as the raw
        // columns, so a case can tell what is stored from how it is read.
        std::function<void(const ApiCallRow&, const Row& raw)> check;
    };
    // Absent and empty are treated differently by column. Empty objects for query_params and the
    // headers and an empty request_content_type are stored as null, but an empty body is kept.
    // Left unset, content_type becomes empty text and duration_ms becomes 0. The method is changed
    // to upper case on the way in.
    const std::vector<Case> cases = {
        {"defaults",
         {.method = "get", .host = "h", .path = "/p", .status_code = 200},
         [](const ApiCallRow& c, const Row& raw) {
             EXPECT_EQ(c.method, "GET");
             EXPECT_EQ(c.scheme, "http");
             EXPECT_EQ(c.request_content_type, std::nullopt);
             EXPECT_EQ(c.content_type, "");
             EXPECT_EQ(c.duration_ms, 0);
             EXPECT_TRUE(c.query_params.is_null());
             EXPECT_TRUE(c.request_body.is_null());
             EXPECT_EQ(raw["request_body"], Value(nullptr));
         }},
        {"empty values",
         {.method = "post", .host = "h", .path = "/p", .status_code = 201,
          .query_params = Json::object(), .request_content_type = "", .request_headers = Json::object(),
          .request_body = Json::object(), .response_body = "", .response_headers = Json::object()},
         [](const ApiCallRow& c, const Row& raw) {
             EXPECT_EQ(raw["query_params"], Value(nullptr));
             EXPECT_EQ(raw["request_headers"], Value(nullptr));
             EXPECT_EQ(raw["response_headers"], Value(nullptr));
             EXPECT_EQ(raw["request_content_type"], Value(nullptr));
             EXPECT_EQ(raw["request_body"], Value(std::string("{}")));
             // An empty text body is stored as two quote characters, its JSON form. That keeps it
             // apart from null, which means there was no body.
             EXPECT_EQ(raw["response_body"], Value(std::string("\"\"")));
             EXPECT_EQ(c.request_body, Json::object());
             EXPECT_EQ(c.response_body, Json(""));
         }},
        {"values",
         {.method = "Put", .host = "api.example.com:8443", .path = "/v1/订单", .status_code = 500,
          .scheme = "https", .query_params = Json{{"page", "1"}, {"q", "中"}},
          .request_content_type = "application/json",
          .request_headers = Json{{"X-Name", "张三"}, {"Accept", {"a", "b"}}},
          .request_body = Json{{"b", 1.5}, {"a", Json::array({1, nullptr, true})}},
          .request_body_text = "{\"b\": 1.5}", .response_body = 0,
          .response_body_text = "0", .response_headers = Json{{"Set-Cookie", "s=1"}},
          .content_type = "text/plain", .duration_ms = 37, .timestamp = "2024-01-01T00:00:00",
          .test_id = "tests/test_a.py::test_x", .actor = "admin"},
         [](const ApiCallRow& c, const Row& raw) {
             // The stored JSON has a blank after each comma and colon and leaves non-ASCII text
             // unescaped. This is how Python's json.dumps writes it with ensure_ascii=False, and
             // the Python test near the end compares the text exactly.
             EXPECT_EQ(raw["request_headers"],
                       Value(std::string(R"({"X-Name": "张三", "Accept": ["a", "b"]})")));
             EXPECT_EQ(raw["request_body"], Value(std::string(R"({"b": 1.5, "a": [1, null, true]})")));
             EXPECT_EQ(raw["query_params"], Value(std::string(R"({"page": "1", "q": "中"})")));
             EXPECT_EQ(c.method, "PUT");
             EXPECT_EQ(c.scheme, "https");
             EXPECT_EQ(c.host, "api.example.com:8443");
             EXPECT_EQ(c.path, "/v1/订单");
             EXPECT_EQ(c.request_headers, (Json{{"X-Name", "张三"}, {"Accept", {"a", "b"}}}));
             // dump() writes no blanks, so this checks the values and the key order, b before a,
             // and not the layout in the file.
             EXPECT_EQ(c.request_body.dump(), R"({"b":1.5,"a":[1,null,true]})");
             EXPECT_EQ(c.response_body, Json(0));
             EXPECT_EQ(c.status_code, 500);
             EXPECT_EQ(c.timestamp, "2024-01-01T00:00:00");
             EXPECT_EQ(c.duration_ms, 37);
             EXPECT_EQ(c.test_id, "tests/test_a.py::test_x");
             EXPECT_EQ(c.actor, "admin");
             EXPECT_EQ(c.request_body_text, "{\"b\": 1.5}");
         }},
        {"text body",
         {.method = "POST", .host = "h", .path = "/p", .status_code = 200, .request_body = "abc"},
         [](const ApiCallRow& c, const Row& raw) {
             // A text body is stored with its JSON quotes, so it decodes to the same string again.
             // Without them, a body such as 42 would come back as a number.
             EXPECT_EQ(raw["request_body"], Value(std::string("\"abc\"")));
             EXPECT_EQ(c.request_body, Json("abc"));
         }},
    };
    std::int64_t seq = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::int64_t id = insert_api_call(conn, session, ++seq, c.call);
        auto raw = conn.query_one("SELECT * FROM api_calls WHERE id = ?", {id});
        auto read = get_api_call(conn, id);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->id, id);
        EXPECT_EQ(read->session_id, session);
        EXPECT_EQ(read->seq, seq);
        c.check(*read, *raw);
    }
    EXPECT_EQ(get_api_call(conn, 999), std::nullopt);
}

TEST_F(DbTest, ForeignRowsDecodeWhatTheyCan) {
    Connection conn = init_db(db_path());
    // As the proxy add-on or an older writer might leave them.
    conn.execute(
        "INSERT INTO api_calls (session_id, seq, timestamp, method, host, path, status_code, "
        "request_body, response_body, query_params, request_headers) "
        "VALUES (1, 1, 't', 'GET', 'h', '/', 200, 'a=1&b=2', 'null', 7, ?)",
        {Blob{{1, 2}}});
    conn.commit();
    // A value that does not decode must not make the read fail. The form body is not JSON and
    // comes back as a plain string, the text null becomes JSON null, 7 becomes a number and the
    // blob a binary value. The columns left out of the INSERT read as nullopt, whereas
    // insert_api_call would have stored empty text and 0.
    auto call = get_api_call(conn, 1);
    ASSERT_TRUE(call);
    EXPECT_EQ(call->request_body, Json("a=1&b=2"));
    EXPECT_TRUE(call->response_body.is_null());
    EXPECT_EQ(call->query_params, Json(7));
    EXPECT_TRUE(call->request_headers.is_binary());
    EXPECT_EQ(call->content_type, std::nullopt);
    EXPECT_EQ(call->duration_ms, std::nullopt);
}

TEST_F(DbTest, CallFieldsLeaveOutTheirColumns) {
    Connection conn = init_db(db_path());
    const std::int64_t session = create_session(conn, "demo");
    insert_api_call(conn, session, 1,
                    {.method = "POST", .host = "h", .path = "/v1/订单", .status_code = 201, .scheme = "https",
                     .query_params = Json{{"q", "中"}}, .request_content_type = "application/json",
                     .request_headers = Json{{"X-Name", "张三"}}, .request_body = Json{{"b", 1.5}},
                     .request_body_text = "{\"b\": 1.5}", .response_body = Json{{"data", 42}},
                     .response_body_text = "{\"data\": 42}", .response_headers = Json{{"Set-Cookie", "s=1"}},
                     .content_type = "application/json", .duration_ms = 37, .test_id = "t::x", .actor = "admin"});
    insert_api_call(conn, session, 2, simple_call());
    // The default form is the reference for all cases below. It is checked first for holding a
    // real body, since comparing against rows that were blank anyway would prove nothing.
    const std::vector<ApiCallRow> whole = get_api_calls(conn, session);
    ASSERT_EQ(whole.size(), 2u);
    ASSERT_EQ(whole[0].response_body, Json({{"data", 42}}));

    struct Case {
        std::string_view name;
        CallFields fields;
        std::function<void(ApiCallRow&)> blank;  // what the form leaves at its default
    };
    // The names do not tell everything. without_texts also leaves out response_headers, while
    // response_side drops those too but keeps request_headers together with response_body.
    const Case cases[] = {
        {"all", CallFields::all, [](ApiCallRow&) {}},
        {"without texts", CallFields::without_texts,
         [](ApiCallRow& c) {
             c.response_headers = nullptr;
             c.request_body_text.reset();
             c.response_body_text.reset();
         }},
        {"outline", CallFields::outline,
         [](ApiCallRow& c) {
             c.query_params = nullptr;
             c.request_headers = nullptr;
             c.request_body = nullptr;
             c.request_body_text.reset();
             c.response_body = nullptr;
             c.response_body_text.reset();
             c.response_headers = nullptr;
         }},
        {"response side", CallFields::response_side,
         [](ApiCallRow& c) {
             c.query_params = nullptr;
             c.request_body = nullptr;
             c.request_body_text.reset();
             c.response_body_text.reset();
             c.response_headers = nullptr;
         }},
        {"without header maps", CallFields::without_header_maps,
         [](ApiCallRow& c) {
             c.request_headers = nullptr;
             c.response_headers = nullptr;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<ApiCallRow> read = get_api_calls(conn, session, c.fields);
        ASSERT_EQ(read.size(), whole.size());
        for (std::size_t i = 0; i < read.size(); ++i) {
            // Starts from the full row and blanks what the form leaves out, so a form that drops
            // too much fails just as one that drops too little.
            ApiCallRow expected = whole[i];
            c.blank(expected);
            // Comparing the JSON lines covers every field that to_json writes in a single check.
            EXPECT_EQ(json_text::dumps_line(to_json(read[i])), json_text::dumps_line(to_json(expected)));
            // One call reads in the same form.
            const std::optional<ApiCallRow> one = get_api_call(conn, whole[i].id, c.fields);
            ASSERT_TRUE(one.has_value());
            EXPECT_EQ(json_text::dumps_line(to_json(*one)), json_text::dumps_line(to_json(expected)));
        }
    }

    // A file older than some columns reads in every form, the missing columns as absent.
    Connection old = Connection::open(tmp.path() / "old.db");
    old.execute(
        "CREATE TABLE api_calls (id INTEGER PRIMARY KEY AUTOINCREMENT, session_id INTEGER NOT NULL, "
        "seq INTEGER NOT NULL, timestamp TIMESTAMP NOT NULL, method TEXT NOT NULL, host TEXT NOT NULL, "
        "path TEXT NOT NULL, query_params TEXT, status_code INTEGER NOT NULL, response_body TEXT)");
    old.execute(
        "INSERT INTO api_calls (session_id, seq, timestamp, method, host, path, query_params, status_code, "
        "response_body) VALUES (1, 1, 't', 'GET', 'h', '/a', '{\"id\": \"7\"}', 200, '{\"a\": 1}')");
    old.commit();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("older file, ") + std::string(c.name));
        const std::vector<ApiCallRow> read = get_api_calls(old, 1, c.fields);
        ASSERT_EQ(read.size(), 1u);
        // scheme is plain text in the row type, so an absent column gives an empty string and not
        // the http default of the current schema. actor is optional and gives nullopt.
        EXPECT_EQ(read[0].scheme, "");
        EXPECT_EQ(read[0].actor, std::nullopt);
        EXPECT_EQ(read[0].status_code, 200);
        // outline is the one form in the table that leaves out the response body.
        EXPECT_EQ(read[0].response_body, c.fields == CallFields::outline ? Json(nullptr) : Json({{"a", 1}}));
    }
}

TEST_F(DbTest, CallsByIdComeInIdOrderEachOnce) {
    Connection conn = init_db(db_path());
    const std::int64_t session = create_session(conn, "demo");
    std::vector<std::int64_t> made;
    // More calls than one statement binds.
    for (std::int64_t seq = 1; seq <= 1200; ++seq) {
        NewApiCall call = simple_call();
        call.request_body = Json{{"n", seq}};
        // Keeps the 1200 inserts in one transaction, committed after the loop, which is much
        // faster than a commit for each.
        call.commit = false;
        made.push_back(insert_api_call(conn, session, seq, call));
    }
    conn.commit();
    // Asks for the ids in descending order, with made[3] twice more and an unknown id put in at
    // position 600. The repeats stand far from that id's regular place near the end, so they may
    // fall into different batches. The result must still be the 1200 calls in ascending order,
    // each once.
    std::vector<std::int64_t> asked(made.rbegin(), made.rend());
    asked.insert(asked.begin() + 600, {made[3], made[3], made.back() + 100});
    const std::vector<ApiCallRow> read = get_api_calls_by_id(conn, asked, CallFields::outline);
    ASSERT_EQ(read.size(), made.size());
    for (std::size_t i = 0; i < read.size(); ++i) EXPECT_EQ(read[i].id, made[i]);
    // The outline form leaves the body blank, while the default form used next keeps it. made[5]
    // is the sixth call, inserted with seq 6, so its body holds n = 6.
    EXPECT_TRUE(read[5].request_body.is_null());
    EXPECT_EQ(get_api_calls_by_id(conn, std::vector<std::int64_t>{made[5]}).at(0).request_body, Json({{"n", 6}}));
    // An empty list asks for nothing and must not be taken as a request for all calls.
    EXPECT_TRUE(get_api_calls_by_id(conn, {}).empty());
}

TEST_F(DbTest, CallsComeInSeqOrder) {
    Connection conn = init_db(db_path());
    std::int64_t a = create_session(conn, "a");
    std::int64_t b = create_session(conn, "b");
    // With seq inserted as 3, 1, 2 the ids and the sequence disagree, so reading in id order would
    // fail. Session b gets a seq of 0, which would come first if the read did not filter by
    // session.
    for (std::int64_t seq : {3, 1, 2}) insert_api_call(conn, a, seq, simple_call());
    insert_api_call(conn, b, 0, simple_call());
    std::vector<std::int64_t> seqs;
    for (const auto& call : get_api_calls(conn, a)) seqs.push_back(call.seq);
    EXPECT_EQ(seqs, (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_TRUE(get_api_calls(conn, 42).empty());
}

TEST_F(DbTest, TimeTexts) {
    using namespace std::chrono;
    // day and time are in UTC, and expected is the same instant eight hours later, written without
    // an offset. So 17:30 on 5 March becomes 01:30 on 6 March. The fraction has six digits and is
    // left out when it is zero.
    struct Case {
        sys_days day;
        microseconds time;
        std::string expected;
    };
    // The last case lies before the epoch, at minus 28800.5 seconds. Only rounding down to minus
    // 28801 leaves a positive half second and gives 23:59:59.500000; rounding towards zero would
    // give a negative fraction.
    const std::vector<Case> cases = {
        {2024y / 3 / 5, hours(6) + minutes(7) + seconds(8) + milliseconds(250),
         "2024-03-05T14:07:08.250000"},
        {2024y / 3 / 5, hours(17) + minutes(30), "2024-03-06T01:30:00"},
        {2023y / 12 / 31, hours(16) + microseconds(1), "2024-01-01T00:00:00.000001"},
        // The same second again, then the next one: the kept whole-second text is reused/renewed.
        {2023y / 12 / 31, hours(16) + microseconds(999990), "2024-01-01T00:00:00.999990"},
        {2023y / 12 / 31, hours(16), "2024-01-01T00:00:00"},
        {2023y / 12 / 31, hours(16) + seconds(1) + microseconds(10), "2024-01-01T00:00:01.000010"},
        {1969y / 12 / 31, hours(15) + minutes(59) + seconds(59) + microseconds(500000),
         "1969-12-31T23:59:59.500000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(_cst_isoformat(clock::TimePoint(c.day) + c.time), c.expected);
    }

    Connection conn = init_db(db_path());
    std::string before = _cst_now_isoformat();
    std::int64_t call = insert_api_call(conn, 1, 1, simple_call());
    std::int64_t outcome =
        insert_test_outcome(conn, 1, {.test_id = "t", .outcome = "passed", .when_phase = "call"});
    std::string after = _cst_now_isoformat();
    for (const std::string& stamp :
         {get_api_call(conn, call)->timestamp, get_test_outcomes(conn, 1).at(0).timestamp}) {
        // Compares whole seconds, the first 19 characters, for which the order of the text is the
        // order of time.
        EXPECT_LE(before.substr(0, 19), stamp.substr(0, 19));
        EXPECT_LE(stamp.substr(0, 19), after.substr(0, 19));
        EXPECT_EQ(stamp[10], 'T');
    }
    EXPECT_EQ(outcome, 1);
}

// ---- outcomes ----

TEST_F(DbTest, LongreprIsCutAt65535Characters) {
    Connection conn = init_db(db_path());
    struct Case {
        std::string name;
        std::optional<std::string> longrepr;
        std::optional<std::string> expected;
    };
    // One character over the limit, with three UTF-8 bytes to each character. A limit counted in
    // bytes would keep only 21845 of them, while the expected text keeps 65535, that is 196605
    // bytes.
    std::string wide;
    for (int i = 0; i < 65536; ++i) wide += "错";
    // Text of exactly 65535 characters stays as it is. The truncation note is added on top of the
    // 65535 characters that are kept, so a cut text ends up longer than the limit.
    const std::vector<Case> cases = {
        {"none", std::nullopt, std::nullopt},
        {"exactly the limit", std::string(65535, 'x'), std::string(65535, 'x')},
        {"one over", std::string(65535, 'x') + "y",
         std::string(65535, 'x') + "\n... [truncated]"},
        {"counted in characters", wide, wide.substr(0, 65535 * 3) + "\n... [truncated]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::int64_t id = insert_test_outcome(
            conn, 1, {.test_id = c.name, .outcome = "failed", .when_phase = "call", .longrepr = c.longrepr});
        // Reads the column directly, to show that the text is cut when it is written and not when
        // it is read.
        auto raw = conn.query_one("SELECT longrepr FROM test_outcomes WHERE id = ?", {id});
        EXPECT_EQ(raw->text("longrepr"), c.expected);
    }
}

TEST_F(DbTest, OutcomesComeInPhaseOrder) {
    Connection conn = init_db(db_path());
    // These rows get the ids 1 to 5 in this order. The expected list sorts by test_id first, then
    // by setup, call and teardown, with the unknown phase rerun last. Equal phases go by id, so
    // call 2 stands before call 5.
    for (std::string phase : {"teardown", "call", "setup", "rerun", "call"}) {
        insert_test_outcome(conn, 1, {.test_id = "b", .outcome = phase, .when_phase = phase});
    }
    insert_test_outcome(conn, 1, {.test_id = "a", .outcome = "passed", .when_phase = "teardown",
                                  .duration_ms = 12});
    // Belongs to session 2. If the read did not filter by session, this row would stand at the
    // very front, as test a in its call phase.
    insert_test_outcome(conn, 2, {.test_id = "a", .outcome = "other", .when_phase = "call"});
    std::vector<std::string> order;
    for (const auto& o : get_test_outcomes(conn, 1)) {
        order.push_back(fmt::format("{}:{}:{}", o.test_id, o.when_phase, o.id));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"a:teardown:6", "b:setup:3", "b:call:2", "b:call:5",
                                               "b:teardown:1", "b:rerun:4"}));
    auto first = get_test_outcomes(conn, 1).front();
    EXPECT_EQ(first.duration_ms, 12);
    EXPECT_EQ(get_test_outcomes(conn, 1).back().duration_ms, std::nullopt);
    EXPECT_EQ(to_json(first).dump(),
              R"({"id":6,"session_id":1,"test_id":"a","outcome":"passed","when_phase":"teardown",)"
              R"("duration_ms":12,"longrepr":null,"timestamp":")" + first.timestamp + R"("})");
}

// ---- links ----

TEST_F(DbTest, ParamLinks) {
    Connection conn = init_db(db_path());
    struct Case {
        std::string name;
        Json matched;
        std::optional<std::string> stored;
    };
    // The matched value is stored as text in the way Python's str() writes it: True with a
    // capital, 3.0 with its fraction, a list with single quotes. JSON null becomes an SQL null and
    // not the text None.
    const std::vector<Case> cases = {
        {"integer", 42, "42"},          {"none", nullptr, std::nullopt},
        {"text", "abc", "abc"},         {"true", true, "True"},
        {"whole float", 3.0, "3.0"},    {"float", 0.1, "0.1"},
        {"list", Json::array({1, "a"}), "[1, 'a']"},
    };
    // Each case gets a target call of its own, from 10 upwards, so the read by target returns that
    // case's link and no other. The number moves on in the read itself, after the insert has used
    // it.
    std::int64_t target = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::int64_t id = insert_param_link(conn, 1, target, 5,
                                            {.target_location = "query_param", .target_field = "id",
                                             .source_field = "data.id", .matched_value = c.matched});
        EXPECT_FALSE(conn.in_transaction());
        auto links = get_links_for_call(conn, target++);
        ASSERT_EQ(links.size(), 1u);
        EXPECT_EQ(links[0].id, id);
        EXPECT_EQ(links[0].matched_value, c.stored);
        EXPECT_EQ(links[0].confidence, 1.0);
        EXPECT_EQ(links[0].is_confirmed, 0);
    }

    // Links by target: highest confidence first, of any session, never as source.
    insert_param_link(conn, 2, 100, 50, {.target_location = "body_field", .target_field = "a",
                                         .source_field = "x", .confidence = 0.5});
    insert_param_link(conn, 3, 100, 51, {.target_location = "path_segment", .target_field = "path[1]",
                                         .source_field = "y", .confidence = 0.9});
    // Call 100 is the source here, so this link must not show up among the links for call 100. Its
    // confidence is the default of 1.0, which would put it first if it did.
    insert_param_link(conn, 2, 50, 100, {.target_location = "body_field", .target_field = "b",
                                         .source_field = "z"});
    auto for_call = get_links_for_call(conn, 100);
    ASSERT_EQ(for_call.size(), 2u);
    EXPECT_EQ(for_call[0].source_call_id, 51);
    EXPECT_EQ(for_call[1].source_call_id, 50);

    std::vector<std::int64_t> targets;
    for (const auto& link : get_param_links(conn, 2)) targets.push_back(link.target_call_id);
    // The link to call 50 was inserted after the one to call 100 but comes first, so the list is
    // not in insertion order. The link of session 3 is left out.
    EXPECT_EQ(targets, (std::vector<std::int64_t>{50, 100}));

    clear_param_links(conn, 2);
    EXPECT_TRUE(get_param_links(conn, 2).empty());
    EXPECT_EQ(get_param_links(conn, 3).size(), 1u);
    // The seven links of session 1 and the one of session 3 are untouched, which makes eight.
    EXPECT_EQ(count(conn, "param_links"), static_cast<std::int64_t>(cases.size()) + 1);
}

// ---- run sessions and pruning ----


TEST_F(DbTest, ReplaceParamLinksIsOneUnit) {
    Connection conn = init_db(db_path());
    auto link = [](std::string field, double confidence) {
        return SessionParamLink{.target_call_id = 7, .source_call_id = 3,
                                .link = {.target_location = "body_field", .target_field = std::move(field),
                                         .source_field = "data.id", .matched_value = 42,
                                         .confidence = confidence}};
    };
    // One old link for each of two sessions: the first has to go when session 1 is replaced, and
    // the second has to stay.
    insert_param_link(conn, 1, 7, 3, {.target_location = "query_param", .target_field = "old",
                                      .source_field = "data.id"});
    insert_param_link(conn, 2, 8, 3, {.target_location = "query_param", .target_field = "other",
                                      .source_field = "data.id"});

    Connection reader = other();
    // The reader sees the new links without a commit in the test, so the replacement commits by
    // itself. The returned ids stand in the order of the links passed in.
    auto ids = replace_param_links(conn, 1, {link("a", 0.9), link("b", 0.85)});
    EXPECT_FALSE(conn.in_transaction());
    auto rows = get_param_links(reader, 1);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].id, ids[0]);
    EXPECT_EQ(rows[0].target_field, "a");
    EXPECT_EQ(rows[1].target_field, "b");
    EXPECT_EQ(rows[1].matched_value, "42");
    EXPECT_EQ(rows[1].confidence, 0.85);
    EXPECT_EQ(get_param_links(conn, 2).size(), 1u);

    // A failing insert part-way keeps the links that were there.
    conn.execute(
        "CREATE TRIGGER refuse BEFORE INSERT ON param_links WHEN NEW.target_field = 'boom' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    // RAISE(ABORT) takes back only the statement that failed. By then the old links may already be
    // deleted, so the unit has to roll back its earlier work as well. Links a and b must be back
    // and no transaction may stay open.
    EXPECT_THROW(replace_param_links(conn, 1, {link("c", 1.0), link("boom", 1.0)}), DbError);
    EXPECT_FALSE(conn.in_transaction());
    std::vector<std::string> fields;
    for (const auto& row : get_param_links(reader, 1)) fields.push_back(row.target_field);
    EXPECT_EQ(fields, (std::vector<std::string>{"a", "b"}));

    // An empty list is a valid request: it clears the session's links and inserts none.
    replace_param_links(conn, 1, {});
    EXPECT_TRUE(get_param_links(reader, 1).empty());

    // Many links are written several to a statement; each id is still its own row's.
    std::vector<SessionParamLink> many;
    for (int i = 0; i < 250; ++i) many.push_back(link(fmt::format("f{}", i), 0.5));
    // After an INSERT of several rows, last_insert_rowid names only the last of them, so the other
    // ids have to be found another way. The loop below holds each of the 250 ids to its own row
    // through the field names f0 to f249.
    const auto many_ids = replace_param_links(conn, 1, many);
    rows = get_param_links(reader, 1);
    ASSERT_EQ(rows.size(), many.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].id, many_ids[i]);
        EXPECT_EQ(rows[i].target_field, many[i].link.target_field);
    }
}

TEST_F(DbTest, ReplaceParamLinksLeavesTheSameLinksAlone) {
    Connection conn = init_db(db_path());
    const auto link = [](Json matched, double confidence) {
        return SessionParamLink{.target_call_id = 7, .source_call_id = 3,
                                .link = {.target_location = "body_field", .target_field = "id",
                                         .source_field = "data.id", .matched_value = std::move(matched),
                                         .confidence = confidence}};
    };
    // The number 42 is stored as text and null as an SQL null, so recognising unchanged links
    // means comparing what would be stored, not the values as they were passed in.
    const std::vector<SessionParamLink> links = {link(42, 0.9), link(nullptr, 1.0)};
    const auto first = replace_param_links(conn, 1, links);
    EXPECT_EQ(replace_param_links(conn, 1, links), first);  // nothing rewritten: same ids

    // Anything else rewrites them all: another value, the order, one more or less, or a stored
    // link that was confirmed since.
    const std::vector<std::pair<std::string, std::vector<SessionParamLink>>> cases = {
        {"value", {link(43, 0.9), link(nullptr, 1.0)}},
        {"confidence", {link(42, 0.85), link(nullptr, 1.0)}},
        {"order", {link(nullptr, 1.0), link(42, 0.9)}},
        {"fewer", {link(42, 0.9)}},
        {"more", {link(42, 0.9), link(nullptr, 1.0), link("x7", 0.6)}},
    };
    // Each round first puts the reference links back. Link ids only grow, so a first new id above
    // the last one read before shows that the links were written anew. This holds even for the
    // case with fewer links, where the remaining one is equal to its predecessor.
    for (const auto& [name, changed] : cases) {
        SCOPED_TRACE(name);
        replace_param_links(conn, 1, links);
        const auto before = get_param_links(conn, 1);
        const auto ids = replace_param_links(conn, 1, changed);
        ASSERT_EQ(ids.size(), changed.size());
        EXPECT_GT(ids.front(), before.back().id);
        EXPECT_EQ(get_param_links(conn, 1).size(), changed.size());
    }
    const auto stored = replace_param_links(conn, 1, links);
    // Changes nothing the caller passes in, only the stored row, which then differs from a newly
    // written link. The same list must therefore be written again, and the flag is back at 0
    // afterwards.
    conn.execute("UPDATE param_links SET is_confirmed = 1 WHERE matched_value = '42'");
    conn.commit();
    const auto ids = replace_param_links(conn, 1, links);
    EXPECT_GT(ids.front(), stored.back());
    EXPECT_EQ(get_param_links(conn, 1).front().is_confirmed, 0);
}

// Gives the listing and pruning tests sessions that each own exactly one call, one outcome and one
// link, so a count of any of those tables shows how many sessions still have their rows.
class RunSessionsTest : public DbTest {
protected:
    // Sessions with a call, an outcome and a link each, created a minute apart in `names` order.
    std::vector<std::int64_t> make(Connection& conn, const std::vector<std::string>& names) {
        std::vector<std::int64_t> ids;
        int minute = 0;
        for (const auto& name : names) {
            std::int64_t id = create_session(conn, name);
            // Gives the first name 06:00 and the fifth 06:04, so time order and id order agree.
            // The update opens a transaction, which the insert_api_call below commits.
            conn.execute("UPDATE sessions SET created_at = ? WHERE id = ?",
                         {fmt::format("2024-03-05 06:{:02}:00", minute++), id});
            std::int64_t call = insert_api_call(conn, id, 1, simple_call());
            insert_test_outcome(conn, id, {.test_id = "t", .outcome = "passed", .when_phase = "call"});
            // The link uses the session's one call as both target and source. That is enough here,
            // since the pruning tests look only at the session a link belongs to.
            insert_param_link(conn, id, call, call,
                              {.target_location = "query_param", .target_field = "a", .source_field = "b"});
            ids.push_back(id);
        }
        return ids;
    }

    static std::vector<std::string> names(const std::vector<SessionRow>& rows) {
        std::vector<std::string> out;
        for (const auto& row : rows) out.push_back(row.name);
        return out;
    }
};

TEST_F(RunSessionsTest, ListMatchesThePrefixIgnoringAsciiCase) {
    Connection conn = init_db(db_path());
    // demo-run has the word at its end and runner lacks the hyphen, so neither is listed. The bare
    // prefix run- does count, and so do the spellings RUN-1 and Run-x.
    make(conn, {"run-a", "demo-run", "RUN-1", "run-", "Run-x", "runner"});
    auto runs = list_run_sessions(conn);
    EXPECT_EQ(names(runs), (std::vector<std::string>{"Run-x", "run-", "RUN-1", "run-a"}));
    EXPECT_EQ(runs[0].form, SessionForm::run_list);
    // Rows in this form are written without a role key, unlike those get_session returns.
    EXPECT_EQ(to_json(runs[0]).dump(),
              R"({"id":5,"name":"Run-x","base_url":"","created_at":"2024-03-05 06:04:00"})");

    // Same second: the larger id first.
    conn.execute("UPDATE sessions SET created_at = '2024-03-05 07:00:00' WHERE name IN ('run-a', 'run-')");
    conn.commit();
    // run-a has id 1 and run- has id 4. Both now carry the latest time, so the id alone decides
    // which comes first.
    EXPECT_EQ(names(list_run_sessions(conn)).front(), "run-");
}

TEST_F(RunSessionsTest, PruneKeepsTheNewestAndEveryBaseline) {
    Connection conn = init_db(db_path());
    // Five run- sessions with two baselines among them, ids 1 to 7. Keeping three leaves run-5,
    // run-4 and run-3, so run-2 and run-1 go, which are ids[2] and ids[0].
    auto ids = make(conn, {"run-1", "base-a", "run-2", "run-3", "base-b", "run-4", "run-5"});
    auto dry = prune_run_sessions(conn, 3, PruneMode::dry_run);
    EXPECT_EQ(names(dry), (std::vector<std::string>{"run-2", "run-1"}));
    EXPECT_EQ(count(conn, "sessions"), 7);

    // Called without a count or a mode, it keeps three runs and really deletes. The returned list
    // must match what the dry run announced.
    auto pruned = prune_run_sessions(conn);
    EXPECT_EQ(names(pruned), names(dry));
    // Reading through a second connection shows that the prune has committed its deletes by
    // itself.
    Connection reader = other();
    EXPECT_EQ(names(recording_roster(reader)),
              (std::vector<std::string>{"run-5", "run-4", "base-b", "run-3", "base-a"}));
    for (std::int64_t gone : {ids[0], ids[2]}) {
        EXPECT_TRUE(get_api_calls(reader, gone).empty());
        EXPECT_TRUE(get_test_outcomes(reader, gone).empty());
        EXPECT_TRUE(get_param_links(reader, gone).empty());
    }
    // Two of the seven sessions are gone, each with one row in every table, so five rows are left
    // in each. A smaller number would mean that rows of a surviving session were deleted too.
    EXPECT_EQ(count(reader, "api_calls"), 5);
    EXPECT_EQ(count(reader, "test_outcomes"), 5);
    EXPECT_EQ(count(reader, "param_links"), 5);
}

TEST_F(RunSessionsTest, PruneKeepCounts) {
    struct Case {
        std::string name;
        std::int64_t keep;
        std::size_t runs, deleted;
    };
    // deleted is runs less keep, with zero as the floor. A keep of -1 counts as 0 and removes all
    // 4 runs, while 3 runs with a keep of 1 lose 2.
    const std::vector<Case> cases = {
        {"negative is zero", -1, 4, 4}, {"zero", 0, 2, 2}, {"three or fewer", 3, 3, 0},
        {"more than there are", 10, 2, 0}, {"keep one", 1, 3, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a directory of its own, so ids start at 1 again and session 1 is the
        // oldest run, to which the pending call below is added.
        TempDir dir;
        Connection conn = init_db(dir.path() / "r.db");
        std::vector<std::string> runs;
        for (std::size_t i = 0; i < c.runs; ++i) runs.push_back(fmt::format("run-{}", i));
        runs.push_back("baseline");
        make(conn, runs);
        NewApiCall pending = simple_call();
        pending.commit = false;
        insert_api_call(conn, 1, 9, pending);
        EXPECT_EQ(prune_run_sessions(conn, c.keep).size(), c.deleted);
        // Nothing deleted means nothing committed: the pending call stays pending.
        EXPECT_EQ(conn.in_transaction(), c.deleted == 0);
        // The extra one is the baseline, which is kept whatever the count.
        EXPECT_EQ(count(conn, "sessions"), static_cast<std::int64_t>(c.runs - c.deleted + 1));
    }
}

TEST_F(RunSessionsTest, PruneManySessionsAtOnce) {
    Connection conn = init_db(db_path());
    // Holds all 2406 inserts in one transaction for speed. execute() must join a transaction that
    // was opened by hand, because SQLite refuses a BEGIN inside another.
    conn.execute("BEGIN");
    for (int i = 0; i < 1203; ++i) {
        conn.execute("INSERT INTO sessions (name) VALUES (?)", {fmt::format("run-{}", i)});
        // The argument is evaluated before this INSERT runs, so last_insert_rowid() still gives
        // the id of the session inserted just above and not that of a call.
        conn.execute(
            "INSERT INTO api_calls (session_id, seq, timestamp, method, host, path, status_code) "
            "VALUES (?, 1, 't', 'GET', 'h', '/', 200)",
            {conn.last_insert_rowid()});
    }
    conn.commit();
    // Of 1203 runs three are kept, so 1200 sessions are deleted in one call. One call is left for
    // each kept session, which gives three again.
    EXPECT_EQ(prune_run_sessions(conn, 3).size(), 1200u);
    EXPECT_EQ(count(conn, "sessions"), 3);
    EXPECT_EQ(count(conn, "api_calls"), 3);
}

// A failing delete must not leave links and calls gone while their sessions stay.
TEST_F(RunSessionsTest, FailedPruneLeavesNothingHalfDone) {
    Connection conn = init_db(db_path());
    make(conn, {"run-1", "run-2", "run-3", "run-4", "run-5"});
    {
        // The trigger refuses deletes on sessions but not on the tables that belong to them, so a
        // prune that is not held together as one unit would leave those half emptied.
        Connection admin = other();
        admin.execute(
            "CREATE TRIGGER no_session_delete BEFORE DELETE ON sessions "
            "BEGIN SELECT RAISE(ABORT, 'sessions are read-only'); END");
    }
    NewApiCall pending = simple_call();
    pending.commit = false;
    // Opens a transaction before the prune starts. The prune therefore has to undo its own deletes
    // inside that transaction and cannot roll back everything.
    insert_api_call(conn, 1, 2, pending);
    try {
        prune_run_sessions(conn);
        ADD_FAILURE() << "no error";
    } catch (const DbError& e) {
        EXPECT_EQ(std::string(e.what()), db_path().string() + ": sessions are read-only");
    }
    // The earlier pending call is still pending; the prune's own deletes are gone.
    EXPECT_TRUE(conn.in_transaction());
    EXPECT_EQ(count(conn, "param_links"), 5);
    // Five calls from make() and the pending one are six. The commit that follows must save that
    // one call and nothing of the failed prune.
    EXPECT_EQ(count(conn, "api_calls"), 6);
    conn.commit();
    Connection reader = other();
    EXPECT_EQ(count(reader, "sessions"), 5);
    EXPECT_EQ(count(reader, "api_calls"), 6);
    EXPECT_EQ(count(reader, "test_outcomes"), 5);
    EXPECT_EQ(count(reader, "param_links"), 5);
}

// ---- another process on the same file ----

TEST_F(DbTest, PythonSeesAndWritesTheSameFormat) {
    Connection conn = init_db(db_path());
    std::int64_t session = create_session(conn, "demo", "http://h", "qa");
    // This insert commits by default, which the Python process needs in order to see the row,
    // while conn stays open on the file all the time.
    insert_api_call(conn, session, 1,
                    {.method = "post", .host = "h", .path = "/登录", .status_code = 200,
                     .request_headers = Json{{"X-名", "值"}}, .request_body = Json{{"u", "张"}}});
    // Works through Python's own sqlite3 module, so nothing of this library takes part. It
    // compares the stored header text with the output of json.dumps, then adds a call of its own
    // for the C++ side to read. A failed assert gives a non-zero exit code.
    const std::string script = R"py(
import json, sqlite3, sys
conn = sqlite3.connect(sys.argv[1])
conn.row_factory = sqlite3.Row
row = conn.execute("SELECT * FROM api_calls WHERE seq = 1").fetchone()
assert row["method"] == "POST", row["method"]
assert row["request_headers"] == json.dumps({"X-名": "值"}, ensure_ascii=False), row["request_headers"]
assert json.loads(row["request_body"]) == {"u": "张"}
assert conn.execute("PRAGMA journal_mode").fetchone()[0] == "wal"
conn.execute("INSERT INTO api_calls (session_id, seq, timestamp, method, host, path, status_code,"
             " response_body, content_type) VALUES (?, 2, '2024-03-05T14:07:08', 'GET', 'h', '/x',"
             " 404, ?, '')", (row["session_id"], json.dumps([1.5, None, "中"], ensure_ascii=False)))
conn.commit()
print("ok")
)py";
    // With -c, Python puts the argument after the script into sys.argv[1], so the path needs no
    // quoting inside the script.
    auto result = testing::run_command({VEXLORIN_TEST_PYTHON, "-c", script, db_path().string()});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "ok\n");
    // Each new read starts from the latest committed state, so this connection sees the row from
    // the other process without being reopened.
    auto calls = get_api_calls(conn, session);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].response_body, Json::parse(R"([1.5, null, "中"])"));
    EXPECT_EQ(calls[1].status_code, 404);
    EXPECT_EQ(calls[1].timestamp, "2024-03-05T14:07:08");
}

// A reading connection that closes last checkpoints what a writer left in the journal into the
// database file and keeps the emptied -wal and the -shm beside it: the file alone holds every
// row, another program reads and writes it with the kept files there, and a writer that closes
// last removes them as before.
TEST_F(DbTest, ReaderClosingLastCheckpointsAndKeepsTheWalFiles) {
    const fs::path wal = db_path().string() + "-wal";
    const fs::path shm = db_path().string() + "-shm";
    Connection writer = init_db(db_path());
    const std::int64_t session = create_session(writer, "demo");
    writer.commit();
    // The reader has to be open before the writer closes. SQLite merges and removes the journal
    // when the last connection goes, so without the reader the rows would already be in the file
    // and there would be nothing left for it to checkpoint.
    Connection reader = get_existing_connection(db_path());
    EXPECT_EQ(count(reader, "api_calls"), 0);
    for (int seq = 1; seq <= 50; ++seq) insert_api_call(writer, session, seq, simple_call());
    writer.commit();
    writer.close();  // not the last: its rows stay in the journal
    ASSERT_TRUE(fs::exists(wal));
    EXPECT_GT(fs::file_size(wal), 0u);
    EXPECT_EQ(count(reader, "api_calls"), 50);
    reader.close();
    ASSERT_TRUE(fs::exists(wal));
    EXPECT_EQ(fs::file_size(wal), 0u);
    EXPECT_TRUE(fs::exists(shm));

    // Copies the database without its journal, so the copy can show 50 calls only if the
    // checkpoint has put them into the file itself.
    fs::copy_file(db_path(), tmp.path() / "copy.db");
    {
        Connection copy = Connection::open(tmp.path() / "copy.db");
        EXPECT_EQ(count(copy, "api_calls"), 50);
    }
    // Plays another program that finds the kept files. It must see the 50 calls and be able to add
    // a row, which the next reading open then counts as 51.
    const std::string script = R"py(
import sqlite3, sys
conn = sqlite3.connect(sys.argv[1])
assert conn.execute("SELECT COUNT(*) FROM api_calls").fetchone()[0] == 50
conn.execute("INSERT INTO api_calls (session_id, seq, timestamp, method, host, path, status_code)"
             " VALUES (1, 51, '2024-03-05T14:07:08', 'GET', 'h', '/p', 200)")
conn.commit()
conn.close()
print("ok")
)py";
    const auto result = testing::run_command({VEXLORIN_TEST_PYTHON, "-c", script, db_path().string()});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "ok\n");

    {
        Connection again = get_existing_connection(db_path());
        EXPECT_EQ(count(again, "api_calls"), 51);
    }
    // file_size throws when the file does not exist, so this shows both that the reading
    // connection left the journal in place and that it is empty.
    EXPECT_EQ(fs::file_size(wal), 0u);
    // No other connection is open now, so this one closes last. Coming from init_db, it must leave
    // neither file behind.
    init_db(db_path()).close();
    EXPECT_FALSE(fs::exists(wal));
    EXPECT_FALSE(fs::exists(shm));
}

}  // namespace
}  // namespace vexlorin::db
