/*
 * Tests for the main window TfrmVidUduzadevrMain, driving it in a real Qt event loop against a
 * TFakeRuntime and a fresh temporary folder per test. Each test builds the window through
 * MakeWindow, which installs a runtime factory and a help hook that record what the window asks of
 * them. Tests then trigger actions, answer modal dialogs through test::WhenModal, or post status
 * lines, and check labels, the schedule file and the recorded runtime calls. Dialogs shown by
 * close() are answered from QTimer::singleShot callbacks, because close() blocks until the exit
 * question is answered.
 */
#include "UiTestSupport.h"
#include "support/QtWait.h"

#include "core/runtime/StatusLog.h"
#include "core/timing/Clock.h"
#include "core/schedule/ScheduleDataDef.h"
#include "core/schedule/ScheduleFile.h"
#include "platform/ini/IniFile.h"
#include "ui/ScheduleMain.h"
#include "ui/dialogs/PollForm.h"
#include "ui/db/MyLogin.h"
#include "ui/dialogs/ExitConfirm.h"
#include "ui/dialogs/Notifications.h"
#include "ui/setup/ScheduleSetup.h"
#include "ui/ledger/PeriodLedger.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QButtonGroup>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QStyleOptionMenuItem>
#include <QToolBar>
#include <QTimer>

#include <cstdlib>
#include <thread>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusTipEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include <sys/wait.h>
#include <unistd.h>

namespace mv::ui {
namespace {

using test::TFakeRuntime;
using test::TMessageRecorder;

class MainWindowTest : public ::testing::Test {
protected:
    // Builds a window whose AppDir is the test's temporary folder. Defaults are set first and
    // `tweak` runs last, so a test can null out MakeRuntime or ShowHelp, or set Headless, before
    // the window is constructed.
    std::unique_ptr<TfrmVidUduzadevrMain> MakeWindow(std::function<void(TMainWindowOptions&)> tweak = {}) {
        TMainWindowOptions options;
        // The trailing slash matters: file paths the tests expect are AppDir joined directly with
        // a file name.
        options.AppDir = Dir.path().toStdString() + "/";
        // Each runtime the window creates is recorded in both Scheduler and Database, so the two
        // fields always point at the same object.
        options.MakeRuntime = [this](const TRuntimeContext& c) {
            auto r = std::make_unique<TFakeRuntime>(c.View);
            // Read when the runtime is made, so a test must set ConnectsAtStart before calling
            // MakeWindow.
            r->ConnectsAtStart = ConnectsAtStart;
            Scheduler = Database = r.get();
            r->OnShutdown = [this] { ++Shutdowns; };
            // Clears both pointers when the runtime is destroyed, so a test that resets the window
            // cannot reach a dead runtime through them.
            r->OnGone = [this] { Scheduler = Database = nullptr; };
            return r;
        };
        // Records every help request instead of opening a viewer; HelpCalls keeps their order.
        options.ShowHelp = [this](const std::string& file, int command) { HelpCalls.emplace_back(file, command); };
        if (tweak) tweak(options);
        return std::make_unique<TfrmVidUduzadevrMain>(std::move(options));
    }
    // Path where the window reads and writes its schedule file, inside AppDir.
    std::string SchedulePath() const { return Dir.path().toStdString() + "/MVVidUduzadev.MVF"; }
    // The temporary ofstream is flushed and closed at the end of the statement, so the file is
    // complete before the window reads it.
    void WriteSchedule(const std::string& text) const { std::ofstream(SchedulePath()) << text; }
    // Splits the memo into lines; a memo ending in an empty block yields a final empty string.
    static QStringList MemoLines(TfrmVidUduzadevrMain& w) { return w.memoStatus->toPlainText().split('\n'); }

    // A new empty folder for each test, removed when the fixture is destroyed.
    QTemporaryDir Dir;
    // The one runtime stand-in, by the two roles the tests check it in.
    TFakeRuntime* Scheduler = nullptr;
    TFakeRuntime* Database = nullptr;
    // Copied into the runtime at creation; when true, the runtime connects once the window is
    // shown.
    bool ConnectsAtStart = false;
    // Incremented by the runtime's OnShutdown, so it counts shutdowns that actually ran.
    int Shutdowns = 0;
    std::vector<std::pair<std::string, int>> HelpCalls;
};

TEST_F(MainWindowTest, StartsWithoutScheduleFileAndCreatesItOnExit) {
    // With no runtime factory there is no scheduler, so both next-group labels say "Disabled".
    auto w = MakeWindow([](TMainWindowOptions& o) { o.MakeRuntime = nullptr; });
    EXPECT_EQ(w->windowTitle(), "MV Rededor Izivivari");
    EXPECT_EQ(w->lblPollGroup->text(), "Disabled");
    EXPECT_EQ(w->lblPollTime->text(), "Disabled");
    EXPECT_EQ(QRect(w->pos(), w->size()), QRect(202, 95, 465, 377));
    EXPECT_EQ(w->font().family(), "Arial");
    EXPECT_EQ(w->font().pointSize(), 8);
    EXPECT_EQ(w->lblDataSource->text(), "");
    EXPECT_EQ(w->tmrRunReport->interval(), 1000);
    EXPECT_EQ(w->tmrINISaver->interval(), 600000);
    EXPECT_TRUE(w->tmrRunReport->isActive());
    EXPECT_TRUE(w->tmrINISaver->isActive());
    // Nothing is written at start-up; the file appears only when the window shuts down.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(SchedulePath())));

    // ShutdownNow writes the schedule file, including the section and the window geometry read
    // back below.
    w->ShutdownNow();
    TIniFile ini(SchedulePath());
    EXPECT_TRUE(ini.SectionExists("VidUduzadevr"));
    EXPECT_EQ(ini.ReadInteger("Windows Settings", "Left", -1), 202);
    EXPECT_EQ(ini.ReadInteger("Windows Settings", "Height", -1), 377);
}

TEST_F(MainWindowTest, GeometryIsKeptAcrossRestarts) {
    {
        auto w = MakeWindow();
        w->move(310, 140);
        w->resize(520, 410);
        w->ShutdownNow();
    }
    auto w = MakeWindow();
    EXPECT_EQ(QRect(w->pos(), w->size()), QRect(310, 140, 520, 410));
}

TEST_F(MainWindowTest, DetailLevelComesFromFileAndClicksTakeEffectAtOnce) {
    WriteSchedule("[VidUduzadevr]\nLogDetail=2\nGroupNames=\n");
    auto w = MakeWindow();
    // Button ids 0 to 2 are Low, Medium and High; LogDetail=2 selects High.
    EXPECT_TRUE(w->FDetailButtons->button(2)->isChecked());
    EXPECT_EQ(w->StatusLog().DetailLevel(), 2);
    // The click alone changes the log's level, with no OK or save step.
    w->FDetailButtons->button(0)->click();
    EXPECT_EQ(w->StatusLog().DetailLevel(), 0);
    QStringList captions;
    for (auto* b : w->FDetailButtons->buttons()) captions << b->text();
    EXPECT_EQ(captions, QStringList({"Low", "Medium", "High"}));
    EXPECT_EQ(w->radDetail->title(), "Detail Level");
    w->ShutdownNow();

    // A level above High from a hand-edited file works as High and shows so.
    WriteSchedule("[VidUduzadevr]\nLogDetail=3\nGroupNames=\n");
    auto edited = MakeWindow();
    EXPECT_TRUE(edited->FDetailButtons->button(2)->isChecked());
}

TEST_F(MainWindowTest, MenusAndToolBarCarryTheirCaptionsAndHints) {
    auto w = MakeWindow();
    const struct {
        QAction* Action;
        const char* Text;
        const char* Hint;
    } kActions[] = {
        {w->actExit, "E&xit", "Exit|Quits the application"},
        {w->actConnect, "&Connect", "Connect to database"},
        {w->actDisconnect, "&Disconnect", "Disconnect from database."},
        {w->actStartProcessNow, "&Start Process Now...", "Will process the groups immediately"},
        {w->actStopProcess, "Stop &Process", "Stop process  now"},
        {w->actSetup, "Edit &Setup Parameters", "Edit setup parameters|Edit setup parameters."},
        {w->actClearMessages, "Clear Status &Messages", "Clear messages|Clear status messages."},
        {w->actLogMessages, "&Log Status Messages",
         "Log all status and error messages|Log status and error messages to disk."},
        {w->actHelp, "&Help", ""},
        {w->actContents, "&Contents", ""},
        {w->actAbout, "About...", ""},
    };
    // SCOPED_TRACE names the failing action in each assertion's output.
    for (const auto& a : kActions) {
        SCOPED_TRACE(a.Text);
        EXPECT_EQ(a.Action->text(), a.Text);
        // statusTip holds the whole hint, including any short part before '|'.
        EXPECT_EQ(a.Action->statusTip(), a.Hint);
    }
    QStringList menus;
    for (QAction* m : w->menuBar()->actions()) menus << m->text();
    EXPECT_EQ(menus, QStringList({"&File", "Database", "Process", "&Options", "&Help"}));
    QStringList tools;
    for (QAction* a : w->tbrMain->actions()) tools << (a->isSeparator() ? QString("-") : a->text());
    EXPECT_EQ(tools, QStringList({"&Start Process Now...", "Stop &Process", "Edit &Setup Parameters", "-",
                                  "Clear Status &Messages", "&Log Status Messages", "&Help"}));
    // The stop button's width is fixed and checked in pixels.
    EXPECT_EQ(w->tbrMain->widgetForAction(w->actStopProcess)->width(), 28);
}

// "Options > &Notifications..." follows the group editor's entry; its
// dialog shows what the schedule file holds, and OK writes the new values
// (the password scrambled, after the keys the section had), hands them to
// the runtime at once, and shows them again the next time.
TEST_F(MainWindowTest, NotificationsDialogRoundTripsThroughTheScheduleFile) {
    // The section already holds MaxJobs, so the new keys must appear after it.
    WriteSchedule("[VidUduzadevr]\nGroupNames=\nListViewStyle=0\nLogMessage=0\nMaxJobs=4\n");
    auto w = MakeWindow();
    QMenu* options = nullptr;
    for (QAction* m : w->menuBar()->actions())
        if (m->text() == "&Options") options = m->menu();
    ASSERT_NE(options, nullptr);
    QStringList entries;
    for (QAction* a : options->actions()) entries << (a->isSeparator() ? QString("-") : a->text());
    EXPECT_EQ(entries.mid(0, 3), QStringList({"Edit &Setup Parameters", "&Notifications...", "-"}));

    // The password contains a colon, a comma and spaces and is over thirty bytes, to check that
    // the scrambled form survives such characters.
    const std::string password = "pa:ss word, longer than thirty bytes";
    bool shownEmpty = false;
    // The callback runs while the dialog is modal; shownEmpty captures what it showed before any
    // edit.
    test::WhenModal([&](QWidget* modal) {
        auto* d = qobject_cast<TfrmNotifications*>(modal);
        ASSERT_NE(d, nullptr);
        // With no notification keys in the file, the dialog shows port 25 and retry on.
        shownEmpty = d->edtProgram->text().isEmpty() && d->edtMailTo->text().isEmpty() &&
                     d->spnSmtpPort->value() == 25 && d->chkRetryFailed->isChecked();
        d->edtProgram->setText("/usr/local/bin/page-operator");
        d->edtMailTo->setText("ops@example.org");
        d->edtMailFrom->setText("scheduler@example.org");
        d->edtSmtpHost->setText("mail.example.org");
        d->spnSmtpPort->setValue(587);
        d->chkStartTls->setChecked(true);
        d->edtSmtpUser->setText("scheduler");
        d->edtSmtpPassword->setText(QString::fromStdString(password));
        d->chkRetryFailed->setChecked(false);
        d->btnOK->click();
    });
    w->actNotifications->trigger();
    EXPECT_TRUE(shownEmpty);
    // OK hands the settings to the runtime exactly once.
    ASSERT_EQ(Scheduler->NotifySettings.size(), 1u);
    const TNotifySettings& saved = Scheduler->NotifySettings[0];
    EXPECT_EQ(saved.Program, "/usr/local/bin/page-operator");
    EXPECT_EQ(saved.SmtpPort, 587);
    EXPECT_TRUE(saved.SmtpStartTls);
    EXPECT_EQ(saved.SmtpPassword, password);
    EXPECT_EQ(Scheduler->RetryFailed, std::vector<bool>{false});  // the scheduler stops retrying at once

    std::ifstream in(SchedulePath());
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The new keys follow MaxJobs in this exact order; the password value is only checked to be
    // present, not its text.
    EXPECT_NE(text.find("MaxJobs=4\nRetryFailed=0\nNotifyProgram=/usr/local/bin/page-operator\n"
                        "NotifyMailTo=ops@example.org\nNotifyMailFrom=scheduler@example.org\n"
                        "NotifySmtpHost=mail.example.org\nNotifySmtpPort=587\nNotifySmtpStartTls=1\n"
                        "NotifySmtpUser=scheduler\nNotifySmtpPassword="),
              std::string::npos)
        << text;
    // The plain password must not appear anywhere in the file.
    EXPECT_EQ(text.find(password), std::string::npos) << text;
    TIniFile ini(SchedulePath());
    // Reading the file back yields the same settings the runtime received, so the scrambling
    // round-trips.
    EXPECT_EQ(ReadNotifySettings(ini).Settings, saved);

    // Shown again as saved; Cancel changes nothing.
    TNotifySettings shownAgain;
    bool retryShown = true;
    test::WhenModal([&](QWidget* modal) {
        auto* d = qobject_cast<TfrmNotifications*>(modal);
        ASSERT_NE(d, nullptr);
        // Captures what the second dialog shows from the saved file before the edit below.
        shownAgain = d->Settings();
        retryShown = d->chkRetryFailed->isChecked();
        EXPECT_EQ(d->edtSmtpPassword->echoMode(), QLineEdit::Password);
        // An edit followed by Cancel must not reach the runtime or the file.
        d->edtMailTo->setText("someone@else.example");
        d->btnCancel->click();
    });
    w->actNotifications->trigger();
    EXPECT_EQ(shownAgain, saved);
    EXPECT_FALSE(retryShown);
    // Still one entry: Cancel hands nothing to the runtime.
    EXPECT_EQ(Scheduler->NotifySettings.size(), 1u);
}

// "Period &Ledger..." closes the "Process" menu and opens one window, not
// modal; it goes with the main window, before the runtime it reads.
TEST_F(MainWindowTest, PeriodLedgerOpensFromTheProcessMenu) {
    auto w = MakeWindow();
    QMenu* process = nullptr;
    for (QAction* m : w->menuBar()->actions())
        if (m->text() == "Process") process = m->menu();
    ASSERT_NE(process, nullptr);
    QStringList entries;
    for (QAction* a : process->actions()) entries << (a->isSeparator() ? QString("-") : a->text());
    // The ledger entry follows a separator after the two process entries.
    EXPECT_EQ(entries, QStringList({"&Start Process Now...", "Stop &Process", "-", "Period &Ledger..."}));

    // No ledger window exists until the action is first triggered.
    EXPECT_EQ(w->LedgerWindow(), nullptr);
    w->actPeriodLedger->trigger();
    // QPointer becomes null when the window is destroyed, which the end of the test relies on.
    QPointer<TfrmPeriodLedger> ledger = w->LedgerWindow();
    ASSERT_NE(ledger, nullptr);
    EXPECT_EQ(ledger->windowTitle(), "Period Ledger");
    EXPECT_TRUE(ledger->isVisible());
    EXPECT_FALSE(ledger->isModal());
    EXPECT_TRUE(ledger->isWindow());
    // The stand-in has no ledger, and no status line said why.
    EXPECT_TRUE(ledger->lblNotOpen->text().startsWith("The period ledger is not open.\nThe status messages"))
        << ledger->lblNotOpen->text().toStdString();
    // Opened again: the same window, with the newest status line about the ledger.
    w->StatusLog().PostStatus("The period ledger \"/srv/MVLedger.db\" cannot be opened: disk I/O error.");
    w->StatusLog().PostStatus("Group 3: delivered");
    w->actPeriodLedger->trigger();
    // Triggering again reuses the same window instead of opening a second one.
    EXPECT_EQ(w->LedgerWindow(), ledger.data());
    EXPECT_TRUE(ledger->lblNotOpen->text().startsWith("The period ledger is not open.\n"));
    EXPECT_TRUE(ledger->lblNotOpen->text().endsWith("The period ledger \"/srv/MVLedger.db\" cannot be opened: disk I/O error."))
        << ledger->lblNotOpen->text().toStdString();

    w->ShutdownNow();
    // ShutdownNow destroys the ledger window along with the main window.
    EXPECT_TRUE(ledger.isNull());
}

// The login dialog stays after Cancel and goes after OK, so that the next
// "&Connect" lists the data sources as they are then.
TEST_F(MainWindowTest, LoginDialogIsMadeAnewAfterOK) {
    auto w = MakeWindow();
    // Makes the runtime ask for a login, so "&Connect" shows the login dialog.
    Database->AskLogin = true;
    test::WhenModal([](QWidget* d) { static_cast<QDialog*>(d)->reject(); });
    w->actConnect->trigger();
    EXPECT_FALSE(Database->Connected);
    // After Cancel the dialog object remains a child of the window.
    EXPECT_NE(w->findChild<TMyLoginForm*>(), nullptr);
    test::WhenModal([](QWidget* d) { static_cast<QDialog*>(d)->accept(); });
    w->actConnect->trigger();
    EXPECT_TRUE(Database->Connected);
    // After OK the dialog is gone, so the next connect builds it again.
    EXPECT_EQ(w->findChild<TMyLoginForm*>(), nullptr);
}

TEST_F(MainWindowTest, StatusBarShowsTheLongPartOfTheHint) {
    auto w = MakeWindow();
    const struct {
        const char* Hint;
        const char* Shown;
    } kCases[] = {
        {"Exit|Quits the application", "Quits the application"},
        {"Stop process  now", "Stop process  now"},
        {"a|b|c", "b|c"},
        {"", ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Hint);
        // A status tip event is what Qt sends when the pointer moves over an action with a hint.
        QStatusTipEvent e(c.Hint);
        QApplication::sendEvent(w.get(), &e);
        EXPECT_EQ(w->pnlStatus1->text(), c.Shown);
        // The hint never goes to the first panel, which stays empty.
        EXPECT_EQ(w->pnlStatus0->text(), "");
    }
    EXPECT_EQ(w->pnlStatus0->width(), 120);
}

TEST_F(MainWindowTest, ConnectionStateEnablesTheDatabaseEntries) {
    ConnectsAtStart = true;
    auto w = MakeWindow();
    // Before the event loop runs, the window starts disconnected: only Connect is enabled.
    EXPECT_TRUE(w->actConnect->isEnabled());
    EXPECT_FALSE(w->actDisconnect->isEnabled());
    EXPECT_FALSE(w->actSetup->isEnabled());

    // The runtime connects only once the window is shown and the event loop runs, so the checks
    // below wait.
    w->show();
    MV_ASSERT_SOON(Database->Connected);
    MV_EXPECT_SOON(w->lblDataSource->text() == "DemoSQLite") << w->lblDataSource->text().toStdString();
    EXPECT_FALSE(w->actConnect->isEnabled());
    EXPECT_TRUE(w->actDisconnect->isEnabled());
    EXPECT_TRUE(w->actSetup->isEnabled());

    w->actDisconnect->trigger();
    EXPECT_TRUE(w->actConnect->isEnabled());
    EXPECT_FALSE(w->actSetup->isEnabled());
    // The data source name stays after disconnecting, while the actions return to the disconnected
    // state.
    EXPECT_EQ(w->lblDataSource->text(), "DemoSQLite");  // kept after disconnecting
    // These actions stay enabled whatever the connection state.
    for (QAction* a : {w->actExit, w->actStartProcessNow, w->actStopProcess, w->actClearMessages,
                       w->actLogMessages, w->actHelp, w->actContents, w->actAbout})
        EXPECT_TRUE(a->isEnabled()) << a->text().toStdString();
}

TEST_F(MainWindowTest, NextGroupLabelsShowWhatTheSchedulerSays) {
    auto w = MakeWindow();
    // The window asks for one queue rebuild while being built.
    EXPECT_EQ(Scheduler->Rebuilds, 1);
    // "3" and the time are the values the runtime reports at start.
    EXPECT_EQ(w->lblPollGroup->text(), "3");
    EXPECT_EQ(w->lblPollTime->text(), "03/11/2024 06:00:00");
    EXPECT_EQ(w->lblPollGroup->toolTip(), "The group that is processed next.");
    EXPECT_EQ(w->lblPollTime->toolTip(), "Next process time");
}

TEST_F(MainWindowTest, RunTimerIsHeldWhileTheGroupEditorIsOpen) {
    auto w = MakeWindow();
    // Calling the timer's slot directly ticks the scheduler once.
    w->tmrRunReportTimer();
    EXPECT_EQ(Scheduler->Ticks, 1);
    w->BeginGroupEdit();
    // "Next Time" says why nothing starts; a job that ends meanwhile shows
    // the next group, and the time stays paused until the editor closes.
    EXPECT_EQ(w->lblPollTime->text(), "paused while editing");
    EXPECT_EQ(w->lblPollGroup->text(), "3");
    // Simulates the scheduler reporting a new next group during the edit.
    Scheduler->View.ShowNextGroup("4 - Hourly rain", "03/12/2024 06:00:00");
    EXPECT_EQ(w->lblPollGroup->text(), "4 - Hourly rain");
    EXPECT_EQ(w->lblPollTime->text(), "paused while editing");
    // The held timer does not tick the scheduler; Ticks stays at 1.
    w->tmrRunReportTimer();
    EXPECT_EQ(Scheduler->Ticks, 1);
    // false means nothing changed: the held time is shown again with no stop or rebuild.
    w->EndGroupEdit(false);
    EXPECT_EQ(w->lblPollTime->text(), "03/12/2024 06:00:00");
    w->BeginGroupEdit();
    // true means the groups changed: the jobs stop once and the queue is rebuilt once.
    w->EndGroupEdit(true);
    EXPECT_EQ(Scheduler->Stops, 1);
    EXPECT_EQ(Scheduler->Rebuilds, 2);
    // Once the editor is closed the timer ticks again.
    w->tmrRunReportTimer();
    EXPECT_EQ(Scheduler->Ticks, 2);
}

TEST_F(MainWindowTest, SetupOpensTheGroupEditorHoldsTheTimerAndRebuildsAfter) {
    // Two groups with indexes 4 and 9; the editor shows them by index.
    WriteSchedule("[VidUduzadevr]\nGroupNames=RptSchGroup:4,RptSchGroup:9\n"
                  "[RptSchGroup:4]\nRGIndex=4\n[RptSchGroup:9]\nRGIndex=9\n");
    auto w = MakeWindow();
    const int rebuilds = Scheduler->Rebuilds;
    // Items(1) is group 9, the second group, captured before the editor runs.
    const TVidUduzadevGroupItem* nine = &w->ScheduleGroups().Items(1);
    // Records message boxes instead of showing them; OnMessage runs when a box is requested.
    TMessageRecorder boxes;
    QStringList shown;
    int ticksDuring = -1;
    bool openDuring = false;
    QString timeDuring;
    std::vector<const TVidUduzadevGroupItem*> removedBeforeDelete;
    test::WhenModal([&](QWidget* modal) {
        auto* editor = qobject_cast<TfrmOptionSetup*>(modal);
        ASSERT_NE(editor, nullptr);
        for (int i = 0; i < editor->cbxGroup->count(); ++i) shown << editor->cbxGroup->itemText(i);
        // The timer fires while the editor is modal; Ticks must stay 0.
        w->tmrRunReportTimer();
        ticksDuring = Scheduler->Ticks;
        openDuring = w->GroupEditOpen();
        timeDuring = w->lblPollTime->text();
        // Deleting a group first tells the scheduler to let go of it.
        editor->cbxGroup->setCurrentIndex(1);
        // Captures what the scheduler had removed at the moment the delete confirmation is asked.
        boxes.OnMessage = [&](const TMessageRequest&) { removedBeforeDelete = Scheduler->Removed; };
        // The recorder's box answer lets the delete go ahead after the confirmation.
        editor->actDeleteExecute();
        editor->btnClose->click();
    });
    // Calls the slot directly; it returns after the modal editor closes.
    w->actSetupExecute();
    EXPECT_EQ(shown, QStringList({"4", "9"}));
    EXPECT_EQ(ticksDuring, 0);
    EXPECT_TRUE(openDuring);
    EXPECT_EQ(timeDuring, "paused while editing");
    EXPECT_FALSE(w->GroupEditOpen());
    // Empty here because the scheduler is told only after the confirmation.
    EXPECT_TRUE(removedBeforeDelete.empty());  // not before the operator said OK
    // Exactly the group 9 item, by address, reached the scheduler.
    EXPECT_EQ(Scheduler->Removed, std::vector<const TVidUduzadevGroupItem*>{nine});
    EXPECT_EQ(w->ScheduleGroups().Count(), 1);
    // Showing a group counts as a change: the jobs stop and the queue is rebuilt.
    EXPECT_EQ(Scheduler->Stops, 1);
    EXPECT_EQ(Scheduler->Rebuilds, rebuilds + 1);
    // Exactly one message box: the confirmation for the delete.
    ASSERT_EQ(boxes.Requests.size(), 1u);  // the delete confirmation
}

TEST_F(MainWindowTest, MemoShowsNewestFirstAndIsCutBeforeANewDrain) {
    auto w = MakeWindow();
    // Clearing leaves a single empty block.
    w->actClearMessages->trigger();
    EXPECT_EQ(w->memoStatus->document()->blockCount(), 1);  // one empty line
    w->StatusLog().PostStatus("first");
    w->StatusLog().PostStatus("second");
    QStringList lines = MemoLines(*w);
    ASSERT_EQ(lines.size(), 3);
    // Newest first; each line ends with four spaces and the message after its stamp.
    EXPECT_TRUE(lines[0].endsWith("    second"));
    EXPECT_TRUE(lines[1].endsWith("    first"));
    EXPECT_EQ(lines[2], "");

    // 637 more lines plus "second", "first" and the empty line make 640 blocks, still under the
    // cut.
    for (int i = 0; i < 637; ++i) w->StatusLog().PostStatus("line " + std::to_string(i));
    EXPECT_EQ(w->memoStatus->document()->blockCount(), 640);
    w->StatusLog().PostStatus("newest");
    lines = MemoLines(*w);
    EXPECT_EQ(lines.size(), 512);
    EXPECT_TRUE(lines[0].endsWith("    newest"));
    EXPECT_TRUE(lines[511].endsWith("    line 126"));  // the oldest lines went
}

// The run timer shows the count of an error that repeated and then went quiet.
TEST_F(MainWindowTest, RunTimerShowsTheCountOfARepeatedErrorThatStopped) {
    // A simulated clock installed for the test's scope controls the time the status log and timer
    // see.
    TSimulatedClock clock(EncodeDateTime(2024, 3, 10, 12, 0, 0, 0));
    TScopedClock scope(clock);
    auto w = MakeWindow();
    // Three equal posts produce one memo line, not three.
    for (int i = 0; i < 3; ++i) w->StatusLog().PostStatus("Error 1700: disk full");
    EXPECT_TRUE(MemoLines(*w)[0].endsWith("    Error 1700: disk full"));
    w->tmrRunReportTimer();
    // A tick at the same time leaves the line unchanged.
    EXPECT_TRUE(MemoLines(*w)[0].endsWith("    Error 1700: disk full"));
    clock.AdvanceSeconds(5);
    w->tmrRunReportTimer();
    // After five seconds the tick adds the count of repeats: three posts are the first line plus
    // two repeats.
    EXPECT_TRUE(MemoLines(*w)[0].endsWith("    Error 1700: disk full (repeated 2 times)")) << MemoLines(*w)[0].toStdString();
}

TEST_F(MainWindowTest, MessagesFromOtherThreadsArriveThroughTheEventLoop) {
    auto w = MakeWindow();
    // Posts from a second thread; the memo changes only when the event loop delivers it.
    std::thread poster([&] { w->StatusLog().PostStatus("from a job"); });
    // MV_EXPECT_SOON keeps the event loop running until the text appears or the wait ends.
    MV_EXPECT_SOON(w->memoStatus->toPlainText().contains("    from a job")) << w->memoStatus->toPlainText().toStdString();
    // Joined after the check, so the thread still exists while the event loop runs.
    poster.join();
}

// A schedule file or a report catalog that is there but cannot be read is
// said at start-up, not first at the ten-minute save; and the schedule file
// that could not be read is not replaced at exit.
TEST_F(MainWindowTest, FilesThatCannotBeReadAreSaidAtStartup) {
    // A folder with the file's name exists but cannot be read as a file.
    ASSERT_TRUE(QDir(Dir.path()).mkdir("MVVidUduzadev.MVF"));
    ASSERT_TRUE(QDir(Dir.path()).mkdir("MVReports.MVF"));
    auto w = MakeWindow();
    const QString memo = w->memoStatus->toPlainText();
    for (const char* file : {"MVVidUduzadev.MVF", "MVReports.MVF"}) {
        SCOPED_TRACE(file);
        // Each message names the full path of the file that could not be read.
        const QString prefix = QString("Error 1700: Cannot read \"%1/%2\"").arg(Dir.path(), file);
        EXPECT_TRUE(memo.contains(prefix)) << memo.toStdString();
    }
    EXPECT_TRUE(memo.contains("The schedule file was not read, so it is not written either")) << memo.toStdString();
    w->ShutdownNow();
    // The folder in the file's place is still there after exit, so nothing replaced it.
    EXPECT_TRUE(QFileInfo(QString::fromStdString(SchedulePath())).isDir());
}

// A replace temporary of the schedule file left by a killed run goes at
// start, and the status says so; one whose writer still runs stays.
TEST_F(MainWindowTest, TemporariesOfAKilledRunAreRemovedAtStartup) {
    WriteSchedule("[VidUduzadevr]\nDetailLevel=2\n");
    // The child exits at once, so its pid belongs to an ended process.
    const pid_t ended = ::fork();
    if (ended == 0) _exit(0);
    ::waitpid(ended, nullptr, 0);
    // Temporary named after the ended pid, which the window is expected to remove.
    const std::string stale = Dir.path().toStdString() + "/.MVVidUduzadev.MVF.tmp" + std::to_string(ended) + "-0";
    // Temporary named after this test's own pid, whose writer is still running, so it must stay.
    const std::string live = Dir.path().toStdString() + "/.MVVidUduzadev.MVF.tmp" + std::to_string(::getpid()) + "-9";
    std::ofstream(stale) << "[VidUduzadevr]\n";
    std::ofstream(live) << "[VidUduzadevr]\n";
    auto w = MakeWindow();
    // Only one memo line mentions a temporary file.
    EXPECT_EQ(MemoLines(*w).filter("temporary file").size(), 1) << w->memoStatus->toPlainText().toStdString();
    EXPECT_TRUE(w->memoStatus->toPlainText().contains(
        QString("Removed 1 temporary file that an ended run left beside \"%1\".").arg(QString::fromStdString(SchedulePath()))))
        << w->memoStatus->toPlainText().toStdString();
    EXPECT_FALSE(QFile::exists(QString::fromStdString(stale)));
    EXPECT_TRUE(QFile::exists(QString::fromStdString(live)));
    w->ShutdownNow();
}

TEST_F(MainWindowTest, CancelledExitKeepsTheWindowAndWritesNothing) {
    auto w = MakeWindow();
    w->show();
    // Fires while close() waits inside the exit question and presses Cancel.
    QTimer::singleShot(20, [] {
        ASSERT_NE(PendingExitConfirm(), nullptr);
        PendingExitConfirm()->btnCancel->click();
    });
    // A cancelled close returns false and leaves the window shown.
    EXPECT_FALSE(w->close());
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(Shutdowns, 0);
    // No shutdown ran, so no schedule file was written.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(SchedulePath())));

    // Same pattern with OK: the close succeeds, shuts down once and writes the file.
    QTimer::singleShot(20, [] { PendingExitConfirm()->btnOK->click(); });
    EXPECT_TRUE(w->close());
    EXPECT_EQ(Shutdowns, 1);
    EXPECT_TRUE(QFile::exists(QString::fromStdString(SchedulePath())));
}

// An exit the operator confirms while the schedule cannot be saved is asked
// about, with the reason, before anything is lost: "No" keeps the program
// running, and once the folder is back the next exit saves.
TEST_F(MainWindowTest, ExitWhileTheScheduleCannotBeSavedAsksFirst) {
    auto w = MakeWindow();
    w->show();
    // Removing the folder makes the schedule file impossible to write.
    ASSERT_TRUE(QDir(Dir.path()).removeRecursively());
    std::vector<TMessageRequest> asked;
    QMessageBox::StandardButton answer = QMessageBox::No;
    // Every message box goes to this handler, which records it and answers with `answer`; the old
    // handler is kept to restore at the end.
    const TMessageHandler old = SetMessageHandler([&](const TMessageRequest& r) {
        asked.push_back(r);
        return answer;
    });
    QTimer::singleShot(20, [] { PendingExitConfirm()->btnOK->click(); });
    // With No, the close is refused and nothing shuts down.
    EXPECT_FALSE(w->close());
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(Shutdowns, 0);
    // Exactly one question, naming the path that could not be written and ending with the exit
    // question.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(asked[0].Text.contains(QString("Cannot write \"%1\"").arg(QString::fromStdString(SchedulePath()))))
        << asked[0].Text.toStdString();
    EXPECT_TRUE(asked[0].Text.endsWith("Exit anyway?"));

    // With the folder back, the same close saves and no second question is asked.
    ASSERT_TRUE(QDir().mkpath(Dir.path()));
    QTimer::singleShot(20, [] { PendingExitConfirm()->btnOK->click(); });
    EXPECT_TRUE(w->close());
    // Still one question from the first attempt.
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_EQ(Shutdowns, 1);
    EXPECT_TRUE(QFile::exists(QString::fromStdString(SchedulePath())));
    SetMessageHandler(old);
}

TEST_F(MainWindowTest, SecondCloseWhileAskingIsRefusedAndShutdownEndsTheQuestion) {
    auto w = MakeWindow();
    w->show();
    bool stillOpen = false, sameQuestion = false;
    // Runs while the outer close() is waiting in the exit question.
    QTimer::singleShot(20, [&] {
        TfrmExitConfirm* question = PendingExitConfirm();
        // A nested close while the question is open leaves the window shown and the same question
        // open.
        w->close();
        stillOpen = w->isVisible();
        sameQuestion = question != nullptr && PendingExitConfirm() == question;
        // The session ends while the question is open: saved, closed, no answer needed.
        w->ShutdownNow();
    });
    // Returns once ShutdownNow inside the timer callback has ended the question.
    w->close();
    EXPECT_TRUE(stillOpen);
    EXPECT_TRUE(sameQuestion);
    EXPECT_FALSE(w->isVisible());
    // After shutdown no exit question remains.
    EXPECT_EQ(PendingExitConfirm(), nullptr);
    EXPECT_EQ(Shutdowns, 1);
    EXPECT_TRUE(QFile::exists(QString::fromStdString(SchedulePath())));
}

TEST_F(MainWindowTest, StartNowHandsTheChosenGroupsToTheScheduler) {
    auto w = MakeWindow();
    test::WhenModal([](QWidget* dialog) {
        auto* poll = qobject_cast<TfrmPoll*>(dialog);
        ASSERT_NE(poll, nullptr);
        // Rows 0 and 2 are selected, so the scheduler receives exactly those indexes.
        poll->lbxPollGroups->item(0)->setSelected(true);
        poll->lbxPollGroups->item(2)->setSelected(true);
        poll->BtnOK->click();
    });
    w->actStartProcessNow->trigger();
    ASSERT_TRUE(Scheduler->Chosen.has_value());
    EXPECT_EQ(*Scheduler->Chosen, (std::vector<int>{0, 2}));

    // Cancel in the start-now dialog leaves the runtime with no chosen groups.
    test::WhenModal([](QWidget* dialog) { qobject_cast<TfrmPoll*>(dialog)->BtnCancel->click(); });
    w->actStartProcessNow->trigger();
    EXPECT_FALSE(Scheduler->Chosen.has_value());
}

TEST_F(MainWindowTest, EngineThatCannotBeOpenedIsShownAndSchedulingGoesOn) {
    TMessageRecorder boxes;
    auto w = MakeWindow([](TMainWindowOptions& o) {
        // The engine fails while the window is being built.
        o.OpenReportEngine = [](TRpe&) { throw std::runtime_error("Error 104: the engine library was not found."); };
    });
    // The failure is shown once, with the exception's text as is.
    ASSERT_EQ(boxes.Requests.size(), 1u);
    EXPECT_EQ(boxes.Requests[0].Text, "Error 104: the engine library was not found.");
    // Start-up is marked failed, yet the next group is shown and the timer still ticks the
    // scheduler.
    EXPECT_TRUE(w->StartupFailed());
    EXPECT_EQ(w->lblPollGroup->text(), "3");
    w->tmrRunReportTimer();
    EXPECT_EQ(Scheduler->Ticks, 1);
}

TEST_F(MainWindowTest, HelpEntriesAskForContentsAndIndexOfTheFileBesideTheProgram) {
    auto w = MakeWindow();
    // Help asks command 1 and Contents command 2, both for the help file in AppDir.
    w->actHelp->trigger();
    w->actContents->trigger();
    ASSERT_EQ(HelpCalls.size(), 2u);
    EXPECT_EQ(HelpCalls[0], std::make_pair(Dir.path().toStdString() + "/MVVidUduzadev.chm", 1));
    EXPECT_EQ(HelpCalls[1].second, 2);
}

// "&Log Status Messages" shows a check mark while logging: the menu draws
// its own check box (no icon in its place), the tool button an icon with a
// tick.
TEST_F(MainWindowTest, LogStatusMessagesCarriesACheckMarkWhileLogging) {
    // Exposes QMenu's protected initStyleOption so the test can see how the menu would draw the
    // action.
    struct TMenuProbe : QMenu {
        using QMenu::initStyleOption;
    };
    auto w = MakeWindow();
    for (const bool logging : {false, true}) {
        SCOPED_TRACE(logging ? "logging" : "not logging");
        // Opening a log file is what turns logging on; the second pass checks the checked state.
        if (logging) w->StatusLog().OpenLogFile(Dir.path().toStdString() + "/status.log");
        // Refreshes the actions from the current logging state before they are drawn.
        w->UpdateActions();
        TMenuProbe menu;
        menu.addAction(w->actLogMessages);
        QStyleOptionMenuItem option;
        menu.initStyleOption(&option, w->actLogMessages);
        EXPECT_EQ(option.checkType, QStyleOptionMenuItem::NonExclusive);
        EXPECT_EQ(option.checked, logging);
        // The menu must show the check box with no icon.
        EXPECT_TRUE(option.icon.isNull()) << "an icon would take the check box's place";
    }
    const QIcon icon = w->actLogMessages->icon();
    // The tool button's icon must differ between its On and Off states to show the tick.
    EXPECT_NE(icon.pixmap(16, QIcon::Normal, QIcon::On).toImage(), icon.pixmap(16, QIcon::Normal, QIcon::Off).toImage());
    // Ends the logging started in the second pass.
    w->StatusLog().StopLogging();
}

// F1 in the start-now dialog and in the about box shows their help topics.
TEST_F(MainWindowTest, F1ShowsTheTopicOfTheStartNowDialogAndTheAboutBox) {
    auto w = MakeWindow();
    const std::string chm = Dir.path().toStdString() + "/MVVidUduzadev.chm";
    // F1 goes to the active window, as a user's key press does.
    const auto pressF1 = [](QWidget* dialog) {
        dialog->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(dialog));
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : dialog, Qt::Key_F1);
    };
    test::WhenModal([&](QWidget* dialog) {
        pressF1(dialog);
        // Cancel closes the start-now dialog after F1 asked for its topic.
        qobject_cast<TfrmPoll*>(dialog)->BtnCancel->click();
    });
    w->actStartProcessNow->trigger();
    test::WhenModal([&](QWidget* dialog) {
        pressF1(dialog);
        qobject_cast<QDialog*>(dialog)->accept();
    });
    w->actAbout->trigger();
    // Topic 10 comes from the start-now dialog and 24 from the about box, both for the same help
    // file.
    EXPECT_EQ(HelpCalls, (std::vector<std::pair<std::string, int>>{{chm, 10}, {chm, 24}}));
}

// The about box opens centred on the screen, wherever the main window is.
TEST_F(MainWindowTest, AboutBoxIsCentredOnTheScreen) {
    auto w = MakeWindow();
    w->show();
    // Moved to the corner so that a box centred on the main window would sit far from the screen's
    // centre.
    w->move(0, 0);
    QRect shown;
    QRect screen;
    test::WhenModal([&](QWidget* dialog) {
        // frameGeometry includes the platform frame, whose size causes the small allowed offset.
        shown = dialog->frameGeometry();
        screen = dialog->screen()->availableGeometry();
        qobject_cast<QDialog*>(dialog)->accept();
    });
    w->actAbout->trigger();
    ASSERT_TRUE(shown.isValid());
    // A few pixels for the platform's window frame; over the main window
    // its centre would be some 170 pixels off.
    EXPECT_LE(std::abs(shown.center().x() - screen.center().x()), 4) << shown.x() << " " << screen.width();
    EXPECT_LE(std::abs(shown.center().y() - screen.center().y()), 4) << shown.y() << " " << screen.height();
}

// "&Help" whose viewer starts and then fails (xdg-open without a browser)
// says so in the status instead of doing nothing.
TEST_F(MainWindowTest, HelpViewerThatFailsIsSaidInTheStatus) {
    // A help page in AppDir gives the window something to open when no help hook is set.
    QDir(Dir.path()).mkpath("help");
    QFile page(Dir.path() + "/help/index.html");
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.write("<html></html>");
    page.close();
    // xdg-open is not installed here; this one fails as it does without a browser.
    QDir(Dir.path()).mkpath("bin");
    const QString opener = Dir.path() + "/bin/xdg-open";
    QFile script(opener);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // The script runs for 0.2 seconds and then exits with status 3, so the failure arrives after
    // the viewer has started.
    script.write("#!/bin/sh\nsleep 0.2\nexit 3\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray path = qgetenv("PATH");
    // The test's bin folder goes first in PATH, so this script is found as xdg-open.
    qputenv("PATH", QFile::encodeName(Dir.path() + "/bin:") + path);
    // Without the ShowHelp hook the window starts the viewer itself.
    auto w = MakeWindow([](TMainWindowOptions& o) { o.ShowHelp = nullptr; });
    w->actHelp->trigger();
    // PATH is restored right after the trigger, which has already started the script.
    qputenv("PATH", path);
    const QString said = "    The help viewer could not be started: " + opener +
                         " ended with exit status 3. Install a CHM viewer (xchm) or set a default web browser for "
                         "xdg-open (xdg-settings).";
    // The message arrives later, through the event loop, once the script ends.
    MV_EXPECT_SOON(w->memoStatus->toPlainText().contains(said)) << w->memoStatus->toPlainText().toStdString();
}

// The clock guard's question does not block the run timer; Yes confirms the
// clock in the window, No and a hold that ended by itself confirm nothing;
// SIGUSR1 confirms it too. Headless nobody is asked.
TEST_F(MainWindowTest, TheClockQuestionConfirmsOnlyOnYes) {
    auto w = MakeWindow();
    // The scheduler's view of the window, used to ask and end clock questions as the scheduler
    // would.
    ISchedulerView& view = Scheduler->View;
    view.AskClockConfirmation("The clock jumped forward by 2 days 50 minutes. Is this time right?");
    // The question is a non-modal box the window keeps; QPointer becomes null if the box is
    // destroyed.
    QPointer<QMessageBox> box = w->ClockQuestion();
    ASSERT_TRUE(box);
    EXPECT_FALSE(box->isModal());
    EXPECT_EQ(box->text(), "The clock jumped forward by 2 days 50 minutes. Is this time right?");
    box->button(QMessageBox::No)->click();
    // No confirms nothing.
    EXPECT_TRUE(Scheduler->Confirmed.empty());

    view.AskClockConfirmation("again");
    box = w->ClockQuestion();
    ASSERT_TRUE(box);
    box->button(QMessageBox::Yes)->click();
    // Yes confirms once, saying it was confirmed in the window.
    EXPECT_EQ(Scheduler->Confirmed, (std::vector<std::string>{"in the window"}));

    view.AskClockConfirmation("once more");
    box = w->ClockQuestion();
    ASSERT_TRUE(box);
    // A question the scheduler ends by itself closes the box and confirms nothing.
    view.EndClockQuestion();
    EXPECT_EQ(w->ClockQuestion(), nullptr);
    EXPECT_EQ(Scheduler->Confirmed.size(), 1u);

    // The signal path confirms directly, adding its own entry after the window's.
    w->ConfirmClockBySignal();
    EXPECT_EQ(Scheduler->Confirmed, (std::vector<std::string>{"in the window", "by SIGUSR1"}));

    // Destroying the window destroys its runtime, whose OnGone clears Scheduler until the next
    // window makes a new one.
    w.reset();
    auto headless = MakeWindow([](TMainWindowOptions& o) { o.Headless = true; });
    Scheduler->View.AskClockConfirmation("nobody answers");
    // With Headless set no box is made, so nobody is asked.
    EXPECT_EQ(headless->ClockQuestion(), nullptr);
}

TEST_F(MainWindowTest, QtFiltersOfTheLogDialog) {
    // "Name|pattern" pairs become "Name (pattern)" entries, and "*.*" becomes "*".
    EXPECT_EQ(QtFileFilters("Log Files|*.log|All Files|*.*"), QStringList({"Log Files (*.log)", "All Files (*)"}));
    // Patterns split by ';' appear separated by a space inside the parentheses.
    EXPECT_EQ(QtFileFilters("Text|*.txt;*.log"), QStringList({"Text (*.txt *.log)"}));
}

}  // namespace
}  // namespace mv::ui
