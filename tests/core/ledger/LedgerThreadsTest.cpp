// The ledger written by report jobs on their own threads while the main
// thread reads it (runs under ThreadSanitizer in CI).
#include "core/ledger/SqliteLedger.h"

#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace mv {
namespace {

const TDateTime kNow = EncodeDateTime(2026, 12, 13, 13, 0, 0, 0);

TEST(LedgerThreads, JobsWriteWhileTheWindowReads)
{
    test::TTempDir dir("mvledger");
    TSqliteLedger ledger(dir.File(kLedgerFileName));
    ASSERT_TRUE(ledger.Open(kNow).Open);

    constexpr int kJobs = 4, kPeriods = 40;
    std::atomic<int> failures{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> jobs;
    for (int j = 0; j < kJobs; ++j)
        jobs.emplace_back([&, j] {
            const std::string id = "group-" + std::to_string(j);
            for (int p = 0; p < kPeriods; ++p) {
                // Each p moves the start by 1/24, so p = 0..39 gives 40 distinct starts for each
                // group id, and the four ids give the 160 rows counted at the end. Each attempt
                // ends 1/24 after its start.
                const TPeriodKey key{id, kNow - 1 + p / 24.0};
                const TAttemptInfo info{j + 1, "RPT", "title", key.PeriodStart, key.PeriodStart + 1 / 24.0};
                TDeliveredOutput out;
                out.OutputPath = "/out/" + id + "-" + std::to_string(p) + ".PDF";
                // The four writes follow the order of a period's life. The || stops at the first
                // refusal, so the later steps are skipped and a period adds at most one failure.
                if (!ledger.BeginAttempt(key, info, kNow).Ok() || !ledger.RecordDelivered(key, out).Ok() ||
                    !ledger.MarkAfterRunStarted(key).Ok() ||
                    !ledger.RecordAfterRunStatus(key, {0, "/bin/true", 0, "exit status 0"}).Ok())
                    ++failures;
            }
        });
    // The window's reads, all the while.
    std::thread window([&] {
        std::vector<TLedgerRow> rows;
        TStateCounts counts{};
        // Reads repeat until every job has joined, so any read can overlap any write. Only the
        // statuses are checked; rows and counts are reused and never inspected.
        while (!done.load()) {
            if (!ledger.Periods({.Limit = 50}, rows).Ok() || !ledger.CountByState({}, counts).Ok() ||
                !ledger.RunningPeriods(rows).Ok())
                ++failures;
        }
    });
    for (auto& t : jobs)
        t.join();
    done.store(true);
    window.join();

    EXPECT_EQ(failures.load(), 0);
    TStateCounts counts{};
    ASSERT_TRUE(ledger.CountByState({}, counts).Ok());
    // 4 jobs × 40 periods = 160 Delivered rows. None may stay Running, since every period reached
    // RecordDelivered.
    EXPECT_EQ(counts[static_cast<std::size_t>(TLedgerState::Delivered)], kJobs * kPeriods);
    EXPECT_EQ(counts[static_cast<std::size_t>(TLedgerState::Running)], 0);
}

// Two threads reach the after-run programs of one period at once: exactly
// one may start them.
TEST(LedgerThreads, AfterRunStartsOnceAcrossThreads)
{
    test::TTempDir dir("mvledger");
    TSqliteLedger ledger(dir.File(kLedgerFileName));
    ASSERT_TRUE(ledger.Open(kNow).Open);
    for (int round = 0; round < 20; ++round) {
        // A fresh key each round, so no after-run mark is left over from an earlier round.
        const TPeriodKey key{"g", kNow - round};
        ASSERT_TRUE(ledger.BeginAttempt(key, {1, "RPT", "t", 0, 1}, kNow).Ok());
        std::atomic<int> starts{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 3; ++t)
            threads.emplace_back([&] {
                if (ledger.MarkAfterRunStarted(key).Ok())
                    ++starts;
            });
        for (auto& t : threads)
            t.join();
        // Three threads race on MarkAfterRunStarted for the same key, and only one call may return
        // Ok, in each of the 20 rounds.
        EXPECT_EQ(starts.load(), 1) << "round " << round;
    }
}

}  // namespace
}  // namespace mv
