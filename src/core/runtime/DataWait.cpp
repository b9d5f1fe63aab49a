/*
 * Judges whether a period's data are complete enough to report, using the readiness a report gave,
 * and words that judgement for the status log. JudgeDataReadiness turns either a complete-up-to
 * time or a percentage into a percent present and a verdict measured against the data deadline.
 * DataWaitText and DataIncompleteText then phrase a judgement, using HowFar and PercentText for
 * how much data is present. No state is shared between calls.
 */
#include "core/runtime/DataWait.h"

#include "core/runtime/RunTimes.h"

#include <algorithm>
#include <cstdio>

namespace mv {

namespace {

// Times are shown in the StartFrom pattern, so status lines read like the schedule's own dates.
std::string Shown(TDateTime t) { return FormatDateTime(kStartFromPattern, t); }

std::string PercentText(double p) {
    char buf[32];
    // One decimal place and a literal percent sign, so 75 becomes "75.0 %".
    std::snprintf(buf, sizeof buf, "%.1f %%", p);
    return buf;
}

// How far the data are, in words: "are complete up to ...", "are 75.0 %
// complete", "have not arrived yet".
std::string HowFar(const TDataJudgement& j) {
    if (j.CompleteUntil) {
        // A complete-up-to time of zero or below means no data at all, not data up to the epoch.
        if (*j.CompleteUntil <= 0) return "have not arrived yet";
        return "are complete up to " + Shown(*j.CompleteUntil);
    }
    return "are " + PercentText(j.Percent) + " complete";
}

}  // namespace

TDataJudgement JudgeDataReadiness(std::optional<TDateTime> completeUntil, std::optional<double> percent,
                                  TDateTime dataStart, TDateTime dataEnd, int deadlineHours, TDateTime now) {
    // TDateTime counts days, so half a second is 0.5/86400 of a day.
    constexpr TDateTime kLeeway = 0.5 / kSecsPerDay;
    TDataJudgement j;
    j.CompleteUntil = completeUntil;
    bool complete = false;
    if (completeUntil) {
        // With the leeway, data ending 0.4 s before dataEnd still count as complete.
        complete = *completeUntil >= dataEnd - kLeeway;
        const TDateTime span = dataEnd - dataStart;
        // Example: start 0, end 1.0, completeUntil 0.75 gives 75.0. An empty or reversed span
        // gives 0.
        j.Percent = complete ? 100.0
                    : span > 0 ? std::clamp((*completeUntil - dataStart) / span * 100.0, 0.0, 100.0)
                               : 0.0;
        // Never 100 % for data short of the end, however little is missing.
        if (!complete) j.Percent = std::min(j.Percent, 99.9);
    } else {
        // Without a complete-up-to time the given percent is used, and a missing one counts as 0.
        j.Percent = std::clamp(percent.value_or(0.0), 0.0, 100.0);
        complete = j.Percent >= 100.0;
    }
    // Hours become days: 6 hours puts the deadline at dataEnd + 0.25.
    j.Deadline = dataEnd + deadlineHours / 24.0;
    if (complete) {
        j.Verdict = TDataVerdict::Complete;
    } else if (now < j.Deadline) {
        j.Verdict = TDataVerdict::Wait;
        // Rechecks every five minutes but never past the deadline, so the last look falls on it,
        // where now < Deadline fails and the verdict becomes Deadline.
        j.RecheckAt = std::min(now + kDataRecheckMinutes / (24.0 * 60.0), j.Deadline);
    } else {
        j.Verdict = TDataVerdict::Deadline;
    }
    return j;
}

std::string DataWaitText(int group, TDateTime periodStart, const TDataJudgement& j) {
    return "Group " + std::to_string(group) + ": the data of the period " + Shown(periodStart) + " " + HowFar(j) +
           "; the report waits for them until " + Shown(j.Deadline) + " at the latest.";
}

std::string DataIncompleteText(int group, TDateTime periodStart, const TDataJudgement& j) {
    std::string text = "Group " + std::to_string(group) + ": the data of the period " + Shown(periodStart) +
                       " were still incomplete at its data deadline " + Shown(j.Deadline) + " (" +
                       PercentText(j.Percent) + " present";
    // A complete-up-to of 0 means nothing arrived, so it is left out of the sentence.
    if (j.CompleteUntil && *j.CompleteUntil > 0) text += ", complete up to " + Shown(*j.CompleteUntil);
    return text + "); the report was delivered as it stands, and the period ledger marks it incomplete.";
}

std::string DataNoWaitText(int group, std::string_view why) {
    return "Group " + std::to_string(group) + ": waits for data, but " + std::string(why) +
           "; the report runs without waiting.";
}

}  // namespace mv
