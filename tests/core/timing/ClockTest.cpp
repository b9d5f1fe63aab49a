/*
 * Tests the clock layer: code reads time through CurrentClock and Now, a TScopedClock makes
 * another clock current for its lifetime and restores the previous one, a TSimulatedClock is moved
 * by Set, Advance and Jump, and TSystemClock reads the machine. The simulated clock keeps a wall
 * reading and a monotonic reading apart, and it is read from one thread while another advances it.
 */
#include "core/timing/Clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <ctime>
#include <thread>

namespace mv {
namespace {

// Scopes nest like a stack: leaving the inner scope gives back the outer clock, not the system
// one, and leaving the last scope gives back whatever clock was current before.
TEST(Clock, ScopedClocksNestAndRestore) {
    TClock* const system = &CurrentClock();
    TSimulatedClock a(EncodeDate(2024, 1, 31));
    TSimulatedClock b(EncodeDate(2030, 6, 1));
    {
        TScopedClock useA(a);
        EXPECT_EQ(&CurrentClock(), &a);
        EXPECT_EQ(Now(), EncodeDate(2024, 1, 31));
        {
            TScopedClock useB(b);
            EXPECT_EQ(Now(), EncodeDate(2030, 6, 1));
        }
        EXPECT_EQ(&CurrentClock(), &a);
    }
    EXPECT_EQ(&CurrentClock(), system);
}

TEST(Clock, SimulatedClockStepsAreExact) {
    TSimulatedClock clock(EncodeDateTime(2024, 1, 31, 23, 59, 59, 0));
    clock.AdvanceSeconds(1);
    EXPECT_EQ(clock.Now(), EncodeDate(2024, 2, 1));
    // A day in one-second steps lands exactly on the next day.
    for (int i = 0; i < 86400; ++i) clock.AdvanceSeconds(1);
    EXPECT_EQ(clock.Now(), EncodeDate(2024, 2, 2));
    // Advance counts in days: from 02/02 00:00, minus one and a half days is 01/31 12:00.
    clock.Advance(-1.5);
    EXPECT_EQ(clock.Now(), EncodeDateTime(2024, 1, 31, 12, 0, 0, 0));
    clock.Set(EncodeDate(1990, 7, 4));
    EXPECT_EQ(clock.Now(), EncodeDate(1990, 7, 4));
}

// Set and Advance move time itself, the monotonic reading with it; Jump
// moves only the wall clock, as setting a computer's clock does.
TEST(Clock, SimulatedJumpMovesOnlyTheWallClock) {
    TSimulatedClock clock(EncodeDate(2024, 3, 7));
    const std::int64_t mono = clock.MonotonicMs();
    clock.AdvanceSeconds(90);
    clock.Set(EncodeDateTime(2024, 3, 7, 0, 2, 0, 0));
    // The 90 seconds of Advance plus the 30 seconds that Set adds, from 00:01:30 to 00:02:00, make
    // 120000 ms.
    EXPECT_EQ(clock.MonotonicMs() - mono, 120000);
    clock.Jump(2);
    clock.JumpSeconds(-30);
    EXPECT_EQ(clock.Now(), EncodeDateTime(2024, 3, 9, 0, 1, 30, 0));
    EXPECT_EQ(clock.MonotonicMs() - mono, 120000);
    // Here WallMs equals Now times milliseconds per day, rounded to the nearest.
    EXPECT_EQ(clock.WallMs(), std::llround(clock.Now() * kMSecsPerDay));
}

// The system's wall clock in universal milliseconds, and a monotonic clock
// that moves on with real time.
TEST(Clock, SystemClockReadsUniversalAndMonotonicTime) {
    const TSystemClock clock;
    // time() drops the fraction of a second, so the upper bound adds 999 ms.
    const std::int64_t before = static_cast<std::int64_t>(std::time(nullptr)) * 1000;
    const std::int64_t wall = clock.WallMs();
    const std::int64_t after = static_cast<std::int64_t>(std::time(nullptr)) * 1000 + 999;
    EXPECT_GE(wall, before);
    EXPECT_LE(wall, after);
    const std::int64_t a = clock.MonotonicMs();
    EXPECT_GE(clock.MonotonicMs(), a);
}

TEST(Clock, SimulatedClockReadsWhileAnotherThreadAdvances) {
    TSimulatedClock clock(EncodeDate(2024, 1, 1));
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 100000; ++i) clock.AdvanceSeconds(1);
        done = true;
    });
    TDateTime previous = clock.Now();
    while (!done) {
        const TDateTime t = clock.Now();
        // Each read must be at or after the one before while the writer steps.
        ASSERT_GE(t, previous);
        previous = t;
    }
    writer.join();
    EXPECT_EQ(clock.Now(), EncodeDate(2024, 1, 1) + 100000 / 86400.0);
}

TEST(Clock, SystemClockIsLocalWallClockTime) {
    const std::time_t before = std::time(nullptr);
    const TDateTime now = TSystemClock().Now();
    const std::time_t after = std::time(nullptr);
    std::tm lo{}, hi{};
    localtime_r(&before, &lo);
    localtime_r(&after, &hi);
    // A leap second (tm_sec 60) is clamped to 59 so both bounds stay valid times; the high bound
    // adds 999 ms for the fraction that time() drops.
    const TDateTime low = EncodeDateTime(lo.tm_year + 1900, lo.tm_mon + 1, lo.tm_mday, lo.tm_hour,
                                         lo.tm_min, std::min(lo.tm_sec, 59), 0);
    const TDateTime high = EncodeDateTime(hi.tm_year + 1900, hi.tm_mon + 1, hi.tm_mday, hi.tm_hour,
                                          hi.tm_min, std::min(hi.tm_sec, 59), 999);
    EXPECT_GE(now, low);
    EXPECT_LE(now, high);
}

}  // namespace
}  // namespace mv
