// The commands that only read the recordings database, run as the real vxl: a missing file or
// session is an error that creates and changes nothing; bad numbers are usage errors.
#include "api/recorder/db.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace vexlorin {
namespace {

using testing::CommandResult;
using testing::TempDir;

// Every file under `dir`, relative, sorted.
std::vector<std::string> files_under(const std::filesystem::path& dir) {
    // The iterator yields directories as well as files, so an empty folder left behind also shows
    // up in the result. Its order is unspecified, which is why the list is sorted before a test
    // compares it.
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        out.push_back(std::filesystem::relative(entry.path(), dir).string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// GoogleTest builds a new fixture object for each TEST_F, so each test has its own folder and
// database. The cases inside one test share that folder, so a file left by one case is still there
// when the next one runs.
class ReadOnlyCommandsTest : public ::testing::Test {
protected:
    // Puts the binary and `api` in front of the arguments: {"record", "sessions"} runs as `vxl api
    // record sessions`. The run is given the temporary folder, and the checks look there for
    // relative paths such as api_tests/env.yaml.
    CommandResult vxl(const std::vector<std::string>& args) const {
        std::vector<std::string> argv = {testing::vxl_binary(), "api"};
        argv.insert(argv.end(), args.begin(), args.end());
        return testing::run_command(argv, dir.path());
    }

    // A recordings database with session 1 (two calls) and session 2 (no calls).
    std::string make_database() const {
        const std::string path = (dir.path() / "r.db").string();
        auto conn = db::init_db(path);
        // Sessions and calls are numbered from 1 in a new database, and the cases write those
        // numbers as literals. Adding or reordering inserts here changes which session or call `-s
        // 1` or `--call-id 2` means.
        const auto session = db::create_session(conn, "flow", "http://127.0.0.1:8000");
        db::insert_api_call(conn, session, 1,
                            {.method = "POST",
                             .host = "127.0.0.1:8000",
                             .path = "/api/auth/login",
                             .status_code = 200,
                             .request_content_type = "application/json",
                             .request_body = Json{{"username", "demo"}, {"password", "demo-pass"}},
                             .response_body = Json{{"code", 0}, {"data", {{"token", "tok-1"}}}},
                             .content_type = "application/json"});
        db::insert_api_call(conn, session, 2,
                            {.method = "GET",
                             .host = "127.0.0.1:8000",
                             .path = "/api/items",
                             .status_code = 200,
                             .response_body = Json{{"code", 0}, {"data", Json::array()}},
                             .content_type = "application/json"});
        // This must stay the second session and must stay without calls: the cases that pass `-s
        // 2` depend on both.
        db::create_session(conn, "empty");
        return path;
    }

    TempDir dir;
};

// Each reading command with `--db` last, so the cases name only their own options.
const std::vector<std::vector<std::string>> READERS = {
    {"record", "sessions"},
    {"record", "calls", "-s", "1"},
    {"record", "show"},
    {"record", "show", "--call-id", "1"},
    {"record", "search"},
    {"record", "prune"},
    {"analyze", "convert", "-s", "1", "--call-id", "1"},
    {"analyze", "convert", "-s", "1", "--call-id", "1", "--stdout"},
    {"analyze", "convert", "-s", "1", "--gen-env", "api_tests/env.yaml"},
    {"analyze", "login", "-s", "1"},
    {"analyze", "login", "-s", "1", "--write-env", "api_tests/env.yaml"},
    {"analyze", "deps", "-s", "1"},
    {"analyze", "links", "--call-id", "1"},
    {"analyze", "diff", "--baseline-session", "1", "--run-session", "1"},
};

TEST_F(ReadOnlyCommandsTest, AMissingDatabaseIsAnErrorThatCreatesNothing) {
    // The folder `none` does not exist either, so a command that creates just the parent folder
    // and then fails is caught too.
    const std::string missing = (dir.path() / "none" / "r.db").string();
    // The loop variable is a copy on purpose: READERS is const and shared by two tests, and each
    // run appends its own `--db`.
    for (std::vector<std::string> args : READERS) {
        SCOPED_TRACE(::testing::PrintToString(args));
        args.insert(args.end(), {"--db", missing});
        const CommandResult result = vxl(args);
        EXPECT_EQ(result.exit_code, 1) << result.out;
        EXPECT_EQ(result.err, "Error: recordings database not found: " + missing + "\n");
        // Checked after each command and not once at the end, so the trace names the command that
        // left something behind.
        EXPECT_EQ(files_under(dir.path()), std::vector<std::string>{});
    }
}

TEST_F(ReadOnlyCommandsTest, AnotherProgramsDatabaseIsRefusedAndLeftAlone) {
    const std::string other = (dir.path() / "other.db").string();
    {
        // The table is called `sessions` but has only an id and a title, so a matching table name
        // must not be enough for a file to be accepted. The enclosing block ends this connection
        // before vxl opens the file, and the commit makes the row visible to that other process.
        auto conn = db::Connection::open(other);
        conn.execute("CREATE TABLE sessions (id INTEGER PRIMARY KEY, title TEXT)");
        conn.execute("INSERT INTO sessions (title) VALUES ('mine')");
        conn.commit();
    }
    // Opens a new connection on each call, so it reads what the file holds at that moment. SQLite
    // stores a null `sql` for indexes it creates by itself; an INTEGER PRIMARY KEY needs none, so
    // dereferencing the text is fine for this table. Sorting by name keeps the two strings
    // comparable.
    const auto schema = [&] {
        auto conn = db::Connection::open(other);
        std::string text;
        for (const auto& row : conn.query("SELECT sql FROM sqlite_master ORDER BY name")) text += *row.text("sql") + ";";
        return text;
    };
    const std::string before = schema();
    for (std::vector<std::string> args : READERS) {
        SCOPED_TRACE(::testing::PrintToString(args));
        args.insert(args.end(), {"--db", other});
        const CommandResult result = vxl(args);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.err, "Error: " + other + " is not a recordings database\n");
    }
    EXPECT_EQ(schema(), before);
    // The single name also rules out a leftover journal file beside the database and an api_tests
    // folder from the cases that write an env file.
    EXPECT_EQ(files_under(dir.path()), std::vector<std::string>{"other.db"});
}

TEST_F(ReadOnlyCommandsTest, ASessionThatDoesNotExistIsAnError) {
    const std::string path = make_database();
    // The session is given through different options, and the error must be the same for each of
    // them. In `--sessions 1,999` session 1 exists, so one unknown id fails the whole command
    // instead of converting the rest.
    const std::vector<std::vector<std::string>> cases = {
        {"record", "calls", "-s", "999"},
        {"record", "show", "--session", "999"},
        {"record", "search", "--session-id", "999"},
        {"analyze", "convert", "-s", "999", "--call-id", "1"},
        {"analyze", "convert", "--sessions", "1,999", "--path", "/api/items", "--stdout"},
        {"analyze", "convert", "-s", "999", "--gen-env", "api_tests/env.yaml"},
        {"analyze", "login", "-s", "999", "--write-env", "api_tests/env.yaml"},
        {"analyze", "deps", "-s", "999"},
    };
    for (std::vector<std::string> args : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        args.insert(args.end(), {"--db", path});
        const CommandResult result = vxl(args);
        EXPECT_EQ(result.exit_code, 1) << result.out;
        EXPECT_EQ(result.err, "Error: session #999 not found\n");
    }
    // The `--gen-env` and `--write-env` cases must fail before they create even the folder of
    // their output file.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "api_tests"));
}

TEST_F(ReadOnlyCommandsTest, ASessionWithoutCallsKeepsItsMessage) {
    const std::string path = make_database();
    // Here the session exists but is empty, so the messages differ from "not found" and from
    // command to command. For `deps` an empty session is no failure: it exits with 0 and still
    // writes its note to stderr.
    const struct {
        std::vector<std::string> args;
        int exit_code;
        std::string err;
    } cases[] = {
        {{"analyze", "convert", "-s", "2", "--call-id", "1"}, 1, "Error: Sessions [2] have no API calls.\n"},
        {{"analyze", "login", "-s", "2"}, 1, "Error: Session #2 has no recorded API calls\n"},
        {{"analyze", "deps", "-s", "2"}, 0, "Session #2 has no API calls.\n"},
        // The diff reads a session that does not exist as one without calls.
        {{"analyze", "diff", "--baseline-session", "999", "--run-session", "1"}, 1,
         "Error: Baseline session #999 has no API calls.\n"},
        {{"analyze", "diff", "--baseline-session", "1", "--run-session", "999"}, 1,
         "Error: Run session has no API calls; did the proxy recording actually start?\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--db", path});
        const CommandResult result = vxl(args);
        EXPECT_EQ(result.exit_code, c.exit_code);
        EXPECT_EQ(result.err, c.err);
    }
}

TEST_F(ReadOnlyCommandsTest, BadNumbersAndAnEmptyDatabasePathAreUsageErrors) {
    const std::string path = make_database();
    // The cases carry their own `--db`, since some test that very value and others take no
    // database. NaN compares false with both bounds, so a plain "below 0 or above 1" check would
    // let it through. Infinity is more than 0, yet it is refused as a timeout.
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"record", "prune", "--keep", "-1", "--db", path}, "Invalid value for --keep: must be 0 or more, not -1"},
        {{"record", "sessions", "--db", ""}, "Invalid value for --db: must not be empty"},
        {{"analyze", "convert", "-s", "1", "--call-id", "1", "--db", ""}, "Invalid value for --db: must not be empty"},
        {{"analyze", "login", "-s", "1", "--db", ""}, "Invalid value for --db: must not be empty"},
        {{"analyze", "deps", "-s", "1", "--db", ""}, "argument --db: must not be empty"},
        {{"analyze", "deps", "-s", "1", "--threshold", "1.5", "--db", path},
         "argument --threshold/-t: must be between 0 and 1, not 1.5"},
        {{"analyze", "deps", "-s", "1", "--threshold", "-0.1", "--db", path},
         "argument --threshold/-t: must be between 0 and 1, not -0.1"},
        {{"analyze", "deps", "-s", "1", "--threshold", "nan", "--db", path},
         "argument --threshold/-t: must be between 0 and 1, not nan"},
        {{"analyze", "deps", "-s", "1", "--time-window", "-5", "--db", path},
         "argument --time-window: must be 0 or more, not -5"},
        {{"analyze", "links", "--call-id", "1", "--db", ""}, "argument --db: must not be empty"},
        {{"auth", "--token-ttl-seconds", "-1", "--header", "Authorization: Bearer x"},
         "argument --token-ttl-seconds: must be 0 or more, not -1"},
        {{"mcp-serve", "--call-timeout", "0"}, "argument --call-timeout: must be more than 0, not 0"},
        {{"mcp-serve", "--call-timeout", "inf"}, "argument --call-timeout: must be more than 0, not inf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const CommandResult result = vxl(c.args);
        // Exit code 2 marks a rejected command line, as opposed to 1 for a command that started
        // and failed.
        EXPECT_EQ(result.exit_code, 2) << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        // The first letter is left out so that both "Usage: " and "usage: " match.
        EXPECT_NE(result.err.find("sage: "), std::string::npos) << result.err;
    }
    // Nothing was pruned, and the links of session 1 were not replaced.
    auto conn = db::get_existing_connection(path);
    // Both sessions must still be there after the refused `--keep -1`.
    EXPECT_EQ(db::recording_roster(conn).size(), 2U);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "env.local.yaml"));
}


TEST_F(ReadOnlyCommandsTest, AnEnvYamlThatDoesNotParseIsOneWarning) {
    const std::string path = make_database();
    dir.write("bad.yaml", "test_strategy:\n  auth: [unclosed\n");
    const CommandResult named = vxl({"analyze", "convert", "-s", "1", "--call-id", "2", "--stdout", "--env-yaml",
                                     (dir.path() / "bad.yaml").string(), "--db", path});
    EXPECT_EQ(named.exit_code, 0) << named.err;
    // `rfind` with position 0 can only match at the start, so this is a prefix test. Together with
    // the suffix check it leaves the parser's own wording in the middle open.
    EXPECT_EQ(named.err.rfind("Warning: " + (dir.path() / "bad.yaml").string() + ":3:1: ", 0), 0U) << named.err;
    EXPECT_TRUE(named.err.ends_with("; using the built-in defaults\n")) << named.err;
    // One newline means one line: neither a second warning nor a parser message spread over
    // several lines may appear.
    EXPECT_EQ(std::count(named.err.begin(), named.err.end(), '\n'), 1) << named.err;
    // The document is built all the same.
    EXPECT_NE(named.out.find("\"test_cases\""), std::string::npos);

    // The default path is not named: an unreadable file there goes unmentioned, as before.
    dir.write("api_tests/env.yaml", "test_strategy:\n  auth: [unclosed\n");
    const CommandResult unnamed = vxl({"analyze", "convert", "-s", "1", "--call-id", "2", "--stdout", "--db", path});
    EXPECT_EQ(unnamed.exit_code, 0) << unnamed.err;
    EXPECT_EQ(unnamed.err, "");
}

}  // namespace
}  // namespace vexlorin
