#pragma once
// Keeping the database password out of core dumps.
//
// A program that holds the password calls ForbidCoreDumps() first in main(),
// on the main thread before any other thread exists and before the password
// is read. It makes the process non-dumpable (prctl PR_SET_DUMPABLE 0: the
// kernel writes no core, other processes of the same user can no longer
// attach a debugger or read its memory, and its /proc files belong to root)
// and sets the soft core size limit to 0 (which a crash handler such as
// systemd-coredump also obeys where the system dumps even non-dumpable
// processes). The hard limit stays, so programs it starts may raise the soft
// limit again; they are dumpable again anyway once they run (exec resets it).
//
// MV_ALLOW_CORE_DUMPS=1 in the environment leaves both as they were, for
// debugging a crash: then a core dump may hold the password.

namespace mv::platform {

inline constexpr const char* kAllowCoreDumpsVariable = "MV_ALLOW_CORE_DUMPS";

enum class TCoreDumps {
    Forbidden,  // non-dumpable, soft core limit 0
    Allowed,    // the opt-in was set: nothing changed
    Failed      // a call failed (errno says which); the caller should say so
};

// Reads MV_ALLOW_CORE_DUMPS; only the exact value "1" allows.
TCoreDumps ForbidCoreDumps();

}  // namespace mv::platform
