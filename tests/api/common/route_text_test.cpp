/*
 * Pins down how a URL path is turned into names: a template with named parameters, an API prefix,
 * module, resource and action, and from such parts a controller method, a file name or a Python
 * module name. Whether a short number is a parameter depends on the segments before it, so most
 * template cases are about neighbours. Names that do not look like ids are found by comparing
 * several paths, and are put in braces so that the template step then takes them for placeholders.
 */
#include "api/common/route_text.hpp"

#include "core/errors.hpp"
#include "core/json_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexlorin::route_text {
namespace {

struct TemplateCase {
    const char* name;
    std::string path;
    std::string expected_template;
    std::vector<PathParam> expected_params;
};

// Long is the type for segments of decimal digits, whatever their length or script. The last
// member is the required flag.
PathParam p_long(const char* name) { return {name, "Long", true}; }
// String covers what is not a decimal number: hex runs, UUIDs and existing placeholders, whose
// real type the path does not tell.
PathParam p_string(const char* name) { return {name, "String", true}; }

// A number of five digits is dynamic anywhere. A shorter one is dynamic only after a static
// segment, and not after a version or a paging word. In /orders/7/8/9 the 7 follows a word and
// becomes a parameter, 8 follows a parameter and stays, and 9 follows the static 8 and becomes
// {8_id}. A year with a valid month, and a day if present, stays static: /2026/12/27/7 turns just
// the 7 into {27_id}, while in /2026/13/27 the 13 is no month and becomes {2026_id}.
TEST(RouteText, TemplatesAndParams) {
    // A parameter is named after the nearest static segment to its left, skipping action words and
    // versions. That segment is lower-cased, its dashes become underscores and a simple plural
    // ending is cut: categories gives category_id and addresses gives address_id, but status gives
    // statu_id. Words of three characters keep their ending. With nothing usable to the left the
    // name is path_param_id. Repeats are numbered from 2 to keep names unique within a path, as in
    // user_id and user_id_2.
    const std::vector<TemplateCase> cases = {
        {"short number after resource", "/xx/7963", "/xx/{xx_id}", {p_long("xx_id")}},
        {"short number after version", "/api/v1/200", "/api/v1/200", {}},
        {"upper-case version", "/V1/7", "/V1/7", {}},
        {"placeholder renamed, action skipped", "/admin-api/system/post/get/{id}",
         "/admin-api/system/post/get/{post_id}", {p_string("post_id")}},
        {"no dynamic segment", "/admin-api/system/post/create", "/admin-api/system/post/create", {}},
        {"two long numbers", "/users/12345/orders/20000", "/users/{user_id}/orders/{order_id}",
         {p_long("user_id"), p_long("order_id")}},
        {"plural ies", "/categories/12345", "/categories/{category_id}", {p_long("category_id")}},
        {"plural ses", "/addresses/12345", "/addresses/{address_id}", {p_long("address_id")}},
        {"hyphenated plural", "/dict-types/12345", "/dict-types/{dict_type_id}", {p_long("dict_type_id")}},
        {"camel case not split", "/dictTypes/12345", "/dictTypes/{dicttype_id}", {p_long("dicttype_id")}},
        {"no exception list", "/status/12345", "/status/{statu_id}", {p_long("statu_id")}},
        {"ends in ss", "/class/12345", "/class/{class_id}", {p_long("class_id")}},
        {"three characters", "/bus/12345", "/bus/{bus_id}", {p_long("bus_id")}},
        {"short ies", "/ies/12345", "/ies/{ies_id}", {p_long("ies_id")}},
        {"short ses", "/uses/12345", "/uses/{use_id}", {p_long("use_id")}},
        {"hex run", "/dict-types/deadbeef", "/dict-types/{dict_type_id}", {p_string("dict_type_id")}},
        {"upper-case uuid v4", "/items/550E8400-E29B-41D4-A716-446655440000", "/items/{item_id}",
         {p_string("item_id")}},
        {"uuid v7 static", "/items/01890a5d-ac96-774b-bcce-b302099a8057",
         "/items/01890a5d-ac96-774b-bcce-b302099a8057", {}},
        {"run of two", "/orders/7/8", "/orders/{order_id}/8", {p_long("order_id")}},
        {"run of three", "/orders/7/8/9", "/orders/{order_id}/8/{8_id}",
         {p_long("order_id"), p_long("8_id")}},
        {"run of four", "/orders/7/8/9/10", "/orders/{order_id}/8/{8_id}/10",
         {p_long("order_id"), p_long("8_id")}},
        {"short after dynamic", "/users/12345/7", "/users/{user_id}/7", {p_long("user_id")}},
        {"short number after number at start", "/7/8", "/7/{7_id}", {p_long("7_id")}},
        {"date permalink", "/2026/12/27/hello-world/", "/2026/12/27/hello-world/", {}},
        {"date permalink under a prefix", "/blog/2026/1/5/slug", "/blog/2026/1/5/slug", {}},
        {"month archive", "/2026/12/", "/2026/12/", {}},
        {"id after a date", "/2026/12/27/7", "/2026/12/27/{27_id}", {p_long("27_id")}},
        {"no month after the year", "/2026/13/27", "/2026/{2026_id}/27", {p_long("2026_id")}},
        {"year out of range", "/1969/12", "/1969/{1969_id}", {p_long("1969_id")}},
        {"duplicate names", "/users/12345/10001", "/users/{user_id}/{user_id_2}",
         {p_long("user_id"), p_long("user_id_2")}},
        {"three duplicates", "/users/12345/67890/11111", "/users/{user_id}/{user_id_2}/{user_id_3}",
         {p_long("user_id"), p_long("user_id_2"), p_long("user_id_3")}},
        {"nothing to name after", "/12345", "/{path_param_id}", {p_long("path_param_id")}},
        {"only a version before", "/v1/12345", "/v1/{path_param_id}", {p_long("path_param_id")}},
        {"action and version skipped", "/api/v2/list/12345", "/api/v2/list/{api_id}", {p_long("api_id")}},
        {"short number first", "/123", "/123", {}},
        {"after action word", "/post/get/7", "/post/get/{post_id}", {p_long("post_id")}},
        {"after upper-case action word", "/post/GET/7", "/post/GET/{post_id}", {p_long("post_id")}},
        {"after delete", "/brand/delete/1", "/brand/delete/{brand_id}", {p_long("brand_id")}},
        {"after detail, with prefix", "/admin-api/system/user/detail/42", "/admin-api/system/user/detail/{user_id}",
         {p_long("user_id")}},
        {"page number stays", "/api/brand/page/2", "/api/brand/page/2", {}},
        {"list number stays", "/api/brand/list/3", "/api/brand/list/3", {}},
        {"upper-case paging word", "/api/brand/Page/2", "/api/brand/Page/2", {}},
        {"number after action word after number", "/brand/7/get/8", "/brand/{brand_id}/get/{brand_id_2}",
         {p_long("brand_id"), p_long("brand_id_2")}},
        {"long number after action word", "/post/delete/12345", "/post/delete/{post_id}",
         {p_long("post_id")}},
        {"no leading slash, empty pieces", "users//12345/", "users/{user_id}/", {p_long("user_id")}},
        {"trailing slash kept", "/api/tasks/", "/api/tasks/", {}},
        {"trailing slash after a parameter", "/api/tasks/7/", "/api/tasks/{task_id}/", {p_long("task_id")}},
        {"repeated trailing slashes kept once", "/api/tasks//", "/api/tasks/", {}},
        {"root", "/", "/", {}},
        {"slashes only", "///", "/", {}},
        {"empty", "", "", {}},
        {"query string stays in segment", "/users/123?x=1", "/users/123?x=1", {}},
        {"empty braces", "/a/{}", "/a/{}", {}},
        {"two placeholders in one segment", "/a/{a}{b}", "/a/{a}{b}", {}},
        {"placeholder with blanks", "/a/{user id}", "/a/{a_id}", {p_string("a_id")}},
        {"placeholders renamed", "/users/{id}/orders/{orderId}", "/users/{user_id}/orders/{order_id}",
         {p_string("user_id"), p_string("order_id")}},
        {"upper-case hex at start", "/ABCDEF12", "/{path_param_id}", {p_string("path_param_id")}},
        {"upper-case hex", "/x/ABCDEF12", "/x/{x_id}", {p_string("x_id")}},
        {"seven hex digits", "/x/abcdef1", "/x/abcdef1", {}},
        {"arabic-indic long digits", "/users/\u0661\u0662\u0663\u0664\u0665", "/users/{user_id}",
         {p_long("user_id")}},
        {"full-width short digits", "/users/\uff11\uff12", "/users/{user_id}", {p_long("user_id")}},
        {"superscript is not a decimal digit", "/users/\u00b2", "/users/\u00b2", {}},
        {"non-ASCII resource", "/\u7528\u6237/12", "/\u7528\u6237/{\u7528\u6237_id}",
         {p_long("\u7528\u6237_id")}},
        {"blank before short number", "/ /12", "/ /12", {}},
        {"blank gives no base", "/ /12345", "/ /{path_param_id}", {p_long("path_param_id")}},
        {"blanks around resource", "/ Users /12345", "/ Users /{user_id}", {p_long("user_id")}},
        {"file name without evidence", "/api/contents/Untitled.ipynb", "/api/contents/Untitled.ipynb", {}},
        {"file name marked as an id", "/api/contents/{Untitled.ipynb}", "/api/contents/{content_id}",
         {p_string("content_id")}},
        {"folder name marked as an id", "/files/{Untitled%20Folder}/items", "/files/{file_id}/items",
         {p_string("file_id")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Empty pieces collapse and a trailing slash is kept once, so /api/tasks// gives
        // /api/tasks/. Eight hex digits are enough for a parameter and seven are not. A UUID is
        // judged as a whole, so the version 7 one stays static although it begins with eight hex
        // digits.
        EXPECT_EQ(normalize_path_template(c.path), c.expected_template);
        EXPECT_EQ(extract_path_params(c.path), c.expected_params);
    }
}

// Names are ids where calls of one shape vary over them, and marking writes them as
// placeholders in any path that holds them.
TEST(RouteText, NameSegments) {
    // The expected names are decoded and in byte order: %20 has become a blank, and Untitled
    // Folder comes before Untitled.txt because a blank sorts below a dot.
    const struct {
        const char* name;
        std::vector<std::string_view> paths;
        std::vector<std::string> names;
    } cases[] = {
        {"files that vary", {"/files/Untitled.txt", "/files/notes.txt", "/files/Untitled%20Folder", "/files"},
         {"Untitled Folder", "Untitled.txt", "notes.txt"}},
        {"one file only", {"/api/contents/Untitled.ipynb", "/api/contents"}, {}},
        {"words vary: resources, not names", {"/api/users", "/api/roles", "/api/users/active", "/api/users/locked"}, {}},
        {"the first segment never", {"/a.txt", "/b.txt"}, {}},
        {"ids stay ids", {"/items/12345/a.txt", "/items/67890/a.txt"}, {}},
        {"same name under two parents", {"/d/x1/f", "/d/y2/f", "/e/x1"}, {"x1", "y2"}},
        {"hidden file is a word", {"/cfg/.env", "/cfg/.git"}, {}},
        {"API versions are words", {"/api/v1/users", "/api/v2/users", "/api/V3/users"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A segment counts only when it varies under one parent, looks like a name rather than a
        // plain word, and is not the first. users and roles vary but are resources; 12345 and
        // 67890 vary but are already ids. In the two-parents row x1 varies under /d, and its
        // second place under /e does not list it twice.
        EXPECT_EQ(varying_name_segments(c.paths), c.names);
    }
    const std::vector<std::string> names = {"Untitled Folder", "notes.txt"};
    EXPECT_EQ(mark_name_segments("/files/notes.txt", names), "/files/{notes.txt}");
    // The comparison uses the decoded segment, while the text inside the braces stays encoded as
    // in the path.
    EXPECT_EQ(mark_name_segments("/files/Untitled%20Folder/", names), "/files/{Untitled%20Folder}/");
    EXPECT_EQ(mark_name_segments("/notes.txt", names), "/notes.txt");
    EXPECT_EQ(mark_name_segments("/files//other.txt", names), "/files//other.txt");
    EXPECT_EQ(mark_name_segments("/files/{notes.txt}", names), "/files/{notes.txt}");
    EXPECT_EQ(mark_name_segments("/files/notes.txt", {}), "/files/notes.txt");
}

TEST(RouteText, ParamsAsMappings) {
    const Json params = path_params_json(extract_path_params("/xx/7963"));
    // Comparing the dumped text fixes the key order as well as the values.
    EXPECT_EQ(params.dump(), R"([{"name":"xx_id","type":"Long","required":true}])");
}

TEST(RouteText, PathSegmentsSkipEmptyPieces) {
    const struct {
        const char* name;
        std::string path;
        std::vector<std::string> expected;
    } cases[] = {
        {"plain", "/api/orders/12345/items", {"api", "orders", "12345", "items"}},
        {"double slash", "/api//orders/12345", {"api", "orders", "12345"}},
        {"trailing slash", "/api/orders/", {"api", "orders"}},
        {"no leading slash", "orders/7", {"orders", "7"}},
        {"root", "/", {}},
        {"empty", "", {}},
        {"non-ASCII", "/文件/7", {"文件", "7"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(path_segments(c.path), c.expected);
    }
}

// With no neighbours to look at, 123 is not taken for an id, since a short number needs a static
// segment before it; 12345 and {id} are recognised by themselves.
TEST(RouteText, IsPathParamWithoutContext) {
    EXPECT_FALSE(is_path_param("123"));
    EXPECT_TRUE(is_path_param("12345"));
    EXPECT_TRUE(is_path_param("{id}"));
    EXPECT_FALSE(is_path_param("abcdef1"));
}

TEST(RouteText, IsPathParamWithContext) {
    const std::vector<std::string> segments = {"orders", "7", "8"};
    EXPECT_FALSE(is_path_param("orders", segments, 0));
    EXPECT_TRUE(is_path_param("7", segments, 1));
    EXPECT_FALSE(is_path_param("8", segments, 2));
    // Position 0 has nothing before it, and -1 is no position at all, so the short number is not
    // dynamic in either case.
    EXPECT_FALSE(is_path_param("7", segments, 0));
    EXPECT_FALSE(is_path_param("7", segments, -1));
    const std::vector<std::string> dated = {"blog", "2026", "12", "27", "7"};
    for (std::size_t i = 0; i < dated.size(); ++i) {
        SCOPED_TRACE(dated[i]);
        // The year, month and day at 1 to 3 stay static, and the 7 at index 4 follows the static
        // 27, so it alone is dynamic.
        EXPECT_EQ(is_path_param(dated[i], dated, static_cast<std::ptrdiff_t>(i)), i == 4);
    }
}

// Each 1 is dynamic exactly when the segment before it is static, so the answer for the last one
// depends on the whole run. Since items is at index 0, odd positions are parameters and even ones
// are not, hence true at 19999 and false at 20000.
TEST(RouteText, LongRunOfShortNumbersAlternates) {
    std::vector<std::string> segments = {"items"};
    std::string path = "/items";
    for (int i = 0; i < 20000; ++i) {
        segments.push_back("1");
        path += "/1";
    }
    EXPECT_TRUE(is_path_param("1", segments, 1));
    EXPECT_FALSE(is_path_param("1", segments, 20000));
    EXPECT_TRUE(is_path_param("1", segments, 19999));
    // Keeps /items and 400 repeats of /1, of which the 200 at odd positions are parameters. The
    // first is named after items and the rest after the static 1 before them, so params[1] is
    // 1_id, params[2] is 1_id_2 and params[199] is 1_id_199.
    path.resize(std::string("/items").size() + 2 * 400);
    const auto params = extract_path_params(path);
    ASSERT_EQ(params.size(), 200u);
    EXPECT_EQ(params[199].name, "1_id_199");
    EXPECT_EQ(params[0].name, "item_id");
    EXPECT_EQ(params[1].name, "1_id");
    EXPECT_EQ(params[2].name, "1_id_2");
}

TEST(RouteText, ActionWords) {
    for (const char* w : {"create", "list", "page", "unfreeze", "clear", "batch", "simple"}) {
        SCOPED_TRACE(w);
        EXPECT_TRUE(is_action_word(w));
    }
    // This check is case-sensitive. Paths holding GET or List still have their action word
    // recognised, as the tables show, so letter case is dealt with outside this function.
    EXPECT_FALSE(is_action_word("List"));
    EXPECT_FALSE(is_action_word("users"));
}

// Expected results of five functions for one path. bare has neither the prefix nor slashes at its
// ends, module comes from its first segment, and an empty action means that no action word was
// found.
struct PrefixCase {
    const char* path;
    const char* prefix;
    const char* bare;
    const char* module;
    const char* resource;
    const char* action;
};

// Resource names leave out action words and ids and join the rest with underscores. After a prefix
// the module is left out as well: system/user/profile/update gives user_profile. Without a prefix
// the first segment stays, so /notes/106817884/bookmarks gives notes_bookmarks. If nothing else is
// left the module is used, as in /api/users/7/8.
TEST(RouteText, PrefixesAndNames) {
    const std::vector<PrefixCase> cases = {
        {"/admin-api/system/post/create", "/admin-api", "system/post/create", "system", "post", "create"},
        {"/admin-api/system/post/delete", "/admin-api", "system/post/delete", "system", "post", "delete"},
        {"/admin-api/system/post/get/{id}", "/admin-api", "system/post/get/{id}", "system", "post", "get"},
        {"/admin-api/system/dict-type/create", "/admin-api", "system/dict-type/create", "system",
         "dict_type", "create"},
        {"/admin-api/system/user/profile/update", "/admin-api", "system/user/profile/update", "system",
         "user_profile", "update"},
        {"/app-api/member/user/get", "/app-api", "member/user/get", "member", "user", "get"},
        {"/notes/106817884/bookmarks", "", "notes/106817884/bookmarks", "notes", "notes_bookmarks", ""},
        {"/library/notes/106817884/bookmarks", "", "library/notes/106817884/bookmarks", "library",
         "library_notes_bookmarks", ""},
        {"/gateway/order-svc:1.0/user/list", "/gateway/order-svc:1.0", "user/list", "user", "user",
         "list"},
        {"/gateway/order-svc/user", "", "gateway/order-svc/user", "gateway", "gateway_order_svc_user", ""},
        {"/API/user", "", "API/user", "api", "api_user", ""},
        {"/api", "", "api", "api", "api", ""},
        {"/admin-api//api/x", "/admin-api", "x", "x", "x", ""},
        {"/", "", "", "default", "default", ""},
        {"", "", "", "default", "default", ""},
        {"/api/Sys Tem/x", "/api", "Sys Tem/x", "sys_tem", "x", ""},
        {"/api/\u7528\u6237/x", "/api", "\u7528\u6237/x", "default", "x", ""},
        {"/admin-api/system", "/admin-api", "system", "system", "system", ""},
        {"/admin-api/system/create", "/admin-api", "system/create", "system", "system", "create"},
        {"/api/user-center/list", "/api", "user-center/list", "user-center", "user_center", "list"},
        {"/api/sys/UserProfile/List", "/api", "sys/UserProfile/List", "sys", "userprofile", "list"},
        {"/V2/users/list", "", "V2/users/list", "v2", "v2_users", "list"},
        {"/api/list/user", "/api", "list/user", "list", "user", "list"},
        {"/api/user/Export", "/api", "user/Export", "user", "user", "export"},
        {"/api/user/12345", "/api", "user/12345", "user", "user", ""},
        {"/api/users/7/8", "/api", "users/7/8", "users", "users", ""},
        {"/api/posts/3", "/api", "posts/3", "posts", "posts", ""},
        {"/api/tasks/7/", "/api", "tasks/7", "tasks", "tasks", ""},
        {"/api/projects/3/tasks/", "/api", "projects/3/tasks", "projects", "tasks", ""},
        {"/brand/delete/1", "", "brand/delete/1", "brand", "brand", "delete"},
        {"/api/v1/200", "/api", "v1/200", "v1", "v1", ""},
        {"/api/sys/\u7528\u6237", "/api", "sys/\u7528\u6237", "sys", "sys", ""},
        {"/api/__x__/y", "/api", "__x__/y", "x", "y", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Prefixes match in exact case, so /API/user has none, and /api with nothing after it is a
        // module instead. A gateway prefix needs the service version, as in order-svc:1.0.
        EXPECT_EQ(detect_api_prefix(c.path), c.prefix);
        // Stripping goes further than detection: for /admin-api//api/x the detected prefix is
        // /admin-api, but the /api that follows is removed too, leaving x.
        EXPECT_EQ(strip_api_prefix(c.path), c.bare);
        EXPECT_EQ(extract_module(c.path), c.module);
        EXPECT_EQ(extract_resource_name(c.path), c.resource);
        EXPECT_EQ(guess_action_from_path(c.path), c.action);
    }
}

// A given action is used as the verb unchanged, so Export stays capitalised. Without one the HTTP
// method, in any letter case, chooses it: POST gives create, PUT and PATCH give update, and HEAD
// is just lower-cased. Empty pieces between underscores are dropped. The first piece only has its
// first letter raised, while later ones are also lower-cased after it, which is why USER_ID
// becomes USERId.
TEST(RouteText, ControllerMethods) {
    struct Case {
        const char* method;
        const char* resource;
        const char* action;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"DELETE", "post", "delete", "deletePost"},
        {"POST", "dict_data", "create", "createDictData"},
        {"get", "user_profile", "", "getUserProfile"},
        {"PUT", "user", "", "updateUser"},
        {"patch", "user", "", "updateUser"},
        {"HEAD", "user", "", "headUser"},
        {"POST", "USER_ID", "", "createUSERId"},
        {"GET", "user", "Export", "ExportUser"},
        {"GET", "user__name", "", "getUserName"},
        {"GET", "_user", "", "getUser"},
        {"GET", "\u00e9t\u00e9_x", "", "get\u00c9t\u00e9X"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(synthesize_controller_method(c.method, c.resource, c.action), c.expected);
    }
}

// Neither name holds a piece to build from, so the call must throw instead of returning a bare
// verb. The message quotes the resource as it was given, underscores included.
TEST(RouteText, ControllerMethodNeedsCamelText) {
    for (const char* resource : {"", "___"}) {
        SCOPED_TRACE(resource);
        try {
            synthesize_controller_method("GET", resource);
            FAIL() << "expected InvalidInput";
        } catch (const InvalidInput& e) {
            EXPECT_EQ(std::string(e.what()),
                      std::string("Cannot build a controller method name from resource name '") +
                          resource + "'");
        }
    }
}

// Characters that do not fit a file name become a single underscore per run, and none is left at
// the ends: Hello World! gives Hello_World. Dashes at the ends stay. If nothing usable remains,
// the fallback is returned, which is api unless the caller names another.
TEST(RouteText, SafeFilenameSegments) {
    struct Case {
        const char* name;
        Json value;
        const char* expected;
    };
    // Null, false, 0 and empty text count as no value, as in Python, and true is written the
    // Python way.
    const std::vector<Case> cases = {
        {"blank and bang", "Hello World!", "Hello_World"},
        {"underscore run", "a__b", "a_b"},
        {"dot kept inside", "data.2024", "data.2024"},
        {"dots only", "..", "api"},
        {"null", nullptr, "api"},
        {"empty", "", "api"},
        {"zero", 0, "api"},
        {"false", false, "api"},
        {"integer", 42, "42"},
        {"true", true, "True"},
        {"non-ASCII only", "\u7528\u6237", "api"},
        {"case and hyphen kept", "-My-File-", "-My-File-"},
        {"slashes and colons", "/gateway/svc:1.0/", "gateway_svc_1.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(safe_filename_value(c.value), c.expected);
        if (c.value.is_string()) {
            EXPECT_EQ(safe_filename_segment(c.value.get<std::string>()), c.expected);
        }
    }
    EXPECT_EQ(safe_filename_segment("", "fb"), "fb");
    EXPECT_EQ(safe_filename_value(nullptr, "fb"), "fb");
}

// Runs of other characters become one underscore, and letter case is kept. A part may begin with a
// digit because it is only a piece of a name; a module name then gets a leading underscore, or a
// trailing one if it is a Python keyword. Keywords are compared in exact case, so None is changed
// and none is not.
TEST(RouteText, PythonNames) {
    struct Case {
        const char* text;
        const char* part;
        const char* module;
    };
    const std::vector<Case> cases = {
        {"system", "system", "system"},
        {"wp-json", "wp_json", "wp_json"},
        {"Untitled.ipynb", "Untitled_ipynb", "Untitled_ipynb"},
        {"__a..b--c__", "a_b_c", "a_b_c"},
        {"2fa", "2fa", "_2fa"},
        {"_2fa", "2fa", "_2fa"},
        {"class", "class", "class_"},
        {"None", "None", "None_"},
        {"none", "none", "none"},
        {"match", "match", "match"},  // a soft keyword is a name
        {"用户", "", "default"},
        {"", "", "default"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(python_name_part(c.text, ""), c.part);
        EXPECT_EQ(python_module_name(c.text, "default"), c.module);
    }
    // The folder is the path's module put through the same naming: for is a keyword and becomes
    // for_, and wp-json has its dash replaced.
    EXPECT_EQ(module_folder("/wp-json/wp/v2/posts"), "wp_json");
    EXPECT_EQ(module_folder("/api/for/list"), "for_");
    EXPECT_EQ(module_folder("/admin-api/system/post/delete"), "system");
}

}  // namespace
}  // namespace vexlorin::route_text
