#pragma once

#include "api/recorder/db.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// Rows a recorder could not store when it stopped (a full disk, a lasting lock), written to a
// JSON-lines file beside the database instead of being lost, and loaded into the database by
// the next recorder that opens it.
//
// The file: a first line {"vexlorin_spill": 1, "session": {...}} naming the session (its id
// when the database already holds it, its name, role and base URL), then one line per row,
// {"api_calls": {...}} or {"test_outcomes": {...}}, in the order they were recorded.
namespace vexlorin::spill {

// What a recorder holds in memory at most while the database does not take its rows: past
// either cap further rows are dropped and counted until it takes them again.
inline constexpr std::size_t MAX_KEPT_ROWS = 50'000;
inline constexpr std::size_t MAX_KEPT_BYTES = std::size_t{512} << 20;

struct SpillSession {
    std::optional<std::int64_t> id{};  // the session row, when it was stored
    std::string name{};
    std::optional<std::string> role{};
    std::string base_url{};
};

struct SpilledCall {
    std::int64_t seq = 0;
    db::NewApiCall row{};
};

using SpilledRow = std::variant<SpilledCall, db::NewTestOutcome>;

// Where a spill was written, or why it could not be.
struct SpillResult {
    std::optional<std::filesystem::path> path{};
    std::string error{};  // empty when written
};

// Writes `rows` of `session` to a new file beside `db_path` ("<db file>.spill-<time>-<pid>.jsonl",
// owner-only), or in the system's temporary directory when that write fails too (the disk
// beside the database may be the full one). Never throws.
SpillResult write_spill(const std::filesystem::path& db_path, const SpillSession& session,
                        const std::vector<SpilledRow>& rows);

// What loading the spill files beside a database stored.
struct LoadResult {
    std::int64_t files = 0;
    std::int64_t calls = 0;
    std::int64_t outcomes = 0;
    std::vector<std::string> errors{};  // one line per file that could not be loaded (it stays)
};

// Stores the rows of every spill file beside `db_path` through `conn`, each file as one unit:
// into its session when the database holds that session under the same name, else into a new
// session of that name; then removes the file. A file another process is loading is skipped.
LoadResult load_spills(db::Connection& conn, const std::filesystem::path& db_path);

}  // namespace vexlorin::spill
