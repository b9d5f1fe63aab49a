// Several instances on one site: the real engine on the demo database, the
// ledger on the test server's PostgreSQL (a schema per test), the simulated
// clock. Two schedulers in one process stand for two machines: each has its
// own copy of the groups, as each machine has its own schedule file.
#include "JobTestSupport.h"
#include "../../support/PgTestSite.h"

#include "core/runtime/Runtime.h"

namespace mv {
namespace {

using test::At;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kId3 = "33333333333333333333333333333333";
const std::string kId4 = "44444444444444444444444444444444";

class SharedSite : public test::Jobs {
protected:
    // One instance: its ledger (open, its role polled once) and a copy of
    // the groups.
    struct TInstance {
        std::shared_ptr<TPgLedger> Ledger;
        TVidUduzadevGroups Groups;
        std::unique_ptr<TScheduler> Scheduler;
    };

    std::unique_ptr<TInstance> Instance(const std::string& name, bool share, const std::vector<std::string>& ids,
                                        const std::string& startFrom) {
        auto i = std::make_unique<TInstance>();
        i->Ledger = std::make_shared<TPgLedger>(FSite.Options(name, share, 1));
        const auto opened = i->Ledger->Open();
        EXPECT_TRUE(opened.Open) << opened.Message;
        i->Ledger->PollRole();
        int index = 3;
        for (const std::string& id : ids) {
            auto g = DailyGroup(index, startFrom);
            g->GroupId = id;
            g->OutputName = "g" + std::to_string(index++) + " yyyy-mm-dd";
            i->Groups.Add(std::move(g));
        }
        TSchedulerOptions o{FDir.Dir(), false, 2000ms};
        o.Ledger = i->Ledger;
        o.SharedLedger = true;
        o.ClaimRetry = 1s;
        TPgLedger* ledger = i->Ledger.get();
        o.MayStartJobs = [ledger, share] {
            return ledger->Role() == TSiteRole::Active || (share && ledger->Role() == TSiteRole::Standby);
        };
        i->Scheduler = std::make_unique<TScheduler>(i->Groups, nullptr, FLog, FConnection, FLoop, &FView, o);
        return i;
    }

    std::vector<TLedgerRow> Rows(ILedgerStore& ledger) {
        std::vector<TLedgerRow> rows;
        TPeriodFilter all;
        all.Limit = kMaxPageRows;
        all.OldestFirst = true;
        EXPECT_TRUE(ledger.Periods(all, rows).Ok());
        return rows;
    }

    // Ticks the schedulers, a simulated second each time, until none runs a
    // job and every group is past `until`.
    void RunAll(const std::vector<TScheduler*>& schedulers, TDateTime until) {
        const auto done = [&] {
            for (TScheduler* s : schedulers)
                if (s->RunningJobCount() > 0) return false;
            return std::all_of(FInstances.begin(), FInstances.end(), [&](TInstance* in) {
                for (int i = 0; i < in->Groups.Count(); ++i)
                    if (in->Groups.Items(i).PeriodStart <= until) return false;
                return true;
            });
        };
        ASSERT_TRUE(FLoop.RunUntil(done, [&] {
            FClock.AdvanceSeconds(1);
            for (TScheduler* s : schedulers) s->tmrRunReportTimer();
        }, 120s)) << FMemo.All();
    }

    test::TPgTestSite FSite;
    std::vector<TInstance*> FInstances;
};

// A standby makes nothing while the active instance delivers; once that one
// has gone it takes over, and its stale copy of the groups moves past what
// the other delivered instead of making it again.
TEST_F(SharedSite, AStandbyTakesOverAndMakesNothingTwice) {
    FClock.Set(At(2024, 3, 7, 5, 59, 59));
    auto a = Instance("ws-a", false, {kId3}, "03/05/2024 00:00:00");
    auto b = Instance("ws-b", false, {kId3}, "03/05/2024 00:00:00");
    ASSERT_EQ(a->Ledger->Role(), TSiteRole::Active);
    ASSERT_EQ(b->Ledger->Role(), TSiteRole::Standby);
    FInstances = {a.get()};
    a->Scheduler->RebuildRunQueue();
    b->Scheduler->RebuildRunQueue();
    RunAll({a->Scheduler.get(), b->Scheduler.get()}, At(2024, 3, 7));

    std::vector<TLedgerRow> rows = Rows(*a->Ledger);
    ASSERT_EQ(rows.size(), 3u) << FMemo.All();
    std::map<std::string, fs::file_time_type> written;
    for (const TLedgerRow& r : rows) {
        SCOPED_TRACE(r.Output.OutputPath);
        EXPECT_EQ(r.State, TLedgerState::Delivered);
        EXPECT_EQ(r.DeliveredBy, "ws-a");
        EXPECT_EQ(r.Attempts, 1);
        written[r.Output.OutputPath] = fs::last_write_time(r.Output.OutputPath);
    }
    EXPECT_EQ(b->Groups.Items(0).StartFrom, "03/05/2024 00:00:00") << "the standby ran a job";

    a->Ledger->Resign();
    a->Scheduler.reset();
    ASSERT_TRUE(FLoop.RunUntil([&] { return b->Ledger->PollRole().Role == TSiteRole::Active; }, {}, 10s));
    FInstances = {b.get()};
    FMemo.FLines.clear();
    RunAll({b->Scheduler.get()}, At(2024, 3, 7));
    FLog.DrainStatus();
    EXPECT_TRUE(FMemo.Has("Group 3: 3 periods from 03/05/2024 00:00:00 to 03/07/2024 00:00:00 were delivered by "
                          "instance ws-a and are not made again; the group goes on at 03/08/2024 00:00:00."))
        << FMemo.All();
    for (const TLedgerRow& r : Rows(*b->Ledger)) {
        EXPECT_EQ(r.Attempts, 1);
        EXPECT_EQ(fs::last_write_time(r.Output.OutputPath), written[r.Output.OutputPath]) << r.Output.OutputPath;
    }
}

// An instance killed after its file was in place, before the ledger knew:
// the instance that takes the period over finds the file written after the
// gone one's attempt began, records it, and does not make it again. Whether
// its claim finds the row (a job) or its start-up does (the reconciliation
// fails what a gone instance left running, unless its file says otherwise).
class GoneInstance : public SharedSite {
protected:
    // "ws-gone" claims 03/05 of group 3, writes its file and dies silently,
    // long enough ago to be gone.
    void KilledAfterItsFile() {
        FClock.Set(At(2024, 3, 5, 5, 0, 0));
        TPgLedger gone(FSite.Options("ws-gone"));
        ASSERT_TRUE(gone.Open().Open);
        ASSERT_EQ(gone.PollRole().Role, TSiteRole::Active);
        TClaim claim;
        ASSERT_TRUE(gone.ClaimPeriod(Key, TAttemptInfo{3}, false, claim).Ok());
        ASSERT_TRUE(gone.BeginAttempt(Key, TAttemptInfo{3}, Now()).Ok());
        const std::string File = FileName();
        test::WriteFile(File, "made by the instance that was killed\n");
        WrittenAt = fs::last_write_time(File);
        FSite.Admin->Value("UPDATE SiteInstances SET SeenAt = 0 WHERE Instance = 'ws-gone'");
        FSite.PastTheServersStart(2);
    }
    void RecordedOnce(ILedgerStore& ledger) {
        const std::string File = FileName();
        EXPECT_EQ(fs::last_write_time(File), WrittenAt);
        TLedgerRow row;
        ASSERT_TRUE(ledger.Find(Key, row).Ok());
        EXPECT_EQ(row.State, TLedgerState::Delivered);
        EXPECT_EQ(row.Attempts, 1);
        EXPECT_EQ(row.Output.OutputPath, File);
    }
    const TPeriodKey Key{kId3, At(2024, 3, 5)};
    std::string FileName() const { return FOut + "g3 2024-03-05.CSV"; }
    fs::file_time_type WrittenAt;
};

TEST_F(GoneInstance, ItsStartUpRecordsTheFile) {
    ASSERT_NO_FATAL_FAILURE(KilledAfterItsFile());
    auto group = DailyGroup(3, "03/05/2024 00:00:00");
    group->GroupId = kId3;
    group->OutputName = "g3 yyyy-mm-dd";
    FGroups.Add(std::move(group));
    TScheduleFile& file = OpenScheduleFile();
    file.Ini().WriteString(TScheduleFile::kMainSection, sitekey::LedgerServer, FSite.Conninfo());
    file.Ini().WriteString(TScheduleFile::kMainSection, sitekey::InstanceName, "ws-me");
    file.Ini().WriteString(TScheduleFile::kMainSection, sitekey::StandbyPollSeconds, "1");  // gone after 2 s
    TRuntime runtime(TRuntimeContext{FGroups, &file, FLog, FView, FLoop, FDir.Dir()});
    FLog.DrainStatus();
    EXPECT_TRUE(FMemo.Has("Group 3: the period 03/05/2024 00:00:00 was delivered (\"" + FileName() +
                          "\") when the program stopped, before the period ledger recorded it; the ledger records it "
                          "now."))
        << FMemo.All();
    ASSERT_NE(runtime.Ledger(), nullptr);
    RecordedOnce(*runtime.Ledger());
    runtime.Shutdown();
}

TEST_F(GoneInstance, ItsClaimRecordsTheFile) {
    ASSERT_NO_FATAL_FAILURE(KilledAfterItsFile());
    // The other instance starts before the group's run of 06:00.
    FClock.Set(At(2024, 3, 5, 5, 59, 58));
    auto b = Instance("ws-b", false, {kId3}, "03/05/2024 00:00:00");
    ASSERT_EQ(b->Ledger->Role(), TSiteRole::Active);
    FInstances = {b.get()};
    b->Scheduler->RebuildRunQueue();
    RunAll({b->Scheduler.get()}, At(2024, 3, 5));
    FLog.DrainStatus();
    EXPECT_TRUE(FMemo.Has("Group 3: the period 2024-03-05 00:00 was written (\"" + FileName() +
                          "\") by an instance that stopped before the period ledger recorded it; it is recorded now "
                          "and not made again."))
        << FMemo.All();
    RecordedOnce(*b->Ledger);
}

// Two instances sharing the work on the same two groups, ticked together:
// every period is made once, by one or the other, and none is lost.
TEST_F(SharedSite, TwoInstancesSharingTheWorkMakeEachPeriodOnce) {
    FClock.Set(At(2024, 3, 7, 5, 59, 59));
    auto a = Instance("ws-a", true, {kId3, kId4}, "03/01/2024 00:00:00");
    auto b = Instance("ws-b", true, {kId3, kId4}, "03/01/2024 00:00:00");
    FInstances = {a.get(), b.get()};
    a->Scheduler->RebuildRunQueue();
    b->Scheduler->RebuildRunQueue();
    RunAll({a->Scheduler.get(), b->Scheduler.get()}, At(2024, 3, 7));

    const std::vector<TLedgerRow> rows = Rows(*a->Ledger);
    ASSERT_EQ(rows.size(), 14u) << FMemo.All();  // 2 groups x 03/01..03/07
    std::map<std::string, int> by;
    for (const TLedgerRow& r : rows) {
        SCOPED_TRACE(r.Key.GroupId + " " + DateTimeToStr(r.Key.PeriodStart));
        EXPECT_EQ(r.State, TLedgerState::Delivered);
        EXPECT_EQ(r.Attempts, 1);
        ++by[r.DeliveredBy];
    }
    EXPECT_EQ(by["ws-a"] + by["ws-b"], 14);
    EXPECT_EQ(std::count_if(FMemo.FLines.begin(), FMemo.FLines.end(),
                            [](const std::string& l) { return l.rfind("File Name: ", 0) == 0; }),
              14)
        << "a period was made twice:\n" << FMemo.All();
}

// The runtime on a schedule file that names the server: it says its role,
// starts nothing while another instance is active, and takes over when that
// one resigns, at the poll after the next interval of its clock; then, at
// once, its group moves past what the other delivered since this copy was
// saved, and says who delivered it (not that a save was lost).
TEST_F(SharedSite, TheRuntimeSaysItsRoleAndTakesOverAtItsPoll) {
    FClock.Set(At(2024, 3, 7, 5, 0, 0));
    auto other = std::make_shared<TPgLedger>(FSite.Options("ws-other"));
    ASSERT_TRUE(other->Open().Open);
    ASSERT_EQ(other->PollRole().Role, TSiteRole::Active);

    auto group = DailyGroup(3, "03/05/2024 00:00:00");
    group->GroupId = kId3;
    FGroups.Add(std::move(group));
    TScheduleFile& file = OpenScheduleFile();
    ASSERT_TRUE(file.SaveScheduleFile());
    for (int day = 5; day <= 6; ++day) {
        const TPeriodKey key{kId3, At(2024, 3, day)};
        TClaim claim;
        ASSERT_TRUE(other->ClaimPeriod(key, TAttemptInfo{3}, false, claim).Ok());
        ASSERT_TRUE(other->BeginAttempt(key, TAttemptInfo{3}, Now()).Ok());
        TDeliveredOutput output;
        output.OutputPath = FOut + "g3 by the other " + std::to_string(day);
        test::WriteFile(output.OutputPath, "written after this copy was saved");
        ASSERT_TRUE(other->RecordDelivered(key, output).Ok());
    }

    file.Ini().WriteString(TScheduleFile::kMainSection, sitekey::LedgerServer, FSite.Conninfo());
    file.Ini().WriteString(TScheduleFile::kMainSection, sitekey::InstanceName, "ws-me");
    file.Ini().WriteString(TScheduleFile::kMainSection, sitekey::StandbyPollSeconds, "5");
    TRuntime runtime(TRuntimeContext{FGroups, &file, FLog, FView, FLoop, FDir.Dir()});
    ASSERT_NE(runtime.Ledger(), nullptr);
    runtime.RunTimerTick();
    FLog.DrainStatus();
    EXPECT_TRUE(FMemo.Has("This instance (ws-me) stands by: instance ws-other is active; this one takes over when it "
                          "stops or loses the server (asked every 5 s)."))
        << FMemo.All();
    EXPECT_EQ(runtime.SiteRoleText(), "ws-me: standby (active: ws-other)");
    EXPECT_FALSE(runtime.MayStartJobs());

    other->Resign();
    // Not before the interval has passed on the program's clock.
    for (int i = 0; i < 3; ++i) {
        FClock.AdvanceSeconds(1);
        runtime.RunTimerTick();
    }
    EXPECT_FALSE(runtime.MayStartJobs());
    ASSERT_TRUE(FLoop.RunUntil([&] { return runtime.MayStartJobs(); }, [&] {
        FClock.AdvanceSeconds(1);
        runtime.RunTimerTick();
    }, 20s)) << FMemo.All();
    FLog.DrainStatus();
    EXPECT_TRUE(FMemo.Has("This instance (ws-me) is now active: it holds the site's lock on the ledger server and "
                          "runs the schedule."))
        << FMemo.All();
    EXPECT_EQ(runtime.SiteRoleText(), "ws-me: active");

    // What the other owed is made at once, not at the group's run of 06:00.
    runtime.RunTimerTick();
    FLog.DrainStatus();
    EXPECT_TRUE(FMemo.Has("Group 3: 2 periods from 03/05/2024 00:00:00 to 03/06/2024 00:00:00 were delivered by "
                          "instance ws-other and are not made again; the group goes on at 03/07/2024 00:00:00."))
        << FMemo.All();
    EXPECT_FALSE(FMemo.HasPrefix("Group 3: 2 periods, ")) << FMemo.All();
    runtime.Shutdown();
}

}  // namespace
}  // namespace mv
