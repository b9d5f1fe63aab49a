/*
 * Renders a report as plain text. The paged base class calls these overrides for each document,
 * page, table, text, totals, row and subreport event, and they append lines to Out(). Columns have
 * fixed widths with two blanks between them, and nested subreports are indented four blanks per
 * depth. Every line is stripped of trailing blanks. The page header and footer are written as
 * markers, which ExpandMarker later turns into lines using the page number and FPageCount. The
 * line counts reported by the *Lines methods must match what the Write methods actually emit.
 */
#include <algorithm>

#include "PagedWriter.h"

namespace mv::rpe {
namespace {

constexpr int kGap = 2;  // blanks between columns

// Gives the alignment codes passed to AppendFitted: 0 for left, 1 for centre, 2 for right.
int AlignCode(TAlign a) { return a == TAlign::Right ? 2 : a == TAlign::Center ? 1 : 0; }

std::size_t TableWidth(const std::vector<TColumn>& cols) {
  std::size_t w = 0;
  for (const TColumn& c : cols) w += static_cast<std::size_t>(c.Width);
  // Example: widths 10, 5 and 8 give 23 + 2 gaps * 2 = 27.
  return cols.empty() ? 0 : w + kGap * (cols.size() - 1);
}

// Narrows columns whose line would be wider than `avail` characters, as
// the PDF does: each keeps its share of the line (at least 3 characters,
// as there), whatever is left over goes to the columns that lost most.
void FitWidths(std::vector<TColumn>& cols, std::size_t avail) {
  if (cols.empty() || TableWidth(cols) <= avail) return;
  const std::size_t gaps = kGap * (cols.size() - 1);
  // room is the space left for cell text once the gaps are taken out. When avail cannot hold the
  // gaps plus one character per column, room falls back to one character per column.
  std::size_t room = avail > gaps + cols.size() ? avail - gaps : cols.size();
  double units = 0;
  // Each width counts as at least 3 when dividing the room.
  for (const TColumn& c : cols) units += std::max(3, c.Width);
  std::vector<std::pair<double, std::size_t>> cut;  // fraction lost, column
  std::size_t used = 0;
  for (std::size_t i = 0; i < cols.size(); ++i) {
    // Example: widths 30, 10 and 2 with avail 30 give gaps 4, room 26 and units 43. The exact
    // shares are 18.14, 6.05 and 1.81, so the floors are 18, 6 and 1, using 25.
    double exact = std::max(3, cols[i].Width) * static_cast<double>(room) / units;
    int w = std::max(1, static_cast<int>(exact));
    cut.emplace_back(exact - w, i);
    cols[i].Width = w;
    used += static_cast<std::size_t>(w);
  }
  // Sorted by fraction lost, largest first; being stable, ties keep column order.
  std::stable_sort(cut.begin(), cut.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  // Hands out the characters still free one at a time. In the example above the third column
  // (fraction lost 0.81) gets the one spare character, giving 18, 6 and 2: 26 plus 4 for the gaps
  // makes 30.
  for (std::size_t k = 0; used < room && k < cut.size(); ++k, ++used) ++cols[cut[k].second].Width;
}

// Splits text into lines of at most `width` characters, at blanks where it
// can; a word longer than a line is cut into pieces.
std::vector<std::string_view> Wrap(std::string_view text, std::size_t width) {
  std::vector<std::string_view> lines;
  // A width of 0 would cut nothing, so the loop would never end; width is therefore at least 1.
  width = std::max<std::size_t>(width, 1);
  // Widths are counted in characters (Utf8Width), not bytes.
  while (Utf8Width(text) > width) {
    // The byte just after `width` characters.
    std::size_t limit = 0;
    // After the loop, limit is the byte index where character number `width` (0-based) begins.
    // Continuation bytes (10xxxxxx) are skipped so that a multi-byte character is never split.
    for (std::size_t n = 0; n < width; ++n) {
      ++limit;
      while (limit < text.size() && (static_cast<unsigned char>(text[limit]) & 0xC0) == 0x80) ++limit;
    }
    // Breaks at the blank right at the limit; otherwise at the last blank before it. Example: "ab
    // cd ef" with width 4 becomes "ab", "cd", "ef".
    std::size_t blank = text[limit] == ' ' ? limit : text.rfind(' ', limit - 1);
    // With no blank, or a blank only at the start, the word is cut hard at the limit.
    std::size_t end = blank == std::string_view::npos || blank == 0 ? limit : blank;
    std::size_t lineEnd = end;
    while (lineEnd > 0 && text[lineEnd - 1] == ' ') --lineEnd;
    // Trailing blanks are left off the line. A piece made only of blanks is kept up to end.
    lines.push_back(text.substr(0, lineEnd == 0 ? end : lineEnd));
    text.remove_prefix(end);
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  }
  // Empty text still yields one empty line, so TextLines counts at least one line.
  if (!text.empty() || lines.empty()) lines.push_back(text);
  return lines;
}

// Trims only from `from` onward, so earlier output is never touched.
void TrimRight(std::string& s, std::size_t from) {
  std::size_t end = s.size();
  while (end > from && s[end - 1] == ' ') --end;
  s.resize(end);
}

class TTextWriter : public TPagedWriter {
 public:
  TTextWriter(std::string path, std::string tempFolder) : TPagedWriter(std::move(path), std::move(tempFolder), true) {}

 private:
  // Used until WriteDocumentStart sets it to the page's column count.
  std::size_t FWidth = 70;
  std::string FCell;

  std::string Indent() const { return std::string(static_cast<std::size_t>(Depth()) * 4, ' '); }
  // Characters a line has right of the indent of `depth`.
  std::size_t Avail(int depth) const {
    std::size_t page = static_cast<std::size_t>(FPage.Columns), indent = static_cast<std::size_t>(depth) * 4;
    // Leaves at least 10 characters even when the indent eats the page. Example: with 80 columns,
    // depth 2 gives 72; with 15 columns, depth 2 gives 10.
    return page > indent + 10 ? page - indent : 10;
  }

  void FitColumns(std::vector<TColumn>& cols, int depth) const override { FitWidths(cols, Avail(depth)); }

  // These are the caption line and the dash rule that Captions writes.
  int TableStartLines() const override { return FInfo.Columns.empty() ? 0 : 2; }
  void WriteTableStart() override { Captions(FInfo.Columns); }
  void WriteTableEnd() override {}
  // A title is underlined with "=", a heading set off by a blank line and
  // underlined with "-"; a text wider than the page wraps.
  int TextLines(const TTextLine& l) const override {
    // Counts with the same width and the same extra lines as WriteText: a rule under a title, and
    // a blank line plus a rule for a heading.
    int n = static_cast<int>(Wrap(l.Text, CurrentWidth()).size());
    return l.Style == TTextStyle::Title ? n + 1 : l.Style == TTextStyle::Heading ? n + 2 : n;
  }
  // A label that does not fit beside the totals takes a line of its own in WriteTotals.
  int TotalsLines(const TTotalsLine& t) const override { return LabelFits(t) ? 1 : 2; }
  // The bracketed name line, then either the caption line or a blank line, as WriteSubreportStart
  // writes them.
  int SubreportStartLines() const override { return 2; }
  bool BreaksInSubreports() const override { return true; }

  void WriteDocumentStart() override { FWidth = static_cast<std::size_t>(FPage.Columns); }

  void Captions(const std::vector<TColumn>& cols) {
    if (cols.empty()) return;
    std::string& o = Out();
    std::size_t start = o.size();
    o += Indent();
    for (std::size_t i = 0; i < cols.size(); ++i) {
      if (i) o.append(kGap, ' ');
      AppendFitted(o, cols[i].Caption, static_cast<std::size_t>(cols[i].Width), AlignCode(cols[i].Align));
    }
    TrimRight(o, start);
    o += '\n';
    o += Indent();
    // The rule spans the full table width, gaps included, even where the captions are shorter.
    o.append(TableWidth(cols), '-');
    o += '\n';
  }

  void WritePageStart(long page) override {
    // A form feed separates pages; there is none before the first page.
    if (page > 1) Out() += '\f';
    if (!FInfo.PageHeader.empty()) AppendMarker(Out(), kPageHeader, page);
  }

  // Repeats the column captions at the top of a page that continues a table.
  void WriteContinuation() override { Captions(Columns()); }

  void WritePageEnd(long page) override {
    if (!FInfo.PageFooter.empty()) AppendMarker(Out(), kPageFooter, page);
  }

  void Line(std::string_view text, TAlign align, std::size_t width) {
    std::string& o = Out();
    std::size_t start = o.size();
    o += Indent();
    // The field is at least as wide as the text, so short text is never cut, and at most what the
    // line has room for. A width of 0 means the text's own width.
    AppendFitted(o, text, std::min(std::max(width, Utf8Width(text)), Avail(Depth())), AlignCode(align));
    TrimRight(o, start);
    o += '\n';
  }

  std::size_t CurrentWidth() const {
    // At depth 0 this is the page width. Nested, it is the table width, raised to at least 40 and
    // capped by Avail.
    return Depth() == 0 ? FWidth : std::min(std::max<std::size_t>(TableWidth(Columns()), 40), Avail(Depth()));
  }

  void WriteText(const TTextLine& l) override {
    std::size_t w = CurrentWidth();
    if (l.Style == TTextStyle::Heading) Out() += '\n';
    std::size_t widest = 0;
    for (std::string_view part : Wrap(l.Text, w)) {
      Line(part, l.Align, w);
      widest = std::max(widest, Utf8Width(part));
    }
    if (l.Style == TTextStyle::Title || l.Style == TTextStyle::Heading) {
      // The rule is as long as the widest wrapped line and aligned like the text. Example: centred
      // with w 40 and widest 10, pad is 15.
      std::size_t n = std::min(widest, w);
      std::string rule(n, l.Style == TTextStyle::Title ? '=' : '-');
      std::size_t pad = l.Align == TAlign::Right ? w - n : l.Align == TAlign::Center ? (w - n) / 2 : 0;
      Line(std::string(pad, ' ') + rule, TAlign::Left, w);
    }
  }

  // Start of each column within a table line.
  std::vector<std::size_t> Starts() const {
    std::vector<std::size_t> s;
    std::size_t x = 0;
    for (const TColumn& c : Columns()) {
      s.push_back(x);
      // Each start is relative to the indent.
      x += static_cast<std::size_t>(c.Width) + kGap;
    }
    return s;
  }

  bool LabelFits(const TTotalsLine& t) const {
    if (t.Label.empty()) return true;
    std::size_t first = std::string::npos;
    std::vector<std::size_t> s = Starts();
    for (const TTotalValue& v : t.Values)
      if (v.Column < s.size()) first = std::min(first, s[v.Column]);
    // The label fits when it plus one blank ends before the first column holding a total. Example:
    // with that column at 20, a 19-character label fits and a 20-character one does not.
    return first == std::string::npos || Utf8Width(t.Label) + 1 <= first;
  }

  void WriteTotals(const TTotalsLine& t) override {
    const std::vector<TColumn>& cols = Columns();
    std::vector<std::string> cells(cols.size());
    for (const TTotalValue& v : t.Values)
      if (v.Column < cells.size()) cells[v.Column] = v.Display;
    bool fits = LabelFits(t);
    if (!fits) Line(t.Label, TAlign::Left, 0);
    std::string& o = Out();
    std::size_t start = o.size();
    o += Indent();
    std::size_t lineStart = o.size();
    for (std::size_t i = 0; i < cols.size(); ++i) {
      if (i) o.append(kGap, ' ');
      AppendFitted(o, cells[i], static_cast<std::size_t>(cols[i].Width), AlignCode(cols[i].Align));
    }
    if (fits && !t.Label.empty()) {
      // Over the blanks left of the first total.
      std::string label;
      AppendPlain(label, t.Label);
      std::string rest = o.substr(lineStart);
      std::size_t skip = 0, chars = Utf8Width(label);
      // Drop as many leading blanks as the label takes characters.
      while (skip < rest.size() && chars > 0 && rest[skip] == ' ') {
        ++skip;
        --chars;
      }
      // rest holds the cells after the indent. The line is cut back to the indent and rebuilt as
      // the label followed by rest without the dropped blanks, so the totals stay in their
      // columns.
      o.resize(lineStart);
      o += label;
      o += rest.substr(skip);
    }
    TrimRight(o, start);
    o += '\n';
  }

  void WriteRow(const TRowView& row) override {
    const std::vector<TColumn>& cols = Columns();
    std::string& o = Out();
    std::size_t start = o.size();
    if (Depth() > 0) o += Indent();
    for (std::size_t i = 0; i < cols.size(); ++i) {
      if (i) o.append(kGap, ' ');
      FCell.clear();
      // FCell is cleared and reused for each cell.
      AppendDisplay(FCell, cols[i], row);
      AppendFitted(o, FCell, static_cast<std::size_t>(cols[i].Width), AlignCode(cols[i].Align));
    }
    TrimRight(o, start);
    o += '\n';
  }

  void WriteSubreportStart(const TSubreportInfo& s) override {
    // Drawn one level in: the stack is pushed after this call.
    std::string& o = Out();
    o += std::string(static_cast<std::size_t>(Depth() + 1) * 4, ' ');
    o += '[';
    // The name is cut to the room at the inner depth less the two brackets.
    AppendFitted(o, s.Name, std::min(Utf8Width(s.Name), Avail(Depth() + 1) - 2), 0);
    o += "]\n";
    std::string indent(static_cast<std::size_t>(Depth() + 1) * 4, ' ');
    if (!s.Columns.empty()) {
      std::size_t startLen = o.size();
      o += indent;
      for (std::size_t i = 0; i < s.Columns.size(); ++i) {
        if (i) o.append(kGap, ' ');
        AppendFitted(o, s.Columns[i].Caption, static_cast<std::size_t>(s.Columns[i].Width), AlignCode(s.Columns[i].Align));
      }
      TrimRight(o, startLen);
      o += '\n';
    } else {
      // The blank line keeps the count at the 2 lines that SubreportStartLines reports.
      o += '\n';
    }
  }

  void WriteSubreportEnd() override {}
  void WriteDocumentEnd() override {}

  // The texts of a <line> in their places across the page's width (the
  // centred one moved aside when it would touch another), or one after the
  // other, two blanks apart, when they do not fit.
  void AppendSideBySide(std::string& out, const TPageLine& l, long page) const {
    std::array<std::vector<TPageLine::TPart>, 3> slots = l.Slots();
    std::array<std::string, 3> t;
    std::array<std::size_t, 3> w{};
    std::size_t need = 0, texts = 0;
    for (std::size_t i = 0; i < 3; ++i) {
      t[i] = TPageLine::Resolve(slots[i], page, FPageCount);
      w[i] = Utf8Width(t[i]);
      need += w[i];
      texts += t[i].empty() ? 0 : 1;
    }
    // The two blanks between adjacent non-empty texts count toward the width needed.
    if (texts > 1) need += 2 * (texts - 1);
    if (need > FWidth) {
      std::string joined;
      for (const std::string& s : t)
        if (!s.empty()) joined += (joined.empty() ? "" : "  ") + s;
      // When the texts are too wide, they are joined left-aligned and cut at FWidth.
      AppendFitted(out, joined, FWidth, 0);
      return;
    }
    out += t[0];
    std::size_t col = w[0];
    if (!t[1].empty()) {
      // The middle text is centred, but at least two blanks right of the left text. It is then
      // pulled left if needed to leave two blanks before the right text. Example: FWidth 60 with
      // widths 10, 20 and 10 gives max(12, 20) = 20, then min(20, 28) = 20.
      std::size_t at = std::max(w[0] ? w[0] + 2 : 0, (FWidth - w[1]) / 2);
      at = std::min(at, FWidth - w[1] - (w[2] ? w[2] + 2 : 0));
      out.append(at - col, ' ');
      out += t[1];
      col = at + w[1];
    }
    if (!t[2].empty()) {
      // The right text ends exactly at FWidth.
      out.append(FWidth - w[2] - col, ' ');
      out += t[2];
    }
  }

  void ExpandMarker(char kind, long page, std::string& out) override {
    const std::vector<TPageLine>& lines = kind == kPageHeader ? FInfo.PageHeader : FInfo.PageFooter;
    // A blank line comes before the footer; the header is followed by one.
    if (kind == kPageFooter) out += '\n';
    for (const TPageLine& l : lines) {
      std::size_t start = out.size();
      // A line with nothing beside it is one text aligned across the full width.
      if (l.Beside.empty()) AppendFitted(out, l.Resolve(page, FPageCount), FWidth, AlignCode(l.Align));
      else AppendSideBySide(out, l, page);
      TrimRight(out, start);
      out += '\n';
    }
    if (kind == kPageHeader) out += '\n';
  }
};

}  // namespace

std::unique_ptr<TReportSink> MakeTextWriter(std::string path, std::string tempFolder) {
  // The writer is returned wrapped in TKeepTogether.
  return std::make_unique<TKeepTogether>(std::make_unique<TTextWriter>(std::move(path), std::move(tempFolder)));
}

}  // namespace mv::rpe
