/*
 * Runs `vxl api init` and `vxl init` in temporary folders and compares the printed listing and the
 * files on disk with what a new project should hold. Template contents are read from the source
 * tree, but the .gitignore text and the closing hints are spelled out here, so a change to either
 * in the command must be repeated here. Several tests run the command more than once in one
 * folder, and the later checks depend on what the earlier runs and edits left behind.
 */
#include "api/commands/init.hpp"

#include "command_run.hpp"
#include "core/files.hpp"
#include "core/json_text.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace vexlorin::testing {

// Declared in command_run.hpp, so it stays outside the unnamed namespace, where it would have
// internal linkage. It reads raw bytes so that comparisons are exact.
std::string shipped_template(const std::string& name) {
    return files::read_bytes(std::filesystem::path(VEXLORIN_SOURCE_DIR) / "data" / "api" / "templates" / name);
}

namespace {

namespace fs = std::filesystem;

// The order matters: expected listings are built by walking this list. The fifth template,
// brantiq.yaml, is left out because it goes to the project root and not the test folder.
const std::vector<std::string> TEST_DIR_FILES = {"env.yaml", "conftest.py", "pytest.ini", "fake_strategies.py"};

// Compared in full, including the final newline. The text starts directly after the opening
// parenthesis because a line break there would become part of it.
constexpr std::string_view GITIGNORE = R"(# 本机凭据覆盖（含账号密码，绝不提交）
*.local.yaml
api_tests/env.local.yaml

# UI 登录态（含会话 cookie / token）
webui_tests/auth/storage_state.json
webui_tests/auth/**/storage_state*.json

# 机器产物
.brantiq/
.vexlorin/
reports/

# Python
__pycache__/
*.py[cod]
.pytest_cache/
)";

// The leading newline gives the blank line between the file listing and the hints.
std::string next_steps(const fs::path& test_dir) {
    return fmt::format("\nnext steps:\n  1. edit {}/env.yaml (auth, etc.)\n"
                       "  2. vxl api record start --name baseline --port 8888\n"
                       "  3. vxl api analyze convert --db .brantiq/recordings.db --session-id <id> ...\n",
                       test_dir.string());
}

TEST(ApiInit, LaysTheFiveTemplatesAndAGitignoreThenSkipsOrForces) {
    TempDir dir;
    // The expected output holds absolute paths, so symbolic links in the temporary path are
    // resolved first; otherwise two spellings of the same folder would compare as different.
    const fs::path root = fs::canonical(dir.path());
    const fs::path tests = root / "api_tests";

    auto first = run_vxl({"api", "init"}, root);
    ASSERT_EQ(first.exit_code, 0) << first.err;
    // Six is the four files of the test folder plus brantiq.yaml and .gitignore.
    std::string expected = "scaffolded 6 file(s):\n";
    for (const auto& name : TEST_DIR_FILES) expected += "  + " + (tests / name).string() + "\n";
    expected += "  + " + (root / "brantiq.yaml").string() + "\n  + " + (root / ".gitignore").string() + "\n";
    EXPECT_EQ(first.out, expected + next_steps(tests));
    EXPECT_EQ(first.err, "");
    for (const auto& name : TEST_DIR_FILES) EXPECT_EQ(files::read_bytes(tests / name), shipped_template(name)) << name;
    EXPECT_EQ(files::read_bytes(root / "brantiq.yaml"), shipped_template("brantiq.yaml"));
    EXPECT_EQ(dir.read(".gitignore"), GITIGNORE);

    // Edits survive a second run; the report lists all five as skipped.
    dir.write("api_tests/env.yaml", "base_url: \"http://mine\"\n");
    dir.write(".gitignore", "mine\n");
    auto second = run_vxl({"api", "init"}, root);
    ASSERT_EQ(second.exit_code, 0) << second.err;
    // Five skipped, not six: an existing .gitignore is left alone without appearing in either
    // list.
    expected = "scaffolded 0 file(s):\nskipped 5 existing file(s) (pass --force to overwrite):\n";
    for (const auto& name : TEST_DIR_FILES) expected += "  - " + (tests / name).string() + "\n";
    expected += "  - " + (root / "brantiq.yaml").string() + "\n";
    EXPECT_EQ(second.out, expected + next_steps(tests));
    EXPECT_EQ(dir.read("api_tests/env.yaml"), "base_url: \"http://mine\"\n");

    // --force rewrites the five, never the .gitignore.
    auto forced = run_vxl({"api", "init", "--force"}, root);
    ASSERT_EQ(forced.exit_code, 0) << forced.err;
    EXPECT_TRUE(forced.out.starts_with("scaffolded 5 file(s):\n")) << forced.out;
    EXPECT_EQ(files::read_bytes(tests / "env.yaml"), shipped_template("env.yaml"));
    EXPECT_EQ(dir.read(".gitignore"), "mine\n");
}

TEST(ApiInit, NestedDirAndPartlyExistingProjects) {
    TempDir dir;
    const fs::path root = fs::canonical(dir.path());
    dir.write("deep/x/tests/pytest.ini", "[pytest]\n");
    dir.write("brantiq.yaml", "norvane: {}\n");
    const fs::path tests = root / "deep" / "x" / "tests";
    auto result = run_vxl({"api", "init", "--dir", "deep/x/tests"}, root);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const std::string expected = fmt::format(
        "scaffolded 4 file(s):\n  + {0}/env.yaml\n  + {0}/conftest.py\n  + {0}/fake_strategies.py\n  + {1}/.gitignore\n"
        "skipped 2 existing file(s) (pass --force to overwrite):\n  - {0}/pytest.ini\n  - {1}/brantiq.yaml\n",
        tests.string(), root.string());
    EXPECT_EQ(result.out, expected + next_steps(tests));
    // --dir moves the test folder only; .gitignore and brantiq.yaml still belong to the working
    // directory.
    EXPECT_FALSE(fs::exists(root / "deep" / "x" / ".gitignore"));
    EXPECT_EQ(dir.read("brantiq.yaml"), "norvane: {}\n");
}

TEST(ApiInit, TargetsThatCannotTakeTheProject) {
    TempDir dir;
    const fs::path root = fs::canonical(dir.path());
    dir.write("api_tests", "a file\n");
    struct Case {
        std::string name;
        std::string test_dir;
        // Only the start is compared, because the text after the last colon is the reason for the
        // failure and differs between the cases.
        std::string message_start;
    };
    // /proc refuses new folders even to root, so this case also holds where the tests run with
    // full rights and permission bits would not stop them.
    const std::vector<Case> cases = {
        {"a file", "api_tests", fmt::format("Error: cannot create directory {}/api_tests: ", root.string())},
        {"read-only", "/proc/vexlorin-tests", "Error: cannot create directory /proc/vexlorin-tests: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = run_vxl({"api", "init", "--dir", c.test_dir}, root);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_TRUE(result.err.starts_with(c.message_start)) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        // The test folder has to be made before anything goes into the root, so a failure leaves
        // no half-laid project.
        EXPECT_FALSE(fs::exists(root / "brantiq.yaml"));
        EXPECT_FALSE(fs::exists(root / ".gitignore"));
    }
    EXPECT_EQ(dir.read("api_tests"), "a file\n");
}

TEST(ApiInit, OptionsAndHelp) {
    TempDir dir;
    auto help = run_vxl({"api", "init", "--help"}, dir.path());
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.out.find("测试目录（默认 api_tests）。相对路径基于当前 cwd。"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("若目标文件已存在则覆盖（默认 skip 已存在文件）"), std::string::npos);
    // A usage error ends with 2, unlike the 1 of a target that cannot be created.
    auto bad = run_vxl({"api", "init", "--bogus"}, dir.path());
    EXPECT_EQ(bad.exit_code, 2);
    EXPECT_NE(bad.err.find("unrecognized arguments: --bogus"), std::string::npos) << bad.err;
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
}  // namespace vexlorin::testing

namespace vexlorin::testing {
namespace {

TEST(VxlInit, ScaffoldsTheUnifiedProjectAndPrintsTheSummary) {
    TempDir dir;
    // canonical() needs an existing path, so it is applied to the parent and the name is added;
    // `demo` is created only by the run below.
    const fs::path root = fs::canonical(dir.path()) / "demo";
    auto result = run_vxl({"init", "demo"}, dir.path());
    ASSERT_EQ(result.exit_code, 0) << result.err;
    // The API layer's listing leaves out the env.yaml a unified project does not have.
    EXPECT_TRUE(result.out.starts_with("scaffolded 4 file(s):\n")) << result.out;
    EXPECT_EQ(result.out.find("+ " + (root / "api_tests" / "env.yaml").string()), std::string::npos) << result.out;
    EXPECT_NE(result.out.find(fmt::format("\n\n+ {0}/.gitignore\n+ {0}/vexlo.yaml\n", root.string())), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("- api_tests/env.yaml（统一项目由 vexlo.yaml 提供配置）\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(root / "api_tests" / "env.yaml"));
    EXPECT_NE(files::read_text_file(root / "Jenkinsfile").find("brantiq-cli[mcp]==0.1.0"), std::string::npos);

    // A unified project has no such file, so one is planted here to see that a forced run keeps a
    // copy of it. The backup's name goes on after `.bak.`, so the check below stops there.
    dir.write("demo/api_tests/env.yaml", "base_url: \"http://mine\"\n");
    auto forced = run_vxl({"init", "--force", "demo"}, dir.path());
    ASSERT_EQ(forced.exit_code, 0) << forced.err;
    EXPECT_NE(forced.out.find("= api_tests/env.yaml 已备份为 " + (root / "api_tests").string() + "/env.yaml.bak."),
              std::string::npos)
        << forced.out;

    auto extra = run_vxl({"init", "a", "b"}, dir.path());
    EXPECT_EQ(extra.exit_code, 2);
    EXPECT_NE(extra.err.find("unrecognized arguments: b"), std::string::npos) << extra.err;
    // The surplus argument is rejected before the first one is acted on.
    EXPECT_FALSE(fs::exists(dir.path() / "a"));
}

}  // namespace
}  // namespace vexlorin::testing

namespace vexlorin::testing {
namespace {

TEST(ApiInit, AFreshProjectPassesTheCredentialLint) {
    TempDir dir;
    ASSERT_EQ(run_vxl({"api", "init"}, dir.path()).exit_code, 0);
    // The exit code is left unchecked: only the two named entries of the report matter here, and
    // other checks may have their own view of a project that was just laid.
    auto lint = run_vxl({"api", "validate", "--project-dir", "api_tests", "--json"}, dir.path());
    const Json report = Json::parse(lint.out);
    EXPECT_EQ(report["checks"]["env_secrets"]["ok"], true) << lint.out;
    EXPECT_EQ(report["checks"]["supported_auth_type"]["ok"], true) << lint.out;
}

}  // namespace
}  // namespace vexlorin::testing
