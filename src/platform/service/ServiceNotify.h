#pragma once
// The service manager's side channel (systemd's sd_notify protocol): the
// program says when it is ready, what it is doing and when it stops, and
// feeds the watchdog while its run timer ticks. Every call does nothing
// when the program was not started by a service manager that asked for it
// (NOTIFY_SOCKET, WATCHDOG_USEC unset), so the desktop program pays nothing.
//
// Main thread (the calls are cheap datagrams; sd_notify itself is
// thread-safe).

#include <cstdint>
#include <string>
#include <string_view>

namespace mv::platform {

// "READY=1" with a status line: start-up is done (the schedule is read and
// the run timer runs).
void NotifyReady(std::string_view status);
// "STATUS=...": a line `systemctl status` shows.
void NotifyStatus(std::string_view status);
// "STOPPING=1": the orderly stop has begun (the schedule is being saved).
void NotifyStopping();

// The watchdog: a ping at most every quarter of the interval the manager
// asked for, so a run timer that ticks every second costs a datagram only
// now and then, and a hung loop is noticed within the interval.
class TWatchdog {
public:
    // Reads WATCHDOG_USEC / WATCHDOG_PID once.
    TWatchdog();
    bool Enabled() const { return FIntervalUs > 0; }
    std::uint64_t IntervalUs() const { return FIntervalUs; }
    // Sends "WATCHDOG=1" when a quarter of the interval has passed since
    // the last ping (`nowUs`: a monotonic clock in microseconds). True when
    // it sent one.
    bool Ping(std::uint64_t nowUs);
    // The same with the monotonic clock.
    bool Ping();

private:
    std::uint64_t FIntervalUs = 0;
    std::uint64_t FLastUs = 0;
    bool FPinged = false;
};

}  // namespace mv::platform

namespace mv::platform {

// A status line as the journal files it: the text without its time stamp
// (the journal keeps its own), a priority, and the group and period it is
// about as fields a reader can filter on (journalctl MV_GROUP=3).
struct TJournalEntry {
    int Priority = 6;     // syslog: 3 error, 4 warning, 6 info, 7 debug
    std::string Message;
    std::string Group;    // "3" from "Group 3", else empty
    std::string Period;   // the first "mm/dd/yyyy hh:nn:ss" or "yyyy-mm-dd hh:nn" of the text, else empty
};

// The entry of a status line "mm/dd/yyyy hh:nn:ss    text" (the time stamp
// is dropped; a line without one is taken whole). `progress`: the line
// reports a job's progress (debug). Otherwise a line that says something
// failed, cannot be done or is an error is an error; one that says
// something waits, was held or will be tried again is a warning; the rest
// is information. The group is the number after "Group" ("Group 3",
// "Group: 3").
TJournalEntry JournalEntryOf(std::string_view line, bool progress);

// Whether standard error is connected to the journal (the service manager
// says so in JOURNAL_STREAM, "device:inode" of the stream).
bool StdErrIsJournal();

// Sends the entry with the fields MESSAGE, PRIORITY, MV_GROUP, MV_PERIOD
// (sd_journal_send); false when the journal did not take it.
bool SendToJournal(const TJournalEntry& entry);

}  // namespace mv::platform
