/*
 * Checks how a browser trace archive becomes a TraceData: steps, screenshots, console messages,
 * failed requests and warnings. Two recorded archives show the whole path on real data, while the
 * other tests build small ZIP files from hand-written JSON lines to reach single edge cases. The
 * helpers lines, before, after and frame make the events, and parse_events and parse_members pack
 * and parse them. The wording functions are also called directly. The last tests lower the read
 * caps, then use the default caps against an archive that inflates to over 256 MiB.
 */
#include "report/timeline_reader.hpp"

#include "core/json_text.hpp"
#include "support/temp_dir.hpp"
#include "support/trace_archives.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace vexlorin::timeline_reader {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;
using Members = std::vector<std::pair<std::string, std::string>>;

// Joins events in the form trace members use: one JSON value per line, each ended by a newline.
// Tests add up the sizes of such strings to place a byte cap at an exact spot.
std::string lines(const std::vector<Json>& events) {
    std::string text;
    for (const Json& event : events) text += json_text::dumps_line(event) + "\n";
    return text;
}

// Takes the members raw, for cases where the text is deliberately broken. The archive has the same
// path on each call, so a table of cases can share one TempDir.
TraceData parse_members(const TempDir& dir, const Members& members, int max_frames = DEFAULT_MAX_FRAMES) {
    const auto path = dir.path() / "trace.zip";
    testing::write_zip(path, members);
    return parse_trace_zip(path, max_frames);
}

// Puts the events into trace.trace; extra members, such as images, follow. There is no
// trace.network unless the caller adds one.
TraceData parse_events(const TempDir& dir, const std::vector<Json>& events, const Members& extra = {},
                       int max_frames = DEFAULT_MAX_FRAMES) {
    Members members = {{"trace.trace", lines(events)}};
    members.insert(members.end(), extra.begin(), extra.end());
    return parse_members(dir, members, max_frames);
}

// Start of a call. The class is fixed to "Frame", so method "click" should read as Frame.click in
// the step. The start time is a Json, not a double, so that tests can pass text or null.
Json before(std::string id, std::string method, Json params = Json::object(), Json start = 100.0) {
    return Json{{"type", "before"}, {"callId", id}, {"class", "Frame"}, {"method", method},
                {"params", params}, {"startTime", start}};
}

// End of the call with the same id. The end is a Json for the same reason as the start; tests that
// need an error field write the event out by hand.
Json after(std::string id, Json end) { return Json{{"type", "after"}, {"callId", id}, {"endTime", end}}; }

// A screenshot event of the kind that names its image by hash: the image is then looked up as the
// member resources/<sha1>.
Json frame(std::string sha1, Json timestamp) {
    return Json{{"type", "screencast-frame"}, {"sha1", sha1}, {"timestamp", timestamp}};
}

// ---- archives recorded by a real browser ---------------------------------------------------

struct RecordedCase {
    // Becomes the suffix of the test's name, so gtest requires it to be made of letters, digits or
    // underscores.
    const char* name;
    testing::TraceDriver driver;
};

class RecordedTrace : public ::testing::TestWithParam<RecordedCase> {};

// Both recordings must give the same six steps, so one table of expectations serves both drivers
// and a difference between their trace formats may not show in the result.
TEST_P(RecordedTrace, StepsWordingConsoleNetworkAndFrames) {
    const TraceData data = parse_trace_zip(testing::recorded_fixture_trace(GetParam().driver));
    ASSERT_TRUE(data.ok) << data.error;

    struct Expected {
        const char* api_name;
        const char* label;
        const char* target;
        const char* value;
        const char* error;
    };
    // The last row is a failed assertion: its error must appear and make the step not ok, while
    // the five before it stay without error.
    const Expected expected[] = {
        {"Frame.goto", "打开", "", "", ""},
        {"Frame.fill", "填写", "placeholder=\"Email\"", "buyer@example.com", ""},
        {"Frame.selectOption", "选择", "#color", "['blue']", ""},
        {"Frame.click", "点击", "role=button \"保存\"", "", ""},
        {"Frame.expect", "断言 to.have.text", "#net", "settled", ""},
        {"Frame.expect", "断言 to.have.text", "#status", "已完成", "Expect failed"},
    };
    // Must be an ASSERT: the loop indexes expected by step number and would read past its end if
    // there were more steps.
    ASSERT_EQ(data.steps.size(), std::size(expected));
    for (std::size_t i = 0; i < data.steps.size(); ++i) {
        const TraceStep& step = data.steps[i];
        SCOPED_TRACE(step.api_name);
        EXPECT_EQ(step.index, static_cast<int>(i));
        EXPECT_EQ(step.api_name, expected[i].api_name);
        EXPECT_EQ(step.label, expected[i].label);
        // The first step opens a local server whose port differs between recordings, so only the
        // start of its address is compared.
        if (i == 0) {
            EXPECT_TRUE(step.target.rfind("http://127.0.0.1:", 0) == 0) << step.target;
        } else {
            EXPECT_EQ(step.target, expected[i].target);
        }
        EXPECT_EQ(step.value, expected[i].value);
        EXPECT_EQ(step.error, expected[i].error);
        // ok and error have to agree: a step is ok exactly when its error text is empty.
        EXPECT_EQ(step.ok, step.error.empty());
        EXPECT_GT(step.duration_ms, 0);
        EXPECT_FALSE(step.log_lines.empty());
        // Every step has a screenshot, a JPEG embedded once and shared by index.
        ASSERT_GE(step.screenshot_idx, 0);
        ASSERT_LT(static_cast<std::size_t>(step.screenshot_idx), data.frames_b64.size());
        // The step's own text and the shared list must hold the same image, so a reader may use
        // either.
        EXPECT_EQ(step.screenshot_b64, data.frames_b64[static_cast<std::size_t>(step.screenshot_idx)]);
        // Base64 of the bytes FF D8 FF, with which a JPEG starts, is "/9j/".
        EXPECT_EQ(step.screenshot_b64.rfind("/9j/", 0), 0u);
    }
    EXPECT_EQ(data.steps[1].log_lines.front(), "waiting for getByPlaceholder('Email')");
    // Steps later in time never show an earlier screenshot.
    for (std::size_t i = 1; i < data.steps.size(); ++i) {
        EXPECT_GE(data.steps[i].screenshot_idx, data.steps[i - 1].screenshot_idx);
    }
    // The check above would also pass if all steps shared one image; this one requires the picture
    // to change between opening the page and the click.
    EXPECT_GT(data.steps[3].screenshot_idx, data.steps[0].screenshot_idx);

    std::vector<std::string> errors;
    for (const ConsoleMessage& message : data.console_errors()) errors.push_back(message.text);
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.front(), "下单页 加载告警 color:red");
    // Just the first message has a fixed position; the others are searched for anywhere in the
    // list.
    const auto has = [&](const std::string& needle) {
        return std::any_of(errors.begin(), errors.end(),
                           [&](const std::string& text) { return text.find(needle) != std::string::npos; });
    };
    EXPECT_TRUE(has("status of 404"));
    EXPECT_TRUE(has("net::ERR_EMPTY_RESPONSE"));

    // The address of the first step already ends in a slash and carries the recording's port, so
    // the expected request lines are built from it.
    const std::string base = data.steps[0].target;
    // Sorted copy, so the order in which the two failing requests were logged does not matter. The
    // third request succeeded and shows up in the total alone.
    std::vector<std::string> failed = data.network.failed;
    std::sort(failed.begin(), failed.end());
    EXPECT_EQ(data.network.total, 3);
    EXPECT_EQ(failed, (std::vector<std::string>{"GET " + base + "api/dropped -> no response",
                                                "GET " + base + "api/missing -> 404"}));

    // With room for two images, the last step must go without one instead of showing an older,
    // misleading picture.
    const TraceData capped = parse_trace_zip(testing::recorded_fixture_trace(GetParam().driver), 2);
    EXPECT_EQ(capped.frames_b64.size(), 2u);
    EXPECT_EQ(capped.steps.back().screenshot_idx, -1);
}

INSTANTIATE_TEST_SUITE_P(Drivers, RecordedTrace,
                         ::testing::Values(RecordedCase{"pinned", testing::TraceDriver::pinned},
                                           RecordedCase{"current", testing::TraceDriver::current}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// ---- unusable archives ---------------------------------------------------------------------

TEST(TraceArchive, UnusableArchivesGiveNoStepsAndAReason) {
    TempDir dir;
    // Reads the archive in binary, so that half of it can be written back as a damaged file.
    const std::string recorded = [] {
        std::ifstream in(testing::recorded_fixture_trace(testing::TraceDriver::pinned), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    struct Case {
        const char* name;
        std::optional<std::string> bytes;  // nullopt: no file at all
        const char* error;                 // "" when any non-empty text will do
    };
    // Cutting an archive in half loses its end, where a ZIP keeps the directory of its members, so
    // this row differs from a file that was no archive to begin with.
    const Case cases[] = {
        {"missing file", std::nullopt, ""},
        {"empty file", std::string(), ""},
        {"not a zip", std::string("plain text, not an archive"), ""},
        {"truncated archive", recorded.substr(0, recorded.size() / 2), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own file name; the missing-file case would otherwise find the file of
        // another row.
        const auto path = dir.path() / (std::string(c.name) + ".zip");
        if (c.bytes) dir.write(path.filename().string(), *c.bytes);
        // A bad archive must be reported through ok and error, not by an exception, and must leave
        // no partial content behind.
        const TraceData data = parse_trace_zip(path);
        EXPECT_FALSE(data.ok);
        EXPECT_FALSE(data.error.empty());
        EXPECT_TRUE(data.steps.empty());
        EXPECT_TRUE(data.console.empty());
        EXPECT_TRUE(data.frames_b64.empty());
    }
    // A path that exists but is a directory is treated as an unusable archive too.
    const TraceData directory = parse_trace_zip(dir.path());
    EXPECT_FALSE(directory.ok);
    EXPECT_FALSE(directory.error.empty());
}

TEST(TraceArchive, MembersAndLines) {
    TempDir dir;
    // One valid call, ended by a newline. Rows that contain it expect exactly one step, which
    // shows that the damage around it was skipped.
    const std::string click = json_text::dumps_line(before("c1", "click", {{"selector", "#go"}})) + "\n";
    struct Case {
        const char* name;
        Members members;
        bool ok;
        const char* error;
        std::size_t steps;
    };
    // An unreadable line or a value that is not an object is skipped, but if nothing is left the
    // trace counts as empty. Lines also end at 0x1C and at U+2028, as in Python's splitlines; were
    // they not split there, the click would be part of one invalid line and give no step. A wrong
    // type inside a valid object fails the whole parse, with Python's wording of the error.
    const Case cases[] = {
        {"empty trace.trace", {{"trace.trace", ""}}, false, "trace.trace empty or missing", 0},
        {"only blanks", {{"trace.trace", "\n   \r\n\t\n"}}, false, "trace.trace empty or missing", 0},
        {"only values that are not objects", {{"trace.trace", "1\n[1, 2]\n\"x\"\nnull\n"}}, false,
         "trace.trace empty or missing", 0},
        {"no trace.trace", {{"trace.network", "{}\n"}}, false, "trace.trace empty or missing", 0},
        {"bad lines are skipped", {{"trace.trace", "{not json\n" + click + "{\"type\": \"before\"\n"}}, true, "", 1},
        {"every line boundary splits", {{"trace.trace", "{}\x1c" + click.substr(0, click.size() - 1) + "\xe2\x80\xa8{}"}},
         true, "", 1},
        {"invalid UTF-8 is replaced, the line still read",
         {{"trace.trace", "{\"type\": \"before\", \"callId\": \"c\", \"method\": \"fill\", \"params\": "
                          "{\"selector\": \"#a\", \"value\": \"x\xff\"}}\n"}},
         true, "", 1},
        {"no trace.network", {{"trace.trace", click}}, true, "", 1},
        {"snapshot that is not a mapping",
         {{"trace.trace", click}, {"trace.network", "{\"type\": \"resource-snapshot\", \"snapshot\": [1]}\n"}}, false,
         "'list' object has no attribute 'get'", 0},
        {"call id that is a list", {{"trace.trace", "{\"type\": \"before\", \"callId\": [1], \"method\": \"click\"}\n"}},
         false, "unhashable type: 'list'", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TraceData data = parse_members(dir, c.members);
        EXPECT_EQ(data.ok, c.ok);
        EXPECT_EQ(data.error, c.error);
        EXPECT_EQ(data.steps.size(), c.steps);
        // None of the accepted rows contains a network snapshot, so the total must be zero; for
        // rejected rows the field is not checked.
        if (c.ok) {
            EXPECT_EQ(data.network.total, 0);
        }
    }
    // Index 6 is the row with the invalid byte. A row inserted before it shifts the number.
    const TraceData replaced = parse_members(dir, cases[6].members);
    ASSERT_EQ(replaced.steps.size(), 1u);
    // The byte FF became U+FFFD, written here as its three UTF-8 bytes, and the x before it
    // survived.
    EXPECT_EQ(replaced.steps[0].value, "x\xef\xbf\xbd");
}

// ---- steps ---------------------------------------------------------------------------------

TEST(TraceSteps, DurationsSkippedCallsAndGrouping) {
    TempDir dir;
    // Durations are rounded with halves going to the even number: 102.5 - 100 is 2.5 and gives 2,
    // while 3.5 gives 4. Numeric text is read as a number, so " 1e2 " to "112.4" is 12.4 and gives
    // 12. A missing, unreadable or earlier end gives 0. The two fills share the id k, so they test
    // what happens when a call id is repeated.
    const std::vector<Json> events = {
        before("a", "click", Json::object(), 100.0), after("a", 102.5),         // 2.5 -> 2
        before("b", "click", Json::object(), 100.0), after("b", 103.5),         // 3.5 -> 4
        before("c", "click", Json::object(), 100.0), after("c", 90.0),          // negative -> 0
        before("d", "click", Json::object(), 100.0), after("d", nullptr),       // null end -> 0
        before("e", "click", Json::object(), 100.0),                            // no after -> 0
        before("f", "click", Json::object(), " 1e2 "), after("f", "112.4"),     // numeric texts
        before("g", "click", Json::object(), "soon"), after("g", 110.0),        // unreadable start
        before("h", "newPage"), after("h", 120.0),                              // skipped
        before("i", "close"),                                                   // skipped
        Json{{"type", "before"}, {"callId", "j"}, {"method", "hover"}, {"startTime", 1.0}},  // no class
        before("k", "fill", {{"selector", "#one"}}), before("k", "fill", {{"selector", "#two"}}),
        Json{{"type", "log"}, {"callId", "k"}, {"message", "  waiting  "}},
        Json{{"type", "log"}, {"callId", "k"}, {"message", "   "}},
        Json{{"type", "log"}, {"callId", "nobody"}, {"message", "lost"}},
        Json{{"type", "before"}, {"callId", ""}, {"method", "click"}},          // no call id
    };
    const TraceData data = parse_events(dir, events);
    ASSERT_TRUE(data.ok) << data.error;
    struct Expected {
        const char* api_name;
        const char* target;
        std::int64_t duration_ms;
    };
    // Ten steps remain: newPage, close and the call without an id give none. Without a class the
    // name is just "hover". Both fills show #two, since the later event with the same id replaces
    // the parameters of the first.
    const Expected expected[] = {
        {"Frame.click", "", 2}, {"Frame.click", "", 4}, {"Frame.click", "", 0}, {"Frame.click", "", 0},
        {"Frame.click", "", 0}, {"Frame.click", "", 12}, {"Frame.click", "", 0}, {"hover", "", 0},
        {"Frame.fill", "#two", 0}, {"Frame.fill", "#two", 0},
    };
    // Guards the loop, which uses the step number as an index into expected.
    ASSERT_EQ(data.steps.size(), std::size(expected));
    for (std::size_t i = 0; i < data.steps.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(data.steps[i].index, static_cast<int>(i));
        EXPECT_EQ(data.steps[i].api_name, expected[i].api_name);
        EXPECT_EQ(data.steps[i].target, expected[i].target);
        EXPECT_EQ(data.steps[i].duration_ms, expected[i].duration_ms);
        EXPECT_TRUE(data.steps[i].ok);
    }
    // Step 8 is the first fill. Its log text is trimmed, the blank message is dropped, and the
    // message for the unknown id "nobody" goes nowhere.
    EXPECT_EQ(data.steps[8].log_lines, std::vector<std::string>{"waiting"});
    EXPECT_TRUE(data.steps[0].log_lines.empty());
}

TEST(TraceSteps, ErrorsOfCalls) {
    TempDir dir;
    // Call a nests its error one level deeper and has an empty message, so the name must stand in
    // for it. Call d has neither message nor name and falls back to the whole value in Python
    // notation. The empty object of call f counts as no error.
    const std::vector<Json> events = {
        before("a", "click"), Json{{"type", "after"}, {"callId", "a"}, {"error", {{"error", {{"message", ""}, {"name", "TimeoutError"}}}}}},
        before("b", "click"), Json{{"type", "after"}, {"callId", "b"}, {"error", "plain text"}},
        before("c", "click"), Json{{"type", "after"}, {"callId", "c"}, {"error", 5}},
        before("d", "click"), Json{{"type", "after"}, {"callId", "d"}, {"error", {{"stack", "x"}}}},
        before("e", "click"), Json{{"type", "after"}, {"callId", "e"}, {"error", {{"name", "Expect"}, {"message", "Expect failed"}}}},
        before("f", "click"), Json{{"type", "after"}, {"callId", "f"}, {"error", Json::object()}},
    };
    const TraceData data = parse_events(dir, events);
    ASSERT_EQ(data.steps.size(), 6u);
    const char* expected[] = {"TimeoutError", "plain text", "5", "{'stack': 'x'}", "Expect failed", ""};
    for (std::size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(data.steps[i].error, expected[i]);
        // A step with no error text must be ok, which here holds for the last call alone.
        EXPECT_EQ(data.steps[i].ok, std::string(expected[i]).empty());
    }
}

TEST(TraceSteps, ScreenshotsPickedByTimeAndCapped) {
    TempDir dir;
    // The contents are plain words so that the expected base64 can be checked by hand: image-a
    // becomes aW1hZ2UtYQ==.
    const Members images = {{"resources/A", "image-a"}, {"resources/B", "image-b"}, {"screencast/C.jpeg", "image-c"}};
    // The frames are out of time order, B at 200 before A at 100, so the reader has to sort them.
    // The entries with an empty hash, a null time or an unreadable time must be ignored. The last
    // one names its member directly instead of by hash.
    const std::vector<Json> timeline = {
        frame("B", 200.0), frame("A", 100.0), frame("", 150.0), frame("X", nullptr), frame("Y", "later"),
        Json{{"type", "screencast-frame"}, {"file", "screencast/C.jpeg"}, {"timestamp", 300.0}},
    };
    // Appends one click per anchor to the timeline. All start at 50, before the earliest frame, so
    // the end time decides which picture a step gets.
    const auto steps_at = [&](const std::vector<Json>& anchors) {
        std::vector<Json> events = timeline;
        int n = 0;
        for (const Json& end : anchors) {
            // Ids must differ, or the calls would be merged under one id and share their end.
            const std::string id = "s" + std::to_string(n++);
            events.push_back(before(id, "click", Json::object(), 50.0));
            events.push_back(after(id, end));
        }
        return events;
    };
    struct Case {
        const char* name;
        std::vector<Json> anchors;
        int max_frames;
        // Expected position in frames for each step, with -1 for none.
        std::vector<int> indexes;
        std::vector<std::string> frames;
    };
    // A step gets the latest frame at or before its anchor: 100 and 199.9 give A, 200 gives B,
    // hence 0, 0, 1. Images are numbered by first use and not by time, so C is number 0 when it is
    // the first one needed. With a cap of 2 the third step gets -1 even though its image A is
    // already embedded. A null end falls back to the start at 50, and as no frame is that early,
    // the earliest one is used.
    const Case cases[] = {
        {"frame at the anchor time counts", {100.0, 199.9, 200.0}, 40, {0, 0, 1}, {"aW1hZ2UtYQ==", "aW1hZ2UtYg=="}},
        {"all frames later: the earliest", {10.0}, 40, {0}, {"aW1hZ2UtYQ=="}},
        {"newer archives name the member", {1000.0}, 40, {0}, {"aW1hZ2UtYw=="}},
        {"no frames embedded with max 0", {100.0, 200.0}, 0, {-1, -1}, {}},
        {"cap tested before the embedded ones", {100.0, 200.0, 100.0}, 2, {0, 1, -1}, {"aW1hZ2UtYQ==", "aW1hZ2UtYg=="}},
        {"null end anchors at the start", {nullptr}, 40, {0}, {"aW1hZ2UtYQ=="}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TraceData data = parse_events(dir, steps_at(c.anchors), images, c.max_frames);
        // The indexes are compared step by step below, so a wrong count has to stop the case here.
        ASSERT_EQ(data.steps.size(), c.indexes.size());
        for (std::size_t i = 0; i < c.indexes.size(); ++i) {
            EXPECT_EQ(data.steps[i].screenshot_idx, c.indexes[i]);
            // Index -1 must not reach the vector; a step without a picture has an empty text
            // instead.
            EXPECT_EQ(data.steps[i].screenshot_b64, c.indexes[i] < 0 ? "" : c.frames[static_cast<std::size_t>(c.indexes[i])]);
        }
        // Comparing the whole list also shows that an image used by two steps is embedded once.
        EXPECT_EQ(data.frames_b64, c.frames);
    }
    // A frame whose image member is missing gives no screenshot.
    const TraceData missing = parse_events(dir, steps_at({200.0}), {{"resources/A", "image-a"}});
    EXPECT_EQ(missing.steps[0].screenshot_idx, -1);
    EXPECT_TRUE(missing.frames_b64.empty());
}

// ---- console and network -------------------------------------------------------------------

TEST(TraceLogs, ConsoleMessages) {
    TempDir dir;
    // Longer than the 500 characters kept of a console message.
    const std::string long_text(600, 'x');
    const std::vector<Json> events = {
        Json{{"type", "console"}, {"messageType", "error"}, {"text", "%cHello %cworld  "}},
        Json{{"type", "console"}, {"text", "plain"}},
        Json{{"type", "console"}, {"messageType", "warning"}, {"text", "careful"}},
        Json{{"type", "console"}, {"messageType", "error"}, {"text", long_text}},
        Json{{"type", "console"}, {"messageType", "error"}, {"text", std::string(600, 'y') + "中"}},
    };
    const TraceData data = parse_events(dir, events);
    ASSERT_EQ(data.console.size(), 5u);
    // The %c style markers are removed and the blanks at the end trimmed.
    EXPECT_EQ(data.console[0].text, "Hello world");
    // A message without a type counts as "log".
    EXPECT_EQ(data.console[1].type, "log");
    EXPECT_EQ(data.console[3].text, std::string(500, 'x') + "…");
    const std::vector<ConsoleMessage> errors = data.console_errors();
    // Five messages but three errors: the plain one and the warning stay in console and are left
    // out here.
    ASSERT_EQ(errors.size(), 3u);
    // The second error is the fourth message, so the filter keeps the order and returns the text
    // already shortened.
    EXPECT_EQ(errors[1].text, std::string(500, 'x') + "…");
}

TEST(TraceLogs, NetworkFailures) {
    TempDir dir;
    // A null argument leaves the key out altogether, which is how the rows express a request that
    // got no response.
    const auto snapshot = [](Json request, Json response) {
        Json snap = Json::object();
        if (!request.is_null()) snap["request"] = request;
        if (!response.is_null()) snap["response"] = response;
        return Json{{"type", "resource-snapshot"}, {"snapshot", snap}};
    };
    const Json get = {{"method", "GET"}, {"url", "http://h/x"}};
    struct Case {
        const char* name;
        Json event;
        // nullopt means the request is not listed as failed; it may still count in the total.
        std::optional<std::string> failure;
    };
    // Integer statuses from 400 up are failures, with 399 as the near miss. A float, a text or a
    // boolean is no status and gives no failure, whereas a missing response or -1 reads as "no
    // response". The largest unsigned 64-bit value must be printed as it is and not wrap round to
    // -1. With neither request nor response, method and address are empty, which leaves two blanks
    // before the arrow.
    const Case cases[] = {
        {"404", snapshot(get, {{"status", 404}}), "GET http://h/x -> 404"},
        {"399", snapshot(get, {{"status", 399}}), std::nullopt},
        {"no response", snapshot(get, nullptr), "GET http://h/x -> no response"},
        {"no answer (-1)", snapshot(get, {{"status", -1}}), "GET http://h/x -> no response"},
        {"500.0 is not an integer", snapshot(get, {{"status", 500.0}}), std::nullopt},
        {"\"500\" is text", snapshot(get, {{"status", "500"}}), std::nullopt},
        {"true is no status", snapshot(get, {{"status", true}}), std::nullopt},
        {"unsigned 18446744073709551615", snapshot(get, {{"status", 18446744073709551615ull}}),
         "GET http://h/x -> 18446744073709551615"},
        {"neither request nor response", snapshot(nullptr, nullptr), "  -> no response"},
        {"other types are not counted", Json{{"type", "resource"}}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // trace.trace needs at least one object, or the parse would stop with "empty or missing"
        // before the network log mattered.
        const TraceData data = parse_members(dir, {{"trace.trace", "{\"type\": \"x\"}\n"},
                                                   {"trace.network", lines({c.event})}});
        ASSERT_TRUE(data.ok) << data.error;
        // The row that is no snapshot is picked out by its name, so renaming it means changing
        // this line as well.
        EXPECT_EQ(data.network.total, std::string(c.name) == "other types are not counted" ? 0 : 1);
        EXPECT_EQ(data.network.failed, c.failure ? std::vector<std::string>{*c.failure} : std::vector<std::string>{});
    }
}

// ---- wording -------------------------------------------------------------------------------

TEST(TraceWording, Selectors) {
    // A selector is cut at ">>", each part is worded by itself, and the parts are joined by one
    // blank: the role with its name, then nth=0 as #0. The i or s after a quoted text is dropped.
    // A part of unknown form stays as written. The cut takes no notice of quotes, so the text "a
    // >> b" is split too, and its halves match no known form and come out joined by a blank.
    const std::pair<const char*, const char*> cases[] = {
        {R"(internal:role=button[name="保存"i] >> nth=0)", R"(role=button "保存" #0)"},
        {"internal:role=link", "role=link"},
        {R"(internal:role=link[name=""i])", "role=link"},
        {R"(internal:role=button[name="保存"i][pressed])", R"(role=button "保存")"},
        {R"(internal:has-text="登录"i)", R"(text="登录")"},
        {R"(internal:text="登录"s)", R"(text="登录")"},
        {R"(internal:testid=[data-testid="login"s])", R"(testid="login")"},
        {R"(internal:attr=[placeholder="Email"i])", R"(placeholder="Email")"},
        {R"(internal:attr=[aria-label="x"i])", R"(internal:attr=[aria-label="x"i])"},
        {"  #username  ", "#username"},
        {"//div[@id='a']", "//div[@id='a']"},
        {R"(internal:label="Email"i)", R"(internal:label="Email"i)"},
        {"nth=2x", "nth=2x"},
        {R"(internal:text="a >> b"i)", R"(internal:text="a b"i)"},
        {">>", ""},
        {"   ", ""},
        {"", ""},
    };
    for (const auto& [selector, expected] : cases) {
        SCOPED_TRACE(selector);
        // Calls the wording function directly, without an archive, so a failure here points at the
        // wording and not at the reading.
        EXPECT_EQ(_humanize_selector(selector), expected);
    }
}

TEST(TraceWording, LabelsTargetsAndValues) {
    struct Case {
        const char* method;
        Json params;
        // Label, target and value in that order; all three are compared.
        StepWording expected;
    };
    // A url wins over a selector. A null value prints as None, while an absent one stays empty. A
    // filled password is replaced by ***, whatever its length, and the api_token value keeps its
    // first four characters; "#keyword" must not be taken for a secret, and an empty value stays
    // empty so that it is not shown as hidden. An empty values list gives way to value. Parameters
    // that are not an object still give a label.
    const Case cases[] = {
        {"click", {{"selector", R"(internal:role=button[name="保存"i] >> nth=0)"}}, {"点击", R"(role=button "保存" #0)", ""}},
        {"goto", {{"url", "http://x/a"}, {"selector", "#s"}}, {"打开", "http://x/a", ""}},
        {"fill", {{"selector", "#a"}, {"value", nullptr}}, {"填写", "#a", "None"}},
        {"fill", {{"selector", "#a"}}, {"填写", "#a", ""}},
        {"fill", {{"selector", "#password"}, {"value", "admin123"}}, {"填写", "#password", "***"}},
        {"fill", {{"selector", R"(internal:label="Password"i)"}, {"value", "a-long-password-123"}},
         {"填写", R"(internal:label="Password"i)", "***"}},
        {"fill", {{"selector", R"(internal:label="密码"i)"}, {"value", "admin123"}}, {"填写", R"(internal:label="密码"i)", "***"}},
        {"fill", {{"selector", R"(input[name="api_token"])"}, {"value", "abcdefghijklmnopqrst"}},
         {"填写", R"(input[name="api_token"])", "abcd***"}},
        {"fill", {{"selector", "#keyword"}, {"value", "admin123"}}, {"填写", "#keyword", "admin123"}},
        {"fill", {{"selector", "#password"}, {"value", ""}}, {"填写", "#password", ""}},
        {"press", {{"selector", "#a"}, {"key", "Enter"}}, {"按键", "#a", "Enter"}},
        {"selectOption", {{"values", {"blue", "red"}}}, {"选择", "", "['blue', 'red']"}},
        {"selectOption", {{"values", Json::array()}, {"value", "x"}}, {"选择", "", "x"}},
        {"selectOption", {{"options", {{{"valueOrLabel", "blue"}}, {{"index", 2}}}}}, {"选择", "", "['blue', 2]"}},
        {"expect",
         {{"expression", "to.have.text"}, {"isNot", true}, {"expectedText", {{{"string", "a"}}, {{"string", "b"}}}}},
         {"断言 not to.have.text", "", "a, b"}},
        {"expect", {{"expression", "to.have.count"}, {"expectedNumber", 3}}, {"断言 to.have.count", "", "3"}},
        {"expect", Json::object(), {"断言", "", ""}},
        {"expect", {{"expectedText", "abc"}}, {"断言", "", ""}},
        {"expect", {{"expectedValue", {{"a", 1.0}}}}, {"断言", "", "{'a': 1.0}"}},
        {"waitForSelector", {{"selector", "#x"}}, {"等待元素", "#x", ""}},
        {"mouseMove", {{"x", 1}}, {"mouseMove", "", ""}},
        {"", Json::object(), {"", "", ""}},
        {"click", Json::array({1}), {"点击", "", ""}},
    };
    for (const Case& c : cases) {
        // The method alone would not identify a row, as many of them are fills, so the parameters
        // are added.
        SCOPED_TRACE(std::string(c.method) + " " + json_text::dumps_line(c.params));
        const StepWording got = _humanize(c.method, c.params);
        EXPECT_EQ(got.label, c.expected.label);
        EXPECT_EQ(got.target, c.expected.target);
        EXPECT_EQ(got.value, c.expected.value);
    }
}

TEST(TraceWording, DisplayText) {
    // Values print as Python's repr would show them: None, True, 2.0 with its fraction, and
    // exponents such as 1e+16. A text containing an apostrophe is put in double quotes. The
    // expected newline is in a raw string, so it stands for a backslash followed by n, not for a
    // line break.
    const std::pair<Json, const char*> cases[] = {
        {nullptr, "None"}, {true, "True"}, {2.0, "2.0"}, {1e16, "1e+16"}, {1e-05, "1e-05"}, {-3, "-3"},
        {Json::array({"it's", "a\"b"}), R"(["it's", 'a"b'])"}, {Json{{"k", "中\n"}}, R"({'k': '中\n'})"},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(expected);
        EXPECT_EQ(display_text(value), expected);
    }
}

// ---- read caps -----------------------------------------------------------------------------

TEST(TraceCaps, WhatLiesPastACapIsLeftOutWithAWarningNamingIt) {
    TempDir dir;
    // Each step is two lines, a start and an end. Keeping them as strings lets the cases below
    // compute a cap from their sizes.
    const std::string step1 = lines({before("1", "click", Json{{"selector", "#a"}}, 100.0), after("1", 110.0)});
    const std::string step2 = lines({before("2", "click", Json{{"selector", "#b"}}, 200.0), after("2", 210.0)});
    const std::string step3 = lines({before("3", "click", Json{{"selector", "#c"}}, 300.0), after("3", 310.0)});
    // About 3000 bytes, over the 2048-byte line cap of the case that uses it.
    const std::string long_line = lines({before("9", "fill", Json{{"selector", "#x"}, {"value", std::string(3000, 'v')}})});
    // One frame at the start time of each step, so without caps step 1 shows A, step 2 shows B and
    // step 3 shows C.
    const std::string frames = lines({frame("A", 100.0), frame("B", 200.0), frame("C", 300.0)});
    // B is the one image above the 2048-byte frame cap used below.
    const Members images = {{"resources/A", "jpeg-a"}, {"resources/B", std::string(3000, 'b')}, {"resources/C", "jpeg-c"}};
    const std::string network = lines({Json{{"type", "resource-snapshot"},
                                            {"snapshot", {{"request", {{"method", "GET"}, {"url", "/x"}}},
                                                          {"response", {{"status", 500}}}}}}});
    // Each row sets one cap low and leaves the others at their defaults. A total cap ten bytes
    // into step 3, or five into the second network line, ends inside a line, and that partial line
    // must not be read. When B is too large, step 2 gets -1 and step 3 takes index 1, since a
    // skipped image uses no number. Where failed requests are capped, the total still counts both.
    const struct {
        const char* name;
        Members members;
        ReadCaps caps;
        // Passed separately from ReadCaps; 40 is far above the three frames in use.
        int max_frames;
        std::vector<std::string> steps;  // the targets of the steps read
        std::vector<int> shots;          // screenshot index of each step
        std::int64_t network_total;
        std::vector<std::string> warnings;
    } cases[] = {
        {"within every cap", {{"trace.trace", step1 + step2 + frames}, {"trace.network", network}}, {}, 40,
         {"#a", "#b"}, {0, 1}, 1, {}},
        {"a line past the line cap is skipped, the next one read",
         {{"trace.trace", step1 + long_line + step2}}, {.max_line_bytes = 2048}, 40, {"#a", "#b"}, {-1, -1}, 0,
         {"1 行超过单行上限 2 KiB，已跳过"}},
        {"the total cap stops the trace",
         {{"trace.trace", step1 + step2 + step3}}, {.max_trace_bytes = step1.size() + step2.size() + 10}, 40,
         {"#a", "#b"}, {-1, -1}, 0,
         {fmt::format("trace 读取上限 {} 字节（trace.trace 与 trace.network 解压后合计）已达到，其后内容未读取",
                      step1.size() + step2.size() + 10)}},
        {"the total cap counts the network log too",
         {{"trace.trace", step1}, {"trace.network", network + network}},
         {.max_trace_bytes = step1.size() + network.size() + 5}, 40, {"#a"}, {-1}, 1,
         {fmt::format("trace 读取上限 {} 字节（trace.trace 与 trace.network 解压后合计）已达到，其后内容未读取",
                      step1.size() + network.size() + 5)}},
        {"a frame past the frame cap is not embedded",
         {{"trace.trace", step1 + step2 + step3 + frames}}, {.max_frame_bytes = 2048}, 40, {"#a", "#b", "#c"},
         {0, -1, 1}, 0, {"1 张截图超过单张上限 2 KiB，未嵌入"}},
        {"the step cap keeps the first steps", {{"trace.trace", step1 + step2 + step3}}, {.max_steps = 2}, 40,
         {"#a", "#b"}, {-1, -1}, 0, {"步骤数上限 2 个已达到，其后 1 个步骤未列出"}},
        {"the entry cap keeps the first failed requests", {{"trace.trace", step1}, {"trace.network", network + network}},
         {.max_entries = 1}, 40, {"#a"}, {-1}, 2, {"失败请求上限 1 条已达到，其后 1 条未列出"}},
        {"the frame count cap",
         {{"trace.trace", step1 + step2 + step3 + frames}}, {}, 2, {"#a", "#b", "#c"}, {0, 1, -1}, 0,
         {"截图数量上限 2 张已达到，其后的步骤不附截图"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Members members = c.members;
        // Every case carries the images, but they become screenshots only where the trace contains
        // the frame events.
        members.insert(members.end(), images.begin(), images.end());
        const auto path = dir.path() / "trace.zip";
        testing::write_zip(path, members);
        const TraceData data = parse_trace_zip(path, c.max_frames, c.caps);
        // Reaching a cap is no failure: the result stays ok and the loss is told through warnings.
        ASSERT_TRUE(data.ok) << data.error;
        std::vector<std::string> targets;
        std::vector<int> shots;
        for (const TraceStep& step : data.steps) {
            targets.push_back(step.target);
            shots.push_back(step.screenshot_idx);
        }
        EXPECT_EQ(targets, c.steps);
        EXPECT_EQ(shots, c.shots);
        EXPECT_EQ(data.network.total, c.network_total);
        // Compared as a whole, so a case also fails when an extra warning appears, and the first
        // case must have none.
        EXPECT_EQ(data.warnings, c.warnings);
    }
}

// What a step keeps of a call is bounded: its texts, its log lines, and the console it came with.
TEST(TraceCaps, KeptTextsLogLinesAndConsoleMessagesAreBounded) {
    TempDir dir;
    // Value, error and log lines are all longer than the 12 characters allowed below.
    std::vector<Json> events = {before("1", "fill", Json{{"selector", "#q"}, {"value", std::string(50, 'v')}}),
                                Json{{"type", "after"}, {"callId", "1"}, {"endTime", 110.0},
                                     {"error", {{"message", std::string(40, 'e')}}}}};
    // Five of each, against caps of two log lines and three console messages.
    for (int i = 0; i < 5; ++i) {
        events.push_back(Json{{"type", "log"}, {"callId", "1"}, {"message", fmt::format("line {} {}", i, std::string(30, 'l'))}});
        events.push_back(Json{{"type", "console"}, {"messageType", "error"}, {"text", fmt::format("c{}", i)}});
    }
    // Calls that never become steps take no room: the cap of one step still shows the fill.
    events.insert(events.begin(), before("0", "newPage"));
    const auto path = dir.path() / "trace.zip";
    testing::write_zip(path, {{"trace.trace", lines(events)}});
    const TraceData data =
        parse_trace_zip(path, 40, {.max_steps = 1, .max_entries = 3, .max_text_chars = 12, .max_log_lines = 2});
    ASSERT_TRUE(data.ok) << data.error;
    ASSERT_EQ(data.steps.size(), 1u);
    EXPECT_EQ(data.steps[0].target, "#q");
    // Twelve characters are kept and the ellipsis is added after them, so the result is one longer
    // than the cap.
    EXPECT_EQ(data.steps[0].value, "vvvvvvvvvvvv…");
    EXPECT_EQ(data.steps[0].log_lines, (std::vector<std::string>{"line 0 lllll…", "line 1 lllll…"}));
    EXPECT_NE(data.steps[0].error.find("eeeeeeeeeeee…"), std::string::npos) << data.steps[0].error;
    // Together with the line above: exactly twelve e in a row are kept, since a run of thirteen
    // must not occur.
    EXPECT_EQ(data.steps[0].error.find(std::string(13, 'e')), std::string::npos) << data.steps[0].error;
    ASSERT_EQ(data.console.size(), 3u);
    // Dropped console messages are reported, whereas shortened texts and dropped log lines give no
    // warning. There is none about steps either, because newPage was not counted.
    EXPECT_EQ(data.warnings, (std::vector<std::string>{"控制台消息上限 3 条已达到，其后 2 条未列出"}));
}

// A bomb: a small archive whose trace inflates past every cap reads in bounded memory and time.
TEST(TraceCaps, AnArchiveInflatingFarPastTheCapsReadsInBoundedMemory) {
    TempDir dir;
    const fs::path path = dir.path() / "bomb.zip";
    // One step, a 260 MiB line of blanks, one more step: deflated to a few hundred KiB.
    const std::string head = lines({before("1", "click", Json{{"selector", "#a"}}, 100.0)});
    // Starts with a newline to end the line of blanks, so the second click would be a valid line
    // if the reader ever got that far.
    const std::string tail = "\n" + lines({before("2", "click", Json{{"selector", "#b"}}, 200.0)});
    // The blanks are given as one character and a count, 260 << 20 bytes, instead of a string of
    // that size, which would itself raise the memory peak this test measures.
    testing::write_zip_stream(path, "trace.trace", head, ' ', std::uint64_t{260} << 20, tail);
    // Confirms that the input really is a small archive, under 2 MiB, before its inflated size is
    // put to the test.
    ASSERT_LT(fs::file_size(path), 2U << 20);
    // From here on this local hides the helper before(), so the events have to be built above. The
    // reading is taken after the archive was written, which keeps that cost out of the comparison.
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    // Uses the default caps, unlike the tests above.
    const TraceData data = parse_trace_zip(path);
    rusage after_parse{};
    ::getrusage(RUSAGE_SELF, &after_parse);
    ASSERT_TRUE(data.ok) << data.error;
    // The second click lies behind 260 MiB of blanks and so beyond the 256 MiB that are read.
    ASSERT_EQ(data.steps.size(), 1U);
    EXPECT_EQ(data.steps[0].target, "#a");
    // Both caps apply: the line of blanks is over 8 MiB and skipped, and reading stops within it
    // at the total cap.
    EXPECT_EQ(data.warnings, (std::vector<std::string>{
                                 "trace 读取上限 256 MiB（trace.trace 与 trace.network 解压后合计）已达到，其后内容未读取",
                                 "1 行超过单行上限 8 MiB，已跳过"}));
    // Peak memory grew by less than 64 MiB (ru_maxrss is in KiB).
    EXPECT_LT(after_parse.ru_maxrss - before.ru_maxrss, 64 * 1024);
}

}  // namespace
}  // namespace vexlorin::timeline_reader
