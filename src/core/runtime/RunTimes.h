#pragma once
// Run-time arithmetic of a schedule group: where its next period starts, how
// long a period is, when its run grid next fires, and how groups are ordered
// by due time.
//
// The moment of evaluation is passed in as `now`; the overloads without it
// read CurrentClock(), as does AdvancePeriod. Grid arithmetic is done in
// whole seconds on the 32-bit time scale (TimeScale.h); an instant that does
// not fit the scale throws EConvertError instead of wrapping into another
// time.

#include "core/schedule/ScheduleDataDef.h"
#include "core/timing/DateTime.h"
#include "core/timing/TimeExpression.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace mv {

// The text form of a rewritten period start and of the "Next Time" label.
inline constexpr std::string_view kStartFromPattern = "mm/dd/yyyy hh:nn:ss";

// Whether `text` is one of the twenty keywords a StartFrom may be (exact
// after upper-casing: blanks or an offset make it a date text).
bool IsStartFromKeyword(std::string_view text);

// The period start a StartFrom text names, for `now`: empty text, text that
// does not read as "mm/dd/yyyy[ hh:nn:ss]" and dates before 01/01/1900 give
// `now`; a year of one or two digits lies within 50 years of `now`'s. Uses
// only the explicit pattern, never any process-wide setting or the clock.
TDateTime StartFromToDateTime(std::string_view startFrom, TDateTime now);

// PeriodStart from StartFrom as read at `now` (a keyword counts from it, an
// unreadable text gives it), then ComputeRunTimes(group, true, now). Throws
// EConvertError when the period start or `now` lies outside the time scale
// (the group's PeriodStart may be set, its run times are left as they were).
void EvaluateStartFrom(TVidUduzadevGroupItem& group, TDateTime now);
// The same at Now().
void EvaluateStartFrom(TVidUduzadevGroupItem& group);

// Sets Period and NextRun and, with `full`, CatchUpRun (the first grid point
// at or after `now`) from PeriodStart, BaseTime, IntType and Interval. Throws
// EConvertError when a time falls outside the time scale; nothing is changed
// then.
void ComputeRunTimes(TVidUduzadevGroupItem& group, bool full, TDateTime now);
// The same at Now().
void ComputeRunTimes(TVidUduzadevGroupItem& group, bool full);

// After a report: PeriodStart moves on by Period (when Period > 0 and `now`
// is not before PeriodStart), StartFrom is rewritten as "mm/dd/yyyy
// hh:nn:ss", run times recomputed (not CatchUpRun). Returns whether it moved.
// Throws EConvertError, leaving the group unchanged, when the new start does
// not fit the time scale.
bool AdvancePeriod(TVidUduzadevGroupItem& group, TDateTime now);
// The same at Now().
bool AdvancePeriod(TVidUduzadevGroupItem& group);

// The data range the group's report is given for the period at its
// PeriodStart (StartTime and EndTime): GetReportTimeRange of its TimeFrom,
// TimeTo, AbsTimeFrom and AbsTimeTo. Meaningful only when the report takes
// a time range (Report.TimeRange). Never throws.
TReportTimeRange GroupDataRange(const TVidUduzadevGroupItem& group);

// The later of NextRun and CatchUpRun, or RetryAt when that is set and earlier.
inline TDateTime DueTime(const TVidUduzadevGroupItem& group) {
    const TDateTime due = group.NextRun > group.CatchUpRun ? group.NextRun : group.CatchUpRun;
    return group.RetryAt > 0 && group.RetryAt < due ? group.RetryAt : due;
}

// The longest wait between two attempts of a failed period, in minutes.
inline constexpr int kMaxRetryMinutes = 30;
// When a period that failed `failures` times in a row (1 for the first), the
// last at `failedAt`, is tried again: 1, 2, 4, 8, ... minutes later, at most
// kMaxRetryMinutes. The group's own due time still comes first when earlier
// (DueTime with RetryAt set to this).
TDateTime RetryTime(TDateTime failedAt, int failures);

// Periods counted by PeriodsOwed at most.
inline constexpr std::int64_t kMaxPeriodsOwed = 100000;
// How many periods `group` owes at `now`: those from its PeriodStart that
// have begun by then, stepped as a job steps them (AdvancePeriod), at most
// `cap`. 0 for a group without a period. Never throws.
std::int64_t PeriodsOwed(const TVidUduzadevGroupItem& group, TDateTime now, std::int64_t cap = kMaxPeriodsOwed);

// -1, 0 or 1: groups with a positive NextRun by due time first, then those
// whose NextRun is 0, then those with a negative NextRun (never due). A
// total preorder, so a heap ordered by it stays valid.
int CompareDueTimes(const TVidUduzadevGroupItem& a, const TVidUduzadevGroupItem& b);

}  // namespace mv
