// The recordings database: location, schema and upgrade, and the operations on its tables.
#include "api/recorder/db.hpp"

#include "core/json_text.hpp"
#include "core/pyvalue.hpp"
#include "core/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <system_error>

namespace vexlorin::db {

namespace {

// The file format. Column order, declared types and defaults are what other writers expect.
constexpr std::string_view SCHEMA_TABLES[] = {
    R"(CREATE TABLE IF NOT EXISTS sessions (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    base_url TEXT,
    role TEXT,
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP
))",
    R"(CREATE TABLE IF NOT EXISTS api_calls (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    session_id INTEGER NOT NULL REFERENCES sessions(id),
    seq INTEGER NOT NULL,
    timestamp TIMESTAMP NOT NULL,
    method TEXT NOT NULL,
    scheme TEXT NOT NULL DEFAULT 'http',
    host TEXT NOT NULL,
    path TEXT NOT NULL,
    query_params TEXT,
    request_content_type TEXT,
    request_headers TEXT,
    request_body TEXT,
    request_body_text TEXT,
    status_code INTEGER NOT NULL,
    response_body TEXT,
    response_body_text TEXT,
    response_headers TEXT,
    content_type TEXT,
    duration_ms INTEGER,
    test_id TEXT,
    actor TEXT
))",
    R"(CREATE TABLE IF NOT EXISTS param_links (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    session_id INTEGER NOT NULL REFERENCES sessions(id),
    target_call_id INTEGER NOT NULL REFERENCES api_calls(id),
    source_call_id INTEGER NOT NULL REFERENCES api_calls(id),
    target_location TEXT NOT NULL,
    target_field TEXT NOT NULL,
    source_field TEXT NOT NULL,
    matched_value TEXT,
    confidence REAL DEFAULT 1.0,
    is_confirmed BOOLEAN DEFAULT FALSE
))",
    R"(CREATE TABLE IF NOT EXISTS test_outcomes (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    session_id INTEGER NOT NULL REFERENCES sessions(id),
    test_id TEXT NOT NULL,
    outcome TEXT NOT NULL,
    when_phase TEXT NOT NULL,
    duration_ms INTEGER,
    longrepr TEXT,
    timestamp TIMESTAMP NOT NULL
))",
};

// After the upgrade, so that an old api_calls has test_id before its index is made.
constexpr std::string_view SCHEMA_INDEXES[] = {
    "CREATE INDEX IF NOT EXISTS idx_api_calls_session ON api_calls(session_id, seq)",
    "CREATE INDEX IF NOT EXISTS idx_api_calls_test_id ON api_calls(test_id)",
    "CREATE INDEX IF NOT EXISTS idx_param_links_target ON param_links(target_call_id)",
    "CREATE INDEX IF NOT EXISTS idx_param_links_source ON param_links(source_call_id)",
    "CREATE INDEX IF NOT EXISTS idx_param_links_session_conf ON param_links(session_id, "
    "confidence DESC)",
    "CREATE INDEX IF NOT EXISTS idx_test_outcomes_session ON test_outcomes(session_id, test_id)",
};

// The loops below unpack this by position, so the order of the two members matters.
struct CompatTable {
    std::string_view table;
    std::vector<std::string_view> columns;
};

// Columns older files lack, all TEXT, appended in this order.
const std::vector<CompatTable>& compat_columns() {
    // Built on the first call and kept for the rest of the program, so the returned reference
    // stays valid. Because ALTER TABLE appends, an upgraded sessions table has role after
    // created_at; session_from_row looks for that order.
    static const std::vector<CompatTable> columns = {
        {"api_calls",
         {"request_content_type", "request_body_text", "response_body_text", "response_headers",
          "test_id", "actor"}},
        {"sessions", {"role"}},
    };
    return columns;
}

// Run by init_db on each open. The journal mode is stored in the file, while the other two hold
// for the connection alone. The timeout makes a statement wait up to 5000 ms for a lock before it
// fails.
constexpr std::string_view PRAGMAS[] = {
    "PRAGMA journal_mode=WAL",
    "PRAGMA busy_timeout=5000",
    "PRAGMA synchronous=NORMAL",
};

// Added after the cut, so a shortened text is 16 characters longer than _LONGREPR_MAX_CHARS.
constexpr std::string_view TRUNCATED_MARK = "\n... [truncated]";

// Bound parameters per statement, well below SQLite's limit.
constexpr std::size_t PRUNE_CHUNK = 500;

// Needs the tables to exist already. SQLite has no "add column if not exists", and adding a column
// twice is an error, so the present columns are read first.
void _ensure_compat_columns(Connection& conn) {
    for (const auto& [table, columns] : compat_columns()) {
        std::vector<std::string> existing;
        // An identifier cannot be a bound parameter, so the table name is put into the SQL text;
        // it comes from the fixed list in compat_columns.
        for (const Row& row : conn.query(fmt::format("PRAGMA table_info({})", table))) {
            existing.push_back(row.text("name").value_or(""));
        }
        for (std::string_view column : columns) {
            if (std::find(existing.begin(), existing.end(), column) != existing.end()) continue;
            // The column gets no default, so rows written before the upgrade read as NULL in it.
            conn.execute(fmt::format("ALTER TABLE {} ADD COLUMN {} TEXT", table, column));
        }
    }
}

// Whether the schema lacks a table or a compat column that an upgrade in place would add.
bool _schema_needs_upgrade(Connection& conn) {
    // Only reads, so an up-to-date file is opened without a schema write. Indexes are not looked
    // at: a file that lacks nothing but an index does not count as outdated.
    for (std::string_view table : {"sessions", "api_calls", "param_links", "test_outcomes"}) {
        if (!conn.has_table(table)) return true;
    }
    for (const auto& [table, columns] : compat_columns()) {
        for (std::string_view column : columns) {
            if (!conn.has_column(table, column)) return true;
        }
    }
    return false;
}

// Refuses a database of another program: one that holds tables but not both of the
// recordings tables. An empty file (no tables) is a new recordings database.
void _check_recordings_database(Connection& conn, const std::filesystem::path& path,
                                bool allow_empty) {
    // A file that is not SQLite at all fails here with the store's own DbError.
    std::vector<std::string> tables;
    for (const Row& row : conn.query("SELECT name FROM sqlite_master WHERE type = 'table'")) {
        tables.push_back(row.text("name").value_or(""));
    }
    // With allow_empty false, a file without tables goes on to the next check and is refused
    // there.
    if (tables.empty() && allow_empty) return;
    const auto has = [&](std::string_view name) {
        return std::find(tables.begin(), tables.end(), name) != tables.end();
    };
    // Both names are required, as a table called sessions alone could belong to some other
    // program.
    if (!has("sessions") || !has("api_calls")) {
        throw InvalidInput(fmt::format("{} is not a recordings database", path.string()));
    }
}

void _create_or_upgrade_schema(Connection& conn) {
    // Tables come first because the column upgrade alters them, and the indexes last because they
    // name upgraded columns. On an up-to-date file each step finds its work done, so the whole can
    // run at every open.
    for (std::string_view sql : SCHEMA_TABLES) conn.execute(sql);
    _ensure_compat_columns(conn);
    for (std::string_view sql : SCHEMA_INDEXES) conn.execute(sql);
    conn.commit();
}

// These helpers ask for the column before reading it, because a query or an older file may not
// have it. A missing column and a NULL give the same result.
std::string text_or_empty(const Row& row, std::string_view name) {
    return row.has(name) ? row.text(name).value_or("") : std::string{};
}

std::optional<std::string> optional_text(const Row& row, std::string_view name) {
    return row.has(name) ? row.text(name) : std::nullopt;
}

std::optional<std::int64_t> optional_integer(const Row& row, std::string_view name) {
    return row.has(name) ? row.integer(name) : std::nullopt;
}

// A missing column, NULL and a stored 0 cannot be told apart in the result.
std::int64_t integer_or_zero(const Row& row, std::string_view name) {
    return optional_integer(row, name).value_or(0);
}

// The api_calls columns, in ApiCallRow's field order.
enum CallColumn : std::size_t {
    // The values index both CALL_COLUMNS and CallSelect::position. A new column goes before
    // CALL_COLUMN_COUNT and at the same place in the name list.
    c_id, c_session_id, c_seq, c_timestamp, c_method, c_scheme, c_host, c_path, c_query_params,
    c_request_content_type, c_request_headers, c_request_body, c_request_body_text, c_status_code,
    c_response_body, c_response_body_text, c_response_headers, c_content_type, c_duration_ms,
    c_test_id, c_actor, CALL_COLUMN_COUNT
};

// The array size comes from the enum: a name too many does not compile, but a name too few leaves
// an empty entry at the end, so change both lists together.
constexpr std::array<std::string_view, CALL_COLUMN_COUNT> CALL_COLUMNS = {
    "id", "session_id", "seq", "timestamp", "method", "scheme", "host", "path", "query_params",
    "request_content_type", "request_headers", "request_body", "request_body_text", "status_code",
    "response_body", "response_body_text", "response_headers", "content_type", "duration_ms",
    "test_id", "actor"};

// Several sets are built on others: response_side, routing and sketch on outline, and
// without_headers on without_texts. A change to a base set changes those too.
bool is_read(CallColumn column, CallFields fields) {
    switch (fields) {
        case CallFields::all:
            return true;
        case CallFields::without_texts:
            // Leaves out the response headers as well as the two raw texts.
            return column != c_response_headers && column != c_request_body_text &&
                   column != c_response_body_text;
        case CallFields::without_headers:
            // Neither header mapping is read, and no raw text either, as without_texts already
            // drops those; without_header_maps differs by keeping the texts.
            return column != c_request_headers && is_read(column, CallFields::without_texts);
        case CallFields::outline:
            // Drops the seven columns that hold JSON or body text and keeps the other fourteen.
            return column != c_query_params && column != c_request_headers && column != c_request_body &&
                   column != c_request_body_text && column != c_response_body &&
                   column != c_response_body_text && column != c_response_headers;
        case CallFields::response_side:
            // This is routing plus the decoded response body.
            return column == c_request_headers || column == c_response_body || is_read(column, CallFields::outline);
        case CallFields::routing:
            return column == c_request_headers || is_read(column, CallFields::outline);
        case CallFields::answers:
            // The session id is not among these columns, so it reads as 0 in the resulting rows.
            return column == c_id || column == c_seq || column == c_host || column == c_status_code ||
                   column == c_response_body;
        case CallFields::sketch:
            return column != c_timestamp && column != c_duration_ms && column != c_test_id &&
                   is_read(column, CallFields::outline);
        case CallFields::request_side:
            return column == c_id || column == c_session_id || column == c_seq || column == c_query_params ||
                   column == c_request_headers || column == c_request_body || column == c_request_body_text;
        case CallFields::without_header_maps:
            return column != c_request_headers && column != c_response_headers;
    }
    // Reached by a value that no case names; such a value reads every column.
    return true;
}

// A select of the wanted api_calls columns that the file has (an older file may lack some),
// and where each one sits in it (-1: not selected).
struct CallSelect {
    std::string columns;
    // The braces set every entry to 0, which is a valid position, so call_select overwrites them
    // with -1 before use.
    std::array<int, CALL_COLUMN_COUNT> position{};
};

// Builds the column list for any predicate over CallColumn. A column that is wanted but not in the
// file is left out silently, and the reader then treats it like NULL.
template <typename Wanted>
CallSelect call_select(Connection& conn, Wanted wanted) {
    // LIMIT 0 returns no rows but still gives the column names, which shows what this particular
    // file has.
    Statement probe = conn.prepare("SELECT * FROM api_calls LIMIT 0");
    std::vector<std::string> present;
    for (int i = 0; i < probe.column_count(); ++i) present.push_back(probe.column_name(i));
    CallSelect select;
    select.position.fill(-1);
    // Counts selected columns only, so it gives the place in the result and not in the table.
    int next = 0;
    for (std::size_t c = 0; c < CALL_COLUMN_COUNT; ++c) {
        const std::string_view name = CALL_COLUMNS[c];
        if (!wanted(static_cast<CallColumn>(c))) continue;
        if (std::find(present.begin(), present.end(), name) == present.end()) continue;
        if (next > 0) select.columns += ", ";
        select.columns += name;
        // For CallFields::answers on a complete file the list is "id, seq, host, status_code,
        // response_body", with positions 0 to 4 and -1 everywhere else.
        select.position[c] = next++;
    }
    // Never an empty list: id is always there.
    if (select.columns.empty()) select.columns = "id";
    return select;
}

CallSelect call_select(Connection& conn, CallFields fields) {
    return call_select(conn, [fields](CallColumn column) { return is_read(column, fields); });
}

// Reads the current row of a statement made from a CallSelect.
class CallReader {
public:
    // Keeps references to both arguments, so the statement and the select must outlive the reader,
    // and neither may be a temporary.
    CallReader(const Statement& stmt, const CallSelect& select) : stmt_(stmt), select_(select) {}

    // Reads the row the statement stands on and does not step. Columns that are NULL or were not
    // selected become "", 0, JSON null or nullopt, so a row read with fewer fields does not show
    // whether a value was empty or never read.
    ApiCallRow read() const {
        ApiCallRow call;
        call.id = integer(c_id).value_or(0);
        call.session_id = integer(c_session_id).value_or(0);
        call.seq = integer(c_seq).value_or(0);
        call.timestamp = text(c_timestamp).value_or("");
        call.method = text(c_method).value_or("");
        call.scheme = text(c_scheme).value_or("");
        call.host = text(c_host).value_or("");
        call.path = text(c_path).value_or("");
        call.query_params = json(c_query_params);
        call.request_content_type = text(c_request_content_type);
        call.request_headers = json(c_request_headers);
        call.request_body = json(c_request_body);
        call.request_body_text = text(c_request_body_text);
        call.status_code = integer(c_status_code).value_or(0);
        call.response_body = json(c_response_body);
        call.response_body_text = text(c_response_body_text);
        call.response_headers = json(c_response_headers);
        call.content_type = text(c_content_type);
        call.duration_ms = integer(c_duration_ms);
        call.test_id = text(c_test_id);
        call.actor = text(c_actor);
        return call;
    }

private:
    int at(CallColumn column) const { return select_.position[column]; }

    std::optional<std::string> text(CallColumn column) const {
        if (at(column) < 0) return std::nullopt;
        // Text is copied straight from the statement's buffer; a value without a text view takes
        // the slower way through Value.
        if (auto view = stmt_.column_text_view(at(column))) return std::string(*view);
        return text_of(stmt_.column(at(column)));
    }

    std::optional<std::int64_t> integer(CallColumn column) const {
        if (at(column) < 0) return std::nullopt;
        return integer_of(stmt_.column(at(column)));
    }

    // A stored JSON column: decoded when it is valid JSON text, else the stored value itself.
    Json json(CallColumn column) const {
        if (at(column) < 0) return nullptr;
        if (auto view = stmt_.column_text_view(at(column))) {
            // Text that fails to parse is kept as a JSON string, so a damaged or plain-text column
            // still reaches the caller with its content.
            if (auto decoded = json_text::try_loads(*view)) return std::move(*decoded);
            return std::string(*view);
        }
        // SQLite types belong to the value, not to the column, so a number or a blob can turn up
        // here. NULL matches none of the tests and becomes JSON null.
        const Value value = stmt_.column(at(column));
        if (const auto* i = std::get_if<std::int64_t>(&value)) return *i;
        if (const auto* d = std::get_if<double>(&value)) return *d;
        if (const auto* b = std::get_if<Blob>(&value)) return Json::binary(b->bytes);
        return nullptr;
    }

    const Statement& stmt_;
    const CallSelect& select_;
};

// The calls a query over api_calls `where` (bound to `id`) yields, with `fields`; `expected`
// rows are made room for up front.
std::vector<ApiCallRow> read_calls(Connection& conn, std::string_view where, std::int64_t id,
                                   CallFields fields, std::size_t expected = 1) {
    // `where` becomes part of the SQL text and must hold exactly one parameter, to which `id` is
    // bound. The callers in this file pass fixed text.
    const CallSelect select = call_select(conn, fields);
    Statement stmt = conn.prepare(fmt::format("SELECT {} FROM api_calls {}", select.columns, where));
    stmt.bind(1, id);
    const CallReader reader(stmt, select);
    std::vector<ApiCallRow> calls;
    // Only a reservation: more or fewer rows than expected are read just the same.
    calls.reserve(expected);
    while (stmt.step()) calls.push_back(reader.read());
    return calls;
}

// `form` says which select the row comes from, since the row alone does not tell a column that was
// not asked for from one the file lacks.
SessionRow session_from_row(const Row& row, SessionForm form) {
    SessionRow session;
    session.id = integer_or_zero(row, "id");
    session.name = text_or_empty(row, "name");
    session.base_url = optional_text(row, "base_url");
    session.role = optional_text(row, "role");
    session.created_at = text_or_empty(row, "created_at");
    if (form == SessionForm::roster) session.call_count = integer_or_zero(row, "call_count");
    session.form = form;
    if (form == SessionForm::columns) {
        const auto& names = row.names();
        const auto role = std::find(names.begin(), names.end(), "role");
        // True when role exists and created_at does not come after it. The order name, base_url,
        // role, created_at gives false; name, base_url, created_at, role, as in an upgraded file,
        // gives true. to_json uses this to repeat the file's order.
        session.role_last = role != names.end() &&
                            std::find(role, names.end(), "created_at") == names.end();
    }
    return session;
}

ParamLinkRow link_from_row(const Row& row) {
    ParamLinkRow link;
    link.id = integer_or_zero(row, "id");
    link.session_id = integer_or_zero(row, "session_id");
    link.target_call_id = integer_or_zero(row, "target_call_id");
    link.source_call_id = integer_or_zero(row, "source_call_id");
    link.target_location = text_or_empty(row, "target_location");
    link.target_field = text_or_empty(row, "target_field");
    link.source_field = text_or_empty(row, "source_field");
    link.matched_value = optional_text(row, "matched_value");
    // Stays optional because the column allows NULL, whereas a NULL is_confirmed on the next line
    // reads as 0.
    link.confidence = row.real("confidence");
    link.is_confirmed = integer_or_zero(row, "is_confirmed");
    return link;
}

TestOutcomeRow outcome_from_row(const Row& row) {
    TestOutcomeRow outcome;
    outcome.id = integer_or_zero(row, "id");
    outcome.session_id = integer_or_zero(row, "session_id");
    outcome.test_id = text_or_empty(row, "test_id");
    outcome.outcome = text_or_empty(row, "outcome");
    outcome.when_phase = text_or_empty(row, "when_phase");
    outcome.duration_ms = optional_integer(row, "duration_ms");
    outcome.longrepr = optional_text(row, "longrepr");
    outcome.timestamp = text_or_empty(row, "timestamp");
    return outcome;
}

// `sql` must hold one parameter, which gets `id`. The records come in the order the query gives.
template <typename Record, typename Convert>
std::vector<Record> read_all(Connection& conn, std::string_view sql, std::int64_t id,
                             Convert convert) {
    Statement stmt = conn.prepare(sql);
    stmt.bind(1, id);
    std::vector<Record> records;
    while (stmt.step()) records.push_back(convert(stmt.row()));
    return records;
}

// Query and header mappings: empty ones are stored as NULL.
std::optional<std::string> mapping_text(const Json& value) {
    if (!pyvalue::truthy(value)) return std::nullopt;
    return json_text::dumps_line(value);
}

// Bodies: only null is stored as NULL; {} and "" keep their JSON text.
std::optional<std::string> body_text(const Json& value) {
    if (value.is_null()) return std::nullopt;
    // An empty string is stored as the two characters "" and decoded by CallReader to an empty
    // string again, so it stays distinct from a missing body.
    return json_text::dumps_line(value);
}

// The result points into `text`, which therefore has to live until the statement has run; a
// temporary must not be passed.
detail::ParamRef text_ref(const std::optional<std::string>& text) {
    if (!text) return nullptr;
    return std::string_view(*text);
}

std::string placeholders(std::size_t count) {
    std::string out;
    // A count of 3 gives "?, ?, ?". A count of 0 would give an empty list, but prune_run_sessions
    // asks only for chunks with at least one id.
    for (std::size_t i = 0; i < count; ++i) out += i == 0 ? "?" : ", ?";
    return out;
}

// Room for "YYYY-MM-DDTHH:MM:SS.ffffff", also with ten-digit years.
using CstText = std::array<char, 40>;

// _cst_isoformat into `out`: the whole-second text changes once a second, so the last one is
// kept (per thread) and only the microseconds are written per call.
std::string_view cst_isoformat_into(clock::TimePoint t, CstText& out) {
    using namespace std::chrono;
    // The returned view points into `out`, so the caller's buffer must outlive it.
    auto micros = duration_cast<microseconds>(t.time_since_epoch()).count();
    auto secs = micros / 1000000;
    micros %= 1000000;
    // Division rounds toward zero, so a time before 1970 leaves a negative remainder. One
    // microsecond before the epoch gives 0 seconds and -1, which becomes second -1 and 999999
    // microseconds.
    if (micros < 0) {
        micros += 1000000;
        --secs;
    }
    thread_local std::int64_t cached_secs = 0;
    thread_local std::string cached;
    // The empty check covers the first call on a thread, when cached_secs is 0 and would wrongly
    // match the second of the epoch itself.
    if (cached.empty() || secs != cached_secs) {
        std::string whole = clock::iso_utc8(clock::TimePoint(seconds(secs)));
        constexpr std::string_view offset = "+08:00";
        // The offset is cut off, so the text is local UTC+8 time without a mark of its zone.
        // Readers have to know that, as call_detail_text does with its label.
        if (whole.ends_with(offset)) whole.resize(whole.size() - offset.size());
        cached = std::move(whole);
        cached_secs = secs;
    }
    // Copies at most 33 characters, which leaves seven for the point and the six digits.
    std::size_t size = cached.copy(out.data(), out.size() - 7);
    // On a whole second the fraction is left out, as Python's isoformat does, so texts come in two
    // lengths.
    if (micros != 0) {
        out[size] = '.';
        // Digits are filled in from the right, and the leading places become zeros once micros has
        // run out: 1234 gives ".001234".
        for (std::size_t i = 6; i > 0; --i, micros /= 10) {
            out[size + i] = static_cast<char>('0' + micros % 10);
        }
        size += 7;
    }
    return {out.data(), size};
}

}  // namespace

// ---- location, schema, time ----

std::optional<std::filesystem::path> find_project_root(
    const std::optional<std::filesystem::path>& start) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // An empty start counts as none, and the search then begins in the current directory.
    fs::path base = start && !start->empty() ? *start : fs::current_path(ec);
    if (ec) return std::nullopt;
    fs::path absolute = fs::absolute(base, ec);
    if (ec) return std::nullopt;
    // Resolves symbolic links and accepts a path whose last parts do not exist. If that fails, the
    // path is only tidied as text.
    fs::path dir = fs::weakly_canonical(absolute, ec);
    if (ec) dir = absolute.lexically_normal();
    // A path ending in a separator has an empty last part, and its parent is the same directory
    // without the separator. Dropping it here spares looking into that directory twice; the root
    // also has no file name and is left alone.
    if (!dir.has_filename() && dir.has_parent_path() && dir != dir.root_path()) {
        dir = dir.parent_path();
    }
    while (true) {
        // An error counts as "no marker here", so an unreadable directory does not end the climb.
        if (fs::is_regular_file(dir / PROJECT_MARKER, ec)) return dir;
        fs::path parent = dir.parent_path();
        // The parent of the root is the root itself; without this test the loop would never end.
        if (parent == dir || parent.empty()) return std::nullopt;
        dir = parent;
    }
}

std::filesystem::path resolve_db_path(const std::filesystem::path& db_path) {
    if (db_path.is_absolute()) return db_path;
    // Only the exact default path is moved to the project root. Any other relative path stays
    // relative to the current directory, as does the default when no project root is found.
    if (db_path.native() != DEFAULT_DB_PATH) return db_path;
    auto root = find_project_root();
    if (!root) return db_path;
    return *root / db_path;
}

Connection init_db(const std::filesystem::path& db_path) {
    std::filesystem::path path = resolve_db_path(db_path);
    std::filesystem::path parent = path.parent_path();
    // A bare file name has no parent, and there is no directory to create.
    if (!parent.empty()) {
        std::error_code ec;
        // A directory that already exists is not an error, so this can run on every open.
        std::filesystem::create_directories(parent, ec);
        if (ec) {
            throw FileError(fmt::format("{}: cannot create directory: {}", parent.string(),
                                        ec.message()));
        }
    }
    Connection conn = Connection::open(path);
    _check_recordings_database(conn, path, /*allow_empty=*/true);
    for (std::string_view pragma : PRAGMAS) {
        try {
            conn.query(pragma);
        } catch (const DbError&) {
            // A file system without WAL support or a lock: keep the file's mode.
        }
    }
    _create_or_upgrade_schema(conn);
    return conn;
}

Connection get_connection(const std::filesystem::path& db_path) { return init_db(db_path); }

bool database_exists(const std::filesystem::path& db_path) {
    std::error_code ec;
    // A failed lookup, for example for lack of permission, gives false instead of an exception.
    return std::filesystem::exists(resolve_db_path(db_path), ec);
}

Connection get_existing_connection(const std::filesystem::path& db_path) {
    const std::filesystem::path path = resolve_db_path(db_path);
    std::error_code ec;
    // Unlike init_db, this accepts neither a missing file nor, through the check below, one
    // without tables, so a mistyped path is reported instead of looking like an empty recording.
    if (!std::filesystem::exists(path, ec)) {
        throw InvalidInput(fmt::format("recordings database not found: {}", path.string()));
    }
    Connection conn = Connection::open(path);
    _check_recordings_database(conn, path, /*allow_empty=*/false);
    // Each read-only command is a short process: creating and deleting the WAL files at every
    // open and close is most of what the open costs the file system. Only ours: another
    // program's database keeps the files it had.
    conn.keep_wal_files();
    // Reading changes nothing, except that an older recordings file gets the tables and
    // columns this version reads.
    if (_schema_needs_upgrade(conn)) _create_or_upgrade_schema(conn);
    return conn;
}

std::string _cst_isoformat(clock::TimePoint t) {
    // The buffer lives only in this function, so the text is copied into a string before it goes
    // out.
    CstText text;
    return std::string(cst_isoformat_into(t, text));
}

std::string _cst_now_isoformat() { return _cst_isoformat(clock::now()); }

// ---- rows as mappings ----

Json to_json(const SessionRow& row) {
    Json out = Json::object();
    out["id"] = row.id;
    out["name"] = row.name;
    out["base_url"] = json_text::or_null(row.base_url);
    // list_run_sessions does not select role, so its rows get no such key at all, rather than a
    // null that would look like a session without a role.
    const bool has_role = row.form != SessionForm::run_list;
    if (has_role && !row.role_last) out["role"] = json_text::or_null(row.role);
    out["created_at"] = row.created_at;
    // Second place for the same key: exactly one of the two lines writes it, depending on where
    // the file has the column.
    if (has_role && row.role_last) out["role"] = json_text::or_null(row.role);
    if (row.form == SessionForm::roster) out["call_count"] = row.call_count.value_or(0);
    return out;
}

Json to_json(const ApiCallRow& row) {
    // Writes all 21 keys in column order, whatever CallFields the row was read with; unread
    // columns show as null, 0 or "". call_display::masked_call overwrites some of them and relies
    // on the keys being there.
    Json out = Json::object();
    out["id"] = row.id;
    out["session_id"] = row.session_id;
    out["seq"] = row.seq;
    out["timestamp"] = row.timestamp;
    out["method"] = row.method;
    out["scheme"] = row.scheme;
    out["host"] = row.host;
    out["path"] = row.path;
    out["query_params"] = row.query_params;
    out["request_content_type"] = json_text::or_null(row.request_content_type);
    out["request_headers"] = row.request_headers;
    out["request_body"] = row.request_body;
    out["request_body_text"] = json_text::or_null(row.request_body_text);
    out["status_code"] = row.status_code;
    out["response_body"] = row.response_body;
    out["response_body_text"] = json_text::or_null(row.response_body_text);
    out["response_headers"] = row.response_headers;
    out["content_type"] = json_text::or_null(row.content_type);
    out["duration_ms"] = json_text::or_null(row.duration_ms);
    out["test_id"] = json_text::or_null(row.test_id);
    out["actor"] = json_text::or_null(row.actor);
    return out;
}

Json to_json(const ParamLinkRow& row) {
    Json out = Json::object();
    out["id"] = row.id;
    out["session_id"] = row.session_id;
    out["target_call_id"] = row.target_call_id;
    out["source_call_id"] = row.source_call_id;
    out["target_location"] = row.target_location;
    out["target_field"] = row.target_field;
    out["source_field"] = row.source_field;
    out["matched_value"] = json_text::or_null(row.matched_value);
    // A NULL confidence stays null instead of turning into 0, which would read as a real score.
    out["confidence"] = row.confidence ? Json(*row.confidence) : Json(nullptr);
    // Written as the stored number, 0 or 1, not as a JSON boolean.
    out["is_confirmed"] = row.is_confirmed;
    return out;
}

Json to_json(const TestOutcomeRow& row) {
    Json out = Json::object();
    out["id"] = row.id;
    out["session_id"] = row.session_id;
    out["test_id"] = row.test_id;
    out["outcome"] = row.outcome;
    out["when_phase"] = row.when_phase;
    out["duration_ms"] = json_text::or_null(row.duration_ms);
    out["longrepr"] = json_text::or_null(row.longrepr);
    out["timestamp"] = row.timestamp;
    return out;
}

// ---- sessions ----

std::int64_t create_session(Connection& conn, std::string_view name,
                            const std::optional<std::string>& base_url,
                            const std::optional<std::string>& role) {
    // An empty role is stored as NULL, so there is one form for "no role".
    Value stored_role = role && !role->empty() ? Value(*role) : Value(nullptr);
    conn.execute("INSERT INTO sessions (name, base_url, role) VALUES (?, ?, ?)",
                 {std::string(name), nullable(base_url), stored_role});
    // Belongs to the latest insert on this connection, so it must be read before anything else is
    // inserted.
    std::int64_t id = conn.last_insert_rowid();
    conn.commit();
    return id;
}

std::vector<SessionRow> recording_roster(Connection& conn) {
    // The left join keeps sessions without calls, and COUNT(c.id) gives 0 for them where COUNT(*)
    // would give 1. CURRENT_TIMESTAMP counts whole seconds, so the id decides between sessions
    // made in the same second.
    Statement stmt = conn.prepare(
        "SELECT s.id, s.name, s.base_url, s.role, s.created_at, COUNT(c.id) AS call_count "
        "FROM sessions s LEFT JOIN api_calls c ON c.session_id = s.id "
        "GROUP BY s.id ORDER BY s.created_at DESC, s.id DESC");
    std::vector<SessionRow> sessions;
    while (stmt.step()) sessions.push_back(session_from_row(stmt.row(), SessionForm::roster));
    return sessions;
}

std::optional<SessionRow> get_session(Connection& conn, std::int64_t session_id) {
    // SELECT * keeps the column order of the file, which session_from_row needs to find out
    // whether role comes last.
    auto row = conn.query_one("SELECT * FROM sessions WHERE id = ?", {session_id});
    if (!row) return std::nullopt;
    return session_from_row(*row, SessionForm::columns);
}

SessionRow require_session(Connection& conn, std::int64_t session_id) {
    auto session = get_session(conn, session_id);
    // For callers that cannot go on without the session; get_session leaves the missing case to
    // its caller.
    if (!session) throw InvalidInput(fmt::format("session #{} not found", session_id));
    return std::move(*session);
}

void update_session_base_url(Connection& conn, std::int64_t session_id,
                             const std::optional<std::string>& base_url) {
    // An unknown session id changes no row and is not reported.
    conn.execute("UPDATE sessions SET base_url = ? WHERE id = ?", {nullable(base_url), session_id});
    conn.commit();
}

// ---- calls ----

std::int64_t insert_api_call(Connection& conn, std::int64_t session_id, std::int64_t seq,
                             const NewApiCall& call) {
    using detail::ParamRef;
    // Every JSON text is made before the insert, so a value that cannot be written stops it.
    const std::optional<std::string> query_params = mapping_text(call.query_params);
    const std::optional<std::string> request_headers = mapping_text(call.request_headers);
    const std::optional<std::string> request_body = body_text(call.request_body);
    const std::optional<std::string> response_body = body_text(call.response_body);
    const std::optional<std::string> response_headers = mapping_text(call.response_headers);
    // Stored in upper case, so "get" and "GET" become the same method.
    const std::string method = text::upper(call.method);
    // Declared out here because `timestamp` may point into it and is still read when the statement
    // runs.
    CstText now;
    const std::string_view timestamp =
        call.timestamp ? std::string_view(*call.timestamp) : cst_isoformat_into(clock::now(), now);
    // An empty request content type is stored as NULL, like a missing one.
    const bool has_request_type = call.request_content_type && !call.request_content_type->empty();
    // The texts are bound in place: every one outlives the statement's run.
    const ParamRef values[] = {
        session_id,
        seq,
        timestamp,
        method,
        call.scheme,
        call.host,
        call.path,
        text_ref(query_params),
        has_request_type ? ParamRef(*call.request_content_type) : ParamRef(nullptr),
        text_ref(request_headers),
        text_ref(request_body),
        text_ref(call.request_body_text),
        call.status_code,
        text_ref(response_body),
        text_ref(call.response_body_text),
        text_ref(response_headers),
        call.content_type,
        call.duration_ms ? ParamRef(*call.duration_ms) : ParamRef(nullptr),
        text_ref(call.test_id),
        text_ref(call.actor),
    };
    // Twenty columns, places and values, matched by position alone: a change to one list has to be
    // made in all three. The id is left to SQLite.
    detail::execute_refs(
        conn,
        "INSERT INTO api_calls (session_id, seq, timestamp, method, scheme, host, path, "
        "query_params, request_content_type, request_headers, request_body, request_body_text, "
        "status_code, response_body, response_body_text, response_headers, content_type, "
        "duration_ms, test_id, actor) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        values);
    std::int64_t id = conn.last_insert_rowid();
    // With commit off, a caller can put many inserts into one transaction and has to commit them
    // itself.
    if (call.commit) conn.commit();
    return id;
}

std::vector<ApiCallRow> get_api_calls(Connection& conn, std::int64_t session_id, CallFields fields) {
    // A large session is read in one go: counting first spares growing the list row by row.
    const auto count = conn.query_one("SELECT COUNT(*) AS n FROM api_calls WHERE session_id = ?", {session_id});
    // Clamped at 0 before the cast, as a negative number would turn into a huge size. The count is
    // only a hint for the reservation, so a call added between the two queries is still read.
    const auto expected = static_cast<std::size_t>(std::max<std::int64_t>(count ? count->integer("n").value_or(0) : 0, 0));
    return read_calls(conn, "WHERE session_id = ? ORDER BY seq", session_id, fields, expected);
}

void for_each_api_call(Connection& conn, std::int64_t session_id, CallFields fields,
                       const std::function<void(ApiCallRow&)>& visit) {
    // Holds one decoded row at a time, so memory use does not grow with the number of calls.
    const CallSelect select = call_select(conn, fields);
    Statement stmt = conn.prepare(fmt::format("SELECT {} FROM api_calls WHERE session_id = ? ORDER BY seq", select.columns));
    stmt.bind(1, session_id);
    const CallReader reader(stmt, select);
    while (stmt.step()) {
        ApiCallRow call = reader.read();
        // The row belongs to this loop and is dropped afterwards. `visit` gets it non-const and
        // may move texts out of it, but must not keep the reference.
        visit(call);
    }
}

void for_each_stored_answer(Connection& conn, std::int64_t session_id,
                            const std::function<void(const StoredAnswer&)>& visit) {
    // Like for_each_api_call, but hands the response body over as stored text, which saves
    // decoding JSON the visitor may not need.
    const CallSelect select = call_select(conn, [](CallColumn column) {
        return column == c_id || column == c_host || column == c_status_code || column == c_response_body;
    });
    Statement stmt = conn.prepare(fmt::format("SELECT {} FROM api_calls WHERE session_id = ? ORDER BY seq", select.columns));
    stmt.bind(1, session_id);
    // The reader gives the id, host and status; the body stays as stored.
    CallSelect without_body = select;
    // Position -1 makes the reader treat the body as not selected. The column is still in the SQL,
    // and its real position is taken from `select`.
    without_body.position[c_response_body] = -1;
    const CallReader reader(stmt, without_body);
    const int body_at = select.position[c_response_body];
    while (stmt.step()) {
        const ApiCallRow call = reader.read();
        // The body view points into the statement's current row and ends with the next step, so
        // `visit` must copy what it wants to keep.
        visit({.id = call.id,
               .host = call.host,
               .status_code = call.status_code,
               .response_body = body_at < 0 ? std::nullopt : stmt.column_text_view(body_at)});
    }
}

bool read_request_headers(Connection& conn, std::int64_t session_id, std::vector<ApiCallRow>& calls) {
    // Wants the headers of every call, so on success each row has its request_headers replaced.
    return read_request_headers(conn, session_id, calls, [](const ApiCallRow&, std::string_view) { return true; });
}

bool read_request_headers(Connection& conn, std::int64_t session_id, std::vector<ApiCallRow>& calls,
                          const std::function<bool(const ApiCallRow&, std::string_view)>& is_wanted) {
    // Fills headers into rows that were read without them. Rows are paired by position and checked
    // by id, so `calls` must be all calls of the session in seq order.
    const CallSelect select =
        call_select(conn, [](CallColumn column) { return column == c_id || column == c_request_headers; });
    Statement stmt = conn.prepare(fmt::format("SELECT {} FROM api_calls WHERE session_id = ? ORDER BY seq", select.columns));
    stmt.bind(1, session_id);
    const CallReader with_headers(stmt, select);
    const int headers_at = select.position[c_request_headers];
    // Collected apart from `calls`, so a return of false leaves the caller's rows as they were. An
    // empty entry marks a call whose headers were not wanted.
    std::vector<std::optional<Json>> headers;
    headers.reserve(calls.size());
    while (stmt.step()) {
        const std::int64_t id = integer_of(stmt.column(select.position[c_id])).value_or(0);
        // A row beyond the end of `calls` or a different id means the session has changed since
        // the calls were read. The size test comes first, as it guards the index.
        if (headers.size() == calls.size() || id != calls[headers.size()].id) return false;
        const std::optional<std::string_view> stored = headers_at < 0 ? std::nullopt : stmt.column_text_view(headers_at);
        // Judges the stored text before any JSON is decoded; missing headers are passed as an
        // empty text.
        if (!is_wanted(calls[headers.size()], stored.value_or(std::string_view()))) {
            // The empty entry keeps the list in step with `calls`; without it every later id would
            // be compared with the wrong call.
            headers.emplace_back();
            continue;
        }
        headers.emplace_back(std::move(with_headers.read().request_headers));
    }
    // Fewer stored rows than calls also means a mismatch, for example after a delete.
    if (headers.size() != calls.size()) return false;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        // A call that was not wanted keeps the request_headers it came with.
        if (headers[i]) calls[i].request_headers = std::move(*headers[i]);
    }
    return true;
}

std::optional<ApiCallRow> get_api_call(Connection& conn, std::int64_t call_id, CallFields fields) {
    std::vector<ApiCallRow> calls = read_calls(conn, "WHERE id = ?", call_id, fields);
    // An unknown id is an ordinary result here, not an error.
    if (calls.empty()) return std::nullopt;
    return std::move(calls.front());
}

std::vector<ApiCallRow> get_api_calls_by_id(Connection& conn, std::span<const std::int64_t> ids, CallFields fields) {
    std::vector<ApiCallRow> calls;
    // Returns before a statement is prepared; the code below counts on at least one id per piece.
    if (ids.empty()) return calls;
    const CallSelect select = call_select(conn, fields);
    // Bound in pieces: a statement takes a limited number of values.
    constexpr std::size_t IDS_PER_STATEMENT = 500;
    for (std::size_t from = 0; from < ids.size(); from += IDS_PER_STATEMENT) {
        // The last piece takes what is left: 1200 ids run as 500, 500 and 200.
        const std::size_t count = std::min(IDS_PER_STATEMENT, ids.size() - from);
        std::string places = "?";
        for (std::size_t i = 1; i < count; ++i) places += ", ?";
        Statement stmt = conn.prepare(fmt::format("SELECT {} FROM api_calls WHERE id IN ({})", select.columns, places));
        // SQLite numbers parameters from 1, hence i + 1.
        for (std::size_t i = 0; i < count; ++i) stmt.bind(static_cast<int>(i + 1), ids[from + i]);
        const CallReader reader(stmt, select);
        while (stmt.step()) calls.push_back(reader.read());
    }
    // Without ORDER BY the row order is not fixed, and an id repeated in two pieces is read twice.
    // Sorting by id settles the order and brings duplicates together for std::unique. The result
    // therefore follows the ids, not the order asked for, and unknown ids are simply missing.
    std::sort(calls.begin(), calls.end(), [](const ApiCallRow& a, const ApiCallRow& b) { return a.id < b.id; });
    calls.erase(std::unique(calls.begin(), calls.end(), [](const ApiCallRow& a, const ApiCallRow& b) { return a.id == b.id; }),
                calls.end());
    return calls;
}

CallStamp get_call_stamp(Connection& conn, std::int64_t session_id) {
    // MAX over no rows is NULL, which COALESCE turns into 0, so a session without calls gives 0
    // and 0. One query reads both numbers, so they describe the same state.
    const auto row = conn.query_one(
        "SELECT COUNT(*) AS n, COALESCE(MAX(id), 0) AS last_id FROM api_calls WHERE session_id = ?", {session_id});
    if (!row) return {};
    return {.call_count = row->integer("n").value_or(0), .last_call_id = row->integer("last_id").value_or(0)};
}

std::int64_t get_last_call_id(Connection& conn) {
    // Looks at the calls of all sessions, not of one; an empty table gives 0.
    const auto row = conn.query_one("SELECT COALESCE(MAX(id), 0) AS last_id FROM api_calls");
    return row ? row->integer("last_id").value_or(0) : 0;
}

// ---- links ----

namespace {

// A link's matched_value as stored: Python's str() of it, NULL (nullopt) for null.
std::optional<std::string> stored_matched_value(const Json& value) {
    if (value.is_null()) return std::nullopt;
    // Text is stored without JSON quotes, and true becomes "True", as in Python.
    return pyvalue::str(value);
}

// Inserts `links` of `session_id` without committing, many rows to a statement (a statement
// of one row pays for the statement more than for the row); returns their ids in order.
std::vector<std::int64_t> add_param_links(Connection& conn, std::int64_t session_id,
                                          std::span<const SessionParamLink> links) {
    constexpr std::size_t ROWS_PER_INSERT = 100;  // 800 parameters
    using detail::ParamRef;
    std::vector<std::int64_t> ids;
    ids.reserve(links.size());
    std::vector<ParamRef> values;
    // Owns the texts that `values` points to. It has its full size from the start and is not
    // resized, so the references hold until the statement has run; the next batch then reuses the
    // slots.
    std::vector<std::string> matched(std::min(links.size(), ROWS_PER_INSERT));
    std::string sql;
    for (std::size_t from = 0; from < links.size(); from += ROWS_PER_INSERT) {
        const std::size_t rows = std::min(ROWS_PER_INSERT, links.size() - from);
        // Drops the references of the last batch before their texts in `matched` are overwritten.
        values.clear();
        for (std::size_t i = 0; i < rows; ++i) {
            const SessionParamLink& row = links[from + i];
            auto text = stored_matched_value(row.link.matched_value);
            const bool has_value = text.has_value();
            if (has_value) matched[i] = std::move(*text);
            values.insert(values.end(), {session_id, row.target_call_id, row.source_call_id,
                                         row.link.target_location, row.link.target_field, row.link.source_field,
                                         has_value ? ParamRef(matched[i]) : ParamRef(nullptr), row.link.confidence});
        }
        // The SQL depends only on the row count, so it is built for the first batch and again for
        // a shorter last one. With 250 links the batches are 100, 100 and 50, and the text is
        // built twice.
        if (from == 0 || rows != ROWS_PER_INSERT) {
            sql = "INSERT INTO param_links (session_id, target_call_id, source_call_id, target_location, "
                  "target_field, source_field, matched_value, confidence) VALUES ";
            for (std::size_t i = 0; i < rows; ++i) sql += i == 0 ? "(?, ?, ?, ?, ?, ?, ?, ?)" : ", (?, ?, ?, ?, ?, ?, ?, ?)";
        }
        detail::execute_refs(conn, sql, values);
        // The rows of one statement take consecutive ids, in order.
        const std::int64_t last = conn.last_insert_rowid();
        // Counts back from the id of the last row: with last = 112 and three rows the ids are 110,
        // 111 and 112.
        for (std::size_t i = 0; i < rows; ++i) ids.push_back(last - static_cast<std::int64_t>(rows - 1 - i));
    }
    return ids;
}

}  // namespace

std::int64_t insert_param_link(Connection& conn, std::int64_t session_id,
                               std::int64_t target_call_id, std::int64_t source_call_id,
                               const NewParamLink& link) {
    const SessionParamLink row{.target_call_id = target_call_id, .source_call_id = source_call_id, .link = link};
    // One link in gives one id out, so front() has an element to return.
    const std::int64_t id = add_param_links(conn, session_id, {&row, 1}).front();
    conn.commit();
    return id;
}

std::vector<ParamLinkRow> get_param_links(Connection& conn, std::int64_t session_id) {
    // Groups the links by target call and, within a call, keeps the order in which they were
    // stored.
    return read_all<ParamLinkRow>(
        conn, "SELECT * FROM param_links WHERE session_id = ? ORDER BY target_call_id, id",
        session_id, link_from_row);
}

std::vector<ParamLinkRow> get_links_for_call(Connection& conn, std::int64_t call_id) {
    // The link with the highest confidence comes first; the order among equal ones is not fixed.
    return read_all<ParamLinkRow>(
        conn, "SELECT * FROM param_links WHERE target_call_id = ? ORDER BY confidence DESC",
        call_id, link_from_row);
}

void clear_param_links(Connection& conn, std::int64_t session_id) {
    conn.execute("DELETE FROM param_links WHERE session_id = ?", {session_id});
    // Commits at once, so this does not fit inside a larger transaction; replace_param_links has
    // its own delete for that reason.
    conn.commit();
}

namespace {

// The ids of the stored links of `session_id` when they are `links`, stored in this order with
// the same values and types and none of them confirmed; else nullopt.
std::optional<std::vector<std::int64_t>> ids_when_stored(Connection& conn, std::int64_t session_id,
                                                         const std::vector<SessionParamLink>& links) {
    // Ordered by id because add_param_links hands out rising ids in list order, so row n has to
    // match links[n].
    Statement stmt = conn.prepare(
        "SELECT id, target_call_id, source_call_id, target_location, target_field, source_field, "
        "matched_value, confidence, is_confirmed FROM param_links WHERE session_id = ? ORDER BY id");
    stmt.bind(1, session_id);
    std::vector<std::int64_t> ids;
    ids.reserve(links.size());
    // A NULL or a value that is not text has no view and counts as different.
    auto text_is = [&](int column, std::string_view expected) {
        const auto view = stmt.column_text_view(column);
        return view && *view == expected;
    };
    while (stmt.step()) {
        // More links are stored than given. The test also guards the index on the next line.
        if (ids.size() == links.size()) return std::nullopt;
        const SessionParamLink& row = links[ids.size()];
        const Value id = stmt.column(0);
        const Value matched = stmt.column(6);
        const auto expected_value = stored_matched_value(row.link.matched_value);
        // Types count as well as values: a Value holding the integer 1 differs from one holding
        // the real 1.0. The last test wants is_confirmed to be 0, so a single confirmed link makes
        // the whole set count as changed.
        const bool same =
            std::holds_alternative<std::int64_t>(id) && stmt.column(1) == Value(row.target_call_id) &&
            stmt.column(2) == Value(row.source_call_id) && text_is(3, row.link.target_location) &&
            text_is(4, row.link.target_field) && text_is(5, row.link.source_field) &&
            (expected_value ? text_is(6, *expected_value) : std::holds_alternative<std::nullptr_t>(matched)) &&
            stmt.column(7) == Value(row.link.confidence) && stmt.column(8) == Value(std::int64_t{0});
        if (!same) return std::nullopt;
        ids.push_back(std::get<std::int64_t>(id));
    }
    // The stored links ran out early, so `links` has more at its end. Two empty sets match and
    // give an empty list, not nullopt.
    if (ids.size() != links.size()) return std::nullopt;
    return ids;
}

}  // namespace

std::vector<std::int64_t> replace_param_links(Connection& conn, std::int64_t session_id,
                                              const std::vector<SessionParamLink>& links) {
    // Delete and insert form one unit: if the insert fails, the old links are still there.
    Transaction unit(conn);
    // Detection run again over an unchanged session finds what is stored: nothing to write.
    if (auto ids = ids_when_stored(conn, session_id, links)) {
        // Ends the unit in the regular way although nothing was written. The stored links keep
        // their ids in this case.
        unit.commit();
        return std::move(*ids);
    }
    // Repeats the statement of clear_param_links instead of calling it, because the commit in
    // there would end the unit between delete and insert.
    conn.execute("DELETE FROM param_links WHERE session_id = ?", {session_id});
    // AUTOINCREMENT does not reuse ids, so ids from before the replacement no longer name any
    // link.
    std::vector<std::int64_t> ids = add_param_links(conn, session_id, links);
    unit.commit();
    return ids;
}

// ---- outcomes ----

std::int64_t insert_test_outcome(Connection& conn, std::int64_t session_id,
                                 const NewTestOutcome& outcome) {
    Value longrepr = nullptr;
    if (outcome.longrepr) {
        const std::string& full = *outcome.longrepr;
        // Byte length bounds the code-point length, so short texts skip the count.
        if (full.size() > _LONGREPR_MAX_CHARS && text::length(full) > _LONGREPR_MAX_CHARS) {
            // Cut by characters and not by bytes, so no multi-byte UTF-8 character is split.
            longrepr = text::slice(full, 0, static_cast<std::ptrdiff_t>(_LONGREPR_MAX_CHARS)) +
                       std::string(TRUNCATED_MARK);
        } else {
            longrepr = full;
        }
    }
    conn.execute(
        "INSERT INTO test_outcomes (session_id, test_id, outcome, when_phase, duration_ms, "
        "longrepr, timestamp) VALUES (?, ?, ?, ?, ?, ?, ?)",
        {session_id, outcome.test_id, outcome.outcome, outcome.when_phase,
         nullable(outcome.duration_ms), longrepr,
         outcome.timestamp ? *outcome.timestamp : _cst_now_isoformat()});
    // Read before the commit and before any further insert on this connection, as in
    // insert_api_call.
    std::int64_t id = conn.last_insert_rowid();
    // With commit off, the row waits for a commit by the caller, so several outcomes can share one
    // transaction.
    if (outcome.commit) conn.commit();
    return id;
}

std::vector<TestOutcomeRow> get_test_outcomes(Connection& conn, std::int64_t session_id) {
    // The CASE puts the phases in the order they run; sorting by name would put call before setup.
    // Unknown phases come last, and the id orders repeated entries of one phase.
    return read_all<TestOutcomeRow>(
        conn,
        "SELECT id, session_id, test_id, outcome, when_phase, duration_ms, longrepr, timestamp "
        "FROM test_outcomes WHERE session_id = ? ORDER BY test_id, CASE when_phase "
        "WHEN 'setup' THEN 0 WHEN 'call' THEN 1 WHEN 'teardown' THEN 2 ELSE 3 END, id",
        session_id, outcome_from_row);
}

// ---- run sessions ----

std::vector<SessionRow> list_run_sessions(Connection& conn) {
    // LIKE ignores ASCII case in SQLite by default, so "Run-1" is listed as well as "run-1".
    // Newest come first, and prune_run_sessions depends on that order to choose what to keep.
    Statement stmt = conn.prepare(
        "SELECT id, name, base_url, created_at FROM sessions WHERE name LIKE 'run-%' "
        "ORDER BY created_at DESC, id DESC");
    std::vector<SessionRow> sessions;
    while (stmt.step()) sessions.push_back(session_from_row(stmt.row(), SessionForm::run_list));
    return sessions;
}

std::vector<SessionRow> prune_run_sessions(Connection& conn, std::int64_t keep, PruneMode mode) {
    // A negative number counts as 0, which dooms every run session.
    auto kept = static_cast<std::size_t>(std::max<std::int64_t>(keep, 0));
    std::vector<SessionRow> runs = list_run_sessions(conn);
    if (runs.size() <= kept) return {};
    // The list is newest first, so everything after the first `kept` entries goes: with five runs
    // and keep = 2, the three oldest.
    std::vector<SessionRow> doomed(runs.begin() + static_cast<std::ptrdiff_t>(kept), runs.end());
    // Returns the same list a real run would delete, before anything is written.
    if (mode == PruneMode::dry_run) return doomed;

    // One unit: a failing delete takes back the deletes before it.
    Transaction unit(conn);
    // Rows that refer to others go first: links point to calls, and links, calls and outcomes
    // point to sessions. The reverse order would leave references to deleted rows on the way or
    // fail where foreign keys are enforced.
    constexpr std::string_view deletes[] = {
        "DELETE FROM param_links WHERE session_id IN ({})",
        "DELETE FROM api_calls WHERE session_id IN ({})",
        "DELETE FROM test_outcomes WHERE session_id IN ({})",
        "DELETE FROM sessions WHERE id IN ({})",
    };
    for (std::string_view pattern : deletes) {
        // 1200 doomed sessions take three statements for each table, with 500, 500 and 200 ids.
        for (std::size_t start = 0; start < doomed.size(); start += PRUNE_CHUNK) {
            std::size_t end = std::min(doomed.size(), start + PRUNE_CHUNK);
            std::vector<Value> ids;
            for (std::size_t i = start; i < end; ++i) ids.emplace_back(doomed[i].id);
            // The pattern is a loop variable and not a compile-time constant, which is why
            // fmt::runtime is needed. Only question marks go into the text; the ids themselves are
            // bound.
            conn.execute(fmt::format(fmt::runtime(pattern), placeholders(ids.size())), ids);
        }
    }
    unit.commit();
    // These rows were read before the delete, so the caller can still report what is gone.
    return doomed;
}

}  // namespace vexlorin::db
