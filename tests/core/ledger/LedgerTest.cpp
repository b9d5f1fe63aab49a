// The period ledger in its SQLite file: state changes, hostile text, paging,
// damaged and foreign files, schema migration, and what survives a crash.
#include "core/ledger/FileDigest.h"
#include "core/ledger/SqliteLedger.h"

#include "LedgerBehaviours.h"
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
using namespace ::mv::ledgertest;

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
    ::mv::ledgertest::StateTransitions(Ledger);
}

TEST_F(LedgerFile, RefusalsSayWhatAndWhy)
{
    ::mv::ledgertest::RefusalsSayWhatAndWhy(Ledger);
}

// The attempt count and times, the failure text kept through a later
// success, the output, and the after-run programs started at most once.
TEST_F(LedgerFile, AttemptsOutputAndAfterRun)
{
    ::mv::ledgertest::AttemptsOutputAndAfterRun(Ledger);
}

// Times go in rounded to the millisecond, so a start computed again with a
// different last bit finds the same row.
TEST_F(LedgerFile, PeriodStartMatchesToTheMillisecond)
{
    ::mv::ledgertest::PeriodStartMatchesToTheMillisecond(Ledger);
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
    ::mv::ledgertest::PagingAndFiltersOnThousandsOfRows(Ledger);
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

// A file of the third version (before several instances shared a site)
// gains who delivered and who claimed each period, empty for its rows, and
// records the instance that delivers from then on.
TEST(LedgerSchema, AThirdVersionFileGainsDeliveredAndClaimedBy)
{
    TTempDir dir("mvledger");
    const std::string path = dir.File(kLedgerFileName);
    {
        auto steps = LedgerMigrations();
        steps.resize(3);
        TSqliteLedger v3(path, steps);
        ASSERT_TRUE(v3.Open(kNow).Open);
    }
    char start[40];
    std::snprintf(start, sizeof start, "%.17g", RoundToMillisecond(Key().PeriodStart));
    SqliteValue(path, "INSERT INTO Periods (GroupId, PeriodStart, GroupNumber, ReportKey, ReportTitle, DataStart, "
                      "DataEnd, State, Attempts) VALUES ('g-7', " + std::string(start) +
                      ", 7, 'RPT-RAIN', 'Daily rain', 0, 0, 'running', 1)");
    EXPECT_EQ(SqliteValue(path, "PRAGMA user_version"), "3");
    TSqliteLedger ledger(path);
    ledger.SetInstanceName("host-b:/srv/site");
    const auto r = ledger.Open(kNow);
    ASSERT_TRUE(r.Open) << r.Message;
    EXPECT_EQ(r.Message, "");
    EXPECT_EQ(SqliteValue(path, "PRAGMA user_version"), "4");
    TLedgerRow row;
    ASSERT_TRUE(ledger.Find(Key(), row).Ok());
    EXPECT_EQ(row.DeliveredBy, "");
    EXPECT_EQ(row.ClaimedBy, "");
    // One instance writes the file: every claim is its own.
    TClaim claim;
    claim.Outcome = TClaimOutcome::HeldElsewhere;
    ASSERT_TRUE(ledger.ClaimPeriod(Key(), Info(), false, claim).Ok());
    EXPECT_EQ(claim.Outcome, TClaimOutcome::Claimed);
    ASSERT_TRUE(ledger.RecordDelivered(Key(), FileOutput()).Ok());
    ASSERT_TRUE(ledger.Find(Key(), row).Ok());
    EXPECT_EQ(row.DeliveredBy, "host-b:/srv/site");
    EXPECT_EQ(SqliteValue(path, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'SiteInstances'"), "1");
}

// Waiting reasons, delivery at a data deadline (incomplete), retry times,
// stored values, failure streaks and the outbox of notices.
TEST_F(LedgerFile, WaitingIncompleteRetryValuesStreaksOutbox)
{
    ::mv::ledgertest::WaitingIncompleteRetryValuesStreaksOutbox(Ledger);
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
