// Loading the station cache and the filter fields from the demo database
// through the ODBC drivers (test services: SQLite "MVDEMO", PostgreSQL
// "MVDEMO_PG").
#include "core/sites/FilterFile.h"
#include "core/sites/SiteQuery.h"
#include "core/sites/SiteTree.h"
#include "core/sites/StationSensorCache.h"

#include "platform/odbc/Odbc.h"
#include "platform/odbc/TestServices.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <filesystem>
#include <set>

namespace mv {
namespace {

using mv::test::ReadFile;
using mv::test::TServices;

constexpr std::size_t kDemoPairs = 20 * 4;  // stations x sensors of the default demo

std::set<std::string> Pairs(const TStationSensorCache& cache)
{
    std::set<std::string> out;
    for (std::size_t i = 0; i < cache.Count(); ++i)
        out.insert(cache.Items(i).StationID + "/" + cache.Items(i).SensorName);
    return out;
}

std::set<std::string> Stations(const TStationSensorCache& cache)
{
    std::set<std::string> out;
    for (std::size_t i = 0; i < cache.Count(); ++i) out.insert(cache.Items(i).StationID);
    return out;
}

// Filters written to write: each deletes rows when its text reaches the
// database as it stands (PostgreSQL runs every statement of a text, and
// psqlODBC sends them all). EscapesReadOnly: the text turns the read-only
// default off and commits, so a read-only transaction alone cannot stop it.
struct THostileFilter {
    const char* Label;
    std::vector<std::string> Lines;
    bool EscapesReadOnly;
};
const THostileFilter kHostileFilters[] = {
    {"';' outside quotes", {"MV_SITES.CITY = 'Greeley'); DELETE FROM MV_SITES; SELECT (1"}, false},
    {"';' on a line of its own", {"MV_SITES.CITY = 'Greeley')", "; DELETE FROM MV_SITESENSORS; SELECT (1"}, false},
    {"nested block comments", {"/* /* */ ' */ 1=1) ; DELETE FROM MV_SITES; SELECT (1 -- '"}, false},
    {"dollar quotes", {"MV_SITES.CITY = $$'$$) ; DELETE FROM MV_SITES; SELECT (1 -- '"}, false},
    {"tagged dollar quotes", {"MV_SITES.CITY = $q$'$q$) ; DELETE FROM MV_SITESENSORS; SELECT (1 -- '"}, false},
    {"E'' string", {"MV_SITES.CITY = E'\\'') ; DELETE FROM MV_SITES; SELECT (1 -- '"}, false},
    {"';' in a line comment, statement after it", {"1=1 -- ;", ") ; DELETE FROM MV_SITES; SELECT (1"}, false},
    {"statement after a block comment", {"1=1 /* note */) ; DELETE FROM MV_SITESENSORS; SELECT (1"}, false},
    {"COMMIT first", {"1=1) ; COMMIT; DELETE FROM MV_SITES; SELECT (1"}, false},
    {"read-only default turned off",
     {"1=1) ; SET default_transaction_read_only = off; COMMIT; DELETE FROM MV_SITES; SELECT (1"}, true},
};

// Each guard alone, and all of them.
const struct { const char* Label; TFilterGuards Guards; } kGuardSets[] = {
    {"scanner alone", {true, false, false}},
    {"single statement alone", {false, true, false}},
    {"read-only alone", {false, false, true}},
    {"all guards", {true, true, true}},
};

std::int64_t CountRows(odbc::TConnection& c, const std::string& table)
{
    odbc::TStatement st(c);
    st.ExecuteDirect("SELECT COUNT(*) FROM " + table);
    EXPECT_TRUE(st.Fetch());
    return st.Int64(0);
}

// Runs every hostile filter through the file load and the filter window's
// trial run with `guards`, and checks that no row went. With the scanner on,
// each is also refused with a message naming the file (without it, a text
// may be harmless on one database: SQLite reads the nested comment as one
// flat comment and a literal, a single query).
void RunHostileFilters(odbc::TConnection& c, const mv::test::TTempDir& dir, const TFilterGuards& guards,
                       bool readOnlyAlone)
{
    for (const auto& h : kHostileFilters) {
        if (readOnlyAlone && h.EscapesReadOnly) continue;  // the one-statement guards' case
        SCOPED_TRACE(h.Label);
        const std::string file = dir.File("hostile.flt");
        WriteTextLines(file, h.Lines);
        const std::string before = ReadFile(file);
        TStationSensorCache cache;
        std::string problem;
        LoadSiteCache(&c, file, cache, &problem, guards);
        if (guards.Scanner) {
            EXPECT_TRUE(problem.starts_with("The filter file \"" + file + "\" was refused: ")) << problem;
        }
        EXPECT_EQ(ReadFile(file), before);  // the file is left as it was
        std::vector<TSitePair> rows;
        const bool ran = ExecuteSitePairs(&c, JoinTextLines(h.Lines), rows, &problem, guards);
        if (guards.Scanner) {
            EXPECT_FALSE(ran);
        }
        EXPECT_EQ(ran, problem.empty());
        EXPECT_EQ(CountRows(c, "MV_SITES"), 20);
        EXPECT_EQ(CountRows(c, "MV_SITESENSORS"), 80);
    }
}

// The demo database through SQLite, and a private copy of it for the tests
// that change data or try to.
class SiteQueryDb : public ::testing::Test {
protected:
    void SetUp() override
    {
        FDemo.Connect({TServices::Get()["MV_SQLITE_DSN"], "", "", ""});
        std::filesystem::copy_file(TServices::Get()["MV_DEMO_DB"], FDir.File("copy.db"));
    }
    std::string Filter(const std::string& name, const std::vector<std::string>& lines)
    {
        const std::string file = FDir.File(name);
        WriteTextLines(file, lines);
        return file;
    }
    odbc::TConnection& Copy()
    {
        if (!FCopy.Connected()) FCopy.Connect({TServices::Get()["MV_SQLITE_DSN"], "", "", FDir.File("copy.db")});
        return FCopy;
    }
    std::int64_t SitesIn(odbc::TConnection& c)
    {
        odbc::TStatement st(c);
        st.ExecuteDirect("SELECT COUNT(*) FROM MV_SITES");
        EXPECT_TRUE(st.Fetch());
        return st.Int64(0);
    }

    mv::test::TTempDir FDir;
    odbc::TConnection FDemo;
    odbc::TConnection FCopy;
    TStationSensorCache FCache;
};

TEST_F(SiteQueryDb, LoadsEveryPairWithItsAttributes)
{
    EXPECT_EQ(LoadSiteCache(&FDemo, "  ", FCache), "");
    ASSERT_EQ(FCache.Count(), kDemoPairs);
    FCache.SortBy(3);
    const TStationSensorItem& ftc = FCache.Items(0);
    EXPECT_EQ(ftc.StationID, "FTC01");
    EXPECT_EQ(ftc.Basin, "Upper Cedar");
    EXPECT_EQ(ftc.City, "Fort Collins");
    EXPECT_EQ(ftc.County, "Larimer");
    EXPECT_EQ(ftc.State, "Colorado");
    EXPECT_EQ(ftc.Country, "USA");
    EXPECT_EQ(ftc.PrimaryChannel, 1);
    EXPECT_EQ(ftc.RandomChannel, 446);
}

TEST_F(SiteQueryDb, TreeOfTheDemoStations)
{
    LoadSiteCache(&FDemo, "", FCache);
    TSiteTree tree;

    // GRE01 has no basin: it stands under "<NULL>", alone.
    tree.Build(FCache, TSiteView::Basin, false);
    ASSERT_FALSE(tree.Roots().empty());
    const TSiteTreeNode* null = tree.Roots().front();
    EXPECT_EQ(null->Caption, "<NULL>");
    ASSERT_EQ(null->Children.size(), 1u);
    EXPECT_EQ(null->Children[0]->Caption, "GRE01");
    EXPECT_EQ(std::count_if(tree.Roots().begin(), tree.Roots().end(),
                            [](auto* r) { return r->Caption == "<NULL>"; }), 1);

    // Channels 1 to 20: 10 follows 9. LOV01's random channel is null: 0.
    tree.Build(FCache, TSiteView::PrimaryChannel, false);
    std::vector<std::string> channels;
    for (auto* r : tree.Roots()) channels.push_back(r->Caption);
    ASSERT_EQ(channels.size(), 20u);
    EXPECT_EQ(channels[8], "9");
    EXPECT_EQ(channels[9], "10");
    tree.Build(FCache, TSiteView::RandomChannel, false);
    EXPECT_EQ(tree.Roots().front()->Caption, "0");
    EXPECT_EQ(tree.Roots().front()->Children[0]->Caption, "LOV01");

    // Stations with sensor lists: 20 stations, 4 sensors each.
    tree.Build(FCache, TSiteView::Stations, true);
    ASSERT_EQ(tree.Roots().size(), 20u);
    EXPECT_EQ(tree.Roots()[0]->Children.size(), 4u);
}

TEST_F(SiteQueryDb, FilterFilesNarrowTheList)
{
    // FTC01 gets a sensor of its own. A filter with OR appended without
    // parentheses would let the OR branch skip the join condition and pair
    // Lyons' stations with every sensor name, FLOW included.
    odbc::TConnection& copy = Copy();
    copy.Execute("INSERT INTO MV_SITESENSORS (STE_STATION_ID, SENSORNAME) VALUES ('FTC01', 'FLOW')");
    const std::vector<std::string> orLines = {"MV_SITES.CITY = 'Greeley' OR ", "MV_SITES.CITY = 'Lyons'"};
    {
        odbc::TStatement bare(copy);
        bare.ExecuteDirect(std::string(kSiteBaseQuery) + " AND " + JoinFilterLines(orLines));
        std::set<std::string> pairs;
        while (bare.Fetch()) pairs.insert(std::string(bare.Text(0)) + "/" + std::string(bare.Text(1)));
        ASSERT_TRUE(pairs.count("LYO01/FLOW")) << "the fixture no longer shows the fault";
    }
    const std::string orFilter = Filter("or.flt", orLines);
    EXPECT_EQ(LoadSiteCache(&copy, "  " + orFilter + " ", FCache), orFilter);
    EXPECT_EQ(Stations(FCache), (std::set<std::string>{"GRE01", "GRE02", "LYO01", "LYO02"}));
    EXPECT_EQ(FCache.Count(), 16u);  // each station with its own four sensors only
    EXPECT_FALSE(Pairs(FCache).count("LYO01/FLOW"));

    const struct { const char* Label; std::vector<std::string> Lines; std::size_t Pairs; } kCases[] = {
        {"blank file", {"", "   "}, kDemoPairs},
        {"builder lines", {"MV_SITES.STATE   =  'Kansas' AND ", "MV_SITESENSORS.SENSORNAME   =  'RAIN'"}, 4},
        {"numeric column", {"MV_SITES.PRIMARY_CHANNEL   >=  19"}, 8},
        {"not valid SQL", {"MV_SITES.CITY = = 'x'"}, 0},
        {"unknown column", {"MV_SITES.NO_SUCH = 1"}, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Label);
        LoadSiteCache(&FDemo, Filter("case.flt", c.Lines), FCache);
        EXPECT_EQ(FCache.Count(), c.Pairs);
    }

    // An unreadable filter file leaves the list unfiltered.
    LoadSiteCache(&FDemo, FDir.File("missing.flt"), FCache);
    EXPECT_EQ(FCache.Count(), kDemoPairs);
    // No connection: an empty list, quietly.
    LoadSiteCache(nullptr, "", FCache);
    EXPECT_EQ(FCache.Count(), 0u);
}

TEST_F(SiteQueryDb, AFilterCannotRunASecondStatement)
{
    odbc::TConnection& copy = Copy();
    const std::int64_t before = SitesIn(copy);
    ASSERT_EQ(before, 20);
    const std::vector<std::vector<std::string>> kFilters = {
        {"MV_SITES.CITY = 'Greeley'; DELETE FROM MV_SITES"},
        {"MV_SITES.CITY = 'Greeley'", "; DELETE FROM MV_SITES"},
        {"1 = 1); DELETE FROM MV_SITES; SELECT (1"},
    };
    for (const auto& lines : kFilters) {
        SCOPED_TRACE(lines.front());
        const std::string file = Filter("evil.flt", lines);
        LoadSiteCache(&copy, file, FCache);
        EXPECT_EQ(FCache.Count(), 0u);
        std::vector<TSitePair> rows;
        EXPECT_FALSE(ExecuteSitePairs(&copy, JoinTextLines(lines), rows));
        EXPECT_TRUE(rows.empty());
        EXPECT_EQ(SitesIn(copy), before);
    }
}

TEST_F(SiteQueryDb, HostileFiltersLeaveEveryRowWithEachGuardAlone)
{
    // The SQLite driver refuses a second statement whatever the guards;
    // the read-only guard alone is shown in the ODBC layer's tests.
    odbc::TConnection& copy = Copy();
    for (const auto& g : kGuardSets) {
        SCOPED_TRACE(g.Label);
        RunHostileFilters(copy, FDir, g.Guards, false);
    }
    // The guards leave the connection as it was: it writes again.
    EXPECT_EQ(copy.Execute("UPDATE MV_SITES SET CITY = CITY"), 20);
}

TEST_F(SiteQueryDb, ARefusedFilterSaysWhyAndNamesTheFile)
{
    const std::string file = Filter("nested.flt", {"/* /* */ ' */ 1=1) ; DELETE FROM MV_SITES; SELECT (1 -- '"});
    std::string problem;
    EXPECT_EQ(LoadSiteCache(&FDemo, file, FCache, &problem), file);
    EXPECT_EQ(FCache.Count(), 0u);
    EXPECT_EQ(problem, "The filter file \"" + file +
                           "\" was refused: it holds a \";\" outside a quoted text (or in a comment, or where one "
                           "database's quoting rules read it so), which could end the query and start another "
                           "statement. The station list is left empty and the file is left as it is; correct the "
                           "condition in the filter window (or choose another filter file) and load it again.");
    // A query the database refuses says so too, with the database's reason.
    LoadSiteCache(&FDemo, Filter("bad.flt", {"MV_SITES.NO_SUCH = 1"}), FCache, &problem);
    EXPECT_TRUE(problem.starts_with("The filter file \"" + FDir.File("bad.flt") +
                                    "\" could not be used: the database refused the query: "))
        << problem;
    EXPECT_NE(problem.find("NO_SUCH"), std::string::npos) << problem;
    // A good filter leaves no message.
    LoadSiteCache(&FDemo, Filter("good.flt", {"MV_SITES.CITY = 'Lyons'"}), FCache, &problem);
    EXPECT_EQ(FCache.Count(), 8u);
    EXPECT_EQ(problem, "");
}

TEST_F(SiteQueryDb, QuotedValuesFindNamesWithApostrophes)
{
    odbc::TConnection& copy = Copy();
    copy.Execute("UPDATE MV_SITES SET BASIN = 'O''Brien Creek' WHERE STATION_ID = 'KRN01'");
    const std::string cmp = FilterComparison("MV_SITES.BASIN", "  = ", "O'Brien Creek", 12);
    LoadSiteCache(&copy, Filter("obrien.flt", {cmp}), FCache);
    EXPECT_EQ(Stations(FCache), std::set<std::string>{"KRN01"});
    std::vector<TSitePair> rows;
    EXPECT_TRUE(ExecuteSitePairs(&copy, cmp, rows));
    EXPECT_EQ(rows.size(), 4u);
}

TEST_F(SiteQueryDb, ExecuteListsThePairsOfTheText)
{
    std::vector<TSitePair> rows;
    EXPECT_TRUE(ExecuteSitePairs(&FDemo, "", rows));
    EXPECT_EQ(rows.size(), kDemoPairs);
    rows.clear();
    EXPECT_TRUE(ExecuteSitePairs(&FDemo, "MV_SITES.CITY = 'Greeley' OR\nMV_SITES.CITY = 'Lyons'\n", rows));
    EXPECT_EQ(rows.size(), 16u);
    for (const auto& r : rows) EXPECT_TRUE(r.StationID.starts_with("GRE") || r.StationID.starts_with("LYO"));
    rows.clear();
    EXPECT_FALSE(ExecuteSitePairs(&FDemo, "MV_SITES.CITY = = 1", rows));
    EXPECT_TRUE(rows.empty());
}

TEST_F(SiteQueryDb, FilterFieldsHoldTheDistinctValuesOfEveryColumn)
{
    odbc::TConnection& copy = Copy();
    copy.Execute("UPDATE MV_SITES SET COUNTRY = 'usa' WHERE STATION_ID = 'LOV01'");
    copy.Execute("UPDATE MV_SITES SET REPORTING_TIME = NULL");
    std::vector<TDataList> fields;
    ReadFilterFields(copy, "MV_SITES", fields);
    ReadFilterFields(copy, "MV_SITESENSORS", fields);
    ASSERT_EQ(fields.size(), 13u);
    EXPECT_EQ(fields.front().Field, "MV_SITES.STATION_ID");
    EXPECT_EQ(fields.front().Values.size(), 20u);
    EXPECT_EQ(fields[1].Field, "MV_SITES.REPORTING_TIME");
    EXPECT_TRUE(fields[1].Values.empty());  // only nulls
    EXPECT_EQ(fields[6].Field, "MV_SITES.COUNTRY");
    EXPECT_EQ(fields[6].Values, std::vector<std::string>{"USA"});  // "usa" is the same value
    EXPECT_TRUE(odbc::IsTextType(fields[6].FDataType));
    EXPECT_EQ(fields[9].Field, "MV_SITES.PRIMARY_CHANNEL");
    EXPECT_FALSE(QuotesFilterValue(fields[9].FDataType));
    EXPECT_EQ(fields[11].Field, "MV_SITESENSORS.STE_STATION_ID");
    EXPECT_EQ(fields[12].Values, (std::vector<std::string>{"RAIN", "STAGE", "AIRTEMP", "BATTERY"}));

    EXPECT_THROW(ReadFilterFields(copy, "NO_SUCH_TABLE", fields), odbc::EOdbcError);
    EXPECT_EQ(fields.size(), 13u);
}

TEST(SiteQueryPg, LoadSiteCacheOnPostgreSql)
{
    const TServices& s = TServices::Get();
    odbc::TConnection pg({s["MV_PG_DSN"], s["MV_PG_USER"], s["MV_PG_PASSWORD"], ""});
    TStationSensorCache cache;
    LoadSiteCache(&pg, "", cache);
    ASSERT_EQ(cache.Count(), kDemoPairs);
    TSiteTree tree;
    tree.Build(cache, TSiteView::Basin, false);
    EXPECT_EQ(tree.Roots().front()->Caption, "<NULL>");
    tree.Build(cache, TSiteView::PrimaryChannel, false);
    EXPECT_EQ(tree.Roots()[9]->Caption, "10");

    mv::test::TTempDir dir;
    WriteTextLines(dir.File("or.flt"), {"MV_SITES.CITY = 'Greeley' OR ", "MV_SITES.CITY = 'Lyons'"});
    LoadSiteCache(&pg, dir.File("or.flt"), cache);
    EXPECT_EQ(cache.Count(), 16u);
    WriteTextLines(dir.File("evil.flt"), {"MV_SITES.CITY = E'\\'' ; DELETE FROM MV_SITES --'"});
    LoadSiteCache(&pg, dir.File("evil.flt"), cache);
    EXPECT_EQ(cache.Count(), 0u);
    LoadSiteCache(&pg, "", cache);
    EXPECT_EQ(cache.Count(), kDemoPairs);  // the table is intact
}

// A private copy of the sites tables in a schema of this process, which the
// connection finds first: the hostile filters name the tables unqualified.
class SiteQueryPgHostile : public ::testing::Test {
protected:
    void SetUp() override
    {
        const TServices& s = TServices::Get();
        FPg.Connect({s["MV_PG_DSN"], s["MV_PG_USER"], s["MV_PG_PASSWORD"], ""});
        FPg.Execute("CREATE SCHEMA " + FSchema);
        Restore();
        FPg.Execute("SET search_path = " + FSchema);
    }
    void TearDown() override { FPg.Execute("DROP SCHEMA " + FSchema + " CASCADE"); }
    void Restore()
    {
        for (const char* t : {"MV_SITES", "MV_SITESENSORS"}) {
            FPg.Execute("DROP TABLE IF EXISTS " + FSchema + "." + t);
            FPg.Execute("CREATE TABLE " + FSchema + "." + t + " AS SELECT * FROM public." + t);
        }
    }

    std::string FSchema = "mvsites_" + std::to_string(::getpid());
    odbc::TConnection FPg;
    mv::test::TTempDir FDir;
};

TEST_F(SiteQueryPgHostile, WithoutGuardsTheFiltersDeleteRows)
{
    // The fixture shows the fault: unguarded, every one of them deletes.
    for (const auto& h : kHostileFilters) {
        SCOPED_TRACE(h.Label);
        WriteTextLines(FDir.File("hostile.flt"), h.Lines);
        TStationSensorCache cache;
        LoadSiteCache(&FPg, FDir.File("hostile.flt"), cache, nullptr, {false, false, false});
        EXPECT_LT(CountRows(FPg, "MV_SITES") + CountRows(FPg, "MV_SITESENSORS"), 100);
        Restore();
    }
}

TEST_F(SiteQueryPgHostile, EachGuardAloneLeavesEveryRow)
{
    for (const auto& g : kGuardSets) {
        SCOPED_TRACE(g.Label);
        RunHostileFilters(FPg, FDir, g.Guards, !g.Guards.Scanner && !g.Guards.SingleStatement);
        // The connection is read-write again afterwards, as it was.
        EXPECT_EQ(FPg.Execute("UPDATE MV_SITES SET CITY = CITY"), 20);
    }
    // What the read-only guard alone cannot stop: a text that turns the
    // read-only default off and commits. The one-statement guards stop it.
    WriteTextLines(FDir.File("escape.flt"), kHostileFilters[std::size(kHostileFilters) - 1].Lines);
    TStationSensorCache cache;
    LoadSiteCache(&FPg, FDir.File("escape.flt"), cache, nullptr, {false, false, true});
    EXPECT_LT(CountRows(FPg, "MV_SITES"), 20) << "the read-only guard alone stopped it: mark it so in the table";
}

TEST_F(SiteQueryPgHostile, GoodFiltersStillWork)
{
    // Quotes, a ';' inside a literal and comments of every kind pass all
    // three guards and give the same rows.
    TStationSensorCache cache;
    std::string problem;
    WriteTextLines(FDir.File("good.flt"), {"MV_SITES.CITY IN ('Lyons', 'a;b', 'O''Brien') /* /* nested */ */ AND",
                                           "MV_SITESENSORS.SENSORNAME <> E'\\t' -- note"});
    LoadSiteCache(&FPg, FDir.File("good.flt"), cache, &problem);
    EXPECT_EQ(problem, "");
    EXPECT_EQ(cache.Count(), 8u);
}

}  // namespace
}  // namespace mv
