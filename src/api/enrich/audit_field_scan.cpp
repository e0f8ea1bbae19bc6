/*
 * Finds the audit fields that a Java project's base entity classes declare, and keeps the result
 * in a JSON cache. find_audit_fields looks each candidate class up in the type catalogue, reads
 * its file through the source tree, cuts out the class body and keeps the declared fields whose
 * names belong to a fixed set. save_audit_fields and load_audit_fields form a pair: both hand the
 * same schema text and `built_from` to the cache helpers of the type catalogue, and the loader
 * accepts only the member names that the writer emits.
 */
#include "api/enrich/audit_field_scan.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "api/enrich/brace_scanner.hpp"
#include "api/enrich/payload_class_reader.hpp"
#include "api/enrich/repo_file.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/json_text.hpp"

namespace vexlorin::audit_field_scan {

namespace fs = std::filesystem;
namespace bs = brace_scanner;
namespace pcr = payload_class_reader;

namespace {

// Shared by the writer and the loader. A change to the members of "audit" needs a new text here,
// since load_audit_fields throws on a member it does not know.
constexpr std::string_view SCHEMA = "audit_fields/1";

bool has_source(const AuditFields& audit, std::string_view name) {
    return std::any_of(audit.sources.begin(), audit.sources.end(),
                       [&](const auto& entry) { return entry.first == name; });
}

}  // namespace

bool _is_audit_field_name(std::string_view name) {
    // Spellings are listed one by one because nothing is folded: "createTime" and "create_time"
    // both match, "CreateTime" does not. The views point at literals, so the set stays valid for
    // the whole run.
    static const std::unordered_set<std::string_view> names{
        "createTime", "create_time", "createdAt", "created_at", "updateTime", "update_time",
        "updatedAt",  "updated_at",  "modifyTime", "modify_time", "lastModifiedTime", "creator",
        "createBy",   "create_by",   "createdBy", "updater",    "updateBy",    "update_by",
        "updatedBy",  "deleted",     "delFlag",   "del_flag",   "tenantId",    "tenant_id",
        "version",    "remark",
    };
    return names.contains(name);
}

AuditFields find_audit_fields(const type_catalog::TypeCatalog& type_catalog, const repo_file::SourceTree& sources) {
    AuditFields audit;
    // The order of candidates decides the credit: when BaseDO and TenantBaseDO both declare
    // "creator", the entry names BaseDO and the later one is dropped by has_source.
    for (std::string_view candidate : _BASE_CLASS_CANDIDATES) {
        const type_catalog::ClassRecord* record = type_catalog.find(candidate).record;
        if (record == nullptr) continue;
        bs::JavaText text;
        try {
            text = sources.read(record->file)->text;
        } catch (const FileError&) {
            continue;  // deleted or unreadable since the catalogue was built
        }
        // The span holds offsets into `text`, and `body` below is a view of it, so `text` must
        // stay unchanged until the fields have been read.
        pcr::BodySpan span = pcr::_locate_class_body(text, record->simple_name, record->parent_simple);
        if (span.body_open == -1) continue;
        bs::JavaTextView body = pcr::_body_text(text, span);
        for (const pcr::FieldDecl& decl : pcr::_iter_field_decls(body)) {
            // The offsets of a declaration count from the start of `body`, not of the file. The
            // name is copied out because `text` ends with this round of the loop.
            std::string name = bs::to_utf8(body.substr(static_cast<std::size_t>(decl.name_start),
                                                       static_cast<std::size_t>(decl.name_end - decl.name_start)));
            if (!_is_audit_field_name(name) || has_source(audit, name)) continue;
            // Both lists grow together, which keeps `sources` in the order of field_names.
            audit.field_names.push_back(name);
            audit.sources.emplace_back(name, record->simple_name);
        }
    }
    return audit;
}

void save_audit_fields(const AuditFields& audit, const fs::path& cache_path, const Json* built_from) {
    Json sources = Json::object();
    for (const auto& [name, cls] : audit.sources) sources[name] = cls;
    Json body = Json::object();
    body["field_names"] = audit.field_names;
    body["sources"] = std::move(sources);
    Json doc = type_catalog::_cache_document_head(SCHEMA, built_from);
    doc["audit"] = std::move(body);
    // A cache is built again whenever it does not read: it is not worth a disk sync.
    files::write_json_file(cache_path, doc, files::Sync::none);
}

std::optional<AuditFields> load_audit_fields(const fs::path& cache_path, const Json* built_from) {
    std::optional<Json> doc = type_catalog::_load_cache_document(cache_path, SCHEMA, built_from);
    if (!doc) return std::nullopt;
    AuditFields audit;
    auto body = doc->find("audit");
    // A document without "audit" gives an empty record, not nullopt, so the caller sees a valid
    // cache with no fields.
    if (body == doc->end()) return audit;
    const std::string where = cache_path.string();
    if (!body->is_object()) throw type_catalog::CacheError(fmt::format("{}: \"audit\" is not an object", where));
    for (const auto& [key, value] : body->items()) {
        if (key == "field_names") {
            if (!value.is_array()) throw type_catalog::CacheError(fmt::format("{}: \"field_names\" is not a list", where));
            for (const Json& name : value) {
                if (!name.is_string()) throw type_catalog::CacheError(fmt::format("{}: a field name is not a text", where));
                audit.field_names.push_back(name.get<std::string>());
            }
        } else if (key == "sources") {
            if (!value.is_object()) throw type_catalog::CacheError(fmt::format("{}: \"sources\" is not an object", where));
            for (const auto& [name, cls] : value.items()) {
                if (!cls.is_string()) throw type_catalog::CacheError(fmt::format("{}: source of \"{}\" is not a text", where, name));
                audit.sources.emplace_back(name, cls.get<std::string>());
            }
        } else {
            throw type_catalog::CacheError(fmt::format("{}: unexpected member \"{}\" in \"audit\"", where, key));
        }
    }
    return audit;
}

}  // namespace vexlorin::audit_field_scan
