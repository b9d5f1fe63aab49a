/*
 * Turns a caller's REExportOptions record into the job's TExportSettings, and later turns those
 * settings into the writer that produces the file. SetExport checks the format name and type, the
 * optional format record and the disk destination. It builds the settings in a local copy that
 * reaches the job state only after every check passes, so a throw leaves the previous export
 * untouched. MakeSink reads the stored settings back and picks one writer per format, giving the
 * PDF writer its page range and most file writers the temp folder.
 */
#include "ExportOptions.h"

#include <algorithm>
#include <cstring>

#include "CRecords.h"
#include "PdfWriter.h"
#include "RtfWriter.h"
#include "Sessions.h"
#include "XlsxWriter.h"
#include "platform/text/Text.h"

namespace mv::rpe::api {

// Each enumerator has its own case; the throw below is reached only for a TExportFormat value
// outside the enum, such as one cast from an integer.
std::unique_ptr<TReportSink> MakeSink(const TReportState& s) {
  const TExportSettings& e = s.Export;
  switch (e.Format) {
    case TExportFormat::Separated: return MakeSeparatedWriter(e.FileName, e.Separated);
    case TExportFormat::TabSeparated: return MakeTabSeparatedWriter(e.FileName);
    case TExportFormat::Text: return MakeTextWriter(e.FileName, TempFolder());
    case TExportFormat::Html: return MakeHtmlWriter(e.FileName, TempFolder(), e.Html);
    case TExportFormat::Xml: return MakeXmlWriter(e.FileName);
    case TExportFormat::Pdf: {
      TPdfOptions po;
      po.FirstPage = e.FirstPage;
      po.LastPage = e.LastPage;
      return MakePdfWriter(e.FileName, TempFolder(), po);
    }
    case TExportFormat::Xlsx: return MakeXlsxWriter(e.FileName, TempFolder());
    case TExportFormat::Rtf: return MakeRtfWriter(e.FileName);
  }
  throw ERpeError(RE_ERR_EXPORTFORMAT, "unknown export format");
}

namespace {

// Format and destination names compare without regard to case, so a name in any case selects the
// same format.
bool SameName(const char* a, const char* b) { return text::EqualsNoCase(a, b); }

// A page range from an option record: pages from `first` (0: the first) to
// `last` (0: the last).
void CheckPageRange(long first, long last) {
  // A first page of 0 counts as page 1, so first 0 with last 3 passes while first 5 with last 3
  // throws; a last page of 0 always passes.
  if (last != 0 && last < std::max(first, 1L))
    throw ERpeError(RE_ERR_BADARGUMENT, "the page range ends at page " + std::to_string(last) +
                                            ", before its first page " + std::to_string(std::max(first, 1L)));
}

// Only PDF (and printing) can leave pages out; anything else would
// silently get the whole report.
void RefusePageRange(uint16_t usePageRange, const char* format) {
  // Any nonzero flag is refused, even one whose range would cover the whole report.
  if (usePageRange)
    throw ERpeError(RE_ERR_BADARGUMENT, std::string("a page range is exported to PDF or printed only; ") + format +
                                            " exports take the whole report (set UsePageRange to 0)");
}

}  // namespace

void SetExport(TReportState& s, const REExportOptions* o) {
  CheckSize(o, "REExportOptions");
  // The name fields are fixed-size arrays; strnlen bounds the copy to the array even when a name
  // fills it with no terminator.
  std::string fmt(o->FormatDLLName, strnlen(o->FormatDLLName, sizeof o->FormatDLLName));
  std::string dest(o->DestinationDLLName, strnlen(o->DestinationDLLName, sizeof o->DestinationDLLName));
  TExportSettings e;
  // Set only by the HTML and XML option records; when it is not empty it overrides the disk file
  // name below.
  std::string fileFromFormat;
  // FormatType 3 gives comma-separated and 4 tab-separated output; a null FormatOptions leaves the
  // TSeparatedOptions defaults in place.
  if (SameName(fmt.c_str(), RE_FMT_SEPV) && (o->FormatType == 3 || o->FormatType == 4)) {
    e.Format = o->FormatType == 3 ? TExportFormat::Separated : TExportFormat::TabSeparated;
    if (const auto* so = static_cast<const RESepValOptions*>(o->FormatOptions)) {
      CheckSize(so, "RESepValOptions");
      e.Separated.Quote = so->StringDelimiter;
      e.Separated.Separator = std::string(so->FieldDelimiter, strnlen(so->FieldDelimiter, sizeof so->FieldDelimiter));
      e.Separated.UseNumberFormat = so->UseReportNumberFormat != 0;
      e.Separated.UseDateFormat = so->UseReportDateFormat != 0;
      // A separator holding a line break would split a row, and one holding the quote character
      // would clash with quoted fields; a zero StringDelimiter skips the second test.
      if (e.Separated.Separator.find_first_of("\r\n") != std::string::npos ||
          (so->StringDelimiter != '\0' && e.Separated.Separator.find(so->StringDelimiter) != std::string::npos))
        throw ERpeError(RE_ERR_BADARGUMENT, "the field separator must not hold a line break or the string delimiter");
    }
  } else if (SameName(fmt.c_str(), RE_FMT_TEXT) && o->FormatType == 0) {
    e.Format = TExportFormat::Text;
  } else if (SameName(fmt.c_str(), RE_FMT_HTML) && (o->FormatType == 2 || o->FormatType == 3)) {
    e.Format = TExportFormat::Html;
    if (const auto* ho = static_cast<const REHtmlOptions*>(o->FormatOptions)) {
      CheckSize(ho, "REHtmlOptions");
      fileFromFormat = std::string(ho->FileName, strnlen(ho->FileName, sizeof ho->FileName));
      e.Html.PageNavigator = ho->PageNavigator != 0;
      e.Html.SeparatePages = ho->SeparatePages != 0;
      RefusePageRange(ho->UsePageRange, "HTML");
    }
  } else if (SameName(fmt.c_str(), RE_FMT_XML) && o->FormatType == 0) {
    e.Format = TExportFormat::Xml;
    if (const auto* xo = static_cast<const REXmlOptions*>(o->FormatOptions)) {
      CheckSize(xo, "REXmlOptions");
      fileFromFormat = std::string(xo->FileName, strnlen(xo->FileName, sizeof xo->FileName));
    }
  } else if (SameName(fmt.c_str(), RE_FMT_PDF) && o->FormatType == 0) {
    e.Format = TExportFormat::Pdf;
    if (const auto* po = static_cast<const REPdfOptions*>(o->FormatOptions)) {
      CheckSize(po, "REPdfOptions");
      // Without UsePageRange the pages stay 0 and 0, the open range MakeSink passes on to the PDF
      // writer.
      if (po->UsePageRange) {
        CheckPageRange(po->FirstPageNo, po->LastPageNo);
        e.FirstPage = po->FirstPageNo;
        e.LastPage = po->LastPageNo;
      }
    }
  } else if (SameName(fmt.c_str(), RE_FMT_XLS) && (o->FormatType == 9 || o->FormatType == 10)) {
    // The options shape a page-oriented spreadsheet layout; the workbook is
    // always one table of rows, so they are checked but change nothing.
    if (const auto* xo = static_cast<const REExcelOptions*>(o->FormatOptions)) {
      CheckSize(xo, "REExcelOptions");
      RefusePageRange(xo->UsePageRange, "workbook");
    }
    e.Format = TExportFormat::Xlsx;
  } else if ((SameName(fmt.c_str(), RE_FMT_WORD) || SameName(fmt.c_str(), RE_FMT_RTF)) && o->FormatType == 0) {
    // Word reads rich text as its own: both are the RTF document.
    if (SameName(fmt.c_str(), RE_FMT_WORD)) {
      if (const auto* wo = static_cast<const REWordOptions*>(o->FormatOptions)) {
        CheckSize(wo, "REWordOptions");
        RefusePageRange(wo->UsePageRange, "Word");
      }
    }
    e.Format = TExportFormat::Rtf;
  } else {
    throw ERpeError(RE_ERR_EXPORTFORMAT, "unknown export format \"" + fmt + "\" type " + std::to_string(o->FormatType) +
                                             "; known: " RE_FMT_SEPV " 3 (comma-separated) and 4 (tab-separated), "
                                             RE_FMT_TEXT " 0, " RE_FMT_HTML " 2 and 3, " RE_FMT_XML " 0, " RE_FMT_PDF " 0, " RE_FMT_XLS " 9 and 10, " RE_FMT_WORD " 0, " RE_FMT_RTF " 0");
  }
  // Checked after the format, so a record wrong in both reports the format first; only
  // RE_DEST_DISK with type 0 is accepted.
  if (!SameName(dest.c_str(), RE_DEST_DISK) || o->DestinationType != 0)
    throw ERpeError(RE_ERR_EXPORTDEST, "unknown export destination \"" + dest + "\" type " +
                                           std::to_string(o->DestinationType) + "; this engine writes to a disk file ("
                                           RE_DEST_DISK " 0)");
  // The disk record may be null, which is enough when an HTML or XML record already names the
  // file.
  const auto* disk = static_cast<const REDiskOptions*>(o->DestinationOptions);
  std::string file;
  if (disk) {
    CheckSize(disk, "REDiskOptions");
    file = std::string(disk->FileName, strnlen(disk->FileName, sizeof disk->FileName));
  }
  // Example: HTML options naming a.html and disk options naming b.html export to a.html.
  if (!fileFromFormat.empty()) file = fileFromFormat;
  if (file.empty()) throw ERpeError(RE_ERR_EXPORTDEST, "the export names no file (REDiskOptions.FileName is empty)");
  e.FileName = file;
  // Only here, after every check, does the job's state change.
  s.Export = e;
  s.Output = TOutputKind::Export;
}

}  // namespace mv::rpe::api
