/*
 * Pins how time points become text and how ISO text becomes time points, with Python's datetime as
 * the model. Inputs are microseconds since the Unix epoch, so the expected values do not depend on
 * when the tests run, apart from one round trip of the current time. Tests of local time use a
 * fixture that sets TZ for the whole process and puts it back afterwards; the others use UTC+8 or
 * text with its own offset.
 */
#include "core/clock.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace vexlorin::clock {
namespace {

using std::chrono::microseconds;

TimePoint at_micros(long long us) { return TimePoint(microseconds(us)); }

// Expected values from Python datetime.fromtimestamp(ts, timezone(timedelta(hours=8))).
TEST(Clock, IsoUtc8LikePython) {
    // The fraction is left out when zero and has six digits otherwise. Times before the epoch
    // round down to the second: -1250000 is -2 s plus 750000 us, hence 07:59:58.750000.
    const std::pair<long long, std::string> cases[] = {
        {0, "1970-01-01T08:00:00+08:00"},
        {1700000000500000, "2023-11-15T06:13:20.500000+08:00"},
        {1700000000000001, "2023-11-15T06:13:20.000001+08:00"},
        {-1250000, "1970-01-01T07:59:58.750000+08:00"},
    };
    for (const auto& [us, expected] : cases) {
        SCOPED_TRACE(expected);
        EXPECT_EQ(iso_utc8(at_micros(us)), expected);
    }
}

TEST(Clock, FormatUtc8LikePython) {
    EXPECT_EQ(format_utc8(at_micros(1700000000500000), "%Y%m%d-%H%M%S|%z|%Z|%f|%%|%j|%a %b"),
              "20231115-061320|+0800|UTC+08:00|500000|%|319|Wed Nov");
    EXPECT_EQ(format_utc8(at_micros(0), ""), "");
}

// Local time under a fixed zone rule, restored afterwards.
class LocalClock : public ::testing::Test {
protected:
    // The old value is copied before setenv, which may invalidate the pointer from getenv. had_tz_
    // keeps an unset TZ apart from an empty one, which TearDown could not tell from saved_ alone.
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        if (tz != nullptr) saved_ = tz;
        had_tz_ = tz != nullptr;
        // A POSIX rule that needs no zone database: UTC-5, and UTC-4 from the second Sunday in
        // March to the first Sunday in November.
        setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
        // Makes the C library take up the changed TZ; TearDown needs the same call after restoring
        // it.
        tzset();
    }
    void TearDown() override {
        if (had_tz_) setenv("TZ", saved_.c_str(), 1); else unsetenv("TZ");
        tzset();
    }

private:
    std::string saved_;
    bool had_tz_ = false;
};

TEST_F(LocalClock, IsoLocalIsNaive) {
    EXPECT_EQ(iso_local(at_micros(0)), "1969-12-31T19:00:00");
    EXPECT_EQ(iso_local(at_micros(1700000000500000)), "2023-11-14T17:13:20.500000");
    EXPECT_EQ(format_local(at_micros(1700000000500000), "%Y%m%d-%H%M%S %z %Z"),
              "20231114-171320 -0500 EST");
}

TEST_F(LocalClock, RunIdsAreLocalSecondsAndSessionNamesAddMicroseconds) {
    EXPECT_EQ(run_id(at_micros(1700000000500000)), "run-20231114-171320");
    EXPECT_EQ(run_session_name(at_micros(1700000000500000)), "run-20231114-171320-500000");
    // The microseconds are padded to six digits, so 42 becomes 000042.
    EXPECT_EQ(run_session_name(at_micros(1700000000000042)), "run-20231114-171320-000042");
}

TEST_F(LocalClock, ParseIsoNaiveIsLocal) {
    // July falls in daylight time, so noon is 16:00 UTC; the January case below is five hours
    // behind UTC instead.
    EXPECT_EQ(parse_iso("2024-07-01T12:00:00"), at_micros(1719849600000000));
    EXPECT_EQ(parse_iso("2024-01-02T03:04:05.5"), at_micros(1704182645500000));
    auto t = clock::now();
    auto text = iso_local(t);
    // The text stops at microseconds, so the clock's finer digits must be cut off before
    // comparing.
    EXPECT_EQ(parse_iso(text), std::chrono::time_point_cast<microseconds>(t));
}

TEST(Clock, ParseIsoLikePython311) {
    // Each text with its UTC time in microseconds (offsets given).
    const std::pair<std::string, long long> cases[] = {
        {"2024-01-02T03:04:05+08:00", 1704135845000000},
        {"2024-01-02T03:04:05Z", 1704164645000000},
        {"2024-01-02 03:04:05.123456Z", 1704164645123456},
        {"2024-01-02T03:04:05.123+08:00", 1704135845123000},
        {"2024-01-02T03:04:05-0530", 1704184445000000},
        {"2024-01-02T03:04:05+08", 1704135845000000},
        {"2024-01-02T03:04:05+08:00:30", 1704135815000000},
        {"2024-01-02T03:04:05,5Z", 1704164645500000},
        {"2024-01-02T03:04:05.1234567Z", 1704164645123456},
        {"2024-01-02T0304Z", 1704164640000000},
        {"2024-01-02T030405Z", 1704164645000000},
        {"2024-01-02x03:04Z", 1704164640000000},
        {"20240102T03Z", 1704164400000000},
    };
    // Offsets are subtracted to reach UTC, seconds included: +08:00:30 gives a time 30 s earlier
    // than +08:00. A seventh fraction digit is cut, not rounded.
    for (const auto& [text, us] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parse_iso(text), at_micros(us));
    }
}

TEST(Clock, ParseIsoRejectsWhatPythonRejects) {
    for (const char* text :
         {"2024-01-02T24:00", "2024-02-30", "2024-1-2", "2024-01-02T03:04:05.",
          "2024-01-02T03:04:05 ", "2024-01-02T3:04", "2024-01-02T03:60", " 2024-01-02",
          "2024-01-02T03:04:05+25:00", "", "2024-01-02T", "2024-01-02T03:04:05x08:00",
          "2023-02-29", "0000-01-01"}) {
        SCOPED_TRACE(text);
        // Empty text and impossible dates such as 2023-02-29 give nullopt; nothing is clamped or
        // rolled over to the next day.
        EXPECT_EQ(parse_iso(text), std::nullopt);
    }
}

TEST(Clock, ParseIsoRoundTripsUtc8) {
    auto t = at_micros(1766118991123456);
    EXPECT_EQ(iso_utc8(t), "2025-12-19T12:36:31.123456+08:00");
    EXPECT_EQ(parse_iso(iso_utc8(t)), t);
}

}  // namespace
}  // namespace vexlorin::clock
