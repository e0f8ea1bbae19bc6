#include "api/integrations/norvane_upload.hpp"

#include "core/files.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"
#include "support/local_server.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

namespace vexlorin::norvane_upload {
namespace {

const std::string SERVER_SCRIPT =
    (std::filesystem::path(VEXLORIN_SOURCE_DIR) / "tests/fixtures/norvane_upload/recording_server.py").string();

// The stand-in service: answers from a route table and records every request.
class Service {
public:
    explicit Service(const testing::TempDir& dir, const std::string& name = "service")
        : routes_(dir.path() / (name + "-routes.json")),
          log_(dir.path() / (name + "-log.jsonl")),
          server_(SERVER_SCRIPT, {routes_.string(), log_.string()}) {}

    void routes(const Json& table) const { files::write_text_file(routes_, table.dump()); }
    const std::string& base_url() const { return server_.base_url(); }

    // Every request received so far, in order.
    std::vector<Json> requests() const {
        std::vector<Json> out;
        std::error_code ec;
        if (!std::filesystem::exists(log_, ec)) return out;
        for (const std::string& line : text::splitlines(files::read_text_file(log_))) {
            out.push_back(Json::parse(line));
        }
        return out;
    }

private:
    std::filesystem::path routes_;
    std::filesystem::path log_;
    testing::LocalServer server_;
};

// The value of header `name` (any case) in a recorded request; "" when absent.
std::string header(const Json& request, std::string_view name) {
    for (const Json& pair : request["headers"]) {
        if (text::ascii_lower(pair[0].get<std::string>()) == text::ascii_lower(name)) return pair[1];
    }
    return "";
}

Json row(const std::string& number, const std::string& name = "登录") {
    return Json{{"number", number}, {"name", name}};
}

class NorvaneUploadTest : public ::testing::Test {
protected:
    PushContext context(const Json& contract, bool is_dry_run = false) const {
        return PushContext{.contract = contract,
                           .base_url = service_.base_url() + "/",
                           .headers = {{"Content-Type", "application/json"}, {"X-Access-Token", "secret-value-123"}},
                           .timeout = 5.0,
                           .is_dry_run = is_dry_run};
    }
    RowOutcome push_row(const Json& import_row, const Json& contract) {
        return _push_one(import_row, context(contract), out_);
    }

    testing::TempDir dir_;
    Service service_{dir_};
    std::ostringstream out_;
};

const Json CONTRACT = {{"case_search_path", "/api/cases?project=7"},
                       {"case_create_path", "/api/cases"},
                       {"case_update_path", "/api/cases/{id}"}};

TEST_F(NorvaneUploadTest, CreatesWhenTheSearchFindsNothing) {
    service_.routes(Json::array({{{"path", "/api/cases"}, {"body", {{"data", Json::array()}}}},
                                 {{"method", "POST"}, {"path", "/api/cases"}, {"status", 201}, {"body", ""}}}));
    const RowOutcome outcome = push_row(row("TC-A-B-001"), CONTRACT);
    EXPECT_EQ(outcome.result, RowResult::created);
    EXPECT_EQ(outcome.line, "ok: POST " + service_.base_url() + "/api/cases \xE2\x86\x92 HTTP 201");
    const auto requests = service_.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["method"], "GET");
    EXPECT_EQ(requests[0]["query"], "project=7&number=TC-A-B-001");
    EXPECT_EQ(requests[0]["body"], "");
    EXPECT_EQ(header(requests[0], "X-Access-Token"), "secret-value-123");
    EXPECT_EQ(requests[1]["method"], "POST");
    EXPECT_EQ(requests[1]["body"], "{\"number\": \"TC-A-B-001\", \"name\": \"登录\"}");
    EXPECT_EQ(header(requests[1], "Content-Type"), "application/json");
    EXPECT_EQ(out_.str(), "");
}

TEST_F(NorvaneUploadTest, UpdatesTheCaseTheSearchFound) {
    const std::pair<Json, std::string> answers[] = {
        {{{"data", {{{"id", 42}, {"number", "TC-A-B-001"}}}}}, "/api/cases/42"},
        {{{"data", Json::array()}, {"items", {{{"id", "x y"}}}}}, "/api/cases/x%20y"},
        {{{"list", {{{"id", 1}, {"number", "TC-OTHER"}}, {{"id", 2}, {"number", "TC-A-B-001"}}}}}, "/api/cases/2"},
        {{{"data", {{{"name", "no id"}}}}}, "/api/cases/"},
    };
    for (const auto& [answer, path] : answers) {
        SCOPED_TRACE(answer.dump());
        service_.routes(Json::array({{{"path", "/api/cases"}, {"body", answer}},
                                     {{"method", "PUT"}, {"path", path}, {"status", 200}, {"body", "{}"}}}));
        const auto before = service_.requests().size();
        const RowOutcome outcome = push_row(row("TC-A-B-001"), CONTRACT);
        EXPECT_EQ(outcome.result, RowResult::updated) << outcome.line;
        const auto requests = service_.requests();
        ASSERT_EQ(requests.size(), before + 2);
        EXPECT_EQ(requests.back()["method"], "PUT");
        EXPECT_EQ(requests.back()["path"], path);
    }
}

TEST_F(NorvaneUploadTest, SearchAnswersThatAreNoMatchCreate) {
    const Json answers[] = {
        Json{{"data", {{"id", 1}}}},                                      // an object, not a list
        Json{{"data", {{{"id", 1}, {"number", "TC-SOMETHING-ELSE"}}}}},  // another case's id
        Json("not json"),
        Json{{"total", 0}},
    };
    for (const Json& answer : answers) {
        SCOPED_TRACE(answer.dump());
        service_.routes(Json::array({{{"path", "/api/cases"}, {"body", answer}},
                                     {{"method", "POST"}, {"path", "/api/cases"}, {"status", 200}}}));
        EXPECT_EQ(push_row(row("TC-A-B-001"), CONTRACT).result, RowResult::created);
        EXPECT_EQ(service_.requests().back()["method"], "POST");
    }
}

TEST_F(NorvaneUploadTest, FailedSearchCreatesNothing) {
    for (int status : {500, 404, 302}) {
        SCOPED_TRACE(status);
        service_.routes(Json::array({{{"path", "/api/cases"},
                                      {"status", status},
                                      {"headers", {{"Location", "http://192.0.2.1/elsewhere"}}},
                                      {"body", {{"msg", "down"}}}}}));
        const auto before = service_.requests().size();
        const RowOutcome outcome = push_row(row("TC-A-B-001"), CONTRACT);
        EXPECT_EQ(outcome.result, RowResult::failed);
        EXPECT_EQ(outcome.line, "error: GET " + service_.base_url() +
                                    "/api/cases?project=7&number=TC-A-B-001 \xE2\x86\x92 HTTP " +
                                    std::to_string(status) + " {'msg': 'down'}");
        EXPECT_EQ(service_.requests().size(), before + 1);
    }
}

TEST_F(NorvaneUploadTest, ErrorAnswersOfCreateAndUpdate) {
    const Json contract = {{"case_create_path", "/api/cases"}};
    const std::pair<Json, std::string> routes[] = {
        {{{"method", "POST"}, {"path", "/api/cases"}, {"status", 409}, {"body", {{"code", 1}, {"msg", "重复"}}}},
         " \xE2\x86\x92 HTTP 409 {'code': 1, 'msg': '重复'}"},
        {{{"method", "POST"}, {"path", "/api/cases"}, {"status", 500}, {"body", ""}}, " \xE2\x86\x92 HTTP 500 "},
        {{{"method", "POST"}, {"path", "/api/cases"}, {"status", 400}, {"raw", "bad\u00ff"}},
         " \xE2\x86\x92 HTTP 400 bad\xEF\xBF\xBD"},
        {{{"method", "POST"},
          {"path", "/api/cases"},
          {"status", 307},
          {"headers", {{"Location", "http://192.0.2.1/api/cases"}}}},
         " \xE2\x86\x92 HTTP 307 "},
    };
    for (const auto& [route, tail] : routes) {
        SCOPED_TRACE(route.dump());
        service_.routes(Json::array({route}));
        const RowOutcome outcome = push_row(row("TC-A-B-001"), contract);
        EXPECT_EQ(outcome.result, RowResult::failed);
        EXPECT_EQ(outcome.line, "error: POST " + service_.base_url() + "/api/cases" + tail);
    }
}

TEST_F(NorvaneUploadTest, QueryAndPathValuesAreEncoded) {
    const Json contract = {{"case_search_path", "/s"},
                           {"search_query_field", "ext id&x"},
                           {"external_id_column", "code"},
                           {"case_update_path", "/c/{key}/{{raw}}"}};
    service_.routes(Json::array({{{"path", "/s"}, {"body", {{"data", {{{"key", "a b#中"}}}}}}},
                                 {{"method", "PUT"}, {"path", "/c/a%20b%23%E4%B8%AD/{raw}"}, {"status", 204}}}));
    const RowOutcome outcome = push_row({{"code", "v=1&w#2"}}, contract);
    EXPECT_EQ(outcome.result, RowResult::updated) << outcome.line;
    const auto requests = service_.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["query"], "ext%20id%26x=v%3D1%26w%232");
    EXPECT_EQ(requests[1]["path"], "/c/a%20b%23%E4%B8%AD/{raw}");
    EXPECT_EQ(outcome.line, "ok: PUT " + service_.base_url() + "/c/a%20b%23%E4%B8%AD/{raw} \xE2\x86\x92 HTTP 204");
}

TEST_F(NorvaneUploadTest, RemoteIdsThatLeaveTheirSegmentAreRefused) {
    for (const Json& id : {Json("../admin"), Json("a/b"), Json("..")}) {
        SCOPED_TRACE(id.dump());
        service_.routes(Json::array({{{"path", "/api/cases"}, {"body", {{"data", {{{"id", id}}}}}}}}));
        const auto before = service_.requests().size();
        const RowOutcome outcome = push_row(row("TC-A-B-001"), CONTRACT);
        EXPECT_EQ(outcome.result, RowResult::failed);
        EXPECT_TRUE(outcome.line.starts_with("error: remote case field 'id' of TC-A-B-001")) << outcome.line;
        EXPECT_EQ(service_.requests().size(), before + 1);  // the search only
    }
    service_.routes(Json::array({{{"path", "/api/cases"}, {"body", {{"data", {{{"id", 1}}}}}}}}));
    try {
        push_row(row("TC-A-B-001"), {{"case_search_path", "/api/cases"}, {"case_update_path", "/c/{nope}"}});
        FAIL() << "an unknown placeholder ends the push";
    } catch (const InvalidInput& e) {
        EXPECT_EQ(std::string(e.what()),
                  "brantiq.yaml::norvane.api.case_update_path: placeholder {nope} names no field of the found case");
    }
}

TEST_F(NorvaneUploadTest, DryRunSendsNothingAndMasks) {
    const RowOutcome outcome = _push_one(row("TC-A-B-001"), context(CONTRACT, true), out_);
    EXPECT_EQ(outcome.result, RowResult::dry_run);
    EXPECT_EQ(outcome.line, "dry-run");
    const std::string base = service_.base_url();
    EXPECT_EQ(out_.str(), "[dry-run] GET " + base + "/api/cases?project=7&number=TC-A-B-001\n"
                          "[dry-run] POST " + base + "/api/cases\n"
                          "[dry-run] headers: {'Content-Type': 'application/json', 'X-Access-Token': 'secr***'}\n"
                          "[dry-run] body: {\n  \"number\": \"TC-A-B-001\",\n  \"name\": \"登录\"\n}\n");
    EXPECT_TRUE(service_.requests().empty());
    EXPECT_EQ(_push_one({{"name", "x"}}, context(CONTRACT, true), out_).line, "skip: row missing number");
    EXPECT_EQ(_push_one({{"number", ""}}, context({{"external_id_column", "number"}}, true), out_).result,
              RowResult::skipped);
}

TEST_F(NorvaneUploadTest, SendDecodesAnswersAndFollowsOnlySameOriginRedirects) {
    Service other(dir_, "other");
    other.routes(Json::array({{{"path", "/moved"}, {"body", "elsewhere"}}}));
    service_.routes(Json::array({
        {{"path", "/json"}, {"body", {{"ok", true}}}},
        {{"path", "/text"}, {"body", "plain"}},
        {{"path", "/local"}, {"status", 302}, {"headers", {{"Location", "/json"}}}},
        {{"path", "/away"}, {"status", 301}, {"headers", {{"Location", other.base_url() + "/moved"}}}},
        {{"method", "POST"}, {"path", "/post"}, {"status", 303}, {"headers", {{"Location", "/text"}}}},
    }));
    const Json headers = {{"Content-Type", "application/json"}, {"content-type", "text/x"}, {"X-Empty", ""}};
    const std::pair<std::string, Answer> cases[] = {
        {"/json", {200, {{"ok", true}}}}, {"/text", {200, "plain"}}, {"/none", {404, ""}},
        {"/local", {200, {{"ok", true}}}}, {"/away", {301, ""}},
    };
    for (const auto& [path, expected] : cases) {
        SCOPED_TRACE(path);
        const Answer answer = _send("get", service_.base_url() + path, headers, nullptr, 5.0);
        EXPECT_EQ(answer.status, expected.status);
        EXPECT_EQ(answer.body, expected.body);
    }
    EXPECT_TRUE(other.requests().empty());
    const Json first = service_.requests().front();
    EXPECT_EQ(header(first, "Content-Type"), "text/x");  // one header per name, the later wins
    EXPECT_EQ(header(first, "X-Empty"), "");

    const Answer posted = _send("POST", service_.base_url() + "/post", headers, {{"a", 1}}, 5.0);
    EXPECT_EQ(posted.body, "plain");
    const auto requests = service_.requests();
    EXPECT_EQ(requests.back()["method"], "GET");
    EXPECT_EQ(requests.back()["body"], "");
}

TEST_F(NorvaneUploadTest, FailuresWithoutAnAnswerThrow) {
    service_.routes(Json::array({{{"path", "/slow"}, {"delay", 3}}}));
    const auto start = std::chrono::steady_clock::now();
    try {
        _send("GET", service_.base_url() + "/slow", Json::object(), nullptr, 0.3);
        FAIL() << "the time limit must end the exchange";
    } catch (const TransportError& e) {
        EXPECT_EQ(std::string(e.what()), "GET " + service_.base_url() + "/slow: timed out after 0.3s");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
    EXPECT_THROW(_send("GET", "http://127.0.0.1:1/x", Json::object(), nullptr, 2.0), TransportError);
    EXPECT_THROW(_send("GET", "ftp://127.0.0.1/x", Json::object(), nullptr, 2.0), TransportError);
    EXPECT_THROW(_send("GET", service_.base_url(), {{"X-Bad", "a\r\nInjected: 1"}}, nullptr, 2.0), TransportError);
}

TEST(NorvaneUploadHeadersTest, ResolvesReferencesAndWarnsAboutLiterals) {
    settings::set_env("VXL_TEST_NORVANE_TOKEN", "from-env-abcdefghij");
    settings::unset_env("VXL_TEST_NORVANE_UNSET");
    std::ostringstream warnings;
    const Json contract = {{"headers",
                            {{"Authorization", "${VXL_TEST_NORVANE_TOKEN}"},
                             {"Cookie", "abcd"},
                             {"X-Custom", "visible"},
                             {"Skipped", nullptr},
                             {"Content-Type", "application/json; charset=utf-8"},
                             {"X-Api-Key", 12345}}}};
    const Json headers = _resolve_headers(contract, warnings);
    EXPECT_EQ(headers.dump(),
              R"({"Content-Type":"application/json; charset=utf-8","Authorization":"from-env-abcdefghij",)"
              R"("Cookie":"abcd","X-Custom":"visible","X-Api-Key":"12345"})");
    EXPECT_EQ(warnings.str(),
              "warning: brantiq.yaml::norvane.api.headers.Cookie is written in clear; use ${NAME} to take it "
              "from the environment\n"
              "warning: brantiq.yaml::norvane.api.headers.X-Api-Key is written in clear; use ${NAME} to take it "
              "from the environment\n");
    EXPECT_EQ(_mask_headers(headers).dump(),
              R"({"Content-Type":"application/json; charset=utf-8","Authorization":"from***",)"
              R"("Cookie":"***","X-Custom":"visible","X-Api-Key":"***"})");
    // A reference inside a value is expanded too, and such a value is not written in clear.
    std::ostringstream inside_warnings;
    const Json inside = _resolve_headers(
        {{"headers", {{"Authorization", "Bearer ${VXL_TEST_NORVANE_TOKEN}"}, {"X-Auth-Token", "${1X}"}}}},
        inside_warnings);
    EXPECT_EQ(inside["Authorization"], "Bearer from-env-abcdefghij");
    EXPECT_EQ(inside["X-Auth-Token"], "${1X}");
    EXPECT_EQ(inside_warnings.str(),
              "warning: brantiq.yaml::norvane.api.headers.X-Auth-Token is written in clear; use ${NAME} to take it "
              "from the environment\n");
    try {
        _resolve_headers({{"headers", {{"Authorization", "${VXL_TEST_NORVANE_UNSET}"}}}}, warnings);
        FAIL() << "an unset variable must stop the push";
    } catch (const InvalidInput& e) {
        EXPECT_EQ(std::string(e.what()),
                  "brantiq.yaml: norvane.api.headers.Authorization: environment variable VXL_TEST_NORVANE_UNSET is "
                  "not set");
    }
}

TEST(NorvaneUploadBodyTest, FieldMapAndShownUrls) {
    const Json import_row = {{"number", "TC-1"}, {"name", "n"}, {"testStep", "s"}};
    EXPECT_EQ(_map_row_to_payload(import_row, Json::object()), import_row);
    const Json contract = {{"field_map", {{"title", "name"}, {"stage", 2}, {"tag", "no-such-column"}, {"on", true}}}};
    EXPECT_EQ(_map_row_to_payload(import_row, contract).dump(), R"({"title":"n","stage":2,"tag":"no-such-column","on":true})");
    const std::pair<std::string, std::string> urls[] = {
        {"https://user:pa55@host.example/api?token=abcdef", "https://host.example/api?token=***"},
        {"http://host/a@b", "http://host/a@b"},
        {"http://u@host:8080", "http://host:8080"},
    };
    for (const auto& [given, shown] : urls) EXPECT_EQ(display_url(given), shown);
}

// The whole command on a real project: dry run, two applied runs, failures and settings errors.
class NorvaneCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_.write("api_tests/users/testdata/login.yaml",
                   "- desc: 登录成功\n  expected: {status_code: 200}\n- desc: 未登录\n  requires_auth: false\n");
        settings::set_env("VXL_TEST_NORVANE_CMD_TOKEN", "token-from-environment-0001");
        settings::unset_env("VXL_TEST_NORVANE_CMD_UNSET");
    }
    void settings_file(const std::string& api_extra, const std::string& token = "${VXL_TEST_NORVANE_CMD_TOKEN}") const {
        dir_.write("brantiq.yaml", "norvane:\n  api:\n    base_url: " + base_with_user() +
                                       "\n    headers:\n      Authorization: " + token +
                                       "\n    case_search_path: /api/cases\n    case_create_path: /api/cases\n"
                                       "    case_update_path: /api/cases/{id}\n" + api_extra);
    }
    std::string base_with_user() const {
        return "http://robot:pw@" + service_.base_url().substr(std::string("http://").size()) + "/";
    }
    testing::CommandResult vxl(const std::vector<std::string>& extra = {}) const {
        std::vector<std::string> args{testing::vxl_binary(), "api", "norvane", "--project-dir", "api_tests"};
        args.insert(args.end(), extra.begin(), extra.end());
        return testing::run_command(args, dir_.path());
    }

    testing::TempDir dir_;
    Service service_{dir_};
};

TEST_F(NorvaneCommandTest, DryRunPrintsAndSendsNothing) {
    settings_file("");
    const auto run = vxl();
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const std::string base = service_.base_url();
    EXPECT_EQ(run.out,
              "[dry-run] base_url: " + base + "/\n[dry-run] external_id_key: number\n[dry-run] total rows: 2\n"
              "Pass --apply to actually send requests.\n"
              "[dry-run] GET " + base + "/api/cases?number=TC-USERS-LOGIN-001\n"
              "[dry-run] POST " + base + "/api/cases\n"
              "[dry-run] headers: {'Content-Type': 'application/json', 'Authorization': 'toke***'}\n"
              "[dry-run] body: {\n  \"expectOutput\": \"HTTP 状态码等于 200\",\n  \"featureUri\": \"\",\n"
              "  \"interfaceName\": \"test_login\",\n  \"name\": \"登录成功\",\n  \"number\": \"TC-USERS-LOGIN-001\",\n"
              "  \"preparation\": \"Authenticated session\",\n  \"svnScriptPath\": \"api_tests/users/test_login.py\",\n"
              "  \"testStep\": \"1. 准备前置：Authenticated session\\n2. 调用接口 users/login\\n3. 不携带额外参数\"\n}\n"
              "dry-run\n"
              "[dry-run] GET " + base + "/api/cases?number=TC-USERS-LOGIN-002\n"
              "[dry-run] POST " + base + "/api/cases\n"
              "[dry-run] headers: {'Content-Type': 'application/json', 'Authorization': 'toke***'}\n"
              "[dry-run] body: {\n  \"expectOutput\": \"响应符合契约\",\n  \"featureUri\": \"\",\n"
              "  \"interfaceName\": \"test_login_unauth\",\n  \"name\": \"未登录\",\n  \"number\": \"TC-USERS-LOGIN-002\",\n"
              "  \"preparation\": \"No authenticated session\",\n  \"svnScriptPath\": \"api_tests/users/test_login.py\",\n"
              "  \"testStep\": \"1. 准备前置：No authenticated session\\n2. 调用接口 users/login\\n3. 不携带额外参数\"\n}\n"
              "dry-run\n");
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(service_.requests().empty());
}

TEST_F(NorvaneCommandTest, ApplyCreatesThenUpdates) {
    settings_file("");
    service_.routes(Json::array({{{"path", "/api/cases"}, {"body", {{"data", Json::array()}}}},
                                 {{"method", "POST"}, {"path", "/api/cases"}, {"status", 201}}}));
    const auto first = vxl({"--apply", "--timeout", "5"});
    EXPECT_EQ(first.exit_code, 0) << first.err;
    const std::string base = service_.base_url();
    EXPECT_EQ(first.out, "ok: POST " + base + "/api/cases \xE2\x86\x92 HTTP 201\nok: POST " + base +
                             "/api/cases \xE2\x86\x92 HTTP 201\nNorvane push: 2 created, 0 updated, 0 failed.\n");
    auto requests = service_.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(header(requests[0], "Authorization"), "token-from-environment-0001");
    EXPECT_EQ(Json::parse(requests[1]["body"].get<std::string>())["number"], "TC-USERS-LOGIN-001");

    service_.routes(Json::array({{{"path", "/api/cases"},
                                  {"body", {{"data", {{{"id", 7}, {"number", "TC-USERS-LOGIN-001"}},
                                                      {{"id", 8}, {"number", "TC-USERS-LOGIN-002"}}}}}}},
                                 {{"method", "PUT"}, {"path", "/api/cases/7"}, {"status", 200}},
                                 {{"method", "PUT"}, {"path", "/api/cases/8"}, {"status", 200}}}));
    const auto second = vxl({"--apply"});
    EXPECT_EQ(second.exit_code, 0) << second.err;
    EXPECT_EQ(second.out, "ok: PUT " + base + "/api/cases/7 \xE2\x86\x92 HTTP 200\nok: PUT " + base +
                              "/api/cases/8 \xE2\x86\x92 HTTP 200\nNorvane push: 0 created, 2 updated, 0 failed.\n");
    requests = service_.requests();
    ASSERT_EQ(requests.size(), 8u);
    EXPECT_EQ(requests[5]["method"], "PUT");
    EXPECT_EQ(requests[7]["path"], "/api/cases/8");
}

TEST_F(NorvaneCommandTest, AFailedRowFailsTheCommand) {
    settings_file("");
    service_.routes(Json::array({{{"path", "/api/cases"}, {"body", {{"data", Json::array()}}}},
                                 {{"method", "POST"}, {"path", "/api/cases"}, {"status", 201}, {"times", 1}},
                                 {{"method", "POST"}, {"path", "/api/cases"}, {"status", 500}, {"body", "boom"}}}));
    const auto run = vxl({"--apply"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(run.out.ends_with("/api/cases \xE2\x86\x92 HTTP 500 boom\nNorvane push: 1 created, 0 updated, 1 failed.\n"))
        << run.out;

    service_.routes(Json::array({{{"path", "/api/cases"}, {"delay", 3}}}));
    const auto slow = vxl({"--apply", "--timeout", "0.3"});
    EXPECT_EQ(slow.exit_code, 1);
    EXPECT_EQ(slow.out, "Norvane push: 0 created, 0 updated, 1 failed.\n");
    EXPECT_EQ(slow.err, "Error: GET " + service_.base_url() + "/api/cases?number=TC-USERS-LOGIN-001: timed out after 0.3s\n");
}

TEST_F(NorvaneCommandTest, AnswersThatEchoTheRequestAreMasked) {
    settings_file("", "\"Bearer ${VXL_TEST_NORVANE_CMD_TOKEN}\"\n      X-Access-Token: SUPERSECRETTOKEN-0123456789");
    const std::string token = "token-from-environment-0001";
    const std::string literal = "SUPERSECRETTOKEN-0123456789";
    struct Case {
        const char* name;
        Json answer;                     // the create route's answer fields
        std::vector<std::string> shown;  // what the error line shows in their place
    };
    const Case cases[] = {
        {"request head as text", {{"echo", "text"}}, {"X-Access-Token: SUPE***", "Authorization: Bear***"}},
        {"request head as JSON", {{"echo", "json"}}, {"'X-Access-Token': '***'", "'Authorization': '***'"}},
        {"secrets under other names",
         {{"body", {{"msg", "token " + literal + " refused"}, {"detail", "credential " + token + " expired"}}}},
         {"token SUPE*** refused", "credential toke*** expired"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json create = {{"method", "POST"}, {"path", "/api/cases"}, {"status", 401}};
        create.update(c.answer);
        service_.routes(Json::array({{{"path", "/api/cases"}, {"body", {{"data", Json::array()}}}}, create}));
        const auto run = vxl({"--apply"});
        EXPECT_EQ(run.exit_code, 1);
        for (const std::string& secret : {token, literal}) EXPECT_EQ((run.out + run.err).find(secret), std::string::npos) << run.out;
        for (const std::string& shown : c.shown) EXPECT_NE(run.out.find(shown), std::string::npos) << run.out;
        // Only the literal value is warned about; the reference inside a value is expanded.
        EXPECT_EQ(run.err, "warning: brantiq.yaml::norvane.api.headers.X-Access-Token is written in clear; use "
                           "${NAME} to take it from the environment\n");
        const auto requests = service_.requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(header(requests.back(), "Authorization"), "Bearer " + token);
    }
}

TEST_F(NorvaneCommandTest, ABatchWhoseIdsRepeatIsRefused) {
    // Two cases of one title, pushed with the title as their external id.
    dir_.write("api_tests/orders/testdata/list.yaml", "- desc: 登录成功\n- desc: other\n- desc: 登录成功\n");
    settings_file("    external_id_column: name\n");
    service_.routes(Json::array({{{"path", "/api/cases"}, {"body", {{"data", Json::array()}}}},
                                 {{"method", "POST"}, {"path", "/api/cases"}, {"status", 201}}}));
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--apply"}, std::vector<std::string>{}}) {
        SCOPED_TRACE(args.empty() ? "dry run" : "apply");
        const auto run = vxl(args);
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "refusing to push: external id 登录成功 (column name) is held by rows 1, 3, 4\n"
                           "Every row needs an external id of its own; nothing was pushed.\n");
        EXPECT_TRUE(service_.requests().empty());
    }
    // Export ids that would repeat are numbered before the push, so the default column is unique.
    dir_.write("api_tests/users!/testdata/login.yaml", "- desc: again\n");
    settings_file("");
    const auto run = vxl();
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.err.find("they are exported as TC-USERS_2-LOGIN-..."), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("\"number\": \"TC-USERS_2-LOGIN-001\""), std::string::npos) << run.out;
}

TEST_F(NorvaneCommandTest, SettingsProblemsStopBeforeAnyRequest) {
    struct Row {
        const char* name;
        std::string settings;
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const Row rows[] = {
        {"no block", "other: 1\n", {}, 2, "brantiq.yaml::norvane.api not configured; aborting.\n"},
        {"unparsable", "norvane: [\n", {"--apply"}, 2, "brantiq.yaml::norvane.api not configured; aborting.\n"},
        {"no base url", "norvane:\n  api:\n    base_url: '  '\n", {}, 2, "brantiq.yaml::norvane.api.base_url is required.\n"},
        {"unset variable",
         "norvane:\n  api:\n    base_url: http://127.0.0.1:1\n    headers:\n      X-Token: ${VXL_TEST_NORVANE_CMD_UNSET}\n",
         {"--apply"}, 2,
         "brantiq.yaml: norvane.api.headers.X-Token: environment variable VXL_TEST_NORVANE_CMD_UNSET is not set\n"},
        {"literal token",
         "norvane:\n  api:\n    base_url: http://127.0.0.1:1\n    headers:\n      X-Api-Key: abc\n", {"--project-dir", "none"}, 0,
         "No Norvane rows to push (project has no cases).\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        dir_.write("brantiq.yaml", row.settings);
        const auto run = vxl(row.args);
        EXPECT_EQ(run.exit_code, row.status);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, row.err);
    }
    dir_.write("brantiq.yaml", "norvane:\n  api:\n    base_url: " + service_.base_url() +
                                   "\n    headers:\n      X-Api-Key: abc\n");
    const auto literal = vxl();
    EXPECT_EQ(literal.exit_code, 0);
    EXPECT_EQ(literal.err, "warning: brantiq.yaml::norvane.api.headers.X-Api-Key is written in clear; use ${NAME} "
                           "to take it from the environment\n");
    for (const std::string timeout : {"x", "0", "-1"}) {
        const auto bad = vxl({"--timeout", timeout});
        EXPECT_EQ(bad.exit_code, 2) << timeout;
        EXPECT_NE(bad.err.find("vxl api norvane: error: argument --timeout: "), std::string::npos) << bad.err;
    }
    EXPECT_TRUE(service_.requests().empty());
}

}  // namespace
}  // namespace vexlorin::norvane_upload
