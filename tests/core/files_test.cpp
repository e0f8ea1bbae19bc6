/*
 * Exercises file reading and atomic replacement against a real temporary directory. Writes go
 * through write_text_file, write_json_file or an AtomicWriter that takes effect at commit, and the
 * tests then inspect contents, mode bits, links and the number of directory entries. Failures are
 * checked by their message, which has to name the path concerned.
 */
#include "core/files.hpp"

#include "core/errors.hpp"
#include "core/json_text.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <sys/stat.h>

namespace vexlorin::files {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Counts direct children only, without descending. The tests compare the result with the files
// they made themselves, so a leftover temporary shows up as one entry too many.
std::size_t entry_count(const fs::path& dir) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir)) ++n;
    return n;
}

TEST(AtomicWriter, CommitReplacesAndCreatesParents) {
    TempDir dir;
    const fs::path target = dir.path() / "a" / "b" / "out.txt";
    write_text_file(target, "first");
    // The second write has to change both the content and the mode.
    write_text_file(target, "second", 0600);
    EXPECT_EQ(read_bytes(target), "second");
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(entry_count(target.parent_path()), 1u);
}

// However the writer replaces a file, the end state is what a rename leaves: the target holds
// the new bytes with the new mode, another hard link keeps the old file, a symbolic link at the
// target is itself replaced (its referent untouched), a directory there is an error that leaves
// it, and no temporary stays behind.
TEST(AtomicWriter, ReplacesAsRenameDoesInEverySyncMode) {
    for (const Sync sync : {Sync::each, Sync::deferred, Sync::none}) {
        SCOPED_TRACE(static_cast<int>(sync));
        TempDir dir;
        const fs::path target = dir.write("doc.json", "old");
        // With two names for one file, writing in place would show through kept.json. Replacing
        // the directory entry leaves the old bytes there and brings the target's link count from 2
        // down to 1.
        fs::create_hard_link(target, dir.path() / "kept.json");
        write_text_file(target, "new", 0600, sync);
        EXPECT_EQ(read_bytes(target), "new");
        EXPECT_EQ(read_bytes(dir.path() / "kept.json"), "old");
        EXPECT_EQ(permission_bits_or(target, 0), 0600u);
        EXPECT_EQ(fs::hard_link_count(target), 1u);

        const fs::path referent = dir.write("referent.json", "referent");
        const fs::path link = dir.path() / "link.json";
        fs::create_symlink(referent, link);
        write_text_file(link, "through", 0644, sync);
        EXPECT_FALSE(fs::is_symlink(link));
        EXPECT_EQ(read_bytes(link), "through");
        EXPECT_EQ(read_bytes(referent), "referent");

        const fs::path as_dir = dir.path() / "adir";
        fs::create_directory(as_dir);
        try {
            write_text_file(as_dir, "data", 0644, sync);
            // Unlike FAIL, this does not leave the test, so the checks below and the remaining
            // sync modes still run.
            ADD_FAILURE() << "no throw";
        } catch (const FileError& e) {
            EXPECT_EQ(std::string(e.what()), "cannot write " + as_dir.string() + ": Is a directory");
        }
        EXPECT_TRUE(fs::is_directory(as_dir));
        EXPECT_EQ(entry_count(dir.path()), 5u) << "doc, kept, referent, link, adir";
    }
}

TEST(ListDirectory, NamesKindsAndTimes) {
    TempDir dir;
    write_text_file(dir.path() / "a.json", "{}");
    fs::create_directories(dir.path() / "plans");
    AtomicWriter writer(dir.path() / "b.txt", 0644, Sync::none);
    writer.write("b");
    // The two times differ, so the check on modified_ns below also shows that the second argument
    // is the modification time.
    writer.set_times(1'000'000'000'123, 2'000'000'000'456);
    writer.commit();
    std::vector<DirectoryEntry> entries = list_directory(dir.path());
    // Directory iteration promises no order, and the checks below go by index.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, "a.json");
    EXPECT_TRUE(entries[0].is_regular_file);
    EXPECT_EQ(entries[1].name, "b.txt");
    EXPECT_EQ(entries[1].modified_ns, 2'000'000'000'456);
    EXPECT_EQ(entries[2].name, "plans");
    EXPECT_FALSE(entries[2].is_regular_file);
    EXPECT_THROW(list_directory(dir.path() / "missing"), FileError);
}

TEST(PermissionBitsOr, ExistingFileOrFallback) {
    TempDir dir;
    const fs::path target = dir.path() / "env.yaml";
    EXPECT_EQ(permission_bits_or(target, 0644), 0644u);
    write_text_file(target, "x", 0640);
    EXPECT_EQ(permission_bits_or(target, 0644), 0640u);
    // The directory has mode bits of its own, yet the fallback is returned.
    EXPECT_EQ(permission_bits_or(dir.path(), 0600), 0600u) << "a directory is no file to keep";
}

TEST(AtomicWriter, ExceptionBeforeCommitKeepsOldFile) {
    TempDir dir;
    const fs::path target = dir.write("data.json", "old");
    try {
        AtomicWriter writer(target);
        writer.write("partial new content");
        // Unwinding destroys the writer before the handler runs, so it goes away without a commit.
        // The single remaining entry shows that its temporary went with it.
        throw std::runtime_error("interrupted");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(read_bytes(target), "old");
    EXPECT_EQ(entry_count(dir.path()), 1u);
}

TEST(AtomicWriter, UnwritableTargetNamesPathAndReason) {
    TempDir dir;
    // A regular file stands where a parent directory is needed, so the error names the directory
    // that could not be created and not the target.
    const fs::path blocker = dir.write("file", "x");
    try {
        write_text_file(blocker / "sub" / "out.txt", "data");
        FAIL() << "no throw";
    } catch (const FileError& e) {
        EXPECT_EQ(std::string(e.what()), "cannot create directory " + (blocker / "sub").string() + ": Not a directory");
    }
    const fs::path as_dir = dir.path() / "adir";
    fs::create_directory(as_dir);
    try {
        write_text_file(as_dir, "data");
        FAIL() << "no throw";
    } catch (const FileError& e) {
        EXPECT_EQ(std::string(e.what()), "cannot write " + as_dir.string() + ": Is a directory");
    }
    // Just the blocker and adir remain: neither failed write left a temporary.
    EXPECT_EQ(entry_count(dir.path()), 2u);
}

TEST(WriteJsonFile, IndentedNonAsciiWithNewline) {
    TempDir dir;
    const fs::path target = dir.path() / "doc.json";
    // Members keep insertion order, since by bytes "n" would sort first. 2.0 keeps its fraction,
    // and the file ends with a newline.
    write_json_file(target, Json{{"名字", "张三"}, {"n", Json::array({1, 2.0})}});
    EXPECT_EQ(read_bytes(target), "{\n  \"名字\": \"张三\",\n  \"n\": [\n    1,\n    2.0\n  ]\n}\n");
    EXPECT_EQ(read_json_file(target)["名字"], "张三");
}

TEST(ReadTextFile, DropsOneBomAndRejectsInvalidUtf8) {
    TempDir dir;
    // Only the first of the two marks is dropped; the second is content.
    EXPECT_EQ(read_text_file(dir.write("bom.txt", "\xEF\xBB\xBF\xEF\xBB\xBFhi")), "\xEF\xBB\xBFhi");
    EXPECT_EQ(read_bytes(dir.write("empty.txt", "")), "");
    // 0xC3 opens a two-byte sequence, but 0x28 cannot continue one. The reported offset counts
    // from zero and points at the opening byte: "o" is 0, "k" is 1, so the fault is at 2.
    const fs::path bad = dir.write("bad.txt", "ok\xC3\x28");
    try {
        read_text_file(bad);
        FAIL() << "no throw";
    } catch (const InvalidInput& e) {
        EXPECT_EQ(std::string(e.what()), bad.string() + ": invalid UTF-8 at byte 2");
    }
}

TEST(ReadFiles, ErrorsNamePath) {
    TempDir dir;
    const fs::path missing = dir.path() / "missing.txt";
    try {
        read_text_file(missing);
        FAIL() << "no throw";
    } catch (const FileError& e) {
        EXPECT_EQ(std::string(e.what()), "cannot read " + missing.string() + ": No such file or directory");
    }
    EXPECT_THROW(read_bytes(dir.path()), FileError);
    const fs::path broken = dir.write("broken.json", "{\"a\": }");
    try {
        read_json_file(broken);
        FAIL() << "no throw";
    } catch (const InvalidInput& e) {
        // The reader puts the path before the parser's message. Column 7 is the closing brace,
        // found where a value should start.
        EXPECT_EQ(std::string(e.what()), broken.string() + ": Invalid JSON: Expecting value at line 1 column 7");
    }
}

}  // namespace
}  // namespace vexlorin::files
