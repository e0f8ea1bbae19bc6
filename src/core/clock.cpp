/*
 * Turns time points into ISO or strftime text and parses ISO text back. For output, split_seconds
 * separates whole seconds from microseconds, utc8 or local fills a Civil, and iso or
 * strftime_civil renders it. For input, parse_iso reads left to right through one shared position,
 * checks ranges, then counts the seconds itself when the text has an offset or asks mktime when it
 * has none. Local results therefore depend on the process's time zone, while the UTC+8 ones do
 * not.
 */
#include "core/clock.hpp"

#include <fmt/format.h>

#include <ctime>

namespace vexlorin::clock {
namespace {

using std::chrono::duration_cast;
using std::chrono::microseconds;
using std::chrono::seconds;

constexpr long UTC8_OFFSET = 8 * 3600;

// Broken-down time plus what strftime cannot tell: microseconds and the UTC offset.
struct Civil {
    std::tm tm{};
    long micros = 0;
    long offset = 0;  // seconds east of UTC
    std::string zone_name;
};

// Floor division, so times before 1970 keep non-negative microseconds.
std::pair<std::time_t, long> split_seconds(TimePoint t) {
    auto us = duration_cast<microseconds>(t.time_since_epoch()).count();
    auto secs = us / 1000000;
    auto rem = us % 1000000;
    // C++ division rounds toward zero, so one microsecond before 1970 gives 0 seconds and -1; this
    // step makes it second -1 plus 999999 microseconds.
    if (rem < 0) {
        rem += 1000000;
        --secs;
    }
    return {static_cast<std::time_t>(secs), static_cast<long>(rem)};
}

Civil utc8(TimePoint t) {
    auto [secs, micros] = split_seconds(t);
    Civil c;
    // Shifting the seconds and breaking them down as UTC gives UTC+8 wall time whatever zone the
    // machine uses. The tm does not know about the shift, so the offset and zone name are kept
    // beside it.
    std::time_t shifted = secs + UTC8_OFFSET;
    gmtime_r(&shifted, &c.tm);
    c.micros = micros;
    c.offset = UTC8_OFFSET;
    c.zone_name = "UTC+08:00";
    return c;
}

Civil local(TimePoint t) {
    auto [secs, micros] = split_seconds(t);
    Civil c;
    localtime_r(&secs, &c.tm);
    c.micros = micros;
    c.offset = c.tm.tm_gmtoff;
    c.zone_name = c.tm.tm_zone != nullptr ? c.tm.tm_zone : "";
    return c;
}

std::string iso(const Civil& c, bool with_offset) {
    std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", c.tm.tm_year + 1900,
                                  c.tm.tm_mon + 1, c.tm.tm_mday, c.tm.tm_hour, c.tm.tm_min,
                                  c.tm.tm_sec);
    if (c.micros != 0) out += fmt::format(".{:06d}", c.micros);
    if (with_offset) {
        long off = c.offset;
        char sign = off < 0 ? '-' : '+';
        // The sign is printed separately, so the divisions work on a positive number: -16200
        // becomes 16200, then 4 and 30, giving "-04:30".
        if (off < 0) off = -off;
        out += fmt::format("{}{:02d}:{:02d}", sign, off / 3600, off / 60 % 60);
        if (off % 60 != 0) out += fmt::format(":{:02d}", off % 60);
    }
    return out;
}

// datetime.strftime: %f, %z and %Z come from the datetime, the rest from the C library.
std::string strftime_civil(const Civil& c, std::string_view format) {
    std::string expanded;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%' || i + 1 >= format.size()) {
            expanded += format[i];
            continue;
        }
        char spec = format[++i];
        if (spec == 'f') {
            expanded += fmt::format("{:06d}", c.micros);
        } else if (spec == 'z') {
            long off = c.offset < 0 ? -c.offset : c.offset;
            expanded += fmt::format("{}{:02d}{:02d}", c.offset < 0 ? '-' : '+', off / 3600,
                                    off / 60 % 60);
            if (off % 60 != 0) expanded += fmt::format("{:02d}", off % 60);
        } else if (spec == 'Z') {
            for (char z : c.zone_name) {
                expanded += z;
                // The expanded text is itself a strftime format, so a percent sign in a zone name
                // is doubled to come out as one.
                if (z == '%') expanded += '%';
            }
        } else {
            expanded += '%';
            expanded += spec;
        }
    }
    // strftime returns 0 both for an empty result and for a buffer that is too small. An empty
    // format is settled here; a format that expands to nothing ends the loop once the buffer has
    // grown past 65536 bytes.
    if (expanded.empty()) return {};
    std::string buf(expanded.size() * 4 + 64, '\0');
    for (;;) {
        std::size_t n = std::strftime(buf.data(), buf.size(), expanded.c_str(), &c.tm);
        if (n > 0 || buf.size() > 65536) {
            buf.resize(n);
            return buf;
        }
        buf.resize(buf.size() * 2);
    }
}

// Reads exactly `width` ASCII digits at `pos`.
bool read_digits(std::string_view s, std::size_t& pos, std::size_t width, int& value) {
    if (pos + width > s.size()) return false;
    value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        char c = s[pos + i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    // The position moves only on success; after a failure the value may hold a partial number.
    pos += width;
    return true;
}

bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must be 1 to 12, since it indexes the table directly.
int days_in_month(int year, int month) {
    static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap(year) ? 29 : DAYS[month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date.
long long days_from_civil(int y, int m, int d) {
    // Years are counted from March, which puts the leap day last. For 1970-01-01 the year becomes
    // 1969: era 4, yoe 369, doy 306, doe 135080, and 4 * 146097 + 135080 - 719468 is 0.
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    const long long doy = (153LL * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// Holds a clock time or the size of a UTC offset. The two-digit fields can reach 99 until
// parse_iso checks them.
struct TimeOfDay {
    int hour = 0, minute = 0, second = 0;
    long micros = 0;
};

// HH[:MM[:SS[.f+]]] or HH[MM[SS[.f+]]], one style throughout; up to six fraction digits count.
bool parse_time(std::string_view s, std::size_t& pos, TimeOfDay& t) {
    if (!read_digits(s, pos, 2, t.hour)) return false;
    // An offset sign or Z ends the time early and is left unread for the caller.
    if (pos >= s.size() || s[pos] == '+' || s[pos] == '-' || s[pos] == 'Z') return true;
    bool extended = s[pos] == ':';
    if (extended) ++pos;
    if (!read_digits(s, pos, 2, t.minute)) return false;
    if (pos >= s.size() || s[pos] == '+' || s[pos] == '-' || s[pos] == 'Z') return true;
    if (extended) {
        if (s[pos] != ':') return false;
        ++pos;
    }
    if (!read_digits(s, pos, 2, t.second)) return false;
    if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
        ++pos;
        std::size_t digits = 0;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            // Digits past the sixth are consumed but dropped, and shorter fractions are scaled up
            // afterwards: ".5" gives 5, then 500000.
            if (digits < 6) t.micros = t.micros * 10 + (s[pos] - '0');
            ++digits;
            ++pos;
        }
        if (digits == 0) return false;
        for (std::size_t d = digits; d < 6; ++d) t.micros *= 10;
    }
    return true;
}

}  // namespace

std::string iso_utc8(TimePoint t) { return iso(utc8(t), true); }

std::string iso_local(TimePoint t) { return iso(local(t), false); }

std::string format_local(TimePoint t, std::string_view strftime_format) {
    return strftime_civil(local(t), strftime_format);
}

std::string run_id(TimePoint t) { return format_local(t, "run-%Y%m%d-%H%M%S"); }

std::string run_session_name(TimePoint t) {
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count() % 1000000;
    // run_id drops the fraction, so it is added back here, with a negative remainder raised into 0
    // to 999999.
    return fmt::format("{}-{:06d}", run_id(t), micros < 0 ? micros + 1000000 : micros);
}

std::string format_utc8(TimePoint t, std::string_view strftime_format) {
    return strftime_civil(utc8(t), strftime_format);
}

std::optional<TimePoint> parse_iso(std::string_view s) {
    std::size_t pos = 0;
    int year = 0, month = 0, day = 0;
    if (!read_digits(s, pos, 4, year)) return std::nullopt;
    bool extended_date = pos < s.size() && s[pos] == '-';
    if (extended_date) ++pos;
    if (!read_digits(s, pos, 2, month)) return std::nullopt;
    // A dash after the year requires one after the month too, and the test itself steps over it.
    if (extended_date && (pos >= s.size() || s[pos++] != '-')) return std::nullopt;
    if (!read_digits(s, pos, 2, day)) return std::nullopt;
    // The month range is tested before days_in_month is called, which keeps its table index valid.
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month))
        return std::nullopt;

    TimeOfDay time;
    // Stays empty for text without an offset, which is then read as local time; Z sets it to 0,
    // which is not the same.
    std::optional<long> offset;
    if (pos < s.size()) {
        ++pos;  // any one separator character
        if (!parse_time(s, pos, time)) return std::nullopt;
        if (pos < s.size()) {
            if (s[pos] == 'Z') {
                offset = 0;
                ++pos;
            } else if (s[pos] == '+' || s[pos] == '-') {
                int sign = s[pos] == '-' ? -1 : 1;
                ++pos;
                TimeOfDay off;
                if (!parse_time(s, pos, off)) return std::nullopt;
                // The total must stay under a day, so "+23:59" passes and "+24:00" does not.
                long total = off.hour * 3600L + off.minute * 60L + off.second;
                if (total >= 24 * 3600 || off.minute > 59 || off.second > 59) return std::nullopt;
                offset = sign * total;
            } else {
                return std::nullopt;
            }
            if (pos != s.size()) return std::nullopt;
        }
    }
    if (time.hour > 23 || time.minute > 59 || time.second > 59) return std::nullopt;

    std::chrono::system_clock::duration since_epoch;
    if (offset) {
        // East of UTC is ahead, so the offset is subtracted: "1970-01-01T08:00:00+08:00" gives
        // 28800 - 28800 = 0.
        long long secs = days_from_civil(year, month, day) * 86400LL + time.hour * 3600LL +
                         time.minute * 60LL + time.second - *offset;
        since_epoch = duration_cast<std::chrono::system_clock::duration>(seconds(secs));
    } else {
        std::tm tm{};
        tm.tm_year = year - 1900;
        tm.tm_mon = month - 1;
        tm.tm_mday = day;
        tm.tm_hour = time.hour;
        tm.tm_min = time.minute;
        tm.tm_sec = time.second;
        // A negative value makes mktime work out for itself whether daylight saving time applies
        // on that date.
        tm.tm_isdst = -1;
        std::time_t secs = std::mktime(&tm);
        since_epoch = duration_cast<std::chrono::system_clock::duration>(seconds(secs));
    }
    return TimePoint(since_epoch + duration_cast<std::chrono::system_clock::duration>(
                                       microseconds(time.micros)));
}

TimePoint now() { return std::chrono::system_clock::now(); }

}  // namespace vexlorin::clock
