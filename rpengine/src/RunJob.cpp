#include "RunJob.h"

#include <unistd.h>

#include <atomic>

#include "JobParams.h"
#include "PdfWriter.h"
#include "Printing.h"
#include "Runner.h"

namespace mv::rpe::api {
namespace {

std::vector<mv::odbc::TLogon> EffectiveLogons(const TReportState& s) {
  std::vector<mv::odbc::TLogon> out;
  const TReportFile& f = *s.File;
  for (int r = 0; r < f.ReportCount(); ++r) {
    const auto& tables = s.Logons[static_cast<std::size_t>(r)];
    const auto& l = tables.empty() ? (s.Logons[0].empty() ? TLogonValues{} : s.Logons[0][0]) : tables[0];
    out.push_back({l.Server, l.User, l.Password, l.Database});
  }
  return out;
}

}  // namespace

void Run(TJob& job) {
  TReportState& s = *job.State;
  if (s.Running) throw ERpeError(RE_ERR_ALREADYSTARTED, "the print job is already running");
  // Until this run has ended well, no count stands for it.
  s.RowsRead = -1;
  switch (s.Output) {
    case TOutputKind::None:
      throw ERpeError(RE_ERR_NOOUTPUT, "no output is chosen for the print job; call REExportTo first");
    case TOutputKind::Window:
      RequireDisplay();
      break;
    case TOutputKind::Printer:
    case TOutputKind::Export:
      break;
  }
  // Printer and preview: the report is drawn into a PDF in the temporary
  // folder first, and the printer checked before the query runs.
  std::string printer, pdf;
  if (s.Output == TOutputKind::Printer) printer = ChoosePrinter(s.PrinterName, s.File->Page.Printer);
  if (s.Output != TOutputKind::Export) {
    static std::atomic<unsigned> counter{0};
    pdf = TempFolder() + "/rpeng-" + (s.Output == TOutputKind::Printer ? "print-" : "preview-") +
          std::to_string(::getpid()) + "-" + std::to_string(++counter) + ".pdf";
  }
  struct TRemove {
    std::string Path;
    ~TRemove() {
      if (!Path.empty()) ::unlink(Path.c_str());
    }
  } removePrinted{s.Output == TOutputKind::Printer ? pdf : std::string()};
  struct TRunning {
    bool& Flag;
    explicit TRunning(bool& f) : Flag(f) { Flag = true; }
    ~TRunning() { Flag = false; }
  } running(s.Running);
  TRunSettings settings;
  settings.File = s.File.get();
  settings.Params = EffectiveParams(s);
  settings.Logons = EffectiveLogons(s);
  settings.QueryTimeout = tSession.QueryTimeout;
  settings.PrintTime = LocalNow();
  std::unique_ptr<TReportSink> sink;
  if (pdf.empty()) {
    sink = MakeSink(s);
  } else {
    TPdfOptions po;
    po.Orientation = s.Orientation;
    // The pages to print are left out of the document itself, so any
    // printer gets only them.
    if (s.Output == TOutputKind::Printer) {
      po.FirstPage = s.PrintOptions.StartPageN;
      po.LastPage = s.PrintOptions.StopPageN;
    }
    sink = MakePdfWriter(pdf, TempFolder(), po);
  }
  std::int64_t rows = 0;
  try {
    rows = RunReport(settings, *sink);
  } catch (const ERpeError& e) {
    // A suppressed empty report read its (no) rows to the end.
    if (e.Code() == RE_ERR_EMPTYSUPPRESSED) s.RowsRead = 0;
    throw;
  }
  std::string title = s.File->Summary.Title.empty() ? s.File->Main.Name : s.File->Summary.Title;
  if (s.Output == TOutputKind::Printer) PrintPdf(pdf, printer, s.Copies, title);
  if (s.Output == TOutputKind::Window) OpenInViewer(pdf);
  s.RowsRead = rows;
}

TReadiness Readiness(TJob& job) {
  TReportState& s = *job.State;
  if (s.File->Readiness.Kind == TReadinessKind::None) return {};
  return QueryReadiness(*s.File, EffectiveParams(s)[0], EffectiveLogons(s)[0], tSession.QueryTimeout);
}

}  // namespace mv::rpe::api
