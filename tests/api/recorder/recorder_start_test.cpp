#include "api/recorder/recorder_commands.hpp"

#include "api/common/proxy_finder.hpp"
#include "api/recorder/db.hpp"
#include "core/files.hpp"
#include "core/json_text.hpp"
#include "core/settings.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace vexlorin {
namespace {

using testing::TempDir;

// Sets environment variables for one test and restores them afterwards.
class ScopedEnv {
public:
    ScopedEnv(std::initializer_list<std::pair<std::string, std::optional<std::string>>> values) {
        for (const auto& [name, value] : values) {
            saved_.emplace_back(name, settings::env(name));
            value ? settings::set_env(name, *value) : settings::unset_env(name);
        }
    }
    ~ScopedEnv() {
        for (const auto& [name, value] : saved_) value ? settings::set_env(name, *value) : settings::unset_env(name);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

std::string option_value(const std::vector<std::string>& argv, std::string_view option) {
    const auto it = std::find(argv.begin(), argv.end(), option);
    return it == argv.end() || it + 1 == argv.end() ? "" : *(it + 1);
}

std::vector<std::string> set_options(const std::vector<std::string>& argv) {
    std::vector<std::string> sets;
    for (std::size_t i = 0; i + 1 < argv.size(); ++i) {
        if (argv[i] == "--set") sets.push_back(argv[i + 1]);
    }
    return sets;
}

TEST(MitmdumpArguments, ListenOnLoopbackAndPassEveryOptionToTheAddOn) {
    ScopedEnv env{{"VEXLORIN_PROXY_LISTEN_HOST", std::nullopt}, {"VEXLORIN_SIGNON_HOST", std::nullopt},
                  {"VEXLORIN_PROXY_CA_BUNDLE", std::nullopt}, {"VEXLORIN_PROXY_SSL_INSECURE", std::nullopt}};
    recorder_commands::StartOptions options;
    options.name = "flow, 登录";
    options.filter = "/api,/v2";
    options.domains = "app.example.com";
    options.port = 8882;
    options.role = "reviewer";
    options.include_browser_noise = true;
    options.exclude = "/trk";
    const auto argv = recorder_commands::mitmdump_arguments(options, "/usr/bin/mitmdump", "/p/r.db");
    EXPECT_EQ(argv.front(), "/usr/bin/mitmdump");
    EXPECT_EQ(option_value(argv, "--listen-host"), "127.0.0.1");
    EXPECT_EQ(option_value(argv, "--listen-port"), "8882");
    EXPECT_EQ(option_value(argv, "--mode"), "regular");
    EXPECT_TRUE(option_value(argv, "-s").ends_with("/vexlorin/api/recorder/addon.py"));
    EXPECT_EQ(set_options(argv),
              (std::vector<std::string>{"flow_detail=0", "vexlorin_db=/p/r.db", "vexlorin_session=flow, 登录", "vexlorin_role=reviewer",
                                        "vexlorin_filter=/api,/v2", "vexlorin_domains=app.example.com",
                                        "vexlorin_exclude=/trk", "vexlorin_include_browser_noise=true",
                                        "vexlorin_signon_host="}));

    ScopedEnv asked{{"VEXLORIN_PROXY_LISTEN_HOST", "0.0.0.0"},
                    {"VEXLORIN_SIGNON_HOST", "sso.corp.example"},
                    {"VEXLORIN_UPSTREAM_PROXY", "http://up.example:3128"}};
    options.mode = "upstream";
    const auto other = recorder_commands::mitmdump_arguments(options, "mitmdump", "r.db");
    EXPECT_EQ(option_value(other, "--listen-host"), "0.0.0.0");
    EXPECT_EQ(option_value(other, "--mode"), "upstream:http://up.example:3128");
    EXPECT_EQ(set_options(other).back(), "vexlorin_signon_host=sso.corp.example");
}

TEST(MitmdumpArguments, BadOptions) {
    ScopedEnv env{{"VEXLORIN_UPSTREAM_PROXY", std::nullopt}, {"HTTPS_PROXY", std::nullopt},
                  {"https_proxy", std::nullopt}, {"HTTP_PROXY", std::nullopt}, {"http_proxy", std::nullopt}};
    const struct {
        const char* name;
        std::int64_t port;
        const char* mode;
        const char* message;
    } cases[] = {
        {"", 8888, "regular", "--name must not be empty"},
        {"n", 0, "regular", "--port must be between 1 and 65535, not 0"},
        {"n", 65536, "regular", "--port must be between 1 and 65535, not 65536"},
        {"n", 8888, "socks5", "--mode must be regular or upstream, not 'socks5'"},
        {"n", 8888, "upstream",
         "--mode upstream needs the upstream proxy: set VEXLORIN_UPSTREAM_PROXY (for example "
         "http://proxy.example:3128)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        recorder_commands::StartOptions options;
        options.name = c.name;
        options.port = c.port;
        options.mode = c.mode;
        try {
            recorder_commands::mitmdump_arguments(options, "mitmdump", "r.db");
            ADD_FAILURE() << "no error";
        } catch (const InvalidInput& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(MitmdumpArguments, TlsChecksStayOnUnlessAskedOtherwise) {
    TempDir dir;
    const std::string pem = dir.write("ca.pem", "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n").string();
    const std::string key = dir.write("key.pem", "-----BEGIN PRIVATE KEY-----\nMIIE\n-----END PRIVATE KEY-----\n").string();
    const struct {
        const char* name;
        std::optional<std::string> bundle;
        std::optional<std::string> insecure;
        std::vector<std::string> tls_sets;  // the --set values after the add-on's own
        const char* error;                  // nullptr: no error
    } cases[] = {
        {"default", std::nullopt, std::nullopt, {}, nullptr},
        {"empty values count as unset", "", "", {}, nullptr},
        {"private CA", pem, std::nullopt, {"ssl_verify_upstream_trusted_ca=" + pem}, nullptr},
        {"insecure", std::nullopt, "1", {"ssl_insecure=true"}, nullptr},
        {"insecure word", std::nullopt, "TRUE", {"ssl_insecure=true"}, nullptr},
        {"insecure off", std::nullopt, "0", {}, nullptr},
        {"both", pem, "yes", {"ssl_verify_upstream_trusted_ca=" + pem, "ssl_insecure=true"}, nullptr},
        {"missing bundle", (dir.path() / "nope.pem").string(), std::nullopt, {}, "VEXLORIN_PROXY_CA_BUNDLE: no such file: "},
        {"bundle is a folder", dir.path().string(), std::nullopt, {}, "VEXLORIN_PROXY_CA_BUNDLE: no such file: "},
        {"no certificate in it", key, std::nullopt, {}, "holds no PEM certificate"},
        {"unknown switch value", std::nullopt, "maybe", {},
         "VEXLORIN_PROXY_SSL_INSECURE must be 1 (skip the TLS checks) or 0, not 'maybe'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv env{{"VEXLORIN_PROXY_CA_BUNDLE", c.bundle}, {"VEXLORIN_PROXY_SSL_INSECURE", c.insecure}};
        recorder_commands::StartOptions options;
        options.name = "n";
        try {
            const auto sets = set_options(recorder_commands::mitmdump_arguments(options, "mitmdump", "r.db"));
            ASSERT_EQ(c.error, nullptr) << "no error";
            const auto own = std::find_if(sets.begin(), sets.end(),
                                          [](const std::string& s) { return s.starts_with("vexlorin_signon_host="); });
            ASSERT_NE(own, sets.end());
            EXPECT_EQ(std::vector<std::string>(own + 1, sets.end()), c.tls_sets);
        } catch (const InvalidInput& e) {
            ASSERT_NE(c.error, nullptr) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
    }
}

TEST(MitmdumpArguments, TheBannerSaysHowTlsIsChecked) {
    using recorder_commands::tls_notice;
    EXPECT_EQ(tls_notice({}), std::vector<std::string>{
                                  "TLS certificates of recorded servers are checked (a private CA: "
                                  "VEXLORIN_PROXY_CA_BUNDLE=<pem>; no checks: VEXLORIN_PROXY_SSL_INSECURE=1)"});
    EXPECT_EQ(tls_notice({.ca_bundle = "/etc/ca.pem"}),
              std::vector<std::string>{
                  "TLS certificates of recorded servers are checked against VEXLORIN_PROXY_CA_BUNDLE=/etc/ca.pem"});
    const auto off = tls_notice({.ca_bundle = "/etc/ca.pem", .insecure = true});
    ASSERT_EQ(off.size(), 1U);
    EXPECT_TRUE(off[0].starts_with("Warning: VEXLORIN_PROXY_SSL_INSECURE is set: the TLS certificates of recorded "
                                   "servers are not checked"))
        << off[0];
}

TEST(RecordStart, AnUnusableDatabaseStopsBeforeAnyProxyStarts) {
    TempDir dir;
    dir.write("file", "x");
    const auto result = testing::run_command(
        {testing::vxl_binary(), "api", "record", "start", "-n", "x", "--db", (dir.path() / "file" / "r.db").string()});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err.rfind("Error: ", 0), 0U) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_EQ(result.out, "");
}

// The kept example script: the sample backend, real mitmdump behind `vxl api record start`, python
// requests through the proxy, Ctrl-C; the rows are read back on a connection of our own.
TEST(RecordStart, RecordsTheSampleBackendThroughRealMitmdump) {
    TempDir dir;
    const std::string db_path = (dir.path() / "r.db").string();
    const auto result = testing::run_command({VEXLORIN_TEST_PYTHON, VEXLORIN_SOURCE_DIR "/examples/record_example.py",
                                              "--vxl", testing::vxl_binary(), "--db", db_path, "--sql-out",
                                              (dir.path() / "r.sql").string(), "--edge-cases",
                                              "--also-in-process", "run-same-calls"});
    ASSERT_EQ(result.exit_code, 0) << result.err;

    auto conn = db::get_connection(db_path);
    auto sessions = db::recording_roster(conn);
    ASSERT_EQ(sessions.size(), 2U);
    std::erase_if(sessions, [](const db::SessionRow& s) { return s.name != "sample-crud"; });
    ASSERT_EQ(sessions.size(), 1U);
    EXPECT_EQ(sessions[0].role, std::nullopt);
    const auto calls = db::get_api_calls(conn, sessions[0].id);
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].seq, static_cast<std::int64_t>(i + 1));
        lines.push_back(calls[i].method + " " + calls[i].path);
    }
    // The static file, the preflight and the excluded path are not recorded.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "GET /api/auth/csrf", "POST /api/auth/login", "POST /api/auth/login", "GET /api/auth/csrf",
                         "GET /api/auth/me", "GET /api/items", "POST /api/items", "POST /api/items", "POST /api/items",
                         "GET /api/items/1001", "PUT /api/items/1001", "GET /api/items", "DELETE /api/items/1002",
                         "GET /api/items/1002", "GET /api/items/1001/image", "GET /api/items/export",
                         "GET /api/items", "POST /api/notes", "POST /api/upload"}));
    ASSERT_EQ(calls.size(), 19U);
    const std::string origin = "127.0.0.1:" + calls[0].host.substr(calls[0].host.find(':') + 1);
    EXPECT_EQ(sessions[0].base_url, "http://" + origin);

    const auto& login = calls[2];
    EXPECT_EQ(login.request_body, (Json{{"username", "demo"}, {"password", "demo-pass"}}));
    EXPECT_EQ(login.request_content_type, "application/json");
    EXPECT_TRUE(login.request_headers.contains("X-CSRF-Token")) << login.request_headers.dump();
    for (const char* transport : {"Host", "Content-Length", "Proxy-Connection", "Connection"}) {
        EXPECT_FALSE(login.request_headers.contains(transport)) << transport;
    }
    EXPECT_EQ(login.response_body["data"]["username"], "demo");
    EXPECT_EQ(calls[6].request_body, (Json{{"name", "机械键盘"}, {"price", 399}}));
    EXPECT_EQ(calls[11].query_params, (Json{{"page", "1"}, {"size", "10"}, {"keyword", "键盘"}}));
    EXPECT_EQ(calls[13].response_body["code"], 40400);

    const auto& image = calls[14];
    EXPECT_EQ(image.content_type, "image/png");
    EXPECT_TRUE(image.response_body.is_null());
    EXPECT_EQ(image.response_body_text, std::nullopt);
    const auto& large = calls[15];
    EXPECT_EQ(large.response_body["data"]["total"], 20001);  // the item left plus the generated ones
    EXPECT_GT(large.response_body_text.value_or("").size(), 1'000'000U);
    // Request bodies: decoded by their declared charset, or described when they are no text.
    EXPECT_EQ(calls[17].request_body_text, "备注");
    EXPECT_EQ(calls[18].request_body_text, "<binary request body: 10 bytes, image/png>");

    // The proxy's console: one line per recorded call, secrets in the query masked, and none of
    // mitmdump's own flow lines, which print the raw URL.
    EXPECT_NE(result.err.find("[vexlorin] #1 GET http://" + origin + "/api/auth/csrf -> 200 ("), std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("[vexlorin] #17 GET http://" + origin + "/api/items?page=1&access_token=*** -> 200 ("),
              std::string::npos)
        << result.err;
    // Only the sample backend's own access log (not ours) shows the value.
    std::istringstream err_lines(result.err);
    for (std::string line; std::getline(err_lines, line);) {
        if (!line.starts_with("sample-backend:")) {
            EXPECT_EQ(line.find("qs-secret-123"), std::string::npos) << line;
        }
    }
    EXPECT_EQ(result.err.find("<< 200"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("[vexlorin] 19 calls recorded into session #"), std::string::npos) << result.err;

    // The in-process recorder saw the same exchanges from the client side: same rows, apart from
    // the row's own keys and the times each writer measured.
    const auto runs = db::list_run_sessions(conn);
    ASSERT_EQ(runs.size(), 1U);
    const auto run_calls = db::get_api_calls(conn, runs[0].id);
    ASSERT_EQ(run_calls.size(), calls.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        Json baseline_row = db::to_json(calls[i]);
        Json run_row = db::to_json(run_calls[i]);
        for (const char* own : {"id", "session_id", "timestamp", "duration_ms"}) {
            baseline_row.erase(own);
            run_row.erase(own);
        }
        EXPECT_EQ(baseline_row, run_row);
    }
}

// Stopped while slow calls are in flight: the proxy lets them finish before it closes, so their
// clients get the answers, and their rows are stored like every other answered call.
TEST(RecordStart, CallsInFlightAtTheStopFinishAndAreStored) {
    const auto mitmdump = proxy_finder::find_mitmdump();
    if (!mitmdump) GTEST_SKIP() << "mitmdump not installed";
    TempDir dir;
    const std::filesystem::path db_path = dir.path() / "r.db";
    recorder_commands::StartOptions options;
    options.name = "in-flight";
    options.port = 1;  // the driver puts a free port in its place
    auto argv = recorder_commands::mitmdump_arguments(options, *mitmdump, db_path);
    argv.insert(argv.begin(), {VEXLORIN_TEST_PYTHON, VEXLORIN_SOURCE_DIR "/tests/fixtures/proxy_recorder/in_flight_at_stop.py"});
    const auto result = testing::run_command(argv);
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    const Json report = json_text::loads(result.out);
    const std::string proxy_err = report["err"].get<std::string>();
    EXPECT_EQ(report["answered"], (Json{"/fast/0", "/fast/1", "/fast/2", "/fast/3", "/fast/4", "/held/0", "/held/1", "/held/2"}))
        << report.dump();
    EXPECT_EQ(report["exit"], 0) << proxy_err;

    auto conn = db::get_connection(db_path);
    const auto sessions = db::recording_roster(conn);
    ASSERT_EQ(sessions.size(), 1U) << proxy_err;
    std::vector<std::string> stored;
    for (const auto& call : db::get_api_calls(conn, sessions[0].id)) stored.push_back(call.path);
    std::sort(stored.begin() + std::min<std::size_t>(5, stored.size()), stored.end());
    EXPECT_EQ(stored, (std::vector<std::string>{"/fast/0", "/fast/1", "/fast/2", "/fast/3", "/fast/4", "/held/0",
                                                "/held/1", "/held/2"}))
        << proxy_err;
    EXPECT_NE(proxy_err.find(fmt::format("[vexlorin] 8 calls recorded into session #{}", sessions[0].id)),
              std::string::npos)
        << proxy_err;
}

// The add-on reads common response bodies without mitmproxy's per-call charset guessing; what it
// reads must stay what mitmproxy's get_text() gives, for every content type and encoding.
TEST(RecorderAddon, ResponseTextIsMitmproxysOwn) {
    if (!proxy_finder::find_mitmdump()) GTEST_SKIP() << "mitmdump not installed";
    const auto result = testing::run_command({VEXLORIN_TEST_PYTHON,
                                              VEXLORIN_SOURCE_DIR "/tests/fixtures/proxy_recorder/response_text_cases.py",
                                              (settings::python_package_parent() / "vexlorin/api/recorder/addon.py").string()});
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
}

// The add-on hands common flows to the writer as mitmproxy's raw fields and bodies; their rows
// must stay what reading them through mitmproxy's accessors stores, for every header spelling,
// content type, charset and encoding, and a body its charset cannot decode is still recorded.
TEST(RecorderAddon, RawFlowsStoreTheRowsOfMitmproxysReading) {
    if (!proxy_finder::find_mitmdump()) GTEST_SKIP() << "mitmdump not installed";
    TempDir dir;
    const auto result = testing::run_command({VEXLORIN_TEST_PYTHON,
                                              VEXLORIN_SOURCE_DIR "/tests/fixtures/proxy_recorder/raw_record_cases.py",
                                              (settings::python_package_parent() / "vexlorin/api/recorder/addon.py").string(),
                                              dir.path().string()});
    EXPECT_EQ(result.exit_code, 0) << result.out;
}

// `argv` run with `dir` mounted as a tmpfs of `size` in a mount namespace of its own; nullopt when
// the machine does not allow it.
std::optional<std::vector<std::string>> on_small_filesystem(const std::filesystem::path& dir, const std::string& size,
                                                            std::vector<std::string> argv) {
    const std::string script = "mount -t tmpfs -o size=" + size + " tmpfs \"$1\" && shift && exec \"$@\"";
    if (testing::run_command({"unshare", "-rm", "sh", "-c", script, "sh", dir.string(), "true"}).exit_code != 0) {
        return std::nullopt;
    }
    argv.insert(argv.begin(), {"unshare", "-rm", "sh", "-c", script, "sh", dir.string()});
    return argv;
}

std::size_t line_count(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

// The disk fills while recording: the proxy goes on answering every call, says once what fails,
// keeps the calls it could not store in a spill file (beside the database, or here in the
// temporary directory, since the disk beside it is the full one) and ends with an error.
TEST(RecordStart, AFullDiskKeepsTheProxyUpAndFailsTheCommand) {
    if (!proxy_finder::find_mitmdump()) GTEST_SKIP() << "mitmdump not installed";
    TempDir dir;
    const std::filesystem::path small = dir.path() / "small";
    const std::filesystem::path temp = dir.path() / "tmp";
    std::filesystem::create_directories(small);
    std::filesystem::create_directories(temp);
    const auto argv = on_small_filesystem(
        small, "400k",
        {"env", "TMPDIR=" + temp.string(), VEXLORIN_TEST_PYTHON,
         VEXLORIN_SOURCE_DIR "/tests/fixtures/proxy_recorder/full_disk_record.py", testing::vxl_binary(),
         (small / "r.db").string(), "30"});
    if (!argv) GTEST_SKIP() << "no tmpfs can be mounted here (unshare -rm is not allowed)";
    const auto result = testing::run_command(*argv);
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    const Json report = json_text::loads(result.out);
    const std::string err = report["err"].get<std::string>();
    EXPECT_EQ(report["answered"], 30) << err;
    EXPECT_EQ(report["exit"], 1) << err;
    const std::string said = "[vexlorin] cannot write the recordings database: " + (small / "r.db").string();
    const auto first = err.find(said);
    ASSERT_NE(first, std::string::npos) << err;
    EXPECT_EQ(err.find(said, first + 1), std::string::npos) << err;
    EXPECT_NE(err.find("database or disk is full", first), std::string::npos) << err;
    EXPECT_TRUE(err.ends_with("Error: not every call was recorded\n")) << err;

    std::vector<std::filesystem::path> spills;
    for (const auto& entry : std::filesystem::directory_iterator(temp)) spills.push_back(entry.path());
    ASSERT_EQ(spills.size(), 1U) << err;
    EXPECT_TRUE(spills[0].filename().string().starts_with("vexlorin-r.db.spill-")) << spills[0];
    const std::size_t spilled = line_count(files::read_text_file(spills[0])) - 1;
    const auto summary = err.find(" recorded into session #");
    ASSERT_NE(summary, std::string::npos) << err;
    const auto count = err.rfind("[vexlorin] ", summary) + std::string_view("[vexlorin] ").size();
    EXPECT_EQ(std::stoul(err.substr(count, summary - count)) + spilled, 30U) << err;
    EXPECT_NE(err.find(fmt::format("{} call{} kept in {}", spilled, spilled == 1 ? "" : "s", spills[0].string())),
              std::string::npos)
        << err;
}

}  // namespace
}  // namespace vexlorin
