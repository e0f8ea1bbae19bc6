#include "api/enrich/repo_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/errors.hpp"
#include "support/temp_dir.hpp"

namespace vexlorin::repo_file {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(RepoFile, RelativePathsThatStayInside) {
    struct Case {
        const char* file;
        bool inside;
    };
    const Case cases[] = {
        {"src/A.java", true},     {"./A.java", true},         {"a/../b/A.java", true}, {"a/b/../../A.java", true},
        {"", false},              {"/etc/passwd", false},     {"../A.java", false},    {"a/../../A.java", false},
        {"a/../b/../../x", false}, {"..", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(is_relative_inside(c.file), c.inside);
    }
}

TEST(RepoFile, ReadsOnlyFilesInsideTheRepository) {
    TempDir dir;
    const fs::path repo = dir.path() / "repo";
    dir.write("repo/src/A.java", "class A {}");
    dir.write("secret/S.java", "class S {}");
    fs::create_symlink(dir.path() / "secret" / "S.java", repo / "src" / "S.java");
    fs::create_symlink(dir.path() / "secret", repo / "out");

    EXPECT_EQ(brace_scanner::to_utf8(read_source(repo, "src/A.java")), "class A {}");
    const char* refused[] = {"src/S.java", "out/S.java", "../secret/S.java", "/etc/hostname"};
    for (const char* file : refused) {
        SCOPED_TRACE(file);
        try {
            read_source(repo, file);
            ADD_FAILURE() << "read";
        } catch (const FileError& e) {
            EXPECT_EQ(std::string(e.what()), std::string(file) + ": outside the repository " + repo.string());
        }
    }
    EXPECT_THROW(read_source(repo, "src/Missing.java"), FileError);

    EXPECT_EQ(first_root_outside(repo, {"src", "", "src/../src"}), std::nullopt);
    EXPECT_EQ(first_root_outside(repo, {"src", "out"}), "out");
    EXPECT_EQ(first_root_outside(repo, {"../secret"}), "../secret");
    EXPECT_EQ(first_root_outside(repo, {(dir.path() / "secret").string()}), (dir.path() / "secret").string());
    EXPECT_EQ(first_root_outside(repo, {(repo / "src").string()}), std::nullopt);
}

TEST(RepoFileSource, LinesOfTheCommentFreeTextAreThoseOfTheFile) {
    const std::vector<std::string> texts = {
        "a\nb /* x\ny\n */ c\n// d\ne \"/* no\n\" f",
        "/* open\n\n",
        "x // tail",
        "\n\n/**/\n",
        "",
        "'\\n' /*\n*/ \"a//b\"\nz",
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        const brace_scanner::JavaText raw = brace_scanner::from_utf8(text);
        const Source source = make_source(raw);
        EXPECT_EQ(source.text, brace_scanner::strip_comments(raw));
        for (std::size_t offset = 0; offset <= source.text.size(); ++offset) {
            EXPECT_EQ(source.line_at(offset), brace_scanner::source_line(raw, offset)) << offset;
        }
    }
}

TEST(RepoFileSource, TreeReadsEachFileOnceAndKeepsItsWalk) {
    TempDir dir;
    dir.write("repo/a/A.java", "class A { /* c */ }\n");
    dir.write("repo/b/B.java", "class B { }\n");
    const SourceTree tree(dir.path() / "repo");
    const auto& files = tree.java_files(std::nullopt);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(&tree.java_files(std::vector<std::string>{}), &files);  // no roots: the same walk
    EXPECT_EQ(tree.java_files(std::vector<std::string>{"a"}).size(), 1u);
    const auto first = tree.read("a/A.java");
    EXPECT_EQ(brace_scanner::to_utf8(first->text), "class A {  }\n");
    EXPECT_EQ(tree.at(dir.path() / "repo/a/A.java").get(), first.get());
    fs::remove(dir.path() / "repo/a/A.java");
    EXPECT_EQ(tree.read("a/A.java").get(), first.get());  // kept for the run
    EXPECT_EQ(tree.reads(), 1u);
    EXPECT_THROW(tree.read("../outside.java"), FileError);
    EXPECT_THROW(tree.read("b/Missing.java"), FileError);
}

}  // namespace
}  // namespace vexlorin::repo_file
