/*
 * Compares the wall clock with the monotonic clock at each tick and turns what it finds into
 * status messages, hold state and a TClockCheck for the scheduler. The first Tick runs StartUp,
 * which seeds FHighWater from the ledger's last tick and the latest made period. Later Ticks
 * compare the wall step with the monotonic step, begin or end a hold, and raise FHighWater while
 * no hold is on. WriteLastTick stores FHighWater as the last tick. Confirmations arrive in
 * FConfirm (RequestConfirm) or as a nonempty ledger value, and ConfirmAsked consumes them.
 */
#include "core/runtime/ClockGuard.h"

#include "core/runtime/RunTimes.h"
#include "core/timing/Clock.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <unistd.h>

namespace mv {

namespace {

// Appends "n name", adding an "s" unless n is 1, with a blank before it if text is already there;
// a zero count adds nothing, so empty units are skipped.
void Unit(std::string& s, std::int64_t n, std::string_view name) {
    if (n == 0) return;
    if (!s.empty()) s += ' ';
    s += std::to_string(n) + ' ' + std::string(name) + (n == 1 ? "" : "s");
}

// The whole text must be one decimal integer: trailing bytes, an empty string or overflow give
// nullopt, so a damaged last-tick value is ignored rather than read in part.
std::optional<std::int64_t> ParseMs(std::string_view text) {
    std::int64_t v = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
    return v;
}

}  // namespace

std::string FormatClockSpan(std::int64_t ms) {
    // The sign is dropped and the span is rounded to the nearest second: 1499 ms gives 1 second,
    // 1500 ms gives 2.
    std::int64_t seconds = (std::llabs(ms) + 500) / 1000;
    // Past an hour, to the nearest minute: a jump read a second after it happened is still "50 minutes".
    if (seconds >= 3600) seconds = (seconds + 30) / 60 * 60;
    // Example: 90,061,000 ms is 90,061 s, which rounds to 90,060 and reads "1 day 1 hour 1
    // minute"; 3,030,000 ms stays 3030 s and reads "50 minutes 30 seconds".
    const std::int64_t days = seconds / 86400, hours = seconds % 86400 / 3600, minutes = seconds % 3600 / 60;
    std::string s;
    Unit(s, days, "day");
    Unit(s, hours, "hour");
    Unit(s, minutes, "minute");
    // Seconds are shown only for spans under an hour; above that, rounding has already made them
    // zero.
    if (days == 0 && hours == 0) Unit(s, seconds % 60, "second");
    return s.empty() ? "0 seconds" : s;
}

TClockGuard::TClockGuard(ILedgerStore* ledger, std::function<void(std::string_view)> post)
    : FLedger(ledger), FPost(std::move(post)) {}

// Turns a wall reading into local time by shifting the current local Now by the reading's distance
// from the current wall reading; kMSecsPerDay converts milliseconds to days.
std::string TClockGuard::Local(std::int64_t wallMs) const {
    const TClock& clock = CurrentClock();
    return FormatDateTime(kStartFromPattern,
                          clock.Now() + static_cast<double>(wallMs - clock.WallMs()) / kMSecsPerDay);
}

TDateTime TClockGuard::LatestRun() const {
    const TClock& clock = CurrentClock();
    return clock.Now() + static_cast<double>(FHighWater - clock.WallMs()) / kMSecsPerDay;
}

// False before the first tick, since FHighWater is not seeded until then.
bool TClockGuard::Behind() const { return FStarted && CurrentClock().WallMs() < FHighWater; }

void TClockGuard::RequestConfirm(std::string_view how) { FConfirm = how; }

std::string TClockGuard::Question() const {
    if (!FHold) return {};
    return "The clock jumped forward by " + FormatClockSpan(FHold->Span) + ", to " +
           FormatDateTime(kStartFromPattern, Now()) +
           ". Is this time right?\n\nYes: the groups that were held make the periods they owe now.\n"
           "No: nothing is made for them yet; set the clock right and the hold ends by itself.";
}

// FHighWater starts at the current wall reading and is raised only when the last tick or the made
// period lies more than kClockJumpMs ahead.
void TClockGuard::StartUp(std::int64_t wall, TDateTime now, const std::function<TDateTime()>& latestMade) {
    FHighWater = wall;
    std::int64_t lastTick = 0;
    if (FLedger) {
        std::string value;
        // A ledger that cannot be read is said by its opening and by the
        // jobs; the guard then goes on with what it sees itself.
        if (FLedger->ReadValue(kLastTickValue, value).Ok())
            if (const auto ms = ParseMs(value)) lastTick = *ms;
    }
    const TDateTime made = latestMade ? latestMade() : 0;
    // The made period is in local time; its distance from local now is added to wall to put it on
    // the wall scale. For example, a period half a day ahead gives wall + 43,200,000.
    const std::int64_t madeMs = made > 0 ? wall + std::llround((made - now) * kMSecsPerDay) : 0;
    const std::int64_t ahead = std::max(lastTick, madeMs);
    // A gap of two minutes or less counts as drift: there is no message, and the high water stays
    // at wall.
    if (ahead - wall <= kClockJumpMs) return;
    FHighWater = ahead;
    FPost("Clock guard: the clock is " + FormatClockSpan(ahead - wall) + " behind " +
          (lastTick >= madeMs ? "the program's last run (" + Local(lastTick) + ")"
                              : "the latest period a group made (" + Local(madeMs) + ")") +
          ": it went back while the program was stopped (now " + FormatDateTime(kStartFromPattern, now) +
          "). Periods already delivered are not made again: until the clock passes " + Local(ahead) +
          ", a group whose next period the period ledger shows delivered moves past it.");
}

// A request from the window or a signal is taken first; the ledger value is then cleared after
// reading, so one command confirms once.
bool TClockGuard::ConfirmAsked(std::string& how) {
    if (!FConfirm.empty()) {
        how = FConfirm;
        FConfirm.clear();
        return true;
    }
    if (!FLedger) return false;
    std::string value;
    if (!FLedger->ReadValue(kClockConfirmValue, value).Ok() || value.empty()) return false;
    FLedger->WriteValue(kClockConfirmValue, "");
    how = kConfirmedByCommand;
    return true;
}

// Nothing is written while a hold lasts. Passing now as true skips the once-a-minute limit, which
// is measured on the monotonic clock so that wall jumps cannot shorten or stretch it.
void TClockGuard::WriteLastTick(std::int64_t mono, bool now) {
    if (!FLedger || FHold) return;
    if (!now && FLastWrite && mono - *FLastWrite < kLastTickWriteMs) return;
    FLastWrite = mono;
    // Not kept (a ledger that cannot be written, said by its opening and by
    // the jobs): only a clock set back while the program is stopped goes unseen.
    FLedger->WriteValue(kLastTickValue, std::to_string(FHighWater));
}

TClockCheck TClockGuard::Tick(TDateTime shortestPeriod, const std::function<TDateTime()>& latestMade) {
    const TClock& clock = CurrentClock();
    const std::int64_t wall = clock.WallMs(), mono = clock.MonotonicMs();
    const TDateTime now = clock.Now();
    TClockCheck check;
    // The first tick only seeds state, clears a stale confirmation and forces a write; it reports
    // no jump.
    if (!FStarted) {
        FStarted = true;
        StartUp(wall, now, latestMade);
        FPrevWall = wall;
        FPrevMono = mono;
        // A confirmation left from before this start answers no question of ours.
        if (FLedger) FLedger->WriteValue(kClockConfirmValue, "");
        WriteLastTick(mono, true);
        return check;
    }
    // Where the wall clock should be if it had moved as the monotonic clock did. For example, a
    // previous wall of 1,000,000 and 1,000 ms of monotonic time give 1,001,000 expected; a wall of
    // 1,301,000 then steps 300,000, a forward jump.
    const std::int64_t expected = FPrevWall + (mono - FPrevMono);
    const std::int64_t step = wall - expected;
    bool wrote = false;
    if (FHold) {
        // Projects the wall reading expected at the jump forward by the monotonic time that has
        // passed since then.
        const std::int64_t trusted = FHold->TrustedWall + (mono - FHold->Mono);
        std::string how;
        // Any reading no more than two minutes past the trusted time ends the hold. Within two
        // minutes either side, the clock is set right; further back, it also went back past the
        // jump, so FHighWater is raised to the trusted time.
        if (wall <= trusted + kClockJumpMs) {
            FHold.reset();
            check.HoldEnded = check.WentBack = true;
            if (wall >= trusted - kClockJumpMs) {
                FPost("Clock guard: the clock is right again (" + FormatDateTime(kStartFromPattern, now) +
                      ", within two minutes of the program's own timer): the hold ends. The held catch-ups made "
                      "nothing ahead; they make what they owe as their periods fall due.");
            } else {
                FHighWater = std::max(FHighWater, trusted);
                FPost("Clock guard: the clock went back by " + FormatClockSpan(trusted - wall) +
                      " beyond the time before its jump (now " + FormatDateTime(kStartFromPattern, now) +
                      "): the hold ends. The held catch-ups made nothing ahead, and periods already delivered are "
                      "not made again: until the clock passes " + Local(FHighWater) +
                      ", a group whose next period the period ledger shows delivered moves past it.");
            }
            // Forces the last-tick write at this tick, without waiting for the once-a-minute
            // limit.
            wrote = true;
        } else if (ConfirmAsked(how)) {
            FHold.reset();
            check.HoldEnded = check.Confirmed = true;
            FPost("Clock guard: the clock (" + FormatDateTime(kStartFromPattern, now) + ") was confirmed " + how +
                  ": the groups that were held make the periods they owe now.");
            wrote = true;
        }
    } else if (step > kClockJumpMs) {
        const std::string line = "Clock guard: the clock jumped forward by " + FormatClockSpan(step) + " (now " +
                                 FormatDateTime(kStartFromPattern, now) + "; the program's own timer says " +
                                 Local(expected) + ").";
        // A hold begins only when the jump exceeds the shortest period in milliseconds; a
        // shortestPeriod of 0 never holds. For an hourly group (3,600,000 ms), a 5-minute jump
        // only posts the line.
        if (shortestPeriod > 0 && step > std::llround(shortestPeriod * kMSecsPerDay)) {
            FHold = THold{expected, mono, step};
            check.HoldBegan = true;
            // Clears a command-line confirmation left from before, so only one given after this
            // hold begins can end it.
            if (FLedger) FLedger->WriteValue(kClockConfirmValue, "");
            FPost(line +
                  " Catch-ups of more than one period are held, so that no report is made for a period whose data "
                  "may not exist yet; groups that owe one period run as usual. If the new time is right, confirm "
                  "it: answer the question in the window, or run \"mvscheduler --confirm-clock\" in the program's "
                  "folder, or send the program SIGUSR1 (kill -USR1 " + std::to_string(::getpid()) +
                  "). If it is wrong, set the clock right: the hold then ends by itself and nothing is made for "
                  "the periods ahead.");
        } else {
            FPost(line + " No group's period is shorter than the jump: nothing is held.");
        }
    } else if (step < -kClockJumpMs) {
        // Going back starts no hold; FHighWater is left as it is, so Behind stays true until the
        // wall clock passes it.
        check.WentBack = true;
        FPost("Clock guard: the clock went back by " + FormatClockSpan(-step) + " (now " +
              FormatDateTime(kStartFromPattern, now) + "; the program's own timer says " + Local(expected) +
              "). Periods already delivered are not made again: until the clock passes " +
              Local(std::max(FHighWater, expected)) +
              ", a group whose next period the period ledger shows delivered moves past it.");
    }
    // A request that came while no hold was on answers no question.
    if (!FHold) FConfirm.clear();
    // During a hold the high water keeps its pre-jump value, so the jumped time is not taken as a
    // run time.
    if (!FHold) FHighWater = std::max(FHighWater, wall);
    // The previous readings move on at every tick, holds included, so each step measures only the
    // latest interval.
    FPrevWall = wall;
    FPrevMono = mono;
    WriteLastTick(mono, wrote);
    return check;
}

}  // namespace mv
