// The main job end to end over the real vxl: the bundled recording, dependency detection, the
// login chain into env.yaml, and one analysis document per business API.
#include "api/recorder/db.hpp"
#include "core/files.hpp"
#include "core/json_text.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <set>

namespace vexlorin {
namespace {

using testing::CommandResult;
using testing::TempDir;

// Runs the vxl binary as a child process in a temporary project and checks its exit statuses,
// console text and written files. Before a test body starts, the fixture rebuilds a sqlite
// database from the example SQL script; commands and helpers then meet through files in that one
// directory. Order matters, since a settings file has to be on disk before the convert call that
// reads it. The first test follows the whole chain from recording to analysis documents, and the
// later ones compare the cases chosen under different settings files.
class MainRoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir.write("brantiq.yaml", "");
        // sqlite3 creates a missing database file but not a missing folder, so the folder has to
        // exist before the script is loaded.
        std::filesystem::create_directories(dir.path() / ".brantiq");
        const std::string sql = files::read_text_file(VEXLORIN_SOURCE_DIR "/examples/recording.sql");
        // With a database name and no SQL argument, sqlite3 takes its statements from standard
        // input, which is how the whole script gets in.
        const auto loaded = testing::run_command({"/usr/bin/sqlite3", ".brantiq/recordings.db"}, dir.path(), sql);
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a
        // half-loaded database.
        ASSERT_EQ(loaded.exit_code, 0) << loaded.err;
    }

    // Callers pass the arguments without the program name. The list is taken by value so that the
    // binary can be put in front, and relative paths in it resolve inside the temporary project.
    CommandResult vxl(std::vector<std::string> args) {
        args.insert(args.begin(), testing::vxl_binary());
        return testing::run_command(args, dir.path());
    }

    // The first call of each method and recorded path, leaving out the sign-on calls.
    std::vector<db::ApiCallRow> business_calls() {
        db::Connection conn = db::get_connection(dir.path() / ".brantiq/recordings.db");
        std::vector<db::ApiCallRow> picked;
        std::set<std::pair<std::string, std::string>> seen;
        for (db::ApiCallRow& call : db::get_api_calls(conn, 1)) {
            if (call.path.starts_with("/api/auth/")) continue;
            // The key is the recorded path, not its template, so GET of /api/items/1001 and of
            // /api/items/1002 are both kept. emplace has copied both strings into the set before
            // the row is moved from.
            if (seen.emplace(call.method, call.path).second) picked.push_back(std::move(call));
        }
        return picked;
    }

    // `vxl api analyze convert` of call `id`: the file it saved and the document in it.
    std::pair<std::string, Json> convert_and_read(std::int64_t id) {
        // The env file named here must already have been written, which the calling test does with
        // the login command.
        const auto run = vxl({"api", "analyze", "convert", "-s", "1", "--call-id", std::to_string(id), "--env-yaml",
                              "api_tests/env.yaml"});
        // EXPECT rather than ASSERT, because the fatal form cannot be used in a function that
        // returns a value.
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_TRUE(run.out.starts_with("Written to: .brantiq/")) << run.out;
        // Output "Written to: .brantiq/x.json" plus a newline loses its 12-character prefix here
        // and the newline in the next step, which leaves a path relative to the project.
        std::string path = run.out.substr(std::string_view("Written to: ").size());
        path.pop_back();
        const std::string text = dir.read(path);
        // The document ends at its closing brace, with no newline after it.
        EXPECT_EQ(text.back(), '}');
        return {path, json_text::loads(text)};
    }

    TempDir dir;
};

std::vector<std::string> testpoints(const Json& doc) {
    std::vector<std::string> out;
    for (const Json& c : doc["test_cases"]) out.push_back(c["testpoint"].get<std::string>());
    return out;
}

// Matches a piece anywhere inside a testpoint, so the tests can name a kind of case without
// repeating its full text.
bool has_testpoint(const Json& doc, std::string_view piece) {
    for (const std::string& t : testpoints(doc)) {
        if (t.find(piece) != std::string::npos) return true;
    }
    return false;
}

TEST_F(MainRoadTest, RecordingToEnvYamlAndAnalysisDocuments) {
    const auto deps = vxl({"api", "analyze", "deps", "-s", "1"});
    ASSERT_EQ(deps.exit_code, 0) << deps.err;
    // Login detection runs before the conversions below because they are all given the file it
    // writes.
    const auto login = vxl({"api", "analyze", "login", "-s", "1", "--write-env", "api_tests/env.yaml"});
    ASSERT_EQ(login.exit_code, 0) << login.err;
    const std::string env = dir.read("api_tests/env.yaml");
    EXPECT_NE(env.find("/api/auth/login"), std::string::npos) << env;
    // The file has to describe the login call without carrying over the password that was recorded
    // with it.
    EXPECT_EQ(env.find("demo-pass"), std::string::npos) << "recorded password in env.yaml";

    // Ids that flow between calls become dependency entries bound to the path parameter; their
    // source is the create that made the item, not the read that echoed its id.
    const std::map<std::string, std::int64_t> expected_source = {
        {"GET /api/items/1001", 7}, {"PUT /api/items/1001", 7}, {"DELETE /api/items/1002", 8}};
    // Calls of one API return the same file name, so a set makes the final comparison count
    // documents rather than conversions.
    std::set<std::string> files;
    for (const db::ApiCallRow& call : business_calls()) {
        const std::string api = call.method + " " + call.path;
        SCOPED_TRACE(api);
        const auto [file, doc] = convert_and_read(call.id);
        files.insert(file);
        EXPECT_EQ(doc["_meta"]["schema_version"], "2.1");
        EXPECT_EQ(doc["_meta"]["base_url"], "http://" + call.host);
        const Json& entry = doc["apis"][0];
        EXPECT_EQ(entry["method"], call.method);
        ASSERT_FALSE(doc["test_cases"].empty());
        EXPECT_EQ(doc["test_cases"][0]["case_category"], "happy");
        // Calls that are not in the map, such as the creates, get no dependency check. For GET
        // /api/items/1001 the first dependency must point to call 7.
        if (const auto it = expected_source.find(api); it != expected_source.end()) {
            ASSERT_FALSE(entry["dependencies"].empty());
            const Json& dep = entry["dependencies"][0];
            EXPECT_EQ(dep["source_call_id"], it->second);
            EXPECT_EQ(dep["source"], "param_link");
            EXPECT_EQ(dep["binding_field"], "item_id");
        }
    }
    // One document per API (GET of items 1001 and 1002 is one API), each named after its method
    // and template.
    EXPECT_EQ(files, (std::set<std::string>{".brantiq/items_items_get.json", ".brantiq/items_items_post.json",
                                            ".brantiq/items_items_get_by_item_id.json",
                                            ".brantiq/items_items_put_by_item_id.json",
                                            ".brantiq/items_items_delete_by_item_id.json"}));
}

TEST_F(MainRoadTest, StrategySwitchesSelectTheCases) {
    // missing.yaml is not created by this test, so this run shows which cases are produced when no
    // settings switch anything off.
    const auto all_on = vxl({"api", "analyze", "convert", "-s", "1", "--call-id", "7", "--stdout", "--env-yaml",
                             "missing.yaml"});
    ASSERT_EQ(all_on.exit_code, 0) << all_on.err;
    const Json full = json_text::loads(all_on.out);
    for (std::string_view kind : {"无效或过期的 token", "边界值", "注入攻击载荷", "连续提交两次", "不携带已认证会话"}) {
        EXPECT_TRUE(has_testpoint(full, kind)) << kind;
    }

    dir.write("api_tests/env.yaml",
              "test_strategy:\n"
              "  auth:\n    invalid_token: false\n"
              "  lifecycle:\n    repeat_create: false\n"
              "  validation:\n    boundary_numeric: false\n    injection_string: false\n");
    // Without --env-yaml, convert picks up api_tests/env.yaml by itself; the cases missing below
    // prove that the file was read.
    const auto some_off = vxl({"api", "analyze", "convert", "-s", "1", "--call-id", "7", "--stdout"});
    ASSERT_EQ(some_off.exit_code, 0) << some_off.err;
    const Json reduced = json_text::loads(some_off.out);
    for (std::string_view kind : {"无效或过期的 token", "边界值", "注入攻击载荷", "连续提交两次"}) {
        EXPECT_FALSE(has_testpoint(reduced, kind)) << kind;
    }
    // This case has no switch in the file above and must survive, which shows that the auth group
    // is not dropped as a whole.
    EXPECT_TRUE(has_testpoint(reduced, "不携带已认证会话"));
    // Four switches are off and exactly four cases are gone: for this call each switch controls
    // one case, and nothing else changes.
    EXPECT_EQ(reduced["test_cases"].size() + 4, full["test_cases"].size());
}

TEST_F(MainRoadTest, UnifiedProjectSettingsServeConvertAndDiff) {
    // No api_tests/env.yaml: vexlo.yaml's api: block is what convert and diff read.
    dir.write("vexlo.yaml", "schema: vexlorin.project/v1\nname: shop\napi:\n  test_strategy:\n"
                            "    auth: {invalid_token: false}\n    validation: {injection_string: false}\n"
                            "  response_contract:\n    success: {type: http_status}\n");
    const auto unified = vxl({"api", "analyze", "convert", "-s", "1", "--call-id", "7", "--stdout"});
    ASSERT_EQ(unified.exit_code, 0) << unified.err;
    const Json reduced = json_text::loads(unified.out);
    EXPECT_FALSE(has_testpoint(reduced, "无效或过期的 token"));
    EXPECT_FALSE(has_testpoint(reduced, "注入攻击载荷"));
    // The validation block turns off injection_string alone, so its sibling, the boundary case,
    // keeps its default.
    EXPECT_TRUE(has_testpoint(reduced, "边界值"));
    // With a single settings file present there is nothing to announce, so standard error stays
    // empty.
    EXPECT_EQ(unified.err, "");
    const auto diff = vxl({"api", "analyze", "diff", "--baseline-session", "1", "--run-session", "1"});
    ASSERT_EQ(diff.exit_code, 0) << diff.err;
    EXPECT_EQ(diff.err, "");

    // Both files: env.yaml is in force, and each command says so once.
    dir.write("api_tests/env.yaml", "base_url: http://127.0.0.1:1\n");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"api", "analyze", "convert", "-s", "1", "--call-id", "7", "--stdout"},
          std::vector<std::string>{"api", "analyze", "diff", "--baseline-session", "1", "--run-session", "1"},
          std::vector<std::string>{"api", "analyze", "report", "--session-id", "1", "--include-diff",
                                   "--baseline-session-id", "1", "-o", "page.html"}}) {
        const auto run = vxl(args);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        const std::string notice = "Note: both ";
        const auto at = run.err.find(notice);
        EXPECT_NE(at, std::string::npos) << run.err;
        // The search resumes one character after the first hit, so a second notice would be found.
        // If there was no first hit, npos + 1 wraps to 0 and the search just covers the whole text
        // again.
        EXPECT_EQ(run.err.find(notice, at + 1), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("api_tests/env.yaml and "), std::string::npos) << run.err;
    }
    // vexlo.yaml still says invalid_token: false, yet the case is back: the two files are not
    // merged.
    const Json full = json_text::loads(vxl({"api", "analyze", "convert", "-s", "1", "--call-id", "7", "--stdout"}).out);
    EXPECT_TRUE(has_testpoint(full, "无效或过期的 token"));
}

TEST_F(MainRoadTest, GenEnvWritesTheDetectedLoginChain) {
    const auto run = vxl({"api", "analyze", "convert", "-s", "1", "--gen-env", "api_tests/env.yaml"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "env.yaml written to: api_tests/env.yaml\n");
    const std::string env = dir.read("api_tests/env.yaml");
    EXPECT_NE(env.find("/api/auth/login"), std::string::npos) << env;
    EXPECT_EQ(env.find("TODO: detect-login"), std::string::npos) << env;
    EXPECT_EQ(env.find("demo-pass"), std::string::npos) << "recorded password in env.yaml";
}

}  // namespace
}  // namespace vexlorin
