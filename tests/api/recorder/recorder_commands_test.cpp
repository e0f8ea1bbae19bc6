/*
 * Runs the `vxl api record` subcommands as a user would and checks their exit codes, output text
 * and JSON. The fixture seeds a temporary recordings database directly through the db layer, then
 * its helpers build the command line, add `--db` and parse JSON answers. Session and call ids
 * follow insertion order, so the expected values depend on the exact seeding sequence. The last
 * test skips the fixture and loads the bundled SQL recording with the sqlite3 tool instead.
 */
#include "api/recorder/recorder_commands.hpp"

#include "api/recorder/db.hpp"
#include "core/files.hpp"
#include "core/json_text.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vexlorin {
namespace {

using testing::CommandResult;
using testing::TempDir;

// A recordings database with one baseline session and four run sessions, run through vxl.
class RecordCommandsTest : public ::testing::Test {
protected:
    // Runs before each test on a new fixture, so ids are predictable: the baseline is session 1
    // with calls 1 to 3, and run-1 to run-4 are sessions 2 to 5 with calls 4 to 7. Inserting
    // anything earlier, or in another order, shifts the numbers that the tests hard-code.
    void SetUp() override {
        auto conn = db::init_db(db_path());
        // The name lacks the `run-` prefix, so `prune` and the latest-session lookup must pass
        // over this session. Its wide characters also exercise column alignment in the session
        // table.
        baseline = db::create_session(conn, "登录流程", "http://127.0.0.1:8000", "admin");
        // The password and token are stored both as parsed JSON and as raw text, because each copy
        // is shown separately and needs its own masking. The X-CSRF-Token value comes back in the
        // HTML answer of call 3.
        db::insert_api_call(conn, baseline, 1,
                            db::NewApiCall{.method = "POST",
                                           .host = "127.0.0.1:8000",
                                           .path = "/api/auth/login",
                                           .status_code = 200,
                                           .request_content_type = "application/json",
                                           .request_headers = Json{{"Content-Type", "application/json"},
                                                                   {"X-CSRF-Token", "c5f1e2d3a4b5"}},
                                           .request_body = Json{{"username", "demo"}, {"password", "demo-pass"}},
                                           .request_body_text = R"({"username": "demo", "password": "demo-pass"})",
                                           .response_body = Json{{"code", 0}, {"data", {{"token", "tok-1234567890"}}}},
                                           .response_body_text = R"({"code": 0, "data": {"token": "tok-1234567890"}})",
                                           .response_headers = Json{{"Set-Cookie", "sid=abcdef123456"}},
                                           .content_type = "application/json",
                                           .duration_ms = 12,
                                           .timestamp = "2024-03-05T14:07:08.250000",
                                           .actor = "admin"});
        // The actor differs from the session's role, which lets `--actor` tell the calls apart.
        // The 09:00:00 timestamp is the boundary that the `--since` cases probe.
        db::insert_api_call(conn, baseline, 2,
                            db::NewApiCall{.method = "GET",
                                           .host = "127.0.0.1:8000",
                                           .path = "/api/items",
                                           .status_code = 200,
                                           .query_params = Json{{"page", "1"}, {"access_token", "qwertyuiop"}},
                                           .request_headers = Json{{"Authorization", "Bearer tok-1234567890"}},
                                           .response_body_text = R"({"code": 0, "data": {"list": []}})",
                                           .content_type = "application/json",
                                           .duration_ms = 3,
                                           .timestamp = "2024-03-06T09:00:00",
                                           .actor = "viewer"});
        // This call has no actor, so tables print `-` for it. Its form body puts secrets next to
        // plain fields, and its HTML answer repeats the CSRF value sent by call 1.
        db::insert_api_call(conn, baseline, 3,
                            db::NewApiCall{.method = "DELETE",
                                           .host = "127.0.0.1:8000",
                                           .path = "/api/items/1001",
                                           .status_code = 404,
                                           .request_body_text = "username=demo&password=demo-pass&PHPSESSID=9f2c1a7e4b&sid=42",
                                           .response_body_text = "<p>token c5f1e2d3a4b5 expired</p>",
                                           .content_type = "text/html",
                                           .timestamp = "2024-03-07T10:00:00"});
        // Each run session gets one call, whose test id ends in the run's own number, so a
        // `--test` pattern can single out one run. No role or duration is given, which covers the
        // placeholder output.
        for (int i = 1; i <= 4; ++i) {
            const auto run = db::create_session(conn, "run-" + std::to_string(i));
            runs.push_back(run);
            db::insert_api_call(conn, run, 1,
                                db::NewApiCall{.method = "GET",
                                               .host = "127.0.0.1:8000",
                                               .path = "/api/items",
                                               .status_code = 200,
                                               .timestamp = "2024-03-08T10:00:00",
                                               .test_id = "tests/test_items.py::test_list_" + std::to_string(i)});
        }
    }

    std::string db_path() const { return (dir.path() / "r.db").string(); }

    // Callers pass only the subcommand and its own options. `--db` goes last and always names the
    // fixture's database, so a test that needs another file has to call run_command itself.
    CommandResult vxl(std::vector<std::string> args) const {
        std::vector<std::string> argv = {testing::vxl_binary(), "api", "record"};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.insert(argv.end(), {"--db", db_path()});
        return testing::run_command(argv, dir.path());
    }

    // Requires success and an empty stderr before handing back the parsed output. It uses EXPECT
    // because gtest's ASSERT macros return without a value and so can't be used in a function that
    // returns Json.
    Json vxl_json(std::vector<std::string> args) const {
        args.push_back("--json");
        const auto result = vxl(args);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(result.err, "");
        return json_text::loads(result.out);
    }

    // Keeps the order of the answer, so comparing the result with a list of ids checks sorting as
    // well as selection.
    static std::vector<std::int64_t> ids(const Json& calls) {
        std::vector<std::int64_t> out;
        for (const auto& call : calls) out.push_back(call["id"].get<std::int64_t>());
        return out;
    }

    TempDir dir;
    std::int64_t baseline = 0;
    std::vector<std::int64_t> runs;
};

// Wide characters must count as two columns each: the four-character baseline name fills 8
// columns, so `run-4` is padded with 3 spaces to match, and 2 more separate the columns. Counting
// code points or bytes instead would misalign the rows.
TEST_F(RecordCommandsTest, SessionsListsEverySessionNewestFirstInAlignedColumns) {
    const auto result = vxl({"sessions"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out.substr(0, result.out.find('\n')),
              "ID  NAME      ROLE   CALLS  CREATED (UTC)        BASE URL");
    EXPECT_NE(result.out.find(" 1  登录流程  admin      3  "), std::string::npos) << result.out;
    EXPECT_NE(result.out.find(" 5  run-4     -          1  "), std::string::npos) << result.out;
    // Both names were found by the checks above, so this compares two real positions and not npos.
    EXPECT_LT(result.out.find("run-4"), result.out.find("登录流程"));
}

TEST_F(RecordCommandsTest, CallsFilters) {
    // Filters combine with AND. In the combined case `/api` matches all three calls, `2xx` leaves
    // 1 and 2, and the actor leaves 1. The `demo-pass` case shows that `--contains` searches the
    // recorded text, although the same value is masked when printed. A filter that matches nothing
    // still succeeds, with an empty list.
    const struct {
        const char* name;
        std::vector<std::string> filters;
        std::vector<std::int64_t> expected;
    } cases[] = {
        {"none", {}, {1, 2, 3}},
        {"path substring", {"--path", "items"}, {2, 3}},
        {"method ignores case", {"--method", "delete"}, {3}},
        {"exact status", {"--status", "404"}, {3}},
        {"status class", {"--status", "2XX"}, {1, 2}},
        {"body text", {"--contains", "list"}, {2}},
        {"request body text", {"--contains", "demo-pass"}, {1, 3}},
        {"actor", {"--actor", "viewer"}, {2}},
        {"combined", {"--path", "/api", "--status", "2xx", "--actor", "admin"}, {1}},
        {"nothing", {"--path", "nope"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"calls", "-s", std::to_string(baseline)};
        args.insert(args.end(), c.filters.begin(), c.filters.end());
        EXPECT_EQ(ids(vxl_json(args)), c.expected);
    }
}

TEST_F(RecordCommandsTest, CallsAsText) {
    const auto result = vxl({"calls", "-s", std::to_string(baseline), "--status", "2xx"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    // Compares the whole output, so any change in spacing or wording fails here. The heading gives
    // matched calls out of the session's total, and the numeric columns are right-aligned.
    EXPECT_EQ(result.out,
              "Session #1 登录流程 (role admin): 2 of 3 calls\n"
              "ID  SEQ  METHOD  STATUS  MS  ACTOR   PATH\n"
              " 1    1  POST       200  12  admin   /api/auth/login\n"
              " 2    2  GET        200   3  viewer  /api/items\n");
}

TEST_F(RecordCommandsTest, ShownCallsHaveTheirSecretsMasked) {
    const Json login = vxl_json({"show", "--call-id", "1"});
    EXPECT_EQ(login["request_headers"], (Json{{"Content-Type", "application/json"}, {"X-CSRF-Token", "***"}}));
    EXPECT_EQ(login["request_body"], (Json{{"username", "demo"}, {"password", "***"}}));
    // The raw text keeps its recorded key order and spacing; just the secret value is replaced.
    EXPECT_EQ(login["request_body_text"], R"({"username": "demo", "password": "***"})");
    EXPECT_EQ(login["response_body"]["data"]["token"], "***");
    EXPECT_EQ(login["response_body_text"], R"({"code": 0, "data": {"token": "***"}})");
    // The cookie's name stays readable while its value is masked.
    EXPECT_EQ(login["response_headers"]["Set-Cookie"], "sid=***");
    const Json list = vxl_json({"show", "--call-id", "2"});
    EXPECT_EQ(list["query_params"], (Json{{"page", "1"}, {"access_token", "***"}}));
    // The first four characters of the header value survive, so `Bearer tok-1234567890` becomes
    // `Bear***` and nothing of the token is left.
    EXPECT_EQ(list["request_headers"]["Authorization"], "Bear***");
    // A body without secrets must come through unchanged, which guards against masking too much.
    EXPECT_EQ(list["response_body_text"], R"({"code": 0, "data": {"list": []}})");
    const Json form = vxl_json({"show", "--call-id", "3"});
    // A session cookie's name holds no session word; a bare `sid` is data.
    EXPECT_EQ(form["request_body_text"], "username=demo&password=***&PHPSESSID=***&sid=42");

    const auto text = vxl({"show", "--call-id", "2"});
    ASSERT_EQ(text.exit_code, 0) << text.err;
    // The mask is applied before the query string is encoded, so each `*` appears in the URL as
    // `%2A`.
    EXPECT_NE(text.out.find("  GET http://127.0.0.1:8000/api/items?page=1&access_token=%2A%2A%2A\n"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("  Authorization: Bear***\n"), std::string::npos) << text.out;
    // Recorded times are UTC+8, unlike the sessions' creation times (UTC): the zone is named.
    EXPECT_NE(text.out.find("  time:     2024-03-06T09:00:00 (UTC+8)\n"), std::string::npos) << text.out;
    // Searches the complete output instead of single fields, so a secret leaking through an
    // unexpected part of the text is caught too.
    for (const char* secret : {"tok-1234567890", "qwertyuiop"}) EXPECT_EQ(text.out.find(secret), std::string::npos);
    const auto login_text = vxl({"show", "--call-id", "1"});
    // One secret from each place in the login call: request body, response body, response cookie
    // and request header.
    for (const char* secret : {"demo-pass", "tok-1234567890", "abcdef123456", "c5f1e2d3a4b5"}) {
        SCOPED_TRACE(secret);
        EXPECT_EQ(login_text.out.find(secret), std::string::npos) << login_text.out;
    }
    // A JSON body is pretty-printed, with the whole block indented by two spaces under its
    // heading.
    EXPECT_NE(login_text.out.find("Request body (application/json):\n  {\n    \"username\": \"demo\",\n"),
              std::string::npos)
        << login_text.out;
}

// The CSRF value the login sends is a known secret of its session: masked where a page echoes it.
TEST_F(RecordCommandsTest, EveryCommandMasksTheSessionsCsrfValueWhereAPageShowsIt) {
    // Each command reaches call 3 by a different route: by id, through its session or by its
    // status. The CSRF value was sent by call 1, so even a command that shows call 3 alone has to
    // gather secrets from the rest of the session.
    const std::vector<std::vector<std::string>> commands = {
        {"show", "--call-id", "3"}, {"show", "--call-id", "3", "--json"}, {"show", "--session", "1", "--json"},
        {"calls", "-s", "1", "--json"}, {"search", "--status", "404", "--json"}};
    for (const auto& args : commands) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const auto result = vxl(args);
        ASSERT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(result.out.find("c5f1e2d3a4b5"), std::string::npos) << result.out;
        // The absence check alone would also pass if the page were left out, so this proves that
        // the body is shown with the mask in place. It also needs JSON output to leave the `/` in
        // `</p>` unescaped.
        EXPECT_NE(result.out.find("<p>token *** expired</p>"), std::string::npos) << result.out;
    }
}

// A nonce sent in a body field, a query parameter or a form body of any call of the session is
// masked where another call's answer shows it, in the text and JSON forms of one shown call.
TEST_F(RecordCommandsTest, ShowOfOneCallMasksTheNoncesItsSessionSends) {
    std::int64_t page = 0;
    {
        // The enclosing block ends the connection's lifetime before vxl opens the same database.
        auto conn = db::get_connection(db_path());
        const auto session = db::create_session(conn, "nonce-blog", "http://127.0.0.1:8000");
        // The nonce sits one level down, under `meta`, so looking at top-level body fields alone
        // would miss it.
        db::insert_api_call(conn, session, 1,
                            db::NewApiCall{.method = "POST", .host = "127.0.0.1:8000", .path = "/api/posts",
                                           .status_code = 200,
                                           .request_content_type = "application/json",
                                           .request_body = Json{{"title", "t"}, {"meta", {{"nonce", "n0nce-body-77aa"}}}}});
        db::insert_api_call(conn, session, 2,
                            db::NewApiCall{.method = "GET", .host = "127.0.0.1:8000", .path = "/api/feed",
                                           .status_code = 200,
                                           .query_params = Json{{"_nonce", "n0nce-query-88bb"}}});
        db::insert_api_call(conn, session, 3,
                            db::NewApiCall{.method = "POST", .host = "127.0.0.1:8000", .path = "/comment",
                                           .status_code = 200,
                                           .request_content_type = "application/x-www-form-urlencoded",
                                           .request_body_text = "text=hi&wp_nonce=n0nce-form-99cc"});
        // The answer repeats all three nonces in plain HTML, with no field name beside them, so
        // they can be recognised only by their values. The returned id is kept for `--call-id`,
        // which spares the test from counting the fixture's calls.
        page = db::insert_api_call(
            conn, session, 4,
            db::NewApiCall{.method = "GET", .host = "127.0.0.1:8000", .path = "/page", .status_code = 200,
                           .response_body_text = "<i>n0nce-body-77aa n0nce-query-88bb n0nce-form-99cc</i>",
                           .content_type = "text/html"});
    }
    for (const bool json : {false, true}) {
        std::vector<std::string> args = {"show", "--call-id", std::to_string(page)};
        if (json) args.push_back("--json");
        SCOPED_TRACE(::testing::PrintToString(args));
        const auto result = vxl(args);
        ASSERT_EQ(result.exit_code, 0) << result.err;
        // The three nonces share this prefix, so one search covers them all.
        EXPECT_EQ(result.out.find("n0nce-"), std::string::npos) << result.out;
        EXPECT_NE(result.out.find("<i>*** *** ***</i>"), std::string::npos) << result.out;
    }
}

TEST_F(RecordCommandsTest, ShowPicksTheSessionByLatestIdOrName) {
    // With no `--session`, or with `latest`, the newest run session is used: session 5 with call
    // 7. A number selects by id, so `2` means run-1, and other text selects by name. In `--test`,
    // `*` also spans slashes, as `*list_3` matches `tests/test_items.py::test_list_3`. Calls
    // recorded without a test id don't match even a bare `*`, so the baseline gives an empty list.
    const struct {
        std::vector<std::string> args;
        std::int64_t session;
        std::vector<std::int64_t> calls;
    } cases[] = {
        {{"show"}, 5, {7}},
        {{"show", "--session", "latest"}, 5, {7}},
        {{"show", "--session", "2"}, 2, {4}},
        {{"show", "--session", "登录流程"}, 1, {1, 2, 3}},
        {{"show", "--session", "run-3", "--test", "*list_3"}, 4, {6}},
        {{"show", "--session", "run-3", "--test", "*list_9"}, 4, {}},
        {{"show", "--session", "1", "--test", "*"}, 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const Json shown = vxl_json(c.args);
        EXPECT_EQ(shown["session"]["id"], c.session);
        EXPECT_EQ(ids(shown["calls"]), c.calls);
    }
    const auto text = vxl({"show", "--test", "tests/*"});
    // For calls with test ids the table has a TEST column where the baseline listing has ACTOR.
    // The duration that was never set prints as 0.
    EXPECT_EQ(text.out,
              "Session #5 run-4: 1 of 1 call matching test 'tests/*'\n"
              "ID  SEQ  METHOD  STATUS  MS  TEST                              PATH\n"
              " 7    1  GET        200   0  tests/test_items.py::test_list_4  /api/items\n");
}

TEST_F(RecordCommandsTest, SearchAcrossSessions) {
    // Sessions come newest first, but calls within a session stay in sequence, hence 7, 6, 5, 4
    // and then 1, 2, 3. `--since` is inclusive: 01:00:00+00:00 equals 09:00:00 in UTC+8 and keeps
    // call 2, while 09:00:01 drops it. A bare date starts at midnight, so 2024-03-06 also keeps
    // call 2 and drops call 1.
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::int64_t> expected;
    } cases[] = {
        {"all, newest session first", {}, {7, 6, 5, 4, 1, 2, 3}},
        {"limit", {"--limit", "2"}, {7, 6}},
        {"one session", {"--session-id", "1"}, {1, 2, 3}},
        {"since a date", {"--since", "2024-03-06"}, {7, 6, 5, 4, 2, 3}},
        {"since a naive time (UTC+8)", {"--since", "2024-03-06T09:00:01"}, {7, 6, 5, 4, 3}},
        {"since a time with offset", {"--since", "2024-03-06T01:00:00+00:00"}, {7, 6, 5, 4, 2, 3}},
        {"filters", {"--path", "items", "--method", "GET", "--session-id", "1"}, {2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"search"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(ids(vxl_json(args)), c.expected);
    }
    const auto text = vxl({"search", "--status", "404"});
    // The heading shows the default limit of 50, and the missing actor prints as `-`.
    EXPECT_EQ(text.out,
              "1 call found (limit 50)\n"
              "ID  SESSION  SEQ  TIME (UTC+8)         METHOD  STATUS  ACTOR  URL\n"
              " 3        1    3  2024-03-07T10:00:00  DELETE     404  -      http://127.0.0.1:8000/api/items/1001\n");
}

TEST_F(RecordCommandsTest, PruneKeepsTheNewestRunSessions) {
    // Of the four run sessions, keeping 2 leaves run-1 and run-2, sessions 2 and 3, to be deleted.
    // The baseline is neither counted nor listed.
    const auto preview = vxl({"prune", "--keep", "2", "--dry-run"});
    ASSERT_EQ(preview.exit_code, 0) << preview.err;
    EXPECT_EQ(preview.out.substr(0, preview.out.find('\n')), "Would delete 2 run sessions (keeping the newest 2):");
    EXPECT_NE(preview.out.find(" 3  run-2  "), std::string::npos) << preview.out;
    EXPECT_NE(preview.out.find(" 2  run-1  "), std::string::npos) << preview.out;
    // All seven calls are still there, so the dry run changed nothing.
    EXPECT_EQ(vxl_json({"search"}).size(), 7U);

    const auto pruned = vxl({"prune", "--keep", "2"});
    EXPECT_EQ(pruned.out.substr(0, pruned.out.find('\n')), "Deleted 2 run sessions (keeping the newest 2):");
    // Calls 4 and 5 went together with their sessions, while the baseline's calls remain.
    EXPECT_EQ(ids(vxl_json({"search"})), (std::vector<std::int64_t>{7, 6, 1, 2, 3}));
    // Without `--keep` the default is 3, which is more than the 2 run sessions left, so this
    // second prune has nothing to delete.
    EXPECT_EQ(vxl({"prune"}).out, "Nothing to prune: 2 run sessions, keeping the newest 3.\n");
}

TEST_F(RecordCommandsTest, BadInputGivesOneErrorLine) {
    // This file exists but holds no SQLite header, so it covers a database that can't be read, as
    // opposed to one that is missing.
    const std::string not_a_db = dir.write("not-a-db.db", std::string(4096, 'x')).string();
    const struct {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"calls", "-s", "99"}, "Error: session #99 not found\n"},
        {{"calls", "-s", "1", "--status", "2x"}, "Error: --status must be a status code or a class such as 2xx, not '2x'\n"},
        {{"show", "--call-id", "99"}, "Error: call #99 not found\n"},
        {{"show", "--session", "nobody"}, "Error: session 'nobody' not found\n"},
        {{"search", "--since", "yesterday"}, "Error: --since must be a date (YYYY-MM-DD) or an ISO time, not 'yesterday'\n"},
        {{"search", "--limit", "0"}, "Error: --limit must be at least 1, not 0\n"},
        {{"search", "--session-id", "42"}, "Error: session #42 not found\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const auto result = vxl(c.args);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.err, c.error);
    }
    // Calls run_command directly, since the vxl helper would append the fixture's own `--db`.
    const auto broken = testing::run_command({testing::vxl_binary(), "api", "record", "sessions", "--db", not_a_db});
    EXPECT_EQ(broken.exit_code, 1);
    EXPECT_EQ(broken.err.rfind("Error: ", 0), 0U) << broken.err;
    // The first newline must be the last character, which means exactly one line. With an empty
    // stderr both sides would equal npos, so it is the prefix check above that rules that case
    // out.
    EXPECT_EQ(broken.err.find('\n'), broken.err.size() - 1) << broken.err;
}

TEST_F(RecordCommandsTest, LatestNeedsARunSession) {
    TempDir empty;
    const std::string path = (empty.path() / "e.db").string();
    {
        // A database with only a baseline session gives a bare `show` nothing to pick, because the
        // default considers `run-*` sessions alone.
        auto conn = db::init_db(path);
        db::create_session(conn, "baseline");
    }
    const auto result = testing::run_command({testing::vxl_binary(), "api", "record", "show", "--db", path});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "Error: no run-* session in " + path + "\n");
    const auto sessions = testing::run_command({testing::vxl_binary(), "api", "record", "sessions", "--db",
                                                (empty.path() / "none.db").string()});
    EXPECT_EQ(sessions.exit_code, 1);
    EXPECT_EQ(sessions.err, "Error: recordings database not found: " + (empty.path() / "none.db").string() + "\n");
    // SQLite creates a missing file by default when it opens one, so this checks that a mistyped
    // path leaves no empty database behind.
    EXPECT_FALSE(std::filesystem::exists(empty.path() / "none.db"));
    // Listing the same database succeeds, so the earlier failure came from the lack of a run
    // session and not from the file.
    const auto listed = testing::run_command({testing::vxl_binary(), "api", "record", "sessions", "--db",
                                              (empty.path() / "e.db").string()});
    EXPECT_EQ(listed.exit_code, 0) << listed.err;
}

}  // namespace
}  // namespace vexlorin

namespace vexlorin {
namespace {

// scripts/demo loads the bundled recording into a fresh database and lists it.
TEST(BundledRecording, LoadsIntoAFreshDatabase) {
    testing::TempDir dir;
    dir.write("brantiq.yaml", "");
    // sqlite3 creates the database file but not its parent directory, so the directory has to
    // exist first.
    std::filesystem::create_directories(dir.path() / ".brantiq");
    // The path is joined by literal concatenation, so VEXLORIN_SOURCE_DIR must be defined as a
    // quoted string at build time.
    const std::string sql = files::read_text_file(VEXLORIN_SOURCE_DIR "/examples/recording.sql");
    // Given just a database name, sqlite3 reads its statements from standard input, so the
    // script's text is passed along with the command.
    const auto loaded = testing::run_command({"/usr/bin/sqlite3", ".brantiq/recordings.db"}, dir.path(), sql);
    ASSERT_EQ(loaded.exit_code, 0) << loaded.err;
    // No `--db` is given, so vxl has to find `.brantiq/recordings.db` from the working directory.
    const auto listed = testing::run_command({testing::vxl_binary(), "api", "record", "sessions"}, dir.path());
    EXPECT_EQ(listed.exit_code, 0) << listed.err;
    // These values are tied to the bundled recording: its first session must keep this name, have
    // no role and hold 14 calls.
    EXPECT_NE(listed.out.find(" 1  sample-crud  -        14  "), std::string::npos) << listed.out;
    const auto shown = testing::run_command({testing::vxl_binary(), "api", "record", "show", "--session", "1"}, dir.path());
    EXPECT_NE(shown.out.find("DELETE     200"), std::string::npos) << shown.out;
}

}  // namespace
}  // namespace vexlorin
