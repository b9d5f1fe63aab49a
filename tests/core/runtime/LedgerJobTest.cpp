// The period ledger as report jobs and the runtime write it: the real
// engine on the demo database, the real SQLite ledger beside the schedule
// file, the simulated clock. Kills are real: a forked child runs the job and
// ends at a chosen step; the parent then starts as the program does.
#include "JobTestSupport.h"

#include "core/ledger/SqliteLedger.h"
#include "core/runtime/Runtime.h"

#include <ctime>

#include <fcntl.h>

#include <sys/stat.h>
#include <unistd.h>

namespace mv {
namespace {

using test::At;
using test::ReadFile;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kId3 = "33333333333333333333333333333333";
const std::string kId4 = "44444444444444444444444444444444";

// The catalog of the demo's one report, for groups read back from a file.
struct TOneReport : IReportLookup {
    void FindReport(const std::string& key, TReportItem& item) const override {
        if (key != "period_counts") throw EReportNotFound();
        item.Key = key;
        item.Title = "Period counts";
        item.FileName = test::kReport;
        item.TimeRange = true;
        item.SiteLists = true;
    }
};

class LedgerJobs : public test::Jobs {
protected:
    void SetUp() override {
        Jobs::SetUp();
        FLedger = OpenLedger(FDir.Dir());
        ASSERT_TRUE(FLedger);
    }

    static std::shared_ptr<TSqliteLedger> OpenLedger(const std::string& dir) {
        auto ledger = std::make_shared<TSqliteLedger>(LedgerPathFor(dir + TScheduleFile::kFileName));
        return ledger->Open(Now()).Open ? ledger : nullptr;
    }

    std::unique_ptr<TVidUduzadevGroupItem> Group(int index, const std::string& id, const std::string& startFrom) {
        auto g = DailyGroup(index, startFrom);
        g->GroupId = id;
        return g;
    }

    TSchedulerOptions Options(std::shared_ptr<ILedgerStore> ledger, int maxJobs = kDefaultMaxJobs) {
        TSchedulerOptions o{FDir.Dir(), false, 2000ms, maxJobs};
        o.Ledger = std::move(ledger);
        return o;
    }

    std::unique_ptr<TScheduler> LedgerScheduler(TVidUduzadevGroups& groups, TScheduleFile* file,
                                                TSchedulerOptions options) {
        return std::make_unique<TScheduler>(groups, file, FLog, FConnection, FLoop, &FView, std::move(options));
    }

    // Builds the queue a second before the groups' 06:00 run and ticks at it.
    void StartAtSix(TScheduler& s) {
        FClock.Set(At(2024, 3, 7, 5, 59, 59));
        s.RebuildRunQueue();
        FClock.AdvanceSeconds(2);
        s.tmrRunReportTimer();
    }

    // Ticks `s` until no job runs.
    void RunAll(TScheduler& s) {
        ASSERT_TRUE(FLoop.RunUntil([&] { return s.RunningJobCount() == 0 && s.Waiting().Count() == 0; },
                                   [&] { s.tmrRunReportTimer(); }))
            << FMemo.All();
    }

    TLedgerRow Row(ILedgerStore& ledger, const std::string& id, TDateTime start) {
        TLedgerRow row;
        const TLedgerStatus status = ledger.Find(TPeriodKey{id, start}, row);
        EXPECT_TRUE(status.Ok()) << status.Message;
        return row;
    }

    // Group 3 from 03/06 with the ledger: 03/06 and 03/07 delivered at 06:00
    // of 03/07, the schedule file saved.
    TScheduleFile& DeliverTwoDays() {
        FGroups.Add(Group(3, kId3, "03/06/2024 00:00:00"));
        TScheduleFile& file = OpenScheduleFile();
        auto s = LedgerScheduler(FGroups, &file, Options(FLedger));
        StartAtSix(*s);
        RunAll(*s);
        return file;
    }

    // The schedule file's time two minutes on: saved by an operator, not in
    // the moments after a delivery.
    static void SavedByTheOperatorLater(const TScheduleFile& file) {
        const std::time_t later = std::time(nullptr) + 120;
        const struct timespec times[2] = {{later, 0}, {later, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.FileName().c_str(), times, 0), 0);
    }

    int Count(const std::string& line) const {
        return static_cast<int>(std::count(FMemo.FLines.begin(), FMemo.FLines.end(), line));
    }

    std::shared_ptr<TSqliteLedger> FLedger;
};

std::string Day(int day) { return "2024-03-0" + std::to_string(day); }

int LinesOf(const std::string& path) {
    if (!fs::exists(path)) return 0;
    const std::string text = ReadFile(path);
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// A catch-up of three days records each period once, in the order made (the
// clock moves a second at each attempt), with its data range and the size
// and checksum of the file on disk. A group that waits for the one job slot
// is "waiting" until its turn.
TEST_F(LedgerJobs, CatchUpRecordsEachPeriodOnceWithItsFile) {
    FClock.Set(At(2024, 3, 7, 5, 59, 58));
    FGroups.Add(Group(3, kId3, "03/05/2024 00:00:00"));
    FGroups.Add(Group(4, kId4, "03/07/2024 00:00:00")).OutputName = "four yyyy-mm-dd";
    TScheduleFile& file = OpenScheduleFile();
    TSchedulerOptions options = Options(FLedger, 1);
    options.StepHook = [this](TJobStep step, const TPeriodKey&) {
        if (step == TJobStep::AttemptBegun) FClock.AdvanceSeconds(1);
    };
    auto s = LedgerScheduler(FGroups, &file, options);
    s->RebuildRunQueue();
    FClock.AdvanceSeconds(2);
    s->tmrRunReportTimer();
    s->tmrRunReportTimer();
    ASSERT_EQ(s->Waiting().Count(), 1);
    const TVidUduzadevGroupItem* waiting = s->Waiting().Items().front();
    EXPECT_EQ(Row(*FLedger, waiting->GroupId, waiting->PeriodStart).State, TLedgerState::Waiting);
    RunAll(*s);
    EXPECT_FALSE(FMemo.HasPrefix("Error")) << FMemo.All();

    std::vector<TLedgerRow> rows;
    TPeriodFilter filter;
    filter.GroupId = kId3;
    ASSERT_TRUE(FLedger->Periods(filter, rows).Ok());
    ASSERT_EQ(rows.size(), 3u);
    std::reverse(rows.begin(), rows.end());  // newest first
    for (int i = 0; i < 3; ++i) {
        const TLedgerRow& r = rows[i];
        const std::string path = FOut + "rain " + Day(5 + i) + ".CSV";
        SCOPED_TRACE(path);
        EXPECT_EQ(r.Key.PeriodStart, At(2024, 3, 5 + i));
        EXPECT_EQ(r.State, TLedgerState::Delivered);
        EXPECT_EQ(r.Attempts, 1);
        EXPECT_EQ(r.Attempt.GroupNumber, 3);
        EXPECT_EQ(r.Attempt.ReportKey, "period_counts");
        EXPECT_EQ(r.Attempt.ReportTitle, "Period counts");
        EXPECT_EQ(r.Attempt.DataStart, At(2024, 3, 5 + i));
        EXPECT_EQ(r.Attempt.DataEnd, At(2024, 3, 6 + i));
        if (i > 0) {
            ASSERT_TRUE(r.LastAttempt && rows[i - 1].LastAttempt);
            EXPECT_GT(*r.LastAttempt, *rows[i - 1].LastAttempt);
        }
        EXPECT_EQ(r.Output.OutputPath, path);
        ASSERT_TRUE(r.Output.OutputSize);
        EXPECT_EQ(*r.Output.OutputSize, static_cast<std::int64_t>(fs::file_size(path)));
        EXPECT_EQ(r.Output.OutputSha256, test::Shell("sha256sum '" + path + "' | cut -c1-64 | tr -d '\\n'"));
        EXPECT_TRUE(r.LastError.empty()) << r.LastError;
        EXPECT_EQ(r.Output.DataRows, std::optional<std::int64_t>(1));  // the one row of the day the CSV holds
    }
    EXPECT_EQ(Row(*FLedger, kId4, At(2024, 3, 7)).State, TLedgerState::Delivered);
}

// A period that fails (its output folder cannot be written) is recorded as
// failed with the message posted, and stays owed; its delivery at the next
// run is the second attempt, and the failure's text is kept.
TEST_F(LedgerJobs, AFailedPeriodThenItsDelivery) {
    FClock.Set(At(2024, 3, 6, 6, 0, 1));
    auto g = Group(3, kId3, "03/06/2024 00:00:00");
    g->OutputDir = "/proc/no-such-folder";
    auto run = [&](const TVidUduzadevGroupItem& group) {
        auto host = std::make_shared<TJobHost>(FLog, FLoop, nullptr);
        TJobSettings settings{FDir.Dir(), {"MVDEMO", "", ""}, false, 300ms};
        settings.Ledger = FLedger;
        auto job = std::make_shared<TWorkThread>(host, std::move(settings));
        job->Group().Assign(group);
        EvaluateStartFrom(job->Group());
        job->Execute();
        return job;
    };
    auto failed = run(*g);
    EXPECT_EQ(failed->Group().StartFrom, "03/06/2024 00:00:00");
    TLedgerRow row = Row(*FLedger, kId3, At(2024, 3, 6));
    EXPECT_EQ(row.State, TLedgerState::Failed);
    EXPECT_EQ(row.Attempts, 1);
    ASSERT_EQ(row.LastError.rfind("Error 1700: ", 0), 0u) << row.LastError;
    // The status shows the engine's line breaks as " | ".
    EXPECT_TRUE(FMemo.HasPrefix(row.LastError.substr(0, row.LastError.find_first_of("\r\n")))) << FMemo.All();

    g->OutputDir = FOut;
    auto delivered = run(*g);
    EXPECT_EQ(delivered->Group().StartFrom, "03/07/2024 00:00:00");
    const TLedgerRow again = Row(*FLedger, kId3, At(2024, 3, 6));
    EXPECT_EQ(again.State, TLedgerState::Delivered);
    EXPECT_EQ(again.Attempts, 2);
    EXPECT_EQ(again.LastError, row.LastError);
    EXPECT_EQ(again.Output.OutputPath, FOut + "rain 2024-03-06.CSV");
}

// The failed row carries the time of its next attempt, and a restart takes
// it back from there (the group does not wait for its next grid point); the
// wait counts the period's attempts in the ledger, so the back-off does not
// start afresh either.
TEST_F(LedgerJobs, TheRetryCountSurvivesARestartThroughTheLedger) {
    FConnection.Set({"MVDEMO_GONE", "", ""});
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run == 1 ? "first run" : "after a restart");
        // A program start: the group as read from the file, no run state.
        FGroups.Clear();
        FGroups.Add(Group(3, kId3, "03/07/2024 00:00:00"));
        TScheduleFile& file = OpenScheduleFile();
        auto s = LedgerScheduler(FGroups, &file, Options(FLedger));
        if (run == 1) {
            StartAtSix(*s);
        } else {
            FClock.Set(At(2024, 3, 7, 6, 10, 0));
            s->ReconcileLedger();
            s->RebuildRunQueue();
            EXPECT_EQ(FView.Time, "03/07/2024 06:01:01");  // due since then
            s->tmrRunReportTimer();
            ASSERT_EQ(s->RunningJobCount(), 1) << FMemo.All();
        }
        RunAll(*s);
        const TLedgerRow row = Row(*FLedger, kId3, At(2024, 3, 7));
        EXPECT_EQ(row.State, TLedgerState::Failed);
        EXPECT_EQ(row.Attempts, run);
        const char* const expected = run == 1 ? "03/07/2024 06:01:01" : "03/07/2024 06:12:00";
        EXPECT_TRUE(FMemo.Has("Group 3: the period 03/07/2024 00:00:00 failed; it is tried again at " +
                              std::string(expected) + " (attempt " + std::to_string(run + 1) + ")."))
            << FMemo.All();
        EXPECT_EQ(FView.Time, expected);
        ASSERT_TRUE(row.RetryAt);
        EXPECT_EQ(FormatDateTime("mm/dd/yyyy hh:nn:ss", *row.RetryAt), expected);
    }
}

// "Run Again" of a delivered period makes its file again (a new attempt) and
// leaves the group's StartFrom where it was, in memory and on disk; its
// after-run program ran with the first delivery and does not run again.
// Periods of a group not in the schedule are said and skipped.
TEST_F(LedgerJobs, RunAgainRemakesThePeriodButNotItsAfterRunPrograms) {
    FClock.Set(At(2024, 3, 7, 6, 0, 1));
    const std::string marker = FDir.Dir() + "after-run.log";
    TVidUduzadevGroupItem& g = FGroups.Add(Group(3, kId3, "03/06/2024 00:00:00"));
    g.AfterRun = "/bin/sh -c 'echo ran >> " + marker + "'";
    TScheduleFile& file = OpenScheduleFile();
    auto s = LedgerScheduler(FGroups, &file, Options(FLedger));
    StartAtSix(*s);
    RunAll(*s);
    ASSERT_EQ(g.StartFrom, "03/08/2024 00:00:00") << FMemo.All();
    EXPECT_EQ(LinesOf(marker), 2);  // 6 and 7 March
    const TLedgerRow first = Row(*FLedger, kId3, At(2024, 3, 6));
    EXPECT_TRUE(first.AfterRunStarted);
    std::vector<TAfterRunStatus> statuses;
    ASSERT_TRUE(FLedger->AfterRunStatuses(first.Key, statuses).Ok());
    EXPECT_EQ(statuses, (std::vector<TAfterRunStatus>{{0, g.AfterRun, 0, "exit status 0"}}));

    const std::string csv = FOut + "rain 2024-03-06.CSV";
    fs::remove(csv);
    FMemo.FLines.clear();
    s->RunPeriodsAgain({TPeriodKey{kId3, At(2024, 3, 6)}, TPeriodKey{kId4, At(2024, 3, 6)}});
    EXPECT_TRUE(g.Running);
    RunAll(*s);
    EXPECT_TRUE(fs::exists(csv)) << FMemo.All();
    EXPECT_EQ(Row(*FLedger, kId3, At(2024, 3, 6)).Attempts, 2);
    EXPECT_EQ(Row(*FLedger, kId3, At(2024, 3, 6)).State, TLedgerState::Delivered);
    EXPECT_EQ(Row(*FLedger, kId3, At(2024, 3, 7)).Attempts, 1);
    EXPECT_EQ(LinesOf(marker), 2);
    EXPECT_EQ(Count("Group 3: the after-run programs of the period 03/06/2024 00:00:00 were started before; they are "
                    "not run again."),
              1)
        << FMemo.All();
    EXPECT_EQ(Count("Run Again: 1 period of a group that is no longer in the schedule (identity \"" + kId4 +
                    "\", deleted) is not made again."),
              1)
        << FMemo.All();
    EXPECT_FALSE(g.Running);
    EXPECT_EQ(g.StartFrom, "03/08/2024 00:00:00");
    EXPECT_EQ(s->NextGroup(), &g);
    EXPECT_NE(ReadFile(file.FileName()).find("StartFrom=03/08/2024 00:00:00"), std::string::npos);
}

// A ledger that cannot record (its path is taken by a folder, so it cannot
// be opened): the reports are still delivered and the schedule saved, and
// the status says once what the ledger could not record.
TEST_F(LedgerJobs, ALedgerThatCannotRecordCostsNoDelivery) {
    FClock.Set(At(2024, 3, 7, 6, 0, 1));
    const std::string dir = FDir.Dir() + "blocked/";
    fs::create_directories(dir + kLedgerFileName);
    auto broken = std::make_shared<TSqliteLedger>(dir + kLedgerFileName);
    ASSERT_FALSE(broken->Open(Now()).Open);
    FGroups.Add(Group(3, kId3, "03/06/2024 00:00:00"));
    TScheduleFile& file = OpenScheduleFile();
    auto s = LedgerScheduler(FGroups, &file, Options(broken));
    StartAtSix(*s);
    RunAll(*s);
    EXPECT_TRUE(fs::exists(FOut + "rain 2024-03-06.CSV"));
    EXPECT_TRUE(fs::exists(FOut + "rain 2024-03-07.CSV"));
    EXPECT_NE(ReadFile(file.FileName()).find("StartFrom=03/08/2024 00:00:00"), std::string::npos);
    TLedgerRow row;
    const std::string said = "Group 3: the period ledger could not record the period 03/06/2024 00:00:00: " +
                             broken->Find(TPeriodKey{kId3, At(2024, 3, 6)}, row).Message +
                             " The reports are delivered all the same; this job posts no further ledger failures.";
    EXPECT_EQ(Count(said), 1) << FMemo.All();
    int ledgerLines = 0;
    for (const auto& l : FMemo.FLines) ledgerLines += l.find("period ledger") != std::string::npos;
    EXPECT_EQ(ledgerLines, 1) << FMemo.All();
}

// The runtime opens the ledger beside the schedule file and reconciles it
// before any job; one that cannot be opened is said, and there is none.
TEST_F(LedgerJobs, TheRuntimeOpensAndReconcilesTheLedger) {
    FClock.Set(At(2024, 3, 7, 6, 0, 1));
    ASSERT_TRUE(FLedger->BeginAttempt(TPeriodKey{kId3, At(2024, 3, 6)}, TAttemptInfo{3}, Now()).Ok());
    TScheduleFile& file = OpenScheduleFile();
    {
        TRuntime runtime(TRuntimeContext{FGroups, &file, FLog, FView, FLoop, FDir.Dir()});
        ASSERT_NE(runtime.Ledger(), nullptr) << FMemo.All();
        EXPECT_EQ(Row(*runtime.Ledger(), kId3, At(2024, 3, 6)).State, TLedgerState::Failed);
    }
    const std::string dir = FDir.Dir() + "blocked/";
    fs::create_directories(dir + kLedgerFileName);
    TScheduleFile blocked(dir + TScheduleFile::kFileName, FGroups, FCatalog, [](const std::string&) {});
    FMemo.FLines.clear();
    TRuntime runtime(TRuntimeContext{FGroups, &blocked, FLog, FView, FLoop, FDir.Dir()});
    EXPECT_EQ(runtime.Ledger(), nullptr);
    FLog.DrainStatus();
    EXPECT_EQ(Count(TSqliteLedger(dir + kLedgerFileName).Open(Now()).Message +
                    " The program tries it again at its next start."),
              1)
        << FMemo.All();
}

// A period the schedule has passed but the ledger shows running: the job had
// moved its group on (every save takes that) and was stopped before the
// ledger recorded the delivery. Its file, written after the attempt began,
// is recorded as delivered; without such a file the attempt failed.
TEST_F(LedgerJobs, ARunningPeriodTheScheduleHasPassedIsRecordedFromItsFile) {
    FClock.Set(At(2024, 3, 7, 6, 0, 1));
    FGroups.Add(Group(3, kId3, "03/07/2024 00:00:00"));
    TScheduleFile& file = OpenScheduleFile();
    ASSERT_TRUE(file.SaveScheduleFile());
    for (int day : {5, 6}) ASSERT_TRUE(FLedger->BeginAttempt(TPeriodKey{kId3, At(2024, 3, day)}, {3}, Now()).Ok());
    const std::string csv = FOut + "rain 2024-03-06.CSV";
    test::WriteFile(csv, "x\n");

    auto s = LedgerScheduler(FGroups, &file, Options(FLedger));
    s->ReconcileLedger();
    FLog.DrainStatus();
    const TLedgerRow delivered = Row(*FLedger, kId3, At(2024, 3, 6));
    EXPECT_EQ(delivered.State, TLedgerState::Delivered);
    EXPECT_EQ(delivered.Output.OutputPath, csv);
    EXPECT_EQ(delivered.Output.OutputSize, 2);
    EXPECT_EQ(Count("Group 3: the period 03/06/2024 00:00:00 was delivered (\"" + csv +
                    "\") when the program stopped, before the period ledger recorded it; the ledger records it now."),
              1)
        << FMemo.All();
    EXPECT_EQ(Row(*FLedger, kId3, At(2024, 3, 5)).State, TLedgerState::Failed);
    EXPECT_EQ(FGroups.Items(0).StartFrom, "03/07/2024 00:00:00");
}

// An operator who sets a group's StartFrom back and saves wants those periods
// made again: start-up leaves the group where the saved file has it, though
// the ledger shows the periods delivered.
TEST_F(LedgerJobs, AStartFromSetBackAndSavedIsMadeAgain) {
    TScheduleFile& file = DeliverTwoDays();
    ASSERT_EQ(FGroups.Items(0).StartFrom, "03/08/2024 00:00:00") << FMemo.All();
    FGroups.Items(0).StartFrom = "03/06/2024 00:00:00";
    ASSERT_TRUE(file.SaveScheduleFile());
    SavedByTheOperatorLater(file);

    auto s = LedgerScheduler(FGroups, &file, Options(FLedger));
    s->ReconcileLedger();
    EXPECT_EQ(FGroups.Items(0).StartFrom, "03/06/2024 00:00:00");
    StartAtSix(*s);
    RunAll(*s);
    EXPECT_EQ(Row(*FLedger, kId3, At(2024, 3, 6)).Attempts, 2);
    EXPECT_EQ(Row(*FLedger, kId3, At(2024, 3, 7)).Attempts, 2);
    EXPECT_EQ(FGroups.Items(0).StartFrom, "03/08/2024 00:00:00");
}

// A catch-up whose deliveries the ledger holds saves the schedule once for
// its first period and once at its end, not after every period; a catch-up
// the ledger could not record saves after every period as before. Either
// way the file ends with the group's next period.
TEST_F(LedgerJobs, ACatchUpTheLedgerRecordsSavesLessOften) {
    const auto savesOfACatchUp = [this](std::shared_ptr<ILedgerStore> ledger) {
        FGroups.Clear();
        FGroups.Add(Group(3, kId3, "03/04/2024 00:00:00"));
        TScheduleFile& file = OpenScheduleFile();
        TSchedulerOptions options = Options(std::move(ledger));
        options.RecordedSaveInterval = std::chrono::hours(1);
        int saves = 0;
        options.StepHook = [&saves](TJobStep step, const TPeriodKey&) {
            if (step == TJobStep::ScheduleSaved) ++saves;
        };
        auto s = LedgerScheduler(FGroups, &file, options);
        StartAtSix(*s);
        RunAll(*s);
        TVidUduzadevGroups read;
        TOneReport catalog;
        TScheduleFile again(file.FileName(), read, catalog, [](const std::string&) {});
        again.Open();
        again.LoadStartupSettings();
        EXPECT_EQ(read.Items(0).StartFrom, "03/08/2024 00:00:00") << FMemo.All();
        return saves;
    };
    EXPECT_EQ(savesOfACatchUp(FLedger), 1);  // 4 periods: the first saved at once, the rest at the job's end

    const std::string blocked = FDir.Dir() + "blocked/";
    fs::create_directories(blocked + kLedgerFileName);  // a folder where the ledger should be
    auto unwritable = std::make_shared<TSqliteLedger>(blocked + kLedgerFileName);
    ASSERT_FALSE(unwritable->Open(Now()).Open);
    EXPECT_EQ(savesOfACatchUp(unwritable), 4);
}

// After-run programs added to a group after its last delivery are not run
// for that delivery at the next start: only a save that came in the moments
// after a delivery (a stop before its programs started) makes start-up run them.
TEST_F(LedgerJobs, AfterRunProgramsAddedLaterAreNotRunForAnOldDelivery) {
    TScheduleFile& file = DeliverTwoDays();
    ASSERT_FALSE(Row(*FLedger, kId3, At(2024, 3, 7)).AfterRunStarted) << FMemo.All();
    const std::string marker = FDir.Dir() + "after-run.txt";
    FGroups.Items(0).AfterRun = "/bin/sh -c 'echo ran >> " + marker + "'";
    ASSERT_TRUE(file.SaveScheduleFile());
    SavedByTheOperatorLater(file);

    auto s = LedgerScheduler(FGroups, &file, Options(FLedger));
    s->ReconcileLedger();
    EXPECT_EQ(LinesOf(marker), 0) << FMemo.All();
    EXPECT_FALSE(Row(*FLedger, kId3, At(2024, 3, 7)).AfterRunStarted);
}

// The program killed at each step of a period, for real: a forked child runs
// the group's job and ends at the step; the parent then starts as the
// program does (reads the schedule file, reconciles the ledger, runs the
// owed periods). No row is left running; a period delivered but not saved
// moves the group on and is not made again; the others are made again; the
// after-run program runs once per period in every case.
TEST_F(LedgerJobs, KilledAtEachStepOfAPeriod) {
#if defined(__SANITIZE_THREAD__)
    // The child starts job threads after a fork of a process whose earlier
    // jobs had threads: ThreadSanitizer does not support that. The other
    // ledger tests cover the threads.
    GTEST_SKIP() << "threads started after a fork are not checked under ThreadSanitizer";
#endif
    struct Case {
        const char* name;
        TJobStep step;
        int attempts;        // of the first period, in the end
        std::string startFrom;  // right after reconciliation
        std::string said;       // posted at reconciliation
    };
    const std::string cut = "Group 3: the period 03/06/2024 00:00:00 was being made when the program stopped; the "
                            "period ledger records it as failed, and it is made again.";
    const Case cases[] = {
        {"before the file is written", TJobStep::AttemptBegun, 2, "03/06/2024 00:00:00", cut},
        {"after the file is written", TJobStep::FileWritten, 2, "03/06/2024 00:00:00", cut},
        {"after the ledger row", TJobStep::DeliveryRecorded, 1, "03/07/2024 00:00:00",
         "Group 3: the period 03/06/2024 00:00:00 was delivered after the schedule was last saved (the program "
         "stopped before saving it); it is not made again, and the group goes on with the period 03/07/2024 "
         "00:00:00."},
        {"after the schedule save", TJobStep::ScheduleSaved, 1, "03/07/2024 00:00:00", ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FClock.Set(At(2024, 3, 7, 6, 0, 1));
        FMemo.FLines.clear();
        const std::string dir = FDir.Dir() + "kill-" + std::to_string(++n) + "/";
        fs::create_directories(dir);
        const std::string marker = dir + "after-run.log";
        const std::string scheduleFile = dir + TScheduleFile::kFileName;
        TOneReport catalog;
        {
            // The file as last saved an hour before the job.
            TVidUduzadevGroups groups;
            TVidUduzadevGroupItem& g = groups.Add(Group(3, kId3, "03/06/2024 00:00:00"));
            g.AfterRun = "/bin/sh -c 'echo ran >> " + marker + "'";
            TScheduleFile file(scheduleFile, groups, catalog, [](const std::string&) {});
            file.Open();
            ASSERT_TRUE(file.SaveScheduleFile());
            std::tm saved{};
            saved.tm_year = 124, saved.tm_mon = 2, saved.tm_mday = 7, saved.tm_hour = 5, saved.tm_isdst = -1;
            const struct timespec times[2] = {{std::mktime(&saved), 0}, {std::mktime(&saved), 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, scheduleFile.c_str(), times, 0), 0);

            const std::string child = test::RunInChildWithin(120, [&] {
                auto ledger = OpenLedger(dir);
                if (!ledger) return std::string("no ledger");
                TSchedulerOptions o = Options(ledger);
                o.StepHook = [&c](TJobStep step, const TPeriodKey&) {
                    if (step == c.step) ::_exit(0);
                };
                auto s = LedgerScheduler(groups, &file, o);
                StartAtSix(*s);
                FLoop.RunUntil([&] { return s->RunningJobCount() == 0; });
                return std::string("not stopped: ") + FMemo.All();
            });
            ASSERT_EQ(child, "");
        }

        // Start-up: the schedule file read, the ledger opened and reconciled.
        TVidUduzadevGroups groups;
        TScheduleFile file(scheduleFile, groups, catalog, [](const std::string&) {});
        file.Open();
        file.LoadStartupSettings();
        ASSERT_EQ(groups.Count(), 1);
        auto ledger = OpenLedger(dir);
        ASSERT_TRUE(ledger);
        auto s = LedgerScheduler(groups, &file, Options(ledger));
        s->ReconcileLedger();
        FLog.DrainStatus();
        std::vector<TLedgerRow> running;
        ASSERT_TRUE(ledger->RunningPeriods(running).Ok());
        EXPECT_TRUE(running.empty());
        EXPECT_EQ(groups.Items(0).StartFrom, c.startFrom);
        EXPECT_NE(ReadFile(scheduleFile).find("StartFrom=" + c.startFrom), std::string::npos);
        if (!c.said.empty()) {
            EXPECT_EQ(Count(c.said), 1) << FMemo.All();
        }
        EXPECT_EQ(LinesOf(marker), c.step >= TJobStep::DeliveryRecorded ? 1 : 0);

        StartAtSix(*s);
        RunAll(*s);
        EXPECT_EQ(groups.Items(0).StartFrom, "03/08/2024 00:00:00") << FMemo.All();
        const TLedgerRow first = Row(*ledger, kId3, At(2024, 3, 6));
        EXPECT_EQ(first.State, TLedgerState::Delivered);
        EXPECT_EQ(first.Attempts, c.attempts);
        EXPECT_EQ(Row(*ledger, kId3, At(2024, 3, 7)).Attempts, 1);
        EXPECT_EQ(LinesOf(marker), 2) << FMemo.All();
        EXPECT_FALSE(FMemo.HasPrefix("Error")) << FMemo.All();
    }
}

}  // namespace
}  // namespace mv
