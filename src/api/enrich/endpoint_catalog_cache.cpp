/*
 * Turns a list of controller endpoints into a JSON cache document and back. Saving writes one
 * object per endpoint under a head made by type_catalog; loading checks that head first and then
 * rebuilds the endpoints in the same order. Reading is strict: missing required keys, unknown keys
 * and texts or lists of the wrong kind end in a CacheError whose message carries the path to the
 * element. The keys written and the key lists accepted must therefore change together.
 */
#include <algorithm>
#include <fmt/format.h>

#include "api/enrich/endpoint_catalog.hpp"
#include "api/enrich/type_catalog.hpp"
#include "core/files.hpp"
#include "core/json_text.hpp"

namespace vexlorin::endpoint_catalog {

namespace fs = std::filesystem;

namespace {

// Goes into the head on saving and is asked for on loading, so both sides have to use this one
// constant.
constexpr std::string_view CACHE_SCHEMA = "endpoint_catalog/2";

// Optional texts without a value are passed through or_null, and the lists are written even when
// empty, so each object carries the full set of keys. A key added here must also be named in
// endpoint_of, which otherwise refuses the object for an unexpected key.
Json endpoint_json(const ControllerEndpoint& e) {
    Json params = Json::array();
    for (const auto& p : e.path_params) {
        Json param = Json::object();
        param["name"] = p.name;
        param["java_type"] = p.java_type;
        param["position"] = p.position;
        params.push_back(std::move(param));
    }
    // Stays null for an endpoint without a request body; endpoint_of reads null back as no body.
    Json body(nullptr);
    if (e.request_body) {
        body = Json::object();
        body["type_name"] = e.request_body->type_name;
        body["raw_type"] = e.request_body->raw_type;
        body["validation_groups"] = e.request_body->validation_groups;
    }
    Json out = Json::object();
    out["http_method"] = e.http_method;
    out["path_template"] = e.path_template;
    out["position_key"] = e.position_key;
    out["file"] = e.file;
    out["class_name"] = e.class_name;
    out["java_method"] = e.java_method;
    out["permission"] = json_text::or_null(e.permission);
    out["operation_summary"] = json_text::or_null(e.operation_summary);
    out["class_tag"] = json_text::or_null(e.class_tag);
    out["path_params"] = std::move(params);
    out["request_body"] = std::move(body);
    out["return_type_raw"] = e.return_type_raw;
    out["package"] = e.package;
    out["warnings"] = e.warnings;
    return out;
}

// Reads the members of one cached object, checking required and unknown keys.
class Members {
public:
    // Required keys are checked before unknown ones, so {"nme": "x"} with "name" required is
    // reported as missing "name". Only presence is checked here: a required key that holds null
    // passes and is refused later by text(). The element is kept by reference and must outlive
    // this object.
    Members(const Json& element, std::string where, std::initializer_list<std::string_view> required,
            std::initializer_list<std::string_view> optional)
        : element_(element), where_(std::move(where)) {
        if (!element.is_object()) fail("not an object");
        for (auto key : required) {
            if (!element.contains(key)) fail(fmt::format("missing \"{}\"", key));
        }
        for (const auto& [key, value] : element.items()) {
            const bool known = std::find(required.begin(), required.end(), key) != required.end() ||
                               std::find(optional.begin(), optional.end(), key) != optional.end();
            if (!known) fail(fmt::format("unexpected key \"{}\"", key));
        }
    }

    // A null pointer means the key is absent; a JSON null gives a pointer to that null value. The
    // pointer leads into the element and is valid only as long as the element is.
    const Json* get(std::string_view key) const {
        auto it = element_.find(key);
        return it == element_.end() ? nullptr : &*it;
    }
    // An absent optional key reads as an empty text, but a key that holds null or a number fails.
    std::string text(std::string_view key) const {
        const Json* value = get(key);
        if (!value) return std::string();
        if (!value->is_string()) fail(fmt::format("\"{}\" is not a text", key));
        return value->get<std::string>();
    }
    // Absent and null both mean no value, while an empty text is kept as a value. Other kinds fail
    // through text().
    std::optional<std::string> text_or_none(std::string_view key) const {
        const Json* value = get(key);
        if (!value || value->is_null()) return std::nullopt;
        return text(key);
    }
    std::vector<std::string> texts(std::string_view key) const {
        std::vector<std::string> out;
        const Json* value = get(key);
        if (!value) return out;
        if (!value->is_array()) fail(fmt::format("\"{}\" is not a list", key));
        for (const auto& item : *value) {
            if (!item.is_string()) fail(fmt::format("\"{}\" holds a value that is not a text", key));
            out.push_back(item.get<std::string>());
        }
        return out;
    }
    const Json& list(std::string_view key) const {
        // Static, because the method returns a reference that must stay valid after the call when
        // the key is absent.
        static const Json EMPTY = Json::array();
        const Json* value = get(key);
        if (!value) return EMPTY;
        if (!value->is_array()) fail(fmt::format("\"{}\" is not a list", key));
        return *value;
    }
    const std::string& where() const { return where_; }
    [[noreturn]] void fail(const std::string& what) const { throw CacheError(fmt::format("{}: {}", where_, what)); }

private:
    const Json& element_;
    std::string where_;
};

PathParam path_param_of(const Json& element, const std::string& where) {
    const Members m(element, where, {"name", "java_type", "position"}, {});
    // The dereference relies on "position" being in the required list above, so get() cannot
    // return null here.
    const Json& position = *m.get("position");
    // A position of 2 passes, while "2" and 2.0 are refused instead of being converted.
    if (!position.is_number_integer()) m.fail("\"position\" is not an integer");
    return {m.text("name"), m.text("java_type"), position.get<std::int64_t>()};
}

// The location text grows with the nesting: in a cache c.json, a bad second parameter of the
// fourth endpoint is reported under "c.json: endpoint 3: path_params 1".
ControllerEndpoint endpoint_of(const Json& element, const std::string& where) {
    const Members m(element, where,
                    {"http_method", "path_template", "position_key", "file", "class_name", "java_method"},
                    {"permission", "operation_summary", "class_tag", "path_params", "request_body",
                     "return_type_raw", "package", "warnings"});
    ControllerEndpoint e;
    e.http_method = m.text("http_method");
    e.path_template = m.text("path_template");
    e.position_key = m.text("position_key");
    e.file = m.text("file");
    type_catalog::_check_cached_file(e.file, where);
    e.class_name = m.text("class_name");
    e.java_method = m.text("java_method");
    e.permission = m.text_or_none("permission");
    e.operation_summary = m.text_or_none("operation_summary");
    e.class_tag = m.text_or_none("class_tag");
    const Json& params = m.list("path_params");
    for (std::size_t i = 0; i < params.size(); ++i) {
        e.path_params.push_back(path_param_of(params[i], fmt::format("{}: path_params {}", where, i)));
    }
    // Null, absent or any other value that is not an object leaves request_body unset. Once it is
    // an object, its own keys are checked as strictly as those of the endpoint.
    if (const Json* body = m.get("request_body"); body && body->is_object()) {
        const Members b(*body, where + ": request_body", {"type_name", "raw_type"}, {"validation_groups"});
        e.request_body = RequestBodyInfo{b.text("type_name"), b.text("raw_type"), b.texts("validation_groups")};
    }
    e.return_type_raw = m.text("return_type_raw");
    e.package = m.text("package");
    e.warnings = m.texts("warnings");
    return e;
}

}  // namespace

void save_index(const std::vector<ControllerEndpoint>& endpoints, const fs::path& cache_path, const Json* built_from) {
    Json list = Json::array();
    for (const auto& endpoint : endpoints) list.push_back(endpoint_json(endpoint));
    Json doc = type_catalog::_cache_document_head(CACHE_SCHEMA, built_from);
    doc["endpoints"] = std::move(list);
    // A cache is built again whenever it does not read: it is not worth a disk sync.
    files::write_json_file(cache_path, doc, files::Sync::none);
}

// No value means that no usable document was found, while an empty vector is a valid result, given
// when the list is empty or the "endpoints" key is absent. One malformed element throws and
// discards the whole load, so the caller does not get part of an index.
std::optional<std::vector<ControllerEndpoint>> load_index(const fs::path& cache_path, const Json* built_from) {
    std::optional<Json> doc = type_catalog::_load_cache_document(cache_path, CACHE_SCHEMA, built_from);
    if (!doc) return std::nullopt;
    std::vector<ControllerEndpoint> out;
    auto list = doc->find("endpoints");
    if (list == doc->end()) return out;
    if (!list->is_array()) throw CacheError(fmt::format("{}: \"endpoints\" is not a list", cache_path.string()));
    for (std::size_t i = 0; i < list->size(); ++i) {
        out.push_back(endpoint_of((*list)[i], fmt::format("{}: endpoint {}", cache_path.string(), i)));
    }
    return out;
}

}  // namespace vexlorin::endpoint_catalog
