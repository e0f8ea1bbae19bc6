#include "api/analyzer/blueprints/session_facts.hpp"

#include "api/analyzer/blueprints/_blueprint_parts.hpp"
#include "api/analyzer/contract/envelope_guess.hpp"
#include "api/common/request_semantics.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/json_text.hpp"
#include "core/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>

namespace vexlorin::session_facts {
namespace {

// Actors remembered per endpoint: two already make its actor ambiguous.
constexpr std::size_t ACTORS_KEPT = 2;

std::string endpoint_key(std::string_view method, std::string_view path) {
    // Length-prefixed, so that no other (method, path) pair spells the same key.
    return fmt::format("{}:{}{}", method.size(), method, path);
}

std::filesystem::path absolute_db(const std::filesystem::path& db_path) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::weakly_canonical(db_path, ec);
    if (ec) absolute = std::filesystem::absolute(db_path, ec);
    return ec ? db_path : absolute;
}

// What the cache must match: the database, the session as stored and how far it is recorded.
Json key_of(const std::filesystem::path& db_path, std::int64_t session_id, const std::optional<db::SessionRow>& session,
            std::span<const db::ApiCallRow> calls) {
    std::int64_t last_call_id = 0;
    for (const db::ApiCallRow& call : calls) last_call_id = std::max(last_call_id, call.id);
    Json key = Json::object();
    key["db"] = absolute_db(db_path).string();
    key["session_id"] = session_id;
    key["name"] = session ? Json(session->name) : Json(nullptr);
    key["created_at"] = session ? Json(session->created_at) : Json(nullptr);
    key["base_url"] = session ? json_text::or_null(session->base_url) : Json(nullptr);
    key["call_count"] = calls.size();
    key["last_call_id"] = last_call_id;
    return key;
}

// The key the stored facts would have now: the same without reading the calls.
Json current_key(db::Connection& conn, const std::filesystem::path& db_path, std::int64_t session_id,
                 const std::optional<db::SessionRow>& session) {
    Json key = key_of(db_path, session_id, session, {});
    const db::CallStamp stamp = db::get_call_stamp(conn, session_id);
    key["call_count"] = stamp.call_count;
    key["last_call_id"] = stamp.last_call_id;
    return key;
}

Json outline_json(const db::ApiCallRow& call) {
    return Json::array({call.id, call.seq, call.method, call.path, call.status_code, json_text::or_null(call.actor)});
}

std::optional<db::ApiCallRow> outline_of(const Json& item, std::int64_t session_id) {
    if (!item.is_array() || item.size() != 6 || !item[0].is_number_integer() || !item[1].is_number_integer() ||
        !item[2].is_string() || !item[3].is_string() || !item[4].is_number_integer() ||
        !(item[5].is_string() || item[5].is_null())) {
        return std::nullopt;
    }
    db::ApiCallRow call;
    call.id = item[0].get<std::int64_t>();
    call.session_id = session_id;
    call.seq = item[1].get<std::int64_t>();
    call.method = item[2].get<std::string>();
    call.path = item[3].get<std::string>();
    call.status_code = item[4].get<std::int64_t>();
    if (item[5].is_string()) call.actor = item[5].get<std::string>();
    return call;
}

db::ApiCallRow outline_copy(const db::ApiCallRow& call) {
    return {.id = call.id, .session_id = call.session_id, .seq = call.seq, .method = call.method, .path = call.path,
            .status_code = call.status_code, .actor = call.actor};
}

// Gives each of `calls` (with their request headers) the method it asks for.
void apply_effective_methods(db::Connection& conn, std::vector<db::ApiCallRow>& calls) {
    for (db::ApiCallRow& call : calls) {
        // Only a form POST's body can name another method: only then is the call read whole.
        std::optional<db::ApiCallRow> whole;
        if (text::upper(call.method) == "POST" && call.request_content_type &&
            request_semantics::is_form_content_type(*call.request_content_type)) {
            whole = db::get_api_call(conn, call.id);
        }
        call.method = request_semantics::effective_method(call.method, call.request_headers,
                                                          whole ? whole->request_body : Json(nullptr));
    }
}

// The facts stored in `file` when they were made under `key`; nullopt for anything else.
std::optional<SessionFacts> read_cached(const std::filesystem::path& file, const Json& key) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
    std::optional<Json> doc;
    try {
        doc = json_text::try_loads(files::read_bytes(file));
    } catch (const Error&) {
        return std::nullopt;
    }
    if (!doc || !doc->is_object()) return std::nullopt;
    if (json_text::get(*doc, "schema") != SCHEMA || json_text::get(*doc, "key") != key) return std::nullopt;
    const Json& calls = json_text::get(*doc, "calls");
    const Json& upgrades = json_text::get(*doc, "upgrades");
    if (!calls.is_array() || !upgrades.is_array()) return std::nullopt;
    SessionFacts facts;
    facts.call_count = key["call_count"].get<std::int64_t>();
    if (doc->contains("contract")) facts.contract = (*doc)["contract"];
    facts.key = key;
    facts.is_cached = true;
    facts.calls.reserve(calls.size());
    const std::int64_t session_id = key["session_id"].get<std::int64_t>();
    for (const Json& item : calls) {
        std::optional<db::ApiCallRow> call = outline_of(item, session_id);
        if (!call) return std::nullopt;
        facts.calls.push_back(std::move(*call));
    }
    for (const Json& item : upgrades) {
        std::optional<db::ApiCallRow> call = outline_of(item, session_id);
        if (!call) return std::nullopt;
        facts.upgrades.push_back(std::move(*call));
    }
    return facts;
}

}  // namespace

SessionFacts build_facts(std::span<const db::ApiCallRow> calls, std::optional<Json> contract) {
    SessionFacts facts;
    facts.call_count = static_cast<std::int64_t>(calls.size());
    facts.contract = std::move(contract);
    struct Endpoint {
        std::optional<std::int64_t> lowest_stateful_seq;
        std::vector<std::string> actors;
    };
    std::unordered_map<std::string, Endpoint> endpoints;
    std::unordered_map<std::string, bool> upgrade_endpoints;
    for (const db::ApiCallRow& call : calls) {
        if (is_upgrade(call)) {
            if (upgrade_endpoints.try_emplace(endpoint_key(call.method, call.path), true).second) {
                facts.upgrades.push_back(outline_copy(call));
            }
            continue;
        }
        auto [it, is_first] = endpoints.try_emplace(endpoint_key(call.method, call.path));
        Endpoint& endpoint = it->second;
        bool is_kept = is_first || text::upper(call.method) == "DELETE";
        if (_blueprint_parts::_is_stateful_candidate(call) &&
            (!endpoint.lowest_stateful_seq || call.seq < *endpoint.lowest_stateful_seq)) {
            endpoint.lowest_stateful_seq = call.seq;
            is_kept = true;
        }
        if (call.actor && !call.actor->empty() && endpoint.actors.size() < ACTORS_KEPT &&
            std::find(endpoint.actors.begin(), endpoint.actors.end(), *call.actor) == endpoint.actors.end()) {
            endpoint.actors.push_back(*call.actor);
            is_kept = true;
        }
        if (!is_kept) continue;
        facts.calls.push_back(outline_copy(call));
    }
    return facts;
}

std::string effective_method(const db::ApiCallRow& call) {
    const bool is_form_post = text::upper(call.method) == "POST" && call.request_content_type &&
                              request_semantics::is_form_content_type(*call.request_content_type);
    return request_semantics::effective_method(call.method, call.request_headers,
                                               is_form_post ? call.request_body : Json(nullptr));
}

bool is_upgrade(const db::ApiCallRow& call) {
    return request_semantics::is_websocket_upgrade(call.status_code, call.request_headers);
}

std::filesystem::path cache_file(const std::filesystem::path& dir, const std::filesystem::path& db_path,
                                 std::int64_t session_id) {
    // FNV-1a of the database's path: one file per database and session.
    std::uint64_t hash = 1469598103934665603ULL;
    for (const char c : absolute_db(db_path).string()) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    }
    return dir / fmt::format("session-{}-{:016x}.json", session_id, hash);
}

SessionFacts load_facts(db::Connection& conn, const std::filesystem::path& db_path, std::int64_t session_id,
                        bool with_contract, const std::filesystem::path& cache_dir) {
    const std::optional<db::SessionRow> session = db::get_session(conn, session_id);
    if (!cache_dir.empty()) {
        std::optional<SessionFacts> cached = read_cached(cache_file(cache_dir, db_path, session_id),
                                                         current_key(conn, db_path, session_id, session));
        if (cached && (cached->contract || !with_contract)) return std::move(*cached);
    }
    std::vector<db::ApiCallRow> calls =
        db::get_api_calls(conn, session_id, with_contract ? db::CallFields::response_side : db::CallFields::outline);
    // The contract is judged from the calls as recorded.
    std::optional<Json> contract;
    if (with_contract) contract = envelope_guess::infer_session_contract(session, calls).value_or(Json(nullptr));
    // Headers read apart from the outlines: a session that changed in between keeps its methods.
    if (with_contract || db::read_request_headers(conn, session_id, calls)) apply_effective_methods(conn, calls);
    SessionFacts facts = build_facts(calls, std::move(contract));
    facts.key = key_of(db_path, session_id, session, calls);
    return facts;
}

void save_facts(const SessionFacts& facts, const CacheOptions& cache) {
    if (facts.is_cached || !facts.key.is_object() || cache.dir.empty() || cache.writes == CacheWrites::off) return;
    Json doc = Json::object();
    doc["schema"] = SCHEMA;
    doc["key"] = facts.key;
    if (facts.contract) doc["contract"] = *facts.contract;
    Json calls = Json::array();
    for (const db::ApiCallRow& call : facts.calls) calls.push_back(outline_json(call));
    doc["calls"] = std::move(calls);
    Json upgrades = Json::array();
    for (const db::ApiCallRow& call : facts.upgrades) upgrades.push_back(outline_json(call));
    doc["upgrades"] = std::move(upgrades);
    const std::filesystem::path file =
        cache_file(cache.dir, facts.key["db"].get<std::string>(), facts.key["session_id"].get<std::int64_t>());
    try {
        // A cache is rebuilt whenever it does not read: it is not worth a disk sync.
        files::write_text_file(file, json_text::dumps_line(doc) + "\n", 0644, files::Sync::none);
    } catch (const FileError&) {
        // Not saved: the next conversion reads the session again.
    }
}

}  // namespace vexlorin::session_facts
