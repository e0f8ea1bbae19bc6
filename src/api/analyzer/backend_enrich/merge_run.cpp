/*
 * Enriches a directory of analysis documents with facts gathered from a backend repository, and
 * offers this as a command. The command line is turned into EnrichOptions, then enrich_directory
 * obtains the backend indexes, checks each document and passes the accepted ones on for
 * enrichment. One EnrichReport is carried through the whole run and collects rejected documents as
 * well. It is written after the last document, so an exception midway leaves finished documents on
 * disk but no new report.
 */
#include <algorithm>
#include <array>
#include <iostream>
#include <system_error>

#include "api/analyzer/backend_enrich/merge.hpp"
#include "api/analyzer/backend_enrich/package_grouping.hpp"
#include "api/common/arg_parse.hpp"
#include "api/common/stdio.hpp"
#include "core/clock.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/json_text.hpp"
#include "core/path_text.hpp"
#include "core/process.hpp"
#include "core/pyvalue.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"

namespace vexlorin::merge {

namespace fs = std::filesystem;
using files::read_bytes;
using files::write_json_file;
using json_text::loads;
using json_text::or_null;

namespace {

fs::path _resolve(const fs::path& p) { return path_text::resolve(p); }

// Reads up to three numeric parts and leaves the absent ones at 0: "2.1" becomes {2, 1, 0}.
// Non-string values are converted to text first, so a JSON number 2 works too. Text that does not
// match gives {0, 0, 0}, and a part that parse_int cannot represent counts as 0.
std::array<std::int64_t, 3> _version_triple(const Json& value) {
    static const regex::Regex VERSION_RE(R"((\d+)(?:\.(\d+))?(?:\.(\d+))?)");
    const std::string text = value.is_string() ? value.get<std::string>() : pyvalue::str(value);
    std::array<std::int64_t, 3> out{0, 0, 0};
    const auto m = VERSION_RE.match(text);
    if (!m) return out;
    for (int i = 0; i < 3; ++i) {
        const auto g = m->group(static_cast<std::size_t>(i + 1));
        if (g) out[static_cast<std::size_t>(i)] = pyvalue::parse_int(*g).value_or(0);
    }
    return out;
}

// The endpoints of a rejected document are not known at this point, so "?" stands in for the
// method and the file name for the path.
EndpointResult _rejected_result(const fs::path& path, const fs::path& base, std::string warning) {
    return EndpointResult{"?", path.filename().string(), path.lexically_relative(base).string(), false,
                          std::nullopt, std::nullopt, {std::move(warning)}};
}

Json _result_to_dict(const EndpointResult& r) {
    return Json{{"method", r.method},          {"path", r.path},
                {"json_file", r.json_file},    {"matched", r.matched},
                {"matched_via", or_null(r.matched_via)}, {"enriched_file", or_null(r.enriched_file)},
                {"warnings", r.warnings}};
}

}  // namespace

// Arrays compare element by element as numbers, so "2.10" is above "2.9", which a string
// comparison would get wrong, and "2" equals "2.0".
bool _version_at_least(const Json& version, const Json& minimum) {
    return _version_triple(version) >= _version_triple(minimum);
}

// The commit is optional information: a missing directory or a git that cannot be started gives
// nullopt instead of ending the run. The exit status is not consulted; blank standard output is
// what signals that there is no commit.
std::optional<std::string> _git_head(const fs::path& repo) {
    std::error_code ec;
    if (!fs::is_directory(repo, ec)) return std::nullopt;
    process::RunResult res;
    try {
        process::RunOptions opts;
        opts.cwd = repo;
        res = process::run({"git", "rev-parse", "--short", "HEAD"}, opts);
    } catch (const Error&) {
        return std::nullopt;
    }
    std::string out = text::strip(res.out);
    if (out.empty()) return std::nullopt;
    return out;
}

std::vector<fs::path> _iter_analysis_jsons(const fs::path& brantiq_dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    fs::directory_iterator it(brantiq_dir, ec);
    // A directory that cannot be opened counts as holding no documents.
    if (ec) return out;
    for (const auto& entry : it) {
        const std::string name = entry.path().filename().string();
        // Results and the report can lie beside the inputs and also end in .json, so they must be
        // left out or a later run would take them for analysis documents.
        if (!text::ends_with(name, ".json") || text::ends_with(name, ".enriched.json") ||
            name == "enrich_report.json")
            continue;
        out.push_back(entry.path());
    }
    // Directory iteration has no defined order; sorting keeps the order of processing, and of the
    // report entries, stable between runs.
    std::sort(out.begin(), out.end());
    return out;
}

Json _report_to_dict(const EnrichReport& r) {
    Json endpoints = Json::array();
    for (const auto& e : r.endpoints) endpoints.push_back(_result_to_dict(e));
    // Counts report entries, not files: a rejected document adds one, while a file skipped for
    // having no `apis` array adds none.
    const auto total = static_cast<std::int64_t>(r.endpoints.size());
    return Json{{"schema", "enrich_report/1"},
                {"backend_repo", r.backend_repo},
                {"backend_commit", or_null(r.backend_commit)},
                {"brantiq_dir", r.brantiq_dir},
                {"generated_at", r.generated_at},
                {"error_code_dict_path", or_null(r.error_code_dict_path)},
                {"path_index_path", or_null(r.path_index_path)},
                {"wrapper_cache_path", or_null(r.wrapper_cache_path)},
                {"audit_fields_path", or_null(r.audit_fields_path)},
                {"endpoints", std::move(endpoints)},
                {"module_overrides", r.module_overrides},
                {"summary",
                 Json{{"total", total},
                      {"matched", static_cast<std::int64_t>(r.matched().size())},
                      {"unmatched", static_cast<std::int64_t>(r.unmatched().size())},
                      {"module_overrides", r.module_overrides}}}};
}

// Each catalogue is loaded from cache_dir if use_cache allows it and the loader returns a value;
// otherwise it is built from the repository. The loaders receive only a file path, so after
// changing the repository or module_roots pass use_cache as false. That setting skips reading
// only: rebuilt catalogues are still saved. The order matters, because audit fields need the type
// catalogue and the package prefix needs the path index.
IndexBundle _build_or_load_indexes(const fs::path& repo, const std::vector<std::string>& module_roots,
                                   const fs::path& cache_dir, bool use_cache) {
    // Creates missing parents too, so a documents directory that did not exist comes into being
    // here and is then found empty.
    fs::create_directories(cache_dir);
    IndexBundle b;

    std::optional<type_catalog::TypeCatalog> types;
    if (use_cache) types = type_catalog::load_index(cache_dir / "type_catalog.json");
    if (!types) {
        types = type_catalog::build_type_catalog(repo, module_roots);
        type_catalog::save_index(*types, cache_dir / "type_catalog.json");
    }
    b.type_catalog = std::move(*types);

    std::optional<std::vector<endpoint_catalog::ControllerEndpoint>> endpoints;
    if (use_cache) endpoints = endpoint_catalog::load_index(cache_dir / "path_index.json");
    if (!endpoints) {
        endpoints = endpoint_catalog::scan_repo(repo, module_roots);
        endpoint_catalog::save_index(*endpoints, cache_dir / "path_index.json");
    }
    b.path_index = std::move(*endpoints);

    // Unlike its neighbours, this index is not saved here; enrich_directory does that, because the
    // caller may choose another destination.
    std::optional<fault_table::ErrorCodeIndex> errors;
    if (use_cache) errors = fault_table::load_error_dict(cache_dir / "error_code_dict.json");
    if (!errors) errors = fault_table::build_error_code_index(repo, module_roots);
    b.error_index = std::move(*errors);

    std::optional<audit_field_scan::AuditFields> audit;
    if (use_cache) audit = audit_field_scan::load_audit_fields(cache_dir / "audit_fields.json");
    if (!audit) {
        // Reads b.type_catalog, which must already have been filled above.
        audit = audit_field_scan::find_audit_fields(b.type_catalog, repo);
        audit_field_scan::save_audit_fields(*audit, cache_dir / "audit_fields.json");
    }
    b.audit_fields = std::move(*audit);

    b.wrapper_cache_path = cache_dir / "wrapper_classes.json";
    // There is no build step for wrappers: without a cache the bundle keeps its
    // default-constructed value.
    if (use_cache) b.wrapper_cache = reply_shape::load_wrapper_cache(b.wrapper_cache_path);

    std::vector<std::optional<std::string>> packages;
    for (const auto& ep : b.path_index)
        if (!ep.package.empty()) packages.emplace_back(ep.package);
    b.controller_common_prefix = package_grouping::longest_common_package_prefix(packages);
    return b;
}

// Unreadable files, JSON syntax errors and old schema versions become report entries and the loop
// goes on. Invalid UTF-8 and a malformed `_meta` throw and stop the whole run.
EnrichReport enrich_directory(const fs::path& brantiq_dir, const fs::path& backend_repo,
                              const EnrichOptions& options) {
    const fs::path dir = _resolve(brantiq_dir);
    const fs::path repo = _resolve(backend_repo);
    const fs::path cache_dir = dir / "backend_index";
    const std::vector<std::string> roots = options.module_roots.value_or(std::vector<std::string>{});

    IndexBundle indexes = _build_or_load_indexes(repo, roots, cache_dir, options.use_cache);

    fs::path dict_path = cache_dir / "error_code_dict.json";
    // An empty path counts as no path, leaving the dictionary in the cache directory. It is
    // written on every run, even when the index was just loaded from there.
    if (options.write_error_dict && !options.write_error_dict->empty()) dict_path = _resolve(*options.write_error_dict);
    fault_table::save_error_dict(indexes.error_index, dict_path);

    // The values are matched to EnrichReport by position. Several neighbours are paths held as
    // strings, so two of them swapped would still compile; keep this list in step with the field
    // order. The endpoint list starts empty and the override count at 0.
    EnrichReport report{repo.string(),
                        _git_head(repo),
                        dir.string(),
                        clock::format_local(clock::now(), "%Y-%m-%dT%H:%M:%S"),
                        dict_path.string(),
                        (cache_dir / "path_index.json").string(),
                        (cache_dir / "wrapper_classes.json").string(),
                        (cache_dir / "audit_fields.json").string(),
                        {},
                        0};

    // Stays disengaged when no filter, or an empty one, was given, which keeps "no filter"
    // distinct from a set that matches nothing. Methods are upper-cased, so `get /users` is stored
    // as `GET /users`; paths are kept exactly as typed.
    std::optional<FilterSet> filter_set;
    if (options.api_filter && !options.api_filter->empty()) {
        filter_set.emplace();
        for (const auto& [method, path] : *options.api_filter) filter_set->insert({text::upper(method), path});
    }

    // The list is complete before the first write, so documents produced by this loop are not
    // picked up in the same run.
    for (const fs::path& path : _iter_analysis_jsons(dir)) {
        std::string bytes;
        try {
            bytes = read_bytes(path);
        } catch (const FileError& e) {
            report.endpoints.push_back(_rejected_result(path, dir, std::string("unreadable JSON: OSError: ") + e.what()));
            continue;
        }
        // Undecodable bytes are not a JSON syntax error: they end the run.
        if (!text::is_valid_utf8(bytes)) throw InvalidInput(path.string() + ": invalid UTF-8 in analysis document");
        Json doc;
        try {
            doc = loads(bytes);
        } catch (const InvalidInput& e) {
            report.endpoints.push_back(
                _rejected_result(path, dir, std::string("unreadable JSON: JSONDecodeError: ") + e.what()));
            continue;
        }
        // JSON of some other shape is passed over without a report entry, since it need not be an
        // analysis document at all.
        if (!doc.is_object() || !doc.contains("apis") || !doc["apis"].is_array()) continue;

        Json meta = Json::object();
        // Null and empty containers count as an absent `_meta`; any other value that is not an
        // object is an error.
        if (doc.contains("_meta") && !doc["_meta"].is_null() && !doc["_meta"].empty()) {
            if (!doc["_meta"].is_object()) throw InvalidInput(path.string() + ": _meta is not an object");
            meta = doc["_meta"];
        }
        // A document without a version is treated as "0" and therefore fails the check below.
        const Json version = meta.contains("schema_version") ? meta["schema_version"] : Json("0");
        if (!_version_at_least(version, "2.0")) {
            report.endpoints.push_back(_rejected_result(
                path, dir, "schema_version " + pyvalue::repr(version) + " < 2.0; re-run analyze convert"));
            continue;
        }

        // The arguments point at locals of this function and must not be kept beyond the call.
        // This loop adds only rejections to the report; entries for accepted documents depend on
        // the report pointer passed here.
        EnrichDocArgs args{repo, &indexes, &indexes.audit_fields, &filter_set, &report, path, dir, options.in_place};
        const Json enriched = _enrich_doc(doc, args);
        write_json_file(options.in_place ? path : _enriched_path(path), enriched);
    }

    write_json_file(dir / "enrich_report.json", _report_to_dict(report));
    return report;
}

namespace {

using arg_parse::ValueKind;

constexpr arg_parse::OptionDef OPTIONS[] = {
    {"--brantiq-dir", "", "BRANTIQ_DIR", ValueKind::text, "analysis documents directory", true},
    {"--backend-repo", "", "BACKEND_REPO", ValueKind::text, "Java/Spring backend repository root", true},
    {"--module-roots", "", "MODULE_ROOTS", ValueKind::text, "comma-separated module directories in the repository"},
    {"--api", "", "API", ValueKind::text, "comma-separated \"METHOD PATH\" pairs to enrich"},
    {"--in-place", "", "", ValueKind::flag, "overwrite the analysis documents"},
    {"--write-error-dict", "", "PATH", ValueKind::text, "write the error-code dictionary here"},
    {"--no-cache", "", "", ValueKind::flag, "rebuild every backend catalogue"},
};

constexpr arg_parse::Parser PARSER{"vxl api analyze enrich", "backend enrichment of the analysis documents", OPTIONS};

// Blank pieces vanish, so `a, ,b,` gives `a` and `b`.
std::vector<std::string> _comma_list(const std::string& text) {
    std::vector<std::string> out;
    for (const auto& piece : text::split(text, ",")) {
        std::string item = text::strip(piece);
        if (!item.empty()) out.push_back(std::move(item));
    }
    return out;
}

}  // namespace

int main(const std::vector<std::string>& args) {
    stdio::configure_utf8_stdio();
    return arg_parse::run(PARSER, args, std::cout, std::cerr, [](const arg_parse::Parsed& parsed) {
        EnrichOptions options;
        if (auto roots = parsed.text("--module-roots")) options.module_roots = _comma_list(*roots);
        if (auto api = parsed.text("--api")) {
            options.api_filter.emplace();
            for (const auto& item : _comma_list(*api)) {
                // Commas were already used to separate the pairs, so a path cannot contain one:
                // `GET /a,/b` arrives as `GET /a` and `/b`, and the second, having one part, ends
                // the command with status 2 before any work starts.
                const auto parts = text::split(item);
                if (parts.size() != 2) {
                    stdio::print_error(std::cerr, "--api expects \"METHOD PATH\" pairs, got '" + item + "'");
                    return 2;
                }
                options.api_filter->emplace_back(parts[0], parts[1]);
            }
        }
        options.in_place = parsed.flag("--in-place");
        if (auto dict = parsed.text("--write-error-dict")) options.write_error_dict = fs::path(*dict);
        options.use_cache = !parsed.flag("--no-cache");
        // Both values are dereferenced unchecked, which relies on the two options staying
        // mandatory in OPTIONS.
        const EnrichReport report =
            enrich_directory(*parsed.text("--brantiq-dir"), *parsed.text("--backend-repo"), options);
        // Standard output carries only the JSON report; the summary line goes to standard error so
        // that the output can be piped.
        std::cout << json_text::dumps_pretty(_report_to_dict(report)) << "\n";
        std::cerr << "enriched " << report.matched().size() << "/" << report.endpoints.size()
                  << " endpoints; report: " << (fs::path(report.brantiq_dir) / "enrich_report.json").string() << "\n";
        return 0;
    });
}

}  // namespace vexlorin::merge
