// Retry of failed periods, job holds and group outcomes, with the real
// engine on the demo data sources and the simulated clock: a database that
// is down when a daily group falls due and back a minute later, a job that
// holds its period, and what the outcome listener hears of each.
#include "JobTestSupport.h"

#include <algorithm>
#include <atomic>

namespace mv {
namespace {

using test::At;
using test::ReadFile;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Retry : public test::Jobs {
protected:
    std::unique_ptr<TScheduler> Make(TScheduleFile& file, bool retry = true) {
        TSchedulerOptions options{FDir.Dir(), false, 300ms};
        options.RetryFailed = retry;
        options.Outcomes = FOutcomes;
        options.HoldHook = FHoldHook;
        auto s = std::make_unique<TScheduler>(FGroups, &file, FLog, FConnection, FLoop, &FView, std::move(options));
        s->RebuildRunQueue();
        return s;
    }
    // A tick at `at`, which must start a job, and the job's end.
    void RunAt(TScheduler& s, TDateTime at) {
        FClock.Set(at);
        s.tmrRunReportTimer();
        ASSERT_EQ(s.RunningJobCount(), 1) << FMemo.All();
        ASSERT_TRUE(FLoop.RunUntil([&] { return s.RunningJobCount() == 0; })) << FMemo.All();
    }
    // The calls heard, as "kind period owed" lines.
    std::vector<std::string> Heard() const {
        std::vector<std::string> lines;
        for (const auto& [kind, o] : FOutcomes->Calls)
            lines.push_back(kind + " " + FormatDateTime("mm/dd", o.Period) + " " + std::to_string(o.PeriodsOwed));
        return lines;
    }
    std::string FirstLineStarting(const std::string& prefix) const {
        for (const auto& l : FMemo.FLines)
            if (l.rfind(prefix, 0) == 0) return l;
        return {};
    }

    std::shared_ptr<test::TOutcomeRecorder> FOutcomes = std::make_shared<test::TOutcomeRecorder>();
    std::function<std::optional<TJobHold>(const TVidUduzadevGroupItem&)> FHoldHook;
};

// The database is down when the daily group falls due at 06:00: the period
// is tried again a minute later, when the database is back, and delivered
// then, not a day later. The listener hears the failure, then the delivery.
// With retry off the group waits for the next day, as it always did.
TEST_F(Retry, ADailyGroupDeliversOnceItsDatabaseIsBack) {
    for (const bool retry : {true, false}) {
        SCOPED_TRACE(retry ? "retry on" : "retry off");
        FGroups.Clear();
        FMemo.FLines.clear();
        FOutcomes->Calls.clear();
        fs::remove(FOut + "rain 2024-03-07.CSV");
        FClock.Set(At(2024, 3, 7, 5, 59, 59));
        FGroups.Add(DailyGroup(3, "03/07/2024 00:00:00"));
        FConnection.Set({"MVDEMO_GONE", "", ""});
        TScheduleFile& file = OpenScheduleFile();
        auto s = Make(file, retry);
        RunAt(*s, At(2024, 3, 7, 6, 0, 1));
        const std::string error = FirstLineStarting("Error 1700: ");
        ASSERT_FALSE(error.empty()) << FMemo.All();
        EXPECT_FALSE(fs::exists(FOut + "rain 2024-03-07.CSV"));
        ASSERT_EQ(FOutcomes->Calls.size(), 1u);
        const TGroupOutcome failed = FOutcomes->Calls[0].second;
        EXPECT_EQ(FOutcomes->Calls[0].first, "failed");
        EXPECT_EQ(failed.GroupId, FGroups.Items(0).GroupId);
        EXPECT_EQ(failed.GroupNumber, 3);
        EXPECT_EQ(failed.ReportTitle, "Period counts");
        EXPECT_EQ(failed.Period, At(2024, 3, 7));
        EXPECT_EQ(test::AsShown(failed.Error), error);  // as the job posted it
        EXPECT_EQ(failed.PeriodsOwed, 1);
        EXPECT_EQ(failed.At, At(2024, 3, 7, 6, 0, 1));

        FConnection.Set({"MVDEMO", "", ""});  // the database is back
        if (!retry) {
            EXPECT_EQ(FView.Time, "03/08/2024 06:00:00");
            EXPECT_FALSE(FMemo.HasPrefix("Group 3: the period")) << FMemo.All();
            FClock.Set(At(2024, 3, 7, 6, 30, 0));
            s->tmrRunReportTimer();
            EXPECT_EQ(s->RunningJobCount(), 0);
            continue;
        }
        EXPECT_TRUE(FMemo.Has("Group 3: the period 03/07/2024 00:00:00 failed; it is tried again at 03/07/2024 "
                              "06:01:01 (attempt 2)."))
            << FMemo.All();
        EXPECT_EQ(FView.Time, "03/07/2024 06:01:01");
        FClock.Set(At(2024, 3, 7, 6, 1, 0));
        s->tmrRunReportTimer();
        EXPECT_EQ(s->RunningJobCount(), 0);  // not before its time

        RunAt(*s, At(2024, 3, 7, 6, 1, 1));
        EXPECT_TRUE(fs::exists(FOut + "rain 2024-03-07.CSV")) << FMemo.All();
        EXPECT_EQ(FGroups.Items(0).StartFrom, "03/08/2024 00:00:00");
        EXPECT_EQ(FGroups.Items(0).RetryAt, 0);
        EXPECT_EQ(FView.Time, "03/08/2024 06:00:00");
        ASSERT_EQ(Heard(), (std::vector<std::string>{"failed 03/07 1", "delivered 03/07 0"}));
        EXPECT_EQ(FOutcomes->Calls[1].second.Error, "");
        EXPECT_EQ(FOutcomes->Calls[1].second.At, At(2024, 3, 7, 6, 1, 1));
        EXPECT_EQ(FOutcomes->Calls[1].second.GroupId, failed.GroupId);
        // Delivered once: nothing runs again before the next day.
        for (const TDateTime later : {At(2024, 3, 7, 6, 3, 1), At(2024, 3, 7, 23, 59, 59)}) {
            FClock.Set(later);
            s->tmrRunReportTimer();
            EXPECT_EQ(s->RunningJobCount(), 0);
        }
        EXPECT_EQ(std::count(FMemo.FLines.begin(), FMemo.FLines.end(), "File Name: " + FOut + "rain 2024-03-07.CSV"),
                  2)  // the failed attempt named it too
            << FMemo.All();
    }
}

// A catch-up of three days: each period is heard delivered once, oldest
// first, with what is still owed after it. "Run Again" of one of them is
// heard too, and changes no retry state: failing, it sets no retry.
TEST_F(Retry, EachMadePeriodIsHeardOnceRunAgainToo) {
    FClock.Set(At(2024, 3, 7, 5, 59, 59));
    TVidUduzadevGroupItem& g = FGroups.Add(DailyGroup(3, "03/05/2024 00:00:00"));
    TScheduleFile& file = OpenScheduleFile();
    auto s = Make(file);
    RunAt(*s, At(2024, 3, 7, 6, 0, 1));
    EXPECT_FALSE(FMemo.HasPrefix("Error")) << FMemo.All();
    EXPECT_EQ(Heard(), (std::vector<std::string>{"delivered 03/05 2", "delivered 03/06 1", "delivered 03/07 0"}));

    FOutcomes->Calls.clear();
    FClock.Set(At(2024, 3, 7, 9, 0, 0));
    s->RunPeriodsAgain({TPeriodKey{g.GroupId, At(2024, 3, 6)}});
    ASSERT_TRUE(FLoop.RunUntil([&] { return s->RunningJobCount() == 0; })) << FMemo.All();
    EXPECT_EQ(Heard(), (std::vector<std::string>{"delivered 03/06 0"}));

    FOutcomes->Calls.clear();
    FConnection.Set({"MVDEMO_GONE", "", ""});
    s->RunPeriodsAgain({TPeriodKey{g.GroupId, At(2024, 3, 6)}});
    ASSERT_TRUE(FLoop.RunUntil([&] { return s->RunningJobCount() == 0; })) << FMemo.All();
    EXPECT_EQ(Heard(), (std::vector<std::string>{"failed 03/06 0"}));
    EXPECT_EQ(g.RetryAt, 0);
    EXPECT_EQ(g.FailedAttempts, 0);
    EXPECT_FALSE(FMemo.HasPrefix("Group 3: the period")) << FMemo.All();
    EXPECT_EQ(FView.Time, "03/08/2024 06:00:00");
}

// A job that holds its period (its data are not complete) ends without a
// failure: the group starts again at the hold's end, or at its own next due
// time when that comes first, with no back-off and nothing told.
TEST_F(Retry, AHeldPeriodRunsAgainWhenTheHoldEnds) {
    struct Case {
        const char* Label;
        TDateTime Until;
        const char* NextTime;
    };
    const Case cases[] = {
        {"hold for twenty minutes", At(2024, 3, 7, 6, 20, 0), "03/07/2024 06:20:00"},
        {"hold past the next grid point", At(2024, 3, 8, 8, 0, 0), "03/08/2024 06:00:00"},
        {"hold that ended already", At(2024, 3, 7, 5, 0, 0), "03/07/2024 06:00:01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Label);
        FGroups.Clear();
        FMemo.FLines.clear();
        FOutcomes->Calls.clear();
        fs::remove(FOut + "rain 2024-03-07.CSV");
        std::atomic<int> asked{0};
        FHoldHook = [&asked, until = c.Until](const TVidUduzadevGroupItem&) -> std::optional<TJobHold> {
            if (asked++ == 0) return TJobHold{until, "data"};
            return std::nullopt;
        };
        FClock.Set(At(2024, 3, 7, 5, 59, 59));
        FGroups.Add(DailyGroup(3, "03/07/2024 00:00:00"));
        TScheduleFile& file = OpenScheduleFile();
        auto s = Make(file);
        RunAt(*s, At(2024, 3, 7, 6, 0, 1));
        EXPECT_EQ(asked.load(), 1);
        EXPECT_FALSE(fs::exists(FOut + "rain 2024-03-07.CSV"));
        EXPECT_EQ(FView.Time, c.NextTime);
        EXPECT_TRUE(FOutcomes->Calls.empty());
        EXPECT_FALSE(FMemo.HasPrefix("Group 3: the period")) << FMemo.All();
        EXPECT_EQ(FGroups.Items(0).FailedAttempts, 0);

        RunAt(*s, DueTime(FGroups.Items(0)));
        EXPECT_TRUE(fs::exists(FOut + "rain 2024-03-07.CSV")) << FMemo.All();
        ASSERT_FALSE(FOutcomes->Calls.empty());
        EXPECT_EQ(Heard().front(), "delivered 03/07 " + std::string(c.Until > At(2024, 3, 8) ? "1" : "0"));
        EXPECT_EQ(FGroups.Items(0).RetryAt, 0);
    }
}

}  // namespace
}  // namespace mv
