// Per-call comparison of a run recording with its baseline, and the report over both sessions.
#include "api/analyzer/sessions/baseline_compare.hpp"

#include "api/common/browser_headers.hpp"
#include "api/common/origin_sorter.hpp"
#include "api/common/leaf_walker.hpp"
#include "api/common/request_semantics.hpp"
#include "api/common/route_text.hpp"
#include "api/recorder/call_views.hpp"
#include "core/json_text.hpp"
#include "core/pyvalue.hpp"
#include "core/secrets.hpp"
#include "core/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <unordered_map>

namespace vexlorin::baseline_compare {
namespace {

constexpr std::array<std::string_view, 5> MSG_KEYS = {"msg", "message", "error", "errMsg", "errorMessage"};

// "unauthori" is a stem: it matches unauthorized and unauthorised.
constexpr std::array<std::string_view, 18> _FAILURE_MSG_KEYWORDS = {
    "失败",      "错误",     "异常",    "参数",      "无效",      "不存在",   "权限",
    "未登录",    "already",  "not found", "invalid", "forbidden", "unauthori", "missing",
    "required",  "denied",   "fail",    "error"};

// Accept-Language is the browser's locale, sent on every call; a test client has none.
constexpr std::array<std::string_view, 27> _HEADER_DIFF_SKIP = {
    "authorization", "cookie", "accept-language",
    "content-length", "content-type", "host", "connection", "accept-encoding", "proxy-connection", "te",
    "trailer", "transfer-encoding", "upgrade-insecure-requests",
    "user-agent", "referer", "origin",
    "x-csrf-token", "x-xsrf-token", "csrf-token", "xsrf-token", "csrftoken",
    "x-request-id", "x-trace-id", "x-b3-traceid", "x-b3-spanid", "traceparent", "tracestate"};

// Request headers whose values change with every session, request or cache state: dates, cache
// validators, request and trace ids, websocket handshakes. Compared, they would differ on a
// second recording of the very same flow.
constexpr std::array<std::string_view, 9> VOLATILE_HEADERS = {
    "date", "if-modified-since", "if-unmodified-since", "if-none-match", "if-match", "if-range",
    "x-correlation-id", "correlation-id", "request-id"};
constexpr std::array<std::string_view, 6> VOLATILE_HEADER_PREFIXES = {
    "sec-websocket-", "x-request-", "x-trace-", "x-b3-", "x-amzn-trace", "sentry-"};

// The Accept a test client sends on its own: the runtime's session asks for JSON, a bare
// requests session for anything.
constexpr std::array<std::string_view, 2> CLIENT_DEFAULT_ACCEPTS = {"application/json", "*/*"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

bool is_set(const std::optional<std::string>& text) { return text && !text->empty(); }

bool is_2xx(std::int64_t status) { return status >= 200 && status < 300; }

bool is_volatile_header(std::string_view lowered) {
    if (contains(VOLATILE_HEADERS, lowered)) return true;
    return std::any_of(VOLATILE_HEADER_PREFIXES.begin(), VOLATILE_HEADER_PREFIXES.end(),
                       [&](std::string_view prefix) { return lowered.starts_with(prefix); });
}

// A 304 answers from the client's cache: it stands for the 200 it revalidated.
std::int64_t compared_status(std::int64_t status) { return status == 304 ? 200 : status; }

// A websocket handshake: its headers are the protocol's, not the API's.
bool is_upgrade(const db::ApiCallRow& call) {
    return request_semantics::is_websocket_upgrade(call.status_code, call.request_headers);
}

// A 2xx answer whose business code is not the success value, or whose message reads as a failure.
bool is_failing_2xx(const db::ApiCallRow& call, const std::optional<std::string>& code_path,
                    const Json& success_value) {
    if (!is_2xx(call.status_code)) return false;
    const Json code = _response_code_from_body(call.response_body, code_path);
    if (is_set(code_path) && !success_value.is_null() && !code.is_null() && !pyvalue::equal(code, success_value)) {
        return true;
    }
    return _looks_like_failure_msg(_response_msg(call.response_body));
}

// How a call ended, as pairing sees it: a failed login is paired with a failed attempt.
enum class Outcome { success, failed_success, redirect, client_error, server_error, other };

Outcome outcome_of(const db::ApiCallRow& call, const ResponseContract& contract) {
    const std::int64_t status = compared_status(call.status_code);
    if (is_2xx(status)) {
        return is_failing_2xx(call, contract.code_path, contract.success_value) ? Outcome::failed_success
                                                                                : Outcome::success;
    }
    if (status >= 300 && status < 400) return Outcome::redirect;
    if (status >= 400 && status < 500) return Outcome::client_error;
    if (status >= 500 && status < 600) return Outcome::server_error;
    return Outcome::other;
}

// The query parameter names of a call, sorted: a list read and an aggregate read of one path
// (?aggregate[count]=*) ask different questions.
std::string query_shape(const db::ApiCallRow& call) {
    std::vector<std::string> names;
    if (call.query_params.is_object()) {
        for (const auto& [key, value] : call.query_params.items()) {
            if (!request_semantics::is_cache_buster(key, value)) names.push_back(key);
        }
    }
    std::sort(names.begin(), names.end());
    return text::join(names, "&");
}

void drop_false_success(Json& issues) {
    Json kept = Json::array();
    for (Json& found : issues) {
        if (found["kind"] != "false_positive_200") kept.push_back(std::move(found));
    }
    issues = std::move(kept);
}

// What pairing reads of a call: how it ended, its query shape and whether it answered 2xx.
struct PairFacts {
    Outcome outcome = Outcome::other;
    std::string shape;
    bool answered_2xx = false;
};

PairFacts facts_of(const db::ApiCallRow& call, const ResponseContract& contract) {
    return {outcome_of(call, contract), query_shape(call), is_2xx(call.status_code)};
}

// Where the endpoint's peer lies among `peers`: the first that answered 2xx, else the last;
// nullopt when there are none.
template <class Peer, class Answered2xx>
std::optional<std::size_t> endpoint_peer(const std::vector<Peer>& peers, Answered2xx answered_2xx) {
    if (peers.empty()) return std::nullopt;
    const auto first_ok = std::find_if(peers.begin(), peers.end(), answered_2xx);
    return static_cast<std::size_t>((first_ok != peers.end() ? first_ok : peers.end() - 1) - peers.begin());
}

// The baseline peer of each run call of one endpoint, from the facts of the calls alone: the
// baseline call of the same outcome and query shape in the same order (the last one when the run
// has more), else one of the same outcome, else the endpoint's peer of _pick_baseline_peer.
class PeerPairing {
public:
    explicit PeerPairing(std::vector<PairFacts> peers)
        : peers_(std::move(peers)), fallback_(endpoint_peer(peers_, [](const PairFacts& peer) { return peer.answered_2xx; })) {
        for (std::size_t i = 0; i < peers_.size(); ++i) {
            by_shape_[{peers_[i].outcome, peers_[i].shape}].push_back(i);
            by_outcome_[peers_[i].outcome].push_back(i);
        }
    }

    // The peer (its place among the endpoint's baseline calls) of the next run call; nullopt
    // when the baseline has no call of the endpoint.
    std::optional<std::size_t> next(const PairFacts& run) {
        std::pair<Outcome, std::string> shape_key{run.outcome, run.shape};
        const std::size_t same_outcome = seen_outcome_[run.outcome]++;
        const std::size_t same_shape = seen_shape_[shape_key]++;
        if (const auto it = by_shape_.find(shape_key); it != by_shape_.end()) return nth_or_last(it->second, same_shape);
        if (const auto it = by_outcome_.find(run.outcome); it != by_outcome_.end()) {
            return nth_or_last(it->second, same_outcome);
        }
        return fallback_;
    }

    const PairFacts& peer(std::size_t index) const { return peers_[index]; }

    bool baseline_succeeds() const { return by_outcome_.contains(Outcome::success); }

private:
    static std::size_t nth_or_last(const std::vector<std::size_t>& matches, std::size_t nth) {
        return matches[std::min(nth, matches.size() - 1)];
    }

    std::vector<PairFacts> peers_;
    std::map<std::pair<Outcome, std::string>, std::vector<std::size_t>> by_shape_;
    std::map<Outcome, std::vector<std::size_t>> by_outcome_;
    std::optional<std::size_t> fallback_;
    std::map<std::pair<Outcome, std::string>, std::size_t> seen_shape_;
    std::map<Outcome, std::size_t> seen_outcome_;
};

std::string shown_header_value(std::string_view name, const std::string& value) {
    // Credential headers that reach the comparison (x-api-key, satoken...) show masked.
    return secrets::is_sensitive_header(name) ? secrets::mask(value) : value;
}

Json issue(std::string_view kind, Json detail) {
    Json out = Json::object();
    out["kind"] = kind;
    out["detail"] = std::move(detail);
    return out;
}

Json sorted_names(const std::vector<std::string>& names) {
    Json out = Json::array();
    for (const std::string& name : names) out.push_back(name);
    return out;
}

// Field-name and header issues between the peer and the run call.
void diff_requests(const db::ApiCallRow& run_call, const db::ApiCallRow& peer, Json& issues) {
    const std::set<std::string> peer_fields = _request_field_names(peer);
    const std::set<std::string> run_fields = _request_field_names(run_call);
    std::vector<std::string> missing;
    std::vector<std::string> extra;
    std::set_difference(peer_fields.begin(), peer_fields.end(), run_fields.begin(), run_fields.end(),
                        std::back_inserter(missing));
    std::set_difference(run_fields.begin(), run_fields.end(), peer_fields.begin(), peer_fields.end(),
                        std::back_inserter(extra));
    if (!missing.empty()) issues.push_back(issue("missing_request_fields", sorted_names(missing)));
    if (!extra.empty()) issues.push_back(issue("extra_request_fields", sorted_names(extra)));

    // A websocket handshake's headers are the protocol's own.
    const bool compares_headers = !is_upgrade(run_call) && !is_upgrade(peer);
    const auto peer_headers = compares_headers ? _request_headers(peer) : std::map<std::string, std::string>{};
    const auto run_headers = compares_headers ? _request_headers(run_call) : std::map<std::string, std::string>{};
    Json missing_headers = Json::array();
    Json changed_headers = Json::array();
    for (const auto& [name, value] : peer_headers) {
        const auto run = run_headers.find(name);
        if (run == run_headers.end()) {
            Json row = Json::object();
            row["name"] = name;
            row["baseline_value"] = shown_header_value(name, value);
            missing_headers.push_back(std::move(row));
        } else if (secrets::is_sensitive_header(name)) {
            // A credential or nonce belongs to its session: the run logs in anew, so only its
            // presence is compared.
            continue;
        } else if (name == "accept" && contains(CLIENT_DEFAULT_ACCEPTS, run->second)) {
            continue;  // the test client's own default, not the test's choice
        } else if (run->second != value) {
            Json row = Json::object();
            row["name"] = name;
            row["baseline_value"] = shown_header_value(name, value);
            row["run_value"] = shown_header_value(name, run->second);
            changed_headers.push_back(std::move(row));
        }
    }
    if (!missing_headers.empty()) issues.push_back(issue("missing_request_headers", std::move(missing_headers)));
    if (!changed_headers.empty()) issues.push_back(issue("header_value_mismatch", std::move(changed_headers)));

    if (is_set(peer.actor) && peer.actor != run_call.actor) {
        const std::string baseline = pyvalue::repr(json_text::or_null(peer.actor));
        issues.push_back(issue("actor_mismatch",
                               fmt::format("baseline actor={} but run actor={} — script likely missing "
                                           "api_session(role={})",
                                           baseline, pyvalue::repr(json_text::or_null(run_call.actor)), baseline)));
    }
}

}  // namespace

EndpointKey _key_for(const db::ApiCallRow& call) {
    return {text::upper(call.method), route_text::normalize_path_template(call.path)};
}

Json _response_code_from_body(const Json& body, const std::optional<std::string>& code_path) {
    if (!is_set(code_path) || !body.is_object()) return nullptr;
    const Json* code = leaf_walker::value_at_path(body, *code_path);
    return code == nullptr ? Json(nullptr) : *code;
}

std::string _response_msg(const Json& body) {
    if (!body.is_object()) return "";
    for (const std::string_view key : MSG_KEYS) {
        const auto it = body.find(key);
        if (it != body.end() && it->is_string()) return it->get<std::string>();
    }
    return "";
}

bool _looks_like_failure_msg(std::string_view msg) {
    if (msg.empty()) return false;
    const std::string lowered = text::lower(msg);
    return std::any_of(_FAILURE_MSG_KEYWORDS.begin(), _FAILURE_MSG_KEYWORDS.end(),
                       [&](std::string_view keyword) { return lowered.find(keyword) != std::string::npos; });
}

void _flatten(const Json& obj, const std::string& prefix, std::set<std::string>& out) {
    if (obj.is_object()) {
        for (const auto& [key, value] : obj.items()) {
            std::string name = prefix.empty() ? key : fmt::format("{}.{}", prefix, key);
            out.insert(name);
            if (value.is_object() || value.is_array()) _flatten(value, name, out);
        }
    } else if (obj.is_array() && !obj.empty()) {
        _flatten(obj.front(), prefix + "[]", out);
    }
}

std::set<std::string> _request_field_names(const db::ApiCallRow& call) {
    std::set<std::string> names;
    if (call.query_params.is_object()) {
        // A cache-buster (`_=<epoch millis>`) is no business parameter: a test client sends none.
        for (const auto& [key, value] : call.query_params.items()) {
            if (!request_semantics::is_cache_buster(key, value)) names.insert("query." + key);
        }
    }
    if (call.request_body.is_object()) _flatten(call.request_body, "body", names);
    return names;
}

std::map<std::string, std::string> _request_headers(const db::ApiCallRow& call) {
    std::map<std::string, std::string> out;
    if (!call.request_headers.is_object()) return out;
    for (const auto& [key, value] : call.request_headers.items()) {
        const std::string name = text::strip(key);
        if (name.empty()) continue;
        std::string lowered = text::lower(name);
        if (contains(_HEADER_DIFF_SKIP, lowered) || is_volatile_header(lowered)) continue;
        // A test client neither sends nor needs what the browser adds on its own.
        if (browser_headers::is_browser_controlled_header(lowered)) continue;
        const Json& picked = value.is_array() && !value.empty() ? value.front() : value;
        out[std::move(lowered)] = picked.is_null() ? std::string() : pyvalue::str(picked);
    }
    return out;
}

const db::ApiCallRow* _pick_baseline_peer(const std::vector<const db::ApiCallRow*>& peers) {
    const std::optional<std::size_t> at =
        endpoint_peer(peers, [](const db::ApiCallRow* call) { return is_2xx(call->status_code); });
    return at ? peers[*at] : nullptr;
}

Json _diff_call(const db::ApiCallRow& run_call, const db::ApiCallRow* baseline_peer,
                const std::optional<std::string>& code_path, const Json& success_value) {
    Json issues = Json::array();
    const std::int64_t run_status = run_call.status_code;
    const Json run_code = _response_code_from_body(run_call.response_body, code_path);
    const std::string run_msg = _response_msg(run_call.response_body);

    if (baseline_peer == nullptr) {
        issues.push_back(issue("not_in_baseline", "run exercised an endpoint absent from the baseline"));
    } else {
        const std::int64_t baseline_status = baseline_peer->status_code;
        if (compared_status(baseline_status) != compared_status(run_status)) {
            issues.push_back(issue("status_mismatch", fmt::format("run={} baseline={}", run_status, baseline_status)));
        }
        // A 304 carries no body: there is no code to compare.
        const bool has_bodies = run_status != 304 && baseline_status != 304;
        const Json baseline_code = _response_code_from_body(baseline_peer->response_body, code_path);
        if (has_bodies && is_set(code_path) && !pyvalue::equal(run_code, baseline_code)) {
            issues.push_back(issue("code_mismatch", fmt::format("{} run={} baseline={}", *code_path,
                                                                pyvalue::repr(run_code), pyvalue::repr(baseline_code))));
        }
        diff_requests(run_call, *baseline_peer, issues);
    }

    if (is_2xx(run_status)) {
        if (is_set(code_path) && !success_value.is_null() && !run_code.is_null() &&
            !pyvalue::equal(run_code, success_value)) {
            issues.push_back(issue("false_positive_200",
                                   fmt::format("HTTP {} but {}={} != {}", run_status, *code_path,
                                               pyvalue::repr(run_code), pyvalue::repr(success_value))));
        } else if (_looks_like_failure_msg(run_msg)) {
            issues.push_back(issue("false_positive_200", fmt::format("HTTP {} but body msg looks like an error: {}",
                                                                     run_status, pyvalue::repr_text(run_msg))));
        }
    }

    Json entry = Json::object();
    entry["run_call_id"] = run_call.id;
    entry["method"] = run_call.method;
    entry["path"] = run_call.path;
    entry["status_code"] = run_status;
    // Without a business code there is nothing to show but null on every call.
    if (is_set(code_path)) entry["code"] = run_code;
    entry["msg"] = run_msg;
    entry["baseline_call_id"] = baseline_peer == nullptr ? Json(nullptr) : Json(baseline_peer->id);
    entry["issues"] = std::move(issues);
    return entry;
}

namespace {

// Adds calls to the keys of one session.
class KeysBuilder {
public:
    void add(const db::ApiCallRow& call) {
        if (!call.host.empty()) origin_sorter::add_call(base_url_, call_views::view_of(call));
        const auto [host, is_new_host] = host_of_.try_emplace(text::lower(call.host), keys_.hosts.size());
        if (is_new_host) keys_.hosts.push_back(host->first);
        const auto [endpoint, is_new_endpoint] = endpoint_of_.try_emplace(_key_for(call), keys_.endpoints.size());
        if (is_new_endpoint) keys_.endpoints.push_back(endpoint->first);
        keys_.calls.push_back({.id = call.id, .index = keys_.calls.size(), .endpoint = endpoint->second,
                               .host = host->second});
    }
    SessionKeys finish() {
        const std::string base_url = origin_sorter::primary_base_url(base_url_);
        const std::size_t sep = base_url.find("://");
        keys_.business_host = text::lower(sep == std::string::npos ? base_url : base_url.substr(sep + 3));
        return std::move(keys_);
    }

private:
    SessionKeys keys_;
    origin_sorter::HostTallies base_url_;
    std::unordered_map<std::string, std::size_t> host_of_;
    std::map<EndpointKey, std::size_t> endpoint_of_;
};

// The calls of one endpoint, as keys in seq order.
struct KeyGroup {
    EndpointKey key;
    std::vector<const CallKey*> calls;
};

// The calls of `keys` to its business host grouped by endpoint, ordered by endpoint key; the
// count and the sorted names of the other hosts of the calls left out.
struct BusinessGroups {
    std::vector<KeyGroup> groups;
    std::size_t left_out = 0;
    std::vector<std::string> other_hosts;
};
BusinessGroups business_groups(const SessionKeys& keys) {
    BusinessGroups out;
    std::vector<std::optional<std::size_t>> group_of(keys.endpoints.size());
    for (const CallKey& call : keys.calls) {
        const std::string& host = keys.hosts[call.host];
        if (!keys.business_host.empty() && host != keys.business_host) {
            ++out.left_out;
            if (!text::is_one_of(host, out.other_hosts)) out.other_hosts.push_back(host);
            continue;
        }
        std::optional<std::size_t>& group = group_of[call.endpoint];
        if (!group) {
            group = out.groups.size();
            out.groups.push_back({keys.endpoints[call.endpoint], {}});
        }
        out.groups[*group].calls.push_back(&call);
    }
    std::sort(out.other_hosts.begin(), out.other_hosts.end());
    std::sort(out.groups.begin(), out.groups.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
    return out;
}

}  // namespace

SessionKeys _keys_of(const std::vector<db::ApiCallRow>& calls) {
    KeysBuilder keys;
    for (const db::ApiCallRow& call : calls) keys.add(call);
    return keys.finish();
}

SessionKeys _read_keys(db::Connection& conn, std::int64_t session_id) {
    KeysBuilder keys;
    db::for_each_api_call(conn, session_id, db::CallFields::routing, [&keys](db::ApiCallRow& call) { keys.add(call); });
    return keys.finish();
}

Json build_report(const std::vector<db::ApiCallRow>& baseline_calls, const std::vector<db::ApiCallRow>& run_calls,
                  const ResponseContract& contract) {
    return build_report(_keys_of(baseline_calls), _keys_of(run_calls),
                        [&](Side side, const CallKey& key) {
                            return (side == Side::baseline ? baseline_calls : run_calls)[key.index];
                        },
                        contract);
}

Json build_report(const SessionKeys& baseline_keys, const SessionKeys& run_keys, const KeyLoader& load,
                  const ResponseContract& contract) {
    // Beacons, the front end's own page and its /config.json are no part of what a test replays.
    const BusinessGroups baseline_business = business_groups(baseline_keys);
    const BusinessGroups run_business = business_groups(run_keys);
    const std::vector<KeyGroup>& baseline_groups = baseline_business.groups;
    const std::vector<KeyGroup>& run_groups = run_business.groups;
    auto find_group = [](const std::vector<KeyGroup>& groups, const EndpointKey& key) -> const KeyGroup* {
        const auto it = std::lower_bound(groups.begin(), groups.end(), key,
                                         [](const KeyGroup& group, const EndpointKey& k) { return group.key < k; });
        return it != groups.end() && it->key == key ? &*it : nullptr;
    };

    Json endpoints = Json::array();
    for (const KeyGroup& group : run_groups) {
        const KeyGroup* baseline = find_group(baseline_groups, group.key);
        // The baseline calls are read one at a time for their facts, then each run call with its
        // chosen peer: one call of each session is held whole at a time.
        std::vector<PairFacts> peer_facts;
        if (baseline != nullptr) {
            peer_facts.reserve(baseline->calls.size());
            for (const CallKey* call : baseline->calls) peer_facts.push_back(facts_of(load(Side::baseline, *call), contract));
        }
        const std::size_t peer_count = peer_facts.size();
        PeerPairing pairing(std::move(peer_facts));
        // A wrong password tried in both sessions, where the baseline also shows the endpoint
        // succeeding, is an expected failure; where every baseline call "fails" alike, the
        // contract is likelier wrong, and the false successes stay.
        const bool baseline_succeeds = pairing.baseline_succeeds();
        // Run calls in a row mostly share their peer: it is read again only when it changes.
        std::optional<std::size_t> held_index;
        db::ApiCallRow held_peer;
        Json calls = Json::array();
        bool has_issue = false;
        for (const CallKey* key : group.calls) {
            const db::ApiCallRow run_call = load(Side::run, *key);
            const std::optional<std::size_t> peer = pairing.next(facts_of(run_call, contract));
            if (peer && peer != held_index) {
                held_peer = {};
                held_peer = load(Side::baseline, *baseline->calls[*peer]);
                held_index = peer;
            }
            Json entry = _diff_call(run_call, peer ? &held_peer : nullptr, contract.code_path, contract.success_value);
            if (baseline_succeeds && peer && pairing.peer(*peer).outcome == Outcome::failed_success) {
                drop_false_success(entry["issues"]);
            }
            has_issue = has_issue || !entry["issues"].empty();
            calls.push_back(std::move(entry));
        }
        if (!has_issue && peer_count > 0) continue;
        Json row = Json::object();
        row["method"] = group.key.method;
        row["path_template"] = group.key.path_template;
        row["baseline_peer_count"] = peer_count;
        row["run_peer_count"] = group.calls.size();
        row["calls"] = std::move(calls);
        endpoints.push_back(std::move(row));
    }

    Json missing = Json::array();
    for (const KeyGroup& group : baseline_groups) {
        if (find_group(run_groups, group.key) != nullptr) continue;
        Json ids = Json::array();
        for (const CallKey* call : group.calls) ids.push_back(call->id);
        Json row = Json::object();
        row["method"] = group.key.method;
        row["path_template"] = group.key.path_template;
        row["baseline_call_ids"] = std::move(ids);
        missing.push_back(std::move(row));
    }

    Json report = Json::object();
    report["baseline_total"] = baseline_keys.calls.size();
    report["run_total"] = run_keys.calls.size();
    report["endpoints_with_issues"] = std::move(endpoints);
    report["missing_in_run"] = std::move(missing);
    report["contract"] = Json::object();
    report["contract"]["code_path"] = json_text::or_null(contract.code_path);
    report["contract"]["success_value"] = contract.success_value;
    if (!is_set(contract.code_path)) {
        report["contract"]["note"] = "no business code: success is the HTTP status, so calls carry no code";
    }
    Json left_out = Json::object();
    left_out["baseline_other_host_calls"] = baseline_business.left_out;
    left_out["run_other_host_calls"] = run_business.left_out;
    left_out["other_hosts"] = sorted_names(baseline_business.other_hosts);
    for (const std::string& host : run_business.other_hosts) {
        if (!text::is_one_of(host, baseline_business.other_hosts)) left_out["other_hosts"].push_back(host);
    }
    left_out["browser_headers"] = "Accept-Encoding, Accept-Language, sec-ch-ua*, sec-fetch-*";
    report["left_out"] = std::move(left_out);
    return report;
}

}  // namespace vexlorin::baseline_compare
