/*
 * Checks how the response contract of an API is guessed from recorded calls: how success is told,
 * where the data sits and where a token is found. Bodies of 2xx calls that are mappings are
 * counted, a business code or an envelope key has to reach a share of them, and the token is then
 * looked up relative to the chosen data key. Further tests read bodies under a finished contract,
 * suggest fields to assert on, and run the guess on sessions stored in a database. There the guess
 * may start from whole calls, from outlines or from a session id, and all three have to agree.
 */
#include "api/analyzer/contract/envelope_guess.hpp"

#include "api/recorder/db.hpp"
#include "core/json_text.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace eg = vexlorin::envelope_guess;
namespace db = vexlorin::db;
using vexlorin::Json;
using vexlorin::testing::TempDir;

namespace {

// The host is left at the row's default, so calls built here belong to no particular host until a
// test sets one. Method and path have defaults because they matter only where calls are grouped by
// endpoint.
db::ApiCallRow call(std::int64_t status, Json body, std::string method = "GET",
                    std::string path = "/api/x") {
    db::ApiCallRow row;
    row.status_code = status;
    row.response_body = std::move(body);
    row.method = std::move(method);
    row.path = std::move(path);
    return row;
}

// `count` 200 calls with `body`.
std::vector<db::ApiCallRow> repeat(int count, const Json& body, std::int64_t status = 200) {
    // The copies share method and path and therefore count as several answers of one endpoint.
    return std::vector<db::ApiCallRow>(static_cast<std::size_t>(count), call(status, body));
}

// Keeps the order of the calls, which the cases depend on: ties between data keys and the choice
// of the token go by the earlier body.
std::vector<db::ApiCallRow> concat(std::vector<db::ApiCallRow> a, const std::vector<db::ApiCallRow>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The result when neither a code nor an envelope key reaches the share. The token path still names
// data.accessToken, the fallback when no token is found, although the data path is empty.
const Json HTTP_DEFAULT = Json::parse(
    R"({"success": {"type": "http_status", "success_value": 200}, "data_path": "",
        "token_path": "data.accessToken"})");

// No business code, every answer {"data": ...}: the data sits under "data" all the same.
const Json HTTP_DATA = Json::parse(
    R"({"success": {"type": "http_status", "success_value": 200}, "data_path": "data",
        "token_path": "data.accessToken"})");

// Builds the expected contract with its keys in the order of the real one, since the comparison is
// by dumped text. The value is passed as JSON so that 0 and "0" remain different.
Json business(const char* code_path, Json value, const char* data_path, const char* token_path) {
    Json contract = Json::object();
    contract["success"] = {{"type", "business_code"}, {"code_path", code_path}, {"success_value", value}};
    contract["data_path"] = data_path;
    contract["token_path"] = token_path;
    return contract;
}

}  // namespace

// A code qualifies when its most frequent value reaches 7 in 10 of the counted bodies. Six bodies
// with code 0 and four with code 1 all have a code, but the top value has only 6 of 10, so success
// falls back to the HTTP status. The data key is judged apart from that: all ten have data, so the
// path is still "data".
TEST(EnvelopeGuess, InfersContract) {
    // The standard envelope; the cases mix it with other bodies to move the share just above or
    // below the limit.
    const Json code0 = Json::parse(R"({"code": 0, "data": {"id": 1}, "msg": "ok"})");
    const Json plain = Json::parse(R"({"id": 1, "name": "n"})");
    struct Case {
        const char* name;
        std::vector<db::ApiCallRow> calls;
        Json expected;
    };
    // Examples of the counting. Seven bodies with code and errcode 0, one with errcode 0 alone and
    // two with both at 1 give code 7 of 10 and errcode 8 of 10, so errcode wins; on equal counts
    // the fixed order of candidates decides, not the order in the body. For the token, the first
    // body with a hit decides, the data key is searched before the top level, and a null token
    // counts because its key is there. A status word such as "draft" beside plain record fields is
    // not taken as a code, while an integer is.
    const std::vector<Case> cases = {
        {"no calls", {}, HTTP_DEFAULT},
        {"no 2xx mapping bodies",
         {call(200, Json::array({1})), call(201, "text"), call(204, Json::object()), call(200, nullptr),
          call(500, code0), call(199, code0), call(300, code0)},
         HTTP_DEFAULT},
        {"plain REST bodies", repeat(10, plain), HTTP_DEFAULT},
        {"integer code stays integer", repeat(10, code0), business("code", 0, "data", "data.accessToken")},
        {"text code stays text", repeat(10, Json::parse(R"({"code": "0000", "data": 1})")),
         business("code", "0000", "data", "data.accessToken")},
        {"7 of 10 qualifies", concat(repeat(7, code0), repeat(3, plain)),
         business("code", 0, "data", "data.accessToken")},
        {"6 of 10 does not", concat(repeat(6, code0), repeat(4, plain)), HTTP_DEFAULT},
        {"presence without scalar values does not qualify",
         concat(repeat(6, code0), repeat(4, Json::parse(R"({"code": null, "data": 1})"))), HTTP_DATA},
        {"mode must reach the share",
         concat(repeat(6, code0), repeat(4, Json::parse(R"({"code": 1, "data": 1})"))), HTTP_DATA},
        {"integer 0 and text 0 are different values",
         concat(repeat(5, code0), repeat(5, Json::parse(R"({"code": "0", "data": 1})"))), HTTP_DATA},
        {"boolean code never counts", repeat(10, Json::parse(R"({"code": true, "data": 1})")), HTTP_DATA},
        {"real code never counts", repeat(10, Json::parse(R"({"code": 0.0, "data": 1})")), HTTP_DATA},
        {"list and mapping codes are ignored",
         concat(repeat(5, Json::parse(R"({"code": [0], "data": 1})")),
                repeat(5, Json::parse(R"({"code": {"a": 0}, "data": 1})"))),
         HTTP_DATA},
        {"equal counts keep the earlier candidate",
         repeat(10, Json::parse(R"({"status": "ok", "code": 200, "data": 1})")),
         business("code", 200, "data", "data.accessToken")},
        {"larger mode count wins",
         concat(concat(repeat(7, Json::parse(R"({"code": 0, "errcode": 0})")),
                       repeat(1, Json::parse(R"({"errcode": 0})"))),
                repeat(2, Json::parse(R"({"code": 1, "errcode": 1})"))),
         business("errcode", 0, "data", "data.accessToken")},
        {"status 299 counts, 300 does not",
         concat(repeat(7, code0, 299), repeat(4, Json::parse(R"({"x": 1})"), 300)),
         business("code", 0, "data", "data.accessToken")},
        {"data before result in one body",
         repeat(10, Json::parse(R"({"code": 0, "result": 1, "data": 2})")),
         business("code", 0, "data", "data.accessToken")},
        {"more bodies with result",
         concat(repeat(3, Json::parse(R"({"code": 0, "data": 1})")),
                repeat(5, Json::parse(R"({"code": 0, "result": 1})"))),
         business("code", 0, "result", "data.accessToken")},
        {"equal data counts keep the first counted",
         concat(repeat(4, Json::parse(R"({"code": 0, "payload": 1})")),
                repeat(4, Json::parse(R"({"code": 0, "content": 1})"))),
         business("code", 0, "payload", "data.accessToken")},
        {"no data candidate gives data", repeat(10, Json::parse(R"({"code": 0, "msg": "x"})")),
         business("code", 0, "data", "data.accessToken")},
        {"token inside data",
         concat(repeat(1, Json::parse(R"({"code": 0, "data": {"token": "t"}})")), repeat(9, code0)),
         business("code", 0, "data", "data.token")},
        {"token at top level when data has none",
         concat(repeat(1, Json::parse(R"({"code": 0, "access_token": "t", "data": {"id": 1}})")),
                repeat(9, code0)),
         business("code", 0, "data", "access_token")},
        {"data token beats an earlier candidate at top level",
         concat(repeat(1, Json::parse(R"({"code": 0, "accessToken": "a", "data": {"id_token": null}})")),
                repeat(9, code0)),
         business("code", 0, "data", "data.id_token")},
        {"first body with a hit decides",
         concat(concat(repeat(8, code0), repeat(1, Json::parse(R"({"code": 0, "jwt": 1})"))),
                repeat(1, Json::parse(R"({"code": 0, "data": {"accessToken": 1}})"))),
         business("code", 0, "data", "jwt")},
        {"token inside the chosen data key, not the body's first one",
         concat(repeat(1, Json::parse(R"({"code": 0, "data": 1, "result": {"jwt": "t"}})")),
                repeat(5, Json::parse(R"({"code": 0, "result": {"id": 1}})"))),
         business("code", 0, "result", "result.jwt")},
        {"a token under an unchosen data key is not looked at",
         concat(repeat(1, Json::parse(R"({"code": 0, "payload": {"token": "t"}})")),
                repeat(5, Json::parse(R"({"code": 0, "data": {"id": 1}})"))),
         business("code", 0, "data", "data.accessToken")},
        {"data that is not a mapping falls back to top level",
         repeat(10, Json::parse(R"({"code": 0, "data": "x", "token": 1})")),
         business("code", 0, "data", "token")},
        {"data envelopes without a business code", repeat(10, Json::parse(R"({"data": {"id": 1, "title": "t"}})")),
         HTTP_DATA},
        {"data beside meta is an envelope", repeat(10, Json::parse(R"({"data": [], "meta": {"total_count": 0}})")),
         HTTP_DATA},
        {"7 of 10 envelopes qualify", concat(repeat(7, Json::parse(R"({"data": 1})")), repeat(3, plain)), HTTP_DATA},
        {"6 of 10 do not", concat(repeat(6, Json::parse(R"({"data": 1})")), repeat(4, plain)), HTTP_DEFAULT},
        {"a record with a content member is no envelope",
         repeat(10, Json::parse(R"({"name": "a.txt", "path": "a.txt", "type": "file", "content": "x"})")),
         HTTP_DEFAULT},
        {"result envelopes", repeat(10, Json::parse(R"({"result": {"id": 1}, "success": true})")),
         Json::parse(R"({"success": {"type": "http_status", "success_value": 200}, "data_path": "result",
                         "token_path": "data.accessToken"})")},
        {"the token under the envelope key",
         concat(repeat(1, Json::parse(R"({"data": {"access_token": "t"}})")), repeat(9, Json::parse(R"({"data": 1})"))),
         Json::parse(R"({"success": {"type": "http_status", "success_value": 200}, "data_path": "data",
                         "token_path": "data.access_token"})")},
        // A record's state is no business code: it goes with the record, not with success.
        {"bare records with one state", repeat(10, Json::parse(R"({"id": 1, "title": "t", "status": "draft"})")),
         HTTP_DEFAULT},
        {"bare records whose states vary",
         concat(repeat(8, Json::parse(R"({"id": 1, "status": "draft"})")),
                repeat(2, Json::parse(R"({"id": 2, "status": "published"})"))),
         HTTP_DEFAULT},
        {"a state word passed over for the next candidate",
         repeat(10, Json::parse(R"({"status": "active", "errno": 0})")), business("errno", 0, "data", "data.accessToken")},
        {"{data: ...} records with a state", repeat(10, Json::parse(R"({"data": {"id": 1}, "status": "draft"})")),
         business("status", "draft", "data", "data.accessToken")},
        {"a text code beside a message", repeat(10, Json::parse(R"({"status": "done", "message": "saved"})")),
         business("status", "done", "data", "data.accessToken")},
        {"a success word alone", repeat(10, Json::parse(R"({"status": "OK", "items": []})")),
         business("status", "OK", "data", "data.accessToken")},
        {"a text code with digits", repeat(10, Json::parse(R"({"ret": "E0000", "rows": []})")),
         business("ret", "E0000", "data", "data.accessToken")},
        {"an integer state stays a code", repeat(10, Json::parse(R"({"id": 1, "status": 1})")),
         business("status", 1, "data", "data.accessToken")},
        {"http status finds top-level token",
         repeat(3, Json::parse(R"({"user": {"token": 1}, "idToken": "x"})")),
         Json::parse(R"({"success": {"type": "http_status", "success_value": 200}, "data_path": "",
                         "token_path": "idToken"})")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No base URL is given here, so calls of all hosts are counted together.
        const Json contract = eg::infer_response_contract(c.calls);
        EXPECT_EQ(contract.dump(), c.expected.dump());
        // The success value has to keep the type it has in the bodies: "0000" read as a number
        // would lose its zeros, and 0 must not come back as text.
        const Json& value = contract["success"]["success_value"];
        const Json& expected_value = c.expected["success"]["success_value"];
        EXPECT_EQ(value.is_number_integer(), expected_value.is_number_integer());
        EXPECT_EQ(value.is_string(), expected_value.is_string());
    }
}

TEST(EnvelopeGuess, ReadsBodiesUnderAContract) {
    struct Case {
        const char* name;
        Json contract;
        const char* body;
        bool is_failure;
        std::optional<std::string> token;
    };
    // The two contracts differ in the type of the success value, an integer in one and text in the
    // other, so the comparison is tried from both sides.
    const Json zero = business("code", 0, "data", "data.accessToken");
    const Json text_ok = business("status", "ok", "data", "data.token");
    // A body fails only if it has a code that is not null and differs from the success value. The
    // comparison ignores the JSON type, so "0" matches 0, and 40101 does not. Under an HTTP status
    // contract a code of 500 in the body is no failure. The token is read apart from that: a
    // failed body can still yield one, the number 12345 comes back as text, and empty text or an
    // object gives none.
    const Case cases[] = {
        {"success value", zero, R"({"code": 0, "data": {"accessToken": "tok"}})", false, "tok"},
        {"error code", zero, R"({"code": 40101, "msg": "wrong password"})", true, std::nullopt},
        {"same value as text", zero, R"({"code": "0"})", false, std::nullopt},
        {"no code in the body", zero, R"({"data": 1})", false, std::nullopt},
        {"null code", zero, R"({"code": null})", false, std::nullopt},
        {"body not a mapping", zero, R"([1])", false, std::nullopt},
        {"text success value", text_ok, R"({"status": "fail", "data": {"token": 12345}})", true, "12345"},
        {"empty token", zero, R"({"code": 0, "data": {"accessToken": ""}})", false, std::nullopt},
        {"token not a scalar", zero, R"({"code": 0, "data": {"accessToken": {"v": 1}}})", false, std::nullopt},
        {"http status contract", HTTP_DEFAULT, R"({"code": 500, "data": {"accessToken": "t"}})", false, "t"},
        {"no contract", Json(nullptr), R"({"code": 500})", false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Json parsed = Json::parse(c.body);
        EXPECT_EQ(eg::is_business_failure(c.contract, parsed), c.is_failure);
        EXPECT_EQ(eg::token_in_body(c.contract, parsed), c.token);
    }
}

TEST(EnvelopeGuess, SuggestsAssertionFields) {
    struct Case {
        const char* name;
        std::vector<db::ApiCallRow> calls;
        std::string data_path;
        std::vector<std::string> expected;
    };
    // Answers are grouped by method and path, and a group needs at least two of them. A field is
    // kept if it is a number or non-empty text in each answer; the value itself may change, so f
    // with 1.5 and 2.5 stays. Dropped are name, empty once, ok, a boolean, n, which is null, only,
    // missing from the second answer, and obj, a mapping. The 500 answer and the empty body are
    // left out first; otherwise b would not be the only kind of loss, as a is absent from the
    // empty one.
    const std::vector<Case> cases = {
        {"only stable scalars",
         {call(200, Json::parse(R"({"code": 0, "data": {"id": 1, "name": "a", "ok": true, "n": null,
                                    "zero": 0, "f": 1.5, "only": 1, "obj": {}}})")),
          call(200, Json::parse(R"({"code": 0, "data": {"id": 2, "name": "", "ok": false, "n": null,
                                    "zero": 0, "f": 2.5, "obj": {}}})"))},
         "data",
         {"data.f", "data.id", "data.zero"}},
        {"two levels", {call(200, Json::parse(R"({"data": {"page": {"total": 3}}})")),
                        call(200, Json::parse(R"({"data": {"page": {"total": 4, "size": 1}}})"))},
         "data.page", {"data.page.total"}},
        {"list data is skipped", {call(200, Json::parse(R"({"data": [1]})")),
                                  call(200, Json::parse(R"({"data": {"id": 1}})"))},
         "data", {}},
        {"single response per endpoint",
         {call(200, Json::parse(R"({"data": {"id": 1}})"), "GET", "/a"),
          call(200, Json::parse(R"({"data": {"id": 1}})"), "POST", "/a"),
          call(200, Json::parse(R"({"data": {"id": 1}})"), "GET", "/b")},
         "data", {}},
        {"non-2xx and empty bodies skipped",
         {call(200, Json::parse(R"({"a": 1, "b": 1})")), call(500, Json::parse(R"({"a": 1})")),
          call(200, Json::object()), call(200, Json::parse(R"({"a": 2, "c": 1})"))},
         "", {"a"}},
        {"duplicates across endpoints once, code point order",
         {call(200, Json::parse(R"({"é": 1, "Z": 1, "a": 1})"), "GET", "/a"),
          call(200, Json::parse(R"({"é": 1, "Z": 1, "a": 1})"), "GET", "/a"),
          call(200, Json::parse(R"({"a": 1})"), "GET", "/b"),
          call(200, Json::parse(R"({"a": 1})"), "GET", "/b")},
         "", {"Z", "a", "é"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The paths carry the data path as a prefix and come sorted by code point, without
        // repeats: Z before a before é, and a once although two endpoints suggest it.
        EXPECT_EQ(eg::suggest_assertion_fields(c.calls, c.data_path), c.expected);
    }
}

// Outside services' JSON (analytics, settings) outnumbering the API's envelopes decides nothing
// when the business base URL is known; the session reader knows it from the session.
TEST(EnvelopeGuess, ContractComesFromTheBusinessHost) {
    // Stamps one host on all the copies; the body is the only other thing that varies.
    const auto on = [](std::string host, int count, const Json& body) {
        std::vector<db::ApiCallRow> rows = repeat(count, body);
        for (auto& row : rows) row.host = host;
        return rows;
    };
    const Json envelope = Json::parse(R"({"code": 0, "msg": "ok", "data": {"accessToken": "t"}})");
    const Json beacon = Json::parse(R"({"status": "accepted", "events": 1})");
    // On the business host 8 of 10 bodies have code 0, enough for a contract. Counted with the 7
    // beacons it is 8 of 17, less than half, and the beacons' status has only 7 of 17, so neither
    // qualifies.
    const auto calls = concat(concat(on("api.example.com:8080", 8, envelope), on("api.example.com:8080", 2,
                                                                                Json::parse(R"({"code": 40101})"))),
                              on("collect.tracker.test", 7, beacon));
    // The first base URL has capitals and a trailing slash and still has to match the host of the
    // rows. An empty URL, or one whose host has no calls, narrows nothing down, and all 17 bodies
    // are judged.
    const struct {
        const char* name;
        std::string base_url;
        Json expected;
    } cases[] = {
        {"business host only", "http://API.example.com:8080/", business("code", 0, "data", "data.accessToken")},
        {"no base URL: every call", "", HTTP_DEFAULT},
        {"no call to the base URL's host: every call", "http://other.example.com", HTTP_DEFAULT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(eg::infer_response_contract(calls, c.base_url).dump(), c.expected.dump());
    }

    // The same calls again, now stored. The base URL is written with the session and not handed to
    // the reader, which has to pick it up from there.
    TempDir tmp;
    const auto db_path = tmp.path() / "recordings.db";
    std::int64_t session = 0;
    {
        // The block ends the connection before the reader opens the same file by its path.
        db::Connection conn = db::get_connection(db_path);
        session = db::create_session(conn, "spa", "http://api.example.com:8080");
        std::int64_t seq = 0;
        for (const db::ApiCallRow& row : calls) {
            db::insert_api_call(conn, session, ++seq,
                                {.method = "GET", .host = row.host, .path = "/x", .status_code = 200,
                                 .response_body = row.response_body});
        }
    }
    // Without the stored base URL the beacons would be counted in, and the result would be the
    // HTTP default.
    EXPECT_EQ(eg::infer_session_contract(db_path, session)->dump(), business("code", 0, "data", "data.accessToken").dump());
}

TEST(EnvelopeGuess, SessionContractFromDatabase) {
    TempDir tmp;
    const auto db_path = tmp.path() / "recordings.db";
    std::int64_t session = 0;
    std::int64_t empty_session = 0;
    {
        db::Connection conn = db::get_connection(db_path);
        // This session has no base URL, so the host of the calls plays no part in the choice.
        session = db::create_session(conn, "login");
        empty_session = db::create_session(conn, "empty");
        const Json ok = Json::parse(R"({"code": 200, "msg": "成功", "data": {"token": "t"}})");
        // The tenth call has status 500 and is left out before shares are taken, so the nine
        // others agree fully on code 200. That 200 is the value in the body, not the HTTP status,
        // which happens to be the same number.
        for (int seq = 1; seq <= 10; ++seq) {
            db::insert_api_call(conn, session, seq,
                                {.method = "POST", .host = "app.example.com", .path = "/api/login",
                                 .status_code = seq == 10 ? 500 : 200,
                                 .response_body = seq == 10 ? Json::parse(R"({"code": 500})") : ok});
        }
    }
    EXPECT_EQ(eg::infer_session_contract(db_path, session)->dump(),
              business("code", 200, "data", "data.token").dump());
    // A session without calls and an id that was never created both give no contract, which
    // callers can tell from the default contract. Neither is an error.
    EXPECT_FALSE(eg::infer_session_contract(db_path, empty_session).has_value());
    EXPECT_FALSE(eg::infer_session_contract(db_path, 999).has_value());
}

TEST(EnvelopeGuess, SessionContractReportsDatabaseErrors) {
    TempDir tmp;
    // The file exists but its content is no database, so the error has to come from the database
    // layer and not from the check for a missing file.
    const auto not_a_db = tmp.write("recordings.db", std::string(4096, 'x'));
    EXPECT_THROW(eg::infer_session_contract(not_a_db, 1), db::DbError);
    const auto missing = tmp.path() / "missing.db";
    // A missing file is reported as wrong input.
    EXPECT_THROW(eg::infer_session_contract(missing, 1), vexlorin::InvalidInput);
    // Looking for a contract must not leave an empty database behind at a mistyped path.
    EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST(EnvelopeGuess, SessionContractReadBodyByBodyAsFromCallsHeldWhole) {
    TempDir tmp;
    const auto db_path = tmp.path() / "recordings.db";
    db::Connection conn = db::get_connection(db_path);
    // Here the code is the text "0" and the data sits under result, so the cases also cover a
    // contract other than the common one.
    const Json envelope = Json::parse(R"({"code": "0", "message": "ok", "result": {"token": "t"}})");
    const Json failure = Json::parse(R"({"code": 500, "message": "boom"})");
    // The beacon would make a contract of its own, with status 1 and data.id_token, so a wrong
    // choice of host shows in the result.
    const Json beacon = Json::parse(R"({"status": 1, "data": {"id_token": "b"}})");
    const Json record = Json::parse(R"({"id": 7, "content": "x", "name": "n", "more": 1})");
    struct Recorded {
        std::string host;
        std::int64_t status;
        Json body;
        // Empty means that the body above is stored as it is.
        std::string stored{};  // the body as stored text instead, when given
    };
    // The body stays null at first; the text replaces it in the table after the insert.
    const auto text = [](int count, std::string stored) {
        return std::vector<Recorded>(static_cast<std::size_t>(count), {"api.example.org", 200, nullptr, std::move(stored)});
    };
    const auto many = [](int count, Recorded call) { return std::vector<Recorded>(static_cast<std::size_t>(count), call); };
    // Joins the parts in the order given, which is also the order in which the calls get their
    // sequence numbers.
    const auto join = [](std::vector<std::vector<Recorded>> parts) {
        std::vector<Recorded> out;
        for (auto& part : parts) out.insert(out.end(), part.begin(), part.end());
        return out;
    };
    // In the first case the business host has ten 2xx bodies, eight with code "0" and two with
    // 500, so 8 of 10 qualifies; its four status 500 answers are not counted. In the second that
    // host has only 404 answers, so the beacons of the other host are judged instead.
    const struct {
        const char* name;
        std::string base_url;
        std::vector<Recorded> calls;
    } cases[] = {
        {"business host among beacons", "http://erp.example.com",
         join({many(3, {"collect.tracker.test", 200, beacon}), many(8, {"erp.example.com", 200, envelope}),
               many(2, {"erp.example.com", 200, failure}), many(4, {"erp.example.com", 500, beacon})})},
        {"the base URL's host answered nothing: every host", "http://erp.example.com",
         join({many(5, {"collect.tracker.test", 200, beacon}), many(3, {"erp.example.com", 404, envelope})})},
        {"no base URL: the hosts are weighed", "",
         join({many(2, {"cdn.example.net", 200, record}), many(6, {"api.example.org", 201, envelope}),
               many(1, {"api.example.org", 200, Json("plain text")}), many(2, {"api.example.org", 204, nullptr})})},
        {"bare records", "http://api.example.org", many(4, {"api.example.org", 200, record})},
        // Texts as a store may hold them: a repeated key (its last value counts), escapes in names,
        // codes beyond 64 bits or with a fraction, texts that do not load, other top levels.
        {"stored texts", "http://api.example.org",
         join({text(6, R"({"code": 1, "msg": "x", "code": 0, "data": {"\u0074oken": "t", "token": "u"}})"),
               text(2, R"({"code": 123456789012345678901234567890, "data": []})"), text(1, R"({"code": 0.0})"),
               text(2, R"({"code": 0, "data": })"), text(1, R"([{"code": 0}])"), text(1, "{}"),
               text(1, "\xEF\xBB\xBF{\"code\": 0, \"payload\": {\"jwt\": 1}}"), text(1, "{\"code\": \"\xff\"}")})},
        {"stored texts without a code", "http://api.example.org",
         join({text(3, R"({"result": {"access_token": "a"}, "n": [1, {"x": {}}]})"), text(1, R"({"result": 1,})"),
               text(1, R"({"data": {"token": 1}, "data": [1]})")})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case gets its own session in the shared database, so the calls of one case do not
        // count in the next.
        const std::int64_t session = db::create_session(conn, c.name, c.base_url);
        std::int64_t seq = 0;
        for (const Recorded& row : c.calls) {
            const std::int64_t id = db::insert_api_call(
                conn, session, ++seq,
                {.method = "GET", .host = row.host, .path = "/api/x", .status_code = row.status, .response_body = row.body});
            // Writes the text straight into the column. A JSON value could not carry these bodies:
            // a repeated key would already be reduced to one, and text that does not parse could
            // not be built at all.
            if (!row.stored.empty()) {
                conn.execute("UPDATE api_calls SET response_body = ? WHERE id = ?", {row.stored, id});
            }
        }
        // Session and calls are read back from the table rather than taken from the case, so the
        // reference sees the same stored bodies as the other two ways.
        const std::optional<db::SessionRow> stored = db::get_session(conn, session);
        const std::vector<db::ApiCallRow> whole = db::get_api_calls(conn, session);
        // The reference is the guess from calls held whole, not a contract written by hand; this
        // test is about the ways of reading agreeing, and the values themselves are checked in the
        // tests above.
        const std::string expected = eg::infer_session_contract(stored, whole)->dump();
        // Read before the extra calls below are added, so this list fixes which calls belong to
        // the guess.
        const std::vector<db::ApiCallRow> outlines = db::get_api_calls(conn, session, db::CallFields::routing);
        // Given only outlines, the guess takes the connection as well, to fetch the bodies itself.
        EXPECT_EQ(eg::infer_session_contract(conn, stored, outlines)->dump(), expected);
        EXPECT_EQ(eg::infer_session_contract(conn, session)->dump(), expected);

        // Calls recorded after the outlines were read are not judged with them.
        for (int i = 0; i < 30; ++i) {
            db::insert_api_call(conn, session, ++seq,
                                {.method = "GET", .host = "erp.example.com", .path = "/api/y", .status_code = 200,
                                 .response_body = Json::parse(R"({"errno": 9, "payload": {}})")});
        }
        // Same outlines, same answer, although the table has grown: bodies are to be read for the
        // listed calls and not for the whole session.
        EXPECT_EQ(eg::infer_session_contract(conn, stored, outlines)->dump(), expected);
    }
    // No session row and no calls give no contract, as with an unknown id.
    EXPECT_FALSE(eg::infer_session_contract(conn, db::get_session(conn, 999), {}).has_value());
}
