#include "ui/Program.h"

#include "engine/TRpe.h"
#include "platform/appdir/AppDir.h"
#include "platform/appdir/FolderLock.h"
#include "ui/AppShell.h"
#include "ui/common/MessageBoxes.h"
#include "ui/ScheduleMain.h"

#include <QApplication>

#include <cstdio>

namespace mv::ui {

int RunScheduler(QApplication& app, const std::string& siteDir, bool headless, bool debug) {
    QApplication::setApplicationName(QString::fromLatin1(kApplicationTitle));
    // The folder the command line (src/main.cpp) works in too.
    const std::string& appDir = siteDir;

    TSingleInstance instance(TSingleInstance::NameFor(appDir));
    if (!instance.Start()) {
        std::fprintf(stderr, "%s is already running from %s; it was asked to come to the front.\n",
                     kApplicationTitle, appDir.c_str());
        return 0;
    }
    // The folder's reports are made by one program at a time: a repair
    // from the command line (--repair) holds the folder while it runs.
    platform::TFolderLock folder;
    if (folder.Take(appDir) == platform::TFolderLock::TResult::HeldElsewhere) {
        std::fprintf(stderr, "mvscheduler --repair is making reports from %s; start %s when it has finished.\n",
                     appDir.c_str(), kApplicationTitle);
        return 1;
    }
    if (headless) {
        // Nobody can press a button: boxes go to standard error and answer
        // with their first button.
        SetMessageHandler([](const TMessageRequest& r) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(r.Title.isEmpty() ? QString::fromLatin1(kApplicationTitle) : r.Title),
                         qPrintable(r.Text));
            return r.Buttons & QMessageBox::Yes ? QMessageBox::Yes : QMessageBox::Ok;
        });
    }

    TMainWindowOptions options;
    options.AppDir = appDir;
    options.DataDir = platform::ProgramDataDir(platform::ProgramDir(nullptr));
    options.Headless = headless;
    options.Debug = debug;
    options.OpenReportEngine = [](TRpe& binding) { binding.OpenPrintEngine(); };
    return RunMainWindow(app, std::move(options), &instance);
}

int RunMainWindow(QApplication& app, TMainWindowOptions options, TSingleInstance* instance) {
    // Before the window reads the schedule file, which may take a while.
    TShutdownSignals shutdownSignals;
    TfrmVidUduzadevrMain window(std::move(options));
    if (shutdownSignals.TakePending() != 0) {
        window.ShutdownNow();
        return 0;
    }

    QObject::connect(&shutdownSignals, &TShutdownSignals::shutdownRequested, &window, [&window](int) { window.ShutdownNow(); });
    QObject::connect(&shutdownSignals, &TShutdownSignals::clockConfirmRequested, &window,
                     &TfrmVidUduzadevrMain::ConfirmClockBySignal);
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &window, [&window] { window.ShutdownNow(); });
    if (instance)
        QObject::connect(instance, &TSingleInstance::restoreRequested, &window, &TfrmVidUduzadevrMain::RestoreAndRaise);

    window.show();
    return app.exec();
}

}  // namespace mv::ui
