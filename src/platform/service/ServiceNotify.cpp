#include "platform/service/ServiceNotify.h"

#include <systemd/sd-daemon.h>

#include <ctime>
#include <string>

namespace mv::platform {
namespace {

// A status line is one line: a newline would start another assignment.
std::string OneLine(std::string_view text)
{
    std::string s(text.substr(0, 1024));
    for (char& c : s)
        if (c == '\n' || c == '\r') c = ' ';
    return s;
}

void Send(const std::string& message)
{
    // unset_environment=0: the report jobs' helper processes never inherit
    // a socket they should not write to because they never call this.
    (void)sd_notify(0, message.c_str());
}

}  // namespace

void NotifyReady(std::string_view status)
{
    Send("READY=1\nSTATUS=" + OneLine(status));
}

void NotifyStatus(std::string_view status)
{
    Send("STATUS=" + OneLine(status));
}

void NotifyStopping()
{
    Send("STOPPING=1\nSTATUS=Stopping: saving the schedule");
}

TWatchdog::TWatchdog()
{
    uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) > 0)
        FIntervalUs = usec;
}

bool TWatchdog::Ping(std::uint64_t nowUs)
{
    if (!Enabled()) return false;
    if (FPinged && nowUs - FLastUs < FIntervalUs / 4) return false;
    FPinged = true;
    FLastUs = nowUs;
    Send("WATCHDOG=1");
    return true;
}

bool TWatchdog::Ping()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return Ping(static_cast<std::uint64_t>(ts.tv_sec) * 1000000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000u);
}

}  // namespace mv::platform
