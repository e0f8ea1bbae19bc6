/*
 * Folds what the backend source tells about each endpoint into a copy of a recorded analysis
 * document. For each entry the fold first takes back an earlier fold, then looks up the controller
 * method by HTTP method and path, and on a match writes the module, controller facts, request
 * body, response and possible errors. Findings about the fold itself go into the entry's _enrich
 * block, and most warnings also go to the run's report. The block keeps the recorded values of
 * every key a match may change, so the snapshot must be taken before the first write and carried
 * through later folds, matched or not.
 */
#include "api/enrich/merge.hpp"

#include <variant>

#include <fmt/format.h>

#include "api/enrich/package_grouping.hpp"
#include "core/clock.hpp"
#include "core/errors.hpp"
#include "core/json_text.hpp"
#include "core/text.hpp"

namespace vexlorin::merge {

namespace fs = std::filesystem;
using json_text::dumps_line;
using json_text::or_null;
using endpoint_catalog::ControllerEndpoint;
using payload_class_reader::DtoSchema;
using payload_class_reader::FieldSchema;

namespace {

std::vector<EndpointResult> _results_where(const std::vector<EndpointResult>& all, bool matched) {
    std::vector<EndpointResult> out;
    for (const auto& r : all)
        if (r.matched == matched) out.push_back(r);
    return out;
}

// Hands over the held alternative with its own type, so the JSON number is built from that type
// without a conversion here.
Json _number_json(const payload_class_reader::Number& n) {
    return std::visit([](auto v) { return Json(v); }, n);
}

// The entry's text under `key`; the empty text when missing, null or not text.
std::string _text_of(const Json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return "";
    return it->get<std::string>();
}

// Zero and false count as values; only a missing key, null, an empty text and an empty array or
// object are empty.
bool _is_empty_value(const Json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return true;
    if (it->is_string()) return it->get_ref<const std::string&>().empty();
    if (it->is_array() || it->is_object()) return it->empty();
    return false;
}

// Writes to the entry's block and, when a result is given, to the run's report as well. A null
// result keeps the warnings in the document alone.
void _add_warnings(Json& block, EndpointResult* result, const std::vector<std::string>& warnings) {
    for (const auto& w : warnings) block["warnings"].push_back(w);
    if (result)
        for (const auto& w : warnings) result->warnings.push_back(w);
}

// Works on the path text without touching the disk, so the file need not exist yet.
std::string _relative_text(const fs::path& path, const fs::path& base) {
    return path.lexically_relative(base).string();
}

// Entry keys that only the fold writes.
constexpr const char* FOLD_ENTRY_KEYS[] = {"name_alt",          "module_label", "backend_path_template",
                                           "path_params",       "request_body_type",
                                           "request_body_validation_groups", "request_body_is_collection",
                                           "request_body_item_schema",  "possible_fault_table",
                                           "possible_error_messages"};
// Response keys that only the fold writes.
constexpr const char* FOLD_RESPONSE_KEYS[] = {"wrapper_class", "wrapper_fields", "passthrough_wrapper",
                                              "data_is_collection", "data_item_type"};
// Recorded entry keys that a match may change; the block keeps their recorded values under
// "recorded" (a key missing there was missing in the entry), so a later fold starts from them.
constexpr const char* RECORDED_KEYS[] = {"module", "permission", "controller_file", "controller_method",
                                         "name",   "response",   "body_schema"};

// A missing key is left out rather than stored as null, because the way back must tell "was
// absent" from "was null".
Json _recorded_values(const Json& api) {
    Json out = Json::object();
    for (const char* key : RECORDED_KEYS)
        if (api.contains(key)) out[key] = api[key];
    return out;
}

// Takes back what an earlier fold wrote into `api`, given its block `old_block`.
void _unfold(Json& api, const Json& old_block) {
    // These keys go in both branches; the recorded values have nothing to restore for them.
    for (const char* key : FOLD_ENTRY_KEYS) api.erase(key);
    if (auto recorded = old_block.find("recorded"); recorded != old_block.end() && recorded->is_object()) {
        // Each key returns to its recorded state, absence included: with only name recorded, name
        // is set back and a module written by the fold is erased.
        for (const char* key : RECORDED_KEYS) {
            if (recorded->contains(key)) api[key] = (*recorded)[key];
            else api.erase(key);
        }
        return;
    }
    // Folded by a build that kept no recorded values: undo what the block still tells.
    if (auto from = old_block.find("module_overridden_from"); from != old_block.end()) api["module"] = *from;
    if (auto resp = api.find("response"); resp != api.end() && resp->is_object()) {
        for (const char* key : FOLD_RESPONSE_KEYS) resp->erase(key);
        if (auto from = old_block.find("wrapper_overridden_from"); from != old_block.end()) (*resp)["wrapper"] = *from;
    }
    if (auto body = api.find("body_schema"); body != api.end() && body->is_object()) {
        // The names are gathered first, since erasing from the object while walking it would upset
        // the iteration.
        std::vector<std::string> backend;
        for (const auto& [name, entry] : body->items())
            if (entry.is_object() && entry.value("source", Json()) == Json("backend")) backend.push_back(name);
        for (const auto& name : backend) body->erase(name);
    }
}

}  // namespace

std::vector<EndpointResult> EnrichReport::matched() const { return _results_where(endpoints, true); }
std::vector<EndpointResult> EnrichReport::unmatched() const { return _results_where(endpoints, false); }

// Only the last extension is dropped, so the inner dots of a name survive.
fs::path _enriched_path(const fs::path& json_path) {
    return json_path.parent_path() / (json_path.stem().string() + ".enriched.json");
}

// Type, required, source and raw type are written for each field; the others appear only when they
// hold something, so a missing key means that nothing was found. The source value "backend" is
// what lets an older fold's fields be recognised and removed again.
Json _field_schema_to_dict(const FieldSchema& f) {
    Json out = Json::object();
    out["type"] = f.type;
    out["required"] = f.required;
    out["source"] = "backend";
    out["raw_java_type"] = f.raw_java_type;
    if (!f.required_groups.empty()) out["required_groups"] = f.required_groups;
    if (f.min) out["min"] = _number_json(*f.min);
    if (f.max) out["max"] = _number_json(*f.max);
    if (f.pattern && !f.pattern->empty()) out["pattern"] = *f.pattern;
    if (f.format && !f.format->empty()) out["format"] = *f.format;
    if (f.enum_values && !f.enum_values->empty()) out["enum_values"] = *f.enum_values;
    if (f.description && !f.description->empty()) out["description"] = *f.description;
    if (f.item_type && !f.item_type->empty()) out["item_type"] = *f.item_type;
    // Nested fields go through the same conversion, so they carry the same keys at every depth.
    if (f.nested && !f.nested->empty()) {
        Json nested = Json::object();
        for (const auto& [name, inner] : *f.nested) nested[name] = _field_schema_to_dict(inner);
        out["nested"] = std::move(nested);
    }
    return out;
}

void _merge_body_schema(Json& api, const DtoSchema& dto_schema) {
    if (!api.contains("body_schema")) api["body_schema"] = Json::object();
    Json& body = api["body_schema"];
    // The whole recorded entry is replaced, not merged key by key: an example value held there
    // remains only in the recorded snapshot. Recorded fields that the class does not declare stay.
    for (const auto& [name, schema] : dto_schema.fields) body[name] = _field_schema_to_dict(schema);
}

namespace {

void _apply_controller_facts(Json& api, const ControllerEndpoint& ep) {
    api["controller_file"] = ep.file;
    api["controller_method"] = ep.java_method;
    if (ep.permission && !ep.permission->empty()) api["permission"] = *ep.permission;
    if (ep.operation_summary && !ep.operation_summary->empty()) {
        // A recorded name is never overwritten. If it is "Get order" and the summary is "Order
        // detail", the name stays and the summary becomes name_alt; with an empty name the summary
        // fills it.
        if (_is_empty_value(api, "name"))
            api["name"] = *ep.operation_summary;
        else if (!api.contains("name_alt"))
            api["name_alt"] = *ep.operation_summary;
    }
    if (ep.class_tag && !ep.class_tag->empty()) api["module_label"] = *ep.class_tag;
    if (!ep.path_params.empty()) {
        Json params = Json::array();
        for (const auto& p : ep.path_params)
            params.push_back(Json{{"name", p.name}, {"java_type", p.java_type}, {"position", p.position}});
        api["path_params"] = std::move(params);
    }
}

// The data type is written whether or not a wrapper was found, while the wrapper keys and the
// passthrough mark exclude each other, the wrapper winning.
void _apply_response(Json& api, Json& block, EndpointResult& result, const reply_shape::ResponseInfo& info) {
    // A recorded response that is not an object cannot take keys, so it gives way to an empty one;
    // its old value lives on in the snapshot.
    if (!api.contains("response") || !api["response"].is_object()) api["response"] = Json::object();
    Json& resp = api["response"];
    if (info.wrapper) {
        const auto& w = *info.wrapper;
        resp["wrapper_class"] = w.class_name;
        resp["wrapper_fields"] =
            Json{{"code", or_null(w.code_field)}, {"data", or_null(w.data_field)}, {"msg", or_null(w.msg_field)}};
        // The old wrapper must be read before the next assignment replaces it. It is noted only
        // when it was non-empty and differs, so an equal name leaves no override behind.
        if (!_is_empty_value(resp, "wrapper") && resp["wrapper"] != Json(w.class_name))
            block["wrapper_overridden_from"] = resp["wrapper"];
        resp["wrapper"] = w.class_name;
        // Passed without the result, so the wrapper's own warnings stay in the entry and are not
        // repeated in the report for each endpoint that uses the wrapper.
        _add_warnings(block, nullptr, w.warnings);
    } else if (info.is_passthrough) {
        resp["passthrough_wrapper"] = true;
    }
    resp["data_type"] = info.data_type;
    if (info.is_collection) {
        resp["data_is_collection"] = true;
        resp["data_item_type"] = or_null(info.data_item_type);
    }
    _add_warnings(block, &result, info.warnings);
}

// Needs the entry already unfolded and its recorded values saved, because it overwrites in place.
// The steps are independent enough that a missing request class or an unresolved return type adds
// a warning and the rest still runs; only the error steps end early, without a catalogue record.
void _enrich_matched(Json& api, Json& block, EndpointResult& result, const ControllerEndpoint& ep,
                     const EnrichDocArgs& args, const repo_file::SourceTree& sources) {
    IndexBundle& idx = *args.indexes;
    result.matched_via = "endpoint_catalog";
    block["matched_via"] = "endpoint_catalog";

    const auto module = package_grouping::infer_module_from_package(ep.package, idx.controller_common_prefix);
    // An entry without a module counts as overridden too, with null as the old value. A module
    // that already agrees is left alone and not counted.
    if (module && !module->empty() && (!api.contains("module") || api["module"] != Json(*module))) {
        block["module_overridden_from"] = api.contains("module") ? api["module"] : Json();
        api["module"] = *module;
        args.report->module_overrides += 1;
    }

    // Marks the recorded fields so that the merged body tells them from backend ones. An entry
    // that already names its source keeps it. The snapshot was taken earlier and does not hold
    // this mark.
    if (api.contains("body_schema") && api["body_schema"].is_object())
        for (auto& [name, entry] : api["body_schema"].items())
            if (entry.is_object() && !entry.contains("source")) entry["source"] = "recording";

    _apply_controller_facts(api, ep);
    if (const std::string path = _text_of(api, "path"); endpoint_catalog::matches_by_path_variables(ep, path)) {
        api["backend_path_template"] = ep.path_template;
        _add_warnings(block, &result,
                      {fmt::format("recorded path {} matched the backend template {} by its path variables", path,
                                   ep.path_template)});
    }

    // The controller's imports and package say which class a simple name in its signatures refers
    // to, so they go along as hints for the body and the response. Without a record both stay
    // empty.
    const auto found = idx.type_catalog.find(ep.class_name);
    std::vector<std::string> hint_imports;
    std::optional<std::string> hint_package;
    if (found.record) {
        hint_imports = found.record->imports;
        hint_package = found.record->package;
    }

    if (ep.request_body) {
        const auto& rb = *ep.request_body;
        // A collection or array body (`List<SkuStock>`) is a list of its element class.
        const auto item = payload_class_reader::_extract_item_type(rb.raw_type);
        const std::string class_name = item ? *item : rb.type_name;
        // A repository class may share its name with a platform type. The catalogue is asked as
        // well, so such a class is still read instead of being skipped.
        const bool is_platform =
            payload_class_reader::is_platform_type(class_name) && !idx.type_catalog.find(class_name).record;
        payload_class_reader::DtoOptions opts;
        opts.importing_file_imports = hint_imports;
        opts.importing_file_package = hint_package;
        if (!rb.validation_groups.empty()) {
            // The set drops repeated groups and gives the filter a fixed order; the groups written
            // to the entry below keep their order and repeats as declared.
            const std::set<std::string> unique(rb.validation_groups.begin(), rb.validation_groups.end());
            opts.groups_filter = std::vector<std::string>(unique.begin(), unique.end());
        }
        // A JDK body (Map, String, List<Long>) has no class to read and nothing is missing.
        const auto dto = is_platform ? std::nullopt
                                     : payload_class_reader::resolve_dto(class_name, sources, idx.type_catalog, opts);
        if (dto) {
            // This is the element class for a collection: a body of List<SkuStock> is recorded as
            // SkuStock, and the collection flag tells the two cases apart.
            api["request_body_type"] = class_name;
            api["request_body_validation_groups"] = rb.validation_groups;
            if (item) {
                // The element's fields describe each item, not keys of the body.
                api["request_body_is_collection"] = true;
                Json fields = Json::object();
                for (const auto& [name, schema] : dto->fields) fields[name] = _field_schema_to_dict(schema);
                api["request_body_item_schema"] = std::move(fields);
            } else {
                _merge_body_schema(api, *dto);
            }
            _add_warnings(block, &result, dto->warnings);
        } else if (!is_platform) {
            _add_warnings(block, &result, {"DTO '" + class_name + "' not found in type catalog"});
        }
    }

    if (!ep.return_type_raw.empty()) {
        // Stays empty when resolving throws, so nothing of the response is written until the whole
        // result is known.
        std::optional<reply_shape::ResponseInfo> info;
        try {
            // The wrapper cache belongs to the run's indexes and is passed on by pointer, so it is
            // shared by all endpoints folded with them.
            info = reply_shape::resolve_response(ep.return_type_raw, sources, idx.type_catalog, &idx.wrapper_cache,
                                                 hint_imports, hint_package);
        } catch (const InvalidInput& e) {
            // A return type the scanner cut short: the recorded response stays as it is.
            _add_warnings(block, &result, {fmt::format("return type '{}' not resolved: {}", ep.return_type_raw, e.what())});
        }
        if (info) _apply_response(api, block, result, *info);
    }

    // Both error-code steps read the controller's source, which only its catalogue record names.
    if (!found.record) return;
    const auto faults = fault_table::collect_endpoint_fault_table(*found.record, ep.java_method, sources,
                                                                  idx.type_catalog, idx.error_index);
    if (!faults.entries.empty()) {
        Json table = Json::array();
        for (const auto& e : faults.entries)
            table.push_back(Json{{"code", e.code}, {"name", e.name}, {"message", e.message}});
        api["possible_fault_table"] = std::move(table);
    }
    // Names without an entry in the error index go to the block, not to the table, which holds
    // only codes with a known number and message.
    if (!faults.unresolved.empty()) block["unresolved_error_code_names"] = faults.unresolved;
    _add_warnings(block, &result, faults.warnings);
    const auto messages =
        fault_table::collect_endpoint_error_messages(*found.record, ep.java_method, sources, idx.type_catalog);
    if (!messages.empty()) api["possible_error_messages"] = messages;
}

}  // namespace

// The input document is left untouched and unknown keys are carried over. Side effects go to the
// report, and the caller must supply the indexes and the report whenever the document has entries
// to visit.
Json _enrich_doc(const Json& doc, const EnrichDocArgs& args) {
    std::optional<repo_file::SourceTree> own_sources;
    // The emplaced tree lives in the local optional until the function returns, so the reference
    // stays valid. It is built only when the caller shares none.
    const repo_file::SourceTree& sources = args.sources ? *args.sources : own_sources.emplace(args.repo);
    Json out = doc;
    if (!out.contains("_meta") || !out["_meta"].is_object()) out["_meta"] = Json::object();
    Json& meta = out["_meta"];
    meta["schema_version"] = "2.1";
    meta["backend_repo"] = args.repo.string();
    if (args.audit_fields && !args.audit_fields->field_names.empty()) {
        meta["audit_fields"] = args.audit_fields->field_names;
        Json field_sources = Json::object();
        for (const auto& [field, cls] : args.audit_fields->sources) field_sources[field] = cls;
        meta["audit_field_sources"] = std::move(field_sources);
    } else {
        // A document enriched earlier may hold audit keys; without audit fields in this run they
        // would be stale, so they are erased.
        meta.erase("audit_fields");
        meta.erase("audit_field_sources");
    }
    const bool had_source = meta.contains("source");
    const std::string old_source = had_source ? (meta["source"].is_string() ? meta["source"].get<std::string>()
                                                                            : dumps_line(meta["source"]))
                                              : "";
    // The marker is added once: a missing source becomes "proxy_recording+backend_enrich",
    // "manual" becomes "manual+backend_enrich", and a second fold leaves that as it is. A source
    // that is not text is first written out as JSON text.
    if (!text::contains(old_source, "backend_enrich"))
        meta["source"] = (had_source ? old_source : std::string("proxy_recording")) + "+backend_enrich";
    else
        meta["source"] = old_source;

    // Taken once before the loop, so all entries of the document carry the same time.
    const std::string matched_at =
        args.matched_at.empty() ? clock::format_local(clock::now(), "%Y-%m-%dT%H:%M:%S") : args.matched_at;
    const std::string json_file = _relative_text(args.json_path, args.brantiq_dir);
    const std::string enriched_file =
        args.in_place ? json_file : _relative_text(_enriched_path(args.json_path), args.brantiq_dir);

    if (out.contains("apis") && out["apis"].is_array()) {
        for (Json& api : out["apis"]) {
            if (!api.is_object()) continue;
            const std::string method = text::upper(_text_of(api, "method"));
            const std::string path = _text_of(api, "path");
            // Skipped entries keep everything, including the block of an earlier fold, and add no
            // result to the report. The method is compared in upper case, so the filter's methods
            // must be in upper case too.
            if (args.filter_set && *args.filter_set && !(*args.filter_set)->contains({method, path})) continue;

            // Null means no match. The entry is still unfolded and reported below, so facts from a
            // controller that has since gone do not linger.
            const ControllerEndpoint* ep = endpoint_catalog::lookup(args.indexes->path_index, method, path);
            // An entry folded before is folded afresh from its recorded values, so keys of the
            // earlier fold that this one does not find go, and no warning is repeated.
            Json recorded;
            if (auto old = api.find("_enrich"); old != api.end() && old->is_object()) {
                // Moved out before unfolding, because erasing keys from the entry can invalidate
                // the iterator to its old block.
                const Json old_block = std::move(*old);
                _unfold(api, old_block);
                if (auto kept = old_block.find("recorded"); kept != old_block.end() && kept->is_object()) recorded = *kept;
            } else {
                api["_enrich"] = Json::object();
            }
            // A kept snapshot is never replaced, since it holds the values from before the first
            // fold. Otherwise one is taken here, after unfolding and before the match writes. An
            // unmatched entry needs none, as nothing in it changes.
            if (recorded.is_null() && ep) recorded = _recorded_values(api);
            // Worked on apart and put back under its key: adding keys to `api` moves its members.
            Json block = Json::object();
            block["matched"] = ep != nullptr;
            block["matched_at"] = matched_at;
            block["warnings"] = Json::array();

            EndpointResult result{method, path, json_file, ep != nullptr, std::nullopt, enriched_file, {}};
            // Without a match there is no single method to read facts from, so the entry gets only
            // its block and a warning.
            if (!ep) {
                // Several suffix candidates are no match either, but the warning names them.
                const auto candidates = endpoint_catalog::lookup_candidates(args.indexes->path_index, method, path);
                _add_warnings(block, &result,
                              {candidates.size() >= 2 ? endpoint_catalog::ambiguous_match_warning(candidates)
                                                      : std::string(NO_MATCH_WARNING)});
            } else {
                // Several exact matches: the first serves, and the warning names them all.
                const auto candidates = endpoint_catalog::lookup_candidates(args.indexes->path_index, method, path);
                if (candidates.size() >= 2) {
                    _add_warnings(block, &result,
                                  {endpoint_catalog::ambiguous_match_warning(
                                      candidates, endpoint_catalog::AmbiguousMatch::first_used)});
                }
                _enrich_matched(api, block, result, *ep, args, sources);
            }
            // Put back for unmatched entries too: if the controller returns in a later run, that
            // fold still starts from the recorded values.
            if (!recorded.is_null()) block["recorded"] = std::move(recorded);
            api["_enrich"] = std::move(block);
            // The result is moved in last, after the match has filled in its route and warnings.
            args.report->endpoints.push_back(std::move(result));
        }
    }
    return out;
}

}  // namespace vexlorin::merge
