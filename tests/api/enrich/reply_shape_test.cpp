/*
 * Pins down how a raw Java return type string is turned into a description of the reply: its
 * envelope class, the payload inside it and whether that payload is a collection. The first tests
 * exercise the string helpers alone; the fixture tests then write small Java sources to a
 * temporary tree, build a type catalog from it and pass both to resolve_response. Sources must be
 * on disk before the catalog is built, so a test that adds classes builds it again. The last two
 * tests cover the wrapper cache, first as shared state between resolutions and then as a JSON file
 * that is saved and loaded.
 */
#include "api/enrich/reply_shape.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/errors.hpp"
#include "core/files.hpp"
#include "support/temp_dir.hpp"

namespace vexlorin::reply_shape {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using type_catalog::build_type_catalog;
using type_catalog::TypeCatalog;

// Temporary source tree for one test. The "repo/" prefix in add must match the directory root()
// returns, or the catalog would be built from a tree without the added files.
struct Repo {
    TempDir dir;
    fs::path root() const { return dir.path() / "repo"; }
    void add(const std::string& relative, const std::string& source) const { dir.write("repo/" + relative, source); }
};

TEST(ReplyShapeSplit, Table) {
    struct Case {
        std::string raw;
        std::string outer;
        std::string inner;
    };
    // The outer name loses its package and surrounding blanks, while the inner text is kept whole:
    // "Foo<List<Bar>>" gives "Foo" and "List<Bar>", and the comma in the Map row does not split
    // anything. Without a type argument the inner part is an empty string.
    const std::vector<Case> cases = {
        {"Foo<Bar>", "Foo", "Bar"},
        {"Foo", "Foo", ""},
        {"Foo<List<Bar>>", "Foo", "List<Bar>"},
        {" com.x.Foo < Bar > ", "Foo", "Bar"},
        {"Map<String, Object>", "Map", "String, Object"},
        {"A>B<", "A>B", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(_split_outer_inner(c.raw), std::make_pair(c.outer, c.inner));
    }
    EXPECT_THROW(_split_outer_inner("Foo<Bar"), InvalidInput);
    EXPECT_TRUE(_is_collection_type("Page<X>"));
    EXPECT_FALSE(_is_collection_type("Map<K,V>"));
    // Peeling also strips the item's own arguments, so "Map<K,V>" comes back as "Map". A raw List
    // has no item, which is reported as nullopt rather than as an empty name.
    EXPECT_EQ(_peel_collection_inner("List<Map<K,V>>"), "Map");
    EXPECT_EQ(_peel_collection_inner("List"), std::nullopt);
}

TEST(ReplyShapePick, CandidateOrderAndCase) {
    const FieldTypes fields = {{"status", "int"}, {"code", "int"}, {"Message", "String"}, {"result", "T"}};
    // The order of the candidates decides, not the order of the fields: status is declared first,
    // but code is the earlier candidate and wins.
    EXPECT_EQ(_pick_first_match(fields, {"code", "status"}), "code");
    // Matching falls back to ignoring case and returns the spelling of the declaration, here
    // "Message".
    EXPECT_EQ(_pick_first_match(fields, {"msg", "message"}), "Message");
    // An exact match beats one that differs only in case, even when the latter is declared
    // earlier.
    EXPECT_EQ(_pick_first_match({{"Data", "T"}, {"data", "T"}}, {"data"}), "data");
    EXPECT_EQ(_pick_first_match(fields, {"payload"}), std::nullopt);
}

class ReplyShapeResolve : public ::testing::Test {
protected:
    void SetUp() override {
        // The getter is there to show that methods are not taken for fields; the expected schema
        // lists just code, msg and data.
        repo.add("w/CommonResult.java",
                 "package w;\npublic class CommonResult<T> extends Base {\n  private Integer code;\n"
                 "  private String msg;\n  private T data;\n  public T getData() { return data; }\n}\n");
        repo.add("w/Legacy.java",
                 "package w;\npublic class Legacy<T> { private int status; private String message; private T result; }\n");
        repo.add("w/OnlyMsg.java", "package w;\npublic class OnlyMsg { private String msg; }\n");
        // Base has both a code and a data field, so Inherits, which declares none itself, would be
        // recognised as an envelope if superclass fields were counted.
        repo.add("w/Base.java", "package w;\npublic class Base { private int code; private Object data; }\n");
        repo.add("w/Inherits.java", "package w;\npublic class Inherits<T> extends Base { }\n");
        repo.add("w/Holder.java", "package w;\npublic class Holder { public static class R<T> { int code; T data; } }\n");
        catalog = build_type_catalog(repo.root());
    }
    // Without a cache, the wrapper's source is read again for the call; the cache test relies on
    // this.
    ResponseInfo resolve(const std::string& raw, WrapperCache* cache = nullptr) {
        return resolve_response(raw, repo.root(), catalog, cache);
    }
    Repo repo;
    TypeCatalog catalog;
};

TEST_F(ReplyShapeResolve, WrappersAndData) {
    const auto list = resolve("CommonResult<List<UserVO>>");
    // Stops the test here on a null wrapper, since the following lines dereference it.
    ASSERT_TRUE(list.wrapper);
    EXPECT_EQ(list.wrapper->fqn, "w.CommonResult");
    EXPECT_EQ(list.wrapper->fields, (FieldTypes{{"code", "Integer"}, {"msg", "String"}, {"data", "T"}}));
    EXPECT_EQ(list.wrapper->code_field, "code");
    EXPECT_EQ(list.wrapper->data_field, "data");
    EXPECT_EQ(list.wrapper->msg_field, "msg");
    EXPECT_EQ(list.wrapper->warnings, (std::vector<std::string>{}));
    EXPECT_EQ(list.data_type, "List");
    EXPECT_EQ(list.data_type_raw, "List<UserVO>");
    EXPECT_TRUE(list.is_collection);
    EXPECT_EQ(list.data_item_type, "UserVO");
    EXPECT_FALSE(list.is_passthrough);
    EXPECT_TRUE(list.warnings.empty());

    const auto page = resolve("CommonResult<Page<UserVO>>");
    EXPECT_EQ(page.data_type, "Page");
    EXPECT_TRUE(page.is_collection);
    EXPECT_EQ(page.data_item_type, "UserVO");

    const auto legacy = resolve("Legacy<X>");
    EXPECT_EQ(legacy.wrapper->code_field, "status");
    EXPECT_EQ(legacy.wrapper->data_field, "result");
    EXPECT_EQ(legacy.wrapper->msg_field, "message");

    // Neither class declares a code or data field of its own. The class is still found, so the
    // wrapper is set and the warning sits on the wrapper, not on the response.
    for (const std::string name : {"OnlyMsg", "Inherits"}) {
        SCOPED_TRACE(name);
        const auto none = resolve(name);
        ASSERT_TRUE(none.wrapper);
        EXPECT_EQ(none.wrapper->warnings, (std::vector<std::string>{
                                              "wrapper '" + name + "' has no recognised code/data field — treating as passthrough"}));
        EXPECT_FALSE(none.is_passthrough);
        EXPECT_TRUE(none.warnings.empty());
    }
    // A nested class can be found by its simple name, and its qualified name includes the
    // enclosing class.
    EXPECT_EQ(resolve("R<X>").wrapper->fqn, "w.Holder.R");
}

TEST_F(ReplyShapeResolve, PassThroughAndMissing) {
    const auto entity = resolve("ResponseEntity<UserVO>");
    EXPECT_TRUE(entity.is_passthrough);
    EXPECT_FALSE(entity.wrapper);
    EXPECT_TRUE(entity.warnings.empty());
    EXPECT_EQ(entity.data_type, "UserVO");
    EXPECT_FALSE(entity.is_collection);
    // Only the outer layer is removed: CommonResult becomes the data type and is not opened in
    // turn to reach UserVO.
    EXPECT_EQ(resolve("ResponseEntity<CommonResult<UserVO>>").data_type, "CommonResult");
    // Page as the return type itself is passed through and not flagged as a collection, unlike the
    // same type inside CommonResult.
    const auto page = resolve("Page<UserVO>");
    EXPECT_TRUE(page.is_passthrough);
    EXPECT_FALSE(page.is_collection);
    const auto bare = resolve("ResponseEntity");
    EXPECT_TRUE(bare.is_passthrough);
    EXPECT_EQ(bare.data_type_raw, "");
    // A blank type is accepted quietly, with neither a warning nor the pass-through flag.
    const auto empty = resolve("  ");
    EXPECT_FALSE(empty.is_passthrough);
    EXPECT_TRUE(empty.warnings.empty());

    // JDK types declare no envelope: the answer is the value itself, and nothing is missing.
    struct Jdk {
        std::string raw, data_type;
        bool is_collection;
        std::optional<std::string> item;
    };
    const Jdk jdk[] = {
        {"void", "void", false, std::nullopt},
        {"Void", "Void", false, std::nullopt},
        {"Object", "Object", false, std::nullopt},
        {"String", "String", false, std::nullopt},
        {"List<UserVO>", "List", true, "UserVO"},
        {"java.util.Set<UserVO>", "Set", true, "UserVO"},
        {"Map<String, Object>", "Map", false, std::nullopt},
    };
    for (const auto& c : jdk) {
        SCOPED_TRACE(c.raw);
        const auto info = resolve(c.raw);
        EXPECT_FALSE(info.wrapper);
        EXPECT_FALSE(info.is_passthrough);
        EXPECT_TRUE(info.warnings.empty());
        EXPECT_EQ(info.data_type, c.data_type);
        EXPECT_EQ(info.is_collection, c.is_collection);
        EXPECT_EQ(info.data_item_type, c.item);
    }
    // An unknown class costs a warning, not the payload: the type argument is still reported as
    // the data type.
    const auto missing = resolve("Missing<UserVO>");
    EXPECT_EQ(missing.warnings, (std::vector<std::string>{"wrapper class 'Missing' not found in backend repo; "
                                                          "response_contract will fall back to recorder inference"}));
    EXPECT_EQ(missing.data_type, "UserVO");
    // Two opening brackets and one closing: malformed generics throw instead of turning into a
    // warning.
    EXPECT_THROW(resolve("CommonResult<List<X>"), InvalidInput);
}

TEST_F(ReplyShapeResolve, PageClassesOfTheRepositoryCountLikePageResult) {
    // The page classes are told apart by their fields. CommonPage holds a List of its parameter;
    // Rows holds an array of its second one, so Rows<Long, OrderVo> must yield OrderVo and not
    // Long. Box has a list, but of String, so it is no page. PagedResult adds a status code to the
    // list.
    repo.add("p/CommonPage.java",
             "package p;\nimport java.util.List;\npublic class CommonPage<T> {\n  private Integer pageNum;\n"
             "  private Long total;\n  private List<T> list;\n}\n");
    repo.add("p/Rows.java", "package p;\npublic class Rows<K, V> { private long total; private V[] rows; }\n");
    repo.add("p/Box.java", "package p;\npublic class Box<T> { private T value; private List<String> tags; }\n");
    repo.add("p/PagedResult.java",
             "package p;\npublic class PagedResult<T> { private int code; private List<T> data; }\n");
    // The catalog from SetUp was built before these four files were written.
    catalog = build_type_catalog(repo.root());
    struct Case {
        std::string raw;
        std::string data_type;
        bool is_collection;
        std::optional<std::string> item;
        bool is_passthrough;
    };
    // PageResult has no source in this tree, yet it passes through without a missing-class
    // warning.
    const Case cases[] = {
        {"CommonResult<CommonPage<PmsBrand>>", "CommonPage", true, "PmsBrand", false},
        {"CommonResult<Rows<Long, OrderVo>>", "Rows", true, "OrderVo", false},
        {"CommonResult<Box<PmsBrand>>", "Box", false, std::nullopt, false},  // no list of its parameter
        {"CommonResult<CommonPage>", "CommonPage", false, std::nullopt, false},  // raw: no item to name
        // As the return type itself, a page without a status code passes its items through.
        {"CommonPage<PmsBrand>", "PmsBrand", false, std::nullopt, true},
        {"PageResult<PmsBrand>", "PmsBrand", false, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        const auto info = resolve(c.raw);
        EXPECT_EQ(info.data_type, c.data_type);
        EXPECT_EQ(info.is_collection, c.is_collection);
        EXPECT_EQ(info.data_item_type, c.item);
        EXPECT_EQ(info.is_passthrough, c.is_passthrough);
        EXPECT_TRUE(info.warnings.empty());
    }
    // A page-like envelope with a status code stays a wrapper.
    const auto paged = resolve("PagedResult<OrderVo>");
    ASSERT_TRUE(paged.wrapper);
    EXPECT_EQ(paged.wrapper->code_field, "code");
}

TEST_F(ReplyShapeResolve, CacheSharesAndSkipsSources) {
    WrapperCache cache;
    const auto first = resolve("CommonResult<A>", &cache);
    // A failed lookup is not stored, so the size stays at one.
    resolve("Missing<A>", &cache);
    EXPECT_EQ(cache.size(), 1u);
    // With the source gone, the next lookup can only succeed from the cache.
    fs::remove(repo.root() / "w/CommonResult.java");
    // The qualified name and the different type argument still reach the entry stored by the first
    // call, and comparing pointers shows that the schema is shared rather than rebuilt.
    const auto second = resolve("w.CommonResult<B>", &cache);
    EXPECT_EQ(second.wrapper.get(), first.wrapper.get());
    EXPECT_FALSE(resolve("CommonResult<B>").wrapper);  // no cache: read again, now missing
}

TEST(ReplyShapeCacheFile, RoundTripAndTolerance) {
    TempDir dir;
    WrapperCache cache;
    cache.put("R", std::make_shared<const WrapperSchema>(WrapperSchema{
                       "R", "a.R", "src/R.java", {{"code", "int"}, {"数据", "T"}}, "code", std::nullopt, std::nullopt,
                       {"注意"}}));
    // The key differs from the class name on purpose, so loading must restore the key itself and
    // not derive it from class_name.
    cache.put("Alias", std::make_shared<const WrapperSchema>(WrapperSchema{"Other", "b.Other", "O.java", {}, {}, {}, {}, {}}));
    // The parent directories do not exist yet; saving has to create them.
    const fs::path path = dir.path() / "deep/backend_index/wrapper_classes.json";
    save_wrapper_cache(cache, path);
    const std::string text = files::read_text_file(path);
    EXPECT_NE(text.find("\"数据\""), std::string::npos);
    EXPECT_EQ(text.back(), '\n');
    const WrapperCache loaded = load_wrapper_cache(path);
    ASSERT_EQ(loaded.size(), 2u);
    // Entries keep their insertion order through the file; sorting by key would put Alias before
    // R.
    EXPECT_EQ(loaded.entries()[0].first, "R");
    // Compares the schemas by value, because loading creates new objects.
    EXPECT_EQ(*loaded.entries()[0].second, *cache.entries()[0].second);
    EXPECT_EQ(loaded.entries()[1].first, "Alias");
    EXPECT_EQ(loaded.entries()[1].second->class_name, "Other");

    // Saving replaces the earlier content, so the two entries from before are gone.
    save_wrapper_cache(WrapperCache{}, path);
    EXPECT_TRUE(load_wrapper_cache(path).empty());

    struct Case {
        std::string name;
        std::string content;
        std::size_t size;
    };
    // Files that load without an error. The schema tag is checked before the entries: the first
    // row holds "R": 1, which throws under the wrapper_classes/1 tag. The last row shows that
    // class_name, fqn and file are enough and the other members may be left out.
    const std::vector<Case> empties = {
        {"other tag", R"({"schema": "wrapper_classes/2", "wrappers": {"R": 1}})", 0},
        {"no tag", R"({"wrappers": {}})", 0},
        {"not json", "{", 0},
        {"no wrappers", R"({"schema": "wrapper_classes/1"})", 0},
        {"defaults", R"({"schema": "wrapper_classes/1", "wrappers": {"R": {"class_name": "R", "fqn": "R", "file": "f"}}})",
         1},
    };
    for (const auto& c : empties) {
        SCOPED_TRACE(c.name);
        dir.write("c.json", c.content);
        EXPECT_EQ(load_wrapper_cache(dir.path() / "c.json").size(), c.size);
    }
    EXPECT_TRUE(load_wrapper_cache(dir.path() / "absent.json").empty());
    // Content that must throw rather than count as an empty cache: a top level or wrappers value
    // that is not an object, an entry that is not an object, lacks file or has an unknown member,
    // and a byte that is never valid in UTF-8.
    const std::vector<std::string> bad = {
        "[]",
        R"({"schema": "wrapper_classes/1", "wrappers": []})",
        R"({"schema": "wrapper_classes/1", "wrappers": {"R": 1}})",
        R"({"schema": "wrapper_classes/1", "wrappers": {"R": {"class_name": "R", "fqn": "R"}}})",
        R"({"schema": "wrapper_classes/1", "wrappers": {"R": {"class_name": "R", "fqn": "R", "file": "f", "x": 1}}})",
        "{\"schema\": \"wrapper_classes/1\", \"x\": \"\xff\"}",
    };
    for (const auto& content : bad) {
        SCOPED_TRACE(content);
        dir.write("c.json", content);
        EXPECT_THROW(load_wrapper_cache(dir.path() / "c.json"), type_catalog::CacheError);
    }
}

}  // namespace
}  // namespace vexlorin::reply_shape
