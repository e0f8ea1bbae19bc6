// `vxl api record start`: mitmdump with the recorder add-on, until it exits or is stopped.
#include "api/recorder/recorder_commands.hpp"

#include "api/common/proxy_finder.hpp"
#include "api/common/stdio.hpp"
#include "api/recorder/proxy_recorder.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/process.hpp"
#include "core/settings.hpp"

#include <fmt/format.h>

#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <ostream>

namespace vexlorin::recorder_commands {
namespace {

// Time for mitmdump to store the calls still queued at stop (large bodies under load) before it is killed.
constexpr std::chrono::milliseconds STOP_GRACE{30000};

// The add-on file inside the package directory.
std::filesystem::path addon_path() {
    return settings::python_package_parent() / "vexlorin" / "api" / "recorder" / "addon.py";
}

// mitmdump's --set takes its values as text, and its boolean options are spelled with these two
// words.
std::string bool_text(bool value) { return value ? "true" : "false"; }

// mitmdump's settings for the TLS checks towards recorded servers.
std::vector<std::string> tls_arguments(const settings::ProxyTls& tls) {
    // The two settings are independent: a bundle together with insecure adds both pairs. With
    // neither, the list stays empty and mitmdump keeps its own defaults.
    std::vector<std::string> args;
    if (tls.ca_bundle) {
        // Made absolute so that the error messages show the full path and mitmdump's argument does
        // not depend on a working directory.
        const std::filesystem::path bundle = std::filesystem::absolute(*tls.ca_bundle);
        std::error_code ec;
        // With an error code a missing path gives false instead of throwing, so a missing file and
        // a directory end in the same message.
        if (!std::filesystem::is_regular_file(bundle, ec)) {
            throw InvalidInput(fmt::format("VEXLORIN_PROXY_CA_BUNDLE: no such file: {}", bundle.string()));
        }
        std::string pem;
        try {
            pem = files::read_text_file(bundle);
        } catch (const std::exception& e) {
            throw InvalidInput(fmt::format("VEXLORIN_PROXY_CA_BUNDLE: cannot read {}: {}", bundle.string(), e.what()));
        }
        // A DER file, or one with only a private key, lacks this header line and is refused before
        // mitmdump starts.
        if (pem.find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
            throw InvalidInput(fmt::format("VEXLORIN_PROXY_CA_BUNDLE: {} holds no PEM certificate", bundle.string()));
        }
        args.insert(args.end(), {"--set", "ssl_verify_upstream_trusted_ca=" + bundle.string()});
    }
    if (tls.insecure) args.insert(args.end(), {"--set", "ssl_insecure=true"});
    return args;
}

// Whether our stdin has reached its end: the process that holds its other end is gone.
bool stdin_closed() {
    pollfd fd{.fd = STDIN_FILENO, .events = POLLIN, .revents = 0};
    // A timeout of 0 makes this a check that does not block. Nothing ready (0) and a failed poll
    // (-1) both count as still open.
    if (::poll(&fd, 1, 0) <= 0) return false;
    // A pipe whose writer has gone can report a hang-up without being readable, so the flags are
    // tested before any read.
    if ((fd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return true;
    char buffer[256];
    // Readable stdin is either data or the end, and only read tells them apart: 0 means the end.
    // Up to 256 waiting bytes are consumed and dropped, so stdin cannot carry commands here.
    return ::read(STDIN_FILENO, buffer, sizeof buffer) == 0;
}

}  // namespace

std::vector<std::string> tls_notice(const settings::ProxyTls& tls) {
    // Tested before the bundle, so when both are set the warning is what the user sees.
    if (tls.insecure) {
        return {"Warning: VEXLORIN_PROXY_SSL_INSECURE is set: the TLS certificates of recorded servers are not "
                "checked; use it only for test backends you trust"};
    }
    if (tls.ca_bundle) {
        return {fmt::format("TLS certificates of recorded servers are checked against VEXLORIN_PROXY_CA_BUNDLE={}",
                            tls.ca_bundle->string())};
    }
    return {"TLS certificates of recorded servers are checked (a private CA: VEXLORIN_PROXY_CA_BUNDLE=<pem>; "
            "no checks: VEXLORIN_PROXY_SSL_INSECURE=1)"};
}

std::vector<std::string> mitmdump_arguments(const StartOptions& options, const std::string& mitmdump,
                                            const std::filesystem::path& db_path) {
    if (options.name.empty()) throw InvalidInput("--name must not be empty");
    // The port is a 64-bit number, so 70000 arrives here as typed and is refused; in 16 bits it
    // would have wrapped to 4464. Port 0 is refused too.
    if (options.port < 1 || options.port > 65535) {
        throw InvalidInput(fmt::format("--port must be between 1 and 65535, not {}", options.port));
    }
    std::string mode = options.mode;
    if (mode == "upstream") {
        const auto upstream = settings::upstream_proxy();
        if (!upstream) {
            throw InvalidInput("--mode upstream needs the upstream proxy: set VEXLORIN_UPSTREAM_PROXY "
                               "(for example http://proxy.example:3128)");
        }
        // mitmproxy spells this mode as the word, a colon and the proxy's URL in one argument.
        mode = "upstream:" + *upstream;
    } else if (mode != "regular") {
        throw InvalidInput(fmt::format("--mode must be regular or upstream, not '{}'", options.mode));
    }
    const std::string listen_host = settings::proxy_listen_host();
    // The program comes first, then its arguments. Each --set pair is one element holding
    // "name=value", so a session name or filter with spaces stays whole.
    std::vector<std::string> argv{mitmdump,
            "--listen-host", listen_host,
            "--listen-port", std::to_string(options.port),
            "--mode", mode,
            "-s", addon_path().string(),
            // mitmdump's own per-flow lines print raw URLs; the add-on prints masked ones.
            "--set", "flow_detail=0",
            "--set", "vexlorin_db=" + db_path.string(),
            "--set", "vexlorin_session=" + options.name,
            "--set", "vexlorin_role=" + options.role,
            "--set", "vexlorin_filter=" + options.filter,
            "--set", "vexlorin_domains=" + options.domains,
            "--set", "vexlorin_exclude=" + options.exclude,
            "--set", "vexlorin_include_browser_noise=" + bool_text(options.include_browser_noise),
            "--set", "vexlorin_signon_host=" + settings::signon_host()};
    const std::vector<std::string> tls = tls_arguments(settings::proxy_tls());
    argv.insert(argv.end(), tls.begin(), tls.end());
    return argv;
}

// Everything that can be checked is checked before the child starts; after that the loop waits for
// an exit or a stop request, and mitmdump's status decides the result.
int cmd_start(const StartOptions& options, const stdio::Io& io) {
    try {
        // An unusable database fails here, before any proxy starts.
        const std::filesystem::path db_path = std::filesystem::absolute(db::resolve_db_path(options.db));
        // Closed at once: this connection only proves the database usable, and the recording is
        // written by the add-on.
        db::init_db(db_path).close();
        const auto mitmdump = proxy_finder::find_mitmdump();
        if (!mitmdump) throw Error("mitmdump not found: install mitmproxy (for example apt install mitmproxy)");
        if (std::error_code ec; !std::filesystem::is_regular_file(addon_path(), ec)) {
            throw Error(fmt::format("recorder add-on not found: {}", addon_path().string()));
        }
        // Built before the banner, so a refused option is not preceded by a line saying that
        // recording has begun.
        const auto argv = mitmdump_arguments(options, *mitmdump, db_path);
        io.err << fmt::format("Recording session '{}' into {} through the proxy on {}:{} (Ctrl-C to stop)\n",
                                 options.name, db_path.string(), settings::proxy_listen_host(), options.port);
        for (const std::string& line : tls_notice(settings::proxy_tls())) io.err << line << '\n';
        // The child inherits our output, so the banner is flushed before mitmdump can print.
        io.err << std::flush;

        // Must come before the child starts: a blocked signal stays pending, so a SIGCHLD from a
        // child that dies at once, or an early Ctrl-C, is still there for the wait below.
        process::BlockedSignals signals{SIGINT, SIGTERM, SIGHUP, SIGCHLD};
        // mitmdump ends with us, also when we are killed.
        process::Child proxy(argv, {.output = process::ChildOutput::inherit, .parent_death_signal = SIGTERM});
        bool stopped = false;
        while (proxy.running()) {
            // A closing stdin raises no signal, so that case needs a wake-up every 200 ms to look
            // at it; otherwise the wait can last until a signal comes.
            const std::optional<int> sig =
                options.stop_with_stdin ? signals.wait_for(std::chrono::milliseconds(200)) : signals.wait();
            // SIGCHLD goes back to running(), which tells whether mitmdump has ended. No signal
            // means the 200 ms ran out, which matters only if stdin has closed. SIGINT, SIGTERM,
            // SIGHUP or a closed stdin falls through to the stop.
            if (sig == SIGCHLD || (!sig && !stdin_closed())) continue;
            stopped = true;
            proxy.terminate(STOP_GRACE);
        }
        const int status = proxy.wait();
        // The add-on's summary above says which calls and why.
        if (status == proxy_recorder::LOST_CALLS_STATUS) {
            stdio::print_error(io.err, "not every call was recorded");
            return 1;
        }
        if (status == 0) return 0;
        // 128 + SIGKILL is 137, the status of a child killed by that signal. It is an error
        // although a stop was requested, since queued calls went with the process.
        if (stopped && status == 128 + SIGKILL) {
            stdio::print_error(io.err, fmt::format("mitmdump did not stop within {} s; the calls it had not stored "
                                                   "yet are lost",
                                                   std::chrono::duration_cast<std::chrono::seconds>(STOP_GRACE).count()));
            return 1;
        }
        // After a requested stop, any other status counts as success, for example 143 (128 +
        // SIGTERM).
        if (stopped) return 0;
        stdio::print_error(io.err, fmt::format("mitmdump exited with status {}", status));
        return 1;
    } catch (const Error& e) {
        stdio::print_error(io.err, e.what());
        return 1;
    }
}

}  // namespace vexlorin::recorder_commands
