#pragma once
// What became of a group's periods, for whoever must tell the operator
// (failure notices): the scheduler reports each failed and each delivered
// period on the main thread as its job's result comes back.

#include "core/timing/DateTime.h"

#include <cstdint>
#include <string>

namespace mv {

struct TGroupOutcome {
    std::string GroupId;       // the group's identity (never empty)
    int GroupNumber = 0;
    std::string ReportTitle;
    TDateTime Period = 0;      // the period that failed or was delivered
    std::string Error;         // PeriodFailed: the error text, as posted
    std::int64_t PeriodsOwed = 0;  // periods the group owes now, up to the present
    TDateTime At = 0;          // when (wall clock)
};

// Called on the main thread; an implementation must not block (it queues
// whatever it sends) and must not throw.
class IGroupOutcomeListener {
public:
    virtual ~IGroupOutcomeListener() = default;
    virtual void PeriodFailed(const TGroupOutcome& outcome) = 0;
    virtual void PeriodDelivered(const TGroupOutcome& outcome) = 0;
};

}  // namespace mv
