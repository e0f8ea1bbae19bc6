#pragma once

#include "api/common/stdio.hpp"
#include "core/json_fwd.hpp"

#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

// Audits sample recordings against a golden manifest: runs base-URL inference, login chain
// detection and dependency detection on each sample session and compares their findings with
// the manifest's expectations. Dependency detection runs in memory: the stored links stay as
// they are.
namespace vexlorin::capture_audit {

inline constexpr std::string_view DEFAULT_MANIFEST = "validation/golden_manifest.json";

// {"name", "session_id", "db_path", "ok", "checks": {call_count, inferred_base_url, login_mode,
// dependency_count}} of one manifest sample. Throws InvalidInput for a sample without db_path or
// session_id (read first), name (read last), or with a session id that is no integer; analyser
// errors (a session without calls) propagate.
Json _validate_sample(const Json& sample);

// {"manifest", "ok", "results"} of the manifest at `manifest_path` (UTF-8 JSON, no byte-order
// mark). The first failing sample stops the audit.
Json validate_manifest(const std::filesystem::path& manifest_path);

// The report as text lines: the verdict, then each sample and its checks.
std::string format_report(const Json& report);

// The command line (--manifest, --json) with the given streams; 1 when a check failed.
int main(const std::vector<std::string>& args, const stdio::Io& io);

}  // namespace vexlorin::capture_audit
