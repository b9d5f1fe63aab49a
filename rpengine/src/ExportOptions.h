// The export an REExportOptions record chooses (format, its options and the
// file), and the writer that produces it.
#pragma once

#include <memory>
#include <string>

#include "ReportSink.h"
#include "Writers.h"
#include "rpeng.h"

namespace mv::rpe::api {

struct TReportState;

enum class TExportFormat { Separated, TabSeparated, Text, Html, Xml, Pdf, Xlsx, Rtf };

struct TExportSettings {
  TExportFormat Format = TExportFormat::Separated;
  std::string FileName;
  TSeparatedOptions Separated;
  THtmlOptions Html;
  long FirstPage = 0, LastPage = 0;  // PDF: the pages written; 0: open
};

// The writer for the job's export.
std::unique_ptr<TReportSink> MakeSink(const TReportState& s);

// Reads the caller's export options into the job's export settings and
// chooses export as its output; throws ERpeError for an unknown format or
// destination, a record of the wrong size or options that do not fit.
void SetExport(TReportState& s, const REExportOptions* o);

}  // namespace mv::rpe::api
