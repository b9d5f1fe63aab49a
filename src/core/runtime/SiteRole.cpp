#include "core/runtime/SiteRole.h"

#include <utility>

namespace mv {

TSiteRoleWatch::TSiteRoleWatch(std::shared_ptr<ISiteCoordination> site, int intervalSeconds, TDateTime now)
    : FSite(std::move(site)), FInterval(intervalSeconds) {
    Store(FSite->PollRole());
    FNextPoll = now + FInterval / 86400.0;
    FThread = std::thread([this] { Run(); });
}

TSiteRoleWatch::~TSiteRoleWatch() {
    {
        std::lock_guard lock(FLock);
        FStop = true;
    }
    FWake.notify_all();
    FThread.join();
}

std::optional<TRolePoll> TSiteRoleWatch::Tick(TDateTime now) {
    // A clock set back must not stop the polls: the next one is never
    // further away than one interval.
    if (now >= FNextPoll || FNextPoll - now > FInterval / 86400.0) {
        FNextPoll = now + FInterval / 86400.0;
        {
            std::lock_guard lock(FLock);
            FPollAsked = true;
        }
        FWake.notify_all();
    }
    std::lock_guard lock(FLock);
    if (!std::exchange(FChanged, false)) return std::nullopt;
    return FLast;
}

TRolePoll TSiteRoleWatch::Last() const {
    std::lock_guard lock(FLock);
    return FLast;
}

void TSiteRoleWatch::Run() {
    std::unique_lock lock(FLock);
    for (;;) {
        FWake.wait(lock, [this] { return FStop || FPollAsked; });
        if (FStop) return;
        FPollAsked = false;
        lock.unlock();
        TRolePoll poll = FSite->PollRole();
        Store(std::move(poll));
        lock.lock();
    }
}

void TSiteRoleWatch::Store(TRolePoll poll) {
    std::lock_guard lock(FLock);
    FRole.store(poll.Role);
    // The first poll is always told; later ones when they say something new.
    if (!FSeen || poll.Role != FLast.Role || poll.Message != FLast.Message ||
        poll.ActiveInstance != FLast.ActiveInstance)
        FChanged = true;
    FSeen = true;
    FLast = std::move(poll);
}

}  // namespace mv
