/*
 * Runs the built vxl program as a child process and checks what `ui init` and `ui check` print,
 * return and leave on disk. Each case works in its own TempDir, and relative targets resolve
 * against the directory passed to run_command. The init test goes one step further and runs pytest
 * inside the laid project, so the templates are tested by use and not by their text.
 */
#include "ui/ui_commands.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace vexlorin::ui_commands {
namespace {

namespace fs = std::filesystem;
using testing::run_command;
using testing::TempDir;
using testing::vxl_binary;

// The pytest body below asserts `alice` and the base URL without its final slash, so the slash
// here shows that it is dropped on the way to the fixture.
constexpr std::string_view SYSTEM_YAML = R"(schema: pellory.system/v1
name: 商城
baseUrl: https://shop.example.test/
login: {required: false}
accounts:
  admin: {role: 管理员, username: alice, password: pw}
defaultAccount: admin
)";

// Its references must agree for the check to report no issues: the actor is an account in
// SYSTEM_YAML, REQ-001 and AST-001 are both cited and defined, and the paths start at the
// directory the command runs in.
constexpr std::string_view INTENT = R"(---
schema: pellory.intent/v1
id: login_flow
title: 登录
systemRef: webui_tests/system.yaml
actors: [admin]
sourceDocuments: [webui_tests/system.yaml]
---
## 测试目标
a
## 来源需求
- REQ-001: 登录
## 前置条件
a
## 测试数据
a
## 测试场景
### SCN-001 登录
- actor: admin
- covers: [REQ-001]
- assertions: [AST-001]
- source: source
#### Given
a
#### When
b
#### Then
c
## 断言要求
- AST-001: 首页
## 数据清理
a
## 假设
a
## 不在范围
a
)";

TEST(VxlUi, InitLaysTheProjectAndItsPytestRunLoads) {
    TempDir dir;
    const auto init = run_command({vxl_binary(), "ui", "init", "--target", (dir.path() / "proj").string()});
    ASSERT_EQ(init.exit_code, 0) << init.err;
    EXPECT_NE(init.out.find("skipped 0 already present"), std::string::npos) << init.out;
    EXPECT_NE(init.out.find("skills copied from"), std::string::npos) << init.out;
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "proj/.claude/skills/vexlorin-intent/SKILL.md"));

    dir.write("proj/webui_tests/system.yaml", SYSTEM_YAML);
    // The file defines neither ui_system nor base_url, so passing proves that pytest finds both
    // fixtures elsewhere. With --strict-markers an unregistered `covers` mark would fail the run.
    dir.write("proj/webui_tests/tests/test_smoke.py",
              "import pytest\n\n\n@pytest.mark.covers('REQ-001')\n"
              "def test_system(ui_system, base_url):\n"
              "    assert ui_system['accounts']['admin']['username'] == 'alice'\n"
              "    assert base_url == 'https://shop.example.test'\n");
    // The adjacent literals join into a single NAME=value argument, which env sets for this pytest
    // run only.
    const auto run = run_command({"/usr/bin/env", "VEXLORIN_PACKAGE_DIR=" VEXLORIN_BINARY_DIR "/python",
                                  VEXLORIN_TEST_PYTHON, "-m", "pytest", "webui_tests", "-q", "-p", "no:cacheprovider",
                                  "--strict-markers"},
                                 dir.path() / "proj");
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("1 passed"), std::string::npos) << run.out;
}

TEST(VxlUi, InitRefusesAFileOrLinkWhereTheProjectFolderGoes) {
    const std::vector<std::pair<std::string, std::string>> table = {
        {"a regular file", "Not a directory"},
        {"a link to an empty folder", "it is a symbolic link, and nothing is written through links"},
    };
    for (const auto& [name, reason] : table) {
        SCOPED_TRACE(name);
        TempDir dir;
        fs::create_directories(dir.path() / "b");
        fs::create_directories(dir.path() / "empty");
        // The row's name also selects the setup, so renaming the first row alone would turn it
        // into a second link case.
        if (name == "a regular file") {
            dir.write("b/webui_tests", "not a folder\n");
        } else {
            fs::create_directory_symlink(dir.path() / "empty", dir.path() / "b/webui_tests");
        }
        const auto init = run_command({vxl_binary(), "ui", "init", "--target", "b"}, dir.path());
        EXPECT_EQ(init.exit_code, 1);
        EXPECT_EQ(init.out, "");
        // Only the temporary directory is made canonical; resolving the whole path would follow
        // the link and name `empty` instead.
        EXPECT_EQ(init.err, "Error: cannot create directory " + (fs::canonical(dir.path()) / "b/webui_tests").string() +
                                ": " + reason + "\n");
        // The refusal has to come before the skills are laid, or a failed init would leave half a
        // project.
        EXPECT_FALSE(fs::exists(dir.path() / "b/.claude"));
        EXPECT_TRUE(fs::is_empty(dir.path() / "empty"));
    }
}

TEST(VxlUi, CheckPrintsTheResultAndItsStatus) {
    TempDir dir;
    dir.write("webui_tests/system.yaml", SYSTEM_YAML);
    const auto intent = dir.write("webui_tests/specs/login/test.intent.md", INTENT);
    const auto ok = run_command({vxl_binary(), "ui", "check", "--target", "webui_tests/specs"}, dir.path());
    EXPECT_EQ(ok.exit_code, 0) << ok.err;
    EXPECT_EQ(ok.out, "{\n  \"target\": \"webui_tests/specs\",\n  \"valid\": true,\n  \"checked_intents\": [\n"
                      "    \"webui_tests/specs/login/test.intent.md\"\n  ],\n  \"issues\": []\n}\n");

    // An empty questions file is enough to turn the exit status to 1. The finding goes to standard
    // output, and standard error stays empty.
    dir.write("webui_tests/specs/login/intent.questions.md", "");
    const auto open = run_command({vxl_binary(), "ui", "check", "--target", "webui_tests/specs/login/"}, dir.path());
    EXPECT_EQ(open.exit_code, 1);
    EXPECT_NE(open.out.find("\"code\": \"questions.unresolved\""), std::string::npos) << open.out;
    EXPECT_NE(open.out.find("\"path\": \"webui_tests/specs/login/intent.questions.md\""), std::string::npos) << open.out;
    EXPECT_EQ(open.err, "");
}

}  // namespace
}  // namespace vexlorin::ui_commands
