/*
 * Wires the main window's runtime factories to the core scheduler and database connection.
 * UseSchedulerRuntime creates one TConnectionValues and installs two factories. Each factory takes
 * a TRuntimeContext and builds a port that keeps a shared_ptr to those values, so the database
 * port and the scheduler port work from the same connection values. The small adapter classes turn
 * the UI's interfaces (view, group chooser, login dialog) into the core interfaces the scheduler
 * and connection expect. The scheduler's posted work runs on the Qt event loop through
 * TQtMainLoop.
 */
#include "ui/app/RuntimeAdapter.h"

#include "core/db/ConnectionValues.h"
#include "core/db/DatabaseConnection.h"
#include "core/runtime/MainLoop.h"
#include "core/runtime/Scheduler.h"
#include "core/runtime/StatusLog.h"
#include "core/schedule/ScheduleFile.h"

#include <QObject>

#include <utility>

namespace mv::ui {

namespace {

// Queued calls onto the main thread's event loop. Calls still queued when
// this object goes are dropped by Qt with their context object.
class TQtMainLoop final : public IMainLoop {
public:
    // Post returns without waiting, so it may be called from any thread; the call runs when the
    // event loop of FContext's thread next handles events.
    void Post(std::function<void()> call) override {
        QMetaObject::invokeMethod(&FContext, std::move(call), Qt::QueuedConnection);
    }

private:
    // FContext has no parent, so its lifetime, and that of any calls still queued on it, is
    // exactly this adapter's.
    QObject FContext;
};

// Only forwards the scheduler's next-group display to the UI view. It holds a reference, so the
// view must outlive the adapter.
class TViewAdapter final : public ISchedulerView {
public:
    explicit TViewAdapter(INextGroupView& view) : FView(view) {}
    void ShowNextGroup(std::string_view group, std::string_view time) override { FView.ShowNextGroup(group, time); }

private:
    INextGroupView& FView;
};

class TChooserAdapter final : public IStartNowDialog {
public:
    explicit TChooserAdapter(IGroupChooser& chooser) : FChooser(chooser) {}
    // Hands the lines straight to the chooser and returns its answer unchanged.
    std::optional<std::vector<int>> Execute(const std::vector<std::string>& lines) override {
        return FChooser.Choose(lines);
    }

private:
    IGroupChooser& FChooser;
};

class TLoginAdapter final : public mv::ILoginDialog {
public:
    explicit TLoginAdapter(ui::ILoginDialog& dialog) : FDialog(dialog) {}
    // Only DataSource, UserName and Password are carried each way. The result is built from those
    // three fields alone.
    std::optional<TConnectionSettings> Execute(const TConnectionSettings& handedIn) override {
        TLoginValues values{handedIn.DataSource, handedIn.UserName, handedIn.Password};
        // When the UI dialog answers false, any values it edited are dropped and nullopt is
        // returned.
        if (!FDialog.Execute(values)) return std::nullopt;
        return TConnectionSettings{values.DataSource, values.UserName, values.Password};
    }

private:
    ui::ILoginDialog& FDialog;
};

TSchedulerOptions SchedulerOptions(const TRuntimeContext& c) {
    TSchedulerOptions options{c.AppDir, c.Debug};
    // Without a schedule file, MaxJobs keeps the default that TSchedulerOptions gives it.
    if (c.ScheduleFile) options.MaxJobs = c.ScheduleFile->MaxJobs();
    return options;
}

class TSchedulerPort final : public ISchedulerPort {
public:
    // Members are initialised in declaration order, so FValues, FLoop and FView all exist before
    // FScheduler receives references to them.
    TSchedulerPort(TRuntimeContext& c, std::shared_ptr<TConnectionValues> values)
        : FValues(std::move(values)),
          FView(c.View),
          FScheduler(c.Groups, c.ScheduleFile, c.Log, *FValues, FLoop, &FView,
                     SchedulerOptions(c)) {}
    void RebuildRunQueue() override { FScheduler.RebuildRunQueue(); }
    void RunTimerTick() override { FScheduler.tmrRunReportTimer(); }
    void StartProcessNow(IGroupChooser& chooser) override {
        // The adapter lives on the stack for this call only.
        TChooserAdapter dialog(chooser);
        FScheduler.StartProcessNow(dialog);
    }
    void StopProcess() override { FScheduler.StopProcess(); }
    void RemoveGroup(const TVidUduzadevGroupItem& group) override { FScheduler.RemoveGroup(group); }
    void Shutdown() override { FScheduler.Shutdown(); }

private:
    std::shared_ptr<TConnectionValues> FValues;
    TQtMainLoop FLoop;
    TViewAdapter FView;
    TScheduler FScheduler;  // last: destroyed first, while the loop and view still exist
};

class TDatabasePort final : public IDatabasePort {
public:
    // The status callback captures a pointer to the context's log, so that log must outlive the
    // connection. FValues is declared before FConnection, so *FValues is valid when FConnection is
    // constructed.
    TDatabasePort(TRuntimeContext& c, std::shared_ptr<TConnectionValues> values)
        : FValues(std::move(values)),
          FScheduleFile(c.ScheduleFile),
          FLog(c.Log),
          FConnection(*FValues, [log = &c.Log](const std::string& text) { log->PostStatus(text); }) {}
    bool IsDatabaseConnected() const override { return FConnection.IsDatabaseConnected(); }
    bool StartupConnect() override {
        // Without a schedule file, no connection is attempted; it is reported as not connected.
        if (!FScheduleFile) {
            FLog.PostStatus("Database NOT connected.");
            return false;
        }
        return FConnection.StartupConnection(*FScheduleFile);
    }
    bool Connect(ui::ILoginDialog& dialog) override {
        // Without a schedule file, this returns false and posts no message.
        if (!FScheduleFile) return false;
        TLoginAdapter login(dialog);
        return FConnection.ConnectAction(*FScheduleFile, login);
    }
    void Disconnect() override { FConnection.DisconnectAction(); }
    std::string DataSource() const override { return FValues->Get().DataSource; }
    odbc::TConnection* Connection() override {
        // Null while no connection is open.
        return FConnection.IsDatabaseConnected() ? &FConnection.Database() : nullptr;
    }

private:
    std::shared_ptr<TConnectionValues> FValues;
    TScheduleFile* FScheduleFile;
    TStatusLog& FLog;
    TDatabaseConnection FConnection;
};

}  // namespace

void UseSchedulerRuntime(TMainWindowOptions& options) {
    auto values = std::make_shared<TConnectionValues>();
    // Both lambdas capture the same shared_ptr. Whichever port is destroyed last releases the
    // shared values.
    options.MakeDatabase = [values](TRuntimeContext& c) -> std::unique_ptr<IDatabasePort> {
        return std::make_unique<TDatabasePort>(c, values);
    };
    options.MakeScheduler = [values](TRuntimeContext& c) -> std::unique_ptr<ISchedulerPort> {
        return std::make_unique<TSchedulerPort>(c, values);
    };
}

}  // namespace mv::ui
