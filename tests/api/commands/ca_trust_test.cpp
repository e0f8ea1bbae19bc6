/*
 * Checks the `api cert` command from two sides: as a child process of the built `vxl`, and
 * in-process through run_cert with a Windows system description passed in. Machine supplies a
 * temporary home, a folder of shell scripts that stand in for the tools, and a pid file that shows
 * whether the proxy is still alive. WindowsCert reuses Machine but changes this process's own
 * environment, so it saves the variables first and puts them back after each test. Its fake tools
 * append their arguments to one log, which the tests compare with the expected command lines.
 */
#include "api/commands/ca_trust.hpp"

#include "command_run.hpp"
#include "core/files.hpp"
#include "core/settings.hpp"
#include "support/pid_watch.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <sstream>
#include <thread>

namespace vexlorin::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A home folder and a bin folder holding fake tools, nothing else on PATH.
struct Machine {
    // `dir` must stay the first member: members are initialised in declaration order, and the
    // paths below are built from it, `cert` through `home`.
    TempDir dir;
    fs::path home = dir.path() / "home";
    fs::path bin = dir.path() / "bin";
    fs::path cert = home / ".mitmproxy" / "mitmproxy-ca-cert.pem";
    fs::path pid_file = dir.path() / "proxy.pid";

    Machine() {
        fs::create_directories(home);
        fs::create_directories(bin);
    }
    // With PATH limited to `bin`, a script can call shell built-ins such as echo and trap by name,
    // but needs absolute paths for programs such as /bin/sleep and /bin/mv.
    void tool(const std::string& name, const std::string& script) const {
        const fs::path path = dir.write("bin/" + name, "#!/bin/sh\n" + script);
        fs::permissions(path, fs::perms::owner_all);
    }
    // A fake proxy: writes its pid (whole, through a rename, so a reader never sees it half
    // written), then runs `body`.
    void proxy(const std::string& body) const {
        const std::string pid = pid_file.string();
        tool("mitmdump", "echo $$ > '" + pid + ".tmp' && /bin/mv '" + pid + ".tmp' '" + pid + "'\n" + body);
    }
    // /bin/false fails whatever it is asked, so no real Python on the host can influence the
    // result.
    std::map<std::string, std::optional<std::string>> env() const {
        return {{"HOME", home.string()}, {"PATH", bin.string()}, {"VEXLORIN_PYTHON", "/bin/false"}};
    }
    // A missing pid file counts as gone, for a proxy stopped before it could write one. Signal 0
    // delivers nothing and only tests for existence; a process that has ended but was not yet
    // reaped still exists for it, so true also means the proxy was reaped.
    bool proxy_is_gone() const {
        if (!fs::exists(pid_file)) return true;
        const int pid = std::stoi(files::read_text_file(pid_file));
        return ::kill(pid, 0) != 0;
    }
};

std::string ready_text(const fs::path& cert) {
    return fmt::format("mitmproxy CA 证书已就绪：{0}\n\n把它装入系统信任库后即可录制 HTTPS。\n"
                       "Linux（Debian/Ubuntu 示例，需 root）：\n"
                       "  sudo cp \"{0}\" /usr/local/share/ca-certificates/mitmproxy-ca.crt\n"
                       "  sudo update-ca-certificates\n\n"
                       "或者录制时让浏览器访问 http://mitm.it，按页面指引安装。\n",
                       cert.string());
}

// Printed before the outcome is known, so the failing cases expect it on stdout too.
constexpr std::string_view GENERATING = "正在生成 mitmproxy CA 证书…\n";

// The second run adds only the certificate and still has no mitmdump, so it succeeds only if the
// certificate is looked for before the proxy is required.
TEST(ApiCert, CertificatePresentOrProxyMissing) {
    Machine m;
    auto missing = run_vxl({"api", "cert"}, m.dir.path(), m.env());
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "mitmdump 未安装。先装录制依赖：\n  pip install --upgrade 'vexlorin[record-baseline]'\n");

    m.dir.write("home/.mitmproxy/mitmproxy-ca-cert.pem", "cert\n");
    auto present = run_vxl({"api", "cert"}, m.dir.path(), m.env());
    EXPECT_EQ(present.exit_code, 0) << present.err;
    EXPECT_EQ(present.out, ready_text(m.cert));
    EXPECT_EQ(present.err, "");
}

TEST(ApiCert, StartsTheProxyUntilTheCertificateAppearsThenStopsIt) {
    struct Case {
        std::string name;
        std::string proxy_body;
        std::vector<std::string> options;
        int status;
        double min_seconds;
        double max_seconds;
    };
    const std::string write_cert = "/bin/mkdir -p \"$HOME/.mitmproxy\"; echo cert > \"$HOME/.mitmproxy/mitmproxy-ca-cert.pem\"\n";
    const std::string idle = "trap 'exit 0' TERM\nwhile :; do /bin/sleep 0.05; done\n";
    // The time limits carry the meaning. The slow proxy writes after 0.6 seconds, so success
    // cannot come sooner. "ignores terminate" has a startup timeout of 1 second, so its floor of
    // 5.9 leaves at least 4.9 seconds of waiting on a proxy that ignores SIGTERM; it must still be
    // gone at the end, which takes a signal that cannot be trapped.
    const std::vector<Case> cases = {
        {"slow proxy", "/bin/sleep 0.6\n" + write_cert + idle, {}, 0, 0.6, 4.0},
        {"proxy exits early", "exit 3\n", {}, 1, 0.0, 4.0},
        {"no time at all", idle, {"--startup-timeout", "0"}, 1, 0.0, 4.0},
        {"ignores terminate", "trap '' TERM\nwhile :; do /bin/sleep 0.05; done\n", {"--startup-timeout", "1"}, 1, 5.9,
         10.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Machine m;
        m.proxy(c.proxy_body);
        std::vector<std::string> args = {"api", "cert"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        // Taken before the launch, so a slow machine can only lengthen the measured time and never
        // break a minimum.
        const auto started = Clock::now();
        auto result = run_vxl(args, m.dir.path(), m.env());
        const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
        EXPECT_EQ(result.exit_code, c.status) << result.err;
        EXPECT_GE(seconds, c.min_seconds);
        EXPECT_LE(seconds, c.max_seconds);
        // Checked without any waiting: the proxy has to be gone by the time the command returns.
        EXPECT_TRUE(m.proxy_is_gone());
        if (c.status == 0) {
            EXPECT_EQ(result.out, std::string(GENERATING) + ready_text(m.cert));
        } else {
            EXPECT_EQ(result.out, GENERATING);
            EXPECT_EQ(result.err, "未能生成 mitmproxy CA 证书：" + m.cert.string() + "\n");
        }
    }
}

// The command is started as a Child instead of through run_vxl because the test has to signal it
// while it is still running.
TEST(ApiCert, StopSignalStopsTheProxyGroupBeforeTheCommandEnds) {
    for (const int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(process::signal_name(sig));
        Machine m;
        // The proxy starts a helper of its own first; stopping the proxy alone would leave it.
        const fs::path helper_file = m.dir.path() / "helper.pid";
        // proxy() puts the writing of the pid file ahead of this body, so once the helper file
        // exists the pid file does too, and proxy_is_gone() below tests a real pid instead of
        // passing on a missing file.
        m.proxy("/bin/sleep 60 &\necho $! > '" + helper_file.string() + ".tmp' && /bin/mv '" + helper_file.string() +
                ".tmp' '" + helper_file.string() + "'\ntrap 'exit 0' TERM\nwhile :; do /bin/sleep 0.05; done\n");
        process::ChildOptions options{.env = m.env()};
        // run_vxl adds this entry by itself; a child started directly needs it here.
        options.env["VEXLORIN_DATA_DIR"] = std::nullopt;
        options.output_path = m.dir.path() / "vxl.log";
        process::Child vxl({vxl_binary(), "api", "cert"}, options);
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (!fs::exists(helper_file)) {
            ASSERT_LT(Clock::now(), deadline) << "the proxy never started";
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const int helper = std::stoi(files::read_text_file(helper_file));
        ::kill(vxl.pid(), sig);
        // The shell convention for ending by a signal: 130 for SIGINT and 143 for SIGTERM.
        EXPECT_EQ(vxl.wait(), 128 + sig);
        EXPECT_TRUE(m.proxy_is_gone());
        // The helper is the proxy's child, not the command's, so once orphaned it may be reaped a
        // little later by another process. That is why it gets some seconds while the proxy gets
        // none.
        EXPECT_TRUE(gone_within(helper, std::chrono::seconds(5))) << "the proxy's helper outlived the command";
        EXPECT_EQ(files::read_text_file(m.dir.path() / "vxl.log"),
                  fmt::format("{}interrupted ({})\n", GENERATING, process::signal_name(sig)));
    }
}

TEST(ApiCert, RealMitmdumpCreatesTheCertificate) {
    if (!fs::exists("/usr/bin/mitmdump")) GTEST_SKIP() << "mitmdump is not installed";
    Machine m;
    auto env = m.env();
    env["PATH"] = "/usr/bin:/bin";
    env.erase("VEXLORIN_PYTHON");
    // The 40 seconds must stay below the 60 second limit that run_vxl puts on the whole process,
    // or the command's own timeout could never be reached.
    auto result = run_vxl({"api", "cert", "--startup-timeout", "40"}, m.dir.path(), env);
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_EQ(result.out, std::string(GENERATING) + ready_text(m.cert));
    EXPECT_TRUE(files::read_text_file(m.cert).starts_with("-----BEGIN CERTIFICATE-----"));
}

// The Windows procedure, run here with fake tools standing in for pip, mitmdump and certutil.
class WindowsCert : public ::testing::Test {
protected:
    // run_cert runs inside the test process, so PATH and the interpreter have to be changed here
    // and not in a child's environment. Both are saved before the first change.
    void SetUp() override {
        saved_path_ = settings::env("PATH");
        saved_python_ = settings::env("VEXLORIN_PYTHON");
        settings::set_env("PATH", m_.bin.string());
        // With -m the fake logs its arguments and exits with PIP_STATUS, or 0 if that is unset;
        // other calls fail. The status is read when the script runs, so a test can change the
        // result without rewriting the tool.
        m_.tool("python", "if [ \"$1\" = -m ]; then echo \"$@\" >> '" + log().string() + "'; exit ${PIP_STATUS:-0}; fi\nexit 1\n");
        settings::set_env("VEXLORIN_PYTHON", (m_.bin / "python").string());
    }
    void TearDown() override {
        restore("PATH", saved_path_);
        restore("VEXLORIN_PYTHON", saved_python_);
        settings::unset_env("PIP_STATUS");
    }
    // An empty optional means the variable did not exist before, which differs from an empty
    // value, so it is removed again.
    static void restore(const std::string& name, const std::optional<std::string>& value) {
        if (value) {
            settings::set_env(name, *value);
        } else {
            settings::unset_env(name);
        }
    }
    fs::path log() const { return m_.dir.path() / "calls.log"; }
    std::string calls() const { return fs::exists(log()) ? files::read_text_file(log()) : ""; }
    // The Windows route works with the .cer file, whereas Machine::cert names the .pem.
    fs::path cer() const { return m_.home / ".mitmproxy" / "mitmproxy-ca-cert.cer"; }

    // Both streams are emptied first, so a check sees the last run only. The call log is not
    // emptied and grows over the runs of one test.
    int run(const ca_trust::CertOptions& options) {
        out_.str("");
        err_.str("");
        return ca_trust::run_cert(options, {.is_windows = true, .system_name = "Windows", .home = m_.home}, out_,
                                  err_);
    }

    Machine m_;
    std::ostringstream out_;
    std::ostringstream err_;

private:
    std::optional<std::string> saved_path_;
    std::optional<std::string> saved_python_;
};

TEST_F(WindowsCert, TrustsThePresentCertificateWithCertutil) {
    m_.dir.write("home/.mitmproxy/mitmproxy-ca-cert.cer", "cert");
    m_.tool("mitmdump", "exit 0\n");
    m_.tool("certutil", "echo certutil \"$@\" >> '" + log().string() + "'\nexit ${CERTUTIL_STATUS:-0}\n");
    EXPECT_EQ(run({}), 0) << err_.str();
    EXPECT_EQ(out_.str(), fmt::format("mitmproxy CA certificate: {}\nImporting it into the current user's trusted root "
                                      "store...\nmitmproxy CA installed for the current user.\n"
                                      "Restart Chrome/Edge before recording HTTPS traffic.\n",
                                      cer().string()));
    // An exact match of the whole log also shows that pip was not called, since mitmdump is
    // present.
    EXPECT_EQ(calls(), fmt::format("certutil -user -addstore Root {}\n", cer().string()));

    // TearDown does not clear this variable, so it is unset right after the run. EXPECT_EQ, unlike
    // ASSERT_EQ, carries on after a mismatch and so reaches that line.
    settings::set_env("CERTUTIL_STATUS", "5");
    EXPECT_EQ(run({}), 1);
    settings::unset_env("CERTUTIL_STATUS");
    EXPECT_EQ(err_.str(), "certutil failed with exit code 5\n");

    fs::remove(m_.bin / "certutil");
    EXPECT_EQ(run({}), 1);
    EXPECT_EQ(err_.str(), "Windows certutil was not found; cannot trust the mitmproxy CA.\n");
}

// The certificate is present, yet the Windows route still wants mitmdump. The fake pip reports
// success without installing anything, so the second lookup fails as well and the run ends with 1.
TEST_F(WindowsCert, InstallsTheProxyPackageWhenMitmdumpIsMissing) {
    m_.dir.write("home/.mitmproxy/mitmproxy-ca-cert.cer", "cert");
    EXPECT_EQ(run({.proxy = "", .index_url = "https://mirror.example/simple"}), 1);
    EXPECT_EQ(out_.str(), "mitmdump was not found; installing the recording dependency...\n");
    EXPECT_EQ(err_.str(), "mitmproxy was installed but mitmdump was not found beside this Python interpreter.\n");
    EXPECT_EQ(calls(), "-m pip install --upgrade --prefer-binary --index-url https://mirror.example/simple "
                       "mitmproxy>=10.0\n");

    settings::set_env("PIP_STATUS", "4");
    EXPECT_EQ(run({.proxy = "http://p:3128"}), 1);
    EXPECT_EQ(err_.str(), "failed to install mitmproxy (exit code 4)\n");
    // Builds the command line without running it, to fix the order when both options are set; the
    // runs above set one each.
    EXPECT_EQ(ca_trust::installer_command("py", {.proxy = "http://p:3128", .index_url = "https://i"}),
              (std::vector<std::string>{"py", "-m", "pip", "install", "--upgrade", "--prefer-binary", "--proxy",
                                        "http://p:3128", "--index-url", "https://i", "mitmproxy>=10.0"}));
}

}  // namespace
}  // namespace vexlorin::testing
