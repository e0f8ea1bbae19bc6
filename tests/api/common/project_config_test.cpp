/*
 * Checks how a project's settings are found, read and merged from YAML files that the tests write
 * into temporary directories. API settings come either from the api: block of vexlo.yaml or from
 * api_tests/env.yaml, and machine-local files can be laid over both. resolve_api_settings picks
 * the source, merges the layers and reports where values came from, while accounts are merged on
 * their own, by role instead of list position. A failed read of API settings comes back as a
 * problem text, whereas load_project_config throws.
 */
#include "api/common/project_config.hpp"

#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/settings.hpp"
#include "support/expect_error.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <map>

namespace vexlorin::project_config {
namespace {

using testing::TempDir;

// Shared by the tests that need a whole project. The account key admin and its role differ, so a
// mix-up of the two shows. The api: block has no base_url, so the one under targets has to fill
// in. One test inserts lines in front of ui:, so that key has to stay directly after the api:
// block.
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
    // The climb from specs/a passes webui_tests, where the name belongs to a directory, and goes
    // on to proj.
    EXPECT_EQ(find_config(dir.path() / "proj/webui_tests/specs/a"), dir.path() / "proj/vexlo.yaml");
    EXPECT_EQ(find_config(dir.path() / "proj"), dir.path() / "proj/vexlo.yaml");
    // The start directory has no such file itself. The answer also relies on none lying above the
    // temporary directory where the search would reach it.
    EXPECT_EQ(find_config(dir.path()), std::nullopt);
    // A start that does not exist is searched from where it would lie.
    EXPECT_EQ(find_config(dir.path() / "proj/not/yet"), dir.path() / "proj/vexlo.yaml");
}

// The loader is given vexlo.yaml and picks up vexlo.local.yaml beside it. The overlay names
// username and password, so the role stays from the base; web_base_url is replaced while its
// neighbour api_base_url is kept.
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
    // The system shape has a schema name of its own, takes baseUrl from targets.web_base_url, here
    // the overlaid one, and login from ui.login. The login URL keeps the shop host because it is a
    // separate value and is not derived from baseUrl.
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
    // The struct field holds the name as text, while the system shape keeps the number 7. The file
    // has no schema key, which is accepted; a different schema is refused.
    EXPECT_EQ(config.name, "7");
    EXPECT_EQ(as_system_dict(config), Json::parse(R"({"schema": "pellory.system/v1", "name": 7})"));
}

// Two fields tell three outcomes apart: a document with an empty problem, neither of them for an
// absent file, and a problem alone for a file that does not parse.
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
        // For nullptr nothing is written; an empty string would create an empty file, which is
        // another case.
        if (c.local != nullptr) dir.write("vexlo.local.yaml", c.local);
        // The message begins with the full path of the file at fault, so the expected text is
        // joined to the directory as if it were a path. With a bad overlay that file is
        // vexlo.local.yaml, not the base.
        testing::expect_error<InvalidInput>([&] { load_project_config(path); }, (dir.path() / c.message).string());
    }
}

// Goes through neither file, env.yaml alone, both, and the overlay alone. The steps share one
// directory and each builds on the files left by the one before, so their order matters.
TEST(ResolveApiSettings, EnvLocalYamlMergedOverEnvYamlWithItsLayers) {
    TempDir dir;
    const auto env_yaml = dir.write("api_tests/env.yaml",
                                    "base_url: http://base.example\nauth:\n  type: multi_step\n"
                                    "  accounts:\n    - {role: admin, username: CHANGE_ME}\n");
    const auto merged_read = [](const std::filesystem::path& path) {
        return resolve_api_settings(path, LocalOverlay::merged);
    };
    // Neither file: nothing in force.
    const ApiSettingsRead none = merged_read(dir.path() / "none" / "env.yaml");
    EXPECT_EQ(none.document, Json::object());
    EXPECT_TRUE(none.layers.empty());
    const ApiSettingsRead alone = merged_read(env_yaml);
    ASSERT_EQ(alone.layers.size(), 1U);
    EXPECT_EQ(alone.layers[0].first, "env.yaml");
    EXPECT_EQ(alone.document, alone.layers[0].second);
    const auto local = "base_url: http://local.example\nauth:\n  accounts:\n    - {role: viewer, username: vic}\n";
    dir.write("api_tests/env.local.yaml", local);
    const ApiSettingsRead merged = merged_read(env_yaml);
    ASSERT_EQ(merged.layers.size(), 2U);
    EXPECT_EQ(merged.layers[1].first, "env.local.yaml");
    // A layer keeps its file's document as it was before merging, so the overlay's own values can
    // still be looked up.
    EXPECT_EQ(merged.layers[1].second["auth"]["accounts"][0]["username"], "vic");
    // Mappings merge key by key; a list is replaced whole, as the runtime has always read it.
    ASSERT_TRUE(merged.document);
    // Comparing the dump pins the key order as well: base_url stays first, where env.yaml has it,
    // although its value comes from the overlay.
    EXPECT_EQ(merged.document->dump(), R"({"base_url":"http://local.example","auth":{"type":"multi_step",)"
                                       R"("accounts":[{"role":"viewer","username":"vic"}]}})");
    // The committed file is still read alone where committed files are generated or checked.
    EXPECT_EQ(read_api_settings(env_yaml).document, alone.document);
    EXPECT_EQ(resolve_api_settings(env_yaml, LocalOverlay::committed_only).document, alone.document);
    // Only the overlay: its document is the settings.
    std::filesystem::remove(env_yaml);
    // The overlay is looked for beside the given path even when env.yaml itself is gone.
    const ApiSettingsRead overlay_only = merged_read(env_yaml);
    ASSERT_EQ(overlay_only.layers.size(), 1U);
    EXPECT_EQ(overlay_only.layers[0].first, "env.local.yaml");
    EXPECT_EQ(overlay_only.document, overlay_only.layers[0].second);
}

TEST(ResolveApiSettings, RefusesWhatIsNoSettingsMapping) {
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
        const ApiSettingsRead read = resolve_api_settings(dir.path() / "env.yaml", LocalOverlay::merged);
        EXPECT_FALSE(read.document);
        // One bad file spoils the whole read: in the third row env.yaml is a proper mapping, yet
        // neither it nor a partial document is handed back, so a caller cannot go on with half the
        // settings.
        EXPECT_TRUE(read.layers.empty());
        // A prefix check, because the parser's own words follow the position in the YAML errors.
        EXPECT_TRUE(read.problem.starts_with((dir.path() / c.message).string())) << read.problem;
        // The parser's text becomes part of the message and must not bring line breaks into it.
        EXPECT_EQ(read.problem.find('\n'), std::string::npos) << read.problem;
        // failure keeps the exception itself, so it can be thrown later with its type and text
        // intact. rethrow_exception must not be given a null pointer, so this works only after a
        // failed read.
        testing::expect_error<InvalidInput>([&] { std::rethrow_exception(read.failure); }, read.problem);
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
    // Later files win over earlier ones. Both name admin, so its username becomes ann while its
    // password stays from env.yaml. The recorded pair goes to viewer, the default role set in
    // env.yaml: rec is taken, but the empty password is passed over, which is why that origin
    // still names env.yaml. The entry without a role matches neither and becomes a third account.
    const RuntimeAccounts read = runtime_accounts(files);
    EXPECT_EQ(read.default_role, "viewer");
    ASSERT_EQ(read.accounts.size(), 3U);
    EXPECT_EQ(read.accounts[0].fields, Json::parse(R"({"role": "admin", "username": "ann", "password": "CHANGE_ME"})"));
    // An origin is a file and the key path inside it, kept per field, so one account can draw on
    // two files.
    EXPECT_EQ(read.accounts[0].origins["username"], Json::array({"env.local.yaml", "auth.accounts[0].username"}));
    EXPECT_EQ(read.accounts[0].origins["password"], Json::array({"env.yaml", "auth.accounts[0].password"}));
    EXPECT_EQ(read.accounts[1].fields["username"], "rec");
    EXPECT_EQ(read.accounts[1].origins["username"], Json::array({"env.local.yaml", "credentials.username"}));
    EXPECT_EQ(read.accounts[1].origins["password"], Json::array({"env.yaml", "auth.accounts[1].password"}));
    EXPECT_EQ(read.accounts[2].role, "");
    // No accounts and no default role: the recorded pair makes an account without a role.
    const RuntimeAccounts bare = runtime_accounts({{"env.local.yaml", Json::parse(R"({"credentials": {"username": "u"}})")}});
    ASSERT_EQ(bare.accounts.size(), 1U);
    // The role is filled in as empty text, but no password key is added for the half of the pair
    // that was not recorded.
    EXPECT_EQ(bare.accounts[0].fields, Json::parse(R"({"role": "", "username": "u"})"));
    EXPECT_EQ(bare.default_role, std::nullopt);
}

TEST(RuntimeAccounts, UnifiedAccountsAreKnownByKeyWithTheMergedRole) {
    TempDir dir;
    const auto path = dir.write("vexlo.yaml", VEXLO_YAML);
    dir.write("vexlo.local.yaml", "accounts:\n  admin:\n    username: alice\n  guest: {}\n");
    const ProjectConfig config = load_project_config(path);
    // The accounts of a unified project stand at the top level of vexlo.yaml, outside the api:
    // block given as the layer, so the loaded configuration is passed along as well.
    const RuntimeAccounts read = runtime_accounts({{"vexlo.yaml", config.data["api"]}}, &config);
    EXPECT_EQ(read.default_role, "管理员");  // default_account names the key
    ASSERT_EQ(read.accounts.size(), 2U);
    EXPECT_EQ(read.accounts[0].role, "管理员");
    EXPECT_EQ(read.accounts[0].fields["username"], "alice");
    // The two files were already merged by load_project_config, yet the origin still tells them
    // apart: the username is traced to the local file and the password to the base.
    EXPECT_EQ(read.accounts[0].origins["username"], Json::array({"vexlo.local.yaml", "accounts.admin.username"}));
    EXPECT_EQ(read.accounts[0].origins["password"], Json::array({"vexlo.yaml", "accounts.admin.password"}));
    // Without a role the account takes its key as the role, and _key carries the key itself. Since
    // neither file gives a username or password, those fields are absent and not empty.
    EXPECT_EQ(read.accounts[1].fields, Json::parse(R"({"role": "guest", "_key": "guest"})"));
}

TEST(DeepMerge, MappingsMergeOtherValuesReplace) {
    const Json base = Json::parse(R"({"a": {"b": 1, "c": [1, 2]}, "d": "x"})");
    const Json overlay = Json::parse(R"({"a": {"c": [3], "e": null}, "d": {"f": 1}})");
    // A null in the overlay is stored as a value and does not remove the key. The text x gives way
    // to a mapping, as the two cannot be merged. The dump also pins the order, with e added after
    // the keys of the base.
    EXPECT_EQ(deep_merge(base, overlay).dump(), R"({"a":{"b":1,"c":[3],"e":null},"d":{"f":1}})");
}

// api_settings_for decides which file holds the settings, and read_api_settings then reads it. For
// vexlo.yaml that means handing back the api: block with the one from vexlo.local.yaml merged in.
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
    // The given path points into api_tests, and the unified file is found one directory above it.
    EXPECT_EQ(unified_only.path, unified);
    EXPECT_EQ(unified_only.notice, "");
    EXPECT_EQ(read_api_settings(unified_only.path).document,
              Json::parse(R"({"test_strategy": {"negative": {"missing_required": false}},
                              "response_contract": {"success": {"type": "business_code"}}})"));
    // Both files: env.yaml is read, and the notice says so.
    dir.write("api_tests/env.yaml", "base_url: http://x\n");
    const ApiSettings both = api_settings_for(env_yaml);
    EXPECT_EQ(both.path, env_yaml);
    EXPECT_NE(both.notice.find("the API settings are read from " + env_yaml.string()), std::string::npos);
    EXPECT_EQ(read_api_settings(both.path).document, Json::parse(R"({"base_url": "http://x"})"));
    // A file of another name is taken as given.
    EXPECT_EQ(api_settings_for(dir.path() / "api_tests" / "other.yaml").path, dir.path() / "api_tests" / "other.yaml");
    // A unified project without an api: block has no settings.
    dir.write("vexlo.yaml", "schema: vexlorin.project/v1\nname: shop\n");
    // The overlay has an api: block of its own, which would count as settings if it stayed. Once
    // it is gone the answer is an empty mapping, unlike the missing document of an absent file.
    std::filesystem::remove(dir.path() / "vexlo.local.yaml");
    EXPECT_EQ(read_api_settings(unified).document, Json::object());
}

// A disk that counts what the readers open, by file name.
struct CountingDisk {
    // Keyed by file name alone, so files of the same name in different directories would share a
    // count.
    std::map<std::string, int> opened;
    // The returned disk captures this, so the CountingDisk has to outlive it and must not be moved
    // while it is in use.
    SettingsDisk disk() {
        return {.read_text = [this](const std::filesystem::path& path) {
            // Counted before the read, so an attempt that fails shows up too; a new name starts at
            // 0.
            ++opened[path.filename().string()];
            return files::read_text_file(path);
        }};
    }
};

TEST(ResolveApiSettings, AUnifiedProjectsSettingsInForceAndWhereEachValueCameFrom) {
    TempDir dir;
    std::string vexlo(VEXLO_YAML);
    // The block before ui: is api:, so lines put there with two spaces of indent become its
    // children. The search has to succeed: with npos, insert would throw out_of_range.
    vexlo.insert(vexlo.find("ui:\n"), "  response_contract: {success: {type: http_status}}\n"
                                      "  common_headers: {X-A: a, X-B: b}\n");
    dir.write("vexlo.yaml", vexlo);
    dir.write("vexlo.local.yaml", "accounts:\n  admin:\n    username: alice\napi:\n  auth:\n    token_ttl_seconds: 60\n");
    dir.write("api_tests/env.local.yaml", "common_headers: {X-B: local}\n");
    const std::filesystem::path env_yaml = dir.path() / "api_tests" / "env.yaml";
    CountingDisk counting;
    const ApiSettingsRead read = resolve_api_settings(env_yaml, LocalOverlay::merged, counting.disk());
    EXPECT_EQ(read.problem, "");
    EXPECT_EQ(read.kind, ApiSettingsKind::unified);
    EXPECT_EQ(read.path, dir.path() / "vexlo.yaml");
    // Three files meet here, from weakest to strongest: vexlo.yaml, vexlo.local.yaml with
    // token_ttl_seconds, and env.local.yaml with X-B. None of them sets a base_url in its API
    // settings, so targets.api_base_url supplies it.
    EXPECT_EQ(read.document, Json::parse(R"({"auth": {"type": "multi_step", "token_ttl_seconds": 60},
        "response_contract": {"success": {"type": "http_status"}}, "common_headers": {"X-A": "a", "X-B": "local"},
        "base_url": "http://127.0.0.1:8080"})"));
    // The keys are dotted paths in the merged document, and the values give a file and the path
    // inside it. Paths into the unified files carry the api. prefix, the one into env.local.yaml
    // does not, and base_url points outside the block to targets.
    EXPECT_EQ(read.origins, Json::parse(R"({
        "auth.type": ["vexlo.yaml", "api.auth.type"],
        "auth.token_ttl_seconds": ["vexlo.local.yaml", "api.auth.token_ttl_seconds"],
        "response_contract.success.type": ["vexlo.yaml", "api.response_contract.success.type"],
        "common_headers.X-A": ["vexlo.yaml", "api.common_headers.X-A"],
        "common_headers.X-B": ["env.local.yaml", "common_headers.X-B"],
        "base_url": ["vexlo.yaml", "targets.api_base_url"]})"));
    // vexlo.yaml and vexlo.local.yaml are merged beforehand and count as one layer, under the name
    // of the committed file.
    ASSERT_EQ(read.layers.size(), 2U);
    EXPECT_EQ(read.layers[0].first, "vexlo.yaml");
    EXPECT_EQ(read.layers[1].first, "env.local.yaml");
    // The accounts of the top-level block, the merged role and where each field came from.
    EXPECT_EQ(read.accounts.default_role, "管理员");
    ASSERT_EQ(read.accounts.accounts.size(), 1U);
    EXPECT_EQ(read.accounts.accounts[0].origins["username"], Json::array({"vexlo.local.yaml", "accounts.admin.username"}));
    // Each file opened once; the absent env.yaml never.
    EXPECT_EQ(counting.opened, (std::map<std::string, int>{{"vexlo.yaml", 1}, {"vexlo.local.yaml", 1}, {"env.local.yaml", 1}}));

    // What generates or checks committed files leaves the machine-local overlay out.
    const ApiSettingsRead committed = resolve_api_settings(env_yaml, LocalOverlay::left_out);
    // left_out drops env.local.yaml, so X-B falls back to b, but it still reads vexlo.local.yaml,
    // as the 60 further down shows.
    EXPECT_EQ((*committed.document)["common_headers"]["X-B"], "b");
    EXPECT_EQ(committed.layers.size(), 1U);
    EXPECT_EQ((*committed.document)["auth"]["token_ttl_seconds"], 60);
    // Committed files only: vexlo.local.yaml left out as well, its api: block and its accounts.
    CountingDisk counting_committed;
    const ApiSettingsRead committed_only =
        resolve_api_settings(env_yaml, LocalOverlay::committed_only, counting_committed.disk());
    // The count shows that the local files are not opened at all, which the values alone could not
    // tell from opening and ignoring them.
    EXPECT_EQ(counting_committed.opened, (std::map<std::string, int>{{"vexlo.yaml", 1}}));
    EXPECT_EQ((*committed_only.document)["common_headers"]["X-B"], "b");
    EXPECT_FALSE((*committed_only.document)["auth"].contains("token_ttl_seconds"));
    ASSERT_EQ(committed_only.accounts.accounts.size(), 1U);
    // With vexlo.local.yaml left out, the placeholder of the committed file stands where the
    // merged read gave alice.
    EXPECT_EQ(committed_only.accounts.accounts[0].fields["username"], "CHANGE_ME");
    EXPECT_EQ(committed_only.unified->layers.size(), 1U);
    // A base_url of the block, or of the overlay, wins over targets.api_base_url, and is named so.
    dir.write("api_tests/env.local.yaml", "base_url: http://local.example\n");
    const ApiSettingsRead overlaid = resolve_api_settings(env_yaml, LocalOverlay::merged);
    EXPECT_EQ((*overlaid.document)["base_url"], "http://local.example");
    EXPECT_EQ(overlaid.origins["base_url"], Json::array({"env.local.yaml", "base_url"}));
}

TEST(ResolveApiSettings, AnEnvYamlProjectAndNothingAtAll) {
    TempDir dir;
    const std::filesystem::path env_yaml = dir.path() / "api_tests" / "env.yaml";
    // No file at all: no settings and no problem; merged, that is an empty mapping in force.
    EXPECT_EQ(resolve_api_settings(env_yaml, LocalOverlay::left_out).document, std::nullopt);
    const ApiSettingsRead nothing = resolve_api_settings(env_yaml, LocalOverlay::merged);
    EXPECT_EQ(nothing.document, Json::object());
    EXPECT_EQ(nothing.problem, "");
    dir.write("api_tests/env.yaml", "base_url: http://x\nauth: {accounts: [{role: admin, username: CHANGE_ME}]}\n");
    dir.write("api_tests/env.local.yaml", "auth: {accounts: [{role: admin, username: ann}]}\n");
    const ApiSettingsRead read = resolve_api_settings(env_yaml, LocalOverlay::merged);
    EXPECT_EQ(read.kind, ApiSettingsKind::env_yaml);
    // A list counts as one value here, so auth.accounts has a single origin: the overlay's list
    // replaced the other whole. The accounts are merged separately, by role, which joins the two
    // admin entries into one account and keeps an origin for its fields.
    EXPECT_EQ(read.origins, Json::parse(R"({"base_url": ["env.yaml", "base_url"], "auth.accounts": ["env.local.yaml", "auth.accounts"]})"));
    ASSERT_EQ(read.accounts.accounts.size(), 1U);
    EXPECT_EQ(read.accounts.accounts[0].fields["username"], "ann");
    EXPECT_EQ(read.accounts.accounts[0].origins["username"], Json::array({"env.local.yaml", "auth.accounts[0].username"}));
}

TEST(ResolveApiSettings, WhatCannotBeReadIsKeptWithItsReason) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> files;
        LocalOverlay overlay;
        const char* problem;  // the start of the message, after the directory
    };
    // The same kind of YAML error is worded in two ways. With the overlay merged, the message says
    // not valid YAML with line and column; with it left out, the position follows the path, as
    // read_api_settings reports it.
    const Case cases[] = {
        {"another schema", {{"vexlo.yaml", "schema: other/v2\n"}}, LocalOverlay::merged,
         "vexlo.yaml: schema must be vexlorin.project/v1"},
        {"an api: that is no mapping", {{"vexlo.yaml", "api: [a]\n"}}, LocalOverlay::merged,
         "vexlo.yaml: api: the block must be a mapping"},
        {"a broken overlay", {{"vexlo.yaml", "api: {}\n"}, {"api_tests/env.local.yaml", "a: {b\n"}}, LocalOverlay::merged,
         "api_tests/env.local.yaml: not valid YAML: line 2, column 1: "},
        {"a broken env.yaml, committed", {{"api_tests/env.yaml", "a: [1\n"}}, LocalOverlay::left_out,
         "api_tests/env.yaml:2:1: "},
        {"env.yaml a list, merged", {{"api_tests/env.yaml", "- a\n"}}, LocalOverlay::merged,
         "api_tests/env.yaml: the document must be a mapping"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        for (const auto& [name, text] : c.files) dir.write(name, text);
        // The path of env.yaml is passed even for the rows that have just a vexlo.yaml; the
        // unified file is found from it.
        const ApiSettingsRead read = resolve_api_settings(dir.path() / "api_tests" / "env.yaml", c.overlay);
        EXPECT_TRUE(read.problem.starts_with((dir.path() / c.problem).string())) << read.problem;
        EXPECT_EQ(read.document, std::nullopt);
        EXPECT_TRUE(read.failure);
        // In the row with the broken overlay vexlo.yaml itself can be read, yet its layer is
        // withheld as well.
        EXPECT_TRUE(read.layers.empty());
        EXPECT_TRUE(read.accounts.accounts.empty());
    }
    // Committed, such a block is the document, which the readers of committed files refuse as a
    // settings file that is no mapping.
    TempDir dir;
    dir.write("vexlo.yaml", "api: [a]\n");
    // The table above refuses this same block in merged mode; here the list passes through as it
    // stands, so a caller cannot take a document to be a mapping.
    EXPECT_EQ(resolve_api_settings(dir.path() / "api_tests" / "env.yaml", LocalOverlay::left_out).document,
              Json::array({"a"}));
    // A targets: that is no mapping has no api_base_url; it is not the API layer's to refuse.
    dir.write("vexlo.yaml", "targets: [a]\napi: {base_url: http://x}\n");
    // Looking for api_base_url in a list must not fail the read. The block has its own base_url,
    // and that is what comes back.
    EXPECT_EQ(resolve_api_settings(dir.path() / "api_tests" / "env.yaml", LocalOverlay::merged).document,
              Json({{"base_url", "http://x"}}));
}

TEST(AccountRules, TheRoleDefaultAndTheFieldsTakenFromTheEnvironment) {
    EXPECT_EQ(account_role(Json::parse(R"({"role": "管理员"})"), "admin"), "管理员");
    // A missing, empty or null role falls back to the second argument, and so does an account that
    // is text instead of a mapping.
    for (const char* account : {R"({})", R"({"role": ""})", R"({"role": null})", R"("text")"}) {
        EXPECT_EQ(account_role(Json::parse(account), "admin"), "admin") << account;
    }
    settings::set_env("VXL_TEST_ACCOUNT_USER", "alice");
    // Removed first in case the surrounding environment defines it, which would turn the expected
    // refusal into a value.
    settings::unset_env("VXL_TEST_ACCOUNT_UNSET");
    struct Case {
        const char* field;
        const char* value;
        const char* used;  // nullptr: refused
    };
    // A reference is replaced when it makes up the whole value of a username or password. So
    // pre-${VXL_TEST_ACCOUNT_USER} stays as written and does not become pre-alice. A reference to
    // an unset variable is refused instead of being used as literal text or as an empty value.
    const Case cases[] = {
        {"username", "${VXL_TEST_ACCOUNT_USER}", "alice"},
        {"password", "${VXL_TEST_ACCOUNT_USER}", "alice"},
        {"role", "${VXL_TEST_ACCOUNT_USER}", "${VXL_TEST_ACCOUNT_USER}"},  // a role is a name, never a secret
        {"username", "pre-${VXL_TEST_ACCOUNT_USER}", "pre-${VXL_TEST_ACCOUNT_USER}"},  // only a whole value
        {"password", "${VXL_TEST_ACCOUNT_UNSET}", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " " + c.value);
        if (c.used != nullptr) {
            EXPECT_EQ(account_field_value(c.field, c.value, "system.yaml", "accounts.a.x"), c.used);
        } else {
            // The last two arguments surface in this message: the file and the key path come
            // first, then the name of the unset variable.
            testing::expect_error<InvalidInput>(
                [&] { account_field_value(c.field, c.value, "system.yaml", "accounts.a.password"); },
                "system.yaml: accounts.a.password: environment variable VXL_TEST_ACCOUNT_UNSET is not set");
        }
    }
    // The variable belongs to the whole process, so it is removed again before other tests run in
    // it.
    settings::unset_env("VXL_TEST_ACCOUNT_USER");
}

}  // namespace
}  // namespace vexlorin::project_config
