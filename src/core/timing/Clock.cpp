/*
 * Supplies the process's sense of "now". The current clock sits in one atomic slot that starts out
 * pointing at a system clock, and TScopedClock swaps another clock in for the length of a scope.
 * The system clock reads local time, universal time and a boot-time counter. The simulated clock
 * keeps whole milliseconds in two atomics, a wall reading and a monotonic reading, which Set,
 * Advance and Jump move together or apart.
 */
#include "core/timing/Clock.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <time.h>

namespace mv {

namespace {

TSystemClock& SystemClock() {
    static TSystemClock clock;
    return clock;
}

// The static local is initialized once on first use, so the slot always starts at the system
// clock.
std::atomic<TClock*>& CurrentClockSlot() {
    static std::atomic<TClock*> slot{&SystemClock()};
    return slot;
}

}  // namespace

TClock::~TClock() = default;

std::int64_t TClock::WallMs() const { return std::llround(Now() * kMSecsPerDay); }

std::int64_t TClock::MonotonicMs() const { return MonotonicMsNow(); }

std::int64_t MonotonicMsNow() {
    timespec ts{};
    // CLOCK_BOOTTIME is tried first; if the call fails, CLOCK_MONOTONIC is read instead.
    if (::clock_gettime(CLOCK_BOOTTIME, &ts) != 0) ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::int64_t TSystemClock::WallMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

TDateTime TSystemClock::Now() const {
    const auto now = std::chrono::system_clock::now();
    const std::time_t secs = std::chrono::system_clock::to_time_t(now);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        now.time_since_epoch()) % 1000;
    std::tm local{};
    localtime_r(&secs, &local);
    // Before 1970 the remainder is negative, so 1000 is added to keep the milliseconds in 0..999.
    const int msec = static_cast<int>(ms.count() < 0 ? ms.count() + 1000 : ms.count());
    // A leap second (tm_sec 60) counts as the last second of its minute.
    return EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                          local.tm_min, local.tm_sec > 59 ? 59 : local.tm_sec, msec);
}

// The start is rounded to whole milliseconds; for example 0.5 day becomes 43,200,000.
TSimulatedClock::TSimulatedClock(TDateTime start) : FMSecs(std::llround(start * kMSecsPerDay)) {}

TDateTime TSimulatedClock::Now() const {
    return static_cast<double>(FMSecs.load()) / kMSecsPerDay;
}

std::int64_t TSimulatedClock::MonotonicMs() const { return FMonotonic.load(); }

void TSimulatedClock::Move(std::int64_t ms, bool monotonic) {
    FMSecs.fetch_add(ms);
    if (monotonic) FMonotonic.fetch_add(ms);
}

void TSimulatedClock::Set(TDateTime t) {
    const std::int64_t to = std::llround(t * kMSecsPerDay);
    const std::int64_t from = FMSecs.exchange(to);
    // The monotonic reading moves by the same signed step as the wall clock, so a Set back by an
    // hour also moves the monotonic reading back by 3,600,000.
    FMonotonic.fetch_add(to - from);
}

void TSimulatedClock::Advance(TDateTime days) { Move(std::llround(days * kMSecsPerDay), true); }

void TSimulatedClock::AdvanceSeconds(double seconds) { Move(std::llround(seconds * 1000.0), true); }

void TSimulatedClock::Jump(TDateTime days) { Move(std::llround(days * kMSecsPerDay), false); }

void TSimulatedClock::JumpSeconds(double seconds) { Move(std::llround(seconds * 1000.0), false); }

TClock& CurrentClock() { return *CurrentClockSlot().load(); }

// The previous clock is saved so that the destructor can restore it, which is why scopes must end
// in reverse order.
TScopedClock::TScopedClock(TClock& clock) : FPrevious(CurrentClockSlot().exchange(&clock)) {}

TScopedClock::~TScopedClock() { CurrentClockSlot().store(FPrevious); }

}  // namespace mv
