// A recording shaped like an admin app's browser session: a login chain, list/get/create/
// update/delete traffic over one resource per 60 calls with JSON bodies of a few KB, calls to
// third-party hosts, and a run-* session replaying the business calls with outcomes.
#include "admin_recording.hpp"

#include "api/recorder/db.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <string>

namespace vexlorin::bench {
namespace {

// Resources per recorded call: 3,000 calls cover 50 resources (250 APIs), 12,000 cover 200.
constexpr int CALLS_PER_RESOURCE = 60;
// Indexed by the action numbers of business_call, so the order must match its switch: 2 is
// "create" here and the POST to /create there. The names go into the test ids of the run session.
const char* const ACTIONS[] = {"page", "get", "create", "update", "delete"};

// One second per step from 09:00, with the hour kept between 9 and 20, so the clock starts over
// after 43,200 steps. For example, i = 3725 gives 10:02:05.137825, the fraction being 3725 * 37.
std::string iso_time(int i) {
    return fmt::format("2024-03-05T{:02}:{:02}:{:02}.{:06}", 9 + (i / 3600) % 12, (i / 60) % 60, i % 60,
                       (i * 37) % 1000000);
}

// One record of resource `resource`: about 1 KB of fields.
Json record(int resource, std::int64_t id) {
    // The fields are computed from the id, so the same resource and id give the same record in a
    // page, a get or an update. Id 100003 has status 1, sort 3 and deptId 101; such small values
    // recur across many records.
    Json rec = {{"id", id},
                {"name", fmt::format("res{}-item-{}", resource, id)},
                {"status", static_cast<int>(id % 3)},
                {"sort", static_cast<int>(id % 100)},
                {"remark", std::string(200, 'r')},
                {"createTime", 1709600000000LL + id},
                {"updateTime", 1709600500000LL + id},
                {"creator", "admin"},
                {"deptId", 100 + static_cast<int>(id % 7)}};
    // Ids that are 41 apart get the same twelve attribute values.
    for (int f = 0; f < 12; ++f) rec[fmt::format("attr{}", f)] = fmt::format("value-{}-{}", f, id % 41);
    return rec;
}

// Builds one call without storing it. `i` sets just the time and duration, while `item_id`,
// `resource` and `action` decide the content. The call carries commit = false, so whoever inserts
// it must commit the connection.
db::NewApiCall business_call(int i, std::int64_t item_id, int resource, int action, const std::string& token) {
    const std::string base = fmt::format("/admin-api/mod{}/res{}", resource % 8, resource);
    db::NewApiCall call{.host = "erp.example.com",
                        .status_code = 200,
                        .scheme = "https",
                        .request_headers = Json{{"Authorization", "Bearer " + token},
                                                {"tenant-id", "1"},
                                                {"Accept", "application/json, text/plain, */*"},
                                                {"User-Agent", "Mozilla/5.0 (X11; Linux x86_64) Chrome/120.0"}},
                        .response_headers = Json{{"Content-Type", "application/json"}},
                        .content_type = "application/json",
                        .duration_ms = 20 + i % 50,
                        .timestamp = iso_time(i),
                        .commit = false};
    Json envelope = {{"code", 0}, {"msg", ""}};
    // Each case sets the method, path and request, and puts its result under "data" in the
    // envelope, which is attached to the call after the switch.
    switch (action) {
        case 0: {
            call.method = "GET";
            call.path = base + "/page";
            call.query_params = Json{{"pageNo", "1"}, {"pageSize", "10"}, {"name", ""}};
            Json list = Json::array();
            // Ids run downwards from the item: 100010 lists 100010, 100009, 100008 and 100007, in
            // line with the fixed total of 4.
            for (int r = 0; r < 4; ++r) list.push_back(record(resource, item_id - r));
            envelope["data"] = {{"list", list}, {"total", 4}};
            break;
        }
        case 1:
            call.method = "GET";
            call.path = base + "/get";
            call.query_params = Json{{"id", std::to_string(item_id)}};
            envelope["data"] = record(resource, item_id);
            break;
        case 2: {
            call.method = "POST";
            call.path = base + "/create";
            call.request_content_type = "application/json";
            Json body = record(resource, item_id);
            // The new item's id is left out of the request and appears first in the response,
            // where "data" is the bare number, not an object.
            body.erase("id");
            call.request_body = body;
            envelope["data"] = item_id;
            break;
        }
        case 3:
            call.method = "PUT";
            call.path = base + "/update";
            call.request_content_type = "application/json";
            call.request_body = record(resource, item_id);
            envelope["data"] = true;
            break;
        default:
            call.method = "DELETE";
            call.path = base + "/delete";
            // Query parameters hold the id as text, whereas the bodies hold it as a number, so
            // matching the two means comparing across types.
            call.query_params = Json{{"id", std::to_string(item_id)}};
            envelope["data"] = true;
            break;
    }
    call.response_body = envelope;
    return call;
}

// Stores three calls whose values feed one another: the captcha's uuid "c-1" returns as
// captchaVerification in the login, and the login's accessToken is the bearer token of the third
// call and of the business calls. `seq` is raised before each insert and passed by reference, so a
// caller starting at 0 gets calls 1 to 3 and continues at 4.
void login_chain(db::Connection& conn, std::int64_t session, int& seq, const std::string& token) {
    db::NewApiCall captcha{.method = "GET", .host = "erp.example.com", .path = "/admin-api/system/captcha/get",
                           .status_code = 200, .scheme = "https",
                           .response_body = Json{{"code", 0}, {"data", {{"uuid", "c-1"}, {"img", std::string(2000, 'x')}}}},
                           .content_type = "application/json", .timestamp = iso_time(0), .commit = false};
    db::insert_api_call(conn, session, ++seq, captcha);
    db::NewApiCall login{.method = "POST", .host = "erp.example.com", .path = "/admin-api/system/auth/login",
                         .status_code = 200, .scheme = "https", .request_content_type = "application/json",
                         .request_headers = Json{{"tenant-id", "1"}, {"Content-Type", "application/json"}},
                         .request_body = Json{{"username", "admin"}, {"password", "admin123"}, {"captchaVerification", "c-1"}},
                         .response_body = Json{{"code", 0}, {"data", {{"userId", 1}, {"accessToken", token},
                                                                     {"refreshToken", "refresh-0123456789"}, {"expiresTime", 1709700000000LL}}}},
                         .content_type = "application/json", .timestamp = iso_time(1), .commit = false};
    db::insert_api_call(conn, session, ++seq, login);
    db::NewApiCall info{.method = "GET", .host = "erp.example.com", .path = "/admin-api/system/auth/get-permission-info",
                        .status_code = 200, .scheme = "https",
                        .request_headers = Json{{"Authorization", "Bearer " + token}, {"tenant-id", "1"}},
                        .response_body = Json{{"code", 0}, {"data", {{"user", {{"id", 1}, {"nickname", "admin"}}}, {"roles", {"super_admin"}}}}},
                        .content_type = "application/json", .timestamp = iso_time(2), .commit = false};
    db::insert_api_call(conn, session, ++seq, info);
}

// Background traffic with status 204, no response body and an empty content type. The host rotates
// with i, so i = 19, 39 and 59 reach three different hosts.
db::NewApiCall third_party(int i) {
    const char* hosts[] = {"www.google-analytics.com", "cdn.jsdelivr.net", "sentry.io"};
    return {.method = i % 2 == 0 ? "POST" : "GET", .host = hosts[i % 3], .path = fmt::format("/collect/{}", i % 5),
            .status_code = 204, .scheme = "https", .query_params = Json{{"v", "1"}, {"tid", "UA-1"}},
            .content_type = "", .timestamp = iso_time(i), .commit = false};
}

}  // namespace

AdminRecording write_admin_recording(const std::filesystem::path& db_path, int calls) {
    // At least one resource, since the count is the divisor of a modulo below; fewer than 60 calls
    // would otherwise give zero.
    const int resources = std::max(1, calls / CALLS_PER_RESOURCE);
    // Removed before the database is opened, so the sessions of an earlier recording don't mix
    // with the new ones.
    std::filesystem::remove(db_path);
    db::Connection conn = db::get_connection(db_path);
    const std::string token = "eyJhbGciOiJIUzI1NiJ9.admin-token-0123456789";
    const std::int64_t baseline = db::create_session(conn, "admin-baseline", "https://erp.example.com");
    int seq = 0;
    login_chain(conn, baseline, seq, token);
    std::vector<std::int64_t> first_of_api;
    std::set<int> seen;
    // The three login calls count towards `calls`, so the loop adds calls - 3 more. `i` starts at
    // 0 independently of `seq` and drives the pattern of actions.
    for (int i = 0; seq < calls; ++i) {
        // Step 19 of each 20 has i % 5 == 4, so the third-party call takes the place of that
        // round's delete: rounds 3, 7, 11 and so on have none.
        if (i % 20 == 19) {
            db::insert_api_call(conn, baseline, ++seq, third_party(i));
            continue;
        }
        // Five steps in a row form a round on one resource and one item. With 50 resources, i =
        // 250 to 254 is round 50: resource 0 again, now with item 100050.
        const int resource = (i / 5) % resources;
        const std::int64_t id =
            db::insert_api_call(conn, baseline, ++seq, business_call(i, 100000 + i / 5, resource, i % 5, token));
        // The key is unique per API because the action stays below 5: resource 2 with action 3 is
        // 13. A repeated key is not inserted, so just the first call's id is kept, in order of
        // appearance.
        if (seen.insert(resource * 5 + i % 5).second) first_of_api.push_back(id);
    }
    conn.commit();

    // The run session: one pass over every business API, each call a test with its outcomes.
    const std::int64_t run = db::create_session(conn, "run-20240305-120000", "https://erp.example.com");
    int run_seq = 0;
    for (int resource = 0; resource < resources; ++resource) {
        for (int action = 0; action < 5; ++action) {
            // `run_seq` is read here before the insert raises it, so the first item is 200000.
            // Unlike the baseline rounds, each call has its own item id, so a create and the get
            // after it name different items.
            db::NewApiCall call = business_call(run_seq, 200000 + run_seq, resource, action, token);
            const std::string test_id = fmt::format("tests/test_res{}.py::test_{}", resource, ACTIONS[action]);
            call.test_id = test_id;
            // Spreads failures over resources and actions: resource 0 fails on page, resource 16
            // on get, resource 13 on delete. The status alone changes; the body keeps code 0.
            if ((resource + action) % 17 == 0) call.status_code = 500;
            db::insert_api_call(conn, run, ++run_seq, call);
            const bool failed = (resource + action) % 17 == 0;
            // Each test stores three outcomes, one per phase. A failing test fails in "call"
            // alone, while its setup and teardown pass, so a reader has to combine the rows to get
            // the result of the test.
            for (const char* phase : {"setup", "call", "teardown"}) {
                const bool fails_here = failed && std::string(phase) == "call";
                db::insert_test_outcome(conn, run, {.test_id = test_id, .outcome = fails_here ? "failed" : "passed",
                                                    .when_phase = phase, .duration_ms = 5,
                                                    .longrepr = fails_here ? std::optional<std::string>("AssertionError: 500 != 200")
                                                                           : std::nullopt,
                                                    .timestamp = iso_time(run_seq), .commit = false});
            }
        }
    }
    conn.commit();
    // The targets are ids of baseline calls; those of the run session are not among them.
    return {.baseline = baseline, .run = run, .targets = first_of_api};
}

}  // namespace vexlorin::bench
