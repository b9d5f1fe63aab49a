#pragma once
// Failure notices: tells the operator once when a group starts failing and
// once when it delivers again, by a program of the operator's and by e-mail
// (NotifySettings.h).
//
// A group's failures form a streak, from its first failed period until it
// delivers again (TFailureStreak). The first failure of a streak sends one
// "failed" notice; further failures of the streak (retries, later periods)
// send nothing; the first delivery after a notified streak sends one
// "recovered" notice and ends the streak. The streaks live in the period
// ledger, so a restart in the middle of one sends nothing again; without a
// ledger they live in memory for the run.
//
// A notice that cannot be sent is said in the status (what failed, what to
// do) and kept in the ledger's outbox with its channel (in memory without a
// ledger); it is tried again after kFirstRetry, then at doubling intervals
// up to kLongestRetry, and at once whenever another notice went out fine
// or the settings change.
//
// Threads: the scheduler calls PeriodFailed/PeriodDelivered on the main
// thread; they only queue the outcome and return. A worker thread of the
// notifier's own keeps the streaks and sends, one notice at a time, so a
// slow mail server never holds up a job or the window. Every other member
// may be called from any thread. The status poster is called on the worker
// thread and must be thread-safe (TStatusLog::PostStatus is); it is never
// called once the notifier is destroyed. Nothing here throws but
// std::bad_alloc (and std::system_error when the thread cannot start).

#include "core/ledger/LedgerStore.h"
#include "core/notify/GroupOutcome.h"
#include "core/notify/NotifySettings.h"
#include "core/timing/DateTime.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace mv {

class TNotifier final : public IGroupOutcomeListener {
public:
    using TPoster = std::function<void(std::string)>;
    using TNowFunction = std::function<TDateTime()>;
    // The test notice's result, on the worker thread: whether every channel
    // that is set took it, and the text that was posted.
    using TTestDone = std::function<void(bool ok, const std::string& text)>;

    // How long one e-mail may take to connect, and in all.
    static constexpr std::chrono::seconds kMailTimeout{30};
    // How long the program may run before it is killed and counts as failed.
    static constexpr std::chrono::seconds kProgramTimeout{30};
    static constexpr std::chrono::minutes kFirstRetry{2};
    static constexpr std::chrono::minutes kLongestRetry{60};
    // How long Stop() lets the worker finish what it has queued; after it,
    // a send in progress is broken off and its notice kept in the outbox.
    static constexpr std::chrono::seconds kStopWait{5};

    // `settings` as checked (TNotifySettingsRead::Effective); `ledger` may
    // be null; `now` gives the wall-clock time of a notice's mail date
    // (CurrentClock().Now() in the program). The worker starts at once and
    // looks at the outbox.
    TNotifier(TNotifySettings settings, std::shared_ptr<ILedgerStore> ledger, TPoster post, TNowFunction now);
    ~TNotifier() override;  // Stop()
    TNotifier(const TNotifier&) = delete;
    TNotifier& operator=(const TNotifier&) = delete;

    void PeriodFailed(const TGroupOutcome& outcome) override;
    void PeriodDelivered(const TGroupOutcome& outcome) override;

    // New settings (checked, as for the constructor) for every notice from
    // now on, the outbox's included; the outbox is tried again at once.
    void SetSettings(TNotifySettings settings);
    TNotifySettings Settings() const;

    // Sends a test notice with `settings` (the dialog's, perhaps unsaved) on
    // every channel they set, after the notices queued before it; posts the
    // result and calls `done` with it. Nothing goes into the outbox.
    void SendTest(TNotifySettings settings, TTestDone done = {});

    // Tries the outbox now rather than at its next time.
    void RetryOutboxNow();

    // Lets the worker finish what is queued for at most `wait`, then breaks
    // off the send in progress (its notice and those still queued go into
    // the outbox, for the next start) and ends the worker. Outcomes queued
    // after it are ignored. Idempotent.
    void Stop(std::chrono::milliseconds wait = kStopWait);

    // Waits until everything queued so far has been handled and no outbox
    // attempt is due at once, at most `maxWait`; false when time ran out.
    // For tests and for a shutdown that wants the notices out.
    bool WaitIdle(std::chrono::milliseconds maxWait);

private:
    struct TShared;  // what the worker thread uses (Notifier.cpp)
    std::shared_ptr<TShared> F;
    std::thread FThread;
};

}  // namespace mv
