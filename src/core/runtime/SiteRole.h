#pragma once
// The role of this instance on a site that several instances share: polled
// from the ledger server on a thread of its own (a poll may wait on the
// network for seconds; the window must not), paced by the program's clock
// through Tick on the main thread, so that tests drive it with theirs.

#include "core/ledger/SiteCoordination.h"
#include "core/timing/DateTime.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace mv {

class TSiteRoleWatch {
public:
    // Polls once before it returns (start-up knows its role before its first
    // job), then every `intervalSeconds` of the program's clock.
    TSiteRoleWatch(std::shared_ptr<ISiteCoordination> site, int intervalSeconds, TDateTime now);
    ~TSiteRoleWatch();  // the poll under way ends first
    TSiteRoleWatch(const TSiteRoleWatch&) = delete;
    TSiteRoleWatch& operator=(const TSiteRoleWatch&) = delete;

    // Main thread, at each tick: asks for a poll when one is due (it runs on
    // the watch's thread); the last poll's result when its role, message or
    // active instance changed since the last call that returned one.
    std::optional<TRolePoll> Tick(TDateTime now);
    // The last poll's role; any thread.
    TSiteRole Role() const { return FRole.load(); }
    // The last poll's result; any thread.
    TRolePoll Last() const;
    int IntervalSeconds() const { return FInterval; }

private:
    void Run();
    void Store(TRolePoll poll);

    const std::shared_ptr<ISiteCoordination> FSite;
    const int FInterval;
    TDateTime FNextPoll = 0;  // main thread
    std::atomic<TSiteRole> FRole{TSiteRole::Unreachable};
    mutable std::mutex FLock;  // all below
    std::condition_variable FWake;
    bool FPollAsked = false;
    bool FStop = false;
    bool FChanged = false;
    bool FSeen = false;  // a poll has been stored
    TRolePoll FLast;
    std::thread FThread;
};

}  // namespace mv
