// The analysis of a browser recording of examples/file_sessions: a password-only login form with an
// `_xsrf` cookie, editing sessions as a business resource under /api/sessions (UUID ids, 403
// without the session cookie) and files whose path is their id. The sessions path must not make
// the resource login-like, the file names must be path parameters filled by their create, and the
// session's id is test data, not a secret.
#include "core/files.hpp"
#include "core/json_text.hpp"
#include "core/pyvalue.hpp"
#include "support/sample_analysis.hpp"
#include "support/sample_apps.hpp"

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

struct Recorded {
    std::unique_ptr<RecordedApp<FileSessionsApp>> app;
    std::unique_ptr<Analysis> analysis;
    std::string session_id;         // the UUID of the file's editing session, closed later
    std::string readme_session_id;  // the UUID of README.md's session, left open
};

// One recording per test binary run.
const Recorded& recorded() {
    static const Recorded rec = [] {
        Recorded out;
        out.app = record_file_sessions();
        out.analysis = std::make_unique<Analysis>(out.app->recording.db_path, out.app->recording.session_id,
                                                  out.app->calls);
        out.session_id = out.app->recording.driven["sessionId"].get<std::string>();
        out.readme_session_id = out.app->recording.driven["readmeSessionId"].get<std::string>();
        return out;
    }();
    return rec;
}

// `text` with "{sid}" and "{readme_sid}" as the recorded sessions' UUIDs.
std::string expand(std::string text, const Recorded& rec) {
    for (const auto& [mark, value] : {std::pair<std::string, std::string>{"{sid}", rec.session_id},
                                      {"{readme_sid}", rec.readme_session_id}}) {
        for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
            text.replace(at, mark.size(), value);
        }
    }
    return text;
}

// The calls the page's API made, the pages and the script left out.
std::vector<const db::ApiCallRow*> api_calls(const Recorded& rec) {
    std::vector<const db::ApiCallRow*> out;
    for (const db::ApiCallRow& call : rec.analysis->calls()) {
        if (call.path.starts_with("/api/")) out.push_back(&call);
    }
    return out;
}

std::int64_t call_id(const Recorded& rec, const std::string& call) {
    const std::string text = expand(call, rec);
    const std::size_t blank = text.find(' ');
    return rec.analysis->id_of(text.substr(0, blank), text.substr(blank + 1));
}

const std::vector<std::string> SESSION_APIS = {"POST /api/sessions", "GET /api/sessions/{sid}",
                                               "PATCH /api/sessions/{sid}", "DELETE /api/sessions/{sid}"};

TEST(SampleAppSessions, RecordsTheFlowWithItsLoginForm) {
    const Recorded& rec = recorded();
    std::vector<std::string> seen;
    for (const db::ApiCallRow& call : rec.analysis->calls()) {
        if (call.path == "/" || call.path == "/app.js" || call.path == "/favicon.ico") continue;
        seen.push_back(fmt::format("{} {} {}", call.method, call.path, call.status_code));
    }
    const std::vector<std::string> expected = {
        "GET /login 200",
        "POST /login 200",
        "POST /login 302",
        "GET /api/contents 200",
        "POST /api/contents 201",
        "GET /api/contents/Untitled.txt 200",
        "POST /api/sessions 201",
        expand("GET /api/sessions/{sid} 200", rec),
        "PATCH /api/contents/Untitled.txt 200",
        expand("PATCH /api/sessions/{sid} 200", rec),
        "GET /api/contents/notes.txt 200",
        expand("DELETE /api/sessions/{sid} 204", rec),
        "DELETE /api/contents/notes.txt 204",
        "GET /api/contents 200",
        "POST /api/sessions 201",
        expand("GET /api/sessions/{readme_sid} 200", rec),
    };
    EXPECT_EQ(seen, expected) << json_text::dumps_line(Json(seen));

    // The login page's hidden _xsrf is the value the login posts: record show masks it there.
    const db::ApiCallRow& page = rec.analysis->calls().front();
    ASSERT_EQ(page.path, "/login");
    std::string xsrf;
    for (const db::ApiCallRow& call : rec.analysis->calls()) {
        if (call.method == "POST" && call.path == "/login" && call.request_body.is_object()) {
            xsrf = call.request_body.value("_xsrf", "");
        }
    }
    ASSERT_GE(xsrf.size(), 16U);
    ASSERT_NE(page.response_body_text.value_or("").find(xsrf), std::string::npos);
    const CommandResult shown = run_command({vxl_binary(), "api", "record", "show", "--call-id", std::to_string(page.id),
                                             "--db", rec.app->recording.db_path.string()},
                                            fs::current_path());
    ASSERT_EQ(shown.exit_code, 0) << shown.err;
    EXPECT_EQ(shown.out.find(xsrf), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("name=\"_xsrf\""), std::string::npos) << shown.out;
}

// A create, a rename and each editing session link at 1.0 into every later use of what they
// answered; the file a session opens from the folder's listing comes from the latest listing.
TEST(SampleAppSessions, NamesAndSessionIdsLinkToTheirCreate) {
    const Recorded& rec = recorded();
    // "METHOD path #n" of each call: the n-th call of that method and path.
    std::map<std::int64_t, std::string> named;
    std::map<std::string, int> seen;
    for (const db::ApiCallRow& call : rec.analysis->calls()) {
        const std::string name = call.method + " " + call.path;
        named[call.id] = fmt::format("{} #{}", name, seen[name]++);
    }
    std::map<std::string, std::vector<std::string>> by_source;
    for (const LinkFacts& link : rec.analysis->link_facts()) {
        // What a create or a rename answered links at 1.0; a listing's value by the ladder.
        const bool is_listing = named.at(link.source_call_id).starts_with("GET ");
        by_source[named.at(link.source_call_id) + " " + link.source_field].push_back(
            fmt::format("{} {} {}", named.at(link.target_call_id), link.target_field,
                        is_listing ? std::string("(listed)") : pyvalue::str(link.confidence)));
    }
    const std::map<std::string, std::vector<std::string>> expected = {
        {"POST /api/contents #0 path",
         {"GET /api/contents/Untitled.txt #0 path[2] 1.0", "POST /api/sessions #0 path 1.0",
          "POST /api/sessions #0 name 1.0", "PATCH /api/contents/Untitled.txt #0 path[2] 1.0"}},
        {"POST /api/sessions #0 id",
         {expand("GET /api/sessions/{sid} #0 path[2] 1.0", rec), expand("PATCH /api/sessions/{sid} #0 path[2] 1.0", rec),
          expand("DELETE /api/sessions/{sid} #0 path[2] 1.0", rec)}},
        {"PATCH /api/contents/Untitled.txt #0 path",
         {expand("PATCH /api/sessions/{sid} #0 path 1.0", rec), expand("PATCH /api/sessions/{sid} #0 name 1.0", rec),
          "GET /api/contents/notes.txt #0 path[2] 1.0", "DELETE /api/contents/notes.txt #0 path[2] 1.0"}},
        {"GET /api/contents #1 content[0].name", {"POST /api/sessions #1 path (listed)", "POST /api/sessions #1 name (listed)"}},
        {"POST /api/sessions #1 id", {expand("GET /api/sessions/{readme_sid} #0 path[2] 1.0", rec)}},
    };
    EXPECT_EQ(by_source, expected) << json_text::dumps_pretty(Json(by_source));
}

// The document of `call` converted with the settings `env_yaml` ("" for none).
Json document_with(const Recorded& rec, const std::string& call, const std::string& env_yaml) {
    std::vector<std::string> args = {"convert", "-s", rec.analysis->session(), "--call-id",
                                     std::to_string(call_id(rec, call)), "--stdout"};
    if (!env_yaml.empty()) args.insert(args.end(), {"--env-yaml", env_yaml});
    const CommandResult result = rec.analysis->vxl(args);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return result.exit_code == 0 ? json_text::loads(result.out) : Json();
}

// The sessions APIs are business APIs, with or without the settings `analyze login` writes: each
// gets the case without a session and the case with a wrong session cookie. Names and session ids
// are path parameters; the session's UUID is data.
TEST(SampleAppSessions, SessionsAreABusinessResourceWithTheirOwnIds) {
    const Recorded& rec = recorded();
    rec.analysis->link_facts();  // stores the links the documents read
    TempDir settings;
    const std::string env_yaml = (settings.path() / "env.yaml").string();
    const CommandResult login = rec.analysis->vxl({"login", "-s", rec.analysis->session(), "--write-env", env_yaml});
    ASSERT_EQ(login.exit_code, 0) << login.err;
    ASSERT_NE(files::read_text_file(env_yaml).find("path: \"/login\""), std::string::npos);
    for (const std::string& api : SESSION_APIS) {
        for (const std::string& settings_file : {std::string(), env_yaml}) {
            SCOPED_TRACE(api + (settings_file.empty() ? "" : " with env.yaml"));
            const Json doc = document_with(rec, api, settings_file);
            ASSERT_TRUE(doc.is_object());
            std::set<std::string> testpoints;
            for (const Json& blueprint : doc["test_cases"]) testpoints.insert(blueprint["testpoint"].get<std::string>());
            EXPECT_TRUE(testpoints.contains("不携带已认证会话调用接口。")) << doc["test_cases"].dump(2);
            EXPECT_TRUE(std::any_of(testpoints.begin(), testpoints.end(), [](const std::string& testpoint) {
                return testpoint.starts_with("使用无效或过期的会话 Cookie");
            })) << doc["test_cases"].dump(2);
            // No case of a sessions API holds a masked value: the UUID is the record's id.
            EXPECT_EQ(doc["test_cases"].dump().find("***"), std::string::npos) << doc["test_cases"].dump(2);
            if (api != "POST /api/sessions") {
                EXPECT_EQ(doc["apis"][0]["path"], "/api/sessions/{session_id}");
            }
        }
    }
    // The session left open is sent as recorded.
    const Json open_session = rec.analysis->document(call_id(rec, "GET /api/sessions/{readme_sid}"));
    ASSERT_TRUE(open_session.is_object());
    EXPECT_EQ(open_session["test_cases"][0]["case_category"], "happy");
    EXPECT_EQ(open_session["test_cases"][0]["test_data"]["params"], Json({{"session_id", rec.readme_session_id}}));
    // A file's name is a path parameter whose value comes from the create or the rename that
    // answered it.
    const std::map<std::string, std::string> name_sources = {
        {"GET /api/contents/Untitled.txt", "POST /api/contents"},
        {"PATCH /api/contents/Untitled.txt", "POST /api/contents"},
        {"GET /api/contents/notes.txt", "PATCH /api/contents/Untitled.txt"},
        {"DELETE /api/contents/notes.txt", "PATCH /api/contents/Untitled.txt"},
    };
    for (const auto& [call, source] : name_sources) {
        SCOPED_TRACE(call);
        const Json doc = rec.analysis->document(call_id(rec, call));
        ASSERT_TRUE(doc.is_object());
        EXPECT_EQ(doc["apis"][0]["path"], "/api/contents/{content_id}");
        const Json& dependencies = doc["apis"][0]["dependencies"];
        ASSERT_FALSE(dependencies.empty()) << doc["apis"][0].dump(2);
        EXPECT_EQ(dependencies[0]["source_call_id"], call_id(rec, source)) << dependencies.dump(2);
        EXPECT_EQ(dependencies[0]["binding_field"], "content_id") << dependencies.dump(2);
        // The recording deleted the file: the happy case takes the name from the dependency.
        EXPECT_NE(doc["test_cases"][0]["test_data"].dump().find("__FROM_DEPENDENCY__"), std::string::npos)
            << doc["test_cases"][0].dump(2);
    }
}

// The blueprints written into case files the convert skill's way: `vxl api validate` finds a
// security case in every suite.
TEST(SampleAppSessions, ValidateFindsASecurityCaseInEverySuite) {
    const Recorded& rec = recorded();
    rec.analysis->link_facts();
    TempDir project;
    const fs::path documents = project.path() / ".brantiq";
    std::set<std::string> suites;
    for (const db::ApiCallRow* call : api_calls(rec)) {
        const CommandResult result = rec.analysis->vxl(
            {"convert", "-s", rec.analysis->session(), "--call-id", std::to_string(call->id), "--output-dir",
             documents.string()});
        ASSERT_EQ(result.exit_code, 0) << call->method << " " << call->path << ": " << result.err;
    }
    for (const auto& entry : fs::directory_iterator(documents)) {
        if (entry.path().extension() != ".json") continue;
        const Json doc = json_text::loads(files::read_text_file(entry.path()));
        if (!doc.contains("apis")) continue;
        Json cases = Json::array();
        for (const Json& blueprint : doc["test_cases"]) {
            const bool is_unauthenticated = blueprint["testpoint"] == "不携带已认证会话调用接口。";
            Json expected = Json::object();
            expected["status_code"] = blueprint["case_category"] == "happy" ? 200 : 403;
            cases.push_back({{"case_id", blueprint["id"]},
                             {"desc", blueprint["testpoint"]},
                             {"expectation_basis", blueprint["expectation_basis"]},
                             {"test_type", blueprint["test_type"]},
                             {"category", blueprint["case_category"]},
                             {"priority", blueprint["priority"]},
                             {"requires_auth", !is_unauthenticated},
                             {"params", blueprint["test_data"]["params"]},
                             {"body", blueprint["test_data"]["body"]},
                             {"expected", expected}});
        }
        const std::string module = doc["apis"][0]["module"].get<std::string>();
        const std::string stem = entry.path().stem().string();
        suites.insert(module + "/" + stem);
        // JSON is YAML: the case file is the list as JSON text.
        project.write(fmt::format("api_tests/{}/testdata/{}.yaml", module, stem), json_text::dumps_pretty(cases));
    }
    ASSERT_GE(suites.size(), 8u);
    const CommandResult result = run_command(
        {vxl_binary(), "api", "validate", "--project-dir", (project.path() / "api_tests").string(), "--json"},
        project.path());
    const Json report = json_text::loads(result.out);
    const Json& methodology = report["checks"]["case_methodology"];
    EXPECT_EQ(methodology["missing_security_cases"], Json::array()) << methodology.dump(2);
    EXPECT_GT(methodology["summary"]["total_cases"].get<std::size_t>(), 0u) << methodology.dump(2);
}

// Every API converted in recording order and in reverse gets the same file names; the login page
// and the login post meet on one action-word name and are told apart by their methods.
TEST(SampleAppSessions, DocumentNamesDoNotDependOnTheConvertOrder) {
    const Recorded& rec = recorded();
    rec.analysis->link_facts();
    std::vector<const db::ApiCallRow*> firsts;  // the first call of each method and path
    std::set<std::string> seen;
    for (const db::ApiCallRow& call : rec.analysis->calls()) {
        if (call.status_code != 101 && seen.insert(call.method + " " + call.path).second) firsts.push_back(&call);
    }
    auto convert_all = [&](bool reversed) {
        TempDir out;
        std::map<std::string, std::string> names;  // "METHOD template" -> file name
        for (std::size_t k = 0; k < firsts.size(); ++k) {
            const db::ApiCallRow* call = firsts[reversed ? firsts.size() - 1 - k : k];
            const CommandResult result = rec.analysis->vxl({"convert", "-s", rec.analysis->session(), "--call-id",
                                                            std::to_string(call->id), "--output-dir",
                                                            out.path().string()});
            EXPECT_EQ(result.exit_code, 0) << call->method << " " << call->path << ": " << result.err;
        }
        for (const auto& entry : fs::directory_iterator(out.path())) {
            if (entry.path().extension() != ".json") continue;
            const Json doc = json_text::loads(files::read_text_file(entry.path()));
            const Json& api = doc["apis"][0];
            const std::string key = api["method"].get<std::string>() + " " + api["path"].get<std::string>();
            EXPECT_TRUE(names.emplace(key, entry.path().filename().string()).second) << key;
        }
        return names;
    };
    const std::map<std::string, std::string> forward = convert_all(false);
    EXPECT_EQ(convert_all(true), forward);
    EXPECT_EQ(forward.at("GET /login"), "login_login_login_get.json");
    EXPECT_EQ(forward.at("POST /login"), "login_login_login_post.json");
    // Names that meet no other stay as they were.
    EXPECT_EQ(forward.at("POST /api/sessions"), "sessions_sessions_post.json");
    for (const auto& [api, name] : forward) EXPECT_EQ(name.find("_2.json"), std::string::npos) << api;
}

// A second recording of the same flow diffs with no finding: new UUIDs, _xsrf values and dates.
TEST(SampleAppSessions, ASecondRecordingDiffsQuietly) {
    const Recorded& rec = recorded();
    rec.analysis->expect_quiet_diff(record_signed_in_again(*rec.app, "file-sessions-again"));
}

}  // namespace
}  // namespace vexlorin::testing
