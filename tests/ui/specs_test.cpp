/*
 * Checks the line scan that draws a title, an overview and numbered FR and UC items out of loosely
 * written Markdown, and the rendering of the result under fixed headings. Most inputs are parsed
 * straight from text; the last test goes through files, where the path is recorded and encoding
 * matters.
 */
#include "ui/specs.hpp"

#include "core/errors.hpp"
#include "support/expect_error.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace vexlorin::specs {
namespace {

using testing::TempDir;

// The text packs many near misses into one document. An id needs capitals, at least three digits
// and no letter, digit or underscore touching it, so the line starting with FR-AUTH-08 yields
// nothing.
TEST(ParseFeatureSpec, TitleOverviewAndItems) {
    const FeatureSpec spec = parse_feature_spec_text(R"(Intro before any heading
## 登录功能
# Later heading
- Users sign in
with a password.
# skipped heading
- still overview
mention of FR-AUTH-001 ends it
more text

## Requirements
- FR-AUTH-001: 用户名密码登录
- **FR-AUTH-002**: bold id
* FR-AUTH-003 — keeps its dash
| UC-AUTH-001 | table row |
UC-AUTH-002 then FR-AUTH-004 on one line
- FR-AUTH-005:
  - continued line
  second line

- FR-AUTH-006
## next heading
- FR-AUTH-007：full-width colon
FR-AUTH-08 too short, xFR-AUTH-009 glued, FR-auth-010 lower, FR-AUTH-011x glued, FR-AUTH-012_ underscore, FR-AUTH-013中 cjk
FR-AUTH-0001 four digits
FR-AUTH-001 mentioned again
)");
    EXPECT_EQ(spec.path, std::nullopt);
    EXPECT_EQ(spec.title, "登录功能");
    // The overview gathers text without headings and list dashes, and stops at the first line that
    // contains an id.
    EXPECT_EQ(spec.overview, "Intro before any heading\nUsers sign in\nwith a password.\nstill overview");
    // An item's text is what follows its id, minus an ASCII colon. FR-AUTH-005 has none and takes
    // the lines up to the blank one; FR-AUTH-006 finds only a heading next and repeats its id.
    // Duplicates are kept in order.
    EXPECT_EQ(spec.requirements, (std::vector<SpecItem>{
                                     {"FR-AUTH-001", "ends it"},
                                     {"FR-AUTH-001", "用户名密码登录"},
                                     {"FR-AUTH-002", "**: bold id"},
                                     {"FR-AUTH-003", "— keeps its dash"},
                                     {"FR-AUTH-005", "continued line second line"},
                                     {"FR-AUTH-006", "FR-AUTH-006"},
                                     {"FR-AUTH-007", "：full-width colon"},
                                     {"FR-AUTH-0001", "four digits"},
                                     {"FR-AUTH-001", "mentioned again"},
                                 }));
    // The first id on a line decides the kind, so FR-AUTH-004 is mere text of UC-AUTH-002.
    EXPECT_EQ(spec.acceptance, (std::vector<SpecItem>{{"UC-AUTH-001", "| table row |"},
                                                      {"UC-AUTH-002", "then FR-AUTH-004 on one line"}}));
}

TEST(ParseFeatureSpec, EdgeTitlesAndOverviews) {
    struct Case {
        const char* name;
        std::string text;
        std::string title;
        std::string overview;
    };
    // A missing heading gives the title "feature", but a heading of bare hashes gives an empty
    // one. A byte-order mark is not stripped, so that line is overview text and the next heading
    // becomes the title.
    const Case cases[] = {
        {"no heading", "just text\n", "feature", "just text"},
        {"only hashes", "###\nbody\n", "", "body"},
        {"empty", "", "feature", ""},
        {"overview stops at an id mid-paragraph", "# T\nfirst\nsee UC-X-100 here\n", "T", "first"},
        {"byte-order mark hides the first heading", "\xEF\xBB\xBF# Title\n## Next\n", "Next", "\xEF\xBB\xBF# Title"},
        {"line breaks of every kind", "# T\rone\u2028two\x0bthree\n", "T", "one\ntwo\nthree"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FeatureSpec spec = parse_feature_spec_text(c.text);
        EXPECT_EQ(spec.title, c.title);
        EXPECT_EQ(spec.overview, c.overview);
    }
}

TEST(RenderIntentMarkdown, FixedHeadingsAndOneFinalLineBreak) {
    // Empty item lists keep their headings; only the overview gets a filler text.
    EXPECT_EQ(render_intent_markdown(parse_feature_spec_text("")),
              "# feature\n\n## Overview\n(not provided)\n\n## Functional Requirements\n\n## Acceptance Criteria\n");
    // Markup characters pass through unescaped, and the spaces after "ok" are trimmed.
    const FeatureSpec spec = parse_feature_spec_text("# 登录 <b>\nline one\nline two\n\nFR-A-001: a & b\nUC-A-001: ok  \n");
    EXPECT_EQ(render_intent_markdown(spec),
              "# 登录 <b>\n\n## Overview\nline one\nline two\n\n## Functional Requirements\n- FR-A-001: a & b\n\n"
              "## Acceptance Criteria\n- UC-A-001: ok\n");
}

TEST(ParseFeatureSpec, ReadsFilesStrictly) {
    TempDir dir;
    const auto path = dir.write("spec.md", "\xEF\xBB\xBF# Title\nFR-A-001 x\n");
    const FeatureSpec spec = parse_feature_spec(path);
    EXPECT_EQ(spec.path, path);
    // The mark at the start of the file hides the heading here too.
    EXPECT_EQ(spec.title, "feature");
    EXPECT_EQ(spec.requirements.size(), 1u);
    EXPECT_THROW(parse_feature_spec(dir.path() / "missing.md"), FileError);
    // The file is written when the lambda runs; the expected path is built without it.
    testing::expect_error<InvalidInput>([&] { parse_feature_spec(dir.write("bad.md", "# \xff\n")); }, (dir.path() / "bad.md").string() + ": invalid UTF-8");
}

}  // namespace
}  // namespace vexlorin::specs
