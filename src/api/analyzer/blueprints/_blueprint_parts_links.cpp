// Dependency entries: bindings of stored links, entry assembly, prior-call inference.
#include "api/analyzer/blueprints/_blueprint_parts.hpp"

#include "api/analyzer/contract/body_shape_guess.hpp"
#include "api/common/leaf_walker.hpp"
#include "api/common/route_text.hpp"
#include "core/errors.hpp"
#include "core/json_text.hpp"
#include "core/pyvalue.hpp"
#include "core/regex.hpp"
#include "core/secrets.hpp"
#include "core/text.hpp"

#include <algorithm>
#include <unordered_map>

namespace vexlorin::_blueprint_parts {

namespace {

// Matches a plain name as a whole, such as "userId" or "user-id"; a dot or a bracket makes it
// fail, so "user.id" ends in the nested-binding error. The function-local static compiles the
// pattern once, on first use.
const regex::Regex& simple_binding_field_re() {
    static const regex::Regex re(R"(^(?P<field>[A-Za-z_][A-Za-z0-9_-]*)$)");
    return re;
}
// Accepts index 0 only: "ids[0]" yields the field "ids", while "ids[1]" and "items[0].id" do not
// match and stay unsupported.
const regex::Regex& array_singleton_field_re() {
    static const regex::Regex re(R"(^(?P<field>[A-Za-z_][A-Za-z0-9_-]*)\[0\]$)");
    return re;
}
// The digits count all segments of the path, static ones included; they are not the ordinal of the
// parameter.
const regex::Regex& path_segment_field_re() {
    static const regex::Regex re(R"(^path\[(?P<index>\d+)\]$)");
    return re;
}

// DELETE is left out, so a recorded deletion is never picked as the prior call that set up state.
constexpr std::array<std::string_view, 3> STATE_CHANGING_METHODS = {"POST", "PUT", "PATCH"};
constexpr std::int64_t STATUS_LIMIT = 400;
// A score is 10 per shared resource token plus 5 per shared path value and must reach 25. Two
// tokens and one value give 20 + 5 = 25 and pass; one token and two values give 10 + 10 = 20 and
// fail.
constexpr std::int64_t RESOURCE_WEIGHT = 10;
constexpr std::int64_t PATH_VALUE_WEIGHT = 5;
// Smaller than the step of 5 between the other scores, so it only separates candidates that are
// otherwise equal: 20 + 3 = 23 still misses the threshold, and 25 + 3 = 28 stays below 30.
constexpr std::int64_t DELETE_AFTER_POST_BONUS = 3;
constexpr std::int64_t ACCEPTANCE_THRESHOLD = 25;

// The path[i] positions of the dynamic segments of `path`, paired with the parameter names,
// left to right; the pairing stops at the shorter of the two lists.
struct DynamicSegment {
    std::size_t position;
    std::string segment;
    std::string name;
};
std::vector<DynamicSegment> dynamic_segments(std::string_view path) {
    const auto params = route_text::extract_path_params(path);
    std::vector<DynamicSegment> out;
    if (params.empty()) return out;
    const auto segments = route_text::path_segments(path);
    for (std::size_t i = 0; i < segments.size() && out.size() < params.size(); ++i) {
        if (!route_text::is_path_param(segments[i], segments, static_cast<std::ptrdiff_t>(i))) continue;
        // out.size() is read before the push, so it is the ordinal of this segment among the
        // dynamic ones and selects the matching parameter; the loop condition keeps it below
        // params.size().
        out.push_back({i, segments[i], params[out.size()].name});
    }
    return out;
}

// A source other than the two known ones serves as its own label.
std::string source_label(std::string_view source) {
    if (source == "param_link") return "matched from param_link";
    if (source == "prior_call") return "inferred from prior_call";
    return std::string(source);
}

std::string replace_underscores(std::string resource) {
    std::replace(resource.begin(), resource.end(), '_', ' ');
    return resource;
}

// Leaves `binding_supported` untouched, so it relies on the caller having set it to false.
Json unsupported(Json binding, std::string error) {
    binding["binding_error"] = std::move(error);
    return binding;
}

// `binding_field` holds the bare name, such as "ids" for the target field "ids[0]"; `target_field`
// keeps the full text.
Json supported(Json binding, std::string_view strategy, std::string field) {
    binding["binding_supported"] = true;
    binding["binding_strategy"] = strategy;
    binding["binding_field"] = std::move(field);
    return binding;
}

// The comparison is exact, so the method must already be in upper case.
bool is_state_changing(std::string_view method_upper) {
    return std::find(STATE_CHANGING_METHODS.begin(), STATE_CHANGING_METHODS.end(), method_upper) !=
           STATE_CHANGING_METHODS.end();
}

// The source call's names: its resource and the resource without the module prefix.
struct SourceNames {
    std::string resource;
    std::string controller_resource;
};
SourceNames source_names(const db::ApiCallRow& call) {
    SourceNames names;
    names.resource = route_text::extract_resource_name(call.path);
    names.controller_resource = _controller_resource(route_text::extract_module(call.path), names.resource);
    return names;
}

// The candidate's path parameter names whose value equals the target's under that name.
std::vector<std::string> shared_path_names(const Json& candidate_values, const Json& target_values) {
    std::vector<std::string> shared;
    for (const auto& [name, value] : candidate_values.items()) {
        // Name and value both have to agree: id=7, orgId=3 against id=7, orgId=4 shares only `id`.
        const auto it = target_values.find(name);
        if (it != target_values.end() && *it == value) shared.push_back(name);
    }
    return shared;
}

// _call_path_param_values of a call recorded at `path`.
Json path_param_values(std::string_view path) {
    Json values = Json::object();
    for (const auto& dynamic : dynamic_segments(path)) {
        const std::string& segment = dynamic.segment;
        // A templated segment is stored as its inner text, "{id}" as "id", so two templated paths
        // can still agree on a value. The size test comes first because front() and back() need a
        // non-empty string.
        const bool braced = segment.size() >= 2 && segment.front() == '{' && segment.back() == '}';
        values[dynamic.name] = braced ? segment.substr(1, segment.size() - 2) : segment;
    }
    return values;
}

// _is_stateful_candidate of a call of `method` answered `status_code`.
bool is_stateful(std::string_view method, std::int64_t status_code) {
    return is_state_changing(text::upper(method)) && status_code < STATUS_LIMIT;
}

}  // namespace

// The underscore belongs to the prefix: module "sys" turns "sys_user" into "user" but leaves
// "system_log" and a bare "sys" as they are.
std::string _controller_resource(std::string_view module, std::string_view resource) {
    const std::string prefix = std::string(module) + "_";
    if (resource.starts_with(prefix)) return std::string(resource.substr(prefix.size()));
    return std::string(resource);
}

// Looks the index up among the dynamic segments only, so a static segment, a negative index or one
// past the end yields nullopt.
std::optional<std::string> _path_param_name_for_segment(const db::ApiCallRow& call,
                                                        std::int64_t segment_index) {
    for (const auto& dynamic : dynamic_segments(call.path)) {
        if (static_cast<std::int64_t>(dynamic.position) == segment_index) return dynamic.name;
    }
    return std::nullopt;
}

Json _call_path_param_values(const db::ApiCallRow& call) { return path_param_values(call.path); }

// Describes how a link's target can be filled. The record starts as unsupported, and every return
// goes through supported() or unsupported(), so `binding_supported` is present in each result;
// _pick_binding_link reads it without checking. Unknown locations and formats are reported in
// `binding_error` instead of being thrown.
Json _normalize_dependency_binding(const db::ApiCallRow& target_call, std::string_view target_location,
                                   std::string_view target_field) {
    Json binding = Json::object();
    binding["target_location"] = target_location;
    binding["target_field"] = target_field;
    binding["binding_supported"] = false;

    if (target_location == "path_segment") {
        const auto m = path_segment_field_re().fullmatch(target_field);
        if (!m) return unsupported(std::move(binding), "unrecognized path segment format");
        // An index that does not parse and one that hits no dynamic segment end in the same error
        // below.
        const auto index = pyvalue::parse_int(m->group_or_empty("index"));
        const auto name = index ? _path_param_name_for_segment(target_call, *index) : std::nullopt;
        if (!name) return unsupported(std::move(binding), "path segment could not be mapped to a path param name");
        return supported(std::move(binding), "scalar", *name);
    }
    if (target_location != "body_field" && target_location != "query_param") {
        return unsupported(std::move(binding), "unsupported target location: " + std::string(target_location));
    }
    if (const auto m = simple_binding_field_re().fullmatch(target_field)) {
        return supported(std::move(binding), "scalar", m->group_or_empty("field"));
    }
    if (const auto m = array_singleton_field_re().fullmatch(target_field)) {
        return supported(std::move(binding), "array_singleton", m->group_or_empty("field"));
    }
    return unsupported(std::move(binding), "nested object/array binding is not supported automatically");
}

// Builds the entry for both kinds of dependency, so recorded links and inferred prior calls have
// the same shape. Only _build_dependencies passes a binding here; an inferred entry has no binding
// keys.
Json _build_dependency_payload(const db::ApiCallRow& source_call, const DependencyPayloadArgs& args) {
    const std::string action = route_text::guess_action_from_path(source_call.path);
    const std::string& method = source_call.method;
    Json entry = Json::object();
    // Without an action in the path the method stands in: GET on "order_item" becomes "get order
    // item".
    entry["name"] = (action.empty() ? text::lower(method) : action) + " " +
                    replace_underscores(args.source_resource);
    entry["method"] = method;
    entry["path"] = route_text::normalize_path_template(source_call.path);
    entry["controller_method"] =
        route_text::synthesize_controller_method(method, args.controller_resource, action);
    entry["resource_name"] = args.source_resource;
    entry["ref_field"] = args.ref_field;
    entry["source_call_id"] = source_call.id;
    entry["source"] = args.source;
    entry["source_label"] = source_label(args.source);
    entry["description"] = args.description;
    entry["actor"] = json_text::or_null(source_call.actor);
    // The binding's keys land flat in the entry rather than under a key of their own, so a binding
    // key named like one set above would replace it.
    if (args.binding && args.binding->is_object()) {
        for (const auto& [key, value] : args.binding->items()) entry[key] = value;
    }
    Json schema = body_shape_guess::infer_body_schema(source_call.request_body);
    // The key is left out, not set to null, when no schema can be inferred from the recorded body.
    if (!schema.is_null() && !schema.empty()) entry["body_schema"] = std::move(schema);
    entry["response_data_type"] = _build_response(source_call, args.response_contract)["data_type"];
    return entry;
}

std::vector<std::string> _resource_tokens(std::string_view path) {
    std::vector<std::string> tokens;
    for (auto& piece : text::split(route_text::extract_resource_name(path), "_")) {
        // Doubled or outer underscores leave empty pieces; kept as tokens, they could match each
        // other and raise the suffix score.
        if (!piece.empty()) tokens.push_back(std::move(piece));
    }
    return tokens;
}

// Compares from the end, where the most specific words stand: [sys, order, item] and [order, item]
// share 2, [order, item] and [order, log] share 0. The size checks run before the indexing, so an
// empty list gives 0 without wrapping the subtraction.
std::size_t _common_suffix_length(const std::vector<std::string>& left,
                                  const std::vector<std::string>& right) {
    std::size_t count = 0;
    while (count < left.size() && count < right.size() &&
           left[left.size() - 1 - count] == right[right.size() - 1 - count]) {
        ++count;
    }
    return count;
}

bool _is_stateful_candidate(const db::ApiCallRow& call) {
    return is_stateful(call.method, call.status_code);
}

// Finds the earlier successful POST, PUT or PATCH that most likely created the state `target`
// works on. A candidate needs a common resource suffix, at least one equal path value and a score
// of 25 or more; nullptr means none qualified.
const db::ApiCallRow* _stateful_source(const db::ApiCallRow& target, const CallMap& call_map) {
    const std::string target_method = text::upper(target.method);
    const auto target_tokens = _resource_tokens(target.path);
    const Json target_values = _call_path_param_values(target);

    // Recordings repeat their paths: each distinct path is parsed once per inference.
    struct PathFacts {
        std::int64_t suffix = 0;
        std::vector<std::string> shared;
    };
    std::unordered_map<std::string, PathFacts> facts_by_path;
    const auto facts_of = [&](const CallOutline& candidate) -> const PathFacts& {
        // try_emplace inserts blank facts only for a path not seen before, so `inserted` tells
        // whether they still have to be computed. References into an unordered_map survive later
        // insertions, which makes returning one valid.
        auto [it, inserted] = facts_by_path.try_emplace(candidate.path);
        if (inserted) {
            it->second.suffix =
                static_cast<std::int64_t>(_common_suffix_length(_resource_tokens(candidate.path), target_tokens));
            // Without a common suffix the candidate is dropped anyway, so its path values are not
            // compared.
            if (it->second.suffix > 0) {
                it->second.shared = shared_path_names(path_param_values(candidate.path), target_values);
            }
        }
        return it->second;
    };

    const CallOutline* best = nullptr;
    std::int64_t best_score = 0;
    for (const CallOutline* entry : call_map.calls()) {
        const CallOutline& candidate = *entry;
        // Strictly earlier by `seq`, which also rules out the target itself.
        if (candidate.seq >= target.seq || !is_stateful(candidate.method, candidate.status_code)) continue;
        const std::string method = text::upper(candidate.method);
        const PathFacts& facts = facts_of(candidate);
        const std::int64_t suffix = facts.suffix;
        if (suffix == 0) continue;
        const std::vector<std::string>& shared = facts.shared;
        if (shared.empty()) continue;
        std::int64_t score = RESOURCE_WEIGHT * suffix + PATH_VALUE_WEIGHT * static_cast<std::int64_t>(shared.size());
        if (target_method == "DELETE" && method == "POST") score += DELETE_AFTER_POST_BONUS;
        if (score < ACCEPTANCE_THRESHOLD) continue;
        // The strict comparison keeps the first of equally scored candidates in the order of
        // calls().
        if (best == nullptr || score > best_score) {
            best = &candidate;
            best_score = score;
        }
    }
    // The search runs over outlines; the caller needs the full row, which is fetched by id for the
    // winner alone.
    return best == nullptr ? nullptr : call_map.find(best->id);
}

std::optional<Json> _infer_stateful_dependency(const db::ApiCallRow& target, const CallMap& call_map,
                                               const Json* response_contract, const StatefulSourceFound* found) {
    // `found` carries the outcome of a search already made. Null means none was made, so it runs
    // here; a value without `call_id` means it found nothing and is not repeated; otherwise the id
    // is looked up.
    const db::ApiCallRow* best = found == nullptr  ? _stateful_source(target, call_map)
                                 : found->call_id ? call_map.find(*found->call_id)
                                                  : nullptr;
    if (best == nullptr) return std::nullopt;
    // front() below needs at least one shared name. _stateful_source accepts no call without one,
    // so a `call_id` handed in through `found` has to meet the same condition.
    const std::vector<std::string> best_shared =
        shared_path_names(_call_path_param_values(*best), _call_path_param_values(target));

    const SourceNames names = source_names(*best);
    return _build_dependency_payload(
        *best, {.source_resource = names.resource,
                .controller_resource = names.controller_resource,
                .ref_field = best_shared.front(),
                .source = "prior_call",
                .description = "requires prior state from " + best->method + " " +
                               route_text::normalize_path_template(best->path),
                .response_contract = response_contract});
}

// Prefers a link that can be bound automatically over a more confident one that cannot: the key
// (1, 0.2) beats (0, 0.9). Confidence decides only within the same support level, a missing one
// counts as 0.0, and the first link wins a tie.
BindingChoice _pick_binding_link(const db::ApiCallRow& target_call,
                                 std::span<const db::ParamLinkRow> group_links) {
    if (group_links.empty()) throw InvalidInput("_pick_binding_link needs at least one link");
    std::optional<BindingChoice> best;
    std::pair<int, double> best_key{};
    for (const auto& link : group_links) {
        Json binding = _normalize_dependency_binding(target_call, link.target_location, link.target_field);
        // Has to be read before the binding is moved into the choice below.
        const std::pair<int, double> key{binding["binding_supported"].get<bool>() ? 1 : 0, link.confidence.value_or(0.0)};
        if (!best || key > best_key) {
            best = BindingChoice{link, std::move(binding)};
            best_key = key;
        }
    }
    // The check for an empty group guarantees that the loop has set `best`.
    return std::move(*best);
}

// Makes one entry per source call, however many links lead to it. Inference from prior calls is a
// fallback, used only when the links produce no entry at all.
Json _build_dependencies(const db::ApiCallRow& target, std::span<const db::ParamLinkRow> links,
                         const CallMap& call_map, const Json* response_contract, const StatefulSourceFound* found) {
    // Source groups in order of first appearance, links in their order.
    std::vector<std::pair<std::int64_t, std::vector<db::ParamLinkRow>>> groups;
    std::unordered_map<std::int64_t, std::size_t> group_index;
    for (const auto& link : links) {
        // The index offered is where a new group would go; for a known source, emplace keeps the
        // old index. Sources 7, 3, 7 give the groups 7 (links 1 and 3) and 3 (link 2).
        auto [it, inserted] = group_index.emplace(link.source_call_id, groups.size());
        if (inserted) groups.emplace_back(link.source_call_id, std::vector<db::ParamLinkRow>{});
        groups[it->second].second.push_back(link);
    }

    Json entries = Json::array();
    for (const auto& [source_id, group] : groups) {
        const db::ApiCallRow* source_call = call_map.find(source_id);
        // A link whose source call is not in the map gives no entry; if that holds for every link,
        // the fallback below still runs.
        if (source_call == nullptr) continue;
        // The most confident link supplies the source field, value and confidence. It may differ
        // from `choice`, which puts a supported binding first.
        const db::ParamLinkRow* best = &group.front();
        for (const auto& link : group) {
            if (link.confidence.value_or(0.0) > best->confidence.value_or(0.0)) best = &link;
        }
        const BindingChoice choice = _pick_binding_link(target, group);

        std::string source_field = best->source_field;
        // Only this local copy loses the prefix, "req.body.id" becoming "body.id"; the masking
        // call below gets the field as stored.
        if (source_field.starts_with("req.")) source_field.erase(0, 4);
        // The data slot, or the whole answer (""), that is itself the id is named "id".
        const std::string ref_field =
            source_field == "data" || source_field.empty() ? "id" : leaf_walker::leaf_name(source_field);
        const SourceNames names = source_names(*source_call);
        // An absent matched value reads as Python's None in the text; a secret one is masked.
        std::string value = best->matched_value.value_or("None");
        if (best->matched_value) {
            // Whether the value is shown depends on the field names at both ends and on whether it
            // is the id of a record the source call created.
            value = secrets::shown_link_value(
                leaf_walker::leaf_name(best->target_field), leaf_walker::leaf_name(best->source_field), value,
                secrets::is_created_record_id(source_call->method, source_call->status_code, best->source_field));
        }
        const std::string description = "proxy recording: " + choice.link.target_field + " matched " +
                                        (source_field.empty() ? "the whole answer" : source_field) + " (value=" + value +
                                        ", confidence=" +
                                        (best->confidence ? json_text::float_repr(*best->confidence) : "None") + ")";
        entries.push_back(_build_dependency_payload(*source_call, {.source_resource = names.resource,
                                                                   .controller_resource = names.controller_resource,
                                                                   .ref_field = ref_field,
                                                                   .source = "param_link",
                                                                   .description = description,
                                                                   .binding = choice.binding,
                                                                   .response_contract = response_contract}));
    }
    if (!entries.empty()) return entries;
    if (auto prior = _infer_stateful_dependency(target, call_map, response_contract, found)) {
        entries.push_back(std::move(*prior));
    }
    return entries;
}

}  // namespace vexlorin::_blueprint_parts
