/*
 * Lays report events out as lines on pages and writes them to a spool file before the final
 * export. Begin sets the page's capacity in lines. Each event then reserves its lines through Need
 * or NeedInTable, which starts a new page when they do not fit, and afterwards writes its text.
 * FUsed, FTableOpen and the column stack for nested subreports are shared by all the events.
 * KeepTogether reserves a whole held block in advance. End passes the spooled text through
 * ExpandMarkers into a TOutputFile and commits that file.
 */
#include "PagedWriter.h"

#include <algorithm>

namespace mv::rpe {

void TPagedWriter::Begin(const TReportInfo& info) {
  FInfo = info;
  FPage = TextPageOf(info.File->Page);
  FitColumns(FInfo.Columns, 0);
  FColumnStack.assign(1, &FInfo.Columns);
  FSpool.emplace(FTempFolder);
  // At least a few rows per page, however long the header and footer are.
  FCapacity = std::max(5, FPage.Lines - ChromeLines());
  FPageCount = 1;
  FUsed = 0;
  WriteDocumentStart();
  WritePageStart(1);
}

int TPagedWriter::ChromeLines() const {
  int n = 0;
  // Each non-empty header or footer costs its own lines plus one more.
  if (!FInfo.PageHeader.empty()) n += static_cast<int>(FInfo.PageHeader.size()) + 1;
  if (!FInfo.PageFooter.empty()) n += static_cast<int>(FInfo.PageFooter.size()) + 1;
  return n;
}

bool TPagedWriter::Fits(int lines) const {
  // An empty page always fits, so an item taller than a page goes onto a fresh page rather than
  // starting new pages without end. Inside a subreport whose writer does not break there,
  // everything fits.
  return !FPaginate || FUsed == 0 || FUsed + lines <= FCapacity || (Depth() > 0 && !BreaksInSubreports());
}

void TPagedWriter::NewPage() {
  EndPage();
  ++FPageCount;
  FUsed = 0;
  WritePageStart(FPageCount);
  // A page that starts inside a subreport repeats the main captions and the subreport's start, and
  // counts their lines.
  if (Depth() > 0) {
    // The main table's captions head the page, so that the rows after the
    // subreport need none in mid-page.
    if (TableStartLines() > 0) {
      WriteTableStart();
      FTableOpen = true;
      FUsed += TableStartLines();
    }
    WriteContinuation();
    FUsed += SubreportStartLines();
  }
}

void TPagedWriter::Need(int lines) {
  if (!Fits(lines)) NewPage();
  // The lines are counted after any new page, so FUsed includes the item itself.
  FUsed += lines;
}

void TPagedWriter::EndPage() {
  if (FTableOpen) WriteTableEnd();
  FTableOpen = false;
  WritePageEnd(FPageCount);
}

void TPagedWriter::NeedInTable(int lines) {
  if (Depth() > 0) {
    Need(lines);
    return;
  }
  // A new page closes the table, and the table needs its captions again.
  if (!Fits(lines + (FTableOpen ? 0 : TableStartLines()))) NewPage();
  if (!FTableOpen) {
    FUsed += TableStartLines();
    WriteTableStart();
    FTableOpen = true;
  }
  FUsed += lines;
}

void TPagedWriter::BeginSection(const TSectionEvent&) {}

void TPagedWriter::KeepTogether(const std::vector<THeldEvent>& block, std::size_t count) {
  struct TLines : TBlockMetrics {
    const TPagedWriter& W;
    explicit TLines(const TPagedWriter& w) : W(w) {}
    double TextHeight(const TTextLine& l) const override { return W.TextLines(l); }
    double TotalsHeight(const TTotalsLine& t) const override { return W.TotalsLines(t); }
    double RowHeight() const override { return 1; }
    double SubreportStartHeight() const override { return W.SubreportStartLines(); }
    double CaptionsHeight() const override { return W.TableStartLines(); }
  } lines(*this);
  // The block's height is truncated to whole lines. It is measured from the current depth and
  // table state, the same state in which the released events are later written.
  int n = static_cast<int>(BlockHeight(block, count, Depth(), FTableOpen, lines));
  // Breaking before the block lets every Need that follows during the release fit on the new page.
  if (!Fits(n)) NewPage();
}

void TPagedWriter::Text(const TTextLine& line) {
  Need(TextLines(line));
  WriteText(line);
  FlushIfFull();
}

void TPagedWriter::Totals(const TTotalsLine& totals) {
  NeedInTable(TotalsLines(totals));
  WriteTotals(totals);
  FlushIfFull();
}

void TPagedWriter::EndSection() {}

void TPagedWriter::Chart(const TChartData& chart) {
  int lines = ChartLines(chart);
  // Charts that take no lines, or that arrive inside a subreport, are skipped entirely.
  if (lines <= 0 || Depth() > 0) return;
  Need(lines);
  // The chart stands between tables: the rows after it get their captions again.
  if (FTableOpen) WriteTableEnd();
  FTableOpen = false;
  WriteChart(chart);
  FlushIfFull();
}

void TPagedWriter::BeginSubreport(const TSubreportInfo& subreport) {
  NeedInTable(SubreportStartLines());
  FSubreports.push_back(subreport);
  FitColumns(FSubreports.back().Columns, Depth() + 1);
  FSubColumns.push_back(FSubreports.back().Columns);
  WriteSubreportStart(FSubreports.back());
  // The top of the column stack is the subreport's fitted columns, and EndSubreport pops the stack
  // in the reverse order of these pushes.
  FColumnStack.push_back(&FSubColumns.back());
  ColumnsChanged();
}

void TPagedWriter::EndSubreport() {
  WriteSubreportEnd();
  FColumnStack.pop_back();
  FSubColumns.pop_back();
  FSubreports.pop_back();
  ColumnsChanged();
}

void TPagedWriter::Row(const TRowView& row) {
  NeedInTable(1);
  WriteRow(row);
  FlushIfFull();
}

void TPagedWriter::End() {
  EndPage();
  WriteDocumentEnd();
  // The export file is created only here, so a run that fails earlier never touches the
  // destination. If Commit is not reached, TOutputFile removes its temporary file.
  TOutputFile file(FPath);
  ExpandMarkers(
      *FSpool, [&](std::string_view s) { file.Write(s); },
      [&](char kind, long page, std::string& out) { ExpandMarker(kind, page, out); });
  file.Commit();
}

}  // namespace mv::rpe
