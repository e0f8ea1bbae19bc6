#include "api/analyzer/blueprints/session_facts.hpp"

#include "api/analyzer/blueprints/_blueprint_parts.hpp"
#include "api/analyzer/contract/envelope_guess.hpp"
#include "api/common/request_semantics.hpp"
#include "api/common/route_text.hpp"
#include "api/recorder/call_views.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/json_shallow.hpp"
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

// Outlines as stored: the texts (methods, paths, actors) once each in `texts`, each written as
// its length in bytes, ":" and the text itself; and per call "id,seq,method,path,status,actor;"
// with the texts as places in `texts` (actor -1: none).
struct OutlineWriter {
    std::string texts{};
    std::unordered_map<std::string, std::int64_t> place_of{};

    std::int64_t place(const std::string& text) {
        const auto [it, is_new] = place_of.try_emplace(text, static_cast<std::int64_t>(place_of.size()));
        if (is_new) texts += fmt::format("{}:{}", text.size(), text);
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
    std::string rows(std::span<const _blueprint_parts::CallOutline> calls) {
        std::string out;
        for (const _blueprint_parts::CallOutline& call : calls) {
            const std::int64_t method = place(call.method);
            const std::int64_t path = place(call.path);
            const std::int64_t actor = call.actor ? place(*call.actor) : -1;
            out += fmt::format("{},{},{},{},{},{};", call.id, call.seq, method, path, call.status_code, actor);
        }
        return out;
    }
    // "place;" per name.
    std::string names(std::span<const std::string> names) {
        std::string out;
        for (const std::string& name : names) out += fmt::format("{};", place(name));
        return out;
    }
};

// The texts of OutlineWriter::texts, as views into `stored`; nullopt when they do not read.
std::optional<std::vector<std::string_view>> read_texts(std::string_view stored) {
    std::vector<std::string_view> texts;
    const char* at = stored.data();
    const char* const end = stored.data() + stored.size();
    while (at != end) {
        std::size_t length = 0;
        const auto [next, ec] = std::from_chars(at, end, length);
        if (ec != std::errc() || next == end || *next != ':' || length > static_cast<std::size_t>(end - next - 1)) {
            return std::nullopt;
        }
        texts.emplace_back(next + 1, length);
        at = next + 1 + length;
    }
    return texts;
}

// Calls `row` with the places of each row of `rows`: `count` per row, each but the last followed
// by "," and the last by ";". False when they do not read or `row` refuses one (false).
template <std::size_t count, class Row>
bool read_rows(std::string_view rows, Row row) {
    const char* at = rows.data();
    const char* const end = rows.data() + rows.size();
    while (at != end) {
        std::array<std::int64_t, count> fields{};
        for (std::size_t f = 0; f < count; ++f) {
            const auto [next, ec] = std::from_chars(at, end, fields[f]);
            if (ec != std::errc() || next == end || *next != (f + 1 == count ? ';' : ',')) return false;
            at = next + 1;
        }
        if (!row(fields)) return false;
    }
    return true;
}

// The text at `place` of `texts`, or nullptr.
const std::string_view* text_at(const std::vector<std::string_view>& texts, std::int64_t place) {
    return place >= 0 && static_cast<std::size_t>(place) < texts.size() ? &texts[static_cast<std::size_t>(place)]
                                                                       : nullptr;
}

// The outlines of `rows` (OutlineWriter's form) of session `session_id`; nullopt when they do
// not read.
std::optional<std::vector<_blueprint_parts::CallOutline>> read_outlines(std::string_view rows,
                                                         const std::vector<std::string_view>& texts,
                                                         std::int64_t session_id) {
    std::vector<_blueprint_parts::CallOutline> calls;
    calls.reserve(static_cast<std::size_t>(std::count(rows.begin(), rows.end(), ';')));
    const bool is_read = read_rows<6>(rows, [&](const std::array<std::int64_t, 6>& fields) {
        const std::string_view* method = text_at(texts, fields[2]);
        const std::string_view* path = text_at(texts, fields[3]);
        const std::string_view* actor = fields[5] == -1 ? nullptr : text_at(texts, fields[5]);
        if (method == nullptr || path == nullptr || (fields[5] != -1 && actor == nullptr)) return false;
        _blueprint_parts::CallOutline& call = calls.emplace_back();
        call.id = fields[0];
        call.session_id = session_id;
        call.seq = fields[1];
        call.method = *method;
        call.path = *path;
        call.status_code = fields[4];
        if (actor != nullptr) call.actor = std::string(*actor);
        return true;
    });
    if (!is_read) return std::nullopt;
    return calls;
}

// The path forms of `rows` (OutlineWriter::forms); nullopt when they do not read.
std::optional<std::vector<PathForms>> read_forms(std::string_view rows, const std::vector<std::string_view>& texts) {
    std::vector<PathForms> forms;
    forms.reserve(static_cast<std::size_t>(std::count(rows.begin(), rows.end(), ';')));
    const bool is_read = read_rows<5>(rows, [&](const std::array<std::int64_t, 5>& places) {
        std::array<const std::string_view*, 5> fields{};
        for (std::size_t f = 0; f < fields.size(); ++f) {
            fields[f] = text_at(texts, places[f]);
            if (fields[f] == nullptr) return false;
        }
        forms.push_back({std::string(*fields[0]), std::string(*fields[1]), std::string(*fields[2]),
                         std::string(*fields[3]), std::string(*fields[4])});
        return true;
    });
    if (!is_read) return std::nullopt;
    return forms;
}

// The names of `rows` (OutlineWriter::names); nullopt when they do not read.
std::optional<std::vector<std::string>> read_names(std::string_view rows, const std::vector<std::string_view>& texts) {
    std::vector<std::string> names;
    const bool is_read = read_rows<1>(rows, [&](const std::array<std::int64_t, 1>& place) {
        const std::string_view* name = text_at(texts, place[0]);
        if (name == nullptr) return false;
        names.emplace_back(*name);
        return true;
    });
    if (!is_read) return std::nullopt;
    return names;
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
    const auto same_letter = [](char stored_char, char name_char) { return text::ascii_lower_char(stored_char) == name_char; };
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
    // Only the small members are read into values; the outlines and their texts are read from
    // their stored texts as they are.
    std::string bytes;
    std::optional<json_shallow::Shallow> doc;
    try {
        bytes = files::read_bytes(file);
        doc = json_shallow::read(bytes);
    } catch (const Error&) {
        return std::nullopt;
    }
    if (!doc || doc->value.kind != json_shallow::Kind::object) return std::nullopt;
    const auto member = [&doc](std::string_view name) -> const json_shallow::Value* {
        const json_shallow::Member* found = json_shallow::find(*doc, name);
        return found == nullptr ? nullptr : &found->value;
    };
    // A member that is a string, or nullptr.
    const auto text_member = [&member](std::string_view name) -> const std::string* {
        const json_shallow::Value* value = member(name);
        return value == nullptr || value->kind != json_shallow::Kind::string ? nullptr
                                                                              : &value->scalar.get_ref<const std::string&>();
    };
    const json_shallow::Value* schema = member("schema");
    if (schema == nullptr || schema->scalar != SCHEMA) return std::nullopt;
    const json_shallow::Value* stored_key = member("key");
    if (stored_key == nullptr || stored_key->kind != json_shallow::Kind::object) return std::nullopt;
    const Json stored = json_text::loads(stored_key->text);
    for (std::string_view name : SESSION_KEY_MEMBERS) {
        if (json_text::get(stored, name) != key[std::string(name)]) return std::nullopt;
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
    const std::string* stored_texts = text_member("texts");
    const std::string* calls = text_member("calls");
    const std::string* upgrades = text_member("upgrades");
    if (stored_texts == nullptr || calls == nullptr || upgrades == nullptr) return std::nullopt;
    const std::optional<std::vector<std::string_view>> texts = read_texts(*stored_texts);
    if (!texts) return std::nullopt;
    SessionFacts facts;
    std::optional<std::vector<_blueprint_parts::CallOutline>> call_rows = read_outlines(*calls, *texts, session_id);
    std::optional<std::vector<_blueprint_parts::CallOutline>> upgrade_rows = read_outlines(*upgrades, *texts, session_id);
    if (!call_rows || !upgrade_rows) return std::nullopt;
    if (member("varying_names") != nullptr) {
        const std::string* names = text_member("varying_names");
        if (names != nullptr) facts.varying_names = read_names(*names, *texts);
        if (!facts.varying_names) return std::nullopt;
    }
    if (member("path_forms") != nullptr) {
        const std::string* forms = text_member("path_forms");
        if (forms == nullptr || !facts.varying_names) return std::nullopt;
        facts.path_forms = read_forms(*forms, *texts);
        if (!facts.path_forms) return std::nullopt;
    }
    if (const json_shallow::Value* stored_login = member("login")) {
        if (stored_login->kind != json_shallow::Kind::object) return std::nullopt;
        Json login = json_text::loads(stored_login->text);
        const Json& seq = json_text::get(login, "seq");
        if (!(seq.is_null() || seq.is_number_integer()) || !texts_of(json_text::get(login, "step_paths"))) {
            return std::nullopt;
        }
        facts.login = std::move(login);
    }
    facts.calls = std::move(*call_rows);
    facts.upgrades = std::move(*upgrade_rows);
    facts.call_count = count.get<std::int64_t>();
    if (const json_shallow::Value* contract = member("contract")) {
        facts.contract = contract->kind == json_shallow::Kind::object || contract->kind == json_shallow::Kind::array
                             ? json_text::loads(contract->text)
                             : contract->scalar;
    }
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
                facts.upgrades.push_back(_blueprint_parts::outline_of(call));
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
        facts.calls.push_back(_blueprint_parts::outline_of(call));
    }
    return facts;
}

std::vector<PathForms> path_forms_of(std::span<const _blueprint_parts::CallOutline> calls,
                                     const std::vector<std::string>& names) {
    std::vector<PathForms> out;
    std::unordered_map<std::string_view, bool> seen;
    for (const _blueprint_parts::CallOutline& call : calls) {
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
    for (const _blueprint_parts::CallOutline& call : facts.calls) paths.push_back(call.path);
    facts.varying_names = route_text::varying_name_segments(paths);
    facts.path_forms = path_forms_of(facts.calls, *facts.varying_names);
    std::int64_t last_call_id = 0;
    for (const db::ApiCallRow& call : calls) last_call_id = std::max(last_call_id, call.id);
    facts.key = key_of(db_path, session_id, session, static_cast<std::int64_t>(calls.size()), last_call_id,
                       database_last_call_id);
    facts.needs_save = true;
    return facts;
}

StoredFacts stored_facts(const SessionFacts& facts, const CacheOptions& cache) {
    if (!facts.needs_save || !facts.key.is_object() || cache.dir.empty() || cache.writes == CacheWrites::off) return {};
    Json doc = Json::object();
    doc["schema"] = SCHEMA;
    doc["key"] = facts.key;
    if (facts.contract) doc["contract"] = *facts.contract;
    OutlineWriter writer;
    std::string calls = writer.rows(facts.calls);
    std::string upgrades = writer.rows(facts.upgrades);
    std::string names = facts.varying_names ? writer.names(*facts.varying_names) : std::string();
    std::string forms = facts.path_forms ? writer.forms(*facts.path_forms) : std::string();
    doc["texts"] = std::move(writer.texts);
    doc["calls"] = std::move(calls);
    doc["upgrades"] = std::move(upgrades);
    if (facts.varying_names) doc["varying_names"] = std::move(names);
    if (facts.varying_names && facts.path_forms) doc["path_forms"] = std::move(forms);
    if (facts.login) doc["login"] = *facts.login;
    return {cache_file(cache.dir, facts.key["db"].get<std::string>(), facts.key["session_id"].get<std::int64_t>()),
            json_text::dumps_line(doc) + "\n"};
}

void save_facts(const StoredFacts& stored) {
    if (stored.file.empty()) return;
    try {
        // A cache is rebuilt whenever it does not read: it is not worth a disk sync.
        files::write_text_file(stored.file, stored.text, 0644, files::Sync::none);
    } catch (const FileError&) {
        // Not saved: the next conversion reads the session again.
    }
}

}  // namespace vexlorin::session_facts
