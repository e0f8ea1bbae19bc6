/*
 * Finds the case files of a project, reads them and turns their entries into ProjectCase records
 * with export ids that are unique across the project. Data runs from iter_testdata_files through
 * read_case_files to load_project_cases, which checks the shapes, has the id prefixes assigned and
 * builds the records. A file that cannot be parsed stays in the list with its error and
 * contributes no cases. The numbering follows the order of the file list, so the sorted search is
 * what keeps ids stable between runs.
 */
#include "api/analyzer/project/suite_layout.hpp"

#include "core/config_io.hpp"
#include "core/errors.hpp"
#include "core/glob_match.hpp"
#include "core/pyvalue.hpp"
#include "core/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <system_error>
#include <utility>

namespace vexlorin::suite_layout {
namespace {

namespace fs = std::filesystem;

// Compares plain ranges, so the result does not depend on the locale and each byte of a multi-byte
// UTF-8 character counts as no match.
bool is_ascii_alnum(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Turns each run of other characters into one "_", trims the ends and uppercases: "__a--b_"
// becomes "_a_b_", then "A_B". Different names can share a slug, which is why id_prefixes has to
// number them.
std::string _slug(std::string_view value) {
    std::string out;
    bool in_run = false;
    for (char c : value) {
        if (is_ascii_alnum(c)) {
            out.push_back(c);
            in_run = false;
        } else if (!in_run) {
            out.push_back('_');
            in_run = true;
        }
    }
    const auto first = out.find_first_not_of('_');
    // Nothing usable was left, as with an empty name or one written wholly in non-ASCII
    // characters.
    if (first == std::string::npos) return "CASE";
    out = out.substr(first, out.find_last_not_of('_') - first + 1);
    return text::ascii_upper(out);
}

// str(value or ""): the text form of a value, empty for an empty-like one.
std::string text_or_empty(const Json& value) {
    if (!pyvalue::truthy(value)) return "";
    return value.is_string() ? value.get<std::string>() : pyvalue::str(value);
}

// Three digits are a minimum width: index 7 gives "007" and 1234 stays "1234".
std::string export_id_text(std::string_view module_slug, std::string_view suite_slug, std::int64_t index) {
    return fmt::format("TC-{}-{}-{:03d}", module_slug, suite_slug, index);
}

// The directory holding a case file's `testdata`: the module's identity.
fs::path module_dir_of(const fs::path& case_file) { return case_file.parent_path().parent_path(); }

// The error fields must be tested as well as the shape, because the document of a failed file
// starts out as an empty array. A file with an empty list does count and takes up a prefix.
bool holds_cases(const CaseFile& file) { return !file.error && !file.unreadable && file.document.is_array(); }

// The first holder keeps the bare slug, so numbering starts at "_2".
std::string numbered(const std::string& slug, int n) { return n == 1 ? slug : fmt::format("{}_{}", slug, n); }

struct IdPrefix {
    std::string module_slug;
    std::string suite_slug;
};

struct IdPrefixes {
    std::vector<IdPrefix> of_file;  // one per case file; empty for one that holds no cases
    std::vector<std::string> warnings;
};

// The "<module slug>-<suite slug>" of each case file, unique across the project: a module whose
// ids would repeat an earlier module's gets "_2", "_3", ... on its slug, a suite that repeats an
// earlier suite of its own module the same on its slug. Slugs hold no "-", so unique prefixes
// give unique ids.
IdPrefixes id_prefixes(const std::vector<CaseFile>& files) {
    // Collected before any slug is given out, because a module's number has to suit all its suites
    // at once.
    std::map<fs::path, std::vector<std::string>> suite_slugs;  // of each module, as slugged
    for (const CaseFile& file : files) {
        if (holds_cases(file)) suite_slugs[module_dir_of(file.path)].push_back(_slug(file.path.stem().string()));
    }
    // Maps each module and suite slug pair in use to the file that took it. The pointers refer
    // into `files`, which outlives them.
    std::map<std::pair<std::string, std::string>, const CaseFile*> owners;
    std::map<fs::path, std::string> module_slugs;
    IdPrefixes result;
    result.of_file.resize(files.size());
    const auto warn = [&](const std::string& what, const std::string& old_prefix, const CaseFile& earlier,
                          const std::string& new_prefix) {
        result.warnings.push_back(fmt::format(
            "warning: the case ids of {} (TC-{}-...) would repeat those of {}; they are exported as TC-{}-...", what,
            old_prefix, earlier.path.string(), new_prefix));
    };
    for (std::size_t i = 0; i < files.size(); ++i) {
        const CaseFile& file = files[i];
        if (!holds_cases(file)) continue;
        const fs::path module_dir = module_dir_of(file.path);
        auto assigned = module_slugs.find(module_dir);
        if (assigned == module_slugs.end()) {
            const std::string base = _slug(module_dir.filename().string());
            const CaseFile* first_clash = nullptr;
            std::string clashing_suite;
            // Raises n until none of the module's suites is taken under that slug. If a/user and
            // b/user both hold login.yaml, the second becomes USER_2; if b/user holds only
            // logout.yaml, both stay USER, since their prefixes differ anyway. The loop ends
            // because owners is finite.
            for (int n = 1;; ++n) {
                const CaseFile* clash = nullptr;
                for (const std::string& suite : suite_slugs[module_dir]) {
                    const auto owner = owners.find({numbered(base, n), suite});
                    if (owner != owners.end()) {
                        // The first clash occurs at n = 1, so it names the file and suite that the
                        // plain slug would have repeated. Later clashes only move the number on.
                        clash = owner->second;
                        if (first_clash == nullptr) {
                            first_clash = clash;
                            clashing_suite = suite;
                        }
                        break;
                    }
                }
                if (clash == nullptr) {
                    assigned = module_slugs.emplace(module_dir, numbered(base, n)).first;
                    break;
                }
            }
            if (first_clash != nullptr) {
                warn("module " + module_dir.string(), base + "-" + clashing_suite, *first_clash,
                     assigned->second + "-" + clashing_suite);
            }
        }
        IdPrefix& prefix = result.of_file[i];
        prefix.module_slug = assigned->second;
        const std::string base = _slug(file.path.stem().string());
        const CaseFile* clash = nullptr;
        // Within one module, a-b.yaml and a_b.yaml both slug to A_B, so the second becomes A_B_2.
        // The lookup covers every file under this module slug, including those of another module
        // that shares it.
        for (int n = 1;; ++n) {
            const auto owner = owners.find({prefix.module_slug, numbered(base, n)});
            if (owner == owners.end()) {
                prefix.suite_slug = numbered(base, n);
                break;
            }
            if (clash == nullptr) clash = owner->second;
        }
        if (clash != nullptr) {
            warn(file.path.string(), prefix.module_slug + "-" + base, *clash, prefix.module_slug + "-" + prefix.suite_slug);
        }
        // Recorded only once the final pair is known, so that the files after this one see it as
        // taken.
        owners[{prefix.module_slug, prefix.suite_slug}] = &file;
    }
    return result;
}

// Expects `raw` to be a mapping, which load_project_cases has checked. An absent case_id becomes
// the index, and an absent requires_auth means true, while an explicit null there means false. An
// unset expected leaves the default of ProjectCase, and raw_case keeps the entry in full for
// fields not copied out.
ProjectCase build_case(const Json& raw, const IdPrefix& prefix, const std::string& module, const std::string& suite,
                       const std::string& source_file, std::int64_t index) {
    const auto field = [&](std::string_view key) -> const Json* {
        const auto it = raw.find(key);
        return it == raw.end() ? nullptr : &*it;
    };
    ProjectCase c;
    c.export_id = export_id_text(prefix.module_slug, prefix.suite_slug, index);
    c.module = module;
    c.suite = suite;
    c.source_file = source_file;
    c.index = index;
    c.case_id = field("case_id") ? *field("case_id") : Json(index);
    c.desc = field("desc") ? text_or_empty(*field("desc")) : "";
    c.test_type = field("test_type") ? text::lower(text::strip(text_or_empty(*field("test_type")))) : "";
    c.requires_auth = field("requires_auth") ? pyvalue::truthy(*field("requires_auth")) : true;
    c.params = field("params") ? *field("params") : Json();
    c.body = field("body") ? *field("body") : Json();
    if (field("expected") && pyvalue::truthy(*field("expected"))) c.expected = *field("expected");
    c.raw_case = raw;
    return c;
}

Json count_map(const std::map<std::string, std::size_t>& counts) {
    Json out = Json::object();
    for (const auto& [key, count] : counts) out[key] = count;
    return out;
}

}  // namespace

// Joins part by part, dropping "." and empty parts but keeping "..": "./api_tests/" and
// "user//testdata" give "api_tests/user/testdata". A root is kept only at the very start, and an
// empty result becomes ".".
std::string join_path_text(const fs::path& dir, const fs::path& relative) {
    std::string out;
    const auto add = [&](const fs::path& path) {
        for (const fs::path& part : path) {
            const std::string name = part.string();
            if (name == "/") {
                if (out.empty()) out = "/";
            } else if (!name.empty() && name != ".") {
                if (!out.empty() && out.back() != '/') out.push_back('/');
                out += name;
            }
        }
    };
    add(dir);
    add(relative);
    return out.empty() ? "." : out;
}

// Walks the tree with an explicit stack and matches the pattern against entry names, not whole
// paths. Directories that cannot be opened are skipped. FindMode::first returns the first match
// met, in directory order, so it answers whether there is one and not which sorts first.
std::vector<fs::path> find_entries(const fs::path& dir, std::string_view pattern, FindMode mode) {
    std::vector<fs::path> found;  // relative to `dir`
    std::vector<fs::path> pending{fs::path()};
    while (!pending.empty()) {
        const fs::path relative = std::move(pending.back());
        pending.pop_back();
        std::error_code ec;
        fs::directory_iterator it(dir / relative, ec);
        if (ec) continue;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            const std::string name = it->path().filename().string();
            if (glob_match::fnmatchcase(name, pattern)) {
                found.push_back(relative / name);
                if (mode == FindMode::first) return {fs::path(join_path_text(dir, found.back()))};
            }
            std::error_code type_ec;
            // is_directory follows links, so the symlink test is needed to keep the walk out of
            // linked directories and link cycles. A directory that matches the pattern is still
            // searched.
            if (it->is_directory(type_ec) && !it->is_symlink(type_ec)) pending.push_back(relative / name);
        }
    }
    // fs::path compares element by element, so "a/x" sorts before "a-b".
    std::sort(found.begin(), found.end());
    std::vector<fs::path> out;
    out.reserve(found.size());
    for (const fs::path& relative : found) out.emplace_back(join_path_text(dir, relative));
    return out;
}

std::vector<fs::path> iter_testdata_files(const fs::path& project_dir) {
    std::vector<fs::path> out;
    for (fs::path& path : find_entries(project_dir, "*.yaml")) {
        std::error_code ec;
        // Drops directories that happen to be named like a case file. A dangling link passes this
        // test and fails later, when it is read.
        if (path.parent_path().filename() != "testdata" || fs::is_directory(path, ec)) continue;
        out.push_back(std::move(path));
    }
    return out;
}

std::vector<fs::path> analysis_document_files(const fs::path& project_dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    // Looks only at the top level of .brantiq beside the project. If that directory is absent, ec
    // is set at once and the result is empty.
    for (fs::directory_iterator it(project_dir.parent_path() / ".brantiq", ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& path = it->path();
        std::error_code kind;
        if (path.extension() == ".json" && path.filename() != "enrich_report.json" && it->is_regular_file(kind)) {
            out.push_back(path);
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Gives the plain id, such as TC-USER-LOGIN-003 for ("user", "login", 3). It knows nothing of
// other files, so it lacks the "_2" that id_prefixes may add.
std::string build_export_case_id(std::string_view module, std::string_view suite, std::int64_t index) {
    return export_id_text(_slug(module), _slug(suite), index);
}

// Every file found gets an entry, including one that failed. YAML errors are recorded in both
// modes; for other errors `unreadable` decides between throwing and recording.
std::vector<CaseFile> read_case_files(const fs::path& project_dir, UnreadableFiles unreadable) {
    std::vector<CaseFile> files;
    for (fs::path& path : iter_testdata_files(project_dir)) {
        CaseFile file{.path = std::move(path), .document = Json::array(), .error = std::nullopt};
        try {
            file.document = config_io::load_yaml(file.path, Json::array());
        } catch (const config_io::YamlError& e) {
            file.error = e;
        } catch (const Error& e) {
            // Not UTF-8 (InvalidInput) or not readable at all (FileError: a dangling link, no access).
            if (unreadable == UnreadableFiles::raise) throw;
            file.unreadable = e.what();
        }
        files.push_back(std::move(file));
    }
    return files;
}

std::vector<ProjectCase> load_project_cases(const fs::path& project_dir) {
    return load_project_cases(read_case_files(project_dir));
}

std::vector<ProjectCase> load_project_cases(const std::vector<CaseFile>& files) {
    // Shapes first, file by file, so that ids are given only to a project that loads.
    for (const CaseFile& file : files) {
        // Failed files are passed over, so one broken file does not stop the rest from loading.
        if (file.error || file.unreadable) continue;
        if (!file.document.is_array()) {
            throw InvalidInput(fmt::format("{} must contain a YAML list of cases.", file.path.string()));
        }
        std::size_t position = 0;
        for (const Json& raw : file.document) {
            ++position;
            if (!raw.is_object()) {
                throw InvalidInput(fmt::format("{} case #{} must be a mapping.", file.path.string(), position));
            }
        }
    }
    // Holds one prefix per entry of `files`, so the loop below must use the same index for both.
    const IdPrefixes prefixes = id_prefixes(files);
    std::vector<ProjectCase> cases;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const CaseFile& file = files[i];
        if (!holds_cases(file)) continue;
        const std::string source_file = file.path.string();
        const std::string module = module_dir_of(file.path).filename().string();
        const std::string suite = file.path.stem().string();
        // Starts again for each file. Ids stay unique because the prefix differs from file to
        // file.
        std::int64_t index = 0;
        for (const Json& raw : file.document) {
            cases.push_back(build_case(raw, prefixes.of_file[i], module, suite, source_file, ++index));
        }
    }
    return cases;
}

// Runs the same assignment as load_project_cases, so for the same list the warnings name the ids
// that are really given out.
std::vector<std::string> export_id_warnings(const std::vector<CaseFile>& files) { return id_prefixes(files).warnings; }

// Counts by directory name, so two modules with the same name are counted together even though
// their ids differ.
CaseSummary summarize_project_cases(const std::vector<ProjectCase>& cases) {
    CaseSummary summary;
    summary.total_cases = cases.size();
    for (const ProjectCase& c : cases) {
        ++summary.modules[c.module];
        ++summary.test_types[c.test_type.empty() ? "unknown" : c.test_type];
        ++summary.auth_split[c.requires_auth ? "auth" : "unauth"];
    }
    return summary;
}

// The exporter looks these keys up by name and reads an absent one as null, so a key renamed here
// would empty its cells without an error.
Json to_json(const ProjectCase& c) {
    Json out = Json::object();
    out["export_id"] = c.export_id;
    out["module"] = c.module;
    out["suite"] = c.suite;
    out["source_file"] = c.source_file;
    out["index"] = c.index;
    out["case_id"] = c.case_id;
    out["desc"] = c.desc;
    out["test_type"] = c.test_type;
    out["requires_auth"] = c.requires_auth;
    out["params"] = c.params;
    out["body"] = c.body;
    out["expected"] = c.expected;
    out["raw_case"] = c.raw_case;
    return out;
}

Json to_json(const CaseSummary& summary) {
    Json out = Json::object();
    out["total_cases"] = summary.total_cases;
    out["modules"] = count_map(summary.modules);
    out["test_types"] = count_map(summary.test_types);
    out["auth_split"] = count_map(summary.auth_split);
    return out;
}

}  // namespace vexlorin::suite_layout
