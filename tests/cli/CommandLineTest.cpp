// The ledger's commands for a shell: arguments checked, the ledger listed
// and audited over a real folder with a schedule file, a catalog and a
// ledger, hostile text kept on one line, and the program answering them
// without a display.
#include "cli/CommandLine.h"
#include "core/ledger/FileDigest.h"
#include "core/ledger/SqliteLedger.h"
#include "core/runtime/ClockGuard.h"
#include "core/timing/Clock.h"
#include "platform/appdir/FolderLock.h"

#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace mv::cli {
namespace {

namespace fs = std::filesystem;
using test::TTempDir;
using test::WriteFile;

// Fixed "now" for every test: 13 December 2026 at 13:00. The fixture's simulated clock stands
// here, and SetUp opens the ledger at this time. In TDateTime days, kNow - 0.5 is 01:00 the same
// day, the "last attempt" time every expected row carries.
const TDateTime kNow = EncodeDateTime(2026, 12, 13, 13, 0, 0, 0);
// Midnight of day d in December 2026, used as a period start; Day(12) is 2026-12-12 00:00:00 and
// Day(12) - 1 is the day before.
TDateTime Day(int d, int hour = 0) { return EncodeDateTime(2026, 12, d, hour, 0, 0, 0); }

// Expected usage line for --ledger, compared byte for byte against stderr. HelpShowsEveryCommand
// skips its first 7 characters ("Usage: ") to indent it under the help's first line.
const char* const kLedgerUsage =
    "Usage: mvscheduler --ledger [--group N] [--state waiting|running|delivered|empty|failed|incomplete|missing] "
    "[--since YYYY-MM-DD[ hh:nn[:ss]]]\n";
const char* const kAuditUsage = "Usage: mvscheduler --audit [--since YYYY-MM-DD[ hh:nn[:ss]]]\n";
const char* const kRepairUsage = "Usage: mvscheduler --repair [--since YYYY-MM-DD[ hh:nn[:ss]]]\n";
const char* const kNextUsage = "Usage: mvscheduler --next [--group N] [--count N]\n";
// Appended after the usage line of every argument error, including the one that has no usage line.
const char* const kSeeHelp = "Run \"mvscheduler --help\" for every command.\n";
// Twelve tab-separated columns, in the same order as the fields Row builds for each expected line.
const char* const kLedgerHeader =
    "group\tperiod start\tstate\tdata from\tdata to\tattempts\tlast attempt\trows\tsize\tsha256\tfile or "
    "printer\terror\n";

// A daily group's section, as the program writes it, with its ledger identity.
std::string GroupSection(int number, const std::string& id, const std::string& startFrom)
{
    // Builds one group section as key=value lines. GroupId is the identity the ledger keys periods
    // by, and ReportKey must match the catalog's section name. The TimeFrom/TimeTo values are the
    // ones --next turns into a data range running from the day before the period to its start.
    return "[RptSchGroup:" + std::to_string(number) + "]\nRGIndex=" + std::to_string(number) + "\nGroupId=" + id +
           "\nEnabled=1\nReportKey=DailyRain\nBaseTime=00:00:00\nIntType=3\nInterval=00:00:00\nStartFrom=" +
           startFrom +
           "\nBeforeRun=\nAfterRun=\nOutput=2\nPrinter=\nOutputDir=/srv/reports\nOutputName=rain\nOutputPrefix=\n"
           "OutputSuffix=\nOutputFormat=0\nTimeFrom=Yesterday\nTimeTo=Today\nAbsTimeFrom=\nAbsTimeTo=\nFilter=\n"
           "Stations=\nSensors=\nOtherParams=\nSpecialParams=\n\n";
}

// Code stays empty when RunCommandLine does not take the arguments as a command, which the tests
// read as "start the program normally".
struct TResult {
    std::optional<int> Code;
    std::string Out;
    std::string Err;
};

// The program's folder: a catalog, a schedule file with group 1 (identity
// "g-rain", owing 12/13) and a ledger of group 1: 12/10 printed, 12/11
// delivered to a file, 12/12 failed with a hostile error text.
class CommandLine : public ::testing::Test {
protected:
    // Writes the catalog first, then the schedule file that refers to it, then records three
    // periods in the ledger. The tests' expected rows and findings depend on exactly these three.
    void SetUp() override
    {
        // Catalog with the DailyRain report that the group's ReportKey names.
        WriteFile(Dir.File("MVReports.MVF"), "[DailyRain]\nReport Title=Daily rain\nReport Time Range=1\n");
        // The schedule file lists group 1 in GroupNames and appends its section. StartFrom 12/13
        // means the group has already moved past the ledger's 12/10 to 12/12 periods.
        WriteFile(Dir.File("MVVidUduzadev.MVF"), "[VidUduzadevr]\nLogDetail=1\nListViewStyle=0\n"
                                                 "GroupNames=RptSchGroup:1\nLogMessage=0\n\n" +
                                                     GroupSection(1, "g-rain", "12/13/2026 00:00:00"));
        TSqliteLedger ledger(Dir.File(kLedgerFileName));
        ASSERT_TRUE(ledger.Open(kNow).Open);
        // Starts one attempt for the period at start, with data from the day before up to start,
        // at 01:00 on 12/13. Each period gets exactly one attempt, so every row shows "1"
        // attempts.
        const auto begin = [&](TDateTime start) {
            const TPeriodKey key{"g-rain", start};
            EXPECT_TRUE(ledger.BeginAttempt(key, {1, "DailyRain", "Daily rain", start - 1, start}, kNow - 0.5).Ok());
            return key;
        };
        // A printed delivery has no file, size or hash. The tab in the printer name must come out
        // escaped as "Office\\tLaser" in PrintedRow.
        TDeliveredOutput print;
        print.Printer = "Office\tLaser";
        print.Copies = 1;
        print.DataRows = 5;
        ASSERT_TRUE(ledger.RecordDelivered(begin(Day(10)), print).Ok());

        // "rain report" is 11 bytes, which is the size FileRow expects. The digest is kept in Sha
        // so expected rows and audits can compare against it.
        WriteFile(File, "rain report");
        const TFileDigest d = DigestFile(File);
        Sha = d.Sha256;
        TDeliveredOutput file;
        file.OutputPath = File;
        file.OutputSize = d.Size;
        file.OutputSha256 = d.Sha256;
        file.DataRows = 17;
        ASSERT_TRUE(ledger.RecordDelivered(begin(Day(11)), file).Ok());

        const TPeriodKey failed = begin(Day(12));
        // The error text mixes a newline, a tab, a control byte and a backslash. Listings must
        // keep each row on one line by writing them as \n, \t, \x01 and \\, as FailedRow expects.
        ASSERT_TRUE(ledger.RecordFailed(failed, "line 1\nline 2\ttab\x01 back\\slash").Ok());
    }

    // Calls RunCommandLine the way main would, with the fixture folder as the working folder and
    // both streams captured into strings.
    TResult Run(std::vector<std::string> args)
    {
        // argv[0] is a program path, so the first user argument sits at index 1.
        args.insert(args.begin(), "/opt/mv/mvscheduler");
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        // argv ends in a null pointer as a C main's does; argc counts only the real arguments.
        argv.push_back(nullptr);
        std::ostringstream out, err;
        TResult r;
        r.Code = RunCommandLine(static_cast<int>(args.size()), argv.data(), Dir.Dir(), out, err);
        r.Out = out.str();
        r.Err = err.str();
        return r;
    }

    // Expected ledger line for the group-1 period starting on day. Days 10 to 12 are in December.
    // Attempts and last attempt are fixed by SetUp. For day 12 the data range runs from 2026-12-11
    // 00:00:00 to 2026-12-12 00:00:00.
    std::string Row(int day, const std::string& state, const std::string& rows, const std::string& size,
                    const std::string& sha, const std::string& where, const std::string& error)
    {
        const auto time = [](TDateTime t) { return FormatDateTime("yyyy-mm-dd hh:nn:ss", t); };
        return "1\t" + time(Day(day)) + "\t" + state + "\t" + time(Day(day) - 1) + "\t" + time(Day(day)) +
               "\t1\t2026-12-13 01:00:00\t" + rows + "\t" + size + "\t" + sha + "\t" + where + "\t" + error + "\n";
    }
    std::string PrintedRow() { return Row(10, "delivered", "5", "", "", "Office\\tLaser", ""); }
    std::string FileRow() { return Row(11, "delivered", "17", "11", Sha, File, ""); }
    // The expected escaped form of the error text recorded in SetUp.
    std::string FailedRow() { return Row(12, "failed", "", "", "", "", "line 1\\nline 2\\ttab\\x01 back\\\\slash"); }

    // Members are built in declaration order. The clock exists before UseClock installs it for the
    // fixture's lifetime, and Dir exists before File is formed from it.
    TSimulatedClock Clock{kNow};
    TScopedClock UseClock{Clock};
    TTempDir Dir{"mvcli"};
    std::string File = Dir.File("rain-1211.txt");
    // Filled in by SetUp from the digest of File.
    std::string Sha;
};

// Neither an empty list nor arguments without a leading "--" command name, such as "ledger" or
// "/ledger", are handled here. These produce no exit code and no output at all.
TEST_F(CommandLine, OtherArgumentsStartTheProgram)
{
    const std::vector<std::vector<std::string>> kCases = {{}, {"/debug"}, {"--debug"}, {"-platform", "offscreen"},
                                                          {"ledger"}, {"/ledger"}};
    for (const auto& args : kCases) {
        SCOPED_TRACE(args.empty() ? "none" : args[0]);
        const TResult r = Run(args);
        EXPECT_EQ(r.Code, std::nullopt);
        EXPECT_EQ(r.Out + r.Err, "");
    }
}

// Every bad argument exits with kExitUsage and writes nothing to stdout. Stderr holds
// "mvscheduler: ", the message, the command's usage line if it has one, and then kSeeHelp. A tab
// or newline inside the argument is escaped in the message, and --group with no command before it
// gets no usage line.
TEST_F(CommandLine, BadArgumentsNameTheArgumentAndShowTheUsage)
{
    const struct {
        std::vector<std::string> Args;
        std::string Message;
        const char* Usage;
    } kCases[] = {
        {{"--ledger", "--group", "0"}, "Bad value \"0\" for --group: expected a group number from 1 to 999.", kLedgerUsage},
        {{"--ledger", "--group", "1000"}, "Bad value \"1000\" for --group: expected a group number from 1 to 999.",
         kLedgerUsage},
        {{"--ledger", "--group=-1"}, "Bad value \"-1\" for --group: expected a group number from 1 to 999.", kLedgerUsage},
        {{"--ledger", "--group", "1x"}, "Bad value \"1x\" for --group: expected a group number from 1 to 999.",
         kLedgerUsage},
        {{"--ledger", "--group"}, "--group needs a value: a group number from 1 to 999.", kLedgerUsage},
        {{"--ledger", "--group", "1", "--group", "2"}, "--group is given twice.", kLedgerUsage},
        {{"--ledger", "--state", "Delivered"},
         "Bad value \"Delivered\" for --state: expected one of waiting, running, delivered, empty, failed, missing.",
         kLedgerUsage},
        {{"--ledger", "--bogus\tvalue\n"}, "Unknown argument \"--bogus\\tvalue\\n\" for --ledger.", kLedgerUsage},
        {{"--audit", "--group", "1"}, "Unknown argument \"--group\" for --audit.", kAuditUsage},
        {{"--audit", "--ledger"}, "Unknown argument \"--ledger\" for --audit.", kAuditUsage},
        {{"--next", "--count", "0"}, "Bad value \"0\" for --count: expected a number of runs from 1 to 1000.",
         kNextUsage},
        {{"--next", "--count", "1001"}, "Bad value \"1001\" for --count: expected a number of runs from 1 to 1000.",
         kNextUsage},
        {{"--next", "--since", "2026-12-01"}, "Unknown argument \"--since\" for --next.", kNextUsage},
        {{"--group", "1"}, "--group needs a command before it: --ledger, --audit or --next.", nullptr},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Message);
        const TResult r = Run(c.Args);
        EXPECT_EQ(r.Code, kExitUsage);
        EXPECT_EQ(r.Out, "");
        EXPECT_EQ(r.Err, "mvscheduler: " + c.Message + "\n" + (c.Usage ? c.Usage : "") + kSeeHelp);
    }
}

// 2026 is not a leap year, so 02-29 is refused, as are a "T" separator, an hour of 24, a minute of
// 60 and a trailing space. A since time filters by period start. 2026-12-10 00:00:01 therefore
// drops the 12/10 period that starts at midnight and keeps 12/11 and 12/12, the same rows as
// 2026-12-11.
TEST_F(CommandLine, SinceTakesADateWithAnOptionalTime)
{
    const std::string expected = "expected a date as YYYY-MM-DD, or a date and time as \"YYYY-MM-DD hh:nn\" or "
                                 "\"YYYY-MM-DD hh:nn:ss\".";
    const struct {
        const char* Value;
        bool Good;
    } kCases[] = {
        {"2026-12-11", true},          {"2026-12-11 00:00", true},   {"2026-12-10 00:00:01", true},
        {"2026-02-29", false},         {"2026-12-32", false},        {"2026-12-11T00:00", false},
        {"12/11/2026", false},         {"2026-12-11 24:00", false},  {"2026-12-11 12:60", false},
        {"2026-12-11 ", false},        {"", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Value);
        const TResult r = Run({"--ledger", "--since", c.Value});
        if (c.Good) {
            EXPECT_EQ(r.Code, kExitOk) << r.Err;
            // The failed row of 12/12 and the file of 12/11, newest first.
            EXPECT_EQ(r.Out, kLedgerHeader + FailedRow() + FileRow());
        } else {
            EXPECT_EQ(r.Code, kExitUsage);
            EXPECT_EQ(r.Err, "mvscheduler: Bad value \"" + std::string(c.Value) + "\" for --since: " + expected + "\n" +
                                 kLedgerUsage + kSeeHelp);
        }
    }
}

// Filters combine. Group 2 has no periods, so only the header is printed. While the file still
// exists, "missing" matches nothing.
TEST_F(CommandLine, LedgerListsPeriodsNewestFirstOneLineEach)
{
    TResult r = Run({"--ledger"});
    EXPECT_EQ(r.Code, kExitOk);
    EXPECT_EQ(r.Err, "");
    EXPECT_EQ(r.Out, kLedgerHeader + FailedRow() + FileRow() + PrintedRow());

    const struct {
        std::vector<std::string> Args;
        std::string Rows;
    } kCases[] = {
        {{"--ledger", "--state", "failed"}, FailedRow()},
        {{"--ledger", "--state=delivered", "--group", "1"}, FileRow() + PrintedRow()},
        {{"--ledger", "--group", "2"}, ""},
        {{"--ledger", "--state", "missing"}, ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Args[1]);
        r = Run(c.Args);
        EXPECT_EQ(r.Code, kExitOk);
        EXPECT_EQ(r.Out, kLedgerHeader + c.Rows);
    }

    // "missing": delivered files that are no longer there.
    fs::remove(File);
    // Once File is deleted, the 12/11 delivery shows as missing, but still only within group 1.
    r = Run({"--ledger", "--state", "missing"});
    EXPECT_EQ(r.Code, kExitOk);
    EXPECT_EQ(r.Out, kLedgerHeader + FileRow());
    EXPECT_EQ(Run({"--ledger", "--state", "missing", "--group", "2"}).Out, kLedgerHeader);
}

// The audit prints findings to stdout and a count summary to stderr, and exits kExitFindings when
// any are found. At first the only finding is the 12/12 failure that the group moved past. The
// printed 12/10 delivery has no file to check and is not reported.
TEST_F(CommandLine, AuditPrintsFindingsAndExitsOneWhenThereAreAny)
{
    TResult r = Run({"--audit"});
    EXPECT_EQ(r.Code, kExitFindings);
    // 12/10 printed and 12/11 delivered; 12/12 failed, moved past.
    EXPECT_EQ(r.Out, "group\tperiod start\tkind\tdetail\tfile\n"
                     "1\t2026-12-12 00:00:00\tgap\tfailed (1 attempt) and was never delivered: line 1\\nline 2\\ttab\\x01 "
                     "back\\\\slash\t\n");
    EXPECT_EQ(r.Err, "0 missing, 0 changed, 1 gap\n");

    // Same 11-byte length with one character changed, so only the SHA-256 can tell that the file's
    // content differs.
    WriteFile(File, "rain rep0rt");
    r = Run({"--audit", "--since", "2026-12-11"});
    EXPECT_EQ(r.Code, kExitFindings);
    EXPECT_NE(r.Out.find("\n1\t2026-12-11 00:00:00\tchanged\tthe file's content differs from what was delivered"),
              std::string::npos)
        << r.Out;
    EXPECT_EQ(r.Err, "0 missing, 1 changed, 1 gap\n");

    fs::remove(File);
    // The file is now gone, so 12/11 turns from changed to missing. A time-of-day since equal to
    // midnight gives the same periods as the plain date.
    r = Run({"--audit", "--since", "2026-12-11 00:00"});
    EXPECT_EQ(r.Out, "group\tperiod start\tkind\tdetail\tfile\n"
                     "1\t2026-12-11 00:00:00\tmissing\tthe file no longer exists\t" + File + "\n" +
                     "1\t2026-12-12 00:00:00\tgap\tfailed (1 attempt) and was never delivered: line 1\\nline 2\\ttab\\x01 "
                     "back\\\\slash\t\n");
    EXPECT_EQ(r.Err, "1 missing, 0 changed, 1 gap\n");

    // Nothing starts on or after 12/13, so the exit is kExitOk with a header and a zero summary,
    // where the count word becomes the plural "gaps".
    r = Run({"--audit", "--since", "2026-12-13"});
    EXPECT_EQ(r.Code, kExitOk);
    EXPECT_EQ(r.Out, "group\tperiod start\tkind\tdetail\tfile\n");
    EXPECT_EQ(r.Err, "0 missing, 0 changed, 0 gaps\n");
}

// Nothing is created or changed in the folder, whatever is missing.
TEST_F(CommandLine, WhatCannotBeReadSaysSoAndChangesNothing)
{
    const std::string ledger = Dir.File(kLedgerFileName);
    const std::string schedule = Dir.File("MVVidUduzadev.MVF");
    fs::rename(ledger, ledger + ".away");
    TResult r = Run({"--ledger"});
    EXPECT_EQ(r.Code, kExitOk);
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(r.Err, "No period ledger at " + ledger + ": nothing has been recorded yet.\n");
    r = Run({"--audit"});
    EXPECT_EQ(r.Code, kExitUnreadable);
    EXPECT_EQ(r.Err, "No period ledger at " + ledger + ": nothing has been recorded yet.\n");
    EXPECT_FALSE(fs::exists(ledger));

    // A folder standing where the ledger file should be counts as unreadable, not as absent.
    fs::create_directory(ledger);
    r = Run({"--ledger"});
    EXPECT_EQ(r.Code, kExitUnreadable);
    EXPECT_EQ(r.Err, "The period ledger \"" + ledger + "\" cannot be read: it is a folder, not a regular file.\n");
    fs::remove(ledger);
    fs::rename(ledger + ".away", ledger);

    // The audit needs the schedule file for the groups' periods, but listing the ledger does not.
    fs::rename(schedule, schedule + ".away");
    r = Run({"--audit"});
    EXPECT_EQ(r.Code, kExitUnreadable);
    EXPECT_EQ(r.Err, "The schedule file \"" + schedule +
                         "\" cannot be read: it does not exist or is not a regular file. The audit needs it for the "
                         "groups' periods; run the audit in the folder of the program that keeps the ledger.\n");
    EXPECT_FALSE(fs::exists(schedule));
    EXPECT_EQ(Run({"--ledger", "--state", "failed"}).Out, kLedgerHeader + FailedRow());  // needs no schedule
}

// The next runs from the schedule file alone: the daily group owes 12/13
// and reports the day before each period ("Yesterday" to "Today").
TEST_F(CommandLine, NextPrintsEachGroupsComingRunsAndDataRanges)
{
    // Each row gives a run time, a period start and a data range running from the day before the
    // period to its start. The owed 12/13 period runs at 12/14 00:00.
    const TResult r = Run({"--next", "--count", "3"});
    EXPECT_EQ(r.Code, kExitOk) << r.Err;
    EXPECT_EQ(r.Err, "");
    EXPECT_EQ(r.Out, "group\trun at\tperiod start\tdata from\tdata to\n"
                     "1\t2026-12-14 00:00:00\t2026-12-13 00:00:00\t2026-12-12 00:00:00\t2026-12-13 00:00:00\n"
                     "1\t2026-12-14 00:00:00\t2026-12-14 00:00:00\t2026-12-13 00:00:00\t2026-12-14 00:00:00\n"
                     "1\t2026-12-15 00:00:00\t2026-12-15 00:00:00\t2026-12-14 00:00:00\t2026-12-15 00:00:00\n");

    // An unknown group exits kExitUsage, yet the header has already gone to stdout.
    const TResult unknown = Run({"--next", "--group", "2"});
    EXPECT_EQ(unknown.Code, kExitUsage);
    EXPECT_EQ(unknown.Out, "group\trun at\tperiod start\tdata from\tdata to\n");
    EXPECT_EQ(unknown.Err, "The schedule has no group 2.\n");

    // With no schedule file there are no groups to compute runs for, so the command exits
    // kExitUnreadable.
    fs::remove(Dir.File("MVVidUduzadev.MVF"));
    const TResult noSchedule = Run({"--next"});
    EXPECT_EQ(noSchedule.Code, kExitUnreadable);
    EXPECT_NE(noSchedule.Err.find("The next runs are those of its groups; run the command in the folder"),
              std::string::npos)
        << noSchedule.Err;
}

TEST_F(CommandLine, HelpShowsEveryCommand)
{
    const TResult r = Run({"--help"});
    EXPECT_EQ(r.Code, kExitOk);
    EXPECT_EQ(r.Err, "");
    // rfind(..., 0) == 0 checks that the output starts with this text. Each usage string + 7 drops
    // its "Usage: " so that the command lines stack under "Usage: mvscheduler".
    EXPECT_EQ(r.Out.rfind(std::string("Usage: mvscheduler [--dir DIR] [/debug]\n       ") + (kLedgerUsage + 7) +
                              "       " + (kAuditUsage + 7) + "       " + (kRepairUsage + 7) + "       " +
                              (kNextUsage + 7) + "       mvscheduler --run-due [--group N]\n       mvscheduler --help\n",
                          0),
              0u)
        << r.Out;
    // The exit code legend must list codes 0 to 5 with their meanings in this exact wording.
    EXPECT_NE(r.Out.find("Exit codes: 0 done (--audit: nothing found), 1 --audit found something (--repair, --run-due: a "
                         "period failed), 2 bad arguments, 3 the ledger or the schedule file cannot be read, 4 --repair, "
                         "--run-due: the scheduler (or another run) holds the folder, 5 --run-due: stopped by a signal."),
              std::string::npos);
}

// --confirm-clock leaves its word in the ledger for the scheduler that runs
// from the folder (and holds its lock: the command takes none) and says what
// it did; without a ledger there is no scheduler to tell, and it says so.
TEST_F(CommandLine, ConfirmClockLeavesItsWordInTheLedger)
{
    // A local simulated clock at the same time, installed for this test's scope.
    TSimulatedClock clock(kNow);
    TScopedClock scope(clock);
    // The lock stands in for a scheduler running from the folder. --confirm-clock takes no lock,
    // so it still succeeds while this one is held.
    platform::TFolderLock scheduler;
    ASSERT_EQ(scheduler.Take(Dir.Dir()), platform::TFolderLock::TResult::Taken);
    TResult r = Run({"--confirm-clock"});
    EXPECT_EQ(r.Code, kExitOk) << r.Err;
    EXPECT_EQ(r.Out, "The clock (2026-12-13 13:00:00) is confirmed for the scheduler running from " + Dir.Dir() +
                         ": at its next tick, within a second, it ends the hold of its clock guard and the held groups "
                         "make the periods they owe. A scheduler that holds nothing ignores it.\n");
    EXPECT_EQ(r.Err, "");
    {
        // The confirmation is stored in the ledger under kClockConfirmValue as the current time in
        // "yyyy-mm-dd hh:nn:ss" form.
        TSqliteLedger ledger(Dir.File(kLedgerFileName));
        ASSERT_TRUE(ledger.Open(kNow).Open);
        std::string word;
        ASSERT_TRUE(ledger.ReadValue(kClockConfirmValue, word).Ok());
        EXPECT_EQ(word, "2026-12-13 13:00:00");
    }

    // --confirm-clock takes no options.
    EXPECT_EQ(Run({"--confirm-clock", "--group", "1"}).Code, kExitUsage);
    // Removes the ledger together with its SQLite write-ahead log and shared-memory files, so no
    // trace of the ledger remains.
    for (const char* suffix : {"", "-wal", "-shm"})
        fs::remove(Dir.File(kLedgerFileName) + suffix);
    // Without a ledger there is no scheduler to tell. The command exits kExitUnreadable and does
    // not create the file.
    r = Run({"--confirm-clock"});
    EXPECT_EQ(r.Code, kExitUnreadable);
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(r.Err, "There is no period ledger \"" + Dir.File(kLedgerFileName) +
                         "\" to leave the confirmation in: the scheduler has not run from " + Dir.Dir() +
                         ". Run the command in the folder of the running scheduler.\n");
    EXPECT_FALSE(fs::exists(Dir.File(kLedgerFileName)));
}

#ifdef MV_PROGRAM
// The built program, copied into the folder, answers without a display.
TEST_F(CommandLine, TheProgramAnswersWithoutADisplay)
{
    // Runs the built binary from the fixture folder with DISPLAY and WAYLAND_DISPLAY unset, stdin
    // from /dev/null and a 60-second limit. It must answer without a display and without waiting
    // for input.
    fs::copy_file(MV_PROGRAM, Dir.File("mvscheduler"));
    const std::string run = "cd '" + Dir.Dir() + "' && env -u DISPLAY -u WAYLAND_DISPLAY timeout 60 ./mvscheduler ";
    int status = -1;
    std::string out = test::CommandOutput(run + "--ledger --state failed </dev/null", &status);
    // status is a wait status, so the exit code is read only after WIFEXITED confirms a normal
    // exit.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), kExitOk) << out;
    EXPECT_EQ(out, kLedgerHeader + FailedRow());

    out = test::CommandOutput(run + "--audit </dev/null", &status);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), kExitFindings) << out;
    EXPECT_NE(out.find("1\t2026-12-12 00:00:00\tgap\t"), std::string::npos) << out;
    // The audit's count summary is found in the captured output along with the gap row.
    EXPECT_NE(out.find("0 missing, 0 changed, 1 gap\n"), std::string::npos) << out;

    // A non-numeric group value fails argument checking with kExitUsage in the built program too.
    out = test::CommandOutput(run + "--ledger --group x </dev/null", &status);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), kExitUsage) << out;
}
#endif

}  // namespace
}  // namespace mv::cli
