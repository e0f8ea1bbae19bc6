// Times dependency detection over generated recordings of 1,000, 10,000 and 50,000 calls.
// Usage: linkage_finder_bench [directory]  (default: a fresh directory under the system temp directory)
#include "api/analyzer/links/linkage_finder.hpp"
#include "api/recorder/db.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace vexlorin;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string iso_time(int i) {
    return fmt::format("2024-03-05T{:02}:{:02}:{:02}.{:06}", (i / 3600) % 24, (i / 60) % 60, i % 60, (i * 37) % 1000000);
}

// A session shaped like a browser recording: creates whose ids later calls use in paths,
// queries and bodies, list pages with several records, and a few values found everywhere.
db::NewApiCall generated_call(int i) {
    const int kind = i % 5;
    const int order = 100000 + i / 5;  // one order per group of five calls
    db::NewApiCall call{.host = "shop.example.com", .status_code = 200, .timestamp = iso_time(i), .commit = false};
    Json envelope = {{"code", 0}, {"msg", "ok"}, {"tenant", "tenant-main"}};
    switch (kind) {
        case 0:
            call.method = "POST";
            call.path = "/admin-api/trade/order/create";
            call.request_body = {{"title", fmt::format("order {}", i)}, {"dictType", "trade_type"},
                                 {"customer", {{"name", fmt::format("c{}", i % 97)}, {"level", 3}}}};
            envelope["data"] = {{"id", order}, {"no", fmt::format("SO-{}", order)}};
            break;
        case 1:
            call.method = "GET";
            call.path = fmt::format("/admin-api/trade/order/{}", order);
            envelope["data"] = {{"id", order}, {"no", fmt::format("SO-{}", order)}, {"status", 2},
                                {"createTime", 1709600000000LL + i}, {"dictType", "trade_type"}};
            break;
        case 2: {
            call.method = "GET";
            call.path = "/admin-api/trade/order/page";
            call.query_params = {{"pageNo", "1"}, {"pageSize", "20"}, {"orderId", std::to_string(order)},
                                 {"tenant", "tenant-main"}};
            Json records = Json::array();
            for (int r = 0; r < 8; ++r) {
                records.push_back({{"id", order - r}, {"no", fmt::format("SO-{}", order - r)}, {"status", r % 4},
                                   {"amount", 1000 + (order - r) % 5000}});
            }
            envelope["data"] = {{"list", records}, {"total", 8}};
            break;
        }
        case 3:
            call.method = "PUT";
            call.path = "/admin-api/trade/order/update";
            call.request_body = {{"id", order}, {"no", fmt::format("SO-{}", order)}, {"remark", "changed"},
                                 {"items", {{{"skuId", 5000 + i % 300}, {"qty", 2}}}}};
            envelope["data"] = true;
            break;
        default:
            call.method = "DELETE";
            call.path = fmt::format("/admin-api/trade/order/delete/{}", order);
            call.query_params = {{"id", std::to_string(order)}};
            envelope["data"] = true;
            break;
    }
    call.response_body = envelope;
    return call;
}

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    const fs::path dir = argc > 1 ? fs::path(argv[1])
                                  : fs::temp_directory_path() / fmt::format("linkage_finder_bench_{}", ::getpid());
    fs::create_directories(dir);
    const fs::path db_path = dir / "recordings.db";
    fs::remove(db_path);

    fmt::print("{:>8} {:>12} {:>12} {:>10}\n", "calls", "build (s)", "detect (s)", "links");
    for (int calls : {1000, 10000, 50000}) {
        const auto built = Clock::now();
        std::int64_t session = 0;
        {
            db::Connection conn = db::init_db(db_path);
            session = db::create_session(conn, fmt::format("bench-{}", calls), "http://shop.example.com");
            for (int i = 0; i < calls; ++i) db::insert_api_call(conn, session, i + 1, generated_call(i));
            conn.commit();
        }
        const double build_seconds = seconds_since(built);

        std::istringstream in;
        std::ostringstream out, err;
        const auto started = Clock::now();
        const auto links = linkage_finder::detect_dependencies(db_path, session, {}, {in, out, err});
        fmt::print("{:>8} {:>12.3f} {:>12.3f} {:>10}\n", calls, build_seconds, seconds_since(started), links.size());
    }
    fs::remove_all(dir);
    return 0;
}
