// PDF output. cairo cannot go back to a finished page, so "Page N of M"
// needs the page count before the first page is drawn: the first pass
// records the events (with the row values already formatted) in a spool
// file and runs the layout without drawing to count the pages; the second
// pass replays the spool through the same layout, drawing. Both passes cut
// pages at the same places because the layout's vertical geometry depends
// on the events alone, never on measured text.
//
// Drawing speed comes from shaping each distinct cell text once (a bounded
// cache; one-off texts such as page footers and group totals are shaped
// without caching) and drawing all rows of a page at its end: their
// stripes as one fill, their glyphs with one cairo_show_glyphs per font.
#include "PdfWriter.h"

#include <cairo-pdf.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <optional>
#include <unordered_map>

#include "Chart.h"
#include "Errors.h"
#include "KeepTogether.h"
#include "OutputFile.h"

namespace mv::rpe {

// Builds the PDF creation and modification date. When SOURCE_DATE_EPOCH holds a whole,
// non-negative count of seconds, that instant is printed in UTC with a trailing Z. Otherwise the
// run's start time is printed as given, with no zone suffix.
std::string DocumentDate(const TCivilTime& runStart) {
  char buf[40];
  if (const char* sde = std::getenv("SOURCE_DATE_EPOCH"); sde && *sde) {
    char* end = nullptr;
    // strtoll leaves `end` on the first character it could not parse. So "12a" stops at 'a' and is
    // rejected, and "-5" parses but fails the secs >= 0 test; both fall through to the run start.
    long long secs = std::strtoll(sde, &end, 10);
    if (end && *end == '\0' && secs >= 0) {
      std::time_t t = static_cast<std::time_t>(secs);
      std::tm tm{};
      gmtime_r(&t, &tm);
      std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
      return buf;
    }
  }
  // Forty bytes hold the 19 characters this format gives for four-digit years.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", runStart.Year, runStart.Month, runStart.Day,
                runStart.Hour, runStart.Minute, runStart.Second);
  return buf;
}

namespace {

// 72 points per inch over 25.4 mm per inch gives about 2.835 pt per mm, so a 210 mm page width
// becomes about 595.3 pt.
constexpr double kPtPerMm = 72.0 / 25.4;

// Font roles.
enum TFontRole { kBody, kBodyBold, kTitle, kHeading, kSmall, kChrome, kItalic, kRoleCount };
// Indexed by TFontRole, so the order here must match the enum's. Each entry is a Pango font
// description: family, optional style, then size in points.
const char* kFontDesc[kRoleCount] = {"Liberation Sans 8.5",      "Liberation Sans Bold 8.5", "Liberation Sans Bold 15",
                                     "Liberation Sans Bold 10.5", "Liberation Sans 7",        "Liberation Sans 7.5",
                                     "Liberation Sans Italic 8.5"};

// Vertical geometry in points.
constexpr double kRowH = 11.5, kCaptionH = 15, kTotalsH = 14, kTextH = 12.5, kSmallH = 10, kTitleH = 24,
                 kHeadingH = 20, kChromeLineH = 10, kChromeGap = 8, kSubStartH = kTextH + kCaptionH, kIndent = 18,
                 kCellPad = 4, kCharW = 5.0;

// Line heights per text style. Both passes use these, and they never depend on the text, so
// counting and drawing break pages at the same rows.
double TextHeight(TTextStyle s) {
  switch (s) {
    case TTextStyle::Title: return kTitleH;
    case TTextStyle::Heading: return kHeadingH;
    case TTextStyle::Small: return kSmallH;
    case TTextStyle::Normal: break;
  }
  return kTextH;
}

// The font role for a text style; Normal and any unlisted style fall back to the body font.
TFontRole TextRole(TTextStyle s) {
  switch (s) {
    case TTextStyle::Title: return kTitle;
    case TTextStyle::Heading: return kHeading;
    case TTextStyle::Small: return kSmall;
    case TTextStyle::Normal: break;
  }
  return kBody;
}

// ---- Spool records --------------------------------------------------------
// Each record: u32 length of what follows, a kind byte, then its fields.

enum TRecord : char { kSection = 'S', kText = 'T', kTotals = 'O', kChart = 'C', kEndSection = 'E', kSub = 'B', kEndSub = 'X', kRow = 'R',
                      // Each record starts with one of these kind bytes. Replay dispatches on it,
                      // and an unknown byte is reported as a damaged spool.
                      kKeep = 'K' };

// Writes the value in host byte order. The spool is read back by this same process in Draw, so
// reader and writer agree.
void PutU32(std::string& o, std::uint32_t v) { o.append(reinterpret_cast<const char*>(&v), 4); }
// A string is its byte length followed by its bytes, with no terminator; TReader::Str reads it
// back the same way.
void PutStr(std::string& o, std::string_view s) {
  PutU32(o, static_cast<std::uint32_t>(s.size()));
  o.append(s);
}

// Reads a record's fields in the order the writer appended them. The caller has already cut the
// record to its length prefix, so the fields are read without further checks.
class TReader {
 public:
  TReader(const char* p, std::size_t n) : FP(p), FEnd(p + n) {}
  std::uint32_t U32() {
    std::uint32_t v;
    std::memcpy(&v, FP, 4);
    FP += 4;
    return v;
  }
  // The next field byte is read as a char; Replay casts it back to the enum it was written from.
  char Byte() { return *FP++; }
  // Reads a double in host layout, as KeepTogether appended it.
  double Double() {
    double v;
    std::memcpy(&v, FP, sizeof v);
    FP += sizeof v;
    return v;
  }
  // The view points into the caller's buffer and stays valid only while that buffer is unchanged.
  // Replay hands it to the layout before Draw moves on to the next record.
  std::string_view Str() {
    std::uint32_t n = U32();
    std::string_view s(FP, n);
    FP += n;
    return s;
  }
  bool AtEnd() const { return FP >= FEnd; }

 private:
  const char* FP;
  const char* FEnd;
};

// ---- Shaping --------------------------------------------------------------

struct TRun {
  // The font's reference is owned by TFonts::FHeld; a run only borrows it.
  PangoFont* Font = nullptr;  // held by TFonts
  // Each glyph keeps the pango offsets, so Add only has to translate by the cell's x and the
  // baseline.
  std::vector<cairo_glyph_t> Glyphs;  // x from the text's start, y 0
};

// Width is the sum of the advances of all glyphs, including the ones skipped for drawing; it is
// used to align the text right or centred.
struct TShaped {
  std::vector<TRun> Runs;
  double Width = 0;
};

// Owns one Pango context, one layout per font role, and every font that shaping has met. Cairo
// scaled fonts are looked up through those fonts at draw time.
class TFonts {
 public:
  TFonts() {
    // At a resolution of 72, Pango sizes come out in points, which are cairo's PDF user units, so
    // "8.5" draws 8.5 pt tall.
    FContext = pango_font_map_create_context(pango_cairo_font_map_get_default());
    pango_cairo_context_set_resolution(FContext, 72);
    cairo_font_options_t* fo = cairo_font_options_create();
    // With hinting off and unrounded positions, glyph advances are exact fractions of a point
    // rather than snapped to whole units.
    cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_NONE);
    pango_cairo_context_set_font_options(FContext, fo);
    cairo_font_options_destroy(fo);
    pango_context_set_round_glyph_positions(FContext, FALSE);
    // One reusable layout per role. Its font's ascent and descent are stored in points for
    // Baseline.
    for (int r = 0; r < kRoleCount; ++r) {
      PangoFontDescription* d = pango_font_description_from_string(kFontDesc[r]);
      FLayouts[r] = pango_layout_new(FContext);
      pango_layout_set_font_description(FLayouts[r], d);
      pango_layout_set_single_paragraph_mode(FLayouts[r], TRUE);
      PangoFontMetrics* m = pango_context_get_metrics(FContext, d, nullptr);
      FAscent[r] = pango_font_metrics_get_ascent(m) / double(PANGO_SCALE);
      FDescent[r] = pango_font_metrics_get_descent(m) / double(PANGO_SCALE);
      pango_font_metrics_unref(m);
      pango_font_description_free(d);
    }
  }
  ~TFonts() {
    for (PangoLayout* l : FLayouts) g_object_unref(l);
    // Shaping took a reference to each of these fonts; the scaled fonts belong to the Pango fonts
    // and are not released here.
    for (auto& [font, scaled] : FHeld) g_object_unref(font);
    g_object_unref(FContext);
  }
  TFonts(const TFonts&) = delete;
  TFonts& operator=(const TFonts&) = delete;

  // A cell text, shaped once and kept (up to a bound).
  const TShaped& Cached(TFontRole role, std::string_view text) {
    // FKey is reused as the lookup key so that looking up a text already cached does not build a
    // new string each time.
    auto& cache = FCache[role];
    FKey.assign(text);
    auto it = cache.find(FKey);
    if (it != cache.end()) return it->second;
    // When a role's cache holds 20000 texts it is emptied all at once, not trimmed. References
    // from earlier calls survive inserts, since unordered_map nodes do not move, but not this
    // clear, so callers use the result at once.
    if (cache.size() >= kCacheLimit) cache.clear();
    return cache.emplace(FKey, Shape(role, text)).first->second;
  }
  // A text seen once or rarely: shaped into a scratch result.
  const TShaped& Once(TFontRole role, std::string_view text) {
    // The result is overwritten by the next Once call. Callers copy its glyphs into a TGlyphLine
    // before shaping anything else.
    FScratch = Shape(role, text);
    return FScratch;
  }
  // Baseline offset that centres the role's font in a line of `height`.
  double Baseline(TFontRole role, double height) const {
    // Example: height 11.5 with a made-up ascent of 8 and descent of 2 gives a baseline 8.75 below
    // the top. The glyphs then span 0.75 to 10.75, leaving 0.75 pt above and below.
    return (height + FAscent[role] - FDescent[role]) / 2;
  }
  // at() throws for an unknown font. Every font in a TRun was entered into FHeld by Shape, so
  // lookups from TGlyphLine::Draw find it.
  cairo_scaled_font_t* Scaled(PangoFont* f) { return FHeld.at(f); }

 private:
  static constexpr std::size_t kCacheLimit = 20000;
  PangoContext* FContext = nullptr;
  PangoLayout* FLayouts[kRoleCount] = {};
  double FAscent[kRoleCount] = {}, FDescent[kRoleCount] = {};
  std::unordered_map<std::string, TShaped> FCache[kRoleCount];
  std::unordered_map<PangoFont*, cairo_scaled_font_t*> FHeld;
  std::string FKey;
  TShaped FScratch;

  TShaped Shape(TFontRole role, std::string_view text) {
    TShaped out;
    if (text.empty()) return out;
    PangoLayout* l = FLayouts[role];
    pango_layout_set_text(l, text.data(), static_cast<int>(text.size()));
    PangoLayoutLine* line = pango_layout_get_line_readonly(l, 0);
    double x = 0;
    for (GSList* r = line ? line->runs : nullptr; r; r = r->next) {
      auto* item = static_cast<PangoGlyphItem*>(r->data);
      PangoFont* font = item->item->analysis.font;
      if (!FHeld.count(font)) {
        g_object_ref(font);
        FHeld.emplace(font, pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(font)));
      }
      TRun run;
      run.Font = font;
      PangoGlyphString* gs = item->glyphs;
      for (int i = 0; i < gs->num_glyphs; ++i) {
        const PangoGlyphInfo& g = gs->glyphs[i];
        // Empty glyphs and glyphs missing from the font are not drawn, but their advance still
        // moves x on, so the text after them keeps its place.
        if (g.glyph != PANGO_GLYPH_EMPTY && !(g.glyph & PANGO_GLYPH_UNKNOWN_FLAG))
          run.Glyphs.push_back({g.glyph, x + g.geometry.x_offset / double(PANGO_SCALE),
                                g.geometry.y_offset / double(PANGO_SCALE)});
        x += g.geometry.width / double(PANGO_SCALE);
      }
      out.Runs.push_back(std::move(run));
    }
    out.Width = x;
    return out;
  }
};

// Glyphs gathered for one line, by font, drawn with one call per font.
class TGlyphLine {
 public:
  // Fonts are matched by a linear search; a line holds only a few distinct fonts.
  void Add(const TShaped& s, double x, double baseline, double clipRight) {
    for (const TRun& r : s.Runs) {
      std::vector<cairo_glyph_t>* v = nullptr;
      for (auto& [f, glyphs] : FByFont)
        if (f == r.Font) v = &glyphs;
      if (!v) v = &FByFont.emplace_back(r.Font, std::vector<cairo_glyph_t>{}).second;
      for (const cairo_glyph_t& g : r.Glyphs) {
        // A glyph is dropped once its start passes clipRight, and so is the rest of its run. Only
        // the start is checked, so the last kept glyph may reach past the limit.
        if (x + g.x > clipRight) break;
        v->push_back({g.index, x + g.x, baseline + g.y});
      }
    }
  }
  // One cairo_show_glyphs call per font. The lists are cleared but the font entries are kept, so
  // later lines reuse them and empty ones are skipped.
  void Draw(cairo_t* cr, TFonts& fonts) {
    for (auto& [f, glyphs] : FByFont) {
      if (glyphs.empty()) continue;
      cairo_set_scaled_font(cr, fonts.Scaled(f));
      cairo_show_glyphs(cr, glyphs.data(), static_cast<int>(glyphs.size()));
      glyphs.clear();
    }
  }

 private:
  std::vector<std::pair<PangoFont*, std::vector<cairo_glyph_t>>> FByFont;
};

// ---- Layout ---------------------------------------------------------------

struct TTable {
  // X holds each column's start measured from the table's left edge, before the indent and margin
  // are added.
  std::vector<double> X, W;  // column starts (from the table's left) and widths
  double Width = 0;
};

// Each column's natural width is max(3, Width) × 5 pt plus 8 pt of padding. Example: widths 10 and
// 2 give 58 + 23 = 81 pt; with 400 pt available and stretch set, every column is scaled by about
// 4.94. Without stretch, columns are only ever shrunk. With no columns, the scale stays 1.
TTable TableOf(const std::vector<TColumn>& cols, double avail, bool stretch) {
  TTable t;
  double natural = 0;
  for (const TColumn& c : cols) natural += std::max(3, c.Width) * kCharW + 2 * kCellPad;
  double scale = natural <= 0 ? 1 : (stretch || natural > avail ? avail / natural : 1.0);
  double x = 0;
  for (const TColumn& c : cols) {
    double w = (std::max(3, c.Width) * kCharW + 2 * kCellPad) * scale;
    t.X.push_back(x);
    t.W.push_back(w);
    x += w;
  }
  t.Width = x;
  return t;
}

// The page layout, run twice: without a cairo context to count pages, then
// with one to draw them.
class TLayout {
 public:
  // `cr` null: the pages are only counted. Pages outside [first, last]
  // (0: open) are laid out but not drawn.
  TLayout(const TReportInfo& info, const TPageSetup& page, cairo_t* cr, TFonts* fonts, long pageCount, long first = 0,
          long last = 0)
      : FInfo(info), FTarget(cr), FFonts(fonts), FPageCount(pageCount), FFirst(first), FLast(last) {
    // From here on all geometry is in points.
    FPageW = page.WidthMm * kPtPerMm;
    FPageH = page.HeightMm * kPtPerMm;
    FLeft = page.MarginLeftMm * kPtPerMm;
    FRight = FPageW - page.MarginRightMm * kPtPerMm;
    // Keeps the body at least 72 pt wide, but never wider than the page, when the margins leave
    // less.
    if (FRight - FLeft < 72) FRight = std::min(FPageW, FLeft + 72);
    double top = page.MarginTopMm * kPtPerMm, bottom = FPageH - page.MarginBottomMm * kPtPerMm;
    // Each header line takes 10 pt, plus an 8 pt gap before the body. Example: two header lines
    // push the body top down by 28 pt.
    FBodyTop = top + (info.PageHeader.empty() ? 0 : info.PageHeader.size() * kChromeLineH + kChromeGap);
    FBodyBottom = bottom - (info.PageFooter.empty() ? 0 : info.PageFooter.size() * kChromeLineH + kChromeGap);
    FTop = top;
    FBottom = bottom;
    // At least a few rows per page, however tall the header and footer are.
    if (FBodyBottom - FBodyTop < 6 * kRowH) FBodyBottom = FBodyTop + 6 * kRowH;
    // The main table is stretched to the full body width. The column pointer refers into FInfo,
    // which is a reference, so the layout must not outlive the report info it was given.
    FColumns.push_back(&FInfo.Columns);
    FTables.push_back(TableOf(FInfo.Columns, FRight - FLeft, true));
    FPage = 1;
    StartPage();
  }

  double PageWidth() const { return FPageW; }
  double PageHeight() const { return FPageH; }
  // After Finish, FPage is the last page's number and so the page count.
  long Pages() const { return FPage; }

  // Each section starts its rows with an unstriped row.
  void BeginSection(TSectionKind) { FStripe = false; }

  // The height a held block takes from here (KeepTogether.h).
  double HeightOf(const std::vector<THeldEvent>& block, std::size_t count) const {
    // Adapts this layout's heights to BlockHeight, so a kept block is measured with the same
    // numbers its events will use. Captions count as 0 when the main report has no columns,
    // matching EnsureInTable.
    struct TPoints : TBlockMetrics {
      const TLayout& L;
      explicit TPoints(const TLayout& l) : L(l) {}
      double TextHeight(const TTextLine& l) const override { return mv::rpe::TextHeight(l.Style); }
      double TotalsHeight(const TTotalsLine& t) const override { return L.TotalsHeight(t); }
      double RowHeight() const override { return kRowH; }
      double SubreportStartHeight() const override { return kSubStartH; }
      double CaptionsHeight() const override { return L.FInfo.Columns.empty() ? 0 : kCaptionH; }
    } points(*this);
    return BlockHeight(block, count, Depth(), FTableOpen, points);
  }

  // Starts a new page unless `h` points still fit on this one.
  void Keep(double h) { Ensure(h); }

  void Text(const TTextLine& line) {
    Ensure(TextHeight(line.Style));
    DrawText(line);
  }

  // Totals belong to the table, so they open it, with captions, if it is closed.
  void Totals(const TTotalsLine& t) {
    EnsureInTable(TotalsHeight(t));
    DrawTotals(t);
  }

  void EndSection() {}

  // A chart across the body's width, on the next page when it does not
  // fit on this one; the rows after it start with their captions again.
  void Chart(const TChartData& c) {
    // The chart is capped at one page body and gets 6 pt more: 3 above and 3 below. Example: an 80
    // mm chart takes about 226.8 + 6 pt.
    double h = std::min(c.HeightMm * kPtPerMm, Capacity()) + 6;
    Ensure(h);
    // On pages that are not drawn, only the height is counted.
    if (FCr) {
      TChartScene scene = LayoutChart(c, FRight - FLeft - Indent(), h - 6);
      DrawChart(FCr, scene, FLeft + Indent(), FBodyTop + FUsed + 3);
      cairo_set_source_rgb(FCr, 0, 0, 0);
    }
    FUsed += h;
    // The chart closes the table, so the next main-table row draws the captions again first.
    FTableOpen = false;
    FStripe = false;
  }

  // Makes room for the name line and captions, which add up to kSubStartH, inside the enclosing
  // table. Each level indents the rows by 18 pt, and the table is only shrunk to fit, never
  // stretched.
  void BeginSubreport(const TSubreportInfo& s) {
    EnsureInTable(kSubStartH);
    FColumns.push_back(&s.Columns);
    FTables.push_back(TableOf(s.Columns, FRight - FLeft - Indent(), false));
    FSubNames.push_back(s.Name);
    DrawSubreportStart(true);
  }

  // The open-table state is left as it is, so main-table rows after the subreport continue without
  // new captions.
  void EndSubreport() {
    FColumns.pop_back();
    FTables.pop_back();
    FSubNames.pop_back();
  }

  template <class TCells>
  void Row(const TCells& cells) {
    // In the counting pass the cells are empty and FCr is null, so only the row height is counted.
    EnsureInTable(kRowH);
    if (FCr) {
      // Gathered for the whole page and drawn when it ends (DrawRows): a
      // page's rows cost cairo one fill and one glyph run per font rather
      // than one each per row, which is most of the drawing time.
      double y = FBodyTop + FUsed;
      // Every other row gets a background stripe across the table's width.
      if (FStripe) FStripes.push_back({FLeft + Indent(), y, Table().Width});
      double base = y + FFonts->Baseline(kBody, kRowH);
      // Cells beyond the table's columns are ignored, and columns without a cell stay blank.
      for (std::size_t i = 0; i < Table().X.size() && i < cells.size(); ++i)
        PlaceCell(FRows, FFonts->Cached(kBody, cells[i]), i, base);
    }
    FStripe = !FStripe;
    FUsed += kRowH;
  }

  // Draws the last page's rows and footer. FPage is not advanced, so it stays the page count.
  void Finish() {
    DrawRows();
    EndPage(false);
  }

 private:
  const TReportInfo& FInfo;
  cairo_t* FTarget;
  // Set afresh by StartPage for every page.
  cairo_t* FCr = nullptr;  // FTarget on a page that is drawn, else null
  TFonts* FFonts;
  long FPageCount;
  long FFirst, FLast;
  double FPageW = 0, FPageH = 0, FLeft = 0, FRight = 0, FTop = 0, FBottom = 0, FBodyTop = 0, FBodyBottom = 0;
  long FPage = 0;
  double FUsed = 0;
  bool FTableOpen = false, FStripe = false;
  std::vector<const std::vector<TColumn>*> FColumns;
  std::vector<TTable> FTables;
  std::vector<std::string> FSubNames;
  TGlyphLine FLine;
  // The page's rows, drawn at its end: striped backgrounds (x, y, width)
  // under the glyphs of the cells.
  struct TStripe {
    double X, Y, W;
  };
  std::vector<TStripe> FStripes;
  TGlyphLine FRows;

  int Depth() const { return static_cast<int>(FColumns.size()) - 1; }
  double Indent() const { return Depth() * kIndent; }
  const TTable& Table() const { return FTables.back(); }
  const std::vector<TColumn>& Columns() const { return *FColumns.back(); }
  double Capacity() const { return FBodyBottom - FBodyTop; }

  // Example: a labelled totals line with a value in column 0 takes 12.5 + 14 = 26.5 pt; any other
  // totals line takes 14.
  double TotalsHeight(const TTotalsLine& t) const { return LabelOwnLine(t) ? kTextH + kTotalsH : kTotalsH; }
  // A label goes left of the first total; when that is in the first
  // column, on a line of its own above.
  bool LabelOwnLine(const TTotalsLine& t) const {
    if (t.Label.empty()) return false;
    for (const TTotalValue& v : t.Values)
      if (v.Column == 0) return true;
    return false;
  }

  void Ensure(double h) {
    // An empty page (FUsed 0) accepts any height, so an event taller than a page overflows it
    // instead of starting blank pages forever. The 0.01 allows for rounding in the summed heights.
    if (FUsed > 0 && FUsed + h > Capacity() + 0.01) NewPage();
  }

  void EnsureInTable(double h) {
    // Inside a subreport, captions are not handled here; NewPage and DrawSubreportStart draw them.
    if (Depth() > 0) {
      Ensure(h);
      return;
    }
    // When the main table is closed, the captions must fit together with the first line, so they
    // never end a page on their own. Example: a row then needs 11.5 + 15 = 26.5 pt.
    Ensure(h + (!FTableOpen && !FInfo.Columns.empty() ? kCaptionH : 0));
    // A new page closes the table: its captions come again.
    if (!FTableOpen) {
      if (!FInfo.Columns.empty()) DrawCaptions(Columns(), Table(), 0);
      FTableOpen = true;
    }
  }

  // The gathered rows are drawn before EndPage calls cairo_show_page; otherwise they would land on
  // the next page.
  void NewPage() {
    DrawRows();
    EndPage(true);
    ++FPage;
    StartPage();
    // A page break inside a subreport repeats the main captions, then the innermost subreport's
    // name and captions.
    if (Depth() > 0) {
      // The main table's captions head the page, so that the rows after
      // the subreport need none in mid-page.
      if (!FInfo.Columns.empty()) {
        DrawCaptions(FInfo.Columns, FTables.front(), 0);
        FTableOpen = true;
      }
      DrawSubreportStart(false);
    }
  }

  // Example: with first 3 and last 5, pages 1 and 2 are laid out without drawing. Only pages 3 to
  // 5 reach cairo_show_page, so only they appear in the file.
  void StartPage() {
    FUsed = 0;
    FTableOpen = false;
    FStripe = false;
    FCr = (FFirst == 0 || FPage >= FFirst) && (FLast == 0 || FPage <= FLast) ? FTarget : nullptr;
    if (!FCr) return;
    cairo_set_source_rgb(FCr, 0.3, 0.3, 0.3);
    double y = FTop;
    for (const TPageLine& l : FInfo.PageHeader) {
      DrawChromeLine(l, y);
      y += kChromeLineH;
    }
    // The rule sits in the middle of the gap below the header lines.
    if (!FInfo.PageHeader.empty()) Rule(FLeft, FRight, y + kChromeGap / 2 - 1, 0.4, 0.6);
    cairo_set_source_rgb(FCr, 0, 0, 0);
  }

  // The footer lines are stacked so that the last one ends at the bottom margin; the rule sits
  // midway in the gap above the first.
  void EndPage(bool more) {
    if (FCr) {
      double y = FBottom - FInfo.PageFooter.size() * kChromeLineH;
      if (!FInfo.PageFooter.empty()) Rule(FLeft, FRight, y - kChromeGap / 2, 0.4, 0.6);
      cairo_set_source_rgb(FCr, 0.3, 0.3, 0.3);
      for (const TPageLine& l : FInfo.PageFooter) {
        DrawChromeLine(l, y);
        y += kChromeLineH;
      }
      cairo_set_source_rgb(FCr, 0, 0, 0);
      cairo_show_page(FCr);
    }
    (void)more;
  }

  // The save and restore keep the rule's grey and width from leaking into the text drawn next.
  void Rule(double x0, double x1, double y, double width, double grey) {
    cairo_save(FCr);
    cairo_set_source_rgb(FCr, grey, grey, grey);
    cairo_set_line_width(FCr, width);
    cairo_move_to(FCr, x0, y);
    cairo_line_to(FCr, x1, y);
    cairo_stroke(FCr);
    cairo_restore(FCr);
  }

  // One text aligned between x0 and x1 on a line starting at `top`.
  // A page header or footer line; the texts of a <line> each in its place.
  void DrawChromeLine(const TPageLine& l, double y) {
    // Resolve fills in the page number and count. The count is 0 in the counting pass, but nothing
    // is drawn there because FCr is null without a cairo target.
    if (l.Beside.empty()) {
      DrawOnce(kChrome, l.Resolve(FPage, FPageCount), l.Align, FLeft, FRight, y, kChromeLineH);
      return;
    }
    // Each non-empty slot is drawn across the full body width with that slot's own alignment.
    std::array<std::vector<TPageLine::TPart>, 3> slots = l.Slots();
    for (std::size_t i = 0; i < slots.size(); ++i)
      if (!slots[i].empty())
        DrawOnce(kChrome, TPageLine::Resolve(slots[i], FPage, FPageCount), TPageLine::SlotAlign(i), FLeft, FRight, y,
                 kChromeLineH);
  }

  // Example: between 50 and 150, a 40 pt text centres at 80, and right-aligned it starts at 110.
  // std::max makes an over-wide text start at x0 instead, clipped at x1.
  void DrawOnce(TFontRole role, std::string_view text, TAlign align, double x0, double x1, double top, double h) {
    const TShaped& s = FFonts->Once(role, text);
    double x = align == TAlign::Right ? x1 - s.Width : align == TAlign::Center ? (x0 + x1 - s.Width) / 2 : x0;
    FLine.Add(s, std::max(x, x0), top + FFonts->Baseline(role, h), x1);
    FLine.Draw(FCr, *FFonts);
  }

  // The stripes go down first so that the cell glyphs are drawn over them.
  void DrawRows() {
    if (!FCr) return;
    if (!FStripes.empty()) {
      // Each stripe a line as thick as a row, with butt ends: the same
      // rectangle in half the numbers cairo writes for a path of boxes.
      cairo_save(FCr);
      cairo_set_source_rgb(FCr, 0.94, 0.95, 0.97);
      cairo_set_line_width(FCr, kRowH);
      cairo_set_line_cap(FCr, CAIRO_LINE_CAP_BUTT);
      for (const TStripe& r : FStripes) {
        // A butt-capped line as thick as a row, centred 5.75 pt down, covers exactly y to y +
        // 11.5.
        cairo_move_to(FCr, r.X, r.Y + kRowH / 2);
        cairo_rel_line_to(FCr, r.W, 0);
      }
      cairo_stroke(FCr);
      cairo_restore(FCr);
      FStripes.clear();
    }
    cairo_set_source_rgb(FCr, 0, 0, 0);
    FRows.Draw(FCr, *FFonts);
  }

  void PlaceCell(const TShaped& s, std::size_t i, double base) { PlaceCell(FLine, s, i, base); }
  // The cell's text is kept 4 pt inside each side of its column.
  void PlaceCell(TGlyphLine& line, const TShaped& s, std::size_t i, double base) {
    const TTable& t = Table();
    double x0 = FLeft + Indent() + t.X[i] + kCellPad, x1 = FLeft + Indent() + t.X[i] + t.W[i] - kCellPad;
    TAlign a = Columns()[i].Align;
    double x = a == TAlign::Right ? x1 - s.Width : a == TAlign::Center ? (x0 + x1 - s.Width) / 2 : x0;
    line.Add(s, std::max(x, x0), base, x1);
  }

  // The indent is passed in because NewPage draws the main table's captions while a subreport is
  // current. The first row after captions is unstriped.
  void DrawCaptions(const std::vector<TColumn>& cols, const TTable& t, double indent) {
    if (FCr) {
      double y = FBodyTop + FUsed;
      // Captions are centred in 13 pt, and the rule below them sits at 12.5 pt.
      double base = y + FFonts->Baseline(kBodyBold, kCaptionH - 2);
      for (std::size_t i = 0; i < cols.size(); ++i) {
        const TShaped& s = FFonts->Cached(kBodyBold, cols[i].Caption);
        double x0 = FLeft + indent + t.X[i] + kCellPad, x1 = FLeft + indent + t.X[i] + t.W[i] - kCellPad;
        double x = cols[i].Align == TAlign::Right ? x1 - s.Width : cols[i].Align == TAlign::Center ? (x0 + x1 - s.Width) / 2 : x0;
        FLine.Add(s, std::max(x, x0), base, x1);
      }
      FLine.Draw(FCr, *FFonts);
      Rule(FLeft + indent, FLeft + indent + t.Width, y + kCaptionH - 2.5, 0.8, 0.2);
    }
    FUsed += kCaptionH;
    FStripe = false;
  }

  // Height is counted the same on pages that are not drawn, which keeps both passes in step.
  void DrawText(const TTextLine& l) {
    double h = TextHeight(l.Style);
    if (FCr) {
      TFontRole role = TextRole(l.Style);
      double x0 = FLeft + Indent(), x1 = FRight;
      double top = FBodyTop + FUsed;
      // Headings sit low in their line: the space above sets them off.
      double lineTop = l.Style == TTextStyle::Heading ? top + h - kTextH - 1 : top;
      double lineH = l.Style == TTextStyle::Heading ? kTextH : h;
      if (l.Style == TTextStyle::Small) cairo_set_source_rgb(FCr, 0.3, 0.3, 0.3);
      DrawOnce(role, l.Text, l.Align, x0, x1, lineTop, lineH);
      cairo_set_source_rgb(FCr, 0, 0, 0);
      // The title's rule lies 2 pt above the bottom of its 24 pt line.
      if (l.Style == TTextStyle::Title) Rule(x0, x1, top + h - 2, 1.2, 0.2);
    }
    FUsed += h;
    FStripe = false;
  }

  void DrawTotals(const TTotalsLine& t) {
    bool own = LabelOwnLine(t);
    if (own) {
      // The label's own line is counted even when it is not drawn.
      if (FCr) DrawOnce(kBodyBold, t.Label, TAlign::Left, FLeft + Indent() + kCellPad, FRight, FBodyTop + FUsed, kTextH);
      FUsed += kTextH;
    }
    if (FCr) {
      const TTable& tab = Table();
      double y = FBodyTop + FUsed;
      double first = tab.Width;
      for (const TTotalValue& v : t.Values)
        if (v.Column < tab.X.size()) {
          // `first` ends as the left edge of the leftmost total, or the table width if there is
          // none.
          first = std::min(first, tab.X[v.Column]);
          double x0 = FLeft + Indent() + tab.X[v.Column];
          Rule(x0 + 2, x0 + tab.W[v.Column] - 2, y + 1, 0.5, 0.4);
        }
      double base = y + 1 + FFonts->Baseline(kBodyBold, kTotalsH - 2);
      // A label beside the totals is clipped 4 pt before the first total, but it always gets at
      // least 8 pt.
      if (!own && !t.Label.empty())
        FLine.Add(FFonts->Once(kBodyBold, t.Label), FLeft + Indent() + kCellPad, base,
                  FLeft + Indent() + std::max(first - kCellPad, kCellPad * 2));
      FLine.Draw(FCr, *FFonts);
      for (const TTotalValue& v : t.Values)
        if (v.Column < tab.X.size()) PlaceCell(FFonts->Once(kBodyBold, v.Display), v.Column, base);
      FLine.Draw(FCr, *FFonts);
    }
    FUsed += kTotalsH;
    FStripe = false;
  }

  // A subreport's name and captions; again at the top of a page it runs on to.
  void DrawSubreportStart(bool counted) {
    (void)counted;
    if (FCr) {
      // The name line is always 12.5 pt. With no columns the caption height is still reserved, so
      // the start keeps the kSubStartH (27.5 pt) that EnsureInTable and HeightOf count.
      cairo_set_source_rgb(FCr, 0.25, 0.25, 0.25);
      DrawOnce(kItalic, FSubNames.back(), TAlign::Left, FLeft + Indent(), FRight, FBodyTop + FUsed, kTextH);
      cairo_set_source_rgb(FCr, 0, 0, 0);
    }
    FUsed += kTextH;
    if (Columns().empty()) {
      FUsed += kCaptionH;
      return;
    }
    DrawCaptions(Columns(), Table(), Indent());
  }
};

// ---- The writer -----------------------------------------------------------

cairo_status_t WriteToFile(void* closure, const unsigned char* data, unsigned int length);

// The drawing's cairo objects, released however the drawing ends: a
// damaged spool or a failed read throws out of the middle of it.
struct TSurfaceDeleter {
  // A null pointer never reaches these deleters, because unique_ptr skips them when empty.
  void operator()(cairo_surface_t* s) const noexcept { cairo_surface_destroy(s); }
};
using TSurface = std::unique_ptr<cairo_surface_t, TSurfaceDeleter>;
struct TCairoDeleter {
  void operator()(cairo_t* cr) const noexcept { cairo_destroy(cr); }
};
using TCairo = std::unique_ptr<cairo_t, TCairoDeleter>;

// Carries a write failure out of cairo's C callback, which must not throw. Draw rethrows it once
// cairo returns.
struct TStreamTarget {
  TOutputFile* File = nullptr;
  std::exception_ptr Error;
};

cairo_status_t WriteToFile(void* closure, const unsigned char* data, unsigned int length) {
  auto* t = static_cast<TStreamTarget*>(closure);
  // After the first failure every later write fails at once, so the exception kept is the first
  // one.
  if (t->Error) return CAIRO_STATUS_WRITE_ERROR;
  try {
    t->File->Write(std::string_view(reinterpret_cast<const char*>(data), length));
  } catch (...) {
    t->Error = std::current_exception();
    return CAIRO_STATUS_WRITE_ERROR;
  }
  return CAIRO_STATUS_SUCCESS;
}

// Events are spooled and counted at the same time. End then replays the spool into a drawing
// layout, now that the page count is known.
class TPdfWriter : public TKeepSink {
 public:
  TPdfWriter(std::string path, std::string tempFolder, TPdfOptions o)
      : FPath(std::move(path)), FTempFolder(std::move(tempFolder)), FOptions(std::move(o)) {}

  // Orientation 1 forces width ≤ height and 2 forces width ≥ height. Example: a 297 × 210 page
  // with option 1 is swapped to 210 × 297, and Landscape is flipped.
  void Begin(const TReportInfo& info) override {
    FInfo = info;
    FPage = info.File->Page;
    if ((FOptions.Orientation == 1 && FPage.WidthMm > FPage.HeightMm) ||
        (FOptions.Orientation == 2 && FPage.WidthMm < FPage.HeightMm)) {
      std::swap(FPage.WidthMm, FPage.HeightMm);
      FPage.Landscape = !FPage.Landscape;
    }
    // The file first, so that an unwritable folder fails before the query.
    FFile.emplace(FPath);
    FSpool.emplace(FTempFolder);
    // A counting layout with no cairo context; it is given 0 as the page count, which it never
    // draws.
    FCounter.emplace(FInfo, FPage, nullptr, nullptr, 0);
  }

  // Every event is spooled before it is counted, so both passes see the same events in the same
  // order.
  void BeginSection(const TSectionEvent& s) override {
    Start(kSection);
    FRec.push_back(static_cast<char>(s.Kind));
    Finish();
    FCounter->BeginSection(s.Kind);
  }
  void Text(const TTextLine& l) override {
    Start(kText);
    FRec.push_back(static_cast<char>(l.Style));
    FRec.push_back(static_cast<char>(l.Align));
    PutStr(FRec, l.Text);
    Finish();
    FCounter->Text(l);
  }
  void Totals(const TTotalsLine& t) override {
    Start(kTotals);
    PutStr(FRec, t.Label);
    PutU32(FRec, static_cast<std::uint32_t>(t.Values.size()));
    for (const TTotalValue& v : t.Values) {
      PutU32(FRec, static_cast<std::uint32_t>(v.Column));
      PutStr(FRec, v.Display);
    }
    Finish();
    FCounter->Totals(t);
  }
  void EndSection() override {
    Start(kEndSection);
    Finish();
    FCounter->EndSection();
  }
  void Chart(const TChartData& c) override {
    Start(kChart);
    AppendChartRecord(FRec, c);
    Finish();
    FCounter->Chart(c);
  }
  void BeginSubreport(const TSubreportInfo& s) override {
    // Subreports are told apart by Report and Name. The record holds only an index into FSubs, so
    // the columns are not written to the spool.
    std::uint32_t index = 0;
    while (index < FSubs.size() && !(FSubs[index].Report == s.Report && FSubs[index].Name == s.Name)) ++index;
    if (index == FSubs.size()) FSubs.push_back(s);
    Start(kSub);
    PutU32(FRec, index);
    Finish();
    FCounter->BeginSubreport(FSubs[index]);
    // The innermost subreport is on top; its columns decide the cells of the next rows.
    FSubStack.push_back(index);
  }
  void EndSubreport() override {
    Start(kEndSub);
    Finish();
    FCounter->EndSubreport();
    FSubStack.pop_back();
  }
  void Row(const TRowView& row) override {
    // A row with no subreport open uses the main report's columns.
    const std::vector<TColumn>& cols = FSubStack.empty() ? FInfo.Columns : FSubs[FSubStack.back()].Columns;
    Start(kRow);
    PutU32(FRec, static_cast<std::uint32_t>(cols.size()));
    FCells.resize(cols.size());
    for (std::size_t i = 0; i < cols.size(); ++i) {
      // A zero length is written first and patched once AppendDisplay has appended the formatted
      // text, so the text needs no temporary string.
      std::size_t lenAt = FRec.size();
      PutU32(FRec, 0);
      std::size_t from = FRec.size();
      AppendDisplay(FRec, cols[i], row);
      std::uint32_t n = static_cast<std::uint32_t>(FRec.size() - from);
      std::memcpy(&FRec[lenAt], &n, 4);
    }
    Finish();
    // The counter gets empty cells, since a row's height never depends on its text.
    FEmpty.assign(cols.size(), std::string_view());
    FCounter->Row(FEmpty);
  }

  void KeepTogether(const std::vector<THeldEvent>& block, std::size_t count) override {
    // The height is measured now, where the held events are at hand, and stored as a double. The
    // drawing pass then breaks before the block at the same point.
    double h = FCounter->HeightOf(block, count);
    Start(kKeep);
    FRec.append(reinterpret_cast<const char*>(&h), sizeof h);
    Finish();
    FCounter->Keep(h);
  }

  void End() override {
    // Closing the counting layout gives the final page count.
    FCounter->Finish();
    long pages = FCounter->Pages();
    // Fails before anything is drawn, and the file is not committed.
    if (FOptions.FirstPage > pages)
      throw ERpeError(RE_ERR_BADARGUMENT, "the pages asked for start at page " + std::to_string(FOptions.FirstPage) +
                                              ", but the report has " + std::to_string(pages) +
                                              (pages == 1 ? " page" : " pages") + "; nothing was written");
    Draw(pages);
  }

 private:
  std::string FPath, FTempFolder;
  TPdfOptions FOptions;
  TReportInfo FInfo;
  TPageSetup FPage;
  std::optional<TOutputFile> FFile;
  std::optional<TSpoolFile> FSpool;
  std::optional<TLayout> FCounter;
  std::vector<TSubreportInfo> FSubs;
  std::vector<std::uint32_t> FSubStack;
  std::string FRec;
  std::vector<std::string_view> FCells, FEmpty;

  // A four-byte length placeholder comes first, then the kind byte.
  void Start(char kind) {
    FRec.clear();
    PutU32(FRec, 0);
    FRec.push_back(kind);
  }
  void Finish() {
    // The length covers the kind byte and the fields, but not the prefix itself. Example: a
    // section record holds 'S' and one kind byte, so n is 2.
    std::uint32_t n = static_cast<std::uint32_t>(FRec.size() - 4);
    std::memcpy(FRec.data(), &n, 4);
    FSpool->Write(FRec);
  }

  // `rec` excludes the length prefix; its first byte is the kind.
  void Replay(TLayout& layout, std::string_view rec) {
    TReader r(rec.data(), rec.size());
    switch (r.Byte()) {
      case kSection: layout.BeginSection(static_cast<TSectionKind>(r.Byte())); break;
      case kText: {
        TTextLine l;
        l.Style = static_cast<TTextStyle>(r.Byte());
        l.Align = static_cast<TAlign>(r.Byte());
        l.Text = r.Str();
        layout.Text(l);
        break;
      }
      case kTotals: {
        TTotalsLine t;
        t.Label = r.Str();
        std::uint32_t n = r.U32();
        for (std::uint32_t i = 0; i < n; ++i) {
          TTotalValue v;
          v.Column = r.U32();
          v.Display = r.Str();
          t.Values.push_back(std::move(v));
        }
        layout.Totals(t);
        break;
      }
      case kEndSection: layout.EndSection(); break;
      case kKeep: layout.Keep(r.Double()); break;
      // The chart reader gets the record after its kind byte.
      case kChart: layout.Chart(ReadChartRecord(rec.substr(1))); break;
      // The index was stored by BeginSubreport; FSubs stays as it was during replay.
      case kSub: layout.BeginSubreport(FSubs[r.U32()]); break;
      case kEndSub: layout.EndSubreport(); break;
      case kRow: {
        std::uint32_t n = r.U32();
        FCells.clear();
        for (std::uint32_t i = 0; i < n; ++i) FCells.push_back(r.Str());
        layout.Row(FCells);
        break;
      }
      default: throw ERpeError(RE_ERR_INTERNAL, "the PDF writer's spool file is damaged");
    }
  }

  // Replays the whole spool into a drawing layout that knows the page count. The file is committed
  // only if the surface finishes without error.
  void Draw(long pages) {
    TStreamTarget target{&*FFile, nullptr};
    double w = FPage.WidthMm * kPtPerMm, h = FPage.HeightMm * kPtPerMm;
    // Declared after `target`, which the surface writes to until it is gone.
    TSurface surface(cairo_pdf_surface_create_for_stream(WriteToFile, &target, w, h));
    // Destroying the surface first lets cairo finish its writes. A file exception caught by
    // WriteToFile takes precedence over the cairo status text.
    auto fail = [&](const std::string& what) {
      surface.reset();
      if (target.Error) std::rethrow_exception(target.Error);
      throw ERpeError(RE_ERR_EXPORTWRITE, "cannot write the PDF file \"" + FPath + "\": " + what);
    };
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
      fail(cairo_status_to_string(cairo_surface_status(surface.get())));
    const TSummaryInfo& sum = FInfo.File->Summary;
    cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_TITLE, FInfo.Title.c_str());
    if (!sum.Author.empty()) cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_AUTHOR, sum.Author.c_str());
    if (!sum.Subject.empty()) cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_SUBJECT, sum.Subject.c_str());
    if (!sum.Keywords.empty()) cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_KEYWORDS, sum.Keywords.c_str());
    cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_CREATOR, "mv report engine");
    // An explicit creation date from the options wins over DocumentDate. The same value is used
    // for both metadata dates.
    std::string date = FOptions.CreationDate.empty() ? DocumentDate(FInfo.PrintTime) : FOptions.CreationDate;
    cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_CREATE_DATE, date.c_str());
    cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_MOD_DATE, date.c_str());
    TCairo cr(cairo_create(surface.get()));
    {
      // Fonts and the layout end with this block, before the context is released and the surface
      // finished.
      TFonts fonts;
      TLayout layout(FInfo, FPage, cr.get(), &fonts, pages, FOptions.FirstPage, FOptions.LastPage);
      std::string pending;
      std::size_t at = 0;
      // Records can straddle chunks. `pending` keeps the unread tail, and the consumed prefix is
      // erased only when the next chunk arrives, so the views handed to Replay stay valid while
      // the loop runs.
      FSpool->ReadAll([&](std::string_view chunk) {
        pending.erase(0, at);
        at = 0;
        pending.append(chunk);
        while (pending.size() - at >= 4) {
          std::uint32_t n;
          std::memcpy(&n, pending.data() + at, 4);
          // An incomplete record waits for more bytes. Example: a chunk ending inside a four-byte
          // prefix stops the loop, and those bytes are kept.
          if (pending.size() - at - 4 < n) break;
          Replay(layout, std::string_view(pending.data() + at + 4, n));
          at += 4 + n;
        }
      });
      layout.Finish();
      // The spool is released once its last record has been replayed.
      FSpool.reset();
    }
    cr.reset();
    // Finishing flushes cairo's remaining output through WriteToFile, so write errors show up in
    // the status checked below.
    cairo_surface_finish(surface.get());
    cairo_status_t st = cairo_surface_status(surface.get());
    if (st != CAIRO_STATUS_SUCCESS || target.Error) fail(cairo_status_to_string(st));
    surface.reset();
    // Commit comes only after the surface has finished cleanly.
    FFile->Commit();
  }
};

}  // namespace

// TKeepTogether receives the events first and passes them on to the PDF writer, calling its
// KeepTogether for held blocks.
std::unique_ptr<TReportSink> MakePdfWriter(std::string path, std::string tempFolder, TPdfOptions options) {
  return std::make_unique<TKeepTogether>(
      std::make_unique<TPdfWriter>(std::move(path), std::move(tempFolder), std::move(options)));
}

}  // namespace mv::rpe
