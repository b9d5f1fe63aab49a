/*
 * Tests the scheduler's dialogs: the database login, the poll group chooser, the notification
 * settings, the exit question and the about box. A modal dialog is driven by a callback handed to
 * test::WhenModal before the call that opens it, because that call does not return until the
 * dialog closes. Message boxes are recorded by TMessageRecorder, so their kind and text can be
 * checked afterwards.
 */
#include "UiTestSupport.h"
#include "support/QtWait.h"

#include "platform/versionnote/VersionNote.h"
#include "ui/dialogs/PollForm.h"
#include "ui/db/MyLogin.h"
#include "ui/dialogs/AboutForm.h"
#include "ui/dialogs/ExitConfirm.h"
#include "ui/dialogs/Notifications.h"
#include "ui/common/HelpViewer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <thread>

namespace mv::ui {
namespace {

using test::TMessageRecorder;
using namespace std::chrono_literals;

// The order of these names gives the indexes the login tests expect.
const QStringList kSources{"DemoSQLite", "demo_pg", "Stations"};

// An unknown or empty data source leaves no selection, index -1, while the user name and password
// are still filled in.
TEST(LoginDialog, SelectsTheHandedInDataSourceIgnoringCase) {
    const struct {
        const char* Label;
        const char* DataSource;
        int Selected;
    } kCases[] = {
        {"exact", "DemoSQLite", 0},
        {"other case", "DEMO_PG", 1},
        {"unknown", "Warehouse", -1},
        {"empty", "", -1},
    };
    TMyLoginForm form(nullptr, kSources);
    EXPECT_EQ(form.windowTitle(), "MVReport Database Login");
    EXPECT_EQ(form.size(), QSize(303, 125));
    // The same form is hidden and shown again for each case, so each SetValues has to replace the
    // previous selection.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Label);
        form.SetValues({c.DataSource, "scott", "tiger"});
        form.show();
        EXPECT_EQ(form.cboDBAlias->currentIndex(), c.Selected);
        EXPECT_EQ(form.edtDBUserName->text(), "scott");
        EXPECT_EQ(form.edtDBPassword->text(), "tiger");
        EXPECT_EQ(form.edtDBPassword->echoMode(), QLineEdit::Password);
        form.hide();
    }
}

TEST(LoginDialog, OkWithoutASelectionAsksForOneAndStaysOpen) {
    TMyLoginForm form(nullptr, kSources);
    TMessageRecorder boxes;
    // Warehouse is not in the list, so the form opens with nothing selected.
    const TConnectionSettings handedIn{"Warehouse", "scott", "tiger"};
    bool stayedOpen = false;
    // The first OK is refused with one message box and the form stays visible; after "Stations" is
    // chosen and a user typed, the second OK closes it.
    test::WhenModal([&](QWidget*) {
        form.btnOK->click();
        stayedOpen = form.isVisible();
        form.cboDBAlias->setCurrentIndex(2);
        form.edtDBUserName->setText("ops");
        form.btnOK->click();
    });
    const std::optional<TConnectionSettings> values = form.Execute(handedIn);
    ASSERT_TRUE(values);
    ASSERT_EQ(boxes.Requests.size(), 1u);
    EXPECT_EQ(boxes.Requests[0].Text, "Please select ODBC connection string");
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(values->DataSource, "Stations");
    EXPECT_EQ(values->UserName, "ops");
    // The password field was not touched, so the handed-in password comes back.
    EXPECT_EQ(values->Password, "tiger");
}

TEST(LoginDialog, CancelLeavesTheValues) {
    TMyLoginForm form(nullptr, kSources);
    const TConnectionSettings handedIn{"DemoSQLite", "scott", "tiger"};
    test::WhenModal([&](QWidget*) {
        form.edtDBUserName->setText("changed");
        form.btnCancel->click();
    });
    // Cancel gives no value, and Results still holds the handed-in user name, not the one typed.
    EXPECT_FALSE(form.Execute(handedIn).has_value());
    EXPECT_EQ(form.Results().UserName, "scott");
}

TEST(StartNowDialog, OkGivesTheSelectedLinesInOrderCancelGivesNothing) {
    TPollChooser chooser(nullptr);
    test::WhenModal([](QWidget* w) {
        auto* poll = qobject_cast<TfrmPoll*>(w);
        ASSERT_NE(poll, nullptr);
        EXPECT_EQ(poll->windowTitle(), "Groups");
        EXPECT_EQ(poll->lbxPollGroups->count(), 4);
        EXPECT_EQ(poll->lbxPollGroups->selectionMode(), QAbstractItemView::ExtendedSelection);
        EXPECT_EQ(poll->lbxPollGroups->toolTip(), "You can select more than 1 poll group for export.");
        poll->lbxPollGroups->item(3)->setSelected(true);
        poll->lbxPollGroups->item(1)->setSelected(true);
        poll->BtnOK->click();
    });
    auto chosen = chooser.Execute({"1", "2", "5", "12"});
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(*chosen, (std::vector<int>{1, 3}));

    test::WhenModal([](QWidget* w) {
        auto* poll = qobject_cast<TfrmPoll*>(w);
        poll->lbxPollGroups->item(0)->setSelected(true);
        poll->BtnCancel->click();
    });
    // Cancel gives no value even with a line selected.
    EXPECT_FALSE(chooser.Execute({"1", "2"}).has_value());
}

// OK refuses values that cannot be used, saying which and what to do, and
// stays open; "Send Test Notice" hands over the values as they stand and
// shows the result that comes back from another thread; Help asks for the
// dialog's page.
TEST(NotificationsDialog, RefusesBadValuesSendsTestsWithTheCurrentValuesAndShowsTheResult) {
    TNotifySettings s;
    s.MailTo = "ops@example.org";
    s.MailFrom = "scheduler@example.org";
    s.SmtpHost = "mail.example.org";
    TfrmNotifications d(nullptr, s, true);
    // Before any edit Settings gives back the settings handed in.
    EXPECT_EQ(d.Settings(), s);

    std::vector<TNotifySettings> sent;
    std::thread worker;
    // The send function records what it was given and calls done with a failure from a separate
    // thread.
    d.SetSendTest([&](const TNotifySettings& settings, std::function<void(bool, const std::string&)> done) {
        sent.push_back(settings);
        worker = std::thread([done] { done(false, "The test notice could not be sent by e-mail: refused."); });
    });
    std::vector<int> help;
    d.OnHelp = [&](int topic) { help.push_back(topic); };
    TMessageRecorder boxes;
    bool stayedOpen = false;
    QString result;
    test::WhenModal([&](QWidget*) {
        d.edtMailTo->setText("ops@example.org, night shift");
        // "night shift" is not an e-mail address, so this OK shows one message box and the dialog
        // stays open.
        d.btnOK->click();
        stayedOpen = d.isVisible();
        d.edtMailTo->setText("ops@example.org, night@example.org");
        d.btnTest->click();
        // join makes sure done has been called; MV_EXPECT_SOON then waits until the test button is
        // enabled again before the result label is read.
        worker.join();
        MV_EXPECT_SOON(d.btnTest->isEnabled());
        result = d.lblTestResult->text();
        d.btnHelp->click();
        // The values are valid now, so this OK closes the dialog and exec returns Accepted.
        d.btnOK->click();
    });
    EXPECT_EQ(d.exec(), QDialog::Accepted);
    ASSERT_EQ(boxes.Requests.size(), 1u);
    EXPECT_EQ(boxes.Requests[0].Text,
              "The value of \"NotifyMailTo\" in section \"VidUduzadevr\" holds \"night shift\", which is not an "
              "e-mail address (name@domain): failure notices are not sent by e-mail. Correct it in Options > "
              "Notifications.");
    EXPECT_TRUE(stayedOpen);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].MailTo, "ops@example.org, night@example.org");
    EXPECT_EQ(result, "The test notice could not be sent by e-mail: refused.");
    EXPECT_EQ(help, std::vector<int>{kHelpTopicNotifications});
    // After OK, Settings holds the values as last edited.
    EXPECT_EQ(d.Settings().MailTo, "ops@example.org, night@example.org");
}

TEST(ExitConfirmation, AnswersAndTimeOut) {
    const struct {
        const char* Label;
        std::function<void(TfrmExitConfirm&)> Answer;
        bool Expected;
    } kCases[] = {
        {"OK", [](TfrmExitConfirm& d) { d.btnOK->click(); }, true},
        {"Cancel", [](TfrmExitConfirm& d) { d.btnCancel->click(); }, false},
        {"Escape", [](TfrmExitConfirm& d) { QTest::keyClick(&d, Qt::Key_Escape); }, false},
        {"no answer", nullptr, false},
    };
    // "no answer" sets no timer and waits only 30 ms, so ConfirmExit returns false when the time
    // runs out; the other cases answer after 10 ms, well within 10 s. No question is pending after
    // any case.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Label);
        if (c.Answer) {
            // c is captured by reference; the timer fires while ConfirmExit of the same case is
            // still waiting, so c is still valid.
            QTimer::singleShot(10, [&] {
                ASSERT_NE(PendingExitConfirm(), nullptr);
                c.Answer(*PendingExitConfirm());
            });
        }
        EXPECT_EQ(ConfirmExit(c.Answer ? 10s : 30ms), c.Expected);
        EXPECT_EQ(PendingExitConfirm(), nullptr);
    }
}

TEST(ExitConfirmation, KeepsTimersRunningAndRefusesASecondQuestion) {
    // A timer standing for the run timer: it keeps ticking while the question
    // waits, asks a second question at its first tick and answers OK at its fifth.
    int ticks = 0;
    bool second = true;
    QTimer scheduler;
    QObject::connect(&scheduler, &QTimer::timeout, [&] {
        TfrmExitConfirm* d = PendingExitConfirm();
        ASSERT_NE(d, nullptr);
        if (++ticks == 1) {
            EXPECT_EQ(d->windowTitle(), "Exit...");
            EXPECT_EQ(d->lblConfirm->text(), "Are you sure you want to close this application?");
            // The question is a non-modal window kept on top, and the timer keeps firing while it
            // waits.
            EXPECT_TRUE(d->windowFlags() & Qt::WindowStaysOnTopHint);
            EXPECT_FALSE(d->isModal());
            // A question asked while one is pending returns false at once instead of showing a
            // second window.
            second = ConfirmExit(10s);
        } else if (ticks == 5) {
            d->btnOK->click();
        }
    });
    // A tick every 5 ms; OK comes at the fifth tick, so ticks is exactly 5 when ConfirmExit
    // returns true.
    scheduler.start(5);
    EXPECT_TRUE(ConfirmExit(10s));
    EXPECT_FALSE(second);
    EXPECT_EQ(ticks, 5);
}

// The build is what follows the third dot of the file version: "2.2.1.1.5" gives "1.5", while
// "2.2" and "3.1.4." give an empty build. The product version is printed as given, even when
// empty.
TEST(AboutBox, VersionText) {
    const struct {
        const char* Product;
        const char* File;
        const char* Expected;
    } kCases[] = {
        {"2.0", "2.2.1.1", "Version 2.0 (Build 1)"},
        {"1.0.0.0", "1.0.0.17", "Version 1.0.0.0 (Build 17)"},
        {"2.0", "2.2.1.1.5", "Version 2.0 (Build 1.5)"},
        {"2.0", "2.2", "Version 2.0 (Build )"},
        {"", "3.1.4.", "Version  (Build )"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.File);
        EXPECT_EQ(TfmAbout::VersionText(TVersionInfo{c.File, c.Product}), c.Expected);
    }
}

TEST(AboutBox, ShowsTheProgramsOwnVersionNote) {
    // The version text must match what ReadVersionNote reads from the same program file.
    TfmAbout box(nullptr, MV_BINARY_DIR "/src/ui/mvscheduler");
    box.show();
    EXPECT_EQ(box.windowTitle(), "About MV Rededor Izivivari");
    EXPECT_EQ(box.AppNameLabel->text(), "MV VidUduzadev");
    EXPECT_EQ(box.PartNumberLabel->text(), "XXXX-XXXX");
    const TVersionInfo info = ReadVersionNote(MV_BINARY_DIR "/src/ui/mvscheduler");
    EXPECT_EQ(box.lblVersion->text(), TfmAbout::VersionText(info));
    EXPECT_TRUE(box.lblVersion->text().startsWith("Version 1.0.0.0 (Build "));
}

TEST(AboutBox, FileWithoutVersionSaysSo) {
    // A program file that does not exist gives a text starting "Version unknown".
    TfmAbout box(nullptr, "/nonexistent/mvscheduler");
    box.show();
    EXPECT_TRUE(box.lblVersion->text().startsWith("Version unknown"));
}

}  // namespace
}  // namespace mv::ui
