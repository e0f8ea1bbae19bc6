/*
 * Checks that a run report whose calls are spooled to a scratch file on disk renders byte for byte
 * like one whose calls stay in memory. The first tests drive CallSpool directly: append stores a
 * piece and notes where it lies in the caller's extent list, and copy reads such a list back
 * through a callback. Later tests fill a recordings database through SpoolFixture, load or
 * generate the report for its session, and compare the spooled page with the in-memory one. Folder
 * listings after success and after failure show that no scratch name stays behind.
 */
#include "api/analyzer/run_report/run_page.hpp"

#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace vexlorin::run_page {
namespace {

using testing::TempDir;

// Joins the pieces that copy hands to the callback and checks on the way that none exceeds 64 KiB.
// The view is appended at once, so nothing here relies on its bytes outliving the callback. The
// counter is added to, not reset, so the caller must start it at zero.
std::string spooled_text(CallSpool& spool, const std::vector<SpoolExtent>& extents, std::size_t* pieces = nullptr) {
    std::string out;
    spool.copy(extents, [&](std::string_view piece) {
        EXPECT_LE(piece.size(), 64u * 1024u);
        out += piece;
        if (pieces != nullptr) ++*pieces;
    });
    return out;
}

// Returns bare names in the order the directory gives them, which is unspecified, so the
// comparisons below expect at most one entry. A missing directory throws, which means an empty
// result also proves that the folder exists.
std::vector<std::filesystem::path> entries_of(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> out;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) out.push_back(entry.path().filename());
    return out;
}

TEST(RunPageSpool, KeepsEachPartWhereItLiesAndLeavesNoName) {
    TempDir dir;
    CallSpool spool(dir.path() / "pages");
    std::vector<SpoolExtent> a;
    std::vector<SpoolExtent> b;
    const std::string big(150 * 1024, 'x');
    spool.append("a1", a);
    spool.append("a2", a);  // follows a1: one run
    spool.append("b1", b);
    spool.append(big, a);
    spool.append("", b);  // nothing to keep
    // A lone 0xff and the first two bytes of a three-byte character must come back unchanged.
    // Since big was written after b1, these bytes start a second extent of b, while the empty
    // append just before added none.
    spool.append(std::string("\xff\xe5\xa4", 3), b);
    EXPECT_EQ(a.size(), 2u);
    EXPECT_EQ(b.size(), 2u);
    std::size_t pieces = 0;
    EXPECT_EQ(spooled_text(spool, a, &pieces), "a1a2" + big);
    // The four bytes of a1a2 make one piece, and 150 KiB at no more than 64 KiB a piece make at
    // least three (64 + 64 + 22).
    EXPECT_GE(pieces, 4u);
    EXPECT_EQ(spooled_text(spool, b), std::string("b1\xff\xe5\xa4", 5));
    // Appending after a copy goes on where it left off.
    spool.append("a3", a);
    EXPECT_EQ(spooled_text(spool, a), "a1a2" + big + "a3");
    EXPECT_EQ(spooled_text(spool, {}), "");
    // The folder is made for it, no name of the spool is ever left in it, and the open file is
    // its owner's alone.
    EXPECT_TRUE(entries_of(dir.path() / "pages").empty());
    int owner_only = 0;
    // A file without a name can still be reached through the process's own descriptor links. The
    // kernel adds a suffix to the target of a removed file, so the target is matched by its start,
    // and stat on the link reaches the open file itself.
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const std::filesystem::path target = std::filesystem::read_symlink(fd.path(), ec);
        if (ec || !target.string().starts_with((dir.path() / "pages").string())) continue;
        struct stat info {};
        ASSERT_EQ(::stat(fd.path().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        ++owner_only;
    }
    // Without this count the loop would also pass when no descriptor matched at all.
    EXPECT_EQ(owner_only, 1);
}

TEST(RunPageSpool, FallsBackToTheTemporaryDirectory) {
    TempDir dir;
    // A regular file stands where a parent folder is needed, so page/sub cannot be created and the
    // spool has to go elsewhere.
    const std::filesystem::path in_the_way = dir.write("page", "a file where the folder would be");
    CallSpool spool(in_the_way / "sub");
    std::vector<SpoolExtent> part;
    spool.append("kept", part);
    EXPECT_EQ(spooled_text(spool, part), "kept");
    EXPECT_EQ(entries_of(dir.path()), std::vector<std::filesystem::path>{"page"});
}

// A recordings database whose run session has several tests, calls of two tests interleaved,
// bodies that are not UTF-8 or are cut inside a character, large bodies, a test without calls,
// calls without a test id and a test known only from its calls.
class SpoolFixture {
public:
    SpoolFixture() {
        db::Connection conn = db::init_db(db_path());
        session_ = db::create_session(conn, "run-spool", "http://api.local");
        // The first character takes three bytes, so four bytes end after the first byte of the
        // second character.
        const std::string cut = std::string("失败").substr(0, 4);
        const struct {
            std::string test_id;
            std::string outcome;
            std::optional<std::string> longrepr;
        } tests[] = {
            {"tests/test_a.py::test_ΣΑΣ", "failed", "AssertionError: " + std::string(30000, '<') + cut},
            {"tests/test_a.py::test_Upper", "passed", std::nullopt},
            {"tests/test_b.py::test_no_calls", "error", std::string("boom \xff")},
            {"tests/test_b.py::test_\xe8", "skipped", std::nullopt},
        };
        // Stores three rows of 3 ms for each test. The listed outcome and failure text go to the
        // call phase, while set-up and teardown are stored as passed.
        for (const auto& t : tests) {
            for (const char* phase : {"setup", "call", "teardown"}) {
                const bool here = std::string_view(phase) == "call";
                db::insert_test_outcome(conn, session_,
                                        {.test_id = t.test_id, .outcome = here ? t.outcome : "passed",
                                         .when_phase = phase, .duration_ms = 3,
                                         .longrepr = here ? t.longrepr : std::nullopt});
            }
        }
        const std::string large(9000, 'y');
        std::int64_t seq = 0;
        const auto call = [&](std::optional<std::string> test_id, std::string method, std::string path,
                              std::int64_t status, std::optional<std::string> body_text, Json body) {
            db::insert_api_call(conn, session_, ++seq,
                                {.method = std::move(method), .host = "api.local", .path = std::move(path),
                                 .status_code = status,
                                 .request_headers = Json{{"Authorization", "Bearer abc"}, {"X-Case", "ΣΑΣ"}},
                                 .response_body = std::move(body), .response_body_text = std::move(body_text),
                                 .content_type = "application/json", .duration_ms = 7,
                                 .test_id = std::move(test_id)});
        };
        for (int i = 0; i < 40; ++i) {
            // test_ΣΑΣ and test_Upper take turns, so neither test's calls lie in one run.
            call("tests/test_a.py::test_ΣΑΣ", "POST", fmt::format("/API/ΣΑΣ/{}", i), i % 7 == 0 ? 500 : 200,
                 std::string("{\"code\": 0, \"note\": \"") + cut + "\"}", nullptr);
            call("tests/test_a.py::test_Upper", "GET", "/api/Items?x=<b>&y=\"q\"", 200, large,
                 Json{{"data", large}});
            // True for i = 0, 10, 20 and 30, which gives four calls without a test id.
            if (i % 10 == 0) call(std::nullopt, "GET", "/orphan", 200, std::nullopt, nullptr);
        }
        call("tests/test_b.py::test_\xe8", "DELETE", std::string("/api/\xff\xfe"), 204, std::string("\xc3"), nullptr);
        // An empty test id counts as no test id, so this is the fifth orphan call.
        call("", "GET", "/empty-test-id", 200, std::nullopt, nullptr);
        call("tests/test_c.py::test_only_calls", "PATCH", "/api/c", 404, std::nullopt, Json{{"code", 1}});
    }

    std::filesystem::path db_path() const { return dir_.path() / "recordings.db"; }
    std::filesystem::path pages() const { return dir_.path() / "pages"; }
    std::int64_t session() const { return session_; }

private:
    TempDir dir_;
    std::int64_t session_ = 0;
};

TEST(RunPageSpool, SpooledPageEqualsThePageOfCallsHeldInMemory) {
    const SpoolFixture fixture;
    RunReportData held;
    RunReportData spooled;
    {
        db::Connection conn = db::get_existing_connection(fixture.db_path());
        held = _load_report_data(conn, fixture.session());
        // The folder argument is what turns spooling on; the load above keeps its calls in the
        // entries.
        spooled = _load_report_data(conn, fixture.session(), fixture.pages());
    }
    ASSERT_EQ(held.tests.size(), spooled.tests.size());
    std::int64_t spooled_calls = 0;
    for (std::size_t i = 0; i < held.tests.size(); ++i) {
        EXPECT_EQ(held.tests[i].test_id, spooled.tests[i].test_id);
        EXPECT_EQ(call_count(held.tests[i]), call_count(spooled.tests[i]));
        // A spooled entry still knows its id and its number of calls, but calls, panels, phases
        // and failure text are no longer held in it.
        EXPECT_TRUE(spooled.tests[i].calls.empty());
        EXPECT_TRUE(spooled.tests[i].call_panels.empty());
        EXPECT_TRUE(spooled.tests[i].phases.empty());
        EXPECT_FALSE(spooled.tests[i].longrepr);
        spooled_calls += spooled.tests[i].spooled_calls;
    }
    // Forty calls for each of the two interleaved tests, one for the test with the broken id and
    // one for the test known from its calls. The five orphans bring these 82 to the total of 87.
    EXPECT_EQ(spooled_calls, 40 + 40 + 1 + 1);
    EXPECT_EQ(spooled.stats.total_calls, 87);
    EXPECT_EQ(spooled.stats.orphan_calls, 5);
    EXPECT_EQ(spooled.stats.tests_with_calls, 4);
    // The two loads may fall in different seconds, which would make the pages differ.
    spooled.generated_at = held.generated_at;
    const std::string page = _render_html(held);
    EXPECT_EQ(_render_html(spooled), page);
    // Lower-casing depends on context: the sigma that ends a word becomes ς, the one that starts
    // it σ. The status is 500 because 0 % 7 is 0.
    EXPECT_NE(page.find("data-search=\"tests/test_a.py::test_σας post /api/σας/0 500"), std::string::npos);
    // Rendered from the spool a second time, the page is the same again.
    EXPECT_EQ(_render_html(spooled), page);
    EXPECT_TRUE(entries_of(fixture.pages()).empty());
}

TEST(RunPageSpool, GeneratedReportEqualsThePageOfCallsHeldInMemory) {
    const SpoolFixture fixture;
    const std::filesystem::path output = fixture.pages() / "page.html";
    ASSERT_EQ(generate_report(fixture.db_path(), fixture.session(), {.output_path = output}), output);
    db::Connection conn = db::get_existing_connection(fixture.db_path());
    RunReportData held = _load_report_data(conn, fixture.session());
    const std::string page = files::read_bytes(output);
    // The generation time is the one thing that differs.
    const std::size_t at = page.find("报告生成于 ");
    ASSERT_NE(at, std::string::npos);
    const std::size_t time = at + std::string_view("报告生成于 ").size();
    // Takes the time out of the written page, up to the space before the zone or the tag that
    // follows, and gives it to the in-memory data so that the rest can be compared in full.
    held.generated_at = page.substr(time, page.find_first_of(" <", time) - time);
    // The written file holds decoded text, while the in-memory page still carries the fixture's
    // broken bytes and has to be decoded first.
    EXPECT_EQ(page, text::decode_lossy(_render_html(held)));
    EXPECT_EQ(entries_of(fixture.pages()), std::vector<std::filesystem::path>{"page.html"});
}

TEST(RunPageSpool, FailedReportLeavesNoScratchFile) {
    const SpoolFixture fixture;
    // A folder where the page would go: the page cannot replace it.
    std::filesystem::create_directories(fixture.pages() / "page.html" / "inside");
    EXPECT_THROW(generate_report(fixture.db_path(), fixture.session(), {.output_path = fixture.pages() / "page.html"}),
                 FileError);
    EXPECT_EQ(entries_of(fixture.pages()), std::vector<std::filesystem::path>{"page.html"});
    // What stood in the way must survive the failed replacement, content included.
    EXPECT_EQ(entries_of(fixture.pages() / "page.html"), std::vector<std::filesystem::path>{"inside"});
}

TEST(RunPageSpool, SpooledTestWithoutItsSpoolIsAnError) {
    const SpoolFixture fixture;
    db::Connection conn = db::get_existing_connection(fixture.db_path());
    RunReportData spooled = _load_report_data(conn, fixture.session(), fixture.pages());
    // These three arguments carry no spool, so the calls of a spooled test cannot be read. An
    // exception is expected instead of a page that silently lacks them.
    EXPECT_THROW(_render_tests(spooled.tests, spooled.stats, spooled.counts), Error);
}

}  // namespace
}  // namespace vexlorin::run_page
