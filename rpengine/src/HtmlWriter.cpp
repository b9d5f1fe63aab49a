/*
 * Writes a report as an HTML5 document by filling in the hooks of TPagedWriter, passing the
 * SeparatePages option on to that base. Each override appends one piece of markup to Out():
 * document and page frames, the main table with fixed percentage column widths, text, rows,
 * totals, inline SVG charts and nested subreport tables. The line-count overrides state how many
 * lines of the paged text layout each item takes. Page headers, footers and the page navigator are
 * written as markers, which ExpandMarker turns into HTML for a given page and the total
 * FPageCount.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Chart.h"
#include "PagedWriter.h"

namespace mv::rpe {
namespace {

// Returns the one-letter class names that kStyle defines as left, centre and right alignment.
const char* AlignClass(TAlign a) { return a == TAlign::Right ? "r" : a == TAlign::Center ? "c" : "l"; }

// Placed in each document's head, so the output needs no separate stylesheet.
const char* kStyle =
    "body{font-family:\"Liberation Sans\",Arial,Helvetica,sans-serif;font-size:10pt;margin:1em;color:#111}"
    "div.page{margin-bottom:2em;border-bottom:1px solid #bbb;padding-bottom:1em}"
    "div.nav{font-size:9pt;margin:.5em 0}div.nav a,div.nav span{margin-right:.8em}span.off{color:#999}"
    "div.ph,div.pf{color:#444;font-size:9pt}div.ph p,div.pf p{margin:.2em 0}"
    "div.pl{display:flex;margin:.2em 0}div.pl span{flex:1;white-space:pre-wrap}"
    "table.report,table.sub{border-collapse:collapse}"
    "th{border-bottom:1px solid #333;padding:2px 8px;text-align:left;white-space:nowrap}"
    "td{padding:1px 8px;white-space:nowrap}"
    ".l{text-align:left}.c{text-align:center}.r{text-align:right}"
    "h1{font-size:16pt;margin:.4em 0}h2{font-size:12pt;margin:.6em 0 .3em}p{margin:.2em 0}p.small{font-size:8pt;color:#444}"
    "tr.title td{font-size:16pt;font-weight:bold;padding-top:.4em}"
    "tr.heading td{font-size:11pt;font-weight:bold;padding-top:.6em}"
    "tr.small td{font-size:8pt;color:#444}"
    "tr.totals td{font-weight:bold;border-top:1px solid #999}"
    "td.sub{padding-left:2em}table.sub th{font-size:9pt}div.chart{margin:.6em 0}"
    // Fixed layouts: every page's table as wide as the others, its columns
    // as the report's widths share it out; a cell too long is cut with "…".
    "table.report,table.sub{table-layout:fixed}table.report{width:100%}"
    "th,td{white-space:pre;overflow:hidden;text-overflow:ellipsis}"
    "tr.title>td,tr.heading>td,tr.small>td,tr.totals>td{white-space:pre-wrap}"
    // Blanks a text holds (between the items of a header line) stay.
    "h1,h2,p{white-space:pre-wrap}";

class THtmlWriter : public TPagedWriter {
 public:
  THtmlWriter(std::string path, std::string tempFolder, THtmlOptions o)
      : TPagedWriter(std::move(path), std::move(tempFolder), o.SeparatePages), FOptions(o) {}

 private:
  // PageNavigator and SeparatePages are read in WritePageStart.
  THtmlOptions FOptions;
  // Scratch buffer for formatted cells, reused across rows rather than built anew for each cell.
  std::string FCell;
  std::vector<std::string> FCellOpen;  // "<td>" / "<td class=\"r\">" per current column

  // Must run whenever the columns change, since WriteRow and WriteTotals index FCellOpen by
  // column; a left-aligned column gets a bare <td> with no class.
  void Prepare() {
    FCellOpen.clear();
    for (const TColumn& c : Columns())
      FCellOpen.push_back(c.Align == TAlign::Left ? std::string("<td>") : std::string("<td class=\"") + AlignClass(c.Align) + "\">");
  }

  // At least 1, so a table without columns still gets a valid colspan.
  std::size_t Span() const { return std::max<std::size_t>(1, Columns().size()); }

  // The table start counts as two lines when there are columns; with none, Head writes nothing and
  // it counts none.
  int TableStartLines() const override { return FInfo.Columns.empty() ? 0 : 2; }

  void WriteTableStart() override {
    std::string& o = Out();
    o += "<table class=\"report\">\n";
    ColumnWidths(o, FInfo.Columns);
    Head(o, FInfo.Columns);
    o += "<tbody>\n";
  }

  void WriteTableEnd() override { Out() += "</tbody></table>\n"; }
  int TextLines(const TTextLine& l) const override {
    return l.Style == TTextStyle::Title || l.Style == TTextStyle::Heading ? 2 : 1;
  }
  int TotalsLines(const TTotalsLine&) const override { return 1; }
  int SubreportStartLines() const override { return 2; }
  bool BreaksInSubreports() const override { return false; }

  // A column's share of its table: its width in characters as the PDF
  // gives it room (at least 3, and the cell's padding).
  static double ColumnUnits(const TColumn& c) { return std::max(3, c.Width) + 1.6; }
  static double TableUnits(const std::vector<TColumn>& cols) {
    double u = 0;
    for (const TColumn& c : cols) u += ColumnUnits(c);
    return u;
  }

  static void AppendPercent(std::string& o, double percent) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f%%", percent);
    o += buf;
  }

  // Example: widths 10 and 2 give 11.6 and 4.6 units, total 16.2, so the columns take 71.60% and
  // 28.40%.
  void ColumnWidths(std::string& o, const std::vector<TColumn>& cols) {
    if (cols.empty()) return;
    double total = TableUnits(cols);
    o += "<colgroup>";
    for (const TColumn& c : cols) {
      o += "<col style=\"width:";
      AppendPercent(o, 100 * ColumnUnits(c) / total);
      o += "\"/>";
    }
    o += "</colgroup>\n";
  }

  void Head(std::string& o, const std::vector<TColumn>& cols) {
    if (cols.empty()) return;
    o += "<thead><tr>";
    for (const TColumn& c : cols) {
      o += "<th class=\"";
      o += AlignClass(c.Align);
      o += "\">";
      AppendXmlEscaped(o, c.Caption);
      o += "</th>";
    }
    o += "</tr></thead>\n";
  }

  void WriteDocumentStart() override {
    std::string& o = Out();
    // HTML5 written as well-formed XML too (the inline SVG charts need
    // HTML5; tools that read XML can read the report).
    o += "<!DOCTYPE html>\n<html lang=\"en\"><head>\n<meta charset=\"utf-8\"/>\n<title>";
    AppendXmlEscaped(o, FInfo.Title);
    o += "</title>\n<style>";
    o += kStyle;
    o += "</style>\n</head>\n<body>\n";
    // Run here so FCellOpen matches the first column set before any row is written.
    Prepare();
  }

  void WritePageStart(long page) override {
    std::string& o = Out();
    o += "<div class=\"page\" id=\"p";
    o += std::to_string(page);
    o += "\">\n";
    // The navigator appears only when pages are also separate; each page div's id p<n> is what its
    // links point at.
    if (FOptions.PageNavigator && FOptions.SeparatePages) AppendMarker(o, kNavigator, page);
    if (!FInfo.PageHeader.empty()) AppendMarker(o, kPageHeader, page);
  }

  void WritePageEnd(long page) override {
    std::string& o = Out();
    if (!FInfo.PageFooter.empty()) AppendMarker(o, kPageFooter, page);
    o += "</div>\n";
  }

  void WriteText(const TTextLine& l) override {
    std::string& o = Out();
    // Text outside any table at the top level becomes a heading or paragraph; inside a table or
    // subreport it has to be a row spanning every column.
    if (!TableOpen() && Depth() == 0) {
      // Above the table: headings and paragraphs.
      const char* tag = l.Style == TTextStyle::Title ? "h1" : l.Style == TTextStyle::Heading ? "h2" : "p";
      o += '<';
      o += tag;
      o += " class=\"";
      o += AlignClass(l.Align);
      if (l.Style == TTextStyle::Small) o += " small";
      o += "\">";
      AppendXmlEscaped(o, l.Text);
      o += "</";
      o += tag;
      o += ">\n";
      return;
    }
    o += "<tr class=\"";
    o += TextStyleName(l.Style);
    o += "\"><td colspan=\"";
    o += std::to_string(Span());
    o += "\" class=\"";
    o += AlignClass(l.Align);
    o += "\">";
    AppendXmlEscaped(o, l.Text);
    o += "</td></tr>\n";
  }

  // Lines of the text layout (6 per inch) the chart's height takes.
  int ChartLines(const TChartData& c) const override {
    // Example: a 50 mm chart gives 50 / 25.4 * 6 = 11.8, rounded up to 12, plus one line, 13; a
    // short chart still takes 4 + 1.
    return std::max(4, static_cast<int>(std::ceil(c.HeightMm / 25.4 * 6))) + 1;
  }

  void WriteChart(const TChartData& c) override {
    std::string& o = Out();
    // About 7.2 points per text column, capped at 800, so 100 columns give 720; the height turns
    // millimetres into points at 72 per inch.
    double width = std::min(FPage.Columns * 7.2, 800.0);
    o += "<div class=\"chart\">";
    AppendChartSvg(o, LayoutChart(c, width, c.HeightMm * 72 / 25.4));
    o += "</div>\n";
  }

  void WriteTotals(const TTotalsLine& t) override {
    const std::vector<TColumn>& cols = Columns();
    // Totals are placed by column index; a value whose column is out of range is dropped.
    std::vector<const TTotalValue*> cells(cols.size(), nullptr);
    for (const TTotalValue& v : t.Values)
      if (v.Column < cells.size()) cells[v.Column] = &v;
    std::string& o = Out();
    o += "<tr class=\"totals\">";
    std::size_t i = 0;
    // Example with four columns and totals in columns 2 and 3: two empty cells lead, so the label
    // spans 2 and the loop starts at column 2. If column 0 has a total, the label takes a
    // full-width row of its own and a second totals row holds the values.
    if (!t.Label.empty()) {
      // The label spans the empty cells left of the first total.
      std::size_t span = 0;
      while (span < cells.size() && !cells[span]) ++span;
      if (span == 0) {
        o += "<td colspan=\"";
        o += std::to_string(Span());
        o += "\">";
        AppendXmlEscaped(o, t.Label);
        o += "</td></tr>\n<tr class=\"totals\">";
      } else {
        o += "<td colspan=\"";
        o += std::to_string(span);
        o += "\">";
        AppendXmlEscaped(o, t.Label);
        o += "</td>";
        i = span;
      }
    }
    for (; i < cols.size(); ++i) {
      o += FCellOpen[i];
      if (cells[i]) AppendXmlEscaped(o, cells[i]->Display);
      o += "</td>";
    }
    // A row with no cells would be empty markup, so a single empty cell stands in.
    if (cols.empty()) o += "<td></td>";
    o += "</tr>\n";
  }

  void WriteRow(const TRowView& row) override {
    const std::vector<TColumn>& cols = Columns();
    std::string& o = Out();
    o += "<tr>";
    for (std::size_t i = 0; i < cols.size(); ++i) {
      o += FCellOpen[i];
      const TColumn& c = cols[i];
      // Columns with a format or a date type go through AppendDisplay into FCell first; the others
      // are escaped straight from the row's text.
      if (c.Format || c.Type == TFieldType::Date || c.Type == TFieldType::DateTime) {
        FCell.clear();
        AppendDisplay(FCell, c, row);
        AppendXmlEscaped(o, FCell);
      } else {
        AppendXmlEscaped(o, row.Text(c.Source));
      }
      o += "</td>";
    }
    o += "</tr>\n";
  }

  void WriteSubreportStart(const TSubreportInfo& s) override {
    std::string& o = Out();
    // The subreport is a table nested in one cell that spans the main columns, indented by td.sub.
    o += "<tr class=\"subreport\"><td colspan=\"";
    o += std::to_string(Span());
    o += "\" class=\"sub\"><table class=\"sub\" title=\"";
    AppendXmlEscaped(o, s.Name);
    // As wide, for its columns, as the main table is for its own.
    o += "\" style=\"width:";
    double main = TableUnits(FInfo.Columns);
    // main is 0 when the main table has no columns, and the subreport then takes full width;
    // otherwise subreport units of 8.1 against 16.2 give 50.00%, never more than 100.
    AppendPercent(o, main > 0 ? std::min(100.0, 100 * TableUnits(s.Columns) / main) : 100.0);
    o += "\">\n";
    ColumnWidths(o, s.Columns);
    Head(o, s.Columns);
    // Rows straight in the table: a subreport may have none, and an empty
    // <tbody> is a validator's warning.
  }

  // Keeps the cached cell openers in step with the new column set.
  void ColumnsChanged() override { Prepare(); }

  void WriteSubreportEnd() override {
    // Closes the nested table, then the cell and row opened in WriteSubreportStart.
    Out() += "</table></td></tr>\n";
  }

  void WriteDocumentEnd() override { Out() += "</body></html>\n"; }

  void ExpandMarker(char kind, long page, std::string& out) override {
    if (kind == kNavigator) {
      // A disabled entry becomes a greyed span, so all four entries keep their places on every
      // page.
      auto link = [&](const char* text, long target, bool on) {
        if (on) {
          out += "<a href=\"#p";
          out += std::to_string(target);
          out += "\">";
          out += text;
          out += "</a>";
        } else {
          out += "<span class=\"off\">";
          out += text;
          out += "</span>";
        }
      };
      out += "<div class=\"nav\">";
      // Example: page 1 of 3 greys First and Previous and links Next to #p2 and Last to #p3.
      link("First", 1, page > 1);
      link("Previous", page - 1, page > 1);
      link("Next", page + 1, page < FPageCount);
      link("Last", FPageCount, page < FPageCount);
      out += "<span>Page ";
      out += std::to_string(page);
      out += " of ";
      out += std::to_string(FPageCount);
      out += "</span></div>\n";
      return;
    }
    // Any kind other than the navigator and the page header is taken as the page footer.
    const std::vector<TPageLine>& lines = kind == kPageHeader ? FInfo.PageHeader : FInfo.PageFooter;
    out += kind == kPageHeader ? "<div class=\"ph\">" : "<div class=\"pf\">";
    for (const TPageLine& l : lines) {
      if (!l.Beside.empty()) {
        // A <line>: left, centre and right thirds, an empty one kept so the
        // others stay in place.
        std::array<std::vector<TPageLine::TPart>, 3> slots = l.Slots();
        out += "<div class=\"pl\">";
        for (std::size_t i = 0; i < slots.size(); ++i) {
          out += "<span class=\"";
          out += AlignClass(TPageLine::SlotAlign(i));
          out += "\">";
          AppendXmlEscaped(out, TPageLine::Resolve(slots[i], page, FPageCount));
          out += "</span>";
        }
        out += "</div>";
        continue;
      }
      out += "<p class=\"";
      out += AlignClass(l.Align);
      out += "\">";
      AppendXmlEscaped(out, l.Resolve(page, FPageCount));
      out += "</p>";
    }
    out += "</div>\n";
  }
};

}  // namespace

std::unique_ptr<TReportSink> MakeHtmlWriter(std::string path, std::string tempFolder, THtmlOptions options) {
  // The THtmlWriter is owned by the TKeepTogether wrapper that is returned.
  return std::make_unique<TKeepTogether>(
      std::make_unique<THtmlWriter>(std::move(path), std::move(tempFolder), options));
}

}  // namespace mv::rpe
