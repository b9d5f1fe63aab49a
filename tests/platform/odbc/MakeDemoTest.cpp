// scripts/make-demo: the demo database it writes, read back through its own
// data source "MVDEMO" with the ODBC layer.
#include "support/TestFiles.h"
#include "platform/odbc/Odbc.h"

#include "TestServices.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace mv::odbc {
namespace {

using mv::test::ReadFile;

int MakeDemo(const std::string& args) {
  std::string cmd = std::string(MV_SOURCE_DIR) + "/scripts/make-demo " + args + " >/dev/null 2>&1";
  return std::system(cmd.c_str());
}

std::vector<std::string> ColumnNames(const TConnection& c, const char* table) {
  std::vector<std::string> names;
  for (const auto& col : c.TableColumns(table)) names.push_back(col.Name);
  return names;
}

std::string One(TConnection& c, const std::string& sql) {
  TStatement st(c);
  st.ExecuteDirect(sql);
  if (!st.Fetch()) return "<no row>";
  return std::string(st.Text(0));
}

TEST(MakeDemo, WritesTablesDataSourceAndReadings) {
  mv::test::TTempDir dir;
  ASSERT_EQ(MakeDemo(dir.Path().string() + " --end 2024-03-07 --days 2 --stations 6"), 0);

  std::string ini = ReadFile(dir.File("odbc.ini"));
  EXPECT_NE(ini.find("[MVDEMO]"), std::string::npos);
  EXPECT_NE(ini.find("StepAPI=1"), std::string::npos);  // streams rows instead of loading them all
  EXPECT_NE(ini.find("Database=" + dir.File("mvdemo.db")), std::string::npos);
  EXPECT_NE(ReadFile(dir.File("odbcinst.ini")).find("Driver=/"), std::string::npos);

  // This process reads only the data sources of the new folder.
  setenv("ODBCSYSINI", dir.Path().c_str(), 1);
  setenv("ODBCINI", dir.File("odbc.ini").c_str(), 1);
  TConnection c({"MVDEMO", "", "", ""});

  using V = std::vector<std::string>;
  EXPECT_EQ(ColumnNames(c, "MV_SITES"), (V{"STATION_ID", "REPORTING_TIME", "REPORTING_INTERVAL", "BASIN", "DISTRICT",
                                          "CITY", "COUNTRY", "STATE", "COUNTY", "PRIMARY_CHANNEL", "RANDOM_CHANNEL"}));
  EXPECT_EQ(ColumnNames(c, "MV_SITESENSORS"), (V{"STE_STATION_ID", "SENSORNAME"}));
  for (const char* t : {"MV_DATA1", "MV_PPDATA1"})
    EXPECT_EQ(ColumnNames(c, t), (V{"STATION_ID", "SENSORNAME", "READING_TIME", "VALUE", "QUALITY"})) << t;

  const struct {
    const char* Sql;
    const char* Expected;
  } kFacts[] = {
      {"SELECT COUNT(*) FROM MV_SITES", "6"},
      {"SELECT COUNT(*) FROM MV_SITESENSORS", "24"},
      {"SELECT COUNT(*) FROM MV_DATA1", "4608"},   // 6 stations x 4 sensors x 2 days x 96
      {"SELECT COUNT(*) FROM MV_PPDATA1", "1152"}, // hourly
      {"SELECT MIN(READING_TIME) FROM MV_DATA1", "2024-03-06 00:00:00"},
      {"SELECT MAX(READING_TIME) FROM MV_DATA1", "2024-03-07 23:45:00"},
      {"SELECT COUNT(*) FROM MV_DATA1 WHERE typeof(READING_TIME) <> 'text'", "0"},
      {"SELECT GROUP_CONCAT(DISTINCT SENSORNAME) FROM (SELECT SENSORNAME FROM MV_SITESENSORS ORDER BY 1)",
       "AIRTEMP,BATTERY,RAIN,STAGE"},
      // every sensor of a station has readings, and nothing else has
      {"SELECT COUNT(*) FROM (SELECT DISTINCT STATION_ID, SENSORNAME FROM MV_DATA1) D "
       "JOIN MV_SITESENSORS S ON S.STE_STATION_ID = D.STATION_ID AND S.SENSORNAME = D.SENSORNAME", "24"},
      // gaps real networks have: a station without basin, one without random channel
      {"SELECT COUNT(*) FROM MV_SITES WHERE BASIN IS NULL", "1"},
      {"SELECT COUNT(*) FROM MV_SITES WHERE RANDOM_CHANNEL IS NULL", "1"},
      {"SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = 'MV_DATA1_STATION_TIME'", "1"},
      // plausible values
      {"SELECT COUNT(*) FROM MV_DATA1 WHERE SENSORNAME = 'RAIN' AND VALUE < 0", "0"},
      {"SELECT COUNT(*) FROM MV_DATA1 WHERE SENSORNAME = 'BATTERY' AND (VALUE < 10.5 OR VALUE > 15)", "0"},
      {"SELECT COUNT(*) FROM MV_DATA1 WHERE SENSORNAME = 'AIRTEMP' AND QUALITY <> 2 AND (VALUE < -40 OR VALUE > 45)",
       "0"},
      {"SELECT COUNT(*) FROM MV_DATA1 WHERE SENSORNAME = 'STAGE' AND VALUE <= 0", "0"},
      {"SELECT COUNT(*) FROM MV_DATA1 WHERE VALUE IS NULL AND QUALITY <> 9", "0"},
  };
  for (const auto& f : kFacts) {
    SCOPED_TRACE(f.Sql);
    EXPECT_EQ(One(c, f.Sql), f.Expected);
  }
  // Rain sums up in the hourly table.
  EXPECT_EQ(One(c, "SELECT ROUND(SUM(VALUE), 1) FROM MV_DATA1 WHERE SENSORNAME = 'RAIN'"),
            One(c, "SELECT ROUND(SUM(VALUE), 1) FROM MV_PPDATA1 WHERE SENSORNAME = 'RAIN'"));
}

// The demo data look like a station network on the plains at 40 degrees
// north: each sensor's values within what its kind reads in that season,
// air temperature with a yearly and a daily cycle, rain in events with dry
// hours between, a stage that rises after rain and recedes, a battery
// charged by day. Two fortnights: December and July.
TEST(MakeDemo, ValuesArePlausibleForThePlaceAndTheSeason) {
  const char* kSeasons[] = {"2024-12-20", "2024-07-20"};
  mv::test::TTempDir dirs[2];
  for (int i = 0; i < 2; ++i)
    ASSERT_EQ(MakeDemo(dirs[i].Path().string() + " --end " + kSeasons[i] + " --days 14 --stations 10"), 0);

  // Readings of a sensor kind as the reports read them: suspect ones out.
  auto of = [](const char* sensor) {
    return std::string("FROM MV_DATA1 WHERE SENSORNAME = '") + sensor + "' AND QUALITY <> 2 AND VALUE IS NOT NULL";
  };
  const std::string dailyAir = "(SELECT MAX(VALUE) - MIN(VALUE) AS SPAN, MAX(VALUE) AS HI, MIN(VALUE) AS LO " +
                               of("AIRTEMP") + " GROUP BY STATION_ID, SUBSTR(READING_TIME, 1, 10))";
  const std::string airByHour =
      "(SELECT CAST(SUBSTR(READING_TIME, 12, 2) AS INTEGER) AS H, AVG(VALUE) AS V " + of("AIRTEMP") + " GROUP BY 1)";
  // Healthy batteries: LYO01 is the demo's failing one.
  const std::string battery = of("BATTERY") + " AND STATION_ID <> 'LYO01'";
  const std::string dailyBattery =
      "(SELECT MAX(VALUE) AS HI, MIN(VALUE) AS LO " + battery + " GROUP BY STATION_ID, SUBSTR(READING_TIME, 1, 10))";
  // Each station's highest stage (T, V) over its lowest (LO), where it rose
  // at all and early enough to see a day after it.
  const std::string peaks =
      "(SELECT x.STATION_ID, MIN(x.READING_TIME) AS T, m.HI AS V, m.LO AS LO FROM MV_DATA1 x JOIN "
      "(SELECT STATION_ID, MAX(VALUE) AS HI, MIN(VALUE) AS LO FROM MV_DATA1 WHERE SENSORNAME = 'STAGE' "
      "GROUP BY STATION_ID) m ON m.STATION_ID = x.STATION_ID AND x.VALUE = m.HI "
      "WHERE x.SENSORNAME = 'STAGE' AND m.HI > m.LO + 0.05 GROUP BY x.STATION_ID, m.HI, m.LO "
      "HAVING MIN(x.READING_TIME) < (SELECT datetime(MAX(READING_TIME), '-1 day') FROM MV_DATA1))";
  const struct {
    const char* Label;
    int Season;  // 0 winter, 1 summer, -1 both
    std::string Sql;
    double Low, High;
  } kCases[] = {
      {"winter air: mean", 0, "SELECT AVG(VALUE) " + of("AIRTEMP"), -8, 5},
      {"winter air: range", 0, "SELECT MIN(VALUE) " + of("AIRTEMP"), -28, -3},
      {"winter air: warmest", 0, "SELECT MAX(VALUE) " + of("AIRTEMP"), 5, 22},
      {"summer air: mean", 1, "SELECT AVG(VALUE) " + of("AIRTEMP"), 19, 30},
      {"summer air: coolest", 1, "SELECT MIN(VALUE) " + of("AIRTEMP"), 5, 22},
      {"summer air: warmest", 1, "SELECT MAX(VALUE) " + of("AIRTEMP"), 30, 42},
      {"air: mean daily swing (°C)", -1, "SELECT AVG(SPAN) FROM " + dailyAir, 6, 15},
      {"air: narrowest daily swing (°C)", -1, "SELECT MIN(SPAN) FROM " + dailyAir, 1, 9},
      {"air: coldest hour of the mean day", -1, "SELECT H FROM " + airByHour + " ORDER BY V LIMIT 1", 3, 8},
      {"air: warmest hour of the mean day", -1, "SELECT H FROM " + airByHour + " ORDER BY V DESC LIMIT 1", 13, 17},
      {"rain: never negative", -1, "SELECT MIN(VALUE) " + of("RAIN"), 0, 0},
      {"rain: share of dry hours", -1,
       "SELECT AVG(CASE WHEN VALUE = 0 THEN 1.0 ELSE 0.0 END) FROM MV_PPDATA1 WHERE SENSORNAME = 'RAIN'", 0.85, 0.99},
      {"rain: share of dry station-days", -1,
       "SELECT AVG(CASE WHEN R = 0 THEN 1.0 ELSE 0.0 END) FROM (SELECT SUM(VALUE) AS R " + of("RAIN") +
           " GROUP BY STATION_ID, SUBSTR(READING_TIME, 1, 10))",
       0.4, 0.9},
      {"winter rain: heaviest hour (mm/h)", 0, "SELECT MAX(VALUE) FROM MV_PPDATA1 WHERE SENSORNAME = 'RAIN'", 0.4, 8},
      {"summer rain: heaviest hour (mm/h)", 1, "SELECT MAX(VALUE) FROM MV_PPDATA1 WHERE SENSORNAME = 'RAIN'", 3, 30},
      {"rain: tipping-bucket steps of 0.2 mm", -1,
       "SELECT COUNT(*) " + of("RAIN") + " AND ABS(VALUE * 5 - ROUND(VALUE * 5)) > 1e-6", 0, 0},
      {"stage: lowest (m)", -1, "SELECT MIN(VALUE) " + of("STAGE"), 0.2, 2},
      {"stage: highest rise over the base (m)", -1,
       "SELECT MAX(HI - LO) FROM (SELECT MAX(VALUE) AS HI, MIN(VALUE) AS LO " + of("STAGE") + " GROUP BY STATION_ID)",
       0.1, 2.5},
      {"stage: peaks with no rain in the 24 hours before", -1,
       "SELECT COUNT(*) FROM " + peaks + " p WHERE NOT EXISTS (SELECT 1 FROM MV_DATA1 r WHERE r.STATION_ID = "
       "p.STATION_ID AND r.SENSORNAME = 'RAIN' AND r.VALUE > 0 AND r.READING_TIME BETWEEN datetime(p.T, '-1 day') "
       "AND p.T)", 0, 0},
      {"stage: peaks not receded by a third a day later", -1,
       "SELECT COUNT(*) FROM " + peaks + " p JOIN MV_DATA1 a ON a.STATION_ID = p.STATION_ID AND a.SENSORNAME = "
       "'STAGE' AND a.READING_TIME = datetime(p.T, '+1 day') WHERE a.VALUE > p.V - (p.V - p.LO) / 3",
       0, 0},
      {"stage: stations whose stage rose", -1, "SELECT COUNT(*) FROM " + peaks, 5, 10},
      {"battery: lowest (V)", -1, "SELECT MIN(VALUE) " + battery, 12.2, 12.8},
      {"battery: highest (V)", -1, "SELECT MAX(VALUE) " + battery, 13.4, 14.0},
      {"battery: mean daily low (V)", -1, "SELECT AVG(LO) FROM " + dailyBattery, 12.3, 12.8},
      {"battery: mean daily high (V)", -1, "SELECT AVG(HI) FROM " + dailyBattery, 13.3, 13.9},
      {"battery: noon over small hours (V)", -1,
       "SELECT AVG(CASE WHEN SUBSTR(READING_TIME, 12, 2) = '12' THEN VALUE END) - "
       "AVG(CASE WHEN SUBSTR(READING_TIME, 12, 2) < '04' THEN VALUE END) " + battery, 0.8, 1.4},
  };
  for (int i = 0; i < 2; ++i) {
    // The data source MVDEMO that make-demo wrote, on this database file
    // (the driver manager keeps the data sources it read first).
    setenv("ODBCSYSINI", dirs[0].Path().c_str(), 1);
    setenv("ODBCINI", dirs[0].File("odbc.ini").c_str(), 1);
    TConnection c({"MVDEMO", "", "", dirs[i].File("mvdemo.db")});
    for (const auto& k : kCases) {
      if (k.Season != -1 && k.Season != i) continue;
      SCOPED_TRACE(std::string(kSeasons[i]) + ", " + k.Label + ": " + k.Sql);
      const std::string v = One(c, k.Sql);
      ASSERT_NE(v, "<no row>");
      const double d = std::stod(v);
      EXPECT_GE(d, k.Low);
      EXPECT_LE(d, k.High);
    }
  }
}

TEST(MakeDemo, SameOptionsGiveTheSameDatabase) {
  mv::test::TTempDir a, b;
  ASSERT_EQ(MakeDemo(a.Path().string() + " --end 2024-03-07 --days 1 --stations 8"), 0);
  ASSERT_EQ(MakeDemo(b.Path().string() + " --end 2024-03-07 --days 1 --stations 8"), 0);
  std::string da = ReadFile(a.File("mvdemo.db")), db = ReadFile(b.File("mvdemo.db"));
  EXPECT_GT(da.size(), 100000u);
  EXPECT_TRUE(da == db);
  // Run again over an existing database: replaced, not appended to.
  ASSERT_EQ(MakeDemo(b.Path().string() + " --end 2024-03-07 --days 1 --stations 8"), 0);
  EXPECT_TRUE(ReadFile(b.File("mvdemo.db")) == da);
}

// The psql script is written under a temporary name and renamed when it is
// complete, with or without a folder for the SQLite database.
TEST(MakeDemo, PgScriptEndsUnderItsOwnName) {
  const struct {
    const char* Label;
    bool WithFolder;
  } kCases[] = {{"script only", false}, {"script and folder", true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Label);
    mv::test::TTempDir dir;
    const std::string script = dir.File("demo.sql");
    const std::string folder = c.WithFolder ? dir.File("db") + " " : std::string();
    ASSERT_EQ(MakeDemo(folder + "--end 2024-03-07 --days 1 --stations 2 --pg-script " + script), 0);
    const std::string text = ReadFile(script);
    EXPECT_NE(text.find("COPY MV_DATA1 FROM stdin;"), std::string::npos);
    EXPECT_NE(text.find("COMMIT;"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(script + ".tmp"));
  }
}

TEST(MakeDemo, RefusesABadDate) {
  mv::test::TTempDir dir;
  EXPECT_NE(MakeDemo(dir.Path().string() + " --end 2024-13-07"), 0);
  EXPECT_FALSE(std::filesystem::exists(dir.File("mvdemo.db")));
}

}  // namespace
}  // namespace mv::odbc
