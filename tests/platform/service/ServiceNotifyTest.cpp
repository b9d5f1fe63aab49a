#include "platform/service/ServiceNotify.h"

#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace mv::platform {
namespace {

// The service manager's end: a datagram socket named by NOTIFY_SOCKET.
class TNotifySocket {
public:
    explicit TNotifySocket(const std::string& path) {
        FFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        path.copy(a.sun_path, sizeof a.sun_path - 1);
        EXPECT_EQ(::bind(FFd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ::setenv("NOTIFY_SOCKET", path.c_str(), 1);
    }
    ~TNotifySocket() {
        ::unsetenv("NOTIFY_SOCKET");
        ::close(FFd);
    }
    // What has arrived, without waiting.
    std::vector<std::string> Received() {
        std::vector<std::string> out;
        char buf[4096];
        for (;;) {
            const ssize_t n = ::recv(FFd, buf, sizeof buf, MSG_DONTWAIT);
            if (n < 0) break;
            out.emplace_back(buf, static_cast<std::size_t>(n));
        }
        return out;
    }

private:
    int FFd = -1;
};

TEST(ServiceNotify, SaysReadyStatusAndStoppingOneLineEach) {
    test::TTempDir dir("mvnotify");
    TNotifySocket manager(dir.Dir() + "notify");
    NotifyReady("Running: 3 groups\nfrom /var/lib/x");
    NotifyStatus("Next: group 2");
    NotifyStopping();
    EXPECT_EQ(manager.Received(), (std::vector<std::string>{"READY=1\nSTATUS=Running: 3 groups from /var/lib/x",
                                                             "STATUS=Next: group 2",
                                                             "STOPPING=1\nSTATUS=Stopping: saving the schedule"}));
}

// A 1-second tick must not flood the manager, nor starve the watchdog: a
// ping at most every quarter of the interval.
TEST(ServiceNotify, WatchdogPingsAtMostEveryQuarterInterval) {
    test::TTempDir dir("mvnotify");
    TNotifySocket manager(dir.Dir() + "notify");
    ::setenv("WATCHDOG_USEC", "8000000", 1);
    ::setenv("WATCHDOG_PID", std::to_string(::getpid()).c_str(), 1);
    TWatchdog watchdog;
    ::unsetenv("WATCHDOG_USEC");
    ::unsetenv("WATCHDOG_PID");
    ASSERT_TRUE(watchdog.Enabled());
    EXPECT_EQ(watchdog.IntervalUs(), 8000000u);
    std::vector<bool> sent;
    for (std::uint64_t s : {100u, 101u, 102u, 103u, 104u, 105u})
        sent.push_back(watchdog.Ping(s * 1000000u));
    EXPECT_EQ(sent, (std::vector<bool>{true, false, true, false, true, false}));
    EXPECT_EQ(manager.Received(), (std::vector<std::string>(3, "WATCHDOG=1")));
}

// Not started by a service manager: nothing is sent, nothing fails.
TEST(ServiceNotify, DoesNothingOutsideAService) {
    ::unsetenv("NOTIFY_SOCKET");
    ::unsetenv("WATCHDOG_USEC");
    TWatchdog watchdog;
    EXPECT_FALSE(watchdog.Enabled());
    EXPECT_FALSE(watchdog.Ping(1));
    NotifyReady("x");  // no socket: a no-op
}

}  // namespace
}  // namespace mv::platform
