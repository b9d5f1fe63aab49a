#include "core/schedule/ScheduleFile.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/schedule/ReportLookup.h"
#include "core/schedule/ScheduleDataDef.h"
#include "core/schedule/StringListCodec.h"
#include "core/timing/Clock.h"
#include "core/timing/DateTime.h"
#include "support/TestFiles.h"

namespace mv {
namespace {

using namespace test;  // the test kit: temporary folders, whole files, child processes
using TLines = std::vector<std::string>;

const std::string kData = MV_TEST_DATA_DIR "/schedule/";

// Joined, for finding a fragment in any of the messages.
std::string AllOf(const TLines& messages)
{
    std::string all;
    for (const std::string& m : messages)
        all += m + "\n";
    return all;
}

// The main section as the program writes it, listing `groupNames`.
std::string MainSection(const std::string& groupNames)
{
    return "[VidUduzadevr]\nGroupNames=" + groupNames + "\nListViewStyle=0\nLogMessage=0\n";
}

// A group's section with every key the program writes; `keys` ("Key=value")
// take the place of the values written here.
std::string FullSection(const std::string& name, const TLines& keys)
{
    TLines lines = {"RGIndex=1",     "Enabled=0",    "ReportKey=",      "BaseTime=00:00:00",
                    "IntType=3",     "Interval=00:00:00", "StartFrom=Now", "BeforeRun=",
                    "AfterRun=",     "Output=2",     "Printer=",        "OutputDir=",
                    "OutputName=",   "OutputPrefix=", "OutputSuffix=",  "OutputFormat=0",
                    "TimeFrom=Yesterday", "TimeTo=Today", "AbsTimeFrom=01/31/2024", "AbsTimeTo=01/31/2024",
                    "Filter=",       "Stations=",    "Sensors=",        "OtherParams=",
                    "SpecialParams="};
    for (const std::string& k : keys) {
        const std::string key = k.substr(0, k.find('=') + 1);
        auto it = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(key); });
        if (it != lines.end())
            *it = k;
        else
            lines.push_back(k);
    }
    std::string text = "[" + name + "]\n";
    for (const std::string& l : lines)
        text += l + "\n";
    return text;
}

// Catalog entries by key, as the report catalog would give them; with
// `Unreadable` set, every lookup fails as when the catalog cannot be read.
class TMapLookup : public IReportLookup {
public:
    std::map<std::string, TReportItem> Reports;
    std::string Unreadable;
    void FindReport(const std::string& key, TReportItem& item) const override
    {
        if (!Unreadable.empty())
            throw EIniError(Unreadable);
        auto it = Reports.find(key);
        if (it == Reports.end())
            throw EReportNotFound();
        item = it->second;
    }
};

// A schedule file in a private folder, its groups, its messages and a clock
// standing at 31 January 2024 23:59:59.
class ScheduleFileTest : public ::testing::Test {
protected:
    ScheduleFileTest() : FClock(EncodeDateTime(2024, 1, 31, 23, 59, 59, 0)), FScope(FClock)
    {
        TReportItem rain;
        rain.Key = "DailyRain";
        rain.Title = "Daily rain";
        rain.FileName = "rain.xml";
        FLookup.Reports["DailyRain"] = rain;
        TReportItem ranged = rain;
        ranged.Key = "RangedRain";
        ranged.TimeRange = true;
        FLookup.Reports["RangedRain"] = ranged;
    }

    std::string Path() const { return FDir.File(TScheduleFile::kFileName); }

    // Copies a fixture into the folder as the schedule file.
    void UseFixture(const std::string& name) { WriteFile(Path(), ReadFile(kData + name)); }

    std::unique_ptr<TScheduleFile> Load(TVidUduzadevGroups& groups)
    {
        auto file = std::make_unique<TScheduleFile>(Path(), groups, FLookup,
                                                    [this](const std::string& m) { FMessages.push_back(m); });
        file->Open();
        file->LoadStartupSettings();
        return file;
    }

    TTempDir FDir;
    TSimulatedClock FClock;
    TScopedClock FScope;
    TMapLookup FLookup;
    TLines FMessages;
};

TEST_F(ScheduleFileTest, LoadsEveryKeyOfAGroup)
{
    UseFixture("schedule_two_groups.mvf");
    TVidUduzadevGroups groups;
    auto file = Load(groups);
    ASSERT_EQ(FMessages.size(), 3u); // the second group lacks keys, see below
    EXPECT_EQ(FMessages.back(), "Startup parameters loaded.");
    EXPECT_EQ(file->DetailLevel(), 2);
    EXPECT_EQ(file->ListViewStyle(), 3);
    ASSERT_EQ(groups.Count(), 2);

    const TVidUduzadevGroupItem& g = groups.Items(0);
    EXPECT_EQ(g.GroupName, "RptSchGroup:1");
    EXPECT_EQ(g.RGIndex, 1);
    EXPECT_TRUE(g.Enabled);
    EXPECT_EQ(g.Report, FLookup.Reports["DailyRain"]);
    EXPECT_EQ(g.BaseTime, EncodeTime(6, 30, 0, 0));
    EXPECT_EQ(g.IntType, TIntervalKind::AsEntered);
    EXPECT_DOUBLE_EQ(g.Interval, 2.5);
    EXPECT_EQ(g.StartFrom, "01/31/2024 06:30:00"); // kept: the group takes pReportTime
    EXPECT_EQ(g.BeforeRun, "prepare.sh");
    EXPECT_EQ(g.AfterRun, "/usr/bin/true,/usr/local/bin/notify");
    EXPECT_EQ(g.Output, TOutputKind::Printer);
    EXPECT_EQ(g.Printer, "Office Laser");
    EXPECT_EQ(g.OutputDir, "/srv/reports");
    EXPECT_EQ(g.OutputName, "rain_yyyymmdd");
    EXPECT_EQ(g.OutputPrefix, "pre");
    EXPECT_EQ(g.OutputSuffix, "suf");
    EXPECT_EQ(g.OutputFormat, TOutputFormat::CSV);
    EXPECT_EQ(g.TimeFrom, "Last Week");
    EXPECT_EQ(g.TimeTo, "As Entered Below:");
    EXPECT_EQ(g.AbsTimeFrom, EncodeDate(2024, 1, 1));
    EXPECT_EQ(g.AbsTimeTo, EncodeDateTime(2024, 2, 29, 23, 59, 59, 0));
    EXPECT_EQ(g.Filter, "north.flt");
    EXPECT_EQ(g.Stations, (TLines{"ST001", "ST002"}));
    EXPECT_EQ(g.Sensors, (TLines{"RAIN", "TEMP"}));
    EXPECT_EQ(g.OtherParams, (TLines{"Title=North basin", "Scale=2"}));
    EXPECT_EQ(g.SpecialParams, TLines{"pReportTime"});
    // Written before groups could wait for data: they do not.
    EXPECT_FALSE(g.WaitForData);
    EXPECT_EQ(g.DataDeadlineHours, 6);
}

TEST_F(ScheduleFileTest, MissingKeysTakeTheFileDefaults)
{
    UseFixture("schedule_two_groups.mvf");
    TVidUduzadevGroups groups;
    Load(groups);
    // Taken as before, but said.
    EXPECT_EQ(FMessages.at(0), "Section \"RptSchGroup:2\" of the schedule file lacks the keys Enabled, BaseTime, "
                               "IntType, Interval, StartFrom, BeforeRun, AfterRun, Output, Printer, OutputDir, "
                               "OutputName, OutputPrefix, OutputSuffix, OutputFormat, TimeFrom, TimeTo, AbsTimeFrom, "
                               "AbsTimeTo, Filter, Stations, Sensors, OtherParams, SpecialParams, which the program "
                               "always writes; they take their defaults. Check the group in Options > Edit Setup "
                               "Parameters.");
    ASSERT_EQ(groups.Count(), 2);
    const TVidUduzadevGroupItem& g = groups.Items(1);
    const TDateTime now = FClock.Now();
    EXPECT_FALSE(g.Enabled);
    EXPECT_EQ(g.BaseTime, 0);
    EXPECT_EQ(g.IntType, TIntervalKind::Daily);
    EXPECT_EQ(g.Interval, 0);
    EXPECT_EQ(g.StartFrom, "Now");
    EXPECT_EQ(g.Output, TOutputKind::None); // a new group has 2; a missing key gives 0
    EXPECT_EQ(g.OutputFormat, TOutputFormat::PDF);
    EXPECT_EQ(g.TimeFrom, "Yesterday");
    EXPECT_EQ(g.TimeTo, "Today");
    EXPECT_EQ(g.AbsTimeFrom, EncodeDate(2024, 1, 31));
    EXPECT_EQ(g.AbsTimeTo, now);
    EXPECT_TRUE(g.Stations.empty() && g.SpecialParams.empty());
}

TEST_F(ScheduleFileTest, NoFileGivesDefaultsAndTheFirstSaveCreatesItPrivate)
{
    TVidUduzadevGroups groups;
    auto file = Load(groups);
    EXPECT_EQ(groups.Count(), 0);
    EXPECT_EQ(file->DetailLevel(), 1);
    EXPECT_EQ(file->ListViewStyle(), 0);
    EXPECT_EQ(FMessages, TLines{"Startup parameters loaded."});
    EXPECT_FALSE(std::filesystem::exists(Path()));

    file->SaveScheduleFile();
    EXPECT_EQ(ReadFile(Path()), "[VidUduzadevr]\nGroupNames=\nListViewStyle=0\nLogMessage=0\nMaxJobs=4\nRetryFailed=1\n");
    EXPECT_EQ(FileMode(Path()), 0600u);

    ::chmod(Path().c_str(), 0640);
    file->SetLogging(true);
    file->SaveScheduleFile();
    EXPECT_EQ(FileMode(Path()), 0640u);
    EXPECT_EQ(FMessages.size(), 1u);
}

TEST_F(ScheduleFileTest, SavesKeysInOrderWithTheirEncodings)
{
    TVidUduzadevGroups groups;
    auto file = Load(groups);
    auto g = std::make_unique<TVidUduzadevGroupItem>();
    g->GroupName = "RptSchGroup:4";
    g->RGIndex = 4;
    g->Enabled = true;
    g->Report = FLookup.Reports["DailyRain"];
    g->BaseTime = EncodeDate(2024, 1, 31) + EncodeTime(7, 5, 9, 0);
    g->IntType = TIntervalKind::AsEntered;
    g->Interval = 1.25; // 1 day 6 hours
    g->StartFrom = "Yesterday";
    g->OutputDir = "/srv/out";
    g->OutputName = "x";
    g->TimeFrom = "As Entered Below:";
    g->TimeTo = "Today";
    g->AbsTimeFrom = EncodeDate(2024, 2, 29);
    g->AbsTimeTo = EncodeDateTime(2024, 3, 1, 12, 0, 1, 0);
    g->OtherParams = {"A=1", "B=2", "C="};
    g->SpecialParams = {"pReportTime"};
    g->GroupId = "0123456789abcdef0123456789abcdef";
    g->WaitForData = true;
    g->DataDeadlineHours = 48;
    groups.Add(std::move(g));
    file->SetListViewStyle(2);
    file->SaveScheduleFile();

    const std::string expected = "[RptSchGroup:4]\n"
                                 "RGIndex=4\n"
                                 "Enabled=1\n"
                                 "ReportKey=DailyRain\n"
                                 "BaseTime=07:05:09\n"
                                 "IntType=6\n"
                                 "Interval=06:00:00\n"
                                 "IntervalDays=1\n"
                                 "StartFrom=Yesterday\n"
                                 "BeforeRun=\n"
                                 "AfterRun=\n"
                                 "Output=2\n"
                                 "Printer=\n"
                                 "OutputDir=/srv/out\n"
                                 "OutputName=x\n"
                                 "OutputPrefix=\n"
                                 "OutputSuffix=\n"
                                 "OutputFormat=0\n"
                                 "TimeFrom=As Entered Below:\n"
                                 "TimeTo=Today\n"
                                 "AbsTimeFrom=02/29/2024\n"
                                 "AbsTimeTo=03/01/2024 12:00:01\n"
                                 "Filter=\n"
                                 "Stations=\n"
                                 "Sensors=\n"
                                 "OtherParams=" + EncodeHexStringList({"A=1", "B=2", "C="}) + "\n"
                                 "SpecialParams=705265706F727454696D650D0A\n"
                                 "GroupId=0123456789abcdef0123456789abcdef\n"
                                 "WaitForData=1\n"
                                 "DataDeadline=48\n"
                                 "[VidUduzadevr]\n"
                                 "GroupNames=RptSchGroup:4\n"
                                 "ListViewStyle=2\n"
                                 "LogMessage=0\n"
                                 "MaxJobs=4\n"
                                 "RetryFailed=1\n";
    EXPECT_EQ(ReadFile(Path()), expected);
    EXPECT_EQ(EncodeHexStringList({"A=1", "B=2", "C="}), "413D310D0A423D320D0A433D0D0A");
}

TEST_F(ScheduleFileTest, SaveAndLoadGiveTheSameGroups)
{
    TVidUduzadevGroups groups;
    auto file = Load(groups);
    for (int i = 1; i <= 3; ++i) {
        auto g = std::make_unique<TVidUduzadevGroupItem>();
        g->GroupName = "RptSchGroup:" + std::to_string(i);
        g->RGIndex = i;
        g->Enabled = true;
        g->Report = FLookup.Reports["RangedRain"];
        g->BaseTime = EncodeTime(static_cast<std::uint16_t>(i), 15, 0, 0);
        g->IntType = static_cast<TIntervalKind>(i == 3 ? 6 : i);
        g->Interval = i == 3 ? 7 + EncodeTime(23, 59, 59, 0) : 0;
        g->StartFrom = "01/31/2024 23:00:00";
        g->Output = TOutputKind::Printer;
        g->Printer = "Office Laser";
        g->TimeFrom = "Last Month";
        g->TimeTo = "This Month";
        g->AbsTimeFrom = EncodeDateTime(2023, 12, 31, 0, 0, 1, 0);
        g->AbsTimeTo = EncodeDate(2024, 1, 1);
        g->Stations = TLines(400, "STATION-" + std::to_string(i)); // far past 2047 characters
        g->Sensors = {"A", "", "C"};
        g->GroupId = NewGroupId();
        g->WaitForData = i == 2;
        g->DataDeadlineHours = i == 3 ? kMaxDataDeadlineHours : i;
        groups.Add(std::move(g));
    }
    file->SaveScheduleFile();
    ASSERT_EQ(FMessages, TLines{"Startup parameters loaded."});

    TVidUduzadevGroups again;
    Load(again);
    ASSERT_EQ(again.Count(), 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        TVidUduzadevGroupItem& g = again.Items(i);
        // Only the time of day of BaseTime is stored; the run state never is.
        TVidUduzadevGroupItem expected;
        expected.Assign(groups.Items(i));
        expected.BaseTime = TimeOf(expected.BaseTime);
        EXPECT_NEAR(g.Interval, expected.Interval, 1e-9);
        g.Interval = expected.Interval;
        EXPECT_EQ(g, expected);
    }
}

// Saved as UTF-8 by a Windows editor: the mark before "[VidUduzadevr]" must
// neither hide the groups nor make a save add a second, empty main section.
TEST_F(ScheduleFileTest, ByteOrderMarkedFileKeepsItsGroupsAcrossASave)
{
    UseFixture("schedule_utf8_bom.mvf");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "as the editor saved it" : "after a save");
        TVidUduzadevGroups groups;
        FMessages.clear();
        auto file = Load(groups);
        EXPECT_EQ(FMessages, TLines{"Startup parameters loaded."});
        EXPECT_EQ(file->DetailLevel(), 2);
        ASSERT_EQ(groups.Count(), 1);
        EXPECT_EQ(groups.Items(0).RGIndex, 1);
        EXPECT_TRUE(groups.Items(0).Enabled);
        EXPECT_EQ(groups.Items(0).StartFrom, "01/30/2024 06:00:00");
        file->SaveScheduleFile();
    }
    const std::string text = ReadFile(Path());
    EXPECT_EQ(text.rfind("\xEF\xBB\xBF[VidUduzadevr]\r\nLogDetail=2\r\nGroupNames=RptSchGroup:1\r\n", 0), 0u) << text;
    EXPECT_EQ(text.find("[VidUduzadevr]", 4), std::string::npos) << text;
}

TEST_F(ScheduleFileTest, GroupNamesAreCutAtCommas)
{
    const struct {
        const char* Value;
        TLines Names;
    } kCases[] = {
        {"RptSchGroup:1,RptSchGroup:2", {"RptSchGroup:1", "RptSchGroup:2"}},
        {"RptSchGroup:1,,RptSchGroup:2", {"RptSchGroup:1", "", "RptSchGroup:2"}},
        {"RptSchGroup:1,", {"RptSchGroup:1"}},
        {",A", {"", "A"}},
        {",", {""}},
        {" A , B", {" A ", " B"}},
        {"A\r\nB,C", {"A", "C"}},
        {"", {}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Value);
        EXPECT_EQ(TScheduleFile::SplitGroupNames(c.Value), c.Names);
    }
}

TEST_F(ScheduleFileTest, EmptyNameReadsTheSectionWithTheEmptyName)
{
    UseFixture("schedule_empty_group_name.mvf");
    TVidUduzadevGroups groups;
    Load(groups);
    ASSERT_EQ(groups.Count(), 3);
    EXPECT_EQ(groups.Items(0).GroupName, "RptSchGroup:1");
    EXPECT_EQ(groups.Items(1).GroupName, "");
    EXPECT_FALSE(groups.Items(1).Enabled); // no section, no report: all defaults, disabled
    EXPECT_EQ(groups.Items(1).RGIndex, 0);
    EXPECT_EQ(groups.Items(2).GroupName, "RptSchGroup:2");
    EXPECT_EQ(FMessages, (TLines{"The schedule file has no section \"\" for the group of that name in \"GroupNames\": "
                                 "the group takes the default of every key and is disabled. Restore the section from "
                                 "a copy of the file, or delete the group in Options > Edit Setup Parameters.",
                                 "The schedule file \"" + Path() + "\" is damaged: before it is next saved, the file "
                                 "as it is now is kept beside it as \"MVVidUduzadev.MVF.<date>-<time>.bak\".",
                                 "Startup parameters loaded."}));
}

TEST_F(ScheduleFileTest, IntTypeKeepsItsLowByte)
{
    constexpr struct {
        const char* Stored;
        int Expected;
    } kCases[] = {{"-1", 3}, {"255", 3}, {"511", 3}, {"4", 4}, {"260", 4}, {"200", -56}, {"x", 3}, {"0", 0}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Stored);
        WriteFile(Path(), std::string("[VidUduzadevr]\nGroupNames=G\n[G]\nIntType=") + c.Stored + "\n");
        TVidUduzadevGroups groups;
        Load(groups);
        ASSERT_EQ(groups.Count(), 1);
        EXPECT_EQ(static_cast<int>(groups.Items(0).IntType), c.Expected);
    }
}

TEST_F(ScheduleFileTest, IntervalKeepsWholeDaysOnlyWithIntervalDays)
{
    constexpr struct {
        const char* Keys;
        double Expected;
    } kCases[] = {
        {"Interval=06:00:00\n", 0.25},                  // an older file: the time of day only
        {"Interval=06:00:00\nIntervalDays=1\n", 1.25},
        {"IntervalDays=3\n", 3.0},
        {"Interval=06:00:00\nIntervalDays=x\n", 0.25},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Keys);
        WriteFile(Path(), std::string("[VidUduzadevr]\nGroupNames=G\n[G]\n") + c.Keys);
        TVidUduzadevGroups groups;
        Load(groups);
        ASSERT_EQ(groups.Count(), 1);
        EXPECT_DOUBLE_EQ(groups.Items(0).Interval, c.Expected);
    }
}

TEST_F(ScheduleFileTest, IntervalDaysJoinsAnOlderFileRightAfterInterval)
{
    WriteFile(Path(), "[VidUduzadevr]\nGroupNames=G\n[G]\nIntType=6\nInterval=06:00:00\nStartFrom=Now\n");
    TVidUduzadevGroups groups;
    auto file = Load(groups);
    groups.Items(0).Interval = 2.5;
    file->SaveScheduleFile();
    const std::string text = ReadFile(Path());
    EXPECT_NE(text.find("Interval=12:00:00\nIntervalDays=2\nStartFrom=Now\n"), std::string::npos) << text;
}

TEST_F(ScheduleFileTest, StartFromBecomesNowUnlessTheReportTakesAPeriod)
{
    constexpr struct {
        const char* Label;
        const char* Report;
        const char* SpecialHex; // hexadecimal SpecialParams
        const char* Expected;
    } kCases[] = {
        {"no time range", "DailyRain", "", "Now"},
        {"pReportTime", "DailyRain", "705265706F727454696D650D0A", "02/01/2024"},
        {"time range", "RangedRain", "", "02/01/2024"},
        {"unknown report", "Gone", "", "Now"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Label);
        WriteFile(Path(), std::string("[VidUduzadevr]\nGroupNames=G\n[G]\nReportKey=") + c.Report +
                                   "\nStartFrom=02/01/2024\nSpecialParams=" + c.SpecialHex + "\n");
        TVidUduzadevGroups groups;
        Load(groups);
        ASSERT_EQ(groups.Count(), 1);
        EXPECT_EQ(groups.Items(0).StartFrom, c.Expected);
    }
}

// An unknown key disables the group and the save writes it back without its
// key and with StartFrom "Now"; the file as it was is kept first, so the key
// and the catch-up position can be restored. A group without a key loses
// nothing and makes no copy.
TEST_F(ScheduleFileTest, UnknownReportDisablesTheGroupAndTheFileIsKeptBeforeSaving)
{
    constexpr struct {
        const char* Label;
        const char* Key;
        bool CopyKept;
    } kCases[] = {
        {"unknown key", "Gone", true},
        {"no key", "", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Label);
        TTempDir dir;
        const std::string path = dir.File(TScheduleFile::kFileName);
        const std::string original =
            MainSection("G") +
            FullSection("G", {"Enabled=1", std::string("ReportKey=") + c.Key, "StartFrom=01/29/2024 06:00:00"});
        WriteFile(path, original);
        TVidUduzadevGroups groups;
        TLines messages;
        TScheduleFile file(path, groups, FLookup, [&](const std::string& m) { messages.push_back(m); });
        file.Open();
        file.LoadStartupSettings();
        ASSERT_EQ(groups.Count(), 1);
        EXPECT_FALSE(groups.Items(0).Enabled);
        EXPECT_EQ(groups.Items(0).Report.Key, "");
        EXPECT_EQ(groups.Items(0).StartFrom, "Now");
        EXPECT_EQ(messages, TLines{"Startup parameters loaded."});

        messages.clear();
        file.SaveScheduleFile();
        TIniFile saved(path);
        EXPECT_EQ(saved.ReadString("G", "Enabled", "?"), "0");
        EXPECT_EQ(saved.ReadString("G", "ReportKey", "?"), "");
        const std::string copy = path + ".20240131-235959.bak";
        if (c.CopyKept) {
            EXPECT_EQ(messages, TLines{"Parts of the schedule file could not be read and are not saved again; the "
                                       "file as it was is kept in \"" + copy + "\"."});
            EXPECT_EQ(ReadFile(copy), original);
        } else {
            EXPECT_TRUE(messages.empty());
            EXPECT_FALSE(std::filesystem::exists(copy));
        }
    }
}

// A catalog that cannot be read says nothing about the keys: the groups keep
// key, start and enabled state on disk, do not run meanwhile (their report
// file is unknown), and the problem is posted once.
TEST_F(ScheduleFileTest, UnreadableCatalogKeepsTheGroupsAsStored)
{
    const std::string original =
        MainSection("RptSchGroup:1,RptSchGroup:2") +
        FullSection("RptSchGroup:1", {"RGIndex=1", "Enabled=1", "ReportKey=DailyRain", "StartFrom=01/29/2024 06:00:00"}) +
        FullSection("RptSchGroup:2", {"RGIndex=2", "Enabled=0", "ReportKey=Gone", "StartFrom=Yesterday"});
    WriteFile(Path(), original);
    const std::string reason = "Cannot read \"/opt/mv/MVReports.MVF\": Permission denied";
    FLookup.Unreadable = reason;
    TVidUduzadevGroups groups;
    auto file = Load(groups);
    EXPECT_EQ(FMessages, TLines{"The reports of the schedule groups could not be looked up (" + reason +
                                "). The groups do not run until the program is restarted with a readable report "
                                "catalog; the schedule file keeps them as they are."});
    ASSERT_EQ(groups.Count(), 2);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(groups.Items(i).Enabled);
        EXPECT_EQ(groups.Items(i).Report.Key, i == 0 ? "DailyRain" : "Gone");
    }
    EXPECT_EQ(groups.Items(0).StartFrom, "01/29/2024 06:00:00");
    EXPECT_EQ(groups.Items(1).StartFrom, "Yesterday");

    FMessages.clear();
    file->SaveScheduleFile();
    EXPECT_TRUE(FMessages.empty()) << FMessages.front();
    TIniFile saved(Path());
    EXPECT_EQ(saved.ReadString("RptSchGroup:1", "Enabled", ""), "1");
    EXPECT_EQ(saved.ReadString("RptSchGroup:1", "ReportKey", ""), "DailyRain");
    EXPECT_EQ(saved.ReadString("RptSchGroup:1", "StartFrom", ""), "01/29/2024 06:00:00");
    EXPECT_EQ(saved.ReadString("RptSchGroup:2", "Enabled", ""), "0");
    EXPECT_EQ(saved.ReadString("RptSchGroup:2", "ReportKey", ""), "Gone");

    // Read again with the catalog back: the first group runs as before.
    FLookup.Unreadable.clear();
    TVidUduzadevGroups again;
    FMessages.clear();
    Load(again);
    EXPECT_EQ(FMessages, TLines{"Startup parameters loaded."});
    ASSERT_EQ(again.Count(), 2);
    EXPECT_TRUE(again.Items(0).Enabled);
    EXPECT_EQ(again.Items(0).Report.FileName, "rain.xml");
}

// A held group the operator enables in the editor is written as enabled; one
// given another report is written as it now is.
TEST_F(ScheduleFileTest, EditedHeldGroupIsWrittenAsEdited)
{
    WriteFile(Path(), "[VidUduzadevr]\nGroupNames=A,B\n[A]\nEnabled=0\nReportKey=DailyRain\n"
                           "[B]\nEnabled=1\nReportKey=DailyRain\n");
    FLookup.Unreadable = "Cannot read";
    TVidUduzadevGroups groups;
    auto file = Load(groups);
    ASSERT_EQ(groups.Count(), 2);
    groups.Items(0).Enabled = true;
    groups.Items(1).Report = FLookup.Reports["RangedRain"];
    file->SaveScheduleFile();
    TIniFile saved(Path());
    EXPECT_EQ(saved.ReadString("A", "Enabled", ""), "1");
    EXPECT_EQ(saved.ReadString("B", "Enabled", ""), "0");
    EXPECT_EQ(saved.ReadString("B", "ReportKey", ""), "RangedRain");
}

TEST_F(ScheduleFileTest, BadTimeSkipsOnlyItsGroupAndTheFileIsKeptBeforeSaving)
{
    UseFixture("schedule_bad_basetime.mvf");
    const std::string original = ReadFile(Path());
    TVidUduzadevGroups groups;
    auto file = Load(groups);
    EXPECT_EQ(FMessages, TLines{"'25:61' is not a valid time in key \"BaseTime\" of section \"RptSchGroup:2\"; "
                                "the group was skipped."});
    ASSERT_EQ(groups.Count(), 2);
    EXPECT_EQ(groups.Items(0).RGIndex, 1);
    EXPECT_EQ(groups.Items(1).RGIndex, 3);

    FMessages.clear();
    file->SaveScheduleFile();
    const std::string copy = FDir.File("MVVidUduzadev.MVF.20240131-235959.bak");
    EXPECT_EQ(FMessages, TLines{"Parts of the schedule file could not be read and are not saved again; the file "
                                "as it was is kept in \"" + copy + "\"."});
    EXPECT_EQ(ReadFile(copy), original);
    EXPECT_EQ(FileMode(copy), FileMode(Path()));
    TIniFile saved(Path());
    EXPECT_EQ(saved.ReadString("VidUduzadevr", "GroupNames", ""), "RptSchGroup:1,RptSchGroup:3");
    EXPECT_EQ(saved.ReadString("RptSchGroup:2", "BaseTime", ""), "25:61"); // its section stays untouched

    // Only the first save keeps a copy.
    FMessages.clear();
    FClock.AdvanceSeconds(600);
    file->SaveScheduleFile();
    EXPECT_TRUE(FMessages.empty());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(FDir.Path()), {}), 2);
}

TEST_F(ScheduleFileTest, BadIntervalIsReportedWithItsKey)
{
    WriteFile(Path(), MainSection("G,H") + "[G]\nInterval=24:00:00\n" + FullSection("H", {"RGIndex=8"}));
    TVidUduzadevGroups groups;
    Load(groups);
    EXPECT_EQ(FMessages, TLines{"'24:00:00' is not a valid time in key \"Interval\" of section \"G\"; "
                                "the group was skipped."});
    ASSERT_EQ(groups.Count(), 1);
    EXPECT_EQ(groups.Items(0).RGIndex, 8);
}

TEST_F(ScheduleFileTest, BadHexListKeepsItsValidPartAndTheFollowingLists)
{
    UseFixture("schedule_bad_hex_list.mvf");
    TVidUduzadevGroups groups;
    auto file = Load(groups);
    ASSERT_EQ(groups.Count(), 1);
    EXPECT_EQ(groups.Items(0).Stations, (TLines{"A1", "B2"}));
    EXPECT_EQ(groups.Items(0).Sensors, TLines{"RAIN"});
    EXPECT_EQ(FMessages, (TLines{"Key \"Stations\" of section \"RptSchGroup:1\" holds a character that is not a "
                                 "hexadecimal digit at position 17; its list was read up to there.",
                                 "Startup parameters loaded."}));
    FMessages.clear();
    file->SaveScheduleFile();
    ASSERT_EQ(FMessages.size(), 1u);
    EXPECT_NE(FMessages[0].find("20240131-235959.bak"), std::string::npos) << FMessages[0];
}

// Group numbers must be unique. Of several groups with one number the first
// is loaded as usual; each later one is held, reported with both section
// names and the mend, and its section is saved exactly as it was read until
// it is given a free number.
TEST_F(ScheduleFileTest, GroupsWithATakenNumberAreHeldAndTheirSectionsKept)
{
    UseFixture("schedule_duplicate_number.mvf");
    const std::string original = ReadFile(Path());
    TVidUduzadevGroups groups;
    auto file = Load(groups);
    const auto message = [](const std::string& held) {
        return "Groups \"RptSchGroup:1\" and \"" + held +
               "\" have the same number 1 (RGIndex); group numbers must be unique. \"RptSchGroup:1\" runs; \"" + held +
               "\" is held: it does not run, and the schedule file keeps its section as it is. To run it, give it a "
               "free number with Renumber in Options > Edit Setup Parameters, or stop the program and set its "
               "RGIndex in the file to a number from 1 to 999 that no other group has.";
    };
    // The hand-made sections lack keys and are said as damaged too; only the
    // messages about numbers matter here.
    const auto numberMessages = [this] {
        TLines said;
        for (const std::string& m : FMessages)
            if (m.rfind("Groups ", 0) == 0 || m == "Startup parameters loaded.")
                said.push_back(m);
        return said;
    };
    EXPECT_EQ(numberMessages(), (TLines{message("RptSchGroup:2"), message("RptSchGroup:3")}));
    ASSERT_EQ(groups.Count(), 3);
    EXPECT_EQ(HeldByNumber(groups, groups.Items(0)), nullptr);
    EXPECT_EQ(HeldByNumber(groups, groups.Items(1)), &groups.Items(0));
    EXPECT_EQ(HeldByNumber(groups, groups.Items(2)), &groups.Items(0));
    EXPECT_EQ(groups.Items(1).StartFrom, "01/20/2024 00:00:00");

    // The first group moves on; the held ones keep their sections byte for byte.
    groups.Items(0).StartFrom = "01/31/2024 00:00:00";
    ASSERT_TRUE(file->SaveScheduleFile());
    const auto heldSections = [](const std::string& text) { return text.substr(text.find("[RptSchGroup:2]")); };
    const std::string written = ReadFile(Path());
    EXPECT_EQ(heldSections(written), heldSections(original));
    EXPECT_NE(written.find("StartFrom=01/31/2024 00:00:00\n"), std::string::npos);

    // Renumbered, a held group is an ordinary group again and written as one;
    // the other one still held stays as it was.
    groups.Items(1).RGIndex = 2;
    ASSERT_TRUE(file->SaveScheduleFile());
    TIniFile saved(Path());
    EXPECT_EQ(saved.ReadString("RptSchGroup:2", "RGIndex", ""), "2");
    EXPECT_EQ(saved.ReadString("RptSchGroup:2", "BaseTime", ""), "06:00:00");
    EXPECT_EQ(saved.ReadString("RptSchGroup:2", "Comment", ""), "kept by hand");
    EXPECT_EQ(saved.ReadString("RptSchGroup:3", "StartFrom", "absent"), "absent");
    FMessages.clear();
    TVidUduzadevGroups again;
    Load(again);
    EXPECT_EQ(numberMessages(), (TLines{message("RptSchGroup:3")}));

    // A held group edited in the editor is written as edited.
    groups.Items(2).OutputName = "third";
    ASSERT_TRUE(file->SaveScheduleFile());
    EXPECT_EQ(TIniFile(Path()).ReadString("RptSchGroup:3", "OutputName", ""), "third");
}

// "MaxJobs" in the main section; anything that is not a number from 1 up
// gives the default, and a save writes it after the keys that were there.
TEST_F(ScheduleFileTest, MaxJobsIsReadWithinItsRangeAndWrittenLast)
{
    const struct {
        const char* Line;
        int Expected;
        const char* Refused = nullptr; // the value the message quotes
    } cases[] = {
        {"", kDefaultMaxJobs},
        {"MaxJobs=1\n", 1},
        {"MaxJobs= 16 \n", 16},
        {"MaxJobs=999\n", 999},
        {"MaxJobs=0\n", kDefaultMaxJobs, "0"},
        {"MaxJobs=-3\n", kDefaultMaxJobs, "-3"},
        {"MaxJobs=many\n", kDefaultMaxJobs, "many"},
        {"MaxJobs=5000\n", kMaxMaxJobs, "5000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Line);
        WriteFile(Path(), std::string("[VidUduzadevr]\nLogDetail=1\n") + c.Line +
                                   "GroupNames=\nListViewStyle=0\nLogMessage=0\n");
        TVidUduzadevGroups groups;
        auto file = Load(groups);
        EXPECT_EQ(file->MaxJobs(), c.Expected);
        TLines messages{"Startup parameters loaded."};
        if (c.Refused)
            messages.insert(messages.begin(), "The value \"" + std::string(c.Refused) +
                                                  "\" of \"MaxJobs\" in section \"VidUduzadevr\" is not a number from "
                                                  "1 to 999; " + std::to_string(c.Expected) +
                                                  " report jobs run at once, and the next save writes that number.");
        EXPECT_EQ(FMessages, messages);
        FMessages.clear();
        file->SaveScheduleFile();
        const std::string text = ReadFile(Path());
        if (*c.Line == '\0')
            EXPECT_EQ(text, "[VidUduzadevr]\nLogDetail=1\nGroupNames=\nListViewStyle=0\nLogMessage=0\nMaxJobs=4\nRetryFailed=1\n");
        else
            EXPECT_NE(text.find("LogDetail=1\nMaxJobs="), std::string::npos) << text;
    }
}

// "RetryFailed" in the main section: on unless it reads as 0 (a file written
// before the key existed retries too); a save writes it right after
// "MaxJobs", also where the file had it elsewhere or had keys after "MaxJobs".
TEST_F(ScheduleFileTest, RetryFailedIsOnUnlessZeroAndWrittenAfterMaxJobs)
{
    const struct {
        const char* Label;
        const char* Main;      // the main section's keys as on file
        bool Expected;
        const char* SavedMain; // the main section's keys after a save
    } cases[] = {
        {"missing: on", "GroupNames=\nListViewStyle=0\nLogMessage=0\nMaxJobs=4\n", true,
         "GroupNames=\nListViewStyle=0\nLogMessage=0\nMaxJobs=4\nRetryFailed=1\n"},
        {"off", "GroupNames=\nListViewStyle=0\nLogMessage=0\nMaxJobs=4\nRetryFailed=0\n", false,
         "GroupNames=\nListViewStyle=0\nLogMessage=0\nMaxJobs=4\nRetryFailed=0\n"},
        {"not a number: on", "GroupNames=\nRetryFailed=yes\nListViewStyle=0\nLogMessage=0\n", true,
         "GroupNames=\nRetryFailed=1\nListViewStyle=0\nLogMessage=0\nMaxJobs=4\n"},
        {"a later key stays after it", "GroupNames=\nListViewStyle=0\nLogMessage=0\nMaxJobs=2\nNotifyMailTo=a@b\n",
         true, "GroupNames=\nListViewStyle=0\nLogMessage=0\nMaxJobs=2\nRetryFailed=1\nNotifyMailTo=a@b\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Label);
        WriteFile(Path(), std::string("[VidUduzadevr]\n") + c.Main);
        TVidUduzadevGroups groups;
        auto file = Load(groups);
        EXPECT_EQ(file->RetryFailed(), c.Expected);
        EXPECT_EQ(FMessages, TLines{"Startup parameters loaded."});
        FMessages.clear();
        file->SaveScheduleFile();
        EXPECT_EQ(ReadFile(Path()), std::string("[VidUduzadevr]\n") + c.SavedMain);
    }
    // The setter reaches the file at the next save.
    TVidUduzadevGroups groups;
    auto file = Load(groups);
    file->SetRetryFailed(!file->RetryFailed());
    file->SaveScheduleFile();
    FMessages.clear();
    TVidUduzadevGroups again;
    EXPECT_EQ(Load(again)->RetryFailed(), file->RetryFailed());
}

TEST_F(ScheduleFileTest, DeletedGroupLeavesItsSectionUntouched)
{
    UseFixture("schedule_two_groups.mvf");
    TVidUduzadevGroups groups;
    auto file = Load(groups);
    groups.Delete(0);
    file->SaveScheduleFile();
    TIniFile saved(Path());
    EXPECT_EQ(saved.ReadString("VidUduzadevr", "GroupNames", ""), "RptSchGroup:2");
    EXPECT_EQ(saved.ReadString("RptSchGroup:1", "Printer", ""), "Office Laser");
    EXPECT_EQ(saved.ReadString("VidUduzadevr", "LogDetail", ""), "2"); // never written, kept
}

// A group name that cannot head a section costs that group only: the other
// groups, their advanced starts and the group list still reach the disk.
TEST_F(ScheduleFileTest, GroupWithAnUnusableNameIsLeftOutAndTheRestSaved)
{
    WriteFile(Path(), MainSection("RptSchGroup:1,Bad]Name,RptSchGroup:3") +
                               FullSection("RptSchGroup:1", {"RGIndex=1", "ReportKey=RangedRain",
                                                             "StartFrom=01/29/2024 06:00:00"}) +
                               FullSection("RptSchGroup:3", {"RGIndex=3", "ReportKey=RangedRain",
                                                             "StartFrom=01/29/2024 06:00:00"}));
    TVidUduzadevGroups groups;
    auto file = Load(groups);
    ASSERT_EQ(groups.Count(), 3);
    groups.Items(0).StartFrom = "01/31/2024 06:00:00";
    groups.Items(2).StartFrom = "01/30/2024 06:00:00";
    FMessages.clear();
    EXPECT_FALSE(file->SaveScheduleFile());
    // The group's section could never be there: the load said so, and the
    // file is kept before the first save.
    EXPECT_EQ(FMessages.at(0), "The schedule file was damaged when it was read; the file as it was is kept in \"" +
                                   Path() + ".20240131-235959.bak\".");
    FMessages.erase(FMessages.begin());
    EXPECT_EQ(FMessages, TLines{"Error 1700: Group \"Bad]Name\" cannot be saved: The section name \"Bad]Name\" "
                                "cannot be stored in a profile file: it holds \"]\" or a line break. The rest of "
                                "the schedule is saved. To keep the group, copy it in the group editor (the copy "
                                "gets a valid name) and delete this one."});
    TIniFile saved(Path());
    EXPECT_EQ(saved.ReadString("VidUduzadevr", "GroupNames", ""), "RptSchGroup:1,Bad]Name,RptSchGroup:3");
    EXPECT_EQ(saved.ReadString("RptSchGroup:1", "StartFrom", ""), "01/31/2024 06:00:00");
    EXPECT_EQ(saved.ReadString("RptSchGroup:3", "StartFrom", ""), "01/30/2024 06:00:00");
    EXPECT_EQ(saved.ReadSections(), (TLines{"VidUduzadevr", "RptSchGroup:1", "RptSchGroup:3"}));

    // Without the bad group everything is saved.
    groups.Delete(1);
    FMessages.clear();
    EXPECT_TRUE(file->SaveScheduleFile());
    EXPECT_TRUE(FMessages.empty());
}

TEST_F(ScheduleFileTest, FailedSavePostsError1700AndKeepsTheFile)
{
    UseFixture("schedule_two_groups.mvf");
    TVidUduzadevGroups groups;
    auto file = Load(groups);

    // The folder has gone: the system's reason is posted.
    std::filesystem::remove_all(FDir.Path());
    FMessages.clear();
    EXPECT_FALSE(file->SaveScheduleFile());
    EXPECT_EQ(FMessages, TLines{"Error 1700: Cannot write \"" + Path() + "\": cannot create a temporary file in "
                                "the folder \"" + FDir.Path().string() + "\" (No such file or directory)."});
}

// The copy of a partly unreadable file is made in the file's folder: when the
// folder cannot be written, the message says so, and nothing is replaced.
TEST_F(ScheduleFileTest, CopyInAReadOnlyFolderNamesTheFolder)
{
    const std::string original = "[VidUduzadevr]\nGroupNames=G\n[G]\nEnabled=1\nReportKey=Gone\n";
    WriteFile(Path(), original);
    ::chmod(Path().c_str(), 0666);
    ::chmod(FDir.Path().c_str(), 0555);
    const std::string messages = test::RunUnprivileged([&] {
        TVidUduzadevGroups groups;
        auto file = Load(groups);
        FMessages.clear();
        file->SaveScheduleFile();
        std::string all;
        for (const std::string& m : FMessages)
            all += m + "\n";
        return all;
    });
    EXPECT_EQ(messages, "Error 1700: Cannot keep a copy of \"" + Path() + "\" as \"" + Path() +
                            ".20240131-235959.bak\": cannot create a file in the folder \"" + FDir.Path().string() +
                            "\" (Permission denied); the program needs write access to that folder.\n");
    EXPECT_EQ(ReadFile(Path()), original);
}


// A schedule file cut short (a full disk, a copy broken off) loses the keys
// after the cut. They take their defaults as before, but every cut is said,
// naming the section and keys or the line, and the first save keeps the file
// as it was read beside it before writing over it.
TEST_F(ScheduleFileTest, CutFileIsSaidAndKeptBeforeTheFirstSave)
{
    const std::string full = ReadFile(kData + "schedule_three_groups_as_saved.mvf");
    const struct {
        const char* Label;
        const char* After;  // the cut lies after the first occurrence of this text ("" for the start)
        const char* Within; // ... in the first occurrence of this text after it
        int Keep;           // ... with this many of its bytes kept (-1: all)
        TLines Said;        // fragments of the messages
        int Groups;
        const char* LastTimeTo; // TimeTo of the last group read
    } kCases[] = {
        {"nothing left", "", "[VidUduzadevr]", 0,
         {"holds no section the program writes (\"VidUduzadevr\", \"Windows Settings\", \"Database Settings\")"},
         0, nullptr},
        {"key name cut in the main section", "", "GroupNames=", 5,
         {"(line 4, in section \"VidUduzadevr\") has no line end",
          "A line of the schedule file \"<path>\" is neither a section, a key=value nor a comment, and is not read "
          "(line 4, in section \"VidUduzadevr\")",
          "Section \"VidUduzadevr\" of the schedule file lacks the keys GroupNames, LogMessage"},
         0, nullptr},
        {"value of GroupNames cut", "", "GroupNames=RptSchGroup:1,RptSch", -1,
         {"has no line end", "no section \"RptSch\" for the group", "lacks the key LogMessage,"}, 2, "Today"},
        {"after the main section's last line end", "", "LogMessage=0\n", -1,
         {"no section \"RptSchGroup:1\"", "no section \"RptSchGroup:2\"", "no section \"RptSchGroup:3\""}, 3,
         "Today"},
        {"section header cut", "[RptSchGroup:1]", "[RptSchGroup:2]", 5,
         {"(line 35, in section \"RptSchGroup:1\") has no line end", "is neither a section",
          "no section \"RptSchGroup:2\"", "no section \"RptSchGroup:3\""},
         3, "Today"},
        {"key name cut in a group", "[RptSchGroup:2]", "IntType=", 4,
         {"in section \"RptSchGroup:2\") has no line end",
          "Section \"RptSchGroup:2\" of the schedule file lacks the keys IntType, Interval, StartFrom, BeforeRun, "
          "AfterRun, Output, Printer, OutputDir, OutputName, OutputPrefix, OutputSuffix, OutputFormat, TimeFrom, "
          "TimeTo, AbsTimeFrom, AbsTimeTo, Filter, Stations, Sensors, OtherParams, SpecialParams, which",
          "no section \"RptSchGroup:3\""},
         3, "Today"},
        {"value cut in a group", "[RptSchGroup:3]", "StartFrom=", 13,
         {"has no line end", "Section \"RptSchGroup:3\" of the schedule file lacks the keys BeforeRun, AfterRun,"}, 3,
         "Today"},
        {"after a line end in a group", "[RptSchGroup:3]", "TimeTo=This Week\n", -1,
         {"Section \"RptSchGroup:3\" of the schedule file lacks the keys AbsTimeFrom, AbsTimeTo, Filter, Stations, "
          "Sensors, OtherParams, SpecialParams, which the program always writes; they take their defaults. Check the "
          "group in Options > Edit Setup Parameters."},
         3, "This Week"},
        {"after a line end in the window settings", "[Windows Settings]", "Top=95\n", -1,
         {"Section \"Windows Settings\" of the schedule file lacks the keys Width, Height, which the program always "
          "writes; they take their defaults."},
         3, "This Week"},
        {"value cut in the database settings", "[Database Settings]", "ODBC Username=m", -1,
         {"(line 98, in section \"Database Settings\") has no line end",
          "lacks the key ODBC Password, which the program always writes; it takes its default. Connect with "
          "Database > Connect to store it again."},
         3, "This Week"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Label);
        std::size_t at = full.find(c.After);
        ASSERT_NE(at, std::string::npos);
        at = full.find(c.Within, at);
        ASSERT_NE(at, std::string::npos);
        const std::string cut = full.substr(0, at + (c.Keep < 0 ? std::strlen(c.Within) : std::size_t(c.Keep)));
        WriteFile(Path(), cut);
        TVidUduzadevGroups groups;
        FMessages.clear();
        auto file = Load(groups);

        std::string said = AllOf(FMessages);
        for (std::string fragment : c.Said) {
            if (auto p = fragment.find("<path>"); p != std::string::npos)
                fragment.replace(p, 6, Path());
            EXPECT_NE(said.find(fragment), std::string::npos) << fragment << "\nin\n" << said;
        }
        EXPECT_NE(said.find("The schedule file \"" + Path() + "\" is damaged: before it is next saved, the file as it "
                            "is now is kept beside it as \"MVVidUduzadev.MVF.<date>-<time>.bak\"."),
                  std::string::npos)
            << said;
        ASSERT_EQ(groups.Count(), c.Groups);
        if (c.LastTimeTo) {
            EXPECT_EQ(groups.Items(c.Groups - 1).TimeTo, c.LastTimeTo);
        }

        FMessages.clear();
        file->SaveScheduleFile();
        const std::string copy = Path() + ".20240131-235959.bak";
        EXPECT_EQ(FMessages, TLines{"The schedule file was damaged when it was read; the file as it was is kept in \"" +
                                    copy + "\"."});
        EXPECT_EQ(ReadFile(copy), cut);
        std::filesystem::remove(copy);
    }
}

// One cut with every message it gives, word for word.
TEST_F(ScheduleFileTest, CutGroupIsSaidWordForWord)
{
    const std::string full = ReadFile(kData + "schedule_three_groups_as_saved.mvf");
    const std::string cut = full.substr(0, full.find("OutputFormat=1", full.find("[RptSchGroup:3]")) + 6);
    WriteFile(Path(), cut);
    TVidUduzadevGroups groups;
    Load(groups);
    EXPECT_EQ(FMessages,
              (TLines{"The last line of the schedule file \"" + Path() + "\" (line 80, in section \"RptSchGroup:3\") "
                      "has no line end: the file may have been cut short there.",
                      "A line of the schedule file \"" + Path() + "\" is neither a section, a key=value nor a "
                      "comment, and is not read (line 80, in section \"RptSchGroup:3\"): a key name may have been cut.",
                      "Section \"RptSchGroup:3\" of the schedule file lacks the keys OutputFormat, TimeFrom, TimeTo, "
                      "AbsTimeFrom, AbsTimeTo, Filter, Stations, Sensors, OtherParams, SpecialParams, which the "
                      "program always writes; they take their defaults. Check the group in Options > Edit Setup "
                      "Parameters.",
                      "The schedule file \"" + Path() + "\" is damaged: before it is next saved, the file as it is "
                      "now is kept beside it as \"MVVidUduzadev.MVF.<date>-<time>.bak\".",
                      "Startup parameters loaded."}));
    // The defaults, as before.
    ASSERT_EQ(groups.Count(), 3);
    const TVidUduzadevGroupItem& g = groups.Items(2);
    EXPECT_EQ(g.OutputDir, "/srv/reports/group3");
    EXPECT_EQ(g.OutputFormat, TOutputFormat::PDF);
    EXPECT_EQ(g.TimeFrom, "Yesterday");
    EXPECT_EQ(g.TimeTo, "Today");
    EXPECT_TRUE(g.Sensors.empty());
}

// Cuts at random places of a file the program saved: every one is said,
// and every one leaves the file as it was read in a copy at the first save.
TEST_F(ScheduleFileTest, EveryRandomCutIsSaidAndKept)
{
    const std::string full = ReadFile(kData + "schedule_three_groups_as_saved.mvf");
    std::mt19937 random(20261213);
    std::uniform_int_distribution<std::size_t> offset(0, full.size() - 1);
    int said = 0, kept = 0;
    std::string missed;
    for (int i = 0; i < 40; ++i) {
        const std::string cut = full.substr(0, offset(random));
        WriteFile(Path(), cut);
        TVidUduzadevGroups groups;
        FMessages.clear();
        auto file = Load(groups);
        if (FMessages != TLines{"Startup parameters loaded."})
            ++said;
        else
            missed += " " + std::to_string(cut.size());
        file->SaveScheduleFile();
        const std::string copy = Path() + ".20240131-235959.bak";
        if (std::filesystem::exists(copy) && ReadFile(copy) == cut)
            ++kept;
        std::filesystem::remove(copy);
    }
    EXPECT_EQ(said, 40) << "cuts not said at" << missed;
    EXPECT_EQ(kept, 40);
}

// Binary garbage is no schedule file: said, and kept byte for byte (its lone
// carriage returns too) before a save writes a schedule over it.
TEST_F(ScheduleFileTest, BinaryGarbageIsSaidAndKeptBeforeASave)
{
    std::mt19937 random(4096);
    std::string garbage(4096, '\0');
    for (char& c : garbage)
        c = static_cast<char>(random() & 0xFF);
    garbage[100] = '\r'; // a lone CR, which a rewrite would turn into a line feed
    WriteFile(Path(), garbage);
    TVidUduzadevGroups groups;
    auto file = Load(groups);
    EXPECT_EQ(groups.Count(), 0);
    const std::string said = AllOf(FMessages);
    EXPECT_NE(said.find("of the schedule file \"" + Path() + "\" hold bytes that are not text (a NUL or other "
                        "control character, or no UTF-8) (the first is line 1, before the first section)."),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("is damaged: before it is next saved"), std::string::npos) << said;

    FMessages.clear();
    file->SaveScheduleFile();
    const std::string copy = Path() + ".20240131-235959.bak";
    EXPECT_EQ(FMessages, TLines{"The schedule file was damaged when it was read; the file as it was is kept in \"" +
                                copy + "\"."});
    EXPECT_EQ(ReadFile(copy), garbage);
}

// Groups listed without their sections (a file cut short) all read as
// number 0: said as damage, not as groups sharing a number.
TEST_F(ScheduleFileTest, GroupsWithoutSectionsAreNotHeldForTheirNumber)
{
    WriteFile(Path(), "[VidUduzadevr]\nGroupNames=A,B\nListViewStyle=0\nLogMessage=0\n");
    TVidUduzadevGroups groups;
    Load(groups);
    ASSERT_EQ(groups.Count(), 2);
    EXPECT_EQ(HeldByNumber(groups, groups.Items(1)), nullptr);
    for (const std::string& m : FMessages)
        EXPECT_EQ(m.find("the same number"), std::string::npos) << m;
}

// The schedule file as a link that leads nowhere (its disk moved, its file
// deleted): said at start, and the first save creates the file the link
// leads to, private, and leaves the link in place.
TEST_F(ScheduleFileTest, DanglingLinkIsSaidAndTheSaveCreatesItsFile)
{
    std::filesystem::create_directory(FDir.File("data"));
    const std::string target = FDir.File("data/schedule.mvf");
    std::filesystem::create_symlink(target, Path());
    TVidUduzadevGroups groups;
    auto file = Load(groups);
    EXPECT_EQ(FMessages, (TLines{"The schedule file \"" + Path() + "\" is a symbolic link to \"" + target +
                                     "\", which does not exist: the program starts with no groups, and the first save "
                                     "creates that file.",
                                 "Startup parameters loaded."}));
    FMessages.clear();
    EXPECT_TRUE(file->SaveScheduleFile());
    EXPECT_TRUE(FMessages.empty());
    EXPECT_TRUE(std::filesystem::is_symlink(Path()));
    EXPECT_EQ(ReadFile(target), "[VidUduzadevr]\nGroupNames=\nListViewStyle=0\nLogMessage=0\nMaxJobs=4\nRetryFailed=1\n");
    EXPECT_EQ(FileMode(target), 0600u);
}

// A file the program wrote whole says nothing but that it is loaded; one
// written before groups had an identity too: each group gets its own
// without a word (the key is no damage), the save writes it as the last key
// of the section, and the next load reads the same identities.
TEST_F(ScheduleFileTest, SoundFileSaysOnlyThatItIsLoaded)
{
    UseFixture("schedule_three_groups_as_saved.mvf");
    TVidUduzadevGroups groups;
    auto file = Load(groups);
    EXPECT_EQ(FMessages, TLines{"Startup parameters loaded."});
    EXPECT_EQ(groups.Count(), 3);
    std::set<std::string> ids;
    for (int i = 0; i < groups.Count(); ++i) {
        EXPECT_TRUE(IsGroupId(groups.Items(i).GroupId)) << groups.Items(i).GroupId;
        ids.insert(groups.Items(i).GroupId);
    }
    EXPECT_EQ(ids.size(), 3u);
    file->SaveScheduleFile();
    EXPECT_FALSE(std::filesystem::exists(Path() + ".20240131-235959.bak"));
    const std::string text = ReadFile(Path());
    EXPECT_NE(text.find("SpecialParams=\nGroupId=" + groups.Items(0).GroupId +
                        "\nWaitForData=0\nDataDeadline=6\n\n[RptSchGroup:2]"),
              std::string::npos)
        << text;

    FMessages.clear();
    TVidUduzadevGroups again;
    Load(again);
    EXPECT_EQ(FMessages, TLines{"Startup parameters loaded."});
    ASSERT_EQ(again.Count(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(again.Items(i).GroupId, groups.Items(i).GroupId);
}

// A section copied by hand brings its group's identity along: the later group
// gets a new one, said; an identity mangled by hand is replaced, said too.
TEST_F(ScheduleFileTest, DuplicateOrMangledGroupIdsGetNewOnes)
{
    const std::string id = "00112233445566778899aabbccddeeff";
    std::string text = ReadFile(kData + "schedule_three_groups_as_saved.mvf");
    const std::pair<const char*, std::string> keys[] = {
        {"[RptSchGroup:1]\n", id}, {"[RptSchGroup:2]\n", "not an id"}, {"[RptSchGroup:3]\n", id}};
    for (const auto& [section, value] : keys) {
        const std::size_t at = text.find(section);
        ASSERT_NE(at, std::string::npos);
        text.insert(at + std::strlen(section), "GroupId=" + value + "\n");
    }
    WriteFile(Path(), text);
    TVidUduzadevGroups groups;
    auto file = Load(groups);
    ASSERT_EQ(groups.Count(), 3);
    EXPECT_EQ(groups.Items(0).GroupId, id);
    EXPECT_TRUE(IsGroupId(groups.Items(1).GroupId));
    EXPECT_NE(groups.Items(1).GroupId, id);
    EXPECT_TRUE(IsGroupId(groups.Items(2).GroupId));
    EXPECT_NE(groups.Items(2).GroupId, id);
    EXPECT_EQ(FMessages,
              (TLines{"Key \"GroupId\" of section \"RptSchGroup:2\" is not a group identity (1 to 64 letters, digits, "
                      "\"-\" or \"_\"); the group gets a new one, and the period ledger counts its earlier periods "
                      "as another group's.",
                      "Section \"RptSchGroup:3\" (group 3) has the same identity (key \"GroupId\") as section "
                      "\"RptSchGroup:1\" (group 1), as a section copied by hand would: it gets a new identity, so that "
                      "the period ledger keeps their periods apart. The next save writes it.",
                      "Startup parameters loaded."}));
    file->SaveScheduleFile();
    TIniFile saved(Path());
    EXPECT_EQ(saved.ReadString("RptSchGroup:3", "GroupId", ""), groups.Items(2).GroupId);
}

// A data deadline outside 1 to 720 hours, edited by hand, is held to the
// range and said; one that is no number takes the default.
TEST_F(ScheduleFileTest, DataDeadlineOutsideItsRangeIsHeldToItAndSaid)
{
    const struct {
        const char* Stored;
        int Hours;
        const char* Message;  // null: only the load is said
    } kCases[] = {
        {"0", 1, "Key \"DataDeadline\" of section \"RptSchGroup:1\" holds 0 hours, outside 1 to 720; the group waits "
                 "for its data at most 1 hours. Set the deadline in the group editor."},
        {"9999", 720, "Key \"DataDeadline\" of section \"RptSchGroup:1\" holds 9999 hours, outside 1 to 720; the "
                      "group waits for its data at most 720 hours. Set the deadline in the group editor."},
        {"720", 720, nullptr},
        {"soon", 6, nullptr},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Stored);
        std::string text = ReadFile(kData + "schedule_three_groups_as_saved.mvf");
        const std::size_t at = text.find("[RptSchGroup:1]\n");
        ASSERT_NE(at, std::string::npos);
        text.insert(at + std::strlen("[RptSchGroup:1]\n"), "WaitForData=1\nDataDeadline=" + std::string(c.Stored) + "\n");
        WriteFile(Path(), text);
        FMessages.clear();
        TVidUduzadevGroups groups;
        Load(groups);
        ASSERT_EQ(groups.Count(), 3);
        EXPECT_TRUE(groups.Items(0).WaitForData);
        EXPECT_EQ(groups.Items(0).DataDeadlineHours, c.Hours);
        EXPECT_FALSE(groups.Items(1).WaitForData);
        if (c.Message)
            EXPECT_EQ(FMessages, (TLines{c.Message, "Startup parameters loaded."}));
        else
            EXPECT_EQ(FMessages, TLines{"Startup parameters loaded."});
    }
}

// A schedule file that cannot be read, or is refused unread (a folder, a
// FIFO, a link to a device), is said, and never replaced by an empty one.
TEST_F(ScheduleFileTest, UnreadableFileIsNeverOverwritten)
{
    const struct {
        const char* Label;
        std::function<void(const std::string&)> Make;
        std::string Reason;
        bool (*Still)(const std::filesystem::path&);
    } kCases[] = {
        {"folder", [](const std::string& p) { std::filesystem::create_directory(p); }, "Is a directory.",
         [](const std::filesystem::path& p) { return std::filesystem::is_directory(p); }},
        {"FIFO", [](const std::string& p) { ::mkfifo(p.c_str(), 0600); },
         "it is a named pipe (FIFO), not a regular file. Put the file itself in its place, or remove it.",
         [](const std::filesystem::path& p) { return std::filesystem::is_fifo(p); }},
        {"link to /dev/zero", [](const std::string& p) { std::filesystem::create_symlink("/dev/zero", p); },
         "it is a symbolic link to \"/dev/zero\", which is a character device, not a regular file. Put the file "
         "itself in its place, or remove it.",
         [](const std::filesystem::path& p) { return std::filesystem::is_symlink(p); }},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Label);
        std::filesystem::remove_all(Path());
        c.Make(Path());
        // In a child killed after a few seconds: a read that blocks or never
        // ends fails the test instead of hanging it.
        const std::string said = test::RunInChildWithin(5, [&] {
            TLines messages;
            TVidUduzadevGroups groups;
            TScheduleFile file(Path(), groups, FLookup, [&](const std::string& m) { messages.push_back(m); });
            try {
                file.Open();
                messages.push_back("<opened>");
            } catch (const EIniError&) {
            }
            file.LoadStartupSettings();
            file.SaveScheduleFile();
            return AllOf(messages);
        });
        const std::string reason = "Cannot read \"" + Path() + "\": " + c.Reason +
                                   " The schedule file was not read, so it is not written either; restart the "
                                   "program once it can be read.";
        EXPECT_EQ(said, reason + "\nError 1700: " + reason + "\n");
        EXPECT_TRUE(c.Still(Path()));
    }
}

} // namespace
} // namespace mv
