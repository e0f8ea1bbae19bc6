/*
 * Merges knowledge of a Java backend into a directory of analysis JSON documents and reports the
 * outcome. main checks the options, then enrich_directory resolves both paths, derives a cache key
 * from the state of the repository, loads or builds the catalogues and folds them into one
 * document after another. The index bundle, the source tree and the report are shared by the whole
 * loop, so catalogues must be complete before it starts, and the wrapper cache and the report are
 * saved after it. A document that cannot be read or parsed becomes a row of the report and does
 * not stop the run.
 */
#include <algorithm>
#include <array>
#include <chrono>
#include <ostream>
#include <system_error>

#include <fmt/format.h>

#include "api/enrich/merge.hpp"
#include "api/enrich/package_grouping.hpp"
#include "api/enrich/repo_file.hpp"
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
#include "core/utf8.hpp"

namespace vexlorin::merge {

namespace fs = std::filesystem;
using files::read_bytes;
using files::write_json_file;
using json_text::loads;
using json_text::or_null;

namespace {

fs::path _resolve(const fs::path& p) { return path_text::resolve(p); }

// Turns a version into three numbers that compare part by part: "2.1" gives {2, 1, 0}. A value
// that is not a string is turned into text first, and text without a match gives {0, 0, 0}, which
// is below every real minimum.
std::array<std::int64_t, 3> _version_triple(const Json& value) {
    static const regex::Regex VERSION_RE(R"((\d+)(?:\.(\d+))?(?:\.(\d+))?)");
    const std::string text = value.is_string() ? value.get<std::string>() : pyvalue::str(value);
    std::array<std::int64_t, 3> out{0, 0, 0};
    const auto m = VERSION_RE.match(text);
    if (!m) return out;
    for (int i = 0; i < 3; ++i) {
        const auto g = m->group(static_cast<std::size_t>(i + 1));
        // A part that is absent keeps its 0, and one that parse_int gives no number for becomes 0
        // too, so a strange version does not raise an error.
        if (g) out[static_cast<std::size_t>(i)] = pyvalue::parse_int(*g).value_or(0);
    }
    return out;
}

// The row for a document that was turned away before its endpoints were looked at. No method or
// route is known then, so "?" and the file name fill their places. The row still counts in the
// report's total.
EndpointResult _rejected_result(const fs::path& path, const fs::path& base, std::string warning) {
    return EndpointResult{"?", path.filename().string(), path.lexically_relative(base).string(), false,
                          std::nullopt, std::nullopt, {std::move(warning)}};
}

// Whether `repo` lies in a git work tree: it or a folder above it holds ".git". Without one,
// git is never started.
bool _has_git(const fs::path& repo) {
    // The error_code overloads make a folder that cannot be examined read as "no .git here"
    // instead of throwing.
    std::error_code ec;
    if (!fs::is_directory(repo, ec)) return false;
    for (fs::path dir = repo;; dir = dir.parent_path()) {
        if (fs::exists(dir / ".git", ec)) return true;
        // The parent of a root is the root itself, and a relative path shrinks to an empty one.
        // Without both tests the walk upwards would not end.
        if (dir == dir.parent_path() || dir.empty()) return false;
    }
}

// Capital letters and empty text fail, which is enough to tell an object id as git prints it from
// a message.
bool _is_hex(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace

// Gives the full and the short id of HEAD, or nullopt for whatever goes wrong: no work tree, git
// not startable, a non-zero exit, output of another shape. Callers treat nullopt as "no commit
// known", so a missing git does not end the run.
std::optional<GitCommit> _git_commit(const fs::path& repo) {
    if (!_has_git(repo)) return std::nullopt;
    process::RunResult res;
    try {
        process::RunOptions opts;
        // git looks for the repository from its working directory, so the child has to start in
        // the repository and not where this process runs.
        opts.cwd = repo;
        // One child for both forms of the id.
        res = process::run({"git", "rev-parse", "HEAD", "--short", "HEAD"}, opts);
    } catch (const Error&) {
        return std::nullopt;
    }
    if (res.exit_code != 0) return std::nullopt;
    // The final newline is stripped before the split. Left in, it would add an empty third line
    // and the test for two lines would fail.
    const auto lines = text::split(text::strip(res.out), "\n");
    if (lines.size() != 2) return std::nullopt;
    GitCommit commit{text::strip(lines[0]), text::strip(lines[1])};
    // Both lines must be plain ids before they are used, because the full one becomes part of the
    // cache key and the short one is shown in the report.
    if (!_is_hex(commit.full) || !_is_hex(commit.short_id)) return std::nullopt;
    return commit;
}

namespace {

// (number of Java files, newest modification time in nanoseconds): the count also sees a file
// added or removed within one tick of the file system's clock.
std::pair<std::int64_t, std::int64_t> _java_files_state(const repo_file::SourceTree& sources,
                                                        const std::vector<std::string>& module_roots) {
    // An empty list is handed on as nullopt, so java_files can tell "no roots given" from a list
    // of roots.
    std::optional<std::vector<std::string>> roots;
    if (!module_roots.empty()) roots = module_roots;
    std::int64_t count = 0;
    std::int64_t newest = 0;
    for (const fs::path& file : sources.java_files(roots)) {
        ++count;
        std::error_code ec;
        const auto t = fs::last_write_time(file, ec);
        // The file was counted above, so one whose time cannot be read still shows in the count
        // and just leaves the newest time unchanged.
        if (ec) continue;
        // The file clock's own epoch can lie in the future; system time keeps the numbers plain.
        const auto since_epoch = std::chrono::file_clock::to_sys(t).time_since_epoch();
        newest = std::max<std::int64_t>(newest, std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
    }
    return {count, newest};
}

// A cache that fails its shape check is rebuilt, not fatal: the caller scans again.
template <class Load>
auto _load_or_warn(Load load, std::vector<std::string>& warnings) -> decltype(load()) {
    // CacheError alone is turned into a warning. Other exceptions leave this function and end the
    // build of the indexes.
    try {
        return load();
    } catch (const type_catalog::CacheError& e) {
        warnings.push_back(fmt::format("cache not usable, rebuilt: {}", e.what()));
        // For an optional this is nullopt, which sends the caller to its build step. For the
        // wrapper cache it is an empty cache.
        return {};
    }
}

// Warnings the endpoint scan left on the catalogue (files it could not read), once each.
std::vector<std::string> _catalogue_warnings(const std::vector<endpoint_catalog::ControllerEndpoint>& endpoints) {
    // The file name is part of the compared text, so the same message from two files stays as two
    // lines. The linear search keeps the order in which the warnings were first met.
    std::vector<std::string> out;
    for (const auto& ep : endpoints) {
        for (const auto& w : ep.warnings) {
            std::string line = fmt::format("{}: {}", ep.file, w);
            if (std::find(out.begin(), out.end(), line) == out.end()) out.push_back(std::move(line));
        }
    }
    return out;
}

// Absent optional values are written as JSON null, so the set of keys is the same for matched and
// unmatched rows.
Json _result_to_dict(const EndpointResult& r) {
    return Json{{"method", r.method},          {"path", r.path},
                {"json_file", r.json_file},    {"matched", r.matched},
                {"matched_via", or_null(r.matched_via)}, {"enriched_file", or_null(r.enriched_file)},
                {"warnings", r.warnings}};
}

}  // namespace

// Arrays compare from the first element on, as numbers: "2.10" is {2, 10, 0} and so above "2.9",
// which a text comparison would get wrong. "2" and "2.0" are equal.
bool _version_at_least(const Json& version, const Json& minimum) {
    return _version_triple(version) >= _version_triple(minimum);
}

std::optional<std::string> _git_head(const fs::path& repo) {
    if (auto commit = _git_commit(repo)) return commit->short_id;
    return std::nullopt;
}

// Lists the input documents directly in the directory, without entering subfolders, so the caches
// in backend_index are not taken for documents.
std::vector<fs::path> _iter_analysis_jsons(const fs::path& brantiq_dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    fs::directory_iterator it(brantiq_dir, ec);
    // A directory that cannot be opened gives an empty list, not an error.
    if (ec) return out;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) throw FileError(fmt::format("cannot list {}: {}", brantiq_dir.string(), ec.message()));
        const std::string name = it->path().filename().string();
        // Output of earlier runs lies in the same directory. An enriched file also ends in
        // ".json", so without these tests a second run would take results and the report as input.
        if (!text::ends_with(name, ".json") || text::ends_with(name, ".enriched.json") ||
            name == "enrich_report.json")
            continue;
        out.push_back(it->path());
    }
    // Directory order is up to the file system. Sorting makes the order of the report rows, and of
    // what the documents add to the shared state, repeatable.
    std::sort(out.begin(), out.end());
    return out;
}

// Builds the one form of the report that is both saved to disk and printed by main. The total is
// the number of rows, documents turned away included.
Json _report_to_dict(const EnrichReport& r) {
    Json endpoints = Json::array();
    for (const auto& e : r.endpoints) endpoints.push_back(_result_to_dict(e));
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
                {"warnings", r.warnings},
                {"summary",
                 Json{{"total", total},
                      {"matched", static_cast<std::int64_t>(r.matched().size())},
                      {"unmatched", static_cast<std::int64_t>(r.unmatched().size())},
                      {"module_overrides", r.module_overrides}}}};
}

// Throws InvalidInput naming the first root that lies outside. main calls it early to give a usage
// error, and enrich_directory calls it again for callers that do not come through main.
void _check_module_roots(const fs::path& repo, const std::vector<std::string>& module_roots) {
    if (auto outside = repo_file::first_root_outside(repo, module_roots)) {
        throw InvalidInput(fmt::format("module root outside the repository: {}", *outside));
    }
}

// Describes the state of the sources that the caches are built from; the same value is handed to
// the load and save functions. With a commit the Java files need not be walked. Without one, their
// number and newest time stand in for it.
Json _cache_source(const fs::path& repo, const repo_file::SourceTree& sources,
                   const std::vector<std::string>& module_roots, const std::optional<GitCommit>& commit) {
    Json out = Json::object();
    out["repo"] = repo.string();
    out["module_roots"] = module_roots;
    if (commit) {
        // The full id is used because the length of a short one can change as a repository grows,
        // although the commit stays the same.
        out["commit"] = commit->full;
    } else {
        const auto [count, newest] = _java_files_state(sources, module_roots);
        out["java_files"] = count;
        out["java_mtime_ns"] = newest;
    }
    return out;
}

// Fills the bundle one catalogue at a time: try the cache, build when that gives nothing, then
// save. With use_cache false the loads are skipped but the saves still happen, so the next run
// finds fresh files. The type catalogue has to come before the audit fields, which are searched
// through it.
IndexBundle _build_or_load_indexes(const repo_file::SourceTree& sources, const std::vector<std::string>& module_roots,
                                   const fs::path& cache_dir, bool use_cache, const Json* built_from) {
    // Must come before the first save below, since the cache files are written into this
    // directory.
    files::make_directories(cache_dir);
    IndexBundle b;
    auto& warnings = b.warnings;

    const fs::path types_path = cache_dir / "type_catalog.json";
    std::optional<type_catalog::TypeCatalog> types;
    if (use_cache) types = _load_or_warn([&] { return type_catalog::load_index(types_path, built_from); }, warnings);
    if (!types) {
        types = type_catalog::build_type_catalog(sources, module_roots);
        type_catalog::save_index(*types, types_path, built_from);
    }
    // From here on the catalogue is read through the bundle. The local optional still has a value,
    // but a moved-from one.
    b.type_catalog = std::move(*types);

    const fs::path endpoints_path = cache_dir / "path_index.json";
    std::optional<std::vector<endpoint_catalog::ControllerEndpoint>> endpoints;
    if (use_cache) {
        endpoints = _load_or_warn([&] { return endpoint_catalog::load_index(endpoints_path, built_from); }, warnings);
    }
    if (!endpoints) {
        endpoints = endpoint_catalog::scan_repo(sources, module_roots);
        endpoint_catalog::save_index(*endpoints, endpoints_path, built_from);
    }
    b.path_index = std::move(*endpoints);

    const fs::path dict_path = cache_dir / "error_code_dict.json";
    std::optional<fault_table::ErrorCodeIndex> errors;
    if (use_cache) errors = _load_or_warn([&] { return fault_table::load_error_dict(dict_path, built_from); }, warnings);
    // Unlike the other catalogues this one is not saved here: enrich_directory does that, because
    // the caller may have chosen another path for it.
    if (!errors) errors = fault_table::build_error_code_index(sources, module_roots);
    b.error_index = std::move(*errors);

    const fs::path audit_path = cache_dir / "audit_fields.json";
    std::optional<audit_field_scan::AuditFields> audit;
    if (use_cache) {
        audit = _load_or_warn([&] { return audit_field_scan::load_audit_fields(audit_path, built_from); }, warnings);
    }
    if (!audit) {
        audit = audit_field_scan::find_audit_fields(b.type_catalog, sources);
        audit_field_scan::save_audit_fields(*audit, audit_path, built_from);
    }
    b.audit_fields = std::move(*audit);

    // Set even when the cache is not read, because enrich_directory saves to this path at the end.
    // There is no build step: without a loaded cache the documents start with an empty one.
    b.wrapper_cache_path = cache_dir / "wrapper_classes.json";
    if (use_cache) {
        b.wrapper_cache =
            _load_or_warn([&] { return reply_shape::load_wrapper_cache(b.wrapper_cache_path, built_from); }, warnings);
    }

    // One entry per endpoint, not per controller, so a controller with many endpoints weighs more
    // in the 90% rule. With 20 entries (20 * 9 + 9) / 10 = 18 must agree, so two endpoints in a
    // foreign package do not shorten the prefix.
    std::vector<std::optional<std::string>> packages;
    for (const auto& ep : b.path_index)
        if (!ep.package.empty()) packages.emplace_back(ep.package);
    // For "com.shop.order.web" and "com.shop.user.web" this is "com.shop.", so that the next
    // segment can name the module.
    b.controller_common_prefix = package_grouping::longest_common_package_prefix(packages);
    if (auto w = package_grouping::unshared_packages_warning(packages, b.controller_common_prefix)) {
        warnings.push_back(std::move(*w));
    }
    return b;
}

// Runs the whole enrichment and returns the report it also writes to the directory. Bad roots are
// refused before anything is written. Documents are written as they are finished, so an exception
// in a later one leaves the earlier ones on disk.
EnrichReport enrich_directory(const fs::path& brantiq_dir, const fs::path& backend_repo,
                              const EnrichOptions& options) {
    const fs::path dir = _resolve(brantiq_dir);
    const fs::path repo = _resolve(backend_repo);
    const fs::path cache_dir = dir / "backend_index";
    std::vector<std::string> roots = options.module_roots.value_or(std::vector<std::string>{});
    // Needs the resolved repository path. Once it has passed, an absolute root such as
    // /work/app/orders under /work/app can be cut to "orders" by the loop below.
    _check_module_roots(repo, roots);
    // An absolute root inside the repository is scanned as its relative form, so that files
    // found through another spelling of the repository path still have a relative path.
    for (auto& root : roots)
        if (fs::path(root).is_absolute()) root = path_text::resolve(root).lexically_relative(repo).string();
    // A given time is used as it stands, which lets a caller get the same output twice. It is
    // local time without a zone offset.
    const std::string generated_at = options.generated_at.empty()
                                         ? clock::format_local(clock::now(), "%Y-%m-%dT%H:%M:%S")
                                         : options.generated_at;

    // Every Java file is read at most once in the run, by whichever reader needs it first.
    const repo_file::SourceTree sources(repo);
    // Asked once and used twice: the full id goes into the cache key, the short one into the
    // report.
    const std::optional<GitCommit> commit = _git_commit(repo);
    const Json built_from = _cache_source(repo, sources, roots, commit);
    IndexBundle indexes = _build_or_load_indexes(sources, roots, cache_dir, options.use_cache, &built_from);

    fs::path dict_path = cache_dir / "error_code_dict.json";
    // An empty path counts as not given and leaves the dictionary among the caches.
    if (options.write_error_dict && !options.write_error_dict->empty()) dict_path = _resolve(*options.write_error_dict);
    // Saved in every run, also when it was loaded from the cache, so a path named by the caller
    // gets its file either way.
    fault_table::save_error_dict(indexes.error_index, dict_path, &built_from);

    // The values are matched to the fields by position, so a field added or moved in EnrichReport
    // must be added or moved here too. The warnings are moved out of the bundle and must be read
    // from the report afterwards.
    EnrichReport report{repo.string(),
                        commit ? std::optional<std::string>(commit->short_id) : std::nullopt,
                        dir.string(),
                        generated_at,
                        dict_path.string(),
                        (cache_dir / "path_index.json").string(),
                        (cache_dir / "wrapper_classes.json").string(),
                        (cache_dir / "audit_fields.json").string(),
                        {},
                        0,
                        std::move(indexes.warnings)};
    for (auto& w : _catalogue_warnings(indexes.path_index)) {
        if (std::find(report.warnings.begin(), report.warnings.end(), w) == report.warnings.end()) {
            report.warnings.push_back(std::move(w));
        }
    }

    // Stays nullopt when no pairs, or an empty list, were given. Methods are put in upper case, so
    // "get" and "GET" name the same endpoint; paths are kept exactly as given.
    std::optional<FilterSet> filter_set;
    if (options.api_filter && !options.api_filter->empty()) {
        filter_set.emplace();
        for (const auto& [method, path] : *options.api_filter) filter_set->insert({text::upper(method), path});
    }

    bool is_any_folded = false;
    // The list is complete before the first document is written, so files created by the loop do
    // not join it.
    for (const fs::path& path : _iter_analysis_jsons(dir)) {
        std::string bytes;
        try {
            bytes = read_bytes(path);
        } catch (const FileError& e) {
            report.endpoints.push_back(_rejected_result(path, dir, std::string("unreadable JSON: OSError: ") + e.what()));
            continue;
        }
        // One undecodable document is reported like an unreadable one; the others are still enriched.
        if (const auto bad = utf8::first_invalid(bytes)) {
            report.endpoints.push_back(_rejected_result(
                path, dir, fmt::format("unreadable JSON: UnicodeDecodeError: invalid UTF-8 at byte {}", *bad)));
            continue;
        }
        // Read as plain UTF-8 text, as the caches are: a leading byte-order mark is not JSON.
        if (bytes.starts_with("\xEF\xBB\xBF")) {
            report.endpoints.push_back(_rejected_result(
                path, dir, "unreadable JSON: JSONDecodeError: Invalid JSON: Unexpected UTF-8 BOM (decode using utf-8-sig) at line 1 column 1"));
            continue;
        }
        Json doc;
        try {
            doc = loads(bytes);
        } catch (const InvalidInput& e) {
            report.endpoints.push_back(
                _rejected_result(path, dir, std::string("unreadable JSON: JSONDecodeError: ") + e.what()));
            continue;
        }
        // Other JSON files may lie in the directory. They are passed over without a row in the
        // report. contains is asked first because [] on a mutable object would add the missing key
        // as null.
        if (!doc.is_object() || !doc.contains("apis") || !doc["apis"].is_array()) continue;

        Json meta = Json::object();
        // An absent, null or empty `_meta` ("", 0, false, [], {}) holds no version.
        if (doc.contains("_meta") && pyvalue::truthy(doc["_meta"])) {
            // Unlike an unreadable document, this one ends the run with an exception.
            if (!doc["_meta"].is_object()) throw InvalidInput(path.string() + ": _meta is not an object");
            meta = doc["_meta"];
        }
        // A document without a version is given "0", which fails the next test and is reported as
        // too old.
        const Json version = meta.contains("schema_version") ? meta["schema_version"] : Json("0");
        if (!_version_at_least(version, "2.0")) {
            report.endpoints.push_back(_rejected_result(
                path, dir, "schema_version " + pyvalue::repr(version) + " < 2.0; re-run analyze convert"));
            continue;
        }

        // The fold gets pointers to locals of this function, so they must outlive the call. This
        // loop itself adds rows just for documents it turns away; the report pointer is the way
        // for the others to be recorded.
        EnrichDocArgs args{repo,         &indexes, &indexes.audit_fields, &filter_set, &report, path, dir,
                           options.in_place, generated_at, &sources};
        const Json enriched = _enrich_doc(doc, args);
        write_json_file(options.in_place ? path : _enriched_path(path), enriched);
        is_any_folded = true;
    }

    // The fold saves the wrapper cache after a document it enriched: a run that folded nothing
    // leaves the file as it was (or absent).
    if (is_any_folded) reply_shape::save_wrapper_cache(indexes.wrapper_cache, indexes.wrapper_cache_path, &built_from);
    // The report says what this run did; the next run writes it again.
    write_json_file(dir / "enrich_report.json", _report_to_dict(report), files::Sync::none);
    return report;
}

namespace {

using arg_parse::ValueKind;

// The option names are repeated as text in main and must match there. The last value, true, marks
// an option as required; main relies on that when it reads the two directories.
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

// Blank pieces are dropped, so " a, ,b," gives "a" and "b", and text of commas alone gives an
// empty list.
std::vector<std::string> _comma_list(const std::string& text) {
    std::vector<std::string> out;
    for (const auto& piece : text::split(text, ",")) {
        std::string item = text::strip(piece);
        if (!item.empty()) out.push_back(std::move(item));
    }
    return out;
}

// Why `path`, given as `option`, cannot serve as a directory to read; nullopt when it can.
std::optional<std::string> _directory_problem(std::string_view option, const fs::path& path) {
    std::error_code ec;
    const auto status = fs::status(path, ec);
    // Tested before ec, because a missing path may set ec as well and would then get the vaguer
    // message.
    if (status.type() == fs::file_type::not_found) return fmt::format("{} not found: {}", option, path.string());
    if (ec) return fmt::format("{}: cannot read {}: {}", option, path.string(), ec.message());
    if (!fs::is_directory(status)) return fmt::format("{} is not a directory: {}", option, path.string());
    return std::nullopt;
}

}  // namespace

const arg_parse::Parser& command_line() { return PARSER; }

// Returns 2 for arguments that cannot be used and 0 after a finished run, even if some documents
// were turned away or endpoints stayed unmatched.
int main(const std::vector<std::string>& args, const stdio::Io& io) {
    return arg_parse::run(PARSER, args, io.out, io.err, [&](const arg_parse::Parsed& parsed) {
        EnrichOptions options;
        if (auto roots = parsed.text("--module-roots")) options.module_roots = _comma_list(*roots);
        if (auto api = parsed.text("--api")) {
            options.api_filter.emplace();
            for (const auto& item : _comma_list(*api)) {
                // "GET /orders" gives two parts. A missing method or a third word is refused here,
                // before any work is done.
                const auto parts = text::split(item);
                if (parts.size() != 2) {
                    stdio::print_error(io.err, "--api expects \"METHOD PATH\" pairs, got '" + item + "'");
                    return 2;
                }
                options.api_filter->emplace_back(parts[0], parts[1]);
            }
        }
        options.in_place = parsed.flag("--in-place");
        if (auto dict = parsed.text("--write-error-dict")) options.write_error_dict = fs::path(*dict);
        options.use_cache = !parsed.flag("--no-cache");
        // Dereferenced without a test because the parser table marks both directories as required.
        const fs::path brantiq_dir = *parsed.text("--brantiq-dir");
        const fs::path backend_repo = *parsed.text("--backend-repo");
        // Checked before anything is written: a mistyped path must not leave files behind.
        for (const auto& [option, path] : {std::pair{"--brantiq-dir", brantiq_dir}, {"--backend-repo", backend_repo}}) {
            if (auto problem = _directory_problem(option, path)) {
                stdio::print_error(io.err, *problem);
                return 2;
            }
        }
        try {
            // The same check runs inside enrich_directory. Doing it here first turns a bad root
            // into a message and exit code 2 instead of an exception from the run.
            _check_module_roots(_resolve(backend_repo), options.module_roots.value_or(std::vector<std::string>{}));
        } catch (const InvalidInput& e) {
            stdio::print_error(io.err, e.what());
            return 2;
        }
        options.generated_at = clock::format_local(clock::now(), "%Y-%m-%dT%H:%M:%S");
        EnrichReport report;
        try {
            report = enrich_directory(brantiq_dir, backend_repo, options);
        } catch (const fs::filesystem_error& e) {
            // One line naming the path instead of the library's own wording.
            throw FileError(e.path1().empty() ? e.code().message()
                                              : fmt::format("{}: {}", e.path1().string(), e.code().message()));
        }
        // The report goes to standard output and the summary to the error stream, so that the
        // output can be piped into a JSON reader.
        io.out << json_text::dumps_pretty(_report_to_dict(report)) << "\n";
        io.err << "enriched " << report.matched().size() << "/" << report.endpoints.size()
            << " endpoints; report: " << (fs::path(report.brantiq_dir) / "enrich_report.json").string() << "\n";
        return 0;
    });
}

}  // namespace vexlorin::merge
