/*
 * Starts the example apps, records browser sessions of them through the vxl proxy, and reads the
 * recorded calls back from the database. A recording goes through fixed stages: the app listens,
 * the proxy listens, the drive script runs, the proxy stops, and only then is the database read.
 * Startup is detected by polling the chosen port while watching that the child is still alive.
 * Failures become exceptions that carry the process logs, because the temporary folders holding
 * them may be gone by the time anyone looks.
 */
#include "support/sample_apps.hpp"

#include "api/recorder/db.hpp"
#include "core/files.hpp"
#include "support/browser.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <stdexcept>
#include <thread>

namespace vexlorin::testing {
namespace {

namespace fs = std::filesystem;

// inet_pton takes numeric addresses only, so a name such as "localhost" throws here instead of
// being resolved.
sockaddr_in ipv4_address(const std::string& host, int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) throw std::runtime_error("not an IPv4 address: " + host);
    return addr;
}

// A missing log gives an empty string, so building an error message does not fail when the process
// never created its log.
std::string read_log(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec) ? files::read_text_file(path) : std::string();
}

}  // namespace

// A port nothing listens on now, picked at random below the kernel's ephemeral range
// (32768-60999), where the outgoing connections of other tests never take it between this pick
// and the server's own bind.
int free_port(const std::string& host) {
    // Each thread seeds its own generator, so tests running in parallel are unlikely to try the
    // same ports in the same order.
    thread_local std::mt19937 pick(std::random_device{}());
    std::uniform_int_distribution<int> ports(20000, 32000);
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int port = ports(pick);
        sockaddr_in addr = ipv4_address(host, port);
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) break;
        // A trial bind is the test for being free. The socket is closed again before returning, so
        // the port is only found, not reserved, and the server should bind it soon.
        const bool is_free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        if (is_free) return port;
    }
    throw std::runtime_error("no free port on " + host);
}

// The child is checked before each attempt, so a server that dies at startup is reported at once
// instead of after the full timeout. A successful probe is closed without sending anything, so the
// server sees one empty connection.
bool wait_for_listener(const std::string& host, int port, process::Child& child, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const sockaddr_in addr = ipv4_address(host, port);
    while (std::chrono::steady_clock::now() < deadline) {
        if (!child.running()) return false;
        // Each attempt needs a new socket, because the state of a socket after a failed connect is
        // not portable to reuse.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const bool connected = fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
        if (fd >= 0) ::close(fd);
        if (connected) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

SampleApp::SampleApp(const fs::path& dir, const std::string& name, const std::vector<AppRole>& roles,
                     const process::EnvChanges& env)
    : example_dir_(fs::path(VEXLORIN_SOURCE_DIR) / "examples" / name) {
    std::vector<std::string> argv{VEXLORIN_TEST_PYTHON, (example_dir_ / "app.py").string()};
    std::vector<int> ports;
    for (const AppRole& role : roles) {
        ports.push_back(free_port(role.host));
        const std::string address = role.host + ":" + std::to_string(ports.back());
        origins_.push_back("http://" + address);
        argv.insert(argv.end(), {role.option, address});
    }
    const fs::path log = dir / (name + ".log");
    child_.emplace(argv, process::ChildOptions{.env = env, .output_path = log});
    // ports and roles share the same index. If this throws, child_ is already constructed and is
    // destroyed with the other members, although the destructor of SampleApp itself does not run.
    for (std::size_t i = 0; i < ports.size(); ++i) {
        if (!wait_for_listener(roles[i].host, ports[i], *child_)) {
            throw std::runtime_error("examples/" + name + " did not start:\n" + read_log(log));
        }
    }
}

// The session is looked up by name after the run, so session_name should be unique within the
// database in dir. Calling again with the same dir uses the same recordings.db and home folder,
// but a newly picked proxy port.
BrowserRecording record_in_browser(const DriveRun& drive, const fs::path& dir, const std::string& session_name,
                                   const std::vector<std::string>& extra_args, const process::EnvChanges& env) {
    BrowserRecording recording;
    recording.db_path = dir / "recordings.db";
    const fs::path log = dir / "record-start.log";
    fs::create_directories(dir / "home");
    const int port = free_port("127.0.0.1");
    std::vector<std::string> argv{vxl_binary(), "api", "record", "start", "--name", session_name,
                                  "--db", recording.db_path.string(), "--port", std::to_string(port)};
    argv.insert(argv.end(), extra_args.begin(), extra_args.end());
    process::EnvChanges proxy_env{{"HOME", (dir / "home").string()}, {"VEXLORIN_PROXY_LISTEN_HOST", std::nullopt}};
    // The caller's entries are applied last, so they replace the defaults above, HOME included.
    for (const auto& [name, value] : env) proxy_env[name] = value;
    process::Child proxy(argv, {.env = proxy_env, .output_path = log});
    if (!wait_for_listener("127.0.0.1", port, proxy)) {
        throw std::runtime_error("vxl api record start did not listen:\n" + read_log(log));
    }
    // The proxy URL sits between the two argument groups because its port is known only now. For
    // jwt_rest the script receives the app URL, the proxy URL, the email and the password, in that
    // order.
    std::vector<std::string> args = drive.args_before_proxy;
    args.push_back("http://127.0.0.1:" + std::to_string(port));
    args.insert(args.end(), drive.args_after_proxy.begin(), drive.args_after_proxy.end());
    const CommandResult driven = run_node_script(drive.script, args);
    // The proxy is stopped before the drive's result is examined, so the log read next also covers
    // its shutdown and can go into either error message.
    const int status = proxy.terminate(std::chrono::seconds(20));
    recording.proxy_log = read_log(log);
    // A failed drive is reported ahead of a bad proxy status, and its message includes both
    // outputs.
    if (driven.exit_code != 0) {
        throw std::runtime_error(drive.script.string() + " failed (" + std::to_string(driven.exit_code) + "):\n" +
                                 driven.err + "\nproxy:\n" + recording.proxy_log);
    }
    if (status != 0) {
        throw std::runtime_error("vxl api record start ended with status " + std::to_string(status) + ":\n" +
                                 recording.proxy_log);
    }
    recording.driven = json_text::loads(driven.out);

    auto conn = db::get_existing_connection(recording.db_path);
    // The loop does not stop at the first match, so if names repeat, the last one in roster order
    // is used. Zero is kept as the mark for "not found".
    for (const db::SessionRow& session : db::recording_roster(conn)) {
        if (session.name == session_name) recording.session_id = session.id;
    }
    if (recording.session_id == 0) {
        throw std::runtime_error("no session '" + session_name + "' was recorded:\n" + recording.proxy_log);
    }
    return recording;
}

std::vector<db::ApiCallRow> recorded_calls(const BrowserRecording& recording) {
    auto conn = db::get_existing_connection(recording.db_path);
    return db::get_api_calls(conn, recording.session_id);
}

// Creating the RecordedApp already starts the app, since its member initializers make the folder
// and then launch the server in it. The recording goes into the "rec" subfolder, apart from the
// app's own log.
std::unique_ptr<RecordedApp<JwtRestApp>> record_jwt_rest() {
    auto recorded = std::make_unique<RecordedApp<JwtRestApp>>();
    const JwtRestApp& app = recorded->app;
    recorded->recording = record_in_browser(
        {.script = app.example_dir() / "drive.js", .args_before_proxy = {app.origin() + "/"},
         .args_after_proxy = {app.email, app.password}},
        recorded->dir.path() / "rec", "jwt-rest");
    recorded->calls = recorded_calls(recorded->recording);
    return recorded;
}

std::unique_ptr<RecordedApp<FormLoginApp>> record_form_login(FormLoginStyle style) {
    auto recorded = std::make_unique<RecordedApp<FormLoginApp>>();
    const FormLoginApp& app = recorded->app;
    // The style name serves twice: as the drive's first argument and as the session's suffix, so
    // browsable is recorded as "form-login-browsable".
    const std::string style_name = style == FormLoginStyle::session     ? "session"
                                   : style == FormLoginStyle::browsable ? "browsable"
                                                                        : "token";
    recorded->recording = record_in_browser(
        {.script = app.example_dir() / "drive.js", .args_before_proxy = {style_name, app.origin() + "/"},
         .args_after_proxy = {app.username, app.password}},
        recorded->dir.path() / "rec", "form-login-" + style_name);
    recorded->calls = recorded_calls(recorded->recording);
    return recorded;
}

namespace {

// A drive that takes <app-url> <proxy-url> <username> <password>.
template <typename App>
DriveRun signed_in_drive(const App& app) {
    return {.script = app.example_dir() / "drive.js", .args_before_proxy = {app.origin() + "/"},
            .args_after_proxy = {app.username, app.password}};
}

// The file_sessions drive takes <app-url> <proxy-url> <password>: its login asks for no user name.
DriveRun signed_in_drive(const FileSessionsApp& app) {
    // For this app the non-template overload is preferred over the template, which would not
    // compile because FileSessionsApp has no username member.
    return {.script = app.example_dir() / "drive.js", .args_before_proxy = {app.origin() + "/"},
            .args_after_proxy = {app.password}};
}

// App needs a constructor taking the folder and a signed_in_drive overload that accepts it; the
// remaining steps are the same for each app.
template <typename App>
std::unique_ptr<RecordedApp<App>> record_signed_in(const std::string& session_name) {
    auto recorded = std::make_unique<RecordedApp<App>>();
    recorded->recording = record_in_browser(signed_in_drive(recorded->app), recorded->dir.path() / "rec", session_name);
    recorded->calls = recorded_calls(recorded->recording);
    return recorded;
}

}  // namespace

// Reusing the "rec" folder puts the new session beside the first one, which lets the two be
// compared. Pass a name not yet used there. The calls held in recorded are not reloaded and still
// describe the first session.
template <typename App>
std::int64_t record_signed_in_again(const RecordedApp<App>& recorded, const std::string& session_name) {
    return record_in_browser(signed_in_drive(recorded.app), recorded.dir.path() / "rec", session_name).session_id;
}
// The template's body is visible only in this source file, so each app type that tests call it
// with needs an explicit instantiation here, or linking fails.
template std::int64_t record_signed_in_again(const RecordedApp<HexIdsApp>&, const std::string&);
template std::int64_t record_signed_in_again(const RecordedApp<DataItemsApp>&, const std::string&);
template std::int64_t record_signed_in_again(const RecordedApp<TrashOverrideApp>&, const std::string&);
template std::int64_t record_signed_in_again(const RecordedApp<FileSessionsApp>&, const std::string&);

std::unique_ptr<RecordedApp<HexIdsApp>> record_hex_ids() { return record_signed_in<HexIdsApp>("hex-ids"); }
std::unique_ptr<RecordedApp<DataItemsApp>> record_data_items() { return record_signed_in<DataItemsApp>("data-items"); }
std::unique_ptr<RecordedApp<NonceBlogApp>> record_nonce_blog() { return record_signed_in<NonceBlogApp>("nonce-blog"); }
std::unique_ptr<RecordedApp<FileSessionsApp>> record_file_sessions() {
    return record_signed_in<FileSessionsApp>("file-sessions");
}
std::unique_ptr<RecordedApp<TrashOverrideApp>> record_trash_override() {
    return record_signed_in<TrashOverrideApp>("trash-override");
}

}  // namespace vexlorin::testing
