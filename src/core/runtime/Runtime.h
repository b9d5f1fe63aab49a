#pragma once
// The scheduler's runtime as one object: the scheduler (run queue, timer
// step, report jobs), the database connection and the connection values
// they share. The main window (also when it runs headless) holds one and
// forwards its timer ticks and menu actions to it; the dialogs it needs are
// core's own interfaces (IStartNowDialog, ILoginDialog), and what it shows
// comes back through ISchedulerView and the status log.
//
// Main thread only, like TScheduler and TDatabaseConnection.

#include "core/db/ConnectionValues.h"
#include "core/db/DatabaseConnection.h"
#include "core/ledger/SqliteLedger.h"
#include "core/notify/Notifier.h"
#include "core/runtime/MainLoop.h"
#include "core/runtime/Scheduler.h"
#include "core/runtime/SiteRole.h"
#include "core/runtime/SiteSettings.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace mv {

namespace odbc {
class TConnection;
}
class TScheduleFile;
class TStatusLog;
class TVidUduzadevGroupItem;
class TVidUduzadevGroups;

// What the window asks of the runtime. TRuntime is the one implementation;
// window tests plug in small stand-ins.
class IRuntime {
public:
    virtual ~IRuntime() = default;

    // Builds the run queue, takes its head as next group and shows it: at
    // start and after the group editor changed groups.
    virtual void RebuildRunQueue() = 0;
    // The run timer's tick (1000 ms).
    virtual void RunTimerTick() = 0;
    // "&Start Process Now...".
    virtual void StartProcessNow(IStartNowDialog& dialog) = 0;
    // "Stop &Process": running jobs are asked to stop, no waiting.
    virtual void StopProcess() = 0;
    // The group editor is about to delete `group`: the runtime lets go of
    // it (queue, next group, the run state of a job still running for it).
    virtual void RemoveGroup(const TVidUduzadevGroupItem& group) = 0;
    // At exit: stops the jobs, waits for them a bounded time, keeps their
    // run state. Only the database calls may follow.
    virtual void Shutdown() = 0;

    virtual bool IsDatabaseConnected() const = 0;
    // The connection with the stored settings at the window's first
    // showing; posts its own status messages. True when connected.
    virtual bool StartupConnect() = 0;
    // "&Connect" through the login dialog; true when connected.
    virtual bool Connect(ILoginDialog& dialog) = 0;
    // "&Disconnect".
    virtual void Disconnect() = 0;
    // The data source of the open (or last) connection, for "Data Source:".
    virtual std::string DataSource() const = 0;
    // The open connection, for the group editor's station and filter
    // queries on the main thread; null while not connected.
    virtual odbc::TConnection* Connection() = 0;

    // The period ledger; null when there is none (no schedule file, or it could not be opened: the status said why).
    virtual ILedgerStore* Ledger() = 0;
    // "Run Again": each period is made again with its own data range and output file name, one job per group, without moving its group's StartFrom; the ledger records a new attempt. Periods of a group that is deleted or unknown are posted and skipped.
    virtual void RunPeriodsAgain(const std::vector<TPeriodKey>& periods) = 0;

    // "Options > &Notifications..." saved: failure notices go where
    // `settings` say from now on. A runtime that sends none ignores it.
    virtual void SetNotifySettings(const TNotifySettings& settings) { (void)settings; }
    // The same dialog's "Retry failed periods": failed periods are tried
    // again with back-off (or wait for their group's next run) from now on.
    virtual void SetRetryFailed(bool on) { (void)on; }
    // "Send Test Notice" with the dialog's (perhaps unsaved) settings;
    // `done` is called once, on another thread, with the result.
    virtual void SendTestNotice(const TNotifySettings& settings, TNotifier::TTestDone done) {
        (void)settings;
        if (done) done(false, "This program sends no notices.");
    }
    // The operator says the clock is right (TScheduler::ConfirmClock): a
    // clock guard's hold ends at the next tick.
    virtual void ConfirmClock(std::string_view how) = 0;
    // Several instances on one site: this instance's name and role, for the
    // Period Ledger window ("host:/site: active"); empty on a site of one.
    virtual std::string SiteRoleText() const { return {}; }
};

// What a runtime is built from: objects its owner keeps alive for the
// runtime's whole life.
struct TRuntimeContext {
    TVidUduzadevGroups& Groups;
    TScheduleFile* ScheduleFile;  // null when it could not be opened: nothing is saved, never connected
    TStatusLog& Log;
    ISchedulerView& View;
    IMainLoop& Loop;
    std::string AppDir;  // the executable's folder with a trailing "/"
    bool Debug = false;  // "/debug"
    int OnlyGroup = 0;   // TSchedulerOptions::OnlyGroup
    bool CatchUpAtOnce = false;  // TSchedulerOptions::CatchUpAtOnce
    // Told of every outcome too, after the failure notices; null: nobody.
    std::shared_ptr<IGroupOutcomeListener> AlsoTell;
};

class TRuntime final : public IRuntime {
public:
    // Opens the period ledger beside the schedule file (posting what it set
    // aside, or why it cannot be opened: the schedule runs without it), and
    // reconciles it with the schedule before any job starts.
    explicit TRuntime(const TRuntimeContext& context);
    ~TRuntime() override;  // the scheduler (and its jobs) go before the connection
    TRuntime(const TRuntime&) = delete;
    TRuntime& operator=(const TRuntime&) = delete;

    void RebuildRunQueue() override { FScheduler.RebuildRunQueue(); }
    // The role poll's news first (a standby that became active starts its
    // due groups at this tick), then the scheduler's tick.
    void RunTimerTick() override;
    void StartProcessNow(IStartNowDialog& dialog) override { FScheduler.StartProcessNow(dialog); }
    void StopProcess() override { FScheduler.StopProcess(); }
    void RemoveGroup(const TVidUduzadevGroupItem& group) override { FScheduler.RemoveGroup(group); }
    // Stops the jobs, then gives up the site's lock (several instances).
    void Shutdown() override;

    bool IsDatabaseConnected() const override { return FConnection.IsDatabaseConnected(); }
    bool StartupConnect() override;
    bool Connect(ILoginDialog& dialog) override;
    void Disconnect() override { FConnection.DisconnectAction(); }
    std::string DataSource() const override { return FValues.Get().DataSource; }
    odbc::TConnection* Connection() override;
    ILedgerStore* Ledger() override { return FLedger.get(); }
    const TScheduler& Scheduler() const { return FScheduler; }
    void RunPeriodsAgain(const std::vector<TPeriodKey>& periods) override { FScheduler.RunPeriodsAgain(periods); }
    // Posts what is wrong with `settings` (the dialog refuses such values;
    // this guards the rest) and hands the notifier the usable channels.
    void SetNotifySettings(const TNotifySettings& settings) override;
    void SetRetryFailed(bool on) override { FScheduler.SetRetryFailed(on); }
    void SendTestNotice(const TNotifySettings& settings, TNotifier::TTestDone done) override {
        FNotifier->SendTest(settings, std::move(done));
    }
    // The failure notices, as the schedule file set them at start: the
    // listener of the scheduler's group outcomes.
    TNotifier& Notifier() { return *FNotifier; }
    void ConfirmClock(std::string_view how) override { FScheduler.ConfirmClock(how); }
    std::string SiteRoleText() const override;
    // The site's settings as read at start (a site of one: no LedgerServer).
    const TSiteSettings& Site() const { return FSite; }
    // Whether this instance makes periods now: always on a site of one; on
    // a shared site when it is active, or a standby that shares the work.
    bool MayStartJobs() const;

private:
    // A poll found something new: said in the status log (and so in the
    // journal); an instance that became active reconciles the ledger (the
    // attempts a gone instance left) and starts what is due.
    void RoleChanged(const TRolePoll& poll);

    TScheduleFile* FScheduleFile;
    TStatusLog& FLog;
    // The values the login sets and every report job copies when it starts.
    TConnectionValues FValues;
    TDatabaseConnection FConnection;
    // The site's settings (LedgerServer, ...), read from the schedule file.
    const TSiteSettings FSite;
    // MVLedger.db beside the schedule file, or the ledger on the site's
    // server, opened (and reconciled with the schedule) when the runtime is
    // made; null without one.
    std::shared_ptr<ILedgerStore> FLedger;
    // The server ledger's roles; null on a site of one.
    std::shared_ptr<ISiteCoordination> FCoordination;
    std::unique_ptr<TSiteRoleWatch> FRoleWatch;
    TSiteRole FLastRole = TSiteRole::Unreachable;  // as RoleChanged last heard it
    // Before the scheduler, whose jobs report to it: it goes after them.
    std::shared_ptr<TNotifier> FNotifier;
    TScheduler FScheduler;  // last: destroyed first, while the connection still exists
};

}  // namespace mv
