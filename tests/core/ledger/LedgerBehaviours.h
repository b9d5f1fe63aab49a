/*
 * Shared routines that drive an ILedgerStore only through its public calls and check each answer:
 * the status code, the message text, and what Find, Periods, CountByState and the other readers
 * return afterwards. Small helpers build the default key, attempt info and file output, and
 * StateOf turns a row into a short text, so expected states can be written as strings. Each
 * routine writes its own rows and reads them back on the same store, so every write must be
 * visible to the next call. Several routines assume no rows exist beforehand; for example, the
 * paging routine expects the listing to hold exactly what it wrote.
 */
#pragma once
// Behaviours that every ledger store shows alike, each a function of the
// store: LedgerTest runs them on the SQLite file, PgLedgerTest on a
// PostgreSQL server.
#include "core/ledger/LedgerStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace mv::ledgertest {

using TCode = TLedgerStatus::TCode;

// 12/13/2026 13:00:00, the clock of these tests.
inline const TDateTime kNow = EncodeDateTime(2026, 12, 13, 13, 0, 0, 0);
// TDateTime counts in days, as EncodeDateTime and the whole-day offsets show, so one hour is a
// 24th of a unit and kNow - 1 is 13:00 on the day before.
inline const TDateTime kHour = 1.0 / 24;

// The default attempt is for group number 7, with data starting a day before kNow;
// AttemptsOutputAndAfterRun later checks that DataStart reads back as kNow - 1.
inline TAttemptInfo Info(int number = 7)
{
    return {number, "RPT-RAIN", "Daily rain", kNow - 1, kNow};
}

// With the defaults, the key is group "g-7" and the period of 12/12/2026 13:00:00, the time quoted
// in the after-run refusal message.
inline TPeriodKey Key(const std::string& id = "g-7", TDateTime start = kNow - 1) { return {id, start}; }

// A file delivery with a fixed size, a digest of 64 characters and 17 data rows; Printer and
// Completeness are left unset, so delivering this output yields a plain delivered state.
inline TDeliveredOutput FileOutput(const std::string& path = "/out/rain.PDF")
{
    TDeliveredOutput o;
    o.OutputPath = path;
    o.OutputSize = 1234;
    o.OutputSha256 = std::string(64, 'a');
    o.DataRows = 17;
    return o;
}

// A NotFound answer from Find means no row and gives "absent"; otherwise the state name gets
// "+forgotten" and then "+afterrun". A delivered row that was forgotten and had its after-run
// programs started reads "delivered+forgotten+afterrun".
inline std::string StateOf(ILedgerStore& ledger, const TPeriodKey& key)
{
    TLedgerRow row;
    const auto st = ledger.Find(key, row);
    if (st.Code == TCode::NotFound)
        return "absent";
    return std::string(LedgerStateName(row.State)) + (row.Forgotten ? "+forgotten" : "") +
           (row.AfterRunStarted ? "+afterrun" : "");
}

// Each operation from each state: what it answers and where the row ends.
inline void StateTransitions(ILedgerStore& Ledger)
{
    // The enum order matters only for the trace text, which prints the operation as its number,
    // from MarkWaiting = 0 to Forget = 6.
    enum class TOp { MarkWaiting, Begin, Delivered, Failed, Empty, AfterRun, Forget };
    // Brings a fresh key into a state.
    const std::map<std::string, std::vector<TOp>> kSetup = {
        {"absent", {}},
        {"waiting", {TOp::MarkWaiting}},
        {"running", {TOp::Begin}},
        {"delivered", {TOp::Begin, TOp::Delivered}},
        {"empty", {TOp::Begin, TOp::Empty}},
        {"failed", {TOp::Begin, TOp::Failed}},
    };
    // Each operation maps to one store call with fixed arguments, so a row's final state depends
    // only on the order of operations.
    const auto run = [&](TOp op, const TPeriodKey& key) {
        switch (op) {
        case TOp::MarkWaiting: return Ledger.MarkWaiting(key, Info());
        case TOp::Begin: return Ledger.BeginAttempt(key, Info(), kNow);
        case TOp::Delivered: return Ledger.RecordDelivered(key, FileOutput());
        case TOp::Failed: return Ledger.RecordFailed(key, "no connection");
        case TOp::Empty: return Ledger.RecordEmpty(key, 0);
        case TOp::AfterRun: return Ledger.MarkAfterRunStarted(key);
        case TOp::Forget: return Ledger.Forget(key);
        }
        return TLedgerStatus{};
    };
    // Short aliases keep each row of the table on one line.
    constexpr TCode Ok = TCode::Ok, Refused = TCode::Refused, NotFound = TCode::NotFound;
    // Each of the six start states is tried against all seven operations, 42 cases in all.
    // Whenever the expected code is not Ok, After equals From, which encodes the rule that a
    // refused or not-found call never changes the row.
    const struct {
        const char* From;
        TOp Op;
        TCode Code;
        const char* After;
    } kCases[] = {
        {"absent", TOp::MarkWaiting, Ok, "waiting"},
        {"absent", TOp::Begin, Ok, "running"},
        {"absent", TOp::Delivered, NotFound, "absent"},
        {"absent", TOp::Failed, NotFound, "absent"},
        {"absent", TOp::Empty, NotFound, "absent"},
        {"absent", TOp::AfterRun, NotFound, "absent"},
        {"absent", TOp::Forget, NotFound, "absent"},
        {"waiting", TOp::MarkWaiting, Ok, "waiting"},
        {"waiting", TOp::Begin, Ok, "running"},
        {"waiting", TOp::Delivered, Refused, "waiting"},
        {"waiting", TOp::Failed, Refused, "waiting"},
        {"waiting", TOp::Empty, Refused, "waiting"},
        {"waiting", TOp::AfterRun, Refused, "waiting"},
        {"waiting", TOp::Forget, Refused, "waiting"},
        {"running", TOp::MarkWaiting, Refused, "running"},
        {"running", TOp::Begin, Ok, "running"},  // after a crash the attempt is made again
        {"running", TOp::Delivered, Ok, "delivered"},
        {"running", TOp::Failed, Ok, "failed"},
        {"running", TOp::Empty, Ok, "empty"},
        {"running", TOp::AfterRun, Ok, "running+afterrun"},
        {"running", TOp::Forget, Refused, "running"},
        {"delivered", TOp::MarkWaiting, Refused, "delivered"},
        {"delivered", TOp::Begin, Ok, "running"},  // the operator asked for it again
        {"delivered", TOp::Delivered, Refused, "delivered"},
        {"delivered", TOp::Failed, Refused, "delivered"},
        {"delivered", TOp::Empty, Refused, "delivered"},
        {"delivered", TOp::AfterRun, Ok, "delivered+afterrun"},
        {"delivered", TOp::Forget, Ok, "delivered+forgotten"},
        {"empty", TOp::MarkWaiting, Ok, "waiting"},
        {"empty", TOp::Begin, Ok, "running"},
        {"empty", TOp::Delivered, Refused, "empty"},
        {"empty", TOp::Failed, Refused, "empty"},
        {"empty", TOp::Empty, Refused, "empty"},
        {"empty", TOp::AfterRun, Refused, "empty"},
        {"empty", TOp::Forget, Refused, "empty"},
        {"failed", TOp::MarkWaiting, Ok, "waiting"},
        {"failed", TOp::Begin, Ok, "running"},
        {"failed", TOp::Delivered, Refused, "failed"},
        {"failed", TOp::Failed, Refused, "failed"},
        {"failed", TOp::Empty, Refused, "failed"},
        {"failed", TOp::AfterRun, Refused, "failed"},
        {"failed", TOp::Forget, Refused, "failed"},
    };
    // Each case gets its own group identity, g-1 to g-42, with the same period start, so no case
    // sees a row left behind by an earlier one.
    int n = 0;
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.From) + " then op " + std::to_string(static_cast<int>(c.Op)));
        const TPeriodKey key = Key("g-" + std::to_string(++n));
        // The setup calls must all succeed; ASSERT_TRUE returns from the whole routine on the
        // first failure, so the later cases never run.
        for (const TOp op : kSetup.at(c.From))
            ASSERT_TRUE(run(op, key).Ok());
        // This confirms that the setup reached its start state before the operation under test, so
        // a wrong setup is not mistaken for a wrong transition.
        ASSERT_EQ(StateOf(Ledger, key), c.From);
        const TLedgerStatus st = run(c.Op, key);
        EXPECT_EQ(st.Code, c.Code) << st.Message;
        // Every non-Ok answer, refused or not found, must carry a message, and an Ok answer must
        // carry none.
        EXPECT_EQ(st.Message.empty(), c.Code == Ok) << st.Message;
        EXPECT_EQ(StateOf(Ledger, key), c.After);
    }
}

// The period start is 12/12/2026 06:00:00, and messages print it in full as mm/dd/yyyy hh:nn:ss.
// The first refusal comes from a missing row; the second comes from a waiting row and names both
// its state and the rule it broke.
inline void RefusalsSayWhatAndWhy(ILedgerStore& Ledger)
{
    const TPeriodKey key = Key("g-7", EncodeDateTime(2026, 12, 12, 6, 0, 0, 0));
    EXPECT_EQ(Ledger.Forget(key).Message, "The period ledger has no record of the period of 12/12/2026 06:00:00 of group \"g-7\".");
    ASSERT_TRUE(Ledger.MarkWaiting(key, Info()).Ok());
    EXPECT_EQ(Ledger.RecordDelivered(key, FileOutput()).Message,
              "The period ledger cannot record as delivered the period of 12/12/2026 06:00:00 of group \"g-7\": it "
              "is waiting, and only a running period can be delivered.");
}

// The attempt count and times, the failure text kept through a later
// success, the output, and the after-run programs started at most once.
inline void AttemptsOutputAndAfterRun(ILedgerStore& Ledger)
{
    // The first attempt (group number 7) fails, and a second attempt one hour later, renumbered to
    // 12 with a new title, delivers to a printer. This shows that the attempt info follows the
    // latest attempt, while FirstAttempt, DataStart and the earlier failure text are kept.
    const TPeriodKey key = Key();
    ASSERT_TRUE(Ledger.BeginAttempt(key, Info(7), kNow).Ok());
    ASSERT_TRUE(Ledger.RecordFailed(key, "the database is gone").Ok());
    TAttemptInfo renumbered = Info(12);
    renumbered.ReportTitle = "Daily rain (new title)";
    ASSERT_TRUE(Ledger.BeginAttempt(key, renumbered, kNow + kHour).Ok());
    TDeliveredOutput printed;
    printed.Printer = "office";
    printed.Copies = 3;
    printed.DataRows = 0;
    ASSERT_TRUE(Ledger.RecordDelivered(key, printed).Ok());

    TLedgerRow row;
    ASSERT_TRUE(Ledger.Find(key, row).Ok());
    EXPECT_EQ(row.State, TLedgerState::Delivered);
    EXPECT_EQ(row.Attempts, 2);
    EXPECT_EQ(row.FirstAttempt, kNow);
    // The store rounds times to the millisecond, so the later attempt time is compared in its
    // rounded form.
    EXPECT_EQ(row.LastAttempt, RoundToMillisecond(kNow + kHour));
    EXPECT_EQ(row.Attempt.GroupNumber, 12);
    EXPECT_EQ(row.Attempt.ReportTitle, "Daily rain (new title)");
    EXPECT_EQ(row.Attempt.DataStart, kNow - 1);
    EXPECT_EQ(row.LastError, "the database is gone");
    EXPECT_EQ(row.Output.Printer, "office");
    EXPECT_EQ(row.Output.Copies, 3);
    EXPECT_EQ(row.Output.DataRows, 0);
    // A printed delivery has no file, so its size reads back as nullopt rather than zero.
    EXPECT_EQ(row.Output.OutputSize, std::nullopt);
    EXPECT_FALSE(row.AfterRunStarted);

    // The first field is the program's index, 0 here; the later statuses use index 1.
    const TAfterRunStatus lp{0, "/usr/bin/lp -d office", 0, "exit status 0"};
    // A status cannot be recorded before the after-run programs are marked as started.
    EXPECT_EQ(Ledger.RecordAfterRunStatus(key, lp).Code, TCode::Refused);
    ASSERT_TRUE(Ledger.MarkAfterRunStarted(key).Ok());
    // The start mark is set at most once; a second call is refused with a message that names the
    // period.
    const TLedgerStatus again = Ledger.MarkAfterRunStarted(key);
    EXPECT_EQ(again.Code, TCode::Refused);
    EXPECT_EQ(again.Message, "The after-run programs of the period of 12/12/2026 13:00:00 of group \"g-7\" were "
                             "started before; they are not started again.");
    const TAfterRunStatus late{1, "/usr/local/bin/notify", std::nullopt, "still running"};
    TAfterRunStatus killed{1, "/usr/local/bin/notify", std::nullopt, "killed by signal 9"};
    ASSERT_TRUE(Ledger.RecordAfterRunStatus(key, late).Ok());
    ASSERT_TRUE(Ledger.RecordAfterRunStatus(key, killed).Ok());  // replaces the first status of program 1
    ASSERT_TRUE(Ledger.RecordAfterRunStatus(key, lp).Ok());
    std::vector<TAfterRunStatus> statuses;
    ASSERT_TRUE(Ledger.AfterRunStatuses(key, statuses).Ok());
    // The statuses come back ordered by program index, lp (0) before killed (1), even though lp
    // was recorded last, and only the latest status of each program is kept.
    EXPECT_EQ(statuses, (std::vector<TAfterRunStatus>{lp, killed}));
}

// Times go in rounded to the millisecond, so a start computed again with a
// different last bit finds the same row.
inline void PeriodStartMatchesToTheMillisecond(ILedgerStore& Ledger)
{
    // An offset of 1e-9 days is about 86 microseconds (1e-9 × 86400 s), well inside one
    // millisecond. Starts shifted either way therefore round to the same key, and the row still
    // reads back with the exact start.
    const TDateTime start = EncodeDateTime(2026, 12, 12, 6, 0, 0, 0);
    ASSERT_TRUE(Ledger.BeginAttempt(Key("g", start), Info(), kNow).Ok());
    ASSERT_TRUE(Ledger.RecordEmpty(Key("g", start + 1e-9), 0).Ok());
    TLedgerRow row;
    ASSERT_TRUE(Ledger.Find(Key("g", start - 1e-9), row).Ok());
    EXPECT_EQ(row.State, TLedgerState::Empty);
    EXPECT_EQ(row.Key.PeriodStart, start);
}

// 3000 periods of six groups: pages walk the whole newest-first order
// without gaps or repeats, and each filter and count agrees with a plain
// count over what was written.
inline void PagingAndFiltersOnThousandsOfRows(ILedgerStore& Ledger)
{
    // Six groups times 500 hourly periods gives 3000 rows.
    constexpr int kGroups = 6, kPeriods = 500;
    const TDateTime first = EncodeDateTime(2026, 1, 1, 0, 0, 0, 0);
    struct TWritten {
        std::string Id;
        int Number;
        TDateTime Start;
        TLedgerState State;
    };
    std::vector<TWritten> written;
    for (int g = 0; g < kGroups; ++g)
        for (int p = 0; p < kPeriods; ++p) {
            // Starts are rounded here so they match what the store keeps. Adding g to p shifts the
            // cycle of states, so each group holds each state at different periods.
            const TWritten w{"group-" + std::to_string(g), g + 1, RoundToMillisecond(first + p * kHour),
                             static_cast<TLedgerState>((p + g) % kLedgerStateCount)};
            const TPeriodKey key{w.Id, w.Start};
            TAttemptInfo info = Info(w.Number);
            // Waiting rows come from MarkWaiting alone. Every other row begins an attempt, and a
            // state with no branch below, such as running, keeps the row as BeginAttempt left it.
            if (w.State == TLedgerState::Waiting) {
                ASSERT_TRUE(Ledger.MarkWaiting(key, info).Ok());
            } else {
                ASSERT_TRUE(Ledger.BeginAttempt(key, info, kNow).Ok());
                if (w.State == TLedgerState::Delivered) {
                    ASSERT_TRUE(Ledger.RecordDelivered(key, FileOutput()).Ok());
                } else if (w.State == TLedgerState::Empty) {
                    ASSERT_TRUE(Ledger.RecordEmpty(key, 0).Ok());
                } else if (w.State == TLedgerState::Failed) {
                    ASSERT_TRUE(Ledger.RecordFailed(key, "x").Ok());
                } else if (w.State == TLedgerState::Incomplete) {
                    // Incomplete is not set directly; it comes from a delivery whose Completeness
                    // is below 100 (50 here).
                    TDeliveredOutput out = FileOutput();
                    out.Completeness = 50;
                    ASSERT_TRUE(Ledger.RecordDelivered(key, out).Ok());
                }
            }
            written.push_back(w);
        }

    // Every page of 77 in turn.
    std::vector<TLedgerRow> all, page;
    // Offset paging with 77 rows a page: 3000 rows give 38 full pages and one of 74, and the empty
    // 40th answer ends the loop.
    TPeriodFilter f;
    f.Limit = 77;
    do {
        ASSERT_TRUE(Ledger.Periods(f, page).Ok());
        all.insert(all.end(), page.begin(), page.end());
        f.Offset += f.Limit;
    } while (!page.empty());
    ASSERT_EQ(all.size(), written.size());
    // The default listing is newest start first, and rows with the same start come in ascending
    // group identity.
    for (std::size_t i = 1; i < all.size(); ++i) {
        const auto& a = all[i - 1].Key;
        const auto& b = all[i].Key;
        ASSERT_TRUE(a.PeriodStart > b.PeriodStart || (a.PeriodStart == b.PeriodStart && a.GroupId < b.GroupId))
            << "row " << i;
    }

    // Pages that start after the last row of the one before, either way and
    // with a filter: every row once, in the listing's order (start, then
    // group identity upwards).
    for (const bool oldest : {false, true})
        for (const std::optional<TLedgerState> state : {std::optional<TLedgerState>(), std::optional(TLedgerState::Failed)}) {
            SCOPED_TRACE(std::string(oldest ? "oldest first" : "newest first") + (state ? ", failed only" : ""));
            // The reference order is built in memory with the same rule as the listing, in either
            // direction, after the optional state filter.
            std::vector<TPeriodKey> expected;
            for (const auto& w : written)
                if (!state || w.State == *state)
                    expected.push_back({w.Id, w.Start});
            std::sort(expected.begin(), expected.end(), [&](const TPeriodKey& a, const TPeriodKey& b) {
                if (a.PeriodStart != b.PeriodStart)
                    return oldest ? a.PeriodStart < b.PeriodStart : a.PeriodStart > b.PeriodStart;
                return a.GroupId < b.GroupId;
            });
            // Keyset paging: each request asks for rows after the last key already seen. The size
            // guard stops the loop if a store keeps returning rows, and the comparison below then
            // fails instead of hanging.
            std::vector<TPeriodKey> keyset;
            TPeriodFilter k;
            k.Limit = 77;
            k.OldestFirst = oldest;
            k.State = state;
            do {
                ASSERT_TRUE(Ledger.Periods(k, page).Ok());
                for (const auto& r : page)
                    keyset.push_back(r.Key);
                if (!page.empty())
                    k.After = page.back().Key;
            } while (!page.empty() && keyset.size() <= expected.size());
            EXPECT_EQ(keyset, expected);
        }

    // The range is half open, periods 100 to 249 of each group, which is 150 starts; the expected
    // count uses >= for From and < for Before.
    const TDateTime from = first + 100 * kHour, before = first + 250 * kHour;
    // The designated initialisers must follow TPeriodFilter's field order. Group number 5 selects
    // "group-4", since each number is g + 1. The unknown group must yield zero counts and no rows.
    const struct {
        const char* Label;
        TPeriodFilter Filter;
    } kFilters[] = {
        {"one group", {.GroupId = "group-3"}},
        {"one group number", {.GroupNumber = 5}},
        {"one state", {.State = TLedgerState::Failed}},
        {"a date range", {.From = from, .Before = before}},
        {"all of them", {.GroupId = "group-2", .State = TLedgerState::Delivered, .From = from, .Before = before}},
        {"an unknown group", {.GroupId = "group-9"}},
    };
    for (const auto& c : kFilters) {
        SCOPED_TRACE(c.Label);
        const auto& q = c.Filter;
        // The expected counts come from a plain scan of what was written, with the same rounding
        // of From and Before that the store applies.
        TStateCounts expected{};
        std::int64_t total = 0;
        for (const auto& w : written)
            if ((!q.GroupId || w.Id == *q.GroupId) && (!q.GroupNumber || w.Number == *q.GroupNumber) &&
                (!q.State || w.State == *q.State) && (!q.From || w.Start >= RoundToMillisecond(*q.From)) &&
                (!q.Before || w.Start < RoundToMillisecond(*q.Before))) {
                ++expected[static_cast<std::size_t>(w.State)];
                ++total;
            }
        TStateCounts counts{};
        ASSERT_TRUE(Ledger.CountByState(q, counts).Ok());
        EXPECT_EQ(counts, expected);

        TPeriodFilter whole = q;
        // The filter asks for the largest page the store allows, and the row total must equal the
        // scanned total, so every match has to fit in this single call.
        whole.Limit = kMaxPageRows;
        std::vector<TLedgerRow> rows;
        ASSERT_TRUE(Ledger.Periods(whole, rows).Ok());
        EXPECT_EQ(static_cast<std::int64_t>(rows.size()), total);
        for (const auto& r : rows) {
            if (q.GroupId) {
                EXPECT_EQ(r.Key.GroupId, *q.GroupId);
            }
            if (q.State) {
                EXPECT_EQ(r.State, *q.State);
            }
            if (q.From) {
                EXPECT_GE(r.Key.PeriodStart, RoundToMillisecond(*q.From));
            }
            if (q.Before) {
                EXPECT_LT(r.Key.PeriodStart, RoundToMillisecond(*q.Before));
            }
        }
        // The second page of ten is the rows 10..19 of the whole list.
        TPeriodFilter second = q;
        second.Offset = 10;
        second.Limit = 10;
        ASSERT_TRUE(Ledger.Periods(second, page).Ok());
        // For 500 matching rows the second page holds 10 rows; for an unknown group, with no rows,
        // it holds none.
        ASSERT_EQ(page.size(), std::min<std::size_t>(10, rows.size() > 10 ? rows.size() - 10 : 0));
        for (std::size_t i = 0; i < page.size(); ++i)
            EXPECT_EQ(page[i].Key, rows[10 + i].Key);
    }

    // The newest delivered period of group 0: periods with (p + 0) % 5 == 2.
    TLedgerRow last;
    // The newest delivered period of the group is found by its start. A group with no rows answers
    // NotFound rather than an empty row.
    ASSERT_TRUE(Ledger.LastDelivered("group-0", last).Ok());
    EXPECT_EQ(last.Key.PeriodStart, RoundToMillisecond(first + 497 * kHour));
    EXPECT_EQ(Ledger.LastDelivered("group-9", last).Code, TCode::NotFound);

    std::vector<TLedgerRow> running;
    // Only running rows are returned, and their number must equal one state's share of the 3000
    // rows.
    ASSERT_TRUE(Ledger.RunningPeriods(running).Ok());
    EXPECT_EQ(running.size(), written.size() / kLedgerStateCount);
    for (const auto& r : running)
        EXPECT_EQ(r.State, TLedgerState::Running);
}

// Waiting reasons, delivery at a data deadline (incomplete), retry times,
// stored values, failure streaks and the outbox of notices.
inline void WaitingIncompleteRetryValuesStreaksOutbox(ILedgerStore& Ledger)
{
    // A period waits for its data, then for a slot (the reason goes).
    ASSERT_TRUE(Ledger.MarkWaiting(Key(), Info(), "data").Ok());
    TLedgerRow row;
    ASSERT_TRUE(Ledger.Find(Key(), row).Ok());
    // The waiting reason appears after a colon; the next MarkWaiting without a reason clears it.
    EXPECT_EQ(LedgerRowStateText(row), "waiting: data");
    ASSERT_TRUE(Ledger.MarkWaiting(Key(), Info()).Ok());
    ASSERT_TRUE(Ledger.Find(Key(), row).Ok());
    EXPECT_EQ(LedgerRowStateText(row), "waiting");

    // Failed, with a retry time that only a failed row takes; a new attempt clears it.
    ASSERT_TRUE(Ledger.BeginAttempt(Key(), Info(), kNow).Ok());
    // A retry time is refused on a running row; it is accepted only once the row has failed.
    EXPECT_EQ(Ledger.SetRetryAt(Key(), kNow + kHour).Code, TCode::Refused);
    ASSERT_TRUE(Ledger.RecordFailed(Key(), "database down").Ok());
    // kHour / 60 is one minute, and the retry time reads back rounded to the millisecond.
    ASSERT_TRUE(Ledger.SetRetryAt(Key(), kNow + kHour / 60).Ok());
    ASSERT_TRUE(Ledger.Find(Key(), row).Ok());
    ASSERT_TRUE(row.RetryAt);
    EXPECT_DOUBLE_EQ(*row.RetryAt, RoundToMillisecond(kNow + kHour / 60));
    // A new attempt clears the retry time and raises the attempt count to 2.
    ASSERT_TRUE(Ledger.BeginAttempt(Key(), Info(), kNow + kHour / 60).Ok());
    ASSERT_TRUE(Ledger.Find(Key(), row).Ok());
    EXPECT_FALSE(row.RetryAt);
    EXPECT_EQ(row.Attempts, 2);

    // Delivered at its deadline with 83.4 % of its data: incomplete, still
    // the group's last delivery, and its file can be forgotten.
    TDeliveredOutput out = FileOutput();
    out.Completeness = 83.4;
    ASSERT_TRUE(Ledger.RecordDelivered(Key(), out).Ok());
    ASSERT_TRUE(Ledger.Find(Key(), row).Ok());
    EXPECT_EQ(row.State, TLedgerState::Incomplete);
    EXPECT_TRUE(IsDeliveredState(row.State));
    // The completeness is shown without decimals, so 83.4 appears as "83 %".
    EXPECT_EQ(LedgerRowStateText(row), "incomplete (83 %)");
    TLedgerRow last;
    ASSERT_TRUE(Ledger.LastDelivered("g-7", last).Ok());
    EXPECT_EQ(last.Key, Key());
    // Unlike failed or empty rows, an incomplete row accepts the after-run mark and Forget, just
    // as a delivered row does.
    EXPECT_TRUE(Ledger.MarkAfterRunStarted(Key()).Ok());
    EXPECT_TRUE(Ledger.Forget(Key()).Ok());
    TStateCounts counts{};
    ASSERT_TRUE(Ledger.CountByState({}, counts).Ok());
    // A forgotten row is still counted under its state.
    EXPECT_EQ(counts[static_cast<std::size_t>(TLedgerState::Incomplete)], 1);
    // A completeness out of range is stored clamped; delivered again complete, the mark goes.
    ASSERT_TRUE(Ledger.BeginAttempt(Key(), Info(), kNow).Ok());
    // 140 reads back as 100. Delivering FileOutput afterwards, with no completeness set, returns
    // the row to plain delivered.
    out.Completeness = 140;
    ASSERT_TRUE(Ledger.RecordDelivered(Key(), out).Ok());
    ASSERT_TRUE(Ledger.Find(Key(), row).Ok());
    EXPECT_EQ(row.Output.Completeness, 100.0);
    ASSERT_TRUE(Ledger.BeginAttempt(Key(), Info(), kNow).Ok());
    ASSERT_TRUE(Ledger.RecordDelivered(Key(), FileOutput()).Ok());
    ASSERT_TRUE(Ledger.Find(Key(), row).Ok());
    EXPECT_EQ(LedgerRowStateText(row), "delivered");

    // Stored values.
    std::string value;
    // Reading a key that was never written gives NotFound; a second write replaces the first
    // value.
    EXPECT_EQ(Ledger.ReadValue("clock.last-tick", value).Code, TCode::NotFound);
    ASSERT_TRUE(Ledger.WriteValue("clock.last-tick", "1").Ok());
    ASSERT_TRUE(Ledger.WriteValue("clock.last-tick", "2").Ok());
    ASSERT_TRUE(Ledger.ReadValue("clock.last-tick", value).Ok());
    EXPECT_EQ(value, "2");

    // A streak per group, replaced whole, ended once (and again harmlessly).
    TFailureStreak streak{"g-7", 7, "Daily rain", kNow - 1, kNow, "database down", false};
    // SaveStreak replaces the whole record for the group, so the second save's Notified and
    // LastError are what read back. The first failed period reads back rounded.
    ASSERT_TRUE(Ledger.SaveStreak(streak).Ok());
    streak.Notified = true;
    streak.LastError = "still down";
    ASSERT_TRUE(Ledger.SaveStreak(streak).Ok());
    TFailureStreak read;
    ASSERT_TRUE(Ledger.FindStreak("g-7", read).Ok());
    EXPECT_TRUE(read.Notified);
    EXPECT_EQ(read.LastError, "still down");
    EXPECT_DOUBLE_EQ(read.FirstFailedPeriod, RoundToMillisecond(kNow - 1));
    EXPECT_EQ(Ledger.FindStreak("g-8", read).Code, TCode::NotFound);
    ASSERT_TRUE(Ledger.EndStreak("g-7").Ok());
    EXPECT_EQ(Ledger.FindStreak("g-7", read).Code, TCode::NotFound);
    // Ending a streak that no longer exists still answers Ok, whereas finding it answers NotFound.
    EXPECT_TRUE(Ledger.EndStreak("g-7").Ok());

    // The outbox keeps notices in order until they are sent.
    std::int64_t first = 0, second = 0;
    // AddToOutbox returns the new entry's identity through its last argument, and later calls use
    // that identity.
    ASSERT_TRUE(Ledger.AddToOutbox("mail", TNotice{"failed", "g-7", 7, "Daily rain", kNow - 1, "down", 3, kNow}, first).Ok());
    ASSERT_TRUE(Ledger.AddToOutbox("program", TNotice{"recovered", "g-7", 7, "Daily rain", kNow - 1, "", 0, kNow}, second).Ok());
    ASSERT_TRUE(Ledger.OutboxAttemptFailed(first, "connection refused").Ok());
    // An identity that matches no entry gives NotFound.
    EXPECT_EQ(Ledger.OutboxAttemptFailed(999, "x").Code, TCode::NotFound);
    std::vector<TOutboxEntry> box;
    // Entries come back in the order they were added, each with its failed-attempt count and last
    // error.
    ASSERT_TRUE(Ledger.Outbox(box).Ok());
    ASSERT_EQ(box.size(), 2u);
    EXPECT_EQ(box[0].Id, first);
    EXPECT_EQ(box[0].Channel, "mail");
    EXPECT_EQ(box[0].Notice.Error, "down");
    EXPECT_EQ(box[0].Notice.PeriodsOwed, 3);
    EXPECT_EQ(box[0].Attempts, 1);
    EXPECT_EQ(box[0].LastError, "connection refused");
    EXPECT_EQ(box[1].Notice.Kind, "recovered");
    // Removal is by identity and leaves the other entry in place.
    ASSERT_TRUE(Ledger.RemoveFromOutbox(first).Ok());
    ASSERT_TRUE(Ledger.Outbox(box).Ok());
    ASSERT_EQ(box.size(), 1u);
    EXPECT_EQ(box[0].Id, second);
}

}  // namespace mv::ledgertest
