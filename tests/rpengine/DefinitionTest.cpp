// Report definition files: what a good one reads as, and the message a
// faulty one is refused with.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <string>
#include <vector>

#include "DefinitionReader.h"

using namespace mv::rpe;

namespace {

const std::string kBad = std::string(MV_TEST_DATA_DIR) + "/rpengine/bad/";
const std::string kGood = std::string(MV_TEST_DATA_DIR) + "/rpengine/good/";
const std::string kDemo = std::string(MV_SOURCE_DIR) + "/rpengine/demo/";

// Lists the files of `dir` whose names end in ".xml", each prefixed with `dir`, so `dir` must end
// in a slash. An unopenable folder yields an empty list.
std::vector<std::string> XmlFiles(const std::string& dir) {
  std::vector<std::string> out;
  // The entries "." and ".." are skipped by the length test below. A name such as "a.xml" (5 > 4
  // characters, suffix ".xml") is kept, while a bare ".xml" is not.
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > 4 && n.substr(n.size() - 4) == ".xml") out.push_back(dir + n);
    }
    closedir(d);
  }
  // readdir returns entries in no set order. Sorting lets the caller compare this list with its
  // own sorted list.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(DefinitionReader, RefusesFaultsNamingFileLineAndFault) {
  // One row per faulty fixture in the bad folder: the line the fault is reported on and the exact
  // reason text.
  constexpr struct {
    const char* File;
    int Line;
    const char* Reason;
  } kCases[] = {
      {"report_not_well_formed.xml", 5, "not well-formed XML: Start-end tags mismatch"},
      {"report_wrong_root.xml", 2, "the root element must be <report>, not <rapport>"},
      {"report_without_version.xml", 2, "<report> has no version attribute; write version=\"1\""},
      {"report_newer_version.xml", 2, "format version 2 is newer than this engine reads (up to 1)"},
      {"report_misspelt_element.xml", 4,
       "unknown element <layuot> inside <report>; expected one of: summary, options, page, tables, parameters, "
       "query, readiness, layout"},
      {"field_misspelt_attribute.xml", 7,
       "unknown attribute \"nme\" on <field>; known attributes: name, caption, type, format, width, align"},
      {"param_unknown_type.xml", 4,
       "parameter \"StartTime\" has unknown type \"datetim\"; known: number, currency, boolean, date, string, "
       "datetime, time, integer, color, char, long, stringhandle, novalue"},
      {"param_bad_default.xml", 5,
       "default \"yesterday\" of parameter \"StartTime\" is not a datetime value (write yyyy-mm-dd hh:nn:ss)"},
      {"param_declared_twice.xml", 5, "parameter \"SiteList\" is declared twice"},
      {"param_two_defaults_one_value.xml", 4,
       "parameter \"Region\" has 2 defaults but takes one value; add multiple=\"true\" or keep one default"},
      {"param_bad_name.xml", 4,
       "parameter name \"Start Time\" must start with a letter or _ and hold only letters, digits and _"},
      {"query_undeclared_placeholder.xml", 10,
       "the query uses :StartTme, which is not a declared parameter of the report"},
      {"query_unterminated_string.xml", 6, "the query has an unterminated string literal ('...')"},
      {"query_without_tables.xml", 3,
       "the report has a query but no <tables>; name at least one table, whose logon the query runs with"},
      {"text_unclosed_brace.xml", 6,
       "the { at position 11 of \"Data from {StartTime to the end\" is not closed; write {{ for a brace"},
      {"text_page_number_in_report_header.xml", 5,
       "{PageNumber} can only stand in the page header or the page footer"},
      {"text_field_in_page_footer.xml", 7,
       "{STATION_ID} is not a parameter; a page header or footer has no row, so it can show parameters, "
       "PageNumber, PageCount, PrintTime and ReportTitle only"},
      {"total_in_group_header.xml", 8,
       "{sum(VALUE)}: totals can only stand in a group footer or the report footer, where their rows are complete"},
      {"total_unknown_function.xml", 11, "function=\"median\" is unknown; known: count, sum, avg, min, max"},
      {"total_not_under_detail_field.xml", 11, "a total stands under a detail field, and \"QUALITY\" is not one"},
      {"format_two_decimal_points.xml", 7, "the number format \"0.0.0\" has two decimal points"},
      {"group_on_same_field_twice.xml", 7, "the report is grouped on field \"STATION_ID\" twice"},
      {"subreport_inside_subreport.xml", 11, "a subreport cannot hold another subreport"},
      {"subreport_link_in_report_header.xml", 7,
       "linked parameter \"pStation\" of subreport \"Sensors\" is fed from the main report's row, and the report "
       "header has none; place the subreport in a group section or the detail"},
      {"subreport_twice_same_name.xml", 10, "there are two subreports named \"Sensors\""},
      {"link_on_main_report_parameter.xml", 4,
       "parameter \"pStation\" has link=, which only a subreport's parameter can have"},
      {"readiness_unknown_kind.xml", 5, "kind=\"latest\" of <readiness> must be newest or percent"},
      {"readiness_undeclared_placeholder.xml", 10,
       "the readiness query uses :SiteList, which is not a declared parameter of the report"},
      {"readiness_without_tables.xml", 3,
       "the report has a <readiness> query but no <tables>; name at least one table, whose logon the query runs "
       "with"},
      {"readiness_in_subreport.xml", 9,
       "unknown element <readiness> inside <subreport>; expected one of: tables, parameters, query, layout"},
      {"page_line_without_text.xml", 5, "<line> holds no <text>"},
      {"page_line_in_report_header.xml", 5,
       "unknown element <line> inside <report-header>; expected one of: text, subreport"},
      {"page_line_holding_a_total.xml", 7, "unknown element <totals> inside <line>; expected one of: text"},
      {"page_margin_without_unit.xml", 3,
       "attribute margins=\"wide\" is not a length; write a number with mm, cm, in or pt (\"15mm\")"},
  };
  // Collects each path the table names, so that the folder listing can be checked against it
  // afterwards.
  std::vector<std::string> covered;
  for (const auto& c : kCases) {
    // Puts the fixture name on any failure raised in this iteration.
    SCOPED_TRACE(c.File);
    covered.push_back(kBad + c.File);
    try {
      ReadDefinitionFile(kBad + c.File);
      // ADD_FAILURE, unlike FAIL, does not return, so the remaining cases still run.
      ADD_FAILURE() << "accepted";
    } catch (const EDefinitionError& e) {
      EXPECT_EQ(e.Reason(), c.Reason);
      EXPECT_EQ(e.Line(), c.Line);
      // what() joins path, line and reason, for example "<kBad>param_bad_default.xml:5: default
      // \"yesterday\" ...".
      EXPECT_EQ(std::string(e.what()), kBad + c.File + ":" + std::to_string(c.Line) + ": " + c.Reason);
    }
  }
  // Every fixture of the folder has its row here.
  std::sort(covered.begin(), covered.end());
  // Fails when a fixture in the folder has no row in the table, or when a row names a file the
  // folder lacks.
  EXPECT_EQ(covered, XmlFiles(kBad));
}

TEST(DefinitionReader, MissingOrUnreadableFileIsAFileError) {
  try {
    ReadDefinitionFile(kGood + "no_such_report.xml");
    // FAIL returns from the test, so the folder check below is skipped when this read is wrongly
    // accepted.
    FAIL() << "accepted";
  } catch (const EDefinitionFileError& e) {
    EXPECT_EQ(std::string(e.what()),
              "cannot open the report definition \"" + kGood + "no_such_report.xml\": No such file or directory");
  }
  // A directory path opens as no readable file and must raise the file error, not a definition
  // fault.
  EXPECT_THROW(ReadDefinitionFile(kGood), EDefinitionFileError);  // a folder
}

TEST(DefinitionReader, ReadsTheWholeModel) {
  TReportFile f = ReadDefinitionFile(kGood + "readings.xml");
  EXPECT_EQ(f.Summary.Title, "Readings");
  EXPECT_EQ(f.Summary.Author, "Engine tests");
  // Comments keep their lines, without the indentation they share.
  EXPECT_EQ(f.Summary.Comments, "First line.\n  Indented second line.");
  EXPECT_EQ(f.Page.PaperName, "A4");
  EXPECT_DOUBLE_EQ(f.Page.WidthMm, 210);
  EXPECT_EQ(f.Main.Name, "readings");
  ASSERT_EQ(f.Main.Tables.size(), 2u);
  EXPECT_EQ(f.Main.Tables[1].Name, "MV_SITES");
  EXPECT_EQ(f.Main.Tables[1].DataSource, "MVDEMO");

  ASSERT_EQ(f.Main.Params.size(), 5u);
  // Parameters keep their declaration order, so index 2 is the third declared one.
  const TParamDef& sites = f.Main.Params[2];
  EXPECT_EQ(sites.Name, "SiteList");
  EXPECT_EQ(sites.Type, TParamType::String);
  EXPECT_TRUE(sites.Multiple);
  EXPECT_EQ(sites.BrowseField, "MV_SITES.STATION_ID");
  const TParamDef& q = f.Main.Params[4];
  ASSERT_EQ(q.Defaults.size(), 1u);
  EXPECT_EQ(q.Defaults[0].Integer, 0);
  // Min and Max are optional values, and both must be present before Max is read.
  ASSERT_TRUE(q.Min && q.Max);
  EXPECT_EQ(q.Max->Integer, 9);

  // Placeholders in order, mapped to their parameters.
  std::vector<std::string> names;
  // A placeholder with Count set is listed with a ".count" suffix. The expected list shows that
  // each of these comes just before the plain placeholder of the same parameter.
  for (const auto& p : f.Main.Query.Placeholders()) names.push_back(p.Name + (p.Count ? ".count" : ""));
  EXPECT_EQ(names, (std::vector<std::string>{"StartTime", "EndTime", "SiteList.count", "SiteList", "SensorList.count",
                                             "SensorList", "MinQuality"}));
  // Each entry is the index into Params of the placeholder at the same position. For example,
  // "SiteList.count" and "SiteList" both map to 2, matching Params[2] above.
  EXPECT_EQ(f.Main.PlaceholderParams, (std::vector<int>{0, 1, 2, 2, 3, 3, 4}));
  // The query text begins with SELECT once its indentation is gone.
  EXPECT_EQ(f.Main.Query.Text().substr(0, 17), "SELECT d.STATION_");  // dedented

  ASSERT_EQ(f.Main.Groups.size(), 2u);
  EXPECT_EQ(f.Main.Groups[0].Field, "STATION_ID");
  EXPECT_EQ(f.Main.Groups[1].Field, "SENSORNAME");
  // The sensor footer's totals and texts share slots for the same aggregate.
  std::vector<std::string> slots;
  // Each aggregate is rendered as function(field). An aggregate with an empty field shows as
  // "count()".
  for (const TAggregateDef& a : f.Main.Groups[1].Aggregates)
    slots.push_back(std::string(AggFunctionName(a.Function)) + "(" + a.Field + ")");
  EXPECT_EQ(slots, (std::vector<std::string>{"sum(VALUE)", "count(READING_TIME)", "count()", "count(VALUE)",
                                             "min(VALUE)", "max(VALUE)", "avg(VALUE)"}));
  ASSERT_EQ(f.Main.Fields.size(), 5u);
  EXPECT_EQ(f.Main.Fields[2].Type, TFieldType::DateTime);
  // The arguments run year, month, day, hour, minute, second. The field's format drops the
  // seconds, giving "07:05".
  EXPECT_EQ(f.Main.Fields[2].Format.Date.Format({2024, 3, 1, 7, 5, 9}), "2024-03-01 07:05");
  EXPECT_EQ(f.Main.Fields[3].Align, TAlign::Left);
  // Left is the default, and AlignSet being false shows the definition did not state it.
  EXPECT_FALSE(f.Main.Fields[3].AlignSet);

  std::vector<int> codes;
  for (const auto& s : f.Main.Sections()) codes.push_back(s.first);
  // Pins the exact order of the section codes Sections() yields. Note that 5001 comes before 5000.
  EXPECT_EQ(codes, (std::vector<int>{1000, 2000, 3000, 3001, 4000, 5001, 5000, 7000, 8000}));
  ASSERT_EQ(f.Main.PageFooter.Items.size(), 2u);
  EXPECT_TRUE(f.Main.PageFooter.Items[1].Text.UsesPageNumbers());
}

TEST(DefinitionReader, ReadsSubreportsWithTheirPlaceAndLinks) {
  TReportFile f = ReadDefinitionFile(kGood + "stations_with_sensors.xml");
  ASSERT_EQ(f.Subreports.size(), 2u);
  const TReportDef& sensors = f.Subreports[0];
  EXPECT_EQ(sensors.Name, "Sensors");
  // A subreport records the code of the section it is placed in.
  EXPECT_EQ(sensors.PlacedInSection, 4000);
  ASSERT_EQ(sensors.Params.size(), 1u);
  EXPECT_EQ(sensors.Params[0].LinkField, "STATION_ID");
  EXPECT_EQ(f.Subreports[1].Name, "Basins");
  EXPECT_EQ(f.Subreports[1].PlacedInSection, 8000);
  EXPECT_TRUE(f.Subreports[1].Tables.empty());
  // A subreport has no page sections.
  std::vector<int> codes;
  for (const auto& s : sensors.Sections()) codes.push_back(s.first);
  // The subreport lists three section codes, against nine for the main report above.
  EXPECT_EQ(codes, (std::vector<int>{1000, 4000, 8000}));
  ASSERT_EQ(f.Main.Detail.Items.size(), 1u);
  // Subreport holds an index into f.Subreports, here 0, which is "Sensors".
  EXPECT_EQ(f.Main.Detail.Items[0].Subreport, 0);
}

TEST(DefinitionReader, PageSetupTurnsForLandscapeAndTakesUnits) {
  // Letter is 215.9 × 279.4 mm, and landscape swaps the two sides. Margins of 0.5 in are 12.7 mm.
  // margin-top='36pt' is 36/72 in, also 12.7 mm, overriding the shared margin with the same value.
  TReportFile f = ParseDefinition(
      "<report version='1'><page paper='letter' orientation='landscape' margins='0.5in' margin-top='36pt'/></report>",
      "inline.xml");
  // The paper name is stored as "Letter" though written 'letter'.
  EXPECT_EQ(f.Page.PaperName, "Letter");
  EXPECT_DOUBLE_EQ(f.Page.WidthMm, 279.4);
  EXPECT_DOUBLE_EQ(f.Page.HeightMm, 215.9);
  EXPECT_DOUBLE_EQ(f.Page.MarginLeftMm, 12.7);
  EXPECT_DOUBLE_EQ(f.Page.MarginTopMm, 12.7);
}

// A <line> of the page footer puts its texts on one line: the first
// starts it, the others stand beside it; a plain <text> after it is a line
// of its own, as before.
TEST(DefinitionReader, PageLineHoldsTextsSideBySide) {
  TReportFile f = ParseDefinition(
      "<report version='1'><layout><page-footer>"
      "<line><text align='left'>Printed {PrintTime:yyyy-mm-dd}</text><text align='right'>Page {PageNumber}</text></line>"
      "<text align='center'>Own line</text>"
      "</page-footer></layout></report>",
      "inline.xml");
  const std::vector<TSectionItem>& items = f.Main.PageFooter.Items;
  ASSERT_EQ(items.size(), 3u);
  // The first text of a <line> starts a new line, so Beside is false.
  EXPECT_FALSE(items[0].Beside);
  EXPECT_EQ(items[0].Align, TAlign::Left);
  // Every later text in the same <line> has Beside set.
  EXPECT_TRUE(items[1].Beside);
  EXPECT_EQ(items[1].Align, TAlign::Right);
  EXPECT_TRUE(items[1].Text.UsesPageNumbers());
  // A plain <text> after the <line> starts a line of its own again.
  EXPECT_FALSE(items[2].Beside);
  EXPECT_EQ(items[2].Align, TAlign::Center);
}

TEST(DefinitionReader, BracesAndFormatsInTexts) {
  TReportFile f = ParseDefinition(
      "<report version='1'><parameters><parameter name='pReportTime' type='date'/></parameters><layout>"
      "<report-header><text>{{literal}} for {pReportTime:dd mmm yyyy} at {PrintTime:hh:nn}</text></report-header>"
      "</layout></report>",
      "inline.xml");
  // at(0) throws instead of reading past an empty item list.
  const TTextTemplate& t = f.Main.ReportHeader.Items.at(0).Text;
  // The four parts are: the literal up to the first placeholder, the parameter, the literal " at
  // ", and the print time.
  ASSERT_EQ(t.Parts.size(), 4u);
  // A doubled brace "{{" reads as one literal "{", while "}}" after it reads as "}".
  EXPECT_EQ(t.Parts[0].Text, "{literal} for ");
  EXPECT_EQ(t.Parts[1].Kind, TTextPart::TKind::Param);
  // "dd mmm yyyy" gives a two-digit day, a short month name and a four-digit year: 29 Feb 2024.
  EXPECT_EQ(t.Parts[1].Format.Date.Format({2024, 2, 29, 0, 0, 0}), "29 Feb 2024");
  EXPECT_EQ(t.Parts[3].Kind, TTextPart::TKind::PrintTime);
  // In "hh:nn", nn is minutes, so 6:05 shows as "06:05".
  EXPECT_EQ(t.Parts[3].Format.Date.Format({2024, 2, 29, 6, 5, 0}), "06:05");
}

// The reports shipped for operators: each reads, and its report header shows
// the data range it covers (the reserved StartTime and EndTime), so a reader
// of a caught-up report sees which period it is about.
TEST(DefinitionReader, DemoReportsReadAndShowTheirDataRange) {
  std::vector<std::string> demos = XmlFiles(kDemo);
  // The lower bound keeps the loop from passing with no files, for example when the demo folder is
  // not found.
  ASSERT_GE(demos.size(), 4u);
  ASSERT_LE(demos.size(), 7u);
  for (const std::string& path : demos) {
    SCOPED_TRACE(path);
    TReportFile f = ReadDefinitionFile(path);
    EXPECT_FALSE(f.Summary.Title.empty());
    bool from = false, to = false;
    for (const TSectionItem& item : f.Main.ReportHeader.Items)
      for (const TTextPart& p : item.Text.Parts)
        if (p.Kind == TTextPart::TKind::Param) {
          // For a Param part, Text holds the parameter's name.
          from |= p.Text == "StartTime";
          to |= p.Text == "EndTime";
        }
    EXPECT_TRUE(from && to) << "the report header must show {StartTime} and {EndTime}";
    // EndTime is excluded: "2024-03-01 to 2024-03-02" reads as two days, so
    // every range printed says "to before" the end, with its time.
    for (const TSectionDef* s : {&f.Main.ReportHeader, &f.Main.PageHeader})
      for (const TSectionItem& item : s->Items)
        for (std::size_t k = 0; k < item.Text.Parts.size(); ++k) {
          const TTextPart& p = item.Text.Parts[k];
          if (p.Kind != TTextPart::TKind::Param || p.Text != "EndTime") continue;
          SCOPED_TRACE("line " + std::to_string(item.Line));
          // Ensures the part before EndTime exists before it is indexed. ASSERT returns from the
          // test here.
          ASSERT_GT(k, 0u);
          EXPECT_TRUE(item.Text.Parts[k - 1].Text.ends_with(" to before ")) << item.Text.Parts[k - 1].Text;
          // The EndTime format must include hours and minutes, so the end of the range is printed
          // with its time.
          EXPECT_NE(p.Format.Pattern.find("hh:nn"), std::string::npos) << p.Format.Pattern;
        }
    // FindParam gives a non-negative index for a declared name, so each demo must declare
    // pReportTime.
    EXPECT_GE(f.Main.FindParam("pReportTime"), 0);
    // A scheduler that waits for data can ask each of them how far their
    // data are complete.
    EXPECT_NE(f.Readiness.Kind, TReadinessKind::None) << "the report declares no <readiness>";
  }
}

}  // namespace
