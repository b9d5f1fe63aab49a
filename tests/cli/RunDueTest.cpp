// --run-due on the real engine and the demo database: one run makes what the
// site owes at its start, saves, and exits with a code a timer can act on.
#include "cli/CommandLine.h"

#include "CliJobs.h"
#include "../support/PgTestSite.h"

#include "core/db/DatabaseConnection.h"
#include "core/ledger/SqliteLedger.h"
#include "core/runtime/SiteSettings.h"
#include "platform/appdir/FolderLock.h"

#include <sstream>
#include <sys/stat.h>

namespace mv::cli {
namespace {

using mv::test::At;
using mv::test::ReadFile;
using mv::test::WriteFile;
namespace fs = std::filesystem;

class RunDue : public test::CliJobs {
protected:
    // Groups 3 and 4, daily from 5 March 2024; group 4's files in a folder
    // `group4Out`. The clock stands just after the run of 7 March.
    void WriteSchedule(const std::string& group4Out) {
        WriteFile(FDir.Dir() + "MVReports.MVF", "[period_counts]\nReport Title=Period counts\nReport File Name=" +
                                                    mv::test::kReport +
                                                    "\nReport Enabled=1\nReport Time Range=1\nReport Site Lists=1\n");
        FGroups.Add(DailyGroup(3, "03/05/2024 00:00:00"));
        auto four = DailyGroup(4, "03/05/2024 00:00:00");
        four->OutputDir = group4Out;
        FGroups.Add(std::move(four));
        TScheduleFile& file = OpenScheduleFile();
        file.Ini().WriteString(TScheduleFile::kDatabaseSection, TDatabaseConnection::kDataSourceKey, "MVDEMO");
        file.Ini().WriteString(TScheduleFile::kDatabaseSection, TDatabaseConnection::kUserNameKey, "");
        file.Ini().WriteString(TScheduleFile::kDatabaseSection, TDatabaseConnection::kPasswordKey, "");
        ASSERT_TRUE(file.SaveScheduleFile());
        FFile.reset();
        FClock.Set(At(2024, 3, 7, 6, 0, 5));
    }
    std::string Csv(const std::string& folder, int day) {
        return folder + "rain 2024-03-0" + std::to_string(day) + ".CSV";
    }
    std::string StartFromOf(int group) {
        const std::string text = ReadFile(FDir.Dir() + TScheduleFile::kFileName);
        const std::string section = "[RptSchGroup:" + std::to_string(group) + "]";
        const auto at = text.find(section);
        const auto key = text.find("StartFrom=", at);
        return at == std::string::npos || key == std::string::npos
                   ? ""
                   : text.substr(key + 10, text.find_first_of("\r\n", key) - key - 10);
    }
};

// Both groups owe 5, 6 and 7 March: one run makes all six, moves both on,
// and a second run at the same time makes nothing.
TEST_F(RunDue, MakesEveryOwedPeriodSavesAndExits) {
    const std::string out4 = FDir.Dir() + "out4/";
    fs::create_directories(out4);
    WriteSchedule(out4);

    const TResult r = Run({"--run-due"});
    EXPECT_EQ(r.Code, kExitOk) << r.Err;
    EXPECT_NE(r.Err.find("6 delivered, 0 failed\n"), std::string::npos) << r.Err;
    for (const std::string& folder : {FOut, out4})
        for (int day : {5, 6, 7}) {
            SCOPED_TRACE(folder + " " + std::to_string(day));
            EXPECT_TRUE(fs::is_regular_file(Csv(folder, day)));
        }
    EXPECT_EQ(StartFromOf(3), "03/08/2024 00:00:00");
    EXPECT_EQ(StartFromOf(4), "03/08/2024 00:00:00");

    struct stat before {};
    ASSERT_EQ(::stat(Csv(FOut, 7).c_str(), &before), 0);
    const TResult again = Run({"--run-due"});
    EXPECT_EQ(again.Code, kExitOk) << again.Err;
    EXPECT_NE(again.Err.find("0 delivered, 0 failed\n"), std::string::npos) << again.Err;
    struct stat after {};
    ASSERT_EQ(::stat(Csv(FOut, 7).c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);  // not written again
}

// --group runs one group; the other stays where it was. A failed period
// makes the exit code 1 and is in the ledger for the next run.
TEST_F(RunDue, OneGroupAndAFailureThatTells) {
    WriteSchedule(FDir.Dir() + "missing-folder/");
    const TResult one = Run({"--run-due", "--group", "3"});
    EXPECT_EQ(one.Code, kExitOk) << one.Err;
    EXPECT_NE(one.Err.find("3 delivered, 0 failed\n"), std::string::npos) << one.Err;
    EXPECT_EQ(StartFromOf(4), "03/05/2024 00:00:00");

    const TResult four = Run({"--run-due", "--group", "4"});
    EXPECT_EQ(four.Code, kExitFindings) << four.Err;
    EXPECT_NE(four.Err.find("0 delivered, 1 failed\n"), std::string::npos) << four.Err;
    EXPECT_EQ(StartFromOf(4), "03/05/2024 00:00:00");
    TSqliteLedger ledger(LedgerPathFor(FDir.Dir() + TScheduleFile::kFileName));
    ASSERT_TRUE(ledger.Open(Now()).Open);
    TPeriodFilter group4;
    group4.GroupNumber = 4;
    std::vector<TLedgerRow> rows;
    ASSERT_TRUE(ledger.Periods(group4, rows).Ok());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Key.PeriodStart, At(2024, 3, 5));
    EXPECT_EQ(rows[0].State, TLedgerState::Failed);
}

TEST_F(RunDue, RefusesWhatItCannotDo) {
    WriteSchedule(FOut);
    const TResult unknown = Run({"--run-due", "--group", "9"});
    EXPECT_EQ(unknown.Code, kExitUsage);
    EXPECT_EQ(unknown.Err, "The schedule has no group 9; \"--next\" lists its groups.\n");

    const std::string file = FDir.Dir() + TScheduleFile::kFileName;
    const std::string text = ReadFile(file);
    const auto at = text.find("ODBC Data Source=MVDEMO");
    ASSERT_NE(at, std::string::npos);
    WriteFile(file, text.substr(0, at) + "ODBC Data Source=NOSUCH" + text.substr(at + 23));
    const TResult unreachable = Run({"--run-due"});
    EXPECT_EQ(unreachable.Code, kExitUnreadable);
    EXPECT_NE(unreachable.Err.find("The run could not connect to the data source \"NOSUCH\": check that it is defined "
                                   "where this program looks"),
              std::string::npos)
        << unreachable.Err;
    WriteFile(file, text);

    platform::TFolderLock scheduler;
    ASSERT_EQ(scheduler.Take(FDir.Dir()), platform::TFolderLock::TResult::Taken);
    const TResult busy = Run({"--run-due"});
    EXPECT_EQ(busy.Code, kExitBusy);
    EXPECT_EQ(busy.Err, "The scheduler, a repair or another --run-due is running from " + FDir.Dir() +
                            "; this run made nothing. The one running makes what is owed; the next run catches up "
                            "the rest.\n");
    EXPECT_FALSE(fs::exists(Csv(FOut, 5)));
}

// A site whose schedule file names a ledger server: a run on a standby
// makes nothing and says who is active; once that instance has gone the run
// makes what is owed, and the ledger commands read the server.
TEST_F(RunDue, OnASharedSiteOnlyTheActiveInstanceMakes) {
    mv::test::TPgTestSite site;
    WriteSchedule(FOut);
    {
        TIniFile ini(FDir.Dir() + TScheduleFile::kFileName);
        ini.WriteString(TScheduleFile::kMainSection, sitekey::LedgerServer, site.Conninfo());
        ini.WriteString(TScheduleFile::kMainSection, sitekey::InstanceName, "ws-me");
        ini.UpdateFile();
    }
    auto other = std::make_shared<TPgLedger>(site.Options("ws-other"));
    ASSERT_TRUE(other->Open().Open);
    ASSERT_EQ(other->PollRole().Role, TSiteRole::Active);

    const TResult standby = Run({"--run-due"});
    EXPECT_EQ(standby.Code, kExitBusy);
    EXPECT_NE(standby.Err.find("This run made nothing: instance ws-me: standby (active: ws-other). The active "
                               "instance makes what is owed.\n"),
              std::string::npos)
        << standby.Err;
    EXPECT_FALSE(fs::exists(Csv(FOut, 5)));

    other->Resign();
    const TResult active = Run({"--run-due"});
    EXPECT_EQ(active.Code, kExitOk) << active.Err;
    for (int day = 5; day <= 7; ++day) EXPECT_TRUE(fs::exists(Csv(FOut, day))) << day;
    EXPECT_FALSE(fs::exists(FDir.Dir() + kLedgerFileName)) << "the ledger is the server's, not a local file";

    const TResult listed = Run({"--ledger", "--state", "delivered"});
    EXPECT_EQ(listed.Code, kExitOk) << listed.Err;
    EXPECT_EQ(std::count(listed.Out.begin(), listed.Out.end(), '\n'), 1 + 6) << listed.Out;  // header + 2 x 3 days

    const TResult repair = Run({"--repair"});
    EXPECT_EQ(repair.Code, kExitUsage);
    EXPECT_EQ(repair.Err, "This site keeps its ledger on a server shared by several instances: repair it from the "
                          "Period Ledger window of the active instance (Audit, then Repair Selected). Nothing was "
                          "made.\n");
}

}  // namespace
}  // namespace mv::cli
