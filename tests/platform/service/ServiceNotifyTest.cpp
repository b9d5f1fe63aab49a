/*
 * Tests the service-manager helpers against a real datagram socket that is bound in a temporary
 * folder and named by NOTIFY_SOCKET, so each message arrives as one datagram that can be read back
 * without waiting. The watchdog reads WATCHDOG_USEC and WATCHDOG_PID when it is built, and the
 * tests check how often it pings. They also cover the no-op path when no manager is present, how
 * scheduler status lines map to journal priority, group and period, and how JOURNAL_STREAM is
 * matched against standard error's device and inode.
 */
#include "platform/service/ServiceNotify.h"

#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace mv::platform {
namespace {

// The service manager's end: a datagram socket named by NOTIFY_SOCKET.
class TNotifySocket {
public:
    // The socket is bound before NOTIFY_SOCKET is set, so anything that finds the variable also
    // finds a socket ready to receive.
    explicit TNotifySocket(const std::string& path) {
        FFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        // At most sizeof sun_path - 1 bytes are copied, so the last byte of the zeroed address
        // always ends the path.
        path.copy(a.sun_path, sizeof a.sun_path - 1);
        EXPECT_EQ(::bind(FFd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ::setenv("NOTIFY_SOCKET", path.c_str(), 1);
    }
    // Unsets the variable before closing, so later tests in the same process see no manager.
    ~TNotifySocket() {
        ::unsetenv("NOTIFY_SOCKET");
        ::close(FFd);
    }
    // What has arrived, without waiting.
    std::vector<std::string> Received() {
        std::vector<std::string> out;
        char buf[4096];
        for (;;) {
            // MSG_DONTWAIT makes recv return -1 once the queue is empty, which ends the loop. Each
            // datagram becomes one element, so the vector holds one entry per notification sent.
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
    // READY and STATUS go out in one datagram, and the newline inside the status comes back as a
    // space, so the status stays a single line.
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
    // The watchdog reads the variables in its constructor, so unsetting them afterwards does not
    // change it. WATCHDOG_PID is this process, so the watchdog takes the pings as its own.
    TWatchdog watchdog;
    ::unsetenv("WATCHDOG_USEC");
    ::unsetenv("WATCHDOG_PID");
    ASSERT_TRUE(watchdog.Enabled());
    EXPECT_EQ(watchdog.IntervalUs(), 8000000u);
    std::vector<bool> sent;
    // With an 8 s interval the minimum gap is 2 s. The ping at 100 s is sent, 101 is 1 s later and
    // skipped, 102 is sent, and so on. That gives true,false,true,false,true,false and exactly
    // three WATCHDOG=1 datagrams.
    for (std::uint64_t s : {100u, 101u, 102u, 103u, 104u, 105u})
        sent.push_back(watchdog.Ping(s * 1000000u));
    EXPECT_EQ(sent, (std::vector<bool>{true, false, true, false, true, false}));
    EXPECT_EQ(manager.Received(), (std::vector<std::string>(3, "WATCHDOG=1")));
}

// Not started by a service manager: nothing is sent, nothing fails.
TEST(ServiceNotify, DoesNothingOutsideAService) {
    ::unsetenv("NOTIFY_SOCKET");
    ::unsetenv("WATCHDOG_USEC");
    // With WATCHDOG_USEC unset the watchdog is disabled, and Ping returns false for any time.
    TWatchdog watchdog;
    EXPECT_FALSE(watchdog.Enabled());
    EXPECT_FALSE(watchdog.Ping(1));
    NotifyReady("x");  // no socket: a no-op
}

// The lines the scheduler posts, as the journal files them.
TEST(JournalEntry, PriorityGroupAndPeriodFromTheStatusLine) {
    struct TCase {
        const char* Line;
        bool Progress;
        int Priority;
        const char* Message;
        const char* Group;
        const char* Period;
    } cases[] = {
        {"12/13/2026 06:00:01    Thread started.  Group: 3 Report Name: Daily summary", true, 7,
         "Thread started.  Group: 3 Report Name: Daily summary", "3", ""},
        {"12/13/2026 06:00:09    Error 1700: Group 12: Cannot connect to the database", false, 3,
         "Error 1700: Group 12: Cannot connect to the database", "12", ""},
        {"12/13/2026 06:01:00    Group 3: the period 12/12/2026 00:00:00 failed; it is tried again at 12/13/2026 "
         "06:02:00 (attempt 2).", false, 3, nullptr, "3", "12/12/2026 00:00:00"},
        {"12/13/2026 06:00:00    Group 4: the period 12/12/2026 00:00:00 is waiting for its data until 12/13/2026 "
         "12:00:00.", false, 4, nullptr, "4", "12/12/2026 00:00:00"},
        {"12/13/2026 06:00:00    Connected to database MVDEMO.", false, 6, "Connected to database MVDEMO.", "", ""},
        {"Database NOT connected.", false, 3, "Database NOT connected.", "", ""},
        {"12/13/2026 06:00:00    Subgroup 7 of the report was made.", false, 6, nullptr, "", ""},
        {"12/13/2026 06:00:02    Group 3 (Daily summary): period 2026-12-12 00:00 written to /srv/out/d.PDF.", false,
         6, nullptr, "3", "2026-12-12 00:00"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Line);
        // Priorities are syslog levels: 3 error, 4 warning, 6 info, 7 debug. A progress line gets
        // 7. The message is the line without its leading timestamp. Rows with a null Message skip
        // that check.
        const TJournalEntry e = JournalEntryOf(c.Line, c.Progress);
        EXPECT_EQ(e.Priority, c.Priority);
        if (c.Message) {
            EXPECT_EQ(e.Message, c.Message);
        }
        EXPECT_EQ(e.Group, c.Group);
        EXPECT_EQ(e.Period, c.Period);
    }
}

// JOURNAL_STREAM names the stream the manager connected; standard error is
// the journal only when it is that very stream.
TEST(JournalEntry, StandardErrorIsTheJournalOnlyWhenTheStreamMatches) {
    struct stat st {};
    ASSERT_EQ(::fstat(2, &st), 0);
    // Builds "device:inode" for descriptor 2, the form JOURNAL_STREAM uses. Adding one to the
    // inode names a different stream, "nonsense" cannot be parsed, and an unset variable also
    // gives false.
    const std::string mine = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    ::setenv("JOURNAL_STREAM", mine.c_str(), 1);
    EXPECT_TRUE(StdErrIsJournal());
    ::setenv("JOURNAL_STREAM", (std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino + 1)).c_str(), 1);
    EXPECT_FALSE(StdErrIsJournal());
    ::setenv("JOURNAL_STREAM", "nonsense", 1);
    EXPECT_FALSE(StdErrIsJournal());
    ::unsetenv("JOURNAL_STREAM");
    EXPECT_FALSE(StdErrIsJournal());
}

}  // namespace
}  // namespace mv::platform
