/*
 * Builds the command tree of `vxl` and runs it. `main` prepares the allocator and the streams,
 * drops the program name and wraps the router, then `run` hands the tree to the command parser.
 * The words `init`, `run` and `module` are pass-through commands: their handlers receive the
 * remaining arguments unparsed, the first two read them with an option table and the third
 * compares them by hand. Handlers write to the streams of the given `Io` and return the exit
 * status, so a status chosen deep in a handler travels back up as the result of the process entry.
 */
#include "vxl_command.hpp"

#include "api/api_router.hpp"
#include "api/common/command_parser.hpp"
#include "api/command_tree.hpp"
#include "api/commands/init.hpp"
#include "api/mcp_server.hpp"
#include "api/common/arg_parse.hpp"
#include "api/common/stdio.hpp"
#include "core/clock.hpp"
#include "core/process.hpp"
#include "pipeline/scaffold.hpp"
#include "core/settings.hpp"
#include "pipeline/orchestrator.hpp"
#include "report/browser_outcome_command.hpp"
#include "ui/ui_bootstrap.hpp"
#include "ui/ui_commands.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <malloc.h>
#include <string>
#include <string_view>
#include <vector>

namespace vexlorin::vxl_command {
namespace {

constexpr arg_parse::OptionDef INIT_OPTIONS[] = {
    {"--force", "", "", arg_parse::ValueKind::flag, "重写 vexlo.yaml，并覆盖 api_tests 的模板文件（先备份已有 env.yaml）"},
};
constexpr arg_parse::Parser INIT_PARSER{"vxl init", "在目标目录（默认当前目录）生成统一的双层项目：vexlo.yaml、api_tests/、webui_tests/。",
                                        INIT_OPTIONS, {}, "[TARGET]"};

// The UI layer of the scaffold: the UI test project's bootstrap.
std::optional<std::filesystem::path> ui_layer(const std::filesystem::path& root) {
    // Of the bootstrap's result just the skills source goes back to the scaffold.
    return ui_bootstrap::ui_bootstrap(root).skills_source;
}

// `vxl init [TARGET] [--force]`: the unified scaffold, its summary lines on standard output.
int _init(const std::vector<std::string>& args, const command_parser::Io& io) {
    // Positional arguments are separated before the option parser runs, so the target may stand
    // before or after the option: `demo --force` and `--force demo` both give options {"--force"}
    // and targets {"demo"}. A lone "-" counts as a target.
    std::vector<std::string> options;
    std::vector<std::string> targets;
    for (const auto& arg : args) (arg.starts_with("-") && arg != "-" ? options : targets).push_back(arg);
    if (targets.size() > 1) options.push_back(targets[1]);  // reported as unrecognized
    // The body captures the local vectors and the streams by reference, so it has to run before
    // this function returns.
    return arg_parse::run(INIT_PARSER, options, io.out, io.err, [&](const arg_parse::Parsed& parsed) {
        const scaffold::Layers layers{
            .api_init =
                [&](const std::filesystem::path& root, bool force, init::EnvYaml env_yaml) {
                    // The API layer's own next-step text is left to this function, which prints
                    // one text for both layers at the end.
                    init::init_project({.root = root,
                                        .dir = "api_tests",
                                        .force = force,
                                        .next_steps = init::NextSteps::left_to_caller,
                                        .env_yaml = env_yaml},
                                       io.out);
                },
            .ui_bootstrap = ui_layer};
        // The callbacks above do nothing until this call uses them. The timestamp is local time
        // down to the second, in the form YYYYMMDD-HHMMSS, and is read once so that one run has
        // one stamp.
        const auto summary = scaffold::init_unified_project(
            {.target = targets.empty() ? std::filesystem::path(".") : std::filesystem::path(targets[0]),
             .force = parsed.flag("--force"),
             .version = settings::version(),
             .timestamp = clock::format_local(clock::now(), "%Y%m%d-%H%M%S")},
            layers);
        // The API layer has written to the same stream by now; the blank line sets the summary
        // apart from its output.
        io.out << "\n";
        for (const auto& line : summary) io.out << line << "\n";
        // `canonical` throws for a path that does not exist, so the root is resolved after the
        // scaffold has run. It also turns the default "." into an absolute path for the text
        // below.
        const std::filesystem::path root =
            std::filesystem::canonical(targets.empty() ? std::filesystem::path(".") : std::filesystem::path(targets[0]));
        io.out << scaffold::next_steps_text(root) << std::flush;
        return 0;
    });
}

constexpr std::string_view MODULE_USAGE = "Usage: vxl module NAME [ARGS]...\n       vxl module --list\n";

// `vxl module <name> [args]`: a module's own command entry, with its own help and statuses.
int run_module(const std::vector<std::string>& args, const command_parser::Io& io) {
    auto entries = api_router::module_entries();
    // The server's entry is added by hand because the router's table does not carry it; see the
    // wrapper in `main`.
    entries.emplace_back("mcp_server", mcp_server::main);
    // Sorting the merged table gives `--list` an alphabetical order that does not depend on how
    // the router arranges its entries.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // Just the first argument is compared with the help words, so `vxl module NAME --help` reaches
    // the module and shows that module's help.
    if (args.empty() || args[0] == "--help" || args[0] == "-h") {
        io.out << MODULE_USAGE << "\nRuns a module's command entry by its module name.\n";
        // The text is the same in both cases, but a call without a name is a usage error (2) while
        // a request for help succeeds (0).
        return args.empty() ? 2 : 0;
    }
    if (args[0] == "--list") {
        for (const auto& [name, entry] : entries) io.out << name << "\n";
        return 0;
    }
    for (const auto& [name, entry] : entries) {
        // Names must match exactly. The module gets the arguments after its name, so `NAME --list
        // x` passes {"--list", "x"}, and its return value becomes the exit status.
        if (name == args[0]) return entry(std::vector<std::string>(args.begin() + 1, args.end()), io);
    }
    io.err << MODULE_USAGE
           << fmt::format("Error: no module named '{}' (see 'vxl module --list')\n", args[0]);
    return 2;
}

command_parser::Command module_command() {
    return {.kind = command_parser::CommandKind::pass_through,
            .word = "module",
            .help = "Run a module's command entry by its module name.",
            .pass_through = run_module};
}

// `vxl ui`: the UI layer's commands.
command_parser::Command ui_app() {
    command_parser::Command group{.kind = command_parser::CommandKind::group,
                                  .word = "ui",
                                  .help = "UI 层测试：测试意图检查、UI 项目初始化、浏览器 trace 与运行报告。"};
    group.subcommands.push_back(ui_commands::check_command());
    group.subcommands.push_back(ui_commands::init_command());
    group.subcommands.push_back(browser_outcome_command::report_command());
    return group;
}

// `--api-arg` and `--ui-arg` are listed so that the parser knows them, but `_run` normally takes
// them and their values out beforehand.
constexpr arg_parse::OptionDef RUN_OPTIONS[] = {
    {"--api-arg", "", "ARG", arg_parse::ValueKind::text, "an argument for the API layer's pytest run (repeatable; --api-arg=--junitxml=x.xml)"},
    {"--ui-arg", "", "ARG", arg_parse::ValueKind::text, "an argument for the UI layer's pytest run (repeatable)"},
    {"--keyword", "-k", "EXPR", arg_parse::ValueKind::text, "pytest -k expression for both layers"},
    {"--root", "", "DIR", arg_parse::ValueKind::text, "where to look for the project (default: the working directory)"},
    {"--no-ui", "", "", arg_parse::ValueKind::flag, "skip the UI layer"},
    {"--no-api", "", "", arg_parse::ValueKind::flag, "skip the API layer"},
    {"--headed", "", "", arg_parse::ValueKind::flag, "run the UI layer with a visible browser"},
    {"--no-report", "", "", arg_parse::ValueKind::flag, "write no combined report"},
};
constexpr arg_parse::Parser RUN_PARSER{"vxl run",
                                       "Runs the UI layer, then the API layer, of the unified project, each as its "
                                       "own pytest run with the results collector, and writes the combined report.",
                                       RUN_OPTIONS};

// One line per layer on standard error: what ran and how it ended.
void report_layers(const orchestrator::RunOutcome& outcome, std::ostream& err) {
    for (const orchestrator::LayerRun& layer : outcome.layers) {
        // A missing exit code means that the layer was not run. The `continue` also skips the
        // warning about a results document, which such a layer could not have written.
        if (!layer.exit_code) {
            err << fmt::format("[{}] no test files, not run\n", layer.layer);
            continue;
        }
        const int code = *layer.exit_code;
        // The signal is tested before the exit code, because a crashed layer has a code too and
        // would otherwise be shown as an ordinary failure.
        if (layer.signal != 0) {
            err << fmt::format("[{}] crashed: its test run was ended by {} (exit status {})\n", layer.layer,
                               process::signal_name(layer.signal), code);
        } else if (code == orchestrator::_NO_TESTS) {
            // This branch stands before the general one, which would print a non-zero "no tests"
            // code as a failure.
            err << fmt::format("[{}] no tests collected\n", layer.layer);
        } else {
            err << fmt::format("[{}] {} (exit status {})\n", layer.layer, code == 0 ? "passed" : "failed", code);
        }
        // The check covers a layer that ran whatever its ending, so a passed run without a results
        // document is reported as well.
        if (!layer.results_path) {
            err << fmt::format("Warning: the {} layer wrote no results document in {}\n", layer.layer,
                               outcome.runs_dir.string());
        }
    }
}

// `vxl run`: both layers of the unified project and the combined report; exit 0 when every
// layer passed, collected no tests or was not run, else 1; 128 + the signal after a stop
// signal (130 Ctrl-C, 143 SIGTERM), which ends the running layer first.
int _run(const std::vector<std::string>& args, const command_parser::Io& io) {
    // A first pass collects the values meant for pytest and leaves the other arguments in `rest`
    // for the option parser. The values are taken verbatim, even when they begin with a dash and
    // look like options of `vxl run`.
    std::vector<std::string> rest, ui_extra, api_extra;
    for (std::size_t i = 0; i < args.size(); ++i) {
        bool matched = false;
        for (auto [name, extra] : {std::pair{std::string_view("--api-arg"), &api_extra},
                                   std::pair{std::string_view("--ui-arg"), &ui_extra}}) {
            const std::string& arg = args[i];
            // The character after the name must be "=", so a longer word such as `--api-args` does
            // not match. The cut is made at that first "=": `--api-arg=--junitxml=x.xml` yields
            // `--junitxml=x.xml`, and `--api-arg=` yields an empty argument.
            if (arg.starts_with(name) && arg.size() > name.size() && arg[name.size()] == '=') {
                extra->push_back(arg.substr(name.size() + 1));
                matched = true;
            } else if (arg == name && i + 1 < args.size()) {
                // Advancing `i` consumes the value, so the outer loop does not look at it again as
                // an argument of its own.
                extra->push_back(args[++i]);
                matched = true;
            }
            // Without this break the second name would be tried on the value just consumed: in
            // `--api-arg --ui-arg x`, the text `--ui-arg` is the API value and must not go on to
            // take `x`.
            if (matched) break;
        }
        // A final `--api-arg` or `--ui-arg` with no value after it also lands here and is left to
        // the parser.
        if (!matched) rest.push_back(args[i]);
    }
    return arg_parse::run(RUN_PARSER, rest, io.out, io.err, [&](const arg_parse::Parsed& parsed) {
        // Held back for the whole run: a stop signal ends the running layer, then the run.
        const process::StopSignals stop;
        const std::filesystem::path start = parsed.text("--root").value_or(".");
        const std::filesystem::path root = orchestrator::find_project_root(start);
        std::error_code ec;
        // One of three signs is enough to accept the root: the project file, API tests, or UI
        // tests. With the error code overload, a path that cannot be examined counts as absent
        // instead of throwing.
        if (!std::filesystem::is_regular_file(root / "vexlo.yaml", ec) &&
            !orchestrator::_has_tests(root / "api_tests") && !orchestrator::_has_tests(root / "webui_tests" / "tests")) {
            // Standard output is flushed before standard error is written, which keeps the
            // messages in order when both go to the same terminal.
            io.out << std::flush;
            io.err << fmt::format("Error: no project found at or above {} (no vexlo.yaml, no api_tests/ or "
                                  "webui_tests/tests/ with tests); create one with `vxl init`\n",
                                  root.string());
            return 1;
        }
        // The command line names the exceptions while the request names what to do, hence the
        // negations: without flags both layers run, the browser is headless and the report is
        // written.
        orchestrator::RunRequest request{.ui = !parsed.flag("--no-ui"),
                                         .api = !parsed.flag("--no-api"),
                                         .headless = !parsed.flag("--headed"),
                                         .write_report = !parsed.flag("--no-report"),
                                         .keyword = parsed.text("--keyword"),
                                         .ui_extra = ui_extra,
                                         .api_extra = api_extra,
                                         .out = &io.out};
        try {
            const orchestrator::RunOutcome outcome = orchestrator::run_layers(root, request);
            // The layers write to this stream through `request.out`; it is flushed before the
            // per-layer lines go to standard error.
            io.out << std::flush;
            report_layers(outcome, io.err);
            io.out << "Run directory: " << outcome.runs_dir.string() << "\n";
            if (outcome.report_path) io.out << "Combined report: " << outcome.report_path->string() << "\n";
            io.out << std::flush;
            return outcome.exit_code();
        } catch (const process::Interrupted& stopped) {
            io.out << std::flush;
            io.err << fmt::format("Interrupted ({}): the run stopped; no further layer ran and no report was written\n",
                                  process::signal_name(stopped.signal()));
            return stopped.exit_status();
        }
    });
}

command_parser::Command run_command() {
    return {.kind = command_parser::CommandKind::pass_through,
            .word = "run",
            .help = "Run the UI and API layers of the unified project and write the combined report.",
            .pass_through = _run};
}

// The top-level group.
command_parser::Command vxl_app(const outside_calls::Calls& calls) {
    command_parser::Command root{.kind = command_parser::CommandKind::group,
                                 .word = "vxl",
                                 .help = "vexlorin: test generation and test running for web applications."};
    // The outside calls are handed to the API tree alone; the other commands are built without
    // them.
    root.subcommands.push_back(command_tree::api_app(calls));
    root.subcommands.push_back(command_parser::Command{
        .kind = command_parser::CommandKind::pass_through,
        .word = "init",
        .help = "scaffold a unified two-layer project (vexlo.yaml, api_tests/, webui_tests/)",
        .pass_through = _init});
    root.subcommands.push_back(module_command());
    root.subcommands.push_back(run_command());
    root.subcommands.push_back(ui_app());
    return root;
}

}  // namespace

int run(const std::vector<std::string>& args, const outside_calls::Calls& calls, const command_parser::Io& io) {
    return command_parser::run_entry(vxl_app(calls), "vxl", args, io);
}

int main(int argc, char** argv, const outside_calls::Calls& calls) {
    // A command is a short process: large blocks come from the heap and freed memory stays in
    // it, instead of each growing buffer getting fresh pages from the kernel, faulted in and
    // handed back (a kept convert of a 12,000-call session: 840 page faults instead of 2,120).
    // The long-running commands (mcp-serve, run) hold little memory of their own.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    // The limits are 32 MiB for a block to get its own mapping and 64 MiB of free space at the
    // heap's top before it is returned. Setting them also turns off glibc's own adjustment of
    // these thresholds, and doing it first lets the later allocations benefit.
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    stdio::configure_utf8_stdio();
    // The condition covers an `argc` of 0, where skipping a program name would put the start of
    // the range past its end.
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    // The MCP server serves the command tree, so the router below the tree cannot hold its entry.
    outside_calls::Calls with_server = calls;
    // The original router is copied into the closure. Calling `with_server.router` from inside
    // would call this wrapper again without end.
    with_server.router = [router = calls.router](const std::vector<std::string>& line, const stdio::Io& io) {
        // The server receives the words after `mcp-serve`; every other line, the empty one
        // included, goes to the original router unchanged.
        if (!line.empty() && line[0] == "mcp-serve") return mcp_server::main({line.begin() + 1, line.end()}, io);
        return router(line, io);
    };
    return run(args, with_server, {std::cout, std::cerr, std::cin});
}

}  // namespace vexlorin::vxl_command
