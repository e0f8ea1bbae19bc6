// Times the recordings database: batched call inserts and reading one session back.
// Usage: db_bench [directory]  (default: a fresh directory under the system temp directory)
#include "api/recorder/db.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace vexlorin;
using Clock = std::chrono::steady_clock;

constexpr int TOTAL_CALLS = 100000;
constexpr int BATCH = 100;  // the in-process recorder commits per batch like this
constexpr int SESSION_CALLS = 10000;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A small JSON API call: short path, one header, a small envelope.
db::NewApiCall small_call(int i) {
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
    auto pages = conn.query_one("PRAGMA page_count")->integer("page_count").value_or(0);
    auto page_size = conn.query_one("PRAGMA page_size")->integer("page_size").value_or(0);
    double stored = static_cast<double>(pages * page_size) / TOTAL_CALLS;
    fmt::print("{}: ~{:.0f} bytes of file per call\n", name, stored);
    fmt::print("  insert {} calls, commit per {}: {:.3f} s\n", TOTAL_CALLS, BATCH, insert_s);

    std::int64_t small = db::create_session(conn, "run-bench-10k");
    for (int i = 0; i < SESSION_CALLS; ++i) {
        db::insert_api_call(conn, small, i + 1, prepared[static_cast<std::size_t>(i) % prepared.size()]);
    }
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

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    fs::path dir = argc > 1 ? fs::path(argv[1])
                            : fs::temp_directory_path() / fmt::format("db-bench-{}", ::getpid());
    fs::create_directories(dir);
    run_profile(dir, "small", small_call);
    run_profile(dir, "typical", typical_call);
    if (argc <= 1) fs::remove_all(dir);
    return 0;
}
