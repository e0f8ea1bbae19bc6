/*
 * Tests the search for audit fields in Java base classes and the JSON cache that stores its
 * result. The scan tests write small Java sources into a temporary repository, build a type
 * catalog from it and pass both catalog and root to the search. The catalog must be built after
 * the sources are written, and the search still needs the files on disk. The cache tests work on
 * literal values and raw file contents, with no scan involved.
 */
#include "api/enrich/audit_field_scan.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.hpp"

namespace vexlorin::audit_field_scan {
namespace {

using testing::TempDir;
using type_catalog::build_type_catalog;
using type_catalog::CacheError;
namespace fs = std::filesystem;

class AuditFieldScan : public ::testing::Test {
protected:
    TempDir dir;
    fs::path root() const { return dir.path() / "repo"; }
    // Sources go under src/main/java of the repository, and the catalog is built afresh by each
    // scan() call, so files written before the call are seen.
    void java(const std::string& relative, const std::string& source) {
        dir.write("repo/src/main/java/" + relative, source);
    }
    AuditFields scan() const { return find_audit_fields(build_type_catalog(root()), root()); }
};

TEST_F(AuditFieldScan, EarlierCandidateKeepsName) {
    java("a/BaseDO.java",
         "package a;\npublic class BaseDO {\n  private Long id;\n  private LocalDateTime createTime;\n"
         "  // private String remark;\n  /* private Integer version; */\n  private String updater;\n"
         "  private String CreateTime; private String gmtCreate; private Date createDate;\n}\n");
    java("a/TenantBaseDO.java",
         "package a;\npublic class TenantBaseDO extends BaseDO {\n  private Long tenantId;\n"
         "  private LocalDateTime createTime;\n}\n");
    // Both classes declare createTime, but it is listed once and credited to BaseDO, the earlier
    // candidate. The commented-out fields, id, CreateTime, gmtCreate and createDate must all stay
    // out of the result.
    AuditFields audit = scan();
    EXPECT_EQ(audit.field_names, (std::vector<std::string>{"createTime", "updater", "tenantId"}));
    EXPECT_EQ(audit.sources, (std::vector<std::pair<std::string, std::string>>{
                                 {"createTime", "BaseDO"}, {"updater", "BaseDO"}, {"tenantId", "TenantBaseDO"}}));
}

TEST_F(AuditFieldScan, SourceOrderNestedAndNoSuperclassWalk) {
    java("a/Holder.java",
         "package a;\npublic class Holder {\n  public static class BaseEntity extends Root {\n"
         "    private Boolean deleted;\n    private Date createTime;\n  }\n}\n");
    java("a/Root.java", "package a;\npublic class Root {\n  private String remark;\n}\n");
    // BaseEntity is found although it is nested in Holder. Its fields keep source order, deleted
    // before createTime, and remark is missing because the search does not climb to Root.
    AuditFields audit = scan();
    EXPECT_EQ(audit.field_names, (std::vector<std::string>{"deleted", "createTime"}));
}

TEST_F(AuditFieldScan, DeletedFileSkippedOthersContribute) {
    java("a/BaseDO.java", "package a;\npublic class BaseDO {\n  private Date createTime;\n}\n");
    java("a/BaseDocument.java", "package a;\npublic class BaseDocument {\n  private Integer version;\n}\n");
    auto catalog = build_type_catalog(root());
    // The catalog still lists BaseDO after its file is gone, so the search meets a record it
    // cannot read and must go on to BaseDocument.
    fs::remove(root() / "src/main/java/a/BaseDO.java");
    AuditFields audit = find_audit_fields(catalog, root());
    EXPECT_EQ(audit.field_names, (std::vector<std::string>{"version"}));
    EXPECT_EQ(find_audit_fields(build_type_catalog(dir.path() / "empty"), dir.path() / "empty"), AuditFields{});
}

TEST_F(AuditFieldScan, OnlyFirstOfSameNameRead) {
    java("a/BaseEntity.java", "package a;\npublic class BaseEntity {\n  private Date createdAt;\n}\n");
    java("b/BaseEntity.java", "package b;\npublic class BaseEntity {\n  private Date updatedAt;\n}\n");
    auto catalog = build_type_catalog(root());
    // Which of the two packages the catalog puts first is left open; the test asks the catalog and
    // expects the field from that file alone.
    const auto* first = catalog.find("BaseEntity").record;
    ASSERT_NE(first, nullptr);
    AuditFields audit = find_audit_fields(catalog, root());
    EXPECT_EQ(audit.sources.size(), 1u);
    EXPECT_EQ(audit.field_names.front(), first->package == "a" ? "createdAt" : "updatedAt");
}

TEST_F(AuditFieldScan, SaveLoadRoundTrip) {
    // The names are deliberately not in alphabetical order, so a cache that sorted them would fail
    // the comparison.
    AuditFields audit{{"updateTime", "createTime"}, {{"updateTime", "BaseDO"}, {"createTime", "BaseEntity"}}};
    fs::path cache = dir.path() / "idx/backend_index/audit_fields.json";
    save_audit_fields(audit, cache);
    EXPECT_EQ(load_audit_fields(cache), audit);
    save_audit_fields(AuditFields{}, cache);
    EXPECT_EQ(dir.read("idx/backend_index/audit_fields.json"),
              "{\n  \"schema\": \"audit_fields/1\",\n  \"audit\": {\n    \"field_names\": [],\n"
              "    \"sources\": {}\n  }\n}\n");
}

TEST_F(AuditFieldScan, LoadCases) {
    struct Case {
        const char* name;
        const char* content;  // null: no file
        std::optional<AuditFields> expected;
        bool throws = false;
    };
    // A missing file, broken JSON or a different or absent schema tag gives no value. With the
    // right tag, absent members default to empty, while a null audit or an unknown member throws,
    // as do a top-level array and bytes that are not UTF-8.
    const Case cases[] = {
        {"missing", nullptr, std::nullopt},
        {"invalid JSON", "{", std::nullopt},
        {"other tag", R"({"schema": "audit_fields/2", "audit": {}})", std::nullopt},
        {"no tag", R"({"audit": {}})", std::nullopt},
        {"no audit member", R"({"schema": "audit_fields/1"})", AuditFields{}},
        {"partial", R"({"schema": "audit_fields/1", "audit": {"field_names": ["remark"]}})",
         AuditFields{{"remark"}, {}}},
        {"null audit", R"({"schema": "audit_fields/1", "audit": null})", std::nullopt, true},
        {"extra member", R"({"schema": "audit_fields/1", "audit": {"x": 1}})", std::nullopt, true},
        {"not an object", R"([1])", std::nullopt, true},
        {"not UTF-8", "{\"schema\": \"audit_fields/1\xff\"}", std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path cache = dir.path() / "load.json";
        // Clears the file left by the case before; removing a file that does not exist is not an
        // error here.
        fs::remove(cache);
        if (c.content) dir.write("load.json", c.content);
        if (c.throws) {
            EXPECT_THROW(load_audit_fields(cache), CacheError);
        } else {
            EXPECT_EQ(load_audit_fields(cache), c.expected);
        }
    }
}

}  // namespace
}  // namespace vexlorin::audit_field_scan
