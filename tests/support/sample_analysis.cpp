/*
 * Runs the analyze subcommands of the built vxl on one recording and turns their output into
 * values a test can compare. Each command goes through vxl(), which adds the database path. The
 * link helpers join the ids that the command prints with the calls handed over at construction, so
 * those calls and the database must describe the same session.
 */
#include "support/sample_analysis.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>

namespace vexlorin::testing {

namespace fs = std::filesystem;

CommandResult Analysis::vxl(std::vector<std::string> args, const fs::path& cwd) const {
    std::vector<std::string> argv = {vxl_binary(), "api", "analyze"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), {"--db", db_path_.string()});
    // With no cwd given, relative arguments such as an --env-yaml file name resolve against the
    // database's folder.
    return run_command(argv, cwd.empty() ? db_path_.parent_path() : cwd);
}

std::int64_t Analysis::id_of(std::string_view method, std::string_view path, std::size_t nth) const {
    std::vector<std::int64_t> ids;
    for (const db::ApiCallRow& call : calls_) {
        if (call.method == method && call.path == path) ids.push_back(call.id);
    }
    // nth counts from zero: if the matching calls have ids 4 and 9, nth 1 gives 9 and nth 2 gives
    // -1.
    return nth < ids.size() ? ids[nth] : -1;
}

std::vector<LinkFacts> Analysis::link_facts() const {
    const CommandResult result = vxl({"deps", "-s", session_, "--json"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    std::map<std::int64_t, const db::ApiCallRow*> by_id;
    // The map points into calls_, which stays unchanged during this const method, so the pointers
    // remain valid.
    for (const db::ApiCallRow& call : calls_) by_id[call.id] = &call;
    std::vector<LinkFacts> out;
    // EXPECT_EQ records a failure but does not stop the function, so this return keeps the output
    // of a failed command from being parsed.
    if (result.exit_code != 0) return out;
    for (const Json& link : json_text::loads(result.out)) {
        // at() throws when a link names a call that is not in calls_, so a partial call list
        // cannot be used here.
        const db::ApiCallRow& target = *by_id.at(link["target_call_id"].get<std::int64_t>());
        const db::ApiCallRow& source = *by_id.at(link["source_call_id"].get<std::int64_t>());
        out.push_back({fmt::format("{} {}", target.method, target.path), link["target_field"].get<std::string>(),
                       fmt::format("{} {}", source.method, source.path), link["source_field"].get<std::string>(),
                       target.id, source.id, link["matched_value"], link["confidence"]});
    }
    return out;
}

std::vector<std::string> Analysis::links() const {
    std::vector<std::string> out;
    for (const LinkFacts& link : link_facts()) {
        out.push_back(fmt::format("{} {} <- {} {}", link.target, link.target_field, link.source, link.source_field));
    }
    return out;
}

Json Analysis::document(std::int64_t call_id) const {
    const CommandResult result = vxl({"convert", "-s", session_, "--call-id", std::to_string(call_id), "--stdout"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // A failed command yields a null Json, with the test already marked as failed.
    return result.exit_code == 0 ? json_text::loads(result.out) : Json();
}

Json Analysis::diff(const fs::path& env_yaml) const {
    const CommandResult result = vxl({"diff", "--baseline-session", session_, "--env-yaml", env_yaml.string()});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return json_text::loads(result.out);
}

void Analysis::expect_quiet_diff(std::int64_t again) const {
    const CommandResult result = vxl({"diff", "--baseline-session", session_, "--run-session", std::to_string(again),
                                      "--env-yaml", "none.yaml"});
    // ASSERT_EQ leaves only this function, which must return void for it to compile; the caller
    // carries on.
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const Json report = json_text::loads(result.out);
    EXPECT_EQ(report["endpoints_with_issues"], Json::array()) << report.dump(2);
    EXPECT_EQ(report["missing_in_run"], Json::array()) << report.dump(2);
}

}  // namespace vexlorin::testing
