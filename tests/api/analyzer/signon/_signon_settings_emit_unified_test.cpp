/*
 * Checks writing a recorded login chain into a project's YAML settings: which file receives it,
 * which blocks change, and where credentials end up. The first two tests put settings files into a
 * temporary folder, call write_unified_api_settings, then inspect the result twice: parsed, for
 * its values, and as raw text, for comments and formatting. A separate test covers
 * settings_target, which picks the destination from the requested path and the files present.
 * recorded_chain supplies the same input to every write, so differences in outcome come from the
 * files on disk.
 */
#include "api/analyzer/signon/_signon_settings_emit.hpp"

#include "core/errors.hpp"
#include "core/json_text.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace se = vexlorin::_signon_settings_emit;
using vexlorin::Json;
using vexlorin::testing::TempDir;

namespace {

// A unified project's settings as `vxl init` lays them (shortened), with a user's edit.
constexpr std::string_view VEXLO_YAML = R"(schema: vexlorin.project/v1
name: 商城

# 目标地址
targets:
  web_base_url: "https://app.example.com"
  api_base_url: "http://127.0.0.1:8080"

accounts:
  admin:
    role: 管理员
    username: CHANGE_ME
    password: CHANGE_ME
default_account: admin

# API 层
api:
  auth:
    type: multi_step
    token_ttl_seconds: 1800
    steps:
      - name: login
        method: POST
        path: "/admin-api/system/auth/login"
        body:
          username: "${account.username}"
          password: "${account.password}"
  common_headers: {}
  record:
    enabled: true   # keep recording
    db: ".brantiq/recordings.db"

# UI 层
ui:
  login:
    required: true
    url: "https://app.example.com/login"
)";

// Reads the file back through Python's YAML parser, so the expectations rest on a parser separate
// from the writer. The value crosses over as JSON on standard output.
Json pyyaml_load(const std::filesystem::path& path) {
    const auto result = vexlorin::testing::run_command(
        {VEXLORIN_TEST_PYTHON, "-c",
         "import json, sys, yaml\nprint(json.dumps(yaml.safe_load(open(sys.argv[1], encoding='utf-8')), "
         "ensure_ascii=False))",
         path.string()});
    // EXPECT rather than ASSERT, because gtest's fatal assertions need a function returning void.
    // A failed run therefore still reaches the parse below.
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return vexlorin::json_text::loads(result.out);
}

// The same login pair appears in the step body and at the top level, and one more account has a
// role that VEXLO_YAML lacks. These distinctive values let the first test search the written text
// for leaks.
Json recorded_chain() {
    return Json::parse(R"({
      "mode": "multi_step",
      "steps": [{"name": "csrf", "method": "GET", "base_url": null, "path": "/api/csrf", "body": null,
                 "extract": {"from": "header", "name": "X-CSRF-Token"},
                 "inject_as": {"header": "X-CSRF-Token", "template": "{value}"}},
                {"name": "login", "method": "POST", "base_url": null, "path": "/api/auth/login",
                 "body": {"username": "alice.w", "password": "Pw-s3cret!"}, "body_type": "json"}],
      "global_base_url": "http://127.0.0.2:18081", "username": "alice.w", "password": "Pw-s3cret!",
      "accounts": [{"role": "auditor", "username": "audit.bob", "password": "Aud1t#pw"}],
      "notes": [], "common_headers": {"X-Tenant": "1"}})");
}

unsigned mode_of(const std::filesystem::path& path) {
    struct stat info{};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    // Drops the file type bits: a regular file's 0100600 becomes 0600.
    return info.st_mode & 0777U;
}

TEST(SignonUnifiedSettings, BlocksGoUnderApiAndTheRestOfTheFileStays) {
    TempDir dir;
    const auto path = dir.write("vexlo.yaml", VEXLO_YAML);
    EXPECT_EQ(se::write_unified_api_settings(recorded_chain(), path).status, "written");

    const Json doc = pyyaml_load(path);
    const Json& api = doc["api"];
    // Fatal on purpose: the next checks index step 1, which exists only if both recorded steps
    // replaced the single scaffold step.
    ASSERT_EQ(api["auth"]["steps"].size(), 2u) << doc.dump();
    EXPECT_EQ(api["auth"]["steps"][1]["path"], "/api/auth/login");
    // The recorded body held alice.w and its password; the written one must refer to the account
    // instead.
    EXPECT_EQ(api["auth"]["steps"][1]["body"],
              Json::parse(R"({"username": "{account.username}", "password": "{account.password}"})"));
    EXPECT_FALSE(api["auth"].contains("accounts")) << "accounts live at the top level";
    EXPECT_EQ(api["common_headers"], Json::parse(R"({"X-Tenant": "1"})"));
    EXPECT_EQ(api["record"], Json::parse(R"({"enabled": true, "db": ".brantiq/recordings.db"})"));
    EXPECT_TRUE(api.contains("request"));
    EXPECT_TRUE(api.contains("test_strategy"));
    EXPECT_FALSE(api.contains("base_url"));
    EXPECT_FALSE(doc.contains("auth")) << "nothing at the top level";
    EXPECT_FALSE(doc.contains("common_headers"));
    // The detected address replaces the scaffold's placeholder target; the rest is as it was.
    EXPECT_EQ(doc["targets"], Json::parse(R"({"web_base_url": "https://app.example.com",
                                              "api_base_url": "http://127.0.0.2:18081"})"));
    EXPECT_EQ(doc["accounts"]["admin"]["username"], "CHANGE_ME");
    EXPECT_EQ(doc["ui"]["login"]["url"], "https://app.example.com/login");
    const std::string text = dir.read("vexlo.yaml");
    // Comments and spacing vanish when YAML is parsed, so only the raw text can show that they
    // survived.
    for (const char* kept : {"# 目标地址\n", "# UI 层\nui:\n", "    enabled: true   # keep recording\n"}) {
        EXPECT_NE(text.find(kept), std::string::npos) << kept << "\n" << text;
    }
    for (const char* secret : {"alice.w", "Pw-s3cret!", "audit.bob", "Aud1t#pw"}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    }

    // Recorded credentials: the chain's pair to the default account, another role to a key of its own.
    const auto local = dir.path() / "vexlo.local.yaml";
    // This file holds plain passwords, so only its owner may read or write it.
    EXPECT_EQ(mode_of(local), 0600U);
    EXPECT_EQ(pyyaml_load(local), Json::parse(R"({"accounts": {
        "admin": {"username": "alice.w", "password": "Pw-s3cret!"},
        "auditor": {"username": "audit.bob", "password": "Aud1t#pw", "role": "auditor"}}})"));

    // Written again: the same file, and the now complete auth block is kept.
    EXPECT_EQ(se::write_unified_api_settings(recorded_chain(), path).status, "written");
    // Byte for byte, so a repeated write must not duplicate blocks or shift comments.
    EXPECT_EQ(dir.read("vexlo.yaml"), text);

    // The rewrite keeps the file's own mode.
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    se::write_unified_api_settings(recorded_chain(), path);
    EXPECT_EQ(mode_of(path), 0600U);
}

TEST(SignonUnifiedSettings, KeptAuthLocalOverridesAndRefusedFiles) {
    TempDir dir;
    // A filled-in account and a real login: the auth block stays, the other blocks are refreshed.
    std::string configured(VEXLO_YAML);
    // Both searched strings are 19 characters long, so each replace swaps out the whole key and
    // placeholder. With neither CHANGE_ME left under accounts, the login counts as configured.
    configured.replace(configured.find("username: CHANGE_ME"), 19, "username: ops");
    configured.replace(configured.find("password: CHANGE_ME"), 19, "password: \"${OPS_PW}\"");
    const auto path = dir.write("vexlo.yaml", configured);
    dir.write("vexlo.local.yaml", "targets:\n  web_base_url: https://staging.example.com\n");
    EXPECT_EQ(se::write_unified_api_settings(recorded_chain(), path).status, "auth_skipped");
    const Json doc = pyyaml_load(path);
    EXPECT_EQ(doc["api"]["auth"]["steps"][0]["path"], "/admin-api/system/auth/login");
    EXPECT_EQ(doc["api"]["common_headers"], Json::parse(R"({"X-Tenant": "1"})"));
    // Only the override written above remains: no accounts key was added, although the chain
    // carries credentials.
    EXPECT_EQ(pyyaml_load(dir.path() / "vexlo.local.yaml"),
              Json::parse(R"({"targets": {"web_base_url": "https://staging.example.com"}})"))
        << "a kept auth block keeps its credentials";

    struct Case {
        const char* name;
        const char* config;  // nullptr: no file
        const char* local;
        std::string message;
    };
    // The folder "none" is never created. The path is built from the outer dir, as is the target
    // in the loop, so the expected message matches in full.
    const std::string missing = (dir.path() / "none" / "vexlo.yaml").string();
    const Case cases[] = {
        {"no file", nullptr, nullptr, missing + ": no such file (create the unified project with `vxl init`)"},
        {"api not a mapping", "api: [1]\n", nullptr, "api is not a mapping"},
        {"a list", "- a\n", nullptr, "top level is not a mapping"},
        {"local not a mapping", "api: {}\n", "- x\n", "top level is not a mapping"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder per case keeps one case's vexlo.local.yaml from affecting the next.
        TempDir each;
        const auto target = c.config ? each.write("vexlo.yaml", c.config) : dir.path() / "none" / "vexlo.yaml";
        if (c.local) each.write("vexlo.local.yaml", c.local);
        try {
            se::write_unified_api_settings(recorded_chain(), target);
            // Reached only when nothing was thrown. FAIL returns from the test, so later cases are
            // then not run.
            FAIL() << "expected InvalidInput";
        } catch (const vexlorin::InvalidInput& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        if (c.config) {
            // Matters most for "local not a mapping": the main file is acceptable there, yet must
            // end up unchanged because its neighbour is refused.
            EXPECT_EQ(each.read("vexlo.yaml"), c.config) << "a refused file is kept";
        }
    }
}

TEST(SignonUnifiedSettings, TargetFollowsTheFileInForce) {
    struct Case {
        const char* name;
        std::vector<const char*> files;
        const char* requested;
        const char* path;  // relative to the folder
        bool is_unified;
        const char* notice;  // a piece of the notice, "" for none
    };
    // A request for env.yaml is redirected only if vexlo.yaml exists and env.yaml does not. An
    // existing env.yaml wins, with a notice, and staging.yaml is kept as requested even though it
    // is absent.
    const Case cases[] = {
        {"plain API project", {"api_tests/env.yaml"}, "api_tests/env.yaml", "api_tests/env.yaml", false, ""},
        {"new API project", {}, "api_tests/env.yaml", "api_tests/env.yaml", false, ""},
        {"unified project, old path", {"vexlo.yaml"}, "api_tests/env.yaml", "vexlo.yaml", true,
         "env.yaml is not read in this unified project; the blocks go under api: of "},
        {"unified file named", {"vexlo.yaml"}, "vexlo.yaml", "vexlo.yaml", true, ""},
        {"both files", {"vexlo.yaml", "api_tests/env.yaml"}, "api_tests/env.yaml", "api_tests/env.yaml", false,
         "vexlo.yaml exist; the API settings are read from "},
        {"another file name", {"vexlo.yaml"}, "api_tests/staging.yaml", "api_tests/staging.yaml", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        for (const char* file : c.files) dir.write(file, "{}\n");
        const se::SettingsTarget target = se::settings_target(dir.path() / c.requested);
        EXPECT_EQ(target.is_unified, c.is_unified);
        // weakly_canonical accepts paths that do not exist, as in "new API project", and evens out
        // symlinks or differing spellings of one location.
        EXPECT_EQ(std::filesystem::weakly_canonical(target.path), std::filesystem::weakly_canonical(dir.path() / c.path));
        // An empty expected piece is found in any string, so this alone proves nothing for cases
        // without a notice; the final check requires theirs to be empty.
        EXPECT_NE(target.notice.find(c.notice), std::string::npos) << target.notice;
        if (*c.notice != '\0') {
            EXPECT_TRUE(target.notice.starts_with("Note: ")) << target.notice;
        }
        EXPECT_EQ(target.notice.empty(), std::string_view(c.notice).empty()) << target.notice;
    }
}

}  // namespace
