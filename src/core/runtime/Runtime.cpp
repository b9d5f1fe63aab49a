#include "core/runtime/Runtime.h"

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

TSchedulerOptions SchedulerOptions(const TRuntimeContext& c, std::shared_ptr<ILedgerStore> ledger,
                                   std::shared_ptr<TNotifier> notifier) {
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
    return options;
}

std::shared_ptr<TSqliteLedger> OpenLedger(const TRuntimeContext& c) {
    if (!c.ScheduleFile) return nullptr;
    auto ledger = std::make_shared<TSqliteLedger>(LedgerPathFor(c.ScheduleFile->FileName()));
    const TSqliteLedger::TOpenResult opened = ledger->Open(Now());
    if (!opened.Open) {
        c.Log.PostStatus(opened.Message + " The program tries it again at its next start.");
        return nullptr;
    }
    if (!opened.Message.empty()) c.Log.PostStatus(opened.Message);
    return ledger;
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
    return std::make_shared<TNotifier>(
        std::move(settings), std::move(ledger), [log = &c.Log](const std::string& text) { log->PostStatus(text); },
        [] { return Now(); });
}

}  // namespace

TRuntime::TRuntime(const TRuntimeContext& c)
    : FScheduleFile(c.ScheduleFile),
      FLog(c.Log),
      FConnection(FValues, [log = &c.Log](const std::string& text) { log->PostStatus(text); }),
      FLedger(OpenLedger(c)),
      FNotifier(MakeNotifier(c, FLedger)),
      FScheduler(c.Groups, c.ScheduleFile, c.Log, FValues, c.Loop, &c.View, SchedulerOptions(c, FLedger, FNotifier)) {
    FScheduler.ReconcileLedger();
}

TRuntime::~TRuntime() = default;

bool TRuntime::StartupConnect() {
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
    FNotifier->SetSettings(WithoutBadChannels(settings, problems));
}

odbc::TConnection* TRuntime::Connection() {
    return FConnection.IsDatabaseConnected() ? &FConnection.Database() : nullptr;
}

}  // namespace mv
