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
    // The ledger's commands answer without a window, a display or Qt.
    if (const auto code = mv::cli::RunCommandLine(argc, argv, mv::platform::ProgramDir(argv[0]), std::cout, std::cerr))
        return *code;
    const bool headless = mv::ui::PrepareHeadless();
    QApplication app(argc, argv);
    return mv::ui::RunScheduler(app, headless, mv::ui::HasDebugArgument(argc, argv));
}
