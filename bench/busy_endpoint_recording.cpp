// Writes a recording whose calls all reach one endpoint, each with a large response body: a
// baseline session and a run-* session of CALLS calls each, of mixed outcomes and query shapes.
// Usage: busy_endpoint_recording DB_PATH [CALLS] [BODY_KB]  (default 300 calls of about 1024 KB).
// Prints the baseline and run session ids on one line. bench/diff_memory.sh measures the
// comparison's peak memory over it.
#include "api/recorder/db.hpp"
#include "core/json_text.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace {

using vexlorin::Json;
namespace db = vexlorin::db;

// About `kb` KB of JSON: a page of order rows.
Json big_body(int call, int kb, bool failed) {
    Json rows = Json::array();
    for (int row = 0; static_cast<int>(rows.size()) * 100 < kb * 1024; ++row) {
        rows.push_back({{"id", call * 100000 + row},
                        {"no", fmt::format("SO-{:08d}-{:04d}", call, row)},
                        {"customer", fmt::format("客户{} 有限公司", row % 97)},
                        {"amount", row * 1.25},
                        {"status", row % 3}});
    }
    return {{"code", failed ? 1001 : 0}, {"msg", failed ? "参数错误" : ""}, {"data", {{"list", std::move(rows)}}}};
}

void add_session_calls(db::Connection& conn, std::int64_t session, int calls, int kb, int salt) {
    constexpr std::array<std::string_view, 3> QUERIES = {
        R"({"pageNo": "1", "pageSize": "500"})", R"({"id": "7"})", R"({"pageSize": "500", "pageNo": "2", "status": "1"})"};
    constexpr std::array<std::int64_t, 6> STATUSES = {200, 200, 200, 500, 200, 404};
    for (int i = 0; i < calls; ++i) {
        const std::size_t pick = static_cast<std::size_t>(i * 7 + salt);
        db::insert_api_call(conn, session, i + 1,
                            {.method = "GET", .host = "erp.example.com", .path = fmt::format("/admin-api/orders/{}", 1000 + i),
                             .status_code = STATUSES[pick % STATUSES.size()],
                             .query_params = vexlorin::json_text::loads(QUERIES[pick % QUERIES.size()]),
                             .request_headers = {{"tenant-id", "1"}, {"Accept", "application/json"}},
                             .response_body = big_body(i, kb, pick % 5 == 1), .content_type = "application/json",
                             .commit = false});
        if (i % 20 == 19) conn.commit();
    }
    conn.commit();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: busy_endpoint_recording DB_PATH [CALLS] [BODY_KB]\n");
        return 2;
    }
    const int calls = argc > 2 ? std::atoi(argv[2]) : 300;
    const int kb = argc > 3 ? std::atoi(argv[3]) : 1024;
    std::filesystem::remove(argv[1]);
    db::Connection conn = db::get_connection(argv[1]);
    const std::int64_t baseline = db::create_session(conn, "busy-baseline", "https://erp.example.com");
    add_session_calls(conn, baseline, calls, kb, 0);
    const std::int64_t run = db::create_session(conn, "run-busy", "https://erp.example.com");
    add_session_calls(conn, run, calls, kb, 3);
    std::printf("%lld %lld\n", static_cast<long long>(baseline), static_cast<long long>(run));
    return 0;
}
