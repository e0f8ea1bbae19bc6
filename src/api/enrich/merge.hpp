#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "api/common/arg_parse.hpp"
#include "api/common/stdio.hpp"
#include "api/enrich/audit_field_scan.hpp"
#include "api/enrich/endpoint_catalog.hpp"
#include "api/enrich/fault_table.hpp"
#include "api/enrich/payload_class_reader.hpp"
#include "api/enrich/reply_shape.hpp"
#include "api/enrich/type_catalog.hpp"
#include "core/json_fwd.hpp"

namespace vexlorin::merge {

// Outcome for one api entry, or for one rejected analysis document.
struct EndpointResult {
    std::string method;
    std::string path;
    std::string json_file;
    bool matched = false;
    std::optional<std::string> matched_via;
    std::optional<std::string> enriched_file;
    std::vector<std::string> warnings;
    bool operator==(const EndpointResult&) const = default;
};

// Summary of one enrichment run.
struct EnrichReport {
    std::string backend_repo;
    std::optional<std::string> backend_commit;
    std::string brantiq_dir;
    std::string generated_at;
    std::optional<std::string> error_code_dict_path;
    std::optional<std::string> path_index_path;
    std::optional<std::string> wrapper_cache_path;
    std::optional<std::string> audit_fields_path;
    std::vector<EndpointResult> endpoints;
    std::int64_t module_overrides = 0;
    // Run-level warnings: unusable caches, files of the endpoint catalogue that could not be scanned.
    std::vector<std::string> warnings;

    std::vector<EndpointResult> matched() const;
    std::vector<EndpointResult> unmatched() const;
};

// The run's catalogues, built once and shared by every document of the run.
struct IndexBundle {
    type_catalog::TypeCatalog type_catalog;
    std::vector<endpoint_catalog::ControllerEndpoint> path_index;
    fault_table::ErrorCodeIndex error_index;
    audit_field_scan::AuditFields audit_fields;
    reply_shape::WrapperCache wrapper_cache;
    std::filesystem::path wrapper_cache_path;
    std::string controller_common_prefix;
    // Caches that could not be used and were rebuilt, one line each.
    std::vector<std::string> warnings;
};

// Sibling file of an analysis document that receives its enriched form: a.b.json -> a.b.enriched.json.
std::filesystem::path _enriched_path(const std::filesystem::path& json_path);

// --- document fold ------------------------------------------------------------------------

using FilterSet = std::set<std::pair<std::string, std::string>>;

inline constexpr const char* NO_MATCH_WARNING =
    "no controller match by (method, position_key) \xE2\x80\x94 try /vexlorin-api-backend-enrich for LLM fallback";

struct EnrichDocArgs {
    std::filesystem::path repo;
    IndexBundle* indexes = nullptr;
    const audit_field_scan::AuditFields* audit_fields = nullptr;
    const std::optional<FilterSet>* filter_set = nullptr;
    EnrichReport* report = nullptr;
    std::filesystem::path json_path;
    std::filesystem::path brantiq_dir;
    bool in_place = false;
    // `matched_at` of every entry; empty: the local time when the fold starts.
    std::string matched_at;
    // The run's sources of `repo`, read once for every document; null: read for this fold.
    const repo_file::SourceTree* sources = nullptr;
};

// Body_schema entry of backend origin for one field schema.
Json _field_schema_to_dict(const payload_class_reader::FieldSchema& fs);
// Folds the request-class fields into `api`'s body_schema; the backend entry wins by name.
void _merge_body_schema(Json& api, const payload_class_reader::DtoSchema& dto_schema);
// Enriched copy of one analysis document; appends one result per visited api entry to the report.
// A document folded before is folded afresh: what an earlier fold wrote is taken back first.
Json _enrich_doc(const Json& doc, const EnrichDocArgs& args);

// --- run driver ---------------------------------------------------------------------------

struct EnrichOptions {
    std::optional<std::vector<std::string>> module_roots;
    std::optional<std::vector<std::pair<std::string, std::string>>> api_filter;
    bool in_place = false;
    std::optional<std::filesystem::path> write_error_dict;
    bool use_cache = true;
    // `generated_at` of the report and `matched_at` of the entries; empty: the local time now.
    std::string generated_at;
};

// Throws InvalidInput "module root outside the repository: <root>" for a root that leads out of `repo`.
void _check_module_roots(const std::filesystem::path& repo, const std::vector<std::string>& module_roots);

// Enriches every analysis document of `brantiq_dir`. A module root outside `backend_repo` is refused
// (InvalidInput) before anything is written.
EnrichReport enrich_directory(const std::filesystem::path& brantiq_dir, const std::filesystem::path& backend_repo,
                              const EnrichOptions& options = {});

// The checked-out commit of a git work tree.
struct GitCommit {
    std::string full;
    std::string short_id;
};
// The commit of the work tree holding `repo`, from one git child started only when `repo` or a
// folder above it holds ".git"; nullopt outside a work tree, without git or without commits.
std::optional<GitCommit> _git_commit(const std::filesystem::path& repo);

// What the caches of `repo` scanned under `module_roots` are built from: the repository, its git
// `commit` (without one, the count and newest modification time of its Java files in `sources`)
// and the roots.
Json _cache_source(const std::filesystem::path& repo, const repo_file::SourceTree& sources,
                   const std::vector<std::string>& module_roots, const std::optional<GitCommit>& commit);

// The run's catalogues from the caches in `cache_dir` built from `built_from` (when given),
// else scanned and saved with it. A cache that cannot be used is rebuilt with a warning.
IndexBundle _build_or_load_indexes(const repo_file::SourceTree& sources, const std::vector<std::string>& module_roots,
                                   const std::filesystem::path& cache_dir, bool use_cache,
                                   const Json* built_from = nullptr);
std::vector<std::filesystem::path> _iter_analysis_jsons(const std::filesystem::path& brantiq_dir);
std::optional<std::string> _git_head(const std::filesystem::path& repo);
bool _version_at_least(const Json& version, const Json& minimum);
Json _report_to_dict(const EnrichReport& report);

// The declarations of the command line: its options and their help.
const arg_parse::Parser& command_line();

// `vxl api analyze enrich` writing to `io`: prints the report document; 0, 1 on error,
// 2 for bad options, a missing artifact directory, a repository that is not a directory or a
// module root outside it.
int main(const std::vector<std::string>& args, const stdio::Io& io);

}  // namespace vexlorin::merge
