// Times the run report of a 10,000-call / 2,000-test run session against reading the same rows
// through db alone, and prints the page size.
// Usage: run_page_bench [directory]  (default: a fresh directory under the system temp directory)
#include "api/analyzer/run_report/run_page.hpp"
#include "best_time.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <filesystem>

namespace {

using namespace vexlorin;

constexpr int TESTS = 2000;
constexpr int CALLS_PER_TEST = 5;
constexpr int RUNS = 5;

// A typical recorded call: query, headers with a credential, JSON bodies with their texts.
db::NewApiCall typical_call(int test, int i) {
    const bool is_post = i % 3 == 0;
    const Json request = {{"name", "订单"}, {"count", i}, {"tags", {"a", "b"}}, {"password", "p"}};
    const Json response = {{"code", 0},
                           {"message", "ok"},
                           {"data", {{"id", i}, {"token", "t"}, {"items", Json::array({1, 2, 3, 4, 5})}}}};
    return {
        .method = is_post ? "POST" : "GET",
        .host = "api.example.com",
        .path = fmt::format("/api/v1/orders/{}", i),
        .status_code = i % 17 == 0 ? 404 : 200,
        .query_params = Json{{"page", std::to_string(i % 10)}, {"size", "20"}},
        .request_content_type = is_post ? std::optional<std::string>("application/json") : std::nullopt,
        .request_headers = Json{{"Authorization", "Bearer abc.def.ghi"},
                                {"Accept", "application/json"},
                                {"X-Trace", fmt::format("t-{}", i)}},
        .request_body = is_post ? request : Json(nullptr),
        .request_body_text = is_post ? std::optional<std::string>(json_text::dumps_line(request)) : std::nullopt,
        .response_body = response,
        .response_body_text = json_text::dumps_line(response),
        .response_headers = Json{{"Content-Type", "application/json"}, {"Set-Cookie", "sid=1"}},
        .content_type = "application/json",
        .duration_ms = i % 250,
        .test_id = fmt::format("tests/test_module_{}.py::test_case_{}", test % 40, test),
        .commit = false,
    };
}

std::filesystem::path make_db(const std::filesystem::path& dir, std::int64_t& session) {
    const std::filesystem::path path = dir / "recordings.db";
    db::Connection conn = db::init_db(path);
    session = db::create_session(conn, "run-bench", "https://api.example.com");
    std::int64_t seq = 0;
    for (int t = 0; t < TESTS; ++t) {
        for (int c = 0; c < CALLS_PER_TEST; ++c) db::insert_api_call(conn, session, ++seq, typical_call(t, t * 10 + c));
        const std::string test_id = fmt::format("tests/test_module_{}.py::test_case_{}", t % 40, t);
        for (const char* phase : {"setup", "call", "teardown"}) {
            const bool fails = t % 25 == 0 && std::string_view(phase) == "call";
            db::insert_test_outcome(conn, session,
                                    {.test_id = test_id, .outcome = fails ? "failed" : "passed", .when_phase = phase,
                                     .duration_ms = 3,
                                     .longrepr = fails ? std::optional<std::string>("E   assert 404 == 200") : std::nullopt,
                                     .commit = false});
        }
    }
    conn.commit();
    return path;
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path dir = argc > 1 ? std::filesystem::path(argv[1])
                                               : std::filesystem::temp_directory_path() /
                                                     fmt::format("run_page_bench-{}", ::getpid());
    std::filesystem::create_directories(dir);
    std::int64_t session = 0;
    const std::filesystem::path path = make_db(dir, session);

    std::size_t rows = 0;
    const double read_ms = bench::best_ms(RUNS, [&] {
        db::Connection conn = db::get_existing_connection(path);
        rows = db::get_session(conn, session) ? 1 : 0;
        rows += db::get_test_outcomes(conn, session).size();
        rows += db::get_api_calls(conn, session).size();
    });
    const std::filesystem::path page = dir / "report.html";
    const double report_ms = bench::best_ms(RUNS, [&] { run_page::generate_report(path, session, {.output_path = page}); });
    const double size_mb = static_cast<double>(std::filesystem::file_size(page)) / (1024.0 * 1024.0);

    fmt::print("run session: {} tests, {} calls ({} rows read)\n", TESTS, TESTS * CALLS_PER_TEST, rows);
    fmt::print("  read through db alone:   {:8.1f} ms\n", read_ms);
    fmt::print("  generate_report:         {:8.1f} ms  ({:.2f}x the read)\n", report_ms, report_ms / read_ms);
    fmt::print("  page size:               {:8.2f} MiB\n", size_mb);
    return 0;
}
