#pragma once
// Helpers of the window tests: answering message boxes and modal dialogs,
// and a small stand-in for the runtime.

#include "core/runtime/Runtime.h"
#include "ui/common/MessageBoxes.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace mv::ui::test {

// Records every message box and answers it with Ok (or what Answer says);
// restores real boxes when it goes.
class TMessageRecorder {
public:
    TMessageRecorder() {
        FOld = SetMessageHandler([this](const TMessageRequest& r) {
            Requests.push_back(r);
            if (OnMessage) OnMessage(r);
            return Answer ? Answer(r) : QMessageBox::Ok;
        });
    }
    ~TMessageRecorder() { SetMessageHandler(FOld); }
    std::vector<TMessageRequest> Requests;
    std::function<void(const TMessageRequest&)> OnMessage;
    std::function<QMessageBox::StandardButton(const TMessageRequest&)> Answer;

private:
    TMessageHandler FOld;
};

// Runs `action` on the next modal dialog once it is shown (checked every
// 10 ms). The timer belongs to qApp, so it outlives the calling test only
// until it fired.
inline void WhenModal(std::function<void(QWidget*)> action) {
    auto* timer = new QTimer(qApp);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, action] {
        if (QWidget* w = QApplication::activeModalWidget(); w && w->isVisible()) {
            timer->stop();
            timer->deleteLater();
            action(w);
        }
    });
    timer->start();
}

// The runtime's stand-in: records what the window asks of it and shows
// the next group it is given.
struct TFakeRuntime final : IRuntime {
    explicit TFakeRuntime(ISchedulerView& view) : View(view) {}
    ~TFakeRuntime() override {
        if (OnGone) OnGone();
    }

    void RebuildRunQueue() override {
        ++Rebuilds;
        View.ShowNextGroup(NextGroup, NextTime);
    }
    void RunTimerTick() override { ++Ticks; }
    void StartProcessNow(IStartNowDialog& dialog) override { Chosen = dialog.Execute(Lines); }
    void StopProcess() override { ++Stops; }
    void RemoveGroup(const TVidUduzadevGroupItem& group) override { Removed.push_back(&group); }
    void Shutdown() override {
        ++Shutdowns;
        if (OnShutdown) OnShutdown();
    }

    bool IsDatabaseConnected() const override { return Connected; }
    bool StartupConnect() override {
        Connected = ConnectsAtStart;
        return Connected;
    }
    // With AskLogin the dialog is shown first, and its answer decides.
    bool Connect(ILoginDialog& dialog) override {
        if (!AskLogin) return Connected = true;
        return Connected = dialog.Execute(TConnectionSettings{}).has_value();
    }
    void Disconnect() override { Connected = false; }
    std::string DataSource() const override { return "DemoSQLite"; }
    odbc::TConnection* Connection() override { return nullptr; }
    ILedgerStore* Ledger() override { return LedgerStore; }
    void RunPeriodsAgain(const std::vector<TPeriodKey>& periods) override { RunAgain.push_back(periods); }
    void SetNotifySettings(const TNotifySettings& settings) override { NotifySettings.push_back(settings); }
    void SetRetryFailed(bool on) override { RetryFailed.push_back(on); }
    // Answers at once, on the calling thread, as TestNoticeResult says.
    void SendTestNotice(const TNotifySettings& settings, TNotifier::TTestDone done) override {
        TestNotices.push_back(settings);
        done(TestNoticeResult.first, TestNoticeResult.second);
    }
    void ConfirmClock(std::string_view how) override { Confirmed.emplace_back(how); }
    std::string SiteRoleText() const override { return RoleText; }

    ISchedulerView& View;
    std::string RoleText;  // several instances on one site: what SiteRoleText says
    std::string NextGroup = "3";
    std::string NextTime = "03/11/2024 06:00:00";
    std::vector<std::string> Lines{"1", "2", "3"};
    std::optional<std::vector<int>> Chosen;
    std::vector<const TVidUduzadevGroupItem*> Removed;
    int Rebuilds = 0, Ticks = 0, Stops = 0, Shutdowns = 0;
    std::vector<std::string> Confirmed;  // each ConfirmClock, by who
    // The ledger the window sees (a test's own store; null: none) and each
    // "Run Again" it asked for.
    ILedgerStore* LedgerStore = nullptr;
    std::vector<std::vector<TPeriodKey>> RunAgain;
    // What "Options > Notifications..." handed over, and the test notices asked for.
    std::vector<TNotifySettings> NotifySettings;
    std::vector<bool> RetryFailed;
    std::vector<TNotifySettings> TestNotices;
    std::pair<bool, std::string> TestNoticeResult{true, "The test notice went out by e-mail."};
    // The window destroys its runtime when it closes; these outlive it.
    std::function<void()> OnShutdown;
    std::function<void()> OnGone;

    bool AskLogin = false;
    bool ConnectsAtStart = false;
    bool Connected = false;
};

}  // namespace mv::ui::test
