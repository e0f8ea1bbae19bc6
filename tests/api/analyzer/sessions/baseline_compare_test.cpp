/*
 * Checks how a test run's recorded API calls are compared with a human baseline recording, from a
 * single pair of calls up to the command line. The first tests build call rows in memory and hand
 * them to the pair diff, the peer choice and the report builder; the later ones store sessions in
 * a temporary SQLite file and go through session lookup, contract settings and the command.
 * Reports are often compared as serialized text, because key order is part of the output. Two
 * large tests require the report built by reading calls one at a time from the database to equal
 * the one built from calls held whole.
 */
#include "api/analyzer/sessions/baseline_compare.hpp"

#include "core/json_text.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <set>

#include <sstream>

namespace vexlorin::baseline_compare {
namespace {

using testing::TempDir;

// Lets the tables below write expected values as JSON text; "null" becomes a JSON null, which
// stands for an absent query, body or header set.
Json j(std::string_view text) { return json_text::loads(text); }

// One recorded call, with its JSON parts as text that call() parses. Two default specs match each
// other without an issue, so a test case names only what differs. The cases use designated
// initializers, which must follow the declaration order, so moving a member here breaks them.
struct CallSpec {
    std::int64_t id = 1;
    std::string method = "GET";
    std::string path = "/api/items";
    std::int64_t status = 200;
    std::string_view query = "null";
    std::string_view body = "null";
    std::string_view headers = "null";
    std::string_view response = "null";
    std::optional<std::string> actor{};
    std::string host = "h";
};

// Turns a spec into a database row. The sequence number equals the id, so calls with rising ids
// are also in recording order. Baseline and run rows both carry session 1, because the functions
// under test receive the two sides as separate arguments.
db::ApiCallRow call(const CallSpec& spec) {
    return {.id = spec.id,
            .session_id = 1,
            .seq = spec.id,
            .method = spec.method,
            .host = spec.host,
            .path = spec.path,
            .query_params = j(spec.query),
            .request_headers = j(spec.headers),
            .request_body = j(spec.body),
            .status_code = spec.status,
            .response_body = j(spec.response),
            .actor = spec.actor};
}

TEST(BaselineCompareCall, DiffsOneRunCallAgainstItsPeer) {
    // A run call, its peer and the issues expected between them. No peer means the baseline lacks
    // the endpoint, and no code path means success is judged by the HTTP status without a business
    // code. The last two members are JSON text.
    struct Case {
        std::string_view name;
        CallSpec run;
        std::optional<CallSpec> peer;
        std::optional<std::string> code_path;
        std::string_view success_value;
        std::string_view issues;
    };
    // A 2xx answer is a false success when its code differs from the success value, on top of any
    // mismatch with the peer: code 5 against 0 without a peer gives not_in_baseline, then
    // false_positive_200. A code that reads as none can mismatch the peer's 0 but is not a false
    // success. When the code equals the success value, or no value is set, the first text message
    // is tested for error wording instead.
    const Case cases[] = {
        {"match", {}, CallSpec{.id = 9}, "code", "0", "[]"},
        {"no peer, failing 2xx code",
         {.response = R"({"code": 5})"}, std::nullopt, "code", "0",
         R"([{"kind": "not_in_baseline", "detail": "run exercised an endpoint absent from the baseline"},
             {"kind": "false_positive_200", "detail": "HTTP 200 but code=5 != 0"}])"},
        {"status", {.status = 200}, CallSpec{.status = 201}, "code", "0",
         R"([{"kind": "status_mismatch", "detail": "run=200 baseline=201"}])"},
        {"code none against 0", {}, CallSpec{.response = R"({"code": 0})"}, "code", "0",
         R"([{"kind": "code_mismatch", "detail": "code run=None baseline=0"}])"},
        {"code 0 equals 0.0 and false", {.response = R"({"code": 0.0})"}, CallSpec{.response = R"({"code": false})"},
         "code", "0", "[]"},
        {"text code never equals a number, nested path", {.response = R"({"data": {"code": "E01"}})"},
         CallSpec{.response = R"({"data": {"code": 0}})"}, "data.code", "0",
         R"([{"kind": "code_mismatch", "detail": "data.code run='E01' baseline=0"},
             {"kind": "false_positive_200", "detail": "HTTP 200 but data.code='E01' != 0"}])"},
        {"list on the code path reads none", {.response = R"({"data": [{"code": 1}]})"},
         CallSpec{.response = R"({"data": [{"code": 0}]})"}, "data.code", "0", "[]"},
        {"list items by index, as the runtime reads them", {.response = R"({"data": [{"code": 1}]})"},
         CallSpec{.response = R"({"data": [{"code": 0}]})"}, "data.0.code", "0",
         R"([{"kind": "code_mismatch", "detail": "data.0.code run=1 baseline=0"},
             {"kind": "false_positive_200", "detail": "HTTP 200 but data.0.code=1 != 0"}])"},
        {"plain status contract ignores codes", {.response = R"({"code": 1})"},
         CallSpec{.response = R"({"code": 0})"}, std::nullopt, "null", "[]"},
        {"message test when the code is the success value", {.response = R"({"code": 0, "msg": "操作失败"})"},
         CallSpec{.response = R"({"code": 0})"}, "code", "0",
         R"([{"kind": "false_positive_200", "detail": "HTTP 200 but body msg looks like an error: '操作失败'"}])"},
        {"message test when the success value is none", {.response = R"({"code": 3, "message": "Forbidden"})"},
         CallSpec{.response = R"({"code": 3})"}, "code", "null",
         R"([{"kind": "false_positive_200", "detail": "HTTP 200 but body msg looks like an error: 'Forbidden'"}])"},
        {"message with a single quote", {.response = R"({"msg": "can't: invalid"})"}, CallSpec{}, std::nullopt, "null",
         R"([{"kind": "false_positive_200", "detail": "HTTP 200 but body msg looks like an error: \"can't: invalid\""}])"},
        {"only the first text message counts", {.response = R"({"msg": "ok", "message": "Invalid token"})"},
         CallSpec{}, "code", "0", "[]"},
        {"299 is tested", {.status = 299, .response = R"({"error": "Unauthorised"})"}, CallSpec{.status = 299},
         "code", "0", R"([{"kind": "false_positive_200", "detail": "HTTP 299 but body msg looks like an error: 'Unauthorised'"}])"},
        {"300 is not", {.status = 300, .response = R"({"error": "failed", "code": 1})"},
         CallSpec{.status = 300, .response = R"({"code": 1})"}, "code", "0", "[]"},
        {"field names both ways, headers and actor",
         {.query = R"({"page": 1})", .body = R"({"a": 1, "x": [1]})",
          .headers = R"({"x-tenant-id": "2", "Authorization": "b", "X-Run-Only": "1"})", .actor = std::nullopt},
         CallSpec{.query = R"({"page": 1, "size": 2})", .body = R"({"a": {"b": 1}})",
                  .headers = R"({"X-Tenant-Id": "1", "Authorization": "a", "Content-Type": "x", "X-Lang": ["zh", "en"]})",
                  .actor = "admin"},
         "code", "0",
         R"J([{"kind": "missing_request_fields", "detail": ["body.a.b", "query.size"]},
             {"kind": "extra_request_fields", "detail": ["body.x"]},
             {"kind": "missing_request_headers", "detail": [{"name": "x-lang", "baseline_value": "zh"}]},
             {"kind": "header_value_mismatch", "detail": [{"name": "x-tenant-id", "baseline_value": "1", "run_value": "2"}]},
             {"kind": "actor_mismatch",
              "detail": "baseline actor='admin' but run actor=None — script likely missing api_session(role='admin')"}])J"},
        {"credential headers masked", {.headers = R"({"token": "abcd1234"})"},
         CallSpec{.headers = R"({"Token": "abcd5678", "X-Api-Key": "abc", "X-Empty": []})"}, "code", "0",
         R"([{"kind": "missing_request_headers",
              "detail": [{"name": "x-api-key", "baseline_value": "***"}, {"name": "x-empty", "baseline_value": "[]"}]}])"},
        {"every credential header masked by the one name rule",
         {.headers = R"({"satoken": "run-value-long-enough-x", "x-session-id": "s2"})"},
         CallSpec{.headers = R"({"Api-Key": "k1", "Proxy-Authorization": "Basic abc", "X-Session-Id": "s1",
                                "X-Refresh-Token": "r1", "satoken": "baseline-value-long-x", "X-Access-Token": "a1",
                                "X-Trace": "kept"})"},
         "code", "0",
         R"([{"kind": "missing_request_headers",
              "detail": [{"name": "api-key", "baseline_value": "***"}, {"name": "proxy-authorization", "baseline_value": "***"},
                         {"name": "x-access-token", "baseline_value": "***"}, {"name": "x-refresh-token", "baseline_value": "***"},
                         {"name": "x-trace", "baseline_value": "kept"}]}])"},
        // What a test run changes by itself: its own login's credentials, the cache, the clock,
        // request ids, websocket keys and its client's Accept.
        {"volatile and session-bound headers are not compared",
         {.headers = R"({"X-WP-Nonce": "9f0a11b2c3", "satoken": "run-token-value-xx", "Date": "Mon", "If-None-Match": "W/1",
                         "X-Request-Id": "r2", "traceparent": "00-2", "Accept": "application/json", "X-Tenant": "7"})"},
         CallSpec{.headers = R"({"x-wp-nonce": "0e1d2c3b4a", "satoken": "baseline-token-xx", "Date": "Sun", "If-None-Match": "W/0",
                                 "x-request-id": "r1", "Accept": "*/*", "X-Tenant": "7", "Sec-WebSocket-Key": "k0=="})"},
         "code", "0", "[]"},
        {"a nonce the run leaves out is missing, masked",
         {}, CallSpec{.headers = R"({"X-WP-Nonce": "9f0a11b2c3"})"}, "code", "0",
         R"([{"kind": "missing_request_headers", "detail": [{"name": "x-wp-nonce", "baseline_value": "***"}]}])"},
        {"an Accept the test chose is compared", {.headers = R"({"Accept": "text/html"})"},
         CallSpec{.headers = R"({"Accept": "*/*"})"}, "code", "0",
         R"([{"kind": "header_value_mismatch", "detail": [{"name": "accept", "baseline_value": "*/*", "run_value": "text/html"}]}])"},
        {"a websocket upgrade's headers are the protocol's",
         {.status = 101, .headers = R"({"Upgrade": "websocket", "X-Session": "2"})"},
         CallSpec{.status = 101, .headers = R"({"Upgrade": "websocket", "X-Session": "1", "X-Kernel": "k"})"}, "code", "0", "[]"},
        {"a 304 is its cached 200", {.status = 304}, CallSpec{.response = R"({"code": 0, "data": []})"}, "code", "0", "[]"},
        {"a 304 is no 201", {.status = 304}, CallSpec{.status = 201}, "code", "0",
         R"([{"kind": "status_mismatch", "detail": "run=304 baseline=201"}])"},

        {"baseline actor empty, run actor set", {.actor = "admin"}, CallSpec{.actor = ""}, "code", "0", "[]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const db::ApiCallRow run = call(c.run);
        // The optional owns the peer row for the whole iteration, so the pointer passed on the
        // next line stays valid; an empty optional becomes the null pointer that means the
        // baseline has no such endpoint.
        const std::optional<db::ApiCallRow> peer = c.peer ? std::optional(call(*c.peer)) : std::nullopt;
        // The success value is parsed before use, so "null" arrives as a JSON null, meaning there
        // is no value to hold codes against. That is why code 3 with the message Forbidden is
        // reported for its message and not for its code.
        const Json entry = _diff_call(run, peer ? &*peer : nullptr, c.code_path, j(c.success_value));
        // JSON arrays compare in order, so the sequence of issues is fixed as well: missing
        // fields, extra fields, missing headers, changed headers, actor. The names within a detail
        // list are sorted, as body.a.b before query.size.
        EXPECT_EQ(entry["issues"], j(c.issues)) << json_text::dumps_pretty(entry["issues"]);
    }
}

TEST(BaselineCompareCall, EntryCarriesTheRunCallAsRecorded) {
    // The values are awkward on purpose. The lower-case method and the text code must come out
    // unchanged, msg is a number and message is empty, so the reported message is empty. Status 0
    // is outside 2xx, so code "7" against 0 raises no false success.
    const db::ApiCallRow run = call({.id = 4, .method = "get", .path = "/api/users/123", .status = 0,
                                     .response = R"({"code": "7", "msg": 5, "message": ""})"});
    const Json entry = _diff_call(run, nullptr, "code", 0);
    // Comparing text instead of values also fixes the order of the entry's keys.
    EXPECT_EQ(json_text::dumps_line(entry),
              R"({"run_call_id": 4, "method": "get", "path": "/api/users/123", "status_code": 0, "code": "7", "msg": "", )"
              R"("baseline_call_id": null, "issues": [{"kind": "not_in_baseline", "detail": )"
              R"("run exercised an endpoint absent from the baseline"}]})");
}

TEST(BaselineCompareCall, ReadsCodesMessagesFieldsAndHeaders) {
    // The empty key exists to show how a path is split: ".x" gives an empty first part and then x,
    // which reads 1.
    const Json body = j(R"({"": {"x": 1}, "data": {"code": [1]}, "code": null})");
    EXPECT_EQ(_response_code_from_body(body, ".x"), 1);
    EXPECT_EQ(_response_code_from_body(body, "data.code"), j("[1]"));
    // A numeric part indexes a list, so data.code is the whole list [1] and data.code.0 is its
    // first item.
    EXPECT_EQ(_response_code_from_body(body, "data.code.0"), 1);
    EXPECT_EQ(_response_code_from_body(body, "code"), nullptr);
    // An empty path reads nothing, even though this body has an empty key.
    EXPECT_EQ(_response_code_from_body(body, ""), nullptr);
    EXPECT_EQ(_response_code_from_body(j("[1]"), "code"), nullptr);
    // A null msg is passed over in favour of message, while a body that is plain text instead of
    // an object has no message at all.
    EXPECT_EQ(_response_msg(j(R"({"msg": null, "message": "Forbidden"})")), "Forbidden");
    EXPECT_EQ(_response_msg(j(R"("error text")")), "");

    // Letter case is ignored and a word inside a longer one is enough, so ERRORS counts through
    // "error". Chinese wording is recognised too. An empty message is never a failure.
    for (const auto& [msg, expected] : std::vector<std::pair<std::string, bool>>{
             {"", false}, {"OK", false}, {"Request FAILED", true}, {"ERRORS found", true}, {"缺少参数", true},
             {"User NOT FOUND", true}, {"success", false}}) {
        SCOPED_TRACE(msg);
        EXPECT_EQ(_looks_like_failure_msg(msg), expected);
    }

    // An object contributes its own name and those of its members, so b gives body.b and body.b.c.
    // A list contributes its name and the members of its first item only: items[].id is there, but
    // name, which appears in the second item, is not. A list of plain values adds nothing below
    // its own name.
    const db::ApiCallRow fields = call({.query = R"({"q": 1})",
                                        .body = R"({"a": 1, "b": {"c": 2}, "items": [{"id": 1}, {"name": 2}], "tags": ["x"]})"});
    EXPECT_EQ(_request_field_names(fields),
              (std::set<std::string>{"body.a", "body.b", "body.b.c", "body.items", "body.items[].id", "body.tags",
                                     "query.q"}));
    // Only objects have field names, so a query or body that is a list at the top gives an empty
    // set.
    EXPECT_TRUE(_request_field_names(call({.query = "[1]", .body = R"([{"a": 1}])"})).empty());
    // The query parameter named _ is left out, so two calls that differ just in carrying it have
    // the same fields.
    EXPECT_EQ(_request_field_names(call({.query = R"({"_": "1766824800000", "status": "publish"})"})),
              (std::set<std::string>{"query.status"}));

    // Header names are trimmed and lower-cased, so " X-A " and "x-a" meet on one key and the later
    // value wins. Values become text in Python's manner, true as "True", with null as empty text.
    // A blank name and the Cookie header are dropped.
    const db::ApiCallRow headers = call({.headers = R"({" X-A ": 1, "x-a": true, "  ": "v", "Cookie": "c", "X-N": null})"});
    EXPECT_EQ(_request_headers(headers), (std::map<std::string, std::string>{{"x-a", "True"}, {"x-n", ""}}));
    EXPECT_TRUE(_request_headers(call({.headers = R"(["x"])"})).empty());
}

TEST(BaselineCompareCall, PicksTheFirst2xxPeerElseTheLast) {
    struct Case {
        std::string_view name;
        std::vector<std::int64_t> statuses;
        std::optional<std::int64_t> expected_id;
    };
    // Ids follow positions, starting at 1. With statuses 500, 201, 200 the pick is id 2: the first
    // 2xx, not the first exact 200. With no 2xx the last call is taken, and an empty list gives a
    // null pointer.
    const Case cases[] = {
        {"first 2xx", {500, 201, 200}, 2},
        {"none 2xx: last", {500, 404}, 2},
        {"status 0 is not 2xx", {0, 300}, 2},
        {"empty", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<db::ApiCallRow> calls;
        for (std::size_t i = 0; i < c.statuses.size(); ++i) {
            calls.push_back(call({.id = static_cast<std::int64_t>(i + 1), .status = c.statuses[i]}));
        }
        // The pointers are collected only after the vector is full, because adding a row could
        // move the earlier ones and leave the pointers dangling.
        std::vector<const db::ApiCallRow*> peers;
        for (const auto& row : calls) peers.push_back(&row);
        const db::ApiCallRow* peer = _pick_baseline_peer(peers);
        EXPECT_EQ(peer ? std::optional(peer->id) : std::nullopt, c.expected_id);
    }
}

TEST(BaselineCompareReport, ListsEndpointsWithIssuesAndEndpointsMissingInRun) {
    // The rows cover the ways endpoints can line up: /a under another method, /b with both a
    // failing and a good call, /z called twice and missing from the run, and a user path whose id
    // differs between the sessions.
    const std::vector<db::ApiCallRow> baseline = {
        call({.id = 1, .method = "POST", .path = "/a"}),
        call({.id = 2, .method = "GET", .path = "/b", .status = 500}),
        call({.id = 3, .method = "GET", .path = "/b", .status = 200}),
        call({.id = 4, .method = "DELETE", .path = "/z"}),
        call({.id = 5, .method = "GET", .path = "/users/12345678"}),
        call({.id = 6, .method = "DELETE", .path = "/z"}),
    };
    // Calls 15 and 16 match the baseline and must stay out of the report. Call 16 does so although
    // its method is lower-case and its user id differs, because endpoints are grouped by
    // upper-case method and path template.
    const std::vector<db::ApiCallRow> run = {
        call({.id = 11, .method = "GET", .path = "/b"}),
        call({.id = 12, .method = "GET", .path = "/b", .status = 404}),
        call({.id = 13, .method = "GET", .path = "/b"}),
        call({.id = 14, .method = "GET", .path = "/a"}),
        call({.id = 15, .method = "POST", .path = "/a"}),
        call({.id = 16, .method = "get", .path = "/users/87654321"}),
    };
    // Once one call of an endpoint has an issue, all its run calls are listed: 11 and 13 appear
    // with empty issue lists because 12 answered 404. No baseline call of /b has that outcome, so
    // 12 falls back to call 3, the first success. GET /a is new to the baseline, which knows only
    // the POST. The two DELETE calls make one missing endpoint with ids 4 and 6.
    const Json report = build_report(baseline, run);
    const Json expected = j(R"({
      "baseline_total": 6, "run_total": 6,
      "endpoints_with_issues": [
        {"method": "GET", "path_template": "/a", "baseline_peer_count": 0, "run_peer_count": 1, "calls": [
          {"run_call_id": 14, "method": "GET", "path": "/a", "status_code": 200, "code": null, "msg": "",
           "baseline_call_id": null,
           "issues": [{"kind": "not_in_baseline", "detail": "run exercised an endpoint absent from the baseline"}]}]},
        {"method": "GET", "path_template": "/b", "baseline_peer_count": 2, "run_peer_count": 3, "calls": [
          {"run_call_id": 11, "method": "GET", "path": "/b", "status_code": 200, "code": null, "msg": "",
           "baseline_call_id": 3, "issues": []},
          {"run_call_id": 12, "method": "GET", "path": "/b", "status_code": 404, "code": null, "msg": "",
           "baseline_call_id": 3, "issues": [{"kind": "status_mismatch", "detail": "run=404 baseline=200"}]},
          {"run_call_id": 13, "method": "GET", "path": "/b", "status_code": 200, "code": null, "msg": "",
           "baseline_call_id": 3, "issues": []}]}],
      "missing_in_run": [{"method": "DELETE", "path_template": "/z", "baseline_call_ids": [4, 6]}],
      "contract": {"code_path": "code", "success_value": 0},
      "left_out": {"baseline_other_host_calls": 0, "run_other_host_calls": 0, "other_hosts": [],
                   "browser_headers": "Accept-Encoding, Accept-Language, sec-ch-ua*, sec-fetch-*"}})");
    EXPECT_EQ(report, expected) << json_text::dumps_pretty(report);
    EXPECT_EQ(json_text::dumps_line(report), json_text::dumps_line(expected));  // key order too

    // From outlines, with the calls read whole only where an endpoint of the run is compared.
    std::map<std::int64_t, db::ApiCallRow> whole;
    std::vector<db::ApiCallRow> baseline_outlines;
    std::vector<db::ApiCallRow> run_outlines;
    // Comparing the pointer with &baseline tells which session a row came from and so which
    // outline list it joins. Outlines carry identity, host, path and status but no query, headers
    // or bodies.
    for (const auto* calls : {&baseline, &run}) {
        for (const db::ApiCallRow& c : *calls) {
            whole[c.id] = c;
            (calls == &baseline ? baseline_outlines : run_outlines)
                .push_back({.id = c.id, .session_id = c.session_id, .seq = c.seq, .method = c.method, .host = c.host,
                            .path = c.path, .status_code = c.status_code});
        }
    }
    std::vector<std::int64_t> loaded;
    // The loader stands in for the database and notes each read. It can ignore the side because
    // the ids of the two sessions do not overlap, so one map serves both.
    const Json streamed = build_report(_keys_of(baseline_outlines), _keys_of(run_outlines), [&](Side, const CallKey& key) {
        loaded.push_back(key.id);
        return whole.at(key.id);
    });
    EXPECT_EQ(json_text::dumps_line(streamed), json_text::dumps_line(expected));
    // Each run call is read once; a baseline call once for its facts and again as a peer.
    std::sort(loaded.begin(), loaded.end());
    // Calls 1, 3 and 5 appear twice since they serve as peers; 3 is the peer of three run calls
    // yet is read only once more. Call 2 is read for its facts alone. Calls 4 and 6 are missing
    // because the run never calls DELETE /z, so their details are not needed.
    EXPECT_EQ(loaded, (std::vector<std::int64_t>{1, 1, 2, 3, 3, 5, 5, 11, 12, 13, 14, 15, 16}));

    // Even with no calls at all the report carries its contract, and a contract without a code
    // path explains itself with a note.
    const Json plain = build_report({}, {}, {.code_path = std::nullopt, .success_value = nullptr});
    EXPECT_EQ(plain["contract"], j(R"({"code_path": null, "success_value": null,
        "note": "no business code: success is the HTTP status, so calls carry no code"})"));
}

TEST(BaselineCompareReport, ComparesBusinessCallsWithoutBrowserHeaders) {
    // The browser's baseline: its own page, a config file and beacons on other hosts, and the
    // headers Chromium adds to every call; the test run: the API alone, from a test client.
    constexpr std::string_view BROWSER = R"({"Accept-Encoding": "gzip, br, zstd", "sec-ch-ua": "\"Chromium\";v=\"130\"",
        "sec-ch-ua-mobile": "?0", "Sec-Fetch-Mode": "cors", "Sec-Fetch-Site": "same-site", "Accept-Language": "en-US",
        "X-Tenant": "7"})";
    // Accept-Encoding differs from the browser's value, and the other browser headers are absent,
    // but none of that may be reported. Only X-Tenant, 8 here against 7, is a difference the test
    // caused.
    constexpr std::string_view CLIENT = R"({"Accept-Encoding": "gzip, deflate", "X-Tenant": "8"})";
    // Nine baseline calls on three hosts: two on front.test, four on api.test and three on
    // beacon.test. The run speaks to api.test alone.
    std::vector<db::ApiCallRow> baseline = {
        call({.id = 1, .path = "/", .host = "front.test"}),
        call({.id = 2, .path = "/config.json", .host = "front.test"}),
    };
    for (std::int64_t i = 3; i <= 6; ++i) baseline.push_back(call({.id = i, .headers = BROWSER, .host = "api.test"}));
    for (std::int64_t i = 7; i <= 9; ++i) {
        baseline.push_back(call({.id = i, .method = "POST", .path = "/collect", .host = "beacon.test"}));
    }
    const std::vector<db::ApiCallRow> run = {call({.id = 21, .headers = CLIENT, .host = "api.test"}),
                                             call({.id = 22, .headers = CLIENT, .host = "api.test"})};
    // With no code path the entries are judged by status, fields and headers, which leaves the
    // tenant header as the only possible issue.
    const Json report = build_report(baseline, run, {.code_path = std::nullopt, .success_value = nullptr});
    // The one real difference stands alone: the tenant header, on the one endpoint both have.
    ASSERT_EQ(report["endpoints_with_issues"].size(), 1u) << json_text::dumps_pretty(report);
    const Json& calls = report["endpoints_with_issues"][0]["calls"];
    ASSERT_EQ(calls.size(), 2u);
    for (const Json& entry : calls) {
        EXPECT_EQ(json_text::dumps_line(entry["issues"]),
                  R"([{"kind": "header_value_mismatch", "detail": [{"name": "x-tenant", "baseline_value": "7", "run_value": "8"}]}])");
        EXPECT_FALSE(entry.contains("code"));  // no business code to show
    }
    // Endpoints on the other hosts are not reported as missing from the run, although it never
    // calls them.
    EXPECT_EQ(report["missing_in_run"], Json::array());
    // The total still counts every recorded call, including the five that were left out of the
    // comparison.
    EXPECT_EQ(report["baseline_total"], 9);
    // The five calls on other hosts are the two front.test pages and the three beacons. Naming the
    // hosts and the ignored headers lets a reader of the report see what was not compared.
    EXPECT_EQ(json_text::dumps_line(report["left_out"]),
              R"({"baseline_other_host_calls": 5, "run_other_host_calls": 0, "other_hosts": ["beacon.test", "front.test"], )"
              R"("browser_headers": "Accept-Encoding, Accept-Language, sec-ch-ua*, sec-fetch-*"})");
}

TEST(BaselineCompareReport, PairsEachRunCallWithTheBaselineCallOfItsOutcomeAndShape) {
    constexpr std::string_view WRONG = R"({"code": 1001, "msg": "密码错误"})";
    constexpr std::string_view OK = R"({"code": 0, "data": {"token": "t"}})";
    // An empty peers list means the endpoint must not be listed, so every run call found a
    // baseline call it agrees with. Otherwise peers gives the expected baseline id for each run
    // call.
    struct Case {
        std::string_view name;
        std::vector<CallSpec> baseline;
        std::vector<CallSpec> run;
        std::vector<std::optional<std::int64_t>> peers;  // per run call, when the endpoint is listed
    };
    // Pairing looks at outcome first, then query shape, then order. With the login attempts
    // swapped, run call 11 (wrong password) goes to baseline call 2 and 12 to 1, and the failing
    // code is accepted because the baseline has both that failure and a success. If the baseline
    // only ever fails, the false success stays. A third call of a kind recorded twice takes the
    // last of the two.
    const Case cases[] = {
        {"a wrong password, then the right one, in both",
         {{.id = 1, .method = "POST", .path = "/login", .status = 401}, {.id = 2, .method = "POST", .path = "/login"}},
         {{.id = 11, .method = "POST", .path = "/login", .status = 401}, {.id = 12, .method = "POST", .path = "/login"}},
         {}},
        {"the run's failed attempt is paired with the baseline's, whatever their order",
         {{.id = 1, .method = "POST", .path = "/login", .response = OK},
          {.id = 2, .method = "POST", .path = "/login", .response = WRONG}},
         {{.id = 11, .method = "POST", .path = "/login", .response = WRONG},
          {.id = 12, .method = "POST", .path = "/login", .response = OK}},
         {}},
        {"a baseline that never succeeds keeps the false successes (a wrong contract)",
         {{.id = 1, .method = "POST", .path = "/login", .response = WRONG}},
         {{.id = 11, .method = "POST", .path = "/login", .response = WRONG}}, {1}},
        {"a failure the baseline never had is one",
         {{.id = 1, .method = "POST", .path = "/login", .response = OK}},
         {{.id = 11, .method = "POST", .path = "/login", .response = WRONG}}, {1}},
        {"a cached read", {{.id = 1, .path = "/items", .response = OK}}, {{.id = 11, .path = "/items", .status = 304}}, {}},
        {"a list read is not paired with an aggregate read of the same path",
         {{.id = 1, .path = "/items", .query = R"({"aggregate[count]": "*"})"},
          {.id = 2, .path = "/items", .query = R"({"limit": 25, "page": 1})"}},
         {{.id = 11, .path = "/items", .query = R"({"page": 1, "limit": 25})"},
          {.id = 12, .path = "/items", .query = R"({"aggregate[count]": "*"})"}},
         {}},
        {"calls in the same order",
         {{.id = 1, .path = "/x", .headers = R"({"X-Step": "1"})"}, {.id = 2, .path = "/x", .headers = R"({"X-Step": "2"})"}},
         {{.id = 11, .path = "/x", .headers = R"({"X-Step": "1"})"}, {.id = 12, .path = "/x", .headers = R"({"X-Step": "2"})"},
          {.id = 13, .path = "/x", .headers = R"({"X-Step": "2"})"}},
         {}},
        {"an outcome the baseline lacks falls back to its first success",
         {{.id = 1, .path = "/x", .status = 500}, {.id = 2, .path = "/x"}, {.id = 3, .path = "/x"}},
         {{.id = 11, .path = "/x", .status = 404}}, {2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<db::ApiCallRow> baseline;
        std::vector<db::ApiCallRow> run;
        for (const CallSpec& spec : c.baseline) baseline.push_back(call(spec));
        for (const CallSpec& spec : c.run) run.push_back(call(spec));
        const Json report = build_report(baseline, run);
        // Each case's run calls the endpoint its baseline has, whatever the pairing, so nothing is
        // ever missing.
        EXPECT_EQ(report["missing_in_run"], Json::array());
        // No expected peers: agreement is proved by the endpoint's absence from the list, and
        // there are no entries to look into.
        if (c.peers.empty()) {
            EXPECT_EQ(report["endpoints_with_issues"], Json::array()) << json_text::dumps_pretty(report);
            continue;
        }
        ASSERT_EQ(report["endpoints_with_issues"].size(), 1u);
        const Json& calls = report["endpoints_with_issues"][0]["calls"];
        ASSERT_EQ(calls.size(), c.peers.size());
        for (std::size_t i = 0; i < calls.size(); ++i) {
            EXPECT_EQ(calls[i]["baseline_call_id"], c.peers[i] ? Json(*c.peers[i]) : Json(nullptr));
            // The cases that get this far have a single run call, so its entry must be the one
            // that put the endpoint on the list.
            EXPECT_FALSE(calls[i]["issues"].empty());
        }
    }
}

// Keeps the sessions of one test in a database file inside its own temporary folder. The helpers
// open their own connections and commit before they return, so code that opens the file afterwards
// sees the rows.
class BaselineCompareSessions : public ::testing::Test {
protected:
    std::filesystem::path db_path() const { return tmp_.path() / "rec.db"; }

    // Stores a session of identical calls with code 0 and the given status, and returns its id. A
    // count of 0 leaves a session with no calls, which the error cases need.
    std::int64_t session(std::string_view name, std::string_view created_at, int calls, std::int64_t status = 200) {
        db::Connection conn = db::get_connection(db_path());
        const std::int64_t id = db::create_session(conn, name);
        // The creation time is overwritten with a fixed text, since "latest" depends on it and
        // sessions made within one test could otherwise share the same moment.
        conn.execute("UPDATE sessions SET created_at = ? WHERE id = ?", {std::string(created_at), id});
        for (int i = 0; i < calls; ++i) {
            db::insert_api_call(conn, id, i + 1,
                                {.method = "GET", .host = "h", .path = "/api/items", .status_code = status,
                                 .response_body = Json{{"code", 0}, {"msg", "好"}}});
        }
        conn.commit();
        return id;
    }

    // Creates a baseline session and a run session, sets their ids, then lets `fill` add calls.
    void two_sessions(std::int64_t& baseline, std::int64_t& run, const std::function<void(db::Connection&)>& fill) const {
        db::Connection conn = db::get_connection(db_path());
        // Both ids are assigned before fill runs, because the callbacks capture these same
        // variables by reference and insert calls under them.
        baseline = db::create_session(conn, "baseline", "https://erp.example.com");
        run = db::create_session(conn, "run-1");
        fill(conn);
        // The callbacks insert with commit off, so this single commit stores both sessions and all
        // their calls together.
        conn.commit();
    }

    // The labelled report of the two sessions from their calls read whole.
    Json report_of_calls_held_whole(std::int64_t baseline, std::int64_t run, const ResponseContract& contract) const {
        // Opens the file that two_sessions has already filled. The result is the yardstick for
        // diff_sessions, which must reach the same report without holding every call in memory.
        db::Connection conn = db::get_existing_connection(db_path());
        Json report = build_report(db::get_api_calls(conn, baseline), db::get_api_calls(conn, run), contract);
        // The session ids are added after the report is built, which puts them last in key order;
        // the text comparisons with diff_sessions rely on that.
        report["baseline_session_id"] = baseline;
        report["run_session_id"] = run;
        return report;
    }

    // Runs the command in process on string streams. Both out and err are overwritten on each
    // call, so a test can reuse the same two strings without output from an earlier run leaking
    // in.
    int command(const std::vector<std::string>& args, std::string& out, std::string& err) {
        std::ostringstream o;
        std::ostringstream e;
        std::istringstream in;
        const int status = main(args, {o, e, in});
        out = o.str();
        err = e.str();
        return status;
    }

    TempDir tmp_;
};

TEST_F(BaselineCompareSessions, ResolvesTheRunSession) {
    // The expected answer for "latest" is deliberately the oldest session here, so passing over
    // the newer ones has to be by name.
    const std::int64_t older_run = session("run-1", "2024-01-01 00:00:00", 1);
    const std::int64_t twin_low = session("twin", "2024-01-02 00:00:00", 0);
    const std::int64_t twin_high = session("twin", "2024-01-02 00:00:00", 0);
    // Newer than run-1, but its upper-case name does not match the run- prefix, so "latest" must
    // not choose it.
    session("RUN-2", "2024-01-03 00:00:00", 0);
    const std::int64_t baseline = session("baseline", "2024-01-04 00:00:00", 1);
    (void)twin_low;
    struct Case {
        std::string_view name;
        Json value;
        std::int64_t expected;
    };
    // Integers and all-digit text are taken as ids without checking that such a session exists; 77
    // and 42 name none here. Null and empty text mean the same as "latest". Other text is matched
    // as a session name, whether or not it belongs to a run.
    const Case cases[] = {
        {"integer, not looked up", 77, 77},
        {"digits", "42", 42},
        {"latest skips newer non-run sessions", "latest", older_run},
        {"empty text", "", older_run},
        {"none", nullptr, older_run},
        {"equal names: higher id at equal times", "twin", twin_high},
        {"a baseline by name", "baseline", baseline},
    };
    db::Connection conn = db::get_connection(db_path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(_resolve_run_session_id(conn, c.value), c.expected);
    }
    try {
        // Only a name can fail at this point, since an id is accepted unseen and found empty
        // later.
        _resolve_run_session_id(conn, "nope");
        FAIL();
    } catch (const DiffError& e) {
        EXPECT_STREQ(e.what(), "Session named `nope` not found.");
    }
}

TEST_F(BaselineCompareSessions, ReportsSessionProblems) {
    struct Case {
        std::string_view name;
        std::string_view sessions;  // which sessions exist: "", "base", "base+run"
        std::int64_t baseline;
        Json run;
        std::string_view message;
    };
    // The cases with two faults fix the order of the checks: the run name is resolved first, then
    // the baseline must have calls, then the run. So baseline 99 with the unknown name x reports
    // the name, and baseline 99 with run 7 reports the baseline.
    const Case cases[] = {
        {"no sessions", "", 1, "latest", "No sessions exist in the database."},
        {"no run session", "base", 1, "latest",
         "No `run-*` session found; run pytest with `record.enabled: true` first."},
        {"bad name before an empty baseline", "base", 99, "x", "Session named `x` not found."},
        {"missing baseline before a missing run", "base+run", 99, "7", "Baseline session #99 has no API calls."},
        {"numeric run id naming nothing", "base+run", 1, "7",
         "Run session has no API calls; did the proxy recording actually start?"},
        {"run without calls", "base+run", 1, "latest",
         "Run session has no API calls; did the proxy recording actually start?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // SQLite may keep a write-ahead log and a shared-memory file beside the database. All
        // three go, or a leftover log could be paired with the next case's new file.
        for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(db_path().string() + suffix);
        // Starts each case with an empty schema, so the first session stored gets id 1, the number
        // the cases use for an existing baseline.
        db::init_db(db_path()).close();
        if (!c.sessions.empty()) session("human", "2024-01-01 00:00:00", 1);
        // The run session is given no calls, so it can be found as "latest" and still be refused
        // as empty.
        if (c.sessions == "base+run") session("run-x", "2024-01-02 00:00:00", 0);
        try {
            diff_sessions(db_path(), c.baseline, c.run);
            // Records the failure without leaving the loop, so the remaining cases still run.
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

TEST(BaselineCompareContract, ReadsDefaultsFromEnvYaml) {
    struct Case {
        std::string_view name;
        std::optional<std::string_view> yaml;  // nullopt: no file
        std::optional<std::string> code_path;
        std::string_view success_value;
    };
    // A missing or malformed file gives the default contract, code equal to 0, while a readable
    // file without the block means plain HTTP status. Inside a block each missing key gets its own
    // default, but an explicit null is kept. A quoted '0000' stays text, and a numeric path such
    // as 123 becomes the text "123".
    const Case cases[] = {
        {"no file", std::nullopt, "code", "0"},
        {"malformed", "a: [", "code", "0"},
        {"empty", "", std::nullopt, "null"},
        {"no block", "base_url: x\n", std::nullopt, "null"},
        {"not a mapping", "- 1\n", std::nullopt, "null"},
        {"quoted code", "response_contract:\n  success:\n    type: business_code\n    code_path: data.code\n"
                        "    success_value: '0000'\n", "data.code", "\"0000\""},
        {"no success value", "response_contract:\n  success:\n    type: business_code\n    code_path: data.code\n",
         "data.code", "0"},
        {"null success value", "response_contract:\n  success:\n    type: x\n    success_value: null\n", "code", "null"},
        {"numeric code path", "response_contract:\n  success:\n    type: x\n    code_path: 123\n", "123", "0"},
        {"http status ignores a code path",
         "response_contract:\n  success:\n    type: http_status\n    code_path: data.code\n", std::nullopt, "null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so a file written by one cannot be found by the case that
        // expects none.
        TempDir tmp;
        const auto path = tmp.path() / "env.yaml";
        // No value writes no file, whereas empty text writes an empty one; the two lead to
        // different contracts.
        if (c.yaml) tmp.write("env.yaml", *c.yaml);
        const ResponseContract contract = _load_response_contract_defaults(path);
        EXPECT_EQ(contract.code_path, c.code_path);
        // Compared as JSON text, which keeps the number 0 and the text "0000" apart.
        EXPECT_EQ(json_text::dumps_line(contract.success_value), c.success_value);
    }
}

TEST(BaselineCompareContract, ParsesTheSuccessValueOption) {
    struct Case {
        std::optional<std::string> raw;
        std::string_view expected;  // JSON text
    };
    // Integers may have spaces and a sign around them, so " -3 " is -3 and +4 is 4. Decimals get
    // no such leeway: "+1.5" and " 1.5" remain text. Only lower-case true and false are booleans.
    // Since 0000 reads as the integer 0, it differs here from the quoted '0000' of the settings
    // file, which stays text.
    const Case cases[] = {
        {std::nullopt, "null"}, {"200", "200"},   {" -3 ", "-3"},     {"+4", "4"},        {"1.0", "1.0"},
        {"-2.5", "-2.5"},       {"true", "true"}, {"false", "false"}, {"True", "\"True\""}, {"", "\"\""},
        {"1e3", "\"1e3\""},     {"+1.5", "\"+1.5\""}, {" 1.5", "\" 1.5\""}, {"0000", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw.value_or("<none>"));
        // The text form also tells 1.0 from 1, which would be equal as JSON numbers.
        EXPECT_EQ(json_text::dumps_line(_parse_success_value_cli(c.raw)), c.expected);
    }
}

TEST_F(BaselineCompareSessions, CommandSettlesTheContractAndPrintsTheReport) {
    const std::int64_t baseline = session("human", "2024-01-01 00:00:00", 1);
    const std::int64_t run = session("run-1", "2024-01-02 00:00:00", 1);
    // The file asks for plain HTTP status, so any business code in a printed contract must have
    // come from the options.
    tmp_.write("env.yaml", "response_contract:\n  success:\n    type: http_status\n");
    const std::vector<std::string> base = {"--db", db_path().string(), "--baseline-session", std::to_string(baseline),
                                           "--env-yaml", (tmp_.path() / "env.yaml").string()};
    struct Case {
        std::string_view name;
        std::vector<std::string> extra;
        std::string_view contract;
    };
    // Giving a code path takes the contract over from the file: data.code alone leaves the success
    // value null instead of filling in the default 0. An empty code path turns business codes off,
    // and a given success value is then kept but goes with the note. A value of -1 must be read as
    // a value, although it begins with a dash.
    const Case cases[] = {
        {"env.yaml alone", {}, R"({"code_path": null, "success_value": null, "note": "no business code: success is the HTTP status, so calls carry no code"})"},
        {"code path option alone", {"--code-path", "data.code"}, R"({"code_path": "data.code", "success_value": null})"},
        {"both options", {"--code-path=c", "--success-value", "true"}, R"({"code_path": "c", "success_value": true})"},
        {"empty code path", {"--code-path=", "--success-value=x"}, R"({"code_path": null, "success_value": "x", "note": "no business code: success is the HTTP status, so calls carry no code"})"},
        {"empty run session is latest", {"--run-session", ""}, R"({"code_path": null, "success_value": null, "note": "no business code: success is the HTTP status, so calls carry no code"})"},
        {"negative success value", {"--code-path", "c", "--success-value", "-1"}, R"({"code_path": "c", "success_value": -1})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case's options are added to a copy, so none carry over to the next case.
        std::vector<std::string> args = base;
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        std::string out;
        std::string err;
        ASSERT_EQ(command(args, out, err), 0) << err;
        const Json report = j(out);
        EXPECT_EQ(report["contract"], j(c.contract));
        // The run's id is the last key and the baseline's the one before it. Iterating from the
        // end checks that order, which a lookup by name would not.
        EXPECT_EQ(report.back(), run);
        EXPECT_EQ(std::prev(std::prev(report.end())).key(), "baseline_session_id");
        // On standard output the report ends with a line break; the file written by -o has none.
        EXPECT_EQ(out.back(), '\n');
    }
}

TEST_F(BaselineCompareSessions, CommandWritesTheReportFileAndReportsErrors) {
    const std::int64_t baseline = session("human", "2024-01-01 00:00:00", 1);
    // The run answers 500 where the baseline has 200, which gives the report one issue to look
    // for.
    session("run-1", "2024-01-02 00:00:00", 1, 500);
    // Neither folder exists yet, so the command has to create both before it writes.
    const std::string output = (tmp_.path() / "deep" / "dir" / "repair_report.json").string();
    std::string out;
    std::string err;
    // The named settings file does not exist, so the contract falls back to code equal to 0.
    const std::vector<std::string> args = {"--db", db_path().string(), "--baseline-session", std::to_string(baseline),
                                           "--env-yaml", (tmp_.path() / "none.yaml").string(), "-o", output};
    ASSERT_EQ(command(args, out, err), 0) << err;
    EXPECT_EQ(out, fmt::format("Report written to: {}\n", output));
    const std::string written = tmp_.read("deep/dir/repair_report.json");
    EXPECT_NE(written.back(), '\n');
    const Json report = j(written);
    EXPECT_EQ(report["contract"], j(R"({"code_path": "code", "success_value": 0})"));
    EXPECT_EQ(report["endpoints_with_issues"][0]["calls"][0]["issues"][0]["kind"], "status_mismatch");
    // Non-ASCII text is written as itself and not as an escape sequence.
    EXPECT_NE(written.find("\"msg\": \"好\""), std::string::npos);

    // A session without calls is a failure of the work, status 1, with nothing on standard output.
    EXPECT_EQ(command({"--db", db_path().string(), "--baseline-session", "5"}, out, err), 1);
    EXPECT_EQ(err, "Error: Baseline session #5 has no API calls.\n");
    EXPECT_EQ(out, "");

    const std::filesystem::path untouched = tmp_.path() / "never.db";
    // Arguments are checked before the database is touched: both usage errors give status 2, and
    // the last line of the test makes sure no file was created on the way.
    EXPECT_EQ(command({"--db", untouched.string(), "--baseline-session", "x"}, out, err), 2);
    EXPECT_TRUE(err.ends_with("vxl api analyze diff: error: argument --baseline-session: invalid int value: 'x'\n"))
        << err;
    EXPECT_EQ(command({"--db", untouched.string()}, out, err), 2);
    EXPECT_TRUE(err.ends_with("error: the following arguments are required: --baseline-session\n")) << err;
    EXPECT_FALSE(std::filesystem::exists(untouched));
}

TEST_F(BaselineCompareSessions, RunsThroughVxl) {
    const std::int64_t baseline = session("human", "2024-01-01 00:00:00", 1);
    session("run-1", "2024-01-02 00:00:00", 1);
    // Runs in the temporary folder, which holds no settings, so the default contract applies. The
    // stored answers carry code 0 and agree with it, leaving the report empty of findings.
    const auto result = testing::run_command({testing::vxl_binary(), "api", "analyze", "diff", "--db",
                                              db_path().string(), "--baseline-session", std::to_string(baseline),
                                              "--run-session", "run-1"},
                                             tmp_.path());
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const Json report = j(result.out);
    EXPECT_EQ(report["endpoints_with_issues"], Json::array());
    EXPECT_EQ(report["missing_in_run"], Json::array());
    EXPECT_EQ(report["baseline_total"], 1);
}

// The default settings of a unified project: vexlo.yaml's api: block with vexlo.local.yaml over
// it where api_tests/env.yaml is absent; env.yaml, with a notice, where both exist.
TEST_F(BaselineCompareSessions, TakesTheContractOfTheSettingsInForce) {
    const std::int64_t baseline = session("human", "2024-01-01 00:00:00", 1);
    session("run-1", "2024-01-02 00:00:00", 1);
    tmp_.write("vexlo.yaml", "schema: vexlorin.project/v1\napi:\n  response_contract:\n    success:\n"
                             "      type: business_code\n      code_path: data.code\n");
    // The local file sets nothing but the success value, so the expected contract of the first
    // case proves that the two files are merged key by key and not block by block.
    tmp_.write("vexlo.local.yaml", "api:\n  response_contract:\n    success:\n      success_value: '0000'\n");
    struct Case {
        const char* name;
        const char* env_yaml;  // nullptr: none
        const char* contract;
        bool notice;
    };
    // The order matters: the env.yaml written by the second case stays in the folder, so the case
    // without one has to run first.
    const Case cases[] = {
        {"vexlo.yaml alone", nullptr, R"({"code_path": "data.code", "success_value": "0000"})", false},
        {"both files", "response_contract:\n  success:\n    type: business_code\n    code_path: c\n",
         R"({"code_path": "c", "success_value": 0})", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.env_yaml != nullptr) tmp_.write("api_tests/env.yaml", c.env_yaml);
        const auto result = testing::run_command({testing::vxl_binary(), "api", "analyze", "diff", "--db",
                                                  db_path().string(), "--baseline-session", std::to_string(baseline)},
                                                 tmp_.path());
        ASSERT_EQ(result.exit_code, 0) << result.err;
        // In the second case the success value is the default 0 and not '0000', so env.yaml
        // replaces the other settings instead of being laid over them.
        EXPECT_EQ(j(result.out)["contract"], j(c.contract));
        // The notice goes to the error stream, so standard output still parses as JSON in both
        // cases.
        EXPECT_EQ(result.err.find("the API settings are read from") != std::string::npos, c.notice) << result.err;
    }
}

TEST_F(BaselineCompareSessions, ReadsKeysFirstAndEachEndpointWholeAsFromCallsHeldWhole) {
    // Many endpoints in both sessions: shared ones that agree or differ (status, code, fields,
    // headers), ones only the baseline or only the run calls, ids in paths grouped by template,
    // calls to other hosts, and a host written in another case.
    std::int64_t baseline = 0;
    std::int64_t run = 0;
    two_sessions(baseline, run, [&](db::Connection& conn) {
        // One counter runs through both sessions, so sequence numbers rise in the order of
        // insertion.
        std::int64_t seq = 0;
        const auto add = [&](std::int64_t session, std::string method, std::string host, std::string path,
                             std::int64_t status, Json query, Json response, Json headers) {
            db::insert_api_call(conn, session, ++seq,
                                {.method = std::move(method), .host = std::move(host), .path = std::move(path),
                                 .status_code = status, .query_params = std::move(query),
                                 .request_headers = std::move(headers), .response_body = std::move(response),
                                 .commit = false});
        };
        const Json ok = j(R"({"code": 0, "msg": "", "data": {"id": 1}})");
        const Json failed = j(R"({"code": 500, "msg": "系统异常"})");
        const Json browser = j(R"({"X-Requested-With": "XMLHttpRequest", "tenant-id": "1", "Accept-Language": "zh"})");
        // Each of the 30 resources adds twelve baseline calls: three rounds of page, id, create
        // and beacon, 360 in all. That makes 30 times 3 endpoints plus the one beacon, 91.
        for (int resource = 0; resource < 30; ++resource) {
            const std::string base = fmt::format("/admin-api/mod{}/res{}", resource % 4, resource);
            for (int round = 0; round < 3; ++round) {
                add(baseline, "GET", "erp.example.com", base + "/page", 200, j(R"({"pageNo": "1", "pageSize": "10"})"),
                    ok, browser);
                // The ids 100 to 102 fall under one path template, and the last round's 404 gives
                // that endpoint a second outcome to pair with.
                add(baseline, "GET", "erp.example.com", fmt::format("{}/{}", base, 100 + round), round == 2 ? 404 : 200,
                    nullptr, ok, browser);
                add(baseline, "POST", "erp.example.com", base + "/create", 200, nullptr, ok, browser);
                add(baseline, "POST", "collect.tracker.test", "/beacon", 204, nullptr, nullptr, nullptr);
            }
            // Skips resources 0, 5, 10, 15, 20 and 25, so the run covers 24 of the 30. Resource 0
            // is among them, so the modulo conditions below first apply at 7, 4, 6 and so on.
            if (resource % 5 == 0) continue;  // never called by the run
            const Json run_headers = j(resource % 3 == 0 ? R"({"tenant-id": "2"})" : R"({"tenant-id": "1"})");
            // Resources 7, 14, 21 and 28 use the upper-case host and must still count as the
            // business host. Odd resources leave out pageNo, and multiples of 4 answer 200 with
            // code 500, so missing fields, code mismatches and false successes all occur.
            add(run, "GET", resource % 7 == 0 ? "ERP.example.com" : "erp.example.com", base + "/page", 200,
                j(resource % 2 == 0 ? R"({"pageNo": "1", "pageSize": "10"})" : R"({"pageSize": "10"})"),
                resource % 4 == 0 ? failed : ok, run_headers);
            // The ids start above 900 and match none of the baseline's, so these calls can be
            // paired only through the template.
            add(run, "GET", "erp.example.com", fmt::format("{}/{}", base, 900 + resource), resource % 6 == 0 ? 500 : 200,
                nullptr, ok, run_headers);
            // The baseline has no delete calls, so these endpoints are new to it.
            if (resource % 3 == 1) add(run, "DELETE", "erp.example.com", base + "/delete", 200, j(R"({"id": "7"})"), ok,
                                       run_headers);
            add(run, "GET", "cdn.example.net", "/app.js", 200, nullptr, nullptr, nullptr);
        }
    });
    const ResponseContract contract{.code_path = "code", .success_value = 0};
    const Json expected = report_of_calls_held_whole(baseline, run, contract);
    // Guards against a hollow pass: two reports without findings would be equal as well.
    ASSERT_GT(expected["endpoints_with_issues"].size(), 10u);
    // Six resources the run never calls, and every other resource's create.
    EXPECT_EQ(expected["missing_in_run"].size(), 6u * 3 + 24);
    // Three beacons for each of 30 resources. The beacon is not among the 42 missing endpoints,
    // though the run never sends it.
    EXPECT_EQ(expected["left_out"]["baseline_other_host_calls"], 90);
    // One script request for each of the 24 resources the run covers.
    EXPECT_EQ(expected["left_out"]["run_other_host_calls"], 24);
    EXPECT_EQ(expected["left_out"]["other_hosts"], j(R"(["collect.tracker.test", "cdn.example.net"])"));
    // The real check: reading keys first and details endpoint by endpoint must give the same text
    // as holding all calls, key order included.
    EXPECT_EQ(json_text::dumps_line(diff_sessions(db_path(), baseline, run, contract)), json_text::dumps_line(expected));

    // The keys hold each endpoint and host once.
    db::Connection conn = db::get_existing_connection(db_path());
    // Reads the baseline alone. Its 360 calls share 91 endpoints and two hosts, and the keys must
    // hold those once each instead of once per call.
    const SessionKeys keys = _read_keys(conn, baseline);
    EXPECT_EQ(keys.calls.size(), 360u);
    EXPECT_EQ(keys.endpoints.size(), 91u);
    EXPECT_EQ(keys.hosts, (std::vector<std::string>{"erp.example.com", "collect.tracker.test"}));
    EXPECT_EQ(keys.business_host, "erp.example.com");
}

TEST_F(BaselineCompareSessions, PairsTheCallsOfOneBusyEndpointAsFromCallsHeldWhole) {
    // One endpoint with many calls in both sessions, of every outcome (success, a failing 2xx, a
    // cached read, redirect, client and server errors) and query shape, in mixed orders: the run
    // calls are read one at a time with their peers, as if both sessions were held whole.
    constexpr std::array<std::string_view, 4> QUERIES = {
        "null", R"({"page": "1", "size": "10"})", R"({"id": "7"})", R"({"size": "10", "page": "2", "_": "1700000000000"})"};
    // The success status appears three times among the seven, so plain successes are common but
    // every other outcome recurs as well.
    constexpr std::array<std::int64_t, 7> STATUSES = {200, 200, 304, 302, 404, 500, 200};
    std::int64_t baseline = 0;
    std::int64_t run = 0;
    two_sessions(baseline, run, [&](db::Connection& conn) {
        std::int64_t seq = 0;
        const auto add = [&](std::int64_t session, int i) {
            // Because 5 and 7 have no common factor, seven consecutive values of i reach all seven
            // statuses. Adding the session id shifts the cycle, so the same i has a different
            // status in baseline and run.
            const std::int64_t status = STATUSES[static_cast<std::size_t>(i * 5 + session) % STATUSES.size()];
            // One value of i in six carries a failing code, independent of the status, so some of
            // the 2xx answers are false successes.
            const Json response = i % 6 == 1 ? j(R"({"code": 1001, "msg": "参数错误"})")
                                             : j(fmt::format(R"({{"code": 0, "data": {{"n": {}}}}})", i));
            // Thirteen different ids and two spellings of the method still have to make one
            // endpoint. Every fourth call sends tenant 2, so the header can differ between paired
            // calls.
            db::insert_api_call(conn, session, ++seq,
                                {.method = i % 9 == 0 ? "get" : "GET", .host = "erp.example.com",
                                 .path = fmt::format("/api/orders/{}", 100 + i % 13), .status_code = status,
                                 .query_params = j(QUERIES[static_cast<std::size_t>(i * 7 + session) % QUERIES.size()]),
                                 .request_headers = j(fmt::format(R"({{"tenant-id": "{}"}})", i % 4 == 0 ? 2 : 1)),
                                 .response_body = response, .commit = false});
        };
        for (int i = 0; i < 70; ++i) add(baseline, i);
        // The run takes its values in a scattered order: 0, 11, 22 up to 88, then 2. As 97 is
        // prime, the 90 values are all different, and some exceed the baseline's 69.
        for (int i = 0; i < 90; ++i) add(run, (i * 11) % 97);
    });
    const ResponseContract contract{.code_path = "code", .success_value = 0};
    const Json expected = report_of_calls_held_whole(baseline, run, contract);
    ASSERT_EQ(expected["endpoints_with_issues"].size(), 1u);
    const Json& calls = expected["endpoints_with_issues"][0]["calls"];
    // All 90 run calls are listed, those without issues too, since the endpoint is listed as a
    // whole.
    ASSERT_EQ(calls.size(), 90u);
    // Each entry is the diff against the very peer it names (less an expected false success),
    // and the run calls are paired with many different baseline calls, not one.
    db::Connection conn = db::get_existing_connection(db_path());
    std::set<std::int64_t> peers;
    for (const Json& entry : calls) {
        // Reading the id as an integer would throw on null, so this also requires that each run
        // call was given a peer.
        const std::int64_t peer_id = entry["baseline_call_id"].get<std::int64_t>();
        peers.insert(peer_id);
        const db::ApiCallRow peer = *db::get_api_call(conn, peer_id);
        Json direct = _diff_call(*db::get_api_call(conn, entry["run_call_id"].get<std::int64_t>()), &peer,
                                 contract.code_path, contract.success_value);
        // The report leaves out a false success that the baseline shares, while the direct diff of
        // the pair keeps it as its last issue. Exactly one extra issue is therefore removed; any
        // other difference in length remains and fails the comparison below.
        if (direct["issues"].size() == entry["issues"].size() + 1) direct["issues"].erase(direct["issues"].size() - 1);
        EXPECT_EQ(json_text::dumps_line(entry), json_text::dumps_line(direct));
    }
    // Sending every run call to the baseline's first success would give a single peer, so a spread
    // of more than 20 shows that outcome, shape and order were used.
    EXPECT_GT(peers.size(), 20u);
    // Compares the database path with the calls held whole once more, here for an endpoint too
    // varied for a single peer to serve.
    EXPECT_EQ(json_text::dumps_pretty(diff_sessions(db_path(), baseline, run, contract)),
              json_text::dumps_pretty(expected));
}

}  // namespace
}  // namespace vexlorin::baseline_compare
