#pragma once
// A report job: one group's report, on a thread of its own, once for every
// period from the group's PeriodStart up to the moment the job started.
//
// The job works on its own copy of the group and its own engine binding.
// It reaches the rest of the program only through its TJobHost: status
// messages and, when its work is over, the end call that the host queues
// onto the main loop. The host outlives the scheduler, so a job that ends
// after the window has gone finds a detached host and touches nothing else.

#include "core/db/ConnectionValues.h"
#include "core/ledger/LedgerStore.h"
#include "core/runtime/JobHost.h"
#include "core/schedule/ScheduleDataDef.h"
#include "platform/process/Process.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mv {

class TRpe;

// The steps of a period at which a test may stop the process (StepHook), in
// their order: to see what start-up makes of a kill at each of them.
enum class TJobStep {
    AttemptBegun,      // the ledger row is running; nothing written yet
    FileWritten,       // the engine has put the output in place; the ledger does not know
    DeliveryRecorded,  // the ledger row is delivered; the schedule file is not saved
    ScheduleSaved,     // the main thread saved the group's next period (TScheduler)
};

struct TJobHold;

struct TJobSettings {
    std::string AppDir;                // with a trailing "/"
    TConnectionSettings Connection;    // copied when the job is created
    bool Debug = false;                // post each report's SQL ("/debug")
    std::chrono::milliseconds ProgramWait = kProgramWait;  // per after-run program
    // The period ledger, or null (nothing is recorded). Shared: a job can
    // outlive the scheduler that started it.
    std::shared_ptr<ILedgerStore> Ledger;
    // "Run Again": when not empty, the job makes exactly these periods (each
    // with its own data range and file name), in this order, instead of the
    // periods due; it never moves the group on (no PeriodDelivered, no
    // LastDelivered), and a period that fails does not stop the next.
    std::vector<TDateTime> OnlyPeriods;
    // Several instances on one site: how long a job waits before it asks
    // again for a period it could not claim (another instance makes it, or
    // this one stands by). The site's poll interval.
    std::chrono::seconds ClaimRetry{10};
    // Tests only: called on the job's thread at each step of a period.
    std::function<void(TJobStep, const TPeriodKey&)> StepHook;
    // Tests only: asked on the job's thread before each period it owes; a
    // hold returned ends the job there, owing that period (Hold()).
    std::function<std::optional<TJobHold>(const TVidUduzadevGroupItem&)> HoldHook;
};

// What the ledger records of `group`'s current period (PeriodStart) when an
// attempt begins: its number, report, and the data range the report's
// StartTime and EndTime take (zero for a report without a time range, or
// one that cannot be resolved).
TAttemptInfo AttemptInfoOf(const TVidUduzadevGroupItem& group);

// The file `group` writes for the period `period`, when it was written after
// `attemptBegan` (local wall-clock time): that attempt's delivery, with the
// file's size and checksum. nullopt for a print, a file that is not there,
// or one older than the attempt.
std::optional<TDeliveredOutput> DeliveredSince(const TVidUduzadevGroupItem& group, TDateTime period,
                                               TDateTime attemptBegan, const std::string& appDir);

// A group with Output 0 has no destination the scheduler can serve: the
// engine's preview needs an operator at a screen.
inline constexpr std::string_view kNoOutputMessage =
    " has no output chosen (printer or file); a preview cannot be shown by the scheduler. "
    "Choose printer or file output in the group editor.";

// Where a job stands after a delivered period: the group's next period.
struct TDeliveredPeriod {
    std::string StartFrom;
    TDateTime PeriodStart = 0;
    // The period ledger holds the delivery on disk (its synced row): start-up
    // would move the group on from it, so the schedule's save of this
    // period may wait a moment (TScheduler::PeriodDelivered).
    bool Recorded = false;
};

// A job that ended owing its group's current period on purpose (its data are
// not complete yet) asks to be started again at `Until`, or at the group's
// next grid point when that comes first. Reason is what the ledger and the
// "Next Time" label show: "data" while it waits for its data.
struct TJobHold {
    TDateTime Until = 0;
    std::string Reason;
};

// A job's hold reasons when it could not claim its period.
inline constexpr std::string_view kClaimedElsewhereReason = "another instance";
inline constexpr std::string_view kStandbyReason = "standby";

// The period a job could not deliver, and why (the last failure of the job).
struct TJobFailure {
    TDateTime Period = 0;
    std::string Error;
};

class TWorkThread : public std::enable_shared_from_this<TWorkThread> {
public:
    TWorkThread(std::shared_ptr<TJobHost> host, TJobSettings settings);
    ~TWorkThread();
    TWorkThread(const TWorkThread&) = delete;
    TWorkThread& operator=(const TWorkThread&) = delete;

    // The job's copy of its group: filled (Assign) before Start(), read by
    // the main thread only once the work is over.
    TVidUduzadevGroupItem& Group() { return FGroup; }

    // Starts the thread (detached): the thread body, then the host's end
    // call. Throws std::system_error when no thread can be created.
    void Start();
    // "Stop &Process": the job finishes the report that is running and
    // stops before the next one.
    void Terminate() { FTerminated.store(true); }
    bool Terminated() const { return FTerminated.load(); }
    // The thread body has returned (the group copy is final).
    bool Finished() const { return FFinished.load(std::memory_order_acquire); }
    // Any thread: the group's next period after the last report this job
    // delivered (with its after-run programs); nullopt before the first.
    std::optional<TDeliveredPeriod> LastDelivered() const;
    // Once Finished(): the hold the job asked for (TJobHold), and the last
    // period it failed to deliver with the error; nullopt when none.
    const std::optional<TJobHold>& Hold() const { return FHold; }
    const std::optional<TJobFailure>& Failure() const { return FFailure; }
    // Any thread: the periods this job made (delivered, or found empty on
    // purpose) since the last call, oldest first; each is given once.
    std::vector<TDateTime> TakeMadePeriods();

    // The thread body: start and stop messages around RunJob with its own
    // binding. Public so that tests can run a job on their own thread.
    void Execute();
    // Every period due, with the binding `rpe`.
    void RunJob(TRpe& rpe);
    // The after-run programs of one report (AfterRun.cpp; the entries as
    // ParseAfterRun reads them); outputFile empty for a print. With a
    // `period`, each program's end is recorded in the ledger.
    void RunAfterPrograms(const std::string& programs, const std::string& outputFile,
                          const TPeriodKey* period = nullptr);
    // The after-run programs of a delivered period, at most once: the ledger
    // marks them started first and refuses a period whose programs were
    // started before (that is posted, and nothing runs). Without a ledger
    // they simply run. Used by the job and by start-up reconciliation.
    void RunAfterProgramsOnce(const TPeriodKey& period, const std::string& programs, const std::string& outputFile);

private:
    enum class TParamResult { Done, LeaveLoop, EndJob };
    void Post(std::string_view text);
    // One period of the group (its PeriodStart): false when the job ends
    // here. `attempt` holds the period while its ledger attempt is open.
    bool RunPeriod(TRpe& rpe, std::optional<TPeriodKey>& attempt);
    // The after-run programs of the period RunPeriod delivered, and its last progress line.
    void FinishPeriod();
    // The gate of a group that waits for data (DataWait.h), after the
    // period's parameters are set: false when the period waits (FHold set,
    // the ledger row waiting); true to make it, with `completeness` set when
    // its deadline has come before its data. Throws when the readiness
    // query fails.
    bool DataReadyOrDue(TRpe& rpe, const TPeriodKey& key, std::optional<double>& completeness);
    // The group moves on to its next period (LastDelivered), also when the
    // clock was set back under the report; false when it cannot (no period).
    bool MoveOn();
    // The period of `key` is this job's to make (ILedgerStore::ClaimPeriod):
    // Claimed: go on; Made: FMadeElsewhere, the group moved on; otherwise
    // the job holds (FHold) and ends. False: end the job here.
    enum class TClaimStep { Make, Skip, End };
    TClaimStep Claim(const TPeriodKey& key);
    // A gone instance left `key` running after writing its file: recorded
    // as delivered now instead of made again; true when it was.
    bool TakeLeftDelivery(const TPeriodKey& key, const TClaim& claim);
    // The ledger when this job records (a ledger and a group identity).
    ILedgerStore* Ledger() const;
    // Posts a ledger call's failure, once per job; delivery goes on.
    void LedgerTrouble(const TPeriodKey& period, const TLedgerStatus& status);
    // Ends an open attempt as failed with `error`.
    void RecordFailure(std::optional<TPeriodKey>& attempt, const std::string& error);
    // The job could not deliver `period`: `error` (as posted) becomes Failure().
    void Failed(TDateTime period, const std::string& error);
    // A failure before the job reached its periods: Failed for the first
    // period it was to make, when it owes one.
    void FailedFirst(const std::string& error);
    // Post, then FailedFirst.
    void PostFailure(const std::string& error);
    // A period was made (delivered or empty): TakeMadePeriods gives it.
    void Made(TDateTime period);
    void Step(TJobStep step, const TPeriodKey& period) const;
    void Progress(std::string_view prefix);
    std::string FindReportFile() const;
    // The report's parameters for the current period (ReportParams.cpp).
    TParamResult FillParameters(TRpe& rpe);

    std::shared_ptr<TJobHost> FHost;
    const TJobSettings FSettings;
    TVidUduzadevGroupItem FGroup;
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FFinished{false};
    mutable std::mutex FDeliveredLock;
    std::optional<TDeliveredPeriod> FDelivered;
    std::vector<TDateTime> FMade;     // under FDeliveredLock
    std::string FParamError;          // the message of FillParameters' EndJob
    bool FMoved = false;              // RunPeriod moved the group on (MoveOn)
    bool FMadeElsewhere = false;      // RunPeriod found its period made by another instance
    bool FAfterRunDue = false;        // RunPeriod delivered; FinishPeriod runs the after-run programs
    TPeriodKey FAfterRunKey;
    std::string FAfterRunFile;        // the delivered file; empty for a print
    bool FLedgerTroublePosted = false;
    bool FDataNoWaitPosted = false;   // said once per job why the group runs without waiting
    std::string FDataIncompleteText;  // the line of a period delivered at its data deadline
    std::optional<TJobHold> FHold;        // set on the job's thread before it finishes
    std::optional<TJobFailure> FFailure;  // the same
};

}  // namespace mv
