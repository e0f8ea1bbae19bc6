#include "api/analyzer/project/suite_layout.hpp"

#include "core/config_io.hpp"
#include "core/errors.hpp"
#include "core/glob_match.hpp"
#include "core/pyvalue.hpp"
#include "core/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <utility>

namespace vexlorin::suite_layout {
namespace {

namespace fs = std::filesystem;

bool is_ascii_alnum(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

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
    if (first == std::string::npos) return "CASE";
    out = out.substr(first, out.find_last_not_of('_') - first + 1);
    return text::ascii_upper(out);
}

// str(value or ""): the text form of a value, empty for an empty-like one.
std::string text_or_empty(const Json& value) {
    if (!pyvalue::truthy(value)) return "";
    return value.is_string() ? value.get<std::string>() : pyvalue::str(value);
}

ProjectCase build_case(const Json& raw, const std::string& module, const std::string& suite,
                       const std::string& source_file, std::int64_t index) {
    const auto field = [&](std::string_view key) -> const Json* {
        const auto it = raw.find(key);
        return it == raw.end() ? nullptr : &*it;
    };
    ProjectCase c;
    c.export_id = build_export_case_id(module, suite, index);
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
        if (path.parent_path().filename() != "testdata" || fs::is_directory(path, ec)) continue;
        out.push_back(std::move(path));
    }
    return out;
}

std::string build_export_case_id(std::string_view module, std::string_view suite, std::int64_t index) {
    return fmt::format("TC-{}-{}-{:03d}", _slug(module), _slug(suite), index);
}

std::vector<CaseFile> read_case_files(const fs::path& project_dir) {
    std::vector<CaseFile> files;
    for (fs::path& path : iter_testdata_files(project_dir)) {
        CaseFile file{.path = std::move(path), .document = Json::array(), .error = std::nullopt};
        try {
            file.document = config_io::load_yaml(file.path, Json::array());
        } catch (const config_io::YamlError& e) {
            file.error = e;
        }
        files.push_back(std::move(file));
    }
    return files;
}

std::vector<ProjectCase> load_project_cases(const fs::path& project_dir) {
    return load_project_cases(read_case_files(project_dir));
}

std::vector<ProjectCase> load_project_cases(const std::vector<CaseFile>& files) {
    std::vector<ProjectCase> cases;
    for (const CaseFile& file : files) {
        if (file.error) continue;
        const std::string source_file = file.path.string();
        if (!file.document.is_array()) {
            throw InvalidInput(fmt::format("{} must contain a YAML list of cases.", source_file));
        }
        const std::string module = file.path.parent_path().parent_path().filename().string();
        const std::string suite = file.path.stem().string();
        std::int64_t index = 0;
        for (const Json& raw : file.document) {
            ++index;
            if (!raw.is_object()) {
                throw InvalidInput(fmt::format("{} case #{} must be a mapping.", source_file, index));
            }
            cases.push_back(build_case(raw, module, suite, source_file, index));
        }
    }
    return cases;
}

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
