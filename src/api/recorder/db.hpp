#pragma once

#include "core/clock.hpp"
#include "core/errors.hpp"
#include "core/json_text.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct sqlite3_stmt;

// The recordings database: one SQLite file shared by the proxy recorder, the in-process
// recorder and the analysers. Writes run in implicit transactions that last until commit();
// a connection closed or destroyed without commit() discards them.
namespace vexlorin::db {

// Default database path, relative; resolve_db_path anchors it at the project root.
inline constexpr std::string_view DEFAULT_DB_PATH = ".brantiq/recordings.db";
// File whose presence marks the project root.
inline constexpr std::string_view PROJECT_MARKER = "brantiq.yaml";
// The api_calls columns that hold JSON text, in this order.
inline constexpr std::array<std::string_view, 5> _JSON_API_CALL_FIELDS = {
    "query_params", "request_headers", "request_body", "response_body", "response_headers"};
// Longest failure text kept in test_outcomes.longrepr, in code points.
inline constexpr std::size_t _LONGREPR_MAX_CHARS = 65535;
// Busy timeout of every connection.
inline constexpr int BUSY_TIMEOUT_MS = 5000;

// An error reported by SQLite (locked, not a database, constraint...) or a misuse of a
// connection (wrong thread, closed). `code()` is SQLite's extended result code.
class DbError : public Error {
public:
    DbError(const std::string& message, int code) : Error(message), code_(code) {}
    int code() const { return code_; }
    // Whether another connection held the database past the busy timeout (SQLITE_BUSY/LOCKED).
    bool is_locked() const { return (code_ & 0xff) == 5 || (code_ & 0xff) == 6; }
    // Whether the row itself was refused (too big, a constraint, a type mismatch, a bad bind),
    // not the write: the database takes other rows.
    bool is_row_refused() const {
        const int primary = code_ & 0xff;
        return primary == 18 || primary == 19 || primary == 20 || primary == 25;
    }
    // Whether the database refused the write as a whole, for a while or for good (a lock, a
    // full disk, an I/O error, a read-only or damaged file), not this row.
    bool is_write_refused() const {
        const int primary = code_ & 0xff;
        // BUSY LOCKED NOMEM READONLY IOERR CORRUPT FULL CANTOPEN PROTOCOL
        return primary == 5 || primary == 6 || primary == 7 || primary == 8 || primary == 10 || primary == 11 ||
               primary == 13 || primary == 14 || primary == 15;
    }

private:
    int code_;
};

// Whether `error` is a DbError for a lock held by another connection past the busy timeout.
bool is_lock(const std::exception& error);

// A BLOB cell.
struct Blob {
    std::vector<std::uint8_t> bytes;
    bool operator==(const Blob&) const = default;
};

// One SQL value, bound or read: NULL, INTEGER, REAL, TEXT or BLOB.
using Value = std::variant<std::nullptr_t, std::int64_t, double, std::string, Blob>;

// `text` as a Value, NULL when absent.
Value nullable(const std::optional<std::string>& text);
// `number` as a Value, NULL when absent.
Value nullable(const std::optional<std::int64_t>& number);

// `value` read as text, integer or real, converting between kinds as Row's typed reads do.
std::optional<std::string> text_of(Value value);
std::optional<std::int64_t> integer_of(const Value& value);
std::optional<double> real_of(const Value& value);

// One result row, addressable by column name and by position.
class Row {
public:
    Row(std::shared_ptr<const std::vector<std::string>> names, std::vector<Value> values);

    std::size_t size() const { return values_.size(); }
    const std::vector<std::string>& names() const { return *names_; }
    const std::vector<Value>& values() const { return values_; }
    // Value at position `index`; throws DbError when out of range.
    const Value& at(std::size_t index) const;
    // Value of column `name` (exact match, first of equal names); throws DbError when absent.
    const Value& operator[](std::string_view name) const;
    // Whether the row has a column `name`.
    bool has(std::string_view name) const;

    // Typed reads of column `name`, converting between kinds: 7 -> "7", 1.5 -> "1.5", 3.9 -> 3,
    // "12" -> 12. nullopt for NULL, and for text or BLOB that is not a whole number (integer/real).
    std::optional<std::string> text(std::string_view name) const;
    std::optional<std::int64_t> integer(std::string_view name) const;
    std::optional<double> real(std::string_view name) const;

private:
    std::shared_ptr<const std::vector<std::string>> names_;
    std::vector<Value> values_;
};

class Connection;
namespace detail {
struct ConnectionState;
struct CachedStatement;
// A parameter of the store's own writes: text is bound in place, not copied.
using ParamRef = std::variant<std::nullptr_t, std::int64_t, double, std::string_view>;
// Connection::execute with borrowed texts; they must stay alive until it returns.
void execute_refs(Connection& conn, std::string_view sql, std::span<const ParamRef> params);
}

// One prepared statement; every value is bound, never spliced into the SQL text.
// Must not outlive the connection that prepared it.
class Statement {
public:
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Binds `value` to parameter `index` (1-based).
    Statement& bind(int index, const Value& value);
    // Binds `values` to parameters 1..n; throws DbError when n differs from the parameter count.
    Statement& bind_all(std::span<const Value> values);
    // Runs one step; true when a row is ready to read. A writing statement first opens the
    // connection's implicit transaction.
    bool step();
    // Resets for another run with new bindings (bindings are cleared).
    void reset();
    // Runs to completion, ignoring rows.
    void run();

    int column_count() const;
    std::string column_name(int index) const;
    // Cell `index` of the current row.
    Value column(int index) const;
    // Cell `index` of the current row when it is TEXT, borrowed: valid until the next step,
    // reset or read of that cell. nullopt for the other kinds.
    std::optional<std::string_view> column_text_view(int index) const;
    // The current row whole.
    Row row() const;
    // Whether the statement changes rows (INSERT, UPDATE, DELETE, REPLACE).
    bool is_dml() const { return is_dml_; }

private:
    friend class Connection;
    friend void detail::execute_refs(Connection&, std::string_view, std::span<const detail::ParamRef>);
    enum class BindCopy { copy, borrow };
    Statement(detail::ConnectionState* conn, sqlite3_stmt* stmt, bool is_dml);
    void bind_value(int index, const Value& value, BindCopy copy);
    void bind_values(std::span<const Value> values, BindCopy copy);
    void bind_ref(int index, const detail::ParamRef& value, void (*destructor)(void*));
    void bind_refs(std::span<const detail::ParamRef> values);
    void check_bind_count(std::size_t supplied) const;
    void finalize() noexcept;

    detail::ConnectionState* conn_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
    bool is_dml_ = false;
    detail::CachedStatement* cached_ = nullptr;  // set when the connection keeps it for reuse
    mutable std::shared_ptr<const std::vector<std::string>> names_;
};

// An open SQLite connection, movable, not copyable, confined to the thread that opened it
// (use on another thread throws DbError and changes nothing). Like Python's sqlite3 module,
// an INSERT/UPDATE/DELETE/REPLACE opens a transaction when none is open; reads, pragmas and
// schema statements never do. Destruction or close() without commit() rolls back.
class Connection {
public:
    // Opens (creating when missing) the file at `path` with a 5000 ms busy timeout; no schema,
    // no pragmas (init_db does those). Throws DbError naming the path.
    static Connection open(const std::filesystem::path& path);

    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // Prepares one statement of `sql` (trailing text after it is an error).
    Statement prepare(std::string_view sql);
    // Prepares `sql`, binds `params` and runs it to completion.
    void execute(std::string_view sql, std::initializer_list<Value> params = {});
    void execute(std::string_view sql, std::span<const Value> params);
    // Runs a query with `params` and returns every row.
    std::vector<Row> query(std::string_view sql, std::initializer_list<Value> params = {});
    std::vector<Row> query(std::string_view sql, std::span<const Value> params);
    // First row of a query, or nullopt when it yields none.
    std::optional<Row> query_one(std::string_view sql, std::initializer_list<Value> params = {});

    // Commits the open transaction; does nothing when none is open.
    void commit();
    // Rolls the open transaction back; does nothing when none is open.
    void rollback();
    // Rolls back what is uncommitted and closes; later use throws DbError. Idempotent.
    void close();

    bool is_open() const;
    // Lifts the thread confinement: any thread may use the connection from now on, and the
    // caller serialises every use (one mutex around each).
    void share_across_threads();
    // How long a statement waits for another connection's lock before it fails as locked
    // (BUSY_TIMEOUT_MS from open); 0 fails at once.
    void set_busy_timeout(std::chrono::milliseconds wait);
    // When this connection is the last to close, SQLite checkpoints the write-ahead journal as
    // always but leaves the -wal file (emptied) and the -shm file beside the database instead
    // of deleting them, so the next opener reuses them rather than creating them again.
    void keep_wal_files();
    // Whether the database has `table`, or `column` in `table` (names compared as SQL does,
    // case ignored). Throw DbError when the schema cannot be read.
    bool has_table(std::string_view table);
    bool has_column(std::string_view table, std::string_view column);
    // Whether a transaction is open (uncommitted writes may be pending).
    bool in_transaction() const;
    // Row id of the last successful INSERT on this connection.
    std::int64_t last_insert_rowid() const;
    // Rows changed by the last INSERT/UPDATE/DELETE.
    std::int64_t changes() const;
    // The path the connection was opened with.
    const std::filesystem::path& path() const;

private:
    friend class Transaction;
    explicit Connection(std::unique_ptr<detail::ConnectionState> state);
    std::unique_ptr<detail::ConnectionState> state_;
};

// Runs a block of writes as one unit: a savepoint inside the connection's transaction (opened
// here when none is). commit() of the outermost unit commits the connection; a unit nested in
// another unit only merges into it, so unwinding the outer one takes the inner writes back too.
// Destruction before commit() rolls back only what was written since construction, keeping
// earlier pending rows pending.
class Transaction {
public:
    explicit Transaction(Connection& conn);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void commit();

private:
    Connection& conn_;
    bool began_ = false;     // the unit opened the connection's transaction
    bool is_nested_ = false;  // another unit of the connection was open at construction
    bool released_ = false;  // the savepoint is merged into the transaction
    bool done_ = false;
};

// Nearest directory, from `start` (default: working directory) upwards, holding a regular file
// PROJECT_MARKER; absolute with symlinks resolved. nullopt when none has one.
std::optional<std::filesystem::path> find_project_root(
    const std::optional<std::filesystem::path>& start = std::nullopt);
// `db_path` unchanged unless it is exactly DEFAULT_DB_PATH and a project root exists; then the
// root joined with it.
std::filesystem::path resolve_db_path(const std::filesystem::path& db_path = DEFAULT_DB_PATH);
// Opens `db_path` (resolved, parent directories created), sets WAL, busy timeout and
// synchronous NORMAL, creates or upgrades the schema and commits. Throws FileError when the
// directory cannot be made, DbError when the file cannot be opened, InvalidInput
// "<path> is not a recordings database" when it holds another program's tables.
Connection init_db(const std::filesystem::path& db_path = DEFAULT_DB_PATH);
// The scoped connection: init_db, closed without commit when it goes out of scope.
Connection get_connection(const std::filesystem::path& db_path = DEFAULT_DB_PATH);
// Whether the database file at `db_path` (resolved as by resolve_db_path) exists.
bool database_exists(const std::filesystem::path& db_path = DEFAULT_DB_PATH);
// The connection of a command that only reads: a missing file is not created (InvalidInput
// "recordings database not found: <path>"), another program's database is refused (InvalidInput
// "<path> is not a recordings database"), and nothing is written, except that an older
// recordings file is upgraded in place. No journal-mode change; the WAL files are kept at close
// (Connection::keep_wal_files).
Connection get_existing_connection(const std::filesystem::path& db_path = DEFAULT_DB_PATH);

// Naive ISO time text of `t` at UTC+8: "2024-03-05T14:07:08.250000", no fraction when the
// microseconds are zero.
std::string _cst_isoformat(clock::TimePoint t);
// _cst_isoformat of now: the default time of calls and outcomes.
std::string _cst_now_isoformat();

// Which columns a SessionRow was read with.
enum class SessionForm {
    columns,   // get_session: id, name, base_url, role, created_at
    roster,    // recording_roster: the columns plus call_count
    run_list,  // list_run_sessions / prune_run_sessions: id, name, base_url, created_at
};

// One sessions row. `role` is meaningful except in the run_list form; `call_count` is set in
// the roster form only.
struct SessionRow {
    std::int64_t id = 0;
    std::string name{};
    std::optional<std::string> base_url{};  // empty text when created without one
    std::optional<std::string> role{};
    std::string created_at{};  // UTC "YYYY-MM-DD HH:MM:SS", set by the database
    std::optional<std::int64_t> call_count{};
    SessionForm form = SessionForm::columns;
    bool role_last = false;  // columns form of an upgraded file: role after created_at
};

// One api_calls row. JSON columns hold the decoded value, or the stored value itself when it
// is not valid JSON text; null when nothing was stored.
struct ApiCallRow {
    std::int64_t id = 0;
    std::int64_t session_id = 0;
    std::int64_t seq = 0;
    std::string timestamp{};
    std::string method{};
    std::string scheme = "http";
    std::string host{};
    std::string path{};
    Json query_params{};
    std::optional<std::string> request_content_type{};  // never empty when written by insert_api_call
    Json request_headers{};
    Json request_body{};
    std::optional<std::string> request_body_text{};
    std::int64_t status_code = 0;
    Json response_body{};
    std::optional<std::string> response_body_text{};
    Json response_headers{};
    std::optional<std::string> content_type{};  // empty text when the writer gave none
    std::optional<std::int64_t> duration_ms{};
    std::optional<std::string> test_id{};
    std::optional<std::string> actor{};
};

// One param_links row.
struct ParamLinkRow {
    std::int64_t id = 0;
    std::int64_t session_id = 0;
    std::int64_t target_call_id = 0;
    std::int64_t source_call_id = 0;
    std::string target_location{};  // "query_param", "body_field" or "path_segment"
    std::string target_field{};
    std::string source_field{};
    std::optional<std::string> matched_value{};
    std::optional<double> confidence = 1.0;  // the column's default; nullopt for a stored NULL
    std::int64_t is_confirmed = 0;
};

// One test_outcomes row.
struct TestOutcomeRow {
    std::int64_t id = 0;
    std::int64_t session_id = 0;
    std::string test_id{};
    std::string outcome{};
    std::string when_phase{};  // "setup", "call" or "teardown"
    std::optional<std::int64_t> duration_ms{};
    std::optional<std::string> longrepr{};
    std::string timestamp{};
};

// The rows as name-keyed mappings in column order (SessionRow: the fields of its form, in the
// file's column order for get_session).
Json to_json(const SessionRow& row);
Json to_json(const ApiCallRow& row);
Json to_json(const ParamLinkRow& row);
Json to_json(const TestOutcomeRow& row);

// Named options of insert_api_call; method, host, path and status_code are required.
struct NewApiCall {
    std::string method{};  // stored upper case
    std::string host{};
    std::string path{};
    std::int64_t status_code = 0;
    std::string scheme = "http";
    Json query_params = nullptr;     // null or empty -> NULL
    std::optional<std::string> request_content_type{};  // absent or empty -> NULL
    Json request_headers = nullptr;  // null or empty -> NULL
    Json request_body = nullptr;     // null -> NULL; anything else as JSON text ({} stays {})
    std::optional<std::string> request_body_text{};
    Json response_body = nullptr;    // as request_body
    std::optional<std::string> response_body_text{};
    Json response_headers = nullptr;  // null or empty -> NULL
    std::string content_type{};  // stored as passed, empty text included
    std::optional<std::int64_t> duration_ms = 0;
    std::optional<std::string> timestamp{};  // absent -> _cst_now_isoformat()
    std::optional<std::string> test_id{};
    std::optional<std::string> actor{};
    bool commit = true;  // false leaves the row pending until the next commit
};

// Named options of insert_param_link; the three texts are required.
struct NewParamLink {
    std::string target_location{};
    std::string target_field{};
    std::string source_field{};
    Json matched_value = nullptr;  // stored as Python str(): 42 -> "42", true -> "True"
    double confidence = 1.0;
};

// Named options of insert_test_outcome; test_id, outcome and when_phase are required.
struct NewTestOutcome {
    std::string test_id{};
    std::string outcome{};
    std::string when_phase{};
    std::optional<std::int64_t> duration_ms{};
    std::optional<std::string> longrepr{};   // cut to 65535 code points + "\n... [truncated]"
    std::optional<std::string> timestamp{};  // absent -> _cst_now_isoformat()
    bool commit = true;
};

// Inserts a session (empty `role` stored as NULL) and commits; returns its id.
std::int64_t create_session(Connection& conn, std::string_view name,
                            const std::optional<std::string>& base_url = std::string{},
                            const std::optional<std::string>& role = std::nullopt);
// Every session with its call count, newest created_at first (ties: higher id first).
std::vector<SessionRow> recording_roster(Connection& conn);
// The session `session_id`, or nullopt.
std::optional<SessionRow> get_session(Connection& conn, std::int64_t session_id);
// The session `session_id`; throws InvalidInput "session #<id> not found" when there is none.
SessionRow require_session(Connection& conn, std::int64_t session_id);
// Sets the base URL of session `session_id` and commits; a missing id changes nothing.
void update_session_base_url(Connection& conn, std::int64_t session_id,
                             const std::optional<std::string>& base_url);

// Inserts one call of `session_id` at `seq`; commits unless `call.commit` is false. Returns its id.
std::int64_t insert_api_call(Connection& conn, std::int64_t session_id, std::int64_t seq,
                             const NewApiCall& call);
// Which api_calls columns a read fills. The fields of the columns left out keep their defaults
// (null JSON, absent texts): the columns are not even read, which is most of a large session.
enum class CallFields {
    all,
    // Everything but response_headers, request_body_text and response_body_text.
    without_texts,
    // without_texts less request_headers too.
    without_headers,
    // No headers, no bodies: id, session_id, seq, timestamp, method, scheme, host, path,
    // request_content_type, status_code, content_type, duration_ms, test_id, actor.
    outline,
    // outline with request_headers and response_body: what the response contract and the
    // business base URL are inferred from.
    response_side,
    // outline with request_headers: what the business base URL and the endpoints are told from.
    routing,
    // id, seq, host, status_code and response_body: what a walk over the answers reads.
    answers,
    // outline less timestamp, duration_ms and test_id: what a session is told apart by.
    sketch,
    // id, session_id, seq, query_params, request_headers, request_body and request_body_text:
    // what a session sends (its CSRF and nonce values among it), without its answers.
    request_side,
    // Everything but request_headers and response_headers: what a call sent and answered.
    without_header_maps,
};
// The calls of `session_id` in seq order, with `fields`; empty when there are none.
std::vector<ApiCallRow> get_api_calls(Connection& conn, std::int64_t session_id,
                                      CallFields fields = CallFields::all);
// Calls `visit` with each call of `session_id` in seq order, read with `fields` one at a time:
// a walk over a large session's bodies holds one of them, not all.
void for_each_api_call(Connection& conn, std::int64_t session_id, CallFields fields,
                       const std::function<void(ApiCallRow&)>& visit);
// One call as for_each_stored_answer visits it: its id, host and status, and its response_body
// cell as stored, not decoded (nullopt when the cell is not text), borrowed for the visit.
struct StoredAnswer {
    std::int64_t id = 0;
    std::string_view host{};
    std::int64_t status_code = 0;
    std::optional<std::string_view> response_body{};
};
// Calls `visit` with each call of `session_id` in seq order: a walk that needs a few members of
// each body reads them from the stored text itself instead of decoding every body whole.
void for_each_stored_answer(Connection& conn, std::int64_t session_id,
                            const std::function<void(const StoredAnswer&)>& visit);
// Fills the request_headers of `calls`, the calls of `session_id` as get_api_calls gave them.
// False, with `calls` unchanged, when the session's calls are no longer those.
bool read_request_headers(Connection& conn, std::int64_t session_id, std::vector<ApiCallRow>& calls);
// The same for the calls `is_wanted` picks from their row and their stored header text (empty
// when the cell is not text); the others' headers stay as they are, not decoded.
bool read_request_headers(Connection& conn, std::int64_t session_id, std::vector<ApiCallRow>& calls,
                          const std::function<bool(const ApiCallRow&, std::string_view)>& is_wanted);
// The call `call_id` with `fields`, or nullopt.
std::optional<ApiCallRow> get_api_call(Connection& conn, std::int64_t call_id, CallFields fields = CallFields::all);
// The calls whose ids are among `ids`, with `fields`, in id order, each once; an id of no call
// is left out.
std::vector<ApiCallRow> get_api_calls_by_id(Connection& conn, std::span<const std::int64_t> ids,
                                            CallFields fields = CallFields::all);
// How many calls session `session_id` holds and the highest call id among them (0 when none):
// what changes when the session is recorded further. Read from the index alone.
struct CallStamp {
    std::int64_t call_count = 0;
    std::int64_t last_call_id = 0;
};
CallStamp get_call_stamp(Connection& conn, std::int64_t session_id);
// The highest call id of the whole database (0 when it holds none), read from the end of the
// table: ids only grow, so it changes whenever a call of any session is recorded.
std::int64_t get_last_call_id(Connection& conn);

// Inserts one link and commits; returns its id.
std::int64_t insert_param_link(Connection& conn, std::int64_t session_id,
                               std::int64_t target_call_id, std::int64_t source_call_id,
                               const NewParamLink& link);
// The links of `session_id`, by target call id, then insertion.
std::vector<ParamLinkRow> get_param_links(Connection& conn, std::int64_t session_id);
// The links (of any session) whose target is `call_id`, highest confidence first.
std::vector<ParamLinkRow> get_links_for_call(Connection& conn, std::int64_t call_id);
// Deletes every link of `session_id` and commits.
void clear_param_links(Connection& conn, std::int64_t session_id);
// One link of replace_param_links.
struct SessionParamLink {
    std::int64_t target_call_id = 0;
    std::int64_t source_call_id = 0;
    NewParamLink link{};
};
// Replaces every link of `session_id` with `links` as one unit and commits once: a failure
// part-way leaves the old links in place. Returns the new ids in order. When the stored links
// already are `links` (same order, values and types, none confirmed), they stay as they are
// and their ids are returned.
std::vector<std::int64_t> replace_param_links(Connection& conn, std::int64_t session_id,
                                              const std::vector<SessionParamLink>& links);

// Inserts one outcome of `session_id`; commits unless `outcome.commit` is false. Returns its id.
std::int64_t insert_test_outcome(Connection& conn, std::int64_t session_id,
                                 const NewTestOutcome& outcome);
// The outcomes of `session_id` by test_id, then phase (setup, call, teardown, other), then id.
std::vector<TestOutcomeRow> get_test_outcomes(Connection& conn, std::int64_t session_id);

// Sessions whose name starts with "run-" (ASCII case ignored), newest first, higher id first
// within one created_at.
std::vector<SessionRow> list_run_sessions(Connection& conn);
enum class PruneMode { apply, dry_run };
// Deletes all but the `keep` newest run sessions with their links, calls and outcomes, in one
// unit: a failing delete rolls back the prune and leaves earlier pending rows pending. Commits
// once when something was deleted. Returns the doomed sessions, newest first; with `dry_run`
// (PruneMode::dry_run) only lists them. A negative `keep` counts as 0.
std::vector<SessionRow> prune_run_sessions(Connection& conn, std::int64_t keep = 3,
                                           PruneMode mode = PruneMode::apply);

}  // namespace vexlorin::db
