#pragma once

#include "api/analyzer/blueprints/_blueprint_parts.hpp"
#include "api/recorder/db.hpp"
#include "core/json_fwd.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// What a conversion needs of a whole recorded session besides its target's own rows: the
// session's response contract and the outlines of the few calls that a walk over the session
// can pick. Kept between conversions in a cache file keyed by the database, the session and
// its last call, so that converting one API after another reads the session once.
namespace vexlorin::session_facts {

inline constexpr std::string_view SCHEMA = "session_facts/4";

// One recorded path as a conversion sees it: `marked` is `path` with the session's varying names
// marked (route_text::mark_name_segments), `remarked` is `marked` marked so again, and
// `path_template` and `module` are route_text::normalize_path_template and
// route_text::module_folder of `marked`.
struct PathForms {
    std::string path;
    std::string marked;
    std::string remarked;
    std::string path_template;
    std::string module;

    bool operator==(const PathForms&) const = default;
};

// The forms of each distinct path of `calls`, in first-appearance order, with `names` marked.
std::vector<PathForms> path_forms_of(std::span<const _blueprint_parts::CallOutline> calls,
                                     const std::vector<std::string>& names);

struct SessionFacts {
    std::int64_t call_count = 0;
    // The session's response contract, null for a session without calls; nullopt: not inferred.
    std::optional<Json> contract{};
    // Outlines (id, session_id, seq, method, path, status_code, actor) in recording order of:
    // every DELETE; each POST/PUT/PATCH answered below 400 recorded before every earlier call of
    // its method and path (by seq); the first call of each method and path, and its first call
    // by each of its first two actors.
    std::vector<_blueprint_parts::CallOutline> calls{};
    // Outlines of the first websocket upgrade of each method and path: no API, but named when
    // asked for.
    std::vector<_blueprint_parts::CallOutline> upgrades{};
    // route_text::varying_name_segments of the paths of `calls`; nullopt: not worked out.
    std::optional<std::vector<std::string>> varying_names{};
    // path_forms_of the paths of `calls` and `varying_names`; nullopt: not worked out.
    std::optional<std::vector<PathForms>> path_forms{};
    // What the login chain detected in the session says: {"seq": the login call's seq or null,
    // "step_paths": [...]}; nullopt: not detected yet (it reads the whole session, so only the
    // conversions that need it do, once).
    std::optional<Json> login{};
    // What the facts describe (database, session, its last call, the last call of the whole
    // database), null for facts of bare rows; whether they were read from the cache, and whether
    // the cache file should be written (made here, or found valid under a newer database).
    Json key = nullptr;
    bool is_cached = false;
    bool needs_save = false;
};

// The facts of the calls `calls` of one session, in recording order, with `contract`. The
// calls carry the methods they ask for (effective_method) and their request headers.
SessionFacts build_facts(std::span<const db::ApiCallRow> calls, std::optional<Json> contract);

// The method the whole call `call` asks for (request_semantics::effective_method): its method
// override header, or the `_method` field of a form body.
std::string effective_method(const db::ApiCallRow& call);
// Whether `call` (with its request headers) is a websocket upgrade.
bool is_upgrade(const db::ApiCallRow& call);

// Whether the cache is read only or also written.
enum class CacheWrites { on, off };

// Where facts are kept; an empty `dir` keeps none.
struct CacheOptions {
    std::filesystem::path dir{};
    CacheWrites writes = CacheWrites::on;
};

// The facts of session `session_id` of the database at `db_path` (open as `conn`), with the
// contract when `with_contract`: from the cache in `cache_dir` (empty: none) when it still
// describes the session, else read from the database. A missing, unreadable or stale cache
// file reads as not cached.
SessionFacts load_facts(db::Connection& conn, const std::filesystem::path& db_path, std::int64_t session_id,
                        bool with_contract, const std::filesystem::path& cache_dir);
// A cache file and the text it is to hold; an empty `file`: nothing to write.
struct StoredFacts {
    std::filesystem::path file{};
    std::string text{};
};
// What keeps `facts` in `cache.dir`: nothing when they are kept there as they are or writes are
// off.
StoredFacts stored_facts(const SessionFacts& facts, const CacheOptions& cache);
// Writes `stored`; a file that cannot be written is left as it was.
void save_facts(const StoredFacts& stored);

// The cache file of session `session_id` of the database at `db_path` in `dir`.
std::filesystem::path cache_file(const std::filesystem::path& dir, const std::filesystem::path& db_path,
                                 std::int64_t session_id);

}  // namespace vexlorin::session_facts
