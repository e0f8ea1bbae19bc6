/*
 * Drives dependency detection over a small recorded order flow and checks which links come back,
 * what the store holds afterwards and what is printed. Most tests use the fixture's database,
 * either calling the detection function with string streams or running the command's entry point
 * with arguments; one test starts the vxl binary. A run that completes on a session with calls
 * replaces that session's stored links, so the tests read the table back after it. A session
 * without calls, or input that ends during the review, leaves the table as it was. A last test
 * checks the masking of printed values without a database.
 */
#include "api/analyzer/links/linkage_finder.hpp"

#include "core/errors.hpp"
#include "core/json_text.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sstream>

namespace vexlorin::linkage_finder {
namespace {

using testing::TempDir;

Json j(std::string_view text) { return json_text::loads(text); }

// A recording where an order id flows from its create response into later calls.
class LinkageDriverTest : public ::testing::Test {
protected:
    // Two values flow through the five calls: the order id 90817 from the create into a path and a
    // query parameter, and the access token from the login into the refresh. Three links are
    // therefore expected.
    void SetUp() override {
        db::Connection conn = db::init_db(db_path());
        session = db::create_session(conn, "orders", "http://shop.example.com");
        empty_session = db::create_session(conn, "empty");
        auto add = [&](std::int64_t seq, db::NewApiCall call) {
            call.host = "shop.example.com";
            if (call.status_code == 0) call.status_code = 200;
            return db::insert_api_call(conn, session, seq, call);
        };
        login = add(1, {.method = "POST", .path = "/api/auth/login",
                        .request_body = j(R"({"username": "alice", "password": "s3cret-pw"})"),
                        .response_body = j(R"({"code": 0, "data": {"accessToken": "tok-abcdef-123456"}})")});
        create = add(2, {.method = "POST", .path = "/api/orders/create",
                         .request_body = j(R"({"title": "first order"})"),
                         .response_body = j(R"({"code": 0, "data": {"id": 90817}})")});
        // This response repeats the id 90817, so the later query has two possible sources. The
        // tests expect the create, where the id appeared first.
        get = add(3, {.method = "GET", .path = "/api/orders/90817",
                      .response_body = j(R"({"code": 0, "data": {"id": 90817, "title": "first order"}})")});
        // The id is text here but a number in the create's response, so a link is found only if
        // the comparison bridges the two types.
        query = add(4, {.method = "GET", .path = "/api/items/list",
                        .query_params = j(R"({"orderId": "90817", "pageSize": "20"})")});
        refresh = add(5, {.method = "POST", .path = "/api/auth/refresh",
                          .request_body = j(R"({"accessToken": "tok-abcdef-123456", "flag": true})")});
        // A leftover from an earlier run, which a new detection has to remove.
        db::insert_param_link(conn, session, get, create,
                              {.target_location = "query_param", .target_field = "stale", .source_field = "x"});
        // Filed under the empty session although both calls belong to the other one. It shows that
        // replacement goes by the link's own session id.
        db::insert_param_link(conn, empty_session, get, create,
                              {.target_location = "query_param", .target_field = "kept", .source_field = "x"});
    }

    std::filesystem::path db_path() const { return tmp.path() / "recordings.db"; }

    // Opens a fresh connection each time, so it sees only what a run has committed.
    std::vector<db::ParamLinkRow> stored(std::int64_t id) {
        db::Connection conn = db::get_connection(db_path());
        return db::get_param_links(conn, id);
    }

    struct Run {
        std::vector<DetectedParamLink> links;
        std::string out, err;
    };
    // An id of 0 stands for the fixture's main session, because a default argument cannot name a
    // non-static member. Input is empty by default, so a prompt in a run that should not ask would
    // meet the end of input at once.
    Run detect(const DetectOptions& options, std::string input = {}, std::int64_t id = 0) {
        std::istringstream in(input);
        std::ostringstream out, err;
        Run run;
        // The streams go in as input, output, error here, while main below takes output, error,
        // input.
        run.links = detect_dependencies(db_path(), id == 0 ? session : id, options, {in, out, err});
        run.out = out.str();
        run.err = err.str();
        return run;
    }

    struct Command {
        int status;
        std::string out, err;
    };
    // Covers option parsing and printing as well as detection. The arguments start after the
    // program name.
    Command command(std::vector<std::string> args, std::string input = {}) {
        std::istringstream in(input);
        std::ostringstream out, err;
        const int status = main(args, {out, err, in});
        return {status, out.str(), err.str()};
    }

    TempDir tmp;
    std::int64_t session = 0, empty_session = 0;
    std::int64_t login = 0, create = 0, get = 0, query = 0, refresh = 0;
};

TEST_F(LinkageDriverTest, StoresTheKeptLinksInPlaceOfTheOldOnes) {
    const auto run = detect({});
    std::vector<std::string> found;
    for (const auto& link : run.links) {
        found.push_back(fmt::format("{}:{} <- {}:{} {}", link.target_call_id, link.target_field, link.source_call_id,
                                    link.source_field, json_text::float_repr(link.confidence)));
    }
    // Links follow the order of their target calls. In /api/orders/90817 the segments count from
    // zero, so the id is path[2]. pageSize and flag match nothing earlier and give no link.
    EXPECT_EQ(found, (std::vector<std::string>{
                         fmt::format("{}:path[2] <- {}:data.id 1.0", get, create),
                         fmt::format("{}:orderId <- {}:data.id 1.0", query, create),
                         fmt::format("{}:accessToken <- {}:data.accessToken 1.0", refresh, login),
                     }));
    const auto rows = stored(session);
    // Three rows and not four: the stale link is gone.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].target_call_id, get);
    EXPECT_EQ(rows[0].source_call_id, create);
    EXPECT_EQ(rows[0].target_location, "path_segment");
    // The response held the number 90817, but the store returns it as text.
    EXPECT_EQ(rows[0].matched_value, "90817");
    EXPECT_EQ(rows[0].confidence, 1.0);
    // A run without review stores its links as unconfirmed.
    EXPECT_EQ(rows[0].is_confirmed, 0);
    EXPECT_EQ(rows[1].target_location, "query_param");
    EXPECT_EQ(rows[1].source_field, "data.id");
    // The store keeps the real value; only printed output masks it.
    EXPECT_EQ(rows[2].matched_value, "tok-abcdef-123456");
    // Other sessions' links are left alone.
    EXPECT_EQ(stored(empty_session).size(), 1u);
}

TEST_F(LinkageDriverTest, RequestHeadersAreReadOnlyWhenHostsAreRanked) {
    db::Connection conn = db::get_connection(db_path());
    const Json headers = j(R"({"X-Requested-With": "XMLHttpRequest"})");
    // Creates a session with one call for each host given, all carrying the same header, so the
    // sessions differ only in their hosts.
    const auto session_of = [&](const std::vector<std::string>& hosts) {
        const auto id = db::create_session(conn, "hosts");
        for (std::size_t i = 0; i < hosts.size(); ++i) {
            db::insert_api_call(conn, id, static_cast<std::int64_t>(i) + 1,
                                {.method = "GET", .host = hosts[i], .path = "/api/x", .status_code = 200,
                                 .request_headers = headers});
        }
        return id;
    };
    // A call without a host does not count as a second host, so this session has one and its
    // headers stay unread.
    const auto one_host = session_of({"a.example.com", "", "a.example.com"});
    // One call to another host is enough for the headers of all three calls to be read, including
    // those to the first host.
    const auto two_hosts = session_of({"a.example.com", "b.example.com", "a.example.com"});
    // Null means the headers were not loaded, although each stored call has them.
    for (const auto& call : read_detection_calls(conn, one_host)) EXPECT_TRUE(call.request_headers.is_null());
    const auto calls = read_detection_calls(conn, two_hosts);
    ASSERT_EQ(calls.size(), 3u);
    for (const auto& call : calls) EXPECT_EQ(call.request_headers, headers);

    // Calls that are not the session's as stored get nothing.
    auto fewer = db::get_api_calls(conn, two_hosts, db::CallFields::without_headers);
    // Two calls are now held against three stored. The read reports false and leaves the calls as
    // they were, so headers cannot end up on the wrong call.
    fewer.pop_back();
    EXPECT_FALSE(db::read_request_headers(conn, two_hosts, fewer));
    EXPECT_TRUE(fewer[0].request_headers.is_null());
}

TEST_F(LinkageDriverTest, ThresholdIsInclusiveAndAlwaysReplaces) {
    // The three links have a confidence of exactly 1.0, so a threshold of 1.0 keeps them.
    EXPECT_EQ(detect({.confidence_threshold = 1.0}).links.size(), 3u);
    // A limit above 1 is accepted at this level and drops everything; the range check belongs to
    // the command line.
    EXPECT_TRUE(detect({.confidence_threshold = 1.01}).links.empty());
    // An empty result is stored as well: the three links of the run before are removed, not kept.
    EXPECT_TRUE(stored(session).empty());
}

TEST_F(LinkageDriverTest, SessionWithoutCallsKeepsItsLinks) {
    const auto run = detect({}, "", empty_session);
    EXPECT_TRUE(run.links.empty());
    // An existing session without calls is reported on the error stream and returns normally,
    // while an unknown session id throws.
    EXPECT_EQ(run.err, fmt::format("Session #{} has no API calls.\n", empty_session));
    EXPECT_EQ(stored(empty_session).size(), 1u);
    // EXPECT_THROW checks only the type, so the inner handler compares the message and throws the
    // same exception on for the outer check.
    EXPECT_THROW(
        {
            try {
                detect({}, "", 999);
            } catch (const InvalidInput& e) {
                EXPECT_STREQ(e.what(), "session #999 not found");
                throw;
            }
        },
        InvalidInput);
}

TEST_F(LinkageDriverTest, InteractiveReview) {
    // The screen for the first link in full, up to the point where it waits for an answer. The
    // prompt ends without a newline.
    const std::string first = fmt::format(
        "\nDetected 3 parameter links. Confirm each:\n\n"
        "  [1/3]\n"
        "    Target: GET /api/orders/90817 → path[2]\n"
        "    Source: POST /api/orders/create → data.id\n"
        "    Value:  90817  (confidence: 1.0)\n"
        "    Accept? [Y/n/q] ");
    // An empty line accepts, spaces and letter case are ignored, so "\n n \nYES\n" keeps links 1
    // and 3. In the second case x is asked again without using up the link, then y keeps it and
    // two n drop the rest. In the third, q at link 2 keeps the link already accepted and drops the
    // other two.
    const struct {
        const char* name;
        std::string input;
        std::vector<std::int64_t> kept_targets;
        std::string out_tail;  // what follows the first link's prompt
    } cases[] = {
        {"accept, reject, accept", "\n n \nYES\n", {get, refresh}, ""},
        {"unknown answer asks again", "x\ny\nn\nn\n", {get}, "    Please enter Y, n, or q.\n    Accept? [Y/n/q] "},
        {"quit at the second", "Y\nq\n", {get}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto run = detect({.confidence_threshold = 0.9, .interactive = true}, c.input);
        std::vector<std::int64_t> targets;
        for (const auto& link : run.links) {
            targets.push_back(link.target_call_id);
            EXPECT_EQ(link.confidence, 1.0);
        }
        EXPECT_EQ(targets, c.kept_targets);
        // Compares only the start of the output. Where out_tail is empty this checks just the
        // first prompt.
        EXPECT_EQ(run.out.substr(0, first.size() + c.out_tail.size()), first + c.out_tail);
        // Each case replaces what the one before stored, so the loop needs no reset between cases.
        EXPECT_EQ(stored(session).size(), c.kept_targets.size());
    }
    const auto quit = detect({.interactive = true}, "y\nq\n");
    EXPECT_NE(quit.out.find("    Skipping remaining links.\n"), std::string::npos);
    // A secret is masked on the review screen too.
    const auto third = detect({.interactive = true}, "n\nn\n\n");
    EXPECT_NE(third.out.find("    Value:  tok-***  (confidence: 1.0)\n"), std::string::npos);
}

TEST_F(LinkageDriverTest, InputEndingAtThePromptChangesNothing) {
    detect({});
    // One answer for three links: the input ends at the second prompt and the run throws. The link
    // already accepted must not be stored, and the three from the first run stay.
    EXPECT_THROW(detect({.interactive = true}, "y\n"), InvalidInput);
    EXPECT_EQ(stored(session).size(), 3u);
    // With nothing above the threshold no prompt is shown and the links are cleared.
    const auto run = detect({.confidence_threshold = 2, .interactive = true});
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(stored(session).empty());
}

TEST_F(LinkageDriverTest, TextAndJsonOutput) {
    const auto text = command({"--db", db_path().string(), "-s", std::to_string(session)});
    EXPECT_EQ(text.status, 0);
    // Each line reads from source to target. Only the token is masked, keeping its first four
    // characters, since the order id is no secret.
    EXPECT_EQ(text.out, fmt::format("\nDetected 3 parameter links:\n\n"
                                    "  [1.00] call#{0}:data.id → call#{1}:path[2] = 90817\n"
                                    "  [1.00] call#{0}:data.id → call#{2}:orderId = 90817\n"
                                    "  [1.00] call#{3}:data.accessToken → call#{4}:accessToken = tok-***\n",
                                    create, get, query, login, refresh));

    const auto explained = command({"--db", db_path().string(), "-s", std::to_string(session), "--explain"});
    // The explanation goes on its own indented line under the link. Only its start is compared, so
    // the factors after the base may change without breaking this test.
    EXPECT_NE(explained.out.find(fmt::format("call#{}:path[2] = 90817\n          base=0.6 | ", get)),
              std::string::npos);

    // Also exercises option spelling: a value joined with =, the long name of -s, and --thresh,
    // which is accepted because only --threshold begins that way.
    const auto json = command({"--db=" + db_path().string(), "--session-id", std::to_string(session), "--json",
                               "--explain", "--thresh", "0.95"});
    EXPECT_EQ(json.status, 0);
    const Json list = json_text::loads(json.out);
    ASSERT_EQ(list.size(), 3u);
    // The JSON keeps types apart: the path link carries a number, the query link the text that was
    // recorded as its parameter.
    EXPECT_EQ(list[0]["matched_value"], 90817);
    EXPECT_EQ(list[1]["matched_value"], "90817");
    EXPECT_EQ(list[2]["matched_value"], "tok-***");
    EXPECT_TRUE(list[0].contains("_explain"));
    // Fixes the layout, two spaces per level, and target_call_id as the first key.
    EXPECT_TRUE(json.out.starts_with("[\n  {\n    \"target_call_id\": ")) << json.out;

    // With no links the output is still a valid empty array, so a script reading it needs no
    // special case; text mode prints a sentence instead.
    const auto none = command({"--db", db_path().string(), "-s", std::to_string(empty_session), "--json"});
    EXPECT_EQ(none.out, "[]\n");
    const auto none_text = command({"--db", db_path().string(), "-s", std::to_string(empty_session)});
    EXPECT_EQ(none_text.out, "No parameter links detected.\n");
}

// A create answering its id as a text/plain line: detection reads the stored text, and the
// link's source is the whole answer.
TEST_F(LinkageDriverTest, APlainTextIdAnswerIsTheSourceOfItsUses) {
    std::int64_t notes = 0, create_note = 0, read_note = 0;
    {
        db::Connection conn = db::get_connection(db_path());
        notes = db::create_session(conn, "notes", "http://notes.example.com");
        // The answer ends in a newline that the later path does not have, so the match works only
        // if the line end is left out. In /notes/b41c9e07a2d5 the id is path[1].
        create_note = db::insert_api_call(conn, notes, 1,
                                          {.method = "PUT", .host = "notes.example.com", .path = "/notes",
                                           .status_code = 201, .request_body = j(R"({"text": "milk"})"),
                                           .response_body_text = "b41c9e07a2d5\n",
                                           .content_type = "text/plain; charset=utf-8"});
        read_note = db::insert_api_call(conn, notes, 2,
                                        {.method = "GET", .host = "notes.example.com", .path = "/notes/b41c9e07a2d5",
                                         .status_code = 200,
                                         .response_body = j(R"({"id": "b41c9e07a2d5", "text": "milk"})")});
    }
    const auto text = command({"--db", db_path().string(), "-s", std::to_string(notes)});
    EXPECT_EQ(text.status, 0) << text.err;
    // There is no field to name, so the printed line says (whole answer), while the stored source
    // field checked below is an empty string.
    EXPECT_EQ(text.out, fmt::format("\nDetected 1 parameter links:\n\n"
                                    "  [1.00] call#{}:(whole answer) → call#{}:path[1] = b41c9e07a2d5\n",
                                    create_note, read_note));
    const std::vector<db::ParamLinkRow> links = stored(notes);
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].source_field, "");
}

TEST_F(LinkageDriverTest, OptionErrorsEndWithStatusTwo) {
    // Covers the parser's error cases by their exact messages. --t begins both --threshold and
    // --time-window, so it is refused where --thresh was accepted. In -ix the flag -i takes no
    // value and x is no known letter; in -is the letter s takes a value and none follows. These
    // cases fail while the options are read, before a database matters.
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {"missing session", {"--db", "x.db"}, "the following arguments are required: --session-id/-s"},
        {"bad session", {"-s", "abc"}, "argument --session-id/-s: invalid int value: 'abc'"},
        {"bad threshold", {"-s", "1", "-t", "high"}, "argument --threshold/-t: invalid float value: 'high'"},
        {"missing value", {"-s", "1", "--time-window"}, "argument --time-window: expected one argument"},
        {"unknown option", {"-s", "1", "--colour"}, "unrecognized arguments: --colour"},
        {"ambiguous prefix", {"-s", "1", "--t", "3"}, "ambiguous option: --t could match --threshold, --time-window"},
        {"help or high", {"-s", "1", "--h", "3"}, "ambiguous option: --h could match --help, --high-freq-threshold"},
        {"bundled flag, unknown letter", {"-s", "1", "-ix"}, "argument --interactive/-i: ignored explicit argument 'x'"},
        {"bundle ending in a valued option", {"-is"}, "argument --session-id/-s: expected one argument"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = command(c.args);
        EXPECT_EQ(result.status, 2);
        // The usage text comes first and the error line last, so the two ends are checked
        // separately.
        EXPECT_TRUE(result.err.starts_with("usage: vxl api analyze deps [-h]"));
        EXPECT_TRUE(result.err.ends_with(fmt::format("vxl api analyze deps: error: {}\n", c.message))) << result.err;
        EXPECT_EQ(result.out, "");
    }
    // Help is no error: it ends with status 0 and goes to standard output.
    const auto help = command({"-h"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("检测 API 调用间的参数依赖关系"), std::string::npos);
    // A threshold outside 0..1 would keep or drop every link.
    const auto negative = command({"--db", db_path().string(), "-s", std::to_string(session), "-t", "-1"});
    // The -1 after -t is taken as its value and not as an unknown option, so the message is about
    // the range.
    EXPECT_EQ(negative.status, 2);
    EXPECT_TRUE(negative.err.ends_with("error: argument --threshold/-t: must be between 0 and 1, not -1\n"))
        << negative.err;
    // argparse forms of short options: "-s=N", and flags run together with the next option.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--db", db_path().string(), "-s=" + std::to_string(session), "--json"},
          std::vector<std::string>{"--db", db_path().string(), "-t=0.5", "-s" + std::to_string(session), "--json"}}) {
        // The = after a short option is not part of the value, so -s=1 and -s1 name the same
        // session. Output starting with a bracket shows that the --json after them was still read.
        const auto run = command(args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(run.out.starts_with("[")) << run.out;
    }
    // With session 1 this is -is1, read as -i followed by -s 1. The q ends the review at its first
    // prompt, which still counts as success.
    const auto bundled = command({"--db", db_path().string(), "-is" + std::to_string(session)}, "q\n");
    EXPECT_EQ(bundled.status, 0) << bundled.err;
    EXPECT_NE(bundled.out.find("Confirm each:"), std::string::npos);
}

TEST_F(LinkageDriverTest, StoreErrorsAreOneLine) {
    // The file exists and can be read, so the failure comes from its contents. It must end as
    // status 1 with a single line.
    tmp.write("not-a-db", "this is not SQLite, just text that is long enough to be read as a header....");
    const auto bad = command({"--db", (tmp.path() / "not-a-db").string(), "-s", "1"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_TRUE(bad.err.starts_with("Error: ")) << bad.err;
    EXPECT_EQ(std::count(bad.err.begin(), bad.err.end(), '\n'), 1);
}

// The real binary through `vxl api analyze deps`.
TEST_F(LinkageDriverTest, EndToEnd) {
    // The shared start of the command lines below; the session id is already in it, so later runs
    // only append flags.
    const std::vector<std::string> base = {testing::vxl_binary(), "api", "analyze", "deps", "--db",
                                           db_path().string(), "-s", std::to_string(session)};
    const auto text = testing::run_command(base, tmp.path());
    EXPECT_EQ(text.exit_code, 0) << text.err;
    EXPECT_TRUE(text.out.starts_with("\nDetected 3 parameter links:\n\n  [1.00] call#")) << text.out;

    auto interactive = base;
    interactive.push_back("-i");
    interactive.push_back("--json");
    // The answers accept the first link, reject the second and quit at the third, so one link is
    // left in both the JSON and the store.
    const auto reviewed = testing::run_command(interactive, tmp.path(), "y\nn\nq\n");
    EXPECT_EQ(reviewed.exit_code, 0) << reviewed.err;
    // Prompts and JSON share standard output here, so the array is located by a bracket alone on
    // its line. The newline in front of it is whitespace to the JSON parser.
    const auto json_start = reviewed.out.find("\n[\n");
    ASSERT_NE(json_start, std::string::npos) << reviewed.out;
    const Json list = json_text::loads(reviewed.out.substr(json_start));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["confidence"], 1.0);
    EXPECT_EQ(stored(session).size(), 1u);

    // With no input the review fails at its first prompt. The one link stored by the run before
    // must still be there afterwards.
    const auto ended = testing::run_command(interactive, tmp.path(), "");
    EXPECT_EQ(ended.exit_code, 1);
    EXPECT_TRUE(ended.err.starts_with("Error: ")) << ended.err;
    EXPECT_EQ(stored(session).size(), 1u);

    // Status 2 for usage errors has to reach the caller through the vxl dispatcher.
    const auto usage = testing::run_command({testing::vxl_binary(), "api", "analyze", "deps"}, tmp.path());
    EXPECT_EQ(usage.exit_code, 2);
    EXPECT_NE(usage.err.find("error: the following arguments are required: --session-id/-s"), std::string::npos);
}

TEST(LinkagePrintedValue, PasswordsShowNoPrefixTokensKeepTheirs) {
    // A password shows nothing of itself, because even its first characters would help to guess
    // it. A token keeps four, enough to tell two apart, and a plain id is printed in full. The
    // second row holds the password words inside longer names, newPassword and pwd.
    const struct {
        const char* target_field;
        const char* source_field;
        Json value;
        const char* shown;
    } cases[] = {
        {"password", "req.password", "Sup3rSecretPass18!", "***"},
        {"user.newPassword", "data.pwd", "Sup3rSecretPass18!", "***"},
        {"accessToken", "data.accessToken", "tok-abcdef-123456", "tok-***"},
        {"orderId", "data.id", 90817, "90817"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target_field);
        // Only the two field names and the value are set, so these alone decide the expected text
        // in each row.
        const DetectedParamLink link{.target_field = c.target_field, .source_field = c.source_field,
                                     .matched_value = c.value};
        EXPECT_EQ(printed_value(link), c.shown);
    }
}

}  // namespace
}  // namespace vexlorin::linkage_finder
