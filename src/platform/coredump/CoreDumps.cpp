/*
 * Turns off core dumps for this process unless the allow variable is exactly "1". It marks the
 * process non-dumpable and sets the soft core size limit to zero, and it reports Failed if either
 * step fails.
 */
#include "platform/coredump/CoreDumps.h"

#include <cstdlib>
#include <cstring>

#include <sys/prctl.h>
#include <sys/resource.h>

namespace mv::platform {

TCoreDumps ForbidCoreDumps() {
    const char* allow = std::getenv(kAllowCoreDumpsVariable);
    if (allow && std::strcmp(allow, "1") == 0) return TCoreDumps::Allowed;
    bool ok = ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
    struct rlimit core {};
    if (::getrlimit(RLIMIT_CORE, &core) == 0) {
        core.rlim_cur = 0;
        if (::setrlimit(RLIMIT_CORE, &core) != 0) ok = false;
    } else {
        ok = false;
    }
    return ok ? TCoreDumps::Forbidden : TCoreDumps::Failed;
}

}  // namespace mv::platform
