#pragma once

#include <string>
// The program around the main window: single copy, headless mode, signals.

class QApplication;

namespace mv::ui {

struct TMainWindowOptions;
class TSingleInstance;

// Creates the main window with SIGTERM and SIGINT already caught, so that a
// stop that comes while the window reads the schedule file (or opens the
// engine) waits for the start to finish: the window is then closed at once,
// without being shown or connecting, and saves the schedule as it was read.
// Otherwise shows the window and runs the event loop. `instance` (may be
// null) brings the window to the front when a second copy starts. Returns
// the process exit code.
int RunMainWindow(QApplication& app, TMainWindowOptions options, TSingleInstance* instance);

// Runs the scheduler on the site folder `siteDir` (trailing "/") until its
// window closes; the process exit code.
// `headless`: see PrepareHeadless().
int RunScheduler(QApplication& app, const std::string& siteDir, bool headless, bool debug);

}  // namespace mv::ui
