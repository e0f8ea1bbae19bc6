// Times the conversion of every business API of a generated 10,000-call recording: one
// convert_and_save per API, as `vxl api analyze convert --call-id` runs it; one conversion and
// one dependency detection (with and without storing the links, as `vxl api analyze deps`
// does) against reading the same rows with a plain SQLite query.
#include "api/analyzer/blueprints/blueprint_writer.hpp"

#include "api/analyzer/links/linkage_finder.hpp"
#include "api/recorder/db.hpp"
#include "best_time.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace db = vexlorin::db;
namespace bw = vexlorin::blueprint_writer;
using vexlorin::Json;

namespace {

constexpr int CALLS = 10000;
constexpr int RESOURCES = 40;  // x5 actions: 200 APIs
const char* const ACTIONS[] = {"create", "get", "page", "update", "delete"};

struct Recording {
    std::int64_t session = 0;
    std::vector<std::int64_t> targets;  // the first call of each API
};

// CRUD rounds over RESOURCES resources of an admin API; each created id flows into the get,
// update and delete calls of its round, and a link says so.
Recording make_recording(const std::filesystem::path& db_path) {
    db::Connection conn = db::get_connection(db_path);
    Recording rec;
    rec.session = db::create_session(conn, "bench", "https://erp.example.com");
    std::map<std::pair<int, int>, std::int64_t> first_of_api;
    std::int64_t created_call = 0;
    std::vector<db::SessionParamLink> links;
    for (int i = 0; i < CALLS; ++i) {
        const int resource = (i / 5) % RESOURCES;
        const int action = i % 5;
        const std::int64_t item_id = 100000 + i / 5;
        const std::string base = "/admin-api/mod" + std::to_string(resource % 8) + "/res-" + std::to_string(resource);
        db::NewApiCall call{.method = action == 0 || action == 3 ? "POST" : (action == 4 ? "DELETE" : "GET"),
                            .host = "erp.example.com",
                            .path = base + "/" + ACTIONS[action],
                            .status_code = 200,
                            .scheme = "https",
                            .request_headers = Json{{"tenant-id", "1"}, {"Accept", "application/json"}},
                            .commit = false};
        if (action == 0 || action == 3) {
            call.request_body = Json{{"name", "item " + std::to_string(i)}, {"sort", i % 100}, {"status", 0}};
            if (action == 3) call.request_body["id"] = item_id;
            call.response_body = Json{{"code", 0}, {"msg", ""}, {"data", action == 0 ? Json(item_id) : Json(true)}};
        } else if (action == 2) {
            call.query_params = Json{{"pageNo", "1"}, {"pageSize", "10"}};
            call.response_body = Json{{"code", 0}, {"data", {{"list", Json::array({{{"id", item_id}}})}, {"total", 1}}}};
        } else {
            call.query_params = Json{{"id", std::to_string(item_id)}};
            call.response_body = Json{{"code", 0}, {"data", {{"id", item_id}, {"name", "item"}}}};
        }
        const std::int64_t id = db::insert_api_call(conn, rec.session, i + 1, call);
        if (action == 0) created_call = id;
        if (action == 1 || action == 4) {
            links.push_back({.target_call_id = id,
                             .source_call_id = created_call,
                             .link = {.target_location = "query_param", .target_field = "id",
                                      .source_field = "data", .matched_value = item_id, .confidence = 0.9}});
        }
        if (first_of_api.emplace(std::pair{resource, action}, id).second) rec.targets.push_back(id);
    }
    conn.commit();
    db::replace_param_links(conn, rec.session, links);
    return rec;
}

// Every column of the session's calls and links through the bare C interface, text copied out:
// the floor any reader of the same rows pays.
std::size_t plain_read(const std::filesystem::path& db_path, std::int64_t session) {
    sqlite3* raw = nullptr;
    sqlite3_open_v2(db_path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    std::size_t bytes = 0;
    for (const char* sql : {"SELECT * FROM api_calls WHERE session_id = ? ORDER BY seq",
                            "SELECT * FROM param_links WHERE session_id = ?"}) {
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(raw, sql, -1, &stmt, nullptr);
        sqlite3_bind_int64(stmt, 1, session);
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
                const auto* text = sqlite3_column_text(stmt, c);
                if (text != nullptr) bytes += std::string(reinterpret_cast<const char*>(text)).size();
            }
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(raw);
    return bytes;
}

}  // namespace

int main() {
    const auto dir = std::filesystem::temp_directory_path() / "vexlorin_blueprint_writer_bench";
    std::filesystem::remove_all(dir);
    const auto db_path = dir / "recordings.db";
    const Recording rec = make_recording(db_path);

    // The measures take turns, round by round, and each keeps its fastest run: on a shared
    // machine the load then weighs on all of them alike.
    std::size_t bytes = 0;
    enum Measure { plain, rows, one, deps, stored_deps, first_deps, MEASURES };
    const std::function<void()> runs[MEASURES] = {
        [&] { bytes = plain_read(db_path, rec.session); },
        [&] {
            db::Connection conn = db::get_existing_connection(db_path);
            (void)db::get_api_calls(conn, rec.session);
            (void)db::get_param_links(conn, rec.session);
        },
        [&] {
            (void)bw::convert_and_save({.db_path = db_path, .session_id = rec.session,
                                        .target_call_id = rec.targets[7], .output_dir = dir / "one"});
        },
        [&] {
            (void)vexlorin::linkage_finder::find_links([&] {
                db::Connection conn = db::get_existing_connection(db_path);
                return vexlorin::linkage_finder::read_detection_calls(conn, rec.session);
            }());
        },
        // What `analyze deps` runs: read, detect, and replace the stored links (the same ones again).
        [&] { (void)vexlorin::linkage_finder::detect_dependencies(db_path, rec.session); },
        // The same over a session whose links are not stored yet: every link is written.
        [&] { (void)vexlorin::linkage_finder::detect_dependencies(db_path, rec.session); },
    };
    const auto clear_links = [&] {
        db::Connection conn = db::get_connection(db_path);
        db::clear_param_links(conn, rec.session);
    };
    double best[MEASURES];
    std::fill(std::begin(best), std::end(best), 1e300);
    for (int round = 0; round < 7; ++round) {
        for (int m = 0; m < MEASURES; ++m) {
            if (m == first_deps) clear_links();
            best[m] = std::min(best[m], vexlorin::bench::best_ms(1, runs[m]));
        }
    }
    const double read_ms = best[plain], rows_ms = best[rows], one_ms = best[one], deps_ms = best[deps],
                 stored_deps_ms = best[stored_deps], first_deps_ms = best[first_deps];
    std::printf("plain SQLite read of the session: %.1f ms (%zu bytes)\n", read_ms, bytes);
    std::printf("the same rows through db: %.1f ms (%.1fx the read)\n", rows_ms, rows_ms / read_ms);
    std::printf("one conversion: %.1f ms (%.1fx the read)\n", one_ms, one_ms / read_ms);
    std::printf("dependency detection: %.1f ms (%.1fx the read)\n", deps_ms, deps_ms / read_ms);
    std::printf("dependency detection with the links stored, unchanged: %.1f ms (%.1fx the read)\n",
                stored_deps_ms, stored_deps_ms / read_ms);
    std::printf("dependency detection with the links stored, none before: %.1f ms (%.1fx the read)\n",
                first_deps_ms, first_deps_ms / read_ms);

    if (std::getenv("BENCH_QUICK") != nullptr) return 0;
    const double ms = vexlorin::bench::best_ms(1, [&] {
        for (std::int64_t target : rec.targets) {
            (void)bw::convert_and_save({.db_path = db_path, .session_id = rec.session, .target_call_id = target,
                                        .output_dir = dir / "out"});
        }
    });
    std::printf("convert_and_save: %zu APIs of a %d-call recording in %.0f ms (%.1f ms per API)\n",
                rec.targets.size(), CALLS, ms, ms / static_cast<double>(rec.targets.size()));
    std::filesystem::remove_all(dir);
    return 0;
}
