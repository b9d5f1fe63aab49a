// Run-time arithmetic and the run queue, on a simulated clock.
#include "core/runtime/RunQueue.h"
#include "core/runtime/RunTimes.h"
#include "core/timing/Clock.h"
#include "core/timing/TimeScale.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mv {
namespace {

TDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) { return EncodeDateTime(y, mo, d, h, mi, s, 0); }
std::string Text(TDateTime t) { return FormatDateTime("mm/dd/yyyy hh:nn:ss", t); }

class RunTimes : public ::testing::Test {
protected:
    TSimulatedClock FClock;
    TScopedClock FScope{FClock};
};

// Daily at 06:00 from "Today", evaluated on 10 March at 14:00, caught up at
// 11 March 06:00: two periods, then the next start is 12 March.
TEST_F(RunTimes, DailyWorkedExample) {
    FClock.Set(At(2024, 3, 10, 14));
    TVidUduzadevGroupItem g;
    g.BaseTime = EncodeTime(6, 0, 0, 0);
    g.IntType = TIntervalKind::Daily;
    g.StartFrom = "Today";
    EvaluateStartFrom(g);
    EXPECT_EQ(Text(g.PeriodStart), "03/10/2024 00:00:00");
    EXPECT_DOUBLE_EQ(g.Period, 1.0);
    EXPECT_EQ(Text(g.NextRun), "03/10/2024 06:00:00");
    EXPECT_EQ(Text(g.CatchUpRun), "03/11/2024 06:00:00");
    EXPECT_EQ(Text(DueTime(g)), "03/11/2024 06:00:00");

    FClock.Set(At(2024, 3, 11, 6));
    const TDateTime runStart = Now();
    std::vector<std::string> reported;
    while (g.PeriodStart <= runStart && g.Period > 0) {
        reported.push_back(Text(g.PeriodStart));
        ASSERT_TRUE(AdvancePeriod(g));
    }
    EXPECT_EQ(reported, (std::vector<std::string>{"03/10/2024 00:00:00", "03/11/2024 00:00:00"}));
    EXPECT_EQ(g.StartFrom, "03/12/2024 00:00:00");

    FClock.AdvanceSeconds(5);
    EvaluateStartFrom(g);
    EXPECT_EQ(Text(g.NextRun), "03/12/2024 06:00:00");
    EXPECT_EQ(Text(g.CatchUpRun), "03/12/2024 06:00:00");
}

// StartFrom is read at the moment passed in; the clock (beyond the time
// scale here, so that a keyword read at it would throw) is not read.
TEST_F(RunTimes, EvaluatedAtTheGivenMoment) {
    FClock.Set(At(2090, 6, 1));
    const TDateTime now = At(2024, 3, 10, 14);
    const struct {
        const char* Label;
        const char* StartFrom;
        const char* PeriodStart;
        const char* NextRun;
        const char* CatchUpRun;
    } kCases[] = {
        {"keyword", "Today", "03/10/2024 00:00:00", "03/10/2024 06:00:00", "03/11/2024 06:00:00"},
        {"empty: now", "", "03/10/2024 14:00:00", "03/11/2024 06:00:00", "03/11/2024 06:00:00"},
        {"unreadable: now", "soon", "03/10/2024 14:00:00", "03/11/2024 06:00:00", "03/11/2024 06:00:00"},
        {"two-digit year around now's", "03/05/24", "03/05/2024 00:00:00", "03/05/2024 06:00:00",
         "03/11/2024 06:00:00"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Label);
        TVidUduzadevGroupItem g(now);
        g.BaseTime = EncodeTime(6, 0, 0, 0);
        g.IntType = TIntervalKind::Daily;
        g.StartFrom = c.StartFrom;
        EvaluateStartFrom(g, now);
        EXPECT_EQ(Text(g.PeriodStart), c.PeriodStart);
        EXPECT_EQ(Text(g.NextRun), c.NextRun);
        EXPECT_EQ(Text(g.CatchUpRun), c.CatchUpRun);
    }
}

TEST_F(RunTimes, GridCases) {
    struct Case {
        const char* name;
        int intType;
        TDateTime interval, baseTime, periodStart, now;
        const char* nextRun;
        double period;
    };
    const Case cases[] = {
        {"hourly at :20 from 13:05", 0, 0, EncodeTime(0, 20, 0, 0), At(2024, 3, 10, 13, 5), At(2024, 3, 10, 14),
         "03/10/2024 13:20:00", 1.0 / 24},
        {"hourly at :20 from exactly 13:20", 0, 0, EncodeTime(0, 20, 0, 0), At(2024, 3, 10, 13, 20),
         At(2024, 3, 10, 14), "03/10/2024 13:20:00", 1.0 / 24},
        {"6-hourly at 01:00", 1, 0, EncodeTime(1, 0, 0, 0), At(2024, 3, 10, 8), At(2024, 3, 10, 9),
         "03/10/2024 13:00:00", 0.25},
        {"12-hourly, base time carrying a date", 2, 0, At(2020, 5, 5, 3), At(2024, 3, 10, 16), At(2024, 3, 10, 17),
         "03/11/2024 03:00:00", 0.5},
        // The 7-minute grid is counted from 12/31/1984 00:00:00: 86400 s is
        // no multiple of 420 s, so midnight is not on it.
        {"7 minutes, first day", 6, EncodeTime(0, 7, 0, 0), 0, At(1985, 1, 1), At(1985, 1, 2),
         "01/01/1985 00:02:00", 7.0 / 1440},
        {"7 minutes, second day", 6, EncodeTime(0, 7, 0, 0), 0, At(1985, 1, 2), At(1985, 1, 3),
         "01/02/1985 00:04:00", 7.0 / 1440},
        // Before the scale's zero the grid point at or after the start, not one interval later.
        {"7 minutes before 1985", 6, EncodeTime(0, 7, 0, 0), 0, At(1984, 12, 30, 23, 51, 40), At(1985, 1, 3),
         "12/30/1984 23:53:00", 7.0 / 1440},
        // Weekly from a Wednesday: the coming Sunday, or the one before while that is still ahead of now.
        {"weekly, now after the Sunday before", 4, 0, EncodeTime(8, 0, 0, 0), At(2024, 3, 13, 10),
         At(2024, 3, 13, 12), "03/17/2024 08:00:00", 7},
        {"weekly, now before the Sunday before", 4, 0, EncodeTime(8, 0, 0, 0), At(2024, 3, 13, 10),
         At(2024, 3, 1), "03/10/2024 08:00:00", 7},
        {"monthly in February of a common year", 5, 0, EncodeTime(7, 0, 0, 0), At(2023, 2, 15), At(2023, 2, 20),
         "03/01/2023 07:00:00", 28},
        {"monthly in February of a leap year", 5, 0, 0, At(2024, 2, 15), At(2024, 2, 20), "03/01/2024 00:00:00", 29},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FClock.Set(c.now);
        TVidUduzadevGroupItem g;
        g.IntType = static_cast<TIntervalKind>(c.intType);
        g.Interval = c.interval;
        g.BaseTime = c.baseTime;
        g.PeriodStart = c.periodStart;
        ComputeRunTimes(g, true);
        EXPECT_EQ(Text(g.NextRun), c.nextRun);
        EXPECT_NEAR(g.Period, c.period, 1e-12);
        EXPECT_GE(g.CatchUpRun, Now());
        EXPECT_LE(g.CatchUpRun - g.Period, Now() + 1e-9);
    }
}

// Restarted in the night of a month's first day, a group that owes the
// month before is due at BaseTime that same day, whatever the lengths of
// the two months.
TEST_F(RunTimes, CatchUpIsTheFirstGridPointFromNow) {
    struct Case {
        const char* startFrom;
        int intType;
        TDateTime now;
        const char* due;
    };
    const Case cases[] = {
        {"01/01/2024 00:00:00", 5, At(2024, 2, 1, 2), "02/01/2024 06:00:00"},   // 31-day month, then 29
        {"03/01/2024 00:00:00", 5, At(2024, 4, 1, 2), "04/01/2024 06:00:00"},   // 31, then 30
        {"02/01/2024 00:00:00", 5, At(2024, 3, 1, 2), "03/01/2024 06:00:00"},   // 29, then 31
        {"01/01/2024 00:00:00", 5, At(2024, 2, 1, 7), "03/01/2024 06:00:00"},   // after BaseTime: next month
        {"03/03/2024 00:00:00", 4, At(2024, 3, 10, 2), "03/10/2024 06:00:00"},  // weekly: this Sunday
        {"03/03/2024 00:00:00", 4, At(2024, 3, 10, 7), "03/17/2024 06:00:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.startFrom) + " at " + Text(c.now));
        FClock.Set(c.now);
        TVidUduzadevGroupItem g;
        g.IntType = static_cast<TIntervalKind>(c.intType);
        g.BaseTime = EncodeTime(6, 0, 0, 0);
        g.StartFrom = c.startFrom;
        EvaluateStartFrom(g);
        EXPECT_EQ(Text(DueTime(g)), c.due);
    }
}

TEST_F(RunTimes, MonthlyAdvanceTakesTheNextMonthsLength) {
    FClock.Set(At(2023, 6, 1));
    TVidUduzadevGroupItem g;
    g.IntType = TIntervalKind::Monthly;
    g.StartFrom = "02/15/2023 00:00:00";
    EvaluateStartFrom(g);
    EXPECT_DOUBLE_EQ(g.Period, 28);
    ASSERT_TRUE(AdvancePeriod(g));
    EXPECT_EQ(g.StartFrom, "03/15/2023 00:00:00");
    EXPECT_DOUBLE_EQ(g.Period, 31);
}

TEST_F(RunTimes, AdvanceOnlyWhenThePeriodHasBegun) {
    FClock.Set(At(2024, 3, 10, 12));
    TVidUduzadevGroupItem g;
    g.IntType = TIntervalKind::OneHour;
    g.StartFrom = "03/10/2024 13:00:00";
    EvaluateStartFrom(g);
    EXPECT_FALSE(AdvancePeriod(g));
    EXPECT_EQ(g.StartFrom, "03/10/2024 13:00:00");
    // A day of hourly steps keeps landing on whole seconds.
    FClock.Set(At(2024, 3, 12));
    for (int i = 0; i < 24; ++i) ASSERT_TRUE(AdvancePeriod(g));
    EXPECT_EQ(g.StartFrom, "03/11/2024 13:00:00");
}

TEST_F(RunTimes, NoGridNeverFires) {
    FClock.Set(At(2024, 3, 10, 12));
    TVidUduzadevGroupItem g;
    g.IntType = TIntervalKind::AsEntered;
    g.Interval = 0;
    g.CatchUpRun = 123;
    EvaluateStartFrom(g);
    EXPECT_EQ(g.NextRun, -1);
    EXPECT_EQ(g.CatchUpRun, 123);  // kept
    EXPECT_FALSE(AdvancePeriod(g));
    g.Interval = 0.1 / 86400;  // no whole-second step
    EvaluateStartFrom(g);
    EXPECT_EQ(g.NextRun, -1);
}

TEST_F(RunTimes, StartFromTexts) {
    const TDateTime now = At(2024, 3, 10, 14, 30, 15);
    FClock.Set(now);
    struct Case {
        const char* text;
        TDateTime periodStart;
    };
    const Case cases[] = {
        {"", now},
        {"Today", At(2024, 3, 10)},
        {"yesterday", At(2024, 3, 9)},
        {"NEXT HOUR", At(2024, 3, 10, 15)},
        {" Today", now},  // blanks make it no keyword, and no date either
        {"Today + 01:00:00", now},
        {"03/12/2024 06:30:00", At(2024, 3, 12, 6, 30)},
        {"03/12/2024", At(2024, 3, 12)},
        {"3/2/2024 7:05:09", At(2024, 3, 2, 7, 5, 9)},
        {"12/31/1899 10:00:00", now},  // before 1900
        {"13/45/2024", now},
        {"garbage", now},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TVidUduzadevGroupItem g;
        g.StartFrom = c.text;
        EvaluateStartFrom(g);
        EXPECT_EQ(Text(g.PeriodStart), Text(c.periodStart));
    }
}

// Instants the 32-bit scale cannot hold raise an error; they never wrap
// into another time.
TEST_F(RunTimes, OutsideTheTimeScaleRaises) {
    FClock.Set(At(2024, 3, 10));
    TVidUduzadevGroupItem g;
    g.StartFrom = "01/01/1910 00:00:00";
    EXPECT_THROW(EvaluateStartFrom(g), EConvertError);

    g.StartFrom = "01/18/2053 03:14:00";  // the next daily grid point is past the scale's end
    g.IntType = TIntervalKind::Daily;
    g.NextRun = 5;
    EXPECT_THROW(EvaluateStartFrom(g), EConvertError);
    EXPECT_EQ(g.NextRun, 5);  // unchanged

    FClock.Set(At(2053, 1, 18, 12));
    g.StartFrom = "01/17/2053 00:00:00";
    EXPECT_THROW(EvaluateStartFrom(g), EConvertError);  // "now" itself is past the end
}

// The wait after the n-th failure of a period in a row doubles from one
// minute and stops growing at half an hour.
TEST(Retry, BackOffDoublesUpToHalfAnHour) {
    constexpr struct { const char* Label; int Failures; int Minutes; } kCases[] = {
        {"no count yet waits as the first", 0, 1},
        {"first failure", 1, 1},
        {"second", 2, 2},
        {"third", 3, 4},
        {"fourth", 4, 8},
        {"fifth", 5, 16},
        {"sixth: 32 capped", 6, 30},
        {"seventh", 7, 30},
        {"far beyond any shift", 1000, 30},
    };
    const TDateTime failedAt = At(2026, 12, 13, 6, 0, 0);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Label);
        EXPECT_EQ(Text(RetryTime(failedAt, c.Failures)), Text(failedAt + c.Minutes / 1440.0));
    }
}

// A retry is due when it comes before the group's own due time; the group's
// grid point ends the back-off once it comes first.
TEST_F(RunTimes, ARetryIsDueUntilTheGridPointComesFirst) {
    // Every two hours from 06:00; the first attempt fails at 06:00:01.
    FClock.Set(At(2026, 12, 13, 6, 0, 1));
    TVidUduzadevGroupItem g;
    g.BaseTime = EncodeTime(6, 0, 0, 0);
    g.IntType = TIntervalKind::AsEntered;
    g.Interval = 2.0 / 24;
    g.StartFrom = "12/13/2026 06:00:00";
    std::vector<std::string> due;
    for (int failures = 1; failures <= 9; ++failures) {
        // The job's end evaluates the group again, then sets its retry.
        EvaluateStartFrom(g);
        g.RetryAt = RetryTime(Now(), failures);
        due.push_back(Text(DueTime(g)).substr(11));
        // The next attempt starts then and fails a second later.
        FClock.Set(DueTime(g) + 1.0 / 86400);
    }
    EXPECT_EQ(due, (std::vector<std::string>{"06:01:01", "06:03:02", "06:07:03", "06:15:04", "06:31:05", "07:01:06",
                                             "07:31:07", "08:00:00", "08:30:01"}));
    g.RetryAt = 0;
    EXPECT_EQ(Text(DueTime(g)), "12/13/2026 10:00:00");
}

// The periods a group owes at a moment, stepped as a job steps them.
TEST_F(RunTimes, PeriodsOwed) {
    constexpr struct {
        const char* Label;
        TIntervalKind Kind;
        double Interval;
        const char* Start;
        std::int64_t Owed;
    } kCases[] = {
        {"daily, the period of today has begun", TIntervalKind::Daily, 0, "12/13/2026 00:00:00", 1},
        {"daily, three days", TIntervalKind::Daily, 0, "12/11/2026 00:00:00", 3},
        {"daily, the next period has not begun", TIntervalKind::Daily, 0, "12/14/2026 00:00:00", 0},
        {"hourly, a period begins at this very second", TIntervalKind::OneHour, 0, "12/13/2026 04:30:00", 3},
        {"monthly, months of unequal length", TIntervalKind::Monthly, 0, "09/01/2026 00:00:00", 4},
        {"every second, capped", TIntervalKind::AsEntered, 1.0 / 86400, "01/01/2026 00:00:00", kMaxPeriodsOwed},
        {"no period", TIntervalKind::AsEntered, 0, "12/01/2026 00:00:00", 0},
    };
    FClock.Set(At(2026, 12, 13, 6, 30, 0));
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Label);
        TVidUduzadevGroupItem g;
        g.BaseTime = EncodeTime(6, 0, 0, 0);
        g.IntType = c.Kind;
        g.Interval = c.Interval;
        g.StartFrom = c.Start;
        EvaluateStartFrom(g);
        EXPECT_EQ(PeriodsOwed(g, Now()), c.Owed);
        // The job's own loop gives as many, where it is short enough to run.
        if (c.Owed > 0 && c.Owed < 100) {
            std::int64_t steps = 0;
            while (g.PeriodStart <= Now() && AdvancePeriod(g)) ++steps;
            EXPECT_EQ(steps, c.Owed);
        }
    }
}

TEST(RunQueue, OrderDuplicatesAndRemoval) {
    TVidUduzadevGroupItem never, zero, late, early, alsoEarly;
    never.NextRun = -1;
    zero.NextRun = 0;
    late.NextRun = 10, late.CatchUpRun = 300;
    early.NextRun = 200, early.CatchUpRun = 100;
    alsoEarly.NextRun = 150, alsoEarly.CatchUpRun = 250;
    EXPECT_EQ(CompareDueTimes(early, late), -1);
    EXPECT_EQ(CompareDueTimes(late, never), -1);
    EXPECT_EQ(CompareDueTimes(never, zero), 1);
    EXPECT_EQ(CompareDueTimes(zero, late), 1);
    EXPECT_EQ(CompareDueTimes(never, never), 0);

    TRunQueue q;
    for (auto* g : {&never, &late, &zero, &alsoEarly, &early}) EXPECT_TRUE(q.Insert(*g));
    EXPECT_FALSE(q.Insert(late));
    EXPECT_EQ(q.Count(), 5);
    EXPECT_TRUE(q.Remove(alsoEarly));
    EXPECT_FALSE(q.Remove(alsoEarly));
    std::vector<TVidUduzadevGroupItem*> order;
    while (auto* g = q.DeleteMin()) order.push_back(g);
    EXPECT_EQ(order, (std::vector<TVidUduzadevGroupItem*>{&early, &late, &zero, &never}));
    EXPECT_EQ(q.DeleteMin(), nullptr);

    // Grows past its first room for 16.
    std::vector<std::unique_ptr<TVidUduzadevGroupItem>> many;
    for (int i = 0; i < 40; ++i) {
        many.push_back(std::make_unique<TVidUduzadevGroupItem>());
        many.back()->NextRun = 1000 - i;
        q.Insert(*many.back());
    }
    EXPECT_EQ(q.DeleteMin(), many.back().get());
    q.Clear();
    EXPECT_EQ(q.Count(), 0);
}

}  // namespace
}  // namespace mv
