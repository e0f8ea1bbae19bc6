#include "api/analyzer/contract/envelope_guess.hpp"

#include "api/common/leaf_walker.hpp"
#include "api/recorder/_normalize.hpp"
#include "api/recorder/call_views.hpp"
#include "core/json_shallow.hpp"
#include "core/json_text.hpp"
#include "core/pyvalue.hpp"
#include "core/text.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

namespace vexlorin::envelope_guess {
namespace {

using Bodies = std::vector<const Json*>;

// count / total >= 0.7, in integers so that 7 of 10 qualifies exactly.
bool reaches_share(std::size_t count, std::size_t total) { return 10 * count >= 7 * total; }

bool is_success_status(std::int64_t status) { return status >= 200 && status < 300; }

// Counts of equal values, the first counted winning ties.
class ModeCounter {
public:
    void add(std::string key) {
        auto [it, inserted] = counts_.try_emplace(std::move(key), Slot{0, order_});
        if (inserted) ++order_;
        Slot& slot = it->second;
        ++slot.count;
        if (slot.count > best_count_ || (slot.count == best_count_ && slot.order < best_order_)) {
            best_count_ = slot.count;
            best_order_ = slot.order;
            best_key_ = it->first;
        }
    }
    std::size_t best_count() const { return best_count_; }
    const std::string& best_key() const { return best_key_; }

private:
    struct Slot {
        std::size_t count;
        std::size_t order;
    };
    std::unordered_map<std::string, Slot> counts_;
    std::size_t order_ = 0;
    std::size_t best_count_ = 0;
    std::size_t best_order_ = 0;
    std::string best_key_;
};

bool is_code_scalar(const Json& value) { return value.is_number_integer() || value.is_string(); }

// Identity of a code value by kind and value: the integer 0 and the text "0" differ, while
// signed and unsigned integers of one value agree.
std::string code_identity(const Json& value) {
    if (value.is_string()) return "s" + value.get_ref<const std::string&>();
    if (value.is_number_unsigned()) return "i" + std::to_string(value.get<std::uint64_t>());
    return "i" + std::to_string(value.get<std::int64_t>());
}

const Json* find_key(const Json& mapping, std::string_view key) {
    auto it = mapping.find(key);
    return it == mapping.end() ? nullptr : &*it;
}

bool _is_dict_body(const Json& body) { return body.is_object() && !body.empty(); }

Bodies _successful_json_bodies(std::span<const db::ApiCallRow> calls, std::string_view host = {}) {
    Bodies bodies;
    std::unordered_map<std::string, bool> is_business_host;  // per recorded host text
    for (const db::ApiCallRow& call : calls) {
        if (!is_success_status(call.status_code)) continue;
        if (!host.empty()) {
            auto [it, is_new] = is_business_host.try_emplace(call.host, false);
            if (is_new) it->second = _normalize::normalize_host_name(call.host) == host;
            if (!it->second) continue;
        }
        if (_is_dict_body(call.response_body)) bodies.push_back(&call.response_body);
    }
    return bodies;
}

struct CodeChoice {
    std::string key;
    Json value;
};

// The values of `keys` in `mapping` (null where absent), from one walk over its members.
template <std::size_t N>
std::array<const Json*, N> find_keys(const Json& mapping, const std::array<std::string_view, N>& keys) {
    std::array<const Json*, N> found{};
    if (!mapping.is_object()) return found;
    for (auto it = mapping.begin(); it != mapping.end(); ++it) {
        const std::string& name = it.key();
        for (std::size_t k = 0; k < N; ++k) {
            if (found[k] == nullptr && name.size() == keys[k].size() && name == keys[k]) found[k] = &*it;
        }
    }
    return found;
}

// The same over a body read only at its top level.
template <std::size_t N>
std::array<const json_shallow::Value*, N> find_keys(const json_shallow::Shallow& body,
                                                    const std::array<std::string_view, N>& keys) {
    std::array<const json_shallow::Value*, N> found{};
    for (const json_shallow::Member& member : body.members) {
        for (std::size_t k = 0; k < N; ++k) {
            if (found[k] == nullptr && member.name == keys[k]) found[k] = &member.value;
        }
    }
    return found;
}

template <class T>
std::optional<std::size_t> first_found(const T& values) {
    for (std::size_t k = 0; k < values.size(); ++k) {
        if (values[k] != nullptr) return k;
    }
    return std::nullopt;
}

// The first token key of `container` when it is a mapping, as a candidate number.
std::optional<std::size_t> first_token_key(const Json* container) {
    if (container == nullptr || !container->is_object()) return std::nullopt;
    return first_found(find_keys(*container, _TOKEN_KEY_CANDIDATES));
}

std::optional<std::size_t> first_token_key(const json_shallow::Value* container) {
    if (container == nullptr || container->kind != json_shallow::Kind::object) return std::nullopt;
    for (std::size_t k = 0; k < _TOKEN_KEY_CANDIDATES.size(); ++k) {
        for (const std::string& name : container->names) {
            if (name == _TOKEN_KEY_CANDIDATES[k]) return k;
        }
    }
    return std::nullopt;
}

std::optional<std::size_t> first_token_key(const Json& body) { return first_token_key(&body); }

std::optional<std::size_t> first_token_key(const json_shallow::Shallow& body) {
    return first_found(find_keys(body, _TOKEN_KEY_CANDIDATES));
}

// A member's value as the code choice weighs it: scalars as decoded, containers never count.
const Json& code_value(const Json* value) { return *value; }
const Json& code_value(const json_shallow::Value* value) { return value->scalar; }

std::size_t member_count(const Json& body) { return body.size(); }
std::size_t member_count(const json_shallow::Shallow& body) { return body.members.size(); }

// What the contract asks of one body, found in one visit of it.
struct BodyKeys {
    std::optional<std::size_t> data_key;                                  // first data key present
    bool is_envelope_sized = false;  // at most three members: {"data": ...} beside meta, links
    std::optional<std::size_t> token_key;                                 // first token key of the body
    std::array<std::optional<std::size_t>, _DATA_KEY_CANDIDATES.size()> data_token_key{};  // under each data key
};

// Members an envelope holds beside its business code: a message (besides the data keys).
constexpr std::array<std::string_view, 8> MESSAGE_KEYS = {"msg",   "message", "errmsg", "errMsg",
                                                          "error", "errors",  "error_msg", "success"};
// Text codes that say success in words.
constexpr std::array<std::string_view, 6> SUCCESS_WORDS = {"ok", "success", "succeeded", "successful", "succ", "true"};

struct CodeTally {
    std::size_t present = 0;
    std::size_t scalars = 0;
    std::size_t in_envelopes = 0;  // bodies holding the key beside a data or message member
    ModeCounter modes;
    std::unordered_map<std::string, Json> first_of;  // a scalar: an integer or a text
};

// What the contract needs of the bodies seen so far, not the bodies themselves.
struct BodyScan {
    std::array<CodeTally, _CODE_KEY_CANDIDATES.size()> codes;
    std::vector<BodyKeys> keys;  // one per body, in order
};

// `body`: a decoded mapping (Json) or one read at its top level (json_shallow::Shallow).
template <class Body>
void add_body(BodyScan& scan, const Body& body) {
    const auto codes = find_keys(body, _CODE_KEY_CANDIDATES);
    const auto data = find_keys(body, _DATA_KEY_CANDIDATES);
    const bool is_envelope = first_found(data) || first_found(find_keys(body, MESSAGE_KEYS));
    for (std::size_t k = 0; k < codes.size(); ++k) {
        if (codes[k] == nullptr) continue;
        const Json& value = code_value(codes[k]);
        CodeTally& t = scan.codes[k];
        ++t.present;
        if (is_envelope) ++t.in_envelopes;
        if (!is_code_scalar(value)) continue;
        ++t.scalars;
        std::string identity = code_identity(value);
        t.first_of.try_emplace(identity, value);
        t.modes.add(std::move(identity));
    }
    BodyKeys& keys = scan.keys.emplace_back();
    keys.data_key = first_found(data);
    keys.is_envelope_sized = member_count(body) <= 3;
    keys.token_key = first_token_key(body);
    for (std::size_t k = 0; k < data.size(); ++k) keys.data_token_key[k] = first_token_key(data[k]);
}

BodyScan scan_bodies(const Bodies& bodies) {
    BodyScan scan;
    scan.keys.reserve(bodies.size());
    for (const Json* body : bodies) add_body(scan, *body);
    return scan;
}

// A word of letters (draft, published, active) that says nothing of success.
bool is_state_word(const Json& value) {
    if (!value.is_string()) return false;
    const std::string& word = value.get_ref<const std::string&>();
    const bool is_letters = word.size() >= 2 && std::all_of(word.begin(), word.end(), [](char c) {
        return std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-';
    });
    return is_letters && !text::is_one_of(text::ascii_lower(word), SUCCESS_WORDS);
}

std::optional<CodeChoice> _pick_best_code_key(const BodyScan& scan, std::size_t total) {
    if (total == 0) return std::nullopt;
    std::optional<CodeChoice> best;
    std::size_t best_count = 0;
    for (std::size_t k = 0; k < scan.codes.size(); ++k) {
        const CodeTally& t = scan.codes[k];
        if (!reaches_share(t.present, total) || !reaches_share(t.scalars, total)) continue;
        if (!reaches_share(t.modes.best_count(), total)) continue;
        const Json& value = t.first_of.at(t.modes.best_key());
        // A record's state (`status: "draft"` of bare records, no envelope member beside it)
        // goes with the record, not with success: no business code.
        if (t.in_envelopes == 0 && is_state_word(value)) continue;
        if (!best || t.modes.best_count() > best_count) {
            best = CodeChoice{std::string(_CODE_KEY_CANDIDATES[k]), value};
            best_count = t.modes.best_count();
        }
    }
    return best;
}

// The data key most bodies lead with, as a candidate number.
std::size_t _pick_data_key(const BodyScan& scan) {
    ModeCounter counts;
    for (const BodyKeys& keys : scan.keys) {
        if (keys.data_key) counts.add(std::string(_DATA_KEY_CANDIDATES[*keys.data_key]));
    }
    const std::string_view best = counts.best_count() == 0 ? DEFAULT_DATA_PATH : std::string_view(counts.best_key());
    return static_cast<std::size_t>(
        std::find(_DATA_KEY_CANDIDATES.begin(), _DATA_KEY_CANDIDATES.end(), best) - _DATA_KEY_CANDIDATES.begin());
}

// Without a business code: the data key that the share of bodies lead with as an envelope
// ({"data": ...} beside at most two other members), as a candidate number; nullopt when none
// does, as for bare answers ({"id": 1, "content": "..."} is a record, not an envelope).
std::optional<std::size_t> _pick_envelope_key(const BodyScan& scan, std::size_t total) {
    std::array<std::size_t, _DATA_KEY_CANDIDATES.size()> counts{};
    for (const BodyKeys& keys : scan.keys) {
        if (keys.data_key && keys.is_envelope_sized) ++counts[*keys.data_key];
    }
    const auto best = std::max_element(counts.begin(), counts.end());
    if (*best == 0 || !reaches_share(*best, total)) return std::nullopt;
    return static_cast<std::size_t>(best - counts.begin());
}

// The token path of the first body with a token: under the data key when given, else at the top.
std::string _pick_token_path(const BodyScan& scan, std::optional<std::size_t> data_key) {
    for (const BodyKeys& keys : scan.keys) {
        if (data_key) {
            if (const auto key = keys.data_token_key[*data_key]) {
                return std::string(_DATA_KEY_CANDIDATES[*data_key]) + "." + std::string(_TOKEN_KEY_CANDIDATES[*key]);
            }
        }
        if (keys.token_key) return std::string(_TOKEN_KEY_CANDIDATES[*keys.token_key]);
    }
    return std::string(DEFAULT_TOKEN_PATH);
}

bool is_assertion_scalar(const Json& value) {
    if (value.is_string()) return !value.get_ref<const std::string&>().empty();
    return value.is_number();
}

Json contract_of(const BodyScan& scan) {
    const std::size_t total = scan.keys.size();
    const std::optional<CodeChoice> code = _pick_best_code_key(scan, total);
    Json contract = Json::object();
    if (!code) {
        contract["success"] = Json{{"type", "http_status"}, {"success_value", 200}};
        const std::optional<std::size_t> envelope = _pick_envelope_key(scan, total);
        contract["data_path"] = envelope ? std::string(_DATA_KEY_CANDIDATES[*envelope]) : std::string();
        contract["token_path"] = _pick_token_path(scan, envelope);
        return contract;
    }
    const std::size_t data_key = _pick_data_key(scan);
    contract["success"] =
        Json{{"type", "business_code"}, {"code_path", code->key}, {"success_value", code->value}};
    contract["data_path"] = std::string(_DATA_KEY_CANDIDATES[data_key]);
    contract["token_path"] = _pick_token_path(scan, data_key);
    return contract;
}

Json contract_of(const Bodies& bodies) { return contract_of(scan_bodies(bodies)); }

}  // namespace

Json infer_response_contract(std::span<const db::ApiCallRow> calls) { return contract_of(_successful_json_bodies(calls)); }

Json infer_response_contract(std::span<const db::ApiCallRow> calls, std::string_view base_url) {
    const std::string host = base_url.empty() ? std::string() : _normalize::normalize_host_name(base_url);
    if (!host.empty()) {
        Bodies bodies = _successful_json_bodies(calls, host);
        if (!bodies.empty()) return contract_of(bodies);
    }
    return infer_response_contract(calls);
}

std::optional<Json> infer_session_contract(const std::filesystem::path& db_path,
                                           std::int64_t session_id) {
    db::Connection conn = db::get_existing_connection(db_path);
    return infer_session_contract(conn, session_id);
}

std::optional<Json> infer_session_contract(db::Connection& conn, std::int64_t session_id) {
    const std::vector<db::ApiCallRow> calls = db::get_api_calls(conn, session_id, db::CallFields::routing);
    if (calls.empty()) return std::nullopt;
    return infer_session_contract(conn, db::get_session(conn, session_id), calls);
}

std::optional<Json> infer_session_contract(const std::optional<db::SessionRow>& session,
                                           std::span<const db::ApiCallRow> calls) {
    if (calls.empty()) return std::nullopt;
    return infer_response_contract(calls, call_views::guess_business_base_url(session, calls));
}

std::optional<Json> infer_session_contract(db::Connection& conn, const std::optional<db::SessionRow>& session,
                                           std::span<const db::ApiCallRow> calls) {
    if (calls.empty()) return std::nullopt;
    const std::string base_url = call_views::guess_business_base_url(session, calls);
    const std::string host = base_url.empty() ? std::string() : _normalize::normalize_host_name(base_url);
    // The bodies to the business host, and those to other hosts, which judge only when the
    // business host answered none (as the walk over calls held whole falls back to all).
    BodyScan business;
    BodyScan others;
    std::unordered_map<std::string, bool> is_business_host;  // per recorded host text
    std::size_t next = 0;
    // Each body is read at its top level only, from its stored text: a text that does not load
    // is no mapping, as the store would hand it over as text.
    db::for_each_stored_answer(conn, calls.front().session_id, [&](const db::StoredAnswer& call) {
        // Only the calls of `calls`: one recorded meanwhile is not judged.
        if (next == calls.size() || call.id != calls[next].id) return;
        ++next;
        if (!is_success_status(call.status_code) || !call.response_body) return;
        const std::optional<json_shallow::Shallow> body = json_shallow::read(*call.response_body);
        if (!body || body->value.kind != json_shallow::Kind::object || body->members.empty()) return;
        if (host.empty()) return add_body(business, *body);
        auto [it, is_new] = is_business_host.try_emplace(std::string(call.host), false);
        if (is_new) it->second = _normalize::normalize_host_name(call.host) == host;
        add_body(it->second ? business : others, *body);
    });
    return contract_of(host.empty() || !business.keys.empty() ? business : others);
}

bool is_business_failure(const Json& contract, const Json& response_body) {
    if (!contract.is_object() || !response_body.is_object()) return false;
    const Json* success = find_key(contract, "success");
    if (success == nullptr || !success->is_object()) return false;
    const Json* type = find_key(*success, "type");
    if (type == nullptr || *type != "business_code") return false;
    const Json* code_path = find_key(*success, "code_path");
    const Json* code = leaf_walker::value_at_path(
        response_body, code_path != nullptr && code_path->is_string() ? code_path->get_ref<const std::string&>()
                                                                       : std::string_view("code"));
    if (code == nullptr || code->is_null()) return false;
    const Json* expected = find_key(*success, "success_value");
    if (expected == nullptr || expected->is_null()) return false;
    return !pyvalue::equal(*code, *expected) && pyvalue::str(*code) != pyvalue::str(*expected);
}

std::optional<std::string> token_in_body(const Json& contract, const Json& response_body) {
    if (!contract.is_object()) return std::nullopt;
    const Json* token_path = find_key(contract, "token_path");
    if (token_path == nullptr || !token_path->is_string()) return std::nullopt;
    const Json* token = leaf_walker::value_at_path(response_body, token_path->get_ref<const std::string&>());
    if (token == nullptr || !(token->is_string() || token->is_number())) return std::nullopt;
    std::string text = pyvalue::str(*token);
    if (text.empty()) return std::nullopt;
    return text;
}

std::vector<std::string> suggest_assertion_fields(std::span<const db::ApiCallRow> calls,
                                                  std::string_view data_path) {
    std::vector<Bodies> groups;
    std::unordered_map<std::string, std::size_t> group_of;
    for (const db::ApiCallRow& call : calls) {
        if (!is_success_status(call.status_code) || !_is_dict_body(call.response_body)) continue;
        const Json* container =
            data_path.empty() ? &call.response_body : leaf_walker::value_at_path(call.response_body, data_path);
        if (container == nullptr || !container->is_object()) continue;
        // Length-prefixed, so that no other (method, path) pair spells the same key.
        std::string endpoint = std::to_string(call.method.size()) + ':' + call.method + call.path;
        auto [it, inserted] = group_of.try_emplace(std::move(endpoint), groups.size());
        if (inserted) groups.emplace_back();
        groups[it->second].push_back(container);
    }

    std::set<std::string> suggestions;
    for (const Bodies& containers : groups) {
        if (containers.size() < 2) continue;
        for (const auto& [field, first_value] : containers.front()->items()) {
            bool qualifies = is_assertion_scalar(first_value);
            for (std::size_t i = 1; qualifies && i < containers.size(); ++i) {
                const Json* value = find_key(*containers[i], field);
                qualifies = value != nullptr && is_assertion_scalar(*value);
            }
            if (!qualifies) continue;
            suggestions.insert(data_path.empty() ? field : std::string(data_path) + "." + field);
        }
    }
    return {suggestions.begin(), suggestions.end()};
}

}  // namespace vexlorin::envelope_guess
