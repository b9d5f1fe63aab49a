#pragma once
// Removing our own temporary files that a hard kill (or a power cut) left
// behind. Two kinds, each recognised only by its exact name pattern and only
// as a regular file (never a link, a folder or a special file), and removed
// only when no running program can still own it:
//
//  - TIniFile's replace temporary beside a profile "NAME":
//    ".NAME.tmp<pid>-<n>". Its owner is the process <pid>. The file is
//    stale when that process is gone, or when the pid now belongs to another
//    program (its executable has another name), or to a process that started
//    after the file was last changed (the pid was used again, after a restart
//    or a reboot). A process whose executable cannot be read (another user's)
//    is judged by its start time alone.
//
//  - The report engine's partial export beside an export file "NAME":
//    ".NAME.XXXXXX" (six letters or digits, from mkstemp). The engine holds
//    an exclusive flock on it for as long as it writes, released by the
//    kernel however the writer ends; the file is stale when that lock can be
//    taken and it has not changed for kExportMinAge (which also covers the
//    moment between its creation and the lock, and writers of older engines
//    that took no lock). The names carry no pid: a lock, unlike a pid, cannot
//    be confused with another process's.
//
// Plain functions of the calling thread; they throw nothing. A folder that
// cannot be read counts as holding nothing.

#include <chrono>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace mv::platform {

struct TStaleRemoval {
    int Removed = 0;                  // files removed
    std::vector<std::string> Errors;  // stale files that could not be removed: "\"path\": reason"
};

// An unlocked partial export younger than this is left: it may be one whose
// writer has not taken its lock yet.
inline constexpr std::chrono::seconds kExportMinAge{60};

// The replace temporaries of the profile `fileName` (links followed to the
// file they point at, as TIniFile writes beside that file).
TStaleRemoval RemoveStaleIniTemporaries(const std::string& fileName);

// The engine's partial exports in `folder` whose final name (without folder)
// `isExportName` accepts, judged against `now` (the wall clock; a parameter
// so that tests need not wait).
TStaleRemoval RemoveStaleExportTemporaries(const std::string& folder,
                                           const std::function<bool(std::string_view)>& isExportName,
                                           std::time_t now);

// Status lines for a removal: "Removed N temporary file(s) that an ended run
// left <where>." when some went, and one line for each that could not go.
// None when nothing was found.
std::vector<std::string> StaleRemovalMessages(const TStaleRemoval& removal, std::string_view where);

// For tests and the functions above: whether `name` has the pattern of an
// INI temporary of the profile named `base` (then `pid` is set) or of an
// engine temporary (then `exportName` is the final file's name).
bool IsIniTemporaryName(std::string_view name, std::string_view base, long& pid);
bool IsExportTemporaryName(std::string_view name, std::string_view& exportName);

}  // namespace mv::platform
