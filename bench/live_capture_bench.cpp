// Times the in-process recorder's native side: 10,000 captured exchanges through
// LiveCaptureRecorder::record with the default batch size, then the closing commit.
// Usage: live_capture_bench [directory]  (default: a fresh directory under the temp directory)
// The Python side (hook, header coercion) is timed by bench/live_capture_bench.py.
#include "api/recorder/live_capture.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>

namespace {

using namespace vexlorin;
using Clock = std::chrono::steady_clock;

constexpr int CAPTURES = 10000;

_normalize::CapturedExchange exchange(int i) {
    return {
        .method = i % 4 == 0 ? "POST" : "GET",
        .url = fmt::format("https://api.example.com/api/v1/orders/{}?page={}&size=20", i, i % 7),
        .request_headers = {{"User-Agent", "python-requests/2.28.1"}, {"Accept-Encoding", "gzip, deflate"},
                            {"Accept", "*/*"}, {"Connection", "keep-alive"},
                            {"Authorization", "Bearer eyJhbGciOiJIUzI1NiJ9.e30.abc"},
                            {"Content-Type", "application/json"}},
        .request_text = i % 4 == 0 ? std::optional<std::string>(R"({"item": 1, "qty": 2})") : std::nullopt,
        .status_code = 200,
        .response_headers = {{"Content-Type", "application/json; charset=utf-8"}, {"Content-Length", "180"},
                             {"Date", "Tue, 05 Mar 2024 06:07:08 GMT"}, {"Server", "nginx"},
                             {"X-Request-Id", fmt::format("req-{}", i)}},
        .response_text = fmt::format(R"({{"code": 0, "message": "ok", "data": {{"id": {}, "status": "PAID", )"
                                     R"("items": [{{"sku": "A-1", "qty": 2}}, {{"sku": "B-2", "qty": 1}}]}}}})",
                                     i),
        .duration_ms = 12,
        .test_id = "tests/test_orders.py::test_list",
        .actor = "admin",
    };
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path dir =
        argc > 1 ? std::filesystem::path(argv[1])
                 : std::filesystem::temp_directory_path() / fmt::format("live_capture_bench-{}", ::getpid());
    std::filesystem::create_directories(dir);
    const auto db_path = dir / "recordings.db";
    std::filesystem::remove(db_path);

    std::vector<_normalize::CapturedExchange> exchanges;
    for (int i = 0; i < CAPTURES; ++i) exchanges.push_back(exchange(i));

    live_capture::LiveCaptureRecorder recorder({.db_path = db_path, .session_name = "run-bench"}, {});
    recorder.start();
    const auto start = Clock::now();
    const std::clock_t cpu_start = std::clock();
    for (const auto& item : exchanges) {
        if (auto target = recorder.capture_target(item.url, item.method)) recorder.record(*target, item);
    }
    recorder.close();
    const double total = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
    fmt::print("{} captures (batch 20): {:.3f} s wall ({:.1f} us each), {:.3f} s cpu ({:.1f} us each), "
               "failures {}\n",
               CAPTURES, total, total * 1e6 / CAPTURES, cpu, cpu * 1e6 / CAPTURES, recorder.failure_count());
    std::filesystem::remove_all(dir);
    return recorder.failure_count() == 0 ? 0 : 1;
}
