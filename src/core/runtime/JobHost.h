#pragma once
// The cross-thread host of report jobs (WorkThread.h): the one way a job
// reaches the rest of the program. Status lines go to the status log, and
// the end of a job is queued onto the main loop. The host outlives the
// scheduler; once detached it drops whatever a late job hands it.

#include "core/runtime/MainLoop.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string_view>

namespace mv {

class TStatusLog;
class TWorkThread;

// What jobs share with the main thread. Created by the scheduler, kept
// alive by every job that still runs.
class TJobHost : public std::enable_shared_from_this<TJobHost> {
public:
    using TFinisher = std::function<void(TWorkThread&)>;

    // `advanced` (may be empty) runs on the main thread after a job has
    // delivered a period (TWorkThread::LastDelivered has moved on).
    TJobHost(TStatusLog& log, IMainLoop& loop, TFinisher finisher, TFinisher advanced = {});

    // Any thread; nothing happens after Detach().
    void PostStatus(std::string_view text);
    bool ShowsProgress();
    // Whether a delivered file or printed report gets its own line (ShowsDeliveries).
    bool ShowsDeliveries();
    // Job thread, as its last act: queues the finisher for `job` onto the
    // main loop.
    void JobEnded(const std::shared_ptr<TWorkThread>& job);
    // Job thread, after each delivered period: queues the `advanced` call.
    void PeriodDelivered(const std::shared_ptr<TWorkThread>& job);

    // Main thread: a job thread is about to start / has ended.
    void ThreadStarting();
    void ThreadEnded();
    int LiveThreads();
    // Main thread: waits until no job thread is left, at most `wait`.
    bool WaitForThreads(std::chrono::milliseconds wait);
    // Main thread: from now on posts are dropped and queued end calls do
    // nothing. A poster inside PostStatus is waited for (at most the
    // status log's post wait).
    void Detach();

private:
    void Deliver(const std::shared_ptr<TWorkThread>& job, TFinisher TJobHost::*call);

    std::shared_mutex FLock;  // guards the four members below
    TStatusLog* FLog;
    IMainLoop* FLoop;
    TFinisher FFinisher;
    TFinisher FAdvanced;

    std::mutex FThreadsLock;
    std::condition_variable FThreadsGone;
    int FLiveThreads = 0;
};

}  // namespace mv
