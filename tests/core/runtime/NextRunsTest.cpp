// The next runs of a group: when each coming period is reported and over
// which data range, walked as the scheduler and its jobs walk them.
#include "core/runtime/NextRuns.h"
#include "core/runtime/RunTimes.h"
#include "core/schedule/ScheduleDataDef.h"
#include "core/timing/Clock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mv {
namespace {

TDateTime T(const char* text) { return StrToDateTimeFmt(text, kStartFromPattern, 0); }
std::string Text(TDateTime t) { return FormatDateTime(kStartFromPattern, t); }

// "run at | period start | data from - data to" (no range: "no data range").
std::vector<std::string> Lines(const std::vector<TNextRun>& runs) {
    std::vector<std::string> out;
    for (const TNextRun& r : runs)
        out.push_back(Text(r.RunAt) + " | " + Text(r.PeriodStart) + " | " +
                      (r.HasDataRange ? Text(r.DataStart) + " - " + Text(r.DataEnd) : "no data range"));
    return out;
}

struct TGroupSpec {
    TIntervalKind Kind = TIntervalKind::Daily;
    const char* Base = "00:00:00";
    TDateTime Interval = 0;  // AsEntered only
    const char* StartFrom = "Now";
    bool TimeRange = true;
    const char* TimeFrom = "Yesterday";
    const char* TimeTo = "Today";
    const char* AbsFrom = "01/01/2026 00:00:00";  // for "As Entered Below:"
};

void Fill(TVidUduzadevGroupItem& g, const TGroupSpec& s) {
    g.Enabled = true;
    g.RGIndex = 7;
    g.IntType = s.Kind;
    g.BaseTime = *TryStrToTime(s.Base);
    g.Interval = s.Interval;
    g.StartFrom = s.StartFrom;
    g.Report.TimeRange = s.TimeRange;
    g.TimeFrom = s.TimeFrom;
    g.TimeTo = s.TimeTo;
    g.AbsTimeFrom = T(s.AbsFrom);
}

class NextRunsTest : public ::testing::Test {
protected:
    // Far from every case's `now`: NextRuns must not read the clock.
    TSimulatedClock FClock{T("06/01/2040 12:00:00")};
    TScopedClock FScope{FClock};
};

TEST_F(NextRunsTest, RunTimesAndDataRangesByIntervalAndKeywords) {
    const struct {
        const char* Label;
        TGroupSpec Group;
        const char* Now;
        int Count;
        std::vector<std::string> Expected;
    } kCases[] = {
        {"hourly from a coming hour, Last Hour to This Hour",
         {TIntervalKind::OneHour, "00:00:00", 0, "12/14/2026 09:00:00", true, "Last Hour", "This Hour"},
         "12/14/2026 08:20:00", 3,
         {"12/14/2026 09:00:00 | 12/14/2026 09:00:00 | 12/14/2026 08:00:00 - 12/14/2026 09:00:00",
          "12/14/2026 10:00:00 | 12/14/2026 10:00:00 | 12/14/2026 09:00:00 - 12/14/2026 10:00:00",
          "12/14/2026 11:00:00 | 12/14/2026 11:00:00 | 12/14/2026 10:00:00 - 12/14/2026 11:00:00"}},
        // Today's period began at 00:00 and its 06:00 has passed: it runs
        // with tomorrow's at tomorrow's 06:00.
        {"daily at 06:00 from Today, Yesterday to Today",
         {TIntervalKind::Daily, "06:00:00", 0, "Today", true, "Yesterday", "Today"},
         "03/10/2024 14:00:00", 3,
         {"03/11/2024 06:00:00 | 03/10/2024 00:00:00 | 03/09/2024 00:00:00 - 03/10/2024 00:00:00",
          "03/11/2024 06:00:00 | 03/11/2024 00:00:00 | 03/10/2024 00:00:00 - 03/11/2024 00:00:00",
          "03/12/2024 06:00:00 | 03/12/2024 00:00:00 | 03/11/2024 00:00:00 - 03/12/2024 00:00:00"}},
        // Weeks start on Sunday, and on a Sunday "This Week" is the Sunday
        // before: the range is the week before the one that just ended.
        {"weekly from a Sunday, Last Week to This Week",
         {TIntervalKind::Weekly, "07:00:00", 0, "12/13/2026 00:00:00", true, "Last Week", "This Week"},
         "12/10/2026 12:00:00", 3,
         {"12/13/2026 07:00:00 | 12/13/2026 00:00:00 | 11/29/2026 00:00:00 - 12/06/2026 00:00:00",
          "12/20/2026 07:00:00 | 12/20/2026 00:00:00 | 12/06/2026 00:00:00 - 12/13/2026 00:00:00",
          "12/27/2026 07:00:00 | 12/27/2026 00:00:00 | 12/13/2026 00:00:00 - 12/20/2026 00:00:00"}},
        // Months of 31, 28 and 31 days; the start of the range as entered.
        {"monthly across February, As Entered Below: to Today",
         {TIntervalKind::Monthly, "02:00:00", 0, "01/01/2027 00:00:00", true, "As Entered Below:", "Today"},
         "12/20/2026 09:00:00", 3,
         {"01/01/2027 02:00:00 | 01/01/2027 00:00:00 | 01/01/2026 00:00:00 - 01/01/2027 00:00:00",
          "02/01/2027 02:00:00 | 02/01/2027 00:00:00 | 01/01/2026 00:00:00 - 02/01/2027 00:00:00",
          "03/01/2027 02:00:00 | 03/01/2027 00:00:00 | 01/01/2026 00:00:00 - 03/01/2027 00:00:00"}},
        // Every 36 hours on a grid counted from 12/31/1984 00:00, which
        // puts a point at 12/15/2026 00:00; the periods are 36 hours apart.
        {"as entered, 1 day 12 hours",
         {TIntervalKind::AsEntered, "00:00:00", 1.5, "12/14/2026 00:00:00", true, "Yesterday", "Today"},
         "12/13/2026 10:00:00", 3,
         {"12/15/2026 00:00:00 | 12/14/2026 00:00:00 | 12/13/2026 00:00:00 - 12/14/2026 00:00:00",
          "12/16/2026 12:00:00 | 12/15/2026 12:00:00 | 12/14/2026 00:00:00 - 12/15/2026 00:00:00",
          "12/18/2026 00:00:00 | 12/17/2026 00:00:00 | 12/16/2026 00:00:00 - 12/17/2026 00:00:00"}},
        // A report without a period of its own starts again from the end
        // of each job ("Now"), taken as a second after its start.
        {"hourly report without a time range",
         {TIntervalKind::OneHour, "00:00:00", 0, "Now", false},
         "12/14/2026 08:20:10", 3,
         {"12/14/2026 09:00:00 | 12/14/2026 08:20:10 | no data range",
          "12/14/2026 10:00:00 | 12/14/2026 09:00:01 | no data range",
          "12/14/2026 11:00:00 | 12/14/2026 10:00:01 | no data range"}},
        // Owed periods all run in the job at the first run-grid time at or
        // after now, oldest first; the next one on its own grid time.
        {"catch-up between grid times",
         {TIntervalKind::OneHour, "00:30:00", 0, "12/14/2026 07:00:00", true, "Last Hour", "This Hour"},
         "12/14/2026 10:10:00", 5,
         {"12/14/2026 10:30:00 | 12/14/2026 07:00:00 | 12/14/2026 06:00:00 - 12/14/2026 07:00:00",
          "12/14/2026 10:30:00 | 12/14/2026 08:00:00 | 12/14/2026 07:00:00 - 12/14/2026 08:00:00",
          "12/14/2026 10:30:00 | 12/14/2026 09:00:00 | 12/14/2026 08:00:00 - 12/14/2026 09:00:00",
          "12/14/2026 10:30:00 | 12/14/2026 10:00:00 | 12/14/2026 09:00:00 - 12/14/2026 10:00:00",
          "12/14/2026 11:30:00 | 12/14/2026 11:00:00 | 12/14/2026 10:00:00 - 12/14/2026 11:00:00"}},
        {"catch-up on a grid time: at once",
         {TIntervalKind::Daily, "06:00:00", 0, "12/12/2026 00:00:00", true, "Yesterday", "Today"},
         "12/14/2026 06:00:00", 4,
         {"12/14/2026 06:00:00 | 12/12/2026 00:00:00 | 12/11/2026 00:00:00 - 12/12/2026 00:00:00",
          "12/14/2026 06:00:00 | 12/13/2026 00:00:00 | 12/12/2026 00:00:00 - 12/13/2026 00:00:00",
          "12/14/2026 06:00:00 | 12/14/2026 00:00:00 | 12/13/2026 00:00:00 - 12/14/2026 00:00:00",
          "12/15/2026 06:00:00 | 12/15/2026 00:00:00 | 12/14/2026 00:00:00 - 12/15/2026 00:00:00"}},
        // The scale ends on 01/18/2053 03:14:07: the list ends before.
        {"periods past the end of the time scale end the list",
         {TIntervalKind::Daily, "01:00:00", 0, "01/16/2053 00:00:00", true, "Yesterday", "Today"},
         "01/15/2053 12:00:00", 5,
         {"01/16/2053 01:00:00 | 01/16/2053 00:00:00 | 01/15/2053 00:00:00 - 01/16/2053 00:00:00",
          "01/17/2053 01:00:00 | 01/17/2053 00:00:00 | 01/16/2053 00:00:00 - 01/17/2053 00:00:00",
          "01/18/2053 01:00:00 | 01/18/2053 00:00:00 | 01/17/2053 00:00:00 - 01/18/2053 00:00:00"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Label);
        TVidUduzadevGroupItem g(T(c.Now));
        Fill(g, c.Group);
        EXPECT_EQ(Lines(NextRuns(g, T(c.Now), c.Count)), c.Expected);
    }
}

// The forecast leaves the group as it was, and the scheduler reaches the
// same first run when it evaluates the group itself.
TEST_F(NextRunsTest, LeavesTheGroupAndAgreesWithTheScheduler) {
    const TDateTime now = T("12/14/2026 10:10:00");
    TVidUduzadevGroupItem g(now);
    Fill(g, {TIntervalKind::OneHour, "00:30:00", 0, "Yesterday", true, "Last Hour", "This Hour"});
    const std::vector<TNextRun> runs = NextRuns(g, now, 3);
    EXPECT_EQ(g.StartFrom, "Yesterday");
    EXPECT_EQ(g.PeriodStart, 0);
    ASSERT_EQ(runs.size(), 3u);
    EvaluateStartFrom(g, now);
    EXPECT_EQ(Text(runs[0].RunAt), Text(DueTime(g)));
    EXPECT_EQ(Text(runs[0].PeriodStart), Text(g.PeriodStart));
    const TReportTimeRange range = GroupDataRange(g);
    EXPECT_EQ(Text(runs[0].DataStart), Text(range.From));
    EXPECT_EQ(Text(runs[0].DataEnd), Text(range.To));
}

TEST_F(NextRunsTest, GroupsThatDoNotRun) {
    const TDateTime now = T("12/14/2026 10:00:00");
    TVidUduzadevGroupItem disabled(now), noGrid(now), fine(now);
    Fill(disabled, {});
    disabled.Enabled = false;
    Fill(noGrid, {TIntervalKind::AsEntered, "00:00:00", 0});
    Fill(fine, {});
    // A kind the editor does not offer, with run times of an earlier evaluation.
    TVidUduzadevGroupItem unknownKind(now);
    Fill(unknownKind, {static_cast<TIntervalKind>(9)});
    unknownKind.NextRun = unknownKind.CatchUpRun = T("12/14/2026 11:00:00");
    unknownKind.Period = 1;
    EXPECT_TRUE(NextRuns(disabled, now, 5).empty());
    EXPECT_TRUE(NextRuns(noGrid, now, 5).empty());
    EXPECT_TRUE(NextRuns(unknownKind, now, 5).empty());
    EXPECT_TRUE(NextRuns(fine, now, 0).empty());
    EXPECT_EQ(NextRuns(fine, now, kMaxNextRuns + 50).size(), static_cast<std::size_t>(kMaxNextRuns));

    TVidUduzadevGroupItem beyond(now);
    Fill(beyond, {TIntervalKind::Daily, "00:00:00", 0, "01/01/2060 00:00:00"});
    try {
        NextRuns(beyond, now, 5);
        FAIL() << "times beyond the scale were forecast";
    } catch (const EConvertError& e) {
        EXPECT_NE(std::string(e.what()).find("2060"), std::string::npos) << e.what();
    }
}

TEST_F(NextRunsTest, FormatsTabSeparatedLines) {
    TNextRun withRange{T("12/14/2026 10:30:00"), T("12/14/2026 07:00:00"), T("12/14/2026 06:00:00"),
                       T("12/14/2026 07:00:00"), true};
    TNextRun without{T("12/14/2026 11:00:00"), T("12/14/2026 10:00:00"), 0, 0, false};
    EXPECT_EQ(FormatNextRuns({withRange, without}, 12),
              "group\trun at\tperiod start\tdata from\tdata to\n"
              "12\t2026-12-14 10:30:00\t2026-12-14 07:00:00\t2026-12-14 06:00:00\t2026-12-14 07:00:00\n"
              "12\t2026-12-14 11:00:00\t2026-12-14 10:00:00\t\t\n");
    EXPECT_EQ(FormatNextRuns({}, 3), "group\trun at\tperiod start\tdata from\tdata to\n");
}

}  // namespace
}  // namespace mv
