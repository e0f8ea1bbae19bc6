#include "api/analyzer/blueprints/session_facts.hpp"

#include "api/analyzer/blueprints/_blueprint_parts.hpp"
#include "api/analyzer/contract/envelope_guess.hpp"
#include "api/common/request_semantics.hpp"
#include "api/common/route_text.hpp"
#include "api/recorder/call_views.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/json_text.hpp"
#include "core/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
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

// What the cache must match: the database, the session as stored, how far it is recorded, and
// the last call of the whole database when that was read (`database_last_call_id`).
Json key_of(const std::filesystem::path& db_path, std::int64_t session_id, const std::optional<db::SessionRow>& session,
            std::int64_t call_count, std::int64_t last_call_id, std::int64_t database_last_call_id) {
    Json key = Json::object();
    key["db"] = absolute_db(db_path).string();
    key["session_id"] = session_id;
    key["name"] = session ? Json(session->name) : Json(nullptr);
    key["created_at"] = session ? Json(session->created_at) : Json(nullptr);
    key["base_url"] = session ? json_text::or_null(session->base_url) : Json(nullptr);
    key["call_count"] = call_count;
    key["last_call_id"] = last_call_id;
    key["database_last_call_id"] = database_last_call_id;
    return key;
}

// The key members that name the session, not how far it is recorded.
constexpr std::array<std::string_view, 5> SESSION_KEY_MEMBERS = {"db", "session_id", "name", "created_at", "base_url"};

// Outlines as stored: the texts (methods, paths, actors) once each in `texts`, and per call
// "id,seq,method,path,status,actor;" with the texts as places in `texts` (actor -1: none).
struct OutlineWriter {
    Json texts = Json::array();
    std::unordered_map<std::string, std::int64_t> place_of{};

    std::int64_t place(const std::string& text) {
        const auto [it, is_new] = place_of.try_emplace(text, static_cast<std::int64_t>(place_of.size()));
        if (is_new) texts.push_back(text);
        return it->second;
    }
    // Per path "path,marked,remarked,template,module;" as places in `texts`.
    std::string forms(std::span<const PathForms> forms) {
        std::string out;
        for (const PathForms& form : forms) {
            out += fmt::format("{},{},{},{},{};", place(form.path), place(form.marked), place(form.remarked),
                               place(form.path_template), place(form.module));
        }
        return out;
    }
    std::string rows(std::span<const db::ApiCallRow> calls) {
        std::string out;
        for (const db::ApiCallRow& call : calls) {
            const std::int64_t method = place(call.method);
            const std::int64_t path = place(call.path);
            const std::int64_t actor = call.actor ? place(*call.actor) : -1;
            out += fmt::format("{},{},{},{},{},{};", call.id, call.seq, method, path, call.status_code, actor);
        }
        return out;
    }
};

// The outlines of `rows` (OutlineWriter's form) of session `session_id`; nullopt when they do
// not read.
std::optional<std::vector<db::ApiCallRow>> read_outlines(std::string_view rows, const std::vector<std::string>& texts,
                                                         std::int64_t session_id) {
    std::vector<db::ApiCallRow> calls;
    calls.reserve(static_cast<std::size_t>(std::count(rows.begin(), rows.end(), ';')));
    const auto text_at = [&texts](std::int64_t place) -> const std::string* {
        return place >= 0 && static_cast<std::size_t>(place) < texts.size() ? &texts[static_cast<std::size_t>(place)]
                                                                           : nullptr;
    };
    const char* at = rows.data();
    const char* const end = rows.data() + rows.size();
    while (at != end) {
        std::array<std::int64_t, 6> fields{};
        for (std::size_t f = 0; f < fields.size(); ++f) {
            const auto [next, ec] = std::from_chars(at, end, fields[f]);
            if (ec != std::errc() || next == end || *next != (f + 1 == fields.size() ? ';' : ',')) return std::nullopt;
            at = next + 1;
        }
        const std::string* method = text_at(fields[2]);
        const std::string* path = text_at(fields[3]);
        const std::string* actor = fields[5] == -1 ? nullptr : text_at(fields[5]);
        if (method == nullptr || path == nullptr || (fields[5] != -1 && actor == nullptr)) return std::nullopt;
        db::ApiCallRow& call = calls.emplace_back();
        call.id = fields[0];
        call.session_id = session_id;
        call.seq = fields[1];
        call.method = *method;
        call.path = *path;
        call.status_code = fields[4];
        if (actor != nullptr) call.actor = *actor;
    }
    return calls;
}

// The path forms of `rows` (OutlineWriter::forms); nullopt when they do not read.
std::optional<std::vector<PathForms>> read_forms(std::string_view rows, const std::vector<std::string>& texts) {
    std::vector<PathForms> forms;
    const char* at = rows.data();
    const char* const end = rows.data() + rows.size();
    while (at != end) {
        std::array<const std::string*, 5> fields{};
        for (std::size_t f = 0; f < fields.size(); ++f) {
            std::int64_t place = 0;
            const auto [next, ec] = std::from_chars(at, end, place);
            if (ec != std::errc() || next == end || *next != (f + 1 == fields.size() ? ';' : ',')) return std::nullopt;
            if (place < 0 || static_cast<std::size_t>(place) >= texts.size()) return std::nullopt;
            fields[f] = &texts[static_cast<std::size_t>(place)];
            at = next + 1;
        }
        forms.push_back({*fields[0], *fields[1], *fields[2], *fields[3], *fields[4]});
    }
    return forms;
}

std::optional<std::vector<std::string>> texts_of(const Json& list) {
    if (!list.is_array()) return std::nullopt;
    std::vector<std::string> out;
    out.reserve(list.size());
    for (const Json& item : list) {
        if (!item.is_string()) return std::nullopt;
        out.push_back(item.get<std::string>());
    }
    return out;
}

db::ApiCallRow outline_copy(const db::ApiCallRow& call) {
    return {.id = call.id, .session_id = call.session_id, .seq = call.seq, .method = call.method, .path = call.path,
            .status_code = call.status_code, .actor = call.actor};
}

// Whether `call` posts a form: only such a body can name another method (`_method`).
bool is_form_post(const db::ApiCallRow& call) {
    return text::upper(call.method) == "POST" && call.request_content_type &&
           request_semantics::is_form_content_type(*call.request_content_type);
}

// Whether the request headers of `call`, stored as `stored`, may change what the facts take of
// it: a POST's method override, or an Upgrade header (its name written out, or escaped).
bool may_name_method_or_upgrade(const db::ApiCallRow& call, std::string_view stored) {
    if (text::upper(call.method) == "POST") return true;
    constexpr std::string_view NAME = "upgrade";
    const auto same_letter = [](char stored_char, char name_char) {
        return (stored_char >= 'A' && stored_char <= 'Z' ? static_cast<char>(stored_char - 'A' + 'a') : stored_char) ==
               name_char;
    };
    return stored.find("\\u") != std::string_view::npos ||
           std::search(stored.begin(), stored.end(), NAME.begin(), NAME.end(), same_letter) != stored.end();
}

// Gives each of `calls` (with their request headers) the method it asks for.
void apply_effective_methods(db::Connection& conn, std::vector<db::ApiCallRow>& calls) {
    for (db::ApiCallRow& call : calls) {
        // Only a form POST is read whole, for its body.
        std::optional<db::ApiCallRow> whole;
        if (is_form_post(call)) whole = db::get_api_call(conn, call.id);
        call.method = request_semantics::effective_method(call.method, call.request_headers,
                                                          whole ? whole->request_body : Json(nullptr));
    }
}

// The facts stored in `file` when they still describe session `session_id` as `key` names it
// (its members but the counts) and as the database now holds it; nullopt for anything else.
// `database_last_call_id` is the database's last call as read before anything else.
std::optional<SessionFacts> read_cached(db::Connection& conn, const std::filesystem::path& file, Json key,
                                        std::int64_t session_id, std::int64_t database_last_call_id) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
    std::optional<Json> doc;
    try {
        doc = json_text::try_loads(files::read_bytes(file));
    } catch (const Error&) {
        return std::nullopt;
    }
    if (!doc || !doc->is_object() || json_text::get(*doc, "schema") != SCHEMA) return std::nullopt;
    const Json& stored = json_text::get(*doc, "key");
    if (!stored.is_object()) return std::nullopt;
    for (std::string_view member : SESSION_KEY_MEMBERS) {
        if (json_text::get(stored, member) != key[std::string(member)]) return std::nullopt;
    }
    const Json& count = json_text::get(stored, "call_count");
    const Json& last = json_text::get(stored, "last_call_id");
    const Json& database_last = json_text::get(stored, "database_last_call_id");
    if (!count.is_number_integer() || !last.is_number_integer() || !database_last.is_number_integer()) {
        return std::nullopt;
    }
    bool needs_save = false;
    if (database_last.get<std::int64_t>() != database_last_call_id) {
        // Something was recorded since (ids only grow): the facts hold while this session's
        // calls are still those they were made from.
        const db::CallStamp stamp = db::get_call_stamp(conn, session_id);
        if (stamp.call_count != count.get<std::int64_t>() || stamp.last_call_id != last.get<std::int64_t>()) {
            return std::nullopt;
        }
        needs_save = true;
    }
    const std::optional<std::vector<std::string>> texts = texts_of(json_text::get(*doc, "texts"));
    const Json& calls = json_text::get(*doc, "calls");
    const Json& upgrades = json_text::get(*doc, "upgrades");
    if (!texts || !calls.is_string() || !upgrades.is_string()) return std::nullopt;
    SessionFacts facts;
    std::optional<std::vector<db::ApiCallRow>> call_rows =
        read_outlines(calls.get_ref<const std::string&>(), *texts, session_id);
    std::optional<std::vector<db::ApiCallRow>> upgrade_rows =
        read_outlines(upgrades.get_ref<const std::string&>(), *texts, session_id);
    if (!call_rows || !upgrade_rows) return std::nullopt;
    if (doc->contains("varying_names")) {
        facts.varying_names = texts_of((*doc)["varying_names"]);
        if (!facts.varying_names) return std::nullopt;
    }
    if (doc->contains("path_forms")) {
        const Json& forms = (*doc)["path_forms"];
        if (!forms.is_string() || !facts.varying_names) return std::nullopt;
        facts.path_forms = read_forms(forms.get_ref<const std::string&>(), *texts);
        if (!facts.path_forms) return std::nullopt;
    }
    if (doc->contains("login")) {
        Json& login = (*doc)["login"];
        if (!login.is_object()) return std::nullopt;
        const Json& seq = json_text::get(login, "seq");
        if (!(seq.is_null() || seq.is_number_integer()) || !texts_of(json_text::get(login, "step_paths"))) {
            return std::nullopt;
        }
        facts.login = std::move(login);
    }
    facts.calls = std::move(*call_rows);
    facts.upgrades = std::move(*upgrade_rows);
    facts.call_count = count.get<std::int64_t>();
    if (doc->contains("contract")) facts.contract = std::move((*doc)["contract"]);
    key["call_count"] = facts.call_count;
    key["last_call_id"] = last;
    key["database_last_call_id"] = database_last_call_id;
    facts.key = std::move(key);
    facts.is_cached = true;
    facts.needs_save = needs_save;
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

std::vector<PathForms> path_forms_of(std::span<const db::ApiCallRow> calls, const std::vector<std::string>& names) {
    std::vector<PathForms> out;
    std::unordered_map<std::string_view, bool> seen;
    for (const db::ApiCallRow& call : calls) {
        if (!seen.try_emplace(call.path, true).second) continue;
        std::string marked = route_text::mark_name_segments(call.path, names);
        std::string remarked = route_text::mark_name_segments(marked, names);
        std::string path_template = route_text::normalize_path_template(marked);
        std::string module = route_text::module_folder(marked);
        out.push_back({call.path, std::move(marked), std::move(remarked), std::move(path_template), std::move(module)});
    }
    return out;
}

std::string effective_method(const db::ApiCallRow& call) {
    return request_semantics::effective_method(call.method, call.request_headers,
                                               is_form_post(call) ? call.request_body : Json(nullptr));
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
    // Read before the calls: a call recorded meanwhile makes the next conversion look again.
    const std::int64_t database_last_call_id = db::get_last_call_id(conn);
    const std::optional<db::SessionRow> session = db::get_session(conn, session_id);
    if (!cache_dir.empty()) {
        std::optional<SessionFacts> cached =
            read_cached(conn, cache_file(cache_dir, db_path, session_id),
                        key_of(db_path, session_id, session, 0, 0, database_last_call_id), session_id,
                        database_last_call_id);
        if (cached && (cached->contract || !with_contract)) return std::move(*cached);
    }
    std::vector<db::ApiCallRow> calls = db::get_api_calls(conn, session_id, db::CallFields::sketch);
    // Headers read apart from the outlines, and only where they can tell something: a session
    // that changed in between keeps its methods.
    const bool is_every_header_read = with_contract && !call_views::is_base_url_recorded(session);
    const bool are_headers_read =
        db::read_request_headers(conn, session_id, calls, [&](const db::ApiCallRow& call, std::string_view stored) {
            return is_every_header_read || may_name_method_or_upgrade(call, stored);
        });
    if (with_contract && !are_headers_read) calls = db::get_api_calls(conn, session_id, db::CallFields::routing);
    // The contract is judged from the calls as recorded, their bodies read one at a time.
    std::optional<Json> contract;
    if (with_contract) contract = envelope_guess::infer_session_contract(conn, session, calls).value_or(Json(nullptr));
    if (with_contract || are_headers_read) apply_effective_methods(conn, calls);
    SessionFacts facts = build_facts(calls, std::move(contract));
    std::vector<std::string_view> paths;
    paths.reserve(facts.calls.size());
    for (const db::ApiCallRow& call : facts.calls) paths.push_back(call.path);
    facts.varying_names = route_text::varying_name_segments(paths);
    facts.path_forms = path_forms_of(facts.calls, *facts.varying_names);
    std::int64_t last_call_id = 0;
    for (const db::ApiCallRow& call : calls) last_call_id = std::max(last_call_id, call.id);
    facts.key = key_of(db_path, session_id, session, static_cast<std::int64_t>(calls.size()), last_call_id,
                       database_last_call_id);
    facts.needs_save = true;
    return facts;
}

void save_facts(const SessionFacts& facts, const CacheOptions& cache) {
    if (!facts.needs_save || !facts.key.is_object() || cache.dir.empty() || cache.writes == CacheWrites::off) return;
    Json doc = Json::object();
    doc["schema"] = SCHEMA;
    doc["key"] = facts.key;
    if (facts.contract) doc["contract"] = *facts.contract;
    OutlineWriter writer;
    std::string calls = writer.rows(facts.calls);
    std::string upgrades = writer.rows(facts.upgrades);
    std::string forms = facts.path_forms ? writer.forms(*facts.path_forms) : std::string();
    doc["texts"] = std::move(writer.texts);
    doc["calls"] = std::move(calls);
    doc["upgrades"] = std::move(upgrades);
    if (facts.varying_names) doc["varying_names"] = *facts.varying_names;
    if (facts.varying_names && facts.path_forms) doc["path_forms"] = std::move(forms);
    if (facts.login) doc["login"] = *facts.login;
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
