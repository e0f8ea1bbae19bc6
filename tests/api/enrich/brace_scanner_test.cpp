/*
 * Tests a text-level scanner for Java sources, from listing and decoding files up to reading
 * annotations and type heads. The lower layers find the ends of literals and matching brackets;
 * the upper ones rely on them to ignore commas, braces and keywords inside strings. Positions are
 * counted in code points of the decoded text, not in UTF-8 bytes. Most tests are tables of named
 * cases, and the last one chains the steps on a real controller: read, strip comments, then look
 * up package, class and mappings.
 */
#include "api/enrich/brace_scanner.hpp"
#include "api/enrich/_java_text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include <filesystem>
#include <fstream>

#include "core/errors.hpp"
#include "support/temp_dir.hpp"

namespace vexlorin::brace_scanner {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Tables hold UTF-8 input where that reads better; the scanner itself takes decoded text, so input
// is converted here and results are converted back by U8.
JavaText J(std::string_view utf8) { return from_utf8(utf8); }
std::string U8(JavaTextView text) { return to_utf8(text); }

fs::path fixture(std::string_view name) {
    return fs::path(VEXLORIN_SOURCE_DIR) / "tests/fixtures/brace_scanner" / name;
}

// --- files and comments ---------------------------------------------------------------

std::vector<std::string> walk(const fs::path& root, const std::optional<std::vector<std::string>>& roots = std::nullopt) {
    std::vector<std::string> out;
    for (const auto& path : iter_java_files(root, roots).collect()) {
        EXPECT_TRUE(path.is_absolute()) << path;
        // The walk yields absolute paths, so they are made relative to the canonical root. If the
        // temporary directory were reached through a link, the plain root could share no prefix
        // with them.
        out.push_back(path.lexically_relative(fs::weakly_canonical(root)).generic_string());
    }
    return out;
}

TEST(BraceScannerFiles, WalkPrunesAndOrdersTopDown) {
    TempDir dir;
    for (const char* f : {"src/main/java/a/A.java", "src/main/java/a/b/B.java", "src/main/java/a/test/T.java",
                          "src/main/java/a/Test/U.java", "src/main/java/a/build/X.java", "src/main/java/a/.hidden/H.java",
                          "src/main/java/a/.Dot.java", "src/main/java/a/UPPER.JAVA", "target/gen/G.java",
                          "node_modules/x/N.java", "src/main/java/a/generated/Gen.java", "README.md"}) {
        dir.write(f, "class X {}\n");
    }
    auto files = walk(dir.path());
    // Sorting leaves only the choice of files under test. Directories named test, build,
    // generated, target and node_modules are pruned, as is the hidden one, but the match is
    // case-sensitive, so Test stays. A dot file is kept, while the extension must be lower-case
    // .java.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"src/main/java/a/.Dot.java", "src/main/java/a/A.java",
                                               "src/main/java/a/Test/U.java", "src/main/java/a/b/B.java"}));
    // A directory's own files come before those of its subdirectories.
    auto ordered = walk(dir.path() / "src/main/java/a");
    ASSERT_EQ(ordered.size(), 4u);
    // Only .Dot.java and A.java lie directly in this directory, and either may come first; the
    // files from Test and b must follow them.
    EXPECT_TRUE(ordered[0].find('/') == std::string::npos && ordered[1].find('/') == std::string::npos);
}

TEST(BraceScannerFiles, ModuleRoots) {
    TempDir dir;
    dir.write("m1/src/A.java", "");
    dir.write("m1/src/sub/B.java", "");
    dir.write("test/C.java", "");
    dir.write("file.java", "");
    struct Case {
        const char* name;
        std::optional<std::vector<std::string>> roots;
        std::vector<std::string> expected;
    };
    // Pruning applies to directories met on the way down, not to the base itself: test/C.java is
    // missing when the root is walked but present when test is named as a base. An empty list
    // means the whole root, whereas a list holding only empty strings means nothing.
    const Case cases[] = {
        {"only empty entries walk nothing", std::vector<std::string>{"", ""}, {}},
        {"empty list walks the root", std::vector<std::string>{}, {"file.java", "m1/src/A.java", "m1/src/sub/B.java"}},
        {"overlapping roots repeat files", std::vector<std::string>{"m1", "m1/src/sub"},
         {"m1/src/A.java", "m1/src/sub/B.java", "m1/src/sub/B.java"}},
        {"missing root skipped", std::vector<std::string>{"nope", "m1/src/sub"}, {"m1/src/sub/B.java"}},
        {"a base named test is walked", std::vector<std::string>{"test"}, {"test/C.java"}},
        {"a base naming a file yields nothing", std::vector<std::string>{"file.java"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto files = walk(dir.path(), c.roots);
        // Lists of exactly two entries are compared unsorted, because there the order of the bases
        // is part of the expectation. A new case with two roots therefore has to spell out its
        // results in walk order.
        if (c.roots && c.roots->size() != 2) std::sort(files.begin(), files.end());
        EXPECT_EQ(files, c.expected);
    }
    EXPECT_TRUE(walk(dir.path() / "absent").empty());
}

TEST(BraceScannerFiles, WalkIsLazy) {
    TempDir dir;
    dir.write("a/A.java", "");
    auto files = iter_java_files(dir.path());
    // Nothing is listed before the first request: a file made now is still found.
    dir.write("B.java", "");
    auto first = files.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->filename(), "B.java");
    EXPECT_EQ(files.next()->filename(), "A.java");
    // An exhausted walk keeps answering with no value, so asking once too often is harmless.
    EXPECT_EQ(files.next(), std::nullopt);
    EXPECT_EQ(files.next(), std::nullopt);
}

TEST(BraceScannerFiles, WalkDoesNotFollowDirectoryLinks) {
    TempDir dir;
    dir.write("real/A.java", "");
    fs::create_directory_symlink(dir.path() / "real", dir.path() / "link");
    // Following the link would list the same file a second time as link/A.java.
    EXPECT_EQ(walk(dir.path()), (std::vector<std::string>{"real/A.java"}));
}

TEST(BraceScannerFiles, FilesReadSideBySideComeBackInOrder) {
    const std::size_t count = 2000;
    // Each result has to land at the index of its item, whatever order the threads finish in;
    // squares make a misplaced one visible.
    const auto squares = detail::map_in_order<std::size_t>(count, [](std::size_t i) { return i * i; });
    ASSERT_EQ(squares.size(), count);
    for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(squares[i], i * i);
    EXPECT_TRUE(detail::map_in_order<int>(0, [](std::size_t) { return 1; }).empty());
    // The error of the lowest index wins, whichever thread met it first.
    try {
        detail::map_in_order<int>(count, [](std::size_t i) -> int {
            // Two items fail so that there is a choice to make: 700 must be reported even if 1500
            // was reached earlier.
            if (i == 700 || i == 1500) throw std::runtime_error("item " + std::to_string(i));
            return 0;
        });
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "item 700");
    }
}

TEST(BraceScannerFiles, WalkLeavesOutFileLinksThatLeaveTheRepository) {
    TempDir dir;
    dir.write("repo/src/A.java", "class A {}");
    dir.write("secret/Key.java", "class Key {}");
    fs::create_symlink(dir.path() / "repo/src/A.java", dir.path() / "repo/src/Inside.java");
    fs::create_symlink(dir.path() / "secret/Key.java", dir.path() / "repo/src/Outside.java");
    // A relative target is resolved from the directory of the link, so this climbs from repo/src
    // to the temporary directory and then into secret. It must be left out just like the absolute
    // link.
    fs::create_symlink("../../secret/Key.java", dir.path() / "repo/src/Relative.java");
    fs::create_symlink(dir.path() / "missing.java", dir.path() / "repo/src/Dangling.java");
    std::vector<std::string> got = walk(dir.path() / "repo");
    std::sort(got.begin(), got.end());
    // A dangling link is listed: reading it fails like any unreadable file.
    EXPECT_EQ(got, (std::vector<std::string>{"src/A.java", "src/Dangling.java", "src/Inside.java"}));
}

TEST(BraceScannerFiles, ReadTextDecodesUtf8GbkLatin1) {
    EXPECT_EQ(read_text(fixture("Utf8Comment.java")).substr(0, 3), U"// ");
    EXPECT_NE(U8(read_text(fixture("Utf8Comment.java"))).find("用户"), std::string::npos);
    EXPECT_NE(U8(read_text(fixture("GbkComment.java"))).find("用户"), std::string::npos);
    // In Latin-1 each byte maps to the code point of the same number, so the bytes FF and E9 must
    // come back as U+00FF and U+00E9.
    const JavaText latin = read_text(fixture("Latin1Bytes.java"));
    EXPECT_NE(latin.find(U'\u00FF'), JavaText::npos);
    EXPECT_NE(latin.find(U'\u00E9'), JavaText::npos);
    TempDir dir;
    const auto bom = dir.write("Bom.java", "\xEF\xBB\xBFpackage a;\r\n");
    // Decoding keeps the byte order mark and the carriage return, so the text is not normalised
    // and offsets count both characters.
    EXPECT_EQ(read_text(bom), J("\uFEFFpackage a;\r\n"));
    EXPECT_THROW(read_text(dir.path() / "missing.java"), FileError);
    // Naming a directory gives the same error type as naming a missing file.
    EXPECT_THROW(read_text(dir.path()), FileError);
}

TEST(BraceScannerComments, StripComments) {
    struct Case {
        const char* name;
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"block", "a/* x */b", "ab"},
        {"line", "a// x\nb", "a\nb"},
        {"line crlf", "a// x\r\nb", "a\nb"},
        {"line at end", "a// x", "a"},
        {"unterminated block", "a/* x", "a"},
        {"empty block", "/**/", ""},
        {"slash star slash does not close", "a/*/b*/c", "ac"},
        {"markers inside string", "s = \"// not /* comment\"; // gone\n", "s = \"// not /* comment\"; \n"},
        {"char literals", "c = '/'; d = '\"'; /* x */", "c = '/'; d = '\"'; "},
        {"unterminated string", "x \"abc // y /* z", "x \"abc // y /* z"},
        {"lone slash at end", "a/", "a/"},
        {"non ascii kept", "名/*注*/字", "名字"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(U8(strip_comments(J(c.input))), c.expected);
    }
}

TEST(BraceScannerComments, FindPackage) {
    struct Case {
        const char* name;
        std::string input;
        std::string expected;
    };
    // The keyword must begin a line, apart from leading blanks, and only a line feed starts a new
    // one. Line breaks may stand between the name and its semicolon, and the first declaration
    // wins.
    const Case cases[] = {
        {"plain", "  package com.acme.user ;\nclass A {}", "com.acme.user"},
        {"none", "class A {}", ""},
        {"first of two", "package a.b;\npackage c;", "a.b"},
        {"semicolon after line breaks", "package a.b\n\n;", "a.b"},
        {"after a line comment line", "// package x;\npackage y;", "y"},
        {"byte order mark", "\uFEFFpackage a;", ""},
        {"unicode word chars", "package 中文.包;", "中文.包"},
        {"carriage return alone starts no line", "x\rpackage a;", ""},
        {"crlf line", "x\r\npackage a;\r\n", "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(find_package(J(c.input)), c.expected);
    }
}

// --- literals and brackets ------------------------------------------------------------

TEST(BraceScannerLiterals, StringAndCharEnd) {
    // The result is the index of the closing quote itself, or of the last character when the
    // literal never closes. Here the quote at 3 is escaped, so the literal ends at 5; the unclosed
    // one two lines down ends at 4, the offset of its c.
    EXPECT_EQ(_string_end(U"\"a\\\"b\"", 0), 5);
    EXPECT_EQ(_string_end(U"\"a\\\\\"", 0), 4);
    EXPECT_EQ(_string_end(U"x\"abc", 1), 4);
    EXPECT_EQ(_string_end(U"x\"", 1), 1);
    EXPECT_EQ(_char_end(U"'\\''", 0), 3);
    // A line break does not end a literal, and a single quote inside a string has no meaning.
    EXPECT_EQ(_string_end(U"\"a\nb'\"", 0), 5);
    // A text block pairs as an empty literal, one literal, another empty literal.
    const JavaText block = U"\"\"\"\nab\n\"\"\"";
    EXPECT_EQ(_string_end(block, 0), 1);
    EXPECT_EQ(_string_end(block, 2), 7);
}

TEST(BraceScannerLiterals, ParseStringLiteral) {
    struct Case {
        const char* name;
        JavaText input;
        std::ptrdiff_t start;
        std::string value;
        std::ptrdiff_t end;
    };
    const Case cases[] = {
        {"tab escape", U"\"a\\tb\"", 0, "a\tb", 6},
        {"mid text", U"x(\"ab\") y", 2, "ab", 6},
        {"unicode escape", U"\"\\u0041\"", 0, "A", 8},
        {"bad unicode escape", U"\"\\uzz\"q\"", 0, "uzz", 6},
        {"unterminated", U"\"abc", 0, "abc", 4},
        {"octal zero only", U"\"\\012\"", 0, std::string("\0", 1) + "12", 6},
        {"octal other", U"\"\\101\"", 0, "101", 6},
        {"unknown escape", U"\"\\q\"", 0, "q", 4},
        {"trailing backslash", U"\"a\\", 0, "a\\", 3},
        {"non ascii", U"\"用户\"", 0, "用户", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [value, end] = parse_string_literal(c.input, c.start);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(end, c.end);
    }
}

TEST(BraceScannerLiterals, ParseStringLiteralErrors) {
    struct Case {
        JavaText input;
        std::ptrdiff_t start;
        std::string message;
    };
    // The offending character is shown quoted and escaped. A single quote is wrapped in double
    // quotes instead, and a start at the end of the text shows an empty pair.
    const Case cases[] = {
        {U"abcdefgx", 7, "expected '\"' at offset 7, got 'x'"},
        {U"ab", 2, "expected '\"' at offset 2, got ''"},
        {U"'a'", 0, "expected '\"' at offset 0, got \"'\""},
        {U"\n", 0, "expected '\"' at offset 0, got '\\n'"},
        {U"\\", 0, "expected '\"' at offset 0, got '\\\\'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            parse_string_literal(c.input, c.start);
            ADD_FAILURE() << "no error";
        } catch (const InvalidInput& e) {
            // The whole message is compared, so its wording, offset and quoting are all part of
            // the contract.
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

TEST(BraceScannerLiterals, FindBalanced) {
    struct Case {
        const char* name;
        JavaText input;
        std::ptrdiff_t open_at;
        std::ptrdiff_t expected;
    };
    // The result is the index of the matching closer, or -1. Only the kind of bracket found at the
    // start is counted, so in (a[)] the answer is 3 despite the open square bracket. Closers in
    // literals are skipped, and an unterminated literal swallows the rest, so no match is found.
    // Angle brackets are not accepted as openers.
    const Case cases[] = {
        {"simple", U"(abc)", 0, 4},
        {"string holds closer", U"(\")\")", 0, 4},
        {"char holds closer", U"(')')", 0, 4},
        {"nested", U"((a)(b))", 0, 7},
        {"other kinds ignored", U"(a[)]", 0, 3},
        {"braces", U"{ {} \"}\" }", 0, 9},
        {"unbalanced", U"((a)", 0, -1},
        {"past end", U"()", 2, -1},
        {"angle", U"<a>", 0, -1},
        {"closer", U")", 0, -1},
        {"letter", U"a()", 0, -1},
        {"unterminated literal", U"(\"abc)", 0, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(find_balanced(c.input, c.open_at), c.expected);
    }
}

// --- annotations ----------------------------------------------------------------------

TEST(BraceScannerAnnotations, FindAnnotations) {
    struct Case {
        const char* name;
        std::string input;
        std::optional<std::vector<std::string>> names;
        std::vector<AnnotationOccurrence> expected;
    };
    const std::string get_a = "@GetMapping(\"/a\") @ResponseBody";
    // Each expectation gives the last part of the name, the raw arguments, the start, and an end
    // one past the annotation: @GetMapping("/a") has its closing parenthesis at 16, so its end is
    // 17. Scanning goes on inside arguments, which is why nested annotations, and even one in a
    // string, are reported after the outer one. An unclosed annotation is dropped, but those
    // within it are still found. Blanks may precede the parenthesis; a line break may not.
    const Case cases[] = {
        {"two", get_a, std::nullopt, {{"GetMapping", U"\"/a\"", 0, 17}, {"ResponseBody", U"", 18, 31}}},
        {"qualified", "@org.springframework.web.bind.annotation.RequestMapping(\"/x\")", std::nullopt,
         {{"RequestMapping", U"\"/x\"", 0, 61}}},
        {"blank before paren, newline stops", "@Size (max = 5) @NotNull\n(x)", std::nullopt,
         {{"Size", U"max = 5", 0, 15}, {"NotNull", U"", 16, 24}}},
        {"nested", "@ApiResponses({@ApiResponse(code = 200), @ApiResponse(code = 400)})", std::nullopt,
         {{"ApiResponses", U"{@ApiResponse(code = 200), @ApiResponse(code = 400)}", 0, 67},
          {"ApiResponse", U"code = 200", 15, 39},
          {"ApiResponse", U"code = 400", 41, 65}}},
        {"string argument", "@PreAuthorize(\"hasPermission('x')\")", std::nullopt,
         {{"PreAuthorize", U"\"hasPermission('x')\"", 0, 35}}},
        {"inside string", "@Foo(\"@Bar(1)\")", std::nullopt, {{"Foo", U"\"@Bar(1)\"", 0, 15}, {"Bar", U"1", 6, 13}}},
        {"interface keyword", "public @interface Audit {}", std::nullopt, {{"interface", U"", 7, 17}}},
        {"unclosed dropped", "@Foo(unclosed @Bar", std::nullopt, {{"Bar", U"", 14, 18}}},
        {"filter", get_a + " @GetMapping", std::vector<std::string>{"GetMapping"},
         {{"GetMapping", U"\"/a\"", 0, 17}, {"GetMapping", U"", 32, 43}}},
        {"empty filter", get_a, std::vector<std::string>{}, {}},
        {"offsets in code points", "名字 @Tag(name = \"用户\")", std::nullopt, {{"Tag", U"name = \"用户\"", 3, 20}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(find_annotations(J(c.input), c.names), c.expected);
    }
}

TEST(BraceScannerAnnotations, SplitAnnotationArgs) {
    struct Case {
        const char* name;
        JavaText input;
        std::vector<JavaText> expected;
    };
    // A comma splits only at depth zero and outside literals. Empty parts are kept at the front
    // and in the middle, but a blank tail is dropped. A stray closer takes the depth below zero,
    // so the comma after it no longer counts as top level.
    const Case cases[] = {
        {"mixed", U"a, {b, c}, \"d,e\", 'f'", {U"a", U"{b, c}", U"\"d,e\"", U"'f'"}},
        {"empty part", U"a,,b", {U"a", U"", U"b"}},
        {"trailing comma", U"a, ", {U"a"}},
        {"leading comma", U",a", {U"", U"a"}},
        {"blank", U" \n\t", {}},
        {"negative depth", U") , a", {U") , a"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(split_annotation_args(c.input), c.expected);
    }
}

TEST(BraceScannerAnnotations, ParseAnnotationArgs) {
    struct Case {
        const char* name;
        JavaText input;
        std::vector<std::pair<std::string, JavaText>> expected;
    };
    // An argument without a key is stored under value, and a later one replaces what is there, so
    // two positional arguments leave one entry. The key must be a plain word followed by a single
    // equals sign: a.b = 1 and x == 1 are therefore taken whole as positional. Splitting happens
    // at the first equals sign, which leaves b = c as the value of a.
    const Case cases[] = {
        {"positional", U"\"/users/{id}\"", {{"value", U"\"/users/{id}\""}}},
        {"keyed", U"value = \"/users\", method = RequestMethod.POST",
         {{"value", U"\"/users\""}, {"method", U"RequestMethod.POST"}}},
        {"three", U"min = 1, max = 30, message = \"too long\"",
         {{"min", U"1"}, {"max", U"30"}, {"message", U"\"too long\""}}},
        {"last positional wins", U"\"a\", \"b\"", {{"value", U"\"b\""}}},
        {"positional replaces value", U"value = \"a\", \"b\"", {{"value", U"\"b\""}}},
        {"comparison", U"x == 1", {{"value", U"x == 1"}}},
        {"dotted key", U"a.b = 1", {{"value", U"a.b = 1"}}},
        {"equals in string", U"message = \"x = y\"", {{"message", U"\"x = y\""}}},
        {"first equals", U"a = b = c", {{"a", U"b = c"}}},
        {"array", U"groups = {A.class, B.class}", {{"groups", U"{A.class, B.class}"}}},
        {"empty", U"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_annotation_args(c.input).entries(), c.expected);
    }
    EXPECT_EQ(_split_assignment(U"x"), std::nullopt);
}

TEST(BraceScannerAnnotations, DecodeValues) {
    EXPECT_EQ(decode_string_value(U"  \"/users\" "), std::optional<std::string>("/users"));
    // The trimmed text must consist of one literal and nothing else, so a concatenation, a
    // constant, a number and an empty text give no value, not a partial one.
    for (JavaText raw : {JavaText(U"\"a\" + \"b\""), JavaText(U"RequestMethod.GET"), JavaText(U"123"), JavaText()}) {
        SCOPED_TRACE(U8(raw));
        EXPECT_EQ(decode_string_value(raw), std::nullopt);
    }
    EXPECT_EQ(decode_string_value(U"\"a\\\"b\""), std::optional<std::string>("a\"b"));
    // A literal that never closes is still decoded, in line with parse_string_literal.
    EXPECT_EQ(decode_string_value(U"\"abc"), std::optional<std::string>("abc"));

    using List = std::vector<JavaText>;
    // Items come back as raw source text with their quotes, so a caller has to decode each one
    // separately.
    EXPECT_EQ(decode_array_value(U"{\"a\", \"b\"}"), std::optional<List>(List{U"\"a\"", U"\"b\""}));
    EXPECT_EQ(decode_array_value(U"{}"), std::optional<List>(List{}));
    EXPECT_EQ(decode_array_value(U"{ }"), std::optional<List>(List{}));
    EXPECT_EQ(decode_array_value(U"{ Foo.class , Bar.class }"), std::optional<List>(List{U"Foo.class", U"Bar.class"}));
    EXPECT_EQ(decode_array_value(U"{{a, b}, c}"), std::optional<List>(List{U"{a, b}", U"c"}));
    // Both braces are required, and a lone { may not serve as opener and closer at once.
    for (JavaText raw : {JavaText(U"\"a\""), JavaText(U"{a"), JavaText(U"{")}) {
        SCOPED_TRACE(U8(raw));
        EXPECT_EQ(decode_array_value(raw), std::nullopt);
    }
}

TEST(BraceScannerAnnotations, StripAnnotations) {
    struct Case {
        const char* name;
        std::string input;
        std::string expected;
    };
    // Each annotation is replaced by one space, and the blanks around it stay: two annotations and
    // the two blanks after them make the four leading spaces of the first case. Offsets in the
    // result therefore no longer match the input. Unlike find_annotations, a line break before the
    // parenthesis is accepted here, and quotes offer no protection, so @y is removed from inside a
    // string.
    const Case cases[] = {
        {"two", "@Valid @RequestBody UserVO vo", "    UserVO vo"},
        {"with args", "@PreAuthorize(\"hasPermission('x')\") public String list()", "  public String list()"},
        {"line break before paren", "@Size\n(max = 5) String s", "  String s"},
        {"unclosed copies rest", "int a; @Foo(\"a x", "int a; @Foo(\"a x"},
        {"inside string", "\"x@y\"", "\"x \""},
        {"lone at", "a @ 1", "a @ 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(U8(strip_annotations(J(c.input))), c.expected);
    }
}

// --- type declaration heads -----------------------------------------------------------

TEST(BraceScannerDecls, FindClassDecl) {
    struct Case {
        const char* name;
        std::string input;
        std::optional<ClassDecl> expected;
    };
    // The two numbers are the offsets of the opening and closing braces themselves, so in the
    // first case the body runs from the { at 70 to the } at 86. A head without a complete body
    // gives no declaration. Keywords in literals, annotation arguments and class references are
    // passed over, as is record used as an ordinary word. An extends inside type parameters is a
    // bound, not a superclass, and braces among record components do not open the body.
    const Case cases[] = {
        {"class", "public class UserController extends BaseController implements A, B<C> {\n  void m() {}\n}",
         ClassDecl{"class", "UserController", U"BaseController", U"A, B<C>", 70, 86}},
        {"annotation type", "public @interface Audit { String value(); }", ClassDecl{"@interface", "Audit", U"", U"", 24, 42}},
        {"bare annotation type", "@interface Audit { }", ClassDecl{"interface", "Audit", U"", U"", 17, 19}},
        {"enum", "enum Color { RED, GREEN }", ClassDecl{"enum", "Color", U"", U"", 11, 24}},
        {"bounded generic", "class Box<T extends Comparable<T>> implements Serializable { }",
         ClassDecl{"class", "Box", U"", U"Serializable", 59, 61}},
        {"interface extends list", "interface A extends B, C { }", ClassDecl{"interface", "A", U"B, C", U"", 25, 27}},
        {"record", "record Point(int x, int y) { }", ClassDecl{"record", "Point", U"", U"", 27, 29, U"int x, int y"}},
        {"record with braces in its components",
         "public record Req<T>(@NotBlank String name, @Size(groups = {A.class}) T v) implements X { }",
         ClassDecl{"record", "Req", U"", U"X", 88, 90, U"@NotBlank String name, @Size(groups = {A.class}) T v"}},
        {"record as a word of code", "record instanceof Foo; record = x; class B { }",
         ClassDecl{"class", "B", U"", U"", 43, 45}},
        {"no body", "class Foo", std::nullopt},
        {"unclosed body", "class Foo {", std::nullopt},
        {"word inside string first", "@Schema(description = \"user class info\") public class A { }",
         ClassDecl{"class", "A", U"", U"", 56, 58}},
        {"word in annotation argument", "@Tag(name = \"order class Management\")\n@RestController\npublic class OrderController { }",
         ClassDecl{"class", "OrderController", U"", U"", 83, 85}},
        {"words in literals and class refs", "@Validated(Add.class) @X(c = 'c', v = {\"enum E {\"}) interface I { }",
         ClassDecl{"interface", "I", U"", U"", 64, 66}},
        {"annotation name only", "@Data\nclass D { }", ClassDecl{"class", "D", U"", U"", 14, 16}},
        {"code point offsets", "/* 中文 */ class A名 { \"}\" }", ClassDecl{"class", "A名", U"", U"", 18, 24}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(find_class_decl(J(c.input)), c.expected);
    }
}

TEST(BraceScannerDecls, FinderMatchesSuffixSearch) {
    // Every suffix of a text gives what find_class_decl gives on that suffix, shifted.
    const JavaText text = J("int x; @Ann static class In<T> { } _y enum E { A } private interface I {} class");
    // One finder serves every start position, so an answer that depended on the previous query
    // would show up as a mismatch.
    ClassDeclFinder finder(text);
    // The bound is inclusive so that the empty suffix is covered too; substr accepts a position
    // equal to the size.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        SCOPED_TRACE(i);
        auto expected = find_class_decl(JavaTextView(text).substr(i));
        if (expected) {
            // Offsets from the suffix search count from the start of the suffix. From position 19,
            // at the first class keyword, the body opens at 12, which becomes 31 in the full text,
            // the same place that a search from 0 reports.
            expected->body_open += static_cast<std::ptrdiff_t>(i);
            expected->body_close += static_cast<std::ptrdiff_t>(i);
        }
        EXPECT_EQ(finder.find_from(static_cast<std::ptrdiff_t>(i)), expected);
    }
}

TEST(BraceScannerDecls, HelpersAndClassRefs) {
    // The type parameters in front are skipped before the keyword is looked for, so Number is not
    // taken for the superclass.
    EXPECT_EQ(_split_extends_implements(U"<T extends Number> extends Base<T>"), std::make_pair(JavaText(U"Base<T>"), JavaText()));
    // Only a whole word counts as the keyword; the extends inside MyextendsBase must not split the
    // name.
    EXPECT_EQ(_split_extends_implements(U" extends MyextendsBase"), std::make_pair(JavaText(U"MyextendsBase"), JavaText()));
    EXPECT_EQ(_split_extends_implements(U" extends X<Y> implements A, B "), std::make_pair(JavaText(U"X<Y>"), JavaText(U"A, B")));
    // The run of three > characters closes three separate levels, and the body brace follows at
    // 40.
    EXPECT_EQ(_find_class_body_open(U"class A<T extends Map<String, List<T>>> { }", 0), 40);
    // The unterminated string swallows the brace, so there is no body to open.
    EXPECT_EQ(_find_class_body_open(U"class A \"{", 0), -1);

    struct Case {
        JavaText raw;
        std::optional<std::string> expected;
    };
    // The whole text must be a dotted name ending in class, with blanks allowed around the dots.
    // The result is the segment just before class, so UserCreateReqVO.Add.class gives Add, and
    // anything trailing, quoted or in braces gives no value.
    const Case cases[] = {
        {U"Foo.class", "Foo"}, {U"Outer.Inner.class", "Inner"}, {U"  Foo  .  class  ", "Foo"},
        {U"UserCreateReqVO.Add.class", "Add"}, {U"Foo", std::nullopt}, {U"\"Foo.class\"", std::nullopt},
        {U"Foo.class.getName()", std::nullopt}, {U"{Foo.class}", std::nullopt}, {U"Foo.classes", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(U8(c.raw));
        EXPECT_EQ(parse_class_ref(c.raw), c.expected);
    }
}

TEST(BraceScannerFiles, RealFixtureEndToEnd) {
    // Comments are stripped once at the start, so all later offsets refer to the stripped text and
    // must not be used on the file as read.
    const JavaText text = strip_comments(read_text(fixture("UserController.java")));
    EXPECT_EQ(find_package(text), "com.acme.user");
    auto decl = find_class_decl(text);
    ASSERT_TRUE(decl);
    EXPECT_EQ(decl->name, "UserController");
    EXPECT_EQ(decl->extends, U"BaseController");
    EXPECT_EQ(text[static_cast<std::size_t>(decl->body_close)], U'}');
    auto mappings = find_annotations(text, std::vector<std::string>{"GetMapping", "PostMapping"});
    ASSERT_EQ(mappings.size(), 2u);
    // Asking for value covers both a bare path and an explicit value = form. If the entry were
    // missing, the empty fallback would decode to no value and the comparison would fail without
    // an exception.
    EXPECT_EQ(decode_string_value(parse_annotation_args(mappings[0].raw_args).get("value").value_or(U"")),
              std::optional<std::string>("/{id}"));
}

}  // namespace
}  // namespace vexlorin::brace_scanner
