#include "api/recorder/proxy_recorder.hpp"

#include "core/json_text.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexlorin::proxy_recorder {
namespace {

using _normalize::CapturedExchange;

CapturedExchange exchange(std::string method, std::string url) {
    CapturedExchange e;
    e.method = std::move(method);
    e.url = std::move(url);
    e.request_headers = {{"Content-Type", "application/json"}, {"Host", "app.example"}};
    e.request_text = R"({"a": 1})";
    e.status_code = 200;
    e.response_headers = {{"Content-Type", "application/json"}};
    e.response_text = R"({"code": 0})";
    e.duration_ms = 7;
    return e;
}

class ProxyRecorderTest : public ::testing::Test {
protected:
    ProxyRecorderOptions options(std::string role = {}) const {
        ProxyRecorderOptions o;
        o.db_path = dir.path() / "r.db";
        o.session_name = "flow";
        o.role = std::move(role);
        o.filter.exclude_path_prefixes = {"/trk"};
        return o;
    }
    testing::TempDir dir;
};

TEST(SplitList, CommaSeparatedItems) {
    EXPECT_EQ(split_list(""), std::vector<std::string>{});
    EXPECT_EQ(split_list(" /api , ,/v2,"), (std::vector<std::string>{"/api", "/v2"}));
}

TEST_F(ProxyRecorderTest, TheSessionComesWithTheFirstRecordedCall) {
    ProxyRecorder recorder(options("reviewer"));
    EXPECT_EQ(recorder.record(exchange("OPTIONS", "http://app.example/api/x")), std::nullopt);
    EXPECT_EQ(recorder.record(exchange("GET", "http://app.example/trk/p")), std::nullopt);
    EXPECT_EQ(recorder.session_id(), std::nullopt);
    {
        auto conn = db::get_connection(dir.path() / "r.db");
        EXPECT_TRUE(db::recording_roster(conn).empty());
    }
    const auto first = recorder.record(exchange("post", "http://app.example/api/items?x=1"));
    const auto second = recorder.record(exchange("GET", "http://app.example:8080/api/items/1"));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(recorder.recorded_count(), 2);

    // Committed at once: another connection sees both rows while the recorder is open.
    auto conn = db::get_connection(dir.path() / "r.db");
    const auto session = db::get_session(conn, *recorder.session_id());
    ASSERT_TRUE(session);
    EXPECT_EQ(session->name, "flow");
    EXPECT_EQ(session->role, "reviewer");
    EXPECT_EQ(session->base_url, recorder.base_url());
    EXPECT_EQ(recorder.base_url(), "http://app.example");
    const auto calls = db::get_api_calls(conn, *recorder.session_id());
    ASSERT_EQ(calls.size(), 2U);
    EXPECT_EQ(calls[0].seq, 1);
    EXPECT_EQ(calls[0].method, "POST");
    EXPECT_EQ(calls[0].actor, "reviewer");
    EXPECT_EQ(calls[0].request_body, (Json{{"a", 1}}));
    EXPECT_EQ(calls[0].request_headers, (Json{{"Content-Type", "application/json"}}));
    EXPECT_EQ(calls[1].seq, 2);
    EXPECT_EQ(calls[1].host, "app.example:8080");
}

TEST_F(ProxyRecorderTest, BadInputStoresNothingOfTheCall) {
    ProxyRecorder recorder(options());
    ASSERT_TRUE(recorder.record(exchange("GET", "http://app.example/api/a")));
    EXPECT_THROW(recorder.record(exchange("GET", "http://app.example:99999/api/b")), InvalidInput);
    {
        auto conn = db::get_connection(dir.path() / "r.db");
        conn.execute("CREATE TRIGGER refuse BEFORE INSERT ON api_calls BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }
    EXPECT_THROW(recorder.record(exchange("GET", "http://app.example/api/c")), db::DbError);
    EXPECT_EQ(recorder.recorded_count(), 1);

    // Only the good call is stored, and the failed insert holds no write lock.
    auto conn = db::get_connection(dir.path() / "r.db");
    conn.execute("DROP TRIGGER refuse");
    EXPECT_EQ(conn.query("SELECT * FROM api_calls").size(), 1U);
    ASSERT_TRUE(recorder.record(exchange("GET", "http://app.example/api/d")));
    const auto calls = db::get_api_calls(conn, *recorder.session_id());
    ASSERT_EQ(calls.size(), 2U);
    EXPECT_EQ(calls[1].seq, 2);
}

TEST_F(ProxyRecorderTest, BinaryAndHugeBodiesAreStoredWhole) {
    ProxyRecorder recorder(options());
    CapturedExchange binary = exchange("GET", "http://app.example/api/logo");
    binary.response_headers = {{"Content-Type", "image/png"}};
    binary.response_text = std::nullopt;
    CapturedExchange huge = exchange("GET", "http://app.example/api/export");
    const std::string text = R"({"rows": ")" + std::string(8'000'000, 'x') + R"("})";
    huge.response_text = text;
    ASSERT_TRUE(recorder.record(binary));
    ASSERT_TRUE(recorder.record(huge));
    auto conn = db::get_connection(dir.path() / "r.db");
    const auto calls = db::get_api_calls(conn, *recorder.session_id());
    ASSERT_EQ(calls.size(), 2U);
    EXPECT_EQ(calls[0].content_type, "image/png");
    EXPECT_TRUE(calls[0].response_body.is_null());
    EXPECT_EQ(calls[0].response_body_text, std::nullopt);
    EXPECT_EQ(calls[1].response_body_text, text);
    EXPECT_EQ(calls[1].response_body["rows"].get<std::string>().size(), 8'000'000U);
}

TEST_F(ProxyRecorderTest, AnUnusableDatabaseFailsAtConstruction) {
    dir.write("file", "x");
    ProxyRecorderOptions o = options();
    o.db_path = dir.path() / "file" / "r.db";
    EXPECT_THROW(ProxyRecorder{o}, Error);
}

}  // namespace
}  // namespace vexlorin::proxy_recorder
