/*
 * Checks how Java error codes are gathered from source text into an index, and how that index
 * survives a trip through a JSON cache. The first tests hand strings straight to two text helpers.
 * The later ones write small Java files into a temporary directory, build an index over it and
 * query it by name and by code. Names and codes are each claimed by the first entry that brings
 * them, independently, so an entry can be reachable through one lookup and not the other.
 */
#include "api/enrich/fault_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "api/enrich/type_catalog.hpp"
#include "support/temp_dir.hpp"

namespace vexlorin::fault_table {
namespace {

using testing::TempDir;

// Keeps the order of the entries, so a test whose files come in no fixed order has to sort the
// result itself.
std::vector<std::string> names(const std::vector<ErrorCodeEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.name);
    return out;
}

TEST(FaultTableDict, DecodeStringEscapes) {
    struct Case { std::string name, raw, expected; };
    // The second case needs a single left-to-right pass: x, backslash, backslash, n, y becomes x,
    // backslash, n, y. Replacing one kind of escape after another could take the second backslash
    // and the n for a line break. Escapes outside the five, and a lone backslash at the end, stay
    // as written.
    const Case cases[] = {
        {"five escapes", R"(a\nb\tc\rd\"e\\f)", "a\nb\tc\rd\"e\\f"},
        {"escaped backslash then n", R"(x\\ny)", "x\\ny"},
        {"escaped backslash then quote", R"(a\\\"b\\t)", "a\\\"b\\t"},
        {"trailing backslash", R"(a\)", "a\\"},
        {"others kept", R"(\u4e2d\b\')", R"(\u4e2d\b\')"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(_decode_string_escapes(c.raw), c.expected);
    }
}

TEST(FaultTableDict, FileFqnPrefix) {
    EXPECT_EQ(_file_fqn_prefix("package p.q;\nclass Codes {}", "src/Codes.java"), "p.q.Codes");
    // Without a package clause the prefix is the bare class name, with no leading dot.
    EXPECT_EQ(_file_fqn_prefix("class Codes {}", "src/Codes.java"), "Codes");
}

TEST(FaultTableDict, BuildsConstantsAndEnums) {
    TempDir dir;
    // Three of these constants must stay out of the index: IN_COMMENT sits behind a line comment,
    // CONCAT has a message that is not one literal, and TOO_BIG is one more than the largest
    // signed 64-bit integer, 9223372036854775807.
    dir.write("a/UserErrorCodes.java",
              "package com.x.user;\n"
              "public interface UserErrorCodes {\n"
              "  ErrorCode USER_NOT_EXISTS = new ErrorCode(1002001, \"用户不存在\");\n"
              "  // ErrorCode IN_COMMENT = new ErrorCode(1, \"c\");\n"
              "  ErrorCode HEX = new ErrorCode(0x10, \"h\");\n"
              "  ErrorCode SEP = new ErrorCode(1_000, \"s\");\n"
              "  ErrorCode LONGSFX = new ErrorCode(5L, \"l\");\n"
              "  ErrorCode CONCAT = new ErrorCode(7, \"a\" + \"b\");\n"
              "  private static final ErrorCode NEG = new ErrorCode(-3, \"say \\\"hi\\\"\");\n"
              "  ErrorCode DUP_CODE = new ErrorCode(1002001, \"dup\");\n"
              "  ErrorCode ORDER_X = new ErrorCode(1_002_003_000, \"o\");\n"
              "  ErrorCode OCT = new ErrorCode(010, \"octal\");\n"
              "  ErrorCode TOO_BIG = new ErrorCode(9_223_372_036_854_775_808L, \"big\");\n"
              "}\n");
    // THROWN is expected in the index although it stands inside a method body, because a name
    // followed by an integer, a string and a semicolon has the shape of a last constant.
    dir.write("b/Status.java",
              "package com.x;\n"
              "public enum Status implements IErrorCode {\n"
              "  OK_ONE(10, \"one\"),\n"
              "  LAST(11, \"last\")\n"
              "  ;\n"
              "  void f() { THROWN(12, \"stmt\"); }\n"
              "}\n");
    dir.write("b/Tail.java",
              "public enum Tail implements ErrorCodeApi { T_ONE(20, \"x\"), T_LAST(21, \"y\") }\n");
    // Neither enum adds a constant. NoImpl mentions ErrorCode in its text but implements nothing,
    // and ErrCodes implements an interface whose name lacks ErrorCode, unlike IErrorCode and
    // ErrorCodeApi above.
    dir.write("c/NoImpl.java", "enum NoImpl { // ErrorCode\n N_ONE(30, \"z\"), ErrorCode; }\n");
    dir.write("c/ErrCodes.java", "enum ErrCodes implements X { E_ONE(40, \"z\"); }\n");
    dir.write("test/TestCodes.java", "interface T { ErrorCode T_X = new ErrorCode(50, \"t\"); }\n");

    ErrorCodeIndex index = build_error_code_index(dir.path(), std::vector<std::string>{"a", "b", "c", "test"});
    // Files of one directory come in listing order; a module root named "test" is still walked.
    std::vector<std::string> found = names(index.by_name());
    std::sort(found.begin(), found.end());
    // Every Java form of an integer literal: underscores, an L suffix, a sign, hex and octal.
    // The last enum constant before "}" counts too.
    EXPECT_EQ(found, (std::vector<std::string>{"DUP_CODE", "HEX", "LAST", "LONGSFX", "NEG", "OCT", "OK_ONE",
                                               "ORDER_X", "SEP", "THROWN", "T_LAST", "T_ONE", "T_X",
                                               "USER_NOT_EXISTS"}));
    EXPECT_EQ(index.find_name("T_LAST")->code, 21);
    EXPECT_EQ(index.find_name("ORDER_X")->code, 1002003000);
    EXPECT_EQ(index.find_name("SEP")->code, 1000);
    EXPECT_EQ(index.find_name("LONGSFX")->code, 5);
    EXPECT_EQ(index.find_name("HEX")->code, 16);
    EXPECT_EQ(index.find_name("OCT")->code, 8);
    EXPECT_EQ(index.find_name("TOO_BIG"), nullptr);
    const ErrorCodeEntry* user = index.find_name("USER_NOT_EXISTS");
    ASSERT_NE(user, nullptr);
    // The stored file path is relative to the scanned root and uses the platform's separator,
    // hence the path join. The fqn stops at the declaring type and leaves out the constant's name.
    EXPECT_EQ(*user, (ErrorCodeEntry{"USER_NOT_EXISTS", 1002001, "用户不存在",
                                     (std::filesystem::path("a") / "UserErrorCodes.java").string(),
                                     "com.x.user.UserErrorCodes"}));
    EXPECT_EQ(index.find_name("NEG")->code, -3);
    EXPECT_EQ(index.find_name("NEG")->message, "say \"hi\"");
    // DUP_CODE has the same number but is declared later in the file, so it is found by name while
    // the code lookup stays with USER_NOT_EXISTS.
    EXPECT_EQ(index.find_code(1002001)->name, "USER_NOT_EXISTS");
    EXPECT_EQ(index.find_name("T_ONE")->fqn, "Tail");

    // A list holding just empty strings walks nothing, whereas an empty list walks the whole
    // directory. That walk skips the test directory, which takes T_X away from the 14 names above
    // and leaves 13.
    EXPECT_TRUE(build_error_code_index(dir.path(), std::vector<std::string>{"", ""}).by_name().empty());
    EXPECT_EQ(build_error_code_index(dir.path(), std::vector<std::string>{}).by_name().size(), 13u);
}

TEST(FaultTableDict, FirstFileWinsByName) {
    TempDir dir;
    dir.write("A.java", "interface A { ErrorCode X_ERR = new ErrorCode(1, \"a\"); }\n");
    dir.write("sub/B.java",
              "interface B { ErrorCode X_ERR = new ErrorCode(2, \"b\"); ErrorCode Y_ERR = new ErrorCode(1, \"y\"); }\n");
    ErrorCodeIndex index = build_error_code_index(dir.path());
    // A.java is taken before sub/B.java, so X_ERR keeps code 1. B's X_ERR loses the name but still
    // claims the free code 2, and Y_ERR gets its name while code 1 remains with X_ERR.
    EXPECT_EQ(index.find_name("X_ERR")->code, 1);
    EXPECT_EQ(index.find_code(1)->name, "X_ERR");
    EXPECT_EQ(index.find_code(2)->message, "b");  // held by code only
    EXPECT_EQ(names(index.by_name()), (std::vector<std::string>{"X_ERR", "Y_ERR"}));

    // Round trip: by_code is rebuilt from the saved by_name entries only.
    const auto path = dir.path() / "cache" / "deep" / "error_code_dict.json";
    save_error_dict(index, path);
    // Searching backwards from position 0 can match at the very start only, so this is a prefix
    // test on the saved text. Neither cache nor deep existed before the save, which has to create
    // them.
    EXPECT_EQ(dir.read("cache/deep/error_code_dict.json").rfind("{\n  \"schema\": \"error_code_dict/1\",\n  \"entries\": [\n", 0), 0u);
    auto loaded = load_error_dict(path);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->by_name(), index.by_name());
    EXPECT_EQ(loaded->find_code(2), nullptr);
    EXPECT_EQ(loaded->find_code(1)->name, "X_ERR");
}

TEST(FaultTableDict, LoadRejects) {
    TempDir dir;
    // Loading fails in two ways. A missing file, another schema version or text that does not
    // parse gives an empty result, while JSON of the wrong shape throws CacheError.
    EXPECT_FALSE(load_error_dict(dir.path() / "missing.json"));
    dir.write("other.json", R"({"schema": "error_code_dict/2", "entries": []})");
    EXPECT_FALSE(load_error_dict(dir.path() / "other.json"));
    dir.write("bad.json", "{not json");
    EXPECT_FALSE(load_error_dict(dir.path() / "bad.json"));
    dir.write("empty.json", R"({"schema": "error_code_dict/1"})");
    ASSERT_TRUE(load_error_dict(dir.path() / "empty.json"));
    EXPECT_TRUE(load_error_dict(dir.path() / "empty.json")->by_name().empty());
    dir.write("array.json", "[]");
    EXPECT_THROW(load_error_dict(dir.path() / "array.json"), type_catalog::CacheError);
    dir.write("extra.json",
              R"({"schema": "error_code_dict/1", "entries": [{"name": "A", "code": 1, "message": "", "file": "", "fqn": "", "x": 1}]})");
    EXPECT_THROW(load_error_dict(dir.path() / "extra.json"), type_catalog::CacheError);
    // The byte 0xFF can't occur in UTF-8. It is reported as CacheError, not as the empty result
    // that plain broken syntax gives.
    dir.write("nonutf8.json", "{\"schema\": \"\xff\"}");
    EXPECT_THROW(load_error_dict(dir.path() / "nonutf8.json"), type_catalog::CacheError);
}

}  // namespace
}  // namespace vexlorin::fault_table
