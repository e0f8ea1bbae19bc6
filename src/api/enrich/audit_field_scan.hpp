#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/enrich/type_catalog.hpp"

namespace vexlorin::audit_field_scan {

// Audit fields declared by the base entity classes, in order first found.
struct AuditFields {
    std::vector<std::string> field_names;
    // Field name to the base class that first declared it, in the order of field_names.
    std::vector<std::pair<std::string, std::string>> sources;
    bool operator==(const AuditFields&) const = default;
};

// Base entity class names looked up, in the order that decides field order and credit.
inline constexpr std::array<std::string_view, 8> _BASE_CLASS_CANDIDATES = {
    "BaseDO",       "BaseEntity",         "BaseDomain",         "TenantBaseDO",
    "BaseEntityWithTenant", "AbstractBaseEntity", "AuditableEntity", "BaseDocument",
};

// True when `name` is one of the audit field names (exact, case-sensitive).
bool _is_audit_field_name(std::string_view name);

// The audit fields that the catalogued base classes declare themselves. Classes that cannot
// be found, read or located are skipped.
AuditFields find_audit_fields(const type_catalog::TypeCatalog& type_catalog,
                              const repo_file::SourceTree& sources);

// Writes `audit` as an "audit_fields/1" document to `cache_path`. Throws FileError.
void save_audit_fields(const AuditFields& audit, const std::filesystem::path& cache_path,
                       const Json* built_from = nullptr);
// The record stored at `cache_path`; nullopt when missing, unreadable, not JSON or of another
// schema. Throws type_catalog::CacheError when it is not UTF-8 or not of the written shape.
// With `built_from`, a document built from something else is nullopt too.
std::optional<AuditFields> load_audit_fields(const std::filesystem::path& cache_path,
                                             const Json* built_from = nullptr);

}  // namespace vexlorin::audit_field_scan
