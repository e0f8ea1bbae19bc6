/*
 * Runs the chain view command and its library call against a temporary recording and checks the
 * text report, the JSON and the error exits for one target call. SetUp writes two sessions with
 * six calls and three links, and the tests choose a target by the ids it saved. Two tests add
 * their own calls or links before running the command. Most tests run the entry point in process
 * and compare its status and both output streams, while the last one starts the built vxl binary
 * on the same database.
 */
#include "api/analyzer/links/chain_view.hpp"

#include "api/recorder/db.hpp"
#include "core/json_text.hpp"
#include "support/stream_run.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>


namespace vexlorin::chain_view {
namespace {

using testing::TempDir;

Json j(std::string_view text) { return json_text::loads(text); }

// An order created, read back and listed, with links stored the way dependency detection
// leaves them, plus one whose source lies in another session.
class ChainViewTest : public ::testing::Test {
protected:
    // The database is new, so the two sessions get ids 1 and 2. The expected reports print session
    // #1 as a literal and a later test inserts into session 1 directly, so the orders session has
    // to be created first.
    void SetUp() override {
        db::Connection conn = db::init_db(db_path());
        const std::int64_t session = db::create_session(conn, "orders", "http://shop.example.com");
        const std::int64_t other = db::create_session(conn, "other");
        // Sequence numbers count per session, which is why the foreign call can reuse 1. A status
        // left at zero becomes 200, so the initializers below name only what matters to a test.
        auto add = [&](std::int64_t in_session, std::int64_t seq, db::NewApiCall call) {
            call.host = "shop.example.com";
            if (call.status_code == 0) call.status_code = 200;
            return db::insert_api_call(conn, in_session, seq, call);
        };
        login = add(session, 1, {.method = "POST", .path = "/api/auth/login",
                                 .request_body = j(R"({"username": "alice", "password": "s3cret-pw"})"),
                                 .response_body = j(R"({"code": 0, "data": {"token": "tok-abcdef"}})")});
        create = add(session, 2, {.method = "POST", .path = "/api/orders",
                                  .request_body = j(R"({"title": "first"})"),
                                  .response_body = j(R"({"code": 0, "data": {"id": 90817}})"),
                                  .actor = "alice"});
        // This PUT at sequence 3 and the one at 5 name the same item as the GET at 4, which gives
        // the inference one earlier and one later candidate.
        update = add(session, 3, {.method = "PUT", .path = "/api/order_items/90817",
                                  .request_body = j(R"({"title": "renamed"})"), .actor = "alice"});
        // Mixes values that must be masked (bearer token, cookie, the nested pwd) with values that
        // must survive (Accept, note), so the JSON test can tell masking from dropping.
        get = add(session, 4, {.method = "GET", .path = "/api/order_items/90817",
                               .request_headers = j(R"({"Authorization": "Bearer abcdef123456", "Cookie": "a=1",
                                                        "Accept": "application/json"})"),
                               .request_body = j(R"({"filter": {"pwd": "hunter2", "note": "kept"}})")});
        later = add(session, 5, {.method = "PUT", .path = "/api/order_items/90817",
                                 .request_body = j(R"({"title": "second"})")});
        foreign = add(other, 1, {.method = "POST", .path = "/api/carts"});
        // Path fields count segments from zero: in /api/order_items/90817, path[2] is 90817. The
        // number is printed back as quoted text, '90817'.
        db::insert_param_link(conn, session, get, create,
                              {.target_location = "path_segment", .target_field = "path[2]",
                               .source_field = "data.id", .matched_value = 90817, .confidence = 0.9});
        // The source exists but belongs to the other session, so the report shows ? for its method
        // and path. The apostrophe in the value makes the report switch to double quotes: "it's".
        db::insert_param_link(conn, session, get, foreign,
                              {.target_location = "body_field", .target_field = "filter.note",
                               .source_field = "note", .matched_value = "it's", .confidence = 1});
        // No call has the id 424242. The empty target field prints as nothing after the dot, and
        // the empty source field prints as a question mark.
        const std::int64_t unmatched = db::insert_param_link(
            conn, session, get, 424242, {.target_location = "query_param", .target_field = "", .source_field = ""});
        // Clears the value and the confidence and sets the confirmed flag by SQL. The report then
        // shows [—]* and =None for this row, and it is the only row with a star.
        conn.execute("UPDATE param_links SET matched_value = NULL, is_confirmed = 1, confidence = NULL WHERE id = ?",
                     {unmatched});
        // The tests read the file through other connections, which see only committed rows.
        conn.commit();
    }

    std::filesystem::path db_path() const { return tmp.path() / "recordings.db"; }

    // Inside this namespace testing means vexlorin::testing, and GoogleTest has to be written
    // ::testing. The arguments start after the program name, and the result holds status, out and
    // err separately.
    static testing::StreamRun command(const std::vector<std::string>& args) {
        return testing::run_streams(main, args);
    }

    // GoogleTest builds a new fixture for each test, so each one has its own directory and
    // database and may add rows without disturbing the others.
    TempDir tmp;
    std::int64_t login = 0, create = 0, update = 0, get = 0, later = 0, foreign = 0;
};

TEST_F(ChainViewTest, TextReportOfLinksAndPriorCall) {
    const auto run = command({"--db", db_path().string(), "--call-id", std::to_string(get)});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    // The whole report is compared, so spacing and order count. Links come out by falling
    // confidence with the missing one last: the 0.90 link was stored first but is printed second.
    // In the format string {{ and }} print single braces, giving {order_item_id}.
    EXPECT_EQ(run.out,
              fmt::format("Call #{0}  GET /api/order_items/90817  → 200  (session #1, actor=-)\n"
                          "\n"
                          "Detected param_links: 3\n"
                          "  [1.00]  body_field.filter.note=\"it's\"  ←  #{1} ? ?  .note\n"
                          "  [0.90]  path_segment.path[2]='90817'  ←  #{2} POST /api/orders  .data.id\n"
                          "  [—]* query_param.=None  ←  #424242 ? ?  .?\n"
                          "\n"
                          "Stateful prior_call inference:\n"
                          "  → #{3} PUT /api/order_items/{{order_item_id}}  (resource=order_items, ref_field=order_item_id)\n"
                          "    requires prior state from PUT /api/order_items/{{order_item_id}}\n",
                          get, foreign, create, update));
}

// The PUT after the target shares its path value, but only earlier calls can be its prior state.
TEST_F(ChainViewTest, CallWithoutLinksOrPriorState) {
    const auto run = command({"--db", db_path().string(), "--call-id", std::to_string(update)});
    EXPECT_EQ(run.status, 0);
    // The create before this call returned the id 90817 that the path uses, but under /api/orders
    // and not /api/order_items, and it is not reported as prior state. The heading shows the path
    // as recorded, not as a template.
    EXPECT_EQ(run.out, fmt::format("Call #{}  PUT /api/order_items/90817  → 200  (session #1, actor=alice)\n"
                                   "\n"
                                   "Detected param_links: 0\n"
                                   "  (none — analyzer didn't find any incoming param_link)\n"
                                   "\n"
                                   "Stateful prior_call inference: (none)\n",
                                   update));
}

// Cookie and pwd lose their whole value, while the Authorization header keeps its first four
// characters: "Bearer abcdef123456" becomes "Bear***".
TEST_F(ChainViewTest, JsonMasksTheTargetsCredentials) {
    const auto run = command({"--db", db_path().string(), "--call-id", std::to_string(get), "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    const Json doc = json_text::loads(run.out);
    ASSERT_EQ(run.out.back(), '\n');
    // The names are compared in document order. They are not alphabetical, so this also requires
    // Json to keep insertion order through printing and parsing.
    const std::vector<std::string> keys{"target", "param_links", "prior_call"};
    std::vector<std::string> got;
    for (const auto& item : doc.items()) got.push_back(item.key());
    EXPECT_EQ(got, keys);
    EXPECT_EQ(doc["target"]["request_headers"],
              j(R"({"Authorization": "Bear***", "Cookie": "***", "Accept": "application/json"})"));
    EXPECT_EQ(doc["target"]["request_body"], j(R"({"filter": {"pwd": "***", "note": "kept"}})"));
    const Json& links = doc["param_links"];
    ASSERT_EQ(links.size(), 3u);
    // Entry 0 is the link from the other session. Its source columns are null, not absent, so a
    // reader of the JSON finds the same keys in each of these entries.
    EXPECT_EQ(links[0]["source_method"], nullptr);
    EXPECT_EQ(links[0]["source_actor"], nullptr);
    EXPECT_EQ(links[1]["source_method"], "POST");
    EXPECT_EQ(links[1]["source_path"], "/api/orders");
    EXPECT_EQ(links[1]["source_actor"], "alice");
    // A link stored without a confidence shows none.
    EXPECT_EQ(links[2]["confidence"], nullptr);
    std::vector<std::string> link_keys;
    for (const auto& item : links[1].items()) link_keys.push_back(item.key());
    // The last three names describe the source call and are appended to the link's own fields.
    EXPECT_EQ(link_keys, (std::vector<std::string>{"id", "session_id", "target_call_id", "source_call_id",
                                                   "target_location", "target_field", "source_field", "matched_value",
                                                   "confidence", "is_confirmed", "source_method", "source_path",
                                                   "source_actor"}));
    EXPECT_EQ(doc["prior_call"]["source_call_id"], update);
    EXPECT_EQ(doc["prior_call"]["source"], "prior_call");
    // The prior call is read whole: its body shape is in the entry.
    ASSERT_TRUE(doc["prior_call"].contains("body_schema"));
    // The title comes from the body of the earlier PUT, {"title": "renamed"}.
    EXPECT_TRUE(doc["prior_call"]["body_schema"].contains("title"));
    // The library result keeps the stored values.
    EXPECT_EQ(collect_links(db_path(), get)["target"]["request_headers"]["Cookie"], "a=1");
}

// A nonce the session's calls send is masked by value where the target's page holds it.
TEST_F(ChainViewTest, JsonMasksTheSessionsNonceWhereThePageHoldsIt) {
    // Declared outside the block because the id is needed after the connection has been closed and
    // the command opens the file itself.
    std::int64_t page = 0;
    {
        db::Connection conn = db::get_existing_connection(db_path());
        const std::int64_t session = db::create_session(conn, "blog", "http://blog.example.com");
        // The page is recorded before the call that sends the nonce, so the masking has to know
        // values from later calls of the session too. Nothing in the script names the value as a
        // secret.
        page = db::insert_api_call(conn, session, 1,
                                   {.method = "GET", .host = "blog.example.com", .path = "/admin/", .status_code = 200,
                                    .response_body_text = R"(<script>createNonceMiddleware( "n0nce9abc" )</script>)"});
        db::insert_api_call(conn, session, 2,
                            {.method = "POST", .host = "blog.example.com", .path = "/rest/posts", .status_code = 201,
                             .request_headers = j(R"({"X-WP-Nonce": "n0nce9abc"})")});
    }
    const auto run = command({"--db", db_path().string(), "--call-id", std::to_string(page), "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    // Searches the complete output, so a copy of the nonce in some other field would fail as well.
    EXPECT_EQ(run.out.find("n0nce9abc"), std::string::npos) << run.out;
    EXPECT_EQ(json_text::loads(run.out)["target"]["response_body_text"],
              R"(<script>createNonceMiddleware( "***" )</script>)");
}

// Credentials that flowed between calls are masked on screen and in JSON, by field name or by
// the value's form; a form-encoded request body is masked like a JSON body.
TEST_F(ChainViewTest, SecretsInLinksAndFormBodiesAreMasked) {
    std::int64_t target = 0;
    {
        db::Connection conn = db::get_connection(db_path());
        // Sequence 6 follows the five calls of SetUp. The body is a JSON string holding form text,
        // not an object, so masking cannot rely on object keys.
        target = db::insert_api_call(conn, 1, 6,
                                     {.method = "POST", .host = "shop.example.com", .path = "/api/session/renew",
                                      .status_code = 200,
                                      .request_body = Json("username=alice&password=hunter22&keep=1")});
        db::insert_param_link(conn, 1, target, login,
                              {.target_location = "body_field", .target_field = "accessToken",
                               .source_field = "data.token", .matched_value = "tok-abcdef", .confidence = 1});
        // Neither ref nor data.ref sounds like a credential. Only the form of the value, three
        // parts joined by dots, gives it away, and it is shown as eyJh***.
        db::insert_param_link(conn, 1, target, login,
                              {.target_location = "query_param", .target_field = "ref",
                               .source_field = "data.ref", .matched_value = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOjF9.c2ln",
                               .confidence = 0.8});
        // The control case: an ordinary id must stay readable, or the report would be useless for
        // following a chain.
        db::insert_param_link(conn, 1, target, create,
                              {.target_location = "body_field", .target_field = "orderId",
                               .source_field = "data.id", .matched_value = 90817, .confidence = 0.7});
        conn.commit();
    }
    const auto text = command({"--db", db_path().string(), "--call-id", std::to_string(target)});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("body_field.accessToken='***'"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("query_param.ref='eyJh***'"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("body_field.orderId='90817'"), std::string::npos) << text.out;
    EXPECT_EQ(text.out.find("tok-abcdef"), std::string::npos);

    const auto json = command({"--db", db_path().string(), "--call-id", std::to_string(target), "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(json.out.find("hunter22"), std::string::npos) << json.out;
    EXPECT_EQ(json.out.find("tok-abcdef"), std::string::npos);
    const Json doc = json_text::loads(json.out);
    // Only the password's value is replaced; the order of the pairs and the other values stay as
    // sent.
    EXPECT_EQ(doc["target"]["request_body"], "username=alice&password=***&keep=1");
    // The stored links keep their values.
    db::Connection conn = db::get_existing_connection(db_path());
    // The front link is expected to be the accessToken one, which was inserted first and has the
    // highest confidence.
    EXPECT_EQ(db::get_links_for_call(conn, target).front().matched_value, "tok-abcdef");
}

TEST_F(ChainViewTest, UnknownCallAndBadOptions) {
    // Both output modes must fail alike: with --json too, nothing goes to standard output and the
    // message goes to the error stream.
    for (const std::vector<std::string>& extra : {std::vector<std::string>{}, std::vector<std::string>{"--json"}}) {
        std::vector<std::string> args{"--db", db_path().string(), "--call-id", "0"};
        args.insert(args.end(), extra.begin(), extra.end());
        const auto run = command(args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "Call #0 not found.\n");
    }
    // The library call does not fail on an unknown id but returns the usual three keys with empty
    // contents. The formatter's message has no number because that result carries no id.
    const Json missing = collect_links(db_path(), 999);
    EXPECT_EQ(missing, j(R"({"target": null, "param_links": [], "prior_call": null})"));
    EXPECT_EQ(_format_human(missing), "Call not found.");

    // Usage errors end with status 2, unlike status 1 for an unknown call. Only the end of the
    // text is compared because other text may come before it.
    const auto usage = command({"--db", db_path().string()});
    EXPECT_EQ(usage.status, 2);
    EXPECT_TRUE(usage.err.ends_with("error: the following arguments are required: --call-id\n")) << usage.err;
    const auto bad = command({"--call-id", "x"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_TRUE(bad.err.ends_with("error: argument --call-id: invalid int value: 'x'\n")) << bad.err;
}

TEST_F(ChainViewTest, NotADatabaseIsOneErrorLine) {
    // 200 bytes are more than the 100-byte header of an SQLite file, so the content is rejected
    // for what it is and not for being too short.
    const auto path = tmp.write("broken.db", std::string(200, 'x'));
    const auto run = command({"--db", path.string(), "--call-id", "1"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.starts_with("Error: ")) << run.err;
    // The first newline is also the last character, which means exactly one line.
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1);
}

TEST_F(ChainViewTest, EndToEndThroughVxl) {
    const auto run = testing::run_command(
        {testing::vxl_binary(), "api", "analyze", "links", "--db", db_path().string(), "--call-id", std::to_string(get)},
        tmp.path());
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find("Detected param_links: 3\n"), std::string::npos);
    // The status and message of the command must pass through the vxl dispatcher unchanged. SetUp
    // stores six calls, so 77 is unused.
    const auto missing = testing::run_command(
        {testing::vxl_binary(), "api", "analyze", "links", "--db", db_path().string(), "--call-id", "77"}, tmp.path());
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.err, "Call #77 not found.\n");
}

}  // namespace
}  // namespace vexlorin::chain_view
