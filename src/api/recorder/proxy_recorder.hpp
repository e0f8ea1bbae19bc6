#pragma once

#include "api/recorder/_normalize.hpp"
#include "api/recorder/db.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The writer behind the proxy's recorder add-on: one baseline session, one committed
// api_calls row per recorded exchange, rows formed by the shared normalisation.
namespace vexlorin::proxy_recorder {

// Settings of one proxy run.
struct ProxyRecorderOptions {
    std::filesystem::path db_path{db::DEFAULT_DB_PATH};
    std::string session_name{};
    std::optional<std::string> role{};  // empty text counts as none
    _normalize::CaptureFilter filter{};
};

// A comma-separated option value as its items, blanks around each removed, empty items dropped.
std::vector<std::string> split_list(std::string_view text);

class ProxyRecorder {
public:
    // Opens the database (init_db); its errors reach the caller. The session is created with
    // the first recorded exchange, so a proxy that never starts leaves no empty session.
    explicit ProxyRecorder(ProxyRecorderOptions options);

    // Stores `exchange` and commits it; returns the call id, nullopt when the filter skips it.
    // Throws InvalidInput for a URL with an invalid port and DbError when the insert fails;
    // either way nothing of the call is stored, its sequence number is not used and no write
    // transaction stays open.
    std::optional<std::int64_t> record(const _normalize::CapturedExchange& exchange);

    std::optional<std::int64_t> session_id() const { return session_id_; }
    std::int64_t recorded_count() const { return recorded_count_; }
    // The business base URL inferred from the recorded calls so far.
    const std::string& base_url() const { return base_url_; }
    const ProxyRecorderOptions& options() const { return options_; }

private:
    void update_base_url(const _normalize::CaptureTarget& target, const db::NewApiCall& row);

    ProxyRecorderOptions options_;
    db::Connection conn_;
    std::optional<std::int64_t> session_id_;
    std::int64_t seq_ = 0;
    std::int64_t recorded_count_ = 0;
    Json recorded_calls_ = Json::array();  // the call entries base-URL inference reads
    std::set<std::pair<std::string, std::string>> seen_origins_;
    std::string base_url_;
};

}  // namespace vexlorin::proxy_recorder
