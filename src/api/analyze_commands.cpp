/*
 * Builds the convert and login subcommands and checks their options before the real work starts.
 * Each builder turns an option table into declarations for the parser and binds a handler that
 * runs later with the parsed values. The handler rejects values it cannot accept with a parameter
 * error, packs the rest into a command struct and hands that, with the output streams, to
 * run_convert or run_login, whose int it returns.
 */
#include "api/analyze_commands.hpp"

#include "api/analyzer/blueprints/blueprint_writer.hpp"
#include "api/analyzer/signon/signon_probe.hpp"
#include "api/command_table.hpp"

namespace vexlorin::analyze_commands {
namespace {

using command_parser::Command;
using command_parser::CommandKind;
using command_parser::Io;
using command_parser::OptionKind;
using command_parser::OptionSpec;
using command_parser::Values;
using command_parser::flag_option;
using command_parser::option;

// The match is exact and case-sensitive, so "Auto" and an empty text are refused too.
void check_auth_mode(const std::string& auth_mode) {
    if (auth_mode != "auto" && auth_mode != "multi_step") {
        throw command_parser::bad_parameter("--auth-mode", "auth-mode 必须是 auto 或 multi_step");
    }
}

int _analyze_convert(const blueprint_writer::ConvertCalls& calls, const Values& v, const Io& io) {
    const std::string auth_mode = v.text_or_empty("--auth-mode");
    check_auth_mode(auth_mode);
    // Equal answers mean that both or neither were given, and either case is an error; exactly one
    // passes.
    if (v.is_given("--session-id") == v.is_given("--sessions")) {
        throw command_parser::bad_parameter("--session-id / --sessions", "--session-id 与 --sessions 必须二选一");
    }
    const std::optional<std::string> gen_env = v.text("--gen-env");
    // A non-empty --gen-env lifts the need to choose a call. An empty one counts as absent, so
    // --gen-env "" with neither --call-id nor --path still fails.
    if (gen_env.value_or("").empty() && v.is_given("--call-id") == v.is_given("--path")) {
        throw command_parser::bad_parameter("--call-id / --path", "--call-id 与 --path 必须二选一");
    }
    const blueprint_writer::ConvertCommand command =
        blueprint_writer::convert_command(v, command_table::db_path_or_default(v), v.is_given("--env-yaml"));
    return blueprint_writer::run_convert(command, calls, io.out, io.err);
}

int _analyze_login(const signon_probe::LoginCalls& calls, const Values& v, const Io& io) {
    const std::string auth_mode = v.text_or_empty("--auth-mode");
    check_auth_mode(auth_mode);
    // Dereferencing the session id relies on the parser having enforced that option, so its row in
    // login_options has to be a required one.
    const signon_probe::LoginCommand command{.db = command_table::db_path_or_default(v),
                                             .session_id = *v.integer("--session-id"),
                                             .explain = v.flag("--explain"),
                                             .json = v.flag("--json"),
                                             .write_env = v.text("--write-env"),
                                             .no_merge = v.flag("--no-merge"),
                                             .force_overwrite = v.flag("--force-overwrite"),
                                             .auth_mode = auth_mode};
    return signon_probe::run_login(command, calls, io.out, io.err);
}

// The tree's declarations of a command's table: click's kinds, defaults shown in help, the
// choices checked by the handler. A required option comes first, as the handler's first
// parameter.
std::vector<OptionSpec> tree_options(std::span<const arg_parse::TwinOption> rows) {
    std::vector<OptionSpec> specs;
    // Two passes over the rows keep the table's order inside each group: a, b (required), c comes
    // out as b, a, c.
    for (const bool is_required : {true, false}) {
        for (const arg_parse::TwinOption& row : rows) {
            if (row.is_required != is_required) continue;
            // Kinds other than flag and integer are declared as text.
            const OptionKind kind = row.kind == arg_parse::ValueKind::flag      ? OptionKind::flag
                                    : row.kind == arg_parse::ValueKind::integer ? OptionKind::integer
                                                                                : OptionKind::text;
            const std::string help(row.tree_help.empty() ? row.help : row.tree_help);
            // A flag carries no value, so default, short name and metavar are left out here, and
            // is_required affects just its position.
            if (kind == OptionKind::flag) {
                specs.push_back(flag_option(std::string(row.name), help));
                continue;
            }
            // An empty default in the table means no default and becomes null, so an empty text
            // cannot be given as one. The value stays text even for an integer option: "10" is
            // passed as a string.
            const Json default_value = row.default_value.empty() ? Json(nullptr) : Json(std::string(row.default_value));
            OptionSpec spec = option(kind, std::string(row.name), std::string(row.short_name), default_value, help,
                                     std::string(row.tree_metavar));
            specs.push_back(row.is_required ? command_parser::required(std::move(spec)) : std::move(spec));
        }
    }
    return specs;
}

}  // namespace

Command analyze_convert(const blueprint_writer::ConvertCalls& calls) {
    // The handler is stored in the returned command and holds `calls` by reference, hence the
    // lifetime rule in the header. The option table is converted now and not at each run.
    return Command{
        .kind = CommandKind::native,
        .word = "convert",
        .help = std::string(command_table::help_of("analyze", "convert")),
        .options = tree_options(blueprint_writer::convert_options()),
        .run = [&calls](const Values& v, const Io& io) { return _analyze_convert(calls, v, io); }};
}

Command analyze_login(const signon_probe::LoginCalls& calls) {
    return Command{
        .kind = CommandKind::native,
        .word = "login",
        .help = std::string(command_table::help_of("analyze", "login")),
        .options = tree_options(signon_probe::login_options()),
        .run = [&calls](const Values& v, const Io& io) { return _analyze_login(calls, v, io); }};
}

}  // namespace vexlorin::analyze_commands
