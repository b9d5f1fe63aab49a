// The ledger's audit against real files and a real ledger: files deleted,
// cut short or altered, periods a group moved past without a delivery,
// forgotten and printed periods, `since`, and the order of the findings.
#include "core/ledger/Audit.h"
#include "core/ledger/FileDigest.h"
#include "core/ledger/SqliteLedger.h"
#include "core/timing/Clock.h"

#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace mv {
namespace {

namespace fs = std::filesystem;
using test::TTempDir;
using test::WriteFile;
using TKind = TAuditFinding::TKind;

// 12/13/2026 13:00:00; the daily group owes the period of 12/13 00:00.
const TDateTime kNow = EncodeDateTime(2026, 12, 13, 13, 0, 0, 0);
TDateTime Day(int d, int hour = 0) { return EncodeDateTime(2026, 12, d, hour, 0, 0, 0); }

// One finding as the tests compare it.
std::string Shown(const TAuditFinding& f)
{
    return std::to_string(f.GroupNumber) + " " + FormatDateTime("mm/dd hh:nn", f.Key.PeriodStart) + " " +
           AuditKindName(f.Kind) + (f.OutputPath.empty() ? "" : " " + fs::path(f.OutputPath).filename().string());
}

// A ledger in a fresh folder, a daily group (number 1, identity "g-rain")
// whose next period is 12/13, and the simulated clock at kNow.
class Audit : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Ledger.Open(kNow).Open);
        Group = &AddGroup("g-rain", 1, "12/13/2026 00:00:00");
    }

    TVidUduzadevGroupItem& AddGroup(const std::string& id, int number, const std::string& startFrom)
    {
        auto g = std::make_unique<TVidUduzadevGroupItem>(kNow);
        g->GroupId = id;
        g->RGIndex = number;
        g->IntType = TIntervalKind::Daily;
        g->BaseTime = 0;
        g->StartFrom = startFrom;
        return Groups.Add(std::move(g));
    }

    TPeriodKey Begin(TDateTime start, const std::string& id = "g-rain", int number = 1)
    {
        const TPeriodKey key{id, start};
        EXPECT_TRUE(Ledger.BeginAttempt(key, {number, "DailyRain", "Rain", start, start + 1}, kNow).Ok());
        return key;
    }

    // Writes `content` as the period's file and records it as delivered.
    std::string Deliver(TDateTime start, const std::string& content = "rain report", const std::string& id = "g-rain",
                        int number = 1)
    {
        const TPeriodKey key = Begin(start, id, number);
        const std::string path = Dir.File(id + FormatDateTime("-mmdd-hh", start) + ".txt");
        WriteFile(path, content);
        const TFileDigest d = DigestFile(path);
        TDeliveredOutput out;
        out.OutputPath = path;
        out.OutputSize = d.Size;
        out.OutputSha256 = d.Sha256;
        EXPECT_TRUE(Ledger.RecordDelivered(key, out).Ok());
        return path;
    }

    std::vector<std::string> Run(TAuditOptions options = {})
    {
        std::vector<TAuditFinding> findings;
        const auto status = AuditLedger(Ledger, Groups, options, kNow, findings);
        EXPECT_TRUE(status.Ok()) << status.Message;
        Found = findings;
        std::vector<std::string> shown;
        for (const auto& f : findings)
            shown.push_back(Shown(f));
        return shown;
    }

    TSimulatedClock Clock{kNow};
    TScopedClock UseClock{Clock};
    TTempDir Dir{"mvaudit"};
    TSqliteLedger Ledger{Dir.File(kLedgerFileName)};
    TVidUduzadevGroups Groups;
    TVidUduzadevGroupItem* Group = nullptr;
    std::vector<TAuditFinding> Found;
};

// Each day 12/06..12/12 delivered a file; what was then done to it, and
// what the audit makes of that.
TEST_F(Audit, FilesHeldAgainstTheirRecord)
{
    const struct {
        int Day;
        const char* Label;
        void (*Change)(const std::string& path);
        const char* Expected;  // "" when nothing is found
        const char* Detail;
    } kCases[] = {
        {6, "untouched", [](const std::string&) {}, "", ""},
        {7, "deleted", [](const std::string& p) { fs::remove(p); }, "1 12/07 00:00 missing g-rain-1207-00.txt",
         "the file no longer exists"},
        {8, "truncated", [](const std::string& p) { fs::resize_file(p, 4); }, "1 12/08 00:00 changed g-rain-1208-00.txt",
         "the file has 4 bytes; 11 bytes were delivered"},
        {9, "one byte changed, same size", [](const std::string& p) { WriteFile(p, "rain rep0rt"); },
         "1 12/09 00:00 changed g-rain-1209-00.txt", ""},
        {10, "a folder in its place", [](const std::string& p) { fs::remove(p); fs::create_directory(p); },
         "1 12/10 00:00 missing g-rain-1210-00.txt", "the path is now a folder, not the file delivered"},
        {11, "rewritten with the same content", [](const std::string& p) { WriteFile(p, "rain report"); }, "", ""},
        {12, "grown", [](const std::string& p) { WriteFile(p, "rain report, amended"); },
         "1 12/12 00:00 changed g-rain-1212-00.txt", "the file has 20 bytes; 11 bytes were delivered"},
    };
    for (const auto& c : kCases)
        c.Change(Deliver(Day(c.Day)));

    const auto found = Run();
    std::vector<std::string> expected;
    for (const auto& c : kCases)
        if (*c.Expected)
            expected.push_back(c.Expected);
    EXPECT_EQ(found, expected);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Label);
        for (const auto& f : Found) {
            if (f.Key.PeriodStart == Day(c.Day) && *c.Detail) {
                EXPECT_EQ(f.Detail, c.Detail);
            }
        }
    }
    ASSERT_EQ(Found.size(), 5u);
    EXPECT_EQ(Found[2].Detail.rfind("the file's content differs from what was delivered (same size, SHA-256 ", 0), 0u)
        << Found[2].Detail;

    // Existence only: the changed files pass.
    TAuditOptions existence;
    existence.Contents = false;
    EXPECT_EQ(Run(existence),
              (std::vector<std::string>{"1 12/07 00:00 missing g-rain-1207-00.txt", "1 12/10 00:00 missing g-rain-1210-00.txt"}));
}

// What the audit leaves alone: a file an operator forgot on purpose, a
// printed period, and a period re-run after its file was forgotten.
TEST_F(Audit, ForgottenAndPrintedPeriodsAreNotFilesToCheck)
{
    const std::string forgotten = Deliver(Day(10));
    ASSERT_TRUE(Ledger.Forget({"g-rain", Day(10)}).Ok());
    fs::remove(forgotten);

    const TPeriodKey printed = Begin(Day(11));
    TDeliveredOutput print;
    print.Printer = "Office Laser";
    print.Copies = 2;
    ASSERT_TRUE(Ledger.RecordDelivered(printed, print).Ok());

    const std::string again = Deliver(Day(12));
    ASSERT_TRUE(Ledger.Forget({"g-rain", Day(12)}).Ok());
    fs::remove(again);
    Deliver(Day(12), "rain report, again");  // delivered anew: no longer forgotten

    EXPECT_EQ(Run(), (std::vector<std::string>{}));
    fs::remove(again);
    EXPECT_EQ(Run(), (std::vector<std::string>{"1 12/12 00:00 missing g-rain-1212-00.txt"}));
}

// Periods the group moved past: from its first row on, each needs a
// delivered or empty row. Findings of all kinds come oldest first.
TEST_F(Audit, GapsFromTheFirstRowUpToTheOwedPeriod)
{
    fs::remove(Deliver(Day(8)));  // first row: nothing is owed before it
    // 12/09: no row at all
    Begin(Day(10));
    ASSERT_TRUE(Ledger.RecordFailed({"g-rain", Day(10)}, "database\tdown").Ok());
    Begin(Day(11));
    ASSERT_TRUE(Ledger.RecordEmpty({"g-rain", Day(11)}, 0).Ok());
    // 12/12: no row; 12/13 is owed, not missed
    Begin(Day(13));
    ASSERT_TRUE(Ledger.RecordFailed({"g-rain", Day(13)}, "still trying").Ok());

    // A second group numbered lower, delivering on another grid, with its own gap.
    AddGroup("g-temp", 0, "12/12/2026 00:00:00").IntType = TIntervalKind::TwelveHours;
    Deliver(Day(11), "temp", "g-temp", 0);
    Deliver(Day(11, 12), "temp", "g-temp", 0);
    Deliver(Day(12, 12), "temp", "g-temp", 0);  // beyond its owed period: no gap after it either

    EXPECT_EQ(Run(), (std::vector<std::string>{
                         "1 12/08 00:00 missing g-rain-1208-00.txt",
                         "1 12/09 00:00 gap",
                         "1 12/10 00:00 gap",
                         "1 12/12 00:00 gap",
                     }));
    EXPECT_EQ(Found[1].Detail, "no delivery is recorded for this period");
    EXPECT_EQ(Found[2].Detail, "failed (1 attempt) and was never delivered: database\tdown");
    EXPECT_EQ(Found[1].Key.GroupId, "g-rain");
    EXPECT_EQ(Found[1].OutputPath, "");
}

TEST_F(Audit, GapsOfAGroupRunningAheadAndOfAMovedGrid)
{
    // The grid moved by hand on 12/10 from midnight to 06:00: the count goes
    // on from the row that shows it, not from midnight.
    Deliver(Day(8));
    Deliver(Day(10, 6));
    Group->StartFrom = "12/12/2026 06:00:00";
    EXPECT_EQ(Run(), (std::vector<std::string>{"1 12/09 00:00 gap", "1 12/11 06:00 gap"}));
}

TEST_F(Audit, SinceDropsEarlierPeriodsButNotTheGapsAfterIt)
{
    fs::remove(Deliver(Day(6)));
    fs::remove(Deliver(Day(10)));
    Deliver(Day(12));
    const struct {
        const char* Label;
        std::optional<TDateTime> Since;
        std::vector<std::string> Expected;
    } kCases[] = {
        {"none", std::nullopt,
         {"1 12/06 00:00 missing g-rain-1206-00.txt", "1 12/07 00:00 gap", "1 12/08 00:00 gap", "1 12/09 00:00 gap",
          "1 12/10 00:00 missing g-rain-1210-00.txt", "1 12/11 00:00 gap"}},
        // Between two rows: the periods from it on count, counted from the first row.
        {"12/08", Day(8), {"1 12/08 00:00 gap", "1 12/09 00:00 gap", "1 12/10 00:00 missing g-rain-1210-00.txt",
                           "1 12/11 00:00 gap"}},
        {"in a period", Day(10, 6), {"1 12/11 00:00 gap"}},
        {"after everything", Day(13), {}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Label);
        TAuditOptions options;
        options.Since = c.Since;
        EXPECT_EQ(Run(options), c.Expected);
    }
}

// Rows of a group no longer in the schedule keep their files checked, under
// the number they were recorded with; their periods have no grid to miss.
TEST_F(Audit, GroupsNoLongerInTheScheduleAndGroupsWithoutRows)
{
    fs::remove(Deliver(Day(9), "old", "g-gone", 42));
    Deliver(Day(11), "old", "g-gone", 42);
    AddGroup("g-new", 3, "12/13/2026 00:00:00");  // nothing recorded: nothing owed
    EXPECT_EQ(Run(), (std::vector<std::string>{"42 12/09 00:00 missing g-gone-1209-00.txt"}));
}

// Enough files for every core to take some: each finding comes back once,
// under its own period, in order.
TEST_F(Audit, ManyFilesAreSharedOutAndEachFindingKept)
{
    Group->IntType = TIntervalKind::OneHour;
    Group->StartFrom = "12/13/2026 00:00:00";
    std::vector<std::string> expected;
    for (int h = 0; h < 300; ++h) {
        const TDateTime start = Day(1) + h / 24.0;
        const std::string path = Deliver(start, "hour " + std::to_string(h) + "\n");
        if (h % 7 == 3) {
            fs::remove(path);
            expected.push_back("1 " + FormatDateTime("mm/dd hh:nn", start) + " missing " + fs::path(path).filename().string());
        } else if (h % 11 == 5) {
            WriteFile(path, "changed");
            expected.push_back("1 " + FormatDateTime("mm/dd hh:nn", start) + " changed " + fs::path(path).filename().string());
        }
    }
    // Every hour up to the owed 12/13 00:00 was delivered: no gaps; the
    // hours recorded after it are not walked.
    EXPECT_EQ(Run(), expected);
}

TEST_F(Audit, AStoreThatCannotBeReadFails)
{
    TSqliteLedger closed(Dir.File("never-opened.db"));
    std::vector<TAuditFinding> findings;
    const auto status = AuditLedger(closed, Groups, {}, kNow, findings);
    EXPECT_EQ(status.Code, TLedgerStatus::TCode::Failed);
    EXPECT_NE(status.Message.find("has not been opened"), std::string::npos) << status.Message;
}

}  // namespace
}  // namespace mv
