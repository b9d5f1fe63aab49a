#pragma once
// The program's folder, which holds the schedule file, the catalogs and the
// period ledger. Known before Qt starts, for the command line.

#include <string>

namespace mv::platform {

// The folder of `exePath` with a trailing "/".
std::string AppDirOf(const std::string& exePath);

// The folder of the running program (through /proc/self/exe, links
// resolved), with a trailing "/"; the folder of `argv0` when the system
// does not say.
std::string ProgramDir(const char* argv0);

}  // namespace mv::platform
