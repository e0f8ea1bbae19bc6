#pragma once

#include "api/common/stdio.hpp"
#include "api/recorder/db.hpp"
#include "core/settings.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The recorder commands behind `vxl api record ...`: one options record per command, its fields
// exactly as the command line gives them (lists not split, case kept). `db` is never empty.
// Each returns its exit status; output goes to `io.out`, errors to `io.err`.
namespace vexlorin::recorder_commands {

struct StartOptions {
    std::string db{db::DEFAULT_DB_PATH};
    std::string name;
    std::string filter;                 // comma-separated path prefixes
    std::string domains;                // comma-separated host names or URLs
    std::int64_t port = 8888;
    std::string role;
    bool include_browser_noise = false;
    std::string exclude;                // comma-separated path prefixes
    std::string mode = "regular";       // "regular" or "upstream"
    bool stop_with_stdin = false;       // also stops once stdin is closed (the MCP server's pipe)
};

struct SessionsOptions {
    std::string db{db::DEFAULT_DB_PATH};
};

struct CallsOptions {
    std::string db{db::DEFAULT_DB_PATH};
    std::int64_t session_id = 0;
    std::string path;
    std::string method;
    std::string status;                 // exact number or a 2xx/4xx/5xx bucket
    std::string contains;
    std::string actor;
    bool json = false;
};

struct PruneOptions {
    std::string db{db::DEFAULT_DB_PATH};
    std::int64_t keep = 3;
    bool dry_run = false;
};

struct ShowOptions {
    std::string db{db::DEFAULT_DB_PATH};
    std::optional<std::int64_t> call_id;
    std::string session = "latest";     // id, name or "latest" (newest run session)
    std::string test;                   // fnmatch pattern over test ids
    bool json = false;
};

struct SearchOptions {
    std::string db{db::DEFAULT_DB_PATH};
    std::optional<std::int64_t> session_id;  // none: all sessions
    std::string path;
    std::string method;
    std::string status;
    std::string contains;
    std::string actor;
    std::string since;                  // YYYY-MM-DD or a full ISO time
    std::int64_t limit = 50;
    bool json = false;
};

// Runs mitmdump with the recorder add-on, recording one baseline session.
int cmd_start(const StartOptions& options, const stdio::Io& io);
// Lists the sessions of the database.
int cmd_sessions(const SessionsOptions& options, const stdio::Io& io);
// Lists a session's calls that meet the filters, as text or JSON.
int cmd_calls(const CallsOptions& options, const stdio::Io& io);
// Keeps the newest `keep` run sessions and deletes the others (only lists them with `dry_run`).
int cmd_prune(const PruneOptions& options, const stdio::Io& io);
// Shows one call in full, or a session's calls narrowed by a test-id pattern.
int cmd_show(const ShowOptions& options, const stdio::Io& io);
// Searches the calls of one session or of all sessions.
int cmd_search(const SearchOptions& options, const stdio::Io& io);

// The mitmdump command line of `options`: listening on settings::proxy_listen_host() (127.0.0.1
// unless set), the recorder add-on writing to `db_path`. Throws InvalidInput for an empty name,
// a port outside 1..65535, an unknown mode, or upstream mode without an upstream proxy.
// TLS checks towards the recorded servers follow settings::proxy_tls(): a CA bundle is passed as
// mitmdump's trusted CA, insecure turns the checks off. Throws InvalidInput for a bundle that is
// no readable file or holds no PEM certificate.
std::vector<std::string> mitmdump_arguments(const StartOptions& options, const std::string& mitmdump,
                                            const std::filesystem::path& db_path);
// The start banner's lines about those TLS checks; with the checks off the first is a warning.
std::vector<std::string> tls_notice(const settings::ProxyTls& tls);

}  // namespace vexlorin::recorder_commands
