#pragma once

#include "api/recorder/db.hpp"
#include "core/process.hpp"
#include "support/sample_apps.hpp"
#include "support/temp_dir.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// The admin single-page app of examples/spa_admin/ (front end, API and analytics beacon on three
// loopback hosts, and optionally a third-party tracker on a fourth), and one recording of it:
// headless Chromium driving the page through the real proxy of `vxl api record start`.
namespace vexlorin::testing {

// Whether the app also runs its tracker host (feature settings and six JSON event reports).
enum class Tracker { none, on };

// The app on free ports of 127.0.0.1 (front end), 127.0.0.2 (API), 127.0.0.3 (beacon) and, with a
// tracker, 127.0.0.4, started under `dir` (its log: <dir>/spa_admin.log) and stopped on destruction.
class SpaAdminApp : public SampleApp {
public:
    explicit SpaAdminApp(const std::filesystem::path& dir, Tracker tracker = Tracker::none);

    // "http://127.0.0.1:<port>" and the like, no trailing "/"; the tracker's is empty without one.
    const std::string& front_origin() const { return origin(0); }
    const std::string& api_origin() const { return origin(1); }
    const std::string& beacon_origin() const { return origin(2); }
    std::string tracker_origin() const { return has_tracker_ ? origin(3) : std::string(); }
    // The account the app accepts, and the tenant every API call names.
    const std::string& username() const { return username_; }
    const std::string& password() const { return password_; }
    static constexpr const char* tenant_id = "1";

private:
    bool has_tracker_;
    std::string username_ = "admin";
    std::string password_ = "admin123";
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
// of a new user; three beacons, and six tracker reports when the app has a tracker), stops the
// proxy as Ctrl-C would and finds the session. Throws std::runtime_error with the logs on failure.
SpaRecording record_spa_admin(const SpaAdminApp& app, const std::filesystem::path& dir,
                              const std::string& session_name = "spa-admin",
                              const std::vector<std::string>& extra_args = {},
                              const process::EnvChanges& env = {});

// One recording in a folder of its own, with its calls read back: a suite shares it, since a
// browser run takes seconds. Destroyed in reverse order (calls, recording, app, folder).
struct RecordedSpaAdmin {
    explicit RecordedSpaAdmin(Tracker tracker = Tracker::none) : app(dir.path(), tracker) {}

    TempDir dir;
    SpaAdminApp app;
    SpaRecording recording = record_spa_admin(app, dir.path() / "rec");
    std::vector<db::ApiCallRow> calls = read_recorded_calls(recording);

private:
    static std::vector<db::ApiCallRow> read_recorded_calls(const SpaRecording& recording);
};

}  // namespace vexlorin::testing
