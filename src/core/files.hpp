#pragma once

#include "core/json_fwd.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexlorin::files {

// Owns one file descriptor (-1: none) and closes it once.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return fd_; }
    bool open() const { return fd_ >= 0; }
    // Closes the descriptor now.
    void reset();

private:
    int fd_ = -1;
};

// Writes all of `data` to `fd`, again after an interrupted or partial write: 0, or the errno of
// the write that failed.
int write_all(int fd, std::string_view data);

// Writes a file whole: a temporary file in the target's directory, renamed by commit().
// Destroyed before commit(), it removes the temporary and leaves the old file untouched.
// When a write reaches the disk: at its own commit, with one sync_file_system() by the
// caller after many writes (thousands of small files), or whenever the system flushes it.
// Every reader sees the old file or the new one whole either way; `none` is for files that
// are rebuilt when they do not read (caches, derived documents): after a power cut such a
// file may be an older version, or empty.
enum class Sync { each, deferred, none };

class AtomicWriter {
public:
    // Creates missing parent directories. `mode` applies to the new file (e.g. 0600).
    explicit AtomicWriter(const std::filesystem::path& target, unsigned mode = 0644, Sync sync = Sync::each);
    ~AtomicWriter();
    AtomicWriter(const AtomicWriter&) = delete;
    AtomicWriter& operator=(const AtomicWriter&) = delete;

    void write(std::string_view data);
    void commit();
    // Like commit(), but only when nothing at all exists at the target (not even a dangling
    // link): never replaces an entry or writes through a link. False when something does.
    bool commit_new();
    // Access and modification times (nanoseconds since the epoch) the file is given.
    void set_times(std::int64_t access_ns, std::int64_t modify_ns);

private:
    void close_synced();

    std::filesystem::path target_;
    std::filesystem::path temp_;
    int fd_ = -1;
    bool committed_ = false;
    Sync sync_ = Sync::each;
};

// Makes every write to the file system that holds `path` durable (syncfs), after writes made
// with Sync::deferred. Throws FileError.
void sync_file_system(const std::filesystem::path& path);

// Atomic whole-file writes. Throw FileError naming the path.
void write_text_file(const std::filesystem::path& path, std::string_view text, unsigned mode = 0644,
                     Sync sync = Sync::each);
// The permission bits of the file at `path` (links followed), or `fallback` when there is none:
// the mode for a write that replaces a user's file, which the rename would otherwise reset.
unsigned permission_bits_or(const std::filesystem::path& path, unsigned fallback);
// Adds `text` at the end of `path`, creating it when missing. Throws FileError.
void append_text_file(const std::filesystem::path& path, std::string_view text);
// Copies the regular file `source` with its permission bits and times to `target`, only
// when nothing exists there (see commit_new); false when something does. Throws FileError.
bool copy_file_no_overwrite(const std::filesystem::path& source, const std::filesystem::path& target);
// JSON with indent 2, non-ASCII kept and a trailing newline (the files convention).
void write_json_file(const std::filesystem::path& path, const Json& doc, Sync sync = Sync::each);

// One entry of list_directory.
struct DirectoryEntry {
    std::string name;
    bool is_regular_file = false;  // links followed
    std::int64_t modified_ns = 0;  // modification time, nanoseconds since the epoch
};
// The entries directly in `dir` (not "." and ".."), each with one stat relative to the open
// directory; an entry that vanished meanwhile is left out. Throws FileError when `dir` cannot
// be listed.
std::vector<DirectoryEntry> list_directory(const std::filesystem::path& dir);

// Creates `dir` with its missing parents (an existing directory is fine). Throws FileError
// "cannot create directory <dir>: <reason>", also when a file of that name is in the way.
void make_directories(const std::filesystem::path& dir);

// Reads a file whole as UTF-8 text; one leading byte-order mark is dropped.
// Throws FileError when unreadable, InvalidInput ("<path>: invalid UTF-8 ...") when not UTF-8.
std::string read_text_file(const std::filesystem::path& path);
// Reads raw bytes. Throws FileError.
std::string read_bytes(const std::filesystem::path& path);
// Reads and parses a JSON file; throws FileError / InvalidInput ("<path>: Invalid JSON ...").
Json read_json_file(const std::filesystem::path& path);

}  // namespace vexlorin::files
