/*
 * Runs failure notices on a worker thread of their own: the public members only put events or
 * flags into TShared under Lock and wake the worker, and Run takes them from the queue one at a
 * time. A failed or delivered outcome updates the group's streak (in the ledger, or in memory
 * without one), and Deliver sends any notice it yields to the program and then by mail. Each send
 * that fails is kept in the outbox and retried by RetryOutbox on a doubling timer. Stop sets
 * Stopping, waits for Finished, sets Cancel if the wait runs out, and then joins or detaches the
 * thread. TShared is held by a shared_ptr that the thread's lambda also holds, so a detached
 * worker keeps it alive.
 */
#include "core/notify/Notifier.h"

#include "core/notify/NoticeChannels.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>

namespace mv {

namespace {

using TSteady = std::chrono::steady_clock;

// One queued item. Outcome is read only for Failed and Delivered, and TestSettings and Done only
// for Test. The members are brace-initialised in this order by PeriodFailed, PeriodDelivered and
// SendTest.
struct TEvent {
    enum class TKind { Failed, Delivered, Test };
    TKind Kind;
    TGroupOutcome Outcome;
    TNotifySettings TestSettings;
    TNotifier::TTestDone Done;
};

// Every kind other than "recovered" reads as a failure notice.
std::string NoticeName(const TNotice& n) {
    return n.Kind == "recovered" ? "The recovery notice" : "The failure notice";
}

std::string ChannelName(std::string_view channel) {
    return channel == kMailChannel ? "by e-mail" : "to the notice program";
}

std::string WhatToCheck(std::string_view channel) {
    return channel == kMailChannel
               ? "check the mail server, port, addresses and login in Options > Notifications... and that the "
                 "server can be reached"
               : "check the program in Options > Notifications... (it must exist, be executable and end with "
                 "status 0)";
}

// Only exactly 1 is singular: 2 gives "2 minutes", and 0 gives "0 minutes".
std::string Minutes(std::chrono::minutes m) {
    return m.count() == 1 ? "1 minute" : std::to_string(m.count()) + " minutes";
}

}  // namespace

struct TNotifier::TShared {
    TShared(TNotifySettings settings, std::shared_ptr<ILedgerStore> ledger, TPoster post, TNowFunction now)
        : Settings(std::move(settings)), Ledger(std::move(ledger)), PostFn(std::move(post)), NowFn(std::move(now)) {}

    // Guarded by Lock.
    std::mutex Lock;
    std::condition_variable Wake;   // the worker: something to do
    std::condition_variable Change; // WaitIdle and Stop: the worker moved on
    std::deque<TEvent> Queue;
    TNotifySettings Settings;
    bool Stopping = false;
    // It starts true so that a WaitIdle called right after construction waits for the first outbox
    // round in Run.
    bool Busy = true;               // until the worker's first look at the outbox is done
    bool RetryRequested = false;
    bool Finished = false;          // the worker has left its loop
    // max() means no retry is scheduled. Deliver sets a deadline only when none is pending, so a
    // later failure never pushes an earlier deadline back.
    TSteady::time_point NextRetry = TSteady::time_point::max();
    // RetryOutbox doubles it after a round that sent nothing and had failures, caps it at
    // kLongestRetry, and resets it to kFirstRetry once something goes out or nothing waits.
    std::chrono::minutes RetryDelay = kFirstRetry;

    // Atomic because the worker reads it without Lock while Stop sets it. Nothing clears it again,
    // so after Stop every later Deliver keeps its notices instead of sending them.
    std::atomic<bool> Cancel{false};  // break off the send in progress

    // Posting: never after Abandon(), so a worker that outlives its notifier
    // never reaches a status log that may be gone.
    std::mutex PostLock;
    bool Abandoned = false;

    // The worker's own.
    const std::shared_ptr<ILedgerStore> Ledger;
    const TPoster PostFn;
    const TNowFunction NowFn;
    std::map<std::string, TFailureStreak> Streaks;  // without a ledger
    std::vector<TOutboxEntry> Outbox;                // without a ledger, or when it would not take an entry
    // Memory entries get -1, -2, …, so RetryOutbox tells them from ledger entries (ids of 0 and
    // up) by sign.
    std::int64_t NextOutboxId = -1;                  // the memory outbox's ids count down, apart from the ledger's

    // Any exception from the poster is swallowed, so a failing status log never ends the worker.
    // Because PostLock is held during the call, Abandon waits for a post in progress to return.
    void Post(const std::string& text) {
        std::lock_guard guard(PostLock);
        if (Abandoned || !PostFn) return;
        try {
            PostFn(text);
        } catch (...) {
        }
    }
    void Abandon() {
        std::lock_guard guard(PostLock);
        Abandoned = true;
    }
    // Without a clock, times are 0.
    TDateTime Now() const { return NowFn ? NowFn() : 0; }
    // A copy is taken under Lock because SetSettings may replace Settings at any moment from
    // another thread.
    TNotifySettings CurrentSettings() {
        std::lock_guard guard(Lock);
        return Settings;
    }
    void PostLedgerProblem(const TLedgerStatus& st) {
        if (!st.Ok()) Post("Failure notices: " + st.Message);
    }

    void Run();
    void Handle(TEvent& e);
    void Failed(const TGroupOutcome& o);
    void Delivered(const TGroupOutcome& o);
    void Test(const TEvent& e);
    std::optional<TFailureStreak> FindStreak(const std::string& groupId);
    void SaveStreak(const TFailureStreak& s);
    void EndStreak(const std::string& groupId);
    // Sends on every channel that is on; what fails goes into the outbox.
    void Deliver(const TNotice& n);
    std::string Send(std::string_view channel, const TNotice& n, const TNotifySettings& s);
    void Keep(std::string_view channel, const TNotice& n, const std::string& why);
    std::vector<TOutboxEntry> OutboxEntries();
    void RetryOutbox();
};

// Lock is held only around the flags and the queue. Every send and ledger call runs unlocked, so
// producers and WaitIdle never wait on a slow server.
void TNotifier::TShared::Run() {
    std::unique_lock lock(Lock);
    // What an earlier run left in the outbox goes first, before anything
    // this run adds to it.
    RetryRequested = false;
    Busy = true;
    lock.unlock();
    RetryOutbox();
    lock.lock();
    Busy = false;
    for (;;) {
        // Notified on every pass, after each event or retry round, so that WaitIdle and Stop
        // recheck their conditions.
        Change.notify_all();
        const auto due = [&] { return Stopping || !Queue.empty() || RetryRequested || TSteady::now() >= NextRetry; };
        // No retry due: a plain wait (a deadline of time_point::max() would
        // overflow in the conversion to the system's time).
        if (NextRetry == TSteady::time_point::max()) Wake.wait(lock, due);
        else Wake.wait_until(lock, NextRetry, due);
        // Queued events are handled before Stopping is looked at, so outcomes queued before Stop
        // still go out if the worker gets to them within Stop's wait.
        if (!Queue.empty()) {
            TEvent e = std::move(Queue.front());
            Queue.pop_front();
            Busy = true;
            lock.unlock();
            Handle(e);
            lock.lock();
            Busy = false;
            continue;
        }
        if (Stopping) break;
        // Reached only when a retry was requested or fell due. NextRetry is cleared first so that
        // the round, or a later Deliver, can set a fresh deadline.
        RetryRequested = false;
        NextRetry = TSteady::time_point::max();
        Busy = true;
        lock.unlock();
        RetryOutbox();
        lock.lock();
        Busy = false;
    }
    Finished = true;
    Change.notify_all();
}

// Only std::exception is caught and posted; the worker goes on with the next event.
void TNotifier::TShared::Handle(TEvent& e) {
    try {
        switch (e.Kind) {
        case TEvent::TKind::Failed: Failed(e.Outcome); break;
        case TEvent::TKind::Delivered: Delivered(e.Outcome); break;
        case TEvent::TKind::Test: Test(e); break;
        }
    } catch (const std::exception& ex) {
        Post(std::string("Failure notices: ") + ex.what());
    }
}

// NotFound just means no streak. Any other ledger error is posted and also treated as no streak,
// so that failure starts a new one.
std::optional<TFailureStreak> TNotifier::TShared::FindStreak(const std::string& groupId) {
    if (!Ledger) {
        const auto it = Streaks.find(groupId);
        return it == Streaks.end() ? std::nullopt : std::optional(it->second);
    }
    TFailureStreak s;
    const TLedgerStatus st = Ledger->FindStreak(groupId, s);
    if (st.Ok()) return s;
    if (st.Code != TLedgerStatus::TCode::NotFound) PostLedgerProblem(st);
    return std::nullopt;
}

void TNotifier::TShared::SaveStreak(const TFailureStreak& s) {
    if (Ledger) PostLedgerProblem(Ledger->SaveStreak(s));
    else Streaks[s.GroupId] = s;
}

void TNotifier::TShared::EndStreak(const std::string& groupId) {
    if (Ledger) PostLedgerProblem(Ledger->EndStreak(groupId));
    else Streaks.erase(groupId);
}

// An existing streak keeps its FirstFailedPeriod and Since. The group number, title and latest
// error are refreshed on every failure.
void TNotifier::TShared::Failed(const TGroupOutcome& o) {
    std::optional<TFailureStreak> found = FindStreak(o.GroupId);
    TFailureStreak s;
    if (found) {
        s = std::move(*found);
    } else {
        s.GroupId = o.GroupId;
        s.FirstFailedPeriod = o.Period;
        s.Since = o.At;
    }
    s.GroupNumber = o.GroupNumber;
    s.ReportTitle = o.ReportTitle;
    s.LastError = CapLedgerText(o.Error, kMaxLedgerErrorText);
    const TNotifySettings settings = CurrentSettings();
    // A streak that began while no channel was set is told once one is.
    const bool tell = !s.Notified && (settings.ProgramOn() || settings.MailOn());
    if (tell) s.Notified = true;
    // Saved before the notice goes: a restart while it is being sent must
    // not send it again (a notice that fails is kept in the outbox).
    SaveStreak(s);
    if (!tell) return;
    TNotice n;
    n.Kind = "failed";
    n.GroupId = s.GroupId;
    n.GroupNumber = s.GroupNumber;
    n.ReportTitle = s.ReportTitle;
    n.FirstFailedPeriod = s.FirstFailedPeriod;
    n.Error = s.LastError;
    n.PeriodsOwed = o.PeriodsOwed;
    n.At = o.At;
    Deliver(n);
}

// A group without a streak sends nothing. A streak that was never notified ends silently. A
// recovery notice carries the delivery's time together with the streak's first failed period and
// last error.
void TNotifier::TShared::Delivered(const TGroupOutcome& o) {
    const std::optional<TFailureStreak> s = FindStreak(o.GroupId);
    if (!s) return;
    if (s->Notified) {
        TNotice n;
        n.Kind = "recovered";
        n.GroupId = o.GroupId;
        n.GroupNumber = o.GroupNumber;
        n.ReportTitle = o.ReportTitle;
        n.FirstFailedPeriod = s->FirstFailedPeriod;
        n.Error = s->LastError;
        n.PeriodsOwed = o.PeriodsOwed;
        n.At = o.At;
        Deliver(n);
    }
    EndStreak(o.GroupId);
}

// Every channel other than mail goes to the program.
std::string TNotifier::TShared::Send(std::string_view channel, const TNotice& n, const TNotifySettings& s) {
    if (channel == kMailChannel) return SendByMail(n, s, Now(), Cancel);
    return SendToProgram(n, s, kProgramTimeout, Cancel);
}

// The ledger's outbox is tried first. If it refuses the entry, the memory outbox takes it with
// Attempts 1, to match the one failed attempt the ledger would have recorded.
void TNotifier::TShared::Keep(std::string_view channel, const TNotice& n, const std::string& why) {
    std::int64_t id = 0;
    if (Ledger) {
        const TLedgerStatus st = Ledger->AddToOutbox(channel, n, id);
        if (st.Ok()) {
            // The failed attempt that put it there counts, with its reason.
            PostLedgerProblem(Ledger->OutboxAttemptFailed(id, CapLedgerText(why, kMaxLedgerErrorText)));
            return;
        }
        PostLedgerProblem(st);
    }
    TOutboxEntry e;
    e.Id = NextOutboxId--;
    e.Channel = std::string(channel);
    e.Notice = n;
    e.Attempts = 1;
    e.LastError = why;
    Outbox.push_back(std::move(e));
}

// The program is tried before mail. Each channel that is on is tried independently, so a failure
// of one does not stop the other.
void TNotifier::TShared::Deliver(const TNotice& n) {
    const TNotifySettings s = CurrentSettings();
    bool sent = false;
    for (const char* channel : {kProgramChannel, kMailChannel}) {
        if (channel == std::string_view(kMailChannel) ? !s.MailOn() : !s.ProgramOn()) continue;
        // Once Stop has set Cancel, nothing is sent, and the notice is kept in the outbox with
        // this reason.
        const std::string why = Cancel ? std::string("the program was ending") : Send(channel, n, s);
        if (why.empty()) {
            sent = true;
            Post(NoticeName(n) + " about " + "group " + std::to_string(n.GroupNumber) + " went out " +
                 ChannelName(channel) + ".");
            continue;
        }
        Keep(channel, n, why);
        std::chrono::minutes delay;
        {
            std::lock_guard guard(Lock);
            if (NextRetry == TSteady::time_point::max()) NextRetry = TSteady::now() + RetryDelay;
            delay = RetryDelay;
        }
        Post(WithoutSecret(NoticeName(n) + " about group " + std::to_string(n.GroupNumber) + " \"" + n.ReportTitle +
                               "\" could not be sent " + ChannelName(channel) + ": " + why +
                               ". It is kept and sent again in " + Minutes(delay) +
                               " and whenever a later notice goes out; " + WhatToCheck(channel) + ".",
                           s.SmtpPassword));
    }
    // After any success the outbox is tried at once, whether or not its retry time has come.
    if (sent) RetryOutbox();
}

// Ledger entries come first, then memory ones. A ledger error is posted, and the memory entries
// are still returned.
std::vector<TOutboxEntry> TNotifier::TShared::OutboxEntries() {
    std::vector<TOutboxEntry> entries;
    if (Ledger) PostLedgerProblem(Ledger->Outbox(entries));
    entries.insert(entries.end(), Outbox.begin(), Outbox.end());
    return entries;
}

// The entries are read once at the start, so notices kept during this round wait for the next one.
// The tallies feed the RetryDelay update and the two status messages.
void TNotifier::TShared::RetryOutbox() {
    const std::vector<TOutboxEntry> entries = OutboxEntries();
    if (entries.empty()) {
        std::lock_guard guard(Lock);
        RetryDelay = kFirstRetry;
        return;
    }
    const TNotifySettings s = CurrentSettings();
    int sent = 0, waiting = 0;
    std::map<std::string, std::string> failedChannels;  // channel -> why, for this round
    for (const TOutboxEntry& e : entries) {
        // When cancelled, the round returns without touching RetryDelay or NextRetry and without
        // posting anything.
        if (Cancel) return;
        // A notice whose channel is not set (now) waits for it: a value
        // mistyped by hand must not cost the notices already kept.
        if (e.Channel == kMailChannel ? !s.MailOn() : !s.ProgramOn()) continue;
        // One failure of a channel is enough for this round: a server that
        // is down would make every further entry wait its full time-out.
        if (failedChannels.count(e.Channel)) {
            ++waiting;
            continue;
        }
        const std::string why = Send(e.Channel, e.Notice, s);
        if (why.empty()) {
            ++sent;
            // Ledger entries are removed by id from the ledger, and memory entries are erased from
            // Outbox.
            if (e.Id >= 0 && Ledger) PostLedgerProblem(Ledger->RemoveFromOutbox(e.Id));
            else std::erase_if(Outbox, [&](const TOutboxEntry& m) { return m.Id == e.Id; });
            continue;
        }
        ++waiting;
        failedChannels[e.Channel] = why;
        if (e.Id >= 0 && Ledger) {
            PostLedgerProblem(Ledger->OutboxAttemptFailed(e.Id, CapLedgerText(why, kMaxLedgerErrorText)));
        } else {
            for (TOutboxEntry& m : Outbox)
                if (m.Id == e.Id) {
                    ++m.Attempts;
                    m.LastError = why;
                }
        }
    }
    std::chrono::minutes delay;
    {
        std::lock_guard guard(Lock);
        // With nothing waiting, NextRetry stays as Run left it (max()), so no timer runs.
        if (waiting == 0) {
            RetryDelay = kFirstRetry;
        } else {
            // The delay doubles only after a round that sent nothing. With kFirstRetry 2 and
            // kLongestRetry 60 the delays run 2, 4, 8, 16, 32 and then 60, because 64 is capped.
            if (failedChannels.empty() || sent > 0) RetryDelay = kFirstRetry;
            else if (RetryDelay < kLongestRetry) RetryDelay = std::min(RetryDelay * 2, kLongestRetry);
            NextRetry = TSteady::now() + RetryDelay;
        }
        delay = RetryDelay;
    }
    if (sent > 0)
        Post(std::to_string(sent) + (sent == 1 ? " notice that had waited in the outbox was" : " notices that had waited in the outbox were") +
             " sent.");
    if (waiting > 0) {
        std::string reasons;
        for (const auto& [channel, why] : failedChannels)
            reasons += (reasons.empty() ? "" : "; ") + ChannelName(channel) + ": " + why;
        std::string what;
        for (const auto& [channel, why] : failedChannels) what += (what.empty() ? "" : "; ") + WhatToCheck(channel);
        Post(WithoutSecret(std::to_string(waiting) + (waiting == 1 ? " notice is" : " notices are") +
                               " still waiting in the outbox (" + reasons + "). The next try is in " + Minutes(delay) +
                               "; " + what + ".",
                           s.SmtpPassword));
    }
}

// The settings are checked before anything is sent, and nothing is kept in the outbox. The text is
// built channel by channel and masked with the tested password.
void TNotifier::TShared::Test(const TEvent& e) {
    const TNotifySettings& s = e.TestSettings;
    std::string text;
    bool ok = true;
    const std::vector<TNotifyProblem> problems = CheckNotifySettings(s);
    if (!s.ProgramOn() && !s.MailOn()) {
        ok = false;
        text = "No test notice was sent: neither a program nor mail recipients are set.";
    } else if (!problems.empty()) {
        ok = false;
        for (const TNotifyProblem& p : problems) text += (text.empty() ? "" : " ") + p.Message;
    } else {
        TNotice n;
        n.Kind = kTestNotice;
        n.ReportTitle = "Test notice";
        n.Error = "This is a test notice; nothing has failed.";
        n.At = Now();
        n.FirstFailedPeriod = n.At;
        for (const char* channel : {kProgramChannel, kMailChannel}) {
            if (channel == std::string_view(kMailChannel) ? !s.MailOn() : !s.ProgramOn()) continue;
            const std::string why = Send(channel, n, s);
            if (!text.empty()) text += " ";
            if (why.empty()) {
                text += std::string("The test notice went out ") + ChannelName(channel) + ".";
            } else {
                ok = false;
                text += std::string("The test notice could not be sent ") + ChannelName(channel) + ": " + why + "; " +
                        WhatToCheck(channel) + ".";
            }
        }
    }
    text = WithoutSecret(text, s.SmtpPassword);
    Post(text);
    if (e.Done) e.Done(ok, text);
}

// The lambda captures its own copy of F, so the worker's state lives as long as the thread does.
TNotifier::TNotifier(TNotifySettings settings, std::shared_ptr<ILedgerStore> ledger, TPoster post, TNowFunction now)
    : F(std::make_shared<TShared>(std::move(settings), std::move(ledger), std::move(post), std::move(now))) {
    FThread = std::thread([shared = F] { shared->Run(); });
}

TNotifier::~TNotifier() { Stop(); }

// Outcomes that arrive after Stop are dropped. catch(...) keeps an allocation failure from
// reaching the scheduler.
void TNotifier::PeriodFailed(const TGroupOutcome& outcome) {
    try {
        std::lock_guard guard(F->Lock);
        if (F->Stopping) return;
        F->Queue.push_back({TEvent::TKind::Failed, outcome, {}, {}});
        F->Wake.notify_one();
    } catch (...) {
        // Out of memory: the notice is lost, the schedule goes on.
    }
}

void TNotifier::PeriodDelivered(const TGroupOutcome& outcome) {
    try {
        std::lock_guard guard(F->Lock);
        if (F->Stopping) return;
        F->Queue.push_back({TEvent::TKind::Delivered, outcome, {}, {}});
        F->Wake.notify_one();
    } catch (...) {
    }
}

// Sets RetryRequested, so the outbox is retried under the new settings on the worker's next pass.
void TNotifier::SetSettings(TNotifySettings settings) {
    std::lock_guard guard(F->Lock);
    F->Settings = std::move(settings);
    F->RetryRequested = true;
    F->Wake.notify_one();
}

TNotifySettings TNotifier::Settings() const { return F->CurrentSettings(); }

// Unlike the outcome calls, this one does not catch. After Stop the test is dropped and `done` is
// never called.
void TNotifier::SendTest(TNotifySettings settings, TTestDone done) {
    std::lock_guard guard(F->Lock);
    if (F->Stopping) return;
    F->Queue.push_back({TEvent::TKind::Test, {}, std::move(settings), std::move(done)});
    F->Wake.notify_one();
}

void TNotifier::RetryOutboxNow() {
    std::lock_guard guard(F->Lock);
    F->RetryRequested = true;
    F->Wake.notify_one();
}

// Busy is set under Lock in the same step that pops the queue, so there is no moment where the
// queue is empty and the worker is handling an event with Busy false. The wait also returns true
// once the worker has finished.
bool TNotifier::WaitIdle(std::chrono::milliseconds maxWait) {
    std::unique_lock lock(F->Lock);
    return F->Change.wait_for(lock, maxWait, [&] {
        return F->Finished || (F->Queue.empty() && !F->Busy && !F->RetryRequested);
    });
}

// The first call leaves FThread unjoinable, by join or detach, so later calls, including the
// destructor's, return at once.
void TNotifier::Stop(std::chrono::milliseconds wait) {
    if (!FThread.joinable()) return;
    std::unique_lock lock(F->Lock);
    F->Stopping = true;
    F->Wake.notify_one();
    if (!F->Change.wait_for(lock, wait, [&] { return F->Finished; })) {
        // Break off the send in progress; what is left goes into the outbox.
        F->Cancel = true;
        F->Change.wait_for(lock, std::chrono::seconds(2), [&] { return F->Finished; });
    }
    const bool finished = F->Finished;
    lock.unlock();
    // Done after unlocking Lock, because Abandon takes PostLock and may have to wait for a post
    // that is in progress.
    F->Abandon();
    if (finished) FThread.join();
    else FThread.detach();  // a program still running: it holds only the shared state, and posts nothing more
}

}  // namespace mv
