/*
 * Exercises check_intent_target on small project trees written to a temporary directory, along
 * with the helpers that find a project's root and resolve references. The cases start from an
 * intent and a system configuration that agree with each other, then break chosen parts. Findings
 * are compared as complete, ordered lists of code and message, so an additional, absent or
 * reordered finding fails the test. Paths are asserted separately, since the `findings` helper
 * leaves them out.
 */
#include "ui/intents.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <utility>
#include <vector>

namespace vexlorin::intents {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using Findings = std::vector<std::pair<std::string, std::string>>;  // code, message

// The baseline requires login and defines a single account, `admin`. Intents are matched against
// that account key, and the required login is what makes `anonymous` an unknown actor later on.
constexpr std::string_view SYSTEM_YAML = R"(schema: pellory.system/v1
name: 商城
baseUrl: https://shop.example.test
login: {required: true, url: "https://shop.example.test/login", successHint: 首页}
accounts:
  admin: {role: 管理员, username: alice, password: pw}
defaultAccount: admin
)";

// Builds an intent without findings: its one scenario covers REQ-001, uses AST-001 and names the
// declared actor, and its source document is the one Project writes. Only the id and systemRef
// vary. The text is a fmt format string, so a literal brace added to it would have to be doubled.
std::string intent_text(std::string_view id, std::string_view system_ref = "webui_tests/system.yaml") {
    return fmt::format(R"(---
schema: pellory.intent/v1
id: {}
title: 登录
systemRef: {}
actors: [admin]
sourceDocuments: [requirements/prd.md]
---
## 测试目标
验证登录。
## 来源需求
- REQ-001: 用户可以登录
## 前置条件
已注册。
## 测试数据
账号 admin。
## 测试场景
### SCN-001 正常登录
- actor: admin
- covers: [REQ-001]
- assertions: [AST-001]
- source: source
#### Given
打开登录页
#### When
输入账号
#### Then
进入首页
## 断言要求
- AST-001: 看到首页
## 数据清理
无。
## 假设
无。
## 不在范围
无。
)",
                       id, system_ref);
}

// A project root with a system configuration and a requirement document.
struct Project {
    TempDir dir;
    // Must stay declared after `dir`, from which it is initialised. Expected paths are built from
    // this canonical form and compared as strings, so a symlink in the temporary path would
    // otherwise cause mismatches.
    fs::path root = fs::weakly_canonical(dir.path());
    Project() {
        dir.write("webui_tests/system.yaml", SYSTEM_YAML);
        dir.write("requirements/prd.md", "# PRD\n");
    }
    // Returns the path under `root` rather than the one from TempDir::write, so that it can be
    // compared directly with reported paths.
    fs::path write(std::string_view relative, std::string_view content) const {
        dir.write(relative, content);
        return root / relative;
    }
    fs::path specs() const { return root / "webui_tests" / "specs"; }
};

// Flattens the issues to pairs in their reported order, which lets a whole result be compared with
// one literal.
Findings findings(const IntentCheckResult& result) {
    Findings out;
    for (const auto& issue : result.issues) out.emplace_back(issue.code, issue.message);
    return out;
}

TEST(CheckIntentTarget, CleanIntentIsValidAndRendersItsJson) {
    Project project;
    const auto intent = project.write("webui_tests/specs/login/test.intent.md", intent_text("login_flow"));
    const IntentCheckResult result = check_intent_target(project.specs());
    EXPECT_TRUE(result.valid) << result.to_json();
    // Pins the exact layout, including key order, indentation and an empty list written as [].
    // Doubled braces are fmt escapes for single ones.
    EXPECT_EQ(result.to_json(), fmt::format("{{\n  \"target\": \"{}\",\n  \"valid\": true,\n  \"checked_intents\": [\n"
                                            "    \"{}\"\n  ],\n  \"issues\": []\n}}",
                                            project.specs().string(), intent.string()));
    // The same intent as a single-file target.
    EXPECT_TRUE(check_intent_target(intent).valid);
}

TEST(CheckIntentTarget, MissingTargetIsTheOnlyFinding) {
    Project project;
    const fs::path target = project.root / "nope";
    const IntentCheckResult result = check_intent_target(target);
    EXPECT_FALSE(result.valid);
    // {0} is used twice because the missing target is also the path of its own issue. No intent
    // was found, so `checked_intents` stays empty, and there is no additional intent.missing
    // finding.
    EXPECT_EQ(result.to_json(),
              fmt::format("{{\n  \"target\": \"{0}\",\n  \"valid\": false,\n  \"checked_intents\": [],\n  \"issues\": [\n"
                          "    {{\n      \"path\": \"{0}\",\n      \"code\": \"target.missing\",\n"
                          "      \"message\": \"目标文件或目录不存在\"\n    }}\n  ]\n}}",
                          target.string()));
}

TEST(CheckIntentTarget, QuestionFilesOfTheTargetAndOfSpecs) {
    Project project;
    project.write("webui_tests/specs/intent.questions.md", "");
    project.write("webui_tests/specs/login/intent.questions.md", "");
    project.write("webui_tests/specs/login/test.intent.md", intent_text("login_flow"));
    fs::create_directories(project.specs() / "empty");
    project.write("webui_tests/specs/empty/intent.questions.md", "");

    // The trailing slash is deliberate: the reported target is expected without it.
    const IntentCheckResult empty = check_intent_target(project.specs() / "empty/");
    EXPECT_EQ(empty.target, (project.specs() / "empty").string());
    // The target's own question file comes first, then the one directly under specs, and the
    // missing intent last. An empty question file is enough to count as unresolved.
    EXPECT_EQ(findings(empty), (Findings{{"questions.unresolved", "存在未解决的阻断问题"},
                                         {"questions.unresolved", "存在未解决的阻断问题"},
                                         {"intent.missing", "未找到 test.intent.md"}}));
    EXPECT_EQ(empty.issues[0].path, (project.specs() / "empty/intent.questions.md").string());
    EXPECT_EQ(empty.issues[1].path, (project.specs() / "intent.questions.md").string());

    // The whole specs folder looks only at its own question file.
    const IntentCheckResult all = check_intent_target(project.specs());
    // The question files in login/ and empty/ add nothing here. A single intent below specs also
    // needs no index, so exactly one issue remains.
    ASSERT_EQ(all.issues.size(), 1u) << all.to_json();
    EXPECT_EQ(all.issues[0].path, (project.specs() / "intent.questions.md").string());

    // For a file target, the two findings come from the question files in its own folder and in
    // specs.
    const IntentCheckResult file = check_intent_target(project.specs() / "login/test.intent.md");
    EXPECT_EQ(findings(file).size(), 2u) << file.to_json();
}

TEST(CheckIntentTarget, EveryFindingOfOneIntentInOrder) {
    Project project;
    // One intent that breaks many rules at once. The two scenarios fail in complementary ways: the
    // first lacks an actor and assertions and has only Given, while the second lacks covers and
    // Given and names things that were not declared.
    const auto path = project.write("webui_tests/specs/bad/test.intent.md", R"(---
schema: pellory.intent/v1
id: bad_flow
title: TODO 登录
systemRef: webui_tests/system.yaml
actors: [admin, ghost]
sourceDocuments: [requirements/prd.md, requirements/missing.md]
---
## 测试目标
x
## 来源需求
- REQ-001: a
- REQ-002: b
- REQ-003: c
## 前置条件
x
## 测试数据
x
## 测试场景
### SCN-001 one
- covers: [REQ-001, REQ-009]
- source: guess
#### Given
g
### SCN-002 two
- actor: nobody
- assertions: [AST-002]
- source: derived
#### When
w
#### Then
t
## 断言要求
- AST-003: c
- AST-001: a
## 数据清理
x
## 假设
x
## 不在范围
- REQ-001: conflict
- REQ-008: unknown
)");
    const IntentCheckResult result = check_intent_target(path);
    EXPECT_EQ(result.checked_intents, std::vector<std::string>{path.string()});
    // Document-level findings come first, then the scenarios in document order, then the checks
    // across the whole intent. REQ-001 is covered by SCN-001 and also listed as out of scope,
    // hence the conflict; REQ-002 and REQ-003 are in neither place, hence uncovered. The unused
    // assertions are declared as AST-003, AST-001 but reported in id order.
    EXPECT_EQ(findings(result), (Findings{
                                    {"placeholder", "存在未解决占位内容：TODO"},
                                    {"source_document.missing", "sourceDocuments 引用的文件不存在：requirements/missing.md"},
                                    {"actor.unknown", "actors 中的角色未在 system.yaml 中定义：ghost"},
                                    {"scenario.actor", "SCN-001 缺少 actor"},
                                    {"scenario.covers", "SCN-001 引用了未知需求：REQ-009"},
                                    {"scenario.assertions", "SCN-001 至少需要一个 assertions"},
                                    {"scenario.source", "SCN-001 的 source 必须是 source 或 derived"},
                                    {"scenario.step", "SCN-001 缺少 When"},
                                    {"scenario.step", "SCN-001 缺少 Then"},
                                    {"scenario.actor", "SCN-002 引用了未声明的 actor：nobody"},
                                    {"scenario.covers", "SCN-002 缺少 covers"},
                                    {"scenario.assertions", "SCN-002 引用了未知断言：AST-002"},
                                    {"scenario.derived_reason", "SCN-002 是 derived 场景，必须填写 derivedReason"},
                                    {"scenario.step", "SCN-002 缺少 Given"},
                                    {"out_of_scope.unknown", "不在范围引用了未知需求：REQ-008"},
                                    {"requirements.conflict", "需求同时被场景覆盖并列入不在范围：REQ-001"},
                                    {"requirements.uncovered", "需求未被场景覆盖，也未列入不在范围：REQ-002"},
                                    {"requirements.uncovered", "需求未被场景覆盖，也未列入不在范围：REQ-003"},
                                    {"assertions.unused", "断言未被任何场景引用：AST-001"},
                                    {"assertions.unused", "断言未被任何场景引用：AST-003"},
                                }));
    // Even the finding about the absent source document carries the intent's path, not that of the
    // document.
    for (const auto& issue : result.issues) EXPECT_EQ(issue.path, path.string());
}

// Shows how the system configuration affects the actor check: `anonymous` is accepted only with
// login switched off, and an invalid configuration gives its own finding while the unknown `ghost`
// goes unreported.
TEST(CheckIntentTarget, SystemProblemsAndAnonymousActor) {
    struct Case {
        const char* name;
        std::string system_yaml;
        std::string actors;
        Findings expected;  // "{sys}" in a message stands for the system.yaml path
    };
    // Same account key as the baseline, so the login setting is what decides the outcome for
    // `anonymous`.
    const std::string login_off =
        "schema: pellory.system/v1\nname: n\nbaseUrl: http://h\nlogin: {required: false}\n"
        "accounts: {admin: {role: r, username: u, password: p}}\n";
    const Case cases[] = {
        {"anonymous with login off", login_off, "[admin, anonymous]", {}},
        {"anonymous with login on", std::string(SYSTEM_YAML), "[admin, anonymous]",
         {{"actor.unknown", "actors 中的角色未在 system.yaml 中定义：anonymous"}}},
        {"broken system skips the actor check", "name: n\n", "[admin, ghost]",
         {{"system.invalid", "{sys} 的 schema 必须是 pellory.system/v1"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Project project;
        const auto system = project.write("webui_tests/system.yaml", c.system_yaml);
        std::string text = intent_text("login_flow");
        // 7 is the length of "[admin]", whose first occurrence is the front matter's actors list.
        text.replace(text.find("[admin]"), 7, c.actors);
        const auto path = project.write("webui_tests/specs/login/test.intent.md", text);
        // Copied because the cases are const and the placeholder can be filled in only now: each
        // round has a new temporary project, so the path differs.
        Findings expected = c.expected;
        for (auto& [code, message] : expected) {
            // 5 is the length of "{sys}"; messages without the placeholder stay as they are.
            if (auto at = message.find("{sys}"); at != std::string::npos) message.replace(at, 5, system.string());
        }
        EXPECT_EQ(findings(check_intent_target(path)), expected);
    }
    Project project;
    const auto path = project.write("webui_tests/specs/login/test.intent.md", intent_text("login_flow", "webui_tests/none.yaml"));
    // The reference is resolved against the project root, not the intent's folder, and the message
    // shows the full resulting path.
    EXPECT_EQ(findings(check_intent_target(path)),
              (Findings{{"system.invalid", "找不到系统配置：" + (project.root / "webui_tests/none.yaml").string()}}));
}

// Two valid intents under one target make the index necessary. Each faulty index yields a single
// finding, from its schema down to its comparison with the files on disk.
TEST(CheckIntentTarget, IndexOfSeveralIntents) {
    struct Case {
        const char* name;
        const char* index;  // nullptr: no index file
        Findings expected;
    };
    // An empty string still creates the file, so it is reported as invalid, while nullptr leaves
    // it absent and reported as missing. The id `false` counts as not given. In the wrong path
    // case both ids and both files exist but are paired crosswise, so the pairs are what must
    // match. The last case shows that surrounding spaces are trimmed and that ./a and x/../b are
    // normalised, although no folder x is created.
    const Case cases[] = {
        {"no index", nullptr, {{"index.missing", "多个测试意图必须提供 intent.index.yaml"}}},
        {"empty index", "", {{"index.invalid", "schema 必须是 pellory.intent-index/v1"}}},
        {"list index", "- a\n", {{"index.invalid", "schema 必须是 pellory.intent-index/v1"}}},
        {"no intents", "schema: pellory.intent-index/v1\nintents: []\n", {{"index.invalid", "intents 必须是非空列表"}}},
        {"element text", "schema: pellory.intent-index/v1\nintents: [x]\n",
         {{"index.invalid", "intents 中的每一项必须是对象"}}},
        {"id false", "schema: pellory.intent-index/v1\nintents: [{id: false, path: a/test.intent.md}]\n",
         {{"index.invalid", "每个索引项必须包含 id 和 path"}}},
        {"repeated id",
         "schema: pellory.intent-index/v1\nintents:\n- {id: a_flow, path: a/test.intent.md}\n"
         "- {id: a_flow, path: b/test.intent.md}\n",
         {{"index.invalid", "索引中存在重复 id：a_flow"}}},
        {"one missing", "schema: pellory.intent-index/v1\nintents: [{id: a_flow, path: a/test.intent.md}]\n",
         {{"index.invalid", "索引中的 id/path 与实际 test.intent.md 不一致"}}},
        {"wrong path",
         "schema: pellory.intent-index/v1\nintents:\n- {id: a_flow, path: b/test.intent.md}\n"
         "- {id: b_flow, path: a/test.intent.md}\n",
         {{"index.invalid", "索引中的 id/path 与实际 test.intent.md 不一致"}}},
        {"trimmed and matching",
         "schema: pellory.intent-index/v1\nintents:\n- {id: ' a_flow ', path: ' ./a/test.intent.md '}\n"
         "- {id: b_flow, path: x/../b/test.intent.md}\n",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Project project;
        project.write("webui_tests/specs/a/test.intent.md", intent_text("a_flow"));
        project.write("webui_tests/specs/b/test.intent.md", intent_text("b_flow"));
        if (c.index != nullptr) project.write("webui_tests/specs/intent.index.yaml", c.index);
        const IntentCheckResult result = check_intent_target(project.specs());
        EXPECT_EQ(findings(result), c.expected);
        // Both intents are listed as checked, a before b, whatever state the index is in.
        EXPECT_EQ(result.checked_intents, (std::vector<std::string>{(project.specs() / "a/test.intent.md").string(),
                                                                    (project.specs() / "b/test.intent.md").string()}));
        if (!c.expected.empty()) {
            // A missing index is reported on the target folder, since there is no file to point
            // to; other index findings carry the index file's path.
            const fs::path where = c.index == nullptr ? project.specs() : project.specs() / "intent.index.yaml";
            EXPECT_EQ(result.issues[0].path, where.string());
        }
    }
}

TEST(CheckIntentTarget, DuplicateIdsAndUnparsableIntents) {
    Project project;
    const auto first = project.write("webui_tests/specs/a/test.intent.md", intent_text("a_flow"));
    const auto second = project.write("webui_tests/specs/b/test.intent.md", intent_text("a_flow"));
    // The index must name the later path for a repeated id.
    project.write("webui_tests/specs/intent.index.yaml",
                  "schema: pellory.intent-index/v1\nintents: [{id: a_flow, path: b/test.intent.md}]\n");
    // The second file is the duplicate, and its message names the first. An index with a single
    // entry is enough because the two files share one id, and pointing it at b/ raises no index
    // finding.
    EXPECT_EQ(findings(check_intent_target(project.specs())),
              (Findings{{"intent.duplicate_id", fmt::format("特性 id 与 {} 重复：a_flow", first.string())}}));

    // One intent fails to parse: no index is needed for the one left.
    project.write("webui_tests/specs/b/test.intent.md", "no front matter\n");
    // Removing the index shows that the count of parsed intents decides whether one is required:
    // two files remain, but only one of them parses.
    fs::remove(project.specs() / "intent.index.yaml");
    const IntentCheckResult result = check_intent_target(project.specs());
    EXPECT_EQ(findings(result), (Findings{{"intent.invalid", second.string() + " 缺少 YAML 头"}}));
    // The unparsable file still counts as checked.
    EXPECT_EQ(result.checked_intents.size(), 2u);
    // A single file never looks at an index.
    project.write("webui_tests/specs/b/test.intent.md", intent_text("b_flow"));
    // With b_flow restored there are two valid intents and no index, which would be a finding for
    // the folder but is none for the single file.
    EXPECT_TRUE(check_intent_target(first).valid);
}

TEST(ProjectRefs, RelativeToTheFolderAboveWebuiTests) {
    Project project;
    const auto intent = project.write("webui_tests/specs/a/test.intent.md", "x");
    // The root is the parent of webui_tests, however deep the intent lies below it.
    EXPECT_EQ(project_root_for(intent), project.root);
    EXPECT_EQ(resolve_project_ref(intent, "requirements/prd.md"), project.root / "requirements/prd.md");
    // An absolute reference is returned unchanged instead of being joined to the root.
    EXPECT_EQ(resolve_project_ref(intent, "/abs/x.md"), fs::path("/abs/x.md"));
    const auto outside = project.write("elsewhere/test.intent.md", "x");
    // With no webui_tests folder above the intent, the root falls back to the process's working
    // directory, so this expectation follows wherever the test is started.
    EXPECT_EQ(project_root_for(outside), fs::current_path());
}

}  // namespace
}  // namespace vexlorin::intents
