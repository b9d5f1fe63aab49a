/*
 * Tests the status log, which queues texts posted from any thread in a thread-safe list and, on a
 * drain, stamps each one and puts it on top of a memo, hands it to an echo callback and appends it
 * to an open log file. Test doubles stand in for the window: TTestMemo holds the lines and can be
 * told to throw, TTestLoop plays the main thread's event loop that is asked to drain, and
 * TTestDialog answers the file dialog. The fixture installs a simulated clock, so every stamp is
 * known in advance, and provides a temporary folder for log files. A log is attached to a memo and
 * optional waker before posting; a main-thread post drains at once, while a post from another
 * thread requests a drain and waits for it.
 */
#include "core/runtime/StatusLog.h"
#include "core/timing/Clock.h"
#include "core/timing/DateTime.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace mv {
namespace {

using test::ReadFile;

// The window's memo: newest line first. Locked so a test thread may look at
// it while the main thread drains.
class TTestMemo : public IStatusMemo {
public:
    int LineCount() const override {
        std::lock_guard lock(FLock);
        return static_cast<int>(FLines.size());
    }
    // Inserts go to the front, so dropping from the back removes the oldest lines; count must not
    // exceed the line count.
    void DeleteLastLines(int count) override {
        std::lock_guard lock(FLock);
        FLines.resize(FLines.size() - count);
    }
    void InsertFirstLine(const std::string& line) override {
        std::lock_guard lock(FLock);
        // FailAfter(n) lets n inserts through and throws on the next; -1 never throws. With
        // FailAfter(1) the first insert turns the counter to 0, the second sees 0, throws and
        // leaves -1, so later inserts succeed again.
        if (FFailAfter >= 0 && FFailAfter-- == 0) throw std::runtime_error("memo broke");
        FLines.insert(FLines.begin(), line);
    }
    void ShowFirstLine() override { ++FShown; }

    std::vector<std::string> Lines() const {
        std::lock_guard lock(FLock);
        return FLines;
    }
    void Fill(int count) {
        std::lock_guard lock(FLock);
        for (int i = 0; i < count; ++i) FLines.push_back("old " + std::to_string(i));
    }
    bool Contains(const std::string& text) const {
        std::lock_guard lock(FLock);
        for (const auto& l : FLines)
            if (l.ends_with("    " + text)) return true;
        return false;
    }
    void FailAfter(int inserts) { FFailAfter = inserts; }

    // Public and atomic so a test can read it without the lock; only ShowFirstLine raises it.
    std::atomic<int> FShown{0};

private:
    mutable std::mutex FLock;
    std::vector<std::string> FLines;
    int FFailAfter = -1;
};

// Stands in for the window's event loop on the test's own (main) thread:
// RequestDrain() only records the wish; Run() drains when asked.
class TTestLoop : public IStatusWaker {
public:
    explicit TTestLoop(TStatusLog& log) : FLog(log) {}
    // Can be called from any thread: both counters rise under the lock, and the notify comes after
    // the lock is released.
    void RequestDrain() override {
        {
            std::lock_guard lock(FLock);
            ++FRequests;
            ++FTotalRequests;
        }
        FWake.notify_one();
    }
    // Serves drain requests until `done` holds, then drains once more.
    template <class Pred>
    void Run(Pred done) {
        while (!done()) {
            std::unique_lock lock(FLock);
            // The wait gives up after 5 ms, so done() is checked again even when no request came.
            FWake.wait_for(lock, 5ms, [&] { return FRequests > 0; });
            const bool asked = FRequests > 0;
            FRequests = 0;
            // The lock is released before draining, so a poster's RequestDrain during the drain is
            // not blocked on FLock.
            lock.unlock();
            if (asked) FLog.DrainStatus();
        }
        // Picks up anything queued after the last request was seen, so no message is left behind
        // when done() turns true.
        FLog.DrainStatus();
    }
    // Counts every request since construction; Run resets only FRequests, so this shows whether a
    // post ever asked for a drain.
    int TotalRequests() {
        std::lock_guard lock(FLock);
        return FTotalRequests;
    }

private:
    TStatusLog& FLog;
    std::mutex FLock;
    std::condition_variable FWake;
    int FRequests = 0;
    int FTotalRequests = 0;
};

class TTestDialog : public ILogFileDialog {
public:
    std::string InitialDir() const override { return FInitialDir; }
    void SetInitialDir(const std::string& dir) override { FInitialDir = dir; }
    // Records the arguments and counts calls; the answer is FAnswer, where nullopt plays a
    // cancelled dialog.
    std::optional<std::string> Execute(std::string_view title, std::string_view filter,
                                       std::string_view defaultExt) override {
        FTitle = title;
        FFilter = filter;
        FDefaultExt = defaultExt;
        ++FShown;
        return FAnswer;
    }
    std::string FInitialDir;
    std::optional<std::string> FAnswer;
    std::string FTitle, FFilter, FDefaultExt;
    int FShown = 0;
};

class StatusLogTest : public ::testing::Test {
protected:
    // FClock is declared before FScope, so the scope installs an already built clock and is
    // destroyed before it.
    TSimulatedClock FClock{EncodeDateTime(2024, 3, 10, 13, 5, 7, 0)};
    TScopedClock FScope{FClock};
    test::TTempDir FDir{"mv-statuslog"};
};

// Serials start at 1 and rise by one for every Add, empty texts included; TakeFirst returns texts
// in arrival order, and on an empty list returns false and leaves its output untouched.
TEST(ThreadSafeStrings, KeepsArrivalOrderAndCountsSerials) {
    TThreadSafeStrings list;
    std::string text = "unchanged";
    EXPECT_FALSE(list.TakeFirst(text));
    EXPECT_EQ(text, "unchanged");
    EXPECT_EQ(list.Add("a"), 1u);
    EXPECT_EQ(list.Add(""), 2u);
    EXPECT_EQ(list.Add("a"), 3u);
    EXPECT_EQ(list.Count(), 3u);
    std::uint64_t serial = 0;
    ASSERT_TRUE(list.TakeFirst(text, serial));
    EXPECT_EQ(text, "a");
    EXPECT_EQ(serial, 1u);
    ASSERT_TRUE(list.TakeFirst(text));
    EXPECT_EQ(text, "");
    ASSERT_TRUE(list.TakeFirst(text, serial));
    EXPECT_EQ(serial, 3u);
    EXPECT_FALSE(list.TakeFirst(text));
}

TEST_F(StatusLogTest, ShownLineIsTimeStampFourBlanksAndText) {
    // The stamp is month, day, year, then the time to the second, and four blanks separate it from
    // the text.
    EXPECT_EQ(TStatusLog::ShownLine(EncodeDateTime(2024, 3, 10, 13, 5, 7, 0), "Ready."),
              "03/10/2024 13:05:07    Ready.");
    // The time is left out at exactly midnight.
    EXPECT_EQ(TStatusLog::ShownLine(EncodeDate(2024, 2, 29), "x"), "02/29/2024    x");
}

// A status message is one line wherever it is shown: the lines of a text
// are joined, so none goes out without its time stamp.
TEST_F(StatusLogTest, AMessageWithLineBreaksStaysOneLine) {
    // CR, LF and CRLF each end a line; a run of breaks gives one " | " and trailing breaks are
    // dropped.
    const struct {
        const char* Label;
        const char* Text;
        const char* Shown;
    } kCases[] = {
        {"engine error and call", "Error 1700: Error: the query failed\r\nExecute <REStartPrintJob>",
         "Error 1700: Error: the query failed | Execute <REStartPrintJob>"},
        {"query lines", "SQL = SELECT a\r\nFROM t\r\n", "SQL = SELECT a | FROM t"},
        {"lone LF and CR", "a\nb\rc", "a | b | c"},
        {"blank lines between", "a\r\n\r\nb", "a | b"},
        {"no break", "Ready.", "Ready."},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Label);
        const fs::path file = FDir.Path() / "one-line.log";
        // The log file is appended to, so each case starts from a removed file.
        fs::remove(file);
        TStatusLog log;
        TTestMemo memo;
        // With no waker, a post from the main thread still drains at once, so the memo, the echo
        // and the file all get the same line.
        log.Attach(&memo, nullptr);
        std::vector<std::string> echoed;
        log.SetEcho([&](const std::string& line) { echoed.push_back(line); });
        log.OpenLogFile(file.string());
        log.PostStatus(c.Text);
        log.StopLogging();
        const std::string line = std::string("03/10/2024 13:05:07    ") + c.Shown;
        EXPECT_EQ(memo.Lines(), std::vector<std::string>{line});
        EXPECT_EQ(echoed, std::vector<std::string>{line});
        EXPECT_EQ(ReadFile(file), line + "\r\n");
    }
}

TEST_F(StatusLogTest, MainThreadPostDrainsAtOnceNewestOnTop) {
    TStatusLog log;
    TTestMemo memo;
    TTestLoop loop(log);
    log.Attach(&memo, &loop);

    // An empty text is dropped: nothing is queued and nothing is shown.
    log.PostStatus("");
    EXPECT_EQ(log.Messages().Count(), 0u);
    EXPECT_EQ(memo.LineCount(), 0);

    log.PostStatus("Startup parameters loaded.");
    // The second line's stamp is two seconds later, 13:05:09; each post on the main thread shows
    // its line at once, so ShowFirstLine runs twice.
    FClock.AdvanceSeconds(2);
    log.PostStatus("Connected to database SensorsLite.");
    EXPECT_EQ(memo.Lines(), (std::vector<std::string>{
                                "03/10/2024 13:05:09    Connected to database SensorsLite.",
                                "03/10/2024 13:05:07    Startup parameters loaded."}));
    EXPECT_EQ(loop.TotalRequests(), 0) << "the main thread never waits for itself";
    EXPECT_EQ(memo.FShown, 2);
}

// Adding to Messages() only queues; one drain then inserts each text on top in arrival order, so
// the last added ends up first.
TEST_F(StatusLogTest, OneDrainInsertsInPostingOrderEachOnTop) {
    TStatusLog log;
    TTestMemo memo;
    log.Attach(&memo, nullptr);
    log.Messages().Add("first");
    log.Messages().Add("second");
    log.DrainStatus();
    const auto lines = memo.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].ends_with("second"));
    EXPECT_TRUE(lines[1].ends_with("first"));
}

// A memo of 640 or more lines is cut to its 511 newest before the drain's lines go in, so two new
// lines give 513; at 639 nothing is cut and 641 remain. Fill appends, so "old 0" is the newest old
// line and the cut removes from the high numbers.
TEST_F(StatusLogTest, MemoIsCutTo511OldestLinesFirstBeforeNewLinesGoIn) {
    const struct {
        const char* Label;
        int Before;
        int After;  // after one drain of two messages
    } kCases[] = {
        {"below the limit: nothing cut", 639, 641},
        {"at the limit", 640, 513},
        {"far above the limit", 1000, 513},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Label);
        TStatusLog log;
        TTestMemo memo;
        log.Attach(&memo, nullptr);
        memo.Fill(c.Before);
        log.Messages().Add("new 1");
        log.Messages().Add("new 2");
        log.DrainStatus();
        const auto lines = memo.Lines();
        ASSERT_EQ(static_cast<int>(lines.size()), c.After);
        EXPECT_TRUE(lines[0].ends_with("new 2"));
        EXPECT_TRUE(lines[1].ends_with("new 1"));
        EXPECT_EQ(lines[2], "old 0");  // the newest of the old lines survive
        EXPECT_EQ(lines.back(), "old " + std::to_string(c.After - 3));
    }
}

TEST_F(StatusLogTest, AFailingMemoKeepsUntakenMessagesForTheNextDrain) {
    TStatusLog log;
    TTestMemo memo;
    log.Attach(&memo, nullptr);
    // "a" goes in and inserting "b" throws; the drain catches it, "b" is already taken and lost,
    // and "c" stays queued for the next drain.
    memo.FailAfter(1);
    for (const char* t : {"a", "b", "c"}) log.Messages().Add(t);
    EXPECT_NO_THROW(log.DrainStatus());
    EXPECT_EQ(log.Messages().Count(), 1u);  // "b" was taken when the memo broke
    log.DrainStatus();
    const auto lines = memo.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].ends_with("c"));
    EXPECT_TRUE(lines[1].ends_with("a"));
}

TEST_F(StatusLogTest, PostFromTheDrainItselfDoesNotRecurseOrDeadlock) {
    TStatusLog log;
    TTestMemo memo;
    log.Attach(&memo, nullptr);
    bool posted = false;
    // The echo runs inside the drain; its nested post is queued and shown in the same drain, on
    // top, instead of starting a second drain.
    log.SetEcho([&](const std::string&) {
        if (!posted) {
            posted = true;
            log.PostStatus("from inside");
        }
    });
    log.PostStatus("outside");
    const auto lines = memo.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].ends_with("from inside"));
}

TEST_F(StatusLogTest, PosterWaitsUntilItsMessageIsDrained) {
    TStatusLog log;
    TTestMemo memo;
    TTestLoop loop(log);
    log.Attach(&memo, &loop);
    std::atomic<bool> done{false};
    bool shownWhenReturned = false;
    // The poster is off the main thread, so PostStatus requests a drain and returns only once the
    // loop has drained its message into the memo.
    std::thread job([&] {
        log.PostStatus("Thread started.");
        shownWhenReturned = memo.Contains("Thread started.");
        done = true;
    });
    loop.Run([&] { return done.load(); });
    job.join();
    EXPECT_TRUE(shownWhenReturned);
}

TEST_F(StatusLogTest, PosterGivesUpAfterThePostWaitWhenTheMainThreadIsBusy) {
    TStatusLog log;
    TTestMemo memo;
    TTestLoop loop(log);
    log.Attach(&memo, &loop);
    std::chrono::steady_clock::duration waited{};
    std::thread job([&] {
        const auto start = std::chrono::steady_clock::now();
        log.PostStatus("while busy");
        waited = std::chrono::steady_clock::now() - start;
    });
    // Nothing serves the request during the join, so the poster waits the full kStatusPostWait and
    // then returns; 500 ms is the slack allowed above that.
    job.join();  // the main thread is busy here and drains nothing
    EXPECT_GE(waited, kStatusPostWait);
    EXPECT_LT(waited, kStatusPostWait + 500ms);
    // The message stays queued and shows with the next drain.
    EXPECT_EQ(log.Messages().Count(), 1u);
    // A predicate that is already true skips the loop and leaves only Run's final drain.
    loop.Run([] { return true; });
    EXPECT_TRUE(memo.Contains("while busy"));
}

TEST_F(StatusLogTest, DetachedLogLetsPostersGoAtOnce) {
    TStatusLog log;
    TTestMemo memo;
    TTestLoop loop(log);
    log.Attach(&memo, &loop);
    // Detach drops both the memo and the waker: a poster neither asks for a drain nor waits, and
    // later drains put nothing in the memo.
    log.Detach();
    std::chrono::steady_clock::duration waited{};
    std::thread job([&] {
        const auto start = std::chrono::steady_clock::now();
        log.PostStatus("late");
        waited = std::chrono::steady_clock::now() - start;
    });
    job.join();
    EXPECT_LT(waited, 200ms);
    EXPECT_EQ(loop.TotalRequests(), 0);
    log.DrainStatus();
    EXPECT_EQ(memo.LineCount(), 0) << "the memo is gone with its window";
}

TEST_F(StatusLogTest, ConcurrentPostersLoseNothingAndKeepTheirOrder) {
    constexpr int kThreads = 8;
    constexpr int kEach = 150;
    TStatusLog log;
    TTestMemo memo;
    TTestLoop loop(log);
    log.Attach(&memo, &loop);
    std::vector<std::string> seen;  // every drained line, oldest first
    // The echo runs only inside drains, which TTestLoop performs on the main thread, so seen needs
    // no lock.
    log.SetEcho([&](const std::string& line) { seen.push_back(line); });

    std::atomic<int> finished{0};
    std::vector<std::thread> jobs;
    for (int t = 0; t < kThreads; ++t)
        jobs.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                log.PostStatus("job " + std::to_string(t) + " msg " + std::to_string(i));
            ++finished;
        });
    // 8 threads post 150 texts each, 1200 in all; the clock never moves, so every line carries the
    // same stamp the sscanf pattern expects.
    loop.Run([&] { return finished.load() == kThreads; });
    for (auto& j : jobs) j.join();

    ASSERT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kEach));
    std::vector<int> next(kThreads, 0);
    for (const auto& line : seen) {
        int t = -1;
        int i = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "03/10/2024 13:05:07    job %d msg %d", &t, &i), 2)
            << line;
        // Lines from different threads may interleave, but each thread's message numbers must come
        // out 0, 1, 2 and so on without a gap.
        ASSERT_EQ(i, next[t]) << "thread " << t << " out of order";
        ++next[t];
    }
    // The memo shows the newest on top, cut at its limit.
    EXPECT_LE(memo.LineCount(), kMemoCutAt);
    EXPECT_EQ(memo.Lines().front(), seen.back());
}

TEST_F(StatusLogTest, DetailLevelDecidesWhetherProgressIsPosted) {
    const struct {
        int Level;
        bool Shown;
    } kCases[] = {{dlLow, false}, {dlMedium, false}, {dlHigh, true}, {5, true}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Level);
        TStatusLog log;
        TTestMemo memo;
        log.Attach(&memo, nullptr);
        // Progress texts are posted only at dlHigh or above, including a level of 5; status texts
        // are posted at any level, so the memo gets one line or two.
        log.SetDetailLevel(c.Level);
        log.PostProgress("Now ready to run the report.");
        log.PostStatus("Error 1201: Report file does not exist.");
        EXPECT_EQ(memo.LineCount(), c.Shown ? 2 : 1);
    }
    // The group text puts two blanks before "Group:" and one before "Report Name:".
    EXPECT_EQ(GroupStatusText(kProgressThreadStarted, 3, "Daily Rainfall"),
              "Thread started.  Group: 3 Report Name: Daily Rainfall");
}

TEST_F(StatusLogTest, LogFileAppendsEveryLineWithCrLfAndIsFlushedEachDrain) {
    const fs::path file = FDir.Path() / "status.log";
    // The file already holds a line, and the log appends after it instead of overwriting.
    std::ofstream(file, std::ios::binary) << "earlier line\r\n";

    TStatusLog log;
    TTestMemo memo;
    log.Attach(&memo, nullptr);
    TTestDialog dialog;
    dialog.FAnswer = file.string();
    // With logging off, ToggleLogging shows the dialog starting in the program folder with these
    // title, filter and extension, and opens the chosen file.
    log.ToggleLogging(dialog, "/opt/mv/");
    ASSERT_TRUE(log.Logging());
    EXPECT_EQ(dialog.FInitialDir, "/opt/mv/");
    EXPECT_EQ(dialog.FTitle, "Log Status Messages");
    EXPECT_EQ(dialog.FFilter, "Log Files|*.log|All Files|*.*");
    EXPECT_EQ(dialog.FDefaultExt, "log");

    log.Messages().Add("one");
    log.Messages().Add("two");
    log.DrainStatus();
    // On disk right after the drain, while the file is still open.
    EXPECT_EQ(ReadFile(file),
              "earlier line\r\n03/10/2024 13:05:07    one\r\n03/10/2024 13:05:07    two\r\n");

    // A second toggle closes the file: later posts still reach the memo, which ends with three
    // lines, but not the file.
    log.ToggleLogging(dialog, "/opt/mv/");
    EXPECT_FALSE(log.Logging());
    log.PostStatus("not logged");
    EXPECT_EQ(ReadFile(file).find("not logged"), std::string::npos);
    EXPECT_EQ(memo.LineCount(), 3);
}

// A full program folder failed every save the same way, 25 times in one
// second: the error is shown once, and its count when another message
// comes, when it has been quiet for a while, or when the log closes.
TEST_F(StatusLogTest, ARepeatedErrorIsShownOnceWithItsCount) {
    const std::string full = "Error 1700: Cannot write \"/opt/mv/MVVidUduzadev.MVF\": No space left on device";
    const fs::path file = FDir.Path() / "status.log";
    std::vector<std::string> shown;  // every line the memo got, oldest first
    {
        TStatusLog log;
        TTestMemo memo;
        log.Attach(&memo, nullptr);
        log.OpenLogFile(file.string());
        // The echo keeps only the text after the stamp's four blanks, so expected lines can be
        // written without stamps.
        log.SetEcho([&](const std::string& line) { shown.push_back(line.substr(line.find("    ") + 4)); });

        // 25 posts 0.04 s apart show the first one; the other 24 are held as a count that is shown
        // when a different message arrives, just before that message.
        for (int i = 0; i < 25; ++i) {
            log.PostStatus(full);
            FClock.AdvanceSeconds(0.04);
        }
        EXPECT_EQ(shown, std::vector<std::string>{full});
        log.PostStatus("Connected to database MVDEMO.");
        EXPECT_EQ(shown, (std::vector<std::string>{full, full + " (repeated 24 times)", "Connected to database MVDEMO."}));

        // Ended by a quiet interval on the clock, not by another message.
        shown.clear();
        log.PostStatus(full);
        log.PostStatus(full);
        // 4.9 s of quiet is not enough to end the repeat, and 5.1 s is; a second EndQuietRepeat
        // finds nothing left to show.
        FClock.AdvanceSeconds(4.9);
        log.EndQuietRepeat();
        EXPECT_EQ(shown, std::vector<std::string>{full});
        FClock.AdvanceSeconds(0.2);
        log.EndQuietRepeat();
        log.EndQuietRepeat();
        EXPECT_EQ(shown, (std::vector<std::string>{full, full + " (repeated 1 time)"}));
        EXPECT_TRUE(memo.Contains(full + " (repeated 1 time)"));

        // Back after the quiet interval: shown again. Texts that are not
        // errors are never folded, nor are errors that differ.
        shown.clear();
        log.PostStatus(full);
        for (int i = 0; i < 2; ++i) log.PostStatus("Now ready to run the report.");
        log.PostStatus("Error 1201: Report file does not exist.");
        log.PostStatus("Error 1700: other");
        EXPECT_EQ(shown, (std::vector<std::string>{full, "Now ready to run the report.", "Now ready to run the report.",
                                                   "Error 1201: Report file does not exist.", "Error 1700: other"}));

        // A flood that never stops is counted every ten minutes.
        shown.clear();
        // The first of 601 posts one second apart is shown; the 600 repeats after it are shown as
        // a count once the run reaches ten minutes.
        for (int i = 0; i < 601; ++i) {
            log.PostStatus(full);
            FClock.AdvanceSeconds(1);
        }
        EXPECT_EQ(shown, (std::vector<std::string>{full, full + " (repeated 600 times)"}));
        log.PostStatus(full);
        log.PostStatus(full);
    }
    // The count of the repetition the log ended with reaches its file.
    const std::string text = ReadFile(file);
    // Destroying the log shows the two repeats still held and writes them to the file; the stamp
    // is 13:05:07 plus 1 s, 5.1 s and 601 s of clock moves, that is 13:15:14.
    EXPECT_TRUE(text.ends_with(" (repeated 600 times)\r\n03/10/2024 13:15:14    " + full + " (repeated 2 times)\r\n"))
        << text;
    EXPECT_EQ(shown.back(), full + " (repeated 2 times)");
}

// Errors posted by job threads while the main thread was busy come in one
// drain: folded there as well.
TEST_F(StatusLogTest, RepeatsQueuedForOneDrainAreFolded) {
    TStatusLog log;
    TTestMemo memo;
    log.Attach(&memo, nullptr);
    // Three equal errors queued for one drain give the first line and then "(repeated 2 times)",
    // shown when the different text after them comes.
    for (int i = 0; i < 3; ++i) log.Messages().Add("Error 1700: disk full");
    log.Messages().Add("Thread freed.  Group: 2 Report Name: Daily");
    log.DrainStatus();
    const auto lines = memo.Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[2].ends_with("    Error 1700: disk full"));
    EXPECT_TRUE(lines[1].ends_with("    Error 1700: disk full (repeated 2 times)"));
    EXPECT_TRUE(lines[0].ends_with("    Thread freed.  Group: 2 Report Name: Daily"));
}

TEST_F(StatusLogTest, DialogStartsInTheProgramFolderOnlyTheFirstTime) {
    TStatusLog log;
    TTestDialog dialog;
    // Only the first StartLogging sets the program folder as the dialog's start; later calls leave
    // the folder the dialog already holds, and the dialog is shown both times.
    log.StartLogging(dialog, "/opt/mv/");  // cancelled
    EXPECT_FALSE(log.Logging());
    EXPECT_EQ(dialog.FInitialDir, "/opt/mv/");
    dialog.FInitialDir = "/home/op/logs";  // where the operator went
    log.StartLogging(dialog, "/opt/mv/");
    EXPECT_EQ(dialog.FInitialDir, "/home/op/logs");
    EXPECT_EQ(dialog.FShown, 2);
}

TEST_F(StatusLogTest, LogFileFailuresAreSwallowed) {
    // Root may write anywhere, so an unopenable name is one below a plain file.
    const fs::path plain = FDir.Path() / "plain";
    std::ofstream(plain) << "x";
    TStatusLog log;
    TTestMemo memo;
    log.Attach(&memo, nullptr);
    TTestDialog dialog;
    // StartLogging swallows a failed open and leaves logging off, while OpenLogFile reports the
    // same failure by throwing EStatusLogError.
    dialog.FAnswer = (plain / "status.log").string();
    EXPECT_NO_THROW(log.StartLogging(dialog, "/opt/mv/"));
    EXPECT_FALSE(log.Logging());
    EXPECT_THROW(log.OpenLogFile((plain / "status.log").string()), EStatusLogError);

    // Every write and flush fails on a full disk: logging stays on and the
    // memo still gets the line.
    dialog.FAnswer = "/dev/full";
    log.StartLogging(dialog, "/opt/mv/");
    ASSERT_TRUE(log.Logging());
    EXPECT_NO_THROW(log.PostStatus(std::string(10000, 'x')));
    EXPECT_TRUE(log.Logging());
    EXPECT_EQ(memo.LineCount(), 1);
    EXPECT_NO_THROW(log.StopLogging());
    EXPECT_FALSE(log.Logging());
}

}  // namespace
}  // namespace mv
