// The ODBC layer against the real drivers: the SQLite ODBC driver over the
// demo database and PostgreSQL through psqlODBC, both started by the test
// services.
#include "platform/odbc/Odbc.h"

#include "platform/odbc/TestServices.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cmath>
#include <cstring>
#include <latch>
#include <limits>
#include <thread>

#include <signal.h>

namespace mv::odbc {
namespace {

using mv::test::TServices;

// Lowercases both strings byte by byte through unsigned char, so non-ASCII bytes never reach
// std::tolower as negative values, then searches. An empty part always matches. The tests use it
// where drivers spell column names or messages in different case, for instance PostgreSQL folding
// unquoted names to lower case.
bool ContainsNoCase(std::string_view text, std::string_view part) {
  auto lower = [](std::string_view s) {
    std::string r(s);
    for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
  };
  return lower(text).find(lower(part)) != std::string::npos;
}

// Any backend other than "sqlite" gets the PostgreSQL logon with its user and password. The data
// source names come from the test services, and the empty database name leaves the one the data
// source itself names.
TLogon DemoLogon(const std::string& backend) {
  const TServices& s = TServices::Get();
  if (backend == "sqlite") return {s["MV_SQLITE_DSN"], "", "", ""};
  return {s["MV_PG_DSN"], s["MV_PG_USER"], s["MV_PG_PASSWORD"], ""};
}

// Reads the first column of the first row as a 64-bit integer. A missing row is recorded with
// EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions returning void.
std::int64_t CountOf(TConnection& c, const std::string& sql) {
  TStatement st(c);
  st.ExecuteDirect(sql);
  EXPECT_TRUE(st.Fetch());
  return st.Int64(0);
}

// Runs each test on both drivers. Tables a test creates live in a private
// SQLite file, or in the PostgreSQL demo database under a name of this
// process, dropped at the end.
class OdbcDb : public ::testing::TestWithParam<std::string> {
protected:
  // Only the exact parameter "postgresql" counts as PostgreSQL; every other value is treated as
  // the SQLite driver.
  bool Pg() const { return GetParam() == "postgresql"; }

  TLogon Demo() const { return DemoLogon(GetParam()); }

  // A connection on which the test may create tables.
  TLogon Scratch() const {
    // On SQLite the database name is replaced by scratch.db in this fixture's temporary folder, so
    // each test writes to a fresh file and the demo database is never touched. PostgreSQL keeps
    // the demo database, which is why Table() and TearDown() exist.
    TLogon l = Demo();
    if (!Pg()) l.DatabaseName = FDir.File("scratch.db");
    return l;
  }

  // Appends the process id so that test processes sharing one PostgreSQL server never use the same
  // name. For example, "kinds" in process 4242 becomes "odbct_kinds_4242". Each name is recorded
  // for TearDown, and a name recorded twice is harmless because the drop uses IF EXISTS.
  std::string Table(const std::string& name) {
    std::string t = "odbct_" + name + "_" + std::to_string(::getpid());
    FTables.push_back(t);
    return t;
  }
  // SQLite keeps times as 19-character text "YYYY-MM-DD HH:MM:SS". On PostgreSQL, precision 0
  // drops fractions so stored times compare to the second as well.
  const char* TimeType() const { return Pg() ? "TIMESTAMP(0)" : "VARCHAR(19)"; }
  const char* DoubleType() const { return Pg() ? "DOUBLE PRECISION" : "REAL"; }

  // SQLite needs nothing here, since scratch.db vanishes with FDir. The test's own connection is
  // already gone, so a new one is opened. IF EXISTS covers tests that failed before creating their
  // table.
  void TearDown() override {
    if (!Pg() || FTables.empty()) return;
    TConnection c(Scratch());
    for (const auto& t : FTables) c.Execute("DROP TABLE IF EXISTS " + t);
  }

  // As a member, FDir is destroyed only after TearDown has run, so scratch.db still exists while
  // TearDown executes.
  mv::test::TTempDir FDir;
  std::vector<std::string> FTables;
};

// Names each instance by its parameter, e.g. Drivers/OdbcDb.ConnectsAndDisconnects/sqlite, instead
// of a numeric index.
INSTANTIATE_TEST_SUITE_P(Drivers, OdbcDb, ::testing::Values("sqlite", "postgresql"),
                         [](const ::testing::TestParamInfo<std::string>& p) { return p.param; });

// The demo data holds 20 sites with four sensors each, hence 80. A statement on a disconnected
// connection must throw at construction, and Connect must work again on the same object.
TEST_P(OdbcDb, ConnectsAndDisconnects) {
  TConnection c(Demo());
  EXPECT_TRUE(c.Connected());
  EXPECT_EQ(c.DbmsName(), Pg() ? "PostgreSQL" : "SQLite");
  EXPECT_EQ(CountOf(c, "SELECT COUNT(*) FROM MV_SITES"), 20);
  c.Disconnect();
  EXPECT_FALSE(c.Connected());
  EXPECT_THROW(TStatement{c}, EOdbcError);
  c.Connect(Demo());  // the same object connects again
  EXPECT_EQ(CountOf(c, "SELECT COUNT(*) FROM MV_SITESENSORS"), 80);
}

// Not parameterised, because it asks the driver manager for its lists rather than a driver. A data
// source's Description carries its driver name. The rfind(…, 0) == 0 test is a prefix check, so
// only an absolute Driver= path to the SQLite ODBC library counts.
TEST(OdbcCatalog, ListsDataSourcesAndDrivers) {
  auto sources = DataSources();
  auto has = [&](const char* name, const char* driver) {
    for (const auto& s : sources)
      if (s.Name == name) return s.Description == driver;
    return false;
  };
  EXPECT_TRUE(has("MVDEMO", "SQLite3"));
  EXPECT_TRUE(has("MVDEMO_PG", "PostgreSQL Unicode"));

  bool sqliteDriver = false;
  for (const auto& d : Drivers()) {
    if (d.Name != "SQLite3") continue;
    for (const auto& a : d.Attributes)
      if (a.rfind("Driver=/", 0) == 0 && a.find("libsqlite3odbc.so") != std::string::npos) sqliteDriver = true;
  }
  EXPECT_TRUE(sqliteDriver);
}

// Every logon must fail, and the message must begin with a context naming the data source and the
// user. The search for the password starts after that context, because in the second case the
// context itself legitimately contains the password text inside the data source name. IM002 and
// 08001 are the standard ODBC states for an unknown data source and a failed connection.
TEST(OdbcConnect, FailuresSayWhatAndNeverShowThePassword) {
  const TServices& s = TServices::Get();
  const struct {
    const char* Label;
    TLogon Logon;
    const char* SqlState;
    const char* Says;
  } kCases[] = {
      {"unknown data source", {"NO_SUCH_DSN", "someone", "Secret-77;x", ""}, "IM002", "Data source name not found"},
      // Our own words keep the data source's name, though it holds the password.
      {"password inside the data source name", {"NO_SUCH_2026", "u2026", "2026", ""}, "IM002",
       "Data source name not found"},
      {"wrong password", {s["MV_PG_DSN"], s["MV_PG_USER"], "Wrong-pw-123", ""}, "08001", "password authentication failed"},
      {"wrong password needing quotes", {s["MV_PG_DSN"], s["MV_PG_USER2"], "p;w{x}=2", ""}, "08001",
       "password authentication failed"},
      {"unknown user", {s["MV_PG_DSN"], "nobody_here", s["MV_PG_PASSWORD"], ""}, "08001", "nobody_here"},
      {"no data source", {"", "u", "Secret-77", ""}, "IM002", "no data source name"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Label);
    // A default-constructed connection starts unconnected; after a failed Connect it must still
    // report not connected.
    TConnection con;
    try {
      con.Connect(c.Logon, 5);
      ADD_FAILURE() << "connected";
    } catch (const EOdbcError& e) {
      std::string what = e.what();
      EXPECT_EQ(e.SqlState(), c.SqlState) << what;
      EXPECT_TRUE(ContainsNoCase(what, c.Says)) << what;
      // Traced for "unknown user": the context is `Cannot connect to the data source "<MV_PG_DSN>"
      // as user "nobody_here"`. For "no data source" the quotes are empty, and the user part is
      // dropped when UserName is empty.
      std::string context = "Cannot connect to the data source \"" + c.Logon.DataSource + "\"";
      if (!c.Logon.UserName.empty()) context += " as user \"" + c.Logon.UserName + "\"";
      EXPECT_EQ(what.rfind(context, 0), 0u) << what;
      if (!c.Logon.Password.empty()) {
        EXPECT_EQ(what.find(c.Logon.Password, context.size()), std::string::npos) << what;
      }
    }
    EXPECT_FALSE(con.Connected());
  }
}

// A password containing characters with meaning in an ODBC connection string (';', braces, '=')
// must still reach the server intact and log on.
TEST(OdbcConnect, PasswordWithSpecialCharactersConnects) {
  const TServices& s = TServices::Get();
  TConnection c({s["MV_PG_DSN"], s["MV_PG_USER2"], s["MV_PG_PASSWORD2"], ""});
  EXPECT_EQ(CountOf(c, "SELECT COUNT(*) FROM MV_SITES"), 20);
}

// The rows cover apostrophes, text that looks like injected SQL, literal markers, braces and
// quotes, non-ASCII bytes, empty text, control characters, both int64 extremes and a leap day.
// Each row must survive a round trip through bound parameters unchanged.
TEST_P(OdbcDb, BindsEveryKindOfParameter) {
  TConnection c(Scratch());
  std::string t = Table("kinds");
  c.Execute("CREATE TABLE " + t + " (ID BIGINT, NAME VARCHAR(200), AMOUNT " + DoubleType() + ", TS " + TimeType() +
            ", NOTE VARCHAR(40))");
  const struct {
    std::int64_t Id;
    const char* Name;
    double Amount;
    TTimestamp Ts;
  } kRows[] = {
      {1, "plain", 1.5, {2024, 2, 29, 0, 0, 0}},
      {2, "O'Brien", -0.25, {2024, 3, 1, 23, 59, 59}},
      {3, "x'); DROP TABLE odbct; --", 1e-9, {1999, 12, 31, 12, 0, 0}},
      {4, "question? marks ?", 123456789.125, {2030, 1, 1, 0, 0, 1}},
      {5, "semi;colon {brace} \"double\"", 0.0, {2024, 1, 1, 0, 0, 0}},
      {6, "A\xC2\xB0" "C \xC3\xBC \xE2\x80\x93 \xE2\x82\xAC", -1e6, {2024, 6, 15, 6, 30, 0}},
      {7, "", 2.0, {2024, 6, 15, 6, 30, 0}},
      {8, "line\nbreak\ttab", 3.75, {2024, 6, 15, 6, 30, 0}},
      {std::numeric_limits<std::int64_t>::max(), "big", 1.0, {2024, 1, 1, 0, 0, 0}},
      {std::numeric_limits<std::int64_t>::min(), "small", 1.0, {2024, 1, 1, 0, 0, 0}},
  };
  // Prepared once and rebound for every row; all five parameters are bound again each round,
  // including the NULL for NOTE.
  TStatement ins(c);
  ins.Prepare("INSERT INTO " + t + " (ID, NAME, AMOUNT, TS, NOTE) VALUES (?, ?, ?, ?, ?)");
  EXPECT_EQ(ins.ParameterCount(), 5u);
  for (const auto& r : kRows) {
    ins.BindInt64(1, r.Id);
    ins.BindText(2, r.Name);
    ins.BindDouble(3, r.Amount);
    ins.BindTimestamp(4, r.Ts);
    ins.BindNull(5);
    ins.Execute();
    EXPECT_EQ(ins.AffectedRows(), 1);
  }

  TStatement sel(c);
  // Binding both NAME and ID makes each lookup match exactly one row, so the second Fetch must
  // return false.
  sel.Prepare("SELECT ID, NAME, AMOUNT, TS, NOTE FROM " + t + " WHERE NAME = ? AND ID = ?");
  for (const auto& r : kRows) {
    SCOPED_TRACE(r.Name);
    sel.BindText(1, r.Name);
    sel.BindInt64(2, r.Id);
    sel.Execute();
    ASSERT_TRUE(sel.Fetch());
    EXPECT_EQ(sel.Int64(0), r.Id);
    EXPECT_EQ(sel.Text(1), r.Name);
    // The tolerance is relative, so Amount 0.0 must come back exactly. On SQLite, REAL is an
    // 8-byte float, so 123456789.125 fits exactly too.
    EXPECT_NEAR(sel.Double(2), r.Amount, std::abs(r.Amount) * 1e-12);
    EXPECT_EQ(sel.Timestamp(3), r.Ts);
    // Text() of the time column must equal FormatTimestamp on both drivers, although SQLite stores
    // text and PostgreSQL a TIMESTAMP.
    EXPECT_EQ(sel.Text(3), FormatTimestamp(r.Ts));
    EXPECT_TRUE(sel.IsNull(4));
    // A NULL reads as empty text; only IsNull tells it apart from "".
    EXPECT_EQ(sel.Text(4), "");
    EXPECT_FALSE(sel.Fetch());
  }
  EXPECT_EQ(CountOf(c, "SELECT COUNT(*) FROM " + t), static_cast<std::int64_t>(std::size(kRows)));

  // A negative value after a minus sign must stay arithmetic, and a
  // fraction must compare with an integer column.
  TStatement calc(c);
  // If -5 were written into the text next to the minus, "10 --5" would begin a SQL comment.
  // Expected results: 10 - (-5) = 15, 10 - (-2.5) = 12.5, and ID < 3.5 keeps 1, 2, 3 and INT64
  // min.
  calc.Prepare("SELECT 10 - ?, 10 - ?, COUNT(*) FROM " + t + " WHERE ID < ?");
  calc.BindInt64(1, -5);
  calc.BindDouble(2, -2.5);
  calc.BindDouble(3, 3.5);
  calc.Execute();
  ASSERT_TRUE(calc.Fetch());
  EXPECT_EQ(calc.Int64(0), 15);
  EXPECT_DOUBLE_EQ(calc.Double(1), 12.5);
  EXPECT_EQ(calc.Int64(2), 4);  // 1, 2, 3 and the smallest
}

// Question marks inside quoted literals and comments are not markers. Only the one in CAST and the
// one after STATION_ID count, giving 2. The bound text itself holds '?' and an apostrophe and must
// come back literally.
TEST_P(OdbcDb, MarkersInsideLiteralsAreText) {
  TConnection c(Demo());
  TStatement st(c);
  st.Prepare("SELECT '?' AS A, CAST(? AS VARCHAR(20)) AS B, 'it''s ?' AS C /* ? */ FROM MV_SITES WHERE STATION_ID = ?");
  EXPECT_EQ(st.ParameterCount(), 2u);
  st.BindText(1, "it's ? too");
  st.BindText(2, "FTC01");
  st.Execute();
  ASSERT_TRUE(st.Fetch());
  EXPECT_EQ(st.Text(0), "?");
  EXPECT_EQ(st.Text(1), "it's ? too");
  EXPECT_EQ(st.Text(2), "it's ?");
  EXPECT_FALSE(st.Fetch());

  // The remaining quoting forms exist only in PostgreSQL.
  if (!Pg()) return;
  // PostgreSQL's own quoting: escapes and dollar quotes
  st.Prepare("SELECT E'it\\'s ?' AS A, $$?$$ AS B, $q$ ? $q$ AS C, 10 - ? AS D");
  st.BindDouble(1, 2.5);
  st.Execute();
  ASSERT_TRUE(st.Fetch());
  EXPECT_EQ(st.Text(0), "it's ?");
  EXPECT_EQ(st.Text(1), "?");
  EXPECT_EQ(st.Text(2), " ? ");
  EXPECT_DOUBLE_EQ(st.Double(3), 7.5);
}

// Readings are stored to the second; a range given by its exact first and
// last reading must return both of them. The SQLite driver turns a binary
// timestamp parameter into text with ".000", which compares after the
// stored first reading and loses it.
TEST_P(OdbcDb, KeepsRowsOnTheTimeRangeBoundaries) {
  // Readings come every 15 minutes. From 10:00 to 12:00 inclusive that is 9 rows; leaving one end
  // out gives 8, with the first or last row shifting by 15 minutes.
  TConnection c(Demo());
  const struct {
    const char* Label;
    const char* Sql;
    std::size_t Expected;
    const char* First;
    const char* Last;
  } kCases[] = {
      {">= and <=", "READING_TIME >= ? AND READING_TIME <= ?", 9, "2024-03-01 10:00:00", "2024-03-01 12:00:00"},
      {"BETWEEN", "READING_TIME BETWEEN ? AND ?", 9, "2024-03-01 10:00:00", "2024-03-01 12:00:00"},
      {">= and <", "READING_TIME >= ? AND READING_TIME < ?", 8, "2024-03-01 10:00:00", "2024-03-01 11:45:00"},
      {"> and <=", "READING_TIME > ? AND READING_TIME <= ?", 8, "2024-03-01 10:15:00", "2024-03-01 12:00:00"},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.Label);
    TStatement st(c);
    st.Prepare(std::string("SELECT READING_TIME FROM MV_DATA1 WHERE STATION_ID = ? AND SENSORNAME = ? AND ") + k.Sql +
               " ORDER BY READING_TIME");
    st.BindText(1, "FTC01");
    st.BindText(2, "AIRTEMP");
    // The bounds are bound as timestamps, not text, so the driver's own conversion is what gets
    // tested.
    st.BindTimestamp(3, {2024, 3, 1, 10, 0, 0});
    st.BindTimestamp(4, {2024, 3, 1, 12, 0, 0});
    st.Execute();
    std::vector<std::string> times;
    while (st.Fetch()) times.emplace_back(st.Text(0));
    ASSERT_EQ(times.size(), k.Expected);
    EXPECT_EQ(times.front(), k.First);
    EXPECT_EQ(times.back(), k.Last);
  }

  // The same bind against a text column (on PostgreSQL too).
  TConnection w(Scratch());
  std::string t = Table("texttime");
  w.Execute("CREATE TABLE " + t + " (T VARCHAR(19))");
  for (const char* v : {"2024-03-01 09:45:00", "2024-03-01 10:00:00", "2024-03-01 11:00:00", "2024-03-01 12:00:00",
                        "2024-03-01 12:15:00"})
    w.Execute("INSERT INTO " + t + " VALUES ('" + v + "')");
  TStatement st(w);
  st.Prepare("SELECT COUNT(*) FROM " + t + " WHERE T >= ? AND T <= ?");
  st.BindTimestamp(1, {2024, 3, 1, 10, 0, 0});
  st.BindTimestamp(2, {2024, 3, 1, 12, 0, 0});
  st.Execute();
  ASSERT_TRUE(st.Fetch());
  EXPECT_EQ(st.Int64(0), 3);
}

TEST_P(OdbcDb, StreamsBlocksWithNullsAndLongTexts) {
  TConnection c(Scratch());
  std::string t = Table("long");
  c.Execute("CREATE TABLE " + t + " (ID INTEGER, NOTE TEXT, TAG VARCHAR(10))");
  // Every multiple of 7 is NULL, checked first, so 91 is NULL too. Id 500 has 100003 characters.
  // Other multiples of 13 get a comma list of at least 300 + 7·id characters, e.g. 391 or more for
  // 13. Every other id gets "row N".
  auto expected = [](int id) -> std::optional<std::string> {
    if (id % 7 == 0) return std::nullopt;
    if (id == 500) return std::string(100000, 'x') + "end";
    if (id % 13 == 0) {
      std::string s;
      for (int k = 0; s.size() < static_cast<std::size_t>(300 + id * 7); ++k) s += std::to_string(id * 31 + k) + ",";
      return s;
    }
    return "row " + std::to_string(id);
  };
  const int kRows = 1000;
  // All 1000 inserts commit as one transaction, and autocommit is restored before the rows are
  // read.
  c.SetAutoCommit(false);
  TStatement ins(c);
  ins.Prepare("INSERT INTO " + t + " (ID, NOTE, TAG) VALUES (?, ?, ?)");
  for (int id = 1; id <= kRows; ++id) {
    ins.BindInt64(1, id);
    if (auto v = expected(id))
      ins.BindText(2, *v);
    else
      ins.BindNull(2);
    // longer than declared: SQLite keeps it, and it must come back whole
    if (Pg())
      ins.BindText(3, "t" + std::to_string(id));
    else
      ins.BindText(3, "tag-longer-than-ten-" + std::to_string(id));
    ins.Execute();
  }
  c.Commit();
  c.SetAutoCommit(true);

  TStatement st(c);
  // 64-row blocks split 1000 rows into 15 full blocks plus 40. The bound width of 32 is far below
  // the long NOTE values, which must still come back whole.
  st.SetRowsetSize(64);
  st.SetMaxBoundWidth(32);
  // NOTE appears twice, at positions 1 and 3, so reading order and repeated reads of the same long
  // value can both be checked.
  st.Prepare("SELECT ID, NOTE, TAG, NOTE FROM " + t + " ORDER BY ID");
  st.Execute();
  ASSERT_EQ(st.ColumnCount(), 4u);
  int id = 0;
  while (st.Fetch()) {
    ++id;
    SCOPED_TRACE(id);
    ASSERT_EQ(st.Int64(0), id);
    auto v = expected(id);
    // the second copy first: values may be read in any order
    EXPECT_EQ(st.IsNull(3), !v);
    EXPECT_EQ(st.Text(3), v.value_or(""));
    EXPECT_EQ(st.IsNull(1), !v);
    EXPECT_EQ(st.Text(1), v.value_or(""));
    EXPECT_EQ(st.Text(1), v.value_or(""));  // a long value read twice
    EXPECT_EQ(st.Text(2), (Pg() ? "t" : "tag-longer-than-ten-") + std::to_string(id));
  }
  EXPECT_EQ(id, kRows);
  EXPECT_FALSE(st.Fetch());  // stays at the end
}

// The SQL types are ODBC codes: 4 INTEGER, 12 VARCHAR, 93 TIMESTAMP. Names are compared without
// case but at exact length, because PostgreSQL reports them in lower case.
TEST_P(OdbcDb, DescribesResultAndTableColumns) {
  TConnection c(Demo());
  TStatement st(c);
  st.ExecuteDirect(
      "SELECT S.STATION_ID, S.PRIMARY_CHANNEL, D.VALUE, D.READING_TIME, COUNT(*) AS N FROM MV_SITES S, MV_DATA1 D "
      "WHERE S.STATION_ID = D.STATION_ID AND S.STATION_ID = 'FTC01' "
      "GROUP BY S.STATION_ID, S.PRIMARY_CHANNEL, D.VALUE, D.READING_TIME");
  const auto& cols = st.Columns();
  ASSERT_EQ(cols.size(), 5u);
  const char* names[] = {"STATION_ID", "PRIMARY_CHANNEL", "VALUE", "READING_TIME", "N"};
  for (std::size_t i = 0; i < cols.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_TRUE(ContainsNoCase(cols[i].Name, names[i]) && cols[i].Name.size() == std::strlen(names[i]));
  }
  EXPECT_TRUE(IsTextType(cols[0].SqlType));
  EXPECT_EQ(cols[1].SqlType, 4);  // INTEGER
  EXPECT_TRUE(IsNumericType(cols[2].SqlType));
  EXPECT_EQ(cols[3].SqlType, Pg() ? 93 : 12);  // a real timestamp on PostgreSQL, text in SQLite
  // While it streams, the SQLite driver describes computed columns as
  // VARCHAR(255); their text is still the number.
  if (Pg())
    EXPECT_TRUE(IsNumericType(cols[4].SqlType));
  else
    EXPECT_EQ(cols[4].SqlType, 12);
  ASSERT_TRUE(st.Fetch());
  EXPECT_GT(st.Int64(4), 0);
  EXPECT_EQ(st.Text(0), "FTC01");
  // After CloseCursor the remaining rows are dropped, and Fetch returns false instead of going on.
  st.CloseCursor();
  EXPECT_FALSE(st.Fetch());

  const char* siteColumns[] = {"STATION_ID", "REPORTING_TIME", "REPORTING_INTERVAL", "BASIN", "DISTRICT", "CITY",
                               "COUNTRY", "STATE", "COUNTY", "PRIMARY_CHANNEL", "RANDOM_CHANNEL"};
  // Both spellings must find the same 11 columns, so the table lookup does not depend on case.
  for (const char* table : {"MV_SITES", "mv_sites"}) {
    SCOPED_TRACE(table);
    auto tc = c.TableColumns(table);
    ASSERT_EQ(tc.size(), std::size(siteColumns));
    for (std::size_t i = 0; i < tc.size(); ++i) EXPECT_TRUE(ContainsNoCase(tc[i].Name, siteColumns[i]));
    EXPECT_TRUE(IsTextType(tc[0].SqlType));
    // STATION_ID must report a column size of 16 and be NOT NULL, while BASIN allows NULL.
    EXPECT_EQ(tc[0].Size, 16u);
    EXPECT_FALSE(tc[0].Nullable);  // the key
    EXPECT_TRUE(tc[3].Nullable);   // BASIN
    EXPECT_EQ(tc[9].SqlType, 4);
    EXPECT_FALSE(tc[3].TypeName.empty());
  }
  EXPECT_TRUE(c.TableColumns("NO_SUCH_TABLE").empty());
  EXPECT_TRUE(c.TableColumns("MVXSITES").empty());  // '_' is no wildcard here
}

// All values start as text. B drops its ".250" fraction; C, a date alone, becomes midnight; " 42 "
// is trimmed; "5.0" and "-12.5e1" become 5 and -125.
TEST_P(OdbcDb, ConvertsValuesOrSaysWhyNot) {
  TConnection c(Demo());
  TStatement st(c);
  st.ExecuteDirect(
      "SELECT '2024-02-29 23:59:59' AS A, '2024-02-29T01:02:03.250' AS B, '2024-02-29' AS C, "
      "' 42 ' AS D, '5.0' AS E, '-12.5e1' AS F, 'abc' AS BAD, NULL AS EMPTY, '2024-13-01 00:00:00' AS BADTIME, "
      "'12.5' AS FRACTION");
  ASSERT_TRUE(st.Fetch());
  EXPECT_EQ(st.Timestamp(0), (TTimestamp{2024, 2, 29, 23, 59, 59}));
  EXPECT_EQ(st.Timestamp(1), (TTimestamp{2024, 2, 29, 1, 2, 3}));
  EXPECT_EQ(st.Timestamp(2), (TTimestamp{2024, 2, 29, 0, 0, 0}));
  EXPECT_EQ(st.Int64(3), 42);
  EXPECT_EQ(st.Int64(4), 5);
  EXPECT_DOUBLE_EQ(st.Double(5), -125.0);
  try {
    st.Double(6);
    ADD_FAILURE() << "no error";
  } catch (const EOdbcError& e) {
    // The message quotes both the column name and the offending value; case is ignored, so "bad"
    // matches the alias BAD.
    EXPECT_TRUE(ContainsNoCase(e.what(), "column \"bad\": 'abc' is not a number")) << e.what();
  }
  EXPECT_EQ(st.Int64(5), -125);  // a whole number, though written as a fraction
  // '12.5' is not whole, so Int64 refuses it, while -125.0 above is accepted.
  EXPECT_THROW(st.Int64(9), EOdbcError);
  EXPECT_TRUE(st.IsNull(7));
  // A NULL reads as 0 and as a default TTimestamp rather than throwing.
  EXPECT_EQ(st.Double(7), 0.0);
  EXPECT_EQ(st.Timestamp(7), TTimestamp{});
  EXPECT_THROW(st.Timestamp(8), EOdbcError);
  EXPECT_THROW(st.Timestamp(6), EOdbcError);
  // Index 10 is past the ten columns 0 to 9; that raises std::out_of_range, not EOdbcError.
  EXPECT_THROW(st.Text(10), std::out_of_range);
}

// The message must include the failing SQL text, and the SQLSTATE must always be five characters
// long.
TEST_P(OdbcDb, ErrorsNameTheQueryAndTheMissingValue) {
  TConnection c(Demo());
  TStatement st(c);
  try {
    st.ExecuteDirect("SELECT NO_SUCH_COLUMN FROM MV_SITES");
    ADD_FAILURE() << "no error";
  } catch (const EOdbcError& e) {
    EXPECT_NE(std::string(e.what()).find("SELECT NO_SUCH_COLUMN FROM MV_SITES"), std::string::npos) << e.what();
    EXPECT_EQ(e.SqlState().size(), 5u);
  }
  st.Prepare("SELECT COUNT(*) FROM MV_DATA1 WHERE STATION_ID = ? AND SENSORNAME = ?");
  st.BindText(1, "FTC01");
  try {
    st.Execute();
    ADD_FAILURE() << "no error";
  } catch (const EOdbcError& e) {
    EXPECT_NE(std::string(e.what()).find("parameter 2 has no value"), std::string::npos) << e.what();
  }
  st.BindText(2, "RAIN");
  // Binding parameter 3 beyond the two markers is not rejected here; the error comes from Execute.
  st.BindText(3, "extra");
  EXPECT_THROW(st.Execute(), EOdbcError);
  // After ClearParameters and a fresh bind the statement runs again: 14 days × 96 readings = 1344
  // RAIN rows for FTC01.
  st.ClearParameters();
  st.BindText(1, "FTC01");
  st.BindText(2, "RAIN");
  st.Execute();  // the statement is still usable
  ASSERT_TRUE(st.Fetch());
  EXPECT_EQ(st.Int64(0), 14 * 96);
}

// Once its connection is closed, a statement must report "connection is closed" rather than
// reaching for the closed handles.
TEST_P(OdbcDb, StatementOutlivingItsConnectionFailsCleanly) {
  auto c = std::make_unique<TConnection>(Demo());
  TStatement st(*c);
  st.ExecuteDirect("SELECT STATION_ID FROM MV_SITES");
  ASSERT_TRUE(st.Fetch());
  c->Disconnect();
  try {
    st.ExecuteDirect("SELECT 1");
    ADD_FAILURE() << "no error";
  } catch (const EOdbcError& e) {
    EXPECT_NE(std::string(e.what()).find("connection is closed"), std::string::npos) << e.what();
  }
  // A new connection is moved into *c and `later` is made on it; after reset destroys that
  // connection, Prepare must throw.
  TStatement later(*c = TConnection(Demo()));
  c.reset();
  EXPECT_THROW(later.Prepare("SELECT 1"), EOdbcError);
}

// The helper thread cancels every 20 ms until the query ends, so a cancel that lands before
// execution starts is followed by another while the query runs. HY008 is the ODBC state for an
// operation cancelled.
TEST_P(OdbcDb, CancelStopsARunningQuery) {
  TConnection c(Demo());
  TStatement st(c);
  std::atomic<bool> done{false};
  std::thread canceller([&] {
    while (!done) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      st.Cancel();
    }
  });
  // Finishes by itself after some 20 seconds should a cancel not work.
  const char* slow = Pg() ? "SELECT pg_sleep(20)"
                          : "WITH RECURSIVE C(X) AS (SELECT 1 UNION ALL SELECT X + 1 FROM C WHERE X < 400000000) "
                            "SELECT COUNT(*) FROM C";
  auto started = std::chrono::steady_clock::now();
  EXPECT_THROW(
      {
        st.ExecuteDirect(slow);
        while (st.Fetch()) {
        }
      },
      EOdbcError);
  done = true;
  canceller.join();
  // Well under the roughly 20 s the queries take when left alone, so a timeout or natural end
  // cannot pass for a cancel.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  // The connection goes on working.
  EXPECT_EQ(CountOf(c, "SELECT COUNT(*) FROM MV_SITES"), 20);

  // A cancel between two fetches stops the next one.
  TStatement rows(c);
  rows.ExecuteDirect("SELECT STATION_ID FROM MV_SITES");
  ASSERT_TRUE(rows.Fetch());
  // No query is running on this statement now, yet the cancel must still make the next Fetch fail
  // with HY008.
  rows.Cancel();
  try {
    rows.Fetch();
    ADD_FAILURE() << "no error";
  } catch (const EOdbcError& e) {
    EXPECT_EQ(e.SqlState(), "HY008");
  }
}

// Each thread has its own connection and statement. The latch makes both begin querying together,
// and each round must return only its own station: 4 sensors × 7 days × 96 = 2688 rows.
TEST_P(OdbcDb, TwoConnectionsInTwoThreads) {
  std::latch start(2);
  std::atomic<int> failures{0};
  auto work = [&](const char* station) {
    try {
      TConnection c(Demo());
      TStatement st(c);
      st.SetRowsetSize(100);
      st.Prepare("SELECT STATION_ID, VALUE FROM MV_DATA1 WHERE STATION_ID = ? AND READING_TIME >= ? ORDER BY READING_TIME");
      start.arrive_and_wait();
      for (int round = 0; round < 5; ++round) {
        st.BindText(1, station);
        st.BindTimestamp(2, {2024, 3, 1, 0, 0, 0});
        st.Execute();
        int n = 0;
        while (st.Fetch()) {
          if (st.Text(0) != station) ++failures;
          ++n;
        }
        if (n != 4 * 7 * 96) ++failures;  // four sensors, 1 to 7 March
      }
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
      ++failures;
    }
  };
  std::thread a(work, "FTC01"), b(work, "LNK01");
  a.join();
  b.join();
  EXPECT_EQ(failures, 0);
}

// The PostgreSQL copy of the demo data is the same data as the SQLite one.
TEST(OdbcDemoData, SameOnBothDrivers) {
  // Row and value counts, the value sum within a relative 1e-9, the time text and the quality sum
  // must agree per table. Equal MIN/MAX text also shows that PostgreSQL's timestamp text matches
  // SQLite's stored text.
  TConnection lite(DemoLogon("sqlite")), pg(DemoLogon("postgresql"));
  for (const char* table : {"MV_DATA1", "MV_PPDATA1"}) {
    SCOPED_TRACE(table);
    std::string sql = std::string("SELECT COUNT(*), COUNT(VALUE), SUM(VALUE), MIN(READING_TIME), MAX(READING_TIME), "
                                  "SUM(QUALITY) FROM ") + table;
    TStatement a(lite), b(pg);
    a.ExecuteDirect(sql);
    b.ExecuteDirect(sql);
    ASSERT_TRUE(a.Fetch());
    ASSERT_TRUE(b.Fetch());
    EXPECT_EQ(a.Int64(0), b.Int64(0));
    EXPECT_EQ(a.Int64(1), b.Int64(1));
    EXPECT_NEAR(a.Double(2), b.Double(2), std::abs(a.Double(2)) * 1e-9);
    EXPECT_EQ(a.Text(3), b.Text(3));
    EXPECT_EQ(a.Text(4), b.Text(4));
    EXPECT_EQ(a.Int64(5), b.Int64(5));
  }
  // 20 stations × 4 sensors × 14 days × 96 readings = 107520 rows.
  EXPECT_EQ(CountOf(lite, "SELECT COUNT(*) FROM MV_DATA1"), 20 * 4 * 14 * 96);

  // Row by row for one station and day, as a report would read them.
  const char* sql =
      "SELECT STATION_ID, SENSORNAME, READING_TIME, VALUE, QUALITY FROM MV_DATA1 WHERE STATION_ID = ? AND "
      "READING_TIME >= ? AND READING_TIME < ? ORDER BY SENSORNAME, READING_TIME";
  TStatement a(lite), b(pg);
  for (TStatement* st : {&a, &b}) {
    st->Prepare(sql);
    st->BindText(1, "LGM01");  // the station with missing readings on the first day
    st->BindTimestamp(2, {2024, 2, 23, 0, 0, 0});
    st->BindTimestamp(3, {2024, 2, 24, 0, 0, 0});
    st->Execute();
  }
  // ORDER BY SENSORNAME, READING_TIME makes both drivers return rows in the same order, so they
  // can be compared pairwise. Missing readings are rows with a NULL VALUE, so the count stays 4 ×
  // 96 = 384 and nulls must be above 0.
  int rows = 0, nulls = 0;
  while (a.Fetch()) {
    ASSERT_TRUE(b.Fetch());
    ++rows;
    for (std::size_t col : {0u, 1u, 2u, 4u}) EXPECT_EQ(a.Text(col), b.Text(col));
    ASSERT_EQ(a.IsNull(3), b.IsNull(3));
    if (a.IsNull(3)) ++nulls;
    else EXPECT_NEAR(a.Double(3), b.Double(3), 1e-9);
  }
  EXPECT_FALSE(b.Fetch());
  EXPECT_EQ(rows, 4 * 96);
  EXPECT_GT(nulls, 0);
}

// Each of the two threads counts ten matches, giving 20 in all. The hourly table holds 20 stations
// × 14 days × 24 hours = 6720 RAIN rows.
TEST(OdbcThreads, SqliteAndPostgresqlAtOnce) {
  std::latch start(2);
  std::atomic<int> good{0};
  auto work = [&](std::string backend) {
    TConnection c(DemoLogon(backend));
    start.arrive_and_wait();
    for (int i = 0; i < 10; ++i)
      if (CountOf(c, "SELECT COUNT(*) FROM MV_PPDATA1 WHERE SENSORNAME = 'RAIN'") == 20 * 14 * 24) ++good;
  };
  std::thread a(work, "sqlite"), b(work, "postgresql");
  a.join();
  b.join();
  EXPECT_EQ(good, 20);
}

// Inside the scope every write, DROP included, must fail while reads still work. After the scope
// closes the same connection deletes again, reporting 1 affected row.
TEST_P(OdbcDb, ReadOnlyScopeRefusesWritesAndRestoresTheMode) {
  TConnection c(Scratch());
  const std::string t = Table("ro");
  c.Execute("CREATE TABLE " + t + " (ID INTEGER)");
  c.Execute("INSERT INTO " + t + " VALUES (1)");
  {
    TReadOnlyScope readOnly(c);
    std::vector<std::string> writes = {"DELETE FROM " + t, "INSERT INTO " + t + " VALUES (2)",
                                       "UPDATE " + t + " SET ID = 3", "DROP TABLE " + t};
    // A COMMIT inside the text starts another transaction, read-only too.
    if (Pg()) writes.push_back("COMMIT; DELETE FROM " + t);
    for (const auto& sql : writes) {
      SCOPED_TRACE(sql);
      EXPECT_THROW(c.Execute(sql), EOdbcError);
    }
    EXPECT_EQ(CountOf(c, "SELECT COUNT(*) FROM " + t + " WHERE ID = 1"), 1);
  }
  // Restored: the same connection writes again.
  EXPECT_EQ(c.Execute("DELETE FROM " + t), 1);
  EXPECT_EQ(CountOf(c, "SELECT COUNT(*) FROM " + t), 0);
}

// The table count is checked after every case; staying at 2 shows that even the refused statements
// that would delete never ran. PostgreSQL nests block comments, so the ';' in the second case lies
// inside a comment.
TEST(OdbcSingleQuery, ThePostgreSqlServerConfirmsOneQueryWithoutRunningIt) {
  TConnection c(DemoLogon("postgresql"));
  const std::string t = "odbct_single_" + std::to_string(::getpid());
  c.Execute("CREATE TABLE " + t + " (ID INTEGER)");
  c.Execute("INSERT INTO " + t + " VALUES (1), (2)");
  const struct { const char* Label; std::string Sql; bool Ok; } kCases[] = {
      {"one query", "SELECT ID FROM " + t + " WHERE ID = 1", true},
      {"';' in a nested comment", "SELECT ID FROM " + t + " WHERE /* /* ; */ */ ID = 1", true},
      {"second statement", "SELECT ID FROM " + t + "; DELETE FROM " + t, false},
      {"nested comment hides nothing from the server",
       "SELECT ID FROM " + t + " WHERE (/* /* */ ' */ 1=1) ; DELETE FROM " + t + "; SELECT (1 -- '\n)", false},
      {"DELETE RETURNING", "DELETE FROM " + t + " RETURNING ID", false},
      {"data-modifying WITH", "WITH d AS (DELETE FROM " + t + " RETURNING ID) SELECT ID FROM d", false},
      {"FOR UPDATE", "SELECT ID FROM " + t + " FOR UPDATE", false},
      {"COMMIT", "COMMIT", false},
      {"SET", "SET default_transaction_read_only = off", false},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.Label);
    if (k.Ok) {
      EXPECT_NO_THROW(c.VerifySingleQuery(k.Sql));
    } else {
      EXPECT_THROW(c.VerifySingleQuery(k.Sql), EOdbcError);
    }
    EXPECT_EQ(CountOf(c, "SELECT COUNT(*) FROM " + t), 2);  // nothing ran
  }
  c.Execute("DROP TABLE " + t);

  // The SQLite driver refuses a second statement by itself.
  mv::test::TTempDir dir;
  TConnection lite({TServices::Get()["MV_SQLITE_DSN"], "", "", dir.File("single.db")});
  lite.Execute("CREATE TABLE T (ID INTEGER)");
  lite.Execute("INSERT INTO T VALUES (1)");
  // On SQLite the call has nothing to verify and accepts even two statements. The driver itself
  // refuses them at execution, as the loop below checks.
  EXPECT_NO_THROW(lite.VerifySingleQuery("SELECT 1; DELETE FROM T"));  // nothing to ask
  for (const char* sql : {"SELECT ID FROM T; DELETE FROM T", "SELECT ID FROM T WHERE (1=1); DELETE FROM T; SELECT (1)"}) {
    SCOPED_TRACE(sql);
    TStatement st(lite);
    try {
      st.ExecuteDirect(sql);
      ADD_FAILURE() << "ran";
    } catch (const EOdbcError& e) {
      EXPECT_TRUE(ContainsNoCase(e.what(), "only one SQL statement allowed")) << e.what();
    }
    EXPECT_EQ(CountOf(lite, "SELECT COUNT(*) FROM T"), 1);
  }
}

// Stops a server process (SIGSTOP) for the life of the object, and lets it
// go on (SIGCONT) at the end, or after a bound should the test hang.
class TFrozenServerProcess {
public:
  // If the signal fails, for example without permission, no thread starts and Stopped() is false.
  // Otherwise the safety thread waits until FDone is set or 20 s pass, then sends SIGCONT either
  // way.
  explicit TFrozenServerProcess(pid_t pid) : FPid(pid) {
    FStopped = ::kill(pid, SIGSTOP) == 0;
    if (!FStopped) return;
    FSafety = std::thread([this] {
      std::unique_lock lock(FLock);
      FWake.wait_for(lock, std::chrono::seconds(20), [this] { return FDone; });
      ::kill(FPid, SIGCONT);
    });
  }
  // FDone is set under the lock so the waiting predicate sees it. Joining guarantees SIGCONT has
  // been sent before the destructor returns.
  ~TFrozenServerProcess() {
    if (!FStopped) return;
    {
      std::lock_guard lock(FLock);
      FDone = true;
    }
    FWake.notify_all();
    FSafety.join();
  }
  bool Stopped() const { return FStopped; }

private:
  pid_t FPid;
  bool FStopped = false;
  std::mutex FLock;
  std::condition_variable FWake;
  bool FDone = false;
  // Declared last, so the thread starts only after FLock, FWake and FDone are constructed.
  std::thread FSafety;
};

// With a 1 s timeout, the first Fetch proves the query is streaming before the backend process is
// frozen. The remaining fetches must end with HYT00 in 1 to 5 s.
TEST(OdbcTimeout, AFrozenServerEndsTheQueryWithinTheTimeout) {
  TConnection c(DemoLogon("postgresql"));
  c.SetQueryTimeout(1);
  const pid_t backend = static_cast<pid_t>(CountOf(c, "SELECT pg_backend_pid()"));
  TStatement st(c);
  st.ExecuteDirect("SELECT g FROM generate_series(1, 1000000) g");
  ASSERT_TRUE(st.Fetch());
  // The server freezes in the middle of the query: its next block of rows
  // never comes, and neither a cancel request nor a keepalive gets an answer.
  TFrozenServerProcess frozen(backend);
  // Sending a signal to the server process can be refused, for instance when it runs as another
  // user; the test is then skipped rather than failed.
  if (!frozen.Stopped()) GTEST_SKIP() << "cannot stop the server process " << backend << ": " << std::strerror(errno);
  const auto started = std::chrono::steady_clock::now();
  try {
    while (st.Fetch()) {
    }
    ADD_FAILURE() << "the query ended without an error";
  } catch (const EOdbcError& e) {
    EXPECT_EQ(e.SqlState(), "HYT00");
    EXPECT_TRUE(ContainsNoCase(e.what(), "the database did not answer within 1 s; check that the database server is "
                                         "running and reachable, or raise the query time-out"))
        << e.what();
  }
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, std::chrono::seconds(1));
  EXPECT_LT(took, std::chrono::seconds(5));
}

// pg_sleep(10) must be stopped at the 1 s timeout, and the same connection must then answer
// normally.
TEST(OdbcTimeout, ASlowQueryEndsAtTheTimeoutAndTheConnectionGoesOn) {
  TConnection c(DemoLogon("postgresql"));
  c.SetQueryTimeout(1);
  EXPECT_EQ(c.QueryTimeout(), 1);
  const auto started = std::chrono::steady_clock::now();
  TStatement st(c);
  try {
    st.ExecuteDirect("SELECT pg_sleep(10)");
    while (st.Fetch()) {
    }
    ADD_FAILURE() << "the query ended without an error";
  } catch (const EOdbcError& e) {
    EXPECT_EQ(e.SqlState(), "HYT00");
    EXPECT_TRUE(ContainsNoCase(e.what(), "the database did not answer within 1 s")) << e.what();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(CountOf(c, "SELECT COUNT(*) FROM MV_SITES"), 20);
}

}  // namespace
}  // namespace mv::odbc
