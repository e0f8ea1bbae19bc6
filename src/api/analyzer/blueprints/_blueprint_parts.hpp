#pragma once

#include "api/recorder/db.hpp"
#include "core/json_fwd.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Builders of one API's analysis document: request headers, params block and request example,
// response block and assertion hints, dependency entries with their bindings. Pure functions
// over recorded calls and stored links; every Json result keeps the key order of its format.
namespace vexlorin::_blueprint_parts {

// Lower-case header names that never reach the request headers.
inline constexpr std::array<std::string_view, 20> _HEADER_NAMES_TO_SKIP = {
    "authorization", "cookie", "content-type", "content-length", "host",
    "connection", "accept-encoding", "user-agent", "x-csrf-token", "x-xsrf-token",
    "csrf-token", "xsrf-token", "csrftoken", "proxy-connection", "te",
    "trailer", "transfer-encoding", "upgrade-insecure-requests", "referer", "origin"};
// Business-data slot names of a response body, in search order.
inline constexpr std::array<std::string_view, 4> _DATA_KEY_CANDIDATES = {"data", "result", "payload",
                                                                        "content"};
// Keys that mark a response envelope.
inline constexpr std::array<std::string_view, 8> _WRAPPER_CODE_KEYS = {
    "code", "msg", "message", "status", "errno", "errcode", "ret", "success"};

// What a walk over the recorded calls reads of each: its outline.
struct CallOutline {
    std::int64_t id = 0;
    std::int64_t session_id = 0;
    std::int64_t seq = 0;
    std::string method{};
    std::string path{};
    std::int64_t status_code = 0;
    std::optional<std::string> actor{};
};
// The outline of `call`.
CallOutline outline_of(const db::ApiCallRow& call);

// Recorded calls by id, iterated in first-insertion order (the order candidates are visited),
// each as its outline; a call put in whole is also found whole. The outlines a map is built
// from stay where they are.
class CallMap {
public:
    CallMap() = default;
    // Each call of `calls` under its own id, whole.
    explicit CallMap(std::span<const db::ApiCallRow> calls);
    // The outlines `outlines` under their own ids, kept where they are; a repeated id keeps its
    // first place and takes the later outline.
    explicit CallMap(std::vector<CallOutline> outlines);
    CallMap(CallMap&&) = default;
    CallMap& operator=(CallMap&&) = default;
    // The calls are found through pointers to where they are held.
    CallMap(const CallMap&) = delete;
    CallMap& operator=(const CallMap&) = delete;

    // Puts `call` under its id, whole; an id already present keeps its place and takes the new
    // call.
    void insert(db::ApiCallRow call);
    // Gives the call under `id`, if any, the path `path`.
    void set_path(std::int64_t id, const std::string& path);
    // The call under `id`: whole when it was put in whole, else a row of its outline's fields
    // alone; nullptr for none.
    const db::ApiCallRow* find(std::int64_t id) const;
    // The outline of the call under `id`, or nullptr.
    const CallOutline* outline(std::int64_t id) const;
    std::size_t size() const { return order_.size(); }
    bool empty() const { return order_.empty(); }
    // The calls' outlines in insertion order.
    const std::vector<const CallOutline*>& calls() const { return order_; }
    // Orders the calls by `less` (a strict weak order on outlines), equal ones staying as they are.
    template <class Less>
    void order_by(Less less) {
        const auto by_call = [&less](const CallOutline* a, const CallOutline* b) { return less(*a, *b); };
        // Mostly in order already, but for the few calls put in last: those are sorted and merged in.
        const auto in_order = std::is_sorted_until(order_.begin(), order_.end(), by_call);
        std::stable_sort(in_order, order_.end(), by_call);
        std::inplace_merge(order_.begin(), in_order, order_.end(), by_call);
    }

private:
    struct Entry {
        std::int64_t id = 0;
        CallOutline* outline = nullptr;
        db::ApiCallRow* whole = nullptr;
        // The outline as a row, made when first asked for.
        mutable db::ApiCallRow* made = nullptr;
    };
    const Entry* entry(std::int64_t id) const;

    std::vector<CallOutline> outlines_;
    // Outlines and rows put in after the map was built, each in a place of its own that never
    // moves.
    std::vector<std::unique_ptr<CallOutline>> added_;
    std::vector<std::unique_ptr<db::ApiCallRow>> wholes_;
    mutable std::vector<std::unique_ptr<db::ApiCallRow>> made_;
    std::vector<const CallOutline*> order_;
    // Each call by id, sorted by id: no allocation per call.
    std::vector<Entry> index_;
};

// --- request side ---

// True for a text of 24+ characters with a letter and a digit, made only of letters, number
// characters and "-_.=:".
bool _looks_like_token_value(std::string_view value);
// The business request headers of `call`: name (trimmed) -> value, skipped names, empty, long
// (over 256 characters) and token-like values left out.
Json _build_request_headers(const db::ApiCallRow& call);
// "Boolean", "Long", "Double" or "String" for a recorded `value` (integer texts are "Long").
std::string _infer_java_type(const Json& value);
// The params block {query, path, body, header} of `call`; cache-busters (`_=<millis>`) are no
// query parameters.
Json _build_params(const db::ApiCallRow& call);
// {params, body}: copies of the query (cache-busters left out), the recorded path parameter
// values and the body, secrets masked but for the path values and the top-level params and
// body fields named in `data_fields` (the ones a dependency binds). Throws InvalidInput when
// `query_params` is neither null, empty nor a mapping.
Json _build_request_example(const db::ApiCallRow& call, std::span<const std::string> data_fields = {});
// A new request example with `value` written at the binding of `dependency`; nullopt when the
// binding is unsupported or cannot be applied.
std::optional<Json> _apply_dependency_binding(const Json& request_example, const Json& dependency,
                                              const Json& value);
// "abc" for a numeric declared `param_type` (long, int, integer, double, float), else "".
std::string _invalid_value_for_type(const Json& param_type);
// "not-a-bool" for a boolean, "abc" for a number or an all-digit text, else "".
std::string _invalid_value_for_value(const Json& value);

// --- response side ---

// The response block {wrapper, data_type} of `call`; under a `response_contract` whose data_path
// is "" (bare answers) the data type is that of the body itself.
Json _build_response(const db::ApiCallRow& call, const Json* response_contract = nullptr);

// The business data of a response body and the name of its slot ("" for the whole body).
struct DataContainer {
    Json container;
    std::string path;
};
// Where the business data of `response_body` sits.
DataContainer _extract_data_container(const Json& response_body);
// {data_path, stable_keys?, field_types?, data_truthy} of a 2xx `target`; nullopt when its data
// is null, a boolean, an empty mapping or absent, or the status is not 2xx.
std::optional<Json> _build_assertion_hints(const db::ApiCallRow& target);
// The same with the data slot the session's `response_contract` names (its `data_path`; "" for
// a bare answer that is no envelope), so the hints and the contract agree; null: as above.
std::optional<Json> _build_assertion_hints(const db::ApiCallRow& target, const Json* response_contract);

// --- dependency entries ---

// Named values of _build_dependency_payload.
struct DependencyPayloadArgs {
    std::string source_resource{};
    std::string controller_resource{};
    std::string ref_field{};
    std::string source{};  // "param_link" or "prior_call"
    std::string description{};
    std::optional<Json> binding{};  // a dependency binding; its keys follow `actor`
    const Json* response_contract = nullptr;  // the session's, for `response_data_type`
};
// One dependency entry naming `source_call` as the upstream call.
Json _build_dependency_payload(const db::ApiCallRow& source_call, const DependencyPayloadArgs& args);
// The dependency binding of a stored link's `target_location` and `target_field` into
// `target_call`: supported with strategy and field, or unsupported with its reason.
Json _normalize_dependency_binding(const db::ApiCallRow& target_call, std::string_view target_location,
                                   std::string_view target_field);
// The path parameter name of segment `segment_index` (path[i] numbering) of `call`, or nullopt
// when that segment is not dynamic.
std::optional<std::string> _path_param_name_for_segment(const db::ApiCallRow& call,
                                                        std::int64_t segment_index);
// Path parameter name -> recorded segment text ("{id}" gives "id"), in path order.
Json _call_path_param_values(const db::ApiCallRow& call);
// `resource` without a leading `module` + "_".
std::string _controller_resource(std::string_view module, std::string_view resource);

// Whether `call` may be the source of _stateful_source: a POST, PUT or PATCH answered below 400.
bool _is_stateful_candidate(const db::ApiCallRow& call);
// The earlier successful POST/PUT/PATCH on the same resource sharing a path value with
// `target`, or nullptr when none scores 25. Reads only the method, path, seq and status of
// the calls.
const db::ApiCallRow* _stateful_source(const db::ApiCallRow& target, const CallMap& call_map);
// What _stateful_source found for a target over a call map, worked out beforehand: the id of
// the call, or nullopt for none.
struct StatefulSourceFound {
    std::optional<std::int64_t> call_id{};
};
// The call of `_stateful_source` as a "prior_call" dependency entry without binding; nullopt
// when there is none. `found`, when given, is what _stateful_source gives over `call_map`.
std::optional<Json> _infer_stateful_dependency(const db::ApiCallRow& target, const CallMap& call_map,
                                               const Json* response_contract = nullptr,
                                               const StatefulSourceFound* found = nullptr);
// The non-empty "_" pieces of the resource name of `path`.
std::vector<std::string> _resource_tokens(std::string_view path);
// How many trailing elements `left` and `right` share.
std::size_t _common_suffix_length(const std::vector<std::string>& left,
                                  const std::vector<std::string>& right);

// The link of a source group that gives the binding, with that binding.
struct BindingChoice {
    db::ParamLinkRow link;
    Json binding;
};
// The first link of `group_links` with a supported binding and the highest confidence.
// Throws InvalidInput when `group_links` is empty.
BindingChoice _pick_binding_link(const db::ApiCallRow& target_call,
                                 std::span<const db::ParamLinkRow> group_links);
// The dependency entries (a list) of `target` from its `links` (highest confidence first), one
// per source call found in `call_map`; the prior-call inference when none could be built.
Json _build_dependencies(const db::ApiCallRow& target, std::span<const db::ParamLinkRow> links,
                         const CallMap& call_map, const Json* response_contract = nullptr,
                         const StatefulSourceFound* found = nullptr);

}  // namespace vexlorin::_blueprint_parts
