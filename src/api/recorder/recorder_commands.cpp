#include "api/recorder/recorder_commands.hpp"

#include "core/settings.hpp"

#include <cstdio>

namespace vexlorin::recorder_commands {
namespace {

int not_available() {
    std::fputs("Error: recorder commands are not available yet\n", stderr);
    return 1;
}

}  // namespace

int cmd_start(const StartOptions&) { return not_available(); }
int cmd_sessions(const SessionsOptions&) { return not_available(); }
int cmd_calls(const CallsOptions&) { return not_available(); }
int cmd_prune(const PruneOptions&) { return not_available(); }
int cmd_show(const ShowOptions&) { return not_available(); }
int cmd_search(const SearchOptions&) { return not_available(); }

std::string sign_on_host() { return settings::env("VEXLORIN_SIGN_ON_HOST").value_or("sso.example.com"); }

}  // namespace vexlorin::recorder_commands
