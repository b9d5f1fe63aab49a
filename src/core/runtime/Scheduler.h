#pragma once
// The scheduler's main-thread state without a window: the groups, the run
// queue and the group held as next, the run timer's step, the running jobs,
// the start-now and stop actions and the end of every job.
//
// Everything here runs on the main thread (the thread the window lives on),
// except what report jobs do on their own threads (WorkThread.h). The
// window forwards its timer ticks and menu actions to this object and shows
// what it is told through ISchedulerView.

#include "core/db/ConnectionValues.h"
#include "core/notify/GroupOutcome.h"
#include "core/runtime/ClockGuard.h"
#include "core/runtime/MainLoop.h"
#include "core/runtime/RunQueue.h"
#include "core/runtime/WorkThread.h"
#include "core/schedule/ScheduleDataDef.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace mv {

class TScheduleFile;
class TStatusLog;

// The labels "Next Group" and "Next Time".
class ISchedulerView {
public:
    virtual ~ISchedulerView() = default;
    // `group`: the number and report title (GroupCaption), or kNextGroupDisabled.
    virtual void ShowNextGroup(std::string_view group, std::string_view time) = 0;
    // The clock jumped ahead and catch-ups are held: ask the operator
    // whether the new time is right (TScheduler::ConfirmClock on yes),
    // without blocking the run timer. A view without an operator asks
    // nothing; the status message says how to confirm from a shell.
    virtual void AskClockConfirmation(std::string_view /*question*/) {}
    // The hold ended (confirmed, or the clock was set right): the question goes.
    virtual void EndClockQuestion() {}
};

// The start-now dialog "Groups": one line per group; the indexes of the
// selected lines in ascending order on OK, nullopt on Cancel.
class IStartNowDialog {
public:
    virtual ~IStartNowDialog() = default;
    virtual std::optional<std::vector<int>> Execute(const std::vector<std::string>& lines) = 0;
};

inline constexpr std::string_view kNextGroupDisabled = "Disabled";
// While a job catches up and the period ledger holds each delivery on disk,
// the schedule file is written at most this often (and when the job ends):
// each save costs a few synced writes, start-up moves a group on past the
// deliveries the ledger holds, so none is made again after a crash.
inline constexpr std::chrono::milliseconds kRecordedSaveInterval{1000};
// How long the program waits for its running jobs at exit.
inline constexpr std::chrono::milliseconds kJobStopWait{10000};

struct TSchedulerOptions {
    std::string AppDir;    // the executable's folder with a trailing "/"
    bool Debug = false;    // "/debug": jobs post each report's SQL
    std::chrono::milliseconds ProgramWait = kProgramWait;
    // Report jobs running at once; further groups wait for a free slot.
    int MaxJobs = kDefaultMaxJobs;
    // How often at most a catch-up whose deliveries the ledger holds saves
    // the schedule file (kRecordedSaveInterval).
    std::chrono::milliseconds RecordedSaveInterval = kRecordedSaveInterval;
    // The period ledger the jobs write; null: none.
    std::shared_ptr<ILedgerStore> Ledger;
    // Tests only: handed to every job (TJobSettings::StepHook), and called
    // with TJobStep::ScheduleSaved after a delivered period was saved.
    std::function<void(TJobStep, const TPeriodKey&)> StepHook;
    // A period a job failed is tried again 1, 2, 4, ... minutes later (at
    // most kMaxRetryMinutes), until the group's own due time comes first.
    // Off: a failed period waits for the group's next due time.
    bool RetryFailed = true;
    // Told on the main thread of every period a job made (PeriodDelivered:
    // delivered, or empty on purpose; each once) and of every job's failure
    // (PeriodFailed), "Run Again" jobs' too; null: nobody.
    std::shared_ptr<IGroupOutcomeListener> Outcomes;
    // Tests only: handed to every job (TJobSettings::HoldHook).
    std::function<std::optional<TJobHold>(const TVidUduzadevGroupItem&)> HoldHook;
    // A one-shot run of one group ("--run-due --group N"): only the group
    // of this number is queued; 0: every enabled group.
    int OnlyGroup = 0;
    // A one-shot run makes what is owed at once: after a start the resident
    // scheduler catches up at the group's next run-grid point, which a run
    // fired every few minutes would seldom meet.
    bool CatchUpAtOnce = false;
    // Several instances on one site (a ledger on a server): whether this
    // one may start jobs now (it is the active one, or a standby sharing
    // the work); null: always. Asked at each tick.
    std::function<bool()> MayStartJobs;
    // The ledger is shared: before its job starts, a group moves past the
    // periods at its head that the ledger shows delivered, by any instance.
    bool SharedLedger = false;
    // How long a job waits before it asks again for a period it could not
    // claim (TJobSettings::ClaimRetry).
    std::chrono::seconds ClaimRetry{10};
};

class TScheduler {
public:
    // `scheduleFile` may be null (nothing is saved). Every reference must
    // outlive this object; jobs that outlive it are detached by Shutdown().
    TScheduler(TVidUduzadevGroups& groups, TScheduleFile* scheduleFile, TStatusLog& log,
               const TConnectionValues& connection, IMainLoop& loop, ISchedulerView* view,
               TSchedulerOptions options);
    ~TScheduler();  // Shutdown(kJobStopWait) unless done already
    TScheduler(const TScheduler&) = delete;
    TScheduler& operator=(const TScheduler&) = delete;

    // BuildRunQueue, the head as next group, ShowNextGroup: at start and
    // after the group editor changed groups.
    void RebuildRunQueue();
    // RebuildRunQueue with every owed catch-up due at once (as with
    // CatchUpAtOnce): a standby that takes over makes what the gone
    // instance owed now, not at each group's next run-grid point.
    void RebuildRunQueueCatchingUp();
    // Every enabled group evaluated and queued (once). A group whose times
    // cannot be computed is reported and queued as never due. A group held
    // for its number (HeldByNumber) and a group waiting for a free job slot
    // are not queued.
    void BuildRunQueue();
    void ShowNextGroup();

    // The run timer's tick (every 1000 ms): starts the next group when due.
    void tmrRunReportTimer();
    // Starts a report job for `group` unless one is running. When MaxJobs
    // jobs run already, the group waits for a free slot instead; waiting
    // groups start in due order (CompareDueTimes) as jobs end.
    void StartGroupJob(TVidUduzadevGroupItem& group);
    // "&Start Process Now...": one line per group, its number and report
    // title ("3 - Daily summary", "7 (held) - Hourly" for a group held for
    // its number); the chosen groups leave the queue and start, earliest due
    // first, as far as MaxJobs allows; the rest wait. A chosen group that is
    // disabled or running is not started, and a line says so (NotStartedText).
    void StartProcessNow(IStartNowDialog& dialog);
    // "Stop &Process": every running job is asked to stop; no waiting.
    // Groups waiting for a free slot go back to the queue.
    void StopProcess();
    // The end of a job, on the main thread. A job that failed a period
    // (Failure()) has its group started again at RetryTime (RetryFailed);
    // one that held its period (Hold()) at the hold's end; either one at
    // the group's own due time when that comes first. The retry is posted,
    // the failed ledger row given its RetryAt. "Run Again" jobs change no
    // retry state. Outcomes hears of the periods made, then of the failure.
    void JobFinished(TWorkThread& job);
    // The operator says the clock is right (`how`: kConfirmedInWindow,
    // kConfirmedBySignal): the next tick ends the clock guard's hold and the
    // held groups start their catch-up. Nothing while no hold is on.
    void ConfirmClock(std::string_view how);
    const TClockGuard& ClockGuard() const { return FClockGuard; }
    // Groups whose catch-up waits for the clock to be confirmed.
    const TRunQueue& HeldForClock() const { return FHeld; }
    // After a job delivered a period, on the main thread: its group's
    // StartFrom moves on and the schedule file is saved, so that a crash
    // in a long catch-up does not deliver those reports again.
    void PeriodDelivered(TWorkThread& job);
    // The retry of failed periods turned on or off while the program runs
    // (TSchedulerOptions::RetryFailed): from the next job's end on. A retry
    // already set stays due.
    void SetRetryFailed(bool on) { FRetryFailed = on; }
    // "Run Again" (IRuntime::RunPeriodsAgain): one job per group identity
    // among `periods` that makes those periods, in time order, and never
    // moves the group on. A group not in the schedule, and one whose job is
    // running or waiting, is posted and skipped. The jobs start at once,
    // beside MaxJobs: the operator asked for them.
    void RunPeriodsAgain(const std::vector<TPeriodKey>& periods);
    // At start-up, before the first job, with the ledger open
    // (LedgerRecovery.cpp): attempts left running by a kill or a crash are
    // recorded as failed (the schedule still owes them, so they are made
    // again), or as delivered when the schedule has passed the period and
    // its file was written by that attempt; a group whose owed period the ledger shows delivered after the
    // schedule file was last written (the save was lost) moves on past every
    // such period, the file is saved, and their after-run programs that had
    // not started are run now. A group whose owed period the ledger shows
    // failed with a next attempt takes that retry back (RetryFailed). Posts
    // what it did. No ledger: nothing.
    void ReconcileLedger();

    // Before the editor deletes `group`: it leaves the queue and the next
    // slot, so nothing touches it afterwards; a job still running for it
    // hands its run state to no group when it ends (a new group may be
    // given the same number meanwhile).
    void RemoveGroup(const TVidUduzadevGroupItem& group);

    // At exit: asks the jobs to stop, waits for them at most `wait`, takes
    // the run state of those that ended, saves the schedule file and
    // detaches the rest (their later messages and ends are dropped).
    // True when no job was left running.
    bool Shutdown(std::chrono::milliseconds wait = kJobStopWait);

    TRunQueue& RunQueue() { return FRunQueue; }
    TVidUduzadevGroupItem* NextGroup() const { return FNextGroup; }
    int RunningJobCount() const { return static_cast<int>(FRunningJobs.size()); }
    // Groups due or started now that wait for a free job slot.
    const TRunQueue& Waiting() const { return FWaiting; }
    // Job threads still alive, also those detached by Shutdown.
    int LiveThreads() const { return FHost->LiveThreads(); }
    // The host the jobs share; it outlives this object while jobs run.
    std::shared_ptr<TJobHost> Host() const { return FHost; }

private:
    // Where a running job came from. Group is null once the group was
    // deleted; StartFrom is the text the group had at the start or was last
    // given by the job: any other text was set by the operator meanwhile.
    struct TJobRecord {
        TVidUduzadevGroupItem* Group = nullptr;
        std::string StartFrom;
        bool Again = false;  // a "Run Again" job: it hands no run state back
        // The group as the job started, for outcomes after it was deleted.
        std::string GroupId;
        int GroupNumber = 0;
        std::string ReportTitle;
    };

    void Post(std::string_view text);
    // Saves the schedule file (when there is one).
    void Save();
    // A running row whose period the schedule has passed (on a shared
    // ledger: any running row start-up is given, another instance's too),
    // with the group's file written after the attempt began: recorded
    // delivered, and posted.
    bool RecordUnrecordedDelivery(const TLedgerRow& row, const TVidUduzadevGroupItem* group);
    bool JobSlotFree() const;
    TJobSettings JobSettings() const;
    // The ledger's "waiting" for the owed period of a group that waits for
    // a job slot (reason empty) or for something else (the clock).
    void MarkWaiting(const TVidUduzadevGroupItem& group, std::string_view reason = {});
    // The clock guard's part of a tick: a jump noticed, a hold begun or ended.
    void CheckClock();
    // While the clock guard holds: a group that owes more than one period
    // is held (not started); true when it was.
    bool HoldForClock(TVidUduzadevGroupItem& group);
    // While the clock is behind its last tick, and always on a shared
    // ledger: the group moves past the periods at its head that the ledger
    // shows delivered (posted); true when it moved.
    bool MovePastDelivered(TVidUduzadevGroupItem& group);
    // The hold ended: the held groups start (confirmed) or go back to the
    // queue, due as their periods fall due (the clock was set right).
    void ReleaseHeld(bool confirmed);
    // StartGroupJob without the save: true when the group's keyword start
    // was held as its period's date, which the caller saves.
    bool StartJob(TVidUduzadevGroupItem& group);
    // Starts waiting groups, earliest due first, while job slots are free;
    // true when a save is due (see StartJob).
    bool StartWaitingJobs();
    // Gives the job's group the period after the job's last delivered
    // report, unless the operator set another start meanwhile; true when
    // the group changed.
    bool TakeDeliveredPeriod(TWorkThread& job);
    // The retry state of `group` from its job's end (JobFinished).
    void TakeRetryState(TVidUduzadevGroupItem& group, const TWorkThread& job);
    // Tells Outcomes of the periods the job made since the last call.
    void ReportMadePeriods(TWorkThread& job, const TJobRecord& record);
    // Outcomes' record of `period` for the job's group.
    TGroupOutcome OutcomeOf(const TJobRecord& record, TDateTime period, const std::string& error) const;

    TVidUduzadevGroups& FScheduleGroups;
    TScheduleFile* FScheduleFile;
    TStatusLog& FLog;
    const TConnectionValues& FConnection;
    ISchedulerView* FView;
    const TSchedulerOptions FOptions;
    bool FRetryFailed;  // FOptions.RetryFailed, or as SetRetryFailed last set it
    std::shared_ptr<TJobHost> FHost;

    TRunQueue FRunQueue;
    TVidUduzadevGroupItem* FNextGroup = nullptr;
    TRunQueue FWaiting;  // due or chosen to start now, waiting for a job slot
    TClockGuard FClockGuard;
    TRunQueue FHeld;     // catch-ups held by the clock guard
    bool FCatchUpOnce = false;  // RebuildRunQueueCatchingUp is building the queue
    bool FRequeued = false;  // a group went back to the queue during a tick: the next group is chosen again
    bool FTimerBusy = false;
    // Saves taken from a catch-up whose deliveries the ledger holds: one at
    // most every RecordedSaveInterval, the rest left to the next tick.
    std::chrono::steady_clock::time_point FLastSave{};
    bool FSaveDue = false;
    std::vector<std::shared_ptr<TWorkThread>> FRunningJobs;
    // Per running job, its own group: found by number, a job would hand its
    // run state to another group that has (or was given) the same number.
    std::unordered_map<const TWorkThread*, TJobRecord> FJobs;
    bool FShutDown = false;
};

}  // namespace mv
