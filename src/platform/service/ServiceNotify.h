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
