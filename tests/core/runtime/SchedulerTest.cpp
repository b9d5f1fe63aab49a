// The scheduler's queue handling around jobs: next group shown, one start
// per tick, start-now selection, rebuilds while jobs run, deleted groups.
// Jobs here fail fast (their report file is missing), so no engine runs.
#include "RuntimeTestSupport.h"

#include "core/runtime/RunTimes.h"
#include "core/runtime/Scheduler.h"
#include "core/schedule/ReportLookup.h"
#include "core/schedule/ScheduleFile.h"
#include "core/timing/Clock.h"
#include "platform/ini/IniFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

namespace mv {
namespace {

using namespace std::chrono_literals;
using test::ReadFile;

TDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) { return EncodeDateTime(y, mo, d, h, mi, s, 0); }

struct TView : ISchedulerView {
    void ShowNextGroup(std::string_view group, std::string_view time) override {
        Shown.push_back(std::string(group) + " " + std::string(time));
    }
    std::vector<std::string> Shown;
};

struct TDialog : IStartNowDialog {
    std::optional<std::vector<int>> Execute(const std::vector<std::string>& lines) override {
        Lines = lines;
        return Answer;
    }
    std::optional<std::vector<int>> Answer;
    std::vector<std::string> Lines;
};

// Every key names a report whose file is missing: jobs fail fast.
struct TMissingReports : IReportLookup {
    void FindReport(const std::string& key, TReportItem& item) const override {
        item = TReportItem{};
        item.Key = key;
        item.Title = key;
        item.FileName = "/no/such/report.xml";
        item.TimeRange = true;
    }
};

// The lines of the section headed `header`, up to the next section.
std::string SectionText(const std::string& file, const std::string& header) {
    const auto begin = file.find(header);
    if (begin == std::string::npos) return {};
    const auto end = file.find("\n[", begin);
    return file.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

class Scheduling : public test::TSchedulerTest {
protected:
    void SetUp() override {
        TSchedulerTest::SetUp();
        FClock.Set(At(2024, 3, 10, 5, 59, 59));
    }
    void TearDown() override {
        FScheduler.reset();
        TSchedulerTest::TearDown();
    }
    TVidUduzadevGroupItem& Add(int index, bool enabled = true) {
        auto g = std::make_unique<TVidUduzadevGroupItem>();
        g->RGIndex = index;
        g->Enabled = enabled;
        g->Report.FileName = "/no/such/report.xml";
        g->Report.TimeRange = true;
        g->BaseTime = EncodeTime(6, 0, 0, 0);
        g->IntType = TIntervalKind::Daily;
        g->StartFrom = "Today";
        return FGroups.Add(std::move(g));
    }
    TScheduler& Make(int maxJobs = kDefaultMaxJobs, TScheduleFile* file = nullptr, bool retry = false) {
        TSchedulerOptions options{"/tmp/", false, 100ms, maxJobs};
        // The queue cases fail their jobs on purpose and look at the group's
        // own due time afterwards: retry is off unless a case asks for it.
        options.RetryFailed = retry;
        options.Outcomes = FOutcomes;
        FScheduler = std::make_unique<TScheduler>(FGroups, file, FLog, FConnection, FLoop, &FView, std::move(options));
        return *FScheduler;
    }
    bool Queued(const TVidUduzadevGroupItem& g) const {
        return FScheduler->NextGroup() == &g || FScheduler->RunQueue().Contains(g);
    }
    int QueuedCount() const { return FScheduler->RunQueue().Count() + (FScheduler->NextGroup() ? 1 : 0); }
    // Group 1 (added unless `add` is false), its job just started by hand
    // (it fails fast, once the loop turns).
    TScheduler& StartGroupOneNow(bool add = true) {
        if (add) Add(1);
        TScheduler& s = Make();
        s.RebuildRunQueue();
        TDialog dialog;
        dialog.Answer = std::vector<int>{0};
        s.StartProcessNow(dialog);
        return s;
    }
    void WaitForJobs() {
        ASSERT_TRUE(FLoop.RunUntil([&] {
            return FScheduler->RunningJobCount() == 0 && FScheduler->Waiting().Count() == 0;
        })) << FMemo.All();
    }

    // Starts the job that the next tick at `at` starts, and lets it end a
    // second later.
    void RunAt(TScheduler& s, TDateTime at) {
        FClock.Set(at);
        s.tmrRunReportTimer();
        ASSERT_EQ(s.RunningJobCount(), 1) << FMemo.All();
        FClock.AdvanceSeconds(1);
        WaitForJobs();
    }

    TView FView;
    std::shared_ptr<test::TOutcomeRecorder> FOutcomes = std::make_shared<test::TOutcomeRecorder>();
    std::unique_ptr<TScheduler> FScheduler;
};

TEST_F(Scheduling, NoEnabledGroupShowsDisabled) {
    Add(1, false);
    Make().RebuildRunQueue();
    EXPECT_EQ(FView.Shown, std::vector<std::string>{"Disabled Disabled"});
    EXPECT_EQ(FScheduler->NextGroup(), nullptr);
}

// Two groups due at the same second start on consecutive ticks, the second
// shown as next in between.
TEST_F(Scheduling, OneStartPerTick) {
    Add(1);
    Add(2);
    TScheduler& s = Make();
    s.RebuildRunQueue();
    const TVidUduzadevGroupItem* first = s.NextGroup();
    ASSERT_NE(first, nullptr);
    const std::string second = first->RGIndex == 1 ? "2" : "1";
    FClock.AdvanceSeconds(1);
    s.tmrRunReportTimer();
    EXPECT_EQ(s.RunningJobCount(), 1);
    EXPECT_EQ(FView.Shown.back(), second + " 03/10/2024 06:00:00");
    FClock.AdvanceSeconds(1);
    s.tmrRunReportTimer();
    EXPECT_EQ(s.RunningJobCount(), 2);
    EXPECT_EQ(FView.Shown.back(), "Disabled Disabled");
    WaitForJobs();
    // A failed job keeps its period, and both groups are queued again once.
    // The same error twice in a row is shown once, then its count.
    EXPECT_EQ(std::count(FMemo.FLines.begin(), FMemo.FLines.end(), "Error 1201: Report file does not exist."), 1);
    FClock.AdvanceSeconds(5);
    FLog.EndQuietRepeat();
    EXPECT_TRUE(FMemo.Has("Error 1201: Report file does not exist. (repeated 1 time)")) << FMemo.All();
    EXPECT_EQ(s.RunQueue().Count() + (s.NextGroup() ? 1 : 0), 2);
}

// A keyword start names a period when it is read; that period stays owed
// when its job fails and when the queue is rebuilt after midnight, where
// reading "Today" again would name the next day.
TEST_F(Scheduling, AKeywordStartKeepsThePeriodItNamed) {
    FClock.Set(At(2024, 3, 10, 14, 0, 0));
    Add(1);
    TScheduler& s = Make();
    s.RebuildRunQueue();
    const TVidUduzadevGroupItem& g = FGroups.Items(0);
    EXPECT_EQ(g.PeriodStart, At(2024, 3, 10));
    EXPECT_EQ(FView.Shown.back(), "1 03/11/2024 06:00:00");

    FClock.Set(At(2024, 3, 11, 0, 30, 0));  // the editor closes after midnight
    s.RebuildRunQueue();
    EXPECT_EQ(g.PeriodStart, At(2024, 3, 10));
    EXPECT_EQ(g.StartFrom, "Today");

    FClock.Set(At(2024, 3, 11, 6, 0, 1));
    s.tmrRunReportTimer();
    ASSERT_EQ(s.RunningJobCount(), 1);
    WaitForJobs();
    EXPECT_TRUE(FMemo.Has("Error 1201: Report file does not exist.")) << FMemo.All();
    EXPECT_EQ(g.StartFrom, "03/10/2024 00:00:00");
    EXPECT_EQ(g.PeriodStart, At(2024, 3, 10));
    EXPECT_EQ(FView.Shown.back(), "1 03/12/2024 06:00:00");
}

// A keyword start is held as its period's date as soon as that period's
// job starts (an exit or a crash during the job must not read it again);
// a group that could not fire is read again when the queue is rebuilt, so
// an interval given later does not make it catch up from long ago.
TEST_F(Scheduling, KeywordStartsHeldOnlyWhereTheyNamedAPeriodToRun) {
    FClock.Set(At(2024, 3, 10, 5, 59, 59));
    TVidUduzadevGroupItem& daily = Add(1);
    TVidUduzadevGroupItem& idle = Add(2);
    idle.IntType = TIntervalKind::AsEntered;  // a free interval of 0: never fires
    idle.StartFrom = "Yesterday";
    TScheduler& s = Make();
    s.RebuildRunQueue();
    FClock.AdvanceSeconds(2);
    s.tmrRunReportTimer();
    ASSERT_EQ(s.RunningJobCount(), 1);
    EXPECT_EQ(daily.StartFrom, "03/10/2024 00:00:00");
    WaitForJobs();

    FClock.Set(At(2024, 3, 20, 10, 0, 0));
    idle.Interval = 1.0 / 24;
    s.RebuildRunQueue();
    EXPECT_EQ(idle.PeriodStart, At(2024, 3, 19));
}

// A group the editor disabled while its job ran is not queued by the job's end.
TEST_F(Scheduling, AGroupDisabledDuringItsJobIsNotQueuedAgain) {
    TScheduler& s = StartGroupOneNow();
    FGroups.Items(0).Enabled = false;
    WaitForJobs();
    EXPECT_EQ(s.NextGroup(), nullptr);
    EXPECT_EQ(s.RunQueue().Count(), 0);
    EXPECT_FALSE(FGroups.Items(0).Running);
}

// A start the operator sets while the group's job runs is kept when the
// job ends; the job's own run state does not overwrite it.
TEST_F(Scheduling, AStartSetWhileTheJobRunsStands) {
    TScheduler& s = StartGroupOneNow();
    ASSERT_EQ(s.RunningJobCount(), 1);
    FGroups.Items(0).StartFrom = "03/01/2024 00:00:00";
    WaitForJobs();
    EXPECT_EQ(FGroups.Items(0).StartFrom, "03/01/2024 00:00:00");
    EXPECT_EQ(FGroups.Items(0).PeriodStart, At(2024, 3, 1));
}

// Groups leave the queue in due-time order even when the queue was rebuilt
// while a job ran and that job's end moved its group's due time.
TEST_F(Scheduling, QueueOrderSurvivesARebuildDuringAJob) {
    FClock.Set(At(2024, 3, 10, 5, 59, 30));
    for (int i = 1; i <= 12; ++i) Add(i).BaseTime = EncodeTime(6, 0, 0, 0) + (i - 1) * 5.0 / 1440;
    TScheduler& s = Make();
    s.RebuildRunQueue();
    TDialog dialog;
    dialog.Answer = std::vector<int>{0};
    s.StartProcessNow(dialog);
    s.RebuildRunQueue();
    FClock.Set(At(2024, 3, 10, 6, 0, 30));  // the job ends after its group's grid point
    WaitForJobs();
    std::vector<TDateTime> due;
    for (TVidUduzadevGroupItem* g = s.NextGroup(); g; g = s.RunQueue().DeleteMin()) due.push_back(DueTime(*g));
    ASSERT_EQ(due.size(), 12u);
    EXPECT_TRUE(std::is_sorted(due.begin(), due.end()));
    EXPECT_EQ(due.back(), At(2024, 3, 11, 6, 0, 0));
}

// Groups are listed and shown as next by number and report title; a chosen
// group that is not started says why.
TEST_F(Scheduling, StartNowSelection) {
    Add(1).Report.Title = "Hourly rain";
    Add(2, false).Report.Title = "Daily summary";
    Add(3);  // a report without a title: its number alone
    TScheduler& s = Make();
    s.RebuildRunQueue();
    EXPECT_EQ(FView.Shown.back(), "1 - Hourly rain 03/10/2024 06:00:00");
    TDialog dialog;

    dialog.Answer.reset();  // Cancel
    s.StartProcessNow(dialog);
    EXPECT_EQ(dialog.Lines, (std::vector<std::string>{"1 - Hourly rain", "2 - Daily summary", "3"}));
    EXPECT_EQ(s.RunningJobCount(), 0);
    EXPECT_EQ(s.RunQueue().Count(), 1);

    // Both enabled groups start at once, wherever they were; the disabled one is skipped, and said to be.
    dialog.Answer = std::vector<int>{0, 1, 2};
    s.StartProcessNow(dialog);
    EXPECT_EQ(s.RunningJobCount(), 2);
    EXPECT_EQ(s.NextGroup(), nullptr);
    EXPECT_EQ(s.RunQueue().Count(), 0);
    EXPECT_FALSE(FMemo.HasPrefix("Error 1705")) << FMemo.All();
    EXPECT_TRUE(FMemo.Has("Group 2 (Daily summary) not started: it is disabled. Enable it in the group editor."))
        << FMemo.All();

    // A group whose job still runs is neither started again nor queued.
    s.RebuildRunQueue();
    const int queued = s.RunQueue().Count();
    dialog.Answer = std::vector<int>{0};
    s.StartProcessNow(dialog);
    EXPECT_EQ(s.RunningJobCount(), 2);
    EXPECT_EQ(s.RunQueue().Count(), queued);
    EXPECT_TRUE(FMemo.Has("Group 1 (Hourly rain) not started: its report is running now. Wait for it to end, or "
                          "stop it with \"Stop Process\"."))
        << FMemo.All();
    WaitForJobs();
    // Rebuilt while they ran, then put back by their ends: still once each.
    EXPECT_EQ(s.RunQueue().Count() + (s.NextGroup() ? 1 : 0), 2);
}

TEST_F(Scheduling, DeletedGroupIsNeverTouched) {
    Add(1);
    Add(2);
    TScheduler& s = Make();
    s.RebuildRunQueue();
    // The editor deletes the group shown as next, then the queued one.
    for (int round = 0; round < 2; ++round) {
        TVidUduzadevGroupItem* victim = round == 0 ? s.NextGroup() : &FGroups.Items(0);
        ASSERT_NE(victim, nullptr);
        s.RemoveGroup(*victim);
        for (int i = 0; i < FGroups.Count(); ++i)
            if (&FGroups.Items(i) == victim) FGroups.Delete(i);
    }
    EXPECT_EQ(FGroups.Count(), 0);
    EXPECT_EQ(s.NextGroup(), nullptr);
    EXPECT_EQ(s.RunQueue().Count(), 0);
    FClock.AdvanceSeconds(5);
    s.tmrRunReportTimer();
    EXPECT_EQ(s.RunningJobCount(), 0);
}

// Two sections with the number 1 (a section copied by hand): the first runs,
// the second is held out of the queue and out of start-now with a message
// naming both, its section stays as it is in the file through the saves
// after each job, and once renumbered it runs like any group.
TEST_F(Scheduling, AGroupWithATakenNumberIsHeldUntilRenumbered) {
    FClock.Set(At(2024, 1, 31, 5, 0, 0));
    const std::string path = FDir.Dir() + TScheduleFile::kFileName;
    std::filesystem::copy_file(MV_TEST_DATA_DIR "/schedule/schedule_duplicate_number.mvf", path);
    TMissingReports reports;
    TScheduleFile file(path, FGroups, reports, [this](const std::string& m) { FLog.PostStatus(m); });
    file.Open();
    file.LoadStartupSettings();
    ASSERT_EQ(FGroups.Count(), 3);
    TVidUduzadevGroupItem& first = FGroups.Items(0);
    TVidUduzadevGroupItem& held = FGroups.Items(1);
    const std::string message = DuplicateNumberMessage(first, held);
    EXPECT_TRUE(FMemo.Has(message)) << FMemo.All();
    const std::string section = SectionText(ReadFile(path), "[RptSchGroup:2]");
    ASSERT_NE(section.find("Comment=kept by hand"), std::string::npos);

    TScheduler& s = Make(kDefaultMaxJobs, &file);
    s.RebuildRunQueue();
    EXPECT_TRUE(Queued(first));
    EXPECT_FALSE(Queued(held));
    EXPECT_EQ(QueuedCount(), 1);

    TDialog dialog;
    dialog.Answer = std::vector<int>{0, 1, 2};
    s.StartProcessNow(dialog);
    EXPECT_EQ(dialog.Lines, (std::vector<std::string>{"1 - RangedRain", "1 (held) - RangedRain", "1 (held) - DailyRain"}));
    EXPECT_TRUE(first.Running);
    EXPECT_FALSE(held.Running);
    EXPECT_EQ(std::count(FMemo.FLines.begin(), FMemo.FLines.end(), message), 2) << FMemo.All();
    WaitForJobs();
    // The job's end (and its save) went to the first group, which ran.
    EXPECT_FALSE(first.Running);
    EXPECT_EQ(first.StartFrom, "01/30/2024 00:00:00");
    EXPECT_TRUE(Queued(first));
    EXPECT_FALSE(Queued(held));
    ASSERT_TRUE(file.SaveScheduleFile());
    EXPECT_EQ(SectionText(ReadFile(path), "[RptSchGroup:2]"), section);

    // Renumbered to a free number, it is queued at the next rebuild and
    // runs, its job ending on it.
    held.RGIndex = 2;
    s.RebuildRunQueue();
    EXPECT_TRUE(Queued(held));
    EXPECT_EQ(QueuedCount(), 2);
    dialog.Answer = std::vector<int>{1};
    s.StartProcessNow(dialog);
    EXPECT_TRUE(held.Running);
    WaitForJobs();
    EXPECT_FALSE(held.Running);
    EXPECT_TRUE(Queued(held));
    EXPECT_EQ(held.StartFrom, "01/20/2024 00:00:00");
    const std::string saved = SectionText(ReadFile(path), "[RptSchGroup:2]");
    EXPECT_EQ(TIniFile(path).ReadString("RptSchGroup:2", "RGIndex", ""), "2");
    EXPECT_NE(saved.find("\nComment=kept by hand"), std::string::npos) << saved;
}

// A job hands its run state to its own group, never to another that has
// (or was given while the job ran) the same number.
TEST_F(Scheduling, AJobEndsOnItsOwnGroupWhateverItsNumber) {
    TVidUduzadevGroupItem& a = Add(1);
    TVidUduzadevGroupItem& b = Add(2);
    TScheduler& s = Make();
    s.RebuildRunQueue();
    TDialog dialog;
    dialog.Answer = std::vector<int>{1};
    s.StartProcessNow(dialog);
    ASSERT_TRUE(b.Running);
    EXPECT_EQ(b.StartFrom, "03/10/2024 00:00:00");
    // Renumbered in the editor while the job runs: the other group gets its number.
    b.RGIndex = 5;
    a.RGIndex = 2;
    WaitForJobs();
    EXPECT_FALSE(b.Running);
    EXPECT_FALSE(a.Running);
    EXPECT_TRUE(Queued(a));
    EXPECT_TRUE(Queued(b));
    EXPECT_EQ(a.StartFrom, "Today");
    EXPECT_EQ(b.StartFrom, "03/10/2024 00:00:00");
}

// Start-now on 40 groups with a bound of 3: never more than 3 jobs or job
// threads at once; the others wait and start as jobs end, earliest due
// first (here the reverse of their order in the list); each runs once and
// all are queued again afterwards.
TEST_F(Scheduling, StartNowRunsAtMostMaxJobsAtOnceInDueOrder) {
    constexpr int kGroups = 40, kBound = 3;
    FClock.Set(At(2024, 3, 10, 5, 0, 0));
    for (int i = 1; i <= kGroups; ++i) Add(i).BaseTime = EncodeTime(6, 0, 0, 0) + (kGroups - i) / 1440.0;
    TScheduler& s = Make(kBound);
    s.RebuildRunQueue();
    std::map<const TVidUduzadevGroupItem*, TDateTime> due;
    for (int i = 0; i < kGroups; ++i) due[&FGroups.Items(i)] = DueTime(FGroups.Items(i));

    int mostJobs = 0, mostThreads = 0;
    std::set<const TVidUduzadevGroupItem*> running;
    std::vector<const TVidUduzadevGroupItem*> started;
    const auto look = [&] {
        mostJobs = std::max(mostJobs, s.RunningJobCount());
        mostThreads = std::max(mostThreads, s.LiveThreads());
        std::vector<const TVidUduzadevGroupItem*> now;
        for (int i = 0; i < kGroups; ++i) {
            const TVidUduzadevGroupItem& g = FGroups.Items(i);
            if (g.Running && running.insert(&g).second) now.push_back(&g);
            if (!g.Running) running.erase(&g);
        }
        // Started within one call: no order among them to check.
        std::sort(now.begin(), now.end(), [&](auto x, auto y) { return due[x] < due[y]; });
        started.insert(started.end(), now.begin(), now.end());
    };
    FLoop.AfterEachCall = look;
    TDialog dialog;
    dialog.Answer = std::vector<int>{};
    for (int i = 0; i < kGroups; ++i) dialog.Answer->push_back(i);
    s.StartProcessNow(dialog);
    look();
    EXPECT_EQ(s.RunningJobCount(), kBound);
    EXPECT_EQ(s.Waiting().Count(), kGroups - kBound);
    WaitForJobs();
    FLoop.AfterEachCall = nullptr;

    EXPECT_EQ(mostJobs, kBound);
    EXPECT_LE(mostThreads, kBound);
    EXPECT_EQ(s.LiveThreads(), 0);
    ASSERT_EQ(started.size(), static_cast<std::size_t>(kGroups));
    EXPECT_EQ(std::set<const TVidUduzadevGroupItem*>(started.begin(), started.end()).size(), started.size());
    EXPECT_TRUE(std::is_sorted(started.begin(), started.end(), [&](auto x, auto y) { return due[x] < due[y]; }));
    EXPECT_EQ(started.front(), &FGroups.Items(kGroups - 1));
    EXPECT_EQ(QueuedCount(), kGroups);
    for (int i = 0; i < kGroups; ++i) EXPECT_EQ(FGroups.Items(i).StartFrom, "03/10/2024 00:00:00") << i;
}

// With every slot taken, a group that falls due waits for one, and "Stop
// Process" sends the waiting groups back to the queue unstarted.
TEST_F(Scheduling, DueGroupsWaitForASlotAndStopProcessReturnsThem) {
    for (int i = 1; i <= 4; ++i) Add(i);
    TScheduler& s = Make(1);
    s.RebuildRunQueue();
    FClock.AdvanceSeconds(1);
    for (int tick = 0; tick < 3; ++tick) s.tmrRunReportTimer();
    EXPECT_EQ(s.RunningJobCount(), 1);
    EXPECT_EQ(s.Waiting().Count(), 2);
    EXPECT_EQ(QueuedCount(), 1);

    s.StopProcess();
    EXPECT_EQ(s.Waiting().Count(), 0);
    EXPECT_EQ(QueuedCount(), 3);
    WaitForJobs();
    EXPECT_EQ(QueuedCount(), 4);
    int ran = 0;
    for (int i = 0; i < 4; ++i) ran += FGroups.Items(i).StartFrom != "Today";
    EXPECT_EQ(ran, 1);

    // Without a stop, a waiting group starts as soon as the running job ends.
    FClock.AdvanceSeconds(1);
    s.tmrRunReportTimer();
    s.tmrRunReportTimer();
    EXPECT_EQ(s.RunningJobCount(), 1);
    EXPECT_EQ(s.Waiting().Count(), 1);
    WaitForJobs();
    ran = 0;
    for (int i = 0; i < 4; ++i) ran += FGroups.Items(i).StartFrom != "Today";
    EXPECT_EQ(ran, 3);
}

// An hourly group whose job fails (its report file is missing) is started
// again 1, 2, 4, 8, 16 and then 30 minutes after each failure, until its
// own due time comes first; the "Next Time" label shows each retry, a line
// says it, and "Stop Process" leaves a pending retry due. With retry off
// the group waits for its next grid point, as it always did.
TEST_F(Scheduling, AFailedPeriodIsTriedAgainWithBackOffUntilTheGridPoint) {
    for (const bool retry : {true, false}) {
        SCOPED_TRACE(retry ? "retry on" : "retry off");
        FScheduler.reset();
        FGroups.Clear();
        FMemo.FLines.clear();
        FView.Shown.clear();
        FClock.Set(At(2024, 3, 10, 5, 59, 59));
        TVidUduzadevGroupItem& g = Add(1);
        g.IntType = TIntervalKind::OneHour;
        g.StartFrom = "03/10/2024 06:00:00";
        // Off: as the options say, or as the operator turned it off since.
        TScheduler& s = Make(kDefaultMaxJobs, nullptr, true);
        s.SetRetryFailed(retry);
        s.RebuildRunQueue();
        ASSERT_EQ(FView.Shown.back(), "1 03/10/2024 06:00:00");

        RunAt(s, At(2024, 3, 10, 6, 0, 1));
        if (!retry) {
            EXPECT_EQ(FView.Shown.back(), "1 03/10/2024 07:00:00");
            EXPECT_FALSE(FMemo.HasPrefix("Group 1: the period")) << FMemo.All();
            continue;
        }
        s.StopProcess();  // stops running jobs only
        EXPECT_EQ(FView.Shown.back(), "1 03/10/2024 06:01:02");
        const std::vector<std::string> expected = {
            "06:01:02", "06:03:03", "06:07:04", "06:15:05", "06:31:06", "07:00:00", "07:30:01",
        };
        std::vector<std::string> shown;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            shown.push_back(FView.Shown.back().substr(13));
            if (i + 1 < expected.size()) RunAt(s, DueTime(g));
        }
        EXPECT_EQ(shown, expected) << FMemo.All();
        // Seven failures of the period: the grid point's own run counts too.
        EXPECT_TRUE(FMemo.Has("Group 1: the period 03/10/2024 06:00:00 failed; it is tried again at 03/10/2024 "
                              "06:01:02 (attempt 2)."))
            << FMemo.All();
        EXPECT_TRUE(FMemo.Has("Group 1: the period 03/10/2024 06:00:00 failed; it is tried again at 03/10/2024 "
                              "07:30:01 (attempt 8)."))
            << FMemo.All();
        EXPECT_EQ(g.StartFrom, "03/10/2024 06:00:00");
    }
}

// Every failed job is told to the outcome listener with what the operator
// needs: the group, its report, the period, the error as posted, how many
// periods the group owes now and when.
TEST_F(Scheduling, AFailedJobIsToldWithItsPeriodAndError) {
    FClock.Set(At(2024, 3, 10, 8, 30, 0));
    TVidUduzadevGroupItem& g = Add(4);
    g.Report.Title = "Hourly readings";
    g.IntType = TIntervalKind::OneHour;
    g.StartFrom = "03/10/2024 06:00:00";
    TScheduler& s = StartGroupOneNow(false);
    (void)s;
    WaitForJobs();
    ASSERT_EQ(FOutcomes->Calls.size(), 1u) << FMemo.All();
    const auto& [kind, o] = FOutcomes->Calls[0];
    EXPECT_EQ(kind, "failed");
    EXPECT_FALSE(o.GroupId.empty());
    EXPECT_EQ(o.GroupId, g.GroupId);
    EXPECT_EQ(o.GroupNumber, 4);
    EXPECT_EQ(o.ReportTitle, "Hourly readings");
    EXPECT_EQ(o.Period, At(2024, 3, 10, 6));
    EXPECT_EQ(o.Error, "Error 1201: Report file does not exist.");
    EXPECT_TRUE(FMemo.Has(o.Error));
    EXPECT_EQ(o.PeriodsOwed, 3);  // 06:00, 07:00 and 08:00
    EXPECT_EQ(o.At, At(2024, 3, 10, 8, 30, 0));
}

}  // namespace
}  // namespace mv
