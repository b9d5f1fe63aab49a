/*
 * Checks the report catalog that merges a main and a user catalog file from one folder: lookup by
 * key, category lists per report kind and entry lists per category. Every test builds its own
 * catalog, so no state carries from one test to the next. Most tests read a fixed two-file data
 * set. Others use a temporary folder: with no files the catalog is empty, and a catalog file that
 * is no regular file makes the constructor fail. The last test loads a schedule file whose groups
 * take their report entries through the catalog's lookup.
 */
#include "core/catalog/ReportCatalog.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "core/schedule/ScheduleDataDef.h"
#include "core/schedule/ScheduleFile.h"
#include "support/TestFiles.h"

namespace mv {
namespace {

using test::TTempDir;
using test::WriteFile;
using TLines = std::vector<std::string>;

// Data folder with both catalog files. The constructor takes a folder path, and the tests pass it
// both with and without a trailing slash.
const std::string kTwoCatalogs = MV_TEST_DATA_DIR "/catalog/two_catalogs";

// Keeps only the titles, in order, so one expectation checks both the content and the order of a
// listing.
TLines Titles(const std::vector<TReportItem>& items)
{
    TLines out;
    for (const auto& r : items)
        out.push_back(r.Title);
    return out;
}

TEST(ReportCatalog, FindReadsEveryKeyOfAnEntry)
{
    TReportCatalog catalog(kTwoCatalogs);
    TReportItem r;
    // A leftover value. The expected item leaves this field empty, so the equality below holds
    // only if the lookup clears it.
    r.PropTitle = "left from before";
    catalog.FindReport("dailyrain", r); // keys compare without letter case
    TReportItem expected;
    expected.Key = "dailyrain";
    expected.ReportType = 0;
    expected.Title = "Daily rain";
    expected.FileName = "reports/daily_rain.xml";
    expected.Enabled = true;
    expected.Prompt = 5;
    expected.TimeRange = true;
    expected.TimeRangeStyle = 2;
    expected.Filter = true;
    expected.SiteLists = true;
    expected.SensorLists = false;
    expected.SpecialType = 0; // so "Report Param 1" is not read
    expected.Category = "RAIN";
    expected.CategoryName = "Rainfall";
    expected.CategoryIndex = 1; // the main catalog's, though the user catalog has 7
    EXPECT_EQ(r, expected);
}

TEST(ReportCatalog, FindLooksInTheUserCatalogFirst)
{
    TReportCatalog catalog(kTwoCatalogs);
    const struct {
        const char* Key;
        const char* Title;
        const char* CategoryName;
        int CategoryIndex;
    } kCases[] = {
        {"Shared", "Shared (user)", "Rainfall", 1},
        {"UserReport", "User report", "Site reports", 9}, // category known to the user catalog only
        {"OnlyInUser", "Only in user", "", 0},
        {"NoTitle", "NoTitle", "Temperature", 2},
    };
    // The user catalog's entry wins when both files have the key, but the category index still
    // comes from the main file. An entry whose category neither file knows gets an empty name and
    // index 0, and an entry without a title gets its key as the title.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Key);
        TReportItem r;
        catalog.FindReport(c.Key, r);
        EXPECT_EQ(r.Title, c.Title);
        EXPECT_EQ(r.CategoryName, c.CategoryName);
        EXPECT_EQ(r.CategoryIndex, c.CategoryIndex);
    }

    TReportItem special;
    catalog.FindReport("Special", special);
    // This entry's four report parameters are read in their order, unlike the entry above whose
    // special type is 0.
    EXPECT_EQ(special.Params, (std::array<std::string, 4>{"a", "b", "c", "d"}));
    TReportItem noTitle;
    catalog.FindReport("NoTitle", noTitle);
    EXPECT_FALSE(noTitle.Enabled);    // "yes" is not a number: the default
    EXPECT_TRUE(noTitle.SensorLists); // any number but 0 is true
}

TEST(ReportCatalog, UnknownKeyFails)
{
    TReportCatalog catalog(kTwoCatalogs);
    TReportItem r;
    r.Title = "untouched";
    // The message text is fixed. The item passed in must come back untouched when the key is
    // unknown.
    try {
        catalog.FindReport("NoSuchReport", r);
        FAIL() << "unknown report found";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "The report is not found in INI file.");
    }
    EXPECT_EQ(r.Title, "untouched");
}

TEST(ReportCatalog, CategoriesOfAKind)
{
    TReportCatalog catalog(kTwoCatalogs);
    // The list opens with the "...ALL..." pseudo-category mapped to the settings section, and the
    // hidden category is left out. Duplicates are not merged: Rainfall is listed twice.
    EXPECT_EQ(catalog.ListCategories(0), (std::vector<TReportCategory>{{"...ALL...", "Reports Settings"},
                                                                       {"Rainfall", "RAIN"},
                                                                       {"Temperature", "TEMP"},
                                                                       {"Site reports", "USERCAT"},
                                                                       {"Rainfall", "RAIN"}}));
    // Kind 1 sees only its own category besides "...ALL...".
    EXPECT_EQ(catalog.ListCategories(1), (std::vector<TReportCategory>{{"...ALL...", "Reports Settings"},
                                                                       {"Post processed", "PP"}}));
}

TEST(ReportCatalog, EntriesOfACategory)
{
    TReportCatalog catalog(kTwoCatalogs);
    // Main catalog's section first, each entry read from the file that lists it.
    EXPECT_EQ(Titles(catalog.ListReports("RAIN", 0)),
              (TLines{"Daily rain", "Shared (main)", "OnlyInUser", "Shared (user)"}));
    // Under the settings section, Shared appears once with its main-catalog title, while the RAIN
    // listing above holds both files' versions.
    EXPECT_EQ(Titles(catalog.ListReports("Reports Settings", 0)),
              (TLines{"Daily rain", "Shared (main)", "NoTitle", "User report"}));
    EXPECT_EQ(Titles(catalog.ListReports("Reports Settings", 1)), TLines{"Post-processed"});
    // A hidden category's entries still appear under "...ALL...".
    EXPECT_EQ(Titles(catalog.ListReports("HIDDEN", 0)), TLines{"Daily rain"});
    // An unknown section gives an empty list, not an error.
    EXPECT_TRUE(catalog.ListReports("NoSuchSection", 0).empty());
    // The user file's raw ini values stay readable, including keys outside the report sections.
    EXPECT_EQ(catalog.UserCatalog().ReadString("Windows Settings", "Category", ""), "Rainfall");
}

// With neither file present the catalog is empty but usable: a lookup throws EReportNotFound, and
// only the "...ALL..." category is left.
TEST(ReportCatalog, MissingFilesAreEmpty)
{
    TTempDir dir;
    TReportCatalog catalog(dir.Path().string() + "/");
    TReportItem r;
    EXPECT_THROW(catalog.FindReport("DailyRain", r), EReportNotFound);
    EXPECT_EQ(catalog.ListCategories(0), (std::vector<TReportCategory>{{"...ALL...", "Reports Settings"}}));
    EXPECT_TRUE(catalog.ListReports("Reports Settings", 0).empty());
}

// A catalog file that is there but cannot be read is an error naming it: as
// an empty catalog it would make every group's report look unknown.
TEST(ReportCatalog, UnreadableFileFails)
{
    // Each case puts something that exists but is no regular file where the catalog file should
    // be, together with the reason the error text must give.
    const struct {
        const char* Label;
        void (*Make)(const std::string& path);
        const char* Reason;
    } kCases[] = {
        {"folder", [](const std::string& p) { std::filesystem::create_directory(p); }, "Is a directory."},
        {"link to /dev/zero", [](const std::string& p) { std::filesystem::create_symlink("/dev/zero", p); },
         "it is a symbolic link to \"/dev/zero\", which is a character device, not a regular file. Put the file "
         "itself in its place, or remove it."},
    };
    for (const auto& c : kCases) {
        // Both file names are tried, so either catalog file alone must make the construction fail.
        for (const char* name : {TReportCatalog::kMainFileName, TReportCatalog::kUserFileName}) {
            SCOPED_TRACE(std::string(c.Label) + ": " + name);
            TTempDir dir;
            c.Make(dir.File(name));
            try {
                // The error must come from the constructor, before any lookup is made.
                TReportCatalog catalog(dir.Path().string());
                FAIL() << "an unreadable catalog was taken for an empty one";
            } catch (const EIniError& e) {
                EXPECT_EQ(std::string(e.what()), "Cannot read \"" + dir.File(name) + "\": " + c.Reason +
                                                     " The report catalog is needed to find the reports; make the "
                                                     "file readable and restart the program.");
            }
        }
    }
}

// The schedule file fills each group's report entry from the real catalog.
TEST(ReportCatalog, ScheduleFileTakesEntriesFromTheCatalog)
{
    // Two groups, one pointing at a user-catalog entry and one at a main-catalog entry, are loaded
    // through the real catalog.
    TTempDir dir;
    const std::string path = dir.File(TScheduleFile::kFileName);
    // Every key written, as the program writes a group.
    const std::string otherKeys = "BaseTime=00:00:00\nIntType=3\nInterval=00:00:00\nBeforeRun=\nAfterRun=\n"
                                  "Output=2\nPrinter=\nOutputDir=\nOutputName=\nOutputPrefix=\nOutputSuffix=\n"
                                  "OutputFormat=0\nTimeFrom=Yesterday\nTimeTo=Today\nAbsTimeFrom=01/31/2024\n"
                                  "AbsTimeTo=01/31/2024\nFilter=\nStations=\nSensors=\nOtherParams=\nSpecialParams=\n";
    WriteFile(path, "[VidUduzadevr]\nGroupNames=RptSchGroup:1,RptSchGroup:2\nListViewStyle=0\nLogMessage=0\n"
                         "[RptSchGroup:1]\nRGIndex=1\nEnabled=1\nReportKey=UserReport\nStartFrom=Yesterday\n" +
                             otherKeys +
                             "[RptSchGroup:2]\nRGIndex=2\nEnabled=1\nReportKey=DailyRain\nStartFrom=Yesterday\n" +
                             otherKeys);
    TReportCatalog catalog(kTwoCatalogs);
    TVidUduzadevGroups groups;
    TLines messages;
    // Messages are collected so the check can confirm that loading reports success and nothing
    // else.
    TScheduleFile file(path, groups, catalog, [&](const std::string& m) { messages.push_back(m); });
    file.Open();
    file.LoadStartupSettings();
    EXPECT_EQ(messages, TLines{"Startup parameters loaded."});
    ASSERT_EQ(groups.Count(), 2);
    EXPECT_EQ(groups.Items(0).Report.FileName, "user.xml");
    EXPECT_EQ(groups.Items(0).StartFrom, "Now"); // no time range
    EXPECT_TRUE(groups.Items(0).Enabled);
    EXPECT_EQ(groups.Items(1).Report.Title, "Daily rain");
    EXPECT_EQ(groups.Items(1).StartFrom, "Yesterday");
}

} // namespace
} // namespace mv
