/*
 * Checks how a registry of command paths is searched and called. Recording entries note their own
 * name and the arguments they receive, so each dispatch shows which path won, what was left over
 * and which status came back. A second test covers command lines that match no entry, which must
 * give status 1 and one message on the error stream.
 */
#include "api/api_router.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace vexlorin::api_router {
namespace {

TEST(ApiRouter, DispatchesToTheLongestMatchingPathWithTheRemainingArguments) {
    std::vector<std::string> seen;
    std::string which;
    const auto recorder = [&](std::string name, int status) {
        // Name and status are copied because the factory's parameters are gone once it returns;
        // the two result variables stay shared by reference.
        return [&, name, status](const std::vector<std::string>& args, const stdio::Io& io) {
            which = name;
            seen = args;
            io.out << name;
            return status;
        };
    };
    Registry registry;
    registry.add({"analyze"}, recorder("analyze", 0));
    registry.add({"analyze", "deps"}, recorder("old deps", 0));
    // The same path is added twice on purpose: the later entry replaces the earlier one, so "old
    // deps" must not be reached.
    registry.add({"analyze", "deps"}, recorder("deps", 4));
    registry.add({"auth"}, recorder("auth", 0));

    struct Case {
        std::vector<std::string> args;
        std::string entry;
        std::vector<std::string> rest;
        int status;
    };
    const std::vector<Case> cases = {
        {{"analyze", "deps", "-s", "5", "--help"}, "deps", {"-s", "5", "--help"}, 4},
        {{"analyze", "links", "x"}, "analyze", {"links", "x"}, 0},
        {{"auth"}, "auth", {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        std::ostringstream out, err;
        std::istringstream in;
        EXPECT_EQ(dispatch(registry, c.args, {out, err, in}), c.status);
        EXPECT_EQ(which, c.entry);
        EXPECT_EQ(seen, c.rest);
        EXPECT_EQ(out.str(), c.entry);  // the entry wrote on the streams it was handed
        EXPECT_EQ(err.str(), "");
    }
}

TEST(ApiRouter, ReportsCommandsWithoutAnEntry) {
    Registry registry;
    registry.add({"analyze", "deps"}, [](const std::vector<std::string>&, const stdio::Io&) { return 0; });
    // Only command words appear in the message: "analyze diff" keeps both, while "x" and the
    // options are dropped.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"analyze", "diff", "--base", "1"}, "Error: command 'analyze diff' is not available in this build\n"},
        {{"mcp-serve", "x"}, "Error: command 'mcp-serve' is not available in this build\n"},
        {{"authx", "--help"}, "Error: command 'authx' is not available in this build\n"},
    };
    for (const auto& [args, message] : cases) {
        SCOPED_TRACE(message);
        std::ostringstream out, err;
        std::istringstream in;
        EXPECT_EQ(dispatch(registry, args, {out, err, in}), 1);
        EXPECT_EQ(out.str(), "");
        EXPECT_EQ(err.str(), message);
    }
}

}  // namespace
}  // namespace vexlorin::api_router
