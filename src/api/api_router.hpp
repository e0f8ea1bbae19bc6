#pragma once

#include "api/common/arg_parse.hpp"
#include "api/common/stdio.hpp"

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The API command router: the pass-through commands of `vxl api` end here, and it hands each
// command line to the command entry of the module registered for its leading words.
namespace vexlorin::api_router {

// A module's command entry: gets the arguments after its command words and the streams to use,
// returns the exit status.
using Entry = std::function<int(const std::vector<std::string>& args, const stdio::Io& io)>;

// Command entries keyed by their command words ({"analyze", "deps"}, {"auth"}, ...).
class Registry {
public:
    // Registers `entry` under `path`; a later entry for the same path replaces the earlier one.
    void add(std::vector<std::string> path, Entry entry);

    struct Match {
        const Entry* entry;
        std::size_t words;  // how many leading words of the command line its path took
    };
    // The entry whose path is the longest prefix of `args`.
    std::optional<Match> find(const std::vector<std::string>& args) const;

private:
    std::vector<std::pair<std::vector<std::string>, Entry>> entries_;
};

// A command module entered through `add_args` (declares its options on the parser) and `run`
// (executes from the parsed values and returns the exit status).
struct ModuleCommand {
    std::string_view prog;  // "vxl api init"
    std::string_view description;
    void (*add_args)(std::vector<arg_parse::OptionDef>& parser);
    int (*run)(const arg_parse::Parsed& args, const stdio::Io& io);
};

// The entry of such a module: builds its parser, parses (help: 0, bad options: 2) and runs; an
// error leaving `run` is one "Error: ..." line with status 1.
Entry module_entry(ModuleCommand command);

// Every module command entry by its module name, in name order, whether or not a `vxl api`
// command reaches it (`vxl module <name>`).
std::vector<std::pair<std::string, Entry>> module_entries();

// Registers the command entries of the modules built into this binary.
void register_builtin_entries(Registry& registry);

// Runs the entry that `args` select with the remaining arguments and `io`, and returns its
// status; with no entry for them writes "Error: ..." on `io.err` and returns 1.
int dispatch(const Registry& registry, const std::vector<std::string>& args, const stdio::Io& io);

// The router's entry: a command line without the program name, dispatched over the built-in
// entries.
int main(const std::vector<std::string>& args, const stdio::Io& io);

}  // namespace vexlorin::api_router
