#include "core/runtime/NextRuns.h"

#include "core/runtime/RunTimes.h"
#include "core/schedule/ScheduleDataDef.h"

#include <algorithm>

namespace mv {

namespace {

// How long a job is taken to last. A group evaluated from "Now" at its end
// starts its next period then; a job that ended within the second of its
// start would leave a period start that the next job reaches twice.
constexpr TDateTime kJobLength = 1.0 / 86400;  // one second

TNextRun RunOf(const TVidUduzadevGroupItem& g, TDateTime runAt) {
    TNextRun run;
    run.RunAt = runAt;
    run.PeriodStart = g.PeriodStart;
    run.HasDataRange = g.Report.TimeRange;
    if (run.HasDataRange) {
        const TReportTimeRange range = GroupDataRange(g);
        run.DataStart = range.From;
        run.DataEnd = range.To;
    }
    return run;
}

}  // namespace

std::vector<TNextRun> NextRuns(const TVidUduzadevGroupItem& group, TDateTime now, int count) {
    std::vector<TNextRun> runs;
    if (!group.Enabled || count < 1) return runs;
    const std::size_t wanted = static_cast<std::size_t>(std::min(count, kMaxNextRuns));
    TVidUduzadevGroupItem g(now);
    g.Assign(group);
    // Run state is the scheduler's, possibly stale; a kind outside the list
    // gets none from the evaluation and must not fire on old times.
    g.Period = 0;
    g.NextRun = 0;
    g.CatchUpRun = 0;
    // As BuildRunQueue evaluates it; a failure here is the scheduler's 1700.
    EvaluateStartFrom(g, now);
    // Every job reports at least one period (its due time is at or after
    // its period start) and starts after the one before; the bound only
    // guards against a group whose times stand still.
    for (std::size_t jobs = 0; runs.size() < wanted && jobs < 2 * wanted + 2; ++jobs) {
        if (!(g.NextRun > 0) || !(g.Period > 0)) break;
        const TDateTime runAt = DueTime(g);
        try {
            // The job: every period begun by its start (TWorkThread::RunJob).
            while (runs.size() < wanted && g.PeriodStart <= runAt && g.Period > 0) {
                runs.push_back(RunOf(g, runAt));
                if (!AdvancePeriod(g, runAt)) break;
            }
            // Its end (TScheduler::JobFinished): evaluated again from there.
            ApplyStartFromRule(g);
            EvaluateStartFrom(g, runAt + kJobLength);
        } catch (const EConvertError&) {
            break;  // the next period lies beyond the time scale
        }
    }
    return runs;
}

std::string FormatNextRuns(const std::vector<TNextRun>& runs, int groupNumber) {
    constexpr std::string_view kPattern = "yyyy-mm-dd hh:nn:ss";
    std::string out = "group\trun at\tperiod start\tdata from\tdata to\n";
    const std::string number = std::to_string(groupNumber);
    for (const TNextRun& r : runs) {
        out += number;
        out += '\t';
        out += FormatDateTime(kPattern, r.RunAt);
        out += '\t';
        out += FormatDateTime(kPattern, r.PeriodStart);
        out += '\t';
        if (r.HasDataRange) out += FormatDateTime(kPattern, r.DataStart);
        out += '\t';
        if (r.HasDataRange) out += FormatDateTime(kPattern, r.DataEnd);
        out += '\n';
    }
    return out;
}

}  // namespace mv
