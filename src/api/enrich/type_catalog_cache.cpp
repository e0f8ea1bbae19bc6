/*
 * Saves a type catalogue as a JSON document and rebuilds it from one. Loading first decides
 * whether the document applies at all, by its schema tag and the optional built_from stamp, and
 * only then checks and adds the records one by one. The outcomes differ on purpose: nullopt means
 * there is no usable cache and the caller can build afresh, while CacheError reports content that
 * breaks the expected shape. Writer and reader must agree on the keys, since the reader refuses
 * those it does not know.
 */
#include <fmt/format.h>

#include "api/enrich/type_catalog.hpp"
#include "api/enrich/repo_file.hpp"
#include "core/files.hpp"
#include "core/json_text.hpp"
#include "core/utf8.hpp"

namespace vexlorin::type_catalog {

namespace fs = std::filesystem;

namespace {

// Compared exactly on load, so changing the tag makes documents written under the old one load as
// nullopt. Change it when the record layout changes.
constexpr std::string_view SCHEMA = "type_catalog/1";
// "imports" and "parent_simple" are not listed: a record without them loads with no imports and no
// parent.
constexpr std::string_view REQUIRED_KEYS[] = {"simple_name", "fqn", "file", "kind", "package"};

// A key added here also needs a branch in record_of, or the saved document will fail to load with
// "unexpected key".
Json record_json(const ClassRecord& record) {
    Json out = Json::object();
    out["simple_name"] = record.simple_name;
    out["fqn"] = record.fqn;
    out["file"] = record.file;
    out["kind"] = record.kind;
    out["package"] = record.package;
    out["imports"] = record.imports;
    out["parent_simple"] = json_text::or_null(record.parent_simple);
    return out;
}

// `key` serves the error message only; the caller has already picked the value.
std::string text_member(const Json& value, std::string_view key, const std::string& where) {
    if (!value.is_string()) throw CacheError(fmt::format("{}: \"{}\" is not a text", where, key));
    return value.get<std::string>();
}

// Required keys are checked first, so a missing one is reported as missing instead of leaving an
// empty field behind. The loop then goes over the keys actually present, which is how unknown ones
// are caught.
ClassRecord record_of(const Json& element, const std::string& where) {
    if (!element.is_object()) throw CacheError(fmt::format("{}: not an object", where));
    for (auto key : REQUIRED_KEYS) {
        if (!element.contains(key)) throw CacheError(fmt::format("{}: missing \"{}\"", where, key));
    }
    ClassRecord record;
    for (const auto& [key, value] : element.items()) {
        if (key == "simple_name") record.simple_name = text_member(value, key, where);
        else if (key == "fqn") record.fqn = text_member(value, key, where);
        else if (key == "file") record.file = text_member(value, key, where);
        else if (key == "kind") record.kind = text_member(value, key, where);
        else if (key == "package") record.package = text_member(value, key, where);
        else if (key == "imports") {
            if (!value.is_array()) throw CacheError(fmt::format("{}: \"imports\" is not a list", where));
            for (const auto& import : value) record.imports.push_back(text_member(import, "imports", where));
        } else if (key == "parent_simple") {
            // Null is what record_json writes for a top-level type, so it leaves the parent unset.
            if (!value.is_null()) record.parent_simple = text_member(value, key, where);
        } else {
            throw CacheError(fmt::format("{}: unexpected key \"{}\"", where, key));
        }
    }
    // Done after the loop because the keys may come in any order and the path is only certain to
    // be filled by now.
    _check_cached_file(record.file, where);
    return record;
}

}  // namespace

void _check_cached_file(const std::string& file, const std::string& where) {
    if (!repo_file::is_relative_inside(file)) {
        throw CacheError(fmt::format("{}: file leaves the repository: {}", where, file));
    }
}

Json _cache_document_head(std::string_view schema, const Json* built_from) {
    Json doc = Json::object();
    doc["schema"] = schema;
    if (built_from) doc["built_from"] = *built_from;
    return doc;
}

void save_index(const TypeCatalog& index, const fs::path& cache_path, const Json* built_from) {
    // Records are written group by group, not in the order they were added, yet loading restores
    // the same groups and positions. Additions A, B, A are stored as A, A, B, which again gives
    // group A with two records and then group B.
    Json records = Json::array();
    for (const auto& [name, group] : index.by_simple()) {
        for (const auto& record : group) records.push_back(record_json(record));
    }
    Json doc = _cache_document_head(SCHEMA, built_from);
    doc["records"] = std::move(records);
    // A cache is built again whenever it does not read: it is not worth a disk sync.
    files::write_json_file(cache_path, doc, files::Sync::none);
}

std::optional<Json> _load_cache_document(const fs::path& cache_path, std::string_view schema,
                                         const Json* built_from) {
    // With an error code, exists() returns false instead of throwing when the path cannot be
    // examined, and that counts as no cache.
    std::error_code ec;
    if (!fs::exists(cache_path, ec)) return std::nullopt;
    std::string bytes;
    try {
        bytes = files::read_bytes(cache_path);
    } catch (const FileError&) {
        return std::nullopt;
    }
    if (auto bad = utf8::first_invalid(bytes)) {
        throw CacheError(fmt::format("{}: invalid UTF-8 at byte {}", cache_path.string(), *bad));
    }
    // Read as plain UTF-8: a leading byte-order mark is not JSON.
    if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) return std::nullopt;
    std::optional<Json> doc = json_text::try_loads(bytes);
    if (!doc) return std::nullopt;
    if (!doc->is_object()) throw CacheError(fmt::format("{}: cache document is not an object", cache_path.string()));
    auto tag = doc->find("schema");
    if (tag == doc->end() || !tag->is_string() || tag->get<std::string>() != schema) return std::nullopt;
    // The stamp is compared as a whole JSON value, and a document without one counts as a
    // mismatch. Without `built_from` a stored stamp is ignored.
    if (built_from) {
        auto stamp = doc->find("built_from");
        if (stamp == doc->end() || *stamp != *built_from) return std::nullopt;
    }
    return doc;
}

std::optional<TypeCatalog> load_index(const fs::path& cache_path, const Json* built_from) {
    std::optional<Json> doc = _load_cache_document(cache_path, SCHEMA, built_from);
    if (!doc) return std::nullopt;
    TypeCatalog index;
    auto records = doc->find("records");
    // A document without "records" loads as an empty catalogue, not as an error.
    if (records == doc->end()) return index;
    if (!records->is_array()) throw CacheError(fmt::format("{}: \"records\" is not a list", cache_path.string()));
    for (std::size_t i = 0; i < records->size(); ++i) {
        // The message counts records from 0. One bad record throws out of the loop, so a partly
        // filled catalogue is not returned.
        _add(index, record_of((*records)[i], fmt::format("{}: record {}", cache_path.string(), i)));
    }
    return index;
}

}  // namespace vexlorin::type_catalog
