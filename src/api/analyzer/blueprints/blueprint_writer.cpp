// The analysis document of one target call, and the conversion of recorded sessions into it.
#include "api/analyzer/blueprints/blueprint_writer.hpp"

#include "api/analyzer/blueprints/_blueprint_parts.hpp"
#include "api/analyzer/blueprints/_blueprint_variants.hpp"
#include "api/analyzer/contract/body_shape_guess.hpp"
#include "api/analyzer/contract/envelope_guess.hpp"
#include "api/analyzer/blueprints/planning.hpp"
#include "api/analyzer/signon/signon_probe.hpp"
#include "api/common/route_text.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/json_text.hpp"
#include "core/pyvalue.hpp"
#include "core/url.hpp"
#include "core/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <array>
#include <charconv>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace vexlorin::blueprint_writer {
namespace {

using _blueprint_parts::CallMap;

// "delete post" from action "delete" and resource "post"; the method when there is no action.
std::string generated_api_name(std::string_view method, std::string_view action, std::string_view resource) {
    const std::string verb = action.empty() ? text::lower(method) : std::string(action);
    return verb + " " + text::replace(resource, "_", " ");
}

Json actor_value(const ActorGuess& guess, const db::ApiCallRow& target) {
    if (std::holds_alternative<AmbiguousActor>(guess)) return nullptr;
    if (const auto* role = std::get_if<std::string>(&guess)) return *role;
    return json_text::or_null(target.actor);
}

std::string session_list_text(const std::vector<std::int64_t>& sessions) {
    std::vector<std::string> ids;
    ids.reserve(sessions.size());
    for (std::int64_t id : sessions) ids.push_back(std::to_string(id));
    return "[" + text::join(ids, ", ") + "]";
}

// Names tried per API before giving up.
constexpr int MAX_NAME_TRIES = 1000;

// Whether `path` is an analysis document of an API other than `api_entry` (method and path
// template); a missing or unreadable file, or one of the same API, may be replaced.
bool holds_other_api(const std::filesystem::path& path, const Json& api_entry) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return false;
    Json existing;
    try {
        existing = files::read_json_file(path);
    } catch (const Error&) {
        return false;
    }
    const Json* apis = existing.is_object() && existing.contains("apis") ? &existing["apis"] : nullptr;
    if (apis == nullptr || !apis->is_array() || apis->empty() || !(*apis)[0].is_object()) return false;
    const Json& other = (*apis)[0];
    return other.value("method", Json()) != api_entry.value("method", Json()) ||
           other.value("path", Json()) != api_entry.value("path", Json());
}

// The DELETE call the case generator names in its post-delete case: the first DELETE of
// `call_map` other than `target` on the target's resource; nullptr when there is none.
const db::ApiCallRow* sibling_delete(const db::ApiCallRow& target, const CallMap& call_map) {
    // Many DELETEs share a path (one per record deleted): each path is judged once, by what the
    // judge reads of a call (its method and path).
    std::unordered_map<std::string_view, bool> is_sibling_path;
    db::ApiCallRow judged;
    for (const _blueprint_parts::CallOutline* call : call_map.calls()) {
        if (call->id == target.id || text::upper(call->method) != "DELETE") continue;
        auto [it, is_new] = is_sibling_path.try_emplace(call->path, false);
        if (is_new) {
            judged.method = call->method;
            judged.path = call->path;
            it->second = _blueprint_variants::_find_sibling_delete(target, std::span(&judged, 1)) != nullptr;
        }
        if (it->second) return call_map.find(call->id);
    }
    return nullptr;
}

// The resource names of recorded paths, each worked out once.
class ResourceNames {
public:
    const std::string& of(const std::string& path) {
        auto [it, is_new] = names_.try_emplace(path);
        if (is_new) it->second = route_text::extract_resource_name(path);
        return it->second;
    }

private:
    std::unordered_map<std::string, std::string> names_;
};

// What may have deleted a record a source made, and what may have renamed it.
constexpr std::array<std::string_view, 1> DELETE_METHODS = {"DELETE"};
constexpr std::array<std::string_view, 2> UPDATE_METHODS = {"PUT", "PATCH"};

// The calls of `call_map` after `source`, of one of `methods` (upper case), on the source's
// resource.
std::vector<std::int64_t> later_calls(const db::ApiCallRow& source, const CallMap& call_map, ResourceNames& resources,
                                      std::span<const std::string_view> methods) {
    std::vector<std::int64_t> out;
    const std::string resource = route_text::extract_resource_name(source.path);
    if (resource.empty()) return out;
    for (const _blueprint_parts::CallOutline* call : call_map.calls()) {
        if (call->id <= source.id) continue;
        const std::string method = text::upper(call->method);
        if (std::find(methods.begin(), methods.end(), method) != methods.end() && resources.of(call->path) == resource) {
            out.push_back(call->id);
        }
    }
    return out;
}

// Reads whole, in `call_map`, the calls of an outline map that the document of `target_id`
// draws on: the target, the sources of its `links`, the prior call of the stateful inference
// and the DELETE sibling; and the DELETE, PUT and PATCH calls after the sources on their
// resource, which are only checked for the ids they sent and answered, without their headers.
// The others are only matched by method, path, seq, status and actor.
// Returns the ids read; `prior` takes what the stateful inference found.
std::vector<std::int64_t> fill_whole_calls(db::Connection& conn, std::int64_t target_id,
                                           std::span<const db::ParamLinkRow> links, CallMap& call_map,
                                           _blueprint_parts::StatefulSourceFound& prior) {
    std::vector<std::int64_t> ids = {target_id};
    std::vector<std::int64_t> checked;
    ResourceNames resources;
    for (const db::ParamLinkRow& link : links) {
        ids.push_back(link.source_call_id);
        const db::ApiCallRow* source = call_map.find(link.source_call_id);
        if (source == nullptr) continue;
        for (const std::int64_t removal : later_calls(*source, call_map, resources, DELETE_METHODS)) checked.push_back(removal);
        for (const std::int64_t update : later_calls(*source, call_map, resources, UPDATE_METHODS)) checked.push_back(update);
    }
    const db::ApiCallRow* target = call_map.find(target_id);
    // It reads only methods, paths, seqs and statuses, which reading the calls whole keeps.
    if (const db::ApiCallRow* source = _blueprint_parts::_stateful_source(*target, call_map)) {
        prior.call_id = source->id;
        ids.push_back(source->id);
    }
    if (const db::ApiCallRow* sibling = sibling_delete(*target, call_map)) ids.push_back(sibling->id);
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    std::sort(checked.begin(), checked.end());
    checked.erase(std::unique(checked.begin(), checked.end()), checked.end());
    std::erase_if(checked, [&ids](std::int64_t id) { return std::binary_search(ids.begin(), ids.end(), id); });
    std::vector<std::int64_t> filled;
    const auto fill = [&](std::vector<std::int64_t>& group, db::CallFields fields) {
        // A link may name a call of a session that is not converted: it stays out.
        std::erase_if(group, [&call_map](std::int64_t id) { return call_map.outline(id) == nullptr; });
        for (db::ApiCallRow& whole : db::get_api_calls_by_id(conn, group, fields)) {
            whole.method = call_map.outline(whole.id)->method;  // the method it asks for, as worked out before
            filled.push_back(whole.id);
            call_map.insert(std::move(whole));
        }
    };
    fill(ids, db::CallFields::all);
    fill(checked, db::CallFields::without_header_maps);
    return filled;
}

// The file and record names that stand where an id does, which become path parameters in every
// call: the target's segments that a link fills (a create answered them) and those that calls
// of one shape vary over (/files/Untitled.txt, /files/notes.txt).
// `varying` holds route_text::varying_name_segments of the paths of `calls` when known.
std::vector<std::string> name_ids(const db::ApiCallRow& target, std::span<const db::ParamLinkRow> links,
                                  std::span<const _blueprint_parts::CallOutline> calls,
                                  const std::optional<std::vector<std::string>>& varying) {
    std::vector<std::string> names;
    if (varying) {
        names = *varying;
    } else {
        std::vector<std::string_view> paths;
        paths.reserve(calls.size());
        for (const _blueprint_parts::CallOutline& call : calls) paths.push_back(call.path);
        names = route_text::varying_name_segments(paths);
    }
    const std::vector<std::string> segments = route_text::path_segments(target.path);
    for (const db::ParamLinkRow& link : links) {
        if (link.target_location != "path_segment" || !link.target_field.starts_with("path[")) continue;
        const auto index = pyvalue::parse_int(std::string_view(link.target_field).substr(5, link.target_field.size() - 6));
        if (!index || *index <= 0 || static_cast<std::size_t>(*index) >= segments.size()) continue;
        const std::string& segment = segments[static_cast<std::size_t>(*index)];
        if (route_text::is_path_param(segment, segments, *index)) continue;
        names.push_back(url::unquote(segment));
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

// How a conversion marks its calls' paths with `names`: as the facts of its one session marked
// them with their varying names, where `names` adds nothing that the path holds.
class PathMarks {
public:
    PathMarks(const std::vector<std::string>& names, const session_facts::SessionFacts* facts) : names_(names) {
        if (facts == nullptr || !facts->path_forms || !facts->varying_names) return;
        std::set_difference(names.begin(), names.end(), facts->varying_names->begin(), facts->varying_names->end(),
                            std::back_inserter(added_));
        // Keyed by the path marked: `marked` is the marks of `path`, `remarked` those of `marked`.
        for (const session_facts::PathForms& form : *facts->path_forms) {
            known_.try_emplace(form.path, &form.marked);
            known_.try_emplace(form.marked, &form.remarked);
        }
    }

    // route_text::mark_name_segments(path, names) when it changes `path`, else nullptr.
    const std::string* marked(const std::string& path) const {
        if (names_.empty()) return nullptr;
        const auto it = known_.find(path);
        // Marked as the facts were unless one of the added names is a segment it would mark.
        if (it != known_.end() && (added_.empty() || route_text::mark_name_segments(path, added_) == path)) {
            return *it->second == path ? nullptr : it->second;
        }
        // Many calls share a path (a DELETE of each record is kept): each path is marked once.
        auto [done, is_new] = worked_out_.try_emplace(path);
        if (is_new) done->second = route_text::mark_name_segments(path, names_);
        return done->second == path ? nullptr : &done->second;
    }

private:
    const std::vector<std::string>& names_;
    std::vector<std::string> added_;
    std::unordered_map<std::string_view, const std::string*> known_;
    mutable std::unordered_map<std::string, std::string> worked_out_;
};

// The calls (or outlines) of `calls` with their paths marked by `marks`; appends the ids of the
// calls marked.
template <class Call>
void mark_paths(std::vector<Call>& calls, const PathMarks& marks, std::vector<std::int64_t>& ids) {
    for (Call& call : calls) {
        const std::string* marked = marks.marked(call.path);
        if (marked == nullptr) continue;
        call.path = *marked;
        ids.push_back(call.id);
    }
}

// The calls `ids` of `call_map` with their paths marked by `marks`. Returns the ids of the
// calls marked.
std::vector<std::int64_t> mark_name_ids(const PathMarks& marks, CallMap& call_map, const std::vector<std::int64_t>& ids) {
    std::vector<std::int64_t> out;
    std::vector<std::pair<std::int64_t, std::string>> marked;
    for (std::int64_t id : ids) {
        const _blueprint_parts::CallOutline* call = call_map.outline(id);
        if (call == nullptr) continue;
        if (const std::string* path = marks.marked(call->path)) marked.emplace_back(id, *path);
    }
    for (const auto& [id, path] : marked) {
        call_map.set_path(id, path);
        out.push_back(id);
    }
    return out;
}

// Whether `value` (a record id) is among what `call` sent: its path parameters, its query and
// the top level of its body, list elements too, compared as text with the recorded values (a
// `session_id` is an id here, whatever a document would mask).
bool sends_id(const db::ApiCallRow& call, const std::string& value) {
    Json sent = Json::object();
    sent["params"] = call.query_params.is_object() ? call.query_params : Json::object();
    const Json path_values = _blueprint_parts::_call_path_param_values(call);
    for (const auto& [name, segment] : path_values.items()) sent["params"][name] = segment;
    sent["body"] = call.request_body;
    auto matches = [&value](const Json& item) { return _blueprint_variants::_record_id_text(item) == value; };
    auto holds = [&](const Json& part) {
        if (matches(part)) return true;
        if (!part.is_object() && !part.is_array()) return false;
        for (const Json& item : part) {
            if (matches(item)) return true;
            if (item.is_array() && std::any_of(item.begin(), item.end(), matches)) return true;
        }
        return false;
    };
    return holds(json_text::get(sent, "params")) || holds(json_text::get(sent, "body"));
}

// Whether `update` sent `id` and answered another id where a create answers one: a rename
// (PATCH /files/Untitled.txt answering {"path": "notes.txt"}), after which `id` names nothing.
bool renames(const db::ApiCallRow& update, const std::string& id) {
    if (!update.response_body.is_object() || !sends_id(update, id)) return false;
    const Json& body = update.response_body;
    const Json& data = json_text::get(body, "data");
    for (const Json* answered : {&json_text::get(body, "id"), &json_text::get(body, "path"), &data,
                                 &json_text::get(data, "id"), &json_text::get(data, "path"),
                                 &json_text::get(json_text::get(body, "result"), "id")}) {
        const std::optional<std::string> text = _blueprint_variants::_record_id_text(*answered);
        if (text && *text != id) return true;
    }
    return false;
}

// Whether a DELETE recorded after the source of `dependency`, on the source's resource, sent
// `id`, or a PUT or PATCH there renamed it: the recorded value names a record that no longer
// exists under it when a test runs.
bool deleted_after_source(const Json& dependency, const std::string& id, const CallMap& call_map,
                          ResourceNames& resources) {
    const Json& source_id = json_text::get(dependency, "source_call_id");
    if (!source_id.is_number_integer()) return false;
    const db::ApiCallRow* source = call_map.find(source_id.get<std::int64_t>());
    if (source == nullptr) return false;
    const std::vector<std::int64_t> removals = later_calls(*source, call_map, resources, DELETE_METHODS);
    if (std::any_of(removals.begin(), removals.end(),
                    [&](std::int64_t removal) { return sends_id(*call_map.find(removal), id); })) {
        return true;
    }
    const std::vector<std::int64_t> updates = later_calls(*source, call_map, resources, UPDATE_METHODS);
    return std::any_of(updates.begin(), updates.end(),
                       [&](std::int64_t update) { return renames(*call_map.find(update), id); });
}

// The call `id` whole, with the method it asks for; nullopt when there is none.
std::optional<db::ApiCallRow> whole_call(db::Connection& conn, std::int64_t id) {
    std::optional<db::ApiCallRow> call = db::get_api_call(conn, id);
    if (call) call->method = session_facts::effective_method(*call);
    return call;
}

// What the login chain detected in the session of `facts` says ({"seq", "step_paths"}), kept
// among the facts: detection reads the whole session, so it runs once per recording, and only
// for the conversions that need it.
const Json& recorded_login(db::Connection& conn, session_facts::SessionFacts& facts, std::int64_t session_id) {
    if (facts.login) return *facts.login;
    Json login = {{"seq", nullptr}, {"step_paths", Json::array()}};
    try {
        const Json chain = signon_probe::detect_login_chain(conn, session_id);
        const Json& steps = json_text::get(chain, "steps");
        login["step_paths"] = _blueprint_variants::_login_step_paths(steps);
        for (const Json& step : steps) {
            const Json& call_id = json_text::get(step, "call_id");
            if (json_text::get(step, "name") != "login" || !call_id.is_number_integer()) continue;
            if (const std::optional<db::ApiCallRow> call = db::get_api_call(conn, call_id.get<std::int64_t>())) {
                login["seq"] = call->seq;
                break;
            }
        }
    } catch (const InvalidInput&) {
        // Detection refuses the session: no login, no login paths.
    }
    facts.login = std::move(login);
    // Kept with the facts, which must then still hold their calls (see the outlines below).
    facts.needs_save = facts.key.is_object();
    return *facts.login;
}

}  // namespace

ActorGuess _infer_actor(const db::ApiCallRow& target, const CallMap& call_map) {
    std::vector<std::string> roles;
    for (const _blueprint_parts::CallOutline* call : call_map.calls()) {
        if (call->path != target.path || call->method != target.method) continue;
        if (!call->actor || call->actor->empty()) continue;
        if (std::find(roles.begin(), roles.end(), *call->actor) == roles.end()) roles.push_back(*call->actor);
        if (roles.size() > 1) return _AMBIGUOUS_ACTOR;
    }
    if (roles.empty()) return std::monostate{};
    return roles.front();
}

Json _build_json(const db::ApiCallRow& target, std::span<const db::ParamLinkRow> links, const CallMap& call_map,
                 const std::optional<std::string>& api_name, const BuildOptions& options) {
    const std::string& recorded_path = target.path;
    const std::string path_template = route_text::normalize_path_template(recorded_path);
    const std::string module = route_text::extract_module(recorded_path);
    // The folder the cases and tests of the API go in: a name pytest can import.
    const std::string module_folder = route_text::module_folder(recorded_path);
    const std::string resource = route_text::extract_resource_name(recorded_path);
    const std::string controller_resource = _blueprint_parts::_controller_resource(module, resource);
    const std::string action = route_text::guess_action_from_path(recorded_path);
    const std::string controller_method =
        route_text::synthesize_controller_method(target.method, controller_resource, action);
    const Json actor = actor_value(_infer_actor(target, call_map), target);
    const std::string name =
        api_name && !api_name->empty() ? *api_name : generated_api_name(target.method, action, resource);

    const Json params = _blueprint_parts::_build_params(target);
    const Json* contract = options.response_contract.is_object() ? &options.response_contract : nullptr;
    const _blueprint_parts::StatefulSourceFound stateful_source{options.stateful_source_id};
    const Json dependencies = _blueprint_parts::_build_dependencies(
        target, links, call_map, contract, options.is_stateful_source_known ? &stateful_source : nullptr);
    Json body_schema =
        body_shape_guess::infer_body_schema(target.request_body, _blueprint_variants::_bound_data_fields(dependencies));
    const Json response = _blueprint_parts::_build_response(target, contract);
    const Json headers = _blueprint_parts::_build_request_headers(target);

    const bool has_body_schema = body_schema.is_object() && !body_schema.empty();
    // The case generator reads the sibling calls only to find a DELETE of the same resource, so
    // it gets that one alone: a large recording then costs no copy per call.
    std::vector<db::ApiCallRow> siblings;
    if (const db::ApiCallRow* sibling = sibling_delete(target, call_map)) siblings.push_back(*sibling);
    // Each recorded path's resource, worked out once for every dependency checked.
    ResourceNames resources;
    std::optional<std::string> api_actor;
    if (actor.is_string()) api_actor = actor.get<std::string>();
    const Json test_cases = _blueprint_variants::_generate_analysis_test_cases(
        target, has_body_schema ? body_schema : Json(nullptr), name, module_folder, dependencies,
        {.api_params = params,
         .strategy = options.strategy,
         .api_actor = api_actor,
         .auth_accounts = options.auth_accounts,
         .sibling_calls = siblings,
         .response_contract = contract,
         .is_deleted = [&call_map, &resources](const Json& dependency, const std::string& id) {
             return deleted_after_source(dependency, id, call_map, resources);
         },
         .login_paths = options.login_paths,
         .login_seq = options.login_seq});

    // Marked after case generation, which sees the schema as inferred.
    if (has_body_schema) {
        for (auto& [field, entry] : body_schema.items()) {
            if (entry.is_object() && !entry.contains("source")) entry["source"] = "recording";
        }
    }

    Json entry = Json::object();
    entry["name"] = name;
    entry["module"] = module_folder;
    entry["resource_name"] = resource;
    entry["method"] = target.method;
    entry["path"] = path_template;
    entry["controller_file"] = nullptr;
    entry["controller_method"] = controller_method;
    entry["permission"] = nullptr;
    entry["actor"] = actor;
    entry["params"] = params;
    entry["headers"] = headers;
    if (has_body_schema) entry["body_schema"] = body_schema;
    entry["response"] = response;
    entry["dependencies"] = dependencies;

    Json meta = Json::object();
    meta["schema_version"] = SCHEMA_VERSION;
    meta["backend_repo"] = "proxy_recording";
    meta["base_url"] = target.scheme + "://" + target.host;
    meta["admin_api_prefix"] = route_text::detect_api_prefix(recorded_path);
    meta["source"] = "proxy_recording";
    meta["session_id"] = target.session_id;

    Json document = Json::object();
    document["_meta"] = std::move(meta);
    document["apis"] = Json::array({std::move(entry)});
    document["test_cases"] = test_cases;
    return document;
}

namespace {

// _find_target_call over calls or their outlines.
template <class Call>
const Call* find_target(std::span<const Call> calls, std::optional<std::int64_t> call_id,
                        const std::optional<std::string>& path, const std::optional<std::string>& method) {
    if (call_id) {
        const auto it = std::find_if(calls.begin(), calls.end(), [&](const auto& call) { return call.id == *call_id; });
        return it == calls.end() ? nullptr : &*it;
    }
    if (!path || path->empty()) return nullptr;
    const std::optional<std::string> wanted =
        method && !method->empty() ? std::optional<std::string>(text::upper(*method)) : std::nullopt;
    const auto it = std::find_if(calls.begin(), calls.end(), [&](const auto& call) {
        return call.path == *path && (!wanted || call.method == *wanted);
    });
    return it == calls.end() ? nullptr : &*it;
}

}  // namespace

const db::ApiCallRow* _find_target_call(std::span<const db::ApiCallRow> calls, std::optional<std::int64_t> call_id,
                                        const std::optional<std::string>& path,
                                        const std::optional<std::string>& method) {
    return find_target(calls, call_id, path, method);
}

std::vector<std::int64_t> _session_list(std::optional<std::int64_t> session_id,
                                        const std::optional<std::vector<std::int64_t>>& session_ids) {
    std::vector<std::int64_t> sessions = session_ids.value_or(std::vector<std::int64_t>{});
    if (session_id && std::find(sessions.begin(), sessions.end(), *session_id) == sessions.end()) {
        sessions.insert(sessions.begin(), *session_id);
    }
    return sessions;
}

std::optional<std::vector<std::int64_t>> parse_session_list(std::string_view value) {
    std::vector<std::int64_t> ids;
    for (const std::string& raw : text::split(value, ",")) {
        const std::string piece = text::strip(raw);
        if (piece.empty()) continue;
        const std::size_t digits_from = (piece[0] == '+' || piece[0] == '-') ? 1 : 0;
        const bool is_number =
            digits_from < piece.size() && std::all_of(piece.begin() + static_cast<std::ptrdiff_t>(digits_from),
                                                      piece.end(), [](char c) { return c >= '0' && c <= '9'; });
        std::int64_t id = 0;
        const char* first = piece.data() + (piece[0] == '+' ? 1 : 0);
        if (!is_number || std::from_chars(first, piece.data() + piece.size(), id).ec != std::errc()) {
            return std::nullopt;
        }
        ids.push_back(id);
    }
    return ids;
}

namespace {

// A document, the calls its conversion read and the forms of the paths its sessions' facts knew.
struct Converted {
    Json document;
    CallMap call_map;
    std::vector<session_facts::PathForms> path_forms{};
};

struct ViewPairHash {
    std::size_t operator()(const std::pair<std::string_view, std::string_view>& views) const {
        const std::hash<std::string_view> hash;
        return hash(views.first) * 31 + hash(views.second);
    }
};

// The api entries' naming fields of the calls of `call_map`, one per method and template. A
// marked path among `forms` takes its template and module from there.
std::vector<Json> recorded_apis(const CallMap& call_map, std::span<const session_facts::PathForms> forms) {
    std::unordered_map<std::string_view, const session_facts::PathForms*> known;
    for (const session_facts::PathForms& form : forms) known.try_emplace(form.marked, &form);
    std::vector<Json> out;
    // Method and template of each entry made, as views into the calls, the forms and `made`.
    std::unordered_set<std::pair<std::string_view, std::string_view>, ViewPairHash> seen;
    std::vector<std::unique_ptr<const std::string>> made;
    for (const _blueprint_parts::CallOutline* call : call_map.calls()) {
        const auto it = known.find(call->path);
        const session_facts::PathForms* form = it == known.end() ? nullptr : it->second;
        if (form == nullptr) made.push_back(std::make_unique<const std::string>(route_text::normalize_path_template(call->path)));
        const std::string& path_template = form ? form->path_template : *made.back();
        // Only a new method and template is worth its entry.
        if (!seen.emplace(call->method, path_template).second) continue;
        out.push_back(Json{{"module", form ? form->module : route_text::module_folder(call->path)},
                           {"method", call->method},
                           {"path", path_template}});
    }
    return out;
}

Converted convert(const ConvertRequest& request) {
    const std::vector<std::int64_t> sessions = _session_list(request.session_id, request.session_ids);
    if (sessions.empty()) throw InvalidInput("Must provide session_id or session_ids.");
    const project_config::ApiSettingsRead settings =
        request.env_settings ? *request.env_settings : project_config::read_committed_settings(request.env_yaml_path);
    BuildOptions options{.strategy = _blueprint_variants::_load_test_strategy(settings),
                         .auth_accounts = _blueprint_variants::_load_auth_accounts(settings),
                         .login_paths = _blueprint_variants::_load_login_paths(settings)};

    db::Connection conn = db::get_existing_connection(request.db_path);
    for (std::int64_t id : sessions) db::require_session(conn, id);
    // A repeated session adds its calls again, but the call map keeps each at its first place.
    std::vector<std::int64_t> distinct;
    for (std::int64_t id : sessions) {
        if (std::find(distinct.begin(), distinct.end(), id) == distinct.end()) distinct.push_back(id);
    }
    // The document reads the session whole only through its facts (the first session's with its
    // contract): the calls any walk over the merged calls can pick. The others are never read.
    std::vector<session_facts::SessionFacts> facts;
    std::int64_t call_count = 0;
    for (std::size_t i = 0; i < distinct.size(); ++i) {
        facts.push_back(session_facts::load_facts(conn, request.db_path, distinct[i], i == 0, request.cache.dir));
        call_count += facts.back().call_count;
    }
    if (call_count == 0) throw InvalidInput(fmt::format("Sessions {} have no API calls.", session_list_text(sessions)));
    const auto place_of = [&distinct](const auto& call) {
        const auto index = std::find(distinct.begin(), distinct.end(), call.session_id) - distinct.begin();
        return std::tuple(index, call.seq, call.id);
    };
    const auto is_converted = [&distinct](const db::ApiCallRow& call) {
        return std::find(distinct.begin(), distinct.end(), call.session_id) != distinct.end();
    };
    // The first call of each method and path is among the outlines, so a path finds its target
    // there, the first in merged order. A websocket upgrade opens a channel, it is not an API: no
    // document, and no part in another's.
    using _blueprint_parts::CallOutline;
    const auto first_found = [&](std::vector<CallOutline> session_facts::SessionFacts::*calls) -> const CallOutline* {
        for (const session_facts::SessionFacts& session : facts) {
            if (const CallOutline* found = find_target(std::span<const CallOutline>(session.*calls), std::nullopt,
                                                       request.target_path, request.target_method)) {
                return found;
            }
        }
        return nullptr;
    };
    std::optional<db::ApiCallRow> target;
    if (request.target_call_id) {
        target = whole_call(conn, *request.target_call_id);
        if (target && !is_converted(*target)) target.reset();
    } else if (const CallOutline* found = first_found(&session_facts::SessionFacts::calls)) {
        target = whole_call(conn, found->id);
    } else if (const CallOutline* upgrade = first_found(&session_facts::SessionFacts::upgrades)) {
        target = whole_call(conn, upgrade->id);
    }
    if (!target) throw InvalidInput("Target API call not found.");
    if (session_facts::is_upgrade(*target)) {
        throw InvalidInput(fmt::format(
            "Call #{} ({} {}) is a websocket upgrade (answered {}), not an API: no document is written for it.",
            target->id, target->method, target->path, target->status_code));
    }
    // A path holding "/sessions" names a login only where a login chain does, and a session is
    // often a business record. Without a chain in env.yaml, the chain the login tests find in
    // the target's own recording decides, as `analyze login --write-env` would have written it.
    session_facts::SessionFacts& target_facts =
        facts[static_cast<std::size_t>(std::find(distinct.begin(), distinct.end(), target->session_id) - distinct.begin())];
    if (options.login_paths.empty() && text::contains(text::lower(target->path), "/sessions")) {
        options.login_paths =
            recorded_login(conn, target_facts, target->session_id)["step_paths"].get<std::vector<std::string>>();
    }
    // Only a call answered without a credential can be public, and only the login tells: the
    // session is read for its login then alone.
    if (target->status_code >= 200 && target->status_code < 300 && _blueprint_variants::_sends_no_credential(*target)) {
        const Json& seq = recorded_login(conn, target_facts, target->session_id)["seq"];
        if (seq.is_number_integer()) options.login_seq = seq.get<std::int64_t>();
    }
    // The facts are kept as they stand now, once the document is made; their calls then become
    // the call map's as they are.
    std::vector<session_facts::StoredFacts> kept;
    for (const session_facts::SessionFacts& session : facts) kept.push_back(session_facts::stored_facts(session, request.cache));
    std::vector<CallOutline> outlines = std::move(facts.front().calls);
    for (std::size_t i = 1; i < facts.size(); ++i) {
        outlines.insert(outlines.end(), std::make_move_iterator(facts[i].calls.begin()),
                        std::make_move_iterator(facts[i].calls.end()));
        facts[i].calls = {};
    }
    const std::int64_t target_id = target->id;
    const std::vector<db::ParamLinkRow> links = db::get_links_for_call(conn, target_id);
    // One session's varying names are among its facts; several sessions vary together.
    const std::vector<std::string> names =
        name_ids(*target, links, outlines, facts.size() == 1 ? facts.front().varying_names : std::nullopt);

    std::vector<db::ApiCallRow> wholes;
    wholes.push_back(std::move(*target));
    for (const db::ParamLinkRow& link : links) {
        // A link may name a call of a session that is not converted: it stays out.
        std::optional<db::ApiCallRow> source = whole_call(conn, link.source_call_id);
        if (source && is_converted(*source) && !session_facts::is_upgrade(*source)) wholes.push_back(std::move(*source));
    }
    // The calls read whole are picked by the paths the document sees (names marked), and
    // marked again once read. One session's facts know how its outlines are marked.
    std::vector<std::int64_t> changed;
    const PathMarks marks(names, facts.size() == 1 ? &facts.front() : nullptr);
    mark_paths(outlines, marks, changed);
    mark_paths(wholes, marks, changed);
    // The call map in merged order: the outlines, the target and the sources of its links. A
    // call read whole replaces its outline in place; the others go where they were recorded.
    CallMap call_map(std::move(outlines));
    for (db::ApiCallRow& whole : wholes) call_map.insert(std::move(whole));
    call_map.order_by([&place_of](const CallOutline& a, const CallOutline& b) { return place_of(a) < place_of(b); });
    // A call neither marked nor read whole would be marked the same again: only the others are.
    _blueprint_parts::StatefulSourceFound prior;
    const std::vector<std::int64_t> filled = fill_whole_calls(conn, target_id, links, call_map, prior);
    changed.insert(changed.end(), filled.begin(), filled.end());
    std::sort(changed.begin(), changed.end());
    changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
    const std::vector<std::int64_t> remarked = mark_name_ids(marks, call_map, changed);
    // A call read whole is marked as its outline was; the stateful inference saw the paths it
    // sees now unless another call was marked anew.
    std::vector<std::int64_t> sorted_filled = filled;
    std::sort(sorted_filled.begin(), sorted_filled.end());
    if (std::all_of(remarked.begin(), remarked.end(), [&](std::int64_t id) {
            return std::binary_search(sorted_filled.begin(), sorted_filled.end(), id);
        })) {
        options.is_stateful_source_known = true;
        options.stateful_source_id = prior.call_id;
    }
    // The contract of the first session: how its backend says success and where its data sits.
    if (facts.front().contract && facts.front().contract->is_object()) options.response_contract = *facts.front().contract;
    const db::ApiCallRow whole_target = *call_map.find(target_id);
    Json document = _build_json(whole_target, links, call_map, request.api_name, options);
    Converted out{std::move(document), std::move(call_map)};
    // Kept once they served a document: a conversion that fails leaves nothing behind.
    for (const session_facts::StoredFacts& stored : kept) session_facts::save_facts(stored);
    for (session_facts::SessionFacts& session : facts) {
        if (!session.path_forms) continue;
        if (out.path_forms.empty()) {
            out.path_forms = std::move(*session.path_forms);
        } else {
            out.path_forms.insert(out.path_forms.end(), std::make_move_iterator(session.path_forms->begin()),
                                  std::make_move_iterator(session.path_forms->end()));
        }
    }
    return out;
}

}  // namespace

Json convert_to_analysis_json(const ConvertRequest& request) { return convert(request).document; }

std::filesystem::path facts_cache_dir(const std::filesystem::path& output_dir) {
    return (output_dir.empty() ? std::filesystem::path(".") : output_dir) / "convert_cache";
}

std::string analysis_file_name(const Json& api_entry) {
    using route_text::python_name_part;
    const std::string module_part =
        python_name_part(route_text::safe_filename_value(api_entry.value("module", Json()), "default"), "default");
    const std::string path = api_entry.value("path", std::string());
    std::string resource = route_text::extract_resource_name(path);
    if (resource.starts_with(module_part + "_")) resource.erase(0, module_part.size() + 1);
    const std::string resource_part = python_name_part(resource, "resource");
    const std::string action_part = python_name_part(route_text::guess_action_from_path(path), "");
    if (!action_part.empty()) return fmt::format("{}_{}_{}.json", module_part, action_part, resource_part);
    // Without an action word several methods and templates share module and resource
    // (GET /items, POST /items, GET /items/{id}): the method and the placeholders tell them apart.
    std::string name = fmt::format("{}_{}_{}", module_part, resource_part,
                                   python_name_part(text::lower(api_entry.value("method", std::string())), "call"));
    std::vector<std::string> placeholders;
    for (const std::string& segment : text::split(path, "/")) {
        if (segment.size() > 2 && segment.front() == '{' && segment.back() == '}') {
            placeholders.push_back(python_name_part(segment.substr(1, segment.size() - 2), "param"));
        }
    }
    if (!placeholders.empty()) name += "_by_" + text::join(placeholders, "_");
    return name + ".json";
}

namespace {

// document_file_name with the recorded APIs made by `recorded_apis` only when the name needs them.
std::string document_file_name(const Json& api_entry, const std::function<std::vector<Json>()>& recorded_apis) {
    const std::string name = analysis_file_name(api_entry);
    const std::string method = api_entry.value("method", std::string());
    // Only an action-word name leaves the method out.
    if (route_text::guess_action_from_path(api_entry.value("path", std::string())).empty()) return name;
    const std::vector<Json> recorded = recorded_apis();
    const bool meets_other_method = std::any_of(recorded.begin(), recorded.end(), [&](const Json& other) {
        return other.value("method", std::string()) != method && analysis_file_name(other) == name;
    });
    if (!meets_other_method) return name;
    return fmt::format("{}_{}.json", name.substr(0, name.size() - std::string_view(".json").size()),
                       route_text::python_name_part(text::lower(method), "call"));
}

}  // namespace

std::string document_file_name(const Json& api_entry, std::span<const Json> recorded) {
    return document_file_name(api_entry, [&recorded] { return std::vector<Json>(recorded.begin(), recorded.end()); });
}

std::filesystem::path _free_document_path(const std::filesystem::path& output_dir, const Json& api_entry) {
    return _free_document_path(output_dir, api_entry, analysis_file_name(api_entry));
}

std::filesystem::path _free_document_path(const std::filesystem::path& output_dir, const Json& api_entry,
                                          const std::string& name) {
    const std::string stem = name.substr(0, name.size() - std::string_view(".json").size());
    for (int n = 1; n <= MAX_NAME_TRIES; ++n) {
        const std::string candidate = n == 1 ? name : fmt::format("{}_{}.json", stem, n);
        const std::filesystem::path path = output_dir / candidate;
        if (!holds_other_api(path, api_entry)) return path;
    }
    throw FileError(fmt::format("{}: no free file name for {} {}", (output_dir / name).string(),
                                api_entry.value("method", std::string()), api_entry.value("path", std::string())));
}

std::string convert_and_save(const ConvertRequest& request) {
    const Converted converted = convert(request);
    const Json& document = converted.document;
    const Json& api_entry = document["apis"][0];
    const std::filesystem::path file =
        _free_document_path(request.output_dir, api_entry,
                            document_file_name(api_entry, [&converted] { return recorded_apis(converted.call_map, converted.path_forms); }));
    const std::filesystem::path plan_file = planning::plan_path(file);
    // Both are written whole before either is renamed: a document never stands without its
    // plan. Both are made again from the recording, so neither waits for a disk sync.
    files::AtomicWriter document_writer(file, 0644, files::Sync::none);
    // The stored form ends with the closing brace, no line break.
    document_writer.write(json_text::dumps_pretty(document));
    files::AtomicWriter plan_writer(plan_file, 0644, files::Sync::none);
    plan_writer.write(json_text::dumps_pretty(planning::plan_of(document, file.filename().string())) + "\n");
    // The plan reads as newer than its document: equal times would make it look stale.
    const std::int64_t now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    std::chrono::system_clock::now().time_since_epoch()).count();
    document_writer.set_times(now_ns, now_ns);
    plan_writer.set_times(now_ns, now_ns + 1000);
    document_writer.commit();
    plan_writer.commit();
    planning::write_plan_sidecars(request.output_dir.empty() ? std::filesystem::path(".") : request.output_dir);
    return normalised_path_text(file);
}

}  // namespace vexlorin::blueprint_writer
