/*
 * Checks the program's time scale against std::chrono, with the start of 31 December 1984 as zero.
 * DayNumber counts whole days from that zero within a 16-bit range, and EpochSeconds holds a
 * signed 32-bit count of seconds from it. The tests convert both ways through TDateTime,
 * SplitEpochSeconds and DecodeDateTime, check both ends of the range and expect EConvertError
 * outside it. NowEpochSeconds is tested against a simulated clock that is installed only for the
 * test's scope.
 */
#include "core/timing/Clock.h"
#include "core/timing/TimeScale.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

namespace mv {
namespace {

namespace chr = std::chrono;

// Midnight at the start of 31 December 1984, the chrono counterpart of D84 and EpochSeconds(0).
constexpr chr::sys_days kScaleZero = chr::sys_days{chr::year{1984} / 12 / 31};

// Floors to the day so that instants before the zero still split into a valid date and a time of
// day from 0 to 23 hours.
TTimeParts PartsOf(chr::sys_seconds t) {
    const chr::sys_days day = chr::floor<chr::days>(t);
    const chr::year_month_day ymd{day};
    const chr::hh_mm_ss hms{t - day};
    return {static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
            static_cast<int>(static_cast<unsigned>(ymd.day())), static_cast<int>(hms.hours().count()),
            static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count())};
}

TEST(TimeScale, ScaleZeroIsTheLastDayOf1984) {
    EXPECT_EQ(D84, EncodeDate(1984, 12, 31));
    EXPECT_EQ(EpochSecondsToDateTime(EpochSeconds(0)), D84);
    EXPECT_EQ(DateTimeToEpochSeconds(D84), EpochSeconds(0));
}

// Every day of the 16-bit day scale, 1985 up to its last day, against std::chrono.
TEST(TimeScale, DayNumberMatchesChronoOnEveryDay) {
    // 65535 is the largest day a 16-bit number holds, so the loop walks days 1 through 65535
    // inclusive.
    const chr::sys_days last = kScaleZero + chr::days{65535};
    for (chr::sys_days day = kScaleZero + chr::days{1}; day <= last; day += chr::days{1}) {
        const chr::year_month_day ymd{day};
        ASSERT_EQ(DayNumber(static_cast<int>(ymd.year()),
                            static_cast<int>(static_cast<unsigned>(ymd.month())),
                            static_cast<int>(static_cast<unsigned>(ymd.day()))),
                  (day - kScaleZero).count())
            << static_cast<int>(ymd.year()) << "-" << static_cast<unsigned>(ymd.month()) << "-"
            << static_cast<unsigned>(ymd.day());
    }
}

TEST(TimeScale, DayNumberRules) {
    // DayNumber carries out-of-range parts like a calendar. Month 13 of 1985 is January 1986, day
    // 366. Day 0 of March is 28 February, day 59. Any date that sums to before day 1 gives 0
    // instead of a negative number.
    constexpr struct { const char* Label; int Y, M, D; int Expected; } kCases[] = {
        {"first day", 1985, 1, 1, 1},
        {"all zero", 0, 0, 0, 0},
        {"before 1985", 1984, 12, 31, 0},
        {"year 1", 1, 6, 15, 0},
        {"month 0 counts like January", 1985, 0, 5, 5},
        {"month 13 is January of the next year", 1985, 13, 1, 366},
        {"month 14 carries into the year", 1985, 14, 1, 365 + 32},
        {"month 25 carries once", 1985, 25, 1, 365 + 366},
        {"day 0 is the last day of the month before", 1985, 3, 0, 59},
        {"day past the month's end runs on", 1985, 2, 30, 61},
        {"negative day lands before the month", 1986, 1, -1, 364},
        {"leap day counted after February", 1988, 3, 1, 365 * 3 + 31 + 29 + 1},
        {"no leap day in 2100", 2100, 3, 1, 42063},
        {"sum before day 1 is day 0", 1985, 1, -40, 0},
        {"last day number", 2164, 6, 5, 65535},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Label);
        EXPECT_EQ(DayNumber(c.Y, c.M, c.D), c.Expected);
    }
}

TEST(TimeScale, DayNumberNeverWrapsPastItsLastDay) {
    // 2164-06-05 is day 65535, so the next day would overflow the 16-bit range; it throws rather
    // than wrapping to 0. Month -1 throws as well, unlike month 0.
    EXPECT_THROW(DayNumber(2164, 6, 6), EConvertError);
    EXPECT_THROW(DayNumber(2200, 1, 1), EConvertError);
    EXPECT_THROW(DayNumber(10000, 1, 1), EConvertError);
    EXPECT_THROW(DayNumber(1985, 1, 70000), EConvertError);
    EXPECT_THROW(DayNumber(2000, -1, 1), EConvertError);
}

// Every day from 1985 to the end of the scale, at a time of day that varies,
// plus every day before the zero down to the scale's start.
TEST(TimeScale, SplitAndConvertMatchChronoOverTheWholeScale) {
    // 24855 days is 2147472000 seconds, which is 11647 short of 2^31-1, so this range spans the
    // whole signed 32-bit scale. The time of day is day*7919 mod 86400, made non-negative by
    // adding 86400 before the second modulo. The min clamps the last day, whose offset would pass
    // kMaxEpochSeconds.
    for (std::int64_t day = -24855; day <= 24855; ++day) {
        const std::int64_t seconds = std::min<std::int64_t>(
            day * 86400 + (day * 7919 % 86400 + 86400) % 86400, kMaxEpochSeconds.Value);
        const EpochSeconds s(static_cast<std::int32_t>(seconds));
        const auto t = chr::sys_seconds{kScaleZero} + chr::seconds{seconds};
        ASSERT_EQ(SplitEpochSeconds(s), PartsOf(t)) << seconds;
        const TDateTime dt = EpochSecondsToDateTime(s);
        ASSERT_EQ(DateTimeToEpochSeconds(dt), s) << seconds;
        int y, m, d, h, n, sec, ms;
        DecodeDateTime(dt, y, m, d, h, n, sec, ms);
        ASSERT_EQ((TTimeParts{y, m, d, h, n, sec}), PartsOf(t)) << seconds;
        ASSERT_EQ(ms, 0);
    }
}

TEST(TimeScale, BothEndsOfTheScale) {
    // The top is 2^31-1 seconds, which is 24855 days plus 11647 s, giving 03:14:07. The bottom is
    // -2^31. One second before the zero is the last second of 30 December.
    EXPECT_EQ(SplitEpochSeconds(kMaxEpochSeconds), (TTimeParts{2053, 1, 18, 3, 14, 7}));
    EXPECT_EQ(SplitEpochSeconds(kMinEpochSeconds), (TTimeParts{1916, 12, 12, 20, 45, 52}));
    EXPECT_EQ(SplitEpochSeconds(EpochSeconds(-1)), (TTimeParts{1984, 12, 30, 23, 59, 59}));

    const TDateTime top = EncodeDateTime(2053, 1, 18, 3, 14, 7, 0);
    const TDateTime bottom = EncodeDateTime(1916, 12, 12, 20, 45, 52, 0);
    EXPECT_EQ(DateTimeToEpochSeconds(top), kMaxEpochSeconds);
    EXPECT_EQ(DateTimeToEpochSeconds(bottom), kMinEpochSeconds);
    // A double fraction of a day cannot hold every second exactly, so the tolerance allows for
    // rounding. The conversion back to seconds must still land exactly on the limits.
    EXPECT_NEAR(EpochSecondsToDateTime(kMaxEpochSeconds), top, 1e-9);  // ~0.1 ms
    EXPECT_NEAR(EpochSecondsToDateTime(kMinEpochSeconds), bottom, 1e-9);
    // Rounding to the nearest second happens before the range check, so 0.4 s past the top rounds
    // back in while a whole second past it throws.
    EXPECT_EQ(DateTimeToEpochSeconds(top + 0.4 / 86400), kMaxEpochSeconds);  // rounds back in
    EXPECT_THROW(DateTimeToEpochSeconds(top + 1.0 / 86400), EConvertError);
    EXPECT_THROW(DateTimeToEpochSeconds(bottom - 1.0 / 86400), EConvertError);
    EXPECT_THROW(DateTimeToEpochSeconds(0.0), EConvertError);  // 12/30/1899
    EXPECT_THROW(DateTimeToEpochSeconds(EncodeDate(2100, 1, 1)), EConvertError);
    EXPECT_THROW(DateTimeToEpochSeconds(std::nan("")), EConvertError);
    EXPECT_THROW(DateTimeToEpochSeconds(INFINITY), EConvertError);
    // MakeEpochSeconds accepts only the int32 range; these values are one past each end.
    EXPECT_THROW(MakeEpochSeconds(std::int64_t{1} << 31), EConvertError);
    EXPECT_THROW(MakeEpochSeconds(-(std::int64_t{1} << 31) - 1), EConvertError);
    // The error message quotes the rejected date in month/day/year form.
    try {
        DateTimeToEpochSeconds(EncodeDate(2060, 1, 1));
        FAIL() << "no exception";
    } catch (const EConvertError& e) {
        EXPECT_NE(std::string(e.what()).find("'01/01/2060'"), std::string::npos) << e.what();
    }
}

// Rounding is to the nearest second in both directions, not truncation: +0.4 s stays, +0.6 s gains
// a second and -0.6 s loses one.
TEST(TimeScale, DateTimeToEpochSecondsRoundsToTheNearestSecond) {
    const TDateTime base = EncodeDateTime(2024, 3, 1, 10, 0, 0, 0);
    const std::int32_t s = DateTimeToEpochSeconds(base).Value;
    EXPECT_EQ(DateTimeToEpochSeconds(base + 0.4 / 86400).Value, s);
    EXPECT_EQ(DateTimeToEpochSeconds(base + 0.6 / 86400).Value, s + 1);
    EXPECT_EQ(DateTimeToEpochSeconds(base - 0.6 / 86400).Value, s - 1);
}

TEST(TimeScale, NowEpochSecondsDropsTheFractionAndReadsTheClock) {
    TSimulatedClock clock(EncodeDateTime(1985, 1, 1, 10, 0, 0, 999));
    TScopedClock scoped(clock);
    EXPECT_EQ(NowEpochSeconds(), EpochSeconds(86400 + 36000));

    clock.Set(EncodeDateTime(1970, 6, 1, 1, 2, 3, 0));  // before 1985: day 0 plus time
    EXPECT_EQ(NowEpochSeconds(), EpochSeconds(3723));

    clock.Set(EncodeDateTime(2053, 1, 18, 3, 14, 7, 500));
    EXPECT_EQ(NowEpochSeconds(), kMaxEpochSeconds);
    clock.AdvanceSeconds(1);
    EXPECT_THROW(NowEpochSeconds(), EConvertError);
}

TEST(TimeScale, NowEpochSecondsOfAGivenReading) {
    // The clock is set beyond the scale, so these passing cases show that the overload taking a
    // reading never consults the clock.
    TSimulatedClock clock(EncodeDate(2060, 1, 1));  // beyond the scale: reading it would throw
    TScopedClock scoped(clock);
    EXPECT_EQ(NowEpochSeconds(EncodeDateTime(1985, 1, 1, 10, 0, 0, 999)), EpochSeconds(86400 + 36000));
    EXPECT_EQ(NowEpochSeconds(EncodeDateTime(1970, 6, 1, 1, 2, 3, 0)), EpochSeconds(3723));
    EXPECT_EQ(NowEpochSeconds(EncodeDateTime(2053, 1, 18, 3, 14, 7, 500)), kMaxEpochSeconds);
    EXPECT_THROW(NowEpochSeconds(EncodeDateTime(2053, 1, 18, 3, 14, 8, 0)), EConvertError);
}

}  // namespace
}  // namespace mv
