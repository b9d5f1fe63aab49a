/*
 * Turns report events into an .xlsx workbook through libxlsxwriter. TXlsxWriter lays the events
 * out row by row on sheets named "Report", "Report 2" and so on, starting a new sheet when one
 * runs out of rows. TThreadedSink sits in front of it and passes events in batches to a worker
 * thread, which makes the writer calls. The workbook is built at the output file's temporary path
 * and is put in place at End. Helper functions translate the report's date and number patterns and
 * parse raw texts into spreadsheet numbers and dates.
 */
#include "XlsxWriter.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

#include "Errors.h"
#include "OutputFile.h"
#include "PdfWriter.h"
#include "TextUtil.h"
#include "Value.h"
#include "platform/text/Text.h"

namespace mv::rpe {
namespace {

// Rows are numbered from zero, so rows 0 through this fit on a sheet; NextRow opens a new sheet
// once FRow reaches it.
constexpr lxw_row_t kMaxRow = 1048575;  // last row a sheet holds

// Our date letters in the spreadsheet's own: "n" (minutes) becomes "m",
// which spreadsheets read as minutes next to hours or seconds.
std::string SpreadsheetDatePattern(const std::string& ours) {
  std::string out;
  // Holds the opening quote character while inside a quoted literal. The quotes are dropped and
  // the literal's characters are copied as they are, with a double quote inside single quotes
  // escaped.
  char quote = 0;
  for (char c : ours) {
    if (quote) {
      if (c == quote) quote = 0;
      else out += c == '"' ? std::string("\\\"") : std::string(1, c);
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
      continue;
    }
    // Letters are matched case-blind and written in lower case, so "DD.MM.YYYY HH:NN" becomes
    // "dd.mm.yyyy hh:mm". Any other letter or digit is escaped so that it shows literally.
    char l = text::LowerAscii(c);
    if (l == 'n') out += 'm';
    else if (l == 'y' || l == 'm' || l == 'd' || l == 'h' || l == 's') out += l;
    else if (std::isalnum(static_cast<unsigned char>(c))) out += std::string("\\") + c;
    else out += c;
  }
  return out;
}

// Our number pattern (prefix, digits, suffix) with its literals quoted.
std::string SpreadsheetNumberPattern(const std::string& ours) {
  std::string plain;
  // Double quotes are stripped first so that literals are not quoted twice.
  for (char c : ours)
    if (c != '"') plain += c;
  // The digits run from the first 0 or # through the 0, #, comma and period that follow. For
  // example, "$#,##0.00 USD" gives a=1 and b=9, and becomes "$" #,##0.00 " USD" with each literal
  // quoted.
  std::size_t a = plain.find_first_of("0#");
  if (a == std::string::npos) return "General";
  std::size_t b = plain.find_first_not_of("0#,.", a);
  if (b == std::string::npos) b = plain.size();
  std::string out;
  if (a > 0) out += "\"" + plain.substr(0, a) + "\"";
  out += plain.substr(a, b - a);
  if (b < plain.size()) out += "\"" + plain.substr(b) + "\"";
  return out;
}

// "yyyy-mm-dd hh:nn:ss", "yyyy-mm-dd" or "hh:nn:ss".
std::optional<lxw_datetime> ParseDateTime(std::string_view s) {
  // Reads n digits starting at position at, or returns -1 if any is missing or is not a digit;
  // callers reject negative results.
  auto num = [&](std::size_t at, std::size_t n) -> int {
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      if (i >= s.size() || s[i] < '0' || s[i] > '9') return -1;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  lxw_datetime d{};
  std::size_t t = 0;
  if (s.size() >= 10 && s[4] == '-' && s[7] == '-') {
    d.year = num(0, 4);
    d.month = num(5, 2);
    d.day = num(8, 2);
    // A month or day that failed to parse comes back as -1 and is rejected here, together with
    // years before 1900.
    if (d.year < 1900 || d.month < 1 || d.day < 1) return std::nullopt;
    if (s.size() == 10) return d;
    t = 11;
  }
  // Without a date, t stays 0, so a bare time needs at least "hh:nn". Seconds are optional:
  // "09:30" gives 9, 30 and 0.
  if (s.size() < t + 5 || s[t + 2] != ':') return std::nullopt;
  d.hour = num(t, 2);
  d.min = num(t + 3, 2);
  int sec = s.size() >= t + 8 ? num(t + 6, 2) : 0;
  if (d.hour < 0 || d.min < 0 || sec < 0) return std::nullopt;
  d.sec = sec;
  return d;
}

// Writes events in row order; each event takes the next row through NextRow. Main-report cells
// start in column 0, and subreport content starts at the column equal to its nesting depth. A
// number or date becomes a typed cell when its raw text parses; otherwise its displayed text is
// written.
class TXlsxWriter : public TReportSink {
 public:
  TXlsxWriter(std::string path, std::string tempFolder) : FPath(std::move(path)), FTempFolder(std::move(tempFolder)) {}
  ~TXlsxWriter() override {
    // A run that failed: the workbook's scratch files go, nothing is written.
    if (FBook) lxw_workbook_free(FBook);
  }

  void Begin(const TReportInfo& info) override {
    FInfo = info;
    // The workbook is built at the output file's temporary path; only Commit in End puts it in
    // place.
    FFile.emplace(FPath);
    lxw_workbook_options o{};
    // In constant-memory mode libxlsxwriter flushes each row once a later row is started, which is
    // why FRow only ever moves forward. The scratch folder's buffer must outlive the workbook.
    o.constant_memory = LXW_TRUE;
    o.tmpdir = FTempFolder.data();
    o.use_zip64 = LXW_TRUE;
    FBook = workbook_new_opt(FFile->TempPath().c_str(), &o);
    if (!FBook) throw ERpeError(RE_ERR_EXPORTWRITE, "cannot start the workbook \"" + FPath + "\"");
    FBold = workbook_add_format(FBook);
    format_set_bold(FBold);
    FTitle = workbook_add_format(FBook);
    format_set_bold(FTitle);
    format_set_font_size(FTitle, 14);
    FHeading = workbook_add_format(FBook);
    format_set_bold(FHeading);
    format_set_font_size(FHeading, 12);
    FSmall = workbook_add_format(FBook);
    format_set_font_size(FSmall, 9);
    format_set_italic(FSmall);
    FCaption = workbook_add_format(FBook);
    format_set_bold(FCaption);
    format_set_bottom(FCaption, LXW_BORDER_THIN);
    // A caption stands over its values: right over numbers.
    FCaptionRight = workbook_add_format(FBook);
    format_set_bold(FCaptionRight);
    format_set_bottom(FCaptionRight, LXW_BORDER_THIN);
    format_set_align(FCaptionRight, LXW_ALIGN_RIGHT);
    // Per-column formats are created in column order, so FFormats lines up index for index with
    // FInfo.Columns.
    for (const TColumn& c : FInfo.Columns) FFormats.push_back(CellFormat(c, false));
    NewSheet();
  }

  void BeginSection(const TSectionEvent& s) override {
    // The first top-level section outside the report header brings the captions, so report-header
    // text lands above them.
    if (s.Kind != TSectionKind::ReportHeader && s.Depth == 0) Captions();
  }

  void Text(const TTextLine& l) override {
    NextRow();
    lxw_format* f = l.Style == TTextStyle::Title ? FTitle : l.Style == TTextStyle::Heading ? FHeading
                    : l.Style == TTextStyle::Small ? FSmall : nullptr;
    WriteText(FRow, FIndent, l.Text, f);
  }

  void Totals(const TTotalsLine& t) override {
    // A total in column 0 would overwrite the label, so in that case the label gets a row of its
    // own above the values.
    bool labelAlone = false;
    for (const TTotalValue& v : t.Values) labelAlone |= v.Column == 0;
    if (!t.Label.empty() && labelAlone) {
      NextRow();
      WriteText(FRow, FIndent, t.Label, FBold);
    }
    NextRow();
    if (!t.Label.empty() && !labelAlone) WriteText(FRow, FIndent, t.Label, FBold);
    for (const TTotalValue& v : t.Values) {
      auto col = static_cast<lxw_col_t>(FIndent + v.Column);
      // A total whose raw text parses as a number becomes a numeric cell in its total format;
      // otherwise its displayed text is written in bold.
      std::optional<double> d = ParseDouble(v.Raw);
      if (!d) WriteText(FRow, col, v.Display, FBold);
      else worksheet_write_number(FSheet, FRow, col, *d, TotalFormat(v));
    }
  }

  void EndSection() override {}

  void BeginSubreport(const TSubreportInfo& s) override {
    FSubColumns.push_back(s.Columns);
    // The indent equals the nesting depth, so a first-level subreport starts in column 1 and a
    // nested one in column 2.
    FIndent = static_cast<lxw_col_t>(FSubColumns.size());
    NextRow();
    WriteText(FRow, FIndent, s.Name, FSmall);
    NextRow();
    for (std::size_t i = 0; i < s.Columns.size(); ++i)
      WriteText(FRow, static_cast<lxw_col_t>(FIndent + i), s.Columns[i].Caption, CaptionFormat(s.Columns[i]));
  }

  void EndSubreport() override {
    FSubColumns.pop_back();
    FIndent = static_cast<lxw_col_t>(FSubColumns.size());
  }

  void Row(const TRowView& row) override {
    // For main rows, the captions go in first, even when no section came before the first row.
    if (FSubColumns.empty()) Captions();
    NextRow();
    const std::vector<TColumn>& cols = FSubColumns.empty() ? FInfo.Columns : FSubColumns.back();
    for (std::size_t i = 0; i < cols.size(); ++i) {
      const TColumn& c = cols[i];
      if (row.IsNull(c.Source)) continue;
      auto col = static_cast<lxw_col_t>(FIndent + i);
      // Only main columns have precomputed formats. Subreport numbers get no format, and subreport
      // dates get a default date format below.
      lxw_format* f = FSubColumns.empty() ? FFormats[i] : nullptr;
      std::string_view raw = row.Text(c.Source);
      switch (c.Type) {
        case TFieldType::Number:
        case TFieldType::Integer:
          if (std::optional<double> d = ParseDouble(raw)) {
            worksheet_write_number(FSheet, FRow, col, *d, f);
            continue;
          }
          // A number or date that fails to parse falls through to its displayed text, like any
          // other type.
          break;
        case TFieldType::Date:
        case TFieldType::DateTime:
        case TFieldType::Time:
          if (std::optional<lxw_datetime> d = ParseDateTime(raw)) {
            if (!f) f = DateFormat(c.Type == TFieldType::Date ? "yyyy-mm-dd" : c.Type == TFieldType::Time ? "hh:mm:ss"
                                                                                                           : "yyyy-mm-dd hh:mm:ss");
            worksheet_write_datetime(FSheet, FRow, col, &*d, f);
            continue;
          }
          break;
        default: break;
      }
      FCell.clear();
      AppendDisplay(FCell, c, row);
      WriteText(FRow, col, FCell, nullptr);
    }
  }

  void End() override {
    SetProperties();
    lxw_error err = workbook_close(FBook);
    // workbook_close releases the workbook whatever its result, so the pointer is cleared before
    // the check and the destructor does not free it again.
    FBook = nullptr;
    if (err != LXW_NO_ERROR)
      throw ERpeError(RE_ERR_EXPORTWRITE, "cannot write the workbook \"" + FPath + "\": " + lxw_strerror(err));
    FFile->Commit();
  }

 private:
  std::string FPath, FTempFolder;
  TReportInfo FInfo;
  std::optional<TOutputFile> FFile;
  lxw_workbook* FBook = nullptr;
  lxw_worksheet* FSheet = nullptr;
  int FSheets = 0;
  // Starts at -1 so that the first NextRow on a sheet yields row 0.
  long FRow = -1;  // last row written
  lxw_col_t FIndent = 0;
  // NewSheet resets this, so each later sheet gets its own caption row.
  bool FCaptionsDone = false;
  lxw_format *FBold = nullptr, *FTitle = nullptr, *FHeading = nullptr, *FSmall = nullptr, *FCaption = nullptr,
             *FCaptionRight = nullptr;
  lxw_format* CaptionFormat(const TColumn& c) const { return c.Align == TAlign::Right ? FCaptionRight : FCaption; }
  std::vector<lxw_format*> FFormats;
  // Formats cached by pattern; the prefixes d:, n: and b: keep date, plain and bold formats apart
  // when their patterns match.
  std::map<std::string, lxw_format*> FByPattern;
  // Stack of the open subreports' columns; it is empty while in the main report.
  std::vector<std::vector<TColumn>> FSubColumns;
  std::string FCell, FValid;

  // Excel holds at most 32,767 characters in a cell; the rest would make
  // libxlsxwriter refuse the whole cell. Bytes that are no UTF-8 would make
  // the sheet unreadable.
  static constexpr std::size_t kMaxCellChars = 32767;
  void WriteText(lxw_row_t row, lxw_col_t col, std::string_view text, lxw_format* format) {
    FValid.clear();
    AppendValidUtf8(FValid, text, kMaxCellChars);
    worksheet_write_string(FSheet, row, col, FValid.c_str(), format);
  }
  // lxw_doc_properties holds char pointers, so these copies keep the property strings alive until
  // workbook_close.
  std::string FTitleProp, FSubject, FAuthor, FKeywords, FComments, FCreator = "mv report engine";

  lxw_format* DateFormat(const std::string& pattern) {
    auto& f = FByPattern["d:" + pattern];
    if (!f) {
      f = workbook_add_format(FBook);
      format_set_num_format(f, pattern.c_str());
    }
    return f;
  }

  // Date types take their translated pattern or a default by type; numbers take their translated
  // pattern if they have one. With no pattern and no bold, the result is null and the cell keeps
  // the default style.
  lxw_format* CellFormat(const TColumn& c, bool bold) {
    std::string pattern;
    bool date = c.Type == TFieldType::Date || c.Type == TFieldType::DateTime || c.Type == TFieldType::Time;
    if (date)
      pattern = c.Format && !c.Format->Pattern.empty() ? SpreadsheetDatePattern(c.Format->Pattern)
                : c.Type == TFieldType::Date                ? "yyyy-mm-dd"
                : c.Type == TFieldType::Time                ? "hh:mm:ss"
                                                            : "yyyy-mm-dd hh:mm:ss";
    else if ((c.Type == TFieldType::Number || c.Type == TFieldType::Integer) && c.Format && !c.Format->Pattern.empty())
      pattern = SpreadsheetNumberPattern(c.Format->Pattern);
    if (pattern.empty() && !bold) return nullptr;
    auto& f = FByPattern[(bold ? "b:" : "n:") + pattern];
    if (!f) {
      f = workbook_add_format(FBook);
      if (!pattern.empty()) format_set_num_format(f, pattern.c_str());
      if (bold) format_set_bold(f);
    }
    return f;
  }

  // A total in bold with the number format its text was made with (its
  // own, else its field's).
  lxw_format* TotalFormat(const TTotalValue& v) {
    // Falls back to plain bold when the total has no format, a default number format or an empty
    // pattern.
    if (!v.Format || v.Format->Number.IsDefault() || v.Format->Pattern.empty()) return FBold;
    std::string pattern = SpreadsheetNumberPattern(v.Format->Pattern);
    auto& f = FByPattern["b:" + pattern];
    if (!f) {
      f = workbook_add_format(FBook);
      format_set_num_format(f, pattern.c_str());
      format_set_bold(f);
    }
    return f;
  }

  void NewSheet() {
    std::string name = "Report" + (FSheets ? " " + std::to_string(FSheets + 1) : std::string());
    FSheet = workbook_add_worksheet(FBook, name.c_str());
    ++FSheets;
    FRow = -1;
    for (std::size_t i = 0; i < FInfo.Columns.size(); ++i) {
      const TColumn& c = FInfo.Columns[i];
      // Width in characters is the larger of the column's width and its caption's display width,
      // plus 2; width 8 with a 12-character caption gives 14.
      double w = std::max<double>(c.Width, static_cast<double>(Utf8Width(c.Caption))) + 2;
      if (c.Type == TFieldType::DateTime) w = std::max(w, 18.0);
      worksheet_set_column(FSheet, static_cast<lxw_col_t>(i), static_cast<lxw_col_t>(i), w, nullptr);
    }
    SetPageSetup();
    SetPageChrome();
    // The first sheet's captions come from BeginSection or Row; later sheets repeat them at once,
    // in their row 0.
    if (FSheets > 1) {
      FCaptionsDone = false;
      Captions();
    }
  }

  // The definition's paper, orientation and margins for printing the
  // sheet, scaled to the page's width (as many pages down as it takes).
  void SetPageSetup() {
    const TPageSetup& p = FInfo.File->Page;
    struct TPaper { const char* Name; std::uint8_t Code; };
    static constexpr TPaper kPapers[] = {{"Letter", 1}, {"Legal", 5}, {"A3", 8}, {"A4", 9}, {"A5", 11}};
    for (const TPaper& paper : kPapers)
      if (p.PaperName == paper.Name) worksheet_set_paper(FSheet, paper.Code);
    if (p.Landscape) worksheet_set_landscape(FSheet);
    else worksheet_set_portrait(FSheet);
    constexpr double kMmPerInch = 25.4;
    // Margins come in millimetres and go in as inches, so 25.4 mm becomes 1.
    worksheet_set_margins(FSheet, p.MarginLeftMm / kMmPerInch, p.MarginRightMm / kMmPerInch, p.MarginTopMm / kMmPerInch,
                          p.MarginBottomMm / kMmPerInch);
    worksheet_fit_to_pages(FSheet, 1, 0);
  }

  // The page header and footer lines for printing the sheet.
  void SetPageChrome() {
    // Each line joins the left, centre or right section by its alignment, and lines in the same
    // section are separated by line breaks.
    auto chrome = [](const std::vector<TPageLine>& lines) {
      std::string l, c, r;
      auto add = [&](TAlign align, const std::vector<TPageLine::TPart>& parts) {
        std::string& s = align == TAlign::Right ? r : align == TAlign::Center ? c : l;
        if (!s.empty()) s += '\n';
        for (const TPageLine::TPart& p : parts) {
          // &P and &N are the page-number and page-count codes; a literal & is doubled so that it
          // is not read as a code.
          if (p.Kind == TPageLine::TPart::TKind::PageNumber) s += "&P";
          else if (p.Kind == TPageLine::TPart::TKind::PageCount) s += "&N";
          else
            for (char ch : p.Text) s += ch == '&' ? std::string("&&") : std::string(1, ch);
        }
      };
      for (const TPageLine& line : lines) {
        if (line.Beside.empty()) {
          add(line.Align, line.Parts);
          continue;
        }
        // A <line>: each of its texts in the section of its alignment.
        std::array<std::vector<TPageLine::TPart>, 3> slots = line.Slots();
        for (std::size_t i = 0; i < slots.size(); ++i)
          if (!slots[i].empty()) add(TPageLine::SlotAlign(i), slots[i]);
      }
      std::string out;
      // Empty sections are left out; if all three are empty the result is empty, and no header or
      // footer is set.
      if (!l.empty()) out += "&L" + l;
      if (!c.empty()) out += "&C" + c;
      if (!r.empty()) out += "&R" + r;
      // The format allows 255 characters.
      return out.size() > 255 ? std::string() : out;
    };
    std::string h = chrome(FInfo.PageHeader), f = chrome(FInfo.PageFooter);
    if (!h.empty()) worksheet_set_header(FSheet, h.c_str());
    if (!f.empty()) worksheet_set_footer(FSheet, f.c_str());
  }

  void NextRow() {
    // When FRow is 1048575, a new sheet starts; its caption row takes row 0 (if there are columns)
    // and this write takes row 1.
    if (FRow >= static_cast<long>(kMaxRow)) NewSheet();
    ++FRow;
  }

  void Captions() {
    if (FCaptionsDone || FInfo.Columns.empty()) return;
    FCaptionsDone = true;
    NextRow();
    for (std::size_t i = 0; i < FInfo.Columns.size(); ++i)
      WriteText(FRow, static_cast<lxw_col_t>(i), FInfo.Columns[i].Caption, CaptionFormat(FInfo.Columns[i]));
    // Freezing at the row below keeps everything down to the captions in view while scrolling.
    worksheet_freeze_panes(FSheet, static_cast<lxw_row_t>(FRow + 1), 0);
    // Printed at the top of every page.
    worksheet_repeat_rows(FSheet, static_cast<lxw_row_t>(FRow), static_cast<lxw_row_t>(FRow));
  }

  void SetProperties() {
    const TSummaryInfo& s = FInfo.File->Summary;
    FTitleProp = FInfo.Title;
    FSubject = s.Subject;
    FAuthor = s.Author;
    FKeywords = s.Keywords;
    FComments = s.Comments;
    lxw_doc_properties p{};
    p.title = FTitleProp.data();
    p.subject = FSubject.data();
    p.author = FAuthor.data();
    p.keywords = FKeywords.data();
    p.comments = FComments.data();
    // The same date the PDF carries; a fixed one makes identical files.
    std::string date = DocumentDate(FInfo.PrintTime);
    std::tm tm{};
    // After parsing, the year and month are shifted to tm's origins of 1900 and 0, and tm_isdst -1
    // leaves daylight saving to mktime.
    std::sscanf(date.c_str(), "%d-%d-%dT%d:%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec);
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    tm.tm_isdst = -1;
    // A trailing Z marks UTC, read with timegm; otherwise the time is taken as local.
    p.created = date.back() == 'Z' ? timegm(&tm) : mktime(&tm);
    workbook_set_properties(FBook, &p);
  }
};

// Hands the events to `inner` on a thread of its own, so that fetching
// rows (the data source's driver) and writing the sheet (libxlsxwriter)
// run side by side. Events travel in batches through a short queue, so
// memory stays flat however many rows come. Begin and End run on the
// caller's thread: an unwritable folder still fails before the query, and
// End closes the workbook once every row is in. Charts are not passed on
// (the workbook has none).
class TThreadedSink : public TReportSink {
 public:
  explicit TThreadedSink(std::unique_ptr<TReportSink> inner) : FInner(std::move(inner)) {}
  ~TThreadedSink() override { Stop(); }

  void Begin(const TReportInfo& info) override {
    FInner->Begin(info);
    // The worker starts only after the inner Begin succeeds, so a failed Begin leaves no thread to
    // stop.
    FWorker = std::thread([this] { Work(); });
  }
  void BeginSection(const TSectionEvent& s) override { Add(s); }
  void Text(const TTextLine& l) override { Add(l); }
  void Totals(const TTotalsLine& t) override { Add(t); }
  void EndSection() override { Add(TEndSection{}); }
  void BeginSubreport(const TSubreportInfo& s) override { Add(s); }
  void EndSubreport() override { Add(TEndSubreport{}); }
  void Row(const TRowView& row) override {
    TBatch& b = Current();
    // The row is copied flat so the worker can read it after this call returns. The texts are
    // appended to Data, with Count+1 offsets bounding them and one null flag per value. For
    // example, "ab" and "c" in an empty batch give Data "abc", Offsets 0, 2, 3 and the reference
    // {0, 0, 2}.
    b.Events.emplace_back(TRowRef{b.Offsets.size(), b.Nulls.size(), row.Size()});
    for (std::size_t i = 0; i < row.Size(); ++i) {
      b.Offsets.push_back(b.Data.size());
      b.Data.append(row.Text(i));
      b.Nulls.push_back(row.IsNull(i) ? 1 : 0);
    }
    b.Offsets.push_back(b.Data.size());
    // A batch is sent at 2048 events or once its text reaches 1 MiB, whichever comes first.
    if (b.Events.size() >= kBatchEvents || b.Data.size() >= kBatchBytes) Send();
  }
  void End() override {
    // The partial batch goes out first; FDone then lets the worker drain the queue and return. A
    // worker error is raised before the inner End runs on this thread.
    Send();
    {
      std::lock_guard<std::mutex> lock(FMutex);
      FDone = true;
    }
    FWake.notify_all();
    FWorker.join();
    if (FError) std::rethrow_exception(FError);
    FInner->End();
  }

 private:
  // kQueued caps both the batches waiting for the worker and the used batches kept for reuse.
  static constexpr std::size_t kBatchEvents = 2048, kBatchBytes = 1u << 20, kQueued = 4;
  struct TEndSection {};
  struct TEndSubreport {};
  struct TRowRef {
    std::size_t First, FirstNull, Count;  // into Offsets and Nulls
  };
  using TEvent = std::variant<TRowRef, TSectionEvent, TTextLine, TTotalsLine, TEndSection, TSubreportInfo, TEndSubreport>;
  struct TBatch {
    std::vector<TEvent> Events;
    std::string Data;
    std::vector<std::size_t> Offsets;
    std::vector<char> Nulls;
  };

  std::unique_ptr<TReportSink> FInner;
  std::thread FWorker;
  std::mutex FMutex;
  std::condition_variable FWake, FRoom;
  std::deque<TBatch> FQueue;
  std::vector<TBatch> FFree;
  std::optional<TBatch> FOpen;
  // FDone tells the worker to drain the queue and then return; FAbort tells it to return at once,
  // dropping whatever is queued.
  bool FDone = false, FAbort = false;
  std::exception_ptr FError;  // the worker's, read after join or under the mutex

  // The batch being filled: a used one when the worker has given one
  // back (its buffers keep their capacity), else a new one.
  TBatch& Current() {
    if (!FOpen) {
      std::lock_guard<std::mutex> lock(FMutex);
      if (!FFree.empty()) {
        FOpen.emplace(std::move(FFree.back()));
        FFree.pop_back();
      } else {
        FOpen.emplace();
        FOpen->Events.reserve(kBatchEvents);
      }
    }
    return *FOpen;
  }
  template <class T>
  void Add(T event) {
    Current().Events.emplace_back(std::move(event));
    if (FOpen->Events.size() >= kBatchEvents) Send();
  }

  void Send() {
    if (!FOpen || FOpen->Events.empty()) return;
    std::unique_lock<std::mutex> lock(FMutex);
    // Blocks while kQueued batches are waiting, which holds the event source to the writer's pace;
    // a worker error also releases it.
    FRoom.wait(lock, [&] { return FQueue.size() < kQueued || FError; });
    if (FError) {
      // The worker failed: stop the run with its error.
      lock.unlock();
      // The worker has already returned after storing its error. Joining here leaves the
      // destructor's Stop no thread to join.
      FWorker.join();
      std::exception_ptr e = FError;
      FError = nullptr;
      FDone = true;
      std::rethrow_exception(e);
    }
    FQueue.push_back(std::move(*FOpen));
    FOpen.reset();
    lock.unlock();
    FWake.notify_one();
  }

  void Stop() {
    // After End or a failed Send the thread is already joined, so this returns.
    if (!FWorker.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(FMutex);
      FAbort = true;
    }
    FWake.notify_all();
    FWorker.join();
  }

  void Work() {
    std::vector<std::string_view> values;
    for (;;) {
      TBatch b;
      {
        std::unique_lock<std::mutex> lock(FMutex);
        FWake.wait(lock, [&] { return FAbort || FDone || !FQueue.empty(); });
        // Under FDone the worker keeps taking batches until the queue is empty, so every row sent
        // is written before End returns.
        if (FAbort || FQueue.empty()) return;
        b = std::move(FQueue.front());
        FQueue.pop_front();
      }
      // Frees a queue slot for a Send waiting on FRoom.
      FRoom.notify_one();
      try {
        for (const TEvent& e : b.Events) {
          if (const auto* r = std::get_if<TRowRef>(&e)) {
            // Each value is rebuilt as a view into Data between two consecutive offsets; values is
            // reused across rows.
            values.resize(r->Count);
            for (std::size_t i = 0; i < r->Count; ++i)
              values[i] = std::string_view(b.Data).substr(b.Offsets[r->First + i],
                                                          b.Offsets[r->First + i + 1] - b.Offsets[r->First + i]);
            FInner->Row(TRowView(values.data(), b.Nulls.data() + r->FirstNull, r->Count));
          } else if (const auto* s = std::get_if<TSectionEvent>(&e)) {
            FInner->BeginSection(*s);
          } else if (const auto* t = std::get_if<TTextLine>(&e)) {
            FInner->Text(*t);
          } else if (const auto* o = std::get_if<TTotalsLine>(&e)) {
            FInner->Totals(*o);
          } else if (std::holds_alternative<TEndSection>(e)) {
            FInner->EndSection();
          } else if (const auto* sub = std::get_if<TSubreportInfo>(&e)) {
            FInner->BeginSubreport(*sub);
          } else {
            FInner->EndSubreport();
          }
        }
      } catch (...) {
        // The error is stored for the caller, and every waiter on FRoom is woken so that a blocked
        // Send sees it and rethrows.
        std::lock_guard<std::mutex> lock(FMutex);
        FError = std::current_exception();
        FRoom.notify_all();
        return;
      }
      // Cleared buffers keep their capacity; up to kQueued of them go back through FFree for
      // Current to reuse.
      b.Events.clear();
      b.Data.clear();
      b.Offsets.clear();
      b.Nulls.clear();
      std::lock_guard<std::mutex> lock(FMutex);
      if (FFree.size() < kQueued) FFree.push_back(std::move(b));
    }
  }
};

}  // namespace

std::unique_ptr<TReportSink> MakeXlsxWriter(std::string path, std::string tempFolder) {
  // The workbook writer always sits behind the threaded sink. Its Begin and End run on the
  // caller's thread, and its other events run on the worker thread.
  return std::make_unique<TThreadedSink>(std::make_unique<TXlsxWriter>(std::move(path), std::move(tempFolder)));
}

}  // namespace mv::rpe
