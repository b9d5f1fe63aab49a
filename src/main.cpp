#include "cli/CommandLine.h"
#include "platform/appdir/AppDir.h"
#include "platform/coredump/CoreDumps.h"
#include "ui/AppShell.h"
#include "ui/Program.h"

#include <QApplication>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

int main(int argc, char** argv) {
    // Before the schedule file's password is read, and before any thread.
    if (mv::platform::ForbidCoreDumps() == mv::platform::TCoreDumps::Failed)
        std::fprintf(stderr, "Core dumps could not be turned off (%s); a crash may leave the database password in one.\n",
                     std::strerror(errno));
    // The site folder: the program's own unless --dir names another.
    const auto site = mv::platform::TakeSiteDirArgument(argc, argv);
    if (!site.Error.empty()) {
        std::fprintf(stderr, "mvscheduler: %s\n", site.Error.c_str());
        return 2;
    }
    const std::string siteDir = site.Given ? site.Dir : mv::platform::ProgramDir(argv[0]);
    // The ledger's commands answer without a window, a display or Qt.
    if (const auto code = mv::cli::RunCommandLine(argc, argv, siteDir, std::cout, std::cerr))
        return *code;
    const bool headless = mv::ui::PrepareHeadless();
    QApplication app(argc, argv);
    return mv::ui::RunScheduler(app, siteDir, headless, mv::ui::HasDebugArgument(argc, argv));
}
