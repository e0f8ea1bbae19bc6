/*
 * Runs the report command on small recordings databases in a temporary project and checks its exit
 * status, both output streams and the HTML it writes. The fixture gives the path the tests share:
 * add sessions, run the binary inside the project directory, read the page back. A new fixture
 * object and directory serve each test, so session ids start at 1 and can be written as literals.
 * The last test calls main in the same process instead, because it has to pass in its own browser
 * opener.
 */
#include "api/analyzer/run_report/run_page.hpp"

#include "core/files.hpp"
#include "core/json_text.hpp"
#include "core/regex.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sstream>

namespace vexlorin::run_page {
namespace {

using testing::CommandResult;
using testing::TempDir;

// A project root (brantiq.yaml) with its recordings database under .brantiq/.
class ReportCommand : public ::testing::Test {
protected:
    // The marker makes this directory the project root, from which the command finds its default
    // database; one test removes it to see the behaviour without a project.
    void SetUp() override { dir_.write("brantiq.yaml", "project: demo\n"); }

    // The place where the command looks when no --db is given.
    std::filesystem::path db_path() const { return dir_.path() / ".brantiq" / "recordings.db"; }

    // Adds a session of GET calls numbered from 1, each with HTTP 200 and a body of {"code":
    // response_code}, plus one passed outcome, and returns its id. With calls = 0 the session
    // exists but has nothing to compare, which the failed-comparison case needs. The body code
    // matters because the success contract is judged on it and not on the HTTP status.
    std::int64_t add_session(std::string_view name, std::int64_t calls = 1, std::int64_t response_code = 0) {
        // Tests add several sessions in a row, so this opens the existing database again after the
        // first one.
        db::Connection conn = db::init_db(db_path());
        const std::int64_t id = db::create_session(conn, name, "http://api.local");
        for (std::int64_t i = 1; i <= calls; ++i) {
            db::insert_api_call(conn, id, i,
                                {.method = "GET", .host = "api.local", .path = fmt::format("/api/items/{}", i),
                                 .status_code = 200, .response_body = {{"code", response_code}},
                                 .content_type = "application/json", .test_id = "tests/test_a.py::test_items"});
        }
        db::insert_test_outcome(conn, id, {.test_id = "tests/test_a.py::test_items", .outcome = "passed",
                                           .when_phase = "call", .duration_ms = 3});
        return id;
    }

    // Takes the arguments by value to put the program and subcommand in front. The working
    // directory is the project, so relative paths in the arguments resolve there.
    CommandResult report(std::vector<std::string> args) const {
        args.insert(args.begin(), {testing::vxl_binary(), "api", "analyze", "report"});
        return testing::run_command(args, dir_.path());
    }

    std::string page(std::string_view relative) const { return dir_.read(relative); }

    TempDir dir_;
};

// Three sessions get the ids 1, 2 and 3. The last one is the newest, but its name does not start
// with run-, so the default has to be run-b with id 2.
TEST_F(ReportCommand, RendersTheNewestRunSessionBesideTheDatabase) {
    add_session("run-a");
    const std::int64_t newest = add_session("run-b");
    add_session("baseline recording");
    const CommandResult result = report({});
    // The default output path is printed resolved; without canonical() a temporary directory
    // reached through a symlink would not match.
    const std::filesystem::path expected = std::filesystem::canonical(db_path()).parent_path() / "report-run-b.html";
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, fmt::format("report: {}\n", expected.string()));
    EXPECT_EQ(result.err, "");
    const std::string html = page(".brantiq/report-run-b.html");
    // The space after the number keeps #2 from matching a longer id such as #20.
    EXPECT_NE(html.find(fmt::format("session #{} ", newest)), std::string::npos);
    EXPECT_NE(html.find("<title>brantiq report \u2014 run-b</title>"), std::string::npos);

    // Any session can be named, and a relative output is used and printed as given.
    const CommandResult named = report({"--session-id", "3", "-o", "out/baseline.html"});
    EXPECT_EQ(named.exit_code, 0) << named.err;
    EXPECT_EQ(named.out, "report: out/baseline.html\n");
    // Nothing in the test makes the out directory, so the command has to create it before writing.
    EXPECT_NE(page("out/baseline.html").find("baseline recording"), std::string::npos);
}

TEST_F(ReportCommand, BadInputEndsWithOneLineAndNoFile) {
    add_session("run-a");
    // Takes the place of a directory in the output path below, so the page cannot be written
    // there.
    dir_.write("blocker", "a file, not a directory");
    dir_.write("other.db", "");
    {
        // The inner scope ends this connection before the command opens the same file.
        db::Connection other = db::Connection::open(dir_.path() / "other.db");
        other.execute("CREATE TABLE notes (body TEXT)");
    }
    dir_.write("text.db", "just some text that is long enough to not be a database header......\n");
    struct Case {
        std::string_view name;
        std::vector<std::string> args;
        int status;
        std::string err;  // whole standard error, or its start when `err_is_prefix`
        bool err_is_prefix = false;
    };
    const std::string root = dir_.path().string();
    // A missing file gives two results: without a session id it counts as "no run-* session" with
    // status 2, while with an id the file itself is reported with status 1. A database with
    // foreign tables is status 1 either way. Arguments that do not parse give status 2 and the
    // usage text.
    const Case cases[] = {
        {"missing session", {"--session-id", "99"}, 1, "Error: session #99 not found in DB\n"},
        {"missing database", {"--db", "missing/none.db"}, 2,
         "no run-* session found; set 'record.enabled: true' in env.yaml and run pytest first.\n"},
        {"missing database with a session id", {"--db", "none.db", "--session-id", "1"}, 1,
         "Error: recordings database not found: none.db\n"},
        {"another program's database", {"--db", "other.db", "--session-id", "1"}, 1,
         "Error: other.db is not a recordings database\n"},
        {"another program's database, newest session", {"--db", "other.db"}, 1,
         "Error: other.db is not a recordings database\n"},
        {"not a database at all", {"--db", "text.db"}, 1, "Error: ", true},
        {"session id not a number", {"--session-id", "abc"}, 2, "usage: vxl api analyze report", true},
        {"baseline id not a number", {"--baseline-session-id", "1.5"}, 2, "usage: vxl api analyze report", true},
        {"unwritable output", {"--session-id", "1", "-o", "blocker/report.html"}, 1, "Error: ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CommandResult result = report(c.args);
        EXPECT_EQ(result.exit_code, c.status) << result.err;
        EXPECT_EQ(result.out, "");
        if (c.err_is_prefix) {
            EXPECT_TRUE(result.err.starts_with(c.err)) << result.err;
            // A matching start would also accept a longer dump, so failures with status 1 must
            // hold exactly one newline. Usage errors are left out because they print the usage
            // before the error.
            if (c.status == 1) {
                EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
            }
        } else {
            EXPECT_EQ(result.err, c.err);
        }
    }
    // The table checks just the start of the usage text; this finds the message that names the
    // argument and the rejected value.
    EXPECT_NE(report({"--session-id", "x"}).err.find("error: argument --session-id: invalid int value: 'x'"),
              std::string::npos);
    // Nothing was created: no database, no page, no temporary file.
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "missing"));
    // An ordinary SQLite open creates a missing file, so this would fail if the command opened the
    // path that way before finding it absent.
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "none.db"));
    std::vector<std::string> pages;
    // Compares file names and not whole paths, so a directory name containing "report" cannot give
    // a false hit.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path())) {
        if (entry.path().filename().string().find("report") != std::string::npos) pages.push_back(entry.path().string());
    }
    // The message is evaluated only when the comparison fails, and then the list has an element
    // for front() to return.
    EXPECT_EQ(pages, std::vector<std::string>{}) << pages.front();
}

TEST_F(ReportCommand, NoRunSessionWithoutADatabaseFile) {
    // Without a project marker the default path stays relative; it is not created either.
    std::filesystem::remove(dir_.path() / "brantiq.yaml");
    // Status 2 and the same notice as for a missing --db file without a session id.
    const CommandResult result = report({});
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.err, "no run-* session found; set 'record.enabled: true' in env.yaml and run pytest first.\n");
    // The fixture wrote nothing but the marker, so a .brantiq directory here could come only from
    // the command.
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / ".brantiq"));
}

TEST_F(ReportCommand, DiffFlagsAndTheProjectContract) {
    // A project whose success code is 200: without its contract every call looks like a failure.
    const std::int64_t baseline = add_session("baseline", 2, 200);
    const std::int64_t run = add_session("run-x", 2, 200);
    // Has an outcome but no calls, which makes the comparison fail while the run itself can still
    // be rendered.
    const std::int64_t empty = add_session("empty baseline", 0);
    const std::string id = std::to_string(run);
    struct Case {
        std::string_view name;
        std::vector<std::string> args;
        std::string err;
        std::vector<std::string> in_page;
        std::vector<std::string> not_in_page;
    };
    // Either diff flag without the other warns on standard error, embeds nothing and still exits
    // with 0. With both, the default contract expects code 0, so the two calls with code 200 are
    // flagged and the chip shows a count of 2. A failed comparison becomes a warning card in the
    // page, with standard error empty and status 0.
    const Case cases[] = {
        {"baseline alone", {"--session-id", id, "--baseline-session-id", std::to_string(baseline)},
         "warning: --baseline-session-id without --include-diff: no diff is embedded\n", {}, {"card diff", "card warn"}},
        {"diff flag alone", {"--session-id", id, "--include-diff"},
         "warning: --include-diff without --baseline-session-id: no diff is embedded\n", {}, {"card diff", "card warn"}},
        {"defaults flag every call", {"--session-id", id, "--include-diff", "--baseline-session-id", std::to_string(baseline)},
         "", {"<span class=\"chip warn\">false_positive_200 \u00b7 2</span>"}, {"no issues"}},
        {"failed comparison", {"--session-id", id, "--include-diff", "--baseline-session-id", std::to_string(empty)}, "",
         {fmt::format("<div class=\"card warn\">diff embedding failed: Baseline session #{} has no API calls.</div>", empty)},
         {"card diff"}},
    };
    // The cases write to the same report file, so each page has to be read before the next command
    // replaces it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CommandResult result = report(c.args);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(result.err, c.err);
        const std::string html = page(".brantiq/report-run-x.html");
        for (const std::string& piece : c.in_page) EXPECT_NE(html.find(piece), std::string::npos) << piece;
        for (const std::string& piece : c.not_in_page) EXPECT_EQ(html.find(piece), std::string::npos) << piece;
    }

    // Now code 200 means success. The sessions are unchanged, so the flagged calls turn into "no
    // issues" through the contract alone.
    dir_.write("api_tests/env.yaml",
               "response_contract:\n  success:\n    type: business_code\n    code_path: code\n    success_value: 200\n");
    const CommandResult result =
        report({"--session-id", id, "--include-diff", "--baseline-session-id", std::to_string(baseline)});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    const std::string html = page(".brantiq/report-run-x.html");
    EXPECT_NE(html.find(fmt::format("<span class=\"muted\">baseline #{} \u2194 run #{}</span>", baseline, run)),
              std::string::npos);
    EXPECT_NE(html.find("<span class=\"counts inline\"><span class=\"chip muted\">no issues</span></span>"),
              std::string::npos);

    // A unified project: its vexlo.yaml (vexlo.local.yaml over it) serves where api_tests/env.yaml
    // is absent; with both, env.yaml is read and the notice says so.
    const std::string vexlo = "schema: vexlorin.project/v1\napi:\n  response_contract:\n    success:\n"
                              "      type: business_code\n      code_path: code\n      success_value: 0\n";
    // The base file says 0 and the local file says 200. The recorded code is 200, so "no issues"
    // can appear only if the local value wins.
    dir_.write("vexlo.yaml", vexlo);
    dir_.write("vexlo.local.yaml", "api:\n  response_contract:\n    success:\n      success_value: 200\n");
    // Order matters: env.yaml still exists from the step above for the first round, and the second
    // round deletes it.
    for (const bool both : {true, false}) {
        SCOPED_TRACE(both ? "both files" : "vexlo.yaml alone");
        if (!both) std::filesystem::remove(dir_.path() / "api_tests" / "env.yaml");
        const CommandResult read =
            report({"--session-id", id, "--include-diff", "--baseline-session-id", std::to_string(baseline)});
        EXPECT_EQ(read.exit_code, 0) << read.err;
        // Compared with the flag itself, so the notice must appear with both files and must be
        // absent with one.
        EXPECT_EQ(read.err.find("the API settings are read from") != std::string::npos, both) << read.err;
        EXPECT_NE(page(".brantiq/report-run-x.html").find("<span class=\"chip muted\">no issues</span>"), std::string::npos);
    }
    // The local file no longer touches the contract, so the base value 0 applies and the same
    // calls are flagged again. This shows that vexlo.yaml itself was read in the rounds above.
    dir_.write("vexlo.local.yaml", "name: x\n");
    const CommandResult base_only =
        report({"--session-id", id, "--include-diff", "--baseline-session-id", std::to_string(baseline)});
    EXPECT_EQ(base_only.exit_code, 0) << base_only.err;
    EXPECT_EQ(page(".brantiq/report-run-x.html").find("<span class=\"chip muted\">no issues</span>"), std::string::npos)
        << "success_value 0 of vexlo.yaml flags the code 200";
}

TEST_F(ReportCommand, WideIntegersAsTheBodyHasThemAndBothTimesWithTheirZone) {
    // 23 digits, while a signed 64-bit integer holds at most 19, so a numeric conversion on the
    // way to the page would change the value.
    const std::string wide = "12345678901234567890123";
    const std::int64_t baseline = add_session("baseline", 1, 0);
    // Inserted by hand, because add_session takes the code as a 64-bit integer. Method and path
    // equal those of the baseline's call, so the diff can pair the two.
    db::Connection conn = db::init_db(db_path());
    const std::int64_t run = db::create_session(conn, "run-wide", "http://api.local");
    db::insert_api_call(conn, run, 1,
                        {.method = "GET", .host = "api.local", .path = "/api/items/1", .status_code = 200,
                         .request_body = json_text::loads(R"({"parent": )" + wide + "}"),
                         .response_body = json_text::loads(R"({"code": )" + wide + "}"),
                         .response_body_text = R"({"code":)" + wide + "}",
                         .content_type = "application/json", .test_id = "tests/test_a.py::test_items"});
    // Read back from the database, since the page must show the stored creation time.
    const std::string created = db::get_session(conn, run)->created_at;
    // POSIX TZ strings count hours west of UTC, so XYZ-8 lies eight hours east and must print as
    // UTC+08:00. Going through env sets the zone for the command alone and leaves the test process
    // as it was.
    const CommandResult result = testing::run_command(
        {"/usr/bin/env", "TZ=XYZ-8", testing::vxl_binary(), "api", "analyze", "report", "--session-id",
         std::to_string(run), "--include-diff", "--baseline-session-id", std::to_string(baseline)},
        dir_.path());
    EXPECT_EQ(result.exit_code, 0) << result.err;
    const std::string html = page(".brantiq/report-run-wide.html");
    // The number must survive in the request body, the response body, the field diff and the
    // contract message. Quotes are looked for in escaped form because the bodies are embedded as
    // HTML text.
    for (const std::string& piece :
         {"&quot;parent&quot;: " + wide, "&quot;code&quot;: " + wide, "code run=" + wide + " baseline=0",
          "HTTP 200 but code=" + wide + " != 0", "创建于 " + created + " UTC</div>"}) {
        EXPECT_NE(html.find(piece), std::string::npos) << piece;
    }
    // Quotes around the digits would mean that the integer was turned into a string to preserve
    // it.
    EXPECT_EQ(html.find("&quot;" + wide + "&quot;"), std::string::npos);
    EXPECT_TRUE(regex::Regex(R"(报告生成于 \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d UTC\+08:00</div>)").found_in(html)) << html;
}

TEST_F(ReportCommand, ForeignTextInNumberColumnsNeverBecomesMarkup) {
    const std::int64_t id = add_session("run-planted");
    {
        db::Connection conn = db::init_db(db_path());
        // SQLite's flexible typing lets a column meant for numbers hold text, so the reader cannot
        // rely on the column type.
        conn.execute("UPDATE api_calls SET status_code = '<script>s()</script>', duration_ms = '<b>d</b>'");
        conn.execute("UPDATE test_outcomes SET duration_ms = '<i>t</i>'");
        // The command runs in another process and sees only committed changes.
        conn.commit();
    }
    const CommandResult result = report({"--session-id", std::to_string(id)});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    const std::string html = page(".brantiq/report-run-planted.html");
    // The escaped form is listed as well: the text must be dropped in favour of a number, and
    // escaping it would not be enough.
    for (const char* planted : {"<script>s()", "<b>d</b>", "<i>t</i>", "&lt;script&gt;"}) {
        EXPECT_EQ(html.find(planted), std::string::npos) << planted;
    }
    // Text in the status column reads as 0, which falls into the unknown class, and the planted
    // durations also become 0.
    EXPECT_NE(html.find("<span class=\"status unk\">0</span>"), std::string::npos);
    EXPECT_NE(html.find("<span class=\"meta\">1 条请求 \u00b7 0 ms</span>"), std::string::npos);
}

TEST_F(ReportCommand, HelpListsTheOptions) {
    const CommandResult result = report({"-h"});
    EXPECT_EQ(result.exit_code, 0);
    // Help goes to standard output with status 0, unlike the usage text of a bad argument.
    // Fragments are matched so that the layout around them can change.
    for (const char* piece :
         {"Render a run-* session as an HTML execution report.", "SQLite recording DB path",
          "Run session ID (default: newest run-*)", "Output HTML path",
          "Baseline session ID to compare against (enables diff)",
          "Embed baseline-vs-run diff (requires --baseline-",
          "Open the generated report in the default browser"}) {
        EXPECT_NE(result.out.find(piece), std::string::npos) << piece;
    }
}

TEST_F(ReportCommand, OpenAsksTheBrowserForTheFileUri) {
    add_session("run a");
    std::vector<std::string> opened;
    // Records the address where a browser would start. An opener like this cannot be handed to a
    // child process, hence the direct calls to main.
    const BrowserOpener fake = [&](const std::string& uri) { opened.push_back(uri); };
    std::ostringstream out;
    std::ostringstream err;
    std::istringstream in;
    const std::string db = db_path().string();
    // Only session 1 exists, so this fails before a page is written and the opener must not be
    // called.
    EXPECT_EQ(main({"--db", db, "--session-id", "5", "--open"}, {out, err, in}, fake), 1);
    EXPECT_EQ(err.str(), "Error: session #5 not found in DB\n");
    EXPECT_TRUE(opened.empty());

    // A space and a # are legal in a file name but not in a URI path: an unescaped # would start
    // the fragment and cut the name short.
    const std::string output = (dir_.path() / "my report #1.html").string();
    EXPECT_EQ(main({"--db", db, "--session-id", "1", "-o", output, "--open"}, {out, err, in}, fake), 0);
    // The failed call printed nothing to this stream, so it holds just the second call's line,
    // with the path as given and not escaped.
    EXPECT_EQ(out.str(), fmt::format("report: {}\n", output));
    ASSERT_EQ(opened.size(), 1u);
    // The space becomes %20 and the # becomes %23. The directory is compared unescaped, so its
    // path must contain no characters that need encoding.
    EXPECT_EQ(opened[0], "file://" + dir_.path().string() + "/my%20report%20%231.html");
}

}  // namespace
}  // namespace vexlorin::run_page
