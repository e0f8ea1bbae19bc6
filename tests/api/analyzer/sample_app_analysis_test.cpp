// The analysis of real browser recordings of the sample apps (a bare-JSON backend with small ids,
// trailing-slash routes with Token auth, the admin app beside a tracker's traffic), through the
// built vxl: the documents' paths, the links and their sources, the cases' expected statuses, a
// pytest suite written from the documents' paths, and the diff of its run against the recording.
#include "api/recorder/db.hpp"
#include "core/json_text.hpp"
#include "core/process.hpp"
#include "support/sample_analysis.hpp"
#include "support/sample_apps.hpp"
#include "support/spa_fixture.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace vexlorin::testing {
namespace {

namespace fs = std::filesystem;

// "METHOD path -> path template, data type, dependency source, happy expectation" of a document.
struct DocumentFacts {
    std::string path;
    std::string resource;
    std::string data_type;
    // Kept in document order and with repeats, because check_documents compares the whole list and
    // not just membership.
    std::vector<std::int64_t> dependency_sources;
    // Stays empty, like happy_params, when the document has no happy case.
    std::string happy_expectation;
    std::string happy_params;
};

// Flattens one document into comparable values. Only the first entry of "apis" is read, so the
// facts describe that API alone.
DocumentFacts facts_of(const Json& document) {
    const Json& api = document["apis"][0];
    DocumentFacts facts{api["path"], api["resource_name"], api["response"]["data_type"], {}, {}};
    for (const Json& dependency : api["dependencies"]) facts.dependency_sources.push_back(dependency["source_call_id"]);
    for (const Json& blueprint : document["test_cases"]) {
        // The loop doesn't stop at the first match, so with several happy cases the last one
        // supplies both the expectation and the params.
        if (blueprint["case_category"] != "happy") continue;
        facts.happy_expectation = blueprint["expectation"];
        facts.happy_params = blueprint["test_data"]["params"].dump();
    }
    return facts;
}

// One row of an expectation table. `recorded_path` is the literal path that finds the call, such
// as /posts/3, while `path` is the template its document must carry, such as /posts/{post_id}. The
// last three fields have defaults, so a row may stop early and leave them unchecked.
struct ExpectedDocument {
    std::string method;
    std::string recorded_path;
    std::string path;
    bool depends_on_create;
    std::string data_type{};          // "" when the row does not check it
    std::string happy_expectation{};  // likewise
    std::string happy_params{};       // likewise: the happy case's params as one line of JSON
};

// Checks the documents of `rows` and returns their paths by "METHOD recorded path".
std::map<std::string, std::string> check_documents(const Analysis& analysis, std::int64_t create,
                                                   std::string_view resource,
                                                   const std::vector<ExpectedDocument>& rows) {
    std::map<std::string, std::string> paths;
    for (const ExpectedDocument& row : rows) {
        // Adds the row to any failure message raised in this iteration; the checks below sit in a
        // shared loop and wouldn't otherwise say which row failed.
        SCOPED_TRACE(row.method + " " + row.recorded_path);
        const std::int64_t id = analysis.id_of(row.method, row.recorded_path);
        EXPECT_GT(id, 0);
        // EXPECT_GT records the failure but carries on, so the row is skipped here before a
        // document is requested for a call that wasn't found. Its key then stays out of the
        // result, and a caller's `paths.at` for it throws.
        if (id <= 0) continue;
        const DocumentFacts facts = facts_of(analysis.document(id));
        EXPECT_EQ(facts.path, row.path);
        EXPECT_EQ(facts.resource, resource);
        // Exact comparison: with a create of id 7, a dependent row needs {7}, so both {} and {7,
        // 7} fail. A row that doesn't depend on the create must have no dependency at all.
        EXPECT_EQ(facts.dependency_sources,
                  row.depends_on_create ? std::vector<std::int64_t>{create} : std::vector<std::int64_t>{});
        if (!row.data_type.empty()) {
            EXPECT_EQ(facts.data_type, row.data_type);
        }
        if (!row.happy_expectation.empty()) {
            EXPECT_EQ(facts.happy_expectation, row.happy_expectation);
        }
        if (!row.happy_params.empty()) {
            EXPECT_EQ(facts.happy_params, row.happy_params);
        }
        // Stores the path the document really has, not the expected one, so a suite built from
        // this map exercises the analysis result itself.
        paths[row.method + " " + row.recorded_path] = facts.path;
    }
    return paths;
}

// Pasted into env.yaml between the `auth` and `record` keys, so it has to start at column zero and
// end with a newline; without that newline `record:` would join the last line.
constexpr std::string_view HTTP_STATUS_CONTRACT = R"(response_contract:
  success:
    type: http_status
    success_value: 200
  data_path: ""
  token_path: "token"
)";
// For answers wrapped in an envelope: success is read from `code`, the payload from `data`, and
// the token path starts at the envelope's root. The same column and newline rules apply as for the
// contract above.
constexpr std::string_view BUSINESS_CODE_CONTRACT = R"(response_contract:
  success:
    type: business_code
    code_path: "code"
    success_value: 0
  data_path: "data"
  token_path: "data.accessToken"
)";

// A generated project whose tests go to `base_url` without a login chain (the suite logs in
// itself) and whose run is recorded into `db_path`, beside the recording it is diffed against.
fs::path bare_project(const TempDir& project, const std::string& base_url, const fs::path& db_path,
                      std::string_view contract = HTTP_STATUS_CONTRACT) {
    // Resolves symbolic links once, so the init command, the suite and the diff all work from the
    // same absolute root.
    const fs::path root = fs::canonical(project.path());
    const CommandResult init = run_command({vxl_binary(), "api", "init"}, root);
    // An EXPECT, since the ASSERT macros can't be used in a function that returns a value. After a
    // failed init the function still writes env.yaml and returns the root.
    EXPECT_EQ(init.exit_code, 0) << init.err;
    // Written after init, so nothing init lays down can replace it. The doubled braces come out as
    // `auth: {}`, an empty mapping, which is what leaves the login to the suite.
    project.write("api_tests/env.yaml", fmt::format("base_url: \"{}\"\nauth: {{}}\n{}record:\n  enabled: true\n  db: \"{}\"\n",
                                                    base_url, contract, db_path.string()));
    return root;
}

// Runs the project's pytest suite; its output when it fails.
void run_suite(const fs::path& root, std::string_view expected_summary) {
    // Runs inside api_tests, where bare_project put env.yaml. The cache provider and bytecode
    // files are switched off so the run leaves neither behind, and the timeout is two minutes.
    const process::RunResult run = process::run(
        {VEXLORIN_TEST_PYTHON, "-m", "pytest", "-q", "-p", "no:cacheprovider"},
        {.cwd = root / "api_tests",
         .env = {{"VEXLORIN_PACKAGE_DIR", (fs::path(VEXLORIN_BINARY_DIR) / "python").string()},
                 {"PYTHONDONTWRITEBYTECODE", "1"}},
         .timeout = std::chrono::milliseconds(120000)});
    // A failure here returns from run_suite only; the calling test goes on to its diff. Pytest
    // also exits non-zero when it collects no tests, so an empty suite fails at this point.
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    // The exit code alone isn't enough, because pytest also returns 0 when every test was skipped.
    // The summary text shows that a test really passed.
    EXPECT_NE(run.out.find(expected_summary), std::string::npos) << run.out;
}

// The diff's findings per "METHOD path_template": each issue kind, with the names its detail
// lists ("header_value_mismatch accept").
std::map<std::string, std::set<std::string>> findings(const Json& report) {
    // The sets merge equal findings from several calls of one endpoint, so the expected values
    // name a difference once however often it occurred.
    std::map<std::string, std::set<std::string>> out;
    for (const Json& endpoint : report["endpoints_with_issues"]) {
        // The entry is created before any issue is read, so an endpoint listed without issues
        // still appears, with an empty set, and breaks an exact comparison.
        auto& found = out[fmt::format("{} {}", endpoint["method"].get<std::string>(),
                                      endpoint["path_template"].get<std::string>())];
        for (const Json& call : endpoint["calls"]) {
            for (const Json& issue : call["issues"]) {
                const std::string kind = issue["kind"];
                // A detail that isn't a list has no names to add, so the kind stands alone, as in
                // "status_mismatch".
                if (!issue["detail"].is_array()) {
                    found.insert(kind);
                    continue;
                }
                // Header issues list {name, ...} rows, field issues the field names.
                for (const Json& item : issue["detail"]) {
                    // A plain string is appended as it is, giving "missing_request_fields
                    // body.views"; an object contributes its `name`.
                    found.insert(kind + " " + (item.is_string() ? item.get<std::string>() : item["name"].get<std::string>()));
                }
            }
        }
    }
    return out;
}

// True as soon as one call has a `code` key, whatever its value. It looks only at the calls listed
// under endpoints with issues.
bool carries_codes(const Json& report) {
    for (const Json& endpoint : report["endpoints_with_issues"]) {
        for (const Json& call : endpoint["calls"]) {
            if (call.contains("code")) return true;
        }
    }
    return false;
}

// Keeps the report's order, so the tests that compare this list with a vector check the order as
// well as the content.
std::vector<std::string> missing_in_run(const Json& report) {
    std::vector<std::string> out;
    for (const Json& endpoint : report["missing_in_run"]) {
        out.push_back(fmt::format("{} {}", endpoint["method"].get<std::string>(),
                                  endpoint["path_template"].get<std::string>()));
    }
    return out;
}

// ---- the bare-JSON backend: register, login, Bearer, 201 creates, ids 1, 2, 3 ----

class JwtRestAnalysis : public ::testing::Test {
protected:
    // Runs once before the suite's first test. The recording has to come first, because the
    // analysis is built from its database path, session id and calls.
    static void SetUpTestSuite() {
        rest_ = record_jwt_rest();
        analysis_ = std::make_unique<Analysis>(rest_->recording.db_path, rest_->recording.session_id, rest_->calls);
    }
    static void TearDownTestSuite() {
        // Released in the reverse order of creation, so the analysis never outlives the recording
        // it was built from.
        analysis_.reset();
        rest_.reset();
    }
    // Static because the suite-level set-up and tear-down are static functions; pointers let
    // construction wait until set-up runs.
    static inline std::unique_ptr<RecordedApp<JwtRestApp>> rest_;
    static inline std::unique_ptr<Analysis> analysis_;
};

TEST_F(JwtRestAnalysis, TheCreateOfPostThreeIsTheSourceOfEveryUseOfItsId) {
    const Analysis& a = *analysis_;
    // The paths below are written with a literal 3, so the test stops here if the browser's create
    // received another id.
    ASSERT_EQ(rest_->recording.driven["createdId"], 3);
    // Each line reads "consumer field <- producer field". Path segments count from zero, so in
    // /posts/3 the id is path[1]. The password's source is marked `req.` because it comes from the
    // register request, not its answer. The comparison is exact, so order and the repeated email
    // link both count.
    EXPECT_EQ(a.links(), (std::vector<std::string>{
                             "POST /login email <- POST /register user.email",
                             "POST /login email <- POST /register user.email",
                             "POST /login password <- POST /register req.password",
                             "GET /posts/3 path[1] <- POST /posts id",
                             "PATCH /posts/3 path[1] <- POST /posts id",
                             "DELETE /posts/3 path[1] <- POST /posts id",
                         }));
    const std::int64_t create = a.id_of("POST", "/posts");
    // Matches the dumped params character for character, hence no spaces.
    constexpr const char* DELETED_POST = R"({"post_id":"__FROM_DEPENDENCY__"})";
    // The list and the create take no id, so they must have no dependency; the three calls on
    // /posts/3 must each name the create as their single source.
    const auto paths = check_documents(
        a, create, "posts",
        {
            {"GET", "/posts", "/posts", false, "List", "HTTP 200；响应体结构匹配录制基线。"},
            {"POST", "/posts", "/posts", false, "Object", "HTTP 201；响应体结构匹配录制基线。"},
            // The recording deleted post 3: its cases take the id from the create.
            {"GET", "/posts/3", "/posts/{post_id}", true, "Object", "HTTP 200；响应体结构匹配录制基线。", DELETED_POST},
            {"PATCH", "/posts/3", "/posts/{post_id}", true, "Object", "HTTP 200；响应体结构匹配录制基线。", DELETED_POST},
            {"DELETE", "/posts/3", "/posts/{post_id}", true, "Object", "HTTP 200；响应体结构匹配录制基线。", DELETED_POST},
        });

    // A suite written from the documents' paths passes against the backend, and its recorded run
    // differs from the browser's recording only where it really does.
    TempDir project;
    // The run is recorded into the database that already holds the browser's session, which gives
    // the diff both sides.
    const fs::path root = bare_project(project, rest_->app.origin(), a.db_path());
    // The text passes through two formatters. fmt fills the single braces and turns doubled ones
    // into Python's dict braces; it inserts its arguments verbatim, so the {post_id} inside the
    // template survives. Python's `format` fills that later: with id 4, /posts/{post_id} becomes
    // /posts/4.
    project.write("api_tests/test_posts.py", fmt::format(R"(POSTS = "{}"
POST = "{}"


def test_post_lifecycle(http_session):
    login = http_session.post("/login", json={{"email": "{}", "password": "{}"}})
    assert login.status_code == 200, login.text
    http_session.headers["Authorization"] = "Bearer " + login.json()["accessToken"]
    created = http_session.post(POSTS, json={{"title": "from the documents"}})
    assert created.status_code == 201, created.text
    post = POST.format(post_id=created.json()["id"])
    assert http_session.get(post).json()["title"] == "from the documents"
    assert http_session.patch(post, json={{"title": "edited"}}).status_code == 200
    assert http_session.delete(post).status_code == 200
    assert http_session.get(post).status_code == 404
)",
                                                         paths.at("POST /posts"), paths.at("GET /posts/3"),
                                                         rest_->app.email, rest_->app.password));
    run_suite(root, "1 passed");

    // Has to follow run_suite, since the calls it compares are recorded while the suite runs.
    const Json report = a.diff(root / "api_tests" / "env.yaml");
    EXPECT_EQ(report["contract"]["note"], "no business code: success is the HTTP status, so calls carry no code");
    EXPECT_FALSE(carries_codes(report));
    // The page the browser loaded and the sign-up are the baseline's alone. What is left is real:
    // the field the suite's create leaves out and the run's read of the deleted post.
    EXPECT_EQ(missing_in_run(report), (std::vector<std::string>{"GET /", "GET /posts", "POST /register"}));
    // Endpoints are keyed by template, so the run's own post id needn't equal the recorded 3. The
    // comparison covers the whole map: PATCH, DELETE and the login must not show up with any
    // finding.
    EXPECT_EQ(findings(report), (std::map<std::string, std::set<std::string>>{
                                    {"GET /posts/{post_id}", {"status_mismatch"}},
                                    {"POST /posts", {"missing_request_fields body.views"}},
                                }))
        << report.dump(2);
}

// ---- trailing-slash routes with Token auth ----

class FormLoginAnalysis : public ::testing::Test {
protected:
    // The same order as in the suite above: record first, then analyse, here with the token login
    // style.
    static void SetUpTestSuite() {
        form_ = record_form_login(FormLoginStyle::token);
        analysis_ = std::make_unique<Analysis>(form_->recording.db_path, form_->recording.session_id, form_->calls);
    }
    static void TearDownTestSuite() {
        analysis_.reset();
        form_.reset();
    }
    static inline std::unique_ptr<RecordedApp<FormLoginApp>> form_;
    static inline std::unique_ptr<Analysis> analysis_;
};

TEST_F(FormLoginAnalysis, PathsKeepTheirTrailingSlashAndTheCreateIsTheSource) {
    const Analysis& a = *analysis_;
    // /api/items/3/ splits into api, items and 3, so the id is path[2]; the closing slash doesn't
    // shift the index.
    EXPECT_EQ(a.links(), (std::vector<std::string>{
                             "GET /api/items/3/ path[2] <- POST /api/items/ id",
                             "PATCH /api/items/3/ path[2] <- POST /api/items/ id",
                             "DELETE /api/items/3/ path[2] <- POST /api/items/ id",
                         }));
    const std::int64_t create = a.id_of("POST", "/api/items/");
    constexpr const char* DELETED_ITEM = R"({"item_id":"__FROM_DEPENDENCY__"})";
    // Unlike the posts, this list endpoint answers with an object, so its type is Object and not
    // List. The delete answers 204 and its type is Void.
    const auto paths = check_documents(
        a, create, "items",
        {
            {"GET", "/api/items/", "/api/items/", false, "Object", "HTTP 200；响应体结构匹配录制基线。"},
            {"POST", "/api/items/", "/api/items/", false, "Object", "HTTP 201；响应体结构匹配录制基线。"},
            {"GET", "/api/items/3/", "/api/items/{item_id}/", true, "Object", "HTTP 200；响应体结构匹配录制基线。", DELETED_ITEM},
            {"PATCH", "/api/items/3/", "/api/items/{item_id}/", true, "Object", "HTTP 200；响应体结构匹配录制基线。", DELETED_ITEM},
            {"DELETE", "/api/items/3/", "/api/items/{item_id}/", true, "Void", "HTTP 204；响应体结构匹配录制基线。", DELETED_ITEM},
        });
    // The case that deletes before reading names the record by its parameter, not the id the
    // recording already deleted.
    const Json read = a.document(a.id_of("GET", "/api/items/3/"));
    // Without this flag the loop would pass silently if no case had setup steps.
    bool has_post_delete_case = false;
    for (const Json& blueprint : read["test_cases"]) {
        if (!blueprint["test_data"].contains("setup_steps")) continue;
        has_post_delete_case = true;
        // The set-up step must use the same template as the case, so that both resolve to one
        // record when the parameter is filled in.
        EXPECT_EQ(blueprint["test_data"]["setup_steps"][0]["path"], "/api/items/{item_id}/");
        EXPECT_EQ(blueprint["test_data"]["params"].dump(), DELETED_ITEM);
    }
    EXPECT_TRUE(has_post_delete_case);

    TempDir project;
    const fs::path root = bare_project(project, form_->app.origin(), a.db_path());
    // Both constants keep the closing slash from the documents. The last request strips it, so for
    // id 4 it asks for /api/items/4, which is a separate route and a separate endpoint in the
    // diff.
    project.write("api_tests/test_items.py", fmt::format(R"(ITEMS = "{}"
ITEM = "{}"


def test_item_lifecycle(http_session):
    token = http_session.post("/api/token/", json={{"username": "{}", "password": "{}"}})
    assert token.status_code == 200, token.text
    http_session.headers["Authorization"] = "Token " + token.json()["token"]
    created = http_session.post(ITEMS, json={{"name": "from the documents"}})
    assert created.status_code == 201, created.text
    item = ITEM.format(item_id=created.json()["id"])
    assert http_session.get(item).status_code == 200
    assert http_session.patch(item, json={{"name": "edited"}}).status_code == 200
    assert http_session.delete(item).status_code == 204
    # Without its trailing slash the route does not exist.
    assert http_session.get(item.rstrip("/")).status_code == 404
)",
                                                         paths.at("POST /api/items/"), paths.at("GET /api/items/3/"),
                                                         form_->app.username, form_->app.password));
    run_suite(root, "1 passed");

    const Json report = a.diff(root / "api_tests" / "env.yaml");
    EXPECT_FALSE(carries_codes(report));
    // The suite never lists the items, and it obtains its token by a POST to /api/token/, which is
    // a different endpoint from the recorded GET of /token/.
    EXPECT_EQ(missing_in_run(report), (std::vector<std::string>{"GET /api/items/", "GET /token/"}));
    // The slash-less read is the run's own endpoint; the field the suite's create leaves out is
    // the one other difference.
    EXPECT_EQ(findings(report), (std::map<std::string, std::set<std::string>>{
                                    {"GET /api/items/{item_id}", {"not_in_baseline"}},
                                    {"POST /api/items/", {"missing_request_fields body.quantity"}},
                                }))
        << report.dump(2);
}

// ---- the admin app beside a tracker: its config and six beacons on another host ----

class SpaAdminWithTrackerAnalysis : public ::testing::Test {
protected:
    // The recording includes the tracker's traffic, which the diff checks at the end of this
    // suite's test depend on.
    static void SetUpTestSuite() {
        spa_ = std::make_unique<RecordedSpaAdmin>(Tracker::on);
        analysis_ = std::make_unique<Analysis>(spa_->recording.db_path, spa_->recording.session_id, spa_->calls);
    }
    static void TearDownTestSuite() {
        analysis_.reset();
        spa_.reset();
    }
    static inline std::unique_ptr<RecordedSpaAdmin> spa_;
    static inline std::unique_ptr<Analysis> analysis_;
};

TEST_F(SpaAdminWithTrackerAnalysis, TheCreateIsTheSourceAndTheDiffLeavesTheTrackerOut) {
    const Analysis& a = *analysis_;
    constexpr std::string_view USERS = "/admin-api/system/users";
    // The id is read from the recording, so this test, unlike the two above, doesn't rely on a
    // fixed number.
    const std::string user = fmt::format("{}/{}", USERS, spa_->recording.created_id);
    const std::vector<std::string> links = a.links();
    // Searches for the three links instead of comparing the full list, so other links may exist
    // beside them. The id is path[3], after admin-api, system and users, and its source is plain
    // `data` because the create's envelope holds the id directly.
    for (const char* method : {"GET", "PUT", "DELETE"}) {
        EXPECT_NE(std::find(links.begin(), links.end(), fmt::format("{} {} path[3] <- POST {} data", method, user, USERS)),
                  links.end())
            << method << "\n" << json_text::dumps_line(Json(links));
    }
    const std::int64_t create = a.id_of("POST", USERS);
    const std::string template_path = "/admin-api/system/users/{user_id}";
    // Envelope answers keep the envelope's data types and the business-code expectation.
    const std::string happy = "HTTP 200 且响应业务码等于配置的成功值；响应体结构匹配录制基线。";
    const std::string deleted_user = R"({"user_id":"__FROM_DEPENDENCY__"})";
    // The create is typed Long because the type describes the envelope's payload, here the bare
    // id, not the envelope. The returned paths aren't needed: the suite below uses
    // `template_path`, which these rows compare with the documents.
    check_documents(a, create, "users",
                    {
                        {"POST", std::string(USERS), std::string(USERS), false, "Long", happy},
                        {"GET", user, template_path, true, "Object", happy, deleted_user},
                        {"PUT", user, template_path, true, "Boolean", happy, deleted_user},
                        {"DELETE", user, template_path, true, "Boolean", happy, deleted_user},
                    });

    TempDir project;
    // The base URL is the API's origin, not the front end's. The contract must be the
    // business-code one, since these answers report success in `code`.
    const fs::path root = bare_project(project, spa_->app.api_origin(), a.db_path(), BUSINESS_CODE_CONTRACT);
    // The order matters: the tenant header is set first, the CSRF token is fetched next and sent
    // with the login, and the bearer token from that login then covers the create and the read.
    // The create's `data` is itself the id that fills {user_id}.
    project.write("api_tests/test_users.py", fmt::format(R"(USERS = "{}"
USER = "{}"
TENANT = {{"tenant-id": "{}"}}


def test_user_lifecycle(http_session):
    http_session.headers.update(TENANT)
    csrf = http_session.get("/admin-api/system/auth/csrf-token").json()["data"]["csrfToken"]
    login = http_session.post("/admin-api/system/auth/login", json={{"username": "{}", "password": "{}"}},
                              headers={{"X-CSRF-Token": csrf}})
    assert login.json()["code"] == 0, login.text
    http_session.headers["Authorization"] = "Bearer " + login.json()["data"]["accessToken"]
    created = http_session.post(USERS, json={{"username": "wangwu", "nickname": "Wang Wu"}})
    assert created.status_code == 200 and created.json()["code"] == 0, created.text
    user = USER.format(user_id=created.json()["data"])
    assert http_session.get(user).json()["data"]["username"] == "wangwu"
)",
                                                         USERS, template_path, SpaAdminApp::tenant_id,
                                                         spa_->app.username(), spa_->app.password()));
    run_suite(root, "1 passed");

    const Json report = a.diff(root / "api_tests" / "env.yaml");
    // Cuts the scheme off the origin, because the report lists other hosts without it.
    const std::string tracker = spa_->app.tracker_origin().substr(std::string_view("http://").size());
    const std::string front = spa_->app.front_origin().substr(std::string_view("http://").size());
    const Json& other_hosts = report["left_out"]["other_hosts"];
    // Membership is enough here, so further hosts in the list don't fail the test.
    EXPECT_NE(std::find(other_hosts.begin(), other_hosts.end(), tracker), other_hosts.end()) << report.dump(2);
    EXPECT_NE(std::find(other_hosts.begin(), other_hosts.end(), front), other_hosts.end()) << report.dump(2);
    // Calls left out by host must not come back as endpoints the run failed to make, so neither
    // the beacon path nor the config path may appear.
    for (const std::string& missing : missing_in_run(report)) {
        EXPECT_EQ(missing.find("/v1/events"), std::string::npos) << missing;
        EXPECT_EQ(missing.find("/config.json"), std::string::npos) << missing;
    }
    // The suite sends the tenant, CSRF and bearer headers itself; this checks that no listed call
    // is reported as lacking a request header. Other kinds of difference are allowed.
    for (const Json& endpoint : report["endpoints_with_issues"]) {
        for (const Json& call : endpoint["calls"]) {
            for (const Json& issue : call["issues"]) {
                EXPECT_NE(issue["kind"], "missing_request_headers") << report.dump(2);
            }
        }
    }
}

}  // namespace
}  // namespace vexlorin::testing
