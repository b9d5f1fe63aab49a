// Where the paginating writers (PDF, plain text, HTML) end their pages and
// how wide they make them, fed with events directly and read back as a
// reader sees them: PDF through pdftotext, text by its form feeds, HTML by
// its page divisions.
#include "support/TestFiles.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "Chart.h"
#include "DefinitionReader.h"
#include "EngineApi.h"
#include "PdfWriter.h"
#include "TextUtil.h"
#include "Writers.h"
#include "rpengine/WriterLayout.h"

using namespace mv::rpe;
using rpetest::kGood;

namespace {

using mv::test::ReadFile;
using mv::test::Shell;

// Cuts text at each occurrence of sep and keeps the empty pieces, so a piece always follows the
// last separator. For example "a\fb\f" gives {"a", "b", ""}, and text with no separator comes back
// as one piece.
std::vector<std::string> Split(const std::string& text, const std::string& sep) {
  std::vector<std::string> parts;
  std::size_t pos = 0;
  while (true) {
    std::size_t at = text.find(sep, pos);
    parts.push_back(text.substr(pos, at == std::string::npos ? std::string::npos : at - pos));
    if (at == std::string::npos) return parts;
    pos = at + sep.size();
  }
}

// Strips blanks only, not tabs. A line that is empty or all blanks gives "", so "  S1-2 " becomes
// "S1-2".
std::string Trim(const std::string& s) {
  std::size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// ---- Keep-together ---------------------------------------------------------

// What a page shows, in order, of the report the feeder below writes.
struct TToken {
  enum TKind { Heading, Captions, Row, SubStart, SubRow } Kind;
  int G = -1, I = -1, K = -1;  // group, station, sensor
};

// Classifies one line of text as the reader sees it ("" when it is none of
// the tokens).
bool Classify(const std::string& line, TToken& t) {
  // Trimming first lets the prefixes below match however far a writer indents or aligns a line.
  std::string s = Trim(line);
  // "Group G3" yields G = 3. A line that also holds a colon is not taken as a heading.
  if (std::sscanf(s.c_str(), "Group G%d", &t.G) == 1 && s.find(':') == std::string::npos) {
    t.Kind = TToken::Heading;
    return true;
  }
  // The captions line starts with the first column's caption, "Station". The report title
  // "Stations kept together" matches too, but it comes before any row on page one, so Faults does
  // not count it as captions below rows.
  if (s.rfind("Station", 0) == 0) {
    t.Kind = TToken::Captions;
    return true;
  }
  // A subreport's start is its name, shown either bare or in brackets.
  if (s == "Sensors" || s == "[Sensors]") {
    t.Kind = TToken::SubStart;
    return true;
  }
  // sscanf matches the literal letter case by case, so a sensor row "s2-0-5" and a station row
  // "S2-0" never match each other's pattern.
  if (std::sscanf(s.c_str(), "s%d-%d-%d", &t.G, &t.I, &t.K) == 3) {
    t.Kind = TToken::SubRow;
    return true;
  }
  if (std::sscanf(s.c_str(), "S%d-%d", &t.G, &t.I) == 2) {
    t.Kind = TToken::Row;
    return true;
  }
  return false;
}

// One token is reused for every line, so ids from an earlier line stay in kinds that do not set
// them.
std::vector<TToken> TokensOfLines(const std::string& page) {
  std::vector<TToken> out;
  std::istringstream in(page);
  std::string line;
  TToken t;
  while (std::getline(in, line))
    if (Classify(line, t)) out.push_back(t);
  return out;
}

// HTML writes an element a line: a report table's start stands for its
// captions, a subreport's table for its start; other lines by their text.
std::vector<TToken> TokensOfHtml(const std::string& page) {
  std::vector<TToken> out;
  std::istringstream in(page);
  std::string line;
  while (std::getline(in, line)) {
    // The table start stands for the captions, which HTML writes as table cells rather than as a
    // "Station" line.
    if (line.find("<table class=\"report\"") != std::string::npos) {
      out.push_back({TToken::Captions});
      continue;
    }
    if (line.find("<table class=\"sub\"") != std::string::npos) {
      out.push_back({TToken::SubStart});
      continue;
    }
    // The header row is skipped, so its "Station" caption text is not counted a second time as
    // captions.
    if (line.find("<thead>") != std::string::npos) continue;
    std::string text;
    bool inTag = false;
    // Drops everything between '<' and '>' and keeps the text between tags; entities are left as
    // they are.
    for (char c : line) {
      if (c == '<') inTag = true;
      else if (c == '>') inTag = false;
      else if (!inTag) text += c;
    }
    TToken t;
    if (Classify(text, t)) out.push_back(t);
  }
  return out;
}

// Stations by group, each row followed by its "Sensors" subreport, on the
// pages of stations_keep_together.xml (A5, 10 mm margins).
class TStationFeeder {
 public:
  // sensors[g][i]: the sensors of station i of group g.
  explicit TStationFeeder(std::vector<std::vector<int>> sensors) : FSensors(std::move(sensors)) {
    // FInfo and FSub keep pointers into this object's own FFile. A copied or moved feeder would
    // therefore still point at the original's file.
    FInfo.File = &FFile;
    FInfo.Title = "Stations kept together";
    // The columns are 10, 14 and 9 characters wide, and the HTML test checks its column shares
    // against these.
    FInfo.Columns = {test::Column("STATION_ID", "Station", TFieldType::Text, 10, 0),
                     test::Column("CITY", "City", TFieldType::Text, 14, 1),
                     test::Column("SENSORS", "Readings", TFieldType::Number, 9, 2, TAlign::Right)};
    FInfo.PageFooter = {test::PageOfPagesFooter()};
    TPageLine header;
    header.Parts = {{TPageLine::TPart::TKind::Literal, "Sites: all    Sensors: all"}};
    FInfo.PageHeader = {header};
    FSub.Name = "Sensors";
    // at() throws if the definition declares no subreport.
    FSub.Report = &FFile.Subreports.at(0);
    FSub.Columns = {test::Column("SENSORNAME", "Sensor", TFieldType::Text, 10, 0)};
  }

  // Emits the report header, then for each group its heading, and for each station a row followed
  // by a Detail section. That section wraps the Sensors subreport: an empty header at depth 1, one
  // row per sensor, and an empty footer. The group's footer comes next, then the report footer and
  // End. Every BeginSection is closed before the next sibling begins.
  void Feed(TReportSink& s) {
    s.Begin(FInfo);
    Section(s, TSectionKind::ReportHeader, 0, {{TTextStyle::Title, TAlign::Left, "Stations kept together"}});
    for (std::size_t g = 0; g < FSensors.size(); ++g) {
      Section(s, TSectionKind::GroupHeader, 0, {{TTextStyle::Heading, TAlign::Left, "Group G" + std::to_string(g)}});
      for (std::size_t i = 0; i < FSensors[g].size(); ++i) {
        // The third value is the station's sensor count, shown in the Readings column.
        Row(s, {"S" + std::to_string(g) + "-" + std::to_string(i), "Topeka", std::to_string(FSensors[g][i])});
        TSectionEvent detail;
        detail.Kind = TSectionKind::Detail;
        s.BeginSection(detail);
        s.BeginSubreport(FSub);
        Section(s, TSectionKind::ReportHeader, 1, {});
        for (int k = 0; k < FSensors[g][i]; ++k)
          Row(s, {"s" + std::to_string(g) + "-" + std::to_string(i) + "-" + std::to_string(k)});
        Section(s, TSectionKind::ReportFooter, 1, {});
        s.EndSubreport();
        s.EndSection();
      }
      // The footer reads like "G4: 1", the group's station count.
      Section(s, TSectionKind::GroupFooter, 0,
              {{TTextStyle::Normal, TAlign::Left, "G" + std::to_string(g) + ": " + std::to_string(FSensors[g].size())}});
    }
    TSectionEvent footer;
    footer.Kind = TSectionKind::ReportFooter;
    s.BeginSection(footer);
    // The chart is drawn only when a caller has pointed Chart at data that outlives Feed.
    if (Chart) s.Chart(*Chart);
    s.EndSection();
    s.End();
  }

  // Not owned by the feeder.
  const TChartData* Chart = nullptr;  // in the report footer

  // The faults a reader would see on pages of tokens, one message each.
  std::vector<std::string> Faults(const std::vector<std::vector<TToken>>& pages) const {
    std::vector<std::string> faults;
    std::map<std::tuple<int, int, int>, int> rowPage, subRowPage;  // (g, i, k) -> page
    // Only the first page a subreport starts on is kept, so a repeated caption on a later page
    // does not move it.
    std::map<std::pair<int, int>, int> subStartPage;
    std::map<int, int> headingPage;
    // These carry across pages because a SubStart token has no ids of its own; it belongs to the
    // most recent station row.
    int lastStation = -1, lastGroup = -1;  // of the subreport that starts next
    for (std::size_t p = 0; p < pages.size(); ++p) {
      const std::vector<TToken>& page = pages[p];
      const std::string at = " on page " + std::to_string(p + 1);
      // This is the index of the last row-like token on this page. It restarts at -1 per page, so
      // captions repeated at the top of a page pass, while captions after a row on the same page
      // do not.
      int lastRow = -1;
      for (std::size_t n = 0; n < page.size(); ++n) {
        const TToken& t = page[n];
        switch (t.Kind) {
          case TToken::Heading: headingPage[t.G] = static_cast<int>(p); break;
          case TToken::Captions:
            if (lastRow >= 0) faults.push_back("the main captions stand below rows" + at);
            break;
          case TToken::Row:
            rowPage[{t.G, t.I, -1}] = static_cast<int>(p);
            lastRow = static_cast<int>(n);
            lastGroup = t.G;
            lastStation = t.I;
            break;
          case TToken::SubStart:
            // A subreport's start counts as a row here, so main captions after it on the same page
            // are a fault.
            lastRow = static_cast<int>(n);
            if (!subStartPage.count({lastGroup, lastStation})) subStartPage[{lastGroup, lastStation}] = static_cast<int>(p);
            break;
          case TToken::SubRow:
            subRowPage[{t.G, t.I, t.K}] = static_cast<int>(p);
            lastRow = static_cast<int>(n);
            break;
        }
      }
      // (A subreport without rows is its caption alone.)
      if (!page.empty() && (page.back().Kind == TToken::Captions || page.back().Kind == TToken::Heading ||
                            (page.back().Kind == TToken::SubStart && lastGroup >= 0 &&
                             FSensors[static_cast<std::size_t>(lastGroup)][static_cast<std::size_t>(lastStation)] > 0)))
        faults.push_back("a caption or heading ends the page" + at);
    }
    for (std::size_t g = 0; g < FSensors.size(); ++g) {
      const int gi = static_cast<int>(g);
      const std::string group = "G" + std::to_string(g);
      // Without a heading or first row, the group's page checks cannot be made, so it is reported
      // once and skipped.
      if (!headingPage.count(gi) || !rowPage.count({gi, 0, -1})) {
        faults.push_back(group + ": heading or first row missing");
        continue;
      }
      int hp = headingPage[gi];
      // A heading needs more than one row with it. The second station's row or the first station's
      // first sensor must share its page, and a group of one station is exempt. In group 10,
      // {0,0,3}, station 0 has no sensors, so row S10-1 must be on the heading's page.
      bool company = FSensors[g].size() < 2 || (rowPage.count({gi, 1, -1}) && rowPage[{gi, 1, -1}] == hp) ||
                     (subRowPage.count({gi, 0, 0}) && subRowPage[{gi, 0, 0}] == hp);
      if (rowPage[{gi, 0, -1}] != hp || !company) faults.push_back(group + ": heading apart from its first rows");
      for (std::size_t i = 0; i < FSensors[g].size(); ++i) {
        const int ii = static_cast<int>(i);
        const std::string station = "S" + std::to_string(g) + "-" + std::to_string(i);
        if (!rowPage.count({gi, ii, -1}) || !subStartPage.count({gi, ii})) {
          faults.push_back(station + ": row or subreport missing");
          continue;
        }
        int sp = subStartPage[{gi, ii}];
        if (sp != rowPage[{gi, ii, -1}]) faults.push_back(station + ": subreport caption apart from its row");
        // Only the first two sensor rows must share the caption's page. The 70 sensors of station
        // S9-1 may flow over later pages.
        for (int k = 0; k < std::min(2, FSensors[g][i]); ++k)
          if (!subRowPage.count({gi, ii, k}) || subRowPage[{gi, ii, k}] != sp)
            faults.push_back(station + ": subreport caption apart from its first rows");
        // Every sensor row must appear on some page.
        for (int k = 0; k < FSensors[g][i]; ++k)
          if (!subRowPage.count({gi, ii, k})) faults.push_back(station + ": sensor row missing");
      }
    }
    return faults;
  }

 private:
  // The definition is read anew for each feeder. Declaring it before FInfo and FSub lets the
  // constructor body take addresses into it.
  TReportFile FFile = ReadDefinitionFile(kGood + "stations_keep_together.xml");
  TReportInfo FInfo;
  TSubreportInfo FSub;
  std::vector<std::vector<int>> FSensors;
  // These buffers outlive each Row call, so the TRowView's pointers into them stay valid while the
  // sink reads the row.
  std::vector<std::string> FValues;
  std::vector<std::string_view> FViews;
  // This is char rather than bool because the vector must expose data(). All entries are zero, so
  // no value is null.
  std::vector<char> FNulls;

  static void Section(TReportSink& s, TSectionKind kind, int depth, std::vector<TTextLine> lines) {
    TSectionEvent e;
    e.Kind = kind;
    // Group index 0 marks the only grouping level; other sections carry -1. Depth 1 is the
    // subreport and 0 the main report.
    e.Group = kind == TSectionKind::GroupHeader || kind == TSectionKind::GroupFooter ? 0 : -1;
    e.Depth = depth;
    e.Empty = lines.empty();
    s.BeginSection(e);
    for (const auto& l : lines) s.Text(l);
    s.EndSection();
  }

  void Row(TReportSink& s, std::vector<std::string> values) {
    FValues = std::move(values);
    // The views point into FValues' strings, so FValues must not change before s.Row returns.
    FViews.assign(FValues.begin(), FValues.end());
    FNulls.assign(FValues.size(), 0);
    s.Row(TRowView(FViews.data(), FNulls.data(), FViews.size()));
  }
};

// Groups of 1 to 4 stations with 0 to 8 sensors, so that page ends fall
// at every place of a station and its subreport, and one station with
// more sensors than a page holds.
std::vector<std::vector<int>> InventoryShape() {
  // There are 24 groups, and group g has 1 + g % 4 stations with (7g + 3i) % 9 sensors, always 0
  // to 8. For example, g = 5 gives {8, 2}.
  std::vector<std::vector<int>> groups;
  for (int g = 0; g < 24; ++g) {
    std::vector<int> stations;
    for (int i = 0; i < 1 + g % 4; ++i) stations.push_back((g * 7 + i * 3) % 9);
    groups.push_back(stations);
  }
  // Group 9 holds a station with 70 sensors. Group 10 replaces its computed stations.
  groups[9] = {2, 70, 1};
  groups[10] = {0, 0, 3};  // no sensors at the first stations
  return groups;
}

std::string OutPath(const std::string& ext) {
  // The current test's name keeps tests from overwriting each other's output. Within one test,
  // only the extension tells the files apart, and the width cases reuse one path.
  return std::string(MV_BINARY_DIR) + "/rpeng-pages-" + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
         ext;
}

TEST(Pagination, CaptionsAndHeadingsStayWithTheirRowsInEveryOutput) {
  TStationFeeder feeder(InventoryShape());
  // Each output pairs a writer factory with a reader that turns the written file into pages of
  // tokens.
  const struct {
    const char* Name;
    const char* Ext;
    std::function<std::unique_ptr<TReportSink>(const std::string&)> Make;
    std::function<std::vector<std::vector<TToken>>(const std::string&)> Pages;
  } kOutputs[] = {
      {"pdf", ".pdf", [](const std::string& p) { return MakePdfWriter(p, "/tmp"); },
       [](const std::string& p) {
         std::vector<std::vector<TToken>> pages;
         // Called with -layout and "-", pdftotext writes to standard output and separates pages
         // with form feeds.
         for (const std::string& page : Split(Shell("pdftotext -layout '" + p + "' -"), "\f"))
           pages.push_back(TokensOfLines(page));
         if (!pages.empty() && pages.back().empty()) pages.pop_back();  // after the last form feed
         return pages;
       }},
      {"text", ".txt", [](const std::string& p) { return MakeTextWriter(p, "/tmp"); },
       [](const std::string& p) {
         std::vector<std::vector<TToken>> pages;
         // Here the pieces are taken as they are, without dropping a trailing one.
         for (const std::string& page : Split(ReadFile(p), "\f")) pages.push_back(TokensOfLines(page));
         return pages;
       }},
      {"html", ".html", [](const std::string& p) { return MakeHtmlWriter(p, "/tmp", THtmlOptions{}); },
       [](const std::string& p) {
         // The piece before the first page division is the document head and is skipped by
         // starting at 1.
         std::vector<std::string> parts = Split(ReadFile(p), "<div class=\"page\"");
         std::vector<std::vector<TToken>> pages;
         for (std::size_t i = 1; i < parts.size(); ++i) pages.push_back(TokensOfHtml(parts[i]));
         return pages;
       }},
  };
  // The same feeder serves every output, since Feed keeps no state between runs beyond its row
  // buffers.
  for (const auto& o : kOutputs) {
    SCOPED_TRACE(o.Name);
    std::string path = OutPath(o.Ext);
    auto sink = o.Make(path);
    feeder.Feed(*sink);
    auto pages = o.Pages(path);
    // More than 8 pages ensures page ends fall at many places in the report.
    ASSERT_GT(pages.size(), 8u);
    // Each fault is a separate non-fatal failure, so every output is checked and every fault
    // listed.
    for (const std::string& f : feeder.Faults(pages)) ADD_FAILURE() << f;
  }
}

// ---- Widths of the plain text ----------------------------------------------

// Columns wider than the page are narrowed to it as the PDF narrows them:
// no line runs past the page, every column keeps a share, values that fit
// their narrowed column stay whole.
TEST(Pagination, TextLinesStayWithinThePageWidth) {
  const struct {
    const char* Name;
    const char* Page;  // <page> attributes
    int Columns;       // characters a line holds there
    std::vector<int> Widths;
  } kCases[] = {
      {"86 on A4 portrait", "paper='A4' margins='15mm'", 70, {20, 20, 20, 20}},
      {"90 on A4 portrait, many columns", "paper='A4' margins='15mm'", 70, {8, 8, 8, 8, 8, 8, 8, 8, 8, 8}},
      {"106 on A4 landscape", "paper='A4' orientation='landscape' margins='15mm'", 105, {40, 30, 30}},
      {"106 on A5", "paper='A5' margins='10mm'", 50, {40, 30, 30}},
      {"70 on A4 portrait fits", "paper='A4' margins='15mm'", 70, {30, 18, 18}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Name);
    // The definition holds only a page element, so the page size and margins alone decide the line
    // width.
    TReportFile file = ParseDefinition(std::string("<report version='1'><page ") + c.Page + "/></report>", "w.xml");
    TReportInfo info;
    info.File = &file;
    info.Title = "Wide";
    std::vector<std::string> values;
    for (std::size_t i = 0; i < c.Widths.size(); ++i) {
      // Only the last column is a right-aligned number. The others hold text longer than any of
      // their widths.
      bool last = i + 1 == c.Widths.size();
      info.Columns.push_back(test::Column("C" + std::to_string(i), "Caption number " + std::to_string(i),
                                          last ? TFieldType::Number : TFieldType::Text, c.Widths[i], i,
                                          last ? TAlign::Right : TAlign::Left));
      values.push_back(last ? "12.5" : "value of column " + std::to_string(i) + " that is long");
    }
    info.PageFooter = {test::PageOfPagesFooter()};
    std::string path = OutPath(".txt");
    auto w = MakeTextWriter(path, "/tmp");
    w->Begin(info);
    TSectionEvent header;
    header.Kind = TSectionKind::ReportHeader;
    w->BeginSection(header);
    // The title is 108 characters, longer than even the 105-column landscape line.
    w->Text({TTextStyle::Title, TAlign::Left, "A title much longer than any page of this report is wide, so that it "
                                              "has to wrap onto a second line and more"});
    w->EndSection();
    std::vector<std::string_view> views(values.begin(), values.end());
    std::vector<char> nulls(values.size(), 0);
    // There are three equal rows, whose sum, 3 × 12.5 = 37.5, is what the totals line shows.
    for (int r = 0; r < 3; ++r) w->Row(TRowView(views.data(), nulls.data(), views.size()));
    TSectionEvent footer;
    footer.Kind = TSectionKind::ReportFooter;
    w->BeginSection(footer);
    // The totals line is labelled "Sum" and has one aggregate, on the last column's index.
    w->Totals({"Sum", {{c.Widths.size() - 1, TAggFunction::Sum, "37.5", "37.5"}}});
    w->EndSection();
    w->End();
    std::string text = ReadFile(path);
    std::istringstream in(text);
    std::string line;
    std::vector<std::string> lines;
    while (std::getline(in, line)) {
      // A page break puts a form feed at the start of a line; stripping it lets the width and
      // prefix checks see only visible text.
      if (!line.empty() && line[0] == '\f') line.erase(0, 1);
      lines.push_back(line);
      EXPECT_LE(Utf8Width(line), static_cast<std::size_t>(c.Columns)) << "'" << line << "'";
    }
    // The title wraps at blanks, nothing of it lost.
    auto first = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("A title", 0) == 0; });
    ASSERT_NE(first, lines.end());
    std::string title;
    // Joins the title's lines with one blank each, up to the first line beginning with '='. The
    // title must therefore have been wrapped exactly at blanks, with none lost or doubled.
    for (auto l = first; l != lines.end() && l->rfind("=", 0) != 0; ++l) title += (title.empty() ? "" : " ") + *l;
    EXPECT_EQ(title, "A title much longer than any page of this report is wide, so that it has to wrap onto a second "
                     "line and more");
    // Every column shows the start of its value; the number stays whole at the line's end.
    auto row = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("va", 0) == 0; });
    ASSERT_NE(row, lines.end());
    std::size_t shown = 0;
    // Counts the "va" starts in the row. One per text column shows that each narrowed column keeps
    // at least its value's start.
    for (std::size_t at = row->find("va"); at != std::string::npos; at = row->find("va", at + 2)) ++shown;
    EXPECT_EQ(shown, c.Widths.size() - 1) << *row;
    EXPECT_EQ(row->substr(row->size() - 4), "12.5") << *row;
    auto sum = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("Sum", 0) == 0; });
    ASSERT_NE(sum, lines.end());
    EXPECT_EQ(sum->substr(sum->size() - 4), "37.5") << *sum;
  }
}

// ---- HTML --------------------------------------------------------------------

// HTML5 that a validator passes (the inline SVG charts need it), as XML
// too; every page's table as wide as the others, its columns shared out as
// the report's widths; blanks inside a header line kept.
TEST(Pagination, HtmlIsValidHtml5WithOneTableWidthOnEveryPage) {
  TStationFeeder feeder(InventoryShape());
  TChartCollector points;
  for (int i = 0; i < 96; ++i) {
    char time[32];
    // There are 96 points, one every 15 minutes over a day. For example, i = 5 gives "2024-03-01
    // 01:15:00" with value 0.5 + 5 / 50 = 0.6.
    std::snprintf(time, sizeof time, "2024-03-01 %02d:%02d:00", i / 4, i % 4 * 15);
    points.Add("S0-0 STAGE", time, std::to_string(0.5 + i % 24 / 50.0), false);
  }
  TChartDef def;
  def.ValueLabel = "Stage (m)";
  // The title holds '<', '>' and '&', so both validators below also check their escaping.
  TChartData chart = points.Take(def, "Stage <north> & co");
  feeder.Chart = &chart;
  std::string path = OutPath(".html");
  auto w = MakeHtmlWriter(path, "/tmp", THtmlOptions{});
  feeder.Feed(*w);
  std::string html = ReadFile(path);
  // The document must begin exactly with the doctype, the html element and the meta charset, each
  // on its own line.
  EXPECT_EQ(html.rfind("<!DOCTYPE html>\n<html lang=\"en\"><head>\n<meta charset=\"utf-8\"/>\n", 0), 0u)
      << html.substr(0, 200);
  // tidy reports each error and warning on standard error.
  ASSERT_EQ(Shell("command -v tidy >/dev/null && echo yes"), "yes\n") << "tidy is missing: run scripts/install-deps";
  // Standard error is merged into the output, so any error or warning tidy prints fails the
  // comparison.
  EXPECT_EQ(Shell("tidy -q -e '" + path + "' 2>&1"), "");
  EXPECT_NE(html.find("<svg xmlns="), std::string::npos);
  // minidom raises on XML that is not well formed, and then "ok" is never printed.
  EXPECT_EQ(Shell("python3 -c \"import sys,xml.dom.minidom as m; m.parse(sys.argv[1]); print('ok')\" '" + path + "'"),
            "ok\n");
  // The main table on each page: fixed layout, full width, the same columns.
  std::vector<std::string> tables = Split(html, "<table class=\"report\">\n");
  ASSERT_GT(tables.size(), 8u);
  const std::string cols = "<colgroup><col style=\"width:30.69%\"/><col style=\"width:41.27%\"/>"
                           "<col style=\"width:28.04%\"/></colgroup>\n";  // 10, 14, 9 characters and padding
  // Every page's table must open with the same colgroup, so no page shares its columns out
  // differently.
  for (std::size_t i = 1; i < tables.size(); ++i) EXPECT_EQ(tables[i].rfind(cols, 0), 0u) << tables[i].substr(0, 200);
  EXPECT_NE(html.find("table.report,table.sub{table-layout:fixed}table.report{width:100%}"), std::string::npos);
  // The four blanks inside the header literal must reach the page, and the pre-wrap rule checked
  // next keeps them visible.
  EXPECT_NE(html.find("<p class=\"l\">Sites: all    Sensors: all</p>"), std::string::npos);
  EXPECT_NE(html.find("h1,h2,p{white-space:pre-wrap}"), std::string::npos);
}

}  // namespace
