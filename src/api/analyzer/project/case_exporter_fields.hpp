#pragma once

#include "core/json_text.hpp"
#include "core/pyvalue.hpp"

#include <string_view>

// Field access on project case records, shared by the case_exporter sources.
namespace vexlorin::case_exporter::fields {

// A member of `record`, or null when absent or when `record` is no mapping.
inline const Json& member(const Json& record, std::string_view key) {
    static const Json null_value;
    if (!record.is_object()) return null_value;
    const auto it = record.find(key);
    return it == record.end() ? null_value : *it;
}

// `requires_auth` of a case record as a truth value; a record without the field requires auth.
inline bool requires_auth(const Json& project_case) {
    if (!project_case.is_object() || !project_case.contains("requires_auth")) return true;
    return pyvalue::truthy(project_case["requires_auth"]);
}

}  // namespace vexlorin::case_exporter::fields
