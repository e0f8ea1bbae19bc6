/*
 * Pins down, by exact values and messages, how a YAML system description becomes a SystemConfig
 * and how a Markdown intent with front matter becomes a TestIntent. SYSTEM_YAML and INTENT_MD are
 * the valid baselines: most cases swap a fragment through replaced(), write the result to a
 * temporary directory and load it from there. An edit to a baseline therefore reaches many cases,
 * which search for its exact wording. Tests that set environment variables hold a SavedEnv first,
 * since the environment belongs to the whole process.
 */
#include "ui/intents.hpp"

#include "core/errors.hpp"
#include "support/saved_env.hpp"
#include "support/expect_error.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vexlorin::intents {
namespace {

using testing::SavedEnv;
using testing::TempDir;

// Some values need normalizing: baseUrl ends in two slashes, the quoted password has spaces around
// it, and 12345 is an unquoted number. The tests index accounts by position, so admin has to stay
// before buyer.
constexpr std::string_view SYSTEM_YAML = R"(schema: pellory.system/v1
name: 商城后台
baseUrl: https://shop.example.test//
login:
  required: true
  url: https://shop.example.test/login/
  successHint: 进入首页
accounts:
  admin:
    role: 管理员
    username: alice
    password: "  s3cret "
  buyer:
    role: 买家
    username: bob
    password: 12345
defaultAccount: admin
)";

// Changes the first occurrence and works on its own copy, so calls can be nested to alter several
// fragments. A fragment that is not found records a failure, which keeps a case from passing
// unnoticed on the unaltered baseline.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    // std::string::replace throws std::out_of_range for npos, so the text goes back unchanged and
    // the failure recorded above remains the report.
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

TEST(LoadSystemConfig, ReadsTheWholeDocument) {
    TempDir dir;
    const auto path = dir.write("system.yaml", SYSTEM_YAML);
    const SystemConfig config = load_system_config(path);
    EXPECT_EQ(config.path, path);
    EXPECT_EQ(config.name, "商城后台");
    EXPECT_EQ(config.base_url, "https://shop.example.test");
    EXPECT_TRUE(config.login_required);
    // Unlike baseUrl, which loses both of its trailing slashes, the login URL keeps the one it was
    // written with.
    EXPECT_EQ(config.login_url, "https://shop.example.test/login/");
    EXPECT_EQ(config.login_success_hint, "进入首页");
    EXPECT_EQ(config.default_account, "admin");
    // Stops the test here on a wrong count, because the next lines index into the list.
    ASSERT_EQ(config.accounts.size(), 2u);
    EXPECT_EQ(config.accounts[0].second, (SystemAccount{"admin", "管理员", "alice", "s3cret"}));
    // The YAML number 12345 has to arrive as the text "12345".
    EXPECT_EQ(config.accounts[1].second, (SystemAccount{"buyer", "买家", "bob", "12345"}));
}

TEST(LoadSystemConfig, LoginOffNeedsNoAccountsAndKeysAreTrimmed) {
    TempDir dir;
    const auto path = dir.write("system.yaml",
                                "schema: pellory.system/v1\nname: n\nbaseUrl: HTTP://user@h:8080\n"
                                "login: {required: false}\naccounts: []\n");
    // With login off, an empty list passes for accounts, although a list with an entry is refused
    // in the rule table below. The same document shows that the scheme may be upper case and that
    // the authority may hold a user and a port.
    const SystemConfig config = load_system_config(path);
    EXPECT_FALSE(config.login_required);
    EXPECT_EQ(config.login_url, "");
    EXPECT_EQ(config.default_account, "");
    EXPECT_TRUE(config.accounts.empty());

    // The key is quoted to keep its spaces. Login is on and defaultAccount is plain admin, so the
    // load succeeds only if the key is trimmed before the default is looked up.
    const auto spaced = dir.write("spaced.yaml", replaced(std::string(SYSTEM_YAML), "  admin:", "  ' admin ':"));
    EXPECT_EQ(load_system_config(spaced).accounts[0].first, "admin");
}

TEST(LoadSystemConfig, PasswordFromTheEnvironment) {
    // Constructed before the first set_env, so the guard meets the variable as the test found it.
    SavedEnv saved("VXL_TEST_SHOP_PASSWORD");
    TempDir dir;
    // The quotes belong to the replaced fragment, so the reference stands in the file as a plain,
    // unquoted scalar.
    const auto path = dir.write("system.yaml", replaced(std::string(SYSTEM_YAML), "\"  s3cret \"",
                                                         "${VXL_TEST_SHOP_PASSWORD}"));
    settings::set_env("VXL_TEST_SHOP_PASSWORD", "from-env");
    EXPECT_EQ(load_system_config(path).accounts[0].second.password, "from-env");
    {
        SavedEnv user("VXL_TEST_SHOP_USER");
        // Starts from the baseline with its literal password, so this file depends on the user
        // variable alone.
        const auto named = dir.write("named.yaml", replaced(std::string(SYSTEM_YAML), "username: alice",
                                                            "username: ${VXL_TEST_SHOP_USER}"));
        settings::set_env("VXL_TEST_SHOP_USER", "alice-from-env");
        EXPECT_EQ(load_system_config(named).accounts[0].second.username, "alice-from-env");
        // A role is a name, not a credential: it is never taken from the environment.
        const auto role_named = dir.write("role.yaml", replaced(std::string(SYSTEM_YAML), "role: 管理员",
                                                                 "role: ${VXL_TEST_SHOP_USER}"));
        EXPECT_EQ(load_system_config(role_named).accounts[0].second.role, "${VXL_TEST_SHOP_USER}");
        // The same file loaded a moment ago. It fails once the variable is gone, which shows that
        // the value is looked up at load time, and the message gives the account and field as a
        // dotted path.
        settings::unset_env("VXL_TEST_SHOP_USER");
        testing::expect_error<InvalidInput>(
            [&] { load_system_config(named); },
            named.string() + ": accounts.admin.username: environment variable VXL_TEST_SHOP_USER is not set");
    }
    settings::unset_env("VXL_TEST_SHOP_PASSWORD");
    testing::expect_error<InvalidInput>(
        [&] { load_system_config(path); },
        path.string() + ": accounts.admin.password: environment variable VXL_TEST_SHOP_PASSWORD is not set");
}

// Each row is a document that must be refused, with the message it must give. Where a document
// breaks two rules, the expected text fixes which check speaks first: without both login.url and a
// hint, the URL is reported.
TEST(LoadSystemConfig, EachRuleHasItsMessage) {
    struct Case {
        const char* name;
        std::string document;
        // What follows the file path in the message. The path differs with each temporary
        // directory, so it is put in front when the row runs.
        std::string suffix;
    };
    const std::string base(SYSTEM_YAML);
    const Case cases[] = {
        {"empty file", "", " 的 schema 必须是 pellory.system/v1"},
        {"list", "- a\n", " 必须是 YAML 对象"},
        {"text", "just text\n", " 必须是 YAML 对象"},
        {"other schema", replaced(base, "system/v1", "system/v2"), " 的 schema 必须是 pellory.system/v1"},
        {"name zero", replaced(base, "name: 商城后台", "name: 0"), " 缺少字段：name"},
        {"no base url", replaced(base, "baseUrl: https://shop.example.test//", "baseUrl: ''"), " 缺少字段：baseUrl"},
        {"ftp base url", replaced(base, "https://shop.example.test//", "ftp://shop"),
         " 的 baseUrl 不是有效的 HTTP(S) 地址"},
        {"no authority", replaced(base, "https://shop.example.test//", "https:///x"),
         " 的 baseUrl 不是有效的 HTTP(S) 地址"},
        {"no login", "schema: pellory.system/v1\nname: n\nbaseUrl: http://h\n", " 缺少 login.required"},
        {"login without required", replaced(base, "required: true", "needed: true"), " 缺少 login.required"},
        {"url before hint", replaced(replaced(base, "  url: https://shop.example.test/login/\n", ""), "successHint: 进入首页", "successHint: ''"),
         " 登录启用时必须提供有效的 login.url"},
        {"hint", replaced(base, "successHint: 进入首页", "successHint: ' '"), " 登录启用时必须提供 login.successHint"},
        {"accounts list", replaced(base, "accounts:\n", "accounts: [a]\nx:\n"), " 的 accounts 必须是对象"},
        {"upper-case id", replaced(base, "  admin:", "  ' Admin ':"), " 的账号标识必须使用小写字母、数字、_ 或 -：Admin"},
        {"account not a mapping", "schema: pellory.system/v1\nname: n\nbaseUrl: http://h\nlogin: {required: false}\n"
                                  "accounts: {admin: x}\n",
         " 的账号 admin 必须是对象"},
        {"password false", replaced(base, "password: 12345", "password: false"), " 缺少字段：password"},
        {"same id after trimming", replaced(base, "  buyer:", "  'admin ':"), " 的账号标识重复：'admin' 与 'admin '"},
        {"login without accounts", replaced(base, "accounts:\n", "accounts: {}\nunused:\n"),
         " 登录启用时至少需要一个 accounts 账号"},
        {"no default", replaced(base, "defaultAccount: admin", ""), " 登录启用时必须提供 defaultAccount"},
        {"unknown default", replaced(base, "defaultAccount: admin", "defaultAccount: root"),
         " 的 defaultAccount 不存在于 accounts：root"},
        {"unknown default with login off",
         "schema: pellory.system/v1\nname: n\nbaseUrl: http://h\nlogin: {required: false}\ndefaultAccount: x\n",
         " 的 defaultAccount 不存在于 accounts：x"},
        {"word in the name", replaced(base, "name: 商城后台", "name: Shop todo-list"), " 存在未解决占位内容：todo"},
        {"todo as the default id", replaced(replaced(base, "  buyer:", "  todo:"), "defaultAccount: admin", "defaultAccount: todo"),
         " 存在未解决占位内容：todo"},
        {"template in the hint", replaced(base, "successHint: 进入首页", "successHint: 'see {{home}}'"),
         " 存在未解决占位内容：{{home}}"},
        {"chinese marker in a role", replaced(base, "role: 买家", "role: 买家待确认"), " 存在未解决占位内容：待确认"},
        // Credentials are named by account and field, never shown.
        {"password placeholder", replaced(base, "password: 12345", "password: pre-CHANGE_ME-post"),
         " 存在未解决占位内容：accounts.buyer.password"},
        {"user name hint", replaced(base, "username: alice", "username: <your name>"),
         " 存在未解决占位内容：accounts.admin.username"},
        {"template across fields", replaced(replaced(base, "role: 管理员", "role: '{{a'"), "username: alice", "username: 'b}}'"),
         " 存在未解决占位内容：accounts.admin.username"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory for each row, so no file of an earlier row can influence the search.
        TempDir dir;
        const auto path = dir.write("system.yaml", c.document);
        testing::expect_error<InvalidInput>([&] { load_system_config(path); }, path.string() + c.suffix);
    }
}

// The requested file is webui_tests/system.yaml, while vexlo.yaml lies one folder higher, so the
// loader has to look above the folder of the path it was given. The steps share one directory and
// build on the files written before them; their order matters.
TEST(LoadSystemConfig, UnifiedProjectStandsInForAMissingFile) {
    TempDir dir;
    dir.write("vexlo.yaml", R"(schema: vexlorin.project/v1
name: 商城
targets: {web_base_url: "https://shop.example.test/"}
accounts:
  admin: {role: 管理员, username: CHANGE_ME, password: CHANGE_ME}
default_account: admin
ui:
  login: {required: true, url: "https://shop.example.test/login", successHint: 首页}
)");
    const auto missing = dir.path() / "webui_tests" / "system.yaml";
    std::filesystem::create_directories(missing.parent_path());
    // Username and password both hold CHANGE_ME, and the username is the one reported. The message
    // carries the path that was asked for, not that of vexlo.yaml.
    testing::expect_error<InvalidInput>([&] { load_system_config(missing); }, missing.string() + " 存在未解决占位内容：accounts.admin.username");
    // The local file gives only the credentials. The role expected below still comes from
    // vexlo.yaml, so accounts are merged field by field rather than replaced.
    dir.write("vexlo.local.yaml", "accounts: {admin: {username: alice, password: pw}}\n");
    const SystemConfig config = load_system_config(missing);
    // The config keeps the requested path even though no file exists there.
    EXPECT_EQ(config.path, missing);
    EXPECT_EQ(config.base_url, "https://shop.example.test");
    EXPECT_EQ(config.accounts.at(0).second, (SystemAccount{"admin", "管理员", "alice", "pw"}));
    // An account of vexlo.yaml without a role takes its key, as the API runtime reads it.
    dir.write("vexlo.local.yaml", "accounts: {admin: {username: alice, password: pw}, viewer: {username: v, password: w}}\n");
    EXPECT_EQ(load_system_config(missing).accounts.at(1).second, (SystemAccount{"viewer", "viewer", "v", "w"}));

    // A `${NAME}` that cannot be expanded names the file the account is written in.
    dir.write("vexlo.local.yaml", "accounts: {admin: {username: '${VX_UNSET_USER}', password: pw}}\n");
    // Caught by hand because the checks are about parts of the message: it must contain one file
    // name and must not contain the other.
    try {
        load_system_config(missing);
        ADD_FAILURE() << "an unset variable was accepted";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("vexlo"), std::string::npos) << e.what();
        EXPECT_EQ(std::string(e.what()).find("system.yaml"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("VX_UNSET_USER"), std::string::npos) << e.what();
    }

    // An existing file always wins; a vexlo.yaml that cannot be read says why instead of passing
    // for a missing configuration.
    dir.write("webui_tests/system.yaml", SYSTEM_YAML);
    // The name tells the sources apart: 商城后台 is in system.yaml, 商城 in vexlo.yaml.
    EXPECT_EQ(load_system_config(missing).name, "商城后台");
    // One text is broken YAML, the other is well formed but has an unknown schema version. Both
    // must surface as errors about vexlo.yaml.
    for (const std::string broken : {"name: [unclosed\n", "schema: vexlorin.project/v9\nname: x\n"}) {
        dir.write("vexlo.yaml", broken);
        try {
            // Asks for other.yaml because webui_tests/system.yaml now exists and would be used
            // instead of the broken project file.
            load_system_config(dir.path() / "other.yaml");
            ADD_FAILURE() << "a broken vexlo.yaml was accepted";
        } catch (const SystemConfigNotFound& e) {
            // Handlers are tried in order, so this one has to stand before the std::exception
            // handler, which would otherwise take the exception and test only its text.
            ADD_FAILURE() << "reported as missing: " << e.what();
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find("vexlo.yaml"), std::string::npos) << e.what();
        }
    }
    // vexlo.local.yaml is still in the directory, so this also shows that the local file alone
    // does not stand in for a configuration.
    std::filesystem::remove(dir.path() / "vexlo.yaml");
    testing::expect_error<SystemConfigNotFound>([&] { load_system_config(dir.path() / "other.yaml"); }, "找不到系统配置：" + (dir.path() / "other.yaml").string());
}

TEST(LoadSystemConfig, ADirectoryAtThePathIsAReadError) {
    TempDir dir;
    std::filesystem::create_directories(dir.path() / "system.yaml");
    // EXPECT_THROW looks at the type alone and would also accept a class derived from FileError;
    // the message is left open.
    EXPECT_THROW(load_system_config(dir.path() / "system.yaml"), FileError);
}

// A valid intent; cases replace parts of it.
constexpr std::string_view INTENT_MD = R"(---
schema: pellory.intent/v1
id: login_flow
title: 登录
systemRef: webui_tests/system.yaml
actors: [admin, " buyer ", ""]
sourceDocuments: [requirements/prd.md, requirements/prd.md]
---

Ignored lead text.
# Level one
## 测试目标
验证登录。
## 来源需求
- REQ-001: 用户可以登录
  - REQ-002 : 错误密码提示
- REQ-03: 两位数字不算
* REQ-004: 星号不算
- REQ-005：全角冒号不算
## 前置条件
已注册。
## 测试数据
账号 admin。
## 测试场景
lead line dropped
### SCN-001 正常登录
- actor: admin
- covers: [REQ-001, REQ-002]
- Assertions: AST-001, AST-001
- source: source
#### Given
打开登录页
#### when
输入账号
- derivedReason: 也在步骤里
#### Then:
仍是 when 的一行
#### THEN
进入首页
### SCN-002
不是标题
###SCN-003 也不是
### SCN-004 派生
- actor: buyer
- actor: admin
- covers: [REQ-001, REQ-002
- source: derived
## 断言要求
- AST-001: 看到首页
- REQ-009: ignored here
## 数据清理
无。
## 假设
无。
## 不在范围
- REQ-002: 暂不测
## 测试目标
第二段。
## 附录
其他。
)";

// INTENT_MD mixes valid lines with near misses, and the expectations show which are taken as
// structure and which remain text. Text before the first level-two heading, and before the first
// scenario in its section, appears in no scenario.
TEST(ParseTestIntent, ReadsFrontMatterSectionsAndScenarios) {
    TempDir dir;
    const auto path = dir.write("test.intent.md", INTENT_MD);
    const TestIntent intent = parse_test_intent(path);
    EXPECT_EQ(intent.path, path);
    EXPECT_EQ(intent.feature_id, "login_flow");
    EXPECT_EQ(intent.title, "登录");
    EXPECT_EQ(intent.system_ref, "webui_tests/system.yaml");
    // Actors are trimmed and the blank entry is dropped.
    EXPECT_EQ(intent.actors, (std::vector<std::string>{"admin", "buyer"}));
    // Repeated documents are kept, whereas a repeated actor is an error in the violation table
    // below.
    EXPECT_EQ(intent.source_documents, (std::vector<std::string>{"requirements/prd.md", "requirements/prd.md"}));
    std::vector<std::string> titles;
    for (const auto& [title, text] : intent.sections) titles.push_back(title);
    // 测试目标 occurs twice in the file but is listed once, at its first position, and the two bodies
    // are joined with a line break. 附录 is not a required section and is kept all the same.
    EXPECT_EQ(titles, (std::vector<std::string>{"测试目标", "来源需求", "前置条件", "测试数据", "测试场景", "断言要求",
                                                "数据清理", "假设", "不在范围", "附录"}));
    EXPECT_EQ(*find_item(intent.sections, "测试目标"), "验证登录。\n第二段。");
    // An item needs a dash, at least three digits and an ASCII colon. Indentation and a space
    // before the colon are allowed, so REQ-002 counts, while REQ-03, the starred REQ-004 and
    // REQ-005 with its full-width colon do not.
    EXPECT_EQ(intent.requirements, (TextItems{{"REQ-001", "用户可以登录"}, {"REQ-002", "错误密码提示"}}));
    // REQ-009 stands in this section too, but only AST numbers are collected from it.
    EXPECT_EQ(intent.assertions, (TextItems{{"AST-001", "看到首页"}}));
    EXPECT_EQ(intent.out_of_scope, (TextItems{{"REQ-002", "暂不测"}}));
    // SCN-002 has no title on its line and SCN-003 no space after the hashes, so neither opens a
    // scenario.
    ASSERT_EQ(intent.scenarios.size(), 2u);
    const IntentScenario& first = intent.scenarios[0];
    EXPECT_EQ(first.key, "SCN-001");
    EXPECT_EQ(first.title, "正常登录");
    EXPECT_EQ(first.actor, "admin");
    EXPECT_EQ(first.covers, (std::vector<std::string>{"REQ-001", "REQ-002"}));
    EXPECT_EQ(first.assertions, (std::vector<std::string>{"AST-001", "AST-001"}));
    EXPECT_EQ(first.source, "source");
    // The line is read as a field although it stands inside a step, and it also stays in the text
    // of that step, as the next expectations show.
    EXPECT_EQ(first.derived_reason, "也在步骤里");
    EXPECT_EQ(first.given, "打开登录页");
    // Step headings match in any of the cases written here, when as well as THEN, but "Then:" with
    // a colon is ordinary text and does not end the step.
    EXPECT_EQ(first.when, "输入账号\n- derivedReason: 也在步骤里\n#### Then:\n仍是 when 的一行");
    // The two rejected scenario headings end up here, because the step runs on until SCN-004.
    EXPECT_EQ(first.then, "进入首页\n### SCN-002\n不是标题\n###SCN-003 也不是");
    const IntentScenario& second = intent.scenarios[1];
    // The scenario has two actor lines, buyer and then admin; the last one wins.
    EXPECT_EQ(second.actor, "admin");
    // The closing bracket is missing in the source, and the list is still split at its comma.
    EXPECT_EQ(second.covers, (std::vector<std::string>{"REQ-001", "REQ-002"}));
    EXPECT_TRUE(second.assertions.empty());
    EXPECT_EQ(second.given, "");
}

TEST(ParseTestIntent, ByteOrderMarksAndLineEndsDoNotMatter) {
    TempDir dir;
    const TestIntent plain = parse_test_intent(dir.write("plain.md", INTENT_MD));
    std::string crlf;
    for (char c : INTENT_MD) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    std::string cr;
    // A lone carriage return has to count as a line end as well.
    for (char c : INTENT_MD) cr += c == '\n' ? '\r' : c;
    const std::string variants[] = {"\xEF\xBB\xBF" + std::string(INTENT_MD),
                                    "\xEF\xBB\xBF\xEF\xBB\xBF\xEF\xBB\xBF" + std::string(INTENT_MD), crlf, cr};
    for (const auto& text : variants) {
        // Each variant overwrites plain.md, so the path is the same in both results and cannot
        // make them differ.
        TestIntent other = parse_test_intent(dir.write("plain.md", text));
        EXPECT_EQ(other, plain);
    }
}

// Checks how the text after "covers:" becomes a list. Brackets are optional, even unbalanced,
// repeats stay, and a full-width comma does not separate. Inside brackets, true and null come out
// as "True" and "None", and an empty value gives an empty list.
TEST(ParseTestIntent, ListValuesSplitLikeWritten) {
    struct Case {
        const char* covers;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"[REQ-001, REQ-002]", {"REQ-001", "REQ-002"}},
        {"REQ-001, REQ-002", {"REQ-001", "REQ-002"}},
        {"[REQ-001, REQ-002", {"REQ-001", "REQ-002"}},
        {"REQ-001，REQ-002", {"REQ-001，REQ-002"}},
        {"REQ-001, REQ-001", {"REQ-001", "REQ-001"}},
        {"[7, true, null]", {"7", "True", "None"}},
        {"", {}},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.covers);
        // The line break in the fragment completes the match on the covers line of SCN-001; the
        // one in SCN-004 lacks the bracket and stays as it is.
        const auto path = dir.write("test.intent.md", replaced(std::string(INTENT_MD), "- covers: [REQ-001, REQ-002]\n",
                                                                std::string("- covers: ") + c.covers + "\n"));
        EXPECT_EQ(parse_test_intent(path).scenarios.at(0).covers, c.expected);
    }
}

// Each row has one expected message, which also fixes the order of the checks: a missing section
// is reported before an empty one, and several of a kind are listed together in one message.
TEST(ParseTestIntent, EachViolationHasItsMessage) {
    struct Case {
        const char* name;
        std::string text;
        std::string message;  // "P" stands for the path
    };
    const std::string base(INTENT_MD);
    // The front matter is complete, so the check gets as far as the sections. A level-one heading
    // does not count as one, so all nine required titles are listed.
    const std::string all_missing = "---\nschema: pellory.intent/v1\nid: a\ntitle: t\nsystemRef: s\nactors: [a]\n"
                                    "sourceDocuments: [d]\n---\n# only a title\n";
    // An empty list as front matter is treated like an empty header and fails on the schema, while
    // a list with an entry fails for not being an object. Section titles must match exactly: "8.
    // 假设" leaves 假设 missing. A body of spaces counts as empty.
    const Case cases[] = {
        {"no front matter", "\n" + base, "P 缺少 YAML 头"},
        {"never closed", "---\nschema: x\n", "P 缺少 YAML 头"},
        {"empty front matter", "---\n\n---\nbody\n", "P 的 schema 必须是 pellory.intent/v1"},
        {"front matter list", "---\n- a\n---\n", "P 的 YAML 头必须是对象"},
        {"front matter text", "---\nhello\n---\n", "P 的 YAML 头必须是对象"},
        {"front matter null list", "---\n[]\n---\n", "P 的 schema 必须是 pellory.intent/v1"},
        {"other schema", replaced(base, "intent/v1", "intent/v2"), "P 的 schema 必须是 pellory.intent/v1"},
        {"id zero", replaced(base, "id: login_flow", "id: 0"), "P 缺少字段：id"},
        {"id with hyphen", replaced(base, "id: login_flow", "id: login-flow"), "P 的 id 必须使用 snake_case"},
        {"id upper case", replaced(base, "id: login_flow", "id: Login"), "P 的 id 必须使用 snake_case"},
        {"no title", replaced(base, "title: 登录\n", ""), "P 缺少字段：title"},
        {"no system", replaced(base, "systemRef: webui_tests/system.yaml", "systemRef: ' '"), "P 缺少字段：systemRef"},
        {"actors text", replaced(base, "actors: [admin, \" buyer \", \"\"]", "actors: admin"), "P 的 actors 必须是非空列表"},
        {"actors empty", replaced(base, "actors: [admin, \" buyer \", \"\"]", "actors: []"), "P 的 actors 必须是非空列表"},
        {"actors repeated", replaced(base, "actors: [admin, \" buyer \", \"\"]", "actors: [admin, ' admin']"),
         "P 的 actors 存在重复值"},
        {"documents missing", replaced(base, "sourceDocuments: [requirements/prd.md, requirements/prd.md]\n", ""),
         "P 的 sourceDocuments 必须是非空列表"},
        {"all sections missing", all_missing,
         "P 缺少章节：测试目标, 来源需求, 前置条件, 测试数据, 测试场景, 断言要求, 数据清理, 假设, 不在范围"},
        {"numbered title", replaced(base, "## 假设", "## 8. 假设"), "P 缺少章节：假设"},
        {"missing wins over empty", replaced(replaced(base, "## 假设\n无。", "## 假设"), "## 数据清理", "### 数据清理"),
         "P 缺少章节：数据清理"},
        {"empty sections", replaced(replaced(base, "## 假设\n无。", "## 假设\n   \n"), "已注册。", ""),
         "P 章节不能为空：前置条件, 假设"},
        {"repeated requirement", replaced(base, "- REQ-002 : 错误密码提示", "- REQ-001: again"), "存在重复编号：REQ-001"},
        {"repeated assertion", replaced(base, "- REQ-009: ignored here", "- AST-001: again"), "存在重复编号：AST-001"},
        {"repeated scenario", replaced(base, "### SCN-004 派生", "### SCN-001 again"), "存在重复场景编号：SCN-001"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto path = dir.write("test.intent.md", c.text);
        std::string expected = c.message;
        // Only the letter is cut, so "P 缺少字段：id" becomes the path followed by " 缺少字段：id". The
        // messages about repeated numbers have no such prefix and are compared as they stand.
        if (expected.starts_with("P ")) expected = path.string() + expected.substr(1);
        testing::expect_error<InvalidInput>([&] { parse_test_intent(path); }, expected);
    }
}

TEST(ParseTestIntent, FrontMatterThatIsNotYamlGivesTheReaderError) {
    TempDir dir;
    const auto path = dir.write("test.intent.md", "---\nid: [unclosed\n---\n");
    try {
        parse_test_intent(path);
        ADD_FAILURE() << "no error";
    } catch (const InvalidInput& error) {
        // Only the start is checked, since the rest is the YAML reader's own wording.
        EXPECT_TRUE(std::string(error.what()).starts_with(path.string() + ":")) << error.what();
    }
    // Lines are counted in the file, the opening "---" (and a byte-order mark) included.
    const auto later = dir.write("later.md", "\xEF\xBB\xBF---\n\nschema: pellory.intent/v1\nactors: [admin\nid: a\n---\n");
    testing::expect_error<InvalidInput>(
        [&] { parse_test_intent(later); },
        later.string() + ":5:3: did not find expected ',' or ']' (while parsing a flow sequence at line 4, column 9)");
    EXPECT_THROW(parse_test_intent(dir.path() / "missing.md"), FileError);
    // The byte 0xff can never occur in UTF-8, so this is bad input rather than a failed read.
    EXPECT_THROW(parse_test_intent(dir.write("bad.md", "---\nid: \xff\n---\n")), InvalidInput);
}

}  // namespace
}  // namespace vexlorin::intents
