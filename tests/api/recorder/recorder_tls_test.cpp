// Recording HTTPS backends through real mitmdump behind `vxl api record start`: one whose
// certificate comes from a private CA (refused by default, recorded with the CA bundle or with the
// checks switched off), and a self-signed one driven by headless Chromium next to a plain HTTP one.
#include "api/recorder/db.hpp"
#include "core/files.hpp"
#include "core/process.hpp"
#include "support/local_server.hpp"
#include "support/sample_apps.hpp"
#include "support/spa_fixture.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace vexlorin::testing {
namespace {

namespace fs = std::filesystem;

void openssl(const std::vector<std::string>& args, const fs::path& cwd) {
    std::vector<std::string> argv{"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto result = process::run(argv, {.cwd = cwd, .timeout = std::chrono::seconds(30)});
    ASSERT_EQ(result.exit_code, 0) << result.err;
}

// In `dir`: <name>.pem, a CA of its own (with its key).
void make_ca(const fs::path& dir, const std::string& name) {
    openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
             name + ".key", "-out", name + ".pem", "-days", "2", "-subj", "/CN=" + name,
             "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
            dir);
}

// A private CA "test-ca" and a certificate for 127.0.0.1 signed by it (server.pem, server.key),
// and a second CA "other-ca" that signed nothing.
void make_certificates(const TempDir& dir) {
    make_ca(dir.path(), "test-ca");
    make_ca(dir.path(), "other-ca");
    dir.write("server.ext", "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
    openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", "server.key",
             "-out", "server.csr", "-subj", "/CN=127.0.0.1"},
            dir.path());
    openssl({"x509", "-req", "-in", "server.csr", "-CA", "test-ca.pem", "-CAkey", "test-ca.key", "-CAcreateserial",
             "-out", "server.pem", "-days", "2", "-extfile", "server.ext"},
            dir.path());
}

struct TlsRun {
    std::string log;          // record start's console
    std::string answer;       // what the client got: body, then the status on the last line
    std::vector<db::ApiCallRow> calls;
};

// One recording: `vxl api record start` with `env`, curl through it to `url` (trusting the
// proxy's own CA, as a browser set up for recording does), stopped as Ctrl-C would.
TlsRun record_over_tls(const fs::path& dir, const std::string& url, const process::EnvChanges& env) {
    TlsRun run;
    fs::create_directories(dir / "home");
    const int port = free_port("127.0.0.1");
    process::EnvChanges proxy_env{{"HOME", (dir / "home").string()}, {"VEXLORIN_PROXY_CA_BUNDLE", std::nullopt},
                                  {"VEXLORIN_PROXY_SSL_INSECURE", std::nullopt}};
    for (const auto& [name, value] : env) proxy_env[name] = value;
    const fs::path log = dir / "record-start.log";
    const fs::path db_path = dir / "r.db";
    process::Child proxy({vxl_binary(), "api", "record", "start", "--name", "tls", "--db", db_path.string(), "--port",
                          std::to_string(port)},
                         {.env = proxy_env, .output_path = log});
    EXPECT_TRUE(wait_for_listener("127.0.0.1", port, proxy));
    const auto curl = process::run({"curl", "-sS", "--max-time", "20", "--proxy", "http://127.0.0.1:" + std::to_string(port),
                                    "--cacert", (dir / "home" / ".mitmproxy" / "mitmproxy-ca-cert.pem").string(),
                                    "-w", "\n%{http_code}", url},
                                   {.timeout = std::chrono::seconds(30)});
    run.answer = curl.out + curl.err;
    EXPECT_EQ(proxy.terminate(std::chrono::seconds(20)), 0);
    run.log = files::read_text_file(log);
    auto conn = db::get_existing_connection(db_path);
    for (const auto& session : db::recording_roster(conn)) {
        for (auto& call : db::get_api_calls(conn, session.id)) run.calls.push_back(std::move(call));
    }
    return run;
}

TEST(RecordStartTls, PrivateCaBackendIsRecordedOnlyWhenAskedFor) {
    TempDir certs;
    make_certificates(certs);
    const fs::path cert_dir = certs.path();
    LocalServer server(VEXLORIN_SOURCE_DIR "/tests/fixtures/recorder_tls/https_server.py",
                       {(cert_dir / "server.pem").string(), (cert_dir / "server.key").string()});
    const std::string url = "https://127.0.0.1:" + std::to_string(server.port()) + "/api/ping";
    const std::string default_banner =
        "TLS certificates of recorded servers are checked (a private CA: VEXLORIN_PROXY_CA_BUNDLE=<pem>; no checks: "
        "VEXLORIN_PROXY_SSL_INSECURE=1)\n";
    const std::string refused_line = "[vexlorin] TLS with 127.0.0.1 failed: Certificate verify failed: ";
    const std::string hint = "[vexlorin] to record it, trust its CA with VEXLORIN_PROXY_CA_BUNDLE=<pem file>, or skip "
                             "the checks with VEXLORIN_PROXY_SSL_INSECURE=1 (test backends only)\n";
    const std::string warning = "Warning: VEXLORIN_PROXY_SSL_INSECURE is set: the TLS certificates of recorded servers "
                                "are not checked";
    const struct {
        const char* name;
        process::EnvChanges env;
        bool recorded;
        std::vector<std::string> log_has;
        std::vector<std::string> log_lacks;
    } cases[] = {
        {"checked by default", {}, false, {default_banner, refused_line, hint}, {warning}},
        {"another CA's bundle still refuses",
         {{"VEXLORIN_PROXY_CA_BUNDLE", (cert_dir / "other-ca.pem").string()}},
         false,
         {"checked against VEXLORIN_PROXY_CA_BUNDLE=" + (cert_dir / "other-ca.pem").string() + "\n", refused_line},
         {warning}},
        {"the private CA's bundle",
         {{"VEXLORIN_PROXY_CA_BUNDLE", (cert_dir / "test-ca.pem").string()}},
         true,
         {"checked against VEXLORIN_PROXY_CA_BUNDLE=" + (cert_dir / "test-ca.pem").string() + "\n",
          "[vexlorin] #1 GET " + url + " -> 200 ("},
         {warning, refused_line}},
        {"checks off", {{"VEXLORIN_PROXY_SSL_INSECURE", "1"}}, true, {warning, "[vexlorin] #1 GET " + url}, {refused_line}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const TlsRun run = record_over_tls(dir.path(), url, c.env);
        for (const auto& text : c.log_has) EXPECT_NE(run.log.find(text), std::string::npos) << text << "\n" << run.log;
        for (const auto& text : c.log_lacks) EXPECT_EQ(run.log.find(text), std::string::npos) << text << "\n" << run.log;
        if (!c.recorded) {
            EXPECT_TRUE(run.answer.ends_with("\n502")) << run.answer;
            EXPECT_NE(run.answer.find("Certificate verify failed"), std::string::npos) << run.answer;
            EXPECT_TRUE(run.calls.empty());
            continue;
        }
        EXPECT_TRUE(run.answer.ends_with("\n200")) << run.answer;
        ASSERT_EQ(run.calls.size(), 1U) << run.log;  // the call alone, not the tunnel it went through
        const auto& call = run.calls[0];
        EXPECT_EQ(call.method + " " + call.scheme + "://" + call.host + call.path,
                  "GET https://127.0.0.1:" + std::to_string(server.port()) + "/api/ping");
        EXPECT_EQ(call.status_code, 200);
        EXPECT_EQ(call.response_body["data"], "pong");
    }
}

// Headless Chromium through the proxy, the same page over HTTPS (a self-signed certificate, trusted
// as its own bundle) and over HTTP: every body, header and query arrives whole, the WebSocket and
// the event stream reach the page while they are open, and both are recorded.
TEST(RecordStartTls, ChromiumOverHttpsAndHttpLosesNothingAndLeavesStreamsFlowing) {
    TempDir dir;
    openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
             "self.key", "-out", "self.pem", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
             "subjectAltName=IP:127.0.0.1"},
            dir.path());
    const std::string app = VEXLORIN_SOURCE_DIR "/tests/fixtures/recorder_tls/browser_app.py";
    LocalServer https_server(app, {(dir.path() / "self.pem").string(), (dir.path() / "self.key").string()});
    LocalServer http_server(app);
    const std::string https_origin = "https://127.0.0.1:" + std::to_string(https_server.port());
    const std::string http_origin = http_server.base_url();
    const BrowserRecording recording = record_in_browser(
        {.script = VEXLORIN_SOURCE_DIR "/tests/fixtures/recorder_tls/drive.js",
         .args_before_proxy = {https_origin, http_origin}},
        dir.path() / "rec", "both-schemes", {},
        {{"VEXLORIN_PROXY_CA_BUNDLE", (dir.path() / "self.pem").string()}, {"VEXLORIN_PROXY_SSL_INSECURE", std::nullopt}});
    const std::vector<db::ApiCallRow> calls = recorded_calls(recording);
    const std::string& log = recording.proxy_log;
    EXPECT_NE(log.find("checked against VEXLORIN_PROXY_CA_BUNDLE="), std::string::npos) << log;
    EXPECT_NE(log.find("[vexlorin] 24 calls recorded into session #"), std::string::npos) << log;
    for (std::size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i].seq, static_cast<std::int64_t>(i + 1));

    for (const std::string& origin : {https_origin, http_origin}) {
        SCOPED_TRACE(origin);
        const Json& driven = recording.driven[origin];
        EXPECT_EQ(driven["websocket"], "hello");
        EXPECT_EQ(driven["events"], Json::array({"first", "last"}));
        EXPECT_EQ(driven["statuses"], Json::array({200, 200, 200, 200, 200, 200, 200}));

        std::vector<std::string> lines;
        std::map<std::string, std::vector<db::ApiCallRow>> by_path;
        for (const auto& call : calls) {
            if (call.scheme + "://" + call.host != origin) continue;
            lines.push_back(call.method + " " + call.path + " " + std::to_string(call.status_code));
            by_path[call.path].push_back(call);
        }
        // The page's answer to the stream and the stream's end come in either order.
        std::sort(lines.begin(), lines.end());
        EXPECT_EQ(lines, (std::vector<std::string>{
                             "GET / 200", "GET /api/cookies 200", "GET /api/events 200", "GET /api/new 200",
                             "GET /api/old 302", "GET /api/search 200", "GET /api/ws 101", "POST /api/echo 200",
                             "POST /api/echo 200", "POST /api/echo 200", "POST /api/echo 200",
                             "POST /api/events/seen 204"}));
        ASSERT_EQ(by_path["/api/echo"].size(), 4U);
        ASSERT_EQ(by_path["/api/events"].size(), 1U);

        EXPECT_EQ(by_path["/api/cookies"][0].response_headers["Set-Cookie"],
                  "theme=dark; Path=/, lang=fr; Path=/; HttpOnly");
        EXPECT_EQ(by_path["/api/search"][0].query_params, (Json{{"tag", {"a", "b"}}, {"q", "été"}}));
        EXPECT_EQ(by_path["/api/old"][0].response_headers["Location"], "/api/new");
        EXPECT_EQ(by_path["/api/new"][0].response_body, (Json{{"moved", true}}));
        const auto& echo = by_path["/api/echo"];
        EXPECT_EQ(echo[0].request_body, (Json{{"name", "Zoë"}, {"tags", {"a", "b"}}}));
        EXPECT_EQ(echo[1].request_body, (Json{{"city", "Köln"}, {"n", "1"}}));
        EXPECT_EQ(echo[2].request_body,
                  (Json{{"title", "report"}, {"file", {{"filename", "data.bin"}, {"size", 4}}}}));
        EXPECT_EQ(echo[3].request_body_text, "<binary request body: 4 bytes, application/octet-stream>");
        EXPECT_EQ(echo[3].response_body, (Json{{"length", 4}}));
        // Passed on as it came, and stored whole once it ended.
        EXPECT_EQ(by_path["/api/events"][0].response_body_text, "data: first\n\ndata: last\n\n");
    }
}

TEST(RecordStartTls, BadSettingsStopBeforeAnyProxyStarts) {
    TempDir dir;
    dir.write("key.pem", "-----BEGIN PRIVATE KEY-----\nMIIE\n-----END PRIVATE KEY-----\n");
    const struct {
        process::EnvChanges env;
        std::string message;
    } cases[] = {
        {{{"VEXLORIN_PROXY_CA_BUNDLE", (dir.path() / "missing.pem").string()}},
         "Error: VEXLORIN_PROXY_CA_BUNDLE: no such file: " + (dir.path() / "missing.pem").string() + "\n"},
        {{{"VEXLORIN_PROXY_CA_BUNDLE", (dir.path() / "key.pem").string()}},
         "Error: VEXLORIN_PROXY_CA_BUNDLE: " + (dir.path() / "key.pem").string() + " holds no PEM certificate\n"},
        {{{"VEXLORIN_PROXY_SSL_INSECURE", "sure"}},
         "Error: VEXLORIN_PROXY_SSL_INSECURE must be 1 (skip the TLS checks) or 0, not 'sure'\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        process::EnvChanges env = c.env;
        env["HOME"] = dir.path().string();
        const auto result = process::run({vxl_binary(), "api", "record", "start", "-n", "x", "--db",
                                          (dir.path() / "r.db").string(), "--port", "1"},
                                         {.env = env, .timeout = std::chrono::seconds(30)});
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.err, c.message);
        EXPECT_EQ(result.out, "");
    }
}

}  // namespace
}  // namespace vexlorin::testing
