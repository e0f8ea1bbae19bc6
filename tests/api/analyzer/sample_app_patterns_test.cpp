// The analysis of browser recordings of the sample apps that show what real apps do with ids,
// sessions and noise: 16-hex-character, UUID and name ids (hex_ids), `{"data": ...}` answers behind
// a cookie session (data_items), a trash by method override and constant-field polling
// (trash_override). One row per app says what its recording must give; each check reads the rows.
// Every app is recorded once per test binary run.
#include "core/files.hpp"
#include "core/json_text.hpp"
#include "core/pyvalue.hpp"
#include "support/sample_analysis.hpp"
#include "support/sample_apps.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace vexlorin::testing {
namespace {

enum class PatternApp { hex_ids, data_items, trash_override };

// One recording of an app, whatever its type.
struct Recorded {
    std::shared_ptr<void> owner;  // the RecordedApp: the folder, the running app, its calls
    std::unique_ptr<Analysis> analysis;
    Json driven;  // what the drive printed: the ids it saw
    std::string origin;
    // Records the same drive again into the same database; the new session's id.
    std::function<std::int64_t(const std::string&)> record_again;
};

template <typename App>
Recorded hold(std::unique_ptr<RecordedApp<App>> recorded) {
    Recorded out;
    out.analysis = std::make_unique<Analysis>(recorded->recording.db_path, recorded->recording.session_id,
                                              recorded->calls);
    out.driven = recorded->recording.driven;
    out.origin = recorded->app.origin();
    const RecordedApp<App>* app = recorded.get();
    out.record_again = [app](const std::string& name) { return record_signed_in_again(*app, name); };
    out.owner = std::shared_ptr<RecordedApp<App>>(std::move(recorded));
    return out;
}

const Recorded& recorded(PatternApp app) {
    static std::map<PatternApp, Recorded> cache;
    auto found = cache.find(app);
    if (found != cache.end()) return found->second;
    switch (app) {
        case PatternApp::hex_ids: return cache.emplace(app, hold(record_hex_ids())).first->second;
        case PatternApp::data_items: return cache.emplace(app, hold(record_data_items())).first->second;
        case PatternApp::trash_override: return cache.emplace(app, hold(record_trash_override())).first->second;
    }
    throw std::logic_error("unknown sample app");
}

// `text` with each "{key}" replaced by the drive's value of `key` ("{flowId}" -> "4f1c...").
std::string expand(std::string text, const Json& driven) {
    for (const auto& [key, value] : driven.items()) {
        const std::string mark = "{" + key + "}";
        const std::string shown = value.is_string() ? value.get<std::string>() : pyvalue::str(value);
        for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + shown.size())) {
            text.replace(at, mark.size(), shown);
        }
    }
    return text;
}

// What one app's recording must give. Paths may name the drive's values as "{key}".
struct PatternRow {
    std::string name;
    PatternApp app;
    // "METHOD path status" of each recorded call to the app, in order (the page, its script and
    // the browser's own calls left out).
    std::vector<std::string> calls;

    // A create (or a rename) and every later use of what it answered: each links to it at 1.0.
    struct Uses {
        std::string source;  // "METHOD path"
        std::size_t nth = 0; // which of the calls with that method and path
        std::vector<std::string> uses;  // "METHOD path field", in recording order
    };
    std::vector<Uses> creates{};
    // Every other link ("METHOD path field <- METHOD path field"): none is a coincidence.
    std::vector<std::string> other_links{};
    // Values that no link carries: constants many calls share, a retried login's user name.
    std::vector<std::string> never_linked{};
    // "METHOD path" of the calls whose recorded id names a record the recording deleted: their
    // documents take it from the create (their happy case sends __FROM_DEPENDENCY__).
    std::vector<std::string> deleted_records{};
    // "METHOD path" of a recorded call -> the path template of its document.
    std::map<std::string, std::string> templates{};
    // "METHOD path #n" of a recorded call -> the method its document is filed under.
    std::map<std::string, std::string> filed_as{};
    // A body field that a dependency fills from an answer, whatever its name says: "METHOD path",
    // the field, and the example its document's body_schema must show.
    struct BoundExample {
        std::string call;
        std::string field;
        std::string example;
    };
    std::vector<BoundExample> bound_examples{};
    // The first words of the invalid-credential case of an authenticated read: a Bearer token's
    // or a session cookie's.
    std::string invalid_credential{};
    // "METHOD path" of calls answered before the login without a credential: public, their
    // documents have no unauthenticated or invalid-credential case.
    std::vector<std::string> public_calls{};
    // "METHOD path" -> whether its document has the "delete, then call" case: only a call that
    // names the record the DELETE's path does.
    std::map<std::string, bool> post_delete{};
    // Texts the login report (`analyze login --explain`) must and must not hold.
    std::vector<std::string> explain_holds{};
    std::vector<std::string> explain_lacks{};
};

const std::vector<PatternRow>& pattern_rows() {
    static const std::vector<PatternRow> rows = {
        {
            .name = "hex_ids",
            .app = PatternApp::hex_ids,
            .calls = {
                "POST /auth/token 400",
                "POST /auth/token 200",
                "GET /flows 200",
                "POST /flow 200",
                "GET /flow/{flowId} 200",
                "PUT /flow/{flowId} 200",
                "POST /runs 201",
                "GET /runs/{runId} 200",
                "POST /logs/search 200",
                "DELETE /runs/{runId} 204",
                "DELETE /flow/{flowId} 204",
                "POST /files 201",
                "GET /files/Untitled.txt 200",
                "PATCH /files/Untitled.txt 200",
                "GET /files/notes.txt 200",
                "DELETE /files/notes.txt 204",
                "POST /files 201",
                "GET /files/Untitled%20Folder 200",
                "DELETE /files/Untitled%20Folder 204",
                "POST /tags 200",
                "GET /tags/{tagId} 200",
                "GET /flows 200",
                "DELETE /tags/{tagId} 204",
                "PUT /notes 201",
                "GET /notes/{noteId} 200",
                "PATCH /notes/{noteId} 200",
                "DELETE /notes/{noteId} 204",
            },
            .creates = {
                {"POST /flow", 0, {"GET /flow/{flowId} path[1]", "PUT /flow/{flowId} id", "PUT /flow/{flowId} path[1]",
                                   "POST /runs flow", "DELETE /flow/{flowId} path[1]"}},
                {"POST /runs", 0, {"GET /runs/{runId} path[1]", "POST /logs/search session_id",
                                   "DELETE /runs/{runId} path[1]"}},
                {"POST /files", 0, {"GET /files/Untitled.txt path[1]", "PATCH /files/Untitled.txt path[1]"}},
                {"PATCH /files/Untitled.txt", 0, {"GET /files/notes.txt path[1]", "DELETE /files/notes.txt path[1]"}},
                {"POST /files", 1, {"GET /files/Untitled%20Folder path[1]", "DELETE /files/Untitled%20Folder path[1]"}},
                // Creates answering the bare id: a JSON string, a text/plain line.
                {"POST /tags", 0, {"GET /tags/{tagId} path[1]", "GET /flows tag", "DELETE /tags/{tagId} path[1]"}},
                {"PUT /notes", 0, {"GET /notes/{noteId} path[1]", "PATCH /notes/{noteId} path[1]",
                                   "DELETE /notes/{noteId} path[1]"}},
            },
            .never_linked = {"password", "editor", "editor-page"},
            .deleted_records = {"GET /flow/{flowId}", "PUT /flow/{flowId}", "DELETE /flow/{flowId}", "GET /runs/{runId}",
                                "DELETE /runs/{runId}", "POST /logs/search", "GET /files/Untitled.txt", "PATCH /files/Untitled.txt",
                                "GET /files/notes.txt", "DELETE /files/notes.txt",
                                "GET /files/Untitled%20Folder", "DELETE /files/Untitled%20Folder",
                                "GET /tags/{tagId}", "DELETE /tags/{tagId}", "GET /notes/{noteId}",
                                "PATCH /notes/{noteId}", "DELETE /notes/{noteId}"},
            // A file's path is its id: the names a create or a rename answered are parameters.
            .templates = {{"GET /files/Untitled.txt", "/files/{file_id}"},
                          {"PATCH /files/Untitled.txt", "/files/{file_id}"},
                          {"DELETE /files/notes.txt", "/files/{file_id}"},
                          {"GET /files/Untitled%20Folder", "/files/{file_id}"},
                          {"PUT /flow/{flowId}", "/flow/{flow_id}"},
                          {"GET /runs/{runId}", "/runs/{run_id}"},
                          {"GET /tags/{tagId}", "/tags/{tag_id}"},
                          {"PATCH /notes/{noteId}", "/notes/{note_id}"}},
            .filed_as = {{"PUT /flow/{flowId} #0", "PUT"}},
            // The run's id sent as `session_id` is data: the body_schema shows it as recorded.
            .bound_examples = {{"POST /logs/search", "session_id", "{runId}"}},
            .invalid_credential = "使用无效或过期的 token",
            .public_calls = {"GET /"},
            .post_delete = {{"GET /flow/{flowId}", true}, {"GET /flows", false}},
            // A password grant answering a Bearer token is no cookie login.
            .explain_holds = {"form-urlencoded login detected; modelled as multi_step (token auth)."},
            .explain_lacks = {"cookie auth"},
        },
        {
            .name = "data_items",
            .app = PatternApp::data_items,
            .calls = {
                "POST /auth/login 401",
                "POST /auth/login 200",
                "GET /users/me 200",
                "POST /auth/refresh 200",
                "GET /items/articles 200",
                "POST /items/articles 200",
                "GET /items/articles/{articleId} 200",
                "PATCH /items/articles/{articleId} 200",
                "DELETE /items/articles/{articleId} 204",
                "GET /items/articles 200",
                "POST /items/tags 200",
                "GET /items/tags/{tagId} 200",
                "PATCH /items/tags/{tagId} 200",
                "DELETE /items/tags/{tagId} 204",
                "GET /items/tags 200",
            },
            .creates = {
                {"POST /items/articles", 0, {"GET /items/articles/{articleId} path[2]",
                                             "PATCH /items/articles/{articleId} path[2]",
                                             "DELETE /items/articles/{articleId} path[2]"}},
                {"POST /items/tags", 0, {"GET /items/tags/{tagId} path[2]", "PATCH /items/tags/{tagId} path[2]",
                                         "DELETE /items/tags/{tagId} path[2]"}},
            },
            // The language tag and the installation id go unchanged to every items call.
            .never_linked = {"session", "draft", "published", "admin@example.test", "filter_count", "es-419",
                             "inst-4c7e91d2a0b5"},
            .deleted_records = {"GET /items/articles/{articleId}", "PATCH /items/articles/{articleId}",
                                "DELETE /items/articles/{articleId}", "GET /items/tags/{tagId}",
                                "PATCH /items/tags/{tagId}", "DELETE /items/tags/{tagId}"},
            .filed_as = {{"PATCH /items/articles/{articleId} #0", "PATCH"}},
            .invalid_credential = "使用无效或过期的会话 Cookie",
            .public_calls = {"GET /"},
            // The lists name no record: DELETE /items/articles/{article_id} has nothing to fill.
            .post_delete = {{"GET /items/articles", false}, {"GET /items/tags", false},
                            {"GET /items/articles/{articleId}", true}, {"PATCH /items/tags/{tagId}", true}},
        },
        {
            .name = "trash_override",
            .app = PatternApp::trash_override,
            .calls = {
                "POST /login 403",
                "POST /login 200",
                "GET /api/posts 200",
                "GET /api/heartbeat 200",
                "POST /api/categories 201",
                "GET /api/categories/{categoryId} 200",
                "GET /api/heartbeat 200",
                "POST /api/categories/{categoryId} 200",
                "GET /api/heartbeat 200",
                "POST /api/posts 201",
                "GET /api/posts/{postId} 200",
                "GET /api/heartbeat 200",
                "POST /api/posts/{postId} 200",
                "GET /api/heartbeat 200",
                "POST /api/posts/{postId} 200",
                "GET /api/posts 200",
                "GET /api/heartbeat 200",
                "DELETE /api/categories/{categoryId} 200",
                "GET /api/heartbeat 200",
            },
            .creates = {
                {"POST /api/categories", 0, {"GET /api/categories/{categoryId} path[2]",
                                             "POST /api/categories/{categoryId} path[2]", "POST /api/posts categories[0]",
                                             "DELETE /api/categories/{categoryId} path[2]"}},
                {"POST /api/posts", 0, {"GET /api/posts/{postId} path[2]", "POST /api/posts/{postId} path[2]",
                                        "POST /api/posts/{postId} path[2]"}},
            },
            .never_linked = {"15", "active", "publish", "edit", "true", "author"},
            .deleted_records = {"GET /api/categories/{categoryId}", "POST /api/categories/{categoryId}",
                                "DELETE /api/categories/{categoryId}"},
            // The editor updates with a plain POST and trashes with X-HTTP-Method-Override: DELETE.
            .filed_as = {{"POST /api/posts/{postId} #0", "POST"}, {"POST /api/posts/{postId} #1", "DELETE"}},
            .invalid_credential = "使用无效或过期的会话 Cookie",
            .public_calls = {"GET /"},
            // The trash (POST with the override header) is the posts' DELETE.
            .post_delete = {{"GET /api/categories/{categoryId}", true}, {"GET /api/posts/{postId}", true},
                            {"GET /api/posts", false}},
            // A cookie login form: the note says so as before.
            .explain_holds = {"form-urlencoded login detected; modelled as multi_step (cookie auth)."},
        },
    };
    return rows;
}

// ---- the checks: each reads its part of a row; add a check and its row fields together ----

void check_recorded_calls(const PatternRow& row, const Recorded& rec) {
    std::vector<std::string> expected;
    for (const std::string& call : row.calls) expected.push_back(expand(call, rec.driven));
    std::vector<std::string> seen;
    for (const db::ApiCallRow& call : rec.analysis->calls()) {
        if (call.path == "/" || call.path == "/app.js" || call.path == "/favicon.ico") continue;
        seen.push_back(fmt::format("{} {} {}", call.method, call.path, call.status_code));
    }
    EXPECT_EQ(seen, expected) << json_text::dumps_line(Json(seen));
}

// The id of the `nth` call "METHOD path" (`call`, expanded).
std::int64_t call_id(const Recorded& rec, const std::string& call, std::size_t nth = 0) {
    const std::string text = expand(call, rec.driven);
    const std::size_t blank = text.find(' ');
    return rec.analysis->id_of(text.substr(0, blank), text.substr(blank + 1), nth);
}

void check_links(const PatternRow& row, const Recorded& rec) {
    const std::vector<LinkFacts> links = rec.analysis->link_facts();
    std::vector<std::string> expected_other;
    for (const std::string& link : row.other_links) expected_other.push_back(expand(link, rec.driven));
    std::vector<std::string> other;
    std::map<std::int64_t, std::vector<std::string>> by_source;
    for (const LinkFacts& link : links) {
        by_source[link.source_call_id].push_back(fmt::format("{} {}", link.target, link.target_field));
        for (const std::string& value : row.never_linked) {
            EXPECT_NE(pyvalue::str(link.matched_value), value) << link.target << " " << link.target_field;
        }
    }
    std::set<std::int64_t> sources;
    for (const PatternRow::Uses& create : row.creates) {
        SCOPED_TRACE(create.source);
        const std::int64_t source = call_id(rec, create.source, create.nth);
        ASSERT_GT(source, 0);
        sources.insert(source);
        std::vector<std::string> expected;
        for (const std::string& use : create.uses) expected.push_back(expand(use, rec.driven));
        EXPECT_EQ(by_source[source], expected);
        for (const LinkFacts& link : links) {
            if (link.source_call_id != source) continue;
            EXPECT_EQ(link.confidence, 1.0) << link.target;
        }
    }
    for (const LinkFacts& link : links) {
        if (sources.count(link.source_call_id) != 0) continue;
        other.push_back(fmt::format("{} {} <- {} {}", link.target, link.target_field, link.source, link.source_field));
    }
    EXPECT_EQ(other, expected_other);
}

void check_deleted_records(const PatternRow& row, const Recorded& rec) {
    rec.analysis->link_facts();  // stores the links the documents read
    for (const std::string& call : row.deleted_records) {
        SCOPED_TRACE(call);
        const std::int64_t id = call_id(rec, call);
        ASSERT_GT(id, 0);
        const Json document = rec.analysis->document(id);
        ASSERT_TRUE(document.is_object());
        std::string happy;
        for (const Json& blueprint : document["test_cases"]) {
            if (blueprint["case_category"] == "happy") happy = blueprint["test_data"].dump();
        }
        EXPECT_NE(happy.find("__FROM_DEPENDENCY__"), std::string::npos) << happy;
    }
    for (const PatternRow::BoundExample& bound : row.bound_examples) {
        SCOPED_TRACE(bound.call);
        const std::int64_t id = call_id(rec, bound.call);
        ASSERT_GT(id, 0);
        const Json document = rec.analysis->document(id);
        const std::string value = expand(bound.example, rec.driven);
        EXPECT_EQ(document["apis"][0]["body_schema"][bound.field]["example"], value);
        // An id a create made is data: the dependency and the links printed show it whole.
        const Json& dependencies = document["apis"][0]["dependencies"];
        ASSERT_FALSE(dependencies.empty()) << document["apis"][0].dump(2);
        EXPECT_NE(dependencies[0]["description"].get<std::string>().find("value=" + value + ","), std::string::npos)
            << dependencies[0].dump(2);
        const CommandResult printed = rec.analysis->vxl({"deps", "-s", rec.analysis->session()});
        ASSERT_EQ(printed.exit_code, 0) << printed.err;
        EXPECT_NE(printed.out.find(fmt::format(":{} = {}\n", bound.field, value)), std::string::npos) << printed.out;
    }
    for (const auto& [call, path_template] : row.templates) {
        SCOPED_TRACE(call);
        const std::int64_t id = call_id(rec, call);
        ASSERT_GT(id, 0);
        EXPECT_EQ(rec.analysis->document(id)["apis"][0]["path"], path_template);
    }
}

// The app's recorded calls, the page, its script and the browser's own calls left out.
std::vector<const db::ApiCallRow*> app_calls(const Recorded& rec) {
    std::vector<const db::ApiCallRow*> out;
    for (const db::ApiCallRow& call : rec.analysis->calls()) {
        if (call.path != "/" && call.path != "/app.js" && call.path != "/favicon.ico") out.push_back(&call);
    }
    return out;
}

// File name -> "METHOD path" of the documents that converting `calls` in this order writes.
std::map<std::string, std::string> convert_all(const Recorded& rec, const std::vector<const db::ApiCallRow*>& calls,
                                               const TempDir& dir) {
    for (const db::ApiCallRow* call : calls) {
        const CommandResult result = rec.analysis->vxl(
            {"convert", "-s", rec.analysis->session(), "--call-id", std::to_string(call->id), "--output-dir",
             dir.path().string()});
        EXPECT_EQ(result.exit_code, 0) << call->method << " " << call->path << ": " << result.err;
    }
    std::map<std::string, std::string> documents;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        if (entry.path().extension() != ".json") continue;
        const Json doc = json_text::loads(files::read_text_file(entry.path()));
        if (!doc.contains("apis")) continue;  // a sidecar
        documents[entry.path().filename().string()] =
            doc["apis"][0]["method"].get<std::string>() + " " + doc["apis"][0]["path"].get<std::string>();
    }
    return documents;
}

// Converting every call gives the same document names in any order, one per API; no document
// holds a cache-buster; each case says whether its expectation was recorded or assumed.
void check_documents(const PatternRow& row, const Recorded& rec) {
    std::vector<const db::ApiCallRow*> calls = app_calls(rec);
    TempDir forward_dir, backward_dir;
    const auto forward = convert_all(rec, calls, forward_dir);
    std::reverse(calls.begin(), calls.end());
    EXPECT_EQ(convert_all(rec, calls, backward_dir), forward);
    std::set<std::string> apis;
    for (const auto& [name, api] : forward) {
        EXPECT_TRUE(apis.insert(api).second) << api << " has two documents";
        EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_"),
                  name.size() - 5)
            << name << " is no Python module name";
        const Json doc = json_text::loads(files::read_text_file(forward_dir.path() / name));
        for (const Json& param : doc["apis"][0]["params"]["query"]) EXPECT_NE(param["name"], "_") << name;
        bool has_assumed = false;
        for (const Json& blueprint : doc["test_cases"]) {
            EXPECT_FALSE(blueprint["test_data"]["params"].contains("_")) << name << " " << blueprint["testpoint"];
            const Json& basis = blueprint["expectation_basis"];
            EXPECT_TRUE(basis == "recorded" || basis == "assumed") << name;
            has_assumed = has_assumed || basis == "assumed";
        }
        EXPECT_TRUE(has_assumed) << name;
    }
    for (const auto& [call, method] : row.filed_as) {
        const std::string shown = expand(call, rec.driven);
        const std::size_t space = shown.find(' '), hash = shown.find(" #");
        const std::int64_t id = rec.analysis->id_of(shown.substr(0, space), shown.substr(space + 1, hash - space - 1),
                                                    std::stoul(shown.substr(hash + 2)));
        ASSERT_GE(id, 0) << shown;
        const Json doc = rec.analysis->document(id);
        EXPECT_EQ(doc["apis"][0]["method"], method) << shown;
        if (method != "DELETE") {
            const Json& happy = doc["test_cases"][0];
            EXPECT_EQ(happy["expectation_basis"], "recorded") << shown;
            bool found = false;
            for (const Json& blueprint : doc["test_cases"]) {
                found = found || blueprint["testpoint"].get<std::string>().starts_with(row.invalid_credential);
            }
            EXPECT_TRUE(found) << shown << ": no case starting " << row.invalid_credential;
        }
    }
}

// Which kinds of case the document of the first call "METHOD path" (expanded) has, by the
// start of their testpoints.
bool has_case_starting(const Recorded& rec, const std::string& call, std::string_view start) {
    const std::int64_t id = call_id(rec, call);
    EXPECT_GT(id, 0) << call;
    if (id <= 0) return false;
    const Json document = rec.analysis->document(id);
    for (const Json& blueprint : document["test_cases"]) {
        if (blueprint["testpoint"].get<std::string>().starts_with(start)) return true;
    }
    return false;
}

// Cases expect refusal only where the recording shows a credential, and delete a record first
// only where the call names it.
void check_case_assumptions(const PatternRow& row, const Recorded& rec) {
    rec.analysis->link_facts();
    for (const std::string& call : row.public_calls) {
        SCOPED_TRACE(call);
        EXPECT_FALSE(has_case_starting(rec, call, "不携带已认证会话"));
        EXPECT_FALSE(has_case_starting(rec, call, "使用无效或过期的"));
    }
    for (const auto& [call, expected] : row.post_delete) {
        SCOPED_TRACE(call);
        EXPECT_EQ(has_case_starting(rec, call, "先调用 `DELETE "), expected);
    }
}

// The login report says what the chain is and shows a written placeholder whole.
void check_login_report(const PatternRow& row, const Recorded& rec) {
    const CommandResult result = rec.analysis->vxl({"login", "-s", rec.analysis->session(), "--explain", "--json"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    for (const std::string& text : row.explain_holds) EXPECT_NE(result.err.find(text), std::string::npos) << result.err;
    for (const std::string& text : row.explain_lacks) EXPECT_EQ(result.err.find(text), std::string::npos) << result.err;
    for (const char* masked : {"__TO***", "__IN***", "__FR***", "{acc***"}) {
        EXPECT_EQ((result.err + result.out).find(masked), std::string::npos) << result.err << result.out;
    }
    const Json chain = json_text::loads(result.out);
    for (const auto& [name, value] : chain["common_headers"].items()) {
        if (value == "__TODO_DYNAMIC__") {
            EXPECT_NE(result.err.find(fmt::format("  - {}: __TODO_DYNAMIC__\n", name)), std::string::npos) << result.err;
        }
    }
}

// A second recording of the same flow diffs with no finding against the first: the same calls
// in the same order and outcome, whatever ids, nonces, dates and cache answers changed.
void check_rerecording_diffs_quietly(const PatternRow& row, const Recorded& rec) {
    rec.analysis->expect_quiet_diff(rec.record_again(row.name + "-again"));
}

using Check = std::function<void(const PatternRow&, const Recorded&)>;
const std::vector<std::pair<std::string, Check>>& checks() {
    static const std::vector<std::pair<std::string, Check>> all = {
        {"recorded calls", check_recorded_calls},
        {"links", check_links},
        {"deleted records", check_deleted_records},
        {"a second recording diffs quietly", check_rerecording_diffs_quietly},
        {"documents", check_documents},
        {"case assumptions", check_case_assumptions},
        {"login report", check_login_report},
    };
    return all;
}

// Names the row in test listings instead of its bytes.
void PrintTo(const PatternRow& row, std::ostream* out) { *out << row.name; }

class SampleAppPatterns : public ::testing::TestWithParam<PatternRow> {};

TEST_P(SampleAppPatterns, AnalysisGivesWhatTheRowSays) {
    const PatternRow& row = GetParam();
    const Recorded& rec = recorded(row.app);
    for (const auto& [name, check] : checks()) {
        SCOPED_TRACE(name);
        check(row, rec);
    }
}

INSTANTIATE_TEST_SUITE_P(Apps, SampleAppPatterns, ::testing::ValuesIn(pattern_rows()),
                         [](const ::testing::TestParamInfo<PatternRow>& row) { return row.param.name; });

}  // namespace
}  // namespace vexlorin::testing
