/*
 * Converts between calendar date-times and a signed 32-bit count of seconds since 12/31/1984, and
 * computes 16-bit day numbers. DayNumberWide does the calendar arithmetic in 64 bits, so a result
 * can be range-checked before it is narrowed. DayNumber and NowEpochSeconds are built on it, while
 * SplitEpochSeconds and the TDateTime conversions go through D84 and the date-time library
 * instead. Out-of-range results throw EConvertError rather than wrap.
 */
#include "core/timing/TimeScale.h"

#include "core/timing/Clock.h"
#include "core/timing/TimeScaleDetail.h"

#include <cmath>
#include <string>

namespace mv {

namespace {

// Days before the first of month 0..13 in a common year; 13 is January of the
// following year and 0 counts like January.
constexpr std::int64_t kCumulativeDays[14] = {0,   0,   31,  59,  90,  120, 151,
                                              181, 212, 243, 273, 304, 334, 365};

// Leap years in 1 ... y (y >= 0).
std::int64_t LeapYearsThrough(std::int64_t y) { return y / 4 - y / 100 + y / 400; }

// Division rounded toward negative infinity; plain '/' truncates toward zero.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    // For a = -1, b = 86400: q is 0, the remainder is nonzero and the signs differ, so q becomes
    // -1.
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

}  // namespace

namespace detail {

std::int64_t DayNumberWide(std::int64_t year, std::int64_t month, std::int64_t day) {
    if (month < 0)
        throw EConvertError("Invalid month " + std::to_string(month));
    if (month > 13) {
        // A carry of (month - 2) / 12 keeps 13 unchanged. Month 14 gives carry 1 and leaves month
        // 2 of the next year. Month 25 gives carry 1 and leaves month 13.
        const std::int64_t carry = (month - 2) / 12;  // leaves month in 2..13
        month -= carry * 12;
        year += carry;
    }
    // Years before 1985 return 0 before the upper bound is tested, so an early year never throws.
    if ((year == 0 && month == 0 && day == 0) || year < 1985) return 0;
    if (year > 9999)
        throw EConvertError("The year " + std::to_string(year) +
                            " is beyond the calendar (at most 9999)");
    // The index is 0..13 here: negatives threw above, and larger months were carried.
    std::int64_t n = kCumulativeDays[month];
    // The leap day counts only once February has passed, which includes month 13, the whole year.
    if (month > 2 && IsLeapYear(static_cast<int>(year))) ++n;
    // 01/01/1985 gives 0 + 0 + (L(1984) - L(1984)) + 1 = 1. 01/01/1986 gives 365 + 0 + 1 = 366,
    // because 1985 adds no leap year.
    n += 365 * (year - 1985) + LeapYearsThrough(year - 1) - LeapYearsThrough(1984);
    n += day;
    // A day sum before day 1 is clamped to 0; for example 1985, month 1, day -5 gives -5 and
    // returns 0.
    return n < 0 ? 0 : n;
}

}  // namespace detail

// The check is done on the 64-bit value, so the narrowing cast below cannot wrap.
EpochSeconds MakeEpochSeconds(std::int64_t seconds) {
    if (seconds < kMinEpochSeconds.Value || seconds > kMaxEpochSeconds.Value)
        throw EConvertError("The instant " + std::to_string(seconds) +
                            " s after 12/31/1984 00:00:00 is outside the time scale "
                            "(12/12/1916 20:45:52 to 01/18/2053 03:14:07)");
    return EpochSeconds(static_cast<std::int32_t>(seconds));
}

TDayNumber DayNumber(std::int32_t year, std::int32_t month, std::int32_t day) {
    const std::int64_t n = detail::DayNumberWide(year, month, day);
    // DayNumberWide never returns a negative value, so only the upper bound needs a test before
    // the 16-bit cast.
    if (n > 65535)
        throw EConvertError("The date " + std::to_string(month) + "/" + std::to_string(day) + "/" +
                            std::to_string(year) + " is beyond the last day number (65535)");
    return static_cast<TDayNumber>(n);
}

TTimeParts SplitEpochSeconds(EpochSeconds s) {
    // Floor division keeps the remainder non-negative. For s = -1, d is -1 and r is 86399, so the
    // result is 23:59:59 on D84 - 1.
    const std::int64_t d = FloorDiv(s.Value, 86400);
    const std::int64_t r = s.Value - d * 86400;  // [0, 86399]
    TTimeParts p;
    int y = 0, m = 0, day = 0;
    // The calendar date comes from the date-time library, applied to the day offset from D84.
    DecodeDate(D84 + static_cast<double>(d), y, m, day);
    p.Year = y;
    p.Month = m;
    p.Day = day;
    p.Hour = static_cast<std::int32_t>(r / 3600);
    p.Minute = static_cast<std::int32_t>(r % 3600 / 60);
    p.Second = static_cast<std::int32_t>(r % 60);
    return p;
}

EpochSeconds NowEpochSeconds() { return NowEpochSeconds(CurrentClock().Now()); }

EpochSeconds NowEpochSeconds(TDateTime now) {
    int y, m, d, h, n, s, ms;
    DecodeDateTime(now, y, m, d, h, n, s, ms);
    // Milliseconds are dropped. The day term is 64-bit, so the sum is range-checked by
    // MakeEpochSeconds before narrowing.
    return MakeEpochSeconds(detail::DayNumberWide(y, m, d) * 86400 + h * 3600 + n * 60 + s);
}

EpochSeconds DateTimeToEpochSeconds(TDateTime t) {
    const double seconds = std::nearbyint((t - D84) * kSecsPerDay);
    // The test is written as a negation, so a NaN, which fails both comparisons, also reaches the
    // throw.
    if (!(seconds >= kMinEpochSeconds.Value && seconds <= kMaxEpochSeconds.Value)) {
        // DateTimeToStr formats the value only when it is finite and below that magnitude; any
        // other value is shown as a raw number.
        std::string shown = std::isfinite(t) && std::fabs(t) < 2958466.0
                                ? "'" + DateTimeToStr(t) + "'"
                                : std::to_string(t);
        throw EConvertError("The date-time " + shown +
                            " is outside the time scale (12/12/1916 20:45:52 to "
                            "01/18/2053 03:14:07)");
    }
    return EpochSeconds(static_cast<std::int32_t>(seconds));
}

TDateTime EpochSecondsToDateTime(EpochSeconds s) { return D84 + s.Value / kSecsPerDay; }

}  // namespace mv
