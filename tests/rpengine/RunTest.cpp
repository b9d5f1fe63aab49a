// Whole runs over ODBC against the demo data (SQLite "MVDEMO" and the same
// data in PostgreSQL "MVDEMO_PG"), checked against the rows the data source
// gives for the same conditions written out by hand.
#include "support/TestFiles.h"
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <pugixml.hpp>

#include "EngineApi.h"
#include "platform/odbc/Odbc.h"

using namespace rpetest;

namespace {

using mv::test::ReadFile;

// Reads KEY=VALUE lines from services.env in the folder that MV_SERVICES_DIR names. When the
// variable is unset the path becomes "/services.env", and a file that cannot be read gives an
// empty map. The PostgreSQL tests catch that case with their "services.env not found" assertion on
// MV_PG_USER.
std::map<std::string, std::string> ServicesEnv() {
  std::map<std::string, std::string> env;
  const char* dir = std::getenv("MV_SERVICES_DIR");
  std::ifstream in(std::string(dir ? dir : "") + "/services.env");
  std::string line;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    // Lines without '=' are skipped, and so are lines starting with '#'. The npos test comes
    // first, so an empty line never reaches line[0].
    if (eq == std::string::npos || line[0] == '#') continue;
    std::string v = line.substr(eq + 1);
    // A value in single quotes loses its first and last character, so 'p w' becomes p w. The key
    // is everything before the first '=', so any later '=' stays in the value.
    if (v.size() >= 2 && v.front() == '\'') v = v.substr(1, v.size() - 2);
    // A repeated key keeps its last value.
    env[line.substr(0, eq)] = v;
  }
  return env;
}

// RFC 4180: fields split by `sep`, quoted fields may hold anything, "" is a
// quote, records end with CR LF.
std::vector<std::vector<std::string>> ParseCsv(const std::string& text, char sep = ',') {
  // rows holds finished records, row holds the fields of the record being read, and field holds
  // the text being built.
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string field;
  // quoted marks that the current field opened with a quote, so a quote after the closing one
  // counts as text rather than opening again. inQuotes is true only between the opening quote and
  // the closing one.
  bool quoted = false, inQuotes = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inQuotes) {
      // Inside quotes, a doubled quote gives one quote and the extra ++i skips its partner. For
      // example, "say ""hi""" becomes say "hi".
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        inQuotes = false;
      } else {
        field += c;
      }
    } else if (c == '"' && field.empty() && !quoted) {
      inQuotes = quoted = true;
    } else if (c == sep) {
      // The separator ends the field and clears quoted for the next field, even when the field is
      // empty, as in "a,,b".
      row.push_back(field);
      field.clear();
      quoted = false;
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      row.push_back(field);
      rows.push_back(row);
      row.clear();
      field.clear();
      quoted = false;
      ++i;
    } else {
      // A line feed outside quotes is reported as a test failure but still added to the field, so
      // parsing goes on and later checks still run.
      EXPECT_NE(c, '\n') << "a bare line feed outside quotes";
      field += c;
    }
  }
  // Text that stops in the middle of a record leaves row, field or inQuotes set, and that part is
  // reported and not returned. Empty text gives no rows and passes.
  EXPECT_TRUE(row.empty() && field.empty() && !inQuotes) << "the file does not end with a whole record";
  return rows;
}

// The rows of a query written out by hand, as text, straight from ODBC.
std::vector<std::vector<std::string>> Oracle(const std::string& dsn, const std::string& sql, const std::string& user = "",
                                             const std::string& password = "") {
  // Each call opens its own connection with the given logon; the fourth member is passed empty.
  mv::odbc::TConnection con({dsn, user, password, ""});
  mv::odbc::TStatement st(con);
  st.ExecuteDirect(sql);
  std::vector<std::vector<std::string>> out;
  while (st.Fetch()) {
    std::vector<std::string> row;
    // Every column is read as text, so the result can be compared field by field with the strings
    // parsed from a report's CSV.
    for (std::size_t i = 0; i < st.ColumnCount(); ++i) row.emplace_back(st.Text(i));
    out.push_back(std::move(row));
  }
  return out;
}

std::string OutDir() {
  // MV_BINARY_DIR comes from the build. The result of mkdir is ignored, so a folder left by an
  // earlier run is reused and every call returns the same path.
  std::string d = std::string(MV_BINARY_DIR) + "/rpeng-run-tests";
  ::mkdir(d.c_str(), 0755);
  return d;
}

std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> out;
  // "." and ".." are left out, and the names are sorted so that comparisons do not depend on
  // readdir's order. A folder that cannot be opened gives an empty list.
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) out.push_back(e->d_name);
    closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A report opened, given a logon and values, and exported.
class TRun {
 public:
  // A bare report name is looked up under kGood. A TPath is used as it stands, as with the
  // generated readiness reports and the demo reports.
  explicit TRun(const std::string& report) : TRun(TPath{kGood + report}) {}
  struct TPath {
    std::string Full;
  };
  explicit TRun(const TPath& path) {
    FJob = REOpenPrintJob(path.Full.c_str());
    // A failed open only records a test failure; FJob keeps whatever REOpenPrintJob returned, and
    // later calls on it fail through the engine.
    EXPECT_GT(FJob, 0) << Error(0);
  }
  // The job is closed whenever the TRun leaves scope, including when an ASSERT returns early from
  // a test.
  ~TRun() { REClosePrintJob(FJob); }
  RE_JOB Job() const { return FJob; }

  // Sets the logon for table 0 of the main report, and for table 0 of a subreport named "Sensors"
  // if one opens. A report with no tables skips the call, and each setter returns the TRun so
  // calls chain, in any order relative to Range.
  TRun& Logon(const std::string& dsn, const std::string& user = "", const std::string& password = "") {
    RELogOnInfo l = Record<RELogOnInfo>();
    // snprintf with sizeof cuts an overlong value to the field and always ends it with a
    // terminator.
    std::snprintf(l.ServerName, sizeof l.ServerName, "%s", dsn.c_str());
    std::snprintf(l.UserID, sizeof l.UserID, "%s", user.c_str());
    std::snprintf(l.Password, sizeof l.Password, "%s", password.c_str());
    if (REGetNTables(FJob) > 0) {
      EXPECT_TRUE(RESetNthTableLogOnInfo(FJob, 0, &l, 1)) << Error(FJob);
    }
    // A report without a "Sensors" subreport gets 0 back and is left alone. An opened subreport
    // handle is closed as soon as its logon is set.
    if (RE_JOB sj = REOpenSubreport(FJob, "Sensors")) {
      if (REGetNTables(sj) > 0) {
        EXPECT_TRUE(RESetNthTableLogOnInfo(sj, 0, &l, 1));
      }
      RECloseSubreport(sj);
    }
    return *this;
  }

  // The current values are cleared first, so calling Param again replaces the values instead of
  // adding to them. An empty vector leaves no value at all, which the readings report takes as
  // every station or every sensor, as AnEmptyListMeansAll shows.
  TRun& Param(const char* name, std::vector<std::string> values, uint16_t type = RE_PF_STRING) {
    EXPECT_TRUE(REClearParameterCurrentValuesAndRanges(FJob, name, "")) << Error(FJob);
    for (const std::string& v : values) {
      REValueInfo vi = Record<REValueInfo>();
      // Each string is converted according to type. Datetime values use the "yyyy,mm,dd hh:nn:ss"
      // form seen in every Range call.
      EXPECT_TRUE(REConvertPFInfoToVInfo(v.c_str(), type, &vi)) << v;
      EXPECT_TRUE(REAddParameterCurrentValue(FJob, name, "", &vi)) << Error(FJob);
    }
    return *this;
  }

  // Sets both ends as datetimes. The tests show that a reading exactly on StartTime is included
  // and one on EndTime is not.
  TRun& Range(const char* from, const char* to) {
    Param("StartTime", {from}, RE_PF_DATETIME);
    return Param("EndTime", {to}, RE_PF_DATETIME);
  }

  // Runs to a file; returns the error code (0 on success).
  int Export(const char* dll, uint32_t type, const std::string& file, const void* options = nullptr) {
    REExportOptions e = Record<REExportOptions>();
    std::snprintf(e.FormatDLLName, sizeof e.FormatDLLName, "%s", dll);
    e.FormatType = type;
    e.FormatOptions = options;
    std::snprintf(e.DestinationDLLName, sizeof e.DestinationDLLName, "%s", RE_DEST_DISK);
    REDiskOptions disk = Record<REDiskOptions>();
    std::snprintf(disk.FileName, sizeof disk.FileName, "%s", file.c_str());
    e.DestinationOptions = &disk;
    if (!REExportTo(FJob, &e)) return REGetErrorCode(FJob);
    if (!REStartPrintJob(FJob, 1)) return REGetErrorCode(FJob);
    return 0;
  }

  // The CSV export uses the quote as string delimiter and sep as field delimiter. With formats
  // false, raw values are written; with true, the report's number and date formats are applied,
  // which CsvQuotesWhatNeedsIt checks as "2024-03-01 00:00" with two decimals.
  int Csv(const std::string& file, bool formats = false, const char* sep = ",") {
    RESepValOptions o = Record<RESepValOptions>();
    o.StringDelimiter = '"';
    std::snprintf(o.FieldDelimiter, sizeof o.FieldDelimiter, "%s", sep);
    o.UseReportNumberFormat = formats;
    o.UseReportDateFormat = formats;
    return Export(RE_FMT_SEPV, 3, file, &o);
  }

 private:
  RE_JOB FJob = 0;
};

// Every test in this fixture holds an engine scope for its whole run, and Out places a file name
// in the shared output folder.
class EngineRun : public ::testing::Test {
 protected:
  TEngineScope FEngine;
  std::string FDir = OutDir();
  std::string Out(const std::string& name) { return FDir + "/" + name; }
};

// The hand-written form of the readings report's conditions: two stations, RAIN only, >= on 00:00
// and < on 06:00. It is ordered the way the report orders its rows.
const char* kReadingsOracle =
    "SELECT STATION_ID, SENSORNAME, READING_TIME, VALUE, QUALITY FROM MV_DATA1 "
    "WHERE READING_TIME >= '2024-03-01 00:00:00' AND READING_TIME < '2024-03-01 06:00:00' "
    "AND STATION_ID IN ('FTC01', 'LGM01') AND SENSORNAME IN ('RAIN') ORDER BY STATION_ID, SENSORNAME, READING_TIME";

TEST_F(EngineRun, CsvHoldsTheRowsOfTheRangeWithItsLowerBoundary) {
  TRun r("readings.xml");
  r.Logon("MVDEMO").Range("2024,03,01 00:00:00", "2024,03,01 06:00:00").Param("SiteList", {"FTC01", "LGM01"}).Param(
      "SensorList", {"RAIN"});
  ASSERT_EQ(r.Csv(Out("readings.csv")), 0) << Error(r.Job());
  auto rows = ParseCsv(ReadFile(Out("readings.csv")));
  ASSERT_FALSE(rows.empty());
  // The first CSV row carries the report's captions rather than column names, so it is checked on
  // its own and removed before comparing with the oracle.
  EXPECT_EQ(rows[0], (std::vector<std::string>{"Station", "Sensor", "Time", "Value", "Q"}));
  rows.erase(rows.begin());
  auto expected = Oracle("MVDEMO", kReadingsOracle);
  // Six hours at 15-minute steps is 24 readings per station, and two stations make 48.
  ASSERT_EQ(expected.size(), 48u);  // two stations, one sensor, 24 quarter hours
  EXPECT_EQ(rows, expected);
  EXPECT_EQ(rows.front()[2], "2024-03-01 00:00:00") << "a reading on the start is in the range";
  EXPECT_EQ(rows.back()[2], "2024-03-01 05:45:00") << "a reading on the end is not";
}

TEST_F(EngineRun, AnEmptyListMeansAllAndListsBindOneValueEach) {
  TRun r("readings.xml");
  r.Logon("MVDEMO").Range("2024,03,01 00:00:00", "2024,03,01 01:00:00").Param("SiteList", {}).Param(
      "SensorList", {"RAIN", "STAGE"});
  ASSERT_EQ(r.Csv(Out("all-sites.csv")), 0) << Error(r.Job());
  auto rows = ParseCsv(ReadFile(Out("all-sites.csv")));
  // An empty SiteList takes all 20 stations. With 2 sensors and 4 quarter hours in the hour: 1
  // header + 20 × 2 × 4 = 161 rows.
  EXPECT_EQ(rows.size(), 1u + 20 * 2 * 4);
  // A value with SQL in it is a value, never SQL.
  r.Param("SiteList", {"FTC01') OR ('1'='1"});
  ASSERT_EQ(r.Csv(Out("injection.csv")), 0) << Error(r.Job());
  // Only the header remains: the whole string was bound as one station name and matched none.
  EXPECT_EQ(ParseCsv(ReadFile(Out("injection.csv"))).size(), 1u);
}

TEST_F(EngineRun, CsvQuotesWhatNeedsItAndFollowsItsOptions) {
  TRun r("awkward_values.xml");
  r.Logon("MVDEMO");
  ASSERT_EQ(r.Csv(Out("awkward.csv")), 0) << Error(r.Job());
  std::string text = ReadFile(Out("awkward.csv"));
  // The expected bytes: fields holding a comma, quote or line feed are quoted, quotes are doubled,
  // markup and non-ASCII text pass unchanged, NULL becomes an empty field, and every record ends
  // with CR LF.
  EXPECT_EQ(text,
            "COMMA,QUOTE,BREAK,MARKUP,UNICODE,NO_VALUE,NUM\r\n"
            "\"a,b\",\"say \"\"hi\"\"\",\"two\nlines\",<b> & 'x',Zürich – 25 °C,,12.5\r\n");
  auto rows = ParseCsv(text);
  ASSERT_EQ(rows.size(), 2u);
  // The line feed survives the round trip because it sits inside quotes, where ParseCsv does not
  // flag it.
  EXPECT_EQ(rows[1][2], "two\nlines");

  ASSERT_EQ(r.Csv(Out("awkward-semicolon.csv"), false, ";"), 0) << Error(r.Job());
  // With ';' as separator the comma needs no quoting. The parser is given the same separator, so
  // "a,b" stays one field.
  auto semi = ParseCsv(ReadFile(Out("awkward-semicolon.csv")), ';');
  ASSERT_EQ(semi.size(), 2u);
  EXPECT_EQ(semi[1][0], "a,b");

  TRun fmt("readings.xml");
  fmt.Logon("MVDEMO").Range("2024,03,01 00:00:00", "2024,03,01 00:15:00").Param("SiteList", {"FTC01"}).Param(
      "SensorList", {"STAGE"});
  ASSERT_EQ(fmt.Csv(Out("formatted.csv"), true), 0) << Error(fmt.Job());
  auto f = ParseCsv(ReadFile(Out("formatted.csv")));
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[1][2], "2024-03-01 00:00");  // the report's date format
  // Size minus the position of '.' counts the point and the digits after it: "0.00" gives 4 − 1 =
  // 3, that is, two decimals.
  EXPECT_EQ(f[1][3].size() - f[1][3].find('.'), 3u) << f[1][3];  // "0.00"
}

TEST_F(EngineRun, TabSeparatedTextUsesTheReportFormats) {
  TRun r("awkward_values.xml");
  r.Logon("MVDEMO");
  ASSERT_EQ(r.Export(RE_FMT_SEPV, 4, Out("awkward.tsv")), 0) << Error(r.Job());
  // In this text export nothing is quoted and the line feed in BREAK comes out as a space, so tabs
  // and CR LF are the only structure.
  EXPECT_EQ(ReadFile(Out("awkward.tsv")),
            "COMMA\tQUOTE\tBREAK\tMARKUP\tUNICODE\tNO_VALUE\tNUM\r\n"
            "a,b\tsay \"hi\"\ttwo lines\t<b> & 'x'\tZürich – 25 °C\t\t12.5\r\n");
}

TEST_F(EngineRun, XmlIsWellFormedWithGroupsRowsAndTotals) {
  TRun r("readings.xml");
  r.Logon("MVDEMO").Range("2024,03,01 00:00:00", "2024,03,01 06:00:00").Param("SiteList", {"FTC01", "LGM01"}).Param(
      "SensorList", {"RAIN"});
  ASSERT_EQ(r.Export(RE_FMT_XML, 0, Out("readings.xml")), 0) << Error(r.Job());
  pugi::xml_document doc;
  // load_file fails on XML that is not well-formed, so this assertion is the check on
  // well-formedness.
  ASSERT_TRUE(doc.load_file(Out("readings.xml").c_str()));
  pugi::xml_node report = doc.child("report");
  EXPECT_STREQ(report.attribute("title").value(), "Readings");
  EXPECT_STREQ(report.select_node("parameters/parameter[@name='StartTime']/value").node().text().get(),
               "2024-03-01 00:00:00");
  // A parameter with several values lists one value element per value, two here for FTC01 and
  // LGM01.
  EXPECT_EQ(report.select_nodes("parameters/parameter[@name='SiteList']/value").size(), 2u);
  EXPECT_STREQ(report.select_node("report-header/text[@style='title']").node().text().get(), "Readings");
  // Level-0 groups are the stations. Each holds a single nested sensor group, RAIN, whose rows and
  // footer are checked below.
  auto stations = report.select_nodes("group[@level='0']");
  ASSERT_EQ(stations.size(), 2u);
  EXPECT_STREQ(stations[0].node().attribute("value").value(), "FTC01");
  auto expected = Oracle("MVDEMO", kReadingsOracle);
  std::size_t next = 0;
  for (const auto& g : stations) {
    pugi::xml_node sensor = g.node().child("group");
    EXPECT_STREQ(sensor.attribute("field").value(), "SENSORNAME");
    double sum = 0;
    int count = 0;
    for (pugi::xml_node row : sensor.children("row")) {
      ASSERT_LT(next, expected.size());
      EXPECT_STREQ(row.select_node("field[@name='READING_TIME']").node().text().get(), expected[next][2].c_str());
      // An empty oracle value (NULL) adds nothing to the sum, but its row still counts, matching
      // the report's count total.
      if (!expected[next][3].empty()) sum += std::stod(expected[next][3]);
      ++count;
      ++next;
    }
    pugi::xml_node totals = sensor.child("group-footer").child("totals");
    EXPECT_STREQ(totals.attribute("label").value(), "Sum");
    EXPECT_NEAR(totals.select_node("total[@function='sum']").node().text().as_double(), sum, 1e-9);
    EXPECT_EQ(totals.select_node("total[@function='count']").node().text().as_int(), count);
    // Each station's sensor footer text must mention 24 readings, the 6-hour range at 15-minute
    // steps.
    EXPECT_NE(std::string(sensor.child("group-footer").child("text").text().get()).find("RAIN: 24 readings"),
              std::string::npos);
  }
  EXPECT_EQ(next, expected.size());
  // The report footer counts both stations together: 2 × 24 = 48.
  EXPECT_EQ(report.select_node("report-footer/totals/total[@function='count']").node().text().as_int(), 48);
}

// A total's own format reaches the workbook, which showed every total in
// its column's.
TEST_F(EngineRun, WorkbookTotalsShowInTheirOwnFormat) {
  TRun r("total_formats.xml");
  r.Logon("MVDEMO").Range("2024,03,01 00:00:00", "2024,03,01 06:00:00");
  ASSERT_EQ(r.Export(RE_FMT_XLS, 9, Out("totals.xlsx")), 0) << Error(r.Job());
  // unzip -p writes the workbook's styles part to standard output, where the total's number format
  // must show up as a formatCode.
  std::string styles = mv::test::Shell("unzip -p '" + Out("totals.xlsx") + "' xl/styles.xml");
  EXPECT_NE(styles.find("formatCode=\"#,##0.000\""), std::string::npos) << styles;
}

TEST_F(EngineRun, XmlAndHtmlEscapeEveryValue) {
  TRun r("awkward_values.xml");
  r.Logon("MVDEMO");
  ASSERT_EQ(r.Export(RE_FMT_XML, 0, Out("awkward.xml")), 0) << Error(r.Job());
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_file(Out("awkward.xml").c_str()));
  // awkward_values gives a single row; its fields are read back through pugixml, which undoes the
  // escaping.
  pugi::xml_node row = doc.select_node("/report/row").node();
  EXPECT_STREQ(row.select_node("field[@name='QUOTE']").node().text().get(), "say \"hi\"");
  EXPECT_STREQ(row.select_node("field[@name='MARKUP']").node().text().get(), "<b> & 'x'");
  EXPECT_STREQ(row.select_node("field[@name='UNICODE']").node().text().get(), "Zürich – 25 °C");
  // A NULL field carries null="true" instead of being written as empty text.
  EXPECT_STREQ(row.select_node("field[@name='NO_VALUE']").node().attribute("null").value(), "true");
  EXPECT_STREQ(doc.select_node("/report/report-header/text").node().text().get(), "Markup <b> & \"quotes\" in a text");

  ASSERT_EQ(r.Export(RE_FMT_HTML, 3, Out("awkward.html")), 0) << Error(r.Job());
  pugi::xml_document html;
  ASSERT_TRUE(html.load_file(Out("awkward.html").c_str()));
  // Loading the HTML with the XML parser also requires it to be well-formed. The 7 cells are the 7
  // columns of the single row.
  auto cells = html.select_nodes("//table[@class='report']/tbody/tr/td");
  ASSERT_EQ(cells.size(), 7u);
  // Reading "<b> & 'x'" back as text, not as an element, shows that the markup was escaped in the
  // HTML.
  EXPECT_STREQ(cells[3].node().text().get(), "<b> & 'x'");
  EXPECT_STREQ(html.select_node("//p").node().text().get(), "Markup <b> & \"quotes\" in a text");
}

TEST_F(EngineRun, HtmlIsOneFileOfPagesWithNavigation) {
  TRun r("readings.xml");
  // A full day for two stations, 96 quarter hours each, which is enough for several pages.
  r.Logon("MVDEMO").Range("2024,03,01 00:00:00", "2024,03,02 00:00:00").Param("SiteList", {"FTC01", "LGM01"}).Param(
      "SensorList", {"RAIN"});
  REHtmlOptions o = Record<REHtmlOptions>();
  o.PageNavigator = 1;
  o.SeparatePages = 1;
  ASSERT_EQ(r.Export(RE_FMT_HTML, 3, Out("readings.html"), &o), 0) << Error(r.Job());
  pugi::xml_document doc;
  pugi::xml_parse_result ok = doc.load_file(Out("readings.html").c_str());
  ASSERT_TRUE(ok) << ok.description();
  auto pages = doc.select_nodes("//div[@class='page']");
  ASSERT_GT(pages.size(), 3u);
  // m is the page count that every "Page i of m", in both the navigation and the footer, must
  // agree with.
  const std::size_t m = pages.size();
  for (std::size_t i = 0; i < m; ++i) {
    SCOPED_TRACE(i + 1);
    pugi::xml_node page = pages[i].node();
    // Pages carry ids p1 to pm in document order, which the navigation links refer to.
    EXPECT_EQ(std::string(page.attribute("id").value()), "p" + std::to_string(i + 1));
    pugi::xml_node nav = page.child("div");
    EXPECT_STREQ(nav.attribute("class").value(), "nav");
    EXPECT_EQ(std::string(nav.last_child().text().get()),
              "Page " + std::to_string(i + 1) + " of " + std::to_string(m));
    // Links go to pages that exist.
    for (pugi::xml_node a : nav.children("a")) {
      // substr(2) drops the first two characters of href and leaves the page number, so "#p3"
      // gives "3". If what remains is not a number, stoul throws and the test fails.
      std::string target = std::string(a.attribute("href").value()).substr(2);
      EXPECT_GE(std::stoul(target), 1u);
      EXPECT_LE(std::stoul(target), m);
    }
    EXPECT_EQ(std::string(page.select_node("div[@class='pf']/p[2]").node().text().get()),
              "Page " + std::to_string(i + 1) + " of " + std::to_string(m));
    // Every page repeats the table's column headers; the third one is "Time".
    EXPECT_EQ(page.select_node("table/thead/tr/th[3]").node().text().get(), std::string("Time"));
  }
  // Every detail row is there once: rows without a class.
  EXPECT_EQ(doc.select_nodes("//table[@class='report']/tbody/tr[not(@class)]").size(), 2u * 96);

  // Without separate pages: one page, no navigation.
  o.SeparatePages = 0;
  // Same job and parameters; only SeparatePages has changed, and the navigator flag is still set.
  ASSERT_EQ(r.Export(RE_FMT_HTML, 3, Out("readings-one-page.html"), &o), 0) << Error(r.Job());
  pugi::xml_document one;
  ASSERT_TRUE(one.load_file(Out("readings-one-page.html").c_str()));
  EXPECT_EQ(one.select_nodes("//div[@class='page']").size(), 1u);
  EXPECT_EQ(one.select_nodes("//div[@class='nav']").size(), 0u);
  EXPECT_EQ(one.select_nodes("//table[@class='report']/tbody/tr[not(@class)]").size(), 2u * 96);
}

TEST_F(EngineRun, TextIsCutIntoPagesOfTheReportsLength) {
  TRun r("readings.xml");
  r.Logon("MVDEMO").Range("2024,03,01 00:00:00", "2024,03,02 00:00:00").Param("SiteList", {"FTC01"}).Param(
      "SensorList", {"RAIN", "STAGE"});
  ASSERT_EQ(r.Export(RE_FMT_TEXT, 0, Out("readings.txt")), 0) << Error(r.Job());
  std::string text = ReadFile(Out("readings.txt"));
  std::vector<std::string> pages;
  std::size_t pos = 0;
  while (true) {
    // Splits the text at form feeds. The last piece is whatever follows the last '\f', or the
    // whole text when there is none.
    std::size_t ff = text.find('\f', pos);
    pages.push_back(text.substr(pos, ff == std::string::npos ? std::string::npos : ff - pos));
    if (ff == std::string::npos) break;
    pos = ff + 1;
  }
  ASSERT_GT(pages.size(), 2u);
  const std::size_t m = pages.size();
  int rows = 0;
  for (std::size_t i = 0; i < m; ++i) {
    SCOPED_TRACE(i + 1);
    // Counts the line feeds, which is the number of lines ending on this page.
    std::size_t lines = static_cast<std::size_t>(std::count(pages[i].begin(), pages[i].end(), '\n'));
    EXPECT_LE(lines, 63u) << "A4 less 15 mm margins holds 63 lines";
    std::string footer = "Page " + std::to_string(i + 1) + " of " + std::to_string(m);
    // The trailing "\n" makes the match exact, so "Page 1 of 1" cannot match inside "Page 1 of
    // 10".
    EXPECT_NE(pages[i].find(footer + "\n"), std::string::npos);
    EXPECT_NE(pages[i].find("Station  Sensor    Time"), std::string::npos) << "captions on every page";
    std::istringstream in(pages[i]);
    std::string line;
    // rfind at position 0 is a prefix test. Lines starting with the padded station id are detail
    // rows.
    while (std::getline(in, line))
      if (line.rfind("FTC01    ", 0) == 0) ++rows;
  }
  // One station, two sensors, 96 quarter hours each: 192 detail lines over all pages.
  EXPECT_EQ(rows, 2 * 96);
  // Both finds stop at the first "Readings\n", so they are equal only when that first occurrence
  // is the underlined title.
  EXPECT_EQ(pages[0].find("Readings\n========"), pages[0].find("Readings\n")) << "title first";
}

TEST_F(EngineRun, SubreportsRunForEachLinkedRow) {
  TRun r("stations_with_sensors.xml");
  r.Logon("MVDEMO").Param("SiteList", {"FTC01", "TOP01"});
  ASSERT_EQ(r.Export(RE_FMT_XML, 0, Out("stations.xml")), 0) << Error(r.Job());
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_file(Out("stations.xml").c_str()));
  auto rows = doc.select_nodes("/report/row");
  auto details = doc.select_nodes("/report/detail");
  ASSERT_EQ(rows.size(), 2u);
  ASSERT_EQ(details.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    // details[i] is paired with rows[i] by position, so each station's subreport must follow its
    // own row.
    std::string station = rows[i].node().select_node("field[@name='STATION_ID']").node().text().get();
    pugi::xml_node sub = details[i].node().child("subreport");
    EXPECT_STREQ(sub.attribute("name").value(), "Sensors");
    // The subreport's rows are compared with that station's sensors in MV_SITESENSORS, ordered by
    // name as the subreport lists them.
    auto expected = Oracle("MVDEMO", "SELECT SENSORNAME FROM MV_SITESENSORS WHERE STE_STATION_ID = '" + station +
                                         "' ORDER BY SENSORNAME");
    auto got = sub.select_nodes("row/field");
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k) EXPECT_STREQ(got[k].node().text().get(), expected[k][0].c_str());
    EXPECT_EQ(std::string(sub.select_node("report-footer/text").node().text().get()),
              std::to_string(expected.size()) + " sensors at " + station);
  }
  // The Basins subreport sits in the report footer and runs once. It must list one row per
  // distinct, non-NULL basin in Kansas.
  pugi::xml_node basins = doc.select_node("/report/report-footer/subreport[@name='Basins']").node();
  EXPECT_EQ(basins.select_nodes("row").size(),
            Oracle("MVDEMO", "SELECT DISTINCT BASIN FROM MV_SITES WHERE STATE = 'Kansas' AND BASIN IS NOT NULL").size());
}

TEST_F(EngineRun, AnEmptyReportThatSuppressesItselfWritesNothing) {
  std::string out = Out("suppressed.csv");
  { std::ofstream(out) << "yesterday's report\n"; }
  TRun r("empty_suppressed.xml");
  r.Logon("MVDEMO");
  EXPECT_EQ(r.Csv(out), RE_ERR_EMPTYSUPPRESSED);
  EXPECT_EQ(ReadFile(out), "yesterday's report\n") << "nothing produced, nothing replaced";
}

// REGetNRowsRead: -1 when the job has no count; `rows` otherwise.
int64_t RowsRead(RE_JOB job) {
  // Starts at -2, a value the call never gives, so a call that writes nothing shows up as a
  // mismatch with both -1 and any count.
  int64_t rows = -2;
  EXPECT_TRUE(REGetNRowsRead(job, &rows)) << Error(job);
  return rows;
}

// Returns the first column of the first oracle row as an integer; at() throws when the query gives
// no row.
int64_t Count(const std::string& sql) { return std::stoll(Oracle("MVDEMO", sql).at(0).at(0)); }

// The count is the rows the run fetched from every query: the main report's
// and each subreport run, checked against COUNT(*) of the same conditions.
TEST_F(EngineRun, RowsReadAreTheRowsEveryQueryFetched) {
  TRun r("readings.xml");
  EXPECT_EQ(RowsRead(r.Job()), -1) << "no run yet";
  // More rows than one block of the driver's fetch.
  r.Logon("MVDEMO").Range("2024,03,01 00:00:00", "2024,03,03 00:00:00").Param("SiteList", {"FTC01", "LGM01"}).Param(
      "SensorList", {});
  // An empty SensorList means all sensors, which pushes the two-day count past 1000.
  ASSERT_EQ(r.Csv(Out("rows-two-days.csv")), 0) << Error(r.Job());
  const int64_t expected = Count(
      "SELECT COUNT(*) FROM MV_DATA1 WHERE READING_TIME >= '2024-03-01 00:00:00' AND READING_TIME < "
      "'2024-03-03 00:00:00' AND STATION_ID IN ('FTC01', 'LGM01')");
  ASSERT_GT(expected, 1000);
  EXPECT_EQ(RowsRead(r.Job()), expected);
  // A second run replaces the count, also with none.
  r.Range("2030,01,01 00:00:00", "2030,01,02 00:00:00");
  ASSERT_EQ(r.Export(RE_FMT_XML, 0, Out("rows-empty.xml")), 0) << Error(r.Job());
  // 0, not -1: this run succeeded and fetched nothing, and the count of the earlier run is gone.
  EXPECT_EQ(RowsRead(r.Job()), 0);

  // Sections and subreports: each station's sensors, and the basins of the
  // report footer once; separated values run the main query only.
  TRun s("stations_with_sensors.xml");
  s.Logon("MVDEMO").Param("SiteList", {"FTC01", "TOP01"});
  ASSERT_EQ(s.Export(RE_FMT_XML, 0, Out("rows-stations.xml")), 0) << Error(s.Job());
  const int64_t sensors = Count("SELECT COUNT(*) FROM MV_SITESENSORS WHERE STE_STATION_ID IN ('FTC01', 'TOP01')");
  const int64_t basins = Count(
      "SELECT COUNT(*) FROM (SELECT DISTINCT BASIN FROM MV_SITES WHERE STATE = 'Kansas' AND BASIN IS NOT NULL) b");
  ASSERT_GT(sensors, 2);
  ASSERT_GT(basins, 0);
  // 2 station rows from the main query, plus every sensor row fetched by the per-station subreport
  // runs, plus the basins fetched once.
  EXPECT_EQ(RowsRead(s.Job()), 2 + sensors + basins);
  RE_JOB sub = REOpenSubreport(s.Job(), "Sensors");
  EXPECT_EQ(RowsRead(sub), 2 + sensors + basins) << "a subreport's job gives its report's count";
  RECloseSubreport(sub);
  ASSERT_EQ(s.Csv(Out("rows-stations.csv")), 0) << Error(s.Job());
  // The CSV run counts only the main query's 2 rows, and it replaces the XML run's count.
  EXPECT_EQ(RowsRead(s.Job()), 2);
}

TEST_F(EngineRun, RowsReadOfFailedAndSuppressedRuns) {
  TRun r("readings.xml");
  r.Logon("MVDEMO").Range("2024,03,01 00:00:00", "2024,03,01 01:00:00").Param("SiteList", {"FTC01"}).Param(
      "SensorList", {"RAIN"});
  ASSERT_EQ(r.Csv(Out("rows-before-failure.csv")), 0) << Error(r.Job());
  // One station, one sensor, one hour: 4 quarter-hour readings.
  EXPECT_EQ(RowsRead(r.Job()), 4);
  // A failed run leaves no count of the run before it, and asking keeps its error.
  EXPECT_EQ(r.Csv(Out("no-such-folder/rows.csv")), RE_ERR_EXPORTWRITE);
  const std::string error = Error(r.Job());
  EXPECT_EQ(RowsRead(r.Job()), -1);
  // Asking for the count after the failure leaves the job's error text unchanged.
  EXPECT_EQ(Error(r.Job()), error);

  TRun bad("bad_sql.xml");
  bad.Logon("MVDEMO");
  EXPECT_EQ(bad.Csv(Out("rows-bad.csv")), RE_ERR_DBQUERY);
  EXPECT_EQ(RowsRead(bad.Job()), -1);

  TRun empty("empty_suppressed.xml");
  empty.Logon("MVDEMO");
  EXPECT_EQ(empty.Csv(Out("rows-suppressed.csv")), RE_ERR_EMPTYSUPPRESSED);
  EXPECT_EQ(RowsRead(empty.Job()), 0) << "it read to the end and found nothing";

  int64_t rows = 7;
  // A null output pointer is refused with BADARGUMENT on that job.
  EXPECT_FALSE(REGetNRowsRead(r.Job(), nullptr));
  EXPECT_EQ(REGetErrorCode(r.Job()), RE_ERR_BADARGUMENT);
  EXPECT_FALSE(REGetNRowsRead(12345, &rows));
  EXPECT_EQ(REGetErrorCode(0), RE_ERR_BADJOB);
  EXPECT_EQ(rows, 7);
}

TEST_F(EngineRun, AnExistingFileIsReplacedAndAFailedRunKeepsIt) {
  std::string dir = Out("replace");
  ::mkdir(dir.c_str(), 0755);
  std::string out = dir + "/report.csv";
  { std::ofstream(out) << "old\n"; }
  TRun good("readings.xml");
  good.Logon("MVDEMO").Range("2024,03,01 00:00:00", "2024,03,01 00:15:00").Param("SiteList", {"FTC01"}).Param(
      "SensorList", {"RAIN"});
  ASSERT_EQ(good.Csv(out), 0) << Error(good.Job());
  // Header plus the single 00:00 reading of the 15-minute range, which replaced "old".
  EXPECT_EQ(ParseCsv(ReadFile(out)).size(), 2u);
  struct stat st {};
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  // The lambda reads the process umask by setting it and restoring it. The file's mode must be
  // 0666 less the umask, so 0644 under umask 022.
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~[] { mode_t m = umask(0); umask(m); return m; }());
  { std::ofstream(out) << "old\n"; }
  TRun bad("bad_sql.xml");
  bad.Logon("MVDEMO");
  EXPECT_EQ(bad.Csv(out), RE_ERR_DBQUERY);
  EXPECT_NE(ErrorText(bad.Job()).find("NO_SUCH_TABLE"), std::string::npos) << ErrorText(bad.Job());
  EXPECT_EQ(ReadFile(out), "old\n");
  // After the failed run only report.csv remains, still holding "old".
  EXPECT_EQ(FilesIn(dir), (std::vector<std::string>{"report.csv"})) << "no temporary file left behind";
}

TEST_F(EngineRun, FailuresOfLogonDefinitionAndDiskAreNamed) {
  TRun r("readings.xml");
  // Range is set before Logon, so the order of the two setters does not matter. The data source
  // name does not exist, so the run fails at logon.
  r.Range("2024,03,01 00:00:00", "2024,03,01 00:15:00").Logon("NO_SUCH_DSN");
  EXPECT_EQ(r.Csv(Out("x.csv")), RE_ERR_DBLOGON);
  EXPECT_NE(ErrorText(r.Job()).find("cannot connect to the data source \"NO_SUCH_DSN\" for the report: "),
            std::string::npos)
      << ErrorText(r.Job());

  TRun f("bad_field.xml");
  f.Logon("MVDEMO");
  EXPECT_EQ(f.Csv(Out("y.csv")), RE_ERR_DEFINITION);
  // The exact text names the report file and its line, the field, and the columns the query
  // actually gave.
  EXPECT_EQ(ErrorText(f.Job()), kGood + "bad_field.xml:8: detail field \"STATION_NAME\" is not a column of the "
                                        "query's result of the report (its columns: STATION_ID)");

}

// A database that does not answer in time ends the run with what to do.
TEST_F(EngineRun, AQueryThatOutlastsTheTimeoutFailsAndSaysWhatToDo) {
  auto env = ServicesEnv();
  ASSERT_FALSE(env["MV_PG_USER"].empty()) << "services.env not found";
  // A negative time-out is refused. The error is read through job 0, since the setter takes no
  // job.
  EXPECT_FALSE(RESetQueryTimeout(-1));
  EXPECT_EQ(REGetErrorCode(0), RE_ERR_BADARGUMENT);
  // A 1-second limit against the pg_sleep(10) in slow_query.xml's query, shown in the expected
  // text below.
  ASSERT_TRUE(RESetQueryTimeout(1));
  TRun r("slow_query.xml");
  r.Logon("MVDEMO_PG", env["MV_PG_USER"], env["MV_PG_PASSWORD"]);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(r.Csv(Out("slow.csv")), RE_ERR_DBQUERY);
  // Under 5 s shows that the run did not wait out the 10-second sleep.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_NE(ErrorText(r.Job()).find("the query of the report failed: Cannot run \"SELECT STATION_ID FROM MV_SITES, "
                                    "pg_sleep(10) AS S\": the database did not answer within 1 s; check that the "
                                    "database server is running and reachable, or raise the query time-out"),
            std::string::npos)
      << ErrorText(r.Job());
  EXPECT_TRUE(RESetQueryTimeout(300));  // this thread's default again
}

// The server freezes (SIGSTOP) while the report's query runs: neither the
// server's own time-out nor a cancel can act, and the run still ends.
TEST_F(EngineRun, AFrozenServerEndsTheRunWithinTheTimeout) {
  auto env = ServicesEnv();
  ASSERT_FALSE(env["MV_PG_USER"].empty()) << "services.env not found";
  ASSERT_TRUE(RESetQueryTimeout(1));
  // Shared with the freezer thread: done signals that the run has ended, frozen holds the stopped
  // server pid (0 until one is stopped), and why holds kill's error.
  std::mutex lock;
  std::condition_variable wake;
  bool done = false;
  std::atomic<pid_t> frozen{0};
  std::string why;
  std::thread freezer([&] {
    // The freezer uses its own connection. pg_backend_pid() leaves that session out of its own
    // search for the report's query.
    mv::odbc::TConnection admin({"MVDEMO_PG", env["MV_PG_USER"], env["MV_PG_PASSWORD"], ""});
    // Polls every 10 ms, up to 300 times (about 3 s), until the report's query appears as active;
    // if it never does, frozen stays 0.
    for (int i = 0; i < 300 && !frozen; ++i) {
      mv::odbc::TStatement st(admin);
      st.ExecuteDirect("SELECT pid FROM pg_stat_activity WHERE pid <> pg_backend_pid() AND state = 'active' "
                       "AND query LIKE '%pg_sleep(10) AS S%'");
      if (st.Fetch()) {
        const pid_t pid = static_cast<pid_t>(st.Int64(0));
        // On failure why keeps strerror's text and frozen stays 0; either way the loop ends after
        // the first row found.
        if (::kill(pid, SIGSTOP) == 0) frozen = pid;
        else why = std::strerror(errno);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Resumed when the run ends, or after a bound should it hang.
    std::unique_lock l(lock);
    // Waits up to 20 s for done, so the server process is resumed even if the run never ends.
    wake.wait_for(l, std::chrono::seconds(20), [&] { return done; });
    // SIGCONT lets the stopped server process run again for the tests that follow.
    if (frozen) ::kill(frozen, SIGCONT);
  });
  TRun r("slow_query.xml");
  r.Logon("MVDEMO_PG", env["MV_PG_USER"], env["MV_PG_PASSWORD"]);
  const auto started = std::chrono::steady_clock::now();
  const int code = r.Csv(Out("frozen.csv"));
  const auto took = std::chrono::steady_clock::now() - started;
  {
    // done is set under the lock before the notify, so the freezer cannot miss the wakeup between
    // checking its predicate and waiting.
    std::lock_guard l(lock);
    done = true;
  }
  wake.notify_all();
  freezer.join();
  // The time-out is restored before any skip or assertion below can leave the test early.
  EXPECT_TRUE(RESetQueryTimeout(300));
  // When no process was stopped, the frozen case was not exercised, so the outcome is skipped
  // rather than judged.
  if (!frozen) GTEST_SKIP() << "the server process could not be stopped: " << (why.empty() ? "not found" : why);
  EXPECT_EQ(code, RE_ERR_DBQUERY);
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_NE(ErrorText(r.Job()).find("the database did not answer within 1 s"), std::string::npos) << ErrorText(r.Job());
}

// The export runs unprivileged (root writes into read-only folders), in a
// folder of that user's own, so its mode alone refuses the file.
TEST_F(EngineRun, AReadOnlyFolderIsAWriteError) {
  TRun r("readings.xml");
  r.Logon("MVDEMO").Range("2024,03,01 00:00:00", "2024,03,01 00:15:00");
  std::string dir = Out("read-only");
  ::mkdir(dir.c_str(), 0555);
  ::chmod(dir.c_str(), 0555);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
  }
  // The lambda returns the code and the error text joined by one line feed; the test splits them
  // at the first one.
  const std::string said = mv::test::RunUnprivileged([&] {
    const int code = r.Csv(dir + "/z.csv");
    return std::to_string(code) + "\n" + ErrorText(r.Job());
  });
  const auto eol = said.find('\n');
  ASSERT_NE(eol, std::string::npos) << said;
  EXPECT_EQ(said.substr(0, eol), std::to_string(RE_ERR_EXPORTWRITE)) << said;
  // The search starts after the first line, so only the error text can match.
  EXPECT_NE(said.find("Permission denied", eol), std::string::npos) << said;
}

TEST_F(EngineRun, AMissingFolderIsAWriteError) {
  TRun r("readings.xml");
  r.Logon("MVDEMO").Range("2024,03,01 00:00:00", "2024,03,01 00:15:00");
  EXPECT_EQ(r.Csv(Out("no/such/folder/z.csv")), RE_ERR_EXPORTWRITE);
  // The exact text includes the full export path and the system's error text for a missing folder.
  EXPECT_EQ(ErrorText(r.Job()), "cannot create a file in the folder of the export file \"" + Out("no/such/folder/z.csv") +
                                    "\": No such file or directory");
}

TEST_F(EngineRun, AReportWithoutQueryNeedsNoDataSource) {
  TRun r("no_query.xml");
  // No Logon is called; the date parameter comes out as "29 Feb 2024" in the text.
  r.Param("pReportTime", {"2024,02,29"}, RE_PF_DATE);
  ASSERT_EQ(r.Export(RE_FMT_TEXT, 0, Out("notice.txt")), 0) << Error(r.Job());
  EXPECT_EQ(ReadFile(Out("notice.txt")), "Notice for 29 Feb 2024\n");
}

TEST_F(EngineRun, OneJobRunsPeriodAfterPeriod) {
  TRun r("readings.xml");
  r.Logon("MVDEMO").Param("SiteList", {"FTC01"}).Param("SensorList", {"RAIN"});
  // The same job is run for three days in turn, changing only Range, and each file must hold its
  // own day.
  for (int day = 1; day <= 3; ++day) {
    SCOPED_TRACE(day);
    std::string from = "2024,03,0" + std::to_string(day) + " 00:00:00";
    std::string to = "2024,03,0" + std::to_string(day) + " 01:00:00";
    r.Range(from.c_str(), to.c_str());
    std::string out = Out("period" + std::to_string(day) + ".csv");
    ASSERT_EQ(r.Csv(out), 0) << Error(r.Job());
    auto rows = ParseCsv(ReadFile(out));
    // Header plus the 4 quarter hours of the hour.
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[1][2], "2024-03-0" + std::to_string(day) + " 00:00:00");
  }
}

// The same report on the embedded SQLite data and on PostgreSQL: the same
// rows, including readings exactly on both ends of the range (the SQLite
// driver would send a bound time stamp as "...00.000", which text
// comparison puts after the row stored on the boundary).
TEST_F(EngineRun, SqliteAndPostgresGiveTheSameRows) {
  auto env = ServicesEnv();
  ASSERT_FALSE(env["MV_PG_USER"].empty()) << "services.env not found";
  // One parsed result per data source, compared row by row below.
  std::vector<std::vector<std::string>> results[2];
  const char* dsns[] = {"MVDEMO", "MVDEMO_PG"};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(dsns[i]);
    TRun r("readings.xml");
    if (i == 0)
      r.Logon("MVDEMO");
    else
      r.Logon("MVDEMO_PG", env["MV_PG_USER"], env["MV_PG_PASSWORD"]);
    // Noon to noon across 29 February is 24 h, or 96 quarter hours. 3 stations × 2 sensors × 96 =
    // 576 rows, plus the header.
    r.Range("2024,02,29 12:00:00", "2024,03,01 12:00:00").Param("SiteList", {"FTC01", "TOP01", "LGM01"}).Param(
        "SensorList", {"RAIN", "AIRTEMP"});
    std::string out = Out(std::string("same-") + dsns[i] + ".csv");
    ASSERT_EQ(r.Csv(out), 0) << Error(r.Job());
    results[i] = ParseCsv(ReadFile(out));
  }
  ASSERT_EQ(results[0].size(), 1u + 3 * 2 * 96);
  ASSERT_EQ(results[1].size(), results[0].size());
  EXPECT_EQ(results[0][0], results[1][0]);
  for (std::size_t k = 1; k < results[0].size(); ++k) {
    SCOPED_TRACE(k);
    const auto& a = results[0][k];
    const auto& b = results[1][k];
    ASSERT_EQ(a.size(), 5u);
    ASSERT_EQ(b.size(), 5u);
    EXPECT_EQ(a[0], b[0]);
    EXPECT_EQ(a[1], b[1]);
    EXPECT_EQ(a[2], b[2]);
    // A NULL value must be empty on both sides. Otherwise values are compared as numbers within
    // 1e-9, since the two data sources may write the same number differently.
    if (a[3].empty() || b[3].empty())
      EXPECT_EQ(a[3], b[3]);
    else
      EXPECT_NEAR(std::stod(a[3]), std::stod(b[3]), 1e-9);
    EXPECT_EQ(a[4], b[4]);
  }
  EXPECT_EQ(results[0][1][2], "2024-02-29 12:00:00");
  EXPECT_EQ(results[1][1][2], "2024-02-29 12:00:00");
  // The last row is the reading just before the end, 11:45; the 12:00 reading on the end is
  // excluded.
  EXPECT_EQ(results[1].back()[2], "2024-03-01 11:45:00");
}

// The demo reports run on both data sources and show rows.
TEST_F(EngineRun, DemoReportsRunOnSqliteAndPostgres) {
  auto env = ServicesEnv();
  const std::string demo = std::string(MV_SOURCE_DIR) + "/rpengine/demo/";
  for (const char* name : {"daily_summary", "hourly_readings", "monthly_rainfall", "station_inventory", "data_quality",
                           "basin_rain_stage"}) {
    for (const char* dsn : {"MVDEMO", "MVDEMO_PG"}) {
      SCOPED_TRACE(std::string(name) + " on " + dsn);
      RE_JOB job = REOpenPrintJob((demo + name + ".xml").c_str());
      ASSERT_GT(job, 0) << Error(0);
      RELogOnInfo l = Record<RELogOnInfo>();
      std::snprintf(l.ServerName, sizeof l.ServerName, "%s", dsn);
      if (std::string(dsn) == "MVDEMO_PG") {
        std::snprintf(l.UserID, sizeof l.UserID, "%s", env["MV_PG_USER"].c_str());
        std::snprintf(l.Password, sizeof l.Password, "%s", env["MV_PG_PASSWORD"].c_str());
      }
      // Unlike TRun::Logon, this asserts that table 0 exists and takes the logon.
      ASSERT_TRUE(RESetNthTableLogOnInfo(job, 0, &l, 1));
      if (RE_JOB sub = REOpenSubreport(job, "Sensors")) {
        ASSERT_TRUE(RESetNthTableLogOnInfo(sub, 0, &l, 1));
        RECloseSubreport(sub);
      }
      // Every demo report gets the same three values, all given as datetimes, including
      // pReportTime.
      for (auto [param, value] : {std::pair{"StartTime", "2024,03,01 00:00:00"}, {"EndTime", "2024,03,02 00:00:00"},
                                  {"pReportTime", "2024,03,01 00:00:00"}}) {
        REValueInfo v = ValueOf(value, RE_PF_DATETIME);
        ASSERT_TRUE(REAddParameterCurrentValue(job, param, "", &v)) << Error(job);
      }
      REExportOptions e = Record<REExportOptions>();
      // No format options are passed, so the XML export runs with its defaults.
      std::strcpy(e.FormatDLLName, RE_FMT_XML);
      std::strcpy(e.DestinationDLLName, RE_DEST_DISK);
      REDiskOptions disk = Record<REDiskOptions>();
      std::string out = Out(std::string("demo-") + name + "-" + dsn + ".xml");
      std::snprintf(disk.FileName, sizeof disk.FileName, "%s", out.c_str());
      e.DestinationOptions = &disk;
      ASSERT_TRUE(REExportTo(job, &e)) << Error(job);
      ASSERT_TRUE(REStartPrintJob(job, 1)) << Error(job);
      pugi::xml_document doc;
      ASSERT_TRUE(doc.load_file(out.c_str()));
      EXPECT_GT(doc.select_nodes("//row").size(), 0u);
      // A CSV file or a workbook has rows only: each must name its station
      // (the inventory's sensor rows belong to the station row above them).
      if (std::string(name) != "station_inventory")
        EXPECT_EQ(doc.select_nodes("//row[not(field[@name='STATION_ID'])]").size(), 0u);
      EXPECT_NE(std::string(doc.select_node("/report/report-header").node().child_value("text")).size(), 0u);
      // The range as a reader reads it: a day is not "2024-03-01 to 2024-03-02".
      std::string header;
      // The header texts are joined with a line feed after each one, so the expected phrase must
      // end a header line.
      for (const auto& t : doc.select_nodes("/report/report-header/text")) header += t.node().child_value() + std::string("\n");
      EXPECT_NE(header.find(" 2024-03-01 00:00 to before 2024-03-02 00:00\n"), std::string::npos) << header;
      REClosePrintJob(job);
    }
  }
}

// ---- Data readiness ----------------------------------------------------------

// A readings report whose <readiness> element is `readiness` (none when
// empty), written beside the other outputs.
std::string ReadinessReport(const std::string& name, const std::string& readiness) {
  std::string path = OutDir() + "/" + name + ".xml";
  std::ofstream(path) << R"(<?xml version="1.0"?>
<report version="1">
  <tables><table name="MV_DATA1"/></tables>
  <parameters>
    <parameter name="StartTime" type="datetime"/>
    <parameter name="EndTime" type="datetime"/>
    <parameter name="SiteList" type="string" multiple="true"/>
  </parameters>
  <query>SELECT STATION_ID FROM MV_DATA1 WHERE READING_TIME >= :StartTime</query>
  )" << readiness << "\n</report>\n";
  return path;
}

struct TReadinessAnswer {
  // The -1 defaults show when a failed call left the kind and value unwritten.
  bool Ok = false;
  int32_t Kind = -1;
  double Value = -1;
  std::string Error;
};

TReadinessAnswer AskReadiness(RE_JOB job) {
  TReadinessAnswer a;
  a.Ok = REGetDataReadiness(job, &a.Kind, &a.Value) != 0;
  // The error text is read only when the call fails.
  if (!a.Ok) a.Error = rpetest::Error(job);
  return a;
}

// Serial date-times (days since 1899-12-30) of the test data's days.
constexpr double k20240301 = 45352, k20240308 = 45359;
// One minute as a fraction of a day: 360 × kMinute is 0.25, so k20240301 + 360 × kMinute is
// 2024-03-01 06:00.
constexpr double kMinute = 1.0 / 1440;

// What the engine makes of the rows a readiness query gives: the earliest
// time plus its seconds, nothing complete for a NULL or no row, percentages
// held to 0..100, and values bound, never spliced.
TEST_F(EngineRun, ReadinessTakesTheEarliestRowAndBindsTheRange) {
  const struct {
    const char* Name;
    const char* Readiness;
    std::vector<std::string> Sites;
    int32_t Kind;
    double Value;
  } kCases[] = {
      {"none declared", "", {}, RE_READINESS_NONE, 0},
      {"one time", R"(<readiness kind="newest">SELECT '2024-03-01 06:00:00'</readiness>)", {}, RE_READINESS_NEWEST,
       k20240301 + 360 * kMinute},
      {"earliest of times plus seconds",
       R"(<readiness kind="newest">SELECT '2024-03-01 06:00:00', 900 UNION ALL SELECT '2024-03-01 05:30:00', 1800
            UNION ALL SELECT '2024-03-01 07:00:00', NULL</readiness>)",
       {}, RE_READINESS_NEWEST, k20240301 + 360 * kMinute},
      {"a station without a reading holds it",
       R"(<readiness kind="newest">SELECT '2024-03-01 06:00:00' UNION ALL SELECT NULL</readiness>)", {},
       RE_READINESS_NEWEST, 0},
      {"no row", R"(<readiness kind="newest">SELECT '2024-03-01 06:00:00' WHERE 1 = 0</readiness>)", {},
       RE_READINESS_NEWEST, 0},
      {"the range and the stations are bound",
       R"(<readiness kind="newest">
            SELECT MAX(READING_TIME), 900 FROM MV_DATA1
            WHERE READING_TIME >= :StartTime AND READING_TIME &lt; :EndTime AND STATION_ID IN (:SiteList)
            GROUP BY STATION_ID</readiness>)",
       {"FTC01", "LGM01"}, RE_READINESS_NEWEST, k20240301 + 360 * kMinute},
      {"a value is never SQL",
       R"(<readiness kind="newest">SELECT MAX(READING_TIME) FROM MV_DATA1 WHERE STATION_ID IN (:SiteList)</readiness>)",
       {"FTC01') OR ('1'='1"}, RE_READINESS_NEWEST, 0},
      {"percent", R"(<readiness kind="percent">SELECT 87.5</readiness>)", {}, RE_READINESS_PERCENT, 87.5},
      {"percent over 100", R"(<readiness kind="percent">SELECT 100.5</readiness>)", {}, RE_READINESS_PERCENT, 100},
      {"percent NULL", R"(<readiness kind="percent">SELECT NULL</readiness>)", {}, RE_READINESS_PERCENT, 0},
  };
  // Worked example from the "earliest" case: 06:00 + 900 s is 06:15, 05:30 + 1800 s is 06:00, and
  // a NULL seconds value leaves 07:00. The earliest result is 06:00, that is, k20240301 + 360 ×
  // kMinute.
  int n = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Name);
    // ++n gives each case its own report file, readiness-1, readiness-2 and so on.
    TRun r(TRun::TPath{ReadinessReport("readiness-" + std::to_string(++n), c.Readiness)});
    // The sites come from the case; several cases leave the list empty.
    r.Logon("MVDEMO").Range("2024,03,01 00:00:00", "2024,03,01 06:00:00").Param("SiteList", c.Sites);
    TReadinessAnswer a = AskReadiness(r.Job());
    ASSERT_TRUE(a.Ok) << a.Error;
    EXPECT_EQ(a.Kind, c.Kind);
    EXPECT_NEAR(a.Value, c.Value, 1e-9);
  }
}

TEST_F(EngineRun, ReadinessFailuresAreTheJobsErrors) {
  const struct {
    const char* Name;
    const char* Readiness;
    int Code;
    const char* Text;  // the start of the error text
  } kCases[] = {
      {"not a time", R"(<readiness kind="newest">SELECT 'soon'</readiness>)", RE_ERR_DATAVALUE,
       "the readiness query of the report (line 10) gave \"soon\", which is not a date-time (yyyy-mm-dd hh:nn:ss)"},
      {"bad seconds", R"(<readiness kind="newest">SELECT '2024-03-01 06:00:00', -5</readiness>)", RE_ERR_DATAVALUE,
       "the readiness query of the report (line 10) gave \"-5\" in its second column, which is not a number of "
       "seconds (0 to one year)"},
      {"not a percentage", R"(<readiness kind="percent">SELECT 'most'</readiness>)", RE_ERR_DATAVALUE,
       "the readiness query of the report (line 10) gave \"most\", which is not a percentage (0 to 100)"},
      {"faulty SQL", R"(<readiness kind="percent">SELECT FROM nowhere</readiness>)", RE_ERR_DBQUERY,
       "the readiness query of the report (line 10) failed: "},
      // It only reads: the data source refuses a query that writes.
      {"writes", R"(<readiness kind="percent">DELETE FROM MV_DATA1 WHERE STATION_ID = 'FTC01'</readiness>)",
       RE_ERR_DBQUERY, "the readiness query of the report (line 10) failed: "},
  };
  int n = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Name);
    TRun r(TRun::TPath{ReadinessReport("readiness-bad-" + std::to_string(++n), c.Readiness)});
    r.Logon("MVDEMO").Range("2024,03,01 00:00:00", "2024,03,01 06:00:00").Param("SiteList", {});
    TReadinessAnswer a = AskReadiness(r.Job());
    EXPECT_FALSE(a.Ok);
    EXPECT_EQ(REGetErrorCode(r.Job()), c.Code);
    // Only the start of the text is compared, because what follows "failed: " comes from the data
    // source.
    EXPECT_EQ(ErrorText(r.Job()).substr(0, std::strlen(c.Text)), c.Text);
  }
  // After the "writes" case, FTC01 still has all its rows in MV_DATA1.
  EXPECT_EQ(Oracle("MVDEMO", "SELECT COUNT(*) FROM MV_DATA1 WHERE STATION_ID = 'FTC01'")[0][0], "5376");
  // Without its range the query cannot run; without a logon it cannot connect.
  TRun r(TRun::TPath{ReadinessReport("readiness-unset", R"(<readiness kind="newest">SELECT :EndTime</readiness>)")});
  // Only SiteList is set, with no range and no logon: the missing parameter is reported before any
  // connection is tried.
  r.Param("SiteList", {});
  EXPECT_FALSE(AskReadiness(r.Job()).Ok);
  EXPECT_EQ(REGetErrorCode(r.Job()), RE_ERR_PARAMMISSING);
  r.Range("2024,03,01 00:00:00", "2024,03,01 06:00:00");
  // With the range set but still no logon, the failure moves on to DBLOGON.
  EXPECT_FALSE(AskReadiness(r.Job()).Ok);
  EXPECT_EQ(REGetErrorCode(r.Job()), RE_ERR_DBLOGON);
  int32_t kind = 0;
  // A null pointer for the value is refused with BADARGUMENT.
  EXPECT_FALSE(REGetDataReadiness(r.Job(), &kind, nullptr));
  EXPECT_EQ(REGetErrorCode(r.Job()), RE_ERR_BADARGUMENT);
}

// The demo reports' readiness on both data sources: the test data end with
// the readings of 2024-03-07 23:45, which cover that day to its end; a day
// later nothing is there, and every selected station holds the period.
TEST_F(EngineRun, DemoReportsSayHowFarTheirDataAreComplete) {
  auto env = ServicesEnv();
  const std::string demo = std::string(MV_SOURCE_DIR) + "/rpengine/demo/";
  const struct {
    const char* From;
    const char* To;
    double Expected;
  } kRanges[] = {
      {"2024,03,07 00:00:00", "2024,03,08 00:00:00", k20240308},
      {"2024,03,08 00:00:00", "2024,03,09 00:00:00", 0},
  };
  // For 7 March, the last readings at 23:45 cover the day to 8 March 00:00, k20240308. For 8 March
  // there is no data, so the value is 0.
  for (const char* name :
       {"daily_summary", "hourly_readings", "monthly_rainfall", "station_inventory", "data_quality", "river_stage",
        "basin_rain_stage"}) {
    for (const char* dsn : {"MVDEMO", "MVDEMO_PG"}) {
      for (const auto& range : kRanges) {
        SCOPED_TRACE(std::string(name) + " on " + dsn + " from " + range.From);
        TRun r(TRun::TPath{demo + name + ".xml"});
        if (std::string(dsn) == "MVDEMO")
          r.Logon(dsn);
        else
          r.Logon(dsn, env["MV_PG_USER"], env["MV_PG_PASSWORD"]);
        r.Range(range.From, range.To).Param("SiteList", {"FTC01", "LGM01"});
        TReadinessAnswer a = AskReadiness(r.Job());
        ASSERT_TRUE(a.Ok) << a.Error;
        EXPECT_EQ(a.Kind, RE_READINESS_NEWEST);
        EXPECT_NEAR(a.Value, range.Expected, 1e-9);
      }
    }
  }
}

// Two report jobs on two threads at the same time, each with its own engine
// session: each gives what it gives alone.
TEST(EngineThreads, TwoEnginesRunAtOnce) {
  std::string dir = OutDir();
  // Each call builds its own TEngineScope and TRun, so the threads share only the report file and
  // the output folder.
  auto runOne = [&](const std::string& station, const std::string& file, const char* format) {
    TEngineScope engine;
    TRun r("readings.xml");
    r.Logon("MVDEMO").Range("2024,02,23 00:00:00", "2024,03,08 00:00:00").Param("SiteList", {station}).Param(
        "SensorList", {"RAIN"});
    return std::string(format) == "csv" ? r.Csv(file) : r.Export(RE_FMT_XML, 0, file);
  };
  // Runs done one at a time first give the reference output for each station.
  ASSERT_EQ(runOne("FTC01", dir + "/alone-a.csv", "csv"), 0);
  ASSERT_EQ(runOne("TOP01", dir + "/alone-b.xml", "xml"), 0);
  // A barrier of two releases both threads together, so the two runs overlap.
  std::barrier start(2);
  // Each result is written by one thread only and read after the joins.
  int rcA = -1, rcB = -1;
  std::thread a([&] {
    start.arrive_and_wait();
    rcA = runOne("FTC01", dir + "/together-a.csv", "csv");
  });
  std::thread b([&] {
    start.arrive_and_wait();
    rcB = runOne("TOP01", dir + "/together-b.xml", "xml");
  });
  a.join();
  b.join();
  EXPECT_EQ(rcA, 0);
  EXPECT_EQ(rcB, 0);
  EXPECT_EQ(ReadFile(dir + "/together-a.csv"), ReadFile(dir + "/alone-a.csv"));
  // The XML differs only in its print time.
  auto body = [](std::string s) { return s.substr(s.find("\n<parameters>")); };
  EXPECT_EQ(body(ReadFile(dir + "/together-b.xml")), body(ReadFile(dir + "/alone-b.xml")));
  // 23 to 29 February 2024 is 7 days and 1 to 7 March is 7 more: 14 × 96 readings, plus the
  // header.
  EXPECT_EQ(ParseCsv(ReadFile(dir + "/together-a.csv")).size(), 1u + 14 * 96);
}

}  // namespace
