/*
 * Picks the handler for a command line by its leading words and runs it with the remaining
 * arguments. main fills a fresh Registry through register_builtin_entries and passes it to
 * dispatch, which asks find for the longest matching path, strips those words and calls the entry.
 * Entries are either a module's own main or a closure from module_entry that builds a parser
 * around a ModuleCommand. A second list, module_entries, offers handlers by module name and does
 * not go through the Registry.
 */
#include "api/api_router.hpp"

#include "api/analyzer/sessions/archive.hpp"
#include "api/enrich/merge.hpp"
#include "api/analyzer/sessions/baseline_compare.hpp"
#include "api/analyzer/blueprints/blueprint_writer.hpp"
#include "api/analyzer/sessions/capture_audit.hpp"
#include "api/analyzer/project/case_exporter.hpp"
#include "api/analyzer/links/chain_view.hpp"
#include "api/analyzer/links/linkage_finder.hpp"
#include "api/analyzer/signon/paste_login.hpp"
#include "api/analyzer/sessions/recording_roster.hpp"
#include "api/analyzer/run_report/run_page.hpp"
#include "api/analyzer/signon/signon_probe.hpp"
#include "api/analyzer/project/suite_lint.hpp"
#include "api/commands/addon_setup.hpp"
#include "api/commands/ca_trust.hpp"
#include "api/commands/init.hpp"
#include "api/command_table.hpp"
#include "api/commands/upgrade.hpp"
#include "api/common/stdio.hpp"
#include "api/integrations/norvane_upload.hpp"
#include "core/json_text.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace vexlorin::api_router {

// Replacing in place keeps paths unique, which find relies on: two different paths of equal length
// cannot both be a prefix of the same command line.
void Registry::add(std::vector<std::string> path, Entry entry) {
    const auto same = std::find_if(entries_.begin(), entries_.end(), [&](const auto& row) { return row.first == path; });
    if (same != entries_.end()) {
        same->second = std::move(entry);
    } else {
        entries_.emplace_back(std::move(path), std::move(entry));
    }
}

// With {"analyze"} and {"analyze", "deps"} registered, the line "analyze deps --db x" matches both
// and the second wins with words = 2. The returned Match points into entries_, so a later add may
// leave it dangling.
std::optional<Registry::Match> Registry::find(const std::vector<std::string>& args) const {
    std::optional<Match> best;
    for (const auto& [path, entry] : entries_) {
        // The size test must come first: std::equal takes its length from path and would read past
        // the end of a shorter args.
        const bool is_prefix = path.size() <= args.size() && std::equal(path.begin(), path.end(), args.begin());
        if (is_prefix && (!best || path.size() > best->words)) best = Match{&entry, path.size()};
    }
    return best;
}

// The closure holds its own copy of command, but prog and description are string views, so their
// text must outlive the entry. Options and parser are rebuilt on each call, so no parsing state
// carries over between runs.
Entry module_entry(ModuleCommand command) {
    return [command](const std::vector<std::string>& args, const stdio::Io& io) {
        std::vector<arg_parse::OptionDef> options;
        command.add_args(options);
        const arg_parse::Parser parser{command.prog, command.description, options};
        return arg_parse::run(parser, args, io.out, io.err,
                              [&](const arg_parse::Parsed& parsed) { return command.run(parsed, io); });
    };
}

namespace {

// These constants are initialised at program start, where help_of throws if the table has no such
// row and the process would terminate; renaming a command therefore means changing the table and
// this lookup together. The table is constexpr, so it is ready whatever the initialisation order
// of the source files.
const ModuleCommand INIT_COMMAND{"vxl api init", command_table::help_of("api", "init"), init::add_args, init::run};
const ModuleCommand UPGRADE_COMMAND{"vxl api upgrade", command_table::help_of("api", "upgrade"), upgrade::add_args,
                                    upgrade::run};
const ModuleCommand CERT_COMMAND{"vxl api cert", command_table::help_of("api", "cert"), ca_trust::add_args,
                                 ca_trust::run};
const ModuleCommand SKILLS_COMMAND{"vxl api skills", command_table::help_of("api", "skills"), addon_setup::add_args,
                                   addon_setup::run};

// Entries whose `main` takes its outside calls last, called with their defaults.
int blueprint_writer_main(const std::vector<std::string>& args, const stdio::Io& io) {
    return blueprint_writer::main(args, io);
}
int run_page_main(const std::vector<std::string>& args, const stdio::Io& io) { return run_page::main(args, io); }
int signon_probe_main(const std::vector<std::string>& args, const stdio::Io& io) {
    return signon_probe::main(args, io);
}

}  // namespace

// The names here are independent of the command words below: recording_roster, for one, has no
// path in register_builtin_entries. A new module that is also a command needs a line in both.
std::vector<std::pair<std::string, Entry>> module_entries() {
    // One line per module with a command entry, kept in name order.
    return {
        {"addon_setup", module_entry(SKILLS_COMMAND)},
        {"archive", archive::main},
        {"baseline_compare", baseline_compare::main},
        {"blueprint_writer", blueprint_writer_main},
        {"ca_trust", module_entry(CERT_COMMAND)},
        {"capture_audit", capture_audit::main},
        {"chain_view", chain_view::main},
        {"init", module_entry(INIT_COMMAND)},
        {"linkage_finder", linkage_finder::main},
        {"merge", merge::main},
        {"paste_login", paste_login::main},
        {"recording_roster", recording_roster::main},
        {"run_page", run_page_main},
        {"signon_probe", signon_probe_main},
        {"suite_lint", suite_lint::main},
        {"upgrade", module_entry(UPGRADE_COMMAND)},
    };
}

void register_builtin_entries(Registry& registry) {
    // One line per module command entry, e.g.
    // registry.add({"analyze", "deps"}, linkage_finder::main);
    registry.add({"analyze", "deps"}, linkage_finder::main);
    registry.add({"analyze", "links"}, chain_view::main);
    registry.add({"analyze", "archive"}, archive::main);
    registry.add({"analyze", "diff"}, baseline_compare::main);
    registry.add({"analyze", "enrich"}, merge::main);
    registry.add({"analyze", "report"}, run_page_main);
    registry.add({"auth"}, paste_login::main);
    registry.add({"init"}, module_entry(INIT_COMMAND));
    registry.add({"upgrade"}, module_entry(UPGRADE_COMMAND));
    registry.add({"cert"}, module_entry(CERT_COMMAND));
    registry.add({"skills"}, module_entry(SKILLS_COMMAND));
    registry.add({"export"}, case_exporter::main);
    registry.add({"norvane"}, norvane_upload::main);
    registry.add({"validate"}, suite_lint::main);
}

// For "analyze deps --db x", the entry receives just "--db x". The entry pointer stays valid
// during the call because registry is held by const reference and outlives it.
int dispatch(const Registry& registry, const std::vector<std::string>& args, const stdio::Io& io) {
    const auto match = registry.find(args);
    if (!match) {
        // The command words: the first, and the second under the analyze group.
        std::string words = args.empty() ? "" : args[0];
        // "analyze foo --x" is reported as 'analyze foo', but "foo bar" as 'foo', since outside
        // the analyze group the second word is an argument.
        if (words == "analyze" && args.size() > 1) words += " " + args[1];
        stdio::print_error(io.err, fmt::format("command '{}' is not available in this build", words));
        return 1;
    }
    const std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(match->words), args.end());
    return (*match->entry)(rest, io);
}

// The registry is local, so every call starts from the same built-in set.
int main(const std::vector<std::string>& args, const stdio::Io& io) {
    Registry registry;
    register_builtin_entries(registry);
    return dispatch(registry, args, io);
}

}  // namespace vexlorin::api_router
