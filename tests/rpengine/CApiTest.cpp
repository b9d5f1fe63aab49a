// The engine's C interface without a data source: sessions, jobs, errors,
// texts, records, tables, sections, parameters, query text, summary and
// output choices.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include <unistd.h>

#include "EngineApi.h"

using namespace rpetest;

namespace {

TEST(EngineSession, JobsNeedTheEngineOpenInTheirThread) {
  // With no REOpenEngine in the calling thread, opening fails with 0. Job 0 then reads the
  // thread's own last error, because there is no job yet to carry one.
  EXPECT_EQ(REOpenPrintJob((kGood + "readings.xml").c_str()), 0);
  EXPECT_EQ(REGetErrorCode(0), RE_ERR_NOTOPEN);
  EXPECT_EQ(ErrorText(0), "the engine is not open in this thread; call REOpenEngine first");

  ASSERT_TRUE(REOpenEngine());
  ASSERT_TRUE(REOpenEngine());  // nests
  RE_JOB job = REOpenPrintJob((kGood + "readings.xml").c_str());
  ASSERT_GT(job, 0) << Error(0);
  // The engine was opened twice, so this first close only lowers the nesting. The job opened
  // between the two opens stays valid, as the next check shows.
  RECloseEngine();
  EXPECT_EQ(REGetNTables(job), 2) << "one close of two keeps the engine and its jobs";
  RECloseEngine();
  // The last close closed the job.
  EXPECT_EQ(REGetErrorCode(job), -1);
  // -1 is how the per-job queries here answer a handle that is unknown or closed. A count such as
  // REGetNTables returns it just as REGetErrorCode does.
  EXPECT_EQ(REGetNTables(job), -1);
  // With both closes done, the thread is back where it started, so job 0 again reports
  // RE_ERR_NOTOPEN.
  EXPECT_EQ(REGetErrorCode(0), RE_ERR_NOTOPEN);
}

TEST(EngineSession, OpeningAMissingOrFaultyFileSaysWhy) {
  TEngineScope engine;
  // A missing file fails with RE_ERR_FILEOPEN. Its text names the path in quotes and ends with the
  // system's reason.
  EXPECT_EQ(REOpenPrintJob((kGood + "missing.xml").c_str()), 0);
  EXPECT_EQ(REGetErrorCode(0), RE_ERR_FILEOPEN);
  EXPECT_EQ(ErrorText(0), "cannot open the report definition \"" + kGood + "missing.xml\": No such file or directory");

  // A definition that can be read but not parsed gives RE_ERR_DEFINITION. Its text starts with
  // "path:line:", and rfind(..., 0) serves as a starts-with test, so whatever follows "has unknown
  // type" is left unchecked.
  std::string bad = std::string(MV_TEST_DATA_DIR) + "/rpengine/bad/param_unknown_type.xml";
  EXPECT_EQ(REOpenPrintJob(bad.c_str()), 0);
  EXPECT_EQ(REGetErrorCode(0), RE_ERR_DEFINITION);
  EXPECT_EQ(ErrorText(0).rfind(bad + ":4: parameter \"StartTime\" has unknown type", 0), 0u) << ErrorText(0);

  // A null path is refused as a bad argument, not reported as a file that cannot be opened.
  EXPECT_EQ(REOpenPrintJob(nullptr), 0);
  EXPECT_EQ(REGetErrorCode(0), RE_ERR_BADARGUMENT);
}

TEST(EngineSession, AJobBelongsToTheThreadThatOpenedIt) {
  TEngineScope engine;
  RE_JOB job = REOpenPrintJob((kGood + "readings.xml").c_str());
  ASSERT_GT(job, 0);
  // The other thread writes these three results, and the test reads them only after join(), which
  // orders the two threads' accesses.
  int16_t otherCode = 0, otherTables = 0, otherError = 0;
  std::thread other([&] {
    // The other thread opens an engine of its own, so its failures are not RE_ERR_NOTOPEN. The
    // handle from this thread is simply unknown there: -1 from both queries, and RE_ERR_BADJOB on
    // its job 0.
    TEngineScope otherEngine;
    otherCode = REGetErrorCode(job);
    otherTables = REGetNTables(job);
    otherError = REGetErrorCode(0);
  });
  other.join();
  EXPECT_EQ(otherCode, -1);
  EXPECT_EQ(otherTables, -1);
  EXPECT_EQ(otherError, RE_ERR_BADJOB);
  EXPECT_EQ(REGetNTables(job), 2) << "still usable by its own thread";
  EXPECT_TRUE(REClosePrintJob(job));
  // A second close of the same handle fails and sets the thread's error to RE_ERR_BADJOB, the same
  // code as a handle from another thread.
  EXPECT_FALSE(REClosePrintJob(job));
  EXPECT_EQ(REGetErrorCode(0), RE_ERR_BADJOB);
}

TEST(EngineSession, ATextHandleIsReadOnce) {
  TEngineScope engine;
  // The failed open leaves an error text for job 0. REGetErrorText hands that text out as a handle
  // plus its length.
  REOpenPrintJob("/nonexistent/report.xml");
  RE_HANDLE h = 0;
  int32_t len = 0;
  ASSERT_TRUE(REGetErrorText(0, &h, &len));
  std::string full = "cannot open the report definition \"/nonexistent/report.xml\": No such file or directory";
  // len is the length of the whole text in bytes, with no terminator counted, whatever buffer is
  // used to read it afterwards.
  EXPECT_EQ(len, static_cast<int32_t>(full.size()));
  // An 11-byte buffer takes 10 bytes of text and the terminating NUL. The read succeeds with
  // "cannot ope" rather than failing because the buffer is too small.
  char small[11];
  ASSERT_TRUE(REGetHandleString(h, small, sizeof small));
  EXPECT_STREQ(small, "cannot ope");
  EXPECT_FALSE(REGetHandleString(h, small, sizeof small)) << "released by the first read";
  // A read through a released handle sets the thread's error to RE_ERR_BADHANDLE.
  EXPECT_EQ(REGetErrorCode(0), RE_ERR_BADHANDLE);
}

TEST(EngineSession, ErrorsStayOnTheirJobUntilTheNextFailure) {
  TEngineScope engine;
  RE_JOB job = REOpenPrintJob((kGood + "readings.xml").c_str());
  ASSERT_GT(job, 0);
  // A job that has not failed yet carries error code 0.
  EXPECT_EQ(REGetErrorCode(job), 0);
  RELogOnInfo l = Record<RELogOnInfo>();
  // Index 7 on a report with two tables fails with RE_ERR_BADINDEX. The text gives the real count
  // and says indexes start at 0.
  EXPECT_FALSE(REGetNthTableLogOnInfo(job, 7, &l));
  EXPECT_EQ(REGetErrorCode(job), RE_ERR_BADINDEX);
  EXPECT_EQ(ErrorText(job), "there is no table 7; the report has 2 (counted from 0)");
  EXPECT_TRUE(REGetNthTableLogOnInfo(job, 0, &l));
  EXPECT_EQ(REGetErrorCode(job), RE_ERR_BADINDEX) << "a success leaves the last error";
  // A StructSize that matches neither known layout is refused before anything is read. The
  // expected text is built from sizeof on both records, so it follows the header's layouts.
  l.StructSize = 3;
  EXPECT_FALSE(REGetNthTableLogOnInfo(job, 0, &l));
  EXPECT_EQ(REGetErrorCode(job), RE_ERR_BADSTRUCTSIZE);
  EXPECT_EQ(ErrorText(job), "RELogOnInfo.StructSize is 3; this engine knows " + std::to_string(sizeof(RELogOnInfo)) +
                               " (or " + std::to_string(sizeof(RELogOnInfoV1)) + ", the first layout)");
}

TEST(TablesAndLogon, PropagateSetsEveryTableOfTheReport) {
  TEngineScope engine;
  RE_JOB job = REOpenPrintJob((kGood + "readings.xml").c_str());
  ASSERT_EQ(REGetNTables(job), 2);
  RELogOnInfo l = Record<RELogOnInfo>();
  ASSERT_TRUE(REGetNthTableLogOnInfo(job, 1, &l));
  EXPECT_STREQ(l.ServerName, "MVDEMO");
  // The definition gives table 1 no password, so the field comes back as an empty string rather
  // than being left untouched.
  EXPECT_STREQ(l.Password, "");

  std::strcpy(l.ServerName, "OTHER");
  std::strcpy(l.UserID, "u");
  // These three fields are compared byte for byte on table 1 below, semicolon included.
  std::strcpy(l.Password, "p;w");
  // Propagate 0 writes table 0 only. Table 1 is read right after to prove it kept its own server.
  ASSERT_TRUE(RESetNthTableLogOnInfo(job, 0, &l, 0));
  RELogOnInfo t1 = Record<RELogOnInfo>();
  REGetNthTableLogOnInfo(job, 1, &t1);
  EXPECT_STREQ(t1.ServerName, "MVDEMO") << "without propagate only table 0 changes";

  // Propagate 1 copies the whole record, server, user and password, to every table of the report,
  // here table 1 as well.
  ASSERT_TRUE(RESetNthTableLogOnInfo(job, 0, &l, 1));
  REGetNthTableLogOnInfo(job, 1, &t1);
  EXPECT_STREQ(t1.ServerName, "OTHER");
  EXPECT_STREQ(t1.UserID, "u");
  EXPECT_STREQ(t1.Password, "p;w");
}

// 256 characters of any UTF-8 length fit a logon or value field; a caller
// built with the first, narrower layout still works and gets its fields
// filled, cut at a character boundary.
TEST(TablesAndLogon, WideFieldsAndTheFirstLayout) {
  TEngineScope engine;
  RE_JOB job = REOpenPrintJob((kGood + "readings.xml").c_str());
  std::string wide;
  for (int i = 0; i < 256; ++i) wide += "\xf0\x9f\x8c\xa7";  // 1,024 bytes
  RELogOnInfo l = Record<RELogOnInfo>();
  ASSERT_TRUE(REGetNthTableLogOnInfo(job, 0, &l));
  // Each copy is 1,025 bytes with the NUL. The wide layout's Password and UserID must hold 256
  // four-byte characters plus the terminator.
  std::strcpy(l.Password, wide.c_str());
  std::strcpy(l.UserID, wide.c_str());
  // Propagate 1 sends the wide values to table 1, which is where they are read back.
  ASSERT_TRUE(RESetNthTableLogOnInfo(job, 0, &l, 1)) << Error(job);
  RELogOnInfo back = Record<RELogOnInfo>();
  ASSERT_TRUE(REGetNthTableLogOnInfo(job, 1, &back));
  EXPECT_EQ(std::string(back.Password), wide);

  // The zero-filled first-layout record is passed through a cast where the wide record is
  // expected. The engine can tell the two apart only by StructSize.
  RELogOnInfoV1 old{};
  old.StructSize = sizeof old;
  ASSERT_TRUE(REGetNthTableLogOnInfo(job, 1, reinterpret_cast<RELogOnInfo*>(&old))) << Error(job);
  // The engine leaves the caller's StructSize as it was and does not write the wide size into a
  // short record.
  EXPECT_EQ(old.StructSize, sizeof old);
  EXPECT_STREQ(old.ServerName, "MVDEMO");
  // 31 four-byte characters take 124 bytes. A 32nd would need 128, more than the 127 bytes of
  // text, so it is dropped whole instead of being cut in the middle of its bytes.
  EXPECT_EQ(std::string(old.Password), wide.substr(0, 31 * 4)) << "127 bytes hold 31 whole characters";
  std::strcpy(old.Password, "p;w");
  // Setting from the first layout works too. Table 0 then reads back the short password through
  // the wide record.
  ASSERT_TRUE(RESetNthTableLogOnInfo(job, 0, reinterpret_cast<RELogOnInfo*>(&old), 0)) << Error(job);
  ASSERT_TRUE(REGetNthTableLogOnInfo(job, 0, &back));
  EXPECT_STREQ(back.Password, "p;w");

  // Values: the wide record takes 256 characters whole; the first layout
  // gives its own 255 bytes and no more.
  std::string text;
  // 256 two-byte characters make 512 bytes of text. The wide value record must take all of them.
  for (int i = 0; i < 256; ++i) text += "\xc3\xa9";
  REValueInfo v = Record<REValueInfo>();
  // No job is involved in a conversion, so any error would be on job 0.
  ASSERT_TRUE(REConvertPFInfoToVInfo(text.c_str(), RE_PF_STRING, &v)) << Error(0);
  EXPECT_EQ(std::string(v.viString), text);
  // out has the wide value length, RE_VALUE_LEN, so the whole 512-byte text comes back
  // unshortened.
  char out[RE_VALUE_LEN];
  uint16_t type = 0;
  ASSERT_TRUE(REConvertVInfoToPFInfo(&v, &type, out));
  EXPECT_EQ(std::string(out), text);

  REValueInfoV1 oldValue{};
  oldValue.StructSize = sizeof oldValue;
  auto* asWide = reinterpret_cast<REValueInfo*>(&oldValue);
  ASSERT_TRUE(REConvertPFInfoToVInfo(text.c_str(), RE_PF_STRING, asWide)) << Error(0);
  EXPECT_EQ(oldValue.StructSize, sizeof oldValue);
  // 254 bytes are 127 two-byte characters. A 128th would need 256 of the first layout's 255 bytes,
  // so the text is cut there, at a character boundary.
  EXPECT_EQ(std::string(oldValue.viString), text.substr(0, 254));
  // The buffer is RE_TEXT_LEN plus 8 guard bytes, all set to 'x'. Any write beyond the first
  // layout's length would change small[RE_TEXT_LEN].
  char small[RE_TEXT_LEN + 8];
  std::memset(small, 'x', sizeof small);
  // When handed the first-layout record, the conversion writes no more text than that layout
  // holds.
  ASSERT_TRUE(REConvertVInfoToPFInfo(asWide, &type, small));
  EXPECT_EQ(std::string(small), text.substr(0, 254));
  EXPECT_EQ(small[RE_TEXT_LEN], 'x') << "nothing written past the first layout's buffer";
}

TEST(SectionsAndSubreports, ListsSectionsAndFindsSubreports) {
  TEngineScope engine;
  RE_JOB job = REOpenPrintJob((kGood + "stations_with_sensors.xml").c_str());
  ASSERT_GT(job, 0) << Error(0);
  std::vector<int> codes;
  // The section codes come back in report order, one per index from 0 to REGetNSections - 1.
  for (int i = 0; i < REGetNSections(job); ++i) codes.push_back(REGetSectionCode(job, static_cast<int16_t>(i)));
  EXPECT_EQ(codes, (std::vector<int>{1000, 2000, 4000, 7000, 8000}));
  // Index 9 is past the five sections. The result is code 0, and the job's error becomes
  // RE_ERR_BADINDEX.
  EXPECT_EQ(REGetSectionCode(job, 9), 0);
  EXPECT_EQ(REGetErrorCode(job), RE_ERR_BADINDEX);

  // Section 1000 exists but holds no subreport, so the count is 0. Code 3000 further down is no
  // section of this report and gives -1 instead.
  EXPECT_EQ(REGetNSubreportsInSection(job, 1000), 0);
  ASSERT_EQ(REGetNSubreportsInSection(job, 4000), 1);
  // The subreport handle is 0 on failure, so a found subreport must have a nonzero one.
  uint32_t h = REGetNthSubreportInSection(job, 4000, 0);
  ASSERT_NE(h, 0u);
  RESubreportInfo info = Record<RESubreportInfo>();
  ASSERT_TRUE(REGetSubreportInfo(job, h, &info));
  EXPECT_STREQ(info.Name, "Sensors");
  EXPECT_EQ(info.NLinks, 1);
  // The handle for the 8000 section's first subreport goes straight into REGetSubreportInfo. The
  // test relies on that section holding one.
  ASSERT_TRUE(REGetSubreportInfo(job, REGetNthSubreportInSection(job, 8000, 0), &info));
  EXPECT_STREQ(info.Name, "Basins");
  EXPECT_EQ(info.NLinks, 0);
  EXPECT_EQ(REGetNSubreportsInSection(job, 3000), -1) << "no group header in this report";
}

TEST(SectionsAndSubreports, ASubreportJobSeesItsOwnTablesAndParameters) {
  TEngineScope engine;
  RE_JOB job = REOpenPrintJob((kGood + "stations_with_sensors.xml").c_str());
  // A subreport is opened by name from the main job and gets a job handle of its own, which the
  // table, parameter and logon calls accept.
  RE_JOB sensors = REOpenSubreport(job, "Sensors");
  ASSERT_GT(sensors, 0) << Error(job);
  RE_JOB basins = REOpenSubreport(job, "Basins");
  ASSERT_GT(basins, 0) << Error(job);
  // An unknown name gives 0, and the error text goes on the main job that was asked.
  EXPECT_EQ(REOpenSubreport(job, "Nothing"), 0);
  EXPECT_EQ(ErrorText(job), "the report has no subreport named \"Nothing\"");
  // Each job counts only its own report's tables: one for the main report, one for Sensors, none
  // for Basins.
  EXPECT_EQ(REGetNTables(job), 1);
  EXPECT_EQ(REGetNTables(sensors), 1);
  EXPECT_EQ(REGetNTables(basins), 0);
  EXPECT_EQ(REGetNParameterFields(job), 3) << "the main job lists every report's parameters";
  EXPECT_EQ(REGetNParameterFields(sensors), 1);
  RELogOnInfo l = Record<RELogOnInfo>();
  ASSERT_TRUE(REGetNthTableLogOnInfo(sensors, 0, &l));
  EXPECT_STREQ(l.ServerName, "MVDEMO");
  std::strcpy(l.ServerName, "SUBSOURCE");
  // Propagate 1 on the subreport job reaches only the subreport's tables. The main report's table
  // keeps its server.
  ASSERT_TRUE(RESetNthTableLogOnInfo(sensors, 0, &l, 1));
  RELogOnInfo mainLogon = Record<RELogOnInfo>();
  REGetNthTableLogOnInfo(job, 0, &mainLogon);
  EXPECT_STREQ(mainLogon.ServerName, "MVDEMO") << "a subreport's logon is its own";

  // Closing a subreport makes its handle unknown at once, while the main job stays open.
  EXPECT_TRUE(RECloseSubreport(sensors));
  EXPECT_EQ(REGetNTables(sensors), -1);
  EXPECT_FALSE(RECloseSubreport(job)) << "the main job is not a subreport";
  // Closing the main job closes its subreports.
  EXPECT_TRUE(REClosePrintJob(job));
  EXPECT_EQ(REGetErrorCode(basins), -1);
}

TEST(Parameters, DescribesEachParameter) {
  TEngineScope engine;
  RE_JOB job = REOpenPrintJob((kGood + "stations_with_sensors.xml").c_str());
  ASSERT_EQ(REGetNParameterFields(job), 3);
  REParameterFieldInfo p = Record<REParameterFieldInfo>();
  // Index 1 is the Sensors subreport's parameter pStation. The main job lists parameters of every
  // report, and each record names the report it belongs to.
  ASSERT_TRUE(REGetNthParameterField(job, 1, &p));
  EXPECT_STREQ(p.Name, "pStation");
  EXPECT_STREQ(p.ReportName, "Sensors");
  EXPECT_EQ(p.IsLinked, 1);
  EXPECT_EQ(p.ValueType, RE_PF_STRING);
  ASSERT_TRUE(REGetNthParameterField(job, 2, &p));
  EXPECT_STREQ(p.Name, "pState");
  EXPECT_EQ(p.IsLinked, 0);
  // pState has a default and no current value. DefaultValueSet and CurrentValueSet tell the two
  // apart.
  EXPECT_EQ(p.DefaultValueSet, 1);
  EXPECT_STREQ(p.DefaultValue, "Kansas");
  EXPECT_EQ(p.CurrentValueSet, 0);
  // Index 3 is one past the three parameters and fails with RE_ERR_BADINDEX.
  EXPECT_FALSE(REGetNthParameterField(job, 3, &p));
  EXPECT_EQ(REGetErrorCode(job), RE_ERR_BADINDEX);
  EXPECT_EQ(REGetNthParameterType(job, 0), RE_PT_REPORTPARAMETER);

  RE_JOB kinds = REOpenPrintJob((kGood + "param_kinds.xml").c_str());
  ASSERT_GT(kinds, 0) << Error(0);
  // One row per parameter of param_kinds.xml: expected type, discrete/range kind, the four flags,
  // and the default and browse texts. An empty string means the definition gives none.
  constexpr struct {
    const char* Name;
    uint16_t Type, Kind, Multiple, Nullable, NoEdit, Limits;
    const char* Default;
    const char* Browse;
  } kCases[] = {
      {"ShowMissing", RE_PF_BOOLEAN, RE_DR_DISCRETE, 0, 0, 0, 0, "False", ""},
      {"Window", RE_PF_DATETIME, RE_DR_RANGE, 0, 0, 0, 0, "", ""},
      {"Threshold", RE_PF_NUMBER, RE_DR_DISCRETE, 0, 1, 0, 1, "50", ""},
      {"Station", RE_PF_STRING, RE_DR_DISCRETEANDRANGE, 0, 0, 1, 0, "", "MV_SITES.STATION_ID"},
      {"Day", RE_PF_DATE, RE_DR_DISCRETE, 1, 0, 0, 0, "2024,03,01", ""},
  };
  // The rows are read by index 0 to 4, so they must stay in the order of the definition.
  for (int i = 0; i < 5; ++i) {
    const auto& c = kCases[i];
    SCOPED_TRACE(c.Name);
    ASSERT_TRUE(REGetNthParameterField(kinds, static_cast<int16_t>(i), &p));
    EXPECT_STREQ(p.Name, c.Name);
    EXPECT_EQ(p.ValueType, c.Type);
    EXPECT_EQ(p.DiscreteOrRangeKind, c.Kind);
    EXPECT_EQ(p.AllowMultipleValues, c.Multiple);
    EXPECT_STREQ(p.DefaultValue, c.Default);
    REParameterValueInfo vi = Record<REParameterValueInfo>();
    // The empty report name "" addresses the main report.
    ASSERT_TRUE(REGetParameterValueInfo(kinds, c.Name, "", &vi));
    EXPECT_EQ(vi.IsNullable, c.Nullable);
    EXPECT_EQ(vi.DisallowEditing, c.NoEdit);
    EXPECT_EQ(vi.HasLimits, c.Limits);
    EXPECT_EQ(vi.AllowMultipleValues, c.Multiple);
    char browse[64];
    // nullptr is also accepted as the report name here and finds the main report's parameter, as
    // "" does elsewhere.
    ASSERT_TRUE(REGetParameterBrowseField(kinds, c.Name, nullptr, browse, sizeof browse));
    EXPECT_STREQ(browse, c.Browse);
  }
  REValueInfo lo = Record<REValueInfo>(), hi = Record<REValueInfo>();
  // Threshold is the only case with HasLimits 1. Its limits read back as 0 and 100.
  ASSERT_TRUE(REGetParameterMinMaxValue(kinds, "Threshold", "", &lo, &hi));
  EXPECT_EQ(lo.viNumber, 0);
  EXPECT_EQ(hi.viNumber, 100);
  // Asking for limits that do not exist still succeeds. The low value's type is RE_PF_NOVALUE.
  ASSERT_TRUE(REGetParameterMinMaxValue(kinds, "Station", "", &lo, &hi));
  EXPECT_EQ(lo.ValueType, RE_PF_NOVALUE) << "no limits";
  // A null output record is checked before the name, so even an unknown parameter gives
  // RE_ERR_BADARGUMENT here.
  EXPECT_FALSE(REGetParameterValueInfo(kinds, "Nothing", "", nullptr));
  EXPECT_EQ(REGetErrorCode(kinds), RE_ERR_BADARGUMENT);
  REParameterValueInfo vi = Record<REParameterValueInfo>();
  EXPECT_FALSE(REGetParameterValueInfo(kinds, "Nothing", "", &vi));
  EXPECT_EQ(REGetErrorCode(kinds), RE_ERR_PARAMUNKNOWN);
  EXPECT_EQ(ErrorText(kinds), "there is no parameter \"Nothing\" in the main report");
  // The name is looked up in the named report only. A main-report parameter asked for in subreport
  // "Sub" is not found.
  EXPECT_FALSE(REGetParameterValueInfo(kinds, "Threshold", "Sub", &vi));
  EXPECT_EQ(ErrorText(kinds), "there is no parameter \"Threshold\" in subreport \"Sub\"");
}

TEST(Parameters, CurrentValuesOfListsAndSingleValues) {
  TEngineScope engine;
  RE_JOB job = REOpenPrintJob((kGood + "readings.xml").c_str());
  ASSERT_GT(job, 0);
  // A list parameter starts with no current values.
  EXPECT_EQ(REGetNParameterCurrentValues(job, "SiteList", ""), 0);
  for (const char* s : {"FTC01", "LGM01", "TOP01"}) {
    REValueInfo v = ValueOf(s, RE_PF_STRING);
    // Each add appends, so after three adds the count is 3 and index 2 is the last one added.
    ASSERT_TRUE(REAddParameterCurrentValue(job, "SiteList", "", &v)) << Error(job);
  }
  ASSERT_EQ(REGetNParameterCurrentValues(job, "SiteList", ""), 3);
  REValueInfo got = Record<REValueInfo>();
  ASSERT_TRUE(REGetNthParameterCurrentValue(job, "SiteList", "", 2, &got));
  EXPECT_STREQ(got.viString, "TOP01");
  // Index 3 is one past the three values and fails with RE_ERR_BADINDEX.
  EXPECT_FALSE(REGetNthParameterCurrentValue(job, "SiteList", "", 3, &got));
  EXPECT_EQ(REGetErrorCode(job), RE_ERR_BADINDEX);
  REParameterFieldInfo p = Record<REParameterFieldInfo>();
  // The field record at index 2, SiteList here, shows only the first of a list's values as its
  // CurrentValue.
  REGetNthParameterField(job, 2, &p);
  EXPECT_EQ(p.CurrentValueSet, 1);
  EXPECT_STREQ(p.CurrentValue, "FTC01");
  ASSERT_TRUE(REClearParameterCurrentValuesAndRanges(job, "SiteList", ""));
  EXPECT_EQ(REGetNParameterCurrentValues(job, "SiteList", ""), 0);

  // A single value: a second one is refused rather than silently replacing it.
  REValueInfo t = ValueOf("2024,03,01 00:00:00", RE_PF_DATETIME);
  ASSERT_TRUE(REAddParameterCurrentValue(job, "StartTime", "", &t));
  // The second add of the same single value is refused with RE_ERR_PARAMVALUE, and the first value
  // stays.
  EXPECT_FALSE(REAddParameterCurrentValue(job, "StartTime", "", &t));
  EXPECT_EQ(REGetErrorCode(job), RE_ERR_PARAMVALUE);
  ASSERT_TRUE(REClearParameterCurrentValuesAndRanges(job, "StartTime", ""));
  // A date is taken as the date-time at its midnight; a text is not.
  REValueInfo d = ValueOf("2024,03,02", RE_PF_DATE);
  ASSERT_TRUE(REAddParameterCurrentValue(job, "StartTime", "", &d)) << Error(job);
  ASSERT_TRUE(REGetNthParameterCurrentValue(job, "StartTime", "", 0, &got));
  EXPECT_EQ(got.ValueType, RE_PF_DATETIME);
  // viDateTime holds year, month, day, and so on, so index 2 is the day. The date 2024,03,02 comes
  // back as a datetime on the 2nd.
  EXPECT_EQ(got.viDateTime[2], 2);
  REValueInfo s = ValueOf("yesterday", RE_PF_STRING);
  // EndTime takes datetimes, and a string value is refused with RE_ERR_PARAMTYPE. The text names
  // both types.
  EXPECT_FALSE(REAddParameterCurrentValue(job, "EndTime", "", &s));
  EXPECT_EQ(REGetErrorCode(job), RE_ERR_PARAMTYPE);
  EXPECT_EQ(ErrorText(job), "parameter \"EndTime\" takes datetime values; a string value was given");
  // Limits: MinQuality is 0 to 9.
  REValueInfo q = ValueOf("12", RE_PF_INTEGER);
  // 12 is above MinQuality's upper limit of 9, so it is refused with RE_ERR_PARAMVALUE, the same
  // code as a refused second value.
  EXPECT_FALSE(REAddParameterCurrentValue(job, "MinQuality", "", &q));
  EXPECT_EQ(REGetErrorCode(job), RE_ERR_PARAMVALUE);
}

TEST(Parameters, LinkedParametersHaveNoCurrentValues) {
  TEngineScope engine;
  RE_JOB job = REOpenPrintJob((kGood + "stations_with_sensors.xml").c_str());
  REValueInfo v = ValueOf("FTC01", RE_PF_STRING);
  // A linked parameter counts -1, not 0, so it cannot be taken for an empty list. The error code
  // says why.
  EXPECT_EQ(REGetNParameterCurrentValues(job, "pStation", "Sensors"), -1);
  EXPECT_EQ(REGetErrorCode(job), RE_ERR_NOTCURRENTVALUES);
  EXPECT_FALSE(REClearParameterCurrentValuesAndRanges(job, "pStation", "Sensors"));
  EXPECT_EQ(REGetErrorCode(job), RE_ERR_NOTCURRENTVALUES);
  EXPECT_FALSE(REAddParameterCurrentValue(job, "pStation", "Sensors", &v));
  EXPECT_EQ(REGetErrorCode(job), RE_ERR_NOTCURRENTVALUES);
  EXPECT_EQ(ErrorText(job), "parameter \"pStation\" is linked: each row of the main report gives its value from "
                            "field \"STATION_ID\", so it has no current values to read or set");
  // With "" the lookup is in the main report, which has no parameter pStation.
  EXPECT_FALSE(REAddParameterCurrentValue(job, "pStation", "", &v));
  EXPECT_EQ(REGetErrorCode(job), RE_ERR_PARAMUNKNOWN) << "it belongs to the subreport";
}

TEST(Parameters, SetNthParameterFieldSetsTheCurrentValue) {
  TEngineScope engine;
  RE_JOB job = REOpenPrintJob((kGood + "param_kinds.xml").c_str());
  REParameterFieldInfo p = Record<REParameterFieldInfo>();
  ASSERT_TRUE(REGetNthParameterField(job, 0, &p));
  // RESetNthParameterField takes CurrentValueSet and CurrentValue from the record. The text is
  // parsed by the parameter's type, which is boolean for ShowMissing.
  p.CurrentValueSet = 1;
  std::strcpy(p.CurrentValue, "True");
  ASSERT_TRUE(RESetNthParameterField(job, 0, &p)) << Error(job);
  REParameterFieldInfo back = Record<REParameterFieldInfo>();
  REGetNthParameterField(job, 0, &back);
  EXPECT_EQ(back.CurrentValueSet, 1);
  EXPECT_STREQ(back.CurrentValue, "True");
  std::strcpy(p.CurrentValue, "perhaps");
  // "perhaps" is not a boolean text and is refused with RE_ERR_PARAMTYPE. The value set before
  // stays.
  EXPECT_FALSE(RESetNthParameterField(job, 0, &p));
  EXPECT_EQ(REGetErrorCode(job), RE_ERR_PARAMTYPE);
  p.CurrentValueSet = 0;
  // CurrentValueSet 0 clears the current value. The text left in CurrentValue is not parsed.
  ASSERT_TRUE(RESetNthParameterField(job, 0, &p));
  REGetNthParameterField(job, 0, &back);
  EXPECT_EQ(back.CurrentValueSet, 0);

  // A job starts with the prompt dialog allowed (1) until RESetAllowPromptDialog changes it.
  EXPECT_EQ(REGetAllowPromptDialog(job), 1);
  ASSERT_TRUE(RESetAllowPromptDialog(job, 0));
  EXPECT_EQ(REGetAllowPromptDialog(job), 0);
}

// The counts and indexes of the interface are 16-bit: a report with more
// parameters than that is refused with a text, not counted as a negative
// number that reads as a failure without one.
TEST(Parameters, MoreParametersThanA16BitCountAreRefusedWithAText) {
  TEngineScope engine;
  // Each case writes a definition with that many number parameters, p0, p1 and so on, to a
  // temporary file.
  const struct {
    const char* Label;
    int Params;
    int Expected;  // REGetNParameterFields
  } kCases[] = {
      {"the most that fits", 32767, 32767},
      {"one more", 32768, -1},
      {"beyond the sign bit of a wrapped count", 40000, -1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Label);
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<report version=\"1\">\n<parameters>";
    for (int i = 0; i < c.Params; ++i) xml += "<parameter name=\"p" + std::to_string(i) + "\" type=\"number\"/>";
    xml += "</parameters>\n</report>\n";
    char path[] = "/tmp/rpeng-many-params-XXXXXX.xml";
    // mkstemps keeps the last 4 characters, ".xml", and replaces the six X's before them.
    int fd = mkstemps(path, 4);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, xml.data(), xml.size()), static_cast<ssize_t>(xml.size()));
    close(fd);
    RE_JOB job = REOpenPrintJob(path);
    // The file is unlinked as soon as the job is open. The calls after this work without it.
    unlink(path);
    // Even the oversized report opens. Only the parameter count is refused.
    ASSERT_GT(job, 0) << Error(0);
    EXPECT_EQ(REGetNParameterFields(job), c.Expected);
    // 32767 is the largest int16_t, so the last index, 32766, is still reachable and must read
    // back as "p32766".
    if (c.Expected > 0) {
      REParameterFieldInfo p = Record<REParameterFieldInfo>();
      ASSERT_TRUE(REGetNthParameterField(job, static_cast<int16_t>(c.Expected - 1), &p)) << Error(job);
      EXPECT_EQ(std::string(p.Name), "p" + std::to_string(c.Expected - 1));
    } else {
      // Counts of 32768 and above give -1 with RE_ERR_TOOMANY instead of a count wrapped into a
      // 16-bit value. 40000 would wrap to -25536.
      EXPECT_EQ(REGetErrorCode(job), RE_ERR_TOOMANY);
      EXPECT_EQ(ErrorText(job), "the report has " + std::to_string(c.Params) +
                                    " parameters, more than the 32767 that the engine's interface can count and "
                                    "reach; split the report into smaller reports");
    }
    REClosePrintJob(job);
  }
}

TEST(Parameters, ConvertsValueTextsBothWays) {
  TEngineScope engine;
  REValueInfo v = Record<REValueInfo>();
  // 2024 is a leap year, so 29 February is valid. 2024,02,30 below is not.
  ASSERT_TRUE(REConvertPFInfoToVInfo("2024,02,29 23:59:59", RE_PF_DATETIME, &v));
  EXPECT_EQ(v.viDateTime[0], 2024);
  EXPECT_EQ(v.viDateTime[5], 59);
  char text[RE_VALUE_LEN];
  // type starts as 99 so the check proves the call writes it.
  uint16_t type = 99;
  ASSERT_TRUE(REConvertVInfoToPFInfo(&v, &type, text));
  EXPECT_EQ(type, RE_PF_DATETIME);
  EXPECT_STREQ(text, "2024,02,29 23:59:59");
  // An impossible date is a type error, RE_ERR_PARAMTYPE, on job 0, with the rejected text quoted.
  EXPECT_FALSE(REConvertPFInfoToVInfo("2024,02,30", RE_PF_DATE, &v));
  EXPECT_EQ(REGetErrorCode(0), RE_ERR_PARAMTYPE);
  EXPECT_EQ(ErrorText(0), "\"2024,02,30\" is not a date value");
  // A type number the engine does not know is a bad argument, not a type error.
  EXPECT_FALSE(REConvertPFInfoToVInfo("1", 13, &v));
  EXPECT_EQ(REGetErrorCode(0), RE_ERR_BADARGUMENT);
}

TEST(QueryAndSummary, GivesQueryTextOr515) {
  TEngineScope engine;
  RE_JOB job = REOpenPrintJob((kGood + "stations_with_sensors.xml").c_str());
  RE_HANDLE h = 0;
  int32_t len = 0;
  ASSERT_TRUE(REGetSQLQuery(job, &h, &len));
  std::string sql = HandleText(h, len);
  // The query text comes back as the definition gives it, with its line breaks and parameter
  // markers such as :SiteList and :SiteList.count.
  EXPECT_EQ(sql, "SELECT STATION_ID, CITY, STATE FROM MV_SITES\nWHERE (:SiteList.count = 0 OR STATION_ID IN "
                 "(:SiteList))\nORDER BY STATION_ID");
  RE_JOB sub = REOpenSubreport(job, "Sensors");
  ASSERT_TRUE(REGetSQLQuery(sub, &h, &len));
  // The subreport job gives its own query, which refers to the linked parameter :pStation.
  EXPECT_NE(HandleText(h, len).find("STE_STATION_ID = :pStation"), std::string::npos);

  RE_JOB notice = REOpenPrintJob((kGood + "no_query.xml").c_str());
  ASSERT_GT(notice, 0) << Error(0);
  // A report without a query fails with RE_ERR_NOSQL and has no tables.
  EXPECT_FALSE(REGetSQLQuery(notice, &h, &len));
  EXPECT_EQ(REGetErrorCode(notice), RE_ERR_NOSQL);
  EXPECT_EQ(REGetNTables(notice), 0);
}

TEST(QueryAndSummary, SummaryInformation) {
  TEngineScope engine;
  RE_JOB job = REOpenPrintJob((kGood + "readings.xml").c_str());
  RESummaryInfo s = Record<RESummaryInfo>();
  ASSERT_TRUE(REGetReportSummaryInfo(job, &s));
  EXPECT_STREQ(s.Title, "Readings");
  EXPECT_STREQ(s.Subject, "Test report: readings in a range");
  EXPECT_STREQ(s.Author, "Engine tests");
  EXPECT_STREQ(s.Keywords, "readings");
  // Comments keeps its line break and the second line's leading spaces.
  EXPECT_STREQ(s.Comments, "First line.\n  Indented second line.");
}

// The result has a disk destination. The strcpy calls need dll, and RE_DEST_DISK, to fit
// FormatDLLName and DestinationDLLName.
REExportOptions Export(const char* dll, uint32_t type, const void* formatOptions, const REDiskOptions* disk) {
  REExportOptions e = Record<REExportOptions>();
  std::strcpy(e.FormatDLLName, dll);
  e.FormatType = type;
  e.FormatOptions = formatOptions;
  std::strcpy(e.DestinationDLLName, RE_DEST_DISK);
  e.DestinationOptions = disk;
  return e;
}

TEST(Output, RefusesUnknownOrUnavailableOutputsClearly) {
  TEngineScope engine;
  RE_JOB job = REOpenPrintJob((kGood + "readings.xml").c_str());
  // Starting a job before any output has been chosen fails with RE_ERR_NOOUTPUT.
  EXPECT_FALSE(REStartPrintJob(job, 1));
  EXPECT_EQ(REGetErrorCode(job), RE_ERR_NOOUTPUT);

  REDiskOptions disk = Record<REDiskOptions>();
  std::strcpy(disk.FileName, "/tmp/never-written.out");
  constexpr struct {
    const char* Dll;
    uint32_t Type;
    int Code;
  } kCases[] = {
      {"rxf_nothing.dll", 0, RE_ERR_EXPORTFORMAT}, {RE_FMT_SEPV, 7, RE_ERR_EXPORTFORMAT},
      {RE_FMT_PDF, 1, RE_ERR_EXPORTFORMAT},        {RE_FMT_XLS, 3, RE_ERR_EXPORTFORMAT},
      {RE_FMT_WORD, 1, RE_ERR_EXPORTFORMAT},       {RE_FMT_RTF, 2, RE_ERR_EXPORTFORMAT},
  };
  // Each case is either an unknown format name or a known name with a type number the engine
  // refuses. All give RE_ERR_EXPORTFORMAT.
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.Dll) + " " + std::to_string(c.Type));
    REExportOptions e = Export(c.Dll, c.Type, nullptr, &disk);
    EXPECT_FALSE(REExportTo(job, &e));
    EXPECT_EQ(REGetErrorCode(job), c.Code);
  }
  // The error text is the last case's. It names format and type, and lists the known ones after
  // "known: ".
  EXPECT_EQ(ErrorText(job).rfind("unknown export format \"rxf_rtf.dll\" type 2; known: ", 0), 0u) << ErrorText(job);
  // A disk destination with an empty file name is refused with RE_ERR_EXPORTDEST.
  REDiskOptions noName = Record<REDiskOptions>();
  REExportOptions e = Export(RE_FMT_XML, 0, nullptr, &noName);
  EXPECT_FALSE(REExportTo(job, &e));
  EXPECT_EQ(REGetErrorCode(job), RE_ERR_EXPORTDEST);
  e = Export(RE_FMT_XML, 0, nullptr, &disk);
  // A destination name other than disk is refused with the same RE_ERR_EXPORTDEST.
  std::strcpy(e.DestinationDLLName, "rxd_mapi.dll");
  EXPECT_FALSE(REExportTo(job, &e));
  EXPECT_EQ(REGetErrorCode(job), RE_ERR_EXPORTDEST);

  EXPECT_FALSE(REOutputToPrinter(job, -1));
  EXPECT_EQ(REGetErrorCode(job), RE_ERR_BADARGUMENT);
}

// A page range is honoured by PDF and printing; the other formats refuse
// one rather than write the whole report as if it had been.
TEST(Output, PageRangesAreForPdfAndPrintingOnly) {
  TEngineScope engine;
  RE_JOB job = REOpenPrintJob((kGood + "readings.xml").c_str());
  REDiskOptions disk = Record<REDiskOptions>();
  std::strcpy(disk.FileName, "/tmp/never-written.out");
  REPdfOptions pdf = Record<REPdfOptions>();
  REExcelOptions xls = Record<REExcelOptions>();
  REHtmlOptions html = Record<REHtmlOptions>();
  REWordOptions word = Record<REWordOptions>();
  // All four records ask for pages 2 to 3. PDF accepts the range, and the other three formats must
  // refuse it.
  pdf.UsePageRange = xls.UsePageRange = html.UsePageRange = word.UsePageRange = 1;
  pdf.FirstPageNo = xls.FirstPageNo = html.FirstPageNo = word.FirstPageNo = 2;
  pdf.LastPageNo = xls.LastPageNo = html.LastPageNo = word.LastPageNo = 3;
  REExportOptions e = Export(RE_FMT_PDF, 0, &pdf, &disk);
  EXPECT_TRUE(REExportTo(job, &e)) << Error(job);
  const struct {
    const char* Dll;
    uint32_t Type;
    const void* Options;
    const char* Named;
  } kRefused[] = {{RE_FMT_XLS, 9, &xls, "workbook"}, {RE_FMT_HTML, 3, &html, "HTML"}, {RE_FMT_WORD, 0, &word, "Word"}};
  for (const auto& c : kRefused) {
    SCOPED_TRACE(c.Dll);
    e = Export(c.Dll, c.Type, c.Options, &disk);
    EXPECT_FALSE(REExportTo(job, &e));
    EXPECT_EQ(REGetErrorCode(job), RE_ERR_BADARGUMENT);
    // Each refusal text names the format and says its exports take the whole report.
    EXPECT_NE(ErrorText(job).find(std::string(c.Named) + " exports take the whole report"), std::string::npos)
        << ErrorText(job);
  }
  // A first page of 4 against a last page of 3 is refused. The text names both pages.
  pdf.FirstPageNo = 4;
  e = Export(RE_FMT_PDF, 0, &pdf, &disk);
  EXPECT_FALSE(REExportTo(job, &e));
  EXPECT_EQ(ErrorText(job), "the page range ends at page 3, before its first page 4");
  REPrintOptions o = Record<REPrintOptions>();
  // Print options refuse the same reversed range with RE_ERR_BADARGUMENT.
  o.StartPageN = 4;
  o.StopPageN = 3;
  EXPECT_FALSE(RESetPrintOptions(job, &o));
  EXPECT_EQ(REGetErrorCode(job), RE_ERR_BADARGUMENT);
}

TEST(Output, AParameterWithoutValueStopsTheRunBeforeAnythingIsWritten) {
  TEngineScope engine;
  RE_JOB job = REOpenPrintJob((kGood + "readings.xml").c_str());
  REDiskOptions disk = Record<REDiskOptions>();
  std::string out = std::string(MV_BINARY_DIR) + "/rpeng-missing-param.csv";
  // Any file from an earlier run is removed, so the access check at the end shows what this run
  // did.
  std::remove(out.c_str());
  std::strcpy(disk.FileName, out.c_str());
  RESepValOptions sep = Record<RESepValOptions>();
  sep.StringDelimiter = '"';
  std::strcpy(sep.FieldDelimiter, ",");
  REExportOptions e = Export(RE_FMT_SEPV, 3, &sep, &disk);
  // Choosing the export succeeds. The missing parameter is found only when the run starts.
  ASSERT_TRUE(REExportTo(job, &e)) << Error(job);
  EXPECT_FALSE(REStartPrintJob(job, 1));
  EXPECT_EQ(REGetErrorCode(job), RE_ERR_PARAMMISSING);
  EXPECT_EQ(ErrorText(job), "parameter \"StartTime\" of the report has no value and no default, and the engine does "
                            "not prompt for values; give it a value (REAddParameterCurrentValue) or a default in the "
                            "definition");
  // The output file does not exist, so the run stopped before writing anything.
  EXPECT_NE(access(out.c_str(), F_OK), 0);
}

TEST(Output, PrinterChoiceAndPrintOptionsAreKept) {
  TEngineScope engine;
  RE_JOB job = REOpenPrintJob((kGood + "readings.xml").c_str());
  REPrintOptions o = Record<REPrintOptions>();
  ASSERT_TRUE(REGetPrintOptions(job, &o));
  EXPECT_EQ(o.nReportCopies, 1);
  o.nReportCopies = 3;
  // The copy count set here is kept on the job and read back as 3.
  ASSERT_TRUE(RESetPrintOptions(job, &o));
  REPrintOptions back = Record<REPrintOptions>();
  REGetPrintOptions(job, &back);
  EXPECT_EQ(back.nReportCopies, 3);
  REDeviceSettings d = Record<REDeviceSettings>();
  d.Orientation = 2;
  EXPECT_TRUE(RESelectPrinter(job, "Generic PDF", "FilePDF", "file:///tmp/x.pdf", &d));
  d.Orientation = 5;
  // The refused call has an empty printer name and port as well as Orientation 5, so it does not
  // show which one alone is refused.
  EXPECT_FALSE(RESelectPrinter(job, "", "FilePDF", "", &d));
  EXPECT_EQ(REGetErrorCode(job), RE_ERR_BADARGUMENT);
  EXPECT_TRUE(REEnableProgressDialog(job, 0));
}

TEST(EngineSession, TempFolderMustExist) {
  TEngineScope engine;
  // The temporary folder must already exist. A missing one is refused with RE_ERR_BADARGUMENT on
  // job 0.
  EXPECT_FALSE(RESetTempFilePath("/no/such/folder"));
  EXPECT_EQ(REGetErrorCode(0), RE_ERR_BADARGUMENT);
  EXPECT_TRUE(RESetTempFilePath("/tmp"));
}

}  // namespace
