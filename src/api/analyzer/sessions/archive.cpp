/*
 * Moves the .json files at the top of an output directory into a new folder under its `archive`
 * subfolder, or reports what would move. The command entry reads the options, calls the archiving
 * function and prints the report it returns. The archiving function lists the files first, then
 * settles the folder name, creates the folder and moves the files one by one; an empty listing
 * ends the work before a name is checked or a folder made. Nothing is rolled back, so a failure
 * part way leaves the earlier files in the archive.
 */
#include "api/analyzer/sessions/archive.hpp"

#include "api/common/arg_parse.hpp"
#include "api/common/stdio.hpp"
#include "core/errors.hpp"
#include "core/json_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <ostream>
#include <system_error>

namespace vexlorin::archive {
namespace {

namespace fs = std::filesystem;
using arg_parse::ValueKind;

constexpr std::string_view DEFAULT_DIR = ".brantiq";
// Has no character that check_folder_name refuses, and names sort as text by local time:
// 20250102-030405 comes before 20250102-030406.
constexpr std::string_view TIMESTAMP_FORMAT = "%Y%m%d-%H%M%S";

// The defaults named in these help texts are applied in main and archive_old_jsons, not by this
// table, so a change there must be repeated here.
constexpr arg_parse::OptionDef OPTIONS[] = {
    {"--dir", "", "DIR", ValueKind::text, "Root directory holding analyzer output (default: .brantiq)"},
    {"--timestamp", "", "TIMESTAMP", ValueKind::text, "Archive subfolder name (default: now in YYYYMMDD-HHMMSS)"},
    {"--dry-run", "", "", ValueKind::flag, "List files that would be archived without moving them"},
};

constexpr arg_parse::Parser PARSER{"vxl api analyze archive",
                                   "Archive stale .brantiq/*.json files before a new analysis round", OPTIONS};

// Path.suffix == ".json": the last dot is neither the first nor the last character.
bool has_json_extension(const std::string& name) {
    const auto dot = name.rfind('.');
    // "a.b.json" passes with its dot at 3; ".json" fails because its dot is at 0, and "A.JSON"
    // fails because the comparison is case-sensitive.
    return dot != std::string::npos && dot > 0 && dot + 1 < name.size() && name.substr(dot) == ".json";
}

// The archive folder name must stay one folder below `archive/`.
void check_folder_name(const std::string& name) {
    // Both slashes are refused on every platform, so a name is judged alike everywhere; a NUL
    // would cut the path short in system calls. An empty name passes this test, and the caller
    // replaces it with a timestamp beforehand.
    const bool is_plain = name != "." && name != ".." && name.find('/') == std::string::npos &&
                          name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
    if (!is_plain) throw InvalidInput(fmt::format("archive folder name must be a plain name: '{}'", name));
}

// `what` is a bare verb, so "list" gives "cannot list <path>: <system message>".
std::string failure(std::string_view what, const fs::path& path, const std::error_code& ec) {
    return fmt::format("cannot {} {}: {}", what, path.string(), ec.message());
}

// rename, else copy (content, times, permissions) and remove the source.
void move_file(const fs::path& source, const fs::path& target) {
    std::error_code ec;
    // A rename cannot cross file systems, for instance when the archive folder is a mount of its
    // own; the copy below covers that case.
    fs::rename(source, target, ec);
    if (!ec) return;
    // A second error code keeps the rename's error intact, and that is the one reported if the
    // copy fails too.
    std::error_code copy_ec;
    fs::copy_file(source, target, fs::copy_options::overwrite_existing, copy_ec);
    if (copy_ec) throw FileError(failure("move", source, ec));
    // Times and permissions are best effort: a failure to read or set them does not stop the move,
    // and a value that could not be read is not applied.
    const auto mtime = fs::last_write_time(source, copy_ec);
    if (!copy_ec) fs::last_write_time(target, mtime, copy_ec);
    const auto status = fs::status(source, copy_ec);
    if (!copy_ec) fs::permissions(target, status.permissions(), copy_ec);
    // The source goes last, once its content is in the target. A source that has already vanished
    // makes remove return false without an error, which counts as a failure as well.
    if (!fs::remove(source, copy_ec) || copy_ec) throw FileError(failure("remove", source, copy_ec));
}

}  // namespace

Json to_json(const ArchiveReport& report) {
    // Starting from an explicit array makes an empty report come out as [] and not null.
    Json archived = Json::array();
    for (const fs::path& path : report.archived) archived.push_back(path.string());
    return Json{{"archived", std::move(archived)},
                {"archive_dir", report.archive_dir ? Json(report.archive_dir->string()) : Json(nullptr)},
                {"dry_run", report.dry_run}};
}

std::vector<fs::path> _top_level_json_files(const fs::path& brantiq_dir) {
    std::error_code ec;
    if (!fs::exists(brantiq_dir, ec)) return {};
    std::vector<std::string> names;
    fs::directory_iterator it(brantiq_dir, ec);
    if (ec) throw FileError(failure("list", brantiq_dir, ec));
    // A failed increment turns the iterator into the end iterator, so the loop stops and the error
    // is picked up by the check after it.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // An entry gets its own error code so that a dangling link is merely skipped and does not
        // look like a failed listing.
        std::error_code status_ec;
        if (has_json_extension(name) && fs::is_regular_file(it->path(), status_ec)) names.push_back(name);
    }
    if (ec) throw FileError(failure("list", brantiq_dir, ec));
    std::sort(names.begin(), names.end());  // UTF-8 byte order is code-point order
    std::vector<fs::path> files;
    files.reserve(names.size());
    for (const std::string& name : names) files.push_back(brantiq_dir / name);
    return files;
}

std::size_t count_top_level_jsons(const fs::path& brantiq_dir) { return _top_level_json_files(brantiq_dir).size(); }

ArchiveReport archive_old_jsons(const fs::path& brantiq_dir, const std::optional<std::string>& timestamp,
                                ArchiveMode mode, clock::TimePoint now) {
    const bool is_dry_run = mode == ArchiveMode::dry_run;
    const std::vector<fs::path> files = _top_level_json_files(brantiq_dir);
    // This return comes before the name check, so a bad timestamp is not refused when there is
    // nothing to archive.
    if (files.empty()) return {.archived = {}, .archive_dir = std::nullopt, .dry_run = is_dry_run};
    // An empty timestamp counts as none given.
    const std::string folder =
        (timestamp && !timestamp->empty()) ? *timestamp : clock::format_local(now, TIMESTAMP_FORMAT);
    check_folder_name(folder);
    // An earlier archive of the same name is never reused: the new one gets "-2", "-3", ...
    const fs::path archive_root = brantiq_dir / "archive";
    // Numbering starts at 1 for the bare name: "r1", then "r1-2", then "r1-3".
    const auto candidate = [&](int n) {
        return archive_root / (n == 1 ? folder : fmt::format("{}-{}", folder, n));
    };
    std::error_code ec;
    // A dry run creates nothing, not even the archive root. It tries the names in the same order
    // as a real run, so the folder it reports is a forecast that holds only while the directory
    // stays unchanged.
    if (is_dry_run) {
        int n = 1;
        while (fs::exists(candidate(n), ec)) ++n;
        return {.archived = files, .archive_dir = candidate(n), .dry_run = true};
    }
    // An archive root that already exists is no error here.
    fs::create_directories(archive_root, ec);
    if (ec) throw FileError(failure("create", archive_root, ec));
    fs::path archive_dir;
    for (int n = 1;; ++n) {
        archive_dir = candidate(n);
        // Creating the folder is itself the test for a free name: two runs at once cannot both
        // succeed on one name, as they could with a check followed by a create. An existing
        // directory yields false without an error, and the loop goes on to the next number.
        if (fs::create_directory(archive_dir, ec)) break;
        if (ec && ec != std::errc::file_exists) throw FileError(failure("create", archive_dir, ec));
    }
    // The folder is new and the listed names are distinct, so no target meets a file archived
    // earlier.
    ArchiveReport report{.archived = {}, .archive_dir = archive_dir, .dry_run = false};
    for (const fs::path& file : files) {
        const fs::path target = archive_dir / file.filename();
        move_file(file, target);
        report.archived.push_back(target);
    }
    return report;
}

int main(const std::vector<std::string>& args, const stdio::Io& io) {
    return arg_parse::run(PARSER, args, io.out, io.err, [&](const arg_parse::Parsed& parsed) {
        const std::string dir = parsed.text("--dir").value_or(std::string(DEFAULT_DIR));
        const bool is_dry_run = parsed.flag("--dry-run");
        const ArchiveReport report = archive_old_jsons(dir, parsed.text("--timestamp"),
                                                       is_dry_run ? ArchiveMode::dry_run : ArchiveMode::apply);
        // This check must precede the output below, which dereferences archive_dir: the directory
        // is set only when there were files. Nothing to archive still exits with 0.
        if (report.archived.empty()) {
            io.out << fmt::format("No top-level .json files under {} — nothing to archive.\n", dir);
            return 0;
        }
        io.out << fmt::format("{} {} file(s) -> {}\n", is_dry_run ? "Would archive" : "Archived", report.archived.size(),
                           report.archive_dir->string());
        for (const fs::path& path : report.archived) io.out << fmt::format("  {}\n", path.string());
        // Flushed before the hint goes to the error stream, so that the list comes first when both
        // streams share a terminal.
        io.out << std::flush;
        if (is_dry_run) io.err << "\n(dry-run; re-run without --dry-run to apply)\n" << std::flush;
        return 0;
    });
}

}  // namespace vexlorin::archive
