/*
 * Lays the files of a new API test project and reports what was written and what was left alone.
 * Each template goes either to the test directory or to the project root, and an existing file is
 * kept unless force is set. A .gitignore is added only where there is none. The upgrade command
 * fetches the same shipped templates through template_bytes.
 */
#include "api/commands/init.hpp"

#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"

#include <fmt/format.h>


namespace vexlorin::init {

// The upgrade command keeps its own table of these names and places, so a template added here
// needs an entry there to be refreshed later.
const std::vector<TemplateFile> TEMPLATE_LAYOUT = {
    {"env.yaml", Destination::test_dir},
    {"conftest.py", Destination::test_dir},
    {"pytest.ini", Destination::test_dir},
    {"fake_strategies.py", Destination::test_dir},
    {"brantiq.yaml", Destination::project_root},
};

const std::vector<std::string_view> _GITIGNORE_LINES = {
    "# 本机凭据覆盖（含账号密码，绝不提交）",
    "*.local.yaml",
    "api_tests/env.local.yaml",
    "",
    "# UI 登录态（含会话 cookie / token）",
    "webui_tests/auth/storage_state.json",
    "webui_tests/auth/**/storage_state*.json",
    "",
    "# 机器产物",
    ".brantiq/",
    ".vexlorin/",
    "reports/",
    "",
    "# Python",
    "__pycache__/",
    "*.py[cod]",
    ".pytest_cache/",
};

namespace {

using Entry = std::pair<std::string, std::filesystem::path>;

// weakly_canonical resolves links and ".." in the part of the path that exists and accepts a tail
// that does not, so the test directory need not exist yet.
std::filesystem::path absolute_resolved(const std::filesystem::path& path) {
    return std::filesystem::weakly_canonical(std::filesystem::absolute(path));
}

}  // namespace

std::string template_bytes(std::string_view name) {
    return settings::read_data_file(std::filesystem::path("api") / "templates" / std::string(name), "project template");
}

void init_project(const InitOptions& options, std::ostream& out) {
    const std::filesystem::path project_root =
        absolute_resolved(options.root.empty() ? std::filesystem::current_path() : options.root);
    // An absolute dir replaces the root in this join: root "/p" with "api_tests" gives
    // "/p/api_tests", while "/x" stays "/x".
    const std::filesystem::path test_dir = absolute_resolved(project_root / options.dir);
    files::make_directories(test_dir);
    std::error_code ec;

    std::vector<Entry> copied;
    std::vector<Entry> skipped;
    for (const auto& [name, destination] : TEMPLATE_LAYOUT) {
        // Left out before either list is touched, so the report does not mention the file at all.
        if (name == "env.yaml" && options.env_yaml == EnvYaml::left_out) continue;
        const auto& dir = destination == Destination::test_dir ? test_dir : project_root;
        const std::filesystem::path target = dir / std::string(name);
        // With force an existing file is written over and then listed among the scaffolded ones.
        if (std::filesystem::exists(target, ec) && !options.force) {
            skipped.emplace_back(name, target);
            continue;
        }
        files::write_text_file(target, template_bytes(name));
        copied.emplace_back(name, target);
    }
    const std::filesystem::path gitignore = project_root / ".gitignore";
    // exists follows links and is false for a dangling one, so the second test keeps such a link
    // from being written over. Force has no effect here, and a kept .gitignore is not reported as
    // skipped.
    if (!std::filesystem::exists(gitignore, ec) && !std::filesystem::is_symlink(gitignore, ec)) {
        std::vector<std::string> lines(_GITIGNORE_LINES.begin(), _GITIGNORE_LINES.end());
        files::write_text_file(gitignore, text::join(lines, "\n") + "\n");
        copied.emplace_back(".gitignore", gitignore);
    }

    out << fmt::format("scaffolded {} file(s):\n", copied.size());
    for (const auto& entry : copied) out << "  + " << entry.second.string() << "\n";
    if (!skipped.empty()) {
        out << fmt::format("skipped {} existing file(s) (pass --force to overwrite):\n", skipped.size());
        for (const auto& entry : skipped) out << "  - " << entry.second.string() << "\n";
    }
    if (options.next_steps == NextSteps::left_to_caller) {
        out << std::flush;
        return;
    }
    out << "\nnext steps:\n";
    out << "  1. edit " << test_dir.string() << "/env.yaml (auth, etc.)\n";
    out << "  2. vxl api record start --name baseline --port 8888\n";
    out << "  3. vxl api analyze convert --db .brantiq/recordings.db --session-id <id> ...\n";
    out << std::flush;
}

void add_args(std::vector<arg_parse::OptionDef>& parser) {
    using arg_parse::ValueKind;
    parser.push_back({"--dir", "", "DIR", ValueKind::text, "测试目录（默认 api_tests）。相对路径基于当前 cwd。"});
    parser.push_back({"--force", "", "", ValueKind::flag, "若目标文件已存在则覆盖（默认 skip 已存在文件）"});
}

int run(const arg_parse::Parsed& args, const stdio::Io& io) {
    // The root stays empty, which means the working directory; the other defaults lay env.yaml and
    // print the next steps.
    init_project({.dir = args.text("--dir").value_or("api_tests"), .force = args.flag("--force")}, io.out);
    return 0;
}

}  // namespace vexlorin::init
