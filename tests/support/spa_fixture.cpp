/*
 * Starts the sample admin app with fixed role flags and loopback addresses, and turns one browser
 * run against it into a SpaRecording, whose database path and session id are enough to read the
 * calls back.
 */
#include "support/spa_fixture.hpp"

#include "api/recorder/db.hpp"

namespace vexlorin::testing {
namespace {

std::vector<AppRole> spa_roles(Tracker tracker) {
    // Order matters: the header's accessors pick origin(0) to origin(3) by position, so the
    // optional tracker has to stay last.
    std::vector<AppRole> roles{{"--front", "127.0.0.1"}, {"--api", "127.0.0.2"}, {"--beacon", "127.0.0.3"}};
    if (tracker == Tracker::on) roles.push_back({"--tracker", "127.0.0.4"});
    return roles;
}

}  // namespace

// The two account values must equal `username_` and `password_` in the header, because
// record_spa_admin hands those members to the browser script as its login.
SpaAdminApp::SpaAdminApp(const std::filesystem::path& dir, Tracker tracker)
    : SampleApp(dir, "spa_admin", spa_roles(tracker),
                {{"SPA_ADMIN_USER", "admin"}, {"SPA_ADMIN_PASSWORD", "admin123"}}),
      has_tracker_(tracker == Tracker::on) {}

SpaRecording record_spa_admin(const SpaAdminApp& app, const std::filesystem::path& dir, const std::string& session_name,
                              const std::vector<std::string>& extra_args, const process::EnvChanges& env) {
    const BrowserRecording recorded = record_in_browser(
        {.script = app.example_dir() / "drive.js", .args_before_proxy = {app.front_origin() + "/"},
         .args_after_proxy = {app.username(), app.password()}},
        dir, session_name, extra_args, env);
    return {.db_path = recorded.db_path,
            .session_id = recorded.session_id,
            .proxy_log = recorded.proxy_log,
            .created_id = recorded.driven.at("createdId").get<std::int64_t>()};
}

std::vector<db::ApiCallRow> RecordedSpaAdmin::read_recorded_calls(const SpaRecording& recording) {
    return recorded_calls({.db_path = recording.db_path, .session_id = recording.session_id});
}

}  // namespace vexlorin::testing
