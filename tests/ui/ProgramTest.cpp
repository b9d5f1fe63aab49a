#include "platform/ini/IniFile.h"
#include "support/QtWait.h"
#include "ui/Program.h"
#include "ui/ScheduleMain.h"

#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

namespace mv::ui {
namespace {

TEST(Program, WindowOnTheRealRuntimeStartsEmptyAndUnconnected) {
    QTemporaryDir dir;
    qputenv("MV_REGISTRY_FILE", QByteArray(dir.path().toUtf8() + "/none.reg"));
    TMainWindowOptions options;
    options.AppDir = dir.path().toStdString() + "/";
    TfrmVidUduzadevrMain w(std::move(options));
    w.show();
    MV_EXPECT_SOON(w.memoStatus->toPlainText().contains("    Database NOT connected."))
        << w.memoStatus->toPlainText().toStdString();
    EXPECT_EQ(w.lblPollGroup->text(), "Disabled");
    EXPECT_EQ(w.lblPollTime->text(), "Disabled");
    EXPECT_FALSE(w.actSetup->isEnabled());
    EXPECT_TRUE(w.actConnect->isEnabled());
    w.tmrRunReportTimer();  // nothing queued, nothing fails
    EXPECT_FALSE(w.memoStatus->toPlainText().contains("Error"));
    w.ShutdownNow();
    qunsetenv("MV_REGISTRY_FILE");
}

// The program itself, headless: status lines on standard error, and SIGTERM
// saves the schedule file and ends it without a question.
TEST(Program, HeadlessRunEchoesStatusAndEndsCleanlyOnSigterm) {
    QTemporaryDir dir;
    const QString exe = dir.path() + "/mvscheduler";
    ASSERT_TRUE(QFile::copy(MV_BINARY_DIR "/src/ui/mvscheduler", exe));
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.remove("QT_QPA_PLATFORM");
    env.insert("MV_REGISTRY_FILE", dir.path() + "/none.reg");
    p.setProcessEnvironment(env);
    p.start(exe, {});
    ASSERT_TRUE(p.waitForStarted(5000));
    QByteArray err;
    for (int i = 0; i < 100 && !err.contains("Database NOT connected."); ++i) {
        p.waitForReadyRead(100);
        err += p.readAllStandardError();
    }
    EXPECT_TRUE(err.contains("    Startup parameters loaded.")) << err.toStdString();
    EXPECT_TRUE(err.contains("    Database NOT connected.")) << err.toStdString();

    // A second copy in the same folder hands over and ends at once.
    QProcess second;
    second.setProcessEnvironment(env);
    second.start(exe, {});
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(second.readAllStandardError().contains("already running"));

    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    ASSERT_TRUE(p.waitForFinished(15000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
    TIniFile ini(dir.path().toStdString() + "/MVVidUduzadev.MVF");
    EXPECT_TRUE(ini.SectionExists("VidUduzadevr"));
    EXPECT_EQ(ini.ReadInteger("Windows Settings", "Width", -1), 465);
}

// The real runtime, counting the connection attempts at start-up.
class TCountingRuntime final : public IRuntime {
public:
    TCountingRuntime(const TRuntimeContext& context, int& connects) : FRuntime(context), FConnects(connects) {}
    void RebuildRunQueue() override { FRuntime.RebuildRunQueue(); }
    void RunTimerTick() override { FRuntime.RunTimerTick(); }
    void StartProcessNow(IStartNowDialog& dialog) override { FRuntime.StartProcessNow(dialog); }
    void StopProcess() override { FRuntime.StopProcess(); }
    void RemoveGroup(const TVidUduzadevGroupItem& group) override { FRuntime.RemoveGroup(group); }
    void Shutdown() override { FRuntime.Shutdown(); }
    bool IsDatabaseConnected() const override { return false; }
    bool StartupConnect() override { return ++FConnects, false; }
    bool Connect(ILoginDialog&) override { return ++FConnects, false; }
    void Disconnect() override {}
    std::string DataSource() const override { return {}; }
    odbc::TConnection* Connection() override { return nullptr; }
    ILedgerStore* Ledger() override { return FRuntime.Ledger(); }
    void RunPeriodsAgain(const std::vector<TPeriodKey>& periods) override { FRuntime.RunPeriodsAgain(periods); }
    void ConfirmClock(std::string_view how) override { FRuntime.ConfirmClock(how); }

private:
    TRuntime FRuntime;
    int& FConnects;
};

// SIGTERM is caught before the window reads the schedule file: a stop that
// comes during a slow start (here while the report engine opens, the step
// before the read) neither kills the program half-way nor lets the start go
// on. The window closes at once, unshown and unconnected, and saves the
// schedule as it was read.
TEST(Program, StopDuringTheStartEndsItWithTheScheduleAsRead) {
    QTemporaryDir dir;
    const std::string path = dir.path().toStdString() + "/MVVidUduzadev.MVF";
    const std::string schedule = "[VidUduzadevr]\nGroupNames=\nListViewStyle=2\nLogMessage=0\n"
                                 "[Windows Settings]\nLeft=50\nTop=60\nWidth=500\nHeight=400\n";
    std::ofstream(path, std::ios::binary) << schedule;
    int connects = 0;
    TMainWindowOptions options;
    options.AppDir = dir.path().toStdString() + "/";
    options.OpenReportEngine = [](TRpe&) { ::raise(SIGTERM); };
    options.MakeRuntime = [&connects](const TRuntimeContext& c) { return std::make_unique<TCountingRuntime>(c, connects); };
    EXPECT_EQ(RunMainWindow(*qApp, std::move(options), nullptr), 0);
    EXPECT_EQ(connects, 0);
    TIniFile ini(path);
    EXPECT_EQ(ini.ReadInteger("VidUduzadevr", "ListViewStyle", -1), 2);
    EXPECT_EQ(ini.ReadInteger("Windows Settings", "Left", -1), 50);
    EXPECT_EQ(ini.ReadInteger("Windows Settings", "Height", -1), 400);
}

}  // namespace
}  // namespace mv::ui
