#pragma once
// The clock guard: notices the wall clock jumping, while the program runs
// and across a stop, so that a clock set wrong neither makes reports for
// periods whose data do not exist yet nor makes a delivered period again.
//
// At each run-timer tick the wall clock's step is compared with the step of
// a clock nobody sets (TClock::MonotonicMs); a difference of more than
// kClockJumpMs is a jump.
//  - Forward by more than the shortest period of an enabled group: a hold
//    begins. The scheduler starts no catch-up of more than one period while
//    it lasts. It ends when the operator confirms the clock (the window's
//    question, `--confirm-clock` through the ledger value kClockConfirmValue,
//    SIGUSR1), or by itself when the clock is set right again (back within
//    kClockJumpMs of where the monotonic clock says it should be).
//  - Back: the clock is "behind" until it passes the latest time the
//    program ran at; meanwhile the scheduler moves a group past periods the
//    ledger shows delivered instead of making them again.
// At the first tick the latest time the program ran at (kLastTickValue,
// written at most once a minute) and the latest period the groups made are
// compared with the clock: either lying ahead is a clock that went back.
//
// Main thread only (the scheduler's tick). Posts its own status messages.

#include "core/ledger/LedgerStore.h"
#include "core/timing/DateTime.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace mv {

// Ledger values: the latest wall-clock time the program ran at (UTC
// milliseconds since 1970, as decimal text), and a confirmation of the
// clock asked from the command line (any text; the scheduler clears it).
inline constexpr std::string_view kLastTickValue = "clock.last-tick";
inline constexpr std::string_view kClockConfirmValue = "clock.confirm";
// A wall-clock step this far from the monotonic one is a jump.
inline constexpr std::int64_t kClockJumpMs = 2 * 60 * 1000;
// The last tick is written this often at most.
inline constexpr std::int64_t kLastTickWriteMs = 60 * 1000;
// The ledger's wait reason, and the "Next Time" label, of a held group.
inline constexpr std::string_view kClockJumpReason = "clock jump";
inline constexpr std::string_view kClockJumpLabel = "waiting: clock jump";

// Who confirmed the clock, for the status message.
inline constexpr std::string_view kConfirmedInWindow = "in the window";
inline constexpr std::string_view kConfirmedBySignal = "by SIGUSR1";
inline constexpr std::string_view kConfirmedByCommand = "by --confirm-clock";

// "2 days 50 minutes", "3 hours", "1 minute 30 seconds": seconds only under an
// hour, to the nearest minute above.
std::string FormatClockSpan(std::int64_t ms);

// What a tick found that the scheduler acts on.
struct TClockCheck {
    bool HoldBegan = false;
    bool HoldEnded = false;
    bool Confirmed = false;  // ended by the operator's confirmation (else: the clock set right)
    // The clock went back (also when set right during a hold): due times
    // computed at the later time are wrong now.
    bool WentBack = false;
};

class TClockGuard {
public:
    // `ledger` may be null: no last tick is kept and only the window and the
    // signal confirm.
    TClockGuard(ILedgerStore* ledger, std::function<void(std::string_view)> post);

    // At every run-timer tick. `shortestPeriod`: the shortest period of an
    // enabled group, in days (0: none); `latestMade`: called at the first
    // tick only, the start of the latest period a group has made (local
    // time; 0 when none), whose lying ahead of the clock says it went back.
    TClockCheck Tick(TDateTime shortestPeriod, const std::function<TDateTime()>& latestMade);
    // The window's question or SIGUSR1: taken at the next tick.
    void RequestConfirm(std::string_view how);

    bool Holding() const { return FHold.has_value(); }
    // The clock is behind the latest time the program ran at.
    bool Behind() const;
    // The latest wall-clock time the program ran at, in local time.
    TDateTime LatestRun() const;
    // While holding: the question the window asks.
    std::string Question() const;

private:
    struct THold {
        std::int64_t TrustedWall = 0;  // where the wall clock should have been at the jump
        std::int64_t Mono = 0;         // the monotonic reading then
        std::int64_t Span = 0;         // how far it jumped
    };
    void StartUp(std::int64_t wall, TDateTime now, const std::function<TDateTime()>& latestMade);
    bool ConfirmAsked(std::string& how);
    void WriteLastTick(std::int64_t mono, bool now);
    std::string Local(std::int64_t wallMs) const;  // a wall reading as local "mm/dd/yyyy hh:nn:ss"

    ILedgerStore* FLedger;
    std::function<void(std::string_view)> FPost;
    bool FStarted = false;
    std::int64_t FPrevWall = 0, FPrevMono = 0;
    std::int64_t FHighWater = 0;  // the latest trusted wall reading
    std::optional<THold> FHold;
    std::string FConfirm;  // asked from the window or by signal
    std::optional<std::int64_t> FLastWrite;  // monotonic reading of the last write of the last tick
};

}  // namespace mv
