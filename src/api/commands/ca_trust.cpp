/*
 * Gets the mitmproxy CA certificate onto disk and then helps to have it trusted. On Windows it
 * installs mitmproxy through pip when mitmdump is absent and imports the certificate with
 * certutil; elsewhere it prints the commands for the user to run. The options and the platform go
 * through run_cert, which picks the branch and turns fatal stops and signals into exit statuses.
 * Both branches start the proxy only when the certificate is not there yet, and look for the file
 * again afterwards, because the wait for it also returns normally on a timeout.
 */
#include "api/commands/ca_trust.hpp"

#include "api/common/proxy_finder.hpp"
#include "core/errors.hpp"
#include "core/process.hpp"
#include "core/settings.hpp"

#include <fmt/format.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <chrono>

namespace vexlorin::ca_trust {
namespace {

// Longest single wait in _generate_cert. The certificate's appearance raises no signal, so the
// file has to be polled for.
constexpr std::chrono::milliseconds POLL_INTERVAL{250};
constexpr std::chrono::milliseconds STOP_GRACE{5000};
constexpr std::string_view CERT_PAGE = "http://mitm.it";
// The installer and certutil: on the console, stopped with the command.
const process::RunOptions FOREGROUND{.capture_output = false, .on_stop = process::OnStop::forward};

// A fatal condition: its message goes to standard error and the status is 1.
class Stop : public Error {
public:
    using Error::Error;
};

// The error_code overload makes a path that cannot be examined count as "no file" instead of
// throwing; a directory of that name does not count either.
bool is_file(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

// A free port on 127.0.0.1, as the system assigns it; the socket is closed again.
int free_loopback_port() {
    // Close-on-exec keeps this descriptor out of any program started while it is open.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw Error("cannot open a socket to choose a port");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port 0 lets the kernel pick a free port; getsockname then reads back which one it chose.
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // The result is kept rather than thrown on at once, so the socket is closed on failure too,
    // and on success mitmdump can bind the port.
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    ::close(fd);
    if (!ok) throw Error("cannot bind 127.0.0.1 to choose a port");
    // The port is held in network byte order: on a little-endian machine 8080 (0x1F90) would read
    // as 0x901F without the swap.
    return ntohs(address.sin_port);
}

// Installs at most once. The second lookup is needed because a successful pip run does not prove
// that mitmdump is where proxy_finder looks.
std::string _ensure_windows_mitmdump(const CertOptions& options, std::ostream& out) {
    if (auto found = proxy_finder::find_mitmdump()) return *found;
    // Flushed because pip writes to the console itself; buffered text would otherwise show up
    // after its output.
    out << "mitmdump was not found; installing the recording dependency...\n" << std::flush;
    const auto result = process::run(installer_command(settings::python_executable(), options), FOREGROUND);
    if (result.exit_code != 0) throw Stop(fmt::format("failed to install mitmproxy (exit code {})", result.exit_code));
    if (auto found = proxy_finder::find_mitmdump()) return *found;
    throw Stop("mitmproxy was installed but mitmdump was not found beside this Python interpreter.");
}

// mitmdump is looked up, and installed if need be, before the certificate is checked, so this
// happens even when the certificate already exists.
void _run_windows(const CertOptions& options, const Platform& platform, std::ostream& out) {
    const std::string mitmdump = _ensure_windows_mitmdump(options, out);
    const std::filesystem::path cert = ca_file(platform);
    if (!is_file(cert)) _generate_cert(mitmdump, cert, options.startup_timeout, out);
    if (!is_file(cert)) throw Stop("mitmproxy CA certificate was not created: " + cert.string());
    auto certutil = process::find_executable("certutil.exe");
    if (!certutil) certutil = process::find_executable("certutil");
    if (!certutil) throw Stop("Windows certutil was not found; cannot trust the mitmproxy CA.");
    out << "mitmproxy CA certificate: " << cert.string() << "\n";
    out << "Importing it into the current user's trusted root store...\n" << std::flush;
    // "-user" selects the current user's store instead of the machine-wide one, and "Root" is its
    // list of trusted root authorities.
    const auto result = process::run({certutil->string(), "-user", "-addstore", "Root", cert.string()}, FOREGROUND);
    if (result.exit_code != 0) throw Stop(fmt::format("certutil failed with exit code {}", result.exit_code));
    out << "mitmproxy CA installed for the current user.\n";
    out << "Restart Chrome/Edge before recording HTTPS traffic.\n" << std::flush;
}

// Changes nothing in the system trust store: it ends by printing instructions. A missing mitmdump
// is fatal only when the certificate still has to be generated.
void _run_posix(const CertOptions& options, const Platform& platform, std::ostream& out) {
    const auto mitmdump = proxy_finder::find_mitmdump();
    const std::filesystem::path cert = ca_file(platform);
    if (!is_file(cert)) {
        if (!mitmdump) {
            throw Stop("mitmdump 未安装。先装录制依赖：\n  pip install --upgrade 'vexlorin[record-baseline]'");
        }
        _generate_cert(*mitmdump, cert, options.startup_timeout, out);
    }
    if (!is_file(cert)) throw Stop("未能生成 mitmproxy CA 证书：" + cert.string());
    out << "mitmproxy CA 证书已就绪：" << cert.string() << "\n\n";
    out << "把它装入系统信任库后即可录制 HTTPS。\n";
    // Every other system name gets the Linux text, including the empty one left when uname fails.
    if (platform.system_name == "Darwin") {
        out << "macOS（需要输入密码）：\n";
        out << "  sudo security add-trusted-cert -d -r trustRoot -k /Library/Keychains/System.keychain \""
            << cert.string() << "\"\n";
    } else {
        out << "Linux（Debian/Ubuntu 示例，需 root）：\n";
        out << "  sudo cp \"" << cert.string() << "\" /usr/local/share/ca-certificates/mitmproxy-ca.crt\n";
        out << "  sudo update-ca-certificates\n";
    }
    // mitmproxy answers this address itself, so the page works only in a browser whose traffic
    // goes through the running proxy.
    out << "\n或者录制时让浏览器访问 " << CERT_PAGE << "，按页面指引安装。\n" << std::flush;
}

}  // namespace

Platform current_platform() {
    Platform platform;
#ifdef _WIN32
    platform.is_windows = true;
    platform.system_name = "Windows";
    platform.home = settings::env("USERPROFILE").value_or("");
#else
    utsname names{};
    if (::uname(&names) == 0) platform.system_name = names.sysname;
    // An empty HOME is treated like an unset one, and the password database entry of the real user
    // id is used instead.
    if (auto home = settings::env("HOME"); home && !home->empty()) {
        platform.home = *home;
    } else if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
        platform.home = entry->pw_dir;
    }
#endif
    return platform;
}

std::filesystem::path ca_file(const Platform& platform) {
    return platform.home / ".mitmproxy" / (platform.is_windows ? "mitmproxy-ca-cert.cer" : "mitmproxy-ca-cert.pem");
}

// An absent or empty option adds no flag. With only index_url set, the arguments after
// "--prefer-binary" are "--index-url", its value and the package requirement.
std::vector<std::string> installer_command(const std::string& python, const CertOptions& options) {
    std::vector<std::string> argv = {python, "-m", "pip", "install", "--upgrade", "--prefer-binary"};
    if (options.proxy && !options.proxy->empty()) argv.insert(argv.end(), {"--proxy", *options.proxy});
    if (options.index_url && !options.index_url->empty()) argv.insert(argv.end(), {"--index-url", *options.index_url});
    argv.emplace_back("mitmproxy>=10.0");
    return argv;
}

// mitmdump creates its CA files when it starts, so running it without any traffic is enough.
void _generate_cert(const std::string& mitmdump, const std::filesystem::path& cert, double timeout,
                    std::ostream& out) {
    const int port = free_loopback_port();
    out << "正在生成 mitmproxy CA 证书…\n" << std::flush;
    // Stop signals wait until the proxy is down; SIGCHLD wakes the wait when it exits early.
    const process::BlockedSignals signals{SIGINT, SIGTERM, SIGHUP, SIGCHLD};
    // Started after the signals are blocked, so the SIGCHLD of a proxy that exits at once stays
    // pending for the wait. Its own group keeps a terminal Ctrl-C from reaching it directly; this
    // function stops it instead.
    process::Child proxy({mitmdump, "--listen-host", "127.0.0.1", "--listen-port", std::to_string(port)},
                         {.own_group = true});
    // A negative timeout is clamped to 0; the loop is then skipped and the proxy is stopped
    // straight away.
    const auto deadline = std::chrono::system_clock::now() +
                          std::chrono::duration_cast<std::chrono::system_clock::duration>(
                              std::chrono::duration<double>(std::max(0.0, timeout)));
    int stop_signal = 0;
    while (std::chrono::system_clock::now() < deadline) {
        if (is_file(cert) || !proxy.running()) break;
        // Rounded up, so 0.4 ms left waits 1 ms rather than spinning on zero waits. The clamp to 0
        // covers a deadline that passes after the loop test. With 600 ms left the waits are about
        // 250, 250 and 100 ms.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::system_clock::now());
        const auto sig = signals.wait_for(std::min(POLL_INTERVAL, std::max(left, std::chrono::milliseconds(0))));
        // SIGCHLD only cuts the wait short; the next pass asks proxy.running() whether the proxy
        // is gone.
        if (sig && *sig != SIGCHLD) {
            stop_signal = *sig;
            break;
        }
    }
    if (proxy.running()) proxy.terminate(STOP_GRACE);
    // Thrown only once the proxy is down. A timeout or early exit throws nothing, so callers must
    // check for the certificate.
    if (stop_signal != 0) throw process::Interrupted(stop_signal);
}

// Only Stop and Interrupted become statuses here. A plain Error, such as the one from
// free_loopback_port, passes on to the caller.
int run_cert(const CertOptions& options, const Platform& platform, std::ostream& out, std::ostream& err) {
    // Held back for the whole command, so a stop signal between the steps is not lost either.
    const process::StopSignals held;
    try {
        if (platform.is_windows) {
            _run_windows(options, platform, out);
        } else {
            _run_posix(options, platform, out);
        }
        return 0;
    } catch (const Stop& fatal) {
        // Progress text goes out first, so the message on the other stream follows it on a shared
        // console.
        out << std::flush;
        err << fatal.what() << "\n" << std::flush;
        return 1;
    } catch (const process::Interrupted& stopped) {
        out << std::flush;
        err << fmt::format("interrupted ({})\n", process::signal_name(stopped.signal())) << std::flush;
        return stopped.exit_status();
    }
}

void add_args(std::vector<arg_parse::OptionDef>& parser) {
    using arg_parse::ValueKind;
    parser.push_back({"--proxy", "", "PROXY", ValueKind::text, "HTTP 代理（仅 Windows，缺录制依赖时 pip 安装 mitmproxy 用）"});
    parser.push_back({"--index-url", "", "INDEX_URL", ValueKind::text, "自定义 PyPI 索引（仅 Windows，同上）"});
    parser.push_back({"--startup-timeout", "", "STARTUP_TIMEOUT", ValueKind::integer,
                      "等待 mitmproxy 生成证书的秒数（默认 15）"});
}

int run(const arg_parse::Parsed& args, const stdio::Io& io) {
    // The 15 second default is applied here, not in the option's declaration; keep it in step with
    // the help text and CertOptions.
    const CertOptions options{.proxy = args.text("--proxy"),
                              .index_url = args.text("--index-url"),
                              .startup_timeout = static_cast<double>(args.integer("--startup-timeout").value_or(15))};
    return run_cert(options, current_platform(), io.out, io.err);
}

}  // namespace vexlorin::ca_trust
