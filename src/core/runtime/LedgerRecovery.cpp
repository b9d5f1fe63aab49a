// Start-up reconciliation of the period ledger with the schedule file
// (TScheduler::ReconcileLedger): what a kill or a crash left half done.
//
// The schedule file's StartFrom decides what is owed; the ledger only tells
// what happened. Two things a kill leaves behind:
//  - a row still "running": its attempt ended unrecorded. The schedule still
//    owes the period (its StartFrom was not moved), so it is made again; the
//    row says it failed and why.
//  - a period delivered (file in place, row written) whose schedule save was
//    lost. Its file was written after the schedule file was last written
//    (a print: its attempt began after), so no save can have taken it: the
//    group moves on past it here, as the job would have, instead of making
//    it again. A StartFrom the operator set
//    back deliberately was saved after those attempts, so those periods are
//    made again, as asked.
// And one thing a stop leaves: a failed period's next attempt (the row's
// RetryAt), which the group takes back.
#include "core/runtime/Scheduler.h"

#include "core/ledger/FileDigest.h"
#include "core/runtime/RunTimes.h"
#include "core/runtime/StatusLog.h"
#include "core/schedule/ScheduleFile.h"
#include "core/timing/Clock.h"
#include "core/timing/OutputFileName.h"
#include "platform/text/Text.h"

#include <algorithm>
#include <ctime>
#include <optional>

#include <sys/stat.h>

namespace mv {

namespace {

constexpr std::string_view kStoppedDuringPeriod =
    "The program stopped while this period was being made (killed, crashed or switched off); the period is made "
    "again.";

// How much later than a delivery a save may be written and still not hold
// it. A save takes the groups' periods when it begins and stamps the file
// when it writes it, some milliseconds (a busy disk: more) later, and file
// times advance in clock ticks; a job's delivery between the two is not in
// that save. An operator who sets a period back and saves does so well
// after that period was delivered.
constexpr TDateTime kSaveLag = 2.0 / 86400;  // 2 s
// How soon after a delivery the save that took it came, when the program
// stopped before the period's after-run programs started (see ReconcileLedger).
constexpr TDateTime kAfterRunSaveWindow = 60.0 / 86400;  // 60 s

// When a delivered period was delivered: when its file was renamed into
// place (the engine's last step; its change time) while the file is there,
// else the start of its last attempt. Not the attempt's start alone: another
// job's save between that start and the delivery would hide the lost save.
std::optional<TDateTime> DeliveredAt(const TLedgerRow& row) {
    if (!row.Output.OutputPath.empty())
        if (const std::optional<TDateTime> renamed = LastWritten(row.Output.OutputPath, true)) return renamed;
    return row.LastAttempt;
}

std::string Shown(TDateTime t) { return FormatDateTime(kStartFromPattern, t); }

}  // namespace

void TScheduler::ReconcileLedger() {
    ILedgerStore* const ledger = FOptions.Ledger.get();
    if (!ledger) return;
    try {
        // Each group's owed period, as the schedule file has it.
        const TDateTime now = Now();
        std::vector<TVidUduzadevGroupItem*> groups;
        for (int i = 0; i < FScheduleGroups.Count(); ++i) {
            TVidUduzadevGroupItem& g = FScheduleGroups.Items(i);
            if (g.GroupId.empty() || HeldByNumber(FScheduleGroups, g)) continue;
            try {
                EvaluateStartFrom(g, now);
            } catch (const std::exception&) {
                continue;  // BuildRunQueue says why
            }
            groups.push_back(&g);
        }
        const auto groupOf = [&](const std::string& id) -> TVidUduzadevGroupItem* {
            const auto it = std::find_if(groups.begin(), groups.end(),
                                         [&](const TVidUduzadevGroupItem* g) { return g->GroupId == id; });
            return it == groups.end() ? nullptr : *it;
        };

        std::vector<TLedgerRow> running;
        if (const TLedgerStatus s = ledger->RunningPeriods(running); !s.Ok()) Post(s.Message);
        for (const TLedgerRow& row : running) {
            if (RecordUnrecordedDelivery(row, groupOf(row.Key.GroupId))) continue;
            const TLedgerStatus s = ledger->RecordFailed(row.Key, kStoppedDuringPeriod);
            if (!s.Ok()) {
                Post(s.Message);
                continue;
            }
            Post("Group " + std::to_string(row.Attempt.GroupNumber) + ": the period " + Shown(row.Key.PeriodStart) +
                 " was being made when the program stopped; the period ledger records it as failed, and it is "
                 "made again.");
        }

        // A failed period's next attempt outlives a restart: the group does
        // not wait for its next grid point instead, and its count goes on.
        for (TVidUduzadevGroupItem* const group : groups) {
            TVidUduzadevGroupItem& g = *group;
            TLedgerRow row;
            if (FRetryFailed && g.Period > 0 && g.PeriodStart <= now &&
                ledger->Find(TPeriodKey{g.GroupId, RoundToMillisecond(g.PeriodStart)}, row).Ok() &&
                row.State == TLedgerState::Failed && row.RetryAt) {
                g.RetryAt = *row.RetryAt;
                g.FailedPeriod = row.Key.PeriodStart;
                g.FailedAttempts = row.Attempts;
            }
        }

        // On a shared ledger the other instances' deliveries are all "after
        // the last save" of this copy: each group moves past them as its job
        // starts (MovePastDelivered), saying who delivered them.
        const std::optional<TDateTime> savedAt =
            FScheduleFile && !FOptions.SharedLedger ? LastWritten(FScheduleFile->FileName()) : std::nullopt;
        if (!savedAt) return;
        bool save = false;
        for (TVidUduzadevGroupItem* const group : groups) {
            TVidUduzadevGroupItem& g = *group;
            const TDateTime first = g.PeriodStart;
            TDateTime last = first;
            std::vector<TLedgerRow> afterRuns;
            int moved = 0;
            while (g.Period > 0 && g.PeriodStart <= now) {
                TLedgerRow row;
                const TLedgerStatus s = ledger->Find(TPeriodKey{g.GroupId, RoundToMillisecond(g.PeriodStart)}, row);
                if (s.Code == TLedgerStatus::TCode::Failed) Post(s.Message);
                if (!s.Ok() || !IsDeliveredState(row.State)) break;
                const std::optional<TDateTime> deliveredAt = DeliveredAt(row);
                if (!deliveredAt || *deliveredAt + kSaveLag < *savedAt) break;
                last = g.PeriodStart;
                if (!row.AfterRunStarted && !text::TrimSpaces(g.AfterRun).empty()) afterRuns.push_back(row);
                if (!AdvancePeriod(g)) break;
                ++moved;
            }
            if (moved > 0) {
                save = true;
                const bool one = moved == 1;
                Post("Group " + std::to_string(g.RGIndex) + ": " +
                     (one ? "the period " + Shown(first) + " was"
                          : std::to_string(moved) + " periods, " + Shown(first) + " to " + Shown(last) + ", were") +
                     " delivered after the schedule was last saved (the program stopped before saving it); " +
                     (one ? "it is" : "they are") + " not made again, and the group goes on with the period " +
                     g.StartFrom + ".");
            }
            // A job's period is taken by the saves before the ledger records
            // it and before its after-run programs start: a stop in between
            // leaves the group's last delivered period saved with its
            // programs not started. That save follows the delivery within
            // moments; a period delivered long before the last save had no
            // programs then (they were added later) and gets none now.
            TLedgerRow newest;
            const auto savedJustAfter = [&](const TLedgerRow& row) {
                const std::optional<TDateTime> at = DeliveredAt(row);
                return at && *at + kAfterRunSaveWindow >= *savedAt;
            };
            if (ledger->LastDelivered(g.GroupId, newest).Ok() && !newest.AfterRunStarted &&
                !text::TrimSpaces(g.AfterRun).empty() && savedJustAfter(newest) &&
                std::none_of(afterRuns.begin(), afterRuns.end(),
                             [&](const TLedgerRow& r) { return r.Key == newest.Key; }))
                afterRuns.push_back(newest);
            for (const TLedgerRow& row : afterRuns) {
                Post("Group " + std::to_string(g.RGIndex) + ": the after-run programs of the period " +
                     Shown(row.Key.PeriodStart) + " had not started when the program stopped; they run now.");
                auto job = std::make_shared<TWorkThread>(FHost, JobSettings());
                job->Group().Assign(g);
                job->RunAfterProgramsOnce(row.Key, g.AfterRun, row.Output.OutputPath);
            }
        }
        if (save) Save();
    } catch (const std::exception& e) {
        Post(std::string("Error 1700: ") + e.what());
    }
}

bool TScheduler::RecordUnrecordedDelivery(const TLedgerRow& row, const TVidUduzadevGroupItem* group) {
    // The schedule moved past the period: its job delivered it (a job moves
    // on only after a report ran) and the program stopped before the ledger
    // recorded it. A file written after the attempt began is that delivery;
    // a print, or a file older than the attempt ("Run Again" stopped early),
    // cannot be told apart from an attempt that delivered nothing. On a
    // shared ledger the row may be another instance's, which this copy of
    // the schedule never moves past: its file alone tells.
    if (!group || group->Output != TOutputKind::File || !row.LastAttempt ||
        (!FOptions.SharedLedger && RoundToMillisecond(group->PeriodStart) <= row.Key.PeriodStart))
        return false;
    const std::optional<TDeliveredOutput> output =
        DeliveredSince(*group, row.Key.PeriodStart, *row.LastAttempt, FOptions.AppDir);
    if (!output) return false;
    const std::string& path = output->OutputPath;
    if (const TLedgerStatus s = FOptions.Ledger->RecordDelivered(row.Key, *output); !s.Ok()) {
        Post(s.Message);
        return false;
    }
    Post("Group " + std::to_string(group->RGIndex) + ": the period " + Shown(row.Key.PeriodStart) + " was delivered (\"" +
         path + "\") when the program stopped, before the period ledger recorded it; the ledger records it now.");
    return true;
}

}  // namespace mv
