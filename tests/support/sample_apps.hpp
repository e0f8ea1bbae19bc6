#pragma once

#include "api/recorder/db.hpp"
#include "core/json_text.hpp"
#include "core/process.hpp"
#include "support/temp_dir.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The sample apps of examples/ (each a Python http.server app.py and a drive.js that drives its
// page in headless Chromium), and recordings of them through the real proxy of
// `vxl api record start`.
namespace vexlorin::testing {

// A free TCP port on `host` (an IPv4 address), and waiting until something listens there.
int free_port(const std::string& host);
// Polls until `host`:`port` accepts a connection; false when `child` exits first or `timeout` passes.
bool wait_for_listener(const std::string& host, int port, process::Child& child,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30));

// One listening role of an app: its command-line option (given HOST:PORT) and its loopback host.
struct AppRole {
    std::string option;
    std::string host = "127.0.0.1";
};

// examples/<name>/app.py on a free port of each role's host, started under `dir` (its log:
// <dir>/<name>.log) with `env`, and stopped on destruction.
class SampleApp {
public:
    SampleApp(const std::filesystem::path& dir, const std::string& name, const std::vector<AppRole>& roles,
              const process::EnvChanges& env = {});
    SampleApp(const SampleApp&) = delete;
    SampleApp& operator=(const SampleApp&) = delete;

    // "http://<host>:<port>" of role `index` (in the order given), no trailing "/".
    const std::string& origin(std::size_t index = 0) const { return origins_.at(index); }
    // examples/<name>/
    const std::filesystem::path& example_dir() const { return example_dir_; }

private:
    std::filesystem::path example_dir_;
    std::vector<std::string> origins_;
    std::optional<process::Child> child_;
};

struct BrowserRecording {
    std::filesystem::path db_path;
    std::int64_t session_id = 0;
    std::string proxy_log;  // what `record start` and mitmdump wrote (banner, call lines, summary)
    Json driven;            // the JSON line the drive script printed
};

// Records one session named `session_name` into <dir>/recordings.db: starts `vxl api record start`
// (with `extra_args` and `env`), runs `node <drive_script> <args before the proxy> <proxy url>
// <args after>` in headless Chromium through it, stops the proxy as Ctrl-C would and finds the
// session. mitmdump keeps its files under <dir>/home. Throws std::runtime_error with the logs on failure.
struct DriveRun {
    std::filesystem::path script;
    std::vector<std::string> args_before_proxy;
    std::vector<std::string> args_after_proxy;
};
BrowserRecording record_in_browser(const DriveRun& drive, const std::filesystem::path& dir,
                                   const std::string& session_name, const std::vector<std::string>& extra_args = {},
                                   const process::EnvChanges& env = {});

// The calls of a recorded session, in recording order.
std::vector<db::ApiCallRow> recorded_calls(const BrowserRecording& recording);

// examples/jwt_rest: a bare-JSON backend (register, login, Bearer, 201 creates, ids 1, 2, 3).
class JwtRestApp : public SampleApp {
public:
    explicit JwtRestApp(const std::filesystem::path& dir) : SampleApp(dir, "jwt_rest", {{"--listen"}}) {}
    // The account the drive signs up, then logs in as (a wrong password first).
    std::string email = "reader@example.test";
    std::string password = "reader-pass-7";
};

// examples/form_login: a server-rendered login form (csrftoken cookie, hidden
// csrfmiddlewaretoken, sessionid) and a `Token` API, every route with a trailing slash.
class FormLoginApp : public SampleApp {
public:
    explicit FormLoginApp(const std::filesystem::path& dir)
        : SampleApp(dir, "form_login", {{"--listen"}},
                    {{"FORM_LOGIN_USER", "alice"}, {"FORM_LOGIN_PASSWORD", "alice-pass-3"}}) {}
    std::string username = "alice";
    std::string password = "alice-pass-3";
};

// examples/hex_ids: an OAuth2 password grant (Bearer), flows with 16-hex-character ids, files
// whose path is their id (created, renamed, deleted by the new name), runs with UUID ids.
class HexIdsApp : public SampleApp {
public:
    explicit HexIdsApp(const std::filesystem::path& dir)
        : SampleApp(dir, "hex_ids", {{"--listen"}}, {{"HEX_IDS_USER", "editor"}, {"HEX_IDS_PASSWORD", "ed!t0r%5+&pw"}}) {}
    std::string username = "editor";
    std::string password = "ed!t0r%5+&pw";  // URL-encoding changes it: "ed%21t0r%255%2B%26pw"
};

// examples/data_items: a JSON login that sets a session cookie and returns no token; answers
// {"data": ...} with no business code; /items/<collection>/<int id>, PATCH updates, DELETE 204.
class DataItemsApp : public SampleApp {
public:
    explicit DataItemsApp(const std::filesystem::path& dir)
        : SampleApp(dir, "data_items", {{"--listen"}},
                    {{"DATA_ITEMS_EMAIL", "admin@example.test"}, {"DATA_ITEMS_PASSWORD", "admin-pass-9"}}) {}
    std::string username = "admin@example.test";
    std::string password = "admin-pass-9";
};

// examples/trash_override: a form-encoded cookie login with a nonce header; categories and posts
// updated by POST, a post trashed by POST with X-HTTP-Method-Override: DELETE; a heartbeat poll
// with constant fields and `_=<epoch ms>` cache-busters.
class TrashOverrideApp : public SampleApp {
public:
    explicit TrashOverrideApp(const std::filesystem::path& dir)
        : SampleApp(dir, "trash_override", {{"--listen"}},
                    {{"TRASH_OVERRIDE_USER", "author"}, {"TRASH_OVERRIDE_PASSWORD", "author-pass-4"}}) {}
    std::string username = "author";
    std::string password = "author-pass-4";
};

// examples/nonce_blog: a sign-in form (`log` / `pwd`) that needs the test cookie its page sets,
// and a REST API that needs the session's nonce, written into the admin page's inline script.
class NonceBlogApp : public SampleApp {
public:
    explicit NonceBlogApp(const std::filesystem::path& dir)
        : SampleApp(dir, "nonce_blog", {{"--listen"}},
                    {{"NONCE_BLOG_USER", "editor"}, {"NONCE_BLOG_PASSWORD", "editor-pass-5"}}) {}
    std::string username = "editor";
    std::string password = "editor-pass-5";
};

// examples/file_sessions: a password-only login form with an `_xsrf` cookie that changing calls
// echo as X-XSRFToken; files whose path is their id (created as Untitled.txt, renamed, deleted)
// and editing sessions with UUID ids under /api/sessions, 403 without the session cookie.
class FileSessionsApp : public SampleApp {
public:
    explicit FileSessionsApp(const std::filesystem::path& dir)
        : SampleApp(dir, "file_sessions", {{"--listen"}}, {{"FILE_SESSIONS_PASSWORD", "ws-pass-8"}}) {}
    std::string password = "ws-pass-8";
};

// How the form_login page is used: the login form and the session cookie, the same with the
// browsable HTML page of /api/items/ after it (its own form token as X-CSRFToken), or /api/token/.
enum class FormLoginStyle { session, browsable, token };


// One recording of a sample app in a folder of its own, with its calls read back: a suite shares
// it, since a browser run takes seconds. Destroyed in reverse order (calls, recording, app, folder).
template <typename App>
struct RecordedApp {
    TempDir dir;
    App app{dir.path()};
    BrowserRecording recording;
    std::vector<db::ApiCallRow> calls;
};

// The jwt_rest drive: sign-up, a wrong password, the right one, the list, create / get / PATCH /
// delete of a new post.
std::unique_ptr<RecordedApp<JwtRestApp>> record_jwt_rest();
// The nonce_blog drive: the sign-in page, a wrong password, the right one, the posts page,
// create / get / PATCH / delete of a new post.
std::unique_ptr<RecordedApp<NonceBlogApp>> record_nonce_blog();
// The form_login drive in `style`: the page, a wrong password, the right one, the list,
// create / get / PATCH / delete of a new item.
std::unique_ptr<RecordedApp<FormLoginApp>> record_form_login(FormLoginStyle style);

// The drives of hex_ids, data_items and trash_override: the page, a wrong password, the right
// one, then create / read / update / delete of each resource through the page.
std::unique_ptr<RecordedApp<HexIdsApp>> record_hex_ids();
std::unique_ptr<RecordedApp<DataItemsApp>> record_data_items();
std::unique_ptr<RecordedApp<TrashOverrideApp>> record_trash_override();
// The file_sessions drive: the login page, a wrong password, the right one, then a new file
// opened in a session, renamed, closed and deleted.
std::unique_ptr<RecordedApp<FileSessionsApp>> record_file_sessions();
// The same drive of `recorded` (one of the four above) once more, into its database as
// session `session_name`, against the same running app; the new session's id.
template <typename App>
std::int64_t record_signed_in_again(const RecordedApp<App>& recorded, const std::string& session_name);

}  // namespace vexlorin::testing
