#pragma once

#include "api/analyzer/blueprints/blueprint_writer.hpp"
#include "api/analyzer/signon/signon_probe.hpp"
#include "api/api_router.hpp"
#include "api/recorder/recorder_commands.hpp"

#include <functional>
#include <string>
#include <vector>

// What the `vxl` command tree calls outside itself: the recorder commands, the API command
// router and the operations of the analyze commands. A default-constructed Calls holds the
// modules built into this binary; tests put recording fakes in their place.
namespace vexlorin::outside_calls {

struct Calls {
    std::function<int(const recorder_commands::StartOptions&, const stdio::Io&)> cmd_start = recorder_commands::cmd_start;
    std::function<int(const recorder_commands::SessionsOptions&, const stdio::Io&)> cmd_sessions = recorder_commands::cmd_sessions;
    std::function<int(const recorder_commands::CallsOptions&, const stdio::Io&)> cmd_calls = recorder_commands::cmd_calls;
    std::function<int(const recorder_commands::PruneOptions&, const stdio::Io&)> cmd_prune = recorder_commands::cmd_prune;
    std::function<int(const recorder_commands::ShowOptions&, const stdio::Io&)> cmd_show = recorder_commands::cmd_show;
    std::function<int(const recorder_commands::SearchOptions&, const stdio::Io&)> cmd_search = recorder_commands::cmd_search;
    // The router, over a command line without the program name.
    std::function<int(const std::vector<std::string>&, const stdio::Io&)> router = api_router::main;
    blueprint_writer::ConvertCalls convert{};
    signon_probe::LoginCalls login{};
};

}  // namespace vexlorin::outside_calls
