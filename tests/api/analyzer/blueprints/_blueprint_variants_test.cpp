/*
 * Checks how test switches, account roles and login paths are read from YAML settings, how values
 * are turned into text, and how cases are appended to a blueprint list. The settings tests share
 * one path: a row's YAML goes into a temporary directory, a loader gets the path, and its result
 * is compared with the row. Strategy rows hold just their differences from the defaults, which a
 * helper expands into a full record. The other tests call their functions on values built in
 * memory, starting from one sample set of arguments. Most tables reuse a single file name, so a
 * load has to follow its own write at once.
 */
#include "api/analyzer/blueprints/_blueprint_variants.hpp"

#include "core/errors.hpp"
#include "core/json_text.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace bv = vexlorin::_blueprint_variants;
using vexlorin::Json;
using vexlorin::testing::TempDir;

namespace {

// Copies the defaults and overwrites the named switches, so {"auth": {"invalid_token": false}}
// expects the other seven to stay as they are, and an empty object expects plain defaults.
// Assigning to a key that already exists keeps its position, which lets callers compare dumps as
// text.
Json switches_with(const Json& changes) {
    Json expected = bv::_DEFAULT_TEST_STRATEGY;
    for (const auto& [group, values] : changes.items()) {
        for (const auto& [name, value] : values.items()) expected[group][name] = value;
    }
    return expected;
}

// The dumps are compared rather than the values, so the order of groups and switches is part of
// the expectation as well as their settings.
TEST(TestStrategy, DefaultsHoldEightSwitchesInOrder) {
    const Json expected = Json::parse(R"({
        "auth": {"invalid_token": true, "cross_role": true},
        "lifecycle": {"pagination_boundary": true, "repeat_create": true, "post_delete_access": true},
        "validation": {"missing_required_per_field": false, "boundary_numeric": true, "injection_string": true}
    })");
    EXPECT_EQ(bv::_DEFAULT_TEST_STRATEGY.dump(), expected.dump());
}

TEST(TestStrategy, BlockOverlaysDefaultsSwitchBySwitch) {
    struct Case {
        const char* name;
        const char* yaml;
        Json changes;
    };
    // Scalars count by truthiness: 0, null, an empty list and YAML's off turn a switch off, while
    // the quoted text "false" is not empty and leaves invalid_token on. "yes please" turns on
    // missing_required_per_field, the one switch whose default is false. A block or group of the
    // wrong type changes nothing, and neither do names that the defaults lack.
    const Case cases[] = {
        {"blank file", "", Json::object()},
        {"comments only", "# nothing\n", Json::object()},
        {"no block", "base_url: http://x\n", Json::object()},
        {"null block", "test_strategy:\n", Json::object()},
        {"list block", "test_strategy: [auth]\n", Json::object()},
        {"one switch off", "test_strategy:\n  validation: {injection_string: false}\n",
         {{"validation", {{"injection_string", false}}}}},
        {"zero is false", "test_strategy:\n  auth: {invalid_token: 0}\n",
         {{"auth", {{"invalid_token", false}}}}},
        {"quoted false is true", "test_strategy:\n  auth: {invalid_token: \"false\"}\n",
         Json::object()},
        {"null switch is false", "test_strategy:\n  auth: {cross_role: null}\n",
         {{"auth", {{"cross_role", false}}}}},
        {"empty list is false", "test_strategy:\n  lifecycle: {repeat_create: []}\n",
         {{"lifecycle", {{"repeat_create", false}}}}},
        {"yaml off is false", "test_strategy:\n  lifecycle: {post_delete_access: off}\n",
         {{"lifecycle", {{"post_delete_access", false}}}}},
        {"text turns on", "test_strategy:\n  validation: {missing_required_per_field: yes please}\n",
         {{"validation", {{"missing_required_per_field", true}}}}},
        {"group as list", "test_strategy:\n  validation: [boundary_numeric]\n", Json::object()},
        {"extra group and switch", "test_strategy:\n  ui: {x: true}\n  auth: {foo: false}\n",
         Json::object()},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir.write("env.yaml", c.yaml);
        const Json got = bv::_load_test_strategy(path);
        // Text comparison also catches an added key or a changed order: the row with the ui group
        // and the foo switch passes only if neither of them gets into the result.
        EXPECT_EQ(got.dump(), switches_with(c.changes).dump());
    }
}

TEST(TestStrategy, UnreadableInputGivesDefaults) {
    TempDir dir;
    const auto invalid_yaml = dir.write("bad.yaml", "test_strategy: [unclosed\n");
    // The byte E9 begins a longer sequence in UTF-8 but is followed by a brace, so the text cannot
    // be decoded. Apart from that the YAML is well formed, which keeps this input different from
    // the syntax error in bad.yaml.
    const auto invalid_utf8 = dir.write("latin1.yaml", "test_strategy:\n  auth: {x: \xe9}\n");
    // In turn: an empty path, a file that does not exist, a YAML syntax error, undecodable bytes
    // and a directory. The strategy falls back to its defaults for each of them, and the accounts
    // to an empty list, without an exception.
    for (const std::filesystem::path& path :
         {std::filesystem::path(), dir.path() / "missing.yaml", invalid_yaml, invalid_utf8,
          dir.path()}) {
        SCOPED_TRACE(path.string());
        EXPECT_EQ(bv::_load_test_strategy(path), bv::_DEFAULT_TEST_STRATEGY);
        EXPECT_TRUE(bv::_load_auth_accounts(path).empty());
    }
}

// Changing a returned record must reach neither a later result nor the shared defaults. If the
// loader handed out the defaults themselves, switching invalid_token off here would show in the
// next call.
TEST(TestStrategy, EachCallReturnsItsOwnRecord) {
    Json first = bv::_load_test_strategy(std::filesystem::path{});
    first["auth"]["invalid_token"] = false;
    EXPECT_EQ(bv::_load_test_strategy(std::filesystem::path{})["auth"]["invalid_token"], true);
    EXPECT_EQ(bv::_DEFAULT_TEST_STRATEGY["auth"]["invalid_token"], true);
}

// A document that parses but has a list at its top is told apart from one that cannot be read: it
// raises InvalidInput instead of giving defaults. The message carries the path and names the type
// found, so a user can see which file to correct. Both loaders keep to this rule.
TEST(TestStrategy, NonMappingDocumentIsAnError) {
    TempDir dir;
    const auto path = dir.write("env.yaml", "- a\n- b\n");
    const std::string expected = path.string() + ": the top level is not a mapping (found list)";
    try {
        bv::_load_test_strategy(path);
        FAIL() << "no error";
    } catch (const vexlorin::InvalidInput& e) {
        EXPECT_EQ(e.what(), expected);
    }
    EXPECT_THROW(bv::_load_auth_accounts(path), vexlorin::InvalidInput);
}

TEST(AuthAccounts, RolesAreTrimmedDistinctAndInOrder) {
    struct Case {
        const char* name;
        const char* yaml;
        std::vector<std::string> expected;
    };
    // In the mixed row '  admin  ' is trimmed to admin, the second admin is a repeat, and the
    // empty text, the number 3 and the bare text entry give no role, which leaves admin and member
    // in file order. The last row shows that trimming also takes the full-width space U+3000. A
    // null or false auth counts as no accounts.
    const Case cases[] = {
        {"mixed entries",
         "auth:\n  accounts:\n    - {role: '  admin  '}\n    - {role: admin}\n    - {role: ''}\n"
         "    - {role: 3}\n    - member-text\n    - {role: member}\n",
         {"admin", "member"}},
        {"accounts as mapping", "auth:\n  accounts: {role: admin}\n", {}},
        {"no auth", "base_url: x\n", {}},
        {"auth null", "auth:\n", {}},
        {"auth false", "auth: false\n", {}},
        {"no role key", "auth:\n  accounts:\n    - {username: a}\n", {}},
        {"chinese role", "auth:\n  accounts:\n    - {role: \"\\u3000审核员\\u3000\"}\n", {"审核员"}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir.write("env.yaml", c.yaml);
        EXPECT_EQ(bv::_load_auth_accounts(path), c.expected);
    }
}

// A unified project's accounts are roles by their role, else their key, before the roles of its
// api: block; the machine-local vexlo.local.yaml is never read for them.
TEST(AuthAccounts, AUnifiedProjectsAccountsComeFirstFromTheCommittedFileOnly) {
    struct Case {
        const char* name;
        const char* vexlo;
        std::vector<std::string> expected;
    };
    // In the first row boss gives its trimmed role 管理员, while auditor and guest have no role and
    // fall back to their keys, even though guest is null. The api: block then adds member alone,
    // since 管理员 is already there.
    const Case cases[] = {
        {"role, else key, then the api: block",
         "accounts:\n  boss: {role: ' 管理员 ', username: CHANGE_ME}\n  auditor: {}\n  guest: ~\n"
         "api:\n  auth:\n    accounts:\n      - {role: 管理员}\n      - {role: member}\n",
         {"管理员", "auditor", "guest", "member"}},
        {"no accounts", "api:\n  auth: {type: multi_step}\n", {}},
        {"accounts as a list", "accounts: [admin]\n", {}},
        {"no api: block", "accounts:\n  admin: {}\n  member: {}\n", {"admin", "member"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory for each row keeps the committed and the local file of one row away from
        // the next.
        TempDir dir;
        const auto path = dir.write("vexlo.yaml", std::string("schema: vexlorin.project/v1\n") + c.vexlo);
        // The roles tester, other and local stand in this file alone and appear in no expected
        // list, so reading it would make a row fail.
        dir.write("vexlo.local.yaml", "accounts:\n  tester: {}\n  boss: {role: other}\n"
                                      "api:\n  auth:\n    accounts:\n      - {role: local}\n");
        EXPECT_EQ(bv::_load_auth_accounts(path), c.expected);
    }
}

// Null and false pass for an absent auth block, but a list with content is refused, because
// accounts cannot be looked up in it by name.
TEST(AuthAccounts, AuthThatIsNeitherMappingNorEmptyIsAnError) {
    TempDir dir;
    const auto path = dir.write("env.yaml", "auth: [a]\n");
    try {
        bv::_load_auth_accounts(path);
        FAIL() << "no error";
    } catch (const vexlorin::InvalidInput& e) {
        EXPECT_EQ(e.what(), path.string() + ": auth is not a mapping (found list)");
    }
}

TEST(LoginPaths, TheLoginChainsStepPaths) {
    struct Case {
        const char* name;
        const char* yaml;
        std::vector<std::string> expected;
    };
    // Only text paths count, and a path ends at its question mark: /login?next=%2F becomes /login.
    // The placeholder of a generated skeleton and the number 7 give nothing. An auth list yields
    // no paths here, whereas the accounts loader raises an error for the same input.
    const Case cases[] = {
        {"two steps, a query cut",
         "auth:\n  steps:\n    - {name: csrf, method: GET, path: /login?next=%2F}\n"
         "    - {name: login, method: POST, path: /api/sessions}\n",
         {"/login", "/api/sessions"}},
        {"the skeleton's placeholder", "auth:\n  steps:\n    - {name: login, path: \"__TODO_LOGIN_PATH__\"}\n", {}},
        {"a step without a path", "auth:\n  steps:\n    - {name: login}\n    - {path: 7}\n", {}},
        {"steps not a list", "auth:\n  steps: {path: /login}\n", {}},
        {"no auth", "base_url: x\n", {}},
        {"auth a list", "auth: [a]\n", {}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bv::_load_login_paths(dir.write("env.yaml", c.yaml)), c.expected);
    }
    EXPECT_TRUE(bv::_load_login_paths(dir.path() / "missing.yaml").empty());
}

TEST(Notations, LiteralAndPlainForms) {
    struct Case {
        const char* name;
        Json value;
        const char* literal;
        const char* plain;
    };
    // The literal form follows Python's repr and the plain form its str, so they differ for
    // top-level text alone; text inside a list or mapping is quoted in both. Single quotes are
    // preferred, double quotes are used for text that holds just a single quote, and with both
    // kinds present the single one is escaped. An integral float keeps its ".0", which tells 1.0
    // from the integer 1.
    const Case cases[] = {
        {"text", "abc", "'abc'", "abc"},
        {"empty text", "", "''", ""},
        {"single quote", "it's", "\"it's\"", "it's"},
        {"both quotes", "a'b\"c", "'a\\'b\"c'", "a'b\"c"},
        {"escapes", "a\\b\n\t\r\x01", "'a\\\\b\\n\\t\\r\\x01'", "a\\b\n\t\r\x01"},
        {"chinese", "中文", "'中文'", "中文"},
        {"true", true, "True", "True"},
        {"none", nullptr, "None", "None"},
        {"integer", -1, "-1", "-1"},
        {"float integral", 1.0, "1.0", "1.0"},
        {"float large", 1e16, "1e+16", "1e+16"},
        {"float small", 1e-05, "1e-05", "1e-05"},
        {"infinity", std::numeric_limits<double>::infinity(), "inf", "inf"},
        {"list", Json::array({1, "a"}), "[1, 'a']", "[1, 'a']"},
        {"mapping", Json{{"k", "v"}}, "{'k': 'v'}", "{'k': 'v'}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bv::literal_form(c.value), c.literal);
        EXPECT_EQ(bv::plain_form(c.value), c.plain);
    }
}

// Leaves precondition, hints and expectation basis unset, so a test sees what add_case fills in
// for them unless it sets its own.
bv::CaseArguments sample_arguments() {
    return {.testpoint = "tp",
            .expectation = "ex",
            .test_type = "negative",
            .case_category = "negative",
            .design_method = "scenario",
            .priority = "P1",
            .test_data = Json{{"params", {{"a", 1}}}, {"body", nullptr}}};
}

// The second case overrides the three optional arguments, which shows both sides: without them the
// list's default precondition and the basis "assumed" are used and no hints key appears. The dump
// comparison fixes the key order too, with assertion_hints last.
TEST(AddCase, BuildsBlueprintsInKeyOrderWithConsecutiveIds) {
    bv::BlueprintList list{.module = "system", .api_name = "create post",
                           .default_precondition = "无额外前置"};
    bv::add_case(list, sample_arguments());
    bv::CaseArguments second = sample_arguments();
    second.case_precondition = "无已认证会话";
    second.assertion_hints = Json{{"status_code", 200}};
    second.expectation_basis = "recorded";
    bv::add_case(list, second);
    const Json expected = Json::parse(R"([
        {"id": "1", "module": "system", "apiname": "create post", "precondition": "无额外前置",
         "testpoint": "tp", "expectation": "ex", "expectation_basis": "assumed", "test_type": "negative",
         "case_category": "negative", "design_method": "scenario", "priority": "P1",
         "test_data": {"params": {"a": 1}, "body": null}},
        {"id": "2", "module": "system", "apiname": "create post", "precondition": "无已认证会话",
         "testpoint": "tp", "expectation": "ex", "expectation_basis": "recorded", "test_type": "negative",
         "case_category": "negative", "design_method": "scenario", "priority": "P1",
         "test_data": {"params": {"a": 1}, "body": null}, "assertion_hints": {"status_code": 200}}
    ])");
    EXPECT_EQ(list.cases.dump(), expected.dump());
    // The stored ids are the texts "1" and "2", while the counter is a number and already holds
    // the id of the case to come.
    EXPECT_EQ(list.next_id, 3);
}

TEST(AddCase, FillsDefaultsForEmptyArguments) {
    struct Case {
        const char* name;
        Json test_data;
        std::optional<std::string> precondition;
        Json hints;
    };
    // Empty and absent are treated alike: an empty precondition takes the list's default just as a
    // missing one does. Null, an empty object and a list all become the same test data, with empty
    // params and a null body, and hints of those kinds leave no key behind.
    const Case cases[] = {
        {"null data, no precondition", nullptr, std::nullopt, nullptr},
        {"empty data, empty precondition", Json::object(), "", Json::object()},
        {"list data", Json::array({1}), std::nullopt, Json::array({1})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bv::BlueprintList list{.module = "m", .api_name = "a", .default_precondition = "已准备依赖 fixture"};
        bv::CaseArguments args = sample_arguments();
        args.test_data = c.test_data;
        args.case_precondition = c.precondition;
        args.assertion_hints = c.hints;
        bv::add_case(list, args);
        const Json& blueprint = list.cases.at(0);
        EXPECT_EQ(blueprint["test_data"].dump(), R"({"params":{},"body":null})");
        EXPECT_EQ(blueprint["precondition"], "已准备依赖 fixture");
        EXPECT_FALSE(blueprint.contains("assertion_hints"));
    }
}

}  // namespace
