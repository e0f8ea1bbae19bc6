/*
 * Builds a catalog of candidate values per request field, then draws single-field test requests
 * from it. The catalog comes first; the boundary and injection builders walk it, take a value from
 * one tier of a field and have `place` write it into a copy of the request example. A field that
 * yields no value, or that the example doesn't carry, passes the turn to the next one, so each
 * builder returns at most one choice. Malformed catalog, parameter or schema entries throw
 * InvalidInput.
 */
#include "api/analyzer/blueprints/_blueprint_variants.hpp"

#include "api/analyzer/blueprints/planning.hpp"
#include "core/errors.hpp"
#include "core/json_text.hpp"
#include "core/pyvalue.hpp"
#include "core/text.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace vexlorin::_blueprint_variants {

namespace {


// entry[key], or null when the entry lacks it; throws when the entry is no mapping.
const Json& entry_value(const Json& entry, std::string_view key, std::string_view field) {
    // Static because the function returns a reference, which must outlive the call when the key is
    // absent.
    static const Json missing = nullptr;
    if (!entry.is_object()) {
        throw InvalidInput(
            fmt::format("catalog entry '{}' is not a mapping (found {})", field,
                        pyvalue::type_name(entry)));
    }
    const auto found = entry.find(key);
    return found == entry.end() ? missing : *found;
}

// The fallback covers an absent "type" alone: one that is present but null still goes through
// pyvalue::str.
std::string type_or(const Json& entry, std::string_view fallback, std::string_view field) {
    if (!entry.contains("type")) return std::string(fallback);
    return pyvalue::str(entry_value(entry, "type", field));
}

void add_params(Json& catalog, const Json& api_params, std::string_view list_name) {
    const auto list = api_params.find(list_name);
    if (list == api_params.end() || !pyvalue::truthy(*list)) return;
    for (const Json& param : *list) {
        if (!param.is_object() || !param.contains("name")) {
            throw InvalidInput(fmt::format("{} parameter entry without a name", list_name));
        }
        const std::string field = pyvalue::str(param["name"]);
        // Assignment replaces an earlier entry of the same name, so the order of the add_params
        // calls decides which source a repeated name keeps.
        catalog[field] = planning::build_field_data_catalog(field, type_or(param, "String", field),
                                                            list_name, nullptr);
    }
}

// A body that is null or a list counts as not carrying the name, so callers need no check of their
// own.
bool has_key(const Json& mapping, const std::string& key) {
    return mapping.is_object() && mapping.contains(key);
}

enum class Placement { params_first, body_first };

// The choice of `value` for `name`, written into copies of the request example's params or
// top-level body (in the order `placement` gives), or nullopt when neither carries the name.
std::optional<FieldChoice> place(const Json& request_example, const std::string& name, Json value,
                                 Placement placement) {
    // Both keys must exist, but either may hold null: has_key then finds nothing there.
    if (!request_example.is_object() || !request_example.contains("params") ||
        !request_example.contains("body")) {
        throw InvalidInput("request example without params or body");
    }
    Json test_data = Json::object();
    test_data["params"] = request_example["params"];
    test_data["body"] = request_example["body"];
    // Both keys are set before these references are taken, since adding a member later could leave
    // them dangling.
    Json& first = test_data[placement == Placement::params_first ? "params" : "body"];
    Json& second = test_data[placement == Placement::params_first ? "body" : "params"];
    if (has_key(first, name)) {
        // Copied rather than moved: the returned FieldChoice takes `value` as well. A name in both
        // places is changed in the first one alone.
        first[name] = value;
    } else if (has_key(second, name)) {
        second[name] = value;
    } else {
        return std::nullopt;
    }
    return FieldChoice{name, std::move(value), std::move(test_data)};
}

bool is_pagination_name(const std::string& name) {
    const std::string lowered = text::lower(name);
    const auto in = [&lowered](const auto& names) {
        return std::find(names.begin(), names.end(), lowered) != names.end();
    };
    return in(_PAGINATION_PAGE_KEYS) || in(_PAGINATION_SIZE_KEYS);
}

}  // namespace

// Path parameters go in first, then query, then body fields, and a later entry replaces an earlier
// one of the same name. A field "id" in both query and body ends up with source "body".
Json _build_field_catalog(const Json& api_params, const Json& body_schema) {
    Json catalog = Json::object();
    if (api_params.is_object()) {
        add_params(catalog, api_params, "path");
        add_params(catalog, api_params, "query");
    }
    if (!pyvalue::truthy(body_schema)) return catalog;
    for (const auto& [field, schema] : body_schema.items()) {
        if (!schema.is_object()) {
            throw InvalidInput(fmt::format("body_schema entry '{}' is not a mapping (found {})",
                                           field, pyvalue::type_name(schema)));
        }
        Json entry = planning::build_field_data_catalog(field, type_or(schema, "string", field),
                                                        "body", schema);
        // The flag is written just when it holds; _build_injection_case reads a missing one as
        // null, hence false.
        if (pyvalue::truthy(entry_value(schema, "nested_json", field))) {
            entry["nested_json"] = true;
        }
        catalog[field] = std::move(entry);
    }
    return catalog;
}

// Returns the first candidate that isn't null: [null, 0, 5] gives 0, as false-like values still
// count. An unknown field, an empty entry, a tier that isn't a list and a list of nulls all give
// nullopt.
std::optional<Json> _pick_catalog_tier(const Json& catalog, std::string_view name,
                                       std::string_view tier) {
    const auto entry = catalog.find(name);
    if (entry == catalog.end() || !pyvalue::truthy(*entry)) return std::nullopt;
    const Json& candidates = entry_value(*entry, tier, name);
    if (!candidates.is_array()) return std::nullopt;
    for (const Json& candidate : candidates) {
        if (!candidate.is_null()) return candidate;
    }
    return std::nullopt;
}

std::optional<FieldChoice> _build_boundary_case(const Json& request_example, const Json& catalog) {
    for (const auto& [name, entry] : catalog.items()) {
        const Json& type = entry_value(entry, "type", name);
        if (!type.is_string() || !text::is_one_of(type.get_ref<const std::string&>(), _NUMERIC_TYPES)) continue;
        if (entry_value(entry, "source", name) == "path") continue;
        // Fields matched here are left to _build_pagination_cases, which has probes of its own.
        if (is_pagination_name(name)) continue;
        std::optional<Json> value = _pick_catalog_tier(catalog, name, "boundary");
        if (!value) continue;
        if (auto choice = place(request_example, name, std::move(*value), Placement::params_first)) {
            return choice;
        }
    }
    return std::nullopt;
}

std::optional<FieldChoice> _build_injection_case(const Json& request_example,
                                                 const Json& catalog) {
    std::vector<std::pair<std::string, bool>> candidates;
    for (const auto& [name, entry] : catalog.items()) {
        const Json& type = entry_value(entry, "type", name);
        if (!type.is_string() || !text::is_one_of(type.get_ref<const std::string&>(), _STRING_TYPES)) continue;
        candidates.emplace_back(name, pyvalue::truthy(entry_value(entry, "nested_json", name)));
    }
    // Plain fields go before those flagged nested_json, and the stable sort keeps catalog order
    // within each group: a (nested), b, c becomes b, c, a.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto& a, const auto& b) { return !a.second && b.second; });
    for (const auto& [name, nested] : candidates) {
        std::optional<Json> value = _pick_catalog_tier(catalog, name, "attack");
        if (!value) continue;
        // The body is searched first here, unlike in the boundary case, so a name sent in both
        // places gets the attack value in the body.
        if (auto choice = place(request_example, name, std::move(*value), Placement::body_first)) {
            return choice;
        }
    }
    return std::nullopt;
}

}  // namespace vexlorin::_blueprint_variants
