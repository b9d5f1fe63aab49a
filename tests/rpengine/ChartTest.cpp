// Charts: the <chart> element read and refused, points collected within a
// bounded size, and the chart drawn into PDF (text checked with poppler)
// and into HTML as inline SVG (parsed back as XML).
#include "support/TestFiles.h"
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Chart.h"
#include "ChartLayout.h"
#include "DefinitionReader.h"
#include "PdfWriter.h"
#include "Writers.h"
#include "rpengine/WriterLayout.h"

using namespace mv::rpe;

namespace {

using mv::test::ReadFile;
using mv::test::Shell;

// Substring test, used both for error messages and for text taken from the written files.
bool Has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

std::string Report(const std::string& footer) {
  return "<report version='1'><tables><table name='MV_DATA1' data-source='MVDEMO'/></tables>"
         "<query>SELECT * FROM MV_DATA1</query>\n<layout><group field='STATION_ID'><footer>\n" + footer +
         "\n</footer></group></layout></report>";
}

// ---- The definition ----------------------------------------------------------

TEST(ChartDefinition, ReadsEveryAttribute) {
  // The title "Rain at {STATION_ID}" is parsed into two parts, plain text and then a field, as the
  // checks on Title.Parts below expect.
  TReportFile f = ParseDefinition(
      Report("<chart type='bar' time='READING_TIME' value='VALUE' series='STATION_ID, SENSORNAME' bars='max' "
             "height='6cm' title='Rain at {STATION_ID}' value-label='Rain (mm)'/>"),
      "chart.xml");
  const TSectionItem& item = f.Main.Groups.at(0).Footer.Items.at(0);
  ASSERT_EQ(item.Kind, TSectionItem::TKind::Chart);
  const TChartDef& c = item.Chart;
  EXPECT_EQ(c.Type, TChartType::Bar);
  EXPECT_EQ(c.Merge, TChartMerge::Max);
  EXPECT_EQ(c.TimeField, "READING_TIME");
  EXPECT_EQ(c.ValueField, "VALUE");
  EXPECT_EQ(c.SeriesFields, (std::vector<std::string>{"STATION_ID", "SENSORNAME"}));
  // height='6cm' is kept in millimetres, so 60.
  EXPECT_DOUBLE_EQ(c.HeightMm, 60);
  EXPECT_EQ(c.ValueLabel, "Rain (mm)");
  ASSERT_EQ(c.Title.Parts.size(), 2u);
  EXPECT_EQ(c.Title.Parts[1].Kind, TTextPart::TKind::Field);
  EXPECT_EQ(item.Line, 3);

  // A chart with only time and value defaults to a line chart with no series fields and an 80 mm
  // height.
  TReportFile plain = ParseDefinition(Report("<chart time='T' value='V'/>"), "plain.xml");
  const TChartDef& p = plain.Main.Groups.at(0).Footer.Items.at(0).Chart;
  EXPECT_EQ(p.Type, TChartType::Line);
  EXPECT_TRUE(p.SeriesFields.empty());
  EXPECT_DOUBLE_EQ(p.HeightMm, 80);
}

TEST(ChartDefinition, RefusesBadChartsWithFileAndLine) {
  struct TCase {
    std::string Xml, Message;
  };
  const std::vector<TCase> cases = {
      {Report("<chart type='pie' time='T' value='V'/>"), "chart.xml:3: type=\"pie\" must be line or bar"},
      {Report("<chart value='V'/>"), "chart.xml:3: <chart> needs a time attribute"},
      {Report("<chart time='T'/>"), "chart.xml:3: <chart> needs a value attribute"},
      {Report("<chart time='T' value='V' height='5mm'/>"), "chart.xml:3: height=\"5mm\" must be between 30mm and 250mm"},
      {Report("<chart time='T' value='V' height='tall'/>"), "chart.xml:3: attribute height=\"tall\" is not a length"},
      {Report("<chart type='bar' time='T' value='V' bars='avg'/>"), "chart.xml:3: bars=\"avg\" must be sum or max"},
      {Report("<chart time='T' value='V' bars='sum'/>"), "chart.xml:3: bars=\"...\" belongs to a bar chart"},
      {Report("<chart time='T' value='V' colour='red'/>"), "chart.xml:3: unknown attribute \"colour\" on <chart>"},
      {Report("<chart time='T' value='V' series='A B-C'/>"), "chart.xml:3: series=\"A B-C\": \"B-C\" is not a field name"},
      {Report("<chart time='T' value='V'><text>x</text></chart>"), "chart.xml:3: unknown element <text> inside <chart>"},
      {Report("<chart time='T' value='V' title='{sum(V}'/>"), "chart.xml:3: {sum(V} is missing its closing )"},
      {"<report version='1'><tables><table name='D' data-source='X'/></tables><query>SELECT 1</query><layout><group field='S'><header>\n<chart time='T' value='V'/>\n</header></group></layout></report>",
       "chart.xml:2: unknown element <chart> inside <header>"},
      {"<report version='1'><tables><table name='D' data-source='X'/></tables><query>SELECT 1</query><layout><detail>\n<subreport name='Sub'><layout><report-footer>\n"
       "<chart time='T' value='V'/></report-footer></layout></subreport></detail></layout></report>",
       "chart.xml:3: a chart can stand in the main report's footers only"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Xml);
    try {
      ParseDefinition(c.Xml, "chart.xml");
      // This is reached only when ParseDefinition throws nothing.
      ADD_FAILURE() << "accepted";
    } catch (const EDefinitionError& e) {
      // The message is matched as a substring, so the file:line prefix and the text must both be
      // in it.
      EXPECT_TRUE(Has(e.what(), c.Message)) << e.what();
    }
  }
}

// ---- Collecting ----------------------------------------------------------------

std::string Stamp(int minutes) {
  // Minutes are counted from 2024-03-01 00:00. For example, 1500 gives day 1 + 1500/1440 = 2 and
  // hour 1500/60 % 24 = 1, so "2024-03-02 01:00:00".
  char buf[32];
  std::snprintf(buf, sizeof buf, "2024-03-%02d %02d:%02d:00", 1 + minutes / 1440, minutes / 60 % 24, minutes % 60);
  return buf;
}

TEST(ChartCollector, KeepsPointsBoundedWithExtremesAndSums) {
  TChartCollector c;
  TChartDef def;
  // Four weeks of one-minute readings: a slow wave with one spike up and one down.
  const int n = 28 * 1440;
  double sum = 0;
  for (int i = 0; i < n; ++i) {
    // The wave climbs from 0 to 5.99 and restarts every 600 readings. The two spikes below are the
    // only values outside that range.
    double v = (i % 600) / 100.0;
    if (i == 12345) v = 99;
    if (i == 23456) v = -7;
    sum += v;
    c.Add("S1", Stamp(i), std::to_string(v), false);
  }
  // A time that cannot be read is counted in SkippedValues, which ends at 1. The missing reading
  // on the next line is not counted.
  c.Add("S1", "not a time", "1", false);
  c.Add("S1", Stamp(n), "", true);  // a missing reading is not a point
  TChartData d = c.Take(def, "t");
  ASSERT_EQ(d.Series.size(), 1u);
  const auto& pts = d.Series[0].Points;
  // However many readings arrive, the points stay between half of kMaxPoints and kMaxPoints.
  EXPECT_LE(pts.size(), TChartCollector::kMaxPoints);
  EXPECT_GT(pts.size(), TChartCollector::kMaxPoints / 2);
  double lo = 1e9, hi = -1e9, total = 0;
  std::uint64_t count = 0;
  // Merged points keep the min, max, sum and count of their readings, so the totals over all
  // points equal the input. Each point's span starts no earlier than the one before ends.
  for (std::size_t i = 0; i < pts.size(); ++i) {
    lo = std::min(lo, pts[i].Min);
    hi = std::max(hi, pts[i].Max);
    total += pts[i].Sum;
    count += pts[i].Count;
    if (i) {
      EXPECT_GE(pts[i].T0, pts[i - 1].T1);
    }
  }
  // Both spikes survive the merging as extremes rather than being averaged away.
  EXPECT_EQ(lo, -7);
  EXPECT_EQ(hi, 99);
  EXPECT_EQ(count, std::uint64_t(n));
  EXPECT_NEAR(total, sum, 1e-6 * std::abs(sum));
  EXPECT_EQ(d.SkippedValues, 1u);
  // Taken: the collector starts again empty.
  EXPECT_TRUE(c.Take(def, "t").Series.empty());
}

TEST(ChartCollector, CountsSeriesPastTheMostAChartShows) {
  TChartCollector c;
  for (int s = 0; s < 14; ++s)
    for (int i = 0; i < 3; ++i) c.Add("S" + std::to_string(s), Stamp(i * 15), "1", false);
  TChartData d = c.Take(TChartDef{}, "");
  EXPECT_EQ(d.Series.size(), TChartCollector::kMaxSeries);
  EXPECT_EQ(d.OmittedSeries, 14 - TChartCollector::kMaxSeries);
  EXPECT_EQ(d.Series[0].Name, "S0");
  EXPECT_EQ(d.Series[0].Points.size(), 3u);
}

// ---- Drawing -----------------------------------------------------------------

TChartData Hydrograph(const std::string& title, std::vector<std::string> names, TChartType type = TChartType::Line) {
  // Each name gets three days of 15-minute readings, 288 in all. The value is 0.5, plus 0.2 per
  // series index, plus a daily ramp of up to 95/200 = 0.475.
  TChartCollector c;
  TChartDef def;
  def.Type = type;
  def.ValueLabel = "Stage (m)";
  def.HeightMm = 120;
  for (std::size_t s = 0; s < names.size(); ++s)
    for (int i = 0; i < 3 * 96; ++i)
      c.Add(names[s], Stamp(i * 15), std::to_string(0.5 + s * 0.2 + (i % 96) / 200.0), false);
  return c.Take(def, title);
}

class ChartOutput : public ::testing::Test {
 protected:
  // A5 with 10 mm margins leaves too little height for two 120 mm charts, so each chart lands on a
  // page of its own.
  TReportFile FFile = ParseDefinition("<report version='1'><page paper='A5' margins='10mm'/></report>", "charts.xml");
  TReportInfo FInfo;
  void SetUp() override {
    FInfo.File = &FFile;
    FInfo.Title = "Charts";
    FInfo.PageFooter = {test::PageOfPagesFooter(TAlign::Left)};
  }
  // The output path holds the current test's name, so each test writes its own file.
  std::string Out(const std::string& ext) {
    return std::string(MV_BINARY_DIR) + "/rpeng-chart-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name() + ext;
  }
  // A report header, then three basins each closed by a chart of its stations.
  void Feed(TReportSink& w) {
    w.Begin(FInfo);
    Section(w, TSectionKind::ReportHeader, "River stage & rain <test>");
    // The titles and the header text hold <, > and &, so both writers are checked for escaping.
    Section(w, TSectionKind::GroupFooter, "", Hydrograph("Basin <North> & co", {"FTC01 STAGE", "LOV01 STAGE"}));
    Section(w, TSectionKind::GroupFooter, "", Hydrograph("Basin South", {"GRE01 STAGE"}));
    Section(w, TSectionKind::GroupFooter, "", Hydrograph("Rain, basin East", {"KRN01 RAIN", "SLN01 RAIN"}, TChartType::Bar));
    w.End();
  }
  // Sends one section. The Text call is made only for non-empty text, and the Chart call only when
  // a chart is given.
  static void Section(TReportSink& w, TSectionKind kind, const std::string& text, const TChartData* chart = nullptr) {
    TSectionEvent e;
    e.Kind = kind;
    w.BeginSection(e);
    if (!text.empty()) w.Text({TTextStyle::Normal, TAlign::Left, text});
    if (chart) w.Chart(*chart);
    w.EndSection();
  }
  static void Section(TReportSink& w, TSectionKind kind, const std::string& text, const TChartData& chart) {
    Section(w, kind, text, &chart);
  }
};

TEST_F(ChartOutput, PdfDrawsEachChartWithItsLegendOnPagesOfItsOwn) {
  std::string pdf = Out(".pdf");
  auto w = MakePdfWriter(pdf, "/tmp");
  Feed(*w);
  // 120 mm charts on A5: one per page.
  std::smatch m;
  // pdfinfo must report 3 pages: the report header shares the first page with the first chart.
  std::string info = Shell("pdfinfo '" + pdf + "'");
  ASSERT_TRUE(std::regex_search(info, m, std::regex("Pages:\\s+(\\d+)")));
  ASSERT_EQ(std::stoi(m[1]), 3);
  struct TPage {
    std::vector<std::string> Has, HasNot;
  };
  // For each page, the texts that must appear and those that must not. A station's name is absent
  // from the other charts' pages.
  const std::vector<TPage> pages = {
      {{"River stage & rain <test>", "Basin <North> & co", "FTC01 STAGE", "LOV01 STAGE", "Stage (m)", "1 Mar", "Page 1 of 3"},
       {"GRE01"}},
      {{"Basin South", "GRE01 STAGE", "12:00", "Page 2 of 3"}, {"FTC01"}},
      {{"Rain, basin East", "KRN01 RAIN", "SLN01 RAIN", "Page 3 of 3"}, {"GRE01"}},
  };
  for (std::size_t p = 0; p < pages.size(); ++p) {
    SCOPED_TRACE("page " + std::to_string(p + 1));
    // pdftotext extracts one page at a time, so each text is checked only against its own page.
    std::string text = Shell("pdftotext -f " + std::to_string(p + 1) + " -l " + std::to_string(p + 1) + " '" + pdf + "' -");
    for (const std::string& s : pages[p].Has) EXPECT_TRUE(Has(text, s)) << s << "\n" << text;
    for (const std::string& s : pages[p].HasNot) EXPECT_FALSE(Has(text, s)) << s;
  }
}

TEST_F(ChartOutput, HtmlHoldsEachChartAsInlineSvgWithEscapedTexts) {
  std::string html = Out(".html");
  auto w = MakeHtmlWriter(html, "/tmp", THtmlOptions{});
  Feed(*w);
  pugi::xml_document doc;
  // The HTML must parse as XML for its SVG elements to be found and read.
  pugi::xml_parse_result r = doc.load_file(html.c_str());
  ASSERT_TRUE(r) << r.description() << " at " << r.offset;
  // local-name() matches svg elements whatever namespace the document puts them in.
  pugi::xpath_node_set svgs = doc.select_nodes("//*[local-name()='svg']");
  ASSERT_EQ(svgs.size(), 3u);
  std::vector<std::vector<std::string>> expected = {{"Basin <North> & co", "FTC01 STAGE", "LOV01 STAGE", "Stage (m)"},
                                                    {"Basin South", "GRE01 STAGE"},
                                                    {"Rain, basin East", "KRN01 RAIN", "SLN01 RAIN", "(bars: 2-hour totals)"}};
  for (std::size_t i = 0; i < svgs.size(); ++i) {
    SCOPED_TRACE("chart " + std::to_string(i));
    pugi::xml_node svg = svgs[i].node();
    EXPECT_STREQ(svg.attribute("xmlns").value(), "http://www.w3.org/2000/svg");
    std::vector<std::string> texts;
    for (pugi::xml_node t : svg.children("text")) texts.push_back(t.text().get());
    // In the first two charts, the expected texts minus the title and, for chart 0, the value
    // label leave one per series. That number is the expected count of polylines.
    for (const std::string& s : expected[i]) EXPECT_NE(std::find(texts.begin(), texts.end(), s), texts.end()) << s;
    // Lines draw polylines, bars rectangles beyond the plot's background and the legend's swatches.
    if (i < 2)
      EXPECT_EQ(std::distance(svg.children("polyline").begin(), svg.children("polyline").end()),
                static_cast<std::ptrdiff_t>(expected[i].size() - (i == 0 ? 2 : 1)));
    else  // three days of 15-minute rain in 2-hour totals: 36 bars a series, 2 swatches, the background
      EXPECT_EQ(std::distance(svg.children("rect").begin(), svg.children("rect").end()), 2 * 36 + 2 + 1);
  }
  // The escaped title is in the file as an entity, never as markup.
  EXPECT_FALSE(Has(ReadFile(html), "<North>"));
}

TEST(ChartLayout, SpacesDateLabelsAndBreaksLinesAtGaps) {
  TChartCollector c;
  // Two weeks of hourly readings with a day missing in the middle.
  for (int h = 0; h < 14 * 24; ++h)
    if (h / 24 != 6) c.Add("S", Stamp(h * 60), "1." + std::to_string(h % 10), false);
  // Laid out at 480 by 220, the missing day splits the one series into two polylines.
  TChartScene sc = LayoutChart(c.Take(TChartDef{}, "Two weeks"), 480, 220);
  EXPECT_EQ(sc.Polylines.size(), 2u);
  // Tick labels under the plot never overlap: left to right with room between.
  std::vector<const TChartScene::TText*> under;
  double plotBottom = 0;
  // The plot's bottom is taken as the lowest end point of any line in the scene.
  for (const auto& l : sc.Lines) plotBottom = std::max(plotBottom, std::max(l.Y0, l.Y1));
  // Labels under the time axis are the middle-anchored texts between 3 above and 15 below that
  // bottom.
  for (const auto& t : sc.Texts)
    if (t.Y > plotBottom - 3 && t.Y < plotBottom + 15 && t.Anchor == TChartScene::TAnchor::Middle) under.push_back(&t);
  ASSERT_GE(under.size(), 4u);
  EXPECT_LE(under.size(), 16u);
  // The gap between label centres must exceed the mean of the two labels' lengths times 3.92 (7 ×
  // 0.56) per character.
  for (std::size_t i = 1; i < under.size(); ++i)
    EXPECT_GT(under[i]->X - under[i - 1]->X, 7 * 0.56 * (under[i]->Text.size() + under[i - 1]->Text.size()) / 2)
        << under[i - 1]->Text << " / " << under[i]->Text;
}


TEST(ChartSvg, WritesNumberAttributesWithAtMostTwoDecimals) {
  struct TCase {
    const char* Label;
    std::initializer_list<std::pair<const char*, double>> Attributes;
    const char* Expected;
  };
  const TCase cases[] = {
      {"none", {}, ""},
      {"whole numbers lose the point", {{"x", 3}, {"y", 120}}, " x=\"3\" y=\"120\""},
      {"trailing zeros go", {{"width", 12.5}, {"height", 0.25}}, " width=\"12.5\" height=\"0.25\""},
      {"rounded to two decimals", {{"x1", 1.006}, {"y1", 2.004}}, " x1=\"1.01\" y1=\"2\""},
      {"negative and zero", {{"x", -0.25}, {"font-size", 0}}, " x=\"-0.25\" font-size=\"0\""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    std::string out = "<rect";
    // Each pair is appended as a space, the name, and the value in quotes, rounded to two decimals
    // with trailing zeros and a bare point dropped. For example, 2.004 becomes 2.00 and then "2".
    AppendSvgNumbers(out, c.Attributes);
    EXPECT_EQ(out, std::string("<rect") + c.Expected);
  }
}

// ---- Layout phases -------------------------------------------------------------

TChartPoint Point(double t0, double t1, double min, double max, double sum) {
  TChartPoint p;
  p.T0 = t0;
  p.T1 = t1;
  p.Min = min;
  p.Max = max;
  p.Sum = sum;
  // Count is fixed at 2 for every point built here.
  p.Count = 2;
  return p;
}

TEST(ChartLayoutPhases, DataRangeCoversWhatTheChartShows) {
  TChartData line;
  // Series A spans times 100 to 400, with Min -1 to Max 9 and sums 3 and 11. Series B spans 50 to
  // 60 and widens only the time range.
  line.Series = {{"A", {Point(100, 200, -1, 4, 3), Point(300, 400, 2, 9, 11)}}, {"B", {Point(50, 60, 0, 1, 1)}}};
  TChartData barsSum = line;
  barsSum.Type = TChartType::Bar;
  TChartData barsMax = barsSum;
  barsMax.Merge = TChartMerge::Max;
  struct TCase {
    const char* Label;
    TChartData Chart;
    bool Bars;
    chartlayout::TDataRange Expected;
  };
  // Lines take the lowest Min to the highest Max. Bars take point sums (1 to 11) or point maxima
  // (1 to 9) by Merge. No points gives Any false and zeros.
  const TCase cases[] = {
      {"no points", TChartData{}, false, {0, 0, 0, 0, false}},
      {"lines: lowest to highest", line, false, {50, 400, -1, 9, true}},
      {"bars of sums", barsSum, true, {50, 400, 1, 11, true}},
      {"bars of highest values", barsMax, true, {50, 400, 1, 9, true}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    chartlayout::TDataRange r = chartlayout::DataRange(c.Chart, c.Bars);
    EXPECT_EQ(r.Any, c.Expected.Any);
    EXPECT_EQ(r.T0, c.Expected.T0);
    EXPECT_EQ(r.T1, c.Expected.T1);
    EXPECT_EQ(r.V0, c.Expected.V0);
    EXPECT_EQ(r.V1, c.Expected.V1);
  }
}

TEST(ChartLayoutPhases, WidenEmptyRangeLeavesSomethingToDraw) {
  struct TCase {
    const char* Label;
    chartlayout::TDataRange Given;
    bool Bars;
    chartlayout::TDataRange Expected;
  };
  // No points gives a day, 0 to 86400, and values -1 to 1. One instant at 600 gains 30 seconds
  // either side. One value of 20 gains a tenth, 2, either side. Bars at 0 keep 0 as floor and get
  // 1 as top.
  const TCase cases[] = {
      {"no points: a day, one unit either side of zero", {0, 0, 0, 0, false}, false, {0, 86400, -1, 1, false}},
      {"one instant: a minute around it", {600, 600, 1, 3, true}, false, {570, 630, 1, 3, true}},
      {"one value: a tenth of it either side", {0, 3600, 20, 20, true}, false, {0, 3600, 18, 22, true}},
      {"bars at zero keep zero as their floor", {0, 3600, 0, 0, true}, true, {0, 3600, 0, 1, true}},
      {"a range to draw is kept", {0, 3600, -2, 5, true}, false, {0, 3600, -2, 5, true}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    chartlayout::TDataRange r = c.Given;
    chartlayout::WidenEmptyRange(r, c.Bars);
    EXPECT_EQ(r.T0, c.Expected.T0);
    EXPECT_EQ(r.T1, c.Expected.T1);
    EXPECT_DOUBLE_EQ(r.V0, c.Expected.V0);
    EXPECT_DOUBLE_EQ(r.V1, c.Expected.V1);
  }
}

TEST(ChartLayoutPhases, FitBarsMergesBarsTooThinToTellApart) {
  // Builds `hours` instantaneous points (T0 equal to T1), spaced `minutes` apart, each with Min 0,
  // Max 1 and Sum 1.
  auto hourly = [](int hours, double minutes) {
    TChartData c;
    c.Type = TChartType::Bar;
    c.Series.push_back({"Rain", {}});
    for (int i = 0; i < hours; ++i) {
      double t = i * minutes * 60;
      c.Series[0].Points.push_back(Point(t, t, 0, 1, 1));
    }
    return c;
  };
  struct TCase {
    const char* Label;
    TChartData Chart;
    double Width;
    double Slot;
    std::size_t Bars;
    const char* Note;
  };
  const TCase cases[] = {
      {"a day of hourly bars fits", hourly(24, 60), 480, 3600, 24, ""},
      // 288 slots where 140 fit ((480 - 60) / 3): at least 45 minutes a bar, so whole hours.
      {"three days of 15-minute bars become hourly totals", hourly(3 * 96, 15), 480, 3600, 72,
       "bars: 1-hour totals"},
      // 47 fit at 200 points: at least 105 minutes a bar.
      {"narrower, the same in 2-hour totals", hourly(3 * 96, 15), 200, 7200, 36, "bars: 2-hour totals"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    chartlayout::TDataRange r = chartlayout::DataRange(c.Chart, true);
    chartlayout::TBarSlots b = chartlayout::FitBars(c.Chart, c.Width, r);
    // Slot is the seconds one bar spans. 288 points over three days give 72 bars at 3600 and 36 at
    // 7200.
    EXPECT_EQ(b.Slot, c.Slot);
    EXPECT_EQ(b.BinNote, c.Note);
    // The bar count comes from the rebinned series when FitBars merged, else from the points as
    // given.
    EXPECT_EQ(b.UseRebinned ? b.Rebinned[0].Points.size() : c.Chart.Series[0].Points.size(), c.Bars);
    // Half a bar of room at either end, and zero within the values.
    EXPECT_EQ(r.T0, -c.Slot / 2);
    EXPECT_EQ(r.V0, 0);
  }
}

TEST(ChartLayoutPhases, MeasureLegendListsSeriesAndNotesInRowsThatFit) {
  TChartData c;
  for (const char* name : {"FTC01 STAGE", "LOV01 STAGE", "GRE01 STAGE"}) c.Series.push_back({name, {}});
  // Two omitted series add a note entry without a swatch after the three series. The bin note
  // follows in parentheses, five entries in all.
  c.OmittedSeries = 2;
  struct TCase {
    const char* Label;
    double Width;
    std::size_t Rows;
  };
  const TCase cases[] = {{"wide: one row", 800, 1}, {"narrow: one entry a row", 80, 5}};
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Label);
    chartlayout::TLegend legend = chartlayout::MeasureLegend(c, true, "bars: 2-hour totals", k.Width);
    ASSERT_EQ(legend.Entries.size(), 5u);
    EXPECT_EQ(legend.Entries[0].Text, "FTC01 STAGE");
    EXPECT_TRUE(legend.Entries[2].Swatch);
    EXPECT_EQ(legend.Entries[3].Text, "(2 more series not shown)");
    EXPECT_FALSE(legend.Entries[3].Swatch);
    EXPECT_EQ(legend.Entries[4].Text, "(bars: 2-hour totals)");
    EXPECT_EQ(legend.Rows.size(), k.Rows);
    // The legend's height is its rows times kRowH plus 4, so one row when wide and five when
    // narrow.
    EXPECT_EQ(legend.Height, static_cast<double>(k.Rows) * chartlayout::TLegend::kRowH + 4);
  }
  // A chart with no series shows only the note that there are no values.
  chartlayout::TLegend empty = chartlayout::MeasureLegend(TChartData{}, false, "", 480);
  ASSERT_EQ(empty.Entries.size(), 1u);
  EXPECT_EQ(empty.Entries[0].Text, "(no values in this period)");
}

TEST(ChartLayoutPhases, PlaceValueTicksAtAOneTwoFiveStep) {
  struct TCase {
    const char* Label;
    double V0, V1;
    std::vector<std::string> Labels;
  };
  // 0 to 9.3 steps by 2, up to 10 to cover 9.3. 0.12 to 0.61 steps by 0.1, from 0.1 to 0.7. -2.5
  // to 2.5 steps by 1, from -3 to 3.
  const TCase cases[] = {
      {"whole numbers", 0, 9.3, {"0", "2", "4", "6", "8", "10"}},
      {"decimals", 0.12, 0.61, {"0.1", "0.2", "0.3", "0.4", "0.5", "0.6", "0.7"}},
      {"either side of zero", -2.5, 2.5, {"-3", "-2", "-1", "0", "1", "2", "3"}},
  };
  TChartData c;
  c.Title = "T";
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Label);
    // The time range is 0 to 3600 over a 480 by 240 area. The 15 is taken off the bottom, together
    // with the 26 the checks below add.
    chartlayout::TPlot p = chartlayout::PlaceValueTicks(c, {0, 3600, k.V0, k.V1, true}, 15, 480, 240);
    std::vector<std::string> labels;
    for (const auto& [v, text] : p.ValueTicks) labels.push_back(text);
    EXPECT_EQ(labels, k.Labels);
    EXPECT_LE(p.VLo, k.V0);
    EXPECT_GE(p.VHi, k.V1);
    // Below the title, above the time axis and legend, right of the labels.
    EXPECT_EQ(p.Top, 22);
    EXPECT_EQ(p.Bottom, 240 - 15 - 26);
    EXPECT_EQ(p.Right, 470);
    EXPECT_EQ(p.X(0), p.Left);
    EXPECT_EQ(p.X(3600), p.Right);
    // The lowest tick value maps to the plot's bottom edge, so Y runs downward as value falls.
    EXPECT_DOUBLE_EQ(p.Y(p.VLo), p.Bottom);
  }
}

}  // namespace
