#pragma once
// The program's commands for a shell and for scripts, answered before any
// window or Qt starts: the period ledger listed (--ledger) and audited
// (--audit) and repaired (--repair), and the groups' next runs (--next),
// from the files in the program's folder.
//
// Output is for scripts: one line per row, fields separated by tabs, a
// header line first; control characters inside a text are written as
// escapes (\t, \n, \r, \\, \xHH), so a row stays one line. Messages go to
// the error stream.
//
// Exit codes: 0 done (--audit: nothing found), 1 --audit found something
// (--repair: a period failed), 2 bad arguments, 3 the ledger or the
// schedule file cannot be read, 4 --repair: the scheduler runs from the
// folder. --repair is the one command that makes reports: it makes them
// and records them, holding the program folder (FolderLock.h) meanwhile.
// --confirm-clock writes one value into the ledger for the running
// scheduler's clock guard (ClockGuard.h) and takes no folder lock.

#include <iosfwd>
#include <optional>
#include <string>

namespace mv::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFindings = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitUnreadable = 3;
inline constexpr int kExitBusy = 4;  // --repair, --run-due: the scheduler (or a repair, or a run) holds the folder
inline constexpr int kExitStopped = 5;  // --run-due: stopped by SIGTERM or SIGINT

// The exit code of a ledger command; nullopt when argv holds none (the
// program then starts as usual, "/debug" included). `appDir` is the
// program's folder with a trailing "/", which holds the schedule file and
// the ledger. Never throws but std::bad_alloc.
std::optional<int> RunCommandLine(int argc, char** argv, const std::string& appDir, std::ostream& out,
                                  std::ostream& err);

}  // namespace mv::cli
