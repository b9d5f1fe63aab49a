/*
 * The cross-thread bridge through which report jobs reach the status log and the main loop.
 * Readers take FLock shared. Detach takes it exclusively and clears all four members, so any later
 * call finds nothing to use. JobEnded and PeriodDelivered queue lambdas holding shared_from_this,
 * so the host must be owned by a shared_ptr. A separate counter, with its own mutex and condition
 * variable, tracks live job threads for shutdown.
 */
#include "core/runtime/JobHost.h"

#include "core/runtime/StatusLog.h"

namespace mv {

TJobHost::TJobHost(TStatusLog& log, IMainLoop& loop, TFinisher finisher, TFinisher advanced)
    : FLog(&log), FLoop(&loop), FFinisher(std::move(finisher)), FAdvanced(std::move(advanced)) {}

void TJobHost::PostStatus(std::string_view text) {
    std::shared_lock lock(FLock);
    if (FLog) FLog->PostStatus(text);
}

bool TJobHost::ShowsProgress() {
    std::shared_lock lock(FLock);
    return FLog && FLog->ShowsProgress();
}

bool TJobHost::ShowsDeliveries() {
    std::shared_lock lock(FLock);
    return FLog && mv::ShowsDeliveries(FLog->DetailLevel());
}

void TJobHost::JobEnded(const std::shared_ptr<TWorkThread>& job) {
    std::shared_lock lock(FLock);
    if (!FLoop) return;
    // The captured shared pointer keeps the host alive until the queued call has run on the main
    // loop.
    FLoop->Post([host = shared_from_this(), job] { host->Deliver(job, &TJobHost::FFinisher); });
}

void TJobHost::PeriodDelivered(const std::shared_ptr<TWorkThread>& job) {
    std::shared_lock lock(FLock);
    if (!FLoop || !FAdvanced) return;
    FLoop->Post([host = shared_from_this(), job] { host->Deliver(job, &TJobHost::FAdvanced); });
}

// The member pointer lets one routine serve both the end-of-job finisher and the period-advanced
// call.
void TJobHost::Deliver(const std::shared_ptr<TWorkThread>& job, TFinisher TJobHost::*call) {
    TFinisher finisher;
    {
        std::shared_lock lock(FLock);
        // Copying under the lock and calling outside it means a Detach after posting leaves an
        // empty copy, which is then skipped.
        finisher = this->*call;
    }
    // Only the main thread detaches, and this runs on it: the scheduler
    // behind the finisher stays alive during the call.
    if (finisher) finisher(*job);
}

void TJobHost::ThreadStarting() {
    std::lock_guard lock(FThreadsLock);
    ++FLiveThreads;
}

void TJobHost::ThreadEnded() {
    std::lock_guard lock(FThreadsLock);
    --FLiveThreads;
    // Wakes WaitForThreads, which rechecks the count under the same lock.
    FThreadsGone.notify_all();
}

int TJobHost::LiveThreads() {
    std::lock_guard lock(FThreadsLock);
    return FLiveThreads;
}

bool TJobHost::WaitForThreads(std::chrono::milliseconds wait) {
    std::unique_lock lock(FThreadsLock);
    // The predicate guards against spurious wakeups. False means the wait ran out with threads
    // still live.
    return FThreadsGone.wait_for(lock, wait, [this] { return FLiveThreads == 0; });
}

void TJobHost::Detach() {
    // The exclusive lock waits for any shared holder, such as a PostStatus in progress, to finish.
    std::unique_lock lock(FLock);
    FLog = nullptr;
    FLoop = nullptr;
    FFinisher = nullptr;
    FAdvanced = nullptr;
}

}  // namespace mv
