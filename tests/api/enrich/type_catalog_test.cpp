#include "api/enrich/type_catalog.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.hpp"

namespace vexlorin::type_catalog {
namespace {

namespace fs = std::filesystem;
using brace_scanner::from_utf8;
using testing::TempDir;

ClassRecord rec(std::string simple, std::string fqn, std::string package) {
    return {std::move(simple), std::move(fqn), "F.java", "class", std::move(package), {}, std::nullopt};
}

TypeCatalog catalog_of(const std::vector<ClassRecord>& records) {
    TypeCatalog index;
    for (const auto& r : records) _add(index, r);
    return index;
}

// --- lookup ---------------------------------------------------------------------------

TEST(TypeCatalogFind, Passes) {
    using Imports = std::optional<std::vector<std::string>>;
    const TypeCatalog index = catalog_of({
        rec("Solo", "x.Solo", "x"),
        rec("Foo", "a.Foo", "a"),
        rec("Foo", "b.Foo", "b"),
        rec("Foo", "c.Foo", "c"),
        rec("Dup", "d.Dup", "d"),
        rec("Dup", "d.Dup", "d"),
        rec("Inner", "e.Outer.Inner", "e"),
        rec("Inner", "f.Other.Inner", "f"),
    });
    struct Case {
        const char* name;
        std::string simple;
        Imports imports;
        std::optional<std::string> package;
        std::string expected_fqn;  // "" for no record
        std::optional<std::string> note;
    };
    const Case cases[] = {
        {"missing", "Nope", std::nullopt, std::nullopt, "", std::nullopt},
        {"single candidate ignores hints", "Solo", Imports({"q.Solo"}), "q", "x.Solo", std::nullopt},
        {"first explicit import wins", "Foo", Imports({"c.Foo", "b.Foo"}), "a", "c.Foo", std::nullopt},
        {"wildcard unique", "Foo", Imports({"b.*"}), std::nullopt, "b.Foo", std::nullopt},
        {"wildcard tie then package", "Foo", Imports({"a.*", "b.*"}), "b", "b.Foo", std::nullopt},
        {"same package", "Foo", std::nullopt, "c", "c.Foo", std::nullopt},
        {"empty package skipped", "Foo", std::nullopt, "", "a.Foo",
         "ambiguous class 'Foo': 3 candidates (a.Foo, b.Foo, c.Foo)"},
        {"duplicate fqn imported", "Dup", Imports({"d.Dup"}), std::nullopt, "d.Dup", std::nullopt},
        {"duplicate fqn ambiguous", "Dup", std::nullopt, "d", "d.Dup",
         "ambiguous class 'Dup': 2 candidates (d.Dup, d.Dup)"},
        {"nested type by wildcard of its package", "Inner", Imports({"e.*"}), std::nullopt, "e.Outer.Inner", std::nullopt},
        {"wildcard of a type resolves no nested type", "Inner", Imports({"f.Other.*"}), std::nullopt, "e.Outer.Inner",
         "ambiguous class 'Inner': 2 candidates (e.Outer.Inner, f.Other.Inner)"},
        {"static import of nested type", "Inner", Imports({"f.Other.Inner"}), std::nullopt, "f.Other.Inner", std::nullopt},
        {"qualified name finds nothing", "a.Foo", std::nullopt, std::nullopt, "", std::nullopt},
        {"array finds nothing", "Solo[]", std::nullopt, std::nullopt, "", std::nullopt},
        {"generic finds nothing", "Solo<T>", std::nullopt, std::nullopt, "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FindResult got = index.find(c.simple, c.imports, c.package);
        EXPECT_EQ(got.record ? got.record->fqn : "", c.expected_fqn);
        EXPECT_EQ(got.note, c.note);
    }
    EXPECT_EQ(index.find("Dup", Imports({"d.Dup"})).record, &index.records_named("Dup")[0]);
}

TEST(TypeCatalogFind, NoteElidesAfterThree) {
    const TypeCatalog index =
        catalog_of({rec("Foo", "a.Foo", "a"), rec("Foo", "b.Foo", "b"), rec("Foo", "c.Foo", "c"), rec("Foo", "d.Foo", "d")});
    EXPECT_EQ(index.find("Foo").note, std::optional<std::string>("ambiguous class 'Foo': 4 candidates (a.Foo, b.Foo, c.Foo\u2026)"));
}

TEST(TypeCatalogFind, ByFqnKeepsFirst) {
    ClassRecord first = rec("A", "p.A", "p");
    ClassRecord second = first;
    second.file = "other/A.java";
    const TypeCatalog index = catalog_of({first, second});
    ASSERT_NE(index.by_fqn("p.A"), nullptr);
    EXPECT_EQ(index.by_fqn("p.A")->file, "F.java");
    EXPECT_EQ(index.records_named("A").size(), 2u);
    EXPECT_EQ(index.by_fqn("q.A"), nullptr);
}

// --- text operations ------------------------------------------------------------------

TEST(TypeCatalogText, PackageAndImports) {
    auto [package, imports] = parse_package_and_imports(
        from_utf8("package a.b;\nimport x.Y;\nimport static x.Z.member;\n  import x.*;\nimport x.Y;\n"));
    EXPECT_EQ(package, "a.b");
    EXPECT_EQ(imports, (std::vector<std::string>{"x.Y", "x.Z.member", "x.*", "x.Y"}));
    EXPECT_EQ(parse_package_and_imports(from_utf8("\uFEFFpackage a;")).first, "");
}

TEST(TypeCatalogText, NestedScan) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::pair<std::string, std::string>> expected;  // (kind, name)
    };
    const Case cases[] = {
        {"nested kinds", "class A { enum E { X } interface I {} @interface N {} static class C { class Deep {} } }",
         {{"class", "A"}, {"enum", "E"}, {"interface", "I"}, {"interface", "N"}, {"class", "C"}}},
        {"annotations before nested", "class A {\n  @Data\n  @Builder(x = 1)\n  public static class Req { }\n}",
         {{"class", "A"}, {"class", "Req"}}},
        {"braces in literals", "class A { String s = \"{\"; char c = '}'; class B {} }", {{"class", "A"}, {"class", "B"}}},
        {"second top-level ignored", "class A { } class B { class C {} }", {{"class", "A"}}},
        {"type in method body", "class A { void m() { class Local {} } class After {} }",
         {{"class", "A"}, {"class", "After"}}},
        {"words in method bodies", "class A { void m() { String s = x.enum_name; if (y) { interface_ = 1; } } enum E { X } }",
         {{"class", "A"}, {"enum", "E"}}},
        {"class word in annotation argument",
         "class A { @Schema(description = \"inner class Fake { }\") @Tag(name = x + \"enum\") static class Real {} }",
         {{"class", "A"}, {"class", "Real"}}},
        {"anonymous class body", "class A { Runnable r = new Runnable() { class Hidden {} }; }", {{"class", "A"}}},
        {"no declaration", "package a;\nimport b.C;\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<std::string, std::string>> got;
        const auto text = from_utf8(c.text);
        for (const auto& e : _iter_type_decls(text)) {
            EXPECT_EQ(text[static_cast<std::size_t>(e.start)], U'{');
            EXPECT_EQ(text[static_cast<std::size_t>(e.end)], U'}');
            got.emplace_back(e.kind, e.name);
        }
        EXPECT_EQ(got, c.expected);
    }
    EXPECT_EQ(_scan_nested(U" int x; class B { } "), (std::vector<DeclEntry>{{"class", "B", 16, 18}}));
}

// --- build and cache ------------------------------------------------------------------

void write_repo(const TempDir& dir) {
    dir.write("repo/core/src/main/java/com/acme/user/UserVO.java",
              "// 用户\npackage com.acme.user;\n\nimport java.util.List;\nimport com.acme.common.*;\n\n"
              "public class UserVO extends BaseVO {\n  public static class Add {}\n  public enum Status { ON, OFF }\n}\n");
    dir.write("repo/core/src/main/java/com/acme/user/package-info.java", "package com.acme.user;\n");
    dir.write("repo/core/src/main/java/Plain.java", "/* package x; */ interface Plain { }\n");
    dir.write("repo/core/src/main/java/Bom.java", "\xEF\xBB\xBFpackage b;\nclass Bom { }\n");
    dir.write("repo/core/src/main/java/Broken.java", "package z;\nclass Broken {\n");
    dir.write("repo/core/src/test/java/com/acme/UserVOTest.java", "package com.acme;\nclass UserVOTest {}\n");
    dir.write("repo/web/src/main/java/com/acme/user/UserVO.java", "package com.acme.user;\nclass UserVO {}\n");
}

TEST(TypeCatalogBuild, BuildsRecordsFromRepository) {
    TempDir dir;
    write_repo(dir);
    const TypeCatalog index = build_type_catalog(dir.path() / "repo");
    EXPECT_EQ(index.size(), 6u);
    const auto& users = index.records_named("UserVO");
    ASSERT_EQ(users.size(), 2u);
    const ClassRecord* core = index.find("UserVO", std::vector<std::string>{}, std::string("com.acme.user")).record;
    ASSERT_NE(core, nullptr);
    const ClassRecord* add = index.by_fqn("com.acme.user.UserVO.Add");
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add->parent_simple, std::optional<std::string>("UserVO"));
    EXPECT_EQ(add->package, "com.acme.user");
    EXPECT_EQ(add->imports, (std::vector<std::string>{"java.util.List", "com.acme.common.*"}));
    EXPECT_EQ(index.by_fqn("com.acme.user.UserVO.Status")->kind, "enum");
    EXPECT_EQ(index.by_fqn("Plain")->package, "");
    EXPECT_EQ(index.by_fqn("Plain")->file, "core/src/main/java/Plain.java");
    EXPECT_EQ(index.by_fqn("Bom")->package, "");
    EXPECT_TRUE(index.records_named("Broken").empty());
    EXPECT_TRUE(index.records_named("UserVOTest").empty());
    EXPECT_TRUE(index.records_named("package-info").empty());
}

TEST(TypeCatalogBuild, UnreadableFileLeavesNoTrace) {
    TempDir dir;
    dir.write("repo/A.java", "class A {}");
    fs::create_symlink(dir.path() / "repo/nowhere", dir.path() / "repo/Gone.java");
    const TypeCatalog index = build_type_catalog(dir.path() / "repo");
    EXPECT_EQ(index.size(), 1u);
    EXPECT_EQ(index.by_fqn("A")->file, "A.java");
}

TEST(TypeCatalogBuild, ModuleRootsAndMissingRoot) {
    TempDir dir;
    write_repo(dir);
    const fs::path repo = dir.path() / "repo";
    EXPECT_EQ(build_type_catalog(repo, std::vector<std::string>{"web"}).size(), 1u);
    EXPECT_EQ(build_type_catalog(repo, std::vector<std::string>{}).size(), 6u);
    // Overlapping roots add the shared files twice.
    EXPECT_EQ(build_type_catalog(repo, std::vector<std::string>{"web", "web/src"}).records_named("UserVO").size(), 2u);
    EXPECT_EQ(build_type_catalog(repo, std::vector<std::string>{"../repo/web"}).by_fqn("com.acme.user.UserVO")->file,
              "../repo/web/src/main/java/com/acme/user/UserVO.java");
    EXPECT_EQ(build_type_catalog(dir.path() / "absent").size(), 0u);
    dir.write("outside/O.java", "class O {}");
    EXPECT_THROW(build_type_catalog(repo, std::vector<std::string>{(dir.path() / "outside").string()}), Error);
}

TEST(TypeCatalogCache, RoundTrip) {
    TempDir dir;
    write_repo(dir);
    const TypeCatalog built = build_type_catalog(dir.path() / "repo");
    const fs::path cache = dir.path() / ".brantiq/backend_index/type_catalog.json";
    save_index(built, cache);
    const std::string text = dir.read(".brantiq/backend_index/type_catalog.json");
    EXPECT_EQ(text.rfind("{\n  \"schema\": \"type_catalog/1\",\n  \"records\": [\n    {\n      \"simple_name\": ", 0), 0u);
    EXPECT_NE(text.find("\"parent_simple\": null"), std::string::npos);
    EXPECT_EQ(text.back(), '\n');
    auto loaded = load_index(cache);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->by_simple(), built.by_simple());
    EXPECT_EQ(loaded->by_fqn("com.acme.user.UserVO")->file, built.by_fqn("com.acme.user.UserVO")->file);

    save_index(TypeCatalog{}, cache);
    EXPECT_EQ(dir.read(".brantiq/backend_index/type_catalog.json"), "{\n  \"schema\": \"type_catalog/1\",\n  \"records\": []\n}\n");
}

TEST(TypeCatalogCache, NotCached) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string content;
    };
    const Case cases[] = {
        {"invalid json", "{"},
        {"other schema", R"({"schema": "type_catalog/2", "records": []})"},
        {"no schema", R"({"records": []})"},
        {"byte order mark", "\xEF\xBB\xBF{\"schema\": \"type_catalog/1\", \"records\": []}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(load_index(dir.write("c.json", c.content)), std::nullopt);
    }
    EXPECT_EQ(load_index(dir.path() / "missing.json"), std::nullopt);
    fs::create_directory(dir.path() / "adir");
    EXPECT_EQ(load_index(dir.path() / "adir"), std::nullopt);
}

TEST(TypeCatalogCache, DefaultsAndShapeErrors) {
    TempDir dir;
    auto loaded = load_index(dir.write(
        "ok.json", R"({"schema": "type_catalog/1", "records": [{"simple_name": "A", "fqn": "p.A", "file": "A.java", "kind": "class", "package": "p"}]})"));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->by_fqn("p.A")->imports, std::vector<std::string>{});
    EXPECT_EQ(loaded->by_fqn("p.A")->parent_simple, std::nullopt);
    EXPECT_EQ(load_index(dir.write("empty.json", R"({"schema": "type_catalog/1"})"))->size(), 0u);

    struct Case {
        const char* name;
        std::string content;
        std::string message_tail;
    };
    const std::string head = R"({"schema": "type_catalog/1", "records": [)";
    const Case cases[] = {
        {"not utf-8", "{\"schema\": \"type_catalog/1\", \"x\": \"\xFF\"}", ": invalid UTF-8 at byte 35"},
        {"not an object", "[1]", ": cache document is not an object"},
        {"record not an object", head + "1]}", ": record 0: not an object"},
        {"missing key", head + R"({"simple_name": "A", "fqn": "p.A", "file": "A.java", "kind": "class"}]})",
         ": record 0: missing \"package\""},
        {"unknown key", head + R"({"simple_name": "A", "fqn": "p.A", "file": "A.java", "kind": "class", "package": "p", "x": 1}]})",
         ": record 0: unexpected key \"x\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir.write("bad.json", c.content);
        try {
            load_index(path);
            ADD_FAILURE() << "no error";
        } catch (const CacheError& e) {
            EXPECT_EQ(std::string(e.what()), path.string() + c.message_tail);
        }
    }
}

}  // namespace
}  // namespace vexlorin::type_catalog
