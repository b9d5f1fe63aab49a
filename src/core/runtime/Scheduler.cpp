#include "core/runtime/Scheduler.h"

#include "core/runtime/RunTimes.h"
#include "core/runtime/StatusLog.h"
#include "core/runtime/StatusMessages.h"
#include "core/schedule/ScheduleFile.h"
#include "core/timing/Clock.h"
#include "platform/text/Text.h"

#include <algorithm>
#include <unordered_set>

namespace mv {

namespace {
constexpr std::string_view kError1700 = "Error 1700: ";

// Times that do not fit the time scale: reported, and the group is queued
// at the end as never due instead of firing at a wrapped-around time.
void EvaluateOrPark(TVidUduzadevGroupItem& g, TDateTime now, TStatusLog& log) {
    try {
        EvaluateStartFrom(g, now);
    } catch (const std::exception& e) {
        g.NextRun = -1;
        log.PostStatus(std::string(kError1700) + "Group " + std::to_string(g.RGIndex) + ": " + e.what());
    }
}

// An outcome listener must not throw; one that does costs the scheduler nothing.
template <class F>
void Tell(const std::shared_ptr<IGroupOutcomeListener>& listener, F call) {
    if (!listener) return;
    try {
        call(*listener);
    } catch (...) {
    }
}
}  // namespace

void TScheduler::Save() {
    FSaveDue = false;
    FLastSave = std::chrono::steady_clock::now();
    if (!FScheduleFile) return;
    // Every save takes the periods jobs have delivered by now, not only the
    // save their own delivery queued: the period ledger may already say
    // "delivered", and start-up trusts a file written after that.
    for (const auto& job : FRunningJobs) TakeDeliveredPeriod(*job);
    // Every save writes the logging state of this moment: the file object
    // only learns it from the window's own saves otherwise.
    FScheduleFile->SetLogging(FLog.Logging());
    FScheduleFile->SaveScheduleFile();
}

TScheduler::TScheduler(TVidUduzadevGroups& groups, TScheduleFile* scheduleFile, TStatusLog& log,
                       const TConnectionValues& connection, IMainLoop& loop, ISchedulerView* view,
                       TSchedulerOptions options)
    : FScheduleGroups(groups),
      FScheduleFile(scheduleFile),
      FLog(log),
      FConnection(connection),
      FView(view),
      FOptions(std::move(options)),
      FRetryFailed(FOptions.RetryFailed),
      FHost(std::make_shared<TJobHost>(
          log, loop, [this](TWorkThread& job) { JobFinished(job); },
          [this](TWorkThread& job) { PeriodDelivered(job); })),
      FClockGuard(FOptions.Ledger.get(), [this](std::string_view text) { Post(text); }) {}

TScheduler::~TScheduler() {
    if (!FShutDown) Shutdown(kJobStopWait);
}

void TScheduler::Post(std::string_view text) { FLog.PostStatus(text); }

void TScheduler::RebuildRunQueue() {
    BuildRunQueue();
    FNextGroup = FRunQueue.DeleteMin();
    ShowNextGroup();
}

void TScheduler::BuildRunQueue() {
    try {
        std::unordered_set<const TVidUduzadevGroupItem*> waiting(FRunQueue.Items().begin(), FRunQueue.Items().end());
        if (FNextGroup) waiting.insert(FNextGroup);
        FRunQueue.Clear();
        // One reading of the clock for the whole queue.
        const TDateTime now = Now();
        std::unordered_set<int> numbers;
        for (int i = 0; i < FScheduleGroups.Count(); ++i) {
            TVidUduzadevGroupItem& g = FScheduleGroups.Items(i);
            // The first group of a number keeps it, enabled or not; a later
            // one waits until it is renumbered (the schedule file said so).
            if (!numbers.insert(g.RGIndex).second) continue;
            // A running group comes back when its job ends, with the job's
            // run state; queued now, its due time would change under the queue.
            if (!g.Enabled || g.Running || FWaiting.Contains(g) || FHeld.Contains(g)) continue;
            if (FOptions.OnlyGroup != 0 && g.RGIndex != FOptions.OnlyGroup) continue;
            if (waiting.count(&g) && g.NextRun > 0 && g.EvaluatedFrom == g.StartFrom &&
                IsStartFromKeyword(g.StartFrom) && !text::EqualsNoCase(g.StartFrom, "Now")) {
                // A waiting group keeps the period its keyword gave: read
                // again after midnight, "Today" would skip the day it meant.
                try {
                    ComputeRunTimes(g, true, now);
                } catch (const std::exception&) {
                    EvaluateOrPark(g, now, FLog);
                }
            } else {
                EvaluateOrPark(g, now, FLog);
            }
            if ((FOptions.CatchUpAtOnce || FCatchUpOnce) && g.CatchUpRun > now) g.CatchUpRun = now;
            FRunQueue.Insert(g);
        }
    } catch (const std::exception& e) {
        Post(std::string(kError1700) + e.what());
    }
}

void TScheduler::RebuildRunQueueCatchingUp() {
    FCatchUpOnce = true;
    try {
        RebuildRunQueue();
    } catch (...) {
        FCatchUpOnce = false;
        throw;
    }
    FCatchUpOnce = false;
}

void TScheduler::ShowNextGroup() {
    if (!FView) return;
    // A held catch-up is what the operator has to act on.
    if (FHeld.Count() > 0 && FClockGuard.Holding()) {
        const auto& held = FHeld.Items();
        const auto first = std::min_element(held.begin(), held.end(), [](const auto* a, const auto* b) {
            return a->RGIndex < b->RGIndex;
        });
        FView->ShowNextGroup(GroupCaption((*first)->RGIndex, (*first)->Report.Title), kClockJumpLabel);
    } else if (FNextGroup)
        FView->ShowNextGroup(GroupCaption(FNextGroup->RGIndex, FNextGroup->Report.Title),
                             FormatDateTime(kStartFromPattern, DueTime(*FNextGroup)));
    else
        FView->ShowNextGroup(kNextGroupDisabled, kNextGroupDisabled);
}

void TScheduler::tmrRunReportTimer() {
    if (FTimerBusy || FShutDown) return;
    FTimerBusy = true;
    try {
        // Before anything starts: a jump of the clock holds catch-ups.
        CheckClock();
        // A standby starts nothing; its due groups start once it is active.
        const bool mayStart = !FOptions.MayStartJobs || FOptions.MayStartJobs();
        bool save = mayStart && StartWaitingJobs();
        const TDateTime now = Now();
        if (mayStart && FNextGroup && FNextGroup->NextRun > 0 && DueTime(*FNextGroup) <= now) {
            // Started, or waiting for a free job slot (or held, or moved on).
            save = StartJob(*FNextGroup) || save;
            FNextGroup = FRunQueue.DeleteMin();
            ShowNextGroup();
        }
        if (std::exchange(FRequeued, false)) {
            // A group went back to the queue: the earliest is the next one.
            if (FNextGroup) FRunQueue.Insert(*FNextGroup);
            FNextGroup = FRunQueue.DeleteMin();
            ShowNextGroup();
        }
        if (save || (FSaveDue && std::chrono::steady_clock::now() - FLastSave >= FOptions.RecordedSaveInterval)) Save();
    } catch (...) {
    }
    FTimerBusy = false;
}

void TScheduler::StartGroupJob(TVidUduzadevGroupItem& group) {
    if (StartJob(group)) Save();
}

bool TScheduler::StartJob(TVidUduzadevGroupItem& group) {
    bool held = false;
    try {
        if (group.Running) return false;
        if (!group.Enabled) {
            Post("Error 1705: Report not enabled.");
            return false;
        }
        if (const TVidUduzadevGroupItem* first = HeldByNumber(FScheduleGroups, group)) {
            Post(DuplicateNumberMessage(*first, group));
            return false;
        }
        // Every job records under the group's identity; a group made
        // without one (not read from a file, nor by the editor) gets one here.
        if (group.GroupId.empty()) group.GroupId = NewGroupId();
        if (HoldForClock(group)) return false;
        if (MovePastDelivered(group)) {
            held = true;  // its new start is saved by the caller
            if (!(group.PeriodStart <= Now())) {
                FWaiting.Remove(group);
                FRunQueue.Insert(group);
                FRequeued = true;
                return true;
            }
        }
        if (!JobSlotFree()) {
            FWaiting.Insert(group);
            MarkWaiting(group);
            return false;
        }
        FWaiting.Remove(group);
        // A keyword start that names a due period is held as that period's
        // date from now on, and saved by the caller before the main loop
        // turns: read again after a crash or an exit during this job, it
        // would name a later period.
        if (IsStartFromKeyword(group.StartFrom) && group.Period > 0 && group.PeriodStart <= Now()) {
            group.StartFrom = FormatDateTime(kStartFromPattern, group.PeriodStart);
            group.EvaluatedFrom = group.StartFrom;
            held = true;
        }
        auto job = std::make_shared<TWorkThread>(FHost, JobSettings());
        job->Group().Assign(group);
        group.Running = true;
        FJobs[job.get()] = TJobRecord{&group, group.StartFrom, false, group.GroupId, group.RGIndex, group.Report.Title};
        try {
            job->Start();
        } catch (...) {
            group.Running = false;
            FJobs.erase(job.get());
            throw;
        }
        FRunningJobs.push_back(std::move(job));
    } catch (const std::exception& e) {
        Post(std::string("Error Thread: ") + e.what());
    }
    return held;
}

void TScheduler::StartProcessNow(IStartNowDialog& dialog) {
    try {
        std::vector<std::string> lines;
        for (int i = 0; i < FScheduleGroups.Count(); ++i) {
            const TVidUduzadevGroupItem& g = FScheduleGroups.Items(i);
            lines.push_back(GroupCaption(g.RGIndex, g.Report.Title, HeldByNumber(FScheduleGroups, g) ? " (held)" : ""));
        }
        std::optional<std::vector<int>> selected = dialog.Execute(lines);
        if (!selected) return;
        std::sort(selected->begin(), selected->end());
        selected->erase(std::unique(selected->begin(), selected->end()), selected->end());
        // All chosen groups wait first, so that the free slots go to the
        // earliest due of them; one thread per group at once would freeze
        // the window and exhaust the database's connections.
        bool nextTaken = false;
        for (int i : *selected) {
            if (i < 0 || i >= FScheduleGroups.Count()) continue;
            TVidUduzadevGroupItem& g = FScheduleGroups.Items(i);
            // Chosen and passed over: the operator is told which and why.
            if (!g.Enabled) {
                Post(NotStartedText(g.RGIndex, g.Report.Title, kNotStartedDisabled));
                continue;
            }
            // A running group stays where it is: starting it would be refused anyway.
            if (g.Running) {
                Post(NotStartedText(g.RGIndex, g.Report.Title, kNotStartedRunning));
                continue;
            }
            if (const TVidUduzadevGroupItem* first = HeldByNumber(FScheduleGroups, g)) {
                Post(DuplicateNumberMessage(*first, g));
                continue;
            }
            if (&g == FNextGroup) {
                FNextGroup = nullptr;
                nextTaken = true;
            } else {
                FRunQueue.Remove(g);
            }
            FWaiting.Insert(g);
        }
        if (nextTaken) {
            FNextGroup = FRunQueue.DeleteMin();
            ShowNextGroup();
        }
        if (StartWaitingJobs()) Save();
    } catch (const std::exception& e) {
        Post(std::string(kError1700) + e.what());
    }
}

void TScheduler::StopProcess() {
    for (auto it = FRunningJobs.rbegin(); it != FRunningJobs.rend(); ++it)
        if (!(*it)->Terminated()) (*it)->Terminate();
    if (FWaiting.Count() == 0) return;
    for (TVidUduzadevGroupItem* g : FWaiting.Items())
        if (g->Enabled) FRunQueue.Insert(*g);
    FWaiting.Clear();
    if (FNextGroup) FRunQueue.Insert(*FNextGroup);
    FNextGroup = FRunQueue.DeleteMin();
    ShowNextGroup();
}

TJobSettings TScheduler::JobSettings() const {
    TJobSettings settings{FOptions.AppDir, FConnection.Get(), FOptions.Debug, FOptions.ProgramWait};
    settings.Ledger = FOptions.Ledger;
    settings.StepHook = FOptions.StepHook;
    settings.HoldHook = FOptions.HoldHook;
    settings.ClaimRetry = FOptions.ClaimRetry;
    return settings;
}

void TScheduler::MarkWaiting(const TVidUduzadevGroupItem& group, std::string_view reason) {
    if (!FOptions.Ledger || group.GroupId.empty() || group.Period <= 0 || group.PeriodStart > Now()) return;
    const TLedgerStatus status = FOptions.Ledger->MarkWaiting(
        TPeriodKey{group.GroupId, RoundToMillisecond(group.PeriodStart)}, AttemptInfoOf(group), reason);
    // Refused: the row is running or delivered, which says more than waiting.
    if (status.Code == TLedgerStatus::TCode::Failed) Post(status.Message);
}

void TScheduler::RunPeriodsAgain(const std::vector<TPeriodKey>& periods) {
    try {
        // One job per identity, in the order the identities come first.
        std::vector<std::pair<std::string, std::vector<TDateTime>>> byGroup;
        for (const TPeriodKey& p : periods) {
            auto it = std::find_if(byGroup.begin(), byGroup.end(), [&](const auto& e) { return e.first == p.GroupId; });
            if (it == byGroup.end()) it = byGroup.insert(byGroup.end(), {p.GroupId, {}});
            it->second.push_back(RoundToMillisecond(p.PeriodStart));
        }
        for (auto& [id, starts] : byGroup) {
            std::sort(starts.begin(), starts.end());
            starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
            TVidUduzadevGroupItem* group = nullptr;
            for (int i = 0; i < FScheduleGroups.Count() && !group; ++i)
                if (!id.empty() && FScheduleGroups.Items(i).GroupId == id) group = &FScheduleGroups.Items(i);
            const std::string count = std::to_string(starts.size()) + (starts.size() == 1 ? " period" : " periods");
            if (!group) {
                Post("Run Again: " + count + " of a group that is no longer in the schedule (identity \"" + id +
                     "\", deleted) " + (starts.size() == 1 ? "is" : "are") + " not made again.");
                continue;
            }
            if (group->Running || FWaiting.Contains(*group)) {
                Post("Run Again: group " + std::to_string(group->RGIndex) +
                     " is making its own periods now; ask again when its job has ended (" + count + " not made).");
                continue;
            }
            if (group == FNextGroup) {
                FNextGroup = nullptr;
            } else {
                FRunQueue.Remove(*group);
            }
            TJobSettings settings = JobSettings();
            settings.OnlyPeriods = starts;
            auto job = std::make_shared<TWorkThread>(FHost, std::move(settings));
            job->Group().Assign(*group);
            group->Running = true;
            FJobs[job.get()] = TJobRecord{group, group->StartFrom, true, group->GroupId, group->RGIndex,
                                          group->Report.Title};
            try {
                job->Start();
            } catch (...) {
                group->Running = false;
                FJobs.erase(job.get());
                FRunQueue.Insert(*group);
                throw;
            }
            FRunningJobs.push_back(std::move(job));
        }
    } catch (const std::exception& e) {
        Post(std::string("Error Thread: ") + e.what());
    }
    if (!FNextGroup) {
        FNextGroup = FRunQueue.DeleteMin();
        ShowNextGroup();
    }
}

bool TScheduler::JobSlotFree() const {
    return static_cast<int>(FRunningJobs.size()) < std::max(FOptions.MaxJobs, 1);
}

bool TScheduler::StartWaitingJobs() {
    bool save = false;
    while (JobSlotFree() && !FShutDown) {
        TVidUduzadevGroupItem* g = FWaiting.DeleteMin();
        if (!g) break;
        // Disabled in the editor meanwhile: it waits for no start.
        if (!g->Enabled || g->Running) continue;
        save = StartJob(*g) || save;
    }
    return save;
}

void TScheduler::JobFinished(TWorkThread& job) {
    try {
        auto it = std::find_if(FRunningJobs.begin(), FRunningJobs.end(),
                               [&](const std::shared_ptr<TWorkThread>& j) { return j.get() == &job; });
        if (it == FRunningJobs.end()) return;
        const std::shared_ptr<TWorkThread> keep = *it;
        FRunningJobs.erase(it);
        if (FNextGroup) {
            FRunQueue.Insert(*FNextGroup);
            FNextGroup = nullptr;
        }
        const TVidUduzadevGroupItem& c = job.Group();
        TJobRecord record;
        if (const auto r = FJobs.find(&job); r != FJobs.end()) {
            record = r->second;
            FJobs.erase(r);
        }
        const std::string& jobStartFrom = record.StartFrom;
        if (c.Enabled || record.Again) {
            try {
                if (TVidUduzadevGroupItem* found = record.Group) {
                    TVidUduzadevGroupItem& g = *found;
                    // Its times are about to change: out of the queue first.
                    FRunQueue.Remove(g);
                    // A start the operator set in the editor while the job ran
                    // stands; otherwise the group continues where the job ended.
                    // A "Run Again" job made old periods: the group stays where it was.
                    const bool takesRunState = !record.Again && g.StartFrom == jobStartFrom;
                    if (takesRunState) {
                        g.StartFrom = c.StartFrom;
                        g.PeriodStart = c.PeriodStart;
                        g.NextRun = c.NextRun;
                        g.CatchUpRun = c.CatchUpRun;
                        g.EvaluatedFrom = c.EvaluatedFrom;
                        // A keyword start whose period was due but not delivered
                        // (the job failed or was stopped) is held at that period:
                        // read again later, it would name a later one.
                        if (IsStartFromKeyword(g.StartFrom) && c.Period > 0 && c.PeriodStart <= Now())
                            g.StartFrom = FormatDateTime(kStartFromPattern, c.PeriodStart);
                    }
                    ApplyStartFromRule(g);
                    EvaluateOrPark(g, Now(), FLog);
                    // Its due time is set before it is queued again.
                    if (takesRunState)
                        TakeRetryState(g, job);
                    else if (!record.Again)
                        g.RetryAt = 0;  // the operator set another start: the retry was for the old one
                    g.Running = false;
                    // Disabled in the editor while its job ran: it waits for no start.
                    if (g.Enabled) FRunQueue.Insert(g);
                }
            } catch (...) {
            }
        }
        // After the group took the job's state: PeriodsOwed counts from there.
        ReportMadePeriods(job, record);
        if (const std::optional<TJobFailure>& failure = job.Failure()) {
            const TGroupOutcome outcome = OutcomeOf(record, failure->Period, failure->Error);
            Tell(FOptions.Outcomes, [&](IGroupOutcomeListener& l) { l.PeriodFailed(outcome); });
        }
        // A freed slot goes to the earliest waiting group. One save then
        // takes the advanced period start and the start a keyword group
        // holds to disk before the main loop turns: a crash never makes
        // the delivered reports run again. (The group that ended cannot be
        // among those started: it was running, so it was not waiting.)
        StartWaitingJobs();
        Save();
        FNextGroup = FRunQueue.DeleteMin();
        ShowNextGroup();
        if (FLog.ShowsProgress())
            Post(GroupStatusText(kProgressThreadFreed, c.RGIndex, c.Report.Title));
    } catch (...) {
    }
}

void TScheduler::PeriodDelivered(TWorkThread& job) {
    try {
        if (std::find_if(FRunningJobs.begin(), FRunningJobs.end(),
                         [&](const std::shared_ptr<TWorkThread>& j) { return j.get() == &job; }) == FRunningJobs.end())
            return;
        const std::optional<TDeliveredPeriod> d = job.LastDelivered();
        const bool taken = TakeDeliveredPeriod(job);
        if (const auto record = FJobs.find(&job); record != FJobs.end()) ReportMadePeriods(job, record->second);
        if (taken) {
            // The ledger holds this delivery on disk: a save a moment ago
            // covers the earlier ones, the next tick or the job's end this one.
            if (d && d->Recorded && std::chrono::steady_clock::now() - FLastSave < FOptions.RecordedSaveInterval) {
                FSaveDue = true;
                return;
            }
            Save();
            if (FOptions.StepHook) FOptions.StepHook(TJobStep::ScheduleSaved, TPeriodKey{});
        }
    } catch (const std::exception& e) {
        Post(std::string(kError1700) + e.what());
    }
}

bool TScheduler::TakeDeliveredPeriod(TWorkThread& job) {
    const std::optional<TDeliveredPeriod> d = job.LastDelivered();
    if (!d) return false;
    const auto record = FJobs.find(&job);
    if (record == FJobs.end() || !record->second.Group) return false;
    TVidUduzadevGroupItem* g = record->second.Group;
    std::string& written = record->second.StartFrom;
    if (g->StartFrom != written) return false;
    // Several deliveries queued behind a slow save are taken by the first:
    // the rest find nothing new and cost no save.
    if (g->StartFrom == d->StartFrom) return false;
    // Only the text and the period start: the group is not queued while
    // its job runs, and its times are computed when the job ends.
    g->StartFrom = d->StartFrom;
    g->PeriodStart = d->PeriodStart;
    written = d->StartFrom;
    return true;
}

void TScheduler::TakeRetryState(TVidUduzadevGroupItem& g, const TWorkThread& job) {
    const TDateTime now = Now();
    g.RetryAt = 0;
    // A run of failures belongs to one period: it ends once the group has moved past it.
    if (g.FailedPeriod != 0 && RoundToMillisecond(g.PeriodStart) != g.FailedPeriod) {
        g.FailedPeriod = 0;
        g.FailedAttempts = 0;
    }
    if (const std::optional<TJobFailure>& f = job.Failure()) {
        if (g.FailedPeriod == f->Period) {
            ++g.FailedAttempts;
        } else {
            g.FailedPeriod = f->Period;
            g.FailedAttempts = 1;
        }
        if (!FRetryFailed) return;
        // The ledger counts the period's attempts across restarts. A job that
        // failed before its report (a missing report file) begins no attempt:
        // the group's own count goes on for it.
        int failures = g.FailedAttempts;
        ILedgerStore* const ledger = FOptions.Ledger && !g.GroupId.empty() ? FOptions.Ledger.get() : nullptr;
        const TPeriodKey key{g.GroupId, f->Period};
        TLedgerRow row;
        if (ledger && ledger->Find(key, row).Ok() && row.State == TLedgerState::Failed)
            failures = std::max(failures, row.Attempts);
        // A count read from the ledger file is not trusted to be sane.
        failures = std::clamp(failures, 1, 1000000);
        g.RetryAt = RetryTime(now, failures);
        // The group's own due time when that comes first.
        const TDateTime at = DueTime(g);
        if (ledger) {
            // Refused: no failed row to carry it (the job failed before its attempt began).
            const TLedgerStatus status = ledger->SetRetryAt(key, at);
            if (status.Code == TLedgerStatus::TCode::Failed) Post(status.Message);
        }
        Post("Group " + std::to_string(g.RGIndex) + ": the period " + FormatDateTime(kStartFromPattern, f->Period) +
             " failed; it is tried again at " + FormatDateTime(kStartFromPattern, at) + " (attempt " +
             std::to_string(failures + 1) + ").");
    } else if (const std::optional<TJobHold>& hold = job.Hold()) {
        // Not a failure: no back-off, no count. Never in the past, so the
        // next tick at the earliest.
        g.RetryAt = std::max(hold->Until, now);
    }
}

void TScheduler::ReportMadePeriods(TWorkThread& job, const TJobRecord& record) {
    const std::vector<TDateTime> made = job.TakeMadePeriods();
    if (!FOptions.Outcomes) return;
    for (const TDateTime period : made) {
        const TGroupOutcome outcome = OutcomeOf(record, period, {});
        Tell(FOptions.Outcomes, [&](IGroupOutcomeListener& l) { l.PeriodDelivered(outcome); });
    }
}

TGroupOutcome TScheduler::OutcomeOf(const TJobRecord& record, TDateTime period, const std::string& error) const {
    TGroupOutcome o;
    o.GroupId = record.GroupId;
    o.GroupNumber = record.GroupNumber;
    o.ReportTitle = record.ReportTitle;
    o.Period = period;
    o.Error = error;
    o.At = Now();
    // A group deleted meanwhile owes nothing.
    if (record.Group) o.PeriodsOwed = PeriodsOwed(*record.Group, o.At);
    return o;
}

void TScheduler::RemoveGroup(const TVidUduzadevGroupItem& group) {
    for (auto& [job, record] : FJobs)
        if (record.Group == &group) record.Group = nullptr;
    FRunQueue.Remove(group);
    FWaiting.Remove(group);
    FHeld.Remove(group);
    if (FNextGroup == &group) {
        FNextGroup = FRunQueue.DeleteMin();
        ShowNextGroup();
    }
}

bool TScheduler::Shutdown(std::chrono::milliseconds wait) {
    if (FShutDown) return FHost->LiveThreads() == 0;
    // Waiting groups go back to the queue and none starts from here on.
    StopProcess();
    // The main loop does not turn while we wait here, so drain the status
    // messages ourselves: a job posting one would otherwise wait for it.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    bool allEnded = false;
    for (;;) {
        FLog.DrainStatus();
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) {
            allEnded = FHost->LiveThreads() == 0;
            break;
        }
        const auto slice = std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(20));
        if (FHost->WaitForThreads(std::chrono::duration_cast<std::chrono::milliseconds>(slice) +
                                  std::chrono::milliseconds(1))) {
            allEnded = true;
            break;
        }
    }
    FLog.DrainStatus();
    // Jobs that ended while we waited: their end calls are still queued on
    // the main loop, which no longer runs. Take their run state now.
    std::vector<std::shared_ptr<TWorkThread>> ended;
    for (const auto& job : FRunningJobs)
        if (job->Finished()) ended.push_back(job);
    for (const auto& job : ended) JobFinished(*job);
    // Jobs left running keep the reports they delivered: their groups
    // continue after the last of them when the schedule is saved.
    for (const auto& job : FRunningJobs) TakeDeliveredPeriod(*job);
    FHost->Detach();
    FShutDown = true;
    FRunningJobs.clear();
    FRunQueue.Clear();
    FNextGroup = nullptr;
    return allEnded;
}

}  // namespace mv
