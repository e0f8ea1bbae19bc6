// Times login chain detection over generated recordings of growing size: one session whose
// login comes early and has no CSRF step (the CSRF search walks every later call), and one
// without any login (every call gets both login tests, then the diagnostics walk them again).
#include "api/analyzer/signon/signon_probe.hpp"

#include "api/recorder/db.hpp"
#include "best_time.hpp"
#include "core/json_text.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace db = vexlorin::db;
using vexlorin::bench::best_ms;
namespace sp = vexlorin::signon_probe;
using vexlorin::Json;

namespace {

db::NewApiCall business_call(int i) {
    const bool is_post = i % 4 == 0;
    const bool is_form = i % 8 == 0;
    db::NewApiCall call{.method = is_post ? "POST" : "GET",
                        .host = i % 25 == 0 ? "www.google-analytics.com" : "app.example.com",
                        .path = fmt::format("/api/orders/{}/items", i % 97),
                        .status_code = i % 31 == 0 ? 500 : 200,
                        .scheme = "https"};
    call.request_headers = {{"Accept", "application/json"},
                            {"Accept-Language", "zh-CN,zh;q=0.9"},
                            {"User-Agent", "Mozilla/5.0 (X11; Linux x86_64) Chrome/120.0"},
                            {"X-Tenant-Id", "t1"},
                            {"X-Request-Id", fmt::format("req-{:08x}-{:04d}", i * 2654435761u, i % 9973)},
                            {"Referer", "https://app.example.com/orders?page=" + std::to_string(i % 7)},
                            {"Cookie", "sid=abcdef"},
                            {"X-CSRF-Token", "abc123"}};
    if (is_post) {
        call.request_content_type = is_form ? "application/x-www-form-urlencoded" : "application/json";
        call.request_body = {{"title", fmt::format("order {}", i)}, {"qty", i % 5}, {"note", "rush"},
                             {"customer", {{"name", "n"}, {"phone", "1"}}}};
    }
    call.response_body = {{"code", 0}, {"msg", "ok"}, {"data", {{"id", i}, {"status", "open"}}}};
    if (i % 50 == 0) call.response_body_text = std::string(2000, 'x') + "<div><input type=\"text\" name=\"q\"></div>";
    call.commit = false;
    return call;
}

std::int64_t make_session(db::Connection& conn, int calls, bool with_login) {
    const std::int64_t session = db::create_session(conn, "bench", "https://app.example.com");
    for (int i = 1; i <= calls; ++i) {
        if (with_login && i == 5) {
            db::insert_api_call(conn, session, i,
                                {.method = "POST",
                                 .host = "app.example.com",
                                 .path = "/api/auth/login",
                                 .status_code = 200,
                                 .scheme = "https",
                                 .request_content_type = "application/json",
                                 .request_headers = {{"Origin", "https://app.example.com"}},
                                 .request_body = {{"username", "alice"}, {"password", "pw"}},
                                 .response_body = {{"code", 0}, {"data", {{"accessToken", "t"}}}},
                                 .commit = false});
            continue;
        }
        db::insert_api_call(conn, session, i, business_call(i));
    }
    conn.commit();
    return session;
}

}  // namespace

int main() {
    const auto dir = std::filesystem::temp_directory_path() / "vexlorin_signon_bench";
    std::filesystem::remove_all(dir);
    const auto db_path = dir / "recordings.db";
    for (const bool with_login : {true, false}) {
        for (const int n : {2500, 5000, 10000, 20000, 40000}) {
            std::int64_t session = 0;
            {
                db::Connection conn = db::get_connection(db_path);
                session = make_session(conn, n, with_login);
            }
            const double read_ms = best_ms(3, [&] {
                db::Connection conn = db::get_existing_connection(db_path);
                (void)db::get_api_calls(conn, session);
            });
            Json chain;
            const double total_ms = best_ms(3, [&] { chain = sp::detect_login_chain(db_path, session); });
            std::printf("%-10s %6d calls: detect %8.1f ms (read %7.1f, analysis %7.1f = %.2f us/call)  mode=%s\n",
                        with_login ? "login" : "no login", n, total_ms, read_ms, total_ms - read_ms,
                        (total_ms - read_ms) * 1000.0 / n, chain["mode"].get<std::string>().c_str());
        }
    }
    std::filesystem::remove_all(dir);
    return 0;
}
