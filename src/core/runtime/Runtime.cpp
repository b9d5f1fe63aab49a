/*
 * Builds the scheduler's runtime from a TRuntimeContext. It reads the site settings from the
 * schedule file, opens a ledger (on the site's server when the site is shared, otherwise SQLite
 * beside the schedule file), and takes the role coordination and role watch from that ledger. It
 * then builds the notifier and the scheduler on top. The constructor relies on member declaration
 * order, because each member is built from the ones before it. Each timer tick polls the site role
 * before the scheduler's tick, and Shutdown stops the scheduler before giving up the site's lock.
 */
#include "core/runtime/Runtime.h"

#include "core/ledger/PgLedger.h"
#include "core/runtime/StatusLog.h"
#include "core/schedule/ScheduleFile.h"
#include "core/timing/Clock.h"

namespace mv {

namespace {

// The failure notices first, then whoever else the owner named.
class TOutcomesToBoth final : public IGroupOutcomeListener {
public:
    TOutcomesToBoth(std::shared_ptr<IGroupOutcomeListener> first, std::shared_ptr<IGroupOutcomeListener> second)
        : FFirst(std::move(first)), FSecond(std::move(second)) {}
    // The first listener is told before the second, for failures and deliveries alike.
    void PeriodFailed(const TGroupOutcome& o) override {
        FFirst->PeriodFailed(o);
        FSecond->PeriodFailed(o);
    }
    void PeriodDelivered(const TGroupOutcome& o) override {
        FFirst->PeriodDelivered(o);
        FSecond->PeriodDelivered(o);
    }

private:
    std::shared_ptr<IGroupOutcomeListener> FFirst, FSecond;
};

// MaxJobs and RetryFailed keep TSchedulerOptions' defaults without a schedule file. ClaimRetry
// follows the standby poll, so a poll of 30 gives a 30 s claim retry.
TSchedulerOptions SchedulerOptions(const TRuntimeContext& c, const TSiteSettings& site,
                                   std::shared_ptr<ILedgerStore> ledger, std::shared_ptr<TNotifier> notifier) {
    TSchedulerOptions options{c.AppDir, c.Debug};
    if (c.ScheduleFile) {
        options.MaxJobs = c.ScheduleFile->MaxJobs();
        options.RetryFailed = c.ScheduleFile->RetryFailed();
    }
    options.Ledger = std::move(ledger);
    // Every failed and delivered period reaches the failure notices.
    if (c.AlsoTell)
        options.Outcomes = std::make_shared<TOutcomesToBoth>(std::move(notifier), c.AlsoTell);
    else
        options.Outcomes = std::move(notifier);
    options.OnlyGroup = c.OnlyGroup;
    options.CatchUpAtOnce = c.CatchUpAtOnce;
    options.SharedLedger = site.Shared();
    options.ClaimRetry = std::chrono::seconds(site.StandbyPollSeconds);
    return options;
}

// With no schedule file, or one not open, the defaults apply. Otherwise every reading problem is
// posted and the effective values are used.
TSiteSettings ReadSite(const TRuntimeContext& c) {
    if (!c.ScheduleFile || !c.ScheduleFile->IsOpen()) return {};
    TSiteSettingsRead read = ReadSiteSettings(c.ScheduleFile->Ini(), c.AppDir);
    for (const std::string& p : read.Problems) c.Log.PostStatus(p);
    return std::move(read.Effective);
}

// A server ledger is returned even when its Open reported a problem. A SQLite ledger that fails to
// open gives null, and the scheduler then runs without one. The instance name is set only after a
// successful open.
std::shared_ptr<ILedgerStore> OpenLedger(const TRuntimeContext& c, const TSiteSettings& site) {
    if (!c.ScheduleFile) return nullptr;
    if (site.Shared()) {
        // Kept also when the server cannot be reached now: the instance makes
        // nothing until its role poll reaches it (and opens it), for it
        // cannot know what the other instances have made.
        auto ledger = std::make_shared<TPgLedger>(
            TPgLedgerOptions{site.LedgerServer, site.InstanceName, site.ShareWork, site.StandbyPollSeconds});
        const TPgLedger::TOpenResult opened = ledger->Open();
        if (!opened.Message.empty()) c.Log.PostStatus(opened.Message);
        return ledger;
    }
    auto ledger = std::make_shared<TSqliteLedger>(LedgerPathFor(c.ScheduleFile->FileName()));
    const TSqliteLedger::TOpenResult opened = ledger->Open(Now());
    if (!opened.Open) {
        c.Log.PostStatus(opened.Message + " The program tries it again at its next start.");
        return nullptr;
    }
    if (!opened.Message.empty()) c.Log.PostStatus(opened.Message);
    ledger->SetInstanceName(site.InstanceName);
    return ledger;
}

// Without coordination there is no watch, so MayStartJobs always says yes.
std::unique_ptr<TSiteRoleWatch> WatchRole(const std::shared_ptr<ISiteCoordination>& site, int pollSeconds) {
    if (!site) return nullptr;
    return std::make_unique<TSiteRoleWatch>(site, pollSeconds, Now());
}

// The notifier with the schedule file's settings; a bad value is said and
// its channel stays off.
std::shared_ptr<TNotifier> MakeNotifier(const TRuntimeContext& c, std::shared_ptr<ILedgerStore> ledger) {
    TNotifySettings settings;
    if (c.ScheduleFile && c.ScheduleFile->IsOpen()) {
        const TNotifySettingsRead read = ReadNotifySettings(c.ScheduleFile->Ini());
        for (const TNotifyProblem& p : read.Problems) c.Log.PostStatus(p.Message);
        settings = read.Effective;
    }
    // The status callback keeps a pointer to the log, which the context keeps alive for the
    // runtime's whole life.
    return std::make_shared<TNotifier>(
        std::move(settings), std::move(ledger), [log = &c.Log](const std::string& text) { log->PostStatus(text); },
        [] { return Now(); });
}

}  // namespace

// Members are initialised in their header order, so FSite comes before FLedger and the ledger
// comes before FCoordination, FRoleWatch and FNotifier. FCoordination is null when the ledger is
// not an ISiteCoordination.
TRuntime::TRuntime(const TRuntimeContext& c)
    : FScheduleFile(c.ScheduleFile),
      FLog(c.Log),
      FConnection(FValues, [log = &c.Log](const std::string& text) { log->PostStatus(text); }),
      FSite(ReadSite(c)),
      FLedger(OpenLedger(c, FSite)),
      FCoordination(std::dynamic_pointer_cast<ISiteCoordination>(FLedger)),
      FRoleWatch(WatchRole(FCoordination, FSite.StandbyPollSeconds)),
      FNotifier(MakeNotifier(c, FLedger)),
      FScheduler(c.Groups, c.ScheduleFile, c.Log, FValues, c.Loop, &c.View,
                 [&] {
                     // The lambda runs at once, when FSite, FLedger and FNotifier already exist.
                     TSchedulerOptions options = SchedulerOptions(c, FSite, FLedger, FNotifier);
                     // Capturing this is sound because FScheduler is the last member and so is
                     // destroyed first.
                     if (FRoleWatch) options.MayStartJobs = [this] { return MayStartJobs(); };
                     return options;
                 }()) {
    // Reconciles the ledger before any tick can start a job.
    FScheduler.ReconcileLedger();
}

TRuntime::~TRuntime() = default;

bool TRuntime::MayStartJobs() const {
    if (!FRoleWatch) return true;
    // A store that is not open polls as unreachable.
    const TSiteRole role = FRoleWatch->Role();
    // Active may always start jobs. Standby may only when ShareWork is set. Unreachable may never.
    return role == TSiteRole::Active || (FSite.ShareWork && role == TSiteRole::Standby);
}

void TRuntime::RunTimerTick() {
    // Tick gives a poll only when something new was found. Handling it first lets a newly active
    // instance reconcile and requeue before the scheduler's tick of the same moment.
    if (FRoleWatch)
        if (std::optional<TRolePoll> poll = FRoleWatch->Tick(Now())) RoleChanged(*poll);
    FScheduler.tmrRunReportTimer();
}

void TRuntime::Shutdown() {
    FScheduler.Shutdown();
    // The lock is resigned only after the jobs have stopped, so no other instance takes over while
    // they are still winding down.
    if (FCoordination) FCoordination->Resign();
}

void TRuntime::RoleChanged(const TRolePoll& poll) {
    const std::string me = "This instance (" + FSite.InstanceName + ")";
    const std::string every = std::to_string(FSite.StandbyPollSeconds) + " s";
    // Read before FLastRole is overwritten. Because FLastRole starts as Unreachable, the first
    // Active poll counts as a change.
    const bool wasActive = FLastRole == TSiteRole::Active;
    switch (poll.Role) {
    case TSiteRole::Active:
        FLog.PostStatus(me + " is now active: it holds the site's lock on the ledger server and runs the schedule.");
        break;
    case TSiteRole::Standby: {
        const std::string other = poll.ActiveInstance.empty() ? std::string("another instance")
                                                              : "instance " + poll.ActiveInstance;
        FLog.PostStatus(me + (FSite.ShareWork ? " stands by and shares the work: " : " stands by: ") + other +
                        " is active; this one takes over when it stops or loses the server (asked every " + every +
                        ").");
        break;
    }
    case TSiteRole::Unreachable:
        FLog.PostStatus(me + " cannot reach the ledger server: " + poll.Message +
                        " It makes no report until it can, and tries again every " + every + ".");
        break;
    }
    FLastRole = poll.Role;
    // Runs only on entering Active, so a repeated Active poll reconciles nothing.
    if (poll.Role == TSiteRole::Active && !wasActive) {
        // What a gone instance left running is failed (and made again), and
        // the groups move past what the others delivered as they start; what
        // the gone one still owed is made at once.
        FScheduler.ReconcileLedger();
        FScheduler.RebuildRunQueueCatchingUp();
    }
}

std::string TRuntime::SiteRoleText() const {
    if (!FRoleWatch) return {};
    const TRolePoll poll = FRoleWatch->Last();
    // Extras follow the role name: the active instance first, then ", sharing the work", and both
    // only for Standby.
    std::string text = FSite.InstanceName + ": " + std::string(SiteRoleName(poll.Role));
    if (poll.Role == TSiteRole::Standby && !poll.ActiveInstance.empty())
        text += " (active: " + poll.ActiveInstance + ")";
    if (poll.Role == TSiteRole::Standby && FSite.ShareWork) text += ", sharing the work";
    return text;
}

bool TRuntime::StartupConnect() {
    // With no schedule file there is nothing to connect with, so it posts and returns false.
    if (!FScheduleFile) {
        FLog.PostStatus("Database NOT connected.");
        return false;
    }
    return FConnection.StartupConnection(*FScheduleFile);
}

bool TRuntime::Connect(ILoginDialog& dialog) {
    if (!FScheduleFile) return false;
    return FConnection.ConnectAction(*FScheduleFile, dialog);
}

void TRuntime::SetNotifySettings(const TNotifySettings& settings) {
    const std::vector<TNotifyProblem> problems = CheckNotifySettings(settings);
    for (const TNotifyProblem& p : problems) FLog.PostStatus(p.Message);
    // Only the channels named in the problems are dropped, so one bad value leaves the other
    // channels working.
    FNotifier->SetSettings(WithoutBadChannels(settings, problems));
}

odbc::TConnection* TRuntime::Connection() {
    return FConnection.IsDatabaseConnected() ? &FConnection.Database() : nullptr;
}

}  // namespace mv
