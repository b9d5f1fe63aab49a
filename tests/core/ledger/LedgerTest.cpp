// The period ledger in its SQLite file: state changes, hostile text, paging,
// damaged and foreign files, schema migration, and what survives a crash.
#include "core/ledger/FileDigest.h"
#include "core/ledger/SqliteLedger.h"

#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>

namespace mv {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::Shell;
using test::TTempDir;
using test::WriteFile;
using TCode = TLedgerStatus::TCode;

// 12/13/2026 13:00:00, the clock of these tests.
const TDateTime kNow = EncodeDateTime(2026, 12, 13, 13, 0, 0, 0);
const TDateTime kHour = 1.0 / 24;

TAttemptInfo Info(int number = 7)
{
    return {number, "RPT-RAIN", "Daily rain", kNow - 1, kNow};
}

TPeriodKey Key(const std::string& id = "g-7", TDateTime start = kNow - 1) { return {id, start}; }

TDeliveredOutput FileOutput(const std::string& path = "/out/rain.PDF")
{
    TDeliveredOutput o;
    o.OutputPath = path;
    o.OutputSize = 1234;
    o.OutputSha256 = std::string(64, 'a');
    o.DataRows = 17;
    return o;
}

std::string StateOf(TSqliteLedger& ledger, const TPeriodKey& key)
{
    TLedgerRow row;
    const auto st = ledger.Find(key, row);
    if (st.Code == TCode::NotFound)
        return "absent";
    return std::string(LedgerStateName(row.State)) + (row.Forgotten ? "+forgotten" : "") +
           (row.AfterRunStarted ? "+afterrun" : "");
}

std::string SqliteValue(const std::string& db, const std::string& sql)
{
    std::string out = Shell("sqlite3 '" + db + "' \"" + sql + "\"");
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// A ledger opened in a fresh folder.
class LedgerFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto r = Ledger.Open(kNow);
        ASSERT_TRUE(r.Open) << r.Message;
        EXPECT_EQ(r.Message, "");
    }
    TTempDir Dir{"mvledger"};
    std::string Path = Dir.File(kLedgerFileName);
    TSqliteLedger Ledger{Path};
};

// Each operation from each state: what it answers and where the row ends.
TEST_F(LedgerFile, StateTransitions)
{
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
    constexpr TCode Ok = TCode::Ok, Refused = TCode::Refused, NotFound = TCode::NotFound;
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
    int n = 0;
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.From) + " then op " + std::to_string(static_cast<int>(c.Op)));
        const TPeriodKey key = Key("g-" + std::to_string(++n));
        for (const TOp op : kSetup.at(c.From))
            ASSERT_TRUE(run(op, key).Ok());
        ASSERT_EQ(StateOf(Ledger, key), c.From);
        const TLedgerStatus st = run(c.Op, key);
        EXPECT_EQ(st.Code, c.Code) << st.Message;
        EXPECT_EQ(st.Message.empty(), c.Code == Ok) << st.Message;
        EXPECT_EQ(StateOf(Ledger, key), c.After);
    }
}

TEST_F(LedgerFile, RefusalsSayWhatAndWhy)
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
TEST_F(LedgerFile, AttemptsOutputAndAfterRun)
{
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
    EXPECT_EQ(row.LastAttempt, RoundToMillisecond(kNow + kHour));
    EXPECT_EQ(row.Attempt.GroupNumber, 12);
    EXPECT_EQ(row.Attempt.ReportTitle, "Daily rain (new title)");
    EXPECT_EQ(row.Attempt.DataStart, kNow - 1);
    EXPECT_EQ(row.LastError, "the database is gone");
    EXPECT_EQ(row.Output.Printer, "office");
    EXPECT_EQ(row.Output.Copies, 3);
    EXPECT_EQ(row.Output.DataRows, 0);
    EXPECT_EQ(row.Output.OutputSize, std::nullopt);
    EXPECT_FALSE(row.AfterRunStarted);

    const TAfterRunStatus lp{0, "/usr/bin/lp -d office", 0, "exit status 0"};
    EXPECT_EQ(Ledger.RecordAfterRunStatus(key, lp).Code, TCode::Refused);
    ASSERT_TRUE(Ledger.MarkAfterRunStarted(key).Ok());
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
    EXPECT_EQ(statuses, (std::vector<TAfterRunStatus>{lp, killed}));
}

// Times go in rounded to the millisecond, so a start computed again with a
// different last bit finds the same row.
TEST_F(LedgerFile, PeriodStartMatchesToTheMillisecond)
{
    const TDateTime start = EncodeDateTime(2026, 12, 12, 6, 0, 0, 0);
    ASSERT_TRUE(Ledger.BeginAttempt(Key("g", start), Info(), kNow).Ok());
    ASSERT_TRUE(Ledger.RecordEmpty(Key("g", start + 1e-9), 0).Ok());
    TLedgerRow row;
    ASSERT_TRUE(Ledger.Find(Key("g", start - 1e-9), row).Ok());
    EXPECT_EQ(row.State, TLedgerState::Empty);
    EXPECT_EQ(row.Key.PeriodStart, start);
}

// Text from titles, errors, file names and programs goes in as bound values
// and comes back byte for byte; only the size caps cut it.
TEST_F(LedgerFile, HostileTextRoundTrips)
{
    const struct {
        const char* Label;
        std::string Text;
    } kCases[] = {
        {"quotes and SQL", "it's \"quoted\"'); DROP TABLE Periods; --"},
        {"control characters", std::string("a\tb\nc\rd\x01\x1b[31m\x7f", 14)},
        {"a NUL inside", std::string("before\0after", 12)},
        {"not UTF-8", "\xff\xfe\xc3("},
        {"UTF-8 and a symbol", "Niederschlag \xc3\xa4\xc3\xb6 \xe2\x82\xac \xf0\x9f\x8c\xa7"},
        {"percent and placeholders", "%s %n ?1 :name @x $y"},
        {"empty", ""},
    };
    int n = 0;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Label);
        const TPeriodKey key{"id " + c.Text, kNow - ++n};
        TAttemptInfo info = Info();
        info.ReportKey = c.Text;
        info.ReportTitle = c.Text;
        ASSERT_TRUE(Ledger.BeginAttempt(key, info, kNow).Ok());
        ASSERT_TRUE(Ledger.RecordFailed(key, c.Text).Ok());
        ASSERT_TRUE(Ledger.BeginAttempt(key, info, kNow).Ok());
        TDeliveredOutput out = FileOutput("/out/" + c.Text + ".PDF");
        out.Printer = c.Text;
        ASSERT_TRUE(Ledger.RecordDelivered(key, out).Ok());
        ASSERT_TRUE(Ledger.MarkAfterRunStarted(key).Ok());
        ASSERT_TRUE(Ledger.RecordAfterRunStatus(key, {0, c.Text, 1, c.Text}).Ok());

        std::vector<TLedgerRow> rows;
        TPeriodFilter f;
        f.GroupId = key.GroupId;
        ASSERT_TRUE(Ledger.Periods(f, rows).Ok());
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].Key.GroupId, key.GroupId);
        EXPECT_EQ(rows[0].Attempt.ReportKey, c.Text);
        EXPECT_EQ(rows[0].Attempt.ReportTitle, c.Text);
        EXPECT_EQ(rows[0].LastError, c.Text);
        EXPECT_EQ(rows[0].Output.OutputPath, "/out/" + c.Text + ".PDF");
        EXPECT_EQ(rows[0].Output.Printer, c.Text);
        std::vector<TAfterRunStatus> statuses;
        ASSERT_TRUE(Ledger.AfterRunStatuses(key, statuses).Ok());
        ASSERT_EQ(statuses.size(), 1u);
        EXPECT_EQ(statuses[0].Program, c.Text);
        EXPECT_EQ(statuses[0].Outcome, c.Text);
    }
    EXPECT_EQ(SqliteValue(Path, "SELECT COUNT(*) FROM Periods"), std::to_string(n));

    // A runaway error text is cut at 4 KiB, on a character boundary.
    const TPeriodKey key = Key("long");
    std::string longError = "xx";
    for (int i = 0; i < 3000; ++i)
        longError += "\xe2\x82\xac";  // the euro sign, 3 bytes
    ASSERT_TRUE(Ledger.BeginAttempt(key, Info(), kNow).Ok());
    ASSERT_TRUE(Ledger.RecordFailed(key, longError).Ok());
    TLedgerRow row;
    ASSERT_TRUE(Ledger.Find(key, row).Ok());
    EXPECT_EQ(row.LastError, longError.substr(0, 2 + 3 * 1364));  // the 1365th sign would end at byte 4097
}

TEST(LedgerText, CapKeepsWholeCharacters)
{
    const struct {
        const char* Label;
        std::string Text;
        std::size_t Max;
        std::string Expected;
    } kCases[] = {
        {"short text stays", "abc", 5, "abc"},
        {"ASCII cut", "abcdef", 4, "abcd"},
        {"2-byte sign fits", "ab\xc3\xa4x", 4, "ab\xc3\xa4"},
        {"2-byte sign straddles", "abc\xc3\xa4", 4, "abc"},
        {"3-byte sign straddles after 1", "ab\xe2\x82\xac", 3, "ab"},
        {"3-byte sign straddles after 2", "ab\xe2\x82\xac", 4, "ab"},
        {"4-byte sign straddles", "a\xf0\x9f\x8c\xa7", 4, "a"},
        {"4-byte sign fits", "a\xf0\x9f\x8c\xa7z", 5, "a\xf0\x9f\x8c\xa7"},
        {"bytes that are not UTF-8 cut as bytes", "ab\xff\xff\xff", 4, "ab\xff\xff"},
        {"stray continuation bytes cut as bytes", "a\x80\x80\x80\x80\x80", 4, "a\x80\x80\x80"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Label);
        EXPECT_EQ(CapLedgerText(c.Text, c.Max), c.Expected);
    }
}

// 3000 periods of six groups: pages walk the whole newest-first order
// without gaps or repeats, and each filter and count agrees with a plain
// count over what was written.
TEST_F(LedgerFile, PagingAndFiltersOnThousandsOfRows)
{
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
            const TWritten w{"group-" + std::to_string(g), g + 1, RoundToMillisecond(first + p * kHour),
                             static_cast<TLedgerState>((p + g) % kLedgerStateCount)};
            const TPeriodKey key{w.Id, w.Start};
            TAttemptInfo info = Info(w.Number);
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
                    TDeliveredOutput out = FileOutput();
                    out.Completeness = 50;
                    ASSERT_TRUE(Ledger.RecordDelivered(key, out).Ok());
                }
            }
            written.push_back(w);
        }

    // Every page of 77 in turn.
    std::vector<TLedgerRow> all, page;
    TPeriodFilter f;
    f.Limit = 77;
    do {
        ASSERT_TRUE(Ledger.Periods(f, page).Ok());
        all.insert(all.end(), page.begin(), page.end());
        f.Offset += f.Limit;
    } while (!page.empty());
    ASSERT_EQ(all.size(), written.size());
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
            std::vector<TPeriodKey> expected;
            for (const auto& w : written)
                if (!state || w.State == *state)
                    expected.push_back({w.Id, w.Start});
            std::sort(expected.begin(), expected.end(), [&](const TPeriodKey& a, const TPeriodKey& b) {
                if (a.PeriodStart != b.PeriodStart)
                    return oldest ? a.PeriodStart < b.PeriodStart : a.PeriodStart > b.PeriodStart;
                return a.GroupId < b.GroupId;
            });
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

    const TDateTime from = first + 100 * kHour, before = first + 250 * kHour;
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
        ASSERT_EQ(page.size(), std::min<std::size_t>(10, rows.size() > 10 ? rows.size() - 10 : 0));
        for (std::size_t i = 0; i < page.size(); ++i)
            EXPECT_EQ(page[i].Key, rows[10 + i].Key);
    }

    // The newest delivered period of group 0: periods with (p + 0) % 5 == 2.
    TLedgerRow last;
    ASSERT_TRUE(Ledger.LastDelivered("group-0", last).Ok());
    EXPECT_EQ(last.Key.PeriodStart, RoundToMillisecond(first + 497 * kHour));
    EXPECT_EQ(Ledger.LastDelivered("group-9", last).Code, TCode::NotFound);

    std::vector<TLedgerRow> running;
    ASSERT_TRUE(Ledger.RunningPeriods(running).Ok());
    EXPECT_EQ(running.size(), written.size() / kLedgerStateCount);
    for (const auto& r : running)
        EXPECT_EQ(r.State, TLedgerState::Running);
}

// What stands at the ledger's path when it opens. Damaged files and those of
// a newer program are set aside with their -wal and -shm and a new ledger
// starts; what is not a regular file is left alone and nothing opens.
TEST(LedgerOpen, DamagedOrForeignFilesAreSetAside)
{
    const struct {
        const char* Label;
        std::function<void(const std::string& path)> Make;
        std::string Reason;  // after "was moved aside as "<path>.20261213-130000.bad": "
    } kCases[] = {
        {"garbage",
         [](const std::string& path) {
             WriteFile(path, std::string(8192, 'G'));
             WriteFile(path + "-wal", "not a log");
         },
         "it is not a ledger database or is damaged (file is not a database)"},
        {"newer schema",
         [](const std::string& path) {
             Shell("sqlite3 '" + path + "' 'CREATE TABLE Future (x); PRAGMA user_version = " +
                   std::to_string(kLedgerSchemaVersion + 1) + "'");
         },
         "it was written by a newer version of the program (ledger version " + std::to_string(kLedgerSchemaVersion + 1) +
             ", this program knows up to " + std::to_string(kLedgerSchemaVersion) + ")"},
        {"damaged page",
         [](const std::string& path) {
             {
                 TSqliteLedger ledger(path);
                 ASSERT_TRUE(ledger.Open(kNow).Open);
                 for (int i = 0; i < 200; ++i)
                     ASSERT_TRUE(ledger.BeginAttempt(Key("g", i), Info(), kNow).Ok());
             }
             std::string bytes = ReadFile(path);
             ASSERT_GT(bytes.size(), 3 * 4096u);
             for (std::size_t i = 4096; i < 2 * 4096; ++i)  // the whole second page: a table's tree
                 bytes[i] = static_cast<char>(0xA5);
             WriteFile(path, bytes);
         },
         ""},  // SQLite's words depend on what it meets first: only the frame is checked
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Label);
        TTempDir dir("mvledger");
        const std::string path = dir.File(kLedgerFileName);
        c.Make(path);
        const std::string before = ReadFile(path);
        const std::string wal = ReadFile(path + "-wal");

        TSqliteLedger ledger(path);
        const auto r = ledger.Open(kNow);
        ASSERT_TRUE(r.Open) << r.Message;
        const std::string aside = path + ".20261213-130000.bad";
        EXPECT_EQ(r.SetAsidePath, aside);
        const std::string head = "The period ledger \"" + path + "\" was moved aside as \"" + aside + "\": ";
        const std::string tail = ". A new ledger has been started; the periods recorded before are in the file set aside.";
        if (c.Reason.empty()) {
            EXPECT_EQ(r.Message.substr(0, head.size()), head) << r.Message;
            EXPECT_TRUE(r.Message.ends_with(tail)) << r.Message;
        } else {
            EXPECT_EQ(r.Message, head + c.Reason + tail);
        }
        EXPECT_TRUE(ReadFile(aside) == before) << "the file set aside was changed";
        EXPECT_TRUE(ReadFile(aside + "-wal") == wal) << "its log was changed";
        // The new ledger works.
        ASSERT_TRUE(ledger.BeginAttempt(Key(), Info(), kNow).Ok());
        EXPECT_EQ(SqliteValue(path, "PRAGMA user_version"), std::to_string(kLedgerSchemaVersion));
    }
}

TEST(LedgerOpen, SecondSetAsideInTheSameSecondGetsItsOwnName)
{
    TTempDir dir("mvledger");
    const std::string path = dir.File(kLedgerFileName);
    for (const char* expected : {".20261213-130000.bad", ".20261213-130000-2.bad"}) {
        SCOPED_TRACE(expected);
        WriteFile(path, "garbage garbage garbage garbage garbage garbage garbage garbage garbage garbage garbage");
        fs::remove(path + "-wal");
        fs::remove(path + "-shm");
        TSqliteLedger ledger(path);
        const auto r = ledger.Open(kNow);
        ASSERT_TRUE(r.Open) << r.Message;
        EXPECT_EQ(r.SetAsidePath, path + expected);
    }
}

TEST(LedgerOpen, WhatIsNotARegularFileIsRefused)
{
    const struct {
        const char* Label;
        std::function<void(const std::string&)> Make;
        const char* What;
    } kCases[] = {
        {"folder", [](const std::string& p) { fs::create_directory(p); }, "a folder"},
        {"FIFO", [](const std::string& p) { ::mkfifo(p.c_str(), 0600); }, "a named pipe (FIFO)"},
        {"link to a folder",
         [](const std::string& p) { fs::create_directory_symlink(fs::path(p).parent_path(), p); }, "a folder"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Label);
        TTempDir dir("mvledger");
        const std::string path = dir.File(kLedgerFileName);
        c.Make(path);
        const std::string said = test::RunInChildWithin(10, [&] {
            TSqliteLedger ledger(path);
            const auto r = ledger.Open(kNow);
            const auto st = ledger.BeginAttempt(Key(), Info(), kNow);
            return std::to_string(r.Open) + "|" + r.Message + "|" + (st.Message == r.Message ? "same" : st.Message);
        });
        EXPECT_EQ(said, "0|The period ledger \"" + path + "\" cannot be opened: it is " + c.What +
                            ", not a regular file. Remove it, or put the ledger file in its place. Reports are still "
                            "delivered, but no period is recorded until it opens.|same");
        EXPECT_EQ(fs::directory_iterator(dir.Path())->path(), fs::path(path));  // nothing moved or made beside it
    }
}

// A folder that refuses writing: Open and every operation say so, nothing throws.
TEST(LedgerOpen, ReadOnlyFolderIsReportedNotThrown)
{
    TTempDir dir("mvledger");
    const std::string path = dir.File(kLedgerFileName);
    ::chmod(dir.Path().c_str(), 0555);
    const std::string said = test::RunUnprivileged([&] {
        try {
            TSqliteLedger ledger(path);
            const auto r = ledger.Open(kNow);
            const auto st = ledger.RecordDelivered(Key(), FileOutput());
            std::vector<TLedgerRow> rows;
            const auto q = ledger.Periods({}, rows);
            return std::to_string(r.Open) + "|" + r.Message + "|" + (st.Message == r.Message ? "same" : st.Message) +
                   "|" + (q.Code == TCode::Failed ? "failed" : "?");
        } catch (...) {
            return std::string("thrown");
        }
    });
    EXPECT_EQ(said, "0|The period ledger \"" + path + "\" cannot be opened: unable to open database file. The "
                    "program needs write access to the file and to the folder \"" + dir.Path().string() +
                    "\". Reports are still delivered, but no period is recorded until it opens.|same|failed");
}

// A file that cannot grow after the open (here a file size limit, as a
// full disk would): the write fails with a message and nothing is thrown.
TEST(LedgerOpen, WriteErrorAfterOpenFailsTheOperation)
{
    TTempDir dir("mvledger");
    const std::string path = dir.File(kLedgerFileName);
    const auto r = test::RunChild([] {}, [&] {
        TSqliteLedger ledger(path);
        if (!ledger.Open(kNow).Open)
            return std::string("not open");
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{64 * 1024, 64 * 1024};  // the log grows past this at once
        ::setrlimit(RLIMIT_FSIZE, &limit);
        TAttemptInfo big = Info();
        big.ReportTitle = std::string(kMaxLedgerText, 'T');
        TLedgerStatus st;
        for (int i = 0; i < 1000 && st.Ok(); ++i)
            st = ledger.BeginAttempt(Key("g", i), big, kNow);
        return st.Message;
    });
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Text, "The period ledger \"" + path + "\" cannot record the start of a report: disk I/O error. "
                       "Check that the disk holding it has free space and works. Reports are still delivered; this record is missing.");
}

// A file of schema version 0 (an empty database, or one holding only tables
// of others) is brought to version 1 and keeps what it held.
TEST(LedgerSchema, VersionZeroIsMigrated)
{
    TTempDir dir("mvledger");
    const std::string path = dir.File(kLedgerFileName);
    Shell("sqlite3 '" + path + "' \"CREATE TABLE Notes (Text); INSERT INTO Notes VALUES ('kept')\"");
    TSqliteLedger ledger(path);
    const auto r = ledger.Open(kNow);
    ASSERT_TRUE(r.Open) << r.Message;
    EXPECT_EQ(r.Message, "");
    ASSERT_TRUE(ledger.BeginAttempt(Key(), Info(), kNow).Ok());
    EXPECT_EQ(SqliteValue(path, "PRAGMA user_version"), std::to_string(kLedgerSchemaVersion));
    EXPECT_EQ(SqliteValue(path, "SELECT Text FROM Notes"), "kept");
    EXPECT_EQ(SqliteValue(path, "PRAGMA journal_mode"), "wal");
}

// A file of the first version gains the index of the window's filters by
// group and state, and keeps its rows.
TEST(LedgerSchema, AFirstVersionFileGainsTheGroupStateIndex)
{
    TTempDir dir("mvledger");
    const std::string path = dir.File(kLedgerFileName);
    {
        TSqliteLedger v1(path, {LedgerMigrations()[0]});
        ASSERT_TRUE(v1.Open(kNow).Open);
    }
    // A row as the first version wrote it (today's statements name later columns).
    char start[40];
    std::snprintf(start, sizeof start, "%.17g", RoundToMillisecond(Key().PeriodStart));
    SqliteValue(path, "INSERT INTO Periods (GroupId, PeriodStart, GroupNumber, ReportKey, ReportTitle, DataStart, "
                      "DataEnd, State, Attempts) VALUES ('g-7', " + std::string(start) +
                      ", 7, 'RPT-RAIN', 'Daily rain', 0, 0, 'running', 1)");
    EXPECT_EQ(SqliteValue(path, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'PeriodsByGroupState'"), "0");
    TSqliteLedger ledger(path);
    const auto r = ledger.Open(kNow);
    ASSERT_TRUE(r.Open) << r.Message;
    EXPECT_EQ(r.Message, "");
    EXPECT_EQ(SqliteValue(path, "PRAGMA user_version"), std::to_string(kLedgerSchemaVersion));
    EXPECT_EQ(SqliteValue(path, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'PeriodsByGroupState'"), "1");
    // The later steps too: a row of the first version reads with no wait
    // reason, completeness or retry, and the new tables work.
    TLedgerRow row;
    ASSERT_TRUE(ledger.Find(Key(), row).Ok());
    EXPECT_EQ(row.State, TLedgerState::Running);
    EXPECT_EQ(row.WaitReason, "");
    EXPECT_FALSE(row.Output.Completeness);
    EXPECT_FALSE(row.RetryAt);
    EXPECT_TRUE(ledger.WriteValue("clock.last-tick", "46369.5").Ok());
    std::int64_t id = 0;
    EXPECT_TRUE(ledger.AddToOutbox("mail", TNotice{"failed", "g-7"}, id).Ok());
    EXPECT_TRUE(ledger.SaveStreak(TFailureStreak{"g-7", 7}).Ok());
}

// Waiting reasons, delivery at a data deadline (incomplete), retry times,
// stored values, failure streaks and the outbox of notices.
TEST_F(LedgerFile, WaitingIncompleteRetryValuesStreaksOutbox)
{
    // A period waits for its data, then for a slot (the reason goes).
    ASSERT_TRUE(Ledger.MarkWaiting(Key(), Info(), "data").Ok());
    TLedgerRow row;
    ASSERT_TRUE(Ledger.Find(Key(), row).Ok());
    EXPECT_EQ(LedgerRowStateText(row), "waiting: data");
    ASSERT_TRUE(Ledger.MarkWaiting(Key(), Info()).Ok());
    ASSERT_TRUE(Ledger.Find(Key(), row).Ok());
    EXPECT_EQ(LedgerRowStateText(row), "waiting");

    // Failed, with a retry time that only a failed row takes; a new attempt clears it.
    ASSERT_TRUE(Ledger.BeginAttempt(Key(), Info(), kNow).Ok());
    EXPECT_EQ(Ledger.SetRetryAt(Key(), kNow + kHour).Code, TCode::Refused);
    ASSERT_TRUE(Ledger.RecordFailed(Key(), "database down").Ok());
    ASSERT_TRUE(Ledger.SetRetryAt(Key(), kNow + kHour / 60).Ok());
    ASSERT_TRUE(Ledger.Find(Key(), row).Ok());
    ASSERT_TRUE(row.RetryAt);
    EXPECT_DOUBLE_EQ(*row.RetryAt, RoundToMillisecond(kNow + kHour / 60));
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
    EXPECT_EQ(LedgerRowStateText(row), "incomplete (83 %)");
    TLedgerRow last;
    ASSERT_TRUE(Ledger.LastDelivered("g-7", last).Ok());
    EXPECT_EQ(last.Key, Key());
    EXPECT_TRUE(Ledger.MarkAfterRunStarted(Key()).Ok());
    EXPECT_TRUE(Ledger.Forget(Key()).Ok());
    TStateCounts counts{};
    ASSERT_TRUE(Ledger.CountByState({}, counts).Ok());
    EXPECT_EQ(counts[static_cast<std::size_t>(TLedgerState::Incomplete)], 1);
    // A completeness out of range is stored clamped; delivered again complete, the mark goes.
    ASSERT_TRUE(Ledger.BeginAttempt(Key(), Info(), kNow).Ok());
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
    EXPECT_EQ(Ledger.ReadValue("clock.last-tick", value).Code, TCode::NotFound);
    ASSERT_TRUE(Ledger.WriteValue("clock.last-tick", "1").Ok());
    ASSERT_TRUE(Ledger.WriteValue("clock.last-tick", "2").Ok());
    ASSERT_TRUE(Ledger.ReadValue("clock.last-tick", value).Ok());
    EXPECT_EQ(value, "2");

    // A streak per group, replaced whole, ended once (and again harmlessly).
    TFailureStreak streak{"g-7", 7, "Daily rain", kNow - 1, kNow, "database down", false};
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
    EXPECT_TRUE(Ledger.EndStreak("g-7").Ok());

    // The outbox keeps notices in order until they are sent.
    std::int64_t first = 0, second = 0;
    ASSERT_TRUE(Ledger.AddToOutbox("mail", TNotice{"failed", "g-7", 7, "Daily rain", kNow - 1, "down", 3, kNow}, first).Ok());
    ASSERT_TRUE(Ledger.AddToOutbox("program", TNotice{"recovered", "g-7", 7, "Daily rain", kNow - 1, "", 0, kNow}, second).Ok());
    ASSERT_TRUE(Ledger.OutboxAttemptFailed(first, "connection refused").Ok());
    EXPECT_EQ(Ledger.OutboxAttemptFailed(999, "x").Code, TCode::NotFound);
    std::vector<TOutboxEntry> box;
    ASSERT_TRUE(Ledger.Outbox(box).Ok());
    ASSERT_EQ(box.size(), 2u);
    EXPECT_EQ(box[0].Id, first);
    EXPECT_EQ(box[0].Channel, "mail");
    EXPECT_EQ(box[0].Notice.Error, "down");
    EXPECT_EQ(box[0].Notice.PeriodsOwed, 3);
    EXPECT_EQ(box[0].Attempts, 1);
    EXPECT_EQ(box[0].LastError, "connection refused");
    EXPECT_EQ(box[1].Notice.Kind, "recovered");
    ASSERT_TRUE(Ledger.RemoveFromOutbox(first).Ok());
    ASSERT_TRUE(Ledger.Outbox(box).Ok());
    ASSERT_EQ(box.size(), 1u);
    EXPECT_EQ(box[0].Id, second);
}

// The step list: each step runs once, in order, with its version; a step that
// fails leaves the file at the version before it and its rows untouched.
TEST(LedgerSchema, MigrationStepsRunInOrderAndFailWhole)
{
    TTempDir dir("mvledger");
    const std::string path = dir.File(kLedgerFileName);
    {
        TSqliteLedger v1(path);
        ASSERT_TRUE(v1.Open(kNow).Open);
        ASSERT_TRUE(v1.BeginAttempt(Key(), Info(), kNow).Ok());
    }
    auto steps = LedgerMigrations();
    steps.push_back({"ALTER TABLE Periods ADD COLUMN Note TEXT NOT NULL DEFAULT 'v2'"});
    steps.push_back({"CREATE TABLE Half (x); SELECT nonsense FROM nowhere"});
    {
        TSqliteLedger v3(path, steps);
        const auto r = v3.Open(kNow);
        EXPECT_FALSE(r.Open);
        EXPECT_EQ(r.Message, "The period ledger \"" + path + "\" cannot be opened: no such table: nowhere. Check "
                             "the disk and the file. Reports are still delivered, but no period is recorded until it opens.");
    }
    EXPECT_EQ(SqliteValue(path, "PRAGMA user_version"), std::to_string(kLedgerSchemaVersion + 1));
    EXPECT_EQ(SqliteValue(path, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'Half'"), "0");
    EXPECT_EQ(SqliteValue(path, "SELECT GroupId || ' ' || Note FROM Periods"), "g-7 v2");
    EXPECT_FALSE(fs::exists(path + ".20261213-130000.bad"));

    steps.pop_back();
    TSqliteLedger v2(path, steps);
    ASSERT_TRUE(v2.Open(kNow).Open);
    EXPECT_EQ(v2.SchemaVersion(), kLedgerSchemaVersion + 1);
    TLedgerRow row;
    EXPECT_TRUE(v2.Find(Key(), row).Ok());
}

// Rows committed before a crash are there when the program starts again:
// the process killed while it holds the ledger, and the file copied with
// its log while open elsewhere.
TEST(LedgerCrash, CommittedRowsSurvive)
{
    TTempDir dir("mvledger");
    const std::string path = dir.File(kLedgerFileName);
    const auto r = test::RunChild([] {}, [&] {
        auto* ledger = new TSqliteLedger(path);  // never closed: the kill ends it
        if (!ledger->Open(kNow).Open)
            return std::string("not open");
        (void)ledger->BeginAttempt(Key("done"), Info(), kNow);
        (void)ledger->RecordDelivered(Key("done"), FileOutput());
        (void)ledger->BeginAttempt(Key("cut short"), Info(), kNow);
        ::kill(::getpid(), SIGKILL);
        return std::string("not killed");
    });
    ASSERT_TRUE(r);
    ASSERT_TRUE(WIFSIGNALED(r->Status)) << r->Text;
    ASSERT_GT(fs::file_size(path + "-wal"), 0u);  // the rows are in the log only

    // A copy of the file with its log, taken while the ledger is open.
    const std::string copyDir = dir.Sub("copy");
    TSqliteLedger ledger(path);
    const auto opened = ledger.Open(kNow);
    ASSERT_TRUE(opened.Open) << opened.Message;
    ASSERT_TRUE(ledger.BeginAttempt(Key("after restart"), Info(), kNow).Ok());
    fs::copy_file(path, copyDir + "/" + kLedgerFileName);
    fs::copy_file(path + "-wal", copyDir + "/" + kLedgerFileName + "-wal");

    const auto check = [](TSqliteLedger& l) {
        EXPECT_EQ(StateOf(l, Key("done")), "delivered");
        EXPECT_EQ(StateOf(l, Key("after restart")), "running");
        std::vector<TLedgerRow> running;
        ASSERT_TRUE(l.RunningPeriods(running).Ok());
        ASSERT_EQ(running.size(), 2u);
        EXPECT_EQ(running[0].Key.GroupId, "after restart");
        EXPECT_EQ(running[1].Key.GroupId, "cut short");
    };
    {
        SCOPED_TRACE("after the kill");
        check(ledger);
    }
    {
        SCOPED_TRACE("the copy");
        TSqliteLedger copy(copyDir + "/" + kLedgerFileName);
        const auto o = copy.Open(kNow);
        ASSERT_TRUE(o.Open) << o.Message;
        EXPECT_EQ(o.Message, "");
        check(copy);
    }
}

// The command line's open: reads what is there, creates, migrates and moves
// nothing, and refuses to write.
TEST(LedgerReadOnly, ReadsAnExistingLedgerAndLeavesNoFileBehind)
{
    TTempDir dir("mvledger");
    const std::string path = dir.File(kLedgerFileName);
    {
        TSqliteLedger writer(path);
        ASSERT_TRUE(writer.Open(kNow).Open);
        ASSERT_TRUE(writer.BeginAttempt(Key(), Info(), kNow).Ok());
        ASSERT_TRUE(writer.RecordDelivered(Key(), FileOutput()).Ok());
    }
    const auto filesIn = [&] {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.Path()))
            names.insert(e.path().filename().string());
        return names;
    };
    const std::string bytes = ReadFile(path);
    {
        TSqliteLedger reader(path);
        const auto r = reader.OpenReadOnly();
        ASSERT_TRUE(r.Open) << r.Message;
        EXPECT_EQ(StateOf(reader, Key()), "delivered");
        const auto st = reader.BeginAttempt(Key("g-8"), Info(8), kNow);
        EXPECT_EQ(st.Code, TCode::Failed);
        EXPECT_EQ(st.Message, "The period ledger \"" + path + "\" is open for reading only.");
        EXPECT_EQ(filesIn(), std::set<std::string>{kLedgerFileName});
    }
    EXPECT_EQ(filesIn(), std::set<std::string>{kLedgerFileName});
    EXPECT_EQ(ReadFile(path), bytes);

    // While the scheduler has it open, what it committed is read from its log.
    TSqliteLedger writer(path);
    ASSERT_TRUE(writer.Open(kNow).Open);
    ASSERT_TRUE(writer.BeginAttempt(Key("g-8"), Info(8), kNow).Ok());
    TSqliteLedger reader(path);
    ASSERT_TRUE(reader.OpenReadOnly().Open);
    EXPECT_EQ(StateOf(reader, Key("g-8")), "running");
}

TEST(LedgerReadOnly, WhatCannotBeReadIsRefusedAndLeftAsItIs)
{
    const struct {
        const char* Label;
        std::function<void(const std::string& path)> Make;
        std::string Message;  // after "The period ledger "<path>" cannot be read: "
        bool Absent = false;
    } kCases[] = {
        {"no file", [](const std::string&) {}, "", true},
        {"a folder", [](const std::string& path) { fs::create_directory(path); },
         "it is a folder, not a regular file."},
        {"not a database", [](const std::string& path) { WriteFile(path, std::string(8192, 'G')); },
         "file is not a database. It is not a ledger database or is damaged."},
        {"an empty file", [](const std::string& path) { WriteFile(path, ""); },
         "it is not a period ledger (it has no ledger version)."},
        {"newer schema",
         [](const std::string& path) {
             Shell("sqlite3 '" + path + "' 'CREATE TABLE Future (x); PRAGMA user_version = " +
                   std::to_string(kLedgerSchemaVersion + 1) + "'");
         },
         "it was written by a newer version of the program (ledger version " + std::to_string(kLedgerSchemaVersion + 1) +
             ", this program reads version " + std::to_string(kLedgerSchemaVersion) + "). Use that version of the program."},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Label);
        TTempDir dir("mvledger");
        const std::string path = dir.File(kLedgerFileName);
        c.Make(path);
        const std::string before = fs::is_regular_file(path) ? ReadFile(path) : "";
        TSqliteLedger ledger(path);
        const auto r = ledger.OpenReadOnly();
        EXPECT_FALSE(r.Open);
        EXPECT_EQ(r.Absent, c.Absent);
        EXPECT_EQ(r.Message, c.Absent ? "No period ledger at " + path + ": nothing has been recorded yet."
                                      : "The period ledger \"" + path + "\" cannot be read: " + c.Message);
        EXPECT_EQ(r.SetAsidePath, "");
        std::vector<TLedgerRow> rows;
        EXPECT_EQ(ledger.Periods({}, rows).Message, r.Message);
        // Nothing created, nothing moved, nothing written.
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.Path()))
            ++entries;
        EXPECT_EQ(entries, c.Absent ? 0u : 1u);
        if (fs::is_regular_file(path)) {
            EXPECT_EQ(ReadFile(path), before);
        }
    }
}

TEST(LedgerPath, BesideTheScheduleFile)
{
    EXPECT_EQ(LedgerPathFor("/opt/mv/MVVidUduzadev.MVF"), "/opt/mv/MVLedger.db");
    EXPECT_EQ(LedgerPathFor("MVVidUduzadev.MVF"), "./MVLedger.db");
}

TEST(FileDigest, Sha256OfTheFileAsWritten)
{
    TTempDir dir("mvledger");
    const struct {
        const char* Label;
        std::string Bytes;
        const char* Sha256;
    } kCases[] = {
        {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"a million a's, past the read buffer", std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Label);
        const std::string path = dir.File("out.bin");
        WriteFile(path, c.Bytes);
        const TFileDigest d = DigestFile(path);
        ASSERT_TRUE(d.Ok) << d.Error;
        EXPECT_EQ(d.Size, static_cast<std::int64_t>(c.Bytes.size()));
        EXPECT_EQ(d.Sha256, c.Sha256);
    }
}

TEST(FileDigest, RefusesWhatIsNotARegularFile)
{
    TTempDir dir("mvledger");
    const std::string fifo = dir.File("pipe");
    ::mkfifo(fifo.c_str(), 0600);
    const struct {
        const char* Label;
        std::string Path;
        std::string Error;
    } kCases[] = {
        {"missing", dir.File("none.PDF"), "Cannot compute the checksum of \"" + dir.File("none.PDF") + "\": No such file or directory"},
        {"folder", dir.Path().string(), "Cannot compute the checksum of \"" + dir.Path().string() + "\": it is not a regular file"},
        {"FIFO without a writer", fifo, "Cannot compute the checksum of \"" + fifo + "\": it is not a regular file"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Label);
        const std::string said = test::RunInChildWithin(10, [&] {
            const TFileDigest d = DigestFile(c.Path);
            return std::to_string(d.Ok) + "|" + d.Error;
        });
        EXPECT_EQ(said, "0|" + c.Error);
    }
}

}  // namespace
}  // namespace mv
