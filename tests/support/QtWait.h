#pragma once
// Waiting in the window tests for what the event loop brings about (a
// message posted by another thread, a queued signal, a child process that
// ends), with failures reported to GoogleTest.
//
// QtTest's own macros (QTRY_VERIFY, QTRY_COMPARE, QVERIFY, QCOMPARE, ...)
// report to QtTest's logger, which a GoogleTest binary never reads: there
// they fail nothing. Use these instead:
//
//     MV_EXPECT_SOON(w->memoStatus->toPlainText().contains("done"));
//     MV_ASSERT_SOON(database.Connected) << "the start-up connect never ran";
//
// The wait is bounded generously (kEventWait) because it only ends early:
// a condition that holds returns at once, and the bound matters only when
// the test is failing, also on slow sanitizer builds.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>

namespace mv::test {

inline constexpr std::chrono::milliseconds kEventWait{20000};

// Runs the event loop until `done()` holds (true) or `within` has passed
// (false). `done` is checked after every batch of events and at least every
// 10 ms, so a condition that another thread changes without posting an
// event is seen too. Objects deleted with deleteLater() go meanwhile, as
// they would in the program's own loop.
template <class TDone>
bool ProcessEventsUntil(TDone&& done, std::chrono::milliseconds within = kEventWait) {
    const QDeadlineTimer deadline(within);
    QTimer tick;  // wakes the blocking wait below
    tick.start(10);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

}  // namespace mv::test

// A failure names the condition; more can be streamed after the macro.
// The switch keeps a following `else` from binding to the hidden `if`.
#define MV_SOON_IMPL_(cond, fail)                                                                            \
    switch (0)                                                                                               \
    case 0:                                                                                                  \
    default:                                                                                                 \
        if (::mv::test::ProcessEventsUntil([&]() -> bool { return static_cast<bool>(cond); })) {             \
        } else                                                                                               \
            fail() << "still false after " << ::mv::test::kEventWait.count() << " ms of events: " #cond "\n"

// Waits for `cond`; a non-fatal failure when it does not come.
#define MV_EXPECT_SOON(cond) MV_SOON_IMPL_(cond, ADD_FAILURE)
// Waits for `cond`; ends the test when it does not come.
#define MV_ASSERT_SOON(cond) MV_SOON_IMPL_(cond, FAIL)
