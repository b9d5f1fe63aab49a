// Waiting for late data: the judgement of a readiness answer against a data
// range and its deadline, and report jobs of a group that waits, with the
// real engine on the demo database (its readings end 2024-03-07 23:45), the
// real SQLite ledger and the simulated clock.
#include "JobTestSupport.h"

#include "core/ledger/SqliteLedger.h"
#include "core/runtime/DataWait.h"

namespace mv {
namespace {

using test::At;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One minute as a TDateTime, which counts in days; the five-minute recheck times below are built
// from it.
constexpr TDateTime kMinute = 1.0 / (24 * 60);

// Complete at the range's end or at 100 %; else waiting until the deadline
// (looking again every five minutes, never past it), then due.
TEST(DataWait, JudgesTheRangeAgainstItsDeadline) {
    const TDateTime start = At(2024, 3, 8), end = At(2024, 3, 9);
    // Each case sets either CompleteUntil or Percent, never both; RecheckAt is read only for a
    // Wait verdict, so the other cases leave it 0.
    const struct {
        const char* Name;
        std::optional<TDateTime> CompleteUntil;
        std::optional<double> Percent;
        TDateTime Now;
        TDataVerdict Verdict;
        double ExpectedPercent;
        TDateTime RecheckAt;
    } kCases[] = {
        {"reaches the end", end, {}, At(2024, 3, 9, 1), TDataVerdict::Complete, 100, 0},
        {"past the end", At(2024, 3, 9, 3), {}, At(2024, 3, 9, 1), TDataVerdict::Complete, 100, 0},
        {"within the leeway", end - 0.4 / kSecsPerDay, {}, At(2024, 3, 9, 1), TDataVerdict::Complete, 100, 0},
        {"half the day", At(2024, 3, 8, 12), {}, At(2024, 3, 9, 1), TDataVerdict::Wait, 50,
         At(2024, 3, 9, 1) + 5 * kMinute},
        {"a second short is not complete", end - 1 / kSecsPerDay, {}, At(2024, 3, 9, 1), TDataVerdict::Wait, 99.9,
         At(2024, 3, 9, 1) + 5 * kMinute},
        {"nothing yet", 0.0, {}, At(2024, 3, 9, 1), TDataVerdict::Wait, 0, At(2024, 3, 9, 1) + 5 * kMinute},
        {"the last look is at the deadline", At(2024, 3, 8, 18), {}, At(2024, 3, 9, 5, 58), TDataVerdict::Wait, 75,
         At(2024, 3, 9, 6)},
        {"due at the deadline", At(2024, 3, 8, 18), {}, At(2024, 3, 9, 6), TDataVerdict::Deadline, 75, 0},
        {"percent complete", {}, 100.0, At(2024, 3, 9, 1), TDataVerdict::Complete, 100, 0},
        {"percent short", {}, 80.0, At(2024, 3, 9, 1), TDataVerdict::Wait, 80, At(2024, 3, 9, 1) + 5 * kMinute},
        {"percent due", {}, 80.0, At(2024, 3, 9, 7), TDataVerdict::Deadline, 80, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Name);
        // ExpectedPercent is the covered share of the 24-hour range: 03/08 12:00 gives 12 / 24 =
        // 50, 03/08 18:00 gives 75. A range 0.4 seconds short is complete, one second short is not
        // and expects 99.9 rather than 100.
        const TDataJudgement j = JudgeDataReadiness(c.CompleteUntil, c.Percent, start, end, 6, c.Now);
        EXPECT_EQ(j.Verdict, c.Verdict);
        EXPECT_NEAR(j.Percent, c.ExpectedPercent, 1e-6);
        EXPECT_NEAR(j.Deadline, At(2024, 3, 9, 6), 1e-9);
        if (c.Verdict == TDataVerdict::Wait) {
            // At 05:58 five minutes on would be 06:03, so the recheck is held to the 06:00
            // deadline instead.
            EXPECT_NEAR(j.RecheckAt, c.RecheckAt, 1e-9);
        }
    }
}

TEST(DataWait, SaysHowFarTheDataAre) {
    // Data complete up to 05:45, judged at 01:00 on the next day, well before the deadline: the
    // text names the time the data reach.
    TDataJudgement j = JudgeDataReadiness(At(2024, 3, 8, 5, 45), {}, At(2024, 3, 8), At(2024, 3, 9), 6,
                                          At(2024, 3, 9, 1));
    EXPECT_EQ(DataWaitText(3, At(2024, 3, 8), j),
              "Group 3: the data of the period 03/08/2024 00:00:00 are complete up to 03/08/2024 05:45:00; the report "
              "waits for them until 03/09/2024 06:00:00 at the latest.");
    // A CompleteUntil of 0.0 is the "nothing yet" case; the text then says the data have not
    // arrived, with no time.
    j = JudgeDataReadiness(0.0, {}, At(2024, 3, 8), At(2024, 3, 9), 6, At(2024, 3, 9, 1));
    EXPECT_EQ(DataWaitText(3, At(2024, 3, 8), j),
              "Group 3: the data of the period 03/08/2024 00:00:00 have not arrived yet; the report waits for them "
              "until 03/09/2024 06:00:00 at the latest.");
    // Judged at 06:00, the deadline itself, so the verdict is Deadline; DataWaitText still words
    // it as a wait, while DataIncompleteText below is the line for a period delivered incomplete.
    j = JudgeDataReadiness({}, 62.5, At(2024, 3, 8), At(2024, 3, 9), 6, At(2024, 3, 9, 6));
    EXPECT_EQ(DataWaitText(3, At(2024, 3, 8), j),
              "Group 3: the data of the period 03/08/2024 00:00:00 are 62.5 % complete; the report waits for them "
              "until 03/09/2024 06:00:00 at the latest.");
    EXPECT_EQ(DataIncompleteText(3, At(2024, 3, 8), j),
              "Group 3: the data of the period 03/08/2024 00:00:00 were still incomplete at its data deadline "
              "03/09/2024 06:00:00 (62.5 % present); the report was delivered as it stands, and the period ledger "
              "marks it incomplete.");
}

// Group id of the waiting group; Row() looks up its 03/08 period in the ledger.
const std::string kId = "77777777777777777777777777777777";
// A report whose definition declares a readiness query; test::kReport, used further down, declares
// none.
const std::string kReady = MV_TEST_DATA_DIR "/runtime/period_counts_ready.xml";

class DataWaitJobs : public test::Jobs {
protected:
    void SetUp() override {
        Jobs::SetUp();
        // The ledger sits next to the schedule file in the test folder and is opened at the
        // simulated clock's time.
        FLedger = std::make_shared<TSqliteLedger>(LedgerPathFor(FDir.Dir() + TScheduleFile::kFileName));
        ASSERT_TRUE(FLedger->Open(Now()).Open);
    }

    // Group 3, daily, owing 03/08; its data range is entered: from 03/07
    // 12:00 to 03/08 12:00, so that the demo data cover half of it.
    std::unique_ptr<TVidUduzadevGroupItem> WaitingGroup(const std::string& report = kReady) {
        auto g = DailyGroup(3, "03/08/2024 00:00:00");
        g->GroupId = kId;
        g->Report.FileName = report;
        g->WaitForData = true;
        g->DataDeadlineHours = 6;
        g->TimeFrom = g->TimeTo = "As Entered Below:";
        // The demo readings end 03/07 23:45, so this range is covered up to 03/08 00:00, half of
        // its 24 hours; its deadline is 12:00 plus DataDeadlineHours, 03/08 18:00.
        g->AbsTimeFrom = At(2024, 3, 7, 12);
        g->AbsTimeTo = At(2024, 3, 8, 12);
        return g;
    }

    // Each call builds a new host and job but shares FLedger, so what one run writes to the ledger
    // is seen by the next. Execute runs the job to its end on the test thread.
    std::shared_ptr<TWorkThread> Run(const TVidUduzadevGroupItem& group, std::vector<TDateTime> only = {}) {
        auto host = std::make_shared<TJobHost>(FLog, FLoop, nullptr);
        TJobSettings settings{FDir.Dir(), {"MVDEMO", "", ""}, false, 300ms};
        settings.Ledger = FLedger;
        // Non-empty `only` limits the job to the listed periods, the way "Run Again" does.
        settings.OnlyPeriods = std::move(only);
        auto job = std::make_shared<TWorkThread>(host, std::move(settings));
        job->Group().Assign(group);
        EvaluateStartFrom(job->Group());
        job->Execute();
        return job;
    }

    // The ledger row of the group's 03/08 period; a failed lookup fails the test.
    TLedgerRow Row() {
        TLedgerRow row;
        const TLedgerStatus status = FLedger->Find(TPeriodKey{kId, At(2024, 3, 8)}, row);
        EXPECT_TRUE(status.Ok()) << status.Message;
        return row;
    }

    // Counts lines equal to `line` in the memo, to check a message is said once per job and not
    // repeated.
    int Count(const std::string& line) const {
        return static_cast<int>(std::count(FMemo.FLines.begin(), FMemo.FLines.end(), line));
    }

    // The output file the 03/08 period writes into FOut.
    const std::string FFile = "rain 2024-03-08.CSV";
    std::shared_ptr<TSqliteLedger> FLedger;
};

// Before the deadline the period waits: no attempt, no file, no failure,
// the group stays on it, and the job asks to be started again in five
// minutes (at the deadline at the latest); at the deadline it is delivered
// and marked incomplete with the share of the range its data cover.
TEST_F(DataWaitJobs, APeriodWaitsForItsDataUntilTheDeadline) {
    const std::string waitLine =
        "Group 3: the data of the period 03/08/2024 00:00:00 are complete up to 03/08/2024 00:00:00; the report "
        "waits for them until 03/08/2024 18:00:00 at the latest.";
    const struct {
        TDateTime Now;
        TDateTime HoldUntil;
    } kWaits[] = {{At(2024, 3, 8, 6, 0, 1), At(2024, 3, 8, 6, 5, 1)}, {At(2024, 3, 8, 17, 58), At(2024, 3, 8, 18)}};
    auto g = WaitingGroup();
    for (const auto& c : kWaits) {
        SCOPED_TRACE(FormatDateTime(kStartFromPattern, c.Now));
        FClock.Set(c.Now);
        auto job = Run(*g);
        ASSERT_TRUE(job->Hold().has_value()) << FMemo.All();
        EXPECT_NEAR(job->Hold()->Until, c.HoldUntil, 1e-9);
        EXPECT_EQ(job->Hold()->Reason, "data");
        EXPECT_FALSE(job->Failure().has_value());
        EXPECT_EQ(job->Group().StartFrom, "03/08/2024 00:00:00");
        EXPECT_FALSE(job->LastDelivered().has_value());
        EXPECT_FALSE(fs::exists(FOut + FFile));
        const TLedgerRow row = Row();
        EXPECT_EQ(row.State, TLedgerState::Waiting);
        EXPECT_EQ(row.WaitReason, "data");
        // A wait is not an attempt: the count stays 0 until the report actually runs.
        EXPECT_EQ(row.Attempts, 0);
        EXPECT_NEAR(row.Attempt.DataEnd, At(2024, 3, 8, 12), 1e-9);
        EXPECT_TRUE(FMemo.Has(waitLine)) << FMemo.All();
        EXPECT_FALSE(FMemo.HasPrefix("Error")) << FMemo.All();
    }
    // Two jobs, each saying the wait line once.
    EXPECT_EQ(Count(waitLine), 2);

    // Exactly at the deadline the period no longer waits: it is made, the group moves on to 03/09,
    // and the row keeps the 50 % its data cover.
    FClock.Set(At(2024, 3, 8, 18, 0, 0));
    auto job = Run(*g);
    EXPECT_FALSE(job->Hold().has_value());
    EXPECT_FALSE(job->Failure().has_value());
    EXPECT_EQ(job->Group().StartFrom, "03/09/2024 00:00:00");
    EXPECT_TRUE(fs::exists(FOut + FFile)) << FMemo.All();
    const TLedgerRow row = Row();
    EXPECT_EQ(row.State, TLedgerState::Incomplete);
    EXPECT_EQ(row.Attempts, 1);
    ASSERT_TRUE(row.Output.Completeness.has_value());
    EXPECT_NEAR(*row.Output.Completeness, 50.0, 1e-6);
    EXPECT_TRUE(FMemo.Has("Group 3: the data of the period 03/08/2024 00:00:00 were still incomplete at its data "
                          "deadline 03/08/2024 18:00:00 (50.0 % present, complete up to 03/08/2024 00:00:00); the "
                          "report was delivered as it stands, and the period ledger marks it incomplete."))
        << FMemo.All();
}

// Data that cover the range: delivered at once and complete. A group that
// does not wait, and "Run Again", never ask and never hold.
TEST_F(DataWaitJobs, CompleteDataOrNoWaitingDeliverAtOnce) {
    const struct {
        const char* Name;
        bool Wait;
        TDateTime RangeEnd;
        bool RunAgain;
    } kCases[] = {
        {"complete", true, At(2024, 3, 8), false},
        {"the group does not wait", false, At(2024, 3, 8, 12), false},
        {"run again", true, At(2024, 3, 8, 12), true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Name);
        // Removed first, so the file check below proves this case wrote it.
        fs::remove(FOut + FFile);
        FClock.Set(At(2024, 3, 8, 6, 0, 1));
        auto g = WaitingGroup();
        g->WaitForData = c.Wait;
        g->AbsTimeTo = c.RangeEnd;
        auto job = c.RunAgain ? Run(*g, {At(2024, 3, 8)}) : Run(*g);
        EXPECT_FALSE(job->Hold().has_value()) << FMemo.All();
        EXPECT_TRUE(fs::exists(FOut + FFile)) << FMemo.All();
        const TLedgerRow row = Row();
        EXPECT_EQ(row.State, TLedgerState::Delivered);
        // A fully delivered period stores no completeness share; only an incomplete one does.
        EXPECT_FALSE(row.Output.Completeness.has_value());
        EXPECT_FALSE(FMemo.HasPrefix("Group 3: the data of the period")) << FMemo.All();
    }
}

// A report that declares no readiness runs as before, said once per job;
// a readiness query that fails is a failure of the period with its text.
TEST_F(DataWaitJobs, NoReadinessRunsAndAFailingOneFailsThePeriod) {
    FClock.Set(At(2024, 3, 9, 6, 0, 1));
    auto g = WaitingGroup(test::kReport);
    // A different group id, so these catch-up rows do not land on kId's 03/08 row read by Row()
    // below.
    g->GroupId = "88888888888888888888888888888888";
    g->StartFrom = "03/07/2024 00:00:00";
    auto job = Run(*g);
    EXPECT_FALSE(job->Hold().has_value());
    // From 03/07 to 03/10 is three daily periods in one job, yet the no-readiness line below must
    // appear exactly once.
    EXPECT_EQ(job->Group().StartFrom, "03/10/2024 00:00:00") << FMemo.All();
    EXPECT_EQ(Count("Group 3: waits for data, but its report declares no readiness query (<readiness> in the report "
                    "definition); the report runs without waiting."),
              1)
        << FMemo.All();

    fs::remove(FOut + FFile);
    // The clock goes back before the deadline, so with a working readiness query the period would
    // only wait.
    FClock.Set(At(2024, 3, 8, 6, 0, 1));
    auto bad = Run(*WaitingGroup(MV_TEST_DATA_DIR "/runtime/period_counts_bad_readiness.xml"));
    EXPECT_FALSE(bad->Hold().has_value());
    EXPECT_EQ(bad->Group().StartFrom, "03/08/2024 00:00:00");
    EXPECT_FALSE(fs::exists(FOut + FFile));
    const TLedgerRow row = Row();
    EXPECT_EQ(row.State, TLedgerState::Failed);
    // Unlike a wait, a failed readiness query counts as an attempt, and the group stays on 03/08.
    EXPECT_EQ(row.Attempts, 1);
    // rfind with position 0 tests that LastError starts with this text; the line number in the
    // report varies, so only the prefix is fixed.
    EXPECT_EQ(row.LastError.rfind("Error 1700: Error:531 the readiness query of the report (line ", 0), 0u)
        << row.LastError;
    // The failure text carries the name of the table the faulty readiness query asks for.
    EXPECT_NE(row.LastError.find("MV_NO_SUCH_TABLE"), std::string::npos) << row.LastError;
    EXPECT_TRUE(FMemo.HasPrefix("Error 1700: Error:531 the readiness query of the report")) << FMemo.All();
}

}  // namespace
}  // namespace mv
