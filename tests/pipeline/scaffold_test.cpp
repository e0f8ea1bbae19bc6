/*
 * Runs init_unified_project against temporary directories and compares both the summary lines it
 * returns and the files it leaves. The Scaffolding functor supplies the two layer callbacks, one
 * calling the real init::init_project and one only recording its root, and it fixes version and
 * timestamp so that results are predictable. Tests call it again on the same directory, with and
 * without force, so what one call leaves behind is the input of the next. The last test needs no
 * project: it checks the template texts and the generated pipeline directly.
 */
#include "pipeline/scaffold.hpp"

#include "api/commands/init.hpp"
#include "core/config_io.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/json_text.hpp"
#include "core/text.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sstream>

namespace vexlorin::scaffold {
namespace {

namespace fs = std::filesystem;

// The real API init and a UI stand-in that reports a skills source unless told otherwise.
struct Scaffolding {
    // The stream is not cleared between calls, so a second run appends to it; the test reads it
    // right after the first run, while it holds a single report.
    std::ostringstream api_report;
    // Empty means the UI layer found no skills source, and the summary then ends at the
    // webui_tests line instead of the .claude/skills one.
    std::optional<fs::path> skills = fs::path("/opt/skills");
    // One entry is added per call, so comparing the whole vector with {root} also shows that the
    // UI layer ran exactly once.
    std::vector<fs::path> ui_roots;
    fs::path api_root;

    std::vector<std::string> operator()(const fs::path& target, bool force) {
        const Layers layers{.api_init =
                                [&](const fs::path& root, bool f, init::EnvYaml env_yaml) {
                                    api_root = root;
                                    // env_yaml is handed on as received: the unified scaffold
                                    // decides how the API layer treats its own env.yaml, and this
                                    // callback must not override that.
                                    init::init_project({.root = root, .dir = "api_tests", .force = f, .env_yaml = env_yaml}, api_report);
                                },
                            .ui_bootstrap =
                                [&](const fs::path& root) {
                                    ui_roots.push_back(root);
                                    return skills;
                                }};
        // The fixed timestamp becomes the suffix of a backup, so env.yaml is saved as
        // env.yaml.bak.20261219-101500 and a test can name that file in advance.
        return init_unified_project({.target = target, .force = force, .version = "9.8.7", .timestamp = "20261219-101500"},
                                    layers);
    }
};

// The order counts, since the caller compares whole vectors and cuts by position: indexes 0 to 3
// are the root files, 4 is requirements and 8 the skills line.
std::vector<std::string> fresh_summary(const fs::path& root) {
    return {"+ " + (root / ".gitignore").string(),
            "+ " + (root / "vexlo.yaml").string(),
            "+ " + (root / "vexlo.local.example.yaml").string() + "（复制为 vexlo.local.yaml 填真实凭据）",
            "+ " + (root / "Jenkinsfile").string() + "（Jenkins 执行机 CI 流水线）",
            "+ " + (root / "requirements").string() + "/（PRD 与 test.intent.md 放这里）",
            "- api_tests/env.yaml（统一项目由 vexlo.yaml 提供配置）",
            "+ " + (root / "api_tests").string() + "/",
            "+ " + (root / "webui_tests").string() + "/",
            "+ .claude/skills（来源 /opt/skills）"};
}

TEST(UnifiedScaffold, FreshAgainAndForced) {
    testing::TempDir dir;
    // The summary holds resolved paths, so the expected ones must start from a root without
    // symbolic links, or the same directory would compare as two different strings.
    const fs::path root = fs::canonical(dir.path());
    const fs::path before = fs::current_path();
    Scaffolding run;
    EXPECT_EQ(run(root, false), fresh_summary(root));
    EXPECT_EQ(fs::current_path(), before);
    EXPECT_EQ(run.api_root, root);
    EXPECT_EQ(run.ui_roots, std::vector<fs::path>{root});
    // The API layer lists what stays: no env.yaml that the summary then removes.
    EXPECT_TRUE(run.api_report.str().starts_with("scaffolded 4 file(s):\n")) << run.api_report.str();
    EXPECT_EQ(run.api_report.str().find("api_tests/env.yaml\n"), std::string::npos) << run.api_report.str();
    for (const char* name : {"vexlo.yaml", "vexlo.local.example.yaml", "Jenkinsfile", "brantiq.yaml",
                             "api_tests/conftest.py", "api_tests/pytest.ini", "api_tests/fake_strategies.py"}) {
        EXPECT_TRUE(fs::is_regular_file(root / name)) << name;
    }
    EXPECT_EQ(dir.read("requirements/.gitkeep"), "");
    EXPECT_EQ(dir.read(".gitignore"), template_text("gitignore"));
    EXPECT_EQ(dir.read("vexlo.yaml"), template_text("vexlo.yaml"));
    EXPECT_FALSE(fs::exists(root / "api_tests" / "env.yaml"));

    // Again: vexlo.yaml kept; the API env.yaml is left out on every such run.
    dir.write("vexlo.yaml", "name: mine\n");
    dir.write("Jenkinsfile", "// mine\n");
    auto summary = run(root, false);
    auto expected = fresh_summary(root);
    // The four root file lines go and one "skipped" line for vexlo.yaml comes in, so nine lines
    // become six; the other three existing files are passed over without a line.
    expected.erase(expected.begin(), expected.begin() + 4);
    expected.insert(expected.begin(), "= 已存在，跳过 " + (root / "vexlo.yaml").string());
    EXPECT_EQ(summary, expected);
    EXPECT_EQ(dir.read("vexlo.yaml"), "name: mine\n");

    // Forced: vexlo.yaml rewritten, the other root files kept.
    summary = run(root, true);
    // Index 0 is the one line that differs from the unforced rerun, because among the root files
    // force reaches vexlo.yaml alone.
    expected[0] = "+ " + (root / "vexlo.yaml").string();
    EXPECT_EQ(summary, expected);
    EXPECT_EQ(dir.read("vexlo.yaml"), template_text("vexlo.yaml"));
    EXPECT_EQ(dir.read("Jenkinsfile"), "// mine\n");
    EXPECT_FALSE(fs::exists(root / "api_tests" / "env.yaml"));
}

TEST(UnifiedScaffold, AProjectsOwnEnvYamlIsKeptAndBackedUpBeforeForce) {
    testing::TempDir dir;
    const fs::path root = fs::canonical(dir.path());
    dir.write("api_tests/env.yaml", "base_url: \"http://mine\"\n");
    dir.write(".gitignore", "mine\n");
    Scaffolding run;
    run.skills.reset();
    auto summary = run(root, false);
    EXPECT_EQ(summary.front(), "+ " + (root / "vexlo.yaml").string());
    EXPECT_EQ(std::count(summary.begin(), summary.end(), "- api_tests/env.yaml（统一项目由 vexlo.yaml 提供配置）"), 0);
    EXPECT_EQ(summary.back(), "+ " + (root / "webui_tests").string() + "/");
    EXPECT_EQ(dir.read("api_tests/env.yaml"), "base_url: \"http://mine\"\n");
    EXPECT_EQ(dir.read(".gitignore"), "mine\n");

    // With force the project's env.yaml is replaced: its old text must turn up in the backup, and
    // the file itself must then equal the API template byte for byte.
    summary = run(root, true);
    const fs::path backup = root / "api_tests" / "env.yaml.bak.20261219-101500";
    EXPECT_NE(std::find(summary.begin(), summary.end(), "= api_tests/env.yaml 已备份为 " + backup.string() + "（--force 覆盖前）"),
              summary.end());
    EXPECT_EQ(dir.read("api_tests/env.yaml.bak.20261219-101500"), "base_url: \"http://mine\"\n");
    EXPECT_EQ(files::read_bytes(root / "api_tests" / "env.yaml"), init::template_bytes("env.yaml"));
}

TEST(UnifiedScaffold, RelativeTargetsAndFailures) {
    testing::TempDir dir;
    const fs::path before = fs::current_path();
    // The working directory belongs to the whole process, so it is put back at the end; the checks
    // in between are EXPECT ones, which carry on after a failure and still reach that line.
    fs::current_path(dir.path());
    Scaffolding run;
    const auto summary = run("new/project", false);
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "new" / "project" / "vexlo.yaml"));
    EXPECT_EQ(summary.front(), "+ " + (fs::canonical(dir.path()) / "new" / "project" / ".gitignore").string());

    // A failing layer: its error passes, and the working directory never moves.
    const Layers failing{.api_init = [](const fs::path&, bool, init::EnvYaml) { throw FileError("cannot write api_tests/env.yaml: Permission denied"); },
                         .ui_bootstrap = [](const fs::path&) { return std::optional<fs::path>(); }};
    // EXPECT_THROW looks at the type alone and drops the exception, so the inner catch compares
    // the message first and rethrows.
    EXPECT_THROW(
        {
            try {
                init_unified_project({.target = "other"}, failing);
            } catch (const FileError& error) {
                EXPECT_STREQ(error.what(), "cannot write api_tests/env.yaml: Permission denied");
                throw;
            }
        },
        FileError);
    EXPECT_EQ(fs::current_path(), fs::canonical(dir.path()));
    dir.write("a-file", "x");
    EXPECT_THROW(init_unified_project({.target = "a-file"}, failing), FileError);
    fs::current_path(before);
}

TEST(UnifiedScaffold, TemplateTexts) {
    const Json vexlo = config_io::load_yaml_text(template_text("vexlo.yaml"));
    EXPECT_EQ(vexlo["schema"], "vexlorin.project/v1");
    EXPECT_EQ(vexlo["api"]["request"]["verify_ssl"], true);
    EXPECT_EQ(vexlo["api"]["response_contract"]["success"]["success_value"], 200);
    EXPECT_EQ(vexlo["api"]["common_headers"], Json::object());
    EXPECT_EQ(vexlo["api"]["auth"]["steps"][0]["body"]["password"], "${account.password}");
    EXPECT_EQ(vexlo["ui"]["login"]["url"], vexlo["targets"]["web_base_url"].get<std::string>() + "/login");
    // Compared as text because parsing would hide the indentation and the order of the keys.
    EXPECT_NE(template_text("vexlo.yaml").find("\n    steps:\n      - name: login\n        method: POST\n"),
              std::string::npos);

    const auto local_lines = text::splitlines(template_text("vexlo.local.example.yaml"));
    ASSERT_EQ(local_lines.size(), 14u);
    // The indented key takes 8 columns and the padding 17, so the note starts at column 26.
    EXPECT_EQ(local_lines[6], "  admin:" + std::string(17, ' ') + "# 与 vexlo.yaml 的 default_account 对应");
    EXPECT_EQ(config_io::load_yaml_text(template_text("vexlo.local.example.yaml"))["accounts"]["admin"]["password"], "真实密码");
    EXPECT_EQ(text::splitlines(template_text("gitignore")).size(), 21u);

    // The pipeline pins this version and never pastes a credential into YAML text.
    const std::string pipeline = jenkinsfile("9.8.7");
    EXPECT_EQ(pipeline.find("{version}"), std::string::npos);
    EXPECT_NE(pipeline.find("python -m pip install \"brantiq-cli[mcp]==9.8.7\" || (echo [vexlorin] public index failed"),
              std::string::npos);
    EXPECT_NE(pipeline.find("--index-url %PIP_FALLBACK% \"brantiq-cli[mcp]==9.8.7\""), std::string::npos);
    EXPECT_EQ(pipeline.find("\"$env:VX_PASS\""), std::string::npos);
    EXPECT_NE(pipeline.find("ConvertTo-Json"), std::string::npos);
    EXPECT_NE(pipeline.find("Set-Content -Path vexlo.local.yaml -Value $line -Encoding UTF8"), std::string::npos);
    // The combined report is published under its name, and the UI layer's traces and run report
    // (webui_tests/reports/traces/<node id>__<actor>.zip, webui_tests/reports/report.html) are archived.
    EXPECT_NE(pipeline.find("        reportName: 'vexlorin 合并报告',\n        keepAll: true,\n"), std::string::npos);
    EXPECT_NE(pipeline.find("archiveArtifacts artifacts: 'reports/**, test-results/**, webui_tests/reports/**', "
                            "allowEmptyArchive: true"),
              std::string::npos);
    // What ConvertTo-Json writes is JSON, which reads back as the same YAML document.
    const Json secrets = {{"accounts", {{"admin", {{"username", "ann"}, {"password", "p\"}\\ ]: #x, {y}"}}}}}};
    EXPECT_EQ(config_io::load_yaml_text(json_text::dumps(secrets, {.item_separator = ",", .key_separator = ":"})), secrets);
}

}  // namespace
}  // namespace vexlorin::scaffold
