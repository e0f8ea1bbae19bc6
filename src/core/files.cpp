/*
 * Reads, writes, lists and syncs files through POSIX calls, turning failed ones into a FileError
 * that names the path. Whole-file writes go through AtomicWriter: its constructor makes a
 * temporary beside the target, write() fills it, and commit() or commit_new() closes it before
 * giving it the target's name. Sync decides whether that step also flushes to disk. The text and
 * JSON readers build on read_bytes() and add the UTF-8 and syntax checks, which throw
 * InvalidInput.
 */
#include "core/files.hpp"

#include "core/errors.hpp"
#include "core/json_text.hpp"
#include "core/utf8.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace vexlorin::files {
namespace {

// `error` is a parameter rather than read from errno here, because cleanup such as close() or
// unlink() may overwrite errno; callers with cleanup to do save it first.
[[noreturn]] void fail(std::string_view action, const std::filesystem::path& path, int error) {
    throw FileError(fmt::format("cannot {} {}: {}", action, path.string(),
                                 std::generic_category().message(error)));
}

// Makes a rename durable; failure here loses nothing, so it is not reported.
void sync_directory(const std::filesystem::path& dir) {
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// ext4 writes a file out at once when a rename replaces another file with it, so that a crash
// leaves old or new data rather than an empty file; swapping the two names and removing the old
// file, which ends in the same state, does not. Only for writes whose file may be empty after a
// crash anyway (Sync::none). False when the target is no regular file or the file system cannot
// swap names: the caller renames instead.
bool replace_by_exchange(const std::filesystem::path& temp, const std::filesystem::path& target) {
    struct stat info {};
    // lstat looks at the entry itself, so a symbolic link at the target gives false and takes the
    // rename path, as a missing target does.
    if (::lstat(target.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) return false;
    // After the swap `temp` names the old file and the new data is already at the target, so an
    // unlink failure other than EISDIR still counts as success.
    if (::unlink(temp.c_str()) == 0 || errno != EISDIR) return true;
    // A directory was put at the target meanwhile: give it its name back and fail as rename does.
    ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE);
    fail("write", target, EISDIR);
}

}  // namespace

void sync_file_system(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail("sync", path, errno);
    const int rc = ::syncfs(fd);
    // Saved now because close() may set errno itself.
    const int error = errno;
    ::close(fd);
    if (rc != 0) fail("sync", path, error);
}

void Fd::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

AtomicWriter::AtomicWriter(const std::filesystem::path& target, unsigned mode, Sync sync)
    : target_(target), sync_(sync) {
    const std::filesystem::path dir = target_.parent_path();
    if (!dir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        if (ec) fail("create directory", dir, ec.value());
    }
    // A hidden name beside the target, so the rename stays on one file system.
    std::string pattern = (dir / ("." + target_.filename().string() + ".tmp.XXXXXX")).string();
    // mkostemp fills in the six X's inside `pattern`, so the real name exists only after this
    // call. temp_ is set once it has succeeded, which keeps the destructor from unlinking a file
    // that was not made.
    fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd_ < 0) fail("write", target_, errno);
    temp_ = pattern;
    // mkostemp creates the file as 0600; fchmod then sets exactly `mode`, which the umask does not
    // reduce.
    if (::fchmod(fd_, static_cast<mode_t>(mode)) != 0) {
        // A constructor that throws gets no destructor call, so the descriptor and the temporary
        // are released here.
        const int error = errno;
        ::close(fd_);
        fd_ = -1;
        ::unlink(temp_.c_str());
        fail("write", target_, error);
    }
}

AtomicWriter::~AtomicWriter() {
    if (fd_ >= 0) ::close(fd_);
    // Reached with the temporary still in place after an error, when the writer is dropped without
    // a commit, or when commit_new() found the name taken.
    if (!committed_ && !temp_.empty()) ::unlink(temp_.c_str());
}

int write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // A short write removes just the bytes the kernel took, so the next round goes on from
        // there.
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

void AtomicWriter::write(std::string_view data) {
    if (fd_ < 0) throw FileError(fmt::format("cannot write {}: writer already closed", target_.string()));
    if (const int error = write_all(fd_, data)) fail("write", target_, error);
}

// Flushes and closes the temporary; the writer accepts no more data.
void AtomicWriter::close_synced() {
    if (fd_ < 0) throw FileError(fmt::format("cannot write {}: writer already closed", target_.string()));
    const int fd = fd_;
    // Cleared before anything below can throw, so the destructor does not close the descriptor a
    // second time, and a later write() or commit is refused.
    fd_ = -1;
    // The data must be on disk before the target's name points to it; otherwise a crash could
    // leave the new name on missing content.
    if (sync_ == Sync::each && ::fsync(fd) != 0) {
        const int error = errno;
        ::close(fd);
        fail("write", target_, error);
    }
    if (::close(fd) != 0) fail("write", target_, errno);
}

void AtomicWriter::commit() {
    // Closing comes first so that an error from fsync or close() stops the commit while the old
    // file is still in place.
    close_synced();
    if (sync_ == Sync::none && replace_by_exchange(temp_, target_)) {
        committed_ = true;
        return;
    }
    if (::rename(temp_.c_str(), target_.c_str()) != 0) fail("write", target_, errno);
    committed_ = true;
    if (sync_ == Sync::each) sync_directory(target_.parent_path());
}

bool AtomicWriter::commit_new() {
    close_synced();
    // link(2) fails with EEXIST for any entry at the target, a dangling link included.
    if (::link(temp_.c_str(), target_.c_str()) != 0) {
        // committed_ stays false, so the destructor removes the temporary.
        if (errno == EEXIST) return false;
        fail("write", target_, errno);
    }
    ::unlink(temp_.c_str());
    committed_ = true;
    if (sync_ == Sync::each) sync_directory(target_.parent_path());
    return true;
}

// Call this after the last write(), which would move the modification time on again, and before a
// commit, which closes the descriptor.
void AtomicWriter::set_times(std::int64_t access_ns, std::int64_t modify_ns) {
    if (fd_ < 0) throw FileError(fmt::format("cannot write {}: writer already closed", target_.string()));
    // Splits each time into whole seconds and the rest: 1500000000 becomes 1 s and 500000000 ns.
    const timespec times[2] = {{static_cast<time_t>(access_ns / 1000000000), static_cast<long>(access_ns % 1000000000)},
                               {static_cast<time_t>(modify_ns / 1000000000), static_cast<long>(modify_ns % 1000000000)}};
    if (::futimens(fd_, times) != 0) fail("write", target_, errno);
}

void append_text_file(const std::filesystem::path& path, std::string_view text) {
    // O_APPEND places each write at the current end of the file, even when another process has
    // added to it since the open.
    Fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (fd.get() < 0) fail("write", path, errno);
    if (const int error = write_all(fd.get(), text)) fail("write", path, error);
}

bool copy_file_no_overwrite(const std::filesystem::path& source, const std::filesystem::path& target) {
    struct stat info {};
    // The times are taken before read_bytes() touches the source, since reading may change its
    // access time.
    if (::stat(source.c_str(), &info) != 0) fail("read", source, errno);
    struct stat existing {};
    // An early way out that spares the read and the temporary. commit_new() makes the binding
    // test, for a target that appears after this one.
    if (::lstat(target.c_str(), &existing) == 0) return false;
    const std::string content = read_bytes(source);
    // Keeps the read, write and execute bits and drops setuid, setgid and sticky, unlike
    // permission_bits_or(), whose mask is 07777.
    AtomicWriter writer(target, info.st_mode & 0777);
    writer.write(content);
    writer.set_times(static_cast<std::int64_t>(info.st_atim.tv_sec) * 1000000000 + info.st_atim.tv_nsec,
                     static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec);
    return writer.commit_new();
}

void write_text_file(const std::filesystem::path& path, std::string_view text, unsigned mode, Sync sync) {
    AtomicWriter writer(path, mode, sync);
    writer.write(text);
    writer.commit();
}

unsigned permission_bits_or(const std::filesystem::path& path, unsigned fallback) {
    struct stat info {};
    // A directory or device at `path` gives the fallback as well, not its own bits.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return fallback;
    return static_cast<unsigned>(info.st_mode & 07777);
}

void write_json_file(const std::filesystem::path& path, const Json& doc, Sync sync) {
    write_text_file(path, json_text::dumps_pretty(doc) + "\n", 0644, sync);
}

std::vector<DirectoryEntry> list_directory(const std::filesystem::path& dir) {
    DIR* stream = ::opendir(dir.empty() ? "." : dir.c_str());
    if (stream == nullptr) fail("list", dir, errno);
    // Borrowed from the stream: closedir() closes it, so it must not be closed separately.
    const int fd = ::dirfd(stream);
    std::vector<DirectoryEntry> entries;
    errno = 0;
    while (const dirent* entry = ::readdir(stream)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat info {};
        if (::fstatat(fd, entry->d_name, &info, 0) != 0) continue;
        entries.push_back({.name = std::string(name),
                           .is_regular_file = S_ISREG(info.st_mode),
                           .modified_ns = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 +
                                          info.st_mtim.tv_nsec});
        errno = 0;
    }
    const int error = errno;
    ::closedir(stream);
    if (error != 0) fail("list", dir, error);
    return entries;
}

std::string read_bytes(const std::filesystem::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) fail("read", path, errno);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) fail("read", path, errno);
    // Opening a directory read-only succeeds, so it is refused here before the read.
    if (S_ISDIR(info.st_mode)) fail("read", path, EISDIR);
    std::string out;
    // The size is only a hint for the allocation. Files under /proc may report 0 and a file can
    // grow meanwhile, so the loop goes on until read() returns 0.
    if (info.st_size > 0) out.reserve(static_cast<std::size_t>(info.st_size));
    char buf[65536];
    while (true) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("read", path, errno);
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

std::string read_text_file(const std::filesystem::path& path) {
    std::string bytes = read_bytes(path);
    // Checked before the byte-order mark is dropped, so the reported position counts from the
    // start of the file.
    if (const auto bad = utf8::first_invalid(bytes)) {
        throw InvalidInput(fmt::format("{}: invalid UTF-8 at byte {}", path.string(), *bad));
    }
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.erase(0, 3);
    return bytes;
}

Json read_json_file(const std::filesystem::path& path) {
    // Outside the try block, because its InvalidInput already carries the path and would otherwise
    // get it twice.
    const std::string text = read_text_file(path);
    try {
        return json_text::loads(text);
    } catch (const InvalidInput& e) {
        throw InvalidInput(fmt::format("{}: {}", path.string(), e.what()));
    }
}

void make_directories(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    // Looks at the path again even when `ec` is clear; there is then no system error to quote, so
    // fixed words are used.
    if (ec || !std::filesystem::is_directory(dir)) {
        throw FileError(fmt::format("cannot create directory {}: {}", dir.string(),
                                    ec ? ec.message() : "a file of that name is in the way"));
    }
}

}  // namespace vexlorin::files
