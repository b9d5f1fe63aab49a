// Core dumps off at program start, unless MV_ALLOW_CORE_DUMPS=1: each case
// runs in a child process, since the settings last for the whole process.
#include "platform/coredump/CoreDumps.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace mv::platform {
namespace {

// What a child saw after the call, as exit status bits.
enum : int {
    kForbiddenAnswer = 1,  // the function said Forbidden
    kAllowedAnswer = 2,    // the function said Allowed
    kDumpable = 4,         // PR_GET_DUMPABLE still 1
    kSoftLimitKept = 8,    // soft core limit still the one set before
    kHardLimitKept = 16,   // hard core limit untouched
    kSetupFailed = 64,
};

constexpr rlim_t kSoftBefore = 1 << 20;

int RunInChild(const char* allowValue) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        struct rlimit core {};
        if (::getrlimit(RLIMIT_CORE, &core) != 0 || core.rlim_max < kSoftBefore) _exit(kSetupFailed);
        const rlim_t hard = core.rlim_max;
        core.rlim_cur = kSoftBefore;
        if (::setrlimit(RLIMIT_CORE, &core) != 0 || ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) != 0) _exit(kSetupFailed);
        if (allowValue)
            ::setenv(kAllowCoreDumpsVariable, allowValue, 1);
        else
            ::unsetenv(kAllowCoreDumpsVariable);
        const TCoreDumps answer = ForbidCoreDumps();
        int bits = 0;
        if (answer == TCoreDumps::Forbidden) bits |= kForbiddenAnswer;
        if (answer == TCoreDumps::Allowed) bits |= kAllowedAnswer;
        if (::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 1) bits |= kDumpable;
        if (::getrlimit(RLIMIT_CORE, &core) == 0) {
            if (core.rlim_cur == kSoftBefore) bits |= kSoftLimitKept;
            if (core.rlim_max == hard) bits |= kHardLimitKept;
        }
        _exit(bits);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST(CoreDumps, OffAtStartUnlessTheOptInIsExactlyOne) {
    struct rlimit core {};
    ASSERT_EQ(::getrlimit(RLIMIT_CORE, &core), 0);
    if (core.rlim_max < kSoftBefore) GTEST_SKIP() << "the hard core size limit here is below 1 MB; the kept limit cannot be shown";
    const struct {
        const char* Label;
        const char* Allow;  // MV_ALLOW_CORE_DUMPS, nullptr: unset
        int Expected;
    } kCases[] = {
        {"no variable", nullptr, kForbiddenAnswer | kHardLimitKept},
        {"opt-in", "1", kAllowedAnswer | kDumpable | kSoftLimitKept | kHardLimitKept},
        {"zero", "0", kForbiddenAnswer | kHardLimitKept},
        {"empty", "", kForbiddenAnswer | kHardLimitKept},
        {"another word", "yes", kForbiddenAnswer | kHardLimitKept},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Label);
        EXPECT_EQ(RunInChild(c.Allow), c.Expected);
    }
}

}  // namespace
}  // namespace mv::platform
