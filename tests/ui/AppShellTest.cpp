/*
 * Tests the application shell's helpers: the program folder, the debug switch, one running copy
 * per folder name, operating system signals turned into Qt signals, and the help viewer command
 * line, plus a check of the help pages built beside the program. The single-instance tests start a
 * first copy before the second one tries. The signal tests listen with QSignalSpy and wait up to
 * three seconds for the signal to be delivered. HelpCommandLine is given a lookup function for
 * programs, so each case decides which viewers exist.
 */
#include "ui/AppShell.h"
#include "ui/common/HelpViewer.h"

#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <QDir>

#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace mv::ui {
namespace {

// The result keeps the path up to and including its last slash; with no slash at all it is "./".
TEST(AppShell, AppDirEndsWithASlash) {
    const struct {
        const char* Exe;
        const char* Dir;
    } kCases[] = {
        {"/opt/mv/mvscheduler", "/opt/mv/"},
        {"/mvscheduler", "/"},
        {"mvscheduler", "./"},
        {"/a b/c/mvscheduler", "/a b/c/"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Exe);
        EXPECT_EQ(AppDirOf(c.Exe), c.Dir);
    }
}

// Only argv[1] counts, compared without case; a "/" or a "--" prefix both work, but the word must
// be exactly debug, so "/debugger" is not the switch.
TEST(AppShell, DebugArgumentIsTheFirstInAnyCase) {
    const struct {
        const char* Label;
        std::vector<std::string> Args;
        bool Debug;
    } kCases[] = {
        {"/debug", {"/debug"}, true},
        {"upper case", {"/DEBUG"}, true},
        {"mixed case", {"/Debug", "x"}, true},
        {"dash forms", {"--DEBUG"}, true},
        {"none", {}, false},
        {"other word", {"x"}, false},
        {"not first", {"x", "/debug"}, false},
        {"longer word", {"/debugger"}, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Label);
        // argv is built as main gets it: the program name first, pointers into strings kept alive
        // in store, and a closing nullptr.
        std::vector<std::string> store{"mvscheduler"};
        store.insert(store.end(), c.Args.begin(), c.Args.end());
        std::vector<char*> argv;
        for (auto& a : store) argv.push_back(a.data());
        argv.push_back(nullptr);
        EXPECT_EQ(HasDebugArgument(static_cast<int>(store.size()), argv.data()), c.Debug);
    }
}

TEST(AppShell, SecondCopySendsRestoreToTheFirst) {
    QTemporaryDir dir;
    // The name depends on the folder handed in, so copies from different folders do not meet.
    const QString name = TSingleInstance::NameFor(dir.path().toStdString() + "/");
    EXPECT_NE(name, TSingleInstance::NameFor("/elsewhere/"));
    TSingleInstance first(name);
    ASSERT_TRUE(first.Start());
    QSignalSpy restored(&first, &TSingleInstance::restoreRequested);
    TSingleInstance second(name);
    // Start fails because the first copy holds the name, and the first copy then gets
    // restoreRequested.
    EXPECT_FALSE(second.Start());
    EXPECT_TRUE(restored.wait(3000));
}

TEST(AppShell, StaleSocketOfACrashedCopyIsTakenOver) {
    QTemporaryDir dir;
    const QString name = TSingleInstance::NameFor(dir.path().toStdString() + "/stale/");
    {
        // Leave a socket file behind with nobody listening.
        TSingleInstance crashed(name);
        ASSERT_TRUE(crashed.Start());
    }
    TSingleInstance next(name);
    // A name whose socket has no listener counts as free, so Start succeeds.
    EXPECT_TRUE(next.Start());
}

TEST(AppShell, TermAndIntBecomeAShutdownRequest) {
    // A new object per signal; the argument of shutdownRequested is the signal number.
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        TShutdownSignals shutdownSignals;
        QSignalSpy spy(&shutdownSignals, &TShutdownSignals::shutdownRequested);
        ::raise(sig);
        ASSERT_TRUE(spy.wait(3000));
        EXPECT_EQ(spy.at(0).at(0).toInt(), sig);
    }
}

// SIGUSR1 is the operator confirming the clock: it asks for that and for no
// shutdown, also when it comes in one read with a SIGTERM.
TEST(AppShell, Usr1BecomesAClockConfirmation) {
    TShutdownSignals shutdownSignals;
    QSignalSpy confirm(&shutdownSignals, &TShutdownSignals::clockConfirmRequested);
    QSignalSpy shutdown(&shutdownSignals, &TShutdownSignals::shutdownRequested);
    ::raise(SIGUSR1);
    ASSERT_TRUE(confirm.wait(3000));
    EXPECT_EQ(confirm.count(), 1);
    EXPECT_EQ(shutdown.count(), 0);

    // Together these give one more confirmation, so confirm's count goes from 1 to 2, and one
    // shutdown whose argument is SIGTERM.
    TShutdownSignals::Simulate(SIGUSR1);
    TShutdownSignals::Simulate(SIGTERM);
    ASSERT_TRUE(shutdown.wait(3000));
    EXPECT_EQ(confirm.count(), 2);
    EXPECT_EQ(shutdown.at(0).at(0).toInt(), SIGTERM);
    // Before the window exists a pending SIGUSR1 is no shutdown.
    TShutdownSignals::Simulate(SIGUSR1);
    // A pending SIGUSR1 gives 0 from TakePending, the value for no shutdown.
    EXPECT_EQ(shutdownSignals.TakePending(), 0);
}

TEST(HelpViewer, ChmViewerFirstThenHtmlHelpWithXdgOpen) {
    QTemporaryDir dir;
    const std::string chm = dir.path().toStdString() + "/MVVidUduzadev.chm";
    QDir(dir.path()).mkdir("help");
    std::ofstream(dir.path().toStdString() + "/help/index.html") << "<html></html>";
    std::ofstream(dir.path().toStdString() + "/help/keywords.html") << "<html></html>";
    // only(names) builds the program lookup: "/usr/bin/" + name for each name given, and an empty
    // string, meaning not installed, for every other one.
    const auto only = [](std::set<std::string> present) {
        return [present](const std::string& name) {
            return present.count(name) ? "/usr/bin/" + name : std::string();
        };
    };
    // No .chm yet: the HTML help.
    EXPECT_EQ(HelpCommandLine(chm, kHelpTableOfContents, only({"xchm", "xdg-open"})),
              (std::vector<std::string>{"/usr/bin/xdg-open", dir.path().toStdString() + "/help/index.html"}));
    // kHelpIndex opens keywords.html in place of index.html.
    EXPECT_EQ(HelpCommandLine(chm, kHelpIndex, only({"xdg-open"}))[1], dir.path().toStdString() + "/help/keywords.html");
    std::ofstream(chm) << "ITSF";
    // Once the .chm exists and xchm is found, xchm opens it; without xchm xdg-open is used, and
    // with no viewer at all the command line is empty.
    EXPECT_EQ(HelpCommandLine(chm, kHelpIndex, only({"xchm", "xdg-open"})),
              (std::vector<std::string>{"/usr/bin/xchm", chm}));
    EXPECT_EQ(HelpCommandLine(chm, kHelpIndex, only({"xdg-open"}))[0], "/usr/bin/xdg-open");
    EXPECT_TRUE(HelpCommandLine(chm, kHelpIndex, only({})).empty());
}

}  // namespace
}  // namespace mv::ui

namespace mv::ui {
namespace {

// The help built beside the program: every page's links lead to pages that
// exist, and the compiled help, when chmcmd was there to build it, is a CHM.
TEST(HelpFiles, BuiltBesideTheProgramWithWorkingLinks) {
    const QDir help(MV_BINARY_DIR "/src/ui/help");
    ASSERT_TRUE(help.exists("index.html"));
    ASSERT_TRUE(help.exists("keywords.html"));
    // The pages the editor's help topics open.
    for (int topic : {kHelpTopicSetup, kHelpTopicOutputFile, kHelpTopicAfterRun, kHelpTopicWaitForData,
                      kHelpTopicNotifications}) {
        // Each topic has a page of its own rather than the start page, and that page was built.
        EXPECT_NE(HelpPage(topic), "index.html") << topic;
        EXPECT_TRUE(help.exists(QString::fromStdString(HelpPage(topic)))) << topic;
    }
    // The capture stops at a quote or "#", so only the file part of a link is checked; a link made
    // of an anchor alone does not match at all.
    const QRegularExpression href(R"(href="([^"#]+))");
    for (const QString& page : help.entryList({"*.html"})) {
        SCOPED_TRACE(page.toStdString());
        QFile f(help.filePath(page));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(f.readAll());
        for (auto it = href.globalMatch(text); it.hasNext();) {
            const QString target = it.next().captured(1);
            EXPECT_TRUE(help.exists(target)) << target.toStdString();
        }
    }
    QFile chm(MV_BINARY_DIR "/src/ui/MVVidUduzadev.chm");
    if (!chm.exists()) GTEST_SKIP() << "chmcmd was not installed at build time";
    ASSERT_TRUE(chm.open(QIODevice::ReadOnly));
    // The first four bytes of a CHM file are "ITSF".
    EXPECT_EQ(chm.read(4), "ITSF");
}

}  // namespace
}  // namespace mv::ui
