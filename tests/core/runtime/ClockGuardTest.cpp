// The clock guard: a wall clock that jumps forward holds catch-ups until it
// is confirmed or set right; a clock set back makes nothing twice; a clock
// behind the program's last run is said at start-up. The real engine on the
// demo database, the real SQLite ledger, the simulated clock (Jump moves the
// wall clock without the monotonic one).
#include "JobTestSupport.h"

#include "core/ledger/SqliteLedger.h"
#include "core/runtime/ClockGuard.h"

namespace mv {
namespace {

using test::At;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kHourly = "11111111111111111111111111111111";
const std::string kDaily = "22222222222222222222222222222222";
// 2 days 50 minutes, in days.
constexpr TDateTime kJump = 2 + 50.0 / 1440;

class ClockGuard : public test::Jobs {
protected:
    void SetUp() override {
        Jobs::SetUp();
        FLedger = std::make_shared<TSqliteLedger>(LedgerPathFor(FDir.Dir() + TScheduleFile::kFileName));
        ASSERT_TRUE(FLedger->Open(Now()).Open);
    }

    // Hourly on the hour from `startFrom`, a CSV file per hour with the day's data.
    TVidUduzadevGroupItem& AddHourly(int index, const std::string& startFrom) {
        auto g = DailyGroup(index, startFrom);
        g->GroupId = kHourly;
        g->IntType = TIntervalKind::OneHour;
        g->BaseTime = 0;
        g->OutputName = "hourly yyyy-mm-dd hhmi";
        return FGroups.Add(std::move(g));
    }

    std::unique_ptr<TScheduler> MakeGuarded(std::function<void(TJobStep, const TPeriodKey&)> hook = {}) {
        TSchedulerOptions o{FDir.Dir(), false, 2000ms};
        o.Ledger = FLedger;
        o.StepHook = std::move(hook);
        return std::make_unique<TScheduler>(FGroups, &OpenScheduleFile(), FLog, FConnection, FLoop, &FView, std::move(o));
    }

    // Ticks `s` until no job runs or waits for a slot.
    void RunAll(TScheduler& s) {
        ASSERT_TRUE(FLoop.RunUntil([&] { return s.RunningJobCount() == 0 && s.Waiting().Count() == 0; },
                                   [&] { s.tmrRunReportTimer(); }))
            << FMemo.All();
    }

    // Time passes in steps of `seconds` up to `until`, the scheduler ticking at each.
    void PassTime(TScheduler& s, TDateTime until, double seconds = 60) {
        while (Now() < until) {
            FClock.AdvanceSeconds(seconds);
            s.tmrRunReportTimer();
            RunAll(s);
        }
    }

    // The ledger's rows of a group, oldest first.
    std::vector<TLedgerRow> Rows(const std::string& id) {
        std::vector<TLedgerRow> rows;
        TPeriodFilter filter;
        filter.GroupId = id;
        filter.OldestFirst = true;
        filter.Limit = kMaxPageRows;
        const TLedgerStatus s = FLedger->Periods(filter, rows);
        EXPECT_TRUE(s.Ok()) << s.Message;
        return rows;
    }

    // Every hour from `from` up to `to` delivered once, and nothing else.
    void ExpectDeliveredOnce(const std::string& id, TDateTime from, TDateTime to) {
        const std::vector<TLedgerRow> rows = Rows(id);
        std::vector<TDateTime> starts;
        for (const TLedgerRow& r : rows) {
            SCOPED_TRACE(FormatDateTime(kStartFromPattern, r.Key.PeriodStart));
            EXPECT_EQ(r.State, TLedgerState::Delivered) << r.LastError;
            EXPECT_EQ(r.Attempts, 1);
            starts.push_back(r.Key.PeriodStart);
        }
        std::vector<TDateTime> expected;
        for (TDateTime t = from; t <= to + 1e-9; t = RoundToMillisecond(t + 1.0 / 24)) expected.push_back(t);
        EXPECT_EQ(starts.size(), expected.size()) << FMemo.All();
        for (std::size_t i = 0; i < std::min(starts.size(), expected.size()); ++i)
            EXPECT_NEAR(starts[i], expected[i], 1e-7) << i;
    }

    int Delivered(const std::string& id) {
        int n = 0;
        for (const TLedgerRow& r : Rows(id)) n += IsDeliveredState(r.State);
        return n;
    }

    // The hourly group delivers 10:00 on 03/07/2024 and is due next at
    // 11:00; the clock then jumps forward 2 days 50 minutes: nothing is
    // made for the hourly group, which is held, the daily group owing one
    // period runs as usual.
    std::unique_ptr<TScheduler> JumpForwardAndHold() {
        FClock.Set(At(2024, 3, 7, 9, 59, 59));
        TVidUduzadevGroupItem& hourly = AddHourly(1, "03/07/2024 10:00:00");
        auto daily = DailyGroup(2, "03/09/2024 00:00:00");
        daily->GroupId = kDaily;
        FGroups.Add(std::move(daily));
        auto s = MakeGuarded();
        s->RebuildRunQueue();
        FClock.AdvanceSeconds(2);
        s->tmrRunReportTimer();
        RunAll(*s);
        EXPECT_EQ(hourly.StartFrom, "03/07/2024 11:00:00") << FMemo.All();

        FMemo.FLines.clear();
        FClock.Jump(kJump);
        s->tmrRunReportTimer();
        RunAll(*s);
        for (int i = 0; i < 4; ++i) {
            FClock.AdvanceSeconds(60);
            s->tmrRunReportTimer();
            RunAll(*s);
        }
        EXPECT_TRUE(FMemo.HasPrefix("Clock guard: the clock jumped forward by 2 days 50 minutes (now 03/09/2024 10:50:01; "
                                    "the program's own timer says 03/07/2024 10:00:01). Catch-ups of more than one period "
                                    "are held"))
            << FMemo.All();
        EXPECT_TRUE(FMemo.Has("Group 1 owes the periods from 03/07/2024 11:00:00 on: its catch-up waits until the "
                              "clock is confirmed (or set right)."))
            << FMemo.All();
        EXPECT_TRUE(s->ClockGuard().Holding());
        EXPECT_EQ(Delivered(kHourly), 1);
        EXPECT_EQ(hourly.StartFrom, "03/07/2024 11:00:00");
        EXPECT_NE(test::ReadFile(FFile->FileName()).find("StartFrom=03/07/2024 11:00:00"), std::string::npos);
        TLedgerRow owed;
        EXPECT_TRUE(FLedger->Find(TPeriodKey{kHourly, At(2024, 3, 7, 11)}, owed).Ok());
        EXPECT_EQ(owed.State, TLedgerState::Waiting);
        EXPECT_EQ(owed.WaitReason, "clock jump");
        EXPECT_EQ(FView.Group, "1 - Period counts");
        EXPECT_EQ(FView.Time, "waiting: clock jump");
        EXPECT_EQ(Delivered(kDaily), 1);  // 03/09, its one period owed
        return s;
    }

    void ConfirmedMakesEveryOwedPeriodOnce(TScheduler& s, const std::string& how) {
        FMemo.FLines.clear();
        s.tmrRunReportTimer();
        RunAll(s);
        EXPECT_TRUE(FMemo.Has("Clock guard: the clock (03/09/2024 10:54:01) was confirmed " + how +
                              ": the groups that were held make the periods they owe now."))
            << FMemo.All();
        EXPECT_FALSE(s.ClockGuard().Holding());
        ExpectDeliveredOnce(kHourly, At(2024, 3, 7, 10), At(2024, 3, 9, 10));
        EXPECT_EQ(FGroups.Items(0).StartFrom, "03/09/2024 11:00:00");
        EXPECT_NE(FView.Time, "waiting: clock jump");
    }

    // Start-up after `arrange`: the first tick says `said`.
    void StartUpSays(const std::function<void()>& arrange, const std::string& said) {
        FClock.Set(At(2024, 3, 7, 10));
        AddHourly(1, "03/07/2024 14:00:00");
        arrange();
        auto s = MakeGuarded();
        s->RebuildRunQueue();
        s->tmrRunReportTimer();
        EXPECT_TRUE(FMemo.Has(said)) << FMemo.All();
        EXPECT_TRUE(s->ClockGuard().Behind());
    }

    std::shared_ptr<TSqliteLedger> FLedger;
};

// Confirmed in the window: the held group makes every period it owes, once
// each, oldest first.
TEST_F(ClockGuard, AJumpForwardHoldsTheCatchUpUntilConfirmedInTheWindow) {
    auto s = JumpForwardAndHold();
    s->ConfirmClock(kConfirmedInWindow);
    ConfirmedMakesEveryOwedPeriodOnce(*s, "in the window");
}

// Confirmed by --confirm-clock, through its ledger value: the same.
TEST_F(ClockGuard, AJumpForwardHoldsTheCatchUpUntilConfirmedFromAShell) {
    auto s = JumpForwardAndHold();
    ASSERT_TRUE(FLedger->WriteValue(kClockConfirmValue, "2024-03-09 10:54:00").Ok());
    ConfirmedMakesEveryOwedPeriodOnce(*s, "by --confirm-clock");
    std::string left;
    ASSERT_TRUE(FLedger->ReadValue(kClockConfirmValue, left).Ok());
    EXPECT_EQ(left, "");  // taken: a later hold is not confirmed by it
}

// The clock set right instead of confirmed: the hold ends by itself, nothing
// was made ahead, and as time passes each owed period is made once.
TEST_F(ClockGuard, AClockSetRightEndsTheHoldAndLosesNothing) {
    auto s = JumpForwardAndHold();
    FMemo.FLines.clear();
    FClock.Jump(-kJump);
    s->tmrRunReportTimer();
    EXPECT_FALSE(s->ClockGuard().Holding());
    EXPECT_TRUE(FMemo.HasPrefix("Clock guard: the clock is right again (03/07/2024 10:04:01, within two minutes of the "
                                "program's own timer): the hold ends."))
        << FMemo.All();
    RunAll(*s);
    EXPECT_EQ(Delivered(kHourly), 1);
    PassTime(*s, At(2024, 3, 7, 13, 30));
    ExpectDeliveredOnce(kHourly, At(2024, 3, 7, 10), At(2024, 3, 7, 13));
    EXPECT_EQ(FGroups.Items(0).StartFrom, "03/07/2024 14:00:00");
}

// The clock jumps ahead while the 10:00 report runs, so its group is queued
// for a time that far ahead when the job ends; set right, the group is
// queued again at the right time and loses nothing.
TEST_F(ClockGuard, AClockSetRightAfterAJumpUnderARunningJobLosesNothing) {
    FClock.Set(At(2024, 3, 7, 9, 59, 59));
    AddHourly(1, "03/07/2024 10:00:00");
    auto s = MakeGuarded([this](TJobStep step, const TPeriodKey& key) {
        if (step == TJobStep::AttemptBegun && key.PeriodStart == At(2024, 3, 7, 10)) FClock.Jump(kJump);
    });
    s->RebuildRunQueue();
    FClock.AdvanceSeconds(2);
    s->tmrRunReportTimer();
    RunAll(*s);
    s->tmrRunReportTimer();
    ASSERT_TRUE(s->ClockGuard().Holding()) << FMemo.All();
    FClock.Jump(-kJump);
    s->tmrRunReportTimer();
    EXPECT_FALSE(s->ClockGuard().Holding());
    PassTime(*s, At(2024, 3, 7, 12, 30));
    ExpectDeliveredOnce(kHourly, At(2024, 3, 7, 10), At(2024, 3, 7, 12));
}

// The clock goes back 3 hours after 10:00 to 13:00 were delivered; the
// group is then given a keyword start ("This Hour") that names 10:00 again.
// Nothing is made twice: the delivered hours are passed, 14:00 is made once.
TEST_F(ClockGuard, AClockSetBackMakesNothingTwice) {
    FClock.Set(At(2024, 3, 7, 9, 59, 59));
    TVidUduzadevGroupItem& g = AddHourly(1, "03/07/2024 10:00:00");
    auto s = MakeGuarded();
    s->RebuildRunQueue();
    PassTime(*s, At(2024, 3, 7, 13, 0, 30), 30);
    ASSERT_EQ(g.StartFrom, "03/07/2024 14:00:00") << FMemo.All();
    FClock.Set(At(2024, 3, 7, 13, 1));
    s->tmrRunReportTimer();

    FMemo.FLines.clear();
    FClock.Jump(-3.0 / 24);
    s->tmrRunReportTimer();
    EXPECT_TRUE(FMemo.Has("Clock guard: the clock went back by 3 hours (now 03/07/2024 10:01:00; the program's own "
                          "timer says 03/07/2024 13:01:00). Periods already delivered are not made again: until the "
                          "clock passes 03/07/2024 13:01:00, a group whose next period the period ledger shows "
                          "delivered moves past it."))
        << FMemo.All();
    g.StartFrom = "This Hour";  // as the group editor sets it
    s->RebuildRunQueue();
    PassTime(*s, At(2024, 3, 7, 14, 0, 30), 30);
    EXPECT_TRUE(FMemo.Has("Group 1: 4 periods from 03/07/2024 10:00:00 to 03/07/2024 13:00:00 were delivered before "
                          "the clock went back and are not made again; the group goes on at 03/07/2024 14:00:00."))
        << FMemo.All();
    ExpectDeliveredOnce(kHourly, At(2024, 3, 7, 10), At(2024, 3, 7, 14));
}

// The clock goes back two hours while a catch-up makes 12:00: that period
// is made once and the group moves past it, the job makes nothing after the
// new time, and 13:00 is made once when the clock gets there.
TEST_F(ClockGuard, AClockSetBackUnderARunningJobMakesNothingTwice) {
    FClock.Set(At(2024, 3, 7, 12, 59, 59));
    TVidUduzadevGroupItem& g = AddHourly(1, "03/07/2024 10:00:00");
    auto s = MakeGuarded([this](TJobStep step, const TPeriodKey& key) {
        if (step == TJobStep::AttemptBegun && key.PeriodStart == At(2024, 3, 7, 12)) FClock.Jump(-2.0 / 24);
    });
    s->RebuildRunQueue();
    FClock.AdvanceSeconds(2);
    s->tmrRunReportTimer();
    RunAll(*s);
    EXPECT_EQ(g.StartFrom, "03/07/2024 13:00:00") << FMemo.All();
    EXPECT_EQ(Delivered(kHourly), 3) << FMemo.All();  // 10:00 to 12:00
    PassTime(*s, At(2024, 3, 7, 13, 0, 30));
    ExpectDeliveredOnce(kHourly, At(2024, 3, 7, 10), At(2024, 3, 7, 13));
}

// Start-up: a last tick ahead of the clock says it went back while the
// program was stopped.
TEST_F(ClockGuard, AtStartUpALastTickAheadIsSaid) {
    StartUpSays(
        [&] { ASSERT_TRUE(FLedger->WriteValue(kLastTickValue, std::to_string(FClock.WallMs() + 3 * 3600000)).Ok()); },
        "Clock guard: the clock is 3 hours behind the program's last run (03/07/2024 13:00:00): it went back while "
        "the program was stopped (now 03/07/2024 10:00:00). Periods already delivered are not made again: until the "
        "clock passes 03/07/2024 13:00:00, a group whose next period the period ledger shows delivered moves past "
        "it.");
}

// So does a delivered period that starts after the clock's time.
TEST_F(ClockGuard, AtStartUpADeliveredPeriodAheadIsSaid) {
    StartUpSays(
        [&] {
            const TPeriodKey key{kHourly, At(2024, 3, 7, 12)};
            ASSERT_TRUE(FLedger->BeginAttempt(key, {1}, At(2024, 3, 7, 12)).Ok());
            ASSERT_TRUE(FLedger->RecordDelivered(key, {}).Ok());
        },
        "Clock guard: the clock is 2 hours behind the latest period a group made (03/07/2024 12:00:00): it went back "
        "while the program was stopped (now 03/07/2024 10:00:00). Periods already delivered are not made again: "
        "until the clock passes 03/07/2024 12:00:00, a group whose next period the period ledger shows delivered "
        "moves past it.");
}

// The last tick goes into the ledger at the first tick, then at most once a
// minute; a clock that runs as it should is no jump.
TEST_F(ClockGuard, TheLastTickIsKeptAtMostOnceAMinute) {
    FClock.Set(At(2024, 3, 7, 10));
    auto s = MakeGuarded();
    const auto stored = [&] {
        std::string v;
        EXPECT_TRUE(FLedger->ReadValue(kLastTickValue, v).Ok());
        return v;
    };
    s->tmrRunReportTimer();
    const std::string first = std::to_string(FClock.WallMs());
    EXPECT_EQ(stored(), first);
    FClock.AdvanceSeconds(59);
    s->tmrRunReportTimer();
    EXPECT_EQ(stored(), first);
    FClock.AdvanceSeconds(1);
    s->tmrRunReportTimer();
    EXPECT_EQ(stored(), std::to_string(FClock.WallMs()));
    EXPECT_FALSE(FMemo.HasPrefix("Clock guard")) << FMemo.All();
}

TEST(ClockSpan, SaysDaysHoursMinutes) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {(2 * 86400 + 50 * 60) * 1000LL, "2 days 50 minutes"},
        {3 * 3600 * 1000LL, "3 hours"},
        {(86400 + 3600 + 60) * 1000LL, "1 day 1 hour 1 minute"},
        {150 * 1000LL, "2 minutes 30 seconds"},
        {(2 * 86400 + 49 * 60 + 59) * 1000LL, "2 days 50 minutes"},
        {(3 * 3600 + 29) * 1000LL, "3 hours"},
        {-150 * 1000LL, "2 minutes 30 seconds"},
    };
    for (const auto& [ms, text] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(FormatClockSpan(ms), text);
    }
}

}  // namespace
}  // namespace mv
