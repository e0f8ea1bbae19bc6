/*
 * Puts recorded calls and test outcomes into JSON-lines files beside the database and later loads
 * such files back into it. The first line of a file describes the session, and each further line
 * holds one row under a key that names its kind. write_spill falls back to the temporary directory
 * when the database's own directory cannot take the file. load_spills claims each matching file by
 * renaming it, checks it completely, stores its rows and then removes it. A file that fails gets
 * its old name back and is reported, and the others still load.
 */
#include "api/recorder/spill.hpp"

#include "core/clock.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/json_text.hpp"
#include "core/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <system_error>
#include <type_traits>

#include <unistd.h>

namespace vexlorin::spill {
namespace {

// Marks the first line of a spill file. It is written with the value 1, but session_of asks only
// whether the key is there.
constexpr std::string_view SPILL_KEY = "vexlorin_spill";
// Appended after ".jsonl", so a claimed file no longer matches the name test in load_spills.
constexpr std::string_view LOADING_SUFFIX = ".loading";

// The database's file name is part of the prefix, so databases sharing a directory keep their
// files apart: "rec.db" gives "rec.db.spill-".
std::string spill_prefix(const std::filesystem::path& db_path) { return db_path.filename().string() + ".spill-"; }

// Turns a null field into nullopt, the reverse of the or_null calls in call_line and outcome_line.
std::optional<std::string> text_of(const Json& row, std::string_view key) {
    const Json& value = json_text::get(row, key);
    if (value.is_null()) return std::nullopt;
    return value.get<std::string>();
}

std::optional<std::int64_t> number_of(const Json& row, std::string_view key) {
    const Json& value = json_text::get(row, key);
    if (value.is_null()) return std::nullopt;
    return value.get<std::int64_t>();
}

// The outer key tells row_of which kind of row the line holds. The inner names must match those
// read in call_of: a field renamed on one side only no longer loads.
Json call_line(const SpilledCall& call) {
    const db::NewApiCall& row = call.row;
    return Json{{"api_calls",
                 Json{{"seq", call.seq},
                      {"timestamp", json_text::or_null(row.timestamp)},
                      {"method", row.method},
                      {"scheme", row.scheme},
                      {"host", row.host},
                      {"path", row.path},
                      {"query_params", row.query_params},
                      {"request_content_type", json_text::or_null(row.request_content_type)},
                      {"request_headers", row.request_headers},
                      {"request_body", row.request_body},
                      {"request_body_text", json_text::or_null(row.request_body_text)},
                      {"status_code", row.status_code},
                      {"response_body", row.response_body},
                      {"response_body_text", json_text::or_null(row.response_body_text)},
                      {"response_headers", row.response_headers},
                      {"content_type", row.content_type},
                      {"duration_ms", json_text::or_null(row.duration_ms)},
                      {"test_id", json_text::or_null(row.test_id)},
                      {"actor", json_text::or_null(row.actor)}}}};
}

// Read back by outcome_of, which needs the same field names.
Json outcome_line(const db::NewTestOutcome& row) {
    return Json{{"test_outcomes",
                 Json{{"test_id", row.test_id},
                      {"outcome", row.outcome},
                      {"when_phase", row.when_phase},
                      {"duration_ms", json_text::or_null(row.duration_ms)},
                      {"longrepr", json_text::or_null(row.longrepr)},
                      {"timestamp", json_text::or_null(row.timestamp)}}}};
}

// Fields read with at() must be present, so a line without one throws and the file is rejected.
// The optional ones become nullopt when null.
SpilledCall call_of(const Json& row) {
    SpilledCall call;
    call.seq = row.at("seq").get<std::int64_t>();
    db::NewApiCall& out = call.row;
    out.timestamp = text_of(row, "timestamp");
    out.method = row.at("method").get<std::string>();
    out.scheme = row.at("scheme").get<std::string>();
    out.host = row.at("host").get<std::string>();
    out.path = row.at("path").get<std::string>();
    out.query_params = json_text::get(row, "query_params");
    out.request_content_type = text_of(row, "request_content_type");
    out.request_headers = json_text::get(row, "request_headers");
    out.request_body = json_text::get(row, "request_body");
    out.request_body_text = text_of(row, "request_body_text");
    out.status_code = row.at("status_code").get<std::int64_t>();
    out.response_body = json_text::get(row, "response_body");
    out.response_body_text = text_of(row, "response_body_text");
    out.response_headers = json_text::get(row, "response_headers");
    out.content_type = row.at("content_type").get<std::string>();
    out.duration_ms = number_of(row, "duration_ms");
    out.test_id = text_of(row, "test_id");
    out.actor = text_of(row, "actor");
    // The row must not commit by itself: store commits once after the last row, so that a failure
    // halfway can be rolled back.
    out.commit = false;
    return call;
}

// As in call_of, commit is false because store ends the transaction.
db::NewTestOutcome outcome_of(const Json& row) {
    return db::NewTestOutcome{.test_id = row.at("test_id").get<std::string>(),
                              .outcome = row.at("outcome").get<std::string>(),
                              .when_phase = row.at("when_phase").get<std::string>(),
                              .duration_ms = number_of(row, "duration_ms"),
                              .longrepr = text_of(row, "longrepr"),
                              .timestamp = text_of(row, "timestamp"),
                              .commit = false};
}

// A row that does not turn into a JSON line: no file can hold it, wherever it is written.
class LineError : public Error {
public:
    using Error::Error;
};

// Every failure to convert is rethrown as LineError, which write_spill tells apart from a failure
// to write the file.
std::string row_line(const SpilledRow& row) {
    try {
        return std::visit(
            [](const auto& value) {
                // Chosen at compile time for each alternative of the variant, because call_line
                // and outcome_line take different types.
                if constexpr (std::is_same_v<std::decay_t<decltype(value)>, SpilledCall>) {
                    return json_text::dumps_line(call_line(value));
                } else {
                    return json_text::dumps_line(outcome_line(value));
                }
            },
            row);
    } catch (const std::exception& e) {
        throw LineError(e.what());
    }
}

// Writes the file of `session` and `rows` through `writer` a line at a time, so the rows are
// never held a second time as one text.
void write_lines(files::AtomicWriter& writer, const SpillSession& session, const std::vector<SpilledRow>& rows) {
    std::string line;
    try {
        line = json_text::dumps_line(Json{{SPILL_KEY, 1},
                                          {"session",
                                           Json{{"id", json_text::or_null(session.id)},
                                                {"name", session.name},
                                                {"role", json_text::or_null(session.role)},
                                                {"base_url", session.base_url}}}});
    } catch (const std::exception& e) {
        throw LineError(e.what());
    }
    // The newline is the record separator. JSON escapes line breaks inside strings, so a
    // multi-line body still takes one line.
    line += '\n';
    // Outside the try block, so a failed write keeps its own type and does not become a LineError;
    // write_spill may then try another directory.
    writer.write(line);
    for (const SpilledRow& row : rows) {
        line = row_line(row);
        line += '\n';
        writer.write(line);
    }
}

// Writes a new file "<prefix><time>-<pid>[-n].jsonl" in `dir`; never replaces a file.
std::filesystem::path write_new(const std::filesystem::path& dir, const std::string& prefix, const SpillSession& session,
                                const std::vector<SpilledRow>& rows) {
    // Local time to the second plus the process id keeps recorders running side by side from
    // picking the same name.
    const std::string stem = fmt::format("{}{}-{}", prefix, clock::format_local(clock::now(), "%Y%m%d-%H%M%S"), ::getpid());
    for (int n = 1;; ++n) {
        const std::filesystem::path path = dir / (n == 1 ? stem + ".jsonl" : fmt::format("{}-{}.jsonl", stem, n));
        // Mode 0600 lets only the owner read the file, which holds recorded headers and bodies.
        files::AtomicWriter writer(path, 0600);
        write_lines(writer, session, rows);
        // False means the name was already taken. The next round writes all lines again under a
        // new name: stem.jsonl, then stem-2.jsonl, then stem-3.jsonl. Other failures leave the
        // loop as exceptions.
        if (writer.commit_new()) return path;
    }
}

// Reads what write_lines put on the first line. The id may be null, but name and base_url must be
// present.
SpillSession session_of(const std::string& line) {
    const Json head = json_text::loads(line);
    if (!head.is_object() || !head.contains(SPILL_KEY)) throw Error("not a spill file");
    const Json& session = head.at("session");
    return SpillSession{.id = number_of(session, "id"),
                        .name = session.at("name").get<std::string>(),
                        .role = text_of(session, "role"),
                        .base_url = session.at("base_url").get<std::string>()};
}

SpilledRow row_of(const std::string& line) {
    const Json row = json_text::loads(line);
    // A line with neither key makes at() throw, so an unknown kind of row is an error and is not
    // skipped.
    if (row.contains("api_calls")) return call_of(row.at("api_calls"));
    return outcome_of(row.at("test_outcomes"));
}

// Reads the spill file at `path` a line at a time: its session, then each row given to
// `on_row` as it is read, so memory holds one row of a file of any size. Throws Error naming
// the line that does not read, InvalidInput for bytes that are not UTF-8 (as a whole-file read
// says it), FileError when the file cannot be read.
SpillSession read_spill(const std::filesystem::path& path, const std::function<void(SpilledRow)>& on_row) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw FileError(fmt::format("cannot read {}: {}", path.string(), std::strerror(errno)));
    std::string line;
    std::size_t offset = 0;  // of the line in the file
    // Puts the next line into `line` and returns false at the end of the file. UTF-8 is checked
    // here, before any JSON parsing, so the message can give the byte's position in the file.
    const auto next_line = [&]() {
        if (!std::getline(in, line)) {
            // getline fails at the normal end as well as on a read error; only bad() marks the
            // latter.
            if (in.bad()) throw FileError(fmt::format("cannot read {}", path.string()));
            return false;
        }
        if (const auto bad = utf8::first_invalid(line)) {
            throw InvalidInput(fmt::format("{}: invalid UTF-8 at byte {}", path.string(), offset + *bad));
        }
        // getline drops the newline, so it is added back unless the last line had none. After
        // "ab\n" the offset is 3, and a bad byte at index 1 of the next line is reported as byte
        // 4.
        offset += line.size() + (in.eof() ? 0 : 1);
        return true;
    };
    if (!next_line()) throw Error("an empty file");
    // A byte order mark would break the JSON parsing. It is removed after the offset was counted,
    // so later byte positions still include its 3 bytes.
    if (line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
    const SpillSession session = session_of(line);
    for (std::size_t number = 2; next_line(); ++number) {
        if (line.empty()) continue;
        try {
            // on_row runs inside the try block as well, so in store's second pass a failed insert
            // is also reported with its line number.
            on_row(row_of(line));
        } catch (const std::exception& e) {
            throw Error(fmt::format("line {}: {}", number, e.what()));
        }
    }
    return session;
}

// Stores the spill file at `path` and returns its (calls, outcomes): the whole file is read
// once to check every line, then again to store its rows, so a file that does not read adds
// nothing, not even its session.
std::pair<std::int64_t, std::int64_t> store(db::Connection& conn, const std::filesystem::path& path) {
    // The empty callback stores nothing, yet row_of still converts each row, so missing fields
    // show up now.
    const SpillSession session = read_spill(path, [](SpilledRow) {});
    std::optional<std::int64_t> session_id;
    if (session.id) {
        const auto existing = db::get_session(conn, *session.id);
        // An id alone is not enough, since it may belong to another session by now. If the file
        // says id 7 "login" and session 7 is "checkout", a new session is created.
        if (existing && existing->name == session.name) session_id = existing->id;
    }
    if (!session_id) session_id = db::create_session(conn, session.name, session.base_url, session.role);
    std::int64_t calls = 0;
    std::int64_t outcomes = 0;
    try {
        read_spill(path, [&](SpilledRow row) {
            if (const auto* call = std::get_if<SpilledCall>(&row)) {
                db::insert_api_call(conn, *session_id, call->seq, call->row);
                ++calls;
            } else {
                db::insert_test_outcome(conn, *session_id, std::get<db::NewTestOutcome>(row));
                ++outcomes;
            }
        });
        // One commit for all rows, reached only when the second pass got through the whole file.
        conn.commit();
    } catch (...) {
        try {
            // A failing rollback is swallowed so that the rethrow below still carries the original
            // error.
            conn.rollback();
        } catch (const std::exception&) {
        }
        throw;
    }
    const auto stored = db::get_session(conn, *session_id);
    // Matters for a reused session that has no base URL yet; one that is already set is kept.
    if (stored && !session.base_url.empty() && stored->base_url.value_or("").empty()) {
        db::update_session_base_url(conn, *session_id, session.base_url);
    }
    return {calls, outcomes};
}

}  // namespace

// Reports failures through the result instead of throwing them. A first failure stays in `error`
// even if the temporary directory then works, so `path` tells whether the rows were saved.
SpillResult write_spill(const std::filesystem::path& db_path, const SpillSession& session,
                        const std::vector<SpilledRow>& rows) {
    SpillResult result;
    std::filesystem::path dir = db_path.parent_path();
    // A bare file name such as "rec.db" has no parent path; its directory is the current one.
    if (dir.empty()) dir = ".";
    try {
        result.path = write_new(dir, spill_prefix(db_path), session, rows);
        return result;
    } catch (const LineError& e) {
        // No second attempt: the same row would fail to convert in any directory.
        result.error = e.what();
        return result;
    } catch (const std::exception& e) {
        result.error = e.what();
    }
    std::error_code ec;
    const std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
    if (ec) return result;
    try {
        // The extra "vexlorin-" tells whose file this is in a shared directory. load_spills
        // searches the database's directory for names starting with the plain prefix, so it does
        // not pick this file up for this database.
        result.path = write_new(temp, "vexlorin-" + spill_prefix(db_path), session, rows);
    } catch (const std::exception& e) {
        // Both reasons are kept, joined by "; ".
        result.error += fmt::format("; {}", e.what());
    }
    return result;
}

// A file's failure goes into `errors` and does not stop the loop. The counts cover only files that
// were stored.
LoadResult load_spills(db::Connection& conn, const std::filesystem::path& db_path) {
    LoadResult result;
    std::filesystem::path dir = db_path.parent_path();
    if (dir.empty()) dir = ".";
    const std::string prefix = spill_prefix(db_path);
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    // The error code keeps an unreadable directory from throwing; the scan then ends with what it
    // has found. Paths are collected first, because the loop below renames files in this same
    // directory.
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with(prefix) && name.ends_with(".jsonl")) found.push_back(it->path());
    }
    // Directory order is arbitrary. The time stamp in the names starts with the year, so sorting
    // by name puts files from earlier seconds first.
    std::sort(found.begin(), found.end());
    for (const std::filesystem::path& path : found) {
        // Claimed by renaming: another recorder opening the same database skips it.
        std::filesystem::path claimed = path;
        claimed += LOADING_SUFFIX;
        std::filesystem::rename(path, claimed, ec);
        // Typically another process renamed the file first, so it is left out without an error.
        if (ec) continue;
        try {
            const auto [calls, outcomes] = store(conn, claimed);
            // Reached only after store has committed. A failed removal is ignored, and the file
            // still counts as loaded.
            std::filesystem::remove(claimed, ec);
            ++result.files;
            result.calls += calls;
            result.outcomes += outcomes;
        } catch (const std::exception& e) {
            result.errors.push_back(fmt::format("{}: {}", path.string(), e.what()));
            // Gives the file its ".jsonl" name back, so a later load finds it again. The message
            // above uses this original name too.
            std::filesystem::rename(claimed, path, ec);
        }
    }
    return result;
}

}  // namespace vexlorin::spill
