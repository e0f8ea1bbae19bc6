// The SQLite wrapper of db: connections, statements, rows and savepoint units.
#include "api/recorder/db.hpp"

#include "core/json_text.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <charconv>
#include <thread>
#include <type_traits>
#include <unordered_map>

namespace vexlorin::db {

namespace detail {

// A prepared statement kept for reuse; `in_use` while a Statement holds it.
struct CachedStatement {
    sqlite3_stmt* stmt = nullptr;
    bool in_use = false;
    bool is_dml = false;
};

// Lets the statement cache be searched by string_view without building a string.
struct SqlHash {
    using is_transparent = void;
    // The standard gives a string and a string_view of the same text the same hash, so a lookup by
    // view lands in the bucket of the stored string.
    std::size_t operator()(std::string_view sql) const { return std::hash<std::string_view>{}(sql); }
};

struct ConnectionState {
    sqlite3* db = nullptr;
    std::filesystem::path path;
    std::thread::id owner;
    bool shared = false;  // any thread may use it; the caller serialises
    int open_units = 0;   // Transaction objects alive on this connection
    // Entries are added up to STATEMENT_CACHE_SIZE and dropped only by release(). `last_found` and
    // Statement::cached_ point straight at them, which holds because unordered_map keeps its
    // elements in place when it rehashes; erasing a single entry would leave those pointers
    // dangling.
    std::unordered_map<std::string, CachedStatement, SqlHash, std::equal_to<>> cache;
    // The entry found last: a loop running one statement skips hashing its text.
    std::pair<const std::string, CachedStatement>* last_found = nullptr;

    ConnectionState() = default;
    ConnectionState(const ConnectionState&) = delete;
    ConnectionState& operator=(const ConnectionState&) = delete;
    ~ConnectionState() { release(); }

    // Finalizes the kept statements and closes; close_v2 rolls back an open transaction.
    void release() noexcept {
        // Statements still held by a Statement are finalized here too. Statement::finalize()
        // notices this through the null `db` set below and leaves its pointer alone.
        for (auto& [sql, entry] : cache) sqlite3_finalize(entry.stmt);
        cache.clear();
        last_found = nullptr;
        if (db != nullptr) sqlite3_close_v2(db);
        db = nullptr;
    }
};

}  // namespace detail

namespace {

using detail::ConnectionState;

// Enough for the fixed statements of the store; SQL built per call (IN lists) stays uncached.
constexpr std::size_t STATEMENT_CACHE_SIZE = 64;
constexpr int MISUSE = SQLITE_MISUSE;

// SQLite's message, with the system's own words when the file system failed ("database or disk
// is full (No space left on device)"), so that the cause is named where the error is shown.
std::string error_text(sqlite3* db) {
    std::string message = sqlite3_errmsg(db);
    // The low byte of an extended code is its primary code: SQLITE_IOERR_WRITE is 778, and 778 &
    // 0xff gives 10, SQLITE_IOERR. Without the mask the comparison below would miss the detailed
    // I/O errors.
    const int primary = sqlite3_extended_errcode(db) & 0xff;
    const int system_errno = sqlite3_system_errno(db);
    if (system_errno != 0 && (primary == SQLITE_FULL || primary == SQLITE_IOERR)) {
        message += fmt::format(" ({})", std::strerror(system_errno));
    }
    return message;
}

// Has to run straight after the failing call, because the next call on the same connection can
// replace the error SQLite keeps.
[[noreturn]] void fail(const ConnectionState& state) {
    throw DbError(fmt::format("{}: {}", state.path.string(), error_text(state.db)), sqlite3_extended_errcode(state.db));
}

// The closed test comes first since the thread test reads through `state`. A null state is what a
// moved-from Connection holds, so that case reports the same error as a closed one.
void check_usable(const ConnectionState* state) {
    if (state == nullptr || state->db == nullptr) {
        throw DbError("Cannot operate on a closed database.", MISUSE);
    }
    if (!state->shared && std::this_thread::get_id() != state->owner) {
        throw DbError(fmt::format("{}: connection used on a thread other than the one that "
                                  "opened it",
                                  state->path.string()),
                      MISUSE);
    }
}

// Skips whitespace and SQL comments, as Python's sqlite3 does before looking at a keyword.
std::string_view skip_blank(std::string_view sql) {
    while (!sql.empty()) {
        if (std::isspace(static_cast<unsigned char>(sql.front()))) {
            sql.remove_prefix(1);
        } else if (sql.starts_with("--")) {
            auto end = sql.find('\n');
            sql = end == std::string_view::npos ? std::string_view{} : sql.substr(end + 1);
        } else if (sql.starts_with("/*")) {
            auto end = sql.find("*/", 2);
            sql = end == std::string_view::npos ? std::string_view{} : sql.substr(end + 2);
        } else {
            break;
        }
    }
    return sql;
}

// Only `sql` is lowered, so `keyword` must be given in lower case. This is a prefix test with no
// check for a word boundary after the keyword.
bool starts_with_keyword(std::string_view sql, std::string_view keyword) {
    if (sql.size() < keyword.size()) return false;
    for (std::size_t i = 0; i < keyword.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(sql[i])) != keyword[i]) return false;
    }
    return true;
}

// The statements before which an implicit transaction opens (Python's legacy rule).
bool is_dml_text(std::string_view sql) {
    sql = skip_blank(sql);
    for (std::string_view keyword : {"insert", "update", "delete", "replace"}) {
        if (starts_with_keyword(sql, keyword)) return true;
    }
    return false;
}

// For SQL without parameters or wanted rows. It bypasses prepare(), so step() can issue BEGIN
// while its own statement is held, without touching the cache.
void exec_plain(ConnectionState& state, const char* sql) {
    if (sqlite3_exec(state.db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail(state);
}

}  // namespace

// An absent value is bound as SQL NULL, while an empty string stays a string.
Value nullable(const std::optional<std::string>& text) {
    if (!text) return nullptr;
    return *text;
}

Value nullable(const std::optional<std::int64_t>& number) {
    if (!number) return nullptr;
    return *number;
}

// ---- Row ----

Row::Row(std::shared_ptr<const std::vector<std::string>> names, std::vector<Value> values)
    : names_(std::move(names)), values_(std::move(values)) {}

const Value& Row::at(std::size_t index) const {
    if (index >= values_.size()) {
        throw DbError(fmt::format("no column at position {} (row has {})", index, values_.size()),
                      SQLITE_RANGE);
    }
    return values_[index];
}

bool Row::has(std::string_view name) const {
    for (const auto& n : *names_) {
        if (n == name) return true;
    }
    return false;
}

// Names match exactly, including case. When two columns share a name, the first one wins; the
// other is reachable only by position through at().
const Value& Row::operator[](std::string_view name) const {
    for (std::size_t i = 0; i < names_->size(); ++i) {
        if ((*names_)[i] == name) return values_[i];
    }
    throw DbError(fmt::format("no column named {}", name), SQLITE_RANGE);
}

// Takes the value by copy so that the string can be moved out. Numbers are formatted, blob bytes
// are passed on unchanged, and NULL gives nullopt.
std::optional<std::string> text_of(Value value) {
    if (auto* s = std::get_if<std::string>(&value)) return std::move(*s);
    if (const auto* i = std::get_if<std::int64_t>(&value)) return std::to_string(*i);
    if (const auto* d = std::get_if<double>(&value)) return json_text::float_repr(*d);
    if (const auto* b = std::get_if<Blob>(&value)) return std::string(b->bytes.begin(), b->bytes.end());
    return std::nullopt;
}

std::optional<std::int64_t> integer_of(const Value& value) {
    if (const auto* i = std::get_if<std::int64_t>(&value)) return *i;
    // Drops the fraction towards zero: 2.9 gives 2 and -2.9 gives -2.
    if (const auto* d = std::get_if<double>(&value)) return static_cast<std::int64_t>(*d);
    if (const auto* s = std::get_if<std::string>(&value)) {
        std::int64_t out = 0;
        const char* end = s->data() + s->size();
        auto [ptr, ec] = std::from_chars(s->data(), end, out);
        // The whole string must be the number: "42" gives 42, but "42 ", "+42", an empty string
        // and digits beyond the 64-bit range all give nullopt.
        if (ec == std::errc{} && ptr == end) return out;
    }
    return std::nullopt;
}

// Same rules as integer_of(): text must parse to its last character, so "1e3" gives 1000 and
// "1.5x" gives nullopt. Integers beyond 2^53 may be rounded to the nearest double.
std::optional<double> real_of(const Value& value) {
    if (const auto* d = std::get_if<double>(&value)) return *d;
    if (const auto* i = std::get_if<std::int64_t>(&value)) return static_cast<double>(*i);
    if (const auto* s = std::get_if<std::string>(&value)) {
        double out = 0;
        const char* end = s->data() + s->size();
        auto [ptr, ec] = std::from_chars(s->data(), end, out);
        if (ec == std::errc{} && ptr == end) return out;
    }
    return std::nullopt;
}

std::optional<std::string> Row::text(std::string_view name) const { return text_of((*this)[name]); }

std::optional<std::int64_t> Row::integer(std::string_view name) const { return integer_of((*this)[name]); }

std::optional<double> Row::real(std::string_view name) const { return real_of((*this)[name]); }

// ---- Statement ----

Statement::Statement(detail::ConnectionState* conn, sqlite3_stmt* stmt, bool is_dml)
    : conn_(conn), stmt_(stmt), is_dml_(is_dml) {}

Statement::Statement(Statement&& other) noexcept
    : conn_(other.conn_),
      stmt_(other.stmt_),
      is_dml_(other.is_dml_),
      cached_(other.cached_),
      names_(std::move(other.names_)) {
    // With `stmt_` null, the source's destructor does nothing; otherwise both objects would give
    // back the same statement.
    other.stmt_ = nullptr;
    other.cached_ = nullptr;
}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        // Gives back the statement held so far before its pointers are overwritten. The
        // self-assignment test above keeps this from releasing the very statement being assigned.
        finalize();
        conn_ = other.conn_;
        stmt_ = other.stmt_;
        is_dml_ = other.is_dml_;
        cached_ = other.cached_;
        names_ = std::move(other.names_);
        other.stmt_ = nullptr;
        other.cached_ = nullptr;
    }
    return *this;
}

Statement::~Statement() { finalize(); }

// Ends the hold on the statement, and may be called again without effect. A kept statement goes
// back to the cache, any other is destroyed. `conn_` is read here, so the ConnectionState must
// still exist; close() empties it but does not delete it.
void Statement::finalize() noexcept {
    if (stmt_ == nullptr) return;
    if (cached_ != nullptr) {
        // After close() the kept statements are finalized and the cache is gone.
        if (conn_->db != nullptr) {
            sqlite3_reset(stmt_);
            // Bindings made with BindCopy::borrow point into the caller's buffers, which may be
            // gone by the next use of this kept statement. Clearing them also stops old values
            // from leaking into that run.
            sqlite3_clear_bindings(stmt_);
            cached_->in_use = false;
        }
    } else {
        sqlite3_finalize(stmt_);
    }
    stmt_ = nullptr;
    cached_ = nullptr;
}

// `index` counts from 1, as in SQLite. Text and blobs are copied, so the caller's value may be a
// temporary.
Statement& Statement::bind(int index, const Value& value) {
    check_usable(conn_);
    bind_value(index, value, BindCopy::copy);
    return *this;
}

// `BindCopy::borrow` leaves text and blobs in the caller's buffers: only for values that outlive
// the statement's run, as in execute() and query(), which reset before they return.
void Statement::bind_value(int index, const Value& value, BindCopy copy) {
    auto destructor = copy == BindCopy::copy ? SQLITE_TRANSIENT : SQLITE_STATIC;
    // Blobs are bound here because ParamRef has no form for them. The other kinds go through
    // bind_ref(), where a string becomes a view of `value` rather than a second string.
    if (const auto* b = std::get_if<Blob>(&value)) {
        if (sqlite3_bind_blob64(stmt_, index, b->bytes.data(), b->bytes.size(), destructor) !=
            SQLITE_OK) {
            fail(*conn_);
        }
        return;
    }
    bind_ref(index,
             std::visit(
                 [](const auto& v) -> detail::ParamRef {
                     if constexpr (std::is_same_v<std::decay_t<decltype(v)>, Blob>) {
                         return nullptr;  // handled above
                     } else {
                         return v;
                     }
                 },
                 value),
             destructor);
}

// The destructor argument matters for text only: SQLITE_TRANSIENT makes SQLite copy the bytes at
// once, SQLITE_STATIC makes it keep the pointer.
void Statement::bind_ref(int index, const detail::ParamRef& value,
                         void (*destructor)(void*)) {
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::nullptr_t>(value)) {
        rc = sqlite3_bind_null(stmt_, index);
    } else if (const auto* i = std::get_if<std::int64_t>(&value)) {
        rc = sqlite3_bind_int64(stmt_, index, *i);
    } else if (const auto* d = std::get_if<double>(&value)) {
        rc = sqlite3_bind_double(stmt_, index, *d);
    } else {
        const auto text = std::get<std::string_view>(value);
        rc = sqlite3_bind_text64(stmt_, index, text.data(), text.size(), destructor, SQLITE_UTF8);
    }
    if (rc != SQLITE_OK) fail(*conn_);
}

// SQLite treats a parameter that was never bound as NULL, so a short list would otherwise run with
// wrong data and no error. The count is the highest parameter index: "a = ?1 OR b = ?1" expects
// one value, not two.
void Statement::check_bind_count(std::size_t supplied) const {
    int expected = sqlite3_bind_parameter_count(stmt_);
    if (static_cast<std::size_t>(expected) != supplied) {
        throw DbError(fmt::format("Incorrect number of bindings supplied. The current statement "
                                  "uses {}, and there are {} supplied.",
                                  expected, supplied),
                      MISUSE);
    }
}

void Statement::bind_values(std::span<const Value> values, BindCopy copy) {
    check_usable(conn_);
    check_bind_count(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        // SQLite numbers parameters from 1, so values[0] goes to parameter 1.
        bind_value(static_cast<int>(i + 1), values[i], copy);
    }
}

// Text is borrowed in every case, so the viewed buffers must stay alive until the statement is
// finalized or reset, as execute_refs() ensures.
void Statement::bind_refs(std::span<const detail::ParamRef> values) {
    check_usable(conn_);
    check_bind_count(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        bind_ref(static_cast<int>(i + 1), values[i], SQLITE_STATIC);
    }
}

Statement& Statement::bind_all(std::span<const Value> values) {
    bind_values(values, BindCopy::copy);
    return *this;
}

bool Statement::step() {
    check_usable(conn_);
    // Autocommit is non-zero only while no transaction is open, so the first writing statement
    // opens one and later steps and statements join it. Their changes stay pending until
    // Connection::commit(); inside a Transaction the unit has already turned autocommit off and
    // this does nothing.
    if (is_dml_ && sqlite3_get_autocommit(conn_->db) != 0) exec_plain(*conn_, "BEGIN");
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // The error is built before the reset, while the connection still describes the failed step.
    // The reset then makes the statement usable again, and releases what the failed run held.
    DbError error(fmt::format("{}: {}", conn_->path.string(), error_text(conn_->db)),
                  sqlite3_extended_errcode(conn_->db));
    sqlite3_reset(stmt_);
    throw error;
}

// Keeps the statement for another run but drops its values, so each parameter must be bound again;
// those left out would be NULL.
void Statement::reset() {
    check_usable(conn_);
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

// Steps to the end and discards any rows, since a statement has completed only when step() returns
// false.
void Statement::run() {
    while (step()) {
    }
}

int Statement::column_count() const {
    check_usable(conn_);
    return sqlite3_column_count(stmt_);
}

std::string Statement::column_name(int index) const {
    check_usable(conn_);
    const char* name = sqlite3_column_name(stmt_, index);
    return name ? name : "";
}

Value Statement::column(int index) const {
    check_usable(conn_);
    switch (sqlite3_column_type(stmt_, index)) {
        case SQLITE_INTEGER:
            return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, index));
        case SQLITE_FLOAT:
            return sqlite3_column_double(stmt_, index);
        case SQLITE_TEXT: {
            // The text is fetched before its byte count, the order SQLite asks for. Using the
            // count rather than a terminating zero keeps text with embedded zero bytes whole.
            const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
            return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index)));
        }
        case SQLITE_BLOB: {
            const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, index));
            auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index));
            return Blob{std::vector<std::uint8_t>(p, p + n)};
        }
        default:
            return nullptr;
    }
}

// Avoids the copy made by column(). The view points into SQLite's memory and is valid only until
// the statement is stepped, reset or finalized. Other types, NULL included, give nullopt instead
// of being converted.
std::optional<std::string_view> Statement::column_text_view(int index) const {
    check_usable(conn_);
    if (sqlite3_column_type(stmt_, index) != SQLITE_TEXT) return std::nullopt;
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
    return std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index)));
}

Row Statement::row() const {
    int n = column_count();
    // The names are read once and shared by the rows of this statement, so a query with 1000 rows
    // holds one list of names. Rows own their values and can outlive the statement.
    if (!names_) {
        auto names = std::make_shared<std::vector<std::string>>();
        for (int i = 0; i < n; ++i) names->push_back(column_name(i));
        // Per Statement object: a kept statement's columns can change with the schema.
        names_ = std::move(names);
    }
    std::vector<Value> values;
    values.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) values.push_back(column(i));
    return Row(names_, std::move(values));
}

// ---- Connection ----

Connection::Connection(std::unique_ptr<detail::ConnectionState> state) : state_(std::move(state)) {}

bool is_lock(const std::exception& error) {
    const auto* db_error = dynamic_cast<const DbError*>(&error);
    return db_error != nullptr && db_error->is_locked();
}

Connection::Connection(Connection&& other) noexcept = default;

Connection& Connection::operator=(Connection&& other) noexcept = default;

Connection::~Connection() = default;

Connection Connection::open(const std::filesystem::path& path) {
    sqlite3* raw = nullptr;
    // No per-call mutex in SQLite: a connection is confined to one thread, or its users
    // serialise every use (share_across_threads).
    int rc = sqlite3_open_v2(path.c_str(), &raw,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails. The message and code are
        // read from it first, then it is closed; if there is none, only `rc` is left to explain
        // the failure, and closing null does nothing.
        std::string message = raw ? error_text(raw) : sqlite3_errstr(rc);
        int code = raw ? sqlite3_extended_errcode(raw) : rc;
        sqlite3_close_v2(raw);
        throw DbError(fmt::format("{}: {}", path.string(), message), code);
    }
    sqlite3_extended_result_codes(raw, 1);
    sqlite3_busy_timeout(raw, BUSY_TIMEOUT_MS);
    auto state = std::make_unique<detail::ConnectionState>();
    state->db = raw;
    state->path = path;
    state->owner = std::this_thread::get_id();
    return Connection(std::move(state));
}

Statement Connection::prepare(std::string_view sql) {
    check_usable(state_.get());
    auto& cache = state_->cache;
    auto* last = state_->last_found;
    std::pair<const std::string, detail::CachedStatement>* entry = nullptr;
    // `last_found` saves the hash, not the comparison: the text must still be equal.
    if (last != nullptr && last->first == sql) {
        entry = last;
    } else if (auto found = cache.find(sql); found != cache.end()) {
        entry = &*found;
    }
    // An entry already in use is passed over, because two Statements sharing one sqlite3_stmt
    // would disturb each other's position and bindings. A nested use of the same SQL therefore
    // compiles its own statement below.
    if (entry != nullptr && !entry->second.in_use) {
        state_->last_found = entry;
        auto& kept = entry->second;
        kept.in_use = true;
        Statement stmt(state_.get(), kept.stmt, kept.is_dml);
        stmt.cached_ = &kept;
        return stmt;
    }
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(state_->db, sql.data(), static_cast<int>(sql.size()), &raw, &tail);
    if (rc != SQLITE_OK) fail(*state_);
    // SQLite reports success without a statement when the text holds only blanks or comments.
    if (raw == nullptr) throw DbError("empty SQL statement", MISUSE);
    // SQLite compiles just the first statement and leaves `tail` after it. "SELECT 1; -- done"
    // passes, as only a comment remains, while "SELECT 1; SELECT 2" is refused rather than half
    // run.
    std::string_view rest(tail, static_cast<std::size_t>(sql.data() + sql.size() - tail));
    if (!skip_blank(rest).empty()) {
        sqlite3_finalize(raw);
        throw DbError("You can only execute one statement at a time.", MISUSE);
    }
    const bool is_dml = is_dml_text(sql);
    Statement stmt(state_.get(), raw, is_dml);
    // Once the cache is full nothing is evicted; new SQL is compiled per call and finalized
    // afterwards. The same holds for the second copy of a statement in use, whose text already has
    // an entry.
    if (entry == nullptr && cache.size() < STATEMENT_CACHE_SIZE) {
        auto [added, inserted] =
            cache.emplace(std::string(sql), detail::CachedStatement{raw, true, is_dml});
        stmt.cached_ = &added->second;
    }
    return stmt;
}

void Connection::execute(std::string_view sql, std::initializer_list<Value> params) {
    execute(sql, std::span<const Value>(params.begin(), params.size()));
}

void Connection::execute(std::string_view sql, std::span<const Value> params) {
    Statement stmt = prepare(sql);
    // Borrowing is possible because `params` outlives this call and finalize() clears the bindings
    // before it returns. If a step throws, the destructor of `stmt` does the same.
    stmt.bind_values(params, Statement::BindCopy::borrow);
    stmt.run();
    stmt.finalize();
}

void detail::execute_refs(Connection& conn, std::string_view sql, std::span<const ParamRef> params) {
    Statement stmt = conn.prepare(sql);
    stmt.bind_refs(params);
    stmt.run();
    stmt.finalize();
}

std::vector<Row> Connection::query(std::string_view sql, std::initializer_list<Value> params) {
    return query(sql, std::span<const Value>(params.begin(), params.size()));
}

// Reads the full result into memory before returning, so the rows stay valid whatever is done with
// the connection afterwards.
std::vector<Row> Connection::query(std::string_view sql, std::span<const Value> params) {
    Statement stmt = prepare(sql);
    stmt.bind_values(params, Statement::BindCopy::borrow);
    std::vector<Row> rows;
    while (stmt.step()) rows.push_back(stmt.row());
    stmt.finalize();
    return rows;
}

std::optional<Row> Connection::query_one(std::string_view sql, std::initializer_list<Value> params) {
    Statement stmt = prepare(sql);
    stmt.bind_values(std::span<const Value>(params.begin(), params.size()),
                     Statement::BindCopy::borrow);
    std::optional<Row> row;
    // Stops after the first row; finalize() then ends the unfinished read. No row at all gives
    // nullopt.
    if (stmt.step()) row = stmt.row();
    stmt.finalize();
    return row;
}

void Connection::commit() {
    check_usable(state_.get());
    // COMMIT fails when no transaction is open, so with nothing pending this call is a no-op.
    // rollback() follows the same rule.
    if (sqlite3_get_autocommit(state_->db) == 0) exec_plain(*state_, "COMMIT");
}

void Connection::rollback() {
    check_usable(state_.get());
    if (sqlite3_get_autocommit(state_->db) == 0) exec_plain(*state_, "ROLLBACK");
}

void Connection::close() {
    // Tested before the thread check, so closing twice is harmless from any thread. The first
    // close must still come from the owner unless the connection is shared.
    if (!state_ || state_->db == nullptr) return;
    check_usable(state_.get());
    state_->release();
}

bool Connection::is_open() const { return state_ && state_->db != nullptr; }

void Connection::share_across_threads() {
    check_usable(state_.get());
    state_->shared = true;
}

void Connection::set_busy_timeout(std::chrono::milliseconds wait) {
    check_usable(state_.get());
    // Negative waits become 0, which makes SQLite report a lock at once, and waits too long for an
    // int are cut to INT_MAX milliseconds, about 24 days.
    const auto ms = std::clamp<std::chrono::milliseconds::rep>(wait.count(), 0, INT_MAX);
    sqlite3_busy_timeout(state_->db, static_cast<int>(ms));
}

void Connection::keep_wal_files() {
    check_usable(state_.get());
    int persist = 1;
    sqlite3_file_control(state_->db, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
    // A kept journal is cut to nothing at that last close, not left at the size a writer grew it to.
    execute("PRAGMA journal_size_limit=0");
}

namespace {

// Looks `table` (and `column` when not null) up in the schema SQLite has loaded, without
// preparing a statement.
bool schema_has(const ConnectionState& state, const std::string& table, const char* column) {
    // Only the "main" schema is searched, so temporary and attached tables are not found. SQLite
    // answers a view with SQLITE_ERROR as well, so a view counts as absent.
    const int rc = sqlite3_table_column_metadata(state.db, "main", table.c_str(), column, nullptr, nullptr,
                                                 nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) return true;
    if (rc == SQLITE_ERROR) return false;  // no such table or column
    fail(state);
}

}  // namespace

bool Connection::has_table(std::string_view table) {
    check_usable(state_.get());
    return schema_has(*state_, std::string(table), nullptr);
}

bool Connection::has_column(std::string_view table, std::string_view column) {
    check_usable(state_.get());
    return schema_has(*state_, std::string(table), std::string(column).c_str());
}

bool Connection::in_transaction() const {
    check_usable(state_.get());
    return sqlite3_get_autocommit(state_->db) == 0;
}

// The value belongs to this connection and is 0 until it has inserted a row, so read it before
// another insert replaces it.
std::int64_t Connection::last_insert_rowid() const {
    check_usable(state_.get());
    return sqlite3_last_insert_rowid(state_->db);
}

std::int64_t Connection::changes() const {
    check_usable(state_.get());
    return sqlite3_changes64(state_->db);
}

const std::filesystem::path& Connection::path() const {
    // Gives a moved-from connection something to return by reference. After close() the real path
    // is still there, as release() does not clear it.
    static const std::filesystem::path none;
    return state_ ? state_->path : none;
}

// ---- Transaction ----

namespace {
// Nested units reuse this one name. SQLite resolves it to the most recent savepoint, so units must
// end in the reverse order of their creation.
constexpr std::string_view UNIT_SAVEPOINT = "vexlorin_unit";
}

Transaction::Transaction(Connection& conn) : conn_(conn) {
    // Remembers whether a transaction was already open, for instance from an earlier plain INSERT.
    // If so, undoing this unit must stop at its savepoint and leave those earlier writes pending.
    began_ = !conn_.in_transaction();
    if (began_) conn_.execute("BEGIN");
    conn_.execute(fmt::format("SAVEPOINT {}", UNIT_SAVEPOINT));
    // Nesting is judged by live units, not by an open transaction. After a plain INSERT the first
    // unit has `began_` false and `is_nested_` false, so its commit also commits that INSERT. The
    // count is raised last, so a throw above leaves it unchanged.
    is_nested_ = conn_.state_->open_units > 0;
    ++conn_.state_->open_units;
}

Transaction::~Transaction() {
    if (done_) return;
    if (conn_.state_) --conn_.state_->open_units;
    try {
        // SQLite may already have rolled the whole transaction back (disk full, I/O error).
        if (!conn_.in_transaction()) return;
        // ROLLBACK TO undoes the writes but leaves the savepoint in place, so RELEASE has to
        // remove it. When commit() got past its RELEASE and then failed, the savepoint no longer
        // exists and both are skipped.
        if (!released_) {
            conn_.execute(fmt::format("ROLLBACK TO {}", UNIT_SAVEPOINT));
            conn_.execute(fmt::format("RELEASE {}", UNIT_SAVEPOINT));
        }
        // Nothing was pending before the unit, so the whole transaction is the unit's.
        if (began_) conn_.rollback();
    } catch (const Error&) {
    }
}

// `done_` is set last, so if RELEASE or COMMIT throws, the destructor still cleans up and lowers
// `open_units`. The count thus drops exactly once per unit, either here or there.
void Transaction::commit() {
    conn_.execute(fmt::format("RELEASE {}", UNIT_SAVEPOINT));
    released_ = true;
    // An inner unit's writes belong to the outer unit until that one commits.
    if (!is_nested_) conn_.commit();
    --conn_.state_->open_units;
    done_ = true;
}

}  // namespace vexlorin::db
