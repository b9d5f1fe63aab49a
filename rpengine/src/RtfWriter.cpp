/*
 * Writes the report event stream as an RTF document that a word processor paginates itself. Begin
 * opens the output file and writes the document header, page setup and page header and footer; the
 * other events append paragraphs and table rows to the file's buffer, and End closes the group and
 * commits the file. The current table is the top of a column stack (the main report's columns at
 * the bottom, one entry per open subreport), and Prepare rebuilds the cached row and cell
 * definitions whenever that top changes. A caption row is written lazily, at the first Row after
 * any text.
 */
#include "RtfWriter.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <optional>

#include "OutputFile.h"
#include "PdfWriter.h"

namespace mv::rpe {

void AppendRtfText(std::string& out, std::string_view s) {
  auto unit = [&](unsigned v) {
    out += "\\u";
    out += std::to_string(static_cast<int>(static_cast<std::int16_t>(v)));
    out += '?';
  };
  for (std::size_t i = 0; i < s.size();) {
    // Plain ASCII goes over in runs: most values are nothing else.
    std::size_t plain = i;
    // A run stops at control characters, backslash, braces, DEL and any byte of 0x80 or more,
    // which the steps below handle one at a time.
    while (plain < s.size() && s[plain] >= 0x20 && s[plain] < 0x7F && s[plain] != '\\' && s[plain] != '{' && s[plain] != '}')
      ++plain;
    if (plain > i) {
      out.append(s.data() + i, plain - i);
      i = plain;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c == '\\' || c == '{' || c == '}') {
        out += '\\';
        out += static_cast<char>(c);
      } else if (c == '\n') {
        out += "\\line ";
      } else if (c == '\t') {
        out += "\\tab ";
      } else if (c >= 0x20) {
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    // The lead byte gives the sequence length. A stray continuation byte gets length 0, and a
    // broken sequence emits U+FFFD and advances one byte, so each of its remaining bytes is judged
    // on its own.
    int len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    unsigned cp = len == 4 ? c & 0x07 : len == 3 ? c & 0x0F : c & 0x1F;
    bool ok = len > 0 && i + static_cast<std::size_t>(len) <= s.size();
    for (int k = 1; ok && k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
      ok = (cc & 0xC0) == 0x80;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (!ok || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      unit(0xFFFD);
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      unit(0xD800 + (cp >> 10));
      unit(0xDC00 + (cp & 0x3FF));
    } else {
      unit(cp);
    }
    i += static_cast<std::size_t>(len);
  }
}

namespace {

// RTF measures in twips, 1440 per inch.
constexpr double kTwipsPerMm = 1440 / 25.4;
constexpr int kIndentTw = 360;

// Rounds to the nearest whole twip and gives it as decimal text.
std::string Tw(double v) { return std::to_string(static_cast<long>(std::lround(v))); }

class TRtfWriter : public TReportSink {
 public:
  explicit TRtfWriter(std::string path) : FPath(std::move(path)) {}

  // The info is copied into FInfo because the column stack keeps a pointer to FInfo.Columns for
  // the whole run. Colour 2 is the grey that small text and page lines use through \cf2.
  void Begin(const TReportInfo& info) override {
    FInfo = info;
    FFile.emplace(FPath);
    const TPageSetup& p = info.File->Page;
    const TSummaryInfo& sum = info.File->Summary;
    std::string& o = FFile->Buffer();
    o += "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1\n"
         "{\\fonttbl{\\f0\\fswiss\\fcharset0 Liberation Sans{\\*\\falt Arial};}}\n"
         "{\\colortbl;\\red0\\green0\\blue0;\\red85\\green85\\blue85;\\red236\\green239\\blue244;}\n{\\info";
    auto infoField = [&](const char* name, const std::string& v) {
      if (v.empty()) return;
      o += "{\\";
      o += name;
      o += ' ';
      AppendRtfText(o, v);
      o += '}';
    };
    infoField("title", info.Title);
    infoField("subject", sum.Subject);
    infoField("author", sum.Author);
    infoField("keywords", sum.Keywords);
    infoField("doccomm", sum.Comments);
    // DocumentDate gives "yyyy-mm-ddThh:nn:ss", so the fixed offsets pick year, month, day, hour
    // and minute. stoi drops leading zeros ("07" becomes 7); seconds and any "Z" are not written.
    std::string date = DocumentDate(info.PrintTime);
    o += "{\\creatim\\yr" + date.substr(0, 4) + "\\mo" + std::to_string(std::stoi(date.substr(5, 2))) + "\\dy" +
         std::to_string(std::stoi(date.substr(8, 2))) + "\\hr" + std::to_string(std::stoi(date.substr(11, 2))) +
         "\\min" + std::to_string(std::stoi(date.substr(14, 2))) + "}";
    o += "}\n";
    o += "\\paperw" + Tw(p.WidthMm * kTwipsPerMm) + "\\paperh" + Tw(p.HeightMm * kTwipsPerMm) + "\\margl" +
         Tw(p.MarginLeftMm * kTwipsPerMm) + "\\margr" + Tw(p.MarginRightMm * kTwipsPerMm) + "\\margt" +
         Tw(p.MarginTopMm * kTwipsPerMm) + "\\margb" + Tw(p.MarginBottomMm * kTwipsPerMm);
    if (p.Landscape) o += "\\landscape";
    o += "\\widowctrl\\fs18\n";
    // Width between the margins. Example: 210 mm paper with 20 mm margins gives 170 × 56.69 ≈ 9638
    // twips. Prepare needs it, so it is set before the first Prepare call.
    FTextWidth = (p.WidthMm - p.MarginLeftMm - p.MarginRightMm) * kTwipsPerMm;
    if (!info.PageHeader.empty()) Chrome("header", info.PageHeader);
    if (!info.PageFooter.empty()) Chrome("footer", info.PageFooter);
    FColumns.push_back(&FInfo.Columns);
    Prepare();
  }

  // Only a group header keeps its lines with the paragraph after them; EndSection clears the flag.
  void BeginSection(const TSectionEvent& s) override { FKeep = s.Kind == TSectionKind::GroupHeader; }

  void Text(const TTextLine& l) override {
    std::string& o = FFile->Buffer();
    // Any text ends the current table, so the next Row writes a caption row again.
    FInTable = false;
    o += "\\pard\\plain\\f0";
    // Each subreport level indents by 360 twips, a quarter inch.
    if (Depth() > 0) o += "\\li" + std::to_string(Depth() * kIndentTw);
    o += l.Align == TAlign::Right ? "\\qr" : l.Align == TAlign::Center ? "\\qc" : "\\ql";
    switch (l.Style) {
      case TTextStyle::Title: o += "\\sb120\\sa120\\fs32\\b"; break;
      case TTextStyle::Heading: o += "\\sb200\\sa60\\fs22\\b"; break;
      case TTextStyle::Small: o += "\\fs14\\cf2"; break;
      case TTextStyle::Normal: o += "\\fs18"; break;
    }
    // A group's heading stays on the page of its first rows.
    if (FKeep) o += "\\keepn";
    o += ' ';
    AppendRtfText(o, l.Text);
    o += "\\par\n";
    FFile->FlushIfFull();
  }

  // Bold values under their columns; the label in one cell across every
  // column left of the first value (or, when a value stands in the first
  // column, as a paragraph of its own above). The rows after it go on
  // under the same captions.
  void Totals(const TTotalsLine& t) override {
    // Values whose column is outside the current columns are ignored. With no values at all, first
    // stays cols.size(), and the label ends up in one cell spanning the whole table.
    const std::vector<TColumn>& cols = Columns();
    std::vector<const std::string*> cells(cols.size(), nullptr);
    std::size_t first = cols.size();
    for (const TTotalValue& v : t.Values)
      if (v.Column < cells.size()) {
        cells[v.Column] = &v.Display;
        first = std::min(first, v.Column);
      }
    // The label paragraph goes above the row, and FInTable is restored after Text so the rows that
    // follow keep going without a new caption row.
    if (cols.empty() || (first == 0 && !t.Label.empty())) {
      bool inTable = FInTable;
      if (!t.Label.empty()) Text({TTextStyle::Normal, TAlign::Left, t.Label});
      FInTable = inTable;
      if (cols.empty()) return;
    }
    std::string& o = FFile->Buffer();
    o += FRowStart;
    o += "\\trkeep";
    // The first cell ends at the bound of column first-1, so it spans columns 0 to first-1.
    // Example: values in columns 2 and 3 of four give cells ending at bounds 1, 2 and 3, with the
    // label in the first of them.
    for (std::size_t i = first == 0 ? 0 : first - 1; i < cols.size(); ++i) o += "\\clbrdrt\\brdrs\\brdrw5\\cellx" + FBounds[i];
    o += '\n';
    if (first > 0) {
      o += "\\pard\\plain\\intbl\\f0\\fs18\\b\\ql ";
      AppendRtfText(o, t.Label);
      o += "\\cell";
    }
    for (std::size_t i = first; i < cols.size(); ++i) {
      o += "\\pard\\plain\\intbl\\f0\\fs18\\b";
      o += cols[i].Align == TAlign::Right ? "\\qr " : cols[i].Align == TAlign::Center ? "\\qc " : "\\ql ";
      if (cells[i]) AppendRtfText(o, *cells[i]);
      o += "\\cell";
    }
    o += "\\row\n";
  }

  void EndSection() override { FKeep = false; }

  void BeginSubreport(const TSubreportInfo& s) override {
    // A deque keeps earlier elements in place on push_back, so the pointers FColumns holds to
    // outer subreports' columns stay valid.
    FSubColumns.push_back(s.Columns);
    FColumns.push_back(&FSubColumns.back());
    std::string& o = FFile->Buffer();
    // The subreport name carries \keepn so it stays on the page of the subreport's first rows.
    o += "\\pard\\plain\\f0\\fs16\\i\\keepn\\li" + std::to_string(Depth() * kIndentTw) + ' ';
    AppendRtfText(o, s.Name);
    o += "\\par\n";
    // Prepare runs after the push so Depth and Columns describe the subreport. The outer table
    // state is saved so EndSubreport can restore it.
    Prepare();
    FOuterInTable.push_back(FInTable);
    FInTable = false;
  }

  // The outer table goes on under its captions: a caption row comes only
  // where a table begins (the start, after a heading or other text).
  void EndSubreport() override {
    // The pointer is popped before the storage it points to. Prepare then rebuilds the outer
    // table's definitions before more outer rows come.
    FColumns.pop_back();
    FSubColumns.pop_back();
    Prepare();
    FInTable = FOuterInTable.back();
    FOuterInTable.pop_back();
  }

  void Row(const TRowView& row) override {
    std::string& o = FFile->Buffer();
    if (!FInTable) {
      Captions();
      FInTable = true;
    }
    o += FRowPlain;
    const std::vector<TColumn>& cols = Columns();
    for (std::size_t i = 0; i < cols.size(); ++i) {
      o += FCellOpen[i];
      // FCell is one buffer reused for every cell; the display text is built in it and then
      // RTF-escaped.
      FCell.clear();
      AppendDisplay(FCell, cols[i], row);
      AppendRtfText(o, FCell);
      o += "\\cell";
    }
    o += "\\row\n";
    FFile->FlushIfFull();
  }

  void End() override {
    // A final empty paragraph is written after any last table row before the document group
    // closes.
    FFile->Buffer() += "\\pard\\par}\n";
    FFile->Commit();
  }

 private:
  std::string FPath;
  TReportInfo FInfo;
  std::optional<TOutputFile> FFile;
  double FTextWidth = 0;
  bool FKeep = false, FInTable = false;
  std::vector<const std::vector<TColumn>*> FColumns;
  std::deque<std::vector<TColumn>> FSubColumns;
  // Row definitions of the current table: plain, captions, totals.
  std::string FRowPlain, FRowCaptions, FRowStart;
  std::vector<std::string> FBounds;  // right edge of each column, twips
  std::vector<bool> FOuterInTable;
  std::vector<std::string> FCellOpen;
  std::string FCell;

  // 0 for the main report, and one more for each open subreport.
  int Depth() const { return static_cast<int>(FColumns.size()) - 1; }
  const std::vector<TColumn>& Columns() const { return *FColumns.back(); }

  // Each column takes max(3, Width) + 2 characters. Example: widths 10 and 1 give 17 characters.
  // The main table spreads them over the whole width: 9638 / 17 ≈ 567 twips each, with edges near
  // 6803 and 9638. At depth 1 the rate is capped at 110 twips, giving edges at 360 + 1320 = 1680
  // and 2230. With no columns the rate is 0.
  void Prepare() {
    const std::vector<TColumn>& cols = Columns();
    double indent = Depth() * kIndentTw;
    double natural = 0;
    for (const TColumn& c : cols) natural += std::max(3, c.Width) + 2;
    double avail = FTextWidth - indent;
    // Main table across the text width; subreports at most that wide.
    double perChar = natural <= 0 ? 0 : Depth() == 0 ? avail / natural : std::min(avail / natural, 110.0);
    std::string cellx, cellxCaption;
    double x = indent;
    FBounds.clear();
    for (const TColumn& c : cols) {
      x += (std::max(3, c.Width) + 2) * perChar;
      FBounds.push_back(Tw(x));
      cellx += "\\cellx" + FBounds.back();
      cellxCaption += "\\clbrdrb\\brdrs\\brdrw15\\cellx" + FBounds.back();
    }
    FRowStart = "\\trowd\\trgaph60\\trleft" + Tw(indent);
    FRowPlain = FRowStart + cellx + "\n";
    // \trhdr marks the caption row as a header row, and \trkeep keeps the row on one page.
    FRowCaptions = FRowStart + "\\trhdr\\trkeep" + cellxCaption + "\n";
    FCellOpen.clear();
    for (const TColumn& c : cols)
      FCellOpen.push_back(std::string("\\pard\\plain\\intbl\\f0\\fs17") +
                          (c.Align == TAlign::Right ? "\\qr " : c.Align == TAlign::Center ? "\\qc " : "\\ql "));
  }

  // The caption row, repeated by the word processor at the top of each page
  // the table runs on to.
  void Captions() {
    const std::vector<TColumn>& cols = Columns();
    // A table without columns gets no caption row.
    if (cols.empty()) return;
    std::string& o = FFile->Buffer();
    o += FRowCaptions;
    for (const TColumn& c : cols) {
      o += "\\pard\\plain\\intbl\\keepn\\f0\\fs17\\b";
      o += c.Align == TAlign::Right ? "\\qr " : c.Align == TAlign::Center ? "\\qc " : "\\ql ";
      AppendRtfText(o, c.Caption);
      o += "\\cell";
    }
    o += "\\row\n";
  }

  // Writes a header or footer group. Page number and page count become PAGE and NUMPAGES fields,
  // whose result 1 stands until the word processor updates them.
  void Chrome(const char* where, const std::vector<TPageLine>& lines) {
    std::string& o = FFile->Buffer();
    o += "{\\";
    o += where;
    auto parts = [&](const std::vector<TPageLine::TPart>& ps) {
      for (const TPageLine::TPart& p : ps) {
        if (p.Kind == TPageLine::TPart::TKind::PageNumber) o += "{\\field{\\*\\fldinst PAGE}{\\fldrslt 1}}";
        else if (p.Kind == TPageLine::TPart::TKind::PageCount) o += "{\\field{\\*\\fldinst NUMPAGES}{\\fldrslt 1}}";
        else AppendRtfText(o, p.Text);
      }
    };
    for (const TPageLine& l : lines) {
      o += "\\pard\\plain\\f0\\fs15\\cf2";
      if (l.Beside.empty()) {
        o += l.Align == TAlign::Right ? "\\qr " : l.Align == TAlign::Center ? "\\qc " : "\\ql ";
        parts(l.Parts);
      } else {
        // A <line>: left text, then a tab to a centred stop mid-page and one
        // to a right stop at the margin.
        o += "\\ql\\tqc\\tx" + Tw(FTextWidth / 2) + "\\tqr\\tx" + Tw(FTextWidth) + ' ';
        std::array<std::vector<TPageLine::TPart>, 3> slots = l.Slots();
        parts(slots[0]);
        o += "\\tab ";
        parts(slots[1]);
        o += "\\tab ";
        parts(slots[2]);
      }
      o += "\\par";
    }
    o += "}\n";
  }
};

}  // namespace

std::unique_ptr<TReportSink> MakeRtfWriter(std::string path) { return std::make_unique<TRtfWriter>(std::move(path)); }

}  // namespace mv::rpe
