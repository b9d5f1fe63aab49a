#pragma once
// A plain main loop, a status memo that keeps its lines, and a fixture with
// both and a scratch folder, for driving the scheduler without a window.

#include "core/db/ConnectionValues.h"
#include "core/notify/GroupOutcome.h"
#include "core/runtime/MainLoop.h"
#include "core/runtime/StatusLog.h"
#include "core/schedule/ScheduleDataDef.h"
#include "core/timing/Clock.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace mv::test {

// The main thread's loop: calls queued from any thread run when the test
// thread turns the loop.
class TTestLoop : public IMainLoop, public IStatusWaker {
public:
    explicit TTestLoop(TStatusLog*& log) : FLog(log) {}
    void Post(std::function<void()> call) override {
        std::lock_guard lock(FLock);
        FCalls.push_back(std::move(call));
        FWake.notify_all();
    }
    void RequestDrain() override {
        Post([this] {
            if (FLog) FLog->DrainStatus();
        });
    }
    // Runs queued calls (and `tick` every round) until `done` holds or
    // `timeout` of real time has passed.
    bool RunUntil(const std::function<bool()>& done, const std::function<void()>& tick = {},
                  std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            RunPending();
            if (tick) tick();
            RunPending();
            if (done()) return true;
            if (std::chrono::steady_clock::now() > end) return false;
            std::unique_lock lock(FLock);
            FWake.wait_for(lock, std::chrono::milliseconds(5), [this] { return !FCalls.empty(); });
        }
    }
    void RunPending() {
        for (;;) {
            std::function<void()> call;
            {
                std::lock_guard lock(FLock);
                if (FCalls.empty()) return;
                call = std::move(FCalls.front());
                FCalls.pop_front();
            }
            call();
            if (AfterEachCall) AfterEachCall();
        }
    }
    // Called on the main thread after every queued call, to look at the
    // state between any two of them.
    std::function<void()> AfterEachCall;

private:
    TStatusLog*& FLog;
    std::mutex FLock;
    std::condition_variable FWake;
    std::deque<std::function<void()>> FCalls;
};

// Keeps every shown message text (without its time stamp), oldest first.
class TTestMemo : public IStatusMemo {
public:
    int LineCount() const override { return static_cast<int>(FLines.size()); }
    void DeleteLastLines(int count) override { FLines.erase(FLines.begin(), FLines.begin() + count); }
    void InsertFirstLine(const std::string& line) override {
        const auto at = line.find("    ");
        FLines.push_back(at == std::string::npos ? line : line.substr(at + 4));
        if (OnLine) OnLine(FLines.back());
    }
    void ShowFirstLine() override {}
    std::function<void(const std::string&)> OnLine;
    std::vector<std::string> FLines;

    bool Has(const std::string& text) const {
        for (const auto& l : FLines)
            if (l == text) return true;
        return false;
    }
    bool HasPrefix(const std::string& prefix) const {
        for (const auto& l : FLines)
            if (l.rfind(prefix, 0) == 0) return true;
        return false;
    }
    std::string All() const {
        std::string s;
        for (const auto& l : FLines) s += l + "\n";
        return s;
    }
};

// A posted text as the status shows it: its lines joined with " | ".
inline std::string AsShown(std::string text) {
    for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;) text.replace(at, 2, " | ");
    return text;
}

// Keeps every outcome the scheduler tells, in order, as "failed" or
// "delivered" with the outcome (the main thread calls it).
struct TOutcomeRecorder : IGroupOutcomeListener {
    void PeriodFailed(const TGroupOutcome& outcome) override { Calls.emplace_back("failed", outcome); }
    void PeriodDelivered(const TGroupOutcome& outcome) override { Calls.emplace_back("delivered", outcome); }
    std::vector<std::pair<std::string, TGroupOutcome>> Calls;
};

// What a scheduler test drives: the simulated clock, the main loop, a
// status log shown in a memo, the connection values, the groups and a
// scratch folder. The log is attached to the memo and the loop for each test.
class TSchedulerTest : public ::testing::Test {
protected:
    void SetUp() override {
        FLogPtr = &FLog;
        FLog.Attach(&FMemo, &FLoop);
    }
    void TearDown() override {
        FLog.Detach();
        FLogPtr = nullptr;
    }

    TSimulatedClock FClock;
    TScopedClock FScope{FClock};
    TTempDir FDir{"mv-runtime"};
    TStatusLog* FLogPtr = nullptr;
    TTestLoop FLoop{FLogPtr};
    TTestMemo FMemo;
    TStatusLog FLog;
    TConnectionValues FConnection;
    TVidUduzadevGroups FGroups;
};

}  // namespace mv::test
