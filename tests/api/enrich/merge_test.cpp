/*
 * Checks how facts read from a Java backend's sources are folded into recorded API documents. Most
 * tests write a small repository and some JSON documents into a temporary directory, run
 * enrich_directory over them, then read back the enriched documents, the report and the cached
 * catalogues under backend_index. Several tests run the fold more than once on the same directory,
 * so what one run leaves on disk is the input of the next and the order of edits, commits and runs
 * matters. Others call the helpers or one document's fold directly, or start the command line to
 * check exit codes and streams.
 */
#include "api/enrich/merge.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>

#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/json_text.hpp"
#include "core/process.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"
#include "support/temp_dir.hpp"

namespace vexlorin::merge {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Three handlers that each exercise a different path: `add` has a resolvable body class, `get`
// returns a collection inside the wrapper and has no summary, and `missing` names a body class
// that the repository does not declare. Its three throws cover a declared constant, an undeclared
// one and a literal message. RefoldingAgain-style edits search this text for exact substrings, so
// rewording a mapping or a throw also means changing those searches.
constexpr const char* CONTROLLER = R"J(package com.shop.system.web;
import com.shop.common.R;
import com.shop.system.dto.UserReq;
@RestController
@RequestMapping("/api/user")
@Tag(name = "用户管理")
public class UserController {
    @Operation(summary = "新增用户")
    @PreAuthorize("@ss.hasPermi('system:user:add')")
    @PostMapping("/add")
    public R<UserVo> add(@RequestBody @Validated UserReq req) { return null; }

    @GetMapping("/{id}")
    public R<List<UserVo>> get(@PathVariable Long id) { return null; }

    @PostMapping("/missing")
    public R<Void> missing(@RequestBody GhostReq req) {
        throw exception(USER_NOT_EXISTS); throw exception(NOPE); throw new BizException("用户已存在");
    }
}
)J";

// Overlaps the recorded body on purpose: `age` is in both, `email` is only here, and `nickname` is
// only in the recording. That gives one field to replace, one to append and one to keep.
constexpr const char* DTO = R"J(package com.shop.system.dto;
public class UserReq {
    @NotNull
    @Min(0)
    private Integer age;
    @Email
    private String email;
}
)J";

constexpr const char* WRAPPER = R"J(package com.shop.common;
public class R<T> {
    private int code;
    private String msg;
    private T data;
}
)J";

// Four entries, of which three have a handler in CONTROLLER and `/nowhere` has none, so a full run
// over this document gives 3 matched and 1 unmatched. Many counts below rest on that split. The
// first method is in lower case to show that matching ignores case.
Json analysis_doc() {
    return json_text::loads(R"({
  "_meta": {"schema_version": "2.0", "source": "proxy_recording"},
  "apis": [
    {"method": "post", "path": "/api/user/add", "name": "", "module": "admin", "permission": null,
     "body_schema": {"age": {"type": "Long", "example": 3}, "nickname": {"type": "String"}},
     "response": {"wrapper": "Unknown", "data_type": "Object"}},
    {"method": "GET", "path": "/api/user/{id}", "name": "查看", "module": "system",
     "response": {"wrapper": "R", "data_type": "Object"}},
    {"method": "POST", "path": "/api/user/missing", "name": "x"},
    {"method": "DELETE", "path": "/nowhere", "name": "gone"}
  ]
})");
}

// Commits every file of `repo`, making it a git work tree first when it is not one.
void commit_all(const fs::path& repo) {
    // Tests call this helper again on the same repository to move HEAD, so an existing work tree
    // must be kept. The assertions here end only this helper on failure; the calling test carries
    // on.
    if (!fs::exists(repo / ".git")) {
        ASSERT_EQ(testing::run_command({"git", "init", "-q"}, repo).exit_code, 0);
    }
    ASSERT_EQ(testing::run_command({"git", "add", "-A"}, repo).exit_code, 0);
    // Identity and signing are set on the command line so that the commit does not depend on the
    // git configuration of the machine. `--allow-empty` is needed because a test may commit again
    // with an unchanged tree and still expect a new commit.
    const auto commit = testing::run_command({"git", "-c", "user.name=t", "-c", "user.email=t@example.com", "-c",
                                              "commit.gpgsign=false", "commit", "-qm", "x", "--allow-empty"},
                                             repo);
    ASSERT_EQ(commit.exit_code, 0) << commit.err;
}

// Puts the repository and the documents side by side in one temporary directory, so output and
// caches land outside the scanned sources and do not change the Java file count. The repository
// starts with four Java files and no git; a test that needs a commit calls commit_all. The `art`
// directory is not created here but by the first write into it.
struct Fixture {
    TempDir dir;
    fs::path repo() const { return dir.path() / "repo"; }
    fs::path art() const { return dir.path() / "art"; }
    Fixture() {
        dir.write("repo/src/main/java/com/shop/system/web/UserController.java", CONTROLLER);
        dir.write("repo/src/main/java/com/shop/system/dto/UserReq.java", DTO);
        dir.write("repo/src/main/java/com/shop/common/R.java", WRAPPER);
        dir.write("repo/src/main/java/com/shop/common/UserErrorCodes.java",
                  "package com.shop.common;\npublic interface UserErrorCodes {\n"
                  "  ErrorCode USER_NOT_EXISTS = new ErrorCode(1002001, \"用户不存在\");\n}\n");
    }
};

// Checks the two views of a report and the naming of output files. Both views filter `endpoints`
// and keep its order, so of /a, /b, /c with /b unmatched, the second matched entry is /c.
TEST(MergeRecords, MatchedUnmatchedAndEnrichedPath) {
    EnrichReport report{"r", std::nullopt, "d", "t", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    EXPECT_TRUE(report.matched().empty());
    EXPECT_TRUE(report.unmatched().empty());
    report.endpoints = {{"GET", "/a", "f.json", true}, {"GET", "/b", "f.json", false}, {"GET", "/c", "f.json", true}};
    ASSERT_EQ(report.matched().size(), 2u);
    EXPECT_EQ(report.matched()[1].path, "/c");
    ASSERT_EQ(report.unmatched().size(), 1u);
    EXPECT_EQ(report.unmatched()[0].path, "/b");

    // Only the last extension makes way for the new ending, so a dot inside the name survives:
    // a.b.json becomes a.b.enriched.json, not a.enriched.json.
    EXPECT_EQ(_enriched_path("/x/user_list.json"), fs::path("/x/user_list.enriched.json"));
    EXPECT_EQ(_enriched_path("/x/a.b.json"), fs::path("/x/a.b.enriched.json"));
}

// A lower bound of 0 must still be written, so presence decides and not truth of the value. The
// source is written as "backend" whatever the struct holds, here "other". Nested fields go through
// the same conversion, which is why `name` carries its own `required` and `source`.
TEST(MergeFieldSchema, OptionalKeysByPresence) {
    payload_class_reader::FieldSchema fs;
    fs.type = "Long";
    fs.min = payload_class_reader::Number{std::int64_t{0}};
    fs.pattern = "";
    fs.raw_java_type = "Integer";
    fs.source = "other";
    payload_class_reader::FieldSchema inner;
    inner.type = "String";
    inner.raw_java_type = "String";
    inner.description = "名字";
    fs.nested = payload_class_reader::FieldMap{{"name", inner}};
    EXPECT_EQ(json_text::dumps_line(_field_schema_to_dict(fs)),
              R"({"type": "Long", "required": false, "source": "backend", "raw_java_type": "Integer", "min": 0, )"
              R"("nested": {"name": {"type": "String", "required": false, "source": "backend", )"
              R"("raw_java_type": "String", "description": "名字"}}})");
}

// Versions are compared as numbers part by part, not as text: "10.0" passes although it sorts
// before "2.0" as a string, and "2" counts as 2.0. JSON numbers are accepted like strings. A
// leading letter or blank makes the version fail instead of being skipped.
TEST(MergeVersion, Table) {
    struct Case {
        Json version;
        bool ok;
    };
    const std::vector<Case> cases = {{"2", true},     {"2.0.1", true},  {"2.1-beta", true}, {"10.0", true},
                                     {2, true},       {2.1, true},      {"1.9.9", false},   {"V2.1", false},
                                     {" 2.1", false}, {"0", false}};
    for (const auto& c : cases) {
        // The dump keeps the quotes of a string, so a failing "2" can be told from a failing 2 in
        // the output.
        SCOPED_TRACE(c.version.dump());
        EXPECT_EQ(_version_at_least(c.version, "2.0"), c.ok);
    }
}

// The broad end-to-end case: good, broken, outdated, wrongly shaped and already enriched files
// share one directory, and one run must sort them out without stopping at the bad ones.
TEST(MergeRun, EnrichesDocumentsAndWritesReport) {
    Fixture f;
    files::write_json_file(f.art() / "users.json", analysis_doc());
    files::write_text_file(f.art() / "broken.json", "{not json");
    files::write_json_file(f.art() / "old.json", json_text::loads(R"({"apis": []})"));
    files::write_json_file(f.art() / "list.json", json_text::loads(R"([1, 2])"));
    // The name marks this as output of a run, so it is not taken as input. If it were, the report
    // would hold a seventh entry and a file x.enriched.enriched.json could appear.
    files::write_json_file(f.art() / "x.enriched.json", json_text::loads(R"({"apis": [{"method": "GET"}]})"));

    const EnrichReport report = enrich_directory(f.art(), f.repo());
    // The fixture repository has no git here, so there is no commit to name.
    EXPECT_EQ(report.backend_commit, std::nullopt);

    // Read back from disk so that the checks cover what was written and not just the returned
    // struct.
    const Json rep = files::read_json_file(f.art() / "enrich_report.json");
    EXPECT_EQ(rep["schema"], "enrich_report/1");
    // Six is one entry for broken.json, one for old.json and four for the calls in users.json;
    // list.json is not an object and adds none. The first two and `/nowhere` are the three
    // unmatched ones. The assertion also guards the indexing below.
    ASSERT_EQ(rep["endpoints"].size(), 6u);
    EXPECT_EQ(rep["endpoints"][0]["path"], "broken.json");
    EXPECT_TRUE(json_text::dumps_line(rep["endpoints"][0]["warnings"]).find("unreadable JSON: ") != std::string::npos);
    // old.json has no metadata, so its version is taken as '0' and the file is reported instead of
    // folded.
    EXPECT_EQ(rep["endpoints"][1]["warnings"][0], "schema_version '0' < 2.0; re-run analyze convert");
    EXPECT_EQ(rep["summary"]["total"], 6);
    EXPECT_EQ(rep["summary"]["matched"], 3);
    EXPECT_EQ(rep["summary"]["unmatched"], 3);
    EXPECT_FALSE(fs::exists(f.art() / "old.enriched.json"));
    EXPECT_FALSE(fs::exists(f.art() / "list.enriched.json"));
    EXPECT_FALSE(fs::exists(f.art() / "x.enriched.enriched.json"));
    for (const char* name : {"type_catalog.json", "path_index.json", "wrapper_classes.json"})
        EXPECT_TRUE(fs::exists(f.art() / "backend_index" / name)) << name;

    const Json doc = files::read_json_file(f.art() / "users.enriched.json");
    EXPECT_EQ(doc["_meta"]["source"], "proxy_recording+backend_enrich");
    // The recorded document said 2.0; folding raises the version to that of the enriched form.
    EXPECT_EQ(doc["_meta"]["schema_version"], "2.1");
    const Json& add = doc["apis"][0];
    // The method matched POST without regard to case, yet the recorded spelling stays as it was.
    EXPECT_EQ(add["method"], "post");
    // The recorded name was blank, so the summary of the handler takes its place.
    EXPECT_EQ(add["name"], "新增用户");
    EXPECT_EQ(add["module_label"], "用户管理");
    EXPECT_EQ(add["controller_method"], "add");
    EXPECT_EQ(add["request_body_type"], "UserReq");
    // age replaced in place, nickname stamped as recording, email appended.
    EXPECT_EQ(json_text::dumps_line(Json(add["body_schema"].items().begin().key())), "\"age\"");
    // A field known to the backend is replaced as a whole, so the recorded example goes with it.
    // The recorded type Long goes too, in favour of what the class declares.
    EXPECT_FALSE(add["body_schema"]["age"].contains("example"));
    EXPECT_EQ(add["body_schema"]["age"]["source"], "backend");
    EXPECT_EQ(add["body_schema"]["nickname"]["source"], "recording");
    EXPECT_EQ(add["body_schema"]["email"]["source"], "backend");
    // The backend's wrapper wins over the recorded one, and the replaced value is kept in the
    // `_enrich` block so that a later fold can restore it.
    EXPECT_EQ(add["response"]["wrapper"], "R");
    EXPECT_EQ(add["response"]["wrapper_class"], "R");
    EXPECT_EQ(add["_enrich"]["wrapper_overridden_from"], "Unknown");
    EXPECT_EQ(add["_enrich"]["matched_via"], "endpoint_catalog");
    // One controller package: no common prefix names a module, so the document keeps its own.
    EXPECT_EQ(add["module"], "admin");
    EXPECT_FALSE(add["_enrich"].contains("module_overridden_from"));
    EXPECT_FALSE(doc["apis"][2]["_enrich"].contains("module_overridden_from"));
    EXPECT_EQ(rep["module_overrides"], 0);

    // This handler has no summary, so the recorded name stays and no alternative is offered. The
    // recorded wrapper already was R, hence no override is noted.
    const Json& get = doc["apis"][1];
    EXPECT_FALSE(get.contains("name_alt"));
    EXPECT_EQ(get["name"], "查看");
    EXPECT_FALSE(get["_enrich"].contains("wrapper_overridden_from"));
    // The return type is R<List<UserVo>>: once the wrapper is taken off, the remaining List makes
    // the data a collection. UserVo has no source in the repository, which does not prevent this.
    EXPECT_EQ(get["response"]["data_is_collection"], true);
    EXPECT_EQ(get["path_params"][0]["name"], "id");

    // An unknown request class costs only the request body; the entry is still matched and its
    // errors are still gathered. The declared constant becomes a table row with code 1002001, NOPE
    // goes to the unresolved names, and the literal goes to the messages.
    const Json& missing = doc["apis"][2];
    EXPECT_EQ(missing["_enrich"]["warnings"][0], "DTO 'GhostReq' not found in type catalog");
    EXPECT_FALSE(missing.contains("request_body_type"));
    EXPECT_EQ(json_text::dumps_line(missing["possible_fault_table"]),
              R"([{"code": 1002001, "name": "USER_NOT_EXISTS", "message": "用户不存在"}])");
    EXPECT_EQ(json_text::dumps_line(missing["_enrich"]["unresolved_error_code_names"]), R"(["NOPE"])");
    EXPECT_EQ(json_text::dumps_line(missing["possible_error_messages"]), R"(["用户已存在"])");
    // Unresolved names belong to the `_enrich` block and must not also appear beside the recorded
    // members.
    EXPECT_FALSE(missing.contains("unresolved_error_code_names"));

    const Json& gone = doc["apis"][3];
    EXPECT_EQ(gone["_enrich"]["matched"], false);
    EXPECT_EQ(gone["_enrich"]["warnings"][0], NO_MATCH_WARNING);
    EXPECT_FALSE(gone.contains("controller_file"));
}

// Folding in place makes the output of the first run the input of the second, so anything that was
// appended instead of rebuilt would show up twice.
TEST(MergeRun, InPlaceTwiceKeepsOneWarningAndFilters) {
    Fixture f;
    files::write_json_file(f.art() / "users.json", analysis_doc());
    EnrichOptions opts;
    opts.in_place = true;
    // The filter gives the method in lower case while the document says DELETE; it still selects
    // the entry. Entries outside the filter get no `_enrich` block at all.
    opts.api_filter = std::vector<std::pair<std::string, std::string>>{{"delete", "/nowhere"}};
    enrich_directory(f.art(), f.repo(), opts);
    const EnrichReport second = enrich_directory(f.art(), f.repo(), opts);
    ASSERT_EQ(second.endpoints.size(), 1u);
    // In place, the enriched file is the input file itself, without the `.enriched` ending.
    EXPECT_EQ(second.endpoints[0].enriched_file, "users.json");
    EXPECT_EQ(second.endpoints[0].warnings.size(), 1u);
    const Json doc = files::read_json_file(f.art() / "users.json");
    EXPECT_EQ(doc["apis"][3]["_enrich"]["warnings"].size(), 1u);
    EXPECT_FALSE(doc["apis"][0].contains("_enrich"));
    // The suffix must be added once, even though the second run found it there already.
    EXPECT_EQ(doc["_meta"]["source"], "proxy_recording+backend_enrich");
}

// In a git work tree the cached catalogues are tied to the commit, so edits that are not committed
// stay unseen until HEAD moves or the caller turns the cache off. The matched count tells which
// catalogue served a run: 3 without a handler for `/nowhere`, 4 with one.
TEST(MergeRun, CachesServeLaterRunsUntilTheCommitChanges) {
    Fixture f;
    commit_all(f.repo());
    files::write_json_file(f.art() / "users.json", analysis_doc());
    // A directory whose name looks like a document cannot be read as one. It has to end up as an
    // entry with a warning, not as an error that stops the run.
    fs::create_directories(f.art() / "dir.json");
    EXPECT_EQ(enrich_directory(f.art(), f.repo()).matched().size(), 3u);
    f.dir.write("repo/src/main/java/com/shop/system/web/GoneController.java",
                "package com.shop.system.web;\n@RestController\npublic class GoneController {\n"
                "    @DeleteMapping(\"/nowhere\")\n    public void gone() { }\n}\n");
    // Same commit: the cached catalogues serve the run; the directory named like a document is reported.
    const EnrichReport cached = enrich_directory(f.art(), f.repo());
    EXPECT_EQ(cached.matched().size(), 3u);
    ASSERT_FALSE(cached.endpoints.empty());
    EXPECT_EQ(cached.endpoints[0].path, "dir.json");
    // Finding the text at position 0 is a prefix check; the rest of the message depends on the
    // system.
    EXPECT_EQ(cached.endpoints[0].warnings[0].rfind("unreadable JSON: ", 0), 0u);
    EXPECT_TRUE(fs::exists(f.art() / "backend_index" / "error_code_dict.json"));
    EnrichOptions rebuild;
    // Turning the cache off forces a new scan, which sees the uncommitted controller. The fresh
    // catalogues are still saved, and the next run is served by them although the file is gone
    // again.
    rebuild.use_cache = false;
    EXPECT_EQ(enrich_directory(f.art(), f.repo(), rebuild).matched().size(), 4u);
    fs::remove(f.repo() / "src/main/java/com/shop/system/web/GoneController.java");
    EXPECT_EQ(enrich_directory(f.art(), f.repo()).matched().size(), 4u);  // rebuilt caches, same commit
    // GoneController was never committed, so the tree equals that of the first commit. Only an
    // empty commit can move HEAD here, and the new commit alone must be enough to trigger a scan.
    commit_all(f.repo());
    EXPECT_EQ(enrich_directory(f.art(), f.repo()).matched().size(), 3u);  // another commit: scanned again
}

// Without git the caches are tied to the repository path, the number of Java files, the newest
// modification time and the module roots. The steps change these one after another, and each
// change must lead to a new scan.
TEST(MergeRun, CachesOfAnotherRepositoryOrTreeAreNotUsed) {
    Fixture f;
    files::write_json_file(f.art() / "users.json", analysis_doc());
    EXPECT_EQ(enrich_directory(f.art(), f.repo()).matched().size(), 3u);
    // Another repository without git: nothing of the first one's catalogues carries over.
    f.dir.write("other/src/Empty.java", "package x;\npublic class Empty { }\n");
    const EnrichReport other = enrich_directory(f.art(), f.dir.path() / "other");
    EXPECT_EQ(other.matched().size(), 0u);
    const Json stamp = files::read_json_file(f.art() / "backend_index" / "path_index.json")["built_from"];
    // The stamp names the second repository, which shows that the caches of the first were
    // overwritten. Going back to the first one below therefore needs a scan again.
    EXPECT_EQ(stamp["repo"], (f.dir.path() / "other").string());
    EXPECT_EQ(stamp["java_files"], 1);
    // Without git a new Java file changes what the caches were built from.
    EXPECT_EQ(enrich_directory(f.art(), f.repo()).matched().size(), 3u);
    // Raises the count from four Java files to five, and the new handler matches `/nowhere`, so
    // matches go from 3 to 4.
    f.dir.write("repo/src/main/java/com/shop/system/web/GoneController.java",
                "package com.shop.system.web;\n@RestController\npublic class GoneController {\n"
                "    @DeleteMapping(\"/nowhere\")\n    public void gone() { }\n}\n");
    EXPECT_EQ(enrich_directory(f.art(), f.repo()).matched().size(), 4u);
    // An edited file (same count, newer time) too.
    const fs::path gone = f.repo() / "src/main/java/com/shop/system/web/GoneController.java";
    f.dir.write("repo/src/main/java/com/shop/system/web/GoneController.java",
                "package com.shop.system.web;\npublic class GoneController { }\n");
    // The edit leaves the count at five, so only the time can give it away. Moving it five seconds
    // ahead makes it differ even where two quick writes get the same timestamp.
    fs::last_write_time(gone, fs::last_write_time(gone) + std::chrono::seconds(5));
    EXPECT_EQ(enrich_directory(f.art(), f.repo()).matched().size(), 3u);
    const Json state = files::read_json_file(f.art() / "backend_index" / "type_catalog.json")["built_from"];
    // The stamp holds nanoseconds since the Unix epoch while the file clock may use another epoch,
    // so the file's time is converted first. Both sides are then compared in whole seconds.
    EXPECT_EQ(state["java_mtime_ns"].get<std::int64_t>() / 1000000000,
              std::chrono::duration_cast<std::chrono::seconds>(
                  std::chrono::file_clock::to_sys(fs::last_write_time(gone)).time_since_epoch())
                  .count());
    // Other module roots are another scan.
    EnrichOptions roots;
    // This directory holds the wrapper and the error codes but no controller, so a scan limited to
    // it finds no handler and nothing matches. Reusing the wider catalogue would give 3.
    roots.module_roots = std::vector<std::string>{"src/main/java/com/shop/common"};
    EXPECT_EQ(enrich_directory(f.art(), f.repo(), roots).matched().size(), 0u);
}

// Bytes that are not valid text and a leading byte-order mark are both reported for their own
// file, while the good document beside it is folded as usual.
TEST(MergeRun, UndecodableDocumentIsReportedAndTheRunGoesOn) {
    const struct {
        const char* name;
        std::string bytes;
        // The reported offset counts from zero: the eleven bytes of `{"apis": ["` take 0 to 10, so
        // the bad byte is at 11. In the second case the document would be acceptable but for the
        // mark before its first brace.
        std::string warning;
    } cases[] = {
        {"invalid UTF-8", "{\"apis\": [\"\xff\"]}", "unreadable JSON: UnicodeDecodeError: invalid UTF-8 at byte 11"},
        {"byte-order mark", "\xEF\xBB\xBF{\"_meta\": {\"schema_version\": \"2.1\"}, \"apis\": []}",
         "unreadable JSON: JSONDecodeError: Invalid JSON: Unexpected UTF-8 BOM (decode using utf-8-sig) at line 1 "
         "column 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each case, so no report, cache or document of the previous case can
        // satisfy the checks.
        Fixture f;
        files::write_text_file(f.art() / "bad.json", c.bytes);
        files::write_json_file(f.art() / "users.json", analysis_doc());
        const EnrichReport report = enrich_directory(f.art(), f.repo());
        // One entry stands for the whole unreadable file, and four come from users.json.
        ASSERT_EQ(report.endpoints.size(), 5u);
        EXPECT_EQ(report.endpoints[0].path, "bad.json");
        EXPECT_EQ(report.endpoints[0].matched, false);
        EXPECT_EQ(report.endpoints[0].warnings, std::vector<std::string>{c.warning});
        EXPECT_EQ(report.matched().size(), 3u);
        EXPECT_TRUE(fs::exists(f.art() / "enrich_report.json"));
        EXPECT_TRUE(fs::exists(f.art() / "users.enriched.json"));
        EXPECT_FALSE(fs::exists(f.art() / "bad.enriched.json"));
    }
}

// Missing metadata, null, zero, false and empty containers all read as version '0'. The shapes
// that are not objects matter most: looking up a member in them must not fail the run.
TEST(MergeRun, EmptyMetaHoldsNoVersion) {
    for (const char* meta : {"", R"(, "_meta": null)", R"(, "_meta": "")", R"(, "_meta": 0)", R"(, "_meta": false)",
                             R"(, "_meta": [])", R"(, "_meta": {})"}) {
        SCOPED_TRACE(meta);
        Fixture f;
        // The fragments start with a comma so that they can be put before the closing brace; the
        // second one gives `{"apis": [], "_meta": null}`.
        files::write_text_file(f.art() / "a.json", std::string(R"({"apis": [])") + meta + "}");
        const EnrichReport report = enrich_directory(f.art(), f.repo());
        ASSERT_EQ(report.endpoints.size(), 1u);
        EXPECT_EQ(report.endpoints[0].warnings,
                  std::vector<std::string>{"schema_version '0' < 2.0; re-run analyze convert"});
        EXPECT_FALSE(fs::exists(f.art() / "a.enriched.json"));
        // Nothing was folded, so the wrapper cache is not written either.
        EXPECT_FALSE(fs::exists(f.art() / "backend_index" / "wrapper_classes.json"));
    }
}

// The expected value comes from git itself, so the test does not depend on how many digits the
// short hash has on this machine.
TEST(MergeRun, GitHeadOfAWorkTree) {
    Fixture f;
    const fs::path repo = f.repo();
    commit_all(repo);
    const auto expected = testing::run_command({"git", "rev-parse", "--short", "HEAD"}, repo);
    ASSERT_TRUE(_git_head(repo).has_value());
    // Git ends its output with a newline, which _git_head must have removed.
    EXPECT_EQ(*_git_head(repo) + "\n", expected.out);
    // A directory that does not exist yields no commit instead of an exception.
    EXPECT_EQ(_git_head(f.dir.path() / "absent"), std::nullopt);
}

// The library call accepts missing directories and creates the artifact directory for its report.
// Refusing such paths is left to the command line, which MergeCommand checks.
TEST(MergeRun, MissingDirectoryGivesEmptyReport) {
    TempDir dir;
    const EnrichReport report = enrich_directory(dir.path() / "none", dir.path() / "norepo");
    EXPECT_TRUE(report.endpoints.empty());
    const Json rep = files::read_json_file(dir.path() / "none" / "enrich_report.json");
    EXPECT_EQ(rep["summary"]["total"], 0);
    EXPECT_EQ(rep["backend_commit"], nullptr);
    EXPECT_TRUE(fs::is_directory(dir.path() / "none" / "backend_index"));
    // No document was folded, so no wrapper was looked up and there is nothing to save.
    EXPECT_FALSE(fs::exists(dir.path() / "none" / "backend_index" / "wrapper_classes.json"));
}

// The handler throws a known constant itself and gets a second error from the service it calls.
// The two come from different files, so either can be lost while the other stays.
constexpr const char* ORDER_CONTROLLER = R"J(package com.shop.system.web;
import com.shop.common.R;
@RestController
@RequestMapping("/api/order")
public class OrderController {
    @Autowired
    private OrderService orderService;
    @PostMapping("/pay")
    public R<Void> pay() { orderService.pay(); throw exception(USER_NOT_EXISTS); }
}
)J";

// This is the one place where the literal message is thrown, so its presence in the result shows
// that the service source was read.
constexpr const char* ORDER_SERVICE = R"J(package com.shop.system.service;
public class OrderServiceImpl implements OrderService {
    public void pay() { throw new BizException("余额不足"); }
}
)J";

Json order_doc() {
    return json_text::loads(R"({"_meta": {"schema_version": "2.1"},
  "apis": [{"method": "POST", "path": "/api/order/pay", "name": "pay", "response": {"wrapper": "R", "data_type": "Void"}}]})");
}

// Once the catalogues are cached, a later run can find the sources they name unreadable. Such
// trouble must stay with the affected entry: the match holds, the entry gets a warning, and other
// facts about it are kept.
TEST(MergeBestEffort, UnreadableSourcesAndCutTypesAreWarningsOfTheirEntries) {
    Fixture f;
    f.dir.write("repo/src/main/java/com/shop/system/web/OrderController.java", ORDER_CONTROLLER);
    f.dir.write("repo/src/main/java/com/shop/system/service/OrderServiceImpl.java", ORDER_SERVICE);
    commit_all(f.repo());
    files::write_json_file(f.art() / "order.json", order_doc());
    files::write_json_file(f.art() / "users.json", analysis_doc());
    EnrichOptions opts;
    opts.in_place = true;
    const EnrichReport first = enrich_directory(f.art(), f.repo(), opts);
    // Three matches come from users.json and one from order.json.
    ASSERT_EQ(first.matched().size(), 4u);
    // Establishes that the message is found while the service can be read, so that its absence
    // after the second run means something.
    EXPECT_EQ(json_text::dumps_line(files::read_json_file(f.art() / "order.json")["apis"][0]["possible_error_messages"]),
              R"(["余额不足"])");

    // Sources gone after the catalogues were cached (same commit), and a return type cut short.
    const fs::path web = f.repo() / "src/main/java/com/shop/system/web";
    const fs::path service = f.repo() / "src/main/java/com/shop/system/service/OrderServiceImpl.java";
    // Replacing the file with a directory of the same name keeps the path in place but makes
    // reading fail, and this works even for a user to whom file permissions do not apply. Nothing
    // is committed, so the cached catalogues still count as current.
    fs::remove(service);
    fs::create_directory(service);
    fs::remove(web / "UserController.java");
    fs::create_directory(web / "UserController.java");
    const fs::path index_path = f.art() / "backend_index" / "path_index.json";
    Json index = files::read_json_file(index_path);
    // Drops the last `>` from one return type. The stamp in the file is left alone, so the run
    // accepts the edited index and meets the damaged type during the fold.
    for (auto& ep : index["endpoints"])
        if (ep["java_method"] == "get") ep["return_type_raw"] = "R<List<UserVo>";
    files::write_json_file(index_path, index);

    const EnrichReport second = enrich_directory(f.art(), f.repo(), opts);
    EXPECT_EQ(second.matched().size(), 4u);
    // The failures belong to single entries, so the list for the whole run stays empty.
    EXPECT_TRUE(second.warnings.empty());
    std::map<std::string, std::vector<std::string>> warnings;
    for (const auto& r : second.endpoints) warnings[r.path] = r.warnings;
    EXPECT_EQ(warnings["/api/order/pay"],
              (std::vector<std::string>{"cannot read service source: cannot read " + service.string() + ": Is a directory"}));
    // One entry can collect several warnings, in the order in which the fold meets the problems:
    // the return type first, then the controller source.
    EXPECT_EQ(warnings["/api/user/{id}"],
              (std::vector<std::string>{"return type 'R<List<UserVo>' not resolved: unbalanced type arguments in "
                                        "'List<UserVo': '<' without '>'",
                                        "cannot read controller source: cannot read " +
                                            (web / "UserController.java").string() + ": Is a directory"}));
    // OrderController.java is still readable, so the constant it throws still resolves through the
    // cached error codes.
    const Json order = files::read_json_file(f.art() / "order.json")["apis"][0];
    EXPECT_EQ(json_text::dumps_line(order["possible_fault_table"]),
              R"([{"code": 1002001, "name": "USER_NOT_EXISTS", "message": "用户不存在"}])");
    EXPECT_FALSE(order.contains("possible_error_messages"));  // only the unreadable service threw one
    // The first run had enriched this response in place. With the type unresolved it must fall
    // back to the recorded values, not keep what the first run added.
    const Json get = files::read_json_file(f.art() / "users.json")["apis"][1];
    EXPECT_EQ(json_text::dumps_line(get["response"]), R"({"wrapper": "R", "data_type": "Object"})");
    EXPECT_EQ(files::read_json_file(f.art() / "enrich_report.json")["summary"]["matched"], 4);
}

// A cache file can parse as JSON and carry a valid stamp but still hold records that cannot be
// used. Each case damages one member of one file, and the run must rebuild it, say so once, and
// reach the same matches.
TEST(MergeBestEffort, CachesOfTheWrongShapeAreRebuiltWithAWarning) {
    struct Case {
        std::string file;
        std::string member;
        std::string content;
        std::string warning_tail;
    };
    // The cases cover missing members, wrong JSON types and file paths that lead out of the
    // repository. The paths are checked after resolving the dots: in `a/../../R.java` the first
    // `..` cancels `a` and the second climbs above the root.
    const std::vector<Case> cases = {
        {"type_catalog.json", "records", R"([{"simple_name": "X"}])", ": record 0: missing \"fqn\""},
        {"type_catalog.json", "records",
         R"([{"simple_name": "X", "fqn": "X", "file": "/etc/passwd", "kind": "class", "package": ""}])",
         ": record 0: file leaves the repository: /etc/passwd"},
        {"path_index.json", "endpoints", "[1]", ": endpoint 0: not an object"},
        {"path_index.json", "endpoints",
         R"([{"http_method": "GET", "path_template": "/a", "position_key": "/a", "file": "../../x.java",)"
         R"( "class_name": "X", "java_method": "a"}])",
         ": endpoint 0: file leaves the repository: ../../x.java"},
        {"error_code_dict.json", "entries", R"("x")", ": \"entries\" is not a list"},
        {"error_code_dict.json", "entries", R"([{"name": "A", "code": 1, "message": "", "file": "/x.java", "fqn": "x"}])",
         ": entry 0: file leaves the repository: /x.java"},
        {"wrapper_classes.json", "wrappers", R"({"a.R": {"class_name": "R", "fqn": "a.R", "file": "a/../../R.java"}})",
         ": wrapper \"a.R\": file leaves the repository: a/../../R.java"},
        {"audit_fields.json", "audit", "[]", ": \"audit\" is not an object"},
        {"wrapper_classes.json", "wrappers", R"({"a.R": {"class_name": "R"}})", ": wrapper \"a.R\": missing \"fqn\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file + " " + c.warning_tail);
        Fixture f;
        files::write_json_file(f.art() / "users.json", analysis_doc());
        ASSERT_EQ(enrich_directory(f.art(), f.repo()).matched().size(), 3u);
        const fs::path path = f.art() / "backend_index" / c.file;
        Json doc = files::read_json_file(path);
        // The stamp has to be there and stays untouched; otherwise the file would be rebuilt as
        // out of date and the check of its shape would not be reached.
        ASSERT_TRUE(doc.contains("built_from"));
        doc[c.member] = json_text::loads(c.content);
        files::write_json_file(path, doc);

        const EnrichReport report = enrich_directory(f.art(), f.repo());
        EXPECT_EQ(report.matched().size(), 3u);
        // The exact list shows that one damaged file leads to one warning, and that the other
        // cache files are not reported with it.
        EXPECT_EQ(report.warnings, (std::vector<std::string>{"cache not usable, rebuilt: " + path.string() + c.warning_tail}));
        EXPECT_EQ(files::read_json_file(f.art() / "enrich_report.json")["warnings"].size(), 1u);
        // Rebuilt and saved again: the next run has nothing to say.
        EXPECT_TRUE(enrich_directory(f.art(), f.repo()).warnings.empty());
    }
}

// Problems met while scanning are stored in the index as placeholder endpoints. A run served from
// the cache must still bring them to the report, under the file they belong to.
TEST(MergeBestEffort, ScanWarningsOfTheCatalogueReachTheReport) {
    Fixture f;
    files::write_json_file(f.art() / "users.json", analysis_doc());
    enrich_directory(f.art(), f.repo());
    const fs::path index_path = f.art() / "backend_index" / "path_index.json";
    Json index = files::read_json_file(index_path);
    // A copy of a real endpoint has the members that the shape check asks for, so the edited index
    // is accepted and not rebuilt.
    Json placeholder = index["endpoints"][0];
    for (const char* key : {"http_method", "path_template", "position_key", "class_name", "java_method"}) placeholder[key] = "?";
    placeholder["file"] = "src/Broken.java";
    placeholder["warnings"] = Json::array({"scan_failed: Error('x')"});
    // Added twice on purpose: the report is expected to name the same file and message once.
    index["endpoints"].push_back(placeholder);
    index["endpoints"].push_back(placeholder);
    files::write_json_file(index_path, index);
    EXPECT_EQ(enrich_directory(f.art(), f.repo()).warnings,
              (std::vector<std::string>{"src/Broken.java: scan_failed: Error('x')"}));
}

// The request class is moved out and a link put in its place, so the path looks normal but its
// target lies outside the repository. The recorded body must then stay as it was, apart from its
// source mark.
TEST(MergeBestEffort, SourcesLinkedFromOutsideTheRepositoryAreNotRead) {
    Fixture f;
    const fs::path dto = f.repo() / "src/main/java/com/shop/system/dto/UserReq.java";
    fs::rename(dto, f.dir.path() / "UserReq.java");
    fs::create_symlink(f.dir.path() / "UserReq.java", dto);
    files::write_json_file(f.art() / "users.json", analysis_doc());
    enrich_directory(f.art(), f.repo());
    const Json add = files::read_json_file(f.art() / "users.enriched.json")["apis"][0];
    // The walk leaves the link out, so the class never enters the catalogue.
    EXPECT_EQ(add["_enrich"]["warnings"][0], "DTO 'UserReq' not found in type catalog");
    EXPECT_EQ(add["body_schema"]["age"]["source"], "recording");
    EXPECT_FALSE(add["body_schema"].contains("email"));
}

// Folding again must give what a first fold of the recorded document would give. Otherwise facts
// that have since left the backend would stay in the document for good.
TEST(MergeRefold, FoldingAgainStartsFromTheRecordedValues) {
    Fixture f;
    files::write_json_file(f.art() / "users.json", analysis_doc());
    EnrichOptions opts;
    opts.in_place = true;
    // Each entry stores the time of its fold, so two runs can give equal documents only with a
    // fixed time.
    opts.generated_at = "2020-01-02T03:04:05";
    enrich_directory(f.art(), f.repo(), opts);
    const Json once = files::read_json_file(f.art() / "users.json");
    enrich_directory(f.art(), f.repo(), opts);
    EXPECT_EQ(files::read_json_file(f.art() / "users.json"), once);  // same backend, same document

    // The backend changes: the request class goes, `get` moves, the handler throws one code less.
    fs::remove(f.repo() / "src/main/java/com/shop/system/dto/UserReq.java");
    std::string controller = CONTROLLER;
    // The length 20 is that of `@GetMapping("/{id}")`. It must change together with the searched
    // text, or the replacement would cut into the code around it.
    controller.replace(controller.find("@GetMapping(\"/{id}\")"), 20, "@GetMapping(\"/x/{id}\")");
    const std::string thrown = "throw exception(USER_NOT_EXISTS); ";
    controller.erase(controller.find(thrown), thrown.size());
    f.dir.write("repo/src/main/java/com/shop/system/web/UserController.java", controller);
    const EnrichReport changed = enrich_directory(f.art(), f.repo(), opts);
    // `add` and `missing` still match; `get` now lives under another path, and `/nowhere` never
    // had a handler.
    EXPECT_EQ(changed.matched().size(), 2u);
    const Json doc = files::read_json_file(f.art() / "users.json");
    const Json recorded = analysis_doc();

    const Json& add = doc["apis"][0];
    EXPECT_FALSE(add.contains("request_body_type"));
    EXPECT_FALSE(add.contains("request_body_validation_groups"));
    // With the class gone, the recorded type and the example 3 return for `age`, although the
    // first fold had replaced them. The appended `email` disappears.
    EXPECT_EQ(json_text::dumps_line(add["body_schema"]),
              R"({"age": {"type": "Long", "example": 3, "source": "recording"}, )"
              R"("nickname": {"type": "String", "source": "recording"}})");
    EXPECT_EQ(json_text::dumps_line(add["_enrich"]["warnings"]), R"(["DTO 'UserReq' not found in type catalog"])");
    // The summary comes from the controller, not from the removed class, so it is still applied.
    EXPECT_EQ(add["name"], "新增用户");

    // No longer matched: the entry is as recorded again, beside its block.
    Json get = doc["apis"][1];
    EXPECT_EQ(get["_enrich"]["matched"], false);
    EXPECT_EQ(json_text::dumps_line(get["_enrich"]["warnings"]), json_text::dumps_line(Json::array({NO_MATCH_WARNING})));
    EXPECT_FALSE(get["_enrich"].contains("matched_via"));
    get.erase("_enrich");
    EXPECT_EQ(get, recorded["apis"][1]);

    const Json& missing = doc["apis"][2];
    // USER_NOT_EXISTS was the one code that resolved, so the table goes as a whole, while the
    // unresolved name is still thrown and stays.
    EXPECT_FALSE(missing.contains("possible_fault_table"));
    EXPECT_EQ(json_text::dumps_line(missing["_enrich"]["unresolved_error_code_names"]), R"(["NOPE"])");
    EXPECT_EQ(doc["apis"][3]["_enrich"]["warnings"].size(), 1u);
}

// This document was enriched without a `recorded` block. What the fold can undo must then be
// worked out from the override notes, the source marks on fields and the names of the members that
// a fold adds.
TEST(MergeRefold, DocumentsOfAnEarlierBuildLoseWhatItsBlockTells) {
    Fixture f;
    files::write_json_file(f.art() / "users.json", json_text::loads(R"({
  "_meta": {"schema_version": "2.1", "source": "proxy_recording+backend_enrich", "audit_fields": ["creator"],
            "audit_field_sources": {"creator": "BaseDO"}},
  "apis": [{"method": "POST", "path": "/api/user/add", "module": "system", "name": "新增用户", "name_alt": "x",
            "module_label": "old", "possible_fault_table": [{"code": 1, "name": "A", "message": "a"}],
            "body_schema": {"age": {"type": "Long", "required": true, "source": "backend", "raw_java_type": "int"},
                            "gone": {"type": "String", "source": "backend"},
                            "nickname": {"type": "String", "source": "recording"}},
            "response": {"wrapper": "R", "wrapper_class": "R", "data_type": "UserVo", "passthrough_wrapper": true},
            "_enrich": {"matched": true, "warnings": ["old"], "module_overridden_from": "admin",
                        "wrapper_overridden_from": "Unknown"}}]})"));
    EnrichOptions opts;
    opts.in_place = true;
    enrich_directory(f.art(), f.repo(), opts);
    const Json doc = files::read_json_file(f.art() / "users.json");
    const Json& add = doc["apis"][0];
    // The repository declares no base class with such fields, so the old entries in the metadata
    // have nothing to back them now.
    EXPECT_FALSE(doc["_meta"].contains("audit_fields"));
    EXPECT_FALSE(doc["_meta"].contains("audit_field_sources"));
    EXPECT_EQ(add["module"], "admin");  // one controller package names no module
    // Without a recorded block the present name is taken as the recorded one and kept. The summary
    // then goes into the alternative name and replaces the outdated "x".
    EXPECT_EQ(add["name_alt"], "新增用户");
    EXPECT_EQ(add["module_label"], "用户管理");
    EXPECT_FALSE(add.contains("possible_fault_table"));
    // The field is marked as coming from the backend, yet the class no longer has it, so it is
    // dropped. `nickname` carries the recording mark and is not affected by this rule.
    EXPECT_FALSE(add["body_schema"].contains("gone"));
    EXPECT_EQ(add["body_schema"]["age"]["raw_java_type"], "Integer");
    EXPECT_FALSE(add["response"].contains("passthrough_wrapper"));
    // The old note restores "Unknown" as the recorded wrapper, and the fold then overrides it with
    // R again. Starting from R would have lost the note.
    EXPECT_EQ(add["_enrich"]["wrapper_overridden_from"], "Unknown");
    EXPECT_EQ(add["_enrich"]["warnings"], Json::array());
    // The restored values are now saved, so the next fold can read them directly instead of
    // deducing them again.
    EXPECT_EQ(add["_enrich"]["recorded"]["module"], "admin");
}

// Two classes share the simple name R but have different members. Wrappers must be told apart by
// their qualified name, or the entry folded second would get the field roles of the first.
TEST(MergeRun, WrappersOfOneSimpleNameStayApart) {
    TempDir dir;
    dir.write("repo/a/R.java", "package com.a;\npublic class R<T> {\n    private int code;\n    private T data;\n}\n");
    dir.write("repo/b/R.java",
              "package com.b;\npublic class R<T> {\n    private int status;\n    private T result;\n"
              "    private String message;\n}\n");
    dir.write("repo/a/AController.java",
              "package com.a;\nimport com.a.R;\n@RestController\npublic class AController {\n"
              "    @GetMapping(\"/a/x\")\n    public R<String> x() { return null; }\n}\n");
    dir.write("repo/b/BController.java",
              "package com.b;\nimport com.b.R;\n@RestController\npublic class BController {\n"
              "    @GetMapping(\"/b/y\")\n    public R<String> y() { return null; }\n}\n");
    files::write_json_file(dir.path() / "art/ab.json", json_text::loads(R"({"_meta": {"schema_version": "2.1"},
  "apis": [{"method": "GET", "path": "/a/x", "response": {}}, {"method": "GET", "path": "/b/y", "response": {}}]})"));
    // The output goes to a separate file, so both rounds start from the same input. The second
    // round checks that the qualified names also survive being saved and loaded.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "read from source" : "from the cache");
        EXPECT_EQ(enrich_directory(dir.path() / "art", dir.path() / "repo").matched().size(), 2u);
        const Json doc = files::read_json_file(dir.path() / "art/ab.enriched.json");
        // The wrapper's roles are mapped to its own member names: the first class has no message
        // member, so that role is null, while the second maps code to `status` and data to
        // `result`.
        EXPECT_EQ(json_text::dumps_line(doc["apis"][0]["response"]["wrapper_fields"]),
                  R"({"code": "code", "data": "data", "msg": null})");
        EXPECT_EQ(json_text::dumps_line(doc["apis"][1]["response"]["wrapper_fields"]),
                  R"({"code": "status", "data": "result", "msg": "message"})");
    }
    const Json wrappers = files::read_json_file(dir.path() / "art/backend_index/wrapper_classes.json")["wrappers"];
    ASSERT_EQ(wrappers.size(), 2u);
    EXPECT_TRUE(wrappers.contains("com.a.R"));
    EXPECT_TRUE(wrappers.contains("com.b.R"));
}

// Module roots are checked before anything is written, whatever way they lead out of the
// repository. Roots that stay inside are accepted in relative, absolute or roundabout spelling.
TEST(MergeRun, ModuleRootsOutsideTheRepositoryAreRefusedUpFront) {
    Fixture f;
    f.dir.write("outside/src/X.java", "package x;\npublic class X { }\n");
    fs::create_symlink(f.dir.path() / "outside", f.repo() / "link");
    files::write_json_file(f.art() / "users.json", analysis_doc());
    // The four forms are a parent path, a path that starts inside and climbs out, an absolute
    // path, and a link that lies inside but points outside. The last one can be caught only by
    // resolving links, not by looking at the text.
    const std::vector<std::string> refused = {"../outside", "src/../../outside", (f.dir.path() / "outside").string(),
                                              "link"};
    for (const auto& root : refused) {
        SCOPED_TRACE(root);
        EnrichOptions opts;
        // A valid root comes first to show that one bad root refuses the whole list.
        opts.module_roots = std::vector<std::string>{"src", root};
        try {
            enrich_directory(f.art(), f.repo(), opts);
            // Reached only when the call returns normally, which would otherwise let the test pass
            // without any check.
            ADD_FAILURE() << "not refused";
        } catch (const InvalidInput& e) {
            EXPECT_EQ(std::string(e.what()), "module root outside the repository: " + root);
        }
        EXPECT_FALSE(fs::exists(f.art() / "backend_index"));
    }
    EnrichOptions inside;
    // The second root contains the first, and the overlap must not disturb the matches.
    inside.module_roots = std::vector<std::string>{"src/main/../main", (f.repo() / "src").string()};
    EXPECT_EQ(enrich_directory(f.art(), f.repo(), inside).matched().size(), 3u);
    // Through a link to the repository, an absolute root spelled the same way.
    fs::create_directory_symlink(f.repo(), f.dir.path() / "repolink");
    // The repository and the root are both given through the link. The stamp below then holds the
    // root relative to the repository, so the spelling of the path does not matter to the cache.
    inside.module_roots = std::vector<std::string>{(f.dir.path() / "repolink" / "src").string()};
    EXPECT_EQ(enrich_directory(f.art(), f.dir.path() / "repolink", inside).matched().size(), 3u);
    EXPECT_EQ(json_text::dumps_line(
                  files::read_json_file(f.art() / "backend_index" / "path_index.json")["built_from"]["module_roots"]),
              R"(["src"])");
}

// The caller's time must reach the report and the entries unchanged. Two documents use the same
// wrapper, and the second half shows that folding a document leaves the saving of the wrapper
// cache to the run.
TEST(MergeRun, TimesComeFromTheCallerAndTheWrapperCacheIsWrittenOncePerRun) {
    Fixture f;
    files::write_json_file(f.art() / "users.json", analysis_doc());
    files::write_json_file(f.art() / "more.json", analysis_doc());
    EnrichOptions opts;
    opts.generated_at = "2020-01-02T03:04:05";
    const EnrichReport report = enrich_directory(f.art(), f.repo(), opts);
    EXPECT_EQ(report.generated_at, "2020-01-02T03:04:05");
    const Json doc = files::read_json_file(f.art() / "more.enriched.json");
    // Entries without a match carry the time as well, `/nowhere` among them.
    for (const auto& api : doc["apis"]) EXPECT_EQ(api["_enrich"]["matched_at"], "2020-01-02T03:04:05");
    const Json wrappers = files::read_json_file(f.art() / "backend_index" / "wrapper_classes.json")["wrappers"];
    EXPECT_EQ(json_text::dumps_line(wrappers["com.shop.common.R"]["fields"]),
              R"({"code": "int", "msg": "String", "data": "T"})");

    // The fold alone leaves the file to the run.
    IndexBundle indexes = _build_or_load_indexes(f.repo(), {}, f.dir.path() / "idx", true);
    // Points at a directory that does not exist, so any write by the fold would show up as a new
    // path.
    indexes.wrapper_cache_path = f.dir.path() / "fold_only" / "wrapper_classes.json";
    EnrichReport fold_report;
    const std::optional<FilterSet> no_filter;
    // The arguments hold the addresses of the index, the filter and the report, so these need to
    // be named objects that live until the fold returns. The results are gathered in
    // `fold_report`.
    EnrichDocArgs args{f.repo(), &indexes, &indexes.audit_fields, &no_filter, &fold_report, f.art() / "users.json",
                       f.art(), false, "2020-01-02T03:04:05"};
    _enrich_doc(analysis_doc(), args);
    EXPECT_EQ(fold_report.matched().size(), 3u);
    EXPECT_FALSE(fs::exists(indexes.wrapper_cache_path));
}

// The command checks its paths before the library can create directories. Exit code 2 marks bad
// input, and the error goes to the error stream with nothing on standard output.
TEST(MergeCommand, BadPathsExitTwoAndWriteNothing) {
    Fixture f;
    files::write_json_file(f.art() / "users.json", analysis_doc());
    const fs::path missing = f.dir.path() / "missing";
    const fs::path file = f.dir.write("plain.txt", "x");
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::string err;
    };
    // Each case differs from a good call in one argument, so its message can come from that
    // argument only. In the last one the comma separates two roots, and the message names just the
    // refused one.
    const std::vector<Case> cases = {
        {"missing artifact dir", {"--brantiq-dir", missing.string(), "--backend-repo", f.repo().string()},
         "Error: --brantiq-dir not found: " + missing.string() + "\n"},
        {"artifact dir is a file", {"--brantiq-dir", file.string(), "--backend-repo", f.repo().string()},
         "Error: --brantiq-dir is not a directory: " + file.string() + "\n"},
        {"missing repository", {"--brantiq-dir", f.art().string(), "--backend-repo", missing.string()},
         "Error: --backend-repo not found: " + missing.string() + "\n"},
        {"repository is a file", {"--brantiq-dir", f.art().string(), "--backend-repo", file.string()},
         "Error: --backend-repo is not a directory: " + file.string() + "\n"},
        {"module root outside",
         {"--brantiq-dir", f.art().string(), "--backend-repo", f.repo().string(), "--module-roots", "src,../x"},
         "Error: module root outside the repository: ../x\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv = {testing::vxl_binary(), "api", "analyze", "enrich"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto res = testing::run_command(argv);
        EXPECT_EQ(res.exit_code, 2);
        EXPECT_EQ(res.err, c.err);
        EXPECT_EQ(res.out, "");
        // The library would create a missing artifact directory; the command must refuse before
        // that happens.
        EXPECT_FALSE(fs::exists(missing));
        EXPECT_FALSE(fs::exists(f.art() / "backend_index"));
        EXPECT_FALSE(fs::exists(f.art() / "enrich_report.json"));
    }
}

// Calls the entry point inside the test process with its own streams. A failure of the file system
// exits with 1, unlike the 2 for bad arguments.
TEST(MergeCommand, FileSystemErrorIsOneLineAndStreamsAreTheCallers) {
    Fixture f;
    files::write_json_file(f.art() / "users.json", analysis_doc());
    // A plain file occupies the name of the cache directory, so creating that directory fails once
    // the arguments have passed their checks.
    files::write_text_file(f.art() / "backend_index", "in the way");
    const std::vector<std::string> args = {"--brantiq-dir", f.art().string(), "--backend-repo", f.repo().string()};
    std::ostringstream out;
    std::ostringstream err;
    std::istringstream in;
    EXPECT_EQ(main(args, {out, err, in}), 1);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), "Error: cannot create directory " + (f.art() / "backend_index").string() +
                             ": Not a directory\n");
    fs::remove(f.art() / "backend_index");
    // String streams keep their text between calls, so both are cleared before the second run.
    out.str("");
    err.str("");
    EXPECT_EQ(main(args, {out, err, in}), 0);
    // Standard output holds just the JSON report and can be parsed as a whole; the line meant for
    // people goes to the error stream. The 4 in it counts the unmatched entry too.
    EXPECT_EQ(json_text::loads(out.str())["summary"]["matched"], 3);
    EXPECT_EQ(err.str(), "enriched 3/4 endpoints; report: " + (f.art() / "enrich_report.json").string() + "\n");
}

// Goes through the real binary to check that the subcommand is reachable there. A filter with a
// method but no path is refused as bad input and not read as a filter on the method alone.
TEST(MergeCommand, RunsThroughVxlAndRejectsBadApiOption) {
    Fixture f;
    files::write_json_file(f.art() / "users.json", analysis_doc());
    const auto ok = testing::run_command({testing::vxl_binary(), "api", "analyze", "enrich", "--brantiq-dir",
                                          f.art().string(), "--backend-repo", f.repo().string()});
    ASSERT_EQ(ok.exit_code, 0) << ok.err;
    EXPECT_EQ(json_text::loads(ok.out)["summary"]["matched"], 3);
    const auto bad = testing::run_command({testing::vxl_binary(), "api", "analyze", "enrich", "--brantiq-dir",
                                           f.art().string(), "--backend-repo", f.repo().string(), "--api", "GET"});
    EXPECT_EQ(bad.exit_code, 2);
    EXPECT_EQ(bad.err, "Error: --api expects \"METHOD PATH\" pairs, got 'GET'\n");
}

// --- backends of other styles, through the real vxl ------------------------------------

// A copy of the fixture repository `name` under `dir`.
fs::path copy_fixture(const TempDir& dir, const std::string& name) {
    const fs::path to = dir.path() / name;
    // Tests turn the copy into a git work tree, which must not happen in the source directory.
    fs::copy(fs::path(VEXLORIN_SOURCE_DIR) / "tests/fixtures/merge" / name, to, fs::copy_options::recursive);
    return to;
}

// One recorded api entry as the conversion writes it.
Json recorded_doc(const std::string& method, const std::string& path, const std::string& module) {
    Json doc = json_text::loads(R"({"_meta": {"schema_version": "2.1", "source": "proxy_recording"}, "apis": [{}]})");
    // Wrapper, data type and name hold the placeholders of an unenriched entry, so a useful value
    // found there after the run came from the backend.
    doc["apis"][0] = Json{{"name", ""},       {"module", module}, {"method", method},
                          {"path", path},      {"controller_file", nullptr},
                          {"response", Json{{"wrapper", "Unknown"}, {"data_type", "Object"}}}};
    return doc;
}

// `vxl api analyze enrich` over `repo` with a git on PATH that logs each start into `git_log`.
testing::CommandResult enrich_through_vxl(const TempDir& dir, const fs::path& art, const fs::path& repo,
                                          const fs::path& git_log) {
    const auto real_git = testing::run_command({"sh", "-c", "command -v git"});
    const fs::path bin = dir.path() / "bin";
    // The script logs its arguments and then becomes the real git through exec, so output and exit
    // code reach the caller unchanged. Counting lines in the log counts the starts of git.
    dir.write("bin/git", "#!/bin/sh\necho \"$*\" >> '" + git_log.string() + "'\nexec " + text::strip(real_git.out) +
                             " \"$@\"\n");
    fs::permissions(bin / "git", fs::perms::owner_all);
    process::RunOptions opts;
    // The changed PATH applies to the child process only, so git calls made by the test itself,
    // such as those of commit_all, are not logged.
    opts.env["PATH"] = bin.string() + ":" + settings::env("PATH").value_or("/usr/bin:/bin");
    const auto res = process::run({testing::vxl_binary(), "api", "analyze", "enrich", "--brantiq-dir", art.string(),
                                   "--backend-repo", repo.string()},
                                  opts);
    return {res.exit_code, res.out, res.err};
}

// Returns a reference into its argument. The callers pass a temporary document, so they must store
// the result by value; binding it to a reference would leave it dangling after the statement.
const Json& only_api(const Json& doc) { return doc["apis"][0]; }

TEST(MergeStyles, RequestMappingBackendWithPagesAndCollectionBodies) {
    TempDir dir;
    const fs::path repo = copy_fixture(dir, "shop_admin");
    commit_all(repo);
    const fs::path art = dir.path() / "art";
    // One document per call, so each result can be read from a file of its own.
    files::write_json_file(art / "brand_list.json", recorded_doc("GET", "/brand/list", "brand"));
    files::write_json_file(art / "brand_sku.json", recorded_doc("POST", "/brand/sku/update/{pid}", "brand"));
    files::write_json_file(art / "brand_delete.json", recorded_doc("POST", "/brand/delete/batch", "brand"));
    files::write_json_file(art / "brand_props.json", recorded_doc("POST", "/brand/props", "brand"));
    files::write_json_file(art / "order_cancel.json", recorded_doc("POST", "/order/cancel", "order"));
    const fs::path git_log = dir.path() / "git.log";
    const auto res = enrich_through_vxl(dir, art, repo, git_log);
    ASSERT_EQ(res.exit_code, 0) << res.err;
    // One git child for the commit, however many readers need it.
    EXPECT_EQ(dir.read("git.log"), "rev-parse HEAD --short HEAD\n");

    const Json report = json_text::loads(res.out);
    EXPECT_EQ(report["summary"]["matched"], 5);
    EXPECT_EQ(report["warnings"], Json::array());
    for (const auto& entry : report["endpoints"]) {
        SCOPED_TRACE(entry["path"].get<std::string>());
        EXPECT_EQ(entry["warnings"], Json::array());  // no "not found" for JDK bodies and answers
    }

    const Json list = only_api(files::read_json_file(art / "brand_list.enriched.json"));
    // com.macro.mall.controller: the layer word names no module, so the recorded one stays.
    EXPECT_EQ(list["module"], "brand");
    EXPECT_FALSE(list["_enrich"].contains("module_overridden_from"));
    EXPECT_EQ(list["name"], "分页获取品牌列表");
    EXPECT_EQ(list["response"]["wrapper_class"], "CommonResult");
    // After the wrapper, a page class remains. It counts as a collection like a List, and the item
    // type is that of its elements.
    EXPECT_EQ(list["response"]["data_type"], "CommonPage");
    EXPECT_EQ(list["response"]["data_is_collection"], true);
    EXPECT_EQ(list["response"]["data_item_type"], "PmsBrand");

    const Json sku = only_api(files::read_json_file(art / "brand_sku.enriched.json"));
    EXPECT_EQ(sku["request_body_type"], "PmsSkuStock");
    EXPECT_EQ(sku["request_body_is_collection"], true);
    // For a collection body the fields describe one element, so they are stored under the item
    // schema. Writing them to `body_schema` would present the body as a single object.
    EXPECT_EQ(json_text::dumps_line(sku["request_body_item_schema"]),
              R"({"productId": {"type": "Long", "required": true, "source": "backend", "raw_java_type": "Long"}, )"
              R"("skuCode": {"type": "String", "required": false, "source": "backend", "raw_java_type": "String", )"
              R"("max": 64}})");
    EXPECT_FALSE(sku.contains("body_schema"));

    // These bodies have no class in the repository to describe them. They are passed over without
    // a type and, as checked above, without a warning.
    const Json ids = only_api(files::read_json_file(art / "brand_delete.enriched.json"));
    EXPECT_FALSE(ids.contains("request_body_type"));
    const Json props = only_api(files::read_json_file(art / "brand_props.enriched.json"));
    EXPECT_FALSE(props.contains("request_body_type"));
    EXPECT_EQ(props["response"]["data_type"], "List");
    EXPECT_EQ(props["response"]["data_item_type"], "PmsBrand");
    // The handler returns the List directly, so there is no wrapper class to name even though the
    // item type is known.
    EXPECT_FALSE(props["response"].contains("wrapper_class"));

    // com.macro.mall.portal.controller beside com.macro.mall.controller: "portal".
    const Json cancel = only_api(files::read_json_file(art / "order_cancel.enriched.json"));
    EXPECT_EQ(cancel["module"], "portal");
    EXPECT_EQ(cancel["_enrich"]["module_overridden_from"], "order");
    // Only the portal order call changes its module; the four brand calls keep the recorded one.
    EXPECT_EQ(report["module_overrides"], 1);
}

// Covers mapping annotations declared by the backend itself, records as request bodies, literal
// error messages and concrete paths that match a template, all in a repository without git.
TEST(MergeStyles, OwnMappingAnnotationsRecordsMessagesAndPathVariables) {
    TempDir dir;
    const fs::path repo = copy_fixture(dir, "jpa_admin");
    const fs::path art = dir.path() / "art";
    files::write_json_file(art / "auth_login.json", recorded_doc("POST", "/auth/login", "auth"));
    files::write_json_file(art / "users_create.json", recorded_doc("POST", "/api/users", "users"));
    files::write_json_file(art / "gen_config.json", recorded_doc("GET", "/api/genConfig/sys_user", "genConfig"));
    files::write_json_file(art / "logs.json", recorded_doc("GET", "/api/logs", "logs"));
    const fs::path git_log = dir.path() / "git.log";
    const auto res = enrich_through_vxl(dir, art, repo, git_log);
    ASSERT_EQ(res.exit_code, 0) << res.err;
    EXPECT_FALSE(fs::exists(git_log));  // no ".git": git is never asked
    const Json report = json_text::loads(res.out);
    EXPECT_EQ(report["backend_commit"], nullptr);
    EXPECT_EQ(report["summary"]["matched"], 4);

    // @AnonymousPostMapping carries @RequestMapping(method = POST); its value aliases the path.
    const Json login = only_api(files::read_json_file(art / "auth_login.enriched.json"));
    EXPECT_EQ(login["controller_method"], "login");
    EXPECT_EQ(login["module"], "security");
    EXPECT_EQ(login["response"]["passthrough_wrapper"], true);
    // A record's components are its fields, with their annotations.
    EXPECT_EQ(login["request_body_type"], "AuthUserDto");
    EXPECT_EQ(json_text::dumps_line(login["body_schema"]),
              R"({"username": {"type": "String", "required": true, "source": "backend", "raw_java_type": "String"}, )"
              R"("password": {"type": "String", "required": true, "source": "backend", "raw_java_type": "String", )"
              R"("max": 64}, "code": {"type": "String", "required": false, "source": "backend", "raw_java_type": "String"}})");
    EXPECT_EQ(login["_enrich"]["warnings"], Json::array());

    const Json create = only_api(files::read_json_file(art / "users_create.enriched.json"));
    EXPECT_EQ(create["module"], "system");
    EXPECT_EQ(json_text::dumps_line(create["possible_error_messages"]),
              R"(["A new user cannot already have an ID", "Invalid id"])");

    const Json gen = only_api(files::read_json_file(art / "gen_config.enriched.json"));
    EXPECT_EQ(gen["controller_method"], "queryGenConfig");
    // The recorded path holds the concrete value `sys_user`, which matches the variable
    // `{tableName}`. The template is added beside the recorded path and does not replace it.
    EXPECT_EQ(gen["backend_path_template"], "/api/genConfig/{tableName}");
    EXPECT_EQ(gen["path"], "/api/genConfig/sys_user");
    EXPECT_EQ(gen["module"], "generator");

    // com.acme.rest: only a layer word after the prefix, the recorded module stays.
    const Json logs = only_api(files::read_json_file(art / "logs.enriched.json"));
    EXPECT_EQ(logs["module"], "logs");
    EXPECT_EQ(logs["response"]["data_type"], "void");
    EXPECT_EQ(logs["_enrich"]["warnings"], Json::array());
    // Three of the four modules change: auth to security, users to system, and genConfig to
    // generator.
    EXPECT_EQ(report["module_overrides"], 3);
}

// The scan and the folds share one source tree that counts its reads, so a fold opening a file
// again would raise the count above the number of files.
TEST(MergeStyles, EachSourceIsReadOncePerRun) {
    TempDir dir;
    const fs::path repo = copy_fixture(dir, "jpa_admin");
    const repo_file::SourceTree sources(repo);
    IndexBundle indexes = _build_or_load_indexes(sources, {}, dir.path() / "idx", false);
    EnrichReport report;
    const std::optional<FilterSet> no_filter;
    // The first two calls share a path and differ in method, so their folds need the same classes.
    const std::vector<std::pair<std::string, std::string>> calls = {
        {"POST", "/api/users"}, {"PUT", "/api/users"}, {"POST", "/auth/login"}};
    for (const auto& [method, path] : calls) {
        EnrichDocArgs args{repo,  &indexes, &indexes.audit_fields, &no_filter, &report, dir.path() / "a.json",
                           dir.path(), false, "2026-01-01T00:00:00", &sources};
        (void)_enrich_doc(recorded_doc(method, path, "m"), args);
    }
    ASSERT_EQ(report.matched().size(), 3u);
    // User.java and BaseEntity.java serve two folds; every file was read by the scan already.
    EXPECT_EQ(sources.reads(), sources.java_files(std::nullopt).size());
    // The fixed number keeps the comparison above from passing when both sides are zero; it has to
    // follow when a Java file is added to or removed from the fixture.
    EXPECT_EQ(sources.reads(), 8u);
}

// Module names are taken from what follows the common prefix of the controller packages. A second
// controller under another top-level package leaves no prefix, so the recorded modules stay and
// the run says why.
TEST(MergeStyles, ControllersSharingNoPrefixKeepTheirModulesWithAWarning) {
    Fixture f;
    f.dir.write("repo/src/main/java/org/other/web/PingController.java",
                "package org.other.web;\n@RestController\npublic class PingController {\n"
                "    @GetMapping(\"/ping\")\n    public String ping() { return \"\"; }\n}\n");
    files::write_json_file(f.art() / "users.json", analysis_doc());
    const EnrichReport report = enrich_directory(f.art(), f.repo());
    EXPECT_EQ(report.warnings,
              std::vector<std::string>{"controller packages share no common prefix (com.shop.system.web, org.other.web): "
                                       "module names kept as recorded"});
    EXPECT_EQ(report.module_overrides, 0);
}

}  // namespace
}  // namespace vexlorin::merge
