// Times response contract inference over generated sessions of growing size, in memory and
// through a recordings database.
#include "api/analyzer/contract/envelope_guess.hpp"

#include "api/recorder/db.hpp"
#include "best_time.hpp"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace db = vexlorin::db;
using vexlorin::bench::best_ms;
namespace eg = vexlorin::envelope_guess;
using vexlorin::Json;

namespace {

// Makes the same row for the same i, so sizes and runs are comparable. Failures come in two
// independent kinds: every 17th call has status 500 and every 11th has code 1 in its body, both
// together at multiples of 187.
db::ApiCallRow make_call(int i) {
    db::ApiCallRow row;
    row.id = i;
    row.seq = i;
    row.method = i % 3 == 0 ? "POST" : "GET";
    row.path = "/api/items/" + std::to_string(i % 50);
    row.status_code = i % 17 == 0 ? 500 : 200;
    row.response_body = {{"code", i % 11 == 0 ? 1 : 0},
                         {"msg", "ok"},
                         {"data", {{"id", i}, {"name", "item " + std::to_string(i)}, {"tags", {"a", "b"}}}}};
    return row;
}

}  // namespace

int main() {
    // Each size doubles the one before, so a linear inference keeps its time per call steady while
    // the total doubles.
    for (int n : {10000, 20000, 40000, 80000}) {
        std::vector<db::ApiCallRow> calls;
        calls.reserve(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) calls.push_back(make_call(i));
        Json contract;
        const double ms = best_ms(5, [&] { contract = eg::infer_response_contract(calls); });
        // Milliseconds times 1000 over n gives microseconds per call: 20 ms for 10000 calls is 2
        // us. The contract is printed too, so a change of result between sizes shows.
        std::printf("infer_response_contract  %6d calls: %8.2f ms (%.3f us/call)  %s\n", n, ms,
                    ms * 1000.0 / n, contract.dump().c_str());
        const double suggest_ms = best_ms(5, [&] { (void)eg::suggest_assertion_fields(calls, "data"); });
        std::printf("suggest_assertion_fields %6d calls: %8.2f ms\n", n, suggest_ms);
    }

    const auto dir = std::filesystem::temp_directory_path() / "vexlorin_envelope_bench";
    // The directory name is fixed, so whatever an earlier run left there is removed first.
    std::filesystem::remove_all(dir);
    const auto db_path = dir / "recordings.db";
    std::int64_t session = 0;
    {
        db::Connection conn = db::get_connection(db_path);
        session = db::create_session(conn, "bench");
        for (int i = 0; i < 10000; ++i) {
            const db::ApiCallRow row = make_call(i);
            db::insert_api_call(conn, session, i,
                                {.method = row.method, .host = "app.example.com", .path = row.path,
                                 .status_code = row.status_code, .response_body = row.response_body,
                                 .commit = false});
        }
        // The inserts leave their transaction open, and the inference below is given only the
        // path, so the rows must be committed before this connection goes away.
        conn.commit();
    }
    // Reading the session from disk is part of this time, unlike in the loops above.
    const double db_ms = best_ms(3, [&] { (void)eg::infer_session_contract(db_path, session); });
    std::printf("infer_session_contract   10000 calls (read + infer): %8.2f ms\n", db_ms);
    std::filesystem::remove_all(dir);
    return 0;
}
