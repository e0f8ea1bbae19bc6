/*
 * Brings the template files of an existing API test project up to the shipped content.
 * upgrade_project sorts each file of the layout into missing, skipped, unchanged or updated, and
 * writes only for the last group, outside a dry run. It then prints those lists, followed by
 * advice drawn from env.yaml. The shipped content comes from init::template_bytes, so both
 * commands work from the same templates.
 */
#include "api/commands/upgrade.hpp"

#include "api/commands/init.hpp"
#include "core/clock.hpp"
#include "core/config_io.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/pyvalue.hpp"

#include <fmt/format.h>


namespace vexlorin::upgrade {

// The last field picks the folder: true is the test directory, false the project root. The kind
// decides whether a file is refreshed by default or only with force_env.
const std::vector<LayoutEntry> _LAYOUT = {
    {"conftest.py", FileKind::runtime, true},
    {"pytest.ini", FileKind::runtime, true},
    {"fake_strategies.py", FileKind::runtime, true},
    {"env.yaml", FileKind::user_config, true},
    {"brantiq.yaml", FileKind::user_config, false},
};

namespace {

constexpr std::string_view USER_CONFIG_REASON = "user config (preserve customizations)";

std::filesystem::path absolute_resolved(const std::filesystem::path& path) {
    return std::filesystem::weakly_canonical(std::filesystem::absolute(path));
}

// Writes `old` beside `target` as "<name>.bak.<stamp>", or "-2", "-3", ... after it when an
// earlier backup holds that name: a backup never replaces another one.
void write_backup(const std::filesystem::path& target, const std::string& old, unsigned mode,
                  const std::string& stamp) {
    const std::string base = target.filename().string() + ".bak." + stamp;
    for (int n = 1;; ++n) {
        // Each attempt writes the whole content to a new writer, and the name is claimed only at
        // commit. A false result from commit_new moves on to the next number, so the second backup
        // of conftest.py under one stamp ends in "-2".
        files::AtomicWriter writer(target.parent_path() / (n == 1 ? base : fmt::format("{}-{}", base, n)), mode);
        writer.write(old);
        if (writer.commit_new()) return;
    }
}

}  // namespace

// An empty list prints nothing, not even its heading. The backup note is dropped on a dry run
// because no backup was written then.
void _print_report(std::ostream& out, const Paths& updated, const Paths& unchanged,
                   const std::vector<std::pair<std::filesystem::path, std::string>>& skipped,
                   const Paths& missing, bool dry_run, bool backup) {
    if (!updated.empty()) {
        const std::string_view note = (!dry_run && backup) ? "  (backup left next to original)" : "";
        out << fmt::format("{} {} file(s):\n", dry_run ? "would update" : "updated", updated.size());
        for (const auto& path : updated) out << "  + " << path.string() << note << "\n";
    }
    if (!unchanged.empty()) {
        out << fmt::format("unchanged {} file(s):\n", unchanged.size());
        for (const auto& path : unchanged) out << "  = " << path.string() << "\n";
    }
    if (!skipped.empty()) {
        out << fmt::format("skipped {} file(s):\n", skipped.size());
        for (const auto& [path, reason] : skipped) out << "  - " << path.string() << "  [" << reason << "]\n";
    }
    if (!missing.empty()) {
        out << fmt::format("missing {} file(s) — run `brantiq init` to scaffold:\n", missing.size());
        for (const auto& path : missing) out << "  ? " << path.string() << "\n";
    }
}

// Only reads env.yaml, and runs after a dry run as well. A project without the file gets no advice
// and no message.
void _print_env_suggestions(std::ostream& out, const std::filesystem::path& env_path) {
    std::error_code ec;
    if (!std::filesystem::exists(env_path, ec)) return;
    Json doc;
    try {
        doc = config_io::load_yaml(env_path);
    } catch (const InvalidInput&) {
        // Not YAML (or not UTF-8): the file pass stands, only the advice is left out.
        out << "\n(could not parse " << env_path.string() << " for suggestions; skipping)\n" << std::flush;
        return;
    }
    // A document or `record` value of another shape counts as holding no switch.
    const Json record = doc.is_object() && doc.contains("record") && doc["record"].is_object() ? doc["record"] : Json::object();
    std::vector<std::string> suggestions;
    // A missing key counts as switched off, just like a value that truthy rejects.
    const bool is_enabled = record.contains("enabled") && pyvalue::truthy(record["enabled"]);
    if (!is_enabled) {
        suggestions.push_back(env_path.string() +
                              ": set `record.enabled: true` to capture request/response into SQLite and "
                              "auto-generate `.brantiq/report-<run>.html` after pytest");
    }
    // With recording already on there is nothing to suggest, and the heading is left out too.
    if (suggestions.empty()) return;
    out << "\nSuggestions (manual edits — we won't touch env.yaml ourselves):\n";
    for (const auto& line : suggestions) out << "  • " << line << "\n";
    out << std::flush;
}

// Returns 2 when the test directory does not exist and 0 otherwise, even if some files are missing
// or skipped. Failures to read or write are not caught here.
int upgrade_project(const UpgradeOptions& options, std::ostream& out) {
    const std::filesystem::path test_dir = absolute_resolved(options.dir);
    // The root is the working directory, not the parent of the test directory. Run from "/p" with
    // dir "/q/tests", it looks for "/q/tests/conftest.py" but "/p/brantiq.yaml".
    const std::filesystem::path project_root = absolute_resolved(std::filesystem::current_path());
    std::error_code ec;
    if (!std::filesystem::exists(test_dir, ec)) {
        out << "error: " << test_dir.string() << " not found; run `brantiq init` first.\n" << std::flush;
        return 2;
    }
    // Taken once, so the backups of one run share a stamp and can be matched to each other.
    const std::string stamp = clock::format_local(clock::now(), "%Y%m%d-%H%M%S");
    Paths updated;
    Paths unchanged;
    std::vector<std::pair<std::filesystem::path, std::string>> skipped;
    Paths missing;
    for (const auto& entry : _LAYOUT) {
        const std::filesystem::path target = (entry.is_in_test_dir ? test_dir : project_root) / std::string(entry.name);
        // Tested before the kind, so an absent env.yaml is reported as missing rather than
        // skipped. Missing files are only reported; creating them is left to init.
        if (!std::filesystem::exists(target, ec)) {
            missing.push_back(target);
            continue;
        }
        // Skipped without a comparison, so a config file the user never changed is listed here as
        // well.
        if (entry.kind == FileKind::user_config && !options.force_env) {
            skipped.emplace_back(target, std::string(USER_CONFIG_REASON));
            continue;
        }
        const std::string fresh = init::template_bytes(entry.name);
        const std::string old = files::read_bytes(target);
        // The comparison is byte for byte: a file that differs only in its line endings counts as
        // changed. Equal content is not rewritten and leaves no backup, so a repeated run adds
        // nothing.
        if (fresh == old) {
            unchanged.push_back(target);
            continue;
        }
        if (!options.dry_run) {
            // The backup and the refreshed file keep the original's mode (an owner-only file
            // stays owner-only); the backup is whole on disk before the file is replaced.
            const unsigned mode = files::permission_bits_or(target, 0644);
            if (!options.no_backup) write_backup(target, old, mode, stamp);
            files::write_text_file(target, fresh, mode);
        }
        // Reached on a dry run too, where the list holds the files that would be written.
        updated.push_back(target);
    }
    _print_report(out, updated, unchanged, skipped, missing, options.dry_run, !options.no_backup);
    // Comes after the file pass, so with force_env outside a dry run the advice is based on the
    // refreshed env.yaml.
    _print_env_suggestions(out, test_dir / "env.yaml");
    out << std::flush;
    return 0;
}

void add_args(std::vector<arg_parse::OptionDef>& parser) {
    using arg_parse::ValueKind;
    parser.push_back({"--dir", "", "DIR", ValueKind::text, "已有的测试目录（默认 api_tests）"});
    parser.push_back({"--dry-run", "", "", ValueKind::flag, "只显示会更新哪些文件，不实际写入"});
    parser.push_back({"--no-backup", "", "", ValueKind::flag, "覆盖前不留 .bak 备份"});
    parser.push_back({"--force-env", "", "", ValueKind::flag,
                      "连 env.yaml / brantiq.yaml 也一起覆盖（**会丢用户改过的配置**，慎用）"});
}

int run(const arg_parse::Parsed& args, const stdio::Io& io) {
    // The directory default matches that of the init command, so both find the same project when
    // run from the same folder without "--dir".
    return upgrade_project({.dir = args.text("--dir").value_or("api_tests"),
                            .dry_run = args.flag("--dry-run"),
                            .no_backup = args.flag("--no-backup"),
                            .force_env = args.flag("--force-env")},
                           io.out);
}

}  // namespace vexlorin::upgrade
