/*
 * Builds a unified project on disk: init_unified_project writes the shipped templates and the
 * requirements folder around the API and UI initialisation that the caller hands in as callbacks.
 * Files the project already has stay as they are, except that force rewrites vexlo.yaml and is
 * passed on to the API layer. The order matters around api_tests/env.yaml: its presence is noted,
 * and with force its content is backed up, before the API layer runs. What was done is returned as
 * summary lines.
 */
#include "pipeline/scaffold.hpp"

#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/settings.hpp"

#include <fmt/format.h>

namespace vexlorin::scaffold {

namespace {

namespace fs = std::filesystem;

// Looks at the entry itself and does not follow a link, so a dangling symlink counts as present
// and no template is written through it. The error code keeps a failed lookup from throwing.
bool is_present(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

}  // namespace

std::string template_text(std::string_view name) {
    return settings::read_data_file(fs::path("project") / std::string(name), "project template");
}

std::string jenkinsfile(std::string_view version) {
    std::string text = template_text("Jenkinsfile");
    constexpr std::string_view MARK = "{version}";
    // The search goes on behind the inserted version, so a version that itself held the marker
    // would not be replaced again and the loop ends. With version "1.2" and a marker at 10, nine
    // characters give way to three and the search resumes at 13.
    for (auto at = text.find(MARK); at != std::string::npos; at = text.find(MARK, at + version.size())) {
        text.replace(at, MARK.size(), version);
    }
    return text;
}

std::string next_steps_text(const fs::path& root) {
    return fmt::format(
        "\nnext steps (in {}):\n"
        "  1. edit vexlo.yaml (name, targets, accounts); real credentials go into vexlo.local.yaml "
        "(copy vexlo.local.example.yaml)\n"
        "  2. vxl api record start --name baseline --port 8888   (browse the app through the proxy)\n"
        "  3. vxl api analyze login --session-id <id> --write-env vexlo.yaml\n"
        "  4. vxl api analyze convert --session-id <id> ...\n"
        "  5. write the tests and testdata/*.yaml cases with the installed skills, then vxl api validate\n"
        "  6. vxl run\n",
        root.string());
}

// Can be run again on an existing project: without force it fills in the templates that are
// missing. A .gitignore, local example or Jenkinsfile that is already there gets no summary entry,
// while a kept vexlo.yaml is reported as skipped.
std::vector<std::string> init_unified_project(const UnifiedOptions& options, const Layers& layers) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(options.target);
    files::make_directories(absolute);
    // canonical fails on a path that does not exist, so the folders are made first. The layers and
    // the summary then share one absolute root with links resolved.
    const fs::path root = fs::canonical(absolute);
    std::vector<std::string> summary;

    const fs::path gitignore = root / ".gitignore";
    if (!is_present(gitignore)) {
        files::write_text_file(gitignore, template_text("gitignore"));
        summary.push_back("+ " + gitignore.string());
    }
    const fs::path vexlo = root / "vexlo.yaml";
    if (is_present(vexlo) && !options.force) {
        summary.push_back("= 已存在，跳过 " + vexlo.string());
    } else {
        files::write_text_file(vexlo, template_text("vexlo.yaml"));
        summary.push_back("+ " + vexlo.string());
    }
    const fs::path local_example = root / "vexlo.local.example.yaml";
    if (!is_present(local_example)) {
        files::write_text_file(local_example, template_text("vexlo.local.example.yaml"));
        summary.push_back("+ " + local_example.string() + "（复制为 vexlo.local.yaml 填真实凭据）");
    }
    const fs::path pipeline = root / "Jenkinsfile";
    if (!is_present(pipeline)) {
        files::write_text_file(pipeline, jenkinsfile(options.version));
        summary.push_back("+ " + pipeline.string() + "（Jenkins 执行机 CI 流水线）");
    }
    const fs::path requirements = root / "requirements";
    files::make_directories(requirements);
    // Git does not track empty folders, so the placeholder keeps this one in the repository.
    if (!is_present(requirements / ".gitkeep")) files::write_text_file(requirements / ".gitkeep", "");
    summary.push_back("+ " + requirements.string() + "/（PRD 与 test.intent.md 放这里）");

    const fs::path env_yaml = root / "api_tests" / "env.yaml";
    // Has to be read before api_init: afterwards a file of the project's own could not be told
    // from one that the layer has just laid.
    const bool env_existed = is_present(env_yaml);
    std::optional<fs::path> backup;
    if (env_existed && options.force) {
        // The API init is about to replace the project's own settings: keep them first.
        backup = env_yaml.parent_path() / ("env.yaml.bak." + options.timestamp);
        // Mode 0600 limits the copy of the settings to its owner.
        files::write_text_file(*backup, files::read_bytes(env_yaml), 0600);
    }
    // A new unified project keeps its API settings in vexlo.yaml: the API layer neither lays
    // nor lists an env.yaml there. One the project already had stays theirs.
    layers.api_init(root, options.force, env_existed ? init::EnvYaml::laid : init::EnvYaml::left_out);
    if (backup) summary.push_back("= api_tests/env.yaml 已备份为 " + backup->string() + "（--force 覆盖前）");
    // The removal is limited to a file that was absent before api_init, so an env.yaml the project
    // brought along is not deleted. The summary entry is added whether or not there was something
    // to remove.
    if (!env_existed) {
        // An API layer that laid one all the same is overruled.
        if (is_present(env_yaml)) fs::remove(env_yaml);
        summary.push_back("- api_tests/env.yaml（统一项目由 vexlo.yaml 提供配置）");
    }
    summary.push_back("+ " + (root / "api_tests").string() + "/");

    // Without a returned folder no skills were copied, and the summary leaves them out.
    const auto skills_source = layers.ui_bootstrap(root);
    summary.push_back("+ " + (root / "webui_tests").string() + "/");
    if (skills_source) summary.push_back("+ .claude/skills（来源 " + skills_source->string() + "）");
    return summary;
}

}  // namespace vexlorin::scaffold
