#pragma once
// The main loop of the runtime benchmarks: calls queued from any thread run
// on the thread that turns it, as the window's event loop would run them.

#include "core/runtime/MainLoop.h"
#include "core/runtime/StatusLog.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace mv::bench {

class TLoop : public IMainLoop, public IStatusWaker {
public:
    using TSteady = std::chrono::steady_clock;

    TStatusLog* Log = nullptr;
    void Post(std::function<void()> call) override {
        std::lock_guard lock(FLock);
        FCalls.push_back(std::move(call));
        FWake.notify_all();
    }
    void RequestDrain() override {
        Post([this] { Log->DrainStatus(); });
    }
    // Runs calls until `done` (checked at least every 5 ms); the longest
    // single call is kept in Longest; `eachCall`, when given, runs after each.
    void RunUntil(const std::function<bool()>& done, const std::function<void()>& eachCall = {}) {
        while (!done()) {
            std::function<void()> call;
            {
                std::unique_lock lock(FLock);
                FWake.wait_for(lock, std::chrono::milliseconds(5), [this] { return !FCalls.empty(); });
                if (FCalls.empty()) continue;
                call = std::move(FCalls.front());
                FCalls.pop_front();
            }
            const auto t = TSteady::now();
            call();
            Longest = std::max(Longest, TSteady::now() - t);
            if (eachCall) eachCall();
        }
    }
    void RunFor(std::chrono::milliseconds d) {
        const auto end = TSteady::now() + d;
        RunUntil([end] { return TSteady::now() >= end; });
    }
    TSteady::duration Longest{};

private:
    std::mutex FLock;
    std::condition_variable FWake;
    std::deque<std::function<void()>> FCalls;
};

}  // namespace mv::bench
