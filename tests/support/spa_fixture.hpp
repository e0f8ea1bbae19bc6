#pragma once

#include "api/recorder/db.hpp"
#include "core/process.hpp"
#include "support/temp_dir.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The admin single-page app of examples/spa_admin/ (front end, API and analytics beacon on three
// loopback hosts), and one recording of it: headless Chromium driving the page through the real
// proxy of `vxl api record start`.
namespace vexlorin::testing {

// The app on free ports of 127.0.0.1 (front end), 127.0.0.2 (API) and 127.0.0.3 (beacon),
// started under `dir` (its log: <dir>/spa-admin.log) and stopped on destruction.
class SpaAdminApp {
public:
    explicit SpaAdminApp(const std::filesystem::path& dir);
    SpaAdminApp(const SpaAdminApp&) = delete;
    SpaAdminApp& operator=(const SpaAdminApp&) = delete;

    // "http://127.0.0.1:<port>" and the like, no trailing "/".
    const std::string& front_origin() const { return front_origin_; }
    const std::string& api_origin() const { return api_origin_; }
    const std::string& beacon_origin() const { return beacon_origin_; }
    // The account the app accepts, and the tenant every API call names.
    const std::string& username() const { return username_; }
    const std::string& password() const { return password_; }
    static constexpr const char* tenant_id = "1";

private:
    std::string front_origin_, api_origin_, beacon_origin_;
    std::string username_ = "admin";
    std::string password_ = "admin123";
    std::optional<process::Child> child_;
};

struct SpaRecording {
    std::filesystem::path db_path;
    std::int64_t session_id = 0;
    std::string proxy_log;        // what `record start` and mitmdump wrote (banner, call lines, summary)
    std::int64_t created_id = 0;  // the id the create call answered
};

// Records one session named `session_name` into <dir>/recordings.db: starts `vxl api record start`
// (with `extra_args` and `env`), runs examples/spa_admin/drive.js in headless Chromium through it
// (a wrong password, then the right one; the list, one listed user, create / get / update / delete
// of a new user; three beacons), stops the proxy as Ctrl-C would and finds the session.
// mitmdump keeps its files under <dir>/home. Throws std::runtime_error with the logs on failure.
SpaRecording record_spa_admin(const SpaAdminApp& app, const std::filesystem::path& dir,
                              const std::string& session_name = "spa-admin",
                              const std::vector<std::string>& extra_args = {},
                              const process::EnvChanges& env = {});

// One recording in a folder of its own, with its calls read back: a suite shares it, since a
// browser run takes seconds. Destroyed in reverse order (calls, recording, app, folder).
struct RecordedSpaAdmin {
    TempDir dir;
    SpaAdminApp app{dir.path()};
    SpaRecording recording = record_spa_admin(app, dir.path() / "rec");
    std::vector<db::ApiCallRow> calls = read_recorded_calls(recording);

private:
    static std::vector<db::ApiCallRow> read_recorded_calls(const SpaRecording& recording);
};

// A free TCP port on `host` (an IPv4 address), and waiting until something listens there.
int free_port(const std::string& host);
// Polls until `host`:`port` accepts a connection; false when `child` exits first or `timeout` passes.
bool wait_for_listener(const std::string& host, int port, process::Child& child,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace vexlorin::testing
