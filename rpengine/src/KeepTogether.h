// Page breaks where a reader expects them, for the writers that cut pages
// (PDF, plain text, HTML):
//   - a group heading stays with the table's captions and the group's
//     first rows (2, or all when it has fewer), or with its first row and
//     the start of that row's subreport;
//   - a subreport's name and captions stay with its first rows (2, or all
//     when fewer) and with the row of the main report it belongs to.
// The stream of events is read once, so TKeepTogether, set in front of the
// writer, holds the events back from such a place (copying them: a row
// view lives for its call only) until the rows that must follow have come
// or the group or subreport has ended. It then asks the writer to keep the
// held block on one page (the writer starts a new page when the block does
// not fit on this one) and passes the events on. A block is a few rows and
// the texts of the sections around them, never more than kMaxHeld events,
// so memory stays flat. A block taller than a page still breaks inside.
//
// Called on the run's thread only, like every sink.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "ReportSink.h"

namespace mv::rpe {

// One event held back, with copies of what it carries.
struct THeldEvent {
  enum class TKind : char { BeginSection, Text, Totals, EndSection, BeginSubreport, EndSubreport, Row };
  TKind Kind = TKind::Row;
  TSectionEvent Section;
  TTextLine Text;
  TTotalsLine Totals;
  TSubreportInfo Subreport;
  std::vector<std::string> Values;  // a row's values, and
  std::vector<char> Nulls;          // which of them are null
};

// A writer that can keep a block of events on one page.
class TKeepSink : public TReportSink {
 public:
  // Called before the block's events are passed on (events [0, count)).
  virtual void KeepTogether(const std::vector<THeldEvent>& block, std::size_t count) = 0;
};

// Heights of the pieces of a layout (lines, points), for BlockHeight().
struct TBlockMetrics {
  virtual ~TBlockMetrics() = default;
  virtual double TextHeight(const TTextLine& line) const = 0;
  virtual double TotalsHeight(const TTotalsLine& totals) const = 0;
  virtual double RowHeight() const = 0;
  virtual double SubreportStartHeight() const = 0;
  // The main table's captions where a page's table begins (0: none).
  virtual double CaptionsHeight() const = 0;
};

// The height a held block takes on a page when it starts at `depth`
// (0: the main report) with the main table's captions drawn or not yet.
double BlockHeight(const std::vector<THeldEvent>& block, std::size_t count, int depth, bool tableOpen,
                   const TBlockMetrics& m);

class TKeepTogether final : public TReportSink {
 public:
  static constexpr std::size_t kMaxHeld = 256;

  explicit TKeepTogether(std::unique_ptr<TKeepSink> next) : FNext(std::move(next)) {}

  bool WantsSections() const override { return FNext->WantsSections(); }
  void Begin(const TReportInfo& info) override;
  void BeginSection(const TSectionEvent& section) override;
  void Text(const TTextLine& line) override;
  void Totals(const TTotalsLine& totals) override;
  void EndSection() override;
  void Chart(const TChartData& chart) override;
  void BeginSubreport(const TSubreportInfo& subreport) override;
  void EndSubreport() override;
  void Row(const TRowView& row) override;
  void End() override;

 private:
  // What a held main row waits for: its detail section, then the
  // subreport in it.
  enum class TAwait { Nothing, Detail, Subreport };

  std::unique_ptr<TKeepSink> FNext;
  bool FRowsHaveSubreports = false;  // the main report's detail holds subreports
  int FDepth = 0;                    // 0 main report, 1 inside a subreport
  bool FHolding = false;
  int FNeed[2] = {0, 0};             // rows still to come in the main report, in the subreport
  int FSubRows = 0;                  // rows of the current subreport so far
  TAwait FAwait = TAwait::Nothing;
  std::vector<THeldEvent> FHeld;     // [0, FCount) in use; kept for their buffers
  std::size_t FCount = 0;
  std::vector<std::string_view> FViews;

  THeldEvent& Put(THeldEvent::TKind kind);
  void Start() { FHolding = true; }
  // Passes the block on once nothing it waits for is still to come.
  void ReleaseIfDone() {
    if (FHolding && FNeed[0] == 0 && FNeed[1] == 0 && FAwait == TAwait::Nothing) Release();
  }
  void Release();
  // A block that grew too long goes on as it is.
  void ReleaseIfFull() {
    if (FCount >= kMaxHeld) Release();
  }
};

}  // namespace mv::rpe
