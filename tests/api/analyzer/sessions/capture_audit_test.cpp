/*
 * Runs the golden sample audit on a small recordings database that each test builds anew, either
 * through _validate_sample directly or through main with its streams captured. SetUp stores four
 * calls and one parameter link; sample describes that session as JSON, manifest puts samples into
 * a file, and command hands the file to main and returns status, out and err. The number of
 * detected dependencies is not written down here: tests read the actual count first and build
 * their expectations from it. The stored link serves as a marker, since its count has to be one
 * both after a passing and after a failing audit.
 */
#include "api/analyzer/sessions/capture_audit.hpp"

#include "api/recorder/db.hpp"
#include "core/errors.hpp"
#include "core/json_text.hpp"
#include "support/stream_run.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace vexlorin::capture_audit {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

Json j(std::string_view text) { return json_text::loads(text); }

testing::StreamRun command(const std::vector<std::string>& args) { return testing::run_streams(main, args); }

// A recording that signs in, creates an order and reads it back, and a session without calls.
class CaptureAuditTest : public ::testing::Test {
protected:
    // Runs before each test, so the ids and the database file are new every time. The connection
    // is local and gone before the test body lets the audit open the same file.
    void SetUp() override {
        db::Connection conn = db::init_db(db_path());
        session = db::create_session(conn, "orders", "http://shop.example.com");
        empty_session = db::create_session(conn, "empty");
        // Fills in the host and takes a status of 0 as not given, turning it into 200. The
        // returned call id is needed further down, where the link refers to two calls by id and
        // not by seq.
        auto add = [&](std::int64_t seq, db::NewApiCall call) {
            call.host = "shop.example.com";
            if (call.status_code == 0) call.status_code = 200;
            return db::insert_api_call(conn, session, seq, call);
        };
        add(1, {.method = "POST", .path = "/api/auth/login", .request_content_type = "application/json",
                .request_body = j(R"({"username": "alice", "password": "s3cret-pw"})"),
                .response_body = j(R"({"code": 0, "data": {"accessToken": "tok-abcdef-123456"}})")});
        // The id 90817 from this answer comes back in the path of call 3 and, as text instead of a
        // number, in the query of call 4. These repeats are what dependency detection has to find.
        const auto create = add(2, {.method = "POST", .path = "/api/orders/create",
                                    .request_body = j(R"({"title": "first order"})"),
                                    .response_body = j(R"({"code": 0, "data": {"id": 90817}})")});
        const auto get = add(3, {.method = "GET", .path = "/api/orders/90817",
                                 .response_body = j(R"({"code": 0, "data": {"id": 90817}})")});
        add(4, {.method = "GET", .path = "/api/items/list", .query_params = j(R"({"orderId": "90817"})")});
        // This link cannot be the result of detection on these calls: call 3 has no query, and
        // neither "stale" nor "x" is a field in the recording. Its survival therefore shows that
        // the stored rows were left alone.
        db::insert_param_link(conn, session, get, create,
                              {.target_location = "query_param", .target_field = "stale", .source_field = "x"});
    }

    fs::path db_path() const { return tmp.path() / "recordings.db"; }

    // The file name is fixed, so a second call within one test replaces the earlier manifest and
    // returns the same path.
    fs::path manifest(const Json& samples) const {
        return tmp.write("golden.json", json_text::dumps_pretty(Json{{"samples", samples}}));
    }

    // A null argument leaves the "expected" key out altogether instead of storing null, which
    // gives the form of a sample without expectations.
    Json sample(const Json& expected) const {
        Json out{{"name", "orders"}, {"db_path", db_path().string()}, {"session_id", session}};
        if (!expected.is_null()) out["expected"] = expected;
        return out;
    }

    // Opens a connection of its own, so it counts what is in the file after the audit and not what
    // some earlier connection saw.
    std::size_t stored_links() const {
        db::Connection conn = db::get_existing_connection(db_path());
        return db::get_param_links(conn, session).size();
    }

    TempDir tmp;
    // Assigned in SetUp from the ids the database hands out; tests use them in samples and in
    // expected messages instead of fixed numbers.
    std::int64_t session = 0, empty_session = 0;
};

// Without an "expected" mapping each check takes its actual value as the expected one, so the
// sample passes and the result simply reports what was found.
TEST_F(CaptureAuditTest, SampleWithoutExpectationsPassesAndKeepsStoredLinks) {
    const Json result = _validate_sample(sample(nullptr));
    EXPECT_EQ(result["ok"], true);
    EXPECT_EQ(result["session_id"], session);
    const Json& checks = result["checks"];
    std::vector<std::string> keys;
    for (const auto& [key, item] : checks.items()) {
        keys.push_back(key);
        EXPECT_EQ(item["actual"], item["expected"]) << key;
    }
    // Compared as a list, so the order counts too: the text report prints the checks in this same
    // order.
    EXPECT_EQ(keys, (std::vector<std::string>{"call_count", "inferred_base_url", "login_mode", "dependency_count"}));
    EXPECT_EQ(checks["call_count"]["actual"], 4);
    EXPECT_EQ(checks["inferred_base_url"]["actual"], "http://shop.example.com");
    EXPECT_EQ(checks["login_mode"]["actual"], "multi_step");
    // Only a lower bound, because the exact number belongs to the detection rules and may change
    // with them.
    EXPECT_GT(checks["dependency_count"]["actual"].get<std::int64_t>(), 0);
    // Detection ran in memory: the stored link (confirmed or made with other settings) stays.
    EXPECT_EQ(stored_links(), 1u);
}

// The good sample comes first and the one with the missing database second. Empty output and
// unchanged database bytes show that the paths are checked for the whole manifest before the first
// sample is audited.
TEST_F(CaptureAuditTest, MissingDatabaseIsRefusedBeforeAnythingIsOpened) {
    Json missing = sample(nullptr);
    missing["db_path"] = (tmp.path() / "nowhere" / "recordings.db").string();
    const fs::path path = manifest(Json::array({sample(nullptr), missing}));
    const std::string before = tmp.read("recordings.db");
    const auto run = command({"--manifest", path.string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, fmt::format("Error: recordings database not found: {}\n",
                                   (tmp.path() / "nowhere" / "recordings.db").string()));
    // Opening a database could create its folder as a side effect; a refused path must leave
    // nothing behind.
    EXPECT_FALSE(fs::exists(tmp.path() / "nowhere"));
    EXPECT_EQ(tmp.read("recordings.db"), before);
}

TEST_F(CaptureAuditTest, ReportAndExitStatusFollowTheChecks) {
    const Json actual = _validate_sample(sample(nullptr))["checks"];
    const std::int64_t links = actual["dependency_count"]["actual"].get<std::int64_t>();
    // Differs from the recorded base URL only by the capital S, so this one check fails: texts are
    // compared exactly, without folding the case of the host.
    Json failing = sample(j(R"({"call_count": 4, "inferred_base_url": "http://Shop.example.com"})"));
    // A name need not be text. The number is printed bare in the text report and stays a number in
    // the JSON report.
    failing["name"] = 7;
    failing["session_id"] = fmt::format("{}", session);  // a numeric text reads as the integer
    Json passing = sample(Json{{"dependency_count", links}, {"login_mode", "multi_step"}});
    // Rounding to the nearest integer would give session + 1 here, so the sample passes only if
    // the fraction is dropped.
    passing["session_id"] = static_cast<double>(session) + 0.9;  // cut toward zero
    const fs::path path = manifest(Json::array({passing, failing}));

    const auto text = command({"--manifest", path.string()});
    EXPECT_EQ(text.status, 1);
    EXPECT_EQ(text.err, "");
    // One failing check fails its sample, and one failing sample fails the whole run, while the
    // other lines still say OK. Checks a sample does not name show the actual value on both sides.
    // Texts are printed in single quotes, numbers without.
    EXPECT_EQ(text.out, fmt::format("Golden baseline validation: FAIL\n"
                                    "  orders: OK\n"
                                    "    call_count: OK (actual=4, expected=4)\n"
                                    "    inferred_base_url: OK (actual='http://shop.example.com', "
                                    "expected='http://shop.example.com')\n"
                                    "    login_mode: OK (actual='multi_step', expected='multi_step')\n"
                                    "    dependency_count: OK (actual={0}, expected={0})\n"
                                    "  7: FAIL\n"
                                    "    call_count: OK (actual=4, expected=4)\n"
                                    "    inferred_base_url: FAIL (actual='http://shop.example.com', "
                                    "expected='http://Shop.example.com')\n"
                                    "    login_mode: OK (actual='multi_step', expected='multi_step')\n"
                                    "    dependency_count: OK (actual={0}, expected={0})\n",
                                    links));

    const auto json = command({"--manifest", path.string(), "--json"});
    EXPECT_EQ(json.status, 1);
    const Json report = json_text::loads(json.out);
    // The report names the manifest by its resolved absolute path; the relative spelling used
    // below must give the same text.
    EXPECT_EQ(report["manifest"], fs::weakly_canonical(path).string());
    EXPECT_EQ(report["ok"], false);
    ASSERT_EQ(report["results"].size(), 2u);
    EXPECT_EQ(report["results"][1]["name"], 7);
    // The sample gave this id as text and the other as a fraction; the report carries the integer
    // that was really used.
    EXPECT_EQ(report["results"][1]["session_id"], session);
    EXPECT_EQ(report["results"][0]["session_id"], session);

    const auto relative = command({"--manifest", fs::relative(path).string(), "--json"});
    EXPECT_EQ(json_text::loads(relative.out)["manifest"], fs::weakly_canonical(path).string());

    // This overwrites golden.json, the file that path also names, so it has to come after the runs
    // that use the two-sample manifest.
    const fs::path off_by_one = manifest(Json::array({sample(Json{{"dependency_count", links + 1}})}));
    EXPECT_NE(command({"--manifest", off_by_one.string()})
                  .out.find(fmt::format("    dependency_count: FAIL (actual={}, expected={})\n", links, links + 1)),
              std::string::npos);
}

// A manifest without a "samples" key counts as one with an empty list. With nothing to check,
// nothing fails, and the status is 0.
TEST_F(CaptureAuditTest, EmptyManifestsPass) {
    for (const std::string& text : {std::string(R"({"samples": []})"), std::string("{}")}) {
        SCOPED_TRACE(text);
        const auto path = tmp.write("empty.json", text);
        const auto run = command({"--manifest", path.string()});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, "Golden baseline validation: PASS\n");
    }
}

TEST_F(CaptureAuditTest, ErrorsStopTheAuditBeforeAnyReport) {
    // Each sample below is a good one with a single defect, so the message can only come from that
    // defect.
    Json no_name = sample(nullptr);
    no_name.erase("name");
    Json no_db = sample(nullptr);
    no_db.erase("db_path");
    Json bad_id = sample(nullptr);
    bad_id["session_id"] = "12.5";
    Json no_calls = sample(nullptr);
    // This session exists but has no calls, which gives a different message from the unknown id
    // 999 below.
    no_calls["session_id"] = empty_session;
    Json no_session = sample(nullptr);
    no_session["session_id"] = 999;
    Json no_database = sample(nullptr);
    no_database["db_path"] = (tmp.path() / "none" / "r.db").string();
    const struct {
        const char* name;
        std::string manifest_text;
        // Searched for as a part of the output, since for malformed JSON only the start of the
        // message is given.
        std::string err;
    } cases[] = {
        {"byte-order mark", "\xEF\xBB\xBF{}", "Unexpected UTF-8 BOM (decode using utf-8-sig)\n"},
        {"malformed JSON", "{\"samples\": [", "Invalid JSON: "},
        {"no db_path", json_text::dumps_line(Json{{"samples", {no_db}}}), "Error: golden sample has no 'db_path'\n"},
        {"no name", json_text::dumps_line(Json{{"samples", {no_name}}}), "Error: golden sample has no 'name'\n"},
        {"session id not an integer", json_text::dumps_line(Json{{"samples", {bad_id}}}),
         "Error: golden sample session_id is not an integer: '12.5'\n"},
        {"session without calls, after a good sample", json_text::dumps_line(Json{{"samples", {sample(nullptr), no_calls}}}),
         fmt::format("Error: Session #{} has no recorded API calls\n", empty_session)},
        {"session that does not exist", json_text::dumps_line(Json{{"samples", {no_session}}}),
         "Error: session #999 not found\n"},
        {"database that does not exist", json_text::dumps_line(Json{{"samples", {no_database}}}),
         "Error: recordings database not found: " + (tmp.path() / "none" / "r.db").string() + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = tmp.write("bad.json", c.manifest_text);
        const auto run = command({"--manifest", path.string()});
        EXPECT_EQ(run.status, 1);
        // Holds also for the case whose first sample is good: its result must not be printed when
        // a later sample stops the audit.
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(run.err.starts_with("Error: ")) << run.err;
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
        // The first line break has to be the last character, so the message is exactly one line.
        // An empty text would pass here as well, with npos on both sides, which is why the prefix
        // is checked before.
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1);
    }
    EXPECT_EQ(stored_links(), 1u);

    // A manifest that cannot be read is an error of the run, status 1; an option without its value
    // is a usage error, status 2.
    const auto missing = command({"--manifest", (tmp.path() / "none.json").string()});
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(missing.err.starts_with("Error: ")) << missing.err;
    const auto usage = command({"--manifest"});
    EXPECT_EQ(usage.status, 2);
}

}  // namespace
}  // namespace vexlorin::capture_audit
