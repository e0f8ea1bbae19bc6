/*
 * Checks how a detected login chain is turned into env.yaml and its overlay env.local.yaml. The
 * first tests pass JSON straight to the key matching, clean-up and rendering functions and compare
 * the result with fixtures or literals. The later ones run write_env_yaml in a temporary folder
 * and look at the bytes, the file mode and what PyYAML loads from the result. They hold it to a
 * few rules: a merge keeps the user's own text, a complete auth block stays unless replacement is
 * asked for, recorded credentials go to the overlay, and a refused file leaves both files as they
 * were.
 */
#include "api/analyzer/signon/_signon_settings_emit.hpp"

#include "core/config_io.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/json_text.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <string>

namespace se = vexlorin::_signon_settings_emit;
using vexlorin::Json;
using vexlorin::testing::TempDir;

namespace {

// The path starts at the source folder set by the build, so tests do not depend on the working
// directory. The fixtures end with a line break and rendered blocks do not, which is why callers
// add "\n" before comparing.
std::string fixture(const std::string& name) {
    return vexlorin::files::read_text_file(std::string(VEXLORIN_SOURCE_DIR) +
                                           "/tests/fixtures/_signon_settings_emit/" + name);
}

// What /usr/bin/python3's PyYAML reads from `path`, as JSON.
Json pyyaml_load(const std::filesystem::path& path) {
    // A second, independent parser shows that the file means the right thing and not only that our
    // own loader agrees with our own writer. The path is passed as an argument, so none of its
    // characters need escaping inside the script.
    const auto result = vexlorin::testing::run_command(
        {VEXLORIN_TEST_PYTHON, "-c",
         "import json, sys, yaml\n"
         "print(json.dumps(yaml.safe_load(open(sys.argv[1], encoding='utf-8')), "
         "ensure_ascii=False))",
         path.string()});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return vexlorin::json_text::loads(result.out);
}

// The plain base for most write tests. Its user name, password and body are empty or null, so
// writing it must produce no overlay; tests change single fields of their own copy.
Json login_chain() {
    return Json::parse(R"({
      "mode": "multi_step",
      "steps": [{"name": "login", "method": "POST", "base_url": null, "path": "/api/auth/login",
                 "body": null, "body_type": "json", "extract": null, "inject_as": null,
                 "call_id": 3, "_explain": ["POST + JSON 登录字段"]}],
      "global_base_url": "https://app.example.com", "username": "", "password": "",
      "notes": [], "common_headers": {"X-Tenant": "1"}})");
}

// A chain whose login body, `username` / `password` and accounts carry recorded values.
Json chain_with_credentials() {
    Json chain = login_chain();
    chain["steps"][0]["body"] = Json::parse(R"({"username": "alice.w", "password": "Pw-s3cret!"})");
    chain["username"] = "alice.w";
    chain["password"] = "Pw-s3cret!";
    // One account is complete, one has a numeric user name and no password, one has nothing
    // recorded. In the overlay the number becomes text, the missing password has no key, and the
    // viewer account is left out.
    chain["accounts"] = Json::parse(R"([
      {"role": "admin", "username": "root.user", "password": "Adm1n#pw"},
      {"role": "auditor", "username": 13800000000, "password": null},
      {"role": "viewer", "username": "", "password": null}])");
    return chain;
}

// The overlay credentials chain_with_credentials() gives in a fresh env.local.yaml.
Json expected_credentials() {
    return Json::parse(R"({"username": "alice.w", "password": "Pw-s3cret!", "accounts": [
      {"role": "admin", "username": "root.user", "password": "Adm1n#pw"},
      {"role": "auditor", "username": "13800000000"}]})");
}

// Masks off the file type, so the result can be compared with plain octal permissions such as
// 0600.
unsigned mode_of(const std::filesystem::path& path) {
    struct stat info{};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return info.st_mode & 0777U;
}

Json business_contract() {
    return Json::parse(R"({"success": {"type": "business_code", "code_path": "code",
      "success_value": 0}, "data_path": "data", "token_path": "data.token"})");
}

}  // namespace

TEST(SignonKeyMatching, CandidatesAndMatches) {
    // The name is trimmed and put in lower case. It counts as a whole, as a whole with hyphens
    // turned into underscores, and as its single parts, which makes five candidates here.
    EXPECT_EQ(se::_key_candidates(Json(" X-CSRF-Token ")),
              (std::set<std::string>{"x-csrf-token", "x_csrf_token", "x", "csrf", "token"}));
    EXPECT_TRUE(se::_key_candidates(Json("   ")).empty());

    struct Case {
        const char* name;
        Json key;
        std::string_view word;
        bool expected;
    };
    // A word has to equal one of the candidates; being contained in one is not enough. A dot or
    // hyphen separates parts, an underscore or a capital letter does not: "verify-captcha" yields
    // "captcha", while "captcha_code" and "captchaCode" do not. The word itself is compared
    // without regard to case, and "sign-in" is not found in "sign-in-form" because it is neither
    // the whole name nor one part.
    const Case cases[] = {
        {"word part", Json("loginForm.password"), "password", true},
        {"key word case", Json("loginForm.password"), "Password", true},
        {"underscore variant", Json("device-id"), "device_id", true},
        {"bracketed parts", Json("user[device-id]"), "device_id", false},
        {"camel case whole", Json("deviceId"), "deviceid", true},
        {"hyphen part", Json("verify-captcha"), "captcha", true},
        {"underscore joins", Json("captcha_code"), "captcha", false},
        {"camel case is one part", Json("captchaCode"), "captcha", false},
        {"leading underscore", Json("_csrf"), "csrf", false},
        {"blank name", Json(" "), "", false},
        {"integer key", Json(42), "42", true},
        {"hyphenated word", Json("Sign-In"), "sign-in", true},
        {"hyphenated word vs part", Json("sign-in-form"), "sign-in", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::array<std::string_view, 1> words{c.word};
        EXPECT_EQ(se::_key_matches(c.key, words), c.expected);
    }
    // With no words to look for, no key matches.
    EXPECT_FALSE(se::_key_matches(Json("password"), {}));
}

TEST(SignonKeyMatching, LoginBodyCleanUps) {
    const Json body = Json::parse(
        R"({"username": "u", "password": "p", "captcha": 7, "rememberMe": true,
            "X-XSRF-TOKEN": "t", "authenticity_token": "a", "nested": {"csrf": "kept"}})");
    // Values of one-time fields are replaced and their keys kept, so the reader sees what has to
    // be filled in. Only the top level is cleaned: the nested "csrf" keeps its value.
    EXPECT_EQ(se::_sanitize_form_mapping(body, se::SanitizeMode::yaml),
              Json::parse(R"({"username": "u", "password": "p", "captcha": "__TODO_DYNAMIC__",
                "rememberMe": true, "X-XSRF-TOKEN": "__TODO_DYNAMIC__",
                "authenticity_token": "__TODO_DYNAMIC__", "nested": {"csrf": "kept"}})"));
    // The same fields are found in display mode, but masked instead of marked as work to do.
    EXPECT_EQ(se::_sanitize_form_mapping(body, se::SanitizeMode::display)["captcha"], "***");
    // A text body has no keys to go through and is an error here, whereas _drop_ignored_login_keys
    // below returns it unchanged.
    EXPECT_THROW(se::_sanitize_form_mapping(Json("a=1"), se::SanitizeMode::yaml), vexlorin::Error);

    const Json login = Json::parse(
        R"({"username": "u", "deviceId": "d", "fingerprint": "f", "password": "p"})");
    const Json dropped = se::_drop_ignored_login_keys(login);
    // Comparing the dumped text shows that the remaining keys also keep their order.
    EXPECT_EQ(dropped.dump(), R"({"username":"u","password":"p"})");
    EXPECT_EQ(se::_drop_ignored_login_keys(Json("a=1&b=2")), Json("a=1&b=2"));
}

// The recorded CSRF header of the login step is not in the golden file: the csrf step injects it.
TEST(SignonAuthBlock, MatchesGoldenFiles) {
    const Json chain = Json::parse(R"({
      "mode": "multi_step",
      "steps": [
        {"name": "login", "method": "POST", "base_url": null, "path": "/api/auth/login",
         "body": {"username": "alice", "password": "s3cret!", "captcha": "x7k2",
                  "deviceId": "abc", "rememberMe": true, "tenant": {"id": 1}},
         "body_type": "form", "extract": null, "inject_as": null, "call_id": 3, "_explain": ["x"],
         "headers": {"X-Client": "web", "x-csrf-token": "c5f1e2d3a4b5",
                     "Referer": "https://app.example.com/login"}},
        {"name": "csrf", "method": "GET", "base_url": "https://sso.example.com",
         "path": "/api/csrf", "body": null, "body_type": "json",
         "extract": {"from": "body", "name": "data.token"},
         "inject_as": {"header": "X-CSRF-Token"}, "call_id": 4, "_explain": []}],
      "global_base_url": "https://app.example.com", "username": "alice", "password": "s3cret!",
      "notes": [], "common_headers": {}, "accounts": [{"role": "admin"}, {"role": "运营"}]})");
    EXPECT_EQ(se::render_auth_block(chain) + "\n", fixture("auth_multi_step.yaml"));

    // No mode, a step with nothing but a name and an account without a role: such a chain still
    // renders. The last check in EdgeCases shows that the same kind of step is an error once the
    // mode is multi_step.
    const Json unknown = Json::parse(R"({"steps": [{"name": "x"}], "accounts": [{}]})");
    EXPECT_EQ(se::render_auth_block(unknown) + "\n", fixture("auth_unknown.yaml"));
}

// A nonce step after the login names where the calls sent the value: a header, a body field or a
// query parameter.
TEST(SignonAuthBlock, NonceStepsInjectAsTheCallsSentIt) {
    for (const char* inject : {R"({"header": "X-WP-Nonce"})", R"({"body_field": "_wpnonce"})",
                               R"({"query_param": "_ajax_nonce"})"}) {
        SCOPED_TRACE(inject);
        const Json where = Json::parse(inject);
        Json chain = Json::parse(R"({"mode": "multi_step", "steps": [{"name": "nonce", "method": "GET", "path": "/admin/",
            "extract": {"from": "html", "name": "_wpnonce"}}]})");
        // The nonce step differs between the rounds only in this mapping, so any difference in the
        // block comes from it.
        chain["steps"][0]["inject_as"] = where;
        const std::string block = se::render_auth_block(chain);
        // The check is on the end of the block: inject_as is the last key of the step, and its
        // single entry keeps the key it came with. The first round must end in header:
        // "X-WP-Nonce".
        EXPECT_TRUE(block.ends_with(fmt::format("      inject_as:\n        {}: \"{}\"", where.begin().key(),
                                                where.begin().value().get<std::string>())))
            << block;
    }
}

TEST(SignonAuthBlock, AStepThatReadsTheAnswerBefore) {
    // The text "true" is included because it looks right but is not a boolean. Of the four values
    // only the first may add the reuse_answer line.
    for (const Json& reuse : {Json(true), Json(false), Json("true"), Json(nullptr)}) {
        SCOPED_TRACE(reuse.dump());
        Json chain = Json::parse(R"({"mode": "multi_step", "steps": [{"name": "nonce", "method": "GET", "path": "/admin/",
            "extract": {"from": "html", "name": "_wpnonce"}, "inject_as": {"body_field": "_wpnonce"}}]})");
        chain["steps"][0]["reuse_answer"] = reuse;
        const std::string block = se::render_auth_block(chain);
        // Only a true value is written: the runtime reads nothing else as reusing the answer.
        EXPECT_EQ(block.ends_with("        body_field: \"_wpnonce\"\n      reuse_answer: true"), reuse == true) << block;
    }
}

TEST(SignonAuthBlock, EdgeCases) {
    // Without any steps the key is still written, with nothing below it.
    EXPECT_EQ(se::render_auth_block(Json::parse(R"({"mode": "multi_step"})")),
              "auth:\n  type: multi_step\n  token_ttl_seconds: 1800\n  steps:");
    // The only field of this body is one that login bodies drop, so what remains is the bare
    // "body:" key.
    const Json fingerprint_only = Json::parse(R"({"mode": "multi_step", "steps": [
        {"name": "login", "method": "POST", "path": "/l", "body": {"deviceId": "1"}}]})");
    EXPECT_TRUE(se::render_auth_block(fingerprint_only).ends_with("      body:"));

    // Credentials are replaced by text form, user name first; other values and keys kept.
    const Json steps = Json::parse(
        R"([{"body": {"a": 1234, "b": "same", "c": "other", "d": {"x": "same"}}}, {"body": "same"}])");
    // The number 1234 equals the password in text form, so "a" becomes {account.password}, and "b"
    // becomes {account.username}. The same text one level down in "d" and the body that is itself
    // a text stay as they are.
    const Json replaced = se::_placeholderize_credentials(steps, Json("same"), Json(1234));
    EXPECT_EQ(replaced[0]["body"], Json::parse(R"({"a": "{account.password}",
        "b": "{account.username}", "c": "other", "d": {"x": "same"}})"));
    EXPECT_EQ(replaced[1]["body"], "same");
    // The function works on a copy: the steps passed in still carry the recorded value.
    EXPECT_EQ(steps[0]["body"]["b"], "same");

    EXPECT_TRUE(se::_render_accounts_block(Json()).empty());
    EXPECT_TRUE(se::_render_accounts_block(Json::object()).empty());
    EXPECT_TRUE(se::_render_accounts_block(Json("")).empty());
    // An account with only a role gets empty user name and password lines for the user to see, and
    // its role is also written as default_role.
    EXPECT_EQ(se::_render_accounts_block(Json::parse(R"([{"role": "admin"}])")),
              (std::vector<std::string>{"  accounts:", "    - role: \"admin\"",
                                        "      username: \"\"", "      password: \"\"",
                                        "  default_role: \"admin\""}));
    // Here the step lacks the method and path that a multi_step chain needs, and rendering stops
    // with an error instead of writing a half-filled step.
    EXPECT_THROW(se::render_auth_block(Json::parse(R"({"mode": "multi_step", "steps": [{"name": "l"}]})")),
                 vexlorin::Error);
}

TEST(SignonBlocks, DerivedAndFixedBlocksMatchGoldenFiles) {
    EXPECT_EQ(se::render_common_headers_block(
                  Json::parse(R"({"X-Tenant": "1", "X-Quote": "say \"hi\"", "X-Lang": "中文"})")) + "\n",
              fixture("common_headers.yaml"));
    // No headers at all, be it null or an empty mapping, gives one and the same block, so the key
    // is present either way.
    EXPECT_EQ(se::render_common_headers_block(Json()) + "\n", fixture("common_headers_empty.yaml"));
    EXPECT_EQ(se::render_common_headers_block(Json::object()) + "\n",
              fixture("common_headers_empty.yaml"));
    EXPECT_EQ(se::render_response_contract_block(
                  Json::parse(R"({"success": {"type": "http_status", "success_value": null},
                                  "data_path": null, "token_path": ""})")) + "\n",
              fixture("response_contract_http.yaml"));
    EXPECT_EQ(se::render_response_contract_block(business_contract()) + "\n",
              fixture("response_contract_business.yaml"));
    // These two blocks take no input, so their fixtures can only change together with the text in
    // the code.
    EXPECT_EQ(se::render_test_strategy_block() + "\n", fixture("test_strategy.yaml"));
    EXPECT_EQ(se::render_request_block() + "\n", fixture("request.yaml"));
}

TEST(SignonBlocks, ResponseContractValueKinds) {
    struct Case {
        const char* name;
        const char* contract;
        const char* expected_line;
    };
    // The kind of value has to survive: "0000" is quoted, since unquoted it would load as a
    // number, and 2.0 keeps its decimal point. A business_code without a path falls back to
    // "code", and a contract without a type to http_status.
    const Case cases[] = {
        {"text code", R"({"success": {"type": "business_code", "success_value": "0000"}})",
         "    success_value: \"0000\""},
        {"true", R"({"success": {"type": "business_code", "success_value": true}})",
         "    success_value: true"},
        {"real number", R"({"success": {"type": "x", "success_value": 2.0}})",
         "    success_value: 2.0"},
        {"no code path", R"({"success": {"type": "business_code"}})", "    code_path: \"code\""},
        {"no type", R"({"success": {"code_path": "c"}, "data_path": "d"})", "    type: http_status"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string block = se::render_response_contract_block(Json::parse(c.contract));
        // The line break is part of the search, so the expected text has to reach the end of its
        // line and cannot match the start of a longer value.
        EXPECT_NE(block.find(std::string(c.expected_line) + "\n"), std::string::npos) << block;
    }
    // The fallback path belongs to business_code only; a success mapping without a type gets no
    // code_path line.
    EXPECT_EQ(se::render_response_contract_block(Json::parse(R"({"success": {}})"))
                  .find("code_path"),
              std::string::npos);
    // No contract means no block at all, unlike common_headers, which is written even when empty.
    EXPECT_EQ(se::render_response_contract_block(Json()), "");
    EXPECT_EQ(se::render_response_contract_block(Json::object()), "");
}

TEST(SignonEnvYaml, AuthCompleteness) {
    struct Case {
        const char* name;
        const char* auth;
        bool expected;
    };
    // Complete means a multi_step type, whatever its case and outer spaces, with at least one step
    // whose path is not a placeholder; only the first step is looked at. The placeholder itself is
    // matched by case, so its lower-case form passes as a path. The demo login is recognised by
    // path and body together: another user name or a text body makes it count as real.
    const Case cases[] = {
        {"none", "null", false},
        {"list", "[1]", false},
        {"text", "\"multi_step\"", false},
        {"capital type", R"({"type": " MULTI_STEP ", "steps": [{"path": "/login"}]})", true},
        {"manual session", R"({"type": "manual_session", "steps": [{"path": "/login"}]})", false},
        {"no steps", R"({"type": "multi_step", "steps": []})", false},
        {"todo path", R"({"type": "multi_step", "steps": [{"path": "TODO"}]})", false},
        {"placeholder path", R"({"type": "multi_step", "steps": [{"path": "__TODO_LOGIN_PATH__"}]})", false},
        {"lower placeholder", R"({"type": "multi_step", "steps": [{"path": "__todo_login_path__"}]})", true},
        {"demo login", R"({"type": "multi_step", "steps": [{"path": "/admin-api/system/auth/login",
           "body": {"username": "admin", "password": "qortu947"}}]})", false},
        {"demo path, other user", R"({"type": "multi_step", "steps": [{"path": "/admin-api/system/auth/login",
           "body": {"username": "bob", "password": "qortu947"}}]})", true},
        {"demo path, text body", R"({"type": "multi_step", "steps": [{"path": "/admin-api/system/auth/login",
           "body": "username=admin"}]})", true},
        {"only first step", R"({"type": "multi_step", "steps": [{"path": "/l"}, {"path": "TODO"}]})", true},
        {"template accounts", R"({"type": "multi_step", "steps": [{"path": "/l"}],
           "accounts": [{"role": "admin", "username": "CHANGE_ME", "password": "CHANGE_ME"}]})", false},
        {"template password left", R"({"type": "multi_step", "steps": [{"path": "/l"}],
           "accounts": [{"role": "a", "username": "x"}, {"role": "b", "username": "y", "password": " CHANGE_ME"}]})",
         false},
        {"real accounts", R"({"type": "multi_step", "steps": [{"path": "/l"}],
           "accounts": [{"role": "admin", "username": "", "password": ""}]})", true},
    };
    // In the account cases a leftover CHANGE_ME, even with a space before it, makes the block
    // incomplete. Empty values do not: write_env_yaml leaves them empty in env.yaml when the
    // credentials go to the overlay.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(se::_is_auth_complete(Json::parse(c.auth)), c.expected);
    }
}

TEST(SignonEnvYaml, ReplaceTopLevelBlock) {
    struct Case {
        const char* name;
        const char* content;
        const char* block_name;
        const char* expected;
    };
    // A block runs from its key at the start of a line to the next unindented line that is not a
    // comment. Extra blank lines after it shrink to one, or to none at the end of the file. An
    // unindented comment directly before the next key stays with that key, but one between two
    // lines of the block goes with the block. A missing block is appended after one blank line.
    const Case cases[] = {
        {"middle", "a: 1\nauth:\n  x: 1\n\n\nb: 2\n", "auth", "a: 1\nauth:\n  new: 1\n\nb: 2\n"},
        {"end", "a: 1\nauth:\n  x: 1\n\n", "auth", "a: 1\nauth:\n  new: 1\n"},
        {"missing", "a: 1\n\n\n", "auth", "a: 1\n\nauth:\n  new: 1\n"},
        {"comment above stays", "# mine\nauth: {}\n  x: 1\nb: 2\n", "auth",
         "# mine\nauth:\n  new: 1\n\nb: 2\n"},
        {"comment after kept", "auth:\n  x: 1\n\n# about b\nb: 2\n", "auth",
         "auth:\n  new: 1\n\n# about b\nb: 2\n"},
        {"commented line inside replaced", "auth:\n  x: 1\n#  y: 2\n  z: 3\nb: 2\n", "auth",
         "auth:\n  new: 1\n\nb: 2\n"},
        {"list item ends block", "auth:\n  x: 1\n- item\n", "auth", "auth:\n  new: 1\n\n- item\n"},
        {"longer key not matched", "authx: 1\n  auth: 2\n", "auth", "authx: 1\n  auth: 2\n\nauth:\n  new: 1\n"},
        {"carriage returns kept", "a: 1\r\nauth:\r\n  x: 1\r\nb: 2\r\n", "auth",
         "a: 1\r\nauth:\n  new: 1\n\nb: 2\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets the same new block. In the carriage return case the kept lines retain
        // their "\r\n" while the new lines end in "\n" alone, so the file is mixed afterwards.
        EXPECT_EQ(se::_replace_top_level_block(c.content, c.block_name, "auth:\n  new: 1"),
                  c.expected);
    }
    // Our own leading comments are not stacked up by a re-merge.
    const std::string block = "# one\n# two\ncommon_headers: {}";
    // The two comment lines stand twice above the old key; both pairs are removed with the block
    // and the new text brings one pair back. The line "x: 1" before them is not touched.
    EXPECT_EQ(se::_replace_top_level_block("x: 1\n# one\n# two\n# one\n# two\ncommon_headers:\n  a: \"1\"\n",
                                           "common_headers", block),
              "x: 1\n" + block + "\n");
}

TEST(SignonEnvYaml, FreshFileMatchesGoldenAndLoadsInPyYaml) {
    TempDir dir;
    // The api_tests folder does not exist yet, so the writer has to create it.
    const auto path = dir.path() / "api_tests" / "env.yaml";
    const auto result = se::write_env_yaml(login_chain(), path,
                                           {.merge = true, .response_contract = business_contract()});
    EXPECT_EQ(result.status, "written");
    EXPECT_EQ(result.path, path.string());
    EXPECT_EQ(dir.read("api_tests/env.yaml"), fixture("env_fresh.yaml"));
    // After the exact comparison, loading checks the types: 0 must come back as a number and true
    // and false as booleans, not as text.
    const Json loaded = pyyaml_load(path);
    EXPECT_EQ(loaded["request"]["verify_ssl"], true);
    EXPECT_EQ(loaded["response_contract"]["success"]["success_value"], 0);
    EXPECT_EQ(loaded["auth"]["steps"][0]["path"], "/api/auth/login");
    EXPECT_EQ(loaded["test_strategy"]["validation"]["missing_required_per_field"], false);
}

TEST(SignonEnvYaml, RecordedTextCannotChangeTheStructure) {
    // Written without quotes, these texts would turn into something else or break the file: "yes"
    // loads as a boolean, "#x" as a comment, "- item" as a list and "a: b" as a mapping. The line
    // separator and the delete character need escapes even inside quotes.
    const std::string tricky[] = {"a\"b\\c", "line\nbreak: x", "yes", "- item", "#x", "a: b",
                                  "tab\there", "sep\u2028arator", "del\x7f", "{k: v}", "中文 ok",
                                  "'q'", "", " lead"};
    Json chain = login_chain();
    Json body = Json::object();
    Json headers = Json::object();
    for (std::size_t i = 0; i < std::size(tricky); ++i) {
        // Each text is used as a key as well as a value, so keys need the same quoting. The empty
        // text gets a substitute key and is tested as a value.
        body[tricky[i].empty() ? "empty" : tricky[i]] = tricky[i];
        headers["H" + std::to_string(i)] = tricky[i];
    }
    chain["steps"][0]["body"] = body;
    chain["steps"][0]["path"] = "/p\"ath\n";
    chain["steps"][0]["headers"] = headers;
    chain["common_headers"] = headers;
    chain["global_base_url"] = "https://h\"ost";
    chain["steps"][0]["method"] = "PO: ST";
    TempDir dir;
    const auto path = dir.path() / "env.yaml";
    // PyYAML reads a bare 1e16 as text because it expects a decimal point in a real number. The
    // comparison below therefore also checks that the number is written in a form that loads as
    // one.
    se::write_env_yaml(chain, path, {.response_contract = Json::parse(
        R"({"success": {"type": "business_code", "code_path": "a\"b", "success_value": 1e16},
            "data_path": "d\\x", "token_path": "t\nx"})")});
    // The values are compared after loading and not as file text, so the writer may choose its way
    // of quoting as long as the meaning is the same.
    const Json loaded = pyyaml_load(path);
    const Json& step = loaded["auth"]["steps"][0];
    EXPECT_EQ(step["body"], body);
    EXPECT_EQ(step["headers"], headers);
    EXPECT_EQ(step["path"], "/p\"ath\n");
    EXPECT_EQ(step["method"], "PO: ST");
    EXPECT_EQ(loaded["common_headers"], headers);
    EXPECT_EQ(loaded["base_url"], "https://h\"ost");
    EXPECT_EQ(loaded["response_contract"]["success"]["code_path"], "a\"b");
    EXPECT_EQ(loaded["response_contract"]["success"]["success_value"], 1e16);
    EXPECT_EQ(loaded["response_contract"]["data_path"], "d\\x");
    EXPECT_EQ(loaded["response_contract"]["token_path"], "t\nx");
}

TEST(SignonEnvYaml, MergeKeepsUserTextAndIsStable) {
    TempDir dir;
    const auto path = dir.write("env.yaml", fixture("env_merge_input.yaml"));
    Json chain = login_chain();
    // The status is "written" because the auth block in the input file does not count as complete.
    // This first merge fills it in, and the next call depends on that.
    EXPECT_EQ(se::write_env_yaml(chain, path).status, "written");
    const std::string merged = dir.read("env.yaml");
    EXPECT_EQ(merged, fixture("env_merge_expected.yaml"));
    // The record section is not part of what the writer produces; it comes from the user's file
    // and has to survive the merge.
    EXPECT_EQ(pyyaml_load(path)["record"]["enabled"], true);

    // The auth block is complete now: kept byte for byte, the rest refreshed, nothing stacked.
    chain["steps"][0]["path"] = "/other/login";
    EXPECT_EQ(se::write_env_yaml(chain, path).status, "auth_skipped");
    // Although the chain now has another login path, the file is the same byte for byte. This also
    // shows that merging twice adds no blank lines or comments.
    EXPECT_EQ(dir.read("env.yaml"), merged);

    // With the check switched off, even a complete block gives way to the newly detected login.
    EXPECT_EQ(se::write_env_yaml(chain, path, {.skip_if_configured = false}).status, "written");
    EXPECT_NE(dir.read("env.yaml").find("path: \"/other/login\""), std::string::npos);
}

TEST(SignonEnvYaml, MergeEdgeCases) {
    struct Case {
        const char* name;
        const char* existing;
        const char* base_url;
        const char* expected_first_line;
        const char* expected_status;
    };
    // A real base URL wins over the detected one, while the localhost placeholder gives way to it.
    // With nothing detected, an existing placeholder line stays and a missing one is added at the
    // top, not at the end. Text that is not valid YAML is still merged line by line, in contrast
    // to a valid file whose top level is a list, which is refused.
    const Case cases[] = {
        {"real base kept", "base_url: \"https://real\"\n", "https://new", "base_url: \"https://real\"",
         "written"},
        {"quoted placeholder replaced", "base_url: \"http://localhost:8080\"\n", "https://new",
         "base_url: \"https://new\"", "written"},
        {"placeholder, nothing detected", "base_url: \"http://localhost:8080\"  # TODO\n", "",
         "base_url: \"http://localhost:8080\"  # TODO", "written"},
        {"no base line, nothing detected", "x: 1\n", "",
         "base_url: \"http://localhost:8080\"  # TODO", "written"},
        {"invalid YAML merged as text", "x: [1\n", "https://new", "base_url: \"https://new\"",
         "written"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto path = dir.write("env.yaml", c.existing);
        Json chain = login_chain();
        chain["global_base_url"] = c.base_url;
        EXPECT_EQ(se::write_env_yaml(chain, path).status, c.expected_status);
        const std::string text = dir.read("env.yaml");
        EXPECT_EQ(text.substr(0, text.find('\n')), c.expected_first_line);
    }

    // No contract is passed in this part, so merging must leave the user's own response_contract
    // section in place.
    TempDir dir;
    const auto path = dir.write("env.yaml",
                                "base_url: \"https://a\"\nresponse_contract:\n  keep: 1\nrecord:\n  enabled: true\n");
    se::write_env_yaml(login_chain(), path);
    EXPECT_NE(dir.read("env.yaml").find("response_contract:\n  keep: 1\n"), std::string::npos);
    // With merge off the file is built anew: the user's record section goes, and so does
    // response_contract, as there is none to write.
    se::write_env_yaml(login_chain(), path, {.merge = false});
    EXPECT_EQ(dir.read("env.yaml").find("record:"), std::string::npos);
    EXPECT_EQ(dir.read("env.yaml").find("response_contract:"), std::string::npos);
}

TEST(SignonEnvYaml, ReplacedFileKeepsItsMode) {
    struct Case {
        const char* name;
        se::EnvWriteOptions options;
        unsigned mode;
    };
    const Case cases[] = {
        {"merge, owner only", {}, 0600},
        {"merge, group writable", {}, 0664},
        {"no merge, owner only", {.merge = false}, 0600},
        {"auth kept, owner only", {.skip_if_configured = true}, 0640},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto path = dir.write("env.yaml", "x: 1\n");
        // Sets the mode explicitly, since the mode given on creation would depend on the umask of
        // the process.
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        // Two writes on purpose: the first one adds the auth block, the second finds it complete.
        // The mode has to survive both ways of replacing the file.
        se::write_env_yaml(login_chain(), path, c.options);
        se::write_env_yaml(login_chain(), path, c.options);
        EXPECT_EQ(mode_of(path), c.mode);
    }
    TempDir dir;
    const auto fresh = dir.path() / "api_tests" / "env.yaml";
    se::write_env_yaml(login_chain(), fresh);
    // A new file has no mode to take over and gets 0644, in contrast to the overlay with
    // credentials, which gets 0600.
    EXPECT_EQ(mode_of(fresh), 0644U);
}

TEST(SignonEnvYaml, NonMappingFileIsRefusedAndKept) {
    TempDir dir;
    const auto path = dir.write("env.yaml", "- a\n- b\n");
    // Caught by hand because the message matters as well as the type: it has to name the file that
    // was refused.
    try {
        se::write_env_yaml(login_chain(), path);
        FAIL() << "expected an error";
    } catch (const vexlorin::InvalidInput& e) {
        EXPECT_EQ(std::string(e.what()), path.string() + ": top level is not a mapping");
    }
    EXPECT_EQ(dir.read("env.yaml"), "- a\n- b\n");
}

TEST(SignonEnvYaml, NotUtf8FileReachesTheCallerAndIsKept) {
    TempDir dir;
    // The byte 0xff does not occur anywhere in UTF-8, so the file cannot be decoded, although the
    // rest of it looks like normal YAML.
    const std::string bytes = "base_url: \"\xff\"\nauth: {}\n";
    const auto path = dir.write("env.yaml", bytes);
    struct Case {
        const char* name;
        se::EnvWriteOptions options;
    };
    // Turning merge off alone does not avoid reading the file: skip_if_configured is on by
    // default, and judging the auth block needs the content.
    const Case cases[] = {
        {"merge", {}},
        {"no merge, auth judged", {.merge = false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(se::write_env_yaml(login_chain(), path, c.options), vexlorin::InvalidInput);
        EXPECT_EQ(dir.read("env.yaml"), bytes);
    }
    // Neither merging nor judging the auth block: the file is not read, only replaced.
    EXPECT_EQ(se::write_env_yaml(login_chain(), path, {.merge = false, .skip_if_configured = false}).status,
              "written");
    EXPECT_TRUE(dir.read("env.yaml").starts_with("base_url: \"https://app.example.com\"\n"));
}

TEST(SignonLocalCredentials, FreshFilesKeepValuesOutOfEnvYaml) {
    TempDir dir;
    const auto path = dir.path() / "api_tests" / "env.yaml";
    EXPECT_EQ(se::write_env_yaml(chain_with_credentials(), path).status, "written");
    // The overlay is written next to env.yaml, in the folder created by the same call.
    const auto overlay_path = dir.path() / "api_tests" / "env.local.yaml";
    EXPECT_EQ(mode_of(overlay_path), 0600U);
    EXPECT_EQ(pyyaml_load(overlay_path), Json({{"credentials", expected_credentials()}}));

    const std::string env_text = dir.read("api_tests/env.yaml");
    // Looks for the raw values in the whole text, so a credential would also be noticed in a
    // comment or another section.
    for (const char* value : {"alice.w", "Pw-s3cret!", "root.user", "Adm1n#pw", "13800000000"}) {
        EXPECT_EQ(env_text.find(value), std::string::npos) << value;
    }
    const Json env = pyyaml_load(path);
    // The body fields equal the recorded user name and password and become placeholders. The
    // accounts keep their roles in env.yaml, with both values left empty.
    EXPECT_EQ(env["auth"]["steps"][0]["body"],
              Json::parse(R"({"username": "{account.username}", "password": "{account.password}"})"));
    EXPECT_EQ(env["auth"]["accounts"][0], Json::parse(R"({"role": "admin", "username": "", "password": ""})"));
}

TEST(SignonLocalCredentials, MergeIntoExistingOverlayKeepsOtherKeys) {
    TempDir dir;
    dir.write("env.yaml", "base_url: \"https://app.example.com\"\n");
    // The overlay already holds settings from elsewhere: a manual session, another base URL, a
    // note, a one-time code and an account the recording does not know. None of these may be lost.
    const std::string old_overlay =
        "auth:\n  type: manual_session\n  token_ttl_seconds: 900\n  headers:\n    Authorization: Bearer t\n"
        "  header_mode: replace\nbase_url: https://local.example\ncredentials:\n  password: old\n  note: mine\n"
        "  accounts:\n  - role: admin\n    username: old-admin\n    otp: '1'\n  - role: qa\n    username: q\n";
    const auto overlay_path = dir.write("env.local.yaml", old_overlay);
    ::chmod(overlay_path.c_str(), 0644);
    const auto before = pyyaml_load(overlay_path);

    Json chain = chain_with_credentials();
    chain["password"] = "";  // not recorded this time: the old value stays
    EXPECT_EQ(se::write_env_yaml(chain, dir.path() / "env.yaml").status, "written");
    // The overlay was readable by all before the write and is narrowed to its owner, whereas
    // env.yaml keeps the mode it had.
    EXPECT_EQ(mode_of(overlay_path), 0600U);
    const Json after = pyyaml_load(overlay_path);
    EXPECT_EQ(after["auth"], before["auth"]);
    EXPECT_EQ(after["base_url"], "https://local.example");
    // Accounts are matched by role: admin gets the new user name and password and keeps its "otp",
    // qa is unchanged, and auditor is added at the end. The viewer account has no values and does
    // not appear.
    EXPECT_EQ(after["credentials"], Json::parse(R"({"password": "old", "note": "mine", "accounts": [
      {"role": "admin", "username": "root.user", "otp": "1", "password": "Adm1n#pw"},
      {"role": "qa", "username": "q"},
      {"role": "auditor", "username": "13800000000"}], "username": "alice.w"})"));
    // Our own loader and PyYAML have to agree on the merged file.
    EXPECT_EQ(after, vexlorin::config_io::load_yaml(overlay_path));
    // The base URL of the overlay must not leak into env.yaml.
    EXPECT_EQ(pyyaml_load(dir.path() / "env.yaml")["base_url"], "https://app.example.com");
}

TEST(SignonLocalCredentials, NothingWrittenWithoutCredentialsOrWhenAuthKept) {
    TempDir dir;
    const auto path = dir.path() / "env.yaml";
    se::write_env_yaml(login_chain(), path);  // empty username and password, no accounts
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "env.local.yaml"));

    // Compared as text below, so even a rewrite with the same meaning would show, for instance one
    // that changes the braces to indented lines.
    const std::string overlay = "credentials: {username: kept}\n";
    dir.write("env.local.yaml", overlay);
    se::write_env_yaml(login_chain(), path);
    EXPECT_EQ(dir.read("env.local.yaml"), overlay);

    // A complete auth block is kept: its overlay credentials stay as they are too.
    EXPECT_EQ(se::write_env_yaml(chain_with_credentials(), path).status, "auth_skipped");
    EXPECT_EQ(dir.read("env.local.yaml"), overlay);
    // Once the auth block is replaced, the credentials follow it, and the recorded user name takes
    // the place of the old one.
    EXPECT_EQ(se::write_env_yaml(chain_with_credentials(), path, {.skip_if_configured = false}).status,
              "written");
    EXPECT_EQ(pyyaml_load(dir.path() / "env.local.yaml")["credentials"]["username"], "alice.w");
}

TEST(SignonLocalCredentials, RefusedOverlayStopsEverything) {
    struct Case {
        const char* name;
        const char* overlay;
        std::string expected_suffix;
    };
    // The error must name the innermost part that has the wrong shape: the document, credentials,
    // or credentials.accounts.
    const Case cases[] = {
        {"list document", "- a\n", ": top level is not a mapping"},
        {"credentials text", "credentials: x\n", ": credentials is not a mapping"},
        {"accounts mapping", "credentials:\n  accounts: {admin: x}\n", ": credentials.accounts is not a list"},
        {"invalid YAML", "credentials: [1\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto path = dir.write("env.yaml", "x: 1\n");
        const auto overlay_path = dir.write("env.local.yaml", c.overlay);
        try {
            se::write_env_yaml(chain_with_credentials(), path);
            ADD_FAILURE() << "expected an error";
        } catch (const vexlorin::InvalidInput& e) {
            const std::string message = e.what();
            // The message starts with the path of the overlay and not that of env.yaml, so the
            // user knows which of the two files to repair.
            EXPECT_TRUE(message.starts_with(overlay_path.string())) << message;
            EXPECT_TRUE(message.ends_with(c.expected_suffix)) << message;
            // The recorded password contains this text; an error message must not show it.
            EXPECT_EQ(message.find("s3cret"), std::string::npos);
        }
        // env.yaml itself is fine in these cases and still stays as it was. The overlay therefore
        // has to be read and checked before either file is written; otherwise env.yaml would refer
        // to credentials that were not stored.
        EXPECT_EQ(dir.read("env.yaml"), "x: 1\n");
        EXPECT_EQ(dir.read("env.local.yaml"), c.overlay);
    }
}

TEST(SignonLocalCredentials, PasteImportAfterwardsKeepsThem) {
    TempDir dir;
    se::write_env_yaml(chain_with_credentials(), dir.path() / "api_tests" / "env.yaml");
    // Runs the real program in the temporary folder, where it finds the api_tests folder made by
    // the first write.
    const auto run = vexlorin::testing::run_command(
        {vexlorin::testing::vxl_binary(), "api", "auth", "--header", "Authorization: Bearer abcdefghijklmnop",
         "--cookie", "SESSION=0123456789abcdef"},
        dir.path());
    // Stops the test on failure, because the overlay read below would then say nothing about the
    // import.
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const auto overlay_path = dir.path() / "api_tests" / "env.local.yaml";
    const Json overlay = pyyaml_load(overlay_path);
    // The import writes its pasted session into the auth section of the overlay, beside the
    // credentials and not over them.
    EXPECT_EQ(overlay["auth"]["type"], "manual_session");
    EXPECT_EQ(overlay["auth"]["cookies"]["SESSION"], "0123456789abcdef");
    EXPECT_EQ(overlay["credentials"], expected_credentials());
    EXPECT_EQ(mode_of(overlay_path), 0600U);
    // The command works on a file that holds these values, but neither of its streams may print
    // them.
    for (const char* value : {"alice.w", "Pw-s3cret!", "Adm1n#pw"}) {
        EXPECT_EQ(run.out.find(value), std::string::npos) << value;
        EXPECT_EQ(run.err.find(value), std::string::npos) << value;
    }
}
