#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace vexlorin::clock {

using TimePoint = std::chrono::system_clock::time_point;

// Python datetime.isoformat() of `t` in UTC+8 with offset, microseconds when non-zero:
// "2026-12-19T12:36:31.123456+08:00".
std::string iso_utc8(TimePoint t);
// isoformat() of `t` as naive local time (no offset), like datetime.now().isoformat().
std::string iso_local(TimePoint t);
// strftime of local time, e.g. "%Y%m%d-%H%M%S".
std::string format_local(TimePoint t, std::string_view strftime_format);
// The id of a unified run: local time as "run-%Y%m%d-%H%M%S".
std::string run_id(TimePoint t);
// The session name of a recorded test run started without a run id: run_id(t) and "-" with the
// six-digit microseconds, so runs in one second get names of their own.
std::string run_session_name(TimePoint t);
// strftime in UTC+8.
std::string format_utc8(TimePoint t, std::string_view strftime_format);
// datetime.fromisoformat (Python 3.11 rules); naive times are taken as local time.
std::optional<TimePoint> parse_iso(std::string_view text);

TimePoint now();

}  // namespace vexlorin::clock
