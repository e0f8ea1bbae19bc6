/*
 * Connects the `check` and `init` commands to the intent checker and the project bootstrap. The
 * two public functions return descriptions that hold the options and a handler; the work starts
 * when the handler is run with parsed values. Handlers write to io.out and return the exit code,
 * while exceptions from the called layers pass through to the caller.
 */
#include "ui/ui_commands.hpp"

#include "ui/intents.hpp"
#include "ui/ui_bootstrap.hpp"

#include <fmt/format.h>

#include <ostream>

namespace vexlorin::ui_commands {
namespace {

using command_parser::Command;
using command_parser::CommandKind;
using command_parser::text_option;

int run_check(const command_parser::Values& values, const command_parser::Io& io) {
    const std::string target = values.text_or_empty("--target");
    // An empty option value stands for the current directory. The JSON is printed for invalid
    // targets too, so a caller can read the reasons besides the exit code.
    const intents::IntentCheckResult result = intents::check_intent_target(target.empty() ? "." : target);
    io.out << result.to_json() << "\n";
    return result.valid ? 0 : 1;
}

int run_init(const command_parser::Values& values, const command_parser::Io& io) {
    const std::string target = values.text_or_empty("--target");
    const std::string skills = values.text_or_empty("--skills-dir");
    const ui_bootstrap::InitResult result = ui_bootstrap::ui_bootstrap(
        target.empty() ? "." : target, skills.empty() ? std::nullopt : std::optional<std::filesystem::path>(skills));
    io.out << fmt::format("created {} files, skipped {} already present\n", result.created(), result.skipped());
    // A missing skills source is not a failure: the user gets the install commands and the exit
    // code stays 0.
    if (result.skills_source) {
        io.out << fmt::format("skills copied from {}\n", result.skills_source->string());
    } else {
        io.out << "no skills directory found; install the UI skills with:\n";
        for (const std::string& line : ui_bootstrap::addon_setup_commands()) io.out << "  " << line << "\n";
    }
    return 0;
}

}  // namespace

Command check_command() {
    return Command{.kind = CommandKind::native,
                   .word = "check",
                   .help = "检查 test.intent.md（文件或目录）并输出 JSON 结果。",
                   .options = {text_option("--target", "test.intent.md 文件或其所在目录（默认当前目录）")},
                   .run = run_check};
}

Command init_command() {
    return Command{.kind = CommandKind::native,
                   .word = "init",
                   .help = "初始化 webui_tests/ 与 .claude/skills（不覆盖已有文件）。",
                   .options = {text_option("--target", "项目根目录（默认当前目录）"),
                               text_option("--skills-dir", "skills 来源目录")},
                   .run = run_init};
}

}  // namespace vexlorin::ui_commands
