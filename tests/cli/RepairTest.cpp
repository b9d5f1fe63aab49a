// --repair on the real engine and the demo database: the periods the audit
// finds are made again, each with its own data range and file, recorded in
// the ledger, and the group's Start From stays where it was.
#include "cli/CommandLine.h"

#include "CliJobs.h"

#include "core/db/DatabaseConnection.h"
#include "core/ledger/FileDigest.h"
#include "core/ledger/SqliteLedger.h"
#include "platform/appdir/FolderLock.h"

#include <sstream>

namespace mv::cli {
namespace {

using mv::test::At;
using mv::test::ReadFile;
using mv::test::WriteFile;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Repair : public test::CliJobs {
protected:
    std::string Csv(int day) { return FOut + "rain 2024-03-0" + std::to_string(day) + ".CSV"; }
};

// Three days delivered, then one file deleted, one cut short and one period
// recorded as failed after the group moved past it: --repair makes exactly
// those three again and the audit is clean afterwards.
TEST_F(Repair, MakesTheFoundPeriodsAgainAndLeavesStartFromAlone) {
    WriteFile(FDir.Dir() + "MVReports.MVF", "[period_counts]\nReport Title=Period counts\nReport File Name=" +
                                                mv::test::kReport +
                                                "\nReport Enabled=1\nReport Time Range=1\nReport Site Lists=1\n");
    auto g = DailyGroup(3, "03/05/2024 00:00:00");
    g->GroupId = "g3";
    FGroups.Add(std::move(g));
    TScheduleFile& file = OpenScheduleFile();
    file.Ini().WriteString(TScheduleFile::kDatabaseSection, TDatabaseConnection::kDataSourceKey, "MVDEMO");
    auto ledger = std::make_shared<TSqliteLedger>(LedgerPathFor(file.FileName()));
    ASSERT_TRUE(ledger->Open(Now()).Open);
    {
        TSchedulerOptions o{FDir.Dir(), false, 2000ms};
        o.Ledger = ledger;
        TScheduler s(FGroups, &file, FLog, FConnection, FLoop, &FView, o);
        FClock.Set(At(2024, 3, 7, 5, 59, 59));
        s.RebuildRunQueue();
        FClock.AdvanceSeconds(2);
        s.tmrRunReportTimer();
        ASSERT_TRUE(FLoop.RunUntil([&] { return s.RunningJobCount() == 0; })) << FMemo.All();
    }
    ASSERT_EQ(FGroups.Items(0).StartFrom, "03/08/2024 00:00:00") << FMemo.All();
    ASSERT_TRUE(file.SaveScheduleFile());
    const std::string day6 = ReadFile(Csv(6));
    fs::remove(Csv(5));
    WriteFile(Csv(6), day6.substr(0, day6.size() / 2));
    const TPeriodKey day7{"g3", At(2024, 3, 7)};
    ASSERT_TRUE(ledger->BeginAttempt(day7, TAttemptInfo{3}, Now()).Ok());
    ASSERT_TRUE(ledger->RecordFailed(day7, "the disk was full").Ok());
    const std::string scheduleBefore = ReadFile(file.FileName());
    FClock.AdvanceSeconds(60);

    const TResult r = Run({"--repair"});
    EXPECT_EQ(r.Code, kExitOk) << r.Err;
    EXPECT_EQ(r.Out, "group\tperiod start\tkind\tresult\n"
                     "3\t2024-03-05 00:00:00\tmissing\trepaired\n"
                     "3\t2024-03-06 00:00:00\tchanged\trepaired\n"
                     "3\t2024-03-07 00:00:00\tgap\trepaired\n");
    EXPECT_NE(r.Err.find("3 repaired, 0 failed\n"), std::string::npos) << r.Err;
    EXPECT_EQ(ReadFile(Csv(6)), day6);
    for (int day : {5, 6, 7}) {
        SCOPED_TRACE(day);
        TLedgerRow row;
        ASSERT_TRUE(ledger->Find(TPeriodKey{"g3", At(2024, 3, day)}, row).Ok());
        EXPECT_EQ(row.State, TLedgerState::Delivered);
        EXPECT_EQ(row.Attempts, day == 7 ? 3 : 2);  // 7: the delivery, the failure, the repair
        EXPECT_EQ(row.Output.OutputSha256, DigestFile(Csv(day)).Sha256);
    }
    EXPECT_EQ(ReadFile(file.FileName()), scheduleBefore);  // Start From did not move

    const TResult audit = Run({"--audit"});
    EXPECT_EQ(audit.Code, kExitOk) << audit.Out << audit.Err;
    const TResult again = Run({"--repair"});
    EXPECT_EQ(again.Code, kExitOk);
    EXPECT_EQ(again.Out, "group\tperiod start\tkind\tresult\n");
}

// While the scheduler holds the folder, a repair makes nothing and says why.
TEST_F(Repair, RefusedWhileTheSchedulerRunsFromTheFolder) {
    platform::TFolderLock scheduler;
    ASSERT_EQ(scheduler.Take(FDir.Dir()), platform::TFolderLock::TResult::Taken);
    const TResult r = Run({"--repair"});
    EXPECT_EQ(r.Code, kExitBusy);
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(r.Err, "The scheduler (or another repair) is running from " + FDir.Dir() +
                         ". Stop it first, or use Audit and Repair Selected in its Period Ledger window.\n");
    EXPECT_FALSE(fs::exists(LedgerPathFor(FDir.Dir() + TScheduleFile::kFileName)));
}

}  // namespace
}  // namespace mv::cli
