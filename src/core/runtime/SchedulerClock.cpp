// The scheduler's side of the clock guard (ClockGuard.h): what a tick does
// with a jump of the clock, which groups a hold keeps from starting, and
// the periods a clock set back must not make again.
#include "core/runtime/Scheduler.h"

#include "core/runtime/RunTimes.h"
#include "core/runtime/StatusLog.h"
#include "core/timing/Clock.h"

#include <algorithm>

namespace mv {

namespace {
// A group moves past at most this many delivered periods at one start; the
// rest the next start takes.
constexpr int kMaxSkippedPeriods = 10000;
}  // namespace

void TScheduler::CheckClock() {
    TDateTime shortest = 0;
    for (int i = 0; i < FScheduleGroups.Count(); ++i) {
        const TVidUduzadevGroupItem& g = FScheduleGroups.Items(i);
        if (g.Enabled && g.Period > 0 && (shortest == 0 || g.Period < shortest)) shortest = g.Period;
    }
    // The latest period a group made: ahead of the clock at start-up, the
    // clock went back while the program was stopped. With a ledger, its
    // deliveries say so (a Start From the operator set ahead says nothing);
    // without, the period before each group's Start From.
    const auto latestMade = [this] {
        const TDateTime now = Now();
        TDateTime latest = 0;
        for (int i = 0; i < FScheduleGroups.Count(); ++i) {
            const TVidUduzadevGroupItem& g = FScheduleGroups.Items(i);
            if (!g.Enabled) continue;
            if (FOptions.Ledger) {
                TLedgerRow row;
                if (!g.GroupId.empty() && FOptions.Ledger->LastDelivered(g.GroupId, row).Ok())
                    latest = std::max(latest, row.Key.PeriodStart);
            } else if (!g.StartFrom.empty() && !IsStartFromKeyword(g.StartFrom) && g.Period > 0) {
                latest = std::max(latest, StartFromToDateTime(g.StartFrom, now) - g.Period);
            }
        }
        return latest;
    };
    const TClockCheck check = FClockGuard.Tick(shortest, latestMade);
    if (check.HoldBegan && FView) FView->AskClockConfirmation(FClockGuard.Question());
    if (check.HoldEnded) {
        ReleaseHeld(check.Confirmed);
        if (FView) FView->EndClockQuestion();
        ShowNextGroup();
    }
    // A group queued while the clock was ahead (its job ended then, or the
    // queue was built) would wait for a grid point that far ahead: every
    // queued group is evaluated again at the clock's time.
    if (check.WentBack) {
        RebuildRunQueue();
        FRequeued = false;
    }
}

void TScheduler::ConfirmClock(std::string_view how) {
    if (!FClockGuard.Holding()) {
        Post("Clock guard: the clock was confirmed " + std::string(how) + ", but nothing is held; nothing changes.");
        return;
    }
    FClockGuard.RequestConfirm(how);
}

bool TScheduler::HoldForClock(TVidUduzadevGroupItem& group) {
    if (!FClockGuard.Holding() || !(group.Period > 0)) return false;
    const TDateTime now = Now();
    // One period owed runs as usual: only a second one due makes a catch-up.
    if (!(group.PeriodStart + group.Period <= now)) return false;
    FWaiting.Remove(group);
    if (FHeld.Insert(group)) {
        MarkWaiting(group, kClockJumpReason);
        Post("Group " + std::to_string(group.RGIndex) + " owes the periods from " +
             FormatDateTime(kStartFromPattern, group.PeriodStart) +
             " on: its catch-up waits until the clock is confirmed (or set right).");
    }
    return true;
}

bool TScheduler::MovePastDelivered(TVidUduzadevGroupItem& group) {
    const bool behind = FClockGuard.Behind();
    if (!FOptions.Ledger || group.GroupId.empty() || !(group.Period > 0) || !(behind || FOptions.SharedLedger))
        return false;
    std::string by;  // on a shared ledger: the instance that delivered the last one
    const TDateTime first = group.PeriodStart;
    TDateTime last = first;
    int skipped = 0;
    while (skipped < kMaxSkippedPeriods) {
        TLedgerRow row;
        const TLedgerStatus found = FOptions.Ledger->Find(TPeriodKey{group.GroupId, RoundToMillisecond(group.PeriodStart)}, row);
        if (!found.Ok() || !IsDeliveredState(row.State)) break;
        const TDateTime at = group.PeriodStart;
        try {
            // Delivered periods lie ahead of the clock: move from each one.
            if (!AdvancePeriod(group, std::max(Now(), group.PeriodStart))) break;
        } catch (const std::exception&) {
            break;
        }
        last = at;
        by = row.DeliveredBy;
        ++skipped;
    }
    if (skipped == 0) return false;
    try {
        ComputeRunTimes(group, true, Now());
    } catch (const std::exception& e) {
        group.NextRun = -1;
        Post("Error 1700: Group " + std::to_string(group.RGIndex) + ": " + e.what());
    }
    group.EvaluatedFrom = group.StartFrom;
    const std::string what = skipped == 1 ? "the period " + FormatDateTime(kStartFromPattern, first) + " was"
                                          : std::to_string(skipped) + " periods from " +
                                                FormatDateTime(kStartFromPattern, first) + " to " +
                                                FormatDateTime(kStartFromPattern, last) + " were";
    const std::string how = behind ? " delivered before the clock went back and "
                                   : " delivered by instance " + (by.empty() ? std::string("(unnamed)") : by) + " and ";
    Post("Group " + std::to_string(group.RGIndex) + ": " + what + how + (skipped == 1 ? "is" : "are") +
         " not made again; the group goes on at " + FormatDateTime(kStartFromPattern, group.PeriodStart) + ".");
    return true;
}

void TScheduler::ReleaseHeld(bool confirmed) {
    const std::vector<TVidUduzadevGroupItem*> held = FHeld.Items();
    FHeld.Clear();
    const TDateTime now = Now();
    for (TVidUduzadevGroupItem* g : held) {
        if (!g->Enabled || g->Running) continue;
        if (confirmed) {
            // Due now: they start as job slots allow, earliest due first.
            FWaiting.Insert(*g);
            continue;
        }
        // The clock was set right: each waits for its next grid point, as
        // after a start. A keyword start is read again at the right time.
        try {
            if (IsStartFromKeyword(g->StartFrom))
                EvaluateStartFrom(*g, now);
            else
                ComputeRunTimes(*g, true, now);
        } catch (const std::exception& e) {
            g->NextRun = -1;
            Post("Error 1700: Group " + std::to_string(g->RGIndex) + ": " + e.what());
        }
        FRunQueue.Insert(*g);
    }
    FRequeued = true;
}

}  // namespace mv
