#pragma once
// The next runs of a schedule group, as the scheduler will make them: when
// each of its coming periods is reported and over which data range. For the
// group editor's "Next runs" list and the command line; plain C++, any
// thread, no clock read (the moment of evaluation is passed in).

#include "core/timing/DateTime.h"

#include <string>
#include <vector>

namespace mv {

class TVidUduzadevGroupItem;

// One period of a group and the run that reports it.
struct TNextRun {
    TDateTime RunAt = 0;        // when the job that reports this period starts
    TDateTime PeriodStart = 0;  // the period's start (names its output file)
    TDateTime DataStart = 0;    // the report's StartTime; 0 without a data range
    TDateTime DataEnd = 0;      // the report's EndTime; 0 without a data range
    bool HasDataRange = false;  // the report takes a time range (Report.TimeRange)
};

// The most periods NextRuns gives; a larger count is taken as this.
inline constexpr int kMaxNextRuns = 1000;

// The group's next `count` periods from the one it owes, evaluated at `now`
// as the scheduler evaluates it (RunTimes.h) and walked as its jobs walk it:
// a job starts at the group's due time and reports, oldest first, every
// period that has begun by then (so periods owed from the past all run at
// the first run-grid time at or after `now`); each job is taken to end one
// second after it started, when the group is evaluated again from the
// period after its last report (a report without a time range: from then). The data range of each period is the one
// the job gives the report (GroupDataRange).
//
// Empty for a disabled group, a count below 1, and a group without run
// times (no run grid: an "As Entered" interval of zero, a kind outside the
// list). Throws EConvertError, with the scheduler's text, when the group's
// times cannot be computed at `now` (its period start or `now` outside the
// time scale), as the scheduler then reports the group and never starts it.
// Periods that would lie beyond the time scale end the list early. A group
// whose job runs now is forecast as if it had ended.
std::vector<TNextRun> NextRuns(const TVidUduzadevGroupItem& group, TDateTime now, int count);

// The runs as text lines for the command line: a header line, then one line
// per run, with tab-separated columns
//   group, run at, period start, data from, data to
// (`groupNumber`; dates as "yyyy-mm-dd hh:nn:ss"; both data columns empty
// for a report without a data range). Every line ends with "\n".
std::string FormatNextRuns(const std::vector<TNextRun>& runs, int groupNumber);

}  // namespace mv
