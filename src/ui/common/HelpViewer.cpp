/*
 * Chooses how to show the program's help and starts that viewer without blocking the UI. HelpPage
 * maps a help command number to an HTML page. HelpCommandLine prefers a CHM viewer for the help
 * file and otherwise uses xdg-open with the HTML page beside it. OpenHelp resolves program names
 * with QStandardPaths and starts the chosen command with a zero wait. If the viewer is still
 * running, OpenHelp polls a mutex-guarded slot filled from the process callback, using a timer on
 * the main thread. Failures go to the status log.
 */
#include "ui/common/HelpViewer.h"

#include "core/runtime/StatusLog.h"
#include "platform/process/Process.h"

#include <QFileInfo>
#include <QStandardPaths>

#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

namespace mv::ui {

std::string HelpPage(int command) {
    // Any number not listed, kHelpTableOfContents included, falls through to index.html. The
    // after-run and start-now topics share groups.html.
    switch (command) {
    case kHelpIndex: return "keywords.html";
    case kHelpTopicSetup: return "editing-groups.html";
    case kHelpTopicOutputFile: return "output-names.html";
    case kHelpTopicAfterRun: return "groups.html";
    case kHelpTopicWaitForData: return "waiting-for-data.html";
    case kHelpTopicStartNow: return "groups.html";
    case kHelpTopicAbout: return "getting-started.html";
    case kHelpTopicNotifications: return "notifications.html";
    default: return "index.html";
    }
}

std::vector<std::string> HelpCommandLine(const std::string& helpFile, int command,
                                         const std::function<std::string(const std::string&)>& findProgram) {
    // The CHM route is tried only when the help file exists; the first viewer found, in list
    // order, is used.
    if (QFileInfo::exists(QString::fromStdString(helpFile))) {
        for (const char* viewer : {"xchm", "kchmviewer"}) {
            const std::string path = findProgram(viewer);
            if (!path.empty()) return {path, helpFile};
        }
    }
    // Example: "/opt/app/x.chm" with kHelpIndex gives dir "/opt/app/" and page
    // "/opt/app/help/keywords.html". A bare "x.chm" gives "./help/keywords.html".
    const auto slash = helpFile.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string("./") : helpFile.substr(0, slash + 1);
    const std::string page = dir + "help/" + HelpPage(command);
    const std::string opener = findProgram("xdg-open");
    // Empty when xdg-open is not on the path or the HTML page is missing.
    if (opener.empty() || !QFileInfo::exists(QString::fromStdString(page))) return {};
    return {opener, page};
}

namespace {

// How long a viewer that fails is still noticed. xdg-open ends within a
// second when no browser can be found; a viewer that runs longer is taken
// to be showing the help.
constexpr std::chrono::milliseconds kViewerWatch{30000};
// With a 30000 ms watch, polling every 100 ms gives at most about 300 checks per viewer.
constexpr std::chrono::milliseconds kViewerPoll{100};

std::string ViewerFailedText(const TProgramOutcome& outcome) {
    return "The help viewer could not be started: " + outcome.Arguments.front() + " ended with " +
           outcome.Describe() +
           ". Install a CHM viewer (xchm) or set a default web browser for xdg-open (xdg-settings).";
}

}  // namespace

void OpenHelp(const std::string& helpFile, int command, const std::shared_ptr<TStatusLog>& log) {
    const auto argv = HelpCommandLine(helpFile, command, [](const std::string& name) {
        return QStandardPaths::findExecutable(QString::fromStdString(name)).toStdString();
    });
    if (argv.empty()) {
        log->PostStatus("The help cannot be shown: neither " + helpFile +
                        " with a CHM viewer (xchm) nor the HTML help beside it with xdg-open is available.");
        return;
    }
    // The viewer is not waited for: its end is reported by the reaper's
    // thread into `late`, and a timer of this (main) thread says a failure.
    struct TLate {
        std::mutex Lock;
        std::optional<TProgramOutcome> Outcome;
    };
    auto late = std::make_shared<TLate>();
    // A zero wait makes RunProgram return at once. The callback runs on another thread and only
    // writes under late->Lock; the shared_ptr keeps TLate alive for both that callback and the
    // timer.
    const TProgramOutcome outcome = RunProgram(argv, std::chrono::milliseconds(0), [late](const TProgramOutcome& o) {
        std::lock_guard lock(late->Lock);
        late->Outcome = o;
    });
    if (!outcome.Started) {
        log->PostStatus("The help viewer " + argv[0] + " cannot be started: " + outcome.StartError);
        return;
    }
    // When the viewer already ended, only a failure is reported and no timer is needed.
    if (outcome.Finished) {
        if (outcome.Failed()) log->PostStatus(ViewerFailedText(outcome));
        return;
    }
    // Parenting the timer to the application object keeps it alive after this function returns; it
    // deletes itself with deleteLater once done.
    auto* timer = new QTimer(QCoreApplication::instance());
    timer->setInterval(kViewerPoll);
    const auto deadline = std::chrono::steady_clock::now() + kViewerWatch;
    // The log is held weakly, so the timer does not keep it alive; if the log is gone, the failure
    // is not posted.
    QObject::connect(timer, &QTimer::timeout, timer, [timer, late, deadline, weak = std::weak_ptr<TStatusLog>(log)] {
        std::optional<TProgramOutcome> ended;
        {
            std::lock_guard lock(late->Lock);
            ended = late->Outcome;
        }
        // Polling continues until an outcome arrives or the deadline passes. Reaching the deadline
        // without an outcome stops quietly.
        if (!ended && std::chrono::steady_clock::now() < deadline) return;
        timer->stop();
        timer->deleteLater();
        if (ended && ended->Failed())
            if (auto l = weak.lock()) l->PostStatus(ViewerFailedText(*ended));
    });
    timer->start();
}

}  // namespace mv::ui
