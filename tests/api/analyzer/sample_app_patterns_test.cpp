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
    // "METHOD path #n" of a recorded call -> the method its document is filed under.
    std::map<std::string, std::string> filed_as{};
    // The first words of the invalid-credential case of an authenticated read: a Bearer token's
    // or a session cookie's.
    std::string invalid_credential{};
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
            },
            .filed_as = {{"PUT /flow/{flowId} #0", "PUT"}},
            .invalid_credential = "使用无效或过期的 token",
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
            .filed_as = {{"PATCH /items/articles/{articleId} #0", "PATCH"}},
            .invalid_credential = "使用无效或过期的会话 Cookie",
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
            // The editor updates with a plain POST and trashes with X-HTTP-Method-Override: DELETE.
            .filed_as = {{"POST /api/posts/{postId} #0", "POST"}, {"POST /api/posts/{postId} #1", "DELETE"}},
            .invalid_credential = "使用无效或过期的会话 Cookie",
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

// A second recording of the same flow diffs with no finding against the first: the same calls
// in the same order and outcome, whatever ids, nonces, dates and cache answers changed.
void check_rerecording_diffs_quietly(const PatternRow& row, const Recorded& rec) {
    const std::int64_t again = rec.record_again(row.name + "-again");
    const CommandResult result = rec.analysis->vxl({"diff", "--baseline-session", rec.analysis->session(),
                                                    "--run-session", std::to_string(again), "--env-yaml", "none.yaml"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const Json report = json_text::loads(result.out);
    EXPECT_EQ(report["endpoints_with_issues"], Json::array()) << report.dump(2);
    EXPECT_EQ(report["missing_in_run"], Json::array()) << report.dump(2);
}

using Check = std::function<void(const PatternRow&, const Recorded&)>;
const std::vector<std::pair<std::string, Check>>& checks() {
    static const std::vector<std::pair<std::string, Check>> all = {
        {"recorded calls", check_recorded_calls},
        {"a second recording diffs quietly", check_rerecording_diffs_quietly},
        {"documents", check_documents},
    };
    return all;
}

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
