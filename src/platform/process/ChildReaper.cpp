#include "platform/process/ChildReaper.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

#include <sys/wait.h>

namespace mv {

namespace {
constexpr std::chrono::milliseconds kReapInterval{100};
}

TChildReaper& TChildReaper::Instance() {
    static TChildReaper reaper;
    return reaper;
}

TChildReaper::~TChildReaper() {
    {
        std::lock_guard lock(FLock);
        FStopping = true;
    }
    FWake.notify_all();
    if (FThread.joinable()) FThread.join();
    // Children still running now are inherited by init when we exit.
}

void TChildReaper::Adopt(pid_t pid, std::function<void(int status)> onEnd) {
    if (pid <= 0) return;
    {
        std::lock_guard lock(FLock);
        FPending.push_back(TPending{pid, std::move(onEnd)});
        if (!FThread.joinable()) FThread = std::thread([this] { Run(); });
    }
    FWake.notify_all();
}

std::size_t TChildReaper::ReapFinished() {
    std::vector<std::pair<std::function<void(int)>, int>> ended;
    std::size_t reaped = 0;
    {
        std::lock_guard lock(FLock);
        const auto before = FPending.size();
        std::erase_if(FPending, [&ended](TPending& p) {
            int status = 0;
            pid_t r;
            do {
                r = ::waitpid(p.Pid, &status, WNOHANG);
            } while (r < 0 && errno == EINTR);
            // r == 0: still running. r < 0 (ECHILD): someone else already waited
            // for it, or SIGCHLD is ignored; either way nothing is left to reap.
            if (r == p.Pid && p.OnEnd) ended.emplace_back(std::move(p.OnEnd), status);
            return r != 0;
        });
        reaped = before - FPending.size();
    }
    // Outside the lock: a callback may adopt another child.
    for (auto& [onEnd, status] : ended) {
        try {
            onEnd(status);
        } catch (...) {
        }
    }
    return reaped;
}

std::size_t TChildReaper::PendingCount() const {
    std::lock_guard lock(FLock);
    return FPending.size();
}

void TChildReaper::Run() {
    for (;;) {
        ReapFinished();
        std::unique_lock lock(FLock);
        if (FStopping) return;
        if (FPending.empty())
            FWake.wait(lock, [this] { return FStopping || !FPending.empty(); });
        else
            FWake.wait_for(lock, kReapInterval, [this] { return FStopping; });
        if (FStopping) return;
    }
}

}  // namespace mv
