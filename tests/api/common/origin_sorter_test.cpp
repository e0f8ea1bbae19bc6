/*
 * Checks how single recorded calls are scored and how the application's base URL is picked from
 * the hosts those calls went to. The predicates on host and path come first, then the score of one
 * call, then the ranking of hosts. The ranking can be fed a parsed JSON list, a vector of
 * CallView, or a HostTallies filled through add_call, and the same calls must give the same answer
 * by whichever way they come. Bad records are refused with InvalidInput, whose text is compared
 * whole.
 */
#include "api/common/origin_sorter.hpp"

#include "core/errors.hpp"
#include "core/json_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexlorin::origin_sorter {
namespace {

TEST(OriginSorter, HostAndPathPredicates) {
    using Predicate = bool (*)(std::string_view);
    struct Case {
        const char* name;
        // A plain function pointer lets one loop run the three predicates; a function with another
        // parameter type would not fit the table.
        Predicate predicate;
        std::vector<std::pair<std::string, bool>> inputs;
    };
    // Near misses sit beside the matches and mark where each rule stops. Among outside hosts, edge
    // counts when a dot follows, so edge.example.com matches and edge-gw does not. A path needs
    // its leading slash (login fails, /LOGIN passes), and /api/session needs something after it.
    // For sign-on hosts the port is ignored and the first label decides: iam.corp:8443 passes and
    // app.sso.example.com fails, while auth- counts as a prefix but authz does not.
    const std::vector<Case> cases = {
        {"is_probable_third_party_host", is_probable_third_party_host,
         {{"", false}, {"fonts.GStatic.com", true}, {"GOOGLE", true}, {"edge-gw", false},
          {"edge.example.com", true}, {"www.google-analytics.com:443", true}, {"hm.baidu.com", true},
          {"cloudflareinsights.com", true}, {"app:8080", false}, {"api.example.com", false}}},
        {"is_auth_only_path", is_auth_only_path,
         {{"", false}, {"/api/user/login", true}, {"/LOGIN", true}, {"/logins", true},
          {"/api/tokens", true}, {"/api/session", false}, {"/api/session/1", true},
          {"/api/sessions", true}, {"/catalog", false}, {"/cas/login", true}, {"/cas", false},
          {"/auth.json", true}, {"/author", false}, {"/api/Verify-Code", true}, {"login", false}}},
        {"looks_like_auth_host", looks_like_auth_host,
         {{"", false}, {"SSO:443", true}, {"accounts", true}, {"auth-gw", true}, {"auth-", true},
          {"sso.example.com", true}, {"iam.corp:8443", true}, {"authz", false}, {"login2", false},
          {":443", false}, {".sso", false}, {"app.sso.example.com", false}}},
    };
    for (const auto& c : cases) {
        for (const auto& [input, expected] : c.inputs) {
            SCOPED_TRACE(std::string(c.name) + " " + input);
            EXPECT_EQ(c.predicate(input), expected);
        }
    }
}

// The sparse rows show single weights against the 2 points of an empty record. DELETE gives 6, so
// a writing method adds 4. Status 399 gives 3 and 400 gives 2, so a status below 400 adds 1. The
// two marker headers together give 7, so they add 5. A changed weight therefore moves several
// rows, the 21 of the full business POST among them.
TEST(OriginSorter, BusinessScores) {
    struct Case {
        const char* name;
        const char* call;
        // Can be negative: the favicon from an outside host comes to -6.
        int expected;
    };
    const std::vector<Case> cases = {
        {"empty record", "{}", 2},
        {"business POST", R"({"host": "app", "method": "POST", "path": "/api/user/save",
           "content_type": "application/json;charset=UTF-8", "status_code": 200,
           "request_content_type": "application/json",
           "request_headers": {"X-Requested-With": "XMLHttpRequest", "X-CSRF-Token": "t"}})", 21},
        {"favicon from an outside host", R"({"host": "fonts.gstatic.com", "method": "GET",
           "path": "/favicon.ico", "content_type": "image/x-icon", "status_code": 200})", -6},
        {"sign-on token", R"({"host": "sso", "method": "POST", "path": "/oauth/token",
           "request_content_type": "application/x-www-form-urlencoded",
           "content_type": "application/json", "status_code": 200})", 12},
        {"home page", R"({"host": "app", "method": "GET", "path": "/",
           "content_type": "text/html; charset=utf-8", "status_code": 200})", 5},
        {"case of method and content type", R"({"method": "get", "path": "/x",
           "content_type": "Application/JSON", "status_code": 404})", 4},
        {"method upper-cased as Unicode", R"({"method": "po\u017ft"})", 6},
        {"numeric text status", R"({"status_code": "200"})", 3},
        {"status 399", R"({"status_code": 399})", 3},
        {"status 400", R"({"status_code": 400})", 2},
        {"null fields", R"({"host": null, "path": null, "method": null, "status_code": null,
           "content_type": null, "request_content_type": null, "request_headers": null})", 2},
        {"headers not a mapping", R"({"request_headers": ["X-Requested-With", "x-csrf"]})", 2},
        {"header named twice counts once", R"({"request_headers": {"X-Xsrf-Token": "a",
           "x-xsrf-token": "b", "x-requested-with": "c", "X-Requested-With": "d"}})", 7},
        {"header values never count", R"({"request_headers": {"a": "x-requested-with csrf"}})", 2},
        {"PUT PATCH DELETE", R"({"method": "DELETE"})", 6},
        {"OPTIONS", R"({"method": "OPTIONS"})", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(score_business_call(Json::parse(c.call)), c.expected);
    }
}

TEST(OriginSorter, ScoreErrors) {
    // Messages show the value in the Python manner, with text in single quotes. The text "200"
    // passes in the score table, so what is refused is text that does not read as an integer, and
    // a list even when it holds one.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"status_code": "abc"})", "status_code is not an integer: 'abc'"},
        {R"({"status_code": [200]})", "status_code is not an integer: [200]"},
        {"[1]", "Call record is not a mapping: [1]"},
    };
    for (const auto& [call, message] : cases) {
        SCOPED_TRACE(call);
        try {
            score_business_call(Json::parse(call));
            // FAIL returns from the test, so a row that does not throw also ends the loop.
            FAIL() << "expected InvalidInput";
        } catch (const InvalidInput& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
}

// The business POST of the score table, given as a view, must reach the same 21. Its method is in
// lower case and a scheme is set, so the view's method is folded too and the http scheme adds
// nothing.
TEST(OriginSorter, ScoreOfView) {
    // The view holds the address of this object, so it has to stay alive until the call is scored.
    const Json headers = {{"X-Requested-With", "XMLHttpRequest"}, {"X-CSRF-Token", "t"}};
    const CallView call{.host = "app", .path = "/api/user/save", .method = "post",
                        .scheme = "http", .status_code = 200,
                        .content_type = "application/json;charset=UTF-8",
                        .request_content_type = "application/json", .request_headers = &headers};
    EXPECT_EQ(score_business_call(call), 21);
}

// The rows follow the order of the decision. Calls without a host drop out, then outside-service
// hosts, then sign-on named hosts without a business call, the last two only while another host
// remains. The rest are compared by business calls, score, number of calls, shorter host and first
// seen.
TEST(OriginSorter, PrimaryBaseUrl) {
    struct Case {
        const char* name;
        const char* calls;
        const char* expected;
    };
    // In the row on characters, the two accented letters take four bytes in UTF-8 but count as
    // two, so they beat abc; a length in bytes would pick abc. In the row on letter case and port,
    // folding App and app together would give them two business calls and the win; kept apart, the
    // three hosts have one each and the POST to app:81 scores highest. The host-less call with a
    // bad status must be skipped before it is scored, since scoring would throw.
    const std::vector<Case> cases = {
        {"empty list", "[]", ""},
        {"null", "null", ""},
        {"stored row without a host", R"([{"host": "", "scheme": "http", "path": "/x"}])", ""},
        {"record without host and scheme", R"([{"path": "/x"}])", ""},
        {"host-less call with bad status is skipped", R"([{"status_code": "bad"}, {"host": "app"}])",
         "http://app"},
        {"sign-on host serving no business call loses",
         R"([{"host": "sso", "method": "POST", "path": "/oauth/token"},
             {"host": "sso", "path": "/login"}, {"host": "sso", "path": "/login"},
             {"host": "app", "method": "GET", "path": "/api/user/list"},
             {"host": "www.gstatic.com", "method": "GET", "path": "/api/user/list"}])",
         "http://app"},
        {"all outside-service hosts",
         R"([{"host": "a.google.com", "path": "/x"},
             {"host": "b.baidu.com", "method": "POST", "path": "/api/user"}])",
         "http://b.baidu.com"},
        {"sign-on named host with business calls competes",
         R"([{"host": "sso.corp", "method": "GET", "path": "/api/user/list"},
             {"host": "app", "path": "/x"}])",
         "http://sso.corp"},
        {"sign-on named host without business call is dropped",
         R"([{"host": "sso.corp", "method": "POST", "path": "/login", "status_code": 200},
             {"host": "sso.corp", "method": "POST", "path": "/login"},
             {"host": "app", "path": "/logout"}])",
         "http://app"},
        {"more business calls beat higher score",
         R"([{"host": "a", "path": "/x"}, {"host": "a", "path": "/y"},
             {"host": "b", "method": "POST", "path": "/api/user/save", "status_code": 200}])",
         "http://a"},
        {"score decides equal business counts",
         R"([{"host": "aaaa", "method": "POST", "path": "/x"}, {"host": "b", "path": "/x"}])",
         "http://aaaa"},
        {"call count decides equal scores",
         R"([{"host": "y", "method": "GET", "path": "/b"},
             {"host": "x", "method": "GET", "path": "/a"}, {"host": "x", "path": "/login"}])",
         "http://x"},
        {"shorter host decides equal counts",
         R"([{"host": "app.example", "path": "/x"}, {"host": "app", "path": "/x"}])",
         "http://app"},
        {"length counts characters",
         R"([{"host": "\u00e9\u00e9", "path": "/x"}, {"host": "abc", "path": "/x"}])",
         "http://\u00e9\u00e9"},
        {"first seen decides full ties",
         R"([{"host": "a2", "path": "/x"}, {"host": "a1", "path": "/x"}])", "http://a2"},
        {"scheme of the first call to the host",
         R"([{"host": "app", "scheme": "https", "path": "/x"},
             {"host": "app", "scheme": "http", "path": "/y"}])",
         "https://app"},
        {"empty scheme counts as http", R"([{"host": "app", "scheme": ""}])", "http://app"},
        {"letter case and port kept apart",
         R"([{"host": "App", "method": "GET", "path": "/api/x"},
             {"host": "app:81", "method": "POST", "path": "/api/x"},
             {"host": "app", "method": "GET", "path": "/api/x"}])",
         "http://app:81"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(infer_primary_base_url(Json::parse(c.calls)), c.expected);
    }
}

// The host-less call is skipped and sso has nothing but a sign-on path, which leaves app with its
// own scheme.
TEST(OriginSorter, PrimaryBaseUrlOfViews) {
    std::vector<CallView> calls(3);
    calls[0] = {.host = "", .path = "/x"};
    calls[1] = {.host = "sso", .path = "/login", .method = "POST"};
    calls[2] = {.host = "app", .path = "/api/user/list", .method = "GET", .scheme = "https"};
    EXPECT_EQ(infer_primary_base_url(calls), "https://app");
    EXPECT_EQ(infer_primary_base_url(std::vector<CallView>{}), "");
    EXPECT_EQ(infer_primary_base_url(std::vector<CallView>{{.path = "/x"}}), "");
}

// A recorder tallies its calls one at a time: after each, the tallies rank as the whole list so far.
TEST(OriginSorter, TalliesAddedCallByCall) {
    // The order of calls makes the winner change. The third gives app a business call while sso
    // has none, so sso falls out. The fourth is a business call to sso, which returns with the
    // higher score at one each. The fifth puts app ahead by two to one, and at two each after the
    // sixth the score keeps it there. A tally that discarded hosts while adding could not bring
    // sso back.
    const Json calls = Json::parse(R"([
        {"host": "sso", "scheme": "https", "method": "POST", "path": "/oauth/token", "status_code": 200},
        {"host": "www.gstatic.com", "method": "GET", "path": "/api/user/list"},
        {"host": "app", "scheme": "", "method": "GET", "path": "/x"},
        {"host": "sso", "scheme": "http", "method": "GET", "path": "/api/user/list"},
        {"host": "app", "scheme": "https", "method": "POST", "path": "/api/order/save",
         "content_type": "application/json", "request_content_type": "application/json", "status_code": 200,
         "request_headers": {"X-Requested-With": "", "X-CSRF-Token": ""}},
        {"host": "sso", "method": "POST", "path": "/api/user/save", "status_code": 500}])");
    // Filled step by step and not rebuilt, while so_far is ranked from scratch after each call.
    HostTallies tallies;
    Json so_far = Json::array();
    std::vector<std::string> ranked;
    for (const Json& call : calls) {
        so_far.push_back(call);
        const auto text = [&](const char* key) {
            return call.contains(key) ? std::string_view(call[key].get_ref<const std::string&>()) : std::string_view();
        };
        const Json* headers = call.contains("request_headers") ? &call["request_headers"] : nullptr;
        // An absent status goes in as 0, where the mapping form has no key at all; the comparison
        // below holds both to the same ranking.
        add_call(tallies, {.host = text("host"), .path = text("path"), .method = text("method"), .scheme = text("scheme"),
                           .status_code = call.value("status_code", 0), .content_type = text("content_type"),
                           .request_content_type = text("request_content_type"), .request_headers = headers});
        EXPECT_EQ(primary_base_url(tallies), infer_primary_base_url(so_far)) << so_far.dump();
        ranked.push_back(primary_base_url(tallies));
    }
    // A host keeps the scheme seen first: sso stays https although the fourth call says http, and
    // app stays http from its empty scheme although a later call says https.
    EXPECT_EQ(ranked, (std::vector<std::string>{"https://sso", "https://sso", "http://app", "https://sso", "http://app",
                                                "http://app"}));
    // The outside host is among the three: it stays in the tallies and is passed over when they
    // are ranked.
    EXPECT_EQ(tallies.hosts.size(), 3U);
    EXPECT_EQ(primary_base_url(HostTallies{}), "");
}

// With a single host the ranking has nothing to decide: the views give that host, as the full
// ranking of the same calls as mappings does, whatever the host or its calls look like.
TEST(OriginSorter, PrimaryBaseUrlOfOneHost) {
    struct Call {
        const char* host;
        const char* scheme;
        const char* path;
        const char* method;
    };
    struct Case {
        const char* name;
        std::vector<Call> calls;
        const char* expected;
    };
    // The last row is the contrast: App and app are two hosts, so the ranking does decide, and the
    // POST wins on score. Before it, even sso with nothing but sign-on paths wins, because there
    // is no other host to prefer.
    const std::vector<Case> cases = {
        {"sign-on host serving only sign-on paths",
         {{"sso", "https", "/login", "POST"}, {"sso", "http", "/oauth/token", "POST"}}, "https://sso"},
        {"outside-service host", {{"www.gstatic.com", "https", "/x", "GET"}}, "https://www.gstatic.com"},
        {"host-less calls around it",
         {{"", "https", "/a", "GET"}, {"app", "", "/b", "GET"}, {"", "https", "/c", "POST"},
          {"app", "https", "/d", "POST"}},
         "http://app"},
        {"scheme of the first call", {{"app", "https", "/x", "GET"}, {"app", "http", "/y", "GET"}}, "https://app"},
        {"letter case makes another host", {{"App", "https", "/x", "GET"}, {"app", "http", "/api/user", "POST"}},
         "http://app"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<CallView> views;
        Json mappings = Json::array();
        for (const Call& call : c.calls) {
            views.push_back({.host = call.host, .path = call.path, .method = call.method, .scheme = call.scheme});
            mappings.push_back({{"host", call.host}, {"scheme", call.scheme}, {"path", call.path},
                                {"method", call.method}});
        }
        EXPECT_EQ(infer_primary_base_url(views), c.expected);
        EXPECT_EQ(infer_primary_base_url(mappings), c.expected);
    }
}

TEST(OriginSorter, InferErrors) {
    // A null in place of the list counts as empty in the base URL table, but a null inside the
    // list is refused and shown as None. The bad status is reported here because its call names a
    // host and so gets scored.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"("calls")", "Call records are not a list: 'calls'"},
        {R"([{"host": "app", "status_code": "x"}])", "status_code is not an integer: 'x'"},
        {"[null]", "Call record is not a mapping: None"},
    };
    for (const auto& [calls, message] : cases) {
        SCOPED_TRACE(calls);
        try {
            infer_primary_base_url(Json::parse(calls));
            FAIL() << "expected InvalidInput";
        } catch (const InvalidInput& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
}

}  // namespace
}  // namespace vexlorin::origin_sorter
