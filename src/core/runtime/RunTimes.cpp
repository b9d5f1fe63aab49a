#include "core/runtime/RunTimes.h"

#include "core/timing/Clock.h"
#include "core/timing/TimeExpression.h"
#include "core/timing/TimeKeywords.h"
#include "core/timing/TimeScale.h"
#include "platform/text/Text.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace mv {

namespace {

// 01/01/1900 00:00:00: an earlier StartFrom is taken as unreadable.
constexpr TDateTime kEarliestStartFrom = 2.0;

// The smallest multiple of c at or above v. Floor-based, so that instants
// before the scale's zero (negative v) align to the grid point at or after
// them, not to one a whole interval later.
std::int64_t AlignUp(std::int64_t v, std::int64_t c) {
    std::int64_t q = v / c;
    if (q * c < v) ++q;
    return q * c;
}

TDateTime GridAtOrAfter(TDateTime t, TDateTime baseTime, std::int64_t c) {
    const std::int64_t v = DateTimeToEpochSeconds(t - baseTime).Value;
    return EpochSecondsToDateTime(MakeEpochSeconds(AlignUp(v, c))) + baseTime;
}

TDateTime Eval(std::string_view keyword, TDateTime t) {
    return EpochSecondsToDateTime(EvalTimeExpression(keyword, DateTimeToEpochSeconds(t)));
}

// The period of the kinds with a fixed one, in days.
TDateTime FixedPeriod(TIntervalKind kind) {
    switch (kind) {
    case TIntervalKind::OneHour: return 1.0 / 24;
    case TIntervalKind::SixHours: return 0.25;
    case TIntervalKind::TwelveHours: return 0.5;
    default: return 1.0;  // Daily
    }
}

// A period start kept to the millisecond, so that repeated additions of a
// fractional period do not drift below a whole second.
TDateTime RoundToMillisecond(TDateTime t) { return std::round(t * 86400000.0) / 86400000.0; }

}  // namespace

bool IsStartFromKeyword(std::string_view text) {
    const TTimeKeyword* keyword = FindTimeKeyword(text::ToUpperAscii(text));
    return keyword && keyword->StartFromPlace >= 0;
}

TDateTime StartFromToDateTime(std::string_view startFrom, TDateTime now) {
    if (startFrom.empty()) return now;
    try {
        const TDateTime t = StrToDateTimeFmt(startFrom, kStartFromPattern, now);
        return t < kEarliestStartFrom ? now : t;
    } catch (const EConvertError&) {
        return now;
    }
}

void EvaluateStartFrom(TVidUduzadevGroupItem& group, TDateTime now) {
    const std::string& s = group.StartFrom;
    if (!s.empty() && IsStartFromKeyword(s))
        group.PeriodStart = EpochSecondsToDateTime(EvalTimeExpression(s, NowEpochSeconds(now)));
    else
        group.PeriodStart = StartFromToDateTime(s, now);
    group.EvaluatedFrom = s;
    ComputeRunTimes(group, true, now);
}

void EvaluateStartFrom(TVidUduzadevGroupItem& group) { EvaluateStartFrom(group, Now()); }

void ComputeRunTimes(TVidUduzadevGroupItem& group, bool full) { ComputeRunTimes(group, full, Now()); }

void ComputeRunTimes(TVidUduzadevGroupItem& group, bool full, TDateTime now) {
    // Only the time of day of BaseTime counts: a new group's BaseTime still
    // carries the date it was created on.
    const TDateTime baseTime = TimeOf(group.BaseTime);

    switch (group.IntType) {
    case TIntervalKind::OneHour: case TIntervalKind::SixHours: case TIntervalKind::TwelveHours:
    case TIntervalKind::Daily: case TIntervalKind::AsEntered: {
        const TDateTime period = group.IntType == TIntervalKind::AsEntered ? group.Interval : FixedPeriod(group.IntType);
        const std::int64_t c = std::llround(period * 86400.0);
        if (period <= 0 || c <= 0) {
            // No grid (also an interval below half a second, which has no
            // whole-second step): the group never fires.
            group.Period = period;
            group.NextRun = -1;
            return;
        }
        const TDateTime nextRun = GridAtOrAfter(group.PeriodStart, baseTime, c);
        TDateTime catchUp = group.CatchUpRun;
        if (full) {
            catchUp = GridAtOrAfter(now, baseTime, c);
            if (catchUp < now) catchUp += period;
        }
        group.Period = period;
        group.NextRun = nextRun;
        group.CatchUpRun = catchUp;
        return;
    }
    case TIntervalKind::Weekly: case TIntervalKind::Monthly: {
        const bool weekly = group.IntType == TIntervalKind::Weekly;
        const std::string_view next = weekly ? "NEXT WEEK" : "NEXT MONTH";
        const std::string_view self = weekly ? "THIS WEEK" : "THIS MONTH";
        const TDateTime a = Eval(next, group.PeriodStart);
        const TDateTime b = Eval(self, group.PeriodStart);
        const TDateTime period = a - b;
        TDateTime nextRun = a + baseTime;
        if (nextRun - period > now) nextRun -= period;
        TDateTime catchUp = group.CatchUpRun;
        if (full) {
            // The first grid point at or after now. Stepping back from the
            // next one by this group's period is wrong when the current
            // month is longer than PeriodStart's: restarted on 1 February
            // before BaseTime, a January period would wait until 1 March.
            // (On a Sunday "THIS WEEK" is the Sunday before, hence steps.)
            catchUp = Eval(self, now) + baseTime;
            for (int step = 0; step < 3 && catchUp < now; ++step) catchUp = Eval(next, catchUp - baseTime + 1) + baseTime;
        }
        group.Period = period;
        group.NextRun = nextRun;
        group.CatchUpRun = catchUp;
        return;
    }
    default:
        return;
    }
}

bool AdvancePeriod(TVidUduzadevGroupItem& group) { return AdvancePeriod(group, Now()); }

bool AdvancePeriod(TVidUduzadevGroupItem& group, TDateTime now) {
    if (!(group.Period > 0) || now < group.PeriodStart) return false;
    const TDateTime oldStart = group.PeriodStart, oldPeriod = group.Period, oldNext = group.NextRun;
    const std::string oldText = group.StartFrom;
    try {
        group.PeriodStart = RoundToMillisecond(group.PeriodStart + group.Period);
        group.StartFrom = FormatDateTime(kStartFromPattern, group.PeriodStart);
        ComputeRunTimes(group, false, now);
    } catch (...) {
        group.PeriodStart = oldStart;
        group.Period = oldPeriod;
        group.NextRun = oldNext;
        group.StartFrom = oldText;
        throw;
    }
    return true;
}

TReportTimeRange GroupDataRange(const TVidUduzadevGroupItem& group) {
    return GetReportTimeRange(
        TReportTimeRangeSpec{group.TimeFrom, group.TimeTo, group.AbsTimeFrom, group.AbsTimeTo, group.PeriodStart});
}

TDateTime RetryTime(TDateTime failedAt, int failures) {
    int minutes = kMaxRetryMinutes;
    if (failures < 6) minutes = std::min(1 << std::max(failures - 1, 0), kMaxRetryMinutes);
    // To the millisecond, as the clock keeps time: a time a hair after the
    // one meant would make the tick at that moment miss it.
    return RoundToMillisecond(failedAt + minutes / 1440.0);
}

std::int64_t PeriodsOwed(const TVidUduzadevGroupItem& group, TDateTime now, std::int64_t cap) {
    // Only what the period arithmetic reads: a copy of the whole group
    // would copy its station lists on every outcome.
    TVidUduzadevGroupItem g(now);
    g.BaseTime = group.BaseTime;
    g.IntType = group.IntType;
    g.Interval = group.Interval;
    g.PeriodStart = group.PeriodStart;
    const bool varies = g.IntType == TIntervalKind::Weekly || g.IntType == TIntervalKind::Monthly;
    std::int64_t owed = 0;
    try {
        ComputeRunTimes(g, false, now);
        while (owed < cap && g.Period > 0 && g.PeriodStart <= now) {
            ++owed;
            // AdvancePeriod's step, without the text it writes.
            g.PeriodStart = RoundToMillisecond(g.PeriodStart + g.Period);
            if (varies) ComputeRunTimes(g, false, now);
        }
    } catch (const EConvertError&) {
        // The next period lies beyond the time scale: none owed there.
    }
    return owed;
}

int CompareDueTimes(const TVidUduzadevGroupItem& a, const TVidUduzadevGroupItem& b) {
    auto rank = [](const TVidUduzadevGroupItem& g) { return g.NextRun > 0 ? 0 : (g.NextRun == 0 ? 1 : 2); };
    const int ra = rank(a), rb = rank(b);
    if (ra != rb) return ra < rb ? -1 : 1;
    if (ra != 0) return 0;
    const TDateTime da = DueTime(a), db = DueTime(b);
    return da < db ? -1 : (da > db ? 1 : 0);
}

}  // namespace mv
