#include "api/recorder/proxy_recorder.hpp"

#include "api/common/origin_sorter.hpp"
#include "core/json_text.hpp"
#include "core/text.hpp"

namespace vexlorin::proxy_recorder {

std::vector<std::string> split_list(std::string_view text) {
    std::vector<std::string> items;
    for (const auto& piece : text::split(text, ",")) {
        std::string item = text::strip(piece);
        if (!item.empty()) items.push_back(std::move(item));
    }
    return items;
}

ProxyRecorder::ProxyRecorder(ProxyRecorderOptions options)
    : options_(std::move(options)), conn_(db::init_db(options_.db_path)) {
    if (options_.role && options_.role->empty()) options_.role.reset();
}

std::optional<std::int64_t> ProxyRecorder::record(const _normalize::CapturedExchange& exchange) {
    const auto target = _normalize::capture_target(exchange.url, exchange.method, options_.filter);
    if (!target) return std::nullopt;
    db::NewApiCall row = _normalize::to_api_call(*target, exchange);
    // Calls of a role-tagged recording carry the role, as the in-process recorder tags them.
    if (!row.actor) row.actor = options_.role;
    if (!session_id_) session_id_ = db::create_session(conn_, options_.session_name, std::string{}, options_.role);
    // The proxy may be stopped at any moment: every call is committed once recorded. A failed
    // write is rolled back, so it neither leaves a row behind nor keeps the write lock from the
    // other writers of the file.
    std::int64_t call_id = 0;
    {
        db::Transaction unit(conn_);
        call_id = db::insert_api_call(conn_, *session_id_, seq_ + 1, row);
        unit.commit();
    }
    ++seq_;
    ++recorded_count_;
    try {
        update_base_url(*target, row);  // commits by itself
    } catch (...) {
        conn_.rollback();
        throw;
    }
    return call_id;
}

// Inferred again only when a call brings an origin not seen before.
void ProxyRecorder::update_base_url(const _normalize::CaptureTarget& target, const db::NewApiCall& row) {
    recorded_calls_.push_back(Json{{"scheme", row.scheme},
                                   {"host", row.host},
                                   {"path", row.path},
                                   {"method", row.method},
                                   {"status_code", row.status_code}});
    if (!seen_origins_.emplace(row.scheme, target.host).second) return;
    const std::string inferred = origin_sorter::infer_primary_base_url(recorded_calls_);
    if (inferred.empty() || inferred == base_url_) return;
    base_url_ = inferred;
    db::update_session_base_url(conn_, *session_id_, inferred);
}

}  // namespace vexlorin::proxy_recorder
