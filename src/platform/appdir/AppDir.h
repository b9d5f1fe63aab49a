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

// The folder that holds the program's own read-only files (the help): the
// program's folder when they are beside it (a copied folder, the build
// tree), else "../share/mvscheduler/" from it (the installed layout:
// /usr/bin and /usr/share/mvscheduler). With a trailing "/".
std::string ProgramDataDir(const std::string& programDir);

// The site folder named on the command line: "--dir DIR" or "--dir=DIR"
// anywhere among the arguments is taken out of argv (so that what follows
// sees the arguments it knows) and returned as an absolute path with a
// trailing "/". One installed program serves any number of site folders
// this way; without the option the site folder is the program's folder.
struct TSiteDirArgument {
    bool Given = false;
    std::string Dir;    // when Given and Error is empty
    std::string Error;  // what is wrong and what to do
};
TSiteDirArgument TakeSiteDirArgument(int& argc, char** argv);

}  // namespace mv::platform
