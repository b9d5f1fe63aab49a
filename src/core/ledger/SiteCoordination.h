#pragma once
// Several instances of the program on one site, coordinated by the server
// that keeps the site's ledger: one instance is active and runs the
// schedule, the others stand by. The active one holds the site's lock in a
// session of its own on that server; the lock goes with the session (a
// crash, a power loss, a network loss), and a standby that polls takes it.
//
// The runtime's role poller (core/runtime/SiteRole.h) calls PollRole on a
// thread of its own; Role() is read by any thread.

#include <cstdint>
#include <string>
#include <string_view>

namespace mv {

enum class TSiteRole : std::uint8_t {
    Active,       // holds the site's lock: runs the schedule
    Standby,      // another instance holds it: waits (or shares the work, "ShareWork")
    Unreachable,  // the server cannot be reached: makes nothing until it can
};

// "active", "standby", "unreachable".
std::string_view SiteRoleName(TSiteRole role);

struct TRolePoll {
    TSiteRole Role = TSiteRole::Unreachable;
    std::string Message;         // Unreachable: why, and what to do
    std::string ActiveInstance;  // the instance that holds the lock, when known
};

class ISiteCoordination {
public:
    virtual ~ISiteCoordination() = default;
    // Connects the session when it has none, keeps the site's lock or tries
    // to take it, and says this instance is alive. Blocks on the network
    // (bounded by the connection's timeouts); one caller at a time.
    virtual TRolePoll PollRole() = 0;
    // The role the last PollRole found; any thread.
    virtual TSiteRole Role() const = 0;
    // At exit: lets the lock go, so that a standby takes over at its next
    // poll instead of when the session times out.
    virtual void Resign() = 0;
};

}  // namespace mv
