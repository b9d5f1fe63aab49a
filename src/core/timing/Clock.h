#pragma once
// The one source of "now" for the scheduler's logic.
//
// Code that needs the current time reads CurrentClock().Now(); it never asks
// the system directly. Tests install a TSimulatedClock with TScopedClock and
// set or advance it, so that days of scheduling run in milliseconds without
// sleeping.

#include "core/timing/DateTime.h"

#include <atomic>
#include <cstdint>

namespace mv {

class TClock {
public:
    virtual ~TClock();
    // The current local wall-clock date-time.
    virtual TDateTime Now() const = 0;
    // The wall clock in milliseconds, for measuring its steps (the clock
    // guard): universal time, since local time moves by an hour at a
    // daylight-saving change, which is no jump of the clock. By default
    // Now() in milliseconds.
    virtual std::int64_t WallMs() const;
    // Milliseconds from an arbitrary origin of a clock nobody sets: it
    // moves at the pace of real time, whatever is done to the wall clock.
    // The clock guard takes a wall-clock step that differs from its step as
    // a jump of the wall clock. By default the system's (MonotonicMsNow).
    virtual std::int64_t MonotonicMs() const;
};

// The system's boot-time clock in milliseconds: monotonic, and it goes on
// counting while the machine is suspended (CLOCK_MONOTONIC stands still
// then, so a night's suspend would look like the wall clock jumping ahead).
std::int64_t MonotonicMsNow();

// The system's local wall-clock time, to the millisecond.
class TSystemClock final : public TClock {
public:
    TDateTime Now() const override;
    std::int64_t WallMs() const override;  // universal time since 1970
};

// A clock that stands still until it is set or advanced. Reads and changes
// may come from different threads. It keeps whole milliseconds, so that a
// million one-second steps land exactly where one big step would.
//
// Set and Advance move time itself: the monotonic reading moves by the same
// step (also back, so that a test that sets the time back sees no clock
// jump). Jump moves only the wall clock, as an operator or a bad time
// server setting the clock does.
class TSimulatedClock final : public TClock {
public:
    explicit TSimulatedClock(TDateTime start = 0);
    TDateTime Now() const override;
    std::int64_t MonotonicMs() const override;
    void Set(TDateTime t);                     // rounded to the millisecond
    void Advance(TDateTime days);              // may be negative
    void AdvanceSeconds(double seconds);       // may be negative
    void Jump(TDateTime days);                 // the wall clock only; may be negative
    void JumpSeconds(double seconds);          // the same

private:
    void Move(std::int64_t ms, bool monotonic);

    std::atomic<std::int64_t> FMSecs;          // milliseconds since 12/30/1899
    std::atomic<std::int64_t> FMonotonic{0};   // milliseconds from the clock's making
};

// The process-wide clock: a TSystemClock unless a TScopedClock has installed
// another one. The returned reference stays valid while the installing scope
// lives.
TClock& CurrentClock();

// Installs a clock for the lifetime of this object and restores the previous
// one afterwards. Scopes must nest (destroy in reverse order of creation).
class TScopedClock {
public:
    explicit TScopedClock(TClock& clock);
    ~TScopedClock();
    TScopedClock(const TScopedClock&) = delete;
    TScopedClock& operator=(const TScopedClock&) = delete;

private:
    TClock* FPrevious;
};

// The current date-time from CurrentClock().
inline TDateTime Now() { return CurrentClock().Now(); }

}  // namespace mv
