/*
 * Turns one recorded call into the parts of its analysis document, and keeps the calls themselves
 * in a map by id. The request side filters headers, describes parameters and builds a masked
 * example, into which a dependency's value can later be written. The response side finds the
 * business data and derives its type and the assertion hints; both accept the same response
 * contract, whose data path takes precedence over guessing. CallMap joins a list in insertion
 * order to an index sorted by id, and both point at the same outlines, so a change made through
 * one is seen through the other.
 */
#include "api/analyzer/blueprints/_blueprint_parts.hpp"

#include "api/analyzer/contract/body_shape_guess.hpp"
#include "api/common/browser_headers.hpp"
#include "api/common/leaf_walker.hpp"
#include "api/common/request_semantics.hpp"
#include "api/common/route_text.hpp"
#include "core/errors.hpp"
#include "core/json_text.hpp"
#include "core/pyvalue.hpp"
#include "core/secrets.hpp"
#include "core/text.hpp"

#include <algorithm>

namespace vexlorin::_blueprint_parts {

namespace {

constexpr std::size_t TOKEN_MIN_CHARS = 24;
constexpr std::size_t HEADER_VALUE_MAX_CHARS = 256;

// Secrets (Authorization, Cookie, X-Access-Token, X-Api-Key...) are left out by the one shared
// rule; the auth settings supply them at run time. So is what the browser alone controls
// (Accept-Encoding, sec-ch-ua*, sec-fetch-*).
bool is_skipped_header(std::string_view name) {
    // The skip list is lower-case and compared by whole name, so the name must be lowered first;
    // "Host" would not match otherwise.
    const std::string lowered = text::lower(name);
    return std::find(_HEADER_NAMES_TO_SKIP.begin(), _HEADER_NAMES_TO_SKIP.end(), lowered) !=
               _HEADER_NAMES_TO_SKIP.end() ||
           secrets::is_sensitive_header(name) || browser_headers::is_browser_controlled_header(name);
}

// The header value as text: a non-empty list gives its first element, null gives "".
std::string header_value_text(const Json& value) {
    // ["a", "b"] gives "a", so further values of a repeated header are dropped. An empty list is
    // not null and goes to pyvalue::str as it stands. Both arms are references, so nothing is
    // copied.
    const Json& picked = value.is_array() && !value.empty() ? value.front() : value;
    if (picked.is_null()) return "";
    return pyvalue::str(picked);
}

// First character upper-cased, the rest lower-cased.
std::string capitalize(std::string_view s) {
    return text::upper(text::slice(s, 0, 1)) + text::lower(text::slice(s, 1));
}

// Joins the capitalized pieces of the resource, then the action. Pieces "user" and "order" with
// action "create" give "UserOrderCreateReqVO"; an action "updateStatus" becomes "Updatestatus",
// since capitalize lowers the rest of each piece.
std::string request_class_name(std::string_view path) {
    const std::string module = route_text::extract_module(path);
    const std::string resource = route_text::extract_resource_name(path);
    const std::string action = route_text::guess_action_from_path(path);
    std::string name;
    for (const auto& piece : text::split(_controller_resource(module, resource), "_")) {
        name += capitalize(piece);
    }
    if (!action.empty()) name += capitalize(action);
    return name + "ReqVO";
}

bool has_key(const Json& mapping, std::string_view key) {
    return mapping.is_object() && mapping.contains(key);
}

// Null has no type name, which is how _build_assertion_hints leaves null fields out. Both integer
// cases are needed because the JSON parser stores 5 as unsigned and -5 as signed.
std::optional<std::string> hint_type_name(const Json& value) {
    switch (value.type()) {
        case Json::value_t::boolean: return "boolean";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return "integer";
        case Json::value_t::number_float: return "number";
        case Json::value_t::string: return "string";
        case Json::value_t::array: return "array";
        case Json::value_t::object: return "object";
        default: return std::nullopt;
    }
}

bool is_2xx(std::int64_t status) { return status >= 200 && status < 300; }

// Where `id` is or belongs in `index`, a list of entries sorted by id.
template <class Index>
auto place_in(Index& index, std::int64_t id) {
    // With ids 3 and 7, looking for 5 gives the place of 7, where 5 would be inserted. Callers
    // must therefore test for the end and compare the id before treating the result as a match.
    return std::lower_bound(index.begin(), index.end(), id, [](const auto& entry, std::int64_t key) { return entry.id < key; });
}

// The reverse of outline_of: headers, bodies and the other fields of the row stay at their
// defaults. A field added to CallOutline has to be added in both functions.
db::ApiCallRow row_of(const CallOutline& outline) {
    return {.id = outline.id, .session_id = outline.session_id, .seq = outline.seq, .method = outline.method,
            .path = outline.path, .status_code = outline.status_code, .actor = outline.actor};
}

}  // namespace

CallOutline outline_of(const db::ApiCallRow& call) {
    return {.id = call.id, .session_id = call.session_id, .seq = call.seq, .method = call.method, .path = call.path,
            .status_code = call.status_code, .actor = call.actor};
}

// Going through insert gives repeated ids the usual treatment: the first place in the order, the
// last call's contents.
CallMap::CallMap(std::span<const db::ApiCallRow> calls) {
    for (const db::ApiCallRow& call : calls) insert(call);
}

CallMap::CallMap(std::vector<CallOutline> outlines) : outlines_(std::move(outlines)) {
    index_.reserve(outlines_.size());
    // The index points into outlines_, so that vector must not grow or shrink afterwards; calls
    // inserted later are held in added_. Moving the map keeps the vector's buffer, and with it
    // these pointers.
    for (CallOutline& outline : outlines_) index_.push_back({.id = outline.id, .outline = &outline});
    // Recorded calls mostly come in id order already; a repeated id stays after its first place.
    const auto by_id = [](const Entry& a, const Entry& b) { return a.id < b.id; };
    // Stability matters for repeated ids: the earliest outline must come first among its equals,
    // since it is the one that keeps its place, and the last must come last, since its contents
    // win.
    if (!std::is_sorted(index_.begin(), index_.end(), by_id)) std::stable_sort(index_.begin(), index_.end(), by_id);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < index_.size(); ++i) {
        // Equal ids are neighbours after sorting, so comparing with the last kept entry is enough.
        // Ids 5, 3, 5 sort to 3, 5, 5; the second 5 is moved into the outline of the first, and
        // the final order is 5, 3.
        if (kept > 0 && index_[kept - 1].id == index_[i].id) {
            *index_[kept - 1].outline = std::move(*index_[i].outline);
            continue;
        }
        index_[kept++] = index_[i];
    }
    // The stale tail must go before the lookups below, as binary search needs a sorted index: ids
    // 3, 3, 3, 5 are compacted to 3, 5 with an old 3, 5 still behind them.
    index_.resize(kept);
    // In the order of the outlines, each id at its first place.
    order_.reserve(index_.size());
    for (const CallOutline& outline : outlines_) {
        // A moved-from outline still has its id, so comparing ids would list it twice. Comparing
        // addresses accepts only the outline the index kept.
        if (this->outline(outline.id) == &outline) order_.push_back(&outline);
    }
}

// The pointer is into index_ and holds only until the next insert, which may shift or reallocate
// the entries.
const CallMap::Entry* CallMap::entry(std::int64_t id) const {
    const auto it = place_in(index_, id);
    return it != index_.end() && it->id == id ? &*it : nullptr;
}

void CallMap::insert(db::ApiCallRow call) {
    // Taken before `call` is moved from further down.
    CallOutline outline = outline_of(call);
    auto it = place_in(index_, call.id);
    if (it == index_.end() || it->id != call.id) {
        // Each added outline has its own allocation, so its address survives the growth of added_.
        CallOutline& added = *added_.emplace_back(std::make_unique<CallOutline>());
        // Inserting can invalidate the old iterator, so the returned one replaces it for the steps
        // below.
        it = index_.insert(it, {.id = call.id, .outline = &added});
        order_.push_back(&added);
    }
    // Walks over the map see the call as put in.
    *it->outline = std::move(outline);
    // An existing row is overwritten in place, so pointers that find gave out for it stay valid
    // and show the new call. A call known only by its outline gets its whole row here, and find
    // prefers that row from then on.
    if (it->whole != nullptr) {
        *it->whole = std::move(call);
    } else {
        it->whole = wholes_.emplace_back(std::make_unique<db::ApiCallRow>(std::move(call))).get();
    }
}

// The path can be held in three places: the outline, the whole row and the row made from the
// outline. All that exist are updated together, so find and outline agree; an unknown id changes
// nothing.
void CallMap::set_path(std::int64_t id, const std::string& path) {
    const auto it = place_in(index_, id);
    if (it == index_.end() || it->id != id) return;
    it->outline->path = path;
    if (it->whole != nullptr) it->whole->path = path;
    if (it->made != nullptr) it->made->path = path;
}

// A row made from an outline is stored, so repeated lookups return the same pointer. This means
// that a const find can write to the map, and threads sharing one must take turns. Callers that
// need headers or bodies must have inserted the call whole, as a made row lacks them.
const db::ApiCallRow* CallMap::find(std::int64_t id) const {
    const Entry* found = entry(id);
    if (found == nullptr) return nullptr;
    if (found->whole != nullptr) return found->whole;
    if (found->made == nullptr) found->made = made_.emplace_back(std::make_unique<db::ApiCallRow>(row_of(*found->outline))).get();
    return found->made;
}

const CallOutline* CallMap::outline(std::int64_t id) const {
    const Entry* found = entry(id);
    return found == nullptr ? nullptr : found->outline;
}

// The length is counted in code points, not bytes. "abcdef0123456789abcdef01" has exactly 24 and
// passes; 30 digits fail for want of a letter, and one space or slash anywhere rejects the text,
// as in "application/json; charset=utf-8".
bool _looks_like_token_value(std::string_view value) {
    const std::u32string cps = text::to_u32(value);
    if (cps.size() < TOKEN_MIN_CHARS) return false;
    bool has_digit = false;
    bool has_letter = false;
    for (char32_t cp : cps) {
        if (text::is_digit_cp(cp)) has_digit = true;
        if (text::is_alpha_cp(cp)) has_letter = true;
        if (!text::is_alnum_cp(cp) && std::u32string_view(U"-_.=:").find(cp) == std::u32string_view::npos) {
            return false;
        }
    }
    return has_digit && has_letter;
}

Json _build_request_headers(const db::ApiCallRow& call) {
    Json headers = Json::object();
    if (!call.request_headers.is_object()) return headers;
    for (const auto& [raw_name, raw_value] : call.request_headers.items()) {
        // Trimmed before the skip test, so that " Cookie " is still recognized. Names that become
        // equal by trimming share one key, and the later value stays.
        const std::string name = text::strip(raw_name);
        if (name.empty() || is_skipped_header(name)) continue;
        std::string value = header_value_text(raw_value);
        // Long values are dropped whole, not cut: a length of 256 is kept and 257 is left out.
        if (value.empty() || text::length(value) > HEADER_VALUE_MAX_CHARS) continue;
        // A page load's headers (Accept: text/html, Cache-Control...) would fetch the page, not JSON.
        if (_looks_like_token_value(value) || browser_headers::is_navigation_header(name, value)) continue;
        headers[name] = std::move(value);
    }
    return headers;
}

// The text "42" gives "Long", but no text gives "Double" or "Boolean". Null, arrays and objects
// end up as "String".
std::string _infer_java_type(const Json& value) {
    switch (value.type()) {
        case Json::value_t::boolean: return "Boolean";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return "Long";
        case Json::value_t::number_float: return "Double";
        case Json::value_t::string:
            return pyvalue::int_text(value.get_ref<const std::string&>()) ? "Long" : "String";
        default: return "String";
    }
}

// All four keys are set first, so they are present whatever the call holds. `header` stays an
// empty list, and `body` is either null or a class name; an empty object counts as a body and gets
// a name.
Json _build_params(const db::ApiCallRow& call) {
    Json block = Json::object();
    block["query"] = Json::array();
    block["path"] = route_text::path_params_json(route_text::extract_path_params(call.path));
    block["body"] = nullptr;
    block["header"] = Json::array();
    if (call.query_params.is_object()) {
        for (const auto& [name, value] : call.query_params.items()) {
            if (request_semantics::is_cache_buster(name, value)) continue;
            // Only text can be blank: a parameter recorded as "  " is marked not required, while 0
            // or null is marked required.
            const bool blank_text =
                value.is_string() && text::strip(value.get_ref<const std::string&>()).empty();
            Json entry = Json::object();
            entry["name"] = name;
            entry["type"] = _infer_java_type(value);
            entry["required"] = !blank_text;
            block["query"].push_back(std::move(entry));
        }
    }
    if (!call.request_body.is_null()) block["body"] = request_class_name(call.path);
    return block;
}

Json _build_request_example(const db::ApiCallRow& call, std::span<const std::string> data_fields) {
    Json params = Json::object();
    if (call.query_params.is_object()) {
        for (const auto& [name, value] : call.query_params.items()) {
            // The same filter as in _build_params, so the example shows no query parameter that
            // the params block leaves out.
            if (!request_semantics::is_cache_buster(name, value)) params[name] = value;
        }
    } else if (pyvalue::truthy(call.query_params)) {
        // Null and empty values mean no query and pass quietly; a text such as "a=1" is refused,
        // as it has no names to copy.
        throw InvalidInput("query_params of call " + std::to_string(call.id) + " is not a mapping");
    }
    const Json path_values = _call_path_param_values(call);
    // Written after the query, so a path value wins over a query parameter of the same name: query
    // id=1 with path id 7 gives 7.
    for (const auto& [name, value] : path_values.items()) params[name] = value;
    // Test cases start from this example: recorded secrets are masked here, once. A path
    // parameter's value and a field a dependency binds are record ids, not secrets, whatever
    // their names say (`session_id`); a CSRF or nonce value is spent with the recorded session
    // (the login chain fetches a fresh one).
    std::vector<std::string> param_data(data_fields.begin(), data_fields.end());
    // Path names are added to a list used for the params alone. A body field that happens to share
    // a path parameter's name is still subject to masking unless `data_fields` names it.
    for (const auto& [name, value] : path_values.items()) param_data.push_back(name);
    Json example = Json::object();
    example["params"] = secrets::shown_request_fields(params, param_data);
    example["body"] = secrets::shown_request_fields(call.request_body, data_fields);
    return example;
}

// Works on copies, so `request_example` is unchanged whether or not the binding applies.
std::optional<Json> _apply_dependency_binding(const Json& request_example, const Json& dependency,
                                              const Json& value) {
    if (!dependency.is_object()) return std::nullopt;
    const auto supported = dependency.find("binding_supported");
    // Only a real JSON true counts: a missing key, false or the text "true" all mean unsupported.
    if (supported == dependency.end() || !supported->is_boolean() || !supported->get<bool>()) {
        return std::nullopt;
    }
    const auto field_it = dependency.find("binding_field");
    const auto strategy_it = dependency.find("binding_strategy");
    if (field_it == dependency.end() || !field_it->is_string() || field_it->get_ref<const std::string&>().empty()) {
        return std::nullopt;
    }
    if (strategy_it == dependency.end() || !strategy_it->is_string()) return std::nullopt;
    const std::string& field = field_it->get_ref<const std::string&>();
    const std::string& strategy = strategy_it->get_ref<const std::string&>();
    Json written;
    // For the value 7, "scalar" writes 7 and "array_singleton" writes [7]; other strategies are
    // refused.
    if (strategy == "scalar") {
        written = value;
    } else if (strategy == "array_singleton") {
        // Json::array states the intent outright, since braces around a single Json can also be
        // taken as a plain copy.
        written = Json::array({value});
    } else {
        return std::nullopt;
    }

    Json params = Json::object();
    Json body = nullptr;
    if (request_example.is_object()) {
        // Null or empty params are replaced by the empty object set above, so there is something
        // to write into. A non-empty value of another kind is copied and then refused by the
        // object check when the target is a parameter.
        if (auto it = request_example.find("params"); it != request_example.end() && pyvalue::truthy(*it)) {
            params = *it;
        }
        if (auto it = request_example.find("body"); it != request_example.end()) body = *it;
    }
    const auto location_it = dependency.find("target_location");
    const std::string location =
        location_it != dependency.end() && location_it->is_string() ? location_it->get<std::string>() : "";
    // Path values live in `params` under their names, as _build_request_example puts them there,
    // so both locations write to the same object.
    if (location == "query_param" || location == "path_segment") {
        if (!params.is_object()) return std::nullopt;
        // The field is one literal key, created or overwritten at the top level; a dot in the name
        // does not lead into a nested object.
        params[field] = std::move(written);
    } else if (location == "body_field") {
        // A missing body can be started as an object, but an array or text body has no place for a
        // named field.
        if (body.is_null()) body = Json::object();
        if (!body.is_object()) return std::nullopt;
        body[field] = std::move(written);
    } else {
        return std::nullopt;
    }
    Json example = Json::object();
    example["params"] = std::move(params);
    example["body"] = std::move(body);
    return example;
}

// The whole lowered name has to match, so the "Long" and "Double" of _infer_java_type give "abc",
// while "BigDecimal" does not.
std::string _invalid_value_for_type(const Json& param_type) {
    const std::string lowered = text::lower(pyvalue::str(param_type));
    for (std::string_view numeric : {"long", "int", "integer", "double", "float"}) {
        if (lowered == numeric) return "abc";
    }
    return "";
}

// Judges the recorded value where _invalid_value_for_type judges a declared type. Digits sent as
// text count as a number, so "42" gives "abc".
std::string _invalid_value_for_value(const Json& value) {
    if (value.is_boolean()) return "not-a-bool";
    if (value.is_number()) return "abc";
    if (value.is_string() && text::isdigit(value.get_ref<const std::string&>())) return "abc";
    return "";
}

Json _build_response(const db::ApiCallRow& call, const Json* response_contract) {
    const std::string body_text = text::strip(call.response_body_text.value_or(""));
    Json block = Json::object();
    // The text was stripped, so a whitespace-only answer counts as empty. Text that was recorded
    // without a parsed body is not Void and goes on to the guesses with a null body.
    if (call.status_code == 204 || (call.response_body.is_null() && body_text.empty())) {
        block["wrapper"] = "Unknown";
        block["data_type"] = "Void";
        return block;
    }
    block["wrapper"] = body_shape_guess::infer_response_wrapper(call.response_body);
    const Json* data_path = response_contract != nullptr && response_contract->is_object()
                                ? &json_text::get(*response_contract, "data_path")
                                : nullptr;
    // An empty data_path is still a string and is passed on as the contract's choice; only a
    // missing or non-text one leads to the guess without a path.
    block["data_type"] = data_path != nullptr && data_path->is_string()
                             ? body_shape_guess::infer_response_data_type(call.response_body,
                                                                          data_path->get_ref<const std::string&>())
                             : body_shape_guess::infer_response_data_type(call.response_body);
    return block;
}

DataContainer _extract_data_container(const Json& response_body) {
    if (!response_body.is_object()) return {response_body, ""};
    // In an envelope, any value under a data key is accepted, even null: {"code": 0, "data": [1]}
    // gives [1] at "data".
    const bool is_envelope = std::any_of(_WRAPPER_CODE_KEYS.begin(), _WRAPPER_CODE_KEYS.end(),
                                         [&](std::string_view key) { return has_key(response_body, key); });
    for (std::string_view candidate : _DATA_KEY_CANDIDATES) {
        const auto it = response_body.find(candidate);
        if (it == response_body.end()) continue;
        // Without an envelope key the name may be an ordinary field, so only an object is taken:
        // {"content": "hi", "id": 1} stays whole. A refused candidate does not stop the search for
        // the next one.
        if (it->is_object() || is_envelope) return {*it, std::string(candidate)};
    }
    return {response_body, ""};
}

std::optional<Json> _build_assertion_hints(const db::ApiCallRow& target) {
    return _build_assertion_hints(target, nullptr);
}

std::optional<Json> _build_assertion_hints(const db::ApiCallRow& target, const Json* response_contract) {
    if (!is_2xx(target.status_code)) return std::nullopt;
    // Starts from the guessed slot, as owned copies that the contract may replace below without
    // touching `target`.
    auto [container, path] = _extract_data_container(target.response_body);
    const Json* data_path = response_contract != nullptr && response_contract->is_object()
                                ? &json_text::get(*response_contract, "data_path")
                                : nullptr;
    // The contract replaces the guess only when its path leads somewhere. A path not found in this
    // response, or an empty one on an envelope, leaves the guessed slot in force.
    if (data_path != nullptr && data_path->is_string()) {
        const std::string& wanted = data_path->get_ref<const std::string&>();
        // The slot the contract names, as the response block reads it: "" is the whole body
        // unless the body is itself a {code, data} envelope.
        if (wanted.empty() && body_shape_guess::infer_response_wrapper(target.response_body) != "CommonResult") {
            container = target.response_body;
            path = "";
        } else if (const Json* slot = wanted.empty() ? nullptr : leaf_walker::value_at_path(target.response_body, wanted)) {
            container = *slot;
            path = wanted;
        }
    }
    Json hints = Json::object();
    hints["data_path"] = path;
    if (container.is_object() && !container.empty()) {
        Json stable_keys = Json::array();
        Json field_types = Json::object();
        for (const auto& [key, value] : container.items()) {
            // Null says nothing about a field's type, so {"id": 7, "remark": null} gives
            // stable_keys ["id"] and field_types {"id": "integer"}.
            const auto type_name = hint_type_name(value);
            if (!type_name) continue;
            stable_keys.push_back(key);
            field_types[key] = *type_name;
        }
        // When every field is null both keys are left out, yet data_truthy is still true because
        // the object itself is not empty.
        if (!stable_keys.empty()) {
            hints["stable_keys"] = std::move(stable_keys);
            hints["field_types"] = std::move(field_types);
        }
        hints["data_truthy"] = true;
        return hints;
    }
    if (container.is_array() || container.is_string() ||
        (container.is_number() && !container.is_boolean())) {
        // Lists, texts and numbers have no keys to check, so only their truth is recorded: []
        // gives false and [1] gives true.
        hints["data_truthy"] = pyvalue::truthy(container);
        return hints;
    }
    return std::nullopt;
}

}  // namespace vexlorin::_blueprint_parts
