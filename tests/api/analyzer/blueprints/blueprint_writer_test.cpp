/*
 * Checks the conversion of a recorded session into an analysis document with test cases, and the
 * generation of an env.yaml from the same recording. The first tests exercise the building blocks
 * alone: session lists, target lookup, file names and the guess of the calling role. Later ones
 * record calls into a temporary SQLite database, convert one of them and compare the document,
 * often with a second way of getting the same result. The cache of session facts is held to one
 * rule throughout: with or without it, the output must be the same. The command line is driven
 * both in process, through string streams, and as a real binary.
 */
#include "api/analyzer/blueprints/blueprint_writer.hpp"

#include "api/analyzer/blueprints/_blueprint_parts.hpp"
#include "api/analyzer/blueprints/_blueprint_variants.hpp"
#include "api/analyzer/links/linkage_finder.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/json_text.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

namespace vexlorin::blueprint_writer {
namespace {

using testing::TempDir;

Json j(std::string_view text) { return json_text::loads(text); }

// The id doubles as the sequence number, so calls made with rising ids are also in recording
// order. Session 1, host "h" and status 200 are fixed; a test that cares about one of them changes
// the row afterwards.
db::ApiCallRow call(std::int64_t id, std::string method, std::string path, std::optional<std::string> actor = {}) {
    return {.id = id, .session_id = 1, .seq = id, .method = std::move(method), .host = "h", .path = std::move(path),
            .status_code = 200, .actor = std::move(actor)};
}

// PyYAML's reading of `path`, as one line of JSON.
std::string pyyaml_load(const std::filesystem::path& path) {
    // Python started with -c puts the first extra argument at sys.argv[1], which is how the script
    // gets the path. An independent YAML reader is used so that a generated file is judged by what
    // others would read from it, not by the program's own parser.
    const auto result = testing::run_command(
        {VEXLORIN_TEST_PYTHON, "-c",
         "import json, sys, yaml\n"
         "print(json.dumps(yaml.safe_load(open(sys.argv[1], encoding='utf-8')), ensure_ascii=False))",
         path.string()});
    // EXPECT is needed here, since ASSERT returns without a value and cannot be used in a function
    // that returns one. A failed run therefore still hands back whatever was printed.
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return result.out;
}

TEST(BlueprintWriterSessions, ParsesSessionLists) {
    struct Case {
        std::string_view name, value;
        std::optional<std::vector<std::int64_t>> expected;
    };
    // Blank pieces are skipped, so ",," is a valid but empty list, while a single bad piece
    // rejects the whole text: "5,x" gives no list at all rather than {5}. The command line relies
    // on this difference, answering the two kinds of input with different exit statuses. Repeats
    // and signs are kept as they come.
    const Case cases[] = {
        {"plain", "5,6,7", std::vector<std::int64_t>{5, 6, 7}},
        {"blanks and an empty piece", " 5, ,6 ", std::vector<std::int64_t>{5, 6}},
        {"double comma", "5,6,,7", std::vector<std::int64_t>{5, 6, 7}},
        {"signs and repeats", "+5,-1,5", std::vector<std::int64_t>{5, -1, 5}},
        {"commas only", ",,", std::vector<std::int64_t>{}},
        {"semicolon", "5;6", std::nullopt},
        {"letter", "5,x", std::nullopt},
        {"sign alone", "5,-", std::nullopt},
        {"beyond 64 bits", "99999999999999999999", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_session_list(c.value), c.expected);
    }
}

TEST(BlueprintWriterSessions, PutsTheSessionIdFirstUnlessListed) {
    using Ids = std::vector<std::int64_t>;
    struct Case {
        std::string_view name;
        std::optional<std::int64_t> session_id;
        std::optional<Ids> session_ids;
        Ids expected;
    };
    // An id that is already listed keeps its place (7 stays last in 5,6,7), and one that is not
    // goes to the front (7 before 5,6). Order matters because the sessions are searched for the
    // target in this order. No id and no list give an empty result, which is left to the callers
    // to report.
    const Case cases[] = {
        {"already listed", 7, Ids{5, 6, 7}, {5, 6, 7}},
        {"not listed", 7, Ids{5, 6}, {7, 5, 6}},
        {"repeats kept", std::nullopt, Ids{5, 5}, {5, 5}},
        {"id alone", 3, std::nullopt, {3}},
        {"empty list", 3, Ids{}, {3}},
        {"nothing", std::nullopt, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(_session_list(c.session_id, c.session_ids), c.expected);
    }
}

TEST(BlueprintWriterTarget, FindsTheFirstMatchingCall) {
    const std::vector<db::ApiCallRow> calls = {call(10, "POST", "/a"), call(11, "GET", "/a"), call(12, "GET", "/b/1")};
    struct Case {
        std::string_view name;
        std::optional<std::int64_t> call_id;
        std::optional<std::string> path, method;
        std::optional<std::int64_t> expected;
    };
    // A call id decides alone: the unknown id 99 finds nothing, although "/a" would match two
    // calls. Without an id the first call with that path wins, narrowed by the method in any
    // letter case. Paths are compared as recorded, so neither a template such as /b/{id} nor a
    // path with a query string matches.
    const Case cases[] = {
        {"call id wins over the path", 12, "/a", "POST", 12},
        {"unknown call id", 99, "/a", std::nullopt, std::nullopt},
        {"path alone: first call of any method", std::nullopt, "/a", std::nullopt, 10},
        {"lower-case method", std::nullopt, "/a", "get", 11},
        {"empty method counts as none", std::nullopt, "/a", "", 10},
        {"template does not match", std::nullopt, "/b/{id}", std::nullopt, std::nullopt},
        {"query string does not match", std::nullopt, "/a?x=1", std::nullopt, std::nullopt},
        {"empty path", std::nullopt, "", "GET", std::nullopt},
        {"nothing", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const db::ApiCallRow* found = _find_target_call(calls, c.call_id, c.path, c.method);
        // Turning the pointer into an optional id lets found and not found be compared in one
        // expression, and a mismatch prints the id instead of an address.
        EXPECT_EQ(found ? std::optional<std::int64_t>(found->id) : std::nullopt, c.expected);
    }
}

TEST(BlueprintWriterFileName, IsAFunctionOfMethodAndTemplateAlone) {
    struct Case {
        std::string_view name;
        Json entry;
        std::string expected;
    };
    auto api = [](std::string module, std::string method, std::string path) {
        return Json{{"module", std::move(module)}, {"method", std::move(method)}, {"path", std::move(path)}};
    };
    // A path that ends in an action word gives module, action, resource:
    // /admin-api/system/dict-type/create becomes system_create_dict_type. Otherwise it is module,
    // resource, method, and placeholders follow as by_<name>, which keeps GET /api/items apart
    // from GET /api/items/{collection}/{id}. With an action word the placeholder is left out, so
    // post/get/{id} is just system_get_post. A module made of dots alone becomes default.
    const Case cases[] = {
        {"delete", api("system", "DELETE", "/admin-api/system/post/delete"), "system_delete_post.json"},
        {"create", api("system", "POST", "/admin-api/system/dict-type/create"), "system_create_dict_type.json"},
        {"action word with a placeholder", api("system", "GET", "/admin-api/system/post/get/{id}"),
         "system_get_post.json"},
        {"no action: method and placeholders added", api("notes", "GET", "/notes/{id}/bookmarks"),
         "notes_bookmarks_get_by_id.json"},
        {"no action, collection", api("items", "GET", "/api/items"), "items_items_get.json"},
        {"no action, the same path created", api("items", "POST", "/api/items"), "items_items_post.json"},
        {"no action, one record", api("items", "PATCH", "/api/items/{item_id}"), "items_items_patch_by_item_id.json"},
        {"two placeholders", api("items", "GET", "/api/items/{collection}/{id}"), "items_items_get_by_collection_id.json"},
        {"module reduces to nothing", api("...", "GET", "/x/list"), "default_list_x.json"},
        {"resource named after the module", api("system", "GET", "/admin-api/system"), "system_system_get.json"},
        // test_<name>.py must be a Python module name: no "." or "-" in any part.
        {"a dot in the resource", api("contents", "GET", "/api/contents/Untitled.ipynb"),
         "contents_untitled_ipynb_get.json"},
        {"a hyphen in the module", api("wp-json", "GET", "/wp-json/wp/v2/posts"), "wp_json_wp_v2_posts_get.json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(analysis_file_name(c.entry), c.expected);
    }
}

TEST(BlueprintWriterFileName, GivesTheSameNamesInAnyConvertOrderAndKeepsOtherApisDocuments) {
    auto entry = [](std::string method, std::string path) {
        return Json{{"module", "items"}, {"method", std::move(method)}, {"path", std::move(path)}};
    };
    const std::vector<Json> apis = {entry("GET", "/api/items"), entry("POST", "/api/items"),
                                    entry("GET", "/api/items/{item_id}"), entry("DELETE", "/api/items/{item_id}"),
                                    entry("GET", "/api/items/list")};
    // Starts from an empty directory on each call and writes a document after each name is chosen,
    // because the choice looks at the files already there. The result is keyed by method and path,
    // not by position, so runs in different orders can be compared directly.
    auto store_all = [&](const std::vector<std::size_t>& order) {
        TempDir tmp;
        std::map<std::string, std::string> names;  // "METHOD path" -> file name
        for (std::size_t i : order) {
            const std::filesystem::path path = _free_document_path(tmp.path(), apis[i]);
            files::write_text_file(path, json_text::dumps_pretty(Json{{"apis", Json::array({apis[i]})}}));
            names[apis[i]["method"].get<std::string>() + " " + apis[i]["path"].get<std::string>()] =
                path.filename().string();
        }
        return names;
    };
    const auto forward = store_all({0, 1, 2, 3, 4});
    // No order of conversion may change a name: the backward and the mixed run must both agree
    // with the forward one.
    EXPECT_EQ(store_all({4, 3, 2, 1, 0}), forward);
    EXPECT_EQ(store_all({2, 0, 4, 1, 3}), forward);
    EXPECT_EQ(forward.at("GET /api/items"), "items_items_get.json");
    EXPECT_EQ(forward.at("DELETE /api/items/{item_id}"), "items_items_delete_by_item_id.json");

    // Two APIs whose action-word names meet: the second never replaces the first.
    TempDir tmp;
    // Writes the document under the name it was given, so the next call sees it as taken. The apis
    // entry in the file is what tells whether the name belongs to the same API or to another.
    auto store = [&](const Json& api) {
        const std::filesystem::path path = _free_document_path(tmp.path(), api);
        files::write_text_file(path, json_text::dumps_pretty(Json{{"apis", Json::array({api})}}));
        return path.filename().string();
    };
    // Both methods reduce to items_list_items, so the GET takes the plain name and the POST,
    // finding another API's document there, gets _2. Storing the GET again must come back to its
    // own file and not move on to _3.
    EXPECT_EQ(store(entry("GET", "/api/items/list")), "items_list_items.json");
    EXPECT_EQ(store(entry("POST", "/api/items/list")), "items_list_items_2.json");
    EXPECT_EQ(store(entry("GET", "/api/items/list")), "items_list_items.json");  // the same API again
    tmp.write("items_list_other.json", "not json");  // not a document: replaced as before
    EXPECT_EQ(_free_document_path(tmp.path(), entry("GET", "/api/other/list")).filename(), "items_list_other.json");
}

// APIs of one recording whose names would meet are told apart by their methods, both of them, so
// that no name depends on which was converted first; names that meet no other stay as they are.
TEST(BlueprintWriterFileName, ApisMeetingOnOneNameGetTheirMethodsInAnyOrder) {
    auto api = [](std::string module, std::string method, std::string path) {
        return Json{{"module", std::move(module)}, {"method", std::move(method)}, {"path", std::move(path)}};
    };
    struct Case {
        std::string_view name;
        std::vector<Json> apis;
        std::vector<std::string> expected;  // the file name of each API of `apis`
    };
    // In the third row post/get/{id} and post/get both reduce to system_get_post, so each has its
    // method appended, although the paths differ. In the last row the words login and admin are
    // shared but the full names are not, since the module comes first, and nothing is appended.
    const Case cases[] = {
        {"a login form and its post",
         {api("login", "GET", "/login"), api("login", "POST", "/login")},
         {"login_login_login_get.json", "login_login_login_post.json"}},
        {"three methods of one action path",
         {api("items", "GET", "/api/items/list"), api("items", "POST", "/api/items/list"),
          api("items", "DELETE", "/api/items/list")},
         {"items_list_items_get.json", "items_list_items_post.json", "items_list_items_delete.json"}},
        {"action word with a placeholder and without, methods differ",
         {api("system", "GET", "/admin-api/system/post/get/{id}"), api("system", "POST", "/admin-api/system/post/get")},
         {"system_get_post_get.json", "system_get_post_post.json"}},
        {"no meeting: names kept",
         {api("system", "DELETE", "/admin-api/system/post/delete"), api("system", "POST", "/admin-api/system/post/create"),
          api("items", "GET", "/api/items"), api("items", "POST", "/api/items")},
         {"system_delete_post.json", "system_create_post.json", "items_items_get.json", "items_items_post.json"}},
        {"only other modules share the words",
         {api("login", "GET", "/login"), api("admin", "POST", "/admin/login")},
         {"login_login_login.json", "admin_login_admin.json"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Running each row forwards and backwards shows that the names come from the whole list of
        // APIs and not from which file was written first.
        for (const bool reversed : {false, true}) {
            SCOPED_TRACE(reversed ? "reverse order" : "recording order");
            TempDir tmp;
            std::vector<std::string> names(c.apis.size());
            for (std::size_t k = 0; k < c.apis.size(); ++k) {
                // With three APIs the reversed run visits indexes 2, 1, 0. The name is stored
                // under the API's own index, so one expected list serves both directions.
                const std::size_t i = reversed ? c.apis.size() - 1 - k : k;
                const std::filesystem::path path =
                    _free_document_path(tmp.path(), c.apis[i], document_file_name(c.apis[i], c.apis));
                files::write_text_file(path, json_text::dumps_pretty(Json{{"apis", Json::array({c.apis[i]})}}));
                names[i] = path.filename().string();
            }
            EXPECT_EQ(names, c.expected);
        }
    }
    // APIs of one method that still meet are numbered, the last resort.
    const std::vector<Json> same_method = {api("items", "GET", "/api/items/list"),
                                           api("items", "GET", "/api/items/list/{id}")};
    TempDir tmp;
    // Both paths drop to the same action name and share the method GET, so appending the method
    // cannot part them and document_file_name gives the same text twice. The separation is then
    // made by _free_document_path, which finds the first document on disk and moves the second to
    // _2; this works because the first is written before the second is placed.
    for (const Json& entry : same_method) {
        const std::string name = document_file_name(entry, same_method);
        EXPECT_EQ(name, "items_list_items.json");
        files::write_text_file(_free_document_path(tmp.path(), entry, name),
                               json_text::dumps_pretty(Json{{"apis", Json::array({entry})}}));
    }
    EXPECT_TRUE(std::filesystem::exists(tmp.path() / "items_list_items_2.json"));
}

TEST(BlueprintWriterActor, CountsOnlyCallsOfTheSameRecordedEndpoint) {
    struct Case {
        std::string_view name;
        std::vector<db::ApiCallRow> calls;
        ActorGuess expected;
    };
    // The guess has three outcomes: one role, several roles (ambiguous) or none. What counts is
    // the recorded path and not its template: /p/2 called by member leaves /p/1 with admin alone.
    // Calls without an actor, or with an empty one, do not count against a role.
    const Case cases[] = {
        {"one role", {call(1, "GET", "/p/1", "admin"), call(2, "GET", "/p/1")}, std::string("admin")},
        {"two roles", {call(1, "GET", "/p/1", "admin"), call(2, "GET", "/p/1", "member")}, _AMBIGUOUS_ACTOR},
        {"other recorded path of the same template",
         {call(1, "GET", "/p/1", "admin"), call(2, "GET", "/p/2", "member")}, std::string("admin")},
        {"other method", {call(1, "GET", "/p/1", "admin"), call(2, "POST", "/p/1", "member")}, std::string("admin")},
        {"empty actors", {call(1, "GET", "/p/1", ""), call(2, "GET", "/p/1")}, std::monostate{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const _blueprint_parts::CallMap call_map(c.calls);
        // The first call of a row is the target; the rest are there to agree with it, contradict
        // it or be ignored.
        EXPECT_EQ(_infer_actor(c.calls.front(), call_map), c.expected);
    }
}

TEST(BlueprintWriterDocument, AssemblesMetaAndEntryInOrder) {
    // The target differs from the helper's defaults in scheme, host and session, so the _meta
    // checks below can tell whether those values were taken from the target: the second call stays
    // in session 1 on host "h".
    db::ApiCallRow target = call(7, "POST", "/admin-api/system/dict-type/create", "admin");
    target.scheme = "https";
    target.host = "erp.example.com";
    target.session_id = 4;
    target.request_body = j(R"({"name": "性别", "sort": 1})");
    db::ApiCallRow other = call(8, "POST", "/admin-api/system/dict-type/create", "member");
    const std::vector<db::ApiCallRow> calls = {target, other};
    const _blueprint_parts::CallMap call_map(calls);

    // Built with no dependency links and no given name, which makes the converter derive the name
    // from the method and path.
    const Json doc = _build_json(target, {}, call_map, std::nullopt);
    std::vector<std::string> top, meta, entry;
    // Collects keys in their stored order. Comparing these lists pins the layout of the document,
    // which a comparison of objects alone need not do.
    for (const auto& [key, value] : doc.items()) top.push_back(key);
    for (const auto& [key, value] : doc["_meta"].items()) meta.push_back(key);
    for (const auto& [key, value] : doc["apis"][0].items()) entry.push_back(key);
    EXPECT_EQ(top, (std::vector<std::string>{"_meta", "apis", "test_cases"}));
    EXPECT_EQ(meta, (std::vector<std::string>{"schema_version", "backend_repo", "base_url", "admin_api_prefix",
                                              "source", "session_id"}));
    EXPECT_EQ(entry, (std::vector<std::string>{"name", "module", "resource_name", "method", "path",
                                               "controller_file", "controller_method", "permission", "actor",
                                               "params", "headers", "body_schema", "response", "dependencies"}));
    EXPECT_EQ(doc["_meta"], j(R"({"schema_version": "2.1", "backend_repo": "proxy_recording",
        "base_url": "https://erp.example.com", "admin_api_prefix": "/admin-api", "source": "proxy_recording",
        "session_id": 4})"));
    const Json& api = doc["apis"][0];
    EXPECT_EQ(api["name"], "create dict type");
    // Both names come from the same path parts: dict-type and create become "create dict type" in
    // words and createDictType as an identifier.
    EXPECT_EQ(api["controller_method"], "createDictType");
    EXPECT_TRUE(api["actor"].is_null());  // two roles call it
    EXPECT_EQ(api["body_schema"]["name"]["source"], "recording");
    // Looks at the first key of the field's schema, so a change in the order of its keys is
    // noticed as well.
    EXPECT_EQ(api["body_schema"]["name"].items().begin().key(), "type");
}

TEST(BlueprintWriterDocument, NamesAndBodySchemaEdgeCases) {
    // The long number is taken for a record id and stays out of the generated name, which is "get
    // notes bookmarks".
    const db::ApiCallRow notes = call(1, "GET", "/notes/106817884/bookmarks");
    const std::vector<db::ApiCallRow> calls = {notes};
    const _blueprint_parts::CallMap call_map(calls);
    struct Case {
        std::string_view name;
        std::optional<std::string> api_name;
        std::string expected;
    };
    // An empty name is handled like a missing one and replaced by the generated name; a given text
    // is used unchanged, in whatever script it is written.
    const Case cases[] = {{"generated", std::nullopt, "get notes bookmarks"},
                          {"empty counts as none", "", "get notes bookmarks"},
                          {"given text kept", "书签列表", "书签列表"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Json doc = _build_json(notes, {}, call_map, c.api_name);
        EXPECT_EQ(doc["apis"][0]["name"], c.expected);
        // A call without a request body has no body_schema key at all, rather than a null one.
        EXPECT_FALSE(doc["apis"][0].contains("body_schema"));
    }
}

// The module of the document and of each case names the folder of its cases and tests, and the
// document's name gives the test file (`api_tests/<module>/test_<name>.py`): Python's own import
// statement must take both, whatever the first segment of the path is.
TEST(BlueprintWriterDocument, ModuleFolderAndTestFileAreImportable) {
    struct Case {
        std::string path;
        std::string module;
    };
    // The prefixes api and admin-api are passed over when the module is chosen. Hyphens and dots
    // become underscores, a leading digit gets an underscore before it (_2fa), and Python keywords
    // get one after them (class_, import_), since neither form could stand in an import statement
    // otherwise. The path "/" has no segment to use and gives default.
    const Case cases[] = {
        {"/admin-api/system/post/delete", "system"},
        {"/wp-json/wp/v2/posts", "wp_json"},
        {"/api/user-center/list", "user_center"},
        {"/v1.2/items/7", "v1_2"},
        {"/2fa/verify", "_2fa"},
        {"/api/class/list", "class_"},
        {"/api/import/run", "import_"},
        {"/", "default"},
    };
    TempDir tmp;
    // Gathers the statements of the whole table, to be run by one Python process after the loop,
    // once the files they import exist.
    std::string imports;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::vector<db::ApiCallRow> calls = {call(1, "POST", c.path)};
        const Json doc = _build_json(calls.front(), {}, _blueprint_parts::CallMap(calls), std::nullopt);
        EXPECT_EQ(doc["apis"][0]["module"], c.module);
        for (const Json& blueprint : doc["test_cases"]) EXPECT_EQ(blueprint["module"], c.module);
        const std::string name = analysis_file_name(doc["apis"][0]);
        // Takes the ".json" ending off the document's name and puts test_ in front, which gives
        // the Python module name that has to be importable.
        const std::string test_module = "test_" + name.substr(0, name.size() - std::string_view(".json").size());
        tmp.write(fmt::format("api_tests/{}/__init__.py", c.module), "");
        tmp.write(fmt::format("api_tests/{}/{}.py", c.module, test_module), "NAME = __name__\n");
        imports += fmt::format("import api_tests.{0}.{1}\nprint(api_tests.{0}.{1}.NAME)\n", c.module, test_module);
    }
    tmp.write("api_tests/__init__.py", "");
    // Runs inside the temporary directory, because Python puts the working directory on its import
    // path under -c, and api_tests is found there.
    const auto result = testing::run_command({VEXLORIN_TEST_PYTHON, "-c", imports}, tmp.path());
    EXPECT_EQ(result.exit_code, 0) << result.err << imports;
    // Each import is followed by a print of one line, so the number of lines equals the number of
    // cases only if none was left out. The exit code alone would not show a statement that was
    // missing from the script.
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), std::ssize(cases)) << result.out;
}

// The conversion reads most calls without headers and bodies; the document must be the one built
// from every call read whole. Each target here draws on other calls' bodies: a linked source, a
// prior call found by path, a DELETE sibling with query and body.
TEST(BlueprintWriterDocument, SameDocumentAsFromWholeCalls) {
    TempDir tmp;
    const std::filesystem::path db_path = tmp.path() / "r.db";
    std::int64_t session = 0, create = 0, get = 0, update = 0, remove_dict = 0, remove_post = 0, page = 0;
    {
        // The recording is made in its own block, so this connection is gone before the
        // conversions open the database for themselves.
        db::Connection conn = db::init_db(db_path);
        session = db::create_session(conn, "s", "http://erp.example.com");
        std::int64_t seq = 0;
        // Takes the call by value and fills in the common host, status and headers, and raises the
        // sequence number, so calls are recorded in the order written below.
        auto add = [&](db::NewApiCall c) {
            c.host = "erp.example.com";
            c.status_code = 200;
            c.request_headers = j(R"({"tenant-id": "1", "Accept": "application/json"})");
            c.response_headers = j(R"({"Content-Type": "application/json"})");
            return db::insert_api_call(conn, session, ++seq, c);
        };
        create = add({.method = "POST", .path = "/admin-api/system/post/create",
                      .request_body = j(R"({"name": "工程师", "sort": 1})"),
                      .response_body = j(R"({"code": 0, "data": 42})"), .actor = "admin"});
        get = add({.method = "GET", .path = "/admin-api/system/post/get", .query_params = j(R"({"id": "42"})"),
                   .response_body = j(R"({"code": 0, "data": {"id": 42, "name": "工程师"}})")});
        // This update and the DELETE after it share the id 12345 but get no stored link, so the
        // DELETE can only reach the update's body by matching paths. Checks near the end of the
        // test confirm that it does, under the source "prior_call".
        update = add({.method = "PUT", .path = "/admin-api/system/dict-data/update/12345",
                      .request_body = j(R"({"label": "x", "sort": 3})"),
                      .response_body = j(R"({"code": 0, "data": true})")});
        remove_dict = add({.method = "DELETE", .path = "/admin-api/system/dict-data/delete/12345",
                           .response_body = j(R"({"code": 0, "data": true})")});
        remove_post = add({.method = "DELETE", .path = "/admin-api/system/post/delete",
                           .query_params = j(R"({"id": "42"})"), .request_body = j(R"({"reason": "dup"})"),
                           .response_body = j(R"({"code": 0, "data": true})")});
        page = add({.method = "GET", .path = "/admin-api/system/post/page", .query_params = j(R"({"pageNo": "1"})"),
                    .response_body = j(R"({"code": 0, "data": {"list": [{"id": 42}], "total": 1}})")});
        // Both targets send id=42, which is the number the create answered under data, so both
        // links point back at the create.
        for (const std::int64_t target : {get, remove_post}) {
            db::insert_param_link(conn, session, target, create,
                                  {.target_location = "query_param", .target_field = "id", .source_field = "data",
                                   .matched_value = 42, .confidence = 0.9});
        }
    }
    // The reference result: all calls of the session are loaded whole and given straight to
    // _build_json, without the lighter reading or the cache. The empty settings path stands for
    // default switches and no accounts, to match a conversion that names no settings.
    const auto from_whole_calls = [&](std::int64_t target_id) {
        db::Connection conn = db::get_existing_connection(db_path);
        const std::vector<db::ApiCallRow> calls = db::get_api_calls(conn, session);
        const _blueprint_parts::CallMap call_map(calls);
        return _build_json(*call_map.find(target_id), db::get_links_for_call(conn, target_id), call_map,
                           std::nullopt,
                           {.strategy = _blueprint_variants::_load_test_strategy(""),
                            .auth_accounts = _blueprint_variants::_load_auth_accounts("")});
    };
    // Without the kept session facts, with them made by this conversion, and read back.
    const session_facts::CacheOptions cache{.dir = tmp.path() / "cache"};
    for (const std::int64_t target : {create, get, update, remove_dict, remove_post, page}) {
        SCOPED_TRACE(target);
        const std::string expected = json_text::dumps_pretty(from_whole_calls(target));
        // Removing the cache for each target makes the three uses below mean three different
        // things: no cache, a cache that has to be made, and one that is read back.
        std::filesystem::remove_all(cache.dir);
        for (const auto& use : {session_facts::CacheOptions{}, cache, cache}) {
            const Json doc = convert_to_analysis_json(
                {.db_path = db_path, .session_id = session, .target_call_id = target, .cache = use});
            EXPECT_EQ(json_text::dumps_pretty(doc), expected);
        }
    }
    // Confirms that facts were really kept. Without a file here, the third use in the loop would
    // have tested the same thing as the second.
    EXPECT_TRUE(std::filesystem::is_regular_file(session_facts::cache_file(cache.dir, db_path, session)));

    // The cases above do draw on the other calls' bodies.
    const Json linked = from_whole_calls(get)["apis"][0]["dependencies"];
    // ASSERT stops the test on a wrong count, since the lines below index element 0 and that is
    // undefined on an empty constant array.
    ASSERT_EQ(linked.size(), 1u);
    EXPECT_EQ(linked[0]["source_call_id"], create);
    EXPECT_TRUE(linked[0].contains("body_schema")) << linked;
    const Json prior = from_whole_calls(remove_dict)["apis"][0]["dependencies"];
    ASSERT_EQ(prior.size(), 1u);
    EXPECT_EQ(prior[0]["source"], "prior_call");
    EXPECT_EQ(prior[0]["source_call_id"], update);
    EXPECT_TRUE(prior[0].contains("body_schema")) << prior;
    // Searched as text on a single line, because the setup step may belong to any of the page
    // call's cases. It carries both the query and the body of the DELETE call, which shows that
    // these were loaded although the target itself is a GET.
    const std::string page_doc = json_text::dumps_line(from_whole_calls(page));
    EXPECT_NE(page_doc.find(R"("setup_steps": [{"method": "DELETE", "path": "/admin-api/system/post/delete", )"
                            R"("params": {"id": "42"}, "body": {"reason": "dup"}}])"),
              std::string::npos)
        << page_doc;
}

// A recorded id is named by its dependency only where a DELETE after its create, on the
// create's resource, sent that id: in its path, query or body (a list of ids too); or where a
// PUT or PATCH there renamed it.
TEST(BlueprintWriterDocument, IdsOfRecordsTheRecordingDeletedComeFromTheCreate) {
    struct Case {
        const char* name;
        std::optional<db::NewApiCall> before;  // a call before the create
        std::optional<db::NewApiCall> after;   // a call after the read
        const char* read_id;                   // the read's post_id in its happy case
    };
    // The create answers id 3 and the read fetches /posts/3, so the case holds either the recorded
    // "3" or __FROM_DEPENDENCY__. In the second row the ids are sent by a POST to /posts/delete,
    // and since the method is not DELETE, the recorded id stays. In the update row the PATCH
    // answers id 3 again, which is no rename.
    const Case cases[] = {
        {"deleted by path", {}, db::NewApiCall{.method = "DELETE", .path = "/posts/3"}, "__FROM_DEPENDENCY__"},
        {"deleted by a list of ids", {},
         db::NewApiCall{.method = "POST", .path = "/posts/delete", .request_body = j(R"({"ids": [2, 3]})")}, "3"},
        {"deleted in a bulk body", {},
         db::NewApiCall{.method = "DELETE", .path = "/posts/batch", .request_body = j(R"({"ids": [2, 3]})")},
         "__FROM_DEPENDENCY__"},
        {"deleted by query", {}, db::NewApiCall{.method = "DELETE", .path = "/posts", .query_params = j(R"({"id": "3"})")},
         "__FROM_DEPENDENCY__"},
        // A name that documents mask (session) names the record all the same.
        {"deleted by a query named like a secret", {},
         db::NewApiCall{.method = "DELETE", .path = "/posts", .query_params = j(R"({"session_id": "3"})")},
         "__FROM_DEPENDENCY__"},
        {"deleted by a body field named like a secret", {},
         db::NewApiCall{.method = "DELETE", .path = "/posts/batch", .request_body = j(R"({"session_ids": [3]})")},
         "__FROM_DEPENDENCY__"},
        {"another record deleted", {}, db::NewApiCall{.method = "DELETE", .path = "/posts/4"}, "3"},
        {"another resource's record", {}, db::NewApiCall{.method = "DELETE", .path = "/comments/3"}, "3"},
        {"deleted before it was made", db::NewApiCall{.method = "DELETE", .path = "/posts/3"}, {}, "3"},
        {"never deleted", {}, {}, "3"},
        // A rename answers the record's new id: the recorded one names nothing afterwards.
        {"renamed by PATCH", {},
         db::NewApiCall{.method = "PATCH", .path = "/posts/3", .request_body = j(R"({"slug": "b"})"),
                        .response_body = j(R"({"path": "b"})")},
         "__FROM_DEPENDENCY__"},
        {"renamed by PUT, the new id under data", {},
         db::NewApiCall{.method = "PUT", .path = "/posts/3", .response_body = j(R"({"data": {"id": "b"}})")},
         "__FROM_DEPENDENCY__"},
        {"an update answering the same id", {},
         db::NewApiCall{.method = "PATCH", .path = "/posts/3", .response_body = j(R"({"data": {"id": 3}})")}, "3"},
        {"another record renamed", {},
         db::NewApiCall{.method = "PATCH", .path = "/posts/4", .response_body = j(R"({"id": "b"})")}, "3"},
        {"a POST answering another id", {},
         db::NewApiCall{.method = "POST", .path = "/posts/3", .response_body = j(R"({"id": 4})")}, "3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const std::filesystem::path db_path = tmp.path() / "r.db";
        std::int64_t session = 0, read = 0;
        {
            db::Connection conn = db::init_db(db_path);
            session = db::create_session(conn, "s", "http://api.example.com");
            std::int64_t seq = 0;
            auto add = [&](db::NewApiCall call) {
                call.host = "api.example.com";
                call.status_code = 200;
                return db::insert_api_call(conn, session, ++seq, call);
            };
            // Recorded ahead of the create, so it gets the lower sequence number. That is the
            // whole difference between "deleted by path" and "deleted before it was made".
            if (c.before) add(*c.before);
            const std::int64_t create = add({.method = "POST", .path = "/posts", .request_body = j(R"({"title": "t"})"),
                                             .response_body = j(R"({"id": 3, "title": "t"})")});
            read = add({.method = "GET", .path = "/posts/3", .response_body = j(R"({"id": 3, "title": "t"})")});
            if (c.after) add(*c.after);
            // Segments count from zero, so path[1] of /posts/3 is the "3". The link ties it to the
            // id field of the create's answer.
            db::insert_param_link(conn, session, read, create,
                                  {.target_location = "path_segment", .target_field = "path[1]", .source_field = "id",
                                   .matched_value = 3, .confidence = 1.0});
        }
        const Json doc = convert_to_analysis_json({.db_path = db_path, .session_id = session, .target_call_id = read});
        ASSERT_EQ(doc["apis"][0]["dependencies"].size(), 1u);
        const Json& happy = doc["test_cases"][0];
        // Guards the assumption that the first case is the happy one. The parameter name post_id
        // used below is made from the segment posts, as nothing in the recording names it.
        ASSERT_EQ(happy["case_category"], "happy");
        EXPECT_EQ(happy["test_data"]["params"]["post_id"], c.read_id);
    }
}

// A body field that a dependency fills from a create's answer is a record id, shown as recorded
// in the body_schema and the cases whatever its name says (`session_id`); without the create it
// is masked by its name, and a password stays masked either way.
TEST(BlueprintWriterDocument, BoundRecordIdsAreDataInTheBodySchema) {
    const std::string uuid = "5f0c2a1e-7d1b-4c4e-9a53-1d2a3b4c5d6e";
    for (const bool has_create : {true, false}) {
        SCOPED_TRACE(has_create ? "created" : "not created");
        TempDir tmp;
        const std::filesystem::path db_path = tmp.path() / "r.db";
        std::int64_t session = 0, use = 0;
        {
            db::Connection conn = db::init_db(db_path);
            session = db::create_session(conn, "s", "http://nb.example.com");
            std::int64_t seq = 0;
            auto add = [&](db::NewApiCall call) {
                call.host = "nb.example.com";
                call.status_code = call.status_code == 0 ? 200 : call.status_code;
                return db::insert_api_call(conn, session, ++seq, call);
            };
            // Both runs record this call with the same answer, and only the status differs. With
            // 500 the call created nothing, so the uuid in its answer must not count as a known
            // record id.
            add({.method = "POST", .path = "/api/sessions", .status_code = has_create ? 201 : 500,
                 .request_body = j(R"({"path": "a.ipynb"})"),
                 .response_body = Json{{"id", uuid}, {"path", "a.ipynb"}}});
            use = add({.method = "POST", .path = "/api/kernels/interrupt",
                       .request_body = Json{{"session_id", uuid}, {"password", "pw-12345"}, {"mode", "soft"}},
                       .response_body = j(R"({"ok": true})")});
        }
        std::istringstream in;
        std::ostringstream out, err;
        // Finds the links between the recorded calls and stores them in the database. It has to
        // run after the recording and before the conversion, which takes the dependencies from
        // there; without it session_id would look unbound in both runs.
        linkage_finder::detect_dependencies(db_path, session, {}, {in, out, err});
        const Json doc = convert_to_analysis_json({.db_path = db_path, .session_id = session, .target_call_id = use});
        const Json& schema = doc["apis"][0]["body_schema"];
        // The name session_id alone would have the value masked. The link to a successful create
        // overrides that, while password below is masked in both runs, because no create supplies
        // it.
        EXPECT_EQ(schema["session_id"]["example"], has_create ? Json(uuid) : Json("***")) << schema;
        EXPECT_EQ(schema["password"]["example"], "***");
        EXPECT_EQ(schema["mode"]["example"], "soft");
        const Json& happy = doc["test_cases"][0]["test_data"]["body"];
        EXPECT_EQ(happy["session_id"], has_create ? Json(uuid) : Json("***")) << happy;
        EXPECT_EQ(happy["password"], "***");
    }
}

TEST(BlueprintWriterDocument, TheEffectiveMethodFilesTheCallAndWebsocketsAreNoApis) {
    TempDir tmp;
    const std::filesystem::path db_path = tmp.path() / "r.db";
    std::int64_t session = 0, create = 0, trash = 0, form_trash = 0, channel = 0;
    {
        db::Connection conn = db::init_db(db_path);
        session = db::create_session(conn, "s", "http://blog.example.com");
        std::int64_t seq = 0;
        auto add = [&](db::NewApiCall call) {
            call.host = "blog.example.com";
            if (call.status_code == 0) call.status_code = 200;
            return db::insert_api_call(conn, session, ++seq, call);
        };
        // The four calls show a plain POST, a POST turned into a DELETE by a header, one turned by
        // a form field, and a websocket upgrade.
        create = add({.method = "POST", .path = "/wp-json/wp/v2/posts", .status_code = 201,
                      .request_content_type = "application/json", .request_body = j(R"({"title": "t"})"),
                      .response_body = j(R"({"id": 58, "title": "t"})")});
        trash = add({.method = "POST", .path = "/wp-json/wp/v2/posts/58",
                     .request_headers = j(R"({"X-HTTP-Method-Override": "DELETE"})"),
                     .response_body = j(R"({"id": 58, "status": "trash"})")});
        form_trash = add({.method = "POST", .path = "/wp-json/wp/v2/tags/7",
                          .request_content_type = "application/x-www-form-urlencoded",
                          .request_body = j(R"({"_method": "DELETE"})"), .response_body = j(R"({"deleted": true})")});
        channel = add({.method = "GET", .path = "/api/kernels/5f0c2a1e-7d1b-4c4e-9a53-1d2a3b4c5d6e/channels",
                       .status_code = 101, .request_headers = j(R"({"Upgrade": "websocket"})")});
    }
    const std::filesystem::path out = tmp.path() / "out";
    // Converts one call and returns just the name of the file it was saved under, which is where
    // the effective method shows.
    auto save = [&](std::int64_t call) {
        return std::filesystem::path(convert_and_save({.db_path = db_path, .session_id = session,
                                                       .target_call_id = call, .output_dir = out}))
            .filename()
            .string();
    };
    // The trash call is a DELETE of its own API: it no longer replaces the create's document.
    EXPECT_EQ(save(trash), "wp_json_wp_v2_posts_delete_by_post_id.json");
    EXPECT_EQ(save(create), "wp_json_wp_v2_posts_post.json");
    // The _method field of the form body has the same effect as the header: the name says delete,
    // and the placeholder tag_id comes from the segment tags.
    EXPECT_EQ(save(form_trash), "wp_json_wp_v2_tags_delete_by_tag_id.json");
    const Json trash_doc = files::read_json_file(out / "wp_json_wp_v2_posts_delete_by_post_id.json");
    EXPECT_EQ(trash_doc["apis"][0]["method"], "DELETE");
    const Json create_doc = files::read_json_file(out / "wp_json_wp_v2_posts_post.json");
    EXPECT_EQ(create_doc["apis"][0]["method"], "POST");
    // Found by the method it stands for, not by the wire method.
    EXPECT_EQ(convert_to_analysis_json({.db_path = db_path, .session_id = session,
                                        .target_path = "/wp-json/wp/v2/posts/58", .target_method = "DELETE"})
                  ["apis"][0]["method"],
              "DELETE");

    // A websocket upgrade is refused with a message that gives the call's number, path and status,
    // so the user can tell which call was meant.
    try {
        convert_and_save({.db_path = db_path, .session_id = session, .target_call_id = channel, .output_dir = out});
        ADD_FAILURE() << "no error";
    } catch (const InvalidInput& e) {
        EXPECT_EQ(std::string(e.what()),
                  fmt::format("Call #{} (GET /api/kernels/5f0c2a1e-7d1b-4c4e-9a53-1d2a3b4c5d6e/channels) is a "
                              "websocket upgrade (answered 101), not an API: no document is written for it.",
                              channel));
    }
    // Counts the JSON files directly in the output directory; anything in a subdirectory is not
    // looked at. Three saves succeeded, so a fourth file would mean that the refused call had left
    // one behind.
    std::size_t documents = 0;
    for (const auto& entry : std::filesystem::directory_iterator(out)) documents += entry.path().extension() == ".json";
    EXPECT_EQ(documents, 3u);
}

// Every way a stored Upgrade header can be written still makes the call a websocket upgrade in
// the session's facts (their headers are decoded only where they may name one).
TEST(BlueprintWriterDocument, TheSessionFactsFindEveryUpgradeHeaderAsStored) {
    TempDir tmp;
    const std::filesystem::path db_path = tmp.path() / "r.db";
    struct Case {
        const char* stored;
        bool is_upgrade;
    };
    const Case cases[] = {
        {R"({"Upgrade": "websocket"})", true},
        {R"({" UPGRADE ": "WebSocket"})", true},
        {R"({"upgrade": ["websocket", "h2c"]})", true},
        {R"({"\u0055pgrade": "websocket"})", true},
        {R"({"Connection": "Upgrade", "Upgrade": "h2c"})", false},
        {R"(Upgrade: websocket)", false},  // not JSON: kept as text, no headers
        {R"({"Accept": "text/html"})", false},
    };
    std::int64_t session = 0;
    std::vector<std::int64_t> expected;
    {
        db::Connection conn = db::init_db(db_path);
        session = db::create_session(conn, "s", "http://chat.example.com");
        std::int64_t seq = 0;
        for (const Case& c : cases) {
            // All calls are recorded with status 200 and not 101, so the header is the one thing
            // that can mark a call as an upgrade.
            const std::int64_t id = db::insert_api_call(
                conn, session, ++seq,
                {.method = "GET", .host = "chat.example.com", .path = "/ws/" + std::to_string(seq), .status_code = 200});
            // The stored text is replaced by hand, because an insert takes headers as a JSON value
            // and could not produce the odd spellings or the text that is not JSON.
            conn.execute("UPDATE api_calls SET request_headers = ? WHERE id = ?", {std::string(c.stored), id});
            if (c.is_upgrade) expected.push_back(id);
        }
    }
    db::Connection conn = db::get_existing_connection(db_path);
    // The facts are loaded with and without the contract, and both ways have to find the same
    // upgrades in the same order.
    for (const bool with_contract : {false, true}) {
        SCOPED_TRACE(with_contract);
        const session_facts::SessionFacts facts = session_facts::load_facts(conn, db_path, session, with_contract, {});
        std::vector<std::int64_t> upgrades;
        for (const _blueprint_parts::CallOutline& call : facts.upgrades) upgrades.push_back(call.id);
        EXPECT_EQ(upgrades, expected);
    }
}

// A recording with two role-tagged sessions and one untouched session.
class BlueprintWriterDbTest : public ::testing::Test {
protected:
    // Runs before each test of this fixture, so every one gets a new database and may add sessions
    // or calls without disturbing others. Both roles call the create endpoint, but just the member
    // calls get, and it asks for id 42, which was made in the admin's session. Many expectations
    // about actors and roles rest on this layout.
    void SetUp() override {
        db::Connection conn = db::init_db(db_path());
        admin = db::create_session(conn, "admin", "http://erp.example.com", "admin");
        // The base URL is left empty on purpose for the skeleton test, which expects the origin to
        // be taken from the first call instead.
        member = db::create_session(conn, "member", "", "member");
        empty = db::create_session(conn, "empty");
        auto add = [&](std::int64_t session, std::int64_t seq, db::NewApiCall c) {
            c.host = "erp.example.com";
            // A status of 0 means that the test did not set one, and it becomes 200.
            if (c.status_code == 0) c.status_code = 200;
            return db::insert_api_call(conn, session, seq, c);
        };
        login = add(admin, 1, {.method = "POST", .path = "/admin-api/system/auth/login",
                               .request_content_type = "application/json", .request_body = j(R"({"username": "root", "password": "pw"})"),
                               .response_body = j(R"({"code": 0, "data": {"accessToken": "t"}})"), .actor = "admin"});
        create = add(admin, 2, {.method = "POST", .path = "/admin-api/system/post/create",
                                .request_body = j(R"({"name": "工程师"})"),
                                .response_body = j(R"({"code": 0, "data": 42})"), .actor = "admin"});
        member_create = add(member, 1, {.method = "POST", .path = "/admin-api/system/post/create",
                                        .request_body = j(R"({"name": "x"})"),
                                        .response_body = j(R"({"code": 0, "data": 43})"), .actor = "member"});
        member_get = add(member, 2, {.method = "GET", .path = "/admin-api/system/post/get",
                                     .query_params = j(R"({"id": "42"})"),
                                     .response_body = j(R"({"code": 0, "data": {"id": 42}})"), .actor = "member"});
    }

    std::filesystem::path db_path() const { return tmp.path() / "recordings.db"; }

    TempDir tmp;
    std::int64_t admin = 0, member = 0, empty = 0;
    std::int64_t login = 0, create = 0, member_create = 0, member_get = 0;
};

TEST_F(BlueprintWriterDbTest, ReportsBadRequestsWithTheirMessages) {
    struct Case {
        std::string_view name;
        ConvertRequest request;
        std::string message;
    };
    // Only the calls of the requested sessions are searched, so an id that exists in another
    // session is "not found". A session that does not exist is reported even though another listed
    // one does. The message about sessions without calls repeats the ids as given, including the
    // duplicate.
    const Case cases[] = {
        {"no session", {.db_path = db_path(), .target_call_id = 1}, "Must provide session_id or session_ids."},
        {"sessions without calls", {.db_path = db_path(), .session_ids = std::vector<std::int64_t>{empty, empty},
                                    .target_call_id = 1},
         fmt::format("Sessions [{0}, {0}] have no API calls.", empty)},
        {"a session that does not exist", {.db_path = db_path(), .session_id = 998, .session_ids = std::vector{admin},
                                           .target_call_id = 1},
         "session #998 not found"},
        {"call of another session", {.db_path = db_path(), .session_id = admin, .target_call_id = member_get},
         "Target API call not found."},
        {"no target", {.db_path = db_path(), .session_id = admin}, "Target API call not found."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            convert_to_analysis_json(c.request);
            ADD_FAILURE() << "no error";
        } catch (const InvalidInput& e) {
            EXPECT_EQ(e.what(), c.message);
        }
    }
}

TEST_F(BlueprintWriterDbTest, MergesSessionsInListOrder) {
    // The first listed session holding the path gives the target; both roles make the actor null.
    const Json doc = convert_to_analysis_json({.db_path = db_path(),
                                               .session_ids = std::vector{member, admin},
                                               .target_path = "/admin-api/system/post/create",
                                               .target_method = "post"});
    // The member session is listed first, so its create is the target, although the admin's create
    // was recorded earlier and has the lower id. The method was given as "post", which shows that
    // letter case does not matter.
    EXPECT_EQ(doc["_meta"]["session_id"], member);
    EXPECT_TRUE(doc["apis"][0]["actor"].is_null());

    // The same endpoint in one session alone has a single role. This shows that the null actor
    // above comes from merging the sessions and not from the endpoint.
    const Json alone = convert_to_analysis_json(
        {.db_path = db_path(), .session_id = admin, .target_path = "/admin-api/system/post/create"});
    EXPECT_EQ(alone["_meta"]["session_id"], admin);
    EXPECT_EQ(alone["apis"][0]["actor"], "admin");
}

TEST_F(BlueprintWriterDbTest, CrossRoleCasesForTheOtherAccountRoles) {
    const std::filesystem::path env = tmp.write("env.yaml",
                                                "auth:\n  accounts:\n    - role: admin\n    - role: member\n"
                                                "    - role: auditor\n");
    // Returns the roles that the cases put in place of the recorded one, in case order. Cases
    // without actor_override are ordinary ones and are passed over.
    auto overrides = [&](std::int64_t target) {
        const Json doc = convert_to_analysis_json({.db_path = db_path(), .session_ids = std::vector{admin, member},
                                                   .target_call_id = target, .env_yaml_path = env});
        std::vector<std::string> roles;
        for (const Json& c : doc["test_cases"]) {
            if (c["test_data"].contains("actor_override")) roles.push_back(c["test_data"]["actor_override"]);
        }
        return roles;
    };
    // Only the member session calls the get endpoint; both roles call create.
    EXPECT_EQ(overrides(member_get), (std::vector<std::string>{"admin", "auditor"}));
    // Both recorded roles call create, so the document has no single actor to contrast with, and
    // no cross-role case is made, not even for auditor.
    EXPECT_EQ(overrides(create), std::vector<std::string>{});
}

// The command reads the settings once and hands them over: the conversion does not open the file
// again (here it is gone by then), and the roles still come from what was read.
TEST_F(BlueprintWriterDbTest, SettingsReadOnceServeTheWholeConversion) {
    const std::filesystem::path env = tmp.write("env.yaml", "auth:\n  accounts:\n    - role: admin\n    - role: auditor\n");
    const project_config::ApiSettingsRead read = project_config::read_api_settings(env);
    // With the file gone, a second reading would find no accounts, since an absent settings file
    // gives an empty list. The roles expected below can therefore only come from the settings
    // passed in.
    std::filesystem::remove(env);
    const Json doc = convert_to_analysis_json({.db_path = db_path(), .session_ids = std::vector{admin, member},
                                               .target_call_id = member_get, .env_yaml_path = env,
                                               .env_settings = read});
    std::vector<std::string> roles;
    for (const Json& c : doc["test_cases"]) {
        if (c["test_data"].contains("actor_override")) roles.push_back(c["test_data"]["actor_override"]);
    }
    EXPECT_EQ(roles, (std::vector<std::string>{"admin", "auditor"}));
}

// One conversion opens its settings once: api_tests/env.yaml, or a unified project's vexlo.yaml where
// that is absent, and the roles still reach the cases; a role only the machine-local
// vexlo.local.yaml knows is never read.
TEST_F(BlueprintWriterDbTest, TheCommandOpensTheSettingsFileOnce) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        std::map<std::string, int> opened;
    };
    const Case cases[] = {
        {"env.yaml", {{"api_tests/env.yaml", "auth:\n  accounts:\n    - role: admin\n    - role: auditor\n"}},
         {{"env.yaml", 1}}},
        {"unified",
         {{"vexlo.yaml", "schema: vexlorin.project/v1\naccounts:\n  boss: {role: admin}\n  auditor: {}\n"},
          {"vexlo.local.yaml", "accounts:\n  tester: {}\napi:\n  auth:\n    accounts:\n      - role: local\n"}},
         {{"vexlo.yaml", 1}}},
        {"unified, roles in the api: block",
         {{"vexlo.yaml", "schema: vexlorin.project/v1\napi:\n  auth:\n    accounts:\n      - role: admin\n"
                         "      - role: auditor\n"}},
         {{"vexlo.yaml", 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir project;
        for (const auto& [name, text] : c.files) project.write(name, text);
        std::map<std::string, int> opened;
        ConvertCalls calls;
        // Counts reads by file name and then reads the real file, so the conversion behaves as
        // usual while the test watches it.
        calls.settings_disk.read_text = [&opened](const std::filesystem::path& path) {
            ++opened[path.filename().string()];
            return files::read_text_file(path);
        };
        std::ostringstream out, err;
        std::istringstream in;
        // The path given is api_tests/env.yaml in all three rows. In the unified projects that
        // file does not exist, and the settings are found in vexlo.yaml one directory up.
        const int status = blueprint_writer::main(
            {"--db", db_path().string(), "--sessions", fmt::format("{},{}", admin, member), "--call-id",
             std::to_string(member_get), "--stdout", "--env-yaml", (project.path() / "api_tests" / "env.yaml").string()},
            {out, err, in}, calls);
        ASSERT_EQ(status, 0) << err.str();
        // The maps are compared whole, so a second read of the settings fails the test, and so
        // does a read of any further file through the hook, such as vexlo.local.yaml.
        EXPECT_EQ(opened, c.opened);
        const Json doc = json_text::loads(out.str());
        std::vector<std::string> roles;
        for (const Json& test_case : doc["test_cases"]) {
            if (test_case["test_data"].contains("actor_override")) roles.push_back(test_case["test_data"]["actor_override"]);
        }
        EXPECT_EQ(roles, (std::vector<std::string>{"admin", "auditor"}));
    }
}

// End to end through vxl: a unified project's accounts (a role, else the key) give the document an
// env.yaml project gives with those roles in auth.accounts, byte for byte; vexlo.local.yaml's
// accounts are machine-local and give none.
TEST_F(BlueprintWriterDbTest, AUnifiedProjectsAccountsGiveTheCrossRoleCasesOfAnEnvYamlProject) {
    TempDir env_project, unified_project;
    env_project.write("api_tests/env.yaml", "auth:\n  accounts:\n    - role: admin\n    - role: member\n"
                                           "    - role: auditor\n");
    unified_project.write("vexlo.yaml", "schema: vexlorin.project/v1\naccounts:\n  admin: {username: CHANGE_ME}\n"
                                        "  member: {role: member}\n  boss: {role: auditor}\ndefault_account: admin\n");
    unified_project.write("vexlo.local.yaml", "accounts:\n  tester: {username: t}\n");
    // Runs the real binary with the project as its working directory and without --env-yaml, so
    // the settings have to be found at their usual places. Returns the printed text together with
    // the document it points to.
    const auto convert = [&](const TempDir& project) {
        const auto run = testing::run_command(
            {testing::vxl_binary(), "api", "analyze", "convert", "--db", db_path().string(), "--sessions",
             fmt::format("{},{}", admin, member), "--call-id", std::to_string(member_get)},
            project.path());
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(run.out.starts_with("Written to: .brantiq/")) << run.out;
        // The prefix is 12 characters long, and the printed text also ends in a line break.
        // Starting at 12 and taking the size less 13 leaves the bare path, which is relative to
        // the project.
        return std::pair{run.out, project.read(run.out.substr(std::string_view("Written to: ").size(),
                                                             run.out.size() - std::string_view("Written to: \n").size()))};
    };
    const auto [env_written, env_document] = convert(env_project);
    const auto [unified_written, unified_document] = convert(unified_project);
    // The printed path is relative, so it can be equal for two projects in different directories.
    // The documents are compared as text, which covers key order and layout too.
    EXPECT_EQ(unified_written, env_written);
    EXPECT_EQ(unified_document, env_document);
    const Json document = j(unified_document);
    std::vector<std::string> roles;
    for (const Json& test_case : document["test_cases"]) {
        if (test_case["test_data"].contains("actor_override")) roles.push_back(test_case["test_data"]["actor_override"]);
    }
    EXPECT_EQ(roles, (std::vector<std::string>{"admin", "auditor"}));
}

TEST_F(BlueprintWriterDbTest, APathTheLoginChainNamesIsLoginLike) {
    // An endpoint that counts as part of the login gets no case that calls it without a session,
    // so the presence of that one test point shows how the endpoint was classed.
    auto has_no_session_case = [&](const std::filesystem::path& env) {
        const Json doc = convert_to_analysis_json(
            {.db_path = db_path(), .session_id = member, .target_call_id = member_get, .env_yaml_path = env});
        return std::any_of(doc["test_cases"].begin(), doc["test_cases"].end(),
                           [](const Json& c) { return c["testpoint"] == "不携带已认证会话调用接口。"; });
    };
    // The same call is converted twice, and just the path in the login chain changes. A chain that
    // names /login leaves the endpoint an ordinary one; a chain that names the endpoint itself
    // makes it login-like.
    EXPECT_TRUE(has_no_session_case(tmp.write("plain.yaml", "auth:\n  steps:\n    - {name: login, path: /login}\n")));
    EXPECT_FALSE(has_no_session_case(
        tmp.write("chain.yaml", "auth:\n  steps:\n    - {name: login, path: /admin-api/system/post/get}\n")));
}

// Without a login chain in env.yaml, a "/sessions" path is login-like where the chain detected in
// its own recording names it: a JSON sign-in there is, a notebook-style session record behind a
// form login is not.
TEST_F(BlueprintWriterDbTest, ASessionsPathIsLoginLikeWhereTheRecordedChainNamesIt) {
    // The two sessions added here both post to a path ending in /sessions, once as a sign-in with
    // email and password and once as a notebook record after a form login. The path cannot decide
    // between them, so the recorded chain has to.
    std::int64_t json_login = 0, sign_in = 0, notebook = 0, session_create = 0;
    {
        db::Connection conn = db::get_connection(db_path());
        json_login = db::create_session(conn, "json-login", "http://app.example.com");
        notebook = db::create_session(conn, "notebook", "http://app.example.com");
        auto add = [&](std::int64_t session, std::int64_t seq, db::NewApiCall c) {
            c.host = "app.example.com";
            if (c.status_code == 0) c.status_code = 200;
            return db::insert_api_call(conn, session, seq, c);
        };
        sign_in = add(json_login, 1, {.method = "POST", .path = "/api/users/sessions",
                                      .request_content_type = "application/json",
                                      .request_body = j(R"({"email": "a@b.c", "password": "pw"})"),
                                      .response_body = j(R"({"token": "t"})")});
        add(json_login, 2, {.method = "GET", .path = "/api/items", .response_body = j("[]")});
        add(notebook, 1, {.method = "GET", .path = "/login", .response_body = "<form></form>"});
        // A form post to /login answered by a redirect is the sign-in of this session. The chain
        // found in the recording therefore names /login, and the later /api/sessions call stays an
        // ordinary API.
        add(notebook, 2, {.method = "POST", .path = "/login", .status_code = 302,
                          .request_content_type = "application/x-www-form-urlencoded",
                          .request_body = "password=pw&_xsrf=x"});
        session_create = add(notebook, 3, {.method = "POST", .path = "/api/sessions",
                                           .request_content_type = "application/json",
                                           .request_body = j(R"({"path": "a.ipynb", "type": "notebook"})"),
                                           .response_body = j(R"({"id": "5f0c2a1e-7d1b-4c4e-9a53-1d2a3b4c5d6e"})")});
    }
    struct Case {
        const char* name;
        std::int64_t session;
        std::int64_t target;
        std::string env_yaml;  // empty: no env.yaml
        bool has_no_session_case;
    };
    // The settings come before the recording: in the second row env.yaml names /login, so the real
    // sign-in path is treated as an ordinary API. A placeholder path counts as no chain, and the
    // third row falls back to the recording just as the first does.
    const Case cases[] = {
        {"a JSON sign-in the recorded chain names", json_login, sign_in, "", false},
        {"env.yaml's chain holds over the recording", json_login, sign_in,
         "auth:\n  steps:\n    - {name: login, path: /login}\n", true},
        {"env.yaml's placeholder chain names nothing", json_login, sign_in,
         "auth:\n  steps:\n    - {name: login, path: \"__TODO_LOGIN_PATH__\"}\n", false},
        {"a session record behind a form login", notebook, session_create, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows without settings get a path that is never written, which the loaders treat as an
        // empty configuration. The others overwrite one shared file, which is read before the next
        // row begins.
        const std::filesystem::path env =
            c.env_yaml.empty() ? tmp.path() / "missing.yaml" : tmp.write("sessions-env.yaml", c.env_yaml);
        const Json doc = convert_to_analysis_json(
            {.db_path = db_path(), .session_id = c.session, .target_call_id = c.target, .env_yaml_path = env});
        EXPECT_EQ(std::any_of(doc["test_cases"].begin(), doc["test_cases"].end(),
                              [](const Json& t) { return t["testpoint"] == "不携带已认证会话调用接口。"; }),
                  c.has_no_session_case);
    }
}

TEST_F(BlueprintWriterDbTest, SavesTheStoredForm) {
    // Neither directory exists yet, so saving also has to create the path leading to the file.
    const std::filesystem::path out = tmp.path() / "deep" / "out";
    const ConvertRequest request{.db_path = db_path(), .session_id = admin, .target_call_id = create,
                                 .api_name = "新增岗位", .output_dir = out};
    const std::string written = convert_and_save(request);
    EXPECT_EQ(written, (out / "system_create_post.json").string());
    // The written path is normalised, as the env.yaml skeleton's is.
    ConvertRequest dotted = request;
    // Adds a "." in the middle and an empty last part, which leaves a trailing separator. The
    // returned path must still be the same text as before.
    dotted.output_dir = tmp.path() / "deep" / "." / "out" / "";
    EXPECT_EQ(convert_and_save(dotted), written);
    const std::string text = files::read_text_file(written);
    EXPECT_EQ(text, json_text::dumps_pretty(convert_to_analysis_json(request)));
    EXPECT_EQ(text.back(), '}');
    EXPECT_NE(text.find("\"name\": \"新增岗位\""), std::string::npos);
    EXPECT_EQ(convert_and_save(request), written);  // saved again over the same file
}

TEST_F(BlueprintWriterDbTest, KeptSessionFactsFollowTheRecording) {
    const std::filesystem::path out = tmp.path() / "out";
    const ConvertRequest cached{.db_path = db_path(), .session_id = admin, .target_call_id = create,
                                .output_dir = out, .cache = {.dir = facts_cache_dir(out)}};
    // A copy of the request with the cache switched off. It serves as the reference through the
    // test, since its result is worked out from the database each time.
    ConvertRequest uncached = cached;
    uncached.cache = {};
    const std::filesystem::path file = session_facts::cache_file(cached.cache.dir, db_path(), admin);
    const std::string written = convert_and_save(cached);
    const std::string first = files::read_text_file(written);
    EXPECT_EQ(first, json_text::dumps_pretty(convert_to_analysis_json(uncached)));
    ASSERT_TRUE(std::filesystem::is_regular_file(file));
    EXPECT_EQ(json_text::loads(files::read_text_file(file))["schema"], session_facts::SCHEMA);
    EXPECT_EQ(convert_to_analysis_json(cached)["apis"][0]["actor"], "admin");
    // The target sent no credential, so the login was detected (the whole session read) once,
    // and is kept: a later conversion takes it from the facts. A kept login said to come after
    // the target makes the target public (no refusal cases), which shows it is the one read.
    Json kept = json_text::loads(files::read_text_file(file));
    // The login is kept with its sequence number and its paths. The number is what decides whether
    // a target was called before or after signing in.
    EXPECT_EQ(kept["login"], j(R"({"seq": 1, "step_paths": ["/admin-api/system/auth/login"]})"));
    // Counts the security cases, which include those that expect a call without valid credentials
    // to be refused. The fallback value keeps a case without a category from raising an error.
    const auto refusals = [](const Json& document) {
        return std::count_if(document["test_cases"].begin(), document["test_cases"].end(),
                             [](const Json& c) { return c.value("case_category", "") == "security"; });
    };
    const std::string kept_text = files::read_text_file(file);
    // The target has sequence number 2, so a login moved from 1 to 9 comes after it and the
    // endpoint looks public. Fewer refusal cases than in the uncached result prove that the kept
    // value was used and not worked out again.
    kept["login"]["seq"] = 9;
    files::write_text_file(file, json_text::dumps_line(kept));
    EXPECT_LT(refusals(convert_to_analysis_json(cached)), refusals(convert_to_analysis_json(uncached)));
    // Puts the true facts back, as the steps below expect a cache that agrees with the recording.
    files::write_text_file(file, kept_text);

    // Another session recorded since: the facts still hold, and are kept under the database's
    // new last call, which the next conversion finds without counting the session's calls.
    const auto stored_key = [&] { return json_text::loads(files::read_text_file(file))["key"]; };
    // The key as it stands before anything else is recorded. The check below allows one part of it
    // to change and no other.
    const Json made_under = stored_key();
    std::int64_t elsewhere = 0;
    {
        db::Connection conn = db::get_connection(db_path());
        const std::int64_t other = db::create_session(conn, "other");
        elsewhere = db::insert_api_call(conn, other, 1,
                                        {.method = "POST", .host = "erp.example.com",
                                         .path = "/admin-api/system/post/create", .status_code = 200,
                                         .actor = "auditor"});
    }
    EXPECT_EQ(convert_and_save(cached), written);
    EXPECT_EQ(files::read_text_file(written), first);
    Json expected_key = made_under;
    // A call in another session raises the last call id of the whole database, though this
    // session's facts are unchanged. The key is moved on to the new id while the document stays
    // the same to the last byte.
    expected_key["database_last_call_id"] = elsewhere;
    EXPECT_EQ(stored_key(), expected_key);

    // Recorded further: another role calls the endpoint, so the kept facts no longer hold.
    {
        db::Connection conn = db::get_connection(db_path());
        // A call in the same session changes what the facts say: create is now used by admin and
        // auditor, so the actor becomes null. A conversion still using the old facts would answer
        // admin here.
        db::insert_api_call(conn, admin, 3,
                            {.method = "POST", .host = "erp.example.com", .path = "/admin-api/system/post/create",
                             .status_code = 200, .request_body = j(R"({"name": "y"})"),
                             .response_body = j(R"({"code": 0, "data": 44})"), .actor = "auditor"});
    }
    EXPECT_TRUE(convert_to_analysis_json(cached)["apis"][0]["actor"].is_null());
    EXPECT_EQ(json_text::dumps_pretty(convert_to_analysis_json(cached)),
              json_text::dumps_pretty(convert_to_analysis_json(uncached)));

    // A file that does not read, or of another schema, is made again.
    // A file of the first schema (calls as lists) is made again too.
    const std::string first_schema = fmt::format(
        R"({{"schema": "session_facts/1", "key": {}, "calls": [[1, 1, "GET", "/x", 200, null]], "upgrades": []}})",
        json_text::dumps_line(stored_key()));
    // So is one whose key holds but whose rows do not read (a text out of place, a cut row).
    // Or whose texts do not (a length past the end, no length, a text list).
    const auto current = [&](const char* rows, const char* forms = "", const char* texts = R"("3:GET2:/x")",
                             const char* names = R"("")") {
        // Builds a file that has the right schema and key, so only its content can make it
        // unusable. Texts are stored one after another with their lengths, as in 3:GET2:/x, and a
        // row refers to them by position: in 1,1,0,1,200,-1 the 0 is GET and the 1 is /x. The
        // forms argument begins with a comma, because it is appended behind the last field.
        return fmt::format(R"({{"schema": "{}", "key": {}, "texts": {}, "calls": "{}", )"
                           R"("upgrades": "", "varying_names": {}{}}})",
                           session_facts::SCHEMA, json_text::dumps_line(stored_key()), texts, rows, names, forms);
    };
    // The previous schemas, without path forms or with the texts as a list, are made again too.
    const std::string second_schema = fmt::format(
        R"({{"schema": "session_facts/2", "key": {}, "texts": ["GET", "/x"], "calls": "1,1,0,1,200,-1;", "upgrades": ""}})",
        json_text::dumps_line(stored_key()));
    const std::string third_schema = fmt::format(
        R"({{"schema": "session_facts/3", "key": {}, "texts": ["GET", "/x"], "calls": "1,1,0,1,200,-1;", )"
        R"("upgrades": "", "varying_names": [], "path_forms": ""}})",
        json_text::dumps_line(stored_key()));
    // Each entry breaks one thing: broken JSON, an older schema, an empty file, a text position of
    // 5 where two texts exist, a row cut short, a letter in place of a number, or path forms of
    // the wrong length or type. In 3:GET9:/x the length 9 runs past the end, and in 3:GET/x the
    // second length is missing.
    for (const std::string& bad : {std::string("{not json"), std::string(R"({"schema": "session_facts/0", "calls": []})"),
                                   std::string(), first_schema, second_schema, third_schema,
                                   current("1,1,0,5,200,-1;"), current("1,1,0,1,200"), current("1,1,0,1,200,-1;2,x;"),
                                   current("1,1,0,1,200,-1;", R"(, "path_forms": "1,1,1,7;")"),
                                   current("1,1,0,1,200,-1;", R"(, "path_forms": "1,1,1;")"),
                                   current("1,1,0,1,200,-1;", R"(, "path_forms": 3)"),
                                   current("1,1,0,1,200,-1;", "", R"("3:GET9:/x")"),
                                   current("1,1,0,1,200,-1;", "", R"("3:GET/x")"),
                                   current("1,1,0,1,200,-1;", "", R"(["GET", "/x"])"),
                                   current("1,1,0,1,200,-1;", "", R"("3:GET2:/x")", R"("2;")"),
                                   current("1,1,0,1,200,-1;", "", R"("3:GET2:/x")", R"([])")}) {
        SCOPED_TRACE(bad);
        files::write_text_file(file, bad);
        // A damaged cache must not show in the result or raise an error, and the file is
        // afterwards written again in the current schema. The next bad text then replaces a good
        // file, so the entries do not depend on one another.
        EXPECT_EQ(json_text::dumps_pretty(convert_to_analysis_json(cached)),
                  json_text::dumps_pretty(convert_to_analysis_json(uncached)));
        EXPECT_EQ(json_text::loads(files::read_text_file(file))["schema"], session_facts::SCHEMA);
    }
}

// File names standing where ids do are marked in every call of the session, as the kept facts
// marked them, and also where a link names one the facts did not: the kept and the unkept
// conversions of every call write the same files.
TEST_F(BlueprintWriterDbTest, KeptFactsMarkNamedIdsAsAConversionWithoutThem) {
    std::vector<std::int64_t> ids;
    {
        db::Connection conn = db::get_connection(db_path());
        const std::int64_t files_session = db::create_session(conn, "files", "http://notes.example.com");
        std::int64_t seq = 0;
        // Keeps the ids in recording order, so position 4 below is the GET of draft1.md, the
        // target of the link.
        const auto add = [&](std::string method, std::string path, std::string answer = R"({"code": 0})") {
            ids.push_back(db::insert_api_call(conn, files_session, ++seq,
                                              {.method = std::move(method), .host = "notes.example.com",
                                               .path = std::move(path), .status_code = 200,
                                               .response_body = j(answer)}));
            return ids.back();
        };
        // This path and the next have the same shape and differ in their last segment only, and
        // this variation is what marks the file names as ids.
        add("GET", "/api/contents/Untitled.txt");
        add("GET", "/api/contents/notes.txt");
        add("PATCH", "/api/contents/notes.txt/rename", R"({"path": "draft1.md"})");
        const std::int64_t made = add("POST", "/api/drafts/create", R"({"code": 0, "data": {"path": "draft1.md"}})");
        const std::int64_t opened = add("GET", "/api/drafts/draft1.md/get");
        add("DELETE", "/api/drafts/draft1.md/delete");
        // Named as the GET is only where both are marked: the GET's file then names its method.
        add("POST", "/api/drafts/draft1.md/get");
        add("DELETE", "/api/contents/notes.txt");
        // Kept texts that hold what their stored form escapes or counts by (quotes, non-ASCII
        // characters, a length and a colon).
        add("GET", "/api/contents/3:notes\"笔记\\.txt");
        add("GET", "/api/contents/12:34.txt");
        // Only this link names draft1.md an id: no two paths of one shape vary over it.
        db::insert_param_link(conn, files_session, opened, made,
                              {.target_location = "path_segment", .target_field = "path[2]",
                               .source_field = "data.path", .matched_value = "draft1.md", .confidence = 0.9});
        conn.commit();
        // Points the fixture's admin member at the new session, which the requests below use as
        // their session id.
        admin = files_session;
    }
    const std::filesystem::path kept_out = tmp.path() / "kept";
    const std::filesystem::path unkept_out = tmp.path() / "unkept";
    // Converts each call twice into two separate directories, once with kept facts and once
    // without. The directories grow in the same order, so a name that depends on documents already
    // present has the same conditions on both sides.
    for (const std::int64_t id : ids) {
        SCOPED_TRACE(id);
        ConvertRequest kept{.db_path = db_path(), .session_id = admin, .target_call_id = id, .output_dir = kept_out,
                            .cache = {.dir = facts_cache_dir(kept_out)}};
        ConvertRequest unkept = kept;
        unkept.output_dir = unkept_out;
        unkept.cache = {};
        // The first conversion makes the facts; later ones read them.
        const std::string kept_file = convert_and_save(kept);
        const std::string unkept_file = convert_and_save(unkept);
        // The names are compared as well as the contents, because an id marked on one side alone
        // would change the template and with it the file name.
        EXPECT_EQ(std::filesystem::path(kept_file).filename(), std::filesystem::path(unkept_file).filename());
        EXPECT_EQ(files::read_text_file(kept_file), files::read_text_file(unkept_file));
        // The link marks the POST of the same path too, which then meets the GET's name.
        if (id == ids[4]) {
            EXPECT_EQ(std::filesystem::path(kept_file).filename(), "drafts_get_drafts_get.json");
        }
    }
    const Json opened = convert_to_analysis_json(
        {.db_path = db_path(), .session_id = admin, .target_call_id = ids[4], .cache = {.dir = facts_cache_dir(kept_out)}});
    // The file name has become the placeholder draft_id although no other path varies at that
    // place, so the mark can only have come from the link.
    EXPECT_EQ(opened["apis"][0]["path"], "/api/drafts/{draft_id}/get");
    std::vector<std::string> kept_names;
    std::vector<std::string> unkept_names;
    // Goes through everything written without the cache, subdirectories included, and compares
    // each file with its counterpart at the same relative path.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(unkept_out)) {
        if (entry.is_directory()) continue;
        unkept_names.push_back(entry.path().lexically_relative(unkept_out).string());
        EXPECT_EQ(files::read_text_file(kept_out / unkept_names.back()), files::read_text_file(entry.path()))
            << unkept_names.back();
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(kept_out)) {
        // The cache lies inside the kept output directory, so its own files are left out; the
        // other side has none to match them.
        if (!entry.is_directory() && entry.path().string().find("convert_cache") == std::string::npos) {
            kept_names.push_back(entry.path().lexically_relative(kept_out).string());
        }
    }
    // Directory iteration gives no fixed order, so both lists are sorted before they are compared.
    std::sort(kept_names.begin(), kept_names.end());
    std::sort(unkept_names.begin(), unkept_names.end());
    EXPECT_EQ(kept_names, unkept_names);
    // Shows that this session had marked path forms to keep. Otherwise the comparison above could
    // pass without ever using them.
    EXPECT_TRUE(json_text::loads(files::read_text_file(session_facts::cache_file(facts_cache_dir(kept_out), db_path(), admin)))
                    .contains("path_forms"));
}

TEST_F(BlueprintWriterDbTest, WritesTheDocumentAndItsPlanBothOrNeither) {
    const std::filesystem::path out = tmp.path() / "out";
    const ConvertRequest request{.db_path = db_path(), .session_id = admin, .target_call_id = create, .output_dir = out};
    const std::filesystem::path document = out / "system_create_post.json";
    files::write_text_file(document, "old");
    // The plan's directory cannot be made: the second write fails.
    files::write_text_file(out / "plans", "not a directory");
    // A plain file named plans stands where the plan's directory would go, so the plan cannot be
    // written. The document must then keep its old text, even though it could have been written
    // itself.
    EXPECT_THROW(convert_and_save(request), FileError);
    EXPECT_EQ(files::read_text_file(document), "old");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(out)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    // Only the two files put there by the test may remain, so a temporary file left over from the
    // failed attempt would be noticed.
    EXPECT_EQ(names, (std::vector<std::string>{"plans", "system_create_post.json"}));

    // With the obstacle removed the same request succeeds, which shows that the failure came from
    // the plan alone and left nothing behind that blocks a retry.
    std::filesystem::remove(out / "plans");
    const std::string written = convert_and_save(request);
    const std::filesystem::path plan = out / "plans" / "system_create_post.plan.json";
    EXPECT_EQ(files::read_json_file(plan)["analysis"], "system_create_post.json");
    // The plan reads as up to date: another conversion does not make it again.
    EXPECT_GT(std::filesystem::last_write_time(plan), std::filesystem::last_write_time(written));
}

TEST(BlueprintWriterSkeleton, RendersTheFixedLines) {
    // Passes all four values, so each optional part of the skeleton is present. The expected text
    // is spelled out in full because comments, blank lines and indentation are part of what the
    // user gets to edit. The tenant id "42" comes out as a bare number, whereas the paths are
    // quoted.
    const std::string text = _render_env_skeleton(
        {.base_url = "http://erp.example.com",
         .login_path = "/admin-api/system/auth/login",
         .tenant_id = "42",
         .response_contract = j(R"({"success": {"type": "http_status", "success_value": 200},
                                    "data_path": "", "token_path": "data.accessToken"})")});
    EXPECT_EQ(text,
              "base_url: \"http://erp.example.com\"\n"
              "\n"
              "common_headers: {}\n"
              "\n"
              "request:\n"
              "  verify_ssl: false\n"
              "  proxy:\n"
              "    enabled: false\n"
              "    scheme: \"http\"\n"
              "    host: \"127.0.0.1\"\n"
              "    port: 8080\n"
              "\n"
              "auth:\n"
              "  type: multi_step\n"
              "  token_ttl_seconds: 1800\n"
              "  # TODO: detect-login 未识别到登录链，请按下面骨架填写真实路径 / 字段\n"
              "  steps:\n"
              "    - name: login\n"
              "      method: POST\n"
              "      path: \"/admin-api/system/auth/login\"\n"
              "      body:\n"
              "        username: \"\"\n"
              "        password: \"\"\n"
              "\n"
              "response_contract:\n"
              "  success:\n"
              "    type: http_status\n"
              "    success_value: 200\n"
              "  data_path: \"\"\n"
              "  token_path: \"data.accessToken\"\n"
              "\n"
              "test_data:\n"
              "  tenant_id: 42\n");
    // With just a base URL the login path becomes the placeholder, the tenant id becomes 1, and
    // the response_contract block is left out, so test_data follows the login body directly.
    const std::string bare = _render_env_skeleton({.base_url = "http://h"});
    EXPECT_NE(bare.find("      path: \"__TODO_LOGIN_PATH__\"\n      body:"), std::string::npos);
    EXPECT_NE(bare.find("        password: \"\"\n\ntest_data:\n  tenant_id: 1\n"), std::string::npos);
}

TEST(BlueprintWriterSkeleton, RecordedTextsCannotChangeTheStructure) {
    TempDir tmp;
    // Each value tries to end its own quoting with a quote or a line break and to add a YAML key
    // of its own. Read back, all three must be plain texts again, and auth.type must still be
    // multi_step.
    const std::filesystem::path path = tmp.write(
        "env.yaml", _render_env_skeleton({.base_url = "http://h\"\nauth: {type: none}\n#",
                                          .login_path = "/login\"\n  evil: [1]",
                                          .tenant_id = "7\ntest_strategy: {}"}));
    const Json loaded = j(pyyaml_load(path));
    EXPECT_EQ(loaded["base_url"], "http://h\"\nauth: {type: none}\n#");
    EXPECT_EQ(loaded["auth"]["type"], "multi_step");
    EXPECT_EQ(loaded["auth"]["steps"][0]["path"], "/login\"\n  evil: [1]");
    // The tenant id begins with a digit but is not a number as a whole, so it cannot be written
    // bare as 42 was. It has to come back as one text, line break included.
    EXPECT_EQ(loaded["test_data"], j(R"({"tenant_id": "7\ntest_strategy: {}"})"));
    EXPECT_FALSE(loaded.contains("test_strategy"));
}

// The first added call has an empty tenant header and is passed over; the second spells the name
// differently, and its t-9 is used. Header names are thus matched in any letter case.
TEST_F(BlueprintWriterDbTest, WritesTheSkeletonWhenNoLoginChainIsFound) {
    {
        db::Connection conn = db::get_connection(db_path());
        db::insert_api_call(conn, member, 3, {.method = "GET", .host = "erp.example.com", .path = "/x",
                                              .status_code = 200, .request_headers = j(R"({"tenant-id": ""})")});
        db::insert_api_call(conn, member, 4, {.method = "GET", .host = "erp.example.com", .path = "/y",
                                              .status_code = 200,
                                              .request_headers = j(R"({"Tenant-Id": "t-9", "x": "1"})")});
    }
    // The member session has no login; its empty base URL falls back to the first call's origin.
    const std::filesystem::path out = tmp.path() / "new" / "dir" / ".." / "env.yaml";
    // The file at the normalised target exists already. Afterwards its old key is gone, because
    // without a login chain the skeleton replaces the whole file.
    tmp.write("new/env.yaml", "old: content\n");
    const std::string written = generate_env_yaml({.db_path = db_path(), .session_id = member, .output_path = out});
    // "new/dir/.." is resolved before the path is returned, and the file is written at
    // new/env.yaml.
    EXPECT_EQ(written, (tmp.path() / "new" / "env.yaml").string());
    const Json loaded = j(pyyaml_load(written));
    EXPECT_EQ(loaded["base_url"], "http://erp.example.com");
    EXPECT_EQ(loaded["auth"]["steps"][0]["path"], "__TODO_LOGIN_PATH__");
    EXPECT_EQ(loaded["test_data"]["tenant_id"], "t-9");
    EXPECT_FALSE(loaded.contains("old"));
}

TEST_F(BlueprintWriterDbTest, MergesTheDetectedLoginChainWithTheActorAccounts) {
    std::int64_t reviewer = 0;
    {
        db::Connection conn = db::get_connection(db_path());
        reviewer = db::create_session(conn, "reviewer", "", "reviewer");
        // A second login through the same endpoint, under another role and with another password.
        // It supplies an account to the settings, but the steps of the chain are expected from the
        // admin's session.
        db::insert_api_call(conn, reviewer, 1,
                            {.method = "POST", .host = "erp.example.com", .path = "/admin-api/system/auth/login",
                             .status_code = 200, .request_content_type = "application/json",
                             .request_body = j(R"({"username": "rita", "password": "pw-rita-2"})"),
                             .response_body = j(R"({"code": 0, "data": {"accessToken": "t2"}})"),
                             .actor = "reviewer"});
    }
    // The user's file holds a placeholder address and a block the generator does not know. With a
    // login chain found, the new content is merged: base_url is replaced by the recorded one and
    // my_block stays.
    tmp.write("api_tests/env.yaml", "base_url: \"http://localhost:8080\"  # TODO\n\nmy_block:\n  kept: 1\n");
    const std::filesystem::path out = tmp.path() / "api_tests" / "env.yaml";
    EXPECT_EQ(generate_env_yaml({.db_path = db_path(), .session_id = admin, .output_path = out,
                                 .session_ids = std::vector{admin, reviewer}}),
              out.string());
    const std::string text = tmp.read("api_tests/env.yaml");
    // The password from the second login must not reach the file, where an account is to be
    // recognised by its role.
    EXPECT_EQ(text.find("pw-rita-2"), std::string::npos) << text;
    // This comment belongs to the skeleton, so its absence shows that the chain was detected and
    // the merging path was taken.
    EXPECT_EQ(text.find("TODO: detect-login"), std::string::npos) << text;
    const Json loaded = j(pyyaml_load(out));
    EXPECT_EQ(loaded["my_block"]["kept"], 1);
    EXPECT_EQ(loaded["base_url"], "http://erp.example.com");
    EXPECT_EQ(loaded["auth"]["steps"][0]["path"], "/admin-api/system/auth/login");
    std::vector<std::string> roles;
    for (const Json& account : loaded["auth"]["accounts"]) roles.push_back(account["role"]);
    EXPECT_EQ(roles, (std::vector<std::string>{"admin", "reviewer"}));
    // The recorded answers carry a code of 0 in their body, so success is judged by that business
    // code, where the skeleton would use the HTTP status.
    EXPECT_EQ(loaded["response_contract"]["success"]["type"], "business_code");
}

TEST_F(BlueprintWriterDbTest, ReportsMissingSessions) {
    struct Case {
        std::string_view name;
        EnvRequest request;
        std::string message;
    };
    // An empty list counts as no session. Where both an id and a list are given, each of them has
    // to exist: a missing id is reported although the listed session is there, and the other way
    // round. The fixture creates three sessions, so 12 and 13 are free.
    const Case cases[] = {
        {"no session", {.db_path = db_path()}, "generate_env_yaml: session_id or session_ids is required."},
        {"empty list", {.db_path = db_path(), .session_ids = std::vector<std::int64_t>{}},
         "generate_env_yaml: session_id or session_ids is required."},
        {"missing primary", {.db_path = db_path(), .session_id = 12, .session_ids = std::vector{admin}},
         "session #12 not found"},
        {"missing listed session", {.db_path = db_path(), .session_id = admin, .session_ids = std::vector<std::int64_t>{13}},
         "session #13 not found"},
        {"empty primary alone", {.db_path = db_path(), .session_id = empty},
         fmt::format("Session #{} not found or empty.", empty)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The table is constant, so the output path is set on a copy of the request.
        EnvRequest request = c.request;
        request.output_path = tmp.path() / "never.yaml";
        try {
            generate_env_yaml(request);
            ADD_FAILURE() << "no error";
        } catch (const InvalidInput& e) {
            EXPECT_EQ(e.what(), c.message);
        }
        // The sessions have to be checked before anything is written, so a failed request leaves
        // no file.
        EXPECT_FALSE(std::filesystem::exists(request.output_path));
    }
}

TEST_F(BlueprintWriterDbTest, CommandLineOutcomesAndStatuses) {
    struct Case {
        std::string_view name;
        std::vector<std::string> args;
        int status;
        std::string out_prefix, err;
    };
    const std::string db = db_path().string();
    const std::string out_dir = (tmp.path() / "cli").string();
    // Status 2 stands for arguments that cannot be read and 1 for a conversion that fails. "5;6"
    // is no list of numbers and gives 2, while ",," reads as an empty list and fails later with 1.
    // --gen-env= with an empty value is treated as not given, so the document is written as usual.
    const Case cases[] = {
        {"save", {"--db", db, "-s", std::to_string(admin), "--call-id", std::to_string(create), "-o", out_dir}, 0,
         "Written to: " + out_dir + "/system_create_post.json\n", ""},
        {"stdout", {"--db", db, "--sessions", fmt::format("{},", admin), "--path", "/admin-api/system/post/create",
                    "--stdout"},
         0, "{\n  \"_meta\": {\n", ""},
        {"empty --gen-env counts as absent",
         {"--db", db, "-s", std::to_string(admin), "--call-id", std::to_string(create), "-o", out_dir, "--gen-env="},
         0, "Written to: ", ""},
        {"bad session list", {"--db", db, "--sessions", "5;6", "--path", "/a"}, 2, "",
         "Error: --sessions expects comma-separated integers, e.g. 5,6,7\n"},
        {"commas only", {"--db", db, "--sessions", ",,", "--path", "/a"}, 1, "",
         "Error: Must provide session_id or session_ids.\n"},
        {"driver error", {"--db", db, "-s", std::to_string(admin), "--call-id", "999"}, 1, "",
         "Error: Target API call not found.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ostringstream out, err;
        std::istringstream in;
        // Inside this namespace the name means the command's own entry function, which takes its
        // arguments and streams as parameters and returns the status instead of ending the
        // process.
        EXPECT_EQ(main(c.args, {out, err, in}), c.status);
        // Only the start of the output is compared, as the rest depends on the document.
        EXPECT_EQ(out.str().substr(0, c.out_prefix.size()), c.out_prefix);
        EXPECT_EQ(err.str(), c.err);
    }
}

TEST_F(BlueprintWriterDbTest, CommandLineUsageErrors) {
    const std::string db = db_path().string();
    struct Case {
        std::vector<std::string> args;
        std::string error;  // after "vxl api analyze convert: error: "
    };
    // Exactly one way of naming the sessions and one way of naming the target is required, and
    // --gen-env does not lift the second rule. Choices are matched with their letter case, so AUTO
    // is refused where auto is accepted.
    const std::vector<Case> cases = {
        {{"--db", db, "--path", "/a"}, "one of the arguments --session-id/-s --sessions is required"},
        {{"--db", db, "-s", "1", "--sessions", "1", "--path", "/a"},
         "argument --sessions: not allowed with argument --session-id/-s"},
        {{"--db", db, "--path", "/a", "--call-id", "3", "-s", "1"},
         "argument --call-id: not allowed with argument --path"},
        {{"--db", db, "-s", "1", "--gen-env"}, "one of the arguments --call-id --path is required"},
        {{"--db", db, "-s", "x", "--path", "/a"}, "argument --session-id/-s: invalid int value: 'x'"},
        {{"--db", db, "-s", "1", "--path", "/a", "--auth-mode", "AUTO"},
         "argument --auth-mode: invalid choice: 'AUTO' (choose from 'auto', 'multi_step')"},
        {{"--db", db, "-s", "1", "--path", "/a", "--bogus"}, "unrecognized arguments: --bogus"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{}", fmt::join(c.args, " ")));
        std::ostringstream out, err;
        std::istringstream in;
        EXPECT_EQ(main(c.args, {out, err, in}), 2);
        EXPECT_EQ(out.str(), "");
        const std::string text = err.str();
        // A search backwards from position 0 can match only at the very start, so the usage text
        // has to come first. The error below is looked for between two line breaks, which makes it
        // a line of its own.
        EXPECT_EQ(text.rfind("usage: vxl api analyze convert [-h] [--db DB]\n", 0), 0U) << text;
        EXPECT_NE(text.find("(--session-id SESSION_ID | --sessions SESSIONS)"), std::string::npos) << text;
        EXPECT_NE(text.find("\nvxl api analyze convert: error: " + c.error + "\n"), std::string::npos) << text;
    }
}

TEST_F(BlueprintWriterDbTest, CommandLineGenEnvDefaultPath) {
    const std::filesystem::path cwd = std::filesystem::current_path();
    // The default output path is relative, so the test moves into its temporary directory. The
    // working directory belongs to the whole process and is set back before any result is checked.
    std::filesystem::current_path(tmp.path());
    std::ostringstream out, err;
    std::istringstream in;
    // No call has the path /a, and --stdout is given too, yet the command succeeds and prints one
    // line. With --gen-env the settings are generated in place of a document, so the target is
    // never looked up.
    const int status = main({"--db", db_path().string(), "-s", std::to_string(member), "--path", "/a", "--gen-env",
                             "--stdout"},
                            {out, err, in});
    std::filesystem::current_path(cwd);
    EXPECT_EQ(status, 0) << err.str();
    EXPECT_EQ(out.str(), "env.yaml written to: api_tests/env.yaml\n");
    EXPECT_TRUE(std::filesystem::exists(tmp.path() / "api_tests" / "env.yaml"));
}


// A login and a password change carrying secrets in every place a recorded value can reach a
// document: query, headers, body fields (nested too) and a stored link's matched value.
TEST(BlueprintWriterSecrets, DocumentsHoldNoRecordedSecret) {
    TempDir tmp;
    const std::filesystem::path db_path = tmp.path() / "r.db";
    std::int64_t session = 0, login = 0, change = 0;
    {
        db::Connection conn = db::init_db(db_path);
        session = db::create_session(conn, "secrets", "http://app.test");
        login = db::insert_api_call(
            conn, session, 1,
            {.method = "POST", .host = "app.test", .path = "/api/auth/login", .status_code = 200,
             .request_content_type = "application/json",
             .request_body = j(R"({"username": "alice", "password": "S3cret-Pw!"})"),
             .response_body = j(R"({"code": 0, "data": {"token": "TKN-9f8e7d6c5b4a3928"}})")});
        // Places a different secret in each position, so a failure names the place that let it
        // through. The token in the query is the one that the login answered, which makes it the
        // matched value of the link stored below.
        change = db::insert_api_call(
            conn, session, 2,
            {.method = "POST", .host = "app.test", .path = "/api/system/user/update-password", .status_code = 200,
             .query_params = j(R"({"access_token": "QRY-tok-1", "token": "TKN-9f8e7d6c5b4a3928", "keyword": "abc"})"),
             .request_content_type = "application/json",
             .request_headers = j(R"({"X-Access-Token": "hdr-tok-2", "satoken": "sa-tok-3", "X-Api-Key": "key-4",
                                     "Authorization": "Bearer auth-5", "Cookie": "SESSION=ck-6", "X-Tenant-Id": "7"})"),
             .request_body = j(R"({"id": 5, "oldPassword": "Old-Pw-8", "newPassword": "New-Pw-9",
                                  "profile": {"secret": "nested-10", "nick": "al"}})"),
             .response_body = j(R"({"code": 0, "data": true})")});
        db::insert_param_link(conn, session, change, login,
                              {.target_location = "query_param", .target_field = "token",
                               .source_field = "data.token", .matched_value = "TKN-9f8bb4d2c7fac03f",
                               .confidence = 0.9});
    }
    // The login token is listed without its leading TKN-, because a dependency's description keeps
    // those first four characters and shows the value as TKN-***. The other secrets must not
    // appear in full anywhere.
    const std::vector<std::string> secrets = {"S3cret-Pw!", "9f8bb4d2c7fac03f", "QRY-tok-1", "hdr-tok-2",
                                              "sa-tok-3",   "key-4",            "auth-5",    "ck-6",
                                              "Old-Pw-8",   "New-Pw-9",         "nested-10"};
    // Both calls are converted, since the login holds secrets in its body and its answer, and the
    // password change holds them in its query, headers and nested fields.
    for (const std::int64_t call_id : {login, change}) {
        SCOPED_TRACE(call_id);
        const Json doc = convert_to_analysis_json({.db_path = db_path, .session_id = session, .target_call_id = call_id});
        const std::string text = json_text::dumps_pretty(doc);
        // Searches the whole written form of the document, so a secret is found whichever field or
        // test case carries it.
        for (const std::string& secret : secrets) EXPECT_EQ(text.find(secret), std::string::npos) << secret << "\n" << text;
    }

    const Json doc = convert_to_analysis_json({.db_path = db_path, .session_id = session, .target_call_id = change});
    const Json& api = doc["apis"][0];
    // Secret headers are left out, like Authorization and Cookie; the others stay.
    EXPECT_EQ(api["headers"], j(R"({"X-Tenant-Id": "7"})"));
    EXPECT_EQ(api["body_schema"]["oldPassword"]["example"], "***");
    // Masking goes down into nested objects and works by field name: secret is hidden, while nick
    // beside it stays readable.
    EXPECT_EQ(api["body_schema"]["profile"]["example"], j(R"({"secret": "***", "nick": "al"})"));
    EXPECT_EQ(api["body_schema"]["id"]["example"], 5);
    // Stops the test before the first dependency is read, if the stored link led to none.
    ASSERT_FALSE(api["dependencies"].empty());
    EXPECT_NE(api["dependencies"][0]["description"].get<std::string>().find("(value=TKN-***,"), std::string::npos)
        << api["dependencies"][0]["description"];
    // The happy path keeps the shape of the recorded request with its secrets masked.
    const Json& happy = doc["test_cases"][0]["test_data"];
    // The masked fields keep their names and places, so the case still shows what the request
    // looks like. The name keyword begins with "key" but is not taken for a secret, and its value
    // stays.
    EXPECT_EQ(happy["params"], j(R"({"access_token": "***", "token": "***", "keyword": "abc"})"));
    EXPECT_EQ(happy["body"], j(R"({"id": 5, "oldPassword": "***", "newPassword": "***",
                                  "profile": {"secret": "***", "nick": "al"}})"));
}

}  // namespace
}  // namespace vexlorin::blueprint_writer
