/*
 * Tests the schedule's group data: the defaults of a new group item, including a base time taken
 * from the clock or a given moment, and how Assign copies one group into another. It also covers
 * the rule that decides when StartFrom is kept, the group list's indexing and its errors, picking
 * the smallest free group number, and splitting an Interval into whole days and a time of day and
 * joining those parts back, both counted in days.
 */
#include "core/schedule/ScheduleDataDef.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include "core/timing/Clock.h"
#include "core/timing/DateTime.h"

namespace mv {
namespace {

// A group with every field away from its default, and a line in each list.
std::unique_ptr<TVidUduzadevGroupItem> FullGroup()
{
    auto g = std::make_unique<TVidUduzadevGroupItem>();
    g->Report.Key = "DailyRain";
    g->Report.Title = "Daily rain";
    g->Report.TimeRange = true;
    g->Report.Params[3] = "p4";
    g->Report.PropAccessed = "01/02/2024";
    g->Enabled = true;
    g->BaseTime = 0.25;
    g->IntType = TIntervalKind::AsEntered;
    g->Interval = 1.5;
    g->BeforeRun = "b";
    g->AfterRun = "a";
    g->StartFrom = "Yesterday";
    g->Output = TOutputKind::Printer;
    g->Printer = "p";
    g->OutputDir = "/o";
    g->OutputName = "n";
    g->OutputPrefix = "pre";
    g->OutputSuffix = "suf";
    g->OutputFormat = TOutputFormat::XML;
    g->TimeFrom = "Last Week";
    g->TimeTo = "Today";
    g->AbsTimeFrom = 45000;
    g->AbsTimeTo = 45001.5;
    g->Filter = "f.flt";
    g->Stations = {"S1"};
    g->Sensors = {"R1"};
    g->OtherParams = {"A=1"};
    g->SpecialParams = {"pReportTime"};
    g->GroupName = "RptSchGroup:7";
    g->RGIndex = 7;
    g->WaitForData = true;
    g->DataDeadlineHours = 30;
    g->PeriodStart = 45000.25;
    g->Period = 1;
    g->NextRun = 45001.25;
    g->CatchUpRun = 45002.25;
    g->Running = true;
    return g;
}

// The base time is the date part of the clock's now, so the clock's 23:59:59 is dropped.
TEST(ScheduleGroup, NewGroupDefaults)
{
    TSimulatedClock clock(EncodeDateTime(2024, 1, 31, 23, 59, 59, 0));
    TScopedClock scope(clock);
    TVidUduzadevGroupItem g;
    EXPECT_EQ(g.Output, TOutputKind::File);
    EXPECT_EQ(g.IntType, TIntervalKind::Daily);
    EXPECT_EQ(g.StartFrom, "Now");
    EXPECT_EQ(g.TimeFrom, "");
    EXPECT_EQ(g.TimeTo, "");
    EXPECT_FALSE(g.Enabled);
    EXPECT_EQ(g.BaseTime, EncodeDate(2024, 1, 31));
    EXPECT_EQ(g.Interval, 0);
    EXPECT_EQ(g.OutputFormat, TOutputFormat::PDF);
    EXPECT_EQ(g.Report, TReportItem{});
    EXPECT_TRUE(g.Stations.empty() && g.Sensors.empty() && g.OtherParams.empty() && g.SpecialParams.empty());
    EXPECT_FALSE(g.Running);
    EXPECT_FALSE(g.WaitForData);
    EXPECT_EQ(g.DataDeadlineHours, 6);
}

TEST(ScheduleGroup, NewGroupAtAGivenMoment)
{
    TSimulatedClock clock(EncodeDate(2030, 7, 1));
    TScopedClock scope(clock);
    // Given an explicit moment, the constructor takes the base date from it and ignores the clock.
    const TVidUduzadevGroupItem g(EncodeDateTime(2024, 1, 31, 23, 59, 59, 0));
    EXPECT_EQ(g.BaseTime, EncodeDate(2024, 1, 31));
}

TEST(ScheduleGroup, AssignCopiesAllButRunningAndAppendsLists)
{
    auto source = FullGroup();
    TVidUduzadevGroupItem copy;
    // Assign copies every field except Running, which stays false on the copy; setting Running
    // afterwards lets equality compare all the rest.
    copy.Assign(*source);
    EXPECT_FALSE(copy.Running);
    copy.Running = true;
    EXPECT_EQ(copy, *source);

    // List fields are appended to, not replaced, so a second Assign doubles each list and earlier
    // entries stay in front.
    copy.Assign(*source);
    EXPECT_EQ(copy.Stations, (std::vector<std::string>{"S1", "S1"}));
    EXPECT_EQ(copy.SpecialParams, (std::vector<std::string>{"pReportTime", "pReportTime"}));

    TVidUduzadevGroupItem holding;
    holding.OtherParams = {"Old=0"};
    holding.Assign(*source);
    EXPECT_EQ(holding.OtherParams, (std::vector<std::string>{"Old=0", "A=1"}));

    // Assigning a group to itself appends each list to itself as well.
    source->Assign(*source);
    EXPECT_EQ(source->Sensors, (std::vector<std::string>{"R1", "R1"}));
}

// The retry state belongs to the group that failed: a copy (another group,
// a job's copy, a forecast) starts without one.
TEST(ScheduleGroup, AssignLeavesTheRetryStateBehind)
{
    auto source = FullGroup();
    source->RetryAt = 45000.5;
    source->FailedPeriod = 45000.25;
    source->FailedAttempts = 3;
    TVidUduzadevGroupItem copy;
    // RetryAt, FailedPeriod and FailedAttempts come out zero on the copy, while the schedule state
    // such as PeriodStart is copied.
    copy.Assign(*source);
    EXPECT_EQ(copy.RetryAt, 0);
    EXPECT_EQ(copy.FailedPeriod, 0);
    EXPECT_EQ(copy.FailedAttempts, 0);
    EXPECT_EQ(copy.PeriodStart, source->PeriodStart);
}

TEST(ScheduleGroup, StartFromRule)
{
    constexpr struct {
        const char* Label;
        bool TimeRange;
        const char* Special; // nullptr: no special parameter
        const char* Expected;
    } kCases[] = {
        {"no time range, no pReportTime", false, nullptr, "Now"},
        {"pReportTime keeps the start", false, "pReportTime", "01/31/2024 06:00:00"},
        {"time range keeps the start", true, nullptr, "01/31/2024 06:00:00"},
        {"name compares exactly", false, "preporttime", "Now"},
    };
    // StartFrom is kept only when the report has a time range or SpecialParams holds exactly
    // "pReportTime", with case counted; otherwise it becomes "Now".
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Label);
        TVidUduzadevGroupItem g;
        g.StartFrom = "01/31/2024 06:00:00";
        g.Report.TimeRange = c.TimeRange;
        if (c.Special)
            g.SpecialParams = {c.Special};
        ApplyStartFromRule(g);
        EXPECT_EQ(g.StartFrom, c.Expected);
    }
}

TEST(ScheduleGroups, AddDeleteAndIndexes)
{
    TVidUduzadevGroups groups;
    for (int i = 1; i <= 20; ++i) {
        auto g = std::make_unique<TVidUduzadevGroupItem>();
        g->RGIndex = i;
        groups.Add(std::move(g));
    }
    ASSERT_EQ(groups.Count(), 20);
    EXPECT_EQ(groups.Items(19).RGIndex, 20);

    // Indexes count from 0, and Delete moves every later item down by one.
    groups.Delete(0);
    EXPECT_EQ(groups.Count(), 19);
    EXPECT_EQ(groups.Items(0).RGIndex, 2);
    EXPECT_EQ(groups.Items(1).RGIndex, 3);

    try {
        groups.Items(19);
        FAIL() << "index past the end accepted";
    } catch (const std::out_of_range& e) {
        // The message carries the rejected index; -1 is rejected as well.
        EXPECT_STREQ(e.what(), "List index out of bounds (19)");
    }
    EXPECT_THROW(groups.Items(-1), std::out_of_range);
    EXPECT_THROW(groups.Delete(19), std::out_of_range);

    groups.Clear();
    EXPECT_EQ(groups.Count(), 0);
}

TEST(GroupNumbering, SmallestFreeNumberComparedAsText)
{
    std::vector<std::string> allBut999;
    for (int i = 1; i <= 998; ++i)
        allBut999.push_back(std::to_string(i));
    std::vector<std::string> all = allBut999;
    all.push_back("999");
    std::vector<std::string> allAndMore = all;
    allAndMore.push_back("1000");
    const struct {
        const char* Label;
        std::vector<std::string> Taken;
        int Expected;
    } kCases[] = {
        {"empty", {}, 1},
        {"gap", {"1", "2", "4"}, 3},
        {"gaps, taken out of order", {"5", "3", "1", "2"}, 4},
        {"after the last", {"1", "2", "3", "4"}, 5},
        {"a number twice", {"1", "1", "2"}, 3},
        {"texts, not values", {"01", " 1"}, 1},
        {"no group numbers below 1", {"0", "-1"}, 1},
        {"only 999 free", allBut999, 999},
        {"all taken", all, 0},
        {"none above 999", allAndMore, 0},
    };
    // The result is the smallest of 1 to 999 whose decimal text is not in the list, so "01" and "
    // 1" do not take 1. It is 0 when all 999 are taken; a number above 999 is never given.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Label);
        EXPECT_EQ(FreeGroupNumber(c.Taken), c.Expected);
    }
}

// The editor shows an Interval as whole days and a time of day, to the
// second; what it shows must be the interval rounded to the millisecond.
TEST(IntervalParts, SplitIntoWholeDaysAndATimeOfDay)
{
    const double ms = 1.0 / kMSecsPerDay;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        const char* Label;
        TDateTime Interval;
        long long Days;
        TDateTime TimeOfDay;
    } kCases[] = {
        {"zero", 0, 0, 0},
        {"a day and six hours", 1.25, 1, 0.25},
        {"a time of day only", 0.5, 0, 0.5},
        {"a week less a second", 7 - 1.0 / 86400, 6, 86399000 * ms},
        {"a millisecond before midnight", 3 - ms, 2, 86399999 * ms},
        {"a hair before midnight rounds to the next day", 2.9999999999, 3, 0},
        {"a hair after midnight rounds to the day", 3.0000000001, 3, 0},
        {"less than half a millisecond is dropped", 2 + 0.4 * ms, 2, 0},
        {"more than half a millisecond counts", 2 + 0.6 * ms, 2, 1 * ms},
        {"negative: the day before plus a time", -0.25, -1, 0.75},
        {"negative whole days", -2, -2, 0},
        {"a hair below zero is zero", -0.4 * ms, 0, 0},
        {"not a number", nan, 0, 0},
        {"infinite", inf, 0, 0},
        {"too many days for a count", 1e15, 0, 0},
        {"many days", 1e6 + 0.5, 1000000, 0.5},
    };
    // The interval is rounded to the millisecond and then split into its floor in days and the
    // rest: 3 - ms gives 2 days and 86399999 ms, while 2.9999999999 rounds to 3 and gives 3 days
    // and no time. -0.25 gives -1 day and 0.75, and NaN, infinity and 1e15 days give zero for
    // both.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Label);
        const TIntervalParts parts = SplitInterval(c.Interval);
        EXPECT_EQ(parts.Days, c.Days);
        EXPECT_DOUBLE_EQ(parts.TimeOfDay, c.TimeOfDay);
    }
}

TEST(IntervalParts, JoinKeepsThePartThatDoesNotRead)
{
    const struct {
        const char* Label;
        TDateTime Old;
        std::optional<int> Days;
        std::optional<TDateTime> TimeOfDay;
        TDateTime Expected;
    } kCases[] = {
        {"both read", 2.25, 3, 0.5, 3.5},
        {"days unreadable", 2.25, std::nullopt, 0.5, 2.5},
        {"time unreadable", 2.25, 3, std::nullopt, 3.25},
        {"neither reads", 2.25, std::nullopt, std::nullopt, 2.25},
        {"zero days", 2.25, 0, 0.75, 0.75},
        {"negative old interval: days from its floor", -0.25, std::nullopt, 0.5, -0.5},
        {"negative old interval: time above its floor", -0.25, 0, std::nullopt, 0.75},
    };
    // A part that did not read is taken from the old interval's split: its floor for the days and
    // the remainder for the time. For -0.25 the floor is -1 and the remainder 0.75, so a time of
    // 0.5 alone gives -0.5 and 0 days alone give 0.75.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Label);
        EXPECT_DOUBLE_EQ(JoinInterval(c.Old, c.Days, c.TimeOfDay), c.Expected);
    }
}

} // namespace
} // namespace mv
