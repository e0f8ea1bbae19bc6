#include "api/common/project_config.hpp"

#include "core/errors.hpp"
#include "support/expect_error.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace vexlorin::project_config {
namespace {

using testing::TempDir;

constexpr std::string_view VEXLO_YAML = R"(schema: vexlorin.project/v1
name: 商城
targets:
  web_base_url: "https://shop.example.test"
  api_base_url: "http://127.0.0.1:8080"
accounts:
  admin:
    role: 管理员
    username: CHANGE_ME
    password: CHANGE_ME
default_account: admin
api:
  auth:
    type: multi_step
ui:
  login:
    required: true
    url: "https://shop.example.test/login"
    successHint: "登录后进入首页"
)";

TEST(FindConfig, NearestAncestorHoldingTheFileAbsolute) {
    TempDir dir;
    dir.write("proj/vexlo.yaml", VEXLO_YAML);
    dir.write("proj/webui_tests/specs/a/test.intent.md", "x");
    // A directory named vexlo.yaml is not the file.
    std::filesystem::create_directories(dir.path() / "proj/webui_tests/vexlo.yaml");
    EXPECT_EQ(find_config(dir.path() / "proj/webui_tests/specs/a"), dir.path() / "proj/vexlo.yaml");
    EXPECT_EQ(find_config(dir.path() / "proj"), dir.path() / "proj/vexlo.yaml");
    EXPECT_EQ(find_config(dir.path()), std::nullopt);
    // A start that does not exist is searched from where it would lie.
    EXPECT_EQ(find_config(dir.path() / "proj/not/yet"), dir.path() / "proj/vexlo.yaml");
}

TEST(LoadProjectConfig, LocalFileMergedOverBaseMappingByMapping) {
    TempDir dir;
    const auto path = dir.write("vexlo.yaml", VEXLO_YAML);
    dir.write("vexlo.local.yaml", "accounts:\n  admin:\n    username: alice\n    password: s3cret\n"
                                  "targets:\n  web_base_url: https://staging.example.test\n");
    const ProjectConfig config = load_project_config(path);
    EXPECT_EQ(config.name, "商城");
    EXPECT_EQ(config.root, dir.path());
    EXPECT_EQ(config.data["accounts"]["admin"]["role"], "管理员");
    EXPECT_EQ(config.data["accounts"]["admin"]["username"], "alice");
    EXPECT_EQ(config.data["targets"]["api_base_url"], "http://127.0.0.1:8080");
    const Json system = as_system_dict(config);
    EXPECT_EQ(system, Json::parse(R"({"schema": "pellory.system/v1", "name": "商城",
        "baseUrl": "https://staging.example.test",
        "login": {"required": true, "url": "https://shop.example.test/login", "successHint": "登录后进入首页"},
        "accounts": {"admin": {"role": "管理员", "username": "alice", "password": "s3cret"}},
        "defaultAccount": "admin"})"));
}

TEST(LoadProjectConfig, AbsentValuesStayAbsentInTheSystemShape) {
    TempDir dir;
    const auto path = dir.write("vexlo.yaml", "name: 7\n");
    const ProjectConfig config = load_project_config(path);
    EXPECT_EQ(config.name, "7");
    EXPECT_EQ(as_system_dict(config), Json::parse(R"({"schema": "pellory.system/v1", "name": 7})"));
}

TEST(ReadApiSettings, TheDocumentOrWhyItCannotBeRead) {
    TempDir dir;
    const auto good = read_api_settings(dir.write("env.yaml", "base_url: http://x\n"));
    EXPECT_EQ(good.document, Json({{"base_url", "http://x"}}));
    EXPECT_EQ(good.problem, "");
    const auto absent = read_api_settings(dir.path() / "none.yaml");
    EXPECT_EQ(absent.document, std::nullopt);
    EXPECT_EQ(absent.problem, "");
    const std::filesystem::path broken = dir.write("broken.yaml", "a: [1\n");
    const auto bad = read_api_settings(broken);
    EXPECT_EQ(bad.document, std::nullopt);
    EXPECT_TRUE(bad.problem.starts_with(broken.string() + ":2:1: ")) << bad.problem;
}

TEST(LoadProjectConfig, RejectsWhatIsNoProjectConfiguration) {
    struct Case {
        const char* name;
        const char* base;
        const char* local;  // nullptr: no local file
        const char* message;
    };
    const Case cases[] = {
        {"list document", "- a\n", nullptr, "vexlo.yaml: the project configuration must be a mapping"},
        {"other schema", "schema: vexlorin.project/v2\n", nullptr, "vexlo.yaml: schema must be vexlorin.project/v1"},
        {"local not a mapping", "name: x\n", "just text\n",
         "vexlo.local.yaml: the project configuration must be a mapping"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto path = dir.write("vexlo.yaml", c.base);
        if (c.local != nullptr) dir.write("vexlo.local.yaml", c.local);
        testing::expect_error<InvalidInput>([&] { load_project_config(path); }, (dir.path() / c.message).string());
    }
}

TEST(LoadLocalApiSettings, EnvLocalYamlMergedOverEnvYamlWithItsLayers) {
    TempDir dir;
    const auto env_yaml = dir.write("api_tests/env.yaml",
                                    "base_url: http://base.example\nauth:\n  type: multi_step\n"
                                    "  accounts:\n    - {role: admin, username: CHANGE_ME}\n");
    // Neither file: nothing in force.
    const LocalApiSettings none = load_local_api_settings(dir.path() / "none" / "env.yaml");
    EXPECT_EQ(none.settings, Json::object());
    EXPECT_TRUE(none.layers.empty());
    const LocalApiSettings alone = load_local_api_settings(env_yaml);
    ASSERT_EQ(alone.layers.size(), 1U);
    EXPECT_EQ(alone.layers[0].first, "env.yaml");
    EXPECT_EQ(alone.settings, alone.layers[0].second);
    const auto local = "base_url: http://local.example\nauth:\n  accounts:\n    - {role: viewer, username: vic}\n";
    dir.write("api_tests/env.local.yaml", local);
    const LocalApiSettings merged = load_local_api_settings(env_yaml);
    ASSERT_EQ(merged.layers.size(), 2U);
    EXPECT_EQ(merged.layers[1].first, "env.local.yaml");
    EXPECT_EQ(merged.layers[1].second["auth"]["accounts"][0]["username"], "vic");
    // Mappings merge key by key; a list is replaced whole, as the runtime has always read it.
    EXPECT_EQ(merged.settings.dump(), R"({"base_url":"http://local.example","auth":{"type":"multi_step",)"
                                      R"("accounts":[{"role":"viewer","username":"vic"}]}})");
    // The committed file is still read alone where committed files are generated or checked.
    EXPECT_EQ(read_api_settings(env_yaml).document, alone.settings);
    // Only the overlay: its document is the settings.
    std::filesystem::remove(env_yaml);
    const LocalApiSettings overlay_only = load_local_api_settings(env_yaml);
    ASSERT_EQ(overlay_only.layers.size(), 1U);
    EXPECT_EQ(overlay_only.layers[0].first, "env.local.yaml");
}

TEST(LoadLocalApiSettings, RefusesWhatIsNoSettingsMapping) {
    struct Case {
        const char* name;
        const char* env;    // nullptr: no env.yaml
        const char* local;  // nullptr: no env.local.yaml
        const char* message;  // after the directory
    };
    const Case cases[] = {
        {"env.yaml a list", "- a\n", nullptr, "env.yaml: the document must be a mapping"},
        {"env.yaml broken", "auth: [unclosed\n", "base_url: x\n", "env.yaml: not valid YAML: line 2, column 1: "},
        {"overlay a text", "base_url: x\n", "just text\n", "env.local.yaml: the document must be a mapping"},
        {"overlay broken, no env.yaml", nullptr, "a: {b\n", "env.local.yaml: not valid YAML: line 2, column 1: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (c.env != nullptr) dir.write("env.yaml", c.env);
        if (c.local != nullptr) dir.write("env.local.yaml", c.local);
        try {
            load_local_api_settings(dir.path() / "env.yaml");
            ADD_FAILURE() << "no error";
        } catch (const InvalidInput& error) {
            const std::string message = error.what();
            EXPECT_TRUE(message.starts_with((dir.path() / c.message).string())) << message;
            EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        }
    }
}

TEST(RuntimeAccounts, MergedByRoleWithTheFileAndKeyOfEachField) {
    const std::vector<std::pair<std::string, Json>> files = {
        {"env.yaml", Json::parse(R"({"auth": {"default_role": "viewer", "accounts": [
            {"role": "admin", "username": "CHANGE_ME", "password": "CHANGE_ME"},
            {"role": "viewer", "username": "", "password": ""}]}})")},
        // The recorded pair goes to the default account; the same file's accounts win over it.
        {"env.local.yaml", Json::parse(R"({"credentials": {"username": "rec", "password": ""},
            "auth": {"accounts": [{"role": "admin", "username": "ann"}, {"username": "no-role"}]}})")},
    };
    const RuntimeAccounts read = runtime_accounts(files);
    EXPECT_EQ(read.default_role, "viewer");
    ASSERT_EQ(read.accounts.size(), 3U);
    EXPECT_EQ(read.accounts[0].fields, Json::parse(R"({"role": "admin", "username": "ann", "password": "CHANGE_ME"})"));
    EXPECT_EQ(read.accounts[0].origins["username"], Json::array({"env.local.yaml", "auth.accounts[0].username"}));
    EXPECT_EQ(read.accounts[0].origins["password"], Json::array({"env.yaml", "auth.accounts[0].password"}));
    EXPECT_EQ(read.accounts[1].fields["username"], "rec");
    EXPECT_EQ(read.accounts[1].origins["username"], Json::array({"env.local.yaml", "credentials.username"}));
    EXPECT_EQ(read.accounts[1].origins["password"], Json::array({"env.yaml", "auth.accounts[1].password"}));
    EXPECT_EQ(read.accounts[2].role, "");
    // No accounts and no default role: the recorded pair makes an account without a role.
    const RuntimeAccounts bare = runtime_accounts({{"env.local.yaml", Json::parse(R"({"credentials": {"username": "u"}})")}});
    ASSERT_EQ(bare.accounts.size(), 1U);
    EXPECT_EQ(bare.accounts[0].fields, Json::parse(R"({"role": "", "username": "u"})"));
    EXPECT_EQ(bare.default_role, std::nullopt);
}

TEST(RuntimeAccounts, UnifiedAccountsAreKnownByKeyWithTheMergedRole) {
    TempDir dir;
    const auto path = dir.write("vexlo.yaml", VEXLO_YAML);
    dir.write("vexlo.local.yaml", "accounts:\n  admin:\n    username: alice\n  guest: {}\n");
    const ProjectConfig config = load_project_config(path);
    const RuntimeAccounts read = runtime_accounts({{"vexlo.yaml", config.data["api"]}}, &config);
    EXPECT_EQ(read.default_role, "管理员");  // default_account names the key
    ASSERT_EQ(read.accounts.size(), 2U);
    EXPECT_EQ(read.accounts[0].role, "管理员");
    EXPECT_EQ(read.accounts[0].fields["username"], "alice");
    EXPECT_EQ(read.accounts[0].origins["username"], Json::array({"vexlo.local.yaml", "accounts.admin.username"}));
    EXPECT_EQ(read.accounts[0].origins["password"], Json::array({"vexlo.yaml", "accounts.admin.password"}));
    EXPECT_EQ(read.accounts[1].fields, Json::parse(R"({"role": "guest", "_key": "guest"})"));
}

TEST(DeepMerge, MappingsMergeOtherValuesReplace) {
    const Json base = Json::parse(R"({"a": {"b": 1, "c": [1, 2]}, "d": "x"})");
    const Json overlay = Json::parse(R"({"a": {"c": [3], "e": null}, "d": {"f": 1}})");
    EXPECT_EQ(deep_merge(base, overlay).dump(), R"({"a":{"b":1,"c":[3],"e":null},"d":{"f":1}})");
}

TEST(ApiSettingsFor, AnAbsentEnvYamlGivesWayToTheUnifiedFile) {
    TempDir dir;
    const std::filesystem::path env_yaml = dir.path() / "api_tests" / "env.yaml";
    const std::filesystem::path unified = dir.path() / "vexlo.yaml";
    // Neither file: the path as given.
    EXPECT_EQ(api_settings_for(env_yaml).path, env_yaml);
    dir.write("vexlo.yaml", "schema: vexlorin.project/v1\nname: shop\n"
                            "api: {test_strategy: {negative: {missing_required: false}}}\n");
    dir.write("vexlo.local.yaml", "api: {response_contract: {success: {type: business_code}}}\n");
    const ApiSettings unified_only = api_settings_for(env_yaml);
    EXPECT_EQ(unified_only.path, unified);
    EXPECT_EQ(unified_only.notice, "");
    EXPECT_EQ(load_api_settings(unified_only.path),
              Json::parse(R"({"test_strategy": {"negative": {"missing_required": false}},
                              "response_contract": {"success": {"type": "business_code"}}})"));
    // Both files: env.yaml is read, and the notice says so.
    dir.write("api_tests/env.yaml", "base_url: http://x\n");
    const ApiSettings both = api_settings_for(env_yaml);
    EXPECT_EQ(both.path, env_yaml);
    EXPECT_NE(both.notice.find("the API settings are read from " + env_yaml.string()), std::string::npos);
    EXPECT_EQ(load_api_settings(both.path), Json::parse(R"({"base_url": "http://x"})"));
    // A file of another name is taken as given.
    EXPECT_EQ(api_settings_for(dir.path() / "api_tests" / "other.yaml").path, dir.path() / "api_tests" / "other.yaml");
    // A unified project without an api: block has no settings.
    dir.write("vexlo.yaml", "schema: vexlorin.project/v1\nname: shop\n");
    std::filesystem::remove(dir.path() / "vexlo.local.yaml");
    EXPECT_EQ(load_api_settings(unified), Json::object());
}

}  // namespace
}  // namespace vexlorin::project_config
