#pragma once
// Waiting for late data: whether a period's data are complete enough to
// make its report, as the report's readiness query says, and what the
// status says while the job waits or when it delivers at the deadline.
// Plain functions of their arguments: any thread.

#include "core/timing/DateTime.h"

#include <optional>
#include <string>
#include <string_view>

namespace mv {

// The ledger's wait reason and the job hold's reason while a period waits.
inline constexpr std::string_view kDataWaitReason = "data";
// How often a waiting period asks again (until its deadline).
inline constexpr int kDataRecheckMinutes = 5;

enum class TDataVerdict {
    Complete,  // the data cover the range: make the report
    Wait,      // not yet, and the deadline has not come: hold the period
    Deadline,  // not yet, but the deadline has come: make it, marked incomplete
};

struct TDataJudgement {
    TDataVerdict Verdict = TDataVerdict::Complete;
    double Percent = 100;                    // share of the data range present, 0..100
    std::optional<TDateTime> CompleteUntil;  // as the report said (newest kind); 0: nothing
    TDateTime Deadline = 0;                  // the data range's end plus the group's deadline hours
    TDateTime RecheckAt = 0;                 // Wait: the next look, never past the deadline
};

// The readiness a report gave (exactly one of completeUntil and percent)
// against the data range [dataStart, dataEnd): complete when the data reach
// dataEnd (half a second's leeway) or 100 percent.
TDataJudgement JudgeDataReadiness(std::optional<TDateTime> completeUntil, std::optional<double> percent,
                                  TDateTime dataStart, TDateTime dataEnd, int deadlineHours, TDateTime now);

// "Group 3: the data of the period ... are complete up to ...; the report
// waits for them until ... at the latest."
std::string DataWaitText(int group, TDateTime periodStart, const TDataJudgement& j);
// The line of a period delivered at its deadline with incomplete data.
std::string DataIncompleteText(int group, TDateTime periodStart, const TDataJudgement& j);
// Why a group that waits for data runs a report without waiting: `why` is
// the rest of the sentence ("its report declares no readiness query").
std::string DataNoWaitText(int group, std::string_view why);

}  // namespace mv
