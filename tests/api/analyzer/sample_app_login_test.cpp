// Real browser recordings of the sample apps (a bare-JSON JWT backend, a server-rendered login
// form with a CSRF cookie and a token API, an admin page beside third-party JSON services):
// `analyze login --write-env` and `analyze deps` through the built vxl, then a generated project
// that must log in and pass with the written files as they are.
#include "api/recorder/db.hpp"
#include "core/json_text.hpp"
#include "core/process.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"
#include "support/sample_apps.hpp"
#include "support/spa_fixture.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vexlorin::testing {
namespace {

namespace fs = std::filesystem;

// Carries what one pass through the command line leaves behind, so that a test can check it after
// the temporary project has gone out of scope. analyse_and_run fills it in a fixed order: lay the
// project, analyse the recording, write the settings, run pytest, then read the run's own database
// and reports. The tests compare the chain and links with the recorded call ids, search the texts
// for values that must not be there, and hold run_calls against the exact traffic they expect.
struct Analysed {
    Json chain;          // `analyze login --json`
    Json links;          // `analyze deps --json`
    std::string env;     // the env.yaml written
    std::string local;   // the env.local.yaml written
    process::RunResult pytest;
    std::vector<std::string> run_calls;  // "METHOD path status" of the run's own recording
    std::string documents;  // the analysis documents `analyze convert --path` wrote
    std::vector<Json> document_list;  // the same, each parsed
    // Rows are joined as plain text, one line per call, so a single substring or regex search
    // covers headers and bodies together.
    std::string run_rows;   // every stored header and body of the run's own recording
    std::string pages;      // the run reports under .brantiq/
};

// The session and database options go last and name the recording under test, not the project's
// own database under .brantiq. {"login", "--json"} becomes `vxl api analyze login --json -s <id>
// --db <path>`. Relative paths in `args`, such as api_tests/env.yaml, resolve against `cwd`.
CommandResult analyze(const BrowserRecording& recording, std::vector<std::string> args, const fs::path& cwd) {
    std::vector<std::string> argv = {vxl_binary(), "api", "analyze"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), {"-s", std::to_string(recording.session_id), "--db", recording.db_path.string()});
    return run_command(argv, cwd);
}

// Analyses `recording` (also `analyze convert --path` for each of `convert_paths`) and runs
// `test_text` as the one test file of a project laid by `vxl api init`.
Analysed analyse_and_run(const BrowserRecording& recording, std::string_view test_text,
                         const std::vector<std::string>& convert_paths = {}) {
    Analysed out;
    TempDir project;
    // canonical() resolves symlinks and throws if the directory does not exist, so the paths built
    // from `root` below and the working directory of the commands share one spelling.
    const fs::path root = fs::canonical(project.path());
    const CommandResult init = run_command({vxl_binary(), "api", "init"}, root);
    // The checks in this function are EXPECT, not ASSERT: a failing ASSERT expands to a bare
    // `return;`, which does not compile in a function that returns a value. A failed command is
    // therefore reported and the remaining steps still run.
    EXPECT_EQ(init.exit_code, 0) << init.err;
    const CommandResult chain = analyze(recording, {"login", "--json"}, root);
    EXPECT_EQ(chain.exit_code, 0) << chain.err;
    out.chain = json_text::loads(chain.out);
    // `login` runs twice on the same recording: the first call yields the chain as JSON, this one
    // writes the settings that pytest will load. The target is relative to `root`, which is why
    // the message checked below names it as api_tests/env.yaml.
    const CommandResult written = analyze(recording, {"login", "--write-env", "api_tests/env.yaml"}, root);
    EXPECT_EQ(written.exit_code, 0) << written.err;
    // Compared as a whole, so an extra warning on stderr fails the test as well.
    EXPECT_EQ(written.err, "env.yaml written to: api_tests/env.yaml\n");
    const CommandResult links = analyze(recording, {"deps", "--json"}, root);
    EXPECT_EQ(links.exit_code, 0) << links.err;
    out.links = json_text::loads(links.out);
    out.env = project.read("api_tests/env.yaml");
    out.local = project.read("api_tests/env.local.yaml");
    // The output of `convert` is not kept here. Its documents are picked up from .brantiq by the
    // directory scan at the end.
    for (const std::string& path : convert_paths) {
        const CommandResult converted = analyze(recording, {"convert", "--path", path}, root);
        EXPECT_EQ(converted.exit_code, 0) << converted.err;
    }

    // Nothing touches env.yaml or env.local.yaml between --write-env and the pytest run, so a
    // passing run shows that the settings work without an edit.
    project.write("api_tests/test_app.py", test_text);
    // Turning off the cache plugin and bytecode keeps pytest from adding its own files to the
    // project. The exit code is left for the tests to judge. Pytest returns 0 when tests were
    // collected and passed, and a non-zero code when it collected none, so a test file that is not
    // found cannot count as success.
    out.pytest = process::run({VEXLORIN_TEST_PYTHON, "-m", "pytest", "-q", "-p", "no:cacheprovider"},
                              {.cwd = root / "api_tests",
                               .env = {{"VEXLORIN_PACKAGE_DIR", (fs::path(VEXLORIN_BINARY_DIR) / "python").string()},
                                       {"PYTHONDONTWRITEBYTECODE", "1"}},
                               .timeout = std::chrono::milliseconds(120000)});
    // This is the database the pytest run recorded into, a different file from recording.db_path.
    // It is opened after process::run has returned, when the run has finished writing.
    db::Connection conn = db::get_existing_connection(root / ".brantiq" / "recordings.db");
    const auto runs = db::list_run_sessions(conn);
    // A run that stopped before recording has no session, and front() on an empty vector is
    // undefined. In that case run_calls and run_rows stay empty.
    if (!runs.empty()) {
        for (const db::ApiCallRow& call : db::get_api_calls(conn, runs.front().id)) {
            out.run_calls.push_back(fmt::format("{} {} {}", call.method, call.path, call.status_code));
            // A body can be held as parsed JSON and also as raw text, so both go in, with an
            // absent text counted as empty. Leaving one out would let a value stored in that form
            // slip past the searches for secrets.
            out.run_rows += call.request_headers.dump() + call.response_headers.dump() + call.request_body.dump() +
                            call.response_body.dump() + call.request_body_text.value_or("") +
                            call.response_body_text.value_or("") + "\n";
        }
    }
    // The iterator does not descend into subdirectories, and its order is unspecified. Tests must
    // therefore find a document by its content and not by its index in document_list.
    for (const auto& entry : fs::directory_iterator(root / ".brantiq")) {
        const std::string name = entry.path().filename().string();
        // The raw text serves substring searches for values and placeholders, and the parsed copy
        // serves lookups by field.
        if (entry.path().extension() == ".json") {
            out.documents += project.read(".brantiq/" + name);
            out.document_list.push_back(json_text::loads(project.read(".brantiq/" + name)));
        }
        if (entry.path().extension() == ".html") out.pages += project.read(".brantiq/" + name);
    }
    return out;
}

// Keeps the chain's order and its duplicates, since both are part of what the tests check: the
// nonce blog yields "nonce" twice in a row.
std::vector<std::string> step_names(const Json& chain) {
    std::vector<std::string> names;
    for (const Json& step : chain["steps"]) names.push_back(step["name"].get<std::string>());
    return names;
}

// "target_call_id target_field <- source_call_id source_field" of each link.
std::vector<std::string> link_lines(const Json& links) {
    // A link from the id in the answer of call 5 to the second path segment of call 7 reads "7
    // path[1] <- 5 id". Segments count from zero, so in /posts/3 the 3 is path[1].
    std::vector<std::string> lines;
    for (const Json& link : links) {
        lines.push_back(fmt::format("{} {} <- {} {}", link["target_call_id"].get<std::int64_t>(),
                                    link["target_field"].get<std::string>(), link["source_call_id"].get<std::int64_t>(),
                                    link["source_field"].get<std::string>()));
    }
    return lines;
}

// The chain is the one login step `path` (recorded call `call_id`), whose answer's `token` goes
// out in Authorization as `template_text`.
void expect_token_login(const Json& chain, std::string_view path, std::int64_t call_id, std::string_view token,
                        std::string_view template_text) {
    // The exact count also rules out a separate CSRF or nonce step, and it guards the index below.
    // A failing ASSERT leaves this helper alone; the calling test goes on.
    ASSERT_EQ(chain["steps"].size(), 1U) << chain.dump();
    const Json& login = chain["steps"][0];
    EXPECT_EQ(login["name"], "login");
    EXPECT_EQ(login["path"], path);
    EXPECT_EQ(login["call_id"], call_id);
    EXPECT_EQ(login["extract"], (Json{{"from", "body"}, {"name", token}}));
    // The whole object is compared, so an extra key fails too. {token} is a literal placeholder in
    // the settings, not the recorded token.
    EXPECT_EQ(login["inject_as"], (Json{{"header", "Authorization"}, {"template", template_text}}));
}

// `nth` counts from zero among the calls that match both method and path, and 0 is returned when
// there are too few. The tests pass 1 to skip a first, rejected login.
std::int64_t id_of(const std::vector<db::ApiCallRow>& calls, std::string_view method, std::string_view path,
                   std::size_t nth = 0) {
    for (const db::ApiCallRow& call : calls) {
        // The short circuit matters: `nth` is lowered only when method and path match. With nth =
        // 1 and two POST /login calls, the first compares 1 with 0 and leaves 0, and the second
        // compares 0 with 0 and returns its id.
        if (call.method == method && call.path == path && nth-- == 0) return call.id;
    }
    return 0;
}

// Every text in `secrets` is absent from `text`.
void expect_none_of(const std::string& text, const std::vector<std::string>& secrets, std::string_view where) {
    // Secrets must not be empty, because find("") matches at position 0 and would fail for every
    // text. An empty list passes without checking anything, so callers that collect secrets from a
    // recording should first assert that they found some. The match is literal: an encoded
    // spelling has to be listed separately.
    for (const std::string& secret : secrets) {
        EXPECT_EQ(text.find(secret), std::string::npos) << where << " holds " << secret << ":\n" << text;
    }
}

// The test sends no credentials and gives paths without a host, so both have to come from the
// written settings. Its calls and their order are mirrored in the run_calls list of the test that
// uses it; change the two together.
constexpr std::string_view TEST_POSTS = R"(def test_posts(http_session):
    listed = http_session.get("/posts")
    assert listed.status_code == 200, listed.text
    created = http_session.post("/posts", json={"title": "from a test"})
    assert created.status_code == 201, created.text
    post_id = created.json()["id"]
    assert http_session.get(f"/posts/{post_id}").json()["title"] == "from a test"
    patched = http_session.patch(f"/posts/{post_id}", json={"title": "renamed"})
    assert patched.status_code == 200 and patched.json()["title"] == "renamed", patched.text
    assert http_session.delete(f"/posts/{post_id}").status_code == 200
)";

TEST(SampleAppLogin, JwtRestLogsInWithTheLoginNotTheSignUp) {
    const auto rest = record_jwt_rest();
    const auto& calls = rest->calls;
    // No convert paths are passed, so this run checks the chain, the settings and the links, not
    // the analysis documents.
    const Analysed run = analyse_and_run(rest->recording, TEST_POSTS);

    // Chain: the successful login (not the sign-up, not the wrong password), its token as Bearer.
    expect_token_login(run.chain, "/login", id_of(calls, "POST", "/login", 1), "accessToken", "Bearer {token}");
    // Contract: bare JSON, success by HTTP status.
    EXPECT_NE(run.env.find("  success:\n    type: http_status\n"), std::string::npos) << run.env;
    EXPECT_NE(run.env.find("  token_path: \"accessToken\""), std::string::npos) << run.env;
    // The password belongs in the local overlay and must be missing from env.yaml, which the next
    // check covers. The other two strings there would show that the failed login or the sign-up
    // had been taken as the model.
    EXPECT_NE(run.local.find(rest->app.password), std::string::npos) << run.local;
    expect_none_of(run.env, {rest->app.password, "Incorrect password", "/register"}, "env.yaml");

    // Links: the created post's id into its read.
    const std::vector<std::string> links = link_lines(run.links);
    // The recorded create answered id 3 and the browser then read /posts/3, so the link goes from
    // the `id` of the POST to path[1] of that GET.
    EXPECT_NE(std::find(links.begin(), links.end(),
                        fmt::format("{} path[1] <- {} id", id_of(calls, "GET", "/posts/3"), id_of(calls, "POST", "/posts"))),
              links.end())
        << json_text::dumps_line(Json(links));

    // This has to stop the test on failure: the call list below means little if the run broke off,
    // and the message prints the settings that were in use.
    ASSERT_EQ(run.pytest.exit_code, 0) << run.pytest.out << run.pytest.err << "\n" << run.env;
    // An exact list: one login serves the five calls after it, and a second login or a retry would
    // show up as an extra entry. The new post is 4, not the recorded 3, so a replayed id would
    // show too.
    EXPECT_EQ(run.run_calls, (std::vector<std::string>{"POST /login 200", "GET /posts 200", "POST /posts 201",
                                                       "GET /posts/4 200", "PATCH /posts/4 200", "DELETE /posts/4 200"}));
}

// Three form login tests share this script, with a session cookie, a token and a token read from a
// page. It sends no CSRF header or Authorization itself, so the writes depend on what the analysed
// settings add. The runs differ in the login calls that come before these four.
constexpr std::string_view TEST_ITEMS = R"(def test_items(http_session):
    listed = http_session.get("/api/items/")
    assert listed.status_code == 200 and "results" in listed.json(), listed.text
    created = http_session.post("/api/items/", json={"name": "ink", "quantity": 2})
    assert created.status_code == 201, created.text
    item = created.json()["id"]
    patched = http_session.patch(f"/api/items/{item}/", json={"name": "blue ink"})
    assert patched.status_code == 200 and patched.json()["name"] == "blue ink", patched.text
    assert http_session.delete(f"/api/items/{item}/").status_code == 204
)";

// The recorded CSRF values: the cookies and the form field the login sent.
std::vector<std::string> csrf_values(const std::vector<db::ApiCallRow>& calls) {
    // Gathers values to search for, so duplicates are harmless. The form field and the cookie are
    // read separately because the two need not hold the same value.
    std::vector<std::string> values;
    for (const db::ApiCallRow& call : calls) {
        // A call without a JSON object as its body, such as a GET, is passed over here but can
        // still contribute its cookie below.
        if (call.request_body.is_object() && call.request_body.contains("csrfmiddlewaretoken")) {
            values.push_back(call.request_body["csrfmiddlewaretoken"].get<std::string>());
        }
        const std::string cookie = call.request_headers.value("Cookie", "");
        if (const auto at = cookie.find("csrftoken="); at != std::string::npos) {
            // "csrftoken=" is 10 characters long, so the value starts at at + 10. Taking 32
            // characters stops before whatever follows in the header: "csrftoken=<32 characters>;
            // other=x" yields just the 32. The search is for the literal name, so a changed cookie
            // name needs a new offset.
            values.push_back(cookie.substr(at + 10, 32));
        }
    }
    return values;
}

TEST(SampleAppLogin, FormLoginReadsTheCsrfCookieBeforeAndAfterTheLogin) {
    const auto form = record_form_login(FormLoginStyle::session);
    const auto& calls = form->calls;
    const Analysed run = analyse_and_run(form->recording, TEST_ITEMS);

    // Chain: the login page's cookie into the form field, then the login answered with the redirect.
    EXPECT_EQ(step_names(run.chain), (std::vector<std::string>{"csrf", "login"}));
    const Json& csrf = run.chain["steps"][0];
    EXPECT_EQ(csrf["path"], "/accounts/login/");
    // The first load of the login page is the expected source, while the login below is the second
    // POST, after the rejected one.
    EXPECT_EQ(csrf["call_id"], id_of(calls, "GET", "/accounts/login/"));
    EXPECT_EQ(csrf["extract"], json_text::loads(R"({"from": "cookie", "name": "csrftoken"})"));
    EXPECT_EQ(csrf["inject_as"], json_text::loads(R"({"body_field": "csrfmiddlewaretoken"})"));
    const Json& login = run.chain["steps"][1];
    EXPECT_EQ(login["call_id"], id_of(calls, "POST", "/accounts/login/", 1));
    EXPECT_EQ(login["body_type"], "form");
    // The csrf step feeds one form field of the login. Calls after the login need the cookie's
    // value in a header, and the chain keeps that rule beside its steps and not as a third step.
    EXPECT_EQ(run.chain["csrf_cookie"], json_text::loads(R"({"cookie": "csrftoken", "header": "X-CSRFToken"})"));

    // env.yaml: no recorded CSRF value, no navigation header, no token expected from the login.
    expect_none_of(run.env, csrf_values(calls), "env.yaml");
    expect_none_of(run.env, {form->app.password, "text/html", "Cache-Control", "Upgrade-Insecure-Requests"},
                   "env.yaml");
    // The match spans three lines with their indentation, so it also checks that both keys sit
    // under csrf_cookie.
    EXPECT_NE(run.env.find("  csrf_cookie:\n    cookie: \"csrftoken\"\n    header: \"X-CSRFToken\""), std::string::npos)
        << run.env;
    EXPECT_NE(run.env.find("  token_path: \"\""), std::string::npos) << run.env;
    EXPECT_NE(run.env.find("      body_type: \"form\""), std::string::npos) << run.env;

    ASSERT_EQ(run.pytest.exit_code, 0) << run.pytest.out << run.pytest.err << "\n" << run.env;
    // GET /app/ is the page the login's 302 leads to, not a step of the chain. The recording must
    // end with the same number of created items for the new one to be 4.
    EXPECT_EQ(run.run_calls,
              (std::vector<std::string>{"GET /accounts/login/ 200", "POST /accounts/login/ 302", "GET /app/ 200",
                                        "GET /api/items/ 200", "POST /api/items/ 201", "PATCH /api/items/4/ 200",
                                        "DELETE /api/items/4/ 204"}));
}

TEST(SampleAppLogin, FormLoginTokenStyleSendsTheKeyAsTokenAuth) {
    const auto form = record_form_login(FormLoginStyle::token);
    const auto& calls = form->calls;
    const Analysed run = analyse_and_run(form->recording, TEST_ITEMS);

    // The prefix comes from what the recorded calls sent: the same helper expects "Bearer {token}"
    // for the JWT app and "Token {token}" here.
    expect_token_login(run.chain, "/api/token/", id_of(calls, "POST", "/api/token/", 1), "token", "Token {token}");
    EXPECT_NE(run.env.find("  token_path: \"token\""), std::string::npos) << run.env;
    // The index relies on the order in which record_form_login makes its calls. The third one must
    // be an answer that holds a token, so a call added before it shifts the index.
    expect_none_of(run.env, {form->app.password, calls[2].response_body["token"].get<std::string>()}, "env.yaml");

    ASSERT_EQ(run.pytest.exit_code, 0) << run.pytest.out << run.pytest.err << "\n" << run.env;
    // A token login needs no page first: there is no GET of the login form and no redirect, unlike
    // the session style with the same script.
    EXPECT_EQ(run.run_calls, (std::vector<std::string>{"POST /api/token/ 200", "GET /api/items/ 200",
                                                       "POST /api/items/ 201", "PATCH /api/items/4/ 200",
                                                       "DELETE /api/items/4/ 204"}));
}

// The recorded values a session hands out: the nonce the REST calls sent.
std::vector<std::string> sent_values(const std::vector<db::ApiCallRow>& calls, std::string_view header) {
    std::vector<std::string> values;
    for (const db::ApiCallRow& call : calls) {
        const std::string value = call.request_headers.value(std::string(header), "");
        // Returns distinct values in the order they were first sent, which lets a caller assert
        // that a session used exactly one. A call without the header gives an empty string, and
        // leaving it out matters because expect_none_of would find it in every text.
        if (!value.empty() && std::find(values.begin(), values.end(), value) == values.end()) values.push_back(value);
    }
    return values;
}

// The pin call sends the placeholder as `_blognonce`. The chain's step for that body field has to
// replace it with the form's nonce before the request leaves.
constexpr std::string_view TEST_BLOG_POSTS = R"(def test_posts(http_session):
    listed = http_session.get("/rest/v1/posts")
    assert listed.status_code == 200 and listed.json()[0]["id"] == 1, listed.text
    created = http_session.post("/rest/v1/posts", json={"title": "from a test"})
    assert created.status_code == 201, created.text
    post_id = created.json()["id"]
    assert http_session.get(f"/rest/v1/posts/{post_id}").json()["title"] == "from a test"
    patched = http_session.patch(f"/rest/v1/posts/{post_id}", json={"title": "renamed"})
    assert patched.status_code == 200 and patched.json()["title"] == "renamed", patched.text
    pinned = http_session.post("/admin/pin.php", data={"post": post_id, "_blognonce": "__TODO_DYNAMIC__"})
    assert pinned.status_code == 200 and pinned.json()["pinned"] is True, pinned.text
    assert http_session.delete(f"/rest/v1/posts/{post_id}").json()["deleted"] is True
)";

TEST(SampleAppLogin, NonceBlogFetchesTheLoginPageThenTheNonceAfterTheLogin) {
    const auto blog = record_nonce_blog();
    const auto& calls = blog->calls;
    const Analysed run = analyse_and_run(blog->recording, TEST_BLOG_POSTS, {"/rest/v1/posts", "/admin/pin.php"});

    // Chain: the page whose test cookie the login sends back, the login under log / pwd, then the
    // admin page whose script holds the session's nonce, the same page's pin form whose hidden
    // field holds the form's own nonce (read from that one fetch of the page), and the settings
    // answer whose data.csrf.token a delete sends.
    EXPECT_EQ(step_names(run.chain), (std::vector<std::string>{"login_page", "login", "nonce", "nonce", "csrf"}));
    EXPECT_EQ(run.chain["steps"][0]["call_id"], id_of(calls, "GET", "/login.php"));
    EXPECT_EQ(run.chain["steps"][1]["call_id"], id_of(calls, "POST", "/login.php", 1));
    const Json& nonce = run.chain["steps"][2];
    EXPECT_EQ(nonce["path"], "/admin/");
    // The kind of extraction is checked, not the pattern itself, so the wording of the pattern can
    // change without breaking this test.
    EXPECT_EQ(nonce["extract"]["from"], "pattern");
    EXPECT_EQ(nonce["inject_as"], (Json{{"header", "X-Blog-Nonce"}}));
    const Json& form_nonce = run.chain["steps"][3];
    EXPECT_EQ(form_nonce["path"], "/admin/");
    EXPECT_EQ(form_nonce["extract"], (Json{{"from", "html"}, {"name", "_blognonce"}}));
    EXPECT_EQ(form_nonce["inject_as"], (Json{{"body_field", "_blognonce"}}));
    // Two steps read the same page, and the flag on the second makes it use the answer the first
    // one fetched. It must not be on the first, which has nothing to reuse. The run shows the
    // effect: /admin/ is requested twice, once for the redirect and once for both nonces, and not
    // a third time.
    EXPECT_FALSE(nonce.contains("reuse_answer"));
    EXPECT_EQ(form_nonce["reuse_answer"], true);
    const Json& csrf = run.chain["steps"][4];
    EXPECT_EQ(csrf["path"], "/rest/v1/settings");
    EXPECT_EQ(csrf["extract"], (Json{{"from", "body"}, {"name", "data.csrf.token"}}));
    EXPECT_EQ(csrf["inject_as"], (Json{{"header", "X-Blog-Csrf"}}));
    // The notes say what was written: no "no explicit csrf step" beside the steps that fetch one.
    EXPECT_EQ(run.chain["notes"], Json::array({"form-urlencoded login detected; modelled as multi_step (cookie auth)."}));
    EXPECT_NE(run.env.find("      reuse_answer: true\n"), std::string::npos) << run.env;
    EXPECT_NE(run.env.find("        log: \"{account.username}\"\n        pwd: \"{account.password}\"\n"),
              std::string::npos)
        << run.env;
    EXPECT_NE(run.local.find(blog->app.username), std::string::npos) << run.local;

    // No recorded nonce or password in the settings, the documents, the run or its page.
    std::vector<std::string> secrets = sent_values(calls, "X-Blog-Nonce");
    // sent_values drops repeats, so a size of 1 means that the calls carrying this header agreed
    // on one value.
    ASSERT_EQ(secrets.size(), 1U);
    // From here to the end of the test this variable hides the csrf_values function, which
    // therefore cannot be called below.
    const std::vector<std::string> csrf_values = sent_values(calls, "X-Blog-Csrf");
    ASSERT_EQ(csrf_values.size(), 1U);
    secrets.push_back(csrf_values.front());
    const auto pin = std::find_if(calls.begin(), calls.end(), [](const db::ApiCallRow& c) { return c.path == "/admin/pin.php"; });
    ASSERT_NE(pin, calls.end());
    secrets.push_back(pin->request_body.value("_blognonce", ""));
    // value() falls back to an empty string when the field is missing, and the length check
    // catches that before the string is used as a secret. Ten characters is also the length the
    // regexes further down look for.
    ASSERT_EQ(secrets.back().size(), 10U) << pin->request_body.dump();
    secrets.push_back(blog->app.password);
    expect_none_of(run.env, secrets, "env.yaml");
    // record show masks the nonces the session's calls send where the admin page renders them.
    const std::string admin_page = std::to_string(id_of(calls, "GET", "/admin/"));
    const std::string db = blog->recording.db_path.string();
    const CommandResult shown = run_command({vxl_binary(), "api", "record", "show", "--call-id", admin_page, "--db", db}, fs::current_path());
    ASSERT_EQ(shown.exit_code, 0) << shown.err;
    // The script around the value must survive: masking replaces the nonce and leaves the call
    // that holds it readable.
    EXPECT_NE(shown.out.find(R"(createNonceMiddleware( "***" ))"), std::string::npos) << shown.out;
    const CommandResult shown_json =
        run_command({vxl_binary(), "api", "record", "show", "--call-id", admin_page, "--db", db, "--json"}, fs::current_path());
    ASSERT_EQ(shown_json.exit_code, 0) << shown_json.err;
    // The text and the JSON output are searched together, since either could show a value the
    // other hides.
    expect_none_of(shown.out + shown_json.out, secrets, "record show of the admin page");
    EXPECT_NE(run.documents.find("/rest/v1/posts"), std::string::npos);
    EXPECT_NE(run.documents.find(R"("_blognonce": "__TODO_DYNAMIC__")"), std::string::npos) << run.documents;
    expect_none_of(run.documents, secrets, "the analysis documents");

    // The pin form's post field is the created post: linked at 1.0 to the create, bound in the
    // document, and taken from that dependency by the happy case (the recording deleted the post).
    const std::int64_t create = id_of(calls, "POST", "/rest/v1/posts");
    // `pin` was checked against end() above, so it can be dereferenced inside this lambda.
    const auto pin_link = std::find_if(run.links.begin(), run.links.end(), [&](const Json& link) {
        return link["target_call_id"] == pin->id && link["target_field"] == "post";
    });
    ASSERT_NE(pin_link, run.links.end()) << run.links.dump(2);
    EXPECT_EQ((*pin_link)["source_call_id"], create) << pin_link->dump();
    EXPECT_EQ((*pin_link)["confidence"], 1.0) << pin_link->dump();
    // The .brantiq directory can hold JSON of other shapes, so `apis` is tested before it is
    // indexed. The search goes by path because the order of the documents is not fixed.
    const auto pin_document = std::find_if(run.document_list.begin(), run.document_list.end(), [](const Json& doc) {
        return doc.contains("apis") && doc["apis"][0]["path"] == "/admin/pin.php";
    });
    ASSERT_NE(pin_document, run.document_list.end()) << run.documents;
    const Json& dependencies = (*pin_document)["apis"][0]["dependencies"];
    ASSERT_FALSE(dependencies.empty()) << pin_document->dump(2);
    EXPECT_EQ(dependencies[0]["source_call_id"], create) << dependencies.dump(2);
    // Stays empty when no blueprint has the category "happy", and the search below then fails
    // instead of passing unnoticed. With several such cases the last one is checked.
    std::string happy;
    for (const Json& blueprint : (*pin_document)["test_cases"]) {
        if (blueprint["case_category"] == "happy") happy = blueprint["test_data"].dump();
    }
    // No space after the colon here, because dump() without an argument writes compact JSON. The
    // check on run.documents above has a space, since it searches the file as written.
    EXPECT_NE(happy.find(R"("post":"__FROM_DEPENDENCY__")"), std::string::npos) << happy;

    ASSERT_EQ(run.pytest.exit_code, 0) << run.pytest.out << run.pytest.err << "\n" << run.env;
    // The admin page once for the login's redirect and once for the two nonces it holds.
    EXPECT_EQ(run.run_calls, (std::vector<std::string>{"GET /login.php 200", "POST /login.php 302", "GET /admin/ 200",
                                                       "GET /admin/ 200", "GET /rest/v1/settings 200",
                                                       "GET /rest/v1/posts 200",
                                                       "POST /rest/v1/posts 201", "GET /rest/v1/posts/4 200",
                                                       "PATCH /rest/v1/posts/4 200", "POST /admin/pin.php 200",
                                                       "DELETE /rest/v1/posts/4 200"}));
    // The run's own nonce is stored masked, in the page that held it and in the calls that sent it.
    EXPECT_NE(run.run_rows.find(R"(createNonceMiddleware( "***" ))"), std::string::npos) << run.run_rows;
    EXPECT_NE(run.run_rows.find(R"("X-Blog-Nonce":"***")"), std::string::npos) << run.run_rows;
    // The nonce of this run is not known to the test, so the regexes look for its shape instead:
    // ten hex digits where the mask should be. The literal check with `secrets` below covers the
    // recorded values.
    EXPECT_FALSE(regex::Regex(R"re(createNonceMiddleware\( "[0-9a-f]{10}")re").found_in(run.run_rows + run.pages));
    // Covers two spellings. In JSON or a form body, non-word characters stand between name and
    // value, as in `_blognonce":"` followed by the digits. In HTML, other attributes may come
    // first, so anything up to value=" inside the same tag is allowed. The mask *** matches
    // neither.
    EXPECT_FALSE(regex::Regex(R"re(_blognonce(\W+|[^>]*value=")[0-9a-f]{10})re").found_in(run.run_rows + run.pages)) << run.run_rows;
    expect_none_of(run.run_rows + run.pages, secrets, "the run");
}

TEST(SampleAppLogin, FormLoginBrowsablePageIsAskedForAsHtmlAfterTheLogin) {
    const auto form = record_form_login(FormLoginStyle::browsable);
    const auto& calls = form->calls;
    // Same script as for the session style, but the path is also converted, because this test
    // searches the documents for tokens as well.
    const Analysed run = analyse_and_run(form->recording, TEST_ITEMS, {"/api/items/"});

    // The page after the login renders the masked token its calls send (not the cookie's value):
    // its step asks for the page as the browser did.
    EXPECT_EQ(step_names(run.chain), (std::vector<std::string>{"csrf", "login", "csrf"}));
    const Json& page = run.chain["steps"][2];
    EXPECT_EQ(page["call_id"], id_of(calls, "GET", "/api/items/"));
    EXPECT_EQ(page["extract"], json_text::loads(R"({"from": "html", "name": "csrfmiddlewaretoken"})"));
    EXPECT_EQ(page["inject_as"], json_text::loads(R"({"header": "X-CSRFToken"})"));
    // TEST_ITEMS reads JSON from this same path, so the Accept header is what marks the step's
    // request as one for the page. Without the page there is no hidden field to extract from.
    EXPECT_TRUE(text::starts_with(page["headers"]["Accept"].get<std::string>(), "text/html")) << page.dump();
    // The header is filled by the third step here. In the session style the csrf_cookie entry
    // fills the same header, so having both would give it two sources.
    EXPECT_FALSE(run.chain.contains("csrf_cookie"));

    std::vector<std::string> secrets = csrf_values(calls);
    // The header's tokens are collected separately from the cookie and form values, as the page's
    // token is not the cookie's value.
    for (const std::string& sent : sent_values(calls, "X-CSRFToken")) secrets.push_back(sent);
    secrets.push_back(form->app.password);
    expect_none_of(run.env, secrets, "env.yaml");
    expect_none_of(run.documents, secrets, "the analysis documents");

    ASSERT_EQ(run.pytest.exit_code, 0) << run.pytest.out << run.pytest.err << "\n" << run.env;
    // GET /api/items/ appears three times for different reasons: the target of the login's
    // redirect, the chain's step that reads the page token, and the list call of the test itself.
    EXPECT_EQ(run.run_calls,
              (std::vector<std::string>{"GET /accounts/login/ 200", "POST /accounts/login/ 302", "GET /api/items/ 200",
                                        "GET /api/items/ 200", "GET /api/items/ 200", "POST /api/items/ 201",
                                        "PATCH /api/items/4/ 200", "DELETE /api/items/4/ 204"}));
    expect_none_of(run.run_rows + run.pages, {form->app.password}, "the run");
    // The run's own page token is stored masked where the calls sent it.
    EXPECT_NE(run.run_rows.find(R"("X-CSRFToken":"***")"), std::string::npos) << run.run_rows;
    // Looks for an unmasked token by shape, 32 or more letters and digits, because the value this
    // run received is not known here.
    EXPECT_FALSE(regex::Regex(R"re("X-CSRFToken":"[A-Za-z0-9]{32,}")re").found_in(run.run_rows)) << run.run_rows;
}

// The last assertion reads the list again after the delete, so the 204 alone is not taken as proof
// that the flow is gone.
constexpr std::string_view TEST_FLOWS = R"(def test_flows(http_session):
    created = http_session.post("/flow", json={"label": "from a test", "nodes": []})
    assert created.status_code == 200, created.text
    flow = created.json()["id"]
    assert http_session.get(f"/flow/{flow}").json()["label"] == "from a test"
    assert http_session.put(f"/flow/{flow}", json={"label": "renamed"}).json()["id"] == flow
    assert http_session.delete(f"/flow/{flow}").status_code == 204
    assert flow not in [f["id"] for f in http_session.get("/flows").json()]
)";

TEST(SampleAppLogin, PasswordGrantSendsAPasswordThatUrlEncodingChanges) {
    const auto hex = record_hex_ids();
    const auto& calls = hex->calls;
    const Analysed run = analyse_and_run(hex->recording, TEST_FLOWS, {"/flow"});

    expect_token_login(run.chain, "/auth/token", id_of(calls, "POST", "/auth/token", 1), "access_token",
                       "Bearer {token}");
    EXPECT_EQ(run.chain["steps"][0]["body_type"], "form");
    // The overlay holds the password as typed, read back whole by YAML.
    EXPECT_NE(run.local.find(hex->app.password), std::string::npos) << run.local;
    // The form-encoded spelling of the same password, in which a literal percent sign becomes %25.
    // A search for the typed password would not find this one, so both are listed. It is written
    // by hand and must be updated along with the sample app's password.
    const std::string encoded = "ed%21t0r%255%2B%26pw";
    expect_none_of(run.env + run.documents, {hex->app.password, encoded}, "env.yaml and the documents");

    ASSERT_EQ(run.pytest.exit_code, 0) << run.pytest.out << run.pytest.err << "\n" << run.env;
    // Only the first call is pinned, which shows that the login ran before the test's own
    // requests. The status checks in the script cover the rest.
    EXPECT_EQ(run.run_calls.front(), "POST /auth/token 200");
    expect_none_of(run.run_rows + run.pages, {hex->app.password, encoded}, "the run");
}

// Answers are wrapped in `data`, so the new id is read from data.id and not from the top level as
// in the other scripts.
constexpr std::string_view TEST_ARTICLES = R"(def test_articles(http_session):
    listed = http_session.get("/items/articles")
    assert listed.status_code == 200 and isinstance(listed.json()["data"], list), listed.text
    created = http_session.post("/items/articles", json={"title": "from a test"})
    assert created.status_code == 200, created.text
    article = created.json()["data"]["id"]
    patched = http_session.patch(f"/items/articles/{article}", json={"title": "renamed"})
    assert patched.json()["data"]["title"] == "renamed", patched.text
    assert http_session.delete(f"/items/articles/{article}").status_code == 204
)";

TEST(SampleAppLogin, DataItemsLogsInByTheSessionCookieAlone) {
    const auto items = record_data_items();
    const auto& calls = items->calls;
    const Analysed run = analyse_and_run(items->recording, TEST_ARTICLES, {"/items/articles"});

    // A single step shows that no page or nonce has to be fetched before or after the login. The
    // cookie it sets carries the session, with no token to extract.
    EXPECT_EQ(step_names(run.chain), (std::vector<std::string>{"login"}));
    EXPECT_EQ(run.chain["steps"][0]["call_id"], id_of(calls, "POST", "/auth/login", 1));
    EXPECT_NE(run.env.find("  token_path: \"\""), std::string::npos) << run.env;
    expect_none_of(run.env + run.documents, {items->app.password}, "env.yaml and the documents");

    ASSERT_EQ(run.pytest.exit_code, 0) << run.pytest.out << run.pytest.err << "\n" << run.env;
    EXPECT_EQ(run.run_calls.front(), "POST /auth/login 200");
    expect_none_of(run.run_rows + run.pages, {items->app.password}, "the run");
}

// The delete travels as a POST with an override header, so the script must send that header
// itself. It does not send X-Blog-Nonce, which has to come from the login step.
constexpr std::string_view TEST_TRASH = R"(def test_create_and_trash(http_session):
    created = http_session.post("/api/posts", json={"title": "from a test"})
    assert created.status_code == 201, created.text
    post_id = created.json()["id"]
    trashed = http_session.post(f"/api/posts/{post_id}", headers={"X-HTTP-Method-Override": "DELETE"})
    assert trashed.status_code == 200 and trashed.json()["status"] == "trash", trashed.text
)";

// The form login answers the session's nonce itself: the login step extracts it and the calls
// after it send it, so the written settings log in with no edit and hold no recorded nonce.
TEST(SampleAppLogin, TrashOverrideTakesTheNonceFromTheLoginAnswer) {
    const auto blog = record_trash_override();
    const auto& calls = blog->calls;
    const Analysed run = analyse_and_run(blog->recording, TEST_TRASH);

    EXPECT_EQ(step_names(run.chain), (std::vector<std::string>{"login"}));
    const Json& login = run.chain["steps"][0];
    EXPECT_EQ(login["extract"], (Json{{"from", "body"}, {"name", "nonce"}})) << run.chain.dump();
    // Compared whole, so the nonce goes out as the bare value: a `template` key, as token logins
    // have, would fail here.
    EXPECT_EQ(login["inject_as"], (Json{{"header", "X-Blog-Nonce"}}));
    // The login step is the chain's nonce step: no note says there is none.
    EXPECT_EQ(run.chain["notes"].dump().find("no explicit csrf step"), std::string::npos) << run.chain["notes"].dump();
    EXPECT_EQ(run.env.find("__TODO_DYNAMIC__"), std::string::npos) << run.env;
    std::vector<std::string> nonces;
    for (const db::ApiCallRow& call : calls) {
        // The status filter skips rejected logins, whose answers are not expected to carry a
        // nonce.
        if (call.path == "/login" && call.status_code == 200) nonces.push_back(call.response_body["nonce"]);
    }
    // With an empty list the check below would pass without having looked for anything.
    ASSERT_FALSE(nonces.empty());
    expect_none_of(run.env + run.local, nonces, "the settings");

    ASSERT_EQ(run.pytest.exit_code, 0) << run.pytest.out << run.pytest.err << "\n" << run.env;
    EXPECT_EQ(run.run_calls.front(), "POST /login 200");
}

// Both bodies carry the mask at meta.nonce and no usable value, so the nonce has to be filled in
// on the way out. The PUT goes to the fixed id 41, the one used in the recording built below.
constexpr std::string_view TEST_NESTED_NONCE = R"(def test_posts_carry_the_session_nonce(http_session):
    created = http_session.post("/api/posts", json={"title": "Hello", "meta": {"nonce": "***"}})
    assert created.status_code == 201, created.text
    updated = http_session.put("/api/posts/41", json={"title": "Hi", "meta": {"nonce": "***"}})
    assert updated.status_code == 200, updated.text
)";

// The posts API takes the nonce of GET /api/config inside the JSON body (meta.nonce): the chain
// fetches it after the login and the runtime puts it where the calls sent it.
TEST(SampleAppLogin, ANonceInsideTheJsonBodyIsFetchedAndFilledAtItsPath) {
    // Declared before the app so that it is destroyed after it: the app is given this directory.
    TempDir dir;
    // The app runs for the whole test, because the generated project sends its calls to the origin
    // that the recording names.
    const SampleApp app(dir.path(), "config_nonce", {{"--listen"}});
    const std::string host = app.origin().substr(std::string_view("http://").size());
    // The same value appears in the config answer and in both post bodies. That equality is what
    // ties the body field to its source, so the three must stay the same.
    const std::string recorded_nonce = "a1b2c3d4e5f6";
    const Json cookie = {{"Cookie", "cfg_session=0123456789abcdef0123456789abcdef"}};
    const Json post_body = {{"title", "Hello"}, {"meta", {{"nonce", recorded_nonce}}}};
    // This recording is written by hand, not taken from a browser. Order carries meaning: the
    // login sets the cookie that the later calls send, and the config answer comes before the
    // posts that use its nonce.
    std::vector<db::NewApiCall> calls = {
        {.method = "POST", .host = host, .path = "/api/login", .status_code = 200,
         .request_content_type = "application/json",
         .request_body = {{"username", "writer"}, {"password", "writer-pass"}},
         .response_body = {{"ok", true}},
         .response_headers = {{"Set-Cookie", "cfg_session=0123456789abcdef0123456789abcdef; Path=/; HttpOnly"}},
         .content_type = "application/json"},
        {.method = "GET", .host = host, .path = "/api/config", .status_code = 200, .request_headers = cookie,
         .response_body = {{"site", "Config Nonce"}, {"nonce", recorded_nonce}}, .content_type = "application/json"},
        {.method = "POST", .host = host, .path = "/api/posts", .status_code = 201,
         .request_content_type = "application/json", .request_headers = cookie, .request_body = post_body,
         .response_body = {{"id", 41}, {"title", "Hello"}}, .content_type = "application/json"},
        {.method = "PUT", .host = host, .path = "/api/posts/41", .status_code = 200,
         .request_content_type = "application/json", .request_headers = cookie, .request_body = post_body,
         .response_body = {{"id", 41}, {"title", "Hello"}}, .content_type = "application/json"},
    };
    BrowserRecording recording{.db_path = dir.path() / "recordings.db"};
    {
        // The inner block closes the connection before vxl, a separate process, opens the same
        // file.
        db::Connection conn = db::init_db(recording.db_path);
        recording.session_id = db::create_session(conn, "config-nonce", app.origin());
        std::int64_t seq = 0;
        // Sequence numbers start at 1 and follow the order of the list. The calls are moved from,
        // so `calls` must not be read after this loop.
        for (db::NewApiCall& call : calls) db::insert_api_call(conn, recording.session_id, ++seq, std::move(call));
    }
    const Analysed run = analyse_and_run(recording, TEST_NESTED_NONCE);

    EXPECT_EQ(step_names(run.chain), (std::vector<std::string>{"login", "nonce"})) << run.chain.dump();
    const Json& nonce = run.chain["steps"][1];
    EXPECT_EQ(nonce["path"], "/api/config");
    EXPECT_EQ(nonce["extract"], (Json{{"from", "body"}, {"name", "nonce"}}));
    // A dot marks nesting: "meta.nonce" is the key `nonce` inside the object `meta`, not a
    // top-level key with a dot in its name.
    EXPECT_EQ(nonce["inject_as"], (Json{{"body_field", "meta.nonce"}}));
    EXPECT_EQ(run.chain["notes"].dump().find("no explicit csrf step"), std::string::npos) << run.chain["notes"].dump();
    EXPECT_NE(run.env.find("        body_field: \"meta.nonce\"\n"), std::string::npos) << run.env;
    EXPECT_EQ(run.env.find("__TODO_DYNAMIC__"), std::string::npos) << run.env;
    expect_none_of(run.env + run.local, {recorded_nonce}, "the settings");

    ASSERT_EQ(run.pytest.exit_code, 0) << run.pytest.out << run.pytest.err << "\n" << run.env;
    // The config is fetched once, after the login, and its nonce serves both the POST and the PUT.
    EXPECT_EQ(run.run_calls, (std::vector<std::string>{"POST /api/login 200", "GET /api/config 200",
                                                       "POST /api/posts 201", "PUT /api/posts/41 200"}));
}

// Success is read from `code` in the body. The create answers HTTP 200, not 201, so the status
// alone would not tell a refused call from an accepted one.
constexpr std::string_view TEST_USERS = R"(def test_list_and_create_users(http_session):
    listed = http_session.get("/admin-api/system/users", params={"pageNo": 1, "pageSize": 10})
    assert listed.status_code == 200 and listed.json()["code"] == 0, listed.text
    created = http_session.post("/admin-api/system/users", json={"username": "lisi", "nickname": "Li Si"})
    assert created.json()["code"] == 0, created.text
)";

TEST(SampleAppLogin, SpaAdminContractComesFromTheApiHostAlone) {
    const RecordedSpaAdmin spa(Tracker::on);
    // analyse_and_run takes a BrowserRecording, so the path and session id are copied from the
    // fixture. `spa` has to stay alive meanwhile, as the database and the app belong to it.
    const BrowserRecording recording{.db_path = spa.recording.db_path, .session_id = spa.recording.session_id};
    const Analysed run = analyse_and_run(recording, TEST_USERS);

    // The tracker's JSON answers outnumber what the contract share allows, yet the API's
    // envelope decides: the wrong password is a failure, and the CSRF fetch before the right
    // attempt comes first.
    EXPECT_NE(run.env.find("  success:\n    type: business_code\n    code_path: \"code\"\n    success_value: 0\n"),
              std::string::npos)
        << run.env;
    EXPECT_EQ(step_names(run.chain), (std::vector<std::string>{"csrf", "login"}));
    // Index 1 picks the second CSRF fetch, the one that goes with the second and accepted login
    // attempt. Index 0 would be the fetch for the wrong password.
    EXPECT_EQ(run.chain["steps"][0]["call_id"], id_of(spa.calls, "GET", "/admin-api/system/auth/csrf-token", 1));
    EXPECT_EQ(run.chain["steps"][1]["call_id"], id_of(spa.calls, "POST", "/admin-api/system/auth/login", 1));
    EXPECT_NE(run.local.find(spa.app.password()), std::string::npos) << run.local;
    // The wrong password is the right one with a suffix, so the search above would also succeed if
    // the wrong one had been written. This line tells the two apart.
    EXPECT_EQ(run.local.find(spa.app.password() + "-wrong"), std::string::npos) << run.local;

    ASSERT_EQ(run.pytest.exit_code, 0) << run.pytest.out << run.pytest.err << "\n" << run.env;
    // The tracker's calls do not appear: the run talks to the API and fetches one fresh CSRF token
    // for its login.
    EXPECT_EQ(run.run_calls, (std::vector<std::string>{"GET /admin-api/system/auth/csrf-token 200",
                                                       "POST /admin-api/system/auth/login 200",
                                                       "GET /admin-api/system/users 200",
                                                       "POST /admin-api/system/users 200"}));
}

}  // namespace
}  // namespace vexlorin::testing
