/*
 * Installs skill folders from a directory or zip archive into a skills directory and records their
 * names in a manifest there. install_skills picks one source, unpacks an archive into a
 * TempFolder, has _discover list the skills and copies them with _copy_skill. The manifest is read
 * before copying and rewritten after pruning, because it tells folders this command installed from
 * those that others put there. A request that cannot be met becomes a Stop, printed with status 1,
 * while file failures leave as FileError. Unpacking keeps to ArchiveCaps and reports what it left
 * out as warnings.
 */
#include "api/commands/addon_setup.hpp"

#include "core/files.hpp"
#include "core/glob_match.hpp"
#include "core/json_text.hpp"
#include "core/path_text.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"
#include "core/zip_library.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cerrno>
#include <cstring>
#include <memory>
#include <ostream>
#include <set>

namespace vexlorin::addon_setup {

using zip_library::zip;

namespace {

namespace fs = std::filesystem;

// _discover takes only folders whose name starts with this; others in the source are ignored even
// if they hold a SKILL.md.
constexpr std::string_view SKILL_PREFIX = "vexlorin-";
// _cwd_skills_zip cuts the version out of a matching name by the lengths of the literal parts, so
// this pattern and the literals there must change together.
constexpr std::string_view ARCHIVE_PATTERN = "vexlorin-skills-*.zip";
// A matching prefix is not enough for removal: the folder must also be in the manifest and absent
// from the current source.
constexpr std::string_view PRUNE_PREFIXES[] = {"vexlorin-", "brantiq-", "pellory"};
constexpr std::string_view NO_SOURCE =
    "vexlorin skills are distributed separately and are not included in the wheel. Put "
    "vexlorin-skills-<version>.zip in the current directory, pass --source <zip|directory>, or set "
    "VEXLORIN_SKILLS_DIR.";

// A stop of the command: the message goes to standard error with status 1.
class Stop : public Error {
public:
    using Error::Error;
};

// A folder counts as a skill when it holds a regular SKILL.md. The error_code overloads turn a
// missing or unreadable entry into false instead of an exception.
bool has_skill(const fs::path& entry) {
    std::error_code ec;
    return fs::is_directory(entry, ec) && fs::is_regular_file(entry / "SKILL.md", ec);
}

// Directory iteration has no defined order, so the entries are sorted to give the same listing and
// the same choice between archives on each run. A directory that cannot be opened gives an empty
// list.
std::vector<fs::path> children(const fs::path& dir) {
    std::vector<fs::path> entries;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) entries.push_back(entry.path());
    std::sort(entries.begin(), entries.end());
    return entries;
}

// `~` expanded, made absolute against `cwd`, links resolved as far as they exist.
fs::path resolve_user_path(const std::string& text_value, const SkillsContext& context) {
    fs::path path = text_value;
    // Only "~" and "~/..." are expanded; "~name/x" stays an ordinary relative path. For a bare "~"
    // the min gives 1, so substr yields an empty string instead of throwing for a start past the
    // end.
    if (text_value == "~" || text_value.starts_with("~/")) {
        path = context.home / text_value.substr(std::min<std::size_t>(2, text_value.size()));
    }
    if (path.is_relative()) path = context.cwd / path;
    std::error_code ec;
    // weakly_canonical accepts a path whose tail does not exist yet, which is normal for a target
    // directory before the first install. If it fails, the path is only tidied as text, with no
    // links resolved.
    fs::path resolved = fs::weakly_canonical(path, ec);
    return ec ? path.lexically_normal() : resolved;
}

// Version text of an archive name split into number and text runs, compared run by run.
std::vector<std::string> version_runs(std::string_view version) {
    std::vector<std::string> runs;
    for (char c : version) {
        const bool is_digit = c >= '0' && c <= '9';
        // A run's first character tells its kind, since a run never mixes digits with other
        // characters. "1.10rc2" becomes "1", ".", "10", "rc", "2".
        const bool same_kind = !runs.empty() && (runs.back()[0] >= '0' && runs.back()[0] <= '9') == is_digit;
        if (same_kind) {
            runs.back() += c;
        } else {
            runs.emplace_back(1, c);
        }
    }
    return runs;
}

// Number runs compare by value and other runs as text, with the first difference deciding. "1.10"
// against "1.9" reaches "10" and "9", where the longer number is the larger, so "1.9" is less.
// Plain text order would say the opposite.
bool version_less(std::string_view a, std::string_view b) {
    const auto runs_a = version_runs(a);
    const auto runs_b = version_runs(b);
    for (std::size_t i = 0; i < std::min(runs_a.size(), runs_b.size()); ++i) {
        const std::string& x = runs_a[i];
        const std::string& y = runs_b[i];
        if (x == y) continue;
        const bool both_numbers = (x[0] >= '0' && x[0] <= '9') && (y[0] >= '0' && y[0] <= '9');
        if (!both_numbers) return x < y;
        // Leading zeros go first, so that length can stand for magnitude: "02" and "2" both become
        // "2" and compare equal. A run of zeros becomes empty, which is shorter than any other
        // number. No conversion to an integer takes place, so long digit runs cannot overflow.
        const std::string_view nx = std::string_view(x).substr(std::min(x.find_first_not_of('0'), x.size()));
        const std::string_view ny = std::string_view(y).substr(std::min(y.find_first_not_of('0'), y.size()));
        if (nx.size() != ny.size()) return nx.size() < ny.size();
        if (nx != ny) return nx < ny;
    }
    // All shared runs are equal, so the one with fewer runs is less: "1.2" comes before "1.2.1".
    return runs_a.size() < runs_b.size();
}

// Discards the archive instead of closing it, as it is only read and there are no changes to write
// back.
struct ZipCloser {
    void operator()(zip_t* archive) const { zip().discard(archive); }
};
// Closes one opened member; in extract_member this happens on each return and throw, before the
// archive itself is released.
struct ZipFileCloser {
    void operator()(zip_file_t* file) const { zip().fclose(file); }
};

bool is_symlink_member(zip_t* archive, zip_uint64_t index) {
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip().file_get_external_attributes(archive, index, 0, &opsys, &attributes) != 0) return false;
    // For members made on Unix, the upper 16 bits of the attributes hold the file mode. 0xA1FF0000
    // shifted gives 0xA1FF, octal 120777, whose type bits mark a symbolic link. For other systems
    // those bits are not read as a mode.
    return opsys == ZIP_OPSYS_UNIX && S_ISLNK(static_cast<mode_t>(attributes >> 16));
}

// `bytes` for messages: "64 MiB", "10 KiB", "1000 bytes".
std::string size_text(std::uint64_t bytes) {
    // Zero is excluded here and below because it divides evenly and would read "0 MiB". Only exact
    // multiples get a unit, so 1536 stays "1536 bytes" and a cap is never shown rounded.
    if (bytes != 0 && bytes % (std::uint64_t{1} << 20) == 0) return fmt::format("{} MiB", bytes >> 20);
    if (bytes != 0 && bytes % 1024 == 0) return fmt::format("{} KiB", bytes >> 10);
    return fmt::format("{} bytes", bytes);
}

// too_large does not say which cap was hit; _extract_zip works that out from the byte count.
enum class Unpacked { written, too_large };

// Longest member name quoted in a warning, in code points.
constexpr std::size_t SHOWN_NAME_CHARS = 80;

// Whether the file system can hold `target`: no component longer than a file name may be,
// the whole path shorter than a path may be.
bool fits_file_system(const fs::path& target) {
    // PATH_MAX counts the terminating null, hence >=, while NAME_MAX does not, hence > for each
    // component. The whole path is measured, so a deep target folder leaves less room for member
    // names.
    if (target.native().size() >= PATH_MAX) return false;
    for (const fs::path& part : target) {
        if (part.native().size() > NAME_MAX) return false;
    }
    return true;
}

// The first names of `names` for a warning, each cut to a bounded quote.
std::string shown_names(const std::vector<std::string>& names) {
    std::vector<std::string> shown;
    for (std::size_t i = 0; i < std::min<std::size_t>(5, names.size()); ++i) {
        shown.push_back(text::excerpt(names[i], SHOWN_NAME_CHARS));
    }
    // Joins at most five names and marks the cut: seven names give five and then ", ...".
    return text::join(shown, ", ") + (names.size() > 5 ? ", ..." : "");
}

// Streams member `index` to `target`, at most `cap` bytes of it: past that the member is left out
// and nothing is written. `written` gets the bytes it inflated to.
Unpacked extract_member(zip_t* archive, zip_uint64_t index, const fs::path& target, const fs::path& zip_path,
                        std::uint64_t cap, std::uint64_t& written) {
    // The handle belongs to this function and is closed before the caller goes on to the next
    // member.
    std::unique_ptr<zip_file_t, ZipFileCloser> member(zip().fopen_index(archive, index, 0));
    if (!member) {
        throw FileError(fmt::format("cannot read {} in {}: {}", target.filename().string(), zip_path.string(),
                                    zip().strerror(archive)));
    }
    // The temporary extraction is never synced: only the installed copies are, once.
    files::AtomicWriter writer(target, 0644, files::Sync::deferred);
    written = 0;
    char buffer[65536];
    while (true) {
        const zip_int64_t got = zip().fread(member.get(), buffer, sizeof(buffer));
        if (got < 0) {
            throw FileError(fmt::format("cannot read {} in {}: {}", target.filename().string(), zip_path.string(),
                                        zip().file_strerror(member.get())));
        }
        if (got == 0) break;
        written += static_cast<std::uint64_t>(got);
        // The count is tested before the chunk is written and commit() is never reached on this
        // way out. `written` then exceeds `cap`, possibly by most of a buffer, and the caller
        // compares it with the member cap.
        if (written > cap) return Unpacked::too_large;
        writer.write(std::string_view(buffer, static_cast<std::size_t>(got)));
    }
    writer.commit();
    return Unpacked::written;
}

// Streams the regular file `source` to `target`.
void stream_copy(const fs::path& source, const fs::path& target) {
    // Opening follows links, so for a link that copy_tree has accepted, the target's content is
    // copied and the result is a regular file.
    const files::Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.open()) throw FileError(fmt::format("cannot read {}: {}", source.string(), std::strerror(errno)));
    files::AtomicWriter writer(target, 0644, files::Sync::deferred);
    char buffer[65536];
    while (true) {
        const ssize_t got = ::read(in.get(), buffer, sizeof(buffer));
        if (got < 0) {
            // A read interrupted by a signal has delivered nothing, so it is simply tried again.
            if (errno == EINTR) continue;
            throw FileError(fmt::format("cannot read {}: {}", source.string(), std::strerror(errno)));
        }
        if (got == 0) break;
        writer.write(std::string_view(buffer, static_cast<std::size_t>(got)));
    }
    writer.commit();
}

// `real_src` is `src` with its links resolved; only links are resolved again below it.
void copy_tree(const fs::path& src, const fs::path& real_src, const fs::path& dst_dir, const fs::path& root,
               std::set<fs::path>& visited) {
    // The folder is made before its entries are looked at, so empty folders are copied too.
    files::make_directories(dst_dir);
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(src)) {
        const fs::path path = entry.path();
        // `real_src` is already resolved, so adding the name of an entry that is not a link keeps
        // it resolved. `path` may still run through a link, and `real` is what the checks below
        // use.
        fs::path real = real_src / path.filename();
        if (entry.is_symlink(ec)) {
            real = fs::canonical(path, ec);
            if (ec) continue;  // a dangling link
            // The comparison is with the skill's root, not the current folder, so a link from one
            // subfolder to another within the skill is followed.
            if (!path_text::is_inside(root, real)) continue;  // points outside the skill's own tree
        }
        if (fs::is_directory(real, ec)) {
            // Stops endless recursion: with a link inside docs/ that points to docs, the resolved
            // path is already in the set and the link is passed over.
            if (!visited.insert(real).second) continue;  // a link back into a folder already copied
            copy_tree(path, real, dst_dir / path.filename(), root, visited);
        } else if (fs::is_regular_file(real, ec)) {
            stream_copy(path, dst_dir / path.filename());
        }  // sockets, pipes and devices are not skill content
    }
}

// Reads the folder names recorded by earlier runs. A missing, unreadable or differently shaped
// manifest gives an empty list, and then pruning removes nothing. Unusable entries are dropped one
// by one, so the remaining names still count.
std::vector<std::string> read_manifest(const fs::path& target) {
    std::vector<std::string> names;
    try {
        const Json doc = files::read_json_file(target / std::string(MANIFEST_NAME));
        if (!doc.is_object() || !doc.contains("installed") || !doc["installed"].is_array()) return names;
        for (const auto& name : doc["installed"]) {
            if (!name.is_string()) continue;
            const std::string value = name.get<std::string>();
            // Only plain folder names: a manifest never points anywhere else.
            if (value.empty() || value == "." || value == ".." || value.find('/') != std::string::npos ||
                value.find('\\') != std::string::npos) {
                continue;
            }
            names.push_back(value);
        }
    } catch (const Error&) {
        // No manifest, or one that does not read: nothing is known to be ours.
    }
    return names;
}

// The skills root of an archive; each cap it hit is told on `err` as a warning.
fs::path unpack(const fs::path& zip_path, const fs::path& into, std::ostream& err);

fs::path _target_dir(const SkillsOptions& options, const SkillsContext& context) {
    // The order sets the precedence: a non-empty --dir beats --project, and the home folder is the
    // default when neither applies.
    if (options.dir && !options.dir->empty()) return resolve_user_path(*options.dir, context);
    if (options.project) return resolve_user_path((context.cwd / ".claude" / "skills").string(), context);
    return resolve_user_path((context.home / ".claude" / "skills").string(), context);
}

}  // namespace

// Gathers what install_skills needs from the process: environment, home, working directory and
// temporary folder. install_skills uses the passed context for these, so a caller can supply other
// folders.
SkillsContext current_context() {
    SkillsContext context;
    if (auto root = settings::find_data_file("skills")) context.repo_skills_root = *root;
    context.skills_dir_env = settings::env("VEXLORIN_SKILLS_DIR");
    if (auto home = settings::env("HOME"); home && !home->empty()) {
        context.home = *home;
    } else if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
        context.home = entry->pw_dir;
    }
    context.cwd = fs::current_path();
    const auto tmpdir = settings::env("TMPDIR");
    context.temp_root = tmpdir && !tmpdir->empty() ? fs::path(*tmpdir) : fs::path("/tmp");
    return context;
}

// mkdtemp replaces the six X characters in place, which is why it gets the string's own buffer.
// `path_` is set only on success; when the constructor throws, the destructor does not run, so
// nothing gets removed.
TempFolder::TempFolder(const fs::path& parent) {
    std::string pattern = (parent / "vexlorin-skills-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw FileError(fmt::format("cannot create a temporary folder in {}", parent.string()));
    }
    path_ = pattern;
}

// Uses the error_code form because an exception must not leave a destructor; a failed cleanup goes
// unreported.
TempFolder::~TempFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

// Turns a member name into a relative path made of plain components. Backslashes count as
// separators and a drive prefix is cut off. "C:\skills\..\a.md" becomes "skills/a.md": ".." is
// dropped, not resolved against the part before it. A name with nothing left gives an empty path,
// which _extract_zip skips.
fs::path _safe_member_path(std::string_view name) {
    std::string text_value(name);
    std::replace(text_value.begin(), text_value.end(), '\\', '/');
    if (text_value.size() >= 2 && text_value[1] == ':' &&
        ((text_value[0] >= 'A' && text_value[0] <= 'Z') || (text_value[0] >= 'a' && text_value[0] <= 'z'))) {
        text_value.erase(0, 2);
    }
    fs::path result;
    for (const std::string& part : text::split(text_value, "/")) {
        if (part.empty() || part == "." || part == "..") continue;
        result /= part;
    }
    return result;
}

// Unpacks members in archive order into `into`, then works out which folder holds the skills.
// Hitting a cap is a warning and keeps what was already unpacked; an archive or member that cannot
// be read throws.
Extracted _extract_zip(const fs::path& zip_path, const fs::path& into, const ArchiveCaps& caps) {
    int code = 0;
    std::unique_ptr<zip_t, ZipCloser> archive(zip().open(zip_path.c_str(), ZIP_RDONLY, &code));
    if (!archive) {
        // A failed open leaves no archive to ask for its message, so the text is built from the
        // returned code. It is copied into `reason` before error_fini releases the error.
        zip_error_t error;
        zip().error_init_with_code(&error, code);
        const std::string reason = zip().error_strerror(&error);
        zip().error_fini(&error);
        throw FileError(fmt::format("cannot open skills archive {}: {}", zip_path.string(), reason));
    }
    Extracted extracted{.root = into, .warnings = {}};
    // get_num_entries returns a signed value; a negative one is raised to 0 so the cast cannot
    // turn it into a huge count.
    const auto count = static_cast<std::uint64_t>(std::max<zip_int64_t>(0, zip().get_num_entries(archive.get(), 0)));
    if (count > caps.max_members) {
        extracted.warnings.push_back(fmt::format("skills archive {} has {} members, more than the cap of {}: only the "
                                                 "first {} are unpacked",
                                                 zip_path.string(), count, caps.max_members, caps.max_members));
    }
    std::uint64_t total = 0;
    std::vector<std::string> too_large;
    std::vector<std::string> too_long;  // names the file system cannot hold
    std::set<fs::path> made;  // directories known to exist
    const auto make_directory = [&](const fs::path& dir) {
        // insert reports whether the path is new, so many files in one folder cause a single
        // make_directories call.
        if (made.insert(dir).second) files::make_directories(dir);
    };
    for (std::uint64_t index = 0; index < std::min(count, caps.max_members); ++index) {
        const char* raw_name = zip().get_name(archive.get(), index, 0);
        if (raw_name == nullptr) continue;
        const std::string name = raw_name;
        const fs::path relative = _safe_member_path(name);
        // A link member's data is only the text of its target, so these members are left out
        // instead of being written as files.
        if (relative.empty() || is_symlink_member(archive.get(), index)) continue;
        const fs::path target = into / relative;
        // Tested before anything is created, so an overlong name costs one member and a warning
        // instead of ending the extraction with an error.
        if (!fits_file_system(target)) {
            too_long.push_back(name);
            continue;
        }
        // The backslash is tested as well because _safe_member_path treats it as a separator. The
        // raw name is needed here, as the cleaned path has lost its trailing separator.
        if (name.ends_with("/") || name.ends_with("\\")) {
            make_directory(target);
            continue;
        }
        zip_stat_t stat;
        zip().stat_init(&stat);
        const bool is_declared = zip().stat_index(archive.get(), index, 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE) != 0;
        // Cannot wrap below zero: `total` grows only by members extracted under a cap no larger
        // than the room left at that time.
        const std::uint64_t room = caps.max_total_bytes - total;
        // The member cap comes first, so one oversized file is skipped and the rest go on. A file
        // within that cap but above the remaining room ends the loop instead.
        if (is_declared && stat.size > caps.max_member_bytes) {
            too_large.push_back(name);
            continue;
        }
        if (is_declared && stat.size > room) {
            extracted.warnings.push_back(fmt::format("skills archive {} holds more than the cap of {} in total: "
                                                     "{} and the members after it are left out",
                                                     zip_path.string(), size_text(caps.max_total_bytes), name));
            break;
        }
        make_directory(target.parent_path());
        std::uint64_t written = 0;
        // Declared sizes are not trusted: the inflated bytes are counted against both caps.
        const std::uint64_t cap = std::min(caps.max_member_bytes, room);
        // The count tells which limit stopped the member. With a member cap of 10 and room for 4,
        // a count of 6 means the total ran out and the loop ends; a count of 12 means the member
        // itself is too large, so only that one is left out. A rejected member adds nothing to
        // `total`.
        if (extract_member(archive.get(), index, target, zip_path, cap, written) == Unpacked::written) {
            total += written;
        } else if (written > caps.max_member_bytes) {
            too_large.push_back(name);
        } else {
            extracted.warnings.push_back(fmt::format("skills archive {} holds more than the cap of {} in total: "
                                                     "{} and the members after it are left out",
                                                     zip_path.string(), size_text(caps.max_total_bytes), name));
            break;
        }
    }
    if (!too_large.empty()) {
        // Inserted behind the member-count warning if there is one, otherwise first. The
        // per-member summary thus comes before a total-cap warning even though it is known only
        // after the loop.
        extracted.warnings.insert(extracted.warnings.begin() + (count > caps.max_members ? 1 : 0),
                                  fmt::format("skills archive {}: {} member(s) larger than the cap of {} left out: {}",
                                              zip_path.string(), too_large.size(), size_text(caps.max_member_bytes),
                                              shown_names(too_large)));
    }
    if (!too_long.empty()) {
        extracted.warnings.push_back(fmt::format("skills archive {}: {} member(s) whose name is too long for the file "
                                                 "system left out: {}",
                                                 zip_path.string(), too_long.size(), shown_names(too_long)));
    }
    // One skill directly under `into` is enough to make that the root.
    for (const auto& child : children(into)) {
        if (has_skill(child)) return extracted;
    }
    std::vector<fs::path> dirs;
    std::error_code ec;
    for (const auto& child : children(into)) {
        if (fs::is_directory(child, ec)) dirs.push_back(child);
    }
    // Covers an archive whose content is wrapped in a single top folder: that folder becomes the
    // root if a direct child is a skill. Files beside it do not count, but a second folder rules
    // this out. Otherwise the root stays `into`, and _discover decides whether it holds anything.
    if (dirs.size() == 1) {
        for (const auto& child : children(dirs.front())) {
            if (has_skill(child)) {
                extracted.root = dirs.front();
                return extracted;
            }
        }
    }
    return extracted;
}

namespace {

fs::path unpack(const fs::path& zip_path, const fs::path& into, std::ostream& err) {
    Extracted extracted = _extract_zip(zip_path, into);
    // Warnings do not stop the install: the skills that were unpacked are still used.
    for (const std::string& warning : extracted.warnings) err << "Warning: " << warning << "\n";
    err << std::flush;
    return extracted.root;
}

}  // namespace

// Picks the archive with the highest version in `dir`, or nothing when no name matches.
std::optional<fs::path> _cwd_skills_zip(const fs::path& dir) {
    std::optional<fs::path> best;
    const auto version_of = [](const fs::path& path) {
        const std::string name = path.filename().string();
        // The pattern has already matched, so both literal parts are present and the length cannot
        // wrap. "vexlorin-skills-1.2.zip" gives "1.2".
        return name.substr(std::string_view("vexlorin-skills-").size(),
                           name.size() - std::string_view("vexlorin-skills-").size() - std::string_view(".zip").size());
    };
    for (const auto& entry : children(dir)) {
        if (!glob_match::fnmatch(entry.filename().string(), ARCHIVE_PATTERN)) continue;
        // Equal versions replace the current best, so among names such as "1.02" and "1.2" the
        // later one in sorted order wins.
        if (!best || !version_less(version_of(entry), version_of(*best))) best = entry;
    }
    return best;
}

// Looks only at direct children and keeps the sorted order of children(), which is also the order
// of installing and printing.
std::vector<fs::path> _discover(const fs::path& src_root) {
    std::vector<fs::path> skills;
    for (const auto& child : children(src_root)) {
        if (child.filename().string().starts_with(SKILL_PREFIX) && has_skill(child)) skills.push_back(child);
    }
    return skills;
}

// The root is put into `visited` up front, so a link leading back to it is not copied again.
// canonical throws if `src` does not exist, and install_skills turns that into a FileError.
void _copy_skill(const fs::path& src, const fs::path& dst_dir) {
    std::set<fs::path> visited;
    const fs::path root = fs::canonical(src);
    visited.insert(root);
    copy_tree(src, root, dst_dir, root, visited);
}

int install_skills(const SkillsOptions& options, const SkillsContext& context, std::ostream& out,
                   std::ostream& err) {
    try {
        // Declared outside the source branches because the unpacked files must last until the
        // copying is done.
        std::optional<TempFolder> temp;  // removed on every way out
        std::optional<fs::path> src_root;
        std::optional<std::string> explicit_source;
        // The option wins over the environment variable, and empty values count as not given. An
        // explicit source that does not fit is an error; there is no falling back to the places
        // searched below.
        if (options.source && !options.source->empty()) {
            explicit_source = options.source;
        } else if (context.skills_dir_env && !context.skills_dir_env->empty()) {
            explicit_source = context.skills_dir_env;
        }
        std::error_code ec;
        if (explicit_source) {
            const fs::path source = resolve_user_path(*explicit_source, context);
            // The extension is lowered first, so "Skills.ZIP" is accepted. A regular file with
            // another extension ends in the "not found" stop.
            if (fs::is_regular_file(source, ec) && text::lower(source.extension().string()) == ".zip") {
                temp.emplace(context.temp_root);
                src_root = unpack(source, temp->path(), err);
            } else if (fs::is_directory(source, ec)) {
                src_root = source;
            } else {
                throw Stop("skills source not found: " + source.string());
            }
        } else if (context.repo_skills_root && fs::is_directory(*context.repo_skills_root, ec)) {
            src_root = *context.repo_skills_root;
        } else if (const auto archive = _cwd_skills_zip(context.cwd)) {
            out << "using skills archive in current directory: " << archive->filename().string() << "\n" << std::flush;
            temp.emplace(context.temp_root);
            src_root = unpack(*archive, temp->path(), err);
        } else {
            throw Stop(std::string(NO_SOURCE));
        }

        const std::vector<fs::path> skills = _discover(*src_root);
        if (skills.empty()) throw Stop("no vexlorin skills found in source directory: " + src_root->string());
        const fs::path target = _target_dir(options, context);
        // Returns before the target directory is created or changed. An archive source has still
        // been unpacked by now, but only into the temporary folder.
        if (options.list) {
            out << fmt::format("would install {} skill(s) into {}:\n", skills.size(), target.string());
            for (const auto& skill : skills) out << "  - " << skill.filename().string() << "\n";
            out << std::flush;
            return 0;
        }

        files::make_directories(target);
        // Read now because the manifest is rewritten at the end, and both pruning and the new list
        // depend on the earlier names.
        const std::vector<std::string> recorded = read_manifest(target);
        std::vector<std::string> installed;
        std::vector<std::string> skipped;
        std::set<std::string> shipped;
        for (const auto& skill : skills) {
            const std::string name = skill.filename().string();
            // Recorded before the skip below, so a skill left in place for lack of --force still
            // counts as shipped and is not pruned.
            shipped.insert(name);
            const fs::path destination = target / name;
            // symlink_status looks at the entry itself, so a dangling link also counts as
            // existing. remove_all below then deletes just the link and not the folder it points
            // to.
            if (fs::exists(fs::symlink_status(destination, ec))) {
                if (!options.force) {
                    skipped.push_back(name);
                    continue;
                }
                fs::remove_all(destination);
            }
            _copy_skill(skill, destination);
            // Skipped skills do not get here, so a folder that was there before and is in no
            // manifest does not become one of ours.
            installed.push_back(name);
        }

        // Only folders an earlier run of this command installed are ever pruned.
        std::vector<std::string> pruned;
        const std::set<std::string> ours(recorded.begin(), recorded.end());
        if (options.prune) {
            for (const auto& entry : children(target)) {
                const std::string name = entry.filename().string();
                const bool has_prefix = std::any_of(std::begin(PRUNE_PREFIXES), std::end(PRUNE_PREFIXES),
                                                    [&](std::string_view prefix) { return name.starts_with(prefix); });
                // Three conditions guard the removal: a known prefix, absence from this source,
                // and a manifest entry. A folder the user made with a matching prefix fails the
                // last one and stays.
                if (!has_prefix || shipped.contains(name) || !ours.contains(name)) continue;
                // Checked without following links, so a link is left alone even if it carries a
                // recorded name.
                if (!fs::is_directory(fs::symlink_status(entry, ec))) continue;
                fs::remove_all(entry);
                pruned.push_back(name);
            }
        }

        // The new manifest is this run's installs plus the recorded names that were not pruned and
        // still exist. With {a, b} recorded, b pruned and c installed, it becomes {a, c}. Keeping
        // a lets a later --prune remove it, and the set removes duplicates and sorts the names.
        std::set<std::string> keep(installed.begin(), installed.end());
        for (const auto& name : recorded) {
            if (std::find(pruned.begin(), pruned.end(), name) == pruned.end() && fs::exists(target / name, ec)) {
                keep.insert(name);
            }
        }
        files::write_json_file(target / std::string(MANIFEST_NAME),
                               Json{{"installed", std::vector<std::string>(keep.begin(), keep.end())}});
        // The copies were written without a sync each: one for all of them.
        if (!installed.empty()) files::sync_file_system(target);

        out << fmt::format("installed {} skill(s) into {}:\n", installed.size(), target.string());
        for (const auto& name : installed) out << "  + " << name << "\n";
        if (!skipped.empty()) {
            out << fmt::format("skipped {} existing skill(s) (pass --force to overwrite):\n", skipped.size());
            for (const auto& name : skipped) out << "  - " << name << "\n";
        }
        if (!pruned.empty()) {
            out << fmt::format("pruned {} stale skill(s):\n", pruned.size());
            for (const auto& name : pruned) out << "  x " << name << "\n";
        }
        out << "\nClaude Code 和 opencode 都会从该目录读取 skills；新开会话后 /vexlorin-* 即可用。\n" << std::flush;
        return 0;
    } catch (const Stop& stop) {
        // Standard output is flushed first, so an earlier notice about the archive in use comes
        // before the error. The temporary folder is already gone, since unwinding left the try
        // block.
        out << std::flush;
        err << stop.what() << "\n" << std::flush;
        return 1;
    } catch (const fs::filesystem_error& error) {
        // Turns standard library file system errors into the program's own error type; a FileError
        // thrown above is not caught here and goes straight to the caller.
        throw FileError(error.what());
    }
}

// Declares the options that run() looks up by the same spellings, so a name changed here has to
// change there as well.
void add_args(std::vector<arg_parse::OptionDef>& parser) {
    using arg_parse::ValueKind;
    parser.push_back({"--source", "", "SOURCE", ValueKind::text,
                      "独立 skills 包：可传 vexlorin-skills-*.zip 本身或其解压目录。不传则自动在当前目录找 "
                      "vexlorin-skills-*.zip；也可设置 VEXLORIN_SKILLS_DIR。release wheel 不包含 skills。"});
    parser.push_back({"--global", "", "", ValueKind::flag,
                      "安装到 ~/.claude/skills（默认；Claude Code 和 opencode 都会读取）"});
    parser.push_back({"--project", "", "", ValueKind::flag, "安装到当前项目的 ./.claude/skills（仅本项目可见）"});
    parser.push_back({"--dir", "", "DIR", ValueKind::text, "自定义安装目录（覆盖 --global/--project）"});
    parser.push_back({"--force", "", "", ValueKind::flag, "覆盖已存在的同名 skill 目录（默认 skip）"});
    parser.push_back({"--prune", "", "", ValueKind::flag,
                      "删除目标目录里已不在本包内的 brantiq-* 旧 skill（升级时清理改名/下架的）"});
    parser.push_back({"--list", "", "", ValueKind::flag, "只列出将要安装的 skill，不实际写入"});
}

// Maps the parsed arguments to SkillsOptions and runs with the real process context; the returned
// status is that of install_skills.
int run(const arg_parse::Parsed& args, const stdio::Io& io) {
    const SkillsOptions options{.source = args.text("--source"),
                                .global_ = args.flag("--global"),
                                .project = args.flag("--project"),
                                .dir = args.text("--dir"),
                                .force = args.flag("--force"),
                                .prune = args.flag("--prune"),
                                .list = args.flag("--list")};
    return install_skills(options, current_context(), io.out, io.err);
}

}  // namespace vexlorin::addon_setup
